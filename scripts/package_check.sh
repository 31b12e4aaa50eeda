#!/usr/bin/env bash
# Builds the Debian package and checks it as a user meets it: lintian, the unit through
# systemd-analyze, dpkg -i, the installed programs, the unit's command line recording against
# the simulated controller, dpkg -r leaving nothing behind, and the arm64 package under
# qemu-user. Each check prints PASS or FAIL; a tool that cannot be had is one SKIP line (under
# CI=true a FAIL). Ends with "N passed, N failed" and fails when any check failed; exits 77 when
# a check was skipped.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
top=$(pwd)
jobs=${JOBS:-$(nproc)}

# One run at a time on a machine: the install checks share the system's package database.
exec 9>"${TMPDIR:-/tmp}/dtcview-package-check.lock"
flock 9

passed=0
failed=0
skipped=0
pass() { echo "PASS: $1"; passed=$((passed + 1)); }
fail() {
  echo "FAIL: $1"
  [ -n "${2:-}" ] && printf '%s\n' "$2" | sed 's/^/    /'
  failed=$((failed + 1))
}
skip() {
  if [ "${CI:-}" = true ]; then
    fail "not checked: $1 (under CI=true a check that cannot run fails)"
  else
    echo "SKIP: not checked: $1"
    skipped=$((skipped + 1))
  fi
}
# check NAME COMMAND...: passes when the command succeeds; its output is shown on failure.
check() {
  local name=$1 out
  shift
  if out=$("$@" 2>&1); then pass "$name"; else fail "$name" "$out"; fi
}
# quiet_check NAME COMMAND...: passes only when the command succeeds and prints nothing
# (systemd-analyze reports unknown keys on stderr but exits 0).
quiet_check() {
  local name=$1 out
  shift
  if out=$("$@" 2>&1) && [ -z "$out" ]; then pass "$name"; else fail "$name" "$out"; fi
}
finish() {
  echo "$passed passed, $failed failed$( ((skipped == 0)) || echo ", $skipped skipped")"
  ((failed == 0)) || exit 1
  ((skipped == 0)) || exit 77
  exit 0
}

