#!/usr/bin/env bash
# Times dtcdump on a log of one million records against a plain sequential read of the same
# file (cat FILE > /dev/null), in the same run, and reports records/s and input MB/s.
# Aims: the summary within 2x the plain read, CSV within 5x; with the time index beside the
# log, each format within 1.5x of the same format without it; and at the end the peak memory
# of the picture and of a summary of a damaged index, at most 64 MB whatever the log.
#
#   bench/dtcdump_bench.sh [BUILD_DIR]     (default build/release, built when missing)
#   RECORDS=N RUNS=N bench/dtcdump_bench.sh
#
# Each figure is the best of RUNS runs from a warm page cache, output to /dev/null. The usual
# log changes its stored codes every 4000 records; a second log changes them in every record,
# the worst case for the formats, which reuse a record's text while its codes stay the same.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
records=${RECORDS:-1000000}
runs=${RUNS:-7}
dump=$build/tools/dtcdump/dtcdump
make_log=$build/tools/dtcdump/tests/dtcdump_make_log
if [ ! -x "$dump" ] || [ ! -x "$make_log" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target dtcdump dtcdump_make_log >/dev/null
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$make_log" drive "$records" "$tmp/drive.dat"
"$make_log" drive "$records" "$tmp/churn.dat" 1
mkdir "$tmp/timed"
cp "$tmp/drive.dat" "$tmp/timed/abs_4.dat"
"$make_log" drive-index "$records" "$tmp/timed/abs_4.tim"
bytes=$(stat -c %s "$tmp/drive.dat")

best_ns() {
  local best="" start end
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    if [ -z "$best" ] || ((end - start < best)); then best=$((end - start)); fi
  done
  echo "$best"
}

report() {  # label, nanoseconds, baseline nanoseconds, aim
  awk -v l="$1" -v t="$2" -v b="$3" -v a="$4" -v r="$records" -v n="$bytes" 'BEGIN {
    printf "%-34s %8.1f ms %7.1f M records/s %7.0f MB/s %5.2fx  %s\n",
           l, t / 1e6, r / (t / 1e9) / 1e6, n / (t / 1e9) / 1e6, t / b, a }'
}

cat "$tmp/drive.dat" "$tmp/churn.dat" "$tmp/timed/"* >/dev/null  # warm the page cache
echo "dtcdump on $records records ($bytes bytes), best of $runs runs"
base=$(best_ns cat "$tmp/drive.dat")
report "cat FILE" "$base" "$base" ""
report "dtcdump --summary" "$(best_ns "$dump" --summary "$tmp/drive.dat")" "$base" "(aim <= 2x)"
report "dtcdump --format csv" "$(best_ns "$dump" --format csv "$tmp/drive.dat")" "$base" "(aim <= 5x)"
report "dtcdump --format json" "$(best_ns "$dump" --format json "$tmp/drive.dat")" "$base" ""
report "dtcdump --format text" "$(best_ns "$dump" "$tmp/drive.dat")" "$base" ""
report "dtcdump --summary, codes churn" "$(best_ns "$dump" --summary "$tmp/churn.dat")" "$base" ""
report "dtcdump --format csv, codes churn" "$(best_ns "$dump" --format csv "$tmp/churn.dat")" "$base" ""

# The same log with its time index beside it, against the same format without one.
timed=$tmp/timed/abs_4.dat
for args in "--summary" "--format csv" "--format json" "--format text"; do
  # shellcheck disable=SC2086
  without=$(best_ns "$dump" $args "$tmp/drive.dat")
  # shellcheck disable=SC2086
  report "dtcdump $args, time index" "$(best_ns "$dump" $args "$timed")" "$base" \
    "$(awk -v w="$without" -v r="$(best_ns "$dump" $args "$timed")" \
       'BEGIN { printf "(%.2fx of without; aim <= 1.5x)", r / w }')"
done

# Peak memory, which must not grow with the input: the picture of a log whose codes change in
# every record, and the summary and picture with an index of a run per record (damaged past
# the most runs a summary lists).
peak_mb() {  # the largest resident size of the command, in MB
  python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print("%.1f" % (resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024))' "$@"
}
mkdir "$tmp/runs"
cp "$tmp/churn.dat" "$tmp/runs/abs_4.dat"
"$make_log" drive-index "$records" "$tmp/runs/abs_4.tim" 1
echo "peak memory (aim <= 64 MB whatever the log)"
printf "%-34s %8s MB\n" "dtcdump --plot, codes churn" "$(peak_mb "$dump" --plot "$tmp/churn.png" "$tmp/churn.dat")"
printf "%-34s %8s MB\n" "dtcdump --summary, a run a record" "$(peak_mb "$dump" --summary "$tmp/runs/abs_4.dat")"
printf "%-34s %8s MB\n" "dtcdump --plot, a run a record" "$(peak_mb "$dump" --plot "$tmp/runs.png" "$tmp/runs/abs_4.dat")"
