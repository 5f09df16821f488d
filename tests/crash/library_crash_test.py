#!/usr/bin/env python3
"""Kills a process that records plays in a loop (SIGKILL at random moments) and checks that
"library.json" is each time either absent (only before the first save) or a complete file in the
exact layout the launcher writes.

With --wine, the Windows build's program runs under wine (through the given runner) and the kill
ends the wine process that runs it. Starting wine takes far longer than the delays between kills,
so there each run is first let save once (the file changes) before the random delay starts.
wine closes a killed program's files a moment after the kill, so the next run's first save can
still find its temporary file open and fail: a run that ends before saving anything is started
again (a few times at most).

This shows consistency across process crashes. Durability across a power cut rests on the order
of the flushes in the save routine and is not something a kill can show.
"""

import argparse
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ID_CHARS_FIRST = set("abcdefghijklmnopqrstuvwxyz")
ID_CHARS = ID_CHARS_FIRST | set("0123456789")


def json_string(text):
    out = ['"']
    for ch in text:
        code = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch in "\b\t\n\f\r":
            out.append({"\b": "\\b", "\t": "\\t", "\n": "\\n", "\f": "\\f", "\r": "\\r"}[ch])
        elif code < 0x20:
            out.append("\\u%04x" % code)
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def serialize(entries):
    if not entries:
        return b"[]"
    items = []
    for e in entries:
        items.append(
            "  {\n"
            f'    "id": {json_string(e["id"])},\n'
            f'    "title": {json_string(e["title"])},\n'
            f'    "lastPlayed": {json_string(e["lastPlayed"])}\n'
            "  }"
        )
    return ("[\n" + ",\n".join(items) + "\n]").encode("utf-8")


def no_duplicate_members(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("member named twice")
    return pairs


def check_file(data):
    """Returns None when `data` is a complete library file, else what is wrong."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return "not UTF-8"
    try:
        parsed = json.loads(text, object_pairs_hook=no_duplicate_members)
    except ValueError as error:
        return f"not JSON: {error}"
    if not isinstance(parsed, list):
        return "top level is not an array"
    entries = []
    seen = set()
    for item in parsed:
        # Objects arrive as lists of (name, value) pairs from the hook; arrays as plain lists.
        if (not isinstance(item, list) or not all(isinstance(p, tuple) for p in item)
                or [k for k, _ in item] != ["id", "title", "lastPlayed"]):
            return f"entry of the wrong shape: {item!r}"
        entry = dict(item)
        if not all(isinstance(v, str) for v in entry.values()):
            return f"entry with a non-string member: {item!r}"
        game_id = entry["id"]
        if (len(game_id) != 10 or game_id[0] not in ID_CHARS_FIRST
                or not set(game_id) <= ID_CHARS or game_id in seen):
            return f"bad or repeated id: {game_id!r}"
        seen.add(game_id)
        if len(entry["lastPlayed"]) != 24:
            return f"bad time: {entry['lastPlayed']!r}"
        entries.append(entry)
    if not entries:
        return "empty library"  # the stress program only ever adds
    if len(entries) > 200:
        return "more than 200 entries"
    if serialize(entries) != data:
        return "bytes differ from the exact layout"
    return None


def file_identity(path):
    try:
        info = os.stat(path)
    except FileNotFoundError:
        return None
    return (info.st_ino, info.st_mtime_ns, info.st_size)


def wait_for_a_save(proc, path, before, timeout=60.0):
    """Waits until `path` changed since `before` (a save happened) or the program ended."""
    deadline = time.monotonic() + timeout
    while file_identity(path) == before and proc.poll() is None:
        if time.monotonic() > deadline:
            raise SystemExit(f"no save within {timeout:.0f} s of starting the program")
        time.sleep(0.001)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True, help="path of library_stress")
    parser.add_argument("--kills", type=int, default=200)
    parser.add_argument("--max-delay-ms", type=float, default=30.0)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--wine", metavar="RUNNER", default=None,
                        help="run the program through this wine runner")
    args = parser.parse_args()

    seed = args.seed if args.seed is not None else random.randrange(1 << 32)
    rng = random.Random(seed)
    data_dir = tempfile.mkdtemp(prefix="library-crash-")
    library = os.path.join(data_dir, "library.json")
    passed = failed = before_first_save = restarted = 0
    saved_once = False
    try:
        for kill in range(args.kills):
            command = [args.binary, data_dir]
            if args.wine:
                command.insert(0, args.wine)
                for _ in range(3):
                    before = file_identity(library)
                    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL)
                    wait_for_a_save(proc, library, before)
                    if proc.poll() is None or file_identity(library) != before:
                        break
                    restarted += 1
            else:
                proc = subprocess.Popen(command, stdout=subprocess.DEVNULL)
            time.sleep(rng.uniform(0.0, args.max_delay_ms) / 1000.0)
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            if proc.returncode != -signal.SIGKILL:
                failed += 1
                print(f"kill {kill}: the program ended by itself with {proc.returncode}")
                continue
            try:
                with open(library, "rb") as f:
                    data = f.read()
            except FileNotFoundError:
                data = None
            if data is None:
                problem = "library.json vanished after a save" if saved_once else None
                before_first_save += 1
            else:
                saved_once = True
                problem = check_file(data)
            if problem:
                failed += 1
                keep = os.path.join(data_dir, f"failed-{kill}.json")
                if data is not None:
                    with open(keep, "wb") as f:
                        f.write(data)
                print(f"kill {kill}: {problem}")
            else:
                passed += 1
        if not saved_once:
            failed += 1
            print("no save happened at all: the kills came too early to test anything")
    finally:
        if failed == 0:
            shutil.rmtree(data_dir, ignore_errors=True)
        else:
            print(f"files kept in {data_dir}")
    restarts = f"; {restarted} runs started again" if args.wine else ""
    print(f"{passed} passed, {failed} failed "
          f"({before_first_save} kills before the first save{restarts}; seed {seed})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
