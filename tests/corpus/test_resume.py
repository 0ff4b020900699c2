"""A study that survives: an interrupted study leaves its finished runs, run again it makes exactly the runs that
are missing, damaged or of another key, and its outputs equal those of a study made in one go; --merge refuses a
planned run that is missing or damaged, naming it."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from corpus_support import (CHOOSE, CODEC_TOOL, HELPER, RESTORE, SCRIPT, corpus, held_lumasift, photo, read_csv,
                            summary_without_time, without_time, write_ppm)

ARGS = ["-c", "gzip", "-t", "native,1,3,5,auto", "-s", "0", "0", "-s", "3", "1", "--chart", "none"]
def run_files(out):
    """{name: bytes} of the run files of OUT."""
    found = {}
    for name in sorted(os.listdir(os.path.join(out, "runs"))):
        if name.endswith(".csv"):
            with open(os.path.join(out, "runs", name), "rb") as f:
                found[name] = f.read()
    return found


def made(stderr):
    """The runs a study made, by their progress lines: "image transform setting"."""
    return sorted(line.split(" left: ", 1)[1].split(": ", 1)[0] for line in stderr.splitlines() if " left: " in line)


class Resume(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="lumasift-corpus-resume-")
        cls.images = os.path.join(cls.tmp, "images")
        os.makedirs(cls.images)
        write_ppm(os.path.join(cls.images, "a.ppm"), photo(20, 14, 255, 31), 255)
        write_ppm(os.path.join(cls.images, "b.ppm"), photo(18, 12, 1023, 32), 1023)
        cls.whole = os.path.join(cls.tmp, "whole")
        status, _, err = corpus(*ARGS, "-j", "2", "-o", cls.whole, cls.images)
        assert status == 0, err

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def assert_same_outputs(self, out):
        """The outputs of out are those of the study made in one go, the times aside."""
        self.assertEqual(without_time(read_csv(os.path.join(out, "results.csv"))),
                         without_time(read_csv(os.path.join(self.whole, "results.csv"))))
        for name in ("summary.tex", "estimate.csv"):
            with open(os.path.join(out, name), "rb") as a, open(os.path.join(self.whole, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        self.assertEqual(summary_without_time(os.path.join(out, "summary.md")),
                         summary_without_time(os.path.join(self.whole, "summary.md")))

    def test_an_interrupted_study_goes_on_where_it_stopped(self):
        out, mark = os.path.join(self.tmp, "interrupted"), os.path.join(self.tmp, "mark")
        os.makedirs(mark)
        held = os.path.join(self.tmp, "held-lumasift")
        held_lumasift(held, mark, '[ "$1" = 5 ] &&')  # held in its first run of transform 5
        proc = subprocess.Popen([sys.executable, SCRIPT, "--lumasift", held, "--restore", RESTORE, "--lumasift-codec",
                                 CODEC_TOOL, "--lumasift-choose", CHOOSE, "--corpus-helper", HELPER, *ARGS, "-j", "1",
                                 "-o", out, self.images], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, start_new_session=True)
        for _ in range(1200):
            if os.path.exists(os.path.join(mark, "started")) or proc.poll() is not None:
                break
            time.sleep(0.05)
        self.assertTrue(os.path.exists(os.path.join(mark, "started")), proc.poll())
        os.killpg(proc.pid, signal.SIGINT)  # Ctrl-C: the study and the programs it runs
        _, err = proc.communicate(timeout=300)
        self.assertEqual(proc.returncode, 130, err)
        self.assertIn("lumasift_corpus: interrupted", err.decode())
        finished = {n for n, data in run_files(out).items() if b",ok," in data}
        self.assertGreaterEqual(len(finished), 3, err)  # a.ppm's native and transform 1 at least
        self.assertFalse(os.path.exists(os.path.join(out, "results.csv")))
        # --merge names what is missing; the study run again makes just that, and equals the one made in one go.
        status, _, err = corpus("--merge", "-o", out)
        self.assertEqual(status, 2)
        self.assertIn("missing or damaged, nothing merged: ", err)
        # (With the same programs: another lumasift would give every run another key.)
        status, _, err = corpus(*ARGS, "--lumasift", held, "-j", "2", "-o", out, self.images)
        self.assertEqual(status, 0, err)
        self.assertEqual(len(made(err)), len(run_files(self.whole)) - len(finished), err)
        self.assert_same_outputs(out)

    def test_a_study_run_again_makes_only_what_is_missing_damaged_or_changed(self):
        out = os.path.join(self.tmp, "again")
        shutil.copytree(self.whole, out)
        before = run_files(out)
        runs = os.path.join(out, "runs")
        os.remove(os.path.join(runs, "a.ppm__t3_m3_i1.csv"))
        with open(os.path.join(runs, "a.ppm__native.csv"), "r+b") as f:
            f.truncate(len(before["a.ppm__native.csv"]) - 10)  # cut short
        with open(os.path.join(runs, "b.ppm__t1_m0_i0.csv"), "wb") as f:
            f.write(b"\x00\xff binary")
        status, _, err = corpus(*ARGS, "-o", out, self.images)
        self.assertEqual(status, 0, err)
        self.assertEqual(made(err), ["a.ppm RDgDb 3 1", "a.ppm native", "b.ppm RCT 0 0"])
        self.assertIn("; 13 runs already done there, kept (--fresh runs them again)\n", err)
        after = run_files(out)
        self.assertEqual({n: after[n] for n in before if n not in ("a.ppm__t3_m3_i1.csv", "a.ppm__native.csv",
                                                                   "b.ppm__t1_m0_i0.csv")},
                         {n: before[n] for n in before if n not in ("a.ppm__t3_m3_i1.csv", "a.ppm__native.csv",
                                                                    "b.ppm__t1_m0_i0.csv")})
        self.assert_same_outputs(out)
        # Another image under the same name: its runs have another key, and are made again; so with --fresh, all.
        changed = os.path.join(self.tmp, "changed")
        os.makedirs(changed)
        shutil.copy(os.path.join(self.images, "a.ppm"), changed)
        write_ppm(os.path.join(changed, "b.ppm"), photo(18, 12, 1023, 33), 1023)
        status, _, err = corpus(*ARGS, "-o", out, changed)
        self.assertEqual(status, 0, err)
        self.assertEqual([m.split()[0] for m in made(err)], ["b.ppm"] * 8)
        status, _, err = corpus(*ARGS, "--fresh", "-o", out, changed)
        self.assertEqual(status, 0, err)
        self.assertEqual(len(made(err)), 16)

    def test_merge_refuses_a_missing_or_damaged_run(self):
        out = os.path.join(self.tmp, "damaged")
        shutil.copytree(self.whole, out)
        runs = os.path.join(out, "runs")
        os.remove(os.path.join(runs, "b.ppm__t5_m3_i1.csv"))
        with open(os.path.join(runs, "a.ppm__t1_m3_i1.csv"), "r+b") as f:
            f.truncate(os.path.getsize(f.name) - 3)
        with open(os.path.join(runs, "b.ppm__auto.csv"), "wb") as f:
            f.write(bytes(range(256)))
        merged = os.path.join(self.tmp, "merged-damaged")
        status, out_text, err = corpus("--merge", "--chart", "none", "-o", merged, runs)
        self.assertEqual((status, out_text), (2, ""))
        self.assertEqual(err, f"lumasift_corpus: 3 result files missing or damaged, nothing merged: "
                              f"{runs}/a.ppm__t1_m3_i1.csv (cut short); {runs}/b.ppm__t5_m3_i1.csv (missing); "
                              f"{runs}/b.ppm__auto.csv (not text)\n")
        self.assertFalse(os.path.exists(os.path.join(merged, "results.csv")))
        # Whole again (the run files of the study made in one go): merged, also given as OUT folders.
        for name in ("a.ppm__t1_m3_i1.csv", "b.ppm__auto.csv", "b.ppm__t5_m3_i1.csv"):
            shutil.copy(os.path.join(self.whole, "runs", name), runs)
        status, _, err = corpus("--merge", "--chart", "none", "-o", merged, out)
        self.assertEqual(status, 0, err)
        self.assert_same_outputs(merged)


if __name__ == "__main__":
    unittest.main(verbosity=2)
