"""dtcweb as a program, beside the real datrak recording from the simulated controller.

Run by CTest as: web_e2e_test.py DTCWEB DATRAK EBCMSIM ARTIFACTS [unittest args]
Security: raw sockets against the rules (bind, token, cookie, Host, paths, limits).
Browser: headless chromium over its DevTools pipe at 390 x 844. Without chromium the browser
group says so and is skipped (exit 77).
"""
import select
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402

DTCWEB, DATRAK, EBCMSIM, ARTIFACTS = sys.argv[1:5]
del sys.argv[1:5]

DEMO = """slot1 = 33 7 41 3
slot2 = 56 1 18 18
slot3 = 92 2 9 4
slot4 = 36 1 77 77
slot5 = empty
last = 33
last_starts_ago = 3
flags = brake_switch_on abs_mode reached_44_kmh_this_ignition
velocity_kmh = 52.5
"""
# The same van after a drive on which the left front wheel-speed sensor failed.
WITH_21 = DEMO.replace("slot5 = empty", "slot5 = 21 1 1 1")


class Sim:
    def __init__(self, folder, scenario_text):
        self.scenario = os.path.join(folder, "scenario.txt")
        with open(self.scenario, "w") as f:
            f.write(scenario_text)
        self.link = os.path.join(folder, "aldl")
        self.proc = subprocess.Popen([EBCMSIM, "--link", self.link, "--scenario", self.scenario,
                                      "--exit-with-parent"], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.proc.stdout.readline()  # the device path: it is there now

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


class Datrak:
    def __init__(self, link, folder):
        env = dict(os.environ, ALDL_PORT=link, ALDL_DRIVE_A=folder)
        self.proc = subprocess.Popen([DATRAK], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        self.proc.terminate()
        return self.proc.wait(timeout=15)


class Web:
    def __init__(self, folder, listen="127.0.0.1:0", env=None):
        self.err = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([DTCWEB, "--listen", listen, folder],
                                     env=dict(os.environ, **(env or {})), stdout=subprocess.PIPE,
                                     stderr=self.err, stdin=subprocess.DEVNULL)
        self.url = self.proc.stdout.readline().decode().strip()
        assert self.url.startswith("http://"), self.url
        hostport = self.url.split("/")[2]
        self.port = int(hostport.rsplit(":", 1)[1])

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        code = self.proc.wait(timeout=10)
        self.proc.stdout.close()
        return code

    def stderr(self):
        self.err.seek(0)
        return self.err.read().decode()


def raw_request(port, request, host="127.0.0.1", timeout=10):
    """Sends `request` bytes as they stand and returns (status, headers text, body)."""
    with socket.create_connection((host, port), timeout=timeout) as s:
        s.sendall(request)
        data = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
                if b"\r\n\r\n" in data and b"Connection: close" not in data.split(b"\r\n\r\n")[0]:
                    head = data.split(b"\r\n\r\n")[0]
                    length = [int(line.split(b":")[1]) for line in head.split(b"\r\n")
                              if line.lower().startswith(b"content-length:")]
                    if length and len(data) >= len(head) + 4 + length[0]:
                        break
        except (ConnectionResetError, socket.timeout):
            pass
    if not data:
        return None, "", b""
    head, _, body = data.partition(b"\r\n\r\n")
    return int(head.split(b" ")[1]), head.decode(errors="replace"), body


def get(port, path, host=None, cookie=None, method="GET"):
    host = host or f"127.0.0.1:{port}"
    extra = f"Cookie: {cookie}\r\n" if cookie else ""
    return raw_request(port, f"{method} {path} HTTP/1.1\r\nHost: {host}\r\n{extra}"
                             "Connection: close\r\n\r\n".encode())


def other_address():
    """An address of this machine that is not loopback, or None."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.connect(("192.0.2.1", 9))  # no packet is sent for a UDP connect
        address = s.getsockname()[0]
        return None if address.startswith("127.") else address
    except OSError:
        return None
    finally:
        s.close()


class Security(unittest.TestCase):
    """Against a copied log folder: dtcweb reads it without any recorder."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="dtcweb-sec-")
        cls.dir = cls.tmp.name
        sim = Sim(cls.dir, DEMO)
        rec = Datrak(sim.link, cls.dir)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if os.path.exists(os.path.join(cls.dir, "abs_4.dat")) and \
                    os.path.getsize(os.path.join(cls.dir, "abs_4.dat")) >= 5 * 38:
                break
            time.sleep(0.1)
        rec.stop()
        sim.stop()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setUp(self):
        self.web = Web(self.dir)

    def tearDown(self):
        self.assertEqual(self.web.stop(), 0)

    def test_loopback_by_default_and_not_reachable_elsewhere(self):
        self.assertEqual(self.web.url, f"http://127.0.0.1:{self.web.port}/")
        self.assertEqual(get(self.web.port, "/")[0], 200)
        address = other_address()
        if address is None:
            self.skipTest("this machine has no address but loopback")
        with self.assertRaises(OSError):
            socket.create_connection((address, self.web.port), timeout=3).close()

    def test_only_fixed_routes_answer(self):
        cases = [("/", 200), ("/api/latest", 200), ("/api/runs", 200), ("/app.js", 200),
                 ("/app.css", 200), ("/runs/1.csv", 200), ("/runs/1.json", 200),
                 ("/runs/1/plot.svg", 200), ("/runs/1/moment?at=0", 200),
                 ("/../../etc/passwd", 404), ("/%2e%2e/", 404), ("/%2e%2e/%2e%2e/etc/passwd", 404),
                 ("/runs/1/../../../etc/passwd", 404), ("/abs_4.dat", 404), ("/runs/9.csv", 404),
                 ("/runs/1/moment", 400)]
        for path, status in cases:
            code, head, body = get(self.web.port, path)
            self.assertEqual(code, status, path)
            self.assertIn("Content-Security-Policy: default-src 'self'", head, path)
            self.assertNotIn("Access-Control", head, path)
            self.assertNotIn(b"root:", body, path)

    def test_answers_carry_the_log(self):
        latest = json.loads(get(self.web.port, "/api/latest")[2])
        self.assertEqual(latest["type"], "record")
        self.assertEqual([s["code"] for s in latest["slots"]], [33, 56, 92, 36, None])
        self.assertFalse(latest["recording"])
        self.assertGreater(latest["age_s"], 0)
        self.assertEqual(latest["run"], 1)
        runs = json.loads(get(self.web.port, "/api/runs")[2])["runs"]
        self.assertEqual([r["run"] for r in runs], [1])
        self.assertEqual([c["code"] for c in runs[0]["codes"]], [33, 36, 56, 92])
        csv = get(self.web.port, "/runs/1.csv")[2]
        self.assertIn(b"record,offset,header_ok", csv)  # chunked, header row first
        page = get(self.web.port, "/")[2].decode()
        self.assertIn("Right front wheel speed sensor circuit open", page)  # before any script
        self.assertLess(len(page), 100_000)

    def test_the_report_speaks_english_on_request(self):
        self.assertIn("mal aufgetreten", get(self.web.port, "/")[2].decode())
        english = Web(self.dir, env={"DTCVIEW_LANG": "en"})
        try:
            page = get(english.port, "/")[2].decode()
            self.assertIn("times occurred", page)
            self.assertIn("last stored ABS DTC:", page)
            self.assertNotIn("mal aufgetreten", page)
        finally:
            self.assertEqual(english.stop(), 0)

    def test_methods_and_hosts(self):
        self.assertEqual(get(self.web.port, "/", method="POST")[0], 405)
        self.assertEqual(get(self.web.port, "/api/runs", method="DELETE")[0], 405)
        code, head, body = get(self.web.port, "/api/runs", method="HEAD")
        self.assertEqual((code, body), (200, b""))
        self.assertEqual(get(self.web.port, "/", host=f"rebound.example:{self.web.port}")[0], 421)
        self.assertEqual(get(self.web.port, "/", host=f"localhost:{self.web.port}")[0], 200)
        self.assertEqual(get(self.web.port, "/", host="127.0.0.1:1")[0], 421)

    def test_a_64_kib_header_is_refused(self):
        big = b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Big: %s\r\n\r\n" % (
            self.web.port, b"a" * 65536)
        code, _, _ = raw_request(self.web.port, big)
        self.assertIn(code, (431, None))  # refused, or cut off before the answer arrived
        self.assertEqual(get(self.web.port, "/api/latest")[0], 200)
        self.assertEqual(get(self.web.port, "/api/latest")[0], 200)

    def test_slow_clients_do_not_delay_a_request(self):
        slow = []
        for _ in range(50):
            s = socket.create_connection(("127.0.0.1", self.web.port), timeout=5)
            s.sendall(b"G")
            slow.append(s)
        try:
            for _ in range(3):  # a byte every 2 s, for 6 s
                started = time.monotonic()
                self.assertEqual(get(self.web.port, "/api/latest")[0], 200)
                self.assertLess(time.monotonic() - started, 3.0)
                for s in slow:
                    s.sendall(b"E")
                time.sleep(2)
        finally:
            for s in slow:
                s.close()
        # The refusals were logged once, not once per connection.
        self.assertLessEqual(self.web.stderr().count("sent no request in time"), 1)


class Token(unittest.TestCase):
    """Any other address than loopback needs the token, made once and kept private."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="dtcweb-token-")
        self.state = os.path.join(self.tmp.name, "state")
        self.env = {"STATE_DIRECTORY": self.state}

    def tearDown(self):
        self.tmp.cleanup()

    def test_token_cookie_and_redirect(self):
        web = Web(self.tmp.name, "0.0.0.0:0", self.env)
        try:
            self.assertIn("/?token=", web.url)
            token = web.url.split("token=")[1]
            self.assertRegex(token, "^[0-9a-f]{64}$")
            mode = os.stat(os.path.join(self.state, "token")).st_mode & 0o777
            self.assertEqual(mode, 0o600)
            host = web.url.split("/")[2]
            self.assertEqual(get(web.port, "/", host=host)[0], 401)
            self.assertEqual(get(web.port, "/api/latest", host=host)[0], 401)
            self.assertEqual(get(web.port, "/?token=" + "0" * 64, host=host)[0], 401)
            code, head, _ = get(web.port, "/?token=" + token, host=host)
            self.assertEqual(code, 303)
            self.assertIn("Location: /\r\n", head + "\r\n")
            cookie_line = [line for line in head.split("\r\n") if line.startswith("Set-Cookie:")][0]
            self.assertIn("HttpOnly", cookie_line)
            self.assertIn("SameSite=Strict", cookie_line)
            cookie = cookie_line.split(":", 1)[1].split(";")[0].strip()
            self.assertEqual(get(web.port, "/api/latest", host=host, cookie=cookie)[0], 200)
            self.assertEqual(get(web.port, "/api/latest", host=host, cookie="dtcweb=x")[0], 401)
            self.assertEqual(get(web.port, "/", host=f"rebound.example:{web.port}",
                                 cookie=cookie)[0], 421)
            self.assertEqual(web.stderr().count("without the token"), 1)
        finally:
            self.assertEqual(web.stop(), 0)
        again = Web(self.tmp.name, "0.0.0.0:0", self.env)
        self.assertEqual(again.url.split("token=")[1], token)
        self.assertEqual(again.stop(), 0)

    def test_a_terminal_gets_a_qr_code_after_the_address(self):
        import pty
        master, slave = pty.openpty()
        p = subprocess.Popen([DTCWEB, "--listen", "127.0.0.1:0", self.tmp.name], stdout=slave,
                             stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        os.close(slave)
        out = b""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and out.count(b"\n") < 12:
            ready, _, _ = select.select([master], [], [], 1)
            if ready:
                out += os.read(master, 4096)
        p.send_signal(signal.SIGTERM)
        self.assertEqual(p.wait(timeout=10), 0)
        os.close(master)
        # Whole lines only: the last read may have ended inside a block's bytes.
        lines = out[:out.rfind(b"\n") + 1].decode().splitlines()
        self.assertRegex(lines[0], r"^http://127\.0\.0\.1:\d+/$")
        # Half blocks, two rows of modules per line; the quiet zone is light all round.
        self.assertTrue(set("".join(lines[1:])) <= set(" \u2588\u2580\u2584"), lines[1])
        self.assertTrue(all(line.startswith("\u2588\u2588") for line in lines[1:10]))

    def test_unreadable_folder_and_missing_state(self):
        r = subprocess.run([DTCWEB, os.path.join(self.tmp.name, "missing")], capture_output=True,
                           timeout=10)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"cannot read the folder", r.stderr)
        self.assertIn(b"no such file or directory", r.stderr.lower())
        blocked = os.path.join(self.tmp.name, "file")
        open(blocked, "w").close()
        env = dict(os.environ, STATE_DIRECTORY=os.path.join(blocked, "state"))
        r = subprocess.run([DTCWEB, "--listen", "0.0.0.0:0", self.tmp.name], env=env,
                           capture_output=True, timeout=10)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"state folder", r.stderr)


class Busy(unittest.TestCase):
    """A long drive: the answers that read much of it never hold up the live report, and what
    waits for them is bounded."""
    RECORDS = 500_000
    FRAME = bytes.fromhex("F9 78 01 04 00 00 00 00 00 00 00 00 00 34 FA A8 FD 95 FD D7 E0 86 FE"
                          " F3 F3 FF 00 FF 00 FF 00 5A 5A 5A 5A 5A 5A EB")

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="dtcweb-busy-")
        with open(os.path.join(cls.tmp.name, "abs_4.dat"), "wb") as f:
            f.write(cls.FRAME * cls.RECORDS)
        start = 1_780_308_000_000_000
        with open(os.path.join(cls.tmp.name, "abs_4.tim"), "wb") as f:
            f.write(b"".join(struct.pack("<qII", start + k * 61_000, 1, k + 1)
                             for k in range(cls.RECORDS)))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setUp(self):
        self.web = Web(self.tmp.name)

    def tearDown(self):
        self.assertEqual(self.web.stop(), 0)

    def request(self, path):
        s = socket.create_connection(("127.0.0.1", self.web.port), timeout=60)
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{self.web.port}\r\n"
                  "Connection: close\r\n\r\n".encode())
        return s

    def test_the_live_report_is_answered_while_a_picture_is_drawn(self):
        picture = self.request("/runs/1/plot.svg")
        status, _, body = get(self.web.port, "/api/latest")
        self.assertEqual((status, json.loads(body)["record"]), (200, self.RECORDS))
        # The picture of 500,000 records is still being drawn: nothing of it has come yet.
        self.assertEqual(select.select([picture], [], [], 0)[0], [])
        data = b""
        while chunk := picture.recv(1 << 16):
            data += chunk
        picture.close()
        self.assertTrue(data.startswith(b"HTTP/1.1 200"), data[:200])
        self.assertIn(b"<svg", data)

    def test_a_full_queue_is_answered_at_once_with_503(self):
        # Downloads that are not read hold every slot while they last.
        held = [self.request("/runs/1.csv") for _ in range(16)]
        for s in held:
            self.assertTrue(s.recv(64).startswith(b"HTTP/1.1 200"))
        status, head, _ = get(self.web.port, "/runs/1/plot.svg")
        self.assertEqual(status, 503)
        self.assertIn("Retry-After: 1", head)
        self.assertEqual(get(self.web.port, "/api/latest")[0], 200)
        for s in held:
            s.close()
        # Once they have gone, the picture is drawn.
        deadline = time.monotonic() + 60
        while get(self.web.port, "/runs/1/plot.svg")[0] != 200 and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(get(self.web.port, "/runs/1/plot.svg")[0], 200)


class Browser(unittest.TestCase):
    """The page at 390 x 844 against the live chain ebcmsim -> datrak -> log -> dtcweb."""

    def test_live_page_follows_the_recording(self):
        try:
            browser = cdp.Browser()
        except (cdp.CdpError, OSError) as e:
            global BROWSER_MISSING
            BROWSER_MISSING = True
            print(f"browser tests skipped: {e}", file=sys.stderr)
            self.skipTest(str(e))
        tmp = tempfile.TemporaryDirectory(prefix="dtcweb-page-")
        folder = tmp.name
        sim = Sim(folder, DEMO)
        rec = Datrak(sim.link, folder)
        web = Web(folder)
        try:
            browser.navigate(web.url)
            text = "document.getElementById('report').textContent"
            browser.wait_for(f"{text}.includes('33=Right front wheel speed sensor')")
            browser.wait_for("document.body.dataset.live === 'yes'")
            self.assertTrue(browser.evaluate(f"{text}.includes('56=Left front ABS motor')"))
            self.assertFalse(browser.evaluate(f"{text}.includes('21=')"))

            # A new code on the line reaches the page without a reload.
            browser.evaluate("window.loadedOnce = true")
            sim.stop()
            sim = Sim(folder, WITH_21)
            browser.wait_for(f"{text}.includes('21=Left front wheel speed = 0')", timeout=30)
            self.assertTrue(browser.evaluate("window.loadedOnce === true"))
            browser.wait_for("document.body.dataset.live === 'yes'")
            os.makedirs(ARTIFACTS, exist_ok=True)
            browser.screenshot(os.path.join(ARTIFACTS, "dtcweb_live_390x844.png"))
            # Two seconds of records with 21, so the end of the drive's picture holds it.
            seen = browser.evaluate("window.dtcweb.seen.length")
            browser.wait_for(f"window.dtcweb.seen.length >= {seen + 28}", timeout=30)

            # The recorder stops: said at once, and the age grows.
            self.assertEqual(rec.stop(), 0)
            browser.wait_for("document.getElementById('rec').textContent === 'not recording'")
            self.assertEqual(browser.evaluate("document.body.dataset.live"), "no")
            first = float(browser.evaluate("document.getElementById('age-value').textContent"))
            time.sleep(1.5)
            second = float(browser.evaluate("document.getElementById('age-value').textContent"))
            self.assertGreater(second, first + 0.5)

            # A recorder that starts again is seen as soon as it holds the log (a run of its own).
            rec = Datrak(sim.link, folder)
            browser.wait_for("document.getElementById('rec').textContent === 'recording'")
            browser.wait_for("document.body.dataset.live === 'yes'")
            self.assertEqual(rec.stop(), 0)
            browser.wait_for("document.getElementById('rec').textContent === 'not recording'")

            # dtcweb restarts on the same port: the page finds it again by itself.
            port = web.port
            self.assertEqual(web.stop(), 0)
            browser.wait_for("document.getElementById('conn').dataset.state === 'lost'")
            web = Web(folder, f"127.0.0.1:{port}")
            browser.wait_for("document.getElementById('conn').dataset.state === 'open'",
                             timeout=30)
            self.assertTrue(browser.evaluate("window.loadedOnce === true"))

            # A phone that wakes the page (its stream may have died without an error) gets a
            # fresh stream at once.
            connects = browser.evaluate("window.dtcweb.connects")
            browser.evaluate("document.dispatchEvent(new Event('visibilitychange'))")
            browser.wait_for(f"window.dtcweb.connects === {connects + 1} && "
                             "document.getElementById('conn').dataset.state === 'open'")
            browser.evaluate("window.dispatchEvent(new PageTransitionEvent('pageshow', "
                             "{persisted: true}))")
            browser.wait_for(f"window.dtcweb.connects === {connects + 2} && "
                             "document.getElementById('conn').dataset.state === 'open'")

            # A tap on the drive's picture shows that moment's report: early on without 21,
            # at the end with it.
            # Newest first: run 2 (the short one), then run 1.
            browser.wait_for("[...document.querySelectorAll('#runs li')].map((li) => li.dataset.run)"
                             ".join() === '2,1'")
            browser.evaluate("document.querySelector('#runs li[data-run=\"1\"]').click()")
            browser.wait_for("document.getElementById('run-view').dataset.run === '1'")
            browser.wait_for("document.getElementById('plot').complete && "
                             "document.getElementById('plot').naturalWidth > 0")
            moment = "document.getElementById('moment')"
            for fraction, has_21 in ((0.01, False), (0.99, True)):
                box = browser.evaluate(
                    "(() => { const p = document.getElementById('plot');"
                    " p.scrollIntoView({block: 'center'}); const b = p.getBoundingClientRect();"
                    " return [b.left, b.top, b.width, b.height]; })()")
                plot = json.loads(get(port, "/api/runs")[2])["plot"]
                x = box[0] + box[2] * (plot["left"] + fraction *
                                       (plot["right"] - plot["left"])) / plot["width"]
                before = browser.evaluate(f"{moment}.dataset.record || ''")
                browser.click(x, box[1] + box[3] / 2)
                browser.wait_for(f"({moment}.dataset.record || '') !== '{before}'")
                shown = browser.evaluate(f"{moment}.textContent")
                self.assertEqual("21=Left front wheel speed" in shown, has_21,
                                 (fraction, browser.evaluate("document.getElementById("
                                                             "'moment-title').textContent"),
                                  get(port, "/api/runs")[2][:600], box))
                self.assertIn("33=Right front wheel speed", shown)
        finally:
            browser.close()
            if web.proc.poll() is None:
                web.stop()
            if rec.proc.poll() is None:
                rec.stop()
            sim.stop()
            tmp.cleanup()


BROWSER_MISSING = False

if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if BROWSER_MISSING else 0)
