#!/usr/bin/env bash
# The serial code against real kernel drivers: boots a small Linux guest under QEMU (software
# CPU) whose 16550 UART (ttyS1, the 8250 driver) and FT232 USB-serial chip (ttyUSB0, ftdi_sio)
# are wired to two ebcmsim processes on this machine, and runs testing/guest/guest_checks on
# each device inside it. Around that, from outside the guest: the rate each driver really
# programmed (QEMU's trace), the nine clear frames dtcview sent (ebcmsim's trace), datrak's
# record rate against the same program on a pseudo-terminal, and the USB device pulled out
# and put back through QEMU's monitor while datrak records.
#
#   testing/guest/run.sh [BUILD_DIR]      (default build/dev; the binaries must be built)
#
# The kernel comes from the Debian package that linux-image-amd64 depends on, downloaded and
# unpacked (not installed) into BUILD_DIR/guest-cache. Without QEMU, busybox-static, cpio or
# that package it says in one line what was not checked and exits 77; under CI=true that is a
# failure (exit 1). A failed download or a guest that cannot be built fails everywhere. Ends
# with "N passed, N failed"; exit 1 when any check failed. Every wait is bounded; the whole run
# takes well under two minutes.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build/dev}" && pwd) || exit 1
cache=$build/guest-cache
work=$build/guest
busybox=/bin/busybox
modules=(usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio)

# skip WHY: the guest cannot run on this machine.
skip() {
  if [ "${CI:-}" = true ]; then
    echo "guest: FAIL the serial drivers were not checked: $* (under CI=true a check that cannot run fails)"
    exit 1
  fi
  echo "guest serial checks skipped: the serial drivers were not checked: $* (scripts/setup.sh installs what they need)"
  exit 77
}
# fail WHY: the guest could not be built.
fail() {
  echo "guest: FAIL $*"
  exit 1
}

for tool in qemu-system-x86_64 cpio apt-get dpkg-deb; do
  command -v "$tool" >/dev/null || skip "$tool is not found on PATH"
done
if [ ! -x "$busybox" ] || ldd "$busybox" >/dev/null 2>&1; then
  skip "no static busybox at $busybox (package busybox-static)"
fi
for program in logger/datrak viewer/dtcview tools/aldlprobe/aldlprobe tools/ebcmsim/ebcmsim \
  testing/guest/guest_checks; do
  [ -x "$build/$program" ] || { echo "guest: $build/$program is not built"; exit 1; }
done

