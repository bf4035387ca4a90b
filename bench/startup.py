#!/usr/bin/python3
"""Start-up: from starting the program (fork and exec, --no-browser) until its
WebSocket port accepts a connection. Beside it, in the same run and measured
the same way, nginx from exec until its port accepts.

    bench/startup.py [--repeats 20]
"""

import argparse
import os
import socket
import subprocess
import time

import harness
import http_throughput


def until_accepting(argv, port, limit=10.0):
    """Milliseconds from starting `argv` until `port` on 127.0.0.1 accepts."""
    start = time.monotonic_ns()
    with harness.child(
        argv,
        realtime=True,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    ) as process:
        deadline = time.monotonic() + limit
        while True:
            with socket.socket() as probe:
                if probe.connect_ex(("127.0.0.1", port)) == 0:
                    accepted = time.monotonic_ns()
                    break
            if process.poll() is not None:
                raise harness.Failure("%s ended before accepting" % argv[0])
            if time.monotonic() > deadline:
                raise harness.Failure("%s did not accept in time" % argv[0])
            time.sleep(0.0002)
    return (accepted - start) / 1e6


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=20)
    options = parser.parse_args()

    ours = []
    nginx = []
    harness.realtime_self()
    with harness.scratch() as folder:
        for _ in range(options.repeats):
            port = harness.free_port_pair()
            argv = harness.host_argv(os.path.join(folder, "no-device"), port)
            ours.append(until_accepting(argv, port + 1))
            nginx_port = harness.free_port_pair()
            nginx.append(until_accepting(http_throughput.nginx_argv(folder, nginx_port), nginx_port))

    harness.report(
        "startup",
        {
            "repeats": options.repeats,
            "program_ms": harness.summary(ours),
            "nginx_ms": harness.summary(nginx),
        },
    )


if __name__ == "__main__":
    main()
