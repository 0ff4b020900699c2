"""lumasift over NumPy arrays: reversible colour transforms with RDLS.

    import numpy as np, lumasift
    result = lumasift.forward(rgb, "RDgDb", rdls_mode=3, iterations=1)
    print(result.bits, result.filters)
    assert np.array_equal(lumasift.inverse(result), rgb)

``rgb`` is an H x W x 3 array of integers (any strides), or anything
``np.asarray`` makes one of, such as a nested list: uint8 and uint16 arrays
are taken as 8 and 16 bits per sample, other integer types as 8, unless
``bit_depth=`` says otherwise. Whole-number parameters take ``int`` or NumPy
integer scalars; floats and bools are refused. The search runs without the
GIL; Ctrl-C stops it with KeyboardInterrupt.

Errors raise :class:`lumasift.Error`, a ValueError. The package checks what
it is given first and says what was given and what is allowed ("rgb has
dtype float64; uint8, uint16 or another integer dtype expected"); errors
found by the library itself carry the command-line tool's message. Every
error has a ``code``, one of ``ERROR_CODES`` ("bad_arguments" for the
package's own checks, "bad_input", "too_wide", "io", ...): branch on it,
not on the message.

The tables come from the library: ``TRANSFORM_TABLE`` (each transform's
number, name, component names and expansion bits), ``RDLS_MODES`` (each
RDLS_MODE's number, measure, subset and description) and
``format_log_line``/``parse_log_line`` for the filters log's line.
"""

from __future__ import annotations

import operator
import os
import reprlib
from dataclasses import dataclass
from typing import Any, Callable, Optional, Sequence, Tuple, Union

import numpy as np
from numpy.typing import ArrayLike

from . import _lumasift
from ._lumasift import ERROR_CODES, RDLS_MODES, TRANSFORM_TABLE, Error, __version__

__all__ = ["CODECS", "Candidate", "ERROR_CODES", "Error", "ForwardResult", "MEASURES", "RDLS_MODES", "TRANSFORMS",
           "TRANSFORM_TABLE", "__version__", "available_codecs", "choose", "compress", "decompress", "estimate_bits",
           "format_log_line", "forward", "inverse", "parse_log_line", "read_pnm", "read_ppm", "write_pnm", "write_run"]

#: Transform numbers by name, as TRANSF_NR takes them.
TRANSFORMS = {t["name"]: t["number"] for t in TRANSFORM_TABLE}
_EXPANSION = {t["number"]: t["expansion"] for t in TRANSFORM_TABLE}

#: The built-in lossless codecs, by name (each needs its library in the build).
CODECS = ("jpegls", "j2k", "jxl")
# RDLS_MODE: 0 (no search), the entropy estimates and 1000 (the compressor script).
_RDLS_MODES = tuple(m["number"] for m in RDLS_MODES)
_ESTIMATE_MODES = tuple(m["number"] for m in RDLS_MODES if m["measure"] is not None)
_INT32 = (-(1 << 31), (1 << 31) - 1)
_MAX_DEPTH = 16  # bits per sample of a PGM component
_MAX_LEVELS = 1 << 17  # a 16-bit input with its expansion bit


@dataclass(frozen=True)
class ForwardResult:
    """One forward run, as the command-line tool would have written it.

    Fields:

    components
        The three transformed components, in the transform's output order
        (component 1, 2, 3): int32 arrays of shape (height, width) holding the
        signed values, before the offsets that make them PGM samples.
    written
        The same three components exactly as the tool writes them to its PGM
        files: uint16 arrays of shape (height, width), the values plus their
        offsets, each from 0 to its maxval.
    maxvals
        The three PGM files' maxval, 2^depth - 1, where depth is the input's
        bit depth plus the transform's expansion bit plus the extra bits.
    filters
        3 x 3 int32 array of the filter numbers (0 to 6) the run used,
        indexed [lifting step - 1, component - 1]; all 0 without a search.
    extra_bits
        The extra bits (0 to 2) each of the three components took.
    packed_extra_bits
        The extra bits as the log records them:
        extra_bits[0] * 16 | extra_bits[1] * 4 | extra_bits[2].
    bits
        The estimated total bits of the three components with the chosen
        filters (float), or None where no search ran (rdls_mode 0).
    log_line
        The line the tool appends to its filters log, without the line feed;
        inverse() and parse_log_line() read it back.
    transform
        The transform number (TRANSF_NR): 0 RGB, 1 RCT, 2 YCoCg-R, 3 RDgDb,
        5 LDgEb.
    rdls_mode
        The RDLS_MODE the run used.
    iterations
        The ITERATIONS the run used.
    """

    components: Tuple[np.ndarray, np.ndarray, np.ndarray]
    written: Tuple[np.ndarray, np.ndarray, np.ndarray]
    maxvals: Tuple[int, int, int]
    filters: np.ndarray
    extra_bits: Tuple[int, int, int]
    packed_extra_bits: int
    bits: Optional[float]
    log_line: str
    transform: int
    rdls_mode: int
    iterations: int


