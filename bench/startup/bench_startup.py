#!/usr/bin/env python3
"""Start-up benchmark: the launcher against a bare GTK + WebKitGTK window.

Both programs load the same page from the fake shop (https://shop.orrimba.games/) inside the e2e
harness's namespaces, one after the other, cold each time: a fresh user (home, XDG folders) per
run, every process of the previous run ended and gone before the next one starts. Runs
alternate launcher, bare, launcher, bare, ...

Per run it measures:
  paint   seconds from spawn to the first frame of the shop page on screen: the Xvfb framebuffer
          (-fbdir, memory-mapped) is polled every few milliseconds until most of a 1280x800
          window's worth of sample points show the page's background colour;
  request seconds from spawn to the shop's receipt of "GET /" (where start-up ends and the page
          load begins);
  raf     seconds from spawn to the shop's receipt of a report the page sends after `load` and two
          animation frames (what the page itself takes as painted; includes one request);
  rss/pss after the same settling delay for both, VmRSS summed over the program and all its
          descendants (web process, network process, ...) from /proc, and Pss from
          /proc/PID/smaps_rollup. PSS shrinks whenever another program maps the same library
          pages (someone else's WebKit), so "PSS alone" is printed too: the distinct physical
          pages of the program's processes (from /proc/PID/pagemap), which is what their PSS
          would sum to if no other process mapped those pages. Also the anonymous memory (heaps, JavaScript, buffers:
          Anonymous there), which unlike PSS does not depend on what else runs on the machine.

It prints every run and a table of medians with the ratios launcher / bare.

Run it (root; needs the packages of scripts/install-deps.sh):

    python3 bench/startup/bench_startup.py --binary BUILD/orrimba [--runs 10] [--settle 3]

which runs this file through tests/e2e/run.py. The bare window is BUILD/startup_bare_window
(--bare to point elsewhere). Inside the harness the options come from the environment:
ORRIMBA_BENCH_RUNS, ORRIMBA_BENCH_SETTLE, ORRIMBA_BENCH_BARE, ORRIMBA_BENCH_JSON,
ORRIMBA_BENCH_MODE.

With --offline the shop host does not resolve (no network): the launcher's first paint is its
offline page (its background colour, as above), the bare window's is the engine's own error page
for the same failure (white, with a line of dark text at the top left of its window).
"""

import array
import json
import mmap
import os
import statistics
import struct
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
E2E_DIR = os.path.join(HERE, "..", "..", "tests", "e2e")
sys.path.insert(0, E2E_DIR)

import harness  # noqa: E402

PAGE_RGB = (0xC0, 0x36, 0x7A)  # the page's background: a colour nothing else on screen has
PAGE_HTML = f"""<!doctype html><html><head><meta charset='utf-8'><title>Orrimba shop</title>
<style>html,body{{margin:0;height:100%;background:#{''.join(f'{c:02x}' for c in PAGE_RGB)};
color:#fff;font-family:sans-serif}}h1{{margin:0;padding:40px}}</style></head>
<body><h1>Orrimba shop (start-up benchmark)</h1><img src='/icon.svg' width=64 height=64>
<script>
addEventListener('load', function () {{
  requestAnimationFrame(function () {{ requestAnimationFrame(function () {{
    fetch('/__report', {{method: 'POST', headers: {{'Content-Type': 'text/plain'}},
      body: JSON.stringify({{key: 'painted', value: null, href: location.href}})}});
  }}); }});
}});
</script></body></html>"""

WINDOW_SIZE = (1280, 800)
SAMPLE_STEP = 24  # pixels between sample points, both ways
POLL_INTERVAL = 0.004
PAINT_TIMEOUT = 60
GONE_TIMEOUT = 20


def env_number(name, default, kind=float):
    value = os.environ.get(name)
    return kind(value) if value else default


RUNS = env_number("ORRIMBA_BENCH_RUNS", 10, int)
SETTLE = env_number("ORRIMBA_BENCH_SETTLE", 3.0)
# "shop": both load the shop page. "offline": the shop host does not resolve; the launcher
# paints its offline page, the bare window the engine's own error page.
MODE = os.environ.get("ORRIMBA_BENCH_MODE", "shop")
OFFLINE_RGB = (0x22, 0x2A, 0x2C)  # the offline page's background
# With a launcher that checks for updates (testkey/orrimba): the update endpoint answers 204
# after this many seconds, as a slow shop would.
UPDATE_DELAY = env_number("ORRIMBA_BENCH_UPDATE_DELAY", 0.0)
UPDATE_PATH = "/api/desktop/update"


