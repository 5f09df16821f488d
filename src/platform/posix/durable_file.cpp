#include "ports/durable_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orrimba::ports {
namespace {

std::string errno_text(std::string_view what, int error) {
    std::string text(what);
    text += ": ";
    text += std::strerror(error);
    return text;
}

}  // namespace

// Opened non-blocking so that a FIFO put in its place cannot hang start-up.
std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        std::string data;
        char buffer[16384];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) break;
            if (got == 0) {
                bytes = std::move(data);
                break;
            }
            data.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return bytes;
}

// Replaces `path` with `bytes` durably: a crash or power cut at any moment leaves either the old
// or the new complete file. The data reaches the disk before the rename makes it visible, and the
// folder is flushed after it so that the rename itself survives.
expected<void, std::string> replace_file_durably(const std::filesystem::path& path,
                                                 std::string_view bytes) {
    const std::filesystem::path temp_path = path.string() + ".tmp";
    // A temporary file left by an interrupted save, or anything else in its place, is removed
    // without following it; the new one must be a file this call created (O_EXCL), never a link
    // (O_NOFOLLOW), so a save can write nowhere but into its own new file.
    if (::unlink(temp_path.c_str()) != 0 && errno != ENOENT) {
        return unexpected(errno_text("remove stale temporary file", errno));
    }
    const int fd =
        ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return unexpected(errno_text("create temporary file", errno));
    // The replaced file keeps its permission bits (a private 0600 file stays private).
    if (struct stat existing{}; ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        if (::fchmod(fd, existing.st_mode & 07777) != 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temp_path.c_str());
            return unexpected(errno_text("keep permissions", error));
        }
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return unexpected(errno_text("write temporary file", error));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        return unexpected(errno_text("flush temporary file", error));
    }
    if (::close(fd) != 0) return unexpected(errno_text("close temporary file", errno));
    if (::rename(temp_path.c_str(), path.c_str()) != 0) {
        return unexpected(errno_text("replace file", errno));
    }

    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return unexpected(errno_text("open folder", errno));
    // EINVAL: a file system that cannot flush folders; the rename is as durable as it gets there.
    const int synced = ::fsync(dir_fd);
    const int sync_error = errno;
    ::close(dir_fd);
    if (synced != 0 && sync_error != EINVAL)
        return unexpected(errno_text("flush folder", sync_error));
    return {};
}

}  // namespace orrimba::ports
