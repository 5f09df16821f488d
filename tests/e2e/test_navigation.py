"""What each window may show: outside links go to the system browser, plain http goes nowhere,
no page opens a second web window, frames load in place, and open_external."""

import time
import unittest

from harness import E2ETestCase, MAIN_TITLE, OTHER_HOST, SHOP_HOST, Response, log, page
from zones import (SETTLE, THROTTLE, ZoneDriver, action, anchor, browser_opens, catch_throttle,
                   shown_page, wait_until_wall, zone_page)
OUT = f"https://{OTHER_HOST}/out"


def other_requests(shop):
    """Requests that reached the outside host, any scheme or port."""
    return [r.url for r in shop.requests(host=OTHER_HOST)]


class MainWindowLinks(E2ETestCase):
    def test_outside_https_links_open_the_browser_every_time_and_http_links_nothing(self):
        self.shop.page("/", zone_page({
            0: anchor(OUT),
            1: anchor(f"http://{SHOP_HOST}/plain"),
            2: anchor(f"http://{OTHER_HOST}/plain"),
        }))
        app = self.launcher()
        driver = ZoneDriver(self, app, app.wait_window(MAIN_TITLE))
        driver.ready()

        # Not throttled: three clicks, three opens, whatever the time between them.
        clicks = []
        for n in range(1, 4):
            clicks.append(driver.click(0)["t"] / 1000)
            self.assertEqual(app.browser.wait_opened(n), [OUT] * n)
        opens = [t for t, _ in browser_opens(app.browser)]
        if not any(opens[i + 1] - clicks[i] < THROTTLE for i in range(2)):
            log("clicks more than 2 s apart: this run could not have caught a throttle")
        driver.probe()

        for band in (1, 2):
            driver.click(band)
            time.sleep(SETTLE)
            driver.probe()
        self.assertEqual(app.browser.opened(), [OUT] * 3)
        # Nothing of it was loaded by the window: no outside request, no http request at all.
        self.assertEqual(other_requests(self.shop), [])
        self.assertEqual([r.url for r in self.shop.requests(scheme="http")], [])
        self.assertEqual(driver.probe()["bridge"], [{"ok": []}])

    def test_redirects_are_judged_like_the_navigations_they_lead_to(self):
        # A shop page that answers with a redirect: the top-level navigation it leads to is the
        # one the window would show.
        for path, to in (("/go-out", f"https://{OTHER_HOST}/landing"),
                         ("/go-login", self.shop.url("/login")),
                         ("/go-http", f"http://{OTHER_HOST}/plain")):
            self.shop.page(path, Response(302, b"", "text/plain", {"Location": to}))
        self.shop.page("/login", shown_page("login-shown"))
        self.shop.page("/landing", shown_page("landed"), host=OTHER_HOST)
        self.shop.page("/", zone_page({0: anchor("/go-out"), 1: anchor("/go-login"),
                                       2: anchor("/go-http")}))
        app = self.launcher()
        driver = ZoneDriver(self, app, app.wait_window(MAIN_TITLE))
        driver.ready()

        driver.click(0)
        self.assertEqual(app.browser.wait_opened(1), [f"https://{OTHER_HOST}/landing"])
        driver.probe()
        driver.click(1)
        opened = app.browser.wait_opened(2)
        self.assertRegex(opened[1], r"^https://shop\.orrimba\.games/login\?app=[A-Za-z0-9_-]{43}$")
        driver.probe()
        driver.click(2)
        time.sleep(SETTLE)
        alive = driver.probe()

        self.assertEqual(len(app.browser.opened()), 2)
        self.assertEqual([r.target for r in self.shop.requests(host=SHOP_HOST)
                          if r.path.startswith("/go-")], ["/go-out", "/go-login", "/go-http"])
        self.assertEqual(other_requests(self.shop), [])
        self.assertEqual(self.shop.requests(path="/login"), [])
        self.assertEqual(alive["href"], self.shop.url("/"))
        self.assertEqual(alive["bridge"], [{"ok": []}])


