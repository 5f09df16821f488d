// The zoom steps of a window, as browsers have them.
#pragma once

namespace orrimba::browsing {

enum class ZoomStep { in, out, reset };

// The zoom level after one step from `current` (1.0 is 100 %). Between two
// levels, a step goes to the nearest level in its direction; at either end it
// stays.
double next_zoom(double current, ZoomStep step);

}  // namespace orrimba::browsing
