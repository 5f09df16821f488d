"""The built-in offline page: the main window shows it when the shop cannot be reached at all,
and goes back to the shop from it once the shop answers.

Where the shop host leads is set through /etc/hosts (a file bind-mounted over it for the test, in
the run's private mount namespace): no line for it (not resolvable), or an address of the test's
own. The engine keeps resolved names for a while, so a shop that goes away and comes back stays
at one address, 127.0.0.2, where a forwarder to the fake shop runs or not (`ShopDoor`). The
launcher's pages are read through WebKit's remote inspector (inspector.py): the offline page loads
nothing of the test's own.
"""

import contextlib
import os
import re
import socket
import ssl
import struct
import subprocess
import threading
import time
import unittest

import harness
import inspector
from harness import E2ETestCase, MAIN_TITLE, OTHER_HOST, REPORT_HOST, SHOP_HOST, Response, page

OFFLINE_PAGE = "orrimba-asset://localhost/index.html"
SHOP_ROOT = f"https://{SHOP_HOST}/"
TITLE = "Pelarong — เชื่อมต่อไม่ได้"
HEADING = "เชื่อมต่อร้านไม่ได้"
LINES = ["ดูเหมือนอินเทอร์เน็ตจะหลุดอยู่", "ตรวจสอบการเชื่อมต่อ แล้วกดลองใหม่ได้เลย"]
BUTTON = "ลองใหม่"
BUSY = "กำลังเชื่อมต่อ…"
FAILED = "ยังเชื่อมต่อไม่ได้ ลองอีกครั้งนะ"
PAGE_BACKGROUND = (0x22, 0x2A, 0x2C)
COMMANDS = [["library_list", {}], ["library_remove", {"id": "abcdefghij"}],
            ["open_game", {"id": "abcdefghij", "title": "x"}],
            ["open_external", {"url": f"https://{OTHER_HOST}/"}], ["start_login", {}]]

DOOR = "127.0.0.2"  # the shop's address in tests where it goes away and comes back
_ports = iter(range(9300, 9400))


@contextlib.contextmanager
def shop_at(address):
    """/etc/hosts with the shop host at `address` (None: no line for it) while the block runs."""
    env = harness.Environment.current()
    path = os.path.join(env.workdir, f"hosts-{time.monotonic_ns()}")
    others = " ".join(h for h in ("localhost", REPORT_HOST, OTHER_HOST, f"www.{OTHER_HOST}"))
    with open(path, "w") as f:
        f.write(f"127.0.0.1 {others}\n")
        if address:
            f.write(f"{address} {SHOP_HOST}\n")
    harness.run_tool(["mount", "--bind", path, "/etc/hosts"])
    try:
        yield
    finally:
        harness.run_tool(["umount", "/etc/hosts"])


def stop_listening(listener):
    # close() alone leaves a socket that a thread is accepting on listening.
    try:
        listener.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    listener.close()


