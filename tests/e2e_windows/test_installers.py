"""The Windows installers under wine, each as a user would meet it: a silent install puts the
launcher in %LOCALAPPDATA%\\Programs\\Pelarong with the orrimba: URL scheme, a Start-menu
shortcut and an uninstall entry, all for this user; a newer version installed over it (the
update) replaces it; the uninstaller removes all of it and leaves the user's data alone.

The installed launcher is checked byte for byte against the payload the build staged for that
installer, whose orrimba.exe says which installer installed it.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

import installers as inst
from launcher_host import TestHost, exe
from wine_session import dos_path, wait_until

NEXT_VERSION = "1.0.1"
SIGN_SCRIPT = Path(__file__).resolve().parents[2] / "packaging" / "windows" / "authenticode_sign.py"


def install(kind, package, *extra):
    if kind == "nsis":
        return inst.wine(package, "/S", *extra)
    return inst.wine("msiexec", "/i", dos_path(package), "/qn", *extra)


class Installers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = Path(tempfile.mkdtemp(prefix="orrimba-e2e-installers-"))
        cls.next = inst.make_installers(NEXT_VERSION, cls.folder / "next")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        inst.remove_leftovers()
        # The user's data, which no installer may touch.
        self.user_data = {
            inst.roaming_app_data() / inst.APP_ID / "library.json": b'{"games":[]}',
            inst.local_app_data() / inst.APP_ID / "EBWebView" / "Cookies": b"cookie jar",
        }
        for path, data in self.user_data.items():
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)

    def tearDown(self):
        shutil.rmtree(inst.roaming_app_data() / inst.APP_ID, ignore_errors=True)
        shutil.rmtree(inst.local_app_data() / inst.APP_ID, ignore_errors=True)

    # -- the cases

    def uninstall(self, kind):
        inst.uninstall(self, kind, self.next["msi"])

    def check_installer(self, kind, update_arguments):
        status, out = install(kind, inst.built_installer(kind))
        self.assertEqual(status, 0, out)
        inst.assert_installed(self, kind, "1.0.0")

        # The same again, then the next version over it, as the update runs it.
        status, out = install(kind, inst.built_installer(kind))
        self.assertEqual(status, 0, out)
        inst.assert_installed(self, kind, "1.0.0")
        status, out = install(kind, self.next[kind], *update_arguments)
        self.assertEqual(status, 0, out)
        inst.assert_installed(self, kind, NEXT_VERSION)

        self.uninstall(kind)
        inst.assert_nothing_installed(self, self.user_data)

    def test_nsis_installer(self):
        self.check_installer("nsis", ["/UPDATE"])

    def test_msi_package(self):
        self.check_installer("msi", [])

    def test_each_installer_waits_for_the_running_launcher(self):
        """A launcher that ends within the installer's wait (the self-update ends it right
        after starting the installer) lets the install go through. One that stays running
        holds its files in use: a silent install, which can ask nobody to close it, gives up
        and leaves nothing, and a silent removal leaves the installed copy as it was."""
        # 1603, the package's action failed: wine's exit status keeps its low 8 bits.
        gave_up = {"nsis": 2, "msi": 1603 % 256}
        msi_log = self.folder / "running.log"
        logged = {"nsis": (), "msi": ("/l*v", dos_path(msi_log))}

        def gave_up_on_the_launcher(kind, status, out):
            self.assertEqual(status, gave_up[kind], out)
            if kind == "msi":
                self.assertIn("Pelarong is still running",
                              msi_log.read_bytes().decode(errors="replace"))
                msi_log.unlink()

        for kind in ("nsis", "msi"):
            with self.subTest(kind=kind):
                host = TestHost(self.folder, f"running-{kind}")
                try:
                    host.wait_ready()
                    status, out = install(kind, inst.built_installer(kind), *logged[kind])
                    gave_up_on_the_launcher(kind, status, out)
                    self.assertFalse(inst.install_dir().exists())

                    ending = threading.Timer(4, host.kill)
                    ending.start()
                    try:
                        status, out = install(kind, inst.built_installer(kind))
                    finally:
                        ending.join()
                    self.assertEqual(status, 0, out)
                    inst.assert_installed(self, kind, "1.0.0")
                finally:
                    host.kill()
                if kind == "msi":
                    host = TestHost(self.folder, "running-msi-removal")
                    try:
                        host.wait_ready()
                        status, out = inst.wine("msiexec", "/x",
                                                dos_path(inst.built_installer(kind)), "/qn",
                                                *logged[kind])
                        gave_up_on_the_launcher(kind, status, out)
                        inst.assert_installed(self, kind, "1.0.0")
                    finally:
                        host.kill()
                self.uninstall(kind)
                inst.assert_nothing_installed(self, self.user_data)

    def test_the_msi_asks_the_user_to_close_the_running_launcher(self):
        """Run with its own window, the package asks, in Thai, once the wait is over: Cancel
        leaves nothing installed, and Retry after the launcher ended goes on with the install."""
        def message(proc):
            def text():
                if proc.poll() is not None:
                    raise AssertionError(f"msiexec ended ({proc.returncode}) without asking")
                status, out = inst.wine(exe("orrimba_testtool.exe"), "dialog-text",
                                        "Windows Installer")
                return out if status == 0 and out.strip() else None
            return wait_until(text, 60, "the package's message", interval=0.3)

        def answer(proc, button):
            status, out = inst.wine(exe("orrimba_testtool.exe"), "click", "Windows Installer",
                                    str(button))
            self.assertEqual(status, 0, out)
            return proc.wait(120)

        host = TestHost(self.folder, "running-msi-ui")
        package = dos_path(inst.built_installer("msi"))
        try:
            host.wait_ready()
            for button, status in ((2, 1602 % 256), (4, 0)):  # IDCANCEL: user exit; IDRETRY
                proc = inst.session().start("msiexec", ["/i", package])
                try:
                    self.assertIn("Pelarong ยังเปิดอยู่ ปิด Pelarong ก่อน", message(proc))
                    if button == 4:
                        host.kill()
                    self.assertEqual(answer(proc, button), status)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait(10)
                if button == 2:
                    self.assertFalse(inst.install_dir().exists())
        finally:
            host.kill()
        inst.assert_installed(self, "msi", "1.0.0")
        self.uninstall("msi")
        inst.assert_nothing_installed(self, self.user_data)

    def test_nsis_update_keeps_a_removed_shortcut_removed(self):
        status, out = install("nsis", inst.built_installer("nsis"))
        self.assertEqual(status, 0, out)
        inst.shortcut().unlink()
        status, out = install("nsis", self.next["nsis"], "/UPDATE")
        self.assertEqual(status, 0, out)
        self.assertFalse(inst.shortcut().exists())
        self.uninstall("nsis")
        inst.assert_nothing_installed(self, self.user_data)


    def test_an_nsis_update_removes_files_no_longer_shipped(self):
        """An earlier version shipped a file this one does not: the update removes it, as
        that version's list of installed files names it; a file of the user's stays."""
        status, out = install("nsis", inst.built_installer("nsis"))
        self.assertEqual(status, 0, out)
        folder = inst.install_dir()
        (folder / "old-helper.dll").write_bytes(b"MZ earlier version")
        listed = folder / inst.FILE_LIST
        listed.write_text(listed.read_text() + "old-helper.dll\r\n..\\outside.txt\r\n")
        outside = folder.parent / "outside.txt"
        outside.write_bytes(b"not the installer's")
        (folder / "notes.txt").write_bytes(b"the user's own")
        try:
            status, out = install("nsis", self.next["nsis"], "/UPDATE")
            self.assertEqual(status, 0, out)
            self.assertFalse((folder / "old-helper.dll").exists())
            self.assertEqual((folder / "notes.txt").read_bytes(), b"the user's own")
            self.assertEqual(outside.read_bytes(), b"not the installer's")
            (folder / "notes.txt").unlink()
            inst.assert_installed(self, "nsis", NEXT_VERSION)
        finally:
            outside.unlink(missing_ok=True)
        self.uninstall("nsis")
        inst.assert_nothing_installed(self, self.user_data)

    def test_each_installer_refuses_to_install_over_the_other_kind(self):
        """An NSIS copy and an MSI copy would share one folder and one orrimba: key, and
        removing one would break the other: the second installer stops, changing nothing."""
        for first, second in (("nsis", "msi"), ("msi", "nsis")):
            with self.subTest(first=first, second=second):
                status, out = install(first, inst.built_installer(first))
                self.assertEqual(status, 0, out)
                status, out = install(second, self.next[second])
                self.assertNotEqual(status, 0, out)
                inst.assert_installed(self, first, "1.0.0")
                inst.uninstall(self, first, inst.built_installer("msi"))
                inst.assert_nothing_installed(self, self.user_data)

    def test_the_msi_speaks_thai(self):
        """wixl writes no Thai: the package's messages get it afterwards, in the Thai code page
        that Windows Installer reads them through."""
        for package in (inst.built_installer("msi"), self.next["msi"]):
            with self.subTest(package=package.name):
                def export(table):
                    return subprocess.run(["msiinfo", "export", str(package), table],
                                          capture_output=True, check=True, timeout=60).stdout
                self.assertIn(b"874\t_ForceCodepage", export("_ForceCodepage"))
                conditions = export("LaunchCondition").decode("utf-8")
                self.assertIn("Pelarong ติดตั้งไว้แล้วด้วยโปรแกรมติดตั้ง (.exe)", conditions)
                self.assertIn("มี Pelarong รุ่นที่ใหม่กว่านี้ติดตั้งอยู่แล้ว", conditions)


class Authenticode(unittest.TestCase):
    """With a certificate, the build signs what it ships: the launcher (with the build's own
    signing step), both installers, and the uninstaller that the NSIS setup writes."""

    PASSWORD = "throwaway password"

    @classmethod
    def setUpClass(cls):
        cls.folder = Path(tempfile.mkdtemp(prefix="orrimba-e2e-authenticode-"))
        cls.certificate = cls.folder / "cert.pem"
        cls.pkcs12 = cls.folder / "signing.p12"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=Orrimba signing test", "-addext",
                        "extendedKeyUsage=codeSigning", "-keyout", str(cls.folder / "key.pem"),
                        "-out", str(cls.certificate)], check=True, capture_output=True, timeout=60)
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", str(cls.folder / "key.pem"),
                        "-in", str(cls.certificate), "-out", str(cls.pkcs12),
                        "-passout", f"pass:{cls.PASSWORD}"], check=True, capture_output=True,
                       timeout=60)
        cls.env = {**os.environ, "ORRIMBA_AUTHENTICODE_PKCS12": str(cls.pkcs12),
                   "ORRIMBA_AUTHENTICODE_PASSWORD": cls.PASSWORD}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        inst.remove_leftovers()

    def verify(self, program):
        done = subprocess.run(["osslsigncode", "verify", "-CAfile", str(self.certificate),
                               "-in", str(program)], capture_output=True, text=True, timeout=60)
        return done.returncode == 0, done.stdout + done.stderr

    def test_a_signing_build_signs_the_launcher_the_installers_and_the_uninstaller(self):
        signed = inst.make_installers("1.0.0", self.folder / "signed", env=self.env)
        launcher = self.folder / "orrimba.exe"
        shutil.copyfile(inst.build_dir() / "stage-nsis" / "orrimba.exe", launcher)
        subprocess.run([sys.executable, str(SIGN_SCRIPT), "--pkcs12", str(self.pkcs12), str(launcher),
                        "Pelarong"], check=True, capture_output=True, env=self.env, timeout=60)
        status, out = install("nsis", signed["nsis"])
        self.assertEqual(status, 0, out)
        try:
            for program in (launcher, signed["nsis"], signed["msi"],
                            inst.install_dir() / "uninstall.exe"):
                with self.subTest(program=program.name):
                    ok, report = self.verify(program)
                    self.assertTrue(ok, report)
            # The unsigned build's own, and what the check says of it.
            ok, report = self.verify(inst.built_installer("nsis"))
            self.assertFalse(ok, report)
        finally:
            inst.uninstall(self, "nsis", signed["msi"])

    def test_a_certificate_without_its_password_fails_the_build(self):
        env = {k: v for k, v in self.env.items() if k != "ORRIMBA_AUTHENTICODE_PASSWORD"}
        with self.assertRaises(subprocess.CalledProcessError) as failed:
            inst.make_installers("1.0.0", self.folder / "no-password", env=env)
        self.assertIn(b"ORRIMBA_AUTHENTICODE_PASSWORD", failed.exception.stdout
                      + failed.exception.stderr)


class WebView2Warning(unittest.TestCase):
    """An interactive NSIS install warns first when the WebView2 runtime is missing (no
    EdgeUpdate client, per machine or per user, with a version other than 0.0.0.0)."""

    SETUP_TITLE = "Pelarong Setup"

    def first_dialog_texts(self, proc):
        def texts():
            if proc.poll() is not None:
                raise AssertionError(f"the installer ended ({proc.returncode})")
            status, out = inst.wine(exe("orrimba_testtool.exe"), "dialog-text", self.SETUP_TITLE)
            return out.splitlines() if status == 0 and out.strip() else None
        return wait_until(texts, 60, "the installer's first dialog", interval=0.3)

    def test_warns_only_without_the_runtime(self):
        cases = [(None, True), ("0.0.0.0", True), ("120.0.2210.91", False)]
        try:
            for version, warned in cases:
                with self.subTest(version=version):
                    if version is None:
                        inst.reg_delete(inst.WEBVIEW2_USER_KEY)
                    else:
                        inst.reg_set(inst.WEBVIEW2_USER_KEY, "pv", version)
                    proc = inst.session().start(inst.built_installer("nsis"))
                    try:
                        texts = self.first_dialog_texts(proc)
                    finally:
                        proc.kill()
                        proc.wait(10)
                    self.assertEqual(any("WebView2" in t for t in texts), warned, texts)
        finally:
            inst.reg_delete(inst.WEBVIEW2_USER_KEY)
        self.assertFalse(inst.install_dir().exists())


if __name__ == "__main__":
    unittest.main()
