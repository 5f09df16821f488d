// Script dialogs (alert, confirm, prompt, and the question before leaving a
// page) of a window's shop pages, shown in the launcher's own dialog: which
// are shown, and its texts. Frames of other sites get none: the web view
// answers theirs at once, as for a sandboxed frame.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orrimba::browsing {

enum class ScriptDialogKind { alert, confirm, prompt, before_unload };

// The launcher's dialog in Thai: the window has no address bar, so the dialog
// names the launcher rather than an address.
struct ScriptDialogTexts {
    std::string_view title = "Pelarong";
    std::string_view ok = "ตกลง";
    std::string_view cancel = "ยกเลิก";
    std::string_view leave_question = "ออกจากหน้านี้ไหม? สิ่งที่คุณเปลี่ยนไว้อาจไม่ถูกบันทึก";
    std::string_view leave = "ออกจากหน้านี้";
    std::string_view stay = "อยู่หน้านี้ต่อ";
    std::string_view suppress = "ไม่ต้องแสดงข้อความจากหน้านี้อีก";
};
inline constexpr ScriptDialogTexts script_dialog_texts{};

// One window's script dialogs: at most one on screen at a time, and none from
// a page whose user asked for no more (until the window shows another page).
// Main thread only.
class ScriptDialogGate {
public:
    // Whether a dialog asked for by `page` (the top-level document's address)
    // is shown; if so, it counts as open until `closed`.
    bool ask(std::string_view page);
    // The dialog is gone; `suppress_more` when the user ticked the option.
    void closed(bool suppress_more);

private:
    bool open_ = false;
    std::string open_page_;
    std::optional<std::string> suppressed_page_;
};

// What a dialog that is not shown answers: what a browser answers for a frame
// without allow-modals. A confirm is declined and a prompt gets no text; the
// question before leaving lets the page go (a page cannot keep the user).
struct ScriptDialogAnswer {
    bool confirmed = false;
    std::optional<std::string> text;  // a prompt's answer; none: cancelled
};
ScriptDialogAnswer unshown_answer(ScriptDialogKind kind);

// A dialog to show, and what the user made of it.
struct ScriptDialogRequest {
    ScriptDialogKind kind = ScriptDialogKind::alert;
    std::string message;       // the page's text (alert, confirm, prompt)
    std::string default_text;  // a prompt's
};
struct ScriptDialogResult {
    ScriptDialogAnswer answer;
    bool suppress_more = false;  // "no more from this page" was ticked
};

}  // namespace orrimba::browsing
