// A page's prompt(): the launcher's own dialog with a text field, which a
// task dialog does not have. Its template is written here, in memory, so
// that the launcher's resources stay free of dialogs.
#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/services.hpp"
#include "platform/win32/wide.hpp"

namespace orrimba::platform::win32 {

namespace {

enum : WORD { message_id = 1000, field_id = 1001, suppress_id = 1002 };

// Predefined control classes, by atom.
constexpr WORD button_class = 0x0080;
constexpr WORD edit_class = 0x0081;
constexpr WORD static_class = 0x0082;

// Layout in dialog units; the message's height is set once its text is
// measured, and what lies below it moves down with it.
constexpr short dialog_width = 260;
constexpr short margin = 7;
constexpr short line = 8;
constexpr short field_height = 14;
constexpr short check_height = 10;
constexpr short button_width = 50;
constexpr short button_height = 14;
constexpr short gap = 6;

// A DLGTEMPLATE and its items, written word by word as Win32 reads them.
class TemplateWriter {
public:
    void dword(DWORD value) {
        words_.push_back(LOWORD(value));
        words_.push_back(HIWORD(value));
    }
    void word(WORD value) { words_.push_back(value); }
    void text(std::wstring_view value) {
        words_.insert(words_.end(), value.begin(), value.end());
        words_.push_back(0);
    }
    // Items start on a DWORD boundary; the vector's storage starts on one.
    void align() {
        if (words_.size() % 2 != 0) words_.push_back(0);
    }
    void item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD atom,
              std::wstring_view title) {
        align();
        dword(style | WS_CHILD | WS_VISIBLE);
        dword(0);
        for (short v : {x, y, cx, cy}) word(static_cast<WORD>(v));
        word(id);
        word(0xFFFF);
        word(atom);
        text(title);
        word(0);  // no creation data
    }
    const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

private:
    std::vector<WORD> words_;
};

// The font the system's own message boxes use; the dialog's controls take it.
struct DialogFont {
    std::wstring face = L"MS Shell Dlg";
    WORD points = 9;
};

DialogFont message_font() {
    DialogFont font;
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return font;
    if (metrics.lfMessageFont.lfFaceName[0] != 0) font.face = metrics.lfMessageFont.lfFaceName;
    if (metrics.lfMessageFont.lfHeight < 0) {
        HDC screen = GetDC(nullptr);
        const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
        if (screen) ReleaseDC(nullptr, screen);
        font.points =
            static_cast<WORD>(std::clamp(MulDiv(-metrics.lfMessageFont.lfHeight, 72, dpi), 6, 24));
    }
    return font;
}

TemplateWriter prompt_template(const DialogFont& font) {
    const auto& texts = browsing::script_dialog_texts;
    const short inner = dialog_width - 2 * margin;
    const short field_y = margin + line + gap;
    const short check_y = field_y + field_height + gap;
    const short buttons_y = check_y + check_height + gap + 2;
    const short height = buttons_y + button_height + margin;

    TemplateWriter out;
    out.dword(DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU);
    out.dword(0);
    out.word(5);  // items
    for (short v : {short{0}, short{0}, dialog_width, height}) out.word(static_cast<WORD>(v));
    out.word(0);  // no menu
    out.word(0);  // the standard dialog class
    out.text(widen(texts.title));
    out.word(font.points);
    out.text(font.face);

    // The page's text is plain text: no & mnemonics.
    out.item(SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, margin, margin, inner, line, message_id,
             static_class, L"");
    out.item(ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_GROUP, margin, field_y, inner,
             field_height, field_id, edit_class, L"");
    out.item(BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP, margin, check_y, inner, check_height,
             suppress_id, button_class, widen(texts.suppress));
    out.item(BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, dialog_width - margin - 2 * button_width - 4,
             buttons_y, button_width, button_height, IDOK, button_class, widen(texts.ok));
    out.item(BS_PUSHBUTTON | WS_TABSTOP, dialog_width - margin - button_width, buttons_y,
             button_width, button_height, IDCANCEL, button_class, widen(texts.cancel));
    return out;
}

struct Prompt {
    const browsing::ScriptDialogRequest* request;
    browsing::ScriptDialogResult result;
};

// A lone "\n" is no line break to a static control.
std::wstring with_crlf(std::wstring_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) out += L'\r';
        out += text[i];
    }
    return out;
}

