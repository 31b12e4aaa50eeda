#!/usr/bin/env python3
"""dtcweb's figures (a benchmark: it measures and prints, it asserts nothing).

  bench/web_bench.py [--build build/release] [--records 1000] [--server PATH] [--emulator CMD]
                     [latency] [load] [slow] [large] [year] [page]

latency  a record appended by datrak (paced ebcmsim, the line's 14.4 records/s) to the page's
         event handler in headless chromium: median and 99th percentile over --records records
         (the time is the index entry's capture time; the handler's is Date.now())
load     50 event streams and the line's records for 30 s: dtcweb's CPU share of one core, its
         peak RSS, and its wakeups per second; then 30 s idle with the 50 streams open
slow     a GET while 50 connections send a byte every 2 s: median and worst of 20
large    a log of 10 million records with its index: the time to list the runs and to draw
         the picture of a run (300,000 records) and, without the index, of the whole log
year     a year of drives (20 million records, an hour a day: 386 runs) with its index: the
         time to the printed address, resident memory after start and at the end, the first
         page of the runs list, and /api/latest while four clients pull pictures of runs
page     the page's weight, and its first render at 390 x 844 with the CPU throttled 4x
--server and --emulator run another build (e.g. the arm64 one under "qemu-aarch64 -L
/usr/aarch64-linux-gnu"); without a browser (latency) the event is taken at a socket client.
"""
import argparse
import json
import os
import select
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "web", "tests"))
import cdp  # noqa: E402

DEMO = os.path.join(HERE, "..", "tools", "ebcmsim", "scenarios", "demo.txt")


