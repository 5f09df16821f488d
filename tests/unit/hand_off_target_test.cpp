// The later launch's choice of a window to hand its command line to, and what
// the guard's lock says about a running first instance. Windows' integrity
// levels cannot be shown under wine, so the rule is checked here as a table.
#include <gtest/gtest.h>

#include <string>

#include "instance/hand_off_target.hpp"

namespace orrimba::instance {
namespace {

constexpr std::uint32_t low = 0x1000;
constexpr std::uint32_t medium = 0x2000;
constexpr std::uint32_t high = 0x3000;

TEST(HandOffTargetTest, OnlyThisUsersLauncherAtNoLowerLevelReceivesTheLaunch) {
    const std::string installed = R"(C:\Users\som\AppData\Local\Programs\Pelarong\orrimba.exe)";
    struct Case {
        const char* name;
        std::optional<bool> same_user;
        std::optional<std::uint32_t> integrity;
        std::string image;
        std::uint32_t own_integrity;
        bool receives;
    };
    const Case cases[] = {
        {"the launcher of this user at the same level", true, medium, installed, medium, true},
        {"an elevated first instance, a normal later launch", true, high, installed, medium, true},
        {"the image name in another case", true, medium, R"(C:\P\ORRIMBA.EXE)", medium, true},
        {"a program of another name (a decoy)", true, medium, R"(C:\Temp\decoy.exe)", medium,
         false},
        {"a name that only ends like it", true, medium, R"(C:\Temp\not-orrimba.exe)", medium,
         false},
        {"another user's process", false, medium, installed, medium, false},
        {"a user that could not be read", std::nullopt, medium, installed, medium, false},
        {"a lower integrity level (a sandboxed page)", true, low, installed, medium, false},
        {"a normal first instance, an elevated later launch", true, medium, installed, high,
         false},
        {"a level that could not be read", true, std::nullopt, installed, medium, false},
        {"an image that could not be read", true, medium, "", medium, false},
        {"a folder named like the program", true, medium, R"(C:\orrimba.exe\)", medium, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(may_receive_launch({c.same_user, c.integrity, c.image}, c.own_integrity,
                                     R"(C:\Program Files\Pelarong\orrimba.exe)"),
                  c.receives);
    }
}

TEST(HandOffTargetTest, ALockThatExistsMakesALaterLaunchEvenWhenItCannotBeOpened) {
    EXPECT_FALSE(is_later_launch(LockOutcome::created));
    EXPECT_TRUE(is_later_launch(LockOutcome::already_exists));
    // An elevated first instance's lock denies a normal launch: still a running instance.
    EXPECT_TRUE(is_later_launch(LockOutcome::access_denied));
    EXPECT_FALSE(is_later_launch(LockOutcome::failed));
}

}  // namespace
}  // namespace orrimba::instance
