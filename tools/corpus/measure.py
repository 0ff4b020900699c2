"""One run: an image through lumasift and a codec (or the codec alone), checked by a round trip.

Every run works in OUT/work/<run key>/ and ends in one result row; a failed
run keeps its folder, a successful one keeps it only with --keep.
"""

import os
import shutil
import time

from . import codec as codecs
from .builtin import native_colors
from .estimate import estimated_bits
from .pnm import canonical_ppm, pnm_header, same_raster, set_maxval, split_ppm
from .programs import convert_png, is_png, last_lines, run_program
from .results import CSV_FIELDS
from .runlist import AUTO, AUTO_MED, EXPANSION, NATIVE, TRANSFORM_NAMES, RunError, run_key

# lumasift refuses components wider than 16 bits (a 16-bit input with any
# transform but RGB): a limit of the combination, not a failure of the image.
SKIP_MESSAGE = "Output component would exceed 16 bits per sample"
COMPONENTS = ["c1.pgm", "c2.pgm", "c3.pgm"]


# lumasift_choose with no candidate left: every one skipped for that reason.
ALL_SKIPPED = "Every candidate was skipped: " + SKIP_MESSAGE
CHOOSE_MEASURE = "3"  # auto MED: the entropy of the MED prediction errors


def lumasift_error(proc, program="lumasift"):
    prefix = program + " ERROR: "
    for line in reversed(proc.stderr.decode("utf-8", "replace").splitlines()):
        if line.startswith(prefix):
            return line[len(prefix):].strip()
    return f"exit status {proc.returncode}" + (f": {last_lines(proc.stderr)}" if proc.stderr.strip() else "")


def read_log_line(path, transform, mode, iterations):
    """(packed extra bits, the nine filters as text) of the run's one log line."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = [ln.rstrip("\r\n") for ln in f if ln.strip()]
    except OSError:
        lines = []
    if len(lines) != 1:
        raise RunError("lumasift logged no line" if not lines else "lumasift logged more than one line")
    fields = lines[0].split("\t")
    if len(fields) != 14:
        raise RunError(f"unexpected log line: {lines[0]!r}")
    try:
        numbers = [int(v) for v in fields[1:]]
    except ValueError:
        raise RunError(f"unexpected log line: {lines[0]!r}")
    if numbers[0:3] != [transform, mode, iterations]:
        raise RunError(f"log line of other settings: {lines[0]!r}")
    return numbers[3], " ".join(str(v) for v in numbers[4:])


def widening(transform, extra_bits):
    """The bits each component has beyond the input's depth.

    Component k has the input's depth plus the transform's expansion bits
    plus its extra bits (packed as component 1 x 16 | component 2 x 4 |
    component 3), as the log line gives them.
    """
    extra = (extra_bits >> 4, (extra_bits >> 2) & 3, extra_bits & 3)
    return [e + x for e, x in zip(EXPANSION[transform], extra)]


def component_maxvals(transform, extra_bits, input_depth):
    """The maxval of each component of an input of depth input_depth."""
    return [(1 << (input_depth + w)) - 1 for w in widening(transform, extra_bits)]


def joint_maxvals(transform, extra_bits, joint_depth):
    """The maxval of each component of a joint image of depth joint_depth, that of the widest component."""
    return component_maxvals(transform, extra_bits, joint_depth - max(widening(transform, extra_bits)))


def measure(cfg, image, transform, mode, iterations):
    """Runs one image x transform x setting (or the codec alone); returns its CSV row."""
    native = transform == NATIVE
    alone = transform in (NATIVE, AUTO)  # no setting of its own
    row = dict.fromkeys(CSV_FIELDS, "")
    row.update(image=os.path.basename(image), transform=str(transform),
               transform_name={NATIVE: NATIVE, AUTO: AUTO_MED}.get(transform) or TRANSFORM_NAMES[transform],
               rdls_mode="" if alone else str(mode), iterations="" if alone else str(iterations),
               codec=cfg.codec)
    work = os.path.join(cfg.out, "work", run_key(image, transform, mode, iterations))
    try:
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        image = os.path.abspath(image)
        source = convert_png(image, work, cfg.converter) if is_png(image) else image
        if native:
            measure_native(cfg, work, source, row)
        elif not (measure_auto(cfg, work, source, row) if transform == AUTO else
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
                      "chosen"):
            row[field] = ""
    return row


def record_size(row, source, sizes):
    """The sizes and the bpp of a finished run; sizes holds one total or the three components'."""
    _, width, height, maxval, _ = pnm_header(source)
    total = sum(sizes)
    row.update(width=str(width), height=str(height), depth=str(maxval.bit_length()), status="ok",
               bytes_total=str(total), bpp=f"{8 * total / (width * height):.6f}", roundtrip="verified")
    if len(sizes) == 3:
        row.update(bytes_c1=str(sizes[0]), bytes_c2=str(sizes[1]), bytes_c3=str(sizes[2]))


