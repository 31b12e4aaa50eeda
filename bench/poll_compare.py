#!/usr/bin/env python3
"""Continuous polling of datrak and dtcview measured against min_client and frugal_client on the
paced ebcmsim.

min_client watches the line from the earliest end of the reply on; frugal_client sleeps until
the reply's end as it learnt it and reads once, the fewest wakeups a poll can take, and keeps
its log as datrak does (appended, synced once a second). The four
poll side by side, each on its own fresh ebcmsim (same flags), over the same
warm-up and measured window, so that a busy machine weighs on all of them alike.
From ebcmsim's trace: polls/s (message-4 requests heard) and the turnaround from the end of a
reply (the request's time + 43 byte times + the module's 2 ms) to the next mode 8. From /proc:
CPU time (schedstat, nanoseconds, all threads) and voluntary context switches (wakeups) in
the window. Then the system calls are counted for a few seconds more, per poll. A second pass
on a silent module (no reply) gives the CPU of polling that times out.

System calls are counted through perf's syscall tracepoint when perf may use it (it does not
slow the program), else with strace -c, whose stops stretch the program's timing.

Usage: poll_compare.py BUILD_DIR [--seconds N] [--strace-seconds N] [--rounds N]
"""
import argparse
import os
import pty
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import fcntl
import struct
import termios

BYTE_MS = 10_000 / 8192  # one byte at 8192 baud
REPLY_END_MS = 43 * BYTE_MS + 2.0  # request echo, the module's delay, the reply


def read_trace(path):
    entries = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2:
                try:
                    entries.append((float(parts[0]), parts[-1]))
                except ValueError:
                    pass
    return entries


def tasks(pid):
    return [f"/proc/{pid}/task/{t}" for t in os.listdir(f"/proc/{pid}/task")]


def cpu_ns(pid):
    """CPU time of all the process's threads (datrak syncs its log in a thread of its own)."""
    total = 0
    for t in tasks(pid):
        with open(f"{t}/schedstat") as f:
            total += int(f.read().split()[0])
    return total


def wakeups(pid):
    total = 0
    for t in tasks(pid):
        with open(f"{t}/status") as f:
            for line in f:
                if line.startswith("voluntary_ctxt_switches"):
                    total += int(line.split()[1])
    return total


class Sim:
    def __init__(self, build, flags, workdir):
        self.dir = tempfile.mkdtemp(dir=workdir)
        self.link = os.path.join(self.dir, "aldl")
        self.trace = os.path.join(self.dir, "trace.log")
        self.proc = subprocess.Popen(
            [os.path.join(build, "tools/ebcmsim/ebcmsim"), "--link", self.link, "--trace",
             self.trace, "--exit-with-parent"] + flags,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.proc.stdout.readline()  # the device path: the link is in place

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def start_program(name, build, sim, seconds):
    env = dict(os.environ, ALDL_PORT=sim.link, ALDL_DRIVE_A=sim.dir, TERM="xterm-256color")
    if name == "client":
        return subprocess.Popen([os.path.join(build, "bench/min_client"), sim.link, str(seconds)],
                                stdout=subprocess.DEVNULL), None
    if name == "frugal":
        # The frugal client keeps a log as datrak does (each reply appended, synced once a
        # second), in the same kind of place, so datrak's CPU is weighed against a recorder's.
        log_dir = tempfile.mkdtemp(dir="/dev/shm") if os.path.isdir("/dev/shm") else sim.dir
        return subprocess.Popen([os.path.join(build, "bench/frugal_client"), sim.link,
                                 str(seconds), os.path.join(log_dir, "frugal.dat")],
                                stdout=subprocess.DEVNULL), None
    if name == "datrak":
        # The log in memory where there is a tmpfs, so the figures are the polling's and not
        # the disk's (its once-a-second sync costs what the medium makes it cost).
        if os.path.isdir("/dev/shm"):
            env["ALDL_DRIVE_A"] = tempfile.mkdtemp(dir="/dev/shm")
        # Standard input a pipe that stays open and silent: no key ever comes.
        read_end, write_end = os.pipe()
        p = subprocess.Popen([os.path.join(build, "logger/datrak")], stdin=read_end,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                             cwd=sim.dir)
        p.log_dir = env["ALDL_DRIVE_A"]
        os.close(read_end)
        return p, write_end
    # dtcview on a terminal of 80 x 50; its output is read and dropped.
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 80, 0, 0))
    p = subprocess.Popen([os.path.join(build, "viewer/dtcview")], stdin=slave, stdout=slave,
                         stderr=slave, env=env, cwd=sim.dir, start_new_session=True)
    os.close(slave)

    def drain():
        try:
            while os.read(master, 65536):
                pass
        except OSError:
            pass
    threading.Thread(target=drain, daemon=True).start()
    time.sleep(1.0)
    os.write(master, b"\x1b[6~")  # PgDn: live diagnosis
    return p, master


