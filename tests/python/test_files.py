"""Files read and written by the package as the tool reads and writes them."""

import os
import subprocess

import numpy as np
import pytest

import lumasift

SOURCE_DIR = os.environ.get("LUMASIFT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
LUMASIFT_BIN = os.environ.get("LUMASIFT_BIN", os.path.join(SOURCE_DIR, "build", "lumasift"))
SAMPLE = os.path.join(SOURCE_DIR, "data", "sample.ppm")


@pytest.mark.parametrize("setting", [(2, 3, 1), (5, 0, 0), (1, 103, 1)])
def test_read_ppm_forward_write_run_gives_the_tools_bytes(setting, tmp_path):
    names = ("c1.pgm", "c2.pgm", "c3.pgm", "log.txt")
    tool = [str(tmp_path / ("tool-" + n)) for n in names]
    package = [str(tmp_path / n) for n in names]
    subprocess.run([LUMASIFT_BIN] + [str(v) for v in setting] + [SAMPLE] + tool, check=True, capture_output=True)
    rgb, bit_depth = lumasift.read_ppm(SAMPLE)
    assert rgb.shape == (512, 512, 3) and rgb.dtype == np.uint8 and bit_depth == 8
    result = lumasift.forward(rgb, setting[0], setting[1], setting[2], bit_depth=bit_depth, input_path=SAMPLE)
    lumasift.write_run(result, package[:3], package[3])
    for ours, theirs in zip(package, tool):
        with open(ours, "rb") as a, open(theirs, "rb") as b:
            assert a.read() == b.read(), ours
    assert sorted(os.listdir(tmp_path)) == sorted(names + tuple("tool-" + n for n in names))


def test_read_ppm_keeps_depths_above_eight_bits(tmp_path):
    path = tmp_path / "deep.ppm"
    samples = np.array([[[1000, 0, 1023], [5, 6, 7]]], dtype=">u2")
    path.write_bytes(b"P6\n2 1\n1023\n" + samples.tobytes())
    rgb, bit_depth = lumasift.read_ppm(path)
    assert bit_depth == 10 and rgb.dtype == np.uint16
    assert np.array_equal(rgb, samples.astype(np.uint16))


@pytest.mark.parametrize("content, message", [
    (None, "No such file or directory"),
    (b"P5 1 1 255\n\x01", "Bad input format - not PPM P6"),
    (b"P6 1 1 255\n\x01\x02\x03\n", "Error infile too long"),
    (b"P6 2 1 255\n\x01\x02\x03", "Error reading val"),
    (b"P6 x", "Bad P?M header 3"),
])
def test_read_ppm_refuses_with_the_tools_messages(content, message, tmp_path):
    path = tmp_path / "in.ppm"
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(lumasift.Error, match=message.replace("?", r"\?")):
        lumasift.read_ppm(path)


def test_write_run_refuses_before_anything_changes(tmp_path):
    rgb = np.random.default_rng(3).integers(0, 256, (6, 5, 3), dtype=np.uint8)
    result = lumasift.forward(rgb, 3, 3, 1)
    earlier = tmp_path / "a.pgm"
    earlier.write_bytes(b"earlier")
    log = tmp_path / "log.txt"
    cases = [
        (([earlier, earlier, tmp_path / "c.pgm"], log), "Two outputs are the same file"),
        (([earlier, tmp_path / "b.pgm", tmp_path / "no" / "c.pgm"], log), "Cannot open output"),
        (([earlier, tmp_path / "b.pgm", tmp_path / "c.pgm"], earlier), "Two outputs are the same file"),
    ]
    for (components, log_path), message in cases:
        with pytest.raises(lumasift.Error, match=message):
            lumasift.write_run(result, components, log_path)
        assert earlier.read_bytes() == b"earlier"
        assert sorted(os.listdir(tmp_path)) == ["a.pgm"], message  # no temporary left
    with pytest.raises(lumasift.Error, match="a ForwardResult expected"):
        lumasift.write_run("result", [earlier] * 3, log)
    lumasift.write_run(result, [earlier, tmp_path / "b.pgm", tmp_path / "c.pgm"], log)
    assert earlier.read_bytes().startswith(b"P5\n5 6\n")
    assert log.read_text() == result.log_line + "\n"
