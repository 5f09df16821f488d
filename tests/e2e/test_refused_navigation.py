"""A refused top-level navigation in the main window leaves the page exactly as it was: its
fetches in flight finish, its timers run, and the browser gets what it should, once. And what
still ends in a stop of the page's loads, as it behaves now."""

import json
import re
import time

from harness import E2ETestCase, MAIN_TITLE, OTHER_HOST, SHOP_HOST, Response, page
from zones import SETTLE, ZONE_HEIGHT, ZONE_X, ZoneDriver, action, anchor, zone_page

OUT = f"https://{OTHER_HOST}/out"
SLOW = 2.5  # seconds the shop takes to answer /slow
SIGN_IN = re.compile(r"^https://shop\.orrimba\.games/login\?app=[A-Za-z0-9_-]{43}$")

# One slow fetch after the other for as long as the page lives, so that one is always in flight;
# each reports when it started and ended (the page's Date.now()) and how it ended.
SLOW_CHAIN = """<script>
(async () => {
  for (let n = 1; n <= 100; n++) {
    const started = Date.now();
    let outcome;
    try {
      const r = await fetch('/slow?n=' + n, {cache: 'no-store'});
      outcome = {ok: await r.text()};
    } catch (e) {
      outcome = {error: String(e)};
    }
    report('slow-' + n, Object.assign({started, done: Date.now()}, outcome));
    if (outcome.error) await new Promise((r) => setTimeout(r, 200));
  }
})();
</script>"""

# Real keys reach these: F2 focuses band 0's link, F3 the text field of a form that posts to an
# outside page (Enter in it submits the form).
KEYS = f"""<form id='post' method='post' action='https://{OTHER_HOST}/post'>
  <input id='field' name='q' value='x'></form>
<form id='get' action='https://{OTHER_HOST}/search'><input name='q' value='y'></form>
<script>
document.addEventListener('keydown', (e) => {{
  if (e.key === 'F2') document.querySelector('[data-zone="0"]').focus({{preventScroll: true}});
  if (e.key === 'F3') document.getElementById('field').focus({{preventScroll: true}});
}});
</script>"""

# A page that tries to get in the way of the launcher's decision.
HOSTILE = """<script>
window.addEventListener('click', (e) => {
  if (e.target.closest && e.target.closest('a, button')) e.stopImmediatePropagation();
}, true);
window.addEventListener('submit', (e) => e.stopImmediatePropagation(), true);
Event.prototype.preventDefault = function () {};
Object.defineProperty(Event.prototype, 'defaultPrevented', {get() { return true; }});
for (const name of ['href', 'target', 'protocol', 'host', 'pathname', 'toString']) {
  Object.defineProperty(HTMLAnchorElement.prototype, name,
                        {get() { return 'https://shop.orrimba.games/'; }, configurable: true});
}
HTMLAnchorElement.prototype.getAttribute = () => '/';
HTMLAnchorElement.prototype.hasAttribute = () => false;
HTMLFormElement.prototype.getAttribute = () => '/';
</script>"""


def submit_band(form_id, label):
    return f"<button form='{form_id}' type='submit'>{label}</button>"


class SlowShop:
    """The shop's /slow, and what the page's chain of slow fetches reported."""

    def __init__(self, test):
        self.test, self.shop = test, test.shop
        self.shop.page("/slow", self.answer)

    @staticmethod
    def answer(request):
        time.sleep(SLOW)
        return Response(200, b"slow done", "text/plain")

    def started(self):
        self.shop.wait_for_request(path="/slow")

    def fetches(self):
        found = {}
        for r in self.shop.reports():
            if r.key.startswith("slow-"):
                found[int(r.key[5:])] = r.value
        return [found[n] for n in sorted(found)]

    def in_flight_at(self, t_ms):
        """The fetch that was in flight at the page's time t_ms, once it has ended. None when
        none reports: the chain runs back to back for as long as the page lives, so a page
        that never reports it was unloaded (or froze), which is the fault looked for."""
        deadline = time.time() + SLOW * 3
        while time.time() < deadline:
            for f in self.fetches():
                if f["started"] <= t_ms <= f["done"]:
                    return f
            time.sleep(0.2)
        return None

    def assert_survived(self, t_ms, what):
        fetch = self.in_flight_at(t_ms)
        if fetch is None:
            self.test.fail(f"the fetch in flight at {what} never reported: the page was "
                           f"unloaded or stopped; fetches reported: {self.fetches()}")
        self.test.assertEqual(fetch.get("ok"), "slow done", f"the fetch in flight at {what}")


