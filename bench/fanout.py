#!/usr/bin/python3
"""Push fan-out: with 1, 10 and 100 browsers connected, one of them sends
set_chan; the round's figure is the time until every browser has received a
record holding the change. One program run with the fake device attached;
beside it, with the same driver, push_reference: a bare Beast server on one
event loop that sends one record of the same size to every connection, the
least such a push costs here (the driver's own reading included). Browser
counts and servers take turns, each repeated.

    bench/fanout.py [--rounds 200] [--repeats 3] [--browsers 1,10,100]
"""

import argparse
import json
import subprocess

import harness


def fanout_run(ws_port, browsers, rounds):
    argv = harness.with_priority([
        harness.driver_binary(),
        "fanout",
        "--ws-port",
        str(ws_port),
        "--browsers",
        str(browsers),
        "--rounds",
        str(rounds),
    ], True)
    done = subprocess.run(argv, capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise harness.Failure("fan-out with %d browsers failed: %s" % (browsers, done.stderr))
    return json.loads(done.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=200)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--browsers", default="1,10,100")
    options = parser.parse_args()
    counts = [int(n) for n in options.browsers.split(",")]

    servers = ("program", "push_reference")
    every = {(s, n): [] for s in servers for n in counts}
    first = {(s, n): [] for s in servers for n in counts}
    run_medians = {(s, n): [] for s in servers for n in counts}
    with harness.scratch() as folder, harness.fake_device(folder, realtime=True) as device:
        port = harness.free_port_pair()
        reference_port = harness.free_port_pair()
        reference_argv = [harness.reference_binary(), str(reference_port)]
        with harness.host(device.link, port, realtime=True), harness.child(
            reference_argv, realtime=True
        ) as reference:
            harness.wait_accepting(reference_port, reference)
            ws_ports = {"program": port + 1, "push_reference": reference_port}
            for repeat in range(options.repeats):
                for n in counts:
                    for server in servers:
                        result = fanout_run(ws_ports[server], n, options.rounds)
                        every[server, n] += result["every_us"]
                        first[server, n] += result["first_us"]
                        run_medians[server, n].append(harness.summary(result["every_us"])["median"])
                        harness.log(repeat, n, server, harness.summary(result["every_us"]))

    harness.report(
        "fanout",
        {
            "rounds_per_run": options.rounds,
            "repeats": options.repeats,
            "browsers": {
                str(n): {
                    server: {
                        "every_browser_us": harness.summary(every[server, n]),
                        "first_browser_us": harness.summary(first[server, n]),
                        "run_medians_us": run_medians[server, n],
                    }
                    for server in servers
                }
                for n in counts
            },
        },
    )


if __name__ == "__main__":
    main()
