"""The launcher starts, shows the shop as the launcher, and ends when its window closes."""

import unittest

import harness
from harness import E2ETestCase, LAUNCHER_USER_AGENT, MAIN_TITLE, SHOP_HOST


class Smoke(E2ETestCase):
    def test_start_user_agent_window_and_close(self):
        app = self.launcher()

        first = self.shop.wait_for_request(path="/", host=SHOP_HOST, method="GET")
        self.assertEqual((first.scheme, first.port), ("https", 443))
        self.assertEqual(first.user_agent, LAUNCHER_USER_AGENT)
        # Everything the page loads carries the same user agent.
        self.shop.wait_for_request(path="/icon.svg")
        self.assertEqual({r.user_agent for r in self.shop.requests(host=SHOP_HOST)},
                         {LAUNCHER_USER_AGENT})

        win = app.wait_window(MAIN_TITLE)
        self.assertEqual([w.title for w in app.windows()], [MAIN_TITLE])
        self.assertEqual(app.size(win), (1280, 800))

        # The window manager is asked for less than the minimum, then for a size in between.
        self.assertEqual(app.try_resize(win, 640, 400), (800, 560))
        self.assertEqual(app.try_resize(win, 900, 600), (900, 600))
        self.assertEqual(app.try_resize(win, 100, 100), (800, 560))

        app.close(win)
        self.assertEqual(app.wait_exit(15), 0)


if __name__ == "__main__":
    unittest.main()