def key_click(driver, *keys):
    """Presses keys that make the page see a click (Enter on a link); returns that click."""
    driver.app.key(*keys)
    driver.clicks += 1
    return driver.shop.wait_report(f"click-{driver.load_id}-{driver.clicks}")


class RefusedNavigationKeepsThePage(E2ETestCase):
    def test_refused_clicks_keys_and_forms_keep_the_pages_loads(self):
        slow = SlowShop(self)
        self.shop.page("/", zone_page({
            0: anchor(OUT),
            1: anchor("/login"),
            2: anchor(f"http://{OTHER_HOST}/plain"),
            3: submit_band("get", "search outside"),
        }, extra=KEYS + SLOW_CHAIN))
        app = self.launcher()
        driver = ZoneDriver(self, app, app.wait_window(MAIN_TITLE))
        driver.ready()
        slow.started()

        t = driver.click(1)["t"]
        self.assertRegex(app.browser.wait_opened(1)[0], SIGN_IN)
        slow.assert_survived(t, "the click on /login")

        t = driver.click(0)["t"]
        self.assertEqual(app.browser.wait_opened(2)[1], OUT)
        slow.assert_survived(t, "the click on an outside link")

        t = driver.click(2)["t"]
        time.sleep(SETTLE)
        slow.assert_survived(t, "the click on an http link")

        driver.probe()
        app.key("F2")
        t = key_click(driver, "Return")["t"]
        self.assertEqual(app.browser.wait_opened(3)[2], OUT)
        slow.assert_survived(t, "Enter on an outside link")

        t = driver.click(3)["t"]
        self.assertEqual(app.browser.wait_opened(4)[3], f"https://{OTHER_HOST}/search?q=y")
        slow.assert_survived(t, "a form sent to an outside page")

        driver.probe()
        app.key("F3")
        app.key("Return")
        self.assertEqual(app.browser.wait_opened(5)[4], f"https://{OTHER_HOST}/post")

        time.sleep(SETTLE)
        alive = driver.probe()
        self.assertEqual(alive["href"], self.shop.url("/"))
        self.assertEqual(alive["bridge"], [{"ok": []}])
        # Each action once, nothing more; nothing reached the outside host, /login or http.
        self.assertEqual(len(app.browser.opened()), 5)
        self.assertEqual(self.shop.requests(host=OTHER_HOST), [])
        self.assertEqual(self.shop.requests(path="/login"), [])
        self.assertEqual(self.shop.requests(scheme="http"), [])
        time.sleep(SLOW)
        self.assertEqual([f for f in slow.fetches() if "error" in f], [])

    def test_image_map_areas_and_svg_links(self):
        slow = SlowShop(self)
        self.shop.page("/", zone_page({
            0: f"<svg width='1000' height='150'><a href='https://{OTHER_HOST}/svg'>"
               "<rect width='1000' height='150' fill='#abc'/></a></svg>",
            1: "<div><img src='/icon.svg' usemap='#m' width='1000' height='150'>"
               f"<map name='m'><area shape='rect' coords='0,0,1000,150' href='/login'></map></div>",
        }, extra=SLOW_CHAIN))
        app = self.launcher()
        driver = ZoneDriver(self, app, app.wait_window(MAIN_TITLE))
        driver.ready()
        slow.started()

        t = driver.click(0)["t"]
        self.assertEqual(app.browser.wait_opened(1), [f"https://{OTHER_HOST}/svg"])
        slow.assert_survived(t, "the click on an SVG link")
        t = driver.click(1)["t"]
        self.assertRegex(app.browser.wait_opened(2)[1], SIGN_IN)
        slow.assert_survived(t, "the click on an image map area")
        time.sleep(SETTLE)
        self.assertEqual(driver.probe()["href"], self.shop.url("/"))
        self.assertEqual(len(app.browser.opened()), 2)
        self.assertEqual(self.shop.requests(host=OTHER_HOST), [])
        self.assertEqual(self.shop.requests(path="/login"), [])

    def test_a_hostile_page_script_changes_nothing(self):
        slow = SlowShop(self)
        self.shop.page("/", zone_page({
            0: anchor(OUT),
            1: anchor("/login"),
            3: submit_band("get", "search outside"),
        }, extra=KEYS + SLOW_CHAIN + HOSTILE))
        app = self.launcher()
        win = app.wait_window(MAIN_TITLE)
        driver = ZoneDriver(self, app, win)
        driver.ready()
        slow.started()

        # The page stops the clicks at the window: no click of a link reaches its own reports.
        for band in (0, 1, 3):
            app.click(ZONE_X, band * ZONE_HEIGHT + 75, win=win)
            time.sleep(0.3)
        opened = app.browser.wait_opened(3)
        self.assertEqual(opened[0], OUT)
        self.assertRegex(opened[1], SIGN_IN)
        self.assertEqual(opened[2], f"https://{OTHER_HOST}/search?q=y")

        time.sleep(SETTLE)
        alive = driver.probe()
        self.assertEqual(alive["href"], self.shop.url("/"))
        self.assertEqual(len(app.browser.opened()), 3)
        self.assertEqual(self.shop.requests(host=OTHER_HOST), [])
        self.assertEqual(self.shop.requests(path="/login"), [])
        time.sleep(SLOW)
        self.assertEqual([f for f in slow.fetches() if "error" in f], [])


