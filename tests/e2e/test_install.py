"""Installed the way a user installs it, the launcher is the orrimba: handler at once.

The build under test goes into the test user's own ~/.local with `scripts/install.sh --no-build`,
which also makes it that user's handler of orrimba: URLs. That bin/ is not on the desktop
session's PATH (as right after a first install, before logging in again). The test then plays
the web browser handing back a sign-in the desktop's way: `gio open 'orrimba://auth?...'`, run
with that user's environment.
"""

import os
import subprocess
import time
import unittest

import harness
from harness import E2ETestCase, LAUNCHER_USER_AGENT, MAIN_TITLE, SHOP_HOST, page
from test_sign_in_callback import AUTH_APP_PAGE, completion_url
from test_single_instance import SETTLE, once_then, sign_in_nonce

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
INSTALL_SCRIPT = os.path.join(REPO, "scripts", "install.sh")
DESKTOP_ID = "com.orrimba.launcher.desktop"


def cmdline(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return [a.decode() for a in f.read().split(b"\0")[:-1]]


class InstalledHandler(E2ETestCase):
    def install_for_user(self):
        """A user with the build installed in ~/.local and registered as the orrimba: handler.

        Returns the user (not started; its binary is the installed one) and the installed
        program's path."""
        app = self.launcher(start=False)
        prefix = os.path.join(app.home, ".local")
        bin_dir = os.path.join(prefix, "bin")
        self.assertNotIn(bin_dir, app.env["PATH"].split(":"))
        build_dir = os.path.dirname(os.path.abspath(harness.Environment.current().binary))
        env = {k: app.env[k] for k in ("PATH", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "LANG")}
        r = subprocess.run(["bash", INSTALL_SCRIPT, "--no-build", "--build-dir", build_dir, prefix],
                           env=env, cwd=app.home, capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        program = os.path.join(bin_dir, "orrimba")
        self.assertTrue(os.access(program, os.X_OK), program)
        with open(os.path.join(prefix, "share", "applications", DESKTOP_ID)) as f:
            entry = f.read().splitlines()
        self.assertIn(f"Exec={program} %u", entry)
        app.binary = program
        return app, program

    def gio_open(self, app, url):
        """Opens `url` as the desktop does for this user; returns gio's exit status and output."""
        log_path = os.path.join(app.root, harness.Environment.current().next_name("gio") + ".log")
        # A launcher that gio starts writes here too: gio's output is a file, not a pipe that
        # would stay open as long as the launcher runs.
        with open(log_path, "wb") as out:
            status = subprocess.run(["gio", "open", url], env=app.env, cwd=app.home,
                                    stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT, timeout=30).returncode
        app._logs.append(log_path)  # shown with the launcher's output when the test fails
        with open(log_path, errors="replace") as f:
            return status, f.read()

    def test_a_running_launcher_completes_the_sign_in_opened_by_the_desktop(self):
        app, program = self.install_for_user()
        self.shop.page("/", once_then(page("<script>invokeAll([['start_login', {}]], 'start')"
                                           "</script>"), harness.HOME_PAGE))
        self.shop.page("/auth/app", AUTH_APP_PAGE)
        app.start()
        win = app.wait_window(MAIN_TITLE)
        self.assertEqual(os.readlink(f"/proc/{app.pid}/exe"), os.path.realpath(program))
        self.assertEqual(self.shop.wait_report("start"), [{"ok": None}])
        nonce = sign_in_nonce(app.browser.wait_opened(1)[0])

        status, output = self.gio_open(app, f"orrimba://auth?code=abc-123&nonce={nonce}")
        self.assertEqual((status, output), (0, ""))

        done = self.shop.wait_for_request(path="/auth/app")
        self.assertEqual(done.query, f"code=abc-123&nonce={nonce}")
        self.assertEqual(done.user_agent, LAUNCHER_USER_AGENT)
        shown = self.shop.wait_report("auth-app", full=True)
        self.assertEqual(shown.href, completion_url("abc-123", nonce))
        # Loaded in the main window: only its pages reach the launcher's commands.
        self.assertIsInstance(shown.value[0].get("ok"), list, shown.value)
        time.sleep(SETTLE)
        self.assertEqual([(w.id, w.pid) for w in harness.windows()], [(win, app.pid)])
        self.assertEqual(app.proc.poll(), None)

    def test_with_none_running_the_desktop_starts_the_installed_launcher(self):
        app, program = self.install_for_user()
        self.shop.page("/auth/app", AUTH_APP_PAGE)
        url = f"orrimba://auth?code=abc-123&nonce={'N' * 43}"

        status, output = self.gio_open(app, url)
        self.assertEqual(status, 0, output)
        win = app.wait_window(MAIN_TITLE, mine=False, timeout=60)
        pid = next(w.pid for w in harness.windows() if w.id == win)
        self.addCleanup(harness.end_process, pid)
        # The installed program, given the URL as its single argument by the desktop entry.
        self.assertEqual(os.readlink(f"/proc/{pid}/exe"), os.path.realpath(program))
        self.assertEqual(cmdline(pid), [program, url])

        home = self.shop.wait_for_request(path="/", host=SHOP_HOST)
        self.assertEqual(home.user_agent, LAUNCHER_USER_AGENT)
        self.shop.wait_for_request(path="/icon.svg")
        time.sleep(SETTLE)
        # A fresh process has no pending sign-in: the callback is not taken, the shop is shown.
        self.assertEqual(self.shop.requests(path="/auth/app"), [])
        self.assertEqual([w.title for w in harness.windows()], [MAIN_TITLE])
        self.assertTrue(harness.alive(pid))


if __name__ == "__main__":
    unittest.main()
