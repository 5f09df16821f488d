#!/usr/bin/env python3
"""Small trees that the layering check must refuse or accept."""
import subprocess
import sys
import tempfile
from pathlib import Path

CHECK = Path(__file__).resolve().parent / "check_layering.py"

# (what the case shows, {file: [headers it includes]}, whether the check passes)
CASES = [
    ("every layer used as it should be",
     {"util/a.hpp": [], "url/u.hpp": ["util/a.hpp"], "ports/p.hpp": ["url/u.hpp"],
      "shell/s.cpp": ["ports/p.hpp"], "platform/gtk/g.cpp": ["shell/s.hpp", "platform/curl/c.hpp"],
      "platform/curl/c.hpp": ["ports/p.hpp"], "shell/s.hpp": [],
      "main.cpp": ["platform/gtk/g.hpp", "platform/win32/w.hpp"],
      "platform/gtk/g.hpp": [], "platform/win32/w.hpp": []}, True),
    ("the core reaches into an adapter",
     {"shell/s.cpp": ["platform/gtk/g.hpp"], "platform/gtk/g.hpp": []}, False),
    ("a port includes the core",
     {"ports/p.hpp": ["shell/s.hpp"], "shell/s.hpp": []}, False),
    ("a helper includes a port",
     {"util/a.hpp": ["ports/p.hpp"], "ports/p.hpp": []}, False),
    ("an adapter uses another that it does not list",
     {"platform/curl/c.cpp": ["platform/gtk/g.hpp"], "platform/gtk/g.hpp": []}, False),
    ("a subfolder of an adapter belongs to it",
     {"platform/gtk/g.cpp": ["platform/gtk/webext/e.hpp"], "platform/gtk/webext/e.hpp": []}, True),
    ("two core folders include each other",
     {"shell/s.hpp": ["links/l.hpp"], "links/l.hpp": ["shell/s.hpp"]}, False),
    ("nothing includes a process entry's folder",
     {"shell/s.cpp": ["entry.hpp"], "entry.hpp": []}, False),
]


def main() -> int:
    failures = 0
    for name, tree, passes in CASES:
        with tempfile.TemporaryDirectory() as tmp:
            src = Path(tmp)
            for file, includes in tree.items():
                path = src / file
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text("".join(f'#include "{i}"\n' for i in includes), encoding="utf-8")
            result = subprocess.run([sys.executable, str(CHECK), str(src)],
                                    capture_output=True, text=True)
            if (result.returncode == 0) != passes:
                failures += 1
                print(f"FAIL {name}: exit {result.returncode}\n{result.stdout}")
    print(f"{len(CASES) - failures} of {len(CASES)} trees judged right")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
