"""Browser sign-in: start_login, and the main window turning the shop's sign-in page into a
sign-in in the system browser."""

import re
import time
import unittest

from harness import E2ETestCase, MAIN_TITLE, SHOP_HOST, page
from zones import SETTLE, ZoneDriver, anchor, catch_throttle, shown_page, zone_page

# The sign-in URL: the shop's /login with exactly one query pair, app=<nonce>; the nonce is
# 32 random bytes in unpadded base64url (no "=", "+", "/" or "%").
SIGN_IN_URL = re.compile(r"https://shop\.orrimba\.games/login\?app=([A-Za-z0-9_-]{43})")


def nonce_of(test, url):
    m = SIGN_IN_URL.fullmatch(url)
    test.assertIsNotNone(m, f"not a sign-in URL with a 43-character base64url nonce: {url!r}")
    return m.group(1)


class StartLogin(E2ETestCase):
    def test_each_start_login_opens_the_sign_in_url_with_a_new_nonce(self):
        self.shop.page("/", page("<script>invokeAll([['start_login', {}], ['start_login', {}]],"
                                 " 'answers')</script>"))
        app = self.launcher()
        self.assertEqual(self.shop.wait_report("answers"), [{"ok": None}, {"ok": None}])
        # The command is not throttled: two starts, two browser sign-ins, two nonces.
        first, second = app.browser.wait_opened(2)
        self.assertNotEqual(nonce_of(self, first), nonce_of(self, second))
        time.sleep(SETTLE)
        self.assertEqual(len(app.browser.opened()), 2)
        # The sign-in happens in the browser, never in the window.
        self.assertEqual(self.shop.requests(path="/login"), [])

    def test_start_login_reports_a_browser_that_cannot_be_opened(self):
        self.shop.page("/", page("""<script>
            invokeAll([['start_login', {}], ['open_external', {url: 'https://other.example/x'}]],
                      'answers')</script>"""))
        app = self.launcher(browser_fails=True)
        # open_external does not report the browser's failure; start_login does.
        self.assertEqual(self.shop.wait_report("answers"),
                         [{"error": "could not open browser"}, {"ok": None}])
        self.assertEqual(app.browser.opened(), [])
        self.assertEqual(self.shop.requests(path="/login"), [])


class SignInPage(E2ETestCase):
    def test_sign_in_page_link_starts_a_browser_sign_in_at_most_once_per_two_seconds(self):
        self.shop.page("/", zone_page({0: anchor("/login", label="sign in")}))
        self.shop.page("/login", page("<script>report('login-shown', location.href)</script>"))
        app = self.launcher()
        driver = ZoneDriver(self, app, app.wait_window(MAIN_TITLE))
        driver.ready()
        driver.probe()

        nonces = []

        def two_clicks():
            before = len(app.browser.opened())
            asked = driver.click(0)["t"] / 1000
            opened = app.browser.wait_opened(before + 1)
            nonces.append(nonce_of(self, opened[before]))
            # A second click right away: within 2 seconds of the allowed sign-in, it opens
            # nothing, and the navigation is still cancelled.
            driver.click(0)
            return asked

        caught = catch_throttle(self, app.browser, two_clicks, "two clicks on the sign-in link")

        # The window kept its page all along: same document, timers running, and the launcher
        # still takes it for the shop page it is (the page interface answers).
        alive = driver.probe()
        self.assertEqual(alive["href"], self.shop.url("/"))
        self.assertEqual(alive["bridge"], [{"ok": []}])
        self.assertEqual(self.shop.requests(path="/login"), [])
        self.assertEqual(self.shop.reports("login-shown"), [])
        self.assertEqual(len(set(nonces)), len(nonces))
        self.assertEqual([w.title for w in app.windows()], [MAIN_TITLE])
        if not caught:
            self.skipTest("the machine was too slow to click twice within 2 s")

    def test_sign_in_page_variants_are_shown_in_the_window(self):
        # Each target reports where it is, then goes back to the zone page.
        targets = ["/login?error=x", "/login?app=", "/login/", "/Login"]
        self.shop.page("/", zone_page({i: anchor(t) for i, t in enumerate(targets)}))
        for path in ("/login", "/login/", "/Login"):
            self.shop.page(path, shown_page(then="/"))
        app = self.launcher()
        driver = ZoneDriver(self, app, app.wait_window(MAIN_TITLE))
        for i, target in enumerate(targets):
            driver.ready(visit=i + 1)
            driver.click(i)
            shown = self.shop.wait_report(f"shown-{i + 1}")
            self.assertEqual(shown, {"href": self.shop.url(target), "window": "main"})
            self.assertEqual([r.target for r in self.shop.requests(host=SHOP_HOST)
                              if r.path.lower().startswith("/login")], targets[:i + 1])
        driver.ready(visit=len(targets) + 1)
        self.assertEqual(app.browser.opened(), [])


if __name__ == "__main__":
    unittest.main()
