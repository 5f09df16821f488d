#include "ports/new_files.hpp"

// windows.h first: the other system headers need its types.
// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "platform/win32/unique_handle.hpp"
#include "ports/random.hpp"

namespace orrimba::ports {
namespace {

using platform::win32::UniqueHandle;

std::string error_text(std::string_view what, const std::filesystem::path& path, DWORD error) {
    return std::string(what) + " " + path.string() + ": error " + std::to_string(error);
}

bool exists_error(DWORD error) {
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

struct LocalFreer {
    void operator()(void* memory) const noexcept { LocalFree(memory); }
};

// "D:P(A;OICI;FA;;;<this user>)(A;OICI;FA;;;SY)": full control for this user and SYSTEM,
// passed on to everything made inside, and nothing inherited from the parent.
std::optional<std::wstring> private_folder_sddl() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::nullopt;
    const UniqueHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return std::nullopt;
    }
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        return std::nullopt;
    }
    const std::unique_ptr<wchar_t, LocalFreer> sid(text);
    return L"D:P(A;OICI;FA;;;" + std::wstring(sid.get()) + L")(A;OICI;FA;;;SY)";
}

}  // namespace

// A folder for this user alone, wherever TMP points (a shared folder too): made new with a
// protected ACL of this user and SYSTEM, so that nobody else can put or change a file in it
// between its writing and its use. CreateDirectoryW fails rather than reuse an existing one.
expected<std::filesystem::path, std::string> make_private_folder(
    const std::filesystem::path& parent, std::string_view prefix) {
    const auto sddl = private_folder_sddl();
    if (!sddl) return unexpected("cannot make a private folder: this user is unknown");
    PSECURITY_DESCRIPTOR raw_descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1,
                                                              &raw_descriptor, nullptr)) {
        return unexpected(error_text("cannot make a private folder in", parent, GetLastError()));
    }
    const std::unique_ptr<void, LocalFreer> descriptor(raw_descriptor);
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::array<std::byte, 8> random{};
        if (!try_random_bytes(random)) break;
        std::string name(prefix);
        for (std::byte b : random) {
            constexpr char hex[] = "0123456789abcdef";
            name += hex[std::to_integer<unsigned>(b) >> 4];
            name += hex[std::to_integer<unsigned>(b) & 0xf];
        }
        const std::filesystem::path folder = parent / name;
        if (CreateDirectoryW(folder.c_str(), &security)) return folder;
        const DWORD error = GetLastError();
        if (!exists_error(error)) {
            return unexpected(error_text("cannot make a private folder in", parent, error));
        }
    }
    return unexpected("cannot make a private folder in " + parent.string());
}

expected<void, std::string> write_new_file(const std::filesystem::path& path,
                                           std::span<const std::byte> bytes) {
    // CREATE_NEW fails on anything already there, a link included.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!platform::win32::valid_handle(file))
        return unexpected(error_text("cannot make", path, GetLastError()));
    while (!bytes.empty()) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr) || written == 0) {
            return unexpected(error_text("cannot write", path, GetLastError()));
        }
        bytes = bytes.subspan(written);
    }
    return {};
}

void remove_private_folders(const std::filesystem::path& parent, std::string_view prefix) {
    std::error_code error;
    std::filesystem::directory_iterator it(parent, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::filesystem::path path = it->path();
        if (!path.filename().string().starts_with(prefix)) continue;
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            continue;
        }
        std::error_code ignored;
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            RemoveDirectoryW(path.c_str());  // the junction or link itself
        } else {
            std::filesystem::remove_all(path, ignored);
        }
    }
}

expected<void, std::error_code> rename_without_replacing(const std::filesystem::path& from,
                                                         const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing name.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return {};
    const DWORD error = GetLastError();
    if (exists_error(error)) return unexpected(std::make_error_code(std::errc::file_exists));
    return unexpected(std::error_code(static_cast<int>(error), std::system_category()));
}

// Whether a file runs is its extension's business on Windows, not a permission bit.
expected<void, std::error_code> make_not_executable(const std::filesystem::path&) { return {}; }

}  // namespace orrimba::ports
