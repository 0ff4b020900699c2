"""A study on this machine: its plan, the runs it still needs (--resume), the runs side by side with the time left
by pixels x settings, and the outputs, made from the run files as --merge makes them.

Every run's result file is written whole as soon as the run ends, so an
interrupted study leaves every finished run usable; run again, it runs only
what is missing (a run whose file holds its key and a verified result is
kept), and its outputs are those of a study made in one go.
"""

import concurrent.futures
import os
import sys
import time

from .auto import with_auto_codec
from .charts import chart_data, chart_files, draw_charts
from .errors import UsageError
from .library import library
from .measure import measure
from .programs import is_png, png_pixels
from .report import ESTIMATE_CSV, ESTIMATE_FIELDS, count_text, estimate_csv_rows, summary_markdown
from .results import RESULT_FIELDS, Damaged, file_rows, read_results, run_file, write_csv, write_plan, write_run_file
from .runlist import AUTO, RGB, run_text, shown_name
from .summary import summary_latex
from .tables import Tables


def message(text):
    print("lumasift_corpus: " + text, file=sys.stderr, flush=True)


def hms(seconds):
    seconds = int(round(seconds))
    return f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"


def outcome_text(row):
    if row["status"] == "ok":
        return f"{row['bpp']} bpp"
    return f"{row['status'].upper()}: {row['error']}"


def image_pixels(paths):
    """{path: pixels} of images from their headers, for the time left; None where one cannot be read (its run will
    say why). PPMs are asked all at once, then (where one is unreadable) one by one."""
    pixels = {p: png_pixels(p) if is_png(p) else None for p in paths}
    ppms = [p for p in paths if not is_png(p)]

    def ask(group):
        for path, (_, width, height, _) in zip(group, library().headers(group)):
            pixels[path] = width * height

    try:
        if ppms:
            ask(ppms)
    except Exception:  # an unreadable image among them
        for path in ppms:
            try:
                ask([path])
            except Exception:
                pass
    return pixels


def settings_of(cfg, spec):
    """The settings a run works through: one, or every candidate of auto (RGB's once; twice over where it
    tries packing)."""
    if spec[1] != AUTO:
        return 1
    others = [t for t in cfg.auto_transforms if t != RGB]
    return (len(others) * len(cfg.settings) + (RGB in cfg.auto_transforms)) * (2 if spec[0] in cfg.packed else 1)


def weights(cfg, runs):
    """Each run's share of the work, pixels x settings (an image of unknown size as the mean of the others)."""
    pixels = image_pixels(list(dict.fromkeys(spec[0] for spec in runs))) if runs else {}
    known = [p for p in pixels.values() if p]
    fallback = sum(known) / len(known) if known else 1
    return {spec: (pixels[spec[0]] or fallback) * settings_of(cfg, spec) for spec in runs}


def finished_row(path, key):
    """The row of a run file that holds a verified result of this key, or None."""
    try:
        rows = file_rows(path)
    except (OSError, Damaged):
        return None
    if len(rows) != 1 or rows[0]["run_key"] != key:
        return None
    row = rows[0]
    return row if row["status"] == "ok" and row["roundtrip"] == "verified" else None


def plan_runs(cfg, runs, fresh, plan=True):
    """{spec: key} of the runs, the plan written; the runs still to make (all with fresh, whose old files go)."""
    keys = {spec: cfg.run_key(*spec) for spec in runs}
    files = {spec: run_file(cfg.out, *spec) for spec in runs}
    if plan:
        write_plan(cfg.out, cfg.codec, [(os.path.basename(files[s]), keys[s]) for s in runs])
    todo = []
    for spec in runs:
        if fresh:
            if os.path.exists(files[spec]):
                os.remove(files[spec])
            todo.append(spec)
        elif finished_row(files[spec], keys[spec]) is None:
            todo.append(spec)
    return keys, todo


def run_corpus(cfg, runs, fresh):
    """Makes the runs of a study that are not yet done, side by side; returns the number made."""
    _, todo = plan_runs(cfg, runs, fresh)
    done_before = len(runs) - len(todo)
    resumed = "" if not done_before else (f"; {count_text(done_before, 'run')} already done there, kept "
                                          "(--fresh runs them again)")
    packed = "" if not cfg.packed else (f"; level packing tried on {count_text(len(cfg.packed), 'image')}, "
                                        "which also run packed")
    message(f"{len(runs)} runs ({len({r[0] for r in runs})} images), codec {cfg.codec}, {cfg.jobs} at a time, "
            f"results in {cfg.out}{packed}{resumed}")
    work = weights(cfg, todo)
    total, done = sum(work.values()), 0.0
    start = time.monotonic()

    def one(spec):
        row = measure(cfg, *spec)
        write_run_file(cfg.out, spec[0], row)
        return spec, row

    with concurrent.futures.ThreadPoolExecutor(max_workers=cfg.jobs) as pool:
        futures = [pool.submit(one, spec) for spec in todo]
        try:
            for count, future in enumerate(concurrent.futures.as_completed(futures), 1):
                spec, row = future.result()
                done += work[spec]
                elapsed = time.monotonic() - start
                left = elapsed / done * (total - done) if done else 0
                print(f"[{count + done_before}/{len(runs)}] {hms(elapsed)} elapsed, {hms(left)} left: "
                      f"{shown_name(row['image'])} {run_text(*spec[1:])}: {outcome_text(row)}", file=sys.stderr,
                      flush=True)
        except KeyboardInterrupt:
            for f in futures:
                f.cancel()
            raise
    return len(todo)


def finish(out, sources, charts, formats=("png",), dpi=150):
    """results.csv, summary.md, summary.tex, estimate.csv and the charts of the run files of sources; the exit
    status: 1 where a run failed."""
    rows = read_results(sources)
    if not rows:
        raise UsageError("no results to merge in " + ", ".join(sources))
    if len({(r["codec"], r["codec_options"]) for r in rows}) > 1:
        raise UsageError("the result files mix codecs (or their options): merge each into its own folder")
    rows = with_auto_codec(rows)
    write_csv(os.path.join(out, "results.csv"), rows, RESULT_FIELDS)
    tables = Tables(rows)
    for name, text in (("summary.md", summary_markdown(tables)), ("summary.tex", summary_latex(tables))):
        with open(os.path.join(out, name + ".part"), "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(os.path.join(out, name + ".part"), os.path.join(out, name))
    write_csv(os.path.join(out, ESTIMATE_CSV), estimate_csv_rows(tables), ESTIMATE_FIELDS)
    drawn = "not drawn (--chart none)"
    if charts != "none":
        pictures = chart_data(tables, out, formats, dpi)
        drawn = f"{', '.join(os.path.basename(c) for c in chart_files(pictures))} by {draw_charts(pictures)}"
    failed = sum(1 for r in rows if r["status"] == "failed")
    skipped = sum(1 for r in rows if r["status"] == "skipped")
    message(f"wrote {os.path.join(out, 'results.csv')}, summary.md, summary.tex and {ESTIMATE_CSV}; charts: "
            f"{drawn}; {len(rows) - failed - skipped} ok, {skipped} skipped, {failed} failed")
    if failed:
        message(f"{count_text(failed, 'run')} failed: see the error column of results.csv; their working folders "
                f"are kept in {os.path.join(out, 'work')}")
    return 1 if failed else 0
