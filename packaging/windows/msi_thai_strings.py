#!/usr/bin/env python3
"""Gives the Windows Installer package its Thai messages: msi_thai_strings.py PACKAGE.msi

wixl stores no character outside ASCII (its strings come out empty), so orrimba.wxs writes the
launch conditions' messages in English, and this sets them afterwards with msitools' msibuild:
first the database's code page to Thai (874), while every string in it is still ASCII, then
each message, which msibuild stores in that code page. Windows Installer turns the strings into
Unicode through the database's code page, so they show in Thai on any Windows. Each message
keeps its English after the Thai, for administrators who deploy the package.
"""

import subprocess
import sys
import tempfile
from pathlib import Path

CODE_PAGE = 874

# The launch condition (as orrimba.wxs writes it) -> its message.
MESSAGES = {
    "NOT PELARONG_NEWER_INSTALLED":
        "มี Pelarong รุ่นที่ใหม่กว่านี้ติดตั้งอยู่แล้ว\r\n\r\n"
        "A newer version of Pelarong is already installed.",
    "Installed OR NOT PELARONG_NSIS_COPY":
        "Pelarong ติดตั้งไว้แล้วด้วยโปรแกรมติดตั้ง (.exe)\r\n\r\n"
        "ถอนการติดตั้งนั้นจากการตั้งค่าของ Windows ก่อน หรืออัปเดตด้วยโปรแกรมติดตั้ง\r\n\r\n"
        "Pelarong is already installed by its setup program (.exe). Uninstall that copy in "
        "Windows Settings first, or update it with the setup program.",
}


def run(*argv, cwd=None):
    result = subprocess.run(argv, cwd=cwd, capture_output=True, timeout=60)
    if result.returncode != 0:
        sys.exit(f"{argv[0]} failed ({result.returncode}): "
                 f"{result.stderr.decode(errors='replace').strip()}")
    return result.stdout


def exported_conditions(package):
    """The LaunchCondition table as msiinfo exports it (UTF-8, rows ending in CR LF)."""
    return run("msiinfo", "export", str(package), "LaunchCondition").decode("utf-8")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.splitlines()[0])
    package = Path(sys.argv[1]).resolve()
    with tempfile.TemporaryDirectory() as folder:
        Path(folder, "_ForceCodepage.idt").write_bytes(
            f"\r\n\r\n{CODE_PAGE}\t_ForceCodepage\r\n".encode())
        run("msibuild", str(package), "-i", "_ForceCodepage.idt", cwd=folder)
    for condition, message in MESSAGES.items():
        assert "'" not in message and "'" not in condition
        run("msibuild", str(package), "-q",
            f"UPDATE `LaunchCondition` SET `Description` = '{message}' "
            f"WHERE `Condition` = '{condition}'")
    # Every condition found and every message stored whole, or no package.
    table = exported_conditions(package)
    for condition, message in MESSAGES.items():
        if f"\r\n{condition}\t{message}\r\n" not in table:
            sys.exit(f"{package.name}: the message of {condition!r} was not stored")


if __name__ == "__main__":
    main()
