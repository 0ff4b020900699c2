"""summary.md: the summary (summary.py), the bpp table, the codec alone in each of its settings, the gains over
the codec alone and over the plain transform, the automatic choices image by image, the estimate against the codec
(with its cases in estimate.csv), lumasift's time, and the runs without a result."""

from .library import library
from .runlist import AUTO_CODEC, AUTO_MED, RGB
from .summary import markdown_cell, percent, summary_section, table, title_of
from .tables import NATIVE_LINE, gain_percent, line_name, mean, setting_text

JPEGLS_NATIVE = ("the built-in JPEG-LS on the RGB image with the best of its colour transformations none, HP1, "
                 "HP2 and HP3 (8 and 16 bits; none at other depths), each line by line and sample by sample")
J2K_NATIVE = "`opj_compress` on the RGB image, with its reversible colour transform (RCT)"
JXL_NATIVE = "`cjxl` on the RGB image, with its own choice of colour transform, at the same effort"
NATIVE_MEANING = {
    "gzip": "`gzip -9` of the RGB image (a PPM with the plainest header)",
    "j2k": J2K_NATIVE, "j2k-joint": J2K_NATIVE,
    "jpegls": JPEGLS_NATIVE, "jpegls-joint": JPEGLS_NATIVE,
    "jxl": JXL_NATIVE, "jxl-joint": JXL_NATIVE,
    "jxr": "`JxrEncApp` on the RGB image, with its default lossless colour handling (its reversible YCoCg, 4:4:4)",
}


def count_text(n, noun):
    return f"{n} {noun}" if n == 1 else f"{n} {noun}s"


def line_cells(line):
    return [line_name(line), setting_text(line[1])]


def bpp_section(t):
    counts = {s: sum(1 for r in t.rows if r["status"] == s) for s in ("ok", "skipped", "failed")}
    out = ["## Bits per pixel", ""]
    out.append(f"{title_of(t)}. {count_text(len(t.images), 'image')}, {count_text(len(t.rows), 'run')}: "
               f"{counts['ok']} ok, "
               f"{counts['skipped']} skipped, {counts['failed']} failed. bpp = 8 × (compressed bytes) / pixels, "
               "lower is better; the best of each column in bold. Settings are `RDLS_MODE ITERATIONS`; "
               "`0 0` is the plain transform; `native` is the codec alone on the RGB image.")
    out.append("")
    columns = t.images + [None]
    best = {}
    for col in columns:
        values = [v for v in (t.value(ln, col) for ln in t.shown_lines) if v is not None]
        best[col] = min(values) if values else None
    rows = []
    for ln in t.shown_lines:
        cells = line_cells(ln)
        for col in columns:
            v = t.value(ln, col)
            if v is None:
                # A packed line has no run where packing is not tried.
                missing = col is None or (t.row(ln, col) is None and ln in t.packed_lines)
                cells.append("–" if missing else t.status(ln, col))
            else:
                cells.append(f"**{v:.4f}**" if v == best[col] else f"{v:.4f}")
        rows.append(cells)
    out += table(["transform", "setting"] + [markdown_cell(i) for i in t.images] + ["mean"], rows, 2)
    out += packed_note(t)
    if t.common and len(t.common) < len(t.images):
        left = [i for i in t.images if i not in t.common]
        out.append(f"The mean is over the {count_text(len(t.common), 'image')} with a result in every row; "
                   f"left out: {', '.join(left)}.")
    elif len(t.common) == 1:
        out.append("The mean is the one image's bpp.")
    elif t.common:
        out.append(f"The mean is over all {len(t.common)} images (each image weighs the same).")
    else:
        out.append("No image has a result in every row: no means.")
    rgb = [ln for ln in t.lumasift_lines if ln[0] == RGB]
    if len(rgb) == 1 and any(s[0] != 0 for s in t.settings):
        out.append(f"RGB runs once, as `{setting_text(rgb[0][1])}`, for every setting: its lifting steps have no "
                   "operand to filter, so RDLS gives it the same components.")
    out.append("")
    return out


