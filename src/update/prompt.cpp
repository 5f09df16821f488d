/*
 * Decides whether the update check may start and builds and interprets the dialogs around an
 * update. check_start digs the key out of the JSON settings and leaves the verdict to
 * check_start_for_key. On the dialog side, update_prompt and prompt_answer are tied together by
 * the accept button's text, which serves as both label and identifier.
 */
#include "update/prompt.hpp"

#include <algorithm>

namespace orrimba::update {

namespace {

// Decodes the UTF-8 code point at `text[at]` into `cp` and returns its
// length; 0 for an invalid sequence.
std::size_t decode_utf8(std::string_view text, std::size_t at, char32_t& cp) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char b0 = byte(at);
    // The high bits of the first byte give the length; a stray continuation byte matches no case
    // and yields 0.
    std::size_t length = b0 < 0x80           ? 1
                         : (b0 >> 5) == 0x6  ? 2
                         : (b0 >> 4) == 0xe  ? 3
                         : (b0 >> 3) == 0x1e ? 4
                                             : 0;
    if (length == 0 || at + length > text.size()) return 0;
    cp = length == 1 ? b0 : length == 2 ? (b0 & 0x1f) : length == 3 ? (b0 & 0x0f) : (b0 & 0x07);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) return 0;
        // Each continuation byte adds six bits: E3 80 80 starts as 3, becomes 0xC0 and ends as
        // 0x3000, the ideographic space.
        cp = (cp << 6) | (byte(at + i) & 0x3f);
    }
    return length;
}

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f ||
           cp == 0x205f || cp == 0x3000;
}

// Whether `text` is empty once Unicode White_Space is trimmed from both
// ends; it is exactly when every code point in it is white space.
bool is_blank(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        char32_t cp = 0;
        std::size_t length = decode_utf8(text, at, cp);
        // Bytes that do not decode count as content, so such a key is not blank. Returning here
        // also matters because a length of 0 would never advance the loop.
        if (length == 0 || !is_white_space(cp)) return false;
        at += length;
    }
    return true;
}

}  // namespace

CheckStart check_start_for_key(const std::optional<std::string_view>& public_key) {
    if (!public_key || is_blank(*public_key)) return CheckStart::skip;
    if (*public_key == placeholder_public_key) return CheckStart::skip;
    return CheckStart::run;
}

// Any missing or wrongly typed level means skip, not an error. The type tests must precede
// get_ref, which throws when the value is not a string.
CheckStart check_start(const nlohmann::ordered_json& component_settings) {
    if (!component_settings.is_object()) return CheckStart::skip;
    auto updater = component_settings.find("updater");
    if (updater == component_settings.end() || !updater->is_object()) return CheckStart::skip;
    auto key = updater->find("pubkey");
    if (key == updater->end() || !key->is_string()) return CheckStart::skip;
    return check_start_for_key(std::string_view(key->get_ref<const std::string&>()));
}

MessageDialog update_prompt() {
    return MessageDialog{std::string(dialog_title),
                         std::string(prompt_message),
                         DialogLevel::information,
                         {std::string(accept_button), std::string(decline_button)}};
}

MessageDialog update_failure_dialog(const url::Url& shop_origin) {
    // The empty button list selects the standard OK button.
    return MessageDialog{std::string(dialog_title),
                         std::string(failure_message_start) + shop_origin.hostname() + "/download",
                         DialogLevel::error,
                         {}};
}

PromptAnswer prompt_answer(const DialogResult& result) {
    // A custom button takes precedence over a standard result. The match is by exact text, so a
    // dialog must report the label unchanged. A result with neither field set declines.
    if (result.pressed_button) {
        return *result.pressed_button == accept_button ? PromptAnswer::accept
                                                       : PromptAnswer::decline;
    }
    if (result.standard == StandardAnswer::ok || result.standard == StandardAnswer::yes) {
        return PromptAnswer::accept;
    }
    return PromptAnswer::decline;
}

}  // namespace orrimba::update
