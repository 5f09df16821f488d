"""The demo's desktop arrangements, written into a private profile (XDG_DATA_HOME and
XDG_CONFIG_HOME of the demo run), never into the user's own:

  - the demo launcher as the handler of orrimba: URLs (its absolute path, so no PATH is needed),
  - the demo browser (browser.py) as the default for http(s) and web pages,
  - the demo installer (installer.py) as the handler of Debian packages.
"""

import configparser
import os

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"  # Debian's, which has the GTK and WebKit bindings (python3-gi)

LAUNCHER_ID = "com.orrimba.launcher.desktop"
BROWSER_ID = "orrimba-demo-browser.desktop"
INSTALLER_ID = "orrimba-demo-installer.desktop"
BROWSER_TYPES = ("x-scheme-handler/http", "x-scheme-handler/https", "text/html",
                 "application/xhtml+xml")
DEB_TYPE = "application/vnd.debian.binary-package"


def exec_arg(text):
    """One argument of a desktop entry's Exec key: quoted when it has reserved characters, %
    doubled (it starts a field code), then escaped as a string value."""
    reserved = set(" \t\n\"'\\><~|&;$*?#()`")
    if any(c in reserved for c in text):
        text = '"' + "".join("\\" + c if c in '"`$\\' else c for c in text) + '"'
    return text.replace("%", "%%").replace("\\", "\\\\")


def entry(name, exec_line, mime_types, extra=""):
    return ("[Desktop Entry]\nType=Application\n"
            f"Name={name}\nExec={exec_line}\nTerminal=false\nNoDisplay=true\n"
            f"MimeType={';'.join(mime_types)};\n{extra}")


def write(data_home, config_home, launcher):
    apps = os.path.join(data_home, "applications")
    os.makedirs(apps, exist_ok=True)
    os.makedirs(config_home, exist_ok=True)
    files = {
        LAUNCHER_ID: entry("Pelarong (demo)", f"{exec_arg(os.path.abspath(launcher))} %u",
                           ["x-scheme-handler/orrimba"], "Icon=com.orrimba.launcher\n"),
        BROWSER_ID: entry("Demo browser", f"{PYTHON} {exec_arg(os.path.join(HERE, 'browser.py'))} %U",
                          BROWSER_TYPES),
        INSTALLER_ID: entry("Demo installer",
                            f"{PYTHON} {exec_arg(os.path.join(HERE, 'installer.py'))} %F", [DEB_TYPE]),
    }
    for name, text in files.items():
        with open(os.path.join(apps, name), "w", encoding="utf-8") as f:
            f.write(text)

    path = os.path.join(config_home, "mimeapps.list")
    cp = configparser.RawConfigParser(delimiters=("=",), strict=False, interpolation=None)
    cp.optionxform = str
    cp.read(path, encoding="utf-8")
    if not cp.has_section("Default Applications"):
        cp.add_section("Default Applications")
    defaults = {"x-scheme-handler/orrimba": LAUNCHER_ID, DEB_TYPE: INSTALLER_ID}
    defaults.update({t: BROWSER_ID for t in BROWSER_TYPES})
    for key, value in defaults.items():
        cp.set("Default Applications", key, value)
    with open(path, "w", encoding="utf-8") as f:
        cp.write(f, space_around_delimiters=False)
