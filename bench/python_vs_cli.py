#!/usr/bin/env python3
"""A forward run from Python (lumasift.forward on the sample as a NumPy
array) against the same run of the command-line tool, each the fastest of
several repeats taken in turn. The tool's time is the whole process (start,
reading the PPM, writing the components); the call's is the call alone.

usage: python_vs_cli.py BUILD_DIR   (run with an interpreter that has NumPy)
"""
import os
import subprocess
import sys
import tempfile
import time
from bench_module import import_module

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SAMPLE = os.path.join(ROOT, "data", "sample.ppm")
WORKLOADS = [("heuristic RDgDb MED x1", 3, 3, 1), ("heuristic RCT MED x2", 1, 3, 2),
             ("exhaustive RCT MED", 1, 3, -1000)]
REPEATS = 7


def read_ppm(np, path):
    with open(path, "rb") as f:
        magic, size, maxval, raster = f.read().split(b"\n", 3)
    width, height = (int(v) for v in size.split())
    return np.frombuffer(raster, dtype=np.uint8).reshape(height, width, 3)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    np, lumasift = import_module(build, "Python against the tool")
    if lumasift is None:
        return 0
    rgb = read_ppm(np, SAMPLE)
    tool = os.path.join(build, "lumasift")
    print(f"{'workload':<26} {'tool':>9} {'python':>9} {'python/tool':>12}")
    with tempfile.TemporaryDirectory() as work:
        for name, transform, mode, iterations in WORKLOADS:
            argv = [tool, str(transform), str(mode), str(iterations), SAMPLE, "a.pgm", "b.pgm", "c.pgm", "log.txt"]
            tool_best = call_best = float("inf")
            for _ in range(REPEATS):
                start = time.perf_counter()
                subprocess.run(argv, cwd=work, stdout=subprocess.DEVNULL, check=True)
                tool_best = min(tool_best, time.perf_counter() - start)
                start = time.perf_counter()
                result = lumasift.forward(rgb, transform, mode, iterations)
                call_best = min(call_best, time.perf_counter() - start)
            with open(os.path.join(work, "log.txt")) as log:
                if log.read().splitlines()[-1].split("\t", 1)[1] != result.log_line.split("\t", 1)[1]:
                    raise SystemExit(f"{name}: Python and the tool chose different filters")
            print(f"{name:<26} {tool_best * 1000:>7.1f}ms {call_best * 1000:>7.1f}ms {call_best / tool_best:>11.3f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
