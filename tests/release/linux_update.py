"""A 1.0.0 copy installed from the Debian package is offered the release, verifies it and hands
the released .deb to the desktop's installer (the recording fake of tests/e2e/test_update.py).

Run by test_release.py through tests/e2e/run.py, with --binary the re-keyed 1.0.0 launcher marked
"deb", and in the environment ORRIMBA_RELEASE_DIR (the release folder, served by the fake shop
under ORRIMBA_RELEASE_BASE_URL, its latest.json as the update endpoint's answer).
"""

import os
import urllib.parse
from pathlib import Path

import harness
from harness import E2ETestCase, wait_until
from test_update import UPDATE_PATH, FakeInstaller, dialog_kind, dialogs

RELEASE = Path(os.environ.get("ORRIMBA_RELEASE_DIR", "/nonexistent"))
BASE_URL = os.environ.get("ORRIMBA_RELEASE_BASE_URL", "")


class ReleasedUpdate(E2ETestCase):
    test_timeout = 300

    def serve_release(self):
        base = urllib.parse.urlsplit(BASE_URL).path
        for f in RELEASE.iterdir():
            self.shop.page(base + f.name, harness.Response(200, f.read_bytes(), "application/octet-stream"))
        self.shop.page(UPDATE_PATH, (RELEASE / "latest.json").read_text(), "application/json")
        return base

    def test_the_deb_copy_is_offered_the_release_and_hands_its_deb_to_the_installer(self):
        base = self.serve_release()
        [deb] = RELEASE.glob("*.deb")
        app = self.launcher(start=False)
        app.tmpdir = os.path.join(app.root, "tmp")
        os.makedirs(app.tmpdir)
        app.env["TMPDIR"] = app.tmpdir
        app.installer = FakeInstaller(app)
        app.start()

        prompt = wait_until(lambda: next((w for w in dialogs(app) if dialog_kind(w.id) == "message"), None),
                            60, interval=0.1, what="the update prompt")
        app.activate(prompt.id)
        wait_until(lambda: app.is_focused(prompt.id), 10, what="the prompt to have the focus")
        app.key("Return")
        self.shop.wait_for_request(path=base + deb.name)
        [(path, data)] = app.installer.wait_received()
        self.assertTrue(path.endswith(".deb"), path)
        self.assertEqual(data, deb.read_bytes())
        self.assertEqual(app.wait_exit(30), 0)
        downloads = [r.path for r in self.shop.requests() if r.path.startswith(base)]
        self.assertEqual(downloads, [base + deb.name])
