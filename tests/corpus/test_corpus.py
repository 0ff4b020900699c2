#!/usr/bin/env python3
"""Tests of tools/lumasift_corpus against the built lumasift and lumasift_restore.

Run by ctest (test "corpus"), which passes the programs in LUMASIFT_BIN and
LUMASIFT_RESTORE_BIN and the project in LUMASIFT_SOURCE_DIR.
"""

import csv
import math
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

SOURCE_DIR = os.environ.get("LUMASIFT_SOURCE_DIR",
                            os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
LUMASIFT = os.environ.get("LUMASIFT_BIN", os.path.join(SOURCE_DIR, "build", "lumasift"))
RESTORE = os.environ.get("LUMASIFT_RESTORE_BIN", os.path.join(SOURCE_DIR, "build", "lumasift_restore"))
SCRIPT = os.path.join(SOURCE_DIR, "tools", "lumasift_corpus")
SKIP_MESSAGE = "Output component would exceed 16 bits per sample"
NAMES = {0: "RGB", 1: "RCT", 2: "YCoCg-R", 3: "RDgDb", 5: "LDgEb"}


def corpus(*args, cwd=None):
    """Runs the script; returns (exit status, stdout, stderr)."""
    proc = subprocess.run([sys.executable, SCRIPT, "--lumasift", LUMASIFT, "--restore", RESTORE] + list(args),
                          cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)
    return proc.returncode, proc.stdout, proc.stderr


def have_converter():
    status, out, _ = corpus("--check")
    assert status == 0, out
    return "PNG converter: none" not in out


# ---------------------------------------------------------------- fixtures

def photo(width, height, top, seed):
    """RGB samples up to top: smooth, correlated channels with some noise, row by row."""
    state = seed
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            noise = (state >> 16) % 9 - 4
            base = (x * 7 + y * 5) / (width * 7 + height * 5)
            g = base * 0.8 + 0.1 + noise / 255
            r = g * 0.9 + 0.05 * math.sin(x / 3)
            b = g * 0.7 + 0.1 * math.cos(y / 4)
            row.append([min(top, max(0, round(v * top))) for v in (r, g, b)])
        rows.append(row)
    return rows


def write_ppm(path, rows, maxval):
    height, width = len(rows), len(rows[0])
    form = ">%dH" if maxval > 255 else "%dB"
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n%d\n" % (width, height, maxval))
        for row in rows:
            flat = [v for px in row for v in px]
            f.write(struct.pack(form % len(flat), *flat))


def png_chunk(tag, data):
    return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)


def write_png(path, rows, depth):
    height, width = len(rows), len(rows[0])
    form = ">%dH" if depth == 16 else "%dB"
    raw = b"".join(b"\x00" + struct.pack(form % (3 * width), *[v for px in row for v in px]) for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, 2, 0, 0, 0))
                + png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b""))


