"""lumasift over NumPy arrays: reversible colour transforms with RDLS.

    import numpy as np, lumasift
    result = lumasift.forward(rgb, "RDgDb", rdls_mode=3, iterations=1)
    print(result.bits, result.filters)
    assert np.array_equal(lumasift.inverse(result), rgb)

``rgb`` is an H x W x 3 array of dtype uint8 or uint16 (any strides). The
search runs without the GIL; Ctrl-C stops it with KeyboardInterrupt. Errors
raise :class:`lumasift.Error` (a ValueError) with the tool's message.
"""

from dataclasses import dataclass
from typing import Callable, Optional, Sequence, Tuple, Union

import numpy as np

from . import _lumasift
from ._lumasift import Error

__all__ = ["CODECS", "Error", "ForwardResult", "TRANSFORMS", "available_codecs", "compress", "decompress",
           "estimate_bits", "forward", "inverse", "parse_log_line"]

#: Transform numbers by name, as TRANSF_NR takes them.
TRANSFORMS = {"RGB": 0, "RCT": 1, "YCoCg-R": 2, "RDgDb": 3, "LDgEb": 5}

#: The built-in lossless codecs, by name (each needs its library in the build).
CODECS = ("jpegls", "j2k", "jxl")


@dataclass(frozen=True)
class ForwardResult:
    """One forward run, as the command-line tool would have written it."""

    components: Tuple[np.ndarray, np.ndarray, np.ndarray]  #: signed int32 values, in output order
    written: Tuple[np.ndarray, np.ndarray, np.ndarray]  #: uint16 samples exactly as in the PGM files
    maxvals: Tuple[int, int, int]  #: the PGM files' maxval, 2^depth - 1
    filters: np.ndarray  #: 3 x 3, [lifting step - 1, component - 1]
    extra_bits: Tuple[int, int, int]  #: extra bits each component took
    packed_extra_bits: int  #: as logged: c1 * 16 | c2 * 4 | c3
    bits: Optional[float]  #: estimated bits of the chosen filters; None without a search
    log_line: str  #: the line the tool appends to its log (no line feed)
    transform: int
    rdls_mode: int
    iterations: int


def _transform_number(transform: Union[int, str]) -> int:
    if isinstance(transform, str):
        for name, number in TRANSFORMS.items():
            if name.lower() == transform.lower():
                return number
        raise Error(f"unknown transform {transform!r}: one of {', '.join(TRANSFORMS)}")
    if isinstance(transform, (bool, np.bool_)) or not isinstance(transform, (int, np.integer)):
        raise Error(f"transform must be a number or a name, not {type(transform).__name__}")
    return int(transform)


def forward(rgb: np.ndarray, transform: Union[int, str], rdls_mode: int = 0, iterations: int = 0, *,
            bit_depth: Optional[int] = None, progress: Optional[Callable[[str], None]] = None,
            engine: str = "fast", input_path: str = "", compressor_jobs: int = 1) -> ForwardResult:
    """Transforms ``rgb``, with the filters a search chooses when ``rdls_mode`` is not 0.

    ``bit_depth`` defaults to 8 for uint8 and 16 for uint16 arrays; every sample must fit it.
    ``progress`` receives the lines the tool prints during the search (each with its line feed).
    ``input_path`` only goes into ``log_line``. ``compressor_jobs`` (1 to 64) is how many runs of
    the compressor script ``rdls_mode=1000`` may have going at once, as the tool's
    LUMASIFT_COMPRESSOR_JOBS.
    """
    if not isinstance(rgb, np.ndarray):
        raise Error("rgb must be a NumPy array")
    d = _lumasift.forward(rgb, _transform_number(transform), int(rdls_mode), int(iterations),
                          None if bit_depth is None else int(bit_depth), engine, input_path, progress,
                          int(compressor_jobs))
    return ForwardResult(
        components=d["components"], written=d["written"], maxvals=d["maxvals"],
        filters=np.array(d["filters"], dtype=np.int32), extra_bits=d["extra_bits"],
        packed_extra_bits=d["packed_extra_bits"], bits=d["bits"], log_line=d["log_line"],
        transform=d["transform"], rdls_mode=d["rdls_mode"], iterations=d["iterations"])