# --- the kernel and its USB modules ---------------------------------------------------------
kernel_package=$(apt-cache depends linux-image-amd64 2>/dev/null |
  awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { print $2; exit }')
if [ -z "$kernel_package" ]; then
  # Offline, or no package lists: a kernel unpacked earlier still serves.
  kernel_package=$(ls "$cache" 2>/dev/null | grep '^linux-image-' | tail -n 1)
  [ -n "$kernel_package" ] || skip "the package linux-image-amd64 is not known to apt (apt-get update)"
fi
kroot=$cache/$kernel_package
if [ ! -f "$kroot/ready" ]; then
  rm -rf "$kroot" && mkdir -p "$kroot"
  (cd "$kroot" && timeout 120 apt-get download -q "$kernel_package" >/dev/null 2>&1) ||
    fail "cannot download $kernel_package"
  deb=$(ls "$kroot"/*.deb)
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$kroot" --wildcards './boot/vmlinuz-*' \
    './lib/modules/*/kernel/drivers/usb/*' './lib/modules/*/modules.*' 2>/dev/null
  rm -f "$deb"
  # The package leaves modules.dep to its install script; busybox makes one for this tree.
  version=$(ls "$kroot/lib/modules")
  "$busybox" depmod -b "$kroot" "$version" || fail "cannot index the modules of $kernel_package"
  touch "$kroot/ready"
fi
version=$(ls "$kroot/lib/modules")
vmlinuz=$(ls "$kroot"/boot/vmlinuz-*)

# --- the initramfs ---------------------------------------------------------------------------
rm -rf "$work" && mkdir -p "$work/root"
root=$work/root
mkdir -p "$root"/{bin,proc,sys,dev,tmp,modules,opt/dtcview,lib/terminfo/x,usr/lib/locale}
cp "$busybox" "$root/bin/busybox"
cp "$here/init" "$root/init" && chmod 755 "$root/init"
binaries=("$build/logger/datrak" "$build/viewer/dtcview" "$build/tools/aldlprobe/aldlprobe"
  "$build/testing/guest/guest_checks")
cp "${binaries[@]}" "$root/opt/dtcview/"
ldd "${binaries[@]}" | awk '/=> \// { print $3 } /^\t\/.*ld-linux/ { print $1 }' | sort -u |
  while read -r lib; do cp -L --parents "$lib" "$root"; done
# /lib/terminfo is one of the places ncurses looks (the harness clears TERMINFO).
cp /usr/lib/terminfo/x/xterm-256color "$root/lib/terminfo/x/"
[ -d /usr/lib/locale/C.utf8 ] && cp -r /usr/lib/locale/C.utf8 "$root/usr/lib/locale/"

# Each module after the ones it needs, decompressed when the package ships them packed.
mdir=$kroot/lib/modules/$version
order=()
add_module() {
  local path=$1 dep
  for dep in $(awk -v m="$path" -F': ?' '$1 == m { print $2 }' "$mdir/modules.dep"); do
    add_module "$dep"
  done
  [[ " ${order[*]} " == *" $path "* ]] || order+=("$path")
}
for m in "${modules[@]}"; do
  path=$(awk -F: '{ print $1 }' "$mdir/modules.dep" | grep -E "/${m}\.ko(\.xz)?$" | head -n 1)
  [ -n "$path" ] || fail "$kernel_package has no module $m"
  add_module "$path"
done
: >"$root/modules/modules.order"
for path in "${order[@]}"; do
  name=$(basename "$path")
  case $name in
    *.xz) xz -dc "$mdir/$path" >"$root/modules/${name%.xz}" && name=${name%.xz} ;;
    *) cp "$mdir/$path" "$root/modules/$name" ;;
  esac
  echo "$name" >>"$root/modules/modules.order"
done
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz"

