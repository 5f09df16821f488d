#include "library/library_file.hpp"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "util/json_string.hpp"
#include "util/utf8.hpp"

namespace orrimba::library {
namespace {

// Nesting allowed below an entry, inside members the library ignores. A real file has none; the
// bound keeps what a hostile file can make the reader hold to a few frames.
constexpr std::size_t kMaxIgnoredDepth = 32;

// Builds entries straight from the parser's events, so that a member named twice (which a
// document parser would silently collapse) and every shape error end the parse.
class LibrarySax {
public:
    using json = nlohmann::json;

    std::vector<LibraryEntry> entries;

    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(json::number_integer_t) { return scalar(); }
    bool number_unsigned(json::number_unsigned_t) { return scalar(); }
    bool number_float(json::number_float_t, const json::string_t&) { return scalar(); }
    bool binary(json::binary_t&) { return false; }

    bool string(json::string_t& value) {
        if (stack_.empty()) return false;
        Frame& top = stack_.back();
        switch (top.kind) {
            case Kind::top:
                return false;
            case Kind::entry_array:
                if (top.count >= 3) return false;
                *field(top.entry, top.count++) = std::move(value);
                return true;
            case Kind::entry_object:
                if (top.pending_field) {
                    *top.pending_field = std::move(value);
                    top.pending_field = nullptr;
                }
                return true;
            case Kind::ignored:
                return true;
        }
        return false;
    }

    bool start_object(std::size_t) {
        if (stack_.empty()) return false;
        if (stack_.back().kind == Kind::top) {
            stack_.push_back(Frame{Kind::entry_object});
            return true;
        }
        return start_nested();
    }

    bool key(json::string_t& name) {
        Frame& top = stack_.back();
        if (!top.keys.insert(name).second) return false;  // a member named twice
        if (top.kind == Kind::entry_object) {
            top.pending_field = nullptr;
            if (name == "id") top.pending_field = &top.entry.id;
            if (name == "title") top.pending_field = &top.entry.title;
            if (name == "lastPlayed") top.pending_field = &top.entry.last_played;
            if (top.pending_field) ++top.count;
        }
        return true;
    }

    bool end_object() {
        Frame top = std::move(stack_.back());
        stack_.pop_back();
        if (top.kind == Kind::ignored) --ignored_depth_;
        if (top.kind != Kind::entry_object) return true;
        if (top.count != 3) return false;  // a member missing
        entries.push_back(std::move(top.entry));
        return true;
    }

    bool start_array(std::size_t) {
        if (stack_.empty()) {
            stack_.push_back(Frame{Kind::top});
            return true;
        }
        if (stack_.back().kind == Kind::top) {
            stack_.push_back(Frame{Kind::entry_array});
            return true;
        }
        return start_nested();
    }

    // An object or array below an entry: only the value of a member other
    // than the three is allowed to be one, and its content is ignored.
    bool start_nested() {
        const Frame& top = stack_.back();
        if (top.kind == Kind::entry_array) return false;
        if (top.kind == Kind::entry_object && top.pending_field) return false;
        if (ignored_depth_ == kMaxIgnoredDepth) return false;
        ++ignored_depth_;
        stack_.push_back(Frame{Kind::ignored});
        return true;
    }

    bool end_array() {
        Frame top = std::move(stack_.back());
        stack_.pop_back();
        if (top.kind == Kind::ignored) --ignored_depth_;
        if (top.kind != Kind::entry_array) return true;
        if (top.count != 3) return false;
        entries.push_back(std::move(top.entry));
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

private:
    enum class Kind { top, entry_object, entry_array, ignored };

    struct Frame {
        Kind kind;
        LibraryEntry entry{};
        int count = 0;                         // fields read so far
        std::string* pending_field = nullptr;  // the entry field the next value goes to
        std::unordered_set<std::string> keys{};
    };

    static std::string* field(LibraryEntry& entry, int index) {
        return index == 0 ? &entry.id : index == 1 ? &entry.title : &entry.last_played;
    }

    // A number, boolean or null is fine only as the value of a member that is ignored.
    bool scalar() {
        if (stack_.empty()) return false;
        Frame& top = stack_.back();
        if (top.kind == Kind::ignored) return true;
        if (top.kind == Kind::entry_object) return top.pending_field == nullptr;
        return false;
    }

    std::vector<Frame> stack_;
    std::size_t ignored_depth_ = 0;  // ignored frames on the stack
};

}  // namespace

std::vector<LibraryEntry> keep_valid_entries(std::vector<LibraryEntry> entries) {
    std::vector<LibraryEntry> kept;
    std::unordered_set<std::string> seen;
    for (LibraryEntry& entry : entries) {
        if (kept.size() == kLibraryEntryCap) break;
        if (!is_valid_game_id(entry.id) || !seen.insert(entry.id).second) continue;
        kept.push_back(std::move(entry));
    }
    return kept;
}

bool is_valid_game_id(std::string_view id) {
    const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (id.size() != 10 || !lower(id[0])) return false;
    return std::all_of(id.begin() + 1, id.end(), [&](char c) { return lower(c) || digit(c); });
}

std::optional<std::vector<LibraryEntry>> read_library(std::string_view bytes) {
    if (!util::utf8::is_valid(bytes)) return std::nullopt;
    // The JSON reader would skip a byte-order mark; the file format allows none.
    if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    LibrarySax sax;
    try {
        if (!nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &sax)) return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    return keep_valid_entries(std::move(sax.entries));
}

std::vector<LibraryEntry> parse_library(std::string_view bytes) {
    return read_library(bytes).value_or(std::vector<LibraryEntry>{});
}

std::string serialize_library(const std::vector<LibraryEntry>& entries) {
    if (entries.empty()) return "[]";
    std::string out = "[\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const LibraryEntry& entry = entries[i];
        if (i > 0) out += ",\n";
        out += "  {\n    \"id\": ";
        util::append_json_string(out, entry.id);
        out += ",\n    \"title\": ";
        util::append_json_string(out, entry.title);
        out += ",\n    \"lastPlayed\": ";
        util::append_json_string(out, entry.last_played);
        out += "\n  }";
    }
    out += "\n]";
    return out;
}

}  // namespace orrimba::library
