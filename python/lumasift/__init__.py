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

Errors raise :class:`lumasift.Error`, a ValueError; an input file that does
not exist raises :class:`lumasift.MissingFileError`, both a FileNotFoundError
and a lumasift.Error. The package checks what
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

from ._lumasift import ERROR_CODES, RDLS_MODES, TRANSFORM_TABLE, Error, MissingFileError, __version__
from ._checks import CODECS, PACKINGS, TRANSFORMS
from ._forward import (ForwardResult, PackingTables, estimate_bits, format_log_line, forward, inverse, pack_levels,
                       parse_log_line, unpack_levels)
from ._codecs import available_codecs, compress, decompress
from ._files import read_pnm, read_ppm, write_pnm, write_run
from ._choose import MEASURES, Candidate, choose

__all__ = ["CODECS", "Candidate", "ERROR_CODES", "Error", "ForwardResult", "MEASURES", "MissingFileError", "PACKINGS",
           "PackingTables", "RDLS_MODES", "TRANSFORMS",
           "TRANSFORM_TABLE", "__version__", "available_codecs", "choose", "compress", "decompress", "estimate_bits",
           "format_log_line", "forward", "inverse", "pack_levels", "parse_log_line", "read_pnm", "read_ppm",
           "unpack_levels", "write_pnm", "write_run"]

# What the private modules below define shows as the package's own, as in help(lumasift).
_PARTS = tuple(f"{__name__}.{part}" for part in ("_checks", "_forward", "_codecs", "_files", "_choose"))
for _name in __all__:
    if getattr(globals()[_name], "__module__", None) in _PARTS:
        globals()[_name].__module__ = __name__
del _name, _PARTS
