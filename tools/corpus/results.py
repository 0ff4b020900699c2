"""Result rows in CSV files: one file per run (OUT/runs/), results.csv for the corpus, and their merge."""

import csv
import os

from .runlist import AUTO, AUTO_CODEC, AUTO_NAMES, NATIVE, TRANSFORM_NAMES, UsageError, run_key

CSV_FIELDS = [
    "image", "transform", "transform_name", "rdls_mode", "iterations", "codec", "native_color", "chosen", "status",
    "width", "height", "depth", "bytes_c1", "bytes_c2", "bytes_c3", "bytes_total", "bpp",
    "extra_bits", "filters", "estimate_bits", "roundtrip", "error", "seconds",
]
TIME_FIELD = "seconds"  # the one column that differs between identical runs
# The columns that result files written before them lack, newest last; they
# are empty in those files' rows.
NEW_FIELDS = ("native_color", "chosen")
STATUSES = ("ok", "skipped", "failed")


def run_of(row):
    """(transform, RDLS_MODE, ITERATIONS) of a row: integers, (native, None, None), or (auto, its name, None)."""
    if row["transform"] == NATIVE:
        return NATIVE, None, None
    if row["transform"] == AUTO:
        return AUTO, row["transform_name"], None
    return int(row["transform"]), int(row["rdls_mode"]), int(row["iterations"])


def sort_key(row):
    """Rows by image, then the native row, then transform and setting, then auto MED and auto CODEC."""
    transform, mode, iterations = run_of(row)
    if transform == NATIVE:
        order = (0,)
    elif transform == AUTO:
        order = (2, AUTO_NAMES.index(mode))
    else:
        order = (1, transform, mode, iterations)
    return row["image"], order, row["codec"]


def write_csv(path, rows, fields=CSV_FIELDS):
    tmp = path + ".part"
    with open(tmp, "w", newline="", encoding="utf-8") as f:
        writer = csv.DictWriter(f, fieldnames=fields, lineterminator="\n")
        writer.writeheader()
        for row in rows:
            writer.writerow(row)
    os.replace(tmp, path)


def write_run_file(out, image, row):
    write_csv(os.path.join(out, "runs", run_key(image, *run_of(row)) + ".csv"), [row])


def check_row(row):
    """Raises ValueError unless the row is one that a run writes (or auto CODEC's, derived from them)."""
    transform, _, _ = run_of(row)
    if transform in (NATIVE, AUTO):
        if row["rdls_mode"] or row["iterations"]:
            raise ValueError
        if transform == AUTO and (row["transform_name"] not in AUTO_NAMES or (row["native_color"] and
                                                                            row["chosen"] != NATIVE)):
            raise ValueError
    elif transform not in TRANSFORM_NAMES or row["native_color"]:
        raise ValueError
    if (transform != AUTO and row["chosen"]) or (transform == AUTO and row["status"] == "ok" and not row["chosen"]):
        raise ValueError
    if row["status"] not in STATUSES:
        raise ValueError
    if row["status"] == "ok":
        float(row["bpp"])
        int(row["bytes_total"])
    if row["estimate_bits"]:
        int(row["estimate_bits"])


def is_header(fields):
    """Whether fields are the columns of a result file: all, in order, but those added later may be missing."""
    return (fields is not None and fields == [f for f in CSV_FIELDS if f in fields]
            and set(CSV_FIELDS) - set(fields) <= set(NEW_FIELDS))


def read_results(paths):
    """The rows of result files, one per run, sorted; for a run found twice a result beats a failure."""
    rows = {}
    for path in paths:
        try:
            with open(path, newline="", encoding="utf-8") as f:
                reader = csv.DictReader(f)
                if not is_header(reader.fieldnames):
                    raise UsageError(f"{path} is not a result file of lumasift_corpus")
                for row in reader:
                    for field in NEW_FIELDS:
                        row.setdefault(field, "")
                    try:
                        check_row(row)
                    except (ValueError, TypeError):
                        raise UsageError(f"{path}: bad row {row}")
                    if run_of(row)[:2] == (AUTO, AUTO_CODEC):
                        continue  # derived from the other rows again
                    key = sort_key(row)
                    old = rows.get(key)
                    # A repeated run: a result beats a failure, else the later file wins.
                    if old is None or row["status"] == "ok" or old["status"] != "ok":
                        rows[key] = row
        except OSError as e:
            raise UsageError(f"cannot read {path}: {e.strerror}")
    return [rows[k] for k in sorted(rows)]


def result_files(sources):
    """The .csv files of the given files and folders, folders' files by name."""
    files = []
    for s in sources:
        if os.path.isdir(s):
            files.extend(sorted(os.path.join(s, n) for n in os.listdir(s) if n.endswith(".csv")))
        else:
            files.append(s)
    return files
