"""The charts bpp and gain (PDF, SVG and PNG), drawn with matplotlib from the rows of the summary.

bpp: each row's mean bits per pixel, a bar each (the codec alone, each
fixed setting, the best fixed, the automatic choices and the best in
hindsight), named in words, the codec alone also as a dashed line; the axis
starts near the data so that differences of a few tenths of a per cent
show, and a mark on it says that it does not start at 0. gain: each row's
gain over the codec alone on each image and in the mean.

Debian's python3-matplotlib belongs to /usr/bin/python3, which need not be
the interpreter running the tool: without matplotlib here, the charts are
drawn by /usr/bin/python3 from the same data (passed as JSON on stdin).
"""

import json
import os
import subprocess
import sys

from .runlist import shown_name
from .summary import summary_values, title_of
from .tables import NATIVE_LINE

SYSTEM_PYTHON = "/usr/bin/python3"
TOOLS_DIR = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
NO_MATPLOTLIB = "matplotlib not found (Debian package python3-matplotlib)"


# Gaps between rows of this many per cent (of the median bits per pixel;
# percentage points of the gains) never leave a row out of a chart's scale.
NEAR_PERCENT = 2.0


def far_from_the_rest(values, near):
    """The indices of the values far from the rest, which a chart's scale leaves out.

    Values beyond a gap (in the sorted values) are far when the gap is wider
    than both the span of the values kept and near, and more than half of all
    values are kept. The widest such gap cuts first; then the next, among
    the values kept.
    """
    order = sorted(range(len(values)), key=lambda k: values[k])
    v = [values[k] for k in order]
    lo, hi = 0, len(v) - 1
    while True:
        cuts = []
        for i in range(lo, hi):
            gap = v[i + 1] - v[i]
            for keep in ((lo, i), (i + 1, hi)):
                if 2 * (keep[1] - keep[0] + 1) > len(v) and gap > max(v[keep[1]] - v[keep[0]], near):
                    cuts.append((gap, keep))
        if not cuts:
            break
        lo, hi = max(cuts)[1]
    return {order[k] for k in range(len(v)) if k < lo or k > hi}


