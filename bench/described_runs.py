#!/usr/bin/env python3
"""Runs of transforms given by their steps against the table's, side by side.

The table's transforms lift with row kernels specialised to factors -1, 0 and
1; a description with other multipliers (a fitted member) takes the general
row passes of the same engine. On the 3.4-megapixel image of
make_large_image.py (and data/sample.ppm), this times forward() of RCT,
of RCT's own steps given as a description (the specialised kernels, plus
the checksums that a described run's record carries), and of RCT with its
last step c2 = G + ((3*c1 + c3) >> 3) (the same steps read and the same
trials, other multipliers); and likewise LDgEb, its steps, and the member
fit_transform fits; each as RDLS_MODE 0 and as `3 1`. It prints the ratios
(target for the general passes against the specialised kernels, the last
column: at most 2). Best of five.

usage: described_runs.py BUILD_DIR
"""
import os
import subprocess
import sys

from codecs_vs_scripts import best_of
from python_vs_cli import read_ppm
from bench_module import import_module

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    np, lumasift = import_module(build, "described runs against the table's")
    if lumasift is None:
        return 0
    large = os.path.join(build, "bench_large.ppm")
    if not os.path.exists(large):
        subprocess.run([sys.executable, os.path.join(HERE, "make_large_image.py"),
                        os.path.join(ROOT, "data", "sample.ppm"), large], check=True)
    steps = lumasift.TransformDescription.from_steps
    rct = [[1, 1, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0], [3, 1, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0],
           [2, 1, 1, 2, 1, 0, 0, 0, 0, 0, 1, 0, 0]]
    ldgeb = [[2, -1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0], [1, 1, 1, 0, 0, 0, 0, -1, 1, 0, 0, 0, 0],
             [3, 1, 1, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0]]
    # RCT's steps with c2 = G + ((3*c1 + c3) >> 3).
    weighted = [rct[0], rct[1], [2, 1, 1, 3, 3, 0, 0, 0, 0, 0, 1, 0, 0]]
    print("table: the table's number; as steps: the same steps given as a description (the specialised kernels,"
          " and the record's checksums); other: the description with other multipliers (the general passes)")
    print(f"{'image':<8} {'run':<22} {'table':>9} {'as steps':>9} {'other':>9} {'other/table':>12} "
          f"{'other/as steps':>15}")
    for name, path in (("sample", os.path.join(ROOT, "data", "sample.ppm")), ("large", large)):
        rgb = read_ppm(np, path)
        fitted = lumasift.fit_transform(rgb)
        pairs = [("RCT / weighted", 1, steps(rct), steps(weighted)), ("LDgEb / fitted", 5, steps(ldgeb), fitted)]
        for label, number, same, other in pairs:
            for mode, iterations in ((0, 0), (3, 1)):
                table = best_of(lambda: lumasift.forward(rgb, number, mode, iterations))
                as_steps = best_of(lambda: lumasift.forward(rgb, same, mode, iterations))
                described = best_of(lambda: lumasift.forward(rgb, other, mode, iterations))
                run = f"{label} {mode} {iterations}"
                print(f"{name:<8} {run:<22} {table:>8.3f}s {as_steps:>8.3f}s {described:>8.3f}s "
                      f"{described / table:>11.2f}x {described / as_steps:>14.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
