"""Transforms fitted to the image from Python: fit_transform's description, forward of it with RDLS and back
from the result or the record alone, choose with "fit", and what they refuse."""

import numpy as np
import pytest

import lumasift


def photo_like(height=40, width=48, seed=5):
    """Smooth, correlated channels with noise: an image a fitted member beats the five on."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    g = 60 + x * 2 + y + rng.integers(0, 6, (height, width))
    r = g * 3 // 4 + 30 + rng.integers(0, 6, (height, width))
    b = g // 2 + r // 4 + rng.integers(0, 4, (height, width))
    return np.clip(np.stack([r, g, b], axis=2), 0, 255).astype(np.uint8)


def test_a_fitted_description_runs_with_rdls_and_comes_back():
    rgb = photo_like()
    fitted = lumasift.fit_transform(rgb, threads=2)
    assert isinstance(fitted, lumasift.TransformDescription)
    assert str(fitted) == fitted.formulas and fitted.formulas.count(";") == 2
    assert fitted.bits <= fitted.best_table_bits
    assert fitted.parameter_bits == (0 if fitted.table_number is not None else 63)
    # The same at another thread count.
    assert lumasift.fit_transform(rgb, threads=1).steps == fitted.steps
    result = lumasift.forward(rgb, fitted, 3, 1)
    assert result.transform == -1 and result.description.steps == fitted.steps
    assert result.log_line.startswith("lumasift-record 1\tinput=\ttransform=fit\t")
    assert np.array_equal(lumasift.inverse(result), rgb)
    assert np.array_equal(lumasift.inverse(result.written, result.log_line, maxvals=result.maxvals), rgb)
    # A description from its steps alone is the same transform.
    again = lumasift.TransformDescription.from_steps(fitted.steps)
    assert str(again) == str(fitted)
    assert lumasift.forward(rgb, again, 3, 1).log_line == result.log_line


def test_choose_takes_fit_among_the_transforms():
    rgb = photo_like(seed=9)
    result, table = lumasift.choose(rgb, ["fit", 1], settings=[(0, 0)], packing="off")
    names = [c.name for c in table]
    assert names[-1] == "1" and names[0] == "fit"
    fit_rows = [c for c in table if c.description is not None]
    assert all(c.transform == -1 and c.parameter_bits == 63 for c in fit_rows)
    assert np.array_equal(lumasift.inverse(result), rgb)
    # The fitted row is priced with its parameters' bits on top of its components'.
    plain = lumasift.forward(rgb, fit_rows[0].description, 0, 0)
    c1, c2, c3 = (lumasift.estimate_bits(c, 3) for c in plain.components)
    entropy = (c1 + c2) + c3
    assert fit_rows[0].bits == entropy + 63


def test_refusals_name_what_is_wrong():
    rgb = photo_like()
    with pytest.raises(lumasift.Error, match="transforms lists fit twice; each once expected"):
        lumasift.choose(rgb, ["fit", 1, "FIT"])
    with pytest.raises(lumasift.Error, match="measure is 4; one of 1, 2, 3 expected"):
        lumasift.fit_transform(rgb, measure=4)
    with pytest.raises(lumasift.Error, match=r"steps\[1\] is"):
        lumasift.TransformDescription.from_steps([[1] * 13, [1], [1] * 13])
    with pytest.raises(lumasift.Error, match="step 1 replaces component 4: 1 to 3 expected"):
        lumasift.TransformDescription.from_steps([[4, 1] + [0] * 11] * 3)
    wide = lumasift.TransformDescription.from_steps(
        [[2, 1, 1, 0, 3, 0, 0, 0, 0, 0, 1, 0, 0], [1, -1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0],
         [3, -1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0]])
    with pytest.raises(lumasift.Error, match="may take values from"):
        lumasift.forward(rgb, wide)
