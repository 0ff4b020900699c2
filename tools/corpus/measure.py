"""One run: an image through lumasift and a codec (or the codec alone), checked by a round trip.

Every run works in OUT/work/<run key>/ and ends in one result row; a failed
run keeps its folder, a successful one keeps it only with --keep.
"""

import json
import os
import shutil
import time

from . import codec as codecs
from .builtin import native_variants
from .errors import RunError
from .library import library
from .programs import convert_png, is_png, last_lines, run_program
from .results import CSV_FIELDS
from .runlist import AUTO, AUTO_MED, FIT, NATIVE, PACKED, run_name, transform_name, transform_token

COMPONENTS = ["c1.pgm", "c2.pgm", "c3.pgm"]
# The record lumasift writes of its run (LUMASIFT_REPORT), in the run's folder.
REPORT = "report.json"
# The code of lumasift's refusal of a component wider than 16 bits (a 16-bit
# input with any transform but RGB): a limit of the combination, not a
# failure of the image.
TOO_WIDE = "too_wide"


CHOOSE_MEASURE = "3"  # auto MED: the entropy of the MED prediction errors (one candidate: no choice)


def lumasift_error(proc, program="lumasift"):
    prefix = program + " ERROR: "
    for line in reversed(proc.stderr.decode("utf-8", "replace").splitlines()):
        if line.startswith(prefix):
            return line[len(prefix):].strip()
    return f"exit status {proc.returncode}" + (f": {last_lines(proc.stderr)}" if proc.stderr.strip() else "")


def read_report(work, setting, program="lumasift"):
    """The record of program's run in work, or None where it wrote none (it stopped before opening its files).

    A record of another program or of other settings (setting None: any), or one that is not a JSON object, is a
    failure of the run.
    """
    try:
        with open(os.path.join(work, REPORT), encoding="utf-8") as f:
            record = json.load(f)
    except FileNotFoundError:
        return None
    except (OSError, ValueError) as e:
        raise RunError(f"{program}'s report {REPORT} cannot be read: {e}")
    if not isinstance(record, dict) or record.get("tool") != program:
        raise RunError(f"{program}'s report {REPORT} is not a record of {program}")
    if setting is None:
        return record
    settings = record.get("settings")
    if not isinstance(settings, dict) or \
            tuple(settings.get(k) for k in ("transform", "rdls_mode", "iterations")) != setting:
        raise RunError(f"{program}'s report {REPORT} is not of the run {' '.join(map(str, setting))}")
    return record


def measure(cfg, image, transform, mode, iterations, packed=False):
    """Runs one image x transform x setting (or the codec alone), on the image or (packed) its packed image;
    returns its CSV row."""
    native = transform == NATIVE
    alone = transform in (NATIVE, AUTO)  # no setting of its own
    row = dict.fromkeys(CSV_FIELDS, "")
    row.update(image=os.path.basename(image), transform=str(transform),
               transform_name={NATIVE: NATIVE, AUTO: AUTO_MED}.get(transform) or transform_name(transform),
               rdls_mode="" if alone else str(mode), iterations="" if alone else str(iterations),
               packing=PACKED if packed else "", codec=cfg.codec, codec_options=cfg.codec_options,
               run_key=cfg.run_key(image, transform, mode, iterations, packed))
    work = os.path.join(cfg.out, "work", run_name(image, transform, mode, iterations, packed))
    try:
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        image = os.path.abspath(image)
        source = convert_png(image, work, cfg.converter) if is_png(image) else image
        if native and packed:
            measure_native_packed(cfg, work, source, row)
        elif native:
            measure_native(cfg, work, source, row)
        elif not (measure_auto(cfg, work, source, row) if transform == AUTO else
                  measure_fit(cfg, work, source, (mode, iterations), row, packed) if transform == FIT else
                  measure_packed(cfg, work, source, (transform, mode, iterations), row) if packed else
                  measure_lumasift(cfg, work, source, (transform, mode, iterations), row)):
            shutil.rmtree(work, ignore_errors=True)
            return row
        if not cfg.keep:
            shutil.rmtree(work, ignore_errors=True)
    except (RunError, OSError) as e:
        row["status"] = "failed"
        text = str(e) if isinstance(e, RunError) else f"{e.strerror}: {e.filename}"
        row["error"] = " ".join(text.split())
        for field in ("bytes_c1", "bytes_c2", "bytes_c3", "bytes_total", "bpp", "roundtrip", "native_color",
                      "native_interleave", "native_sizes", "chosen", "table_bits"):
            row[field] = ""
    return row


