/*
 * Checks the game library from raw bytes to saved file. The id rule, parser, serializer and time
 * text are tested as plain functions, mostly over tables. LibraryState is then tested on real
 * folders, starting either from load_library, which reads the file, or from make_state, which
 * takes a list directly. record_play and remove_entry change the list in memory and save it, so
 * the tests compare copy_entries() with the bytes on disk: after a failed save the two differ
 * until a later one succeeds.
 */
#include "library/library_store.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
// After windows.h: psapi.h needs its types.
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.hpp"
#include "util/utc_time.hpp"

namespace orrimba::library {

// Must stay outside the unnamed namespace below: GoogleTest finds it through LibraryEntry's own
// namespace, and that lookup does not reach into unnamed ones.
void PrintTo(const LibraryEntry& e, std::ostream* out) {
    *out << "{" << e.id << ", " << e.title << ", " << e.last_played << "}";
}

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::system_clock;

// Binary mode keeps line ends as they are on Windows, so comparisons are of exact bytes. A file
// that cannot be opened reads as an empty string, so a test that cares about absence must ask
// fs::exists.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces the whole content but creates no folders and reports no failure: the parent folder must
// exist before the call.
void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Writes the digits of n from the right into positions 9 down to 4, so game_id(150) is
// "game000150" and game_id(0) keeps all its zeros. Distinct numbers up to 999999 give distinct
// valid ids.
std::string game_id(int n) {
    std::string id = "game000000";
    for (int i = 9; i >= 4 && n > 0; --i, n /= 10) id[i] = static_cast<char>('0' + n % 10);
    return id;
}

// The entry as the file's object form, on one line.
std::string object_json(const LibraryEntry& e) {
    // Nothing is escaped here, so the fields must hold no quotes, backslashes or control
    // characters.
    return R"({"id":")" + e.id + R"(","title":")" + e.title + R"(","lastPlayed":")" +
           e.last_played + "\"}";
}

using testing::TempDir;

// The process's peak memory so far, in KiB.
long peak_memory_kib() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    // Windows counts the peak in bytes, hence the division.
    return static_cast<long>(counters.PeakWorkingSetSize / 1024);
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux already gives this figure in KiB.
    return usage.ru_maxrss;
#endif
}

// Counts from the Unix epoch; a negative value is a moment before 1970.
system_clock::time_point at_millis(std::int64_t ms) {
    return system_clock::time_point(milliseconds(ms));
}

