"""The release command end to end: a throwaway key releases version 1.0.1 of this source tree,
and a 1.0.0 launcher of each kind is offered that release, verifies it and hands it over.

    test_release.py --linux-build BUILD --windows-build BUILD_WINDOWS

Needs both test builds: BUILD (Linux, configured with -DORRIMBA_TESTKEY_LAUNCHER=ON) for
testkey/orrimba and the e2e harness, BUILD_WINDOWS for its test host, its installers of 1.0.0,
its cross-built libraries and WebView2 SDK (which the release takes from there instead of making
its own) and its wine prefix. The release builds in BUILD_WINDOWS/release-test, kept between runs.

- The previous release, 1.0.0, is the Windows build's own installers signed with the throwaway
  key: what the release checks its version and its key against.
- The 1.0.0 launchers are the test builds' update-test launchers (testkey/orrimba, marked as the
  Debian package marks it; the Windows test host, marked "nsis" or "msi" as each installer
  does), re-keyed: the update key text compiled into them (the configure-time test key's) is
  replaced, in place and at the same length, by the throwaway key's.
- tests/release/linux_update.py and windows_update.py serve the release folder from the fake
  shop and drive those launchers.
"""

import argparse
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
RELEASE = ROOT / "scripts" / "release.sh"
VERSION = "1.0.1"
PREVIOUS = "1.0.0"
BASE_URL = f"https://shop.orrimba.games/downloads/{VERSION}/"
PASSWORD = "throwaway password"
ARGS = None  # the command line's build folders


def make_key(folder, name, password=None):
    """A minisign key pair; encrypted with `password`, else unencrypted (-W)."""
    folder.mkdir(parents=True, exist_ok=True)
    args = ["minisign", "-G", "-f", "-p", str(folder / f"{name}.pub"), "-s", str(folder / f"{name}.key")]
    feed = f"{password}\n{password}\n" if password else ""
    if not password:
        args.append("-W")
    subprocess.run(args, input=feed, text=True, check=True, capture_output=True, timeout=60)
    return folder / f"{name}.key", folder / f"{name}.pub"


def key_text(pub):
    return base64.b64encode(Path(pub).read_bytes()).decode()


def rekey(program, old_text, new_text):
    """Replaces the update key compiled into `program`, in place."""
    data = Path(program).read_bytes()
    count = data.count(old_text.encode())
    assert count >= 1 and len(old_text) == len(new_text), (program, count)
    Path(program).write_bytes(data.replace(old_text.encode(), new_text.encode()))


def release(*args, env=None, timeout=3600):
    """Runs the release command; (exit status, output)."""
    full_env = dict(os.environ, **(env or {}))
    done = subprocess.run([str(RELEASE), *map(str, args)], env=full_env, capture_output=True,
                          text=True, stdin=subprocess.DEVNULL, timeout=timeout)
    return done.returncode, done.stdout + done.stderr


