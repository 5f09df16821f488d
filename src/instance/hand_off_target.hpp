// Which running process a later launch may hand its command line to, and
// when the guard's lock says that a first instance runs. The facts are read
// by the platform's guard; the rules are here so that they can be tested
// where the system cannot show every case (integrity levels, for one).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orrimba::instance {

// What a later launch learnt about the process behind a window of the
// guard's class and title. Unknown facts (the token could not be read) are
// empty and count against it.
struct WindowOwner {
    std::optional<bool> same_user;               // the token's user is this process's user
    std::optional<std::uint32_t> integrity_rid;  // the mandatory label's RID
    std::string_view image_path;                 // the program it runs; empty when unknown
};

// Only a process of this user, at an integrity level no lower than this
// process's own, running a program of the same file name (compared without
// regard to ASCII case) as `own_image_name` may receive the launch: any other
// program can make a window of that class and title, and would otherwise be
// handed the sign-in callback's URL.
bool may_receive_launch(const WindowOwner& owner, std::uint32_t own_integrity_rid,
                        std::string_view own_image_name);

// The file name of a Windows or POSIX path: what follows the last '\' or '/'.
std::string_view image_file_name(std::string_view path);

// How creating the guard's named lock went.
enum class LockOutcome {
    created,         // this process made it: the first instance
    already_exists,  // opened an existing one
    access_denied,   // one exists that this process may not open (a first instance at a
                     // higher integrity level, for one)
    failed,          // any other failure
};

// A lock that exists, whether or not this process may open it, means a first
// instance runs; only a created lock, or a failure that says nothing about
// one, makes this the first instance.
bool is_later_launch(LockOutcome outcome);

}  // namespace orrimba::instance
