// When the update check runs, and the two dialogs of self-updating: the
// prompt that offers a found update and the message after a failed install.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "url/url.hpp"

namespace orrimba::update {

// The public key of a build that has none yet; such a build never checks.
inline constexpr std::string_view placeholder_public_key = "REPLACE_WITH_UPDATER_PUBKEY";

enum class CheckStart { run, skip };

// The check runs when the key is a string that is not blank (Unicode
// White_Space trimmed from both ends) and, untrimmed, is not exactly the
// placeholder: " REPLACE_WITH_UPDATER_PUBKEY" runs the check and then fails
// at verification.
CheckStart check_start_for_key(const std::optional<std::string_view>& public_key);

// The same from the component settings: their "updater" entry and its
// "pubkey" member, which must be a JSON string.
CheckStart check_start(const nlohmann::ordered_json& component_settings);

enum class DialogLevel { information, error };

struct MessageDialog {
    std::string title;
    std::string message;
    DialogLevel level = DialogLevel::information;
    // Custom button texts in order; the first is the default. Empty: the
    // single standard OK button.
    std::vector<std::string> buttons;
};

inline constexpr std::string_view dialog_title = config::product_name;
inline constexpr std::string_view prompt_message = "มีเวอร์ชันใหม่ — อัปเดตตอนนี้?";
inline constexpr std::string_view accept_button = "อัปเดต";
inline constexpr std::string_view decline_button = "ไว้ทีหลัง";
inline constexpr std::string_view failure_message_start =
    "อัปเดตไม่สำเร็จ ลองใหม่ครั้งหน้าที่เปิดแอป หรือดาวน์โหลดเวอร์ชันล่าสุดที่ ";

// Information level, "อัปเดต" then "ไว้ทีหลัง". Escape and the close box
// decline.
MessageDialog update_prompt();

// Error level, one OK button; the message names the shop's download page.
MessageDialog update_failure_dialog(const url::Url& shop_origin);

// How a dialog ended, as dialog implementations report it.
enum class StandardAnswer { ok, yes, no, cancel, closed };
struct DialogResult {
    std::optional<std::string> pressed_button;  // the text of a custom button
    std::optional<StandardAnswer> standard;     // or a standard result
};

enum class PromptAnswer { accept, decline };

// Accepted by the "อัปเดต" button, or a standard OK or Yes; everything else
// (the other button, Escape, the close box, No, Cancel) declines.
PromptAnswer prompt_answer(const DialogResult& result);

}  // namespace orrimba::update
