"""The Windows installers of the build under wine: where they install, what they register,
and which installer kind the installed launcher carries. Used by test_installers.py and
test_update.py.

The build puts them in <build>/installers, beside <build>/e2e_windows (the --bin-dir): the two
installers, the payload each one installs (stage-nsis/, stage-msi/) and make-installers.sh,
which makes both installers of that payload as another version.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import wine_session

PRODUCT = "Pelarong"
APP_ID = "com.orrimba.launcher"
SCHEME_KEY = r"HKCU\Software\Classes\orrimba"
NSIS_UNINSTALL_KEY = rf"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\{APP_ID}"
# Per-user Windows Installer products (wine keeps their uninstall entries under HKLM).
MSI_PRODUCTS_KEY = r"HKCU\Software\Microsoft\Installer\Products"
WEBVIEW2_USER_KEY = (r"HKCU\Software\Microsoft\EdgeUpdate\Clients"
                     r"\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}")
KIND_PREFIX = b"\x7forrimba-installer-kind:"  # src/update/installer_kind.hpp
KIND_FIELD_SIZE = 16
FILE_LIST = "installed-files.txt"  # the NSIS installer's list of what it installed
TOOL_TIMEOUT = 60


def session():
    return wine_session.SESSION


def build_dir():
    return wine_session.BIN_DIR.parent / "installers"


def built_installer(kind, version="1.0.0"):
    suffix = "-setup.exe" if kind == "nsis" else ".msi"
    return build_dir() / f"{PRODUCT}-{version}-x64{suffix}"


def make_installers(version, out_dir, env=None):
    """Both installers of the build's payload, as `version`: {kind: path}. `env`: the
    environment of the script (its signing settings), else this process's."""
    out_dir.mkdir(parents=True, exist_ok=True)
    subprocess.run([str(build_dir() / "make-installers.sh"), version, str(out_dir)], check=True,
                   capture_output=True, timeout=120, env=env)
    return {"nsis": out_dir / f"{PRODUCT}-{version}-x64-setup.exe",
            "msi": out_dir / f"{PRODUCT}-{version}-x64.msi"}


def sdk_loader():
    """The WebView2 SDK's own WebView2Loader.dll that this build restored (its cache names it)."""
    cache = (wine_session.BIN_DIR.parent / "CMakeCache.txt").read_text()
    def value(name):
        return re.search(rf"^{name}:[A-Z]+=(.*)$", cache, re.M).group(1)
    package = f"microsoft.web.webview2/{value('ORRIMBA_WEBVIEW2_VERSION')}".lower()
    return Path(value("ORRIMBA_WEBVIEW2_ROOT")) / "packages" / package / "build/native/x64/WebView2Loader.dll"


def staged_payload(kind):
    """{file name: bytes} that the installer of `kind` installs beside its uninstaller."""
    stage = build_dir() / f"stage-{kind}"
    return {p.name: p.read_bytes() for p in stage.iterdir() if p.is_file()}


def user():
    return os.environ.get("USER") or "root"


def profile():
    return session().prefix / "drive_c" / "users" / user()


def local_app_data():
    return profile() / "AppData" / "Local"


def roaming_app_data():
    return profile() / "AppData" / "Roaming"


def install_dir():
    return local_app_data() / "Programs" / PRODUCT


def windows_install_dir():
    return rf"C:\users\{user()}\AppData\Local\Programs\{PRODUCT}"


def shortcut():
    return roaming_app_data() / "Microsoft" / "Windows" / "Start Menu" / "Programs" / f"{PRODUCT}.lnk"


def wine(program, *args, timeout=TOOL_TIMEOUT):
    """Runs a Windows program to its end; (status, stdout)."""
    status, out, _ = session().run(program, args, timeout=timeout)
    return status, out


_VALUE = re.compile(r"^    (.+?)    (REG_\w+)(?:    (.*))?$")


def reg_query(key):
    """What `reg query` prints of a registry key, or None when the key does not exist."""
    status, out = wine("reg", "query", key)
    if status != 0:
        # Only a missing key is an answer; any other failure of reg would look like one.
        if "Unable to find the specified registry key" in out:
            return None
        raise AssertionError(f"reg query {key} failed ({status}): {out.strip()}")
    return out


def reg_values(key):
    """The values of a registry key as {name: text} ("" names the default value), or None
    when the key does not exist."""
    out = reg_query(key)
    if out is None:
        return None
    values = {}
    for line in out.splitlines():
        m = _VALUE.match(line.rstrip("\r"))
        if m:
            name = "" if m.group(1) == "(Default)" else m.group(1)
            values[name] = m.group(3) or ""
    return values


