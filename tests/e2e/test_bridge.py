"""The page interface: who can reach the launcher's commands, and what the shell answers."""

import json
import time
import unittest

from harness import E2ETestCase, MAIN_TITLE, OTHER_HOST, SHOP_HOST, log, page

# A probe that runs inside a frame and tries every path a frame has to the launcher. It asks for
# open_external of a marker URL: if any path worked, the fake browser would receive the marker.
FRAME_PROBE = """
<script>
(async () => {
  const seen = {};
  const marker = {url: 'https://other.example/leaked-from-frame'};
  seen.pageInterface = typeof window.orrimba;
  try { seen.parentInterface = typeof parent.orrimba; } catch (e) { seen.parentInterface = 'blocked'; }
  try {
    const r = await parent.orrimba.invoke('open_external', marker);
    seen.viaParent = {ok: r};
  } catch (e) { seen.viaParent = String(e && e.name || e); }
  const handlers = (window.webkit && window.webkit.messageHandlers) || {};
  seen.handlers = [];
  for (const name of ['orrimba', 'external', 'invoke', 'ipc', '__orrimba']) {
    try {
      const h = handlers[name];
      if (!h) { seen.handlers.push(name + ':none'); continue; }
      const r = await h.postMessage(JSON.stringify({command: 'open_external', args: marker}));
      seen.handlers.push(name + ':answered ' + r);
    } catch (e) { seen.handlers.push(name + ':' + (e && e.name || e)); }
  }
  // The page interface's own call event, on the parent and on this frame's window.
  const callEvent = () => new CustomEvent('orrimba-call', {detail: JSON.stringify(
      {id: 1, call: JSON.stringify({command: 'open_external', args: marker})})});
  try { parent.dispatchEvent(callEvent()); seen.parentEvent = 'dispatched'; }
  catch (e) { seen.parentEvent = String(e && e.name || e); }
  let ownAnswer = false;
  window.addEventListener('orrimba-answer', () => { ownAnswer = true; });
  window.dispatchEvent(callEvent());
  // Window messages to the top-level window.
  let answered = false;
  window.addEventListener('message', () => { answered = true; });
  for (const channel of ['orrimba-bridge-x', 'orrimba-bridge-' + Math.random()]) {
    parent.postMessage({channel, kind: 'call', id: 1, command: 'open_external', args: marker}, '*');
  }
  await new Promise(r => setTimeout(r, 1500));
  seen.parentAnswered = answered;
  seen.ownAnswer = ownAnswer;
  report(FRAME_KEY, seen);
})();
</script>"""


def frame_probe(key):
    return page(FRAME_PROBE.replace("FRAME_KEY", json.dumps(key)), title="frame")


class Bridge(E2ETestCase):
    def test_oversized_calls_are_refused_unread_and_long_addresses_never_reach_the_browser(self):
        self.shop.page("/", page("""<script>
          (async () => {
            const title = 'x'.repeat(64 << 20);  // 64 MiB
            let t = Date.now();
            const big = await e2e.invoke('open_game', {id: 'galaxy2049', title}, 30000);
            const ms = Date.now() - t;
            const long = await e2e.invoke(
                'open_external', {url: 'https://other.example/?q=' + 'a'.repeat(40000)});
            const list = await e2e.invoke('library_list', {});
            report('oversized', {big, ms, long, list});
          })();
        </script>"""))
        app = self.launcher()
        app.wait_window()
        rss = lambda: int(open(f"/proc/{app.pid}/status").read().split("VmRSS:")[1].split()[0])
        before = rss()
        answers = self.shop.wait_report("oversized", timeout=60)
        # The time is mostly the page's own: it turns 64 MiB into JSON twice before the call
        # leaves it.
        log(f"a 64 MiB call: answered in {answers['ms']} ms; launcher memory "
            f"{before // 1024} MB -> {rss() // 1024} MB")
        self.assertEqual(answers["big"], {"error": "call too large"})
        self.assertEqual(answers["long"], {"error": "url too long"})
        self.assertEqual(answers["list"], {"ok": []})  # the refused call recorded no play
        self.assertLess(rss() - before, 64 * 1024)  # the 64 MiB never reached the launcher
        self.assertEqual(app.browser.opened(), [])

    def test_shell_answers_unknown_commands_and_argument_errors(self):
        self.shop.page("/", page("""<script>
            invokeAll([["library_list", {}], ["Library_list", {}], ["no_such_command", {}],
                       ["library_remove", {}], ["library_remove", {"id": 7}],
                       ["open_external", {"url": null}]], "answers");
        </script>"""))
        self.launcher()
        answers = self.shop.wait_report("answers")
        self.assertEqual(answers[0], {"ok": []})
        self.assertEqual(answers[1], {"error": "unknown command Library_list"})
        self.assertEqual(answers[2], {"error": "unknown command no_such_command"})
        self.assertEqual(answers[3], {"error": "invalid args `id` for command `library_remove`: "
                                               "missing required key"})
        self.assertEqual(answers[4], {"error": "invalid args `id` for command `library_remove`: "
                                               "expected a string"})
        self.assertEqual(answers[5], {"error": "invalid args `url` for command `open_external`: "
                                               "expected a string"})

    def test_frames_cannot_reach_the_launcher(self):
        # A cross-origin frame and a sandboxed frame of the shop's own page.
        self.shop.page("/", page(f"""
            <iframe id=cross src="https://{OTHER_HOST}/probe"></iframe>
            <iframe id=boxed sandbox="allow-scripts" src="https://{SHOP_HOST}/boxed"></iframe>
            <script>invokeAll([["library_list", {{}}]], "top");</script>"""))
        self.shop.page("/probe", frame_probe("cross"), host=OTHER_HOST)
        self.shop.page("/boxed", frame_probe("boxed"))
        app = self.launcher()

        # The top-level document itself does reach the launcher.
        self.assertEqual(self.shop.wait_report("top"), [{"ok": []}])
        for key in ("cross", "boxed"):
            seen = self.shop.wait_report(key)
            self.assertEqual(seen["pageInterface"], "undefined", key)
            self.assertEqual(seen["parentInterface"], "blocked", key)
            self.assertEqual(seen["viaParent"], "SecurityError", key)
            self.assertTrue(all(h.endswith(":none") for h in seen["handlers"]), (key, seen))
            self.assertEqual(seen["parentEvent"], "SecurityError", key)
            self.assertFalse(seen["ownAnswer"], key)
            self.assertFalse(seen["parentAnswered"], key)
        # Frames load in place: nothing went to the system browser, and the window stayed.
        self.assertEqual(app.browser.opened(), [])
        self.assertEqual([w.title for w in app.windows()], [MAIN_TITLE])

    def test_window_open_opens_no_window(self):
        self.shop.page("/", page(f"""<script>
            const results = [];
            for (const url of ["/other", "https://{OTHER_HOST}/popup", "about:blank"]) {{
              let w;
              try {{ w = window.open(url); }} catch (e) {{ w = e; }}
              results.push(w === null ? "null" : String(w));
            }}
            report("opened", results);
        </script>"""))
        app = self.launcher()
        self.assertEqual(self.shop.wait_report("opened"), ["null", "null", "null"])
        app.wait_window(MAIN_TITLE)
        time.sleep(1.5)  # a window would have mapped by now
        self.assertEqual([w.title for w in app.windows()], [MAIN_TITLE])
        self.assertEqual(app.browser.opened(), [])
        self.assertEqual(self.shop.requests(path="/other"), [])
        self.assertEqual(self.shop.requests(path="/popup"), [])


if __name__ == "__main__":
    unittest.main()
