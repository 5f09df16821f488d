"""The shipped orrimba.exe on the stand-in WebView2 runtime: start-up, the page interface, the
navigation policy, the offline page, game windows, the sign-in, downloads, crashes and the
close, each as the runtime's events carry them (see standin.py and the README)."""

import json
import re
import time
import unittest
import urllib.parse

from launcher_host import x_tool, x_window
from standin import MAIN_TITLE, SHOP, StandInTestCase
from wine_session import wait_until

OFFLINE_PAGE = "orrimba-asset://localhost/index.html"
VK_F5 = 0x74
GAME_TITLE = "Star Rally \u2014 Pelarong"

# COREWEBVIEW2_WEB_ERROR_STATUS
OPERATION_CANCELED = 14
CONNECTION_ABORTED = 9


class StartUp(StandInTestCase):
    def test_the_main_window_opens_the_shop_with_the_launchers_settings(self):
        app = self.launch()
        view = app.wait_main_page()

        environment = app.records("environment_requested")[0]
        self.assertTrue(environment["user_data"].endswith(r"\AppData\Local\com.orrimba.launcher"),
                        environment)
        self.assertEqual(environment["schemes"], ["orrimba-asset"])
        # The runtime is asked for at least the SDK's own version.
        self.assertRegex(environment["target_version"], r"^\d+\.\d+\.\d+\.\d+$")

        settings = {r["name"]: r["value"] for r in app.records("setting", view=view)}
        self.assertEqual(settings["AreDevToolsEnabled"], False)
        self.assertEqual(settings["AreHostObjectsAllowed"], False)
        self.assertEqual(settings["AreDefaultScriptDialogsEnabled"], False)
        self.assertEqual(settings["AreBrowserAcceleratorKeysEnabled"], False)
        self.assertEqual(settings["IsStatusBarEnabled"], False)
        self.assertTrue(settings["UserAgent"].endswith(" OrrimbaApp/1"), settings["UserAgent"])

        # The page scripts are in place before the first navigation, and it is the shop's.
        records = app.records()
        first_navigation = next(i for i, r in enumerate(records) if r["what"] == "navigate")
        added = [i for i, r in enumerate(records) if r["what"] == "add_script"]
        self.assertTrue(added and max(added) < first_navigation, "scripts after the navigation")
        self.assertEqual(records[first_navigation]["uri"], SHOP)
        # The built-in page is served for documents of every frame, and only it.
        self.assertEqual([r["uri"] for r in app.records("resource_filter", view=view)],
                         ["orrimba-asset:*"])


class PageInterface(StandInTestCase):
    def test_the_five_commands_through_the_page_script(self):
        app = self.launch()
        view = app.wait_main_page()
        first = app.page_calls(view, [
            ["library_list", {}],
            ["open_game", {"id": "starrally1", "title": "Star Rally"}],
        ])
        self.assertEqual(first[0], {"ok": []})
        self.assertEqual(first[1], {"ok": None})
        game = app.view_of(GAME_TITLE)
        app.wait("navigation_starting", view=game)

        second = app.page_calls(view, [
            ["library_list", {}],
            ["library_remove", {"id": "starrally1"}],
            ["open_external", {"url": "https://example.org/news"}],
            ["start_login", {}],
            ["no_such_command", {}],
        ])
        self.assertEqual([g["id"] for g in second[0]["ok"]], ["starrally1"])
        self.assertEqual(second[1], {"ok": None})
        self.assertEqual(second[2], {"ok": None})
        self.assertEqual(second[3], {"ok": None})
        self.assertIn("error", second[4])
        opened = wait_until(lambda: len(self.opened_in_browser()) >= 2 and self.opened_in_browser(),
                            20, "the browser to open twice")
        self.assertIn("https://example.org/news", opened)
        self.assertTrue(any(u.startswith(SHOP + "login?") for u in opened), opened)
        self.assertEqual(app.page_calls(view, [["library_list", {}]]), [{"ok": []}])

    def test_a_call_after_history_push_state_is_answered(self):
        app = self.launch()
        view = app.wait_main_page()
        # The shop's page moves to another address of the same document, whose messages
        # still name the address it was loaded at.
        app.command("push_state", view, SHOP + "games?sort=new")
        self.assertEqual(app.page_calls(view, [["library_list", {}]], timeout_ms=8000,
                                        source=SHOP),
                         [{"ok": []}])

    def test_messages_of_frames_and_malformed_calls_get_no_result_but_are_answered(self):
        app = self.launch()
        view = app.wait_main_page()
        mark = app.mark()
        # A frame's postMessage never reaches the top-level event.
        app.command("frame_post", view, '1 {"command": "start_login", "args": {}}')
        # A message with an id but no valid call is answered with a rejection.
        app.command("post", view, "7 not json")
        answer = app.wait("post_web_message", since=mark, view=view)
        self.assertTrue(answer["text"].startswith("7 "), answer)
        self.assertIn("error", json.loads(answer["text"][2:]))
        time.sleep(0.5)
        self.assertEqual(self.opened_in_browser(), [])