def measure_native(cfg, work, source, row):
    """The codec alone on the RGB image (jxl-joint: JPEG XL with its own colour transform).

    The built-in JPEG-LS codes the image sample by sample with each colour
    transformation its depth takes and keeps the fewest bytes (the first of
    equals), named in native_color.
    """
    canonical_ppm(source, os.path.join(work, "rgb.ppm"))
    suffix = codecs.CODECS[cfg.codec].suffix
    packed = "rgb." + suffix
    if codecs.CODECS[cfg.codec].builtin:
        sizes = []
        for color in native_colors(pnm_header(source)[3].bit_length()):
            sizes.append((cfg.coder.compress(work, "rgb.ppm", f"rgb.{color}.{suffix}", f"the RGB image ({color})",
                                             color), color))
        size, color = min(sizes, key=lambda s: s[0])
        shutil.copyfile(os.path.join(work, f"rgb.{color}.{suffix}"), os.path.join(work, packed))
        row["native_color"] = color
    else:
        size = cfg.coder.compress(work, "rgb.ppm", packed, "the RGB image")
    cfg.coder.decode(work, packed, "rgb.decoded.ppm", "the RGB image")
    if not same_raster(source, os.path.join(work, "rgb.decoded.ppm")):
        raise RunError(f"the RGB image decoded from {cfg.codec} differs from the input")
    record_size(row, source, [size])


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
    """Runs lumasift or lumasift_choose in work with its output in PROGRAM.out, timed in the row."""
    # RDLS_MODE 1000 without a built-in codec looks for the codec's script here, so the search is priced by the
    # same codec.
    shutil.copyfile(codecs.script_path(cfg.codec), os.path.join(work, "lumasift_extcompress.bat"))
    with open(os.path.join(work, program + ".out"), "wb") as out:
        start = time.monotonic()
        proc = run_program(argv + COMPONENTS + ["filters.txt"], work, program, stdout=out, env=lumasift_env(cfg))
        row["seconds"] = f"{time.monotonic() - start:.3f}"
    with open(os.path.join(work, program + ".out"), encoding="utf-8", errors="replace") as f:
        return proc, f.read()


def measure_lumasift(cfg, work, source, setting, row):
    """lumasift, the codec on its components, the round trip; False when the run is skipped."""
    transform, mode, iterations = setting
    proc, printed = run_timed(cfg, work, [cfg.lumasift, str(transform), str(mode), str(iterations), source],
                              "lumasift", row)
    if proc.returncode != 0:
        error = lumasift_error(proc)
        if error == SKIP_MESSAGE:
            row.update(status="skipped", error=error)
            return False
        raise RunError("lumasift: " + error)
    extra_bits, filters = read_log_line(os.path.join(work, "filters.txt"), transform, mode, iterations)
    estimate = estimated_bits(printed)
    row.update(extra_bits=str(extra_bits), filters=filters, estimate_bits="" if estimate is None else str(estimate))
    code_components(cfg, work, source, transform, extra_bits, row)
    return True


