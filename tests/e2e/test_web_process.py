"""The process that runs a window's pages: sandboxed, and replaced when it ends unexpectedly."""

import json
import os
import shutil
import signal
import time

import harness
from harness import E2ETestCase, MAIN_TITLE, OTHER_HOST, page, wait_until
from zones import SETTLE, ZoneDriver, anchor, zone_page

GAME = "galaxy2049"
WEB_PROCESS = "WebKitWebProces"  # /proc/PID/comm keeps 15 characters


def web_processes(app):
    found = []
    for pid in harness.descendants(app.pid):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == WEB_PROCESS:
                    found.append(pid)
        except OSError:
            pass
    return found


def kill_web_processes(app):
    pids = web_processes(app)
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return pids


def loading_page(key, channel=None):
    serve = f"e2e.serve({json.dumps(channel)}, 60000);" if channel else ""
    return page(f"<script>report({json.dumps(key)}, performance.timeOrigin); {serve}</script>")


class Sandbox(E2ETestCase):
    def test_every_web_process_runs_in_the_sandbox(self):
        self.shop.page("/", page("<iframe src='https://other.example/frame'></iframe>"
                                 "<script>report('top', 1)</script>"))
        self.shop.page("/frame", page("<script>report('frame', location.href)</script>"),
                       host=OTHER_HOST)
        app = self.launcher(start=False)
        private = os.path.join(app.home, "Documents", "private.txt")
        os.makedirs(os.path.dirname(private))
        with open(private, "w") as f:
            f.write("the user's own")
        app.start()
        self.shop.wait_report("top")
        self.shop.wait_report("frame")
        pids = web_processes(app)
        self.assertTrue(pids, "no web process found below the launcher")
        own_mounts = os.readlink(f"/proc/{app.pid}/ns/mnt")
        for pid in pids:
            with self.subTest(pid=pid):
                self.assertNotEqual(os.readlink(f"/proc/{pid}/ns/mnt"), own_mounts)
                # The user's files are not there; at most the engine's own data folders
                # (bound in by the engine) and the folders leading to them.
                self.assertTrue(os.path.exists(private))
                self.assertFalse(os.path.exists(f"/proc/{pid}/root{private}"))
                self.assertFalse(os.path.exists(f"/proc/{pid}/root{os.path.dirname(private)}"))
                self.assertFalse(os.path.exists(f"/proc/{pid}/root{app.library_path}"))
        self.assertNotIn("WITHOUT the web engine's sandbox", app.output())


class CrashRecovery(E2ETestCase):
    def test_main_and_game_windows_load_their_pages_again(self):
        self.shop.page("/", loading_page("main", "after"))
        self.shop.page(f"/play/{GAME}", loading_page("game"))
        app = self.launcher()
        self.shop.wait_report("main")
        self.assertEqual(self.shop.step("after", [["open_game", {"id": GAME, "title": "G"}]]),
                         [{"ok": None}])
        self.shop.wait_report("game")

        # The page loaded again serves a channel of its own.
        self.shop.page("/", loading_page("main", "again"))
        self.assertTrue(kill_web_processes(app))
        wait_until(lambda: len(self.shop.reports("main")) >= 2 and len(self.shop.reports("game")) >= 2,
                   15, what="both pages loaded again")
        # The main window's page answers commands again.
        answers = self.shop.step("again", [["library_list", {}]])
        self.assertEqual([e["id"] for e in answers[0]["ok"]], [GAME])
        self.assertEqual(sorted(w.title for w in app.windows()), sorted([MAIN_TITLE, "G \u2014 Pelarong"]))

    def test_a_page_that_keeps_crashing_ends_on_a_notice(self):
        self.shop.page("/", loading_page("load"))
        app = self.launcher()
        win = app.wait_window(MAIN_TITLE)
        for n in range(1, 6):
            wait_until(lambda: len(self.shop.reports("load")) >= n, 15, what=f"load {n}")
            self.assertTrue(kill_web_processes(app))
            if n == 4:
                break
        # Three reloads, then the notice: no fifth load, however long one waits.
        time.sleep(3)
        self.assertEqual(len(self.shop.reports("load")), 4)
        self.assertEqual(len(self.shop.requests(path="/")), 4)
        app.screenshot(win=win)
        self.assertEqual(app.proc.poll(), None, "the launcher keeps running")


def launcher_without_guard(folder, guard):
    """A copy of the launcher whose web-process guard is "missing" or "broken" (a file that is
    no shared object); returns its binary."""
    build = os.path.dirname(os.path.realpath(harness.Environment.current().binary))
    os.makedirs(folder)
    binary = os.path.join(folder, "orrimba")
    shutil.copy2(os.path.join(build, "orrimba"), binary)
    os.symlink(os.path.join(build, "orrimba-gtk.so"), os.path.join(folder, "orrimba-gtk.so"))
    if guard == "broken":
        os.makedirs(os.path.join(folder, "webext"))
        with open(os.path.join(folder, "webext", "orrimba-webext.so"), "wb") as f:
            f.write(b"not a shared object\n")
    return binary


class WithoutTheGuard(E2ETestCase):
    def test_outside_pages_are_refused_and_the_failure_logged(self):
        def pages():
            self.shop.page("/", zone_page({0: anchor(f"https://{OTHER_HOST}/out")}, extra=(
                f"<iframe src='https://{OTHER_HOST}/frame' width=300 height=100></iframe>"
                "<iframe src='/inner' width=300 height=100></iframe>")))
            self.shop.page("/inner", page("<script>report('inner', location.href)</script>"))
            for name in ("out", "frame"):
                self.shop.page(f"/{name}", page(f"<script>report('{name}', 1)</script>"),
                               host=OTHER_HOST)

        for guard in ("missing", "broken"):
            with self.subTest(guard=guard):
                self.shop.reset()
                pages()
                folder = os.path.join(self.env.workdir, f"launcher-{guard}-guard")
                app = self.launcher(binary=launcher_without_guard(folder, guard))
                driver = ZoneDriver(self, app, app.wait_window(MAIN_TITLE))
                driver.ready()
                # The shop's own pages still load, frames included.
                self.assertEqual(self.shop.wait_report("inner"), self.shop.url("/inner"))
                driver.click(0)
                time.sleep(SETTLE)
                self.assertEqual(driver.probe()["href"], self.shop.url("/"))
                # Nothing outside was shown in the launcher nor opened in the browser.
                self.assertEqual(self.shop.requests(host=OTHER_HOST), [])
                self.assertEqual(app.browser.opened(), [])
                output = app.output()
                for url in (f"https://{OTHER_HOST}/frame", f"https://{OTHER_HOST}/out"):
                    self.assertRegex(output, f"navigation refused.*guard.*: {url}")
                app.kill()
