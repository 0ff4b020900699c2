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
lumasift_choose's order, native first (then native+packing), then transform
by transform, each with its settings in order (each unpacked, then packed,
where the image has packed rows); of equal sizes the earlier wins. RGB,
which every setting gives the same components, is its one row (its one
packed row). A packed candidate's bytes include its tables'.
"""

from .results import CSV_FIELDS, is_packed, run_of, sort_key
from .runlist import AUTO, AUTO_CODEC, AUTO_MED, NATIVE, NATIVE_PACKED, PACKED, RGB, transform_name


def chosen_text(transform, mode, iterations, packed=False):
    """A candidate as the `chosen` column names it: "T MODE ITER" ("T MODE ITER packed"), native, or
    native+packing."""
    if transform == NATIVE:
        return NATIVE_PACKED if packed else NATIVE
    return f"{transform} {mode} {iterations}" + (f" {PACKED}" if packed else "")


def parse_chosen(text):
    """(transform, RDLS_MODE, ITERATIONS, packed) of a `chosen` value, or (native, None, None, packed)."""
    if text in (NATIVE, NATIVE_PACKED):
        return NATIVE, None, None, text == NATIVE_PACKED
    words = text.split()
    packed = words[3:] == [PACKED]
    if len(words) != 3 + packed:
        raise ValueError(f"not a candidate: {text!r}")
    transform, mode, iterations = (int(v) for v in words[:3])
    return transform, mode, iterations, packed


def candidate_rows(rows, image):
    """The rows of one image that auto CODEC chooses among, in its order: native (native+packing), then the
    transforms."""
    mine = [r for r in rows if r["image"] == image and run_of(r)[0] != AUTO]
    return sorted(mine, key=sort_key)


def named_row(rows, image, chosen):
    """The candidate row of one image that a `chosen` value names (RGB: its one row), or None."""
    transform, mode, iterations, packed = parse_chosen(chosen)
    for r in candidate_rows(rows, image):
        t, m, i = run_of(r)
        if t == transform and is_packed(r) == packed and (t in (NATIVE, RGB) or (m, i) == (mode, iterations)):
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
        what = ", ".join(chosen_text(*run_of(r), is_packed(r)) for r in failed)
        row.update(status="failed" if failed else "skipped",
                   error=f"no choice: candidate {what} failed" if failed else "no candidate left")
        return row
    best = min(ok, key=lambda r: int(r["bytes_total"]))  # the first of the least
    for field in ("native_color", "native_interleave", "width", "height", "depth", "bytes_c1", "bytes_c2",
                  "bytes_c3", "bytes_total", "bpp", "extra_bits", "filters", "roundtrip", "status", "table_bits"):
        row[field] = best.get(field, "")
    row["chosen"] = chosen_text(*run_of(best), is_packed(best))
    return row


def with_auto_codec(rows):
    """The rows with the auto CODEC row of every image that has an auto MED row, sorted."""
    images = sorted({r["image"] for r in rows if run_of(r)[:2] == (AUTO, AUTO_MED)})
    kept = [r for r in rows if run_of(r)[:2] != (AUTO, AUTO_CODEC)]
    return sorted(kept + [auto_codec_row(kept, image) for image in images], key=sort_key)


def line_text(chosen):
    """A `chosen` value as the summary names it: "LDgEb 0 0" ("LDgEb 0 0 packed"), native, or native+packing."""
    transform, mode, iterations, packed = parse_chosen(chosen)
    if transform == NATIVE:
        return NATIVE_PACKED if packed else NATIVE
    return f"{transform_name(transform)} {mode} {iterations}" + (f" {PACKED}" if packed else "")
