#!/usr/bin/env bash
# The Pi in the van, for real: the Debian package under a real systemd and udev, in QEMU guests
# of Debian 12 (software CPU, two cores each), with the ALDL cable a QEMU USB-serial chip wired
# to ebcmsim on this machine. One guest is installed with dpkg -i as the README says and has the
# cable plugged in, pulled and plugged at boot, the unit stopped, its restarts and a vfat stick
# put to the test; beside it, chains of guests lose their power (QEMU killed) at random moments
# while they record, on ext4 and vfat, on a disk throttled to 20 I/O operations a second as an
# SD card is and on a normal one, and each next boot checks what survived against the module's
# trace. The work is testing/pi/van.py's.
#
#   testing/pi/run.sh [BUILD_DIR] [--cuts N] [--chains N] [--deb PACKAGE] [--verbose]
#
# BUILD_DIR (default build/dev) holds ebcmsim; the package is build/package's (built when
# missing). The guest's system is built once with mmdebstrap from this machine's apt sources
# and kept, with the kernel, in ~/.cache/dtcview/pi, outside every build folder, so that a new
# clone reuses it. Without QEMU, mmdebstrap or the kernel package it says in one line what was
# not checked and exits 77; under CI=true that is a failure (exit 1). A failed download, a
# failed mmdebstrap or a package that cannot be built fails everywhere. Ends with "N passed,
# N failed"; exit 1 when any check failed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=$top/build/dev
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  build=$1
  shift
fi
deb=""
args=()
while [ $# -gt 0 ]; do
  case $1 in
    --deb) deb=$2; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
skip() {
  if [ "${CI:-}" = true ]; then
    echo "pi: FAIL the Pi guests were not checked: $* (under CI=true a check that cannot run fails)"
    exit 1
  fi
  echo "pi guest skipped: the Pi guests were not checked: $* (scripts/setup.sh installs what they need)"
  exit 77
}
[ -x /usr/bin/python3 ] || skip "python3 is not installed"
[ -x "$build/tools/ebcmsim/ebcmsim" ] || { echo "pi: $build/tools/ebcmsim/ebcmsim is not built"; exit 1; }
if [ -z "$deb" ]; then
  deb=$(ls "$top"/build/package/dtcview_*_amd64.deb 2>/dev/null | head -n 1)
  if [ -z "$deb" ]; then
    (cd "$top" && cmake --preset package >/dev/null && cmake --build --preset package >/dev/null &&
      cd build/package && cpack -G DEB >/dev/null) || { echo "pi: FAIL the package cannot be built"; exit 1; }
    deb=$(ls "$top"/build/package/dtcview_*_amd64.deb 2>/dev/null | head -n 1)
  fi
fi
exec /usr/bin/python3 "$here/van.py" --build "$build" --deb "$deb" "${args[@]}"
