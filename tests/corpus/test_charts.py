"""The corpus charts: rows far from the rest (RGB) left out of their scales and marked as cut, the codec alone always
on the axis, rows named in words, and the same files from the same results in every format."""

import os
import shutil
import tempfile
import unittest

from corpus_support import have_matplotlib, read_png, use_helper_library

use_helper_library()
from corpus.charts import chart_data, chart_files, draw_charts, far_from_the_rest  # noqa: E402
from corpus.results import CSV_FIELDS  # noqa: E402
from corpus.tables import Tables  # noqa: E402

IMAGES = ("a.ppm", "b.ppm", "c.ppm")


def rows_of(bpp):
    """Result rows of {(transform, setting or None): [bpp of each image]}, 100 x 100 pixels each."""
    rows = []
    for (transform, setting), values in bpp.items():
        for image, value in zip(IMAGES, values):
            row = dict.fromkeys(CSV_FIELDS, "")
            row.update(image=image, transform=str(transform), codec="gzip", status="ok", width="100",
                       height="100", depth="8", bytes_total=str(round(value * 10000 / 8)), bpp=f"{value:.6f}")
            if setting is not None:
                row.update(rdls_mode=str(setting[0]), iterations=str(setting[1]), seconds="0.100")
            rows.append(row)
    return rows


# Transforms within a few tenths of a per cent of each other and of the
# codec alone, and RGB 15 % above them.
NEAR = {("native", None): [10.40, 10.50, 10.45],
        (1, (0, 0)): [10.38, 10.47, 10.44], (1, (3, 1)): [10.36, 10.44, 10.42],
        (3, (0, 0)): [10.41, 10.52, 10.47], (3, (3, 1)): [10.39, 10.49, 10.46],
        (5, (0, 0)): [10.35, 10.45, 10.40], (5, (3, 1)): [10.35, 10.45, 10.40]}
FAR_RGB = {**NEAR, (0, (0, 0)): [11.96, 12.08, 12.02]}
WORDS = ["codec alone", "RGB", "RCT, plain", "RCT, RDLS MED, 1 sweep", "RDgDb, plain", "RDgDb, RDLS MED, 1 sweep",
         "LDgEb, plain", "LDgEb, RDLS MED, 1 sweep", "best fixed: LDgEb, plain", "best in hindsight"]


class Charts(unittest.TestCase):
    def charts(self, bpp):
        bars, gains = chart_data(Tables(rows_of(bpp)), "out")
        cut_bars = {label for label, c in zip(bars["labels"], bars["cut"]) if c}
        cut_rows = {r for r, c in zip(gains["rows"], gains["cut"]) if c}
        return bars, gains, cut_bars, cut_rows

    def test_a_far_rgb_row_is_left_out_of_both_scales(self):
        bars, gains, cut_bars, cut_rows = self.charts(FAR_RGB)
        self.assertEqual(bars["labels"], WORDS)
        self.assertEqual(gains["rows"], WORDS)
        bottom, top = bars["xlim"]
        self.assertEqual((cut_bars, cut_rows), ({"RGB"}, {"RGB"}))
        self.assertLess(top, 12.02)
        # The rest, the codec alone among them, fill the axis: 0.1 bpp (1 %) spans most of it.
        others = [sum(v) / 3 for v in NEAR.values()]
        self.assertLessEqual(bottom, min(others))
        self.assertGreaterEqual(top, max(others))
        self.assertLess(top - bottom, 2 * (max(others) - min(others)))
        self.assertGreater(bottom, 0, "the axis is broken: the drawing marks it")
        # The colours: RGB's 15 % outside, every other cell inside and most of the range used.
        kept = [abs(v) for row, cut in zip(gains["values"], gains["cut"]) if not cut for v in row]
        rgb = [abs(v) for row, cut in zip(gains["values"], gains["cut"]) if cut for v in row]
        self.assertGreaterEqual(gains["limit"], max(kept))
        self.assertLess(gains["limit"], min(rgb))
        self.assertLess(gains["limit"], 1.0)

    def test_rows_near_each_other_are_all_kept(self):
        near_rgb = {**NEAR, (0, (0, 0)): [10.60, 10.70, 10.65]}   # 2 % above the rest
        for name, bpp in (("without RGB", NEAR), ("RGB near", near_rgb)):
            with self.subTest(name):
                bars, gains, cut_bars, cut_rows = self.charts(bpp)
                self.assertEqual((cut_bars, cut_rows), (set(), set()))
                self.assertLessEqual(bars["xlim"][0], min(bars["values"]))
                self.assertGreaterEqual(bars["xlim"][1], max(bars["values"]))
                self.assertGreaterEqual(gains["limit"], max(abs(v) for row in gains["values"] for v in row))

    def test_the_codec_alone_stays_on_the_axis(self):
        """Far below every transform, the codec alone still sets the axis and the colours: it is the baseline."""
        far_native = {**NEAR, ("native", None): [12.0, 12.1, 12.05]}
        bars, gains, cut_bars, cut_rows = self.charts(far_native)
        self.assertEqual((cut_bars, cut_rows), (set(), set()))
        self.assertGreaterEqual(bars["xlim"][1], 12.05)
        self.assertAlmostEqual(bars["native"], 12.05)

    def test_what_is_far(self):
        cases = [
            ([], set()),
            ([5.0], set()),
            ([10.0, 10.1, 10.2, 12.0], {3}),             # one value beyond a wide gap
            ([7.0, 10.0, 10.1, 10.2, 12.0], {0, 4}),     # on both sides
            ([10.0, 10.1, 12.0, 12.1], set()),           # two halves: neither is the rest
            ([10.0, 10.1, 10.2, 10.45], set()),          # a gap within the nearness kept
            ([1.0, 2.0, 3.0, 4.0, 5.0, 6.0], set()),     # evenly spread
            ([10.0, 10.0, 10.0, 10.5], {3}),             # no spread at all: only the nearness counts
        ]
        for values, far in cases:
            with self.subTest(values=values):
                self.assertEqual(far_from_the_rest(values, 0.3), far)

    def test_charts_are_drawn_in_every_format_the_same_each_time(self):
        if not have_matplotlib():
            self.skipTest("matplotlib is not installed (Debian package python3-matplotlib)")
        out = tempfile.mkdtemp(prefix="lumasift-charts-")
        try:
            drawn = []
            for dpi in (100, 100, 200):
                charts = chart_data(Tables(rows_of(FAR_RGB)), out, ["pdf", "svg", "png"], dpi)
                self.assertIn("matplotlib", draw_charts(charts))
                files = {}
                for path in chart_files(charts):
                    with open(path, "rb") as f:
                        files[os.path.basename(path)] = f.read()
                drawn.append(files)
            self.assertEqual(sorted(drawn[0]), ["bpp.pdf", "bpp.png", "bpp.svg", "gain.pdf", "gain.png", "gain.svg"])
            self.assertEqual(drawn[0], drawn[1], "the same results, other bytes")
            for name in ("bpp", "gain"):
                self.assertTrue(drawn[0][name + ".pdf"].startswith(b"%PDF-"))
                self.assertNotIn(b"CreationDate", drawn[0][name + ".pdf"])
                self.assertNotIn(b"<dc:date>", drawn[0][name + ".svg"])
                at_200 = read_png(os.path.join(out, name + ".png"))  # the last drawn
                with open(os.path.join(out, name + ".png"), "wb") as f:
                    f.write(drawn[0][name + ".png"])
                at_100 = read_png(os.path.join(out, name + ".png"))
                self.assertAlmostEqual(at_200[0] / at_100[0], 2, delta=0.1)
        finally:
            shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