class ShopDoor:
    """The fake shop at DOOR:443 while open (a TCP forwarder to 127.0.0.1:443); closed, nothing
    listens there and every open connection through it is cut: connections are refused."""

    def __init__(self):
        self.listener = None
        self.conns = []
        self.lock = threading.Lock()

    def open(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((DOOR, 443))
        self.listener.listen(16)
        threading.Thread(target=self._accept, args=(self.listener,), daemon=True,
                         name="shop-door").start()
        return self

    def _accept(self, listener):
        while True:
            try:
                client, _ = listener.accept()
            except OSError:
                return
            try:
                upstream = socket.create_connection(("127.0.0.1", 443), timeout=10)
            except OSError:
                client.close()
                continue
            with self.lock:
                self.conns += [client, upstream]
            for a, b in ((client, upstream), (upstream, client)):
                threading.Thread(target=self._pipe, args=(a, b), daemon=True).start()

    @staticmethod
    def _pipe(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        for sock in (src, dst):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        if self.listener:
            stop_listening(self.listener)
            self.listener = None
        with self.lock:
            conns, self.conns = self.conns, []
        for sock in conns:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()


class BadShop:
    """A TLS server on port 443 of `address` that answers every request badly:

    "reset"   sends the headers and part of the body, then resets the connection;
    "self-signed" completes TLS with a certificate no one trusts, then answers normally.
    """

    def __init__(self, address, mode):
        self.mode = mode
        tls = harness.Environment.current().tls_dir
        cert, key = os.path.join(tls, "server.pem"), os.path.join(tls, "server.key")
        if mode == "self-signed":
            cert, key = os.path.join(tls, "self.pem"), os.path.join(tls, "self.key")
            if not os.path.exists(cert):
                harness.run_tool(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                  "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", cert,
                                  "-days", "2", "-subj", f"/CN={SHOP_HOST}",
                                  "-addext", f"subjectAltName=DNS:{SHOP_HOST}"])
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.ctx.load_cert_chain(cert, key)
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((address, 443))
        self.sock.listen(16)
        self.requests = 0
        threading.Thread(target=self._accept, daemon=True, name=f"bad-shop-{mode}").start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        try:
            conn.settimeout(15)
            tls = self.ctx.wrap_socket(conn, server_side=True)
            if not tls.recv(65536):
                return
            self.requests += 1
            body = b"<!doctype html><title>bad shop</title>" + b"x" * 4000
            if self.mode == "self-signed":
                tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                            + str(len(body)).encode() + b"\r\nConnection: close\r\n\r\n" + body)
                tls.close()
                return
            tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                        b"Content-Length: 100000\r\n\r\n" + body)
            # An RST instead of a FIN: linger on, with no time.
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()
        except (OSError, ssl.SSLError):
            conn.close()

    def close(self):
        stop_listening(self.sock)


def painted(win, rgb, share=0.5):
    """True once most of the window's client area shows `rgb` in the screen's framebuffer."""
    env = harness.Environment.current()
    width, _, pixels = harness._read_framebuffer(os.path.join(env.fbdir, "Xvfb_screen0"))
    w, h, x0, y0 = harness.geometry(win)
    points = [(x, y) for x in range(x0 + 8, x0 + w - 8, 40) for y in range(y0 + 8, y0 + h - 8, 40)]
    hits = sum(1 for x, y in points
               if tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]) == rgb)
    return hits >= share * len(points)


class OfflineCase(E2ETestCase):
    def start(self, **kw):
        """A launcher with its inspector on a port of its own; returns (launcher, window, port)."""
        port = next(_ports)
        extra = dict(kw.pop("extra_env", {}) or {})
        extra.update(inspector.env(port))
        app = self.launcher(extra_env=extra, **kw)
        win = app.wait_window(MAIN_TITLE)
        return app, win, port

    def page_at(self, port, url_match, timeout=30):
        """The inspector Page of the first web view whose URL matches (a str or a callable)."""
        match = url_match if callable(url_match) else (lambda u: u == url_match)
        view = inspector.open_page(port, match, timeout)
        self.addCleanup(view.close)
        return view

    def offline_page(self, port):
        view = self.page_at(port, OFFLINE_PAGE)
        view.wait_for("document.readyState === 'complete' && !!document.getElementById('retry')")
        return view

    def assert_offline_page(self, view):
        shown = view.evaluate("""({
            href: location.href, title: document.title, lang: document.documentElement.lang,
            heading: document.querySelector('h1').textContent,
            lines: document.querySelector('main p').innerText.split('\\n'),
            button: document.getElementById('retry').textContent,
            disabled: document.getElementById('retry').disabled,
            status: document.getElementById('status').textContent,
            background: getComputedStyle(document.body).backgroundColor,
            styles: document.querySelectorAll('style').length,
            scripts: [...document.scripts].map(s => s.getAttribute('src')),
        })""")
        self.assertEqual(shown, {
            "href": OFFLINE_PAGE, "title": TITLE, "lang": "th", "heading": HEADING,
            "lines": LINES, "button": BUTTON, "disabled": False, "status": "",
            "background": "rgb(34, 42, 44)", "styles": 1, "scripts": ["offline.js"]})

    def retry_centre(self, view):
        box = view.evaluate("(r => [r.x + r.width / 2, r.y + r.height / 2])"
                            "(document.getElementById('retry').getBoundingClientRect())")
        return round(box[0]), round(box[1])

    def probes(self):
        # The shop's own home page loads /icon.svg too, without a query.
        return [r for r in self.shop.requests(path="/icon.svg", host=SHOP_HOST)
                if r.query.startswith("ping=")]

    def wait_probe(self):
        return self.shop.wait_for_request(lambda r: r.query.startswith("ping="), path="/icon.svg",
                                          host=SHOP_HOST)


