#!/usr/bin/env python3
"""Update benchmarks: verification throughput against the minisign CLI, and the peak memory of
the install task (download + verify) against the package size.

    python3 bench/update/bench_update.py --build BUILD [--size-mib 256] [--runs 3]

Verification: a random package of --size-mib MiB signed by `minisign -S` (prehashed, "ED"); the
same file and signature checked by `minisign -V` and by BUILD/update_verify (the launcher's code,
reading the file in 1 MiB pieces), the file in the page cache for both. Median of --runs.

Memory: packages of 16, 64 and --size-mib MiB served over loopback HTTP; BUILD/install_memory runs
the install task's download and verification with libcurl and reports how much its peak
resident memory grew. Target: at most the package size + 64 MiB.

Needs minisign (scripts/install-deps.sh) and the targets update_verify and install_memory.
"""

import argparse
import base64
import functools
import http.server
import os
import statistics
import subprocess
import tempfile
import threading
import time

DEB_START = b"!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\n"


def timed(argv, runs):
    times = []
    for _ in range(runs):
        t0 = time.monotonic()
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        times.append(time.monotonic() - t0)
    return statistics.median(times)


def make_package(path, size, start=b""):
    with open(path, "wb") as f:
        f.write(start)
        left = size - len(start)
        while left > 0:
            n = min(left, 1 << 24)
            f.write(os.urandom(n))
            left -= n


def sign(work, path):
    subprocess.run(["minisign", "-S", "-s", f"{work}/key", "-m", path, "-x", path + ".minisig",
                    "-t", "timestamp:1736928000\tversion:1.0.1"],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL)
    with open(path + ".minisig", "rb") as f:
        text = base64.b64encode(f.read()).decode()
    with open(path + ".sig.txt", "w") as f:
        f.write(text)
    return path + ".sig.txt"


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True)
    ap.add_argument("--size-mib", type=int, default=256)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    size = args.size_mib << 20

    with tempfile.TemporaryDirectory(prefix="orrimba-update-bench-") as work:
        subprocess.run(["minisign", "-G", "-f", "-W", "-p", f"{work}/key.pub", "-s", f"{work}/key"],
                       check=True, capture_output=True, stdin=subprocess.DEVNULL)
        with open(f"{work}/key.pub", "rb") as f:
            pubkey = base64.b64encode(f.read()).decode()
        with open(f"{work}/pubkey.txt", "w") as f:
            f.write(pubkey)

        package = f"{work}/package.bin"
        make_package(package, size)
        signature = sign(work, package)
        with open(package + ".minisig") as f:
            algorithm = base64.b64decode(f.read().splitlines()[1])[:2].decode()
        with open(package, "rb") as f:  # into the page cache
            while f.read(1 << 24):
                pass
        cli = timed(["minisign", "-V", "-q", "-p", f"{work}/key.pub", "-m", package,
                     "-x", package + ".minisig"], args.runs)
        ours = timed([f"{build}/update_verify", package, signature, pubkey, "1.0.1"], args.runs)
        mib = size / (1 << 20)
        print(f"verification of {mib:.0f} MiB, signature \"{algorithm}\", median of {args.runs}:")
        print(f"  minisign -V      {cli:7.3f} s  {mib / cli:8.0f} MiB/s")
        print(f"  update_verify    {ours:7.3f} s  {mib / ours:8.0f} MiB/s")
        print(f"  throughput update_verify / minisign: {cli / ours:.2f} (target >= 1.0)")
        os.remove(package)

        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *a):
                pass

        handler = functools.partial(Quiet, directory=work)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        print("\ninstall task (download + verify), peak resident memory growth:")
        print("  package MiB   peak growth MiB   growth - package MiB   target <= 64")
        try:
            for mib_size in sorted({16, 64, args.size_mib}):
                deb = f"{work}/p{mib_size}.deb"
                make_package(deb, mib_size << 20, DEB_START)
                sig = sign(work, deb)
                url = f"http://127.0.0.1:{server.server_port}/p{mib_size}.deb"
                out = subprocess.run([f"{build}/install_memory", url, sig, f"{work}/pubkey.txt",
                                      "1.0.1"], check=True, capture_output=True, text=True).stdout
                fields = out.split()
                package_kib, growth_kib = int(fields[1]), int(fields[3])
                print(f"  {package_kib / 1024:11.0f}   {growth_kib / 1024:15.1f}   "
                      f"{(growth_kib - package_kib) / 1024:20.1f}")
                os.remove(deb)
        finally:
            server.shutdown()


if __name__ == "__main__":
    main()
