"""The programs a run starts: lumasift and lumasift_restore, the PNG converter, and how they are run."""

import os
import re
import shutil
import subprocess

from .errors import RunError, UsageError
from .library import library

# The folder that holds this package: tools/ of the project's source tree,
# or share/lumasift/ where cmake --install put it, with the compressor
# scripts beside it in extcompress/.
PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
INSTALLED = os.path.isdir(os.path.join(PACKAGE_PARENT, "extcompress"))
PROJECT_DIR = None if INSTALLED else os.path.dirname(PACKAGE_PARENT)
SCRIPT_DIR = (os.path.join(PACKAGE_PARENT, "extcompress") if INSTALLED
              else os.path.join(PROJECT_DIR, "examples", "extcompress"))
NO_CONVERTER = "no PNG converter found: install netpbm (pngtopnm) or ImageMagick"


def project_version():
    """The version project(lumasift VERSION ...) of the source tree's CMakeLists.txt sets (where installed, the
    launcher has it written in), or "unknown"."""
    try:
        with open(os.path.join(PROJECT_DIR or "", "CMakeLists.txt"), encoding="utf-8") as f:
            match = re.search(r"^project\(lumasift VERSION ([0-9]+(?:\.[0-9]+)*)\b", f.read(), re.M)
    except OSError:
        match = None
    return match.group(1) if match else "unknown"


PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def find_tool(given, name, launcher, option=None):
    """The absolute path of lumasift, lumasift_restore or lumasift_codec.

    As given (with the option named option, by default --<last word of
    name>), else beside the launcher (where cmake --install puts them all),
    else build/ of the source tree, else on PATH.
    """
    if given:
        path = shutil.which(given) if os.sep not in given else given
        if not path or not os.access(path, os.X_OK):
            raise UsageError(f"{given} is not an executable program")
        return os.path.abspath(path)
    places = [os.path.dirname(launcher)] + ([] if INSTALLED else [os.path.join(PROJECT_DIR, "build")])
    for place in places:
        path = os.path.join(place, name)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    path = shutil.which(name)
    if path:
        return os.path.abspath(path)
    raise UsageError(f"{name} not found: build it (make build) or give {option or '--' + name.split('_')[-1]} PATH")


def is_imagemagick(program):
    try:
        out = subprocess.run([program, "-version"], stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=30).stdout
    except (OSError, subprocess.SubprocessError):
        return False
    # A real ImageMagick opens its version text with this; stand-ins and
    # other programs of the same name do not.
    return out.startswith(b"Version: ImageMagick")


def find_converter(choice):
    """(name, argv prefix, writes to stdout) of the PNG converter, or None."""
    if choice in ("auto", "pngtopnm"):
        path = shutil.which("pngtopnm")
        if path:
            return ("pngtopnm", [path], True)
        if choice == "pngtopnm":
            raise UsageError("pngtopnm not found (Debian package netpbm)")
    if choice in ("auto", "imagemagick"):
        for program in ("magick", "convert"):
            path = shutil.which(program)
            if path and is_imagemagick(path):
                return ("ImageMagick " + program, [path], False)
        if choice == "imagemagick":
            raise UsageError("ImageMagick not found (Debian package imagemagick)")
    return None


def last_lines(text, count=3):
    lines = [ln.strip() for ln in text.decode("utf-8", "replace").splitlines() if ln.strip()]
    return " / ".join(lines[-count:])


def run_program(argv, cwd, what, stdout=None, env=None):
    """Runs argv in cwd (with env, where given); a program that cannot start or is killed fails the run."""
    try:
        proc = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL,
                              stdout=stdout if stdout is not None else subprocess.PIPE,
                              stderr=subprocess.PIPE, env=env)
    except OSError as e:
        raise RunError(f"{what}: cannot run {argv[0]}: {e.strerror}")
    if proc.returncode < 0:
        raise RunError(f"{what}: killed by signal {-proc.returncode}")
    return proc


def is_png(image):
    with open(image, "rb") as f:
        return f.read(8) == PNG_SIGNATURE


def png_pixels(image):
    """The width x height of a PNG's header (its IHDR chunk), or None where it has none."""
    with open(image, "rb") as f:
        head = f.read(24)
    if len(head) < 24 or head[:8] != PNG_SIGNATURE or head[12:16] != b"IHDR":
        return None
    return int.from_bytes(head[16:20], "big") * int.from_bytes(head[20:24], "big")


def convert_png(image, work, converter):
    """The PNG image as work/input.ppm."""
    if converter is None:
        raise RunError(NO_CONVERTER)
    name, argv, to_stdout = converter
    target = os.path.join(work, "input.ppm")
    if to_stdout:
        with open(target, "wb") as out:
            proc = run_program(argv + [image], work, name, stdout=out)
    else:
        proc = run_program(argv + [image, "ppm:" + target], work, name)
    if proc.returncode != 0 or not os.path.isfile(target) or os.path.getsize(target) == 0:
        raise RunError(f"{name} cannot convert the PNG: {last_lines(proc.stderr) or 'no output'}")
    if library().header(target)[0] != "6":
        raise RunError("the PNG is grey-scale, not a colour image")
    return target