def _transform_number(transform: Union[int, str]) -> int:
    if isinstance(transform, str):
        for name, number in TRANSFORMS.items():
            if name.lower() == transform.lower():
                return number
        names = ", ".join(repr(name) for name in TRANSFORMS)
        raise Error(f"transform is {transform!r}; one of {names} or a transform number expected")
    number = _integer("transform", transform, "a transform name or number")
    if number not in TRANSFORMS.values():
        numbers = ", ".join(f"{n} ({name})" for name, n in TRANSFORMS.items())
        raise Error(f"transform is {number}; one of {numbers} expected")
    return number


def _error(message: str, code: str) -> Error:
    """An Error with a code other than that of the package's checks of its arguments."""
    error = Error(message)
    error.code = code
    return error


def _shown(value: Any) -> str:
    """`value` and its type for a message, kept short."""
    return f"{reprlib.repr(value)} ({type(value).__name__})"


def _integer(name: str, value: Any, expected: str = "an integer") -> int:
    """`value` as an int: Python and NumPy integers; bools and floats refused."""
    if not isinstance(value, (bool, np.bool_)):
        try:
            return operator.index(value)
        except TypeError:
            pass
    raise Error(f"{name} is {_shown(value)}; {expected} expected")


def _whole_number(name: str, value: Any, low: int = _INT32[0], high: int = _INT32[1]) -> int:
    """An integer parameter from `low` to `high`."""
    number = _integer(name, value)
    if not low <= number <= high:
        raise Error(f"{name} is {number}; {low} to {high} expected")
    return number


def _one_of(name: str, value: Any, allowed: Sequence[int]) -> int:
    number = _integer(name, value)
    if number not in allowed:
        raise Error(f"{name} is {number}; one of {', '.join(map(str, allowed))} expected")
    return number


def _integer_array(name: str, value: Any, shape: str, channels: Optional[int] = None,
                   dtypes: str = "an integer dtype") -> np.ndarray:
    """`value` through np.asarray: integers of (height, width) or (height, width, `channels`),
    at least one row and one column; `shape` and `dtypes` say so in messages."""
    try:
        array = np.asarray(value)
    except (ValueError, TypeError) as e:
        raise Error(f"{name} ({type(value).__name__}) is not an array of numbers: {e}") from None
    if array.dtype.kind not in "iu":
        raise Error(f"{name} has dtype {array.dtype}; {dtypes} expected")
    if array.shape[2:] != (() if channels is None else (channels,)) or array.ndim < 2:
        raise Error(f"{name} has shape {array.shape}; {shape} expected")
    if array.shape[0] == 0 or array.shape[1] == 0:
        raise Error(f"{name} has shape {array.shape}; at least one row and one column expected")
    return array


def _first_outside(array: np.ndarray, low: int, high: int) -> Optional[Tuple[int, str]]:
    """The first sample (in row order) outside low..high, and where it is; None if all are inside."""
    info = np.iinfo(array.dtype)
    if low <= info.min and info.max <= high:
        return None
    if (info.min < low and array.min() < low) or (info.max > high and array.max() > high):
        outside = (array < low) | (array > high)
        index = np.unravel_index(int(np.argmax(outside)), array.shape)
        names = ("row", "column", "channel")
        where = ", ".join(f"{n} {int(i)}" for n, i in zip(names, index))
        return int(array[index]), f"at {where} (counted from 0)"
    return None


def _grey_or_rgb(name: str, value: Any, maxval: int, shape: str) -> np.ndarray:
    """`value` through np.asarray: integers of (height, width) or (height, width, 3), each from 0 to `maxval`."""
    try:
        channels = 3 if np.ndim(value) == 3 else None
    except (ValueError, TypeError):
        channels = None  # a ragged list: refused below with numpy's reason
    array = _integer_array(name, value, shape, channels)
    outside = _first_outside(array, 0, maxval)
    if outside is not None:
        sample, where = outside
        raise Error(f"sample {sample} {where} is outside 0 to maxval {maxval}")
    return array


