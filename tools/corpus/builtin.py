"""lumasift's built-in JPEG-LS: through the program lumasift_codec, or in this process with the Python module.

Both code with the same library, so they give the same bytes. The module is
used where the tool takes the library from it (library.py: the interpreter
running the tool imports it, installed with pip or PYTHONPATH=build/python,
with NumPy) and it has the codec. lumasift_codec is always needed too: the
compressor script jpegls.sh runs it in RDLS_MODE 1000.
"""

import os
import subprocess
import tempfile

from .errors import RunError
from .library import HELPER

CODEC = "jpegls"
# The colour transformations and interleave modes a native row tries, and
# the depths that take a colour transformation (CharLS transforms samples
# of 8 and 16 bits only), in the order of Python's compress(color="best",
# interleave="best"), which the tests hold them to.
COLORS = ("none", "hp1", "hp2", "hp3")
INTERLEAVES = ("line", "sample")
COLOR_DEPTHS = (8, 16)
ERROR_PREFIX = "lumasift_codec ERROR: "
USAGE_HINT = " (lumasift_codec --help shows the usage)"


def native_variants(depth):
    """The (colour transformation, interleave mode) a native row of an RGB image of this depth tries, in order."""
    return [(c, i) for c in (COLORS if depth in COLOR_DEPTHS else COLORS[:1]) for i in INTERLEAVES]


def tool_problem(tool):
    """Why the program tool cannot code JPEG-LS (its own message), or None when it can.

    The probe codes a 1 x 1 grey image: a build without CharLS refuses
    the codec before reading anything.
    """
    with tempfile.TemporaryDirectory(prefix="lumasift-probe-") as tmp:
        with open(os.path.join(tmp, "probe.pgm"), "wb") as f:
            f.write(b"P5\n1 1\n255\n\x80")
        try:
            proc = subprocess.run([tool, "encode", CODEC, "probe.pgm", "probe.jls"], cwd=tmp,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        except (OSError, subprocess.SubprocessError) as e:
            return f"cannot run it: {e}"
    if proc.returncode == 0:
        return None
    lines = [ln.strip() for ln in proc.stderr.decode("utf-8", "replace").splitlines() if ln.strip()]
    text = lines[-1] if lines else f"exit status {proc.returncode}"
    text = text[len(ERROR_PREFIX):] if text.startswith(ERROR_PREFIX) else text
    return text[:-len(USAGE_HINT)] if text.endswith(USAGE_HINT) else text


class InProcess:
    """The module's compress and decompress between the PNM files of a run and the coded files."""

    def __init__(self, lib):
        self.lib = lib
        self.module = lib.module
        self.numpy = lib.numpy
        self.place = lib.place

    def compress(self, source, target, what, color=None, interleave=None):
        """Codes the PGM or PPM source into target; returns the bytes. color and interleave (a native row) are
        JPEG-LS's colour transformation and interleave mode of the RGB image."""
        samples, maxval = self.lib.read(source)
        return self.code(samples, maxval, target, what, color, interleave)

    def compress_joint(self, sources, target):
        """The three PGMs as one image of three channels at the largest depth, in one scan, line by line, no
        colour transformation: joint.sh's coding."""
        read = [self.lib.read(s) for s in sources]
        top = (1 << max(maxval for _, maxval in read).bit_length()) - 1
        samples = self.numpy.stack([s for s, _ in read], axis=2)
        return self.code(samples, top, target, "the joint image")

    def code(self, samples, maxval, target, what, color=None, interleave=None):
        options = {} if color is None else {"color": color}
        options.update({} if interleave is None else {"interleave": interleave})
        try:
            packed = self.module.compress(samples, CODEC, maxval, **options)
        except self.module.Error as e:
            raise RunError(f"{CODEC} of {what}: {e}")
        with open(target, "wb") as f:
            f.write(packed)
        return len(packed)

    def decode(self, source, target, what):
        """Decodes source into the PGM (PPM) target, written as lumasift_codec writes it."""
        with open(source, "rb") as f:
            packed = f.read()
        try:
            samples, maxval = self.module.decompress(packed, CODEC)
        except self.module.Error as e:
            raise RunError(f"cannot decode {what}: {e}")
        self.lib.write(target, samples, maxval, f"the decoded {what}")


def in_process(lib):
    """(InProcess or None, why not): the module's JPEG-LS where the library is the module's and has it."""
    if not hasattr(lib, "module"):
        return None, f"the library is {HELPER}'s, not the Python module's"
    if CODEC not in lib.module.available_codecs():
        return None, f"the Python module lumasift of {lib.place} was built without JPEG-LS"
    return InProcess(lib), None
