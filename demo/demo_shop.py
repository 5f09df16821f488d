"""The demo shop: a small Orrimba shop that uses every part of the launcher's page interface.

    shop = fake_shop.Shop(cert, key)          # the end-to-end tests' server
    demo = DemoShop(update=offer)             # offer: make_update(...) or None
    demo.install(shop)
    shop.start()

Pages come from demo/site/ and are read on every request, so a page edited there shows on the
next reload. Besides the files:

  /play/<id>            the game page, for each game of site/shop.js
  /covers/<id>.svg      a cover picture for each game
  /login?app=<nonce>    the browser sign-in page: its button opens orrimba://auth?code=..&nonce=..
  /auth/app?code&nonce  the signed-in page (sets the cookie demo_player)
  /developers           the page interface, documented by using it
  /api/desktop/update   the update manifest (204 when no update is offered)
  /downloads/<file>     the offered package
  POST /demo/offline    takes the shop offline: every request to it then ends in a reset,
                        until set_online(True)
  https://news.orrimba.test/   a page of another site (for outside links)
"""

import base64
import json
import mimetypes
import os
import re
import subprocess
import sys
import tempfile
import threading
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SITE = os.path.join(HERE, "site")
# The end-to-end tests' fake shop serves the demo too: the two cannot drift apart.
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import fake_shop  # noqa: E402

SHOP_HOST = "shop.orrimba.test"
NEWS_HOST = "news.orrimba.test"
HOSTS = (SHOP_HOST, NEWS_HOST)
UPDATE_PATH = "/api/desktop/update"
PLAYER = "ผู้เล่นเดโม่"

TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
         ".css": "text/css; charset=utf-8", ".svg": "image/svg+xml", ".png": "image/png"}
NAMED_PAGES = {"/": "index.html", "/developers": "developers.html", "/login": "login.html",
               "/auth/app": "signed-in.html"}
CODE = re.compile(r"^[A-Za-z0-9_-]{1,128}$")


def games():
    """[(id, colour)] of the games the pages list (site/shop.js is the one list)."""
    with open(os.path.join(SITE, "shop.js"), encoding="utf-8") as f:
        text = f.read()
    return re.findall(r'\{ id: "([a-z][a-z0-9]{9})",[^}]*colour: "(#[0-9a-f]{6})" \}', text)


def cover(colour):
    return (f"<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 160 90'>"
            f"<rect width='160' height='90' fill='{colour}'/>"
            "<circle cx='128' cy='22' r='10' fill='#fff' opacity='.8'/>"
            "<path d='M0 70 Q40 50 80 68 T160 62 V90 H0z' fill='#000' opacity='.18'/></svg>")


class UpdateOffer:
    """A newer release: its version, its package bytes and the package's signature text (the
    base64 of a minisign signature file, as the manifest carries it)."""

    def __init__(self, version, package, signature, file_name):
        self.version, self.package, self.signature, self.file_name = version, package, signature, file_name


def next_version(version):
    """The release after `version` (major.minor.patch): the next minor one."""
    major, minor, _patch = (int(p) for p in version.split("-")[0].split(".")[:3])
    return f"{major}.{minor + 1}.0"


