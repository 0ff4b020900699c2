"""The built-in codecs over arrays."""

from __future__ import annotations

from typing import Optional, Tuple, Union

import numpy as np
from numpy.typing import ArrayLike

from . import _lumasift
from ._lumasift import Error
from ._checks import CODECS, _codec_name, _grey_or_rgb, _shown, _threads, _whole_number, _word


def available_codecs() -> Tuple[str, ...]:
    """The names of the built-in codecs that this build has."""
    return tuple(c for c in CODECS if _lumasift.codec_available(c))


#: JPEG-LS's colour transformations and interleave modes, in the order ``"best"`` tries them.
_COLORS = ("none", "hp1", "hp2", "hp3")
_INTERLEAVES = ("line", "sample")
# CharLS transforms samples of 8 and 16 bits only.
_COLOR_DEPTHS = (8, 16)


def compress(samples: ArrayLike, codec: str, maxval: int, *, color: str = "none",
             interleave: str = "line", threads: Optional[int] = None) -> bytes:
    """The lossless encoding of ``samples`` by a built-in codec: "jpegls", "j2k" or "jxl".

    ``samples`` is an H x W array (one component) or H x W x 3 (RGB) of integers (any
    array-like, any integer dtype and strides), every sample from 0 to ``maxval`` (1 to 65535).
    j2k and jxl code as the shipped scripts j2k.sh and jxl.sh do. ``color`` ("none", "hp1",
    "hp2", "hp3") is JPEG-LS's colour transformation of an RGB array of 8 or 16 bits;
    ``interleave`` ("line", "sample") how JPEG-LS codes the three components of an RGB array
    in its one scan. ``"best"`` for either tries each of its values (the colour transformations
    the depth takes: all at 8 and 16 bits, none at others) and gives the fewest bytes, the
    first of equal ones in the order above, colour before interleave. ``threads``: as
    :func:`forward` takes it (a codec codes on one).

    The defaults are the codec alone with no colour transformation. A study of colour
    transforms compares with the codec at its best on the RGB image:
    ``color="best", interleave="best"`` is the baseline lumasift_corpus reports as ``native``
    (the field's usual one, HP's colour transformations sample by sample, is
    ``color="best", interleave="sample"``).
    """
    codec = _codec_name(codec)
    maxval = _whole_number("maxval", maxval, 1, 65535)
    array = _grey_or_rgb("samples", samples, maxval, "(height, width) or (height, width, 3)")
    threads = _threads(threads)
    color = _word("color", color, _COLORS + ("best",), "'none', 'hp1', 'hp2', 'hp3' or 'best'")
    interleave = _word("interleave", interleave, _INTERLEAVES + ("best",), "'line', 'sample' or 'best'")
    colors, interleaves = (color,), (interleave,)
    for name, value in (("colour transformation", color), ("interleave mode", interleave)):
        if value == "best":
            # As the library refuses any other value but the defaults.
            if codec != "jpegls":
                raise Error(f'{name} "best" is for jpegls only, not {codec}')
            if array.ndim != 3:
                raise Error(f'{name} "best" needs 3 components, not 1')
    if color == "best":
        colors = _COLORS if _lumasift.sample_bits(maxval) in _COLOR_DEPTHS else _COLORS[:1]
    if interleave == "best":
        interleaves = _INTERLEAVES
    best = None
    for c in colors:
        for i in interleaves:
            data = _lumasift.compress(array, codec, maxval, c, i, threads)
            if best is None or len(data) < len(best):
                best = data
    return best


def decompress(data: Union[bytes, bytearray, memoryview], codec: str, *,
               threads: Optional[int] = None) -> Tuple[np.ndarray, int]:
    """``(samples, maxval)`` back from ``compress``: samples as uint16, H x W or H x W x 3.

    jpegls and j2k give back the maxval that was coded; jxl keeps only the depth n of the
    samples, so its maxval comes back as 2^n - 1. ``threads``: as :func:`compress` takes it.
    """
    codec = _codec_name(codec)
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise Error(f"data is {_shown(data)}; bytes expected")
    return _lumasift.decompress(bytes(data), codec, _threads(threads))
