#!/usr/bin/env python3
"""Writes a large, photo-like, noisy 8-bit PPM for benchmarks.

The bundled 512 x 512 photo is enlarged by bilinear interpolation (keeping
its edges and gradients) and given sensor-like noise from a fixed seed, so
the result is the same on every machine.

usage: make_large_image.py INPUT.ppm OUTPUT.ppm [SCALE]   (default scale 3.6 -> 1843 x 1843, 3.4 MP)
"""
import random
import sys


def read_ppm(path):
    data = open(path, "rb").read()
    fields, pos = [], 2
    while len(fields) < 3:
        while data[pos] in b" \t\r\n":
            pos += 1
        if data[pos] == ord("#"):
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while data[end] not in b" \t\r\n":
            end += 1
        fields.append(int(data[pos:end]))
        pos = end
    width, height, maxval = fields
    if maxval > 255:
        raise SystemExit("8-bit input expected")
    return width, height, data[pos + 1:pos + 1 + width * height * 3]


def main():
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    scale = float(sys.argv[3]) if len(sys.argv) == 4 else 3.6
    width, height, raster = read_ppm(sys.argv[1])
    out_w, out_h = int(width * scale), int(height * scale)
    rng = random.Random(12345)
    out = bytearray(out_w * out_h * 3)
    for y in range(out_h):
        fy = y * (height - 1) / (out_h - 1)
        y0 = int(fy)
        y1 = min(y0 + 1, height - 1)
        wy = fy - y0
        row0 = y0 * width * 3
        row1 = y1 * width * 3
        o = y * out_w * 3
        for x in range(out_w):
            fx = x * (width - 1) / (out_w - 1)
            x0 = int(fx)
            x1 = min(x0 + 1, width - 1)
            wx = fx - x0
            a, b, c, d = row0 + 3 * x0, row0 + 3 * x1, row1 + 3 * x0, row1 + 3 * x1
            noise = rng.gauss(0.0, 2.0)
            for ch in range(3):
                top = raster[a + ch] * (1 - wx) + raster[b + ch] * wx
                bottom = raster[c + ch] * (1 - wx) + raster[d + ch] * wx
                v = top * (1 - wy) + bottom * wy + noise + rng.gauss(0.0, 1.0)
                out[o + 3 * x + ch] = 0 if v < 0 else 255 if v > 255 else int(v + 0.5)
    with open(sys.argv[2], "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (out_w, out_h))
        f.write(out)


if __name__ == "__main__":
    main()
