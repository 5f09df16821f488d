"""The Windows launcher under wine, end to end: a sign-in callback handed over by a later
launch, the main window's remembered geometry after a polite close, and logoff as a normal exit.

The test host is orrimba.exe's own code with a logging stand-in for the web view, so the rules
checked here (the single-instance hand-off, the sign-in callback, the window geometry) are the
launcher's, not the test's.
"""

import json
import os
import unittest
import urllib.parse

from launcher_host import (APP_ID, MAIN_TITLE, SHOP_ORIGIN, START_TIMEOUT, LauncherTestCase,
                           TestHost, exe, read_jsonl, testtool, wine_tool, x_client, x_tool,
                           x_window)
from wine_session import dos_path, wait_until

ENDED_BY_SESSION = 0xE5  # testtool.cpp
MEMBERS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated",
           "fullscreen"]


def record(width, height, x, y, prev_x, prev_y, maximized=False):
    return {"width": width, "height": height, "x": x, "y": y, "prev_x": prev_x, "prev_y": prev_y,
            "maximized": maximized, "visible": True, "decorated": True, "fullscreen": False}


class ProcessEntry(LauncherTestCase):
    def test_version_and_help_are_answered_without_starting_the_launcher(self):
        for option, first_line in (("--version", "Pelarong "), ("--help", "Usage: orrimba [URL]")):
            with self.subTest(option=option):
                status, out = wine_tool(exe("orrimba_testhost.exe"), option)
                self.assertEqual(status, 0)
                self.assertTrue(out.startswith(first_line), out)
        # Nothing started: no window, no folder of the launcher's.
        self.assertFalse(os.path.exists(self.roaming))


class SignInCallback(LauncherTestCase):
    def start_sign_in(self):
        """A running launcher with a pending sign-in started from its shop page; the nonce."""
        app = self.start()
        app.wait_ready()
        request = json.dumps({"command": "start_login", "args": {}})
        testtool("call", request)
        answer = app.wait_event(lambda e: e["event"] == "answer" and e["request"] == request,
                                what="the answer to start_login")
        self.assertEqual(json.loads(answer["answer"]), {"ok": None})
        opened = wait_until(lambda: read_jsonl(self.browser_log), 20,
                            what="the browser to be opened")
        self.assertEqual(len(opened), 1)
        sign_in = urllib.parse.urlsplit(opened[0]["url"])
        self.assertEqual(f"{sign_in.scheme}://{sign_in.netloc}{sign_in.path}",
                         SHOP_ORIGIN + "login")
        nonce = urllib.parse.parse_qs(sign_in.query)["app"][0]
        self.assertEqual(len(nonce), 43)
        return app, nonce

    def forwarded(self, app, url):
        """Waits until the running launcher has handled the later launch that carried `url`."""
        return app.wait_event(lambda e: e["event"] == "forwarded" and e["arguments"][1:] == [url],
                              what=f"the launch with {url} handled")

    def test_a_later_launch_delivers_the_callback_to_the_main_window(self):
        app, nonce = self.start_sign_in()
        completion = SHOP_ORIGIN + "auth/app?code=abc-DEF_123&nonce="

        # Another nonce: handed over and handled, but nothing is shown.
        wrong = "orrimba://auth?code=abc-DEF_123&nonce=" + "x" * 43
        self.assertEqual(self.later_launch(wrong), 0)
        self.forwarded(app, wrong)
        self.assertEqual([e for e in app.events("navigate") if e["url"].startswith(completion)],
                         [])

        callback = f"orrimba://auth?code=abc-DEF_123&nonce={nonce}"
        self.assertEqual(self.later_launch(callback), 0)
        handled = self.forwarded(app, callback)
        shown = [e for e in app.events("navigate") if e["url"].startswith(completion)]
        self.assertEqual(shown, [{"event": "navigate", "label": "main", "url": completion + nonce,
                                  "current": completion + nonce}])
        # Then brought forward: focused after the hand-over.
        events = app.events()
        self.assertIn({"event": "focus", "label": "main"},
                      events[events.index(shown[0]):events.index(handled)])
        # Only the main window, and still one launcher.
        self.assertEqual([e["label"] for e in app.events("built")], ["main"])
        x_window(MAIN_TITLE)

        x_tool(["wmctrl", "-c", MAIN_TITLE])
        self.assertEqual(app.wait_exit(), 0)


