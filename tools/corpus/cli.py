"""The command line of lumasift_corpus: measure a corpus, print one command per run, make one run, merge."""

import argparse
import os
import shlex
import sys

from .builtin import in_process, tool_problem
from .charts import CHART_FORMATS, NO_MATPLOTLIB, matplotlib_place
from .codec import CODECS, EFFORTS, Coder, codec_options, missing_tools, mode_1000_compressor
from .errors import InputError, UsageError
from .library import HELPER, open_library, use
from .measure import measure
from .outlock import hold_out_folder
from .packing import PACKING_CHOICES, packed_images
from .programs import NO_CONVERTER, SCRIPT_DIR, find_converter, find_tool, is_png, project_version
from .results import write_run_file
from .runkey import RunKeys
from .runlist import AUTO, FIT, default_transforms, expand_images, lumasift_transforms, make_runs, parse_settings, \
    parse_transforms, run_text, transform_token
from .study import finish, message, outcome_text, plan_runs, run_corpus


class Parser(argparse.ArgumentParser):
    """argparse, with a refused argument reported as the other tools report one: one line, status 2."""

    def error(self, text):
        message(f"{text} (lumasift_corpus --help shows the usage)")
        sys.exit(2)


def build_parser(version):
    p = Parser(
        prog="lumasift_corpus",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Bits per pixel of lumasift's transforms, with and without RDLS, and of the codec alone, "
                    "over a corpus of images (PPM, or PNG through pngtopnm or ImageMagick), compressed by a "
                    "real codec, every run checked by a round trip through the codec (and lumasift_restore).",
        epilog="examples:\n"
               "  lumasift_corpus -c jxl -o corpus-out data/sample.ppm\n"
               "  lumasift_corpus -c jxl-joint -t native,3,5 -s 0 0 -s 3 1 -s 1000 1 -o out photos/\n"
               "  lumasift_corpus -c j2k -t native,0,1,2,3,5,auto -o out photos/\n"
               "  lumasift_corpus --print-commands -c j2k -o /shared/out photos/ > commands.txt\n"
               "  lumasift_corpus --merge -o /shared/out\n"
               "\nexit status: 0 when every run gave a result or was skipped (16-bit input with a "
               "transform that widens it), 1 when a run failed, 2 on a usage error or where another study, "
               "--merge or --run holds the output folder (nothing is changed then), 255 when an image or list "
               "named cannot be read.")
    p.add_argument("--version", action="version", version=f"lumasift_corpus {version}")
    p.add_argument("images", nargs="*", metavar="IMAGE|FOLDER",
                   help="images, or folders whose .ppm and .png files are taken; with --merge: result "
                        "files or folders of them (default OUT/runs)")
    p.add_argument("-l", "--list", metavar="FILE", help="read more image paths from FILE, one a line")
    p.add_argument("-t", "--transforms", default=None, metavar="LIST",
                   help="transforms to run, comma-separated: native (the codec alone), lumasift's transform numbers "
                        "(0, 1, 2, 3, 5), fit (the transform lumasift_choose -t fit fits to each image, by the "
                        "MED entropy) and auto (the rows auto MED, the candidate lumasift_choose -m 3 picks "
                        "among the transforms and settings, and auto CODEC, the one the codec codes smallest, "
                        "native among them) (default: native and every transform)")
    p.add_argument("-s", "--setting", nargs=2, action="append", metavar=("RDLS_MODE", "ITERATIONS"),
                   help="a setting to run, repeatable (default: -s 0 0 -s 3 1); RGB, which has nothing to "
                        "filter, runs once, with the first setting of RDLS_MODE 0 (else 0 0)")
    p.add_argument("-c", "--codec", choices=sorted(CODECS), default="jxl",
                   help="codec: jxl (lossless JPEG XL, default), j2k (lossless JPEG 2000), jpegls (lossless "
                        "JPEG-LS, built into lumasift), their joint forms jxl-joint, j2k-joint and jpegls-joint "
                        "(the three components as one image, the codec's colour transform off), jxr (lossless "
                        "JPEG XR) or gzip")
    p.add_argument("--jxl-effort", type=int, default=None, metavar="N",
                   help="cjxl's effort for jxl and jxl-joint, components and the codec alone alike, 1 to 9 "
                        "(default: the codec's default, 7)")
    p.add_argument("--packing", choices=PACKING_CHOICES, default="auto",
                   help="level packing: auto (default), where the library tries it on an image, the codec alone "
                        "(native+packing) and each transform x setting run on the packed image too, and auto MED "
                        "may pick them; on, on every image (with --run: the one run on the packed image); off, "
                        "never")
    p.add_argument("-o", "--out", default="corpus-out", metavar="FOLDER",
                   help="output folder (default corpus-out)")
    p.add_argument("-j", "--jobs", type=int, default=None, metavar="N",
                   help="runs at a time (default: the number of cores)")
    p.add_argument("--compressor-jobs", type=int, default=None, metavar="N",
                   help="compressor scripts (or built-in codec encodings) each lumasift run in RDLS_MODE 1000 "
                        "may run at once, 1 to the library's MAX_COMPRESSOR_JOBS (LUMASIFT_COMPRESSOR_JOBS; default: as in the environment, else "
                        "one script, or the built-in codec on every thread)")
    p.add_argument("--compressor-timeout", type=int, default=None, metavar="SECONDS",
                   help="end a compressor script of RDLS_MODE 1000 that runs longer, 1 to 86400 seconds "
                        "(LUMASIFT_COMPRESSOR_TIMEOUT; default: as in the environment, else no limit)")
    p.add_argument("--lumasift", metavar="PATH", help="the lumasift program (default: build/lumasift of "
                   "this project, else lumasift on PATH)")
    p.add_argument("--restore", metavar="PATH", help="the lumasift_restore program (found the same way)")
    p.add_argument("--lumasift-choose", metavar="PATH",
                   help="the lumasift_choose program, which runs -t auto and fit (found the same way)")
    p.add_argument("--lumasift-codec", metavar="PATH",
                   help="the lumasift_codec program, with which -c jpegls codes (found the same way); its "
                        "scripts get it as LUMASIFT_CODEC")
    p.add_argument("--corpus-helper", metavar="PATH",
                   help=f"the {HELPER} program, which gives the library's tables and PNM files where the Python "
                        "module is not used (found the same way)")
    p.add_argument("--in-process", choices=["auto", "yes", "no"], default="auto",
                   help="take lumasift's tables and PNM files, and code -c jpegls, in this process with the Python "
                        f"module lumasift (yes), through {HELPER} and lumasift_codec (no), or with the module "
                        "where this interpreter imports it (auto, default); the results are the same")
    p.add_argument("--converter", choices=["auto", "pngtopnm", "imagemagick", "none"], default="auto",
                   help="PNG converter (default auto: pngtopnm, else a real ImageMagick)")
    p.add_argument("--chart", choices=["auto", "none"], default="auto",
                   help="auto: draw the charts bpp and gain with matplotlib (default); none: no charts")
    p.add_argument("--chart-format", default="pdf,svg,png", metavar="LIST",
                   help="the charts' formats, comma-separated: pdf, svg, png (default: all three)")
    p.add_argument("--chart-dpi", type=int, default=150, metavar="DPI",
                   help="the resolution of the PNG charts (and of the pictures in the others), 50 to 1200 "
                        "(default 150)")
    resume = p.add_mutually_exclusive_group()
    resume.add_argument("--resume", dest="fresh", action="store_false", default=False,
                        help="keep the runs already done in OUT with the same key (programs, codec, options, "
                             "image) and a verified result, and make only the others (default)")
    resume.add_argument("--fresh", action="store_true", help="make every run again")
    p.add_argument("--keep", action="store_true",
                   help="keep the working folder of every run (failed runs always keep theirs)")
    mode = p.add_mutually_exclusive_group()
    mode.add_argument("--print-commands", action="store_true",
                      help="print the command of every run, one a line, and run nothing")
    mode.add_argument("--run", action="store_true",
                      help="make one run (one image, one -t, one -s) into OUT/runs/, without tables")
    mode.add_argument("--merge", action="store_true",
                      help="merge result files into OUT/results.csv, summary.md and the charts")
    mode.add_argument("--check", action="store_true", help="show the programs that would be used")
    return p


