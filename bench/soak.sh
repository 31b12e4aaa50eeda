#!/usr/bin/env bash
# Soak: datrak records against the simulated module for a long time while the line misbehaves
# (noise before frames, dropped reply bytes, the cable pulled and plugged in again), then the
# log is checked record by record. Not a test: it prints figures and fails only when the log
# is wrong (misaligned, a record the module never sent, or complete replies that were lost).
#
#   bench/soak.sh [--minutes N] [--out DIR] [--seed N]     (default 60 minutes, a temp dir)
#   bench/soak.sh --slow-adapter [--minutes N] ...         (N minutes for each of three delays)
#
# --slow-adapter soaks a slow adapter instead: the module's reply comes 50, 100 and 200 ms after
# the request's echo (the adapter's own delay), and one reply byte in a hundred is lost, so that
# many replies stop short long before the poll gives up on them. Not one of their bytes may
# reach a record: every record must be the module's reply, byte for byte.
#
# Figures: polls (message-4 requests the module heard), records in the log, the faults the
# module injected (noise bursts, dropped bytes, hang-ups), the replies that came through whole,
# datrak's own count of the records it appended, records the module never sent, and records
# lost: whole replies not in the log. One poll may be lost to the key that ends the run (its
# reply can be whole but not waited for).
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=60
out=""
seed=1
slow=0
while (($#)); do
  case $1 in
    --minutes) minutes=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --slow-adapter) slow=1; shift ;;
    *) echo "usage: bench/soak.sh [--slow-adapter] [--minutes N] [--out DIR] [--seed N]" >&2; exit 2 ;;
  esac
done
[ -n "$out" ] || out=$(mktemp -d /tmp/soak.XXXXXX)
mkdir -p "$out/bin"

# Our own copy of the programs: a rebuild during the run must not change them under it.
cmake --preset release >/dev/null
cmake --build --preset release --target datrak ebcmsim dtcdump >/dev/null
for p in logger/datrak tools/ebcmsim/ebcmsim tools/dtcdump/dtcdump; do
  cp "build/release/$p" "$out/bin/"
done

# The module's reply: header, 33 data bytes (five stored codes and the last), checksum.
frame="F9 78 01 04 00 00 00 00 00 00 00 00 00 34 FA A8 FD 95 FD D7 E0 86 FE F3 F3 FF 00 FF 00 FF 00 5A 5A 5A 5A 5A 5A EB"
sim=""
datrak=""
cleanup() {
  [ -n "$datrak" ] && kill "$datrak" 2>/dev/null || true
  [ -n "$sim" ] && kill "$sim" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

# One soak: datrak against ebcmsim with the given flags for $minutes, its files in $1; its
# status is the check's.
soak_once() {
  local run=$1
  shift
  local sim_flags=("$@")
  mkdir -p "$run/drive"
  rm -f "$run/drive/abs_4.dat" "$run/trace.log" "$run/keys"
  "$out/bin/ebcmsim" --frame "$frame" "${sim_flags[@]}" --link "$run/aldl" \
    --trace "$run/trace.log" >"$run/ebcmsim.out" 2>"$run/ebcmsim.err" &
  sim=$!
  for _ in $(seq 200); do [ -s "$run/ebcmsim.out" ] && break; sleep 0.05; done

  # Keys come through a pipe we hold open: one byte written to it is the key that ends the run.
  mkfifo "$run/keys"
  ALDL_PORT="$run/aldl" ALDL_DRIVE_A="$run/drive" "$out/bin/datrak" <"$run/keys" \
    >"$run/datrak.out" 2>"$run/datrak.err" &
  datrak=$!
  exec 3>"$run/keys"

  echo "soak: ${minutes} min, seed $seed, ebcmsim ${sim_flags[*]}; files in $run"
  local start
  start=$(date +%s)
  sleep $((minutes * 60))
  printf 'x' >&3
  for _ in $(seq 300); do kill -0 "$datrak" 2>/dev/null || break; sleep 0.1; done
  local datrak_status=0
  wait "$datrak" || datrak_status=$?
  datrak=""
  exec 3>&-
  kill "$sim" 2>/dev/null || true
  wait "$sim" || true
  sim=""
  local elapsed=$(($(date +%s) - start))

  "$out/bin/dtcdump" --summary "$run/drive/abs_4.dat" >"$run/summary.txt" || true

  local status=0
  python3 - "$run" "$frame" "$elapsed" "$datrak_status" <<'EOF' || status=1
import os, re, sys
out, frame_hex, elapsed, datrak_status = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
frame = bytes.fromhex(frame_hex)
log = open(os.path.join(out, "drive", "abs_4.dat"), "rb").read()
aligned = len(log) % 38 == 0
records = [log[k:k + 38] for k in range(0, len(log) - len(log) % 38, 38)]
# The module sends nothing but its one reply: any other record was made of bytes it never sent
# as one reply (a cut reply's bytes and the next poll's echo, say).
foreign = sum(1 for r in records if r != frame)

polls = 0
faults = {}
for line in open(os.path.join(out, "trace.log"), errors="replace"):
    if line.startswith("#"):
        words = line[1:].split()
        faults = {words[k]: int(words[k + 1]) for k in range(0, len(words) - 1, 2)}
    elif line.rstrip().endswith(" message4"):
        polls += 1

# datrak's own count of the records it appended, from its closing line (its output is a file,
# so it writes lines, not marks).
screen = open(os.path.join(out, "datrak.out"), "rb").read().decode("latin-1")
ended = re.findall(r"recording ended: (\d+) records? appended", screen)
counted = int(ended[-1]) if ended else -1
intact = faults.get("intact", 0)
# Whole replies that did not become records, and complete frames datrak did not store. A
# reply with noise before it is not counted whole, though the receiver mostly finds its
# header behind the noise: those show as records beyond the whole replies.
lost = max(0, intact - len(records)) + max(0, counted - len(records))

print(f"soak: {elapsed} s, datrak exit {datrak_status}")
print(f"polls            {polls}")
print(f"records          {len(records)} (log {len(log)} bytes, {'aligned' if aligned else 'NOT ALIGNED'})")
print(f"faults injected  noise bursts {faults.get('noise', 0)}, dropped bytes "
      f"{faults.get('dropped', 0)}, hang-ups {faults.get('hangups', 0)}")
print(f"replies          {faults.get('replies', 0)} sent, {intact} whole")
print(f"datrak counted   {counted} records appended ({max(0, len(records) - intact)} of them "
      f"behind noise)")
print(f"foreign records  {foreign} (records the module never sent)")
print(f"records lost     {lost}")
ok = aligned and foreign == 0 and lost <= 1 and counted == len(records) and datrak_status == 0 \
    and bool(faults)
sys.exit(0 if ok else 1)
EOF
  echo "--- dtcdump --summary"
  cat "$run/summary.txt"
  return $status
}

failed=0
if ((slow)); then
  for delay in 50 100 200; do
    soak_once "$out/delay-$delay" --reply-delay "$delay" --drop 0.01 --seed "$seed" || failed=1
  done
else
  soak_once "$out" --noise 0.05 --drop 0.0005 --hangup-after 1000 --replug-after 2000 \
    --seed "$seed" || failed=1
fi
exit $failed
