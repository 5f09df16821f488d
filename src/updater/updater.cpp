/*
 * Runs the self-update from check to installer. start_update_check() spawns a task that asks the
 * endpoints; a found update is posted to the desktop as a prompt, and accepting it opens a
 * progress window and spawns the install task. That task checks the signature, downloads into
 * memory, verifies, writes to a private folder and starts an installer, after which the process
 * exits. The tasks and the window share one InstallProgress, whose cancelled flag is polled along
 * the way, and changes to the window from a task go through desktop.post(). Check failures stay
 * silent, while install failures show a dialog.
 */
#include "updater/updater.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "ports/new_files.hpp"
#include "update/archive.hpp"
#include "update/package.hpp"
#include "update/progress.hpp"
#include "update/prompt.hpp"
#include "update/request.hpp"
#include "update/signature.hpp"
#include "url/url.hpp"

namespace orrimba::updater {

namespace {

namespace fs = std::filesystem;

bool is_success(int status) { return status >= 200 && status <= 299; }

// Levels other than error are shown as info.
ports::MessageDialog on_desktop(const update::MessageDialog& dialog) {
    return ports::MessageDialog{dialog.title, dialog.message,
                                dialog.level == update::DialogLevel::error
                                    ? ports::DialogLevel::error
                                    : ports::DialogLevel::info,
                                dialog.buttons, std::string(config::main_window_label)};
}

// Shared by the check and the download, which differ in headers and body limit; the low-speed
// settings are the same for both.
ports::HttpRequest request_for(std::string url, const update::Headers& headers,
                               std::size_t max_body_bytes) {
    ports::HttpRequest request;
    request.url = std::move(url);
    request.headers = headers;
    request.max_body_bytes = max_body_bytes;
    request.low_speed_bytes = update::low_speed_bytes;
    request.low_speed_window = update::low_speed_window;
    return request;
}

// The check request to one endpoint; the body is read for a 2xx answer only.
update::FetchManifest manifest_fetcher(ports::HttpClient& http) {
    // The returned function holds the client by reference, so the client must outlive it. A status
    // outside 2xx is not an error here: the response goes back with that status and an empty body.
    return [&http](const url::Url& endpoint) -> expected<update::HttpResponse, std::string> {
        update::HttpResponse response;
        ports::HttpSink sink{
            [](const ports::HttpHead& head) {
                // 204 is a success without content, so there is no manifest to read.
                return is_success(head.status) && head.status != 204 ? ports::BodyWanted::read
                                                                     : ports::BodyWanted::skip;
            },
            [&response](std::span<const std::byte> piece) {
                response.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                return true;
            },
            {}};
        auto head = http.get(request_for(endpoint.href(), update::check_request_headers(),
                                         update::max_manifest_bytes),
                             sink);
        if (!head) return unexpected(std::move(head.error()));
        response.status = head->status;
        return response;
    };
}

ports::ProgressState progress_state(std::string_view message,
                                    const update::DownloadProgress& amount) {
    return ports::ProgressState{std::string(message), update::progress_share(amount),
                                update::progress_amount_text(amount)};
}

// Hands `state` to the progress window, if there is one still open.
void show_progress(context::App& app, const std::shared_ptr<InstallProgress>& progress,
                   ports::ProgressState state) {
    if (!progress) return;
    app.desktop.post([progress, state = std::move(state)] {
        // Tested when the posted work runs, not when it is queued, because the window may have
        // been closed or the install cancelled in between.
        if (progress->window && !progress->cancelled) progress->window->update(state);
    });
}

bool cancelled(const std::shared_ptr<InstallProgress>& progress) {
    // Without a progress object there is nobody to cancel, so the answer is false.
    return progress && progress->cancelled;
}

// The whole package, in memory: the signature is checked over all of it
// before any of it is written anywhere.
expected<std::vector<std::byte>, std::string> download(
    context::App& app, ports::HttpClient& http, const std::string& url,
    const std::shared_ptr<InstallProgress>& progress) {
    std::vector<std::byte> package;
    update::DownloadProgress amount;
    update::ProgressThrottle throttle;
    auto report = [&] {
        // The throttle limits how often pieces of the body cause an update to be posted to the
        // desktop.
        if (progress && throttle.should_report(amount, update::ProgressThrottle::Clock::now())) {
            show_progress(app, progress, progress_state(update::downloading_message, amount));
        }
    };
    ports::HttpSink sink{
        [&](const ports::HttpHead& head) {
            // Skipping the body leaves the package empty; the checks after the transfer turn this
            // into the matching error.
            if (!is_success(head.status) || cancelled(progress)) return ports::BodyWanted::skip;
            // An announced length over the limit reserves nothing, so a header alone cannot cause
            // a huge allocation. An absent length just means the buffer grows as pieces arrive.
            if (head.content_length && *head.content_length <= update::max_package_bytes) {
                package.reserve(static_cast<std::size_t>(*head.content_length));
            }
            amount.total = head.content_length;
            report();
            return ports::BodyWanted::read;
        },
        [&](std::span<const std::byte> piece) {
            // Stopping here ends the transfer; the caller's error frees what came so far.
            if (cancelled(progress)) return false;
            package.insert(package.end(), piece.begin(), piece.end());
            // Taken from the buffer itself, so the amount shown cannot drift from what is held.
            amount.received = package.size();
            report();
            return true;
        },
        [&] { return !cancelled(progress); }};
    auto head = http.get(
        request_for(url, update::download_request_headers(), update::max_package_bytes), sink);
    // Tested before the transfer result, so that a cancelled download is reported as such whatever
    // get() returned.
    if (cancelled(progress)) return unexpected(std::string("Download cancelled"));
    if (!head) return unexpected("Download failed: " + head.error());
    // An answer such as 404 is a completed transfer to the HTTP client, so it has to be refused
    // here.
    if (!is_success(head->status)) {
        return unexpected("Download request failed with status: " + std::to_string(head->status));
    }
    return package;
}

update::InstallerOptions installer_options(const context::App& app) {
    update::InstallerOptions options;
    // An install mode that cannot be parsed falls back to passive.
    options.mode = update::parse_install_mode(app.config.updater_install_mode)
                       .value_or(update::InstallMode::passive);
    // The installer starts the new copy when it is done, with no arguments:
    // a URL this run was started with has been handled already.
    options.relaunch_args.emplace();
    return options;
}

expected<void, std::string> run_windows_installer(context::App& app, Ports ports,
                                                  const fs::path& installer,
                                                  update::PackageKind kind) {
    update::InstallerCommand command;
    if (kind == update::PackageKind::nsis) {
        command = update::nsis_command(installer.string(), installer_options(app));
    } else {
        // getenv() gives null for an unset variable, and a string_view must not be built from
        // null; nullopt passes the absence on.
        const char* systemroot = std::getenv("SYSTEMROOT");
        command = update::msi_command(
            installer.string(), installer_options(app),
            systemroot ? std::optional<std::string_view>(systemroot) : std::nullopt);
    }
    return ports.installers->run_installer(command.program, command.arguments_text());
}

std::optional<ports::InstallerFamily> installer_family(update::PackageKind kind) {
    // A zip counts as a Windows program because hand_over() extracts an installer from it and runs
    // that. An unknown kind has no family, which makes install_update() stop before it creates a
    // folder.
    switch (kind) {
        case update::PackageKind::deb:
            return ports::InstallerFamily::debian_package;
        case update::PackageKind::nsis:
        case update::PackageKind::msi:
        case update::PackageKind::zip:
            return ports::InstallerFamily::windows_program;
        case update::PackageKind::unknown:
            break;
    }
    return std::nullopt;
}

// Writes the verified package, of a kind this system installs, into `folder` and starts what
// installs it.
expected<void, std::string> hand_over(context::App& app, Ports ports,
                                      std::span<const std::byte> package, update::PackageKind kind,
                                      const fs::path& folder) {
    switch (kind) {
        case update::PackageKind::deb: {
            fs::path file = folder / "orrimba-update.deb";
            // A failed write returns at once, so nothing is opened; install_update() removes the
            // folder.
            if (auto written = ports::write_new_file(file, package); !written) return written;
            return ports.installers->open_with_default_handler(file, debian_package_media_type);
        }
        case update::PackageKind::nsis:
        case update::PackageKind::msi: {
            fs::path file =
                folder / ("orrimba-update" + std::string(update::installer_file_suffix(kind)));
            if (auto written = ports::write_new_file(file, package); !written) return written;
            return run_windows_installer(app, ports, file, kind);
        }
        case update::PackageKind::zip: {
            fs::path archive = folder / "orrimba-update.zip";
            if (auto written = ports::write_new_file(archive, package); !written) {
                return written;
            }
            // The archive is extracted into its own subfolder, apart from the zip that lies beside
            // it.
            fs::path extracted = folder / "package";
            std::error_code error;
            // create_directory() also returns false, without an error, when the folder already
            // exists, so extraction goes ahead only into a folder made here.
            if (!fs::create_directory(extracted, error)) {
                return unexpected(std::string("cannot make the extraction folder"));
            }
            auto installer = update::extract_zip_installer(archive, extracted);
            if (!installer) return unexpected(std::move(installer.error()));
            return run_windows_installer(app, ports, installer->path, installer->kind);
        }
        case update::PackageKind::unknown:
            break;
    }
    return unexpected(std::string("the package is of no kind that can be installed"));
}

void show_failure(context::App& app) {
    // Posted because callers include the install task. `app` is held by reference and must still
    // exist when the work runs.
    app.desktop.post([&app] {
        auto shop = url::parse(app.config.shop_origin);
        // The dialog is built from the shop address, so an address that does not parse means no
        // dialog.
        if (!shop) return;
        app.desktop.show_message_dialog(on_desktop(update::update_failure_dialog(*shop)),
                                        [](std::optional<std::size_t>) {});
    });
}

void start_install(context::App& app, Ports ports, update::FoundUpdate found) {
    auto shared = std::make_shared<update::FoundUpdate>(std::move(found));
    auto progress = std::make_shared<InstallProgress>();
    // The window holds its cancel callback: a weak reference breaks the cycle.
    std::weak_ptr<InstallProgress> weak = progress;
    progress->window = app.desktop.show_progress_dialog(
        ports::ProgressDialog{std::string(update::progress_title),
                              std::string(update::cancel_button),
                              std::string(config::main_window_label)},
        progress_state(update::downloading_message, {}), [weak] {
            // Cancelling just raises the flag. The install task sees it at its next check and then
            // has the window closed by install_or_report().
            if (auto watched = weak.lock()) watched->cancelled = true;
        });
    // When no task could be spawned, nobody else would close the window, so it is closed here.
    if (!app.desktop.spawn(
            [&app, ports, shared, progress] { run_install_task(app, ports, *shared, progress); })) {
        progress->window.reset();
        show_failure(app);
    }
}

}  // namespace

void start_update_check(context::App& app, Ports ports) {
    // Either port missing turns updating off: one fetches, the other installs.
    if (!ports.http || !ports.installers) return;
    if (update::check_start_for_key(app.config.updater_pubkey) == update::CheckStart::skip) return;
    app.desktop.spawn([&app, ports] {
        std::error_code error;
        // Without a temp folder the clean-up is skipped, but the check still runs.
        if (const fs::path temp_root = fs::temp_directory_path(error); !error) {
            // Comes before the check, so it cannot delete a folder that an install in this run
            // creates. A successful install leaves its folder behind for the installer, and the
            // next start clears it here.
            remove_previous_packages(temp_root);
        }
        run_update_check(app, ports);
    });
}

void remove_previous_packages(const fs::path& temp_root) {
    // The prefix must be the one install_update() gives to make_private_folder(), or old folders
    // would not be found.
    ports::remove_private_folders(temp_root, package_folder_prefix);
}

void run_update_check(context::App& app, Ports ports) {
    update::CheckParams params;
    params.current_version = app.config.version;
    params.installer_kind = update::current_installer_kind();
    auto outcome = update::check_for_update(app.config.updater_endpoints, params,
                                            manifest_fetcher(*ports.http));
    // The user did not ask for this check, so a failure ends it without a message.
    if (!outcome) return;
    auto* found = std::get_if<update::FoundUpdate>(&*outcome);
    // A successful check without a FoundUpdate has nothing to offer.
    if (!found) return;
    auto shared = std::make_shared<update::FoundUpdate>(std::move(*found));
    // The update is moved out of the shared object, so this work is good for one run.
    app.desktop.post([&app, ports, shared] { offer_update(app, ports, std::move(*shared)); });
}

void offer_update(context::App& app, Ports ports, update::FoundUpdate found) {
    ports::MessageDialog dialog = on_desktop(update::update_prompt());
    // Copied before the dialog is moved away, because the callback gets an index and needs the
    // labels to name the button pressed.
    std::vector<std::string> buttons = dialog.buttons;
    app.desktop.show_message_dialog(
        std::move(dialog), [&app, ports, buttons = std::move(buttons),
                            found = std::move(found)](std::optional<std::size_t> chosen) mutable {
            update::DialogResult result;
            // No choice, or an index past the labels, counts as closing the dialog. With two
            // buttons, 0 and 1 are valid and 2 is not.
            if (chosen && *chosen < buttons.size()) {
                result.pressed_button = buttons[*chosen];
            } else {
                result.standard = update::StandardAnswer::closed;
            }
            if (update::prompt_answer(result) == update::PromptAnswer::accept) {
                // Moves the update out of the callback, which therefore can serve one answer only.
                start_install(app, ports, std::move(found));
            }
        });
}

expected<void, std::string> install_update(context::App& app, Ports ports,
                                           const update::FoundUpdate& found,
                                           const fs::path& temp_root,
                                           std::shared_ptr<InstallProgress> progress) {
    // Everything of the signature that does not need the package is checked
    // first: a package nobody could accept is not even downloaded.
    auto verifier =
        update::PackageVerifier::create(found.signature, app.config.updater_pubkey, found.version);
    // Passing found.version above ties a signed version to the one announced for this update; a
    // mismatch ends here.
    if (!verifier) return unexpected(std::move(verifier.error()));
    auto package = download(app, *ports.http, found.url, progress);
    if (!package) return unexpected(std::move(package.error()));
    show_progress(app, progress,
                  progress_state(update::verifying_message, {package->size(), package->size()}));
    // Nothing below may run before this succeeds, since the bytes come from the network and are
    // about to be written and started.
    if (auto verified = verifier->finish_whole(*package); !verified) return verified;
    // The last moment a cancel can still keep everything off the disk.
    if (cancelled(progress)) return unexpected(std::string("Install cancelled"));

    // The prefix is capped at the package size, because first() must not ask for more elements
    // than the span has.
    const auto kind = update::recognise_package(
        std::span(*package).first(std::min(package->size(), update::package_sniff_size)));
    const auto family = installer_family(kind);
    if (!family) return unexpected(std::string("the package is of no kind that can be installed"));
    // Asked before a folder is made, so a package for another system leaves nothing on disk.
    if (!ports.installers->installs(*family)) {
        return unexpected(std::string("the package is of a kind this system cannot install"));
    }

    auto folder = ports::make_private_folder(temp_root, package_folder_prefix);
    if (!folder) return unexpected(std::move(folder.error()));
    auto handed_over = hand_over(app, ports, *package, kind, *folder);
    // After success the folder must stay, as the installer or default handler that was started may
    // still be reading from it. After a failure it is removed, and the error code overload keeps a
    // failed removal from replacing the first error with an exception.
    if (!handed_over) {
        std::error_code error;
        fs::remove_all(*folder, error);
    }
    return handed_over;
}

bool install_or_report(context::App& app, Ports ports, const update::FoundUpdate& found,
                       const fs::path& temp_root, std::shared_ptr<InstallProgress> progress) {
    // The error text is dropped here; the user gets the general failure dialog.
    if (install_update(app, ports, found, temp_root, progress)) return true;
    if (progress) {
        // The posted work holds its own reference to the progress object, so the object lives
        // until the window is closed.
        app.desktop.post([progress] { progress->window.reset(); });
    }
    // Cancelling is the user's choice, not a failure.
    if (!cancelled(progress)) show_failure(app);
    return false;
}

void run_install_task(context::App& app, Ports ports, update::FoundUpdate found,
                      std::shared_ptr<InstallProgress> progress) {
    std::error_code error;
    fs::path temp_root = fs::temp_directory_path(error);
    if (error) {
        // install_or_report() is not reached on this path, so the window has to be closed here
        // too.
        if (progress) app.desktop.post([progress] { progress->window.reset(); });
        show_failure(app);
        return;
    }
    // True means that an installer or handler has been started, and the running program must get
    // out of its way. After false the program simply carries on.
    if (install_or_report(app, ports, found, temp_root, std::move(progress))) {
        // _Exit() runs no destructors or exit handlers and need not flush C streams, so buffered
        // output is written first. Skipping the destructors also means that none run while other
        // threads are still using those objects.
        std::fflush(nullptr);
        std::_Exit(0);
    }
}

}  // namespace orrimba::updater