TEST(LibraryStoreTest, GameIdRule) {
    struct Case {
        std::string_view id;
        bool valid;
    };
    // The rows hold an id to exactly ten characters, a lower-case letter first and then lower-case
    // letters or digits. The last two are ten bytes long, so length alone would let them pass: one
    // ends in a zero byte, kept by the explicit length, and the other in a two-byte letter.
    const Case cases[] = {
        {"abcdefghij", true},
        {"a123456789", true},
        {"zzzzzzzzzz", true},
        {"Abcdefghij", false},
        {"abcdefghiJ", false},
        {"1bcdefghij", false},
        {"abcdefghi", false},
        {"abcdefghijk", false},
        {"abcde-ghij", false},
        {"abcde_ghij", false},
        {"", false},
        {"abcdefghi ", false},
        {std::string_view("abcdefghi\0", 10), false},
        {"abcdefgh\xc3\xa9", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_valid_game_id(c.id), c.valid) << c.id;
}

// Two kinds of fault are told apart. Broken JSON, bad UTF-8 or an element of the wrong shape
// empties the whole result, even when a good entry stands before it; a bad or repeated id costs
// only its own entry.
TEST(LibraryStoreTest, ParseLibrary) {
    const LibraryEntry a{"aaaaaaaaaa", "Alpha", "2024-01-02T03:04:05.678Z"};
    // The time is only required to be a string: "anything" is kept as it stands.
    const LibraryEntry b{"bbbbbbbbbb", "\u0e40\u0e01\u0e21", "anything"};
    const std::string one = "[" + object_json(a) + "]";
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<LibraryEntry> expected;
    };
    const Case cases[] = {
        {"empty file", "", {}},
        {"empty array", "[]", {}},
        {"object at top", "{}", {}},
        {"null", "null", {}},
        {"one entry", one, {a}},
        {"white space around", " \t\r\n" + one + "\n\r\t ", {a}},
        {"byte-order mark", "\xEF\xBB\xBF" + one, {}},
        {"other white space before", "\xC2\xA0" + one, {}},
        {"text after the array", one + "x", {}},
        {"second value after the array", one + "[]", {}},
        {"trailing comma", "[" + object_json(a) + ",]", {}},
        {"comment", "/**/" + one, {}},
        {"lastPlayed a number", R"([{"id":"aaaaaaaaaa","title":"Alpha","lastPlayed":1}])", {}},
        {"title null", R"([{"id":"aaaaaaaaaa","title":null,"lastPlayed":"x"}])", {}},
        {"id an array", R"([{"id":[],"title":"t","lastPlayed":"x"}])", {}},
        {"member missing", R"([{"id":"aaaaaaaaaa","title":"Alpha"}])", {}},
        {"extra members of any kind ignored",
         R"([{"x":1,"id":"aaaaaaaaaa","y":{"z":[null,true,{"w":"v"}]},"title":"Alpha",)"
         R"("lastPlayed":"2024-01-02T03:04:05.678Z","n":-1.5e300}])",
         {a}},
        {"members in any order",
         R"([{"lastPlayed":"2024-01-02T03:04:05.678Z","title":"Alpha","id":"aaaaaaaaaa"}])",
         {a}},
        {"escaped member name",
         R"([{"\u0069d":"aaaaaaaaaa","title":"Alpha",)"
         R"("lastPlayed":"2024-01-02T03:04:05.678Z"}])",
         {a}},
        {"member named twice",
         R"([{"id":"aaaaaaaaaa","title":"Alpha","title":"Beta","lastPlayed":"x"}])",
         {}},
        {"member named twice inside an ignored member",
         R"([{"id":"aaaaaaaaaa","title":"Alpha","lastPlayed":"x","e":{"k":1,"k":2}}])",
         {}},
        {"same member name in two entries is fine",
         "[" + object_json(a) + "," + object_json(b) + "]",
         {a, b}},
        {"array form", "[[\"bbbbbbbbbb\",\"\u0e40\u0e01\u0e21\",\"anything\"]]", {b}},
        {"both forms mixed",
         "[" + object_json(a) + ",[\"bbbbbbbbbb\",\"\u0e40\u0e01\u0e21\",\"anything\"]]",
         {a, b}},
        {"array form with two strings", R"([["aaaaaaaaaa","Alpha"]])", {}},
        {"array form with four strings", R"([["aaaaaaaaaa","Alpha","x","y"]])", {}},
        {"array form with a number", R"([["aaaaaaaaaa","Alpha",1]])", {}},
        {"element a string", R"(["aaaaaaaaaa"])", {}},
        {"element null", "[" + object_json(a) + ",null]", {}},
        {"bad UTF-8 in a title",
         R"([["aaaaaaaaaa","Al)"
         "\xff"
         R"(pha","x"]])",
         {}},
        {"overlong UTF-8",
         R"([["aaaaaaaaaa","Al)"
         "\xc0\xaf"
         R"(pha","x"]])",
         {}},
        {"UTF-8 encoded surrogate",
         R"([["aaaaaaaaaa","Al)"
         "\xed\xa0\x80"
         R"(pha","x"]])",
         {}},
        {"lone surrogate escape", R"([["aaaaaaaaaa","\ud800","x"]])", {}},
        {"bad JSON", "[{", {}},
        {"bad ids dropped, good ones kept",
         R"([["AAAAAAAAAA","t","x"],["1aaaaaaaaa","t","x"],["aaaaaaaaa","t","x"],)"
         R"(["aaaaaaaaaaa","t","x"],["aaaa-aaaaa","t","x"],)" +
             object_json(a) + "]",
         {a}},
        {"repeated id: the first wins with its own title and time",
         "[" + object_json(a) + "," + object_json(b) + R"(,["aaaaaaaaaa","Later","y"]])",
         {a, b}},
    };
    // parse_library gives an empty list both for a valid "[]" and for refused bytes, so these rows
    // cannot tell the two apart; read_library can, with std::nullopt.
    for (const Case& c : cases) EXPECT_EQ(parse_library(c.bytes), c.expected) << c.name;
}

