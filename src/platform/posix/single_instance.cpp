#include "platform/posix/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "instance/launch_message.hpp"

namespace orrimba::platform::posix {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view lock_suffix = "-sim";
// The socket stands where the hidden message window stands on other systems,
// so it takes the window title's suffix.
constexpr std::string_view socket_suffix = "-siw";

bool fill_address(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

void close_retaining_errno(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

// Listening socket at `path`, replacing whatever a crashed instance left
// there. Only the lock holder calls this, so nobody else's socket is removed.
int listen_at(const std::string& path) {
    sockaddr_un address;
    if (!fill_address(path, address)) return -1;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The socket file takes its mode from the umask; make it 0600 from the
    // start rather than chmod it after it is reachable.
    const mode_t old_mask = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(old_mask);
    if (bound != 0 || ::listen(fd, SOMAXCONN) != 0) {
        close_retaining_errno(fd);
        return -1;
    }
    return fd;
}

void sleep_for(std::chrono::milliseconds duration) {
    timespec remaining{static_cast<time_t>(duration.count() / 1000),
                       static_cast<long>(duration.count() % 1000) * 1'000'000};
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

int connect_with_retries(const sockaddr_un& address, const HandOffTiming& timing) {
    for (int attempt = 0; attempt < timing.attempts; ++attempt) {
        if (attempt > 0) sleep_for(timing.retry_interval);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        // Non-blocking, so a full backlog (EAGAIN) is one more failed attempt
        // instead of an unbounded wait.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

int milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Waits for `events` on `fd` until `deadline`: true when ready.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, milliseconds_until(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

HandOffResult send_and_wait(int fd, std::string_view frame, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < frame.size()) {
        const auto n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_for(fd, POLLOUT, deadline)) return HandOffResult::timed_out;
        } else if (errno != EINTR) {
            return HandOffResult::dropped;
        }
    }
    for (;;) {
        unsigned char answer = 0;
        const auto n = ::recv(fd, &answer, 1, 0);
        if (n == 1) {
            return answer == instance::launch_handled_ack ? HandOffResult::acknowledged
                                                          : HandOffResult::dropped;
        }
        if (n == 0) return HandOffResult::dropped;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_for(fd, POLLIN, deadline)) return HandOffResult::timed_out;
        } else if (errno != EINTR) {
            return HandOffResult::dropped;
        }
    }
}

GuardOutcome first_instance(InstanceGuard guard = {}) {
    return {LaunchRole::first_instance, std::move(guard), HandOffResult::no_instance};
}

}  // namespace

InstanceNames instance_names(std::string_view folder, std::string_view identifier) {
    std::string base{folder};
    base.push_back('/');
    base.append(identifier);
    return {base + std::string{lock_suffix}, base + std::string{socket_suffix}};
}

std::optional<std::string> runtime_folder(std::string_view identifier) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/') {
        struct stat info;
        if (::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid()) {
            return std::string{runtime};
        }
    }
    return private_runtime_folder("/tmp", identifier);
}

std::optional<std::string> private_runtime_folder(std::string_view parent,
                                                  std::string_view identifier) {
    std::string path{parent};
    path.push_back('/');
    path.append(identifier);
    path.push_back('-');
    path.append(std::to_string(::getuid()));

    const bool created = ::mkdir(path.c_str(), 0700) == 0;
    if (!created && errno != EEXIST) return std::nullopt;
    // O_NOFOLLOW: a symbolic link planted at this name is refused, not followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // A folder made just now is ours; the umask may have narrowed its mode.
    if (created) ::fchmod(fd, 0700);
    struct stat info;
    const bool trusted = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) &&
                         info.st_uid == ::getuid() && (info.st_mode & 07777) == 0700;
    ::close(fd);
    // Anything else could be someone else's trap (another user could read the
    // forwarded command lines or stand in for the instance): the caller then
    // runs without the guard rather than trust it.
    if (!trusted) return std::nullopt;
    return path;
}

