"""The demo shop (demo/) with the demo launcher (demo/orrimba beside the launcher under test),
driven as a user drives it: real clicks on its buttons, the demo browser for the sign-in, the
offline switch, the update offer.

The pages are read through WebKit's inspector (inspector.py) to find where to click and what the
page shows; every click goes through the X server. The screenshots of the README's "See it work"
are taken here and kept beside the binary (e2e-artifacts/demo-*.png).
"""

import itertools
import json
import os
import signal
import subprocess
import sys
import time
import urllib.parse

import harness
import inspector
from harness import E2ETestCase, Environment, wait_until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "demo"))
import demo_shop  # noqa: E402
import desktop_profile  # noqa: E402

SHOP_ROOT = f"https://{demo_shop.SHOP_HOST}/"
NEWS_URL = f"https://{demo_shop.NEWS_HOST}/"
OFFLINE_PAGE = "orrimba-asset://localhost/index.html"
MAIN_TITLE = "Pelarong"
STAR_CATCHER = "เก็บดาว · Star Catcher"

_ports = itertools.count(9500)


def demo_dir():
    return os.path.join(os.path.dirname(Environment.current().binary), "demo")


def artifact(name):
    path = os.path.join(os.path.dirname(Environment.current().binary), "e2e-artifacts", name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    return path


class DemoCase(E2ETestCase):
    update = None

    def setUp(self):
        super().setUp()
        self.demo = demo_shop.DemoShop(update=self.update)
        self.demo.install(self.shop)

    def start(self, demo_desktop=False):
        """The demo launcher for a new user, its inspector on a port of its own. With
        demo_desktop, the user's desktop is the demo's (demo browser and installer, the demo
        launcher as the orrimba: handler) instead of the tests' recording fakes."""
        self.port = next(_ports)
        app = self.launcher(start=False, binary=os.path.join(demo_dir(), "orrimba"),
                            extra_env=inspector.env(self.port))
        app.env["TMPDIR"] = os.path.join(app.root, "tmp")
        os.makedirs(app.env["TMPDIR"])
        if demo_desktop:
            desktop_profile.write(app.data_home, app.config_home, app.binary)
        app.start()
        self.main = app.wait_window(MAIN_TITLE)
        return app

    def page(self, match, timeout=30):
        """An inspector session on the web view showing a page whose URL matches, once loaded."""
        view = inspector.open_page(self.port, match if callable(match) else (lambda u: u == match),
                                   timeout)
        self.addCleanup(view.close)
        view.wait_for("document.readyState === 'complete'")
        return view

    def click(self, app, view, selector, win=None):
        box = view.evaluate(f"(e => {{ if (!e) return null; e.scrollIntoView({{block: 'center'}});"
                            f" const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; }})"
                            f"(document.querySelector({json.dumps(selector)}))")
        self.assertIsNotNone(box, f"no {selector} on the page")
        app.click(round(box[0]), round(box[1]), win=win or self.main)

    @staticmethod
    def answers(view):
        """The page's list of calls and answers, oldest first: [(call, outcome class, text)]."""
        return view.evaluate("[...document.querySelectorAll('#answers li')].reverse().map(li =>"
                             " [li.querySelector('code').textContent, li.dataset.outcome || 'pending',"
                             " li.textContent])")

    def wait_answer(self, view, command, after=0):
        """The first finished answer to `command` among the page's answers after the first
        `after`: (call, outcome class, text, its position)."""
        def done():
            for i, (call, outcome, text) in enumerate(self.answers(view)[after:], after):
                if call.startswith(command + "(") and outcome != "pending":
                    return call, outcome, text, i + 1
            return None
        return wait_until(done, 15, interval=0.1, what=f"an answer to {command}")

    def click_for(self, app, view, selector, command, win=None):
        """Clicks `selector` and waits for the answer to `command` that the click brings."""
        before = len(self.answers(view))
        self.click(app, view, selector, win)
        return self.wait_answer(view, command, before)

    @staticmethod
    def result(answer):
        """The JSON result in an answer's text."""
        return json.loads(answer[2].split("→ ", 1)[1])


class Catalogue(DemoCase):
    def test_every_button_answers_as_the_page_interface_says(self):
        app = self.start()
        view = self.page(SHOP_ROOT)
        self.assertEqual(self.result(self.wait_answer(view, "library_list")), [])
        self.assertTrue(view.evaluate("!document.getElementById('shelf-empty').hidden"))

        # Play: the game opens in its own window, and shows up on the shelf.
        played = self.click_for(app, view, "#games li[data-id=starcatch1] button.play", "open_game")
        self.assertEqual(played[:2], ('open_game({"id":"starcatch1","title":"' + STAR_CATCHER + '"})', "ok"))
        self.assertIsNone(self.result(played))
        game = app.wait_window(f"{STAR_CATCHER} — Pelarong")
        self.assertEqual(app.window_role(game), "game-starcatch1")
        game_view = self.page(f"{SHOP_ROOT}play/starcatch1")
        wait_until(lambda: game_view.evaluate("document.getElementById('name').textContent") == STAR_CATCHER,
                   10, what="the game page")
        time.sleep(2)  # a few frames of stars
        app.screenshot(artifact("demo-game.png"), win=game)

        listed = self.result(self.wait_answer(view, "library_list", played[3]))
        self.assertEqual([(g["id"], g["title"]) for g in listed], [("starcatch1", STAR_CATCHER)])
        self.assertRegex(listed[0]["lastPlayed"], r"^\d{4}-\d\d-\d\dT")
        wait_until(lambda: view.evaluate("[...document.querySelectorAll('#shelf li')].map(li => li.dataset.id)")
                   == ["starcatch1"], 10, what="the game on the shelf")
        with open(app.library_path, encoding="utf-8") as f:
            self.assertIn(STAR_CATCHER, f.read())

        # Outside link and sign-in: both go to the system browser.
        app.activate(self.main)
        wait_until(lambda: app.is_focused(self.main), 10, what="the main window to have the focus")
        news = self.click_for(app, view, "#news", "open_external")
        self.assertEqual(news[:2], ('open_external({"url":"https://news.orrimba.test/"})', "ok"))
        login = self.click_for(app, view, "#sign-in", "start_login")
        self.assertEqual(login[:2], ("start_login()", "ok"))
        opened = app.browser.wait_opened(2)
        self.assertEqual(opened[0], NEWS_URL)
        self.assertRegex(opened[1], r"^https://shop\.orrimba\.test/login\?app=[A-Za-z0-9_-]{43}$")
        run_tool_mouse_away()
        app.screenshot(artifact("demo-catalogue.png"), win=self.main)

        # Remove from the shelf: the library is empty again.
        removed = self.click_for(app, view, "#shelf li[data-id=starcatch1] button.remove", "library_remove")
        self.assertEqual(removed[:2], ('library_remove({"id":"starcatch1"})', "ok"))
        self.assertEqual(self.result(self.wait_answer(view, "library_list", removed[3])), [])

        # The developers' page: a form per command, errors shown as the page gets them.
        self.click(app, view, "a[href='/developers']")
        view.close()  # one inspector connection per web view
        dev = self.page(f"{SHOP_ROOT}developers")
        self.assertEqual(dev.evaluate("[...document.querySelectorAll('#commands article')].map(a => a.id)"),
                         ["cmd-library_list", "cmd-open_game", "cmd-library_remove", "cmd-open_external",
                          "cmd-start_login"])
        for selector, expected in (
                ("#cmd-library_list button.run", "resolved: []"),
                ("#cmd-open_game button.quiet", 'rejected: "bad game id"'),
                ("#cmd-open_external button.quiet", 'rejected: "only https urls can be opened"'),
                ("#cmd-library_remove button.run", "resolved: null")):
            with self.subTest(selector):
                self.click(app, dev, selector)
                out = selector.split(" ")[0] + " output"
                wait_until(lambda: dev.evaluate(f"document.querySelector('{out}').textContent") == expected,
                           10, what=f"{expected} from {selector}")


def run_tool_mouse_away():
    harness.run_tool(["xdotool", "mousemove", "0", "0"])


class SignIn(DemoCase):
    def test_sign_in_round_trip_through_the_demo_browser(self):
        app = self.start(demo_desktop=True)
        view = self.page(SHOP_ROOT)
        self.wait_answer(view, "library_list")
        self.assertEqual(self.click_for(app, view, "#sign-in", "start_login")[:2], ("start_login()", "ok"))

        # The demo browser shows the shop's sign-in page; its button is focused, Return presses it.
        login = self.shop.wait_for_request(path="/login", host=demo_shop.SHOP_HOST)
        nonce = urllib.parse.parse_qs(login.query)["app"][0]
        browser = app.wait_window(lambda t: "Demo browser" in t and "Sign in" in t, timeout=30,
                                  mine=False)
        app.activate(browser)
        wait_until(lambda: app.is_focused(browser), 10, what="the demo browser to have the focus")
        time.sleep(0.5)
        app.key("Return")

        # orrimba://auth?... went from the browser through the desktop to the launcher.
        done = self.shop.wait_for_request(path="/auth/app", host=demo_shop.SHOP_HOST, timeout=30)
        query = urllib.parse.parse_qs(done.query)
        self.assertEqual(query["nonce"], [nonce])
        self.assertRegex(query["code"][0], r"^[A-Za-z0-9_-]{32}$")
        view.close()  # one inspector connection per web view
        signed_in = self.page(lambda u: u.startswith(f"{SHOP_ROOT}auth/app?"))
        self.assertEqual(signed_in.evaluate("document.getElementById('signed-in').textContent"),
                         "เข้าสู่ระบบแล้ว · Signed in")

        # Back on the catalogue, the shop knows the player (its cookie).
        self.click(app, signed_in, "a[href='/']")
        signed_in.close()
        home = self.page(SHOP_ROOT)
        wait_until(lambda: home.evaluate("document.getElementById('player').textContent") ==
                   f"ผู้เล่น · {demo_shop.PLAYER}", 10, what="the signed-in player on the catalogue")


class Offline(DemoCase):
    def test_offline_switch_shows_the_offline_page_and_retry_brings_the_shop_back(self):
        app = self.start()
        view = self.page(SHOP_ROOT)
        self.wait_answer(view, "library_list")
        self.click(app, view, "#go-offline")
        view.close()  # one inspector connection per web view
        offline = self.page(OFFLINE_PAGE)
        offline.wait_for("!!document.getElementById('retry')")
        self.assertFalse(self.demo.online)
        run_tool_mouse_away()
        time.sleep(0.5)
        app.screenshot(artifact("demo-offline.png"), win=self.main)

        # Still down: the retry stays on the offline page.
        box = offline.evaluate("(r => [r.x + r.width / 2, r.y + r.height / 2])"
                               "(document.getElementById('retry').getBoundingClientRect())")
        app.click(round(box[0]), round(box[1]), win=self.main)
        offline.wait_for("document.getElementById('status').textContent !== '' && "
                         "!document.getElementById('retry').disabled", what="the failed retry")
        self.assertEqual(offline.evaluate("location.href"), OFFLINE_PAGE)

        self.demo.set_online(True)
        app.click(round(box[0]), round(box[1]), win=self.main)
        inspector.wait_target(self.port, lambda _t, u: u == SHOP_ROOT, 30)


class UpdateOffer(DemoCase):
    def setUp(self):
        with open(os.path.join(demo_dir(), "variant.json")) as f:
            version = json.load(f)["version"]
        work = os.path.join(Environment.current().workdir, "demo-update")
        os.makedirs(work, exist_ok=True)
        self.update = demo_shop.make_update(os.path.join(demo_dir(), "update.key"),
                                            demo_shop.next_version(version), work)
        super().setUp()

    def test_update_offer_is_verified_and_handed_to_the_demo_installer(self):
        app = self.start(demo_desktop=True)
        view = self.page(SHOP_ROOT)
        self.wait_answer(view, "library_list")
        prompt = wait_until(lambda: next((w.id for w in app.windows() if w.title == MAIN_TITLE
                                          and w.id != self.main), None), 30, what="the update prompt")
        run_tool_mouse_away()
        time.sleep(1)  # the page painted behind the prompt
        app.screenshot(artifact("demo-update.png"), win=self.main)
        app.activate(prompt)
        wait_until(lambda: app.is_focused(prompt), 10, what="the prompt to have the focus")
        app.key("Return")  # the first button, "update", is the default

        self.assertEqual(app.wait_exit(60), 0)
        self.assertEqual(len(self.shop.requests(path=f"/downloads/{self.update.file_name}")), 1)
        # The demo installer shows what it was given, and installs nothing.
        installer = app.wait_window(lambda t: t == "Demo installer", timeout=30, mine=False)
        harness.close_window(installer)


class DemoCommand(E2ETestCase):
    """demo/run_demo.py, which scripts/demo.sh runs once it has built demo/orrimba."""

    def test_runs_the_launcher_on_the_demo_shop_and_ends_cleanly_on_ctrl_c(self):
        env = Environment.current()
        work = os.path.join(env.workdir, "demo-command")
        tmp, profile = os.path.join(work, "tmp"), os.path.join(work, "profile")
        os.makedirs(tmp)
        run_demo = os.path.join(os.path.dirname(os.path.abspath(demo_shop.__file__)), "run_demo.py")
        with open(os.path.join(work, "demo.log"), "w") as log:
            proc = subprocess.Popen(
                [sys.executable, run_demo, "--launcher", os.path.join(demo_dir(), "orrimba"),
                 "--profile", profile, "--no-update"],
                env={**os.environ, "DISPLAY": f":{env.display}", "TMPDIR": tmp},
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        self.addCleanup(lambda: proc.poll() is None and os.killpg(proc.pid, signal.SIGKILL))

        win = wait_until(lambda: next((w for w in harness.windows() if w.title == MAIN_TITLE), None),
                         60, what="the demo's launcher window")

        def shop_log():
            for folder in os.listdir(tmp):
                try:
                    with open(os.path.join(tmp, folder, "shop.log")) as f:
                        return f.read()
                except OSError:
                    pass
            return ""
        wait_until(lambda: '"GET /catalogue.js' in shop_log() and '"GET /api/desktop/update' in shop_log(),
                   30, what="the catalogue and the update check served by the demo shop")

        os.killpg(proc.pid, signal.SIGINT)  # as Ctrl+C in its terminal: the whole process group
        self.assertEqual(proc.wait(30), 0)
        self.assertEqual(os.listdir(tmp), [])  # the run's own folder (certificates, runtime) is gone
        self.assertNotIn(win.id, [w.id for w in harness.windows()])
        # The launcher ended normally: it wrote its window geometry into the demo profile.
        self.assertTrue(os.path.exists(os.path.join(profile, "config", "com.orrimba.launcher",
                                                    ".window-state.json")))
