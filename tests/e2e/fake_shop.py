"""The fake shop: an https/http server for a few host names, their certificate, and the
names themselves, on this machine only.

Used by the end-to-end tests (harness.py, run.py) and by the demo shop (demo/), so that the
two serve pages the same way. Standard library and the openssl, ip and mount tools only.
"""

import dataclasses
import http.server
import json
import os
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import threading
import time
import urllib.parse

HTTPS_PORT = 443
HTTP_PORT = 80
OTHER_HTTPS_PORT = 8443

SYSTEM_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
# An address from the documentation range on lo: with only 127.0.0.1 present, glibc's
# AI_ADDRCONFIG makes getaddrinfo (and so WebKit's resolver) fail for every name.
ADDRCONFIG_ADDRESS = "192.0.2.1/32"


class E2ETimeout(AssertionError):
    """A bounded wait ran out: a test failure, with what was seen instead."""


@dataclasses.dataclass
class Request:
    method: str
    target: str  # path and query, as sent
    path: str
    query: str
    host: str  # from the Host header, without port
    port: int  # the port it arrived on
    scheme: str
    headers: dict  # lower-case names
    body: bytes
    time: float

    @property
    def user_agent(self):
        return self.headers.get("user-agent")

    @property
    def url(self):
        default = {"https": 443, "http": 80}[self.scheme]
        port = "" if self.port == default else f":{self.port}"
        return f"{self.scheme}://{self.host}{port}{self.target}"

    def matches(self, path=None, host=None, method=None, port=None, scheme=None):
        return ((path is None or self.path == path or self.target == path)
                and (host is None or self.host == host) and (method is None or self.method == method)
                and (port is None or self.port == port) and (scheme is None or self.scheme == scheme))


@dataclasses.dataclass
class Report:
    key: str
    value: object
    href: str  # the reporting page's location
    origin: str  # the Origin header of the report request
    time: float


@dataclasses.dataclass
class Response:
    status: int = 200
    body: bytes = b""
    content_type: str = "text/html; charset=utf-8"
    headers: dict = dataclasses.field(default_factory=dict)


# A page value that cuts the connection without an answer (a reset), as a shop that has gone
# away does.
DROP = object()


