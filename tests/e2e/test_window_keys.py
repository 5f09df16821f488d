"""What a user expects of a launcher window: reload, zoom and history keys, and downloads that
only a user's click in a shop page can start, with a bar that says they arrived."""

import os
import re
import time
import urllib.parse

from harness import (E2ETestCase, MAIN_TITLE, OTHER_HOST, SHOP_HOST, Response, _read_framebuffer,
                     geometry, page, run_tool, wait_until)
from zones import SETTLE

PAGE_COLOUR = (255, 0, 0)  # the test pages' background, so the download bar stands out


def key_page(name, link="/second"):
    """A page with a big link at the top; a click below it reports the page's CSS width. Every
    showing of the page (load, reload, history) reports `<name>-<n>`."""
    return page(f"""
      <style>html, body {{ margin: 0; height: 100%; background: rgb{PAGE_COLOUR}; }}
             a {{ display: block; height: 200px; font: 40px sans-serif; background: #cde; }}</style>
      <a id="link" href="{link}">next</a>
      <script>
        let widths = 0;
        addEventListener('pageshow', () => {{
          const n = Number(sessionStorage.getItem('{name}') || 0) + 1;
          sessionStorage.setItem('{name}', String(n));
          report('{name}-' + n, {{href: location.href, width: innerWidth}});
        }});
        addEventListener('click', (e) => {{
          if (e.target.id !== 'link') report('{name}-width-' + (++widths), innerWidth);
        }});
      </script>""", title="Keys")


LINK_Y = 100   # inside the link, relative to the window's client area
BLANK_Y = 500  # below it


class Keys(E2ETestCase):
    def start(self, name="keys"):
        self.shop.page("/", key_page(name))
        app = self.launcher()
        win = app.wait_window(MAIN_TITLE)
        first = self.shop.wait_report(f"{name}-1")
        self.widths = 0
        return app, win, first

    def width(self, app, win, name="keys"):
        """Clicks the blank part of the page (which also gives it the keyboard focus) and
        returns the page's innerWidth."""
        app.click(400, BLANK_Y, win=win)
        self.widths += 1
        return self.shop.wait_report(f"{name}-width-{self.widths}")

    def test_f5_ctrl_r_and_ctrl_shift_r_load_the_page_again(self):
        app, win, _ = self.start()
        self.width(app, win)  # focus
        for n, keys in enumerate(("F5", "ctrl+r", "ctrl+shift+r", "ctrl+F5"), start=2):
            app.key(keys)
            self.assertEqual(self.shop.wait_report(f"keys-{n}")["href"], self.shop.url("/"), keys)
            self.assertEqual(len(self.shop.requests(path="/", method="GET")), n, keys)

    def test_ctrl_plus_zooms_and_ctrl_0_restores(self):
        app, win, first = self.start()
        normal = self.width(app, win)
        self.assertEqual(normal, first["width"])
        app.key("ctrl+plus")
        zoomed = self.width(app, win)
        self.assertLess(zoomed, normal)  # fewer CSS pixels in the same window
        app.key("ctrl+minus", "ctrl+minus")
        self.assertGreater(self.width(app, win), normal)
        app.key("ctrl+0")
        self.assertEqual(self.width(app, win), normal)

    def test_alt_left_goes_back_and_alt_right_forward(self):
        self.shop.page("/second", key_page("second", link="/"))
        app, win, _ = self.start()
        app.click(400, LINK_Y, win=win)
        self.assertEqual(self.shop.wait_report("second-1")["href"], self.shop.url("/second"))
        self.width(app, win, "second")  # focus on the new page
        app.key("alt+Left")
        self.assertEqual(self.shop.wait_report("keys-2")["href"], self.shop.url("/"))
        app.click(400, BLANK_Y, win=win)
        app.key("alt+Right")
        self.assertEqual(self.shop.wait_report("second-2")["href"], self.shop.url("/second"))

    def test_mouse_buttons_move_through_history_and_ctrl_wheel_zooms(self):
        self.shop.page("/second", key_page("second", link="/"))
        app, win, first = self.start()
        app.click(400, LINK_Y, win=win)
        self.shop.wait_report("second-1")
        app.click(400, BLANK_Y, win=win, button=8)  # back
        self.assertEqual(self.shop.wait_report("keys-2")["href"], self.shop.url("/"))
        app.click(400, BLANK_Y, win=win, button=9)  # forward
        self.assertEqual(self.shop.wait_report("second-2")["href"], self.shop.url("/second"))
        app.click(400, BLANK_Y, win=win, button=8)
        self.shop.wait_report("keys-3")
        normal = self.width(app, win)
        run_tool(["xdotool", "keydown", "ctrl", "click", "4", "keyup", "ctrl"])  # wheel up
        self.assertLess(self.width(app, win), normal)


