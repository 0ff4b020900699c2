"""bpp.png and gain.png, drawn with matplotlib.

Debian's python3-matplotlib belongs to /usr/bin/python3, which need not be
the interpreter running the tool: without matplotlib here, the charts are
drawn by /usr/bin/python3 from the same data (passed as JSON on stdin).
"""

import json
import os
import subprocess
import sys

from .tables import NATIVE_LINE, line_name, setting_text

SYSTEM_PYTHON = "/usr/bin/python3"
TOOLS_DIR = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
NO_MATPLOTLIB = "matplotlib not found (Debian package python3-matplotlib)"


def chart_data(t, out):
    """The charts of a set of tables, as plain data with the path each goes to."""
    codec = ", ".join(t.codecs)
    images = f"{len(t.common)} image" + ("" if len(t.common) == 1 else "s")
    charts = [{
        "kind": "bpp", "path": os.path.join(out, "bpp.png"),
        "title": f"Mean bits per pixel, {codec}, {images}",
        "groups": [line_name((x,)) for x in t.transforms],
        "legend": "RDLS_MODE ITERATIONS",
        "series": [{"label": setting_text(s),
                    "values": [t.mean_bpp((x, s)) if (x, s) in t.lumasift_lines else None for x in t.transforms]}
                   for s in t.settings],
        "native": t.mean_bpp(NATIVE_LINE) if t.has_native else None,
    }]
    if t.has_native and t.lumasift_lines:
        charts.append({
            "kind": "gain", "path": os.path.join(out, "gain.png"),
            "title": f"Gain over the codec alone ({codec}), per cent: positive = fewer bits",
            "rows": [f"{line_name(ln)} {setting_text(ln[1])}" for ln in t.lumasift_lines],
            "columns": t.images + ["mean"],
            "values": [[t.gain_over_native(ln, i) for i in t.images + [None]] for ln in t.lumasift_lines],
        })
    return charts


def _draw_bpp(plt, data):
    groups, series = data["groups"], data["series"]
    fig, ax = plt.subplots(figsize=(min(max(8, 0.5 * len(groups) * max(len(series), 1) + 3), 24), 4.8), dpi=100)
    width = 0.8 / max(len(series), 1)
    colours = plt.get_cmap("tab10")
    values = [v for s in series for v in s["values"] if v is not None]
    if data["native"] is not None:
        values.append(data["native"])
    for k, s in enumerate(series):
        points = [(g - 0.4 + width * (k + 0.5), v) for g, v in enumerate(s["values"]) if v is not None]
        if not points:
            continue
        bars = ax.bar([p[0] for p in points], [p[1] for p in points], width * 0.92, label=s["label"],
                      color=colours(k % 10))
        for bar, (_, v) in zip(bars, points):
            ax.annotate(f"{v:.3f}", (bar.get_x() + bar.get_width() / 2, v), ha="center", va="bottom",
                        fontsize=7, xytext=(0, 2), textcoords="offset points")
    if data["native"] is not None:
        ax.axhline(data["native"], color="black", linestyle="--", linewidth=1.2,
                   label=f"native (codec alone) {data['native']:.3f}")
    ax.set_xticks(range(len(groups)))
    ax.set_xticklabels(groups)
    ax.set_title(data["title"])
    ax.grid(axis="y", alpha=0.3)
    ax.set_axisbelow(True)
    if values:
        # The axis starts near the data, so that differences of a few tenths of a per cent show.
        low, high = min(values), max(values)
        span = high - low if high > low else max(abs(high) * 0.01, 0.01)
        bottom = max(0.0, low - 0.3 * span)
        ax.set_ylim(bottom, high + 0.2 * span)
        ax.set_ylabel("bits per pixel" + (f" (axis from {bottom:.2f})" if bottom > 0 else ""))
        ax.legend(title=data["legend"], fontsize=8, title_fontsize=8, loc="upper center",
                  bbox_to_anchor=(0.5, -0.08), ncol=len(series) + 1, frameon=False)
    return fig


def _draw_gain(plt, data):
    rows, columns = data["rows"], data["columns"]
    grid = [[float("nan") if v is None else v for v in line] for line in data["values"]]
    known = [abs(v) for line in data["values"] for v in line if v is not None]
    limit = max(known + [0.1])
    fig, ax = plt.subplots(figsize=(min(3 + 0.9 * len(columns), 30), 1.6 + 0.38 * len(rows)), dpi=100)
    cmap = plt.get_cmap("RdBu").copy()
    cmap.set_bad("#dddddd")
    image = ax.imshow(grid, cmap=cmap, vmin=-limit, vmax=limit, aspect="auto")
    ax.set_xticks(range(len(columns)))
    ax.set_xticklabels(columns, rotation=30 if len(columns) > 4 else 0, ha="right" if len(columns) > 4 else "center",
                       fontsize=8)
    ax.set_yticks(range(len(rows)))
    ax.set_yticklabels(rows, fontsize=8)
    ax.axvline(len(columns) - 1.5, color="black", linewidth=1)  # the mean column apart
    if len(columns) <= 30:
        for y, line in enumerate(data["values"]):
            for x, v in enumerate(line):
                text = "–" if v is None else f"{v:+.2f}"
                strong = v is not None and abs(v) > 0.6 * limit
                ax.text(x, y, text, ha="center", va="center", fontsize=7, color="white" if strong else "black")
    fig.colorbar(image, ax=ax, label="% fewer bits than native")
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