def table_bytes(row):
    """The bytes of a packed run's tables (their code's, as the record holds it; 0 unpacked)."""
    return (int(row["table_bits"]) + 7) // 8 if row["table_bits"] else 0


def record_size(row, source, sizes):
    """The sizes and the bpp of a finished run; sizes holds one total or the three components'. A packed run's
    total holds its tables' bytes too, which the components do not."""
    _, width, height, maxval = library().header(source)
    total = sum(sizes) + table_bytes(row)
    row.update(width=str(width), height=str(height), depth=str(maxval.bit_length()), status="ok",
               bytes_total=str(total), bpp=f"{8 * total / (width * height):.6f}", roundtrip="verified")
    if len(sizes) == 3:
        row.update(bytes_c1=str(sizes[0]), bytes_c2=str(sizes[1]), bytes_c3=str(sizes[2]))


def check_rgb(cfg, work, packed, source, what):
    """Decodes the coded RGB image packed and checks that it holds the samples of source."""
    decoded = packed + ".decoded.ppm"
    cfg.coder.decode(work, packed, decoded, what)
    if not library().same(source, os.path.join(work, decoded)):
        raise RunError(f"{what} decoded from {cfg.codec} differs from the input")


def measure_native(cfg, work, source, row):
    """The codec alone on the RGB image (the joint codecs: as their codec alone, with its own colour transform)."""
    library().canonical(source, os.path.join(work, "rgb.ppm"))
    record_size(row, source, [code_rgb(cfg, work, source, row)])


def code_rgb(cfg, work, source, row):
    """The codec alone on work's rgb.ppm, checked against the samples of source; returns its bytes, the
    coded file rgb.SUFFIX.

    The built-in JPEG-LS codes the image with each colour transformation
    its depth takes, line by line and sample by sample, each checked by a
    round trip; the fewest bytes (the first of equals) are the row's, named
    in native_color and native_interleave, and every size is kept in
    native_sizes.
    """
    suffix = codecs.CODECS[cfg.codec].suffix
    packed = "rgb." + suffix
    if codecs.CODECS[cfg.codec].builtin:
        sizes = []
        for color, interleave in native_variants(library().header(os.path.join(work, "rgb.ppm"))[3].bit_length()):
            name = f"rgb.{color}.{interleave}.{suffix}"
            what = f"the RGB image ({color}, {interleave})"
            sizes.append((cfg.coder.compress(work, "rgb.ppm", name, what, color, interleave), color, interleave))
            check_rgb(cfg, work, name, source, what)
        size, color, interleave = min(sizes, key=lambda s: s[0])
        shutil.copyfile(os.path.join(work, f"rgb.{color}.{interleave}.{suffix}"), os.path.join(work, packed))
        row.update(native_color=color, native_interleave=interleave,
                   native_sizes=" ".join(f"{c}/{i}={n}" for n, c, i in sizes))
    else:
        size = cfg.coder.compress(work, "rgb.ppm", packed, "the RGB image")
        check_rgb(cfg, work, packed, source, "the RGB image")
    return size


def lumasift_env(cfg):
    """lumasift's environment: ours, with LUMASIFT_COMPRESSOR (the built-in codec that prices RDLS_MODE 1000
    as the codec's script would, or "" for the script), LUMASIFT_COMPRESSOR_JOBS and
    LUMASIFT_COMPRESSOR_TIMEOUT where --compressor-jobs and --compressor-timeout are given and
    LUMASIFT_CODEC where the codec is built in (for its script in RDLS_MODE 1000)."""
    env = cfg.coder.env
    extra = {"LUMASIFT_COMPRESSOR": cfg.compressor}
    if cfg.compressor_jobs is not None:
        extra["LUMASIFT_COMPRESSOR_JOBS"] = str(cfg.compressor_jobs)
    if getattr(cfg, "compressor_timeout", None) is not None:
        extra["LUMASIFT_COMPRESSOR_TIMEOUT"] = str(cfg.compressor_timeout)
    return dict(env or os.environ, **extra)


def run_timed(cfg, work, argv, program, row):
    """Runs lumasift or lumasift_choose in work with its output in PROGRAM.out, timed in the row;
    the program writes the record of its run to REPORT there."""
    # RDLS_MODE 1000 without a built-in codec looks for the codec's script here, so the search is priced by the
    # same codec.
    shutil.copyfile(codecs.script_path(cfg.codec), os.path.join(work, "lumasift_extcompress.bat"))
    env = dict(lumasift_env(cfg) or os.environ, LUMASIFT_REPORT=REPORT)
    with open(os.path.join(work, program + ".out"), "wb") as out:
        start = time.monotonic()
        proc = run_program(argv + COMPONENTS + ["filters.txt"], work, program, stdout=out, env=env)
        row["seconds"] = f"{time.monotonic() - start:.3f}"
    return proc


