"""End-to-end test harness: a fake shop, a fake system browser, the real launcher under Xvfb.

Runs only inside the namespaces that run.py sets up (see README.md). A scenario is a
unittest method of an `E2ETestCase`:

    class Bridge(harness.E2ETestCase):
        def test_unknown_command(self):
            self.shop.page("/", harness.page('<script>invokeAll([["nope", {}]], "r")</script>'))
            app = self.launcher()
            self.assertEqual(self.shop.wait_report("r"), [{"error": "..."}])

Every wait is bounded; waits on the fake shop and the fake browser wake on events, waits on the
X server poll its state briefly.
"""

import contextlib
import dataclasses
import faulthandler
import http.server
import json
import os
import random
import re
import select
import signal
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse
import zlib

import fake_shop
from fake_shop import (CORS_HEADERS, E2ETimeout, HTTP_PORT, HTTPS_PORT, OTHER_HTTPS_PORT,  # noqa: F401
                       Report, Request, Response)

SHOP_HOST = "shop.orrimba.games"
SHOP_ORIGIN = f"https://{SHOP_HOST}/"
REPORT_HOST = "report.orrimba.test"
OTHER_HOST = "other.example"


APP_ID = "com.orrimba.launcher"
MAIN_TITLE = "Pelarong"
LAUNCHER_USER_AGENT = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
                       "Gecko) Chrome/142.0.0.0 Safari/537.36 Edg/142.0.0.0 OrrimbaApp/1")

SCREEN = (1920, 1080)
DEAD_DBUS = "disabled:"
TOOL_TIMEOUT = 10  # every X tool call is bounded by this

# Debian's browsers register themselves for http(s); the fake browser's mimeapps.list removes
# them, so that a real browser never starts from a test. Whatever else the machine registers is
# read from mimeinfo.cache and removed too.
KNOWN_BROWSERS = (
    "firefox-esr.desktop", "firefox.desktop", "chromium.desktop", "google-chrome.desktop",
    "org.gnome.Epiphany.desktop", "epiphany-browser.desktop", "epiphany.desktop",
    "org.kde.konqueror.desktop", "kfmclient_html.desktop", "org.kde.falkon.desktop",
    "falkon.desktop", "midori.desktop", "org.midori_browser.Midori.desktop",
    "org.qutebrowser.qutebrowser.desktop", "luakit.desktop", "dillo.desktop",
    "netsurf-gtk.desktop", "netsurf.desktop", "surf.desktop", "torbrowser.desktop",
    "org.torproject.torbrowser-launcher.desktop", "vivaldi-stable.desktop",
    "brave-browser.desktop", "microsoft-edge.desktop", "opera.desktop", "links2.desktop",
    "elinks.desktop", "w3m.desktop", "lynx.desktop", "xdg-open.desktop",
)
BROWSER_MIME_TYPES = ("x-scheme-handler/https", "x-scheme-handler/http", "text/html",
                      "application/xhtml+xml")


def log(msg):
    print(f"[e2e] {msg}", file=sys.stderr, flush=True)


def run_tool(argv, timeout=TOOL_TIMEOUT, check=True):
    """Runs an X tool with a bound; returns its stdout as text."""
    try:
        r = subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired as e:
        raise E2ETimeout(f"{argv[0]} did not finish within {timeout} s: {argv}") from e
    if check and r.returncode != 0:
        raise AssertionError(f"{argv} failed ({r.returncode}): {r.stderr.strip()}")
    return r.stdout


def wait_until(fn, timeout, interval=0.05, what="condition"):
    """Polls fn() (for X server state, which sends us no events) until it returns a truthy value."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        last = fn()
        if last:
            return last
        if time.monotonic() >= deadline:
            raise E2ETimeout(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def frame_extents(win):
    """(left, right, top, bottom) of the window manager's frame around the window."""
    def read():
        out = run_tool(["xprop", "-id", hex(win), "_NET_FRAME_EXTENTS"], check=False)
        numbers = [int(n) for n in re.findall(r"\d+", out.partition("=")[2])]
        return tuple(numbers) if len(numbers) == 4 else None
    return wait_until(read, 10, what=f"frame extents of 0x{win:x}")