class Framebuffer:
    """Xvfb's screen, memory-mapped from its -fbdir file: counts sample points of one colour."""

    def __init__(self, path, rgb):
        self._file = open(path, "rb")
        self._map = mmap.mmap(self._file.fileno(), 0, access=mmap.ACCESS_READ)
        fields = struct.unpack(">25I", self._map[:100])
        header_size, self.width, self.height = fields[0], fields[4], fields[5]
        byte_order, bpp, self.bytes_per_line = fields[7], fields[11], fields[12]
        masks, ncolors = fields[14:17], fields[19]
        if bpp != 32 or byte_order != 0 or sys.byteorder != "little":
            raise RuntimeError("expected a 32-bit little-endian framebuffer")
        self.offset = header_size + ncolors * 12
        # The pixel as one native 32-bit word; the unused byte is masked off.
        self.mask = masks[0] | masks[1] | masks[2]
        self.target = 0
        for value, channel_mask in zip(rgb, masks):
            shift = (channel_mask & -channel_mask).bit_length() - 1
            self.target |= value << shift
        self.rows = range(0, self.height, SAMPLE_STEP)
        self.shifts = [(m & -m).bit_length() - 1 for m in masks]

    def count(self):
        """Sample points showing the colour now."""
        n = 0
        for y in self.rows:
            start = self.offset + y * self.bytes_per_line
            words = array.array("I", self._map[start:start + self.width * 4])
            samples = words[::SAMPLE_STEP]
            n += samples.count(self.target) if self.mask == 0xFFFFFFFF else sum(
                1 for w in samples if w & self.mask == self.target)
        return n

    def rgb_row(self, y, x0, x1, step):
        """(r, g, b) of every `step`-th pixel of row y from x0 to x1."""
        start = self.offset + y * self.bytes_per_line
        words = array.array("I", self._map[start + x0 * 4:start + x1 * 4])[::step]
        r, g, b = self.shifts
        return [((w >> r) & 0xFF, (w >> g) & 0xFF, (w >> b) & 0xFF) for w in words]

    def engine_error_page(self, rect):
        """True once the window's client area `rect` (w, h, x, y) shows the engine's error page:
        white, with one line of dark text at the top left."""
        w, h, x, y = rect
        x1 = min(x + w, self.width)
        text = sum(1 for yy in range(y + 4, y + 30, 2) for r, g, b in self.rgb_row(yy, x + 4, x1, 2)
                   if r + g + b < 3 * 128)
        body = [p for yy in range(y + 60, min(y + h, self.height) - 4, SAMPLE_STEP)
                for p in self.rgb_row(yy, x, x1, SAMPLE_STEP)]
        white = sum(1 for p in body if p == (255, 255, 255))
        return text >= 20 and body and white >= 0.9 * len(body)

    def close(self):
        self._map.close()
        self._file.close()


