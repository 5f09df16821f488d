#include <algorithm>
#include <limits>

#include "window_state/window_state.hpp"

namespace orrimba::window_state {
namespace {

std::int32_t clamp32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

bool contains(const Rect& monitor, std::int64_t px, std::int64_t py) {
    if (monitor.width <= 0 || monitor.height <= 0) return false;
    return px >= monitor.x && px < std::int64_t{monitor.x} + monitor.width && py >= monitor.y &&
           py < std::int64_t{monitor.y} + monitor.height;
}

// The corners are the window's outermost pixels, so a window that only abuts a monitor's edge
// from outside is not on it.
bool any_corner_on_monitor(const WindowRecord& r, std::span<const Rect> monitors) {
    const std::int64_t left = r.x;
    const std::int64_t top = r.y;
    const std::int64_t right = left + std::max<std::int64_t>(r.width, 1) - 1;
    const std::int64_t bottom = top + std::max<std::int64_t>(r.height, 1) - 1;
    const std::int64_t xs[] = {left, right};
    const std::int64_t ys[] = {top, bottom};
    return std::ranges::any_of(monitors, [&](const Rect& m) {
        for (std::int64_t px : xs) {
            for (std::int64_t py : ys) {
                if (contains(m, px, py)) return true;
            }
        }
        return false;
    });
}

}  // namespace

bool is_initial(const WindowRecord& record) { return record == WindowRecord{}; }

void GeometryTracker::moved(Point outer_position) {
    if (minimized_ == Minimized::yes) return;
    if (maximized_ == Maximized::yes) {
        if (moved_since_maximized_) {
            record_.x = outer_position.x;
            record_.y = outer_position.y;
            return;
        }
        moved_since_maximized_ = true;
    }
    if (outer_position.x == record_.x && outer_position.y == record_.y) return;
    record_.prev_x = record_.x;
    record_.prev_y = record_.y;
    record_.x = outer_position.x;
    record_.y = outer_position.y;
}

void GeometryTracker::resized(Size inner_size) {
    if (maximized_ == Maximized::yes || minimized_ == Minimized::yes) return;
    if (inner_size.width <= 0 || inner_size.height <= 0) return;
    record_.width = static_cast<std::uint32_t>(inner_size.width);
    record_.height = static_cast<std::uint32_t>(inner_size.height);
}

void GeometryTracker::state_changed(Maximized maximized, Minimized minimized) {
    if (maximized == Maximized::yes && maximized_ == Maximized::no) moved_since_maximized_ = false;
    maximized_ = maximized;
    minimized_ = minimized;
}

void GeometryTracker::take(const WindowSnapshot& window) {
    state_changed(window.maximized, window.minimized);
    record_.maximized = window.maximized == Maximized::yes;
    if (window.maximized == Maximized::yes || window.minimized == Minimized::yes) return;
    if (window.inner_size.width > 0 && window.inner_size.height > 0) {
        record_.width = static_cast<std::uint32_t>(window.inner_size.width);
        record_.height = static_cast<std::uint32_t>(window.inner_size.height);
    }
    record_.x = window.outer_position.x;
    record_.y = window.outer_position.y;
}

RestorePlan plan_restore(const std::optional<WindowRecord>& record,
                         std::span<const Rect> monitors) {
    RestorePlan plan;
    if (!record || is_initial(*record)) {
        plan.take_current = true;
        return plan;
    }
    const WindowRecord& r = *record;
    if (any_corner_on_monitor(r, monitors)) {
        plan.position = r.maximized ? Point{r.prev_x, r.prev_y} : Point{r.x, r.y};
    }
    // A window cannot be given a zero side; such a record keeps the default size.
    if (r.width > 0 && r.height > 0) {
        plan.inner_size = Size{clamp32(r.width), clamp32(r.height)};
    }
    if (r.maximized) plan.maximize = Maximized::yes;
    return plan;
}

}  // namespace orrimba::window_state