def codec_tool(args, launcher):
    """(lumasift_codec's path, None) where it codes the built-in JPEG-LS, else (None, why not)."""
    try:
        tool = find_tool(args.lumasift_codec, "lumasift_codec", launcher, "--lumasift-codec")
    except UsageError as e:
        return None, str(e)
    problem = tool_problem(tool)
    return (tool, None) if problem is None else (None, f"{tool} cannot code it: {problem}")


def make_coder(args, launcher, lib):
    """How the runs code with the codec of -c; a usage error where they cannot."""
    if not CODECS[args.codec].builtin:
        missing = missing_tools(args.codec)
        if missing:
            raise UsageError(f"codec {args.codec} needs {', '.join(missing)} (Debian package "
                             f"{CODECS[args.codec].package}); or choose another with -c")
        return Coder(args.codec, effort=args.jxl_effort)
    tool, why = codec_tool(args, launcher)
    if tool is None:
        raise UsageError(f"codec {args.codec}: {why}; or choose another with -c")
    return Coder(args.codec, tool, in_process(lib)[0])


def builtin_check(args, launcher, codec, lib):
    """The --check line of the built-in codec: how it would code, or why it cannot."""
    tool, why = codec_tool(args, launcher)
    if tool is None:
        return f"codec {codec}: not ready: {why}"
    found, why = in_process(lib)
    if found is None:
        return f"codec {codec}: ready, through lumasift_codec {tool} (not in process: {why})"
    return (f"codec {codec}: ready, in process ({found.place}); lumasift_codec {tool} in RDLS_MODE 1000")


