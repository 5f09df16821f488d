/*
 * Lets one dialog through at a time: a successful ask must be followed by closed before another
 * ask can succeed.
 */
#include "browsing/script_dialogs.hpp"

namespace orrimba::browsing {

bool ScriptDialogGate::ask(std::string_view page) {
    if (open_) return false;
    if (suppressed_page_) {
        if (*suppressed_page_ == page) return false;
        // Only the latest suppressed page is remembered, so coming back to it later shows its
        // dialogs again.
        suppressed_page_.reset();  // another page: it speaks for itself
    }
    open_ = true;
    open_page_ = page;
    return true;
}

void ScriptDialogGate::closed(bool suppress_more) {
    if (!open_) return;
    open_ = false;
    if (suppress_more) suppressed_page_ = std::move(open_page_);
}

ScriptDialogAnswer unshown_answer(ScriptDialogKind kind) {
    return {kind == ScriptDialogKind::before_unload, std::nullopt};
}

}  // namespace orrimba::browsing