class ShowsTheOfflinePage(OfflineCase):
    def test_shop_host_not_resolvable_at_start(self):
        with shop_at(None):
            app, win, port = self.start()
            view = self.offline_page(port)
            self.assert_offline_page(view)
            harness.wait_until(lambda: painted(win, PAGE_BACKGROUND), 30, what="the page painted")
            # Kept beside the binary: the run's work folder goes when every test passed.
            shot = app.screenshot(os.path.join(os.path.dirname(self.env.binary), "e2e-artifacts",
                                               "offline-page.png"), win=win)
            harness.log(f"the offline page as shown: {shot}")
        self.assertEqual(self.shop.requests(host=SHOP_HOST), [])

    def test_shop_refusing_connections(self):
        with shop_at(DOOR):
            _, _, port = self.start()
            self.assert_offline_page(self.offline_page(port))

    def test_connection_reset_mid_response(self):
        bad = BadShop("127.0.0.3", "reset")
        self.addCleanup(bad.close)
        with shop_at("127.0.0.3"):
            _, _, port = self.start()
            self.assert_offline_page(self.offline_page(port))
        self.assertGreaterEqual(bad.requests, 1)

    def test_tls_error_keeps_the_engines_page(self):
        bad = BadShop("127.0.0.4", "self-signed")
        self.addCleanup(bad.close)
        with shop_at("127.0.0.4"):
            _, _, port = self.start()
            # The engine's own error page; the hook ran before it.
            view = self.page_at(port, lambda _url: True)
            view.wait_for("document.readyState === 'complete' && !!document.body &&"
                          " document.body.textContent.includes('TLS certificate')",
                          what="the engine's page for the bad certificate")
            self.assertNotIn(OFFLINE_PAGE, [t[1] for t in inspector.targets(port)])
            self.assertNotEqual(view.evaluate("location.href"), OFFLINE_PAGE)
        self.assertEqual(bad.requests, 0)  # no request ever went over the untrusted connection

    def test_sign_in_completion_url_failing_without_network(self):
        self.shop.page("/", page("<script>invokeAll([['start_login', {}]], 'start')</script>"))
        door = ShopDoor().open()
        self.addCleanup(door.close)
        with shop_at(DOOR):
            app, win, port = self.start()
            self.assertEqual(self.shop.wait_report("start"), [{"ok": None}])
            url = app.browser.wait_opened(1)[0]
            nonce = re.fullmatch(rf"https://{SHOP_HOST}/login\?app=([A-Za-z0-9_-]{{43}})",
                                 url).group(1)
            door.close()  # the network goes away
            code, _ = app.launch_again([f"orrimba://auth?code=abc&nonce={nonce}"])
            self.assertEqual(code, 0)
            self.assert_offline_page(self.offline_page(port))
        self.assertEqual(self.shop.requests(path="/auth/app"), [])


