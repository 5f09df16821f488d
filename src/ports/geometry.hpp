// Points, sizes, rectangles and monitors of the desktop.
#pragma once

namespace orrimba::ports {

// Geometry is in physical pixels of the virtual screen: an adapter whose
// toolkit speaks logical (scaled) pixels converts with the monitor's scale.
struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};
struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

struct Monitor {
    Rect bounds;     // the whole monitor
    Rect work_area;  // less panels and docks
    int scale_factor = 1;
};

}  // namespace orrimba::ports
