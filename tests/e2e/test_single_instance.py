"""One launcher per user: a later launch hands its command line to the running one and ends.

The running instance then brings its main window to the user (re-creating it when it was
closed). A killed instance does not hold up the next start, and another user's process cannot
hand the running instance anything.
"""

import fcntl
import json
import os
import re
import signal
import statistics
import subprocess
import threading
import time
import unittest

import harness
from harness import E2ETestCase, LAUNCHER_USER_AGENT, MAIN_TITLE, SHOP_HOST, page, wait_until

SOCKET_NAME = harness.APP_ID + "-siw"
LOCK_NAME = harness.APP_ID + "-sim"

# Long enough for a launch that was wrongly taken up to show in the shop's log or on screen.
SETTLE = 2.0

GAME_ID = "pong000001"
GAME_TITLE = "Pong"
GAME_WINDOW_TITLE = f"{GAME_TITLE} \u2014 {MAIN_TITLE}"
GAME_PAGE = page("<script>report('game-page', location.href)</script>", title="game")

NOBODY = 65534
# An interpreter every user may run (the test's own may live in root's home).
SYSTEM_PYTHON = "/usr/bin/python3"

# Run as another user: connects to the instance socket, sends one forwarded-launch frame (an
# 8-byte header, type code then data length, each a little-endian u32, then the data) and
# reports what came back.
FRAME_SENDER = r"""
import json, os, socket, struct, sys
path, kind, data = sys.argv[1], int(sys.argv[2]), bytes.fromhex(sys.argv[3])
out = {"uid": os.getuid(), "connected": False, "sent": False, "answer": None}
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(15)
try:
    s.connect(path)
    out["connected"] = True
    s.sendall(struct.pack("<II", kind, len(data)) + data)
    out["sent"] = True
    out["answer"] = s.recv(16).hex()
except OSError as e:
    out["error"] = f"{type(e).__name__}: {e}"
print(json.dumps(out))
"""


def legacy_data(cwd, args):
    return "|".join([cwd, *args])


def launch_data(cwd, args):
    return "".join([cwd] + ["\0" + a for a in args])


def send_frame(socket_path, kind, data, uid=None):
    """Sends one raw forwarded-launch frame, as `uid` (None: this process's user)."""
    kw = {}
    if uid is not None:
        kw = dict(user=uid, group=uid, extra_groups=[])
    r = subprocess.run([SYSTEM_PYTHON, "-c", FRAME_SENDER, socket_path, str(kind),
                        data.encode("utf-8").hex()],
                       capture_output=True, text=True, timeout=30, cwd="/", **kw)
    if r.returncode != 0:
        raise AssertionError(f"frame sender failed: {r.stderr}")
    return json.loads(r.stdout)


def lock_is_free(path):
    """Whether nobody holds the instance lock (taken and dropped again at once if free)."""
    fd = os.open(path, os.O_RDWR)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        return False
    finally:
        os.close(fd)  # also drops the lock if we took it
    return True


def once_then(first, later):
    """A page that serves `first` on its first request and `later` afterwards."""
    served = []

    def respond(_req):
        served.append(True)
        return first if len(served) == 1 else later

    return respond


def wait_brought_forward(app, win, timeout=15):
    """Waits until `win` is mapped, not minimised, and the active window."""
    def forward():
        return (app.icccm_state(win) == "Normal" and app.map_state(win) == "IsViewable"
                and "_NET_WM_STATE_HIDDEN" not in app.wm_state(win)
                and app.active_window() == win)

    wait_until(forward, timeout, what=f"window 0x{win:x} un-minimised, shown and focused")


def minimize_and_wait(app, win):
    app.minimize(win)
    wait_until(lambda: app.icccm_state(win) == "Iconic"
               and "_NET_WM_STATE_HIDDEN" in app.wm_state(win), 10,
               what=f"window 0x{win:x} minimised")


