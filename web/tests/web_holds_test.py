"""dtcweb as a program under a hostile peer, hostile files and a starved process: raw sockets,
real files, real limits.

Run by CTest as: web_holds_test.py DTCWEB DATRAK EBCMSIM ARTIFACTS [unittest args]
Tests that plant files of another user need root; without it they skip (fail under CI=true).
"""
import json
import os
import resource
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_e2e_test import DTCWEB, Web, get, raw_request  # noqa: E402  (takes the arguments)

CI = os.environ.get("CI") == "true"
NOBODY = 65534


def needs_root(test):
    if os.geteuid() != 0 and not CI:
        raise unittest.SkipTest("needs root to plant files of another user")
    test.assertEqual(os.geteuid(), 0, "needs root to plant files of another user")


def record(n=0):
    """A reply frame with the right header and checksum; `n` varies the unused bytes."""
    body = bytes([0xF9, 0x78, 0x01, 0x04, n & 0xFF] + [0] * 8 + [0xFF] * 24)
    return body + bytes([(-sum(body)) & 0xFF])


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def answer_and_close(sock, request, timeout=10):
    """Sends `request` and reads until the peer closes: (status, whole bytes, closed)."""
    sock.settimeout(timeout)
    sock.sendall(request)
    data = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return int(data.split(b" ")[1]) if data else None, data, True
            data += chunk
    except socket.timeout:
        return int(data.split(b" ")[1]) if data else None, data, False


class Folder(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="dtcweb-holds-")
        self.dir = self.tmp.name
        os.chmod(self.dir, 0o755)

    def tearDown(self):
        self.tmp.cleanup()


class Framing(Folder):
    """Requests whose end or whose host is unclear get 400 and a close."""

    def test_unclear_requests_are_refused_and_closed(self):
        web = Web(self.dir)
        try:
            hidden = b"GET /api/latest HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % web.port
            cases = [
                (b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nTransfer-Encoding: xchunked\r\n\r\n"
                 % web.port + hidden, 400),
                (b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nHost: rebound.example\r\n\r\n"
                 % web.port + hidden, 400),
                (b"GET / HTTP/1.1\r\nHost: rebound.example\r\nHost: 127.0.0.1:%d\r\n\r\n"
                 % web.port + hidden, 400),
            ]
            for request, status in cases:
                with socket.create_connection(("127.0.0.1", web.port)) as s:
                    code, data, closed = answer_and_close(s, request)
                self.assertEqual((code, closed), (status, True), request)
                self.assertEqual(data.count(b"HTTP/1.1 "), 1, request)  # the hidden one unanswered
            for path, host, status in [
                    ("/runs/1/moment?at=18446744073709551616", None, 400),
                    ("/", f"LOCALHOST:{web.port}", 200), ("/", f"LocalHost:{web.port}", 200)]:
                self.assertEqual(get(web.port, path, host=host)[0], status, (path, host))
        finally:
            self.assertEqual(web.stop(), 0)


class Peers(Folder):
    """With the token needed: refused peers lose their connection, and when every slot is taken
    the connections that never showed the token make room for one that does."""

    def setUp(self):
        super().setUp()
        self.web = Web(self.dir, "0.0.0.0:0", {"STATE_DIRECTORY": os.path.join(self.dir, "st")})
        self.cookie = "dtcweb=" + self.web.url.split("token=")[1]
        self.host = f"127.0.0.1:{self.web.port}"

    def tearDown(self):
        self.assertEqual(self.web.stop(), 0)
        super().tearDown()

    def test_refused_requests_close_the_connection(self):
        for host, status in [(self.host, 401), (f"rebound.example:{self.web.port}", 421)]:
            with socket.create_connection(("127.0.0.1", self.web.port)) as s:
                # Closed at once, well before an idle connection would be (10 s).
                code, _, closed = answer_and_close(
                    s, f"GET /api/latest HTTP/1.1\r\nHost: {host}\r\n\r\n".encode(), timeout=5)
            self.assertEqual((code, closed), (status, True), host)

    def test_connections_without_the_token_make_room(self):
        idle = []
        try:
            for source in ("127.0.0.2", "127.0.0.3"):
                for _ in range(64):
                    s = socket.create_connection(("127.0.0.1", self.web.port),
                                                 source_address=(source, 0))
                    idle.append(s)
            # Every slot is taken by peers that never showed the token.
            for _ in range(5):
                code = get(self.web.port, "/api/latest", host=self.host, cookie=self.cookie)[0]
                self.assertEqual(code, 200)
            closed = 0
            for s in idle:
                s.setblocking(False)
                try:
                    closed += s.recv(1) == b""
                except BlockingIOError:
                    pass
                except ConnectionResetError:
                    closed += 1
            self.assertGreaterEqual(closed, 1)
        finally:
            for s in idle:
                s.close()


