/*
 * Checks how the first launch becomes the running instance and how later launches hand it their
 * working directory and arguments through WM_COPYDATA. The guard's window and mutex belong to the
 * test's thread, so that thread has to pump messages while another thread plays the sender;
 * without the pump the sender would block until its timeout. The sending helpers share one pattern
 * for this: start a thread, pump until its flag is set, join it, then read the outcome. Launches
 * that the window accepts reach the handler set on the guard, or wait in order until there is one.
 */
#include "platform/win32/single_instance.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "instance/launch_message.hpp"
#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide.hpp"

namespace orrimba::platform::win32 {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using instance::ForwardedLaunch;

// Each test takes names of its own, so that no test meets another's window or
// mutex (nor a launcher running in the same session).
std::string unique_identifier() {
    // The process id keeps two test runs apart and the counter keeps the tests of one run apart:
    // process 1234 gets com.orrimba.test-1234-1, then com.orrimba.test-1234-2.
    static int counter = 0;
    return "com.orrimba.test-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(++counter);
}

// Runs this thread's message loop (where the guard's window receives what
// other threads send it) until `done` holds; false if it did not within `limit`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that already holds gives true whatever
    // the limit is.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Sleeps for at most 10 ms, because a flag set by another thread posts no message and
        // would not end the wait. MWMO_INPUTAVAILABLE also returns for input that is already in
        // the queue, which would otherwise not count as new.
        MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG message;
        // PeekMessageW also runs the window procedure for messages sent from other threads,
        // without returning them here. WM_COPYDATA arrives in this way, so the body of the loop
        // sees posted messages but not the launches.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return true;
}

// What the guard's window answers: the launch was taken, or the message ignored.
constexpr DWORD_PTR taken = TRUE;
constexpr DWORD_PTR ignored = FALSE;

// FALSE is also the starting value of `answer`, so it means that the message was ignored only when
// `sent` is true. After a failed or timed-out send it says nothing.
struct SendOutcome {
    bool sent = false;
    DWORD_PTR answer = 0;
};

// Sends WM_COPYDATA from another thread, as another process would, while this
// thread pumps.
SendOutcome send_copydata(HWND window, ULONG_PTR code, std::string bytes) {
    // The flag is atomic because both threads use it at the same time. The outcome needs no lock:
    // the sender writes it, and this thread reads it after join.
    std::atomic<bool> done{false};
    SendOutcome outcome;
    std::thread sender{[&] {
        // The structure points into `bytes`, which lives in this function's frame and so stays
        // valid until the sender has been joined. An empty message gets a null pointer and size 0.
        COPYDATASTRUCT message{code, static_cast<DWORD>(bytes.size()),
                               bytes.empty() ? nullptr : bytes.data()};
        outcome.sent =
            SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&message),
                                SMTO_NORMAL, 10'000, &outcome.answer) != 0;
        // Set last, after the answer is stored, since it ends the pump on the other thread.
        done = true;
    }};
    pump_until([&] { return done.load(); });
    sender.join();
    return outcome;
}

// The later launch's side, run on another thread while this thread pumps.
GuardOutcome later_launch(const std::string& identifier, const std::vector<std::string>& arguments,
                          const std::string& working_directory, HandOffTiming timing = {}) {
    std::atomic<bool> done{false};
    GuardOutcome outcome;
    std::thread launch{[&] {
        outcome = acquire_or_hand_off(identifier, arguments, working_directory, timing);
        done = true;
    }};
    // The launch thread sends to a window of this thread and waits for the answer, so joining it
    // without pumping first would leave each waiting for the other.
    pump_until([&] { return done.load(); }, 20s);
    launch.join();
    return outcome;
}

// Opens the mutex instead of creating it, so that asking does not itself bring the name into
// being.
bool mutex_exists(const std::wstring& name) {
    const UniqueHandle mutex{OpenMutexW(SYNCHRONIZE, FALSE, name.c_str())};
    return mutex != nullptr;
}

// Launches find each other by these names alone. The literals are spelled out so that a changed
// suffix, which would keep two launches from meeting, fails here.
TEST(InstanceNames, AreTheIdentifierWithTheFixedSuffixes) {
    const auto names = instance_names("com.orrimba.launcher");
    EXPECT_EQ(names.mutex, L"com.orrimba.launcher-sim");
    EXPECT_EQ(names.window_class, L"com.orrimba.launcher-sic");
    EXPECT_EQ(names.window_title, L"com.orrimba.launcher-siw");
}

