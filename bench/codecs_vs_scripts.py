#!/usr/bin/env python3
"""The built-in codecs against their compressor scripts, side by side, on
the components of the bundled sample (lumasift 3 3 1 and 2 3 1: three
8-bit and three 9-bit components of 512 x 512).

For each codec it encodes every component three ways and prints the total
wall time of each, the fastest of several repeats: the script as RDLS_MODE
1000 runs it (sh, then the codec's tool, one process each per component;
jpegls.sh runs lumasift_codec), lumasift_codec (one process per
component), and the library in process (lumasift.compress from Python,
the call alone). It checks that all three give the same bytes and prints
the ratios script / in process and script / lumasift_codec. A codec whose
library or tool is missing is reported and left out.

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
    sys.path.insert(0, os.path.join(build, "python"))
    try:
        import numpy as np
        import lumasift
    except ImportError as missing:
        print(f"built-in codecs against their scripts: skipped ({missing})")
        return 0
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
    return 0


if __name__ == "__main__":
    sys.exit(main())