class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.linux = Path(ARGS.linux_build).resolve()
        cls.windows = Path(ARGS.windows_build).resolve()
        needed = [cls.linux / "testkey" / "orrimba", cls.linux / "testkey" / "update.pub",
                  cls.linux / "installer_kind",
                  cls.windows / "e2e_windows" / "testkey" / "orrimba_testhost.exe",
                  cls.windows / "installers" / f"Pelarong-{PREVIOUS}-x64-setup.exe"]
        missing = [str(p) for p in needed if not p.exists()]
        if missing:
            raise AssertionError(f"missing {missing}: build the Linux form with "
                                 "-DORRIMBA_TESTKEY_LAUNCHER=ON and the Windows form first")
        cls.work = Path(tempfile.mkdtemp(prefix="orrimba-release-test-"))
        os.chmod(cls.work, 0o755)
        cls.key, cls.pub = make_key(cls.work / "keys", "update", PASSWORD)
        cls.env = {"ORRIMBA_RELEASE_KEY_PASSWORD": PASSWORD}
        cls.previous = cls.make_previous_release()
        cls.notes = cls.work / "notes.txt"
        cls.notes.write_text("แก้ไขการอัปเดต\n", encoding="utf-8")
        cls.certificate, cls.pkcs12 = cls.make_signing_certificate()
        cls.env["ORRIMBA_AUTHENTICODE_PASSWORD"] = PASSWORD
        cls.out = cls.work / f"release-{VERSION}"
        started = time.monotonic()
        cls.status, cls.output = release(
            VERSION, "--key", cls.key, "--base-url", BASE_URL, "--out", cls.out,
            "--previous", cls.previous, "--notes", cls.notes,
            "--build-dir", cls.windows / "release-test", "--windows-deps-from", cls.windows,
            "--authenticode", cls.pkcs12, env=cls.env)
        print(f"release of {VERSION}: {time.monotonic() - started:.0f} s", file=sys.stderr)
        if cls.status != 0:
            raise AssertionError(f"the release failed ({cls.status}):\n{cls.output}")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def make_signing_certificate(cls):
        """A self-signed code-signing certificate and its key, as PKCS#12 with PASSWORD."""
        folder = cls.work / "authenticode"
        folder.mkdir()
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=Orrimba release test", "-addext", "extendedKeyUsage=codeSigning",
                        "-keyout", str(folder / "key.pem"), "-out", str(folder / "cert.pem")],
                       check=True, capture_output=True, timeout=60)
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", str(folder / "key.pem"),
                        "-in", str(folder / "cert.pem"), "-out", str(folder / "signing.p12"),
                        "-passout", f"pass:{PASSWORD}"], check=True, capture_output=True, timeout=60)
        return folder / "cert.pem", folder / "signing.p12"

    @classmethod
    def make_previous_release(cls):
        """1.0.0 as a release folder: the Windows build's installers, signed with the key."""
        folder = cls.work / f"release-{PREVIOUS}"
        folder.mkdir()
        platforms = {}
        for key, name in (("windows-x86_64-nsis", f"Pelarong-{PREVIOUS}-x64-setup.exe"),
                          ("windows-x86_64-msi", f"Pelarong-{PREVIOUS}-x64.msi"),
                          ("windows-x86_64", f"Pelarong-{PREVIOUS}-x64-setup.exe")):
            package = folder / name
            if not package.exists():
                shutil.copyfile(cls.windows / "installers" / name, package)
                subprocess.run(["minisign", "-S", "-s", str(cls.key), "-m", str(package),
                                "-t", f"file:{name}\tversion:{PREVIOUS}"], input=f"{PASSWORD}\n",
                               text=True, check=True, capture_output=True, timeout=60)
            signature = base64.b64encode(Path(f"{package}.minisig").read_bytes()).decode()
            platforms[key] = {"url": f"https://shop.orrimba.games/downloads/{PREVIOUS}/{name}",
                              "signature": signature}
        (folder / "latest.json").write_text(json.dumps({"version": PREVIOUS, "platforms": platforms}))
        return folder

    # -- what the release leaves

    def test_the_folder_holds_the_signed_packages_the_manifest_and_their_sums(self):
        deb = f"orrimba_{VERSION}_amd64.deb"
        nsis = f"Pelarong-{VERSION}-x64-setup.exe"
        msi = f"Pelarong-{VERSION}-x64.msi"
        packages = [deb, nsis, msi]
        self.assertEqual(sorted(p.name for p in self.out.iterdir()),
                         sorted(packages + [f"{p}.minisig" for p in packages]
                                + ["latest.json", "SHA256SUMS"]))
        manifest = json.loads((self.out / "latest.json").read_text())
        self.assertEqual(manifest["version"], VERSION)
        self.assertEqual(manifest["notes"], "แก้ไขการอัปเดต\n")
        self.assertRegex(manifest["pub_date"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        expected = {"linux-x86_64-deb": deb, "linux-x86_64": deb, "windows-x86_64-nsis": nsis,
                    "windows-x86_64-msi": msi, "windows-x86_64": nsis}
        self.assertEqual({k: e["url"] for k, e in manifest["platforms"].items()},
                         {k: BASE_URL + name for k, name in expected.items()})
        for key, name in expected.items():
            with self.subTest(key=key):
                # The manifest's signature is the .minisig file, which the minisign tool itself
                # accepts; its trusted comment names the file and the version.
                minisig = (self.out / f"{name}.minisig").read_bytes()
                self.assertEqual(base64.b64decode(manifest["platforms"][key]["signature"]), minisig)
                done = subprocess.run(["minisign", "-V", "-p", str(self.pub), "-m", str(self.out / name)],
                                      capture_output=True, text=True, timeout=60)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                comment = re.search(r"^Trusted comment: (.*)$", done.stdout, re.M).group(1)
                self.assertIn(f"file:{name}", comment.split("\t"))
                self.assertIn(f"version:{VERSION}", comment.split("\t"))
        # Authenticode: both installers, and the launcher each installs.
        stage = self.windows / "release-test" / "windows" / "installers"
        for program in (self.out / nsis, self.out / msi, stage / "stage-nsis" / "orrimba.exe",
                        stage / "stage-msi" / "orrimba.exe"):
            with self.subTest(authenticode=str(program)):
                done = subprocess.run(["osslsigncode", "verify", "-CAfile", str(self.certificate),
                                       "-in", str(program)], capture_output=True, text=True, timeout=60)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        done = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=self.out,
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(len(done.stdout.splitlines()), 7)  # every file but SHA256SUMS itself

    # -- what it refuses

    def assert_refused(self, args, message, env=None):
        out = self.work / f"refused-{time.monotonic_ns()}"
        status, output = release(*args, "--out", out, env=self.env if env is None else env)
        self.assertEqual(status, 1, output)
        self.assertIn("release: refused: ", output)
        self.assertRegex(output, message)
        self.assertFalse(out.exists(), "a refused release left its folder")
        self.assertEqual([p.name for p in self.work.glob(".refused-*")], [], "a partial folder was left")

    def test_bad_input_is_refused_before_anything_is_built(self):
        other_key, _ = make_key(self.work / "keys", "other")
        good = ["--key", self.key, "--base-url", BASE_URL, "--previous", self.previous]
        cases = [
            ("a wrong key", [VERSION, "--key", other_key, "--base-url", BASE_URL,
                             "--previous", self.previous],
             r"is not the key of the previous release 1\.0\.0 .*--change-key"),
            ("the same version", [PREVIOUS, *good], r"1\.0\.0 is not greater than the previous release 1\.0\.0"),
            ("an older version", ["0.9.9", *good], r"0\.9\.9 is not greater than the previous release"),
            ("a pre-release of the same version", ["1.0.0-rc.1", *good], r"not greater"),
            ("a version with a v", ["v1.0.1", *good], r"not a semantic version"),
            ("a plain http base URL", [VERSION, "--key", self.key, "--base-url",
                                       "http://shop.orrimba.games/downloads/", "--previous", self.previous],
             r"is not an https URL"),
            ("a base URL without a host", [VERSION, "--key", self.key, "--base-url", "https:///x/",
                                           "--previous", self.previous], r"is not an https URL"),
            ("no previous release named", [VERSION, "--key", self.key, "--base-url", BASE_URL],
             r"--previous DIR.*--first-release"),
        ]
        for what, args, message in cases:
            with self.subTest(what):
                self.assert_refused(args, message)
        with self.subTest("a wrong password"):
            self.assert_refused([VERSION, *good], r"cannot read the key \(a wrong password\?\)",
                                env={"ORRIMBA_RELEASE_KEY_PASSWORD": "wrong"})
        with self.subTest("no password and no terminal"):
            env = {k: v for k, v in os.environ.items() if k != "ORRIMBA_RELEASE_KEY_PASSWORD"}
            out = self.work / "no-password"
            done = subprocess.run([str(RELEASE), VERSION, *map(str, good), "--out", str(out)], env=env,
                                  capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
            self.assertEqual(done.returncode, 1)
            self.assertIn("set ORRIMBA_RELEASE_KEY_PASSWORD", done.stderr)
        with self.subTest("an existing release folder"):
            before = sorted(p.name for p in self.out.iterdir())
            status, output = release(VERSION, *good, "--out", self.out, env=self.env)
            self.assertEqual(status, 1, output)
            self.assertIn("already exists", output)
            self.assertEqual(sorted(p.name for p in self.out.iterdir()), before)

    def test_a_release_folder_with_a_fault_fails_the_check(self):
        """The check that ends every release, run on copies of the good folder, each with one
        fault."""
        def drop_msi(folder):
            (folder / f"Pelarong-{VERSION}-x64.msi").unlink()

        def drop_msi_entry(folder):
            manifest = json.loads((folder / "latest.json").read_text())
            del manifest["platforms"]["windows-x86_64-msi"]
            (folder / "latest.json").write_text(json.dumps(manifest))

        def swap_signatures(folder):
            manifest = json.loads((folder / "latest.json").read_text())
            p = manifest["platforms"]
            p["windows-x86_64-msi"]["signature"] = p["windows-x86_64-nsis"]["signature"]
            (folder / "latest.json").write_text(json.dumps(manifest))

        def wrong_url(folder):
            manifest = json.loads((folder / "latest.json").read_text())
            manifest["platforms"]["linux-x86_64-deb"]["url"] = BASE_URL.replace(VERSION, PREVIOUS) + \
                f"orrimba_{VERSION}_amd64.deb"
            (folder / "latest.json").write_text(json.dumps(manifest))

        def changed_package(folder):
            with open(folder / f"orrimba_{VERSION}_amd64.deb", "ab") as f:
                f.write(b"\0")

        cases = [
            ("the MSI missing", drop_msi,
             r"windows-x86_64-msi: its package 'Pelarong-1\.0\.1-x64\.msi' is not in"),
            ("no entry for MSI copies", drop_msi_entry,
             r"latest.json has no entry windows-x86_64-msi: copies of kind msi on windows"),
            ("the MSI's entry with the NSIS signature", swap_signatures,
             r"windows-x86_64-msi: the signature of Pelarong-1\.0\.1-x64\.msi does not verify"),
            ("a package URL outside the base URL", wrong_url,
             r"a 1\.0\.0 copy of kind deb on linux is not offered 1\.0\.1 from "
             + re.escape(BASE_URL)),
            ("a package changed after signing", changed_package, r"signature of orrimba_1\.0\.1_amd64\.deb does not verify"),
        ]
        for what, fault, message in cases:
            with self.subTest(what):
                copy = self.work / f"faulty-{time.monotonic_ns()}"
                shutil.copytree(self.out, copy)
                fault(copy)
                status, output = release(VERSION, "--key", self.pub, "--base-url", BASE_URL,
                                         "--out", copy, "--previous", self.previous, "--check",
                                         "--build-dir", self.windows / "release-test", env=self.env)
                self.assertEqual(status, 1, output)
                self.assertRegex(output, message)
        status, output = release(VERSION, "--key", self.key, "--base-url", BASE_URL, "--out", self.out,
                                 "--previous", self.previous, "--check",
                                 "--build-dir", self.windows / "release-test", env=self.env)
        self.assertEqual(status, 0, output)

    # -- the update from 1.0.0

    def launcher_env(self):
        return dict(os.environ, ORRIMBA_RELEASE_DIR=str(self.out), ORRIMBA_RELEASE_BASE_URL=BASE_URL,
                    ORRIMBA_RELEASE_STAGE=str(self.windows / "release-test" / "windows" / "installers"))

    def test_a_1_0_0_deb_copy_is_updated_to_the_release(self):
        copy = self.work / "linux-1.0.0"
        shutil.copytree(self.linux / "testkey", copy, symlinks=True)
        old, new = key_text(self.linux / "testkey" / "update.pub"), key_text(self.pub)
        for program in (copy / "orrimba", copy / "orrimba-gtk.so", copy / "webext" / "orrimba-webext.so"):
            rekey(program, old, new)
        subprocess.run([str(self.linux / "installer_kind"), str(copy / "orrimba-gtk.so"), "deb"],
                       check=True, capture_output=True)
        for p in (copy / "update.key", copy / "update.pub"):
            p.unlink(missing_ok=True)
        done = subprocess.run([sys.executable, str(ROOT / "tests" / "e2e" / "run.py"),
                               str(HERE / "linux_update.py"), "--binary", str(copy / "orrimba")],
                              env=self.launcher_env(), capture_output=True, text=True, timeout=900)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertRegex(done.stdout + done.stderr, r"(?m)^1 passed, 0 failed$")

    def test_1_0_0_nsis_and_msi_copies_are_updated_to_the_release(self):
        host = self.work / "windows-1.0.0" / "orrimba_testhost.exe"
        host.parent.mkdir()
        shutil.copyfile(self.windows / "e2e_windows" / "testkey" / "orrimba_testhost.exe", host)
        rekey(host, key_text(self.windows / "e2e_windows" / "testkey" / "update.pub"), key_text(self.pub))
        env = self.launcher_env()
        env["ORRIMBA_RELEASE_LAUNCHER"] = str(host)
        done = subprocess.run([sys.executable, str(ROOT / "tests" / "e2e_windows" / "run.py"),
                               str(HERE / "windows_update.py"), "--bin-dir", str(self.windows / "e2e_windows"),
                               "--prefix", str(self.windows / "wine-installers"), "--private-network"],
                              env=env, capture_output=True, text=True, timeout=900)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertRegex(done.stdout + done.stderr, r"(?m)^2 passed, 0 failed$")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--linux-build", required=True)
    parser.add_argument("--windows-build", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
