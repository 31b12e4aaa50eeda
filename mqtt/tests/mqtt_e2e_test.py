"""dtcmqtt as a program against a real mosquitto, beside the real datrak recording from the
simulated controller.

Run by CTest as: mqtt_e2e_test.py DTCMQTT DATRAK EBCMSIM MAKE_LOG [unittest args]
Every wait is on a condition (a message, a file, an exit) with a generous bound, never a sleep.
Without mosquitto the tests fail under CI=true and are skipped (exit 77) elsewhere.
"""
import datetime
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

DTCMQTT, DATRAK, EBCMSIM, MAKE_LOG = sys.argv[1:5]
del sys.argv[1:5]
MOSQUITTO = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
TOOLS = [MOSQUITTO, shutil.which("mosquitto_sub"), shutil.which("mosquitto_passwd"),
         shutil.which("openssl")]
if not all(t and os.access(t, os.X_OK) for t in TOOLS):
    print("mqtt end-to-end: mosquitto, mosquitto-clients or openssl missing: not checked "
          "(scripts/setup.sh installs them)")
    sys.exit(1 if os.environ.get("CI") == "true" else 77)

DEMO = """slot1 = 33 7 41 3
slot2 = 56 1 18 18
slot3 = empty
slot4 = empty
slot5 = empty
last = 33
last_starts_ago = 3
flags = brake_switch_on abs_mode
velocity_kmh = 52.5
"""
WITH_21 = DEMO.replace("slot3 = empty", "slot3 = 21 1 1 1")
WAIT = 40.0
WINDOW = 128  # dtcmqtt's messages unacknowledged at once (Publisher::kWindow)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, condition, timeout=WAIT, seen=None):
    """Polls condition until it holds; a timeout says what `seen` (a callable) shows then."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what + ("; " + seen() if seen else ""))


class Broker:
    def __init__(self, folder, extra="", port=None):
        self.folder = folder
        self.port = port or free_port()
        self.conf = os.path.join(folder, "mosquitto.conf")
        with open(self.conf, "w") as f:
            # No queue limit: mosquitto's default (1000) drops QoS 1 messages for a session that
            # is away or reads slower than dtcmqtt sends, which a test would take for a loss.
            f.write(f"listener {self.port} 127.0.0.1\npersistence true\n"
                    f"persistence_location {folder}/\nmax_queued_messages 0\n{extra}")
            if "password_file" not in extra:
                f.write("allow_anonymous true\n")
            if os.geteuid() == 0:
                # As root, mosquitto would drop to its own user, which cannot read our folder.
                f.write("user root\n")
        self.proc = None
        self.stopped_at = None
        self.start()

    def start(self):
        self.away = time.monotonic() - self.stopped_at if self.stopped_at else 0.0
        self.proc = subprocess.Popen([MOSQUITTO, "-c", self.conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)

        def listening():
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                return self.proc.poll() is not None and (_ for _ in ()).throw(
                    AssertionError("mosquitto ended"))
        wait_for("mosquitto to listen", listening)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.stopped_at = time.monotonic()

    def back_within(self):
        """How long dtcmqtt may take to be back after start(): its pause between tries doubles
        from 1 s up to 60 s, so the try after the broker's return comes within the time the
        broker was away (at most 60 s), and then its work takes up to WAIT."""
        return WAIT + min(self.away, 60.0)


def topics(van):
    """The subscriptions for one van's topics only, so that another van's traffic in the same
    broker never queues up in this session."""
    return ["-t", f"dtcview/{van}/#", "-t", f"homeassistant/+/dtcview_{van}/#"]


class Sub:
    """A subscriber with a session the broker keeps (QoS 1), so it gets what came while it
    was away; messages are parsed as they come."""

    def __init__(self, broker, client="sub", extra=(), van="van1"):
        self.messages = []
        self.lock = threading.Lock()
        self.proc = subprocess.Popen(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1", "-c", "-i",
             client, "-v", *topics(van), *extra],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.proc.stdout:
            topic, _, payload = line.rstrip("\n").partition(" ")
            with self.lock:
                self.messages.append((topic, payload))

    def of(self, topic_end):
        with self.lock:
            return [p for t, p in self.messages if t.endswith(topic_end)]

    def events(self):
        return [json.loads(p) for p in self.of("/event")]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.thread.join(timeout=10)


def register_session(broker, client="sub", van="van1"):
    """The subscriber's session, subscribed and then away: the broker keeps for it what comes
    (mosquitto_sub -E ends once the broker has acknowledged the subscription)."""
    subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1", "-c",
                    "-i", client, *topics(van), "-E"],
                   check=True, timeout=WAIT, stdout=subprocess.DEVNULL)


def retained(broker, topic):
    """What the broker keeps retained under `topic` (a pattern): {topic: payload}."""
    out = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-v",
                          "-t", topic, "--retained-only", "-W", "2"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                         timeout=WAIT).stdout
    return dict(line.partition(" ")[::2] for line in out.splitlines())


class Sim:
    def __init__(self, folder, scenario_text, extra=()):
        self.scenario = os.path.join(folder, "scenario.txt")
        with open(self.scenario, "w") as f:
            f.write(scenario_text)
        self.link = os.path.join(folder, "aldl")
        self.proc = subprocess.Popen([EBCMSIM, "--link", self.link, "--scenario", self.scenario,
                                      "--exit-with-parent", *extra], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.proc.stdout.readline()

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


class Mqtt:
    def __init__(self, broker, folder, state, van="van1", extra=(), cwd=None):
        self.err = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            [DTCMQTT, "--broker", f"127.0.0.1:{broker.port}", "--id", van, "--state-dir", state,
             *extra, folder], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=self.err, cwd=cwd)

    def lines(self):
        self.err.seek(0)
        return self.err.read().decode()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        return self.proc.wait(timeout=10)


def state_of(sub):
    states = sub.of("/state")
    return json.loads(states[-1]) if states else None


def stored_codes(state):
    return [c["code"] for c in state["report"]["codes"]] if state and state["report"] else None


class Base(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.folder = os.path.join(self.dir, "van")
        os.mkdir(self.folder)
        self.state = os.path.join(self.dir, "state")
        self.stops = []

    def tearDown(self):
        for stop in reversed(self.stops):
            try:
                stop()
            except Exception:
                pass
        self.tmp.cleanup()

    def started(self, thing):
        self.stops.append(thing.stop)
        return thing

    def publishing(self):
        """A broker, a subscriber of van1 and dtcmqtt on the folder, once its run summary came."""
        broker = self.started(Broker(self.dir))
        register_session(broker)
        sub = self.started(Sub(broker))
        mq = Mqtt(broker, self.folder, self.state)
        self.stops.append(lambda: mq.proc.kill())
        wait_for("the summary", lambda: sub.of("/run"))
        return broker, sub, mq


class Publishes(Base):
    def test_state_discovery_and_the_events_of_a_code_that_comes_and_goes(self):
        broker = self.started(Broker(self.dir))
        sub = self.started(Sub(broker))
        sim = Sim(self.dir, DEMO)
        self.stops.append(lambda: sim.stop())
        rec = self.started(Datrak(sim.link, self.folder))
        mq = self.started(Mqtt(broker, self.folder, self.state))
        wait_for("the state with 33 and 56",
                 lambda: stored_codes(state_of(sub)) == [33, 56] and state_of(sub)["recording"])
        state = state_of(sub)
        self.assertEqual(state["link"]["fault"], "none")
        self.assertTrue(state["report"]["flags"]["brake_switch_on"])
        self.assertEqual(state["report"]["velocity_kmh"], 52.5)

        # Home Assistant's discovery: the keys its MQTT binary sensor and sensor require, and
        # one device for the van.
        configs = [(t, json.loads(p)) for t, p in sub.messages if t.startswith("homeassistant/")]
        self.assertEqual(sorted(t for t, _ in configs), sorted(
            f"homeassistant/{c}/dtcview_van1/{o}/config" for c, o in
            [("binary_sensor", "abs_code"), ("sensor", "stored_codes"), ("sensor", "link"),
             ("sensor", "report_time")]))
        for topic, c in configs:
            self.assertEqual(c["state_topic"], "dtcview/van1/state", topic)
            self.assertTrue(c["unique_id"].startswith("dtcview_van1_"), topic)
            self.assertEqual(c["device"]["identifiers"], ["dtcview_van1"], topic)
            self.assertIn("name", c)
            self.assertIn("{{", c["value_template"])
            self.assertEqual(c["availability_topic"], "dtcview/van1/status")
        self.assertEqual(sub.of("/status")[-1], "online")

        sim.stop()
        sim = Sim(self.dir, WITH_21)
        stored = wait_for("code 21 stored", lambda: [e for e in sub.events()
                                                     if e["kind"] == "code_stored"])
        self.assertEqual([e["code"] for e in stored], [21])
        self.assertEqual(stored[0]["text"], "Left front wheel speed = 0")
        wait_for("the state with 21", lambda: 21 in (stored_codes(state_of(sub)) or []))
        sim.stop()
        sim = Sim(self.dir, DEMO)
        wait_for("code 21 gone", lambda: [e for e in sub.events() if e["kind"] == "code_gone"])

        # Replies cut short leave no record: the recorder's own word reaches the state and an
        # event, and the report stays the last sound one.
        sim.stop()
        sim = Sim(self.dir, DEMO, ["--cut-after", "30"])
        wait_for("the cut replies in the state", lambda: state_of(sub)["link"]["fault"] ==
                 "reply cut short after 30 bytes")
        self.assertEqual(stored_codes(state_of(sub)), [33, 56])
        self.assertFalse(state_of(sub)["link"]["ok"])
        told = [e for e in sub.events() if e.get("source") == "recorder"]
        self.assertEqual(told[-1]["fault"], "reply cut short after 30 bytes")
        sim.stop()
        sim = Sim(self.dir, DEMO)
        wait_for("sound again", lambda: state_of(sub)["link"]["fault"] == "none")

        self.assertEqual(rec.stop(), 0)
        runs = [json.loads(p) for p in wait_for("the run's summary", lambda: sub.of("/run"))]
        self.assertEqual([r["run"] for r in runs], [1])
        self.assertEqual(sorted(c["code"] for c in runs[0]["codes"]), [21, 33, 56])
        self.assertEqual(runs[0]["records"],
                         os.path.getsize(os.path.join(self.folder, "abs_4.dat")) // 38)
        wait_for("not recording", lambda: state_of(sub)["recording"] is False)
        self.assertEqual(mq.stop(), 0)
        # Never one message per record.
        self.assertLess(len(sub.events()), 12, sub.events())


class StoreAndForward(Base):
    def test_a_whole_drive_while_the_broker_is_down_then_a_kill_and_a_restart(self):
        broker = Broker(self.dir)
        self.stops.append(lambda: broker.stop())
        register_session(broker)
        broker.stop()
        mq = Mqtt(broker, self.folder, self.state)
        self.stops.append(lambda: mq.proc.kill())
        sim = Sim(self.dir, DEMO)
        self.stops.append(lambda: sim.stop())
        rec = self.started(Datrak(sim.link, self.folder))
        index = os.path.join(self.folder, "abs_4.tim")
        wait_for("records", lambda: os.path.exists(index) and os.path.getsize(index) > 160)
        sim.stop()
        sim = Sim(self.dir, WITH_21)
        wait_for("records with 21", lambda: os.path.getsize(index) > 2 * 16 * 40)
        self.assertEqual(rec.stop(), 0)
        wait_for("dtcmqtt to say it cannot reach the broker",
                 lambda: "cannot reach the broker" in mq.lines())

        broker.start()
        sub = self.started(Sub(broker))
        runs = wait_for("the run's summary after the broker came back", lambda: sub.of("/run"),
                        timeout=broker.back_within())
        self.assertEqual([json.loads(r)["run"] for r in runs], [1])
        wait_for("the state", lambda: stored_codes(state_of(sub)) == [33, 56, 21])
        ids = [e["id"] for e in sub.events()]
        self.assertIn("code_stored-21", " ".join(ids))
        self.assertEqual(len(ids), len(set(ids)), ids)

        # A kill -9 and a restart send nothing again that the broker acknowledged (what it has
        # acknowledged is in the place once dtcmqtt has its PUBACK).
        place = os.path.join(self.state, "place")
        wait_for("the summary's acknowledgement in the place",
                 lambda: os.path.exists(place) and open(place).read().split()[-1] == "1")
        mq.proc.kill()
        mq.proc.wait(timeout=10)
        states = len(sub.of("/state"))
        mq = self.started(Mqtt(broker, self.folder, self.state))
        wait_for("the state again after the restart", lambda: len(sub.of("/state")) > states)
        self.assertEqual([e["id"] for e in sub.events()], ids)
        self.assertEqual(len(sub.of("/run")), 1)

    def test_a_kill_in_the_middle_of_sending_loses_nothing_and_repeats_at_most_the_window(self):
        log = os.path.join(self.folder, "abs_4.dat")
        subprocess.run([MAKE_LOG, "drive", "40000", log, "20"], check=True)
        subprocess.run([MAKE_LOG, "drive-index", "40000", log[:-3] + "tim", "1000000"],
                       check=True)
        broker = self.started(Broker(self.dir))
        register_session(broker, "whole", van="ref")
        register_session(broker, "kill", van="kill")
        whole = self.started(Sub(broker, "whole", van="ref"))
        ref = Mqtt(broker, self.folder, os.path.join(self.dir, "ref"), van="ref")
        wait_for("the reference's run summary", lambda: whole.of("ref/run") or
                 [p for t, p in whole.messages if t == "dtcview/ref/run"], timeout=120)
        ref.stop()
        # Ids name the van ("ref:5120-code_stored-44"): the same record's event for another van.
        expected = [json.loads(p)["id"].replace("ref:", "kill:", 1) for t, p in whole.messages
                    if t == "dtcview/ref/event"]
        self.assertGreater(len(expected), 1000)

        sub = self.started(Sub(broker, "kill", van="kill"))
        mq = Mqtt(broker, self.folder, self.state, van="kill")
        wait_for("a third of the events",
                 lambda: len([1 for t, _ in sub.messages if t == "dtcview/kill/event"])
                 > len(expected) // 3, timeout=120)
        mq.proc.kill()
        mq.proc.wait(timeout=10)
        mq = self.started(Mqtt(broker, self.folder, self.state, van="kill"))
        wait_for("the run summary after the restart",
                 lambda: [1 for t, _ in sub.messages if t == "dtcview/kill/run"], timeout=120)
        got = [json.loads(p)["id"] for t, p in list(sub.messages) if t == "dtcview/kill/event"]
        self.assertEqual(sorted(set(got)), sorted(set(expected)), "nothing lost")
        self.assertEqual(got[0], expected[0])
        # Only what was in flight (unacknowledged) at the kill may come twice.
        self.assertLessEqual(len(got) - len(set(got)), WINDOW)


def make_log(folder, records, change_every, run_length=300000):
    """A made-up recording of `records` records (a code changes every `change_every`) with its
    index, as two byte strings."""
    log = os.path.join(folder, "made.dat")
    subprocess.run([MAKE_LOG, "drive", str(records), log, str(change_every)], check=True)
    subprocess.run([MAKE_LOG, "drive-index", str(records), log[:-3] + "tim", str(run_length)],
                   check=True)
    with open(log, "rb") as f, open(log[:-3] + "tim", "rb") as g:
        data = f.read(), g.read()
    os.remove(log)
    os.remove(log[:-3] + "tim")
    return data


def put_log(folder, log, index):
    with open(os.path.join(folder, "abs_4.dat"), "wb") as f:
        f.write(log)
    with open(os.path.join(folder, "abs_4.tim"), "wb") as f:
        f.write(index)


def event_key(e):
    """An event as a subscriber tells it apart, whatever van published it."""
    return (e.get("record"), e["kind"], e.get("code"), e.get("fault"))


def van_events(sub, van):
    return [json.loads(p) for t, p in list(sub.messages) if t == f"dtcview/{van}/event"]


class LogCut(Base):
    """The log cut shorter under dtcmqtt (datrak's start-up repair cuts a power cut's end in
    place) and then grown with other records: what comes after the cut is told, as a fresh
    dtcmqtt tells it, and nothing before it again."""

    def write(self, log, index):
        put_log(self.folder, log, index)

    def cut_and_grow(self, old, new, keep, upto):
        path = os.path.join(self.folder, "abs_4.dat")
        os.truncate(path, keep * 38)
        os.truncate(path[:-3] + "tim", keep * 16)
        return lambda: self.append(new, keep, upto)

    def append(self, new, start, upto):
        with open(os.path.join(self.folder, "abs_4.dat"), "ab") as f:
            f.write(new[0][start * 38:upto * 38])
        with open(os.path.join(self.folder, "abs_4.tim"), "ab") as f:
            f.write(new[1][start * 16:upto * 16])

    def reference(self, broker, van="ref"):
        """What a fresh dtcmqtt tells of the log as it stands: its events, once its summary came."""
        register_session(broker, van, van=van)
        sub = self.started(Sub(broker, van, van=van))
        ref = Mqtt(broker, self.folder, os.path.join(self.dir, van), van=van)
        wait_for("the reference's run summary",
                 lambda: [1 for t, _ in list(sub.messages) if t == f"dtcview/{van}/run"])
        self.assertEqual(ref.stop(), 0)
        return van_events(sub, van)

    def test_a_log_cut_in_place_and_grown_again_is_told_from_the_cut(self):
        old = make_log(self.dir, 1000, 20)
        new = make_log(self.dir, 1000, 7)
        self.write(old[0][:500 * 38], old[1][:500 * 16])
        broker = self.started(Broker(self.dir))
        register_session(broker)
        sub = self.started(Sub(broker))
        mq = self.started(Mqtt(broker, self.folder, self.state))
        wait_for("the first 500 records' summary", lambda: sub.of("/run"))
        before = len(van_events(sub, "van1"))
        self.assertGreater(before, 20)
        grow = self.cut_and_grow(old, new, 300, 1000)
        wait_for("the cut to be told", lambda: "the log was replaced or cut" in mq.lines())
        self.assertIn("following it from record 301", mq.lines())
        grow()
        expected = [event_key(e) for e in self.reference(broker) if e["record"] > 300]
        self.assertGreater(len(expected), 50)
        wait_for("the new records' events",
                 lambda: len(van_events(sub, "van1")) >= before + len(expected))
        after = [event_key(e) for e in van_events(sub, "van1")[before:]]
        self.assertEqual(after, expected)

    def test_a_place_beyond_the_logs_end_at_the_start_is_said_and_the_new_records_told(self):
        old = make_log(self.dir, 1000, 20)
        new = make_log(self.dir, 1300, 7)
        self.write(*old)
        broker, sub, mq = self.publishing()
        place = os.path.join(self.state, "place")
        wait_for("the summary's acknowledgement in the place",
                 lambda: os.path.exists(place) and open(place).read().split()[-1] == "1")
        self.assertEqual(mq.stop(), 0)
        before = len(van_events(sub, "van1"))
        self.cut_and_grow(old, new, 700, 700)
        mq = self.started(Mqtt(broker, self.folder, self.state))
        wait_for("the place beyond the end to be said", lambda: "beyond the log's end" in mq.lines())
        self.append(new, 700, 1300)
        expected = [event_key(e) for e in self.reference(broker) if e["record"] > 700]
        self.assertGreater(len(expected), 50)
        wait_for("the new records' events",
                 lambda: len(van_events(sub, "van1")) >= before + len(expected))
        after = [event_key(e) for e in van_events(sub, "van1")[before:]]
        self.assertEqual(after, expected)


class IndexBehind(Base):
    """The index behind the log at the start (its last entries lost, or not yet written): the
    last run is the one the last entry names, told whole, and the records after it with it."""

    def test_a_log_whose_last_records_have_no_entry_is_told_from_its_last_runs_start(self):
        log, index = make_log(self.dir, 1000, 20)
        put_log(self.folder, log, index[:990 * 16])
        broker, sub, mq = self.publishing()
        run = json.loads(sub.of("/run")[0])
        self.assertEqual((run["run"], run["first_record"], run["last_record"]), (1, 1, 1000), run)
        told = {e["record"] for e in sub.events()}
        self.assertEqual([r for r in range(20, 1001, 20) if r not in told], [])


class Remount(Base):
    """The stick mounted again (vfat makes up new inode numbers at every mount), here as a copy
    of the log and its index put in their place: two runs recorded while the broker was away
    are told once it is back, after the place kept for the run before."""

    def test_two_runs_recorded_with_the_broker_away_come_after_a_remount(self):
        log, index = make_log(self.dir, 3000, 20, run_length=1000)
        dat = os.path.join(self.folder, "abs_4.dat")
        tim = os.path.join(self.folder, "abs_4.tim")
        with open(dat, "wb") as f:
            f.write(log[:1000 * 38])
        with open(tim, "wb") as f:
            f.write(index[:1000 * 16])
        broker = Broker(self.dir)
        self.stops.append(lambda: broker.stop())
        register_session(broker)
        sub = Sub(broker)
        mq = Mqtt(broker, self.folder, self.state)
        wait_for("run 1's summary", lambda: sub.of("/run"))
        place = os.path.join(self.state, "place")
        wait_for("the summary's acknowledgement in the place",
                 lambda: os.path.exists(place) and open(place).read().split()[-1] == "1")
        self.assertEqual(mq.stop(), 0)
        sub.stop()
        broker.stop()
        # Runs 2 and 3 recorded while the broker is away, then the stick mounted again.
        with open(dat, "ab") as f:
            f.write(log[1000 * 38:])
        with open(tim, "ab") as f:
            f.write(index[1000 * 16:])
        for path in (dat, tim):
            shutil.copy(path, path + ".new")
            os.replace(path + ".new", path)
        mq = self.started(Mqtt(broker, self.folder, self.state))
        broker.start()
        sub = self.started(Sub(broker))
        runs = wait_for("the summaries of runs 2 and 3",
                        lambda: len(sub.of("/run")) >= 2 and sub.of("/run"))
        self.assertEqual([json.loads(r)["run"] for r in runs], [2, 3])
        events = van_events(sub, "van1")
        told = {e["record"] for e in events}
        self.assertEqual([r for r in range(1020, 3001, 20) if r not in told], [])
        self.assertEqual(min(told), 1020)
        keys = [event_key(e) for e in events]
        self.assertEqual(len(keys), len(set(keys)))


class PlaceWaits(Base):
    """The state folder refuses the place for a while (read-only, as a full disk does): the
    place is kept as soon as it is writable again, so a kill then sends nothing again."""

    def test_a_place_refused_is_kept_once_the_folder_takes_it_again(self):
        if os.geteuid() != 0:
            if os.environ.get("CI") == "true":
                self.fail("not checked: needs root to mount a folder read-only")
            self.skipTest("not checked: needs root to mount a folder read-only")
        os.mkdir(self.state)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,mode=0700", "tmpfs", self.state],
                       check=True)
        self.stops.append(lambda: subprocess.run(["umount", "-l", self.state]))
        put_log(self.folder, *make_log(self.dir, 1000, 20))
        subprocess.run(["mount", "-o", "remount,ro", self.state], check=True)
        broker, sub, mq = self.publishing()
        wait_for("the place refused", lambda: "cannot keep the place" in mq.lines())
        place = os.path.join(self.state, "place")
        self.assertFalse(os.path.exists(place))
        subprocess.run(["mount", "-o", "remount,rw", self.state], check=True)
        wait_for("the place kept once the folder is writable",
                 lambda: os.path.exists(place) and open(place).read().split()[-1] == "1")
        self.assertIn("the place is kept again", mq.lines())
        ids = [event_key(e) for e in sub.events()]
        mq.proc.kill()
        mq.proc.wait(timeout=10)
        states = len(sub.of("/state"))
        self.started(Mqtt(broker, self.folder, self.state))
        wait_for("the state again after the restart", lambda: len(sub.of("/state")) > states)
        self.assertEqual([event_key(e) for e in sub.events()], ids)
        self.assertEqual(len(sub.of("/run")), 1)

    def test_a_relative_state_folder_whose_first_name_is_one_letter(self):
        put_log(self.folder, *make_log(self.dir, 100, 20))
        broker = self.started(Broker(self.dir))
        sub = self.started(Sub(broker))
        mq = self.started(Mqtt(broker, self.folder, "s/van", cwd=self.dir))
        wait_for("the state", lambda: state_of(sub))
        wait_for("the place in s/van", lambda: os.path.exists(os.path.join(self.dir, "s/van/place")))
        self.assertEqual(mq.proc.poll(), None, mq.lines())


class PowerCut(Base):
    """A power cut while datrak records: the log's end is zeros (its new size was stored, its
    data not), which datrak cuts at its next start. dtcmqtt, started first, takes none of them:
    the cut run's summary counts the records the module sent, and the new run is told whole."""

    def cut_run(self):
        """Run 1 recorded, then the power cut: datrak gone, 30 records of zeros and their
        entries at the end. Returns the records the module sent."""
        sim = Sim(self.dir, DEMO)
        rec = Datrak(sim.link, self.folder)
        dat = os.path.join(self.folder, "abs_4.dat")
        tim = os.path.join(self.folder, "abs_4.tim")
        wait_for("records", lambda: os.path.exists(tim) and os.path.getsize(tim) > 40 * 16)
        rec.proc.kill()
        rec.proc.wait(timeout=10)
        sim.stop()
        sent = os.path.getsize(dat) // 38
        self.assertEqual(os.path.getsize(tim) // 16, sent)
        with open(dat, "ab") as f:
            f.write(bytes(30 * 38))
        with open(tim, "ab") as f:
            f.write(bytes(30 * 16))
        return sent

    def check_told(self, sub, mq, sent):
        runs = wait_for("the cut run's summary", lambda: sub.of("/run"))
        cut = json.loads(runs[0])
        self.assertEqual((cut["run"], cut["records"], cut["last_record"], cut["bad_headers"]),
                         (1, sent, sent, 0), cut)
        stored = wait_for("code 21 stored in run 2", lambda: [
            e for e in sub.events() if e["kind"] == "code_stored" and e.get("code") == 21])
        self.assertEqual((stored[0]["run"], stored[0]["record"]), (2, sent + 1))
        self.assertEqual(self.rec.stop(), 0)
        runs = wait_for("run 2's summary", lambda: len(sub.of("/run")) >= 2 and sub.of("/run"))
        self.assertEqual([json.loads(r)["run"] for r in runs], [1, 2], mq.lines())
        second = json.loads(runs[1])
        dat = os.path.join(self.folder, "abs_4.dat")
        self.assertEqual((second["first_record"], second["last_record"]),
                         (sent + 1, os.path.getsize(dat) // 38))
        self.assertNotIn("replaced or cut", mq.lines())
        # The zeros were no replies: no link event of theirs.
        self.assertEqual([e for e in sub.events() if e["kind"] == "link"
                          and e.get("record", 0) > sent and e.get("run") != 2], [])
        keys = [event_key(e) for e in sub.events()]
        self.assertEqual(len(keys), len(set(keys)))

    def test_dtcmqtt_started_before_datrak(self):
        broker = self.started(Broker(self.dir))
        register_session(broker)
        sent = self.cut_run()
        sub = self.started(Sub(broker))
        mq = self.started(Mqtt(broker, self.folder, self.state))
        wait_for("the cut run's summary", lambda: sub.of("/run"))
        # datrak's next start cuts the zeros and records run 2, with code 21.
        sim = self.started(Sim(self.dir, WITH_21))
        self.rec = Datrak(sim.link, self.folder)
        self.check_told(sub, mq, sent)

    def test_datrak_started_first_holds_the_log_before_it_cuts(self):
        broker = self.started(Broker(self.dir))
        register_session(broker)
        sent = self.cut_run()
        # datrak holds the log's lock at once, but cuts only at its first record: the module
        # is not there yet.
        link = os.path.join(self.dir, "aldl")
        self.rec = Datrak(link, self.folder)
        self.stops.append(lambda: self.rec.proc.kill())
        st = os.stat(os.path.join(self.folder, "abs_4.dat"))
        held = " %02x:%02x:%d " % (os.major(st.st_dev), os.minor(st.st_dev), st.st_ino)
        wait_for("datrak's lock on the log", lambda: held in open("/proc/locks").read())
        sub = self.started(Sub(broker))
        mq = self.started(Mqtt(broker, self.folder, self.state))
        wait_for("the state", lambda: state_of(sub))
        self.assertEqual(state_of(sub)["recording"], True)
        sim = self.started(Sim(self.dir, WITH_21))
        self.check_told(sub, mq, sent)


class TlsFiles(Base):
    def make_tls(self):
        d = self.dir
        def ssl(*args):
            subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        for ca in ("ca", "other"):
            ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                f"/CN=test {ca}", "-keyout", f"{d}/{ca}.key", "-out", f"{d}/{ca}.crt")
        ssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout",
            f"{d}/server.key", "-out", f"{d}/server.csr")
        with open(f"{d}/san.ext", "w") as f:
            f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
        for ca in ("ca", "other"):  # server.crt (signed by ca) and server-other.crt
            out = "server" if ca == "ca" else "server-other"
            ssl("x509", "-req", "-in", f"{d}/server.csr", "-CA", f"{d}/{ca}.crt", "-CAkey",
                f"{d}/{ca}.key", "-CAcreateserial", "-days", "2", "-extfile", f"{d}/san.ext",
                "-out", f"{d}/{out}.crt")
        # A client certificate signed by ca, its key, and another key that does not fit it.
        ssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=van", "-keyout",
            f"{d}/client.key", "-out", f"{d}/client.csr")
        ssl("x509", "-req", "-in", f"{d}/client.csr", "-CA", f"{d}/ca.crt", "-CAkey",
            f"{d}/ca.key", "-CAcreateserial", "-days", "2", "-out", f"{d}/client.crt")
        ssl("genrsa", "-out", f"{d}/stranger.key", "2048")
        for key in ("client.key", "stranger.key"):
            os.chmod(f"{d}/{key}", 0o600)
        subprocess.run(["mosquitto_passwd", "-c", "-b", f"{d}/passwords", "van", "right"],
                       check=True)
        os.chmod(f"{d}/passwords", 0o600)
        for name, text, mode in (("right", "right\n", 0o600), ("wrong", "wrong\n", 0o600),
                                 ("open", "right\n", 0o644)):
            with open(f"{d}/{name}.pw", "w") as f:
                f.write(text)
            os.chmod(f"{d}/{name}.pw", mode)
        return (f"cafile {d}/ca.crt\ncertfile {d}/server.crt\nkeyfile {d}/server.key\n"
                f"password_file {d}/passwords\nallow_anonymous false\n")



