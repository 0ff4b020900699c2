"""The command line of lumasift_corpus: measure a corpus, print one command per run, make one run, merge."""

import argparse
import concurrent.futures
import os
import shlex
import sys
import time

from .auto import with_auto_codec
from .charts import NO_MATPLOTLIB, chart_data, draw_charts, matplotlib_place
from .builtin import find_module, in_process, tool_problem
from .codec import CODECS, Coder, missing_tools, mode_1000_compressor
from .measure import measure
from .outlock import hold_out_folder
from .programs import NO_CONVERTER, SCRIPT_DIR, find_converter, find_tool, is_png, project_version
from .report import ESTIMATE_CSV, ESTIMATE_FIELDS, count_text, estimate_csv_rows, summary_markdown
from .results import read_results, result_files, sort_key, write_csv, write_run_file
from .runlist import (AUTO, DEFAULT_TRANSFORMS, InputError, UsageError, expand_images, lumasift_transforms,
                      make_runs, parse_settings, parse_transforms, run_text, shown_name)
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


def run_corpus(cfg, runs):
    total = len(runs)
    message(f"{total} runs ({len({r[0] for r in runs})} images), codec {cfg.codec}, {cfg.jobs} at a time, "
            f"results in {cfg.out}")
    start = time.monotonic()
    rows = []

    def one(spec):
        row = measure(cfg, *spec)
        write_run_file(cfg.out, spec[0], row)
        return spec, row

    with concurrent.futures.ThreadPoolExecutor(max_workers=cfg.jobs) as pool:
        futures = [pool.submit(one, spec) for spec in runs]
        try:
            for future in concurrent.futures.as_completed(futures):
                spec, row = future.result()
                rows.append(row)
                elapsed = time.monotonic() - start
                left = elapsed / len(rows) * (total - len(rows))
                print(f"[{len(rows)}/{total}] {hms(elapsed)} elapsed, {hms(left)} left: {shown_name(row['image'])} "
                      f"{run_text(*spec[1:])}: {outcome_text(row)}", file=sys.stderr, flush=True)
        except KeyboardInterrupt:
            for f in futures:
                f.cancel()
            raise
    return sorted(rows, key=sort_key)


def finish(out, rows, charts):
    rows = with_auto_codec(rows)
    write_csv(os.path.join(out, "results.csv"), rows)
    tables = Tables(rows)
    with open(os.path.join(out, "summary.md"), "w", encoding="utf-8") as f:
        f.write(summary_markdown(tables))
    write_csv(os.path.join(out, ESTIMATE_CSV), estimate_csv_rows(tables), ESTIMATE_FIELDS)
    drawn = "not drawn (--chart none)"
    if charts != "none":
        pictures = chart_data(tables, out)
        drawn = f"{' and '.join(os.path.basename(c['path']) for c in pictures)} by {draw_charts(pictures)}"
    failed = sum(1 for r in rows if r["status"] == "failed")
    skipped = sum(1 for r in rows if r["status"] == "skipped")
    message(f"wrote {os.path.join(out, 'results.csv')}, summary.md and {ESTIMATE_CSV}; charts: {drawn}; "
            f"{len(rows) - failed - skipped} ok, {skipped} skipped, {failed} failed")
    if failed:
        message(f"{count_text(failed, 'run')} failed: see the error column of results.csv; their working folders "
                f"are kept in {os.path.join(out, 'work')}")
    return 1 if failed else 0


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
    p.add_argument("-t", "--transforms", default=DEFAULT_TRANSFORMS, metavar="LIST",
                   help="transforms to run, comma-separated: native (the codec alone), 0, 1, 2, 3, 5, and auto "
                        "(the rows auto MED, the candidate lumasift_choose -m 3 picks among the transforms and "
                        "settings, and auto CODEC, the one the codec codes smallest, native among them) "
                        f"(default: {DEFAULT_TRANSFORMS})")
    p.add_argument("-s", "--setting", nargs=2, action="append", metavar=("RDLS_MODE", "ITERATIONS"),
                   help="a setting to run, repeatable (default: -s 0 0 -s 3 1); RGB, which has nothing to "
                        "filter, runs once, with the first setting of RDLS_MODE 0 (else 0 0)")
    p.add_argument("-c", "--codec", choices=sorted(CODECS), default="jxl",
                   help="codec: jxl (lossless JPEG XL, default), jxl-joint (the three components as one JPEG XL "
                        "image), j2k (lossless JPEG 2000), jpegls (lossless JPEG-LS, built into lumasift), jxr "
                        "(lossless JPEG XR) or gzip")
    p.add_argument("-o", "--out", default="corpus-out", metavar="FOLDER",
                   help="output folder (default corpus-out)")
    p.add_argument("-j", "--jobs", type=int, default=None, metavar="N",
                   help="runs at a time (default: the number of cores)")
    p.add_argument("--compressor-jobs", type=int, default=None, metavar="N",
                   help="compressor scripts (or built-in codec encodings) each lumasift run in RDLS_MODE 1000 "
                        "may run at once, 1 to 64 (LUMASIFT_COMPRESSOR_JOBS; default: as in the environment, else "
                        "one script, or the built-in codec on every thread)")
    p.add_argument("--compressor-timeout", type=int, default=None, metavar="SECONDS",
                   help="end a compressor script of RDLS_MODE 1000 that runs longer, 1 to 86400 seconds "
                        "(LUMASIFT_COMPRESSOR_TIMEOUT; default: as in the environment, else no limit)")
    p.add_argument("--lumasift", metavar="PATH", help="the lumasift program (default: build/lumasift of "
                   "this project, else lumasift on PATH)")
    p.add_argument("--restore", metavar="PATH", help="the lumasift_restore program (found the same way)")
    p.add_argument("--lumasift-choose", metavar="PATH",
                   help="the lumasift_choose program, which runs -t auto (found the same way)")
    p.add_argument("--lumasift-codec", metavar="PATH",
                   help="the lumasift_codec program, with which -c jpegls codes (found the same way); its "
                        "scripts get it as LUMASIFT_CODEC")
    p.add_argument("--in-process", choices=["auto", "yes", "no"], default="auto",
                   help="-c jpegls: code in this process with the Python module lumasift (yes), with "
                        "lumasift_codec (no), or with the module where this interpreter imports it, else "
                        "lumasift_codec (auto, default); the bytes are the same")
    p.add_argument("--converter", choices=["auto", "pngtopnm", "imagemagick", "none"], default="auto",
                   help="PNG converter (default auto: pngtopnm, else a real ImageMagick)")
    p.add_argument("--chart", choices=["auto", "none"], default="auto",
                   help="auto: draw bpp.png and gain.png with matplotlib (default); none: no charts")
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


