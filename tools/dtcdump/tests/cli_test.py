"""dtcdump as a program: its outputs read by Python's own csv and json parsers, and its exits.

Run by CTest as: cli_test.py DTCDUMP MAKE_LOG VERSION [unittest args]
"""
import csv
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

DTCDUMP, MAKE_LOG, VERSION = sys.argv[1:4]
COLUMNS = (["record", "offset", "header_ok", "checksum_ok"] +
           [f"slot{n}_{f}" for n in range(1, 6) for f in ("code", "occurrences", "first", "last")] +
           ["last_code", "last_starts_ago", "flags", "brake_switch_on", "brake_switch_circuit_open",
            "red_warning_lamp_on", "brake_switch_on_this_ignition", "red_lamp_circuit_open",
            "abs_mode", "reached_44_kmh_this_ignition", "velocity_kmh", "time", "run", "poll",
            "sound"])


def dump(*args, cwd=None, stdin=None, stdout=subprocess.PIPE):
    return subprocess.run([DTCDUMP, *args], cwd=cwd, stdin=stdin, stdout=stdout,
                          stderr=subprocess.PIPE, timeout=120)


class WithLog(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="dtcdump-")
        self.log = os.path.join(self.dir.name, "sample.dat")
        subprocess.run([MAKE_LOG, "sample", self.log], check=True)

    def tearDown(self):
        self.dir.cleanup()