# --- the two simulated modules, and the same rate check on a pseudo-terminal ----------------
pids=()
cleanup() {
  local p
  [ -n "${usb_sim_pid:-}" ] && kill -CONT "$usb_sim_pid" 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT
start_sim() {  # name: the device path in $work/<name>.pty, the trace in $work/<name>.trace
  # The guest's modules cut their replies after 37 bytes while the guest asks for it.
  "$build/tools/ebcmsim/ebcmsim" --exit-with-parent --link "$work/$1.link" \
    --cut-after 37 --cut-on-signal --trace "$work/$1.trace" >"$work/$1.pty" 2>"$work/$1.err" &
  pids+=($!)
}
first_line() {  # waits up to 5 s for the path ebcmsim prints
  local _
  for _ in $(seq 1 50); do [ -s "$work/$1.pty" ] && break; sleep 0.1; done
  head -n 1 "$work/$1.pty"
}
start_sim uart
uart_sim_pid=$!
start_sim usb
usb_sim_pid=$!
start_sim host
pty_uart=$(first_line uart)
pty_usb=$(first_line usb)
[ -n "$pty_uart" ] && [ -n "$pty_usb" ] && [ -n "$(first_line host)" ] ||
  { echo "guest: ebcmsim did not start"; exit 1; }

mkdir -p "$work/hostbin" && cp "${binaries[@]:0:3}" "$work/hostbin/"
(GUEST_DEVICE=$work/host.link GUEST_BIN=$work/hostbin timeout 60 \
  "$build/testing/guest/guest_checks" --gtest_filter='*DatrakRecords*:*ProbeFinds*' >"$work/host-rate.log" 2>&1) &
host_rate_pid=$!

# --- the guest -------------------------------------------------------------------------------
echo "usb_serial_set_baud" >"$work/trace-events"
echo "serial_update_parameters" >>"$work/trace-events"
mkfifo "$work/monitor.in" "$work/monitor.out"
qemu_usb_device=usb-serial,id=ftdi,bus=xhci.0,chardev=usbline
timeout 160 qemu-system-x86_64 -accel tcg -nodefaults -display none -no-reboot -m 256 -smp 1 \
  -kernel "$vmlinuz" -initrd "$work/initrd.gz" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init" \
  -chardev file,id=console,path="$work/console.log" -serial chardev:console \
  -chardev serial,id=uartline,path="$pty_uart" -serial chardev:uartline \
  -device qemu-xhci,id=xhci -chardev serial,id=usbline,path="$pty_usb" \
  -device "$qemu_usb_device" \
  -chardev pipe,id=monitor,path="$work/monitor" -mon chardev=monitor,mode=readline \
  -trace events="$work/trace-events" -D "$work/qemu-trace.log" \
  >"$work/qemu.out" 2>&1 &
qemu_pid=$!
pids+=("$qemu_pid")
cat "$work/monitor.out" >"$work/monitor.log" &
pids+=($!)
exec 3<>"$work/monitor.in"  # read-write: opening never blocks, even if QEMU did not start
monitor() { printf '%s\n' "$1" >&3; }

# Acts on each of the guest's requests once, until it is done; the timeout above bounds it.
# QEMU 7.2 crashes (usb_wakeup on a detached device) when bytes reach a USB-serial device that
# is being removed, so the simulator is held still around the unplug: the guest's reply is
# cut off wherever it was, as when a cable is pulled.
unplugged=0 replugged=0
declare -A cut_acted=()
requests() {  # 0 too while the console log does not exist yet
  local n
  n=$(grep -c "^GUEST: $1" "$work/console.log" 2>/dev/null) || true
  echo "${n:-0}"
}
while kill -0 "$qemu_pid" 2>/dev/null; do
  if (($(requests unplug) > unplugged)); then
    kill -STOP "$usb_sim_pid"
    sleep 0.1
    monitor "device_del ftdi"
    unplugged=$((unplugged + 1))
  fi
  if (($(requests replug) > replugged)); then
    monitor "device_add $qemu_usb_device"
    kill -CONT "$usb_sim_pid"
    replugged=$((replugged + 1))
  fi
  for request in "on /dev/ttyS1 USR1 $uart_sim_pid" "off /dev/ttyS1 USR2 $uart_sim_pid" \
    "on /dev/ttyUSB0 USR1 $usb_sim_pid" "off /dev/ttyUSB0 USR2 $usb_sim_pid"; do
    read -r how dev sig pid <<<"$request"
    if (($(requests "cut $how $dev") > ${cut_acted[$how$dev]:-0})); then
      kill -"$sig" "$pid"
      cut_acted[$how$dev]=$((${cut_acted[$how$dev]:-0} + 1))
    fi
  done
  grep -q '^GUEST: done' "$work/console.log" 2>/dev/null && break
  sleep 0.2
done
wait "$qemu_pid" 2>/dev/null
qemu_status=$?
wait "$host_rate_pid" 2>/dev/null
exec 3>&-

# --- the verdicts ----------------------------------------------------------------------------
passed=0 failed=0
check() {  # name, then a command that succeeds when the check holds
  local name=$1
  shift
  if "$@"; then
    echo "guest: ok   $name"
    passed=$((passed + 1))
  else
    echo "guest: FAIL $name"
    failed=$((failed + 1))
  fi
}
# The guest's console ends its lines with CR LF.
tr -d '\r' <"$work/console.log" >"$work/console.txt" 2>/dev/null
console=$work/console.txt
grep -q '^GUEST: done' "$console" 2>/dev/null ||
  { echo "guest: the guest did not finish (QEMU's exit status $qemu_status); its console:"
    tail -n 40 "$console" 2>/dev/null; }

section() {  # the console lines of one device's checks
  sed -n "\\|^GUEST: begin $1\$|,\\|^GUEST: end $1 |p" "$console" 2>/dev/null
}
for device in /dev/ttyS1 /dev/ttyUSB0; do
  part=$(section "$device")
  check "$device is there" grep -q "^GUEST: end $device 0" <<<"$part"
  # One verdict per guest check, as GoogleTest named it; a check skipped in the guest did not
  # check its device.
  while read -r verdict test; do
    case $verdict in
      OK) check "$device $test" true ;;
      FAILED)
        check "$device $test" false
        echo "$part" | grep -B 30 -F "[  FAILED  ] $test (" | sed 's/^/    /' | head -n 40
        ;;
      SKIPPED) check "$device $test (skipped in the guest)" false ;;
    esac
  done < <(sed -n -E 's/^\[ +(OK|FAILED|SKIPPED) +\] ([A-Za-z0-9_./]+) \([0-9]+ ms\).*/\1 \2/p' <<<"$part")
  # The checks that pull the USB device out ran on it.
  [ "$device" = /dev/ttyUSB0 ] &&
    check "$device the unplug checks ran" test "$(grep -c -E '^\[ +OK +\] RealDriver\.Unplugged' <<<"$part")" = 2