# ---------------------------------------------------------------------------------------------
# Environment: the X server, the window manager, the fake shop


class Environment:
    """What run.py starts once per test file: Xvfb, openbox, the fake shop."""

    _current = None

    def __init__(self, workdir, binary, screen=SCREEN):
        self.workdir = workdir
        self.binary = binary
        self.screen = screen
        self.tls_dir = os.environ.get("ORRIMBA_E2E_TLS", os.path.join(workdir, "tls"))
        self.fbdir = os.path.join(workdir, "framebuffer")
        self.artifacts = os.path.join(workdir, "artifacts")
        self.display = None
        self._procs = []  # (name, Popen), stopped in reverse order
        self.shop = None
        self.launchers = []
        self._serial = 0

    @classmethod
    def start(cls, workdir, binary, screen=SCREEN):
        """`screen`: the X screen's size; a test file may set its own as SCREEN."""
        env = cls(workdir, binary, screen)
        cls._current = env
        os.makedirs(env.fbdir, exist_ok=True)
        os.makedirs(env.artifacts, exist_ok=True)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = DEAD_DBUS
        try:
            t0 = time.monotonic()
            env._start_xvfb()
            env._start_openbox()
            env.shop = Shop(os.path.join(env.tls_dir, "server.pem"),
                            os.path.join(env.tls_dir, "server.key"),
                            log_path=os.path.join(workdir, "shop.log"))
            env.shop.start()
            log(f"display :{env.display}, window manager and fake shop ready in "
                f"{time.monotonic() - t0:.2f} s")
        except BaseException:
            env.stop()
            raise
        return env

    @classmethod
    def current(cls):
        if cls._current is None:
            raise RuntimeError("the e2e environment is not running: start tests with tests/e2e/run.py")
        return cls._current

    def next_name(self, prefix):
        self._serial += 1
        return f"{prefix}{self._serial}"

    def _start_xvfb(self):
        for _ in range(20):
            n = random.randint(100, 9999)
            if os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
                continue
            r, w = os.pipe()
            logf = open(os.path.join(self.workdir, "xvfb.log"), "ab")
            proc = subprocess.Popen(
                ["Xvfb", f":{n}", "-screen", "0", f"{self.screen[0]}x{self.screen[1]}x24", "-nolisten", "tcp",
                 "-noreset", "-fbdir", self.fbdir, "-displayfd", str(w)],
                pass_fds=(w,), stdout=logf, stderr=logf, stdin=subprocess.DEVNULL)
            os.close(w)
            logf.close()
            got = b""
            deadline = time.monotonic() + 15
            while b"\n" not in got and time.monotonic() < deadline:
                ready, _, _ = select.select([r], [], [], max(0.0, deadline - time.monotonic()))
                if not ready:
                    break
                chunk = os.read(r, 64)
                if not chunk:
                    break
                got += chunk
            os.close(r)
            if got.strip().isdigit():
                self.display = int(got.strip())
                self._procs.append(("Xvfb", proc))
                with open(os.path.join(self.workdir, "display"), "w") as f:
                    f.write(str(self.display))
                os.environ["DISPLAY"] = f":{self.display}"
                return
            stop_process(proc)
        raise RuntimeError("could not start Xvfb (see xvfb.log in the work folder)")

    def _start_openbox(self):
        logf = open(os.path.join(self.workdir, "openbox.log"), "ab")
        proc = subprocess.Popen(["openbox", "--sm-disable"], stdout=logf, stderr=logf,
                                stdin=subprocess.DEVNULL)
        logf.close()
        self._procs.append(("openbox", proc))

        def ready():
            if proc.poll() is not None:
                raise RuntimeError("openbox ended at start (see openbox.log)")
            out = run_tool(["xprop", "-root", "-notype", "_NET_SUPPORTING_WM_CHECK"], check=False)
            return "window id #" in out

        wait_until(ready, 15, what="openbox to manage the screen")

    def stop(self):
        for launcher in list(self.launchers):
            launcher.kill()
        if self.shop:
            self.shop.stop()
        while self._procs:
            _, proc = self._procs.pop()
            stop_process(proc)
        Environment._current = None


