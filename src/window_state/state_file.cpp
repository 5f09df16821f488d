#include <limits>

#include "platform/durable_file.hpp"
#include "window_state/window_state.hpp"

namespace orrimba::window_state {
namespace {

using Json = nlohmann::ordered_json;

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
    const auto text = platform::read_regular_file(path);
    if (!text) return {};
    return parse_window_states(*text);
}

}  // namespace orrimba::window_state
