#!/usr/bin/python3
"""Log flood and launcher output: what one client can make the program write to
its error log, and what a chatty browser launcher costs it in memory.

The log figure: one WebSocket client sends, as fast as the program reads them,
commands whose callback name is --name-bytes long and names no callback; each
is refused with one error line. The figure is the error log's bytes a second
and a line, and the commands a second.

The launcher figure: the program starts a stand-in for xdg-open (first on
PATH) that writes --launcher-mb megabytes; the figure is the program's peak
resident memory (VmHWM) before and after.

    bench/log_flood.py [--seconds 10] [--name-bytes 60000] [--launcher-mb 200]
"""

import argparse
import base64
import os
import socket
import subprocess
import time

import harness


def masked_text_frame(payload):
    """A client's final text frame, masked with a zero key."""
    header = bytes([0x81])
    size = len(payload)
    if size < 126:
        header += bytes([0x80 | size])
    elif size < 65536:
        header += bytes([0x80 | 126]) + size.to_bytes(2, "big")
    else:
        header += bytes([0x80 | 127]) + size.to_bytes(8, "big")
    return header + b"\0\0\0\0" + payload


def open_websocket(port):
    connection = socket.create_connection(("127.0.0.1", port), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    connection.sendall(
        (
            "GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
            % (port, key)
        ).encode()
    )
    answer = b""
    while b"\r\n\r\n" not in answer:
        piece = connection.recv(4096)
        if not piece:
            raise harness.Failure("the handshake was not answered")
        answer += piece
    if not answer.startswith(b"HTTP/1.1 101"):
        raise harness.Failure("handshake refused: %r" % answer[:40])
    return connection


def log_flood(seconds, name_bytes):
    name = b"a" * name_bytes
    frame = masked_text_frame(
        b'{"command":{"callback_name":"' + name + b'","callback_args":null}}'
    )
    with harness.scratch() as folder, harness.fake_device(folder) as device:
        port = harness.free_port_pair()
        log_path = os.path.join(folder, "host.log")
        with open(log_path, "wb") as log, harness.host(device.link, port, log=log):
            connection = open_websocket(port + 1)
            # The pushes are read away so the program never waits on this client.
            connection.setblocking(False)
            sent = 0
            start = time.monotonic()
            while time.monotonic() - start < seconds:
                connection.setblocking(True)
                connection.sendall(frame)
                connection.setblocking(False)
                sent += 1
                try:
                    while connection.recv(1 << 16):
                        pass
                except BlockingIOError:
                    pass
            elapsed = time.monotonic() - start
            # The refusals still queued are logged within a moment.
            time.sleep(1)
            connection.close()
        with open(log_path, "rb") as f:
            text = f.read()
    lines = text.count(b"no callback named ")
    return {
        "name_bytes": name_bytes,
        "seconds": round(elapsed, 2),
        "commands_sent": sent,
        "commands_per_s": round(sent / elapsed),
        "log_lines": lines,
        "log_bytes": len(text),
        "log_bytes_per_line": round(len(text) / max(lines, 1)),
        "log_mb_per_s": round(len(text) / elapsed / 1e6, 3),
    }


LAUNCHER = """#!/bin/sh
head -c %d /dev/zero
touch "$(dirname "$0")/done"
"""


def launcher_output(megabytes):
    with harness.scratch() as folder, harness.fake_device(folder) as device:
        with open(os.path.join(folder, "xdg-open"), "w") as f:
            f.write(LAUNCHER % (megabytes * 1024 * 1024))
        os.chmod(os.path.join(folder, "xdg-open"), 0o700)
        port = harness.free_port_pair()
        argv = [a for a in harness.host_argv(device.link, port) if a != "--no-browser"]
        env = dict(os.environ, PATH=folder + ":/usr/bin:/bin")
        with harness.child(
            argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, env=env,
        ) as program:
            harness.wait_accepting(port + 1, program)
            hwm_start_kb = harness.status_kb(program.pid, "VmHWM")
            deadline = time.monotonic() + 120
            while not os.path.exists(os.path.join(folder, "done")):
                if time.monotonic() > deadline:
                    raise harness.Failure("the launcher did not finish")
                time.sleep(0.05)
            # The launcher has written everything; its last bytes are read by now or soon.
            time.sleep(1)
            hwm_end_kb = harness.status_kb(program.pid, "VmHWM")
            rss_end_kb = harness.status_kb(program.pid, "VmRSS")
    return {
        "launcher_mb": megabytes,
        "hwm_start_kb": hwm_start_kb,
        "hwm_end_kb": hwm_end_kb,
        "rss_end_kb": rss_end_kb,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--name-bytes", type=int, default=60000)
    parser.add_argument("--launcher-mb", type=int, default=200)
    options = parser.parse_args()
    harness.report(
        "log_flood",
        {
            "log": log_flood(options.seconds, options.name_bytes),
            "launcher": launcher_output(options.launcher_mb),
        },
    )


if __name__ == "__main__":
    main()
