/*
 * Tests how a later launch finds the running instance and passes its working directory and
 * arguments over a Unix socket. The first tests cover the message format and the choice of folder;
 * the others take the lock through the guard, start a receiver on its socket and play good and bad
 * senders against it. The receiver's thread reads messages and posts tasks to MainQueue, and the
 * launch handler runs when the test pumps that queue. Tests that fork do so before they start a
 * receiver, so the child has no second thread to miss.
 */
#include "platform/posix/single_instance.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "instance/launch_message.hpp"
#include "platform/posix/launch_receiver.hpp"
#include "util/utf8.hpp"

namespace orrimba::instance {
namespace {

using namespace std::chrono_literals;
using namespace orrimba::platform::posix;
using namespace std::string_literals;
using ::testing::ElementsAre;

// The file names are built from this: inside the folder, the lock ends in -sim and the socket in
// -siw.
constexpr std::string_view test_identifier = "com.orrimba.launcher";

// ---------------------------------------------------------------------------
// Helpers

class TempDir {
public:
    // mkdtemp() fills in the six X in place, makes the folder with mode 0700 and returns the
    // array, which is copied before it goes out of scope. The path has to stay short, because a
    // socket path must fit into sun_path, 108 bytes on Linux.
    TempDir() {
        char pattern[] = "/tmp/orrimba-instance-test-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    // The error_code overload reports a failure instead of throwing, which a destructor must not
    // do. Forked children leave through _exit() or are killed, so they do not run this and the
    // folder stays for the parent.
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Stands in for the GUI main loop: tasks posted from the receiver's thread run
// here, on the test's thread, when the test pumps.
class MainQueue {
public:
    // The function keeps a pointer to this queue, so the queue must outlive any receiver that
    // posts to it. notify_one() wakes a test that is waiting for work.
    PostToMainThread poster() {
        return [this](MainThreadTask task) {
            std::lock_guard lock{mutex_};
            tasks_.push_back(std::move(task));
            ready_.notify_one();
        };
    }

    // Runs posted tasks until `done` holds; false if it did not within `limit`.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            std::unique_lock lock{mutex_};
            // The wait is cut into slices of 5 ms because done() may depend on something that no
            // task announces, such as the exit of a child process. After an empty slice the
            // condition is asked again.
            if (!ready_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + 5ms),
                                   [&] { return !tasks_.empty(); })) {
                if (std::chrono::steady_clock::now() >= deadline) return done();
                continue;
            }
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            // The task runs without the lock, so the receiver's thread can go on posting meanwhile
            // and the task itself may use the queue.
            lock.unlock();
            task();
        }
        return true;
    }

    // Waits, without running anything, until `count` tasks are queued.
    bool wait_pending(std::size_t count, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock{mutex_};
        // The tasks stay queued. Tests also use the false result after the limit to show that
        // nothing more was posted.
        return ready_.wait_for(lock, limit, [&] { return tasks_.size() >= count; });
    }

    std::size_t pending() {
        std::lock_guard lock{mutex_};
        return tasks_.size();
    }

