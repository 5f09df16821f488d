#include <limits>

#include "ports/durable_file.hpp"
#include "window_state/window_state.hpp"

namespace orrimba::window_state {
namespace {

using Json = nlohmann::ordered_json;

// Nesting allowed below a window's record, in the members that are kept as read. A real file has
// none; the bound (the library file's) keeps what a hostile file can make the writer, which
// recurses once per level, do to a few frames.
constexpr std::size_t kMaxKeptDepth = 32;
// The file's object, a label's record, then what is kept below it.
constexpr std::size_t kMaxDepth = 2 + kMaxKeptDepth;

// Reads only as deep as the bound allows: a deeper file ends the read at the first level too many.
class NestingBound : public nlohmann::json_sax<Json> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool key(string_t&) override { return true; }
    bool start_object(std::size_t) override { return ++depth_ <= kMaxDepth; }
    bool end_object() override { return --depth_, true; }
    bool start_array(std::size_t) override { return ++depth_ <= kMaxDepth; }
    bool end_array() override { return --depth_, true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    std::size_t depth_ = 0;
};

bool within_nesting_bound(std::string_view text) {
    NestingBound bound;
    return Json::sax_parse(text.begin(), text.end(), &bound);
}

template <typename Int>
bool read_integer(const Json& object, const char* name, Int& out) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer()) return false;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return false;
        out = static_cast<Int>(v);
        return true;
    }
    const auto v = it->get<std::int64_t>();
    if (v < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
        v > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
        return false;
    }
    out = static_cast<Int>(v);
    return true;
}

bool read_boolean(const Json& object, const char* name, bool& out) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

std::optional<WindowRecord> parse_record(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    WindowRecord r;
    const bool ok = read_integer(value, "width", r.width) &&
                    read_integer(value, "height", r.height) && read_integer(value, "x", r.x) &&
                    read_integer(value, "y", r.y) && read_integer(value, "prev_x", r.prev_x) &&
                    read_integer(value, "prev_y", r.prev_y) &&
                    read_boolean(value, "maximized", r.maximized) &&
                    read_boolean(value, "visible", r.visible) &&
                    read_boolean(value, "decorated", r.decorated) &&
                    read_boolean(value, "fullscreen", r.fullscreen);
    if (!ok) return std::nullopt;
    return r;
}

Json record_json(const WindowRecord& r) {
    Json out = Json::object();
    out["width"] = r.width;
    out["height"] = r.height;
    out["x"] = r.x;
    out["y"] = r.y;
    out["prev_x"] = r.prev_x;
    out["prev_y"] = r.prev_y;
    out["maximized"] = r.maximized;
    out["visible"] = r.visible;
    out["decorated"] = r.decorated;
    out["fullscreen"] = r.fullscreen;
    return out;
}

}  // namespace

WindowStates parse_window_states(std::string_view text) {
    WindowStates states;
    if (!within_nesting_bound(text)) return states;  // broken, as text that is no JSON
    Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return states;
    if (const auto it = doc.find(std::string(kMainLabel)); it != doc.end()) {
        states.main = parse_record(*it);
    }
    states.labels = std::move(doc);
    return states;
}

std::string serialize_window_states(const WindowStates& states) {
    Json doc = states.labels.is_object() ? states.labels : Json::object();
    const std::string main_label(kMainLabel);
    if (states.main) {
        doc[main_label] = record_json(*states.main);
    } else {
        doc.erase(main_label);
    }
    // Parsed text is valid UTF-8; replacing keeps a hand-built label from throwing.
    return doc.dump(2, ' ', false, Json::error_handler_t::replace);
}

WindowStates load_window_states(const std::filesystem::path& path) {
    const auto text = ports::read_regular_file(path);
    if (!text) return {};
    return parse_window_states(*text);
}

}  // namespace orrimba::window_state