class EarlyLaunch(LauncherTestCase):
    def test_a_launch_while_the_web_view_engine_starts_is_handled_once_set_up(self):
        """WebView2 starts asynchronously and the launcher pumps messages meanwhile (the test
        host's stand-in engine does the same for 4 s): a later launch that arrives then is
        answered at once, and handled, in order, once the launcher is set up."""
        folder = self.folder
        app = TestHost(folder, self._testMethodName, ORRIMBA_TESTHOST_ENGINE_START_MS="4000")
        self.hosts.append(app)
        app.wait_event(lambda e: e["event"] == "engine_starting", what="the engine to start")
        self.assertEqual(self.later_launch("orrimba://library"), 0)
        self.assertEqual([e["event"] for e in app.events()][-1:], ["forwarded"],
                         "answered while the engine starts")
        app.wait_ready()
        events = app.events()
        started = events.index({"event": "engine_started"})
        # The launch brings the main window forward once it exists: after its first show.
        shown = next(i for i, e in enumerate(events) if e["event"] == "shown"
                     and e["label"] == "main")
        self.assertGreater(shown, started)
        app.wait_event(lambda e: e["event"] == "focus" and e["label"] == "main",
                       what="the queued launch to bring the main window forward")
        x_tool(["wmctrl", "-c", MAIN_TITLE])
        self.assertEqual(app.wait_exit(), 0)


class FatalErrors(LauncherTestCase):
    def test_a_data_folder_that_cannot_be_made_is_shown_and_the_launcher_ends(self):
        """A file where the launcher's data folder goes: the start fails, and instead of ending
        without a word (a GUI program's standard error goes nowhere) the launcher shows the
        Thai dialog with the error in English, then ends with a non-zero status."""
        self.roaming.parent.mkdir(parents=True, exist_ok=True)
        self.roaming.write_text("not a folder")
        try:
            host = self.start()

            def dialog_text():
                if host.proc.poll() is not None:
                    raise AssertionError(f"the launcher ended ({host.proc.returncode}) "
                                         "without a dialog")
                status, out = testtool("dialog-text", MAIN_TITLE, check=False)
                return status == 0 and out.strip() and out
            text = wait_until(dialog_text, START_TIMEOUT, "the fatal error dialog")
            self.assertIn("Pelarong ทำงานต่อไม่ได้และต้องปิดลง", text)
            self.assertIn("cannot make", text)  # the detail, in English
            self.assertIn(APP_ID, text)
            self.assertEqual(host.events("built"), [], "no launcher window was built")
            testtool("press", MAIN_TITLE, "1")  # OK
            self.assertNotEqual(host.wait_exit(), 0)
        finally:
            self.roaming.unlink(missing_ok=True)


