"""orrimba.exe as a user gets it, on the stand-in WebView2 runtime (tests/webview2_standin).

Each launcher runs from a folder of its own holding a copy of the built orrimba.exe and the
stand-in's WebView2Loader.dll beside it (the build's own orrimba.exe keeps the SDK's loader).
The stand-in reads the test's commands from <channel>/commands.txt and records what the
launcher asked of it in <channel>/record.jsonl; see the README for both.
"""

import json
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import wine_session
from launcher_host import APP_ID, LauncherTestCase, read_jsonl, session
from wine_session import dos_path, wait_until

MAIN_TITLE = "Pelarong"
SHOP = "https://shop.orrimba.games/"
START_TIMEOUT = 60
PAGE_SCRIPT = Path(__file__).with_name("standin_page.js")


def build_dir():
    return wine_session.BIN_DIR.parent


def standin_dll():
    return build_dir() / "webview2_standin" / "WebView2Loader.dll"


class Launcher:
    """One orrimba.exe process on the stand-in runtime, and its channel."""

    def __init__(self, folder, args=(), env=None, program=None):
        """`program`: the bytes of another build of orrimba.exe to run (default: the build's)."""
        self.folder = folder
        self.app = folder / "app"
        self.channel = folder / "channel"
        self.app.mkdir(parents=True, exist_ok=True)
        self.channel.mkdir(parents=True, exist_ok=True)
        if program is None:
            shutil.copy2(build_dir() / "orrimba.exe", self.app / "orrimba.exe")
        else:
            (self.app / "orrimba.exe").write_bytes(program)
        shutil.copy2(standin_dll(), self.app / "WebView2Loader.dll")
        self.exe = self.app / "orrimba.exe"
        self.commands = self.channel / "commands.txt"
        self.record_path = self.channel / "record.jsonl"
        self.extra_env = dict(env or {})
        self.proc = None
        self.start(*args)

    def env(self, **extra):
        return session().env(ORRIMBA_STANDIN_DIR=dos_path(self.channel), **self.extra_env,
                             **extra)

    def start(self, *args):
        out = open(self.folder / "launcher.out", "ab")
        self.proc = session().start(self.exe, args, stdout=out, env=self.env())
        out.close()
        return self.proc

    def later_launch(self, *args, timeout=START_TIMEOUT):
        """Another start of the same program: the later launch that hands over. Its status."""
        proc = session().start(self.exe, args, stdout=subprocess.DEVNULL, env=self.env())
        try:
            return proc.wait(timeout)
        except subprocess.TimeoutExpired as e:
            proc.kill()
            raise AssertionError(f"the later launch {args} did not end") from e

    # -- the channel --------------------------------------------------------

    def command(self, *fields):
        """Appends a command and waits until the stand-in has taken it. A user's click on a link
        of the top document is first reported by the page script, as "click <href>" (see
        src/platform/webview2/js/bridge.js), as it is in a real page."""
        if fields and fields[0] == "click":
            self.command("post", fields[1], "click " + str(fields[2]))
        fields = [str(f) for f in fields]
        for field in fields:
            assert "\t" not in field and "\n" not in field, field
        mark = self.mark()
        with open(self.commands, "a", encoding="utf-8") as f:
            f.write("\t".join(fields) + "\n")
        line = wait_until(
            lambda: next((r for r in self.since(mark)
                          if r["what"] in ("command_done", "command_refused")
                          and r["command"] == fields), None),
            20, f"the stand-in to take {fields}")
        if line["what"] == "command_refused":
            raise AssertionError(f"the stand-in refused {fields}: {line['why']}")
        return mark

    def records(self, what=None, **match):
        return self.since(0, what, **match)

    def mark(self):
        return len(read_jsonl(self.record_path))

    def since(self, mark, what=None, **match):
        return [r for r in read_jsonl(self.record_path)[mark:]
                if (what is None or r["what"] == what)
                and all(r.get(k) == v for k, v in match.items())]

    def wait(self, what, timeout=30, since=0, **match):
        """The first record of `what` (with these fields) after `since`."""
        def find():
            found = self.since(since, what, **match)
            if found:
                return found[0]
            if self.proc.poll() is not None:
                raise AssertionError(f"orrimba.exe ended ({self.proc.returncode}) while waiting "
                                     f"for {what} {match}")
            return None
        return wait_until(find, timeout, f"{what} {match}")

    def wait_exit(self, timeout=START_TIMEOUT):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired as e:
            raise AssertionError(f"orrimba.exe did not end within {timeout} s") from e

    def kill(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)

    # -- windows and pages ----------------------------------------------------

    def view_of(self, title, since=0):
        """The newest view made for the window with this title."""
        return self.wait("controller_created", START_TIMEOUT, since=since, title=title)["view"]

    def wait_main_page(self, url=SHOP, since=0):
        """The main window's view, once its document at `url` has loaded."""
        view = self.view_of(MAIN_TITLE, since)
        self.wait("navigation_completed", START_TIMEOUT, since=since, view=view, success=True)
        self.wait("document", 5, since=since, view=view, uri=url)
        return view

    def page_calls(self, view, calls, timeout_ms=20000, source=""):
        """Runs the page's scripts for `view` under Node and makes `calls` through the page
        interface; the outcome of each: {"ok": value}, {"error": text} or {"pending": true}.
        `source`: the address the messages come from, when not the view's current one."""
        r = subprocess.run(["node", str(PAGE_SCRIPT), str(self.channel), str(view),
                            json.dumps(calls), str(timeout_ms), source],
                           capture_output=True, text=True, timeout=timeout_ms / 1000 + 30)
        if r.returncode != 0:
            raise AssertionError(f"the page script failed ({r.returncode}): {r.stdout} {r.stderr}")
        return json.loads(r.stdout)


class StandInTestCase(LauncherTestCase):
    """Each test starts with no launcher running and no remembered state; the fake browser of
    LauncherTestCase is registered for http(s)."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not standin_dll().exists():
            raise unittest.SkipTest(f"{standin_dll()} is not built")
        user = os.environ.get("USER") or "root"
        cls.local = session().prefix / "drive_c" / "users" / user / "AppData" / "Local" / APP_ID
        cls.downloads = session().prefix / "drive_c" / "users" / user / "Downloads"

    def setUp(self):
        super().setUp()
        shutil.rmtree(self.local, ignore_errors=True)
        self.launchers = []

    def tearDown(self):
        for launcher in self.launchers:
            launcher.kill()
        super().tearDown()

    def launch(self, *args, env=None):
        folder = Path(tempfile.mkdtemp(prefix=f"{self._testMethodName}-", dir=self.folder))
        launcher = Launcher(folder, args, env=env)
        self.launchers.append(launcher)
        return launcher

    def opened_in_browser(self):
        return [e["url"] for e in read_jsonl(self.browser_log)]

    def unix_path(self, windows_path):
        """A path under the prefix's drive C: as this machine sees it."""
        drive, rest = windows_path.split(":", 1)
        self.assertEqual(drive.upper(), "C", windows_path)
        return session().prefix / "drive_c" / rest.lstrip("\\").replace("\\", "/")