class SingleInstance(E2ETestCase):
    def test_later_launches_end_at_once_and_bring_the_main_window_forward(self):
        app = self.launcher()
        win = app.wait_window(MAIN_TITLE)
        self.shop.wait_for_request(path="/icon.svg")  # the home page has loaded
        loads = len(self.shop.requests(path="/"))
        clients = harness.client_list()

        times = []
        for args in ([], ["--some-option"], ["a", "b"]):
            minimize_and_wait(app, win)
            self.assertNotEqual(app.active_window(), win)
            status, seconds = app.launch_again(args)
            times.append(seconds)
            self.assertEqual(status, 0, args)
            # Well under the 10 s the later launch waits for an answer: it was answered.
            self.assertLess(seconds, 5.0, args)
            wait_brought_forward(app, win)
        harness.log("later launch, start to exit: " + ", ".join(f"{t * 1000:.0f} ms" for t in times)
                    + f" (median {statistics.median(times) * 1000:.0f} ms)")

        time.sleep(SETTLE)
        # Nothing new on screen, and the window was not navigated (brought forward only).
        self.assertEqual(harness.client_list(), clients)
        self.assertEqual(len(self.shop.requests(path="/")), loads)
        self.assertEqual(app.proc.poll(), None)
        self.assertEqual(app.browser.opened(), [])

    def test_later_launch_while_the_first_is_starting(self):
        app = self.launcher()
        sock = os.path.join(app.runtime_dir, SOCKET_NAME)
        # The first instance has taken the lock and bound its socket, and is still loading the
        # GUI: its receiver is not running yet.
        wait_until(lambda: os.path.exists(sock), 15, interval=0.002, what="the instance socket")
        if app.windows():
            self.skipTest("the machine was too slow to catch the first instance mid-start")
        status, seconds = app.launch_again()
        harness.log(f"later launch during the first one's start took {seconds:.2f} s")
        self.assertEqual(status, 0)

        win = app.wait_window(MAIN_TITLE)
        self.shop.wait_for_request(path="/", host=SHOP_HOST)
        wait_brought_forward(app, win)
        time.sleep(SETTLE)
        self.assertEqual([w.title for w in harness.windows()], [MAIN_TITLE])
        self.assertEqual(app.proc.poll(), None)

    def test_a_closed_main_window_is_recreated_at_the_shop_origin(self):
        self.shop.page("/", once_then(
            page(f"<script>invokeAll([['open_game', {{id: '{GAME_ID}', title: '{GAME_TITLE}'}}]],"
                 " 'game')</script>"),
            page("<script>invokeAll([['library_list', {}]], 'home')</script>")))
        self.shop.page(f"/play/{GAME_ID}", GAME_PAGE)
        app = self.launcher()
        main = app.wait_window(MAIN_TITLE)
        self.assertEqual(self.shop.wait_report("game"), [{"ok": None}])
        game = app.wait_window(GAME_WINDOW_TITLE)
        self.shop.wait_report("game-page")  # the game window has loaded its page

        app.close(main)
        wait_until(lambda: main not in harness.client_list(), 15, what="the main window to close")
        closed_at = time.monotonic()
        self.assertEqual(app.proc.poll(), None)  # the game window keeps the launcher running

        # Two later launches at once: both find the window missing, one window is made.
        results = []
        launches = [threading.Thread(target=lambda: results.append(app.launch_again()))
                    for _ in range(2)]
        for t in launches:
            t.start()
        for t in launches:
            t.join(60)
        self.assertEqual([status for status, _ in results], [0, 0])
        self.assertLess(max(seconds for _, seconds in results), 5.0)
        again = app.wait_window(MAIN_TITLE)
        self.assertNotEqual(again, main)
        home = self.shop.wait_for_request(lambda r: r.time > closed_at, path="/", host=SHOP_HOST)
        self.assertEqual(home.user_agent, LAUNCHER_USER_AGENT)
        # It is the main window again: its page reaches the launcher's commands.
        listed = self.shop.wait_report("home")[0]
        self.assertIn("ok", listed)
        self.assertEqual([e["id"] for e in listed["ok"]], [GAME_ID])
        wait_brought_forward(app, again)
        self.assertIn(game, harness.client_list())
        time.sleep(SETTLE)
        self.assertEqual(sorted(w.title for w in app.windows()),
                         sorted([MAIN_TITLE, GAME_WINDOW_TITLE]))
        self.assertEqual(len([r for r in self.shop.requests(path="/") if r.time > closed_at]), 1)

    def test_a_launch_the_instance_does_not_answer_fails_and_is_never_acted_on(self):
        app = self.launcher()
        win = app.wait_window(MAIN_TITLE)
        minimize_and_wait(app, win)
        os.kill(app.pid, signal.SIGSTOP)  # a hung instance
        try:
            status, seconds = app.launch_again()
        finally:
            os.kill(app.pid, signal.SIGCONT)
        self.assertEqual(status, 1)
        self.assertIn("did not answer; this launch was not delivered", app.output())
        # The instance, running again, finds the launch's sender gone and does not act on it.
        time.sleep(SETTLE)
        self.assertEqual(app.icccm_state(win), "Iconic")

    def test_a_killed_instance_does_not_hold_up_the_next_start(self):
        app = self.launcher()
        first_window = app.wait_window(MAIN_TITLE)
        fresh = time.monotonic() - app.started_at
        sock = os.path.join(app.runtime_dir, SOCKET_NAME)
        lock = os.path.join(app.runtime_dir, LOCK_NAME)

        def identity():
            # The inode number alone may be reused by the next socket file.
            st = os.stat(sock)
            return st.st_ino, st.st_ctime_ns

        timings = []
        for _ in range(3):
            stale = identity()
            self.assertFalse(lock_is_free(lock))
            app.proc.kill()  # SIGKILL: nothing of the launcher's own clean-up runs
            self.assertEqual(app.proc.wait(15), -9)
            # The kernel has dropped the lock; the socket file stays, with nobody listening.
            self.assertTrue(lock_is_free(lock))
            self.assertEqual(identity(), stale)
            wait_until(lambda: first_window not in harness.client_list(), 15,
                       what="the killed instance's window to go")

            app.start()
            # The new process decides it is the first instance as soon as it holds the lock,
            # and replaces the stale socket before it loads any GUI library.
            wait_until(lambda: os.path.exists(sock) and identity() != stale, 15,
                       interval=0.002, what="a new instance socket")
            to_socket = time.monotonic() - app.started_at
            first_window = app.wait_window(MAIN_TITLE)
            to_window = time.monotonic() - app.started_at
            timings.append((to_socket, to_window))
            harness.log(f"after kill -9: socket replaced after {to_socket * 1000:.0f} ms, "
                        f"window after {to_window:.2f} s (a fresh start: {fresh:.2f} s)")
            # A launch that first waited for the dead socket would take ~1 s (40 tries 25 ms
            # apart) before even that. A very busy machine may make one start slow: try again.
            if to_socket < 0.9:
                break
        self.assertLess(min(t for t, _ in timings), 0.9, timings)

        # The new instance is the one later launches reach.
        minimize_and_wait(app, first_window)
        status, _ = app.launch_again()
        self.assertEqual(status, 0)
        wait_brought_forward(app, first_window)
        self.assertEqual([w.title for w in app.windows()], [MAIN_TITLE])


