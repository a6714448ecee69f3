#!/usr/bin/env python3
"""HTTPS test server on loopback that can misbehave on purpose.

    python3 https_test_server.py --certs DIR

DIR holds what scripts/make-certs.sh makes. Three TLS listeners on 127.0.0.1 serve the
same routes: "good" (server.pem), "wrong_host" (wrong-host.pem) and "untrusted"
(untrusted.pem); a fourth, "plain", serves them over HTTP without TLS, as the target of
a downgrading redirect. The first stdout line gives their ports as JSON.

Control: one JSON object a line on stdin, one JSON line answered on stdout.
  {"cmd": "route", "path": "/x", ...options}   -> {"ok": true}
  {"cmd": "requests"}                          -> {"requests": [...]}
  {"cmd": "clear"}                             -> {"ok": true}
  {"cmd": "handshake_delay", "seconds": 2}     -> {"ok": true}; every TLS handshake from
                                                  now until "clear" starts that late
  {"cmd": "quit"}                              -> {"ok": true}, then the process ends
Errors answer {"ok": false, "error": "..."}. The process also ends on stdin EOF.

Route options: status, headers ([[name, value], ...] in order), body | body_b64,
encoding ("gzip" | "deflate"), content_length (int, string, or null to omit it and
end the body by closing), redirect (path or URL; 302 unless status says otherwise),
stall_before_seconds, stall_after_bytes + stall_seconds, reset_after_bytes,
chunk_size + chunk_delay, trickle_ms (one byte every so many milliseconds).

Large and hostile bodies, made here rather than sent over the control line:
pad_bytes (that many blanks before the body; with an encoding, the compressed form is
built from one repeated block, so a few MiB on the wire can decode to GiBs) and nest
(an int: the first "$NEST" in the body becomes that many "[" followed as many "]").

A response carries the route's headers, then Content-Encoding, Location,
Content-Length and "Connection: close" unless the route names that header itself.
"""

import argparse
import base64
import gzip
import http.server
import json
import os
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
import zlib

try:  # asking for the size of the send queue is a POSIX matter
    import fcntl
    import termios
except ImportError:
    fcntl = termios = None

LISTENERS = (("good", "server"), ("wrong_host", "wrong-host"), ("untrusted", "untrusted"),
             ("plain", None))
# a client that connects and goes silent must not hold a thread for ever
IO_TIMEOUT_SECONDS = 30.0
# a client that never answers our close_notify must not hold the thread either
CLOSE_TIMEOUT_SECONDS = 2.0
# how long a reset waits for the client to take what was sent before it
DRAIN_TIMEOUT_SECONDS = 2.0
NOT_FOUND_BODY = b"not found\n"
# blanks kept in memory as they are; beyond this a padded body must be compressed
PLAIN_PAD_LIMIT = 64 << 20
PAD_BLOCK = 1 << 20


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.routes = {}
        self.requests = []
        self.handshake_delay = 0.0

    def route_for(self, path):
        with self.lock:
            if path in self.routes:
                return self.routes[path]
            return self.routes.get(path.split("?", 1)[0])

    def record(self, entry):
        with self.lock:
            self.requests.append(entry)


STATE = State()


def _number(options, key, kind=(int, float)):
    value = options.get(key)
    # bool is an int in python; a JSON true is never meant as a count
    if value is None or isinstance(value, bool) or not isinstance(value, kind):
        raise ValueError("%s must be %s" % (key, "an integer" if kind is int else "a number"))
    if value < 0:
        raise ValueError("%s must not be negative" % key)
    return value


