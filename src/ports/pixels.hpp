// Logical (toolkit, scaled) and physical pixels. The desktop's geometry is in physical pixels; an
// adapter whose toolkit speaks logical pixels converts with the scale factor of the monitor
// concerned.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "ports/geometry.hpp"

namespace orrimba::ports {

namespace pixels_detail {

inline int clamp_int(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

inline std::int64_t factor(int scale) { return scale < 1 ? 1 : scale; }

inline std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

inline int size_to_logical(int physical, std::int64_t s) {
    if (physical <= 0) return 0;
    return clamp_int(std::max<std::int64_t>(1, (physical + s / 2) / s));
}

}  // namespace pixels_detail

// Logical to physical with an integer scale factor; a factor below 1 counts as 1 and results are
// clamped to the range of int.
inline Point to_physical(Point logical, int scale) {
    const std::int64_t s = pixels_detail::factor(scale);
    return {pixels_detail::clamp_int(logical.x * s), pixels_detail::clamp_int(logical.y * s)};
}

inline Size to_physical(Size logical, int scale) {
    const std::int64_t s = pixels_detail::factor(scale);
    return {pixels_detail::clamp_int(logical.width * s),
            pixels_detail::clamp_int(logical.height * s)};
}

inline Rect to_physical(Rect logical, int scale) {
    const Point p = to_physical(Point{logical.x, logical.y}, scale);
    const Size z = to_physical(Size{logical.width, logical.height}, scale);
    return {p.x, p.y, z.width, z.height};
}

// Physical to logical: positions round down (to the logical pixel that holds the physical one),
// sizes to the nearest logical size, at least 1 for a positive physical size.
inline Point to_logical(Point physical, int scale) {
    const std::int64_t s = pixels_detail::factor(scale);
    return {pixels_detail::clamp_int(pixels_detail::floor_div(physical.x, s)),
            pixels_detail::clamp_int(pixels_detail::floor_div(physical.y, s))};
}

inline Size to_logical(Size physical, int scale) {
    const std::int64_t s = pixels_detail::factor(scale);
    return {pixels_detail::size_to_logical(physical.width, s),
            pixels_detail::size_to_logical(physical.height, s)};
}

}  // namespace orrimba::ports
