// Remembered geometry of the main window: the record kept for it, the bookkeeping that follows
// the window's events, the plan for applying a record to a new window, and the file
// ".window-state.json" that holds the records between runs.
//
// Everything here is in physical pixels, as the desktop port gives them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ports/desktop.hpp"

namespace orrimba::window_state {

inline constexpr std::string_view kFileName = ".window-state.json";

// The only window whose geometry is remembered. Records for other labels are kept as read.
inline constexpr std::string_view kMainLabel = "main";

// One window's remembered geometry, members in the file's order. The default values are the
// initial record, which means "nothing remembered".
struct WindowRecord {
    std::uint32_t width = 0;  // inner size
    std::uint32_t height = 0;
    std::int32_t x = 0;  // outer top-left corner on the virtual screen
    std::int32_t y = 0;
    std::int32_t prev_x = 0;  // the corner before the latest move
    std::int32_t prev_y = 0;
    bool maximized = false;
    bool visible = true;  // never updated; kept for the file's form
    bool decorated = true;
    bool fullscreen = false;

    bool operator==(const WindowRecord&) const = default;
};

bool is_initial(const WindowRecord& record);

using ports::Point;
using ports::Rect;
using ports::Size;

enum class Maximized { no, yes };
enum class Minimized { no, yes };

// What the window says about itself when its whole geometry is taken.
struct WindowSnapshot {
    Maximized maximized = Maximized::no;
    Minimized minimized = Minimized::no;
    Size inner_size;
    Point outer_position;
};

// Follows the main window from its creation until it closes. Start it with the record applied to
// the window (or the initial record) and feed it the window's events.
class GeometryTracker {
public:
    explicit GeometryTracker(WindowRecord start = {}) : record_(start) {}

    // The outer position changed: the stored position becomes the previous one. Ignored while
    // minimized, and when the position is the one already stored (a resize reports an unchanged
    // position too, and must not overwrite the normal position kept in prev_x/prev_y while
    // maximized). While maximized only the first move does that; later ones (a window manager
    // may report passing positions while it redraws the frame) change "x"/"y" alone, so the
    // normal position stays in prev_x/prev_y.
    void moved(Point outer_position);

    // The inner size changed. Ignored while maximized or minimized, so the normal size is kept,
    // and for a size that is not positive.
    void resized(Size inner_size);

    // The window was maximized, minimized or restored.
    void state_changed(Maximized maximized, Minimized minimized);

    // Takes the whole geometry, at the close request and at exit. The maximized state is always
    // stored; size and position only for a window that is neither maximized nor minimized, and
    // the size only when both sides are positive.
    void take(const WindowSnapshot& window);

    const WindowRecord& record() const { return record_; }
    Maximized maximized() const { return maximized_; }
    Minimized minimized() const { return minimized_; }

private:
    WindowRecord record_;
    Maximized maximized_ = Maximized::no;
    Minimized minimized_ = Minimized::no;
    bool moved_since_maximized_ = false;
};

// What to do to a newly created main window, in this order: move it to `position` (outer), set
// its inner size, then maximize it. An absent member means "leave that to the window's default".
struct RestorePlan {
    // True when no record, or the initial one, is remembered: nothing is applied, and the
    // window's own geometry should be taken once it is shown so that it becomes the record.
    bool take_current = false;
    std::optional<Point> position;
    std::optional<Size> inner_size;
    Maximized maximize = Maximized::no;

    bool operator==(const RestorePlan&) const = default;
};

// `work_areas` are the work areas (less panels and docks) of the monitors present now, in
// physical pixels. The remembered position is that of the rectangle the window will have:
// ("prev_x", "prev_y") for a maximized record, which is where it goes when un-maximized, else
// ("x", "y"). It is used only when that rectangle's title bar lies on one of the work areas (its
// top 32 pixels wholly inside one, and at least 64 pixels of its width, or all of a narrower
// window); otherwise the system places the window, which keeps the remembered size.
RestorePlan plan_restore(const std::optional<WindowRecord>& record,
                         std::span<const Rect> work_areas);

// Where a window opened at its default `outer` size goes when nothing is remembered: shrunk to
// fit `work_area` (the work area of the monitor it opens on) and centred in it. Physical pixels.
Rect place_default(Size outer, Rect work_area);

// The records of one file. `labels` holds every label's JSON as read, in file order; `main` is the
// record of "main" when it was present and well-formed.
struct WindowStates {
    std::optional<WindowRecord> main;
    nlohmann::ordered_json labels = nlohmann::ordered_json::object();
};

// Never fails. Text that is not a JSON object gives no records at all. A "main" record that is
// not an object with the ten members of the right types is treated as absent; the other labels
// are still kept. Members beyond the ten are ignored.
WindowStates parse_window_states(std::string_view text);

// The file's text: the JSON object pretty-printed with two-space indentation, no newline at the
// end. "main" is written with its ten members in order, in the place it had in the file (last
// when it had none); without a record it is left out. Other labels are written back unchanged.
std::string serialize_window_states(const WindowStates& states);

// Reads and parses the file. A missing or unreadable file, or one that is not a regular file,
// gives no records.
WindowStates load_window_states(const std::filesystem::path& path);

}  // namespace orrimba::window_state
