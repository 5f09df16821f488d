/*
 * Finds the next zoom level by scanning an ascending table from the end that meets the nearest
 * level first.
 */
#include "browsing/zoom.hpp"

#include <array>

namespace orrimba::browsing {

namespace {
constexpr std::array levels{0.3, 0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
// Lets a zoom slightly off a level count as that level: 1.0999 zoomed in gives 1.25, not 1.1.
constexpr double epsilon = 0.001;
}  // namespace

double next_zoom(double current, ZoomStep step) {
    switch (step) {
        case ZoomStep::reset:
            return 1.0;
        case ZoomStep::in:
            for (double level : levels) {
                if (level > current + epsilon) return level;
            }
            return levels.back();
        case ZoomStep::out:
            for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
                if (*it < current - epsilon) return *it;
            }
            return levels.front();
    }
    return 1.0;
}

}  // namespace orrimba::browsing
