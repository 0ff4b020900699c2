"""The binary PGM and PPM operations of a run: headers, rasters, and the split of a 3-channel image."""

import array
import os
import sys

from .runlist import RunError


def pnm_header(path):
    """(magic, width, height, maxval, raster offset) of a binary PGM or PPM."""
    with open(path, "rb") as f:
        head = f.read(4096)
    if len(head) < 2 or head[0:1] != b"P" or head[1:2] not in (b"5", b"6"):
        raise RunError(f"{os.path.basename(path)} is not a binary PGM or PPM")
    values, k = [], 2
    while len(values) < 3:
        while k < len(head) and (head[k:k + 1].isspace() or head[k:k + 1] == b"#"):
            if head[k:k + 1] == b"#":
                while k < len(head) and head[k:k + 1] not in (b"\n", b"\r"):
                    k += 1
            else:
                k += 1
        start = k
        while k < len(head) and head[k:k + 1].isdigit():
            k += 1
        if k == start:
            raise RunError(f"{os.path.basename(path)}: bad PNM header")
        values.append(int(head[start:k]))
    if k >= len(head) or not head[k:k + 1].isspace():
        raise RunError(f"{os.path.basename(path)}: bad PNM header")
    return head[1:2].decode(), values[0], values[1], values[2], k + 1


def raster(path):
    """(magic, width, height, maxval, raster bytes) of a binary PGM or PPM, the raster cut to its size."""
    magic, width, height, maxval, offset = pnm_header(path)
    size = width * height * (3 if magic == "6" else 1) * (2 if maxval > 255 else 1)
    with open(path, "rb") as f:
        f.seek(offset)
        data = f.read(size)
    if len(data) != size:
        raise RunError(f"{os.path.basename(path)}: raster too short")
    return magic, width, height, maxval, data


def same_raster(path_a, path_b):
    """Whether two PNM files hold the same size and the same raster bytes."""
    _, wa, ha, _, off_a = pnm_header(path_a)
    _, wb, hb, _, off_b = pnm_header(path_b)
    if (wa, ha) != (wb, hb):
        return False
    with open(path_a, "rb") as a, open(path_b, "rb") as b:
        a.seek(off_a)
        b.seek(off_b)
        while True:
            x, y = a.read(1 << 20), b.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def write_pnm(path, magic, width, height, maxval, data):
    """A binary PGM or PPM with the plainest header, as lumasift writes its components."""
    with open(path, "wb") as f:
        f.write(b"P%s\n%d %d\n%d\n" % (magic.encode(), width, height, maxval))
        f.write(data)


def canonical_ppm(source, target):
    """Copies the PPM source with the plainest header: what the codec alone is measured on."""
    magic, width, height, maxval, data = raster(source)
    if magic != "6":
        raise RunError(f"{os.path.basename(source)} is not a colour image")
    write_pnm(target, magic, width, height, maxval, data)


def _samples(data, wide):
    """The samples of a raster as integers, two-byte samples read most significant first."""
    if not wide:
        return data
    values = array.array("H", data)
    if sys.byteorder == "little":
        values.byteswap()
    return values


def _write_channel(target, width, height, top, channel, what):
    """The samples channel as the PGM target with maxval top; fails when a sample is above it."""
    if channel and max(channel) > top:
        raise RunError(f"{what} holds samples above its maxval {top}")
    if top > 255:
        out = array.array("H", channel)
        if sys.byteorder == "little":
            out.byteswap()
        out = out.tobytes()
    else:
        out = array.array("B", channel).tobytes()
    write_pnm(target, "5", width, height, top, out)


def split_ppm(source, maxvals, targets):
    """Writes channel k of the PPM source as the PGM targets[k] with maxval maxvals[k].

    Fails when a sample of a channel is above its component's maxval: the
    channel cannot then be that component.
    """
    magic, width, height, _, data = raster(source)
    if magic != "6":
        raise RunError(f"{os.path.basename(source)} is not a 3-channel image")
    samples = _samples(data, len(data) > 3 * width * height)
    for k, (top, target) in enumerate(zip(maxvals, targets)):
        _write_channel(target, width, height, top, samples[k::3], f"channel {k + 1}")


def set_maxval(path, top, what):
    """Gives the PGM at path the maxval top, its samples unchanged; fails when they do not fit."""
    magic, width, height, _, data = raster(path)
    if magic != "5":
        raise RunError(f"{os.path.basename(path)} is not a PGM")
    _write_channel(path, width, height, top, _samples(data, len(data) > width * height), what)