def packed_note(t):
    """Which images the packed rows ran on, where any did."""
    if not t.packed_lines:
        return []
    return [f"Rows `packed` ran on the image with each channel's used levels packed (level packing, tried by the "
            f"library on {', '.join(markdown_cell(i) for i in t.packed_images)}); their bytes include the "
            "tables' (`table_bits` in `results.csv`); `native+packing` is the codec alone on the packed image."]


def native_color_text(t):
    """How many images the native row coded with each colour transformation (the native_color column)."""
    colors = [t.row(NATIVE_LINE, i)["native_color"] for i in t.images if t.bpp(NATIVE_LINE, i) is not None]
    counts = {c: colors.count(c) for c in colors if c}
    if not counts:
        return []
    found = ", ".join(f"{c} on {count_text(n, 'image')}" for c, n in sorted(counts.items()))
    return [f"Its colour transformation (`native_color` in `results.csv`): {found}."]


def gain_sections(t):
    head = ["transform", "setting"] + [markdown_cell(i) for i in t.images] + ["mean"]
    columns = t.images + [None]
    out = ["## Gain over the codec alone", ""]
    if not t.has_native:
        out += ["The transforms hold no `native` row: no gains over the codec alone.", ""]
    else:
        meaning = "; ".join(NATIVE_MEANING.get(c, c) for c in t.codecs)
        out.append(f"`native`: {meaning}. (bpp native − bpp) / bpp native; positive: the transform and the codec "
                   "give fewer bits than the codec alone.")
        out += native_color_text(t)
        out.append("")
        out += table(head, [line_cells(ln) + [percent(t.gain_over_native(ln, c)) for c in columns]
                            for ln in t.lumasift_lines + t.packed_lines + t.auto_lines], 2)
        out += ["The best transform and setting of each image against the codec alone:", ""]
        rows = []
        for col in columns:
            best, native = t.best_lumasift(col), t.value(NATIVE_LINE, col)
            rows.append(["mean" if col is None else markdown_cell(col),
                         "–" if best is None else " ".join(line_cells(best[0])),
                         "–" if native is None else f"{native:.4f}",
                         "–" if best is None else f"{best[1]:.4f}",
                         percent(t.gain(NATIVE_LINE, best[0], col) if best else None)])
        out += table(["image", "best transform and setting", "bpp native", "bpp best", "gain"], rows, 2)

    out += ["## Gain of RDLS over the plain transform", ""]
    rdls_lines = [ln for ln in t.lumasift_lines if ln[1][0] != 0]
    if t.plain is None:
        out += ["The settings hold no plain transform (`RDLS_MODE` 0): no gains.", ""]
    elif not rdls_lines:
        out += ["The settings hold no RDLS setting: no gains.", ""]
    else:
        out.append(f"(bpp of the plain transform, setting `{setting_text(t.plain)}`, − bpp with RDLS) / "
                   "bpp of the plain transform; positive: RDLS gives fewer bits. The mean column compares "
                   "the mean bpp.")
        out.append("")
        out += table(head, [line_cells(ln) + [percent(t.gain_over_plain(ln, c)) for c in columns]
                            for ln in rdls_lines], 2)
    return out


ESTIMATE_FIELDS = ["rdls_mode", "image", "transform", "transform_name", "estimate_prefers", "codec_prefers",
                   "apart_percent"]
ESTIMATE_CSV = "estimate.csv"


def mode_text(mode):
    """What the estimate of an RDLS_MODE measures: the library's description (the compressor's: this codec's)."""
    entry = library().rdls_modes[mode]
    if entry["measure"] == "compressor":
        return "the codec's own size of the components"
    return entry["description"]


def estimate_csv_rows(t):
    """The rows of estimate.csv: one per RDLS_MODE x image x transform where the estimate chose."""
    return [{"rdls_mode": str(e), "image": image, "transform": str(tr), "transform_name": line_name((tr,)),
             "estimate_prefers": setting_text(chosen), "codec_prefers": " = ".join(setting_text(b) for b in best),
             "apart_percent": f"{apart:.4f}"}
            for e, tr, image, (chosen, best, apart) in t.estimate_cases()]


