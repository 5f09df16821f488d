/*
 * Tests how the main window's position, size and maximized state are restored, followed and saved.
 * A fake window that records the requests made to it, together with hand-built events, takes the
 * place of a real desktop. restore() acts on the window first, events then change the record in
 * memory, and save() writes that record beside the entries of other labels. The tests that save
 * work in a temporary folder and compare the text on disk.
 */
#include "window_state/remembered_geometry.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_desktop.hpp"
#include "geometry_printers.hpp"
#include "temp_dir.hpp"

namespace orrimba::window_state {
namespace {

namespace fs = std::filesystem;
using ports::Monitor;
using ports::WindowEvent;
using ports::WindowEventKind;
using testing::FakeWindow;
using Ops = std::vector<std::string>;

using testing::TempDir;

// Binary mode keeps line endings as they are, so comparisons see the exact bytes. A file that
// cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the whole content. The stream's destructor flushes and closes the file, so it can be
// read back as soon as this returns.
void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// prev_x and prev_y hold the normal position while the window is maximized, so a maximized record
// needs both pairs. Fields without a parameter here keep the defaults of WindowRecord.
WindowRecord record(std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y,
                    std::int32_t prev_x = 0, std::int32_t prev_y = 0, bool maximized = false) {
    WindowRecord r;
    r.width = w;
    r.height = h;
    r.x = x;
    r.y = y;
    r.prev_x = prev_x;
    r.prev_y = prev_y;
    r.maximized = maximized;
    return r;
}

RememberedGeometry with_main(std::optional<WindowRecord> main) {
    WindowStates states;
    states.main = main;
    return RememberedGeometry(std::move(states), std::nullopt);
}

// The second rectangle of the first monitor ends at y 1050 instead of 1080, which leaves 30 rows
// for a taskbar. The monitors lie side by side, so x 1920 is the first column of the second one.
const std::vector<Monitor> kMonitors = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1050}, 1},
                                        {{1920, 0, 2560, 1440}, {1920, 0, 2560, 1440}, 1}};

WindowEvent moved(int x, int y) { return {WindowEventKind::moved, {x, y}, {}, false}; }
WindowEvent resized(int w, int h) { return {WindowEventKind::resized, {}, {w, h}, false}; }
WindowEvent maximized(bool on) { return {WindowEventKind::maximized_changed, {}, {}, on}; }
WindowEvent minimized(bool on) { return {WindowEventKind::minimized_changed, {}, {}, on}; }
WindowEvent close_requested() { return {WindowEventKind::close_requested, {}, {}, false}; }

