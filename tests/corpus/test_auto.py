"""-t auto: the rows auto MED and auto CODEC against the rows of the candidates they name, the side-by-side
summary, and the same rows again from a merge and from the printed command."""

import os
import shutil
import subprocess
import tempfile
import unittest

from corpus_support import CHOOSE, corpus, markdown_tables, photo, read_csv, row_of, without_time, write_ppm

TRANSFORMS = ("1", "3", "5")
SETTINGS = [("0", "0"), ("3", "1")]
ARGS = ["-c", "gzip", "-t", "native," + ",".join(TRANSFORMS) + ",auto", "-s", "0", "0", "-s", "3", "1"]
SIZES = ("bytes_c1", "bytes_c2", "bytes_c3", "bytes_total", "bpp", "extra_bits", "filters", "native_color")
ALL_SKIPPED = "Every candidate was skipped: Output component would exceed 16 bits per sample"


class Auto(unittest.TestCase):
    """Two small photos (8 and 10 bits) and a 16-bit one, which no candidate but the codec alone can take."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="lumasift-corpus-auto-")
        cls.images = os.path.join(cls.tmp, "images")
        os.makedirs(cls.images)
        write_ppm(os.path.join(cls.images, "eight.ppm"), photo(24, 16, 255, 2), 255)
        write_ppm(os.path.join(cls.images, "ten.ppm"), photo(20, 14, 1000, 1), 1000)
        write_ppm(os.path.join(cls.images, "sixteen.ppm"), photo(12, 10, 65535, 3), 65535)
        cls.out = os.path.join(cls.tmp, "out")
        cls.status, _, cls.stderr = corpus(*ARGS, "-j", "2", "--keep", "--chart", "none", "-o", cls.out, cls.images)
        cls.rows = read_csv(os.path.join(cls.out, "results.csv"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def candidates(self, image):
        """The candidate rows of an image in lumasift_choose's order, the codec alone first."""
        return [row_of(self.rows, image, "native")] + [row_of(self.rows, image, t, s) for t in TRANSFORMS
                                                       for s in SETTINGS]

    def named(self, image, chosen):
        if chosen == "native":
            return row_of(self.rows, image, "native")
        transform, mode, iterations = chosen.split()
        return row_of(self.rows, image, transform, (mode, iterations))

    def auto_row(self, image, name):
        [row] = [r for r in self.rows if (r["image"], r["transform"], r["transform_name"]) == (image, "auto", name)]
        return row

    def test_auto_rows_are_the_rows_of_the_candidates_they_name(self):
        self.assertEqual(self.status, 0, self.stderr)
        for image in ("eight.ppm", "ten.ppm"):
            with self.subTest(image=image):
                med, codec = self.auto_row(image, "auto MED"), self.auto_row(image, "auto CODEC")
                for row in (med, codec):
                    self.assertEqual((row["status"], row["roundtrip"], row["rdls_mode"], row["iterations"]),
                                     ("ok", "verified", "", ""))
                    named = self.named(image, row["chosen"])
                    self.assertEqual({f: row[f] for f in SIZES}, {f: named[f] for f in SIZES})
                # auto CODEC: the fewest bytes, the first of equal ones.
                ok = [r for r in self.candidates(image) if r["status"] == "ok"]
                least = min(int(r["bytes_total"]) for r in ok)
                first = next(r for r in ok if int(r["bytes_total"]) == least)
                self.assertIs(self.named(image, codec["chosen"]), first)
                # auto MED: the least of lumasift_choose's own table over every candidate, which it wrote.
                with open(os.path.join(self.out, "work", f"{image}__auto", "lumasift_choose.out")) as f:
                    printed = f.read().splitlines()
                table = [ln.split() for ln in printed[:-1]]
                self.assertEqual([" ".join(w[1:4]) for w in table],
                                 [f"{t} {m} {i}" for t in TRANSFORMS for m, i in SETTINGS])
                bits = [float(w[5]) for w in table]
                self.assertEqual(printed[-1], "chosen " + " ".join(table[bits.index(min(bits))][1:4]))
                self.assertEqual(med["chosen"], printed[-1][len("chosen "):])
                self.assertRegex(med["seconds"], r"^\d+\.\d{3}$")
        # The 16-bit image: no transform of the list takes it, the codec alone is the choice.
        med, codec = self.auto_row("sixteen.ppm", "auto MED"), self.auto_row("sixteen.ppm", "auto CODEC")
        self.assertEqual((med["status"], med["error"]), ("skipped", ALL_SKIPPED))
        self.assertEqual((codec["status"], codec["chosen"]), ("ok", "native"))
        self.assertEqual({f: codec[f] for f in SIZES}, {f: row_of(self.rows, "sixteen.ppm", "native")[f] for f in SIZES})

    def test_summary_puts_the_choices_side_by_side(self):
        with open(os.path.join(self.out, "summary.md")) as f:
            [table] = markdown_tables(f.read())["Automatic choice"]
        images = ["eight.ppm", "sixteen.ppm", "ten.ppm"]
        self.assertEqual(table[0], ["choice"] + images + ["mean bpp", "gain of the mean", "mean gain"])
        common = ["eight.ppm", "ten.ppm"]  # the 16-bit image has no result with the transforms

        def bpp(image, transform, setting=None):
            return float(row_of(self.rows, image, transform, setting)["bpp"])

        def auto_bpp(image, name):
            return float(self.auto_row(image, name)["bpp"])

        def gain_of(line):
            return sum((bpp(i, "native") - bpp(i, *line)) / bpp(i, "native") for i in common)

        # The best fixed setting: of the best mean gain, the first of equal ones.
        lines = [(t, s) for t in TRANSFORMS for s in SETTINGS]
        fixed = max(lines, key=lambda ln: (round(gain_of(ln), 12), -lines.index(ln)))
        expected = {
            "codec alone": [bpp(i, "native") for i in common],
            "auto MED": [auto_bpp(i, "auto MED") for i in common],
            "auto CODEC": [auto_bpp(i, "auto CODEC") for i in common],
            # Of the codec alone and every candidate.
            "best in hindsight": [min([bpp(i, "native")] + [bpp(i, t, s) for t in TRANSFORMS for s in SETTINGS])
                                  for i in common],
        }
        names = {"1": "RCT", "3": "RDgDb", "5": "LDgEb"}
        words = {("0", "0"): "plain", ("3", "1"): "RDLS MED, 1 sweep"}
        expected[f"best fixed: {names[fixed[0]]}, {words[fixed[1]]}"] = [bpp(i, *fixed) for i in common]
        self.assertEqual([cells[0] for cells in table[1:]],
                         ["codec alone", next(k for k in expected if k.startswith("best fixed")), "auto MED",
                          "auto CODEC", "best in hindsight"])
        native = expected["codec alone"]
        for cells in table[1:]:
            with self.subTest(row=cells[0]):
                values = expected[cells[0]]
                self.assertAlmostEqual(float(cells[4]), sum(values) / 2, delta=0.00005)
                gain = 100 * (sum(native) - sum(values)) / sum(native)
                self.assertAlmostEqual(float(cells[5].rstrip(" %")), gain, delta=0.005)
                mean_gain = sum(100 * (n - v) / n for n, v in zip(native, values)) / 2
                self.assertAlmostEqual(float(cells[6].rstrip(" %")), mean_gain, delta=0.005)
        # auto CODEC is never worse than the codec alone; it names what it chose.
        self.assertEqual(table[4][2], f"{auto_bpp('sixteen.ppm', 'auto CODEC'):.4f} (native)")

    def test_merge_and_printed_command_give_the_same_rows(self):
        merged = os.path.join(self.tmp, "merged")
        status, _, err = corpus("--merge", "--chart", "none", "-o", merged, os.path.join(self.out, "runs"))
        self.assertEqual(status, 0, err)
        self.assertEqual(without_time(read_csv(os.path.join(merged, "results.csv"))), without_time(self.rows))
        # Merging the merged results again derives auto CODEC anew, the same.
        again = os.path.join(self.tmp, "again")
        status, _, err = corpus("--merge", "--chart", "none", "-o", again, os.path.join(merged, "results.csv"))
        self.assertEqual(status, 0, err)
        self.assertEqual(without_time(read_csv(os.path.join(again, "results.csv"))), without_time(self.rows))

        elsewhere = os.path.join(self.tmp, "distributed")
        status, out, err = corpus("--print-commands", *ARGS, "-o", elsewhere, self.images)
        self.assertEqual(status, 0, err)
        [line] = [c for c in out.splitlines() if "ten.ppm" in c and " -t auto," in c]
        self.assertIn(f" --lumasift-choose {CHOOSE} -t auto,1,3,5 -s 0 0 -s 3 1 ", line)
        proc = subprocess.run(["sh", "-c", line], capture_output=True, text=True, timeout=300)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        made = read_csv(os.path.join(elsewhere, "runs", "ten.ppm__auto.csv"))
        self.assertEqual(without_time(made), without_time([self.auto_row("ten.ppm", "auto MED")]))

    def test_auto_needs_transforms_to_choose_from(self):
        status, _, err = corpus("-c", "gzip", "-t", "native,auto", "-o", os.path.join(self.tmp, "none"),
                                self.images)
        self.assertEqual((status, err), (2, "lumasift_corpus: auto chooses among the transforms of -t: give at "
                                            "least one of 0, 1, 2, 3, 5 or fit with it\n"))