class Retry(OfflineCase):
    def test_retry_while_down_then_with_the_shop_back_one_probe_and_home(self):
        door = ShopDoor()
        self.addCleanup(door.close)
        with shop_at(DOOR):
            app, win, port = self.start()
            view = self.offline_page(port)
            x, y = self.retry_centre(view)
            started = time.time()
            app.click(x, y, win=win)
            state = view.wait_for(f"(s => s === {FAILED!r} && !document.getElementById('retry')"
                                  ".disabled && s)(document.getElementById('status').textContent)",
                                  what="the failure text and the button usable again")
            self.assertEqual(state, FAILED)
            self.assertEqual(view.evaluate("location.href"), OFFLINE_PAGE)
            self.assertEqual(self.probes(), [])

            # The shop is back, without an icon.svg; its answer to the probe is held until the
            # test has clicked twice more.
            release = threading.Event()
            self.addCleanup(release.set)

            def held_404(_req):
                release.wait(30)
                return Response(404, b"no icon here", "text/plain")

            self.shop.page("/icon.svg", held_404)
            door.open()
            # The page sees input in order: once it sees a move made after the two clicks, it
            # has handled both (a disabled button gets no mouse events to count).
            view.evaluate("window.__e2e_moved = null, addEventListener('mousemove',"
                          " e => window.__e2e_moved = e.clientX + ',' + e.clientY, true)")
            _, _, wx, wy = harness.geometry(win)
            harness.run_tool(["xdotool", "mousemove", str(wx + x), str(wy + y), "click",
                              "--repeat", "2", "--delay", "40", "1",
                              "mousemove", str(wx + 5), str(wy + 5)])
            probe = self.wait_probe()
            self.assertEqual(view.evaluate("document.getElementById('status').textContent"), BUSY)
            self.assertTrue(view.evaluate("document.getElementById('retry').disabled"))
            # An "online" event while busy starts nothing either.
            view.evaluate("dispatchEvent(new Event('online'))")
            view.wait_for("window.__e2e_moved === '5,5'", what="the page handled both clicks")
            release.set()
            home = self.shop.wait_for_request(path="/", host=SHOP_HOST)
            inspector.wait_target(port, lambda _t, u: u == SHOP_ROOT)

        self.assertEqual(len(self.probes()), 1)
        self.assertRegex(probe.target, r"^/icon\.svg\?ping=\d+$")
        ping = int(probe.query.split("=", 1)[1])
        self.assertLessEqual(abs(ping / 1000 - (started + time.time()) / 2), 120)
        self.assertEqual(probe.headers.get("sec-fetch-mode", "no-cors"), "no-cors")
        self.assertEqual((home.method, home.target), ("GET", "/"))

    def test_network_coming_back_retries_by_itself(self):
        door = ShopDoor()
        self.addCleanup(door.close)
        with shop_at(DOOR):
            app, win, port = self.start()
            view = self.offline_page(port)
            self.assertFalse(view.evaluate("navigator.onLine"))
            # The run's network namespace has no default route, so the engine's network monitor
            # reports no network; adding one is the network coming back.
            door.open()
            harness.run_tool(["ip", "route", "add", "default", "dev", "lo"])
            try:
                self.wait_probe()
                self.shop.wait_for_request(path="/", host=SHOP_HOST)
                inspector.wait_target(port, lambda _t, u: u == SHOP_ROOT)
            finally:
                harness.run_tool(["ip", "route", "del", "default", "dev", "lo"])
        self.assertEqual(len(self.probes()), 1)


class Boundaries(OfflineCase):
    def test_offline_page_cannot_call_host_commands(self):
        with shop_at(None):
            app, win, port = self.start()
            view = self.offline_page(port)
            outcomes = view.evaluate_async(
                "Promise.allSettled(" + repr(COMMANDS).replace("'", '"') + ".map(([c, a]) =>"
                " window.orrimba.invoke(c, a))).then(all => all.map(o => o.status === 'rejected'"
                " ? {error: o.reason} : {ok: o.value}))")
        self.assertEqual(outcomes, {"ok": [{"error": "forbidden"}] * len(COMMANDS)})
        self.assertEqual(app.browser.opened(), [])
        self.assertFalse(os.path.exists(app.library_path))
        self.assertEqual([w.title for w in app.windows()], [MAIN_TITLE])

    def test_pages_and_frames_cannot_send_the_main_window_there(self):
        self.shop.page("/", page(f"""
            <iframe id=local src='{OFFLINE_PAGE}'></iframe>
            <iframe id=down src='https://{SHOP_HOST}:8444/'></iframe>
            <script>
              // After both frames have loaded or failed.
              addEventListener('load', () => {{
                let outcome = 'navigated';
                try {{ location.href = '{OFFLINE_PAGE}'; }} catch (e) {{ outcome = String(e); }}
                setTimeout(() => report('tried', outcome), 0);
              }});
              e2e.serve('boundaries');
            </script>"""))
        app, win, port = self.start()
        self.shop.wait_report("tried")
        # The page is still there and answers: nothing replaced it.
        self.assertEqual(self.shop.step("boundaries", [["library_list", {}]]), [{"ok": []}])
        self.assertEqual([t[1] for t in inspector.targets(port)], [SHOP_ROOT])

    def test_game_window_keeps_the_engines_error_page(self):
        def broken(_req):
            raise ConnectionResetError("the game page breaks off")

        self.shop.page("/play/abcdefghij", broken)
        self.shop.page("/", page("<script>e2e.serve('game')</script>"))
        app, win, port = self.start()
        self.assertEqual(self.shop.step("game", [["open_game", {"id": "abcdefghij",
                                                               "title": "Game"}]]), [{"ok": None}])
        self.shop.wait_for_request(path="/play/abcdefghij")
        # The game window's web view: the one the main window's is not.
        main = inspector.wait_target(port, lambda _t, u: u == SHOP_ROOT)
        game = inspector.wait_target(port, lambda _t, u: u != SHOP_ROOT)
        view = inspector.Page(port, game[2])
        self.addCleanup(view.close)
        view.wait_for("document.readyState === 'complete' && !!document.body &&"
                      " document.body.textContent.includes('Connection terminated unexpectedly')",
                      what="the engine's error page in the game window")
        self.assertNotEqual(view.evaluate("location.href"), OFFLINE_PAGE)
        self.assertEqual(sorted(t[1] for t in inspector.targets(port) if t[2] == main[2]),
                         [SHOP_ROOT])


