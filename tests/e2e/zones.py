"""Pages made of big click zones, and a driver that clicks them like a user.

A zone page stacks full-width bands, 150 px high, from the top of the window, so a click at a
fixed offset from the window's client area always lands on the same band (positions the page
reports through getBoundingClientRect and window.screenX/Y are unreliable under X). The last
band is the probe: clicking it makes the page report that it is still the same document, that
its timers still run and (optionally) what the launcher answers it.

What a zone page reports (keys carry the page load, so several loads of one page never mix):

    ready-<window>-<visit>    {loadId, href, window}  on load; <visit> counts loads per window
    click-<loadId>-<n>        {zone, t}               every click, t = Date.now() at the click
    alive-<loadId>-<n>        {beats, href, bridge}   a click on the probe band
    left                      {loadId, href}          the page is being unloaded

`window` is a name the page keeps in sessionStorage, which is per window: a page that a window
navigates to can tell which window it is in.
"""

import html
import json
import time

from harness import page, read_jsonl, wait_until

ZONE_HEIGHT = 160  # one band and the gap below it
ZONE_X = 400  # inside every window of the launcher (main and game windows are 1280 wide)
PROBE_ZONE = 4  # the fifth band, the last that fits in an 800 px high window

# Long enough for a wrongly allowed navigation to reach the fake shop or for a wrongly opened
# window or browser to show, on a loaded machine. Only used to wait for something NOT to happen.
SETTLE = 2.0

ZONE_SCRIPT = """
(() => {
  const loadId = Math.random().toString(36).slice(2, 10);
  sessionStorage.setItem('window', WINDOW_NAME);
  const visit = Number(sessionStorage.getItem('visits') || 0) + 1;
  sessionStorage.setItem('visits', String(visit));
  let beats = 0, clicks = 0, probes = 0;
  setInterval(() => { beats += 1; }, 50);
  document.addEventListener('click', (e) => {
    const zone = e.target.closest('[data-zone]');
    clicks += 1;
    report('click-' + loadId + '-' + clicks, {zone: zone ? zone.dataset.zone : null, t: Date.now()});
  }, true);
  window.probe = () => {
    probes += 1;
    const n = probes, seen = beats;
    const done = (bridge) => report('alive-' + loadId + '-' + n,
                                    {beats: seen, href: location.href, bridge});
    if (PROBE_BRIDGE) invokeAll([['library_list', {}]]).then(done); else done(null);
  };
  addEventListener('pagehide', () => { report('left', {loadId, href: location.href}); });
  addEventListener('load', () => {
    report('ready-' + WINDOW_NAME + '-' + visit, {loadId, href: location.href, window: WINDOW_NAME});
  });
})();
"""

STYLE = """<style>
  html, body { margin: 0; padding: 0; overflow: hidden; }
  .zone { position: absolute; left: 0; right: 0; height: 150px; display: block; margin: 0;
          box-sizing: border-box; border: 0; font: 32px sans-serif; padding: 20px;
          background: #cde; color: #123; text-decoration: none; cursor: pointer; }
  .probe { background: #dec; }
  .extra { position: absolute; left: 0; top: 820px; }
</style>"""


def anchor(href, target=None, label=None):
    """A link band."""
    t = f" target='{html.escape(target)}'" if target else ""
    return f"<a href='{html.escape(href)}'{t}>{html.escape(label or href)}</a>"


def action(script, label):
    """A band that runs `script` when clicked (a user gesture)."""
    return f"<div onclick=\"{html.escape(script)}\">{html.escape(label)}</div>"


def zone_page(zones, window_name="main", probe_bridge=True, extra="", title="Zones"):
    """A page of bands: `zones` maps band index (0 to 3) to an element made by anchor() or
    action(); the probe is band 4. `extra` goes below the visible area (iframes, scripts)."""
    bands = []
    for i, element in sorted(zones.items()):
        if not 0 <= i < PROBE_ZONE:
            raise ValueError(f"band {i} is not a link band")
        # The element itself is the band, so the whole band is the link.
        tag_end = element.index(">")
        bands.append(element[:tag_end] + f" class='zone' data-zone='{i}' "
                     f"style='top:{i * ZONE_HEIGHT}px'" + element[tag_end:])
    bands.append(f"<div class='zone probe' data-zone='probe' style='top:{PROBE_ZONE * ZONE_HEIGHT}px'"
                 f" onclick='probe()'>probe</div>")
    script = (ZONE_SCRIPT.replace("WINDOW_NAME", json.dumps(window_name))
              .replace("PROBE_BRIDGE", "true" if probe_bridge else "false"))
    return page("\n".join(bands) + f"<div class='extra'>{extra}</div>", title=title,
                head=STYLE + f"<script>{script}</script>")


