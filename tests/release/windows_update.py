"""1.0.0 copies installed by the NSIS installer and by the MSI are offered the release, verify it
and hand it to its own installer, which installs the released launcher for real.

Run by test_release.py through tests/e2e_windows/run.py --private-network, with in the
environment ORRIMBA_RELEASE_DIR (the release folder, served by the fake shop under
ORRIMBA_RELEASE_BASE_URL, its latest.json as the update endpoint's answer),
ORRIMBA_RELEASE_LAUNCHER (the re-keyed 1.0.0 test host) and ORRIMBA_RELEASE_STAGE (the release
build's installers folder, whose stage-<kind>/ is what each installer installs).
"""

import os
import re
import sys
import tempfile
import unittest
import urllib.parse
from pathlib import Path

import installers as inst
from launcher_host import TestHost, testtool
from wine_session import wait_until

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "packaging" / "windows"))
from set_installer_kind import set_kind  # noqa: E402

VERSION = "1.0.1"
UPDATE_PATH = "/api/desktop/update"
PROMPT_TITLE = "Pelarong"
ACCEPT_BUTTON_ID = 100  # the prompt's first button, "อัปเดต"
INSTALL_TIMEOUT = 90
RELEASE = Path(os.environ.get("ORRIMBA_RELEASE_DIR", "/nonexistent"))
BASE_PATH = urllib.parse.urlsplit(os.environ.get("ORRIMBA_RELEASE_BASE_URL", "")).path
LAUNCHER = Path(os.environ.get("ORRIMBA_RELEASE_LAUNCHER", "/nonexistent"))
STAGE = Path(os.environ.get("ORRIMBA_RELEASE_STAGE", "/nonexistent"))


class ReleasedUpdate(inst.UpdateShopCase):
    folder_prefix = "orrimba-release-update-"
    without_network = AssertionError

    def setUp(self):
        super().setUp()
        for f in RELEASE.iterdir():
            self.shop.page(BASE_PATH + f.name, f.read_bytes(), content_type="application/octet-stream")
        self.shop.page(UPDATE_PATH, (RELEASE / "latest.json").read_text(), content_type="application/json")
        self.host = None

    def tearDown(self):
        if self.host:
            self.host.kill()

    def check_updated_by_its_installer(self, kind, package):
        folder = Path(tempfile.mkdtemp(prefix=f"host-{kind}-", dir=self.folder))
        program = folder / "orrimba_testhost.exe"
        data, count = set_kind(LAUNCHER.read_bytes(), kind)
        self.assertEqual(count, 1)
        program.write_bytes(data)
        self.host = TestHost(folder, "host", program=program)

        def press():
            if self.host.proc.poll() is not None:
                raise AssertionError(f"the launcher ended ({self.host.proc.returncode}) before the prompt")
            return testtool("press", PROMPT_TITLE, str(ACCEPT_BUTTON_ID), check=False)[0] == 0
        wait_until(press, 60, "the update prompt", interval=0.3)
        self.assertEqual(self.host.wait_exit(), 0)
        downloads = [r.path for r in self.shop.requests() if r.path.startswith(BASE_PATH)]
        self.assertEqual(downloads, [BASE_PATH + package])

        def installed():
            if kind == "nsis":
                return (inst.reg_values(inst.NSIS_UNINSTALL_KEY) or {}).get("DisplayVersion") == VERSION
            return any(p.get("ProductName") == inst.PRODUCT for p in inst.msi_products().values())
        wait_until(installed, INSTALL_TIMEOUT, f"the {kind} installer to install {VERSION}", interval=1)
        wait_until(lambda: not self.installer_running(), INSTALL_TIMEOUT, "the installer to end", interval=1)
        # Installed: the released launcher of this kind, as the release build staged it.
        stage = STAGE / f"stage-{kind}"
        inst.assert_installed(self, kind, VERSION,
                              payload={p.name: p.read_bytes() for p in stage.iterdir() if p.is_file()})
        # The installer starts the released launcher again: closed, it lets the uninstall go on.
        self.close_relaunched_copy()
        inst.uninstall(self, kind, RELEASE / f"Pelarong-{VERSION}-x64.msi")
        inst.assert_nothing_installed(self, {})

    def test_an_nsis_copy_is_updated_by_the_released_nsis_installer(self):
        self.check_updated_by_its_installer("nsis", f"Pelarong-{VERSION}-x64-setup.exe")

    def test_an_msi_copy_is_updated_by_the_released_msi(self):
        self.check_updated_by_its_installer("msi", f"Pelarong-{VERSION}-x64.msi")


if __name__ == "__main__":
    unittest.main()
