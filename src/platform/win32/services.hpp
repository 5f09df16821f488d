// The Windows desktop services the application hands to the core: the
// user's browser, per-user folders, native message dialogs, HTTP for the
// updater and the installer hand-off.
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "browsing/script_dialogs.hpp"
#include "ports/desktop.hpp"
#include "ports/http.hpp"
#include "ports/installer.hpp"
#include "util/expected.hpp"

namespace orrimba::platform::win32 {

// Opens an http or https URL in the user's browser (ShellExecuteExW, "open").
// Any other scheme is refused without reaching the shell.
expected<void, std::string> open_in_browser(std::string_view url);
// Whether open_in_browser would hand `url` to the shell at all.
expected<void, std::string> check_browser_url(std::string_view url);

// RoamingAppData\<identifier> (library, window state) and
// LocalAppData\<identifier> (web data), through the known-folder API; the
// folder is created when missing.
expected<std::filesystem::path, std::string> roaming_app_folder(std::string_view identifier);
expected<std::filesystem::path, std::string> local_app_folder(std::string_view identifier);

// Shows `dialog` with TaskDialogIndirect, owned by `owner` (may be null),
// and calls `answer` once with the chosen button (nullopt: dismissed). Call
// on the main thread; it runs a modal loop, in which posted tasks go on running.
void run_message_dialog(HWND owner, const ports::MessageDialog& dialog, ports::DialogAnswer answer);

// A page's script dialog in the launcher's own dialog, titled with the
// launcher's name and owned by `owner`, with the option of no more dialogs
// from the page. Main thread; a modal loop like run_message_dialog.
// alert, confirm and the question before leaving are task dialogs (the option
// is the verification check box); a prompt, which needs a text field, goes to
// run_script_prompt.
browsing::ScriptDialogResult run_script_dialog(HWND owner,
                                               const browsing::ScriptDialogRequest& request);

// The prompt's dialog: the message, a text field holding the default text, the
// option, OK and Cancel. OK answers the field's text; Cancel, Escape and the
// close box answer null.
browsing::ScriptDialogResult run_script_prompt(HWND owner,
                                               const browsing::ScriptDialogRequest& request);

// A progress window shown with TaskDialogIndirect: progress_dialog() makes
// the handle the core keeps and the dialog's shared state; run_progress_dialog()
// shows it (main thread, a modal loop like run_message_dialog) unless its
// handle was let go first. Updates reach the dialog as they come, from tasks
// that run in that loop; the cancel button, Escape and the close box report
// `cancelled` once the dialog has closed.
struct TaskProgress;
struct ProgressParts {
    std::unique_ptr<ports::ProgressWindow> window;
    std::shared_ptr<TaskProgress> dialog;
};
ProgressParts progress_dialog(ports::ProgressDialog dialog, ports::ProgressState state,
                              ports::ProgressCancel cancelled);
void run_progress_dialog(HWND owner, const std::shared_ptr<TaskProgress>& dialog);

// WinHTTP, with the system's proxy settings and certificate store.
std::unique_ptr<ports::HttpClient> make_http_client();
// The same through one named proxy ("host:port") instead of the system's settings.
std::unique_ptr<ports::HttpClient> make_http_client_through(const std::string& proxy);

// Installer hand-off: open_with_default_handler() opens a file with its
// associated program; run_installer() starts the program with the given
// command line (ShellExecuteExW; a shell error is a failure).
std::unique_ptr<ports::InstallerLauncher> make_installer_launcher();

}  // namespace orrimba::platform::win32