class ServedPolicy(OfflineCase):
    def test_each_load_has_its_own_nonce_and_only_nonced_styles_apply(self):
        with shop_at(None):
            _, _, port = self.start()
            view = self.offline_page(port)
            first = view.evaluate("document.querySelector('style').nonce")
            view.evaluate("location.reload()")
            view.wait_for(f"document.readyState === 'complete' &&"
                          f" document.querySelector('style').nonce !== {first!r}",
                          what="a reloaded page with another nonce")
            second = view.evaluate("document.querySelector('style').nonce")
            self.assertRegex(first, r"^[A-Za-z0-9_-]{22}$")
            self.assertRegex(second, r"^[A-Za-z0-9_-]{22}$")
            self.assertNotEqual(first, second)
            # The nonce is not readable as an attribute (the engine hides it under the policy).
            self.assertEqual(view.evaluate("document.querySelector('style').getAttribute('nonce')"), "")

            result = view.evaluate(f"""(() => {{
                const probe = document.createElement('div');
                probe.id = 'probe';
                document.body.append(probe);
                const colour = () => getComputedStyle(probe).color;
                const before = colour();
                const plain = document.createElement('style');
                plain.textContent = '#probe {{ color: rgb(255, 0, 0) }}';
                document.head.append(plain);
                const unnonced = colour();
                const nonced = document.createElement('style');
                nonced.nonce = {second!r};
                nonced.textContent = '#probe {{ color: rgb(0, 0, 255) }}';
                document.head.append(nonced);
                return [before, unnonced, colour()];
            }})()""")
            ink = "rgb(241, 236, 223)"
            self.assertEqual(result, [ink, ink, "rgb(0, 0, 255)"])

    def test_only_the_pages_two_files_are_served(self):
        with shop_at(None):
            _, _, port = self.start()
            view = self.offline_page(port)
            script = view.evaluate_async("""new Promise(ok => {
                const s = document.createElement('script');
                s.src = 'offline.js?again';
                s.onload = () => ok('loaded'); s.onerror = () => ok('error');
                document.head.append(s);
            })""")
            # A query is not part of the file's address.
            self.assertEqual(script, {"ok": "error"})
            for path in ("/", "/nope", "/offline/index.html", "/offline/offline.js",
                         "/icons/32x32.png", "/com/orrimba/launcher/icons/32x32.png",
                         "/src/platform/gtk/js/bridge_page.js", "/etc/passwd",
                         "/%2e%2e/%2e%2e/etc/passwd", "/index.html/", "/INDEX.HTML"):
                view.evaluate(f"location.href = {'orrimba-asset://localhost' + path!r}")
                text = view.wait_for("location.pathname !== '/index.html' &&"
                                     " document.readyState === 'complete' && document.body &&"
                                     " document.body.textContent", what=path)
                self.assertEqual(text, "not found", path)
                view.evaluate(f"location.href = {OFFLINE_PAGE!r}")
                view.wait_for("location.pathname === '/index.html' &&"
                              " document.readyState === 'complete' && !!document.getElementById('retry')")


if __name__ == "__main__":
    unittest.main()