def stop_process(proc, grace=3.0):
    """Ends one process we started: SIGTERM, then SIGKILL after `grace` seconds."""
    if proc.poll() is not None:
        return proc.returncode
    try:
        proc.terminate()
        return proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        return proc.wait(grace)


def read_jsonl(path):
    """The records of a file of one JSON value per line (the fakes' logs), in order."""
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def kill_all(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def end_process(pid, grace=10.0):
    """Ends a process the test did not start itself (and what it started): SIGTERM, then
    SIGKILL after `grace` seconds."""
    below = descendants(pid)
    try:
        os.kill(pid, signal.SIGTERM)
        wait_until(lambda: not alive(pid), grace, what=f"process {pid} to end")
    except ProcessLookupError:
        pass
    except E2ETimeout:
        os.kill(pid, signal.SIGKILL)
    kill_all(below)


def alive(pid):
    """True while the process exists and is not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def descendants(pid):
    """Pids of every process below `pid` (children first found, then theirs)."""
    children = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        children.setdefault(ppid, []).append(int(d))
    out, todo = [], [pid]
    while todo:
        for c in children.get(todo.pop(), []):
            out.append(c)
            todo.append(c)
    return out


# ---------------------------------------------------------------------------------------------
# The fake shop (fake_shop.py), with the e2e pages


def page(body_html, title="Shop", head=""):
    """A shop page that includes the harness script (report, invokeAll)."""
    return Response(200, (
        "<!doctype html><html><head><meta charset='utf-8'>"
        f"<title>{title}</title><script src='/__harness.js'></script>{head}</head>"
        f"<body>{body_html}</body></html>").encode())


HOME_PAGE = page("<h1>Orrimba shop (e2e)</h1><img src='/icon.svg' width=64 height=64>",
                 title="Orrimba shop")
ICON_SVG = Response(200, (b"<svg xmlns='http://www.w3.org/2000/svg' width='64' height='64'>"
                          b"<rect width='64' height='64' fill='#2a7'/></svg>"), "image/svg+xml")
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness.js"), "rb") as _f:
    HARNESS_JS = Response(200, _f.read(), "text/javascript; charset=utf-8")


class Shop(fake_shop.Shop):
    """The fake shop of the e2e tests: fake_shop.Shop with the default pages above."""

    def __init__(self, cert, key, log_path=None):
        super().__init__(cert, key, log_path,
                         default_pages={"/": HOME_PAGE, "/icon.svg": ICON_SVG,
                                        "/__harness.js": HARNESS_JS})

    @staticmethod
    def url(path="/", host=SHOP_HOST, scheme="https", port=None):
        return fake_shop.Shop.url(path, host, scheme, port)


# ---------------------------------------------------------------------------------------------
# The fake system browser

FAKE_BROWSER_ID = "orrimba-e2e-browser.desktop"
FAKE_BROWSER_SCRIPT = """\
import json, socket, sys, time
log_path, sock_path, urls = sys.argv[1], sys.argv[2], sys.argv[3:]
with open(log_path, "a") as f:
    f.write(json.dumps({"urls": urls, "time": time.time()}) + "\\n")
try:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    s.sendto(b"opened", sock_path)
except OSError:
    pass
"""


class FakeBrowser:
    """A .desktop entry that GIO takes as the default browser; records every URL it is given.

    Every other browser the system registers is masked by a user entry that runs /bin/false,
    so a real browser never starts.

    With fails=True, `env` points GLib's launch helper (GIO_LAUNCH_DESKTOP, which GLib reads for
    its own tests) at a missing program: every launch of the default browser then fails in the
    launcher's process, and g_app_info_launch_default_for_uri reports G_SPAWN_ERROR_NOENT
    ("Failed to execute child process ... (No such file or directory)"). Without that, GIO
    cannot see a browser fail: it starts browsers through gio-launch-desktop, which starts fine
    whatever the browser then does, and reports success.
    """

    # The launch helper named by fails=True.
    MISSING_HELPER = "/nonexistent/orrimba-e2e-gio-launch-desktop"

    @property
    def env(self):
        """Environment the launcher needs for this browser."""
        return {"GIO_LAUNCH_DESKTOP": self.MISSING_HELPER} if self.fails else {}

    def __init__(self, data_home, config_home, workdir, fails=False):
        self.dir = os.path.join(workdir, "browser")
        os.makedirs(self.dir, exist_ok=True)
        self.log_path = os.path.join(self.dir, "opened.jsonl")
        self.sock_path = os.path.join(self.dir, "notify.sock")
        self.script = os.path.join(self.dir, "fake-browser.py")
        self.fails = fails
        with open(self.script, "w") as f:
            f.write(FAKE_BROWSER_SCRIPT)
        open(self.log_path, "a").close()
        exec_line = f"/usr/bin/python3 {self.script} {self.log_path} {self.sock_path} %u"
        apps = os.path.join(data_home, "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, FAKE_BROWSER_ID), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=E2E fake browser\n"
                    f"Exec={exec_line}\nTerminal=false\nNoDisplay=true\n"
                    f"MimeType={';'.join(BROWSER_MIME_TYPES)};\n")
        removed = set(KNOWN_BROWSERS) | registered_browsers()
        removed.discard(FAKE_BROWSER_ID)
        # A user entry masks the system entry of the same id, so that not even the system's own
        # default browser (named in its mimeapps.list, which [Removed Associations] does not
        # override) can start. The mask must load: GLib passes over an entry whose program is
        # missing and takes the system's entry after all.
        for desktop_id in removed:
            with open(os.path.join(apps, desktop_id), "w") as f:
                f.write("[Desktop Entry]\nType=Application\nName=masked by the e2e tests\n"
                        "Exec=/bin/false %u\nHidden=true\n")
        lines = ["[Default Applications]"]
        lines += [f"{m}={FAKE_BROWSER_ID}" for m in BROWSER_MIME_TYPES]
        lines += ["", "[Added Associations]"]
        lines += [f"{m}={FAKE_BROWSER_ID};" for m in BROWSER_MIME_TYPES]
        lines += ["", "[Removed Associations]"]
        lines += [f"{m}={';'.join(sorted(removed))};" for m in BROWSER_MIME_TYPES]
        os.makedirs(config_home, exist_ok=True)
        with open(os.path.join(config_home, "mimeapps.list"), "w") as f:
            f.write("\n".join(lines) + "\n")

        self._cond = threading.Condition()
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self._sock.bind(self.sock_path)
        self._closed = False
        self._thread = threading.Thread(target=self._listen, daemon=True, name="fake-browser")
        self._thread.start()

    def _listen(self):
        while not self._closed:
            try:
                self._sock.recv(64)
            except OSError:
                return
            with self._cond:
                self._cond.notify_all()

    def close(self):
        self._closed = True
        try:
            self._sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._sock.close()

    def opened(self):
        """Every URL the browser was asked to open, in order."""
        return [url for entry in read_jsonl(self.log_path) for url in entry["urls"]]

    def wait_opened(self, n=1, timeout=15):
        """Waits until at least `n` URLs were opened; returns them all."""
        with self._cond:
            ok = self._cond.wait_for(lambda: len(self.opened()) >= n, timeout)
        if not ok:
            raise E2ETimeout(f"the browser was asked to open {self.opened()} within {timeout} s, "
                             f"expected at least {n} URL(s)")
        return self.opened()


def registered_browsers():
    """Desktop ids the system registers or names as default for http(s)."""
    files = []
    for d in ("/usr/local/share/applications", "/usr/share/applications", "/etc/xdg"):
        try:
            files += [os.path.join(d, n) for n in os.listdir(d)
                      if n == "mimeinfo.cache" or n.endswith("mimeapps.list")]
        except OSError:
            pass
    found = set()
    for path in files:
        try:
            with open(path, errors="replace") as f:
                for line in f:
                    mime, _, ids = line.strip().partition("=")
                    if mime in BROWSER_MIME_TYPES:
                        found.update(i for i in ids.split(";") if i.endswith(".desktop"))
        except OSError:
            pass
    return found


# ---------------------------------------------------------------------------------------------
# X: windows from the window manager's client list


@dataclasses.dataclass
class Window:
    id: int
    title: str
    pid: int

    def __str__(self):
        return f"0x{self.id:x} {self.title!r} (pid {self.pid})"


def _xprop(*args):
    return run_tool(["xprop", *args], check=False)




def _unquote_xprop(s):
    """xprop prints strings C-quoted, with non-ASCII bytes as octal escapes."""
    s = s.strip()
    if len(s) >= 2 and s[0] == '"' and s[-1] == '"':
        s = s[1:-1]
    out = bytearray()
    i = 0
    raw = s.encode("utf-8")
    while i < len(raw):
        c = raw[i]
        if c == 0x5C and i + 1 < len(raw):  # backslash
            m = re.match(rb"[0-7]{3}", raw[i + 1:i + 4])
            if m:
                out.append(int(m.group(0), 8))
                i += 4
                continue
            nxt = raw[i + 1]
            out += {ord("n"): b"\n", ord("t"): b"\t"}.get(nxt, bytes([nxt]))
            i += 2
            continue
        out.append(c)
        i += 1
    return out.decode("utf-8", errors="replace")


def client_list():
    """Managed top-level windows, oldest first (_NET_CLIENT_LIST of the window manager)."""
    out = _xprop("-root", "-notype", "_NET_CLIENT_LIST")
    return [int(x, 16) for x in re.findall(r"0x[0-9a-fA-F]+", out.partition(":")[2])]


def window_info(win):
    out = _xprop("-id", hex(win), "-notype", "_NET_WM_PID", "_NET_WM_NAME", "WM_NAME")
    props = {}
    for line in out.splitlines():
        name, sep, value = line.partition(" = ")
        if sep:
            props[name.strip()] = value
    title = props.get("_NET_WM_NAME") or props.get("WM_NAME") or ""
    try:
        pid = int(props.get("_NET_WM_PID", "0").strip())
    except ValueError:
        pid = 0
    return Window(win, _unquote_xprop(title) if title else "", pid)


def windows():
    """Every managed window: [Window(id, title, pid)]."""
    return [window_info(w) for w in client_list()]


def geometry(win):
    """Inner (client area) size and its position on the screen: (width, height, x, y)."""
    out = run_tool(["xwininfo", "-id", hex(win)])
    v = {}
    for key in ("Width", "Height", "Absolute upper-left X", "Absolute upper-left Y"):
        m = re.search(rf"{key}:\s+(-?\d+)", out)
        v[key] = int(m.group(1)) if m else None
    return v["Width"], v["Height"], v["Absolute upper-left X"], v["Absolute upper-left Y"]


def size(win):
    w, h, _, _ = geometry(win)
    return w, h


def size_hints(win):
    """WM_NORMAL_HINTS as {'min': (w, h), 'max': (w, h), ...} where set."""
    out = _xprop("-id", hex(win), "WM_NORMAL_HINTS")
    hints = {}
    for key, name in (("min", "minimum size"), ("max", "maximum size"), ("size", " size"),
                      ("base", "base size")):
        m = re.search(rf"program specified {name.strip()}: (\d+) by (\d+)", out)
        if m:
            hints[key] = (int(m.group(1)), int(m.group(2)))
    return hints


def wm_state(win):
    """The window's _NET_WM_STATE atoms, e.g. {'_NET_WM_STATE_HIDDEN'}."""
    out = _xprop("-id", hex(win), "-notype", "_NET_WM_STATE")
    return set(re.findall(r"_NET_WM_STATE_[A-Z_]+", out.partition("=")[2]))


