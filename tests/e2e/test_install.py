"""Installed the way a user installs it, the launcher is the orrimba: handler at once.

The build under test goes into the test user's own ~/.local with `scripts/install.sh --no-build`,
which also makes it that user's handler of orrimba: URLs. That bin/ is not on the desktop
session's PATH (as right after a first install, before logging in again). The test then plays
the web browser handing back a sign-in the desktop's way: `gio open 'orrimba://auth?...'`, run
with that user's environment.

`sudo scripts/install.sh` is played by root with SUDO_USER naming a desktop user who exists only
in this test's mount namespace: the handler must be that user's, and root must leave nothing of
its own in that user's checkout or home.
"""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
from harness import E2ETestCase, LAUNCHER_USER_AGENT, MAIN_TITLE, SHOP_HOST, page
from test_sign_in_callback import AUTH_APP_PAGE, completion_url
from test_single_instance import SETTLE, once_then, sign_in_nonce

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
INSTALL_SCRIPT = os.path.join(REPO, "scripts", "install.sh")
DESKTOP_ID = "com.orrimba.launcher.desktop"


def cmdline(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return [a.decode() for a in f.read().split(b"\0")[:-1]]


class InstalledHandler(E2ETestCase):
    def install_for_user(self):
        """A user with the build installed in ~/.local and registered as the orrimba: handler.

        Returns the user (not started; its binary is the installed one) and the installed
        program's path."""
        app = self.launcher(start=False)
        prefix = os.path.join(app.home, ".local")
        bin_dir = os.path.join(prefix, "bin")
        self.assertNotIn(bin_dir, app.env["PATH"].split(":"))
        build_dir = os.path.dirname(os.path.abspath(harness.Environment.current().binary))
        env = {k: app.env[k] for k in ("PATH", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "LANG")}
        r = subprocess.run(["bash", INSTALL_SCRIPT, "--no-build", "--build-dir", build_dir, prefix],
                           env=env, cwd=app.home, capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        program = os.path.join(bin_dir, "orrimba")
        self.assertTrue(os.access(program, os.X_OK), program)
        with open(os.path.join(prefix, "share", "applications", DESKTOP_ID)) as f:
            entry = f.read().splitlines()
        self.assertIn(f"Exec={program} %u", entry)
        app.binary = program
        return app, program

    def gio_open(self, app, url):
        """Opens `url` as the desktop does for this user; returns gio's exit status and output."""
        log_path = os.path.join(app.root, harness.Environment.current().next_name("gio") + ".log")
        # A launcher that gio starts writes here too: gio's output is a file, not a pipe that
        # would stay open as long as the launcher runs.
        with open(log_path, "wb") as out:
            status = subprocess.run(["gio", "open", url], env=app.env, cwd=app.home,
                                    stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT, timeout=30).returncode
        app._logs.append(log_path)  # shown with the launcher's output when the test fails
        with open(log_path, errors="replace") as f:
            return status, f.read()

    def test_a_running_launcher_completes_the_sign_in_opened_by_the_desktop(self):
        app, program = self.install_for_user()
        self.shop.page("/", once_then(page("<script>invokeAll([['start_login', {}]], 'start')"
                                           "</script>"), harness.HOME_PAGE))
        self.shop.page("/auth/app", AUTH_APP_PAGE)
        app.start()
        win = app.wait_window(MAIN_TITLE)
        self.assertEqual(os.readlink(f"/proc/{app.pid}/exe"), os.path.realpath(program))
        self.assertEqual(self.shop.wait_report("start"), [{"ok": None}])
        nonce = sign_in_nonce(app.browser.wait_opened(1)[0])

        status, output = self.gio_open(app, f"orrimba://auth?code=abc-123&nonce={nonce}")
        self.assertEqual((status, output), (0, ""))

        done = self.shop.wait_for_request(path="/auth/app")
        self.assertEqual(done.query, f"code=abc-123&nonce={nonce}")
        self.assertEqual(done.user_agent, LAUNCHER_USER_AGENT)
        shown = self.shop.wait_report("auth-app", full=True)
        self.assertEqual(shown.href, completion_url("abc-123", nonce))
        # Loaded in the main window: only its pages reach the launcher's commands.
        self.assertIsInstance(shown.value[0].get("ok"), list, shown.value)
        time.sleep(SETTLE)
        self.assertEqual([(w.id, w.pid) for w in harness.windows()], [(win, app.pid)])
        self.assertEqual(app.proc.poll(), None)

    def test_with_none_running_the_desktop_starts_the_installed_launcher(self):
        app, program = self.install_for_user()
        self.shop.page("/auth/app", AUTH_APP_PAGE)
        url = f"orrimba://auth?code=abc-123&nonce={'N' * 43}"

        status, output = self.gio_open(app, url)
        self.assertEqual(status, 0, output)
        win = app.wait_window(MAIN_TITLE, mine=False, timeout=60)
        pid = next(w.pid for w in harness.windows() if w.id == win)
        self.addCleanup(harness.end_process, pid)
        # The installed program, given the URL as its single argument by the desktop entry.
        self.assertEqual(os.readlink(f"/proc/{pid}/exe"), os.path.realpath(program))
        self.assertEqual(cmdline(pid), [program, url])

        home = self.shop.wait_for_request(path="/", host=SHOP_HOST)
        self.assertEqual(home.user_agent, LAUNCHER_USER_AGENT)
        self.shop.wait_for_request(path="/icon.svg")
        time.sleep(SETTLE)
        # A fresh process has no pending sign-in: the callback is not taken, the shop is shown.
        self.assertEqual(self.shop.requests(path="/auth/app"), [])
        self.assertEqual([w.title for w in harness.windows()], [MAIN_TITLE])
        self.assertTrue(harness.alive(pid))


DESKTOP_USER = "orrimba-desk"
DESKTOP_UID = 4242
HANDLER_LINE = f"x-scheme-handler/orrimba={DESKTOP_ID}"

# Stands in for cmake in a build under sudo: records who ran it, and leaves what the real one
# would in the build folder and the prefix.
FAKE_CMAKE = """#!/bin/bash
echo "$(id -u) $1" >> {log}
case $1 in
  -S) mkdir -p "$4" && touch "$4/CMakeCache.txt" ;;
  --build) touch "$2/orrimba" && chmod +x "$2/orrimba" ;;
  --install)
    entry="${{DESTDIR:-}}$4/share/applications"
    mkdir -p "$entry" "$2/packaging"
    printf '[Desktop Entry]\\nType=Application\\nName=Orrimba\\nExec=/bin/true %%u\\n' \\
        > "$entry/{desktop_id}"
    echo "$4" > "$2/install_manifest.txt" ;;
esac
"""


def owners(folder):
    """The uids that own `folder` and everything in it."""
    found = {os.lstat(folder).st_uid}
    for top, dirs, files in os.walk(folder):
        for name in dirs + files:
            found.add(os.lstat(os.path.join(top, name)).st_uid)
    return found


class InstallUnderSudo(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="orrimba-sudo-")
        cls.addClassCleanup(shutil.rmtree, cls.root, ignore_errors=True)
        os.chmod(cls.root, 0o755)
        cls.build_dir = os.path.dirname(os.path.abspath(harness.Environment.current().binary))
        # The desktop's user, known to this mount namespace only.
        cls.user_home = os.path.join(cls.root, "home")
        os.mkdir(cls.user_home)
        os.chown(cls.user_home, DESKTOP_UID, DESKTOP_UID)
        for name, line in (("passwd", f"{DESKTOP_USER}:x:{DESKTOP_UID}:{DESKTOP_UID}::"
                                      f"{cls.user_home}:/bin/bash\n"),
                           ("group", f"{DESKTOP_USER}:x:{DESKTOP_UID}:\n")):
            copy = os.path.join(cls.root, name)
            shutil.copyfile(f"/etc/{name}", copy)
            with open(copy, "a") as f:
                f.write(line)
            subprocess.run(["mount", "--bind", copy, f"/etc/{name}"], check=True, timeout=10)
            cls.addClassCleanup(subprocess.run, ["umount", f"/etc/{name}"], timeout=10)

    def setUp(self):
        self.work = tempfile.mkdtemp(dir=self.root)
        os.chmod(self.work, 0o755)
        # Root's own home, as sudo gives it; the user's XDG settings do not come along.
        self.root_home = os.path.join(self.work, "root-home")
        os.mkdir(self.root_home)
        self.env = {"PATH": os.environ["PATH"], "HOME": self.root_home, "LANG": "C.UTF-8",
                    "SUDO_USER": DESKTOP_USER, "SUDO_UID": str(DESKTOP_UID)}

    def tearDown(self):
        shutil.rmtree(os.path.join(self.user_home, ".config"), ignore_errors=True)
        shutil.rmtree(os.path.join(self.user_home, ".local"), ignore_errors=True)

    def sudo_install(self, script, *args, env=None):
        r = subprocess.run(["bash", script, *args], env=env or self.env, cwd=self.user_home,
                           capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r

    def assert_handler_is_the_desktop_users(self, prefix):
        config = os.path.join(self.user_home, ".config")
        with open(os.path.join(config, "mimeapps.list")) as f:
            self.assertIn(HANDLER_LINE, f.read().splitlines())
        self.assertEqual(owners(config), {DESKTOP_UID})
        self.assertEqual(os.listdir(self.root_home), [], "nothing in root's own settings")
        # The desktop's own answer, with the prefix among the desktop's data folders.
        query = subprocess.run(["runuser", "-u", DESKTOP_USER, "--", "env", f"HOME={self.user_home}",
                                f"XDG_DATA_DIRS={prefix}/share", "xdg-mime", "query", "default",
                                "x-scheme-handler/orrimba"],
                               capture_output=True, text=True, timeout=30)
        self.assertEqual(query.stdout.strip(), DESKTOP_ID, query.stderr)

    def test_a_system_prefix_is_roots_and_the_handler_the_desktop_users(self):
        prefix = os.path.join(self.work, "system")
        self.sudo_install(INSTALL_SCRIPT, "--no-build", "--build-dir", self.build_dir, prefix)
        self.assertTrue(os.access(os.path.join(prefix, "bin", "orrimba"), os.X_OK))
        self.assertEqual(owners(prefix), {0})
        self.assert_handler_is_the_desktop_users(prefix)

    def test_the_users_own_prefix_gets_files_of_the_user(self):
        prefix = os.path.join(self.user_home, ".local")
        self.sudo_install(INSTALL_SCRIPT, "--no-build", "--build-dir", self.build_dir, prefix)
        program = os.path.join(prefix, "bin", "orrimba")
        self.assertTrue(os.access(program, os.X_OK))
        self.assertEqual(owners(prefix), {DESKTOP_UID})
        with open(os.path.join(prefix, "share", "applications", DESKTOP_ID)) as f:
            self.assertIn(f"Exec={program} %u", f.read().splitlines())
        self.assert_handler_is_the_desktop_users(prefix)

    def test_a_build_under_sudo_leaves_the_checkout_the_users(self):
        # The user's checkout: the script (cmake and the package step faked, they are not what
        # is tested here), owned by the user as a clone is.
        checkout = os.path.join(self.user_home, "src")
        scripts = os.path.join(checkout, "scripts")
        os.makedirs(scripts)
        shutil.copy(INSTALL_SCRIPT, scripts)
        log = os.path.join(self.work, "commands.log")
        with open(log, "w"):
            pass
        os.chmod(log, 0o666)
        with open(os.path.join(scripts, "install-deps.sh"), "w") as f:
            f.write(f'#!/bin/bash\necho "$(id -u) deps" >> {log}\n')
        fake_bin = os.path.join(self.work, "bin")
        os.mkdir(fake_bin)
        with open(os.path.join(fake_bin, "cmake"), "w") as f:
            f.write(FAKE_CMAKE.format(log=log, desktop_id=DESKTOP_ID))
        for path in (os.path.join(scripts, "install-deps.sh"), os.path.join(fake_bin, "cmake")):
            os.chmod(path, 0o755)
        subprocess.run(["chown", "-R", f"{DESKTOP_UID}:{DESKTOP_UID}", checkout], check=True)
        prefix = os.path.join(self.work, "system")
        env = dict(self.env, PATH=f"{fake_bin}:{self.env['PATH']}")
        self.sudo_install(os.path.join(scripts, "install.sh"), prefix, env=env)

        with open(log) as f:
            ran = [line.split() for line in f.read().splitlines()]
        self.assertEqual(ran, [["0", "deps"], [str(DESKTOP_UID), "-S"],
                               [str(DESKTOP_UID), "--build"], [str(DESKTOP_UID), "--install"]])
        self.assertEqual(owners(checkout), {DESKTOP_UID})
        self.assertTrue(os.path.isfile(os.path.join(checkout, "build", "install_manifest.txt")))
        self.assertEqual(owners(prefix), {0})
        self.assertTrue(os.path.isfile(os.path.join(prefix, "share", "applications", DESKTOP_ID)))
        self.assert_handler_is_the_desktop_users(prefix)


if __name__ == "__main__":
    unittest.main()
