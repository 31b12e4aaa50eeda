#!/usr/bin/env python3
"""dtcmqtt's figures (a benchmark: it measures and prints, it asserts nothing).

  bench/mqtt_bench.py [--build build/release] [--changes 20] [--idle 60] [--records 20000000]
                      [latency] [idle] [year]

latency  a record that changes the stored codes (ebcmsim's scenario swapped under a recording
         datrak) to its event at a subscriber: median and worst over --changes changes (the
         record's time is its index entry's capture time; the event's, when mosquitto_sub
         printed it)
idle     the van drives and nothing changes: dtcmqtt's CPU share of one core over --idle s
         while datrak records 14.4 records/s, and its wakeups per second
year     a log of --records records (an hour a day for a year: 19 M) with its index, in runs of
         an hour: dtcmqtt's start to the state published, and its peak RSS
"""
import argparse
import datetime
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ap = argparse.ArgumentParser()
ap.add_argument("--build", default="build/release")
ap.add_argument("--changes", type=int, default=20)
ap.add_argument("--idle", type=float, default=60)
ap.add_argument("--records", type=int, default=20_000_000)
ap.add_argument("what", nargs="*", default=["latency", "idle", "year"])
args = ap.parse_args()
B = os.path.abspath(args.build)
DTCMQTT = f"{B}/mqtt/dtcmqtt"
DATRAK = f"{B}/logger/datrak"
EBCMSIM = f"{B}/tools/ebcmsim/ebcmsim"
MAKE_LOG = f"{B}/tools/dtcdump/tests/dtcdump_make_log"
MOSQUITTO = shutil.which("mosquitto") or "/usr/sbin/mosquitto"

DEMO = "slot1 = 33 7 41 3\nslot2 = 56 1 18 18\nslot3 = empty\nslot4 = empty\nslot5 = empty\n" \
       "last = 33\nlast_starts_ago = 3\nflags = brake_switch_on\nvelocity_kmh = 52.5\n"
WITH_21 = DEMO.replace("slot3 = empty", "slot3 = 21 1 1 1")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(cond, timeout=60):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        v = cond()
        if v:
            return v
        time.sleep(0.01)
    raise SystemExit("timed out")


class Env:
    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.folder = os.path.join(self.dir, "van")
        os.mkdir(self.folder)
        self.port = free_port()
        conf = os.path.join(self.dir, "m.conf")
        with open(conf, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\nallow_anonymous true\n")
        self.procs = []
        self.broker = self.spawn([MOSQUITTO, "-c", conf])
        wait_for(lambda: self.connects())
        self.lines = []
        self.sub = subprocess.Popen(["mosquitto_sub", "-p", str(self.port), "-v", "-t",
                                     "dtcview/#"], stdout=subprocess.PIPE, text=True)
        self.procs.append(self.sub)
        threading.Thread(target=self.read, daemon=True).start()

    def connects(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def read(self):
        for line in self.sub.stdout:
            self.lines.append((time.time(), line))

    def spawn(self, argv, **kw):
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, **kw)
        self.procs.append(p)
        return p

    def sim(self, text):
        path = os.path.join(self.dir, "scenario.txt")
        with open(path, "w") as f:
            f.write(text)
        p = subprocess.Popen([EBCMSIM, "--link", os.path.join(self.dir, "aldl"), "--scenario",
                              path, "--exit-with-parent"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
        p.stdout.readline()
        return p

    def mqtt(self, van="b"):
        return self.spawn([DTCMQTT, "--broker", f"127.0.0.1:{self.port}", "--id", van,
                           "--state-dir", os.path.join(self.dir, "state-" + van), self.folder])

    def close(self):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        self.tmp.cleanup()


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def switches(pid):
    with open(f"/proc/{pid}/status") as f:
        return sum(int(l.split()[1]) for l in f if "ctxt_switches" in l)


def hwm_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for l in f:
            if l.startswith("VmHWM"):
                return int(l.split()[1])
    return 0


def latency():
    import json
    e = Env()
    try:
        sim = e.sim(DEMO)
        e.spawn([DATRAK], env=dict(os.environ, ALDL_PORT=os.path.join(e.dir, "aldl"),
                                   ALDL_DRIVE_A=e.folder))
        e.mqtt()
        wait_for(lambda: any("/state" in l and "\"codes\"" in l for _, l in e.lines))
        delays = []
        for k in range(args.changes):
            before = len(e.lines)
            sim.terminate()
            sim.wait()
            sim = e.sim(WITH_21 if k % 2 == 0 else DEMO)
            kind = "code_stored" if k % 2 == 0 else "code_gone"
            got = wait_for(lambda: [(t, l) for t, l in e.lines[before:] if kind in l])
            t, line = got[0]
            stamp = json.loads(line.split(" ", 1)[1])["time"]
            delays.append(t - datetime.datetime.fromisoformat(stamp).timestamp())
        sim.terminate()
        delays.sort()
        print(f"latency: record to event at a subscriber, {len(delays)} changes: median "
              f"{statistics.median(delays) * 1000:.1f} ms, worst {delays[-1] * 1000:.1f} ms")
    finally:
        e.close()


def idle():
    e = Env()
    try:
        e.sim(DEMO)
        e.spawn([DATRAK], env=dict(os.environ, ALDL_PORT=os.path.join(e.dir, "aldl"),
                                   ALDL_DRIVE_A=e.folder))
        mq = e.mqtt()
        wait_for(lambda: any("/state" in l and "\"codes\"" in l for _, l in e.lines))
        ticks, ctx, t0 = cpu_ticks(mq.pid), switches(mq.pid), time.monotonic()
        time.sleep(args.idle)  # the measurement window itself
        dt = time.monotonic() - t0
        used = (cpu_ticks(mq.pid) - ticks) / os.sysconf("SC_CLK_TCK")
        index = os.path.getsize(os.path.join(e.folder, "abs_4.tim")) // 16
        print(f"idle: {index} records recorded; dtcmqtt used {100 * used / dt:.3f} % of a core "
              f"over {dt:.0f} s, {(switches(mq.pid) - ctx) / dt:.1f} wakeups/s, "
              f"{len([1 for _, l in e.lines if '/event' in l])} events, peak RSS "
              f"{hwm_kb(mq.pid) / 1024:.1f} MB")
    finally:
        e.close()


def year():
    e = Env()
    try:
        log = os.path.join(e.folder, "abs_4.dat")
        subprocess.run([MAKE_LOG, "drive", str(args.records), log], check=True)
        subprocess.run([MAKE_LOG, "drive-index", str(args.records), log[:-3] + "tim", "51840"],
                       check=True)
        t0 = time.monotonic()
        mq = e.mqtt()
        wait_for(lambda: any("/state" in l for _, l in e.lines), timeout=600)
        took = time.monotonic() - t0
        print(f"year: {args.records} records in runs of an hour: state published "
              f"{took:.2f} s after the start, peak RSS {hwm_kb(mq.pid) / 1024:.1f} MB, "
              f"{len([1 for _, l in e.lines if '/event' in l])} events of the last run")
    finally:
        e.close()


for what in args.what:
    {"latency": latency, "idle": idle, "year": year}[what]()
