"""The real codecs, each through the compressor scripts (examples/extcompress/, or where installed).

A codec compresses the three components of a run one by one, or (the joint
codecs, joint.sh) as the three channels of one image with its own colour
transform off, and the RGB image alone for the native row; decode.sh brings
each file back (jxr without the maxval, which the run knows from lumasift's
record). jpegls and jpegls-joint are lumasift's built-in JPEG-LS: their
scripts run lumasift_codec, which the tool gives them as LUMASIFT_CODEC, or
they code in this process through the Python module (builtin.py), with the
same bytes.
"""

import os
import shutil
import subprocess
import tempfile
from dataclasses import dataclass

from .errors import RunError
from .library import library
from .programs import SCRIPT_DIR, last_lines, run_program

UNCOMPRESSED = "___uncompressed___.tmp"
COMPRESSED = "___compressed___.tmp"
JOINT_SCRIPT = "joint.sh"
EFFORT_VARIABLE = "LUMASIFT_JXL_EFFORT"  # jxl.sh's effort, where it is set
EFFORTS = range(1, 10)  # cjxl's


@dataclass(frozen=True)
class Codec:
    name: str
    script: str       # compresses one PGM or PPM: a component, RDLS_MODE 1000's trials, the native image
    decoder: str      # decode.sh's codec argument, and joint.sh's
    suffix: str
    tools: tuple      # programs the scripts need on PATH
    package: str      # the Debian package that has them
    joint: bool = False  # the components go to joint.sh as one image
    title: str = ""
    maxval_kept: bool = True  # decode.sh gives back the maxval (else 255 or 65535, the samples unchanged)
    builtin: bool = False  # lumasift's own codec: lumasift_codec (found as lumasift is), or in process
    effort: bool = False  # cjxl's effort applies (--jxl-effort)


JXL_TOOLS = ("cjxl", "djxl", "jxlinfo", "perl")
J2K_TOOLS = ("opj_compress", "opj_decompress")
CODECS = {c.name: c for c in (
    Codec("gzip", "gzip.sh", "gzip", "gz", ("gzip",), "gzip", title="gzip -9"),
    Codec("j2k", "j2k.sh", "j2k", "j2k", J2K_TOOLS, "libopenjp2-tools", title="lossless JPEG 2000"),
    Codec("j2k-joint", "j2k.sh", "j2k", "j2k", J2K_TOOLS + ("perl",), "libopenjp2-tools", joint=True,
          title="lossless JPEG 2000, components as one codestream"),
    Codec("jpegls", "jpegls.sh", "jpegls", "jls", (), "libcharls-dev", title="lossless JPEG-LS, built in",
          builtin=True),
    Codec("jpegls-joint", "jpegls.sh", "jpegls", "jls", ("perl",), "libcharls-dev", joint=True, builtin=True,
          title="lossless JPEG-LS, built in, components as one scan"),
    Codec("jxl", "jxl.sh", "jxl", "jxl", JXL_TOOLS, "libjxl-tools", title="lossless JPEG XL", effort=True),
    Codec("jxl-joint", "jxl.sh", "jxl", "jxl", JXL_TOOLS, "libjxl-tools", joint=True, effort=True,
          title="lossless JPEG XL, components as one image"),
    Codec("jxr", "jxr.sh", "jxr", "jxr", ("JxrEncApp", "JxrDecApp"), "libjxr-tools", title="lossless JPEG XR",
          maxval_kept=False),
)}


def missing_tools(codec):
    return [t for t in CODECS[codec].tools if not shutil.which(t)]


def script_path(codec):
    """The script that prices RDLS_MODE 1000's trials with this codec."""
    return os.path.join(SCRIPT_DIR, CODECS[codec].script)


def codec_options(codec, effort):
    """The codec_options column of a codec's rows: what was chosen beside the codec's defaults."""
    return f"effort {effort}" if effort is not None and CODECS[codec].effort else ""


def builtin_compressor(codec):
    """The built-in codec of lumasift whose coding of a component is the codec's script's, or None."""
    name = CODECS[codec].script[:-len(".sh")]
    return name if name in library().codecs else None


