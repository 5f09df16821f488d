"""One launcher per logon under Windows: a later launch hands its working directory and command
line to the running instance (WM_COPYDATA to its hidden window) and ends with status 0.

guard_host.exe takes the guard exactly as the launcher's process entry does and logs every
launch it receives as a JSON line; send_copydata.exe sends raw messages the launcher never sends.
"""

import json
import os
import re
import shutil
import statistics
import tempfile
import time
import unittest
from pathlib import Path, PureWindowsPath

import wine_session
from wine_session import dos_path, kill_by_pid, log, wait_until

THAI = "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35"  # "hello"
SIGN_IN_URL = "orrimba://auth?code=x&nonce=y"
# Wine first, then the later launch's own start: seconds, not the 10 s a hand-off may wait.
LAUNCH_TIMEOUT = 60


def session():
    return wine_session.SESSION


def exe(name):
    return wine_session.BIN_DIR / name


class FirstInstance:
    """guard_host.exe as the first instance, with its launch log and quit file."""

    def __init__(self, folder, program=None):
        self.folder = Path(folder)
        self.program = program or exe("guard_host.exe")
        self.log_path = self.folder / "launches.jsonl"
        self.quit_path = self.folder / "quit"
        self.out_path = self.folder / "host.out"
        self.env = session().env(ORRIMBA_GUARD_LOG=dos_path(self.log_path),
                                 ORRIMBA_GUARD_QUIT=dos_path(self.quit_path))
        self.proc = None

    def start(self):
        with open(self.out_path, "wb") as out:
            self.proc = session().start(self.program, cwd=self.folder, stdout=out,
                                        env=self.env)
        wait_until(lambda: self.output() or self.proc.poll() is not None, LAUNCH_TIMEOUT,
                   "the first instance to report its role")
        self._check_role()
        return self

    def _check_role(self):
        # A line arrives whole: wait for the role line, then check it.
        role = wait_until(lambda: self.output().partition("\n")[0] if "\n" in self.output()
                          else None, 10, "a whole role line")
        if role != "first_instance":
            raise AssertionError(f"guard_host started as {role!r}, not the first instance "
                                 f"(exit {self.proc.poll()})")

    def output(self):
        return self.out_path.read_text(encoding="utf-8", errors="replace") \
            if self.out_path.exists() else ""

    def launches(self):
        if not self.log_path.exists():
            return []
        text = self.log_path.read_text(encoding="utf-8")
        return [json.loads(line) for line in text.splitlines(keepends=True) if line.endswith("\n")]

    def wait_launches(self, count, what):
        return wait_until(lambda: self.launches() if len(self.launches()) >= count else None,
                          15, what)

    def end(self):
        """Ends it as the launcher ends: the guard releases its mutex and window."""
        if self.proc.poll() is None:
            self.quit_path.touch()
            self.proc.wait(timeout=30)
        return self.proc.returncode


def later(env, args=(), cwd=None):
    """Starts guard_host.exe again; returns (exit status, stdout, seconds)."""
    return session().run(exe("guard_host.exe"), args, cwd=cwd, env=env, timeout=LAUNCH_TIMEOUT)


def launch(cwd, args):
    return {"working_directory": dos_path(cwd), "arguments": [dos_path(exe("guard_host.exe")),
                                                               *args]}


def loaded_dlls(program, args, env, cwd):
    """Runs `program` with wine's load trace; returns (exit status, the DLLs it mapped, by
    lower-case file name)."""
    proc = session().start(program, args, cwd=cwd, env={**env, "WINEDEBUG": "+loaddll"})
    _, err = proc.communicate(timeout=LAUNCH_TIMEOUT)
    # trace:loaddll:build_module Loaded L"C:\\windows\\system32\\ole32.dll" at ...: builtin
    names = re.findall(r'loaddll:\w+ Loaded L"([^"]+)"', err.decode("utf-8", "replace"))
    dlls = {PureWindowsPath(name).name.lower() for name in names}
    return proc.returncode, {name for name in dlls if name.endswith(".dll")}


