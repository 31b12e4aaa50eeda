#!/usr/bin/env bash
# The one test command: installs what is missing, then builds and runs the whole suite
# twice, plainly and under AddressSanitizer + UndefinedBehaviorSanitizer, runs the tests that
# start threads under ThreadSanitizer (CTest label "threads"), builds and checks the
# Debian package (scripts/package_check.sh), then, once with the plain build, runs the
# serial code against real kernel drivers in a QEMU guest and the package under a real systemd
# in Debian guests that lose their power (testing/pi/run.sh), and last runs every fuzz target
# for a short, fixed time (all at once).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
for preset in dev asan; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs"
done
echo "== tsan: the tests that start threads, under ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target thread_tests
ctest --preset tsan -j "$jobs"
echo "== package"
bash scripts/package_check.sh
echo "== serial drivers in a guest (dev build)"
bash testing/guest/run.sh build/dev
echo "== the Pi in the van: systemd, udev and power cuts in Debian guests"
bash testing/pi/run.sh build/dev
echo "== fuzz (20 s per target)"
bash scripts/fuzz.sh 20