class InfoOptions(E2ETestCase):
    """`orrimba --version` and `orrimba --help` print and end, before the single-instance guard."""

    def ask(self, app, option):
        """Runs `orrimba OPTION` as the user; returns (status, stdout, the files it loaded)."""
        # LD_DEBUG=files lists on stderr every library loaded, the GUI module too if it were.
        r = subprocess.run([app.binary, option], env={**app.env, "LD_DEBUG": "files"},
                           cwd=app.home, stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, timeout=30)
        loaded = re.findall(r"file=(\S+)", r.stderr)
        self.assertIn("libc.so.6", loaded)  # the list is there at all
        return r.returncode, r.stdout, loaded

    def assert_answered(self, app):
        version = built_version(app.binary)
        answers = {}
        for option in ("--version", "--help"):
            status, answers[option], loaded = self.ask(app, option)
            self.assertEqual(status, 0, option)
            self.assertEqual([f for f in loaded if "orrimba-gtk" in f], [], option)
        self.assertEqual(answers["--version"], f"{MAIN_TITLE} {version}\n")
        usage = answers["--help"]
        self.assertTrue(usage.startswith(f"Usage: orrimba [URL]\n\n{MAIN_TITLE} {version}\n"),
                        usage)
        self.assertIn("An orrimba: URL", usage)
        self.assertRegex(usage, r"\n  --version  .+\n  --help     .+\n$")

    def test_a_running_launcher_is_not_disturbed(self):
        app = self.launcher()
        win = app.wait_window(MAIN_TITLE)
        self.shop.wait_for_request(path="/icon.svg")
        minimize_and_wait(app, win)
        sock = os.path.join(app.runtime_dir, SOCKET_NAME)
        before = (sorted(os.listdir(app.runtime_dir)), os.stat(sock).st_ino,
                  os.stat(sock).st_ctime_ns)
        clients = harness.client_list()
        loads = len(self.shop.requests())

        self.assert_answered(app)
        time.sleep(SETTLE)
        # Nothing was handed over: a launch would have brought the window forward.
        self.assertEqual(app.icccm_state(win), "Iconic")
        self.assertEqual(harness.client_list(), clients)
        self.assertEqual(len(self.shop.requests()), loads)
        self.assertEqual((sorted(os.listdir(app.runtime_dir)), os.stat(sock).st_ino,
                          os.stat(sock).st_ctime_ns), before)
        self.assertEqual(app.proc.poll(), None)

        # Beside anything else the option is part of an ordinary launch, handed over as ever.
        status, _ = app.launch_again(["--version", "orrimba://x"])
        self.assertEqual(status, 0)
        wait_brought_forward(app, win)

    def test_with_none_running_nothing_starts(self):
        app = self.launcher(start=False)
        self.assert_answered(app)
        self.assertEqual(os.listdir(app.runtime_dir), [])  # no lock, no socket
        self.assertEqual(harness.windows(), [])
        self.assertEqual(self.shop.requests(), [])