def compile_route(options):
    """Checks the options once, so that a faulty route fails the command, not a request."""
    route = {}
    if not isinstance(options.get("path"), str) or not options["path"].startswith("/"):
        raise ValueError("path must be a string starting with /")
    route["status"] = _number(options, "status", int) if "status" in options else None

    headers = options.get("headers", [])
    if isinstance(headers, dict):
        # what nlohmann::json makes of {{"Name", "value"}, ...}
        raise ValueError("headers must be a list of [name, value], not an object "
                         "(in C++ spell each pair as Json::array({name, value}))")
    if not isinstance(headers, list) or not all(
        isinstance(h, list) and len(h) == 2 and all(isinstance(p, str) for p in h) for h in headers
    ):
        raise ValueError("headers must be a list of [name, value]")
    for name, value in headers:
        (name + value).encode("latin-1")  # what HTTP/1.1 can carry; UnicodeError is a ValueError
    route["headers"] = [(n, v) for n, v in headers]

    if "body_b64" in options:
        body = base64.b64decode(options["body_b64"], validate=True)
    elif "body" in options:
        if not isinstance(options["body"], str):
            raise ValueError("body must be text")
        body = options["body"].encode("utf-8")
    else:
        body = None
    route["body"] = body

    encoding = options.get("encoding")
    if encoding not in (None, "gzip", "deflate"):
        raise ValueError("encoding must be gzip or deflate")
    route["encoding"] = encoding

    if "content_length" in options:
        length = options["content_length"]
        if isinstance(length, bool) or not isinstance(length, (int, str, type(None))):
            raise ValueError("content_length must be an int, a string or null")
        route["content_length"] = ("omit",) if length is None else ("value", str(length))
    else:
        route["content_length"] = ("actual",)

    redirect = options.get("redirect")
    if redirect is not None and not isinstance(redirect, str):
        raise ValueError("redirect must be text")
    route["redirect"] = redirect

    for key in ("stall_before_seconds", "stall_seconds", "chunk_delay"):
        route[key] = _number(options, key) if key in options else 0.0
    for key in ("stall_after_bytes", "reset_after_bytes", "chunk_size"):
        route[key] = _number(options, key, int) if key in options else None
    if route["chunk_size"] == 0:
        raise ValueError("chunk_size must be positive")
    if "trickle_ms" in options:
        if "chunk_size" in options or "chunk_delay" in options:
            raise ValueError("trickle_ms replaces chunk_size and chunk_delay")
        route["chunk_size"] = 1
        route["chunk_delay"] = _number(options, "trickle_ms") / 1000.0

    if "nest" in options:
        depth = _number(options, "nest", int)
        if body is None or b"$NEST" not in body:
            raise ValueError("nest needs a body holding $NEST")
        route["body"] = body.replace(b"$NEST", b"[" * depth + b"]" * depth, 1)
    pad = _number(options, "pad_bytes", int) if "pad_bytes" in options else 0
    if pad > PLAIN_PAD_LIMIT and encoding is None:
        raise ValueError("pad_bytes above %d needs an encoding" % PLAIN_PAD_LIMIT)
    route["pad_bytes"] = pad
    # built once here, so that a bomb costs the command its time and not each request
    route["encoded"] = None
    if pad:
        route["encoded"] = encoded_body(encoding, pad, route["body"] or b"")
    return route


def encoded_body(encoding, pad, body):
    """Blanks, then the body, in the route's encoding; compressed blocks of blanks repeat."""
    if encoding is None:
        return b" " * pad + body
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)  # raw deflate, wrapped below
    block = b" " * PAD_BLOCK
    whole, rest = divmod(pad, PAD_BLOCK)
    parts = []
    if whole:
        # after a full flush the compressor starts afresh, so the same input gives the
        # same bytes: the first block carries no history, every later one is this copy
        first = compressor.compress(block) + compressor.flush(zlib.Z_FULL_FLUSH)
        parts.append(first)
        if whole > 1:
            again = compressor.compress(block) + compressor.flush(zlib.Z_FULL_FLUSH)
            parts.append(again * (whole - 1))
    parts.append(compressor.compress(b" " * rest + body) + compressor.flush())
    if encoding == "gzip":
        check = 0
        for _ in range(whole):
            check = zlib.crc32(block, check)
        check = zlib.crc32(b" " * rest + body, check)
        head = b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff"
        tail = struct.pack("<II", check & 0xFFFFFFFF, (pad + len(body)) & 0xFFFFFFFF)
    else:
        check = 1
        for _ in range(whole):
            check = zlib.adler32(block, check)
        check = zlib.adler32(b" " * rest + body, check)
        head = b"\x78\xda"
        tail = struct.pack(">I", check & 0xFFFFFFFF)
    return head + b"".join(parts) + tail


