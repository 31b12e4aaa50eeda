"""dtcweb as a program, beside the real datrak recording from the simulated controller.

Run by CTest as: web_e2e_test.py DTCWEB DATRAK EBCMSIM ARTIFACTS [unittest args]
Security: raw sockets against the rules (bind, token, cookie, Host, paths, limits).
Browser: headless chromium over its DevTools pipe at 390 x 844 (and 1280 x 800 for the
screenshots kept in ARTIFACTS), in German and in English. Without chromium the browser group
says so and is skipped (exit 77); under CI=true, or with a chromium that does not start or
answer, that is a failure.
"""
import select
import json
import os
import re
import shutil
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
IN_CI = os.environ.get("CI") == "true"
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


def cannot_run(test, why):
    """A check that cannot run here: a failure under CI=true, elsewhere a skip saying so."""
    if IN_CI:
        test.fail(f"not checked: {why} (under CI=true a check that cannot run fails)")
    print(f"not checked: {why}", file=sys.stderr)
    test.skipTest(why)


class Sim:
    def __init__(self, folder, scenario_text, *extra):
        self.scenario = os.path.join(folder, "scenario.txt")
        with open(self.scenario, "w") as f:
            f.write(scenario_text)
        self.link = os.path.join(folder, "aldl")
        self.proc = subprocess.Popen([EBCMSIM, "--link", self.link, "--scenario", self.scenario,
                                      "--exit-with-parent", *extra], stdout=subprocess.PIPE,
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
    def __init__(self, folder, listen="127.0.0.1:0", env=None, args=()):
        self.err = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([DTCWEB, "--listen", listen, *args, folder],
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


def ansi_cells(line):
    """A terminal line as cells: (character, foreground, background), each colour as the list
    of settings made since the last reset, in order ("16", n) or ("256", n): a terminal takes
    the last one it knows."""
    cells, fg, bg, i = [], [], [], 0
    while i < len(line):
        if line[i] == "\x1b":
            end = line.index("m", i)
            words = [int(w or 0) for w in line[i + 2:end].split(";")]
            j = 0
            while j < len(words):
                w = words[j]
                if w == 0:
                    fg, bg = [], []
                elif w in (38, 48) and words[j + 1] == 5:
                    (fg if w == 38 else bg).append(("256", words[j + 2]))
                    j += 2
                elif 30 <= w <= 37 or 90 <= w <= 97:
                    fg.append(("16", w - 30 if w < 90 else w - 90 + 8))
                elif 40 <= w <= 47 or 100 <= w <= 107:
                    bg.append(("16", w - 40 if w < 100 else w - 100 + 8))
                j += 1
            i = end + 1
        else:
            cells.append((line[i], tuple(fg), tuple(bg)))
            i += 1
    return cells


# Grey levels as themes draw them: their own foreground and background, and their first 16
# colours (a light theme's "black" is a dark grey, its "bright white" a paper tone). The
# 256-colour palette's 16 and 231 are black and white on every theme.
THEMES = [
    {"name": "dark", "fg": 210, "bg": 30,
     "16": [0, 170, 170, 170, 40, 170, 170, 200, 85, 255, 255, 255, 100, 255, 255, 255]},
    {"name": "light", "fg": 40, "bg": 250,
     "16": [60, 150, 150, 150, 40, 150, 150, 235, 90, 200, 200, 200, 110, 200, 200, 248]},
]


def grey(settings, theme, default, colours):
    for kind, n in reversed(settings):
        if kind == "16":
            return theme["16"][n]
        if colours >= 256:
            return 0 if n == 16 else 255 if n == 231 else 128
    return default


def render_terminal(cells, theme, colours, scale=4):
    """Each cell one module wide and two high (a half block's upper and lower half)."""
    rows = []
    for row in cells:
        top, bottom = [], []
        for ch, fg_settings, bg_settings in row:
            fg = grey(fg_settings, theme, theme["fg"], colours)
            bg = grey(bg_settings, theme, theme["bg"], colours)
            top += [fg if ch in ("\u2588", "\u2580") else bg] * scale
            bottom += [fg if ch in ("\u2588", "\u2584") else bg] * scale
        rows += [top] * scale + [bottom] * scale
    return rows


def write_pgm(path, rows):
    with open(path, "wb") as f:
        f.write(b"P5 %d %d 255\n" % (len(rows[0]), len(rows)))
        for row in rows:
            f.write(bytes(row))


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
            cannot_run(self, "this machine has no address but loopback")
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
        self.assertEqual((latest["link"]["recorder"], latest["link"]["link"]), ("ended", "sound"))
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
        german = get(self.web.port, "/")[2].decode()
        self.assertIn("mal aufgetreten", german)
        # The zoom buttons are named for a screen reader; "weiter" would read as "next".
        self.assertIn('id="zoom-out" aria-label="herauszoomen"', german)
        english = Web(self.dir, env={"DTCVIEW_LANG": "en"})
        try:
            page = get(english.port, "/")[2].decode()
            self.assertIn("occurred 7 times", page)
            self.assertIn("last stored ABS DTC:", page)
            self.assertNotIn("mal aufgetreten", page)
            self.assertIn('id="zoom-out" aria-label="zoom out"', page)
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


class Link(unittest.TestCase):
    """The recorder's view of the link, beside the log: a recorder that gets no sound reply
    says so in /api/latest and on the event stream, though no record comes."""

    def test_a_silent_module_is_named_while_recording(self):
        with tempfile.TemporaryDirectory(prefix="dtcweb-link-") as folder:
            sim = Sim(folder, DEMO, "--silent")
            rec = Datrak(sim.link, folder)
            web = Web(folder)
            try:
                with socket.create_connection(("127.0.0.1", web.port), timeout=20) as s:
                    s.sendall(f"GET /events HTTP/1.1\r\nHost: 127.0.0.1:{web.port}\r\n\r\n"
                              .encode())
                    stream = b""
                    deadline = time.monotonic() + 20
                    while b"event: link\ndata: " not in stream or \
                            b'"echo_no_reply"' not in stream.split(b"event: link\ndata: ")[-1]:
                        self.assertLess(time.monotonic(), deadline, stream[-2000:])
                        chunk = s.recv(65536)
                        self.assertTrue(chunk, stream[-2000:])
                        stream += chunk
                latest = json.loads(get(web.port, "/api/latest")[2])
                self.assertEqual(latest["type"], "none")
                self.assertTrue(latest["recording"])
                link = latest["link"]
                self.assertEqual((link["recorder"], link["link"], link["fault"], link["text"]),
                                 ("recording", "fault", "echo_no_reply", "echo, no reply"))
                self.assertEqual(link["last_sound_us"], 0)
                self.assertGreater(link["since_us"], link["started_us"] - 1)
            finally:
                self.assertEqual(rec.stop(), 0)
                sim.stop()
                self.assertEqual(web.stop(), 0)
            # The recorder ended: the file says so, and a reader still finds it.
            with open(os.path.join(folder, "abs_4.sta")) as f:
                self.assertIn("recorder = ended\n", f.read())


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

    def test_a_terminal_on_loopback_gets_the_hint_to_listen_on_the_network(self):
        # No phone reaches 127.0.0.1: a code of that address would only mislead.
        import pty
        master, slave = pty.openpty()
        p = subprocess.Popen([DTCWEB, "--listen", "127.0.0.1:0", self.tmp.name], stdout=slave,
                             stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        os.close(slave)
        out = b""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and b"the phone's camera." not in out:
            ready, _, _ = select.select([master], [], [], 1)
            if ready:
                out += os.read(master, 4096)
        p.send_signal(signal.SIGTERM)
        self.assertEqual(p.wait(timeout=10), 0)
        os.close(master)
        text = out.decode().replace("\r", "")
        url = text.split("\n")[0]
        self.assertRegex(url, r"^http://127\.0\.0\.1:\d+/$")
        port = url.rsplit(":", 1)[1].rstrip("/")
        self.assertIn("This address works on this machine only: no phone can open it.", text)
        self.assertIn(f"  dtcweb --listen 0.0.0.0:{port} {self.tmp.name}\n", text)
        self.assertIn("access token (?token=...", text)
        self.assertNotIn("\x1b[", text)  # no code drawn
        self.assertNotIn("\u2580", text)

    def test_a_terminal_gets_a_qr_code_that_reads_on_every_theme(self):
        import pty
        master, slave = pty.openpty()
        p = subprocess.Popen([DTCWEB, "--listen", "0.0.0.0:0", self.tmp.name], stdout=slave,
                             stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                             env={**os.environ, **self.env})
        os.close(slave)
        out = b""
        deadline = time.monotonic() + 10

        def whole():
            # The address, then as many lines as the code is wide, halved (two module rows each).
            lines = out.split(b"\n")
            if len(lines) < 3:
                return False
            width = len(ansi_cells(lines[1].decode(errors="replace")))
            return len(lines) - 2 >= (width + 1) // 2

        while time.monotonic() < deadline and not whole():
            ready, _, _ = select.select([master], [], [], 1)
            if ready:
                out += os.read(master, 4096)
        p.send_signal(signal.SIGTERM)
        self.assertEqual(p.wait(timeout=10), 0)
        os.close(master)
        lines = out.decode().split("\n")
        url = lines[0].strip()
        self.assertRegex(url, r"^http://[^/]+:\d+/\?token=[0-9A-Za-z_-]+$")
        code = [line.rstrip("\r") for line in lines[1:] if line.strip()]
        self.assertTrue(all(line.endswith("\x1b[0m") for line in code), code[0])
        # The quiet zone: 4 light modules all round (two lines of half blocks, 4 columns).
        cells = [ansi_cells(line) for line in code]
        for row in cells[:2] + cells[-2:]:
            self.assertEqual({c for c, _, _ in row}, {" "})
        for row in cells:
            self.assertEqual({c for c, _, _ in row[:4] + row[-4:]}, {" "})
        # Read by a camera as each kind of terminal draws it: a dark and a light theme, each
        # with the 256-colour palette and with the first 16 colours only.
        decoder = shutil.which("zbarimg")
        if decoder is None:
            cannot_run(self, "the QR code read back: zbarimg is not installed (zbar-tools)")
        for theme in THEMES:
            for colours in (256, 16):
                with self.subTest(theme=theme["name"], colours=colours):
                    image = os.path.join(self.tmp.name, f"qr-{theme['name']}-{colours}.pgm")
                    write_pgm(image, render_terminal(cells, theme, colours))
                    r = subprocess.run([decoder, "--raw", "-q", image], capture_output=True,
                                       timeout=30)
                    self.assertEqual(r.stdout.decode().strip(), url, r.stderr)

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
def open_browser(test):
    if cdp.find_chromium() is None:
        global BROWSER_MISSING
        BROWSER_MISSING = True
        cannot_run(test, "the page in a browser: chromium is not installed "
                         "(scripts/setup.sh installs it)")
    # A chromium that is there but does not start or answer is a failure, not a skip.
    return cdp.Browser()


SIZES = ((390, 844, True), (1280, 800, False))


def shoot(browser, name):
    """The page as it stands, at a phone's size and at a desk's (kept as artifacts)."""
    os.makedirs(ARTIFACTS, exist_ok=True)
    for width, height, mobile in SIZES:
        browser.viewport(width, height, mobile)
        browser.evaluate("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))")
        browser.screenshot(os.path.join(ARTIFACTS, f"dtcweb_{name}_{width}x{height}.png"))
    browser.viewport(*SIZES[0])


def shoot_at(browser, name, selector):
    """As shoot(), with the element `selector` names in the middle of each screen."""
    os.makedirs(ARTIFACTS, exist_ok=True)
    for width, height, mobile in SIZES:
        browser.viewport(width, height, mobile)
        browser.evaluate(f"document.querySelector({json.dumps(selector)}).scrollIntoView({{block: 'center'}})")
        browser.evaluate("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))")
        browser.screenshot(os.path.join(ARTIFACTS, f"dtcweb_{name}_{width}x{height}.png"))
    browser.viewport(*SIZES[0])


TEXT = "document.getElementById('{}').textContent"
STATE = "document.getElementById('bar').dataset.state"


class Chain:
    """ebcmsim -> datrak -> log -> dtcweb, in a folder of its own."""

    def __init__(self, scenario, web_args=()):
        self.tmp = tempfile.TemporaryDirectory(prefix="dtcweb-page-")
        self.folder = self.tmp.name
        self.sim = Sim(self.folder, scenario)
        self.rec = Datrak(self.sim.link, self.folder)
        self.web_args = web_args
        self.web = Web(self.folder, args=web_args)

    def close(self):
        if self.web.proc.poll() is None:
            self.web.stop()
        if self.rec.proc.poll() is None:
            self.rec.stop()
        self.sim.stop()
        self.tmp.cleanup()


def open_run(test, browser, run):
    browser.evaluate(f"document.querySelector('#runs li[data-run=\"{run}\"]').click()")
    browser.wait_for(f"document.getElementById('run-view').dataset.run === '{run}' && "
                     "document.querySelector('#plot text') !== null")


def tap_at(browser, fraction):
    """Taps the picture at `fraction` of its plot's width; returns the moment's report."""
    moment = "document.getElementById('moment')"
    box = browser.evaluate(
        "(() => { const p = document.getElementById('plot');"
        " p.scrollIntoView({block: 'center'}); const b = p.getBoundingClientRect();"
        " return [b.left, b.top, b.width, b.height, Number(p.dataset.left),"
        " Number(p.dataset.right), Number(p.getAttribute('width'))]; })()")
    left, top, width, height, plot_left, plot_right, drawn = box
    x = left + width * (plot_left + fraction * (plot_right - plot_left)) / drawn
    before = browser.evaluate(f"{moment}.dataset.record || ''")
    browser.click(x, top + height / 2)
    browser.wait_for(f"({moment}.dataset.record || '') !== '{before}'")
    return browser.evaluate(f"{moment}.textContent")


def view_width(browser):
    return browser.evaluate("Number(document.getElementById('plot-box').dataset.to) - "
                            "Number(document.getElementById('plot-box').dataset.from)")


def check_counts(test, browser, forms):
    """Every count on the list of drives takes the form its number needs."""
    facts = browser.evaluate("[...document.querySelectorAll('#runs li')].map((li) => "
                             "li.children[1].textContent)")
    test.assertTrue(facts)
    for line in facts:
        for one, other in forms:
            for n, word in re.findall(r"(\d+) (%s|%s)\b" % (re.escape(other), re.escape(one)), line):
                test.assertEqual(word, one if n == "1" else other, line)
        test.assertTrue(any(re.search(r"\d+ (%s|%s)" % (re.escape(one), re.escape(other)), line)
                            for one, other in forms), line)


class Browser(unittest.TestCase):
    """The page at 390 x 844 (and 1280 x 800 for the pictures) against the live chain
    ebcmsim -> datrak -> log -> dtcweb, in German as the page starts and in English."""

    def test_live_page_follows_the_recording(self):
        browser = open_browser(self)
        chain = Chain(DEMO)
        try:
            browser.navigate(chain.web.url)
            report = TEXT.format("report")
            browser.wait_for(f"{report}.includes('33=Right front wheel speed sensor')")
            # One state, live and green, in German; the report's time as clock and age.
            browser.wait_for(f"{STATE} === 'live' && document.body.dataset.live === 'yes'")
            self.assertEqual(browser.evaluate(TEXT.format("state")), "live: Aufnahme läuft")
            self.assertRegex(browser.evaluate(TEXT.format("age")),
                             r"^Bericht von \d\d:\d\d:\d\d · vor \d+ s$")
            self.assertEqual(browser.evaluate("document.documentElement.lang"), "de")
            self.assertEqual(browser.evaluate("document.querySelector('#drives h2').textContent"),
                             "Fahrten")
            self.assertTrue(browser.evaluate(f"{report}.includes('56=Left front ABS motor')"))
            self.assertTrue(browser.evaluate(f"{report}.includes('7 mal aufgetreten')"))
            self.assertFalse(browser.evaluate(f"{report}.includes('21=')"))
            # Only what the phone can do, and the flags' labels whole.
            self.assertFalse(browser.evaluate(f"{report}.includes('ENTF')"))
            self.assertTrue(browser.evaluate(f"{report}.includes('BRAKE SWITCH YET ON IN THIS "
                                             "IGNITION')"))
            shoot(browser, "live_de")

            # A new code on the line reaches the page without a reload.
            browser.evaluate("window.loadedOnce = true")
            chain.sim.stop()
            chain.sim = Sim(chain.folder, WITH_21)
            browser.wait_for(f"{report}.includes('21=Left front wheel speed = 0')", timeout=30)
            self.assertTrue(browser.evaluate("window.loadedOnce === true"))
            browser.wait_for(f"{STATE} === 'live'")
            # Two seconds of records with 21, so the end of the drive's picture holds it.
            seen = browser.evaluate("window.dtcweb.seen.length")
            browser.wait_for(f"window.dtcweb.seen.length >= {seen + 28}", timeout=30)

            # The recorder stops: said at once with the time of the last record; the age grows.
            self.assertEqual(chain.rec.stop(), 0)
            browser.wait_for(f"{STATE} === 'stopped'")
            self.assertRegex(browser.evaluate(TEXT.format("state")),
                             r"^keine Aufnahme seit \d\d:\d\d:\d\d$")
            self.assertEqual(browser.evaluate("document.body.dataset.live"), "no")
            # The age grows from what it was when the stop was seen, however late that was.
            age_s = ("(() => { const m = / vor (\\d+) (s|min)$/.exec(" + TEXT.format("age") +
                     "); return m ? Number(m[1]) * (m[2] === 'min' ? 60 : 1) : -1; })()")
            first_age = browser.evaluate(age_s)
            self.assertGreaterEqual(first_age, 0, browser.evaluate(TEXT.format("age")))
            browser.wait_for(f"{age_s} > {first_age}", timeout=15)

            # A recorder that starts again is seen as soon as it holds the log (a run of its own).
            chain.rec = Datrak(chain.sim.link, chain.folder)
            browser.wait_for(f"{STATE} === 'live'")
            self.assertEqual(chain.rec.stop(), 0)
            browser.wait_for(f"{STATE} === 'stopped'")

            # dtcweb restarts on the same port: the page finds it again by itself.
            port = chain.web.port
            self.assertEqual(chain.web.stop(), 0)
            browser.wait_for(f"{STATE} === 'lost'")
            self.assertIn("verloren", browser.evaluate(TEXT.format("state")))
            chain.web = Web(chain.folder, f"127.0.0.1:{port}")
            browser.wait_for(f"{STATE} === 'stopped'", timeout=30)
            self.assertTrue(browser.evaluate("window.loadedOnce === true"))

            # A phone that wakes the page (its stream may have died without an error) gets a
            # fresh stream at once.
            connects = browser.evaluate("window.dtcweb.connects")
            browser.evaluate("document.dispatchEvent(new Event('visibilitychange'))")
            browser.wait_for(f"window.dtcweb.connects === {connects + 1} && {STATE} === 'stopped'")
            browser.evaluate("window.dispatchEvent(new PageTransitionEvent('pageshow', "
                             "{persisted: true}))")
            browser.wait_for(f"window.dtcweb.connects === {connects + 2} && {STATE} === 'stopped'")
            shoot(browser, "stale_de")

            # The drives, newest first, by date, time of day and length, counted in German.
            browser.wait_for("[...document.querySelectorAll('#runs li')].map((li) => li.dataset.run)"
                             ".join() === '2,1'")
            names = browser.evaluate("[...document.querySelectorAll('#runs .name')].map((n) => "
                                     "n.textContent)")
            for name in names:
                self.assertRegex(name, r"^\w+\., \d+\. \w+\.? \d{4}, \d\d:\d\d · \d+ (s|min)$")
            check_counts(self, browser, [("Datensatz", "Datensätze"),
                                         ("Abfrage", "Abfragen")])

            # The drive's picture, drawn at the phone's width: its lanes named where they are,
            # in letters as large as the page's, every run labelled.
            open_run(self, browser, 1)
            labels = browser.evaluate("[...document.querySelectorAll('#plot text')].map((t) => "
                                      "t.textContent)")
            for lane in ("21 Left front wheel speed = 0", "BRAKE SWITCH YET ON IN THIS IGNITION",
                         "33 Right front wheel speed sensor circuit open or short to grd/batt"):
                self.assertIn(lane, " ".join(labels))  # a long name takes two lines
            self.assertTrue(browser.evaluate(
                "[...document.querySelectorAll('#plot text:not(.small)')].every((t) => "
                "parseFloat(getComputedStyle(t).fontSize) >= "
                "parseFloat(getComputedStyle(document.body).fontSize))"))
            self.assertTrue(browser.evaluate(
                "[...document.querySelectorAll('#plot text:not(.small)')].every((t) => "
                "t.getBBox().x + t.getBBox().width <= Number(document.getElementById('plot')"
                ".getAttribute('width')))"))
            self.assertEqual([l for l in labels if l.startswith("Aufnahme ")], ["Aufnahme 1 · " +
                             [l for l in labels if l.startswith("Aufnahme ")][0][-5:]])

            # A tap on the picture shows that moment's report: early on without 21, at the end
            # with it.
            for fraction, has_21 in ((0.01, False), (0.99, True)):
                shown = tap_at(browser, fraction)
                self.assertEqual("21=Left front wheel speed" in shown, has_21, fraction)
                self.assertIn("33=Right front wheel speed", shown)

            # Zoom with the buttons around the moment shown (where 21 was first stored), and
            # with two fingers there; the whole drive again at a tap.
            data = json.loads(get(chain.web.port, "/runs/1/lanes.json")[2])
            onset = [l for l in data["lanes"] if l["label"].startswith("21 ")][0]["spans"][0][0]
            tap_at(browser, (onset - data["x_min"]) / (data["x_max"] - data["x_min"]))
            whole = view_width(browser)
            browser.evaluate("document.getElementById('zoom-in').click()")
            self.assertAlmostEqual(view_width(browser), whole / 2, delta=whole / 100)
            # The picture is taller than a phone's screen: its top in view, under the header.
            box = browser.evaluate("(() => { window.scrollTo(0, document.getElementById('plot')"
                                   ".getBoundingClientRect().top + window.scrollY - 80);"
                                   " const m = document.getElementById('marker')"
                                   ".getBoundingClientRect(); return [m.left, m.top]; })()")
            y = box[1] + 60
            mid = box[0]
            browser.touch("touchStart", [(mid - 20, y), (mid + 20, y)])
            for spread in range(30, 90, 15):
                browser.touch("touchMove", [(mid - spread, y), (mid + spread, y)])
            browser.touch("touchEnd", [])
            pinched = view_width(browser)
            self.assertLess(pinched, whole / 2 * 0.5)
            browser.evaluate("document.getElementById('run-title').scrollIntoView()")
            shoot(browser, "drive_zoomed_de")
            browser.evaluate("document.getElementById('zoom-all').click()")
            self.assertAlmostEqual(view_width(browser), whole, delta=1)

            # The job card of the moment shown (the drive's end): one A4 page with the fields
            # to fill in, the report and the picture.
            tap_at(browser, 0.99)
            browser.evaluate("window.dtcweb.card('run')")
            browser.wait_for("document.querySelector('#card svg') !== null")
            card = browser.evaluate(TEXT.format("card"))
            for piece in ("Auftragskarte ABS", "Fahrzeug / Kennzeichen", "Kilometerstand", "Kunde",
                          "21=Left front wheel speed = 0", "mal aufgetreten", "ABS MODE",
                          "ABS REFERENCE VELOCITY", "Verbindung", "Datensätze"):
                self.assertIn(piece, card)
            pdf = browser.print_pdf()
            with open(os.path.join(ARTIFACTS, "dtcweb_card_de.pdf"), "wb") as f:
                f.write(pdf)
            self.assertEqual(len(re.findall(rb"/Type\s*/Page\b", pdf)), 1)
            browser.media("print")
            browser.evaluate("window.scrollTo(0, 0)")
            shoot(browser, "card_de")
            browser.media("")
        finally:
            browser.close()
            chain.close()

    def test_english_page_and_a_reply_that_is_not_sound(self):
        browser = open_browser(self)
        chain = Chain(DEMO, ("--lang", "en"))
        try:
            browser.navigate(chain.web.url)
            report = TEXT.format("report")
            # Live once the first sound reply is in, as the German page waits for it.
            browser.wait_for(f"{STATE} === 'live' && document.body.dataset.live === 'yes'")
            self.assertEqual(browser.evaluate(TEXT.format("state")), "live: recording")
            self.assertRegex(browser.evaluate(TEXT.format("age")),
                             r"^report from \d\d:\d\d:\d\d · \d+ s ago$")
            self.assertEqual(browser.evaluate("document.documentElement.lang"), "en")
            for words in ("occurred 7 times", "first occurred 41 starts ago", "occurred 1 time",
                          "last occurred 3 starts ago", "last stored ABS DTC:",
                          "BRAKE SWITCH YET ON IN THIS IGNITION"):
                self.assertTrue(browser.evaluate(f"{report}.includes({json.dumps(words)})"), words)
            page = browser.evaluate("document.body.innerText")
            for german in ("mal aufgetreten", "Fahrten", "Aufnahme", "Datensatz", "ENTF", "DEL"):
                self.assertNotIn(german, page)
            browser.wait_for("document.querySelectorAll('#runs li').length === 1")
            check_counts(self, browser, [("record", "records"),
                                         ("poll without a record", "polls without a record")])
            shoot(browser, "live_en")

            # Replies with a bad checksum: never under a green header; the page names the fault
            # and says when the last sound reply came, as row 49 does.
            chain.sim.stop()
            chain.sim = Sim(chain.folder, WITH_21, "--bad-checksum")
            browser.wait_for(f"{STATE} === 'no_sound'", timeout=30)
            self.assertEqual(browser.evaluate("document.body.dataset.live"), "no")
            # The recorder names the fault in its state file; the header says it since when.
            browser.wait_for("/^recording; replies with a bad checksum since \\d\\d:\\d\\d:\\d\\d$/"
                             f".test({TEXT.format('state')})")
            browser.wait_for(f"{report}.startsWith('report from a reply with a bad checksum')")
            self.assertRegex(browser.evaluate(TEXT.format("sound")),
                             r"^last sound reply: \d\d:\d\d:\d\d · \d+ s ago$")
            self.assertFalse(browser.evaluate("document.getElementById('sound').hidden"))
            shoot(browser, "bad_checksum_en")

            # Replies cut short bring no record at all: the header says so from the recorder's
            # view of the link, and the page reloaded from the server says the same.
            chain.sim.stop()
            chain.sim = Sim(chain.folder, WITH_21, "--cut-after", "30")
            cut = r"^recording; replies stop after 30 of 38 bytes since \d\d:\d\d:\d\d$"
            browser.wait_for(f"/{cut[1:-1]}/.test({TEXT.format('state')})", timeout=30)
            self.assertEqual(browser.evaluate("document.body.dataset.live"), "no")
            self.assertRegex(re.search(r'<div id="state">([^<]*)</div>',
                                       get(chain.web.port, "/")[2].decode()).group(1), cut)
            shoot(browser, "cut_en")

            # Not recording any more: since when, and the report's age in English.
            self.assertEqual(chain.rec.stop(), 0)
            browser.wait_for(f"{STATE} === 'stopped'")
            self.assertRegex(browser.evaluate(TEXT.format("state")),
                             r"^not recording since \d\d:\d\d:\d\d$")
            browser.wait_for(f"/ [2-9] s ago$/.test({TEXT.format('age')})", timeout=15)
            shoot(browser, "stale_en")

            open_run(self, browser, 1)
            labels = browser.evaluate("[...document.querySelectorAll('#plot text')].map((t) => "
                                      "t.textContent)")
            # 21 came only in replies with a bad checksum: no lane of stored codes for it; its
            # lane stands apart, named so.
            stored = browser.evaluate("[...document.querySelectorAll('#plot text:not(.apart)')]"
                                      ".map((t) => t.textContent)")
            self.assertFalse([l for l in stored if l.startswith("21 ")], stored)
            apart = browser.evaluate("[...document.querySelectorAll('#plot text.apart')]"
                                     ".map((t) => t.textContent).join(' ')")
            self.assertEqual(apart, "21 Left front wheel speed = 0 · only in damaged replies")
            self.assertIn("33 Right front wheel speed sensor circuit", labels)
            self.assertTrue(any(l.startswith("run 1 · ") for l in labels), labels)
            lanes = json.loads(get(chain.web.port, "/runs/1/lanes.json")[2])
            self.assertEqual([l["code"] for l in lanes["damaged_only"]], [21])
            self.assertGreater(lanes["link"]["damaged_records"], 0)
            run = json.loads(get(chain.web.port, "/api/runs")[2])["runs"][0]
            self.assertEqual([c["code"] for c in run["damaged_only_codes"]], [21])
            self.assertNotIn(21, [c["code"] for c in run["codes"]])
            shown = tap_at(browser, 0.99)
            self.assertIn("report from a reply with a bad checksum", shown)
            browser.evaluate("document.getElementById('zoom-in').click()")
            browser.evaluate("document.getElementById('run-title').scrollIntoView()")
            shoot(browser, "drive_zoomed_en")
            browser.evaluate("window.dtcweb.card('run')")
            browser.wait_for("document.querySelector('#card svg') !== null")
            card = browser.evaluate(TEXT.format("card"))
            for piece in ("ABS job card", "Van / registration", "Mileage", "Customer", "Link",
                          "only in damaged replies: 21 Left front wheel speed = 0"):
                self.assertIn(piece, card)
            # On paper the codes come from the run's last sound reply, not the damaged moment.
            report = browser.evaluate("document.querySelector('#card .screen').textContent")
            self.assertNotIn("bad checksum", report)
            self.assertNotIn("21=", report)
            browser.media("print")
            browser.evaluate("window.scrollTo(0, 0)")
            shoot(browser, "card_en")
            browser.media("")
            browser.evaluate("window.dtcweb.card('live')")
            self.assertIn("latest report", browser.evaluate(TEXT.format("card")))
        finally:
            browser.close()
            chain.close()


# A drive whose stored velocity drops and rises (52.5, 35, 61.25, 52.5, then 0 km/h), with a
# code stored and one counted again on the way.
DROPS = """1.5  velocity 35
3    store 21
3    velocity 61.25
4.5  count 33
4.5  velocity 52.5
6    velocity 0
"""
DROPS_SECONDS = 7.5  # recorded, from the first reply


def dtcdump_json(dump, log, *args):
    r = subprocess.run([dump, "-f", "json", *args, log], capture_output=True, timeout=30)
    assert r.returncode == 0, r.stderr
    return [json.loads(line) for line in r.stdout.decode().splitlines() if line.strip()]


def drawn_velocity(browser, x):
    """The velocity the picture draws at x, read from its SVG: the line's level over that
    column in the frame of the velocity and its scale (the number at its top)."""
    got = browser.evaluate(
        "(() => { const svg = document.getElementById('plot'); const box = document.getElementById('plot-box');"
        " const frame = svg.querySelector('rect[stroke=\"#ccc\"]');"
        " return { d: svg.querySelector('path[stroke=\"#080\"]').getAttribute('d'),"
        " from: Number(box.dataset.from), to: Number(box.dataset.to),"
        " left: Number(svg.dataset.left), right: Number(svg.dataset.right),"
        " top: Number(frame.getAttribute('y')), height: Number(frame.getAttribute('height')),"
        " scale: Number(svg.querySelector('text[text-anchor=\"end\"][fill=\"#060\"]').textContent) }; })()")
    at = got["left"] + (x - got["from"]) / (got["to"] - got["from"]) * (got["right"] - got["left"])
    # The path's horizontal pieces: M x,y, H x and V y, absolute.
    levels, cx, cy = [], None, None
    for op, a, b in re.findall(r"([MHV])(-?[\d.]+)(?:,(-?[\d.]+))?", got["d"]):
        if op == "M":
            cx, cy = float(a), float(b)
        elif op == "V":
            cy = float(a)
        else:
            if min(cx, float(a)) < at < max(cx, float(a)):
                levels.append(cy)
            cx = float(a)
    assert levels, f"no line drawn at x {x} (pixel {at:.1f}): {got['d'][:400]}"
    kmh = [(got["top"] + got["height"] - y) / got["height"] * got["scale"] for y in levels]
    return kmh


class Drive(unittest.TestCase):
    """A recorded drive with drops and rises, as the page shows it: the velocity drawn at
    every moment, what the drive changed, and the job card any print gives."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="dtcweb-drive-")
        cls.folder = cls.tmp.name
        script = os.path.join(cls.folder, "drive.txt")
        with open(script, "w") as f:
            f.write(DROPS)
        sim = Sim(cls.folder, DEMO, "--drive", script)
        rec = Datrak(sim.link, cls.folder)
        index = os.path.join(cls.folder, "abs_4.tim")
        deadline = time.monotonic() + 60

        def recorded_us():
            try:
                with open(index, "rb") as f:
                    data = f.read()
            except FileNotFoundError:
                return 0
            if len(data) < 32:
                return 0
            return struct.unpack("<q", data[-16 - len(data) % 16:][:8])[0] - \
                struct.unpack("<q", data[:8])[0]

        while recorded_us() < DROPS_SECONDS * 1e6:
            assert time.monotonic() < deadline, "the drive was not recorded in time"
            time.sleep(0.2)
        assert rec.stop() == 0
        sim.stop()
        log = os.path.join(cls.folder, "abs_4.dat")
        dump = os.path.join(os.path.dirname(DTCWEB), "..", "tools", "dtcdump", "dtcdump")
        cls.records = dtcdump_json(dump, log)
        cls.changes = dtcdump_json(dump, log, "--changes", "--run", "1")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def stretches(self):
        """The stored velocity as dtcdump reads it: (first x, last x, km/h) for each stretch of
        sound records that hold one value, x in microseconds from the first record."""
        t0 = self.records[0]["time_us"]
        out = []
        for r in self.records:
            if not r["sound"]:
                continue
            x, v = r["time_us"] - t0, r["velocity_kmh"]
            if out and out[-1][2] == v:
                out[-1][1] = x
            else:
                if out:
                    out[-1][1] = x  # the step is drawn where the new value came
                out.append([x, x, v])
        return out

    def open_drive(self, browser, web):
        browser.navigate(web.url)
        browser.wait_for("document.querySelectorAll('#runs li').length === 1")
        open_run(self, browser, 1)

    def test_the_drawn_velocity_is_the_stored_one_at_every_change(self):
        stretches = self.stretches()
        self.assertEqual([v for _, _, v in stretches], [52.5, 35, 61.25, 52.5, 0], stretches)
        browser = open_browser(self)
        web = Web(self.folder)
        try:
            self.open_drive(browser, web)
            # A flag's lane says what its bar and its blank mean; the legend names every colour.
            labels = " ".join(browser.evaluate("[...document.querySelectorAll('#plot text')]"
                                               ".map((t) => t.textContent)"))
            for words in ("BRAKE SWITCH CIRCUIT · Balken: OPEN · leer: OK", "ABS MODE · Balken: YES · "
                          "leer: NO", "Antworten kamen", "beschädigte Antwort: ihre Codes zählen nicht",
                          "Abfragen ohne Antwort", "Code gespeichert (gültige Antworten)",
                          "Referenzgeschwindigkeit, gespeichert mit dem letzten Code"):
                self.assertIn(words, labels)
            for view in ("whole", "zoomed"):
                if view == "zoomed":
                    # Around the drop to 52.5: a tap there, then twice as near, twice.
                    a, b, _ = stretches[3]
                    tap_at(browser, (a + b) / 2 / stretches[-1][1])
                    browser.evaluate("document.getElementById('zoom-in').click()")
                    browser.evaluate("document.getElementById('zoom-in').click()")
                shown = (float(browser.evaluate("document.getElementById('plot-box').dataset.from")),
                         float(browser.evaluate("document.getElementById('plot-box').dataset.to")))
                checked = 0
                for a, b, v in stretches:
                    a, b = max(a, shown[0]), min(b, shown[1])
                    if b - a < (shown[1] - shown[0]) / 50:
                        continue  # not in view, or too little of it to tap
                    x = (a + b) / 2
                    with self.subTest(view=view, kmh=v):
                        for drawn in drawn_velocity(browser, x):
                            self.assertAlmostEqual(drawn, v, delta=1.0)
                        # The report under the slider at that moment says the same.
                        report = tap_at(browser, (x - shown[0]) / (shown[1] - shown[0]))
                        said = re.search(r"ABS REFERENCE VELOCITY\s*(\d+) KMH", report)
                        self.assertIsNotNone(said, report)
                        self.assertEqual(int(said.group(1)), int(v + 0.5))
                    checked += 1
                self.assertGreaterEqual(checked, 5 if view == "whole" else 2, view)
            # The velocity as a phone and a desk show it, zoomed in and whole, and the changes.
            shoot_at(browser, "drops_zoomed_de", "#plot rect[stroke='#ccc']")
            browser.evaluate("document.getElementById('zoom-all').click()")
            shoot_at(browser, "drops_de", "#plot rect[stroke='#ccc']")
            shoot_at(browser, "drops_changes_de", "#run-changes")
        finally:
            browser.close()
            self.assertEqual(web.stop(), 0)


    def expected_changes(self):
        """What dtcdump --changes says the drive did to its codes: between each two sound
        records it lists, the codes stored, counted again and gone, by record."""
        sound = [r for r in self.changes if r["sound"]]
        held = lambda r: {s["code"]: s["occurrences"] for s in r["slots"] if s["code"] is not None}
        told = []
        for before, after in zip(sound, sound[1:]):
            was, now = held(before), held(after)
            for code, n in now.items():
                if code not in was:
                    told.append((after["record"], "code_stored", code))
                elif was[code] != n:
                    told.append((after["record"], "code_counted", code))
            # The slots full, a new code shows only as the last stored one.
            last = after.get("last_code")
            if last is not None and last != before.get("last_code") and last not in now and \
                    last not in was:
                told.append((after["record"], "code_stored", last))
            told += [(after["record"], "code_gone", c) for c in was if c not in now]
        return sorted(held(sound[0])), told

    def test_the_drives_changes_are_those_dtcdump_tells(self):
        before, told = self.expected_changes()
        self.assertEqual([(k, c) for _, k, c in told], [("code_stored", 21), ("code_counted", 33)])
        browser = open_browser(self)
        web = Web(self.folder)
        try:
            self.open_drive(browser, web)
            listed = browser.evaluate("[...document.querySelectorAll('#run-changes button.change')]"
                                      ".map((b) => [Number(b.dataset.record), b.dataset.kind,"
                                      " Number(b.dataset.code), b.textContent])")
            self.assertEqual([tuple(l[:3]) for l in listed], told)
            self.assertRegex(listed[0][3], r"^0:0\d · \d\d:\d\d:\d\d · 21 Left front wheel speed = 0 "
                                           r"gespeichert$")
            self.assertRegex(listed[1][3], r"^0:0\d · \d\d:\d\d:\d\d · 33 Right front wheel speed "
                                           r"sensor circuit open or short to grd/batt erneut gezählt "
                                           r"\(7 → 8\)$")
            shown = browser.evaluate("document.querySelector('#run-changes .before').textContent")
            self.assertEqual(shown, "Schon vor der Fahrt gespeichert: " + "; ".join(
                f"{c} " + {33: "Right front wheel speed sensor circuit open or short to grd/batt",
                           36: "Low system voltage", 56: "Left front ABS motor circuit open",
                           92: "Open brake switch when ABS was required"}[c]
                for c in [33, 56, 92, 36]))
            self.assertEqual(sorted([33, 56, 92, 36]), before)
            # The list of drives tells the new code from those stored before.
            self.assertEqual(browser.evaluate("document.querySelector('#runs .codes').textContent"),
                             "neu gespeichert: 21 Left front wheel speed = 0 · Schon vor der Fahrt "
                             "gespeichert: 33, 36, 56, 92")
            # A tap on a change shows its moment: the record that told it, the code there.
            for k, (record, kind, code, _) in enumerate(listed):
                browser.evaluate(f"document.querySelectorAll('#run-changes button.change')[{k}].click()")
                browser.wait_for(f"document.getElementById('moment').dataset.record === '{record}'")
                report = browser.evaluate("document.getElementById('moment').textContent")
                self.assertIn("21=Left front wheel speed" if code == 21 else "8 mal aufgetreten", report)
            # The picture marks them on their codes' lanes.
            self.assertEqual(browser.evaluate("document.querySelectorAll('#plot path.change').length"), 2)
        finally:
            browser.close()
            self.assertEqual(web.stop(), 0)

    def test_any_print_of_a_drives_page_gives_its_job_card(self):
        """The drive's address opened and printed as the browser's menu prints, no button
        touched: one A4 page, in German and in English, with what happened and a legible picture."""
        _, told = self.expected_changes()
        words = {
            "de": ["Auftragskarte ABS", "Fahrzeug / Kennzeichen", "Bericht am Ende der Fahrt",
                   "Während der Fahrt", "21 Left front wheel speed = 0 gespeichert",
                   "erneut gezählt (7 → 8)", "Schon vor der Fahrt gespeichert: 33, 56, 92, 36",
                   "Balken: OPEN", "leer: OK", "Antworten kamen", "Abfragen ohne Antwort",
                   "ABS REFERENCE VELOCITY", "Referenzgeschwindigkeit"],
            "en": ["ABS job card", "Van / registration", "report at the end of the drive",
                   "During the drive", "21 Left front wheel speed = 0 stored",
                   "counted again (7 → 8)", "Stored before the drive began: 33, 56, 92, 36",
                   "bar: OPEN", "empty: OK", "replies came", "polls without a reply",
                   "ABS REFERENCE VELOCITY"]}
        # One clock style: the day as the language writes it, the time of day on 24 hours.
        clocks = {"de": r"gedruckt: \w\w\., \d+\. \w+\.? \d{4}, \d\d:\d\d · Fahrt: \w\w\., \d+\. \w+\.? "
                        r"\d{4}, \d\d:\d\d · \d+ s",
                  "en": r"printed: \w{3}, \w{3} \d+, \d{4}, \d\d:\d\d · Drive: \w{3}, \w{3} \d+, "
                        r"\d{4}, \d\d:\d\d · \d+ s"}
        pdftotext = shutil.which("pdftotext")
        if pdftotext is None:
            cannot_run(self, "the printed card's words: pdftotext is not installed (poppler-utils)")
        for lang in ("de", "en"):
            with self.subTest(lang=lang):
                browser = open_browser(self)
                web = Web(self.folder, args=("--lang", "en") if lang == "en" else ())
                try:
                    browser.navigate(web.url + "#run=1")
                    browser.wait_for("document.getElementById('card').dataset.ready === 'run'")
                    pdf = browser.print_pdf()
                    path = os.path.join(ARTIFACTS, f"dtcweb_drive_card_{lang}.pdf")
                    os.makedirs(ARTIFACTS, exist_ok=True)
                    with open(path, "wb") as f:
                        f.write(pdf)
                    self.assertEqual(len(re.findall(rb"/Type\s*/Page\b", pdf)), 1)
                    text = subprocess.run([pdftotext, path, "-"], capture_output=True,
                                          timeout=30).stdout.decode()
                    flat = " ".join(text.split())
                    for piece in words[lang]:
                        self.assertIn(piece, flat)
                    self.assertRegex(flat, clocks[lang])
                    if lang == "en":
                        for german in ("Fahrt", "gespeichert", "Balken", "Bericht", "Datens"):
                            self.assertNotIn(german, flat)
                    # The picture's words at 8 pt at least, and the page filled.
                    sizes = browser.evaluate(
                        "(() => { const svg = document.querySelector('#card svg');"
                        " const k = svg.getBoundingClientRect().width / svg.viewBox.baseVal.width;"
                        " return [...svg.querySelectorAll('text')].map((t) =>"
                        " parseFloat(getComputedStyle(t).fontSize) * k * 0.75); })()")
                    self.assertGreaterEqual(min(sizes), 8.0)
                    filled = browser.evaluate("document.getElementById('card').offsetHeight / "
                                              "(273 / 25.4 * 96)")
                    self.assertGreater(filled, 0.9)
                    self.assertLessEqual(filled, 1.0)
                    if lang == "de":
                        # A card printed at a tapped moment says which.
                        record = told[0][0]
                        browser.evaluate("document.querySelector('#run-changes button.change').click()")
                        browser.wait_for("document.getElementById('card').dataset.ready === 'run' && "
                                         "document.querySelector('#card h2').textContent.includes("
                                         f"'Datensatz {record}')")
                        head = browser.evaluate("document.querySelector('#card h2').textContent")
                        self.assertRegex(head, r"^Bericht zum angetippten Zeitpunkt: 0:0\d · \w\w\., "
                                               rf"\d+\. \w+\.? \d{{4}}, \d\d:\d\d:\d\d · Datensatz {record}$")
                        card = browser.print_pdf()
                        self.assertEqual(len(re.findall(rb"/Type\s*/Page\b", card)), 1)
                        with open(os.path.join(ARTIFACTS, "dtcweb_drive_card_moment_de.pdf"), "wb") as f:
                            f.write(card)
                        browser.media("print")
                        browser.evaluate("window.scrollTo(0, 0)")
                        shoot(browser, "drive_card_moment_de")
                        browser.media("")
                finally:
                    browser.close()
                    self.assertEqual(web.stop(), 0)


# --- clearing from the phone, through the recorder ----------------------------------------


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def trace_lines(path):
    """[(ms, name)] of ebcmsim's trace, the drive's own lines left out."""
    out = []
    if not os.path.exists(path):
        return out
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and not line.startswith("#"):
                out.append((float(parts[0]), parts[-1]))
    return out


def time_entries(path):
    """[(time_us, run, poll)] of a time index."""
    with open(path, "rb") as f:
        data = f.read()
    return [struct.unpack_from("<qII", data, k) for k in range(0, len(data) - 15, 16)]


def wait_until(test, check, what, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    test.fail(f"waited {timeout} s for {what}")


def ask_socket(path, line, timeout=20):
    """One request on the recorder's clear socket, as dtcweb sends it; its answer line."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(timeout)
        s.connect(path)
        s.sendall(line.encode())
        data = b""
        while b"\n" not in data:
            chunk = s.recv(256)
            if not chunk:
                break
            data += chunk
    return data.decode().strip()


class ClearChain:
    """ebcmsim -> datrak (with its clear socket) -> log -> dtcweb with a token, in a folder of
    its own: the recorder's socket in run/, its clear record in state/."""

    def __init__(self, scenario, sim_args=(), drive=None):
        self.tmp = tempfile.TemporaryDirectory(prefix="dtcweb-clear-")
        self.folder = self.tmp.name
        self.trace = os.path.join(self.folder, "trace.log")
        extra = ["--trace", self.trace, *sim_args]
        if drive is not None:
            path = os.path.join(self.folder, "drive.txt")
            with open(path, "w") as f:
                f.write(drive)
            extra += ["--drive", path]
        self.sim = Sim(self.folder, scenario, *extra)
        self.run_dir = os.path.join(self.folder, "run")
        self.state = os.path.join(self.folder, "state")
        self.socket = os.path.join(self.run_dir, "datrak", "clear.sock")
        self.record = os.path.join(self.state, "dtcview", "loeschprotokoll.dat")
        env = dict(os.environ, ALDL_PORT=self.sim.link, ALDL_DRIVE_A=self.folder,
                   XDG_RUNTIME_DIR=self.run_dir, XDG_STATE_HOME=self.state)
        env.pop("RUNTIME_DIRECTORY", None)
        self.rec_out = tempfile.TemporaryFile()
        self.rec = subprocess.Popen([DATRAK], env=env, stdin=subprocess.DEVNULL,
                                    stdout=self.rec_out, stderr=subprocess.STDOUT)
        self.web = Web(self.folder, "0.0.0.0:0",
                       {"STATE_DIRECTORY": os.path.join(self.folder, "web")},
                       ("--clear-socket", self.socket))
        self.host = self.web.url.split("/")[2]
        token = self.web.url.split("token=")[1]
        head = get(self.web.port, "/?token=" + token, host=self.host)[1]
        self.cookie = [line for line in head.split("\r\n")
                       if line.startswith("Set-Cookie:")][0].split(":", 1)[1].split(";")[0].strip()

    def journal(self):
        self.rec_out.seek(0)
        return self.rec_out.read().decode()

    def request(self, method, target, origin=None):
        """(status, JSON body) of a request with the cookie and, for a POST, the Origin."""
        lines = [f"{method} {target} HTTP/1.1", f"Host: {self.host}", f"Cookie: {self.cookie}",
                 "Connection: close"]
        if origin is not None:
            lines.append(f"Origin: {origin}")
        if method == "POST":
            lines.append("Content-Length: 0")
        status, _, body = raw_request(self.web.port, ("\r\n".join(lines) + "\r\n\r\n").encode(),
                                      host="127.0.0.1", timeout=30)
        try:
            return status, json.loads(body)
        except ValueError:
            return status, body

    def question(self):
        status, q = self.request("GET", "/api/clear/question")
        assert status == 200, (status, q)
        return q

    def clear(self, once, origin=None, stands=True):
        return self.request("POST", f"/api/clear?once={once}" + ("&stands=1" if stands else ""),
                            origin if origin is not None else f"http://{self.host}")

    def close(self):
        if self.web.proc.poll() is None:
            self.web.stop()
        if self.rec.poll() is None:
            self.rec.terminate()
            self.rec.wait(timeout=15)
        self.sim.stop()
        self.rec_out.close()
        self.tmp.cleanup()


CLEAR_SAID = "document.getElementById('clear-outcome')"


def ask_on_page(test, browser, chain, demo_report=True):
    """Opens the page, asks the question; returns the codes it lists. `demo_report`: first waits
    for the demo van's live report."""
    # The page before is marked, so that nothing below is read from it.
    browser.evaluate("window.pageBefore = true")
    browser.navigate(chain.web.url)
    browser.wait_for("window.pageBefore !== true && document.readyState === 'complete'")
    if demo_report:
        browser.wait_for(f"{TEXT.format('report')}.includes('33=Right front wheel speed sensor')")
        browser.wait_for(f"{STATE} === 'live'")
    # The button answers once its script has run.
    browser.wait_for("document.getElementById('clear').dataset.ready === 'yes'")
    browser.evaluate("document.getElementById('clear-ask').click()")
    browser.wait_for("!document.getElementById('clear-question').hidden")
    return browser.evaluate("[...document.querySelectorAll('#clear-codes li')]"
                            ".map((li) => li.textContent)")


def answer_yes(browser):
    browser.evaluate("document.getElementById('clear-stands').click()")
    browser.evaluate("document.getElementById('clear-yes').click()")
    browser.wait_for(f"['asking', ''].indexOf({CLEAR_SAID}.dataset.kind) < 0", timeout=30)
    return browser.evaluate(f"{CLEAR_SAID}.textContent"), browser.evaluate(
        f"{CLEAR_SAID}.dataset.kind")


def clear_frames_between_two_polls(test, trace):
    names = [n for _, n in trace]
    test.assertEqual(names.count("clear"), 9, names)
    first = names.index("clear")
    last = len(names) - 1 - names[::-1].index("clear")
    # Nine clears in a row, with a whole poll before them and the next poll after them.
    test.assertEqual(names[first:last + 1], ["clear"] * 9)
    test.assertEqual(names[first - 2:first], ["mode8", "message4"])
    test.assertIn("mode8", names[last + 1:last + 3])


class Clear(unittest.TestCase):
    """The question on the phone, the clear sent by datrak between two polls, the record before
    and the check after, and what is refused."""

    def test_cleared_and_checked_from_the_page(self):
        browser = open_browser(self)
        chain = ClearChain(DEMO)
        try:
            codes = ask_on_page(self, browser, chain)
            # The four stored codes of the demo van, in their slots' order, with their texts.
            self.assertEqual([c.split("=")[0] for c in codes], ["33", "56", "92", "36"])
            self.assertTrue(codes[0].startswith("33=Right front wheel speed sensor"), codes)
            self.assertEqual(browser.evaluate(TEXT.format("clear-title")),
                             "Wirklich alle gespeicherten ABS-DTCs löschen?")
            question = browser.evaluate(TEXT.format("clear-question"))
            self.assertIn("Nachricht 4", question)
            self.assertIn("Das Fahrzeug steht, die Zündung ist an.", question)
            # "Ja" waits for the mechanic's word that the van stands.
            self.assertTrue(browser.evaluate("document.getElementById('clear-yes').disabled"))
            shoot(browser, "clear_question")
            before = read_bytes(os.path.join(chain.folder, "abs_4.dat"))[-38:]
            text, kind = answer_yes(browser)
            self.assertEqual(kind, "cleared", text)
            self.assertRegex(text, r"^gelöscht um \d\d:\d\d:\d\d, geprüft: kein Code mehr "
                                   r"gespeichert$")
            shoot(browser, "clear_done")
            clear_frames_between_two_polls(self, trace_lines(chain.trace))
            # The clear record holds the report before it, with its entry.
            self.assertEqual(read_bytes(chain.record), before)
            self.assertEqual(len(time_entries(chain.record[:-3] + "tim")), 1)
            # The log goes on: the report without codes is recorded, and no two records
            # around the clear lie further apart than two polls and the clear frames' time.
            log = os.path.join(chain.folder, "abs_4.dat")
            wait_until(self, lambda: read_bytes(log)[-38:] != before, "a record after")
            entries = wait_until(self, lambda: (lambda e: e if len(e) > 20 else None)(
                time_entries(os.path.join(chain.folder, "abs_4.tim"))), "records")
            gaps = [(b[0] - a[0]) / 1000 for a, b in zip(entries, entries[1:])]
            polls = [b[2] - a[2] for a, b in zip(entries, entries[1:])]
            typical = sorted(gaps)[len(gaps) // 2]
            self.assertLessEqual(max(polls), 2, polls)
            # Nine frames, each with the 15 ms pause after it, at 8192 baud: about 180 ms.
            self.assertLess(max(gaps), 2 * typical + 250, gaps)
            journal = chain.journal()
            self.assertRegex(journal, r"Loeschanfrage von uid \d+ \(\w+\), pid \d+, fuer "
                                      r"Datensatz \d+: geloescht um \d\d:\d\d:\d\d und geprueft: "
                                      r"kein Code mehr gespeichert \(\d+ weg\); der Bericht davor "
                                      r"liegt in " + re.escape(chain.record))
        finally:
            browser.close()
            chain.close()

    def test_codes_that_stay_are_said(self):
        browser = open_browser(self)
        chain = ClearChain(DEMO, drive="0 ignore_clear once\n")
        try:
            ask_on_page(self, browser, chain)
            text, kind = answer_yes(browser)
            self.assertEqual(kind, "still_stored", text)
            self.assertRegex(text, r"^gelöscht um \d\d:\d\d:\d\d, aber geprüft: die Codes sind "
                                   r"noch gespeichert$")
            self.assertEqual([n for _, n in trace_lines(chain.trace)].count("clear"), 9)
        finally:
            browser.close()
            chain.close()

    def test_refusals_are_said(self):
        browser = open_browser(self)
        # SIGUSR1 makes the module silent (its replies cut after 0 bytes), SIGUSR2 sound again.
        chain = ClearChain(DEMO, ("--cut-after", "0", "--cut-on-signal"))
        clears = lambda: [n for _, n in trace_lines(chain.trace)].count("clear")  # noqa: E731
        try:
            # A question not confirmed: "Nein" sends nothing, nor does a "Ja" without the
            # mechanic's word that the van stands.
            ask_on_page(self, browser, chain)
            browser.evaluate("document.getElementById('clear-no').click()")
            self.assertEqual(browser.evaluate(f"{CLEAR_SAID}.textContent"),
                             "nichts gelöscht: die Frage wurde verneint")
            status, a = chain.clear(chain.question()["once"], stands=False)
            self.assertEqual((status, a["outcome"]), (409, "not_standing"))
            self.assertEqual(a["text"], "nicht gelöscht: Stillstand mit Zündung an nicht bestätigt")
            # A forged Origin (another site's page), or none: refused before anything is asked.
            once = chain.question()["once"]
            for origin in ("http://evil.example", f"https://{chain.host}", "null", ""):
                status, body = chain.clear(once, origin=origin)
                self.assertEqual(status, 403, (origin, body))
            self.assertEqual(clears(), 0)
            # The page asks about the report it shows; meanwhile another clear takes the codes.
            ask_on_page(self, browser, chain)
            status, a = chain.clear(once)
            self.assertEqual((status, a["outcome"]), (200, "cleared"), a)
            self.assertEqual(chain.clear(once)[1]["outcome"], "question_gone")
            # The page's question names the old report: refused, with the newer one asked.
            text, kind = answer_yes(browser)
            self.assertEqual((text, kind),
                             ("nicht gelöscht: der Bericht hat sich geändert; hier ist der neue",
                              "refused"))
            browser.wait_for("!document.getElementById('clear-question').hidden")
            self.assertEqual(browser.evaluate(TEXT.format("clear-codes")),
                             "kein ABS-DTC gespeichert !")
            self.assertEqual(clears(), 9)
            # A silent module: once the last sound reply is over 2 s old, nothing is sent.
            chain.sim.proc.send_signal(signal.SIGUSR1)
            index = os.path.join(chain.folder, "abs_4.tim")
            wait_until(self, lambda: time.time() - time_entries(index)[-1][0] / 1e6 > 2.5,
                       "the last sound reply to be 2.5 s old")
            text, kind = answer_yes(browser)
            self.assertRegex(text, r"^nicht gelöscht: keine gültige Antwort seit \d\d:\d\d:\d\d$")
            self.assertEqual(clears(), 9)
            # A second request while one runs: the first is sent while the last sound reply is
            # fresh, and its check waits (5 s) for replies that do not come.
            chain.sim.proc.send_signal(signal.SIGUSR2)
            count = len(time_entries(index))
            wait_until(self, lambda: len(time_entries(index)) > count + 2, "sound replies again")
            first = chain.question()
            chain.sim.proc.send_signal(signal.SIGUSR1)
            answers = []
            import threading
            asking = threading.Thread(target=lambda: answers.append(chain.clear(first["once"])))
            asking.start()
            wait_until(self, lambda: clears() == 18, "the second nine clear frames")
            hexes = read_bytes(os.path.join(chain.folder, "abs_4.dat"))[-38:].hex().upper()
            self.assertEqual(ask_socket(chain.socket, f"clear {first['record']} {hexes}\n"),
                             "busy")
            ask_on_page(self, browser, chain, demo_report=False)
            text, kind = answer_yes(browser)
            self.assertEqual(text, "nicht gelöscht: eine andere Löschanfrage läuft")
            asking.join(timeout=30)
            status, a = answers[0]
            self.assertEqual(a["outcome"], "unchecked", a)
            self.assertRegex(a["text"], r"^gelöscht um \d\d:\d\d:\d\d, nicht geprüft: danach "
                                        r"kam keine gültige Antwort$")
            journal = chain.journal()
            for said in ("abgelehnt: keine gueltige Antwort seit",
                         "abgelehnt: eine andere Anfrage laeuft",
                         "abgelehnt: der Bericht hat sich geaendert",
                         "keine gueltige Antwort kam, es zu pruefen"):
                self.assertIn(said, journal)
        finally:
            browser.close()
            chain.close()

    def test_a_peer_of_another_user_is_refused(self):
        # A Python that nobody may run (the build's may sit in root's home).
        python = "/usr/bin/python3"
        if os.geteuid() != 0 or shutil.which("runuser") is None or not os.access(python, os.X_OK):
            cannot_run(self, "a peer of another user: needs root, runuser and /usr/bin/python3")
        chain = ClearChain(DEMO)
        try:
            wait_until(self, lambda: os.path.exists(chain.socket), "the clear socket")
            # The socket's own mode keeps other users out (0660 in a private folder) ...
            self.assertEqual(os.stat(chain.socket).st_mode & 0o777, 0o660)
            # ... and where a folder lets them through, the recorder's peer check does.
            for folder in (chain.folder, chain.run_dir, os.path.dirname(chain.socket)):
                os.chmod(folder, 0o755)
            os.chmod(chain.socket, 0o666)
            client = os.path.join(chain.folder, "client.py")
            with open(client, "w") as f:
                f.write("import socket, sys\n"
                        "s = socket.socket(socket.AF_UNIX)\n"
                        "s.settimeout(20)\n"
                        "s.connect(sys.argv[1])\n"
                        "try:\n"
                        "    s.sendall(b'clear 1 ' + b'00' * 38 + b'\\n')\n"
                        "except OSError:\n"
                        "    pass  # answered at the door and closed: the answer is there\n"
                        "print(s.recv(256).decode().strip())\n")
            os.chmod(client, 0o644)
            r = subprocess.run(["runuser", "-u", "nobody", "--", python, client, chain.socket],
                               capture_output=True, text=True, timeout=60)
            self.assertEqual(r.stdout.strip(), "another_user 65534", r.stderr)
            self.assertRegex(chain.journal(), r"Loeschanfrage von uid 65534 \(nobody\), pid "
                                              r"\d+: abgelehnt: ein anderer Benutzer")
            self.assertEqual([n for _, n in trace_lines(chain.trace)].count("clear"), 0)
        finally:
            chain.close()


BROWSER_MISSING = False

if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if BROWSER_MISSING else 0)