InstanceGuard::InstanceGuard(int lock_fd, int listen_fd, std::string socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

InstanceGuard::InstanceGuard(InstanceGuard&& other) noexcept
    : lock_fd_(std::exchange(other.lock_fd_, -1)),
      listen_fd_(std::exchange(other.listen_fd_, -1)),
      socket_path_(std::move(other.socket_path_)) {}

InstanceGuard& InstanceGuard::operator=(InstanceGuard&& other) noexcept {
    if (this != &other) {
        release();
        lock_fd_ = std::exchange(other.lock_fd_, -1);
        listen_fd_ = std::exchange(other.listen_fd_, -1);
        socket_path_ = std::move(other.socket_path_);
    }
    return *this;
}

InstanceGuard::~InstanceGuard() { release(); }

void InstanceGuard::release() {
    // Socket first, lock last: until the lock is released no other instance
    // can have bound a socket of its own at this path.
    if (listen_fd_ >= 0) {
        ::unlink(socket_path_.c_str());
        ::close(std::exchange(listen_fd_, -1));
    }
    if (lock_fd_ >= 0) ::close(std::exchange(lock_fd_, -1));
    socket_path_.clear();
}

std::string current_working_directory() {
    std::vector<char> buffer(256);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string{buffer.data()};
        if (errno != ERANGE || buffer.size() >= (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
}

HandOffResult hand_off(const std::string& socket_path, std::string_view frame,
                       const HandOffTiming& timing) {
    sockaddr_un address;
    if (!fill_address(socket_path, address)) return HandOffResult::no_instance;
    const int fd = connect_with_retries(address, timing);
    if (fd < 0) return HandOffResult::no_instance;
    // The folder is the user's own, but check who listens before a command
    // line (which may carry a sign-in code) leaves this process.
    ucred peer{};
    socklen_t peer_size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 ||
        peer.uid != ::getuid()) {
        ::close(fd);
        return HandOffResult::foreign_listener;
    }
    const auto result = send_and_wait(fd, frame, Clock::now() + timing.answer_timeout);
    ::close(fd);
    return result;
}

GuardOutcome acquire_or_hand_off_in(std::string_view folder, std::string_view identifier,
                                    std::string_view working_directory,
                                    std::span<char* const> arguments, const HandOffTiming& timing) {
    // No trustworthy folder: the guard cannot work, so run unguarded rather
    // than refuse to start.
    if (folder.empty()) return first_instance();
    auto names = instance_names(folder, identifier);

    const int lock_fd =
        ::open(names.lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_fd < 0) return first_instance();
    int locked;
    do {
        locked = ::flock(lock_fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const bool held_elsewhere = errno == EWOULDBLOCK;
        ::close(lock_fd);
        if (!held_elsewhere) return first_instance();

        std::vector<std::string> texts;
        texts.reserve(arguments.size());
        for (const char* argument : arguments) texts.emplace_back(argument ? argument : "");
        const auto data = instance::encode_launch_data(working_directory, texts);
        // The running instance would drop it unread; spare it the bytes.
        if (data.size() > instance::max_launch_data_size) {
            return {LaunchRole::handed_off, {}, HandOffResult::dropped};
        }
        const auto result =
            hand_off(names.socket_path,
                     instance::frame_message(instance::launch_message_type, data), timing);
        return {LaunchRole::handed_off, {}, result};
    }

    const int listen_fd = listen_at(names.socket_path);
    return first_instance(InstanceGuard{
        lock_fd, listen_fd, listen_fd >= 0 ? std::move(names.socket_path) : std::string{}});
}

GuardOutcome acquire_or_hand_off(std::string_view identifier, int argc, char** argv) {
    const auto folder = runtime_folder(identifier);
    const std::span<char* const> arguments{argv, argc > 0 ? static_cast<std::size_t>(argc) : 0};
    return acquire_or_hand_off_in(folder.value_or(std::string{}), identifier,
                                  current_working_directory(), arguments);
}

}  // namespace orrimba::platform::posix
