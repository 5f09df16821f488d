#!/usr/bin/python3
"""The demo's system browser: a plain WebKitGTK window per URL it is given.

The demo makes it the default browser of its own desktop profile, so that the launcher's sign-in
and outside links open here, inside the demo's namespace where the demo shop's names and
certificate are known, and never in the user's own browser. Like a real browser, it hands URLs of
schemes it does not show (orrimba:) to the desktop's handler for them.

    browser.py URL...
"""

import os
import sys

import gi

# The browser is not what is being inspected: the launcher that started it may have asked its
# own engine for an inspector server, on a port that would clash.
os.environ.pop("WEBKIT_INSPECTOR_HTTP_SERVER", None)

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gio, Gtk, WebKit2  # noqa: E402

SHOWN_SCHEMES = ("http", "https", "about", "data", "blob")


class BrowserWindow(Gtk.Window):
    open_windows = 0

    def __init__(self, context, uri):
        super().__init__(title="Demo browser")
        self.set_default_size(900, 640)
        self.set_role("demo-browser")
        header = Gtk.HeaderBar(show_close_button=True, title="Demo browser", subtitle=uri)
        self.set_titlebar(header)
        self.header = header
        self.view = WebKit2.WebView.new_with_context(context)
        self.view.connect("decide-policy", self.on_decide_policy)
        self.view.connect("notify::title", self.on_title)
        self.view.connect("notify::uri", self.on_uri)
        self.view.connect("create", self.on_create)
        self.add(self.view)
        self.connect("destroy", self.on_destroy)
        BrowserWindow.open_windows += 1
        self.show_all()
        self.view.load_uri(uri)

    def on_decide_policy(self, _view, decision, kind):
        if kind not in (WebKit2.PolicyDecisionType.NAVIGATION_ACTION,
                        WebKit2.PolicyDecisionType.NEW_WINDOW_ACTION):
            return False
        uri = decision.get_navigation_action().get_request().get_uri()
        scheme = uri.split(":", 1)[0].lower()
        if scheme in SHOWN_SCHEMES:
            return False
        decision.ignore()
        try:
            Gio.AppInfo.launch_default_for_uri(uri, None)
            print(f"demo browser: handed {scheme}: URL to the desktop", file=sys.stderr)
        except Exception as e:  # noqa: BLE001 (GLib.Error and friends: say it, go on)
            print(f"demo browser: no handler for {uri}: {e}", file=sys.stderr)
        return True

    def on_create(self, _view, action):
        BrowserWindow(self.view.get_context(), action.get_request().get_uri())
        return None

    def on_title(self, view, _param):
        self.header.set_title(view.get_title() or "Demo browser")
        self.set_title(f"{view.get_title() or ''} — Demo browser")

    def on_uri(self, view, _param):
        self.header.set_subtitle(view.get_uri() or "")

    def on_destroy(self, _window):
        BrowserWindow.open_windows -= 1
        if BrowserWindow.open_windows == 0:
            Gtk.main_quit()


def main(argv):
    urls = argv[1:]
    if not urls:
        print(__doc__, file=sys.stderr)
        return 2
    Gtk.init(None)
    context = WebKit2.WebContext.new_ephemeral()
    for uri in urls:
        BrowserWindow(context, uri)
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
