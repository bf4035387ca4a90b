#!/usr/bin/python3
"""Command flood: one browser sends set_chan far faster than the device takes
commands (about ten a second) while the fake device reads every frame. The
figures are what that browser sees (the longest cmd_queue, the largest push),
the program's resident memory, how many commands were refused at the queue's
bound, and how many reached the device.

    bench/command_flood.py [--rate 300] [--seconds 60]
"""

import argparse
import json
import os
import subprocess
import time

import harness


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rate", type=int, default=300, help="commands a second")
    parser.add_argument("--seconds", type=int, default=60)
    options = parser.parse_args()

    seen = {"longest_queue": 0, "largest_push": 0, "pushes": 0, "delivered": 0}

    def browser_line(line):
        event = json.loads(line)
        if "message" in event:
            record = event["message"]["command"]["callback_args"][0]
            seen["pushes"] += 1
            seen["longest_queue"] = max(seen["longest_queue"], len(record["cmd_queue"]))
            seen["largest_push"] = max(seen["largest_push"], len(json.dumps(event["message"])))

    def device_line(line):
        if json.loads(line).get("kind") == "SetChannel":
            seen["delivered"] += 1

    with harness.scratch() as folder, harness.fake_device(folder) as device:
        port = harness.free_port_pair()
        log_path = os.path.join(folder, "host.log")
        with open(log_path, "wb") as log, harness.host(device.link, port, log=log) as program:
            rss_start_kb = harness.status_kb(program.pid, "VmRSS")
            rss_peak_kb = rss_start_kb
            hold = ["hold", "--ws-port", str(port + 1), "--browsers", "1", "--print-messages"]
            hold += ["--longest", str(options.seconds + 120)]
            with harness.driver(*hold, stdin=subprocess.PIPE, stdout=subprocess.PIPE) as browser:
                lines = harness.LineReader(browser.stdout)
                lines.json_until(lambda e: "ready" in e, 30)
                start = time.monotonic()
                sent = 0
                while time.monotonic() - start < options.seconds:
                    due = int((time.monotonic() - start) * options.rate)
                    while sent < due:
                        sent += 1
                        browser.stdin.write(b"send %d\n" % (1000 + sent % 60000))
                    browser.stdin.flush()
                    harness.drain(lines, browser_line)
                    harness.drain(device.events, device_line)
                    rss_peak_kb = max(rss_peak_kb, harness.status_kb(program.pid, "VmRSS"))
                    time.sleep(0.002)
                # Let the queue drain before the figures are taken.
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline:
                    harness.drain(lines, browser_line)
                    harness.drain(device.events, device_line)
                    time.sleep(0.05)
                    with open(log_path, "rb") as f:
                        refused = f.read().count(b"command queue full")
                    if seen["delivered"] >= sent - refused:
                        break
                rss_end_kb = harness.status_kb(program.pid, "VmRSS")

    harness.report(
        "command_flood",
        {
            "rate_per_s": options.rate,
            "seconds": options.seconds,
            "sent": sent,
            "refused": refused,
            "delivered": seen["delivered"],
            "pushes_seen": seen["pushes"],
            "longest_queue": seen["longest_queue"],
            "largest_push_bytes": seen["largest_push"],
            "rss_start_kb": rss_start_kb,
            "rss_peak_kb": rss_peak_kb,
            "rss_end_kb": rss_end_kb,
        },
    )


if __name__ == "__main__":
    main()
