#!/usr/bin/env python3
"""The fit of a transform to the image: its time and its gains, side by side.

For each image (the 3.4-megapixel image of make_large_image.py, generated
next to the build, and the photos of ../shared/images or
LUMASIFT_TEST_IMAGES, 8-bit ones of at least 256 x 256) it runs fit_bench,
which fits a member of the family by the MED estimate on all pixels, and
prints the estimate of the best of the five table transforms beside the
fitted one's, their difference, and the search's time beside the time of
one `lumasift 1 3 1` run of the same image (target: the fit takes at most
that). With --j2k it also codes the components of the best of the five and
of the members the fit returns with lossless JPEG 2000 (lumasift_codec
encode j2k, one process per component) and the image itself with
opj_compress, and prints the bytes: the image alone, the best of the five,
the fitted member, the best of the members returned by the codec's bytes,
and the gains of the last two over the best of the five. --jpegls does the
same with JPEG-LS (without the image alone).

usage: fit_search.py BUILD_DIR [--j2k] [--jpegls] [--threads N] [--only NAME]...
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

from make_large_image import read_ppm

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def images(build, only):
    """(name, path) of the images to measure."""
    large = os.path.join(build, "bench_large.ppm")
    if not os.path.exists(large):
        subprocess.run([sys.executable, os.path.join(HERE, "make_large_image.py"),
                        os.path.join(ROOT, "data", "sample.ppm"), large], check=True)
    out = [("large", large)]
    folder = os.environ.get("LUMASIFT_TEST_IMAGES", os.path.join(ROOT, "..", "shared", "images"))
    for path in sorted(glob.glob(os.path.join(folder, "*.ppm"))):
        try:
            width, height, _ = read_ppm(path)
        except SystemExit:  # not 8-bit
            continue
        if width >= 256 and height >= 256:
            out.append((os.path.splitext(os.path.basename(path))[0], path))
    return [(n, p) for n, p in out if not only or n in only]


def fit(build, path, threads, prefix=None):
    """fit_bench's lines: {'seconds': ..., 'best5': (bits, text), 'members': [(bits, text)], ...}."""
    argv = [os.path.join(build, "fit_bench"), path, str(threads)] + ([prefix] if prefix else [])
    out = subprocess.run(argv, check=True, capture_output=True, text=True).stdout
    result = {"members": []}
    for line in out.splitlines():
        fields = line.split("\t")
        if fields[0] == "seconds":
            result["seconds"] = float(fields[1])
            result["stats"] = dict(zip(fields[2::2], (int(v) for v in fields[3::2])))
        elif fields[0] == "best5":
            result["best5"] = (float(fields[1]), fields[3])
        elif fields[0] == "member":
            result["members"].append((float(fields[1]), fields[4]))
    return result


def run_seconds(build, path, threads):
    """Wall seconds of one `lumasift 1 3 1` run of the image."""
    work = tempfile.mkdtemp(prefix="fit_bench_")
    try:
        env = dict(os.environ, LUMASIFT_THREADS=str(threads))
        start = time.perf_counter()
        subprocess.run([os.path.join(build, "lumasift"), "1", "3", "1", path, "c1.pgm", "c2.pgm", "c3.pgm", "log.txt"],
                       cwd=work, env=env, check=True, stdout=subprocess.DEVNULL)
        return time.perf_counter() - start
    finally:
        shutil.rmtree(work)


def codec_bytes(build, codec, prefix, k):
    """The codec's lossless bytes of member k's three components (lumasift_codec, one per component)."""
    total = 0
    for c in (1, 2, 3):
        coded = f"{prefix}.{k}.{c}.{codec}"
        subprocess.run([os.path.join(build, "lumasift_codec"), "encode", codec, f"{prefix}.{k}.{c}.pgm", coded],
                       check=True, stdout=subprocess.DEVNULL)
        total += os.path.getsize(coded)
    return total


def image_j2k_bytes(path, work):
    """opj_compress's lossless bytes of the image itself (its own colour transform)."""
    coded = os.path.join(work, "image.j2k")
    subprocess.run(["opj_compress", "-i", path, "-o", coded], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return os.path.getsize(coded)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--j2k", action="store_true", help="code the components with lossless JPEG 2000 too")
    parser.add_argument("--jpegls", action="store_true", help="code the components with JPEG-LS too")
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--only", action="append", default=[])
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    if args.j2k and shutil.which("opj_compress") is None:
        raise SystemExit("--j2k needs opj_compress")
    codecs = (["j2k"] if args.j2k else []) + (["jpegls"] if args.jpegls else [])
    print(f"{'image':<20} {'best of 5':>12} {'fitted':>12} {'gain %':>7} {'fit s':>7} {'1 3 1 s':>8} {'ratio':>6}"
          + (f" {'j2k alone':>10}" if args.j2k else "")
          + "".join(f" {c + ' best5':>12} {c + ' fit':>12} {c + ' top':>12} {'fit %':>6} {'top %':>6}" for c in codecs))
    for name, path in images(build, args.only):
        work = tempfile.mkdtemp(prefix="fit_search_")
        try:
            prefix = os.path.join(work, "m") if codecs else None
            r = fit(build, path, args.threads, prefix)
            seconds = run_seconds(build, path, args.threads)
            best5, fitted = r["best5"][0], r["members"][0][0]
            line = (f"{name:<20} {best5:>12.0f} {fitted:>12.0f} {100 * (best5 - fitted) / best5:>7.3f}"
                    f" {r['seconds']:>7.3f} {seconds:>8.3f} {r['seconds'] / seconds:>6.2f}")
            if args.j2k:
                line += f" {image_j2k_bytes(path, work):>10}"
            for codec in codecs:
                sizes = [codec_bytes(build, codec, prefix, k) for k in range(len(r["members"]) + 1)]
                top = min(sizes[1:])
                line += (f" {sizes[0]:>12} {sizes[1]:>12} {top:>12}"
                         f" {100 * (sizes[0] - sizes[1]) / sizes[0]:>6.2f} {100 * (sizes[0] - top) / sizes[0]:>6.2f}")
            print(line, flush=True)
            print(f"    {r['best5'][1]}  ->  {r['members'][0][1]}   {r['stats']}", flush=True)
        finally:
            shutil.rmtree(work)


if __name__ == "__main__":
    main()
