"""lumasift's built-in JPEG-LS: through the program lumasift_codec, or in this process with the Python module.

Both code with the same library, so they give the same bytes. The module is
used where the interpreter running the tool imports it (installed with pip,
or PYTHONPATH=build/python) and it has the codec; it needs NumPy, which is
imported only here and only then. lumasift_codec is always needed too: the
compressor script jpegls.sh runs it in RDLS_MODE 1000.
"""

import os
import subprocess
import tempfile

from .pnm import raster, write_pnm
from .runlist import RunError, UsageError

CODEC = "jpegls"
# The colour transformations a native row tries, and the depths that take
# them (CharLS transforms samples of 8 and 16 bits only).
COLORS = ("none", "hp1", "hp2", "hp3")
COLOR_DEPTHS = (8, 16)
ERROR_PREFIX = "lumasift_codec ERROR: "
USAGE_HINT = " (lumasift_codec --help shows the usage)"


def native_colors(depth):
    """The colour transformations a native row of an RGB image of this depth tries, in order."""
    return COLORS if depth in COLOR_DEPTHS else COLORS[:1]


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


def find_module():
    """(the Python module lumasift, None) where this interpreter imports it with JPEG-LS, else (None, why)."""
    try:
        import lumasift
        import numpy
    except Exception as e:  # not installed, or built for another interpreter
        return None, f"the Python module lumasift does not import here ({type(e).__name__}: {e})"
    place = os.path.dirname(os.path.abspath(getattr(lumasift, "__file__", "") or "."))
    if not hasattr(lumasift, "compress") or not hasattr(lumasift, "available_codecs"):
        return None, f"the Python module lumasift of {place} has no codecs"
    if CODEC not in lumasift.available_codecs():
        return None, f"the Python module lumasift of {place} was built without JPEG-LS"
    return InProcess(lumasift, numpy, place), None


class InProcess:
    """The module's compress and decompress between the PNM files of a run and the coded files."""

    def __init__(self, module, numpy, place):
        self.module = module
        self.numpy = numpy
        self.place = place

    def compress(self, source, target, what, color=None):
        """Codes the PGM or PPM source into target; returns the bytes. With a colour transformation
        (a native row) the three components are coded sample by sample."""
        magic, width, height, maxval, data = raster(source)
        shape = (height, width, 3) if magic == "6" else (height, width)
        samples = self.numpy.frombuffer(data, dtype=">u2" if maxval > 255 else "u1").reshape(shape)
        options = {} if color is None else {"color": color, "interleave": "sample"}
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
        height, width = samples.shape[:2]
        data = samples.astype(">u2" if maxval > 255 else "u1").tobytes()
        write_pnm(target, "6" if samples.ndim == 3 else "5", width, height, maxval, data)


def in_process(choice):
    """(InProcess or None, why not) for --in-process choice: auto, yes (the module, or a usage error) or no."""
    if choice == "no":
        return None, "not asked for (--in-process no)"
    found, why = find_module()
    if found is None and choice == "yes":
        raise UsageError(f"--in-process yes: {why}")
    return found, why
