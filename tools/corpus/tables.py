"""What the summary and the charts derive from the result rows.

A line is one transform x setting: (transform, (RDLS_MODE, ITERATIONS)), or
(native, None) for the codec alone, or (auto MED | auto CODEC, None); a run
on the packed image (level packing) is its line with `packed` after it:
(native, None, packed) is native+packing. Means are over the images that
have a result in every unpacked line that has any, so that lines compare
like with like (packed lines exist only on the images where packing is
tried).

The candidates an automatic row may pick come in kinds (the codec alone,
native+packing, the transforms x settings, the transform fitted to the
image x settings, the transforms and the fitted one on the packed image):
each kind is one entry of CANDIDATE_KINDS, which says which of its lines a
report has, which automatic rows may pick them, whether each is a summary
row of a fixed setting or a baseline, and which line stands for it on an
image it did not run on. The best in hindsight of an image is the best of
every line of every kind that any automatic row may pick, so no automatic
row can beat it.
"""

from dataclasses import dataclass
from typing import Callable, Optional, Tuple

from .auto import parse_chosen
from .library import library
from .results import is_packed, run_of
from .runlist import AUTO, AUTO_CODEC, AUTO_MED, AUTO_NAMES, FIT, NATIVE, NATIVE_PACKED, PACKED, RGB, \
    transform_name

NATIVE_LINE = (NATIVE, None)
NATIVE_PACKED_LINE = (NATIVE, None, PACKED)
# The automatic choices' lines, by their names.
AUTO_LINES = [(name, None) for name in AUTO_NAMES]
# Images of at most this many pixels (64 x 64): a codec's fixed overhead dominates their bytes.
SMALL_PIXELS = 64 * 64


def packed(line):
    """Whether a line is of runs on the packed image."""
    return line[2:] == (PACKED,)


def unpacked(line):
    return line[:2]


def unpacked_where_not_run(t, line, image):
    """A packed line on an image where packing was not tried: its unpacked line."""
    return line if t.row(line, image) is not None else unpacked(line)


@dataclass(frozen=True)
class CandidateKind:
    """A kind of candidate: its lines in a report (lines(tables)), the automatic rows that may pick them, the
    summary row each line makes (row: "fixed", a fixed setting, among the best fixed; "baseline", beside the
    codec alone; None, none of its own), the name of that row (row_name(line)), and the line that stands for
    one on an image where it has no run (on_image(tables, line, image); None: none)."""
    name: str
    lines: Callable
    picked_by: Tuple[str, ...]
    row: Optional[str] = None
    row_name: Callable = None
    on_image: Callable = None


CANDIDATE_KINDS = (
    CandidateKind("native", lambda t: [NATIVE_LINE] if t.has_native else [], (AUTO_CODEC,)),
    CandidateKind("native+packing", lambda t: t.packed_native_lines, (AUTO_CODEC,), row="baseline",
                  row_name=lambda ln: "codec alone, with packing", on_image=unpacked_where_not_run),
    CandidateKind("transform", lambda t: [ln for ln in t.lumasift_lines if ln[0] != FIT], (AUTO_MED, AUTO_CODEC),
                  row="fixed", row_name=lambda ln: line_words(ln)),
    CandidateKind("fit", lambda t: [ln for ln in t.lumasift_lines if ln[0] == FIT], (AUTO_MED, AUTO_CODEC),
                  row="fixed", row_name=lambda ln: line_words(ln)),
    # The transforms' and the fitted one's runs on the packed image.
    CandidateKind("packing", lambda t: t.packed_lumasift_lines, (AUTO_MED, AUTO_CODEC), row="fixed",
                  row_name=lambda ln: f"{line_words(unpacked(ln))}, with packing", on_image=unpacked_where_not_run),
)


def mean(values):
    return sum(values) / len(values)


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def gain_percent(reference, other):
    """How many per cent fewer bits other takes than reference."""
    return 100.0 * (reference - other) / reference


def line_name(line):
    if line == NATIVE_PACKED_LINE:
        return NATIVE_PACKED
    if line[0] == NATIVE or line[0] in AUTO_NAMES:
        return line[0]
    return transform_name(line[0]) + (f" {PACKED}" if packed(line) else "")


def setting_text(setting):
    return "–" if setting is None else f"{setting[0]} {setting[1]}"