class AutoWithFit(unittest.TestCase):
    """-t ...,fit: the fitted transform's rows (lumasift_choose -t fit with each setting), among the candidates of
    auto MED and auto CODEC and of the best in hindsight, a fixed row of the summary."""

    def test_fit_rows_are_candidates_of_every_automatic_row(self):
        tmp = tempfile.mkdtemp(prefix="lumasift-corpus-fit-")
        self.addCleanup(shutil.rmtree, tmp, True)
        images = os.path.join(tmp, "images")
        os.makedirs(images)
        write_ppm(os.path.join(images, "eight.ppm"), photo(24, 16, 255, 2), 255)
        out = os.path.join(tmp, "out")
        status, _, err = corpus("-c", "gzip", "-t", "native,5,fit,auto", "-s", "0", "0", "-s", "3", "1", "--keep",
                                "--chart", "none", "-o", out, images)
        self.assertEqual(status, 0, err)
        rows = read_csv(os.path.join(out, "results.csv"))
        fit = [row_of(rows, "eight.ppm", -1, s) for s in SETTINGS]
        for row in fit:
            self.assertEqual((row["transform_name"], row["status"], row["roundtrip"]), ("fit", "ok", "verified"))
        with open(os.path.join(out, "work", "eight.ppm__auto", "lumasift_choose.out")) as f:
            printed = [ln.split()[1:4] for ln in f.read().splitlines()[:-1]]
        self.assertEqual(printed[-2:], [["fit", "0", "0"], ["fit", "3", "1"]])
        candidates = [row_of(rows, "eight.ppm", t, s) for t in (5, -1) for s in SETTINGS]
        least = min(int(r["bytes_total"]) for r in candidates + [row_of(rows, "eight.ppm", "native")])
        [codec] = [r for r in rows if r["transform_name"] == "auto CODEC"]
        self.assertEqual(int(codec["bytes_total"]), least)
        with open(os.path.join(out, "summary.md")) as f:
            summary = markdown_tables(f.read())
        [table] = summary["Summary"]
        names = [cells[0] for cells in table[1:]]
        self.assertIn("fit, plain", names)
        self.assertIn("fit, RDLS MED, 1 sweep", names)
        hindsight = next(cells for cells in table[1:] if cells[0] == "best in hindsight")
        self.assertAlmostEqual(float(hindsight[1]), float(codec["bpp"]), delta=0.00005)


if __name__ == "__main__":
    unittest.main()
