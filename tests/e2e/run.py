#!/usr/bin/env python3
"""Runs one end-to-end test file against the real launcher binary.

    run.py tests/e2e/test_NAME.py --binary PATH [-k PATTERN] [--keep] [--timeout SECONDS]

The run happens in three processes:

  outer  the process you start. It re-executes itself inside private mount, network and pid
         namespaces (`unshare`, needs root) and bounds the whole run in time.
  init   pid 1 of the new pid namespace. It prepares the namespaces (loopback, /etc/hosts,
         a throwaway test CA added to the system CA bundle, a private X socket folder), starts
         the test stage and reaps every orphan. When it ends, the kernel ends every process
         left in the namespace, so nothing the tests started can outlive the run.
  stage  starts Xvfb and openbox, runs the unittest module, prints the summary and stops
         everything it started, by pid.

Nothing leaves the machine: the network namespace only has a loopback device.
"""

import argparse
import ctypes
import importlib.util
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "demo"))
import demo_shop  # noqa: E402
import fake_shop  # noqa: E402
from fake_shop import run_bounded  # noqa: E402

# Host names the fake shop answers for. All of them point at 127.0.0.1 inside the namespace.
SHOP_HOST = "shop.orrimba.games"
REPORT_HOST = "report.orrimba.test"
OTHER_HOST = "other.example"
# The demo shop's names too (demo/demo_shop.py), for the test that drives it.
TEST_HOSTS = (SHOP_HOST, REPORT_HOST, OTHER_HOST, "www.other.example", *demo_shop.HOSTS)
DEAD_DBUS = "disabled:"

DEFAULT_TIMEOUT = 870  # ctest gives each e2e test 900 s
STAGE_GRACE = 5


def log(msg):
    print(f"[e2e] {msg}", file=sys.stderr, flush=True)


def summary_line(passed, failed, skipped):
    line = f"{passed} passed, {failed} failed"
    if skipped:
        line += f", {skipped} skipped"
    return line


