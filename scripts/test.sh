#!/usr/bin/env bash
# The one test command: installs what is missing, then builds and runs the whole suite twice,
# plainly and under AddressSanitizer + UndefinedBehaviorSanitizer, runs the tests that start
# threads under ThreadSanitizer (CTest label "threads"), builds and checks the Debian package
# (scripts/package_check.sh), runs the serial code against real kernel drivers in a
# QEMU guest (testing/guest/run.sh) and the package under a real systemd in Debian guests that
# lose their power (testing/pi/run.sh), and runs every fuzz target for a short, fixed time.
#
# Steps that do not get in each other's way run at once: first every build (the suites', the
# packages' and the fuzzers'), then the tests beside the package's checks and the fuzzers,
# then the guests, which want the cores to themselves for their timing, as the tests want them
# free of compilers. Each step's output is printed whole when it ends. The run ends with one line
# per step (passed, failed, skipped or not run, and its time) and fails when any step failed
# or did not run. A step that cannot run on this machine is skipped and says what was not
# checked; under CI=true (as .ci/run runs it) that is a failure.
#
#   JOBS=N scripts/test.sh      (default: every core)
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
export JOBS=$jobs
half=$(((jobs + 1) / 2))
steps=$(mktemp -d)
trap 'rm -rf "$steps"' EXIT
order=()

# step NAME COMMAND...: runs one step, its output into its log; exit 77 means skipped. The
# log is printed whole, under a lock, so that steps running at once do not mix their lines.
step() {
  local name=$1 slug started rc
  shift
  slug=${name// /-}
  started=$SECONDS
  "$@" >"$steps/$slug.log" 2>&1
  rc=$?
  echo "$rc $((SECONDS - started))" >"$steps/$slug.result"
  {
    flock 9
    echo "== $name"
    cat "$steps/$slug.log"
  } 9>"$steps/.print"
  return "$rc"
}
# declare NAME...: the steps of the closing table, in its order.
declare_steps() { order+=("$@"); }

# tests PRESET: the preset's whole suite; a test that was skipped makes the step skipped.
tests() {
  local out rc
  out=$(ctest --preset "$1" -j "$half" 2>&1)
  rc=$?
  printf '%s\n' "$out"
  ((rc == 0)) || return "$rc"
  if grep -q -E '\((Skipped|Disabled)\)|\*\*\*Skipped|\*\*\*Not Run' <<<"$out"; then
    if [ "${CI:-}" = true ]; then
      echo "tests: FAIL tests were skipped under CI=true"
      return 1
    fi
    echo "tests: some tests were skipped (listed above): they were not checked"
    return 77
  fi
}
# build PRESET [TARGET]: one of the builds that run at once, each with half the jobs.
build() {
  cmake --preset "$1" >/dev/null &&
    cmake --build --preset "$1" ${2:+--target "$2"} -j "$half" -- -l "$jobs"
}
# The Debian packages' and the fuzzers' builds, for their steps to find made; the arm64 one
# where its cross compiler is (the package check says what else it needs).
other_builds() {
  build package && build fuzz fuzzers || return 1
  if command -v aarch64-linux-gnu-g++ >/dev/null; then build package-arm64; fi
}
# ok STEP: true when STEP ran and did not fail.
ok() {
  local rc
  read -r rc _ 2>/dev/null <"$steps/${1// /-}.result" && ((rc == 0 || rc == 77))
}

declare_steps setup "dev build" "asan build" "tsan build" "other builds" "dev tests" \
  "asan tests" "tsan tests" package fuzz "serial guest" "pi guests"
if step setup bash scripts/setup.sh; then
  # The builds at once, then the tests beside the package's checks and the fuzzers.
  step "dev build" build dev &
  step "asan build" build asan &
  step "tsan build" build tsan thread_tests &
  step "other builds" other_builds &
  wait
  ok "dev build" && step "dev tests" tests dev &
  ok "asan build" && step "asan tests" tests asan &
  ok "tsan build" && step "tsan tests" tests tsan &
  ok "other builds" && step package bash scripts/package_check.sh &
  ok "other builds" && step fuzz bash scripts/fuzz.sh 20 &
  wait
  # The guests last, on cores of their own: their checks time plugs, stops and power cuts.
  ok "dev build" && step "serial guest" bash testing/guest/run.sh build/dev &
  ok "dev build" && ok package && step "pi guests" bash testing/pi/run.sh build/dev &
  wait
fi

# The closing table: one line per step.
echo "== summary"
status=0
for name in "${order[@]}"; do
  slug=${name// /-}
  result="not run"
  seconds=""
  if [ -e "$steps/$slug.result" ]; then
    read -r rc seconds <"$steps/$slug.result"
    case $rc in
      0) result=passed ;;
      77) result=skipped ;;
      *) result=failed ;;
    esac
  fi
  why=""
  if [ "$result" = skipped ]; then
    why=$(grep -m 1 -i 'not checked' "$steps/$slug.log" | sed 's/^ *//')
    [ "${CI:-}" = true ] && status=1
  fi
  [ "$result" = failed ] || [ "$result" = "not run" ] && status=1
  printf '%-14s %-8s %6s  %s\n' "$name" "$result" "${seconds:+$seconds s}" "$why"
done
printf '%-14s %-8s %6s\n' "all" "$([ "$status" = 0 ] && echo passed || echo failed)" "$SECONDS s"
exit "$status"
