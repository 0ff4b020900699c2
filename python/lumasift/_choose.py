"""choose: the cheapest of candidate transforms and settings."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Callable, Optional, Sequence, Tuple, Union

from numpy.typing import ArrayLike

from . import _lumasift
from ._lumasift import RDLS_MODES, Error
from ._checks import (CODECS, _RDLS_MODES, _error, _integer, _one_of, _packing, _rgb_image, _run_options, _shown,
                      _threads, _transform_number, _whole_number)
from ._forward import ForwardResult, _forward_result


#: The measures ``choose`` prices candidates with: the entropy RDLS_MODEs and the built-in codecs.
MEASURES = tuple(m["number"] for m in RDLS_MODES if m["measure"] not in (None, "compressor")) + CODECS


@dataclass(frozen=True)
class Candidate:
    """One row of the table of ``choose``.

    Fields: ``transform``, ``rdls_mode``, ``iterations`` (the candidate); ``packed`` (whether it ran
    with the image's levels packed); ``bits`` (float, its three written components priced by the
    measure, and a packed candidate's packing tables) and ``bpp`` (bits per pixel), both None
    where it was skipped; ``skipped`` (why, or None); ``chosen`` (True for the one chosen);
    ``line`` (the line ``lumasift_choose`` prints for it, without the line feed).
    """

    transform: int
    rdls_mode: int
    iterations: int
    packed: bool
    bits: Optional[float]
    bpp: Optional[float]
    skipped: Optional[str]
    chosen: bool
    line: str


def _measure_text(measure: Any) -> str:
    """The measure as the library reads it ("3", "jpegls"); a codec this build lacks is refused. An entropy
    RDLS_MODE may be given as a number or as its digits ("3")."""
    allowed = "one of " + ", ".join(repr(m) for m in MEASURES)
    if isinstance(measure, str) and measure.isascii() and measure.isdigit() and int(measure) in MEASURES:
        text = str(int(measure))
    elif isinstance(measure, str):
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
           maxval: Optional[int] = None, threads: Optional[int] = None,
           packing: str = "auto") -> Tuple[ForwardResult, Tuple[Candidate, ...]]:
    """The candidate transform x setting whose written components ``measure`` prices lowest.

    Every transform of ``transforms`` (numbers or names, each once) runs with every setting of
    ``settings`` ((rdls_mode, iterations) pairs, each once), transform by transform, as
    ``forward`` runs it; the three components each written are priced by ``measure``: an
    entropy RDLS_MODE (1, 2, 3, 101-103, 201-203, as a number or its digits, 3 or "3") or a
    built-in codec ("jpegls", "j2k", "jxl", 8 x its bytes). The fewest bits win, the earlier of equal candidates; a transform that would
    widen a component past 16 bits is skipped. ``rgb``, ``bit_depth``, ``maxval``, ``engine``,
    ``input_path``, ``compressor_jobs`` and ``compressor_timeout`` are as for ``forward`` (the
    bit depth only has to fit the samples); ``progress`` receives each candidate's line as
    ``lumasift_choose`` prints it; ``max_parallel`` (0: as the thread budget allows) bounds the
    candidates run at once; ``threads`` (as for ``forward``) is the budget of every thread of
    the call, the candidates' searches included. The choice is the same with any number.
    ``packing`` as ``lumasift_choose -p``: ``"auto"`` (default: where one pass over the image finds
    packing worth trying, every candidate runs unpacked and packed), ``"on"`` (every candidate
    packed) or ``"off"``; a packed candidate's bits include its tables (``ForwardResult.packing``).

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
    threads = _threads(threads)
    packing = _packing(packing)
    rgb, bit_depth = _rgb_image(rgb, 0, bit_depth, maxval)
    d, rows, chosen = _lumasift.choose(rgb, bit_depth, numbers, pairs, measure, engine, input_path, progress,
                                       compressor_jobs, timeout, max_parallel, threads, packing, maxval)
    table = tuple(Candidate(transform=r["transform"], rdls_mode=r["rdls_mode"], iterations=r["iterations"],
                            packed=r["packed"], bits=r["bits"], bpp=r["bpp"], skipped=r["skipped"], chosen=k == chosen, line=r["line"])
                  for k, r in enumerate(rows))
    return _forward_result(d), table
