#!/usr/bin/env bash
# Builds the libFuzzer targets (preset `fuzz`: clang, ASan + UBSan) and runs them all at once,
# each for SECONDS (default 20), from seeds that fuzz_seeds writes. A crash, a failed invariant
# or a sanitizer report fails the run: its log is printed with the input that caused it, in
# hex, and the input stays in build/fuzz/artifacts/.
#
#   scripts/fuzz.sh [SECONDS]            e.g. scripts/fuzz.sh 3600 for an hour each
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzzers -j "${JOBS:-$(nproc)}" >/dev/null
build=build/fuzz/fuzz
work=build/fuzz/corpus
artifacts=build/fuzz/artifacts
mkdir -p "$work" "$artifacts"
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
"$build/fuzz_seeds" "$seeds"

targets=(fuzz_frame_receiver fuzz_log_scanner fuzz_log_repair fuzz_time_index fuzz_scenario
  fuzz_key_decoder fuzz_command_lines fuzz_request_rules)
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  rm -f "$artifacts/$t"-*  # only this run's finds are reported
  # New finds go into the working corpus (kept between runs); the seeds are read only.
  "$build/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$t-" \
    "$work/$t" "$seeds/$t" >"$artifacts/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for k in "${!targets[@]}"; do
  t=${targets[$k]}
  if wait "${pids[$k]}"; then
    runs=$(grep -ho 'stat::number_of_executed_units: *[0-9]*' "$artifacts/$t.log" | tail -1 |
      grep -o '[0-9]*$' || echo "?")
    echo "fuzz: $t ok, $runs runs in ${seconds} s"
  else
    failed=1
    echo "fuzz: $t FAILED; its log:"
    cat "$artifacts/$t.log"
    for input in "$artifacts/$t"-*; do
      [ -f "$input" ] || continue
      echo "fuzz: reproducing input $input ($(stat -c %s "$input") bytes), rerun with: $build/$t $input"
      od -A d -t x1 "$input" | head -40
    done
  fi
done
exit "$failed"
