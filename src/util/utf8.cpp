#include "util/utf8.hpp"

namespace orrimba::util::utf8 {
namespace {

struct LeadByte {
    std::size_t length;         // 0: never starts a sequence
    unsigned char second_low;   // allowed range of the second byte, which rules out
    unsigned char second_high;  // overlong forms, surrogates and values past U+10FFFF
};

constexpr LeadByte classify(unsigned char b) {
    if (b < 0x80) return {1, 0, 0};
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

std::size_t sequence_length(std::string_view text, std::size_t pos,
                            std::size_t& ill_formed_length) {
    const auto lead = classify(static_cast<unsigned char>(text[pos]));
    if (lead.length == 0) {
        ill_formed_length = 1;
        return 0;
    }
    for (std::size_t k = 1; k < lead.length; ++k) {
        if (pos + k >= text.size()) {
            ill_formed_length = k;
            return 0;
        }
        const auto b = static_cast<unsigned char>(text[pos + k]);
        const unsigned char low = k == 1 ? lead.second_low : 0x80;
        const unsigned char high = k == 1 ? lead.second_high : 0xBF;
        if (b < low || b > high) {
            ill_formed_length = k;
            return 0;
        }
    }
    return lead.length;
}

char32_t decode_next(std::string_view text, std::size_t& pos) {
    std::size_t ill_formed = 0;
    const std::size_t length = sequence_length(text, pos, ill_formed);
    if (length == 0) {
        pos += ill_formed;
        return replacement_character;
    }
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[pos + k]); };
    char32_t value = 0;
    switch (length) {
        case 1:
            value = byte(0);
            break;
        case 2:
            value = byte(0) & 0x1F;
            break;
        case 3:
            value = byte(0) & 0x0F;
            break;
        default:
            value = byte(0) & 0x07;
            break;
    }
    for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (byte(k) & 0x3F);
    pos += length;
    return value;
}

void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_valid(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        std::size_t ill_formed = 0;
        const std::size_t length = sequence_length(text, pos, ill_formed);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

void append_valid(std::string& out, std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            out.push_back(text[pos]);
            ++pos;
            continue;
        }
        std::size_t ill_formed = 0;
        if (const std::size_t length = sequence_length(text, pos, ill_formed); length != 0) {
            out.append(text.substr(pos, length));
            pos += length;
        } else {
            out.append(replacement_text);
            pos += ill_formed;
        }
    }
}

std::string to_valid(std::string_view text) {
    if (is_valid(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    append_valid(out, text);
    return out;
}

}  // namespace orrimba::util::utf8