CORS_HEADERS = {
    "Access-Control-Allow-Origin": "*",
    "Access-Control-Allow-Methods": "POST, GET, OPTIONS",
    "Access-Control-Allow-Headers": "content-type",
    "Access-Control-Max-Age": "600",
}


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive, like a real shop
    server_version = "OrrimbaE2EShop"
    timeout = 60  # idle keep-alive connections end after this

    def log_message(self, fmt, *args):
        self.server.shop._log(f"{self.server.scheme}:{self.server.server_port} "
                              f"{self.address_string()} {fmt % args}")

    def _any(self):
        shop = self.server.shop
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        host = urllib.parse.urlsplit("//" + (self.headers.get("Host") or "")).hostname or ""
        parts = urllib.parse.urlsplit(self.path)
        req = Request(self.command, self.path, parts.path, parts.query, host.lower(),
                      self.server.server_port, self.server.scheme,
                      {k.lower(): v for k, v in self.headers.items()}, body, time.monotonic())
        front = shop.front(req) if shop.front else None
        if front is DROP:
            shop._log(f"{self.server.scheme}:{self.server.server_port} dropped {req.host}{req.target}")
            self._drop()
            return
        if front is not None:
            shop._record(req)
            resp = front
        elif parts.path == "/__report":
            resp = shop._take_report(req)
        elif parts.path == "/__next":
            resp = shop._next_step(req)
        else:
            shop._record(req)
            resp = shop._respond(req)
        self._send(resp, head_only=self.command == "HEAD")

    def _drop(self):
        self.close_connection = True
        try:
            # Closed with no linger and no TLS close alert: the peer sees a reset.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
        except OSError:
            pass

    def _send(self, resp, head_only=False):
        body = resp.body.encode() if isinstance(resp.body, str) else resp.body
        self.send_response(resp.status)
        headers = {"Content-Type": resp.content_type, "Cache-Control": "no-store"}
        headers.update(resp.headers)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not head_only and resp.status not in (204, 304):
            self.wfile.write(body)

    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = do_OPTIONS = do_PATCH = _any


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, addr, shop, scheme, ssl_context=None):
        self.shop = shop
        self.scheme = scheme
        self.ssl_context = ssl_context
        self.connections = set()
        self.lock = threading.Lock()
        super().__init__(addr, _Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs here, on the connection's own thread, so that one slow client
        # never holds up the others.
        with self.lock:
            self.connections.add(request)
        try:
            if self.ssl_context is not None:
                request.settimeout(15)
                try:
                    request = self.ssl_context.wrap_socket(request, server_side=True)
                except (ssl.SSLError, OSError) as e:
                    self.shop._log(f"{self.scheme}:{self.server_port} TLS handshake failed: {e}")
                    return
            super().finish_request(request, client_address)
        except (ConnectionError, TimeoutError, ssl.SSLError):
            pass
        finally:
            with self.lock:
                self.connections.discard(request)

    def handle_error(self, request, client_address):
        self.shop._log(f"{self.scheme}:{self.server_port} error on a connection: {sys.exc_info()[1]!r}")

    def drop_connections(self):
        with self.lock:
            conns = list(self.connections)
        for c in conns:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class Shop:
    """The fake shop: https on 443 and 8443, plain http on 80, for every test host.

    Pages are looked up by (host, path+query), (host, path), path+query, then path; a value is a
    `Response`, a (content_type, body) pair, or a callable taking the `Request` and returning one
    of those. Unknown paths answer 404. Every request is recorded except the reports.
    """

    def __init__(self, cert, key, log_path=None, default_pages=None):
        self.cert, self.key = cert, key
        self.default_pages = dict(default_pages or {})
        # Asked first about every request: a Response answers it, DROP cuts the connection,
        # None goes on to the page table. reset() removes it.
        self.front = None
        self._cond = threading.Condition()
        self._requests = []
        self._reports = []
        self._steps = {}  # channel -> [batch of calls, ...], for e2e.serve pages
        self._generation = 0
        self.pages = {}
        self._servers = []
        self._threads = []
        self._logf = open(log_path, "a", buffering=1) if log_path else None
        self.reset()

    # -- set-up

    def start(self, ports=((HTTPS_PORT, "https"), (HTTP_PORT, "http"), (OTHER_HTTPS_PORT, "https"))):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.cert, self.key)
        ctx.set_alpn_protocols(["http/1.1"])
        for port, scheme in ports:
            srv = _Server(("127.0.0.1", port), self, scheme, ctx if scheme == "https" else None)
            t = threading.Thread(target=srv.serve_forever, kwargs={"poll_interval": 0.2},
                                 name=f"shop-{scheme}-{port}", daemon=True)
            t.start()
            self._servers.append(srv)
            self._threads.append(t)

    def stop(self):
        for srv in self._servers:
            srv.shutdown()
            srv.drop_connections()
            srv.server_close()
        for t in self._threads:
            t.join(5)
        self._servers, self._threads = [], []

    def reset(self):
        """Back to the default pages, no requests, no reports (each test starts here)."""
        with self._cond:
            self.pages = dict(self.default_pages)
            self.front = None
            self._requests = []
            self._reports = []
            self._steps = {}
            self._generation += 1  # ends the long polls of the last test's pages
            self._cond.notify_all()
        self.drop_connections()

    def drop_connections(self):
        """Ends every open connection, keep-alive ones included, as a network outage does."""
        for srv in self._servers:
            srv.drop_connections()

    def page(self, path, body, content_type="text/html; charset=utf-8", host=None, status=200,
             headers=None):
        """Serves `body` (a str, bytes, Response or callable) at `path` (on `host` only, if given)."""
        if isinstance(body, (str, bytes)):
            body = Response(status, body, content_type, dict(headers or {}))
        with self._cond:
            self.pages[(host, path) if host else path] = body

    @staticmethod
    def url(path, host, scheme="https", port=None):
        port_part = f":{port}" if port else ""
        return f"{scheme}://{host}{port_part}{path}"

    # -- what was seen

    def requests(self, **match):
        """Recorded requests, optionally filtered like `Request.matches` (path=, host=, ...)."""
        with self._cond:
            return [r for r in self._requests if r.matches(**match)]

    def wait_for_request(self, predicate=None, timeout=30, **match):
        """The first recorded request (since the last reset) that matches; waits for it."""
        def failure():
            seen = "\n  ".join(f"{r.method} {r.url}" for r in self._requests) or "(none)"
            return (f"no matching request ({match or predicate}) within {timeout} s; "
                    f"requests seen:\n  {seen}")

        return self._wait_first(lambda: self._requests,
                                lambda r: r.matches(**match) and (predicate is None or predicate(r)),
                                timeout, failure)

    def reports(self, key=None):
        with self._cond:
            return [r for r in self._reports if key is None or r.key == key]

    def wait_report(self, key, timeout=30, full=False):
        """The value of the first report named `key`; waits for it. full=True gives the `Report`."""
        def failure():
            seen = ", ".join(f"{r.key}={json.dumps(r.value)[:1000]}" for r in self._reports) or "(none)"
            return f"no report {key!r} within {timeout} s; reports seen: {seen}"

        found = self._wait_first(lambda: self._reports, lambda r: r.key == key, timeout, failure)
        return found if full else found.value

    def _wait_first(self, records, test, timeout, failure):
        """The first of records() that passes `test`, recorded before or during the wait; the
        wait ends in E2ETimeout(failure()) after `timeout` seconds."""
        with self._cond:
            found = self._cond.wait_for(lambda: next((r for r in records() if test(r)), None), timeout)
            if found is None:
                raise E2ETimeout(failure())
            return found

    def step(self, channel, calls, timeout=60):
        """Has the page that runs `e2e.serve(channel)` make these calls ([[command, args], ...])
        in order; returns their outcomes as `invokeAll` describes them."""
        with self._cond:
            batches = self._steps.setdefault(channel, [])
            n = len(batches)
            batches.append(calls)
            self._cond.notify_all()
        return self.wait_report(f"{channel}#{n}", timeout=timeout)

    # -- server side

    STEP_HOLD = 20  # seconds a long poll waits for the next batch before it is asked again

    def _next_step(self, req):
        query = urllib.parse.parse_qs(req.query)
        try:
            channel, n = query["channel"][0], int(query["n"][0])
        except (KeyError, ValueError):
            return Response(400, b"bad step request", "text/plain", dict(CORS_HEADERS))
        with self._cond:
            generation = self._generation
            self._cond.wait_for(lambda: len(self._steps.get(channel, ())) > n
                                or self._generation != generation, self.STEP_HOLD)
            batches = self._steps.get(channel, ()) if self._generation == generation else ()
            calls = batches[n] if len(batches) > n else None
        if calls is None:
            return Response(204, b"", "text/plain", dict(CORS_HEADERS))
        self._log(f"step {channel}#{n} = {json.dumps(calls)[:500]}")
        return Response(200, json.dumps(calls).encode(), "application/json", dict(CORS_HEADERS))

    def _log(self, line):
        if self._logf:
            self._logf.write(f"{time.monotonic():.3f} {line}\n")

    def _record(self, req):
        with self._cond:
            self._requests.append(req)
            self._cond.notify_all()

    def _take_report(self, req):
        if req.method == "POST":
            try:
                data = json.loads(req.body.decode("utf-8"))
                rep = Report(str(data["key"]), data.get("value"), str(data.get("href", "")),
                             req.headers.get("origin", ""), time.monotonic())
            except (ValueError, KeyError, TypeError, UnicodeDecodeError) as e:
                self._log(f"bad report {req.body[:200]!r}: {e}")
                return Response(400, b"bad report", "text/plain", dict(CORS_HEADERS))
            self._log(f"report {rep.key} = {json.dumps(rep.value)[:500]} from {rep.href}")
            with self._cond:
                self._reports.append(rep)
                self._cond.notify_all()
        return Response(204, b"", "text/plain", dict(CORS_HEADERS))

    def _respond(self, req):
        with self._cond:
            found = None
            for key in ((req.host, req.target), (req.host, req.path), req.target, req.path):
                if key in self.pages:
                    found = self.pages[key]
                    break
        if callable(found) and not isinstance(found, Response):
            found = found(req)
        if found is None:
            return Response(404, b"not found", "text/plain")
        if isinstance(found, tuple):
            ctype, body = found
            return Response(200, body.encode() if isinstance(body, str) else body, ctype)
        return found


