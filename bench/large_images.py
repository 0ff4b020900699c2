#!/usr/bin/env python3
"""Large images: time, peak memory and threads of lumasift and lumasift_choose, side by side in one run.

The photo (the astronaut of ../shared/images or LUMASIFT_TEST_IMAGES where present, else data/sample.ppm) is
tiled to images of 1, 4, 16 and 64 megapixels, and to 4096 x 4096 and 4096 x 4097 (either side of 2^24 pixels).
Prints:
  - `lumasift 1 0 0` on 16 MP against `dd bs=1M` of its input (the least of a few runs each), and
    `lumasift_restore` of its components (with --vs, the other build's restore beside);
  - the sizes table: time and peak memory (GNU time) of `1 0 0` and `1 3 1` at every size, and at 2^24 pixels
    and one row more;
  - the threads table: `1 3 1` at 16 MP under taskset -c 0-(N-1) for N = 1, 2, 4, 8 and all cores;
  - lumasift_choose (the default candidates) at 16 MP on 8 cores against one (with --vs, the other build's beside).
With BENCH_200MP=1 also `1 3 1` on a 200 MP image (14336 x 14000, 600 MB of input; about a minute).
Every run's outputs are compared with the first run of its setting on the same image: the same bytes at every
thread count. With --vs OTHER_BUILD_DIR another build's lumasift runs each of the tables' settings beside this
one's, in turns, with the same outputs.

usage: large_images.py BUILD_DIR [--vs OTHER_BUILD_DIR]     (needs GNU time, Debian package time)
"""
import hashlib
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
OUTPUTS = ["c1.pgm", "c2.pgm", "c3.pgm", "log.txt"]


def photo():
    for folder in (os.environ.get("LUMASIFT_TEST_IMAGES", ""), os.path.join(ROOT, "..", "shared", "images")):
        path = os.path.join(folder, "astronaut.ppm")
        if folder and os.path.exists(path):
            return path
    return os.path.join(ROOT, "data", "sample.ppm")


def read_ppm(path):
    data = open(path, "rb").read()
    fields = data.split(maxsplit=4)
    width, height, maxval = int(fields[1]), int(fields[2]), int(fields[3])
    if fields[0] != b"P6" or maxval > 255:
        raise SystemExit(f"{path}: an 8-bit P6 expected")
    raster = fields[4][:width * height * 3]
    return width, height, [raster[i * width * 3:(i + 1) * width * 3] for i in range(height)]


