#!/usr/bin/env python3
"""Level packing's figures: bytes under lossless JPEG 2000, JPEG-LS and JPEG XL
of the codec alone, of the codec alone on the packed image (its tables
included: native+packing), and of lumasift_choose's choice priced by the same
codec without packing (-p off) and with it (-p auto, the record's tables
included), photo by photo; for each sparse photo beside the same choice on its
content at its true depth. Then the time that deciding whether to try packing
adds to a forward run of transform 0 in mode 0 (the histogram pass), on the
dense photos.

The photos are those of ../shared/images (or LUMASIFT_TEST_IMAGES) that are
at least 128 x 128 pixels; beside astronaut_12bit_sparse.ppm, the 8-bit
astronaut.ppm scaled to 16 bits (x 257: 256 of 65,536 levels per channel)
stands for a 16-bit sparse photo.

usage: packing_figures.py BUILD_DIR [--images FOLDER] [--codecs j2k,jpegls,jxl]
"""
import argparse
import os
import shutil
import subprocess
import tempfile
import time
from bench_module import import_module

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
RUNS = 5


def load(lumasift, path):
    rgb, maxval = lumasift.read_pnm(path)
    return rgb, maxval


def alone(lumasift, codec, rgb, maxval):
    """The codec alone on the RGB image at its best (JPEG-LS: the best colour transformation and interleave)."""
    extra = {"color": "best", "interleave": "best"} if codec == "jpegls" else {}
    return len(lumasift.compress(rgb, codec, maxval, **extra))


def chosen_bytes(lumasift, codec, rgb, maxval, packing):
    """The bytes of lumasift_choose -m CODEC -p PACKING's choice (tables included) and whether it packed."""
    result, table = lumasift.choose(rgb, measure=codec, maxval=maxval, packing=packing)
    best = next(c for c in table if c.chosen)
    return best.bits / 8, best.packed


def fastest(argv, cwd):
    """The fastest wall time of RUNS runs of argv in cwd; every run must succeed."""
    best = float("inf")
    for _ in range(RUNS):
        start = time.perf_counter()
        proc = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        best = min(best, time.perf_counter() - start)
        if proc.returncode != 0:
            raise SystemExit(f"{' '.join(argv)}: status {proc.returncode}: {proc.stderr.decode(errors='replace')}")
    return best


def decision_costs(build, paths, work):
    """{path: (seconds of lumasift 2 0 0 on it, seconds of the pass that decides whether packing is tried)}:
    the run the fastest of RUNS, the pass lumasift_bench_packing's (the fastest of five)."""
    proc = subprocess.run([os.path.join(build, "lumasift_bench_packing")] + paths, capture_output=True, text=True)
    if proc.returncode != 0:
        raise SystemExit(f"lumasift_bench_packing: {proc.stderr}")
    print(proc.stdout.split("decision ")[0].rstrip())
    decided = {}
    for line in proc.stdout.splitlines():
        if line.startswith("decision "):
            path, rest = line[len("decision "):].rsplit(": ", 1)
            decided[path] = float(rest.split()[0])
    costs = {}
    for path in paths:
        run = fastest([os.path.join(build, "lumasift"), "2", "0", "0", path, "c1.pgm", "c2.pgm", "c3.pgm",
                       "log.txt"], work)
        costs[path] = (run, decided[path])
    return costs


def lumasift_worth_trying(tables):
    """packing_worth_trying of the library: where some channel uses at most half of its span of levels."""
    return any(2 * len(levels) <= int(levels[-1]) - int(levels[0]) + 1 for levels in tables.levels)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir")
    parser.add_argument("--images", default=os.environ.get("LUMASIFT_TEST_IMAGES",
                                                           os.path.join(ROOT, "..", "shared", "images")))
    parser.add_argument("--codecs", default="j2k,jpegls,jxl")
    opts = parser.parse_args()
    build = os.path.abspath(opts.build_dir)
    _, lumasift = import_module(build, "packing figures")
    if lumasift is None:
        return
    if not os.path.isdir(opts.images):
        print(f"packing figures skipped: no photo folder {opts.images}")
        return
    codecs = [c for c in opts.codecs.split(",") if c in lumasift.available_codecs()]

    photos = {}
    for name in sorted(os.listdir(opts.images)):
        if not name.endswith(".ppm"):
            continue
        rgb, maxval = load(lumasift, os.path.join(opts.images, name))
        if rgb.shape[0] >= 128 and rgb.shape[1] >= 128:
            photos[name] = (rgb, maxval)
    true_depth = {}
    if "astronaut.ppm" in photos:
        rgb, _ = photos["astronaut.ppm"]
        photos["astronaut_16bit_sparse (x 257)"] = (rgb.astype("uint16") * 257, 65535)
        true_depth["astronaut_16bit_sparse (x 257)"] = "astronaut.ppm"
        if "astronaut_12bit_sparse.ppm" in photos:
            true_depth["astronaut_12bit_sparse.ppm"] = "astronaut.ppm"

    print("Level packing: bytes by codec (native: the codec alone; native+packing: the codec alone on the packed "
          "image with its tables; choose: lumasift_choose -m CODEC, -p off and -p auto, tables included)")
    print(f"{'photo':32} {'codec':6} {'native':>9} {'nat+pack':>9} {'choose off':>11} {'choose auto':>11} "
          f"{'auto/native':>11} {'auto/true depth':>15}")
    figures = {}
    for name, (rgb, maxval) in photos.items():
        packed, tables = lumasift.pack_levels(rgb, maxval=maxval)
        for codec in codecs:
            native = alone(lumasift, codec, rgb, maxval)
            native_packed = alone(lumasift, codec, packed, (1 << tables.packed_depth) - 1) + tables.bits / 8
            off, _ = chosen_bytes(lumasift, codec, rgb, maxval, "off")
            auto, was_packed = chosen_bytes(lumasift, codec, rgb, maxval, "auto")
            figures[(name, codec)] = auto
            line = (f"{name:32} {codec:6} {native:9d} {native_packed:9.0f} {off:11.0f} {auto:11.0f}"
                    f"{'*' if was_packed else ' '} {auto / native:10.3f}")
            if name in true_depth and (true_depth[name], codec) in figures:
                line += f" {auto / figures[(true_depth[name], codec)]:15.4f}"
            print(line)
    print("(* the choice packed; auto/true depth: against the same choice on the photo at its true 8 bits)")

    print("\nDeciding whether to try packing (one pass over the samples) beside a 0 0 run of lumasift on the "
          "photos where it is not tried (fastest of 5):")
    work = tempfile.mkdtemp(prefix="lumasift-bench-")
    try:
        dense = []
        for name, (rgb, maxval) in photos.items():
            path = os.path.join(opts.images, name)
            _, tables = lumasift.pack_levels(rgb, maxval=maxval)
            if os.path.exists(path) and tables.packed_depth >= maxval.bit_length() \
                    and not lumasift_worth_trying(tables):
                dense.append(path)
        for path, (run, decide) in decision_costs(build, dense, work).items():
            print(f"{os.path.basename(path):32} lumasift 2 0 0 {run * 1000:7.1f} ms, deciding {decide * 1000:6.2f} ms"
                  f" ({decide / run:.2%})")
    finally:
        shutil.rmtree(work, ignore_errors=True)

if __name__ == "__main__":
    main()
