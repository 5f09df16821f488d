"""Self-update: the check at start, the Thai prompt, and what follows the user's answer.

Runs `testkey/orrimba` beside the launcher under test: the same launcher, built with an update
key whose secret half (`testkey/update.key`, made at configure time) signs the packages served
here with Debian's `minisign`. The update endpoint is a page of the fake shop. A recording fake
takes the place of the desktop's installer for Debian packages, as the fake browser does for
web pages.

A check that finds nothing shows nothing: those cases wait a few seconds after the endpoint has
answered and then look for a dialog, which in the other cases appears well within that time.
"""

import base64
import io
import json
import os
import re
import signal
import socket
import ssl
import subprocess
import threading
import time
import unittest
import zipfile

import harness
from harness import E2ETestCase, Environment, MAIN_TITLE, SHOP_HOST, run_tool, wait_until

UPDATE_PATH = "/api/desktop/update"
DEB_MEDIA_TYPE = "application/vnd.debian.binary-package"
UPDATER_USER_AGENT = "orrimba-updater/1.0"
PROMPT_TITLE = "Pelarong"
SETTLE = 3.0  # seconds after a silent check before looking for a dialog that must not come
ENDLESS_PORT = 9443
SLOW_PORT = 9444
PROGRESS_ROLE = "progress"  # the download's progress window, which has the dialogs' title
PAGE_RGB = (0x22, 0xAA, 0x77)  # the shop page's background in the screenshots


def shop_page(report_key):
    """A shop home page in PAGE_RGB that reports `report_key` when it has loaded."""
    colour = "".join(f"{c:02x}" for c in PAGE_RGB)
    return harness.page(f"<h1>Orrimba shop (e2e)</h1><script>report('{report_key}', 1)</script>",
                        head=f"<style>body{{background:#{colour}}}</style>")


def testkey_dir():
    return os.path.join(os.path.dirname(Environment.current().binary), "testkey")


# ---------------------------------------------------------------------------------------------
# Packages and their signatures


