#!/usr/bin/env python3
"""Signs a Windows program or installer in place with Authenticode (osslsigncode, SHA-256, with
an RFC 3161 time stamp when a server is given). The one signing step of the Windows build (the
staged launchers, the NSIS uninstaller and both installers) and of the release command.

    authenticode_sign.py --pkcs12 FILE.p12 [--timestamp URL] FILE DESCRIPTION

The certificate's password comes from the environment (ORRIMBA_AUTHENTICODE_PASSWORD), never
from the command line, where other users could read it; it is handed to osslsigncode in a file
only this user can read.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

PASSWORD_ENV = "ORRIMBA_AUTHENTICODE_PASSWORD"


def sign(path, description, pkcs12, password, timestamp=None, run=subprocess.run):
    """Signs `path` in place. `run` runs the osslsigncode command (a list) and fails on error."""
    path = Path(path)
    with tempfile.TemporaryDirectory() as tmp:
        args = ["osslsigncode", "sign", "-pkcs12", str(pkcs12), "-h", "sha256", "-n", description]
        if password is not None:
            secret = Path(tmp) / "pass"
            secret.touch(mode=0o600)
            secret.write_text(password)
            args += ["-readpass", str(secret)]
        if timestamp:
            args += ["-ts", timestamp]
        signed = Path(tmp) / path.name
        run([*args, "-in", str(path), "-out", str(signed)])
        shutil.copyfile(signed, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pkcs12", required=True, type=Path)
    parser.add_argument("--timestamp", default="")
    parser.add_argument("file", type=Path)
    parser.add_argument("description")
    args = parser.parse_args()
    if not args.pkcs12.is_file():
        print(f"authenticode: no certificate file {args.pkcs12}", file=sys.stderr)
        return 1
    password = os.environ.get(PASSWORD_ENV)
    if password is None:
        print(f"authenticode: {args.pkcs12} needs its password in {PASSWORD_ENV}",
              file=sys.stderr)
        return 1

    def run(command):
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            raise SystemExit(f"authenticode: signing {args.file} failed:\n"
                             f"{done.stdout}{done.stderr}")

    sign(args.file, args.description, args.pkcs12, password, args.timestamp or None, run)
    return 0


if __name__ == "__main__":
    sys.exit(main())
