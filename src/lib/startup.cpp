#include "lib/startup.hpp"

#include <pthread.h>

#include <cstdlib>
#include <optional>

#include "lib/app.hpp"
#include "library/bridge.hpp"
#include "library/library_store.hpp"
#include "links/external_links.hpp"
#include "login/callback.hpp"
#include "login/sign_in.hpp"
#include "shell/deep_link.hpp"
#include "shell/main_window.hpp"
#include "url/url.hpp"

namespace orrimba {

namespace {

constexpr std::size_t configuration_stack_size = 8 * 1024 * 1024;

// Builds the configuration on a short-lived thread with an 8 MiB stack.
config::Configuration build_configuration_on_thread() {
    struct Job {
        config::Configuration configuration;
        bool built = false;
    } job;
    pthread_attr_t attributes;
    pthread_t thread;
    bool created = pthread_attr_init(&attributes) == 0 &&
                   pthread_attr_setstacksize(&attributes, configuration_stack_size) == 0 &&
                   pthread_create(
                       &thread, &attributes,
                       [](void* data) -> void* {
                           auto* j = static_cast<Job*>(data);
                           j->built = config::build_configuration(j->configuration);
                           return nullptr;
                       },
                       &job) == 0;
    pthread_attr_destroy(&attributes);
    if (!created) fatal("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.built) std::exit(101);
    return std::move(job.configuration);
}

// The setup hook: runs once when the event loop has started.
expected<void, platform::Error> setup(App& app, shell::DeepLinkService& deep_links) {
    auto data_dir = app.shell.app_data_dir();
    if (!data_dir) return unexpected(data_dir.error());

    app.state.manage(library::load_library(*data_dir));

    deep_links.listen([&app](const std::string& payload) { shell::url_listener(app, payload); });

    if (!url::parse(app.config.shop_origin)) fatal("static url");
    if (auto window = shell::create_main_window(app, app.config.shop_origin); !window) {
        return unexpected(window.error());
    }

    if (auto launch_urls = deep_links.current_urls(); launch_urls && !launch_urls->empty()) {
        std::vector<url::Url> parsed;
        bool all_parsed = true;
        for (const auto& text : *launch_urls) {
            auto u = url::parse(text);
            if (!u) {
                all_parsed = false;
                break;
            }
            parsed.push_back(std::move(*u));
        }
        if (all_parsed) login::handle_url_batch(app, parsed);
    }

    // The update check starts here once an updater key is configured.
    return {};
}

}  // namespace

void run_launcher(platform::Runtime& runtime, std::vector<std::string> arguments) {
    // Services, in order. The single-instance guard has already run before
    // any GUI library was loaded; its forwarded launches arrive through the
    // runtime. The URL-scheme service comes next; the system browser opener
    // is the shell's own.
    std::optional<App> app_storage;
    std::optional<shell::DeepLinkService> deep_links;

    runtime.set_second_launch_handler([&](platform::ForwardedLaunch launch) {
        if (!app_storage) return;
        shell::second_launch_callback(*app_storage, deep_links ? &*deep_links : nullptr,
                                      launch.arguments);
    });
    runtime.set_page_call_handler([&](bridge::CommandCall call) {
        if (!app_storage) {
            call.reply(unexpected(std::string("the launcher is starting")));
            return;
        }
        bridge::handle_page_call(*app_storage, std::move(call));
    });

    config::Configuration configuration = build_configuration_on_thread();

    if (auto built = runtime.build(configuration); !built) {
        fatal(std::string("error while running ") + std::string(config::product_name) + ": " +
              built.error());
    }
    deep_links.emplace(configuration.url_schemes);
    deep_links->apply_activation_rule(arguments);

    App& app = app_storage.emplace(std::move(configuration), runtime.shell());
    app.state.manage(std::make_unique<login::LoginState>());
    app.state.manage(std::make_unique<links::ExternalOpens>());
    app.state.manage(std::make_unique<shell::MainWindowLock>());

    runtime.run([&] { return setup(app, *deep_links); });
    std::exit(0);
}

}  // namespace orrimba
