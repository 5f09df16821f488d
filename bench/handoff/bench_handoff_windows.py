#!/usr/bin/env python3
"""Later-launch hand-off under wine: the real orrimba.exe as a later launch against a bare
WM_COPYDATA sender (send_copydata.exe: finds the guard's window and sends the same bytes,
nothing else). Both hand to the same running first instance (guard_host.exe under the name
orrimba.exe, which takes the guard exactly as the launcher does), in alternating runs, so they share the machine's noise.
Each time is spawn to exit of the wine process, wine's own start included (a persistent
wineserver, as a logged-on Windows session has its system running). Prints medians and the
90th percentiles, and orrimba.exe's size. Run by hand; not a test.

    python3 bench/handoff/bench_handoff_windows.py --build build-windows [--runs 40]
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tests" / "e2e_windows"))

import wine_session  # noqa: E402
from wine_session import dos_path  # noqa: E402

URL = "orrimba://auth?code=Zm9vYmFyYmF6cXV4&nonce=bm9uY2Vub25jZW5vbmNl"


def timed(session, exe, args, env, cwd):
    status, out, seconds = session.run(exe, args, env=env, cwd=cwd, timeout=60)
    if status != 0:
        raise SystemExit(f"{Path(exe).name} failed ({status}): {out.strip()}")
    return seconds * 1000


def percentile(values, p):
    ordered = sorted(values)
    return ordered[round(p * (len(ordered) - 1))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, type=Path, help="the Windows build folder")
    parser.add_argument("--runs", type=int, default=40)
    parser.add_argument("--prefix", type=Path, default=Path("/tmp/wine-orrimba-handoff-bench"))
    args = parser.parse_args()
    build = args.build.resolve()
    orrimba = build / "orrimba.exe"
    guard_host = build / "e2e_windows" / "guard_host.exe"
    sender = build / "e2e_windows" / "send_copydata.exe"

    session = wine_session.WineSession(args.prefix)
    folder = Path(tempfile.mkdtemp(prefix="orrimba-handoff-bench-"))
    try:
        session.open()
        # A later launch sends only to a window of a program with its own file name.
        host = folder / "first" / "orrimba.exe"
        host.parent.mkdir()
        shutil.copyfile(guard_host, host)
        env = session.env(ORRIMBA_GUARD_LOG=dos_path(folder / "launches.jsonl"),
                          ORRIMBA_GUARD_QUIT=dos_path(folder / "quit"))
        with open(folder / "host.out", "wb") as out:
            first = session.start(host, cwd=folder, stdout=out, env=env)
        wine_session.wait_until(lambda: (folder / "host.out").read_text().startswith(
            "first_instance") or first.poll() is not None, 60, "the first instance")
        if first.poll() is not None:
            raise SystemExit("guard_host.exe did not start as the first instance")
        # The bytes orrimba.exe sends: working directory, program path, the URL.
        data = "\0".join([dos_path(folder), dos_path(orrimba), URL]).encode()
        launcher, bare = [], []
        for run in range(args.runs + 1):
            a = timed(session, orrimba, [URL], env, folder)
            b = timed(session, sender, ["1543", data.hex()], env, folder)
            if run:  # the first of each warms the page cache
                launcher.append(a)
                bare.append(b)
        # Every hand-off of both kinds reached the first instance.
        received = (folder / "launches.jsonl").read_text(encoding="utf-8").count("\n")
        if received != 2 * (args.runs + 1):
            raise SystemExit(f"the first instance received {received} launches, "
                             f"not {2 * (args.runs + 1)}")
        (folder / "quit").touch()
        first.wait(30)
    finally:
        session.close()
    print(f"runs: {args.runs} each, alternating")
    for name, values in (("orrimba.exe later launch", launcher),
                         ("bare WM_COPYDATA sender", bare)):
        print(f"{name:26} median {statistics.median(values):6.1f} ms   "
              f"p90 {percentile(values, 0.9):6.1f} ms")
    print(f"difference of medians: {statistics.median(launcher) - statistics.median(bare):.1f} ms")
    print(f"orrimba.exe: {os.path.getsize(orrimba) / 1024:.0f} KiB "
          f"({os.path.getsize(orrimba)} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
