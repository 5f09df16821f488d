/*
 * Checks the conversions between logical and physical pixels in both directions. One table holds
 * values that divide evenly by the scale factor, so the same rows serve to_physical and
 * to_logical; a second holds physical values that leave a remainder and goes through to_logical
 * alone. Single checks cover a rectangle and results too large for int.
 */
#include "ports/pixels.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "geometry_printers.hpp"

namespace orrimba::ports {
namespace {

TEST(PlatformPixels, ConvertsBothWays) {
    struct Case {
        int scale;
        Point logical_point;
        Point physical_point;
        Size logical_size;
        Size physical_size;
    };
    const std::vector<Case> exact = {
        {1, {-1920, 35}, {-1920, 35}, {800, 600}, {800, 600}},
        {2, {-1920, 35}, {-3840, 70}, {800, 600}, {1600, 1200}},
        {3, {100, -7}, {300, -21}, {1, 333}, {3, 999}},
        {0, {100, -7}, {100, -7}, {640, 480}, {640, 480}},  // a factor below 1 counts as 1
    };
    for (const Case& c : exact) {
        SCOPED_TRACE(c.scale);
        EXPECT_EQ(to_physical(c.logical_point, c.scale), c.physical_point);
        EXPECT_EQ(to_physical(c.logical_size, c.scale), c.physical_size);
        EXPECT_EQ(to_logical(c.physical_point, c.scale), c.logical_point);
        EXPECT_EQ(to_logical(c.physical_size, c.scale), c.logical_size);
    }
    EXPECT_EQ(to_physical(Rect{-1920, 0, 1920, 1080}, 2), (Rect{-3840, 0, 3840, 2160}));

    // Physical values that are no multiple of the factor.
    struct Odd {
        int scale;
        Point physical_point;
        Point logical_point;
        Size physical_size;
        Size logical_size;
    };
    // At factor 3 the position -1 becomes -0.33 and rounds down to -1, while the size 1600 becomes
    // 533.33 and rounds to 533. Halves of a size go up: 1601 / 2 = 800.5 gives 801. A negative
    // size comes out as 0, so -4 does not give -2.
    const std::vector<Odd> odd = {
        {2, {3, -3}, {1, -2}, {1601, 1}, {801, 1}},  // positions round down, sizes to nearest
        {3, {-1, 4}, {-1, 1}, {1600, 2}, {533, 1}},
        {2, {0, -1}, {0, -1}, {0, -4}, {0, 0}},
    };
    for (const Odd& c : odd) {
        SCOPED_TRACE(c.scale);
        EXPECT_EQ(to_logical(c.physical_point, c.scale), c.logical_point);
        EXPECT_EQ(to_logical(c.physical_size, c.scale), c.logical_size);
    }

    // Results beyond the range of int are clamped instead of wrapping.
    EXPECT_EQ(to_physical(Point{2000000000, -2000000000}, 2), (Point{2147483647, -2147483647 - 1}));
}

}  // namespace
}  // namespace orrimba::ports
