"""The game library and game windows: the commands a shop page uses, the file they keep, and the
windows they open."""

import datetime
import json
import os
import re
import time
import unittest

import harness
from harness import (E2ETestCase, LAUNCHER_USER_AGENT, MAIN_TITLE, OTHER_HOST, SHOP_HOST, log,
                     page, wait_until)

GAME_A = "galaxy2049"
GAME_B = "kartrace01"
EM_DASH = "\u2014"

LAST_PLAYED = re.compile(r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z")


def game_title(title):
    return f"{title} {EM_DASH} {MAIN_TITLE}"


def main_page(channel):
    """A shop home page that makes whatever calls the test sends on `channel`."""
    return page(f"<h1>shop</h1><script>e2e.serve({json.dumps(channel)}, 60000)</script>")


# A game page that tries every command with valid arguments, and two with one missing.
GAME_PAGE = page("""<h1>game</h1><script>
  const id = location.pathname.split('/').pop();
  invokeAll([["library_list", {}],
             ["library_remove", {"id": id}],
             ["open_game", {"id": id, "title": "from the game"}],
             ["open_external", {"url": "https://other.example/from-game"}],
             ["start_login", {}],
             ["library_remove", {}],
             ["open_game", {"title": "no id"}]], "game:" + id, 30000);
</script>""", title="game")

FORBIDDEN = {"error": "forbidden"}
GAME_PAGE_ANSWERS = [FORBIDDEN] * 5 + [
    {"error": "invalid args `id` for command `library_remove`: missing required key"},
    {"error": "invalid args `id` for command `open_game`: missing required key"},
]


def library_file_bytes(entries):
    """The library file's exact bytes for entries [(id, title, lastPlayed), ...]."""
    if not entries:
        return b"[]"
    quote = lambda s: json.dumps(s, ensure_ascii=False)
    items = [f'  {{\n    "id": {quote(i)},\n    "title": {quote(t)},\n    "lastPlayed": {quote(p)}\n  }}'
             for i, t, p in entries]
    return ("[\n" + ",\n".join(items) + "\n]").encode("utf-8")


class Library(E2ETestCase):
    def read_library(self, app):
        with open(app.library_path, "rb") as f:
            return f.read()

    def assert_last_played(self, text, not_before, not_after):
        """Exactly 24 characters of UTC time, milliseconds truncated, taken during the call."""
        self.assertEqual(len(text), 24, text)
        self.assertRegex(text, LAST_PLAYED)
        moment = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
            tzinfo=datetime.timezone.utc).timestamp()
        # Truncation makes it at most 1 ms early; the slack covers the clocks' granularity only.
        self.assertGreaterEqual(moment, not_before - 0.01, text)
        self.assertLessEqual(moment, not_after + 0.01, text)

    def open_game(self, game_id, title, channel="main"):
        """open_game from the main window; returns (the game window, lastPlayed of the file)."""
        before = time.time()
        answers = self.shop.step(channel, [["open_game", {"id": game_id, "title": title}],
                                           ["library_list", {}]])
        after = time.time()
        self.assertEqual(answers[0], {"ok": None})
        listed = answers[1]["ok"][0]
        self.assertEqual(listed["id"], game_id)
        self.assert_last_played(listed["lastPlayed"], before, after)
        return listed

    def wait_title(self, app, win, title, timeout=30):
        wait_until(lambda: any(w.id == win and w.title == title for w in app.windows()), timeout,
                   what=f"window 0x{win:x} to be titled {title!r}")

    def test_list_open_bring_forward_remove_and_close(self):
        self.shop.page("/", main_page("main"))
        self.shop.page("/play/" + GAME_A, GAME_PAGE)
        self.shop.page("/play/" + GAME_B, GAME_PAGE)
        app = self.launcher()
        main = app.wait_window(MAIN_TITLE)

        # An empty library lists as an empty array and is not written.
        self.assertEqual(self.shop.step("main", [["library_list", {}]]), [{"ok": []}])
        self.assertFalse(os.path.exists(app.library_path))
        # Ids against the id rule are refused before anything else.
        self.assertEqual(self.shop.step("main", [
            ["library_remove", {"id": "Galaxy2049"}],
            ["open_game", {"id": "galaxy-049", "title": "x"}],
            ["open_game", {"id": "galaxy20490", "title": "x"}],
        ]), [{"error": "bad game id"}] * 3)
        self.assertFalse(os.path.exists(app.library_path))
        self.assertEqual([w.title for w in app.windows()], [MAIN_TITLE])

        # The first open_game: a window "game-<id>" at the game page, titled with the cleaned
        # title, and the play recorded first in the file and in the list.
        a = self.open_game(GAME_A, "\u00a0 Space Quest\u200b\u3000")
        self.assertEqual(a["title"], "Space Quest")
        win_a = app.wait_window(game_title("Space Quest"))
        self.assertEqual(app.window_role(win_a), "game-" + GAME_A)
        self.assertEqual(app.size(win_a), (1280, 800))
        self.assertEqual(app.size_hints(win_a).get("min"), (480, 360))
        got = self.shop.wait_for_request(path="/play/" + GAME_A)
        self.assertEqual((got.method, got.scheme, got.host, got.port),
                         ("GET", "https", SHOP_HOST, 443))
        self.assertEqual(got.user_agent, LAUNCHER_USER_AGENT)
        self.assertEqual(self.read_library(app), (
            '[\n  {\n    "id": "galaxy2049",\n    "title": "Space Quest",\n'
            f'    "lastPlayed": "{a["lastPlayed"]}"\n  }}\n]').encode())

        # The game page reaches no command; arguments are still checked first.
        answered = self.shop.wait_report("game:" + GAME_A, full=True)
        self.assertEqual(answered.href, f"https://{SHOP_HOST}/play/{GAME_A}")
        self.assertEqual(answered.value, GAME_PAGE_ANSWERS)
        self.assertEqual(self.shop.step("main", [["library_list", {}]]), [{"ok": [a]}])
        self.assertEqual(app.browser.opened(), [])

        # A second game, with a title that cleans to nothing.
        b = self.open_game(GAME_B, " \t\u200b\u200b ")
        self.assertEqual(b["title"], "เกม")
        win_b = app.wait_window(game_title("เกม"))
        self.assertEqual(app.window_role(win_b), "game-" + GAME_B)
        self.assertEqual(self.shop.wait_report("game:" + GAME_B), GAME_PAGE_ANSWERS)
        self.assertEqual(self.shop.step("main", [["library_list", {}]]), [{"ok": [b, a]}])
        self.assertEqual(self.read_library(app), library_file_bytes(
            [(GAME_B, "เกม", b["lastPlayed"]), (GAME_A, "Space Quest", a["lastPlayed"])]))

        # open_game for the minimised game A: restored, retitled and focused, no new window, no
        # reload, and A back at the front of the library with a new time.
        app.minimize(win_a)
        wait_until(lambda: "_NET_WM_STATE_HIDDEN" in app.wm_state(win_a), 10,
                   what="game A to be minimised")
        self.assertNotEqual(app.active_window(), win_a)
        a2 = self.open_game(GAME_A, "Space Quest II")
        self.assertGreaterEqual(a2["lastPlayed"], a["lastPlayed"])
        self.wait_title(app, win_a, game_title("Space Quest II"))
        wait_until(lambda: "_NET_WM_STATE_HIDDEN" not in app.wm_state(win_a), 10,
                   what="game A to be restored")
        wait_until(lambda: app.active_window() == win_a, 10, what="game A to be focused")
        self.assertEqual(sorted(app.window_role(w.id) for w in app.windows()),
                         ["game-" + GAME_A, "game-" + GAME_B, "main"])
        self.assertEqual(self.shop.step("main", [["library_list", {}]]), [{"ok": [a2, b]}])
        self.assertEqual(self.read_library(app), library_file_bytes(
            [(GAME_A, "Space Quest II", a2["lastPlayed"]), (GAME_B, "เกม", b["lastPlayed"])]))
        # Behind another window, not minimised: brought to the front again.
        app.activate(win_b)
        wait_until(lambda: app.active_window() == win_b, 10, what="game B to be focused")
        self.open_game(GAME_A, "Space Quest II")
        wait_until(lambda: app.active_window() == win_a, 10, what="game A to be focused again")
        time.sleep(1.0)  # a reload would have reached the shop by now
        self.assertEqual(len(self.shop.requests(path="/play/" + GAME_A)), 1)
        self.assertEqual(len(self.shop.reports("game:" + GAME_A)), 1)

        # library_remove takes A out of the list and the file; its window stays open.
        self.assertEqual(self.shop.step("main", [["library_remove", {"id": GAME_A}],
                                                 ["library_list", {}]]),
                         [{"ok": None}, {"ok": [b]}])
        self.assertEqual(self.read_library(app),
                         library_file_bytes([(GAME_B, "เกม", b["lastPlayed"])]))
        # Removing a game that is not listed answers null and leaves the file alone.
        before = os.stat(app.library_path)
        self.assertEqual(self.shop.step("main", [["library_remove", {"id": GAME_A}]]),
                         [{"ok": None}])
        after = os.stat(app.library_path)
        self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns))
        self.assertEqual(len(app.windows()), 3)
        self.assertEqual(app.browser.opened(), [])

        # Closing the main window keeps the launcher running while a game window is open;
        # closing the game windows too ends it with status 0.
        app.close(main)
        wait_until(lambda: main not in [w.id for w in app.windows()], 10,
                   what="the main window to close")
        time.sleep(1.5)
        self.assertIsNone(app.proc.poll(), "the launcher ended with its main window")
        self.assertEqual(sorted(w.id for w in app.windows()), sorted([win_a, win_b]))
        app.close(win_a)
        wait_until(lambda: win_a not in [w.id for w in app.windows()], 10,
                   what="game A's window to close")
        self.assertIsNone(app.proc.poll(), "the launcher ended with a game window still open")
        app.close(win_b)
        self.assertEqual(app.wait_exit(15), 0)

    def test_read_only_data_folder(self):
        self.shop.page("/", main_page("first"))
        self.shop.page("/play/" + GAME_A, GAME_PAGE)
        self.shop.page("/play/" + GAME_B, GAME_PAGE)
        app = self.launcher()
        main = app.wait_window(MAIN_TITLE)
        a = self.open_game(GAME_A, "Dungeon", channel="first")
        win_a = app.wait_window(game_title("Dungeon"))
        saved = self.read_library(app)
        self.assertEqual(saved, library_file_bytes([(GAME_A, "Dungeon", a["lastPlayed"])]))

        with app.read_only_data_dir():
            # Read-only for root too (the tests run as root).
            with self.assertRaises(OSError):
                open(os.path.join(app.data_dir, "probe"), "w").close()
            self.assertEqual(self.shop.step("first", [["library_remove", {"id": GAME_A}],
                                                      ["library_list", {}]]),
                             [{"error": "could not save library"}, {"ok": []}])
            # open_game still opens its window and lists the game; the save error is ignored.
            b = self.open_game(GAME_B, "Puzzle", channel="first")
            self.assertEqual(self.shop.step("first", [["library_list", {}]]), [{"ok": [b]}])
            win_b = app.wait_window(game_title("Puzzle"))
            self.assertEqual(app.window_role(win_b), "game-" + GAME_B)
            self.assertEqual(self.read_library(app), saved)
            # No temporary file left beside it (webkit/ holds the website data).
            self.assertEqual(sorted(f for f in os.listdir(app.data_dir) if f != "webkit"),
                             ["library.json"])
            for win in (main, win_a, win_b):
                app.close(win)
            self.assertEqual(app.wait_exit(15), 0)

        # After a restart the file's library is back: the removed game is listed again.
        self.shop.page("/", main_page("second"))
        app.start()
        app.wait_window(MAIN_TITLE)
        self.assertEqual(self.shop.step("second", [["library_list", {}]]), [{"ok": [a]}])

    def test_game_page_opens_no_window(self):
        # A full-width link at the top of the game page, clicked for real, and scripts that try
        # window.open on load and from the click.
        self.shop.page("/play/" + GAME_A, page(f"""
            <a id=link href="https://{OTHER_HOST}/popup-link" target="_blank"
               style="display:block;position:absolute;left:0;top:0;width:100%;height:200px;
                      background:#c33">new window</a>
            <script>
              const tries = url => {{
                try {{ const w = window.open(url); return w === null ? "null" : String(w); }}
                catch (e) {{ return "threw " + e; }}
              }};
              report("onload", ["/other", "https://{OTHER_HOST}/popup", "about:blank"].map(tries));
              document.getElementById("link").addEventListener("click", () => {{
                report("clicked", tries("https://{OTHER_HOST}/popup-click"));
              }});
            </script>""", title="game"))
        self.shop.page("/", page(
            f"<script>invokeAll([['open_game', {{id: '{GAME_A}', title: 'Popups'}}]], 'open', 30000)"
            "</script>"))
        app = self.launcher()
        self.assertEqual(self.shop.wait_report("open"), [{"ok": None}])
        win = app.wait_window(game_title("Popups"))
        self.assertEqual(self.shop.wait_report("onload"), ["null", "null", "null"])

        app.activate(win)
        wait_until(lambda: app.active_window() == win, 10, what="the game window to be focused")
        app.click(640, 100, win=win)
        self.assertEqual(self.shop.wait_report("clicked"), "null")
        time.sleep(1.5)  # a window or a browser launch would have come by now
        self.assertEqual(sorted(app.window_role(w.id) for w in app.windows()),
                         ["game-" + GAME_A, "main"])
        self.assertEqual(app.browser.opened(), [])
        self.assertEqual([r.url for r in self.shop.requests(host=OTHER_HOST)], [])
        self.assertEqual(len(self.shop.requests(path="/play/" + GAME_A)), 1)


