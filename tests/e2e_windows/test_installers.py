"""The Windows installers under wine, each as a user would meet it: a silent install puts the
launcher in %LOCALAPPDATA%\\Programs\\Pelarong with the orrimba: URL scheme, a Start-menu
shortcut and an uninstall entry, all for this user; a newer version installed over it (the
update) replaces it; the uninstaller removes all of it and leaves the user's data alone.

The installed launcher is checked byte for byte against the payload the build staged for that
installer, whose orrimba.exe says which installer installed it.
"""

import shutil
import tempfile
import unittest
from pathlib import Path

import installers as inst
from launcher_host import TestHost, exe
from wine_session import dos_path, wait_until

NEXT_VERSION = "1.0.1"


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

    def test_nsis_install_waits_for_the_running_launcher(self):
        # A silent install gives up while the launcher runs (its files are in use), and leaves
        # nothing; once the launcher has ended, the same install goes through.
        host = TestHost(self.folder, "running")
        try:
            host.wait_ready()
            status, out = install("nsis", inst.built_installer("nsis"))
            self.assertEqual(status, 2, out)
            self.assertFalse(inst.install_dir().exists())
        finally:
            host.kill()
        status, out = install("nsis", inst.built_installer("nsis"))
        self.assertEqual(status, 0, out)
        inst.assert_installed(self, "nsis", "1.0.0")
        self.uninstall("nsis")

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