# What an RDLS_MODE's measure prices by, in a word, by the library's names of the measures.
MEASURE_WORDS = {"samples": "entropy", "avg_errors": "AVG", "med_errors": "MED", "compressor": "codec"}
SUBSET_WORDS = {"all": "", "random": " on 10,000 pixels", "fields": " on 100 fields"}
EXHAUSTIVE = -1000  # ITERATIONS of the exhaustive search


def setting_words(setting):
    """A setting in words: "plain", or "RDLS MED, 1 sweep"."""
    mode, iterations = setting
    entry = library().rdls_modes.get(mode)
    if mode == 0 or entry is None or entry["measure"] is None:
        return "plain"
    measure = MEASURE_WORDS.get(entry["measure"], entry["measure"]) + SUBSET_WORDS.get(entry["subset"], "")
    if iterations == EXHAUSTIVE:
        search = "exhaustive"
    elif iterations <= 0:
        search = "no search"
    else:
        search = f"{iterations} sweep" + ("" if iterations == 1 else "s")
    return f"RDLS {measure}, {search}"


def line_words(line):
    """A line as the charts and the summary's first table name it: "RDgDb, RDLS MED, 1 sweep", "codec alone"."""
    if line == NATIVE_LINE:
        return "codec alone"
    if packed(line):
        return f"{line_words(unpacked(line))}, packed"
    if line[1] is None:
        return line[0]
    if line[0] == RGB:
        return transform_name(RGB)  # one run for every setting
    return f"{transform_name(line[0])}, {setting_words(line[1])}"


@dataclass
class SummaryRow:
    """A row of the summary: its name, its kind (native, fixed, best fixed, auto, hindsight), the line whose row
    gives each image's result, and what was chosen (automatic rows and the best in hindsight)."""
    name: str
    kind: str
    lines: dict
    chosen: dict


