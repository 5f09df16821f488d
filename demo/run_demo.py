#!/usr/bin/env python3
"""Runs the demo launcher on your display against the demo shop, served on this machine only.

    run_demo.py --launcher build/demo/orrimba [--profile DIR] [--no-update]

Everything the demo arranges lives only as long as the run, inside private namespaces that this
script creates (`unshare`; unprivileged user namespaces, or root):

  - a network namespace with only loopback: the demo shop listens on 127.0.0.1:443 there, and
    nothing of the demo reaches or is reachable from the real network;
  - a mount namespace in which /etc/hosts maps the demo's host names to 127.0.0.1, and the system
    CA bundle has a CA made for this run added (its key is deleted with the run);
  - a pid namespace: when the demo ends, every process it started ends with it;
  - a private desktop profile (the launcher's files, the demo browser and installer as the
    profile's default applications), kept in --profile so that the library survives a restart.

Ctrl+C, or closing the launcher, ends the demo.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import demo_shop  # noqa: E402
import desktop_profile  # noqa: E402
from demo_shop import fake_shop  # noqa: E402


INSPECTOR_PORT = 9222  # inside the demo's network namespace
OFFLINE_WITHOUT_TERMINAL = 30  # seconds the shop stays offline when no terminal can bring it back


def say(msg):
    print(f"[demo] {msg}", file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------------------------
# outside the namespaces


def display_env():
    """The variables that reach the user's display from inside the namespaces, or None."""
    env = {}
    wayland = os.environ.get("WAYLAND_DISPLAY")
    if wayland:
        runtime = os.environ.get("XDG_RUNTIME_DIR", "")
        # The demo has a runtime folder of its own: name the socket by its full path.
        env["WAYLAND_DISPLAY"] = wayland if os.path.isabs(wayland) else os.path.join(runtime, wayland)
    display = os.environ.get("DISPLAY")
    if display:
        if not display.startswith(":") and not display.startswith("unix"):
            say(f"DISPLAY={display} is reached over TCP, which the demo's private network cannot do")
            if not wayland:
                return None
        else:
            env["DISPLAY"] = display
            xauth = os.environ.get("XAUTHORITY") or os.path.expanduser("~/.Xauthority")
            if os.path.exists(xauth):
                env["XAUTHORITY"] = os.path.abspath(xauth)
    return env or None


def outer_main(args):
    if not os.access(args.launcher, os.X_OK):
        say(f"no demo launcher at {args.launcher}: build it with ./scripts/demo.sh")
        return 2
    display = display_env()
    if not display:
        say("no display: run the demo from a desktop session (DISPLAY or WAYLAND_DISPLAY)")
        return 2
    userns = [] if os.geteuid() == 0 else ["--user", "--map-root-user"]
    if userns and subprocess.call(["unshare", *userns, "--mount", "--net", "true"],
                                  stderr=subprocess.DEVNULL) != 0:
        say("the demo needs user namespaces (Debian: sysctl kernel.unprivileged_userns_clone=1), "
            "or run it as root")
        return 2
    workdir = tempfile.mkdtemp(prefix="orrimba-demo-")
    argv = ["unshare", *userns, "--mount", "--net", "--pid", "--fork", "--kill-child",
            "--mount-proc", sys.executable, os.path.abspath(__file__), "--stage", "inside",
            "--workdir", workdir, "--launcher", os.path.abspath(args.launcher),
            "--profile", os.path.abspath(args.profile), "--display-env", json.dumps(display)]
    if args.no_update:
        argv.append("--no-update")
    if args.inspector:
        argv.append("--inspector")
    proc = subprocess.Popen(argv)

    def forward(signum, _frame):
        # unshare waits with these signals blocked: they go to the demo inside, which ends
        # the launcher as a user would (a Ctrl+C from the terminal reaches it directly too).
        try:
            with open(f"/proc/{proc.pid}/task/{proc.pid}/children") as f:
                inside = [int(p) for p in f.read().split()]
        except OSError:
            inside = []
        for pid in inside:
            try:
                os.kill(pid, signal.SIGTERM if signum != signal.SIGINT else signal.SIGINT)
            except ProcessLookupError:
                pass

    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, forward)
    try:
        while True:
            try:
                rc = proc.wait()
                break
            except InterruptedError:
                continue
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    return rc


