#!/usr/bin/env python3
"""Checks the include structure of src/.

- No cycle between folders: each folder (a leaf directory, e.g. src/platform/gtk
  apart from src/platform) is a node; an include of a header in another folder is
  an edge; every strongly connected component must be a single folder.
- The ports (the files directly in src/platform/) include only util/, url/ and
  other ports.
- Nothing but the adapters themselves and the process entry includes
  platform/gtk/, platform/posix/, platform/curl/, platform/win32/ or
  platform/webview2/: the core names only the ports (the GTK module, which
  assembles the platform, may use the others; the WebView2 views live in the
  Win32 layer's windows).

Exits 1 and prints each violation; prints a one-line summary otherwise.
"""
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path: Path, src: Path) -> str:
    rel = path.relative_to(src).parent.as_posix()
    return rel if rel != "." else "(root)"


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
            if there != here:
                edges[here].add(there)
            if here == "platform" and there not in {"platform", "util", "url"}:
                problems.append(f"port {f.relative_to(src)} includes {target}")
            for adapter in ("platform/gtk", "platform/posix", "platform/curl", "platform/win32",
                            "platform/webview2"):
                users = {"(root)", "platform/gtk", "platform/gtk/webext"}
                if adapter == "platform/win32":
                    users.add("platform/webview2")
                if there.startswith(adapter) and not here.startswith(adapter) and here not in users:
                    problems.append(f"{f.relative_to(src)} reaches into {adapter}: {target}")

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