TEST(LibraryStoreTest, ParseKeepsTheFirst200) {
    std::vector<LibraryEntry> entries;
    // All 250 ids are valid and distinct, so only the limit can shorten the list.
    for (int i = 0; i < 250; ++i) entries.push_back({game_id(i), "T" + std::to_string(i), "x"});
    const std::vector<LibraryEntry> parsed = parse_library(serialize_library(entries));
    // Stops the test on a wrong size, because front() and back() must not be called on an empty
    // vector.
    ASSERT_EQ(parsed.size(), 200u);
    EXPECT_EQ(parsed.front(), entries[0]);
    EXPECT_EQ(parsed.back(), entries[199]);
}

// Compares whole texts, so indentation, member order and the lack of a final newline are all
// fixed.
TEST(LibraryStoreTest, SerializeExactBytes) {
    EXPECT_EQ(serialize_library({}), "[]");
    EXPECT_EQ(serialize_library({{"aaaaaaaaaa", "Alpha", "2024-01-02T03:04:05.678Z"}}),
              "[\n"
              "  {\n"
              "    \"id\": \"aaaaaaaaaa\",\n"
              "    \"title\": \"Alpha\",\n"
              "    \"lastPlayed\": \"2024-01-02T03:04:05.678Z\"\n"
              "  }\n"
              "]");
    const std::vector<LibraryEntry> several = {
        {"aaaaaaaaaa", "q\"b\\s/", "t1"},
        {"bbbbbbbbbb", "\b\t\n\f\r", "t2"},
        {"cccccccccc", std::string("\x00\x01\x1f\x7f", 4), "t3"},
        {"dddddddddd", "\u0e40\u0e01\u0e21 \u00e9\U0001f3ae\u0080", ""},
    };
    EXPECT_EQ(serialize_library(several),
              "[\n"
              "  {\n    \"id\": \"aaaaaaaaaa\",\n    \"title\": \"q\\\"b\\\\s/\",\n"
              "    \"lastPlayed\": \"t1\"\n  },\n"
              "  {\n    \"id\": \"bbbbbbbbbb\",\n    \"title\": \"\\b\\t\\n\\f\\r\",\n"
              "    \"lastPlayed\": \"t2\"\n  },\n"
              "  {\n    \"id\": \"cccccccccc\",\n    \"title\": \"\\u0000\\u0001\\u001f\x7f\",\n"
              "    \"lastPlayed\": \"t3\"\n  },\n"
              "  {\n    \"id\": \"dddddddddd\",\n"
              "    \"title\": \"\u0e40\u0e01\u0e21 \u00e9\U0001f3ae\u0080\",\n"
              "    \"lastPlayed\": \"\"\n  }\n"
              "]");
    EXPECT_EQ(parse_library(serialize_library(several)), several);
}

TEST(LibraryStoreTest, FormatUtcMillis) {
    struct Case {
        std::int64_t ms;
        const char* expected;
    };
    // The pair around 951782400000 crosses into the leap day of 2000. For -1 the division must
    // round down: it belongs to the last second of 1969 with 999 ms, not to second zero with a
    // negative rest.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1704164645678, "2024-01-02T03:04:05.678Z"},
        {951782399999, "2000-02-28T23:59:59.999Z"},
        {951782400000, "2000-02-29T00:00:00.000Z"},
        {7258118399999, "2199-12-31T23:59:59.999Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
    };
    for (const Case& c : cases) {
        const std::string text = util::format_rfc3339_utc_millis(at_millis(c.ms));
        EXPECT_EQ(text, c.expected);
        EXPECT_EQ(text.size(), 24u);
    }
    // Sub-millisecond parts are cut, never rounded up.
    const auto almost = at_millis(1704164645678) + std::chrono::microseconds(999);
    EXPECT_EQ(util::format_rfc3339_utc_millis(almost), "2024-01-02T03:04:05.678Z");
}

