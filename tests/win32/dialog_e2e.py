#!/usr/bin/env python3
"""The native message dialogs under wine, on a display of their own.

Runs dialog_probe.exe (helpers/; the update prompt with its Thai buttons, the
failure message with the single OK button, the progress window, and a page's
prompt with its text field) under Xvfb + openbox, presses keys and types text
with xdotool and checks what the program says was chosen or typed. Keeps a screenshot
of each dialog in the work folder (PNG with ImageMagick's import, else the
XWD frame that Xvfb keeps).

Thai under wine: wine's own dialog font (Tahoma) has no Thai, so the test's
prefix links the Thai font Loma (Debian's fonts-thai-tlwg) to it:
HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink,
value "Tahoma" = "Loma.ttf,Loma". Without it the texts are drawn as boxes.

usage: dialog_e2e.py PATH/TO/dialog_probe.exe [WORK_FOLDER]
Uses $WINEPREFIX when set, else a prefix of its own in the work folder.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile

TIMEOUT = 90  # upper bound for any one step; every wait ends on an event first

# (dialog, keys, what the probe prints). alt+F4 asks the window manager to
# close the window, as the close box does. Escape is not among them: wine 8's
# task dialog drops the IDCANCEL command that Escape sends when the dialog has
# no Cancel button of its own (its trace shows WM_COMMAND 2 arriving and
# nothing following), while Windows ends the dialog with IDCANCEL under
# TDF_ALLOW_DIALOG_CANCELLATION. Both end in the same answer here.
CASES = [
    ("prompt", ["Return"], "chosen 0"),
    ("prompt", ["Tab", "space"], "chosen 1"),
    ("prompt", ["alt+F4"], "dismissed"),
    ("failure", ["Return"], "chosen 0"),
    ("failure", ["alt+F4"], "dismissed"),
    ("owned", ["Return"], "chosen 0"),
    # The progress window: the bar follows the updates; its one button (the
    # default) and the close box cancel; closed by the program it reports none.
    ("progress", ["Return"], "position 500\ncancelled"),
    ("progress", ["alt+F4"], "position 500\ncancelled"),
    ("progress-closed", [], "closed"),
    # A page's prompt: the message, a text field holding the page's default
    # (selected, so that typing replaces it), the option of no more dialogs,
    # OK and Cancel. "type:" steps type text through XTEST as a keyboard
    # would, Thai included; the answer comes back as UTF-8 (the default ends in
    # a character outside the BMP, two UTF-16 units). An emptied field answers
    # the empty text ("text"), unlike Cancel ("null").
    ("script-prompt", ["Return"], "text ค่าเดิม & default 🎮"),
    ("script-prompt", ["type:สวัสดีครับ shop 42", "Return"], "text สวัสดีครับ shop 42"),
    ("script-prompt", ["End", "type: ไทย", "Tab", "Tab", "space"],
     "text ค่าเดิม & default 🎮 ไทย"),
    ("script-prompt", ["BackSpace", "Return"], "text"),
    ("script-prompt", ["type:ไม่ส่ง", "Escape"], "null"),
    ("script-prompt", ["type:ไม่ส่ง", "alt+F4"], "null"),
    ("script-prompt", ["Tab", "Tab", "Tab", "space"], "null"),
    ("script-prompt", ["Tab", "space", "Return"], "text ค่าเดิม & default 🎮\nsuppress"),
    ("script-prompt", ["Tab", "space", "Escape"], "null\nsuppress"),
]

FONT_LINK = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink"


def start_display(work, procs):
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp", "-noreset", "-fbdir", work], pass_fds=(write,),
                            stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "xvfb.log"), "wb"))
    procs.append(xvfb)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read)
    display = ":" + number.decode().strip()
    os.environ["DISPLAY"] = display
    openbox = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                               stderr=open(os.path.join(work, "openbox.log"), "wb"))
    procs.append(openbox)
    # openbox owns the screen once it has set its own property on the root window.
    subprocess.run(["sh", "-c", "until xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window; do sleep 0.1; done"],
                   timeout=TIMEOUT, check=True)
    return display


def thai_keyboard():
    """A second keyboard group with the Thai layout, before wine reads the map.
    Without it xdotool binds a spare key for each Thai character and takes it
    back at once, and wine, which looks the key up when it handles the press,
    now and then finds it gone and drops the character."""
    subprocess.run(["setxkbmap", "-layout", "us,th"], timeout=TIMEOUT, check=True)


def screenshot(work, name):
    """A PNG with ImageMagick's import; else Xvfb's own frame, an XWD file."""
    if shutil.which("import"):
        subprocess.run(["import", "-window", "root", os.path.join(work, name + ".png")],
                       timeout=TIMEOUT, check=True)
    else:
        shutil.copyfile(os.path.join(work, "Xvfb_screen0"), os.path.join(work, name + ".xwd"))


def check_owner(dialog_window):
    """The dialog belongs to the owner's window: wine marks it transient for it."""
    owner = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Pelarong main$"],
                           capture_output=True, text=True, timeout=TIMEOUT,
                           check=True).stdout.split()
    transient = subprocess.run(["xprop", "-id", dialog_window, "WM_TRANSIENT_FOR"],
                               capture_output=True, text=True, timeout=TIMEOUT).stdout
    # "WM_TRANSIENT_FOR(WINDOW): window id # 0x1400003"
    target = transient.rsplit("#", 1)[-1].strip()
    if not owner or not target.startswith("0x") or int(target, 16) not in map(int, owner):
        raise RuntimeError(f"the dialog is not owned by the main window: {transient.strip()!r}")


