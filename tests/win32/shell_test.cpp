// The shell hand-offs under a prefix of the test's own: a recording program
// stands in for the browser (registered for http, https and mailto in the
// classes), for an installer and for the handler of a file type.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/win32/services.hpp"
#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide.hpp"
#include "update/package.hpp"

namespace orrimba::platform::win32 {
namespace {

namespace fs = std::filesystem;

// One launch as the recorder saw it. The raw command line shows the exact quoting, while the
// arguments show how a program takes that text apart; the installer test compares both.
struct Record {
    std::string command_line;
    std::vector<std::string> arguments;  // after the program's name
};

// Reads a file of NUL-terminated fields: an argument count, the command line, then that many
// arguments. The bytes "2\0cmd\0a\0b\0" give one record with the arguments a and b. A file that
// does not exist yet reads as no bytes and so as no records, which lets wait_for_records call this
// before anything has started.
std::vector<Record> read_records(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t at = 0;
    // Takes the next field and moves `at` past its NUL. Text without a closing NUL is not a field,
    // so a tail that is still being written is left out instead of being read as a shorter value.
    auto field = [&]() -> std::optional<std::string> {
        std::size_t end = bytes.find('\0', at);
        if (end == std::string::npos) return std::nullopt;
        std::string text = bytes.substr(at, end - at);
        at = end + 1;
        return text;
    };
    std::vector<Record> records;
    while (auto count = field()) {
        Record record;
        auto command_line = field();
        if (!command_line) break;
        record.command_line = *command_line;
        for (int i = std::stoi(*count); i > 0; --i) {
            auto argument = field();
            // A record cut short is dropped, and the complete ones before it are kept. Nothing is
            // lost by this, as the next call reads the file from its start again.
            if (!argument) return records;
            record.arguments.push_back(*argument);
        }
        records.push_back(std::move(record));
    }
    return records;
}

// The folder of the running test program, which is where SetUp looks for recorder.exe. The current
// directory would not do, since it depends on how the tests were started.
fs::path own_folder() {
    wchar_t path[MAX_PATH * 2] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    return fs::path(path).parent_path();
}

// Text for failure messages: when the number of records is wrong, it shows the command lines that
// did arrive.
std::string describe(const std::vector<Record>& records) {
    std::string out;
    for (const Record& r : records) out += "\n  " + r.command_line;
    return out;
}

// The shell reads associations through HKEY_CLASSES_ROOT; wine's does not see
// the user's own classes there, so the test registers its fakes in the
// machine's classes of its own prefix and puts back what was there before.
std::optional<std::wstring> default_value(const std::wstring& key) {
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &raw) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    UniqueRegistryKey opened(raw);
    wchar_t value[1024] = {};
    // One wchar_t is held back from the size. Registry strings may be stored without their NUL,
    // and the zeroed last element then still ends the text.
    DWORD size = sizeof value - sizeof(wchar_t);
    // The null value name asks for the key's default value. A key without one gives nullopt, just
    // as a missing key does, and a value too long for the buffer ends the same way.
    if (RegQueryValueExW(raw, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(value);
}

// Creates the key when it is missing, along with the keys above it, so a path such as
// http\shell\open\command can be written in one call.
bool set_default_value(const std::wstring& key, const std::wstring& value) {
    HKEY raw = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &raw,
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    UniqueRegistryKey opened(raw);
    // REG_SZ data is counted in bytes and includes the closing NUL: "URL:test" has 8 characters,
    // so (8 + 1) * 2 = 18 bytes are written.
    return RegSetValueExW(raw, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
}

// Opens the key but does not create it, so set_default_value must have made it first, as SetUp
// does for each scheme.
bool set_named_value(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_SET_VALUE, &raw) != ERROR_SUCCESS) {
        return false;
    }
    UniqueRegistryKey opened(raw);
    return RegSetValueExW(raw, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
}

// Sends the shell's associations to the recorder for the length of one test. SetUp saves the old
// associations, then writes its own; a test launches something and calls wait_for_records;
// TearDown puts the associations back. The classes belong to the whole prefix, so two of these
// tests running at once in one prefix would overwrite each other's keys.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        recorder = own_folder() / "recorder.exe";
        ASSERT_TRUE(fs::exists(recorder)) << recorder;
        // A folder with a blank and Thai in its name, as a user's may have.
        folder = fs::temp_directory_path() /
                 widen("orrimba shell test " + std::to_string(GetCurrentProcessId()) + " ทดสอบ");
        // Process ids are reused, so an earlier run may have left a folder of this name. Its old
        // records would be counted as launches of this test.
        fs::remove_all(folder);
        ASSERT_TRUE(fs::create_directories(folder));
        record = folder / "record.bin";
        event_name = L"orrimba-shell-test-" + std::to_wstring(GetCurrentProcessId());
        // An auto-reset event that starts unsignalled: each successful wait uses up one signal.
        // Signals that come before a wait merge into one, so the event tells that something
        // arrived but not how much. The count comes from the file.
        recorded.reset(CreateEventW(nullptr, FALSE, FALSE, event_name.c_str()));
        ASSERT_TRUE(valid_handle(recorded));
        // Child processes inherit this environment by default, which is how a started program can
        // find the record file and the event. Both must be set before the first launch.
        SetEnvironmentVariableW(L"ORRIMBA_TEST_RECORD", record.c_str());
        SetEnvironmentVariableW(L"ORRIMBA_TEST_RECORDED", event_name.c_str());

        // The shell puts the URL or file in place of %1. The quotes around it keep a path with
        // blanks together as one argument.
        const std::wstring command = L"\"" + recorder.native() + L"\" \"%1\"";
        // This has to run before the writes below, or the fakes themselves would be saved as the
        // values to go back to.
        for (const wchar_t* key : registered) {
            const std::wstring command_key = std::wstring(key) + L"\\shell\\open\\command";
            previous.emplace_back(key, default_value(key), default_value(command_key));
        }
        for (const wchar_t* scheme : {L"http", L"https", L"mailto"}) {
            const std::wstring key = scheme;
            ASSERT_TRUE(set_default_value(key, L"URL:test"));
            // The presence of the "URL Protocol" value is what marks a class as a URL scheme for
            // the shell; its data can be empty.
            ASSERT_TRUE(set_named_value(key, L"URL Protocol", L""));
            ASSERT_TRUE(set_default_value(key + L"\\shell\\open\\command", command));
        }
        ASSERT_TRUE(set_default_value(L".orrimbatest", L"OrrimbaTest.File"));
        ASSERT_TRUE(set_default_value(L"OrrimbaTest.File\\shell\\open\\command", command));
    }

