#include "ports/thread.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <thread>

namespace orrimba::ports {
namespace {

TEST(Win32ThreadTest, RunsTheWorkOnAThreadWithTheGivenStackAndWaits) {
    for (const std::size_t size :
         {std::size_t{256} << 10, std::size_t{8} << 20, std::size_t{64} << 20}) {
        SCOPED_TRACE(size);
        std::thread::id worker;
        ULONG_PTR low = 0;
        ULONG_PTR high = 0;
        ASSERT_TRUE(run_with_stack(size, [&] {
            worker = std::this_thread::get_id();
            GetCurrentThreadStackLimits(&low, &high);
        }));
        // Seen here after the call: run_with_stack waited for the work.
        EXPECT_NE(worker, std::thread::id{});
        EXPECT_NE(worker, std::this_thread::get_id());
        EXPECT_GE(high - low, size) << "the stack reserved is at least the size asked for";
        EXPECT_LT(high - low, size + (std::size_t{1} << 20));
    }
}

TEST(Win32ThreadTest, AStackThatCannotBeHadRunsNothing) {
    bool ran = false;
    EXPECT_FALSE(run_with_stack(std::size_t{1} << 62, [&] { ran = true; }));
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace orrimba::ports