def find_dialog():
    """The dialog's window once it is shown and can take the focus."""
    for _ in range(10):
        # A search fails when a window it looks at goes away (wine replacing
        # one): search again.
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                                "^Pelarong$"], capture_output=True, text=True,
                               timeout=TIMEOUT).stdout.split()
        # wine may replace a window while it sets it up: take one that can be focused.
        for window in reversed(found):
            if subprocess.run(["xdotool", "windowactivate", "--sync", window], timeout=TIMEOUT,
                              stderr=subprocess.DEVNULL).returncode == 0:
                return window
    raise RuntimeError("no dialog window could be focused")


def press(window, keys):
    """Keys and typed text, in order, to the focused window through XTEST, as a
    keyboard's would reach it."""
    for step in keys:
        if step.startswith("type:"):
            command = ["type", "--delay", "100", step[len("type:"):]]
        else:
            command = ["key", "--delay", "100", step]
        subprocess.run(["xdotool", "windowactivate", "--sync", window, *command],
                       timeout=TIMEOUT, check=True)


def wine(env, *args, **kw):
    return subprocess.run(["wine", *args], env=env, timeout=TIMEOUT, **kw)


def main():
    probe = os.path.abspath(sys.argv[1])
    work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="orrimba-dialog-e2e-")
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    own_prefix = "WINEPREFIX" not in os.environ
    if own_prefix:
        env["WINEPREFIX"] = os.path.join(work, "wine")
    procs = []  # Xvfb and openbox
    failures = []
    try:
        display = start_display(work, procs)
        env["DISPLAY"] = display
        thai_keyboard()
        wine(env, "reg", "add", FONT_LINK, "/v", "Tahoma", "/t", "REG_MULTI_SZ", "/d",
             "Loma.ttf,Loma", "/f", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        for number, (dialog, keys, expected) in enumerate(CASES):
            name = f"{dialog} {' '.join(keys)}".strip()
            # A session of its own, so that the whole of wine's start-up chain
            # can be ended together should the dialog not end.
            program = subprocess.Popen(["wine", probe, dialog], env=env, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, text=True, encoding="utf-8",
                                       start_new_session=True)
            try:
                said_first = ""
                if keys:
                    window = find_dialog()
                    if dialog == "progress":
                        # Once the bar has been read, the window has taken an update.
                        said_first = program.stdout.readline()
                    screenshot(work, f"{number}-{dialog}-{keys[0].split(':')[0]}")
                    if dialog in ("owned", "script-prompt"):
                        check_owner(window)
                    press(window, keys)
                out, _ = program.communicate(timeout=TIMEOUT)
                said = (said_first + out).replace("\r\n", "\n").strip()
            except (subprocess.SubprocessError, RuntimeError) as error:
                said = f"error: {error}"
            if said != expected:
                failures.append(f"{name}: expected {expected!r}, got {said!r}")
                print(f"FAIL {name}: {said!r}")
            else:
                print(f"ok   {name}: {said}")
            if program.poll() is None:
                os.killpg(program.pid, signal.SIGKILL)
                program.wait()
    finally:
        if own_prefix:
            subprocess.run(["wineserver", "-k"], env=env, timeout=TIMEOUT)
        for proc in reversed(procs):
            if proc.poll() is None:
                proc.terminate()
                proc.wait()
    print(f"screenshots in {work}")
    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
