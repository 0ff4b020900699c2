"""bpp.png and gain.png, drawn with matplotlib.

Debian's python3-matplotlib belongs to /usr/bin/python3, which need not be
the interpreter running the tool: without matplotlib here, the charts are
drawn by /usr/bin/python3 from the same data (passed as JSON on stdin).
"""

import json
import os
import subprocess
import sys

from .runlist import shown_name
from .tables import NATIVE_LINE, line_name, setting_text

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


def bpp_scale(values):
    """(bottom, top, indices left out) of the bpp axis of the values: near the data, so that small
    differences show, without the values far from the rest."""
    known = [k for k, x in enumerate(values) if x is not None]
    near = NEAR_PERCENT / 100 * abs(sorted(values[k] for k in known)[(len(known) - 1) // 2]) if known else 0
    far = {known[k] for k in far_from_the_rest([values[k] for k in known], near)}
    kept = [values[k] for k in known if k not in far]
    if not kept:
        return None, None, far
    low, high = min(kept), max(kept)
    span = high - low if high > low else max(abs(high) * 0.01, 0.01)
    return max(0.0, low - 0.3 * span), high + 0.2 * span, far


def gain_scale(rows):
    """(colour limit, indices of the rows left out) of the gain chart: rows of per cent values, None where
    a cell has none.

    A row stands for its last value (the mean column), else the mean of its
    values; the colour scale runs from -limit to +limit over the rows kept.
    """
    standing = []
    for k, row in enumerate(rows):
        known = [x for x in row if x is not None]
        if known:
            standing.append((k, row[-1] if row[-1] is not None else sum(known) / len(known)))
    far = {standing[k][0] for k in far_from_the_rest([x for _, x in standing], NEAR_PERCENT)}
    kept = [abs(x) for k, row in enumerate(rows) if k not in far for x in row if x is not None]
    return max(kept + [0.1]), far


def chart_data(t, out):
    """The charts of a set of tables, as plain data with the path each goes to."""
    codec = ", ".join(t.codecs)
    images = f"{len(t.common)} image" + ("" if len(t.common) == 1 else "s")
    lines = [ln for ln in t.lumasift_lines if t.mean_bpp(ln) is not None]
    native = t.mean_bpp(NATIVE_LINE) if t.has_native else None
    bottom, top, far = bpp_scale([t.mean_bpp(ln) for ln in lines] + [native])
    cut = {lines[k] for k in far if k < len(lines)}
    charts = [{
        "kind": "bpp", "path": os.path.join(out, "bpp.png"),
        "title": f"Mean bits per pixel, {codec}, {images}",
        "groups": [line_name((x,)) for x in t.transforms],
        "legend": "RDLS_MODE ITERATIONS",
        "series": [{"label": setting_text(s),
                    "values": [t.mean_bpp((x, s)) if (x, s) in t.lumasift_lines else None for x in t.transforms],
                    "cut": [(x, s) in cut for x in t.transforms]}
                   for s in t.settings],
        "native": native,
        "native_cut": len(lines) in far,
        "ylim": None if bottom is None else [bottom, top],
    }]
    if t.has_native and t.lumasift_lines:
        values = [[t.gain_over_native(ln, i) for i in t.images + [None]] for ln in t.lumasift_lines]
        limit, far = gain_scale(values)
        charts.append({
            "kind": "gain", "path": os.path.join(out, "gain.png"),
            "title": f"Gain over the codec alone ({codec}), per cent: positive = fewer bits",
            "rows": [f"{line_name(ln)} {setting_text(ln[1])}" for ln in t.lumasift_lines],
            "columns": [shown_name(i) for i in t.images] + ["mean"],
            "values": values,
            "limit": limit,
            "cut": [k in far for k in range(len(values))],
        })
    return charts


def _draw_bpp(plt, data):
    from matplotlib.patches import Patch

    groups, series = data["groups"], data["series"]
    fig, ax = plt.subplots(figsize=(min(max(8, 0.5 * len(groups) * max(len(series), 1) + 3), 24), 4.8), dpi=100)
    width = 0.8 / max(len(series), 1)
    colours = plt.get_cmap("tab10")
    bottom, top = data["ylim"] or (None, None)
    handles = []  # the legend's, plain even where a series' first bar is cut
    for k, s in enumerate(series):
        points = [(g - 0.4 + width * (k + 0.5), v, cut) for g, (v, cut) in enumerate(zip(s["values"], s["cut"]))
                  if v is not None]
        if not points:
            continue
        bars = ax.bar([p[0] for p in points], [p[1] for p in points], width * 0.92, color=colours(k % 10))
        handles.append(Patch(color=colours(k % 10), label=s["label"]))
        for bar, (x, v, cut) in zip(bars, points):
            if not cut:
                ax.annotate(f"{v:.3f}", (x, v), ha="center", va="bottom", fontsize=7, xytext=(0, 2),
                            textcoords="offset points")
                continue
            # Off the scale: the bar is cut at the axis's edge, which says so with the value.
            bar.set_hatch("//")
            at, arrow, align = (top, "▲", "top") if v > top else (bottom, "▼", "bottom")
            ax.annotate(f"{arrow}\n{v:.3f}" if align == "top" else f"{v:.3f}\n{arrow}", (x, at), ha="center",
                        va=align, fontsize=7, xytext=(0, -2 if align == "top" else 2), textcoords="offset points",
                        bbox={"boxstyle": "round,pad=0.15", "facecolor": "white", "edgecolor": "none"})
    if data["native"] is not None:
        off = " (off the axis)" if data["native_cut"] else ""
        handles.insert(0, ax.axhline(data["native"], color="black", linestyle="--", linewidth=1.2,
                                     label=f"native (codec alone) {data['native']:.3f}{off}"))
    ax.set_xticks(range(len(groups)))
    ax.set_xticklabels(groups)
    ax.set_title(data["title"])
    ax.grid(axis="y", alpha=0.3)
    ax.set_axisbelow(True)
    if bottom is not None:
        # The axis starts near the data, so that differences of a few tenths of a per cent show.
        ax.set_ylim(bottom, top)
        cut = any(c for s in series for c in s["cut"])
        ax.set_ylabel("bits per pixel" + (f" (axis from {bottom:.2f})" if bottom > 0 else "")
                      + ("\nhatched: cut, off the scale" if cut else ""))
        ax.legend(handles=handles, title=data["legend"], fontsize=8, title_fontsize=8, loc="upper center",
                  bbox_to_anchor=(0.5, -0.08), ncol=len(series) + 1, frameon=False)
    return fig


def _draw_gain(plt, data):
    rows, columns, limit = data["rows"], data["columns"], data["limit"]
    grid = [[float("nan") if v is None else v for v in line] for line in data["values"]]
    fig, ax = plt.subplots(figsize=(min(3 + 0.9 * len(columns), 30), 1.6 + 0.38 * len(rows)), dpi=100)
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
    fig.colorbar(image, ax=ax, label="% fewer bits than native", extend="both" if any(data["cut"]) else "neither")
    ax.set_title(data["title"], fontsize=10)
    return fig


def draw_here(charts):
    """Draws the charts with this interpreter's matplotlib; ImportError when it has none."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    for data in charts:
        fig = (_draw_bpp if data["kind"] == "bpp" else _draw_gain)(plt, data)
        fig.tight_layout()
        fig.savefig(data["path"], metadata={"Software": None}, bbox_inches="tight")
        plt.close(fig)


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
    for data in charts:
        if os.path.exists(data["path"]):
            os.remove(data["path"])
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
