// The entry point of the GTK module, called by `orrimba` when it is the
// first instance.
#include "ports/module_entry.h"

#include <string>
#include <vector>

#include "app/startup.hpp"
#include "platform/curl/http_client.hpp"
#include "platform/gtk/application.hpp"
#include "platform/gtk/installer_launcher.hpp"

extern "C" __attribute__((visibility("default"))) int orrimba_gtk_main(
    const OrrimbaModuleArgs* args) {
    std::vector<std::string> arguments;
    for (int i = 0; i < args->argc; ++i) arguments.emplace_back(args->argv[i]);
    static orrimba::platform::gtk::Application application;
    application.adopt_single_instance(args->listen_fd);
    static orrimba::platform::curl::HttpClient http;
    static orrimba::platform::gtk::InstallerLauncher installers;
    orrimba::app::run_launcher(application, std::move(arguments), {&http, &installers});
}
