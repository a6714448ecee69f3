#!/usr/bin/env python3
"""The demo web service: the launcher's configuration, its update package and the
online counter, over HTTPS on 127.0.0.1.

    python3 demo/web_service.py --port P --cert C --key K --client-dir demo/client \
        [--version 1.0.1]

Routes: /config.json, /update/update.zip (built from --client-dir at start-up) and
/api/stats. --port 0 picks a free port; the start-up line on stderr names it.
Ends cleanly on SIGTERM and SIGINT.
"""

import argparse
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
        self.close_connection = True
        path = self.path.split("?", 1)[0]
        service = self.server
        if path == "/config.json":
            self._answer(200, "application/json", service.config)
        elif path == "/update/update.zip":
            self._answer(200, "application/zip", service.update, pieces=True)
        elif path == "/api/stats":
            body = json.dumps({"online_players": online_players(time.time())}).encode()
            self._answer(200, "application/json", body)
        else:
            self._answer(404, "text/plain; charset=utf-8", b"not found\n")

    def _answer(self, status, content_type, body, pieces=False):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if not pieces:
            self.wfile.write(body)
            return
        size = max(MIN_PIECE_BYTES, -(-len(body) // UPDATE_PIECES))
        for start in range(0, len(body), size):
            if start:
                time.sleep(UPDATE_PIECE_DELAY_SECONDS)
            self.wfile.write(body[start:start + size])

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
        sys.stderr.write("%s %s %s %s\n" % (self.client_address[0], self.command, self.path, code))
        sys.stderr.flush()

    def log_message(self, format, *args):
        pass


class Service(socketserver.ThreadingTCPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True

    def __init__(self, port, tls, config, update):
        self.tls = tls
        self.config = config
        self.update = update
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
    args = parser.parse_args()

    if not os.path.isdir(args.client_dir):
        parser.error("no such folder: %s" % args.client_dir)
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(args.cert, args.key)
    config = json.dumps(remote_config(args.version), indent=2).encode()
    update = build_update(args.client_dir)
    server = Service(args.port, tls, config, update)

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
