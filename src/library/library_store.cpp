#include "library/library_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "util/utc_time.hpp"

namespace orrimba::library {
namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    while (i < n) {
        const std::uint8_t lead = byte(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint8_t low = 0x80;  // allowed range of the second byte
        std::uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;   // overlong
            if (lead == 0xED) high = 0x9F;  // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;   // overlong
            if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
        } else {
            return false;
        }
        if (n - i < length) return false;
        if (byte(i + 1) < low || byte(i + 1) > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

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
        stack_.push_back(Frame{Kind::ignored});
        return true;
    }

    bool end_array() {
        Frame top = std::move(stack_.back());
        stack_.pop_back();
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
};

// Keeps the first entry of each valid id, in order, up to the cap.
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

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0x0F];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

std::string errno_text(std::string_view what, int error) {
    std::string text(what);
    text += ": ";
    text += std::strerror(error);
    return text;
}

// Reads a whole regular file. Opened non-blocking so that a FIFO put in its place cannot hang
// start-up; anything that is not a regular file counts as unreadable.
std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        std::string data;
        char buffer[16384];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) break;
            if (got == 0) {
                bytes = std::move(data);
                break;
            }
            data.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return bytes;
}

// Replaces `path` with `bytes` durably: a crash or power cut at any moment leaves either the old
// or the new complete file. The data reaches the disk before the rename makes it visible, and the
// folder is flushed after it so that the rename itself survives.
expected<void, std::string> replace_file_durably(const std::filesystem::path& path,
                                                 const std::filesystem::path& temp_path,
                                                 std::string_view bytes) {
    const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return unexpected(errno_text("create temporary file", errno));
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return unexpected(errno_text("write temporary file", error));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        return unexpected(errno_text("flush temporary file", error));
    }
    if (::close(fd) != 0) return unexpected(errno_text("close temporary file", errno));
    if (::rename(temp_path.c_str(), path.c_str()) != 0) {
        return unexpected(errno_text("replace library file", errno));
    }

    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return unexpected(errno_text("open folder", errno));
    // EINVAL: a file system that cannot flush folders; the rename is as durable as it gets there.
    const int synced = ::fsync(dir_fd);
    const int sync_error = errno;
    ::close(dir_fd);
    if (synced != 0 && sync_error != EINVAL)
        return unexpected(errno_text("flush folder", sync_error));
    return {};
}

}  // namespace

bool is_valid_game_id(std::string_view id) {
    const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (id.size() != 10 || !lower(id[0])) return false;
    return std::all_of(id.begin() + 1, id.end(), [&](char c) { return lower(c) || digit(c); });
}

std::vector<LibraryEntry> parse_library(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) return {};
    // The JSON reader would skip a byte-order mark; the file format allows none.
    if (bytes.starts_with("\xEF\xBB\xBF")) return {};
    LibrarySax sax;
    try {
        if (!nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &sax)) return {};
    } catch (...) {
        return {};
    }
    return keep_valid_entries(std::move(sax.entries));
}

std::string serialize_library(const std::vector<LibraryEntry>& entries) {
    if (entries.empty()) return "[]";
    std::string out = "[\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const LibraryEntry& entry = entries[i];
        if (i > 0) out += ",\n";
        out += "  {\n    \"id\": ";
        append_json_string(out, entry.id);
        out += ",\n    \"title\": ";
        append_json_string(out, entry.title);
        out += ",\n    \"lastPlayed\": ";
        append_json_string(out, entry.last_played);
        out += "\n  }";
    }
    out += "\n]";
    return out;
}

expected<void, std::string> save_library(const std::vector<LibraryEntry>& entries,
                                         const std::filesystem::path& path) {
    if (path.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) return unexpected("create folder: " + error.message());
    }
    std::filesystem::path temp_path = path;
    temp_path.replace_extension("json.tmp");
    return replace_file_durably(path, temp_path, serialize_library(entries));
}

LibraryState::LibraryState(std::filesystem::path path, std::vector<LibraryEntry> entries,
                           Clock clock)
    : path_(std::move(path)),
      clock_(std::move(clock)),
      entries_(keep_valid_entries(std::move(entries))) {}

std::vector<LibraryEntry> LibraryState::copy_entries() const {
    const std::lock_guard lock(mutex_);
    return entries_;
}

expected<void, std::string> LibraryState::remove_entry(std::string_view id) {
    const std::lock_guard lock(mutex_);
    const auto removed = std::erase_if(entries_, [&](const LibraryEntry& e) { return e.id == id; });
    if (removed == 0) return {};
    return save_library(entries_, path_);
}

expected<void, std::string> LibraryState::record_play(std::string_view id, std::string title) {
    if (!is_valid_game_id(id)) return unexpected(std::string("bad game id"));
    const std::lock_guard lock(mutex_);
    std::string now = format_rfc3339_utc_millis(clock_());
    std::erase_if(entries_, [&](const LibraryEntry& e) { return e.id == id; });
    entries_.insert(entries_.begin(),
                    LibraryEntry{std::string(id), std::move(title), std::move(now)});
    if (entries_.size() > kLibraryEntryCap) entries_.resize(kLibraryEntryCap);
    return save_library(entries_, path_);
}

std::unique_ptr<LibraryState> load_library(const std::filesystem::path& data_dir,
                                           LibraryState::Clock clock) {
    std::filesystem::path path = data_dir / kLibraryFileName;
    std::vector<LibraryEntry> entries;
    if (const auto bytes = read_regular_file(path)) entries = parse_library(*bytes);
    return std::make_unique<LibraryState>(std::move(path), std::move(entries), std::move(clock));
}

}  // namespace orrimba::library