def shown_page(key_prefix="shown", then=None):
    """A page that reports `<key_prefix>-<n>` = {href, window} (n counts per window) and then,
    with `then`, goes on to that address."""
    go = f"location.replace({json.dumps(then)});" if then else ""
    return page(f"""<script>
      addEventListener('load', () => {{
        const n = Number(sessionStorage.getItem('shown') || 0) + 1;
        sessionStorage.setItem('shown', String(n));
        report({json.dumps(key_prefix)} + '-' + n,
               {{href: location.href, window: sessionStorage.getItem('window')}})
          .then(() => {{ {go} }});
      }});
    </script><p>shown</p>""", title="Shown")


class ZoneDriver:
    """Clicks the bands of a zone page in one window, through the X server."""

    def __init__(self, test, app, win, window_name="main"):
        self.test, self.shop, self.app, self.win = test, test.shop, app, win
        self.window_name = window_name
        self.load_id = None
        self.clicks = 0
        self.probes = 0
        self.beats = -1

    def ready(self, visit=1, timeout=30):
        """Waits for the page's load number `visit` in this window; clicks go to that load."""
        r = self.shop.wait_report(f"ready-{self.window_name}-{visit}", timeout=timeout)
        self.load_id, self.clicks, self.probes, self.beats = r["loadId"], 0, 0, -1
        return r

    def click(self, zone, timeout=15):
        """Clicks band `zone` (an index, or "probe") and returns what the page saw of the click:
        {zone, t} with t the page's Date.now() at the click, in milliseconds."""
        index = PROBE_ZONE if zone == "probe" else zone
        if self.app.active_window() != self.win:
            # Another window of the launcher may lie over this one.
            self.app.activate(self.win)
            wait_until(lambda: self.app.active_window() == self.win, 10, what="the window to be active")
        self.app.click(ZONE_X, index * ZONE_HEIGHT + 75, win=self.win)
        self.clicks += 1
        seen = self.shop.wait_report(f"click-{self.load_id}-{self.clicks}", timeout=timeout)
        self.test.assertEqual(seen["zone"], str(zone), "the click landed on another band")
        return seen

    def probe(self):
        """Clicks the probe band; asserts that the same document answers and that its timers
        have run since the last probe. Returns {beats, href, bridge}."""
        self.click("probe")
        self.probes += 1
        alive = self.shop.wait_report(f"alive-{self.load_id}-{self.probes}")
        self.test.assertGreater(alive["beats"], self.beats, "the page's timers stopped")
        self.beats = alive["beats"]
        left = [r.value for r in self.shop.reports("left") if r.value["loadId"] == self.load_id]
        self.test.assertEqual(left, [], "the page was unloaded")
        return alive


def browser_opens(browser):
    """[(wall-clock time the fake browser started, url)] in order (see FakeBrowser)."""
    return [(entry["time"], url) for entry in read_jsonl(browser.log_path)
            for url in entry["urls"]]


def wait_until_wall(t):
    """Sleeps until time.time() reaches t."""
    delay = t - time.time()
    if delay > 0:
        time.sleep(delay)



THROTTLE = 2.0  # seconds between two allowed opens under one throttle key


def catch_throttle(test, browser, attempt, what, attempts=3):
    """Tries up to `attempts` times to catch the throttle refusing an open. `attempt()` makes one
    open the throttle allows and, right after it, one it must refuse; it returns the wall-clock
    time before the allowed one was asked for (the earliest it can have been allowed). An attempt
    in which both opened must have had them 2 s apart or more (asserted: a throttle that let two
    through faster is a failure), and shows only that the machine was too slow; it is tried
    again once the throttle has passed. True once an attempt caught the refusal; False when
    every attempt was too slow, which the caller reports as a skip after its other checks."""
    from harness import log

    for n in range(attempts):
        opens = browser_opens(browser)
        if opens:
            wait_until_wall(opens[-1][0] + THROTTLE + 0.2)
        before = len(opens)
        asked = attempt()
        time.sleep(SETTLE)
        opens = browser_opens(browser)
        if len(opens) == before + 1:
            return True
        gap = opens[before + 1][0] - asked
        test.assertGreaterEqual(gap, THROTTLE, f"{what}: two opens within {gap:.2f} s: {opens}")
        log(f"attempt {n + 1}: {what}: the second came too late to test the throttle; again")
    return False