# ---------------------------------------------------------------------------------------------
# The shop's names and certificate on this machine


def run_bounded(argv, timeout=30, **kw):
    return subprocess.run(argv, timeout=timeout, check=True, **kw)


def make_tls(tls_dir, hosts, ca_name="Orrimba throwaway CA", days=7):
    """A throwaway CA (tls_dir/ca.pem) and a server certificate (server.pem, server.key) for
    `hosts` and 127.0.0.1, with the openssl CLI."""
    os.makedirs(tls_dir, exist_ok=True)
    p = lambda name: os.path.join(tls_dir, name)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    run_bounded(["openssl", "req", "-x509", *ec, "-keyout", p("ca.key"), "-out", p("ca.pem"),
                 "-days", str(days), "-subj", f"/CN={ca_name}",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"], **quiet)
    run_bounded(["openssl", "req", *ec, "-keyout", p("server.key"), "-out", p("server.csr"),
                 "-subj", f"/CN={hosts[0]}"], **quiet)
    san = ",".join([f"DNS:{h}" for h in hosts] + ["IP:127.0.0.1"])
    with open(p("server.ext"), "w") as f:
        f.write(f"subjectAltName={san}\nbasicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    run_bounded(["openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"),
                 "-CAkey", p("ca.key"), "-CAcreateserial", "-days", str(days),
                 "-extfile", p("server.ext"), "-out", p("server.pem")], **quiet)


def claim_names(workdir, hosts, tls_dir):
    """Inside fresh mount and network namespaces: loopback up, `hosts` resolving to 127.0.0.1
    (a bind-mounted /etc/hosts) and tls_dir/ca.pem trusted through the system CA bundle (a
    bind-mounted copy with it added). All of it ends with the namespaces."""
    run_bounded(["ip", "link", "set", "lo", "up"])
    run_bounded(["ip", "addr", "add", ADDRCONFIG_ADDRESS, "dev", "lo"])
    run_bounded(["mount", "--make-rprivate", "/"])

    etc = os.path.join(workdir, "etc")
    os.makedirs(etc, exist_ok=True)
    hosts_file = os.path.join(etc, "hosts")
    with open(hosts_file, "w") as f:
        f.write("127.0.0.1 localhost " + " ".join(hosts) + "\n::1 localhost\n")
    run_bounded(["mount", "--bind", hosts_file, "/etc/hosts"])

    bundle = os.path.join(etc, "ca-certificates.crt")
    with open(bundle, "wb") as out:
        with open(SYSTEM_CA_BUNDLE, "rb") as f:
            out.write(f.read().rstrip(b"\n") + b"\n")
        with open(os.path.join(tls_dir, "ca.pem"), "rb") as f:
            out.write(f.read())
    run_bounded(["mount", "--bind", bundle, SYSTEM_CA_BUNDLE])
