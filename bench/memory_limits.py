#!/usr/bin/env python3
"""Peak memory of images the machine cannot hold, and of a real large one.

1. A sparse PPM declaring 100000 x 100000 pixels (30 GB of holes): the run
   must end with "Out of memory" before it reads the raster, in a few
   megabytes.
2. The same header followed by an endless stream of zeros through a pipe,
   under an address-space limit of 2 GiB: the run must stop with "Out of
   memory" once what has arrived is beyond the limit, well within it.
3. A 36-megapixel photo-like image in mode 0 (its read, transform, check and
   write), with --vs OTHER_BUILD side by side with another build: the speed
   and peak memory of real large images must stay as they were.

usage: memory_limits.py BUILD_DIR [--vs OTHER_BUILD_DIR] [--runs N]
"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
HEADER = b"P6\n100000 100000\n255\n"
OOM = b"\nlumasift ERROR: Out of memory\n"


def run(argv, cwd, stdin=subprocess.DEVNULL, limit=None):
    """Runs argv; returns (seconds, peak RSS in KB, status, stderr)."""
    def limit_address_space():
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    start = time.perf_counter()
    with open(os.path.join(cwd, "stderr"), "wb") as err:
        proc = subprocess.Popen(argv, cwd=cwd, stdin=stdin, stdout=subprocess.DEVNULL, stderr=err,
                                preexec_fn=limit_address_space)
        _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    with open(os.path.join(cwd, "stderr"), "rb") as f:
        return seconds, usage.ru_maxrss, os.waitstatus_to_exitcode(status), f.read()


def outputs(workdir):
    return [os.path.join(workdir, n) for n in ("c1.pgm", "c2.pgm", "c3.pgm", "log.txt")]


def sparse_image(lumasift, scratch):
    path = os.path.join(scratch, "sparse.ppm")
    with open(path, "wb") as f:
        f.write(HEADER)
        f.truncate(len(HEADER) + 3 * 100000 * 100000)
    seconds, rss, status, err = run([lumasift, "3", "3", "1", path] + outputs(scratch), scratch)
    os.remove(path)
    ok = status == 255 and err == OOM
    print(f"sparse 100000 x 100000 file (30 GB of holes): {seconds:6.3f} s, peak {rss / 1024:7.1f} MB, "
          f"{'Out of memory as expected' if ok else f'UNEXPECTED status {status}: {err!r}'}", flush=True)
    return ok and rss < 64 * 1024


def piped_zeros(lumasift, scratch):
    limit = 2 << 30
    feeder = subprocess.Popen(["sh", "-c", 'printf "P6\\n100000 100000\\n255\\n"; exec cat /dev/zero'],
                              stdout=subprocess.PIPE)
    try:
        seconds, rss, status, err = run([lumasift, "0", "0", "0", "/dev/stdin"] + outputs(scratch), scratch,
                                        stdin=feeder.stdout, limit=limit)
    finally:
        feeder.stdout.close()
        feeder.kill()
        feeder.wait()
    ok = status == 255 and err == OOM
    print(f"zeros through a pipe, RLIMIT_AS 2 GiB:         {seconds:6.3f} s, peak {rss / 1024:7.1f} MB, "
          f"{'Out of memory as expected' if ok else f'UNEXPECTED status {status}: {err!r}'}", flush=True)
    return ok and rss * 1024 < limit


def large_image(path, build_dir):
    """A 6000 x 6000 (36 MP) image tiled from the benchmarks' 3.4 MP one."""
    if os.path.exists(path):
        return path
    medium = os.path.join(build_dir, "bench-large.ppm")
    if not os.path.exists(medium):
        subprocess.run([sys.executable, os.path.join(HERE, "make_large_image.py"),
                        os.path.join(ROOT, "data", "sample.ppm"), medium], check=True)
    data = open(medium, "rb").read()
    header_end = data.index(b"\n", data.index(b"\n", 3) + 1) + 1
    width = int(data[3:].split()[0])
    height = int(data[3:].split()[1])
    raster = data[header_end:]
    side = 6000
    rows = []
    for i in range(side):
        src = raster[(i % height) * width * 3:((i % height) + 1) * width * 3]
        row = (src * (side // width + 1))[:side * 3]
        rows.append(row)
    with open(path + ".part", "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (side, side))
        f.writelines(rows)
    os.replace(path + ".part", path)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir")
    parser.add_argument("--vs", metavar="OTHER_BUILD_DIR", help="another build to compare the 36 MP run with")
    parser.add_argument("--runs", type=int, default=3, help="runs of the 36 MP image per build (default 3)")
    opts = parser.parse_args()
    build_dir = os.path.abspath(opts.build_dir)
    lumasift = os.path.join(build_dir, "lumasift")
    scratch = tempfile.mkdtemp(prefix="lumasift-memory-", dir=build_dir)
    failures = 0
    try:
        failures += 0 if sparse_image(lumasift, scratch) else 1
        failures += 0 if piped_zeros(lumasift, scratch) else 1
        image = large_image(os.path.join(build_dir, "bench-36mp.ppm"), build_dir)
        builds = [("this build", lumasift)]
        if opts.vs:
            builds.append(("other build", os.path.join(os.path.abspath(opts.vs), "lumasift")))
        best = {}
        for _ in range(opts.runs):
            for name, binary in builds:  # alternating, so that drift of the machine hits both alike
                seconds, rss, status, err = run([binary, "3", "0", "0", image] + outputs(scratch), scratch)
                if status != 0:
                    raise SystemExit(f"{binary} on the 36 MP image: status {status}: {err!r}")
                t, m = best.get(name, (float("inf"), 0))
                best[name] = (min(t, seconds), max(m, rss))
        for name, (t, m) in best.items():
            print(f"36 MP image, mode 0, {name:11}: {t:6.3f} s (fastest of {opts.runs}), peak {m / 1024:7.1f} MB",
                  flush=True)
        if opts.vs:
            (t0, m0), (t1, m1) = best["this build"], best["other build"]
            print(f"36 MP image: time {t0 / t1:.3f}x, peak memory {m0 / m1:.3f}x the other build's", flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print(f"{failures} memory case(s) did not end as expected", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
