#!/usr/bin/env python3
"""lumasift_choose under thread budgets of 1, 2, 4, 8 and all cores.

Each budget is given as the cores the process may run on (`taskset -c
0-(N-1)`), from which the tool takes its budget: on the bundled sample and on
the 3.4-megapixel image of make_large_image.py, the default candidates priced
by the MED entropy. Per run: the wall time (the least of a few runs) and the
peak number of threads of the process (its /proc status sampled every half
millisecond), which must stay within the budget + 2 (the main thread and the
one that waits for interrupts). With --vs OTHER_BUILD_DIR another build's
lumasift_choose runs beside it, on the same cores, in turns, and the ratio of
the times is printed; the bytes written must be the same at every budget.

usage: threads_budget.py BUILD_DIR [--vs OTHER_BUILD_DIR] [--runs N] [--large IMAGE.ppm]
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
FILES = ["c1.pgm", "c2.pgm", "c3.pgm", "log.txt"]


def cores():
    return len(os.sched_getaffinity(0))


def run(binary, image, budget, work):
    """(seconds, peak threads, stdout, the files' bytes) of one run on cores 0 to budget - 1."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = dict(os.environ)
    env.pop("LUMASIFT_THREADS", None)
    argv = ["taskset", "-c", f"0-{budget - 1}", binary, image] + FILES
    start = time.perf_counter()
    with open(os.path.join(work, "stdout"), "wb") as out:
        proc = subprocess.Popen(argv, cwd=work, stdout=out, stderr=subprocess.DEVNULL, env=env)
        peak = 0
        status_file = f"/proc/{proc.pid}/status"
        while proc.poll() is None:
            try:
                with open(status_file) as f:
                    for line in f:
                        if line.startswith("Threads:"):
                            peak = max(peak, int(line.split()[1]))
                            break
            except OSError:
                pass
            time.sleep(0.0005)
    seconds = time.perf_counter() - start
    if proc.returncode != 0:
        raise SystemExit(f"{' '.join(argv)} failed with status {proc.returncode}")
    written = []
    for name in ["stdout"] + FILES:
        with open(os.path.join(work, name), "rb") as f:
            written.append(f.read())
    return seconds, peak, written


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir")
    parser.add_argument("--vs", help="another build folder whose lumasift_choose runs beside this one")
    parser.add_argument("--runs", type=int, default=0, help="runs per budget and build (default 7 / 3 by image)")
    parser.add_argument("--large", help="a PPM of about 3.4 megapixels (generated when absent)")
    opts = parser.parse_args()
    build = os.path.abspath(opts.build_dir)
    sample = os.path.join(ROOT, "data", "sample.ppm")
    large = opts.large or os.path.join(build, "bench-large.ppm")
    if not os.path.exists(large):
        print(f"generating {large} ...", file=sys.stderr)
        subprocess.run([sys.executable, os.path.join(HERE, "make_large_image.py"), sample, large], check=True)
    if shutil.which("taskset") is None:
        print("lumasift_choose by thread budget: skipped (taskset not found; Debian package util-linux)")
        return 0
    binaries = [("this", os.path.join(build, "lumasift_choose"))]
    if opts.vs:
        binaries.append(("vs", os.path.join(os.path.abspath(opts.vs), "lumasift_choose")))
    all_cores = cores()
    budgets = sorted({b for b in (1, 2, 4, 8) if b <= all_cores} | {all_cores})
    scratch = tempfile.mkdtemp(prefix="lumasift-bench-threads-")
    failures = 0
    head = f"{'image':7} {'budget':>6}  {'time':>8} {'threads':>7}"
    if opts.vs:
        head += f"  {'vs time':>8} {'threads':>7} {'ratio':>6}"
    print(f"lumasift_choose by thread budget (cores 0 to budget - 1; {all_cores} cores here)")
    print(head)
    try:
        for name, image in (("sample", sample), ("large", large)):
            runs = opts.runs or (7 if name == "sample" else 3)
            reference = None
            for budget in budgets:
                best = {which: float("inf") for which, _ in binaries}
                peak = {which: 0 for which, _ in binaries}
                for _ in range(runs):
                    for which, binary in binaries:
                        seconds, threads, written = run(binary, image, budget, os.path.join(scratch, which))
                        best[which] = min(best[which], seconds)
                        peak[which] = max(peak[which], threads)
                        if which == "this":
                            reference = reference or written
                            if written != reference:
                                print(f"{name} budget {budget}: DIFFERENT bytes from budget {budgets[0]}")
                                failures += 1
                line = f"{name:7} {budget:6}  {best['this']:7.3f}s {peak['this']:7}"
                if peak["this"] > budget + 2:
                    line += " (ABOVE budget + 2)"
                    failures += 1
                if opts.vs:
                    ratio = best["this"] / best["vs"]
                    line += f"  {best['vs']:7.3f}s {peak['vs']:7} {ratio:5.2f}x"
                print(line, flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print(f"{failures} budget(s) above budget + 2 threads or with different bytes", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
