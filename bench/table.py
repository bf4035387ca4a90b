#!/usr/bin/python3
"""Prints the figures in bench/results/ as the Markdown table of
docs/performance.md: figure, ours, comparison, ratio, target.

    bench/table.py [RESULTS_FOLDER]
"""

import json
import os
import sys

import harness


def load(folder, name):
    path = os.path.join(folder, name + ".json")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def us(value):
    return "%.0f µs" % value if value < 1000 else "%.2f ms" % (value / 1000)


def row(cells):
    print("| " + " | ".join(cells) + " |")


def fanout_rows(result):
    for count, servers in result["browsers"].items():
        ours = servers["program"]["every_browser_us"]
        base = servers["push_reference"]["every_browser_us"]
        target = "p99 ≤ 2 ms" if count == "100" else ""
        row([
            "(1) push fan-out, %s browser%s: set_chan until every browser has the change"
            % (count, "" if count == "1" else "s"),
            "median %s, p99 %s" % (us(ours["median"]), us(ours["p99"])),
            "bare Beast push: median %s, p99 %s" % (us(base["median"]), us(base["p99"])),
            "%.1f× (median), %.1f× (p99)" % (ours["median"] / base["median"], ours["p99"] / base["p99"]),
            target,
        ])


def command_rows(result):
    ours = result["command_to_frame_ms"]
    pace = result["pass_spacing_ms"]
    row([
        "(2) command to the wire: set_chan until the device has the SetChannel frame",
        "median %.1f ms, p99 %.1f ms" % (ours["median"], ours["p99"]),
        "pass pacing (one command per pass): median %.1f ms" % pace["median"],
        "p99 − pass = %+.1f ms" % (ours["p99"] - pace["median"]),
        "p99 ≤ pass + 1 ms",
    ])


def device_rows(result):
    ours = result["program_bytes_per_s"]
    plain = result["plain_reader_bytes_per_s"]
    cpu = result["program_cpu_ns_per_byte"]
    row([
        "(3) device to host: echo frames back to back, every one handled",
        "median %.2f MB/s, slowest %.2f MB/s; CPU %.0f ns/byte"
        % (ours["median"] / 1e6, min(r["bytes_per_s"] for r in result["runs"]["program"]) / 1e6,
           cpu["median"]),
        "plain reader of the same pty: median %.2f MB/s" % (plain["median"] / 1e6),
        "%.2f×" % (ours["median"] / plain["median"]),
        "≥ 1.2 MB/s",
    ])


def http_rows(result):
    for path, figures in result["paths"].items():
        ours = figures["ours_requests_per_s"]
        nginx = figures["nginx_requests_per_s"]
        row([
            "(4) HTTP, wrk, %d connections, keep-alive: %s" % (result["connections"], path),
            "median %.0f req/s" % ours["median"],
            "nginx, same file from disk: median %.0f req/s" % nginx["median"],
            "%.2f×" % figures["ratio_of_medians"],
            "≥ 0.5×",
        ])


def idle_rows(result):
    scenarios = result["scenarios"]
    pace = scenarios.get("pace_reference_on_fake_device")
    names = {
        "no_device_no_browser": ("no device, no browser", "< 0.1 % CPU"),
        "fake_device_no_browser": ("fake device, no browser", "< 0.1 % CPU"),
    }
    for key, figures in scenarios.items():
        if key == "pace_reference_on_fake_device":
            continue
        label, target = names.get(key, ("fake device, %s" % key.split("_", 2)[2].replace("_", " "),
                                        "RSS < 16 MB"))
        comparison = ""
        ratio = ""
        if pace and key != "no_device_no_browser":
            comparison = "idle pacing alone (pace_reference): %.3f %%" % pace["cpu_percent_of_a_core"]
            ratio = "%.1f×" % (figures["cpu_percent_of_a_core"] / pace["cpu_percent_of_a_core"])
        row([
            "(5) idle %d s: %s" % (result["seconds"], label),
            "CPU %.3f %% of a core (per second: median %.3f %%, p99 %.3f %%); RSS %.1f MB"
            % (figures["cpu_percent_of_a_core"], figures["cpu_percent_per_second"]["median"],
               figures["cpu_percent_per_second"]["p99"], figures["rss_kb"] / 1024),
            comparison,
            ratio,
            target,
        ])


def startup_rows(result):
    ours = result["program_ms"]
    nginx = result["nginx_ms"]
    row([
        "(6) start-up: exec until the WebSocket port accepts, --no-browser",
        "median %.1f ms, p99 %.1f ms" % (ours["median"], ours["p99"]),
        "nginx, exec until its port accepts: median %.1f ms" % nginx["median"],
        "%.2f×" % (ours["median"] / nginx["median"]),
        "",
    ])


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(harness.TOP, "bench", "results")
    row(["figure", "ours", "comparison", "ratio", "target"])
    row(["---"] * 5)
    for name, rows in (
        ("fanout", fanout_rows),
        ("command_to_wire", command_rows),
        ("device_to_host", device_rows),
        ("http_throughput", http_rows),
        ("idle", idle_rows),
        ("startup", startup_rows),
    ):
        result = load(folder, name)
        if result is not None:
            rows(result)


if __name__ == "__main__":
    main()
