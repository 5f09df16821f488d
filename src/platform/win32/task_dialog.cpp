// windows.h first: the other system headers need its types.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <optional>
#include <vector>

#include "platform/win32/services.hpp"
#include "platform/win32/wide.hpp"

namespace orrimba::platform::win32 {

namespace {

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// TaskDialogIndirect exists only in common controls 6, which a process gets
// through its manifest; with version 5 the look-up finds nothing and the
// dialog is answered as dismissed instead of failing to start the program.
// Loaded by name under the process's activation context, which is what
// picks version 6; kept loaded for the life of the process.
TaskDialogIndirectFn task_dialog_function() {
    static const TaskDialogIndirectFn function = [] {
        HMODULE comctl = LoadLibraryW(L"comctl32.dll");
        if (!comctl) return TaskDialogIndirectFn{};
        return reinterpret_cast<TaskDialogIndirectFn>(
            reinterpret_cast<void*>(GetProcAddress(comctl, "TaskDialogIndirect")));
    }();
    return function;
}

PCWSTR level_icon(DialogLevel level) {
    switch (level) {
        case DialogLevel::warning:
            return TD_WARNING_ICON;
        case DialogLevel::error:
            return TD_ERROR_ICON;
        case DialogLevel::info:
            break;
    }
    return TD_INFORMATION_ICON;
}

// Custom buttons get ids from here on, clear of IDOK, IDCANCEL and the other
// standard results.
constexpr int first_button_id = 100;

std::optional<std::size_t> show(HWND owner, const MessageDialog& dialog) {
    TaskDialogIndirectFn task_dialog = task_dialog_function();
    if (!task_dialog) return std::nullopt;

    const std::wstring title = widen(dialog.title);
    const std::wstring message = widen(dialog.message);
    std::vector<std::wstring> texts;
    std::vector<TASKDIALOG_BUTTON> buttons;
    texts.reserve(dialog.buttons.size());
    for (const std::string& text : dialog.buttons) texts.push_back(widen(text));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        buttons.push_back({first_button_id + static_cast<int>(i), texts[i].c_str()});
    }

    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    // Escape and the close box end the dialog with IDCANCEL.
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = level_icon(dialog.level);
    config.pszContent = message.c_str();
    if (buttons.empty()) {
        config.dwCommonButtons = TDCBF_OK_BUTTON;
        config.nDefaultButton = IDOK;
    } else {
        config.cButtons = static_cast<UINT>(buttons.size());
        config.pButtons = buttons.data();
        config.nDefaultButton = first_button_id;
    }

    int pressed = 0;
    if (FAILED(task_dialog(&config, &pressed, nullptr, nullptr))) return std::nullopt;
    if (buttons.empty()) {
        if (pressed == IDOK) return 0;
        return std::nullopt;
    }
    if (pressed >= first_button_id &&
        static_cast<std::size_t>(pressed - first_button_id) < buttons.size()) {
        return static_cast<std::size_t>(pressed - first_button_id);
    }
    return std::nullopt;
}

}  // namespace

void run_message_dialog(HWND owner, const MessageDialog& dialog, DialogAnswer answer) {
    // Called from the application's message handling: nothing may escape.
    std::optional<std::size_t> chosen;
    try {
        chosen = show(owner && IsWindow(owner) ? owner : nullptr, dialog);
    } catch (...) {
    }
    try {
        if (answer) answer(chosen);
    } catch (...) {
    }
}

}  // namespace orrimba::platform::win32