def window_role(win):
    """The window's WM_WINDOW_ROLE (GTK's window role), or None."""
    out = _xprop("-id", hex(win), "-notype", "WM_WINDOW_ROLE")
    name, sep, value = out.strip().partition(" = ")
    return _unquote_xprop(value) if sep and name.strip() == "WM_WINDOW_ROLE" else None


@contextlib.contextmanager
def read_only_folder(path):
    """Makes the folder `path` read-only for every process, root included, while the block runs.

    chmod does not stop root, and the tests run as root: this bind-mounts the folder on itself
    and remounts that read-only, inside the run's private mount namespace, and unmounts it on
    leaving the block.
    """
    run_tool(["mount", "--bind", path, path])
    try:
        run_tool(["mount", "-o", "remount,bind,ro", path, path])
        yield path
    finally:
        if subprocess.run(["umount", path], capture_output=True, timeout=TOOL_TIMEOUT).returncode:
            run_tool(["umount", "-l", path])  # busy: detach it now, it goes when unused


def icccm_state(win):
    """The window's WM_STATE as the window manager set it: 'Normal', 'Iconic', 'Withdrawn', or
    None when it has none (not managed)."""
    out = _xprop("-id", hex(win), "WM_STATE")
    m = re.search(r"window state: (\w+)", out)
    return m.group(1) if m else None