class NewWindows(E2ETestCase):
    def test_main_window_sends_a_users_new_window_link_to_the_browser_under_the_main_throttle(self):
        self.shop.page("/", zone_page({
            0: anchor(f"https://{OTHER_HOST}/blank", target="_blank"),
            1: action(f"window.open('https://{OTHER_HOST}/by-script')", "window.open on a click"),
            2: action(f"invokeAll([['open_external', {{url: 'https://{OTHER_HOST}/by-command'}}]],"
                      " 'by-command-' + (window.commands = (window.commands || 0) + 1))",
                      "open_external"),
        }, extra=f"""<script>
            // A script that opens a window on its own, with no user gesture.
            setTimeout(() => {{
              let w;
              try {{ w = window.open('https://{OTHER_HOST}/no-gesture'); }} catch (e) {{ w = e; }}
              report('no-gesture', w === null ? null : String(w));
            }}, 300);
        </script>"""))
        app = self.launcher()
        driver = ZoneDriver(self, app, app.wait_window(MAIN_TITLE))
        driver.ready()

        # Without a gesture: nothing at all.
        self.assertIsNone(self.shop.wait_report("no-gesture"))
        time.sleep(SETTLE)
        self.assertEqual(app.browser.opened(), [])

        # A user's click on a link to a new window, and a window.open in a click handler: the
        # browser opens each (2 s apart, so the throttle allows both); no window opens.
        driver.click(0)
        self.assertEqual(app.browser.wait_opened(1), [f"https://{OTHER_HOST}/blank"])
        wait_until_wall(browser_opens(app.browser)[-1][0] + THROTTLE + 0.2)
        driver.click(1)
        self.assertEqual(app.browser.wait_opened(2)[1], f"https://{OTHER_HOST}/by-script")

        # open_external and the new-window link share the throttle key "main": a click on the
        # link less than 2 s after an allowed open_external opens nothing.
        commands = 0

        def command_then_link():
            nonlocal commands
            commands += 1
            before = len(app.browser.opened())
            asked = driver.click(2)["t"] / 1000
            self.assertEqual(self.shop.wait_report(f"by-command-{commands}"), [{"ok": None}])
            self.assertEqual(app.browser.wait_opened(before + 1)[before],
                             f"https://{OTHER_HOST}/by-command")
            driver.click(0)
            return asked

        caught = catch_throttle(self, app.browser, command_then_link, "open_external, then a link")
        driver.probe()
        self.assertEqual([w.title for w in app.windows()], [MAIN_TITLE])
        self.assertEqual(other_requests(self.shop), [])
        if not caught:
            self.skipTest("the machine was too slow to click within 2 s of open_external")

    def test_game_window_opens_no_new_window_and_shows_the_sign_in_page(self):
        game_title = "Nav game — Pelarong"
        self.shop.page("/", zone_page({}, extra="""<script>
            invokeAll([['open_game', {id: 'navgame001', title: 'Nav game'}]], 'open-game');
        </script>"""))
        self.shop.page("/play/navgame001", zone_page({
            0: anchor(f"https://{OTHER_HOST}/game-blank", target="_blank"),
            1: action(f"window.open('https://{OTHER_HOST}/game-script')", "window.open on a click"),
            2: anchor("/login"),
        }, window_name="game", probe_bridge=False, title="Nav game", extra=f"""<script>
            setTimeout(() => {{
              let w;
              try {{ w = window.open('https://{OTHER_HOST}/game-no-gesture'); }} catch (e) {{ w = e; }}
              report('game-no-gesture', w === null ? null : String(w));
            }}, 300);
        </script>"""))
        self.shop.page("/login", shown_page("login-shown"))
        app = self.launcher()
        main = ZoneDriver(self, app, app.wait_window(MAIN_TITLE))
        main.ready()
        self.assertEqual(self.shop.wait_report("open-game"), [{"ok": None}])
        win = app.wait_window(game_title)
        app.activate(win)
        game = ZoneDriver(self, app, win, window_name="game")
        game.ready()

        self.assertIsNone(self.shop.wait_report("game-no-gesture"))
        game.click(0)
        game.click(1)
        time.sleep(SETTLE)
        game.probe()
        self.assertEqual(app.browser.opened(), [])
        self.assertEqual(sorted(w.title for w in app.windows()), sorted([MAIN_TITLE, game_title]))
        self.assertEqual(other_requests(self.shop), [])

        # In a game window the shop's sign-in page is an ordinary page.
        game.click(2)
        self.assertEqual(self.shop.wait_report("login-shown-1"),
                         {"href": self.shop.url("/login"), "window": "game"})
        self.assertEqual(app.browser.opened(), [])
        self.assertEqual(main.probe()["href"], self.shop.url("/"))


