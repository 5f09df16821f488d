"""Website data kept across restarts: cookies, local storage, in the launcher's own folders."""

import json
import os
import shutil

from harness import APP_ID, E2ETestCase, MAIN_TITLE, Response, page

GAME = "galaxy2049"
DAY = "Max-Age=86400; Secure; Path=/"

FIRST_RUN = Response(200, page(f"""<script>
  document.cookie = "persist=p1; {DAY}";
  document.cookie = "session=s1; Secure; Path=/";
  localStorage.setItem("kept", "ls1");
  report("set", document.cookie);
  invokeAll([["open_game", {{"id": "{GAME}", "title": "G"}}]], "open");
</script>""").body, headers={"Set-Cookie": f"hdr=h1; {DAY}; HttpOnly"})

GAME_PAGE = page(f"""<script>
  document.cookie = "fromgame=g1; {DAY}";
  report("game", document.cookie);
</script>""", title="game")

SECOND_RUN = page("""<script>
  report("seen", {cookie: document.cookie, kept: localStorage.getItem("kept")});
</script>""")


def cookie_names(text):
    return sorted(part.split("=", 1)[0].strip() for part in (text or "").split(";") if part.strip())


class WebsiteData(E2ETestCase):
    def run_first_and_close(self, app):
        self.shop.page("/", FIRST_RUN)
        self.shop.page(f"/play/{GAME}", GAME_PAGE)
        app.start()
        self.assertEqual(cookie_names(self.shop.wait_report("set")), ["persist", "session"])
        self.assertEqual(self.shop.wait_report("open"), [{"ok": None}])
        self.assertIn("fromgame", cookie_names(self.shop.wait_report("game")))
        main = app.wait_window(MAIN_TITLE)
        game = app.wait_window(lambda t: t.startswith("G "))
        app.close(game)
        app.close(main)
        self.assertEqual(app.wait_exit(15), 0)

    def restart_and_read(self, app):
        self.shop.page("/", SECOND_RUN)
        before = len(self.shop.requests(path="/"))
        app.start()
        seen = self.shop.wait_report("seen")
        request = self.shop.requests(path="/")[before]
        return seen, cookie_names(request.headers.get("cookie"))

    def test_persistent_cookies_and_storage_survive_a_restart_session_cookies_do_not(self):
        app = self.launcher(start=False)
        self.run_first_and_close(app)
        seen, sent = self.restart_and_read(app)

        # Sent again: the page's persistent cookie, the HttpOnly one from the response
        # header and the one a game window's shop page set. Not the session cookie.
        self.assertEqual(sent, ["fromgame", "hdr", "persist"])
        self.assertEqual(cookie_names(seen["cookie"]), ["fromgame", "persist"])
        self.assertEqual(seen["kept"], "ls1")

        # Everything the engine keeps is in the launcher's own folders.
        data = os.path.join(app.data_home, APP_ID, "webkit")
        self.assertTrue(os.path.isfile(os.path.join(data, "cookies.sqlite")))
        self.assertTrue(os.path.isdir(os.path.join(app.cache_home, APP_ID, "webkit")))
        self.assertFalse(os.path.exists(os.path.join(app.data_home, "orrimba")))
        self.assertFalse(os.path.exists(os.path.join(app.cache_home, "orrimba")))

    def test_data_of_earlier_builds_is_moved_over_once(self):
        app = self.launcher(start=False)
        self.run_first_and_close(app)
        # Put the data where earlier builds kept it ($XDG_DATA_HOME/orrimba, same layout).
        earlier = os.path.join(app.data_home, "orrimba")
        shutil.move(os.path.join(app.data_home, APP_ID, "webkit"), earlier)
        seen, sent = self.restart_and_read(app)
        self.assertEqual(seen["kept"], "ls1")
        self.assertIn("persist", sent)
        self.assertFalse(os.path.exists(earlier))
        self.assertTrue(os.path.isdir(os.path.join(app.data_home, APP_ID, "webkit")))

        # With both folders present, the earlier one is left alone.
        app.close(app.wait_window(MAIN_TITLE))
        self.assertEqual(app.wait_exit(15), 0)
        os.makedirs(os.path.join(earlier, "localstorage"))
        self.shop.page("/", SECOND_RUN)
        app.start()
        app.wait_window(MAIN_TITLE)
        self.assertTrue(os.path.isdir(os.path.join(earlier, "localstorage")))
