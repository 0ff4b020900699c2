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


def compress(samples: ArrayLike, codec: str, maxval: int, *, color: str = "none",
             interleave: str = "line", threads: Optional[int] = None) -> bytes:
    """The lossless encoding of ``samples`` by a built-in codec: "jpegls", "j2k" or "jxl".

    ``samples`` is an H x W array (one component) or H x W x 3 (RGB) of integers (any
    array-like, any integer dtype and strides), every sample from 0 to ``maxval`` (1 to 65535).
    j2k and jxl code as the shipped scripts j2k.sh and jxl.sh do. ``color`` ("none", "hp1",
    "hp2", "hp3") is JPEG-LS's colour transformation of an RGB array of 8 or 16 bits;
    ``interleave`` ("line", "sample") how JPEG-LS codes the three components of an RGB array
    in its one scan. ``threads``: as :func:`forward` takes it (a codec codes on one).
    """
    codec = _codec_name(codec)
    maxval = _whole_number("maxval", maxval, 1, 65535)
    array = _grey_or_rgb("samples", samples, maxval, "(height, width) or (height, width, 3)")
    color = _word("color", color, ("none", "hp1", "hp2", "hp3"), "'none', 'hp1', 'hp2' or 'hp3'")
    interleave = _word("interleave", interleave, ("line", "sample"), "'line' or 'sample'")
    return _lumasift.compress(array, codec, maxval, color, interleave, _threads(threads))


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
