// Shows one native message dialog and prints how it ended, for the dialog's
// end-to-end test: "chosen <index>" or "dismissed".
//
//   dialog_probe prompt   the update prompt, with its Thai buttons
//   dialog_probe failure  the update failure message: the single OK button
//   dialog_probe owned    the update prompt, owned by a window titled
//                         "Pelarong main" (the dialog is modal for it)
#include <windows.h>

#include <cstdio>
#include <string_view>

#include "config/config.hpp"
#include "platform/win32/services.hpp"
#include "update/prompt.hpp"
#include "url/url.hpp"

namespace {

orrimba::platform::MessageDialog on_desktop(const orrimba::update::MessageDialog& dialog) {
    return {dialog.title, dialog.message,
            dialog.level == orrimba::update::DialogLevel::error
                ? orrimba::platform::DialogLevel::error
                : orrimba::platform::DialogLevel::info,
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

}  // namespace

int wmain(int argc, wchar_t** argv) {
    using namespace orrimba;
    const std::wstring_view which = argc > 1 ? argv[1] : L"prompt";
    update::MessageDialog dialog;
    HWND owner = nullptr;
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