class Listen(Folder):
    def test_the_v6_wildcard_serves_the_address_it_prints(self):
        if not socket.has_ipv6:
            if CI:
                self.fail("no IPv6 here")
            self.skipTest("no IPv6 here")
        web = Web(self.dir, "[::]:0", {"STATE_DIRECTORY": os.path.join(self.dir, "st")})
        try:
            host = web.url.split("/")[2].rsplit(":", 1)[0].strip("[]")
            family = socket.AF_INET6 if ":" in host else socket.AF_INET
            with socket.socket(family, socket.SOCK_STREAM) as s:
                s.settimeout(10)
                s.connect((host, web.port))
                code, _, _ = answer_and_close(
                    s, f"GET / HTTP/1.1\r\nHost: {web.url.split('/')[2]}\r\n\r\n".encode())
            self.assertEqual(code, 401)  # served: the token is needed there
        finally:
            self.assertEqual(web.stop(), 0)


class Files(Folder):
    def test_a_named_pipe_does_not_hold_the_start(self):
        for name in ("abs_4.dat", "abs_4.tim"):
            os.mkfifo(os.path.join(self.dir, name))
            p = subprocess.Popen([DTCWEB, "--listen", "127.0.0.1:0", self.dir],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 stdin=subprocess.DEVNULL)
            try:
                ready, _, _ = select.select([p.stdout], [], [], 10)
                self.assertTrue(ready, f"no address with a pipe at {name}")
                port = int(p.stdout.readline().decode().strip().rsplit(":", 1)[1].strip("/"))
                self.assertEqual(get(port, "/api/latest")[0], 200)
            finally:
                p.kill()
                p.wait(timeout=10)
                p.stdout.close()
            os.unlink(os.path.join(self.dir, name))

    def test_a_download_cut_short_ends_incomplete(self):
        with open(os.path.join(self.dir, "abs_4.dat"), "wb") as f:
            f.write(b"".join(record(n) for n in range(100_000)))
        web = Web(self.dir)
        try:
            with socket.socket() as s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
                s.settimeout(20)
                s.connect(("127.0.0.1", web.port))
                s.sendall(f"GET /runs/0.csv HTTP/1.1\r\nHost: 127.0.0.1:{web.port}\r\n\r\n"
                          .encode())
                data = s.recv(4096)
                self.assertIn(b"Transfer-Encoding: chunked", data)
                os.truncate(os.path.join(self.dir, "abs_4.dat"), 38 * 50_000)
                while True:
                    chunk = s.recv(1 << 20)
                    if not chunk:
                        break
                    data += chunk
            self.assertFalse(data.endswith(b"\r\n0\r\n\r\n"))
            self.assertLess(data.count(b"\n"), 100_000)
        finally:
            self.assertEqual(web.stop(), 0)

    def test_state_of_another_user_is_not_used(self):
        needs_root(self)
        theirs = os.path.join(self.dir, "theirs")
        ours = os.path.join(self.dir, "ours")
        for folder in (theirs, ours):
            os.mkdir(folder, 0o700)
            with open(os.path.join(folder, "token"), "w") as f:
                f.write("ab" * 32 + "\n")
            os.chown(os.path.join(folder, "token"), NOBODY, NOBODY)
        os.chown(theirs, NOBODY, NOBODY)
        os.chmod(theirs, 0o777)
        for folder, said in [(theirs, "belongs to another user (uid 65534)"),
                             (ours, "belongs to another user (uid 65534)")]:
            r = subprocess.run([DTCWEB, "--listen", "0.0.0.0:0", self.dir],
                               env=dict(os.environ, STATE_DIRECTORY=folder),
                               capture_output=True, timeout=10, stdin=subprocess.DEVNULL)
            self.assertEqual(r.returncode, 1, folder)
            self.assertIn(said, r.stderr.decode(), folder)
            self.assertNotIn(b"ab" * 32, r.stdout)