class WindowGeometry(LauncherTestCase):
    def read_state(self):
        """The file's records; checks its form: pretty-printed, two-space indent, ten members."""
        with open(self.state_path, "rb") as f:
            raw = f.read()
        states = json.loads(raw)
        self.assertEqual(raw.decode(), json.dumps(states, indent=2, ensure_ascii=False))
        self.assertEqual(list(states["main"]), MEMBERS)
        return states

    def move_and_resize(self, win, x, y, width, height):
        """Moves and sizes the X window (wine's client area) through the window manager; the
        launcher window as Win32 then sees it."""
        x_tool(["xdotool", "windowmove", str(win), str(x), str(y)])
        x_tool(["xdotool", "windowsize", str(win), str(width), str(height)])
        wait_until(lambda: x_client(win) == (x, y, width, height), 20,
                   what=f"the window at {(x, y, width, height)}; last {x_client(win)}")

    def placed(self):
        """The main window on screen: its X window, its Win32 geometry, and the offset of the
        Win32 outer corner from the X client corner (wine's window frame)."""
        win = x_window(MAIN_TITLE)
        first = self.geometry()
        client = x_client(win)
        return win, first, (first["x"] - client[0], first["y"] - client[1])

    def wait_geometry(self, want):
        return wait_until(lambda: (g := self.geometry()) == want and g, 20,
                          what=f"the window at {want}; last {self.geometry()}")

    def test_a_polite_close_writes_the_geometry_and_the_next_start_restores_it(self):
        app = self.start()
        app.wait_ready()
        win, first, (fx, fy) = self.placed()
        self.assertEqual((first["width"], first["height"]), (1280, 800))
        self.move_and_resize(win, 200, 150, 1000, 700)
        moved = self.wait_geometry({"x": 200 + fx, "y": 150 + fy, "width": 1000, "height": 700,
                                    "maximized": False})

        # `taskkill` without /F: WM_CLOSE, as the close box sends.
        wine_tool("taskkill", "/im", "orrimba_testhost.exe")
        self.assertEqual(app.wait_exit(), 0)
        # The first placement is the position before the latest move.
        self.assertEqual(self.read_state(),
                         {"main": record(1000, 700, moved["x"], moved["y"], first["x"],
                                         first["y"])})

        again = self.start()
        again.wait_ready()
        shown = again.events("shown")[0]
        self.assertEqual({k: shown[k] for k in moved}, moved)
        self.assertEqual(x_client(x_window(MAIN_TITLE)), (200, 150, 1000, 700))
        x_tool(["wmctrl", "-c", MAIN_TITLE])
        self.assertEqual(again.wait_exit(), 0)
        self.assertEqual(self.read_state()["main"],
                         record(1000, 700, moved["x"], moved["y"], first["x"], first["y"]))

    def test_logoff_is_a_normal_exit_that_writes_the_geometry(self):
        app = self.start()
        app.wait_ready()
        win, _, (fx, fy) = self.placed()
        self.move_and_resize(win, 300, 200, 900, 640)
        normal = self.wait_geometry({"x": 300 + fx, "y": 200 + fy, "width": 900, "height": 640,
                                     "maximized": False})
        x_tool(["wmctrl", "-r", MAIN_TITLE, "-b", "add,maximized_vert,maximized_horz"])
        wait_until(lambda: self.geometry()["maximized"], 20, what="the window maximized")

        # As Windows does, the tool ends the process as soon as WM_ENDSESSION is answered:
        # the geometry must be written by then.
        _, out = testtool("end-session", MAIN_TITLE)
        self.assertEqual(out.split(), ["query", "yes", "ended"])
        self.assertIn(app.wait_exit(), (0, ENDED_BY_SESSION))
        main = self.read_state()["main"]
        # Maximized over its normal size; the normal position is the one before maximizing.
        self.assertEqual({k: main[k] for k in ("width", "height", "prev_x", "prev_y",
                                               "maximized")},
                         {"width": 900, "height": 640, "prev_x": normal["x"],
                          "prev_y": normal["y"], "maximized": True})

        again = self.start()
        again.wait_ready()
        self.assertTrue(again.events("shown")[0]["maximized"])
        x_tool(["wmctrl", "-c", MAIN_TITLE])
        self.assertEqual(again.wait_exit(), 0)

    def test_at_125_percent_sizes_scale_and_the_file_holds_physical_pixels(self):
        # The system DPI of the prefix: 120 is 125 %.
        key = r"HKCU\Control Panel\Desktop"
        wine_tool("reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "120", "/f")
        self.addCleanup(wine_tool, "reg", "delete", key, "/v", "LogPixels", "/f")
        app = self.start()
        app.wait_ready()
        win = x_window(MAIN_TITLE)
        # 1280 x 800 logical.
        self.assertEqual([app.events("shown")[0][k] for k in ("width", "height")], [1600, 1000])
        # Below the minimum inner size, 800 x 560 logical: held at the minimum.
        x_tool(["xdotool", "windowsize", str(win), "500", "400"])
        wait_until(lambda: [self.geometry()[k] for k in ("width", "height")] == [1000, 700], 20,
                   what=f"the minimum size; last {self.geometry()}")
        x_tool(["wmctrl", "-c", MAIN_TITLE])
        self.assertEqual(app.wait_exit(), 0)
        main = self.read_state()["main"]
        self.assertEqual((main["width"], main["height"]), (1000, 700))

    def test_on_a_small_screen_the_default_window_fits_the_work_area_centred(self):
        # A virtual desktop of a small laptop's size: lower than the default window with its
        # frame. Windows are found only from inside the same desktop, so the tool runs there too.
        desktop = "/desktop=orrimba-small,1366x768"
        app = TestHost(self.folder, self._testMethodName, (desktop, dos_path(exe(
            "orrimba_testhost.exe"))), program="explorer")
        self.hosts.append(app)
        app.wait_ready()
        _, out = wine_tool("explorer", desktop, dos_path(exe("orrimba_testtool.exe")),
                           "geometry", MAIN_TITLE)
        placed = json.loads(out)
        x, y, width, height = placed["outer"]
        ax, ay, aw, ah = placed["work_area"]
        self.assertEqual((aw, ah), (1366, 768), placed)
        self.assertFalse(placed["maximized"])
        self.assertTrue(x >= ax and y >= ay and x + width <= ax + aw and y + height <= ay + ah,
                        f"the window {placed['outer']} is not inside the work area")
        # At its default width, lowered to the work area's height, centred across.
        self.assertEqual((placed["width"], height), (1280, ah))
        self.assertLessEqual(abs((x - ax) - (ax + aw - x - width)), 1)
        # Ended from outside, not with the tool's polite end (the logoff test covers that): in
        # a fresh prefix, a further tool started into this virtual desktop (a second geometry
        # call as much as the polite end) keeps wine's explorer running for about 21 s, past
        # the tool's bound, while the launcher had answered and saved its state within 0.5 s.
        wine_tool("taskkill", "/F", "/IM", "orrimba_testhost.exe")
        wait_until(lambda: app.proc.poll() is not None or not wine_tool(
            "tasklist", check=False)[1].lower().count("orrimba_testhost.exe"), 30,
            "the launcher to end")


if __name__ == "__main__":
    unittest.main()