def _rgb_image(rgb: Any, transform: int, bit_depth: Optional[int],
               maxval: Optional[int] = None) -> Tuple[np.ndarray, int]:
    """`rgb` as a uint8 or uint16 array whose samples fit its bit depth, and that depth: `bit_depth`,
    the depth of `maxval` (as the tool derives it from a PPM's maxval), or the dtype's."""
    array = _integer_array("rgb", rgb, "(height, width, 3)", 3, "uint8, uint16 or another integer dtype")
    sixteen = array.dtype.kind == "u" and array.dtype.itemsize == 2
    if maxval is not None:
        if bit_depth is not None:
            raise Error("bit_depth and maxval are both given; one of them expected")
        maxval = _whole_number("maxval", maxval, 1, 65535)
        depth = _lumasift.sample_bits(maxval)
    elif bit_depth is None:
        depth = 16 if sixteen else 8
    else:
        depth = _whole_number("bit_depth", bit_depth, 1, _MAX_DEPTH)
    expansion = max(_EXPANSION[transform])
    if depth + expansion > _MAX_DEPTH:
        what = f"transform {transform} ({_lumasift.transform_name(transform)})"
        if maxval is not None:
            raise _error(f"maxval {maxval} ({depth} bits per sample) with {what} would write a component of "
                         f"{depth + expansion} bits ({_MAX_DEPTH} at most); maxval "
                         f"{(1 << (_MAX_DEPTH - expansion)) - 1} at most for this transform", "too_wide")
        if bit_depth is None:
            raise _error(f"rgb of dtype {array.dtype} is taken as {depth} bits per sample, and {what} would write "
                         f"a component of {depth + expansion} bits ({_MAX_DEPTH} at most); pass bit_depth= with "
                         f"the samples' true depth, {_MAX_DEPTH - expansion} at most for this transform", "too_wide")
        raise _error(f"bit_depth {depth} with {what} would write a component of {depth + expansion} bits "
                     f"({_MAX_DEPTH} at most); bit_depth {_MAX_DEPTH - expansion} at most for this transform",
                     "too_wide")
    largest = (1 << depth) - 1
    outside = _first_outside(array, 0, largest)
    if outside is not None:
        value, where = outside
        if value < 0:
            raise Error(f"sample {value} {where} is negative; 0 to {largest} expected")
        if maxval is not None:
            raise Error(f"sample {value} {where} exceeds {largest}, the largest sample of maxval {maxval} "
                        f"({depth} bits per sample)")
        message = f"sample {value} {where} exceeds bit_depth {depth} (largest {largest})"
        if bit_depth is None:
            message += f"; rgb of dtype {array.dtype} is taken as {depth}-bit: pass bit_depth= for deeper samples"
        raise Error(message)
    if array.dtype not in (np.dtype(np.uint8), np.dtype(np.uint16)):
        array = array.astype(np.uint8 if depth <= 8 else np.uint16)
    return array, depth


def _text(name: str, value: Any) -> str:
    """A str or path, with no tab or line break (it goes into a log line)."""
    try:
        text = os.fspath(value)
    except TypeError:
        text = None
    if not isinstance(text, str):
        raise Error(f"{name} is {_shown(value)}; a str or path expected")
    if any(c in text for c in "\t\r\n"):
        raise Error(f"{name} is {text!r}; no tab or line break expected, for the log line to be read back")
    return text


def _run_options(engine: Any, progress: Any, input_path: Any, compressor_jobs: Any,
                 compressor_timeout: Any) -> Tuple[str, int, int]:
    """The options forward and choose share, checked: (input_path, compressor_jobs, 0 for the
    compressor's choice, timeout, 0 for none)."""
    if not isinstance(engine, str) or engine not in ("fast", "reference"):
        raise Error(f"engine is {_shown(engine)}; 'fast' or 'reference' expected")
    if progress is not None and not callable(progress):
        raise Error(f"progress is {_shown(progress)}; a callable or None expected")
    input_path = _text("input_path", input_path)
    compressor_jobs = 0 if compressor_jobs is None else _whole_number("compressor_jobs", compressor_jobs, 1,
                                                                      _lumasift.MAX_COMPRESSOR_JOBS)
    timeout = 0 if compressor_timeout is None else _whole_number("compressor_timeout", compressor_timeout, 1,
                                                                 _lumasift.MAX_COMPRESSOR_TIMEOUT)
    return input_path, compressor_jobs, timeout


