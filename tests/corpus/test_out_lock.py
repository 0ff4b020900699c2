"""One study per output folder: a second lumasift_corpus on a folder in use ends at once, changing nothing."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree

from corpus_support import (CHOOSE, CODEC_TOOL, HELPER, RESTORE, SCRIPT, corpus, held_lumasift, photo, read_csv,
                            write_ppm)

def tree(folder):
    """Every file and folder under folder, with a file's bytes."""
    found = {}
    for top, dirs, files in os.walk(folder):
        for d in dirs:
            found[os.path.relpath(os.path.join(top, d), folder)] = None
        for f in files:
            with open(os.path.join(top, f), "rb") as fh:
                found[os.path.relpath(os.path.join(top, f), folder)] = fh.read()
    return found


class OutFolderLock(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="lumasift-corpus-lock-")
        self.image = os.path.join(self.tmp, "good.ppm")
        write_ppm(self.image, photo(12, 8, 255, 3), 255)
        self.out = os.path.join(self.tmp, "out")
        self.mark = os.path.join(self.tmp, "mark")
        os.makedirs(self.mark)
        self.held = os.path.join(self.tmp, "held-lumasift")
        held_lumasift(self.held, self.mark)

    def tearDown(self):
        open(os.path.join(self.mark, "go"), "w").close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start_held(self, *args):
        """lumasift_corpus with args on the image and out, held inside its one lumasift run."""
        for name in ("started", "go"):
            if os.path.exists(os.path.join(self.mark, name)):
                os.remove(os.path.join(self.mark, name))
        proc = subprocess.Popen([sys.executable, SCRIPT, "--lumasift", self.held, "--restore", RESTORE,
                                 "--lumasift-codec", CODEC_TOOL, "--lumasift-choose", CHOOSE, "--corpus-helper", HELPER,
                                 "-c", "gzip", "--packing", "off",
                                 "-t", "3", "-o", self.out, *args, self.image],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        started = os.path.join(self.mark, "started")
        for _ in range(1200):
            if os.path.exists(started) or proc.poll() is not None:
                break
            time.sleep(0.05)
        self.assertTrue(os.path.exists(started), proc.stderr.read() if proc.poll() is not None else "")
        return proc

    def release(self, proc):
        """Lets the held run go on and waits for it; returns its standard error."""
        open(os.path.join(self.mark, "go"), "w").close()
        _, err = proc.communicate(timeout=300)
        self.assertEqual(proc.returncode, 0, err)
        return err

    def study(self, *args):
        return corpus("-c", "gzip", "-t", "3", "-s", "0", "0", "-o", self.out, *args, self.image)

    def test_second_run_on_a_folder_in_use(self):
        refusal = (f"lumasift_corpus: {self.out} is in use by another lumasift_corpus run (a study, --merge or "
                   "--run on it): wait for it to end, or choose another folder with -o\n")
        first = self.start_held("-s", "0", "0")
        before = tree(self.out)
        for args in ((), ("--run",)):
            with self.subTest(args=args):
                self.assertEqual(self.study(*args)[::2], (2, refusal))
                self.assertEqual(tree(self.out), before)
        status, out, _ = corpus("--check")
        self.assertEqual(status, 0)
        self.assertIn("lumasift: ", out)
        self.release(first)
        rows = read_csv(os.path.join(self.out, "results.csv"))
        self.assertEqual([(r["transform"], r["status"]) for r in rows], [("3", "ok")])

        # A merge beside a study is refused too; after it, the folder is free.
        first = self.start_held("-s", "0", "0", "--fresh")
        before = tree(self.out)
        self.assertEqual(corpus("--merge", "-o", self.out)[::2], (2, refusal))
        self.assertEqual(tree(self.out), before)
        self.release(first)
        self.assertEqual(corpus("--merge", "-o", self.out)[0], 0)

    def test_runs_of_one_spread_study_share_the_folder(self):
        held = self.start_held("--run", "-s", "3", "1")
        status, _, err = self.study("--run")
        self.assertEqual(status, 0, err)
        self.release(held)
        self.assertEqual(sorted(os.listdir(os.path.join(self.out, "runs"))),
                         ["good.ppm__t3_m0_i0.csv", "good.ppm__t3_m3_i1.csv"])

    def test_folder_of_a_killed_study_is_free(self):
        first = self.start_held("-s", "0", "0")
        with open(os.path.join(self.mark, "started")) as f:
            held_pid = int(f.read())
        first.send_signal(signal.SIGKILL)
        first.wait()
        # Its lumasift, left waiting, holds no lock.
        status, _, err = self.study()
        self.assertEqual(status, 0, err)
        rows = read_csv(os.path.join(self.out, "results.csv"))
        self.assertEqual([r["status"] for r in rows], ["ok"])
        open(os.path.join(self.mark, "go"), "w").close()
        for _ in range(1200):
            try:
                with open(f"/proc/{held_pid}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                        break
            except OSError:
                break
            time.sleep(0.05)


if __name__ == "__main__":
    unittest.main()