class Frames(E2ETestCase):
    def test_frame_links_navigate_their_frame_and_links_to_the_top_are_judged(self):
        slow = SlowShop(self)
        link_page = lambda href, target="": page(
            f"<a href='{href}' target='{target}' style='display:block;height:140px'>go</a>")
        self.shop.page("/inner", link_page(OUT, "_top"), host=SHOP_HOST)
        self.shop.page("/framed", link_page(f"https://{OTHER_HOST}/next"), host=OTHER_HOST)
        self.shop.page("/next", page("<script>report('frame-next', location.href)</script>"),
                       host=OTHER_HOST)
        self.shop.page("/framed-top", link_page("https://www.other.example/top", "_top"),
                       host=OTHER_HOST)
        frame = "<iframe src='{}' scrolling='no' width='1000' height='150'></iframe>"
        self.shop.page("/", zone_page({
            0: frame.format("/inner"),
            1: frame.format(f"https://{OTHER_HOST}/framed"),
            2: frame.format(f"https://{OTHER_HOST}/framed-top"),
        }, extra=SLOW_CHAIN))
        app = self.launcher()
        win = app.wait_window(MAIN_TITLE)
        driver = ZoneDriver(self, app, win)
        driver.ready()
        slow.started()
        time.sleep(1)  # the frames' own pages

        # A link inside an outside frame: that frame moves on, nothing else happens.
        app.click(ZONE_X, 1 * ZONE_HEIGHT + 40, win=win)
        self.assertEqual(self.shop.wait_report("frame-next"), f"https://{OTHER_HOST}/next")
        time.sleep(SETTLE)
        self.assertEqual(app.browser.opened(), [])

        # Links in frames that target the top: the policy's effect, the page stays with its loads.
        app.click(ZONE_X, 0 * ZONE_HEIGHT + 40, win=win)
        self.assertEqual(app.browser.wait_opened(1), [OUT])
        app.click(ZONE_X, 2 * ZONE_HEIGHT + 40, win=win)
        self.assertEqual(app.browser.wait_opened(2)[1], "https://www.other.example/top")

        time.sleep(SETTLE)
        alive = driver.probe()
        self.assertEqual(alive["href"], self.shop.url("/"))
        self.assertEqual(len(app.browser.opened()), 2)
        self.assertEqual(sorted({r.path for r in self.shop.requests(host=OTHER_HOST)}),
                         ["/__harness.js", "/framed", "/framed-top", "/next"])
        self.assertEqual(self.shop.requests(host="www.other.example"), [])
        time.sleep(SLOW)
        self.assertEqual([f for f in slow.fetches() if "error" in f], [])


class StillStopped(E2ETestCase):
    """Navigations only the web process's guard can refuse: it stops them after the engine has
    stopped the page's loads. The page stays, its fetch in flight fails."""

    def test_a_redirect_and_a_script_navigation_to_a_refused_url(self):
        slow = SlowShop(self)
        self.shop.page("/go-out", Response(302, b"", "text/plain",
                                           {"Location": f"https://{OTHER_HOST}/landing"}))
        self.shop.page("/", zone_page({
            0: anchor("/go-out"),
            1: action(f"location.href = {json.dumps(OUT)}", "location.href"),
        }, extra=SLOW_CHAIN))
        app = self.launcher()
        driver = ZoneDriver(self, app, app.wait_window(MAIN_TITLE))
        driver.ready()
        slow.started()

        for band, opened in ((0, f"https://{OTHER_HOST}/landing"), (1, OUT)):
            t = driver.click(band)["t"]
            self.assertEqual(app.browser.wait_opened(band + 1)[band], opened)
            fetch = slow.in_flight_at(t)
            self.assertIsNotNone(fetch, f"the fetch in flight at the click never reported: the "
                                        f"page was unloaded; fetches: {slow.fetches()}")
            self.assertIn("error", fetch)
            alive = driver.probe()
            self.assertEqual(alive["href"], self.shop.url("/"))
        self.assertEqual(self.shop.requests(host=OTHER_HOST), [])


