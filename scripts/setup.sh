#!/usr/bin/env bash
# Installs the Debian packages a task needs. Idempotent and non-interactive.
#
#   scripts/setup.sh [demo|test|arm64]   installs what is missing of that list (default: test)
#   scripts/setup.sh --list LIST         prints the list's packages, one a line; installs nothing
#
# demo: building and running dtcview and ebcmsim (scripts/demo.sh). test: the whole build, its
# tests and the amd64 package (scripts/test.sh); it holds the demo's list. arm64: the arm64
# package's cross toolchain, added with the arm64 architecture only where that package is built
# (scripts/package_check.sh). Each list is kept in one place below: add a package to the list
# whose task needs it, with a comment saying why.
set -euo pipefail

demo_packages=(cmake ninja-build g++ pkg-config
               libncurses-dev  # the curses console
               gettext)        # msgfmt builds the English catalogue
test_packages=("${demo_packages[@]}"
               libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev python3 groff-base
               clang libclang-rt-14-dev  # the fuzz preset
               libcairo2-dev  # dtcdump's and dtcweb's pictures
               dpkg-dev file lintian systemd man-db  # the Debian package and its checks
               qemu-system-x86 busybox-static cpio  # the serial drivers' guest (testing/guest)
               mmdebstrap zstd qemu-utils e2fsprogs dosfstools xz-utils  # the Pi guests (testing/pi)
               strace  # the poll benchmark's system-call count where perf may not count; a test's view of datrak's tries
               libboost1.81-dev libqrencode-dev  # dtcweb: Beast (Boost 1.81 headers) and its QR code
               libmosquitto-dev mosquitto mosquitto-clients openssl python3-jinja2  # dtcmqtt and its broker tests (jinja2: Home Assistant's templates)
               chromium  # dtcweb's page tests in a real browser (headless)
               zbar-tools poppler-utils)  # reading back the terminal's QR code and the job card
# The arm64 package (Raspberry Pi): the cross compiler, its libraries through multiarch, and
# qemu-user to run what it builds.
arm64_packages=(crossbuild-essential-arm64 qemu-user libncurses-dev:arm64 libstdc++6:arm64
                libcairo2-dev:arm64 libqrencode-dev:arm64 libboost1.81-dev:arm64
                libmosquitto-dev:arm64)

usage() {
  echo "usage: scripts/setup.sh [demo|test|arm64] | --list demo|test|arm64" >&2
  exit 2
}
# packages_of LIST: the packages of that list, one a line.
packages_of() {
  case "$1" in
    demo) printf '%s\n' "${demo_packages[@]}" ;;
    test) printf '%s\n' "${test_packages[@]}" ;;
    arm64) printf '%s\n' "${arm64_packages[@]}" ;;
    *) usage ;;
  esac
}

list=test
case "${1:-}" in
  --list)
    [ $# -eq 2 ] || usage
    packages_of "$2"
    exit 0
    ;;
  demo | test | arm64)
    [ $# -eq 1 ] || usage
    list=$1
    ;;
  "") ;;
  *) usage ;;
esac
mapfile -t wanted < <(packages_of "$list")

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
missing_from() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

mapfile -t missing < <(missing_from "${wanted[@]}")
((${#missing[@]})) || exit 0
echo "setup: installing ${#missing[@]} Debian packages for the $list list: ${missing[*]}"

if [ "$list" != arm64 ]; then
  $sudo apt-get update -qq
  # apt's own progress (fetching and unpacking), so a long install is never a silent one.
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
  exit 0
fi

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $sudo dpkg --add-architecture arm64
fi
# Not every mirror carries arm64: then only the arm64 package check is skipped.
$sudo apt-get update -qq || echo "setup: the package lists for arm64 could not all be read" >&2
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" ||
  echo "setup: the arm64 cross packages cannot be installed (${missing[*]}); the arm64 package is not checked" >&2
