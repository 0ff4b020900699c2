"""The summary on tables of synthetic results: no automatic row beats the best in hindsight, the statistics are
their arithmetic, the best fixed setting is the one of the best mean gain, small images are named, and the LaTeX
table escapes what it prints."""

import random
import re
import unittest

from corpus_support import use_helper_library

use_helper_library()
from corpus.auto import with_auto_codec  # noqa: E402
from corpus.results import CSV_FIELDS  # noqa: E402
from corpus.summary import summary_latex, summary_section  # noqa: E402
from corpus.tables import Tables  # noqa: E402

LINES = [(1, (0, 0)), (1, (3, 1)), (3, (0, 0)), (3, (3, 1)), (5, (0, 0))]


def row(image, transform, size, pixels, setting=None, **fields):
    r = dict.fromkeys(CSV_FIELDS, "")
    width, height = pixels
    r.update(image=image, transform=str(transform), codec="j2k", status="ok", width=str(width), height=str(height),
             depth="8", bytes_total=str(size), bpp=f"{8 * size / (width * height):.6f}", roundtrip="verified", **fields)
    if setting is not None:
        r.update(transform_name="", rdls_mode=str(setting[0]), iterations=str(setting[1]))
    return r


def corpus_rows(sizes, pixels, med_choice):
    """Rows of {image: {line or native: bytes}}, auto MED taking med_choice[image], auto CODEC derived."""
    rows = []
    for image, by_line in sizes.items():
        for line, size in by_line.items():
            if line == "native":
                rows.append(row(image, "native", size, pixels[image]))
            else:
                rows.append(row(image, line[0], size, pixels[image], line[1]))
        chosen = med_choice[image]
        rows.append(row(image, "auto", by_line[chosen], pixels[image], transform_name="auto MED",
                        chosen=f"{chosen[0]} {chosen[1][0]} {chosen[1][1]}"))
    return with_auto_codec(rows)


def statistics(tables):
    return {r.name: tables.statistics(r) for r in tables.summary_rows()}


