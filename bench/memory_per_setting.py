#!/usr/bin/env python3
"""Peak memory of a forward run per pixel, per setting: the figures of the memory check's table.

Runs lumasift (and lumasift_reference) on photo-like images of 4 and 16
megapixels at 8 and 14 bits, each row's settings in turn, and prints, for
every row of the table in src/pipeline/memory_need.cpp, the largest peak
measured: the run's peak resident memory less that of the same run on a
1 x 1 image, divided by the pixels. The compressor rows are measured on a
1-megapixel image with one and two measurements at once: a job is their
difference, the engine the rest. Copy the figures into the table when the
run's memory changes.

usage: memory_per_setting.py BUILD_DIR     (needs GNU time, Debian package time)
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# Row of the table -> settings (TRANSF_NR, RDLS_MODE, ITERATIONS) of the fast engine.
ROWS = {
    "no_search": [(0, 0, 0), (1, 0, 0), (2, 0, 0)],
    "whole_image_search": [(1, 3, 2), (2, 3, 1), (3, 3, 1), (5, 3, 2), (2, 1, 2), (5, 2, 2), (1, 3, -1000),
                           (2, 3, -1000)],
    "subset_search": [(1, 103, 2), (2, 103, 2), (5, 203, 2), (2, 201, 2), (2, 103, -1000)],
}
REFERENCE = [(1, 3, 2), (2, 103, 1), (0, 0, 0)]
GZIP = "#!/bin/sh\ngzip -1 -n -c ___uncompressed___.tmp > ___compressed___.tmp\n"


def peak_kb(argv, cwd, env=None):
    """The peak resident memory of argv's run, through GNU time: a child forked by this interpreter would count
    the interpreter's own pages from before its exec."""
    proc = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    err = proc.stderr.decode(errors="replace").strip()
    if proc.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed: {err}")
    return int(err.splitlines()[-1])


def ppm_size(path):
    with open(path, "rb") as f:
        fields = f.read(64).split()
    return int(fields[1]) * int(fields[2])


def images(build_dir, scratch):
    """{name: path}: 1, 4 and 16 MP at 8 bits; 4 and 16 MP at 14 bits; a 1 x 1 image."""
    base = os.path.join(build_dir, "bench-memory-4mp.ppm")
    if not os.path.exists(base):
        subprocess.run([sys.executable, os.path.join(HERE, "make_large_image.py"),
                        os.path.join(ROOT, "data", "sample.ppm"), base, "4"], check=True)
    data = open(base, "rb").read()
    header_end = data.index(b"\n255\n") + 5
    width, height = (int(v) for v in data[3:header_end].split()[:2])
    raster = data[header_end:]
    rows = [raster[i * width * 3:(i + 1) * width * 3] for i in range(height)]
    out = {"4mp-8bit": base}

    def write(name, w, h, maxval, lines):
        path = os.path.join(scratch, name + ".ppm")
        with open(path, "wb") as f:
            f.write(b"P6\n%d %d\n%d\n" % (w, h, maxval))
            f.writelines(lines)
        out[name] = path

    write("1mp-8bit", width // 2, height // 2, 255, (r[:width // 2 * 3] for r in rows[:height // 2]))
    write("16mp-8bit", 2 * width, 2 * height, 255, (r * 2 for _ in range(2) for r in rows))

    def deep(line):  # 8 to 14 bits, two bytes a sample, most significant first
        return b"".join(((v << 6) | (v >> 2)).to_bytes(2, "big") for v in line)

    deep_rows = [deep(r) for r in rows]
    write("4mp-14bit", width, height, 16383, deep_rows)
    write("16mp-14bit", 2 * width, 2 * height, 16383, (r * 2 for _ in range(2) for r in deep_rows))
    write("1x1", 1, 1, 255, [b"\x10\x20\x30"])
    return out


def per_pixel(binary, setting, image, tiny, cwd, env=None):
    outputs = ["c1.pgm", "c2.pgm", "c3.pgm", "log.txt"]
    argv = [binary] + [str(v) for v in setting]
    run = peak_kb(argv + [image] + outputs, cwd, env)
    alone = peak_kb(argv + [tiny] + outputs, cwd, env)
    return (run - alone) * 1024 / ppm_size(image)


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    build_dir = os.path.abspath(sys.argv[1])
    lumasift = os.path.join(build_dir, "lumasift")
    reference = os.path.join(build_dir, "lumasift_reference")
    with tempfile.TemporaryDirectory(prefix="lumasift-memory-", dir=build_dir) as scratch:
        found = images(build_dir, scratch)
        tiny = found.pop("1x1")
        large = [p for n, p in found.items() if not n.startswith("1mp")]
        for row, settings in ROWS.items():
            peaks = [(per_pixel(lumasift, s, image, tiny, scratch), s, os.path.basename(image))
                     for s in settings for image in large]
            top = max(peaks)
            print(f"{row:22s} {top[0]:6.1f} B/px  (largest: {' '.join(map(str, top[1]))} on {top[2]})", flush=True)
        top = max((per_pixel(reference, s, found["4mp-8bit"], tiny, scratch), s) for s in REFERENCE)
        print(f"{'reference_search':22s} {top[0]:6.1f} B/px  (largest: {' '.join(map(str, top[1]))})", flush=True)

        # RDLS_MODE 1000 on 1 MP, one and two measurements at once.
        with open(os.path.join(scratch, "lumasift_extcompress.bat"), "w") as f:
            f.write(GZIP)
        os.chmod(os.path.join(scratch, "lumasift_extcompress.bat"), 0o755)
        engine = 0.0
        for codec in ("", "jpegls", "j2k", "jxl"):
            figures = []
            try:
                for jobs in (1, 2):
                    env = dict(os.environ, LUMASIFT_COMPRESSOR=codec, LUMASIFT_COMPRESSOR_JOBS=str(jobs))
                    figures.append(per_pixel(lumasift, (1, 1000, 1), found["1mp-8bit"], tiny, scratch, env))
            except RuntimeError as e:  # a codec this build lacks
                print(f"{codec + '_job':22s} not measured: {e}", flush=True)
                continue
            job = figures[1] - figures[0]
            engine = max(engine, figures[0] - job)
            print(f"{(codec or 'script') + '_job':22s} {job:6.1f} B/px", flush=True)
        print(f"{'compressor_search':22s} {engine:6.1f} B/px  (beside one measurement)", flush=True)


if __name__ == "__main__":
    main()