def window_samples():
    return (WINDOW_SIZE[0] // SAMPLE_STEP) * (WINDOW_SIZE[1] // SAMPLE_STEP)


def read_kib(path, *fields):
    """The sum of these "Name: N kB" fields of a /proc file, or None when unreadable."""
    found = {}
    try:
        with open(path) as f:
            for line in f:
                name, _, value = line.partition(":")
                if name in fields:
                    found[name] = int(value.split()[0])
    except OSError:
        return None
    return sum(found.values()) if len(found) == len(fields) else None


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")
PAGEMAP_PRESENT = 1 << 63
PAGEMAP_PFN = (1 << 55) - 1
PAGEMAP_CHUNK = 1 << 20  # entries read at once: 4 GiB of address space


def resident_ranges(pid):
    """[(start, end)] of the process's mappings that have resident pages, from smaps."""
    ranges, current = [], None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split(" ", 1)[0]
            if "-" in head and ":" not in head:
                start, _, end = head.partition("-")
                current = (int(start, 16), int(end, 16))
            elif line.startswith("Rss:") and current and int(line.split()[1]) > 0:
                ranges.append(current)
    return ranges


def distinct_kib(pids):
    """KiB of distinct physical pages resident in these processes together: each page counted
    once however many of them map it. This is the sum of their PSS on a machine where nothing
    else maps those pages, so unlike PSS it does not change with what else runs. None when the
    page frame numbers are hidden (needs root)."""
    frames = set()
    zero = bytes(PAGEMAP_CHUNK * 8)
    for pid in pids:
        try:
            ranges = resident_ranges(pid)
            fd = os.open(f"/proc/{pid}/pagemap", os.O_RDONLY)
        except OSError:
            continue
        try:
            for start, end in ranges:
                page, last = start // PAGE_SIZE, end // PAGE_SIZE
                while page < last:
                    n = min(PAGEMAP_CHUNK, last - page)
                    data = os.pread(fd, n * 8, page * 8)
                    page += n
                    if data == zero[:len(data)]:
                        continue  # nothing resident here: the usual case in big reservations
                    for i in range(0, len(data), 4096):
                        block = data[i:i + 4096]
                        if block == zero[:len(block)]:
                            continue
                        for entry in array.array("Q", block):
                            if entry & PAGEMAP_PRESENT:
                                frames.add(entry & PAGEMAP_PFN)
        except OSError:
            pass
        finally:
            os.close(fd)
    if not frames or frames == {0}:
        return None
    return len(frames) * PAGE_SIZE // 1024


def memory(pid):
    """RSS, PSS and anonymous memory in KiB summed over `pid` and its descendants, and per process."""
    pids = [pid] + harness.descendants(pid)
    per_process = []
    for p in pids:
        rss = read_kib(f"/proc/{p}/status", "VmRSS")
        pss = read_kib(f"/proc/{p}/smaps_rollup", "Pss")
        anon = read_kib(f"/proc/{p}/smaps_rollup", "Anonymous")
        if rss is None:
            continue  # gone, or a kernel-less zombie
        # The program itself is "UI process" for both, so that the two line up.
        name = "UI process" if p == pid else process_name(p)
        per_process.append({"pid": p, "name": name, "rss_kib": rss, "pss_kib": pss,
                            "anon_kib": anon})
    def total(key):
        known = [x[key] for x in per_process if x[key] is not None]
        return sum(known) if len(known) == len(per_process) else None

    return {"rss_kib": total("rss_kib"), "pss_kib": total("pss_kib"),
            "alone_kib": distinct_kib([x["pid"] for x in per_process]),
            "anon_kib": total("anon_kib")}, per_process


class StartupBenchmark(harness.E2ETestCase):
    # Each run costs a few seconds plus the settling delay; the watchdog allows for slow machines.
    test_timeout = 120 + RUNS * 2 * (SETTLE + 25)

    def setUp(self):
        super().setUp()
        binary = self.env.binary
        self.programs = {
            "launcher": (binary, []),
            "bare": (os.environ.get("ORRIMBA_BENCH_BARE")
                     or os.path.join(os.path.dirname(binary), "startup_bare_window"),
                     [harness.SHOP_ORIGIN]),
        }
        for name, (path, _) in self.programs.items():
            if not os.access(path, os.X_OK):
                self.fail(f"no {name} program at {path}")
        self.fb = Framebuffer(os.path.join(self.env.fbdir, "Xvfb_screen0"),
                              OFFLINE_RGB if MODE == "offline" else PAGE_RGB)
        self.addCleanup(self.fb.close)
        if MODE == "offline":
            # /etc/hosts without the shop host, in the run's own mount namespace.
            hosts = os.path.join(self.env.workdir, "hosts-offline")
            with open(hosts, "w") as f:
                f.write(f"127.0.0.1 localhost {harness.REPORT_HOST} {harness.OTHER_HOST}\n")
            harness.run_tool(["mount", "--bind", hosts, "/etc/hosts"])
            self.addCleanup(harness.run_tool, ["umount", "/etc/hosts"])

    def painted(self, kind, user, state):
        """True once the run's page is on screen: the shop page, or in offline mode the
        launcher's offline page and the bare window's engine error page."""
        if MODE != "offline" or kind == "launcher":
            return self.fb.count() >= window_samples() // 2
        if "rect" not in state:
            # The window is found first (it maps well before the page paints), then only the
            # framebuffer is read.
            mine = [w for w in harness.windows() if w.pid == user.pid]
            if not mine:
                return False
            state["rect"] = harness.geometry(mine[0].id)
        return self.fb.engine_error_page(state["rect"])

    def screen_is_clear(self):
        return self.fb.count() == 0 and not harness.client_list()

    def one_run(self, kind):
        path, args = self.programs[kind]
        self.shop.reset()
        self.shop.page("/", harness.Response(200, PAGE_HTML.encode()))
        if UPDATE_DELAY:
            def slow_update(request):
                time.sleep(UPDATE_DELAY)
                return harness.Response(204, b"", "application/json")
            self.shop.page(UPDATE_PATH, slow_update)
        harness.wait_until(self.screen_is_clear, GONE_TIMEOUT, what="a clear screen")
        user = harness.Launcher(binary=path)
        state = {}
        t0 = time.monotonic()
        user.start(args)
        try:
            while True:
                if self.painted(kind, user, state):
                    paint = time.monotonic() - t0
                    break
                if user.proc.poll() is not None:
                    self.fail(f"{kind} ended with status {user.proc.returncode}:\n{user.output()[-3000:]}")
                if time.monotonic() - t0 > PAINT_TIMEOUT:
                    user.screenshot()
                    self.fail(f"{kind}: no page on screen after {PAINT_TIMEOUT} s")
                time.sleep(POLL_INTERVAL)
            if MODE == "offline":
                request = raf = None
            else:
                request = self.shop.wait_for_request(path="/", host=harness.SHOP_HOST, method="GET")
                raf = self.shop.wait_report("painted", full=True)
            # The same settling delay after first paint for both programs.
            time.sleep(max(0.0, t0 + paint + SETTLE - time.monotonic()))
            totals, per_process = memory(user.pid)
            pids = [user.pid] + harness.descendants(user.pid)
        finally:
            user.kill()
            if user in self.env.launchers:
                self.env.launchers.remove(user)
        harness.wait_until(lambda: not any(harness.alive(p) for p in pids), GONE_TIMEOUT,
                           what=f"the processes of {kind} to end")
        if UPDATE_DELAY and kind == "launcher" and not self.shop.requests(path=UPDATE_PATH):
            self.fail("the launcher did not check for updates: run testkey/orrimba")
        return {"kind": kind, "paint_s": paint, "request_s": request and request.time - t0,
                "raf_s": raf and raf.time - t0, **totals, "processes": per_process}

    def test_startup(self):
        load = os.getloadavg()
        results = []
        # One unmeasured run of each warms the page cache for both alike.
        for kind in ("launcher", "bare"):
            self.one_run(kind)
        for i in range(RUNS):
            for kind in ("launcher", "bare"):
                r = self.one_run(kind)
                r["run"] = i + 1
                results.append(r)
                harness.log(f"run {i + 1} {kind}: paint {r['paint_s']:.3f} s, "
                            f"rss {r['rss_kib'] / 1024:.0f} MiB")
        report(results, load, os.getloadavg())
        out = os.environ.get("ORRIMBA_BENCH_JSON")
        if out:
            with open(out, "w") as f:
                json.dump({"load_before": load, "load_after": os.getloadavg(), "runs": results},
                          f, indent=1)


def mib(kib):
    return "n/a" if kib is None else f"{kib / 1024:.0f}"


def report(results, load_before, load_after):
    by_kind = {k: [r for r in results if r["kind"] == k] for k in ("launcher", "bare")}
    what = ("shop host not resolvable: launcher's offline page vs the engine's error page"
            if MODE == "offline" else "the shop page")
    lines = ["", "Start-up benchmark: launcher vs bare GTK + WebKitGTK window, "
             f"{len(by_kind['launcher'])} cold runs each, memory {SETTLE:g} s after first paint",
             f"page: {what}",
             f"load average before {load_before[0]:.2f} {load_before[1]:.2f} {load_before[2]:.2f}, "
             f"after {load_after[0]:.2f} {load_after[1]:.2f} {load_after[2]:.2f}", "",
             "run  program   paint s  request s  raf s   RSS MiB  PSS MiB  alone MiB  Anon MiB  "
             "processes (RSS/PSS MiB)"]
    for r in results:
        procs = " ".join(f"{p['name']}:{mib(p['rss_kib'])}/{mib(p['pss_kib'])}"
                         for p in r["processes"])
        def secs(v, width):
            return f"{'n/a':>{width}}" if v is None else f"{v:{width}.3f}"

        lines.append(f"{r['run']:>3}  {r['kind']:<8}  {r['paint_s']:7.3f}  {secs(r['request_s'], 9)}  "
                     f"{secs(r['raf_s'], 5)}  {mib(r['rss_kib']):>7}  {mib(r['pss_kib']):>7}  "
                     f"{mib(r['alone_kib']):>9}  "
                     f"{mib(r['anon_kib']):>8}  {procs}")

    def median(kind, key):
        values = [r[key] for r in by_kind[kind] if r[key] is not None]
        return statistics.median(values) if values else None

    def paired(key):
        # Each launcher run against the bare run right after it: both saw about the same load.
        ratios = [a[key] / b[key] for a, b in zip(by_kind["launcher"], by_kind["bare"])
                  if a[key] is not None and b[key]]
        return statistics.median(ratios) if ratios else None

    lines += ["", "median               launcher      bare   launcher/bare   (paired)   target"]
    rows = (("first paint (s)", "paint_s", 1, "<= 1.10"), ("GET / received (s)", "request_s", 1, ""),
            ("page rAF report (s)", "raf_s", 1, ""), ("RSS (MiB)", "rss_kib", 1024, "<= 1.10"),
            ("PSS (MiB)", "pss_kib", 1024, "<= 1.10"),
            ("PSS alone (MiB)", "alone_kib", 1024, "<= 1.10"), ("anonymous (MiB)", "anon_kib", 1024, ""))
    for label, key, scale, target in rows:
        a, b, pair = median("launcher", key), median("bare", key), paired(key)
        if a is None or b is None or pair is None:
            lines.append(f"{label:<20} n/a")
            continue
        fmt = "{:9.3f}" if scale == 1 else "{:9.0f}"
        lines.append(f"{label:<20} {fmt.format(a / scale)} {fmt.format(b / scale)}   "
                     f"{a / b:13.3f}   {pair:8.3f}   {target}")
    # Where the memory sits: per process name, median over the runs.
    lines += ["", "median per process   RSS MiB launcher / bare    PSS MiB launcher / bare"
              "   Anon MiB launcher / bare"]
    names = sorted({p["name"] for r in results for p in r["processes"]})
    for name in names:
        cells = []
        for key in ("rss_kib", "pss_kib", "anon_kib"):
            pair = []
            for kind in ("launcher", "bare"):
                sums = [sum(p[key] or 0 for p in r["processes"] if p["name"] == name)
                        for r in by_kind[kind]]
                pair.append(f"{statistics.median(sums) / 1024:6.0f}")
            cells.append(" / ".join(pair))
        lines.append(f"{name:<20} {cells[0]:>22}    {cells[1]:>22}    {cells[2]:>22}")
    print("\n".join(lines), flush=True)


def main():
    import argparse

    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--binary", required=True, help="the orrimba executable")
    ap.add_argument("--bare", help="the bare window (default: startup_bare_window beside --binary)")
    ap.add_argument("--runs", type=int, default=RUNS, help="measured runs of each program")
    ap.add_argument("--settle", type=float, default=SETTLE,
                    help="seconds after first paint before memory is read")
    ap.add_argument("--json", help="also write every figure to this file")
    ap.add_argument("--offline", action="store_true",
                    help="the shop host does not resolve: the launcher's offline page against "
                         "the engine's own error page")
    ap.add_argument("--update-delay", type=float, default=0.0,
                    help="seconds the update endpoint takes to answer (with testkey/orrimba)")
    ap.add_argument("--keep", action="store_true", help="keep the harness's work folder")
    args = ap.parse_args()
    env = dict(os.environ, ORRIMBA_BENCH_RUNS=str(args.runs), ORRIMBA_BENCH_SETTLE=str(args.settle),
               ORRIMBA_BENCH_UPDATE_DELAY=str(args.update_delay))
    binary = os.path.abspath(args.binary)
    env["ORRIMBA_BENCH_BARE"] = os.path.abspath(
        args.bare or os.path.join(os.path.dirname(binary), "startup_bare_window"))
    if args.json:
        env["ORRIMBA_BENCH_JSON"] = os.path.abspath(args.json)
    env["ORRIMBA_BENCH_MODE"] = "offline" if args.offline else "shop"
    budget = 300 + args.runs * 2 * (args.settle + 25)
    argv = [sys.executable, os.path.join(E2E_DIR, "run.py"), os.path.abspath(__file__),
            "--binary", binary, "--timeout", str(budget)]
    if args.keep:
        argv.append("--keep")
    return subprocess.call(argv, env=env)


if __name__ == "__main__":
    sys.exit(main())
