#!/usr/bin/env python3
"""RDLS_MODE 1000 workloads on a generated 128 x 128 image with a
deterministic script (gzip -9, counting its calls): today's engine against
the fast one with one compressor job and with two. For each run it prints
the compressor calls, the wall time and whether stdout, the components and
the log are those of today's run (runs shorter than two seconds: the fastest of
up to five); for each workload the number of distinct
components (step outputs, named by the filters that feed them) that its
trials produce, and the ratios against the targets.

Today's engine is lumasift_reference by default: it runs the compressor for
every component of every trial, as the fast engine did before it kept sizes
(three calls per trial). --today names another program, such as lumasift
built from an earlier commit.

usage: compressor_calls.py BUILD_DIR [--today PROGRAM] [--only NAME]...
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# name, arguments, target: (most calls over the distinct components, least
# wall-time ratio today / one job, most wall-time ratio two jobs / one job)
WORKLOADS = [
    ("exhaustive RCT", "1 1000 -1000", (3, 2.5, 0.6)),
    ("heuristic YCoCg-R x2", "2 1000 2", (0, 1.5, None)),
    ("heuristic RDgDb x1", "3 1000 1", (0, 1.5, None)),
]

GZIP = "gzip -9 -n -c ___uncompressed___.tmp"

# The lifting steps of the transforms: (component replaced, components read).
STEPS = {
    1: [(1, [2]), (3, [2]), (2, [1, 3])],
    2: [(1, [3]), (3, [1, 2]), (2, [3])],
    3: [(1, []), (3, [2]), (2, [1])],
    5: [(2, [1]), (1, [2]), (3, [1])],
}


def feeding_positions(transform):
    """For each step, the (step, component) positions whose filters its output depends on."""
    made_by, deps = {}, []
    for s, (replaced, reads) in enumerate(STEPS[transform], 1):
        d = set()
        for c in reads:
            d.add((s, c))
            d |= deps[made_by[c] - 1] if c in made_by else set()
        deps.append(d)
        made_by[replaced] = s
    return deps


def trials_of(transform, out, baseline):
    """The filter assignments of a run's trials, from its progress lines (see engine_compressor_test.cpp)."""
    positions = [(s, c) for s, (_, reads) in enumerate(STEPS[transform], 1) for c in sorted(reads)]
    combos = re.findall(r"after combination \d+ \(((?: \d)*) \) bits", out)
    if combos:
        return [dict(zip(positions, map(int, digits.split()))) for digits in combos]
    best, best_bits, trials = {}, baseline, [{}]
    for s, c, f, bits, shown in re.findall(
            r"after iter \d+ step (\d) component (\d) filter (\d) bits (\d+) best_bits (\d+)", out):
        trial = dict(best)
        trial[(int(s), int(c))] = int(f)
        trials.append(trial)
        if int(bits) < best_bits:
            best, best_bits = trial, int(bits)
        if int(shown) != best_bits:
            raise SystemExit("cannot follow the heuristic's trials")
    return trials


def distinct_components(transform, trials):
    deps = feeding_positions(transform)
    return len({(s, tuple(sorted((p, t.get(p, 0)) for p in d))) for t in trials for s, d in enumerate(deps, 1)})


def fastest(binary, args, image, workdir, jobs):
    """Runs shorter than two seconds are repeated, up to five in all; returns the fastest (seconds, calls,
    outputs), every repeat making the same calls and writing the same bytes."""
    best = run(binary, args, image, workdir, jobs)
    repeats = 1
    while best[0] * repeats < 2.0 and repeats < 5:
        again = run(binary, args, image, workdir, jobs)
        if again[1:] != best[1:]:
            raise SystemExit(f"{binary} {args}: a repeat made other calls or wrote other bytes")
        best, repeats = min(best, again, key=lambda r: r[0]), repeats + 1
    return best