def estimate_section(t):
    out = ["## Estimate against codec", ""]
    cases = t.estimate_cases()
    if not cases:
        out += ["No run printed an estimate (settings with `RDLS_MODE` other than 0 and a search "
                "that runs): nothing to compare.", ""]
        return out
    out.append("For each image and transform, the estimate of one `RDLS_MODE` prefers the setting of that mode "
               "whose filters it prices lowest (the `estimate_bits` column); the codec prefers the settings, of any "
               "mode, whose components it compresses into the fewest bits. Cases: image × transform; same choice: "
               "the estimate's setting is one the codec prefers; apart: how many per cent more bits the codec "
               "spends on the estimate's choice than on its own. The estimate never prefers the plain transform: "
               f"every search starts there and keeps a change only when its estimate is lower. Every case is a row "
               f"of `{ESTIMATE_CSV}`.")
    out.append("")
    for estimator in t.estimators():
        mine = [c for c in cases if c[0] == estimator]
        if not mine:
            continue
        out += [f"### `RDLS_MODE` {estimator}: {mode_text(estimator)}", ""]
        rows = []
        groups = [(line_name((tr,)), [c for c in mine if c[1] == tr]) for tr in t.transforms]
        for name, group in [g for g in groups if g[1]] + [("all", mine)]:
            aparts = [c[3][2] for c in group]
            same = sum(1 for a in aparts if a == 0)
            worst = max(group, key=lambda c: c[3][2])
            place = markdown_cell(worst[2]) + ("" if name != "all" else f", {line_name((worst[1],))}")
            rows.append([name, str(len(group)), str(same), f"{100.0 * same / len(group):.0f} %",
                         f"{sum(aparts) / len(aparts):.2f} %", f"{worst[3][2]:.2f} %",
                         "–" if worst[3][2] == 0 else place])
        out += table(["transform", "cases", "same choice", "share", "mean apart", "worst apart", "worst case"],
                     rows, 1)
    return out


def time_section(t):
    timed = [(ln, t.seconds(ln)) for ln in t.lumasift_lines + t.packed_lumasift_lines + t.auto_lines]
    timed = [(ln, times) for ln, times in timed if times]
    if not timed:
        return []
    out = ["## Time of lumasift", "",
           "The wall time of `lumasift` (search, transform and check; not the codec) in the runs with a result, "
           "in seconds.", ""]
    rows = [line_cells(ln) + [str(len(times)), f"{sum(times) / len(times):.3f}", f"{max(times):.3f}"]
            for ln, times in timed]
    out += table(["transform", "setting", "runs", "mean", "longest"], rows, 2)
    if any(ln[0] == AUTO_MED for ln, _ in timed):
        out += ["`auto MED` is the wall time of `lumasift_choose`, which runs every candidate.", ""]
    return out


def problems_section(t):
    problems = [r for r in t.rows if r["status"] != "ok"]
    if not problems:
        return []
    out = ["## Runs without a result", ""]
    rows = [[markdown_cell(r["image"]), r["transform_name"] + (" packed" if r.get("packing") else ""),
             f"{r['rdls_mode']} {r['iterations']}" if r["rdls_mode"] else "–",
             r["status"], markdown_cell(r["error"])] for r in problems]
    return out + table(["image", "transform", "setting", "status", "error"], rows, 5)


AUTO_MEANING = {
    AUTO_MED: "the candidate that `lumasift_choose -m 3` chooses by the entropy of its components' MED "
              "prediction errors, among the transforms × settings of this report",
    AUTO_CODEC: "the candidate whose components the codec itself codes into the fewest bytes (joint codecs: the "
                "three as one codestream), the codec alone (`native`) counted as one more candidate",
}


