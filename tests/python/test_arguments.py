"""What the package takes and what it refuses: conversions, types and the messages of refusals."""

import dataclasses
import inspect
import pydoc

import numpy as np
import pytest

import lumasift

Z8 = np.zeros((4, 5, 3), np.uint8)
RUN = lumasift.forward(np.arange(2 * 3 * 3, dtype=np.uint8).reshape(2, 3, 3), "RDgDb", 3, 1)
LINE = RUN.log_line


def with_sample(value, bit_depth=None, dtype=np.uint16, at=(3, 7, 1)):
    rgb = np.zeros((5, 9, 3), dtype)
    rgb[at] = value
    rgb[4, 8, 2] = value  # a later one too: the first in row order is named
    return lambda: lumasift.forward(rgb, "RCT", bit_depth=bit_depth)


def written_with(**changes):
    written = [np.array(w) for w in RUN.written]
    for index, value in changes.items():
        written[int(index[1:])][0, 1] = value
    return written


SIXTEEN_BIT_HINT = ("rgb of dtype uint16 is taken as 16 bits per sample, and transform 2 (YCoCg-R) would write a "
                    "component of 17 bits (16 at most); pass bit_depth= with the samples' true depth, 15 at most "
                    "for this transform")
RDLS_MODES = "one of 0, 1, 2, 3, 101, 102, 103, 201, 202, 203, 1000 expected"
ESTIMATE_MODES = "one of 1, 2, 3, 101, 102, 103, 201, 202, 203, 1000 expected"

