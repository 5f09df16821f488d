"""End-to-end harness for the Windows launcher under wine: an X server and a window manager of
the run's own, a wine prefix of its own, and the test host (orrimba_testhost.exe, the launcher
with a logging stand-in view) started and watched by pid.

Every wait is bounded. The test host writes what the launcher asks of its windows as JSON lines
(testhost.cpp); the X server and the log file send no events, so waits on them poll briefly.
Only processes this harness started are ended, by pid, and `wineserver -k` only ever runs on the
prefix this harness made.
"""

import json
import os
import random
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

APP_ID = "com.orrimba.launcher"
MAIN_TITLE = "Pelarong"
SHOP_ORIGIN = "https://shop.orrimba.games/"
SCREEN = (1920, 1080)
TOOL_TIMEOUT = 20  # every tool call (X tools, wine tools) is bounded by this
BOOT_TIMEOUT = 240  # making a fresh wine prefix


def log(msg):
    print(f"[e2e-windows] {msg}", file=sys.stderr, flush=True)


class E2ETimeout(AssertionError):
    pass


def wait_until(fn, timeout, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        last = fn()
        if last:
            return last
        if time.monotonic() >= deadline:
            raise E2ETimeout(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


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


def windows_path(path):
    """A Linux path as wine's Z: drive shows it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read_jsonl(path):
    try:
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.endswith("\n")]
    except FileNotFoundError:
        return []


class Environment:
    """Xvfb, openbox and a wine prefix with a persistent wineserver, once per run."""

    current = None

    def __init__(self, bin_dir, workdir):
        self.bin_dir = bin_dir
        self.workdir = workdir
        self.prefix = os.path.join(workdir, "prefix")
        self.procs = []  # (name, Popen), stopped in reverse order
        self.env = None
        self.browser_log = os.path.join(workdir, "browser.log")

    @property
    def testhost(self):
        return os.path.join(self.bin_dir, "orrimba_testhost.exe")

    @property
    def testtool(self):
        return os.path.join(self.bin_dir, "orrimba_testtool.exe")

    @property
    def roaming(self):
        user = os.environ.get("USER") or "root"
        return os.path.join(self.prefix, "drive_c", "users", user, "AppData", "Roaming", APP_ID)

    def start(self):
        t0 = time.monotonic()
        self._start_xvfb()
        self._start_openbox()
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        WINEARCH="win64", DISPLAY=os.environ["DISPLAY"],
                        # no Mono or Gecko installers at boot: nothing here needs them
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        for k in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy"):
            self.env.pop(k, None)
        server = subprocess.Popen(["wineserver", "--foreground", "--persistent"], env=self.env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.procs.append(("wineserver", server))
        t1 = time.monotonic()
        self.tool(["wineboot", "--init"], timeout=BOOT_TIMEOUT)
        log(f"wine prefix made in {time.monotonic() - t1:.1f} s")
        self._register_fake_browser()
        log(f"display :{self.display}, window manager and wine ready in "
            f"{time.monotonic() - t0:.1f} s")

    def _start_xvfb(self):
        for _ in range(20):
            n = random.randint(100, 9999)
            if os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
                continue
            r, w = os.pipe()
            logf = open(os.path.join(self.workdir, "xvfb.log"), "ab")
            proc = subprocess.Popen(
                ["Xvfb", f":{n}", "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten",
                 "tcp", "-noreset", "-displayfd", str(w)],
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
                self.procs.append(("Xvfb", proc))
                os.environ["DISPLAY"] = f":{self.display}"
                return
            stop_process(proc)
        raise RuntimeError("could not start Xvfb")

    def _start_openbox(self):
        logf = open(os.path.join(self.workdir, "openbox.log"), "ab")
        proc = subprocess.Popen(["openbox", "--sm-disable"], stdout=logf, stderr=logf,
                                stdin=subprocess.DEVNULL)
        logf.close()
        self.procs.append(("openbox", proc))

        def ready():
            if proc.poll() is not None:
                raise RuntimeError("openbox ended at start")
            out = x_tool(["xprop", "-root", "-notype", "_NET_SUPPORTING_WM_CHECK"], check=False)
            return "window id #" in out

        wait_until(ready, 15, what="openbox to manage the screen")

    def _register_fake_browser(self):
        # Windows reads HKCU\Software\Classes first; wine 8's HKEY_CLASSES_ROOT shows only
        # HKLM\Software\Classes, so the fake is registered in both (this prefix is ours).
        command = (f'"{windows_path(self.testtool)}" browser "{windows_path(self.browser_log)}" '
                   '"%1"')
        quoted = command.replace("\\", "\\\\").replace('"', '\\"')
        lines = ["Windows Registry Editor Version 5.00", ""]
        for root in ("HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"):
            for scheme in ("https", "http"):
                lines += [rf"[{root}\Software\Classes\{scheme}\shell\open\command]",
                          f'@="{quoted}"', ""]
        reg = os.path.join(self.workdir, "browser.reg")
        with open(reg, "w", encoding="utf-16") as f:
            f.write("\r\n".join(lines))
        self.tool(["wine", "reg", "import", windows_path(reg)])

    def tool(self, argv, timeout=TOOL_TIMEOUT, check=True):
        """Runs a wine-side program to its end; returns (status, stdout)."""
        try:
            r = subprocess.run(argv, env=self.env, capture_output=True, text=True,
                               timeout=timeout)
        except subprocess.TimeoutExpired as e:
            raise E2ETimeout(f"{argv} did not finish within {timeout} s") from e
        if check and r.returncode != 0:
            raise AssertionError(f"{argv} failed ({r.returncode}): {r.stderr.strip()}")
        return r.returncode, r.stdout

    def testtool_run(self, *args, check=True):
        return self.tool(["wine", self.testtool, *args], check=check)

    def stop(self):
        if self.env is not None:
            # Only this run's prefix: every wine process of it was started by this run.
            try:
                subprocess.run(["wineserver", "-k"], env=self.env, timeout=TOOL_TIMEOUT,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            except subprocess.TimeoutExpired:
                pass
        while self.procs:
            _, proc = self.procs.pop()
            stop_process(proc)


def x_tool(argv, check=True):
    try:
        r = subprocess.run(argv, capture_output=True, text=True, timeout=TOOL_TIMEOUT)
    except subprocess.TimeoutExpired as e:
        raise E2ETimeout(f"{argv[0]} did not finish within {TOOL_TIMEOUT} s") from e
    if check and r.returncode != 0:
        raise AssertionError(f"{argv} failed ({r.returncode}): {r.stderr.strip()}")
    return r.stdout


def x_window(title, timeout=30):
    """The X window wine made for the launcher window with this title."""
    def find():
        out = x_tool(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$"],
                     check=False)
        ids = [int(w) for w in out.split()]
        return ids[0] if len(ids) == 1 else None
    return wait_until(find, timeout, what=f"the window {title!r} on screen")


def x_client(win):
    """(x, y, width, height) of the X window: wine's client area, absolute."""
    out = x_tool(["xwininfo", "-id", str(win)])
    def number(label):
        return int(re.search(rf"{label}:\s+(-?\d+)", out).group(1))
    return (number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
            number("Height"))


class TestHost:
    """One orrimba_testhost.exe process and its log."""

    def __init__(self, env, name, args=()):
        self.env = env
        self.log_path = os.path.join(env.workdir, f"{name}.jsonl")
        self.out_path = os.path.join(env.workdir, f"{name}.out")
        run_env = dict(env.env, ORRIMBA_TESTHOST_LOG=windows_path(self.log_path))
        with open(self.out_path, "ab") as out:
            self.proc = subprocess.Popen(["wine", env.testhost, *args], env=run_env,
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=out)

    @property
    def pid(self):
        return self.proc.pid

    def events(self, kind=None):
        return [e for e in read_jsonl(self.log_path) if kind is None or e["event"] == kind]

    def wait_event(self, pred, timeout=30, what="an event"):
        def find():
            if self.proc.poll() is not None:
                raise AssertionError(f"the test host ended ({self.proc.returncode}) while "
                                     f"waiting for {what}")
            return next((e for e in read_jsonl(self.log_path) if pred(e)), None)
        return wait_until(find, timeout, what=what)

    def wait_ready(self, timeout=60):
        """Set up: the main window is built and on the shop origin."""
        return self.wait_event(lambda e: e["event"] == "navigate" and e["label"] == "main"
                               and e["current"] == SHOP_ORIGIN, timeout,
                               what="the main window at the shop origin")

    def wait_exit(self, timeout=20):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired as e:
            raise E2ETimeout(f"the test host did not end within {timeout} s") from e

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(5)


class WineTestCase(unittest.TestCase):
    """Starts each test with no launcher running and no remembered state."""

    def setUp(self):
        self.env = Environment.current
        self.hosts = []
        shutil.rmtree(self.env.roaming, ignore_errors=True)
        try:
            os.unlink(self.env.browser_log)
        except FileNotFoundError:
            pass

    def tearDown(self):
        for host in self.hosts:
            host.kill()

    def start(self, *args):
        host = TestHost(self.env, self.env_name(), args)
        self.hosts.append(host)
        return host

    def env_name(self):
        return f"{self._testMethodName}-{len(self.hosts)}"

    def later_launch(self, *args, timeout=30):
        """A second test host with `args`: the later launch that hands over. Its exit status."""
        host = self.start(*args)
        return host.wait_exit(timeout)

    def geometry(self, title=MAIN_TITLE):
        """The launcher window as Win32 sees it (outer position, inner size)."""
        _, out = self.env.testtool_run("geometry", title)
        return json.loads(out)

    @property
    def state_path(self):
        return os.path.join(self.env.roaming, ".window-state.json")
