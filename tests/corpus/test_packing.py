"""Level packing in a study: the runs on the packed image where the library tries packing (native+packing and each
transform x setting), their tables' bytes in their sizes, their round trips by the record, the automatic rows and
the best in hindsight over them, the summary's rows with packing; and a study of images where packing is not tried
gives the very outputs of one without packing."""

import os
import random
import shutil
import subprocess
import tempfile
import unittest

from corpus_support import RESTORE, corpus, markdown_tables, photo, read_csv, read_pnm, use_helper_library, \
    without_time, write_ppm

use_helper_library()
from corpus.auto import with_auto_codec  # noqa: E402
from corpus.tables import Tables  # noqa: E402
from test_summary import row  # noqa: E402

ARGS = ["-c", "gzip", "-t", "native,0,3,auto", "-s", "0", "0", "-s", "3", "1", "--chart", "none"]
SETTINGS = [("0", "0"), ("3", "1")]


def sparse_photo():
    """A 12-bit photo of 8-bit content, its 256 levels spread unevenly over the 4,096."""
    levels = sorted(random.Random(3).sample(range(4096), 256))
    return [[[levels[v] for v in px] for px in line] for line in photo(20, 14, 255, 5)]


def dense_photo():
    """An 8-bit image of noise, which uses most levels of each channel: packing is not tried."""
    rng = random.Random(7)
    return [[[rng.randrange(256) for _ in range(3)] for _ in range(24)] for _ in range(24)]


def record_fields(path):
    """The named fields of the record line of a log."""
    with open(path, encoding="utf-8") as f:
        line = [ln for ln in f.read().split("\n") if ln][-1]
    tag, *fields = line.split("\t")
    return tag, dict(f.split("=", 1) for f in fields)