def forward(rgb: ArrayLike, transform: Union[int, str], rdls_mode: int = 0, iterations: int = 0, *,
            bit_depth: Optional[int] = None, progress: Optional[Callable[[str], None]] = None,
            engine: str = "fast", input_path: str = "", compressor: Optional[str] = None,
            compressor_jobs: Optional[int] = None, compressor_timeout: Optional[int] = None,
            maxval: Optional[int] = None) -> ForwardResult:
    """Transforms ``rgb``, with the filters a search chooses when ``rdls_mode`` is not 0.

    ``rgb``: H x W x 3 integers of any strides, or what ``np.asarray`` makes them of (a nested
    list). ``transform``: a number (TRANSF_NR: 0, 1, 2, 3, 5) or a name (``"RGB"``, ``"RCT"``,
    ``"YCoCg-R"``, ``"RDgDb"``, ``"LDgEb"``, in any case). ``rdls_mode``: RDLS_MODE, 0 (no
    search), 1-3, 101-103, 201-203 or 1000 (the compressor script ``lumasift_extcompress.bat``
    of the current folder, or on PATH, or the built-in codec ``compressor`` names). ``iterations``:
    ITERATIONS, heuristic sweeps, or -1000 for the exhaustive search.
    ``bit_depth`` (1 to 16) defaults to 16 for uint16 arrays and to 8 for any other integer type;
    every sample must fit it, and with the transform's expansion bit a component may take 16
    bits at most (so 12-bit data in a uint16 array needs ``bit_depth=12`` for RCT, YCoCg-R,
    RDgDb and LDgEb).
    ``maxval`` (1 to 65535; not with ``bit_depth``), such as ``read_pnm`` gives, sets the bit
    depth as the tool sets it from its input's maxval: the bits of maxval (255: 8, 256 to 511:
    9, 4095: 12), against which the samples are checked, as the tool checks them.
    ``progress`` (a callable or None) receives the lines the tool prints during the search,
    each with its line feed; an exception it raises stops the run and is raised again.
    ``engine``: ``"fast"`` or ``"reference"`` (the same results, slower).
    ``input_path`` (a str or path) only goes into ``log_line``. ``compressor`` (None for the
    script, or a built-in codec this build has: ``"jpegls"``, ``"j2k"``, ``"jxl"``) is what
    prices a component in ``rdls_mode=1000``, as the tool's LUMASIFT_COMPRESSOR: a codec gives
    8 x the length of its encoding of the component as the script would be given it, in memory,
    with no file, no process and no turn in the folder. ``compressor_jobs`` (1 to 64, or None:
    one script at a time, a codec on every thread of the search) is how many components the
    compressor may measure at once, as the tool's LUMASIFT_COMPRESSOR_JOBS;
    ``compressor_timeout`` (1 to 86400 seconds, or None for no limit) ends a script run that
    takes longer, as the tool's LUMASIFT_COMPRESSOR_TIMEOUT.
    Whole numbers are ``int`` or NumPy integers.
    Calls from several threads at once give the results of each call alone; in
    ``rdls_mode=1000`` with the script, calls that share the current folder take turns.

    Returns a :class:`ForwardResult`. Raises :class:`Error` (a ValueError) for a bad argument or
    where the tool would have failed, KeyboardInterrupt on Ctrl-C.
    """
    number = _transform_number(transform)
    rdls_mode = _one_of("rdls_mode", rdls_mode, _RDLS_MODES)
    iterations = _whole_number("iterations", iterations)
    input_path, compressor_jobs, timeout = _run_options(engine, progress, input_path, compressor_jobs,
                                                        compressor_timeout)
    compressor = _compressor_name(compressor)
    rgb, bit_depth = _rgb_image(rgb, number, bit_depth, maxval)
    d = _lumasift.forward(rgb, number, rdls_mode, iterations,
                          bit_depth, engine, input_path, progress,
                          compressor_jobs, timeout, compressor)
    return _forward_result(d)


def _forward_result(d: dict) -> ForwardResult:
    return ForwardResult(
        components=d["components"], written=d["written"], maxvals=d["maxvals"],
        filters=np.array(d["filters"], dtype=np.int32), extra_bits=d["extra_bits"],
        packed_extra_bits=d["packed_extra_bits"], bits=d["bits"], log_line=d["log_line"],
        transform=d["transform"], rdls_mode=d["rdls_mode"], iterations=d["iterations"])


