// The state object of the window geometry: the records read at start-up, the main window followed
// while it is open, and the file written once at a normal exit.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "ports/desktop.hpp"
#include "util/expected.hpp"
#include "window_state/window_state.hpp"

namespace orrimba::window_state {

class RememberedGeometry {
public:
    // `file` is where the records are written back; without one nothing is written.
    RememberedGeometry(WindowStates loaded, std::optional<std::filesystem::path> file);

    // Reads ".window-state.json" in the configuration folder, once, at start-up. A missing,
    // unreadable or broken file, or no folder at all, gives no records; the file is then left as
    // it is until the next normal exit writes it.
    static std::unique_ptr<RememberedGeometry> load(
        const expected<std::filesystem::path, ports::Error>& config_dir);

    // Applies the remembered record to a newly built main window that is not shown yet, and
    // starts following it. Other windows are left alone.
    void restore(ports::Window& window, std::span<const ports::Monitor> monitors);

    // Follows the main window's moves, resizes and state changes, and takes its whole geometry
    // at its close request. Events of other windows are ignored.
    void on_window_event(const ports::Window& window, const ports::WindowEvent& event);

    // Takes the whole geometry of the main window (close request, exit).
    void take(const ports::Window& window);

    // The records as they would be written now.
    WindowStates current() const;

    // Writes the file through a temporary file and a rename: a failed write leaves the previous
    // file whole.
    expected<void, std::string> save() const;

private:
    mutable std::mutex mutex_;
    WindowStates states_;
    std::optional<std::filesystem::path> file_;
    GeometryTracker tracker_;
};

}  // namespace orrimba::window_state
