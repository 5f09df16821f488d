#!/usr/bin/env python3
"""Checks the include structure of src/.

The layers, from the bottom up:

- util/ and url/: small shared helpers and the URL parser; they include only
  each other.
- ports/: what the core asks of a platform; includes only util/ and url/.
- the core (every other folder but platform/ and the process entries at the
  root): includes ports/, util/, url/ and other core folders, never an
  adapter.
- the adapters (platform/<technology>/, with their subfolders): include the
  core, ports/, util/ and url/, and another adapter only where listed in
  ADAPTER_USES.
- the process entries (the files directly in src/): assemble the adapters.

No cycle between folders: each folder (a leaf directory, e.g. platform/gtk
apart from platform/gtk/webext) is a node; an include of a header in another
folder is an edge; every strongly connected component must be a single folder.

Exits 1 and prints each violation; prints a one-line summary otherwise.
"""
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

BASE = {"util", "url"}
PORTS = "ports"
ENTRIES = "(root)"

# Adapters that build on another one: the GTK module's entry assembles the
# Linux desktop from GTK, libcurl and the POSIX pieces; the WebView2 views
# live in the Win32 layer's windows.
ADAPTER_USES = {
    "platform/gtk": {"platform/curl", "platform/posix"},
    "platform/webview2": {"platform/win32"},
}


def folder_of(path: Path, src: Path) -> str:
    rel = path.relative_to(src).parent.as_posix()
    return rel if rel != "." else ENTRIES


def adapter_of(folder: str) -> str | None:
    parts = folder.split("/")
    return "/".join(parts[:2]) if parts[0] == "platform" and len(parts) > 1 else None


def layer_of(folder: str) -> str:
    if folder == ENTRIES:
        return "entries"
    if folder.split("/")[0] in BASE:
        return "base"
    if folder == PORTS:
        return "ports"
    if adapter_of(folder):
        return "adapter"
    return "core"


def allowed(here: str, there: str) -> bool:
    layer, target = layer_of(here), layer_of(there)
    if target == "entries":
        return False
    if layer == "entries":
        return True
    if layer == "base":
        return target == "base"
    if layer == "ports":
        return target in {"base", "ports"}
    if layer == "core":
        return target in {"base", "ports", "core"}
    # An adapter.
    if target != "adapter":
        return True
    mine, theirs = adapter_of(here), adapter_of(there)
    return mine == theirs or theirs in ADAPTER_USES.get(mine, set())


def main() -> int:
    src = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "src")
    files = [p for p in src.rglob("*") if p.suffix in {".cpp", ".hpp", ".h", ".in"}]
    edges: dict[str, set[str]] = {}
    problems = []
    for f in files:
        here = folder_of(f, src)
        edges.setdefault(here, set())
        for target in INCLUDE.findall(f.read_text(encoding="utf-8")):
            header = src / target
            if not header.exists():
                continue  # an include relative to the file or a generated one
            there = folder_of(header, src)
            if there == here:
                continue
            edges[here].add(there)
            if not allowed(here, there):
                problems.append(f"{f.relative_to(src)} ({layer_of(here)}) includes {target} "
                                f"({layer_of(there)})")

    # Tarjan's strongly connected components.
    index: dict[str, int] = {}
    low: dict[str, int] = {}
    stack: list[str] = []
    on_stack: set[str] = set()
    components = []

    def visit(node: str) -> None:
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(edges.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            component = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                component.append(top)
                if top == node:
                    break
            components.append(component)

    for node in sorted(edges):
        if node not in index:
            visit(node)
    for component in components:
        if len(component) > 1:
            problems.append("folders include each other: " + " <-> ".join(sorted(component)))

    for p in problems:
        print(p)
    if problems:
        return 1
    count = sum(len(v) for v in edges.values())
    print(f"{len(edges)} folders, {count} include edges between them, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