def auto_section(t):
    """The codec alone, the best fixed setting, the automatic choices and the best in hindsight, image by image."""
    if not t.auto_lines:
        return []
    out = ["## Automatic choice", ""]
    meanings = "; ".join(f"`{line_name(ln)}`: {AUTO_MEANING[ln[0]]}" for ln in t.auto_lines)
    out.append("Each image coded by the codec alone, with the best fixed setting over the corpus (the transform and "
               "setting of the best mean gain), as the automatic choices choose, and with its best candidate in "
               f"hindsight (of the codec alone and every candidate an automatic choice may take). {meanings}; of "
               "equal candidates the first (`native`, then transform by transform, each with its settings in "
               "order). Cells: bpp, and what was chosen. Gain of the mean: (mean bpp native − mean bpp) / mean bpp "
               "native; mean gain: the mean of the images' gains over the codec alone. Means over the images with "
               "a result in every row.")
    if t.packed_lines:
        out.append("Where the library tries level packing, the candidates of both are also the runs on the packed "
                   "image (`... packed`, each just after its unpacked run), and those of `auto CODEC` "
                   "`native+packing` too (just after `native`).")
    out.append("")
    rows = []
    native = t.mean_bpp(NATIVE_LINE) if t.has_native else None
    for summary_row in t.summary_rows():
        if summary_row.kind == "fixed":
            continue  # each fixed setting: the bpp table
        cells = []
        for i in t.images:
            line = summary_row.lines[i]
            value = None if line is None else t.bpp(line, i)
            chosen = summary_row.chosen[i]
            cells.append("–" if value is None else f"{value:.4f}" + ("" if chosen is None else
                                                                     f" ({chosen_text(chosen)})"))
        values = [None if summary_row.lines[i] is None else t.bpp(summary_row.lines[i], i) for i in t.common]
        known = bool(t.common) and None not in values
        mean_bpp = mean(values) if known else None
        rows.append([summary_row.name] + cells + [
            "–" if mean_bpp is None else f"{mean_bpp:.4f}",
            percent(gain_percent(native, mean_bpp) if native and known else None),
            percent(t.mean_gain(values) if t.has_native and known else None)])
    return out + table(["choice"] + [markdown_cell(i) for i in t.images] + ["mean bpp", "gain of the mean",
                                                                            "mean gain"], rows, 1)


def chosen_text(chosen):
    """What an automatic row or the best in hindsight took on an image: "LDgEb 0 0" ("LDgEb 0 0 packed"),
    native, or native+packing."""
    if chosen[1] is None:
        return line_name(chosen)
    return " ".join([line_name(chosen[:2])] + line_cells(chosen)[1:] + list(chosen[2:]))


def native_variants_section(t):
    """The codec alone in each of its settings (the built-in JPEG-LS's colour transformation x interleave mode),
    image by image, when its native rows hold them."""
    sizes = {}
    for i in t.images:
        r = t.row(NATIVE_LINE, i)
        if r is not None and r["status"] == "ok" and r["native_sizes"]:
            pixels = int(r["width"]) * int(r["height"])
            for item in r["native_sizes"].split():
                variant, size = item.split("=")
                sizes.setdefault(variant, {})[i] = 8 * int(size) / pixels
    if not sizes:
        return []
    out = ["## The codec alone, each setting", "",
           "Bits per pixel of the codec alone on the RGB image with each colour transformation and interleave "
           "mode; `native` is the least of each image (the best of each column in bold). Means over the images "
           "with a result in every row.", ""]
    columns = t.images + [None]
    values = {v: [found.get(i) if i is not None else (mean([found[c] for c in t.common])
                                                     if t.common and all(c in found for c in t.common) else None)
                  for i in columns] for v, found in sizes.items()}
    best = [min((vals[k] for vals in values.values() if vals[k] is not None), default=None)
            for k in range(len(columns))]
    rows = [[variant.replace("/", ", ")] + ["–" if v is None else (f"**{v:.4f}**" if v == best[k] else f"{v:.4f}")
                                           for k, v in enumerate(vals)] for variant, vals in values.items()]
    return out + table(["colour transformation, interleave"] + [markdown_cell(i) for i in t.images] + ["mean"],
                       rows, 1)


def summary_markdown(tables):
    return "\n".join([f"# Bits per pixel with {', '.join(tables.codecs)}", ""] + summary_section(tables)
                     + bpp_section(tables) + native_variants_section(tables) + gain_sections(tables)
                     + auto_section(tables) + estimate_section(tables) + time_section(tables)
                     + problems_section(tables))