    // Hands out the oldest task without running it, so a test can run it later, even after the
    // receiver that posted it is gone.
    std::optional<MainThreadTask> take() {
        std::lock_guard lock{mutex_};
        if (tasks_.empty()) return std::nullopt;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        return task;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<MainThreadTask> tasks_;
};

// Collects what reaches the handler. The handler points back to this object, which therefore must
// stay where it is and outlive the receiver. It is called from tasks that the test pumps, on the
// test's own thread, so the vector needs no lock.
struct Handled {
    std::vector<ForwardedLaunch> launches;
    LaunchHandler handler() {
        return [this](ForwardedLaunch launch) { launches.push_back(std::move(launch)); };
    }
};

// Returns a descriptor that the caller has to close, or -1. The struct is zeroed and strncpy()
// leaves its last byte alone, so the path stays terminated.
int connect_to(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // This succeeds as soon as the connection is in the listener's backlog, before the receiver
    // has accepted it. A connected descriptor therefore does not prove that anyone is serving it.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// send() may take part of the bytes, so the loop carries on with the rest. MSG_NOSIGNAL turns
// writing to a closed peer into an error; otherwise SIGPIPE would end the test program. Errors end
// the loop quietly, since a receiver may hang up in the middle of a message and the tests judge it
// by its answer.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// "nothing" means that no word came within the limit, while "closed" covers the end of the stream,
// a read error and a byte other than the acknowledgement.
enum class Answer { ack, closed, nothing };

// What the receiver said on `fd` within `limit`.
Answer answer_on(int fd, std::chrono::milliseconds limit) {
    pollfd entry{fd, POLLIN, 0};
    // poll() also wakes up when the peer hangs up; recv() then returns 0 and the answer is
    // "closed". A limit of 0 ms looks at what has already arrived and does not wait.
    if (::poll(&entry, 1, static_cast<int>(limit.count())) <= 0) return Answer::nothing;
    unsigned char byte = 0;
    return ::recv(fd, &byte, 1, 0) == 1 && byte == launch_handled_ack ? Answer::ack
                                                                      : Answer::closed;
}

std::string launch_frame(std::string_view cwd, const std::vector<std::string>& arguments) {
    return frame_message(launch_message_type, encode_launch_data(cwd, arguments));
}

// Blocks until the child ends. -1 stands for a failed wait or a child ended by a signal, and
// cannot be confused with an exit status, which lies between 0 and 255.
int wait_exit_status(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// ---------------------------------------------------------------------------
// The message

TEST(LaunchMessageTest, EncodesWorkingDirectoryThenNulBeforeEachArgument) {
    struct Case {
        std::string cwd;
        std::vector<std::string> arguments;
        std::string expected;
    };
    // The s suffix is needed because a plain literal would be cut at its first NUL on its way into
    // std::string. A NUL goes before every argument, so {"p", "", "x"} gives two NULs in a row
    // after p, and those mark the empty argument.
    const Case cases[] = {
        {"/home/a",
         {"/usr/bin/orrimba", "orrimba://auth?code=x&nonce=y"},
         "/home/a\0/usr/bin/orrimba\0orrimba://auth?code=x&nonce=y"s},
        {"", {"orrimba"}, "\0orrimba"s},      // unreadable working directory
        {"/", {}, "/"s},                      // no argument list at all
        {"/", {"p", "", "x"}, "/\0p\0\0x"s},  // an empty argument keeps its place
        {"/t\xFFmp", {"a\xC0\xAF"}, "/t\xEF\xBF\xBDmp\0a\xEF\xBF\xBD\xEF\xBF\xBD"s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_launch_data(c.cwd, c.arguments), c.expected) << c.cwd;
    }
}

TEST(LaunchMessageTest, ReplacesEachMaximalIllFormedSubpartWithOneReplacementCharacter) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string input;
        std::string expected;
    };
    // A maximal subpart is the longest beginning that could still have become a valid character.
    // E2 82 is one, so together it gives one U+FFFD. C0 can never begin a character and AF cannot
    // stand alone, so they give two. After E0 the byte 80 is not allowed, so E0 80 AF gives three.
    const Case cases[] = {
        {"plain ascii", "plain ascii"},
        {"\xE0\xB8\x9E\xE0\xB8\xA5 \xF0\x9F\x8E\xAE", "\xE0\xB8\x9E\xE0\xB8\xA5 \xF0\x9F\x8E\xAE"},
        {"a\x80z", "a" + r + "z"},            // stray continuation byte
        {"\xC3", r},                          // truncated at the end
        {"\xE2\x82z", r + "z"},               // truncated three-byte sequence: one U+FFFD
        {"\xF0\x9F\x8Ez", r + "z"},           // truncated four-byte sequence: one U+FFFD
        {"\xC0\xAF", r + r},                  // overlong '/'
        {"\xE0\x80\xAF", r + r + r},          // overlong three-byte form
        {"\xED\xA0\x80", r + r + r},          // UTF-16 surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
        {"\xFE\xFF", r + r},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF itself is fine
    };
    for (const auto& c : cases) EXPECT_EQ(util::utf8::to_valid(c.input), c.expected) << c.input;
}

TEST(LaunchMessageTest, DecodesCurrentAndOlderLayoutsAndIgnoresTheRest) {
    struct Case {
        std::uint32_t type;
        std::string data;
        std::optional<ForwardedLaunch> expected;
    };
    // Type 1543 separates fields with NUL, type 1542 with '|'. The older text also ends at its
    // first NUL, so what follows "orrimba" there is ignored, whereas in 1543 a NUL at the end adds
    // one more, empty argument. Other type codes give no launch.
    const Case cases[] = {
        {1543, "/home/a\0/usr/bin/orrimba\0orrimba://auth?x=1"s,
         ForwardedLaunch{"/home/a", {"/usr/bin/orrimba", "orrimba://auth?x=1"}}},
        {1543, "", ForwardedLaunch{"", {}}},
        {1543, "\0orrimba\0"s, ForwardedLaunch{"", {"orrimba", ""}}},
        {1543, "/a|b\0c|d"s, ForwardedLaunch{"/a|b", {"c|d"}}},  // '|' is data here
        {1543, "/\xFF\0\xC3"s, ForwardedLaunch{"/\xEF\xBF\xBD", {"\xEF\xBF\xBD"}}},
        {1542, "/home/a|orrimba|orrimba://auth?x=1",
         ForwardedLaunch{"/home/a", {"orrimba", "orrimba://auth?x=1"}}},
        {1542, "/home/a|orrimba\0|ignored|after|nul"s, ForwardedLaunch{"/home/a", {"orrimba"}}},
        {1542, "\0whatever"s, ForwardedLaunch{"", {}}},
        {0, "/\0orrimba"s, std::nullopt},
        {1541, "/\0orrimba"s, std::nullopt},
        {1544, "/\0orrimba"s, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_launch(c.type, c.data), c.expected) << c.type << " " << c.data;
    }
}

TEST(LaunchMessageTest, RejectsOversizedDataAndRoundTripsTheLargestAllowed) {
    std::string largest(max_launch_data_size, 'a');
    largest[0] = '/';
    largest[1] = '\0';
    const auto decoded = decode_launch(launch_message_type, largest);
    ASSERT_TRUE(decoded.has_value());
    // The data is "/" as working directory, one NUL, and the remaining max_launch_data_size - 2
    // bytes as a single argument.
    EXPECT_EQ(decoded->arguments.front().size(), max_launch_data_size - 2);

    EXPECT_EQ(decode_launch(launch_message_type, largest + "a"), std::nullopt);
    EXPECT_EQ(decode_launch(legacy_launch_message_type, largest + "a"), std::nullopt);
}

TEST(LaunchMessageTest, FrameIsTypeThenLengthLittleEndianThenData) {
    // 1543 is 0x0607, so the low byte 07 comes first, then 06 and two zeros. The length 2 follows
    // as 02 and three zeros, and the data comes last without a terminator.
    EXPECT_EQ(frame_message(1543, "ab"), "\x07\x06\0\0\x02\0\0\0ab"s);
    // All four bytes of this length differ, so one that is lost or misplaced between encoding and
    // decoding changes the result.
    const auto header = encode_frame_header({1542, 0x01020304});
    EXPECT_EQ(decode_frame_header(header.data()).type, 1542u);
    EXPECT_EQ(decode_frame_header(header.data()).length, 0x01020304u);
}

// ---------------------------------------------------------------------------
// The folder

TEST(RuntimeFolderTest, PrivateFolderIsCreatedPrivateAndRefusedWhenNotTrustworthy) {
    TempDir parent;
    const auto expected_path =
        parent.path() + "/" + std::string{test_identifier} + "-" + std::to_string(::getuid());

    // Under this mask a folder made with mode 0700 gets 0700 & ~0277 = 0500, without the owner's
    // write permission. The function has to make up for that to reach the 0700 checked below.
    const mode_t old_mask = ::umask(0277);  // would leave a freshly made folder unusable
    const auto created = private_runtime_folder(parent.path(), test_identifier);
    ::umask(old_mask);
    // The mask belongs to the whole process and a failed ASSERT leaves the test at once, so it is
    // put back before this line.
    ASSERT_EQ(created, expected_path);
    struct stat info;
    ASSERT_EQ(::lstat(expected_path.c_str(), &info), 0);
    // 07777 includes the setuid, setgid and sticky bits, so a stray special bit would fail the
    // comparison as well.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(private_runtime_folder(parent.path(), test_identifier), expected_path);

    struct Setup {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    // Each setup puts something at the exact path the function would use, and the answer must be
    // no folder at all. chmod() after mkdir() makes the mode independent of the current mask. Even
    // the sticky folder is refused, though 01700 gives nobody else access: the mode has to be 0700
    // exactly.
    const Setup refused[] = {
        {"group-readable",
         [](const std::string& p) {
             ::mkdir(p.c_str(), 0750);
             ::chmod(p.c_str(), 0750);
         }},
        {"sticky",
         [](const std::string& p) {
             ::mkdir(p.c_str(), 0700);
             ::chmod(p.c_str(), 01700);
         }},
        {"symbolic link to a good folder",
         [&](const std::string& p) { ::symlink(expected_path.c_str(), p.c_str()); }},
        {"regular file",
         [](const std::string& p) { ::close(::open(p.c_str(), O_CREAT | O_WRONLY, 0700)); }},
    };
    for (const auto& setup : refused) {
        TempDir other;
        setup.make(other.path() + "/" + std::string{test_identifier} + "-" +
                   std::to_string(::getuid()));
        EXPECT_EQ(private_runtime_folder(other.path(), test_identifier), std::nullopt)
            << setup.name;
    }
    // Giving a folder to another user takes root's rights, so this case is left out for ordinary
    // users. The name ends in -0 because the suffix is the caller's user id.
    if (::getuid() == 0) {
        TempDir other;
        const auto path = other.path() + "/" + std::string{test_identifier} + "-0";
        ::mkdir(path.c_str(), 0700);
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        EXPECT_EQ(private_runtime_folder(other.path(), test_identifier), std::nullopt)
            << "owned by another user";
    }
}

TEST(RuntimeFolderTest, UsesXdgRuntimeDirOnlyWhenItIsTheUsersDirectory) {
    // The identifier keeps the fallback folder apart from a real launcher's.
    const std::string identifier = "com.orrimba.launcher-test-" + std::to_string(::getpid());
    const auto fallback = "/tmp/" + identifier + "-" + std::to_string(::getuid());
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // The value is copied because the setenv() calls below may overwrite or free what getenv()
    // returned.
    const std::optional<std::string> saved_value =
        saved ? std::optional{std::string{saved}} : std::nullopt;

    TempDir runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    EXPECT_EQ(runtime_folder(identifier), runtime.path());
    ::setenv("XDG_RUNTIME_DIR", "relative/path", 1);
    // A relative path would mean a different folder for each working directory, and two launches
    // would not find each other.
    EXPECT_EQ(runtime_folder(identifier), fallback);
    ::setenv("XDG_RUNTIME_DIR", (runtime.path() + "/missing").c_str(), 1);
    EXPECT_EQ(runtime_folder(identifier), fallback);
    if (::getuid() == 0) {
        ASSERT_EQ(::chown(runtime.path().c_str(), 65534, 65534), 0);
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        EXPECT_EQ(runtime_folder(identifier), fallback) << "another user's folder";
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(runtime_folder(identifier), fallback);

    // Later tests in this process see the same environment. If the variable was not set at the
    // start, the unsetenv() above has already restored that state.
    if (saved_value) ::setenv("XDG_RUNTIME_DIR", saved_value->c_str(), 1);
    ::rmdir(fallback.c_str());
}

// ---------------------------------------------------------------------------
// The guard

class SingleInstanceTest : public ::testing::Test {
protected:
    // Runs the guard in the test's own folder, apart from a real launcher's files. The arguments
    // are taken by value because argv needs writable char pointers; they point into this copy,
    // which lives until the call has returned.
    GuardOutcome acquire(std::vector<std::string> arguments = {"orrimba"}, std::string cwd = "/",
                         HandOffTiming timing = {}) {
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        return acquire_or_hand_off_in(folder_.path(), test_identifier, cwd, argv, timing);
    }

    // The receiver uses main_ and handled_, so it must be gone before the fixture is; tests keep
    // it in a local variable for that. If starting fails, the failure is recorded and the result
    // is null.
    std::unique_ptr<LaunchReceiver> receive_on(int listen_fd, ReceiverLimits limits = {}) {
        auto receiver =
            LaunchReceiver::start(listen_fd, main_.poster(), handled_.handler(), limits);
        EXPECT_TRUE(receiver.has_value());
        return receiver ? std::move(*receiver) : nullptr;
    }

    InstanceNames names() const { return instance_names(folder_.path(), test_identifier); }

    TempDir folder_;
    MainQueue main_;
    Handled handled_;
};

TEST_F(SingleInstanceTest, FirstInstanceHoldsPrivateLockAndSocketClosedOnExec) {
    auto first = acquire();
    ASSERT_EQ(first.role, LaunchRole::first_instance);
    ASSERT_GE(first.guard.lock_fd(), 0);
    ASSERT_GE(first.guard.listen_fd(), 0);
    EXPECT_EQ(first.guard.socket_path(), folder_.path() + "/com.orrimba.launcher-siw");

    for (const auto& path : {names().lock_path, names().socket_path}) {
        struct stat info;
        ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
    }
    EXPECT_EQ(names().lock_path, folder_.path() + "/com.orrimba.launcher-sim");
    for (const int fd : {first.guard.lock_fd(), first.guard.listen_fd()}) {
        // A program started by the launcher must not inherit these. A copy of the lock's
        // descriptor would keep the flock() held after the launcher itself had ended.
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }
    // With a non-blocking listener, accept() returns at once if a waiting connection has vanished
    // in the meantime, so it cannot stall the receiver's thread.
    EXPECT_TRUE(::fcntl(first.guard.listen_fd(), F_GETFL) & O_NONBLOCK);

    // Releasing removes the socket (while still holding the lock) but keeps the
    // lock file, which others may have open.
    first.guard.release();
    EXPECT_NE(::access(names().socket_path.c_str(), F_OK), 0);
    EXPECT_EQ(::access(names().lock_path.c_str(), F_OK), 0);
    // The lock file still exists, but what counts is the flock() on it, and that was given up.
    EXPECT_EQ(acquire().role, LaunchRole::first_instance);
}

TEST_F(SingleInstanceTest, NoTrustworthyFolderMeansFirstInstanceWithoutGuard) {
    std::vector<char*> argv;
    auto outcome = acquire_or_hand_off_in("", test_identifier, "/", argv);
    EXPECT_EQ(outcome.role, LaunchRole::first_instance);
    // -1 stands for a descriptor that is not there. The launch goes ahead unguarded instead of
    // failing.
    EXPECT_EQ(outcome.guard.lock_fd(), -1);
    EXPECT_EQ(outcome.guard.listen_fd(), -1);

    // A lock file that cannot be opened (a symbolic link planted at its name)
    // is a failure to create the lock: first instance, no socket created.
    ASSERT_EQ(::symlink("/nonexistent", names().lock_path.c_str()), 0);
    outcome = acquire();
    EXPECT_EQ(outcome.role, LaunchRole::first_instance);
    EXPECT_EQ(outcome.guard.listen_fd(), -1);
    // A socket made without the lock could displace that of an instance that is already running.
    EXPECT_NE(::access(names().socket_path.c_str(), F_OK), 0);
}

TEST_F(SingleInstanceTest, LaterLaunchInAnotherProcessIsHandledAndExitsAfterTheAck) {
    auto first = acquire();
    ASSERT_GE(first.guard.listen_fd(), 0);
    // The child moves into a folder of its own, so the directory that arrives must be the sender's
    // and not the one this process runs in.
    const auto child_cwd = folder_.path() + "/elsewhere";
    ASSERT_EQ(::mkdir(child_cwd.c_str(), 0700), 0);

    // Forked before the receiver's thread exists, so the child is a plain
    // single-threaded process like a real later launch.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports by exit status, with 10, 11 and 12 naming the step that failed, because an
    // assertion in a forked copy would not reach the parent. _exit() skips the destructors, one of
    // which would delete the parent's folder.
    if (child == 0) {
        if (::chdir(child_cwd.c_str()) != 0) ::_exit(10);
        std::string program = "/usr/bin/orrimba", url = "orrimba://auth?code=c&nonce=n";
        char* argv[] = {program.data(), url.data()};
        auto later = acquire_or_hand_off_in(folder_.path(), test_identifier,
                                            current_working_directory(), argv);
        ::_exit(later.role != LaunchRole::handed_off            ? 11
                : later.hand_off != HandOffResult::acknowledged ? 12
                                                                : 0);
    }

    // The child may well connect before this line. The guard's socket is already listening, so the
    // connection waits in the backlog until the receiver takes it.
    auto receiver = receive_on(first.guard.listen_fd());
    ASSERT_TRUE(main_.run_until([&] { return !handled_.launches.empty(); }));
    EXPECT_EQ(wait_exit_status(child), 0);
    ASSERT_EQ(handled_.launches.size(), 1u);
    EXPECT_EQ(handled_.launches[0].working_directory, child_cwd);
    EXPECT_THAT(handled_.launches[0].arguments,
                ElementsAre("/usr/bin/orrimba", "orrimba://auth?code=c&nonce=n"));
}

TEST_F(SingleInstanceTest, LaterLaunchInTheSameProcessConflictsOnTheLock) {
    // flock() belongs to the open file description, so a second open() in the
    // same process is refused like another process would be.
    auto first = acquire();
    auto receiver = receive_on(first.guard.listen_fd());
    std::optional<GuardOutcome> later;
    // acquire() blocks until the acknowledgement, which comes after the handler has run on the
    // test's thread. Calling it directly here would leave nobody to pump the queue.
    std::thread launch{[&] { later = acquire({"orrimba", "--x"}, "/srv"); }};
    ASSERT_TRUE(main_.run_until([&] { return !handled_.launches.empty(); }));
    launch.join();
    EXPECT_EQ(later->role, LaunchRole::handed_off);
    EXPECT_EQ(later->hand_off, HandOffResult::acknowledged);
    EXPECT_EQ(later->guard.listen_fd(), -1);
    EXPECT_EQ(handled_.launches[0], (ForwardedLaunch{"/srv", {"orrimba", "--x"}}));

    // A command line the receiver would refuse is not even sent.
    auto oversized = acquire({"orrimba", std::string(max_launch_data_size, 'a')});
    // The one argument already fills the whole limit, and the rest of the message puts it over.
    // The role is still handed_off: a launch that cannot be delivered does not become a second
    // instance.
    EXPECT_EQ(oversized.role, LaunchRole::handed_off);
    EXPECT_EQ(oversized.hand_off, HandOffResult::dropped);
}

TEST_F(SingleInstanceTest, LaterLaunchGivesUpWithoutSocketAndFindsOneThatAppearsLate) {
    // The lock is held by an instance that has no socket (yet).
    const int lock_fd = ::open(names().lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(lock_fd, LOCK_EX | LOCK_NB), 0);

    const HandOffTiming few{5, 2ms, 1s};
    auto dropped = acquire({"orrimba"}, "/", few);
    EXPECT_EQ(dropped.role, LaunchRole::handed_off);
    EXPECT_EQ(dropped.hand_off, HandOffResult::no_instance);

    // The socket shows up while the later launch is still looking.
    std::optional<GuardOutcome> later;
    std::thread launch{[&] { later = acquire({"orrimba", "late"}, "/", {40, 25ms, 10s}); }};
    // Gives the other thread time to look and find nothing. If it first looked after the bind(),
    // the late socket would not be tested.
    std::this_thread::sleep_for(100ms);
    // Starts out empty and is declared outside the block so that the guard lives on to the end of
    // the test, past the receiver's start. Once the socket is listening it takes over both
    // descriptors.
    InstanceGuard socket_only{-1, -1, ""};
    {
        // Bind the way the first instance does, without a second lock.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, names().socket_path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(fd, 8), 0);
        socket_only = InstanceGuard{lock_fd, fd, names().socket_path};
    }
    auto receiver = receive_on(socket_only.listen_fd());
    ASSERT_TRUE(main_.run_until([&] { return !handled_.launches.empty(); }));
    launch.join();
    EXPECT_EQ(later->hand_off, HandOffResult::acknowledged);
    EXPECT_THAT(handled_.launches[0].arguments, ElementsAre("orrimba", "late"));
}

TEST_F(SingleInstanceTest, KilledInstanceNeverBlocksTheNextStartAndItsSocketIsReplaced) {
    // Through this pipe the child reports that it holds the lock and the socket. Without that
    // signal the parent could get the lock first and become the first instance itself.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto first = acquire();
        const char role =
            first.role == LaunchRole::first_instance && first.guard.listen_fd() >= 0 ? 'F' : 'L';
        if (::write(ready[1], &role, 1) != 1) ::_exit(1);
        // From here on the child holds both but never accepts a connection, until it is killed.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char role = 0;
    // The parent has closed its own writing end, so if the child dies without a report, read()
    // returns 0 and the test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &role, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(role, 'F');

    // Nobody answers on the child's socket: the later launch gives up in time.
    auto later = acquire({"orrimba"}, "/", {1, 1ms, 50ms});
    EXPECT_EQ(later.role, LaunchRole::handed_off);
    // The kernel puts the connection in the backlog, so the launch gets as far as waiting for an
    // answer. That makes it timed_out, where a missing socket gives no_instance.
    EXPECT_EQ(later.hand_off, HandOffResult::timed_out);

    // SIGKILL cannot be handled, so the child has no chance to remove its socket file. The kernel
    // still closes its descriptors, and that releases the flock().
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(::access(names().socket_path.c_str(), F_OK), 0)
        << "the dead instance's socket file stays";

    auto next = acquire();
    ASSERT_EQ(next.role, LaunchRole::first_instance);
    ASSERT_GE(next.guard.listen_fd(), 0);
    const int fd = connect_to(names().socket_path);
    EXPECT_GE(fd, 0) << "a stale socket file would refuse the connection";
    ::close(fd);
}

// ---------------------------------------------------------------------------
// The receiver

TEST_F(SingleInstanceTest, AcknowledgesOnlyAfterTheHandlerRanOneLaunchAtATimeInCompletionOrder) {
    auto first = acquire();
    // A connects first but completes its message last.
    const int a = connect_to(names().socket_path);
    const int b = connect_to(names().socket_path);
    struct Seen {
        std::string working_directory;
        Answer sender_had_answer;
    };
    std::vector<Seen> seen;
    auto receiver =
        LaunchReceiver::start(first.guard.listen_fd(), main_.poster(), [&](ForwardedLaunch launch) {
            // While the handler is still running it listens on the sender's end; 20 ms of silence
            // show that no acknowledgement was sent early.
            const int sender = std::string_view{launch.working_directory} == "/a" ? a : b;
            seen.push_back({launch.working_directory, answer_on(sender, 20ms)});
        });
    ASSERT_TRUE(receiver.has_value());

    const auto frame_a = launch_frame("/a", {"orrimba", "a"});
    // Five bytes end inside the eight-byte header, so A's message stays incomplete while B's
    // arrives whole.
    write_all(a, frame_a.substr(0, 5));
    write_all(b, launch_frame("/b", {"orrimba", "b"}));
    ASSERT_TRUE(main_.wait_pending(1));
    write_all(a, frame_a.substr(5));
    EXPECT_EQ(answer_on(b, 50ms), Answer::nothing) << "acknowledged before being handled";
    // A's message is complete by now and the queue is not being pumped. The wait has to run out,
    // which shows that the receiver holds A back until B is done.
    EXPECT_FALSE(main_.wait_pending(2, 100ms)) << "A posted while B is being handled";

    ASSERT_TRUE(main_.run_until([&] { return seen.size() == 2; }));
    EXPECT_EQ(answer_on(b, 5000ms), Answer::ack);
    EXPECT_EQ(answer_on(a, 5000ms), Answer::ack);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].working_directory, "/b");
    EXPECT_EQ(seen[1].working_directory, "/a");
    EXPECT_EQ(seen[0].sender_had_answer, Answer::nothing);
    EXPECT_EQ(seen[1].sender_had_answer, Answer::nothing);
    ::close(a);
    ::close(b);
}

TEST_F(SingleInstanceTest, SilentPeerDoesNotHoldUpALaterGenuineLaunch) {
    auto first = acquire();
    // With 60 seconds to read, the silent peer cannot have timed out during the test, so the
    // genuine launch has to be served beside it.
    auto receiver = receive_on(first.guard.listen_fd(), {.read_timeout = 60s});
    const int silent = connect_to(names().socket_path);
    ASSERT_GE(silent, 0);

    const int genuine = connect_to(names().socket_path);
    write_all(genuine, launch_frame("/", {"orrimba"}));
    ASSERT_TRUE(main_.run_until([&] { return !handled_.launches.empty(); }));
    EXPECT_EQ(answer_on(genuine, 5000ms), Answer::ack);
    EXPECT_EQ(answer_on(silent, 0ms), Answer::nothing) << "the silent peer is still waiting";
    ::close(genuine);
    ::close(silent);
}

TEST_F(SingleInstanceTest, AThousandSilentPeersCannotKeepARealLaunchOut) {
    // Both ends of every connection live in this process.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    // Each connection takes two descriptors here, so 1000 peers need about 2000, and 2200 leaves
    // some room. The soft limit can be set up to the hard limit without special rights; a hard
    // limit that is too low fails at the check below and not halfway through the loop.
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    ASSERT_GE(files.rlim_cur, 2200u);

    auto first = acquire();
    auto receiver = receive_on(first.guard.listen_fd());
    std::vector<int> silent;
    for (int i = 0; i < 1000; ++i) {
        const int fd = connect_to(names().socket_path);
        ASSERT_GE(fd, 0) << i;
        silent.push_back(fd);
    }
    // The clock starts once the silent peers are connected, so the time covers the genuine launch
    // alone.
    const auto start = std::chrono::steady_clock::now();
    const int genuine = connect_to(names().socket_path);
    ASSERT_GE(genuine, 0);
    write_all(genuine, launch_frame("/", {"orrimba", "orrimba://auth?code=a&nonce=b"}));
    ASSERT_TRUE(main_.run_until([&] { return !handled_.launches.empty(); }, 1000ms));
    EXPECT_EQ(answer_on(genuine, 1000ms), Answer::ack);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 1s);
    std::printf("a real launch behind 1000 silent peers was acknowledged after %.1f ms\n",
                std::chrono::duration<double, std::milli>(took).count());
    ::close(genuine);
    for (int fd : silent) ::close(fd);
}

