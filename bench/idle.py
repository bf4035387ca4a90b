#!/usr/bin/python3
"""Idle cost: the program's CPU time and resident memory over a quiet period,
with no device and no browser, with the fake device, and with the fake device
and 100 browsers connected, one after the other in one run. Beside them,
pace_reference on the same fake device: the device opened as the program
opens it and read with 100 ms waits and nothing else, the cost of the serial
loop's idle pacing alone. CPU is sampled every second (the scheduler's
per-thread run time, summed over threads).

    bench/idle.py [--seconds 60] [--browsers 100]
"""

import argparse
import os
import subprocess
import time

import harness


def measure(program, seconds, settle=2):
    time.sleep(settle)  # start-up and the first connections settle
    per_second = []
    before = start = harness.cpu_ns(program.pid)
    for _ in range(seconds):
        time.sleep(1)
        now = harness.cpu_ns(program.pid)
        per_second.append((now - before) / 1e9 * 100)
        before = now
    if program.poll() is not None:
        raise harness.Failure("the program ended during the idle period")
    return {
        "cpu_percent_of_a_core": (before - start) / 1e9 / seconds * 100,
        "cpu_percent_per_second": harness.summary(per_second),
        "rss_kb": harness.status_kb(program.pid, "VmRSS"),
        "peak_rss_kb": harness.status_kb(program.pid, "VmHWM"),
        "threads": harness.thread_count(program.pid),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--browsers", type=int, default=100)
    options = parser.parse_args()

    figures = {}
    with harness.scratch() as folder:
        port = harness.free_port_pair()
        with harness.host(os.path.join(folder, "no-device"), port) as program:
            figures["no_device_no_browser"] = measure(program, options.seconds)
            harness.log("no device", figures["no_device_no_browser"])

        with harness.fake_device(folder) as device:
            port = harness.free_port_pair()
            with harness.host(device.link, port) as program:
                figures["fake_device_no_browser"] = measure(program, options.seconds)
                harness.log("fake device", figures["fake_device_no_browser"])
            # The next holder of the line gets the fresh pty the device makes once
            # it has seen the program close it.
            device.events.json_until(lambda e: e.get("event") == "closed", 10)

            with harness.child([harness.pace_reference_binary(), device.link]) as pacer:
                figures["pace_reference_on_fake_device"] = measure(pacer, options.seconds)
                harness.log("pace reference", figures["pace_reference_on_fake_device"])
            device.events.json_until(lambda e: e.get("event") == "closed", 10)

            port = harness.free_port_pair()
            with harness.host(device.link, port) as program:
                hold = ["hold", "--ws-port", str(port + 1), "--browsers", str(options.browsers)]
                with harness.driver(*hold, stdin=subprocess.PIPE, stdout=subprocess.PIPE) as crowd:
                    harness.LineReader(crowd.stdout).json_until(lambda e: "ready" in e, 60)
                    key = "fake_device_%d_browsers" % options.browsers
                    figures[key] = measure(program, options.seconds)
                    if crowd.poll() is not None:
                        raise harness.Failure("a browser lost its connection during the period")
                    harness.log("browsers", figures[key])

    harness.report("idle", {"seconds": options.seconds, "scenarios": figures})


if __name__ == "__main__":
    main()