class Parse(WithLog):
    def test_csv_reads_with_the_csv_module(self):
        r = dump("--format", "csv", self.log)
        self.assertEqual(r.returncode, 0)
        rows = list(csv.DictReader(io.StringIO(r.stdout.decode())))
        self.assertEqual(list(rows[0].keys()), COLUMNS)
        self.assertEqual([row["record"] for row in rows], [str(n) for n in range(1, 8)])
        six = rows[5]
        self.assertEqual((six["slot1_code"], six["slot2_code"], six["slot3_code"],
                          six["slot4_code"], six["slot5_code"]), ("21", "35", "5", "20", ""))
        self.assertEqual((six["flags"], six["velocity_kmh"], six["abs_mode"]), ("0xFF", "446.25", "1"))
        self.assertEqual((rows[3]["checksum_ok"], rows[4]["header_ok"]), ("0", "0"))
        self.assertIn(b"incomplete tail of 17 bytes at offset 266", r.stderr)

    def test_json_lines_read_with_the_json_module(self):
        r = dump("--format", "json", self.log)
        self.assertEqual(r.returncode, 0)
        objs = [json.loads(line) for line in r.stdout.decode().splitlines()]
        self.assertEqual([o["type"] for o in objs], ["record"] * 7 + ["tail"])
        six = objs[5]
        self.assertEqual([s["code"] for s in six["slots"]], [21, 35, 5, 20, None])
        self.assertEqual(six["slots"][1]["text"],
                         "Right rear wheel speed sensor circuit open or short to grd/batt")
        self.assertEqual((six["velocity_kmh"], six["flags"], six["last_code"]), (446.25, "0xFF", 35))
        self.assertEqual(objs[7], {"type": "tail", "offset": 266, "length": 17})
        changes = [json.loads(l)["record"] for l in dump("-f", "json", "-c", self.log).stdout.splitlines()
                   if b'"record"' in l]
        self.assertEqual(changes, [1, 3, 5, 6, 7])

    def test_summary_json(self):
        r = dump("--summary", "--format=json", self.log)
        s = json.loads(r.stdout)
        self.assertEqual((s["records"], s["bad_headers"]["count"], s["bad_checksums"]["count"]), (7, 1, 1))
        self.assertEqual([d["code"] for d in s["dtcs"]], [20, 21, 35])
        self.assertEqual(s["tail"], {"offset": 266, "length": 17})

    def test_summary_json_of_a_file_name_that_is_not_utf8(self):
        latin1 = os.path.join(self.dir.name.encode(), b"Fahrt-\xfc.dat")
        os.rename(self.log, latin1)
        index = os.path.join(self.dir.name.encode(), b"Fahrt-\xfc.tim")
        subprocess.run([MAKE_LOG, "sample-index", index], check=True)
        r = subprocess.run([DTCDUMP, b"-s", b"-f", b"json", latin1], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
        s = json.loads(r.stdout)
        self.assertTrue(s["log"].endswith("Fahrt-\ufffd.dat"))
        self.assertTrue(s["index"].endswith("Fahrt-\ufffd.tim"))


class Inputs(WithLog):
    def test_default_log_found_in_any_case_and_stdin(self):
        os.rename(self.log, os.path.join(self.dir.name, "ABS_4.dat"))
        by_default = dump("-s", cwd=self.dir.name)
        self.assertEqual(by_default.returncode, 0, by_default.stderr)
        self.assertTrue(by_default.stdout.startswith(b"Logdatei: ABS_4.dat\nDatensaetze: 7 "))
        with open(os.path.join(self.dir.name, "ABS_4.dat"), "rb") as f:
            from_stdin = dump("-s", "-", stdin=f)
        self.assertEqual(from_stdin.stdout.replace(b"Standardeingabe", b"ABS_4.dat"), by_default.stdout)

    def test_the_time_index_beside_the_log_or_named(self):
        # sample.dat's index is sample.TIM beside it (any case); abs_4.dat's is abs_4.tim.
        index = os.path.join(self.dir.name, "sample.TIM")
        subprocess.run([MAKE_LOG, "sample-index", index], check=True)
        env = dict(os.environ, TZ="UTC0")
        beside = subprocess.run([DTCDUMP, "-f", "csv", self.log], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env)
        rows = list(csv.DictReader(io.StringIO(beside.stdout.decode())))
        self.assertEqual([(r["time"], r["run"], r["poll"]) for r in rows[3:5]],
                         [("2026-06-01T10:00:00.244+00:00", "1", "5"),
                          ("2026-06-01T11:00:00.061+00:00", "2", "2")])
        elsewhere = os.path.join(self.dir.name, "other.tim")
        os.rename(index, elsewhere)
        named = dump("-f", "json", "--run", "2", "--times", elsewhere, self.log)
        records = [json.loads(l) for l in named.stdout.splitlines() if b'"record"' in l]
        self.assertEqual([(o["record"], o["run"], o["poll"]) for o in records],
                         [(5, 2, 2), (6, 2, 3), (7, 2, 4)])
        self.assertEqual(records[0]["time_us"], 1780311600061000)
        without = dump("-f", "json", self.log)
        self.assertIsNone(json.loads(without.stdout.splitlines()[0])["time"])
        self.assertEqual(dump("-s", self.log).stdout, dump("-s", "-", stdin=open(self.log, "rb"))
                         .stdout.replace(b"Standardeingabe", self.log.encode()))
        no_run = dump("--run", "1", self.log)
        self.assertEqual(no_run.returncode, 1)
        self.assertIn(b"--run needs the time index", no_run.stderr)
        missing = dump("--times", "gone.tim", self.log, cwd=self.dir.name)
        self.assertEqual((missing.returncode, missing.stdout), (1, b""))
        self.assertIn(b"cannot open the time index 'gone.tim'", missing.stderr)


class Damaged(WithLog):
    """Inputs that cannot be what they are named as: refused with the reason, never waited on."""

    def test_non_regular_files_are_refused_and_never_block(self):
        fifo = os.path.join(self.dir.name, "fifo")
        os.mkfifo(fifo)
        beside = os.path.join(self.dir.name, "sample.tim")
        os.mkfifo(beside)
        cases = [
            ([fifo], 1, b"dtcdump: cannot open '%s': not a regular file\n" % fifo.encode()),
            (["/dev/zero"], 1, b"dtcdump: cannot open '/dev/zero': not a regular file\n"),
            (["--times", fifo, self.log], 1,
             b"dtcdump: cannot open the time index '%s': not a regular file\n" % fifo.encode()),
            (["--times", "/dev/zero", "-s", self.log], 1,
             b"dtcdump: cannot open the time index '/dev/zero': not a regular file\n"),
            # The index found beside the log is only a help: the records go on without times.
            (["-s", self.log], 0, b"dtcdump: cannot open the time index '%s': not a regular file; "
             b"the records are shown without times\n" % beside.encode()),
        ]
        for args, code, err in cases:
            r = subprocess.run([DTCDUMP, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=20)
            self.assertEqual((r.returncode, r.stderr), (code, err), args)
            self.assertEqual(r.stdout == b"", code != 0, args)

    def test_a_run_the_log_does_not_hold(self):
        subprocess.run([MAKE_LOG, "sample-index", os.path.join(self.dir.name, "sample.tim")],
                       check=True)
        for args in (["--run", "9"], ["--run", "9", "-f", "json"],
                     ["--run", "3", "--plot", os.path.join(self.dir.name, "d.png")]):
            r = dump(*args, self.log)
            self.assertEqual(r.returncode, 1, args)
            self.assertEqual(r.stderr, b"dtcdump: no record of run %s: the log holds runs 1-2\n"
                             % args[1].encode(), args)
            self.assertEqual(r.stdout, b"", args)
        self.assertFalse(os.path.exists(os.path.join(self.dir.name, "d.png")))
        self.assertEqual(dump("--run", "2", self.log).returncode, 0)

    def test_the_log_given_as_its_own_index(self):
        big = os.path.join(self.dir.name, "drive.dat")
        subprocess.run([MAKE_LOG, "drive", "5000", big], check=True)
        named = dump("--times", big, "-s", big)
        self.assertEqual((named.returncode, named.stdout), (1, b""))
        self.assertRegex(named.stderr, rb"^dtcdump: '.*drive.dat' cannot be the time index of "
                                       rb"'.*drive.dat': at entry \d+, .*run.*\n$")
        # Beside the log under the index's name: read up to its damage, and said so.
        os.link(big, os.path.join(self.dir.name, "drive.tim"))
        beside = dump("-s", big)
        self.assertEqual(beside.returncode, 0)
        self.assertRegex(beside.stderr, rb"is damaged at entry \d+ \(.*\); its entries from "
                                        rb"there on are ignored\n$")
        self.assertRegex(beside.stdout, rb"\nZeitindex beschaedigt bei Eintrag \d+ \(.*\): \d+ "
                                        rb"Eintraege uebergangen\nAufnahmen von datrak: [0-9]\n")


class Unsound(unittest.TestCase):
    """A noisy line's drive, where DTC 44 shows only in damaged replies: in no output is it
    stored, and every output says which records are not sound."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="dtcdump-")
        self.log = os.path.join(self.dir.name, "abs_4.dat")
        subprocess.run([MAKE_LOG, "damaged", self.log], check=True)
        subprocess.run([MAKE_LOG, "damaged-index", os.path.join(self.dir.name, "abs_4.tim")],
                       check=True)

    def tearDown(self):
        self.dir.cleanup()

    def test_every_output_keeps_44_apart(self):
        summary = json.loads(dump("-s", "-f", "json", self.log).stdout)
        self.assertEqual([d["code"] for d in summary["dtcs"]], [21])
        self.assertEqual([(d["code"], d["runs"]["runs"]) for d in summary["damaged_only_dtcs"]],
                         [(44, [[4, 6], [8, 8]])])
        self.assertEqual((summary["changes"], summary["damaged_records"]["count"]), (0, 4))
        self.assertEqual(summary["runs"][0]["damaged_records"], 4)
        text = dump("-s", self.log).stdout.decode()
        stored = text[text.index("gespeicherte DTCs:"):text.index("Codes, die dtcview")]
        self.assertNotIn("44=", stored)
        self.assertIn("nur in beschaedigten Antworten gesehen, nie als gespeichert gezaehlt:\n"
                      "  44=Left front ABS channel will not move: 4 Datensaetze: 4-6, 8;", text)
        rows = list(csv.DictReader(io.StringIO(dump("-f", "csv", self.log).stdout.decode())))
        self.assertEqual([r["record"] for r in rows if r["sound"] == "0"], ["4", "5", "6", "8"])
        records = [json.loads(l) for l in dump("-f", "json", self.log).stdout.splitlines()]
        self.assertEqual([o["record"] for o in records if not o["sound"]], [4, 5, 6, 8])
        changes = [json.loads(l) for l in dump("-c", "-f", "json", self.log).stdout.splitlines()]
        self.assertEqual([(o["record"], o["sound"]) for o in changes],
                         [(1, True), (4, False), (8, False)])


class Picture(WithLog):
    def test_the_picture_file_honours_the_umask_keeps_a_mode_and_takes_any_name(self):
        def plot(path, umask):
            return subprocess.run([DTCDUMP, "--plot", path, self.log], stderr=subprocess.PIPE,
                                  preexec_fn=lambda: os.umask(umask), timeout=120)
        new = os.path.join(self.dir.name, "new.png")
        self.assertEqual(plot(new, 0o077).returncode, 0)
        self.assertEqual(os.stat(new).st_mode & 0o777, 0o600)
        private = os.path.join(self.dir.name, "private.svg")
        with open(private, "w") as f:
            f.write("old")
        os.chmod(private, 0o600)
        self.assertEqual(plot(private, 0o022).returncode, 0)
        self.assertEqual(os.stat(private).st_mode & 0o777, 0o600)
        with open(private, "rb") as f:
            self.assertTrue(f.read().startswith(b"<?xml"))
        longest = os.path.join(self.dir.name, "d" * 250 + ".pdf")
        r = plot(longest, 0o022)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(os.stat(longest).st_mode & 0o777, 0o644)
        self.assertEqual(sorted(os.listdir(self.dir.name)),
                         sorted(["sample.dat", "new.png", "private.svg", os.path.basename(longest)]))


    def test_the_job_card_is_one_a4_page_of_the_drive(self):
        # Read back as a PDF reader sees it (poppler-utils).
        if shutil.which("pdftotext") is None or shutil.which("pdfinfo") is None:
            if os.environ.get("CI") == "true":
                self.fail("pdftotext and pdfinfo (poppler-utils) are needed to read the job card")
            self.skipTest("poppler-utils is not installed")
        subprocess.run([MAKE_LOG, "sample-index", self.log[:-4] + ".tim"], check=True)
        env = dict(os.environ, DTCVIEW_LOCALEDIR=os.environ.get("DTCVIEW_LOCALEDIR", ""))
        cases = [
            ([], ["Auftragskarte ABS", "Fahrzeug / Kennzeichen", "Kilometerstand", "Kunde",
                  "sample.dat · 2026-06-01 10:00:00 · 1 h", "Datensatz 7",
                  "7 Datensätze, 2 beschädigt, 2 Abfragen ohne Antwort",
                  "keine weiteren ABS-DTCs gespeichert !"]),
            # Run 1: its last sound record, and the damaged record after it said.
            (["--lang", "en", "--run", "1"],
             ["ABS job card", "Van / registration", "Mileage", "Customer", "sample.dat, run 1",
              "record 3", "21=Left front wheel speed = 0:", "occurred 1 time",
              "4 records, 1 damaged, 1 poll without a record",
              "report from a reply with a bad checksum", "BRAKE SWITCH YET ON IN THIS IGNITION"]),
        ]
        card = os.path.join(self.dir.name, "card.pdf")
        for args, words in cases:
            r = subprocess.run([DTCDUMP, *args, "--card", card, self.log], capture_output=True,
                               env=env, timeout=120)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""), args)
            info = subprocess.run(["pdfinfo", card], capture_output=True, check=True).stdout
            self.assertRegex(info, rb"Pages:\s+1\n")
            self.assertRegex(info, rb"Page size:\s+595\.2\d? x 841\.8\d? pts \(A4\)")
            # Without the blanks: a PDF reader guesses them from the glyphs' places.
            text = "".join(subprocess.run(["pdftotext", card, "-"], capture_output=True,
                                          check=True).stdout.decode().split())
            for w in words:
                self.assertIn("".join(w.split()), text, args)
        bad = [(["--card", "c.png", self.log], b"the job card's name must end in .pdf"),
               (["--card", card, "--summary", self.log], b"--card is a page of its own")]
        for args, err in bad:
            r = dump(*args)
            self.assertEqual(r.returncode, 2, args)
            self.assertIn(err, r.stderr)


class Exits(WithLog):
    def test_bad_input_and_bad_options(self):
        cases = [
            (["nope.dat"], 1, b"dtcdump: cannot open 'nope.dat': no such file or directory\n"),
            ([], 1, b"dtcdump: cannot open 'abs_4.DAT': no such file or directory\n"),
            (["."], 1, b"dtcdump: cannot open '.': is a directory\n"),
            (["--bogus"], 2, b"dtcdump: unknown option '--bogus'\nTry 'dtcdump --help'.\n"),
            (["-f", "xml", "x"], 2, b"dtcdump: unknown format 'xml'"),
            (["a", "b"], 2, b"dtcdump: more than one FILE"),
        ]
        empty = tempfile.TemporaryDirectory(prefix="dtcdump-empty-")
        with empty:
            for args, code, err in cases:
                r = dump(*args, cwd=empty.name)
                self.assertEqual(r.returncode, code, args)
                self.assertTrue(r.stderr.startswith(err), (args, r.stderr))
                self.assertEqual(r.stdout, b"", args)

    def test_unreadable_file(self):
        os.chmod(self.log, 0)
        if os.geteuid() != 0:
            r = dump(self.log)
        else:
            # Root reads every file: nobody runs a copy of dtcdump that it can reach, on a log
            # in a folder it may enter, so only the file's own mode stops it.
            os.chmod(self.dir.name, 0o755)
            with tempfile.TemporaryDirectory(prefix="dtcdump-copy-") as bin_dir:
                os.chmod(bin_dir, 0o755)
                copy = os.path.join(bin_dir, "dtcdump")
                shutil.copy(DTCDUMP, copy)
                r = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup",
                                    "--clear-groups", copy, self.log], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(b"permission denied", r.stderr)

    def test_help_and_version(self):
        h = dump("--help")
        self.assertEqual((h.returncode, h.stderr), (0, b""))
        self.assertTrue(h.stdout.startswith(b"Usage: dtcdump [OPTIONS] [FILE]\n"))
        v = dump("--version")
        self.assertEqual((v.returncode, v.stdout), (0, f"dtcdump {VERSION}\n".encode()))

    def test_full_disk_is_an_error(self):
        with open("/dev/full", "wb") as full:
            r = dump(self.log, stdout=full)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, b"dtcdump: cannot write the output: no space left on device\n")

    def test_closed_pipe_ends_quietly(self):
        big = os.path.join(self.dir.name, "drive.dat")
        subprocess.run([MAKE_LOG, "drive", "20000", big], check=True)
        p = subprocess.Popen([DTCDUMP, big], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        p.stdout.read(100)
        p.stdout.close()  # as `dtcdump | head` does
        err = p.stderr.read()
        self.assertEqual((p.wait(timeout=120), err), (0, b""))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[4:]])
