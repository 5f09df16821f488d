/*
 * Draws random bytes into small, large and empty buffers and checks that the draws succeed and
 * differ, taking an all-zero block as the sign that a range was left unfilled.
 */
#include "ports/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace orrimba::ports {
namespace {

// An empty span counts as all zero, since all_of holds when there is nothing to test.
bool all_zero(std::span<const std::byte> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; });
}

TEST(Win32RandomTest, FillsTheWholeBufferWithFreshBytes) {
    std::array<std::byte, 64> first{};
    std::array<std::byte, 64> second{};
    ASSERT_TRUE(try_random_bytes(first));
    ASSERT_TRUE(try_random_bytes(second));
    EXPECT_FALSE(all_zero(first));
    EXPECT_NE(first, second) << "two draws of 512 bits are never equal";

    // Every part of a large buffer is filled, not only a first piece.
    std::vector<std::byte> large(1 << 20);
    random_bytes(large);
    // 1 << 20 bytes make 256 blocks of 4096, so the last subspan ends exactly at the end of the
    // buffer.
    for (std::size_t at = 0; at < large.size(); at += 4096)
        EXPECT_FALSE(all_zero(std::span(large).subspan(at, 4096))) << "block at " << at;

    std::array<std::byte, 0> none{};
    EXPECT_TRUE(try_random_bytes(none));
}

}  // namespace
}  // namespace orrimba::ports
