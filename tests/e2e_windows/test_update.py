"""The self-update under wine, from the offer to the installer: the test host built with the
update tests' key (e2e_windows/testkey/, as testkey/orrimba on Linux) asks the fake shop on
loopback, is offered version 1.0.1, the prompt's "อัปเดต" is pressed, and the launcher
downloads, verifies and hands the package to its installer, then ends with status 0.

The package is the one for the launcher's installer kind, which the copy under test carries in
its marker as an installer would have written it. Two cases install for real: the NSIS
installer and the MSI of version 1.0.1, made here from the build's payload and signed with the
test key; the update is then the installed copy. One case puts recording stand-ins in the
installers' place (the test tool, see testtool.cpp) to see the exact command lines.

Once its files are in place, each installer starts the installed orrimba.exe again, with no
arguments: a new first instance, which under wine (no WebView2 runtime) shows its
runtime-missing dialog, and that proves it started.

Needs the run's private network (run.py --private-network): the shop's name on loopback, its
throwaway certificate trusted by wine.
"""

import base64
import json
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import installers as inst
from launcher_host import TestHost, exe, testtool, x_tool
from wine_session import dos_path, wait_until

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "packaging" / "windows"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
from set_installer_kind import set_kind  # noqa: E402

VERSION = "1.0.1"
UPDATE_PATH = "/api/desktop/update"
PROMPT_TITLE = "Pelarong"
ACCEPT_BUTTON_ID = 100  # the prompt's first button, "อัปเดต" (task_dialog.cpp)
SHOP = "https://shop.orrimba.games"
PROMPT_TIMEOUT = 60
INSTALL_TIMEOUT = 90


def sign(path, key):
    """The signature text of a file as a manifest carries it, for VERSION."""
    subprocess.run(["minisign", "-S", "-s", str(key), "-m", str(path), "-x", f"{path}.minisig",
                    "-t", f"timestamp:{int(time.time())}\tfile:{path.name}\tversion:{VERSION}"],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL, timeout=30)
    return base64.b64encode(Path(f"{path}.minisig").read_bytes()).decode()


