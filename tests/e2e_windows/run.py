#!/usr/bin/env python3
"""Runs Windows end-to-end test files under wine, with a display of their own.

    python3 tests/e2e_windows/run.py tests/e2e_windows/test_single_instance.py \\
        --bin-dir build-windows/tests [--prefix /tmp/wine-e2e] [-k pattern]

--bin-dir holds the test programs (guard_host.exe, send_copydata.exe). The last line of the
output is the summary, `N passed, M failed`; the exit status is 0 only when every test passed.
Python standard library only; needs wine, Xvfb (and openbox, when installed).

--private-network (root): the run re-executes itself in mount and network namespaces of its
own, where the shop's host name is 127.0.0.1 and a throwaway CA, whose server certificate and
key the tests find in wine_session.TLS_DIR, is trusted through the system CA bundle (which wine
takes its root certificates from), as the Linux end-to-end tests do (tests/e2e/fake_shop.py).
"""

import argparse
import ctypes
import importlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(1, str(HERE.parent / "e2e"))

import wine_session  # noqa: E402

SHOP_HOSTS = ("shop.orrimba.games",)
INSIDE_NAMESPACES = "ORRIMBA_E2E_WINDOWS_NAMESPACES"


def set_parent_death_signal():
    # If this run dies (ctest ends it on timeout), unshare gets SIGKILL and, with
    # --kill-child, takes the run inside down too.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def run_in_namespaces():
    """The same run, in mount and network namespaces of its own; its exit status."""
    if os.geteuid() != 0:
        print("--private-network needs root (it makes mount and network namespaces)")
        print("0 passed, 1 failed")
        return 2
    env = dict(os.environ, **{INSIDE_NAMESPACES: "1"})
    for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy", "NO_PROXY"):
        env.pop(name, None)
    argv = ["unshare", "--mount", "--net", "--fork", "--kill-child", sys.executable,
            str(Path(__file__).resolve()), *sys.argv[1:]]
    return subprocess.run(argv, env=env, preexec_fn=set_parent_death_signal).returncode


def claim_shop_names(workdir):
    """Inside the namespaces: the shop's names on loopback, its certificate trusted."""
    import fake_shop  # tests/e2e

    tls_dir = workdir / "tls"
    fake_shop.make_tls(str(tls_dir), SHOP_HOSTS, ca_name="Orrimba e2e-windows throwaway CA")
    fake_shop.claim_names(str(workdir), SHOP_HOSTS, str(tls_dir))
    wine_session.TLS_DIR = tls_dir


class RunTimeout(Exception):
    pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tests", nargs="+", type=Path)
    parser.add_argument("--bin-dir", required=True, type=Path)
    parser.add_argument("--prefix", type=Path, default=Path("/tmp/wine-orrimba-e2e"),
                        help="wine prefix to use (made on first use; its wineserver is ended)")
    parser.add_argument("--display", type=int, default=91, help="first display number to try")
    parser.add_argument("--timeout", type=int, default=600, help="bound on the whole run (s)")
    parser.add_argument("-k", action="append", dest="patterns", help="as unittest's -k")
    parser.add_argument("--private-network", action="store_true",
                        help="run in namespaces of its own, with the shop on loopback (root)")
    args = parser.parse_args()
    if args.private_network and not os.environ.get(INSIDE_NAMESPACES):
        return run_in_namespaces()
    network_dir = None
    if args.private_network:
        network_dir = Path(tempfile.mkdtemp(prefix="orrimba-e2e-windows-net-"))
        claim_shop_names(network_dir)

    def on_alarm(_signum, _frame):
        raise RunTimeout(f"the run took longer than {args.timeout} s")

    signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(args.timeout)
    started = time.monotonic()
    session = wine_session.WineSession(args.prefix, first_display=args.display)
    result = None
    try:
        session.open()
        wine_session.SESSION = session
        wine_session.BIN_DIR = args.bin_dir.resolve()
        loader = unittest.TestLoader()
        if args.patterns:
            loader.testNamePatterns = [p if "*" in p else f"*{p}*" for p in args.patterns]
        suite = unittest.TestSuite()
        for path in args.tests:
            # Each test file is imported from its own folder, as a module of its name.
            folder = str(path.resolve().parent)
            if folder not in sys.path:
                sys.path.insert(0, folder)
            module = importlib.import_module(path.stem)
            suite.addTests(loader.loadTestsFromModule(module))
        result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    except RunTimeout as error:
        wine_session.log(str(error))
    finally:
        signal.alarm(0)
        session.close()
        if network_dir is not None:
            shutil.rmtree(network_dir, ignore_errors=True)
    wine_session.log(f"run took {time.monotonic() - started:.1f} s")
    if result is None:
        print("0 passed, 1 failed")
        return 1
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    skipped = len(result.skipped)
    passed = result.testsRun - failed - skipped
    print(f"{passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""))
    return 0 if failed == 0 and result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