// Gives each test its own folder and a clock it can set. The data folder is not made here, so a
// test can see whether a save creates it.
class LibraryStateTest : public ::testing::Test {
protected:
    // Must be declared before file_, whose initial value is built from this path.
    TempDir dir_;
    fs::path file_ = dir_.path() / "data" / "library.json";
    // The extra 999 microseconds would turn .678 into .679 if the time were rounded, so each
    // recorded play also checks the cut.
    system_clock::time_point now_ = at_millis(1704164645678) + std::chrono::microseconds(999);

    // The clock reads now_ through this at every call, so a test may change the time after the
    // state is made. The state must therefore not outlive the fixture.
    std::unique_ptr<LibraryState> make_state(std::vector<LibraryEntry> entries) {
        return std::make_unique<LibraryState>(file_, std::move(entries), [this] { return now_; });
    }
};

TEST_F(LibraryStateTest, LoadFromDataFolder) {
    const fs::path data = dir_.path() / "data";
    EXPECT_TRUE(load_library(data)->copy_entries().empty()) << "missing file";
    EXPECT_FALSE(fs::exists(data)) << "load never writes";

    // Makes library.json itself a folder, which can be found but not read as a file.
    fs::create_directories(file_ / "inner");
    EXPECT_TRUE(load_library(data)->copy_entries().empty()) << "a folder in place of the file";
    // Clears the folder away so that write_file can open the name; its parent stays.
    fs::remove_all(file_);

    const std::vector<LibraryEntry> entries = {{"aaaaaaaaaa", "A", "t"}, {"bbbbbbbbbb", "B", "u"}};
    write_file(file_, serialize_library(entries));
    const auto state = load_library(data);
    EXPECT_EQ(state->copy_entries(), entries);
    EXPECT_EQ(state->path(), file_);

    // The entries behind the byte-order mark are good, so the empty result comes from the mark
    // alone.
    const std::string bad = "\xEF\xBB\xBF" + serialize_library(entries);
    write_file(file_, bad);
    EXPECT_TRUE(load_library(data)->copy_entries().empty());
    EXPECT_EQ(read_file(file_), bad) << "a bad file stays until the next save";
}

TEST_F(LibraryStateTest, RecordPlay) {
    auto state = make_state(
        {{"aaaaaaaaaa", "A", "t1"}, {"bbbbbbbbbb", "B", "t2"}, {"cccccccccc", "C", "t3"}});

    // A known id moves to the front with the new title and a truncated UTC time.
    ASSERT_TRUE(state->record_play("bbbbbbbbbb", "B2"));
    // Only the played entry gets a new time; the others keep their order and their old text.
    const std::vector<LibraryEntry> moved = {{"bbbbbbbbbb", "B2", "2024-01-02T03:04:05.678Z"},
                                             {"aaaaaaaaaa", "A", "t1"},
                                             {"cccccccccc", "C", "t3"}};
    EXPECT_EQ(state->copy_entries(), moved);
    EXPECT_EQ(read_file(file_), serialize_library(moved)) << "creates the data folder";

    // A new id goes first.
    now_ = at_millis(0);
    ASSERT_TRUE(state->record_play("dddddddddd", "D"));
    // The epoch date shows that the clock is asked at each play and not once when the state is
    // made.
    EXPECT_EQ(state->copy_entries().front(),
              (LibraryEntry{"dddddddddd", "D", "1970-01-01T00:00:00.000Z"}));
    EXPECT_EQ(state->copy_entries().size(), 4u);

    // An id that breaks the rule changes nothing.
    EXPECT_FALSE(state->record_play("Dddddddddd", "D"));
    EXPECT_EQ(state->copy_entries().size(), 4u);
}