class Server(Folder):
    def test_out_of_descriptors_it_waits_instead_of_spinning(self):
        def few_descriptors():
            resource.setrlimit(resource.RLIMIT_NOFILE, (48, 48))
        p = subprocess.Popen([DTCWEB, "--listen", "127.0.0.1:0", self.dir],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             stdin=subprocess.DEVNULL, preexec_fn=few_descriptors)
        clients = []
        try:
            port = int(p.stdout.readline().decode().strip().rsplit(":", 1)[1].strip("/"))
            # A peer that resets first: the server meets its first system error while it still
            # has descriptors (the sanitized build's type check needs one the first time).
            reset = socket.create_connection(("127.0.0.1", port))
            reset.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            reset.sendall(b"GET")
            reset.close()
            self.assertEqual(get(port, "/api/latest")[0], 200)
            for _ in range(60):
                clients.append(socket.create_connection(("127.0.0.1", port)))
            # Its descriptors are gone now, and a connection waits in the queue.
            deadline = time.monotonic() + 20
            while len(os.listdir(f"/proc/{p.pid}/fd")) < 48 and time.monotonic() < deadline:
                time.sleep(0.05)
            before = cpu_seconds(p.pid)
            time.sleep(2)
            self.assertLess(cpu_seconds(p.pid) - before, 0.5)
            for s in clients:
                s.close()
            clients = []
            self.assertEqual(get(port, "/api/latest")[0], 200)
        finally:
            for s in clients:
                s.close()
            p.send_signal(signal.SIGTERM)
            p.wait(timeout=10)
            p.stdout.close()
            err = p.stderr.read().decode()
            p.stderr.close()
        self.assertIn("cannot take a connection now", err)

    def test_keep_alive_idling_is_no_slow_client(self):
        web = Web(self.dir)
        try:
            with socket.create_connection(("127.0.0.1", web.port)) as s:
                s.settimeout(60)
                s.sendall(f"GET /api/latest HTTP/1.1\r\nHost: 127.0.0.1:{web.port}\r\n\r\n"
                          .encode())
                data = b""
                while True:  # the answer, then the server's close once idle
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    data += chunk
            self.assertEqual(data.count(b"HTTP/1.1 200"), 1)
        finally:
            self.assertEqual(web.stop(), 0)
        self.assertNotIn("sent no request in time", web.stderr())

    def test_asking_for_the_recorder_walks_no_process(self):
        with open(os.path.join(self.dir, "abs_4.dat"), "wb") as f:
            f.write(record())
        # Many open descriptors elsewhere: a walk of them all is what must not happen.
        holder = subprocess.Popen(
            [sys.executable, "-c",
             "import os, resource, sys\n"
             "hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]\n"
             "n = min(hard if hard != resource.RLIM_INFINITY else 20100, 20100)\n"
             "resource.setrlimit(resource.RLIMIT_NOFILE, (n, hard))\n"
             "fds = [os.open('/dev/null', os.O_RDONLY) for _ in range(n - 100)]\n"
             "print('ready', flush=True)\nsys.stdin.read()\n"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"ready")
            web = Web(self.dir)
            try:
                request = f"GET /api/latest HTTP/1.1\r\nHost: 127.0.0.1:{web.port}\r\n\r\n"
                before = cpu_seconds(web.proc.pid)
                with socket.create_connection(("127.0.0.1", web.port)) as s:
                    s.settimeout(30)
                    for _ in range(100):
                        s.sendall(request.encode())
                        data = b""
                        while b"\r\n\r\n" not in data or not data.rstrip().endswith(b"}"):
                            data += s.recv(65536)
                        self.assertFalse(json.loads(data.split(b"\r\n\r\n", 1)[1])["recording"])
                self.assertLess(cpu_seconds(web.proc.pid) - before, 1.0)
            finally:
                self.assertEqual(web.stop(), 0)
        finally:
            holder.stdin.close()
            holder.wait(timeout=10)
            holder.stdout.close()


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