class Refusals(TlsFiles):
    def test_tls_with_a_password_and_each_refusal_in_one_line_with_exit_status_1(self):
        broker = self.started(Broker(self.dir, self.make_tls()))
        sub_args = ["--cafile", f"{self.dir}/ca.crt", "-u", "van", "-P", "right"]
        sub = self.started(Sub(broker, "tls", sub_args))
        sim = self.started(Sim(self.dir, DEMO))
        rec = self.started(Datrak(sim.link, self.folder))
        tls = ["--ca-file", f"{self.dir}/ca.crt", "--user", "van"]
        mq = self.started(Mqtt(broker, self.folder, self.state,
                               extra=tls + ["--password-file", f"{self.dir}/right.pw"]))
        wait_for("the state over TLS", lambda: stored_codes(state_of(sub)) == [33, 56])
        self.assertEqual(mq.stop(), 0)
        del rec
        cases = [
            (["--ca-file", f"{self.dir}/ca.crt", "--user", "van", "--password-file",
              f"{self.dir}/wrong.pw"], "refused the login"),
            (["--ca-file", f"{self.dir}/other.crt", "--user", "van", "--password-file",
              f"{self.dir}/right.pw"], "certificate verify failed"),
            (tls + ["--password-file", f"{self.dir}/open.pw"], "may be read by others"),
        ]
        for extra, words in cases:
            bad = Mqtt(broker, self.folder, self.state + "x", extra=extra)
            self.assertEqual(bad.proc.wait(timeout=WAIT), 1, bad.lines())
            out = [line for line in bad.lines().splitlines() if "publishing" not in line
                   and "cannot reach" not in line]
            self.assertEqual(len(out), 1, bad.lines())
            self.assertIn(words, out[0])