class Tables:
    def __init__(self, rows):
        self.rows = rows
        self.images = sorted({r["image"] for r in rows})
        self.codecs = sorted({r["codec"] for r in rows})
        self.codec_options = sorted({r["codec_options"] for r in rows} - {""})
        self.cell = {}
        for r in rows:
            transform, mode, iterations = run_of(r)
            if transform == NATIVE:
                line = NATIVE_LINE
            elif transform == AUTO:
                line = (mode, None)
            else:
                line = (transform, (mode, iterations))
            self.cell[(line + ((PACKED,) if is_packed(r) else ()), r["image"])] = r
        lines = {line for line, _ in self.cell}
        self.has_native = NATIVE_LINE in lines
        self.auto_lines = [ln for ln in AUTO_LINES if ln in lines]
        lumasift = [ln for ln in lines if ln[0] != NATIVE and ln not in self.auto_lines]
        self.transforms = sorted({line[0] for line in lumasift}, key=lambda t: (t == FIT, t))  # fit last
        self.settings = sorted({line[1] for line in lumasift})
        self.lumasift_lines = [(t, s) for t in self.transforms for s in self.settings
                               if any(((t, s), i) in self.cell for i in self.images)]
        # The runs on the packed image, on the images where packing is tried.
        self.packed_native_lines = [NATIVE_PACKED_LINE] if NATIVE_PACKED_LINE in lines else []
        self.packed_lumasift_lines = [(t, s, PACKED) for t in self.transforms for s in self.settings
                                      if (t, s, PACKED) in lines]
        self.packed_lines = self.packed_native_lines + self.packed_lumasift_lines
        self.lines = ([NATIVE_LINE] if self.has_native else []) + self.lumasift_lines + self.auto_lines
        self.packed_images = [i for i in self.images if any(self.row(ln, i) for ln in self.packed_lines)]
        # The lines of the per-image tables: the runs, those on the packed image, the automatic choices.
        self.shown_lines = [ln for ln in self.lines if ln not in self.auto_lines] + self.packed_lines + \
            self.auto_lines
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

    def pixels(self, image):
        """The width x height of an image, from any of its rows with a result (None without one)."""
        for line in self.lines:
            r = self.row(line, image)
            if r is not None and r["status"] == "ok":
                return int(r["width"]) * int(r["height"])
        return None

    def small_images(self):
        """The images of at most 64 x 64 pixels among those of the means."""
        return [i for i in self.common if (self.pixels(i) or 0) <= SMALL_PIXELS]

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

    def kind_rows(self, row):
        """The summary rows of the kinds' lines whose row is row ("fixed", "baseline"), kind by kind."""
        every = {i: None for i in self.images}
        found = []
        for kind in CANDIDATE_KINDS:
            if kind.row != row:
                continue
            for ln in kind.lines(self):
                on = {i: ln if kind.on_image is None else kind.on_image(self, ln, i) for i in self.images}
                found.append(SummaryRow(kind.row_name(ln), row, on, every))
        return found

    def hindsight_lines(self):
        """Every line of every kind that an automatic row may pick, the codec alone among them."""
        return [ln for kind in CANDIDATE_KINDS if kind.picked_by for ln in kind.lines(self)]

    def hindsight(self, image):
        """The line of the fewest bytes on one image among the hindsight lines (the first of equal ones), or None."""
        found = [(b, k, ln) for k, ln in enumerate(self.hindsight_lines())
                 for b in [self.total_bytes(ln, image)] if b is not None]
        return min(found)[2] if found else None

    def mean_gain_of(self, lines):
        """The mean over the common images of the gains over the codec alone of each image's line in lines."""
        gains = [self.gain_over_native(lines[i], i) for i in self.common]
        return mean(gains) if gains and None not in gains else None

    def mean_bpp_of(self, lines):
        values = [self.bpp(lines[i], i) for i in self.common]
        return mean(values) if values and None not in values else None

    def best_fixed(self):
        """The summary row of the fixed setting of the best mean gain over the codec alone (without native: of
        the least mean bpp), or None."""
        fixed = self.kind_rows("fixed")
        scored = [(-g if self.has_native else g, k) for k, row in enumerate(fixed)
                  for g in [self.mean_gain_of(row.lines) if self.has_native else self.mean_bpp_of(row.lines)]
                  if g is not None]
        return fixed[min(scored)[1]] if scored else None

    def summary_rows(self):
        """The rows of the summary: the codec alone, each fixed setting, the best fixed, the automatic choices and
        the best in hindsight."""
        every = {i: None for i in self.images}
        rows = []
        if self.has_native:
            rows.append(SummaryRow(line_words(NATIVE_LINE), "native", {i: NATIVE_LINE for i in self.images}, every))
        rows += self.kind_rows("baseline") + self.kind_rows("fixed")
        fixed = self.best_fixed()
        if fixed is not None:
            rows.append(SummaryRow(f"best fixed: {fixed.name}", "best fixed", fixed.lines, every))
        for ln in self.auto_lines:
            rows.append(SummaryRow(ln[0], "auto", {i: ln for i in self.images},
                                   {i: self.chosen_line(ln, i) for i in self.images}))
        picks = {i: self.hindsight(i) for i in self.images}
        rows.append(SummaryRow("best in hindsight", "hindsight", picks, picks))
        return rows

    def statistics(self, summary_row):
        """(mean gain, total gain, median gain, (worst gain, its image)) of a summary row over the common images,
        in per cent over the codec alone; None without the codec alone or a result on each image. The total
        gain is that of the corpus's bytes, the pixel-weighted mean of the images' bits per pixel."""
        if not self.has_native or not self.common:
            return None
        gains, native_bytes, row_bytes = [], 0, 0
        for i in self.common:
            line = summary_row.lines[i]
            size, reference = (None, None) if line is None else (self.total_bytes(line, i),
                                                                 self.total_bytes(NATIVE_LINE, i))
            if size is None or not reference:
                return None
            gains.append((gain_percent(reference, size), i))  # of the bytes: the bpp's ratio, unrounded
            native_bytes += reference
            row_bytes += size
        worst = min(gains, key=lambda g: g[0])
        return (mean([g for g, _ in gains]), gain_percent(native_bytes, row_bytes), median([g for g, _ in gains]),
                worst)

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
        transform, mode, iterations, packing = parse_chosen(r["chosen"])
        tail = (PACKED,) if packing else ()
        if transform == NATIVE:
            return NATIVE_LINE + tail
        if transform == RGB:
            rgb = next((ln for ln in self.lumasift_lines if ln[0] == RGB), None)
            return None if rgb is None else rgb + tail
        return (transform, (mode, iterations)) + tail

    def mean_gain(self, values):
        """The mean over the common images of the gain over the codec alone of each image's bpp in values."""
        gains = [gain_percent(self.bpp(NATIVE_LINE, i), v) for i, v in zip(self.common, values)
                 if self.bpp(NATIVE_LINE, i)]
        return mean(gains) if gains and len(gains) == len(self.common) else None
