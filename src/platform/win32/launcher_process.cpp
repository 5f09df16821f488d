#include "platform/win32/launcher_process.hpp"

#include <memory>
#include <string>
#include <vector>

#include "app/fatal_dialog.hpp"
#include "app/startup.hpp"
#include "config/config.hpp"
#include "instance/info_request.hpp"
#include "platform/win32/application.hpp"
#include "platform/win32/services.hpp"
#include "platform/win32/single_instance.hpp"
#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide.hpp"
#include "util/fatal.hpp"

namespace orrimba::platform::win32 {

namespace {

bool write_all(HANDLE out, std::string_view text) {
    while (!text.empty()) {
        DWORD written = 0;
        if (!WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written == 0) {
            return false;
        }
        text.remove_prefix(written);
    }
    return true;
}

// A GUI program has no console of its own: the answer goes to standard output
// when the caller redirected it, else to the console the caller runs in, else
// into a message box.
int answer_info_request(const std::string& text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN) {
        // A failed write (a full disk, say) must not end as if it had been answered.
        return write_all(out, text) ? 0 : 1;
    }
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        UniqueHandle console(CreateFileW(L"CONOUT$", GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         0, nullptr));
        const std::wstring wide = widen(text);
        DWORD written = 0;
        const bool ok = valid_handle(console) &&
                        WriteConsoleW(console.get(), wide.data(), static_cast<DWORD>(wide.size()),
                                      &written, nullptr);
        FreeConsole();
        return ok ? 0 : 1;
    }
    MessageBoxW(nullptr, widen(text).c_str(), widen(config::product_name).c_str(),
                MB_OK | MB_ICONINFORMATION);
    return 0;
}

}  // namespace

int run_launcher_process(ProcessParts parts) {
    std::vector<std::string> arguments = command_line_arguments();
    std::vector<const char*> argv;
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    if (const auto request = instance::info_request(static_cast<int>(argv.size()), argv.data())) {
        return answer_info_request(
            instance::info_text(*request, {config::product_name, config::version,
                                           config::executable_name, config::url_schemes.front()}));
    }

    // Before anything else: a later launch hands over and ends here, whatever
    // became of the hand-off.
    auto outcome = acquire_or_hand_off(config::identifier, arguments, current_working_directory());
    if (outcome.role == LaunchRole::handed_off) return 0;

    // From here on a fatal error is shown: a GUI program's standard error goes nowhere.
    util::set_fatal_reporter([](std::string_view message) {
        run_message_dialog(nullptr, app::fatal_error_dialog(message), nullptr);
    });

    // Never destroyed: worker threads may still post to it while the process ends.
    auto* application =
        new Application(WebViewEngine{std::move(parts.make_view), std::move(parts.start_web_views),
                                      std::move(parts.web_runtime_version)});
    if (outcome.guard) {
        outcome.guard->set_launch_handler(
            [application,
             after = std::move(parts.after_forwarded_launch)](instance::ForwardedLaunch launch) {
                application->deliver_second_launch({launch.working_directory, launch.arguments});
                if (after) after(launch);
            });
    }
    if (parts.with_application) parts.with_application(*application);
    // Never destroyed either: an update check may still be using them on a
    // worker while the process ends.
    ports::HttpClient* http = make_http_client().release();
    ports::InstallerLauncher* installers = make_installer_launcher().release();
    // The launcher ends inside run_launcher (std::exit); the guard releases its
    // mutex and window then, on this thread.
    static std::unique_ptr<InstanceGuard> guard = std::move(outcome.guard);
    app::run_launcher(*application, std::move(arguments), {http, installers});
}

}  // namespace orrimba::platform::win32