def bpp_scale(values, keep=()):
    """(bottom, top, indices left out) of the bpp axis of the values: near the data, so that small
    differences show, without the values far from the rest (but those of the indices keep)."""
    known = [k for k, x in enumerate(values) if x is not None]
    near = NEAR_PERCENT / 100 * abs(sorted(values[k] for k in known)[(len(known) - 1) // 2]) if known else 0
    far = {known[k] for k in far_from_the_rest([values[k] for k in known], near)} - set(keep)
    kept = [values[k] for k in known if k not in far]
    if not kept:
        return None, None, far
    low, high = min(kept), max(kept)
    span = high - low if high > low else max(abs(high) * 0.01, 0.01)
    bottom, top = max(0.0, low - 0.3 * span), high + 0.2 * span
    # Left out are the far values beyond the axis.
    return bottom, top, {k for k in far if not bottom <= values[k] <= top}


def gain_scale(rows, keep=()):
    """(colour limit, indices of the rows left out) of the gain chart: rows of per cent values, None where
    a cell has none; the rows of the indices keep are never left out.

    A row stands for its last value (the mean column), else the mean of its
    values; the colour scale runs from -limit to +limit over the rows kept.
    """
    standing = []
    for k, row in enumerate(rows):
        known = [x for x in row if x is not None]
        if known:
            standing.append((k, row[-1] if row[-1] is not None else sum(known) / len(known)))
    far = {standing[k][0] for k in far_from_the_rest([x for _, x in standing], NEAR_PERCENT)} - set(keep)
    kept = [abs(x) for k, row in enumerate(rows) if k not in far for x in row if x is not None]
    limit = max(kept + [0.1])
    # Left out of the scale are the far rows with a value beyond it.
    return limit, {k for k in far if any(x is not None and abs(x) > limit for x in rows[k])}


# The kinds of summary row, each drawn in a colour of its own.
ROW_COLOURS = {"native": "#555555", "baseline": "#969696", "fixed": "#9ecae1", "best fixed": "#3182bd",
               "auto": "#e6550d", "hindsight": "#31a354"}
CHART_FORMATS = ("pdf", "svg", "png")
# Without dates or the program's version in the files, the same results draw the same bytes.
METADATA = {"png": {"Software": None}, "pdf": {"Creator": None, "Producer": None, "CreationDate": None},
            "svg": {"Creator": None, "Date": None}}


def chart_data(t, out, formats=("png",), dpi=150):
    """The charts of a set of tables, as plain data: each with the path it goes to without its suffix, the
    formats and the resolution."""
    codec = title_of(t)
    images = f"{len(t.common)} image" + ("" if len(t.common) == 1 else "s")
    values = summary_values(t)
    rows = [row for row, _, _ in values]
    bars = [(row, mean_bpp) for row, mean_bpp, _ in values if mean_bpp is not None]
    native = t.mean_bpp(NATIVE_LINE) if t.has_native else None
    # The codec alone always stays on the axis: it is the baseline the others are read against.
    scale = [v for _, v in bars]
    bottom, top, far = bpp_scale(scale, keep=[k for k, (row, _) in enumerate(bars) if row.kind == "native"])
    common = dict(formats=list(formats), dpi=dpi)
    charts = [{
        "kind": "bpp", "path": os.path.join(out, "bpp"), **common,
        "title": f"Mean bits per pixel, {codec}, {images}",
        "labels": [row.name for row, _ in bars], "values": [v for _, v in bars],
        "kinds": [row.kind for row, _ in bars], "cut": [k in far for k in range(len(bars))],
        "native": native, "xlim": None if bottom is None else [bottom, top],
    }]
    if t.has_native and rows:
        grid = [[None if row.lines[i] is None else t.gain_over_native(row.lines[i], i) for i in t.images]
                + [None if stats is None else stats[0]] for row, (_, _, stats) in zip(rows, values)]
        limit, far = gain_scale(grid, keep=[k for k, row in enumerate(rows) if row.kind == "native"])
        charts.append({
            "kind": "gain", "path": os.path.join(out, "gain"), **common,
            "title": f"Gain over the codec alone, {codec}, per cent: positive = fewer bits",
            "rows": [row.name for row in rows],
            "columns": [shown_name(i) for i in t.images] + ["mean"],
            "values": grid,
            "limit": limit,
            "cut": [k in far for k in range(len(grid))],
        })
    return charts


def _break_mark(ax):
    """Two short slanted strokes on the value axis near its start: the axis does not start at 0."""
    for dx in (0.006, 0.016):
        ax.plot([dx - 0.006, dx + 0.006], [-0.025, 0.025], transform=ax.transAxes, color="black", linewidth=1,
                clip_on=False)


def _draw_bpp(plt, data):
    labels, values = data["labels"], data["values"]
    fig, ax = plt.subplots(figsize=(8, 1.2 + 0.32 * max(len(labels), 1)))
    low, high = data["xlim"] or (0, max(values + [1]))
    y = list(range(len(labels)))[::-1]
    bars = ax.barh(y, values, 0.7, color=[ROW_COLOURS[k] for k in data["kinds"]], left=0)
    for bar, v, cut, at in zip(bars, values, data["cut"], y):
        if not cut:
            ax.annotate(f"{v:.3f}", (v, at), ha="left", va="center", fontsize=7, xytext=(2, 0),
                        textcoords="offset points")
            continue
        # Off the scale: the bar is cut at the axis's edge, which says so with the value.
        bar.set_hatch("//")
        edge, text, align = (high, f"{v:.3f} ▶", "right") if v > high else (low, f"◀ {v:.3f}", "left")
        ax.annotate(text, (edge, at), ha=align, va="center", fontsize=7, xytext=(-2 if align == "right" else 2, 0),
                    textcoords="offset points",
                    bbox={"boxstyle": "round,pad=0.15", "facecolor": "white", "edgecolor": "none"})
    if data["native"] is not None:
        ax.axvline(data["native"], color="black", linestyle="--", linewidth=1,
                   label=f"codec alone {data['native']:.3f}")
        ax.legend(fontsize=8, loc="lower right", framealpha=0.9)
    ax.set_yticks(y)
    ax.set_yticklabels(labels, fontsize=8)
    ax.set_xlim(low, high)
    broken = low > 0
    if broken:
        _break_mark(ax)
    cut = any(data["cut"])
    ax.set_xlabel("mean bits per pixel" + (f" (axis broken: starts at {low:.2f})" if broken else "")
                  + ("; hatched: cut, off the scale" if cut else ""), fontsize=8)
    ax.set_title(data["title"], fontsize=9)
    ax.grid(axis="x", alpha=0.3)
    ax.set_axisbelow(True)
    return fig


def _draw_gain(plt, data):
    rows, columns, limit = data["rows"], data["columns"], data["limit"]
    grid = [[float("nan") if v is None else v for v in line] for line in data["values"]]
    fig, ax = plt.subplots(figsize=(min(3.5 + 0.9 * len(columns), 30), 1.6 + 0.38 * len(rows)))
    cmap = plt.get_cmap("RdBu").copy()
    cmap.set_bad("#dddddd")
    image = ax.imshow(grid, cmap=cmap, vmin=-limit, vmax=limit, aspect="auto")
    ax.set_xticks(range(len(columns)))
    ax.set_xticklabels(columns, rotation=30 if len(columns) > 4 else 0, ha="right" if len(columns) > 4 else "center",
                       fontsize=8)
    ax.set_yticks(range(len(rows)))
    # A row off the colour scale is drawn in its end colours and says so.
    ax.set_yticklabels([r + (" (off scale)" if cut else "") for r, cut in zip(rows, data["cut"])], fontsize=8)
    ax.axvline(len(columns) - 1.5, color="black", linewidth=1)  # the mean column apart
    if len(columns) <= 30:
        for y, line in enumerate(data["values"]):
            for x, v in enumerate(line):
                text = "–" if v is None else f"{v:+.2f}"
                strong = v is not None and abs(v) > 0.6 * limit
                ax.text(x, y, text, ha="center", va="center", fontsize=7, color="white" if strong else "black")
    fig.colorbar(image, ax=ax, label="% fewer bits than the codec alone (0: the codec alone)",
                 extend="both" if any(data["cut"]) else "neither")
    ax.set_title(data["title"], fontsize=9)
    return fig


def draw_here(charts):
    """Draws the charts with this interpreter's matplotlib; ImportError when it has none."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    matplotlib.rcParams["svg.hashsalt"] = "lumasift_corpus"  # the SVG's element ids, the same on every run
    for data in charts:
        fig = (_draw_bpp if data["kind"] == "bpp" else _draw_gain)(plt, data)
        fig.tight_layout()
        for suffix in data["formats"]:
            fig.savefig(f"{data['path']}.{suffix}", format=suffix, dpi=data["dpi"], metadata=METADATA[suffix],
                        bbox_inches="tight")
        plt.close(fig)


def chart_files(charts):
    """The files the charts are drawn into."""
    return [f"{data['path']}.{suffix}" for data in charts for suffix in data["formats"]]


def draw_from_stdin():
    """The charts of the JSON on standard input: the system interpreter's side of draw_charts."""
    draw_here(json.load(sys.stdin))


def matplotlib_place():
    """Which interpreter draws the charts: "here", the system's path, or None."""
    try:
        import matplotlib  # noqa: F401
        return "here"
    except ImportError:
        pass
    if os.access(SYSTEM_PYTHON, os.X_OK) and os.path.realpath(SYSTEM_PYTHON) != os.path.realpath(sys.executable):
        proc = subprocess.run([SYSTEM_PYTHON, "-c", "import matplotlib"], capture_output=True, timeout=120)
        if proc.returncode == 0:
            return SYSTEM_PYTHON
    return None


def draw_charts(charts):
    """Draws the charts; returns what drew them, or why none was drawn."""
    for path in chart_files(charts):
        if os.path.exists(path):
            os.remove(path)
    place = matplotlib_place()
    try:
        if place == "here":
            draw_here(charts)
            return "matplotlib"
        if place is not None:
            code = f"import sys; sys.dont_write_bytecode = True; sys.path.insert(0, {TOOLS_DIR!r}); " \
                   "from corpus.charts import draw_from_stdin; draw_from_stdin()"
            proc = subprocess.run([place, "-c", code], input=json.dumps(charts).encode(), capture_output=True,
                                  timeout=600)
            if proc.returncode != 0:
                raise RuntimeError(proc.stderr.decode("utf-8", "replace").strip().splitlines()[-1:] or "failed")
            return f"matplotlib of {place}"
    except Exception as e:  # a broken installation: the tables stand without charts
        return f"none: matplotlib cannot draw them ({e})"
    return f"none: {NO_MATPLOTLIB}"