TEST_F(SingleInstanceTest, ALaunchWhoseSenderGaveUpIsNeverHandled) {
    auto first = acquire();
    auto receiver = receive_on(first.guard.listen_fd());
    const int gone = connect_to(names().socket_path);
    write_all(gone, launch_frame("/", {"orrimba", "orrimba://auth?code=late&nonce=b"}));
    // The launch waits for the main thread; meanwhile its sender stops waiting.
    ASSERT_TRUE(main_.wait_pending(1));
    ::close(gone);
    // The condition is asked again after a task has returned, so an empty queue means that the
    // task has finished too. It must have noticed that its sender is gone and left the handler
    // alone.
    ASSERT_TRUE(main_.run_until([&] { return main_.pending() == 0; }));
    EXPECT_TRUE(handled_.launches.empty());

    // The next launch is handled as usual.
    const int genuine = connect_to(names().socket_path);
    write_all(genuine, launch_frame("/", {"orrimba"}));
    ASSERT_TRUE(main_.run_until([&] { return !handled_.launches.empty(); }));
    EXPECT_EQ(answer_on(genuine, 5000ms), Answer::ack);
    // Still one launch in total, so the abandoned one was not merely late.
    EXPECT_EQ(handled_.launches.size(), 1u);
    ::close(genuine);
}