if __name__ == "__main__":
    unittest.main()


class GameWindowCap(E2ETestCase):
    def test_sixty_parallel_open_game_calls_open_sixteen_windows(self):
        ids = [f"capgame{n:03d}" for n in range(60)]
        self.shop.page("/", page(f"""<script>
          (async () => {{
            const ids = {json.dumps(ids)};
            let t = Date.now();
            const answers = await Promise.all(
                ids.map((id) => e2e.invoke('open_game', {{id, title: id}}, 120000)));
            const ms = Date.now() - t;
            t = Date.now();
            const refused = await e2e.invoke('open_game', {{id: 'capgame999', title: 'x'}});
            report('parallel', {{answers, ms, refused, refusedMs: Date.now() - t}});
            e2e.serve('cap', 60000);
          }})();
        </script>"""))
        app = self.launcher()
        app.wait_window()
        result = self.shop.wait_report("parallel", timeout=180)
        answers = result["answers"]
        opened = [i for i, a in zip(ids, answers) if a == {"ok": None}]
        self.assertEqual(len(opened), 16, answers)
        self.assertEqual([a for a in answers if a != {"ok": None}],
                         [{"error": "too many game windows"}] * 44)
        self.assertEqual(result["refused"], {"error": "too many game windows"})
        games = lambda: [w for w in app.windows() if w.title.endswith(f"{EM_DASH} {MAIN_TITLE}")]
        wait_until(lambda: len(games()) == 16, 60, what="16 game windows")
        rss = 0
        pids = [app.pid] + harness.descendants(app.pid)
        for pid in pids:
            try:
                rss += int(open(f"/proc/{pid}/status").read().split("VmRSS:")[1].split()[0])
            except (OSError, IndexError):
                pass
        log(f"60 parallel open_game: {len(games())} game windows, {len(pids)} processes, "
            f"{rss // 1024} MB in all, answered in {result['ms']} ms; one more refused in "
            f"{result['refusedMs']} ms")
        self.assertEqual(sorted(w.title for w in games()),
                         sorted(game_title(i) for i in opened))
        self.assertNotIn("capgame999", json.dumps(self.read_library_ids(app)))

        # A game already open is still brought forward; a closed window frees its place.
        self.assertEqual(self.shop.step("cap", [["open_game", {"id": opened[0], "title": "again"}],
                                                ["open_game", {"id": "capgame999", "title": "x"}]]),
                         [{"ok": None}, {"error": "too many game windows"}])
        app.close(next(w.id for w in games() if w.title == game_title(opened[1])))
        wait_until(lambda: len(games()) == 15, 30, what="15 game windows")
        self.assertEqual(self.shop.step("cap", [["open_game", {"id": "capgame999", "title": "x"}]]),
                         [{"ok": None}])
        wait_until(lambda: len(games()) == 16, 30, what="the new game's window")

    @staticmethod
    def read_library_ids(app):
        with open(app.library_path, encoding="utf-8") as f:
            return [entry["id"] for entry in json.load(f)]
