#!/usr/bin/python3
"""Command to the wire: a browser sends set_chan; the figure is the time until
the fake device has received the SetChannel frame. The commands are sent at
random moments, so they fall anywhere in the serial loop's pass. Beside it, in
the same run, the pass pacing: commands queued together leave one per pass,
and the spacing of their arrival is the pass time.

    bench/command_to_wire.py [--rounds 200] [--burst 10]
"""

import argparse
import json
import random
import select
import subprocess
import time

import harness


class Rig:
    """The fake device and one browser, their events stamped on arrival."""

    def __init__(self, device, browser):
        self.device = device
        self.browser = browser
        self.browser_lines = harness.LineReader(browser.stdout)

    def send(self, intensity):
        self.browser.stdin.write(b"send %d\n" % intensity)
        self.browser.stdin.flush()

    def sent_at(self, intensity):
        event = self.browser_lines.json_until(lambda e: e.get("sent") == intensity, 10)
        return event["t_ns"]

    def frames(self, wanted, limit):
        """Arrival times (monotonic ns) of the SetChannel frames carrying the
        intensities in `wanted`, as the device reports them."""
        arrived = {}
        deadline = time.monotonic() + limit
        events = self.device.events
        while len(arrived) < len(wanted):
            while not events.has_line():
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([events], [], [], left)[0]:
                    raise harness.Failure("the device did not get every command in time")
                if not events.fill():
                    raise harness.Failure("the fake device ended")
            stamp = time.monotonic_ns()
            event = json.loads(events.take())
            if event.get("event") == "frame" and event.get("kind") == "SetChannel":
                intensity = event["message"][1]["intensity"]
                if intensity in wanted:
                    arrived[intensity] = stamp
        return arrived


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=200)
    parser.add_argument("--burst", type=int, default=10)
    options = parser.parse_args()

    latencies_ms = []
    spacing_ms = []
    harness.realtime_self()
    with harness.scratch() as folder, harness.fake_device(folder, realtime=True) as device:
        port = harness.free_port_pair()
        with harness.host(device.link, port, realtime=True):
            hold = ["hold", "--ws-port", str(port + 1), "--browsers", "1"]
            with harness.driver(
                *hold, realtime=True, stdin=subprocess.PIPE, stdout=subprocess.PIPE
            ) as browser:
                rig = Rig(device, browser)
                rig.browser_lines.json_until(lambda e: "ready" in e, 30)
                intensity = 30000
                for _ in range(options.rounds):
                    time.sleep(random.uniform(0.0, 0.15))
                    intensity += 1
                    rig.send(intensity)
                    sent = rig.sent_at(intensity)
                    arrived = rig.frames({intensity}, 5)[intensity]
                    latencies_ms.append((arrived - sent) / 1e6)
                # The pacing: a burst queued at once leaves one command per pass.
                for _ in range(3):
                    burst = [intensity + 1 + k for k in range(options.burst)]
                    intensity = burst[-1]
                    for value in burst:
                        rig.send(value)
                    arrived = rig.frames(set(burst), 10 + options.burst)
                    times = [arrived[value] for value in burst]
                    spacing_ms += [(b - a) / 1e6 for a, b in zip(times, times[1:])]
                    time.sleep(0.3)

    harness.report(
        "command_to_wire",
        {
            "rounds": options.rounds,
            "command_to_frame_ms": harness.summary(latencies_ms),
            "pass_spacing_ms": harness.summary(spacing_ms),
        },
    )


if __name__ == "__main__":
    main()
