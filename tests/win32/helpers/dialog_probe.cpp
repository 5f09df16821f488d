// Shows one native message dialog and prints how it ended, for the dialog's
// end-to-end test: "chosen <index>" or "dismissed".
//
//   dialog_probe prompt   the update prompt, with its Thai buttons
//   dialog_probe failure  the update failure message: the single OK button
//   dialog_probe owned    the update prompt, owned by a window titled
//                         "Pelarong main" (the dialog is modal for it)
//   dialog_probe progress the update's progress window, fed from a timer as
//                         the download's posted updates feed it: prints the
//                         bar's position once it shows half ("position 500"),
//                         then "cancelled" when the user cancels it
//   dialog_probe progress-closed
//                         the same, closed by the program after its first
//                         update: prints "closed" and no cancel
//   dialog_probe script-prompt
//                         a shop page's prompt() with a Thai message and
//                         default text, owned by "Pelarong main": prints
//                         "text <answer>" (UTF-8) or "null", then "suppress"
//                         when the option of no more dialogs was ticked
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "platform/win32/services.hpp"
#include "update/progress.hpp"
#include "update/prompt.hpp"
#include "url/url.hpp"

namespace {

orrimba::ports::MessageDialog on_desktop(const orrimba::update::MessageDialog& dialog) {
    return {dialog.title, dialog.message,
            dialog.level == orrimba::update::DialogLevel::error ? orrimba::ports::DialogLevel::error
                                                                : orrimba::ports::DialogLevel::info,
            dialog.buttons, ""};
}

// A plain top-level window to own the dialog.
HWND make_owner() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"orrimba-dialog-probe-owner";
    RegisterClassW(&window_class);
    HWND owner =
        CreateWindowExW(0, window_class.lpszClassName, L"Pelarong main", WS_OVERLAPPEDWINDOW, 50,
                        50, 400, 300, nullptr, nullptr, window_class.hInstance, nullptr);
    ShowWindow(owner, SW_SHOWNORMAL);
    return owner;
}

// The probe's progress window, fed by a thread timer that runs inside the
// dialog's modal loop.
struct ProgressProbe {
    std::unique_ptr<orrimba::ports::ProgressWindow> window;
    bool close_after_update = false;
    int ticks = 0;
} probe;

BOOL CALLBACK find_bar(HWND child, LPARAM found) {
    wchar_t name[64] = {};
    GetClassNameW(child, name, 64);
    if (std::wstring_view(name) == PROGRESS_CLASSW) {
        *reinterpret_cast<HWND*>(found) = child;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK find_dialog_bar(HWND window, LPARAM found) {
    EnumChildWindows(window, find_bar, found);
    return *reinterpret_cast<HWND*>(found) == nullptr;
}

void CALLBACK on_tick(HWND, UINT, UINT_PTR timer, DWORD) {
    using namespace orrimba;
    if (!probe.window) return;
    ++probe.ticks;
    if (probe.ticks == 3) {
        const update::DownloadProgress half{4'000'000, 8'000'000};
        probe.window->update({std::string(update::downloading_message),
                              update::progress_share(half), update::progress_amount_text(half)});
        if (probe.close_after_update) {
            KillTimer(nullptr, timer);
            probe.window.reset();
            std::printf("closed\n");
            std::fflush(stdout);
        }
    } else if (probe.ticks == 4) {
        HWND bar = nullptr;
        EnumThreadWindows(GetCurrentThreadId(), find_dialog_bar, reinterpret_cast<LPARAM>(&bar));
        std::printf("position %d\n",
                    bar ? static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0)) : -1);
        std::fflush(stdout);
    }
}

int show_progress(bool closed_by_program) {
    using namespace orrimba;
    auto parts = platform::win32::progress_dialog(
        {std::string(update::progress_title), std::string(update::cancel_button), ""},
        {std::string(update::downloading_message), std::nullopt, "0.0 MB"}, [] {
            std::printf("cancelled\n");
            std::fflush(stdout);
        });
    probe.window = std::move(parts.window);
    probe.close_after_update = closed_by_program;
    SetTimer(nullptr, 0, 200, on_tick);
    platform::win32::run_progress_dialog(nullptr, parts.dialog);
    probe.window.reset();
    return 0;
}

int show_script_prompt() {
    using namespace orrimba;
    HWND owner = make_owner();
    browsing::ScriptDialogRequest request;
    request.kind = browsing::ScriptDialogKind::prompt;
    request.message = "กรุณาใส่ชื่อผู้รับของ\n(recipient)";
    request.default_text = "ค่าเดิม & default 🎮";
    const browsing::ScriptDialogResult result = platform::win32::run_script_dialog(owner, request);
    // The answer's bytes as they are: the test reads them as UTF-8.
    _setmode(_fileno(stdout), _O_BINARY);
    const auto& text = result.answer.text;
    std::printf("%s\n", result.answer.confirmed && text ? ("text " + *text).c_str() : "null");
    if (result.suppress_more) std::printf("suppress\n");
    std::fflush(stdout);
    DestroyWindow(owner);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    using namespace orrimba;
    const std::wstring_view which = argc > 1 ? argv[1] : L"prompt";
    update::MessageDialog dialog;
    HWND owner = nullptr;
    if (which == L"progress" || which == L"progress-closed") {
        return show_progress(which == L"progress-closed");
    }
    if (which == L"script-prompt") return show_script_prompt();
    if (which == L"owned") owner = make_owner();
    if (which == L"prompt" || which == L"owned") {
        dialog = update::update_prompt();
    } else if (which == L"failure") {
        url::Url shop;
        shop.scheme = "https";
        shop.host = "shop.example";
        dialog = update::update_failure_dialog(shop);
    } else {
        std::fprintf(stderr, "unknown dialog\n");
        return 2;
    }
    platform::win32::run_message_dialog(owner, on_desktop(dialog),
                                        [](std::optional<std::size_t> chosen) {
                                            if (chosen) {
                                                std::printf("chosen %zu\n", *chosen);
                                            } else {
                                                std::printf("dismissed\n");
                                            }
                                            std::fflush(stdout);
                                        });
    if (owner) DestroyWindow(owner);
    return 0;
}