def files_under(root):
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                found[path] = path
    return found


def holding(root, marker):
    """Every file under `root` whose bytes contain `marker`."""
    hits = []
    for path in files_under(root):
        try:
            with open(path, "rb") as f:
                if marker in f.read():
                    hits.append(path)
        except OSError:
            pass
    return hits


def attachment(body, name):
    return Response(200, body, "application/pdf",
                    {"Content-Disposition": f'attachment; filename="{name}"'})


class Downloads(E2ETestCase):
    def test_a_clicked_attachment_lands_in_the_downloads_folder_under_a_new_name_each_time(self):
        body = b"%PDF-1.4 receipt " + os.urandom(16).hex().encode() + b"\n"
        self.shop.page("/", key_page("keys", link="/receipt"))
        thai = "คู่มือ"  # ends in a character of three bytes, as many Thai names do
        answers = [attachment(body, "receipt.pdf"), attachment(body, "receipt.pdf"),
                   # No type whose extension the engine would add to the name.
                   Response(200, body, "application/octet-stream", {
                       "Content-Disposition":
                           f"attachment; filename*=UTF-8''{urllib.parse.quote(thai)}"})]
        self.shop.page("/receipt", lambda request: answers.pop(0))
        app = self.launcher(start=False)
        folder = os.path.join(app.home, "Incoming")
        with open(os.path.join(app.config_home, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Incoming"\n')
        app.start()
        win = app.wait_window(MAIN_TITLE)
        self.shop.wait_report("keys-1")

        app.click(400, LINK_Y, win=win)
        first = os.path.join(folder, "receipt.pdf")
        wait_until(lambda: os.path.exists(first), 20, what="the download")
        with open(first, "rb") as f:
            self.assertEqual(f.read(), body)
        self.assertEqual(os.stat(first).st_mode & 0o111, 0, "a download is never executable")
        # The bar over the page: the bottom of the window is not the page's colour.
        wait_until(lambda: self.bar_shows(win), 10, what="the download bar")
        print(f"screenshot with the download bar: {app.screenshot(win=win)}")

        app.click(400, LINK_Y, win=win)
        second = os.path.join(folder, "receipt (2).pdf")
        wait_until(lambda: os.path.exists(second), 20, what="the second download")
        with open(second, "rb") as f:
            self.assertEqual(f.read(), body)

        app.click(400, LINK_Y, win=win)
        third = os.path.join(folder, thai)
        wait_until(lambda: os.path.exists(third), 20, what="the download with a Thai name")
        time.sleep(0.5)
        self.assertEqual(sorted(os.listdir(folder)), sorted(["receipt (2).pdf", "receipt.pdf", thai]),
                         "no partial file stays behind")
        self.assertEqual(sorted(holding(app.home, body)), sorted([first, second, third]))
        # The page stayed.
        self.assertEqual(self.shop.reports("keys-2"), [])

    def bar_shows(self, win):
        w, h, x, y = geometry(win)
        sw, _, pixels = _read_framebuffer(os.path.join(self.env.fbdir, "Xvfb_screen0"))

        def pixel(px, py):
            i = ((y + py) * sw + x + px) * 3
            return tuple(pixels[i:i + 3])

        bottom = [pixel(px, h - 20) for px in range(50, w - 50, 50)]
        middle = pixel(w // 2, h // 2)
        return middle == PAGE_COLOUR and any(p != PAGE_COLOUR for p in bottom)

    def test_frames_scripts_and_outside_pages_write_nothing(self):
        marker = os.urandom(16).hex().encode()

        def serve(name):
            return attachment(b"%PDF-1.4 " + name.encode() + b" " + marker + b"\n", name + ".pdf")

        for name in ("frame", "script", "attr", "jump"):
            self.shop.page("/" + name, serve(name))
            self.shop.page("/" + name, serve(name), host=OTHER_HOST)
        # An outside iframe whose document is an attachment, a script's click on a link, a
        # download attribute clicked by script, and a script's navigation: no user click.
        extra = f"""
          <iframe src="https://{OTHER_HOST}/frame"></iframe>
          <a id="s" href="/script"></a><a id="d" href="/attr" download="attr.pdf"></a>
          <script>
            addEventListener('load', () => {{
              document.getElementById('s').click();
              setTimeout(() => {{
                document.getElementById('d').click();
                report('attr-clicked', true);
              }}, 500);
              setTimeout(() => {{ location.href = '/jump'; }}, 1000);
            }});
          </script>"""
        self.shop.page("/", page(extra, title="Shop"))
        app = self.launcher()
        app.wait_window(MAIN_TITLE)
        self.shop.wait_for_request(path="/frame", host=OTHER_HOST)
        self.shop.wait_for_request(path="/script")
        # The download attribute's download is cancelled as it starts, before any request.
        self.shop.wait_report("attr-clicked")
        self.shop.wait_for_request(path="/jump")
        time.sleep(SETTLE)
        self.assertEqual(holding(app.home, marker), [])
        self.assertFalse(os.path.exists(os.path.join(app.home, "Downloads")) and
                         os.listdir(os.path.join(app.home, "Downloads")))


    def test_a_users_click_in_an_outside_frame_on_a_link_to_a_shop_attachment_writes_nothing(self):
        # The link targets the top and the shop answers it with an attachment: the click was the
        # user's, but not in the shop's own page.
        marker = os.urandom(16).hex().encode()
        self.shop.page("/statement", attachment(b"%PDF-1.4 statement " + marker, "statement.pdf"))
        self.shop.page("/frame", page(
            "<style>html, body { margin: 0; } a { display: block; height: 300px; }</style>"
            f"<a href='https://{SHOP_HOST}/statement' target='_top'>statement</a>"),
            host=OTHER_HOST)
        self.shop.page("/", page(
            "<style>html, body { margin: 0; background: #fff; }</style>"
            f"<iframe src='https://{OTHER_HOST}/frame' scrolling='no' width='1000' height='300'"
            " style='border: 0; display: block'></iframe><script>report('shown', 1)</script>"))
        app = self.launcher()
        win = app.wait_window(MAIN_TITLE)
        self.shop.wait_report("shown")
        self.shop.wait_for_request(path="/frame", host=OTHER_HOST)
        time.sleep(1)  # the frame's page
        app.click(400, 100, win=win)
        # The shop answered; nothing of it was saved.
        self.shop.wait_for_request(path="/statement")
        time.sleep(SETTLE)
        self.assertEqual(holding(app.home, marker), [])


def shown_popups():
    """Ids of the override-redirect windows on screen: menus, which the window manager does not
    list."""
    out = run_tool(["xwininfo", "-root", "-children"], check=False)
    found = []
    for wid in re.findall(r"^\s+(0x[0-9a-f]+) ", out, re.M):
        info = run_tool(["xwininfo", "-id", wid], check=False)
        if "Override Redirect State: yes" in info and "Map State: IsViewable" in info:
            found.append(int(wid, 16))
    return found


class ContextMenu(E2ETestCase):
    def test_no_item_of_the_menu_on_a_link_opens_or_downloads_it(self):
        # Every item of the menu on a link, chosen in turn with the keyboard: none of them may
        # load the link, in this window, another one or the browser, or save it.
        self.shop.page("/", key_page("keys", link="/target"))
        self.shop.page("/target", attachment(b"%PDF-1.4 target\n", "target.pdf"))
        app = self.launcher()
        win = app.wait_window(MAIN_TITLE)
        self.shop.wait_report("keys-1")
        before = set(shown_popups())
        for downs in range(1, 9):
            app.click(400, LINK_Y, win=win, button=3)
            # The menu opened: otherwise the keys below would choose nothing and prove nothing.
            wait_until(lambda: set(shown_popups()) - before, 10, what="the context menu")
            if downs == 1:
                print(f"screenshot of the menu on a link: {app.screenshot()}")
            app.key(*(["Down"] * downs), "Return")
            time.sleep(0.5)
            app.key("Escape")
        time.sleep(SETTLE)
        self.assertEqual(self.shop.requests(path="/target"), [])
        self.assertEqual(app.browser.opened(), [])
        self.assertEqual([w.title for w in app.windows()], [MAIN_TITLE])
        self.assertEqual(holding(app.home, b"%PDF-1.4 target"), [])


class GameWindowDownloads(E2ETestCase):
    def test_an_outside_frame_in_a_game_window_writes_nothing(self):
        marker = os.urandom(16).hex().encode()
        self.shop.page("/", page("<script>invokeAll([['open_game', "
                                 "{id: 'galaxy2049', title: 'Galaxy'}]], 'open')</script>"))
        self.shop.page("/play/galaxy2049", page(
            f"<iframe src='https://{OTHER_HOST}/frame'></iframe>"
            "<script>report('game-shown', location.href)</script>", title="Game"))
        self.shop.page("/frame", attachment(b"%PDF-1.4 frame " + marker, "frame.pdf"),
                       host=OTHER_HOST)
        app = self.launcher()
        self.assertEqual(self.shop.wait_report("open"), [{"ok": None}])
        self.shop.wait_report("game-shown")
        self.shop.wait_for_request(path="/frame", host=OTHER_HOST)
        time.sleep(SETTLE)
        self.assertEqual(holding(app.home, marker), [])