def tiled(source, path, width, height):
    """A width x height image of the photo's tiles (width a multiple of the photo's)."""
    w, h, rows = source
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        for y in range(height):
            f.write(rows[y % h] * (width // w))
    return path


def run(argv, cwd, cores=None):
    """(seconds, peak MB, digest of the outputs) of argv's run."""
    prefix = ["taskset", "-c", cores] if cores else []
    start = time.monotonic()
    proc = subprocess.run(["/usr/bin/time", "-f", "%M"] + prefix + argv, cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    seconds = time.monotonic() - start
    err = proc.stderr.decode(errors="replace").strip()
    if proc.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed: {err}")
    digest = hashlib.sha256(proc.stdout)
    for name in OUTPUTS:
        path = os.path.join(cwd, name)
        if os.path.exists(path):
            digest.update(open(path, "rb").read())
            if name != "log.txt":
                os.remove(path)
    os.remove(os.path.join(cwd, "log.txt"))
    return seconds, int(err.splitlines()[-1]) / 1024, digest.hexdigest()


def best(argv, cwd, runs, cores=None, seen=None):
    """The least time and the largest peak of a few runs; every run's outputs the same as `seen`'s."""
    times, peaks = [], []
    for _ in range(runs):
        t, peak, digest = run(argv, cwd, cores)
        if seen is not None:
            key = tuple(argv[1:5])
            seen.setdefault(key, digest)
            if seen[key] != digest:
                raise SystemExit(f"{' '.join(argv)} on cores {cores}: outputs differ")
        times.append(t)
        peaks.append(peak)
    return min(times), max(peaks)


def side_by_side(tools, args, cwd, runs, cores=None, seen=None):
    """best() of each tool's run of args (this build's first), in turns: [(time, peak), ...]."""
    results = [([], []) for _ in tools]
    for _ in range(runs):
        for k, tool in enumerate(tools):
            t, peak = best([tool] + args, cwd, 1, cores, seen)
            results[k][0].append(t)
            results[k][1].append(peak)
    return [(min(t), max(p)) for t, p in results]


def restore_side_by_side(tools, path, cwd, runs):
    """(time, peak) of each build's lumasift_restore of this build's `1 0 0` run of path, in turns; the image back."""
    names = ["r1.pgm", "r2.pgm", "r3.pgm", "rlog.txt"]
    subprocess.run([tools[0], "1", "0", "0", path] + names, cwd=cwd, stdout=subprocess.DEVNULL, check=True)
    results = [([], []) for _ in tools]
    original = open(path, "rb").read()
    for _ in range(runs):
        for k, tool in enumerate(tools):
            restore = os.path.join(os.path.dirname(tool), "lumasift_restore")
            start = time.monotonic()
            proc = subprocess.run(["/usr/bin/time", "-f", "%M", restore, names[3]] + names[:3] + ["back.ppm"], cwd=cwd,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
            results[k][0].append(time.monotonic() - start)
            results[k][1].append(int(proc.stderr.decode().strip().splitlines()[-1]) / 1024)
            if open(os.path.join(cwd, "back.ppm"), "rb").read() != original:
                raise SystemExit(f"{restore}: the image restored differs")
    for name in names + ["back.ppm"]:
        os.remove(os.path.join(cwd, name))
    return [(min(t), max(p)) for t, p in results]


def dd_seconds(path, runs):
    least = None
    for _ in range(runs):
        start = time.monotonic()
        subprocess.run(["dd", f"if={path}", "of=/dev/null", "bs=1M"], check=True, stderr=subprocess.DEVNULL)
        t = time.monotonic() - start
        least = t if least is None else min(least, t)
    return least


def main():
    if len(sys.argv) not in (2, 4) or (len(sys.argv) == 4 and sys.argv[2] != "--vs"):
        raise SystemExit(__doc__)
    build = os.path.abspath(sys.argv[1])
    lumasift = os.path.join(build, "lumasift")
    tools = [lumasift] + ([os.path.join(os.path.abspath(sys.argv[3]), "lumasift")] if len(sys.argv) == 4 else [])
    vs = len(tools) > 1
    choose = os.path.join(build, "lumasift_choose")
    cores = len(os.sched_getaffinity(0))
    source = read_ppm(photo())
    tile = source[0]
    seen = {}
    with tempfile.TemporaryDirectory(prefix="lumasift-large-", dir=build) as scratch:
        sizes = {}
        for mp, side in ((1, 1024), (4, 2048), (16, 4096), (64, 8192)):
            width = max(tile, side // tile * tile)
            sizes[f"{mp} MP"] = tiled(source, os.path.join(scratch, f"{mp}mp.ppm"), width, side * side // width)
        edge = tiled(source, os.path.join(scratch, "edge.ppm"), 4096 // tile * tile, 4097 * 4096 // (4096 // tile * tile))
        sixteen = sizes["16 MP"]

        t_dd = dd_seconds(sixteen, 5)
        t_plain, _ = best([lumasift, "1", "0", "0", sixteen] + OUTPUTS, scratch, 5, seen=seen)
        print(f"16 MP `1 0 0`: {t_plain:.3f} s against dd bs=1M {t_dd:.3f} s: {t_plain / t_dd:.1f}x", flush=True)
        restored = restore_side_by_side(tools, sixteen, scratch, 3)
        line = f"16 MP `lumasift_restore` of `1 0 0`: {restored[0][0]:.3f} s, {restored[0][1]:.0f} MB"
        if vs:
            line += f"; before: {restored[1][0]:.3f} s, {restored[1][1]:.0f} MB"
        print(line, flush=True)

        before_columns = " before: `1 0 0` | before: `1 3 1` |" if vs else ""
        print(f"\n| image | pixels | `1 0 0` time, peak | `1 3 1` time, peak | `1 3 1` a pixel |{before_columns}")
        print("|---|---|---|---|---|" + ("---|---|" if vs else ""))
        for name, path in list(sizes.items()) + [("2^24 + 1 row", edge)]:
            with open(path, "rb") as f:
                fields = f.read(32).split()
            pixels = int(fields[1]) * int(fields[2])
            plain = side_by_side(tools, ["1", "0", "0", path] + OUTPUTS, scratch, 2, seen=seen)
            search = side_by_side(tools, ["1", "3", "1", path] + OUTPUTS, scratch, 2, seen=seen)
            line = (f"| {name} | {pixels:,} | {plain[0][0]:.3f} s, {plain[0][1]:.0f} MB | "
                    f"{search[0][0]:.3f} s, {search[0][1]:.0f} MB | {search[0][1] * 2**20 / pixels:.1f} B |")
            if vs:
                line += (f" {plain[1][0]:.3f} s, {plain[1][1]:.0f} MB | {search[1][0]:.3f} s, "
                         f"{search[1][1]:.0f} MB |")
            print(line, flush=True)

        before_columns = " before: `1 3 1` | before: speed-up |" if vs else ""
        print(f"\n| threads | `1 3 1` 16 MP | speed-up | `1 0 0` 16 MP | speed-up |{before_columns}")
        print("|---|---|---|---|---|" + ("---|---|" if vs else ""))
        one = {}
        for n in sorted({1, 2, 4, 8, cores}):
            if n > cores:
                continue
            mask = f"0-{n - 1}"
            search = side_by_side(tools, ["1", "3", "1", sixteen] + OUTPUTS, scratch, 3, mask, seen)
            t0, _ = best([lumasift, "1", "0", "0", sixteen] + OUTPUTS, scratch, 3, mask, seen)
            t1 = search[0][0]
            one.setdefault("search", t1)
            one.setdefault("plain", t0)
            label = f"{n} (all)" if n == cores else str(n)
            line = f"| {label} | {t1:.3f} s | {one['search'] / t1:.2f}x | {t0:.3f} s | {one['plain'] / t0:.2f}x |"
            if vs:
                one.setdefault("before", search[1][0])
                line += f" {search[1][0]:.3f} s | {one['before'] / search[1][0]:.2f}x |"
            print(line, flush=True)

        if cores >= 8:
            chooses = [os.path.join(os.path.dirname(tool), "lumasift_choose") for tool in tools]
            c1 = side_by_side(chooses, [sixteen] + OUTPUTS, scratch, 1, "0", seen)
            c8 = side_by_side(chooses, [sixteen] + OUTPUTS, scratch, 2, "0-7", seen)
            line = f"\nlumasift_choose 16 MP: 1 core {c1[0][0]:.2f} s, 8 cores {c8[0][0]:.2f} s: {c1[0][0] / c8[0][0]:.2f}x"
            if vs:
                line += (f"; before: 1 core {c1[1][0]:.2f} s, 8 cores {c8[1][0]:.2f} s: "
                         f"{c1[1][0] / c8[1][0]:.2f}x")
            print(line, flush=True)

        if os.environ.get("BENCH_200MP") == "1":
            big = tiled(source, os.path.join(scratch, "200mp.ppm"), 14336 // tile * tile, 14000)
            t, m = best([lumasift, "1", "3", "1", big] + OUTPUTS, scratch, 1)
            print(f"\n200 MP `1 3 1`: {t:.1f} s, peak {m / 1024:.2f} GB", flush=True)


if __name__ == "__main__":
    main()