def inverse(written: Union[ForwardResult, Sequence[ArrayLike]], log_line: Optional[str] = None, *,
            bit_depth: Optional[int] = None, maxvals: Optional[Sequence[int]] = None) -> np.ndarray:
    """The H x W x 3 image back from a forward result, or from written components and their log line.

    ``written`` is a :class:`ForwardResult` (nothing else is given then), or the three components
    as read from the PGM files: 2-D arrays of one shape, of an integer dtype (float arrays are
    refused, even with whole values), or what ``np.asarray`` makes them of. ``log_line`` is the
    line the run logged (a trailing line feed is ignored). The components need the files'
    ``maxvals`` (three whole numbers), or the input's ``bit_depth`` (1 to 16, default 8) from
    which they follow; not both.

    Returns uint8 up to 8 bits, else uint16. Raises :class:`Error` for a bad argument or where
    ``lumasift_restore`` would have failed (with its message).
    """
    if isinstance(written, ForwardResult):
        if log_line is not None or bit_depth is not None or maxvals is not None:
            raise Error("inverse of a ForwardResult takes no log_line, bit_depth or maxvals; it has its own")
        return _lumasift.inverse(list(written.written), written.log_line, list(written.maxvals))
    if not isinstance(log_line, str):
        raise Error(f"log_line is {_shown(log_line)}; the str the run logged expected")
    log_line = log_line.rstrip("\r\n")
    components = _three("written", written, "a ForwardResult or three 2-D integer arrays")
    components = [_integer_array(f"written[{c}]", a, "(height, width)") for c, a in enumerate(components)]
    if len({a.shape for a in components}) != 1:
        shapes = ", ".join(str(a.shape) for a in components)
        raise Error(f"written has components of shapes {shapes}; one shape expected")
    if maxvals is None:
        depth = 8 if bit_depth is None else _whole_number("bit_depth", bit_depth, 1, _MAX_DEPTH)
        maxvals = [(1 << d) - 1 for d in _lumasift.written_depths(log_line, depth)]
    elif bit_depth is not None:
        raise Error("bit_depth and maxvals are both given; one of them expected")
    else:
        maxvals = [_whole_number(f"maxvals[{c}]", v) for c, v in
                   enumerate(_three("maxvals", maxvals, "three whole numbers"))]
    return _lumasift.inverse(components, log_line, maxvals)


def _three(name: str, value: Any, expected: str) -> list:
    """The three items of a sequence parameter."""
    try:
        items = list(value)
    except TypeError:
        raise Error(f"{name} is {_shown(value)}; {expected} expected") from None
    if len(items) != 3:
        raise Error(f"{name} has {len(items)} items; {expected} expected")
    return items


def estimate_bits(component: ArrayLike, rdls_mode: int, *, levels: Optional[int] = None,
                  extra_bits: int = 0, compressor: Optional[str] = None) -> float:
    """The estimated bits of one component, as the search prices it.

    ``component``: a 2-D array of an integer dtype (or what ``np.asarray`` makes one of).
    ``rdls_mode``: an estimating RDLS_MODE, 1-3, 101-103, 201-203 or 1000 (the compressor script
    of the current folder, or the built-in codec ``compressor`` names, as :func:`forward` takes
    it). ``levels`` (a power of two from 2 to 131072) is the component's
    nominal level count; by default the smallest that holds every sample. ``extra_bits`` (0 to
    2) widens the range: every sample must lie strictly between -(levels << extra_bits) and
    levels << extra_bits.

    Returns the estimate in bits (a float). Raises :class:`Error` for a bad argument.
    """
    values = _integer_array("component", component, "(height, width)")
    rdls_mode = _one_of("rdls_mode", rdls_mode, _ESTIMATE_MODES)
    extra_bits = _whole_number("extra_bits", extra_bits, 0, 2)
    compressor = _compressor_name(compressor)
    if levels is None:
        largest = int(np.abs(values.astype(np.int64)).max())
        levels = 2
        while levels <= largest and levels < _MAX_LEVELS:
            levels *= 2
    else:
        levels = _integer("levels", levels)
        if not 2 <= levels <= _MAX_LEVELS or levels & (levels - 1):
            raise Error(f"levels is {levels}; a power of two from 2 to {_MAX_LEVELS} expected")
    bound = (levels << extra_bits) - 1
    outside = _first_outside(values, -bound, bound)
    if outside is not None:
        value, where = outside
        raise Error(f"sample {value} {where} is outside -{bound} to {bound}, "
                    f"the range of levels {levels} with extra_bits {extra_bits}")
    return _lumasift.estimate_bits(values, rdls_mode, levels, extra_bits, compressor)


def parse_log_line(line: str) -> dict:
    """The fields of a log line, checked as lumasift_restore checks them (with its messages).

    ``line`` is a str; a trailing line feed is ignored. Returns a dict with ``transform``,
    ``rdls_mode``, ``iterations`` (ints), ``extra_bits`` (three ints), ``packed_extra_bits``,
    ``filters`` (3 x 3 nested lists, [lifting step - 1][component - 1]) and ``log_line`` (the line
    written again from the fields). The input path is not returned.
    """
    if not isinstance(line, str):
        raise Error(f"line is {_shown(line)}; a str expected")
    return _lumasift.parse_log_line(line.rstrip("\r\n"))


