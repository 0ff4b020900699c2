"""The real codecs, each through the compressor scripts (examples/extcompress/, or where installed).

A codec compresses the three components of a run one by one, or (jxl-joint)
as the three channels of one image, and the RGB image alone for the native
row; decode.sh brings each file back (jxr without the maxval, which the run
knows from the log line).
"""

import os
import shutil
from dataclasses import dataclass

from .programs import SCRIPT_DIR, last_lines, run_program
from .runlist import RunError

UNCOMPRESSED = "___uncompressed___.tmp"
COMPRESSED = "___compressed___.tmp"


@dataclass(frozen=True)
class Codec:
    name: str
    script: str       # compresses one PGM or PPM: a component, RDLS_MODE 1000's trials, the native image
    decoder: str      # decode.sh's codec argument
    suffix: str
    tools: tuple      # programs the scripts need
    package: str      # the Debian package that has them
    joint: bool = False  # the components go to jxl-joint.sh as one image
    title: str = ""
    maxval_kept: bool = True  # decode.sh gives back the maxval (else 255 or 65535, the samples unchanged)


JXL_TOOLS = ("cjxl", "djxl", "jxlinfo", "perl")
CODECS = {c.name: c for c in (
    Codec("gzip", "gzip.sh", "gzip", "gz", ("gzip",), "gzip", title="gzip -9"),
    Codec("j2k", "j2k.sh", "j2k", "j2k", ("opj_compress", "opj_decompress"), "libopenjp2-tools",
          title="lossless JPEG 2000"),
    Codec("jxl", "jxl.sh", "jxl", "jxl", JXL_TOOLS, "libjxl-tools", title="lossless JPEG XL"),
    Codec("jxl-joint", "jxl.sh", "jxl", "jxl", JXL_TOOLS, "libjxl-tools", joint=True,
          title="lossless JPEG XL, components as one image"),
    Codec("jxr", "jxr.sh", "jxr", "jxr", ("JxrEncApp", "JxrDecApp"), "libjxr-tools", title="lossless JPEG XR",
          maxval_kept=False),
)}


def missing_tools(codec):
    return [t for t in CODECS[codec].tools if not shutil.which(t)]


def script_path(codec):
    """The script that prices RDLS_MODE 1000's trials with this codec."""
    return os.path.join(SCRIPT_DIR, CODECS[codec].script)


def compress(codec, work, source, target, what):
    """Compresses the PNM file source into target (both in work) with the codec's script; returns the bytes.

    The script runs under the external compressor's contract, exactly as
    lumasift runs it in RDLS_MODE 1000.
    """
    for name in (UNCOMPRESSED, COMPRESSED):
        if os.path.exists(os.path.join(work, name)):
            os.remove(os.path.join(work, name))
    shutil.copyfile(os.path.join(work, source), os.path.join(work, UNCOMPRESSED))
    proc = run_program(["sh", script_path(codec)], work, f"{codec} of {what}")
    packed = os.path.join(work, COMPRESSED)
    if not os.path.isfile(packed) or os.path.getsize(packed) == 0:
        raise RunError(f"{codec} wrote nothing for {what}: {last_lines(proc.stderr) or 'no message'}")
    os.replace(packed, os.path.join(work, target))
    os.remove(os.path.join(work, UNCOMPRESSED))
    return os.path.getsize(os.path.join(work, target))


def compress_joint(work, sources, target):
    """The three PGMs of work as one JPEG XL image (jxl-joint.sh); returns the bytes."""
    proc = run_program(["sh", os.path.join(SCRIPT_DIR, "jxl-joint.sh")] + list(sources) + [target], work,
                       "jxl-joint")
    path = os.path.join(work, target)
    if proc.returncode != 0 or not os.path.isfile(path) or os.path.getsize(path) == 0:
        raise RunError(f"jxl-joint wrote nothing: {last_lines(proc.stderr) or 'no message'}")
    return os.path.getsize(path)


def decode(codec, work, source, target, what):
    """Decodes source into the PNM file target (both in work) with decode.sh."""
    proc = run_program(["sh", os.path.join(SCRIPT_DIR, "decode.sh"), CODECS[codec].decoder, source, target],
                       work, f"decoding {what}")
    if proc.returncode != 0 or not os.path.isfile(os.path.join(work, target)):
        raise RunError(f"cannot decode {what}: {last_lines(proc.stderr) or 'no message'}")
