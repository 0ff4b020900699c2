"""Result rows in CSV files: one file per run (OUT/runs/), the study's plan beside them, results.csv for the corpus,
and their merge, which refuses a planned run that is missing or damaged."""

import csv
import io
import json
import os

from .errors import UsageError
from .library import library
from .runlist import AUTO, AUTO_CODEC, AUTO_NAMES, FIT, NATIVE, NATIVE_PACKED, PACKED, run_name

NATIVES = (NATIVE, NATIVE_PACKED)  # the codec alone, on the image and on the packed image

CSV_FIELDS = [
    "image", "transform", "transform_name", "rdls_mode", "iterations", "packing", "table_bits", "codec",
    "codec_options", "native_color", "native_interleave", "native_sizes", "chosen", "status", "width", "height",
    "depth", "bytes_c1", "bytes_c2", "bytes_c3", "bytes_total", "bpp", "extra_bits", "filters", "estimate_bits",
    "roundtrip", "error", "seconds", "run_key",
]
# results.csv's: the run key is the bookkeeping of OUT/runs/, not a result.
RESULT_FIELDS = CSV_FIELDS[:-1]
TIME_FIELD = "seconds"  # the one column that differs between identical runs
# The columns of level packing: `packing` is "packed" for a run on the packed image, `table_bits` the bits of
# its tables' code (in its bytes_total). A file without a packed row has neither, so a study where packing is
# never tried writes what it wrote before them.
PACKING_FIELDS = ("packing", "table_bits")
# The columns that result files written before them lack; they are empty in those files' rows.
NEW_FIELDS = ("native_color", "chosen", "codec_options", "native_interleave", "native_sizes", "run_key") + \
    PACKING_FIELDS
STATUSES = ("ok", "skipped", "failed")
# The study's runs, by the names of their files and their keys, in OUT/runs/.
PLAN = "plan.json"


def run_of(row):
    """(transform, RDLS_MODE, ITERATIONS) of a row: integers, (native, None, None), or (auto, its name, None)."""
    if row["transform"] == NATIVE:
        return NATIVE, None, None
    if row["transform"] == AUTO:
        return AUTO, row["transform_name"], None
    return int(row["transform"]), int(row["rdls_mode"]), int(row["iterations"])


def is_packed(row):
    """Whether a row is of a run on the packed image."""
    return row.get("packing") == PACKED


def sort_key(row):
    """Rows by image, then the native row (and native+packing), then transform and setting (each unpacked, then
    packed), then auto MED and auto CODEC."""
    transform, mode, iterations = run_of(row)
    if transform == NATIVE:
        order = (0, is_packed(row))
    elif transform == AUTO:
        order = (2, AUTO_NAMES.index(mode))
    else:
        order = (1, transform == FIT, transform, mode, iterations, is_packed(row))  # fit after the table's transforms
    return row["image"], order, row["codec"]


def fields_of(rows, fields):
    """The columns to write of rows: without the packing columns where no row is packed or has tables."""
    if any(is_packed(r) or r.get("table_bits") for r in rows):
        return fields
    return [f for f in fields if f not in PACKING_FIELDS]


def write_csv(path, rows, fields=CSV_FIELDS):
    fields = fields_of(rows, fields)
    tmp = path + ".part"
    with open(tmp, "w", newline="", encoding="utf-8") as f:
        writer = csv.DictWriter(f, fieldnames=fields, lineterminator="\n", extrasaction="ignore")
        writer.writeheader()
        for row in rows:
            writer.writerow(row)
    os.replace(tmp, path)


def run_file(out, image, transform, mode, iterations, packed=False):
    """The result file of one run."""
    return os.path.join(out, "runs", run_name(image, transform, mode, iterations, packed) + ".csv")


def write_run_file(out, image, row):
    write_csv(run_file(out, image, *run_of(row), is_packed(row)), [row])


def check_row(row):
    """Raises ValueError unless the row is one that a run writes (or auto CODEC's, derived from them)."""
    transform, _, _ = run_of(row)
    if transform in (NATIVE, AUTO):
        if row["rdls_mode"] or row["iterations"]:
            raise ValueError
        if transform == AUTO and (row["transform_name"] not in AUTO_NAMES or (row["native_color"] and
                                                                            row["chosen"] not in NATIVES)):
            raise ValueError
    elif (transform != FIT and transform not in library().transform_names) or row["native_color"] or \
            row["native_sizes"]:
        raise ValueError
    if (transform != AUTO and row["chosen"]) or (transform == AUTO and row["status"] == "ok" and not row["chosen"]):
        raise ValueError
    if row["status"] not in STATUSES:
        raise ValueError
    packing, table_bits = row.get("packing", ""), row.get("table_bits", "")
    if packing not in ("", PACKED) or (transform == AUTO and packing) or \
            (table_bits and not packing and transform != AUTO):
        raise ValueError
    if (packing and row["status"] == "ok") or table_bits:
        int(table_bits)
    if row["status"] == "ok":
        float(row["bpp"])
        int(row["bytes_total"])
    if row["estimate_bits"]:
        int(row["estimate_bits"])