class Reconnects(TlsFiles):
    def test_a_refusal_after_a_good_connection_is_retried_and_the_key_is_the_file_checked(self):
        d = self.dir
        self.make_tls()

        def broker(cert, folder):
            os.makedirs(folder, exist_ok=True)
            return Broker(folder, f"cafile {d}/ca.crt\ncertfile {d}/{cert}.crt\n"
                          f"keyfile {d}/server.key\nrequire_certificate true\n", port=port)
        port = free_port()
        first = broker("server", f"{d}/b1")
        self.stops.append(lambda: first.stop() if first.proc.poll() is None else None)
        mq = Mqtt(first, self.folder, self.state,
                  extra=["--ca-file", f"{d}/ca.crt", "--cert-file", f"{d}/client.crt",
                         "--key-file", f"{d}/client.key", "--keepalive", "5"])
        self.stops.append(lambda: mq.proc.kill())
        wait_for("connected", lambda: mq.lines().count("connected to the broker") == 1)
        # The key's name now names a key that does not fit the certificate: what TLS reads on
        # the next attempt must still be the file checked at the start.
        os.rename(f"{d}/stranger.key", f"{d}/client.key")
        first.stop()
        # A broker on the way with a certificate our CA did not sign (a captive portal):
        # said in the journal and tried again, not the end.
        portal = broker("server-other", f"{d}/b2")
        wait_for("the refusal said", lambda: "certificate verify failed" in mq.lines())
        self.assertIsNone(mq.proc.poll(), mq.lines())
        portal.stop()
        second = self.started(broker("server", f"{d}/b3"))
        wait_for("connected again", lambda: mq.lines().count("connected to the broker") == 2,
                 timeout=90)
        lost = [line for line in mq.lines().splitlines() if "the broker:" in line]
        for line in lost:
            self.assertNotIn("Success", line)
            self.assertNotIn("Unknown error", line)
        self.assertEqual(mq.stop(), 0)
        del second


