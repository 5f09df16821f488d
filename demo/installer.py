#!/usr/bin/python3
"""The demo's package installer: the desktop's handler for Debian packages in the demo profile.

The launcher hands a downloaded and verified update to the desktop's installer and ends; in the
demo that installer only shows what it was given and installs nothing.

    installer.py FILE...
"""

import os
import subprocess
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def describe(path):
    try:
        fields = subprocess.run(["dpkg-deb", "-f", path, "Package", "Version"], capture_output=True,
                                text=True, timeout=10, check=True).stdout.strip()
    except (OSError, subprocess.SubprocessError) as e:
        fields = f"(not readable as a Debian package: {e})"
    return f"{os.path.basename(path)}\n{fields}"


def main(argv):
    files = argv[1:]
    pid_file = os.environ.get("ORRIMBA_DEMO_INSTALLER_PID")
    if pid_file:
        with open(pid_file, "w") as f:
            f.write(str(os.getpid()))
    try:
        Gtk.init(None)
        dialog = Gtk.MessageDialog(
            message_type=Gtk.MessageType.INFO, buttons=Gtk.ButtonsType.CLOSE,
            text="Demo installer · ตัวติดตั้งตัวอย่าง")
        dialog.format_secondary_text(
            "Pelarong downloaded the update, checked its signature against the demo key, handed "
            "it to this installer and closed, as it does with a real update. The demo installs "
            "nothing.\n\n" + "\n\n".join(describe(f) for f in files))
        dialog.set_title("Demo installer")
        dialog.run()
        dialog.destroy()
    finally:
        if pid_file:
            try:
                os.unlink(pid_file)
            except OSError:
                pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