// Makes the test's thread the first instance under a fresh identifier. The guard is taken on this
// thread, so the window's messages arrive while the helpers above pump, and tests can read
// `received` without a lock.
class FirstInstance : public ::testing::Test {
protected:
    void SetUp() override {
        identifier = unique_identifier();
        names = instance_names(identifier);
        outcome = acquire_or_hand_off(identifier, {"C:\\first.exe"}, "C:\\");
        ASSERT_EQ(outcome.role, LaunchRole::first_instance);
        ASSERT_NE(outcome.guard, nullptr);
        // Finds the window by class and title, which is how it can be found from outside the
        // guard.
        window = FindWindowW(names.window_class.c_str(), names.window_title.c_str());
        ASSERT_NE(window, nullptr) << "no guard window (under wine, windows need a display)";
    }

    // Setting the handler also delivers the launches that have been waiting, so `received` may be
    // filled before this returns.
    void record_launches() {
        outcome.guard->set_launch_handler(
            [this](ForwardedLaunch launch) { received.push_back(std::move(launch)); });
    }

    std::string identifier;
    InstanceNames names;
    GuardOutcome outcome;
    HWND window = nullptr;
    std::vector<ForwardedLaunch> received;
};

TEST_F(FirstInstance, OwnsTheMutexAndAHiddenZeroSizeTopLevelWindow) {
    RECT bounds{};
    ASSERT_TRUE(GetWindowRect(window, &bounds));
    EXPECT_EQ(bounds.right - bounds.left, 0);
    EXPECT_EQ(bounds.bottom - bounds.top, 0);
    EXPECT_FALSE(IsWindowVisible(window));
    // A child of the desktop: a message-only window's parent is the
    // message-only root, and FindWindowW would not have found it.
    EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow());
    EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
    // A polite taskkill closes every top-level window; this one stays until the guard goes.
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(window));

    // Owned by this (the main) thread: another thread cannot take it.
    const UniqueHandle mutex{OpenMutexW(SYNCHRONIZE, FALSE, names.mutex.c_str())};
    ASSERT_NE(mutex, nullptr);
    DWORD waited = 0;
    // The wait has to be on another thread: a mutex lets its owner in again, so here it would
    // succeed and prove nothing. The zero timeout only asks for the present state, and join comes
    // before `waited` is read.
    std::thread{[&] { waited = WaitForSingleObject(mutex.get(), 0); }}.join();
    EXPECT_EQ(waited, static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(FirstInstance, ReleasingTheGuardLeavesNothingBehind) {
    // Windows lets only the owning thread destroy a window or release a mutex, so the guard is
    // given up on the thread that took it.
    outcome.guard.reset();
    EXPECT_EQ(FindWindowW(names.window_class.c_str(), names.window_title.c_str()), nullptr);
    EXPECT_FALSE(mutex_exists(names.mutex));

    // So the next launch is a first instance again, with a window of its own.
    auto next = acquire_or_hand_off(identifier, {"C:\\next.exe"}, "C:\\");
    EXPECT_EQ(next.role, LaunchRole::first_instance);
    EXPECT_NE(FindWindowW(names.window_class.c_str(), names.window_title.c_str()), nullptr);
}

TEST_F(FirstInstance, TakesLaunchMessagesAndIgnoresEverythingElse) {
    const std::string thai =
        "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5";
    // It has no NUL, so all of it is the working directory and no arguments follow.
    const std::string largest(instance::max_launch_data_size, 'a');
    struct Case {
        const char* name;
        ULONG_PTR code;
        std::string bytes;
        std::optional<ForwardedLaunch> expected;  // nullopt: ignored, answered FALSE
    };
    // In 1543 messages NUL separates the fields: first the working directory, then the arguments.
    // A NUL at the end opens one more, empty argument. In 1542 messages the separator is | and the
    // text stops at the first NUL. Invalid UTF-8 becomes U+FFFD, the bytes EF BF BD. The s suffix
    // keeps the inner NULs, which a plain literal would end at. The code (1 << 32) | 1543 is
    // 4294968839, which turns into 1543 if it is cut to 32 bits, so the whole value must be
    // compared.
    const std::vector<Case> cases = {
        {"1543 with a Thai and an empty argument", 1543,
         "C:\\Users\\" + thai + "\0C:\\Pelarong\\orrimba.exe\0"s + thai + "\0"s,
         ForwardedLaunch{"C:\\Users\\" + thai, {"C:\\Pelarong\\orrimba.exe", thai, ""}}},
        {"1543 with a sign-in URL", 1543,
         "C:\\\0C:\\Pelarong\\orrimba.exe\0orrimba://auth?code=x&nonce=y"s,
         ForwardedLaunch{"C:\\", {"C:\\Pelarong\\orrimba.exe", "orrimba://auth?code=x&nonce=y"}}},
        {"1543 from an unreadable working directory", 1543, "\0C:\\a.exe"s,
         ForwardedLaunch{"", {"C:\\a.exe"}}},
        {"1543 without data", 1543, "", ForwardedLaunch{"", {}}},
        {"1543 with invalid UTF-8", 1543, "C:\\\xFF\0a\xC3"s,
         ForwardedLaunch{"C:\\\xEF\xBF\xBD", {"a\xEF\xBF\xBD"}}},
        {"1542 up to its first NUL", 1542, "C:\\w|C:\\a.exe|orrimba://auth?code=x\0|after the NUL"s,
         ForwardedLaunch{"C:\\w", {"C:\\a.exe", "orrimba://auth?code=x"}}},
        {"1543 of the largest size", 1543, largest, ForwardedLaunch{largest, {}}},
        {"1543 one byte too big", 1543, largest + "a", std::nullopt},
        {"an unknown code", 1544, "C:\\\0C:\\a.exe"s, std::nullopt},
        {"code 0", 0, "C:\\\0C:\\a.exe"s, std::nullopt},
        {"1543 in the low 32 bits only", (ULONG_PTR{1} << 32) | 1543, "C:\\\0C:\\a.exe"s,
         std::nullopt},
    };
    record_launches();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that a size of 1 means this message and not an earlier one.
        received.clear();
        const auto sent = send_copydata(window, c.code, c.bytes);
        ASSERT_TRUE(sent.sent);
        EXPECT_EQ(sent.answer, c.expected ? taken : ignored);
        if (c.expected) {
            ASSERT_EQ(received.size(), 1u);
            EXPECT_EQ(received[0], *c.expected);
        } else {
            EXPECT_TRUE(received.empty());
        }
    }
    received.clear();
    // A zero LPARAM means a null structure pointer, which the window must check before it reads
    // the code.
    EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, 0), FALSE) << "without a COPYDATASTRUCT";
    EXPECT_TRUE(received.empty());
}

