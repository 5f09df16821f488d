// Readable GoogleTest output for the desktop's geometry types and the window record.
#pragma once

#include <ostream>

#include "ports/desktop.hpp"
#include "window_state/window_state.hpp"

namespace orrimba::ports {

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads must stay in the
// namespace of the types they print.
inline void PrintTo(const Point& p, std::ostream* out) { *out << "(" << p.x << "," << p.y << ")"; }
inline void PrintTo(const Size& s, std::ostream* out) { *out << s.width << "x" << s.height; }
// A Rect at 1,2 that is 3 wide and 4 high prints as [1,2 3x4].
inline void PrintTo(const Rect& r, std::ostream* out) {
    *out << "[" << r.x << "," << r.y << " " << r.width << "x" << r.height << "]";
}

}  // namespace orrimba::ports

namespace orrimba::window_state {

// Names every field, so a failed comparison of two records shows which one differs.
inline void PrintTo(const WindowRecord& r, std::ostream* out) {
    *out << "{w=" << r.width << " h=" << r.height << " x=" << r.x << " y=" << r.y
         << " prev=" << r.prev_x << "," << r.prev_y << " max=" << r.maximized
         << " vis=" << r.visible << " dec=" << r.decorated << " fs=" << r.fullscreen << "}";
}

}  // namespace orrimba::window_state