def run(binary, args, image, workdir, jobs):
    """One run in a fresh folder; returns (seconds, calls, outputs)."""
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    calls = os.path.join(workdir, "calls.txt")
    with open(os.path.join(workdir, "lumasift_extcompress.bat"), "w") as f:
        f.write(f"echo >> '{calls}'\nexec {GZIP} > ___compressed___.tmp\n")
    env = dict(os.environ, LUMASIFT_COMPRESSOR_JOBS=str(jobs))
    argv = [binary] + args.split() + [image, "c1.pgm", "c2.pgm", "c3.pgm", "log.txt"]
    start = time.perf_counter()
    proc = subprocess.run(argv, cwd=workdir, env=env, capture_output=True)
    seconds = time.perf_counter() - start
    if proc.returncode != 0:
        raise SystemExit(f"{binary} {args}: {proc.stderr.decode(errors='replace').strip()}")
    outputs = {"stdout": proc.stdout, "stderr": proc.stderr}
    for name in ("c1.pgm", "c2.pgm", "c3.pgm", "log.txt"):
        with open(os.path.join(workdir, name), "rb") as f:
            outputs[name] = f.read()
    with open(calls) as f:
        return seconds, len(f.read()), outputs


def baseline_bits(binary, transform, image, workdir):
    """The bits of the all-zero filters: a run without a sweep writes those components."""
    run(binary, f"{transform} 1000 0", image, workdir, 1)
    total = 0
    for name in ("c1.pgm", "c2.pgm", "c3.pgm"):
        with open(os.path.join(workdir, name), "rb") as f:
            total += len(subprocess.run(GZIP.replace("___uncompressed___.tmp", "-").split(), stdin=f,
                                        capture_output=True, check=True).stdout)
    return 8 * total


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir")
    parser.add_argument("--today", help="today's engine (default: BUILD_DIR/lumasift_reference)")
    parser.add_argument("--only", action="append", help="run only workloads whose name contains this")
    opts = parser.parse_args()
    build = os.path.abspath(opts.build_dir)
    fast = os.path.join(build, "lumasift")
    today = os.path.abspath(opts.today) if opts.today else os.path.join(build, "lumasift_reference")
    scratch = tempfile.mkdtemp(prefix="lumasift-bench-1000-")
    image = os.path.join(scratch, "in128.ppm")
    subprocess.run([sys.executable, os.path.join(HERE, "make_large_image.py"), os.path.join(ROOT, "data", "sample.ppm"),
                    image, "0.25"], check=True)
    print(f"RDLS_MODE 1000, 128 x 128, script: echo >> calls; {GZIP}; today: {today}")
    failures = 0
    try:
        for name, args, (extra, speedup, parallel) in WORKLOADS:
            if opts.only and not any(o in name for o in opts.only):
                continue
            transform, _, iterations = (int(a) for a in args.split())
            runs = {}
            for label, binary, jobs in (("today", today, 1), ("jobs 1", fast, 1), ("jobs 2", fast, 2)):
                runs[label] = fastest(binary, args, image, os.path.join(scratch, "run"), jobs)
            baseline = baseline_bits(fast, transform, image, os.path.join(scratch, "run")) if iterations > 0 else 0
            distinct = distinct_components(transform, trials_of(transform, runs["today"][2]["stdout"].decode(),
                                                                 baseline))
            print(f"{name} ({args}): {distinct} distinct components")
            for label, (seconds, calls, outputs) in runs.items():
                same = outputs == runs["today"][2]
                failures += 0 if same else 1
                print(f"  {label:7} {calls:6} calls {seconds:8.2f} s  {'identical' if same else 'DIFFERENT'}")
            t_today, t_one, t_two = (runs[k][0] for k in ("today", "jobs 1", "jobs 2"))
            calls_one = runs["jobs 1"][1]
            print(f"  calls {calls_one} <= {distinct} + {extra}: {'yes' if calls_one <= distinct + extra else 'NO'};"
                  f" today / jobs 1 = {t_today / t_one:.2f}x (target {speedup}x);"
                  f" jobs 2 / jobs 1 = {t_two / t_one:.2f}" + (f" (target {parallel})" if parallel else ""),
                  flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print(f"{failures} run(s) differ from today's", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
