"""The automatic choices of a report: the candidate rows each names, and `auto CODEC` derived from them.

`auto MED` is a run of its own: lumasift_choose -m 3 over the transforms and
settings of the report writes the components of the candidate whose MED
entropy is the least, which the codec then codes like any other row's.

`auto CODEC` prices every candidate with the codec itself and counts the
codec alone as one more: its choice is the candidate whose row has the
fewest bytes, so it is derived from the rows the report already measured
rather than coded again. Their sizes are the codec's own: the compressor
script's (jxl-joint: the three components as one image), and for the codecs
built into lumasift the very bytes the library gives in process, which is
what lumasift_choose -m jpegls|j2k|jxl prices. The candidates are taken in
lumasift_choose's order, native first, then transform by transform, each
with its settings in order; of equal sizes the earlier wins. RGB, which
every setting gives the same components, is its one row.
"""

from .results import CSV_FIELDS, run_of, sort_key
from .runlist import AUTO, AUTO_CODEC, AUTO_MED, NATIVE, RGB, transform_name


def chosen_text(transform, mode, iterations):
    """A candidate as the `chosen` column names it: "T MODE ITER", or native."""
    return NATIVE if transform == NATIVE else f"{transform} {mode} {iterations}"


def parse_chosen(text):
    """(transform, RDLS_MODE, ITERATIONS) of a `chosen` value, or (native, None, None)."""
    if text == NATIVE:
        return NATIVE, None, None
    transform, mode, iterations = (int(v) for v in text.split())
    return transform, mode, iterations


def candidate_rows(rows, image):
    """The rows of one image that auto CODEC chooses among, in its order: native, then the transforms."""
    mine = [r for r in rows if r["image"] == image and run_of(r)[0] != AUTO]
    return sorted(mine, key=sort_key)


def named_row(rows, image, chosen):
    """The candidate row of one image that a `chosen` value names (RGB: its one row), or None."""
    transform, mode, iterations = parse_chosen(chosen)
    for r in candidate_rows(rows, image):
        t, m, i = run_of(r)
        if t == transform and (t in (NATIVE, RGB) or (m, i) == (mode, iterations)):
            return r
    return None


def auto_codec_row(rows, image):
    """The auto CODEC row of one image, from its candidate rows."""
    row = dict.fromkeys(CSV_FIELDS, "")
    candidates = candidate_rows(rows, image)
    codec = candidates[0]["codec"] if candidates else ""
    row.update(image=image, transform=AUTO, transform_name=AUTO_CODEC, codec=codec,
               codec_options=candidates[0]["codec_options"] if candidates else "")
    failed = [r for r in candidates if r["status"] == "failed"]
    ok = [r for r in candidates if r["status"] == "ok"]
    if failed or not ok:
        what = ", ".join(chosen_text(*run_of(r)) for r in failed)
        row.update(status="failed" if failed else "skipped",
                   error=f"no choice: candidate {what} failed" if failed else "no candidate left")
        return row
    best = min(ok, key=lambda r: int(r["bytes_total"]))  # the first of the least
    for field in ("native_color", "native_interleave", "width", "height", "depth", "bytes_c1", "bytes_c2",
                  "bytes_c3", "bytes_total", "bpp", "extra_bits", "filters", "roundtrip", "status"):
        row[field] = best[field]
    row["chosen"] = chosen_text(*run_of(best))
    return row


def with_auto_codec(rows):
    """The rows with the auto CODEC row of every image that has an auto MED row, sorted."""
    images = sorted({r["image"] for r in rows if run_of(r)[:2] == (AUTO, AUTO_MED)})
    kept = [r for r in rows if run_of(r)[:2] != (AUTO, AUTO_CODEC)]
    return sorted(kept + [auto_codec_row(kept, image) for image in images], key=sort_key)


def line_text(chosen):
    """A `chosen` value as the summary names it: "LDgEb 0 0", or native."""
    transform, mode, iterations = parse_chosen(chosen)
    return NATIVE if transform == NATIVE else f"{transform_name(transform)} {mode} {iterations}"