def make_update(key_path, version, workdir):
    """A tiny Debian package of `version` (it installs nothing of the launcher: a demo release
    only has to be offered, downloaded and checked) signed with the minisign key at key_path."""
    root = tempfile.mkdtemp(prefix="package-", dir=workdir)
    name = "orrimba-demo-release"
    os.makedirs(os.path.join(root, "DEBIAN"))
    doc = os.path.join(root, "usr", "share", "doc", name)
    os.makedirs(doc)
    with open(os.path.join(doc, "README"), "w") as f:
        f.write(f"Pelarong demo release {version}: made by the demo shop, installs nothing else.\n")
    with open(os.path.join(root, "DEBIAN", "control"), "w") as f:
        f.write(f"Package: {name}\nVersion: {version}\nArchitecture: all\n"
                "Maintainer: Orrimba <support@orrimba.games>\n"
                "Description: Pelarong demo release\n A package the demo shop offers as an update.\n")
    deb = os.path.join(workdir, f"orrimba_{version}_demo.deb")
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", root, deb], check=True,
                   capture_output=True, timeout=60)
    comment = f"timestamp:0\tfile:{os.path.basename(deb)}\tversion:{version}"
    subprocess.run(["minisign", "-S", "-s", key_path, "-m", deb, "-t", comment], check=True,
                   capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
    with open(deb, "rb") as f:
        package = f.read()
    with open(deb + ".minisig", "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    return UpdateOffer(version, package, signature, os.path.basename(deb))


class DemoShop:
    """Answers every request to the demo's hosts (as the server's front handler)."""

    def __init__(self, update=None, on_change=None):
        self.update = update
        self.on_change = on_change  # called with the new state after the page took the shop offline
        self.games = dict(games())
        self._online = True
        self._lock = threading.Lock()

    def install(self, shop):
        shop.front = self.handle

    @property
    def online(self):
        with self._lock:
            return self._online

    def set_online(self, online):
        with self._lock:
            self._online = online

    # -- requests

    def handle(self, req):
        if req.host == NEWS_HOST:
            return self._file("news.html") if req.path == "/" else self._not_found()
        if req.host != SHOP_HOST:
            return None
        if not self.online:
            return fake_shop.DROP
        if req.path == "/demo/offline" and req.method == "POST":
            self.set_online(False)
            if self.on_change:
                self.on_change(False)
            return self._response(204, b"", "text/plain")
        if req.path == UPDATE_PATH:
            return self._manifest()
        if self.update and req.path == f"/downloads/{self.update.file_name}":
            return self._response(200, self.update.package, "application/vnd.debian.binary-package")
        if req.path == "/auth/app":
            return self._signed_in(req)
        if req.path.startswith("/play/") and req.path[len("/play/"):] in self.games:
            return self._file("play.html")
        if req.path.startswith("/covers/") and req.path.endswith(".svg"):
            colour = self.games.get(req.path[len("/covers/"):-len(".svg")])
            return self._response(200, cover(colour).encode(), TYPES[".svg"]) if colour else self._not_found()
        if req.path in NAMED_PAGES:
            return self._file(NAMED_PAGES[req.path])
        name = req.path.lstrip("/")
        if re.fullmatch(r"[a-z][a-z0-9-]*\.(js|css|svg|png)", name):
            return self._file(name)
        return self._not_found()

    def _manifest(self):
        if not self.update:
            return self._response(204, b"", "text/plain")
        body = {"version": self.update.version, "notes": "รุ่นตัวอย่าง · a demo release",
                "pub_date": "2026-12-01T00:00:00Z",
                "platforms": {"linux-x86_64": {
                    "url": f"https://{SHOP_HOST}/downloads/{self.update.file_name}",
                    "signature": self.update.signature}}}
        return self._response(200, json.dumps(body, ensure_ascii=False).encode(), "application/json")

    def _signed_in(self, req):
        query = urllib.parse.parse_qs(req.query)
        code, nonce = query.get("code", [""])[0], query.get("nonce", [""])[0]
        if not (CODE.match(code) and CODE.match(nonce)):
            return self._response(400, "no sign-in code · ไม่มีรหัสเข้าสู่ระบบ".encode(), "text/plain; charset=utf-8")
        cookie = (f"demo_player={urllib.parse.quote(PLAYER)}; Path=/; Secure; SameSite=Lax; "
                  "Max-Age=2592000")
        return self._file("signed-in.html", {"Set-Cookie": cookie})

    def _file(self, name, headers=None):
        path = os.path.join(SITE, name)
        try:
            with open(path, "rb") as f:
                body = f.read()
        except OSError:
            return self._not_found()
        ctype = TYPES.get(os.path.splitext(name)[1]) or mimetypes.guess_type(name)[0] or "application/octet-stream"
        return self._response(200, body, ctype, headers)

    def _not_found(self):
        return self._response(404, b"not found", "text/plain")

    @staticmethod
    def _response(status, body, ctype, headers=None):
        return fake_shop.Response(status, body, ctype, dict(headers or {}))
