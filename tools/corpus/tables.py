"""What the summary and the charts derive from the result rows.

A line is one transform x setting: (transform, (RDLS_MODE, ITERATIONS)), or
(native, None) for the codec alone. Means are over the images that have a
result in every line that has any, so that lines compare like with like.
"""

from .results import run_of
from .runlist import AUTO, AUTO_NAMES, NATIVE, RGB, TRANSFORM_NAMES

NATIVE_LINE = (NATIVE, None)
# The automatic choices' lines, by their names.
AUTO_LINES = [(name, None) for name in AUTO_NAMES]


def mean(values):
    return sum(values) / len(values)


def gain_percent(reference, other):
    """How many per cent fewer bits other takes than reference."""
    return 100.0 * (reference - other) / reference


def line_name(line):
    if line[0] == NATIVE or line[0] in AUTO_NAMES:
        return line[0]
    return TRANSFORM_NAMES[line[0]]


def setting_text(setting):
    return "–" if setting is None else f"{setting[0]} {setting[1]}"


class Tables:
    def __init__(self, rows):
        self.rows = rows
        self.images = sorted({r["image"] for r in rows})
        self.codecs = sorted({r["codec"] for r in rows})
        self.cell = {}
        for r in rows:
            transform, mode, iterations = run_of(r)
            if transform == NATIVE:
                line = NATIVE_LINE
            elif transform == AUTO:
                line = (mode, None)
            else:
                line = (transform, (mode, iterations))
            self.cell[(line, r["image"])] = r
        lines = {line for line, _ in self.cell}
        self.has_native = NATIVE_LINE in lines
        self.auto_lines = [ln for ln in AUTO_LINES if ln in lines]
        lumasift = [ln for ln in lines if ln != NATIVE_LINE and ln not in self.auto_lines]
        self.transforms = sorted({line[0] for line in lumasift})
        self.settings = sorted({line[1] for line in lumasift})
        self.lumasift_lines = [(t, s) for t in self.transforms for s in self.settings
                               if any(((t, s), i) in self.cell for i in self.images)]
        self.lines = ([NATIVE_LINE] if self.has_native else []) + self.lumasift_lines + self.auto_lines
        live = [ln for ln in self.lines if any(self.bpp(ln, i) is not None for i in self.images)]
        self.common = [i for i in self.images if live and all(self.bpp(ln, i) is not None for ln in live)]
        plain = [s for s in self.settings if s[0] == 0]
        self.plain = plain[0] if plain else None

    def row(self, line, image):
        return self.cell.get((line, image))

    def bpp(self, line, image):
        r = self.row(line, image)
        return float(r["bpp"]) if r is not None and r["status"] == "ok" else None

    def total_bytes(self, line, image):
        r = self.row(line, image)
        return int(r["bytes_total"]) if r is not None and r["status"] == "ok" else None

    def status(self, line, image):
        r = self.row(line, image)
        return r["status"] if r is not None else "missing"

    def mean_bpp(self, line):
        values = [self.bpp(line, i) for i in self.common]
        return mean(values) if values and None not in values else None

    def value(self, line, image):
        """The bpp of a line on one image, or its mean with image None."""
        return self.mean_bpp(line) if image is None else self.bpp(line, image)

    def gain(self, reference, line, image):
        """The gain of line over the reference line in per cent, on one image or (None) the means."""
        ref, other = self.value(reference, image), self.value(line, image)
        return gain_percent(ref, other) if ref is not None and other is not None and ref > 0 else None

    def gain_over_plain(self, line, image):
        return self.gain((line[0], self.plain), line, image)

    def gain_over_native(self, line, image):
        return self.gain(NATIVE_LINE, line, image)

    def best_lumasift(self, image):
        """(line, bpp) of the best transform x setting on one image or (None) in the means, or None."""
        found = [(v, ln) for ln in self.lumasift_lines for v in [self.value(ln, image)] if v is not None]
        if not found:
            return None
        v, ln = min(found, key=lambda p: p[0])
        return ln, v

    def estimators(self):
        """The RDLS_MODEs of the settings whose runs print an estimate."""
        return sorted({s[0] for s in self.settings if s[0] != 0})

    def choices(self, transform, estimator, image):
        """What the estimate of one RDLS_MODE prefers among the settings of a transform, and what the codec does.

        The estimate prefers the setting of that mode with the lowest estimated
        bits (the plain transform is where every search starts, and a search
        keeps a change only when its estimate is lower). The codec prefers the
        settings, of any mode, whose components it compresses into the fewest
        bytes. Returns (estimate's setting, codec's settings, the per cent by
        which the estimate's choice is larger) or None without an estimate.
        """
        estimated = []
        for s in self.settings:
            r = self.row((transform, s), image)
            if s[0] == estimator and r is not None and r["status"] == "ok" and r["estimate_bits"]:
                estimated.append((int(r["estimate_bits"]), s))
        if not estimated:
            return None
        chosen = min(estimated, key=lambda p: p[0])[1]
        sizes = {s: b for s in self.settings for b in [self.total_bytes((transform, s), image)] if b is not None}
        least = min(sizes.values())
        best = [s for s in self.settings if sizes.get(s) == least]
        return chosen, best, 100.0 * (sizes[chosen] - least) / least

    def estimate_cases(self):
        """(RDLS_MODE, transform, image, choices) of every image x transform where that mode's estimate chose."""
        return [(e, tr, i, found) for e in self.estimators() for tr in self.transforms for i in self.images
                for found in [self.choices(tr, e, i)] if found is not None]

    def seconds(self, line):
        """The wall times of lumasift in the runs of a line that gave a result."""
        return [float(r["seconds"]) for i in self.images for r in [self.row(line, i)]
                if r is not None and r["status"] == "ok" and r["seconds"]]

    def chosen_line(self, line, image):
        """The line an automatic choice names on one image (RGB: its one line), or None."""
        r = self.row(line, image)
        if r is None or r["status"] != "ok" or not r["chosen"]:
            return None
        if r["chosen"] == NATIVE:
            return NATIVE_LINE
        transform, mode, iterations = (int(v) for v in r["chosen"].split())
        if transform == RGB:
            return next((ln for ln in self.lumasift_lines if ln[0] == RGB), None)
        return transform, (mode, iterations)

    def mean_gain(self, values):
        """The mean over the common images of the gain over the codec alone of each image's bpp in values."""
        gains = [gain_percent(self.bpp(NATIVE_LINE, i), v) for i, v in zip(self.common, values)
                 if self.bpp(NATIVE_LINE, i)]
        return mean(gains) if len(gains) == len(self.common) and gains else None
