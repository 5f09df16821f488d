// Files made new where others may have put something first: the updater's private folder and
// package, and a download's final name.
#include "ports/new_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "temp_dir.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/new_files.hpp"
#else
// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

#include <vector>
#endif

namespace orrimba::ports {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void write_text(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::span<const std::byte> bytes_of(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

#ifdef _WIN32
// The folder's own ACL, read back: only this user and SYSTEM, each with full control, nothing
// inherited from a shared TMP. (Wine keeps the ACL but not its protected flag, so that flag is
// not checked here.)
void expect_only_this_user_and_system(const fs::path& folder) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);

    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
    CloseHandle(token);
    BYTE system[SECURITY_MAX_SID_SIZE];
    DWORD system_size = sizeof system;
    ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &system_size));

    bool has_user = false;
    bool has_system = false;
    EXPECT_EQ(dacl->AceCount, 2u);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(allowed->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        has_user |= EqualSid(sid, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid) != 0;
        has_system |= EqualSid(sid, system) != 0;
    }
    EXPECT_TRUE(has_user);
    EXPECT_TRUE(has_system);
    LocalFree(descriptor);
}
#endif

TEST(NewFiles, APrivateFolderIsNewEachTimeAndOnlyTheUsers) {
    TempDir root;
#ifndef _WIN32
    // Private from the start, whatever the umask would have made of it.
    const mode_t old_umask = ::umask(0);
#endif
    auto first = make_private_folder(root.path(), "orrimba-update-");
    auto second = make_private_folder(root.path(), "orrimba-update-");
#ifndef _WIN32
    ::umask(old_umask);
#endif
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->parent_path(), root.path());
    EXPECT_TRUE(first->filename().string().starts_with("orrimba-update-"));
#ifndef _WIN32
    EXPECT_EQ(fs::status(*first).permissions() & fs::perms::all, fs::perms::owner_all);
#else
    expect_only_this_user_and_system(*first);
#endif
}

TEST(NewFiles, ANewFileIsWrittenOnlyWhereNothingIsYet) {
    TempDir root;
    const fs::path file = root.path() / "orrimba-update.deb";
    ASSERT_TRUE(write_new_file(file, bytes_of("package")));
    EXPECT_EQ(read_text(file), "package");
    EXPECT_FALSE(write_new_file(file, bytes_of("other"))) << "an existing file is not reused";
    EXPECT_EQ(read_text(file), "package");

    const fs::path empty = root.path() / "empty";
    ASSERT_TRUE(write_new_file(empty, {}));
    EXPECT_EQ(fs::file_size(empty), 0u);
#ifndef _WIN32
    // A link put in the package's place is not followed: what it points to stays as it was.
    const fs::path target = root.path() / "someone-elses";
    write_text(target, "theirs");
    const fs::path link = root.path() / "planted.deb";
    fs::create_symlink(target, link);
    EXPECT_FALSE(write_new_file(link, bytes_of("package")));
    EXPECT_EQ(read_text(target), "theirs");
    // Nor a dangling one, which an exclusive create alone would follow.
    const fs::path dangling = root.path() / "dangling.deb";
    fs::create_symlink(root.path() / "nowhere", dangling);
    EXPECT_FALSE(write_new_file(dangling, bytes_of("package")));
    EXPECT_FALSE(fs::exists(root.path() / "nowhere"));
#endif
}

TEST(NewFiles, ThePreviousRunsFoldersAreRemovedAndNothingElse) {
    TempDir root;
    TempDir elsewhere;
    const fs::path stale = root.path() / "orrimba-update-a1b2c3";
    fs::create_directories(stale / "package");
    write_text(stale / "orrimba-update.zip", "zip");
    write_text(stale / "package" / "setup.exe", "MZ");
    const fs::path other = root.path() / "other-program";
    fs::create_directory(other);
    const fs::path file = root.path() / "orrimba-update-file";  // not a folder: not ours to take
    write_text(file, "x");
    write_text(elsewhere.path() / "keep", "keep");
#ifndef _WIN32
    // A link of that name goes; what it points to stays.
    fs::create_directory_symlink(elsewhere.path(), root.path() / "orrimba-update-link");
    fs::create_directory_symlink(elsewhere.path(), stale / "inner-link");
#endif

    remove_private_folders(root.path(), "orrimba-update-");

    EXPECT_FALSE(fs::exists(fs::symlink_status(stale)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root.path() / "orrimba-update-link")));
    EXPECT_TRUE(fs::is_directory(other));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(read_text(elsewhere.path() / "keep"), "keep");
    remove_private_folders(root.path() / "missing", "orrimba-update-");  // nothing to do
}