def check_text(args, launcher, lib):
    lines = []
    for name, given, option in (("lumasift", args.lumasift, None), ("lumasift_restore", args.restore, None),
                                ("lumasift_choose", args.lumasift_choose, "--lumasift-choose")):
        try:
            lines.append(f"{name}: {find_tool(given, name, launcher, option)}")
        except UsageError as e:
            lines.append(f"{name}: {e}")
    lines.append(f"compressor scripts: {SCRIPT_DIR}")
    lines.append(f"tables and PNM files: {lib.place}")
    for codec in sorted(CODECS):
        if CODECS[codec].builtin:
            lines.append(builtin_check(args, launcher, codec, lib))
            continue
        missing = missing_tools(codec)
        lines.append(f"codec {codec}: " + ("ready" if not missing else
                     f"missing {', '.join(missing)} (Debian package {CODECS[codec].package})"))
    try:
        lumasift = find_tool(args.lumasift, "lumasift", launcher)
        built = {c: bool(mode_1000_compressor(lumasift, c, args.jxl_effort)[0]) for c in sorted(CODECS)}
        parts = [f"{what} for {', '.join(c for c in built if built[c] == by_builtin)}"
                 for what, by_builtin in (("by lumasift's built-in codec", True), ("by the codec's script", False))
                 if by_builtin in built.values()]
        lines.append("RDLS_MODE 1000: " + "; ".join(parts))
    except UsageError:
        pass
    conv = find_converter(args.converter)
    lines.append("PNG converter: " + (conv[0] if conv else "none (" + NO_CONVERTER + ")"))
    place = matplotlib_place()
    lines.append("charts: " + ({"here": "matplotlib", None: "none (" + NO_MATPLOTLIB + ")"}.get(place)
                               or f"matplotlib of {place}"))
    return "\n".join(lines)