def read_png(path):
    """(width, height) of a PNG after checking its signature, chunk CRCs and image data."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
    at, chunks = 8, []
    while at < len(data):
        length, tag = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        assert crc == zlib.crc32(tag + body) & 0xFFFFFFFF, f"bad CRC of {tag}"
        chunks.append((tag, body))
        at += 12 + length
    assert chunks[0][0] == b"IHDR" and chunks[-1][0] == b"IEND"
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    assert interlace == 0
    pixels = zlib.decompress(b"".join(b for t, b in chunks if t == b"IDAT"))
    assert len(pixels) == height * (1 + (width * channels * depth + 7) // 8)
    return width, height


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def without_time(rows):
    return [{k: v for k, v in r.items() if k != "seconds"} for r in rows]


def markdown_tables(text):
    """{first line of the section before it: rows of cells} for every table of a markdown file."""
    tables, title, current = {}, "bpp", None
    for line in text.splitlines():
        if line.startswith("## "):
            title = line[3:]
        if line.startswith("|"):
            cells = [c.strip() for c in line.strip("|").split(" | ")]
            if current is None:
                current = tables.setdefault(title, [])
            if not set(line) <= set("|-: "):
                current.append(cells)
        else:
            current = None
    return tables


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
        keys = [(r["image"], int(r["transform"]), int(r["rdls_mode"]), int(r["iterations"])) for r in self.rows]
        self.assertEqual(keys, [(i, t, m, n) for i in self.images() for t in (0, 1, 2, 3, 5)
                                for (m, n) in ((0, 0), (3, 1))])
        for r in self.rows:
            with self.subTest(image=r["image"], transform=r["transform"], setting=(r["rdls_mode"], r["iterations"])):
                self.assertEqual(r["transform_name"], NAMES[int(r["transform"])])
                self.assertEqual(r["codec"], "gzip")
                if r["image"] == "sixteen.png" and r["transform"] != "0":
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
            tables = markdown_tables(f.read())
        bpp = {(r["transform_name"], f"{r['rdls_mode']} {r['iterations']}", r["image"]): float(r["bpp"])
               for r in self.rows if r["status"] == "ok"}
        images = self.images()
        # The mean compares like with like: only images with a result in every row.
        common = [i for i in images if all((NAMES[t], s, i) in bpp for t in NAMES for s in ("0 0", "3 1"))]
        self.assertEqual(common, [i for i in images if i != "sixteen.png"])

        def value(cell):
            return float(cell.strip("*"))

        table = tables["bpp"]
        self.assertEqual(table[0], ["transform", "setting"] + images + ["mean"])
        lines = table[1:]
        self.assertEqual([(c[0], c[1]) for c in lines], [(NAMES[t], s) for t in NAMES for s in ("0 0", "3 1")])
        for col, image in enumerate(images + ["mean"], 2):
            with self.subTest(column=image):
                expected = []
                for cells in lines:
                    key = (cells[0], cells[1])
                    if image == "mean":
                        want = sum(bpp[(*key, i)] for i in common) / len(common)
                    else:
                        want = bpp.get((*key, image))
                    if want is None:
                        self.assertEqual(cells[col], "skipped")
                    else:
                        self.assertAlmostEqual(value(cells[col]), want, delta=0.00005)
                    expected.append(want)
                best = min(v for v in expected if v is not None)
                bold = [cells[col].startswith("**") for cells in lines]
                self.assertEqual(bold, [v is not None and abs(v - best) < 1e-9 for v in expected])

        gains = tables["Gain of RDLS over the plain transform"]
        self.assertEqual(gains[0], table[0])
        self.assertEqual([c[0] for c in gains[1:]], [NAMES[t] for t in NAMES])
        for cells in gains[1:]:
            self.assertEqual(cells[1], "3 1")
            for col, image in enumerate(images + ["mean"], 2):
                with self.subTest(transform=cells[0], column=image):
                    if image == "mean":
                        plain = sum(bpp[(cells[0], "0 0", i)] for i in common) / len(common)
                        rdls = sum(bpp[(cells[0], "3 1", i)] for i in common) / len(common)
                    elif (cells[0], "0 0", image) in bpp:
                        plain, rdls = bpp[(cells[0], "0 0", image)], bpp[(cells[0], "3 1", image)]
                    else:
                        self.assertEqual(cells[col], "–")
                        continue
                    match = re.fullmatch(r"([+-]\d+\.\d\d) %", cells[col])
                    self.assertIsNotNone(match, cells[col])
                    self.assertAlmostEqual(float(match.group(1)), 100 * (plain - rdls) / plain, delta=0.005)
        # RGB has no lifting step to filter: RDLS can change nothing there.
        self.assertTrue(all(c == "+0.00 %" for c in gains[1][2:]), gains[1])

    def test_chart_is_a_png(self):
        width, height = read_png(os.path.join(self.out, "bpp.png"))
        self.assertGreater(width * height, 100 * 100)

    def test_merge_rebuilds_the_outputs(self):
        """The per-run files merge into the same CSV and summary; the built-in chart is a valid PNG too."""
        merged = os.path.join(self.tmp, "merged")
        status, _, err = corpus("--merge", "--chart", "builtin", "-o", merged, os.path.join(self.out, "runs"))
        self.assertEqual(status, 0, err)
        self.assertIn("chart: built-in", err)
        for name in ("results.csv", "summary.md"):
            with open(os.path.join(self.out, name), "rb") as a, open(os.path.join(merged, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        self.assertEqual(read_png(os.path.join(merged, "bpp.png")), (800, 450))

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
        status, _, err = corpus("-c", "gzip", "-t", "3", "-o", os.path.join(self.tmp, out), *args, self.images)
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
            # The real restore, then one sample changed.
            f.write("#!/bin/sh\n%s \"$@\" || exit\nprintf '\\001' | dd of=\"$5\" bs=1 seek=20 conv=notrunc 2>/dev/null\n"
                    % shlex.quote(RESTORE))
        os.chmod(fake, 0o755)
        status, _, err = corpus("-c", "gzip", "-t", "3", "-s", "0", "0", "--restore", fake,
                                "-o", os.path.join(self.tmp, "out"), self.images)
        self.assertEqual(status, 1, err)
        rows = read_csv(os.path.join(self.tmp, "out", "results.csv"))
        self.assertEqual([(r["status"], r["error"], r["bpp"]) for r in rows],
                         [("failed", "the restored image differs from the input", "")])

    def test_compressor_mode_runs_in_its_folder(self):
        """RDLS_MODE 1000 finds the codec's script in the run's folder and is priced by it."""
        status, err, rows = self.run_corpus("out", "-s", "1000", "1")
        self.assertEqual(status, 0, err)
        self.assertEqual([(r["rdls_mode"], r["status"], r["roundtrip"]) for r in rows], [("1000", "ok", "verified")])

    def test_usage_errors(self):
        cases = [
            (["-t", "4", self.images], "unknown transform 4"),
            (["-s", "7", "1", self.images], "unknown RDLS_MODE 7"),
            ([os.path.join(self.tmp, "absent")], "no such image or folder"),
            (["-j", "0", self.images], "-j needs"),
            (["--run", self.images], "--run makes one run"),
        ]
        for args, text in cases:
            with self.subTest(args=args[:2]):
                status, _, err = corpus("-c", "gzip", "-o", os.path.join(self.tmp, "out"), *args)
                self.assertEqual(status, 2)
                self.assertIn(text, err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
