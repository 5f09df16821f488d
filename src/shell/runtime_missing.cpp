/*
 * Fills in an error dialog as plain data; showing it and acting on the chosen button are left to
 * the caller.
 */
#include "shell/runtime_missing.hpp"

#include <string>

namespace orrimba::shell {

// The product name is copied into the title and the message, so the dialog does not depend on the
// view's lifetime. The button order is tied to runtime_download_button, which is 0: reordering the
// buttons means changing that constant too.
ports::MessageDialog runtime_missing_dialog(std::string_view product_name) {
    ports::MessageDialog dialog;
    dialog.title = std::string(product_name);
    dialog.level = ports::DialogLevel::error;
    dialog.message =
        "\u0e15\u0e49\u0e2d\u0e07\u0e21\u0e35 Microsoft Edge WebView2 Runtime "
        "\u0e43\u0e19\u0e40\u0e04\u0e23\u0e37\u0e48\u0e2d\u0e07\u0e19\u0e35\u0e49\u0e01\u0e48"
        "\u0e2d\u0e19 \u0e08\u0e36\u0e07\u0e08\u0e30\u0e40\u0e1b\u0e34\u0e14 " +
        std::string(product_name) +
        " \u0e44\u0e14\u0e49 "
        "\u0e01\u0e23\u0e38\u0e13\u0e32\u0e14\u0e32\u0e27\u0e19\u0e4c\u0e42\u0e2b\u0e25\u0e14"
        "\u0e41\u0e25\u0e30\u0e15\u0e34\u0e14\u0e15\u0e31\u0e49\u0e07 "
        "\u0e41\u0e25\u0e49\u0e27\u0e40\u0e1b\u0e34\u0e14\u0e42\u0e1b\u0e23\u0e41\u0e01\u0e23"
        "\u0e21\u0e2d\u0e35\u0e01\u0e04\u0e23\u0e31\u0e49\u0e07";
    // "Download", "Close"
    dialog.buttons = {"\u0e14\u0e32\u0e27\u0e19\u0e4c\u0e42\u0e2b\u0e25\u0e14",
                      "\u0e1b\u0e34\u0e14"};
    return dialog;
}

}  // namespace orrimba::shell
