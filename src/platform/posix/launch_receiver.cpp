#include "platform/posix/launch_receiver.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orrimba::platform::posix {
namespace {

using Clock = std::chrono::steady_clock;

// After accept() fails for want of descriptors or memory, the listening
// socket stays readable; wait this long instead of spinning on it.
constexpr std::chrono::milliseconds accept_pause{100};

bool peer_is_this_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

// True when the peer has closed its end: its sender stopped waiting.
bool sender_gone(int fd) {
    pollfd peer{fd, POLLRDHUP, 0};
    return ::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

int milliseconds_until(Clock::time_point deadline, Clock::time_point now) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    return left.count() < 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 60'000));
}

}  // namespace

struct LaunchReceiver::Shared {
    LaunchHandler handler;  // used on the main thread only
    std::mutex mutex;
    bool stopping = false;               // guarded by mutex
    std::vector<std::uint64_t> handled;  // guarded by mutex: launches whose handler returned
    int wake_fd = -1;                    // eventfd; wakes the worker to stop or to answer

    void wake() const { ::eventfd_write(wake_fd, 1); }
};

class LaunchReceiver::Worker {
public:
    Worker(int listen_fd, PostToMainThread post, ReceiverLimits limits,
           std::shared_ptr<Shared> shared)
        : listen_fd_(listen_fd),
          post_(std::move(post)),
          limits_(limits),
          shared_(std::move(shared)) {}

    ~Worker() {
        for (auto& connection : connections_) ::close(connection.fd);
    }

    void run() noexcept;

    std::thread thread;

private:
    enum class Stage { reading, waiting_for_handler };

    struct Connection {
        int fd = -1;
        std::uint64_t id = 0;
        Clock::time_point deadline;
        Stage stage = Stage::reading;
        std::array<unsigned char, instance::frame_header_size> header_bytes{};
        std::size_t header_received = 0;
        instance::FrameHeader header;
        std::string data;
    };

    enum class ReadOutcome { more, complete, closed };

    bool handle_wake();  // false: stop
    std::vector<Connection>::iterator oldest_incomplete();
    void accept_connections(Clock::time_point now);
    ReadOutcome read_from(Connection& connection);
    void finish_message(Connection& connection);
    void dispatch_next();
    void close_connection(std::uint64_t id, bool acknowledge);

    const int listen_fd_;
    const PostToMainThread post_;
    const ReceiverLimits limits_;
    const std::shared_ptr<Shared> shared_;

    std::vector<Connection> connections_;
    std::deque<std::pair<std::uint64_t, instance::ForwardedLaunch>> ready_;  // in completion order
    std::optional<std::uint64_t> in_handler_;
    std::uint64_t next_id_ = 1;
    Clock::time_point accept_paused_until_{};
};

void LaunchReceiver::Worker::run() noexcept {
    try {
        std::vector<pollfd> fds;
        std::vector<std::uint64_t> polled_ids;
        for (;;) {
            const auto now = Clock::now();
            fds.clear();
            polled_ids.clear();
            fds.push_back({shared_->wake_fd, POLLIN, 0});
            const bool accepting = (connections_.size() < limits_.max_connections ||
                                    oldest_incomplete() != connections_.end()) &&
                                   now >= accept_paused_until_;
            fds.push_back({accepting ? listen_fd_ : -1, POLLIN, 0});
            std::optional<Clock::time_point> next_deadline;
            if (!accepting && connections_.size() < limits_.max_connections) {
                next_deadline = accept_paused_until_;
            }
            for (const auto& connection : connections_) {
                if (connection.stage != Stage::reading) continue;
                fds.push_back({connection.fd, POLLIN, 0});
                polled_ids.push_back(connection.id);
                if (!next_deadline || connection.deadline < *next_deadline) {
                    next_deadline = connection.deadline;
                }
            }
            const int timeout = next_deadline ? milliseconds_until(*next_deadline, now) : -1;
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;

            if ((fds[0].revents & POLLIN) && !handle_wake()) return;
            if (fds[1].revents & POLLIN) accept_connections(Clock::now());

            for (std::size_t i = 0; i < polled_ids.size(); ++i) {
                if (fds[i + 2].revents == 0) continue;
                const auto it =
                    std::find_if(connections_.begin(), connections_.end(),
                                 [&](const Connection& c) { return c.id == polled_ids[i]; });
                if (it == connections_.end()) continue;
                switch (read_from(*it)) {
                    case ReadOutcome::more:
                        break;
                    case ReadOutcome::complete:
                        finish_message(*it);
                        break;
                    case ReadOutcome::closed:
                        close_connection(it->id, false);
                        break;
                }
            }

            // A peer that is slow or silent loses its connection, and nobody
            // else waits for it.
            const auto after = Clock::now();
            std::vector<std::uint64_t> expired;
            for (const auto& connection : connections_) {
                if (connection.stage == Stage::reading && connection.deadline <= after) {
                    expired.push_back(connection.id);
                }
            }
            for (const auto id : expired) close_connection(id, false);

            dispatch_next();
        }
    } catch (...) {
        // Out of memory: stop receiving; later launches time out on their own.
    }
}