    void TearDown() override {
        for (const auto& [key, value, command] : previous) {
            // Neither default value was there before SetUp, so the whole key goes, together with
            // the shell\open\command keys made beneath it. Otherwise the key stays and the saved
            // values are written back.
            if (!value && !command) {
                RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
                continue;
            }
            if (value) set_default_value(key, *value);
            if (command) set_default_value(key + L"\\shell\\open\\command", *command);
        }
        // With an error_code, remove_all reports failure instead of throwing. A recorder that is
        // still closing may hold a file in the folder, and that should not fail the test.
        std::error_code error;
        fs::remove_all(folder, error);
    }

    // The records of the launches so far, once `count` of them have arrived.
    std::vector<Record> wait_for_records(std::size_t count) {
        // The file is read before the first wait because the launches may have been recorded
        // already. After a timeout the records found so far are returned, so callers check the
        // size before they index.
        std::vector<Record> records = read_records(record);
        // The upper bound only guards against a hang: each launch signals.
        while (records.size() < count &&
               WaitForSingleObject(recorded.get(), 30'000) == WAIT_OBJECT_0) {
            records = read_records(record);
        }
        return records;
    }

    // A copy of the recorder under `name` in the test's folder.
    fs::path fake_program(const fs::path& name) {
        // A relative name lands in the test's folder, but an absolute one replaces `folder` in
        // this expression. The msiexec copy depends on that, as it passes a full path under its
        // own windows root.
        fs::path path = folder / name;
        fs::create_directories(path.parent_path());
        fs::copy_file(recorder, path, fs::copy_options::overwrite_existing);
        return path;
    }

    // The keys that SetUp saves and TearDown restores. A class that SetUp writes to must be listed
    // here, or the change outlives the test.
    static constexpr const wchar_t* registered[] = {L"http", L"https", L"mailto", L".orrimbatest",
                                                    L"OrrimbaTest.File"};
    // The key, its default value and its open command from before the test, with nullopt for a
    // value that was not there.
    std::vector<std::tuple<std::wstring, std::optional<std::wstring>, std::optional<std::wstring>>>
        previous;
    fs::path recorder;
    fs::path folder;
    fs::path record;
    std::wstring event_name;
    // Holding this handle keeps the named event in existence, so a program started late in the
    // test can still open it by name.
    UniqueHandle recorded;
};

// The URLs carry text that is easily changed on the way: percent escapes, a fragment, ampersands,
// an escaped ampersand and single quotes. Comparing with a vector of one element also shows that
// no URL was split into several arguments.
TEST_F(ShellTest, OpensWebUrlsInTheBrowserExactlyAsGiven) {
    const std::string urls[] = {
        "https://shop.example/%E0%B8%A3%E0%B9%89%E0%B8%B2%E0%B8%99?q=%E0%B9%80%E0%B8%81%E0%B8%A1#"
        "%E0%B8%81",
        "https://shop.example/search?a=1&b=2&c=%26",
        "https://shop.example/it's?say=%22hello%22&x='y'",
        "http://127.0.0.1:8080/plain",
    };
    for (std::size_t i = 0; i < std::size(urls); ++i) {
        SCOPED_TRACE(urls[i]);
        auto opened = open_in_browser(urls[i]);
        ASSERT_TRUE(opened.has_value()) << opened.error();
        // The record file grows through the test, so launch i is complete once i + 1 records are
        // there, and its own record is the one at index i.
        auto records = wait_for_records(i + 1);
        ASSERT_EQ(records.size(), i + 1) << describe(records);
        EXPECT_EQ(records[i].arguments, std::vector<std::string>{urls[i]});
    }
}

// Covers other schemes, a plain program path, an empty string, and web URLs with characters that
// must be escaped: a quote, a blank and raw UTF-8 bytes. Placed into "%1", the quote in a\"
// --new-window would close the argument early and hand the browser an option of its own.
TEST_F(ShellTest, RefusesAnythingButAWebUrlWithoutStartingAnything) {
    const std::string refused[] = {
        "mailto:someone@shop.example",
        "file:///C:/windows/win.ini",
        "javascript:alert(1)",
        "ftp://shop.example/",
        "https://shop.example/a\" --new-window \"b",
        "https://shop.example/a b",
        "https://shop.example/\xE0\xB8\x81",
        "",
        "C:\\windows\\notepad.exe",
    };
    for (const std::string& url : refused) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(open_in_browser(url).has_value());
    }
    // A launch that is let through is recorded after anything started before it.
    ASSERT_TRUE(open_in_browser("https://shop.example/after").has_value());
    auto records = wait_for_records(1);
    ASSERT_EQ(records.size(), 1u) << describe(records);
    EXPECT_EQ(records[0].arguments, std::vector<std::string>{"https://shop.example/after"});
}

TEST_F(ShellTest, StartsInstallersWithTheCoreCommandLinesExactly) {
    auto launcher = make_installer_launcher();
    update::InstallerOptions options;
    options.mode = update::InstallMode::passive;
    // Each argument tries a different part of the quoting: inner quotes, blanks with Thai text, an
    // empty argument, and a blank together with a final backslash. Under the usual Windows parsing
    // rules a backslash right before the closing quote would escape it, so it has to be doubled.
    options.relaunch_args =
        std::vector<std::string>{"orrimba://auth?code=1&nonce=\"x\"", "สวัสดี ครับ", "", "C:\\a b\\"};

    const fs::path setup = fake_program(widen("update ทดสอบ\\Fake Setup.exe"));
    const update::InstallerCommand nsis = update::nsis_command(narrow(setup.native()), options);
    const fs::path root = folder / widen("windows root");
    const fs::path msiexec = fake_program(root / "System32" / "msiexec.exe");
    const fs::path package = folder / widen("update ทดสอบ\\orrimba update.msi");
    // The package file itself is not created, as the fake msiexec just records the path it is
    // given. Passing `root` makes the command point below the test's own folder.
    const update::InstallerCommand msi =
        update::msi_command(narrow(package.native()), {}, narrow(root.native()));
    // Stops the test here if the command names another msiexec than the copy, before anything is
    // run.
    ASSERT_EQ(widen(msi.program), msiexec.native());

    // Holds a pointer to the command, so `nsis` and `msi` must outlive the table.
    struct Case {
        const update::InstallerCommand* command;
        std::vector<std::string> arguments;  // as the installer reads them
    };
    // The four relaunch arguments come back after /ARGS as four separate entries, the empty one
    // included. The package command was built with empty options and still carries /passive and
    // /promptrestart.
    const Case cases[] = {
        {&nsis,
         {"/P", "/UPDATE", "/R", "/ARGS", "orrimba://auth?code=1&nonce=\"x\"", "สวัสดี ครับ", "",
          "C:\\a b\\"}},
        {&msi, {"/i", narrow(package.native()), "/passive", "/promptrestart"}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const update::InstallerCommand& command = *cases[i].command;
        SCOPED_TRACE(command.program);
        auto started = launcher->run_installer(command.program, command.arguments_text());
        ASSERT_TRUE(started.has_value()) << started.error();
        auto records = wait_for_records(i + 1);
        ASSERT_EQ(records.size(), i + 1) << describe(records);
        // The command line ends with the core's text, byte for byte.
        EXPECT_TRUE(records[i].command_line.ends_with(" " + command.arguments_text()))
            << records[i].command_line;
        EXPECT_EQ(records[i].arguments, cases[i].arguments);
    }
}

// The file name has to appear in the error, so that the message tells which installer failed to
// start.
TEST_F(ShellTest, ReportsAnInstallerThatCannotStart) {
    auto launcher = make_installer_launcher();
    auto started =
        launcher->run_installer(narrow((folder / "missing setup.exe").native()), "/P /UPDATE");
    ASSERT_FALSE(started.has_value());
    EXPECT_NE(started.error().find("missing setup.exe"), std::string::npos) << started.error();
}

TEST_F(ShellTest, StartsNoScriptAsAnInstaller) {
    // The shell would run these through the command interpreter.
    for (const char* name : {"setup.cmd", "setup.bat", "setup.exe.cmd", "setup"}) {
        SCOPED_TRACE(name);
        const fs::path script = folder / name;
        // If the script did run, it would start the recorder and so leave a record. The temporary
        // stream closes at the end of this statement, so the script is complete on disk before the
        // launch.
        std::ofstream(script) << "@echo off\r\n\"" << narrow(recorder.native()) << "\" %*\r\n";
        EXPECT_FALSE(
            make_installer_launcher()->run_installer(narrow(script.native()), "/P").has_value());
    }
    // Anything started before this launch would have been recorded first.
    ASSERT_TRUE(open_in_browser("https://shop.example/after").has_value());
    auto records = wait_for_records(1);
    ASSERT_EQ(records.size(), 1u) << describe(records);
    EXPECT_EQ(records[0].arguments, std::vector<std::string>{"https://shop.example/after"});
}

TEST_F(ShellTest, OpensAFileWithItsAssociatedProgram) {
    const fs::path file = folder / widen("แพ็กเกจ update.orrimbatest");
    // The file must exist for the shell to open it. The temporary stream has closed it again by
    // the next line.
    std::ofstream(file) << "package";
    auto opened = make_installer_launcher()->open_with_default_handler(file, "application/x-test");
    ASSERT_TRUE(opened.has_value()) << opened.error();
    auto records = wait_for_records(1);
    ASSERT_EQ(records.size(), 1u) << describe(records);
    // The file's name holds a blank and Thai text, so a single argument shows that the quotes
    // around %1 kept it whole.
    ASSERT_EQ(records[0].arguments.size(), 1u);
    EXPECT_EQ(fs::path(widen(records[0].arguments[0])), file);
}

TEST(KnownFolders, AreTheUsersAppDataFoldersWithTheIdentifierMadeWhenMissing) {
    const std::string id = "com.orrimba.launcher-test";
    struct Case {
        const wchar_t* variable;  // where the system says the folder is
        // Both functions have the same signature, so one loop can put them through the same
        // checks.
        expected<fs::path, std::string> (*folder)(std::string_view);
    };
    for (const Case& c :
         {Case{L"APPDATA", roaming_app_folder}, Case{L"LOCALAPPDATA", local_app_folder}}) {
        SCOPED_TRACE(narrow(c.variable));
        wchar_t base[MAX_PATH * 2] = {};
        ASSERT_GT(GetEnvironmentVariableW(c.variable, base, MAX_PATH * 2), 0u);
        const fs::path expected_path = fs::path(base) / widen(id);
        std::error_code error;
        // A folder left by an earlier run would hide a function that fails to create it.
        fs::remove_all(expected_path, error);

        auto path = c.folder(id);
        ASSERT_TRUE(path.has_value()) << path.error();
        // Compares what the paths lead to instead of their spelling, so a difference in case or
        // separators does not matter. Both must exist for this, which also shows that the folder
        // was made.
        EXPECT_TRUE(fs::equivalent(*path, expected_path)) << narrow(path->native());
        EXPECT_TRUE(fs::is_directory(*path));
        fs::remove_all(expected_path, error);

        // An identifier must be a single folder name. An empty one or "." would mean the base
        // folder itself, ".." its parent, a separator would lead to a nested or outside folder,
        // and "C:" names a drive.
        for (const char* bad : {"", ".", "..", "a\\b", "a/b", "..\\elsewhere", "C:"}) {
            EXPECT_FALSE(c.folder(bad).has_value()) << bad;
        }
    }
}

}  // namespace
}  // namespace orrimba::platform::win32