def measure_auto(cfg, work, source, row):
    """auto MED: lumasift_choose over the report's transforms and settings, then as measure_lumasift."""
    argv = [cfg.choose, "-m", CHOOSE_MEASURE, "-t", ",".join(str(t) for t in cfg.auto_transforms)]
    for mode, iterations in cfg.settings:
        argv += ["-s", str(mode), str(iterations)]
    proc, printed = run_timed(cfg, work, argv + [source], "lumasift_choose", row)
    if proc.returncode != 0:
        error = lumasift_error(proc, "lumasift_choose")
        if error == ALL_SKIPPED:
            row.update(status="skipped", error=error)
            return False
        raise RunError("lumasift_choose: " + error)
    chosen = [ln[len("chosen "):].split() for ln in printed.splitlines() if ln.startswith("chosen ")]
    if len(chosen) != 1 or len(chosen[0]) != 3:
        raise RunError("lumasift_choose named no chosen candidate")
    transform, mode, iterations = (int(v) for v in chosen[0])
    extra_bits, filters = read_log_line(os.path.join(work, "filters.txt"), transform, mode, iterations)
    row.update(chosen=f"{transform} {mode} {iterations}", extra_bits=str(extra_bits), filters=filters)
    code_components(cfg, work, source, transform, extra_bits, row)
    return True


def code_components(cfg, work, source, transform, extra_bits, row):
    """The codec on the three components of work, decoded again, restored and checked; sizes into the row."""
    decoded = [f"c{k}.decoded.pgm" for k in (1, 2, 3)]
    if codecs.CODECS[cfg.codec].joint:
        sizes = [codecs.compress_joint(work, COMPONENTS, "joint.jxl")]
        cfg.coder.decode(work, "joint.jxl", "joint.decoded.ppm", "the joint image")
        depth = pnm_header(os.path.join(work, "joint.decoded.ppm"))[3].bit_length()
        split_ppm(os.path.join(work, "joint.decoded.ppm"), joint_maxvals(transform, extra_bits, depth),
                  [os.path.join(work, d) for d in decoded])
    else:
        codec = codecs.CODECS[cfg.codec]
        sizes = [cfg.coder.compress(work, comp, f"c{k}.{codec.suffix}", f"component {k}")
                 for k, comp in enumerate(COMPONENTS, 1)]
        for k, target in enumerate(decoded, 1):
            cfg.coder.decode(work, f"c{k}.{codec.suffix}", target, f"component {k}")
        if not codec.maxval_kept:
            # The file holds the samples, not the maxval: that follows from the log line.
            depth = pnm_header(source)[3].bit_length()
            for k, (target, top) in enumerate(zip(decoded, component_maxvals(transform, extra_bits, depth)), 1):
                set_maxval(os.path.join(work, target), top, f"component {k} decoded from {cfg.codec}")
    # The round trip: what came back is what lumasift wrote, and it restores the input.
    for k, (comp, target) in enumerate(zip(COMPONENTS, decoded), 1):
        with open(os.path.join(work, comp), "rb") as a, open(os.path.join(work, target), "rb") as b:
            if a.read() != b.read():
                raise RunError(f"component {k} decoded from {cfg.codec} differs from the one lumasift wrote")
    proc = run_program([cfg.restore, "filters.txt"] + decoded + ["restored.ppm"], work, "lumasift_restore")
    if proc.returncode != 0 or not os.path.isfile(os.path.join(work, "restored.ppm")):
        raise RunError(f"lumasift_restore: {last_lines(proc.stderr, 1) or 'exit status %d' % proc.returncode}")
    if not same_raster(source, os.path.join(work, "restored.ppm")):
        raise RunError("the restored image differs from the input")
    record_size(row, source, sizes)