def reg_subkeys(key):
    out = reg_query(key)
    if out is None:
        return []
    prefix = key.replace("HKCU", "HKEY_CURRENT_USER").lower() + "\\"
    return [line.strip()[len(prefix):] for line in out.splitlines()
            if line.strip().lower().startswith(prefix)]


def reg_set(key, name, value):
    status, out = wine("reg", "add", key, "/v", name, "/d", value, "/f")
    assert status == 0, out


def reg_delete(key):
    wine("reg", "delete", key, "/f")


def msi_products():
    """{packed product code: its values} of the per-user Windows Installer products."""
    return {code: reg_values(rf"{MSI_PRODUCTS_KEY}\{code}") for code in reg_subkeys(MSI_PRODUCTS_KEY)}


def installer_kind(program):
    """The kind written in a program file's marker ("nsis", "msi", ...), or None."""
    data = Path(program).read_bytes()
    at = data.find(KIND_PREFIX)
    if at < 0:
        return None
    field = data[at + len(KIND_PREFIX):at + len(KIND_PREFIX) + KIND_FIELD_SIZE]
    return field.rstrip(b"\0").decode("ascii", "replace")


# -- what an install leaves (assertions of a unittest.TestCase `test`)


def assert_installed(test, kind, version, payload=None):
    """The launcher of `kind`'s installer, as `version`, is installed for this user: `payload`
    ({file name: bytes}), by default this build's staged payload."""
    payload = staged_payload(kind) if payload is None else payload
    expected = set(payload) | ({"uninstall.exe", FILE_LIST} if kind == "nsis" else set())
    folder = install_dir()
    test.assertEqual({p.name for p in folder.iterdir()}, expected)
    if kind == "nsis":
        # What the next version removes when it no longer ships it.
        test.assertEqual(set((folder / FILE_LIST).read_text().splitlines()), set(payload))
    for name, data in payload.items():
        test.assertEqual((folder / name).read_bytes(), data, name)
    test.assertEqual(installer_kind(folder / "orrimba.exe"), kind)
    # The loader beside the launcher is Microsoft's, never the tests' stand-in runtime.
    test.assertEqual((folder / "WebView2Loader.dll").read_bytes(), sdk_loader().read_bytes(),
                     "the installed WebView2Loader.dll is not the SDK's")

    exe = windows_install_dir() + r"\orrimba.exe"
    test.assertEqual(reg_values(SCHEME_KEY), {"": "URL:Pelarong", "URL Protocol": ""})
    test.assertEqual(reg_values(SCHEME_KEY + r"\DefaultIcon"), {"": f'"{exe}",0'})
    test.assertEqual(reg_values(SCHEME_KEY + r"\shell\open\command"), {"": f'"{exe}" "%1"'})

    link = shortcut().read_bytes()
    test.assertTrue(exe.encode("utf-16-le") in link or exe.encode() in link,
                    "the Start-menu shortcut does not name the installed launcher")

    if kind == "nsis":
        entry = reg_values(NSIS_UNINSTALL_KEY)
        uninstaller = windows_install_dir() + r"\uninstall.exe"
        for name, value in {"DisplayName": "Pelarong", "DisplayVersion": version,
                            "Publisher": "Orrimba", "DisplayIcon": f'"{exe}",0',
                            "InstallLocation": windows_install_dir(),
                            "UninstallString": f'"{uninstaller}"',
                            "QuietUninstallString": f'"{uninstaller}" /S'}.items():
            test.assertEqual(entry.get(name), value, name)
        test.assertEqual(msi_products(), {})
    else:
        products = list(msi_products().values())
        test.assertEqual(len(products), 1, "exactly one Pelarong product")
        test.assertEqual(products[0]["ProductName"], "Pelarong")
        major, minor, patch = (int(n) for n in version.split("."))
        test.assertEqual(int(products[0]["Version"], 16), major << 24 | minor << 16 | patch)
        test.assertIsNone(reg_values(NSIS_UNINSTALL_KEY))


def assert_nothing_installed(test, user_data):
    """Nothing of the launcher's is installed; `user_data` ({path: bytes}) is intact."""
    test.assertFalse(install_dir().exists())
    test.assertIsNone(reg_values(SCHEME_KEY))
    test.assertIsNone(reg_values(NSIS_UNINSTALL_KEY))
    test.assertEqual(msi_products(), {})
    test.assertFalse(shortcut().exists())
    for path, data in user_data.items():
        test.assertEqual(path.read_bytes(), data, f"the user's {path.name}")


