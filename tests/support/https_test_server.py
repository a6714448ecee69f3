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

A body may also come from a file: file (a path as this process sees it; read at each
request, so a package of many MiB never passes the control line; not with encoding,
pad_bytes or nest).

Ranges and validators:
  ranges: true answers a GET's "Range: bytes=a-b", "bytes=a-" and "bytes=-n" (several
    ranges, comma-separated, as multipart/byteranges) with 206 and Content-Range, an
    unsatisfiable one with 416 and "Content-Range: bytes */size", a malformed one with
    200 and the whole body. It sends "Accept-Ranges: bytes", an ETag and a
    Last-Modified (made from the body or the file) and honours If-Range: a validator
    other than the current strong ETag or Last-Modified gets 200 and the whole body.
    Only for a route whose status is 200 (or unset) and that does not redirect. The
    parts of multipart/byteranges are split by "kelvanor-byteranges" and typed with the
    route's Content-Type (else application/octet-stream); with an encoding, ranges cut
    the encoded bytes. Requests are counted per route, from the "route" command on.
  ranges: "ignore" sends the same validators and Accept-Ranges, but always answers 200
    with the whole body.
  etag, last_modified: text to send instead of the made ones; null sends none (a weak
    ETag is given as "W/\"...\"").
  content_range_offset (int, may be negative): the Content-Range of a single range
    announces first and last moved by that much, while the bytes asked for are sent.
  replace_after (int n) + replacement ({body | body_b64 | file, etag, last_modified}):
    from the (n+1)-th request of the route on, the replacement is served, with its own
    ETag and Last-Modified.
  reset_times (int n): reset_after_bytes applies to the first n answers of the route
    only (without it, to every answer). It counts bytes of the body sent in that answer.
  reset_after_bytes may also be a list [n1, n2, ...]: the k-th answer of the route is
    reset after n_k bytes of its body, answers past the list are not reset.

A response carries the route's headers, then Content-Encoding, Location, Accept-Ranges,
ETag, Last-Modified, Content-Range, Content-Length and "Connection: close" unless the
route names that header itself.