class MuteBroker:
    """Takes the connection (CONNACK) and counts what comes; never acknowledges a message and
    never answers a ping."""

    def __init__(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(4)
        self.port = self.server.getsockname()[1]
        self.kinds = []
        self.conns = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            self.conns.append(conn)
            threading.Thread(target=self.session, args=(conn,), daemon=True).start()

    def session(self, conn):
        buf = b""
        while True:
            try:
                data = conn.recv(65536)
            except OSError:
                return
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
                self.kinds.append(kind)
                if kind == 1:
                    conn.sendall(b"\x20\x02\x00\x00")

    def count(self, kind):
        return self.kinds.count(kind)

    def stop(self):
        self.server.close()
        for c in self.conns:
            c.close()


def cpu_seconds(pid):
    """The scheduler's account of the process's time on a CPU."""
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e9


class Calm(Base):
    def test_messages_waiting_for_an_acknowledgement_leave_it_asleep(self):
        # A backlog, and a broker that takes it and acknowledges nothing: dtcmqtt sleeps until
        # its keep-alive ping is due (5 s), instead of turning in its loop.
        log = os.path.join(self.folder, "abs_4.dat")
        subprocess.run([MAKE_LOG, "drive", "4000", log, "20"], check=True)
        subprocess.run([MAKE_LOG, "drive-index", "4000", log[:-3] + "tim", "1000000"],
                       check=True)
        mute = self.started(MuteBroker())
        mq = Mqtt(mute, self.folder, self.state, extra=["--keepalive", "5"])
        self.stops.append(lambda: mq.proc.kill())
        wait_for("a window sent", lambda: mute.count(3) >= 16)
        start, cpu = time.monotonic(), cpu_seconds(mq.proc.pid)
        wait_for("the keep-alive ping", lambda: mute.count(12) >= 1, timeout=60)
        took, used = time.monotonic() - start, cpu_seconds(mq.proc.pid) - cpu
        self.assertGreater(took, 2.0)
        # A turning loop takes the whole span; a sleeping one a few milliseconds.
        self.assertLess(used, took / 4, f"{used:.2f} s of CPU in {took:.1f} s")


def write_log(folder, entries):
    """A log of sound records (made by MAKE_LOG) with the index `entries`: (time_us, run, poll)."""
    # Made beside the folder and moved in index first: a follower never sees the log alone.
    side = folder.rstrip("/") + ".new"
    os.makedirs(side, exist_ok=True)
    log = os.path.join(side, "abs_4.dat")
    subprocess.run([MAKE_LOG, "drive", str(len(entries)), log, "100000"], check=True)
    with open(log[:-3] + "tim", "wb") as f:
        for entry in entries:
            f.write(struct.pack("<qII", *entry))
    for name in ("abs_4.tim", "abs_4.dat"):
        os.rename(os.path.join(side, name), os.path.join(folder, name))


def micros(iso_time):
    return round(datetime.datetime.fromisoformat(iso_time).timestamp() * 1e6)


class Events(Base):
    def test_a_cut_line_is_told_from_its_first_lost_poll_and_ids_are_the_vans_own(self):
        # 39 polls lost between record 11 and record 12, 15 s later.
        t0 = 1_780_308_000_000_000
        entries = [(t0 + k * 70_000, 1, k + 1) for k in range(11)]
        entries += [(t0 + 15_700_000 + k * 70_000, 1, 51 + k) for k in range(200)]
        write_log(self.folder, entries)
        broker = self.started(Broker(self.dir))
        sub = self.started(Sub(broker, "both", ["-t", "dtcview/van2/#"]))
        for van in ("van1", "van2"):
            self.started(Mqtt(broker, self.folder, os.path.join(self.dir, van), van=van))
        wait_for("both runs' summaries", lambda: len(sub.of("/run")) == 2)
        wait_for("both states", lambda: len(sub.of("/state")) >= 2)
        events = sub.events()
        links = [(e["fault"], e["since_record"], micros(e["since"])) for e in events
                 if e["kind"] == "link" and e["van"] == "van1"]
        self.assertEqual(links, [("polls without a record", 12, entries[10][0]),
                                 ("none", 12, entries[11][0])])
        # A subscriber of dtcview/+/event that drops repeats by id drops no other van's event.
        ids = {van: {e["id"] for e in events if e["van"] == van} for van in ("van1", "van2")}
        self.assertEqual(len(ids["van1"]), len(ids["van2"]))
        self.assertFalse(ids["van1"] & ids["van2"])
        runs = [json.loads(p) for p in sub.of("/run")]
        self.assertEqual(len({r["id"] for r in runs}), 2)
        for payload in events + runs + [state_of(sub)]:
            self.assertEqual(payload["schema"], 1, payload)


def render(template, state):
    """A discovery template as Home Assistant renders it (Jinja2, value_json the payload)."""
    try:
        import jinja2
    except ImportError:
        raise unittest.SkipTest("python3-jinja2 missing (scripts/setup.sh installs it)") \
            if os.environ.get("CI") != "true" else AssertionError("python3-jinja2 missing")
    return jinja2.Environment().from_string(template).render(value_json=state).strip()


class HomeAssistant(Base):
    def test_the_entity_names_follow_lang_german_by_default(self):
        broker = self.started(Broker(self.dir))
        sub = self.started(Sub(broker, "names", ["-t", "homeassistant/+/dtcview_en/#"]))
        self.started(Mqtt(broker, self.folder, os.path.join(self.dir, "de")))
        self.started(Mqtt(broker, self.folder, os.path.join(self.dir, "en"), van="en",
                          extra=["--lang", "en"]))

        def names(van):
            return sorted(json.loads(p)["name"] for t, p in list(sub.messages)
                          if t.startswith("homeassistant/") and f"/dtcview_{van}/" in t and p)
        wait_for("both vans' configs", lambda: len(names("van1")) == 4 and len(names("en")) == 4)
        self.assertEqual(names("van1"), ["Code gespeichert", "Gespeicherte Codes", "Verbindung",
                                         "Zeit des Berichts"])
        self.assertEqual(names("en"), ["Code stored", "Link", "Report time", "Stored codes"])

    def test_current_discovery_unknown_until_a_record_again_on_its_restart_and_forget(self):
        broker = self.started(Broker(self.dir))
        sub = self.started(Sub(broker))
        mq = Mqtt(broker, self.folder, self.state)
        self.stops.append(lambda: mq.proc.kill())

        def configs():
            return [(t, json.loads(p)) for t, p in list(sub.messages)
                    if t.startswith("homeassistant/") and p]
        wait_for("the configs and the state", lambda: len(configs()) == 4 and state_of(sub))
        entities = [("binary_sensor", "abs_code"), ("sensor", "stored_codes"), ("sensor", "link"),
                    ("sensor", "report_time")]
        for (component, obj), (topic, c) in zip(entities, sorted(
                configs(), key=lambda tc: [e[1] for e in entities].index(tc[0].split("/")[3]))):
            self.assertEqual(topic, f"homeassistant/{component}/dtcview_van1/{obj}/config")
            # Home Assistant 2025.10 on: the entity's id is asked for as domain.slug.
            self.assertEqual(c["default_entity_id"], f"{component}.dtcview_van1_{obj}")
            self.assertNotIn("object_id", c)
            # Home Assistant shows the device's name and the entity's together: no word twice.
            words = (c["device"]["name"] + " " + c["name"]).lower().split()
            self.assertEqual(len(words), len(set(words)), words)
        templates = {t.split("/")[3]: c["value_template"] for t, c in configs()}
        # Nothing read yet: every entity unknown ("None" is Home Assistant's unknown).
        state = state_of(sub)
        self.assertIsNone(state["link"]["fault"])
        self.assertEqual({o: render(t, state) for o, t in templates.items()},
                         {o: "None" for o in templates})

        # The first records: known.
        write_log(self.folder, [(1_780_308_000_000_000 + k * 70_000, 1, k + 1) for k in range(50)])
        wait_for("a state with a report", lambda: state_of(sub)["report"] is not None)
        state = state_of(sub)
        got = {o: render(t, state) for o, t in templates.items()}
        self.assertEqual(got["abs_code"], "OFF")
        self.assertEqual(got["stored_codes"], "none")
        self.assertEqual(got["link"], "none")
        self.assertEqual(micros(got["report_time"]), 1_780_308_000_000_000 + 49 * 70_000)

        # Home Assistant restarted: configs and the state again.
        states = len(sub.of("/state"))
        subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-t",
                        "homeassistant/status", "-m", "online"], check=True, timeout=WAIT)
        wait_for("the configs again", lambda: len(configs()) == 8)
        wait_for("the state again", lambda: len(sub.of("/state")) > states)

        # --forget: no retained config, state or status of the van stays behind.
        self.assertEqual(mq.stop(), 0)
        forget = subprocess.run([DTCMQTT, "--broker", f"127.0.0.1:{broker.port}", "--id", "van1",
                                 "--forget"], stderr=subprocess.PIPE, text=True, timeout=WAIT)
        self.assertEqual(forget.returncode, 0, forget.stderr)
        self.assertEqual(retained(broker, "homeassistant/#"), {})
        self.assertEqual(retained(broker, "dtcview/#"), {})

    def test_a_clean_stop_leaves_offline_retained(self):
        broker = self.started(Broker(self.dir))
        mq = Mqtt(broker, self.folder, self.state)
        self.stops.append(lambda: mq.proc.kill())
        wait_for("online", lambda: retained(broker, "dtcview/van1/status").get(
            "dtcview/van1/status") == "online")
        self.assertEqual(mq.stop(), 0)
        self.assertEqual(retained(broker, "dtcview/van1/status"),
                         {"dtcview/van1/status": "offline"})


