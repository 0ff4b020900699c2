"""Tests of tools/lumasift_corpus against the built lumasift and lumasift_restore.

Run by ctest (test "corpus"), which passes the programs in LUMASIFT_BIN and
LUMASIFT_RESTORE_BIN and the project in LUMASIFT_SOURCE_DIR. Run as a
script, this file runs the tests of every test_*.py beside it.
"""

import csv
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree

from corpus_support import (CODEC_TOOL, HELPER, LUMASIFT, NAMES, RESTORE, SKIP_MESSAGE, SOURCE_DIR, builtin_missing,
                            codec_installed, codec_missing, corpus, have_converter, have_matplotlib, jxl_size,
                            markdown_tables, photo, read_csv, read_png, without_time, write_png, write_ppm)


class Corpus(unittest.TestCase):
    """A small corpus of a 10-bit PPM, an 8-bit and a 16-bit PNG, every transform, both default settings, gzip."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="lumasift-corpus-")
        images = os.path.join(cls.tmp, "images")
        os.makedirs(images)
        cls.pixels = {
            "ten.ppm": (photo(20, 14, 1000, 1), 1000),
            "eight.png": (photo(24, 16, 255, 2), 8),
            "sixteen.png": (photo(16, 12, 65535, 3), 16),
        }
        write_ppm(os.path.join(images, "ten.ppm"), *cls.pixels["ten.ppm"])
        cls.converter = have_converter()
        if cls.converter:
            write_png(os.path.join(images, "eight.png"), *cls.pixels["eight.png"])
            write_png(os.path.join(images, "sixteen.png"), *cls.pixels["sixteen.png"])
        else:
            print("no PNG converter (netpbm's pngtopnm or ImageMagick): the PNG cases are skipped", file=sys.stderr)
        with open(os.path.join(images, "notes.txt"), "w") as f:
            f.write("not an image: a folder gives only its .ppm and .png files\n")
        cls.out = os.path.join(cls.tmp, "out")
        cls.status, _, cls.stderr = corpus("-c", "gzip", "-j", "2", "--keep", "-o", cls.out, images)
        cls.rows = read_csv(os.path.join(cls.out, "results.csv"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def images(self):
        return sorted(self.pixels) if self.converter else ["ten.ppm"]

    def test_every_run_has_its_row(self):
        self.assertEqual(self.status, 0, self.stderr)
        keys = [(r["image"], r["transform"], r["rdls_mode"], r["iterations"]) for r in self.rows]
        # RGB, which has nothing to filter, runs once, with the plain setting.
        self.assertEqual(keys, [k for i in self.images() for k in [(i, "native", "", ""), (i, "0", "0", "0")]
                                + [(i, str(t), m, n) for t in (1, 2, 3, 5) for (m, n) in (("0", "0"), ("3", "1"))]])
        for r in self.rows:
            with self.subTest(image=r["image"], transform=r["transform"], setting=(r["rdls_mode"], r["iterations"])):
                self.assertEqual(r["transform_name"], NAMES.get(int(r["transform"])) if r["transform"] != "native"
                                 else "native")
                self.assertEqual(r["codec"], "gzip")
                if r["transform"] == "native":
                    # The codec alone: no lumasift, so no filters, estimate or time.
                    self.assertEqual((r["status"], r["roundtrip"], r["filters"], r["seconds"]),
                                     ("ok", "verified", "", ""))
                elif r["image"] == "sixteen.png" and r["transform"] != "0":
                    # 16-bit samples fit only the transform that adds no bit.
                    self.assertEqual((r["status"], r["error"]), ("skipped", SKIP_MESSAGE))
                else:
                    self.assertEqual((r["status"], r["error"], r["roundtrip"]), ("ok", "", "verified"))
                    self.assertRegex(r["seconds"], r"^\d+\.\d{3}$")
        self.assertRegex(self.stderr, r"\[%d/%d\] \d+:\d\d:\d\d elapsed, \d+:\d\d:\d\d left: " % (
            len(self.rows), len(self.rows)))

    def test_bpp_is_the_arithmetic_of_the_kept_files(self):
        sizes = {"ten.ppm": (20, 14, 10), "eight.png": (24, 16, 8), "sixteen.png": (16, 12, 16)}
        for r in self.rows:
            if r["status"] != "ok":
                continue
            with self.subTest(image=r["image"], transform=r["transform"], setting=(r["rdls_mode"], r["iterations"])):
                width, height, depth = sizes[r["image"]]
                self.assertEqual((int(r["width"]), int(r["height"]), int(r["depth"])), (width, height, depth))
                if r["transform"] == "native":
                    packed = os.path.getsize(os.path.join(self.out, "work", f"{r['image']}__native", "rgb.gz"))
                    self.assertEqual((r["bytes_c1"], r["bytes_total"]), ("", str(packed)))
                    self.assertEqual(r["bpp"], f"{8 * packed / (width * height):.6f}")
                    continue
                work = os.path.join(self.out, "work",
                                    f"{r['image']}__t{r['transform']}_m{r['rdls_mode']}_i{r['iterations']}")
                files = [os.path.getsize(os.path.join(work, f"c{k}.gz")) for k in (1, 2, 3)]
                self.assertEqual([int(r[f"bytes_c{k}"]) for k in (1, 2, 3)], files)
                self.assertEqual(int(r["bytes_total"]), sum(files))
                self.assertEqual(r["bpp"], f"{8 * sum(files) / (width * height):.6f}")
                # What was measured is what lumasift wrote, and what came back.
                for k in (1, 2, 3):
                    gz = subprocess.run(["gzip", "-dc", os.path.join(work, f"c{k}.gz")], capture_output=True).stdout
                    with open(os.path.join(work, f"c{k}.pgm"), "rb") as f:
                        self.assertEqual(gz, f.read())

    def test_rows_match_a_run_by_hand(self):
        """lumasift and gzip -9 -n run here directly give the sizes, filters and extra bits of the CSV."""
        cases = [("ten.ppm", 3, 3, 1), ("ten.ppm", 5, 3, 1), ("eight.png", 2, 3, 1), ("sixteen.png", 0, 0, 0)]
        for image, transform, mode, iterations in cases:
            with self.subTest(image=image, transform=transform):
                if image.endswith(".png") and not self.converter:
                    self.skipTest("no PNG converter (netpbm's pngtopnm or ImageMagick) installed")
                row = next(r for r in self.rows if (r["image"], r["transform"], r["rdls_mode"], r["iterations"])
                           == (image, str(transform), str(mode), str(iterations)))
                work = tempfile.mkdtemp(dir=self.tmp)
                # The PNGs by hand: the samples written into them, as a PPM.
                rows, top = self.pixels[image]
                write_ppm(os.path.join(work, "in.ppm"), rows, top if image.endswith(".ppm") else (1 << top) - 1)
                proc = subprocess.run([LUMASIFT, str(transform), str(mode), str(iterations), "in.ppm",
                                       "1.pgm", "2.pgm", "3.pgm", "log.txt"], cwd=work, capture_output=True)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                sizes = [len(subprocess.run(["gzip", "-9", "-n", "-c", f"{k}.pgm"], cwd=work,
                                            capture_output=True, check=True).stdout) for k in (1, 2, 3)]
                self.assertEqual([int(row[f"bytes_c{k}"]) for k in (1, 2, 3)], sizes)
                with open(os.path.join(work, "log.txt")) as f:
                    fields = f.read().rstrip("\n").split("\t")
                self.assertEqual(row["extra_bits"], fields[4])
                self.assertEqual(row["filters"], " ".join(fields[5:]))
        rdls = [r["filters"] for r in self.rows if r["status"] == "ok" and r["rdls_mode"] == "3"]
        self.assertTrue(any(f != "0 0 0 0 0 0 0 0 0" for f in rdls), "no RDLS run chose a filter: weak fixture")

    def test_summary_matches_the_csv(self):
        with open(os.path.join(self.out, "summary.md")) as f:
            text = f.read()
        tables = markdown_tables(text)
        bpp = {(r["transform_name"], f"{r['rdls_mode']} {r['iterations']}".strip() or "–", r["image"]):
               float(r["bpp"]) for r in self.rows if r["status"] == "ok"}
        images = self.images()
        lines = [("native", "–"), ("RGB", "0 0")] + [(NAMES[t], s) for t in NAMES if t != 0 for s in ("0 0", "3 1")]
        # The mean compares like with like: only images with a result in every row.
        common = [i for i in images if all((*ln, i) in bpp for ln in lines)]
        self.assertEqual(common, [i for i in images if i != "sixteen.png"])

        def want(line, image):
            if image == "mean":
                return sum(bpp[(*line, i)] for i in common) / len(common)
            return bpp.get((*line, image))

        def percent(cell):
            match = re.fullmatch(r"([+-]\d+\.\d\d) %", cell)
            self.assertIsNotNone(match, cell)
            return float(match.group(1))

        [table] = tables["Bits per pixel"]
        self.assertEqual(table[0], ["transform", "setting"] + images + ["mean"])
        self.assertEqual([(c[0], c[1]) for c in table[1:]], lines)
        for col, image in enumerate(images + ["mean"], 2):
            with self.subTest(column=image):
                expected = [want(ln, image) for ln in lines]
                for cells, value in zip(table[1:], expected):
                    if value is None:
                        self.assertEqual(cells[col], "skipped")
                    else:
                        self.assertAlmostEqual(float(cells[col].strip("*")), value, delta=0.00005)
                best = min(v for v in expected if v is not None)
                bold = [cells[col].startswith("**") for cells in table[1:]]
                self.assertEqual(bold, [v is not None and abs(v - best) < 1e-9 for v in expected])

        # Each transform x setting against the codec alone, then the best of each image.
        by_line, best_of = tables["Gain over the codec alone"]
        self.assertEqual(by_line[0], table[0])
        self.assertEqual([(c[0], c[1]) for c in by_line[1:]], lines[1:])
        for cells in by_line[1:]:
            for col, image in enumerate(images + ["mean"], 2):
                with self.subTest(transform=cells[0], setting=cells[1], column=image):
                    native, value = want(lines[0], image), want((cells[0], cells[1]), image)
                    if value is None:
                        self.assertEqual(cells[col], "–")
                    else:
                        self.assertAlmostEqual(percent(cells[col]), 100 * (native - value) / native, delta=0.005)
        self.assertEqual([c[0] for c in best_of[1:]], images + ["mean"])
        for cells in best_of[1:]:
            with self.subTest(best_of=cells[0]):
                values = {ln: want(ln, cells[0]) for ln in lines[1:] if want(ln, cells[0]) is not None}
                best = min(values.values())
                self.assertIn(tuple(cells[1].split(" ", 1)), [ln for ln, v in values.items() if v == best])
                self.assertAlmostEqual(float(cells[2]), want(lines[0], cells[0]), delta=0.00005)
                self.assertAlmostEqual(float(cells[3]), best, delta=0.00005)

        [gains] = tables["Gain of RDLS over the plain transform"]
        self.assertEqual(gains[0], table[0])
        self.assertEqual([(c[0], c[1]) for c in gains[1:]], [(NAMES[t], "3 1") for t in NAMES if t != 0])
        for cells in gains[1:]:
            for col, image in enumerate(images + ["mean"], 2):
                with self.subTest(transform=cells[0], column=image):
                    plain, rdls = want((cells[0], "0 0"), image), want((cells[0], "3 1"), image)
                    if plain is None:
                        self.assertEqual(cells[col], "–")
                    else:
                        self.assertAlmostEqual(percent(cells[col]), 100 * (plain - rdls) / plain, delta=0.005)
        self.assertIn("RGB runs once, as `0 0`, for every setting", text)

        # lumasift's mean and longest time per transform x setting, over the runs with a result.
        [times] = tables["Time of lumasift"]
        self.assertEqual([(c[0], c[1]) for c in times[1:]], lines[1:])
        for cells in times[1:]:
            with self.subTest(time_of=cells[:2]):
                seconds = [float(r["seconds"]) for r in self.rows if r["status"] == "ok" and
                           (r["transform_name"], f"{r['rdls_mode']} {r['iterations']}") == tuple(cells[:2])]
                self.assertEqual(cells[2:], [str(len(seconds)), f"{sum(seconds) / len(seconds):.3f}",
                                             f"{max(seconds):.3f}"])

    def test_charts_are_drawn_by_matplotlib(self):
        if not have_matplotlib():
            self.skipTest("matplotlib is not installed (Debian package python3-matplotlib)")
        self.assertIn("charts: bpp.pdf, bpp.svg, bpp.png, gain.pdf, gain.svg, gain.png by matplotlib", self.stderr)
        for name in ("bpp", "gain"):
            width, height = read_png(os.path.join(self.out, name + ".png"))
            self.assertGreater(width * height, 300 * 300, name)
            with open(os.path.join(self.out, name + ".pdf"), "rb") as f:
                self.assertEqual(f.read(5), b"%PDF-")
            with open(os.path.join(self.out, name + ".svg"), encoding="utf-8") as f:
                self.assertIn("<svg", f.read())

    def test_merge_rebuilds_the_outputs(self):
        """The per-run files merge into the same CSV and summary, under this interpreter and the system's."""
        pythons = [sys.executable]
        if os.access("/usr/bin/python3", os.X_OK) and os.path.realpath("/usr/bin/python3") != os.path.realpath(
                sys.executable):
            pythons.append("/usr/bin/python3")
        for k, python in enumerate(pythons):
            with self.subTest(python=python):
                merged = os.path.join(self.tmp, f"merged{k}")
                status, _, err = corpus("--merge", "-o", merged, os.path.join(self.out, "runs"), python=python)
                self.assertEqual(status, 0, err)
                for name in ("results.csv", "summary.md", "estimate.csv"):
                    with open(os.path.join(self.out, name), "rb") as a, open(os.path.join(merged, name), "rb") as b:
                        self.assertEqual(a.read(), b.read(), name)
                if have_matplotlib():
                    self.assertIn("by matplotlib", err)
                    self.assertTrue(os.path.isfile(os.path.join(merged, "gain.png")))
                else:
                    self.assertIn("charts: none: matplotlib not found (Debian package python3-matplotlib)", err)
        status, _, err = corpus("--merge", "--chart", "none", "-o", os.path.join(self.tmp, "bare"),
                                os.path.join(self.out, "runs"))
        self.assertEqual(status, 0, err)
        self.assertEqual(sorted(os.listdir(os.path.join(self.tmp, "bare"))), ["estimate.csv", "results.csv",
                                                                              "summary.md", "summary.tex"])

    def test_result_files_without_native_color_merge(self):
        """Result files written before the native_color column: merged, the column empty."""
        older = os.path.join(self.tmp, "older")
        os.makedirs(older)
        for name in [n for n in os.listdir(os.path.join(self.out, "runs")) if n.endswith(".csv")]:
            rows = read_csv(os.path.join(self.out, "runs", name))
            with open(os.path.join(older, name), "w", newline="") as f:
                old = [k for k in rows[0] if k not in ("native_color", "native_interleave", "native_sizes",
                                                       "codec_options", "run_key")]
                writer = csv.DictWriter(f, old, extrasaction="ignore", lineterminator="\n")
                writer.writeheader()
                writer.writerows(rows)
        merged = os.path.join(self.tmp, "merged-older")
        status, _, err = corpus("--merge", "--chart", "none", "-o", merged, older)
        self.assertEqual(status, 0, err)
        with open(os.path.join(self.out, "results.csv"), "rb") as a, \
                open(os.path.join(merged, "results.csv"), "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_printed_command_makes_the_same_row(self):
        images = os.path.join(self.tmp, "images")
        elsewhere = os.path.join(self.tmp, "distributed")
        status, out, err = corpus("--print-commands", "-c", "gzip", "-o", elsewhere, images)
        self.assertEqual(status, 0, err)
        commands = out.splitlines()
        self.assertEqual(len(commands), len(self.rows))
        line = next(c for c in commands if "ten.ppm" in c and " -t 3 -s 3 1 " in c)
        proc = subprocess.run(["sh", "-c", line], capture_output=True, text=True, timeout=300)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        made = read_csv(os.path.join(elsewhere, "runs", "ten.ppm__t3_m3_i1.csv"))
        expected = [r for r in self.rows if (r["image"], r["transform"], r["rdls_mode"]) == ("ten.ppm", "3", "3")]
        self.assertEqual(without_time(made), without_time(expected))
        self.assertFalse(os.path.exists(os.path.join(elsewhere, "work", "ten.ppm__t3_m3_i1")),
                         "the working folder of a successful run stays")


class SmallCorpus(unittest.TestCase):
    """Broken images, a missing converter, a wrong restore: recorded, the rest go on, non-zero exit; mode 1000."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="lumasift-corpus-")
        self.images = os.path.join(self.tmp, "images")
        os.makedirs(self.images)
        write_ppm(os.path.join(self.images, "good.ppm"), photo(16, 10, 255, 4), 255)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_corpus(self, out, *args):
        status, _, err = corpus("-c", "gzip", "-t", "3", "--chart", "none", "-o", os.path.join(self.tmp, out), *args,
                                self.images)
        return status, err, read_csv(os.path.join(self.tmp, out, "results.csv"))

    def test_broken_images_fail_alone(self):
        with open(os.path.join(self.images, "short.ppm"), "wb") as f:
            f.write(b"P6\n16 10\n255\n" + bytes(100))   # the raster cut short
        with open(os.path.join(self.images, "grey.ppm"), "wb") as f:
            f.write(b"P5\n4 4\n255\n" + bytes(16))       # not a colour image
        with open(os.path.join(self.images, "junk.png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + b"nothing of a PNG after the signature")
        status, err, rows = self.run_corpus("out", "-j", "2")
        self.assertEqual(status, 1, err)
        by_image = {}
        for r in rows:
            by_image.setdefault(r["image"], []).append(r)
        self.assertEqual(sorted(by_image), ["good.ppm", "grey.ppm", "junk.png", "short.ppm"])
        for image, runs in by_image.items():
            with self.subTest(image=image):
                self.assertEqual([(r["rdls_mode"], r["iterations"]) for r in runs], [("0", "0"), ("3", "1")])
                if image == "good.ppm":
                    self.assertEqual([r["status"] for r in runs], ["ok", "ok"])
                    continue
                self.assertEqual([r["status"] for r in runs], ["failed", "failed"])
                self.assertTrue(all(r["bpp"] == "" and r["bytes_total"] == "" for r in runs))
                error = runs[0]["error"]
                if image == "short.ppm":
                    self.assertEqual(error, "lumasift: Error reading val")
                elif image == "grey.ppm":
                    self.assertEqual(error, "lumasift: Bad input format - not PPM P6")
                else:
                    self.assertTrue("cannot convert the PNG" in error or "no PNG converter" in error, error)
                # A failed run keeps its folder for a look.
                self.assertTrue(os.path.isdir(os.path.join(self.tmp, "out", "work", f"{image}__t3_m0_i0")))
        self.assertIn("6 failed", err)
        with open(os.path.join(self.tmp, "out", "summary.md")) as f:
            summary = f.read()
        self.assertIn("| short.ppm | RDgDb | 0 0 | failed | lumasift: Error reading val |", summary)
        self.assertIn("left out: grey.ppm, junk.png, short.ppm", summary)
        # The same corpus again, one run at a time: the same CSV but for the times.
        status, err, again = self.run_corpus("again", "-j", "1")
        self.assertEqual(status, 1, err)
        self.assertEqual(without_time(again), without_time(rows))

    def test_no_converter_is_said_clearly(self):
        write_png(os.path.join(self.images, "photo.png"), photo(8, 8, 255, 5), 8)
        status, err, rows = self.run_corpus("out", "--converter", "none", "-s", "0", "0")
        self.assertEqual(status, 1)
        self.assertIn("no PNG converter found: install netpbm (pngtopnm) or ImageMagick; the PNG image will fail",
                      err)
        self.assertEqual([(r["image"], r["status"], r["error"]) for r in rows],
                         [("good.ppm", "ok", ""),
                          ("photo.png", "failed", "no PNG converter found: install netpbm (pngtopnm) or ImageMagick")])

    def test_a_wrong_restore_is_caught(self):
        fake = os.path.join(self.tmp, "bad_restore")
        with open(fake, "w") as f:
            # The real restore, then one sample of its output (the last argument) changed.
            f.write("#!/bin/sh\n%s \"$@\" || exit\nfor out; do :; done\n"
                    "printf '\\001' | dd of=\"$out\" bs=1 seek=20 conv=notrunc 2>/dev/null\n" % shlex.quote(RESTORE))
        os.chmod(fake, 0o755)
        status, _, err = corpus("-c", "gzip", "-t", "3", "-s", "0", "0", "--restore", fake, "--chart", "none",
                                "-o", os.path.join(self.tmp, "out"), self.images)
        self.assertEqual(status, 1, err)
        rows = read_csv(os.path.join(self.tmp, "out", "results.csv"))
        self.assertEqual([(r["status"], r["error"], r["bpp"]) for r in rows],
                         [("failed", "the restored image differs from the input", "")])

    def test_names_with_tabs_and_line_feeds_run_like_any_other(self):
        names = ["tab\there.ppm", "line\nfeed.ppm", "both\t\n.ppm"]
        for k, name in enumerate(names):
            write_ppm(os.path.join(self.images, name), photo(12, 9, 255, 6 + k), 255)
        status, err, rows = self.run_corpus("out", "-t", "native,1,3", "-j", "2")
        self.assertEqual(status, 0, err)
        self.assertEqual(sorted({r["image"] for r in rows}), sorted(names + ["good.ppm"]))
        self.assertEqual({(r["status"], r["roundtrip"]) for r in rows}, {("ok", "verified")})
        # Shown with their escapes, each in its own line of the progress and cell of the tables.
        self.assertIn("left: line\\nfeed.ppm ", err)
        with open(os.path.join(self.tmp, "out", "summary.md")) as f:
            head = next(line for line in f if line.startswith("| transform | setting |"))
        self.assertEqual(head, "| transform | setting | both\\t\\n.ppm | good.ppm | line\\nfeed.ppm | tab\\there.ppm "
                               "| mean |\n")

    def test_estimate_is_the_printed_total(self):
        """estimate_bits is the last best_bits that lumasift prints; RDLS_MODE 1000 is priced by the codec itself.
        The summary's table per estimate mode and estimate.csv follow from those and the sizes."""
        write_ppm(os.path.join(self.images, "other.ppm"), photo(14, 12, 255, 9), 255)
        settings = [("0", "0"), ("3", "-1000"), ("3", "1"), ("1000", "1")]
        args = [a for s in settings for a in ("-s",) + s]
        status, err, rows = self.run_corpus("out", "-t", "0,3,5", *args)
        self.assertEqual(status, 0, err)
        self.assertEqual([(r["image"], r["transform"], r["rdls_mode"], r["iterations"], r["status"], r["roundtrip"])
                          for r in rows],
                         [(i, t, *s, "ok", "verified") for i in ("good.ppm", "other.ppm")
                          for t, s in [("0", settings[0])] + [(t, s) for t in ("3", "5") for s in settings]])
        by_hand = tempfile.mkdtemp(dir=self.tmp)
        shutil.copyfile(os.path.join(SOURCE_DIR, "examples", "extcompress", "gzip.sh"),
                        os.path.join(by_hand, "lumasift_extcompress.bat"))
        for r in rows:
            with self.subTest(image=r["image"], transform=r["transform"], setting=(r["rdls_mode"], r["iterations"])):
                if r["rdls_mode"] == "1000":
                    # The search priced its trials with the codec's script, so its
                    # total is the size of the components it wrote.
                    self.assertEqual(int(r["estimate_bits"]), 8 * int(r["bytes_total"]))
                    continue
                proc = subprocess.run([LUMASIFT, r["transform"], r["rdls_mode"], r["iterations"],
                                       os.path.join(self.images, r["image"]), "1.pgm", "2.pgm", "3.pgm", "log.txt"],
                                      cwd=by_hand, capture_output=True, text=True)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                totals = re.findall(r"^after (?:iter|combination) .*best_bits (\d+)", proc.stdout, re.M)
                # No search prints a total in mode 0.
                self.assertEqual(r["estimate_bits"], totals[-1] if totals else "")
                self.assertEqual(bool(totals), r["rdls_mode"] != "0")
        # Per image and transform, the lowest estimate of a mode against the fewest bytes of any setting.
        cases = []
        for mode in ("3", "1000"):
            for transform in ("3", "5"):
                for image in ("good.ppm", "other.ppm"):
                    mine = [r for r in rows if (r["image"], r["transform"]) == (image, transform)]
                    priced = [r for r in mine if r["rdls_mode"] == mode]
                    low = min(int(r["estimate_bits"]) for r in priced)
                    chosen = next(r for r in priced if int(r["estimate_bits"]) == low)
                    least = min(int(r["bytes_total"]) for r in mine)
                    best = [f"{r['rdls_mode']} {r['iterations']}" for r in mine if int(r["bytes_total"]) == least]
                    cases.append({"rdls_mode": mode, "image": image, "transform": transform,
                                  "transform_name": NAMES[int(transform)],
                                  "estimate_prefers": f"{chosen['rdls_mode']} {chosen['iterations']}",
                                  "codec_prefers": " = ".join(best),
                                  "apart": 100 * (int(chosen["bytes_total"]) - least) / least})
        self.assertEqual(read_csv(os.path.join(self.tmp, "out", "estimate.csv")),
                         [{**{k: v for k, v in c.items() if k != "apart"}, "apart_percent": f"{c['apart']:.4f}"}
                          for c in cases])
        self.assertTrue(any(c["apart"] > 0 for c in cases), "the estimate always agrees: weak fixture")
        with open(os.path.join(self.tmp, "out", "summary.md")) as f:
            text = f.read()
        self.assertIn("### `RDLS_MODE` 3: the entropy of the MED prediction errors", text)
        self.assertIn("### `RDLS_MODE` 1000: the codec's own size of the components", text)
        # One short table per mode: each transform, then all cases; the worst case named.
        for mode, found in zip(("3", "1000"), markdown_tables(text)["Estimate against codec"]):
            expected = []
            for name in ("RDgDb", "LDgEb", "all"):
                group = [c for c in cases if c["rdls_mode"] == mode and name in ("all", c["transform_name"])]
                aparts = [c["apart"] for c in group]
                worst = max(group, key=lambda c: c["apart"])
                named = worst["image"] + (f", {worst['transform_name']}" if name == "all" else "")
                same = aparts.count(0)
                expected.append([name, str(len(group)), str(same), f"{100 * same / len(group):.0f} %",
                                 f"{sum(aparts) / len(aparts):.2f} %", f"{worst['apart']:.2f} %",
                                 named if worst["apart"] > 0 else "–"])
            with self.subTest(mode=mode):
                self.assertEqual(found[1:], expected)

    def test_compressor_jobs_reach_lumasift(self):
        """--compressor-jobs sets LUMASIFT_COMPRESSOR_JOBS for lumasift, over the caller's (here a bad one)."""
        args = ["-t", "2", "-s", "1000", "1"]
        status, err, alone = self.run_corpus("alone", *args)
        self.assertEqual(status, 0, err)
        status, _, err = corpus("-c", "gzip", "--chart", "none", "-o", os.path.join(self.tmp, "two"),
                                "--compressor-jobs", "2", *args, self.images,
                                env=dict(os.environ, LUMASIFT_COMPRESSOR_JOBS="0"))
        self.assertEqual(status, 0, err)
        self.assertEqual(without_time(read_csv(os.path.join(self.tmp, "two", "results.csv"))), without_time(alone))
        # Without the option the caller's value reaches lumasift.
        status, _, err = corpus("-c", "gzip", "--chart", "none", "-o", os.path.join(self.tmp, "bad"), *args,
                                self.images, env=dict(os.environ, LUMASIFT_COMPRESSOR_JOBS="0"))
        self.assertEqual(status, 1, err)
        self.assertIn("LUMASIFT_COMPRESSOR_JOBS must be a whole number from 1 to 64",
                      read_csv(os.path.join(self.tmp, "bad", "results.csv"))[0]["error"])
        status, out, err = corpus("--print-commands", "-c", "gzip", "--compressor-jobs", "2", *args, self.images)
        self.assertEqual(status, 0, err)
        self.assertIn(" --compressor-jobs 2 ", out)

    def test_compressor_timeout_reaches_lumasift(self):
        """--compressor-timeout sets LUMASIFT_COMPRESSOR_TIMEOUT for lumasift, over the caller's (here a bad one)."""
        args = ["-t", "3", "-s", "1000", "1"]
        bad = dict(os.environ, LUMASIFT_COMPRESSOR_TIMEOUT="0")
        status, _, err = corpus("-c", "gzip", "--chart", "none", "-o", os.path.join(self.tmp, "given"),
                                "--compressor-timeout", "600",
                                *args, self.images, env=bad)
        self.assertEqual(status, 0, err)
        status, _, err = corpus("-c", "gzip", "--chart", "none", "-o", os.path.join(self.tmp, "bad"), *args,
                                self.images, env=bad)
        self.assertEqual(status, 1, err)
        self.assertIn("LUMASIFT_COMPRESSOR_TIMEOUT must be a whole number from 1 to 86400",
                      read_csv(os.path.join(self.tmp, "bad", "results.csv"))[0]["error"])
        status, out, err = corpus("--print-commands", "-c", "gzip", "--compressor-timeout", "30", *args, self.images)
        self.assertEqual(status, 0, err)
        self.assertIn(" --compressor-timeout 30 ", out)

    def test_jpegls_prices_mode_1000_with_the_tools_lumasift_codec(self):
        """RDLS_MODE 1000 runs jpegls.sh with the lumasift_codec the tool uses, over the caller's LUMASIFT_CODEC;
        a printed command names it and makes the same row."""
        if not codec_installed("jpegls"):
            self.skipTest(codec_missing("jpegls"))
        args = ["-c", "jpegls", "-t", "3", "-s", "0", "0", "-s", "1000", "1"]
        env = dict(os.environ, LUMASIFT_CODEC=os.path.join(self.tmp, "no-such-program"))
        status, _, err = corpus(*args, "--chart", "none", "-o", os.path.join(self.tmp, "out"), self.images, env=env)
        self.assertEqual(status, 0, err)
        rows = read_csv(os.path.join(self.tmp, "out", "results.csv"))
        self.assertEqual([(r["rdls_mode"], r["status"], r["roundtrip"]) for r in rows],
                         [("0", "ok", "verified"), ("1000", "ok", "verified")])
        self.assertEqual(int(rows[1]["estimate_bits"]), 8 * int(rows[1]["bytes_total"]))
        status, out, err = corpus("--print-commands", *args, "-o", os.path.join(self.tmp, "spread"), self.images)
        self.assertEqual(status, 0, err)
        line = out.splitlines()[1]
        self.assertIn(f" --lumasift-codec {CODEC_TOOL} --in-process auto ", line)
        proc = subprocess.run(["sh", "-c", line], capture_output=True, text=True, timeout=300, env=env)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        made = read_csv(os.path.join(self.tmp, "spread", "runs", "good.ppm__t3_m1000_i1.csv"))
        self.assertEqual(without_time(made), without_time(rows[1:]))

    def test_mode_1000_is_priced_by_the_builtin_codec(self):
        """lumasift's RDLS_MODE 1000 runs take LUMASIFT_COMPRESSOR = the report's codec where lumasift has it built
        in, over the caller's value, and give the rows its script gives; "" (the script) for a codec it lacks."""
        seen = os.path.join(self.tmp, "seen.txt")
        # lumasift, noting RDLS_MODE and LUMASIFT_COMPRESSOR of each run (the probe runs RDLS_MODE 0).
        noting = os.path.join(self.tmp, "noting-lumasift")
        with open(noting, "w") as f:
            f.write(f'#!/bin/sh\necho "$2:${{LUMASIFT_COMPRESSOR-unset}}" >> {shlex.quote(seen)}\n'
                    f'exec {shlex.quote(LUMASIFT)} "$@"\n')
        # lumasift with the script whatever it is given.
        scripted = os.path.join(self.tmp, "scripted-lumasift")
        with open(scripted, "w") as f:
            f.write(f'#!/bin/sh\nLUMASIFT_COMPRESSOR= exec {shlex.quote(LUMASIFT)} "$@"\n')
        os.chmod(noting, 0o755)
        os.chmod(scripted, 0o755)
        args = ["-t", "3", "-s", "1000", "1"]
        for codec in ("jpegls", "j2k", "gzip"):
            with self.subTest(codec=codec):
                if not codec_installed(codec):
                    self.skipTest(codec_missing(codec))
                if os.path.exists(seen):
                    os.remove(seen)
                caller = dict(os.environ, LUMASIFT_COMPRESSOR="not-a-codec")
                status, _, err = corpus("-c", codec, "--lumasift", noting, "--chart", "none",
                                        "-o", os.path.join(self.tmp, codec), *args, self.images, env=caller)
                self.assertEqual(status, 0, err)
                with open(seen) as f:
                    runs = sorted(ln.strip() for ln in f if ln.startswith("1000:"))
                # The codec's script where lumasift lacks the codec: asked of the build itself.
                builtin = codec != "gzip" and not builtin_missing(codec)
                self.assertEqual(runs, [f"1000:{codec if builtin else ''}"])
                status, _, err = corpus("-c", codec, "--lumasift", scripted, "--chart", "none",
                                        "-o", os.path.join(self.tmp, codec + "-sh"), *args, self.images)
                self.assertEqual(status, 0, err)
                self.assertEqual(without_time(read_csv(os.path.join(self.tmp, codec, "results.csv"))),
                                 without_time(read_csv(os.path.join(self.tmp, codec + "-sh", "results.csv"))))

    def test_jxl_effort_reaches_the_codec_alone_the_components_and_mode_1000(self):
        """--jxl-effort 9: cjxl at effort 9 for the native row and the components alike (the sizes of cjxl run here),
        RDLS_MODE 1000 priced by jxl.sh at that effort; the rows and the summary say so."""
        if not codec_installed("jxl"):
            self.skipTest(codec_missing("jxl"))
        write_ppm(os.path.join(self.images, "good.ppm"), photo(40, 30, 255, 14), 255)
        out = os.path.join(self.tmp, "out")
        status, _, err = corpus("-c", "jxl", "--jxl-effort", "9", "-t", "native,3", "-s", "0", "0", "-s", "1000", "1",
                                "--keep", "--chart", "none", "-o", out, self.images)
        self.assertEqual(status, 0, err)
        rows = read_csv(os.path.join(out, "results.csv"))
        self.assertEqual({r["codec_options"] for r in rows}, {"effort 9"})

        image = os.path.join(self.images, "good.ppm")
        self.assertEqual(int(rows[0]["bytes_total"]), jxl_size(image, 8, self.tmp, effort=9))
        self.assertNotEqual(jxl_size(image, 8, self.tmp, effort=9), jxl_size(image, 8, self.tmp),
                            "effort 9 codes as 7 does: weak fixture")
        work = os.path.join(out, "work", "good.ppm__t3_m0_i0")
        self.assertEqual([int(rows[1][f"bytes_c{k}"]) for k in (1, 2, 3)],
                         [jxl_size(os.path.join(work, f"c{k}.pgm"), d, self.tmp, effort=9)
                          for k, d in ((1, 8), (2, 9), (3, 9))])
        # The search priced its trials at effort 9 too: its total is the size of what it wrote.
        self.assertEqual(int(rows[2]["estimate_bits"]), 8 * int(rows[2]["bytes_total"]))
        with open(os.path.join(out, "summary.md"), encoding="utf-8") as f:
            self.assertIn("jxl: lossless JPEG XL (effort 9).", f.read())
        for args, text in ((["-c", "gzip", "--jxl-effort", "9"], "--jxl-effort is for jxl and jxl-joint, not gzip"),
                           (["-c", "jxl", "--jxl-effort", "10"],
                            "--jxl-effort 10: cjxl's effort from 1 to 9 expected")):
            with self.subTest(args=args):
                self.assertEqual(corpus(*args, "-o", out, self.images)[::2], (2, f"lumasift_corpus: {text}\n"))

    def test_jpegls_refusals(self):
        """Where the built-in JPEG-LS cannot run, nothing runs, and the message says why."""
        without = os.path.join(self.tmp, "lumasift_codec")
        with open(without, "w") as f:
            # A lumasift_codec built without CharLS.
            f.write("#!/bin/sh\necho >&2; echo 'lumasift_codec ERROR: codec jpegls is not available: this build of "
                    "lumasift was made without CharLS (Debian package libcharls-dev) (lumasift_codec --help shows the "
                    "usage)' >&2\nexit 2\n")
        os.chmod(without, 0o755)
        broken = os.path.join(self.tmp, "modules", "lumasift")
        os.makedirs(broken)
        with open(os.path.join(broken, "__init__.py"), "w") as f:
            f.write("raise ImportError('built for another interpreter')\n")
        absent = os.path.join(self.tmp, "absent")
        cases = [
            (["--lumasift-codec", absent], None,
             f"codec jpegls: {absent} is not an executable program; or choose another with -c"),
            (["--lumasift-codec", without], None,
             f"codec jpegls: {without} cannot code it: codec jpegls is not available: this build of lumasift was "
             "made without CharLS (Debian package libcharls-dev); or choose another with -c"),
            (["--in-process", "yes"], os.path.dirname(broken),
             "--in-process yes: the Python module lumasift does not import here (ImportError: built for another "
             "interpreter)"),
        ]
        for args, path, message in cases:
            with self.subTest(args=args):
                if "--lumasift-codec" not in args and not codec_installed("jpegls"):
                    self.skipTest(codec_missing("jpegls"))
                env = dict(os.environ, PYTHONPATH=path) if path else None
                status, _, err = corpus("-c", "jpegls", *args, "-o", os.path.join(self.tmp, "out"), self.images,
                                        env=env)
                self.assertEqual((status, err), (2, f"lumasift_corpus: {message}\n"))
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "out")))
        status, out, _ = corpus("--check", "--lumasift-codec", without, "--in-process", "no")
        self.assertEqual(status, 0)
        self.assertIn(f"codec jpegls: not ready: {without} cannot code it: codec jpegls is not available", out)
        self.assertIn(f"tables and PNM files: {HELPER}\n", out)

    def test_usage_errors(self):
        cases = [
            (["-t", "4", self.images], "unknown transform 4"),
            (["-s", "7", "1", self.images], "unknown RDLS_MODE 7"),
            (["-j", "0", self.images], "-j needs"),
            (["--compressor-jobs", "0", self.images], "--compressor-jobs needs a number from 1 to 64"),
            (["--compressor-timeout", "86401", self.images],
             "--compressor-timeout needs a number of seconds from 1 to 86400"),
            (["--run", self.images], "--run makes one run"),
        ]
        for args, text in cases:
            with self.subTest(args=args[:2]):
                status, _, err = corpus("-c", "gzip", "-o", os.path.join(self.tmp, "out"), *args)
                self.assertEqual(status, 2)
                self.assertIn(text, err)
        # What argparse refuses: one line naming the argument and what is allowed, as the other tools say it.
        status, out, err = corpus("-c", "gzip", "--chart", "pie", self.images)
        self.assertEqual((status, out), (2, ""))
        self.assertEqual(err, "lumasift_corpus: argument --chart: invalid choice: 'pie' (choose from 'auto', 'none') "
                              "(lumasift_corpus --help shows the usage)\n")
        # An image or list that cannot be read: status 255, naming it and the system's reason; nothing written.
        absent = os.path.join(self.tmp, "absent.ppm")
        for args, what in (([absent], "input"), (["-l", absent], "list")):
            with self.subTest(missing=what):
                status, out, err = corpus("-c", "gzip", "-o", os.path.join(self.tmp, "never"), *args)
                self.assertEqual((status, out), (255, ""))
                self.assertEqual(err, f"lumasift_corpus: Cannot open {what} '{absent}': No such file or directory\n")
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "never")))
        # --help and --version on standard output, status 0; the version is the one CMakeLists.txt sets.
        status, out, err = corpus("--help")
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith("usage: lumasift_corpus "), out)
        with open(os.path.join(SOURCE_DIR, "CMakeLists.txt"), encoding="utf-8") as f:
            version = re.search(r"^project\(lumasift VERSION ([0-9.]+)", f.read(), re.M).group(1)
        self.assertEqual(corpus("--version"), (0, f"lumasift_corpus {version}\n", ""))
        # A codec whose tools are not on PATH: nothing runs, and the message names them and their package.
        empty = os.path.join(self.tmp, "empty")
        os.makedirs(empty)
        status, _, err = corpus("-c", "jxr", "-o", os.path.join(self.tmp, "out"), self.images,
                                env=dict(os.environ, PATH=empty))
        self.assertEqual((status, err), (2, "lumasift_corpus: codec jxr needs JxrEncApp, JxrDecApp (Debian package "
                                            "libjxr-tools); or choose another with -c\n"))


if __name__ == "__main__":
    # ctest runs this file: the tests of every test_*.py beside it.
    tests = unittest.defaultTestLoader.discover(os.path.dirname(os.path.abspath(__file__)), pattern="test_*.py")
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(tests).wasSuccessful() else 1)
