#!/usr/bin/env python3
"""The built-in codecs against their compressor scripts, side by side.

First, on the components of the bundled sample (lumasift 3 3 1 and 2 3 1:
three 8-bit and three 9-bit components of 512 x 512), for each codec it
encodes every component three ways and prints the total wall time of each,
the fastest of several repeats: the script as RDLS_MODE 1000 runs it (sh,
then the codec's tool, one process each per component; jpegls.sh runs
lumasift_codec), lumasift_codec (one process per component), and the
library in process (lumasift.compress from Python, the call alone). It
checks that all three give the same bytes and prints the ratios script / in
process and script / lumasift_codec. (Skipped without NumPy.)

Then whole RDLS_MODE 1000 runs of lumasift priced by the codec's script and
by the built-in codec (LUMASIFT_COMPRESSOR), at one and at two jobs
(LUMASIFT_COMPRESSOR_JOBS): on a 128 x 128 crop of the sample, 1 1000 2 and
1 1000 -1000, and on the sample, 3 1000 1. For each it prints the wall
times (the fastest of up to five runs where a run takes under two seconds),
whether both print and write the same bytes, the ratio script / built-in,
the built-in's two threads against one, and its peak memory against the
same search in RDLS_MODE 3, with the targets.

A codec whose library or tool is missing is reported and left out.

usage: codecs_vs_scripts.py BUILD_DIR   (run with an interpreter that has NumPy)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SAMPLE = os.path.join(ROOT, "data", "sample.ppm")
SCRIPTS = os.path.join(ROOT, "examples", "extcompress")
CODECS = [("jpegls", None), ("j2k", "opj_compress"), ("jxl", "cjxl")]
REPEATS = 5

# RDLS_MODE 1000 runs: image, arguments, the codecs run, and the least ratio
# script / built-in at the same jobs each codec must reach (None: reported only).
MODE_1000_RUNS = [
    ("crop", "1 1000 2", {"jpegls": 5.0, "j2k": 5.0, "jxl": None}),
    ("crop", "1 1000 -1000", {"jpegls": 5.0, "j2k": 5.0}),
    ("sample", "3 1000 1", {"jpegls": 3.0, "j2k": 1.2, "jxl": None}),
]
MOST_TWO_THREADS = 0.6  # the built-in's time with two threads over its time with one
TIMER = os.access("/usr/bin/time", os.X_OK)  # GNU time, for the peak memory of a run
MOST_MEMORY = 1.5  # the built-in's peak memory (jpegls, j2k) over the same search's in RDLS_MODE 3


def read_pgm(np, path):
    with open(path, "rb") as f:
        magic, size, maxval, raster = f.read().split(b"\n", 3)
    width, height = (int(v) for v in size.split())
    dtype = ">u2" if int(maxval) > 255 else "u1"
    return np.frombuffer(raster, dtype=dtype).reshape(height, width), int(maxval)


def best_of(fn):
    best = float("inf")
    for _ in range(REPEATS):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    components_by_codec(build)
    return mode_1000_runs(build)


def missing(build, codec, program):
    """Why a codec is left out, or None."""
    built = subprocess.run([os.path.join(build, "lumasift_codec"), "encode", codec, "-", "-"], capture_output=True)
    if b"is not available" in built.stderr:
        return "not built in"
    if program is not None and shutil.which(program) is None:
        return f"{program} is not installed"
    return None


def components_by_codec(build):
    sys.path.insert(0, os.path.join(build, "python"))
    try:
        import numpy as np
        import lumasift
    except ImportError as missing_module:
        print(f"built-in codecs against their scripts, per component: skipped ({missing_module})")
        return
    tool = os.path.join(build, "lumasift_codec")
    env = dict(os.environ, LUMASIFT_CODEC=tool)
    with tempfile.TemporaryDirectory() as work:
        names = []
        for transform, outputs in (("3", ("R", "Dg", "Db")), ("2", ("Co", "Y", "Cg"))):
            files = [os.path.join(work, f"{n}.pgm") for n in outputs]
            subprocess.run([os.path.join(build, "lumasift"), transform, "3", "1", SAMPLE] + files +
                           [os.path.join(work, "log.txt")], stdout=subprocess.DEVNULL, check=True)
            names += files
        components = [read_pgm(np, f) for f in names]
        raw = sum(s.size for s, _ in components)
        print(f"components: {len(names)} of 512 x 512 (8 and 9 bits), {raw} samples; fastest of {REPEATS} runs")
        print(f"{'codec':<7} {'bytes':>9} {'same':>5} {'script':>9} {'tool':>9} {'in proc':>9} "
              f"{'script/in proc':>15} {'script/tool':>12}")
        for codec, program in CODECS:
            if codec not in lumasift.available_codecs():
                print(f"{codec:<7} not built in: left out")
                continue
            if program is not None and shutil.which(program) is None:
                print(f"{codec:<7} {program} is not installed: left out")
                continue
            script = os.path.join(SCRIPTS, codec + ".sh")
            run_dir = os.path.join(work, codec)
            os.mkdir(run_dir)
            by_script, by_tool = [], []

            def run_script():
                by_script.clear()
                for path in names:
                    shutil.copyfile(path, os.path.join(run_dir, "___uncompressed___.tmp"))
                    subprocess.run(["sh", script], cwd=run_dir, env=env, check=True)
                    with open(os.path.join(run_dir, "___compressed___.tmp"), "rb") as f:
                        by_script.append(f.read())

            def run_tool():
                by_tool.clear()
                for path in names:
                    out = os.path.join(run_dir, "out")
                    subprocess.run([tool, "encode", codec, path, out], check=True)
                    with open(out, "rb") as f:
                        by_tool.append(f.read())

            def run_library():
                return [lumasift.compress(s, codec, m) for s, m in components]

            script_s = best_of(run_script)
            tool_s = best_of(run_tool)
            library_s = best_of(run_library)
            in_process = run_library()
            same = by_script == by_tool == in_process
            size = sum(len(b) for b in in_process)
            print(f"{codec:<7} {size:>9} {'yes' if same else 'NO':>5} {script_s:>8.3f}s {tool_s:>8.3f}s "
                  f"{library_s:>8.3f}s {script_s / library_s:>14.2f}x {script_s / tool_s:>11.2f}x")


def crop_ppm(source, target, side):
    """The central side x side pixels of an 8-bit binary PPM without comments."""
    with open(source, "rb") as f:
        magic, size, maxval, raster = f.read().split(b"\n", 3)
    width, height = (int(v) for v in size.split())
    left, top = (width - side) // 2, (height - side) // 2
    rows = [raster[((top + i) * width + left) * 3:((top + i) * width + left + side) * 3] for i in range(side)]
    with open(target, "wb") as f:
        f.write(b"P6\n%d %d\n%s\n" % (side, side, maxval) + b"".join(rows))


def tool_run(binary, args, image, workdir, env, script):
    """One run of lumasift in a fresh folder: (seconds, peak RSS in KB, what it printed and wrote)."""
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    if script is not None:
        shutil.copyfile(script, os.path.join(workdir, "lumasift_extcompress.bat"))
    files = ["c1.pgm", "c2.pgm", "c3.pgm", "log.txt"]
    # A child forked from this interpreter counts the interpreter's own pages in its peak: GNU time,
    # small itself, reports its child's.
    timer = ["/usr/bin/time", "-f", "%M", "-o", os.path.join(os.path.dirname(workdir), "peak")] if TIMER else []
    start = time.perf_counter()
    with open(os.path.join(workdir, "stdout"), "wb") as out, open(os.path.join(workdir, "stderr"), "wb") as err:
        proc = subprocess.Popen(timer + [binary] + args.split() + [image] + files, cwd=workdir, env=env, stdout=out,
                                stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    outputs = {}
    for name in ["stdout", "stderr"] + files:
        with open(os.path.join(workdir, name), "rb") as f:
            outputs[name] = f.read()
    if status != 0:
        raise SystemExit(f"{binary} {args}: {outputs['stderr'].decode(errors='replace').strip()}")
    peak = usage.ru_maxrss
    if TIMER:
        with open(os.path.join(os.path.dirname(workdir), "peak")) as f:
            peak = int(f.read().split()[-1])
    return seconds, peak, outputs


def fastest_run(*run_args):
    """Runs under two seconds are repeated, up to five in all: the fastest, each writing the same bytes."""
    best = tool_run(*run_args)
    repeats = 1
    while best[0] * repeats < 2.0 and repeats < 5:
        again = tool_run(*run_args)
        if again[2] != best[2]:
            raise SystemExit(f"{run_args[1]}: a repeat wrote other bytes")
        best, repeats = min(best, again, key=lambda r: r[0]), repeats + 1
    return best


def mode_1000_runs(build):
    lumasift = os.path.join(build, "lumasift")
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        images = {"sample": SAMPLE, "crop": os.path.join(work, "crop128.ppm")}
        crop_ppm(SAMPLE, images["crop"], 128)
        names = {"sample": "the sample (512 x 512)", "crop": "a 128 x 128 crop of the sample"}
        run_dir = os.path.join(work, "run")
        print("RDLS_MODE 1000 runs, the codec's script against the built-in codec at the same jobs"
              + ("" if TIMER else " (no /usr/bin/time: the peaks include this interpreter's own memory)"))
        for image, args, targets in MODE_1000_RUNS:
            mode_3 = fastest_run(lumasift, args.replace(" 1000 ", " 3 "), images[image], run_dir, None, None)
            print(f"{args} on {names[image]} (RDLS_MODE 3: {mode_3[0]:.3f} s, {mode_3[1] / 1024:.1f} MB)")
            for codec, program in CODECS:
                if codec not in targets:
                    continue
                reason = missing(build, codec, program)
                if reason is not None:
                    print(f"  {codec:<7} {reason}: left out")
                    continue
                script = os.path.join(SCRIPTS, codec + ".sh")
                times = {}
                for jobs in (1, 2):
                    env = dict(os.environ, LUMASIFT_CODEC=os.path.join(build, "lumasift_codec"),
                               LUMASIFT_COMPRESSOR_JOBS=str(jobs))
                    by_script = fastest_run(lumasift, args, images[image], run_dir, env, script)
                    builtin = fastest_run(lumasift, args, images[image], run_dir,
                                          dict(env, LUMASIFT_COMPRESSOR=codec), None)
                    same = by_script[2] == builtin[2]
                    failures += 0 if same else 1
                    times[jobs] = builtin
                    ratio = by_script[0] / builtin[0]
                    target = targets[codec]
                    verdict = "" if target is None else f" (target {target}x: {'yes' if ratio >= target else 'NO'})"
                    print(f"  {codec:<7} jobs {jobs}: script {by_script[0]:7.3f} s, built-in {builtin[0]:6.3f} s, "
                          f"{ratio:5.1f}x{verdict}; {'identical' if same else 'DIFFERENT'}", flush=True)
                two = times[2][0] / times[1][0]
                memory = times[2][1] / mode_3[1]
                memory_verdict = "" if targets[codec] is None else \
                    f" (target {MOST_MEMORY}: {'yes' if memory <= MOST_MEMORY else 'NO'})"
                print(f"  {codec:<7} built-in two jobs / one: {two:.2f} (target {MOST_TWO_THREADS}: "
                      f"{'yes' if two <= MOST_TWO_THREADS else 'NO'}); peak memory {times[2][1] / 1024:.1f} MB, "
                      f"{memory:.2f}x RDLS_MODE 3's{memory_verdict}", flush=True)
    if failures:
        print(f"{failures} built-in run(s) differ from their script's", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
