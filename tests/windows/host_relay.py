"""The Linux half of host_run.exe: runs one program of the Linux side for a Windows test.

    python3 host_relay.py PORT

Wine starts Linux programs from a Windows process, but hands them none of its standard
handles and no process handle. So this relay connects back to host_run.exe on loopback
four times, each connection named by its first byte: "i" (the program's stdin), "o"
(stdout), "e" (stderr) and "c" (control). On the control connection host_run.exe sends
the command line (a little-endian count, then each argument as its length and UTF-8
bytes) and gets the exit status back (128 + signal when a signal ended it). The program
writes to and reads from the sockets themselves. When host_run.exe goes away (killed by
its test), the program is killed too.
"""

import socket
import struct
import subprocess
import sys
import threading


def read_exact(conn, size):
    data = b""
    while len(data) < size:
        chunk = conn.recv(size - len(data))
        if not chunk:
            raise ConnectionError("host_run.exe hung up")
        data += chunk
    return data


def main():
    port = int(sys.argv[1])
    streams = {}
    for tag in (b"i", b"o", b"e", b"c"):
        conn = socket.create_connection(("127.0.0.1", port))
        conn.sendall(tag)
        streams[tag] = conn
    control = streams[b"c"]

    count = struct.unpack("<I", read_exact(control, 4))[0]
    argv = []
    for _ in range(count):
        size = struct.unpack("<I", read_exact(control, 4))[0]
        argv.append(read_exact(control, size).decode("utf-8", "surrogateescape"))

    try:
        child = subprocess.Popen(argv, stdin=streams[b"i"].fileno(),
                                 stdout=streams[b"o"].fileno(), stderr=streams[b"e"].fileno())
    except OSError as error:
        streams[b"e"].sendall(("host_relay: cannot run %s: %s\n" % (argv[0], error)).encode())
        status = 127
    else:
        # the program holds its own copies; ours would keep its readers from seeing the end
        for tag in (b"i", b"o", b"e"):
            streams[tag].close()

        def end_with_the_caller():
            try:
                while control.recv(1):
                    pass
            except OSError:
                pass
            if child.poll() is None:
                child.kill()

        threading.Thread(target=end_with_the_caller, daemon=True).start()
        code = child.wait()
        status = code if code >= 0 else 128 - code
    try:
        control.sendall(struct.pack("<i", status))
    except OSError:
        pass


if __name__ == "__main__":
    main()
