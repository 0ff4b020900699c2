"""read_pnm and write_pnm against the tools' own files, the header grammar, and forward(maxval=)."""

import errno
import os
import subprocess

import numpy as np
import pytest

import lumasift

SOURCE_DIR = os.environ.get("LUMASIFT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
LUMASIFT_BIN = os.environ.get("LUMASIFT_BIN", os.path.join(SOURCE_DIR, "build", "lumasift"))
RESTORE_BIN = os.environ.get("LUMASIFT_RESTORE_BIN", os.path.join(SOURCE_DIR, "build", "lumasift_restore"))
SAMPLE = os.path.join(SOURCE_DIR, "data", "sample.ppm")


def pnm_bytes(array, maxval):
    """The file the tools write: "P5" or "P6", the size and maxval on lines of their own, big-endian samples."""
    magic = b"P6" if array.ndim == 3 else b"P5"
    header = b"%s\n%d %d\n%d\n" % (magic, array.shape[1], array.shape[0], maxval)
    return header + array.astype(">u2" if maxval > 255 else "u1").tobytes()


@pytest.mark.parametrize("maxval", [1, 200, 255, 256, 4095, 65535])
@pytest.mark.parametrize("shape", [(5, 7), (5, 7, 3)], ids=["P5", "P6"])
def test_round_trip(maxval, shape, tmp_path):
    array = np.random.default_rng(maxval).integers(0, maxval + 1, shape)  # int64, converted on writing
    array[(0, 0) + (0,) * (len(shape) - 2)] = maxval
    path = tmp_path / "image.pnm"
    lumasift.write_pnm(path, array, maxval)
    assert path.read_bytes() == pnm_bytes(array, maxval)
    back, back_maxval = lumasift.read_pnm(path)
    assert back_maxval == maxval and back.shape == shape
    assert back.dtype == (np.uint8 if maxval <= 255 else np.uint16) and back.dtype.isnative
    assert np.array_equal(back, array)
    again = tmp_path / "again.pnm"
    lumasift.write_pnm(str(again), np.asfortranarray(back), back_maxval)  # other strides, the same file
    assert again.read_bytes() == path.read_bytes()
    assert sorted(os.listdir(tmp_path)) == ["again.pnm", "image.pnm"]


@pytest.mark.parametrize("maxval, setting", [
    (1, (2, 0, 0)),
    (255, (3, 3, 1)),
    (4095, (1, 3, 1)),
    (65535, (0, 0, 0)),
    (65535, (0, 3, 1)),
])
def test_files_equal_the_tools(maxval, setting, tmp_path):
    """The tool run on a file write_pnm wrote; forward(maxval=) then write_pnm gives its components, and the
    image restored by lumasift_restore is what write_pnm writes of inverse()."""
    rgb = np.random.default_rng(maxval).integers(0, maxval + 1, (9, 11, 3))
    image = tmp_path / "in.ppm"
    lumasift.write_pnm(image, rgb, maxval)
    tool = [tmp_path / f"tool{c}.pgm" for c in (1, 2, 3)]
    log = tmp_path / "log.txt"
    subprocess.run([LUMASIFT_BIN] + [str(v) for v in setting] + [image] + tool + [log], check=True,
                   capture_output=True)
    rgb, read_maxval = lumasift.read_pnm(image)
    assert read_maxval == maxval
    result = lumasift.forward(rgb, *setting, maxval=read_maxval, input_path=str(image))
    assert log.read_text() == result.log_line + "\n"
    for c in range(3):
        component, component_maxval = lumasift.read_pnm(tool[c])
        assert component_maxval == result.maxvals[c] and np.array_equal(component, result.written[c])
        ours = tmp_path / f"ours{c + 1}.pgm"
        lumasift.write_pnm(ours, result.written[c], result.maxvals[c])
        assert ours.read_bytes() == tool[c].read_bytes()
    restored = tmp_path / "restored.ppm"
    subprocess.run([RESTORE_BIN, log] + tool + [restored], check=True, capture_output=True)
    ours = tmp_path / "ours.ppm"
    lumasift.write_pnm(ours, lumasift.inverse(result), maxval)
    assert ours.read_bytes() == restored.read_bytes() == image.read_bytes()


def test_the_sample_and_read_ppm(tmp_path):
    rgb, maxval = lumasift.read_pnm(SAMPLE)
    assert rgb.shape == (512, 512, 3) and rgb.dtype == np.uint8 and maxval == 255
    lumasift.write_pnm(tmp_path / "copy.ppm", rgb, maxval)
    with open(SAMPLE, "rb") as f:
        assert (tmp_path / "copy.ppm").read_bytes() == f.read()
    same, bit_depth = lumasift.read_ppm(SAMPLE)
    assert bit_depth == 8 and np.array_equal(same, rgb)


def test_maxval_sets_the_depth_as_the_tool_does(tmp_path):
    """maxval 200 is 8 bits: the tool takes a sample of 250 in a P6 file, and so do read_pnm and forward.
    A component (P5) is read as lumasift_restore reads it, against maxval."""
    image = tmp_path / "in.ppm"
    image.write_bytes(b"P6\n2 1\n200\n" + bytes([250, 0, 7, 1, 2, 3]))
    rgb, maxval = lumasift.read_pnm(image)
    assert maxval == 200 and rgb.tolist() == [[[250, 0, 7], [1, 2, 3]]]
    files = [tmp_path / n for n in ("c1.pgm", "c2.pgm", "c3.pgm", "log.txt")]
    subprocess.run([LUMASIFT_BIN, "3", "3", "1", image] + files, check=True, capture_output=True)
    result = lumasift.forward(rgb, 3, 3, 1, maxval=maxval, input_path=str(image))
    assert files[3].read_text() == result.log_line + "\n"
    assert result.maxvals == lumasift.forward(rgb, 3, 3, 1, bit_depth=8).maxvals == (255, 511, 511)
    for c in range(3):
        assert np.array_equal(lumasift.read_pnm(files[c])[0], result.written[c])
    for maxval, depth in [(1, 1), (2, 2), (255, 8), (256, 9), (4095, 12), (4096, 13), (65535, 16)]:
        assert lumasift.read_ppm(_ppm(tmp_path, maxval))[1] == depth
    component = tmp_path / "c.pgm"
    component.write_bytes(b"P5\n1 1\n200\n" + bytes([250]))
    with pytest.raises(lumasift.Error, match="^Read val above maxval$"):
        lumasift.read_pnm(component)


def _ppm(folder, maxval):
    path = folder / f"{maxval}.ppm"
    path.write_bytes(pnm_bytes(np.zeros((1, 1, 3), np.uint16), maxval))
    return path


RASTER = bytes([1, 2, 3, 4, 5, 6])  # two pixels of P6, or six of P5 on one row


@pytest.mark.parametrize("header", [
    b"P6\n# a comment\n2\n1\n# another\n255\n",
    b"P6 2 1 255\n",
    b"P62 1 255\n",  # the width right after the magic character
    b"P6 2 1 255 # a comment after maxval\n",
    b"P6 2 1 255\r\n",
    b"P6\t2\v1\f255\n",
])
def test_headers_the_tool_accepts(header, tmp_path):
    path = tmp_path / "in.ppm"
    path.write_bytes(header + RASTER)
    rgb, maxval = lumasift.read_pnm(path)
    assert maxval == 255 and rgb.tolist() == [[[1, 2, 3], [4, 5, 6]]]
    path.write_bytes(header.replace(b"P6", b"P5").replace(b"2", b"6", 1) + RASTER)
    grey, maxval = lumasift.read_pnm(path)
    assert maxval == 255 and grey.tolist() == [[1, 2, 3, 4, 5, 6]]


@pytest.mark.parametrize("content, message", [
    (b"", "Bad P?M header 1"),
    (b" P6 2 1 255\n" + RASTER, "Bad P?M header 1"),
    (b"p6 2 1 255\n" + RASTER, "Bad P?M header 1"),
    (b"P6", "Bad P?M header 2"),
    (b"P6 # a comment to the end of the file", "Bad P?M header 2"),
    (b"P6 2\n# a comment\n1 255\n" + RASTER, "Bad P?M header 3"),
    (b"P6 x 1 255\n" + RASTER, "Bad P?M header 3"),
    (b"P6 2 1", "Bad P?M header 4"),
    (b"P6 2 1 max\n" + RASTER, "Bad P?M header 5"),
    (b"P6 2 1 0\n" + RASTER, "Bad P?M header 6"),
    (b"P6 2 1 65536\n" + RASTER, "Bad P?M header 6"),
    (b"P6 0 1 255\n", "Bad P?M header 6"),
    (b"P6 2 -1 255\n", "Bad P?M header 6"),
    (b"P6 2 1 255", "Bad P?M header 7"),
    (b"P3 2 1 255\n1 2 3 4 5 6\n", "Bad input format - P3, not PGM P5 or PPM P6"),
    (b"P\x01 2 1 255\n" + RASTER, "Bad input format - P\\x01, not PGM P5 or PPM P6"),
    (b"P6 2 1 255\n" + RASTER[:5], "Error reading val"),
    (b"P5 1 1 4095\n\x0f", "Error reading val"),  # the high byte of a sample only
    (b"P6 1 1 1000\n\x04\x00\x00\x00\x00\x00", "Read val out of bpp"),
    (b"P5 1 1 1000\n\x03\xe9", "Read val above maxval"),
    (b"P6 2 1 255\n" + RASTER + b"\n", "Error infile too long"),
    (b"P5 6 1 255\n" + RASTER + b"\x00", "Error infile too long"),
])
def test_read_pnm_refuses_with_the_tools_messages(content, message, tmp_path):
    path = tmp_path / "in.pnm"
    path.write_bytes(content)
    with pytest.raises(lumasift.Error) as raised:
        lumasift.read_pnm(path)
    assert str(raised.value) == message


def test_read_ppm_refuses_p5_before_its_raster(tmp_path):
    path = tmp_path / "short.pgm"
    path.write_bytes(b"P5 4 4 255\n\x01")
    with pytest.raises(lumasift.Error) as raised:
        lumasift.read_ppm(path)
    assert str(raised.value) == "Bad input format - not PPM P6"


RGB_1000 = np.zeros((2, 2, 3), np.uint16)
RGB_1000[1, 0, 2] = 1000

WRITE_REFUSED = [
    ((np.zeros((2, 2)), 255), "array has dtype float64; an integer dtype expected"),
    (([[True, False]], 1), "array has dtype bool; an integer dtype expected"),
    ((np.zeros((2, 2, 2), np.uint8), 255),
     "array has shape (2, 2, 2); (height, width) for P5 or (height, width, 3) for P6 expected"),
    ((np.zeros(4, np.uint8), 255), "array has shape (4,); (height, width) for P5 or (height, width, 3) for P6 expected"),
    ((np.zeros((0, 3), np.uint8), 255), "array has shape (0, 3); at least one row and one column expected"),
    (([[0, 256]], 255), "sample 256 at row 0, column 1 (counted from 0) is outside 0 to maxval 255"),
    ((np.array([[0, -1]], np.int8), 255), "sample -1 at row 0, column 1 (counted from 0) is outside 0 to maxval 255"),
    ((RGB_1000, 999), "sample 1000 at row 1, column 0, channel 2 (counted from 0) is outside 0 to maxval 999"),
    ((RGB_1000, 0), "maxval is 0; 1 to 65535 expected"),
    ((RGB_1000, 65536), "maxval is 65536; 1 to 65535 expected"),
    ((RGB_1000, 1023.0), "maxval is 1023.0 (float); an integer expected"),
]


@pytest.mark.parametrize("arguments, message", WRITE_REFUSED, ids=[m[:40] for _, m in WRITE_REFUSED])
def test_write_pnm_refusals_leave_the_file_as_it_was(arguments, message, tmp_path):
    path = tmp_path / "earlier.pgm"
    path.write_bytes(b"earlier")
    with pytest.raises(lumasift.Error) as raised:
        lumasift.write_pnm(path, *arguments)
    assert str(raised.value) == message
    assert path.read_bytes() == b"earlier" and os.listdir(tmp_path) == ["earlier.pgm"]


def test_write_pnm_writes_whole_files_or_none(tmp_path):
    earlier = tmp_path / "earlier.pgm"
    earlier.write_bytes(b"earlier")
    grey = np.full((3, 4), 9, np.uint8)
    for path, message in [(tmp_path / "no" / "such.pgm", "Cannot open output"),
                          (tmp_path, "Cannot open output"),
                          (3, "path is 3 (int); a file's name (a str or path) expected")]:
        with pytest.raises(lumasift.Error) as raised:
            lumasift.write_pnm(path, grey, 255)
        assert str(raised.value) == message
    # A failure while the samples are written (the package checks them first): the temporary goes.
    with pytest.raises(lumasift.Error) as raised:
        lumasift._lumasift.write_pnm(str(earlier), np.array([[7, 300]], np.uint16), 255)
    assert str(raised.value) == "In write_val_bpp() val out of bpp"
    assert earlier.read_bytes() == b"earlier" and os.listdir(tmp_path) == ["earlier.pgm"]
    if os.path.exists("/dev/full"):
        with pytest.raises(lumasift.Error) as raised:
            lumasift.write_pnm("/dev/full", grey, 255)
        assert str(raised.value) == "Error writting val"
    lumasift.write_pnm(earlier, grey, 255)
    assert earlier.read_bytes() == b"P5\n4 3\n255\n" + b"\x09" * 12
    assert os.listdir(tmp_path) == ["earlier.pgm"]


Z16 = np.zeros((2, 3, 3), np.uint16)
SAMPLE_1024 = Z16.copy()
SAMPLE_1024[0, 1, 2] = 1024

FORWARD_REFUSED = [
    (lambda: lumasift.forward(Z16, 1, bit_depth=10, maxval=1023), "bit_depth and maxval are both given; one of them "
                                                                  "expected"),
    (lambda: lumasift.forward(Z16, 1, maxval=0), "maxval is 0; 1 to 65535 expected"),
    (lambda: lumasift.forward(Z16, 1, maxval=65536), "maxval is 65536; 1 to 65535 expected"),
    (lambda: lumasift.forward(Z16, 1, maxval=255.0), "maxval is 255.0 (float); an integer expected"),
    (lambda: lumasift.forward(Z16, "YCoCg-R", maxval=65535),
     "maxval 65535 (16 bits per sample) with transform 2 (YCoCg-R) would write a component of 17 bits (16 at "
     "most); maxval 32767 at most for this transform"),
    (lambda: lumasift.forward(SAMPLE_1024, 0, maxval=1000),
     "sample 1024 at row 0, column 1, channel 2 (counted from 0) exceeds 1023, the largest sample of maxval 1000 "
     "(10 bits per sample)"),
]


@pytest.mark.parametrize("call, message", FORWARD_REFUSED, ids=[m[:40] for _, m in FORWARD_REFUSED])
def test_forward_maxval_refusals(call, message):
    with pytest.raises(lumasift.Error) as raised:
        call()
    assert str(raised.value) == message


def test_a_missing_file_is_a_file_not_found_error(tmp_path):
    """A FileNotFoundError with the system's errno and the path, and a lumasift.Error of code "io"; a folder is
    named with its reason."""
    for read in (lumasift.read_pnm, lumasift.read_ppm):
        with pytest.raises(FileNotFoundError) as missing:
            read(tmp_path / "absent.ppm")
        assert isinstance(missing.value, lumasift.MissingFileError) and isinstance(missing.value, lumasift.Error)
        assert (missing.value.errno, missing.value.filename, missing.value.code) == (
            errno.ENOENT, str(tmp_path / "absent.ppm"), "io")
        with pytest.raises(lumasift.Error) as folder:
            read(tmp_path)
        assert str(folder.value) == f"Cannot open input '{tmp_path}': Is a directory"
        assert folder.value.code == "io" and not isinstance(folder.value, FileNotFoundError)
