// windows.h first: the other system headers need its types.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <algorithm>
#include <optional>
#include <utility>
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

PCWSTR level_icon(ports::DialogLevel level) {
    switch (level) {
        case ports::DialogLevel::warning:
            return TD_WARNING_ICON;
        case ports::DialogLevel::error:
            return TD_ERROR_ICON;
        case ports::DialogLevel::info:
            break;
    }
    return TD_INFORMATION_ICON;
}

// Custom buttons get ids from here on, clear of IDOK, IDCANCEL and the other
// standard results.
constexpr int first_button_id = 100;

std::optional<std::size_t> show(HWND owner, const ports::MessageDialog& dialog) {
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

// The bar's range: a share is shown in thousandths.
constexpr int progress_range = 1000;
constexpr UINT marquee_speed_ms = 30;

}  // namespace

// Shared by the handle the core holds and the running dialog; main thread only.
struct TaskProgress {
    std::wstring title;
    std::wstring cancel_text;
    ports::ProgressState state;
    ports::ProgressCancel cancelled;
    HWND window = nullptr;         // while the dialog is up
    bool closed_by_owner = false;  // the handle was let go: no cancel to report
    bool marquee = false;
};

namespace {

void show_state(TaskProgress& progress) {
    HWND window = progress.window;
    if (!window) return;
    const std::wstring message = widen(progress.state.message);
    const std::wstring detail = widen(progress.state.detail);
    SendMessageW(window, TDM_SET_ELEMENT_TEXT, TDE_MAIN_INSTRUCTION,
                 reinterpret_cast<LPARAM>(message.c_str()));
    SendMessageW(window, TDM_SET_ELEMENT_TEXT, TDE_CONTENT,
                 reinterpret_cast<LPARAM>(detail.c_str()));
    const bool marquee = !progress.state.share.has_value();
    if (marquee != progress.marquee) {
        SendMessageW(window, TDM_SET_MARQUEE_PROGRESS_BAR, marquee, 0);
        SendMessageW(window, TDM_SET_PROGRESS_BAR_MARQUEE, marquee, marquee_speed_ms);
        if (!marquee)
            SendMessageW(window, TDM_SET_PROGRESS_BAR_RANGE, 0, MAKELPARAM(0, progress_range));
        progress.marquee = marquee;
    }
    if (!marquee) {
        const double share = std::clamp(*progress.state.share, 0.0, 1.0);
        SendMessageW(window, TDM_SET_PROGRESS_BAR_POS, static_cast<WPARAM>(share * progress_range),
                     0);
    }
}

HRESULT CALLBACK progress_callback(HWND window, UINT notification, WPARAM, LPARAM,
                                   LONG_PTR data) noexcept {
    auto& progress = *reinterpret_cast<TaskProgress*>(data);
    try {
        switch (notification) {
            case TDN_CREATED:
                progress.window = window;
                progress.marquee = true;  // as the dialog was created
                show_state(progress);
                break;
            case TDN_DESTROYED:
                progress.window = nullptr;
                break;
            default:
                break;
        }
    } catch (...) {
    }
    return S_OK;  // a button closes the dialog
}

class TaskProgressWindow final : public ports::ProgressWindow {
public:
    explicit TaskProgressWindow(std::shared_ptr<TaskProgress> progress)
        : progress_(std::move(progress)) {}
    ~TaskProgressWindow() override {
        progress_->closed_by_owner = true;
        progress_->cancelled = nullptr;
        if (progress_->window) {
            SendMessageW(progress_->window, TDM_CLICK_BUTTON, IDCANCEL, 0);
        }
    }
    void update(const ports::ProgressState& state) override {
        if (progress_->closed_by_owner) return;
        progress_->state = state;
        show_state(*progress_);
    }

private:
    std::shared_ptr<TaskProgress> progress_;
};

}  // namespace