class Update(inst.UpdateShopCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.testkey = exe("testkey") / "update.key"
        cls.packages = inst.make_installers(VERSION, cls.folder / "packages")

    def setUp(self):
        super().setUp()
        self.hosts = []

    def tearDown(self):
        for host in self.hosts:
            host.kill()

    # -- the shop and the launcher

    def offer(self, packages):
        """The manifest offers VERSION with `packages` ({kind: bytes}) under their platform keys,
        and under the general key a package that is not served (404), so that only the kind's
        own key leads to an install."""
        platforms = {"windows-x86_64": {"url": f"{SHOP}/packages/general", "signature": "x"}}
        for kind, data in packages.items():
            path = self.folder / f"package-{kind}"
            path.write_bytes(data)
            self.shop.page(f"/packages/{kind}", data, content_type="application/octet-stream")
            platforms[f"windows-x86_64-{kind}"] = {"url": f"{SHOP}/packages/{kind}",
                                                   "signature": sign(path, self.testkey)}
        self.shop.page(UPDATE_PATH, json.dumps({"version": VERSION, "platforms": platforms}),
                       content_type="application/json")

    def launcher(self, kind, **env):
        """The test-key host as the installer of `kind` would have installed it, started."""
        folder = Path(tempfile.mkdtemp(prefix=f"host-{kind}-", dir=self.folder))
        program = folder / "orrimba_testhost.exe"
        data, count = set_kind(exe("testkey/orrimba_testhost.exe").read_bytes(), kind)
        self.assertEqual(count, 1)
        program.write_bytes(data)
        host = TestHost(folder, "host", program=program, **env)
        self.hosts.append(host)
        return host

    def accept_and_wait_for_exit(self, host):
        """Presses "อัปเดต" once the prompt is up; the launcher then ends with status 0."""
        def press():
            if host.proc.poll() is not None:
                raise AssertionError(f"the launcher ended ({host.proc.returncode}) before the "
                                     "update prompt")
            return testtool("press", PROMPT_TITLE, str(ACCEPT_BUTTON_ID), check=False)[0] == 0
        wait_until(press, PROMPT_TIMEOUT, "the update prompt", interval=0.3)
        self.assertEqual(host.wait_exit(), 0)

    def downloaded(self):
        return [r.path for r in self.shop.requests(path=None) if r.path.startswith("/packages/")]

    # -- the cases

    def check_installed_by_its_installer(self, kind):
        self.offer({k: p.read_bytes() for k, p in self.packages.items()})
        host = self.launcher(kind)
        self.accept_and_wait_for_exit(host)
        self.assertEqual(self.downloaded(), [f"/packages/{kind}"])
        check = self.shop.requests(path=UPDATE_PATH)
        self.assertEqual(len(check), 1)

        def installed():
            if kind == "nsis":
                entry = inst.reg_values(inst.NSIS_UNINSTALL_KEY) or {}
                return entry.get("DisplayVersion") == VERSION
            return any(p.get("ProductName") == inst.PRODUCT for p in inst.msi_products().values())
        wait_until(installed, INSTALL_TIMEOUT, f"the {kind} installer to install {VERSION}",
                   interval=1)
        # msiexec registers the product before it is done: wait for it to end too.
        wait_until(lambda: not self.installer_running(), INSTALL_TIMEOUT,
                   "the installer to end", interval=1)
        inst.assert_installed(self, kind, VERSION)
        self.close_relaunched_copy()
        inst.uninstall(self, kind, self.packages["msi"])
        inst.assert_nothing_installed(self, {})

    def test_nsis_copy_is_updated_by_the_nsis_installer(self):
        self.check_installed_by_its_installer("nsis")

    def test_msi_copy_is_updated_through_msiexec(self):
        self.check_installed_by_its_installer("msi")

    def test_installer_command_lines(self):
        """Recording stand-ins: the NSIS package is the test tool itself, and msiexec is the
        test tool in the prefix's system32 in place of wine's own, loaded for the launcher and
        its children only (wine sets %SystemRoot% itself, so it cannot point elsewhere)."""
        msiexec = inst.session().prefix / "drive_c" / "windows" / "system32" / "msiexec.exe"
        wine_msiexec = msiexec.read_bytes()
        native_msiexec = {"WINEDLLOVERRIDES": "mscoree,mshtml=;msiexec.exe=n"}
        cases = [
            ("nsis", exe("orrimba_testtool.exe").read_bytes(), {},
             r'^"?(?P<file>.*\\orrimba-update-[0-9a-f]{16}\\orrimba-update\.exe)"?'
             r' /P /UPDATE /R /ARGS$'),
            ("msi", self.packages["msi"].read_bytes(), native_msiexec,
             r'^"?C:\\windows\\System32\\msiexec\.exe"? /i "?(?P<file>.*'
             r'\\orrimba-update-[0-9a-f]{16}\\orrimba-update\.msi)"? /passive /promptrestart'
             r' AUTOLAUNCHAPP=True LAUNCHAPPARGS=""$'),
        ]
        try:
            shutil.copyfile(exe("orrimba_testtool.exe"), msiexec)
            for kind, package, env, command_line in cases:
                with self.subTest(kind=kind):
                    self.shop.reset()
                    self.offer({kind: package})
                    log = self.folder / f"recorded-{kind}.jsonl"
                    host = self.launcher(kind, ORRIMBA_RECORD_COMMAND_LINE=dos_path(log), **env)
                    self.accept_and_wait_for_exit(host)
                    recorded = wait_until(lambda: log.exists() and log.read_text().splitlines(),
                                          30, "the stand-in to be started")
                    self.assertEqual(len(recorded), 1)
                    self.assertRegex(json.loads(recorded[0])["command_line"], command_line)
                    self.assertEqual(self.downloaded(), [f"/packages/{kind}"])
        finally:
            msiexec.write_bytes(wine_msiexec)

    def test_the_offer_over_the_shop_page_on_the_webview2_runtime(self):
        """The shipped program (its test-key build) on the stand-in WebView2 runtime: the shop
        page is up when the offer comes, and accepting it closes the windows and starts the
        installer (the recording stand-in)."""
        import standin

        if not standin.standin_dll().exists():
            self.skipTest("the stand-in WebView2 runtime is not built")
        self.offer({"nsis": exe("orrimba_testtool.exe").read_bytes()})
        log = self.folder / "recorded-standin.jsonl"
        program, count = set_kind(exe("testkey/orrimba.exe").read_bytes(), "nsis")
        self.assertEqual(count, 1)
        folder = Path(tempfile.mkdtemp(prefix="standin-", dir=self.folder))
        app = standin.Launcher(folder, program=program,
                               env={"ORRIMBA_RECORD_COMMAND_LINE": dos_path(log)})
        try:
            view = app.wait_main_page()
            self.accept_and_wait_for_exit(app)
            recorded = wait_until(lambda: log.exists() and log.read_text().splitlines(), 30,
                                  "the installer to be started")
            self.assertRegex(json.loads(recorded[0])["command_line"], r" /P /UPDATE /R /ARGS$")
            self.assertEqual(self.downloaded(), ["/packages/nsis"])
            # The page stayed the shop's, with no other document over it.
            self.assertEqual([r["uri"] for r in app.records("document", view=view)], [SHOP + "/"])
        finally:
            app.kill()


if __name__ == "__main__":
    unittest.main()