def response_parts(route):
    """The status, header list and body bytes of a route's answer."""
    status = route["status"]
    body = route["body"]
    auto = []
    if route["redirect"] is not None:
        status = status if status is not None else 302
        auto.append(("Location", route["redirect"]))
        if body is None:
            body = b"moved\n"
    if status is None:
        status = 200
    if body is None:
        body = b""
    if route["encoded"] is not None:
        body = route["encoded"]
    elif route["encoding"] == "gzip":
        body = gzip.compress(body, mtime=0)
    elif route["encoding"] == "deflate":
        body = zlib.compress(body)  # zlib-wrapped, as HTTP's "deflate" is
    if route["encoding"] is not None:
        auto.append(("Content-Encoding", route["encoding"]))
    kind = route["content_length"]
    if kind[0] == "actual":
        auto.append(("Content-Length", str(len(body))))
    elif kind[0] == "value":
        auto.append(("Content-Length", kind[1]))
    auto.append(("Connection", "close"))

    named = {n.lower() for n, _ in route["headers"]}
    headers = list(route["headers"]) + [(n, v) for n, v in auto if n.lower() not in named]
    return status, headers, body


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = IO_TIMEOUT_SECONDS

    def setup(self):
        self.was_reset = False
        self.request.settimeout(IO_TIMEOUT_SECONDS)
        # Nagle would hold back a small write behind an unacknowledged one: the bytes
        # before a stall would come late and those before a reset would be lost
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        # the handshake runs here, in the connection's own thread, so a silent client
        # never holds up the accepting loop
        if self.server.tls is not None:
            with STATE.lock:
                delay = STATE.handshake_delay
            if delay:
                time.sleep(delay)
            self.request = self.server.tls.wrap_socket(self.request, server_side=True)
        super().setup()

    def handle(self):
        self.close_connection = True
        self.raw_requestline = self.rfile.readline(65537)
        if not self.raw_requestline or not self.parse_request():
            return
        STATE.record(
            {
                "listener": self.server.name,
                "method": self.command,
                "path": self.path,
                "headers": [[n, v] for n, v in self.headers.items()],
            }
        )
        self._drain_request_body()
        route = STATE.route_for(self.path)
        if route is None:
            self._send_head(404, [("Content-Type", "text/plain; charset=utf-8"),
                                  ("Content-Length", str(len(NOT_FOUND_BODY))),
                                  ("Connection", "close")])
            self._write(NOT_FOUND_BODY)
            return
        if route["stall_before_seconds"]:
            time.sleep(route["stall_before_seconds"])
        status, headers, body = response_parts(route)
        self._send_head(status, headers)
        if self.command != "HEAD":
            self._send_body(route, body)

    def _drain_request_body(self):
        # unread request bytes would turn our close into a reset
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            return
        remaining = min(max(length, 0), 1 << 20)
        while remaining > 0:
            data = self.rfile.read(min(remaining, 65536))
            if not data:
                break
            remaining -= len(data)

    def _send_head(self, status, headers):
        reason = http.server.BaseHTTPRequestHandler.responses.get(status, ("Status",))[0]
        lines = ["HTTP/1.1 %d %s" % (status, reason)]
        lines += ["%s: %s" % (n, v) for n, v in headers]
        self._write(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))

    def _write(self, data):
        if data:
            self.connection.sendall(data)

    def _send_body(self, route, body):
        size = len(body)
        stall_at = route["stall_after_bytes"]
        stall_at = None if stall_at is None else min(stall_at, size)
        reset_at = route["reset_after_bytes"]
        reset_at = None if reset_at is None else min(reset_at, size)
        chunk = route["chunk_size"]
        pos = 0
        # each pass writes at least one byte or ends, so the loop is bounded by the size
        while True:
            if reset_at is not None and pos >= reset_at:
                self._reset()
                return
            if stall_at is not None and pos >= stall_at:
                time.sleep(route["stall_seconds"])
                stall_at = None
            if pos >= size:
                return
            end = size
            for limit in (chunk and pos + chunk, stall_at, reset_at):
                if limit is not None and limit > pos:
                    end = min(end, limit)
            self._write(body[pos:end])
            pos = end
            if chunk and pos < size and route["chunk_delay"]:
                time.sleep(route["chunk_delay"])

    def _reset(self):
        # linger on with a zero timeout makes close() send RST, and no close_notify goes
        # out first, so the client sees an aborted connection
        self.was_reset = True
        conn = self.connection
        try:
            _wait_until_sent(conn)
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        finally:
            self.rfile.close()  # the file holds a reference that would delay the close
            conn.close()

    def finish(self):
        if self.was_reset:
            return
        try:
            self.rfile.close()
            self.connection.settimeout(CLOSE_TIMEOUT_SECONDS)
            # close_notify tells a client reading to the end that the body is complete
            if self.server.tls is not None:
                self.connection.unwrap()
        except (OSError, ValueError):
            pass
        finally:
            self.connection.close()

    def log_message(self, format, *args):
        pass


