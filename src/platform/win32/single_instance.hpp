// The single-instance guard on Windows: at most one launcher per logon
// session.
//
// The first instance owns the named mutex "<identifier>-sim" (session
// namespace, no prefix) and a hidden, zero-size message window of class
// "<identifier>-sic" and title "<identifier>-siw". A later launch finds the
// mutex already there (or is denied it: a first instance started elevated),
// finds that window among any others of that class and title whose process
// is this user's program at no lower integrity level (instance/
// hand_off_target.hpp), lets its process take the foreground, sends it a
// WM_COPYDATA forwarded-launch message (dwData 1543, see
// instance/launch_message.hpp) and ends with status 0.
//
// This runs first in every launch, before any web-view work: keep it small.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "instance/hand_off_timing.hpp"
#include "instance/launch_message.hpp"

namespace orrimba::platform::win32 {

struct InstanceNames {
    std::wstring mutex;         // identifier + "-sim"
    std::wstring window_class;  // identifier + "-sic"
    std::wstring window_title;  // identifier + "-siw"
};

InstanceNames instance_names(std::string_view identifier);

using LaunchHandler = std::function<void(instance::ForwardedLaunch)>;

// What the first instance keeps for its whole life: the owned mutex and the
// hidden window, which lives on the thread that made it (the main thread) and
// receives later launches through that thread's message loop. Destroy it on
// that thread.
class InstanceGuard {
public:
    virtual ~InstanceGuard() = default;
    // Launches that arrive before a handler is set wait, in order, and reach
    // the handler when it is set. Main thread.
    virtual void set_launch_handler(LaunchHandler handler) = 0;
};

enum class LaunchRole { first_instance, handed_off };

// What happened to a later launch's hand-off. The launcher ignores it (it
// exits 0 whatever happened); tests look at it.
enum class HandOffResult {
    delivered,    // the running instance's window handled the message
    timed_out,    // no answer within the timeout
    no_instance,  // the window was never found
    dropped,      // the window did not take it, or went away, or it was too big to send
};

using HandOffTiming = instance::HandOffTiming;

struct GuardOutcome {
    LaunchRole role = LaunchRole::first_instance;
    std::unique_ptr<InstanceGuard>
        guard;  // the first instance's; may be null when it had to give up
    HandOffResult hand_off = HandOffResult::no_instance;  // meaningful for a later launch
};

// Entry point for the process entry, before anything else runs, on the main
// thread. `arguments` are the process's command line in UTF-8, program path
// first; `working_directory` may be empty when it cannot be read.
GuardOutcome acquire_or_hand_off(std::string_view identifier,
                                 const std::vector<std::string>& arguments,
                                 std::string_view working_directory,
                                 const HandOffTiming& timing = {});

// The process's own command line in UTF-8 (CommandLineToArgvW), program path first.
std::vector<std::string> command_line_arguments();
// The working directory in UTF-8; empty when it cannot be read.
std::string current_working_directory();

}  // namespace orrimba::platform::win32
