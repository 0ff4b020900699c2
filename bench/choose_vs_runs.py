#!/usr/bin/env python3
"""lumasift_choose against the same candidates run one by one, side by side.

For each workload (an image and a measure) it runs lumasift_choose with its
default candidates (transforms 0, 1, 2, 3, 5 x settings 0 0 and 3 1), and
the same ten candidates as separate lumasift runs whose components are then
priced with the same measure: an entropy measure by the library's estimate
(lumasift.estimate_bits on each PGM read back, its offset taken off, at the
nominal level count and the extra bits it took), a codec by lumasift_codec
(one process per component, its bytes x 8). It checks that both give the
same bits for every candidate and the same choice, and prints the wall
times (lumasift_choose's fastest of a few repeats on the sample), their
ratio (target: 0.5 at most), the CPU times of both (which a machine busy
with other work shows better than the wall times) and lumasift_choose's
peak memory.

usage: choose_vs_runs.py BUILD_DIR [--large IMAGE.ppm] [--only NAME]...
(run with an interpreter that has NumPy; without --large, the 3.4-megapixel
image of make_large_image.py is generated next to the build)
"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

from codecs_vs_scripts import read_pgm
from bench_module import import_module

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CANDIDATES = [(t, m, i) for t in (0, 1, 2, 3, 5) for m, i in ((0, 0), (3, 1))]
# image, measure; the codecs that this build lacks are left out.
WORKLOADS = [("sample", "3"), ("sample", "j2k"), ("sample", "jxl"), ("large", "3"), ("large", "j2k")]
TARGET = 0.5
FILES = ["c1.pgm", "c2.pgm", "c3.pgm", "log.txt"]


def timed(argv, cwd):
    """(seconds, CPU seconds, peak RSS in KB) of one process, which must succeed."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    if status != 0:
        raise SystemExit(f"{' '.join(argv)}: {proc.stderr.read().decode(errors='replace').strip()}")
    return seconds, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def cpu_now():
    """CPU seconds of this process and of its children so far."""
    own, children = resource.getrusage(resource.RUSAGE_SELF), resource.getrusage(resource.RUSAGE_CHILDREN)
    return own.ru_utime + own.ru_stime + children.ru_utime + children.ru_stime


def price(np, lumasift, build, work, measure):
    """The bits of the components in work by the measure, and the seconds the pricing took."""
    start = time.perf_counter()
    bits = []
    if measure.isdigit():
        with open(os.path.join(work, "log.txt")) as f:
            extra = lumasift.parse_log_line(f.read().splitlines()[-1])["extra_bits"]
        for k in range(3):
            written, maxval = read_pgm(np, os.path.join(work, FILES[k]))
            depth = maxval.bit_length() - extra[k]  # nominal depth
            offset = (1 << (depth - 1)) * ((1 << extra[k]) - 1)
            bits.append(lumasift.estimate_bits(written.astype(np.int32) - offset, int(measure), levels=1 << depth,
                                               extra_bits=extra[k]))
    else:
        for k in range(3):
            subprocess.run([os.path.join(build, "lumasift_codec"), "encode", measure, FILES[k], "coded"], cwd=work,
                           check=True)
            bits.append(8 * os.path.getsize(os.path.join(work, "coded")))
    return (bits[0] + bits[1]) + bits[2], time.perf_counter() - start


def one_by_one(np, lumasift, build, image, measure, work):
    """(seconds, CPU seconds, the bits of each candidate) of the candidates as separate lumasift runs, then
    priced."""
    seconds = 0.0
    table = []
    cpu = cpu_now()
    for t, m, i in CANDIDATES:
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        run, _, _ = timed([os.path.join(build, "lumasift"), str(t), str(m), str(i), image] + FILES, work)
        bits, pricing = price(np, lumasift, build, work, measure)
        seconds += run + pricing
        table.append(bits)
    return seconds, cpu_now() - cpu, table


def chosen_by_choose(build, image, measure, work, repeats):
    """(fastest seconds, its CPU seconds, peak RSS in KB, the bits of each candidate, the chosen line) of
    lumasift_choose."""
    best, rss = (float("inf"), 0.0), 0
    for _ in range(repeats):
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        argv = [os.path.join(build, "lumasift_choose"), "-m", measure, image] + FILES
        seconds, cpu, peak = timed(argv, work)
        best, rss = min(best, (seconds, cpu)), max(rss, peak)
    printed = subprocess.run(argv, cwd=work, capture_output=True, text=True, check=True).stdout.splitlines()
    return best[0], best[1], rss, [float(line.split()[5]) for line in printed[:-1]], printed[-1]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir")
    parser.add_argument("--large", help="a PPM of about 3.4 megapixels (generated when absent)")
    parser.add_argument("--only", action="append", help="run only workloads whose image or measure is this")
    opts = parser.parse_args()
    build = os.path.abspath(opts.build_dir)
    np, lumasift = import_module(build, "lumasift_choose against one run per candidate")
    if lumasift is None:
        return 0
    sample = os.path.join(ROOT, "data", "sample.ppm")
    large = opts.large or os.path.join(build, "bench-large.ppm")
    if not os.path.exists(large) and any(w[0] == "large" for w in WORKLOADS):
        print(f"generating {large} ...", file=sys.stderr)
        subprocess.run([sys.executable, os.path.join(HERE, "make_large_image.py"), sample, large], check=True)
    images = {"sample": sample, "large": large}
    scratch = tempfile.mkdtemp(prefix="lumasift-bench-choose-")
    failures = 0
    print(f"{'image':7} {'measure':8} {'choose':>9} {'one by one':>11} {'ratio':>7}  {'CPU choose':>10} "
          f"{'one by one':>11} {'ratio':>6}  {'peak memory':>11}  choice")
    try:
        for which, measure in WORKLOADS:
            if opts.only and which not in opts.only and measure not in opts.only:
                continue
            if not measure.isdigit() and measure not in lumasift.available_codecs():
                print(f"{which:7} {measure:8} skipped: codec {measure} not built in")
                continue
            image = images[which]
            t_choose, cpu_choose, rss, bits, chosen = chosen_by_choose(
                build, image, measure, os.path.join(scratch, "choose"), 3 if which == "sample" else 1)
            t_runs, cpu_runs, runs_bits = one_by_one(np, lumasift, build, image, measure,
                                                     os.path.join(scratch, "runs"))
            least = runs_bits.index(min(runs_bits))
            same = chosen == "chosen %d %d %d" % CANDIDATES[least] and all(
                abs(a - b) <= 5e-4 for a, b in zip(bits, runs_bits))
            failures += 0 if same else 1
            ratio = t_choose / t_runs
            print(f"{which:7} {measure:8} {t_choose:8.3f}s {t_runs:10.3f}s {ratio:6.2f}x  {cpu_choose:9.3f}s "
                  f"{cpu_runs:10.3f}s {cpu_choose / cpu_runs:5.2f}x  {rss / 1024:8.1f} MB  "
                  f"{chosen[len('chosen '):]}{'' if same else ' DIFFERENT from one by one'}"
                  f"{'' if ratio <= TARGET else f' (above the target {TARGET}x)'}", flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print(f"{failures} workload(s) chose differently one by one", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
