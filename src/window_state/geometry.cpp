#include <algorithm>
#include <limits>

#include "window_state/window_state.hpp"

namespace orrimba::window_state {
namespace {

std::int32_t clamp32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// How much of the title bar must be on a work area for the user to take hold of it: its whole
// height (the top of an outer rectangle) and some of its width.
constexpr std::int64_t title_bar_height = 32;
constexpr std::int64_t title_bar_grip = 64;

// The window's title bar lies on a present monitor's work area (not under a panel, not off the
// screen), so the user can take hold of it and move the window.
bool title_bar_reachable(std::int64_t left, std::int64_t top, std::uint32_t width,
                         std::uint32_t height, std::span<const Rect> work_areas) {
    const std::int64_t w = std::max<std::int64_t>(width, 1);
    const std::int64_t bar = std::min<std::int64_t>(std::max<std::int64_t>(height, 1),
                                                    title_bar_height);
    return std::ranges::any_of(work_areas, [&](const Rect& area) {
        if (area.width <= 0 || area.height <= 0) return false;
        const std::int64_t area_right = std::int64_t{area.x} + area.width;
        const std::int64_t area_bottom = std::int64_t{area.y} + area.height;
        if (top < area.y || top + bar > area_bottom) return false;
        const std::int64_t overlap =
            std::min(left + w, area_right) - std::max<std::int64_t>(left, area.x);
        return overlap >= std::min(w, title_bar_grip);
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
                         std::span<const Rect> work_areas) {
    RestorePlan plan;
    if (!record || is_initial(*record)) {
        plan.take_current = true;
        return plan;
    }
    const WindowRecord& r = *record;
    // The rectangle the window will have: a maximized one comes back over its normal position,
    // and is there again once un-maximized.
    const Point corner = r.maximized ? Point{r.prev_x, r.prev_y} : Point{r.x, r.y};
    if (title_bar_reachable(corner.x, corner.y, r.width, r.height, work_areas)) {
        plan.position = corner;
    }
    // A window cannot be given a zero side; such a record keeps the default size.
    if (r.width > 0 && r.height > 0) {
        plan.inner_size = Size{clamp32(r.width), clamp32(r.height)};
    }
    if (r.maximized) plan.maximize = Maximized::yes;
    return plan;
}

Rect place_default(Size outer, Rect work_area) {
    if (work_area.width <= 0 || work_area.height <= 0) return {0, 0, outer.width, outer.height};
    const std::int32_t width = std::clamp(outer.width, 1, work_area.width);
    const std::int32_t height = std::clamp(outer.height, 1, work_area.height);
    return {clamp32(std::int64_t{work_area.x} + (work_area.width - width) / 2),
            clamp32(std::int64_t{work_area.y} + (work_area.height - height) / 2), width, height};
}

}  // namespace orrimba::window_state
