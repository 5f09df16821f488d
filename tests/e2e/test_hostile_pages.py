"""What a script on a shop page or in a frame of another site (an ad, an embedded player) may ask
of a window besides the page interface: script dialogs, printing, moving the top-level page, and
opening the browser again and again."""

import time

from harness import E2ETestCase, MAIN_TITLE, OTHER_HOST, SHOP_HOST, _xprop, log, page, wait_until
from zones import SETTLE

FRAME = f"https://{OTHER_HOST}/frame"
GAME = "floodgame1"


def shop_with_frame(body=""):
    return page(f"<iframe src='{FRAME}' width='600' height='200'></iframe>{body}")


# A band over the top of the window: a click at (400, 300) of the main window lands on it.
def band(script):
    return (f"<div id='band' style='position:fixed;left:0;top:0;width:100%;height:600px;"
            f"background:#cde' onclick=\"{script}\">click</div>"
            "<script>addEventListener('load', () => report('ready', location.href))</script>")


def transient_for(win):
    out = _xprop("-id", hex(win), "WM_TRANSIENT_FOR")
    _, _, value = out.partition("window id # ")
    return int(value.split()[0], 16) if value else None


class Dialogs(E2ETestCase):
    def other_windows(self, app, main):
        return [w for w in app.windows() if w.id != main]

    def wait_dialog(self, app, main, timeout=15):
        found = wait_until(lambda: self.other_windows(app, main), timeout,
                           what="a dialog window")
        self.assertEqual(len(found), 1, [str(w) for w in found])
        return found[0]

    def test_outside_frames_get_no_dialogs_and_the_page_stays_responsive(self):
        self.shop.page("/", shop_with_frame("<script>e2e.serve('top', 60000)</script>"))
        self.shop.page("/frame", page("""<script>
          // After the page has loaded, with no user action, as a hostile frame would.
          setTimeout(() => {
            const t = Date.now();
            const answers = {prompt: prompt('Session expired: enter your shop password'),
                             confirm: confirm('ok?')};
            for (let i = 0; i < 20; i++) alert('loop ' + i);
            answers.ms = Date.now() - t;
            report('frame-dialogs', answers);
          }, 800);
        </script>""", title="frame"), host=OTHER_HOST)
        app = self.launcher()
        main = app.wait_window()
        answers = self.shop.wait_report("frame-dialogs", timeout=15)
        self.assertEqual(answers["prompt"], None)
        self.assertEqual(answers["confirm"], False)
        self.assertLess(answers["ms"], 1000, answers)  # answered at once, never shown
        # The shop page answers its calls meanwhile.
        started = time.monotonic()
        self.assertEqual(self.shop.step("top", [["library_list", {}]], timeout=10), [{"ok": []}])
        self.assertLess(time.monotonic() - started, 5)
        self.assertEqual(self.other_windows(app, main), [])

    def test_shop_dialogs_show_in_the_launchers_own_dialog_one_at_a_time_and_can_be_silenced(self):
        self.shop.page("/", page(band(
            "report('confirm', confirm('ยืนยันการซื้อ?'));"
            "report('prompt', prompt('ชื่อ', 'ค่าเดิม'));"
            "alert('หนึ่ง'); report('alert-1', true);"
            "alert('สอง'); const t = Date.now(); alert('สาม');"
            "report('silenced', Date.now() - t);")))
        app = self.launcher()
        main = app.wait_window()
        self.shop.wait_report("ready")
        app.click(400, 300, win=main)

        dialog = self.wait_dialog(app, main)
        # The launcher's own dialog, owned by the window that asked; not the engine's
        # "JavaScript - https://..." dialog.
        self.assertEqual(dialog.title, MAIN_TITLE)
        self.assertEqual(transient_for(dialog.id), main)
        app.screenshot(win=dialog.id)
        app.activate(dialog.id)
        app.key("Return")  # the default button: OK
        self.assertIs(self.shop.wait_report("confirm"), True)

        dialog = self.wait_dialog(app, main)
        app.activate(dialog.id)
        app.key("ctrl+a")
        app.type_text("pelarong")
        app.key("Return")
        self.assertEqual(self.shop.wait_report("prompt"), "pelarong")

        dialog = self.wait_dialog(app, main)
        app.activate(dialog.id)
        app.key("Return")
        self.assertIs(self.shop.wait_report("alert-1"), True)

        # The next one: "no more dialogs from this page" (the option above the OK button, which
        # has the focus), then OK.
        dialog = self.wait_dialog(app, main)
        app.activate(dialog.id)
        app.key("shift+Tab", "space", "Tab", "Return")
        # The third alert returns at once, shown to nobody.
        self.assertLess(self.shop.wait_report("silenced", timeout=15), 5000)
        time.sleep(SETTLE)
        self.assertEqual(self.other_windows(app, main), [])