def read_status(workdir):
    try:
        with open(os.path.join(workdir, "status.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def print_crash_summary(workdir, reason):
    """Summary for a stage that did not get to print its own (crash, watchdog, timeout)."""
    st = read_status(workdir) or {}
    passed, failed, skipped = st.get("passed", 0), st.get("failed", 0), st.get("skipped", 0)
    if not st.get("finished"):
        failed += 1  # the test that was running when the stage died, or the set-up
    log(reason)
    print(summary_line(passed, failed, skipped), flush=True)


# ---------------------------------------------------------------------------------------------
# outer


def set_parent_death_signal():
    # If the outer process dies (ctest kills it on timeout), unshare gets SIGKILL; its
    # --kill-child then kills init, and with init every process of the pid namespace.
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_PDEATHSIG = 1
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def outer_main(args, passthrough):
    if os.geteuid() != 0:
        print("run.py must run as root: it creates mount, network and pid namespaces", file=sys.stderr)
        print(summary_line(0, 1, 0))
        return 2
    if not os.path.isfile(args.binary) or not os.access(args.binary, os.X_OK):
        print(f"no executable launcher at {args.binary}", file=sys.stderr)
        print(summary_line(0, 1, 0))
        return 2
    keep = args.keep or os.environ.get("ORRIMBA_E2E_KEEP") == "1"
    path = os.environ.get("PATH", "/usr/bin:/bin").split(":")
    os.environ["PATH"] = ":".join(path + [d for d in ("/usr/sbin", "/sbin") if d not in path])
    workdir = args.workdir or tempfile.mkdtemp(prefix="orrimba-e2e-")
    os.makedirs(workdir, exist_ok=True)
    argv = ["unshare", "--mount", "--net", "--pid", "--fork", "--kill-child", "--mount-proc",
            sys.executable, os.path.abspath(__file__), "--stage", "init", "--workdir", workdir,
            *passthrough]
    started = time.monotonic()
    proc = subprocess.Popen(argv, preexec_fn=set_parent_death_signal)

    def forward(signum, _frame):
        try:
            proc.send_signal(signum)
        except ProcessLookupError:
            pass

    signal.signal(signal.SIGTERM, forward)
    signal.signal(signal.SIGINT, forward)
    try:
        rc = proc.wait(timeout=args.timeout)
    except subprocess.TimeoutExpired:
        proc.kill()  # --kill-child takes the whole namespace down with it
        proc.wait()
        print_crash_summary(workdir, f"timed out after {args.timeout} s")
        rc = 124
    elapsed = time.monotonic() - started
    log(f"finished in {elapsed:.1f} s with status {rc}")
    if rc == 0 and not keep:
        shutil.rmtree(workdir, ignore_errors=True)
    else:
        log(f"kept the work folder: {workdir}")
    return rc


# ---------------------------------------------------------------------------------------------
# init (pid 1 of the namespace)


def prepare_namespace(workdir):
    tls_dir = os.path.join(workdir, "tls")
    fake_shop.make_tls(tls_dir, TEST_HOSTS, ca_name="Orrimba e2e throwaway CA")
    fake_shop.claim_names(workdir, TEST_HOSTS, tls_dir)

    # A private X socket folder: our X server's socket never meets another run's.
    x11 = "/tmp/.X11-unix"
    if not os.path.isdir(x11):
        os.makedirs(x11, exist_ok=True)
        os.chmod(x11, 0o1777)
    run_bounded(["mount", "-t", "tmpfs", "-o", "mode=1777,size=1m", "tmpfs", x11])


def other_pids():
    return [int(d) for d in os.listdir("/proc") if d.isdigit() and int(d) != 1]


def reap_all():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def end_everything_left(grace=3.0):
    """Ends every process still in the namespace: all of them were started by this run."""
    pids = other_pids()
    if not pids:
        return
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline:
        reap_all()
        if not other_pids():
            return
        time.sleep(0.05)
    for pid in other_pids():
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline and other_pids():
        reap_all()
        time.sleep(0.05)


def remove_stale_x_lock(workdir):
    try:
        with open(os.path.join(workdir, "display")) as f:
            display = int(f.read().strip())
        os.unlink(f"/tmp/.X{display}-lock")
    except (OSError, ValueError):
        pass


def init_main(args, passthrough):
    if os.getpid() != 1:
        print("--stage init runs only as pid 1 of a fresh pid namespace", file=sys.stderr)
        return 2
    workdir = args.workdir
    t0 = time.monotonic()
    try:
        prepare_namespace(workdir)
    except (subprocess.SubprocessError, OSError) as e:
        print_crash_summary(workdir, f"could not prepare the namespaces: {e}")
        return 2
    log(f"namespaces ready in {time.monotonic() - t0:.2f} s, work folder {workdir}")

    env = dict(os.environ)
    env["ORRIMBA_E2E_WORKDIR"] = workdir
    env["ORRIMBA_E2E_TLS"] = os.path.join(workdir, "tls")
    env["DBUS_SESSION_BUS_ADDRESS"] = DEAD_DBUS
    env["LC_ALL"] = "C.UTF-8"  # the X tools print window titles in the locale's encoding
    for k in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
              "ALL_PROXY", "no_proxy", "NO_PROXY", "DISPLAY", "WAYLAND_DISPLAY",
              "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP"):
        env.pop(k, None)
    stage = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--stage", "tests",
                              "--workdir", workdir, *passthrough], env=env)

    def forward(signum, _frame):
        try:
            os.kill(stage.pid, signum)
        except ProcessLookupError:
            pass

    signal.signal(signal.SIGTERM, forward)
    signal.signal(signal.SIGINT, forward)

    status = None
    while status is None:
        try:
            pid, st = os.waitpid(-1, 0)
        except ChildProcessError:
            break
        except InterruptedError:
            continue
        if pid == stage.pid:
            status = st
    end_everything_left()
    remove_stale_x_lock(workdir)
    if status is None:
        return 1
    if os.WIFEXITED(status) and os.WEXITSTATUS(status) in (0, 1) and (read_status(workdir) or {}).get("finished"):
        return os.WEXITSTATUS(status)
    if os.WIFSIGNALED(status):
        print_crash_summary(workdir, f"the test stage was killed by signal {os.WTERMSIG(status)}")
    else:
        print_crash_summary(workdir, f"the test stage ended abnormally (status {os.WEXITSTATUS(status)})")
    return 1