def proc_stat(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    cpu = (int(fields[11]) + int(fields[12])) / ticks  # utime + stime
    status = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            k, _, v = line.partition(":")
            status[k] = v.strip()
    switches = int(status["voluntary_ctxt_switches"]) + int(status["nonvoluntary_ctxt_switches"])
    return cpu, int(status["VmHWM"].split()[0]), int(status["VmRSS"].split()[0]), switches


class Chain:
    """ebcmsim -> datrak -> log folder -> dtcweb."""

    def __init__(self, args, folder, record=True):
        self.folder = folder
        self.sim = self.rec = None
        if record:
            self.sim = subprocess.Popen([args.ebcmsim, "--link", f"{folder}/aldl", "--scenario",
                                         DEMO, "--exit-with-parent"], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
            self.sim.stdout.readline()
            env = dict(os.environ, ALDL_PORT=f"{folder}/aldl", ALDL_DRIVE_A=folder)
            self.rec = subprocess.Popen([args.datrak], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.web = start_web(args, folder)

    def stop(self):
        for p in (self.rec, self.web[0], self.sim):
            if p and p.poll() is None:
                p.send_signal(signal.SIGTERM)
                p.wait(timeout=30)


def start_web(args, folder, listen="127.0.0.1:0"):
    cmd = args.emulator.split() + [args.server, "--listen", listen, folder]
    started = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         stdin=subprocess.DEVNULL)
    url = p.stdout.readline().decode().strip()
    ready = time.monotonic() - started
    port = int(url.split("/")[2].rsplit(":", 1)[1])
    return p, url, port, ready


def dtcweb_pid(p):
    """The server's pid (under an emulator, the emulator is the server's process)."""
    return p.pid


def http_get(port, path, timeout=120):
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n"
                  .encode())
        data = b""
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    return time.monotonic() - started, int(head.split(b" ")[1]), body


def open_stream(port):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(f"GET /events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    s.setblocking(False)
    return s


def drain(streams, seconds, on_data=None):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ready, _, _ = select.select(streams, [], [], max(0, end - time.monotonic()))
        for s in ready:
            try:
                data = s.recv(1 << 16)
            except BlockingIOError:
                continue
            if on_data and data:
                on_data(data, time.time())


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def latency(args):
    with tempfile.TemporaryDirectory(prefix="dtcweb-bench-") as folder:
        chain = Chain(args, folder)
        samples = []
        try:
            try:
                browser = cdp.Browser()
            except (cdp.CdpError, OSError) as e:
                browser = None
                print(f"latency: no browser ({e}); taken at a socket client instead")
            if browser:
                browser.navigate(chain.web[1])
                browser.wait_for("window.dtcweb && window.dtcweb.seen.length > 0", timeout=30)
                first = browser.evaluate("window.dtcweb.seen.length")
                deadline = time.monotonic() + args.records / 14.0 + 60
                while time.monotonic() < deadline:
                    n = browser.evaluate("window.dtcweb.seen.length")
                    if n - first >= args.records:
                        break
                    time.sleep(1)
                seen = browser.evaluate("JSON.stringify(window.dtcweb.seen)")
                browser.close()
                # The index entry's capture time is when the reply's last byte came; datrak
                # writes the record and its entry right after it.
                rows = json.loads(seen)[first:first + args.records]
                samples = [row[1] - fetch_time_us(folder, row[0]) / 1000 for row in rows]
                where = "page event handler (chromium)"
            else:
                stream = open_stream(chain.web[2])
                got = []

                def on_data(data, when):
                    for part in data.split(b"event: state\ndata: ")[1:]:
                        try:
                            rec = json.loads(part.split(b"\n", 1)[0])
                        except ValueError:
                            continue
                        if rec.get("time_us"):
                            got.append((when * 1000) - rec["time_us"] / 1000)

                drain([stream], args.records / 14.3 + 5, on_data)
                samples = got[1:args.records + 1]
                where = "event stream at a socket client"
        finally:
            chain.stop()
    print(f"latency, record appended -> {where}, {len(samples)} records: "
          f"median {statistics.median(samples):.1f} ms, p99 {pct(samples, 99):.1f} ms, "
          f"max {max(samples):.1f} ms")


def fetch_time_us(folder, record):
    with open(os.path.join(folder, "abs_4.tim"), "rb") as f:
        f.seek((record - 1) * 16)
        return int.from_bytes(f.read(8), "little")


def load(args):
    with tempfile.TemporaryDirectory(prefix="dtcweb-bench-") as folder:
        chain = Chain(args, folder)
        pid = dtcweb_pid(chain.web[0])
        try:
            streams = [open_stream(chain.web[2]) for _ in range(50)]
            drain(streams, 3)
            cpu0, _, _, sw0 = proc_stat(pid)
            t0 = time.monotonic()
            drain(streams, 30)
            cpu1, hwm, rss, sw1 = proc_stat(pid)
            dt = time.monotonic() - t0
            print(f"load, 50 streams + 14.4 records/s, {dt:.0f} s: CPU {100 * (cpu1 - cpu0) / dt:.2f} "
                  f"% of a core, RSS {rss / 1024:.1f} MB (peak {hwm / 1024:.1f} MB), "
                  f"{(sw1 - sw0) / dt:.1f} wakeups/s")
            chain.rec.send_signal(signal.SIGTERM)
            chain.rec.wait(timeout=15)
            drain(streams, 3)
            cpu0, _, _, sw0 = proc_stat(pid)
            t0 = time.monotonic()
            drain(streams, 30)
            cpu1, _, _, sw1 = proc_stat(pid)
            dt = time.monotonic() - t0
            print(f"idle, 50 streams, nothing appended, {dt:.0f} s: CPU {100 * (cpu1 - cpu0) / dt:.3f} "
                  f"% of a core, {(sw1 - sw0) / dt:.2f} wakeups/s")
            for s in streams:
                s.close()
        finally:
            chain.stop()


def slow(args):
    with tempfile.TemporaryDirectory(prefix="dtcweb-bench-") as folder:
        chain = Chain(args, folder)
        port = chain.web[2]
        try:
            time.sleep(1)
            hanging = []
            for _ in range(50):
                s = socket.create_connection(("127.0.0.1", port))
                s.sendall(b"G")
                hanging.append(s)
            times = []
            next_byte = time.monotonic() + 2
            while len(times) < 20:
                times.append(http_get(port, "/api/latest")[0] * 1000)
                time.sleep(0.3)
                if time.monotonic() >= next_byte:
                    for s in hanging:
                        s.sendall(b"E")
                    next_byte += 2
            for s in hanging:
                s.close()
        finally:
            chain.stop()
    print(f"slow clients, GET /api/latest while 50 connections send a byte every 2 s: "
          f"median {statistics.median(times):.1f} ms, worst {max(times):.1f} ms")


def large(args):
    with tempfile.TemporaryDirectory(prefix="dtcweb-bench-", dir=args.scratch) as folder:
        n = 10_000_000
        subprocess.run([args.make_log, "drive", str(n), f"{folder}/abs_4.dat"], check=True)
        subprocess.run([args.make_log, "drive-index", str(n), f"{folder}/abs_4.tim"], check=True)
        for with_index in (True, False):
            if not with_index:
                os.unlink(f"{folder}/abs_4.tim")
            p, url, port, ready = start_web(args, folder)
            try:
                t_runs, _, body = http_get(port, "/api/runs")
                runs = json.loads(body)["runs"]
                run = runs[len(runs) // 2]["run"]
                t_plot, code, svg = http_get(port, f"/runs/{run}/plot.svg")
                t_again, _, _ = http_get(port, f"/runs/{run}/plot.svg")
                t_moment, _, _ = http_get(port, f"/runs/{run}/moment?at=1000000")
                records = runs[len(runs) // 2]["records"]
            finally:
                p.send_signal(signal.SIGTERM)
                p.wait(timeout=30)
            label = "with its index" if with_index else "without an index (one drive)"
            print(f"large log, {n} records {label}: first read {ready:.2f} s, runs listed "
                  f"({len(runs)}) in {1000 * t_runs:.1f} ms, picture of a run of {records} "
                  f"records in {1000 * t_plot:.0f} ms ({len(svg) // 1024} KiB; again from the "
                  f"cache {1000 * t_again:.0f} ms), a moment in {1000 * t_moment:.1f} ms")


def rss_kb(pid):
    return proc_stat(pid)[2], proc_stat(pid)[1]


def year(args):
    import threading
    n, run_length = 20_000_000, 51_840  # 14.4 records/s for an hour a day
    with tempfile.TemporaryDirectory(prefix="dtcweb-bench-", dir=args.scratch) as folder:
        subprocess.run([args.make_log, "drive", str(n), f"{folder}/abs_4.dat"], check=True)
        subprocess.run([args.make_log, "drive-index", str(n), f"{folder}/abs_4.tim",
                        str(run_length)], check=True)
        # The middle run lost the middle of its entries (zeros, as a repair fills them): its
        # moments there step over 40,000 unknown entries.
        middle = n // run_length // 2
        with open(f"{folder}/abs_4.tim", "r+b") as f:
            f.seek((middle * run_length + 6_000) * 16)
            f.write(bytes(40_000 * 16))
        p, url, port, ready = start_web(args, folder)
        pid = dtcweb_pid(p)
        try:
            rss_start, _ = rss_kb(pid)
            lists = []
            for _ in range(20):
                t, code, body = http_get(port, "/api/runs")
                lists.append(t * 1000)
            listed = json.loads(body)
            runs = [r["run"] for r in listed["runs"]]
            stop = threading.Event()
            pulled = {"200": 0, "other": 0}

            def pull(k):
                i = k
                while not stop.is_set():
                    _, code, _ = http_get(port, f"/runs/{runs[i % len(runs)]}/plot.svg")
                    pulled["200" if code == 200 else "other"] += 1
                    i += 4
            pullers = [threading.Thread(target=pull, args=(k,)) for k in range(4)]
            for t in pullers:
                t.start()
            time.sleep(1)
            latest = []
            for _ in range(300):
                latest.append(http_get(port, "/api/latest")[0] * 1000)
                time.sleep(0.02)
            stop.set()
            for t in pullers:
                t.join()
            # Across the run with the unknown entries, from its start past its end.
            moments = [http_get(port, f"/runs/{middle + 1}/moment?at={at}")[0] * 1000
                       for at in range(0, 3_600_000_000, 90_000_000)]
            rss_end, hwm = rss_kb(pid)
        finally:
            p.send_signal(signal.SIGTERM)
            p.wait(timeout=30)
    total = listed.get("total", len(listed["runs"]))  # a server without pages lists them all
    print(f"year, {n} records in {total} runs with the index: address printed after "
          f"{ready:.2f} s, RSS {rss_start / 1024:.1f} MB after start, {rss_end / 1024:.1f} MB "
          f"at the end (peak {hwm / 1024:.1f} MB); runs list ({len(listed['runs'])} listed) "
          f"median {statistics.median(lists):.1f} ms, worst {max(lists):.1f} ms; /api/latest "
          f"while four clients pull pictures ({pulled['200']} drawn, {pulled['other']} turned "
          f"away): median {statistics.median(latest):.1f} ms, p99 {pct(latest, 99):.1f} ms, "
          f"worst {max(latest):.1f} ms; a moment over unknown entries median "
          f"{statistics.median(moments):.1f} ms, worst {max(moments):.1f} ms")


def page(args):
    with tempfile.TemporaryDirectory(prefix="dtcweb-bench-") as folder:
        chain = Chain(args, folder)
        port = chain.web[2]
        try:
            time.sleep(2)
            sizes = {path: len(http_get(port, path)[2]) for path in ("/", "/app.js", "/app.css")}
            total = sum(sizes.values())
            print("page weight: " + ", ".join(f"{p} {s} B" for p, s in sizes.items()) +
                  f"; {total / 1024:.1f} KiB in all (the picture of a drive comes on request)")
            try:
                browser = cdp.Browser()
            except (cdp.CdpError, OSError) as e:
                print(f"page: no browser ({e})")
                return
            try:
                browser.call("Emulation.setCPUThrottlingRate", {"rate": 4})
                renders = []
                for _ in range(5):
                    browser.navigate("about:blank")
                    time.sleep(0.2)
                    browser.navigate(chain.web[1])
                    fcp = browser.wait_for(
                        "(() => { const e = performance.getEntriesByName('first-contentful-paint');"
                        " return e.length ? e[0].startTime : 0; })()")
                    dcl = browser.evaluate(
                        "performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd")
                    renders.append((fcp, dcl))
                fcps = [r[0] for r in renders]
                dcls = [r[1] for r in renders]
                print(f"first render at 390 x 844, CPU throttled 4x, 5 loads: first contentful "
                      f"paint median {statistics.median(fcps):.0f} ms (worst {max(fcps):.0f}), "
                      f"DOMContentLoaded median {statistics.median(dcls):.0f} ms")
            finally:
                browser.close()
        finally:
            chain.stop()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    ap.add_argument("--server", help="the dtcweb to measure (default: the build's)")
    ap.add_argument("--emulator", default="", help="command to run the server under")
    ap.add_argument("--records", type=int, default=1000)
    ap.add_argument("--scratch", default=None, help="folder for the large logs (1.1 GB)")
    ap.add_argument("what", nargs="*", default=["latency", "load", "slow", "large", "year", "page"])
    args = ap.parse_args()
    b = args.build
    args.server = args.server or f"{b}/web/dtcweb"
    args.datrak = f"{b}/logger/datrak"
    args.ebcmsim = f"{b}/tools/ebcmsim/ebcmsim"
    args.make_log = f"{b}/tools/dtcdump/tests/dtcdump_make_log"
    for w in args.what:
        {"latency": latency, "load": load, "slow": slow, "large": large, "year": year,
         "page": page}[w](args)


if __name__ == "__main__":
    main()