def make_coder(args, launcher):
    """How the runs code with the codec of -c; a usage error where they cannot."""
    if not CODECS[args.codec].builtin:
        if args.in_process != "auto":
            raise UsageError(f"--in-process is for the codec built into lumasift (-c jpegls), not {args.codec}")
        missing = missing_tools(args.codec)
        if missing:
            raise UsageError(f"codec {args.codec} needs {', '.join(missing)} (Debian package "
                             f"{CODECS[args.codec].package}); or choose another with -c")
        return Coder(args.codec)
    tool, why = codec_tool(args, launcher)
    if tool is None:
        raise UsageError(f"codec {args.codec}: {why}; or choose another with -c")
    return Coder(args.codec, tool, in_process(args.in_process)[0])


def builtin_check(args, launcher, codec):
    """The --check line of the built-in codec: how it would code, or why it cannot."""
    tool, why = codec_tool(args, launcher)
    if tool is None:
        return f"codec {codec}: not ready: {why}"
    found, why = (None, "not asked for (--in-process no)") if args.in_process == "no" else find_module()
    if found is None:
        return f"codec {codec}: ready, through lumasift_codec {tool} (not in process: {why})"
    return (f"codec {codec}: ready, in process (the Python module lumasift of {found.place}); lumasift_codec "
            f"{tool} in RDLS_MODE 1000")


def check_text(args, launcher):
    lines = []
    for name, given, option in (("lumasift", args.lumasift, None), ("lumasift_restore", args.restore, None),
                                ("lumasift_choose", args.lumasift_choose, "--lumasift-choose")):
        try:
            lines.append(f"{name}: {find_tool(given, name, launcher, option)}")
        except UsageError as e:
            lines.append(f"{name}: {e}")
    lines.append(f"compressor scripts: {SCRIPT_DIR}")
    for codec in sorted(CODECS):
        if CODECS[codec].builtin:
            lines.append(builtin_check(args, launcher, codec))
            continue
        missing = missing_tools(codec)
        lines.append(f"codec {codec}: " + ("ready" if not missing else
                     f"missing {', '.join(missing)} (Debian package {CODECS[codec].package})"))
    try:
        lumasift = find_tool(args.lumasift, "lumasift", launcher)
        built = {c: bool(mode_1000_compressor(lumasift, c)[0]) for c in sorted(CODECS)}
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