def format_log_line(transform: int, rdls_mode: int, iterations: int, extra_bits: Sequence[int],
                    filters: ArrayLike, input_path: str = "") -> str:
    """The line the tool logs for a run of these settings, extra bits (three, 0 to 2) and filters
    (3 x 3, [lifting step - 1][component - 1]), without the line feed; ``parse_log_line`` reads it back."""
    extra = [_whole_number(f"extra_bits[{c}]", v, 0, 2) for c, v in
             enumerate(_three("extra_bits", extra_bits, "three whole numbers"))]
    table = np.asarray(filters)
    if table.shape != (3, 3) or table.dtype.kind not in "iu":
        raise Error(f"filters has shape {table.shape} and dtype {table.dtype}; 3 x 3 integers expected")
    return _lumasift.format_log_line(_text("input_path", input_path), _transform_number(transform),
                                     _one_of("rdls_mode", rdls_mode, _RDLS_MODES),
                                     _whole_number("iterations", iterations), extra, table.tolist())


def _codec_name(codec: Any) -> str:
    if not isinstance(codec, str) or codec not in CODECS:
        shown = repr(codec) if isinstance(codec, str) else _shown(codec)
        raise Error(f"codec is {shown}; one of {', '.join(map(repr, CODECS))} expected")
    return codec


def _compressor_name(compressor: Any) -> str:
    """The compressor of rdls_mode=1000 as the library takes it: "" for the script (None)."""
    if compressor is None:
        return ""
    if not isinstance(compressor, str) or compressor not in CODECS:
        shown = repr(compressor) if isinstance(compressor, str) else _shown(compressor)
        raise Error(f"compressor is {shown}; None (the script) or one of {', '.join(map(repr, CODECS))} expected")
    return compressor


def available_codecs() -> Tuple[str, ...]:
    """The names of the built-in codecs that this build has."""
    return tuple(c for c in CODECS if _lumasift.codec_available(c))


def compress(samples: ArrayLike, codec: str, maxval: int, *, color: str = "none",
             interleave: str = "line") -> bytes:
    """The lossless encoding of ``samples`` by a built-in codec: "jpegls", "j2k" or "jxl".

    ``samples`` is an H x W array (one component) or H x W x 3 (RGB) of integers (any
    array-like, any integer dtype and strides), every sample from 0 to ``maxval`` (1 to 65535).
    j2k and jxl code as the shipped scripts j2k.sh and jxl.sh do. ``color`` ("none", "hp1",
    "hp2", "hp3") is JPEG-LS's colour transformation of an RGB array of 8 or 16 bits;
    ``interleave`` ("line", "sample") how JPEG-LS codes the three components of an RGB array
    in its one scan.
    """
    codec = _codec_name(codec)
    maxval = _whole_number("maxval", maxval, 1, 65535)
    array = _grey_or_rgb("samples", samples, maxval, "(height, width) or (height, width, 3)")
    if not isinstance(color, str) or color not in ("none", "hp1", "hp2", "hp3"):
        shown = repr(color) if isinstance(color, str) else _shown(color)
        raise Error(f"color is {shown}; 'none', 'hp1', 'hp2' or 'hp3' expected")
    if not isinstance(interleave, str) or interleave not in ("line", "sample"):
        shown = repr(interleave) if isinstance(interleave, str) else _shown(interleave)
        raise Error(f"interleave is {shown}; 'line' or 'sample' expected")
    return _lumasift.compress(array, codec, maxval, color, interleave)


def decompress(data: Union[bytes, bytearray, memoryview], codec: str) -> Tuple[np.ndarray, int]:
    """``(samples, maxval)`` back from ``compress``: samples as uint16, H x W or H x W x 3.

    jpegls and j2k give back the maxval that was coded; jxl keeps only the depth n of the
    samples, so its maxval comes back as 2^n - 1.
    """
    codec = _codec_name(codec)
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise Error(f"data is {_shown(data)}; bytes expected")
    return _lumasift.decompress(bytes(data), codec)


def _path(name: str, value: Any) -> str:
    """A str or path naming a file."""
    try:
        text = os.fspath(value)
    except TypeError:
        text = None
    if not isinstance(text, str) or not text:
        raise Error(f"{name} is {_shown(value)}; a file's name (a str or path) expected")
    return text