def count_syscalls(pid, seconds, workdir, tool):
    """System calls of `pid` for `seconds`: perf's syscall tracepoint (no slowdown) or strace."""
    out = os.path.join(workdir, f"calls-{pid}.txt")  # one per program: they run at once
    if tool == "perf":
        cmd = ["perf", "stat", "-x,", "-e", "raw_syscalls:sys_enter", "-p", str(pid), "-o", out]
    else:
        cmd = ["strace", "-c", "-f", "-p", str(pid), "-o", out]
    s = subprocess.Popen(cmd, stderr=subprocess.DEVNULL)
    time.sleep(0.3)  # attached
    t0 = time.monotonic() * 1000
    time.sleep(seconds)
    t1 = time.monotonic() * 1000
    s.send_signal(signal.SIGINT)
    s.wait()
    total = 0
    with open(out) as f:
        for line in f:
            if tool == "perf":
                fields = line.strip().split(",")
                if len(fields) > 2 and "raw_syscalls" in line and fields[0].isdigit():
                    total = int(fields[0])
            else:
                fields = line.split()
                if fields and fields[-1] == "total":
                    total = int([x for x in fields[:-1] if x.isdigit()][-2 if len(fields) > 5 else -1])
    return total, t0, t1


def syscall_tool():
    if shutil.which("perf"):
        probe = subprocess.run(["perf", "stat", "-x,", "-e", "raw_syscalls:sys_enter", "true"],
                               capture_output=True)
        if probe.returncode == 0:
            return "perf"
    return "strace" if shutil.which("strace") else None


def measure(names, build, flags, warm, seconds, call_seconds, workdir, tool=None):
    """Runs the programs side by side, each on its own simulator, over the same windows, so
    that a busy machine weighs on all of them alike."""
    sims = {n: Sim(build, flags, workdir) for n in names}
    total = warm + seconds + call_seconds + 3
    procs = {n: start_program(n, build, sims[n], total) for n in names}
    time.sleep(warm)
    t0 = time.monotonic() * 1000
    before = {n: (cpu_ns(p.pid), wakeups(p.pid)) for n, (p, _) in procs.items()}
    time.sleep(seconds)
    t1 = time.monotonic() * 1000
    after = {n: (cpu_ns(p.pid), wakeups(p.pid)) for n, (p, _) in procs.items()}
    calls = {}
    if call_seconds > 0 and tool:
        threads = {n: threading.Thread(
            target=lambda n=n, p=p: calls.__setitem__(
                n, count_syscalls(p.pid, call_seconds, workdir, tool)))
            for n, (p, _) in procs.items()}
        for t in threads.values():
            t.start()
        for t in threads.values():
            t.join()
    results = {}
    for n, (proc, keep) in procs.items():
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        if keep is not None:
            os.close(keep)
        if getattr(proc, "log_dir", sims[n].dir) != sims[n].dir:
            shutil.rmtree(proc.log_dir, ignore_errors=True)
        sims[n].stop()
        trace = read_trace(sims[n].trace)
        requests = [t for t, k in trace if k == "message4" and t0 <= t <= t1]
        polls = len(requests)
        mode8 = [t for t, k in trace if k == "mode8"]
        turns = []
        for r in requests:
            nxt = next((m for m in mode8 if m > r), None)
            if nxt is not None:
                turns.append(nxt - (r + REPLY_END_MS))
        count, s0, s1 = calls.get(n, (0, 0, 0))
        call_polls = len([t for t, k in trace if k == "message4" and s0 <= t <= s1])
        window = (t1 - t0) / 1000
        results[n] = {
            "polls_s": polls / window,
            "turn_ms": statistics.median(turns) if turns else float("nan"),
            "cpu_min": (after[n][0] - before[n][0]) / 1e9 / window * 60,
            "wakeups": (after[n][1] - before[n][1]) / polls if polls else float("nan"),
            "syscalls": count / call_polls if call_polls else float("nan"),
        }
    return results


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--strace-seconds", type=float, default=5)
    ap.add_argument("--rounds", type=int, default=1)
    a = ap.parse_args()
    a.build = os.path.abspath(a.build)
    tool = syscall_tool()
    print(f"system calls counted by {tool or 'nothing (no perf, no strace)'}")
    workdir = tempfile.mkdtemp()
    programs = ["client", "frugal", "datrak", "dtcview"]
    try:
        for r in range(a.rounds):
            talk = measure(programs, a.build, [], 2, a.seconds, a.strace_seconds, workdir, tool)
            silent = measure(programs, a.build, ["--silent"], 2, a.seconds, 0, workdir)
            print(f"round {r + 1} of {a.rounds}, {a.seconds:.0f} s per program; ratios to "
                  f"min_client / frugal_client")
            print(f"{'':9}{'polls/s':>22}{'turn med ms':>12}{'CPU s/min':>22}"
                  f"{'wakeups/poll':>13}{'syscalls/poll':>14}{'silent CPU s/min':>17}")
            for p in programs:
                m = talk[p]
                rate = f"{m['polls_s']:.2f}"
                cpu = f"{m['cpu_min']:.3f}"
                if p in ("datrak", "dtcview"):
                    c, f = talk["client"], talk["frugal"]
                    rate += f" ({m['polls_s'] / c['polls_s']:.3f}/{m['polls_s'] / f['polls_s']:.3f})"
                    cpu += f" ({m['cpu_min'] / c['cpu_min']:.2f}/{m['cpu_min'] / f['cpu_min']:.2f})"
                print(f"{p:9}{rate:>22}{m['turn_ms']:>12.2f}{cpu:>22}{m['wakeups']:>13.1f}"
                      f"{m['syscalls']:>14.1f}{silent[p]['cpu_min']:>17.3f}")
            sys.stdout.flush()
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