TEST_F(FirstInstance, LaunchesBeforeTheHandlerWaitInOrder) {
    const ForwardedLaunch a{"C:\\a", {"a.exe"}};
    const ForwardedLaunch b{"C:\\b", {"b.exe", "orrimba://auth?code=b"}};
    const ForwardedLaunch d{"C:\\d", {"d.exe", ""}};
    EXPECT_EQ(send_copydata(window, 1543, "C:\\a\0a.exe"s).answer, taken);
    EXPECT_EQ(send_copydata(window, 1542, "C:\\b|b.exe|orrimba://auth?code=b").answer, taken);
    EXPECT_EQ(send_copydata(window, 7, "C:\\c\0c.exe"s).answer, ignored);
    EXPECT_EQ(send_copydata(window, 1543, "C:\\d\0d.exe\0"s).answer, taken);
    // The messages were answered as taken although no handler has seen them, so the guard itself
    // must be keeping them.
    EXPECT_TRUE(received.empty());

    record_launches();
    // No pumping lies between setting the handler and this check, so the waiting launches are
    // delivered within that call. The ignored message, C:\c, leaves no gap.
    EXPECT_EQ(received, (std::vector{a, b, d}));

    const ForwardedLaunch e{"C:\\e", {"e.exe"}};
    EXPECT_EQ(send_copydata(window, 1543, "C:\\e\0e.exe"s).answer, taken);
    EXPECT_EQ(received, (std::vector{a, b, d, e}));
}

// A handler that runs a modal loop (a message dialog) lets the next launch's
// message in; that launch waits until the handler has returned.
TEST_F(FirstInstance, OneLaunchAtATimeWhenTheHandlerPumps) {
    std::vector<std::string> events;
    std::optional<SendOutcome> nested;
    outcome.guard->set_launch_handler([&](ForwardedLaunch launch) {
        const auto name = launch.arguments.at(0);
        events.push_back("start " + name);
        // Sending from inside the handler pumps this thread, just as a dialog would, so the second
        // message arrives while the first launch is still being handled.
        if (name == "first.exe") nested = send_copydata(window, 1543, "C:\\\0second.exe"s);
        events.push_back("end " + name);
    });
    EXPECT_EQ(send_copydata(window, 1543, "C:\\\0first.exe"s).answer, taken);
    ASSERT_TRUE(nested);
    // The second launch is answered at once even though its handler call comes later; its sender
    // does not have to wait for the first handler to finish.
    EXPECT_EQ(nested->answer, taken);
    EXPECT_EQ(events, (std::vector<std::string>{"start first.exe", "end first.exe",
                                                "start second.exe", "end second.exe"}));
}

