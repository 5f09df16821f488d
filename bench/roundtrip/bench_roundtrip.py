#!/usr/bin/env python3
"""Host command benchmark: the page-to-launcher round trip against a bare echo handler, and the
time open_game takes to show a game window.

Round trip. A shop page awaits `window.orrimba.invoke("library_list", {})` in a loop (a warm-up,
then the timed calls, timed in a few batches) on an empty library; its floor is `echo_floor` (roundtrip_echo_floor in the
build folder): the same engine, one script message handler with reply in the page's own world that
answers each message with its own text at once, and a page that awaits
`window.webkit.messageHandlers.echo.postMessage(...)` in the same loop, with the text of the
launcher's request. To tell the engine's share from the launcher's, a third program,
"floor+relay", is echo_floor with the launcher's own page interface and relay scripts
(src/platform/gtk/js/) in front of a handler that answers at once as the launcher answers an empty
library_list: the same page as the launcher's, without the launcher's native side. Rounds
alternate the three, each a fresh user and process. For information only, each round also times
the launcher with a full library (200 games), whose answer is about 17 KB of JSON. With
--candidate BINARY, another launcher build (a change under consideration) is timed in the same
rounds as "candidate". Per run: calls per second (whole run and fastest batch) and the CPU time
per call of the program and every process below it, read around the timed calls.

open_game latency. A shop page opens games one at a time; for each it takes the wall clock just
before `invoke("open_game", ...)` and when the answer comes. The driver follows the window
manager's client list (`xprop -spy` on _NET_CLIENT_LIST, stamped on arrival) and takes the moment
the game's window joined it. Both clocks are the machine's wall clock. Each game window is closed
again before the next game opens.

Run it by hand (root; the packages of scripts/install-deps.sh); it is not a test:

    cmake --build BUILD -j2 --target orrimba roundtrip_echo_floor
    python3 bench/roundtrip/bench_roundtrip.py --binary BUILD/orrimba [--calls 2000]
        [--batches 4] [--warmup 200] [--rounds 8] [--games 10] [--candidate OTHER/orrimba]
        [--json out.json]

It runs this file through tests/e2e/run.py, so both programs load their page from the e2e fake
shop at https://shop.orrimba.games/. Inside the harness the options come from the environment:
ORRIMBA_BENCH_CALLS, _BATCHES, _WARMUP, _ROUNDS, _GAMES, _FLOOR, _CANDIDATE, _JSON.
"""

import json
import os
import re
import statistics
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
E2E_DIR = os.path.join(HERE, "..", "..", "tests", "e2e")
sys.path.insert(0, E2E_DIR)

import harness  # noqa: E402


def env_int(name, default):
    value = os.environ.get(name)
    return int(value) if value else default


CALLS = env_int("ORRIMBA_BENCH_CALLS", 2000)
BATCHES = env_int("ORRIMBA_BENCH_BATCHES", 4)
WARMUP = env_int("ORRIMBA_BENCH_WARMUP", 200)
ROUNDS = env_int("ORRIMBA_BENCH_ROUNDS", 8)
GAMES = env_int("ORRIMBA_BENCH_GAMES", 10)
GONE_TIMEOUT = 20
PAGE_SCRIPTS = [os.path.abspath(os.path.join(HERE, "..", "..", "src", "platform", "gtk", "js", n))
                for n in ("bridge_page.js", "bridge_relay.js")]
CANDIDATE = os.environ.get("ORRIMBA_BENCH_CANDIDATE")
KINDS = ("floor", "floor+relay", "launcher", "floor+relay-200", "launcher-200") + (("candidate",) if CANDIDATE else ())
REQUEST = json.dumps({"command": "library_list", "args": {}}, separators=(",", ":"))

# The loop every page runs; CALL is one awaited round trip. After the warm-up the page reports
# "warm" and waits for the driver's go (a batch on the "go" channel), so the driver can read the
# processes' CPU time around the timed calls alone.
LOOP = """<script>
(async () => {
  const call = CALL;
  const first = await call();
  for (let i = 0; i < WARMUP; i++) await call();
  await report("warm", {first: first});
  const go = "https://report.orrimba.test/__next?channel=go&n=0";
  while ((await fetch(go, {mode: "cors", credentials: "omit", cache: "no-store"})).status !== 200);
  const ms = [];
  for (let b = 0; b < BATCHES; b++) {
    const t0 = performance.now();
    for (let i = 0; i < PER_BATCH; i++) await call();
    ms.push(performance.now() - t0);
  }
  report("go#0", {per_batch: PER_BATCH, ms: ms});
})().catch(e => { report("warm", {error: String(e)}); report("go#0", {error: String(e)}); });
</script>"""


