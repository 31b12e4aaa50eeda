#!/usr/bin/env bash
# Continuous polling on the paced simulated module: datrak and dtcview against min_client (the
# least a program can do for the same exchange) and frugal_client (the fewest wakeups it can do
# it with): polls/s, turnaround, CPU, wakeups, system calls, and the ratios to both; then
# poll_bench's rate for the link alone with either setting.
# Usage: bench/poll_rate.sh [SECONDS] [ROUNDS]   (default 20 s per program, 3 rounds)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
rounds=${2:-3}
cmake --preset release >/dev/null
cmake --build --preset release --target poll_bench min_client frugal_client ebcmsim datrak dtcview >/dev/null
python3 bench/poll_compare.py build/release --seconds "$seconds" --rounds "$rounds"
dir=$(mktemp -d)
trap 'kill "$sim" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$dir"' EXIT
build/release/tools/ebcmsim/ebcmsim --link "$dir/aldl" >"$dir/out" &
sim=$!
for _ in $(seq 100); do [ -s "$dir/out" ] && break; sleep 0.05; done
for setting in viewer logger; do
  ALDL_PORT="$dir/aldl" build/release/bench/poll_bench "$seconds" "$setting"
done