def send_copydata(env, code, data):
    status, out, _ = session().run(exe("send_copydata.exe"), [str(code), data.hex()], env=env,
                                   timeout=LAUNCH_TIMEOUT)
    result = json.loads(out)
    if status != 0:
        raise AssertionError(f"send_copydata {code} failed: {result}")
    return result


class SingleInstance(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="orrimba-e2e-windows-"))
        self.first = FirstInstance(self.folder).start()
        self.env = self.first.env

    def tearDown(self):
        try:
            if self.first.proc.poll() is None:
                self.assertEqual(self.first.end(), 0)
                self.assertIn("ended", self.first.output())
        finally:
            shutil.rmtree(self.folder, ignore_errors=True)

    def assert_handed_off(self, result, what):
        status, out, seconds = result
        self.assertEqual(status, 0, what)
        self.assertEqual(out.strip(), "handed_off delivered", what)
        return seconds

    def test_later_launches_deliver_their_exact_arguments_and_working_directory(self):
        # A working directory with Thai in its name; arguments with Thai, an empty one, a space.
        cwd = self.folder / f"{THAI}-folder"
        cwd.mkdir()
        cases = [
            ([THAI, "", "a b"], cwd),
            ([SIGN_IN_URL], self.folder),
            ([], self.folder),
        ]
        times = []
        for count, (args, folder) in enumerate(cases, start=1):
            with self.subTest(args=args):
                times.append(self.assert_handed_off(later(self.env, args, cwd=folder), args))
                received = self.first.wait_launches(count, f"launch {args}")
                self.assertEqual(received[count - 1], launch(folder, args))
        self.assertEqual(len(self.first.launches()), len(cases))
        log("later launch, start to exit: " + ", ".join(f"{t * 1000:.0f} ms" for t in times)
            + f" (median {statistics.median(times) * 1000:.0f} ms)")

    def test_the_older_layout_is_taken_and_unknown_codes_are_ignored(self):
        legacy = send_copydata(self.env, 1542,
                               f"C:\\w|C:\\old.exe|{SIGN_IN_URL}\0|after the NUL".encode())
        self.assertEqual(legacy["answer"], 1)
        unknown = send_copydata(self.env, 1544, b"C:\\u\0C:\\unknown.exe")
        self.assertEqual(unknown["answer"], 0)
        # Sent after the unknown one and handled before its sender returns: once this one is
        # in, the unknown one would be too.
        marker = send_copydata(self.env, 1543, "C:\\m\0C:\\marker.exe\0".encode() + THAI.encode())
        self.assertEqual(marker["answer"], 1)

        self.assertEqual(self.first.wait_launches(2, "the 1542 and the marker launch"), [
            {"working_directory": "C:\\w", "arguments": ["C:\\old.exe", SIGN_IN_URL]},
            {"working_directory": "C:\\m", "arguments": ["C:\\marker.exe", THAI]},
        ])

    def test_two_later_launches_at_once_both_arrive(self):
        procs = [session().start(exe("guard_host.exe"), [f"launch-{n}"], cwd=self.folder,
                                 env=self.env) for n in (1, 2)]
        for proc in procs:
            out, _ = proc.communicate(timeout=LAUNCH_TIMEOUT)
            self.assertEqual(proc.returncode, 0)
            self.assertEqual(out.decode().strip(), "handed_off delivered")
        received = self.first.wait_launches(2, "both launches")
        self.assertCountEqual(received, [launch(self.folder, ["launch-1"]),
                                         launch(self.folder, ["launch-2"])])

    def test_a_decoy_window_of_another_program_receives_nothing(self):
        """Any program can make a window of the guard's class and title; one made after the
        first instance (so above it, where a lookup by class and title finds it first) is
        passed over: its image is not the launcher's."""
        decoy_dir = self.folder / "decoy"
        decoy_dir.mkdir()
        program = decoy_dir / "decoy.exe"
        shutil.copyfile(exe("guard_host.exe"), program)
        decoy_log = decoy_dir / "received.jsonl"
        quit_path = decoy_dir / "quit"
        env = session().env(ORRIMBA_GUARD_DECOY="1", ORRIMBA_GUARD_LOG=dos_path(decoy_log),
                            ORRIMBA_GUARD_QUIT=dos_path(quit_path))
        out_path = decoy_dir / "decoy.out"
        with open(out_path, "wb") as out:
            decoy = session().start(program, cwd=decoy_dir, stdout=out, env=env)
        try:
            wait_until(lambda: "decoy\n" in out_path.read_text() or decoy.poll() is not None,
                       LAUNCH_TIMEOUT, "the decoy window")
            self.assertIsNone(decoy.poll(), "the decoy ended")
            self.assert_handed_off(later(self.env, [SIGN_IN_URL], cwd=self.folder), "decoy")
            self.assertEqual(self.first.wait_launches(1, "the launch"),
                             [launch(self.folder, [SIGN_IN_URL])])
            self.assertFalse(decoy_log.exists(), "the decoy received a launch")
        finally:
            quit_path.touch()
            try:
                decoy.wait(timeout=30)
            except Exception:
                kill_by_pid(decoy)

    def test_a_later_launch_of_the_launcher_maps_no_more_than_a_bare_sender(self):
        """The browser starts orrimba.exe for every sign-in callback: it maps only what finding
        the window and sending to it need, as a program that does nothing else. What only a
        first instance uses (COM, WinHTTP, bcrypt, shcore, shlwapi) is loaded on first use."""
        # The first instance under the launcher's own file name: a later launch sends only to that.
        self.first.end()
        host_dir = self.folder / "installed"
        host_dir.mkdir()
        shutil.copyfile(exe("guard_host.exe"), host_dir / "orrimba.exe")
        self.first = FirstInstance(host_dir, program=host_dir / "orrimba.exe").start()
        launcher = wine_session.BIN_DIR.parent / "orrimba.exe"
        data = "\0".join([dos_path(self.folder), dos_path(launcher), SIGN_IN_URL]).encode()

        status, by_launcher = loaded_dlls(launcher, [SIGN_IN_URL], self.first.env, self.folder)
        self.assertEqual(status, 0)
        status, by_sender = loaded_dlls(exe("send_copydata.exe"), ["1543", data.hex()],
                                        self.first.env, self.folder)
        self.assertEqual(status, 0)
        # Both arrived, the same: the launcher handed off rather than failing early.
        self.assertEqual(self.first.wait_launches(2, "both hand-offs"),
                         [launch(self.folder, [SIGN_IN_URL]) | {"arguments": [dos_path(launcher),
                                                                            SIGN_IN_URL]}] * 2)
        self.assertIn("user32.dll", by_sender)
        self.assertEqual(by_launcher - by_sender, set(),
                         f"mapped by the launcher only (the sender mapped {sorted(by_sender)})")

    def test_a_killed_first_instance_leaves_no_lock_behind(self):
        kill_by_pid(self.first.proc)
        # The next launch is the first instance, and takes later launches in turn.
        second = FirstInstance(self.folder / "second")
        second.folder.mkdir()
        second.start()
        try:
            self.assert_handed_off(later(second.env, [SIGN_IN_URL], cwd=self.folder), "after kill")
            self.assertEqual(second.wait_launches(1, "the launch after the kill"),
                             [launch(self.folder, [SIGN_IN_URL])])
            self.assertEqual(self.first.launches(), [])

            # Ended normally, it leaves nothing either.
            self.assertEqual(second.end(), 0)
            third = FirstInstance(self.folder / "third")
            third.folder.mkdir()
            third.start()
            self.assertEqual(third.end(), 0)
        finally:
            second.end()


if __name__ == "__main__":
    raise SystemExit("run through run.py: python3 tests/e2e_windows/run.py " + __file__)