def read_pnm(path: Union[str, os.PathLike]) -> Tuple[np.ndarray, int]:
    """A binary PPM (P6) or PGM (P5) file, read as the tool reads its input: ``(array, maxval)``.

    ``array`` is H x W x 3 for P6 and H x W for P5: uint8 up to maxval 255, else uint16 (the
    file's two-byte samples, most significant byte first, as native integers). ``maxval`` (1 to
    65535) is the header's, as ``forward(..., maxval=maxval)`` and ``write_pnm`` take it. The
    header is read by the tool's grammar; P6 samples are checked against the bit depth of
    maxval, as the tool checks its input, P5 samples against maxval, as ``lumasift_restore``
    checks a component; nothing may follow the raster. Raises :class:`Error` with the tools'
    messages ("Cannot open input", "Bad P?M header 1" to "Bad P?M header 7", "Error reading val",
    "Read val out of bpp", "Read val above maxval", "Error infile too long"), or "Bad input
    format - P3, not PGM P5 or PPM P6" for another kind of file.
    """
    return _lumasift.read_pnm(_path("path", path), False)


def read_ppm(path: Union[str, os.PathLike]) -> Tuple[np.ndarray, int]:
    """A binary PPM (P6) file read as the tool reads its input: ``(rgb, bit_depth)``.

    As ``read_pnm``, but P5 is refused ("Bad input format - not PPM P6") and the second item is
    the bit depth (1 to 16) that follows from the file's maxval, as ``forward(rgb, ...,
    bit_depth=bit_depth)`` takes it.
    """
    rgb, maxval = _lumasift.read_pnm(_path("path", path), True)
    return rgb, _lumasift.sample_bits(maxval)


def write_pnm(path: Union[str, os.PathLike], array: ArrayLike, maxval: int) -> None:
    """Writes ``array`` as a binary PGM (P5, H x W) or PPM (P6, H x W x 3) file, byte for byte as the tool writes.

    ``array``: integers of any dtype and strides (or what ``np.asarray`` makes them of), every
    sample from 0 to ``maxval`` (1 to 65535). The header is "P5" or "P6", a line feed, the width
    and height, a line feed, maxval and a line feed; a sample takes one byte up to maxval 255,
    else two, most significant first. A component of a :class:`ForwardResult` is written as the
    tool writes it with ``write_pnm(path, result.written[c], result.maxvals[c])``. As the tool's
    outputs, the file is written under a temporary name beside it and put in place only when it
    is whole: on an error ("Cannot open output", ...) an existing file is left as it was.
    """
    path = _path("path", path)
    maxval = _whole_number("maxval", maxval, 1, 65535)
    samples = _grey_or_rgb("array", array, maxval, "(height, width) for P5 or (height, width, 3) for P6")
    _lumasift.write_pnm(path, np.ascontiguousarray(samples, dtype=np.uint16), maxval)


def write_run(result: ForwardResult, components: Sequence[Union[str, os.PathLike]],
              log: Union[str, os.PathLike]) -> None:
    """Writes a forward result's three components as PGM files and appends its log line, as the tool does.

    ``components`` names the three files (in the transform's output order), ``log`` the filters
    log. As with the tool, outputs that name one another are refused before anything is written,
    each component is written under a temporary name beside its file, and the three files are
    replaced and the line appended together or not at all: on an error (with the tool's message,
    such as "Cannot open output" or "Two outputs are the same file") every existing file is left
    as it was.
    """
    if not isinstance(result, ForwardResult):
        raise Error(f"result is {_shown(result)}; a ForwardResult expected")
    paths = [_path(f"components[{c}]", p) for c, p in
             enumerate(_three("components", components, "three file names"))]
    _lumasift.write_run(list(result.written), list(result.maxvals), paths, _path("log", log), result.log_line)


#: The measures ``choose`` prices candidates with: the entropy RDLS_MODEs and the built-in codecs.
MEASURES = tuple(m["number"] for m in RDLS_MODES if m["measure"] not in (None, "compressor")) + CODECS


@dataclass(frozen=True)
class Candidate:
    """One row of the table of ``choose``.

    Fields: ``transform``, ``rdls_mode``, ``iterations`` (the candidate); ``bits`` (float, its
    three written components priced by the measure) and ``bpp`` (bits per pixel), both None
    where it was skipped; ``skipped`` (why, or None); ``chosen`` (True for the one chosen);
    ``line`` (the line ``lumasift_choose`` prints for it, without the line feed).
    """

    transform: int
    rdls_mode: int
    iterations: int
    bits: Optional[float]
    bpp: Optional[float]
    skipped: Optional[str]
    chosen: bool
    line: str


