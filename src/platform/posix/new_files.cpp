#include "ports/new_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/posix/new_files.hpp"

namespace {

std::string errno_text(std::string_view what, const std::filesystem::path& path, int error) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

std::error_code errno_code(int error) { return std::error_code(error, std::generic_category()); }

struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) ::close(fd);
    }
};

struct DirectoryCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// How a file system says it has no hard links: vfat and exFAT answer EPERM, some network
// mounts EOPNOTSUPP, and a kernel or sandbox without the call ENOSYS. EMLINK (the file has all
// the links it may have) is no reason to fail either.
bool no_hard_links(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK;
}

// How a file system says it cannot rename without replacing.
bool no_rename_noreplace(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

int system_rename_noreplace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

}  // namespace

namespace orrimba::platform::posix {

NamingCalls system_naming_calls() { return NamingCalls{::link, system_rename_noreplace}; }

expected<void, std::error_code> rename_without_replacing(const std::filesystem::path& from,
                                                         const std::filesystem::path& to,
                                                         const NamingCalls& calls) {
    if (calls.link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return {};
    }
    if (!no_hard_links(errno)) return unexpected(errno_code(errno));
    if (calls.rename_noreplace(from.c_str(), to.c_str()) == 0) return {};
    if (!no_rename_noreplace(errno)) return unexpected(errno_code(errno));
    // Neither: the name is claimed by a file made new, which only then is replaced by ours.
    {
        FileCloser claim{
            ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (claim.fd < 0) return unexpected(errno_code(errno));
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        return unexpected(errno_code(error));
    }
    return {};
}

}  // namespace orrimba::platform::posix

namespace orrimba::ports {

expected<std::filesystem::path, std::string> make_private_folder(
    const std::filesystem::path& parent, std::string_view prefix) {
    // mkdtemp makes the folder with mode 0700 and a name nobody could have taken first.
    std::string name = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(name.data()) == nullptr) {
        return unexpected(errno_text("cannot make a private folder in", parent, errno));
    }
    return std::filesystem::path(name);
}

expected<void, std::string> write_new_file(const std::filesystem::path& path,
                                           std::span<const std::byte> bytes) {
    FileCloser file{
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (file.fd < 0) return unexpected(errno_text("cannot make", path, errno));
    while (!bytes.empty()) {
        const ssize_t written = ::write(file.fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return unexpected(errno_text("cannot write", path, errno));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0) return unexpected(errno_text("cannot write", path, errno));
    return {};
}

void remove_private_folders(const std::filesystem::path& parent, std::string_view prefix) {
    std::unique_ptr<DIR, DirectoryCloser> dir(::opendir(parent.c_str()));
    if (!dir) return;
    const uid_t me = ::geteuid();
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(prefix)) continue;
        const std::filesystem::path path = parent / std::string(name);
        struct stat info {};
        // Only what this user made; another user's folder in a shared /tmp is theirs.
        if (::lstat(path.c_str(), &info) != 0 || info.st_uid != me) continue;
        std::error_code ignored;
        if (S_ISLNK(info.st_mode)) {
            ::unlink(path.c_str());
        } else if (S_ISDIR(info.st_mode)) {
            std::filesystem::remove_all(path, ignored);  // never follows the links inside
        }
    }
}

expected<void, std::error_code> rename_without_replacing(const std::filesystem::path& from,
                                                         const std::filesystem::path& to) {
    return platform::posix::rename_without_replacing(from, to,
                                                     platform::posix::system_naming_calls());
}

expected<void, std::error_code> make_not_executable(const std::filesystem::path& path) {
    FileCloser file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (file.fd < 0) return unexpected(errno_code(errno));
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return unexpected(errno_code(errno));
    const mode_t mode = info.st_mode & 07777 & ~static_cast<mode_t>(S_IXUSR | S_IXGRP | S_IXOTH);
    if (mode != (info.st_mode & 07777) && ::fchmod(file.fd, mode) != 0) {
        return unexpected(errno_code(errno));
    }
    return {};
}

}  // namespace orrimba::ports