// A play at the limit of 200 may drop an entry only when it adds an id.
TEST_F(LibraryStateTest, RecordPlayAtTheCap) {
    std::vector<LibraryEntry> full;
    for (int i = 0; i < 200; ++i) full.push_back({game_id(i), "T", "t"});
    auto state = make_state(full);

    // Entry 150 moves to the front and 0 to 149 shift down by one, so 199 is still last.
    ASSERT_TRUE(state->record_play(game_id(150), "again"));
    EXPECT_EQ(state->copy_entries().size(), 200u) << "a known id keeps the length";
    EXPECT_EQ(state->copy_entries().back(), full[199]);

    // The new id makes 201 entries, so the last, 199, falls off and 198 ends the list.
    ASSERT_TRUE(state->record_play(game_id(900), "new"));
    const std::vector<LibraryEntry> entries = state->copy_entries();
    ASSERT_EQ(entries.size(), 200u);
    EXPECT_EQ(entries[0].id, game_id(900));
    EXPECT_EQ(entries[1].id, game_id(150));
    EXPECT_EQ(entries.back(), full[198]) << "the least recently played is dropped";
    EXPECT_EQ(parse_library(read_file(file_)), entries);
}

TEST_F(LibraryStateTest, RemoveEntry) {
    auto state = make_state({{"aaaaaaaaaa", "A", "t1"}, {"bbbbbbbbbb", "B", "t2"}});

    // Removing an id that is not there counts as success: the list is already as asked.
    ASSERT_TRUE(state->remove_entry("cccccccccc"));
    EXPECT_FALSE(fs::exists(file_.parent_path())) << "an absent id writes nothing";
    EXPECT_EQ(state->copy_entries().size(), 2u);

    fs::create_directories(file_.parent_path());
    // These bytes are no valid library, so any save, even of an unchanged list, would show.
    write_file(file_, "untouched");
    ASSERT_TRUE(state->remove_entry("cccccccccc"));
    EXPECT_EQ(read_file(file_), "untouched");

    ASSERT_TRUE(state->remove_entry("aaaaaaaaaa"));
    const std::vector<LibraryEntry> rest = {{"bbbbbbbbbb", "B", "t2"}};
    EXPECT_EQ(state->copy_entries(), rest);
    EXPECT_EQ(read_file(file_), serialize_library(rest));

    ASSERT_TRUE(state->remove_entry("bbbbbbbbbb"));
    // Removing the last entry writes an empty array; the file is not deleted.
    EXPECT_EQ(read_file(file_), "[]");
}

TEST_F(LibraryStateTest, FailedRenameKeepsTheOldFileAndTheChangeInMemory) {
    auto state = make_state({{"aaaaaaaaaa", "A", "t1"}, {"bbbbbbbbbb", "B", "t2"}});
    // A non-empty folder where the file should be makes the rename fail, even for root.
    fs::create_directories(file_ / "in-the-way");
    const fs::path temp = file_.parent_path() / "library.json.tmp";

    // False reports only the failed save: the entry is gone from memory all the same, and nothing
    // is rolled back.
    EXPECT_FALSE(state->remove_entry("aaaaaaaaaa"));
    const std::vector<LibraryEntry> rest = {{"bbbbbbbbbb", "B", "t2"}};
    EXPECT_EQ(state->copy_entries(), rest);
    EXPECT_TRUE(fs::is_directory(file_ / "in-the-way")) << "the old library.json is as it was";
    EXPECT_EQ(read_file(temp), serialize_library(rest)) << "the temporary file stays behind";

    EXPECT_FALSE(state->record_play("cccccccccc", "C"));
    EXPECT_EQ(state->copy_entries().front().id, "cccccccccc");

    // The next save that can succeed brings the file up to date, truncating the longer temp.
    fs::remove_all(file_);
    // Much longer than the JSON to come, so any bytes left over from it would follow the array and
    // make the file unreadable.
    write_file(temp, std::string(10000, 'x'));
    ASSERT_TRUE(state->record_play("dddddddddd", "D"));
    EXPECT_EQ(parse_library(read_file(file_)), state->copy_entries());
    EXPECT_EQ(read_file(file_), serialize_library(state->copy_entries()));
    // The entries are D, C and B: the one good save also carries the removal and the play whose
    // own saves failed.
    EXPECT_EQ(state->copy_entries().size(), 3u);
}