TEST(RememberedGeometry, RestoreAppliesTheRecordInOrder) {
    struct Case {
        const char* name;
        std::optional<WindowRecord> main;
        std::string label;
        Ops want;
    };
    // An empty list means the window is left as it was built, and the default record counts as
    // nothing remembered. In the taskbar case y 1030 leaves just 20 rows above the edge at 1050,
    // so the position is dropped while the size is still applied.
    const std::vector<Case> cases = {
        {"nothing remembered", std::nullopt, "main", {}},
        {"the initial record", WindowRecord{}, "main", {}},
        {"normal, on the second monitor",
         record(1000, 700, 2000, 100, 5, 6),
         "main",
         {"set_outer_position 2000,100", "set_inner_size 1000x700"}},
        {"maximized: the normal position, the size, then maximize",
         record(1000, 700, 1920, 0, 2100, 150, true),
         "main",
         {"set_outer_position 2100,150", "set_inner_size 1000x700", "maximize"}},
        {"off every monitor: the system places it",
         record(1000, 700, -5000, 100),
         "main",
         {"set_inner_size 1000x700"}},
        {"the title bar under the first monitor's taskbar: the system places it",
         record(1000, 700, 100, 1030),
         "main",
         {"set_inner_size 1000x700"}},
        {"a game window is never placed", record(1000, 700, 100, 100), "game-abcdefghij", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RememberedGeometry geometry = with_main(c.main);
        FakeWindow window(c.label);
        geometry.restore(window, kMonitors);
        EXPECT_EQ(window.operations(), c.want);
    }
}

TEST(RememberedGeometry, FollowsOnlyTheMainWindowAndTakesItAtTheCloseRequest) {
    RememberedGeometry geometry = with_main(record(1000, 700, 100, 50));
    FakeWindow main("main");
    FakeWindow game("game-abcdefghij");
    geometry.restore(main, kMonitors);

    // The main window gets the same events further down and its record changes, so the label must
    // be what makes the difference here.
    for (const WindowEvent& e : {moved(300, 200), resized(1100, 750), maximized(true)}) {
        geometry.on_window_event(game, e);
    }
    geometry.on_window_event(game, close_requested());
    EXPECT_EQ(geometry.current().main, record(1000, 700, 100, 50));

    // Moved and resized, then maximized: the maximized spot moves the normal position to prev,
    // and the maximized size is not the normal size.
    geometry.on_window_event(main, moved(300, 200));
    geometry.on_window_event(main, resized(1100, 750));
    geometry.on_window_event(main, maximized(true));
    geometry.on_window_event(main, moved(0, 0));
    geometry.on_window_event(main, resized(1920, 1050));
    // 0,0 is the maximized spot, 300,200 the last normal position, and 1920x1050 has left no
    // trace. The maximized flag is still false although maximized(true) was sent; it turns true at
    // the close request below.
    EXPECT_EQ(geometry.current().main, record(1100, 750, 0, 0, 300, 200));

    // Minimized while maximized, then the close request: maximized, normal geometry kept.
    geometry.on_window_event(main, minimized(true));
    // The tiny size reported while minimized must not replace the normal size of 1100x750.
    geometry.on_window_event(main, resized(160, 30));
    (void)main.set_outer_position({0, 0});
    (void)main.set_inner_size({1920, 1050});
    (void)main.maximize();
    main.set_minimized(true);
    // The close request carries no geometry; the state is read from the window itself. That is why
    // the fake was first put at 0,0 with 1920x1050, maximized and minimized.
    geometry.on_window_event(main, close_requested());
    EXPECT_EQ(geometry.current().main, record(1100, 750, 0, 0, 300, 200, true));

    // Built again later, it comes back at the normal position, normal size, maximized.
    FakeWindow again("main");
    geometry.restore(again, kMonitors);
    EXPECT_EQ(again.operations(),
              (Ops{"set_outer_position 300,200", "set_inner_size 1100x750", "maximize"}));
}

TEST(RememberedGeometry, WithNothingRememberedTheFirstPlacementBecomesTheRecord) {
    RememberedGeometry geometry = with_main(std::nullopt);
    FakeWindow main("main");
    geometry.restore(main, kMonitors);
    geometry.on_window_event(main, moved(320, 140));
    geometry.on_window_event(main, resized(1280, 800));
    // One moved and one resized event are enough to fill the record; no close request is needed.
    EXPECT_EQ(geometry.current().main, record(1280, 800, 320, 140));
}

TEST(RememberedGeometry, SavesTheWholeFileAndKeepsTheOtherLabels) {
    TempDir dir;
    const fs::path config = dir.path() / "config" / "com.orrimba.launcher";
    fs::create_directories(config);
    const fs::path file = config / std::string(kFileName);
    // Both entries lack most fields. The one for main cannot serve as a record, while the game's
    // entry is just carried along and must come back with its width of 5.
    write_file(file, R"({"game-abcdefghij": {"width": 5}, "main": {"width": 1}})");

    auto geometry = RememberedGeometry::load(config);
    // A record with wrong types is treated as absent.
    EXPECT_EQ(geometry->current().main, WindowRecord{});
    FakeWindow main("main");
    geometry->restore(main, kMonitors);
    EXPECT_TRUE(main.operations().empty());
    (void)main.set_outer_position({-40, 30});
    (void)main.set_inner_size({900, 650});
    geometry->on_window_event(main, close_requested());
    // Nothing is written before the exit.
    EXPECT_EQ(read_file(file), R"({"game-abcdefghij": {"width": 5}, "main": {"width": 1}})");

    ASSERT_TRUE(geometry->save());
    // The layout is part of the check: two spaces of indentation, the game's entry before main, a
    // fixed order of fields and no newline at the end. The last three fields are not set by this
    // test and show their defaults.
    EXPECT_EQ(read_file(file),
              "{\n"
              "  \"game-abcdefghij\": {\n"
              "    \"width\": 5\n"
              "  },\n"
              "  \"main\": {\n"
              "    \"width\": 900,\n"
              "    \"height\": 650,\n"
              "    \"x\": -40,\n"
              "    \"y\": 30,\n"
              "    \"prev_x\": 0,\n"
              "    \"prev_y\": 0,\n"
              "    \"maximized\": false,\n"
              "    \"visible\": true,\n"
              "    \"decorated\": true,\n"
              "    \"fullscreen\": false\n"
              "  }\n"
              "}");
    EXPECT_EQ(RememberedGeometry::load(config)->current().main, record(900, 650, -40, 30));

    // A missing configuration folder is made.
    const fs::path fresh = dir.path() / "fresh" / "com.orrimba.launcher";
    // Neither "fresh" nor the folder below it exists, so both levels have to be made before the
    // file can be written.
    ASSERT_TRUE(RememberedGeometry::load(fresh)->save());
    EXPECT_TRUE(fs::is_regular_file(fresh / std::string(kFileName)));
}

TEST(RememberedGeometry, AFailedSaveLeavesThePreviousFileWhole) {
    TempDir dir;
    const fs::path file = dir.path() / std::string(kFileName);
    // Valid JSON with a string where a record belongs: load() must cope with it, and the text must
    // survive unchanged.
    const std::string previous = "{\n  \"main\": \"broken\"\n}";
    write_file(file, previous);
    // The temporary file cannot be made: a folder stands in its place.
    fs::create_directories(file.string() + ".tmp");

    auto geometry = RememberedGeometry::load(dir.path());
    // Writing goes to the .tmp name first, so the failure comes before the real file is touched.
    EXPECT_FALSE(geometry->save());
    EXPECT_EQ(read_file(file), previous);

    // Without a configuration folder nothing is written at all.
    auto nowhere = RememberedGeometry::load(unexpected(ports::Error("no folder")));
    // load() accepts an error in place of a folder and still returns an object to work with; the
    // lack of a folder shows at save().
    EXPECT_FALSE(nowhere->save());
}

}  // namespace
}  // namespace orrimba::window_state
