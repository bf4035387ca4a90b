#!/usr/bin/python3
"""Device to host: the fake device sends echo frames back to back, as fast as
the pty takes them, then one information reply. The program has handled every
frame when it stamps the connection status for that reply, which a browser
sees in the next push; bytes over that time is the figure, with the program's
CPU time per byte. Beside it, in the same run, a plain reader drains the same
flood through the same pty: what the fake device and the pty allow.

    bench/device_to_host.py [--megabytes 8] [--repeats 3]
"""

import argparse
import json
import os
import select
import subprocess
import threading
import time
import tty

import harness

ECHO_FRAME = bytes([0xFF, 0x0B, 0x00, 0x92, 0x00, 0x98, 0, 1, 2, 3, 4, 5, 6, 7])
FRAMES_PER_COMMAND = 4096


class Drain(threading.Thread):
    """Reads the fake device's events while the flood is being sent (each
    acknowledgement repeats the bytes sent, so the pipe must keep moving)."""

    def __init__(self, device):
        super().__init__(daemon=True)
        self.device = device
        self.acks = 0
        self.errors = []
        # One release for each time a host closed the line.
        self.closes = threading.Semaphore(0)

    def run(self):
        events = self.device.events
        while events.fill():
            while events.has_line():
                event = json.loads(events.take())
                if event.get("event") == "ack":
                    self.acks += 1
                elif event.get("event") == "error":
                    self.errors.append(event)
                elif event.get("event") == "closed":
                    self.closes.release()

    def wait_closed(self):
        """Until the device has seen the last host close the line and put a fresh
        pty under its link: before that, the pty may still be held for exclusive
        use by a program that is gone."""
        if not self.closes.acquire(timeout=10):
            raise harness.Failure("the fake device did not see its host close the line")


def send_flood(device, commands):
    """Queues the echo frames and then an information reply at the device."""
    chunk = (ECHO_FRAME * FRAMES_PER_COMMAND).hex()
    for _ in range(commands):
        device.command(cmd="send_raw", hex=chunk)
    device.command(cmd="send_info")


def flood_bytes(commands):
    return commands * FRAMES_PER_COMMAND * len(ECHO_FRAME)


def status_when(message):
    status = message["command"]["callback_args"][0]["device_connection_status"]
    return status["when"], next(iter(status["state"]))


def through_program(device, commands):
    port = harness.free_port_pair()
    with harness.host(device.link, port, realtime=True) as program:
        watch = ["hold", "--ws-port", str(port + 1), "--print-messages"]
        with harness.driver(
            *watch, realtime=True, stdin=subprocess.PIPE, stdout=subprocess.PIPE
        ) as browser:
            pushes = harness.LineReader(browser.stdout)
            pushes.json_until(
                lambda e: "message" in e and status_when(e["message"])[1] == "CorrectDeviceConnected",
                15,
            )
            start_wall = time.time()
            cpu_before = harness.cpu_ns(program.pid)
            send_flood(device, commands)
            pushed = pushes.json_until(
                lambda e: "message" in e and status_when(e["message"])[0] > start_wall,
                120,
            )
            cpu_after = harness.cpu_ns(program.pid)
            when, state = status_when(pushed["message"])
            if state != "CorrectDeviceConnected":
                raise harness.Failure("the device session ended during the flood: " + state)
    seconds = when - start_wall
    size = flood_bytes(commands)
    return {
        "seconds": seconds,
        "bytes_per_s": size / seconds,
        "cpu_ns_per_byte": (cpu_after - cpu_before) / size,
        "cpu_share_of_a_core": (cpu_after - cpu_before) / 1e9 / seconds,
    }


def through_plain_reader(device, commands):
    """The same flood read by a plain reader of the pty, 64 KiB at a time."""
    fd = os.open(device.link, os.O_RDWR | os.O_NOCTTY)
    try:
        tty.setraw(fd)
        expected = flood_bytes(commands) + 3  # and at least the reply's frame header
        start = time.monotonic()
        send_flood(device, commands)
        got = 0
        deadline = start + 120
        while got < expected:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise harness.Failure("the plain reader did not get the flood in time")
            got += len(os.read(fd, 1 << 16))
        seconds = time.monotonic() - start
    finally:
        os.close(fd)
    return {"seconds": seconds, "bytes_per_s": flood_bytes(commands) / seconds}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--megabytes", type=float, default=8)
    parser.add_argument("--repeats", type=int, default=3)
    options = parser.parse_args()
    commands = max(1, int(options.megabytes * 1e6 / (FRAMES_PER_COMMAND * len(ECHO_FRAME))))

    ours = []
    plain = []
    harness.realtime_self()
    with harness.scratch() as folder, harness.fake_device(folder, realtime=True) as device:
        drain = Drain(device)
        drain.start()
        for repeat in range(options.repeats):
            ours.append(through_program(device, commands))
            drain.wait_closed()
            harness.log(repeat, "program", ours[-1])
            plain.append(through_plain_reader(device, commands))
            drain.wait_closed()
            harness.log(repeat, "plain reader", plain[-1])
        if drain.errors:
            raise harness.Failure("the fake device reported errors: %s" % drain.errors[:3])

    harness.report(
        "device_to_host",
        {
            "bytes_per_run": flood_bytes(commands),
            "frame_bytes": len(ECHO_FRAME),
            "repeats": options.repeats,
            "program_bytes_per_s": harness.summary([r["bytes_per_s"] for r in ours]),
            "program_cpu_ns_per_byte": harness.summary([r["cpu_ns_per_byte"] for r in ours]),
            "plain_reader_bytes_per_s": harness.summary([r["bytes_per_s"] for r in plain]),
            "runs": {"program": ours, "plain_reader": plain},
        },
    )


if __name__ == "__main__":
    main()
