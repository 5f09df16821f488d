// The single-instance guard: at most one launcher per user.
//
// The first instance holds an exclusive flock() on "<folder>/<identifier>-sim"
// (the kernel drops it when the process dies, however it dies) and listens on
// the Unix stream socket "<folder>/<identifier>-siw". A later launch finds the
// lock taken, hands its working directory and command line to the running
// instance through that socket (see launch_message.hpp), and ends.
//
// <folder> is $XDG_RUNTIME_DIR when it is a directory owned by the user, or
// else the private folder /tmp/<identifier>-<uid> (mode 0700).
//
// This runs before any GUI library is loaded, in every launch: keep it small.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "instance/hand_off_timing.hpp"

namespace orrimba::platform::posix {

struct InstanceNames {
    std::string lock_path;
    std::string socket_path;
};

InstanceNames instance_names(std::string_view folder, std::string_view identifier);

// The folder that holds the guard's lock and socket, or nullopt when no
// trustworthy folder exists (the guard then cannot work; see acquire_or_hand_off).
std::optional<std::string> runtime_folder(std::string_view identifier);

// The private folder "<parent>/<identifier>-<uid>": created with mode 0700 if
// missing; an existing one is accepted only if it is a real directory (not a
// symbolic link) owned by this user with mode 0700 exactly.
std::optional<std::string> private_runtime_folder(std::string_view parent,
                                                  std::string_view identifier);

// What the first instance keeps for its whole life: the held lock and the
// listening socket. Either may be missing (-1) when the guard had to give up;
// the process then runs as the first instance anyway. Destroying it (or
// release()) removes the socket file while the lock is still held, so it never
// removes the socket of an instance started after this one.
class InstanceGuard {
public:
    InstanceGuard() = default;
    InstanceGuard(int lock_fd, int listen_fd, std::string socket_path);
    InstanceGuard(InstanceGuard&& other) noexcept;
    InstanceGuard& operator=(InstanceGuard&& other) noexcept;
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;
    ~InstanceGuard();

    int lock_fd() const { return lock_fd_; }
    // Non-blocking, close-on-exec; hand it to LaunchReceiver. -1 when there is
    // no socket: later launches then find no instance and are dropped.
    int listen_fd() const { return listen_fd_; }
    const std::string& socket_path() const { return socket_path_; }

    void release();

private:
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    std::string socket_path_;
};

enum class LaunchRole { first_instance, handed_off };

// What happened to a later launch's hand-off. The launcher ignores it (it
// exits 0 whatever happened); tests and benchmarks look at it.
enum class HandOffResult {
    acknowledged,     // the running instance handled the launch
    dropped,          // the running instance closed the connection without handling it
    timed_out,        // no answer in time
    no_instance,      // no socket found within the attempts
    foreign_listener  // the socket belongs to another user: nothing was sent
};

using HandOffTiming = instance::HandOffTiming;

struct GuardOutcome {
    LaunchRole role = LaunchRole::first_instance;
    InstanceGuard guard;                                  // held only by the first instance
    HandOffResult hand_off = HandOffResult::no_instance;  // meaningful for a later launch
};

// Entry point for main(), before anything else runs. On `handed_off` the
// process must end with exit status 0. Call it while the process has a single
// thread: it changes the umask for a moment.
GuardOutcome acquire_or_hand_off(std::string_view identifier, int argc, char** argv);

// The same with the folder given (empty: no usable folder) and the working
// directory and command line to forward in a later launch.
GuardOutcome acquire_or_hand_off_in(std::string_view folder, std::string_view identifier,
                                    std::string_view working_directory,
                                    std::span<char* const> arguments,
                                    const HandOffTiming& timing = {});

// Connects to `socket_path` (retrying as `timing` says), sends `frame` and
// waits for the acknowledgement.
HandOffResult hand_off(const std::string& socket_path, std::string_view frame,
                       const HandOffTiming& timing = {});

// This process's working directory, or empty text when it cannot be read.
std::string current_working_directory();

}  // namespace orrimba::platform::posix