def completed_record(proc, record, program, row):
    """The record of a completed run of program; None where the run is skipped: its one component wider than
    16 bits (for lumasift_choose, every candidate's), a limit of the combination, not a failure of the image."""
    if proc.returncode != 0:
        failed = record is not None and record.get("status") == "failed" and isinstance(record.get("error"), dict)
        if failed and record["error"].get("code") == TOO_WIDE:
            row.update(status="skipped", error=record["error"].get("message", TOO_WIDE))
            return None
        raise RunError(f"{program}: " + (record["error"].get("message") if failed else lumasift_error(proc, program)))
    if record is None or record.get("status") != "ok":
        raise RunError(f"{program} completed without the record of its run ({REPORT})")
    return record


def filters_text(record):
    """The nine filter numbers of a run's record, as the filters column has them."""
    return " ".join(str(f) for step in record["filters"] for f in step)


def measure_lumasift(cfg, work, source, setting, row):
    """lumasift, the codec on its components, the round trip; False when the run is skipped."""
    transform, mode, iterations = setting
    proc = run_timed(cfg, work, [cfg.lumasift, str(transform), str(mode), str(iterations), source],
                        "lumasift", row)
    record = completed_record(proc, read_report(work, setting), "lumasift", row)
    if record is None:
        return False
    # The estimate of the chosen filters, whole bits as the search prints them; none without a search.
    estimate = record.get("estimated_bits")
    row.update(extra_bits=str(record["packed_extra_bits"]),
               filters=filters_text(record), estimate_bits="" if estimate is None else f"{estimate:.0f}")
    code_components(cfg, work, source, row)
    return True


def choose_argv(cfg, transforms, settings, packing):
    """lumasift_choose by the MED entropy over transforms x settings, with level packing off, on or auto."""
    argv = [cfg.choose, "-m", CHOOSE_MEASURE, "-p", packing, "-t", ",".join(transform_token(t) for t in transforms)]
    for mode, iterations in settings:
        argv += ["-s", str(mode), str(iterations)]
    return argv


def chosen_run(cfg, work, source, argv, row):
    """Runs lumasift_choose; the record of its choice, its tables' bits in the row where it packed; None where
    the run is skipped."""
    proc = run_timed(cfg, work, argv + [source], "lumasift_choose", row)
    record = completed_record(proc, read_report(work, None, "lumasift_choose"), "lumasift_choose", row)
    if record is not None and record.get("packing"):
        row["table_bits"] = str(record["packing"]["table_bits"])
    return record


def measure_auto(cfg, work, source, row):
    """auto MED: lumasift_choose over the report's transforms and settings, then as measure_lumasift. Its
    candidates are those of the report's rows: with level packing where the report has packed rows (-p auto:
    where the library tries packing, each candidate also packed), else without (-p off)."""
    record = chosen_run(cfg, work, source, choose_argv(cfg, cfg.auto_transforms, cfg.settings, cfg.choose_packing),
                        row)
    if record is None:
        return False
    settings = record["settings"]
    transform, mode, iterations = (settings[k] for k in ("transform", "rdls_mode", "iterations"))
    row.update(chosen=f"{transform} {mode} {iterations}" + (f" {PACKED}" if record.get("packing") else ""),
               extra_bits=str(record["packed_extra_bits"]), filters=filters_text(record))
    code_components(cfg, work, source, row)
    return True


def measure_fit(cfg, work, source, setting, row, packed):
    """fit: lumasift_choose -m 3 -t fit with the one setting, which fits the transform to the image (packed:
    to the packed image, -p on) and writes the fitted member's run (or that of the table transform the fit
    falls back to), then as measure_lumasift."""
    record = chosen_run(cfg, work, source, choose_argv(cfg, [FIT], [setting], "on" if packed else "off"), row)
    if record is None:
        return False
    if packed and not record.get("packing"):
        raise RunError(f"lumasift_choose's report {REPORT} is not of a packed run")
    row.update(extra_bits=str(record["packed_extra_bits"]), filters=filters_text(record))
    code_components(cfg, work, source, row)
    return True


