#!/usr/bin/env python3
"""Runs the search workloads with the fast engine (lumasift) and the
straightforward one (lumasift_reference) side by side, checks that every
byte they write is the same, and prints each workload's speed ratio and
peak memory. Wall times are the fastest of up to five runs for workloads
shorter than two seconds.

usage: compare_engines.py BUILD_DIR [--large IMAGE.ppm] [--only NAME]...
Without --large, a 3.4-megapixel image is generated next to the build; a
2 x 2 image for the search that converges is written to a scratch folder.
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# name, arguments, image ("sample" or "large"), target ratio (None: none)
WORKLOADS = [
    ("exhaustive RCT MED", "1 3 -1000", "sample", 100),
    ("heuristic RCT MED x2", "1 3 2", "sample", 15),
    ("heuristic YCoCg-R AVG x2", "2 2 2", "sample", 15),
    ("subset YCoCg-R AVG 10k x1", "2 103 1", "large", 20),
    ("subset RDgDb MED fields x2", "3 203 2", "large", 20),
    ("plain YCoCg-R (mode 0)", "2 0 0", "large", None),
    ("plain RDgDb (mode 0)", "3 0 0", "large", None),
    # Converged after its first sweep: the fast engine prints the other 99,999 from it, the reference computes them.
    ("converged RDgDb MED x100000", "3 3 100000", "2x2", None),
]


def run(binary, args, image, workdir):
    """Runs one tool; short runs are repeated. Returns (fastest seconds, peak
    RSS in KB, outputs as digests); every repeat must write the same bytes."""
    seconds, rss, outputs = run_once(binary, args, image, workdir)
    repeats = 0
    while seconds * (repeats + 1) < 2.0 and repeats < 4:
        t, m, o = run_once(binary, args, image, workdir)
        if o != outputs:
            raise SystemExit(f"{binary} {args}: a repeat wrote different bytes")
        seconds, rss, repeats = min(seconds, t), max(rss, m), repeats + 1
    return seconds, rss, outputs


def run_once(binary, args, image, workdir):
    """Runs one tool once; returns (seconds, peak RSS in KB, outputs as SHA-256 digests)."""
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    argv = [binary] + args.split() + [image, "c1.pgm", "c2.pgm", "c3.pgm", "log.txt"]
    start = time.perf_counter()
    with open(os.path.join(workdir, "stdout"), "wb") as out, open(os.path.join(workdir, "stderr"), "wb") as err:
        proc = subprocess.Popen(argv, cwd=workdir, stdout=out, stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    # Digests, not the bytes: the parent stays small (a forked child's peak RSS counts the parent's pages until
    # it runs the tool), also beside the 129 MB the converged search prints.
    outputs = {}
    for name in ("stdout", "stderr", "c1.pgm", "c2.pgm", "c3.pgm", "log.txt"):
        path = os.path.join(workdir, name)
        if os.path.exists(path):
            digest = hashlib.sha256()
            with open(path, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    digest.update(block)
            outputs[name] = digest.hexdigest()
        else:
            outputs[name] = None
    outputs["status"] = status
    return seconds, usage.ru_maxrss, outputs


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir")
    parser.add_argument("--large", help="a PPM of at least 3 megapixels (generated when absent)")
    parser.add_argument("--only", action="append", help="run only workloads whose name contains this")
    opts = parser.parse_args()

    opts.build_dir = os.path.abspath(opts.build_dir)
    fast = os.path.join(opts.build_dir, "lumasift")
    reference = os.path.join(opts.build_dir, "lumasift_reference")
    sample = os.path.join(ROOT, "data", "sample.ppm")
    large = opts.large or os.path.join(opts.build_dir, "bench-large.ppm")
    if not os.path.exists(large):
        print(f"generating {large} ...", file=sys.stderr)
        subprocess.run([sys.executable, os.path.join(HERE, "make_large_image.py"), sample, large], check=True)
    scratch = tempfile.mkdtemp(prefix="lumasift-bench-")
    tiny = os.path.join(scratch, "2x2.ppm")
    with open(tiny, "wb") as f:
        f.write(b"P6\n2 2\n255\n" + bytes(range(10, 130, 10)))
    images = {"sample": sample, "large": large, "2x2": tiny}

    failures = 0
    rows = []
    try:
        for name, args, which, target in WORKLOADS:
            if opts.only and not any(o in name for o in opts.only):
                continue
            image = images[which]
            t_ref, m_ref, o_ref = run(reference, args, image, os.path.join(scratch, "ref"))
            t_fast, m_fast, o_fast = run(fast, args, image, os.path.join(scratch, "fast"))
            # The log names the input path, which both share: compare it whole.
            same = o_ref == o_fast
            failures += 0 if same else 1
            ratio = t_ref / t_fast if t_fast > 0 else float("inf")
            rows.append((name, args, which, t_ref, t_fast, ratio, target, m_ref, m_fast, same))
            print(f"{name:28} {args:10} {which:6} ref {t_ref:8.2f}s fast {t_fast:7.3f}s ratio {ratio:7.1f}"
                  f"{'' if target is None else f' (target {target})':>14}  rss ref {m_ref/1024:7.1f} MB"
                  f" fast {m_fast/1024:7.1f} MB ({m_fast/m_ref:4.2f}x)  {'identical' if same else 'DIFFERENT'}",
                  flush=True)
        plain = {r[1]: r[4] for r in rows if r[6] is None}
        for r in rows:
            if r[2] == "large" and r[6] is not None:
                base = plain.get("2 0 0" if r[1].startswith("2") else "3 0 0")
                if base:
                    print(f"{r[0]}: whole run {r[4]:.3f}s = {r[4]/base:.2f}x the same image in mode 0 ({base:.3f}s)")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print(f"{failures} workload(s) differ between the engines", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
