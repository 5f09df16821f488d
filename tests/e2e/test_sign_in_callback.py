"""The browser sign-in comes back as an orrimba: URL on a later launch's command line.

The shop page starts a sign-in, the fake browser records the sign-in URL with its nonce, and the
test plays the operating system: it starts `orrimba "orrimba://auth?code=...&nonce=..."`. The
running launcher shows the completion page in its main window, once per sign-in.
"""

import time
import unittest

import harness
from harness import E2ETestCase, LAUNCHER_USER_AGENT, MAIN_TITLE, SHOP_HOST, page, wait_until
from test_single_instance import (GAME_ID, GAME_PAGE, GAME_TITLE, GAME_WINDOW_TITLE, SETTLE,
                                  minimize_and_wait, once_then, sign_in_nonce,
                                  wait_brought_forward)

# The completion page says where it was loaded and whether it can reach the launcher's
# commands, which only the main window's pages can.
AUTH_APP_PAGE = page("<script>invokeAll([['library_list', {}]], 'auth-app')</script>",
                     title="signed in")


def completion_url(code, nonce):
    return f"https://{SHOP_HOST}/auth/app?code={code}&nonce={nonce}"


class SignInCallback(E2ETestCase):
    def start_sign_in(self, calls=()):
        """A launcher whose first shop page starts a sign-in (and makes `calls` after it).

        Returns (launcher, main window, nonce)."""
        self.shop.page(f"/play/{GAME_ID}", GAME_PAGE)
        batch = [["start_login", {}], *calls]
        self.shop.page("/", once_then(page(f"<script>invokeAll({batch!r}, 'start')</script>"),
                                      harness.HOME_PAGE))
        self.shop.page("/auth/app", AUTH_APP_PAGE)
        app = self.launcher()
        win = app.wait_window(MAIN_TITLE)
        started = self.shop.wait_report("start")
        self.assertEqual(started, [{"ok": None}] * len(batch))
        opened = app.browser.wait_opened(1)
        self.assertEqual(len(opened), 1)
        return app, win, sign_in_nonce(opened[0])

    def assert_completed_in_main_window(self, app, code, nonce, timeout=30):
        done = self.shop.wait_for_request(path="/auth/app", timeout=timeout)
        self.assertEqual((done.method, done.scheme, done.host, done.port),
                         ("GET", "https", SHOP_HOST, 443))
        self.assertEqual(done.query, f"code={code}&nonce={nonce}")
        self.assertEqual(done.user_agent, LAUNCHER_USER_AGENT)
        shown = self.shop.wait_report("auth-app", full=True)
        self.assertEqual(shown.href, completion_url(code, nonce))
        # A page of the main window: the command answered (elsewhere it is "forbidden").
        self.assertEqual(len(shown.value), 1)
        self.assertIsInstance(shown.value[0].get("ok"), list, shown.value)
        return done

    def test_sign_in_completes_in_the_main_window_once(self):
        app, win, nonce = self.start_sign_in()
        callback = f"orrimba://auth?code=abc-DEF_123&nonce={nonce}"

        status, seconds = app.launch_again([callback])
        harness.log(f"callback launch took {seconds * 1000:.0f} ms")
        self.assertEqual(status, 0)
        self.assert_completed_in_main_window(app, "abc-DEF_123", nonce)
        wait_brought_forward(app, win)
        self.assertEqual([w.title for w in harness.windows()], [MAIN_TITLE])

        # The nonce completed its sign-in: the same callback again changes nothing.
        status, _ = app.launch_again([callback])
        self.assertEqual(status, 0)
        time.sleep(SETTLE)
        self.assertEqual(len(self.shop.requests(path="/auth/app")), 1)
        self.assertEqual(len(self.shop.reports("auth-app")), 1)
        self.assertEqual(app.browser.opened(), [f"https://{SHOP_HOST}/login?app={nonce}"])
        self.assertEqual([w.title for w in harness.windows()], [MAIN_TITLE])

    def test_a_closed_main_window_is_recreated_at_the_completion_url(self):
        app, main, nonce = self.start_sign_in(
            [["open_game", {"id": GAME_ID, "title": GAME_TITLE}]])
        game = app.wait_window(GAME_WINDOW_TITLE)
        self.shop.wait_report("game-page")  # the game window has loaded its page

        app.close(main)
        wait_until(lambda: main not in harness.client_list(), 15, what="the main window to close")
        closed_at = time.monotonic()
        self.assertEqual(app.proc.poll(), None)

        status, _ = app.launch_again([f"orrimba://auth/?code=xyz&nonce={nonce}"])
        self.assertEqual(status, 0)
        again = app.wait_window(MAIN_TITLE)
        self.assertNotEqual(again, main)
        self.assert_completed_in_main_window(app, "xyz", nonce)
        wait_brought_forward(app, again)
        # Created directly at the completion URL: the shop origin was not loaded first.
        self.assertEqual([r.target for r in self.shop.requests(host=SHOP_HOST)
                          if r.time > closed_at and r.path != "/__harness.js"],
                         [f"/auth/app?code=xyz&nonce={nonce}"])
        self.assertIn(game, harness.client_list())
        self.assertEqual(sorted(w.title for w in app.windows()),
                         sorted([MAIN_TITLE, GAME_WINDOW_TITLE]))

    def test_launches_that_are_not_a_callback_only_bring_the_window_forward(self):
        app, win, nonce = self.start_sign_in()
        loads = len(self.shop.requests(host=SHOP_HOST))
        callback = f"orrimba://auth?code=abc&nonce={nonce}"
        https_twin = completion_url("abc", nonce)

        for args in ([callback, "--extra"], ["--extra", callback], [https_twin]):
            minimize_and_wait(app, win)
            status, _ = app.launch_again(args)
            self.assertEqual(status, 0, args)
            wait_brought_forward(app, win)
        time.sleep(SETTLE)
        # Nothing was delivered, navigated or handed to the browser.
        self.assertEqual(len(self.shop.requests(host=SHOP_HOST)), loads)
        self.assertEqual(app.browser.opened(), [f"https://{SHOP_HOST}/login?app={nonce}"])

        # The sign-in was still pending all along: a real callback, its scheme in capitals as
        # some systems pass it, completes it.
        status, _ = app.launch_again([f"ORRIMBA://auth?code=abc&nonce={nonce}"])
        self.assertEqual(status, 0)
        self.assert_completed_in_main_window(app, "abc", nonce)

    def test_first_launch_with_a_callback_url_shows_the_shop(self):
        self.shop.page("/auth/app", AUTH_APP_PAGE)
        nonce = "N" * 43
        app = self.launcher(args=[f"orrimba://auth?code=abc&nonce={nonce}"])
        win = app.wait_window(MAIN_TITLE)
        home = self.shop.wait_for_request(path="/", host=SHOP_HOST)
        self.assertEqual(home.user_agent, LAUNCHER_USER_AGENT)
        self.shop.wait_for_request(path="/icon.svg")
        time.sleep(SETTLE)
        # A fresh process has no pending sign-in: the URL leads nowhere.
        self.assertEqual(self.shop.requests(path="/auth/app"), [])
        self.assertEqual(len(self.shop.requests(path="/")), 1)
        self.assertEqual(app.browser.opened(), [])
        self.assertEqual([w.title for w in harness.windows()], [MAIN_TITLE])
        self.assertEqual(app.proc.poll(), None)
        # It runs as the first instance: later launches reach it.
        minimize_and_wait(app, win)
        status, _ = app.launch_again()
        self.assertEqual(status, 0)
        wait_brought_forward(app, win)


if __name__ == "__main__":
    unittest.main()
