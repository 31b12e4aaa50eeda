#!/usr/bin/env bash
# Finds the tests that pass only on an idle machine: builds the dev, asan and tsan suites, then
# runs the three at once, each test up to N times (`ctest --repeat until-fail:N`), while a
# bounded load keeps every core busy beside them. A test that failed is then run alone for the
# rest of its N runs, still beside the load. Ends with each test that failed at least once: in
# which suites, how many of its N runs failed and on which run it first did; the failures'
# output is in the suites' logs it names. Fails when any test failed. Not part of CI's run (it
# takes about N times the suites' time); run it after a change to timing, waits, threads or the
# test bench.
#
#   scripts/stress_tests.sh [N]           N defaults to 20
#   JOBS=N     build jobs and tests at once across the suites (default: every core)
#   LOAD=N     busy processes beside the tests (default: every core; 0 for none)
#   LOAD_MINUTES=M   the load ends by itself after M minutes (default: 180)
#   STRESS_PRESETS="dev asan"   the suites to run (default: dev asan tsan)
#   STRESS_TESTS=REGEX          only the tests whose names match (ctest -R)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
runs=${1:-20}
jobs=${JOBS:-$(nproc)}
load=${LOAD:-$(nproc)}
load_minutes=${LOAD_MINUTES:-180}
read -r -a presets <<<"${STRESS_PRESETS:-dev asan tsan}"
per_suite=$(((jobs + ${#presets[@]} - 1) / ${#presets[@]}))
logs=build/stress
mkdir -p "$logs"
rm -f "$logs"/*.again.log
case $runs in '' | *[!0-9]* | 0)
  echo "stress_tests: N must be a whole number above 0, not $runs" >&2
  exit 2
  ;;
esac

# The builds first, without the load: a build that fails is no test's fault.
for preset in "${presets[@]}"; do
  target=()
  [ "$preset" = tsan ] && target=(--target thread_tests)
  echo "stress_tests: building $preset"
  if ! { cmake --preset "$preset" >/dev/null &&
    cmake --build --preset "$preset" "${target[@]}" -j "$jobs" -- -l "$jobs" >"$logs/$preset.build.log" 2>&1; }; then
    tail -30 "$logs/$preset.build.log"
    echo "stress_tests: the $preset build failed (its log: $logs/$preset.build.log)" >&2
    exit 1
  fi
done

# The load: one child that starts a spinning process per core, each ending by itself after
# LOAD_MINUTES (timeout), so that nothing is left behind when this script is killed.
load_pid=""
if ((load > 0)); then
  (
    spinners=()
    trap 'kill "${spinners[@]}" 2>/dev/null; exit 0' TERM
    for _ in $(seq "$load"); do
      timeout "$((load_minutes * 60))" sh -c 'while :; do :; done' &
      spinners+=($!)
    done
    wait
  ) &
  load_pid=$!
fi
stop_load() {
  [ -n "$load_pid" ] && kill "$load_pid" 2>/dev/null && wait "$load_pid" 2>/dev/null
  load_pid=""
}
trap stop_load EXIT

echo "stress_tests: ${presets[*]} at once, each test up to $runs times, $per_suite tests at once" \
  "per suite, beside $load busy processes (load before: $(cut -d' ' -f1-3 /proc/loadavg))"
started=$SECONDS
pids=()
for preset in "${presets[@]}"; do
  ctest --preset "$preset" -j "$per_suite" --repeat until-fail:"$runs" \
    ${STRESS_TESTS:+-R "$STRESS_TESTS"} >"$logs/$preset.log" 2>&1 &
  pids+=($!)
done
status=0
for k in "${!presets[@]}"; do
  wait "${pids[$k]}" || status=1
done
echo "stress_tests: the suites took $((SECONDS - started)) s (load at the end:" \
  "$(cut -d' ' -f1-3 /proc/loadavg))"

# A failed test stops repeating at its failure: the run it failed on is the count of its
# result lines in that suite's log. Its remaining runs are then made one at a time, still
# beside the load, to count how often it fails: "preset name first-run failures".
logs_named="$logs/{$(IFS=,; echo "${presets[*]}")}.log"
firsts=$(for preset in "${presets[@]}"; do
  awk -v preset="$preset" '
    match($0, /Test +#[0-9]+: [^ ]+/) {
      name = substr($0, RSTART, RLENGTH)
      sub(/Test +#[0-9]+: /, "", name)
      seen[name]++
      if ($0 ~ /\*\*\*|\(Failed\)|Not Run/) failed[name] = seen[name]
    }
    END { for (n in failed) print preset, n, failed[n] }
  ' "$logs/$preset.log"
done | sort)
report=""
while read -r preset name first; do
  [ -n "$preset" ] || continue
  failures=1
  pattern="^$(sed 's/[][\.*^$+?(){}|]/\\&/g' <<<"$name")\$"
  for ((k = first + 1; k <= runs; k++)); do
    ctest --preset "$preset" -R "$pattern" </dev/null >>"$logs/$preset.again.log" 2>&1 ||
      failures=$((failures + 1))
  done
  report+="$name $preset: failed $failures of $runs runs (first on run $first)"$'\n'
done <<<"$firsts"
stop_load

if [ -n "$report" ]; then
  echo "stress_tests: tests that failed at least once (in how many of the ${#presets[@]} suites):"
  awk -v suites="${#presets[@]}" '
    NF { rest = $0; sub(/^[^ ]+ /, "", rest)
      count[$1]++; line[$1] = line[$1] (line[$1] == "" ? "" : "; ") rest }
    END { for (n in count) printf "  %s  %d of %d (%s)\n", n, count[n], suites, line[n] }' \
    <<<"$report" | sort
  echo "stress_tests: their output is in $logs_named (the runs after the first failure:" \
    "$logs/<preset>.again.log)"
  status=1
elif ((status != 0)); then
  echo "stress_tests: ctest failed without a failed test: see $logs_named"
else
  echo "stress_tests: no test failed in $runs runs of each suite (${presets[*]})"
fi
exit "$status"