REFUSED = [
    # rgb: dtype, shape, samples against the bit depth
    (lambda: lumasift.forward(np.zeros((4, 5, 3)), 1),
     "rgb has dtype float64; uint8, uint16 or another integer dtype expected"),
    (lambda: lumasift.forward([[[True, False, True]]], 1),
     "rgb has dtype bool; uint8, uint16 or another integer dtype expected"),
    (lambda: lumasift.forward(np.zeros((4, 5), np.uint8), 1), "rgb has shape (4, 5); (height, width, 3) expected"),
    (lambda: lumasift.forward(np.zeros((4, 5, 4), np.uint8), 1),
     "rgb has shape (4, 5, 4); (height, width, 3) expected"),
    (lambda: lumasift.forward(np.zeros((0, 5, 3), np.uint8), 1),
     "rgb has shape (0, 5, 3); at least one row and one column expected"),
    (with_sample(2040, bit_depth=10),
     "sample 2040 at row 3, column 7, channel 1 (counted from 0) exceeds bit_depth 10 (largest 1023)"),
    (with_sample(300, dtype=np.int32, at=(0, 2, 0)),
     "sample 300 at row 0, column 2, channel 0 (counted from 0) exceeds bit_depth 8 (largest 255); rgb of dtype "
     "int32 is taken as 8-bit: pass bit_depth= for deeper samples"),
    (with_sample(-1, bit_depth=12, dtype=np.int16),
     "sample -1 at row 3, column 7, channel 1 (counted from 0) is negative; 0 to 4095 expected"),
    (lambda: lumasift.forward(np.zeros((2, 2, 3), np.uint16), "YCoCg-R"), SIXTEEN_BIT_HINT),
    (lambda: lumasift.forward(np.zeros((2, 2, 3), np.uint16), 5, bit_depth=16),
     "bit_depth 16 with transform 5 (LDgEb) would write a component of 17 bits (16 at most); bit_depth 15 at most "
     "for this transform"),
    # the other parameters of forward
    (lambda: lumasift.forward(Z8, 4), "transform is 4; one of 0 (RGB), 1 (RCT), 2 (YCoCg-R), 3 (RDgDb), 5 (LDgEb) "
                                      "expected"),
    (lambda: lumasift.forward(Z8, "YUV"),
     "transform is 'YUV'; one of 'RGB', 'RCT', 'YCoCg-R', 'RDgDb', 'LDgEb' or a transform number expected"),
    (lambda: lumasift.forward(Z8, 1.0), "transform is 1.0 (float); a transform name or number expected"),
    (lambda: lumasift.forward(Z8, True), "transform is True (bool); a transform name or number expected"),
    (lambda: lumasift.forward(Z8, 1, 3.7), "rdls_mode is 3.7 (float); an integer expected"),
    (lambda: lumasift.forward(Z8, 1, 3.0), "rdls_mode is 3.0 (float); an integer expected"),
    (lambda: lumasift.forward(Z8, 1, True), "rdls_mode is True (bool); an integer expected"),
    (lambda: lumasift.forward(Z8, 1, np.bool_(True)),
     f"rdls_mode is True ({type(np.bool_(True)).__name__}); an integer expected"),
    (lambda: lumasift.forward(Z8, 1, 7), f"rdls_mode is 7; {RDLS_MODES}"),
    (lambda: lumasift.forward(Z8, 1, 3, "1"), "iterations is '1' (str); an integer expected"),
    (lambda: lumasift.forward(Z8, 1, 3, 1 << 31), "iterations is 2147483648; -2147483648 to 2147483647 expected"),
    (lambda: lumasift.forward(Z8, 1, bit_depth=17), "bit_depth is 17; 1 to 16 expected"),
    (lambda: lumasift.forward(Z8, 1, bit_depth=0), "bit_depth is 0; 1 to 16 expected"),
    (lambda: lumasift.forward(Z8, 1, bit_depth=8.0), "bit_depth is 8.0 (float); an integer expected"),
    (lambda: lumasift.forward(Z8, 1, 1000, 1, compressor_jobs=0), "compressor_jobs is 0; 1 to 64 expected"),
    (lambda: lumasift.forward(Z8, 1, 1000, 1, compressor_jobs=65), "compressor_jobs is 65; 1 to 64 expected"),
    (lambda: lumasift.forward(Z8, 1, 1000, 1, compressor="gzip"),
     "compressor is 'gzip'; None (the script) or one of 'jpegls', 'j2k', 'jxl' expected"),
    (lambda: lumasift.forward(Z8, 1, 1000, 1, compressor=""),
     "compressor is ''; None (the script) or one of 'jpegls', 'j2k', 'jxl' expected"),
    (lambda: lumasift.forward(Z8, 1, 1000, 1, compressor=2),
     "compressor is 2 (int); None (the script) or one of 'jpegls', 'j2k', 'jxl' expected"),
    (lambda: lumasift.estimate_bits([[1, 2]], 1000, compressor="JXL"),
     "compressor is 'JXL'; None (the script) or one of 'jpegls', 'j2k', 'jxl' expected"),
    (lambda: lumasift.forward(Z8, 1, threads=-1), "threads is -1; 0 to 1024 expected"),
    (lambda: lumasift.forward(Z8, 1, threads=1025), "threads is 1025; 0 to 1024 expected"),
    (lambda: lumasift.forward(Z8, 1, threads=2.0), "threads is 2.0 (float); an integer expected"),
    (lambda: lumasift.choose(Z8, threads=True), "threads is True (bool); an integer expected"),
    (lambda: lumasift.forward(Z8, 1, engine="slow"), "engine is 'slow' (str); 'fast' or 'reference' expected"),
    (lambda: lumasift.forward(Z8, 1, progress=3), "progress is 3 (int); a callable or None expected"),
    (lambda: lumasift.forward(Z8, 1, input_path=3), "input_path is 3 (int); a str or path expected"),
    (lambda: lumasift.forward(Z8, 1, input_path="a\nb.ppm"),
     "input_path is 'a\\nb.ppm'; no line break expected, for the log line to be read back whole"),
    # inverse: integer components only, and what they go with
    (lambda: lumasift.inverse([w.astype(np.float64) for w in RUN.written], LINE),
     "written[0] has dtype float64; an integer dtype expected"),
    (lambda: lumasift.inverse(RUN.written[:2], LINE),
     "written has 2 items; a ForwardResult or three 2-D integer arrays expected"),
    (lambda: lumasift.inverse(7, LINE), "written is 7 (int); a ForwardResult or three 2-D integer arrays expected"),
    (lambda: lumasift.inverse([RUN.written[0][:, :2], RUN.written[1], RUN.written[2]], LINE),
     "written has components of shapes (2, 2), (2, 3), (2, 3); one shape expected"),
    (lambda: lumasift.inverse(RUN.written, None), "log_line is None (NoneType); the str the run logged expected"),
    (lambda: lumasift.inverse(RUN.written, LINE, bit_depth=8, maxvals=RUN.maxvals),
     "bit_depth and maxvals are both given; one of them expected"),
    (lambda: lumasift.inverse(RUN.written, LINE, maxvals=(255, 511)),
     "maxvals has 2 items; three whole numbers expected"),
    (lambda: lumasift.inverse(RUN.written, LINE, maxvals=(255, 511.0, 511)),
     "maxvals[1] is 511.0 (float); an integer expected"),
    (lambda: lumasift.inverse(RUN, LINE),
     "inverse of a ForwardResult takes no log_line, bit_depth or maxvals; it has its own"),
    # estimate_bits and parse_log_line
    (lambda: lumasift.estimate_bits(np.zeros((3, 3)), 3), "component has dtype float64; an integer dtype expected"),
    (lambda: lumasift.estimate_bits(np.zeros(3, int), 3), "component has shape (3,); (height, width) expected"),
    (lambda: lumasift.estimate_bits(np.zeros((3, 3), int), 0), f"rdls_mode is 0; {ESTIMATE_MODES}"),
    (lambda: lumasift.estimate_bits(np.zeros((3, 3), int), 3, levels=5),
     "levels is 5; a power of two from 2 to 131072 expected"),
    (lambda: lumasift.estimate_bits(np.zeros((3, 3), int), 3, levels=256.0),
     "levels is 256.0 (float); an integer expected"),
    (lambda: lumasift.estimate_bits(np.zeros((3, 3), int), 3, extra_bits=3), "extra_bits is 3; 0 to 2 expected"),
    (lambda: lumasift.estimate_bits([[0, 0], [0, -256]], 3, levels=256),
     "sample -256 at row 1, column 1 (counted from 0) is outside -255 to 255, the range of levels 256 with "
     "extra_bits 0"),
    (lambda: lumasift.parse_log_line(3), "line is 3 (int); a str expected"),
    # found by the library: the tool's own messages
    (lambda: lumasift.inverse(RUN.written, "x\t1\t0\t0\t0"), "Log line has 5 fields, expected at least 14"),
    (lambda: lumasift.inverse(written_with(c1=600), LINE), "Read val above maxval"),
    (lambda: lumasift.parse_log_line("x\t4\t0\t0\t0" + "\t0" * 9), "Log line: bad TRANSF_TYPE 4"),
]


