"""The launcher's test host (orrimba_testhost.exe) under wine, for the tests of the whole Windows
launcher: one host process and its log, the test tool, and the X side of wine's windows.

The test host writes what the launcher asks of its windows as JSON lines (testhost.cpp); the
log file and the X server send no events, so waits on them poll briefly. Every wait is bounded.
"""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import wine_session
from wine_session import dos_path, wait_until

APP_ID = "com.orrimba.launcher"
MAIN_TITLE = "Pelarong"
SHOP_ORIGIN = "https://shop.orrimba.games/"
TOOL_TIMEOUT = 20  # every X tool and wine tool call
START_TIMEOUT = 60  # a test host to its first page, wine's start included


def session():
    return wine_session.SESSION


def exe(name):
    return wine_session.BIN_DIR / name


def read_jsonl(path, attempts=5):
    """The whole lines of a JSON-lines file that a program may still be appending to. A line
    that does not parse is read again a few times, then it is an error that shows the line.
    (Once, in the 1 MiB call's test, a line of the stand-in's record that ended in a newline did
    not parse; the cause is not known.)"""
    for _ in range(attempts):
        try:
            with open(path, encoding="utf-8") as f:
                lines = [line for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []
        records = []
        for line in lines:
            try:
                records.append(json.loads(line))
            except json.JSONDecodeError as e:
                bad, error = line, e
                break
        else:
            return records
        time.sleep(0.05)
    raise AssertionError(f"{path}: a line that is not JSON ({error}): {bad[:200]!r}")


def wine_tool(program, *args, check=True):
    """Runs a Windows program (of the prefix or a path) to its end; (status, stdout)."""
    status, out, _ = session().run(program, args, timeout=TOOL_TIMEOUT)
    if check and status != 0:
        raise AssertionError(f"{program} {list(args)} failed ({status}): {out.strip()}")
    return status, out


def testtool(*args, check=True):
    return wine_tool(exe("orrimba_testtool.exe"), *args, check=check)


def x_tool(argv, check=True):
    try:
        r = subprocess.run(argv, env=session().env(), capture_output=True, text=True,
                           timeout=TOOL_TIMEOUT)
    except subprocess.TimeoutExpired as e:
        raise AssertionError(f"{argv[0]} did not finish within {TOOL_TIMEOUT} s") from e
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
    return wait_until(find, timeout, f"the window {title!r} on screen")


def x_client(win):
    """(x, y, width, height) of the X window: wine's client area, absolute."""
    out = x_tool(["xwininfo", "-id", str(win)])

    def number(label):
        return int(re.search(rf"{label}:\s+(-?\d+)", out).group(1))
    return (number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
            number("Height"))


class TestHost:
    """One orrimba_testhost.exe process and its log."""

    def __init__(self, folder, name, args=(), program=None, **env):
        """`program`: another build of the test host; `env`: more environment variables."""
        self.log_path = folder / f"{name}.jsonl"
        with open(folder / f"{name}.out", "wb") as out:
            self.proc = session().start(
                program or exe("orrimba_testhost.exe"), args, stdout=out,
                env=session().env(ORRIMBA_TESTHOST_LOG=dos_path(self.log_path), **env))

    def events(self, kind=None):
        return [e for e in read_jsonl(self.log_path) if kind is None or e["event"] == kind]

    def wait_event(self, pred, timeout=30, what="an event"):
        def find():
            if self.proc.poll() is not None:
                raise AssertionError(f"the test host ended ({self.proc.returncode}) while "
                                     f"waiting for {what}")
            return next((e for e in read_jsonl(self.log_path) if pred(e)), None)
        return wait_until(find, timeout, what)

    def wait_ready(self):
        """Set up: the main window is built and on the shop origin."""
        return self.wait_event(lambda e: e["event"] == "navigate" and e["label"] == "main"
                               and e["current"] == SHOP_ORIGIN, START_TIMEOUT,
                               "the main window at the shop origin")

    def wait_exit(self, timeout=START_TIMEOUT):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired as e:
            raise AssertionError(f"the test host did not end within {timeout} s") from e

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)


class LauncherTestCase(unittest.TestCase):
    """Each test starts with no launcher running and no remembered state. The fake browser,
    registered for http(s) in the prefix, appends each URL it is opened with to `browser_log`."""

    @classmethod
    def setUpClass(cls):
        cls.folder = Path(tempfile.mkdtemp(prefix="orrimba-e2e-launcher-"))
        cls.browser_log = cls.folder / "browser.jsonl"
        command = (f'"{dos_path(exe("orrimba_testtool.exe"))}" browser '
                   f'"{dos_path(cls.browser_log)}" "%1"')
        quoted = command.replace("\\", "\\\\").replace('"', '\\"')
        # Windows reads HKCU\Software\Classes first; wine 8's HKEY_CLASSES_ROOT shows only
        # HKLM\Software\Classes, so the fake goes in both.
        lines = ["Windows Registry Editor Version 5.00", ""]
        for root in ("HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"):
            for scheme in ("https", "http"):
                lines += [rf"[{root}\Software\Classes\{scheme}\shell\open\command]",
                          f'@="{quoted}"', ""]
        reg = cls.folder / "browser.reg"
        reg.write_text("\r\n".join(lines), encoding="utf-16")
        wine_tool("reg", "import", dos_path(reg))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.hosts = []
        user = os.environ.get("USER") or "root"
        self.roaming = (session().prefix / "drive_c" / "users" / user / "AppData" / "Roaming" /
                        APP_ID)
        shutil.rmtree(self.roaming, ignore_errors=True)
        self.browser_log.unlink(missing_ok=True)

    def tearDown(self):
        for host in self.hosts:
            host.kill()

    def start(self, *args):
        host = TestHost(self.folder, f"{self._testMethodName}-{len(self.hosts)}", args)
        self.hosts.append(host)
        return host

    def later_launch(self, *args):
        """A second test host with `args`: the later launch that hands over. Its exit status."""
        return self.start(*args).wait_exit()

    def geometry(self, title=MAIN_TITLE):
        """The launcher window as Win32 sees it (outer position, inner size)."""
        _, out = testtool("geometry", title)
        return {k: v for k, v in json.loads(out).items()
                if k in ("x", "y", "width", "height", "maximized")}

    @property
    def state_path(self):
        return self.roaming / ".window-state.json"
