// The first instance's side of the hand-off: accepts later launches on the
// guard's listening socket and hands each forwarded launch to the main thread.
//
// A background thread does all socket work, so the main loop never waits on a
// peer. A connection must come from this user (SO_PEERCRED), must deliver its
// whole message within `read_timeout` and may carry at most `max_data_size`
// bytes of data; otherwise it is closed unanswered. When every slot is taken,
// the oldest connection still sending makes room for a new one, so silent or
// slow peers cannot keep a real later launch out. A launch whose sender has
// hung up by the time the handler would run is dropped unhandled. Launches reach the handler
// one at a time, in the order their messages were complete; the sender gets its
// acknowledgement once the handler has returned.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <system_error>

#include "instance/launch_message.hpp"
#include "util/expected.hpp"

namespace orrimba::platform::posix {

using MainThreadTask = std::move_only_function<void()>;
// Runs the task on the main thread, later, in the order posted.
using PostToMainThread = std::function<void(MainThreadTask)>;
using LaunchHandler = std::function<void(instance::ForwardedLaunch)>;

struct ReceiverLimits {
    std::chrono::milliseconds read_timeout{2'000};
    std::size_t max_data_size = instance::max_launch_data_size;
    std::size_t max_connections = 32;  // more wait in the listen backlog
};

class LaunchReceiver {
public:
    // `listen_fd` stays owned by the caller (InstanceGuard) and must outlive the
    // receiver. Create and destroy the receiver on the main thread, the one
    // `post` runs tasks on; the handler is then never called after destruction.
    static orrimba::expected<std::unique_ptr<LaunchReceiver>, std::error_code> start(
        int listen_fd, PostToMainThread post, LaunchHandler handler, ReceiverLimits limits = {});

    LaunchReceiver(const LaunchReceiver&) = delete;
    LaunchReceiver& operator=(const LaunchReceiver&) = delete;
    // Stops and joins the thread promptly; unanswered senders see the
    // connection close.
    ~LaunchReceiver();

private:
    struct Shared;
    class Worker;

    LaunchReceiver();

    std::shared_ptr<Shared> shared_;
    std::unique_ptr<Worker> worker_;
};

}  // namespace orrimba::platform::posix