@pytest.mark.parametrize("call,message", REFUSED, ids=[m[:40] for _, m in REFUSED])
def test_refusals_say_what_was_given_and_what_is_allowed(call, message):
    with pytest.raises(lumasift.Error) as raised:
        call()
    assert str(raised.value) == message
    assert isinstance(raised.value, ValueError)


def test_array_likes_are_converted():
    pixels = [[[10, 20, 30], [40, 50, 60]], [[70, 80, 90], [100, 110, 120]]]
    as_uint8 = lumasift.forward(np.array(pixels, np.uint8), "RDgDb", 3, 1)
    from_list = lumasift.forward(pixels, "RDgDb", 3, 1)
    assert from_list.log_line == as_uint8.log_line
    assert all(np.array_equal(a, b) for a, b in zip(from_list.written, as_uint8.written))
    assert lumasift.inverse(from_list).dtype == np.uint8
    # Other integer types at the depth they are given.
    deep = np.array(pixels) * 30
    as_uint16 = lumasift.forward(deep.astype(np.uint16), "RCT", 3, 1, bit_depth=12)
    for rgb in (deep.tolist(), deep.astype(np.int32), tuple(map(tuple, deep.astype(np.int64)))):
        result = lumasift.forward(rgb, "RCT", 3, 1, bit_depth=12)
        assert result.maxvals == as_uint16.maxvals and result.log_line == as_uint16.log_line
        assert np.array_equal(lumasift.inverse(result), deep)
    # Big-endian uint16, as a 16-bit PNM raster reads, is 16-bit like native uint16.
    big = lumasift.forward(deep.astype(">u2"), "RGB")
    assert big.maxvals == (65535,) * 3 and np.array_equal(big.written[2], deep[:, :, 2])


def test_a_ragged_list_is_refused_with_numpys_reason():
    with pytest.raises(lumasift.Error, match=r"^rgb \(list\) is not an array of numbers: "):
        lumasift.forward([[[1, 2, 3]], [[1, 2]]], 1)


def test_inverse_takes_integer_components_of_any_integer_type():
    expected = lumasift.inverse(RUN)
    for written in ([w.astype(np.int64) for w in RUN.written], [w.astype(np.int32).tolist() for w in RUN.written],
                    np.stack(RUN.written)):
        assert np.array_equal(lumasift.inverse(written, LINE, maxvals=RUN.maxvals), expected)
    assert np.array_equal(lumasift.inverse(RUN.written, LINE + "\n", bit_depth=np.uint8(8)), expected)
    # Floats are refused even when every value is whole.
    for dtype in (np.float32, np.float64):
        with pytest.raises(lumasift.Error, match="written.0. has dtype float"):
            lumasift.inverse([w.astype(dtype) for w in RUN.written], LINE)


def test_whole_numbers_take_numpy_integers():
    rgb = np.zeros((6, 7, 3), np.uint16)
    rgb[2, 3] = (900, 20, 1000)
    plain = lumasift.forward(rgb, 3, 3, 2, bit_depth=10, compressor_jobs=1)
    numpy = lumasift.forward(rgb, np.int8(3), np.int64(3), np.uint32(2), bit_depth=np.int16(10),
                             compressor_jobs=np.uint8(1))
    assert numpy.log_line == plain.log_line and numpy.maxvals == plain.maxvals
    assert lumasift.estimate_bits(plain.components[1], np.int32(3), levels=np.int64(2048)) == \
        lumasift.estimate_bits(plain.components[1], 3, levels=2048)


def test_help_documents_every_field_and_parameter():
    text = pydoc.render_doc(lumasift.ForwardResult, renderer=pydoc.plaintext)
    lines = [line.strip(" |") for line in text.splitlines()]
    for field in dataclasses.fields(lumasift.ForwardResult):
        assert field.name in lines, f"ForwardResult.{field.name} is not described in its help"
        described = lines[lines.index(field.name) + 1]
        assert described.strip(), f"ForwardResult.{field.name} has no description"
    for function in (lumasift.forward, lumasift.inverse, lumasift.estimate_bits, lumasift.parse_log_line):
        for name in inspect.signature(function).parameters:
            assert f"``{name}``" in function.__doc__, f"{function.__name__}'s docstring does not describe {name}"