TEST_F(LibraryStateTest, SaveFailsWhenTheFolderCannotBeCreated) {
    fs::create_directories(dir_.path());
    // A plain file holds the folder's name, so the folder cannot be made and there is nowhere to
    // write.
    write_file(dir_.path() / "data", "a file where the folder should be");
    auto state = make_state({});
    EXPECT_FALSE(state->record_play("aaaaaaaaaa", "A"));
    // The play still counts in memory although it was not saved.
    EXPECT_EQ(state->copy_entries().size(), 1u);
}

// Links and POSIX permission bits; the Win32 durable replace's own tests cover
// links, junctions and read-only files there.
#ifndef _WIN32
TEST_F(LibraryStateTest, SaveNeverWritesThroughALinkAtTheTemporaryName) {
    const fs::path other = dir_.path() / "notes.txt";
    write_file(other, "the user's own file");
    fs::create_directories(file_.parent_path());
    const fs::path temp = file_.parent_path() / "library.json.tmp";
    // Opening the temporary name for writing in the ordinary way would follow this link and
    // overwrite notes.txt.
    fs::create_symlink(other, temp);

    auto state = make_state({});
    ASSERT_TRUE(state->record_play("aaaaaaaaaa", "A"));
    EXPECT_EQ(read_file(other), "the user's own file");
    EXPECT_FALSE(fs::is_symlink(file_)) << "the link was not renamed into place";
    EXPECT_EQ(read_file(file_), serialize_library(state->copy_entries()));
    // symlink_status looks at the name itself; a plain exists would follow a leftover link and
    // answer for notes.txt.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
}

TEST_F(LibraryStateTest, SaveKeepsTheFilesPermissions) {
    fs::create_directories(file_.parent_path());
    write_file(file_, "[]");
    // A save puts a new file in the old one's place, and a new file gets default permissions,
    // often readable by others, unless the old ones are carried over.
    fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
    auto state = make_state({});
    ASSERT_TRUE(state->record_play("aaaaaaaaaa", "A"));
    EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}
#endif

