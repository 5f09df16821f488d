#!/usr/bin/env python3
"""Fails when a Windows program imports, at load time, a DLL outside the given set.

    check_pe_imports.py --objdump x86_64-w64-mingw32-objdump program.exe KERNEL32.dll USER32.dll ...

A later launch of the launcher runs only the hand-off: every DLL in its import table is mapped
before wWinMain, on every browser callback. What only a first instance needs is delay-loaded
and so is not in that table. Names compare without regard to case, as Windows does.
"""

import argparse
import re
import subprocess
import sys


def load_time_imports(objdump, program):
    dump = subprocess.run([objdump, "-p", program], check=True, capture_output=True,
                          text=True).stdout
    return re.findall(r"^\s*DLL Name: (\S+)$", dump, flags=re.MULTILINE)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", required=True)
    parser.add_argument("program")
    parser.add_argument("allowed", nargs="+")
    args = parser.parse_args()
    imports = load_time_imports(args.objdump, args.program)
    if not imports:
        print(f"{args.program}: no import table found", file=sys.stderr)
        return 1
    allowed = {name.lower() for name in args.allowed}
    extra = sorted(name for name in imports if name.lower() not in allowed)
    if extra:
        print(f"{args.program} imports at load time: {', '.join(extra)} (allowed: "
              f"{', '.join(sorted(args.allowed))}); delay-load them", file=sys.stderr)
        return 1
    print(f"{args.program}: {', '.join(imports)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
