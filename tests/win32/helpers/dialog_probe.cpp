// Shows one native message dialog and prints how it ended, for the dialog's
// end-to-end test: "chosen <index>" or "dismissed".
//
//   dialog_probe prompt   the update prompt, with its Thai buttons
//   dialog_probe failure  the update failure message: the single OK button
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

}  // namespace

int wmain(int argc, wchar_t** argv) {
    using namespace orrimba;
    const std::wstring_view which = argc > 1 ? argv[1] : L"prompt";
    update::MessageDialog dialog;
    if (which == L"prompt") {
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
    platform::win32::run_message_dialog(nullptr, on_desktop(dialog),
                                        [](std::optional<std::size_t> chosen) {
                                            if (chosen) {
                                                std::printf("chosen %zu\n", *chosen);
                                            } else {
                                                std::printf("dismissed\n");
                                            }
                                            std::fflush(stdout);
                                        });
    return 0;
}
