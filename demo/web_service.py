#!/usr/bin/env python3
"""The demo web service: the launcher's configuration, its update package and the
online counter, over HTTPS on 127.0.0.1.

    python3 demo/web_service.py --port P --cert C --key K --client-dir demo/client \
        [--version 1.0.1] [--stall-first-download-at FRACTION] [--webroot DIR]

Routes: /config.json, /update/update.zip (built from --client-dir at start-up) and
/api/stats; with --webroot, any other path names a file under DIR (what the publish
tool wrote there: the index, its signature, the launcher's own update), read when it is
asked for and sent whole. --port 0 picks a free port; the start-up line on stderr names it.
Ends cleanly on SIGTERM and SIGINT.

The package is served as a static server serves a file: with an ETag and a
Last-Modified, and a single range of "Range: bytes=..." answered 206 when an If-Range
matches or is absent (several ranges get the whole body, as a server may choose).
--stall-first-download-at sends that share of the first whole download and then holds
the connection, so that a player can close the launcher halfway. Each request is logged
on stderr with its Range and the body bytes sent.
"""

import argparse
import email.utils
import hashlib
import http.server
import io
import json
import math
import os
import signal
import socket
import socketserver
import ssl
import sys
import threading
import time
import zipfile

# the update arrives in about this many pieces, so a download shows its progress
# whatever the size of the client
UPDATE_PIECES = 40
UPDATE_PIECE_DELAY_SECONDS = 0.02
MIN_PIECE_BYTES = 64
IO_TIMEOUT_SECONDS = 30.0
CLOSE_TIMEOUT_SECONDS = 2.0
# members get one fixed time, so the same client always makes the same package
MEMBER_TIME = (2024, 1, 1, 0, 0, 0)


def remote_config(version):
    return {
        "client_version": version,
        "social": {
            "facebook": "https://facebook.example/kelvanor",
            "youtube": "https://youtube.example/@kelvanor",
            "tiktok": "#",
            "discord": "https://discord.example/invite/kelvanor",
        },
        "cs_timezone": "Europe/Sofia",
        "reg_day": 2,
        "reg_start_hour": 0,
        "reg_end_day": 2,
        "reg_end_hour": 23,
        "cs_day": 6,
        "cs_hour": 20,
        "cs_minute": 0,
    }


def online_players(now):
    # a slow wave, so that the counter visibly moves during a demo
    return 120 + round(25 * math.sin(2 * math.pi * now / 120.0))


def build_update(client_dir):
    """The client folder as a deflate zip, folders included, names with "/"."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for root, dirs, files in os.walk(client_dir):
            dirs.sort()
            rel = os.path.relpath(root, client_dir)
            prefix = "" if rel == "." else rel.replace(os.sep, "/") + "/"
            if prefix:
                folder = zipfile.ZipInfo(prefix, MEMBER_TIME)
                folder.external_attr = (0o40755 << 16) | 0x10  # a folder for unix and DOS
                archive.writestr(folder, b"")
            for name in sorted(files):
                member = zipfile.ZipInfo(prefix + name, MEMBER_TIME)
                member.compress_type = zipfile.ZIP_DEFLATED
                member.external_attr = 0o100644 << 16
                with open(os.path.join(root, name), "rb") as source:
                    archive.writestr(member, source.read())
    return buffer.getvalue()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = IO_TIMEOUT_SECONDS

    def setup(self):
        self.request.settimeout(IO_TIMEOUT_SECONDS)
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        # the handshake runs in the connection's own thread, so a silent client never
        # holds up the others
        self.request = self.server.tls.wrap_socket(self.request, server_side=True)
        super().setup()

    def do_GET(self):
        self.in_get = True
        self.logged = False
        self.sent = None
        try:
            self._route()
        finally:
            self.in_get = False
            self._log_line()

    def _route(self):
        self.close_connection = True
        path = self.path.split("?", 1)[0]
        service = self.server
        if path == "/config.json":
            self._answer(200, "application/json", service.config)
        elif path == "/update/update.zip":
            self._package()
        elif path == "/api/stats":
            body = json.dumps({"online_players": online_players(time.time())}).encode()
            self._answer(200, "application/json", body)
        else:
            self._static(path)

    def _static(self, path):
        root = self.server.webroot
        if root:
            # only what lies under the web root, as a static server gives it
            file = os.path.realpath(os.path.join(root, path.lstrip("/")))
            if file.startswith(root + os.sep) and os.path.isfile(file):
                with open(file, "rb") as f:
                    self._answer(200, "application/octet-stream", f.read())
                return
        self._answer(404, "text/plain; charset=utf-8", b"not found\n")

    def _package(self):
        service = self.server
        whole = service.update
        validators = {service.etag, service.last_modified}
        asked = self.headers.get("Range")
        if_range = self.headers.get("If-Range")
        span = None
        if asked is not None and (if_range is None or if_range in validators):
            span = parse_range(asked, len(whole))
            if span == "unsatisfiable":
                self.sent = 0
                self._answer(416, "text/plain; charset=utf-8", b"",
                             [("Content-Range", "bytes */%d" % len(whole))])
                return
        headers = [("ETag", service.etag), ("Last-Modified", service.last_modified),
                   ("Accept-Ranges", "bytes")]
        if span is None:
            stall_at = None
            with service.lock:
                if service.stall_share is not None:
                    stall_at = int(len(whole) * service.stall_share)
                    service.stall_share = None
            self._answer(200, "application/zip", whole, headers, pieces=True, stall_at=stall_at)
            return
        first, last = span
        headers.append(("Content-Range", "bytes %d-%d/%d" % (first, last, len(whole))))
        self._answer(206, "application/zip", whole[first:last + 1], headers, pieces=True)

    def _answer(self, status, content_type, body, headers=(), pieces=False, stall_at=None):
        self.sent = 0
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Connection", "close")
        self.end_headers()
        if not pieces:
            self.wfile.write(body)
            self.sent = len(body)
            return
        size = max(MIN_PIECE_BYTES, -(-len(body) // UPDATE_PIECES))
        for start in range(0, len(body), size):
            if start:
                time.sleep(UPDATE_PIECE_DELAY_SECONDS)
            piece = body[start:start + size]
            if stall_at is not None and start + len(piece) > stall_at:
                self.wfile.write(piece[:stall_at - start])
                self.wfile.flush()
                self.sent += stall_at - start
                self._hold()
                return
            self.wfile.write(piece)
            self.sent += len(piece)

    def _hold(self):
        """Waits until the client hangs up, or for the connection's time limit."""
        self._log_line()
        self.request.settimeout(IO_TIMEOUT_SECONDS)
        try:
            while self.request.recv(1):
                pass
        except (OSError, ValueError):
            pass

    def finish(self):
        try:
            super().finish()
            self.connection.settimeout(CLOSE_TIMEOUT_SECONDS)
            # close_notify tells the client that the connection ended on purpose
            self.connection.unwrap()
        except (OSError, ValueError):
            pass
        finally:
            self.connection.close()

    def log_request(self, code="-", size="-"):
        self.code = code
        # inside do_GET the line waits for the body, to say what was sent of it
        if not getattr(self, "in_get", False):
            self._log_line()

    def _log_line(self):
        if getattr(self, "logged", False):
            return
        self.logged = True
        asked = self.headers.get("Range") if self.headers else None
        extra = " range=%s" % asked if asked else ""
        sys.stderr.write("%s %s %s %s%s bytes=%s\n" % (self.client_address[0], self.command,
                                                       self.path, self.code, extra,
                                                       getattr(self, "sent", "-")))
        sys.stderr.flush()

    def log_message(self, format, *args):
        pass


