#!/usr/bin/env bash
# Builds the program, the load driver and the reference server, then measures
# every whole-program figure in turn; each leaves its JSON in bench/results/.
# Takes about 15 minutes. Set VEMO_BUILD_DIR to use another build folder.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
build="${VEMO_BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEMO_BENCH=ON >/dev/null
cmake --build "$build" --target vemo_led_host load_driver push_reference pace_reference \
  vemo_micro_bench
export VEMO_BUILD_DIR="$top/$build"

mkdir -p bench/results
"$build/bench/vemo_micro_bench" --benchmark_out=bench/results/micro.json \
  --benchmark_out_format=json
for figure in fanout command_to_wire device_to_host http_throughput idle startup; do
  echo "== $figure" >&2
  /usr/bin/python3 "bench/$figure.py" >/dev/null
done