ProgressParts progress_dialog(ports::ProgressDialog dialog, ports::ProgressState state,
                              ports::ProgressCancel cancelled) {
    auto shared = std::make_shared<TaskProgress>();
    shared->title = widen(dialog.title);
    shared->cancel_text = widen(dialog.cancel_button);
    shared->state = std::move(state);
    shared->cancelled = std::move(cancelled);
    return {std::make_unique<TaskProgressWindow>(shared), shared};
}

void run_progress_dialog(HWND owner, const std::shared_ptr<TaskProgress>& progress) {
    // Called from the application's message handling: nothing may escape.
    try {
        if (progress->closed_by_owner) return;
        TaskDialogIndirectFn task_dialog = task_dialog_function();
        const std::wstring message = widen(progress->state.message);
        const std::wstring detail = widen(progress->state.detail);
        // The one button cancels, as do Escape and the close box: all IDCANCEL.
        const TASKDIALOG_BUTTON cancel{IDCANCEL, progress->cancel_text.c_str()};
        TASKDIALOGCONFIG config{};
        config.cbSize = sizeof config;
        config.hwndParent = owner && IsWindow(owner) ? owner : nullptr;
        config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW |
                         TDF_SHOW_MARQUEE_PROGRESS_BAR;
        config.pszWindowTitle = progress->title.c_str();
        config.pszMainInstruction = message.c_str();
        config.pszContent = detail.c_str();
        config.cButtons = 1;
        config.pButtons = &cancel;
        config.nDefaultButton = IDCANCEL;
        config.pfCallback = progress_callback;
        config.lpCallbackData = reinterpret_cast<LONG_PTR>(progress.get());
        // Without the dialog (common controls 5) the download still runs, unseen.
        if (!task_dialog || FAILED(task_dialog(&config, nullptr, nullptr, nullptr))) return;
        progress->window = nullptr;
        if (progress->closed_by_owner) return;
        ports::ProgressCancel cancelled = std::move(progress->cancelled);
        if (cancelled) cancelled();
    } catch (...) {
    }
}

browsing::ScriptDialogResult run_script_dialog(HWND owner,
                                               const browsing::ScriptDialogRequest& request) {
    using browsing::ScriptDialogKind;
    browsing::ScriptDialogResult result{browsing::unshown_answer(request.kind), false};
    if (request.kind == ScriptDialogKind::prompt) return run_script_prompt(owner, request);
    TaskDialogIndirectFn task_dialog = task_dialog_function();
    if (!task_dialog) return result;
    const auto& texts = browsing::script_dialog_texts;
    const bool leave = request.kind == ScriptDialogKind::before_unload;
    const std::wstring title = widen(texts.title);
    const std::wstring message = widen(leave ? texts.leave_question : request.message);
    const std::wstring ok = widen(leave ? texts.leave : texts.ok);
    const std::wstring cancel = widen(leave ? texts.stay : texts.cancel);
    const std::wstring suppress = widen(texts.suppress);
    std::vector<TASKDIALOG_BUTTON> buttons{{IDOK, ok.c_str()}};
    if (request.kind != ScriptDialogKind::alert) buttons.push_back({IDCANCEL, cancel.c_str()});

    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner && IsWindow(owner) ? owner : nullptr;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = title.c_str();
    config.pszContent = message.c_str();
    config.cButtons = static_cast<UINT>(buttons.size());
    config.pButtons = buttons.data();
    config.nDefaultButton = IDOK;
    config.pszVerificationText = suppress.c_str();

    int pressed = 0;
    BOOL suppress_more = FALSE;
    try {
        if (FAILED(task_dialog(&config, &pressed, nullptr, &suppress_more))) return result;
    } catch (...) {
        return result;
    }
    result.answer.confirmed = pressed == IDOK;
    result.suppress_more = suppress_more != FALSE;
    return result;
}

void run_message_dialog(HWND owner, const ports::MessageDialog& dialog, ports::DialogAnswer answer) {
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