TEST_F(FirstInstance, AThrowingHandlerDoesNotStopTheLaunchesBehindIt) {
    outcome.guard->set_launch_handler([this](ForwardedLaunch launch) {
        // The sender still gets its answer for this launch, so the exception must not leave the
        // window procedure or leave the guard marked as busy.
        if (launch.arguments.at(0) == "throw.exe") throw std::runtime_error("handler failed");
        received.push_back(std::move(launch));
    });
    EXPECT_EQ(send_copydata(window, 1543, "C:\\\0throw.exe"s).answer, taken);
    EXPECT_EQ(send_copydata(window, 1543, "C:\\\0next.exe"s).answer, taken);
    EXPECT_EQ(received, (std::vector{ForwardedLaunch{"C:\\", {"next.exe"}}}));
}

TEST_F(FirstInstance, ALaterLaunchDeliversItsWorkingDirectoryAndArguments) {
    record_launches();
    const std::string thai_folder = "C:\\\xE0\xB8\x87\xE0\xB8\xB2\xE0\xB8\x99";
    // The empty argument and the Thai text show that the fields survive the packing and unpacking
    // between the two sides, with their number unchanged.
    const std::vector<std::string> arguments = {
        "C:\\Pelarong\\orrimba.exe", "orrimba://auth?code=x&nonce=y", "", "\xE0\xB8\x81"};
    const auto later = later_launch(identifier, arguments, thai_folder);
    EXPECT_EQ(later.role, LaunchRole::handed_off);
    EXPECT_EQ(later.hand_off, HandOffResult::delivered);
    EXPECT_EQ(later.guard, nullptr);
    EXPECT_EQ(received, (std::vector{ForwardedLaunch{thai_folder, arguments}}));
}

TEST(LaterLaunch, WithoutTheWindowIsDroppedAndLeavesTheMutexToItsOwner) {
    const auto identifier = unique_identifier();
    const auto names = instance_names(identifier);
    // A running instance that has its mutex but no window (yet).
    UniqueHandle running{CreateMutexW(nullptr, TRUE, names.mutex.c_str())};
    ASSERT_NE(running, nullptr);

    const auto later = later_launch(identifier, {"C:\\a.exe"}, "C:\\", {3, 1ms, 1'000ms});
    EXPECT_EQ(later.role, LaunchRole::handed_off);
    EXPECT_EQ(later.hand_off, HandOffResult::no_instance);
    EXPECT_EQ(later.guard, nullptr);

    // The later launch kept no handle: the name goes with the running instance.
    ReleaseMutex(running.get());
    running.reset();
    // A named mutex exists as long as some handle to it is open, so a handle left behind by the
    // later launch would show up here.
    EXPECT_FALSE(mutex_exists(names.mutex));
}

TEST(WorkingDirectory, IsReadAsUtf8) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    ASSERT_GT(length, 0u);
    // GetTempPathW ends its path with a backslash, so the folder's name can follow directly.
    const std::wstring folder = std::wstring{temp, length} +
                                L"orrimba-\u0E17\u0E14\u0E2A\u0E2D\u0E1A-" +
                                std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    wchar_t previous[MAX_PATH + 1];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH + 1, previous), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));

    const auto read = current_working_directory();

    // The old directory is restored before the folder is removed, because Windows does not remove
    // a folder that is a process's current directory. Both steps come before the checks, so they
    // run whatever the result is.
    SetCurrentDirectoryW(previous);
    RemoveDirectoryW(folder.c_str());
    EXPECT_EQ(read, narrow(folder));
    // These bytes are the UTF-8 form of the five Thai letters in the folder's name; U+0E17, for
    // instance, is E0 B8 97. Written out by hand, they would catch a mistake in `narrow` that the
    // comparison above could share.
    EXPECT_NE(read.find("\xE0\xB8\x97\xE0\xB8\x94\xE0\xB8\xAA\xE0\xB8\xAD\xE0\xB8\x9A"),
              std::string::npos);
}

}  // namespace
}  // namespace orrimba::platform::win32