TEST(NewFiles, ARenameNeverReplacesAFile) {
    TempDir root;
    const fs::path from = root.path() / ".partial";
    const fs::path to = root.path() / "receipt.pdf";
    write_text(from, "new");
    write_text(to, "old");
    auto taken = rename_without_replacing(from, to);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), std::errc::file_exists);
    EXPECT_EQ(read_text(to), "old");
    EXPECT_EQ(read_text(from), "new");

    fs::remove(to);
    ASSERT_TRUE(rename_without_replacing(from, to));
    EXPECT_EQ(read_text(to), "new");
    EXPECT_FALSE(fs::exists(from));
}

#ifndef _WIN32

// File systems without hard links (vfat, exFAT, some network mounts) refuse link(); the file is
// then named by a rename that does not replace, or, where that is missing too, by claiming the
// name with an exclusive create.
TEST(NewFiles, ARenameWorksWithoutHardLinks) {
    struct Case {
        std::string name;
        int link_error;              // 0: link() works
        int rename_noreplace_error;  // 0: the system's call is used
        bool named;
        std::errc error = std::errc{};  // when not named
    };
    const Case cases[] = {
        {"hard links", 0, 0, true},
        {"no hard links (vfat, exFAT)", EPERM, 0, true},
        {"no hard links (network mount)", EOPNOTSUPP, 0, true},
        {"no link call", ENOSYS, 0, true},
        {"no hard links, no rename without replacing", EPERM, EINVAL, true},
        {"no link, no renameat2", ENOSYS, ENOSYS, true},
        {"no permission to write the folder", EACCES, 0, false, std::errc::permission_denied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        static thread_local int link_error;
        static thread_local int rename_error;
        link_error = c.link_error;
        rename_error = c.rename_noreplace_error;
        const auto system = platform::posix::system_naming_calls();
        static thread_local platform::posix::NamingCalls real;
        real = system;
        const platform::posix::NamingCalls calls{[](const char* from, const char* to) {
                                                     if (link_error == 0)
                                                         return real.link(from, to);
                                                     errno = link_error;
                                                     return -1;
                                                 },
                                                 [](const char* from, const char* to) {
                                                     if (rename_error == 0)
                                                         return real.rename_noreplace(from, to);
                                                     errno = rename_error;
                                                     return -1;
                                                 }};

        TempDir root;
        const fs::path from = root.path() / ".partial";
        const fs::path to = root.path() / "manual.pdf";
        write_text(from, "complete");
        auto named = platform::posix::rename_without_replacing(from, to, calls);
        if (c.named) {
            ASSERT_TRUE(named) << named.error().message();
            EXPECT_EQ(read_text(to), "complete");
            EXPECT_FALSE(fs::exists(from));
            // A name that is taken stays taken, whichever way the file system names files.
            const fs::path again = root.path() / ".partial2";
            write_text(again, "second");
            auto taken = platform::posix::rename_without_replacing(again, to, calls);
            ASSERT_FALSE(taken);
            EXPECT_EQ(taken.error(), std::errc::file_exists);
            EXPECT_EQ(read_text(to), "complete");
            EXPECT_EQ(read_text(again), "second");
        } else {
            ASSERT_FALSE(named);
            EXPECT_EQ(named.error(), c.error);
            EXPECT_FALSE(fs::exists(to));
            EXPECT_EQ(read_text(from), "complete");
        }
    }
}

// What the umask made of a download stays, but for the execute bits.
TEST(NewFiles, ADownloadLosesOnlyItsExecuteBits) {
    struct Case {
        fs::perms created;
        fs::perms expected;
    };
    using P = fs::perms;
    const Case cases[] = {
        {P::owner_read | P::owner_write, P::owner_read | P::owner_write},  // umask 077
        {P::owner_all, P::owner_read | P::owner_write},
        {P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec,
         P::owner_read | P::owner_write | P::group_read | P::others_read},  // umask 022
        {P::owner_read | P::owner_write | P::group_read | P::group_write,
         P::owner_read | P::owner_write | P::group_read | P::group_write},  // umask 007
    };
    for (const Case& c : cases) {
        TempDir root;
        const fs::path file = root.path() / "download";
        write_text(file, "x");
        fs::permissions(file, c.created, fs::perm_options::replace);
        ASSERT_TRUE(make_not_executable(file));
        EXPECT_EQ(fs::status(file).permissions() & P::all, c.expected)
            << static_cast<int>(c.created);
    }
}

#endif

}  // namespace
}  // namespace orrimba::ports
