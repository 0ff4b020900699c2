#!/usr/bin/env python3
"""What the checksums of the run report cost: lumasift with and without
LUMASIFT_REPORT (the report hashes the input and the three components), and
lumasift_restore with and without --check (it hashes the components and the
restored image), side by side on a 3.4-megapixel image in mode 0, the run in
which they weigh most. Times are the fastest of five runs.

usage: report_checksums.py BUILD_DIR [--large IMAGE.ppm]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
RUNS = 5


def fastest(argv, cwd, env):
    """The fastest wall time of RUNS runs of argv; every run must succeed."""
    best = float("inf")
    for _ in range(RUNS):
        start = time.perf_counter()
        proc = subprocess.run(argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        best = min(best, time.perf_counter() - start)
        if proc.returncode != 0:
            raise SystemExit(f"{' '.join(argv)}: status {proc.returncode}: {proc.stderr.decode(errors='replace')}")
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir")
    parser.add_argument("--large", help="a PPM of at least 3 megapixels (generated when absent)")
    opts = parser.parse_args()
    build = os.path.abspath(opts.build_dir)
    large = opts.large or os.path.join(build, "bench-large.ppm")
    if not os.path.exists(large):
        print(f"generating {large} ...", file=sys.stderr)
        subprocess.run([sys.executable, os.path.join(HERE, "make_large_image.py"),
                        os.path.join(ROOT, "data", "sample.ppm"), large], check=True)

    env = {k: v for k, v in os.environ.items() if k != "LUMASIFT_REPORT"}
    work = tempfile.mkdtemp(prefix="lumasift-bench-")
    try:
        forward = [os.path.join(build, "lumasift"), "2", "0", "0", os.path.abspath(large), "c1.pgm", "c2.pgm",
                   "c3.pgm", "log.txt"]
        plain = fastest(forward, work, env)
        reported = fastest(forward, work, dict(env, LUMASIFT_REPORT="report.json"))
        restore = [os.path.join(build, "lumasift_restore"), "log.txt", "c1.pgm", "c2.pgm", "c3.pgm", "out.ppm"]
        unchecked = fastest(restore, work, env)
        checked = fastest(restore[:1] + ["--check", "report.json"] + restore[1:], work, env)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"lumasift 2 0 0 (3.4 MP): {plain:.3f}s, with LUMASIFT_REPORT {reported:.3f}s "
          f"({reported / plain:.2f}x, +{1000 * (reported - plain):.0f} ms)")
    print(f"lumasift_restore (3.4 MP): {unchecked:.3f}s, with --check {checked:.3f}s "
          f"({checked / unchecked:.2f}x, +{1000 * (checked - unchecked):.0f} ms)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
