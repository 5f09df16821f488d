/*
 * Opens a file with the desktop's default application for its media type through GIO, and answers
 * requests to run a Windows installer with an error.
 */
#include "platform/gtk/installer_launcher.hpp"

#include <gio/gio.h>

#include "platform/gtk/gobject_ptr.hpp"

namespace orrimba::platform::gtk {

expected<void, std::string> InstallerLauncher::open_with_default_handler(
    const std::filesystem::path& file, std::string_view media_type) {
    // GIO's look-up and launch take their own locks: any thread will do.
    GObjectPtr<GAppInfo> app(
        g_app_info_get_default_for_type(std::string(media_type).c_str(), FALSE));
    if (!app) return unexpected("no application opens " + std::string(media_type));
    GObjectPtr<GFile> target(g_file_new_for_path(file.c_str()));
    // A one-element list on the stack: the launch only reads it, so there is nothing to free, and
    // `target` keeps its own reference.
    GList files{target.get(), nullptr, nullptr};
    GError* raw_error = nullptr;
    gboolean launched = g_app_info_launch(app.get(), &files, nullptr, &raw_error);
    // Takes ownership at once, so the error is freed on either return; it stays null after a
    // successful launch.
    GErrorPtr error(raw_error);
    if (!launched)
        return unexpected(std::string(error ? error->message : "the installer did not start"));
    return {};
}

expected<void, std::string> InstallerLauncher::run_installer(std::string_view, std::string_view) {
    return unexpected(std::string("Windows installers cannot run on this system"));
}

}  // namespace orrimba::platform::gtk
