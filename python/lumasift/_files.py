"""PGM and PPM files, read and written as the tools read and write them."""

from __future__ import annotations

import os
from typing import Sequence, Tuple, Union

import numpy as np
from numpy.typing import ArrayLike

from . import _lumasift
from ._lumasift import Error
from ._checks import _grey_or_rgb, _path, _shown, _three, _whole_number
from ._forward import ForwardResult


def read_pnm(path: Union[str, os.PathLike]) -> Tuple[np.ndarray, int]:
    """A binary PPM (P6) or PGM (P5) file, read as the tool reads its input: ``(array, maxval)``.

    ``array`` is H x W x 3 for P6 and H x W for P5: uint8 up to maxval 255, else uint16 (the
    file's two-byte samples, most significant byte first, as native integers). ``maxval`` (1 to
    65535) is the header's, as ``forward(..., maxval=maxval)`` and ``write_pnm`` take it. The
    header is read by the tool's grammar; P6 samples are checked against the bit depth of
    maxval, as the tool checks its input, P5 samples against maxval, as ``lumasift_restore``
    checks a component; nothing may follow the raster. A file that does not exist raises
    :class:`MissingFileError` (a FileNotFoundError and an :class:`Error`); another that cannot
    be opened, :class:`Error` "Cannot open input 'PATH': REASON". Other errors raise
    :class:`Error` with the tools' messages ("Bad P?M header 1" to "Bad P?M header 7", "Error reading val",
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
