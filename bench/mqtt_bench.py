#!/usr/bin/env python3
"""dtcmqtt's figures (a benchmark: it measures and prints, it asserts nothing).

  bench/mqtt_bench.py [--build build/release] [--mqtt DTCMQTT] [--changes 20] [--idle 60]
                      [--records 20000000] [--stall 20] [--drain-records 100000]
                      [latency] [idle] [year] [stopped] [mute] [drain]

latency  a record that changes the stored codes (ebcmsim's scenario swapped under a recording
         datrak) to its event at a subscriber: median and worst over --changes changes (the
         record's time is its index entry's capture time; the event's, when mosquitto_sub
         printed it)
idle     the van drives and nothing changes: dtcmqtt's CPU share of one core over --idle s
         while datrak records 14.4 records/s, its wakeups per second and its peak RSS, beside
         min_publisher (bench/min_publisher.c: the log's last record every 70 ms, published
         when it is sound and changed) over the same window on the same log
stopped  a backlog being sent and the broker stopped (SIGSTOP): dtcmqtt's CPU and wakeups per
         second over --stall s
mute     a backlog and a broker that accepts the connection and never acknowledges a message
drain    a backlog of about 5,000 events (a made log of --drain-records records) sent through a
         link that holds every segment 30 ms each way: the drain's time (start to the run
         summary at a subscriber), dtcmqtt's CPU and wakeups per second over it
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
ap.add_argument("--stall", type=float, default=20)
ap.add_argument("--drain-records", type=int, default=64_000)
ap.add_argument("--mqtt", help="the dtcmqtt to measure (default: the build's)")
ap.add_argument("what", nargs="*",
                default=["latency", "idle", "year", "stopped", "mute", "drain"])
args = ap.parse_args()
B = os.path.abspath(args.build)
DTCMQTT = os.path.abspath(args.mqtt) if args.mqtt else f"{B}/mqtt/dtcmqtt"
MIN_PUBLISHER = f"{B}/bench/min_publisher"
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

    def mqtt(self, van="b", port=None):
        return self.spawn([DTCMQTT, "--broker", f"127.0.0.1:{port or self.port}", "--id", van,
                           "--state-dir", os.path.join(self.dir, "state-" + van), self.folder])

    def made_log(self, records, every=20):
        log = os.path.join(self.folder, "abs_4.dat")
        subprocess.run([MAKE_LOG, "drive", str(records), log, str(every)], check=True)
        subprocess.run([MAKE_LOG, "drive-index", str(records), log[:-3] + "tim", "100000000"],
                       check=True)

    def count(self, what):
        return len([1 for _, l in list(self.lines) if what in l.split(" ", 1)[0]])

    def close(self):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        self.tmp.cleanup()


def cpu_ns(pid):
    """The scheduler's account of the process's time on a CPU, all threads."""
    total = 0
    for t in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{t}/schedstat") as f:
            total += int(f.read().split()[0])
    return total


def wakeups(pid):
    """Voluntary context switches: each one a sleep that something ended."""
    with open(f"/proc/{pid}/status") as f:
        return sum(int(l.split()[1]) for l in f if l.startswith("voluntary_ctxt_switches"))


class Window:
    """CPU and wakeups of some processes over one stretch of time."""

    def __init__(self, *procs):
        self.procs = procs
        self.t0 = time.monotonic()
        self.start = [(cpu_ns(p.pid), wakeups(p.pid)) for p in procs]

    def end(self):
        dt = time.monotonic() - self.t0
        out = []
        for p, (c0, w0) in zip(self.procs, self.start):
            out.append((100 * (cpu_ns(p.pid) - c0) / 1e9 / dt, (wakeups(p.pid) - w0) / dt))
        return dt, out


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
        yard = e.spawn([MIN_PUBLISHER, str(e.port), os.path.join(e.folder, "abs_4.dat")])
        wait_for(lambda: any("/state" in l and "\"codes\"" in l for _, l in e.lines))
        time.sleep(2)  # both settled: the first state is out
        w = Window(mq, yard)
        time.sleep(args.idle)  # the measurement window itself
        dt, [(mq_cpu, mq_wake), (y_cpu, y_wake)] = w.end()
        index = os.path.getsize(os.path.join(e.folder, "abs_4.tim")) // 16
        print(f"idle: {index} records recorded, {dt:.0f} s side by side; dtcmqtt "
              f"{mq_cpu:.3f} % of a core, {mq_wake:.1f} wakeups/s, peak RSS "
              f"{hwm_kb(mq.pid) / 1024:.1f} MB, {e.count('/event')} events; min_publisher "
              f"{y_cpu:.3f} %, {y_wake:.1f} wakeups/s, peak RSS {hwm_kb(yard.pid) / 1024:.1f} MB;"
              f" CPU ratio {mq_cpu / y_cpu if y_cpu else float('inf'):.2f}, RSS ratio "
              f"{hwm_kb(mq.pid) / max(1, hwm_kb(yard.pid)):.2f}")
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


class MuteBroker:
    """Takes the connection (CONNACK), answers pings, and never acknowledges a message."""

    def __init__(self):
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(4)
        self.port = self.server.getsockname()[1]
        self.publishes = 0
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            conn, _ = self.server.accept()
            threading.Thread(target=self.session, args=(conn,), daemon=True).start()

    def session(self, conn):
        buf = b""
        while True:
            data = conn.recv(65536)
            if not data:
                return
            buf += data
            while len(buf) >= 2:
                length, shift, k = 0, 0, 1
                while k < len(buf) and buf[k] & 0x80:
                    length |= (buf[k] & 0x7F) << shift
                    shift += 7
                    k += 1
                if k >= len(buf):
                    break
                length |= buf[k] << shift
                if len(buf) < k + 1 + length:
                    break
                kind = buf[0] >> 4
                buf = buf[k + 1 + length:]
                if kind == 1:
                    conn.sendall(b"\x20\x02\x00\x00")
                elif kind == 12:
                    conn.sendall(b"\xd0\x00")
                elif kind == 3:
                    self.publishes += 1


class DelayLink:
    """A TCP relay to the broker that holds every segment DELAY s in each direction."""

    def __init__(self, target_port, delay=0.030):
        self.target, self.delay = target_port, delay
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(4)
        self.port = self.server.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            a, _ = self.server.accept()
            b = socket.create_connection(("127.0.0.1", self.target))
            for s in (a, b):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            for src, dst in ((a, b), (b, a)):
                q = __import__("queue").Queue()
                threading.Thread(target=self.take, args=(src, q), daemon=True).start()
                threading.Thread(target=self.give, args=(dst, q), daemon=True).start()

    def take(self, src, q):
        while True:
            try:
                data = src.recv(65536)
            except OSError:
                data = b""
            q.put((time.monotonic() + self.delay, data))
            if not data:
                return

    def give(self, dst, q):
        while True:
            at, data = q.get()
            wait = at - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            if not data:
                try:
                    dst.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                return
            try:
                dst.sendall(data)
            except OSError:
                return


def stall(what):
    e = Env()
    try:
        e.made_log(args.drain_records)
        if what == "mute":
            mute = MuteBroker()
            mq = e.mqtt(port=mute.port)
            wait_for(lambda: mute.publishes >= 16)
        else:
            mq = e.mqtt()
            wait_for(lambda: e.count("/event") >= 100)
            e.broker.send_signal(signal.SIGSTOP)
        time.sleep(2)  # what was on its way has arrived
        w = Window(mq)
        time.sleep(args.stall)  # the measurement window itself
        dt, [(cpu, wake)] = w.end()
        if what == "stopped":
            e.broker.send_signal(signal.SIGCONT)
        told = {"mute": "a broker that never acknowledges",
                "stopped": "the broker stopped (SIGSTOP) mid-backlog"}[what]
        print(f"{what}: {told}: dtcmqtt {cpu:.3f} % of a core, {wake:.1f} wakeups/s over "
              f"{dt:.0f} s")
    finally:
        e.close()


def drain():
    e = Env()
    try:
        e.made_log(args.drain_records)
        link = DelayLink(e.port)
        t0 = time.monotonic()
        mq = e.mqtt(port=link.port)
        w = Window(mq)
        wait_for(lambda: e.count("/run") > 0, timeout=900)
        took = time.monotonic() - t0
        dt, [(cpu, wake)] = w.end()
        print(f"drain: {e.count('/event')} events and the run summary over a link of 30 ms each "
              f"way in {took:.1f} s; dtcmqtt {cpu:.3f} % of a core, {wake:.1f} wakeups/s")
    finally:
        e.close()


for what in args.what:
    {"latency": latency, "idle": idle, "year": year, "stopped": lambda: stall("stopped"),
     "mute": lambda: stall("mute"), "drain": drain}[what]()
