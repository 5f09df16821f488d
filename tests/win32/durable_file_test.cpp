#include "ports/durable_file.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/win32/unique_handle.hpp"
#include "temp_dir.hpp"

namespace orrimba::ports {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The attributes a replace carries over that these tests set.
DWORD kept_attributes(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return attributes;
    return attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
}

bool exists_without_following(const fs::path& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A symbolic link as an unprivileged user makes it (developer mode); false where the
// system allows none.
bool make_symlink(const fs::path& link, const fs::path& target, bool folder) {
    const DWORD flags =
        (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    return CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) != 0;
}

class Win32DurableFileTest : public ::testing::Test {
public:
    testing::TempDir dir_{"orrimba-durable"};
    fs::path file_ = dir_.path() / "library.json";
    fs::path temp_ = dir_.path() / "library.json.tmp";
    fs::path other_ = dir_.path() / "notes.txt";
};

TEST_F(Win32DurableFileTest, ReplaceLeavesTheNewFileAndNoTemporary) {
    struct Case {
        const char* name;
        std::function<void(const Win32DurableFileTest&)> arrange;
        DWORD attributes_after;
    };
    const Case cases[] = {
        {"no file yet", [](const auto&) {}, 0},
        {"an older file", [](const auto& t) { write(t.file_, std::string(5000, 'o')); }, 0},
        {"a read-only file",
         [](const auto& t) {
             write(t.file_, "old");
             SetFileAttributesW(t.file_.c_str(), FILE_ATTRIBUTE_READONLY);
         },
         FILE_ATTRIBUTE_READONLY},
        {"a hidden read-only file",
         [](const auto& t) {
             write(t.file_, "old");
             SetFileAttributesW(t.file_.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
         },
         FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
        {"a longer stale temporary file",
         [](const auto& t) { write(t.temp_, std::string(10000, 'x')); }, 0},
        {"a read-only stale temporary file",
         [](const auto& t) {
             write(t.temp_, "stale");
             SetFileAttributesW(t.temp_.c_str(), FILE_ATTRIBUTE_READONLY);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& p : {file_, temp_}) {
            SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
            fs::remove(p);
        }
        c.arrange(*this);
        const auto replaced = replace_file_durably(file_, "new bytes");
        ASSERT_TRUE(replaced) << replaced.error();
        EXPECT_EQ(contents(file_), "new bytes");
        EXPECT_EQ(kept_attributes(file_), c.attributes_after);
        EXPECT_FALSE(exists_without_following(temp_));
        EXPECT_EQ(read_regular_file(file_), "new bytes");
    }
}

TEST_F(Win32DurableFileTest, AFailedReplaceLeavesTheTargetAsItWasAndKeepsTheTemporary) {
    // A non-empty folder at the file's name: the rename cannot happen, and the new data stays
    // in the temporary file, as on POSIX.
    fs::create_directories(file_ / "in-the-way");
    auto replaced = replace_file_durably(file_, "new");
    EXPECT_FALSE(replaced);
    EXPECT_TRUE(fs::is_directory(file_ / "in-the-way"));
    EXPECT_EQ(contents(temp_), "new");
    fs::remove_all(file_);
    fs::remove(temp_);

    // A real folder at the temporary name is not removed: the save fails, the file stays.
    write(file_, "old");
    fs::create_directories(temp_ / "kept");
    replaced = replace_file_durably(file_, "new");
    EXPECT_FALSE(replaced);
    EXPECT_EQ(contents(file_), "old");
    EXPECT_TRUE(fs::is_directory(temp_ / "kept"));

    // No folder to write in.
    replaced = replace_file_durably(dir_.path() / "missing" / "library.json", "new");
    EXPECT_FALSE(replaced);
    EXPECT_FALSE(fs::exists(dir_.path() / "missing"));
}

// The old file held open without sharing (a virus scanner, the indexer): a brief hold is waited
// out; one that lasts fails the save, leaves the old file and keeps the new data beside it.
TEST_F(Win32DurableFileTest, AFileHeldOpenBrieflyIsReplacedOnceFreeAndOneHeldLongerFailsWhole) {
    struct Case {
        const char* name;
        DWORD hold_ms;
        bool replaced;
    };
    const Case cases[] = {{"held for 150 ms", 150, true}, {"held for 1.5 s", 1500, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(file_, "old");
        fs::remove(temp_);
        platform::win32::UniqueHandle held(CreateFileW(file_.c_str(), GENERIC_READ, 0, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(platform::win32::valid_handle(held));
        std::thread release([&] {
            Sleep(c.hold_ms);
            held.reset();
        });
        const auto replaced = replace_file_durably(file_, "new");
        release.join();
        EXPECT_EQ(replaced.has_value(), c.replaced);
        if (c.replaced) {
            EXPECT_EQ(contents(file_), "new");
            EXPECT_FALSE(exists_without_following(temp_));
        } else {
            EXPECT_EQ(contents(file_), "old");
            EXPECT_EQ(contents(temp_), "new");
        }
    }
}

TEST_F(Win32DurableFileTest, ALinkAtTheTemporaryNameIsRemovedNeverFollowed) {
    struct Case {
        const char* name;
        bool folder;
    };
    for (const Case& c : {Case{"a file symlink", false}, Case{"a folder symlink", true}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(other_);
        fs::remove(file_);
        if (c.folder) {
            fs::create_directories(other_);
            write(other_ / "inside.txt", "the user's own file");
        } else {
            write(other_, "the user's own file");
        }
        if (!make_symlink(temp_, other_, c.folder))
            GTEST_SKIP() << "this system makes no symbolic links: " << GetLastError();
        const auto replaced = replace_file_durably(file_, "new");
        ASSERT_TRUE(replaced) << replaced.error();
        EXPECT_EQ(contents(c.folder ? other_ / "inside.txt" : other_), "the user's own file");
        EXPECT_FALSE(exists_without_following(temp_));
        const DWORD attributes = GetFileAttributesW(file_.c_str());
        EXPECT_EQ(attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY), 0u)
            << "the link was not renamed into place";
        EXPECT_EQ(contents(file_), "new");
    }
}

TEST_F(Win32DurableFileTest, ReadTakesOnlyRegularFiles) {
    write(file_, std::string("a\0b\r\n", 5));
    EXPECT_EQ(read_regular_file(file_), std::string("a\0b\r\n", 5)) << "bytes as they are";
    write(other_, "");
    EXPECT_EQ(read_regular_file(other_), "");

    EXPECT_EQ(read_regular_file(dir_.path() / "missing.json"), std::nullopt);
    EXPECT_EQ(read_regular_file(dir_.path()), std::nullopt) << "a folder";
    EXPECT_EQ(read_regular_file(L"\\\\.\\NUL"), std::nullopt) << "a device";

    // A pipe nobody writes to: reading it would wait for ever.
    const std::wstring pipe_name =
        L"\\\\.\\pipe\\orrimba-durable-test-" + std::to_wstring(GetCurrentProcessId());
    const platform::win32::UniqueHandle pipe(CreateNamedPipeW(
        pipe_name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0, nullptr));
    ASSERT_TRUE(platform::win32::valid_handle(pipe));
    EXPECT_EQ(read_regular_file(pipe_name), std::nullopt) << "a pipe";

    if (make_symlink(temp_, file_, false)) {
        EXPECT_EQ(read_regular_file(temp_), std::nullopt) << "a symbolic link";
    }
}

}  // namespace
}  // namespace orrimba::ports