def inverse(written: Union[ForwardResult, Sequence[np.ndarray]], log_line: Optional[str] = None, *,
            bit_depth: Optional[int] = None, maxvals: Optional[Sequence[int]] = None) -> np.ndarray:
    """The H x W x 3 image back from a forward result, or from written components and their log line.

    Written components (as read from the PGM files) need the files' ``maxvals``, or the input's
    ``bit_depth`` (default 8) from which they follow. The result is uint8 up to 8 bits, else uint16.
    """
    if isinstance(written, ForwardResult):
        return _lumasift.inverse(list(written.written), written.log_line, list(written.maxvals))
    if log_line is None:
        raise Error("inverse of written components needs their log line")
    components = list(written)
    if len(components) != 3:
        raise Error("three components are needed")
    if maxvals is None:
        depths = _lumasift.written_depths(log_line, 8 if bit_depth is None else int(bit_depth))
        maxvals = [(1 << d) - 1 for d in depths]
    return _lumasift.inverse(components, log_line, [int(v) for v in maxvals])


def estimate_bits(component: np.ndarray, rdls_mode: int, *, levels: Optional[int] = None,
                  extra_bits: int = 0) -> float:
    """The estimated bits of one component, as the search prices it.

    ``levels`` (a power of two) is the component's nominal level count; by default the smallest
    one that holds every sample in ``[-levels, levels)``, at least 2.
    """
    values = np.asarray(component)
    if values.ndim != 2:
        raise Error("a component must be a 2-D array")
    if levels is None:
        largest = int(np.abs(values.astype(np.int64)).max()) if values.size else 0
        levels = 2
        while levels <= largest:
            levels *= 2
    return _lumasift.estimate_bits(values, int(rdls_mode), int(levels), int(extra_bits))


def parse_log_line(line: str) -> dict:
    """The fields of a log line, checked as lumasift_restore checks them."""
    return _lumasift.parse_log_line(line.rstrip("\r\n"))


def _codec_name(codec: str) -> str:
    if not isinstance(codec, str):
        raise Error(f"codec must be a name ({', '.join(CODECS)}), not {type(codec).__name__}")
    return codec


def available_codecs() -> Tuple[str, ...]:
    """The names of the built-in codecs that this build has."""
    return tuple(c for c in CODECS if _lumasift.codec_available(c))


def compress(samples: np.ndarray, codec: str, maxval: int, *, color: str = "none",
             interleave: str = "line") -> bytes:
    """The lossless encoding of ``samples`` by a built-in codec: "jpegls", "j2k" or "jxl".

    ``samples`` is an H x W array (one component) or H x W x 3 (RGB) of any integer dtype,
    every sample from 0 to ``maxval`` (1 to 65535). j2k and jxl code as the shipped scripts
    j2k.sh and jxl.sh do. ``color`` ("none", "hp1", "hp2", "hp3") is JPEG-LS's colour
    transformation of an RGB array of 8 or 16 bits; ``interleave`` ("line", "sample") how
    JPEG-LS codes the three components of an RGB array in its one scan.
    """
    if not isinstance(samples, np.ndarray):
        raise Error(f"samples must be a NumPy array, not {type(samples).__name__}")
    if isinstance(maxval, (bool, np.bool_)) or not isinstance(maxval, (int, np.integer)):
        raise Error(f"maxval must be a whole number from 1 to 65535, not {maxval!r}")
    if not isinstance(color, str):
        raise Error(f"color must be one of none, hp1, hp2, hp3, not {type(color).__name__}")
    if not isinstance(interleave, str):
        raise Error(f"interleave must be line or sample, not {type(interleave).__name__}")
    return _lumasift.compress(samples, _codec_name(codec), int(maxval), color, interleave)


def decompress(data: Union[bytes, bytearray, memoryview], codec: str) -> Tuple[np.ndarray, int]:
    """``(samples, maxval)`` back from ``compress``: samples as uint16, H x W or H x W x 3.

    jpegls and j2k give back the maxval that was coded; jxl keeps only the depth n of the
    samples, so its maxval comes back as 2^n - 1.
    """
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise Error(f"data must be bytes, not {type(data).__name__}")
    return _lumasift.decompress(bytes(data), _codec_name(codec))
