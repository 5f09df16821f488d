#!/usr/bin/python3
"""Shows the offline page in a real WebKitGTK view and saves a screenshot.

Serves offline/index.html and offline/offline.js on orrimba-asset://localhost/
the way the launcher does (fresh style nonce, content policy header), with a
stand-in shop on 127.0.0.1, then walks the retry once with the shop down and
once with it up and prints what the page did. Run under a display, e.g.

    xvfb-run -a -s "-screen 0 1280x800x24" /usr/bin/python3 tools/preview_offline_page.py out.png

Needs python3-gi, gir1.2-webkit2-4.1 and fonts-thai-tlwg (Debian).
"""

import argparse
import base64
import http.server
import json
import os
import secrets
import socket
import sys
import threading

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("WebKit2", "4.1")
gi.require_version("Soup", "3.0")
from gi.repository import Gdk, Gio, GLib, Gtk, Soup, WebKit2  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGE = "orrimba-asset://localhost/index.html"
FILES = {"/index.html": "text/html; charset=utf-8", "/offline.js": "text/javascript; charset=utf-8"}


class Shop:
    """Answers 404 to everything, like a shop without icon.svg; logs paths."""

    def __init__(self):
        self.paths = []
        self.port = None
        self.server = None

    def start(self, port=0):
        shop = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                shop.paths.append(self.path)
                body = b"<!doctype html><title>shop</title>shop"
                self.send_response(200 if self.path == "/" else 404)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Preview:
    def __init__(self, origin, policy_form, extra_style):
        self.origin = origin
        self.policy_form = policy_form
        self.extra_style = extra_style
        self.nonces = []
        self.window = Gtk.Window()
        self.window.set_default_size(1280, 800)
        context = WebKit2.WebContext.get_default()
        context.register_uri_scheme("orrimba-asset", self.answer)
        self.view = WebKit2.WebView.new_with_context(context)
        self.window.add(self.view)
        self.window.show_all()
        self.loaded = None
        self.view.connect("load-changed", self.on_load_changed)

    def policy(self, nonce):
        origin = self.origin.rstrip("/")
        style = {"configured": "'self' 'unsafe-inline'", "strict": ""}[self.policy_form]
        style = (style + " 'nonce-" + nonce + "'").strip()
        return ("default-src 'self'; script-src 'self'; style-src " + style +
                "; img-src 'self' data:; connect-src " + origin)

    def answer(self, request):
        path = request.get_path()
        if path not in FILES:
            request.finish_error(GLib.Error.new_literal(Gio.io_error_quark(), "not found",
                                                        Gio.IOErrorEnum.NOT_FOUND))
            return
        with open(os.path.join(ROOT, "offline", path[1:]), encoding="utf-8") as f:
            text = f.read()
        headers = Soup.MessageHeaders.new(Soup.MessageHeadersType.RESPONSE)
        if path == "/index.html":
            nonce = base64.b64encode(secrets.token_bytes(16)).decode()
            self.nonces.append(nonce)
            assert text.count("@STYLE_NONCE@") == 1
            text = text.replace("@STYLE_NONCE@", nonce)
            if self.extra_style:
                # A style element without the nonce: must not apply.
                text = text.replace("</head>", "<style>body{background:#ff0000}</style></head>")
            headers.append("Content-Security-Policy", self.policy(nonce))
        else:
            text = text.replace("@ORRIMBA_SHOP_ORIGIN@", self.origin)
        data = text.encode("utf-8")
        stream = Gio.MemoryInputStream.new_from_bytes(GLib.Bytes.new(data))
        response = WebKit2.URISchemeResponse.new(stream, len(data))
        response.set_content_type(FILES[path])
        response.set_http_headers(headers)
        request.finish_with_response(response)

    def on_load_changed(self, view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            self.loaded = view.get_uri()

    def spin_until(self, done, seconds=10):
        timed_out = []
        source = GLib.timeout_add(int(seconds * 1000), lambda: timed_out.append(1) or False)
        while not done() and not timed_out:
            GLib.MainContext.default().iteration(True)
        if not timed_out:
            GLib.source_remove(source)
        return done()

    def load(self, uri):
        self.loaded = None
        self.view.load_uri(uri)
        return self.spin_until(lambda: self.loaded == uri)

    def js(self, body):
        """Runs an async function body in the page and returns its JSON result."""
        result = []

        def finish(view, res):
            try:
                value = view.call_async_javascript_function_finish(res)
                result.append(json.loads(value.to_json(0) or "null"))
            except GLib.Error as e:
                result.append({"error": e.message})

        self.view.call_async_javascript_function(body, -1, None, None, None, None, finish)
        self.spin_until(lambda: result)
        return result[0] if result else {"error": "no answer"}

    def screenshot(self, path):
        # A frame the page has drawn reaches the X window a little later.
        self.js("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));")
        self.spin_until(lambda: False, seconds=0.3)
        window = self.view.get_window()
        w, h = window.get_width(), window.get_height()
        Gdk.pixbuf_get_from_window(window, 0, 0, w, h).savev(path, "png", [], [])


STATE = """
const b = document.getElementById("retry"), s = document.getElementById("status");
const cross = document.querySelector(".cross");
return {
  title: document.title, lang: document.documentElement.lang,
  heading: document.querySelector("h1").textContent,
  paragraph: document.querySelector("main p").innerText,
  button: b.textContent, disabled: b.disabled, status: s.textContent,
  role: s.getAttribute("role"), live: s.getAttribute("aria-live"),
  background: getComputedStyle(document.body).backgroundColor,
  animation: getComputedStyle(cross).animationName,
  font: getComputedStyle(document.body).fontFamily,
};"""

# Resolves once the status line shows the failure text (or after 5 s).
CLICK_AND_WAIT = """
const b = document.getElementById("retry"), s = document.getElementById("status");
b.click(); b.click();
const during = {status: s.textContent, disabled: b.disabled};
await new Promise(r => {
  new MutationObserver(r).observe(s, {childList: true, characterData: true, subtree: true});
  setTimeout(r, 5000);
});
return {during, after: {status: s.textContent, disabled: b.disabled}};"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("png", help="where to write the screenshot (a second one, after a failed "
                    "retry, goes beside it)")
    ap.add_argument("--policy", choices=["configured", "strict"], default="configured",
                    help="style-src as configured plus the nonce, or the nonce alone")
    ap.add_argument("--unnonced-style", action="store_true",
                    help="add a style element without the nonce (must not apply)")
    ap.add_argument("--reduced-motion", action="store_true")
    args = ap.parse_args()

    if args.reduced_motion:
        Gtk.Settings.get_default().set_property("gtk-enable-animations", False)

    port = free_port()
    shop = Shop()
    preview = Preview("http://127.0.0.1:%d/" % port, args.policy, args.unnonced_style)
    report = {}
    if not preview.load(PAGE):
        sys.exit("offline page did not load")
    report["page"] = preview.js(STATE)
    preview.screenshot(args.png)

    # Shop down: the page stays and shows the failure text.
    report["retry_down"] = preview.js(CLICK_AND_WAIT)
    report["uri_after_down"] = preview.view.get_uri()
    preview.screenshot(os.path.splitext(args.png)[0] + "-retry-failed.png")

    # Reload gets a fresh nonce.
    preview.load(PAGE)
    report["nonces_differ"] = len(set(preview.nonces)) == len(preview.nonces) == 2

    # Shop up (404 on the probe): two clicks, one probe, back to the shop root.
    shop.start(port)
    shop_root = preview.origin
    preview.loaded = None
    preview.js('document.getElementById("retry").click(); '
               'document.getElementById("retry").click();')
    preview.spin_until(lambda: preview.loaded == shop_root)
    report["retry_up"] = {"uri": preview.view.get_uri(), "requests": list(shop.paths)}

    # Back from the shop: the page comes from the page cache and is usable again.
    preview.loaded = None
    preview.view.go_back()
    preview.spin_until(lambda: preview.loaded == PAGE)
    state = preview.js(STATE)
    report["back"] = {"uri": preview.view.get_uri(), "disabled": state.get("disabled"),
                      "status": state.get("status")}

    # The engine's "online" event starts a retry by itself.
    shop.paths.clear()
    preview.load(PAGE)
    preview.loaded = None
    preview.js('window.dispatchEvent(new Event("online"));')
    preview.spin_until(lambda: preview.loaded == shop_root)
    report["online_event"] = {"uri": preview.view.get_uri(), "requests": list(shop.paths)}
    shop.stop()

    print(json.dumps(report, ensure_ascii=False, indent=2))


if __name__ == "__main__":
    main()
