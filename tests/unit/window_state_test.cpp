/*
 * Follows a remembered window through its whole cycle: events are folded into a record, the record
 * goes through JSON text, and a plan for the next start is derived from it and the monitors
 * present. GeometryTracker applies move and resize events according to the last reported state, so
 * state_changed or take has to come before the events it governs. In the record x/y follow the
 * window even while maximized, whereas width/height and, once maximized, prev_x/prev_y keep the
 * normal rectangle. plan_restore chooses between the two positions by the maximized flag.
 */
#include "window_state/window_state.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "geometry_printers.hpp"
#include "temp_dir.hpp"

namespace orrimba::window_state {
namespace {

namespace fs = std::filesystem;

// The members not set here keep their initial values, so a test that compares whole records also
// notices a change to one of those.
WindowRecord normal_record(std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y) {
    WindowRecord r;
    r.width = w;
    r.height = h;
    r.x = x;
    r.y = y;
    return r;
}

// The two states are distinct types, so swapping them does not compile. Size comes before
// position, as in normal_record.
WindowSnapshot snapshot(Maximized max, Minimized min, Size size, Point pos) {
    return WindowSnapshot{max, min, size, pos};
}

// ---- following the window ----------------------------------------------------

TEST(WindowStateTracker, FollowsMovesResizesAndStateChanges) {
    using Events = std::function<void(GeometryTracker&)>;
    struct Case {
        const char* name;
        // Called once per case on a tracker of its own; the order of calls inside is the order in
        // which the window would report.
        Events events;
        WindowRecord want;
    };
    // Its prev_x/prev_y are left at their initial values, so a case that expects 10, 20 there
    // proves that the old position was carried over.
    const WindowRecord start = normal_record(800, 600, 10, 20);
    // Applies a change to a copy of start, so each expectation names only the members that differ
    // and the rest must be unchanged.
    auto with = [&](auto change) {
        WindowRecord r = start;
        change(r);
        return r;
    };
    const std::vector<Case> cases = {
        {"a move shifts x/y into prev",
         [](GeometryTracker& t) {
             // 10, 20 is pushed into prev as 100, 200 arrives.
             t.moved({100, 200});
         },
         with([](WindowRecord& r) { r.x = 100, r.y = 200, r.prev_x = 10, r.prev_y = 20; })},
        {"two moves keep only the latest previous position",
         [](GeometryTracker& t) {
             t.moved({100, 200});
             // Prev is one step deep: it now holds 100, 200, and the starting position is gone.
             t.moved({-300, 400});
         },
         with([](WindowRecord& r) { r.x = -300, r.y = 400, r.prev_x = 100, r.prev_y = 200; })},
        {"a move while minimized is ignored",
         [](GeometryTracker& t) {
             t.state_changed(Maximized::no, Minimized::yes);
             // Windows parks minimized windows at this position. Stored, it would become the place
             // to restore the window to.
             t.moved({-32000, -32000});
         },
         start},
        {"a move after restoring from minimized counts again",
         [](GeometryTracker& t) {
             t.state_changed(Maximized::no, Minimized::yes);
             t.moved({-32000, -32000});
             t.state_changed(Maximized::no, Minimized::no);
             // The parked position was never recorded, so the value pushed into prev is still 10,
             // 20.
             t.moved({50, 60});
         },
         with([](WindowRecord& r) { r.x = 50, r.y = 60, r.prev_x = 10, r.prev_y = 20; })},
        {"maximizing moves the window: the normal position goes to prev",
         [](GeometryTracker& t) {
             t.state_changed(Maximized::yes, Minimized::no);
             // The first move after maximizing is what saves the normal position: 10, 20 goes to
             // prev before x/y become 0, 0.
             t.moved({0, 0});
         },
         with([](WindowRecord& r) { r.x = 0, r.y = 0, r.prev_x = 10, r.prev_y = 20; })},
        {"an unchanged position reported with a resize does not overwrite prev",
         [](GeometryTracker& t) {
             t.state_changed(Maximized::yes, Minimized::no);
             t.moved({0, 0});
             t.resized({1920, 1080});
             // This repeats the position already stored. Treated as a move, it would push 0, 0
             // into prev and lose the normal position.
             t.moved({0, 0});
         },
         with([](WindowRecord& r) { r.x = 0, r.y = 0, r.prev_x = 10, r.prev_y = 20; })},
        {"passing positions while maximized leave the normal position in prev",
         [](GeometryTracker& t) {
             t.state_changed(Maximized::yes, Minimized::no);
             t.moved({-1, -1});
             // Only the first move after maximizing shifts. If this one did too, prev would end as
             // -1, -1, a position passed through on the way.
             t.moved({0, 0});
         },
         with([](WindowRecord& r) { r.x = 0, r.y = 0, r.prev_x = 10, r.prev_y = 20; })},
        {"a window that comes up maximized at its remembered spot keeps prev",
         [](GeometryTracker& t) {
             t.state_changed(Maximized::yes, Minimized::no);
             // This report equals the stored position, so nothing shifts, yet it uses up the one
             // shift that maximizing allows. The later move to -1, -1 therefore changes x/y alone.
             // That matters after a restart, when x/y hold the maximized spot and prev holds the
             // normal one.
             t.moved({10, 20});
             t.moved({-1, -1});
         },
         with([](WindowRecord& r) { r.x = -1, r.y = -1; })},
        {"maximized again after a normal move: the new normal position goes to prev",
         [](GeometryTracker& t) {
             t.state_changed(Maximized::yes, Minimized::no);
             t.moved({0, 0});
             t.moved({-1, 0});
             t.state_changed(Maximized::no, Minimized::no);
             // Back in the normal state each move shifts again, so 400, 300 becomes the current
             // normal position.
             t.moved({400, 300});
             t.state_changed(Maximized::yes, Minimized::no);
             // Maximizing anew allows one more shift, which puts 400, 300 into prev; the -1, 0
             // from the first round leaves no trace.
             t.moved({0, 0});
         },
         with([](WindowRecord& r) { r.x = 0, r.y = 0, r.prev_x = 400, r.prev_y = 300; })},
        {"a resize stores the inner size",
         [](GeometryTracker& t) {
             t.resized({1024, 700});
         },
         with([](WindowRecord& r) { r.width = 1024, r.height = 700; })},
        {"a resize while maximized is ignored",
         [](GeometryTracker& t) {
             t.state_changed(Maximized::yes, Minimized::no);
             // The full-screen size is not stored, so 800 by 600 is still there to return to.
             t.resized({1920, 1080});
         },
         start},
        {"a resize while minimized is ignored",
         [](GeometryTracker& t) {
             t.state_changed(Maximized::no, Minimized::yes);
             t.resized({160, 28});
         },
         start},
        {"a resize after un-maximizing counts again",
         [](GeometryTracker& t) {
             t.state_changed(Maximized::yes, Minimized::no);
             t.resized({1920, 1080});
             // Leaving the maximized state must come before the resize; in the other order 900 by
             // 650 would be dropped like the size before it.
             t.state_changed(Maximized::no, Minimized::no);
             t.resized({900, 650});
         },
         with([](WindowRecord& r) { r.width = 900, r.height = 650; })},
        {"a resize to a zero or negative side is ignored",
         [](GeometryTracker& t) {
             // One bad side rejects the whole size: the height stays 600 and does not become 500.
             t.resized({0, 500});
             t.resized({500, -1});
         },
         start},
        {"state changes alone do not touch the record",
         [](GeometryTracker& t) {
             // Even the record's own maximized flag stays false here; take is what writes it.
             t.state_changed(Maximized::yes, Minimized::no);
             t.state_changed(Maximized::no, Minimized::yes);
         },
         start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tracker for each case, as the state left by one list of events would change how
        // the next is read.
        GeometryTracker tracker(start);
        c.events(tracker);
        EXPECT_EQ(tracker.record(), c.want);
    }
}

// take folds a complete snapshot into the record, where the events above bring one change at a
// time.
TEST(WindowStateTracker, TakingTheGeometryKeepsTheNormalSizeWhenMaximizedOrMinimized) {
    struct Case {
        const char* name;
        WindowSnapshot window;
        WindowRecord want;
    };
    // Prev, visible and fullscreen are set away from their initial values so that a take that
    // reset them would show up.
    WindowRecord start = normal_record(800, 600, 10, 20);
    start.prev_x = 7;
    start.prev_y = 8;
    start.visible = false;  // never touched by taking
    start.fullscreen = true;
    auto with = [&](auto change) {
        WindowRecord r = start;
        change(r);
        return r;
    };
    // Three outcomes are told apart. A normal window stores size and position; a maximized or
    // minimized one stores only whether it is maximized; a zero side leaves out the size alone. In
    // the last row the height of 700 is dropped together with the zero width, while 5, 6 is taken.
    const std::vector<Case> cases = {
        {"normal: size and position are stored, prev is left alone",
         snapshot(Maximized::no, Minimized::no, {1000, 700}, {-40, 30}),
         with([](WindowRecord& r) { r.width = 1000, r.height = 700, r.x = -40, r.y = 30; })},
        {"maximized: only the flag", snapshot(Maximized::yes, Minimized::no, {1920, 1080}, {0, 0}),
         with([](WindowRecord& r) { r.maximized = true; })},
        {"minimized: nothing but the flag, which stays false",
         snapshot(Maximized::no, Minimized::yes, {160, 28}, {-32000, -32000}), start},
        {"minimized while maximized: remembered as maximized, normal geometry kept",
         snapshot(Maximized::yes, Minimized::yes, {160, 28}, {-32000, -32000}),
         with([](WindowRecord& r) { r.maximized = true; })},
        {"a zero side keeps the stored size but takes the position",
         snapshot(Maximized::no, Minimized::no, {0, 700}, {5, 6}),
         with([](WindowRecord& r) { r.x = 5, r.y = 6; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GeometryTracker tracker(start);
        tracker.take(c.window);
        EXPECT_EQ(tracker.record(), c.want);
    }

    // A maximized record taken later as normal clears the flag.
    WindowRecord maximized = start;
    // Starts from the flag being set, to show that take writes it in both directions.
    maximized.maximized = true;
    GeometryTracker tracker(maximized);
    tracker.take(snapshot(Maximized::no, Minimized::no, {640, 480}, {1, 2}));
    EXPECT_FALSE(tracker.record().maximized);
}

TEST(WindowStateTracker, TakeTellsTheTrackerTheWindowState) {
    GeometryTracker tracker(normal_record(800, 600, 10, 20));
    tracker.take(snapshot(Maximized::yes, Minimized::no, {1920, 1080}, {0, 0}));
    // No state_changed was called, so ignoring this size depends on take having told the tracker
    // that the window is maximized. Otherwise 1920 by 1080 would be stored as the normal size.
    tracker.resized({1920, 1080});
    EXPECT_EQ(tracker.record().width, 800u);
    EXPECT_EQ(tracker.record().height, 600u);
}

// Quit maximized, start again: the window is moved to its normal position with its normal size,
// then maximized, and the record stays the same while it is maximized.
TEST(WindowStateTracker, MaximizedQuitComesBackMaximizedOverItsNormalGeometry) {
    const Rect monitor{0, 0, 1920, 1080};
    // The normal rectangle to follow through the test is 800 by 600 at 100, 50.
    GeometryTracker first(normal_record(800, 600, 100, 50));
    first.state_changed(Maximized::yes, Minimized::no);
    // The record now has 0, 0 in x/y and 100, 50 in prev; the resize and the take that follow must
    // leave both alone.
    first.moved({0, 0});
    first.resized({1920, 1080});
    first.take(snapshot(Maximized::yes, Minimized::no, {1920, 1080}, {0, 0}));

    // Going through the text, not handing the record over directly, makes the test cover what a
    // real restart would read.
    const WindowStates read = parse_window_states(serialize_window_states({first.record(), {}}));
    ASSERT_TRUE(read.main);
    // The span covers the single local rectangle, which has to outlive the call.
    const RestorePlan plan = plan_restore(read.main, std::span(&monitor, 1));
    EXPECT_FALSE(plan.take_current);
    // The position comes from prev, as x/y hold the maximized window's 0, 0.
    EXPECT_EQ(plan.position, (Point{100, 50}));
    EXPECT_EQ(plan.inner_size, (Size{800, 600}));
    EXPECT_EQ(plan.maximize, Maximized::yes);

    // The second run reports the maximized window at the spot it already had.
    GeometryTracker second(*read.main);
    second.state_changed(Maximized::yes, Minimized::no);
    // Equal to the stored x/y, so no shift may happen. If 0, 0 went into prev here, the normal
    // position would be lost after one restart.
    second.moved({0, 0});
    second.resized({1920, 1080});
    second.take(snapshot(Maximized::yes, Minimized::no, {1920, 1080}, {0, 0}));
    // A maximized session without a change leaves the record identical, so any number of restarts
    // gives the same plan.
    EXPECT_EQ(second.record(), *read.main);
}

// ---- applying a record ----------------------------------------------------------

RestorePlan apply(std::optional<Point> position, std::optional<Size> inner_size, Maximized maximize,
                  bool take_current = false) {
    // Builds an expected plan. The two optionals are independent: a plan may size a window without
    // placing it, or place it without sizing it.
    RestorePlan plan;
    plan.take_current = take_current;
    plan.position = position;
    plan.inner_size = inner_size;
    plan.maximize = maximize;
    return plan;
}

TEST(WindowStatePlan, InitialOrAbsentRecordAppliesNothing) {
    const Rect monitor{0, 0, 1920, 1080};
    // No record at all and a record with nothing but initial values must lead to the same plan.
    for (const std::optional<WindowRecord>& record :
         {std::optional<WindowRecord>{}, std::optional<WindowRecord>{WindowRecord{}}}) {
        const RestorePlan plan = plan_restore(record, std::span(&monitor, 1));
        EXPECT_TRUE(plan.take_current);
        // Comparing the whole plan shows that nothing besides take_current is set.
        EXPECT_EQ(plan, apply(std::nullopt, std::nullopt, Maximized::no, true));
    }

    // Any member away from its initial value is a remembered record.
    struct Case {
        const char* name;
        // A plain function pointer is enough, since the lambdas below capture nothing.
        void (*change)(WindowRecord&);
    };
    // The width row leaves the height at its initial value and is still a remembered record: one
    // differing member decides it, however incomplete the geometry is.
    const std::vector<Case> cases = {
        {"width", [](WindowRecord& r) { r.width = 1; }},
        {"prev_y", [](WindowRecord& r) { r.prev_y = -1; }},
        {"maximized", [](WindowRecord& r) { r.maximized = true; }},
        {"visible", [](WindowRecord& r) { r.visible = false; }},
        {"decorated", [](WindowRecord& r) { r.decorated = false; }},
        {"fullscreen", [](WindowRecord& r) { r.fullscreen = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowRecord r;
        c.change(r);
        // is_initial and plan_restore are checked side by side because they have to agree on what
        // counts as remembered.
        EXPECT_FALSE(is_initial(r));
        EXPECT_FALSE(plan_restore(r, std::span(&monitor, 1)).take_current);
    }
}

// The remembered rectangle goes back only where the user can take hold of its title bar: its top
// 32 pixels on a work area, with at least 64 pixels (or the whole width) of it.
TEST(WindowStatePlan, PositionOnlyWhenTheTitleBarLiesOnAPresentWorkArea) {
    struct Case {
        const char* name;
        // These are work areas: the rows with a taskbar or a panel give a rectangle smaller than
        // the screen.
        std::vector<Rect> monitors;
        // Width and height are unsigned as in the record, so the table can hold values beyond the
        // signed range.
        struct {
            std::int32_t x, y;
            std::uint32_t width, height;
        } window;  // the remembered rectangle
        bool placed;
    };
    // Right and bottom edges are exclusive: a window at x 1920 has no pixel on this monitor.
    const Rect hd{0, 0, 1920, 1080};
    // Horizontally, 64 pixels decide: x -736 with width 800 ends at 64 and is placed, x -799 ends
    // at 1 and is not. In the gap, 2000 + 800 ends short of 2920, while 2000 + 1000 reaches 80
    // pixels into the second monitor. Vertically, the full 32 pixels must fit: 1008 + 32 is
    // exactly 1040, but 1020 + 32 passes it. In the last two rows the edge sum exceeds 32 bits;
    // 1920 + 4294967295 would wrap to 1919 and look like an edge on the monitor.
    const std::vector<Case> cases = {
        {"single, inside", {hd}, {100, 100, 800, 600}, true},
        {"single, hanging off the right", {hd}, {1500, 900, 800, 600}, true},
        {"single, top-left off to the left and above: the title bar is off the screen",
         {hd},
         {-700, -500, 800, 600},
         false},
        {"single, off to the left, the title bar's right end on it", {hd}, {-700, 10, 800, 600},
         true},
        {"single, right of the monitor", {hd}, {1920, 100, 800, 600}, false},
        {"single, right edge abutting the monitor from outside",
         {hd},
         {-800, 100, 800, 600},
         false},
        {"single, one pixel column on the monitor: too little to take hold of",
         {hd},
         {-799, 100, 800, 600},
         false},
        {"single, 64 pixels of the title bar on the monitor", {hd}, {-736, 100, 800, 600}, true},
        {"a window narrower than the grip, wholly on it", {hd}, {1900, 100, 20, 20}, true},
        {"the title bar under the taskbar",
         {{0, 0, 1920, 1040}},
         {100, 1020, 800, 600},
         false},
        {"the title bar just above the taskbar", {{0, 0, 1920, 1040}}, {100, 1008, 800, 600}, true},
        {"the title bar under a top panel", {{0, 28, 1920, 1052}}, {100, 10, 800, 600}, false},
        {"single, bottom edge abutting from above", {hd}, {100, -600, 800, 600}, false},
        {"single, covering the monitor with no corner on it", {hd}, {-10, -10, 1940, 1100}, false},
        {"no monitor at all", {}, {100, 100, 800, 600}, false},
        {"side by side, on the right monitor",
         {hd, {1920, 0, 2560, 1440}},
         {2500, 1200, 800, 600},
         true},
        {"side by side, below the shorter monitor, left of the taller",
         {hd, {1920, 0, 2560, 1440}},
         {100, 1200, 800, 600},
         false},
        {"negative origin, on the left monitor",
         {{-1920, 0, 1920, 1080}, hd},
         {-1500, 200, 800, 600},
         true},
        {"negative origin, left monitor unplugged", {hd}, {-1500, 200, 800, 600}, false},
        {"monitor above with negative y",
         {hd, {0, -1080, 1920, 1080}},
         {100, -900, 800, 600},
         true},
        {"gap between monitors, window in the gap",
         {hd, {2920, 0, 1920, 1080}},
         {2000, 100, 800, 600},
         false},
        {"gap between monitors, the title bar reaches the second",
         {hd, {2920, 0, 1920, 1080}},
         {2000, 100, 1000, 600},
         true},
        {"off every monitor, far away",
         {hd, {1920, 0, 1920, 1080}},
         {-30000, -30000, 800, 600},
         false},
        {"a width beyond 31 bits does not wrap around", {hd}, {1920, 100, 4294967295u, 600}, false},
        {"coordinates at the 32-bit limit", {hd}, {2147483647, 2147483647, 4294967295u, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowRecord r = normal_record(c.window.width, c.window.height, c.window.x, c.window.y);
        // A position unlike any in the table, so a plan that took prev for a window that is not
        // maximized would fail the comparison below.
        r.prev_x = 12345;
        r.prev_y = 678;
        const RestorePlan plan = plan_restore(r, c.monitors);
        EXPECT_FALSE(plan.take_current);
        if (c.placed) {
            EXPECT_EQ(plan.position, (Point{c.window.x, c.window.y}));
        } else {
            // No position leaves the placing to the system. The window is not pushed to the
            // nearest spot that would fit.
            EXPECT_EQ(plan.position, std::nullopt);
        }
        // Size does not depend on where the window was.
        const auto side = [](std::uint32_t v) {
            // The record's sides are unsigned and the plan's are signed, so 4294967295 is expected
            // as 2147483647, not as -1.
            return static_cast<std::int32_t>(std::min<std::uint32_t>(v, 2147483647u));
        };
        // Checked for rejected positions as well: the remembered size is used wherever the window
        // ends up.
        EXPECT_EQ(plan.inner_size, (Size{side(c.window.width), side(c.window.height)}));
        EXPECT_EQ(plan.maximize, Maximized::no);
    }
}

TEST(WindowStatePlan, WhatIsAppliedFollowsTheRecord) {
    struct Case {
        const char* name;
        WindowRecord record;
        RestorePlan want;
    };
    // Two equal monitors side by side cover x from 0 up to, but not including, 3840.
    const Rect monitors[] = {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
    // px and py fill prev, so each row can put the two positions on different monitors and show
    // which one was judged.
    auto record = [](std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y,
                     std::int32_t px, std::int32_t py, bool max) {
        WindowRecord r = normal_record(w, h, x, y);
        r.prev_x = px;
        r.prev_y = py;
        r.maximized = max;
        return r;
    };
    // The flag decides which position is judged, and the other is ignored. With x/y at 0, 0 but
    // prev at 4000, 150, a maximized window is not placed, since 4000 lies past 3840. With x/y at
    // 9000, 9000 and prev at 100, 100 it is. A zero side drops the size and keeps the position.
    const std::vector<Case> cases = {
        {"normal: x/y, size, no maximize", record(800, 600, 2000, 100, 30, 40, false),
         apply(Point{2000, 100}, Size{800, 600}, Maximized::no)},
        {"maximized: prev_x/prev_y, size, maximize", record(800, 600, 1920, 0, 2100, 150, true),
         apply(Point{2100, 150}, Size{800, 600}, Maximized::yes)},
        {"maximized on a monitor that is gone: the system places it, sized and maximized",
         record(800, 600, 3840, 0, 4000, 150, true),
         apply(std::nullopt, Size{800, 600}, Maximized::yes)},
        {"maximized with x/y on a present monitor, its normal rectangle on one that is gone",
         record(800, 600, 0, 0, 4000, 150, true),
         apply(std::nullopt, Size{800, 600}, Maximized::yes)},
        {"maximized with x/y off every monitor, its normal rectangle on one: placed there",
         record(800, 600, 9000, 9000, 100, 100, true),
         apply(Point{100, 100}, Size{800, 600}, Maximized::yes)},
        {"a zero side keeps the default size", record(0, 600, 100, 100, 0, 0, false),
         apply(Point{100, 100}, std::nullopt, Maximized::no)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plan_restore(c.record, monitors), c.want);
    }
}

// The default size, as the window's outer rectangle in physical pixels, on the monitor it opens on.
TEST(WindowStatePlan, TheDefaultSizeFitsTheWorkAreaAndIsCentredInIt) {
    struct Case {
        const char* name;
        Size outer;
        Rect work_area;
        Rect want;
    };
    // Each side is first cut to the work area, then half the remaining space, rounded down, is
    // added to its origin. In the first row (1920 - 1296) / 2 is 312 and (1040 - 839) / 2 gives
    // 100. On the left monitor the width is cut to 1280 and y is 30 + 77 = 107. An empty work area
    // means unknown: cutting to it would leave no window, so the size is returned as it is.
    const std::vector<Case> cases = {
        {"room to spare: the size kept, centred", {1296, 839}, {0, 0, 1920, 1040},
         {312, 100, 1296, 839}},
        {"1366x768 at 100 %, taskbar below: shorter", {1296, 839}, {0, 0, 1366, 728},
         {35, 0, 1296, 728}},
        {"1920x1080 at 150 %: both sides shrink", {1934, 1239}, {0, 0, 1920, 1032},
         {0, 0, 1920, 1032}},
        {"a second monitor left of the first, a panel on top", {1296, 839}, {-1280, 30, 1280, 994},
         {-1280, 107, 1280, 839}},
        {"no work area known: the size as it is", {1296, 839}, {0, 0, 0, 0}, {0, 0, 1296, 839}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(place_default(c.outer, c.work_area), c.want);
    }
}

// ---- the file ------------------------------------------------------------------

WindowRecord sample_record() {
    // A maximized record whose x is negative and whose prev differs from x/y, so that a swapped
    // pair or a lost sign shows in the tests that use it.
    WindowRecord r;
    r.width = 1280;
    r.height = 720;
    r.x = -1800;
    r.y = 40;
    r.prev_x = 120;
    r.prev_y = 64;
    r.maximized = true;
    return r;
}

TEST(WindowStateFile, ExactText) {
    WindowStates states;
    states.main = sample_record();
    // Pins the order of the members, the indent of two spaces and the absence of a final newline.
    EXPECT_EQ(serialize_window_states(states),
              "{\n"
              "  \"main\": {\n"
              "    \"width\": 1280,\n"
              "    \"height\": 720,\n"
              "    \"x\": -1800,\n"
              "    \"y\": 40,\n"
              "    \"prev_x\": 120,\n"
              "    \"prev_y\": 64,\n"
              "    \"maximized\": true,\n"
              "    \"visible\": true,\n"
              "    \"decorated\": true,\n"
              "    \"fullscreen\": false\n"
              "  }\n"
              "}");

    // Without a main record the key is left out, not written as null.
    EXPECT_EQ(serialize_window_states(WindowStates{}), "{}");
}

TEST(WindowStateFile, RoundTripsEveryRecordIncludingTheExtremes) {
    WindowRecord extremes;
    extremes.width = 4294967295u;
    extremes.height = 1;
    // Written as a subtraction because 2147483648 does not fit in an int, and the minus sign is
    // applied only after the literal is read.
    extremes.x = -2147483647 - 1;
    extremes.y = 2147483647;
    extremes.prev_x = -1;
    extremes.prev_y = 0;
    extremes.visible = false;
    extremes.decorated = false;
    extremes.fullscreen = true;
    // The initial record is in the list to show that it is written out like any other and read
    // back as present.
    for (const WindowRecord& r : {sample_record(), extremes, WindowRecord{}}) {
        SCOPED_TRACE(::testing::PrintToString(r));
        const WindowStates read = parse_window_states(serialize_window_states({r, {}}));
        ASSERT_TRUE(read.main);
        EXPECT_EQ(*read.main, r);
    }
}

TEST(WindowStateFile, OtherLabelsAreKeptInTheirPlace) {
    // The main record sits between two other labels, one of them a bare number. 1.5e1 is held as a
    // floating-point value and so comes back as 15.0, not in its original spelling.
    const std::string file = R"({
  "game-abcdefghij": {"width": 300, "x": 1.5e1, "note": ["é", null, {"deep": true}]},
  "main": {"width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6,
           "maximized": false, "visible": true, "decorated": true, "fullscreen": false,
           "extra": "dropped"},
  "settings": 7
})";
    WindowStates states = parse_window_states(file);
    ASSERT_TRUE(states.main);
    EXPECT_EQ(states.main->prev_y, 6);
    // Assigning a new record must not move the entry: it is written in the second place, where it
    // was read.
    states.main = sample_record();
    // The member main does not know, extra, is gone, while the unknown members of the other label
    // are kept down to the innermost object.
    EXPECT_EQ(serialize_window_states(states),
              "{\n"
              "  \"game-abcdefghij\": {\n"
              "    \"width\": 300,\n"
              "    \"x\": 15.0,\n"
              "    \"note\": [\n"
              "      \"é\",\n"
              "      null,\n"
              "      {\n"
              "        \"deep\": true\n"
              "      }\n"
              "    ]\n"
              "  },\n"
              "  \"main\": {\n"
              "    \"width\": 1280,\n"
              "    \"height\": 720,\n"
              "    \"x\": -1800,\n"
              "    \"y\": 40,\n"
              "    \"prev_x\": 120,\n"
              "    \"prev_y\": 64,\n"
              "    \"maximized\": true,\n"
              "    \"visible\": true,\n"
              "    \"decorated\": true,\n"
              "    \"fullscreen\": false\n"
              "  },\n"
              "  \"settings\": 7\n"
              "}");

    // Without "main" in the file, the record goes last.
    WindowStates no_main = parse_window_states(R"({"z": 1, "a": 2})");
    EXPECT_FALSE(no_main.main);
    no_main.main = WindowRecord{};
    const std::string text = serialize_window_states(no_main);
    // z stays before a, so the labels keep the order of the file and are not sorted.
    EXPECT_LT(text.find("\"z\""), text.find("\"a\""));
    EXPECT_LT(text.find("\"a\""), text.find("\"main\""));
}

TEST(WindowStateFile, BrokenFilesGiveNoRecords) {
    // Several entries are valid JSON but not an object at the top level. Others are cut off, carry
    // text after the end or have a trailing comma, none of which is read leniently.
    const std::vector<std::string> files = {
        "",
        "not json",
        "{",
        R"({"main": {"width": 1}} trailing)",
        "[]",
        "null",
        "42",
        R"("main")",
        "{\"main\": \"\xff\"}",  // not UTF-8
        "{\"a\": 1,}",
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        WindowStates states = parse_window_states(file);
        EXPECT_FALSE(states.main);
        // The other labels are dropped as well: nothing from a broken file is carried into the
        // next one.
        EXPECT_EQ(serialize_window_states(states), "{}");
        // The next normal exit writes a whole new file.
        states.main = sample_record();
        EXPECT_EQ(parse_window_states(serialize_window_states(states)).main, sample_record());
    }
}

// Members kept as read may nest 32 levels below a window's record, as in the library file; a
// deeper file (the writer would recurse once per level) is broken, whichever record holds it.
TEST(WindowStateFile, KeptMembersNestOnlySoDeep) {
    // Left without its closing brace, so that a case can either close it or add one more member.
    const std::string record =
        R"({"width": 800, "height": 600, "x": 1, "y": 2, "prev_x": 3, "prev_y": 4, )"
        R"("maximized": false, "visible": true, "decorated": true, "fullscreen": false)";
    // nested(2) gives [[]]: the count is the number of arrays, the innermost one being empty.
    auto nested = [](std::size_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    struct Case {
        std::string name;
        std::string file;
        bool kept;
    };
    // The limits differ by one because of where counting starts. Another label's value is itself
    // the record level, so 33 arrays are that value and 32 below it. Inside main the object is the
    // record, so the 32 arrays of extra all lie below it. The rows with 100,000 levels must be
    // refused without exhausting the stack.
    const Case cases[] = {
        {"32 below another label's value",
         R"({"main": )" + record + R"(}, "other": )" + nested(33) + "}", true},
        {"33 below another label's value",
         R"({"main": )" + record + R"(}, "other": )" + nested(34) + "}", false},
        {"32 below the main record, in a member it does not know",
         R"({"main": )" + record + R"(, "extra": )" + nested(32) + "}}", true},
        {"33 below the main record", R"({"main": )" + record + R"(, "extra": )" + nested(33) + "}}",
         false},
        {"100,000 deep", R"({"main": )" + record + R"(}, "other": )" + nested(100000) + "}", false},
        {"100,000 objects deep",
         R"({"main": )" + record + R"(}, "other": )" +
             [] {
                 // Objects need their own builder, since each level requires a key; the innermost
                 // value is 1.
                 std::string deep;
                 for (int i = 0; i < 100000; ++i) deep += R"({"a":)";
                 return deep + "1" + std::string(100000, '}');
             }() +
             "}",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowStates states = parse_window_states(c.file);
        // Where the nesting under other is too deep, the well-formed main record is lost with it,
        // because the file is judged as a whole.
        EXPECT_EQ(states.main.has_value(), c.kept);
        // The rows with extra have no label other, so for them it is the entry for main in labels
        // that shows the file was kept.
        EXPECT_EQ(states.labels.contains("other") || states.labels.contains("main"), c.kept);
        // Written back at exit either way: as read, or as a whole new file.
        states.main = sample_record();
        // Serializing has to work after a refusal too, which shows that no part of the deep value
        // stayed behind in the state.
        const std::string written = serialize_window_states(states);
        EXPECT_EQ(parse_window_states(written).main, sample_record());
        if (c.kept) {
            // Compares the number of labels after a second reading, so an entry lost or doubled in
            // writing is noticed.
            EXPECT_EQ(parse_window_states(written).labels.size(), states.labels.size());
        }
    }
}

TEST(WindowStateFile, ARecordWithWrongTypesIsAbsentAndTheOtherLabelsStay) {
    // Nine of the ten members, without braces; fullscreen is missing so that the first cases can
    // supply it wrongly or not at all.
    const std::string good =
        R"("width": 800, "height": 600, "x": 1, "y": 2, "prev_x": 3, "prev_y": 4, )"
        R"("maximized": false, "visible": true, "decorated": true)";
    // Nothing is converted or clamped. 0 is not false, the text 800 is not a number, and even
    // 800.0 is refused because it is a floating-point value. The range cases are one step outside:
    // 4294967296 for an unsigned side, 2147483648 and -2147483649 for a signed coordinate. One bad
    // member discards the whole record.
    const std::vector<std::string> records = {
        "{" + good + ", \"fullscreen\": 0}",
        "{" + good + "}",  // a member missing
        "{" + good + ", \"fullscreen\": null}",
        R"({"width": -1, "height": 600, "x": 1, "y": 2, "prev_x": 3, "prev_y": 4,)"
        R"( "maximized": false, "visible": true, "decorated": true, "fullscreen": false})",
        R"({"width": 800.5, "height": 600, "x": 1, "y": 2, "prev_x": 3, "prev_y": 4,)"
        R"( "maximized": false, "visible": true, "decorated": true, "fullscreen": false})",
        R"({"width": 800.0, "height": 600, "x": 1, "y": 2, "prev_x": 3, "prev_y": 4,)"
        R"( "maximized": false, "visible": true, "decorated": true, "fullscreen": false})",
        R"({"width": "800", "height": 600, "x": 1, "y": 2, "prev_x": 3, "prev_y": 4,)"
        R"( "maximized": false, "visible": true, "decorated": true, "fullscreen": false})",
        R"({"width": 4294967296, "height": 600, "x": 1, "y": 2, "prev_x": 3, "prev_y": 4,)"
        R"( "maximized": false, "visible": true, "decorated": true, "fullscreen": false})",
        R"({"width": 800, "height": 600, "x": 2147483648, "y": 2, "prev_x": 3, "prev_y": 4,)"
        R"( "maximized": false, "visible": true, "decorated": true, "fullscreen": false})",
        R"({"width": 800, "height": 600, "x": 1, "y": -2147483649, "prev_x": 3, "prev_y": 4,)"
        R"( "maximized": false, "visible": true, "decorated": true, "fullscreen": false})",
        R"({"width": 800, "height": 600, "x": 1, "y": 2, "prev_x": 3, "prev_y": 4,)"
        R"( "maximized": "true", "visible": true, "decorated": true, "fullscreen": false})",
        "[800, 600, 1, 2, 3, 4, false, true, true, false]",
        "null",
        "true",
    };
    for (const std::string& record : records) {
        SCOPED_TRACE(record);
        WindowStates states =
            parse_window_states(R"({"main": )" + record + R"(, "game-x": {"width": 5}})");
        // Unlike a broken file, a bad main record costs only itself.
        EXPECT_FALSE(states.main);
        // The bad record is not written back; the other label is.
        EXPECT_EQ(serialize_window_states(states), "{\n  \"game-x\": {\n    \"width\": 5\n  }\n}");
    }

    // The same record with right types is read.
    const WindowStates ok =
        parse_window_states("{\"main\": {" + good + ", \"fullscreen\": false}}");
    // The counterpart to the list above: it proves that those records fail for their wrong member
    // and not for something in the shared text.
    ASSERT_TRUE(ok.main);
    WindowRecord want = normal_record(800, 600, 1, 2);
    want.prev_x = 3;
    want.prev_y = 4;
    EXPECT_EQ(*ok.main, want);
}

using testing::TempDir;

TEST(WindowStateFile, LoadReadsTheFileAndTreatsAMissingOneAsEmpty) {
    TempDir dir;
    // The conversion to std::string gives the path operator a type it accepts.
    const fs::path file = dir.path() / std::string(kFileName);

    // Nothing has been written yet; a missing file is the normal case on a first start and gives
    // no record.
    EXPECT_FALSE(load_window_states(file).main);
    EXPECT_FALSE(load_window_states(dir.path()).main);  // a folder in its place

    WindowStates states;
    states.main = sample_record();
    // A second label with a plain number, so the comparison at the end covers more than the main
    // record.
    states.labels["game-x"] = 1;
    {
        // The inner block closes the stream, which flushes the text to disk before it is loaded.
        // Binary mode keeps Windows from changing the line ends.
        std::ofstream out(file, std::ios::binary);
        out << serialize_window_states(states);
    }
    const WindowStates loaded = load_window_states(file);
    EXPECT_EQ(loaded.main, sample_record());
    // Comparing the written texts covers the labels and their order as well as the record.
    EXPECT_EQ(serialize_window_states(loaded), serialize_window_states(states));
}

}  // namespace
}  // namespace orrimba::window_state