def print_commands(args, cfg, runs, launcher):
    """One command a line, each making one run (--run) with the same programs and options."""
    builtin = []
    if CODECS[args.codec].builtin:
        builtin = ["--lumasift-codec", cfg.coder.codec_tool, "--in-process", args.in_process]
    helper = [] if args.corpus_helper is None else ["--corpus-helper", os.path.abspath(args.corpus_helper)]
    for image, t, m, i, packed in runs:
        argv = [launcher, "--run", "-c", args.codec, "-o", cfg.out, "--lumasift", cfg.lumasift,
                "--restore", cfg.restore] + builtin + helper + ["--converter", args.converter]
        argv += [] if args.jxl_effort is None else ["--jxl-effort", str(args.jxl_effort)]
        if t == AUTO:
            # One run, over every candidate: the transforms and settings.
            argv += ["--lumasift-choose", cfg.choose, "-t",
                     ",".join([AUTO] + [transform_token(c) for c in cfg.auto_transforms])]
            argv += [v for s in cfg.settings for v in ("-s", str(s[0]), str(s[1]))]
            argv += ["--packing", "off"] if cfg.choose_packing == "off" else []
        else:
            argv += ["-t", transform_token(t)] + ([] if m is None else ["-s", str(m), str(i)])
            argv += ["--lumasift-choose", cfg.choose] if t == FIT or packed else []
            argv += ["--packing", "on"] if packed else []
        argv += [] if args.compressor_jobs is None else ["--compressor-jobs", str(args.compressor_jobs)]
        argv += [] if args.compressor_timeout is None else ["--compressor-timeout", str(args.compressor_timeout)]
        argv += (["--keep"] if args.keep else []) + (["--fresh"] if args.fresh else []) + [os.path.abspath(image)]
        print(" ".join(shlex.quote(a) for a in argv))


def chart_options(args):
    """The formats and the resolution of the charts, checked."""
    formats = [f.strip() for f in args.chart_format.split(",") if f.strip()]
    wrong = [f for f in formats if f not in CHART_FORMATS]
    if wrong or not formats:
        raise UsageError(f"--chart-format {args.chart_format!r}: a list of {', '.join(CHART_FORMATS)} expected")
    if not 50 <= args.chart_dpi <= 1200:
        raise UsageError(f"--chart-dpi {args.chart_dpi}: a resolution from 50 to 1200 expected")
    return list(dict.fromkeys(formats)), args.chart_dpi


def job_count(args):
    if args.jobs is not None:
        jobs = args.jobs
    elif hasattr(os, "sched_getaffinity"):
        jobs = len(os.sched_getaffinity(0))
    else:
        jobs = os.cpu_count() or 1
    if jobs < 1:
        raise UsageError("-j needs a number of runs of 1 or more")
    return jobs


def study_config(args, launcher, lib, images, transforms, settings):
    """What every run of the study is made with, checked: programs, codec, options and the run keys."""
    top = lib.max_compressor_jobs
    if args.compressor_jobs is not None and not 1 <= args.compressor_jobs <= top:
        raise UsageError(f"--compressor-jobs needs a number from 1 to {top}")
    if args.compressor_timeout is not None and not 1 <= args.compressor_timeout <= 86400:
        raise UsageError("--compressor-timeout needs a number of seconds from 1 to 86400")
    if args.jxl_effort is not None and args.jxl_effort not in EFFORTS:
        raise UsageError(f"--jxl-effort {args.jxl_effort}: cjxl's effort from {EFFORTS[0]} to {EFFORTS[-1]} "
                         "expected")
    if args.jxl_effort is not None and not CODECS[args.codec].effort:
        raise UsageError(f"--jxl-effort is for jxl and jxl-joint, not {args.codec}")
    cfg = argparse.Namespace(codec=args.codec, out=os.path.abspath(args.out), keep=args.keep, jobs=job_count(args),
                             compressor_jobs=args.compressor_jobs, compressor_timeout=args.compressor_timeout,
                             codec_options=codec_options(args.codec, args.jxl_effort))
    cfg.lumasift = find_tool(args.lumasift, "lumasift", launcher)
    cfg.restore = find_tool(args.restore, "lumasift_restore", launcher)
    cfg.settings = settings
    cfg.auto_transforms = lumasift_transforms(transforms)
    # lumasift_choose makes the auto runs, the runs on the packed image and asks where packing is tried.
    packs = args.packing == "on" if args.run else args.packing != "off"
    cfg.choose = (find_tool(args.lumasift_choose, "lumasift_choose", launcher, "--lumasift-choose")
                  if AUTO in transforms or FIT in transforms or packs else None)
    cfg.choose_packing = "off" if args.packing == "off" else "auto"
    cfg.packed = set()
    cfg.coder = make_coder(args, launcher, lib)
    cfg.compressor = mode_1000_compressor(cfg.lumasift, args.codec, args.jxl_effort)[0]
    cfg.converter = None if args.converter == "none" else find_converter(args.converter)
    cfg.run_key = RunKeys(cfg)
    return cfg