def minisign_sign(data, key, comment, workdir):
    """The signature text of `data` (base64 of the minisign signature file), as a manifest carries
    it; `comment` is the trusted comment."""
    os.makedirs(workdir, exist_ok=True)
    path = os.path.join(workdir, f"package-{time.monotonic_ns()}")
    with open(path, "wb") as f:
        f.write(data)
    subprocess.run(["minisign", "-S", "-s", key, "-m", path, "-x", path + ".minisig", "-t", comment],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL, timeout=30)
    with open(path + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()


def minisign_key_pair(workdir):
    """A throwaway key pair; returns the secret key's path."""
    os.makedirs(workdir, exist_ok=True)
    subprocess.run(["minisign", "-G", "-f", "-W", "-p", os.path.join(workdir, "other.pub"),
                    "-s", os.path.join(workdir, "other.key")],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL, timeout=30)
    return os.path.join(workdir, "other.key")


def debian_package(size):
    """Bytes that start as a Debian package does (an ar archive whose first member is
    debian-binary), then `size` random bytes."""
    member = b"debian-binary   0           0     0     100644  4         `\n2.0\n"
    return b"!<arch>\n" + member + os.urandom(size)


def zip_package(entries):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data in entries:
            z.writestr(name, data)
    return out.getvalue()


def manifest(version, url, signature, extra_platforms=None):
    platforms = dict(extra_platforms or {})
    platforms["linux-x86_64"] = {"url": url, "signature": signature}
    return json.dumps({"version": version, "notes": "ทดสอบ", "pub_date": "2025-01-15T08:00:00Z",
                       "platforms": platforms})


# ---------------------------------------------------------------------------------------------
# The desktop's installer for Debian packages, faked

FAKE_INSTALLER_ID = "orrimba-e2e-installer.desktop"
FAKE_INSTALLER_SCRIPT = """\
import json, shutil, sys, time
log_path, keep_dir, files = sys.argv[1], sys.argv[2], sys.argv[3:]
kept = []
for i, f in enumerate(files):
    copy = f"{keep_dir}/received-{time.monotonic_ns()}-{i}"
    shutil.copyfile(f, copy)
    kept.append(copy)
with open(log_path, "a") as out:
    out.write(json.dumps({"files": files, "copies": kept}) + "\\n")
"""


class FakeInstaller:
    """A .desktop entry that GIO takes as the default application for Debian packages in the
    launcher user's mimeapps.list; keeps a copy of every file it is given."""

    def __init__(self, launcher):
        self.dir = os.path.join(launcher.root, "installer")
        os.makedirs(self.dir, exist_ok=True)
        self.log_path = os.path.join(self.dir, "opened.jsonl")
        script = os.path.join(self.dir, "fake-installer.py")
        with open(script, "w") as f:
            f.write(FAKE_INSTALLER_SCRIPT)
        open(self.log_path, "a").close()
        apps = os.path.join(launcher.data_home, "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, FAKE_INSTALLER_ID), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=E2E fake package installer\n"
                    f"Exec=/usr/bin/python3 {script} {self.log_path} {self.dir} %F\n"
                    f"Terminal=false\nNoDisplay=true\nMimeType={DEB_MEDIA_TYPE};\n")
        mimeapps = os.path.join(launcher.config_home, "mimeapps.list")
        with open(mimeapps) as f:
            text = f.read()
        text = text.replace("[Default Applications]\n",
                            f"[Default Applications]\n{DEB_MEDIA_TYPE}={FAKE_INSTALLER_ID}\n", 1)
        with open(mimeapps, "w") as f:
            f.write(text)

    def received(self):
        """[(path it was given, bytes of that file when it was given)]."""
        out = []
        for entry in harness.read_jsonl(self.log_path):
            for path, copy in zip(entry["files"], entry["copies"]):
                with open(copy, "rb") as c:
                    out.append((path, c.read()))
        return out

    def wait_received(self, timeout=30):
        return wait_until(self.received, timeout, interval=0.1, what="the fake installer to be started")


# ---------------------------------------------------------------------------------------------
# A download that never ends


class TlsServer:
    """https on 127.0.0.1:`port` with the shop's certificate: reads each request's head on a
    thread of its own and hands the connection to `_respond(tls)`."""

    def __init__(self, port, name):
        env = Environment.current()
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.ctx.load_cert_chain(os.path.join(env.tls_dir, "server.pem"),
                                 os.path.join(env.tls_dir, "server.key"))
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(8)
        self.sent = 0
        self.closed = False
        threading.Thread(target=self._serve, daemon=True, name=name).start()

    def _serve(self):
        while not self.closed:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(conn,), daemon=True).start()

    def _answer(self, conn):
        try:
            conn.settimeout(30)
            tls = self.ctx.wrap_socket(conn, server_side=True)
            request = b""
            while b"\r\n\r\n" not in request:
                got = tls.recv(4096)
                if not got:
                    return
                request += got
            self._respond(tls)
        except (OSError, ssl.SSLError):
            # Writing failed: the launcher has closed its end.
            self._peer_closed()
        finally:
            conn.close()

    def _respond(self, tls):
        raise NotImplementedError

    def _peer_closed(self):
        pass

    def close(self):
        self.closed = True
        self.sock.close()


class EndlessServer(TlsServer):
    """https on ENDLESS_PORT: answers every request with 200 and a body that never ends."""

    def __init__(self):
        super().__init__(ENDLESS_PORT, "endless")

    def _respond(self, tls):
        chunk = b"\0" * (1 << 20)
        tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                    b"Connection: close\r\n\r\n")
        while not self.closed:
            tls.sendall(chunk)
            self.sent += len(chunk)


class SlowServer(TlsServer):
    """https on SLOW_PORT: answers one request with 200, the package's length, and the package in
    small pieces with pauses between them; notes when the client closes the connection."""

    def __init__(self, package, piece=32 << 10, pause=0.1):
        self.package, self.piece, self.pause = package, piece, pause
        self.requests = 0
        self.peer_closed = threading.Event()
        super().__init__(SLOW_PORT, "slow")

    def url(self):
        return f"https://{SHOP_HOST}:{SLOW_PORT}/orrimba.deb"

    def _respond(self, tls):
        self.requests += 1
        tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                    b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(self.package))
        for at in range(0, len(self.package), self.piece):
            if self.closed:
                return
            tls.sendall(self.package[at:at + self.piece])
            self.sent = at + self.piece
            time.sleep(self.pause)

    def _peer_closed(self):
        self.peer_closed.set()