class BrokerRestart(Base):
    def test_a_broker_that_restarts_mid_drive_misses_nothing(self):
        broker = self.started(Broker(self.dir))
        register_session(broker)
        sim = Sim(self.dir, DEMO)
        self.stops.append(lambda: sim.stop())
        rec = self.started(Datrak(sim.link, self.folder))
        mq = self.started(Mqtt(broker, self.folder, self.state))
        wait_for("connected", lambda: "connected to the broker" in mq.lines())
        # Records without 21 first: the log's first sound record is dtcmqtt's basis, so a drive
        # whose first record already held 21 would tell no code stored, however long it waits.
        index = os.path.join(self.folder, "abs_4.tim")
        wait_for("records without 21", lambda: os.path.exists(index) and
                 os.path.getsize(index) >= 16 * 3)
        broker.stop()
        sim.stop()
        sim = Sim(self.dir, WITH_21)
        wait_for("the broker missed", lambda: "lost the broker" in mq.lines())
        size = os.path.getsize(index)
        wait_for("records with 21", lambda: os.path.getsize(index) > size + 16 * 30)
        broker.start()
        sub = self.started(Sub(broker))
        wait_for("code 21 stored, told after the restart",
                 lambda: [e for e in sub.events() if e["kind"] == "code_stored"],
                 timeout=broker.back_within(), seen=lambda: "dtcmqtt said:\n%s\nheard: %s" % (
                     mq.lines(), [m for m in sub.messages if "homeassistant" not in m[0]]))
        wait_for("the state with 21", lambda: stored_codes(state_of(sub)) == [33, 56, 21])
        del rec


if __name__ == "__main__":
    unittest.main()