TEST_F(SingleInstanceTest, MisbehavingPeersAreClosedUnansweredAndNeverReachTheHandler) {
    auto first = acquire();
    // The short timeout lets the silent and unfinished cases end quickly, and a limit of 64 makes
    // 65 the first size that is too large.
    auto receiver =
        receive_on(first.guard.listen_fd(), {.read_timeout = 50ms, .max_data_size = 64});
    // Builds the header alone, so that a case can announce a length other than the one it sends.
    const auto header = [](std::uint32_t type, std::uint32_t length) {
        const auto bytes = encode_frame_header({type, length});
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    struct Case {
        const char* name;
        std::string bytes;
    };
    // 0xFFFFFFFF is the largest length the header can carry. Adding the eight header bytes in 32
    // bits would wrap it to 7, so this row tries the limit check where an overflow would show.
    const Case cases[] = {
        {"silent", ""},
        {"half a header", "\x07\x06\0"s},
        {"announces more data than it sends", header(1543, 10) + "/"},
        {"oversized", header(1543, 65) + std::string(65, 'a')},
        {"oversized header alone", header(1543, 0xFFFFFFFF)},
        {"another type code", header(77, 2) + "/x"},
    };
    for (const auto& c : cases) {
        const int fd = connect_to(names().socket_path);
        ASSERT_GE(fd, 0);
        write_all(fd, c.bytes);
        // The receiver has to hang up by itself: "nothing" would mean a peer that is left waiting,
        // and "ack" a bad message that was taken as handled.
        EXPECT_EQ(answer_on(fd, 5000ms), Answer::closed) << c.name;
        ::close(fd);
    }
    // The largest allowed message still goes through.
    const int fd = connect_to(names().socket_path);
    // "/" and 63 letters make exactly 64 bytes. There is no NUL in them, so all of it is the
    // working directory and the argument list is empty.
    write_all(fd, frame_message(1543, "/" + std::string(63, 'a')));
    ASSERT_TRUE(main_.run_until([&] { return !handled_.launches.empty(); }));
    EXPECT_EQ(answer_on(fd, 5000ms), Answer::ack);
    // One launch after all the cases shows that none of the refused messages reached the handler
    // late.
    EXPECT_EQ(handled_.launches.size(), 1u);
    ::close(fd);
}

TEST_F(SingleInstanceTest, AnotherUsersProcessCannotDeliverNorReceiveALaunch) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    // Reachable for the other user only so that the uid checks themselves are
    // what stops it; the launcher's own folder and socket are private.
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0711), 0);
    auto first = acquire();
    ASSERT_GE(first.guard.listen_fd(), 0);
    ASSERT_EQ(::chmod(names().socket_path.c_str(), 0666), 0);

    // The order matters: groups and group id must change while the process is still root, because
    // after setuid() it no longer has the right. setgroups() drops the extra groups that would
    // otherwise be kept.
    const auto as_nobody = [] {
        return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
    };
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    // Children first: no thread exists yet in this process.
    const pid_t intruder = ::fork();
    ASSERT_GE(intruder, 0);
    if (intruder == 0) {
        char byte;
        // Waits for the parent's byte, which is written once the receiver is running, and gives up
        // root's rights before it connects.
        if (::read(go[0], &byte, 1) != 1 || !as_nobody()) ::_exit(10);
        const int fd = connect_to(names().socket_path);
        // Status 11 would mean that the connection itself failed, so the user check was never put
        // to the test.
        if (fd < 0) ::_exit(11);
        write_all(fd, launch_frame("/", {"orrimba", "orrimba://auth?code=stolen&nonce=x"}));
        const auto answer = answer_on(fd, 5000ms);
        ::_exit(answer == Answer::closed ? 0 : answer == Answer::ack ? 12 : 13);
    }
    const pid_t fooled_sender = ::fork();
    ASSERT_GE(fooled_sender, 0);
    if (fooled_sender == 0) {
        // The opposite direction: this sender must turn away from a listener run by someone else.
        // It needs no signal from the parent because the guard's socket is already listening.
        if (!as_nobody()) ::_exit(10);
        // Root's socket looks like an instance, but it is not this user's.
        const auto result =
            hand_off(names().socket_path, launch_frame("/", {"orrimba"}), {1, 1ms, 1s});
        ::_exit(result == HandOffResult::foreign_listener ? 0 : 11);
    }
    ::close(go[0]);

    auto receiver = receive_on(first.guard.listen_fd());
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    int intruder_status = -1;
    // The queue is pumped while the intruder runs, so a launch accepted by mistake would reach the
    // handler and show up in the checks below.
    main_.run_until([&] {
        int status;
        // WNOHANG makes waitpid() return 0 while the child is still running, so the loop goes on
        // pumping instead of blocking here.
        if (::waitpid(intruder, &status, WNOHANG) != intruder) return false;
        intruder_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    });
    EXPECT_EQ(intruder_status, 0);
    EXPECT_EQ(wait_exit_status(fooled_sender), 0);
    EXPECT_TRUE(handled_.launches.empty());
    EXPECT_EQ(main_.pending(), 0u);
}

TEST_F(SingleInstanceTest, StoppingWithALaunchInFlightNeverCallsTheHandlerAndFreesTheSender) {
    auto first = acquire();
    auto receiver = receive_on(first.guard.listen_fd());
    const int fd = connect_to(names().socket_path);
    write_all(fd, launch_frame("/", {"orrimba"}));
    ASSERT_TRUE(main_.wait_pending(1));

    receiver.reset();  // joins the thread; the posted task is still queued
    // Stopping closes the connection without an acknowledgement, so the sender learns at once that
    // it was not served and need not wait for its own timeout.
    EXPECT_EQ(answer_on(fd, 5000ms), Answer::closed);
    // The queued task has outlived its receiver. It is run by hand to show that it then does
    // nothing; it must not rely on the destroyed object.
    auto task = main_.take();
    ASSERT_TRUE(task.has_value());
    (*task)();
    EXPECT_TRUE(handled_.launches.empty());
    ::close(fd);
}

}  // namespace
}  // namespace orrimba::instance
