#!/usr/bin/env bash
# Runs dtcview against the simulated controller: installs what is missing of the demo's few
# packages (`scripts/setup.sh --list demo`), builds the two programs in build/demo, starts
# ebcmsim with the demo fault memory, runs the viewer in this terminal and stops the simulator
# when the viewer ends. Extra arguments go to dtcview (a replay factor, a log file, --lang en).
# A log abs_4.DAT in the current directory can be replayed with PgUp; `scripts/demo.sh --lang en`
# shows it in English (the catalogue from the build tree).
#
# The demo van's codes are no workshop's records: what the viewer keeps (the log of clears
# that Del + J appends to) goes to the demo's own state folder, build/demo/state, never to
# ~/.local/state/dtcview. DTCVIEW_DEMO_BUILD=DIR runs the programs of an existing build DIR
# instead (no packages, no build; the state folder is then DIR/state), as the demo's test does.
#   JOBS=N scripts/demo.sh      (build jobs; default: every core)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${DTCVIEW_DEMO_BUILD:-}"
if [ -z "$build" ]; then
  build="$top/build/demo"
  bash "$top/scripts/setup.sh" demo
  echo "demo: configuring build/demo"
  cmake --preset demo -S "$top" >/dev/null
  echo "demo: building dtcview and ebcmsim (a minute or two the first time)"
  cmake --build "$build" --target dtcview ebcmsim catalogue -j "${JOBS:-$(nproc)}"
fi
state="$build/state"
mkdir -p "$state"
echo "demo: the demo's own records (its log of clears) go to $state/dtcview, not to ~/.local/state"

work="$(mktemp -d)"
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$build/tools/ebcmsim/ebcmsim" --scenario "$top/tools/ebcmsim/scenarios/demo.txt" \
  --link "$work/aldl" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -e "$work/aldl" ] && break; sleep 0.05; done
[ -e "$work/aldl" ] || { echo "demo: the simulator did not start:" >&2; cat "$work/sim.out" >&2; exit 1; }

status=0
ALDL_PORT="$work/aldl" XDG_STATE_HOME="$state" "$build/viewer/dtcview" "$@" || status=$?
clears="$state/dtcview/loeschprotokoll.dat"
[ -e "$clears" ] && echo "demo: the demo's log of clears is $clears (dtcdump reads it)"
exit "$status"
