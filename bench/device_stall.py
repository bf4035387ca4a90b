#!/usr/bin/python3
"""Device stall: the fake device stops reading the line for a while as a busy
device would, while one browser sends set_chan at a steady rate; then it reads
again. The figures are how many accepted commands reached the device (once, in
order), how many frames arrived undecodable, how many sessions ended, whether
the line was full when the device read again, and the connection state shown
at the end.

    bench/device_stall.py [--rate 12] [--seconds 30] [--stall 30]
"""

import argparse
import json
import os
import subprocess
import time

import harness

FIRST_INTENSITY = 1000


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rate", type=int, default=12, help="commands a second")
    parser.add_argument("--seconds", type=int, default=30, help="how long commands are sent")
    parser.add_argument("--stall", type=float, default=30, help="seconds the device does not read")
    options = parser.parse_args()

    seen = {"accepted": [], "delivered": [], "undecodable": 0, "resumed": None, "last": None}

    def browser_line(line):
        event = json.loads(line)
        if "message" not in event:
            return
        record = event["message"]["command"]["callback_args"][0]
        seen["last"] = record
        shown = record["device"]["ch1"]["intensity"] - FIRST_INTENSITY
        if shown > 0 and (not seen["accepted"] or seen["accepted"][-1] != shown):
            seen["accepted"].append(shown)

    def device_line(line):
        event = json.loads(line)
        if event.get("event") == "reading_resumed":
            seen["resumed"] = event
        elif event.get("kind") == "SetChannel":
            seen["delivered"].append(event["message"][1]["intensity"] - FIRST_INTENSITY)
        elif event.get("kind") == "undecodable":
            seen["undecodable"] += 1

    with harness.scratch() as folder, harness.fake_device(folder) as device:
        port = harness.free_port_pair()
        log_path = os.path.join(folder, "host.log")
        with open(log_path, "wb") as log, harness.host(device.link, port, log=log):
            hold = ["hold", "--ws-port", str(port + 1), "--browsers", "1", "--print-messages"]
            hold += ["--longest", str(options.seconds + 180)]
            with harness.driver(*hold, stdin=subprocess.PIPE, stdout=subprocess.PIPE) as browser:
                lines = harness.LineReader(browser.stdout)
                lines.json_until(lambda e: "ready" in e, 30)
                device.events.json_until(lambda e: e.get("event") == "answered", 10)
                device.command(cmd="stop_reading", seconds=options.stall)
                start = time.monotonic()
                sent = 0
                total = options.seconds * options.rate
                while sent < total:
                    due = min(int((time.monotonic() - start) * options.rate) + 1, total)
                    while sent < due:
                        sent += 1
                        browser.stdin.write(b"send %d\n" % (FIRST_INTENSITY + sent))
                    browser.stdin.flush()
                    harness.drain(lines, browser_line)
                    harness.drain(device.events, device_line)
                    time.sleep(0.005)
                # Wait until the device reads again and the queue is empty, or give up.
                deadline = time.monotonic() + max(0.0, options.stall - options.seconds) + 90
                while time.monotonic() < deadline:
                    harness.drain(lines, browser_line)
                    harness.drain(device.events, device_line)
                    last = seen["last"]
                    if seen["resumed"] and last is not None and not last["cmd_queue"]:
                        if len(seen["delivered"]) >= len(seen["accepted"]):
                            break
                    time.sleep(0.05)
            with open(log_path, "rb") as f:
                host_log = f.read()

    accepted = seen["accepted"]
    delivered = seen["delivered"]
    state = seen["last"]["device_connection_status"]["state"] if seen["last"] else None
    harness.report(
        "device_stall",
        {
            "rate_per_s": options.rate,
            "seconds": options.seconds,
            "stall_s": options.stall,
            "sent": sent,
            "refused": host_log.count(b"command queue full"),
            "accepted": len(accepted),
            "delivered_frames": len(delivered),
            "accepted_never_delivered": len(set(accepted) - set(delivered)),
            "delivered_more_than_once": len(delivered) - len(set(delivered)),
            "delivered_in_order": delivered == sorted(set(delivered)),
            "undecodable_frames": seen["undecodable"],
            "sessions_ended": host_log.count(b"ERROR:vemo_host_server: Error("),
            "line_full_when_reading_resumed": bool(seen["resumed"] and seen["resumed"]["full"]),
            "state_at_end": state,
        },
    )


if __name__ == "__main__":
    main()