def print_commands(args, runs, settings, launcher):
    lumasift = find_tool(args.lumasift, "lumasift", launcher)
    restore = find_tool(args.restore, "lumasift_restore", launcher)
    candidates = lumasift_transforms(parse_transforms(args.transforms))
    builtin = []
    if CODECS[args.codec].builtin:
        builtin = ["--lumasift-codec", find_tool(args.lumasift_codec, "lumasift_codec", launcher, "--lumasift-codec"),
                   "--in-process", args.in_process]
    for image, t, m, i in runs:
        argv = [launcher, "--run", "-c", args.codec, "-o", os.path.abspath(args.out),
                "--lumasift", lumasift, "--restore", restore] + builtin + ["--converter", args.converter]
        if t == AUTO:
            # One run, over every candidate: the transforms and settings.
            argv += ["--lumasift-choose", find_tool(args.lumasift_choose, "lumasift_choose", launcher,
                                                    "--lumasift-choose"),
                     "-t", ",".join([AUTO] + [str(c) for c in candidates])]
            argv += [v for s in settings for v in ("-s", str(s[0]), str(s[1]))]
        else:
            argv += ["-t", str(t)] + ([] if m is None else ["-s", str(m), str(i)])
        argv += [] if args.compressor_jobs is None else ["--compressor-jobs", str(args.compressor_jobs)]
        argv += [] if args.compressor_timeout is None else ["--compressor-timeout", str(args.compressor_timeout)]
        argv += (["--keep"] if args.keep else []) + [os.path.abspath(image)]
        print(" ".join(shlex.quote(a) for a in argv))


def main(argv, launcher, version=None):
    """The command line argv of the launcher at the path launcher (of the given version; by default the source
    tree's); returns the exit status."""
    args = build_parser(version or project_version()).parse_args(argv)
    try:
        if args.merge:
            sources = args.images or [os.path.join(args.out, "runs")]
            rows = read_results(result_files(sources))
            if not rows:
                raise UsageError("no results to merge in " + ", ".join(sources))
            if len({r["codec"] for r in rows}) > 1:
                raise UsageError("the result files mix codecs: merge each codec into its own folder")
            lock = hold_out_folder(os.path.abspath(args.out))  # noqa: F841 (held until the merge ends)
            return finish(args.out, rows, args.chart)

        transforms = parse_transforms(args.transforms)
        settings = parse_settings(args.setting)
        if args.check:
            print(check_text(args, launcher))
            return 0

        images = expand_images(args.images, args.list)
        if args.jobs is not None:
            jobs = args.jobs
        elif hasattr(os, "sched_getaffinity"):
            jobs = len(os.sched_getaffinity(0))
        else:
            jobs = os.cpu_count() or 1
        if jobs < 1:
            raise UsageError("-j needs a number of runs of 1 or more")
        if args.compressor_jobs is not None and not 1 <= args.compressor_jobs <= 64:
            raise UsageError("--compressor-jobs needs a number from 1 to 64")
        if args.compressor_timeout is not None and not 1 <= args.compressor_timeout <= 86400:
            raise UsageError("--compressor-timeout needs a number of seconds from 1 to 86400")
        runs = make_runs(images, transforms, settings)
        if args.print_commands:
            print_commands(args, runs, settings, launcher)
            return 0
        if args.run and AUTO in transforms:
            # auto's one run: its candidates are the other transforms and every setting.
            runs = [r for r in runs if r[1] == AUTO]
            if len(runs) != 1:
                raise UsageError("--run -t auto,... makes one run: one image")
        elif args.run and len(runs) != 1:
            raise UsageError("--run makes one run: one image, one transform (-t), one setting (-s)")

        cfg = argparse.Namespace(codec=args.codec, out=os.path.abspath(args.out), keep=args.keep, jobs=jobs,
                                 compressor_jobs=args.compressor_jobs, compressor_timeout=args.compressor_timeout)
        cfg.lumasift = find_tool(args.lumasift, "lumasift", launcher)
        cfg.restore = find_tool(args.restore, "lumasift_restore", launcher)
        cfg.settings = settings
        cfg.auto_transforms = lumasift_transforms(transforms)
        cfg.choose = (find_tool(args.lumasift_choose, "lumasift_choose", launcher, "--lumasift-choose")
                      if AUTO in transforms else None)
        cfg.coder = make_coder(args, launcher)
        cfg.compressor = mode_1000_compressor(cfg.lumasift, args.codec)[0]
        cfg.converter = None if args.converter == "none" else find_converter(args.converter)
        pngs = sum(1 for image in images if is_png(image))
        if pngs and cfg.converter is None:
            message(f"{NO_CONVERTER}; {'the PNG image' if pngs == 1 else f'the {pngs} PNG images'} will fail")
        lock = hold_out_folder(cfg.out, shared=args.run)  # noqa: F841 (held until the study ends)
        os.makedirs(os.path.join(cfg.out, "runs"), exist_ok=True)
        os.makedirs(os.path.join(cfg.out, "work"), exist_ok=True)

        if args.run:
            image = runs[0][0]
            row = measure(cfg, *runs[0])
            write_run_file(cfg.out, image, row)
            message(f"{row['image']} {run_text(*runs[0][1:])}: {outcome_text(row)}")
            return 1 if row["status"] == "failed" else 0

        return finish(cfg.out, run_corpus(cfg, runs), args.chart)
    except UsageError as e:
        message(str(e))
        return 2
    except InputError as e:
        message(str(e))
        return 255
    except KeyboardInterrupt:
        message("interrupted")
        return 130
