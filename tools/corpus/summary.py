"""The summary a paper prints, in Markdown (the head of summary.md) and LaTeX (summary.tex, booktabs).

Its rows: the codec alone, each fixed setting, the best fixed setting over
the corpus (of the best mean gain), the automatic choices and the best per
image in hindsight (tables.py); its columns the mean bpp and the gains over
the codec alone: the mean of the images' gains, the total gain (of the
corpus's bytes: the pixel-weighted bpp), the median and the worst image.
"""

from .codec import CODECS
from .runlist import shown_name
from .tables import SMALL_PIXELS, mean

HEAD = ["row", "mean bpp", "mean gain", "total gain", "median gain", "worst image"]


def markdown_cell(text):
    return shown_name(text).replace("|", "\\|")


def table(head, rows, numeric_from):
    out = ["| " + " | ".join(head) + " |",
           "|" + "---|" * numeric_from + "---:|" * (len(head) - numeric_from)]
    out.extend("| " + " | ".join(cells) + " |" for cells in rows)
    out.append("")
    return out


def percent(value):
    return "–" if value is None else f"{value:+.2f} %"


def title_of(t):
    """The codecs of the report with their options: "jxl: lossless JPEG XL (effort 9)"."""
    options = f" ({', '.join(t.codec_options)})" if t.codec_options else ""
    return "; ".join(f"{c}: {CODECS[c].title}{options}" for c in t.codecs if c in CODECS)


def summary_values(t):
    """[(summary row, mean bpp or None, statistics or None)] of the summary's rows."""
    found = []
    for row in t.summary_rows():
        values = [None if row.lines[i] is None else t.bpp(row.lines[i], i) for i in t.common]
        mean_bpp = mean(values) if values and None not in values else None
        found.append((row, mean_bpp, t.statistics(row)))
    return found


def notes(t):
    """What the summary's figures are, and the images whose percentages say little."""
    out = [f"{title_of(t)}. Over the {len(t.common)} image{'s' if len(t.common) != 1 else ''} with a result in every "
           "row. Gains over the codec alone, in per cent (positive: fewer bits): the mean of the images' gains, "
           "the total gain (of the corpus's bytes, which weighs each image by its pixels), the median of the "
           "images' gains and the worst image's. The best fixed setting is the one of the best mean gain; the "
           "best in hindsight takes, image by image, the fewest bytes of the codec alone and of every candidate "
           "an automatic choice may take, so no automatic row is better."]
    if t.packed_lines:
        out.append("Rows \"with packing\": on the images where the library tries level packing "
                   f"({', '.join(shown_name(i) for i in t.packed_images)}), the run on the image with each "
                   "channel's used levels packed, its tables' bytes included; on the others the same run unpacked. "
                   "\"codec alone, with packing\" is native+packing there: the codec alone on the packed image.")
    small = t.small_images()
    if small:
        out.append(f"Images of at most {SMALL_PIXELS} pixels (64 × 64), {', '.join(shown_name(i) for i in small)}: "
                   "a codec's fixed overhead (its headers) is a large part of their few bytes, so their percentages "
                   "say little about the transforms.")
    return out


def summary_section(t):
    out = ["## Summary", ""]
    if not t.has_native:
        return out + ["The report holds no `native` row: no gains over the codec alone.", ""]
    rows = []
    for row, mean_bpp, stats in summary_values(t):
        if stats is None:
            rows.append([row.name, "–" if mean_bpp is None else f"{mean_bpp:.4f}", "–", "–", "–", "–"])
            continue
        mean_gain, total, middle, (worst, image) = stats
        # The codec alone is what the gains are over: no worst image of its own.
        rows.append([row.name, f"{mean_bpp:.4f}", percent(mean_gain), percent(total), percent(middle),
                     "–" if row.kind == "native" else f"{percent(worst)} ({markdown_cell(image)})"])
    return out + table(HEAD, rows, 1) + [" ".join(notes(t)), ""]


LATEX_SPECIAL = {"\\": r"\textbackslash{}", "&": r"\&", "%": r"\%", "$": r"\$", "#": r"\#", "_": r"\_",
                 "{": r"\{", "}": r"\}", "~": r"\textasciitilde{}", "^": r"\textasciicircum{}",
                 "–": "--", "×": r"$\times$"}


def latex_text(text):
    """text with LaTeX's special characters escaped (an image's control characters as their escapes)."""
    return "".join(LATEX_SPECIAL.get(c, c) for c in shown_name(text))


def latex_number(value, sign=True):
    if value is None:
        return "--"
    return "$" + (f"{value:+.2f}" if sign else f"{value:.4f}") + "$"


def summary_latex(t):
    """summary.tex: the summary as a booktabs table, for \\input into a paper (needs \\usepackage{booktabs})."""
    images = f"{len(t.common)} image" + ("" if len(t.common) == 1 else "s")
    out = [f"% lumasift_corpus: {latex_text(title_of(t))}; {images}.",
           "% Gains over the codec alone in per cent: mean of the images' gains, of the corpus's bytes, median, worst.",
           r"\begin{tabular}{lrrrrl}", r"\toprule",
           r"Row & Mean bpp & Mean gain (\%) & Total gain (\%) & Median gain (\%) & Worst image (\%) \\",
           r"\midrule"]
    for row, mean_bpp, stats in summary_values(t) if t.has_native else []:
        if stats is None:
            cells = [latex_number(mean_bpp, sign=False) if mean_bpp is not None else "--", "--", "--", "--", "--"]
        else:
            mean_gain, total, middle, (worst, image) = stats
            cells = [latex_number(mean_bpp, sign=False), latex_number(mean_gain), latex_number(total),
                     latex_number(middle),
                     "--" if row.kind == "native" else f"{latex_number(worst)} ({latex_text(image)})"]
        out.append(" & ".join([latex_text(row.name)] + cells) + r" \\")
    out += [r"\bottomrule", r"\end{tabular}", ""]
    return "\n".join(out)