def mode_1000_compressor(lumasift, codec, effort=None):
    """(LUMASIFT_COMPRESSOR for lumasift's runs with this codec, why it is the script or None).

    The built-in codec that codes as the codec's script, where the program
    lumasift has it and no effort other than the script's default is asked
    for; else "" (the script, also over a caller's setting). lumasift reads
    the setting before its input, so a probe on a missing input shows
    whether it takes the codec.
    """
    name = builtin_compressor(codec)
    if name is None:
        return "", f"lumasift has no built-in {codec}"
    if effort is not None and CODECS[codec].effort:
        return "", f"--jxl-effort {effort}: the script, at that effort"
    with tempfile.TemporaryDirectory(prefix="lumasift-probe-") as tmp:
        try:
            proc = subprocess.run([lumasift, "0", "0", "0", "missing.ppm", "c1.pgm", "c2.pgm", "c3.pgm", "log.txt"],
                                  cwd=tmp, stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                                  env=dict(os.environ, LUMASIFT_COMPRESSOR=name))
        except (OSError, subprocess.SubprocessError) as e:
            return "", f"cannot run {lumasift}: {e}"
    refusal = last_lines(proc.stderr)
    if "LUMASIFT_COMPRESSOR must be" in refusal:
        return "", refusal.split("ERROR: ", 1)[-1]
    return name, None


def script_env(codec_tool, effort=None):
    """The environment of the scripts and of lumasift: ours, with LUMASIFT_CODEC where the codec is built in and
    the JPEG XL effort where one is asked for (None: ours as it is)."""
    extra = {} if codec_tool is None else {"LUMASIFT_CODEC": codec_tool}
    if effort is not None:
        extra[EFFORT_VARIABLE] = str(effort)
    return dict(os.environ, **extra) if extra else None


class Coder:
    """How the runs code with one codec: its scripts, or (a built-in codec) the module in this process.

    codec_tool is lumasift_codec's path for a built-in codec (else None),
    in_process the module's InProcess (else None), effort cjxl's (None: the
    script's default).
    """

    def __init__(self, codec, codec_tool=None, in_process=None, effort=None):
        self.codec = codec
        self.codec_tool = codec_tool
        self.in_process = in_process
        self.env = script_env(codec_tool, effort if CODECS[codec].effort else None)

    def compress(self, work, source, target, what, color=None, interleave=None):
        """Compresses the PNM file source into target (both in work); returns the bytes.

        The script runs under the external compressor's contract, exactly as
        lumasift runs it in RDLS_MODE 1000. color and interleave, for the
        native row of a built-in codec, are its colour transformation of the
        RGB image and how it codes the three components in its one scan.
        """
        if self.in_process is not None:
            return self.in_process.compress(os.path.join(work, source), os.path.join(work, target), what, color,
                                            interleave)
        for name in (UNCOMPRESSED, COMPRESSED):
            if os.path.exists(os.path.join(work, name)):
                os.remove(os.path.join(work, name))
        shutil.copyfile(os.path.join(work, source), os.path.join(work, UNCOMPRESSED))
        options = [] if color is None else ["--color", color]
        options += [] if interleave is None else ["--interleave", interleave]
        proc = run_program(["sh", script_path(self.codec)] + options, work, f"{self.codec} of {what}", env=self.env)
        packed = os.path.join(work, COMPRESSED)
        if not os.path.isfile(packed) or os.path.getsize(packed) == 0:
            raise RunError(f"{self.codec} wrote nothing for {what}: {last_lines(proc.stderr) or 'no message'}")
        os.replace(packed, os.path.join(work, target))
        os.remove(os.path.join(work, UNCOMPRESSED))
        return os.path.getsize(os.path.join(work, target))

    def compress_joint(self, work, sources, target):
        """The three PGMs of work as one image of three channels (joint.sh); returns the bytes."""
        if self.in_process is not None:
            return self.in_process.compress_joint([os.path.join(work, s) for s in sources], os.path.join(work, target))
        proc = run_program(["sh", os.path.join(SCRIPT_DIR, JOINT_SCRIPT), CODECS[self.codec].decoder] + list(sources)
                           + [target], work, self.codec, env=self.env)
        path = os.path.join(work, target)
        if proc.returncode != 0 or not os.path.isfile(path) or os.path.getsize(path) == 0:
            raise RunError(f"{self.codec} wrote nothing: {last_lines(proc.stderr) or 'no message'}")
        return os.path.getsize(path)

    def decode(self, work, source, target, what):
        """Decodes source into the PNM file target (both in work) with decode.sh."""
        if self.in_process is not None:
            self.in_process.decode(os.path.join(work, source), os.path.join(work, target), what)
            return
        proc = run_program(["sh", os.path.join(SCRIPT_DIR, "decode.sh"), CODECS[self.codec].decoder, source, target],
                           work, f"decoding {what}", env=self.env)
        if proc.returncode != 0 or not os.path.isfile(os.path.join(work, target)):
            raise RunError(f"cannot decode {what}: {last_lines(proc.stderr) or 'no message'}")
