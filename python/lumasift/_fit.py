"""fit_transform: lifting steps fitted to the image, and the description a run takes."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Optional, Tuple

from numpy.typing import ArrayLike

from . import _lumasift
from ._lumasift import Error
from ._checks import _integer, _one_of, _rgb_image, _shown, _threads, _whole_number

Steps = Tuple[Tuple[int, ...], Tuple[int, ...], Tuple[int, ...]]


def _steps(value: Any) -> Steps:
    """Three steps of 13 whole numbers each, as the record writes them."""
    if isinstance(value, (str, bytes)) or not hasattr(value, "__len__") or len(value) != 3:
        raise Error(f"steps is {_shown(value)}; three steps of 13 whole numbers expected")
    steps = []
    for k, step in enumerate(value):
        if isinstance(step, (str, bytes)) or not hasattr(step, "__len__") or len(step) != 13:
            raise Error(f"steps[{k}] is {_shown(step)}; 13 whole numbers expected")
        steps.append(tuple(_integer(f"steps[{k}]", n, "whole numbers") for n in step))
    return tuple(steps)  # type: ignore[return-value]


@dataclass(frozen=True)
class TransformDescription:
    """A colour transform given by its three lifting steps, which ``forward`` takes in place of a
    number; ``str()`` of it is its three formulas, in the order they are applied
    ("c1 = R - G; c3 = B - G; c2 = G + ((c1 + c3) >> 2)").

    ``steps``: per step 13 whole numbers, as the run's record writes them: the component it
    replaces (1 to 3), its sign (1 or -1), the multiplier and shift of its output, then per
    component 1 to 3 the multiplier, shift and kind of its term (0: ``(x >> shift) * mul``, 1:
    ``-ceil(x / 2)``). ``formulas``: the same as text. Build one with :meth:`from_steps`.
    """

    steps: Steps
    formulas: str

    def __str__(self) -> str:
        return self.formulas

    @classmethod
    def from_steps(cls, steps: Any) -> "TransformDescription":
        """The description of ``steps`` (checked: a step that is not well formed is refused, naming it)."""
        checked = _steps(steps)
        return cls(steps=checked, formulas=_lumasift.transform_formulas(checked))


@dataclass(frozen=True, repr=False)
class FittedTransform(TransformDescription):
    """The transform ``fit_transform`` fitted to an image, a :class:`TransformDescription` with the fit's figures.

    ``table_number``: its number where it is one of the five (TRANSF_NR), else None. ``bits``: its
    estimate over the whole image; ``parameter_bits``: what its parameters cost a record (0 for a
    table entry, 63 for another member). ``best_table`` and ``best_table_bits``: the best of the five
    by the same estimate (never below ``bits``). ``members``: the next lowest members found, as
    :class:`TransformDescription` with their estimates, ``((description, bits), ...)``.
    ``seconds``: the search's wall time.
    """

    table_number: Optional[int] = None
    bits: float = 0.0
    parameter_bits: int = 0
    best_table: int = 0
    best_table_bits: float = 0.0
    members: Tuple[Tuple[TransformDescription, float], ...] = ()
    seconds: float = 0.0

    def __repr__(self) -> str:
        return f"FittedTransform({self.formulas!r}, bits={self.bits!r}, best_table={self.best_table!r})"


def fit_transform(rgb: ArrayLike, *, bit_depth: Optional[int] = None, maxval: Optional[int] = None,
                  measure: int = 3, rdls: bool = True, keep: int = 5,
                  threads: Optional[int] = None) -> FittedTransform:
    """The lifting transform fitted to ``rgb``: the member of a family that holds the five table
    transforms (any order in which the steps replace the components, signs, multipliers -16 to 16,
    shifts 0 to 4) whose components ``measure`` prices lowest, never above the best of the five.

    ``rgb``, ``bit_depth``, ``maxval`` and ``threads`` are as for ``forward``. ``measure``: the
    zero-order entropy of the samples (1), of their AVG (2) or MED (3, default) prediction errors,
    as RDLS_MODE 1-3 count them. ``rdls``: members leave room within 16 bits for RDLS's extra bits
    (False admits more at 15 and 16 bits, for runs with ``rdls_mode=0``). ``keep`` (1 to 64): the
    lowest members found, the fitted one first. Deterministic: the same at every thread count.

    Returns a :class:`FittedTransform`; ``forward(rgb, fitted, 3, 1)`` runs it with RDLS and
    ``inverse`` restores the result from the result or its ``log_line`` alone.
    """
    measure = _one_of("measure", measure, (1, 2, 3))
    if not isinstance(rdls, bool):
        raise Error(f"rdls is {_shown(rdls)}; True or False expected")
    keep = _whole_number("keep", keep, 1, 64)
    threads = _threads(threads)
    rgb, bit_depth = _rgb_image(rgb, 0, bit_depth, maxval, "on")
    d = _lumasift.fit_transform(rgb, bit_depth, measure, rdls, keep, threads)
    best = d["best"]

    def description(m: dict) -> TransformDescription:
        return TransformDescription(steps=tuple(tuple(s) for s in m["steps"]), formulas=m["formulas"])

    first = best[0]
    return FittedTransform(steps=description(first).steps, formulas=first["formulas"],
                           table_number=first["table_number"], bits=first["bits"],
                           parameter_bits=first["parameter_bits"], best_table=d["best_table_number"],
                           best_table_bits=d["best_table_bits"],
                           members=tuple((description(m), m["bits"]) for m in best[1:]), seconds=d["seconds"])
