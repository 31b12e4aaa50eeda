#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent and non-interactive.
set -euo pipefail
# The build and the tests; then the Debian package and its checks (scripts/package_check.sh).
packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libncurses-dev libvterm-dev libcairo2-dev python3 groff-base clang libclang-rt-14-dev
          dpkg-dev file lintian systemd man-db
          qemu-system-x86 busybox-static cpio
          mmdebstrap zstd qemu-utils e2fsprogs dosfstools xz-utils  # the Pi guests (testing/pi)
          gettext  # msgfmt builds the English catalogue; xgettext and msgcmp check it
          strace  # the poll benchmark's system-call count where perf may not count
          libboost1.81-dev libqrencode-dev  # dtcweb: Beast (Boost 1.81 headers) and its QR code
          chromium  # dtcweb's page tests in a real browser (headless)
          zbar-tools poppler-utils)  # reading back the terminal's QR code and the job card
# The arm64 package (Raspberry Pi): the cross compiler, its libraries through multiarch, and
# qemu-user to run what it builds.
cross_packages=(crossbuild-essential-arm64 qemu-user libncurses-dev:arm64 libstdc++6:arm64
                libcairo2-dev:arm64 libqrencode-dev:arm64 libboost1.81-dev:arm64)

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
missing_from() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}
updated=no
update() {
  [ "$updated" = yes ] || $sudo apt-get update -qq
  updated=yes
}

mapfile -t missing < <(missing_from "${packages[@]}")
if ((${#missing[@]})); then
  update
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

mapfile -t missing < <(missing_from "${cross_packages[@]}")
if ((${#missing[@]})); then
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $sudo dpkg --add-architecture arm64
    updated=no
  fi
  # Not every mirror carries arm64: then only the arm64 package check is skipped.
  update || echo "setup: the package lists for arm64 could not all be read" >&2
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" ||
    echo "setup: the arm64 cross packages cannot be installed (${missing[*]}); the arm64 package is not checked" >&2
fi
