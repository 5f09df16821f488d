#!/usr/bin/env python3
"""Runs Windows end-to-end test files under wine, with a display of their own.

    python3 tests/e2e_windows/run.py tests/e2e_windows/test_single_instance.py \\
        --bin-dir build-windows/tests [--prefix /tmp/wine-e2e] [-k pattern]

--bin-dir holds the test programs (guard_host.exe, send_copydata.exe). The last line of the
output is the summary, `N passed, M failed`; the exit status is 0 only when every test passed.
Python standard library only; needs wine, Xvfb (and openbox, when installed).
"""

import argparse
import importlib
import os
import signal
import sys
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import wine_session  # noqa: E402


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
    args = parser.parse_args()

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