class Navigation(StandInTestCase):
    def test_a_refused_click_leaves_the_page_and_opens_the_browser_once(self):
        app = self.launch()
        view = app.wait_main_page()
        mark = app.command("click", view, "https://example.org/outside")
        started = app.wait("navigation_starting", since=mark, view=view)
        self.assertTrue(started["cancel"])
        completed = app.wait("navigation_completed", since=mark, view=view)
        self.assertEqual((completed["success"], completed["status"]), (False, OPERATION_CANCELED))
        wait_until(self.opened_in_browser, 20, "the browser to open")
        time.sleep(0.5)
        self.assertEqual(self.opened_in_browser(), ["https://example.org/outside"])
        # The shop's document is still the one shown; no offline page for a cancel.
        self.assertEqual(app.since(mark, "document"), [])
        self.assertEqual([r for r in app.since(mark, "navigate") if r["uri"] == OFFLINE_PAGE], [])

    def test_the_browser_starts_after_the_runtimes_handlers_return(self):
        app = self.launch()
        view = app.wait_main_page()
        mark = app.command("click", view, "https://example.org/outside")
        app.command("open", view, "https://example.org/popup", "user")
        app.page_calls(view, [["open_external", {"url": "https://example.org/news"}]])
        wait_until(lambda: len(self.opened_in_browser()) >= 2, 30, "the browser opens")
        self.assertEqual(app.since(mark, "nested_message_loop"), [])
        # The browser starts after the handlers returned, not inside them.
        inside = {r["what"]: r["processes_started"] for r in app.since(mark)
                  if r["what"] in ("navigation_starting", "new_window", "web_message")}
        self.assertEqual(inside, {"navigation_starting": 0, "new_window": 0, "web_message": 0})

    def test_frames_reach_no_other_schemes(self):
        app = self.launch()
        view = app.wait_main_page()
        for uri in ("mailto:someone@example.org", "ms-settings:display",
                    "orrimba://auth?code=x&nonce=" + "y" * 43, "file:///C:/windows/win.ini"):
            mark = app.command("frame_navigate", view, uri, "user")
            frame = app.wait("frame_navigation_starting", since=mark, view=view)
            self.assertTrue(frame["cancel"], uri)
        for uri in ("https://video.example.net/embed/1", "about:blank"):
            mark = app.command("frame_navigate", view, uri, "user")
            self.assertFalse(app.wait("frame_navigation_starting", since=mark, view=view)["cancel"],
                             uri)
        # Whatever gets as far as the system's handlers is cancelled there too.
        mark = app.command("click", view, "mailto:someone@example.org")
        app.wait("navigation_starting", since=mark, view=view)
        time.sleep(0.5)
        self.assertEqual([r for r in app.since(mark, "external_scheme") if r["launched"]], [])

    def test_pages_ask_for_no_privacy_permissions_but_keep_autoplay(self):
        app = self.launch()
        view = app.wait_main_page()
        denied = {1: "microphone", 2: "camera", 3: "geolocation", 4: "notifications",
                  6: "clipboard read", 8: "file read/write", 10: "local fonts", 11: "MIDI sysex",
                  12: "window management", 0: "unknown", 99: "a kind not known today"}
        for kind, name in denied.items():
            mark = app.command("permission", view, kind, SHOP, "user")
            self.assertEqual(app.wait("permission", since=mark, view=view)["state"], 2, name)
        mark = app.command("permission", view, 9, SHOP + "games/starrally1", "user")
        # COREWEBVIEW2_PERMISSION_STATE_DEFAULT: the runtime's own rule.
        self.assertEqual(app.wait("permission", since=mark, view=view)["state"], 0)

    def test_scripted_navigations_flood_the_browser_no_more_than_once_per_2_s(self):
        app = self.launch()
        view = app.wait_main_page()
        started = time.monotonic()
        for n in range(20):
            app.command("script_navigate", view, f"https://other.example/flood-{n}")
        took = time.monotonic() - started
        time.sleep(1.0)
        floods = [u for u in self.opened_in_browser() if "/flood-" in u]
        self.assertGreaterEqual(len(floods), 1)
        self.assertLessEqual(len(floods), int(took // 2) + 1, floods)
        # Each of the user's clicks still opens.
        for n in range(3):
            app.command("click", view, f"https://other.example/clicked-{n}")
        wait_until(lambda: len([u for u in self.opened_in_browser() if "/clicked-" in u]) == 3,
                   20, "each click to open the browser")


class Limits(StandInTestCase):
    def test_a_call_over_1_mib_is_refused_before_it_is_read(self):
        app = self.launch()
        view = app.wait_main_page()
        mark = app.mark()
        title = "x" * (1024 * 1024)
        app.command("post", view, "5 " + json.dumps({"command": "open_game",
                                                      "args": {"id": "starrally1",
                                                               "title": title}}))
        answer = app.wait("post_web_message", since=mark, view=view)
        self.assertEqual(answer["text"], '5 {"error":"call too large"}')
        self.assertEqual(app.since(mark, "controller_created"), [])

    def test_at_most_16_game_windows(self):
        app = self.launch()
        view = app.wait_main_page()
        calls = [["open_game", {"id": f"game{n:05d}x", "title": f"Game {n}"}] for n in range(17)]
        answers = app.page_calls(view, calls, timeout_ms=120000)
        self.assertEqual(answers.count({"ok": None}), 16, answers)
        self.assertEqual(answers.count({"error": "too many game windows"}), 1, answers)
        # An open game is still brought forward past the cap.
        self.assertEqual(app.page_calls(view, [calls[0]]), [{"ok": None}])


class Offline(StandInTestCase):
    def test_a_connection_failure_shows_the_offline_page_and_a_retry_reaches_the_shop(self):
        app = self.launch()
        app.command("network", "down")
        view = app.view_of(MAIN_TITLE)
        failed = app.wait("navigation_completed", view=view, success=False)
        self.assertEqual(failed["status"], 11)  # DISCONNECTED
        served = app.wait("resource_served", view=view, uri=OFFLINE_PAGE)
        self.assertEqual(served["status"], 200)
        self.assertIn("script-src", served["content_security_policy"])
        self.assertIn("ลองใหม่", served["body"])
        app.wait("document", view=view, uri=OFFLINE_PAGE)
        # F5 there loads the page again, as the launcher's own page.
        mark = app.command("key", view, VK_F5)
        again = app.wait("resource_served", since=mark, view=view, uri=OFFLINE_PAGE)
        self.assertEqual(again["status"], 200)

        app.command("network", "up")
        mark = app.command("click", view, SHOP)
        app.wait("document", since=mark, view=view, uri=SHOP)

    def test_a_download_is_not_taken_for_a_connection_failure(self):
        name = "คู่มือ เกม.pdf"
        app = self.launch()
        view = app.wait_main_page()
        app.command("serve", SHOP + "files/", "attachment", name)
        target = self.downloads / name
        target.unlink(missing_ok=True)
        mark = app.command("click", view, SHOP + "files/manual")
        completed = app.wait("navigation_completed", since=mark, view=view)
        self.assertEqual((completed["success"], completed["status"]), (False, CONNECTION_ABORTED))
        started = app.wait("download_starting", since=mark, view=view)
        self.assertFalse(started["cancel"], started)
        saved = app.wait("download_saved", since=mark, view=view)
        self.assertTrue(saved["ok"])
        self.assertEqual(self.unix_path(saved["path"]), target)
        self.assertTrue(target.exists(), f"{target} is not on disk")
        time.sleep(1.0)
        self.assertEqual([r for r in app.since(mark, "navigate") if r["uri"] == OFFLINE_PAGE], [])
        self.assertEqual(app.since(mark, "document"), [])

    def test_downloads_without_a_navigation_follow_the_users_click(self):
        app = self.launch()
        view = app.wait_main_page()
        cases = [
            # (what the page reported, the download's address, saved)
            ("click", SHOP + "files/receipt.pdf", True),                    # <a download>
            ("click", "blob:https://shop.orrimba.games/1b2c", True),        # a blob the shop made
            (None, SHOP + "files/unasked.pdf", False),                      # a script, no click
            ("click", "https://ads.example.net/x.exe", True),               # the shop's own link
        ]
        for number, (report, url, saved) in enumerate(cases):
            name = f"case{number}.bin"
            (self.downloads / name).unlink(missing_ok=True)
            mark = app.mark()
            if report:
                app.command("post", view, f"{report} {url}")
            app.command("download", view, url, name, "content")
            started = app.wait("download_starting", since=mark, view=view)
            self.assertEqual(not started["cancel"], saved, url)
            self.assertEqual((self.downloads / name).exists(), saved, url)


class Crashes(StandInTestCase):
    def test_a_renderer_crash_reloads_the_page(self):
        app = self.launch()
        view = app.wait_main_page()
        mark = app.command("crash", view)
        app.wait("document", since=mark, view=view, uri=SHOP)

    def test_an_unresponsive_page_is_left_to_answer(self):
        app = self.launch()
        view = app.wait_main_page()
        mark = app.command("hang", view, 300)
        wait_until(lambda: len(app.since(mark, "process_failed", view=view)) >= 4, 10,
                   "the runtime to report the page unresponsive again")
        app.command("respond", view)
        self.assertEqual(app.since(mark, "reload"), [])
        self.assertEqual(app.since(mark, "navigate"), [])
        self.assertEqual(app.since(mark, "navigate_to_string"), [])

    def test_after_the_browser_process_ends_the_window_comes_back(self):
        app = self.launch()
        view = app.wait_main_page()
        window = app.records("controller_created", view=view)[0]["window"]
        mark = app.command("browser_crash")
        app.wait("environment_created", since=mark, environment=2)
        again = app.wait("controller_created", since=mark, window=window)
        self.assertNotEqual(again["view"], view)
        app.wait("document", since=mark, view=again["view"], uri=SHOP)
        self.assertEqual(app.page_calls(again["view"], [["library_list", {}]]), [{"ok": []}])


class Keys(StandInTestCase):
    def test_f5_reloads_once_per_press_not_per_repeat(self):
        app = self.launch()
        view = app.wait_main_page()
        mark = app.command("key", view, VK_F5)
        self.assertTrue(app.wait("key", since=mark, view=view)["handled"])
        app.wait("reload", since=mark, view=view)
        app.wait("document", since=mark, view=view, uri=SHOP)
        mark = app.mark()
        for _ in range(5):
            app.command("key", view, VK_F5, "repeat")
        time.sleep(0.5)
        self.assertEqual(app.since(mark, "reload"), [])

    def test_the_context_menu_keeps_the_editing_entries(self):
        app = self.launch()
        view = app.wait_main_page()
        mark = app.command("context_menu", view, "back", "reload", "-", "undo", "redo", "-",
                           "cut", "copy", "paste", "selectAll", "spellCheck", "-",
                           "inspectElement", "saveAs")
        menu = app.wait("context_menu", since=mark, view=view)
        for kept in ("undo", "redo", "cut", "copy", "paste", "selectAll", "spellCheck"):
            self.assertIn(kept, menu["items"])
        for removed in ("inspectElement", "saveAs"):
            self.assertNotIn(removed, menu["items"])
        self.assertNotEqual(menu["items"][-1], "-")


class ScriptDialogs(StandInTestCase):
    def dialog_windows(self):
        out = x_tool(["xdotool", "search", "--onlyvisible", "--name", f"^{MAIN_TITLE}$"],
                     check=False)
        return out.split()

    def test_outside_frames_get_none_and_the_shops_own_show_in_the_launchers_dialog(self):
        app = self.launch()
        view = app.wait_main_page()
        windows = wait_until(self.dialog_windows, 30, "the main window on screen")
        for kind in ("alert", "confirm", "prompt", "beforeunload"):
            mark = app.command("dialog", view, kind, "https://ads.example.net/frame",
                               "Session expired: enter your shop password", "")
            answered = app.wait("script_dialog", since=mark, view=view, timeout=5)
            # At once, unseen: an alert returns, a confirm is false, a prompt null, and a page
            # leaves without asking.
            self.assertEqual((answered["engine_dialog"], answered["accepted"]),
                             (False, kind == "beforeunload"), kind)
        self.assertEqual(self.dialog_windows(), windows)

        mark = app.command("dialog", view, "confirm", SHOP + "library", "ลบเกมนี้ออกจากคลัง?")
        shown = wait_until(lambda: [w for w in self.dialog_windows() if w not in windows], 30,
                           "the launcher's dialog")
        self.assertEqual(app.since(mark, "script_dialog"), [])  # the page waits for the user
        x_tool(["xdotool", "windowactivate", "--sync", shown[0], "key", "--delay", "100",
                "Return"])
        self.assertTrue(app.wait("script_dialog", since=mark, view=view)["accepted"])


class Windows(StandInTestCase):
    def test_a_new_window_takes_the_keyboard(self):
        app = self.launch()
        view = app.wait_main_page()
        app.wait("move_focus", view=view)

    def test_a_games_full_screen_fills_the_monitor_and_leaves_it_as_it_was(self):
        app = self.launch()
        view = app.wait_main_page()
        x_window(MAIN_TITLE)
        before = self.geometry()
        app.command("full_screen", view, "on")
        full = wait_until(lambda: (lambda g: g if (g["width"], g["height"]) == (1920, 1080)
                                   else None)(self.geometry()), 10, "the window full screen")
        self.assertEqual((full["x"], full["y"]), (0, 0))
        app.command("full_screen", view, "off")
        wait_until(lambda: self.geometry() == before, 10, "the window as it was")

    def test_escape_leaves_a_pages_full_screen(self):
        app = self.launch()
        view = app.wait_main_page()
        app.command("full_screen", view, "on")
        mark = app.command("key", view, 0x1B)
        self.assertTrue(app.wait("key", since=mark, view=view)["handled"])
        app.wait("execute_script", since=mark, view=view, script="document.exitFullscreen()")

    def test_a_page_script_the_runtime_refuses_shows_a_notice_instead_of_the_shop(self):
        app = self.launch(env={"ORRIMBA_STANDIN_FAIL": "add_script"})
        view = app.view_of(MAIN_TITLE)
        notice = app.wait("navigate_to_string", view=view)
        self.assertIn("Pelarong", notice["html"])
        time.sleep(1.0)
        self.assertEqual(app.records("navigate", view=view), [])

    def test_a_sign_in_callback_arrives_through_a_later_launch(self):
        app = self.launch()
        view = app.wait_main_page()
        self.assertEqual(app.page_calls(view, [["start_login", {}]]), [{"ok": None}])
        opened = wait_until(self.opened_in_browser, 20, "the browser to open")
        nonce = urllib.parse.parse_qs(urllib.parse.urlsplit(opened[0]).query)["app"][0]
        mark = app.mark()
        callback = f"orrimba://auth?code=abc-DEF_123&nonce={nonce}"
        self.assertEqual(app.later_launch(callback), 0)
        app.wait("navigate", since=mark, view=view,
                 uri=f"{SHOP}auth/app?code=abc-DEF_123&nonce={nonce}")

    def test_a_game_window_and_closing_every_window(self):
        app = self.launch()
        view = app.wait_main_page()
        self.assertEqual(app.page_calls(view, [["open_game", {"id": "starrally1",
                                                              "title": "Star Rally"}]]),
                         [{"ok": None}])
        game = app.view_of(GAME_TITLE)
        app.wait("document", view=game, uri=SHOP + "play/starrally1")
        x_tool(["wmctrl", "-c", GAME_TITLE])
        app.wait("close", view=game)
        x_tool(["wmctrl", "-c", MAIN_TITLE])
        app.wait("close", view=view)
        self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