def map_state(win):
    """'IsViewable', 'IsUnMapped' or 'IsUnviewable' (xwininfo's Map State), None when gone."""
    out = run_tool(["xwininfo", "-id", hex(win)], check=False)
    m = re.search(r"Map State:\s+(\w+)", out)
    return m.group(1) if m else None


def active_window():
    out = _xprop("-root", "-notype", "_NET_ACTIVE_WINDOW")
    m = re.search(r"0x[0-9a-fA-F]+", out)
    return int(m.group(0), 16) if m else 0


def close_window(win):
    """Asks the window manager to close it, as the close button does (_NET_CLOSE_WINDOW)."""
    run_tool(["wmctrl", "-i", "-c", hex(win)])


def minimize(win):
    run_tool(["xdotool", "windowminimize", str(win)])


def maximize(win):
    run_tool(["wmctrl", "-i", "-r", hex(win), "-b", "add,maximized_vert,maximized_horz"])


def activate(win):
    run_tool(["wmctrl", "-i", "-a", hex(win)])


def try_resize(win, width, height, settle=0.4, timeout=5):
    """Asks the window manager for a new inner size; returns the size the window ends up with."""
    before = size(win)
    run_tool(["wmctrl", "-i", "-r", hex(win), "-e", f"0,-1,-1,{width},{height}"])
    deadline = time.monotonic() + timeout
    last, last_change = before, time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.05)
        now = size(win)
        if now != last:
            last, last_change = now, time.monotonic()
        elif time.monotonic() - last_change >= settle and (now != before or
                                                           time.monotonic() - last_change >= 2 * settle):
            break
    return last