def built_version(binary):
    """The version the build of `binary` was configured with (its CMake cache)."""
    folder = os.path.dirname(os.path.abspath(binary))
    while True:
        cache = os.path.join(folder, "CMakeCache.txt")
        if os.path.exists(cache):
            with open(cache) as f:
                return re.search(r"^ORRIMBA_VERSION:STRING=(.*)$", f.read(), re.M).group(1)
        if folder == "/":
            raise AssertionError(f"no CMakeCache.txt above {binary}")
        folder = os.path.dirname(folder)


class OtherUser(E2ETestCase):
    def test_another_users_process_cannot_deliver_a_launch(self):
        self.shop.page("/", once_then(
            page("<script>invokeAll([['start_login', {}]], 'login')</script>"),
            harness.HOME_PAGE))
        self.shop.page("/auth/app", page("<script>report('auth-app', location.href)</script>"))
        app = self.launcher()
        win = app.wait_window(MAIN_TITLE)
        self.assertEqual(self.shop.wait_report("login"), [{"ok": None}])
        nonce = sign_in_nonce(app.browser.wait_opened(1)[0])
        callback = f"orrimba://auth?code=stolen&nonce={nonce}"
        sock = os.path.join(app.runtime_dir, SOCKET_NAME)
        env = harness.Environment.current()

        # Let the other user reach the socket at all (the folder is the user's own, 0700, and
        # the socket 0600): what must stop it is the instance's check of who connects.
        chain = [env.workdir, app.root, app.runtime_dir]
        saved = {p: os.stat(p).st_mode & 0o7777 for p in chain + [sock]}
        self.assertEqual(saved[sock], 0o600)
        try:
            for p in chain:
                os.chmod(p, saved[p] | 0o001)
            os.chmod(sock, 0o666)
            minimize_and_wait(app, win)
            sent_at = time.monotonic()
            for kind, data in ((1543, launch_data("/", [app.binary, callback])),
                               (1542, legacy_data("/", [app.binary, callback])),
                               (1543, launch_data("/", [app.binary]))):
                out = send_frame(sock, kind, data, uid=NOBODY)
                self.assertEqual(out["uid"], NOBODY)
                self.assertTrue(out["connected"], out)
                # Closed unanswered: no acknowledgement byte.
                self.assertIn(out["answer"], ("", None), out)
            time.sleep(SETTLE)
        finally:
            for p, mode in saved.items():
                os.chmod(p, mode)

        self.assertEqual(self.shop.requests(path="/auth/app"), [])
        self.assertEqual([r for r in self.shop.requests(host=SHOP_HOST) if r.time > sent_at], [])
        # Not even brought forward: the launch never reached the launcher.
        self.assertEqual(app.icccm_state(win), "Iconic")

        # The same frame from this user is taken: the frame itself is well-formed.
        out = send_frame(sock, 1543, launch_data("/", [app.binary]))
        self.assertEqual(out["answer"], "01", out)
        wait_brought_forward(app, win)
        self.assertEqual(self.shop.requests(path="/auth/app"), [])

        # And a genuine launch still completes the pending sign-in.
        status, _ = app.launch_again([f"orrimba://auth?code=genuine&nonce={nonce}"])
        self.assertEqual(status, 0)
        done = self.shop.wait_for_request(path="/auth/app")
        self.assertEqual(done.query, f"code=genuine&nonce={nonce}")
        self.assertEqual(self.shop.wait_report("auth-app"),
                         f"https://{SHOP_HOST}/auth/app?code=genuine&nonce={nonce}")


def sign_in_nonce(url):
    """The nonce of a sign-in URL the launcher had the browser open."""
    prefix = f"https://{SHOP_HOST}/login?app="
    if not url.startswith(prefix):
        raise AssertionError(f"not a sign-in URL: {url}")
    nonce = url[len(prefix):]
    if len(nonce) != 43:
        raise AssertionError(f"unexpected nonce in {url}")
    return nonce


if __name__ == "__main__":
    unittest.main()
