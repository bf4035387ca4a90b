#!/usr/bin/env bash
# Runs every benchmark once on a tiny size, so that none of them can rot: the
# micro-benchmarks for a moment each, each whole-program script with a few
# rounds. The figures go to a scratch folder (bench/results/ keeps the real
# ones) and are printed as the table; nothing here judges a timing.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
build="${VEMO_BUILD_DIR:-build}"
export VEMO_BUILD_DIR="$top/$build"
results="$(mktemp -d)"
trap 'rm -rf "$results"' EXIT
export VEMO_BENCH_RESULTS="$results"

"$build/bench/vemo_micro_bench" --benchmark_min_time=0.01
python=/usr/bin/python3
"$python" bench/fanout.py --rounds 3 --repeats 1 --browsers 1,3 >/dev/null
"$python" bench/command_to_wire.py --rounds 3 --burst 2 >/dev/null
"$python" bench/device_to_host.py --megabytes 0.1 --repeats 1 >/dev/null
"$python" bench/http_throughput.py --seconds 1 --repeats 1 --connections 4 --threads 1 >/dev/null
"$python" bench/idle.py --seconds 2 --browsers 3 >/dev/null
"$python" bench/startup.py --repeats 2 >/dev/null
"$python" bench/table.py "$results"