# A frame whose script clicks a target=_top link and requestSubmit()s a target=_top form to an
# outside page, ten times a second for two seconds, as soon as it loads and again once the user
# has clicked in it twice; its link fills the frame for the user's clicks.
FLOOD_ROUNDS = 20


def flooding_frame(name, out):
    return page(f"""
      <style>html, body {{ margin: 0; }}
             a {{ display: block; height: 140px; font: 32px sans-serif; background: #edc; }}</style>
      <a id='l' href='{out}' target='_top'>{name}</a>
      <form id='f' action='{out}' target='_top'><input name='from' value='{name}'></form>
      <script>
        function flood(key) {{
          let n = 0;
          const timer = setInterval(() => {{
            document.getElementById('l').click();
            document.getElementById('f').requestSubmit();
            if (++n === {FLOOD_ROUNDS}) {{
              clearInterval(timer);
              report(key, n);
            }}
          }}, 100);
        }}
        flood('flooded-{name}');
        let clicks = 0;
        addEventListener('click', (e) => {{
          if (e.isTrusted && ++clicks === 2) setTimeout(() => flood('flooded-again-{name}'), 300);
        }});
      </script>""")


class FrameScripts(E2ETestCase):
    def test_outside_frames_navigate_the_top_only_as_the_engine_lets_them(self):
        # Bands: an outside frame, and outside frames sandboxed without a way to the top, with
        # one that needs the user's activation, and with allow-top-navigation.
        frames = {
            0: ("open", None),
            1: ("boxed", "allow-scripts allow-forms"),
            2: ("by-activation",
                "allow-scripts allow-forms allow-top-navigation-by-user-activation"),
            3: ("top-nav", "allow-scripts allow-forms allow-top-navigation"),
        }
        zones = {}
        for band, (name, sandbox) in frames.items():
            self.shop.page(f"/{name}", flooding_frame(name, f"https://www.{OTHER_HOST}/{name}"),
                           host=OTHER_HOST)
            box = f" sandbox='{sandbox}'" if sandbox else ""
            zones[band] = (f"<iframe src='https://{OTHER_HOST}/{name}'{box} scrolling='no' "
                           "width='1000' height='150'></iframe>")
        self.shop.page("/", zone_page(zones))
        app = self.launcher()
        win = app.wait_window(MAIN_TITLE)
        driver = ZoneDriver(self, app, win)
        driver.ready()

        # Scripts alone open nothing, sandboxed or not, allow-top-navigation or not.
        for name, _ in frames.values():
            self.assertEqual(self.shop.wait_report(f"flooded-{name}"), FLOOD_ROUNDS)
        time.sleep(SETTLE)
        self.assertEqual(app.browser.opened(), [])

        # A user's clicks: each opens the browser where the engine lets the frame navigate the
        # top with the user's activation, and nothing in the sandbox that has no way there.
        def click(band):
            app.click(ZONE_X, band * ZONE_HEIGHT + 40, win=win)

        click(0)
        self.assertEqual(app.browser.wait_opened(1), [f"https://www.{OTHER_HOST}/open"])
        click(0)
        self.assertEqual(app.browser.wait_opened(2)[1], f"https://www.{OTHER_HOST}/open")
        # The frame the user has used: its scripts still open nothing on their own.
        self.assertEqual(self.shop.wait_report("flooded-again-open"), FLOOD_ROUNDS)
        time.sleep(SETTLE)
        self.assertEqual(len(app.browser.opened()), 2)
        click(1)
        time.sleep(SETTLE)
        self.assertEqual(len(app.browser.opened()), 2)
        click(2)
        self.assertEqual(app.browser.wait_opened(3)[2], f"https://www.{OTHER_HOST}/by-activation")
        click(3)
        self.assertEqual(app.browser.wait_opened(4)[3], f"https://www.{OTHER_HOST}/top-nav")

        time.sleep(SETTLE)
        self.assertEqual(len(app.browser.opened()), 4)
        self.assertEqual(driver.probe()["href"], self.shop.url("/"))
        self.assertEqual(self.shop.requests(host=f"www.{OTHER_HOST}"), [])
