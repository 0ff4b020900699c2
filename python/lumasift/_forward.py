"""forward, inverse, the estimate of a component and the log line."""

from __future__ import annotations

import json
import os
from collections.abc import Mapping
from dataclasses import dataclass
from typing import Any, Callable, Optional, Sequence, Tuple, Union

import numpy as np
from numpy.typing import ArrayLike

from . import _lumasift
from ._lumasift import Error, MissingFileError
from ._checks import (_ESTIMATE_MODES, _MAX_DEPTH, _MAX_LEVELS, _RDLS_MODES, _compressor_name, _integer, _integer_array,
                      _first_outside, _one_of, _packing, _rgb_image, _run_options, _shown, _text, _three, _threads,
                      _transform_number, _whole_number)


@dataclass(frozen=True)
class PackingTables:
    """The level tables of a packed run: each channel's used levels, which its samples were mapped to
    the indices 0, 1, 2, ... of before the transform.

    Fields: ``bit_depth`` (of the image as given), ``packed_depth`` (the fewest bits that hold the
    largest index of the three channels, at least 1: the depth the transform ran at), ``levels``
    (three ascending uint16 arrays, R, G, B) and ``bits`` (the exact bits of the tables' code in the
    run's record, which every price with packing includes).
    """

    bit_depth: int
    packed_depth: int
    levels: Tuple[np.ndarray, np.ndarray, np.ndarray]
    bits: int


def _tables(d: Optional[dict]) -> Optional[PackingTables]:
    if d is None:
        return None
    return PackingTables(bit_depth=d["bit_depth"], packed_depth=d["packed_depth"], levels=tuple(d["levels"]),
                         bits=d["bits"])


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
    packing
        The :class:`PackingTables` where the run packed the image's levels (``packing="on"``, or
        ``"auto"`` where packing priced lower), else None. The components are then those of the
        packed image, ``bits`` includes the tables' bits, and ``log_line`` is the self-describing
        record ("lumasift-record 1 ...") with the tables and the run's checksums.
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
    packing: Optional[PackingTables] = None