# ---------------------------------------------------------------------------------------------
# stage


class StatusResult(unittest.TextTestResult):
    """Writes running counts to status.json, so a crashed stage still gets a summary."""

    status_path = None

    running = False

    def counts(self):
        failed = len(self.failures) + len(self.errors) + len(self.unexpectedSuccesses)
        skipped = len(self.skipped)
        passed = (self.testsRun - failed - skipped - len(self.expectedFailures)
                  - (1 if self.running else 0))
        return passed, failed, skipped

    def write_status(self, finished=False):
        passed, failed, skipped = self.counts()
        tmp = self.status_path + ".tmp"
        with open(tmp, "w") as f:
            json.dump({"passed": passed, "failed": failed, "skipped": skipped,
                       "running": self.running, "finished": finished}, f)
        os.replace(tmp, self.status_path)

    def startTest(self, test):
        super().startTest(test)
        self.running = True
        self.write_status()

    def stopTest(self, test):
        super().stopTest(test)
        self.running = False
        self.write_status()


def load_module(path):
    name = os.path.splitext(os.path.basename(path))[0]
    found = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(found)
    sys.modules[name] = module
    found.loader.exec_module(module)
    return module


def stage_main(args, _passthrough):
    sys.path.insert(0, HERE)
    import harness  # noqa: E402  (needs the namespace's environment)

    def stop_on_term(signum, _frame):
        raise SystemExit(f"stopped by signal {signum}")

    signal.signal(signal.SIGTERM, stop_on_term)
    workdir = args.workdir
    StatusResult.status_path = os.path.join(workdir, "status.json")
    env = None
    try:
        # The module first: it may ask for a screen of its own size (SCREEN).
        module = load_module(os.path.abspath(args.test_file))
        env = harness.Environment.start(workdir, binary=os.path.abspath(args.binary),
                                        screen=getattr(module, "SCREEN", harness.SCREEN))
        loader = unittest.TestLoader()
        if args.k:
            loader.testNamePatterns = [p if "*" in p else f"*{p}*" for p in args.k]
        suite = loader.loadTestsFromModule(module)
        runner = unittest.TextTestRunner(stream=sys.stderr, verbosity=2, resultclass=StatusResult)
        result = runner.run(suite)
    finally:
        if env is not None:
            env.stop()
    result.write_status(finished=True)
    passed, failed, skipped = result.counts()
    print(summary_line(passed, failed, skipped), flush=True)
    if result.testsRun == 0:
        log("no test ran")
        return 1
    return 0 if failed == 0 else 1


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("test_file")
    ap.add_argument("--binary", required=True, help="the orrimba executable")
    ap.add_argument("-k", action="append", help="only tests whose name matches (as unittest -k)")
    ap.add_argument("--keep", action="store_true", help="keep the work folder even on success")
    ap.add_argument("--workdir", help=argparse.SUPPRESS)
    ap.add_argument("--timeout", type=float, default=DEFAULT_TIMEOUT,
                    help=f"bound for the whole run, in seconds (default {DEFAULT_TIMEOUT})")
    ap.add_argument("--stage", choices=("outer", "init", "tests"), default="outer", help=argparse.SUPPRESS)
    args = ap.parse_args()
    passthrough = [os.path.abspath(args.test_file), "--binary", os.path.abspath(args.binary)]
    for k in args.k or ():
        passthrough += ["-k", k]
    stage = {"outer": outer_main, "init": init_main, "tests": stage_main}[args.stage]
    return stage(args, passthrough)


if __name__ == "__main__":
    sys.exit(main())
