#!/usr/bin/env bash
# Poll rate and CPU cost of continuous polling against the simulated module, pacing on.
# Usage: bench/poll_rate.sh [SECONDS]   (default 30 per program setting)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
cmake --preset release >/dev/null
cmake --build --preset release --target poll_bench ebcmsim >/dev/null
dir=$(mktemp -d)
trap 'kill "$sim" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$dir"' EXIT
build/release/tools/ebcmsim/ebcmsim --link "$dir/aldl" >"$dir/out" &
sim=$!
for _ in $(seq 100); do [ -s "$dir/out" ] && break; sleep 0.05; done
for setting in viewer logger; do
  ALDL_PORT="$dir/aldl" build/release/bench/poll_bench "$seconds" "$setting"
done