class Summary(unittest.TestCase):
    def test_no_automatic_row_beats_the_best_in_hindsight(self):
        """On many random corpora, the codec alone best on some images: image by image, and so in every figure."""
        rng = random.Random(36)
        for case in range(40):
            images = [f"i{k}.ppm" for k in range(rng.randint(1, 6))]
            pixels = {i: (rng.randint(8, 300), rng.randint(8, 300)) for i in images}
            sizes = {i: {ln: rng.randint(900, 1100) for ln in ["native"] + LINES} for i in images}
            tables = Tables(corpus_rows(sizes, pixels, {i: rng.choice(LINES) for i in images}))
            rows = {r.name: r for r in tables.summary_rows()}
            hindsight = rows["best in hindsight"]
            for image in images:
                best = tables.total_bytes(hindsight.lines[image], image)
                self.assertEqual(best, min(sizes[image].values()), (case, image))
                for name in ("auto MED", "auto CODEC", "codec alone"):
                    self.assertLessEqual(best, tables.total_bytes(rows[name].lines[image], image), (case, name))
            found = statistics(tables)
            for name in ("auto MED", "auto CODEC", "codec alone"):
                mean, total, middle, (worst, _) = found[name]
                best = found["best in hindsight"]
                self.assertGreaterEqual(best[0], mean - 1e-9)
                self.assertGreaterEqual(best[1], total - 1e-9)
                self.assertGreaterEqual(best[2], middle - 1e-9)
                self.assertGreaterEqual(best[3][0], worst - 1e-9)

    def test_statistics_and_the_best_fixed_setting(self):
        """Three images of different sizes: RDgDb gains most on the mean of the images, RCT on the total bytes
        (the large image), LDgEb loses on the small one."""
        pixels = {"big.ppm": (200, 100), "mid.ppm": (80, 70), "small.ppm": (70, 66)}
        sizes = {"big.ppm": {"native": 20000, LINES[0]: 19000, LINES[2]: 19800, LINES[4]: 19900},
                 "mid.ppm": {"native": 2000, LINES[0]: 2000, LINES[2]: 1800, LINES[4]: 1950},
                 "small.ppm": {"native": 500, LINES[0]: 500, LINES[2]: 450, LINES[4]: 520}}
        rows = []
        for image, by_line in sizes.items():
            rows += [row(image, "native", by_line["native"], pixels[image])]
            rows += [row(image, ln[0], size, pixels[image], ln[1]) for ln, size in by_line.items() if ln != "native"]
        tables = Tables(rows)
        names = [r.name for r in tables.summary_rows()]
        self.assertEqual(names, ["codec alone", "RCT, plain", "RDgDb, plain", "LDgEb, plain",
                                 "best fixed: RDgDb, plain", "best in hindsight"])
        found = statistics(tables)
        self.assertEqual(found["codec alone"], (0.0, 0.0, 0.0, (0.0, "big.ppm")))
        gains = {"big.ppm": 1.0, "mid.ppm": 10.0, "small.ppm": 10.0}
        mean, total, middle, worst = found["RDgDb, plain"]
        self.assertAlmostEqual(mean, 7.0)
        self.assertAlmostEqual(total, 100 * (22500 - 22050) / 22500)
        self.assertAlmostEqual(middle, 10.0)
        self.assertEqual(worst[1], "big.ppm")
        self.assertAlmostEqual(worst[0], gains["big.ppm"])
        # RCT: the better total (the large image), the poorer mean.
        self.assertGreater(found["RCT, plain"][1], total)
        self.assertLess(found["RCT, plain"][0], mean)
        mean, total, middle, (worst, image) = found["LDgEb, plain"]
        self.assertEqual((image, round(worst, 6)), ("small.ppm", -4.0))
        self.assertAlmostEqual(middle, 0.5)
        # No image of at most 64 x 64 pixels in the means: no note; one: named.
        self.assertNotIn("at most 4096 pixels", "\n".join(summary_section(tables)))
        small = Tables(rows + [row("tiny_&%.ppm", "native", 100, (64, 64))]
                       + [row("tiny_&%.ppm", ln[0], 90, (64, 64), ln[1]) for ln in (LINES[0], LINES[2], LINES[4])])
        self.assertIn("Images of at most 4096 pixels (64 × 64), tiny_&%.ppm: a codec's fixed overhead",
                      "\n".join(summary_section(small)))

    def test_latex_table(self):
        pixels = {"a_b&c%.ppm": (40, 30), "d#e$.ppm": (40, 30)}
        sizes = {"a_b&c%.ppm": {"native": 1000, LINES[0]: 1100, LINES[2]: 950},
                 "d#e$.ppm": {"native": 1000, LINES[0]: 900, LINES[2]: 990}}
        tables = Tables(corpus_rows(sizes, pixels, {i: LINES[0] for i in sizes}))
        tex = summary_latex(tables)
        lines = tex.splitlines()
        self.assertEqual(lines[2:6], [r"\begin{tabular}{lrrrrl}", r"\toprule",
                                      r"Row & Mean bpp & Mean gain (\%) & Total gain (\%) & Median gain (\%) & "
                                      r"Worst image (\%) \\", r"\midrule"])
        self.assertEqual(lines[-2:], [r"\bottomrule", r"\end{tabular}"])
        self.assertTrue(tex.endswith("\n"))
        body = lines[6:-2]
        self.assertEqual([b.split(" & ")[0] for b in body],
                         ["codec alone", "RCT, plain", "RDgDb, plain", "best fixed: RDgDb, plain", "auto MED",
                          "auto CODEC", "best in hindsight"])
        self.assertIn(r"$-10.00$ (a\_b\&c\%.ppm) \\", body[1])
        self.assertIn(r"(d\#e\$.ppm)", body[2])
        for line in body:
            self.assertTrue(line.endswith(r" \\"), line)
            # Every special character escaped, outside the numbers' $...$.
            self.assertIsNone(re.search(r"(?<!\\)[&%#_]", re.sub(r" & ", "", line.replace(r"\\", ""))), line)


if __name__ == "__main__":
    unittest.main(verbosity=2)