def uninstall(test, kind, msi_package):
    """Removes the installed launcher as the user would: msiexec /x, or the NSIS uninstaller
    named by its uninstall entry (which goes on from a copy of itself and returns at once)."""
    if kind == "msi":
        status, out = wine("msiexec", "/x", wine_session.dos_path(msi_package), "/qn")
        test.assertEqual(status, 0, out)
        return
    command = reg_values(NSIS_UNINSTALL_KEY)["QuietUninstallString"]
    status, out = wine(command.split('"')[1], "/S")
    test.assertEqual(status, 0, out)
    wine_session.wait_until(lambda: not install_dir().exists()
                            and reg_values(NSIS_UNINSTALL_KEY) is None, 60,
                            "the uninstaller to finish")


def remove_leftovers():
    """After a failed test: whatever an install left, removed by force (no uninstaller), so
    that the next test starts from nothing."""
    import shutil

    for code in reg_subkeys(MSI_PRODUCTS_KEY):
        values = reg_values(rf"{MSI_PRODUCTS_KEY}\{code}") or {}
        if values.get("ProductName") == PRODUCT:
            # The packed code back to the product code msiexec takes.
            c = code
            parts = [c[0:8][::-1], c[8:12][::-1], c[12:16][::-1]]
            rest = "".join(c[i:i + 2][::-1] for i in range(16, 32, 2))
            wine("msiexec", "/x", "{" + "-".join(parts + [rest[:4], rest[4:]]) + "}", "/qn")
    reg_delete(SCHEME_KEY)
    reg_delete(NSIS_UNINSTALL_KEY)
    shutil.rmtree(install_dir(), ignore_errors=True)
    shortcut().unlink(missing_ok=True)


# -- the shop that offers updates


class UpdateShopCase(unittest.TestCase):
    """Cases that update against the fake shop: it serves https on the run's private network
    (run.py --private-network), the machine has the WebView2 runtime, so a passive install asks
    nothing, and `cls.folder` is a scratch folder. Without that network, `without_network` is
    raised."""

    folder_prefix = "orrimba-e2e-update-"
    without_network = unittest.SkipTest

    @classmethod
    def setUpClass(cls):
        if getattr(wine_session, "TLS_DIR", None) is None:
            raise cls.without_network("needs run.py --private-network")
        sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
        import fake_shop  # noqa: E402

        cls.folder = Path(tempfile.mkdtemp(prefix=cls.folder_prefix))
        tls = wine_session.TLS_DIR
        cls.shop = fake_shop.Shop(str(tls / "server.pem"), str(tls / "server.key"))
        cls.shop.start(ports=((fake_shop.HTTPS_PORT, "https"),))
        reg_set(WEBVIEW2_USER_KEY, "pv", "120.0.2210.91")

    @classmethod
    def tearDownClass(cls):
        reg_delete(WEBVIEW2_USER_KEY)
        cls.shop.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        remove_leftovers()
        self.shop.reset()

    def installer_running(self):
        status, out = wine("tasklist")
        return status == 0 and re.search(r"(?im)^(orrimba-update\S*|msiexec)\.exe", out)

    def close_relaunched_copy(self):
        """The installed orrimba.exe, started by the installer with no arguments, shows the
        runtime-missing dialog; closed, it ends (the uninstaller would wait for it)."""
        from launcher_host import x_tool

        installed = windows_install_dir() + "\\orrimba.exe"

        def dialog():
            out = x_tool(["xdotool", "search", "--onlyvisible", "--name", "^Pelarong$"],
                         check=False)
            for window in out.split():
                pid = x_tool(["xdotool", "getwindowpid", window], check=False).strip()
                # Windows paths: letters in any case.
                if pid and [a.lower() for a in command_line(pid) or []] == [installed.lower()]:
                    return window, pid
            return None
        window, pid = wine_session.wait_until(
            dialog, 90, "the installed launcher started again, with no arguments", interval=0.5)
        x_tool(["xdotool", "windowactivate", "--sync", window, "key", "--delay", "100", "alt+F4"])
        wine_session.wait_until(lambda: not Path(f"/proc/{pid}").exists(), 30,
                                "the relaunched copy to end")


def command_line(pid):
    """The arguments of a process as wine shows them (the program's Windows path first). Wine
    pads the area with NULs: the empty strings at its end are not arguments."""
    try:
        parts = Path(f"/proc/{pid}/cmdline").read_bytes().decode(errors="replace").split("\0")
    except OSError:
        return None
    while parts and parts[-1] == "":
        parts.pop()
    return parts
