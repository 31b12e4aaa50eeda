#!/usr/bin/env bash
# Runs dtcview against the simulated controller: installs what is missing, builds the two
# programs, starts ebcmsim with the demo fault memory, runs the viewer in this terminal and
# stops the simulator when the viewer ends. Extra arguments go to dtcview (the replay factor).
# A log abs_4.DAT in the current directory can be replayed with PgUp; `scripts/demo.sh --lang en`
# shows it in English (the catalogue from the build tree).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/setup.sh"
cmake --preset release -S "$top" >/dev/null
cmake --build "$top/build/release" --target dtcview ebcmsim catalogue -j "$(nproc)" >/dev/null

work="$(mktemp -d)"
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$top/build/release/tools/ebcmsim/ebcmsim" --scenario "$top/tools/ebcmsim/scenarios/demo.txt" \
  --link "$work/aldl" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -e "$work/aldl" ] && break; sleep 0.05; done
[ -e "$work/aldl" ] || { echo "demo: the simulator did not start:" >&2; cat "$work/sim.out" >&2; exit 1; }

status=0
ALDL_PORT="$work/aldl" DTCVIEW_LOCALEDIR="${DTCVIEW_LOCALEDIR:-$top/build/release/locale}" \
  "$top/build/release/viewer/dtcview" "$@" || status=$?
exit "$status"