def parse_range(value, size):
    """(first, last) of one "bytes=" range, None for what is not one (several ranges,
    another unit: the whole body is sent), or "unsatisfiable"."""
    unit, _, spec = value.partition("=")
    if unit.strip() != "bytes" or "," in spec:
        return None
    first_text, dash, last_text = spec.strip().partition("-")
    if not dash:
        return None
    try:
        if not first_text:
            suffix = int(last_text)
            if suffix <= 0:
                return "unsatisfiable"
            return (max(0, size - suffix), size - 1)
        first = int(first_text)
        last = int(last_text) if last_text else size - 1
    except ValueError:
        return None
    if last_text and first > last:
        return None
    if first >= size:
        return "unsatisfiable"
    return (first, min(last, size - 1))


class Service(socketserver.ThreadingTCPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True

    def __init__(self, port, tls, config, update, stall_share, webroot):
        self.tls = tls
        self.webroot = os.path.realpath(webroot) if webroot else None
        self.config = config
        self.update = update
        self.etag = '"%s"' % hashlib.sha256(update).hexdigest()[:16]
        self.last_modified = email.utils.formatdate(time.time(), usegmt=True)
        self.lock = threading.Lock()
        self.stall_share = stall_share
        super().__init__(("127.0.0.1", port), Handler)

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        # clients that hang up or refuse the certificate are no fault of the service
        if isinstance(error, (ssl.SSLError, ConnectionError, socket.timeout, TimeoutError)):
            return
        sys.stderr.write("web_service: %r\n" % (error,))
        sys.stderr.flush()


def main():
    parser = argparse.ArgumentParser(description="The demo web service of the launcher")
    parser.add_argument("--port", type=int, required=True, help="0 picks a free port")
    parser.add_argument("--cert", required=True, help="PEM certificate for 127.0.0.1")
    parser.add_argument("--key", required=True, help="its PEM key")
    parser.add_argument("--client-dir", required=True, help="folder served as update.zip")
    parser.add_argument("--version", default="1.0.1", help="client_version in config.json")
    parser.add_argument("--stall-first-download-at", type=float, metavar="FRACTION",
                        help="hold the first whole download after this share of its bytes")
    parser.add_argument("--webroot", help="folder whose files are served at their paths")
    args = parser.parse_args()

    if not os.path.isdir(args.client_dir):
        parser.error("no such folder: %s" % args.client_dir)
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(args.cert, args.key)
    config = json.dumps(remote_config(args.version), indent=2).encode()
    update = build_update(args.client_dir)
    server = Service(args.port, tls, config, update, args.stall_first_download_at, args.webroot)

    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    threading.Thread(target=server.serve_forever, args=(0.2,), daemon=True).start()
    sys.stderr.write("web_service: https://127.0.0.1:%d (client %s, update.zip %d bytes)\n"
                     % (server.server_address[1], args.version, len(update)))
    sys.stderr.flush()
    # short waits keep the signal handlers running promptly
    while not stop.wait(0.2):
        pass
    server.shutdown()
    server.server_close()
    sys.stderr.write("web_service: stopped\n")
    sys.stderr.flush()


if __name__ == "__main__":
    main()