def loop_page(call):
    body = (LOOP.replace("BATCHES", str(BATCHES)).replace("PER_BATCH", str(CALLS // BATCHES))
            .replace("WARMUP", str(WARMUP)).replace("CALL", call))
    return harness.page("<h1>round trip</h1>" + body, title="round trip")


LAUNCHER_PAGE = loop_page('() => window.orrimba.invoke("library_list", {})')
FLOOR_PAGE = loop_page(f"() => window.webkit.messageHandlers.echo.postMessage({json.dumps(REQUEST)})")

# Opens game i when the driver says so (a batch on the "latency" channel), then reports when it
# started and when the answer came.
LATENCY_PAGE = harness.page("""<h1>latency</h1><script>
(async () => {
  const next = "https://report.orrimba.test/__next?channel=latency&n=";
  const ids = IDS;
  for (let i = 0; i < ids.length; i++) {
    for (;;) {
      const r = await fetch(next + i, {mode: "cors", credentials: "omit", cache: "no-store"});
      if (r.status === 200) break;
    }
    const start = Date.now();
    let answer;
    try { answer = {ok: await window.orrimba.invoke("open_game", {id: ids[i], title: "Game " + i})}; }
    catch (e) { answer = {error: String(e)}; }
    report("latency#" + i, {start: start, answered: Date.now(), answer: answer});
  }
})();
</script>""".replace("IDS", json.dumps([f"bench{i:05d}" for i in range(GAMES)])), title="latency")


def full_library():
    """A library file of 200 games in the launcher's own layout."""
    items = [f'  {{\n    "id": "game{i:06d}",\n    "title": "เกมทดสอบ {i}",\n'
             f'    "lastPlayed": "2025-01-01T00:00:00.000Z"\n  }}' for i in range(200)]
    return ("[\n" + ",\n".join(items) + "\n]").encode()


def full_library_answer():
    """What the launcher answers library_list with for full_library(), as page-call text."""
    entries = json.loads(full_library())
    return json.dumps({"ok": entries}, ensure_ascii=False, separators=(",", ":"))


def cpu_ns(pid):
    """CPU time used so far by `pid` and every process below it, all threads (schedstat, ns)."""
    total = 0
    for p in [pid] + harness.descendants(pid):
        try:
            tasks = os.listdir(f"/proc/{p}/task")
        except OSError:
            continue
        for t in tasks:
            try:
                with open(f"/proc/{p}/task/{t}/schedstat") as f:
                    total += int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
    return total


class ClientListSpy:
    """Every change of the window manager's client list, stamped with the wall clock on arrival."""

    def __init__(self):
        self.changes = []  # (time.time(), set of window ids)
        self._cond = threading.Condition()
        self.proc = subprocess.Popen(
            ["stdbuf", "-oL", "xprop", "-spy", "-root", "-notype", "_NET_CLIENT_LIST"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self._thread = threading.Thread(target=self._read, daemon=True, name="client-list-spy")
        self._thread.start()

    def _read(self):
        for line in self.proc.stdout:
            now = time.time()
            ids = {int(x, 16) for x in re.findall(r"0x[0-9a-fA-F]+", line.partition(":")[2])}
            with self._cond:
                self.changes.append((now, ids))
                self._cond.notify_all()

    def joined(self, win, timeout=30):
        """When `win` first appeared in the client list."""
        def find():
            return next((t for t, ids in self.changes if win in ids), None)

        with self._cond:
            found = self._cond.wait_for(find, timeout)
        if found is None:
            raise harness.E2ETimeout(f"window 0x{win:x} never joined the client list")
        return found

    def stop(self):
        harness.stop_process(self.proc)


class RoundTripBenchmark(harness.E2ETestCase):
    test_timeout = 300 + ROUNDS * 5 * 60 + GAMES * 30

    def setUp(self):
        super().setUp()
        self.floor = (os.environ.get("ORRIMBA_BENCH_FLOOR")
                      or os.path.join(os.path.dirname(self.env.binary), "roundtrip_echo_floor"))
        if not os.access(self.floor, os.X_OK):
            self.fail(f"no echo floor program at {self.floor}")

    def end(self, user):
        pids = [user.pid] + harness.descendants(user.pid)
        user.kill()
        if user in self.env.launchers:
            self.env.launchers.remove(user)
        harness.wait_until(lambda: not any(harness.alive(p) for p in pids) and not harness.client_list(),
                           GONE_TIMEOUT, what="the last run's processes and windows to go")

    def one_run(self, kind):
        self.shop.reset()
        if kind == "floor":
            self.shop.page("/floor", FLOOR_PAGE)
            user = harness.Launcher(binary=self.floor)
            user.start([harness.SHOP_ORIGIN + "floor"])
        elif kind in ("floor+relay", "floor+relay-200"):
            self.shop.page("/", LAUNCHER_PAGE)
            extra = {"ECHO_FLOOR_ANSWER": full_library_answer()} if kind == "floor+relay-200" else None
            user = harness.Launcher(binary=self.floor, extra_env=extra)
            user.start([harness.SHOP_ORIGIN, *PAGE_SCRIPTS])
        else:
            self.shop.page("/", LAUNCHER_PAGE)
            user = harness.Launcher(binary=CANDIDATE if kind == "candidate" else None)
            if kind == "launcher-200":
                os.makedirs(user.data_dir, exist_ok=True)
                with open(user.library_path, "wb") as f:
                    f.write(full_library())
            user.start()
        try:
            warm = self.shop.wait_report("warm", timeout=180)
            if "error" in warm:
                self.fail(f"{kind}: the page's loop failed: {warm['error']}")
            cpu_before = cpu_ns(user.pid)
            result = self.shop.step("go", [], timeout=180)
            cpu = cpu_ns(user.pid) - cpu_before
        except harness.E2ETimeout:
            harness.log(user.output()[-3000:])
            raise
        finally:
            self.end(user)
        if "error" in result:
            self.fail(f"{kind}: the page's loop failed: {result['error']}")
        expected_first = {"floor": REQUEST, "floor+relay": [], "launcher": [],
                          "floor+relay-200": None, "launcher-200": None, "candidate": []}[kind]
        if kind in ("launcher-200", "floor+relay-200"):
            self.assertEqual(len(warm["first"]), 200)
        else:
            self.assertEqual(warm["first"], expected_first, kind)
        calls = result["per_batch"] * len(result["ms"])
        return {"kind": kind, "calls": calls, "batch_ms": result["ms"],
                "per_s": calls / (sum(result["ms"]) / 1000.0),
                "best_batch_per_s": max(result["per_batch"] / (ms / 1000.0) for ms in result["ms"]),
                "cpu_us_per_call": cpu / 1000.0 / calls}

    def test_1_round_trip(self):
        load = os.getloadavg()
        for kind in ("floor", "launcher"):  # unmeasured: warms the page cache for both alike
            self.one_run(kind)
        runs = []
        for i in range(ROUNDS):
            for kind in KINDS:
                r = self.one_run(kind)
                r["round"] = i + 1
                runs.append(r)
                harness.log(f"round {i + 1} {kind}: {r['per_s']:.0f} calls/s")
        load_after = os.getloadavg()
        of = lambda k, key: [r[key] for r in runs if r["kind"] == k]
        median = {k: statistics.median(of(k, "per_s")) for k in KINDS}
        best = {k: max(of(k, "best_batch_per_s")) for k in KINDS}
        cpu = {k: statistics.median(of(k, "cpu_us_per_call")) for k in KINDS}
        out = ["", f"Host command round trip: {BATCHES} x {CALLS // BATCHES} awaited calls after "
               f"{WARMUP} warm-up, {ROUNDS} rounds",
               f"load average before {load[0]:.2f}, after {load_after[0]:.2f}",
               "", "round  program        calls/s  best batch  wall us/call  CPU us/call (all processes)"]
        for r in runs:
            out.append(f"{r['round']:>5}  {r['kind']:<13}  {r['per_s']:7.0f}  "
                       f"{r['best_batch_per_s']:10.0f}  {1e6 / r['per_s']:12.1f}"
                       f"  {r['cpu_us_per_call']:11.1f}")
        out += ["", "median calls/s: of whole runs; best: the fastest batch of any run, the figure "
                "least disturbed by other load", "",
                "program        median calls/s  best calls/s  median CPU us/call"]
        out += [f"{k:<13}  {median[k]:14.0f}  {best[k]:12.0f}  {cpu[k]:18.1f}" for k in KINDS]

        def ratios(a, b):
            return (f"{a} / {b}: median {median[a] / median[b]:.3f}, best {best[a] / best[b]:.3f}, "
                    f"CPU per call (inverse) {cpu[b] / cpu[a]:.3f}")

        out += ["", ratios("launcher", "floor") + "  (target >= 0.8)",
                ratios("floor+relay", "floor"), ratios("launcher", "floor+relay"),
                ratios("launcher-200", "floor+relay-200") + "  (a full library against the engine alone)"]
        if CANDIDATE:
            out += [ratios("candidate", "floor"), ratios("candidate", "launcher")]
        print("\n".join(out), flush=True)
        self.save("round_trip", {"load_before": load, "load_after": load_after, "runs": runs,
                                 "median_per_s": median, "best_per_s": best,
                                 "median_cpu_us_per_call": cpu})

    def test_2_open_game_latency(self):
        spy = ClientListSpy()
        self.addCleanup(spy.stop)
        self.shop.page("/", LATENCY_PAGE)
        for i in range(GAMES):
            self.shop.page(f"/play/bench{i:05d}", harness.page(f"<h1>game {i}</h1>", title="game"))
        app = self.launcher()
        main = app.wait_window(harness.MAIN_TITLE)
        spy.joined(main)
        runs = []
        for i in range(GAMES):
            r = self.shop.step("latency", [], timeout=60)
            self.assertEqual(r["answer"], {"ok": None})
            title = f"Game {i} \u2014 {harness.MAIN_TITLE}"
            win = app.wait_window(title)
            shown = spy.joined(win)
            runs.append({"game": i, "answer_ms": r["answered"] - r["start"],
                         "window_ms": shown * 1000 - r["start"]})
            harness.log(f"game {i}: answer {runs[-1]['answer_ms']:.0f} ms, "
                        f"window {runs[-1]['window_ms']:.0f} ms")
            app.close(win)
            harness.wait_until(lambda: win not in harness.client_list(), GONE_TIMEOUT,
                               what=f"game {i}'s window to close")
        median_window = statistics.median(r["window_ms"] for r in runs)
        median_answer = statistics.median(r["answer_ms"] for r in runs)
        out = ["", f"open_game latency over {GAMES} games (each window closed before the next)",
               f"load average {os.getloadavg()[0]:.2f}", "", "game  answer ms  window ms"]
        out += [f"{r['game']:>4}  {r['answer_ms']:9.0f}  {r['window_ms']:9.0f}" for r in runs]
        out += ["", f"median: answer {median_answer:.0f} ms, window in the client list "
                f"{median_window:.0f} ms (min {min(r['window_ms'] for r in runs):.0f}, "
                f"max {max(r['window_ms'] for r in runs):.0f})"]
        print("\n".join(out), flush=True)
        self.save("open_game", {"runs": runs, "median_window_ms": median_window,
                                "median_answer_ms": median_answer})

    @staticmethod
    def save(key, value):
        path = os.environ.get("ORRIMBA_BENCH_JSON")
        if not path:
            return
        data = {}
        if os.path.exists(path):
            with open(path) as f:
                data = json.load(f)
        data[key] = value
        with open(path, "w") as f:
            json.dump(data, f, indent=1)


def main():
    import argparse

    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--binary", required=True, help="the orrimba executable")
    ap.add_argument("--floor", help="the echo floor (default: roundtrip_echo_floor beside --binary)")
    ap.add_argument("--calls", type=int, default=CALLS)
    ap.add_argument("--batches", type=int, default=BATCHES,
                    help="the timed calls of a run are timed in this many batches")
    ap.add_argument("--warmup", type=int, default=WARMUP)
    ap.add_argument("--rounds", type=int, default=ROUNDS)
    ap.add_argument("--games", type=int, default=GAMES)
    ap.add_argument("--candidate", help="another launcher build, timed in the same rounds")
    ap.add_argument("--json", help="also write the figures to this file")
    ap.add_argument("-k", action="append", help="only these parts (round_trip, latency)")
    args = ap.parse_args()
    env = dict(os.environ, ORRIMBA_BENCH_CALLS=str(args.calls),
               ORRIMBA_BENCH_BATCHES=str(args.batches), ORRIMBA_BENCH_WARMUP=str(args.warmup),
               ORRIMBA_BENCH_ROUNDS=str(args.rounds), ORRIMBA_BENCH_GAMES=str(args.games))
    env["ORRIMBA_BENCH_FLOOR"] = os.path.abspath(
        args.floor or os.path.join(os.path.dirname(args.binary), "roundtrip_echo_floor"))
    if args.candidate:
        env["ORRIMBA_BENCH_CANDIDATE"] = os.path.abspath(args.candidate)
    if args.json:
        env["ORRIMBA_BENCH_JSON"] = os.path.abspath(args.json)
        if os.path.exists(env["ORRIMBA_BENCH_JSON"]):
            os.unlink(env["ORRIMBA_BENCH_JSON"])
    argv = [sys.executable, os.path.join(E2E_DIR, "run.py"), os.path.abspath(__file__),
            "--binary", os.path.abspath(args.binary)]
    for k in args.k or ():
        argv += ["-k", k]
    return subprocess.call(argv, env=env)


if __name__ == "__main__":
    sys.exit(main())
