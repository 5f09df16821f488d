#include "window_state/remembered_geometry.hpp"

#include <system_error>
#include <vector>

#include "ports/durable_file.hpp"

namespace orrimba::window_state {

namespace {

bool is_main(const ports::Window& window) { return window.label() == kMainLabel; }

}  // namespace

RememberedGeometry::RememberedGeometry(WindowStates loaded,
                                       std::optional<std::filesystem::path> file)
    : states_(std::move(loaded)),
      file_(std::move(file)),
      tracker_(states_.main.value_or(WindowRecord{})) {}

std::unique_ptr<RememberedGeometry> RememberedGeometry::load(
    const expected<std::filesystem::path, ports::Error>& config_dir) {
    if (!config_dir) return std::make_unique<RememberedGeometry>(WindowStates{}, std::nullopt);
    std::filesystem::path file = *config_dir / kFileName;
    return std::make_unique<RememberedGeometry>(load_window_states(file), std::move(file));
}

void RememberedGeometry::restore(ports::Window& window, std::span<const ports::Monitor> monitors) {
    if (!is_main(window)) return;
    std::vector<Rect> present;
    present.reserve(monitors.size());
    for (const ports::Monitor& m : monitors) present.push_back(m.work_area);

    std::lock_guard lock(mutex_);
    // A main window built again after it was closed comes back where it was closed.
    const RestorePlan plan = plan_restore(tracker_.record(), present);
    if (plan.position) (void)window.set_outer_position(*plan.position);
    if (plan.inner_size) (void)window.set_inner_size(*plan.inner_size);
    if (plan.maximize == Maximized::yes) (void)window.maximize();
    // The new window starts out neither maximized nor minimized until it says otherwise; with
    // nothing remembered, its first placement and size reach the record through its events.
    tracker_ = GeometryTracker(tracker_.record());
}

void RememberedGeometry::on_window_event(const ports::Window& window,
                                         const ports::WindowEvent& event) {
    if (!is_main(window)) return;
    if (event.kind == ports::WindowEventKind::close_requested) {
        take(window);
        return;
    }
    std::lock_guard lock(mutex_);
    switch (event.kind) {
        case ports::WindowEventKind::moved:
            tracker_.moved(event.position);
            break;
        case ports::WindowEventKind::resized:
            tracker_.resized(event.size);
            break;
        case ports::WindowEventKind::maximized_changed:
            tracker_.state_changed(event.state ? Maximized::yes : Maximized::no,
                                   tracker_.minimized());
            break;
        case ports::WindowEventKind::minimized_changed:
            tracker_.state_changed(tracker_.maximized(),
                                   event.state ? Minimized::yes : Minimized::no);
            break;
        case ports::WindowEventKind::close_requested:
            break;
    }
}

void RememberedGeometry::take(const ports::Window& window) {
    if (!is_main(window)) return;
    const auto position = window.outer_position();
    const auto size = window.inner_size();
    if (!position || !size) return;  // its native side is gone
    WindowSnapshot snapshot;
    snapshot.maximized = window.is_maximized() ? Maximized::yes : Maximized::no;
    snapshot.minimized = window.is_minimized() ? Minimized::yes : Minimized::no;
    snapshot.inner_size = *size;
    snapshot.outer_position = *position;

    std::lock_guard lock(mutex_);
    tracker_.take(snapshot);
}

WindowStates RememberedGeometry::current() const {
    std::lock_guard lock(mutex_);
    WindowStates out = states_;
    out.main = tracker_.record();
    return out;
}

expected<void, std::string> RememberedGeometry::save() const {
    if (!file_) return unexpected(std::string("no configuration folder"));
    const std::string text = serialize_window_states(current());
    if (file_->has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(file_->parent_path(), error);
        if (error) return unexpected("create folder: " + error.message());
    }
    return ports::replace_file_durably(*file_, text);
}

}  // namespace orrimba::window_state