# ---------------------------------------------------------------------------------------------
# inside: pid 1 of the demo's namespaces


class Demo:
    def __init__(self, args):
        self.args = args
        self.workdir = args.workdir
        self.launcher = None
        self.demo = None
        self.stopping = False
        # Enter in the terminal brings the shop back; only when the demo runs in the foreground
        # of a terminal (reading from the background would stop it).
        try:
            self.interactive = sys.stdin.isatty() and os.tcgetpgrp(0) == os.getpgrp()
        except OSError:
            self.interactive = False

    def env(self):
        profile = self.args.profile
        runtime = os.path.join(self.workdir, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = {k: v for k, v in os.environ.items()
               if k in ("PATH", "LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "TERM", "XDG_DATA_DIRS",
                        "XDG_CONFIG_DIRS", "GDK_SCALE", "GDK_DPI_SCALE", "GDK_BACKEND")}
        # The engine's own switches pass through (WEBKIT_INSPECTOR_HTTP_SERVER, for one).
        env.update({k: v for k, v in os.environ.items() if k.startswith("WEBKIT_") or k == "G_MESSAGES_DEBUG"})
        env.update(json.loads(self.args.display_env))
        env.update({
            "HOME": os.path.join(profile, "home"),
            "XDG_DATA_HOME": os.path.join(profile, "data"),
            "XDG_CONFIG_HOME": os.path.join(profile, "config"),
            "XDG_CACHE_HOME": os.path.join(profile, "cache"),
            "XDG_RUNTIME_DIR": runtime,
            "TMPDIR": os.path.join(self.workdir, "tmp"),
            # Nothing of the user's session: no session bus, no accessibility bus.
            "DBUS_SESSION_BUS_ADDRESS": "disabled:",
            "NO_AT_BRIDGE": "1",
            "ORRIMBA_DEMO_INSTALLER_PID": os.path.join(self.workdir, "installer.pid"),
        })
        for key in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "TMPDIR"):
            os.makedirs(env[key], exist_ok=True)
        return env

    def run(self):
        tls = os.path.join(self.workdir, "tls")
        fake_shop.make_tls(tls, demo_shop.HOSTS, ca_name="Orrimba demo CA (one run only)", days=2)
        fake_shop.claim_names(self.workdir, demo_shop.HOSTS, tls)
        os.unlink(os.path.join(tls, "ca.key"))  # nothing more is signed with it

        env = self.env()
        desktop_profile.write(env["XDG_DATA_HOME"], env["XDG_CONFIG_HOME"], self.args.launcher)

        update = None
        if not self.args.no_update:
            launcher_dir = os.path.dirname(self.args.launcher)
            with open(os.path.join(launcher_dir, "variant.json")) as f:
                version = json.load(f)["version"]
            update = demo_shop.make_update(os.path.join(launcher_dir, "update.key"),
                                           demo_shop.next_version(version), self.workdir)
        self.demo = demo_shop.DemoShop(update=update, on_change=self.shop_changed)
        shop = fake_shop.Shop(os.path.join(tls, "server.pem"), os.path.join(tls, "server.key"),
                              log_path=os.path.join(self.workdir, "shop.log"))
        self.demo.install(shop)
        shop.start(ports=((fake_shop.HTTPS_PORT, "https"),))

        say(f"the demo shop is at https://{demo_shop.SHOP_HOST}/ (this run only)")
        if update:
            say(f"it offers the update {update.version}, signed with the demo key")
        say("Ctrl+C or closing Pelarong ends the demo")
        if self.interactive:
            threading.Thread(target=self.read_terminal, daemon=True).start()

        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(signum, self.stop)
        # Its own session: Ctrl+C reaches it once, through stop().
        if self.args.inspector:
            env["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{INSPECTOR_PORT}"
        self.launcher = subprocess.Popen([self.args.launcher], env=env, start_new_session=True)
        if self.args.inspector:
            threading.Thread(target=self.open_inspector, args=(env,), daemon=True).start()
        status = self.wait_for(self.launcher.pid)
        self.wait_for_installer()
        shop.stop()
        say("the demo has ended")
        return 0 if status == 0 or self.stopping else 1

    def open_inspector(self, env):
        """The engine serves its inspector inside the demo's network only: show it in a demo
        browser window, once it is up."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not self.stopping:
            try:
                socket.create_connection(("127.0.0.1", INSPECTOR_PORT), timeout=1).close()
                break
            except OSError:
                time.sleep(0.2)
        else:
            say("WebKit's inspector did not come up")
            return
        subprocess.Popen([desktop_profile.PYTHON, os.path.join(HERE, "browser.py"),
                          f"http://127.0.0.1:{INSPECTOR_PORT}/"], env=env, start_new_session=True)
        say(f"WebKit's inspector: http://127.0.0.1:{INSPECTOR_PORT}/ (in the demo browser)")

    def shop_changed(self, online):
        if online:
            return
        if self.interactive:
            say("the shop is OFFLINE now: press Enter here to bring it back")
        else:
            say(f"the shop is OFFLINE now, for {OFFLINE_WITHOUT_TERMINAL} s")
            threading.Timer(OFFLINE_WITHOUT_TERMINAL, self.back_online).start()

    def back_online(self):
        if not self.demo.online:
            self.demo.set_online(True)
            say("the shop is back ONLINE: press the retry button on the offline page")

    def read_terminal(self):
        for _line in sys.stdin:
            self.back_online()

    def stop(self, _signum, _frame):
        if self.stopping:
            return
        self.stopping = True
        say("ending the demo")
        if self.launcher and self.launcher.poll() is None:
            os.kill(self.launcher.pid, signal.SIGINT)  # the launcher closes its windows and ends

    @staticmethod
    def wait_for(pid):
        """Reaps every child (orphans come to pid 1) until `pid` ends; its exit status."""
        while True:
            try:
                done, status = os.waitpid(-1, 0)
            except ChildProcessError:
                return None
            except InterruptedError:
                continue
            if done == pid:
                return os.waitstatus_to_exitcode(status)

    def wait_for_installer(self):
        """After an accepted update the launcher has handed the package over and ended; the
        demo installer's window stays until the user closes it."""
        if self.stopping or not os.listdir(os.path.join(self.workdir, "tmp")):
            return  # no update was downloaded
        pid_file = os.path.join(self.workdir, "installer.pid")
        deadline = time.monotonic() + 10  # the installer writes its pid as it starts
        while not self.stopping and time.monotonic() < deadline:
            try:
                with open(pid_file) as f:
                    pid = int(f.read().strip())
            except (OSError, ValueError):
                time.sleep(0.1)
                continue
            self.wait_for(pid)  # an orphan by now: the launcher has ended
            return


def inside_main(args):
    demo = Demo(args)
    try:
        return demo.run()
    except (OSError, subprocess.SubprocessError) as e:
        say(f"the demo could not start: {e}")
        return 1


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--launcher", required=True, help="the demo launcher (build/demo/orrimba)")
    ap.add_argument("--profile", help="the demo user's folders (default: beside the launcher, profile/)")
    ap.add_argument("--no-update", action="store_true", help="offer no update")
    ap.add_argument("--inspector", action="store_true",
                    help="open WebKit's inspector for the launcher's pages in a demo browser window")
    ap.add_argument("--stage", choices=("outside", "inside"), default="outside", help=argparse.SUPPRESS)
    ap.add_argument("--workdir", help=argparse.SUPPRESS)
    ap.add_argument("--display-env", help=argparse.SUPPRESS)
    args = ap.parse_args()
    args.profile = args.profile or os.path.join(os.path.dirname(os.path.abspath(args.launcher)), "profile")
    return outer_main(args) if args.stage == "outside" else inside_main(args)


if __name__ == "__main__":
    sys.exit(main())