def measure_packed(cfg, work, source, setting, row):
    """A transform x setting on the packed image: lumasift_choose -p on with it as the one candidate, whose
    components and record (the tables among its fields) the codec then codes as measure_lumasift's."""
    transform, mode, iterations = setting
    record = chosen_run(cfg, work, source, choose_argv(cfg, [transform], [(mode, iterations)], "on"), row)
    if record is None:
        return False
    if tuple(record["settings"].get(k) for k in ("transform", "rdls_mode", "iterations")) != setting or \
            not record.get("packing"):
        raise RunError(f"lumasift_choose's report {REPORT} is not of the packed run {' '.join(map(str, setting))}")
    estimate = record.get("estimated_bits")
    row.update(extra_bits=str(record["packed_extra_bits"]), filters=filters_text(record),
               estimate_bits="" if estimate is None else f"{estimate:.0f}")
    code_components(cfg, work, source, row)
    return True


def measure_native_packed(cfg, work, source, row):
    """native+packing: the codec alone on the packed image (the three channels of RGB, transform 0, packed by
    lumasift_choose -p on), its tables' bits added; the round trip restores the image from the decoded packed
    image and the run's record."""
    record = chosen_run(cfg, work, source, choose_argv(cfg, [0], [(0, 0)], "on"), row)
    if record is None or not record.get("packing"):
        raise RunError(f"lumasift_choose's report {REPORT} is not of a packed run")
    row["seconds"] = ""  # the codec alone: no time of lumasift's
    library().join([os.path.join(work, c) for c in COMPONENTS], os.path.join(work, "rgb.ppm"))
    size = code_rgb(cfg, work, os.path.join(work, "rgb.ppm"), row)
    coded = "rgb." + codecs.CODECS[cfg.codec].suffix
    decoded = [f"c{k}.decoded.pgm" for k in (1, 2, 3)]
    maxvals = [library().header(os.path.join(work, comp))[3] for comp in COMPONENTS]
    cfg.coder.decode(work, coded, "packed.decoded.ppm", "the packed image")
    library().split(os.path.join(work, "packed.decoded.ppm"), maxvals, [os.path.join(work, d) for d in decoded])
    restore_checked(cfg, work, source, decoded)
    record_size(row, source, [size])


def code_components(cfg, work, source, row):
    """The codec on the three components of work, decoded again, restored and checked; sizes into the row.

    Each component is decoded to the maxval it was written with (a codec
    or a joint image that does not keep it gives the samples only)."""
    decoded = [f"c{k}.decoded.pgm" for k in (1, 2, 3)]
    maxvals = [library().header(os.path.join(work, comp))[3] for comp in COMPONENTS]
    codec = codecs.CODECS[cfg.codec]
    if codec.joint:
        joint = f"joint.{codec.suffix}"
        sizes = [cfg.coder.compress_joint(work, COMPONENTS, joint)]
        cfg.coder.decode(work, joint, "joint.decoded.ppm", "the joint image")
        library().split(os.path.join(work, "joint.decoded.ppm"), maxvals, [os.path.join(work, d) for d in decoded])
    else:
        sizes = [cfg.coder.compress(work, comp, f"c{k}.{codec.suffix}", f"component {k}")
                 for k, comp in enumerate(COMPONENTS, 1)]
        for k, target in enumerate(decoded, 1):
            cfg.coder.decode(work, f"c{k}.{codec.suffix}", target, f"component {k}")
        if not codec.maxval_kept:
            # The file holds the samples, not the maxval.
            for target, top in zip(decoded, maxvals):
                library().set_maxval(os.path.join(work, target), top)
    # The round trip: what came back is what lumasift wrote, and it restores the input, proved by the
    # checksums of the run's report.
    for k, (comp, target) in enumerate(zip(COMPONENTS, decoded), 1):
        with open(os.path.join(work, comp), "rb") as a, open(os.path.join(work, target), "rb") as b:
            if a.read() != b.read():
                raise RunError(f"component {k} decoded from {cfg.codec} differs from the one lumasift wrote")
    restore_checked(cfg, work, source, decoded)
    record_size(row, source, sizes)


def restore_checked(cfg, work, source, decoded):
    """lumasift_restore on the decoded components of work, by the run's log line (a packed run's record, which
    holds its tables and checksums) and proved by the run's report (--check); the restored image must hold the
    input's samples."""
    proc = run_program([cfg.restore, "--check", REPORT, "filters.txt"] + decoded + ["restored.ppm"], work,
                       "lumasift_restore")
    if proc.returncode != 0 or not os.path.isfile(os.path.join(work, "restored.ppm")):
        raise RunError(f"lumasift_restore: {last_lines(proc.stderr, 1) or 'exit status %d' % proc.returncode}")
    if not library().same(source, os.path.join(work, "restored.ppm")):
        raise RunError("the restored image differs from the input")