work=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# build_package PRESET: configures, builds and packages; prints the .deb's path.
build_package() {
  cmake --preset "$1" >/dev/null &&
    cmake --build --preset "$1" -j "$jobs" >/dev/null &&
    (cd "build/$1" && rm -f ./*.deb && cpack -G DEB >/dev/null) &&
    ls "$top/build/$1"/*.deb
}

version=$(sed -n 's/^project(dtcview VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

if ! out=$(build_package package 2>&1); then
  fail "amd64 package builds" "$out"
  finish
fi
deb=$(tail -n 1 <<<"$out")
pass "amd64 package builds: ${deb#"$top"/}"

check "amd64 package has the seven programs, their pages, the units, the examples and the English catalogue" \
  bash -c 'list=$(dpkg-deb -c "$1" | awk "{print \$6}")
    for f in bin/dtcview bin/datrak bin/ebcmsim bin/dtcdump bin/aldlprobe bin/dtcweb bin/dtcmqtt \
             share/man/man1/dtcview.1.gz share/man/man1/datrak.1.gz share/man/man1/ebcmsim.1.gz \
             share/man/man1/dtcdump.1.gz share/man/man1/aldlprobe.1.gz share/man/man1/dtcweb.1.gz \
             share/man/man1/dtcmqtt.1.gz lib/systemd/system/dtcmqtt@.service \
             lib/systemd/system/datrak@.service lib/systemd/system/dtcweb@.service \
             lib/systemd/system/dtcweb-folder@.service \
             share/dtcview/90-datrak.rules share/dtcview/mqtt.conf.example \
             share/dtcview/demo.txt share/dtcview/demo_drive.txt \
             share/doc/dtcview/README.md share/doc/dtcview/copyright \
             share/doc/dtcview/changelog.Debian.gz share/locale/en/LC_MESSAGES/dtcview.mo; do
      grep -qx "./usr/$f" <<<"$list" || { echo "missing: /usr/$f"; exit 1; }
    done' _ "$deb"

check "the package's Description names the six programs" \
  bash -c 'description=$(dpkg-deb -f "$1" Description)
    for program in dtcview datrak dtcdump dtcweb aldlprobe ebcmsim; do
      grep -qw "$program" <<<"$description" || { echo "not named: $program"; exit 1; }
    done' _ "$deb"

if command -v lintian >/dev/null; then
  check "lintian finds no error in the amd64 package" lintian --fail-on error "$deb"
else
  skip "lintian is not installed"
fi

# The unit as built, before it is installed: its ExecStart= pointed at the built datrak.
if command -v systemd-analyze >/dev/null; then
  mkdir -p "$work/unit"
  sed "s|^ExecStart=.*|ExecStart=$top/build/package/logger/datrak|" \
    build/package/service/datrak@.service >"$work/unit/datrak@.service"
  quiet_check "systemd-analyze verify accepts the unit as built" \
    systemd-analyze verify --man=no "$work/unit/datrak@ttyS0.service"
  sed "s|^ExecStart=[^ ]*|ExecStart=$top/build/package/web/dtcweb|" \
    build/package/service/dtcweb@.service >"$work/unit/dtcweb@.service"
  cp service/dtcweb-folder@.service "$work/unit/"
  quiet_check "systemd-analyze verify accepts dtcweb's unit as built" \
    systemd-analyze verify --man=no "$work/unit/dtcweb@ttyS0.service"
  sed "s|^ExecStart=[^ ]*|ExecStart=$top/build/package/mqtt/dtcmqtt|" \
    build/package/service/dtcmqtt@.service >"$work/unit/dtcmqtt@.service"
  quiet_check "systemd-analyze verify accepts dtcmqtt's unit as built" \
    systemd-analyze verify --man=no "$work/unit/dtcmqtt@ttyS0.service"
else
  skip "systemd-analyze is not installed (Debian package systemd)"
fi

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo -n"
# dpkg_retry ARGS...: dpkg, waiting while another installer holds the package database.
dpkg_retry() {
  local out
  for _ in $(seq 60); do
    out=$($sudo dpkg "$@" 2>&1) && { printf '%s\n' "$out"; return 0; }
    grep -q "lock" <<<"$out" || { printf '%s\n' "$out"; return 1; }
    sleep 5
  done
  printf '%s\n' "$out"
  return 1
}

if [ -n "$sudo" ] && ! sudo -n true 2>/dev/null; then
  skip "installing needs root or sudo without a password"
elif dpkg-query -W -f='${Status}' dtcview 2>/dev/null | grep -q "ok installed"; then
  skip "a dtcview package is installed already; it is left alone (no dpkg -i / dpkg -r)"
else
  # Whatever the package brings that was not on the machine before must go with dpkg -r.
  new_paths=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' |
    while read -r f; do [ -n "$f" ] && [ ! -e "$f" ] && echo "$f"; done)
  if out=$(dpkg_retry -i "$deb"); then
    pass "dpkg -i installs the package"
    check "the installed datrak --version says $version" \
      bash -c '[ "$(/usr/bin/datrak --version)" = "datrak $1" ]' _ "$version"
    man_check=--man=yes # the unit's Documentation= must name an installed page
    if command -v man >/dev/null; then
      check "the installed manual page of datrak is found" man -w datrak
    else
      skip "man is not installed (Debian package man-db): pages not looked up"
      man_check=--man=no
    fi
    if command -v systemd-analyze >/dev/null; then
      quiet_check "systemd-analyze verify accepts the installed datrak@ttyS0.service" \
        systemd-analyze verify "$man_check" datrak@ttyS0.service
      quiet_check "systemd-analyze verify accepts the installed dtcweb@ttyS0.service" \
        systemd-analyze verify "$man_check" dtcweb@ttyS0.service
      quiet_check "systemd-analyze verify accepts the installed dtcmqtt@ttyS0.service" \
        systemd-analyze verify "$man_check" dtcmqtt@ttyS0.service
    fi

    # The unit's own command line (its ExecStart= with its environment and no terminal)
    # recording from the installed ebcmsim, then stopped as systemctl stop does. As root it
    # runs as the unit would: a user of its own, only in dialout, owning only its directory,
    # on a device that belongs to dialout as a USB-serial cable's does.
    unit=/usr/lib/systemd/system/datrak@.service
    exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
    mkdir -p "$work/drive"
    /usr/bin/ebcmsim --link "$work/aldl" --trace "$work/trace.log" >"$work/sim.out" 2>&1 &
    sim_pid=$!
    for _ in $(seq 100); do [ -e "$work/aldl" ] && break; sleep 0.05; done
    as_unit_user=()
    if [ "$(id -u)" -eq 0 ] && getent group dialout >/dev/null; then
      chmod 755 "$work"
      chown 65534:65534 "$work/drive"
      chgrp dialout "$(readlink -f "$work/aldl")" && chmod 660 "$(readlink -f "$work/aldl")"
      as_unit_user=(setpriv --reuid=65534 --regid=65534 --groups=dialout)
    fi
    "${as_unit_user[@]}" env -i ALDL_PORT="$work/aldl" ALDL_DRIVE_A="$work/drive" "$exec_start" \
      </dev/null >"$work/journal.txt" 2>&1 &
    datrak_pid=$!
    size=0
    for _ in $(seq 200); do # records arrive about 14 a second; wait for a few, up to 20 s
      size=$(stat -c %s "$work/drive/abs_4.dat" 2>/dev/null || echo 0)
      [ "$size" -ge 190 ] && break
      sleep 0.1
    done
    kill -TERM "$datrak_pid" 2>/dev/null
    stopped=no
    for _ in $(seq 100); do kill -0 "$datrak_pid" 2>/dev/null || { stopped=yes; break; }; sleep 0.1; done
    [ "$stopped" = yes ] || kill -KILL "$datrak_pid" 2>/dev/null
    wait "$datrak_pid" 2>/dev/null
    datrak_status=$?
    kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    sim_pid=""
    size=$(stat -c %s "$work/drive/abs_4.dat" 2>/dev/null || echo 0)
    if [ "$size" -ge 190 ] && [ $((size % 38)) -eq 0 ] && [ "$stopped" = yes ]; then
      pass "the unit's command line records ($((size / 38)) records${as_unit_user:+, as an unprivileged user in dialout}) and SIGTERM ends it"
    else
      fail "the unit's command line records and SIGTERM ends it" \
        "log: $size bytes, ended within 10 s: $stopped; output:
$(tail -n 5 "$work/journal.txt")"
    fi
    mode9=no
    grep -q " mode9" "$work/trace.log" 2>/dev/null && mode9=yes
    if [ "$datrak_status" -eq 0 ] && [ "$mode9" = yes ]; then
      pass "after SIGTERM datrak sent mode 9 and ended with exit status 0"
    else
      fail "after SIGTERM datrak sent mode 9 and ended with exit status 0" \
        "exit status $datrak_status, mode 9 on the line: $mode9"
    fi
    check "the journal got lines, not marks (German, as the unit's default)" \
      bash -c 'grep -q "^Aufzeichnung von " "$1" && grep -q "^Aufzeichnung beendet: " "$1" &&
               ! grep -q "#" "$1"' _ "$work/journal.txt"
    check "the installed dtcdump reads the drive in English from the installed catalogue" \
      bash -c 'out=$(env -i /usr/bin/dtcdump --lang en "$1") &&
               grep -q "^No:1 " <<<"$out" && grep -q "^  occurred [0-9]* times\?$" <<<"$out"' _ \
      "$work/drive/abs_4.dat"

    if out=$(dpkg_retry -r dtcview); then
      left=$(for f in $new_paths; do [ -e "$f" ] && echo "$f"; done)
      if [ -z "$left" ] && ! dpkg-query -W -f='${Status}' dtcview 2>/dev/null |
        grep -q "ok installed"; then
        pass "dpkg -r removes the package and every file and folder it brought"
      else
        fail "dpkg -r removes the package and every file and folder it brought" "left: $left"
      fi
    else
      fail "dpkg -r removes the package" "$out"
    fi
  else
    fail "dpkg -i installs the package" "$out"
  fi
fi

# arm64 (the Raspberry Pi): cross-built, and two programs run under qemu-user. Its cross
# toolchain and the arm64 architecture are added here, where that package is built, only.
bash scripts/setup.sh arm64 || echo "package check: the arm64 packages could not be set up" >&2
missing=""
command -v aarch64-linux-gnu-g++ >/dev/null || missing+=" crossbuild-essential-arm64"
command -v qemu-aarch64 >/dev/null || missing+=" qemu-user"
[ -e /usr/lib/aarch64-linux-gnu/pkgconfig/ncursesw.pc ] || missing+=" libncurses-dev:arm64"
[ -e /usr/lib/aarch64-linux-gnu/libstdc++.so.6 ] || missing+=" libstdc++6:arm64"
[ -e /usr/lib/aarch64-linux-gnu/pkgconfig/libqrencode.pc ] || missing+=" libqrencode-dev:arm64"
if [ -n "$missing" ]; then
  skip "arm64 package: missing$missing (scripts/setup.sh installs them where arm64 packages can be had)"
elif ! out=$(build_package package-arm64 2>&1); then
  fail "arm64 package builds" "$out"
else
  arm_deb=$(tail -n 1 <<<"$out")
  pass "arm64 package builds: ${arm_deb#"$top"/}"
  check "the arm64 package is for arm64" \
    bash -c '[ "$(dpkg-deb -f "$1" Architecture)" = arm64 ]' _ "$arm_deb"
  command -v lintian >/dev/null &&
    check "lintian finds no error in the arm64 package" lintian --fail-on error "$arm_deb"
  dpkg-deb -x "$arm_deb" "$work/arm64"
  # Unpacked anywhere, the programs find the package's own English beside them.
  printf '\xF9\x78\x01\x04%033d\xFF' 0 | tr 0 '\377' >"$work/arm64.dat"
  check "the unpacked arm64 dtcdump finds its English catalogue under qemu-aarch64" \
    bash -c 'out=$(env -i "$(command -v qemu-aarch64)" -L /usr/aarch64-linux-gnu "$1" --lang en "$2") &&
             grep -q "^No:1 " <<<"$out"' _ "$work/arm64/usr/bin/dtcdump" "$work/arm64.dat"
  for program in dtcdump aldlprobe dtcweb dtcmqtt; do
    check "arm64 $program --help runs under qemu-aarch64" \
      bash -c 'out=$(qemu-aarch64 -L /usr/aarch64-linux-gnu "$1" --help) &&
               grep -q "^Usage: $2" <<<"$out"' _ "$work/arm64/usr/bin/$program" "$program"
  done
fi

finish
