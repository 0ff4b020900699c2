"""What makes two runs the same: the run key, a checksum of the versions of the programs and of the codec (its
programs' versions, its scripts' checksums), the run's options and the image's checksum.

A run whose result file in OUT/runs/ holds its key and a result whose round
trip was verified is not run again (--resume, the default).
"""

import hashlib
import json
import os
import re
import shutil
import subprocess

from .codec import CODECS, JOINT_SCRIPT
from .programs import SCRIPT_DIR
from .runlist import AUTO

# How a program says its version: its arguments and the text that holds it (for cjxl without the CPU's features
# in brackets, so that the hosts of one cluster agree). A program not named here stands for itself by the
# checksum of its file.
VERSION_PROBES = {
    "lumasift": (["--version"], r"^lumasift v\. \S+"),
    "lumasift_restore": (["--version"], r"^lumasift_restore \S+"),
    "lumasift_choose": (["--version"], r"^lumasift_choose \S+"),
    "lumasift_codec": (["--version"], r"^lumasift_codec \S+"),
    "gzip": (["--version"], r"^gzip \S+"),
    "opj_compress": (["-h"], r"library v\S+"),
    "cjxl": (["--version"], r"^cjxl v\S+"),
}


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def program_version(program):
    """The version a program prints, or (one that prints none) the checksum of its file."""
    probe = VERSION_PROBES.get(os.path.basename(program))
    if probe is not None:
        try:
            proc = subprocess.run([program] + probe[0], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            found = re.search(probe[1], (proc.stdout + proc.stderr).decode("utf-8", "replace"), re.M)
            if found:
                return found.group(0)
        except (OSError, subprocess.SubprocessError):
            pass
    return f"{os.path.basename(program)} sha256 {file_digest(program)}"


def codec_version(codec, codec_tool=None):
    """What identifies the coding of a codec: its programs' versions and its scripts' checksums."""
    programs = [shutil.which(t) for t in CODECS[codec].tools if t != "perl"] + [codec_tool]
    scripts = [CODECS[codec].script, "decode.sh"] + ([JOINT_SCRIPT] if CODECS[codec].joint else [])
    return {"programs": [program_version(p) for p in programs if p],
            "scripts": {s: file_digest(os.path.join(SCRIPT_DIR, s)) for s in scripts}}


class RunKeys:
    """The run keys of one study: cfg's programs, codec and options, and each image's checksum (once)."""

    def __init__(self, cfg):
        programs = [cfg.lumasift, cfg.restore]
        self.cfg = cfg
        # lumasift_choose makes the auto runs and the runs on the packed image.
        self.choose = program_version(cfg.choose) if cfg.choose else None
        self.fixed = {"programs": [program_version(p) for p in programs],
                      "codec": cfg.codec, "codec_options": cfg.codec_options,
                      "codec_version": codec_version(cfg.codec, cfg.coder.codec_tool),
                      "rdls_mode_1000": cfg.compressor or "script"}
        self.images = {}

    def image(self, path):
        path = os.path.abspath(path)
        if path not in self.images:
            try:
                self.images[path] = file_digest(path)
            except OSError as e:
                self.images[path] = f"unreadable: {e.strerror}"
        return self.images[path]

    def __call__(self, image, transform, mode, iterations, packed=False):
        parts = dict(self.fixed, image=self.image(image), run=[transform, mode, iterations] + (["packed"] if packed
                                                                                             else []))
        if transform == AUTO or packed:
            parts["lumasift_choose"] = self.choose
        if transform == AUTO:
            parts["candidates"] = {"transforms": self.cfg.auto_transforms, "settings": self.cfg.settings,
                                   "packing": self.cfg.choose_packing}
        return hashlib.sha256(json.dumps(parts, sort_keys=True).encode()).hexdigest()
