#!/usr/bin/env python3
"""Runs the Windows launcher's end-to-end tests under wine.

    run.py --bin-dir DIR [-k PATTERN] [--keep]

DIR holds orrimba_testhost.exe and orrimba_testtool.exe. The run starts its own Xvfb, openbox and
wine prefix (in a fresh folder under /tmp), and ends every process it started, by pid.
"""

import argparse
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin-dir", required=True)
    ap.add_argument("-k", action="append", help="only tests whose name matches (as unittest -k)")
    ap.add_argument("--keep", action="store_true", help="keep the work folder even on success")
    args = ap.parse_args()
    for exe in ("orrimba_testhost.exe", "orrimba_testtool.exe"):
        if not os.path.isfile(os.path.join(args.bin_dir, exe)):
            print(f"no {exe} in {args.bin_dir}", file=sys.stderr)
            return 2

    def stop_on_term(signum, _frame):
        raise SystemExit(f"stopped by signal {signum}")

    signal.signal(signal.SIGTERM, stop_on_term)
    started = time.monotonic()
    workdir = tempfile.mkdtemp(prefix="orrimba-e2e-windows-")
    env = harness.Environment(os.path.abspath(args.bin_dir), workdir)
    harness.Environment.current = env
    result = None
    try:
        env.start()
        loader = unittest.TestLoader()
        if args.k:
            loader.testNamePatterns = [p if "*" in p else f"*{p}*" for p in args.k]
        suite = loader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)
        result = unittest.TextTestRunner(stream=sys.stderr, verbosity=2).run(suite)
    finally:
        env.stop()
    ok = result is not None and result.wasSuccessful() and result.testsRun > 0
    harness.log(f"finished in {time.monotonic() - started:.1f} s")
    if ok and not args.keep:
        shutil.rmtree(workdir, ignore_errors=True)
    else:
        harness.log(f"kept the work folder: {workdir}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
