// Self-updating while the launcher runs: the check at start, the prompt that
// offers a found update, and the install task that follows acceptance.
//
// The check is silent whatever goes wrong. After acceptance every failure
// ends in the failure dialog, and a package reaches its installer only once
// its signature has been verified.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "context/app.hpp"
#include "ports/http.hpp"
#include "ports/installer.hpp"
#include "update/manifest.hpp"
#include "util/expected.hpp"

namespace orrimba::updater {

// What the updater needs of the platform beyond the desktop. Both outlive
// the application.
struct Ports {
    ports::HttpClient* http = nullptr;
    ports::InstallerLauncher* installers = nullptr;
};

inline constexpr std::string_view debian_package_media_type =
    "application/vnd.debian.binary-package";

// The start of the name of each private folder a package is written into.
inline constexpr std::string_view package_folder_prefix = "orrimba-update-";

// Between the install task (worker) and its progress window (main thread).
// The task stops at the next piece of the download once `cancelled` is set.
struct InstallProgress {
    std::atomic<bool> cancelled{false};
    std::unique_ptr<ports::ProgressWindow> window;  // main thread only
};

// Setup step, main thread. When the configured key allows a check, starts
// it on a background task and returns at once; nobody waits for it. That
// task first removes what earlier runs left of their packages.
void start_update_check(context::App& app, Ports ports);

// Removes the package folders of earlier runs from `temp_root`: a run whose
// installer started ended at once and left its folder to the installer.
void remove_previous_packages(const std::filesystem::path& temp_root);

// The check task (worker): asks the endpoints and, for a found update,
// hands the prompt to the main thread. Any failure ends it silently.
void run_update_check(context::App& app, Ports ports);

// Main thread: shows the prompt, owned by the main window when there is one.
// Acceptance starts the install task; anything else drops the update.
void offer_update(context::App& app, Ports ports, update::FoundUpdate found);

// Downloads, verifies and recognises the package, writes it into a new
// private folder under `temp_root` and hands it to its installer. Success
// means the installer has started. A package of a kind this system cannot
// install is refused before anything is written. On failure the folder is
// gone again. With `progress`, its window is kept up to date from the main
// thread, and a cancel stops the download at once and writes nothing.
expected<void, std::string> install_update(context::App& app, Ports ports,
                                           const update::FoundUpdate& found,
                                           const std::filesystem::path& temp_root,
                                           std::shared_ptr<InstallProgress> progress = nullptr);

// install_update(); on failure, closes the progress window and, unless the
// user cancelled, hands the failure dialog to the main thread. True when the
// installer has started.
bool install_or_report(context::App& app, Ports ports, const update::FoundUpdate& found,
                       const std::filesystem::path& temp_root,
                       std::shared_ptr<InstallProgress> progress = nullptr);

// The install task (worker): install_or_report() in the system's temporary
// folder, then, once the installer has started, ends the process at once
// with status 0. The event loop's exit path (and whatever it saves) does
// not run: the installer replaces this copy.
void run_install_task(context::App& app, Ports ports, update::FoundUpdate found,
                      std::shared_ptr<InstallProgress> progress = nullptr);

}  // namespace orrimba::updater