def _measure_text(measure: Any) -> str:
    """The measure as the library reads it ("3", "jpegls"); a codec this build lacks is refused."""
    allowed = "one of " + ", ".join(repr(m) for m in MEASURES)
    if isinstance(measure, str):
        if measure not in CODECS:
            raise Error(f"measure is {measure!r}; {allowed} expected")
        text = measure
    else:
        number = _integer("measure", measure, allowed)
        if number not in MEASURES:
            raise Error(f"measure is {number}; {allowed} expected")
        text = str(number)
    try:
        _lumasift.check_measure(text)
    except Error as e:
        raise _error(f"measure is {measure!r}: {e}", e.code) from None
    return text


def _transform_list(transforms: Any) -> list:
    if isinstance(transforms, (str, bytes)) or not hasattr(transforms, "__iter__"):
        raise Error(f"transforms is {_shown(transforms)}; a sequence of transform names or numbers expected")
    numbers = [_transform_number(t) for t in transforms]
    if not numbers:
        raise Error("transforms is empty; at least one transform expected")
    for k, number in enumerate(numbers):
        if number in numbers[:k]:
            raise Error(f"transforms lists {number} ({_lumasift.transform_name(number)}) twice; each once expected")
    return numbers


def _setting_list(settings: Any) -> list:
    expected = "a sequence of (rdls_mode, iterations) pairs expected"
    if isinstance(settings, (str, bytes)) or not hasattr(settings, "__iter__"):
        raise Error(f"settings is {_shown(settings)}; {expected}")
    pairs = []
    for k, setting in enumerate(settings):
        if isinstance(setting, (str, bytes)) or not hasattr(setting, "__len__") or len(setting) != 2:
            raise Error(f"settings[{k}] is {_shown(setting)}; an (rdls_mode, iterations) pair expected")
        pair = (_one_of(f"settings[{k}] rdls_mode", setting[0], _RDLS_MODES),
                _whole_number(f"settings[{k}] iterations", setting[1]))
        if pair in pairs:
            raise Error(f"settings lists {pair} twice; each once expected")
        pairs.append(pair)
    if not pairs:
        raise Error(f"settings is empty; {expected}")
    return pairs


def choose(rgb: ArrayLike, transforms: Sequence[Union[int, str]] = (0, 1, 2, 3, 5),
           settings: Sequence[Tuple[int, int]] = ((0, 0), (3, 1)), measure: Union[int, str] = 3, *,
           bit_depth: Optional[int] = None, progress: Optional[Callable[[str], None]] = None,
           engine: str = "fast", input_path: str = "", compressor_jobs: int = 1,
           compressor_timeout: Optional[int] = None, max_parallel: int = 0,
           maxval: Optional[int] = None) -> Tuple[ForwardResult, Tuple[Candidate, ...]]:
    """The candidate transform x setting whose written components ``measure`` prices lowest.

    Every transform of ``transforms`` (numbers or names, each once) runs with every setting of
    ``settings`` ((rdls_mode, iterations) pairs, each once), transform by transform, as
    ``forward`` runs it; the three components each written are priced by ``measure``: an
    entropy RDLS_MODE (1, 2, 3, 101-103, 201-203) or a built-in codec ("jpegls", "j2k", "jxl",
    8 x its bytes). The fewest bits win, the earlier of equal candidates; a transform that would
    widen a component past 16 bits is skipped. ``rgb``, ``bit_depth``, ``maxval``, ``engine``,
    ``input_path``, ``compressor_jobs`` and ``compressor_timeout`` are as for ``forward`` (the
    bit depth only has to fit the samples); ``progress`` receives each candidate's line as
    ``lumasift_choose`` prints it; ``max_parallel`` (0: as the machine allows) bounds the
    candidates run at once. The choice is the same with any number.

    Returns ``(result, table)``: the chosen candidate's :class:`ForwardResult` (what
    ``lumasift_choose`` writes) and a tuple of :class:`Candidate`, in table order. Raises
    :class:`Error` for a bad argument, or where no candidate is left (every one skipped).
    """
    numbers = _transform_list(transforms)
    pairs = _setting_list(settings)
    measure = _measure_text(measure)
    input_path, compressor_jobs, timeout = _run_options(engine, progress, input_path, compressor_jobs,
                                                        compressor_timeout)
    max_parallel = _whole_number("max_parallel", max_parallel, 0)
    rgb, bit_depth = _rgb_image(rgb, 0, bit_depth, maxval)
    d, rows, chosen = _lumasift.choose(rgb, bit_depth, numbers, pairs, measure, engine, input_path, progress,
                                       compressor_jobs, timeout, max_parallel)
    table = tuple(Candidate(transform=r["transform"], rdls_mode=r["rdls_mode"], iterations=r["iterations"],
                            bits=r["bits"], bpp=r["bpp"], skipped=r["skipped"], chosen=k == chosen, line=r["line"])
                  for k, r in enumerate(rows))
    return _forward_result(d), table