def _wait_until_sent(conn):
    """Waits until the peer has acknowledged every byte sent, as a reset drops the rest."""
    deadline = time.monotonic() + DRAIN_TIMEOUT_SECONDS
    while time.monotonic() < deadline:
        if fcntl is None:
            time.sleep(0.05)  # no queue size to ask for: give the bytes a moment
            return
        try:
            pending = struct.unpack("i", fcntl.ioctl(conn.fileno(), termios.TIOCOUTQ, b"\0" * 4))[0]
        except OSError:
            return
        if pending == 0:
            return
        time.sleep(0.002)


class Listener(socketserver.ThreadingTCPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True

    def __init__(self, name, tls):
        self.name = name
        self.tls = tls
        super().__init__(("127.0.0.1", 0), Handler)

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        # refused certificates, hang-ups and timeouts are what the tests provoke
        if isinstance(error, (ssl.SSLError, ConnectionError, socket.timeout, TimeoutError)):
            return
        sys.stderr.write("https_test_server: %s: %r\n" % (self.name, error))
        sys.stderr.flush()


def answer(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def run_command(line):
    """The reply to one control line, and whether the process should end."""
    reply = _reply(line)
    return reply, reply.get("ok") is True and reply.pop("quit", False)


def _reply(line):
    try:
        command = json.loads(line)
        if not isinstance(command, dict):
            raise ValueError("a command is a JSON object")
    except ValueError as error:
        return {"ok": False, "error": "bad command: %s" % error}
    cmd = command.get("cmd")
    try:
        if cmd == "route":
            options = {k: v for k, v in command.items() if k != "cmd"}
            route = compile_route(options)
            with STATE.lock:
                STATE.routes[options["path"]] = route
            return {"ok": True}
        if cmd == "requests":
            with STATE.lock:
                return {"requests": list(STATE.requests)}
        if cmd == "clear":
            with STATE.lock:
                STATE.routes.clear()
                STATE.requests.clear()
                STATE.handshake_delay = 0.0
            return {"ok": True}
        if cmd == "handshake_delay":
            seconds = _number(command, "seconds")
            with STATE.lock:
                STATE.handshake_delay = float(seconds)
            return {"ok": True}
        if cmd == "quit":
            return {"ok": True, "quit": True}
        return {"ok": False, "error": "unknown cmd %r" % (cmd,)}
    except (ValueError, TypeError, KeyError) as error:
        return {"ok": False, "error": str(error)}


def main():
    parser = argparse.ArgumentParser(description="HTTPS test server on loopback")
    parser.add_argument("--certs", required=True, help="folder made by scripts/make-certs.sh")
    args = parser.parse_args()

    servers = []
    for name, cert in LISTENERS:
        tls = None
        if cert is not None:
            tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            tls.load_cert_chain(os.path.join(args.certs, cert + ".pem"),
                                os.path.join(args.certs, cert + ".key"))
        servers.append(Listener(name, tls))
    answer({s.name: s.server_address[1] for s in servers})
    for server in servers:
        threading.Thread(target=server.serve_forever, args=(0.2,), daemon=True).start()

    while True:
        line = sys.stdin.readline()
        if not line:
            break
        if not line.strip():
            continue
        reply, quit_now = run_command(line)
        answer(reply)
        if quit_now:
            break
    sys.stdout.flush()
    # handler threads may be asleep in a stall; the process ends without them
    os._exit(0)


if __name__ == "__main__":
    main()
