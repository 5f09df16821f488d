"""The main window's remembered geometry (".window-state.json" in the configuration folder) and
the exits that save it: closing the windows, and SIGTERM, SIGINT or SIGHUP to the launcher."""

import json
import os
import re
import signal
import unittest

from harness import E2ETestCase, MAIN_TITLE, frame_extents, page, run_tool, wait_until

MEMBERS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated",
           "fullscreen"]
MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
GAME = "galaxy2049"


def outer(app, win):
    """Inner size and outer (frame) position: (width, height, x, y), as the file holds them."""
    width, height, x, y = app.geometry(win)
    left, _, top, _ = frame_extents(win)
    return width, height, x - left, y - top


def wait_outer(app, win, want, timeout=10):
    wait_until(lambda: outer(app, win) == want, timeout,
               what=f"window 0x{win:x} at {want} (inner size, outer position); "
                    f"last {outer(app, win)}")


def move_and_resize(app, win, x, y, width, height):
    """Moves the frame to (x, y) and sets the inner size, through the window manager."""
    run_tool(["xdotool", "windowmove", str(win), str(x), str(y)])
    run_tool(["xdotool", "windowsize", str(win), str(width), str(height)])
    wait_outer(app, win, (width, height, x, y))


def unmaximize(win):
    run_tool(["wmctrl", "-i", "-r", hex(win), "-b", "remove,maximized_vert,maximized_horz"])


def record(width, height, x, y, prev_x=0, prev_y=0, maximized=False):
    return {"width": width, "height": height, "x": x, "y": y, "prev_x": prev_x, "prev_y": prev_y,
            "maximized": maximized, "visible": True, "decorated": True, "fullscreen": False}


