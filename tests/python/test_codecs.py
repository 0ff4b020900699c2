"""The built-in codecs from Python: compress and decompress round trips, the
bytes of the shipped scripts, and the errors."""

import os
import shutil
import subprocess

import numpy as np
import pytest

import lumasift

SOURCE_DIR = os.environ.get("LUMASIFT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPTS = os.path.join(SOURCE_DIR, "examples", "extcompress")


def noise(shape, maxval, seed=1):
    values = np.random.default_rng(seed).integers(0, maxval + 1, size=shape)
    values.flat[0], values.flat[-1] = maxval, 0
    return values


@pytest.fixture(params=lumasift.CODECS)
def codec(request):
    if request.param not in lumasift.available_codecs():
        pytest.skip(f"codec {request.param} is not built in")
    return request.param


@pytest.mark.parametrize("maxval", [1, 3, 255, 511, 4095, 65535])
def test_round_trip(codec, maxval):
    for shape in [(1, 17), (17, 1), (13, 9), (13, 9, 3)]:
        samples = noise(shape, maxval)
        for array in (samples.astype(np.uint16), samples.astype(np.int32), samples[::-1, ::-1]):
            data = lumasift.compress(array, codec, maxval)
            assert isinstance(data, bytes)
            back, back_maxval = lumasift.decompress(bytearray(data), codec)
            assert back.dtype == np.uint16 and back.shape == shape
            assert np.array_equal(back, array), (shape, array.dtype)
            assert back_maxval == maxval


def test_maxval_that_is_not_a_power_of_two_minus_one(codec):
    samples = noise((8, 8), 1000)
    back, maxval = lumasift.decompress(lumasift.compress(samples, codec, 1000), codec)
    assert np.array_equal(back, samples)
    assert maxval == (1023 if codec == "jxl" else 1000)


def test_jpegls_colour_transformations():
    if "jpegls" not in lumasift.available_codecs():
        pytest.skip("codec jpegls is not built in")
    rgb = noise((11, 12, 3), 255, seed=4)
    plain = lumasift.compress(rgb, "jpegls", 255)
    for color in ("hp1", "hp2", "hp3"):
        data = lumasift.compress(rgb, "jpegls", 255, color=color)
        assert data != plain
        assert np.array_equal(lumasift.decompress(data, "jpegls")[0], rgb)
    sample = lumasift.compress(rgb, "jpegls", 255, color="hp2", interleave="sample")
    assert sample != lumasift.compress(rgb, "jpegls", 255, color="hp2")
    assert np.array_equal(lumasift.decompress(sample, "jpegls")[0], rgb)


@pytest.mark.parametrize("maxval,colors", [(255, ("none", "hp1", "hp2", "hp3")), (1023, ("none",)),
                                           (65535, ("none", "hp1", "hp2", "hp3"))])
def test_jpegls_best_is_the_least_of_every_setting(maxval, colors):
    """color="best" and interleave="best": the fewest bytes of every setting the depth takes, the first of equal
    ones, colour before interleave; either alone keeps the other."""
    if "jpegls" not in lumasift.available_codecs():
        pytest.skip("codec jpegls is not built in")
    for seed in (5, 6, 7):
        # Correlated channels, some noisier than others: the best setting changes from image to image.
        base = noise((16, 15), maxval // 2, seed=seed)
        rgb = np.stack([base + noise((16, 15), maxval // (2 << k), seed=seed + k) for k in range(3)], axis=2)
        coded = {(c, i): lumasift.compress(rgb, "jpegls", maxval, color=c, interleave=i)
                 for c in colors for i in ("line", "sample")}
        least = min(len(v) for v in coded.values())
        best = next(v for v in coded.values() if len(v) == least)
        assert lumasift.compress(rgb, "jpegls", maxval, color="best", interleave="best") == best
        for i in ("line", "sample"):
            row = [coded[(c, i)] for c in colors]
            assert lumasift.compress(rgb, "jpegls", maxval, color="best", interleave=i) == min(row, key=len)
        for c in colors:
            pair = [coded[(c, "line")], coded[(c, "sample")]]
            assert lumasift.compress(rgb, "jpegls", maxval, color=c, interleave="best") == min(pair, key=len)


@pytest.mark.parametrize("name,tool", [("j2k", "opj_compress"), ("jxl", "cjxl")])
def test_same_bytes_as_the_script_on_a_written_component(name, tool, tmp_path):
    if name not in lumasift.available_codecs():
        pytest.skip(f"codec {name} is not built in")
    if shutil.which(tool) is None:
        pytest.skip(f"{tool} is not installed: the script cannot be compared")
    rgb = noise((20, 24, 3), 255, seed=2).astype(np.uint8)
    result = lumasift.forward(rgb, "RDgDb", 3, 1)
    for written, maxval in zip(result.written, result.maxvals):
        height, width = written.shape
        raster = written.astype(">u2" if maxval > 255 else "u1").tobytes()
        (tmp_path / "___uncompressed___.tmp").write_bytes(b"P5\n%d %d\n%d\n" % (width, height, maxval) + raster)
        subprocess.run(["sh", os.path.join(SCRIPTS, name + ".sh")], cwd=tmp_path, check=True)
        assert lumasift.compress(written, name, maxval) == (tmp_path / "___compressed___.tmp").read_bytes()


@pytest.mark.parametrize("call,message", [
    (lambda: lumasift.compress(np.zeros((2, 2), int), "jpeg", 1), "codec is 'jpeg'; one of 'jpegls', 'j2k', 'jxl' expected"),
    (lambda: lumasift.compress(np.zeros((2, 2), int), 2, 1), "codec is 2 (int); one of 'jpegls', 'j2k', 'jxl' expected"),
    (lambda: lumasift.compress(np.zeros((2, 2, 2), int), "j2k", 3),
     "samples has shape (2, 2, 2); (height, width) or (height, width, 3) expected"),
    (lambda: lumasift.compress(np.zeros((2, 2)), "j2k", 3), "samples has dtype float64; an integer dtype expected"),
    (lambda: lumasift.compress(np.zeros((2, 2), int), "j2k", 0), "maxval is 0; 1 to 65535 expected"),
    (lambda: lumasift.compress(np.zeros((2, 2), int), "j2k", 2.5), "maxval is 2.5 (float); an integer expected"),
    (lambda: lumasift.compress(np.full((2, 2), -1), "j2k", 255),
     "sample -1 at row 0, column 0 (counted from 0) is outside 0 to maxval 255"),
    (lambda: lumasift.compress([[0, 256]], "j2k", 255),
     "sample 256 at row 0, column 1 (counted from 0) is outside 0 to maxval 255"),
    (lambda: lumasift.compress(np.zeros((2, 2, 3), int), "jpegls", 255, color="hp4"),
     "color is 'hp4'; 'none', 'hp1', 'hp2', 'hp3' or 'best' expected"),
    (lambda: lumasift.compress(np.zeros((2, 2, 3), int), "j2k", 255, color="best"),
     'colour transformation "best" is for jpegls only, not j2k'),
    (lambda: lumasift.compress(np.zeros((2, 2), int), "jpegls", 255, interleave="best"),
     'interleave mode "best" needs 3 components, not 1'),
    (lambda: lumasift.compress(np.zeros((2, 2), int), "jpegls", 255, color="hp1"),
     'colour transformation "hp1" needs 3 components, not 1'),
    (lambda: lumasift.compress(np.zeros((2, 2, 3), int), "jpegls", 255, interleave="pixel"),
     "interleave is 'pixel'; 'line', 'sample' or 'best' expected"),
    (lambda: lumasift.compress(np.zeros((2, 2, 3), int), "jpegls", 255, interleave=2),
     "interleave is 2 (int); 'line', 'sample' or 'best' expected"),
    (lambda: lumasift.compress(np.zeros((2, 2), int), "jpegls", 255, interleave="sample"),
     'interleave mode "sample" needs 3 components, not 1'),
    (lambda: lumasift.decompress("text", "j2k"), "data is 'text' (str); bytes expected"),
    (lambda: lumasift.decompress(b"", "jxl"), "no jxl data to decode: the input is empty"),
    (lambda: lumasift.decompress(b"\x00" * 40, "j2k"), "not a JPEG 2000 codestream"),
])
def test_errors(call, message):
    with pytest.raises(lumasift.Error) as raised:
        call()
    if "is not available" in str(raised.value):
        pytest.skip(str(raised.value))
    assert str(raised.value).startswith(message)


def test_unavailable_codec_is_refused():
    missing = [c for c in lumasift.CODECS if c not in lumasift.available_codecs()]
    if not missing:
        pytest.skip("every codec is built in")
    built = ", ".join(lumasift.available_codecs()) or "none"
    for c in missing:
        with pytest.raises(lumasift.Error, match=f"codec {c} is not available"):
            lumasift.compress(np.zeros((2, 2), int), c, 1)
        with pytest.raises(lumasift.Error) as raised:
            lumasift.forward(np.zeros((2, 2, 3), np.uint8), 1, 1000, 1, compressor=c)
        assert str(raised.value).startswith(
            f"compressor must be jpegls, j2k or jxl (this build has: {built}): codec {c} is not available")


def test_forward_priced_by_a_codec_is_the_tools_run(codec, tmp_path):
    """forward(compressor=) runs the search the tool runs with LUMASIFT_COMPRESSOR, by both engines and
    any jobs, and its bits are those of the codec's encodings of the written components; no file is made."""
    rgb = noise((14, 19, 3), 255, seed=3).astype(np.uint8)
    (tmp_path / "in.ppm").write_bytes(b"P6\n19 14\n255\n" + rgb.tobytes())
    (tmp_path / "lumasift_extcompress.bat").write_text("echo called > called.txt\nexit 1\n")
    files = ["c1.pgm", "c2.pgm", "c3.pgm", "log.txt"]
    bin_path = os.environ.get("LUMASIFT_BIN", os.path.join(SOURCE_DIR, "build", "lumasift"))
    subprocess.run([bin_path, "1", "1000", "1", "in.ppm"] + files, check=True, capture_output=True, cwd=tmp_path,
                   env=dict(os.environ, LUMASIFT_COMPRESSOR=codec))
    cwd = os.getcwd()
    os.chdir(tmp_path)
    try:
        results = [lumasift.forward(rgb, 1, 1000, 1, input_path="in.ppm", compressor=codec, **options)
                   for options in ({}, {"compressor_jobs": 1}, {"compressor_jobs": 3}, {"engine": "reference"})]
    finally:
        os.chdir(cwd)
    with open(tmp_path / "log.txt") as log:
        logged = log.read()
    for result in results:
        assert result.log_line + "\n" == logged
        assert result.bits == results[0].bits
    assert sorted(os.listdir(tmp_path)) == sorted(files + ["in.ppm", "lumasift_extcompress.bat"])
    # The chosen filters' components are written as the search priced them.
    chosen = results[0]
    assert chosen.bits == sum(8 * len(lumasift.compress(w, codec, m)) for w, m in zip(chosen.written, chosen.maxvals))
    # One component: samples within levels, then widened by an extra bit and offset by half of levels.
    plane = noise((9, 7), 255, seed=4)
    assert lumasift.estimate_bits(plane, 1000, levels=256, compressor=codec) == \
        8 * len(lumasift.compress(plane, codec, 255))
    assert lumasift.estimate_bits(plane - 100, 1000, levels=256, extra_bits=1, compressor=codec) == \
        8 * len(lumasift.compress(plane + 28, codec, 511))


def test_array_likes_are_converted(codec):
    nested = [[0, 1, 2], [3, 2, 1]]
    assert lumasift.compress(nested, codec, 3) == lumasift.compress(np.array(nested, np.uint16), codec, 3)