class Printing(E2ETestCase):
    def test_only_a_users_click_on_the_shop_page_prints(self):
        self.shop.page("/", shop_with_frame(band("window.print(); report('printed', true)") + """
          <script>setTimeout(() => { print(); report('unasked', true); }, 800);</script>"""))
        self.shop.page("/frame", page(
            "<script>setTimeout(() => { print(); report('frame-print', true); }, 800)</script>",
            title="frame"), host=OTHER_HOST)
        app = self.launcher()
        main = app.wait_window()
        # Neither the frame nor the page's script on its own gets a print dialog; both go on.
        self.assertIs(self.shop.wait_report("frame-print", timeout=15), True)
        self.assertIs(self.shop.wait_report("unasked", timeout=15), True)
        time.sleep(SETTLE)
        self.assertEqual([w for w in app.windows() if w.id != main], [])
        # A user's click (a receipt) prints, in a dialog owned by the window.
        app.click(400, 400, win=main)
        dialog = wait_until(lambda: [w for w in app.windows() if w.id != main], 15,
                            what="the print dialog")[0]
        self.assertEqual(transient_for(dialog.id), main)
        app.activate(dialog.id)
        app.key("Escape")
        self.assertIs(self.shop.wait_report("printed", timeout=15), True)


class TopNavigation(E2ETestCase):
    CALLBACK = "/auth/app?code=attacker&nonce=attacker"

    def test_an_outside_frame_moves_the_top_only_on_a_users_click(self):
        self.shop.page("/", shop_with_frame("<script>report('top', location.href)</script>"))
        self.shop.page("/frame", page(f"""
          <div style='position:fixed;inset:0;background:#ecd'
               onclick="top.location.href = 'https://{SHOP_HOST}/library'">click</div>
          <script>
            setTimeout(() => {{
              try {{ top.location.href = 'https://{SHOP_HOST}{self.CALLBACK}'; }}
              catch (e) {{ report('threw', String(e)); }}
              try {{ top.location.replace('https://{SHOP_HOST}/auth/app?via=replace'); }}
              catch (e) {{}}
              report('tried', true);
            }}, 800);
          </script>""", title="frame"), host=OTHER_HOST)
        self.shop.page("/library", page("<script>report('library', location.href)</script>"))
        app = self.launcher()
        main = app.wait_window()
        self.shop.wait_report("top")
        self.assertIs(self.shop.wait_report("tried", timeout=15), True)
        time.sleep(SETTLE)
        self.assertEqual(self.shop.requests(path="/auth/app"), [])
        self.assertEqual(self.shop.reports("library"), [])
        # The user's own click in the frame does move the top, once.
        app.click(100, 100, win=main)
        self.assertEqual(self.shop.wait_report("library", timeout=15),
                         f"https://{SHOP_HOST}/library")


# A page whose script sends the window to an outside address every 60 ms, 40 times, with no
# user action; it reports when done.
FLOOD = """<script>
  let n = 0;
  const started = Date.now();
  const timer = setInterval(() => {
    n += 1;
    location.href = 'https://other.example/flood-' + WHERE + '-' + n;
    if (n === 40) {
      clearInterval(timer);
      // Once the last refusal has stopped the page's loads.
      const ms = Date.now() - started;
      setTimeout(() => report('flooded-' + WHERE, {n, ms}), 1000);
    }
  }, 60);
</script>"""


class Floods(E2ETestCase):
    def test_scripted_navigations_open_the_browser_at_most_once_per_2_s_in_each_window(self):
        # The main window's page floods 3 s after it loaded, while the game window floods too.
        self.shop.page("/", page("<script>e2e.serve('main', 60000);"
                                 "setTimeout(() => { " + FLOOD.replace("<script>", "")
                                 .replace("</script>", "").replace("WHERE", "'main'") +
                                 " }, 3000)</script>"))
        self.shop.page(f"/play/{GAME}", page(FLOOD.replace("WHERE", "'game'"), title="game"))
        app = self.launcher()
        app.wait_window()
        self.assertEqual(self.shop.step("main", [["open_game", {"id": GAME, "title": "g"}]]),
                         [{"ok": None}])
        floods = {where: self.shop.wait_report(f"flooded-{where}", timeout=30)
                  for where in ("game", "main")}
        time.sleep(SETTLE)
        opened = app.browser.opened()
        for where, flood in floods.items():
            self.assertEqual(flood["n"], 40)
            opens = [u for u in opened if f"/flood-{where}-" in u]
            # 40 navigations over 2.4 s (longer on a busy machine): the first, then one per 2 s.
            log(f"{where}: 40 scripted navigations in {flood['ms']} ms opened {len(opens)}")
            self.assertGreaterEqual(len(opens), 1, opened)
            self.assertLessEqual(len(opens), flood["ms"] // 2000 + 1, opened)

    def test_each_click_of_the_user_still_opens_the_browser(self):
        self.shop.page("/", page(band(
            "location.href = 'https://other.example/clicked-' + Date.now()")))
        app = self.launcher()
        main = app.wait_window()
        self.shop.wait_report("ready")
        # Three clicks within 2 s: a script's navigation on the user's click is the user's own.
        for _ in range(3):
            app.click(400, 300, win=main)
            time.sleep(0.2)
        app.browser.wait_opened(3)
        time.sleep(SETTLE)
        clicked = [u for u in app.browser.opened() if "/clicked-" in u]
        self.assertEqual(len(clicked), 3, app.browser.opened())
