#!/usr/bin/env python3
"""Fails when a Windows program costs a later launch more to load than the hand-off needs: when
it imports, at load time, a DLL outside the given set, or when its sections do not sit at page
offsets in the file.

    check_pe_load.py --objdump x86_64-w64-mingw32-objdump program.exe KERNEL32.dll USER32.dll ...

A later launch of the launcher runs only the hand-off: every DLL in its import table is mapped
before wWinMain, on every browser callback. What only a first instance needs is delay-loaded
and so is not in that table. Names compare without regard to case, as Windows does. Sections
at page offsets (file alignment = section alignment) are mapped by wine straight from the file;
otherwise it reads the whole image in.
"""

import argparse
import re
import subprocess
import sys


def private_headers(objdump, program):
    return subprocess.run([objdump, "-p", program], check=True, capture_output=True,
                          text=True).stdout


def load_time_imports(dump):
    return re.findall(r"^\s*DLL Name: (\S+)$", dump, flags=re.MULTILINE)


def alignment(dump, name):
    found = re.search(rf"^{name}\s+([0-9a-fA-F]+)$", dump, flags=re.MULTILINE)
    return int(found.group(1), 16) if found else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", required=True)
    parser.add_argument("program")
    parser.add_argument("allowed", nargs="+")
    args = parser.parse_args()
    dump = private_headers(args.objdump, args.program)
    imports = load_time_imports(dump)
    if not imports:
        print(f"{args.program}: no import table found", file=sys.stderr)
        return 1
    allowed = {name.lower() for name in args.allowed}
    extra = sorted(name for name in imports if name.lower() not in allowed)
    if extra:
        print(f"{args.program} imports at load time: {', '.join(extra)} (allowed: "
              f"{', '.join(sorted(args.allowed))}); delay-load them", file=sys.stderr)
        return 1
    file_alignment = alignment(dump, "FileAlignment")
    section_alignment = alignment(dump, "SectionAlignment")
    if file_alignment is None or file_alignment != section_alignment:
        print(f"{args.program}: file alignment {file_alignment} is not the section alignment "
              f"{section_alignment}; link with --file-alignment={section_alignment}",
              file=sys.stderr)
        return 1
    print(f"{args.program}: {', '.join(imports)}; sections at page offsets")
    return 0


if __name__ == "__main__":
    sys.exit(main())
