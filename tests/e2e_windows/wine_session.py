"""A display and a wine prefix for the Windows end-to-end tests, and the processes started in them.

One session per run: Xvfb on a display of its own (plus openbox when installed, as for the
Linux tests), a wine prefix that the session may create and whose wineserver it keeps running
for the length of the run and ends at the close. Every process it starts is ended by its pid at
the close; nothing else is touched.
"""

import os
import shutil
import signal
import subprocess
import time
from pathlib import Path, PurePosixPath


def log(text):
    print(f"[e2e-windows] {text}", flush=True)


def wait_until(predicate, timeout, what, interval=0.05):
    """Returns the first true value of `predicate`; fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def dos_path(path):
    """How a Windows program under wine sees an absolute Unix path (through drive Z:)."""
    return "Z:" + str(PurePosixPath(os.path.abspath(path))).replace("/", "\\")


class WineSession:
    def __init__(self, prefix, first_display=91, keep_prefix=True):
        self.prefix = Path(prefix).resolve()
        self.first_display = first_display
        self.keep_prefix = keep_prefix
        self.display = None
        self._xvfb = None
        self._openbox = None
        self._started = []  # every wine process started, to end at the close
        self._wineserver_started = False

    # -- set-up and close ---------------------------------------------------

    def open(self):
        self._start_display()
        self.prefix.parent.mkdir(parents=True, exist_ok=True)
        fresh = not (self.prefix / "system.reg").exists()
        started = time.monotonic()
        if fresh:
            log(f"making wine prefix {self.prefix} (once)")
            subprocess.run(["wineboot", "--init"], env=self.env(), timeout=180, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # A wineserver that stays for the whole run: each program then starts in well under a
        # second instead of bringing up the server every time.
        # (If one already runs for this prefix, it stays and this one just exits.)
        subprocess.run(["wineserver", "-p"], env=self.env(), timeout=30, check=False)
        self._wineserver_started = True
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env(), timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        log(f"wine ready in {time.monotonic() - started:.1f} s (display :{self.display})")

    def close(self):
        for proc in self._started:
            if proc.poll() is None:
                proc.kill()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    log(f"pid {proc.pid} did not end")
        if self._wineserver_started:
            # Our own prefix only: this ends the server and whatever still runs in it.
            subprocess.run(["wineserver", "-k"], env=self.env(), timeout=30, check=False)
            try:
                subprocess.run(["wineserver", "-w"], env=self.env(), timeout=30, check=False)
            except subprocess.TimeoutExpired:
                log("wineserver did not end in 30 s")
        for proc in (self._openbox, self._xvfb):
            if proc is not None and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(timeout=10)
        if not self.keep_prefix:
            shutil.rmtree(self.prefix, ignore_errors=True)

    def _start_display(self):
        for number in range(self.first_display, self.first_display + 40):
            if Path(f"/tmp/.X{number}-lock").exists() or Path(f"/tmp/.X11-unix/X{number}").exists():
                continue
            xvfb = subprocess.Popen(["Xvfb", f":{number}", "-nolisten", "tcp", "-screen", "0",
                                     "1920x1080x24"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            try:
                wait_until(lambda: xvfb.poll() is not None or Path(f"/tmp/.X11-unix/X{number}").exists(),
                           10, f"Xvfb on :{number}")
            except AssertionError:
                xvfb.kill()
                xvfb.wait(timeout=10)
                raise
            if xvfb.poll() is None:
                self._xvfb, self.display = xvfb, number
                break
            xvfb.wait()  # lost a race for that number: try the next one
        else:
            raise RuntimeError("no free display number for Xvfb")
        if shutil.which("openbox"):
            self._openbox = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(),
                                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        else:
            log("openbox not installed: running without a window manager")

    # -- running programs ---------------------------------------------------

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("WINE", "DISPLAY", "XDG_", "ORRIMBA_"))}
        env.update(
            WINEPREFIX=str(self.prefix),
            WINEDEBUG="-all",
            # No Mono or Gecko install prompts in a fresh prefix.
            WINEDLLOVERRIDES="mscoree,mshtml=",
            # Wine turns the Unix command line into UTF-16 through the locale's charset.
            LC_ALL="C.UTF-8",
        )
        if self.display is not None:
            env["DISPLAY"] = f":{self.display}"
        env.update(extra)
        return env

    def start(self, exe, args=(), cwd=None, stdout=None, env=None):
        """Starts `exe` under wine; its pid is the Windows program's own (wine execs into it)."""
        proc = subprocess.Popen(["wine", str(exe), *args], cwd=cwd, env=env or self.env(),
                                stdout=stdout if stdout is not None else subprocess.PIPE,
                                stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self._started.append(proc)
        return proc

    def run(self, exe, args=(), cwd=None, env=None, timeout=60):
        """Runs `exe` to its end; returns (exit status, stdout text, seconds taken)."""
        started = time.monotonic()
        proc = self.start(exe, args, cwd=cwd, env=env)
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate(timeout=10)
            raise AssertionError(f"{Path(exe).name} {list(args)} did not end in {timeout} s")
        return proc.returncode, out.decode("utf-8", "replace"), time.monotonic() - started


def kill_by_pid(proc, timeout=10):
    """SIGKILL, as a crash would end it; waits for the process to be gone."""
    os.kill(proc.pid, signal.SIGKILL)
    proc.wait(timeout=timeout)
