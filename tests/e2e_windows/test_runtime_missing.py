"""orrimba.exe itself on a machine without the WebView2 runtime (as wine is): instead of
ending without a word, it shows a Thai dialog that names the missing runtime and offers its
download page, then ends with status 1.

orrimba.exe and WebView2Loader.dll are in the build folder, the parent of --bin-dir. Wine's
dialog font, its own Tahoma, has no Thai, and wine rewrites Tahoma's font links each time a
program starts; so the prefix replaces Tahoma with the Thai font Loma (Debian's
fonts-thai-tlwg, which has Latin too), as Windows' own Tahoma shows Thai. A screenshot of the
dialog is kept beside the prefix, in e2e-windows-screenshots/ (PNG, with ImageMagick's import
when installed).
"""

import shutil
import subprocess
import unittest

import wine_session
from launcher_host import LauncherTestCase, read_jsonl, session, wine_tool, x_tool
from wine_session import log, wait_until

DIALOG_TITLE = "Pelarong"
DOWNLOAD_PAGE = "https://developer.microsoft.com/microsoft-edge/webview2/"
FONT_REPLACEMENTS = r"HKCU\Software\Wine\Fonts\Replacements"


class RuntimeMissing(LauncherTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        wine_tool("reg", "add", FONT_REPLACEMENTS, "/v", "Tahoma", "/t", "REG_SZ", "/d", "Loma",
                  "/f")
        cls.exe = wine_session.BIN_DIR.parent / "orrimba.exe"

    def start_launcher(self):
        self.assertTrue(self.exe.exists(), f"{self.exe} is not built")
        self.assertTrue((self.exe.parent / "WebView2Loader.dll").exists(),
                        "WebView2Loader.dll is not beside orrimba.exe")
        proc = session().start(self.exe, stdout=subprocess.DEVNULL)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait(10)))
        return proc

    def dialog(self, proc):
        """The dialog's X window, once shown and focusable."""
        def find():
            if proc.poll() is not None:
                raise AssertionError(f"orrimba.exe ended ({proc.returncode}) without a dialog")
            out = x_tool(["xdotool", "search", "--onlyvisible", "--name",
                          f"^{DIALOG_TITLE}$"], check=False)
            for window in reversed(out.split()):
                # wine may replace a window while it sets it up: take one that takes focus.
                if subprocess.run(["xdotool", "windowactivate", "--sync", window],
                                  env=session().env(), timeout=10,
                                  stderr=subprocess.DEVNULL).returncode == 0:
                    return window
            return None
        return wait_until(find, 60, "the runtime-missing dialog", interval=0.2)

    def screenshot(self, name):
        if shutil.which("import"):
            folder = session().prefix.parent / "e2e-windows-screenshots"
            folder.mkdir(exist_ok=True)
            path = folder / f"{name}.png"
            x_tool(["import", "-window", "root", str(path)])
            log(f"screenshot {path}")

    def finish(self, proc):
        try:
            return proc.wait(30)
        except subprocess.TimeoutExpired as e:
            raise AssertionError("orrimba.exe did not end after its dialog") from e

    def test_the_download_button_opens_the_runtime_page_then_the_launcher_ends(self):
        proc = self.start_launcher()
        window = self.dialog(proc)
        # The dialog is the program's only window: no launcher window was built.
        self.assertEqual(x_tool(["xdotool", "search", "--onlyvisible", "--name", "^Pelarong$"],
                                check=False).split(), [window])
        self.screenshot("runtime-missing")
        # The download button is the default.
        x_tool(["xdotool", "windowactivate", "--sync", window, "key", "--delay", "100", "Return"])
        self.assertEqual(self.finish(proc), 1)
        opened = wait_until(lambda: read_jsonl(self.browser_log), 20, "the browser to open")
        self.assertEqual([entry["url"] for entry in opened], [DOWNLOAD_PAGE])

    def test_closing_the_dialog_ends_the_launcher_without_the_browser(self):
        proc = self.start_launcher()
        window = self.dialog(proc)
        # As the close box does: the window manager's close request.
        x_tool(["xdotool", "windowactivate", "--sync", window, "key", "--delay", "100", "alt+F4"])
        self.assertEqual(self.finish(proc), 1)
        self.assertEqual(read_jsonl(self.browser_log), [])


if __name__ == "__main__":
    unittest.main()