def is_header(fields):
    """Whether fields are the columns of a result file: all, in order, but those added later may be missing."""
    return (fields is not None and fields == [f for f in CSV_FIELDS if f in fields]
            and set(CSV_FIELDS) - set(fields) <= set(NEW_FIELDS))


class Damaged(Exception):
    """A result file that is not whole: what is wrong with it."""


def file_rows(path):
    """The checked rows of a result file; Damaged where it is not text, cut short or not a result file;
    OSError where it cannot be read."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise Damaged("not text") from None
    if "\0" in text:
        raise Damaged("not text")
    if not text.endswith("\n"):
        raise Damaged("cut short")
    reader = csv.DictReader(io.StringIO(text, newline=""))
    if not is_header(reader.fieldnames):
        raise Damaged("not a result file of lumasift_corpus")
    rows = []
    for row in reader:
        if None in row.values() or None in row:
            raise Damaged("cut short" if None in row.values() else f"a row of more columns than its header: {row}")
        for field in NEW_FIELDS:
            row.setdefault(field, "")
        try:
            check_row(row)
        except (ValueError, TypeError, KeyError):
            raise Damaged(f"bad row {row}") from None
        rows.append(row)
    if not rows:
        raise Damaged("cut short: no row")
    return rows


def merge_rows(rows_of_files):
    """The rows of result files, one per run, sorted; for a run found twice a result beats a failure, else the
    later file wins. auto CODEC rows are left out: they are derived again."""
    rows = {}
    for found in rows_of_files:
        for row in found:
            if run_of(row)[:2] == (AUTO, AUTO_CODEC):
                continue
            key = sort_key(row)
            old = rows.get(key)
            if old is None or row["status"] == "ok" or old["status"] != "ok":
                rows[key] = row
    return [rows[k] for k in sorted(rows)]


def write_plan(out, codec, runs):
    """OUT/runs/plan.json: the study's codec and its runs, [(file name, run key)], in order."""
    plan = {"tool": "lumasift_corpus", "codec": codec, "runs": [{"file": f, "run_key": k} for f, k in runs]}
    path = os.path.join(out, "runs", PLAN)
    with open(path + ".part", "w", encoding="utf-8") as f:
        json.dump(plan, f, indent=1)
        f.write("\n")
    os.replace(path + ".part", path)


def read_plan(folder):
    """[(file name, run key)] of the plan in a folder of run files, or None where it has none."""
    path = os.path.join(folder, PLAN)
    try:
        with open(path, encoding="utf-8") as f:
            plan = json.load(f)
        return [(r["file"], r["run_key"]) for r in plan["runs"]]
    except FileNotFoundError:
        return None
    except (OSError, ValueError, KeyError, TypeError) as e:
        raise UsageError(f"{path} is not the plan of a study of lumasift_corpus: {e}") from None


def runs_folder(source):
    """The folder of run files that a folder given to --merge stands for: itself, or an OUT folder's runs/."""
    inner = os.path.join(source, "runs")
    return inner if os.path.isdir(inner) else source


def planned_rows(folder, plan, problems):
    """The rows of the runs a folder's plan names; each run missing, damaged or of another key goes into
    problems as "FILE (why)"."""
    found = []
    for name, key in plan:
        path = os.path.join(folder, name)
        try:
            rows = file_rows(path)
        except FileNotFoundError:
            problems.append(f"{path} (missing)")
            continue
        except OSError as e:
            problems.append(f"{path} (cannot be read: {e.strerror})")
            continue
        except Damaged as e:
            problems.append(f"{path} ({e})")
            continue
        if len(rows) != 1:
            problems.append(f"{path} ({len(rows)} rows, not one)")
        elif rows[0]["run_key"] != key:
            problems.append(f"{path} (of other programs or options than the study's: run it again)")
        else:
            found.append(rows)
    return found


def read_results(sources):
    """The merged rows of result files and folders of them (a folder with a plan: exactly its planned runs,
    each present and whole; without: its .csv files, by name). UsageError names every file that is missing,
    damaged or not a result file."""
    found, problems = [], []
    for source in sources:
        if not os.path.isdir(source):
            paths = [source]
        else:
            folder = runs_folder(source)
            plan = read_plan(folder)
            if plan is not None:
                found += planned_rows(folder, plan, problems)
                continue
            paths = sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".csv"))
        for path in paths:
            try:
                found.append(file_rows(path))
            except OSError as e:
                problems.append(f"{path} (cannot be read: {e.strerror})")
            except Damaged as e:
                problems.append(f"{path} ({e})")
    if problems:
        shown = "; ".join(problems[:20]) + (f"; and {len(problems) - 20} more" if len(problems) > 20 else "")
        raise UsageError(f"{len(problems)} result file{'s' if len(problems) > 1 else ''} missing or damaged, "
                         f"nothing merged: {shown}")
    return merge_rows(found)
