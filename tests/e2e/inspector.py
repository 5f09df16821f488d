"""Reads and drives a launcher's pages through WebKit's remote inspector.

Pages that load nothing of the test's own (the launcher's built-in offline page: its policy
allows no outside script and no report) are looked at this way. A launcher started with
`extra_env=inspector.env(port)` serves its web views' inspector on 127.0.0.1:port
(WEBKIT_INSPECTOR_HTTP_SERVER, read by the engine itself); `targets(port)` lists them and
`Page(port, target)` evaluates JavaScript in one. Standard library only: a small WebSocket
client and the inspector protocol's Target and Runtime domains.
"""

import base64
import html
import itertools
import json
import os
import re
import socket
import struct
import time

HOST = "127.0.0.1"


class InspectorError(AssertionError):
    pass


def env(port):
    return {"WEBKIT_INSPECTOR_HTTP_SERVER": f"{HOST}:{port}"}


def _http_get(port, path, timeout=5):
    with socket.create_connection((HOST, port), timeout=timeout) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: {HOST}:{port}\r\nConnection: close\r\n\r\n".encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    return head.decode("latin-1"), body.decode("utf-8", "replace")


def targets(port):
    """[(title, url, socket path)] of every inspectable web view; [] while the server is not up."""
    try:
        _, body = _http_get(port, "/")
    except OSError:
        return []
    found = []
    for row in re.findall(r"<tr>(.*?)</tr>", body, re.S):
        name = re.search(r'class="targetname">(.*?)</div>', row, re.S)
        url = re.search(r'class="targeturl">(.*?)</div>', row, re.S)
        sock = re.search(r"/socket/\d+/\d+/\w+", row)
        if name and url and sock:
            found.append((html.unescape(name.group(1)), html.unescape(url.group(1)), sock.group(0)))
    return found


def wait_target(port, match, timeout=30):
    """The first target whose (title, url) satisfies `match`; polls the list (no events)."""
    deadline = time.monotonic() + timeout
    seen = []
    while time.monotonic() < deadline:
        seen = targets(port)
        for t in seen:
            if match(t[0], t[1]):
                return t
        time.sleep(0.1)
    raise InspectorError(f"no matching inspector target within {timeout} s; targets: {seen}")


def open_page(port, url_match, timeout=30):
    """A `Page` on the web view showing a URL that satisfies `url_match`. Right after a
    navigation, or right after the last session on that view was closed, the inspector may
    still drop a new connection: it is tried again until `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        target = wait_target(port, lambda _title, url: url_match(url),
                             max(1, deadline - time.monotonic()))
        try:
            return Page(port, target[2])
        except (InspectorError, OSError):
            if time.monotonic() > deadline:
                raise
            time.sleep(0.3)


class _WebSocket:
    def __init__(self, port, path, timeout=10):
        self.sock = socket.create_connection((HOST, port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: {HOST}:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise InspectorError("the inspector closed the connection during the handshake")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise InspectorError(f"no WebSocket upgrade: {head[:200]!r}")
        self.buffer = b""

    def send(self, text):
        payload = text.encode()
        header = bytes([0x81])
        n = len(payload)
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 1 << 16:
            header += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise InspectorError("the inspector closed the connection")
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def receive(self):
        """The next text message (fragments joined); control frames are skipped."""
        parts = []
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            mask = self._read(4) if b1 & 0x80 else None
            data = self._read(n)
            if mask:
                data = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
            opcode = b0 & 0x0F
            if opcode == 0x8:
                raise InspectorError("the inspector closed the connection")
            if opcode in (0x1, 0x0):
                parts.append(data)
                if b0 & 0x80:
                    return b"".join(parts).decode("utf-8")

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class Page:
    """One web view, through its inspector target: evaluate JavaScript in its current page.

    The web view's page target changes when a navigation swaps the web process; `evaluate`
    always talks to the latest one the inspector announced.
    """

    def __init__(self, port, socket_path, timeout=15):
        self.ws = _WebSocket(port, socket_path, timeout)
        self.timeout = timeout
        self.ids = itertools.count(1)
        self.page_target = None
        self.events = []
        deadline = time.monotonic() + timeout
        while self.page_target is None:
            if time.monotonic() > deadline:
                raise InspectorError("the inspector announced no page target")
            self._dispatch(json.loads(self.ws.receive()))

    def _dispatch(self, msg):
        """Handles one top-level message; returns the inner message of a target, if any."""
        method = msg.get("method")
        if method == "Target.targetCreated":
            info = msg["params"]["targetInfo"]
            if info.get("type") == "page":
                self.page_target = info["targetId"]
        elif method == "Target.didCommitProvisionalTarget":
            self.page_target = msg["params"]["newTargetId"]
        elif method == "Target.dispatchMessageFromTarget":
            return json.loads(msg["params"]["message"])
        return None

    def call(self, method, **params):
        """Sends one protocol command to the page target; returns its result."""
        n = next(self.ids)
        inner = json.dumps({"id": n, "method": method, "params": params})
        self.ws.send(json.dumps({"id": n, "method": "Target.sendMessageToTarget",
                                 "params": {"targetId": self.page_target, "message": inner}}))
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline:
            reply = self._dispatch(json.loads(self.ws.receive()))
            if reply is None:
                continue
            if reply.get("id") == n:
                if "error" in reply:
                    raise InspectorError(f"{method}: {reply['error']}")
                return reply["result"]
            self.events.append(reply)
        raise InspectorError(f"no answer to {method} within {self.timeout} s")

    def evaluate(self, expression):
        """The JSON value of `expression` in the page."""
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        if result.get("wasThrown"):
            raise InspectorError(f"{expression!r} threw: {result['result'].get('description')}")
        return result["result"].get("value")

    def evaluate_async(self, expression, timeout=15):
        """The value a Promise-returning expression settles to, as {'ok': v} or {'error': text}.

        Runtime.awaitPromise needs an object id, so the expression is run, its outcome stored on
        `window`, and read back until it is there.
        """
        slot = f"__e2e_{next(self.ids)}"
        self.evaluate(f"Promise.resolve({expression}).then(v => window.{slot} = {{ok: v}},"
                      f" e => window.{slot} = {{error: String(e)}}), undefined")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = self.evaluate(f"window.{slot}")
            if value is not None:
                return value
            time.sleep(0.05)
        raise InspectorError(f"{expression!r} did not settle within {timeout} s")

    def wait_for(self, expression, timeout=15, what=None):
        """Polls `expression` in the page until it is truthy; returns its value."""
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            try:
                last = self.evaluate(expression)
            except InspectorError as e:  # a page being replaced
                last = e
            else:
                if last:
                    return last
            time.sleep(0.05)
        raise InspectorError(f"{what or expression!r} not true within {timeout} s (last: {last!r})")

    def close(self):
        self.ws.close()