Each entry of "requests" holds listener, method, path, headers ([[name, value], ...]),
range and if_range (the header's value or null), status (null until the head is sent)
and sent (the body bytes sent so far).
"""

import argparse
import base64
import email.utils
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
# the largest piece read from a file or written in one go
SEND_PIECE = 1 << 16
BOUNDARY = "kelvanor-byteranges"
# the Last-Modified of inline bodies: each compiled body a second later than the one before
BODY_EPOCH = 1798761600  # 2027-01-01


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.routes = {}
        self.requests = []
        self.handshake_delay = 0.0
        self.bodies_made = 0

    def route_for(self, path):
        with self.lock:
            if path in self.routes:
                return self.routes[path]
            return self.routes.get(path.split("?", 1)[0])

    def record(self, entry):
        with self.lock:
            self.requests.append(entry)

    def note(self, entry, **changes):
        with self.lock:
            entry.update(changes)

    def count_request(self, route):
        """How many requests the route has seen, this one included."""
        with self.lock:
            route["seen"] += 1
            return route["seen"]

    def next_body_serial(self):
        with self.lock:
            self.bodies_made += 1
            return self.bodies_made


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

    body = inline_body(options)
    route["body"] = body
    route["file"] = file_option(options, body)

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
    resets = options.get("reset_after_bytes")
    route["reset_list"] = None
    if isinstance(resets, list):
        for value in resets:
            _number({"reset_after_bytes": value}, "reset_after_bytes", int)
        if "reset_times" in options:
            raise ValueError("a list of reset_after_bytes does not go with reset_times")
        route["reset_list"] = list(resets)
        options = {k: v for k, v in options.items() if k != "reset_after_bytes"}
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
    if route["file"] is not None and (encoding is not None or pad or "nest" in options):
        raise ValueError("file does not go with encoding, pad_bytes or nest")
    # built once here, so that a bomb costs the command its time and not each request
    route["encoded"] = None
    if pad:
        route["encoded"] = encoded_body(encoding, pad, route["body"] or b"")

    ranges = options.get("ranges", False)
    if not (isinstance(ranges, bool) or ranges == "ignore"):
        raise ValueError('ranges must be true, false or "ignore"')
    route["ranges"] = ranges
    if ranges and (redirect is not None or route["status"] not in (None, 200)):
        raise ValueError("ranges need a status of 200 and no redirect")
    offset = options.get("content_range_offset", 0)
    if isinstance(offset, bool) or not isinstance(offset, int):
        raise ValueError("content_range_offset must be an integer")
    route["content_range_offset"] = offset
    route["reset_times"] = _number(options, "reset_times", int) if "reset_times" in options else None
    route["seen"] = 0

    route["served"] = served_body(route, options)
    route["replace_after"] = None
    if "replace_after" in options:
        route["replace_after"] = _number(options, "replace_after", int)
        replacement = options.get("replacement")
        if not isinstance(replacement, dict):
            raise ValueError("replace_after needs a replacement object")
        unknown = set(replacement) - {"body", "body_b64", "file", "etag", "last_modified"}
        if unknown:
            raise ValueError("unknown replacement options: %s" % ", ".join(sorted(unknown)))
        other = {"body": inline_body(replacement)}
        other["file"] = file_option(replacement, other["body"])
        if other["body"] is None and other["file"] is None:
            raise ValueError("a replacement needs body, body_b64 or file")
        if route["file"] is None and (encoding is not None or pad):
            raise ValueError("replace_after does not go with encoding or pad_bytes")
        route["replacement"] = served_body(other, replacement)
    elif "replacement" in options:
        raise ValueError("replacement needs replace_after")
    return route


def inline_body(options):
    if "body_b64" in options:
        return base64.b64decode(options["body_b64"], validate=True)
    if "body" in options:
        if not isinstance(options["body"], str):
            raise ValueError("body must be text")
        return options["body"].encode("utf-8")
    return None


def file_option(options, body):
    path = options.get("file")
    if path is None:
        return None
    if body is not None:
        raise ValueError("file replaces body and body_b64")
    if not isinstance(path, str) or not os.path.isfile(path):
        raise ValueError("file must name an existing file: %r" % (path,))
    return path


def served_body(source, options):
    """What a route serves: bytes made once, or a file read at each request, with the
    validators given in the options or made from the content."""
    served = {"file": source["file"], "bytes": None, "serial": STATE.next_body_serial()}
    if served["file"] is None:
        served["bytes"] = route_bytes(source)
    served["etag"] = ("given", options["etag"]) if "etag" in options else ("made",)
    served["last_modified"] = (("given", options["last_modified"])
                               if "last_modified" in options else ("made",))
    for key in ("etag", "last_modified"):
        value = served[key]
        if value[0] == "given" and value[1] is not None and not isinstance(value[1], str):
            raise ValueError("%s must be text or null" % key)
    return served


class Content:
    """The bytes of one answer's source, fixed for the answer: a file is opened once, so
    that a file replaced in the middle of an answer does not mix two contents."""

    def __init__(self, served):
        self.file = None
        if served["file"] is not None:
            self.file = open(served["file"], "rb")
            info = os.fstat(self.file.fileno())
            self.size = info.st_size
            made_etag = '"%x-%x"' % (info.st_mtime_ns, info.st_size)
            made_date = info.st_mtime
        else:
            data = served["bytes"]
            self.data = data
            self.size = len(data)
            made_etag = '"%08x-%x-%x"' % (zlib.crc32(data) & 0xFFFFFFFF, len(data),
                                          served["serial"])
            made_date = BODY_EPOCH + served["serial"]
        kind = served["etag"]
        self.etag = made_etag if kind[0] == "made" else kind[1]
        kind = served["last_modified"]
        self.last_modified = (email.utils.formatdate(made_date, usegmt=True)
                              if kind[0] == "made" else kind[1])

    def read(self, offset, length):
        if self.file is None:
            return self.data[offset:offset + length]
        self.file.seek(offset)
        return self.file.read(length)

    def close(self):
        if self.file is not None:
            self.file.close()


def route_bytes(route):
    """An inline body as it goes on the wire, before any range is cut from it."""
    body = route["body"]
    if body is None:
        body = b"moved\n" if route.get("redirect") is not None else b""
    if route.get("encoded") is not None:
        return route["encoded"]
    if route.get("encoding") == "gzip":
        return gzip.compress(body, mtime=0)
    if route.get("encoding") == "deflate":
        return zlib.compress(body)  # zlib-wrapped, as HTTP's "deflate" is
    return body


def parse_ranges(value, size):
    """The ranges of a Range header as [(first, last), ...], [] when none can be
    satisfied, or None when the header is malformed (and so to be ignored)."""
    if value is None:
        return None
    unit, _, specs = value.partition("=")
    if unit.strip().lower() != "bytes" or not specs.strip():
        return None
    ranges = []
    for spec in specs.split(","):
        spec = spec.strip()
        first, dash, last = spec.partition("-")
        if not dash or not (first or last):
            return None
        if (first and not first.isdigit()) or (last and not last.isdigit()):
            return None
        if not first:  # a suffix: the last n bytes
            count = int(last)
            if count > 0 and size > 0:
                ranges.append((max(size - count, 0), size - 1))
            continue
        start = int(first)
        end = int(last) if last else size - 1
        if last and end < start:
            return None
        if start < size:
            ranges.append((start, min(end, size - 1)))
    return ranges


def if_range_holds(value, content):
    """Whether an If-Range validator names the content served now."""
    if value is None:
        return True
    value = value.strip()
    if value.startswith('"') or value.startswith("W/"):
        # a weak validator never matches (strong comparison)
        return (content.etag is not None and not content.etag.startswith("W/")
                and value == content.etag)
    return content.last_modified is not None and value == content.last_modified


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


def response_parts(route, content, method, range_value, if_range_value):
    """The status, header list and body of a route's answer; the body is a list of
    pieces, each bytes or (offset, length) of the content."""
    status = route["status"]
    auto = []
    if route["redirect"] is not None:
        status = status if status is not None else 302
        auto.append(("Location", route["redirect"]))
    if status is None:
        status = 200
    if route["encoding"] is not None:
        auto.append(("Content-Encoding", route["encoding"]))
    size = content.size
    pieces = [(0, size)]
    if route["ranges"]:
        auto.append(("Accept-Ranges", "bytes"))
        if content.etag is not None:
            auto.append(("ETag", content.etag))
        if content.last_modified is not None:
            auto.append(("Last-Modified", content.last_modified))
    asked = None
    if route["ranges"] is True and method in ("GET", "HEAD") and if_range_holds(if_range_value,
                                                                                 content):
        asked = parse_ranges(range_value, size)
    named = {n.lower() for n, _ in route["headers"]}
    if asked is not None and not asked:
        status = 416
        auto.append(("Content-Range", "bytes */%d" % size))
        pieces = []
    elif asked is not None and len(asked) == 1:
        status = 206
        first, last = asked[0]
        moved = route["content_range_offset"]
        auto.append(("Content-Range", "bytes %d-%d/%d" % (first + moved, last + moved, size)))
        pieces = [(first, last - first + 1)]
    elif asked is not None:
        status = 206
        kind = next((v for n, v in route["headers"] if n.lower() == "content-type"),
                    "application/octet-stream")
        auto.append(("Content-Type", "multipart/byteranges; boundary=" + BOUNDARY))
        named.discard("content-type")
        pieces = []
        for first, last in asked:
            head = "--%s\r\nContent-Type: %s\r\nContent-Range: bytes %d-%d/%d\r\n\r\n" % (
                BOUNDARY, kind, first, last, size)
            pieces += [head.encode("latin-1"), (first, last - first + 1), b"\r\n"]
        pieces.append(("--%s--\r\n" % BOUNDARY).encode("latin-1"))
    length = sum(len(p) if isinstance(p, bytes) else p[1] for p in pieces)
    kind = route["content_length"]
    if kind[0] == "actual" or status in (206, 416):
        auto.append(("Content-Length", str(length)))
    elif kind[0] == "value":
        auto.append(("Content-Length", kind[1]))
    auto.append(("Connection", "close"))

    headers = [(n, v) for n, v in route["headers"]
               if not (status == 206 and len(pieces) > 1 and n.lower() == "content-type")]
    headers += [(n, v) for n, v in auto if n.lower() not in named]
    return status, headers, pieces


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
        entry = {
            "listener": self.server.name,
            "method": self.command,
            "path": self.path,
            "headers": [[n, v] for n, v in self.headers.items()],
            "range": self.headers.get("Range"),
            "if_range": self.headers.get("If-Range"),
            "status": None,
            "sent": 0,
        }
        STATE.record(entry)
        self._drain_request_body()
        route = STATE.route_for(self.path)
        if route is None:
            self._send_head(entry, 404, [("Content-Type", "text/plain; charset=utf-8"),
                                         ("Content-Length", str(len(NOT_FOUND_BODY))),
                                         ("Connection", "close")])
            self._send_body(entry, route, None, [NOT_FOUND_BODY], None)
            return
        number = STATE.count_request(route)
        served = route["served"]
        if route["replace_after"] is not None and number > route["replace_after"]:
            served = route["replacement"]
        if route["stall_before_seconds"]:
            time.sleep(route["stall_before_seconds"])
        content = Content(served)
        try:
            status, headers, pieces = response_parts(route, content, self.command,
                                                     entry["range"], entry["if_range"])
            self._send_head(entry, status, headers)
            if self.command != "HEAD":
                reset_at = route["reset_after_bytes"]
                if route["reset_times"] is not None and number > route["reset_times"]:
                    reset_at = None
                if route["reset_list"] is not None:
                    plan = route["reset_list"]
                    reset_at = plan[number - 1] if number <= len(plan) else None
                self._send_body(entry, route, content, pieces, reset_at)
        finally:
            content.close()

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

    def _send_head(self, entry, status, headers):
        reason = http.server.BaseHTTPRequestHandler.responses.get(status, ("Status",))[0]
        lines = ["HTTP/1.1 %d %s" % (status, reason)]
        lines += ["%s: %s" % (n, v) for n, v in headers]
        STATE.note(entry, status=status)
        self._write(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))

    def _write(self, data):
        if data:
            self.connection.sendall(data)

    def _send_body(self, entry, route, content, pieces, reset_at):
        body = Body(content, pieces)
        size = body.size
        stall_at = route["stall_after_bytes"] if route else None
        stall_at = None if stall_at is None else min(stall_at, size)
        reset_at = None if reset_at is None else min(reset_at, size)
        chunk = route["chunk_size"] if route else None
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
            end = min(size, pos + SEND_PIECE)
            for limit in (chunk and pos + chunk, stall_at, reset_at):
                if limit is not None and limit > pos:
                    end = min(end, limit)
            self._write(body.read(pos, end - pos))
            pos = end
            STATE.note(entry, sent=pos)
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


class Body:
    """The bytes of an answer's body: pieces of literal bytes and of the content."""

    def __init__(self, content, pieces):
        self.content = content
        self.pieces = pieces
        self.size = sum(len(p) if isinstance(p, bytes) else p[1] for p in pieces)

    def read(self, pos, length):
        out = []
        start = 0
        for piece in self.pieces:
            span = len(piece) if isinstance(piece, bytes) else piece[1]
            if length > 0 and pos < start + span:
                skip = pos - start
                take = min(span - skip, length)
                if isinstance(piece, bytes):
                    out.append(piece[skip:skip + take])
                else:
                    out.append(self.content.read(piece[0] + skip, take))
                pos += take
                length -= take
            start += span
        return b"".join(out)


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
                return {"requests": [dict(e) for e in STATE.requests]}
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
