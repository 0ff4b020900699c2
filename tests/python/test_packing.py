"""Level packing from Python: forward(packing=...), pack_levels and unpack_levels, the record's tables and their
bits, and what they refuse."""

import numpy as np
import pytest

import lumasift


def sparse16(height=12, width=10, seed=3):
    """5-bit content with noise scaled to 16 bits: at most 32 of 65,536 levels a channel."""
    rng = np.random.default_rng(seed)
    levels = rng.integers(0, 32, size=(height, width, 3))
    return (levels * 65535 // 31).astype(np.uint16)


def record_field(line, name):
    return next(f.split("=", 1)[1] for f in line.split("\t")[1:] if f.startswith(name + "="))


@pytest.mark.parametrize("transform", [1, 2, 3, 5])
def test_a_sixteen_bit_sparse_image_takes_every_transform_and_comes_back(transform):
    rgb = sparse16()
    with pytest.raises(lumasift.Error, match="would write a component of 1[78] bits"):
        lumasift.forward(rgb, transform, 3, 1)
    result = lumasift.forward(rgb, transform, 3, 1, packing="on")
    tables = result.packing
    assert (tables.bit_depth, tables.packed_depth) == (16, 5)
    line = result.log_line
    assert line.startswith("lumasift-record 1\t")
    # The tables' bits that the price counts are those the record stores.
    assert int(record_field(line, "table_bits")) == tables.bits
    assert record_field(line, "maxval") == "65535"
    # Back from the result, and from the written components and the record alone.
    assert np.array_equal(lumasift.inverse(result), rgb)
    back = lumasift.inverse(result.written, line, maxvals=result.maxvals)
    assert back.dtype == np.uint16 and np.array_equal(back, rgb)
    # The run of the packed image at its depth, as any image of that depth.
    packed, alone = lumasift.pack_levels(rgb)
    assert (alone.bit_depth, alone.packed_depth, alone.bits) == (tables.bit_depth, tables.packed_depth, tables.bits)
    assert all(np.array_equal(a, b) for a, b in zip(alone.levels, tables.levels))
    plain = lumasift.forward(packed, transform, 3, 1, bit_depth=5)
    assert all(np.array_equal(a, b) for a, b in zip(plain.components, result.components))


def test_pack_levels_round_trips_and_auto_keeps_dense_images_plain():
    rgb = sparse16(seed=7)
    packed, tables = lumasift.pack_levels(rgb)
    assert packed.dtype == np.uint8 and int(packed.max()) < (1 << tables.packed_depth)
    for c in range(3):
        assert np.array_equal(tables.levels[c], np.unique(rgb[:, :, c]))
    assert np.array_equal(lumasift.unpack_levels(packed, tables), rgb)
    # Every level of every channel: auto gives the very run of packing off.
    k = np.arange(256).reshape(16, 16)
    dense = np.stack([k, k * 7 % 256, 255 - k], axis=2).astype(np.uint8)
    off = lumasift.forward(dense, 3, 3, 1)
    auto = lumasift.forward(dense, 3, 3, 1, packing="auto")
    assert auto.packing is None and auto.log_line == off.log_line
    assert all(np.array_equal(a, b) for a, b in zip(auto.written, off.written))


def test_packing_refusals():
    rgb = sparse16()
    with pytest.raises(lumasift.Error, match=r"^packing is 'yes' \(str\); one of 'off', 'on', 'auto' expected$"):
        lumasift.forward(rgb, 0, packing="yes")
    packed, tables = lumasift.pack_levels(rgb)
    wrong = packed.astype(np.uint16)
    wrong[0, 0, 1] = 1 << tables.packed_depth
    with pytest.raises(lumasift.Error, match="is outside 0 to 31, the tables' packed depth"):
        lumasift.unpack_levels(wrong, tables)
    with pytest.raises(lumasift.Error, match="the PackingTables of pack_levels or a ForwardResult expected"):
        lumasift.unpack_levels(packed, {"levels": tables.levels})