class WindowState(E2ETestCase):
    def read_state(self, app):
        """The file's records; checks its form: pretty-printed, two-space indent, ten members."""
        with open(app.window_state_path, "rb") as f:
            raw = f.read()
        states = json.loads(raw)
        self.assertEqual(raw.decode(), json.dumps(states, indent=2, ensure_ascii=False))
        self.assertEqual(list(states["main"]), MEMBERS)
        return states

    def write_state(self, app, text):
        os.makedirs(app.config_dir, exist_ok=True)
        with open(app.window_state_path, "w") as f:
            f.write(text)

    def quit(self, app, win):
        app.close(win)
        self.assertEqual(app.wait_exit(15), 0)

    def test_moved_and_resized_window_comes_back_there(self):
        app = self.launcher()
        win = app.wait_window(MAIN_TITLE)
        placed = outer(app, win)
        self.assertEqual(placed[:2], (1280, 800))
        move_and_resize(app, win, 200, 150, 1000, 700)
        self.quit(app, win)
        # The position the system gave it first is the one before the latest move.
        self.assertEqual(self.read_state(app),
                         {"main": record(1000, 700, 200, 150, placed[2], placed[3])})

        app.start()
        win = app.wait_window(MAIN_TITLE)
        wait_outer(app, win, (1000, 700, 200, 150))
        move_and_resize(app, win, 640, 300, 900, 640)
        self.quit(app, win)
        self.assertEqual(self.read_state(app)["main"], record(900, 640, 640, 300, 200, 150))

    def test_maximized_comes_back_maximized_over_its_normal_geometry(self):
        app = self.launcher()
        win = app.wait_window(MAIN_TITLE)
        move_and_resize(app, win, 300, 200, 1000, 700)
        app.maximize(win)
        wait_until(lambda: MAXIMIZED <= app.wm_state(win), 10, what="the window maximized")
        self.quit(app, win)
        main = self.read_state(app)["main"]
        # The normal size stays; the normal position went to prev when maximizing moved it.
        self.assertEqual((main["width"], main["height"], main["maximized"]), (1000, 700, True))
        self.assertEqual((main["prev_x"], main["prev_y"]), (300, 200))

        app.start()
        win = app.wait_window(MAIN_TITLE)
        wait_until(lambda: MAXIMIZED <= app.wm_state(win), 10, what="the window maximized")
        unmaximize(win)
        wait_outer(app, win, (1000, 700, 300, 200))
        self.quit(app, win)
        main = self.read_state(app)["main"]
        # prev_x/prev_y: the position before the last move, which is where the window manager
        # reported the window on its way back (the maximized origin, or a step between).
        self.assertEqual(main, record(1000, 700, 300, 200, main["prev_x"], main["prev_y"]))

    def test_minimized_is_not_remembered(self):
        app = self.launcher()
        win = app.wait_window(MAIN_TITLE)
        move_and_resize(app, win, 250, 120, 1100, 720)
        app.minimize(win)
        wait_until(lambda: app.icccm_state(win) == "Iconic", 10, what="the window minimized")
        self.quit(app, win)
        main = self.read_state(app)["main"]
        self.assertEqual((main["width"], main["height"], main["x"], main["y"], main["maximized"]),
                         (1100, 720, 250, 120, False))

        app.start()
        win = app.wait_window(MAIN_TITLE)
        wait_outer(app, win, (1100, 720, 250, 120))
        self.assertEqual(app.icccm_state(win), "Normal")
        self.assertEqual(app.map_state(win), "IsViewable")
        self.quit(app, win)

    def test_physical_pixels_on_a_2x_screen(self):
        # GTK works in logical pixels at twice the size; the file and the X server in physical
        # ones. The minimum height (560 logical) is taller than this screen at 2x.
        app = self.launcher(start=False, extra_env={"GDK_SCALE": "2"})
        self.write_state(app, json.dumps({"main": record(1700, 1120, 100, 0, 100, 0)}))
        app.start()
        win = app.wait_window(MAIN_TITLE)
        wait_outer(app, win, (1700, 1120, 100, 0))
        run_tool(["xdotool", "windowsize", str(win), "1800", "1120"])
        wait_outer(app, win, (1800, 1120, 100, 0))
        self.quit(app, win)
        main = self.read_state(app)["main"]
        # prev_x/prev_y are the position before the last move: on a loaded machine the window
        # manager may report the window at the origin before it reaches its place.
        self.assertIn((main["prev_x"], main["prev_y"]), {(100, 0), (0, 0)})
        self.assertEqual(main, record(1800, 1120, 100, 0, main["prev_x"], main["prev_y"]))

    def test_game_window_geometry_is_not_remembered(self):
        self.shop.page("/", page("<script>e2e.serve('main', 60000)</script>"))
        self.shop.page("/play/" + GAME, page("<h1>game</h1>", title="game"))
        app = self.launcher()
        main = app.wait_window(MAIN_TITLE)
        before = outer(app, main)
        self.assertEqual(self.shop.step("main", [["open_game", {"id": GAME, "title": "Space"}]]),
                         [{"ok": None}])
        game = app.wait_window(lambda t: t.startswith("Space "))
        move_and_resize(app, game, 40, 60, 700, 500)
        app.maximize(game)
        wait_until(lambda: MAXIMIZED <= app.wm_state(game), 10, what="the game window maximized")
        app.close(game)
        wait_until(lambda: [w.id for w in app.windows()] == [main], 10,
                   what="the game window gone")
        self.assertEqual(outer(app, main), before)
        self.quit(app, main)
        states = self.read_state(app)
        self.assertEqual(list(states), ["main"])
        self.assertEqual(states["main"], record(*before))

    def test_position_off_every_monitor_is_left_to_the_system(self):
        # Where the system places a window of the default size with nothing remembered.
        app = self.launcher()
        win = app.wait_window(MAIN_TITLE)
        placed = outer(app, win)
        self.assertEqual(placed[:2], (1280, 800))
        self.quit(app, win)

        for x, y in ((5000, 3000), (-3000, 200), (300, -2000)):
            with self.subTest(position=(x, y)):
                self.write_state(app, json.dumps({"main": record(1280, 800, x, y, x, y)}))
                app.start()
                win = app.wait_window(MAIN_TITLE)
                wait_outer(app, win, placed)
                self.quit(app, win)

    def test_signals_end_the_launcher_normally(self):
        self.shop.page("/play/" + GAME, page("<h1>game</h1>", title="game"))
        app = self.launcher(start=False)
        for n, signum in enumerate((signal.SIGTERM, signal.SIGINT, signal.SIGHUP)):
            with self.subTest(signal=signum.name):
                # Each run's page answers on a channel of its own.
                channel = f"run{n}"
                self.shop.page("/", page(f"<script>e2e.serve('{channel}', 60000)</script>"))
                app.start()
                win = app.wait_window(MAIN_TITLE)
                x = 100 + 50 * n
                move_and_resize(app, win, x, 90, 1000, 700)
                # A game window open as well, and the library just written.
                self.assertEqual(
                    self.shop.step(channel, [["open_game", {"id": GAME, "title": "Space"}]]),
                    [{"ok": None}])
                app.wait_window(lambda t: t.startswith("Space "))
                with open(app.library_path, "rb") as f:
                    library = f.read()
                os.kill(app.pid, signum)
                self.assertEqual(app.wait_exit(15), 0)
                main = self.read_state(app)["main"]
                self.assertEqual((main["width"], main["height"], main["x"], main["y"]),
                                 (1000, 700, x, 90))
                with open(app.library_path, "rb") as f:
                    self.assertEqual(f.read(), library)
                self.assertEqual([e["id"] for e in json.loads(library)], [GAME])

    def test_broken_file_is_kept_until_a_normal_exit_and_a_later_launch_leaves_it(self):
        app = self.launcher(start=False)
        broken = '{"main": {"width": "wide"}, "other": [1, 2'
        self.write_state(app, broken)
        app.start()
        win = app.wait_window(MAIN_TITLE)
        # Treated as absent: the default size.
        wait_until(lambda: outer(app, win)[:2] == (1280, 800), 10, what="the default size")
        placed = outer(app, win)
        move_and_resize(app, win, 220, 180, 1000, 700)

        before = os.stat(app.window_state_path)
        status, _ = app.launch_again()
        self.assertEqual(status, 0)
        after = os.stat(app.window_state_path)
        self.assertEqual((after.st_mtime_ns, after.st_size), (before.st_mtime_ns, before.st_size))
        with open(app.window_state_path) as f:
            self.assertEqual(f.read(), broken)
        # The later launch is the executable alone: it does not even hold the file's name.
        with open(app.binary, "rb") as f:
            self.assertNotIn(b".window-state.json", f.read())

        self.quit(app, win)
        self.assertEqual(self.read_state(app),
                         {"main": record(1000, 700, 220, 180, placed[2], placed[3])})


if __name__ == "__main__":
    unittest.main()
