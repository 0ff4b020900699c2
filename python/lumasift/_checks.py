"""The checks of the package's arguments, with the messages that say what was given and what is allowed."""

from __future__ import annotations

import operator
import os
import reprlib
from typing import Any, Optional, Sequence, Tuple, Union

import numpy as np

from . import _lumasift
from ._lumasift import CODECS, RDLS_MODES, TRANSFORM_TABLE, Error

#: Transform numbers by name, as TRANSF_NR takes them.
TRANSFORMS = {t["name"]: t["number"] for t in TRANSFORM_TABLE}
_EXPANSION = {t["number"]: t["expansion"] for t in TRANSFORM_TABLE}

# CODECS: the built-in lossless codecs, by name (each needs its library in the build).
# RDLS_MODE: 0 (no search), the entropy estimates and 1000 (the compressor script).
_RDLS_MODES = tuple(m["number"] for m in RDLS_MODES)
_ESTIMATE_MODES = tuple(m["number"] for m in RDLS_MODES if m["measure"] is not None)
_INT32 = (-(1 << 31), (1 << 31) - 1)
_MAX_DEPTH = 16  # bits per sample of a PGM component
_MAX_LEVELS = 1 << 17  # a 16-bit input with its expansion bit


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


PACKINGS = ("off", "on", "auto")


def _packing(packing: Any) -> str:
    """`packing` checked: "off", "on" or "auto"."""
    if not isinstance(packing, str) or packing not in PACKINGS:
        raise Error(f"packing is {_shown(packing)}; one of 'off', 'on', 'auto' expected")
    return packing


def _rgb_image(rgb: Any, transform: int, bit_depth: Optional[int],
               maxval: Optional[int] = None, packing: str = "off") -> Tuple[np.ndarray, int]:
    """`rgb` as a uint8 or uint16 array whose samples fit its bit depth, and that depth: `bit_depth`,
    the depth of `maxval` (as the tool derives it from a PPM's maxval), or the dtype's. Where packing may
    narrow the samples, the transform's width is the library's to check, after packing."""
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
    if depth + expansion > _MAX_DEPTH and packing == "off":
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
    """A str or path with no line break (it goes into a log line, which is read from its right end, so tabs are
    kept)."""
    try:
        text = os.fspath(value)
    except TypeError:
        text = None
    if not isinstance(text, str):
        raise Error(f"{name} is {_shown(value)}; a str or path expected")
    if any(c in text for c in "\r\n"):
        raise Error(f"{name} is {text!r}; no line break expected, for the log line to be read back whole")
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


def _three(name: str, value: Any, expected: str) -> list:
    """The three items of a sequence parameter."""
    try:
        items = list(value)
    except TypeError:
        raise Error(f"{name} is {_shown(value)}; {expected} expected") from None
    if len(items) != 3:
        raise Error(f"{name} has {len(items)} items; {expected} expected")
    return items


def _word(name: str, value: Any, allowed: Sequence[str], expected: str) -> str:
    """`value`, one of the strs `allowed`; `expected` says which in the message."""
    if not isinstance(value, str) or value not in allowed:
        shown = repr(value) if isinstance(value, str) else _shown(value)
        raise Error(f"{name} is {shown}; {expected} expected")
    return value


def _codec_name(codec: Any) -> str:
    return _word("codec", codec, CODECS, f"one of {', '.join(map(repr, CODECS))}")


def _compressor_name(compressor: Any) -> str:
    """The compressor of rdls_mode=1000 as the library takes it: "" for the script (None)."""
    if compressor is None:
        return ""
    return _word("compressor", compressor, CODECS, f"None (the script) or one of {', '.join(map(repr, CODECS))}")


def _path(name: str, value: Any) -> str:
    """A str or path naming a file."""
    try:
        text = os.fspath(value)
    except TypeError:
        text = None
    if not isinstance(text, str) or not text:
        raise Error(f"{name} is {_shown(value)}; a file's name (a str or path) expected")
    return text


def _threads(threads: Any) -> int:
    """The thread budget of a call as the library takes it: 0 (None) for as many as the machine allows."""
    if threads is None:
        return 0
    return _whole_number("threads", threads, 0, _lumasift.MAX_THREADS)