done

clear_frames() { grep -c ' clear$' "$work/$1.trace" 2>/dev/null; }
check "ttyS1 dtcview sent nine clear frames" test "$(clear_frames uart)" = 9
check "ttyUSB0 dtcview sent nine clear frames" test "$(clear_frames usb)" = 9
check "ttyS1 the module heard the polls" test "$(grep -c ' message4$' "$work/uart.trace")" -ge 20
check "ttyUSB0 the module heard the polls" test "$(grep -c ' message4$' "$work/usb.trace")" -ge 20

# The rate the driver really programmed: the 16550's divisor as QEMU saw it (8228 for 14; the
# console's own rate is far from it), the FT232's baud setting.
within_1_percent() {  # a list of rates; true when the last one near the line rate is within 1 %
  awk '{ if ($1 > 4000 && $1 < 16000) last = $1 }
       END { print "guest: programmed rate " last; exit !(last >= 8110 && last <= 8274) }'
}
check "ttyS1 16550 programmed within 1 % of 8192" within_1_percent \
  < <(sed -n -E 's/.*serial_update_parameters.*baudrate=([0-9]+).*/\1/p' "$work/qemu-trace.log")
check "ttyUSB0 FT232 programmed within 1 % of 8192" within_1_percent \
  < <(sed -n -E 's/.*usb_serial_set_baud.*baud rate ([0-9]+).*/\1/p' "$work/qemu-trace.log")

# datrak's record rate on each driver against the same run on a pseudo-terminal: the reply is
# paced by ebcmsim alike, so a driver that held bytes back would show as a lower rate.
host_rate=$(sed -n 's/^GUEST: rate //p' "$work/host-rate.log")
echo "guest: datrak records per second: pty ${host_rate:-none}," \
  "ttyS1 $(section /dev/ttyS1 | sed -n 's/^GUEST: rate //p')," \
  "ttyUSB0 $(section /dev/ttyUSB0 | sed -n 's/^GUEST: rate //p')"
for device in /dev/ttyS1 /dev/ttyUSB0; do
  echo "guest: aldlprobe on $device: $(section "$device" | sed -n 's/^GUEST: reply time: //p')"
done
echo "guest: aldlprobe on a pty: $(sed -n 's/^GUEST: reply time: //p' "$work/host-rate.log")"
rate_close() {
  local guest
  guest=$(section "$1" | sed -n 's/^GUEST: rate //p')
  [ -n "$guest" ] && [ -n "$host_rate" ] &&
    awk -v g="$guest" -v h="$host_rate" 'BEGIN { exit !(g >= 0.6 * h && g <= 1.3 * h) }'
}
check "ttyS1 datrak's record rate close to the pty's" rate_close /dev/ttyS1
check "ttyUSB0 datrak's record rate close to the pty's" rate_close /dev/ttyUSB0
check "ttyUSB0 unplugged and plugged back through the monitor, twice" \
  test "$unplugged $replugged" = "2 2"

grep '^GUEST: dmesg' "$console" 2>/dev/null | sed 's/^GUEST: dmesg /guest: kernel: /'
echo "guest: $passed passed, $failed failed"
echo "$passed passed, $failed failed"
((failed == 0))
