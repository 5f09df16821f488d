#!/usr/bin/env python3
"""Writes the installer kind into a Windows program file, as the packaging step does.

    set_installer_kind.py PROGRAM KIND

The program carries a fixed-width marker (src/update/installer_kind.hpp): a prefix of 24 bytes,
then a field of 16 bytes holding the kind's name padded with NUL bytes. Every marker found is
rewritten; a program without one is an error, since the update would then ask for the wrong
package. (The Linux build does this with its own tool, which the cross build cannot run.)
"""

import sys
from pathlib import Path

PREFIX = b"\x7forrimba-installer-kind:"
FIELD_SIZE = 16
KINDS = ("deb", "rpm", "appimage", "msi", "nsis", "unknown")


def set_kind(data, kind):
    """`data` with every marker's field set to `kind`, and the number of markers."""
    out = bytearray(data)
    count = 0
    at = out.find(PREFIX)
    while at != -1 and at + len(PREFIX) + FIELD_SIZE <= len(out):
        start = at + len(PREFIX)
        out[start:start + FIELD_SIZE] = kind.encode().ljust(FIELD_SIZE, b"\0")
        count += 1
        at = out.find(PREFIX, start + FIELD_SIZE)
    return bytes(out), count


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in KINDS:
        print(f"usage: {Path(sys.argv[0]).name} PROGRAM {{{'|'.join(KINDS)}}}", file=sys.stderr)
        return 2
    program, kind = Path(sys.argv[1]), sys.argv[2]
    data, count = set_kind(program.read_bytes(), kind)
    if count == 0:
        print(f"{program}: no installer-kind marker", file=sys.stderr)
        return 1
    program.write_bytes(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
