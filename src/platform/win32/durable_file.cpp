#include "ports/durable_file.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide.hpp"

namespace orrimba::ports {
namespace {

using platform::win32::UniqueHandle;

std::string error_text(std::string_view what, DWORD error) {
    std::string text(what);
    text += ": ";
    wchar_t* message = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    if (length != 0 && message != nullptr) {
        std::wstring_view line(message, length);
        while (!line.empty() &&
               (line.back() == L'\n' || line.back() == L'\r' || line.back() == L' '))
            line.remove_suffix(1);
        text += platform::win32::narrow(line);
    } else {
        text += "error " + std::to_string(error);
    }
    if (message != nullptr) LocalFree(message);
    return text;
}

std::string last_error_text(std::string_view what) { return error_text(what, GetLastError()); }

bool missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Removes whatever is at `path` without following it: a file, a file symlink, or a junction or
// folder symlink (the link itself, never what it points to). A real folder stays and fails.
expected<void, std::string> remove_without_following(const std::wstring& path) {
    constexpr std::string_view what = "remove stale temporary file";
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (missing(error)) return {};
        return unexpected(error_text(what, error));
    }
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    bool removed = false;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (!link) return unexpected(std::string(what) + ": a folder is in its place");
        removed = RemoveDirectoryW(path.c_str());
    } else {
        // DeleteFileW refuses read-only files; unlink on POSIX does not care.
        if (!link && (attributes & FILE_ATTRIBUTE_READONLY))
            SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        removed = DeleteFileW(path.c_str());
    }
    if (removed) return {};
    const DWORD error = GetLastError();
    if (missing(error)) return {};
    return unexpected(error_text(what, error));
}

}  // namespace

// Opened without following reparse points and checked with the handle, so that a link, a folder
// or a device (a pipe or console put in its place) is refused without a read that could wait.
std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
    const UniqueHandle file(CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!platform::win32::valid_handle(file)) return std::nullopt;
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
    if (info.dwFileAttributes &
        (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
        return std::nullopt;
    std::string data;
    char buffer[16384];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
        if (got == 0) return data;
        data.append(buffer, got);
    }
}

// Replaces `path` with `bytes` durably: a crash or power cut at any moment leaves either the old
// or the new complete file. The temporary file is written through and flushed before one
// write-through rename (MoveFileExW) puts it in place. Not ReplaceFileW: that one takes several
// steps (wine's removes the old file before renaming the new one), and a crash between them
// leaves no file at all. The replaced file's attributes (read-only, hidden) carry over, as the
// permission bits do on POSIX; its security comes from the folder, as for any new file there.
expected<void, std::string> replace_file_durably(const std::filesystem::path& path,
                                                 std::string_view bytes) {
    const std::wstring target = path.native();
    const std::wstring temp = target + L".tmp";
    const DWORD existing = GetFileAttributesW(target.c_str());
    if (existing == INVALID_FILE_ATTRIBUTES && !missing(GetLastError()))
        return unexpected(last_error_text("replace file"));
    const bool exists = existing != INVALID_FILE_ATTRIBUTES;
    constexpr DWORD kept_attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD attributes = exists ? existing & kept_attributes : 0;

    // A temporary file left by an interrupted save, or a link in its place, is removed without
    // following it; the new one must be a file this call created (CREATE_NEW), never opened
    // through a reparse point, so a save can write nowhere but into its own new file.
    if (auto removed = remove_without_following(temp); !removed) return removed;
    UniqueHandle file(CreateFileW(
        temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!platform::win32::valid_handle(file)) return unexpected(last_error_text("create temporary file"));
    const auto fail = [&](std::string_view what) {
        const DWORD error = GetLastError();
        file.reset();
        DeleteFileW(temp.c_str());
        return unexpected(error_text(what, error));
    };

    std::size_t written = 0;
    while (written < bytes.size()) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(file.get(), bytes.data() + written, chunk, &n, nullptr) || n == 0)
            return fail("write temporary file");
        written += n;
    }
    if (attributes != 0) {
        FILE_BASIC_INFO basic{};  // zero times: left as they are
        basic.FileAttributes = attributes;
        if (!SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof basic))
            return fail("keep the file's attributes");
    }
    if (!FlushFileBuffers(file.get())) return fail("flush temporary file");
    if (!CloseHandle(file.release())) {
        const DWORD error = GetLastError();
        DeleteFileW(temp.c_str());
        return unexpected(error_text("close temporary file", error));
    }

    // From here on the temporary file is whole and flushed: a failure leaves it, as the rename
    // on POSIX does, so that the data written is not lost with it.
    const auto fail_after_close = [&](std::string reason) {
        return unexpected("replace file: " + reason);
    };
    // A folder (or a link to one) in the file's place is not replaced, as rename(2) refuses it.
    if (exists && (existing & FILE_ATTRIBUTE_DIRECTORY))
        return fail_after_close("a folder is in its place");
    // A rename does not replace a read-only file: the old one loses the attribute just before
    // (the new one has it already) and gets it back if the rename fails.
    const bool read_only = exists && (existing & FILE_ATTRIBUTE_READONLY);
    if (read_only && !SetFileAttributesW(target.c_str(), existing & ~FILE_ATTRIBUTE_READONLY))
        return fail_after_close(last_error_text("make the old file writable"));
    // A virus scanner or the indexer may hold the old file open for a moment: try again a few
    // times before giving up.
    constexpr int rename_attempts = 10;
    constexpr DWORD rename_retry_ms = 50;
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExW(temp.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return {};
        }
        const DWORD error = GetLastError();
        const bool busy = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                          error == ERROR_ACCESS_DENIED;
        if (!busy || attempt == rename_attempts) {
            if (read_only) SetFileAttributesW(target.c_str(), existing);
            return fail_after_close(error_text("rename", error));
        }
        Sleep(rename_retry_ms);
    }
}

}  // namespace orrimba::ports