class PackedStudy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="lumasift-corpus-packing-")
        cls.images = os.path.join(cls.tmp, "images")
        os.makedirs(cls.images)
        write_ppm(os.path.join(cls.images, "sparse.ppm"), sparse_photo(), 4095)
        write_ppm(os.path.join(cls.images, "dense.ppm"), dense_photo(), 255)
        cls.out = os.path.join(cls.tmp, "out")
        cls.status, _, cls.stderr = corpus(*ARGS, "-j", "2", "--keep", "-o", cls.out, cls.images, packing=None)
        cls.rows = read_csv(os.path.join(cls.out, "results.csv"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def runs(self, image):
        return [(r["transform"], r["rdls_mode"], r["iterations"], r["packing"]) for r in self.rows
                if r["image"] == image and r["transform"] != "auto"]

    def test_packed_runs_where_the_library_tries_packing(self):
        self.assertEqual(self.status, 0, self.stderr)
        unpacked = [("native", "", ""), ("0", "0", "0"), ("3", "0", "0"), ("3", "3", "1")]
        self.assertEqual(self.runs("sparse.ppm"), [run + (p,) for run in unpacked for p in ("", "packed")])
        self.assertEqual(self.runs("dense.ppm"), [run + ("",) for run in unpacked])
        for r in self.rows:
            if r["packing"] != "packed":
                if r["transform"] != "auto":
                    self.assertEqual(r["table_bits"], "", r)
                continue
            with self.subTest(run=(r["transform"], r["rdls_mode"], r["iterations"])):
                self.assertEqual((r["status"], r["roundtrip"], r["depth"]), ("ok", "verified", "12"))
                name = {"native": "sparse.ppm__native_packed"}.get(
                    r["transform"], f"sparse.ppm__t{r['transform']}_m{r['rdls_mode']}_i{r['iterations']}_packed")
                work = os.path.join(self.out, "work", name)
                # The tables' bits are the record's, and their bytes are in the run's size.
                tag, fields = record_fields(os.path.join(work, "filters.txt"))
                self.assertEqual((tag, fields["table_bits"], fields["maxval"]), ("lumasift-record 1",
                                                                                 r["table_bits"], "4095"))
                coded = ["rgb.gz"] if r["transform"] == "native" else ["c1.gz", "c2.gz", "c3.gz"]
                tables = (int(r["table_bits"]) + 7) // 8
                self.assertEqual(int(r["bytes_total"]),
                                 sum(os.path.getsize(os.path.join(work, c)) for c in coded) + tables)
                # The decoded components restore the input by the record alone.
                restored = os.path.join(self.tmp, name + ".ppm")
                proc = subprocess.run([RESTORE, "filters.txt", "c1.decoded.pgm", "c2.decoded.pgm", "c3.decoded.pgm",
                                       restored], cwd=work, capture_output=True, text=True)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertIn("checked against the record: the components and the restored image match", proc.stdout)
                self.assertEqual(read_pnm(restored), read_pnm(os.path.join(self.images, "sparse.ppm")))

    def test_automatic_rows_and_hindsight_take_packed_candidates(self):
        sparse = [r for r in self.rows if r["image"] == "sparse.ppm"]
        candidates = [r for r in sparse if r["transform"] != "auto"]
        med, codec = [r for r in sparse if r["transform"] == "auto"]
        self.assertTrue(med["chosen"].endswith(" packed"), med["chosen"])  # the MED entropy prefers the packed
        least = min(candidates, key=lambda r: int(r["bytes_total"]))
        name = "native+packing" if least["transform"] == "native" else \
            f"{least['transform']} {least['rdls_mode']} {least['iterations']} packed"
        self.assertEqual((codec["chosen"], codec["bytes_total"], codec["table_bits"]),
                         (name, least["bytes_total"], least["table_bits"]))
        transform, mode, iterations, _ = med["chosen"].split()
        [named] = [r for r in candidates if (r["transform"], r["rdls_mode"], r["iterations"], r["packing"]) ==
                   (transform, mode, iterations, "packed")]
        self.assertEqual((med["bytes_total"], med["extra_bits"], med["filters"]),
                         (named["bytes_total"], named["extra_bits"], named["filters"]))

        with open(os.path.join(self.out, "summary.md"), encoding="utf-8") as f:
            tables = markdown_tables(f.read())
        summary, bpp = tables["Summary"][0], tables["Bits per pixel"][0]
        rows = {r[0]: r for r in summary[1:]}
        for name in ("codec alone, with packing", "RDgDb, RDLS MED, 1 sweep, with packing", "RGB, with packing"):
            self.assertIn(name, rows)
        hindsight = float(rows["best in hindsight"][1])
        self.assertTrue(all(hindsight <= float(rows[n][1]) for n in rows if rows[n][1] != "–"), rows)
        # The per-image table names the packed runs; the dense image has none.
        packed = [r for r in bpp[1:] if "packed" in r[0] or r[0] == "native+packing"]
        self.assertEqual([r[:2] for r in packed], [["native+packing", "–"], ["RGB packed", "0 0"],
                                                   ["RDgDb packed", "0 0"], ["RDgDb packed", "3 1"]])
        dense = bpp[0].index("dense.ppm")
        self.assertTrue(all(r[dense] == "–" for r in packed), packed)

    def test_printed_commands_make_the_same_packed_rows(self):
        out = os.path.join(self.tmp, "spread")
        status, printed, err = corpus(*ARGS, "--print-commands", "-o", out, os.path.join(self.images, "sparse.ppm"),
                                      packing=None)
        self.assertEqual(status, 0, err)
        commands = printed.splitlines()
        self.assertEqual(sum("--packing on" in c for c in commands), 4)
        for command in commands:
            proc = subprocess.run(command, shell=True, capture_output=True, text=True)
            self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(corpus("--merge", "-o", out, "--chart", "none")[0], 0)
        merged = read_csv(os.path.join(out, "results.csv"))
        self.assertEqual(without_time(merged), without_time([r for r in self.rows if r["image"] == "sparse.ppm"]))


class PackedFit(unittest.TestCase):
    """-t fit where packing is tried: the fit runs on the image and on the packed image (lumasift_choose -t fit -p
    on), the packed row with its tables' bytes, restored by its record, a candidate of auto MED and a row of the
    summary of its own."""

    def test_fit_runs_on_the_packed_image_too(self):
        tmp = tempfile.mkdtemp(prefix="lumasift-corpus-packed-fit-")
        self.addCleanup(shutil.rmtree, tmp, True)
        image = os.path.join(tmp, "sparse.ppm")
        write_ppm(image, sparse_photo(), 4095)
        out = os.path.join(tmp, "out")
        status, _, err = corpus("-c", "gzip", "-t", "fit,auto", "-s", "3", "1", "--chart", "none", "-o", out, image,
                                packing=None)
        self.assertEqual(status, 0, err)
        rows = read_csv(os.path.join(out, "results.csv"))
        fit = {r["packing"]: r for r in rows if r["transform"] == "-1"}
        self.assertEqual(sorted(fit), ["", "packed"])
        for r in fit.values():
            self.assertEqual((r["transform_name"], r["status"], r["roundtrip"]), ("fit", "ok", "verified"), r)
        packed = fit["packed"]
        self.assertGreater(int(packed["table_bits"]), 0)
        self.assertTrue(os.path.isfile(os.path.join(out, "runs", "sparse.ppm__tfit_m3_i1_packed.csv")))
        [auto] = [r for r in rows if r["transform_name"] == "auto MED"]
        self.assertEqual((auto["chosen"], auto["bytes_total"]), ("-1 3 1 packed", packed["bytes_total"]))
        with open(os.path.join(out, "summary.md"), encoding="utf-8") as f:
            tables = markdown_tables(f.read())
        self.assertEqual([cells[:2] for cells in tables["Bits per pixel"][0][1:3]], [["fit", "3 1"],
                                                                                     ["fit packed", "3 1"]])
        names = [cells[0] for cells in tables["Automatic choice"][0][1:]]
        self.assertIn("best fixed: fit, RDLS MED, 1 sweep, with packing", names)


class NotTried(unittest.TestCase):
    def test_images_where_packing_is_not_tried_give_the_outputs_without_packing(self):
        tmp = tempfile.mkdtemp(prefix="lumasift-corpus-dense-")
        self.addCleanup(shutil.rmtree, tmp, True)
        image = os.path.join(tmp, "dense.ppm")
        write_ppm(image, dense_photo(), 255)
        outputs = []
        for packing in (None, "off"):
            out = os.path.join(tmp, f"out-{packing}")
            status, _, err = corpus(*ARGS, "-o", out, image, packing=packing)
            self.assertEqual(status, 0, err)
            found = {}
            for name in ("results.csv", "summary.md", "summary.tex", "estimate.csv"):
                with open(os.path.join(out, name), encoding="utf-8") as f:
                    found[name] = f.read()
            found["results.csv"] = without_time(read_csv(os.path.join(out, "results.csv")))
            found["summary.md"] = found["summary.md"].split("## Time of lumasift")[0]
            outputs.append(found)
        self.assertEqual(outputs[0], outputs[1])
        self.assertNotIn("packing", outputs[0]["summary.md"])


class Synthetic(unittest.TestCase):
    """Packed rows on one image of two: the rows with packing fall back to the unpacked run where packing was not
    tried, and the best in hindsight and auto CODEC take native+packing where it is the least."""

    def test_rows_with_packing_and_hindsight(self):
        pixels = (100, 100)
        rows = [row("a.ppm", "native", 1000, pixels), row("a.ppm", "native", 600, pixels, packing="packed",
                                                          table_bits="90"),
                row("a.ppm", 3, 900, pixels, (3, 1)), row("a.ppm", 3, 650, pixels, (3, 1), packing="packed",
                                                         table_bits="90"),
                row("b.ppm", "native", 1000, pixels), row("b.ppm", 3, 950, pixels, (3, 1))]
        rows += [row(i, "auto", 650 if i == "a.ppm" else 950, pixels, transform_name="auto MED",
                     chosen="3 3 1 packed" if i == "a.ppm" else "3 3 1") for i in ("a.ppm", "b.ppm")]
        rows = with_auto_codec(rows)
        codec = {r["image"]: r["chosen"] for r in rows if r["transform_name"] == "auto CODEC"}
        self.assertEqual(codec, {"a.ppm": "native+packing", "b.ppm": "3 3 1"})
        t = Tables(rows)
        summary = {r.name: r for r in t.summary_rows()}
        packed = summary["RDgDb, RDLS MED, 1 sweep, with packing"]
        self.assertEqual(packed.lines, {"a.ppm": (3, (3, 1), "packed"), "b.ppm": (3, (3, 1))})
        self.assertEqual(summary["codec alone, with packing"].lines,
                         {"a.ppm": ("native", None, "packed"), "b.ppm": ("native", None)})
        self.assertEqual(summary["best in hindsight"].lines, {"a.ppm": ("native", None, "packed"),
                                                              "b.ppm": (3, (3, 1))})
        self.assertEqual(summary["auto MED"].chosen["a.ppm"], (3, (3, 1), "packed"))
        self.assertEqual(summary["best fixed: RDgDb, RDLS MED, 1 sweep, with packing"].lines, packed.lines)
        stats = t.statistics(summary["best in hindsight"])
        self.assertAlmostEqual(stats[0], (40.0 + 5.0) / 2)
        self.assertTrue(all(stats[0] >= t.statistics(summary[n])[0] for n in ("auto MED", "auto CODEC")))


if __name__ == "__main__":
    unittest.main()
