"""The main window on a screen smaller than its default size (1280x800): it opens within the work
area, centred, and a window remembered maximized on a monitor that is gone comes back where the
user can reach it once un-maximized."""

import json
import os
import re

from harness import E2ETestCase, MAIN_TITLE, frame_extents, run_tool, wait_until

# This file's own X screen: a small laptop's, lower than the default window with its frame.
SCREEN = (1366, 768)
MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}


def work_area():
    """The first desktop's work area as the window manager gives it: (x, y, width, height)."""
    out = run_tool(["xprop", "-root", "-notype", "_NET_WORKAREA"])
    return tuple(int(n) for n in re.findall(r"-?\d+", out.partition("=")[2])[:4])


def frame(app, win):
    """The whole window, frame included: (x, y, width, height)."""
    width, height, x, y = app.geometry(win)
    left, right, top, bottom = frame_extents(win)
    return x - left, y - top, width + left + right, height + top + bottom


def inside(rect, area):
    x, y, w, h = rect
    ax, ay, aw, ah = area
    return x >= ax and y >= ay and x + w <= ax + aw and y + h <= ay + ah


def record(width, height, x, y, prev_x, prev_y, maximized):
    return {"width": width, "height": height, "x": x, "y": y, "prev_x": prev_x, "prev_y": prev_y,
            "maximized": maximized, "visible": True, "decorated": True, "fullscreen": False}


class SmallScreen(E2ETestCase):
    def wait_inside(self, app, win, what):
        area = work_area()
        return wait_until(lambda: inside(frame(app, win), area) and frame(app, win), 10,
                          what=f"{what} inside the work area {area}; last {frame(app, win)}")

    def test_the_default_window_fits_the_work_area_centred(self):
        app = self.launcher()
        win = app.wait_window(MAIN_TITLE)
        x, y, width, height = self.wait_inside(app, win, "the new window")
        ax, ay, aw, ah = work_area()
        # Lowered to fit, at its default width.
        self.assertEqual(app.size(win)[0], 1280)
        self.assertLess(app.size(win)[1], 800)
        # Centred: across to the pixel but for the frame's borders, down the screen but for the
        # estimate of the frame's height (its title bar is only known once it is shown).
        self.assertLessEqual(abs((x - ax) - (ax + aw - x - width)), 16)
        self.assertLessEqual(abs((y - ay) - (ay + ah - y - height)), 48)
        app.close(win)
        self.assertEqual(app.wait_exit(15), 0)

    def test_maximized_on_a_monitor_that_is_gone_unmaximizes_onto_the_screen(self):
        # Maximized on a second monitor to the right, since unplugged: its normal place is there.
        app = self.launcher(start=False)
        os.makedirs(app.config_dir, exist_ok=True)
        with open(app.window_state_path, "w") as f:
            json.dump({"main": record(900, 560, 2500, 40, 2400, 120, True)}, f)
        app.start()
        win = app.wait_window(MAIN_TITLE)
        wait_until(lambda: MAXIMIZED <= app.wm_state(win), 10, what="the window maximized")
        run_tool(["wmctrl", "-i", "-r", hex(win), "-b", "remove,maximized_vert,maximized_horz"])
        wait_until(lambda: not (MAXIMIZED & app.wm_state(win)), 10, what="the window restored")
        self.wait_inside(app, win, "the un-maximized window")
        # The remembered normal size is kept.
        wait_until(lambda: app.size(win) == (900, 560), 10,
                   what=f"the remembered size 900x560; last {app.size(win)}")
        app.close(win)
        self.assertEqual(app.wait_exit(15), 0)