// Loading only notes that the file could not be read. The copy is made at the first save, just
// before the original would be lost.
TEST_F(LibraryStateTest, AnUnreadableFileIsKeptBesideItBeforeTheFirstSave) {
    const fs::path data = file_.parent_path();
    const fs::path backup = data / "library.json.unreadable";
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::string good =
        serialize_library({{"aaaaaaaaaa", "A", "t"}, {"bbbbbbbbbb", "B", "u"}});
    // Works on a copy, as good is needed again below. The first "A" in quotes is the title, since
    // the ids are in lower case, so one byte spoils a file that is otherwise valid.
    const std::string one_bad_byte = std::string(good).replace(good.find("\"A\""), 3, "\"\xff\"");
    const Case cases[] = {
        {"one invalid UTF-8 byte in a title", one_bad_byte},
        {"not JSON", "{{{"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row before leaves a readable library and its own backup, either of which would spoil
        // this one.
        fs::remove_all(data);
        fs::create_directories(data);
        write_file(file_, c.bytes);
        // An earlier backup must survive the load and then give way to the newer unreadable bytes.
        write_file(backup, "an older backup");
        auto state = load_library(data);
        EXPECT_TRUE(state->copy_entries().empty()) << "pages see an empty library";
        EXPECT_EQ(read_file(backup), "an older backup") << "nothing is written at load";

        ASSERT_TRUE(state->record_play("cccccccccc", "C"));
        EXPECT_EQ(read_file(backup), c.bytes) << "the unreadable bytes, exactly";
        EXPECT_EQ(parse_library(read_file(file_)).size(), 1u);
        // Only the first save backs up: a later one keeps the backup as it is.
        ASSERT_TRUE(state->record_play("dddddddddd", "D"));
        EXPECT_EQ(read_file(backup), c.bytes);
    }

    // A readable file leaves no backup.
    fs::remove_all(data);
    fs::create_directories(data);
    write_file(file_, good);
    ASSERT_TRUE(load_library(data)->record_play("cccccccccc", "C"));
    EXPECT_FALSE(fs::exists(backup));
}

TEST_F(LibraryStateTest, ABackupThatCannotBeWrittenStopsTheSave) {
    const fs::path data = file_.parent_path();
    fs::create_directories(data);
    write_file(file_, "not a library");
    // Loaded before the obstacle is put in place, so the state already knows that its file needs a
    // backup.
    auto state = load_library(data);
    // A non-empty folder in the backup's place makes its rename fail, even for root.
    fs::create_directories(data / "library.json.unreadable" / "in-the-way");
    // The backup comes first and its failure ends the save; going on would destroy the only copy
    // of the old bytes.
    EXPECT_FALSE(state->record_play("aaaaaaaaaa", "A"));
    EXPECT_EQ(read_file(file_), "not a library") << "the unreadable file is not replaced";
}

TEST(LibraryStoreTest, DeepNestingInAnIgnoredMemberCostsNoMemoryPerLevel) {
    // Puts the text in as the value of a member the reader ignores, inside an entry that is
    // otherwise valid.
    auto entry_with = [](const std::string& extra) {
        return R"([{"id":"aaaaaaaaaa","title":"A","lastPlayed":"t","extra":)" + extra + "}]";
    };
    // Within the bound, nested ignored content is fine.
    EXPECT_EQ(parse_library(entry_with(std::string(32, '[') + std::string(32, ']'))).size(), 1u);
    // One level more than the row above is refused. read_library is used because its std::nullopt
    // shows a refusal, not just an empty list.
    EXPECT_TRUE(read_library(entry_with(std::string(33, '[') + std::string(33, ']'))) ==
                std::nullopt);

    // The peak is the process's: after other tests in this process it may already be higher
    // than anything this read could reach, and would hide its growth. ctest runs this case in
    // a process of its own (on Windows too: windows.unit_tests.peak_memory).
    if (::testing::UnitTest::GetInstance()->test_to_run_count() > 1) {
        GTEST_SKIP() << "measures the process's peak memory: run it alone, "
                        "--gtest_filter=LibraryStoreTest.DeepNestingInAnIgnoredMemberCostsNoMemoryPerLevel";
    }

    // Five million levels, as an attacker would write them: refused at once.
    const std::size_t levels = 5'000'000;
    const std::string deep = entry_with(std::string(levels, '[') + std::string(levels, ']'));
    // Taken after the text of about ten million bytes is built, so its own size is not counted as
    // growth.
    const long before = peak_memory_kib();
    EXPECT_TRUE(read_library(deep) == std::nullopt);
    const long grown_kib = peak_memory_kib() - before;
    std::printf("peak memory grew by %ld KiB reading a %zu-byte file of %zu levels\n", grown_kib,
                deep.size(), levels);
    // 4 MiB over five million levels is less than one byte for each, so a reader that kept even a
    // byte per open bracket would fail.
    EXPECT_LT(grown_kib, 4 * 1024);
}

TEST_F(LibraryStateTest, ConcurrentPlaysEndWithTheFileMatchingTheList) {
    auto state = make_state({});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop changes it while the threads run; state is shared by
        // reference, which is the point of the test.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) (void)state->record_play(game_id(t * 100 + i), "T");
        });
    }
    // All threads must be done before the list and file are compared, and destroying an unjoined
    // thread would end the program.
    for (std::thread& thread : threads) thread.join();
    const std::vector<LibraryEntry> entries = state->copy_entries();
    // The ids are 0 to 4, 100 to 104, 200 to 204 and 300 to 304: 20 in all with no repeats, so a
    // smaller count means a lost play.
    EXPECT_EQ(entries.size(), 20u);
    // The order depends on how the threads interleave, so the file is compared with the list
    // itself. An older list saved after a newer one would show here.
    EXPECT_EQ(read_file(file_), serialize_library(entries));
}

}  // namespace
}  // namespace orrimba::library