RECT rect_in_dialog(HWND dialog, HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Grows the message to its text (to half the screen's height at most) and
// moves the controls below it down by as much.
void fit_message(HWND dialog, const std::wstring& message) {
    HWND label = GetDlgItem(dialog, message_id);
    RECT box = rect_in_dialog(dialog, label);
    RECT measured{0, 0, box.right - box.left, 0};
    HDC dc = GetDC(label);
    if (!dc) return;
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
    DrawTextW(dc, message.c_str(), static_cast<int>(message.size()), &measured,
              DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(label, dc);

    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(dialog, MONITOR_DEFAULTTONEAREST), &monitor);
    const LONG most = (monitor.rcWork.bottom - monitor.rcWork.top) / 2;
    const LONG grow = std::min(measured.bottom, most) - (box.bottom - box.top);
    if (grow <= 0) return;
    SetWindowPos(label, nullptr, 0, 0, box.right - box.left, box.bottom - box.top + grow,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    for (int id : {static_cast<int>(field_id), static_cast<int>(suppress_id), IDOK, IDCANCEL}) {
        HWND control = GetDlgItem(dialog, id);
        const RECT r = rect_in_dialog(dialog, control);
        SetWindowPos(control, nullptr, r.left, r.top + grow, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    RECT frame{};
    GetWindowRect(dialog, &frame);
    SetWindowPos(dialog, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top + grow,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Over the middle of the window that asked, kept on its screen.
void place(HWND dialog) {
    HWND owner = GetWindow(dialog, GW_OWNER);
    RECT frame{};
    GetWindowRect(dialog, &frame);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(owner ? owner : dialog, MONITOR_DEFAULTTONEAREST), &monitor);
    RECT around = monitor.rcWork;
    if (owner) GetWindowRect(owner, &around);
    const LONG width = frame.right - frame.left;
    const LONG height = frame.bottom - frame.top;
    const RECT& work = monitor.rcWork;
    const LONG x = std::clamp((around.left + around.right - width) / 2, work.left,
                              std::max(work.left, work.right - width));
    const LONG y = std::clamp((around.top + around.bottom - height) / 2, work.top,
                              std::max(work.top, work.bottom - height));
    SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::wstring field_text(HWND dialog) {
    HWND field = GetDlgItem(dialog, field_id);
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(field)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(field, text.data(), static_cast<int>(text.size()))));
    return text;
}

void finish(HWND dialog, Prompt& prompt, bool accepted) {
    prompt.result.suppress_more = IsDlgButtonChecked(dialog, suppress_id) == BST_CHECKED;
    prompt.result.answer.confirmed = accepted;
    prompt.result.answer.text.reset();
    if (accepted) prompt.result.answer.text = narrow(field_text(dialog));
    EndDialog(dialog, accepted ? IDOK : IDCANCEL);
}

INT_PTR CALLBACK prompt_procedure(HWND dialog, UINT message, WPARAM wparam,
                                  LPARAM lparam) noexcept {
    try {
        switch (message) {
            case WM_INITDIALOG: {
                SetWindowLongPtrW(dialog, DWLP_USER, lparam);
                const auto& prompt = *reinterpret_cast<Prompt*>(lparam);
                const std::wstring text = with_crlf(widen(prompt.request->message));
                SetDlgItemTextW(dialog, message_id, text.c_str());
                fit_message(dialog, text);
                HWND field = GetDlgItem(dialog, field_id);
                SendMessageW(field, EM_SETLIMITTEXT, 0, 0);  // as long as the page's default
                SetWindowTextW(field, widen(prompt.request->default_text).c_str());
                place(dialog);
                // The default text selected, to be typed over.
                SetFocus(field);
                SendMessageW(field, EM_SETSEL, 0, -1);
                return FALSE;  // the focus is set
            }
            case WM_COMMAND: {
                auto* prompt = reinterpret_cast<Prompt*>(GetWindowLongPtrW(dialog, DWLP_USER));
                const int id = LOWORD(wparam);
                if (!prompt || (id != IDOK && id != IDCANCEL)) return FALSE;
                finish(dialog, *prompt, id == IDOK);
                return TRUE;
            }
            case WM_CLOSE: {
                auto* prompt = reinterpret_cast<Prompt*>(GetWindowLongPtrW(dialog, DWLP_USER));
                if (prompt) finish(dialog, *prompt, false);
                return TRUE;
            }
            default:
                return FALSE;
        }
    } catch (...) {
        // Out of memory reading the text: answered as cancelled.
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
}

}  // namespace

browsing::ScriptDialogResult run_script_prompt(HWND owner,
                                               const browsing::ScriptDialogRequest& request) {
    Prompt prompt{&request, {browsing::unshown_answer(request.kind), false}};
    try {
        const TemplateWriter dialog = prompt_template(message_font());
        const INT_PTR ended = DialogBoxIndirectParamW(
            GetModuleHandleW(nullptr), dialog.get(), owner && IsWindow(owner) ? owner : nullptr,
            prompt_procedure, reinterpret_cast<LPARAM>(&prompt));
        if (ended != IDOK) prompt.result.answer = browsing::unshown_answer(request.kind);
    } catch (...) {
        return {browsing::unshown_answer(request.kind), false};
    }
    return prompt.result;
}

}  // namespace orrimba::platform::win32