def forward(rgb: ArrayLike, transform: Union[int, str], rdls_mode: int = 0, iterations: int = 0, *,
            bit_depth: Optional[int] = None, progress: Optional[Callable[[str], None]] = None,
            engine: str = "fast", input_path: str = "", compressor: Optional[str] = None,
            compressor_jobs: Optional[int] = None, compressor_timeout: Optional[int] = None,
            maxval: Optional[int] = None, threads: Optional[int] = None, packing: str = "off") -> ForwardResult:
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
    ``threads`` (1 to ``MAX_THREADS``, or None or 0: as many as the machine allows, its CPU
    affinity and its cgroup quota, as the tool's LUMASIFT_THREADS) is the most threads the call
    computes on at once, the search's and the compressor's included; the result is the same
    with any number.
    ``packing``: ``"off"`` (default, as the tool runs), ``"on"`` (each channel's used levels mapped to
    0, 1, 2, ... before the transform, which then runs at the depth of the levels in use, so a 16-bit
    image of few levels takes every transform) or ``"auto"`` (where one pass over the image finds that
    packing lowers the depth or some channel uses at most half of the levels between its least and
    greatest sample, the run is made both ways and the packed one kept only where its price with the
    tables is strictly lower: ``bits`` where the search measures every pixel, else the MED entropy of
    the components); see ``ForwardResult.packing``. The record keeps the input's maxval
    (``maxval``, else 2^bit_depth - 1).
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
    threads = _threads(threads)
    packing = _packing(packing)
    rgb, bit_depth = _rgb_image(rgb, number, bit_depth, maxval, packing)
    d = _lumasift.forward(rgb, number, rdls_mode, iterations,
                          bit_depth, engine, input_path, progress,
                          compressor_jobs, timeout, compressor, threads, packing, maxval)
    return _forward_result(d)


def _forward_result(d: dict) -> ForwardResult:
    return ForwardResult(
        components=d["components"], written=d["written"], maxvals=d["maxvals"],
        filters=np.array(d["filters"], dtype=np.int32), extra_bits=d["extra_bits"],
        packed_extra_bits=d["packed_extra_bits"], bits=d["bits"], log_line=d["log_line"],
        transform=d["transform"], rdls_mode=d["rdls_mode"], iterations=d["iterations"], packing=_tables(d["packing"]))


def pack_levels(rgb: ArrayLike, *, bit_depth: Optional[int] = None,
                maxval: Optional[int] = None) -> Tuple[np.ndarray, PackingTables]:
    """``rgb`` with each channel's used levels mapped to 0, 1, 2, ..., as ``forward(packing="on")``
    packs it: ``(packed, tables)``, the packed H x W x 3 array (uint8 up to 8 bits, else uint16) and
    its :class:`PackingTables`. ``rgb``, ``bit_depth`` and ``maxval`` are as for :func:`forward`.
    A codec coding ``packed`` and the tables' ``bits`` is the codec alone on the packed image."""
    rgb, bit_depth = _rgb_image(rgb, 0, bit_depth, maxval)
    packed, tables = _lumasift.pack_levels(rgb, bit_depth)
    return packed, _tables(tables)


def unpack_levels(packed: ArrayLike, tables: PackingTables) -> np.ndarray:
    """The image back from ``packed`` (H x W x 3 indices) and its :class:`PackingTables`."""
    if not isinstance(tables, PackingTables):
        raise Error(f"tables is {_shown(tables)}; the PackingTables of pack_levels or a ForwardResult expected")
    array = _integer_array("packed", packed, "(height, width, 3)", 3)
    largest = (1 << tables.packed_depth) - 1
    outside = _first_outside(array, 0, largest)
    if outside is not None:
        value, where = outside
        raise Error(f"packed sample {value} {where} is outside 0 to {largest}, the tables' packed depth")
    return _lumasift.unpack_levels(array, tables.bit_depth, [list(map(int, l)) for l in tables.levels])


def inverse(written: Union[ForwardResult, Sequence[ArrayLike]], log_line: Optional[str] = None, *,
            bit_depth: Optional[int] = None, maxvals: Optional[Sequence[int]] = None,
            check: Any = None, threads: Optional[int] = None) -> np.ndarray:
    """The H x W x 3 image back from a forward result, or from written components and their log line.

    ``written`` is a :class:`ForwardResult` (nothing else is given then), or the three components
    as read from the PGM files: 2-D arrays of one shape, of an integer dtype (float arrays are
    refused, even with whole values), or what ``np.asarray`` makes them of. ``log_line`` is the
    line the run logged (a trailing line feed is ignored). The components need the files'
    ``maxvals`` (three whole numbers), or the input's ``bit_depth`` (1 to 16, default 8) from
    which they follow; not both.

    ``check``: the run report of the tool's run (``LUMASIFT_REPORT``), as ``json.load`` reads it
    (a dict) or its file's path, as ``lumasift_restore --check`` takes it: the components must
    match its checksums before the inverse and the image after it, or :class:`Error` says which
    does not. A report path that does not exist raises :class:`MissingFileError`.
    ``threads``: as :func:`forward` takes it (the checksums are hashed side by side).

    Returns uint8 up to 8 bits, else uint16. Raises :class:`Error` for a bad argument or where
    ``lumasift_restore`` would have failed (with its message).
    """
    report = _report_text(check)
    threads = _threads(threads)
    if isinstance(written, ForwardResult):
        if log_line is not None or bit_depth is not None or maxvals is not None:
            raise Error("inverse of a ForwardResult takes no log_line, bit_depth or maxvals; it has its own")
        return _lumasift.inverse(list(written.written), written.log_line, list(written.maxvals), report, threads)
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
    return _lumasift.inverse(components, log_line, maxvals, report, threads)


def _report_text(check: Any) -> Optional[bytes]:
    """The run report's text for inverse(check=...): None, a dict as json.load reads it, or a file's path."""
    if check is None:
        return None
    if isinstance(check, Mapping):
        try:
            return json.dumps(check).encode("utf-8")
        except (TypeError, ValueError) as e:
            raise Error(f"check is a dict that is not JSON ({e}); the run report as json.load reads it expected")
    try:
        path = os.fspath(check)
    except TypeError:
        path = None
    if not isinstance(path, str):
        raise Error(f"check is {_shown(check)}; the run report (a dict, as json.load reads it) or its path expected")
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError as e:
        raise MissingFileError(e.errno, e.strerror, path) from None
    except OSError as e:
        raise Error(f"check is {path!r}, which cannot be read: {e.strerror}") from None


def estimate_bits(component: ArrayLike, rdls_mode: int, *, levels: Optional[int] = None,
                  extra_bits: int = 0, compressor: Optional[str] = None, threads: Optional[int] = None) -> float:
    """The estimated bits of one component, as the search prices it.

    ``component``: a 2-D array of an integer dtype (or what ``np.asarray`` makes one of).
    ``rdls_mode``: an estimating RDLS_MODE, 1-3, 101-103, 201-203 or 1000 (the compressor script
    of the current folder, or the built-in codec ``compressor`` names, as :func:`forward` takes
    it). ``levels`` (a power of two from 2 to 131072) is the component's
    nominal level count; by default the smallest that holds every sample. ``extra_bits`` (0 to
    2) widens the range: every sample must lie strictly between -(levels << extra_bits) and
    levels << extra_bits. ``threads``: as :func:`forward` takes it.

    Returns the estimate in bits (a float). Raises :class:`Error` for a bad argument.
    """
    values = _integer_array("component", component, "(height, width)")
    rdls_mode = _one_of("rdls_mode", rdls_mode, _ESTIMATE_MODES)
    extra_bits = _whole_number("extra_bits", extra_bits, 0, 2)
    compressor = _compressor_name(compressor)
    threads = _threads(threads)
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
    return _lumasift.estimate_bits(values, rdls_mode, levels, extra_bits, compressor, threads)


def parse_log_line(line: str) -> dict:
    """The fields of a log line, checked as lumasift_restore checks them (with its messages).

    ``line`` is a str; a trailing line feed is ignored. Returns a dict with ``transform``,
    ``rdls_mode``, ``iterations`` (ints), ``extra_bits`` (three ints), ``packed_extra_bits``,
    ``filters`` (3 x 3 nested lists, [lifting step - 1][component - 1]) and ``log_line`` (the line
    written again from the fields); for the self-describing record of a packed run also ``packing``
    (the tables' ``bit_depth``, ``packed_depth``, ``levels`` and ``bits``) and ``maxval`` (the
    input's), both None for lumasift's line. The input path is not returned.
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