# ---------------------------------------------------------------------------------------------
# Windows


def transient_for(win):
    out = run_tool(["xprop", "-id", hex(win), "WM_TRANSIENT_FOR"], check=False)
    m = re.search(r"window id # (0x[0-9a-fA-F]+)", out)
    return int(m.group(1), 16) if m else None


def dialog_kind(win):
    """"progress" for the download's progress window, "message" for a message dialog, None for
    a window that has gone meanwhile (its role could not be read)."""
    try:
        r = subprocess.run(["xprop", "-id", hex(win), "-notype", "WM_WINDOW_ROLE"],
                           capture_output=True, text=True, timeout=harness.TOOL_TIMEOUT)
    except subprocess.TimeoutExpired:
        return None
    if r.returncode != 0:
        return None
    name, sep, value = r.stdout.strip().partition(" = ")
    return "progress" if sep and value.strip('"') == PROGRESS_ROLE else "message"


def dialogs(app):
    """The launcher's managed windows that belong to another window: its dialogs."""
    return [w for w in app.windows() if transient_for(w.id)]


class Update(E2ETestCase):
    test_timeout = 300

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.binary = os.path.join(testkey_dir(), "orrimba")
        cls.key = os.path.join(testkey_dir(), "update.key")
        if not (os.access(cls.binary, os.X_OK) and os.path.isfile(cls.key)):
            raise AssertionError(f"no {cls.binary} with its update.key: configure the build with "
                                 "-DORRIMBA_TESTKEY_LAUNCHER=ON")
        cls.work = os.path.join(cls.env.workdir, "update")
        os.makedirs(cls.work, exist_ok=True)

    # -- helpers

    def sign(self, data, version="1.0.1", key=None):
        return minisign_sign(data, key or self.key, f"timestamp:1736928000\tfile:package\tversion:{version}",
                             self.work)

    def start(self, binary=None):
        """A launcher of a new user with the fake installer and a temporary folder of its own."""
        app = self.launcher(start=False, binary=binary or self.binary)
        app.tmpdir = os.path.join(app.root, "tmp")
        os.makedirs(app.tmpdir)
        app.env["TMPDIR"] = app.tmpdir
        app.installer = FakeInstaller(app)
        app.start()
        return app

    def main_window(self, app):
        return wait_until(lambda: next((w.id for w in app.windows()
                                        if app.window_role(w.id) == "main"), None),
                          30, what="the main window")

    def wait_dialog(self, app, other_than=None, timeout=30, progress=False):
        """A message dialog of the launcher, or with `progress` its download's progress window."""
        wanted = "progress" if progress else "message"

        def find():
            found = [w for w in dialogs(app) if w.id != other_than and dialog_kind(w.id) == wanted]
            return found[0] if found else None
        return wait_until(find, timeout, interval=0.1, what="a dialog of the launcher")

    def wait_gone(self, app, win, timeout=15):
        wait_until(lambda: all(w.id != win for w in app.windows()), timeout,
                   what=f"window 0x{win:x} to close")

    def answer(self, app, win, *keys):
        """Focuses the dialog (as a user would by looking at it) and presses keys."""
        app.activate(win)
        wait_until(lambda: app.is_focused(win), 10, what="the dialog to have the focus")
        app.key(*keys)

    def screenshot(self, app, main, name, win=None):
        """The whole screen (or `win`'s area) once the shop page shows in the main window, the
        pointer out of the way; kept beside the binary under test (e2e-artifacts/), where a
        successful run leaves it."""
        run_tool(["xdotool", "mousemove", "0", "0"])
        _, _, x, y = app.geometry(main)

        def painted():
            width, _, pixels = harness._read_framebuffer(
                os.path.join(self.env.fbdir, "Xvfb_screen0"))
            at = ((y + 100) * width + x + 600) * 3
            return tuple(pixels[at:at + 3]) == PAGE_RGB

        wait_until(painted, 15, interval=0.1, what="the shop page to be painted")
        kept = os.path.join(os.path.dirname(self.env.binary), "e2e-artifacts", name)
        os.makedirs(os.path.dirname(kept), exist_ok=True)
        return app.screenshot(kept, win=win)

    def prompt(self, app):
        """Waits for the update prompt; checks its title and that it belongs to the main window."""
        main = self.main_window(app)
        dialog = self.wait_dialog(app)
        self.assertEqual(dialog.title, PROMPT_TITLE)
        self.assertEqual(transient_for(dialog.id), main)
        return main, dialog.id

    def assert_no_dialog_after_check(self, apps, checks):
        """Every one of `apps` has asked the endpoint (`checks` requests in all), and none of them
        shows a dialog."""
        wait_until(lambda: len(self.shop.requests(path=UPDATE_PATH)) >= checks, 60,
                   what=f"{checks} update checks")
        for app in apps:
            self.main_window(app)
        time.sleep(SETTLE)
        for app in apps:
            self.assertEqual(dialogs(app), [], app.name)
            self.assertIsNone(app.proc.poll(), f"{app.name} ended")
        self.assertEqual(len(self.shop.requests(path=UPDATE_PATH)), checks)

    # -- scenarios

    def test_placeholder_key_makes_no_request(self):
        app = self.start(binary=self.env.binary)
        self.main_window(app)
        self.shop.wait_for_request(path="/icon.svg")
        time.sleep(SETTLE)
        self.assertEqual(self.shop.requests(path=UPDATE_PATH), [])
        self.assertEqual(dialogs(app), [])

    def test_no_update_shows_nothing(self):
        # 204, 500, the same version and an older one, and a redirect from https to a newer
        # manifest on plain http, one answer to each launcher.
        package = debian_package(1000)
        signature = self.sign(package)
        url = self.shop.url("/downloads/orrimba.deb")
        plain = self.shop.url("/plain/manifest.json", scheme="http")
        self.shop.page("/plain/manifest.json", manifest("1.0.1", url, signature), "application/json")
        answers = [
            harness.Response(204, b"", "application/json"),
            harness.Response(500, manifest("1.0.1", url, signature).encode(), "application/json"),
            harness.Response(200, manifest("1.0.0", url, signature).encode(), "application/json"),
            harness.Response(200, manifest("0.9.0", url, signature).encode(), "application/json"),
            harness.Response(302, b"", "text/plain", {"Location": plain}),
        ]
        lock = threading.Lock()

        def next_answer(request):
            with lock:
                return answers.pop(0) if answers else harness.Response(204, b"")

        self.shop.page(UPDATE_PATH, next_answer)
        self.shop.page("/downloads/orrimba.deb", harness.Response(200, package, "application/octet-stream"))
        apps = [self.start() for _ in range(5)]
        self.assert_no_dialog_after_check(apps, 5)
        self.assertEqual(self.shop.requests(path="/plain/manifest.json"), [])
        for request in self.shop.requests(path=UPDATE_PATH):
            self.assertEqual((request.method, request.scheme, request.host), ("GET", "https", SHOP_HOST))
            self.assertEqual(request.headers.get("accept"), "application/json")
            self.assertEqual(request.user_agent, UPDATER_USER_AGENT)
        self.assertEqual(self.shop.requests(path="/downloads/orrimba.deb"), [])

    def test_declining_the_prompt_leaves_everything_as_it_was(self):
        package = debian_package(1000)
        url = self.shop.url("/downloads/orrimba.deb")
        self.shop.page(UPDATE_PATH, manifest("1.0.1", url, self.sign(package)), "application/json")
        self.shop.page("/downloads/orrimba.deb", harness.Response(200, package, "application/octet-stream"))
        for how in ("escape", "close box"):
            with self.subTest(how):
                app = self.start()
                main, dialog = self.prompt(app)
                if how == "escape":
                    self.answer(app, dialog, "Escape")
                else:
                    app.close(dialog)
                self.wait_gone(app, dialog)
                time.sleep(SETTLE)
                self.assertEqual(dialogs(app), [])
                self.assertEqual(self.shop.requests(path="/downloads/orrimba.deb"), [])
                self.assertEqual(app.installer.received(), [])
                self.assertIsNone(app.proc.poll())
                self.assertIn(main, [w.id for w in app.windows()])

    def test_an_end_signal_with_the_prompt_open_ends_the_launcher_normally(self):
        # The prompt is modal: while it is up, GTK drops close requests to the main window.
        package = debian_package(1000)
        url = self.shop.url("/downloads/orrimba.deb")
        self.shop.page(UPDATE_PATH, manifest("1.0.1", url, self.sign(package)), "application/json")
        for signal_name in ("SIGTERM", "SIGINT"):
            with self.subTest(signal_name):
                app = self.start()
                self.prompt(app)
                os.kill(app.pid, getattr(signal, signal_name))
                self.assertEqual(app.wait_exit(15), 0)
                self.assertTrue(os.path.exists(app.window_state_path))  # written at a normal end
                self.assertEqual(self.shop.requests(path="/downloads/orrimba.deb"), [])
                self.assertEqual(app.installer.received(), [])

    def test_accepting_hands_the_verified_package_to_the_installer_and_ends(self):
        package = debian_package(300_000)
        url = self.shop.url("/downloads/orrimba_1.0.1_amd64.deb")
        # This build has no installer kind: the entry for Debian packages is not its own.
        kind_url = self.shop.url("/downloads/for-deb-kind.deb")
        self.shop.page(UPDATE_PATH, manifest("v1.0.1", url, self.sign(package), {
            "linux-x86_64-deb": {"url": kind_url, "signature": self.sign(package)}}), "application/json")
        self.shop.page("/downloads/orrimba_1.0.1_amd64.deb",
                       harness.Response(200, package, "application/octet-stream"))
        self.shop.page("/", shop_page("home"))
        app = self.start()
        main, dialog = self.prompt(app)
        self.shop.wait_report("home")
        shot = self.screenshot(app, main, "update-prompt.png")
        harness.log(f"the update prompt: {shot}")

        # The first button is the default: Return accepts.
        self.answer(app, dialog, "Return")
        download = self.shop.wait_for_request(path="/downloads/orrimba_1.0.1_amd64.deb")
        self.assertEqual(download.headers.get("accept"), "application/octet-stream")
        self.assertEqual(download.user_agent, UPDATER_USER_AGENT)
        [(path, data)] = app.installer.wait_received()
        self.assertTrue(path.endswith(".deb"), path)
        self.assertTrue(path.startswith(app.tmpdir + "/"), path)
        self.assertEqual(data, package)
        self.assertEqual(app.wait_exit(30), 0)
        self.assertFalse(os.path.exists(app.window_state_path))
        self.assertEqual(self.shop.requests(path="/downloads/for-deb-kind.deb"), [])

    def test_the_download_shows_its_progress_and_a_cancel_stops_it(self):
        # 8 MB at about 320 kB/s: half a minute, of which a few seconds are watched.
        package = debian_package(8_000_000)
        slow = SlowServer(package)
        self.addCleanup(slow.close)
        self.shop.page(UPDATE_PATH, manifest("1.0.1", slow.url(), self.sign(package)),
                       "application/json")
        for n, how in enumerate(("the cancel button", "Escape", "the close box"), start=1):
            with self.subTest(how):
                loaded = f"home{n}"
                self.shop.page("/", shop_page(loaded))
                slow.peer_closed.clear()
                app = self.start()
                main, prompt = self.prompt(app)
                self.shop.wait_report(loaded)
                self.answer(app, prompt, "Return")
                progress = self.wait_dialog(app, progress=True)
                self.assertEqual(progress.title, PROMPT_TITLE)
                self.assertEqual(transient_for(progress.id), main)

                # The window changes as the bytes come: its bar and its "x / 8.1 MB" line.
                wait_until(lambda: slow.sent > 200_000, 30, what="the download to be under way")
                before = self.window_pixels(progress.id)
                wait_until(lambda: self.window_pixels(progress.id) != before, 10, interval=0.2,
                           what="the progress window to move on")
                if n == 1:
                    # The main window's area, as the README shows the update offer.
                    shot = self.screenshot(app, main, "update-progress.png", win=main)
                    harness.log(f"the update progress window: {shot}")

                if how == "the cancel button":
                    self.answer(app, progress.id, "Return")  # the only button is the default
                elif how == "Escape":
                    self.answer(app, progress.id, "Escape")
                else:
                    app.close(progress.id)
                self.wait_gone(app, progress.id)
                self.assertTrue(slow.peer_closed.wait(10), "the launcher closed the connection")
                self.assertLess(slow.sent, len(package))
                time.sleep(SETTLE)
                self.assertEqual(dialogs(app), [], "no failure dialog")
                self.assertEqual(os.listdir(app.tmpdir), [], "nothing written")
                self.assertEqual(app.installer.received(), [])
                self.assertIsNone(app.proc.poll())
                self.assertEqual([w.id for w in app.windows()], [main])
                self.assertEqual(len(self.shop.reports(loaded)), 1)
                app.kill()
        self.assertEqual(slow.requests, 3)

    def window_pixels(self, win):
        """The screen's pixels where `win` is."""
        width, height, pixels = harness._read_framebuffer(
            os.path.join(self.env.fbdir, "Xvfb_screen0"))
        w, h, x, y = harness.geometry(win)
        return b"".join(pixels[((y + row) * width + x) * 3:((y + row) * width + x + w) * 3]
                        for row in range(h) if 0 <= y + row < height)

    def test_every_failure_after_accepting_shows_the_failure_dialog(self):
        good = debian_package(200_000)
        other_key = minisign_key_pair(os.path.join(self.work, "other-key"))
        zip_without_installer = zip_package([("Setup.EXE", b"MZ" + os.urandom(1000)),
                                             ("readme.txt", b"hello")])
        endless = EndlessServer()
        self.addCleanup(endless.close)
        endless_url = f"https://{SHOP_HOST}:{ENDLESS_PORT}/orrimba.deb"
        cases = [
            ("signed by another key", "/downloads/a.deb", good, self.sign(good, key=other_key)),
            ("signed for another version", "/downloads/b.deb", good, self.sign(good, version="1.0.2")),
            ("download answers 404", "/downloads/missing.deb", None, self.sign(good)),
            ("a ZIP without a lower-case installer", "/downloads/c.zip", zip_without_installer,
             self.sign(zip_without_installer)),
            ("a download that never ends", endless_url, None, self.sign(good)),
            # The package itself is fine, but would come over plain http.
            ("a download redirected to plain http", "/downloads/to-http.deb", None,
             self.sign(good)),
        ]
        self.shop.page("/downloads/to-http.deb", harness.Response(
            302, b"", "text/plain", {"Location": self.shop.url("/plain/orrimba.deb", scheme="http")}))
        self.shop.page("/plain/orrimba.deb", harness.Response(200, good, "application/octet-stream"))
        for n, (name, path, served, signature) in enumerate(cases, start=1):
            with self.subTest(name):
                url = path if path.startswith("https:") else self.shop.url(path)
                if served is not None:
                    self.shop.page(path, harness.Response(200, served, "application/octet-stream"))
                self.shop.page(UPDATE_PATH, manifest("1.0.1", url, signature), "application/json")
                loaded = f"home{n}"
                self.shop.page("/", shop_page(loaded))
                app = self.start()
                main, prompt = self.prompt(app)
                self.shop.wait_report(loaded)
                self.answer(app, prompt, "Return")
                self.wait_gone(app, prompt)
                failure = self.wait_dialog(app, other_than=prompt, timeout=120)
                self.assertEqual(failure.title, PROMPT_TITLE)
                # The progress window has closed before the failure dialog came.
                self.assertEqual([w.id for w in dialogs(app)], [failure.id])
                self.assertEqual(transient_for(failure.id), main)
                if n == 1:
                    shot = self.screenshot(app, main, "update-failure.png")
                    harness.log(f"the update failure dialog: {shot}")
                self.assertIsNone(app.proc.poll())
                self.assertEqual(app.installer.received(), [])
                self.assertEqual([f for f in os.listdir(app.tmpdir) if f.startswith("orrimba-update")],
                                 [], "nothing of the update is left")
                self.answer(app, failure.id, "Return")
                self.wait_gone(app, failure.id)
                self.assertIsNone(app.proc.poll())
                self.assertEqual([w.id for w in app.windows()], [main])
                self.assertEqual(self.shop.requests(path="/plain/orrimba.deb"), [])
                # The shop page was loaded once and left alone.
                self.assertEqual(len(self.shop.reports(loaded)), 1)
                app.kill()
        self.assertGreaterEqual(endless.sent, 512 << 20)


if __name__ == "__main__":
    unittest.main()