class Frames(E2ETestCase):
    def test_outside_frames_load_in_place(self):
        self.shop.page("/", zone_page({}, extra=f"""
            <iframe src="https://{OTHER_HOST}/frame" width=300 height=100></iframe>
            <iframe src="https://{OTHER_HOST}/hop" width=300 height=100></iframe>
            <iframe src="/login" width=300 height=100></iframe>"""))
        self.shop.page("/frame", page("<script>report('frame', location.href)</script>"),
                       host=OTHER_HOST)
        # A frame that moves itself on to another outside page.
        self.shop.page("/hop", page("<script>location.href = 'https://www.other.example/landed'"
                                    "</script>"), host=OTHER_HOST)
        self.shop.page("/landed", page("<script>report('landed', location.href)</script>"),
                       host="www.other.example")
        # The sign-in page in a frame is no sign-in either.
        self.shop.page("/login", page("<script>report('login-frame', location.href)</script>"))
        app = self.launcher()
        driver = ZoneDriver(self, app, app.wait_window(MAIN_TITLE))
        driver.ready()

        self.assertEqual(self.shop.wait_report("frame"), f"https://{OTHER_HOST}/frame")
        self.assertEqual(self.shop.wait_report("landed"), "https://www.other.example/landed")
        self.assertEqual(self.shop.wait_report("login-frame"), self.shop.url("/login"))
        time.sleep(SETTLE)
        alive = driver.probe()
        self.assertEqual(alive["href"], self.shop.url("/"))
        self.assertEqual(alive["bridge"], [{"ok": []}])
        self.assertEqual(app.browser.opened(), [])
        self.assertEqual([w.title for w in app.windows()], [MAIN_TITLE])


class OpenExternal(E2ETestCase):
    def test_open_external_answers(self):
        self.shop.page("/", page("""<script>
        (async () => {
          const pause = (ms) => new Promise((r) => setTimeout(r, ms));
          const https = 'https://other.example/first';
          // Two calls in a row: the second comes within 2 s of the first allowed open (when
          // the machine is too slow for that, the span shows it and the pair is tried again).
          const pairs = [];
          for (let i = 0; i < 3; i++) {
            const start = Date.now();
            const first = await e2e.invoke('open_external', {url: https});
            const second = await e2e.invoke('open_external', {url: https});
            const span = Date.now() - start;
            pairs.push({first, second, span});
            if (span < 2000) break;
            await pause(2200);
          }
          const refused = await invokeAll([
            ['open_external', {url: 'http://other.example/x'}],
            ['open_external', {url: 'mailto:someone@other.example'}],
            ['open_external', {url: 'file:///etc/passwd'}],
            ['open_external', {url: 'not a url'}],
          ]);
          await pause(2200);  // past the throttle of the last allowed open
          const capitals = await e2e.invoke('open_external', {url: 'HTTPS://other.example/x'});
          report('answers', {pairs, refused, capitals});
        })();
        </script>"""))
        app = self.launcher()
        answers = self.shop.wait_report("answers", timeout=60)
        pairs = answers["pairs"]
        conclusive = [p for p in pairs if p["span"] < THROTTLE * 1000]
        for p in pairs:
            self.assertEqual(p["first"], {"ok": None}, pairs)
        if conclusive:
            self.assertEqual(conclusive[0]["second"], {"error": "too many requests"})
        self.assertEqual(answers["refused"], [{"error": "only https urls can be opened"}] * 3
                         + [{"error": "bad url"}])
        self.assertEqual(answers["capitals"], {"ok": None})

        # The browser got exactly the allowed opens, in order, the capitals lower-cased.
        allowed = []
        for p in pairs:
            allowed += ["https://other.example/first"] * ((p["first"] == {"ok": None})
                                                          + (p["second"] == {"ok": None}))
        expected = allowed + ["https://other.example/x"]
        self.assertEqual(app.browser.wait_opened(len(expected)), expected)
        time.sleep(SETTLE)
        self.assertEqual(app.browser.opened(), expected)
        self.assertEqual(other_requests(self.shop), [])
        if not conclusive:
            self.skipTest(f"the machine was too slow for two calls within 2 s: {pairs}")


if __name__ == "__main__":
    unittest.main()