def click(x, y, win=None, button=1):
    """A real click at (x, y): screen coordinates, or relative to `win`'s client area."""
    if win is not None:
        _, _, wx, wy = geometry(win)
        x, y = x + wx, y + wy
    run_tool(["xdotool", "mousemove", str(x), str(y), "click", str(button)])


def key(*keys):
    """Key presses to the focused window, e.g. key('ctrl+l'), key('Return')."""
    run_tool(["xdotool", "key", "--delay", "30", *keys])


def type_text(text):
    run_tool(["xdotool", "type", "--delay", "20", text], timeout=max(TOOL_TIMEOUT, len(text)))


def screenshot(path, win=None):
    """Writes the screen (or one window's client area) as PNG; returns the path."""
    env = Environment.current()
    width, height, pixels = _read_framebuffer(os.path.join(env.fbdir, "Xvfb_screen0"))
    x0, y0, w, h = 0, 0, width, height
    if win is not None:
        ww, wh, wx, wy = geometry(win)
        x0, y0 = max(0, wx), max(0, wy)
        w, h = max(0, min(ww, width - x0)), max(0, min(wh, height - y0))
    rows = []
    for y in range(y0, y0 + h):
        start = (y * width + x0) * 3
        rows.append(b"\x00" + pixels[start:start + w * 3])
    raw = b"".join(rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(raw, 3)) + chunk(b"IEND", b""))
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "wb") as f:
        f.write(png)
    return path


def _read_framebuffer(path):
    """Xvfb -fbdir keeps the screen as an XWD file; returns (width, height, RGB bytes)."""
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bpp, bytes_per_line = fields[7], fields[11], fields[12]
    masks, ncolors = fields[14:17], fields[19]
    if bpp != 32:
        raise RuntimeError(f"unexpected framebuffer depth {bpp}")
    offset = header_size + ncolors * 12
    src = data[offset:offset + bytes_per_line * height]
    if bytes_per_line != width * 4:
        src = b"".join(src[y * bytes_per_line:y * bytes_per_line + width * 4] for y in range(height))
    rgb = bytearray(width * height * 3)
    for channel, mask in enumerate(masks):
        shift = (mask & -mask).bit_length() - 1
        index = shift // 8 if byte_order == 0 else 3 - shift // 8  # 0: LSBFirst
        rgb[channel::3] = src[index::4]
    return width, height, bytes(rgb)


