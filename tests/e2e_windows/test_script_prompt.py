"""A shop page's prompt() in the shipped orrimba.exe on the stand-in WebView2 runtime: the
launcher's own dialog with a text field, owned by the main window; what the user types (Thai
included) is the page's answer, and Cancel answers none."""

import subprocess

from launcher_host import TOOL_TIMEOUT, session, x_tool, x_window
from standin import MAIN_TITLE, SHOP, StandInTestCase
from wine_session import wait_until

MESSAGE = "กรุณาใส่ชื่อผู้รับของขวัญ"
DEFAULT = "ชื่อเดิม & default"


class ScriptPrompt(StandInTestCase):
    def windows_titled_pelarong(self):
        out = x_tool(["xdotool", "search", "--onlyvisible", "--name", f"^{MAIN_TITLE}$"],
                     check=False)
        return out.split()

    def find_prompt(self, main):
        """The prompt's window once it can take the focus (wine may replace a window while it
        sets it up)."""
        def focusable():
            for window in reversed([w for w in self.windows_titled_pelarong() if w != main]):
                if subprocess.run(["xdotool", "windowactivate", "--sync", window],
                                  env=session().env(), capture_output=True,
                                  timeout=TOOL_TIMEOUT).returncode == 0:
                    return window
            return None
        return wait_until(focusable, 30, "the launcher's prompt")

    def press(self, window, steps):
        for step in steps:
            if step.startswith("type:"):
                command = ["type", "--delay", "100", step[len("type:"):]]
            else:
                command = ["key", "--delay", "100", step]
            x_tool(["xdotool", "windowactivate", "--sync", window, *command])

    def test_the_users_text_is_the_pages_answer_and_cancel_answers_none(self):
        # A Thai group beside the US one, before the launcher reads the keyboard map: xdotool
        # then finds each Thai character on a key instead of binding one for an instant,
        # which wine can miss.
        x_tool(["setxkbmap", "-layout", "us,th"])
        app = self.launch()
        view = app.wait_main_page()
        main = str(x_window(MAIN_TITLE))
        cases = [
            # (keys, accepted, the page's answer when accepted)
            (["type:สมชาย ใจดี 42", "Return"], True, "สมชาย ใจดี 42"),
            (["Return"], True, DEFAULT),
            (["type:ไม่ส่ง", "Escape"], False, None),
            (["type:ไม่ส่ง", "alt+F4"], False, None),
        ]
        for keys, accepted, answer in cases:
            with self.subTest(keys=keys):
                mark = app.command("dialog", view, "prompt", SHOP + "library", MESSAGE, DEFAULT)
                dialog = self.find_prompt(main)
                transient = x_tool(["xprop", "-id", dialog, "WM_TRANSIENT_FOR"])
                self.assertEqual(int(transient.rsplit("#", 1)[-1], 16), int(main), transient)
                # The page waits for the user.
                self.assertEqual(app.since(mark, "script_dialog"), [])
                self.press(dialog, keys)
                answered = app.wait("script_dialog", since=mark, view=view)
                self.assertFalse(answered["engine_dialog"])
                self.assertEqual(answered["accepted"], accepted, answered)
                if accepted:
                    self.assertEqual(answered["result_text"], answer)
                wait_until(lambda: self.windows_titled_pelarong() == [main], 30,
                           "the prompt closed")