bool LaunchReceiver::Worker::handle_wake() {
    eventfd_t count;
    ::eventfd_read(shared_->wake_fd, &count);
    std::vector<std::uint64_t> handled;
    {
        std::lock_guard lock{shared_->mutex};
        if (shared_->stopping) return false;
        handled.swap(shared_->handled);
    }
    for (const auto id : handled) {
        if (in_handler_ == id) in_handler_.reset();
        close_connection(id, true);
    }
    return true;
}

// Connections are kept in the order they were accepted, so the first one still
// reading is the oldest.
std::vector<LaunchReceiver::Worker::Connection>::iterator
LaunchReceiver::Worker::oldest_incomplete() {
    return std::find_if(connections_.begin(), connections_.end(),
                        [](const Connection& c) { return c.stage == Stage::reading; });
}

void LaunchReceiver::Worker::accept_connections(Clock::time_point now) {
    for (;;) {
        // All slots taken: the oldest connection that has not finished its
        // message makes room, so silent or slow peers cannot keep a real
        // later launch out. Finished messages keep their place.
        if (connections_.size() >= limits_.max_connections) {
            const auto oldest = oldest_incomplete();
            if (oldest == connections_.end()) return;
            close_connection(oldest->id, false);
        }
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                accept_paused_until_ = now + accept_pause;
            }
            return;  // EAGAIN: none left; anything else: the peer gave up already
        }
        // Another user's process must not reach the handler: drop it unread.
        if (!peer_is_this_user(fd)) {
            ::close(fd);
            continue;
        }
        Connection connection;
        connection.fd = fd;
        connection.id = next_id_++;
        connection.deadline = now + limits_.read_timeout;
        connections_.push_back(std::move(connection));
        // A real sender writes its whole message as it connects: read what is
        // there now, so a finished message cannot be pushed out by the peers
        // accepted after it.
        Connection& added = connections_.back();
        switch (read_from(added)) {
            case ReadOutcome::more:
                break;
            case ReadOutcome::complete:
                finish_message(added);
                break;
            case ReadOutcome::closed:
                close_connection(added.id, false);
                break;
        }
    }
}

LaunchReceiver::Worker::ReadOutcome LaunchReceiver::Worker::read_from(Connection& connection) {
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        const bool in_header = connection.header_received < instance::frame_header_size;
        std::size_t wanted;
        if (in_header) {
            wanted = instance::frame_header_size - connection.header_received;
        } else {
            const std::size_t left = connection.header.length - connection.data.size();
            if (left == 0) return ReadOutcome::complete;
            wanted = std::min(left, buffer.size());
        }
        // Read exactly up to the end of the message and no further.
        char* target = in_header ? reinterpret_cast<char*>(connection.header_bytes.data()) +
                                       connection.header_received
                                 : buffer.data();
        const auto n = ::recv(connection.fd, target, wanted, 0);
        if (n == 0) return ReadOutcome::closed;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? ReadOutcome::more
                                                           : ReadOutcome::closed;
        }
        if (in_header) {
            connection.header_received += static_cast<std::size_t>(n);
            if (connection.header_received == instance::frame_header_size) {
                connection.header = instance::decode_frame_header(connection.header_bytes.data());
                if (connection.header.length > limits_.max_data_size) return ReadOutcome::closed;
            }
        } else {
            connection.data.append(buffer.data(), static_cast<std::size_t>(n));
        }
    }
}