def main(argv, launcher, version=None):
    """The command line argv of the launcher at the path launcher (of the given version; by default the source
    tree's); returns the exit status."""
    args = build_parser(version or project_version()).parse_args(argv)
    try:
        formats, dpi = chart_options(args)
        lib = use(open_library(args.in_process, lambda: find_tool(args.corpus_helper, HELPER, launcher,
                                                                  "--corpus-helper")))
        if args.merge:
            lock = hold_out_folder(os.path.abspath(args.out))  # noqa: F841 (held until the merge ends)
            return finish(args.out, args.images or [os.path.join(args.out, "runs")], args.chart, formats, dpi)

        transforms = parse_transforms(args.transforms or default_transforms())
        settings = parse_settings(args.setting)
        if args.check:
            print(check_text(args, launcher, lib))
            return 0

        images = expand_images(args.images, args.list)
        runs = make_runs(images, transforms, settings)
        if args.run and AUTO in transforms:
            # auto's one run: its candidates are the other transforms and every setting.
            runs = [r for r in runs if r[1] == AUTO]
            if len(runs) != 1:
                raise UsageError("--run -t auto,... makes one run: one image")
        elif args.run and len(runs) != 1:
            raise UsageError("--run makes one run: one image, one transform (-t), one setting (-s)")
        cfg = study_config(args, launcher, lib, images, transforms, settings)
        if args.run and runs[0][1] != AUTO and args.packing == "on":
            runs = [runs[0][:4] + (True,)]  # the one run, on the packed image
        pngs = sum(1 for image in images if is_png(image))
        if pngs and cfg.converter is None and not args.print_commands:
            message(f"{NO_CONVERTER}; {'the PNG image' if pngs == 1 else f'the {pngs} PNG images'} will fail")
        lock = hold_out_folder(cfg.out, shared=args.run)  # noqa: F841 (held until the study ends)
        os.makedirs(os.path.join(cfg.out, "runs"), exist_ok=True)
        if not args.run:
            cfg.packed = packed_images(cfg, images, args.packing)
            runs = make_runs(images, transforms, settings, cfg.packed)
        if args.print_commands:
            # The plan, by which --merge knows every run of the spread study.
            plan_runs(cfg, runs, fresh=False)
            print_commands(args, cfg, runs, launcher)
            return 0
        os.makedirs(os.path.join(cfg.out, "work"), exist_ok=True)

        if args.run:
            spec = runs[0]
            _, todo = plan_runs(cfg, runs, args.fresh, plan=False)
            if not todo:
                message(f"{os.path.basename(spec[0])} {run_text(*spec[1:])}: already done in {cfg.out} (--fresh "
                        "makes it again)")
                return 0
            row = measure(cfg, *spec)
            write_run_file(cfg.out, spec[0], row)
            message(f"{row['image']} {run_text(*spec[1:])}: {outcome_text(row)}")
            return 1 if row["status"] == "failed" else 0

        run_corpus(cfg, runs, args.fresh)
        return finish(cfg.out, [os.path.join(cfg.out, "runs")], args.chart, formats, dpi)
    except UsageError as e:
        message(str(e))
        return 2
    except InputError as e:
        message(str(e))
        return 255
    except KeyboardInterrupt:
        message("interrupted")
        return 130