# ---------------------------------------------------------------------------------------------
# The launcher


class Launcher:
    """One user of the launcher: private home and XDG folders, a fake browser, and the process.

    `start()` runs the binary; `launch_again()` runs a second process as the same user.
    """

    def __init__(self, binary=None, name=None, browser_fails=False, extra_env=None):
        env = Environment.current()
        self.binary = binary or env.binary
        self.name = name or env.next_name("user")
        self.root = os.path.join(env.workdir, self.name)
        self.home = os.path.join(self.root, "home")
        self.data_home = os.path.join(self.home, ".local", "share")
        self.config_home = os.path.join(self.home, ".config")
        self.cache_home = os.path.join(self.home, ".cache")
        self.runtime_dir = os.path.join(self.root, "runtime")
        for d in (self.data_home, self.config_home, self.cache_home):
            os.makedirs(d, exist_ok=True)
        os.makedirs(self.runtime_dir, mode=0o700, exist_ok=True)
        os.chmod(self.runtime_dir, 0o700)
        self.browser = FakeBrowser(self.data_home, self.config_home, self.root, fails=browser_fails)
        self.env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": self.home,
            "USER": "root",
            "LOGNAME": "root",
            "LANG": "C.UTF-8",
            "DISPLAY": os.environ["DISPLAY"],
            "GDK_BACKEND": "x11",
            "XDG_DATA_HOME": self.data_home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_CACHE_HOME": self.cache_home,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "XDG_CONFIG_DIRS": "/etc/xdg",
            "DBUS_SESSION_BUS_ADDRESS": DEAD_DBUS,
            # GTK's accessibility bridge would look for a bus that is not there.
            "NO_AT_BRIDGE": "1",
        }
        self.env.update(self.browser.env)
        self.env.update(extra_env or {})
        self.proc = None
        self.started_at = None
        self._logs = []
        self._all = []
        env.launchers.append(self)

    # -- files

    @property
    def data_dir(self):
        return os.path.join(self.data_home, APP_ID)

    @property
    def config_dir(self):
        return os.path.join(self.config_home, APP_ID)

    @property
    def library_path(self):
        return os.path.join(self.data_dir, "library.json")

    @property
    def window_state_path(self):
        return os.path.join(self.config_dir, ".window-state.json")

    def read_only_data_dir(self):
        """Context manager: the launcher's data folder (made if missing) is read-only inside it."""
        os.makedirs(self.data_dir, exist_ok=True)
        return read_only_folder(self.data_dir)

    # -- processes

    def _spawn(self, args, tag):
        out = open(os.path.join(self.root, f"{tag}.log"), "ab")
        proc = subprocess.Popen([self.binary, *args], env=self.env, cwd=self.home,
                                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        out.close()
        self._logs.append(os.path.join(self.root, f"{tag}.log"))
        self._all.append(proc)
        return proc

    def start(self, args=()):
        if self.proc is not None and self.proc.poll() is None:
            raise RuntimeError("this launcher is running already")
        self.started_at = time.monotonic()
        self.proc = self._spawn(list(args), f"launcher{len(self._logs) + 1}")
        return self

    @property
    def pid(self):
        return self.proc.pid if self.proc else None

    def launch_again(self, args=(), timeout=30):
        """Runs a second process as the same user; returns (exit status, seconds it took)."""
        t0 = time.monotonic()
        proc = self._spawn(list(args), f"again{len(self._logs) + 1}")
        try:
            code = proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self._kill_tree(proc)
            raise E2ETimeout(f"the second launch did not end within {timeout} s")
        return code, time.monotonic() - t0

    def wait_exit(self, timeout=15):
        """Waits for the launcher to end; returns its exit status (negative: killed by a signal)."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise E2ETimeout(f"the launcher did not end within {timeout} s; windows: "
                             f"{[str(w) for w in self.windows()]}") from None

    def kill(self):
        for proc in self._all:
            self._kill_tree(proc)
        self.browser.close()

    @staticmethod
    def _kill_tree(proc):
        if proc.poll() is not None:
            return
        below = descendants(proc.pid)
        stop_process(proc)
        kill_all(below)

    def output(self):
        """Everything the launcher processes printed so far."""
        text = []
        for p in self._logs:
            with open(p, "rb") as f:
                text.append(f"--- {os.path.basename(p)}\n" + f.read().decode("utf-8", "replace"))
        return "\n".join(text)

    # -- windows

    def windows(self, mine=True):
        """Managed windows; with mine=True only those of this launcher's process."""
        ws = windows()
        return [w for w in ws if not mine or (self.proc and w.pid == self.proc.pid)]

    def wait_window(self, title=MAIN_TITLE, timeout=30, mine=True):
        """Waits for a managed window with this title (a str, or a callable on the title)."""
        match = title if callable(title) else (lambda t: t == title)

        def find():
            if mine and self.proc and self.proc.poll() is not None:
                raise AssertionError(f"the launcher ended with status {self.proc.returncode} before "
                                     f"showing a window titled {title!r}\n{self.output()[-3000:]}")
            for w in self.windows(mine):
                if match(w.title):
                    return w
            return None

        try:
            w = wait_until(find, timeout, what=f"a window titled {title!r}")
        except E2ETimeout:
            raise E2ETimeout(f"no window titled {title!r} within {timeout} s; windows: "
                             f"{[str(w) for w in windows()]}") from None
        if self.started_at is not None:
            log(f"window {w} after {time.monotonic() - self.started_at:.2f} s")
        return w.id

    geometry = staticmethod(geometry)
    size = staticmethod(size)
    size_hints = staticmethod(size_hints)
    wm_state = staticmethod(wm_state)
    icccm_state = staticmethod(icccm_state)
    map_state = staticmethod(map_state)
    window_role = staticmethod(window_role)
    close = staticmethod(close_window)
    minimize = staticmethod(minimize)
    maximize = staticmethod(maximize)
    activate = staticmethod(activate)
    try_resize = staticmethod(try_resize)
    click = staticmethod(click)
    key = staticmethod(key)
    type_text = staticmethod(type_text)
    active_window = staticmethod(active_window)

    @staticmethod
    def is_focused(win):
        return active_window() == win

    def screenshot(self, path=None, win=None):
        path = path or os.path.join(Environment.current().artifacts,
                                    f"{self.name}-{time.monotonic():.3f}.png")
        return screenshot(path, win)


# ---------------------------------------------------------------------------------------------
# Test case base


class E2ETestCase(unittest.TestCase):
    """Base for scenarios: a clean fake shop per test, launchers ended after each test, a
    screenshot and the launcher's output on failure, and a watchdog per test."""

    test_timeout = 240  # seconds; past it the run stops with a traceback of every thread

    @classmethod
    def setUpClass(cls):
        cls.env = Environment.current()
        cls.shop = cls.env.shop

    def _failures(self):
        # unittest (3.11 and later) adds a failure to the result as soon as it happens, so
        # tearDown can see whether the test failed.
        result = getattr(getattr(self, "_outcome", None), "result", None)
        return len(result.failures) + len(result.errors) if result is not None else 0

    def setUp(self):
        self._failures_before = self._failures()
        self.shop.reset()
        self._launchers = []
        faulthandler.dump_traceback_later(self.test_timeout, exit=True)

    def launcher(self, args=(), start=True, **kw):
        """A new user with a launcher; started with `args` unless start=False."""
        lw = Launcher(**kw)
        self._launchers.append(lw)
        if start:
            lw.start(args)
        return lw

    def tearDown(self):
        faulthandler.cancel_dump_traceback_later()
        if self._failures() > self._failures_before:
            name = self.id().rsplit(".", 2)[-2:]
            shot = os.path.join(self.env.artifacts, "-".join(name) + ".png")
            try:
                screenshot(shot)
                log(f"screenshot of the failure: {shot}")
            except Exception as e:  # a failed screenshot must not hide the real failure
                log(f"no screenshot: {e!r}")
            log(f"windows: {[str(w) for w in windows()]}")
            for lw in self._launchers:
                log(f"output of {lw.name} ({lw.root}):\n{lw.output()[-4000:]}")
        for lw in self._launchers:
            lw.kill()
            if lw in self.env.launchers:
                self.env.launchers.remove(lw)