void LaunchReceiver::Worker::finish_message(Connection& connection) {
    auto launch = instance::decode_launch(connection.header.type, connection.data);
    if (!launch) {
        // Not a launch: ignored, and the sender need not wait for an answer.
        close_connection(connection.id, false);
        return;
    }
    connection.stage = Stage::waiting_for_handler;
    connection.data = std::string{};
    ready_.emplace_back(connection.id, std::move(*launch));
}

void LaunchReceiver::Worker::dispatch_next() {
    if (in_handler_ || ready_.empty()) return;
    // Not a structured binding: lambdas cannot capture those before C++20 in every compiler.
    const std::uint64_t id = ready_.front().first;
    instance::ForwardedLaunch launch = std::move(ready_.front().second);
    ready_.pop_front();
    const auto it = std::find_if(connections_.begin(), connections_.end(),
                                 [&](const Connection& c) { return c.id == id; });
    if (it == connections_.end()) return;
    in_handler_ = id;
    // The connection stays open (and its descriptor valid) until the worker
    // has seen the handled mark, which only this task sets.
    post_([shared = shared_, id, fd = it->fd, launch = std::move(launch)]() mutable {
        {
            std::lock_guard lock{shared->mutex};
            if (shared->stopping) return;
        }
        // A sender that gave up waiting has told its user the launch failed;
        // acting on it now (maybe minutes later, maybe with a sign-in code)
        // would surprise them.
        if (!sender_gone(fd)) {
            try {
                shared->handler(std::move(launch));
            } catch (...) {
                // The launch counts as handled either way; the sender must not hang.
            }
        }
        std::lock_guard lock{shared->mutex};
        if (shared->stopping) return;
        shared->handled.push_back(id);
        shared->wake();
    });
}

void LaunchReceiver::Worker::close_connection(std::uint64_t id, bool acknowledge) {
    const auto it = std::find_if(connections_.begin(), connections_.end(),
                                 [&](const Connection& c) { return c.id == id; });
    if (it == connections_.end()) return;
    if (acknowledge) {
        // One byte into an idle socket's buffer never blocks; if the sender
        // has gone, there is nobody left to tell.
        const unsigned char ack = instance::launch_handled_ack;
        ::send(it->fd, &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    ::close(it->fd);
    connections_.erase(it);
}

LaunchReceiver::LaunchReceiver() = default;

orrimba::expected<std::unique_ptr<LaunchReceiver>, std::error_code> LaunchReceiver::start(
    int listen_fd, PostToMainThread post, LaunchHandler handler, ReceiverLimits limits) {
    if (listen_fd < 0 || !post || !handler) {
        return orrimba::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    // The worker must never block in accept() on a connection that vanished
    // between poll() and accept().
    const int flags = ::fcntl(listen_fd, F_GETFL);
    if (flags < 0 || ::fcntl(listen_fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return orrimba::unexpected(std::error_code(errno, std::system_category()));
    }
    const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) return orrimba::unexpected(std::error_code(errno, std::system_category()));

    std::unique_ptr<LaunchReceiver> receiver{new LaunchReceiver};
    receiver->shared_ = std::make_shared<Shared>();
    receiver->shared_->handler = std::move(handler);
    receiver->shared_->wake_fd = wake_fd;
    receiver->worker_ =
        std::make_unique<Worker>(listen_fd, std::move(post), limits, receiver->shared_);
    try {
        receiver->worker_->thread =
            std::thread{[worker = receiver->worker_.get()] { worker->run(); }};
    } catch (const std::system_error& error) {
        receiver->worker_.reset();
        ::close(wake_fd);
        receiver->shared_->wake_fd = -1;
        return orrimba::unexpected(error.code());
    }
    return receiver;
}

LaunchReceiver::~LaunchReceiver() {
    if (!shared_) return;
    {
        std::lock_guard lock{shared_->mutex};
        shared_->stopping = true;
    }
    if (worker_ && worker_->thread.joinable()) {
        shared_->wake();
        worker_->thread.join();
    }
    worker_.reset();  // closes the connections still open
    if (shared_->wake_fd >= 0) ::close(shared_->wake_fd);
}

}  // namespace orrimba::platform::posix
