"""Transforms, settings and images, and the runs they make.

The transforms and the RDLS_MODEs are the library's (library.py); `native`
is the codec alone on the RGB image.
"""

import hashlib
import os

from .errors import InputError, UsageError
from .library import library

NATIVE = "native"
# The automatic choices: `auto MED`, the candidate lumasift_choose -m 3 picks
# among the transforms x settings of the report (a run of its own), and
# `auto CODEC`, the candidate the codec itself codes into the fewest bytes,
# the codec alone among them (derived from the candidates' rows).
AUTO = "auto"
AUTO_MED = "auto MED"
AUTO_CODEC = "auto CODEC"
AUTO_NAMES = (AUTO_MED, AUTO_CODEC)
# A run on the image with its levels packed (level packing): the codec alone on
# the packed image is `native+packing`, a transform x setting its packed form.
PACKED = "packed"
NATIVE_PACKED = "native+packing"
RGB = 0  # the transform that changes nothing: its lifting steps have no operand to filter
# The transform fitted to each image (lumasift_choose -t fit), a transform of
# its own in the rows; its number is the library's for a transform given by
# its steps, and it is written "fit" in lists, names and run files.
FIT = -1
FIT_NAME = "fit"
DEFAULT_SETTINGS = [(0, 0), (3, 1)]
IMAGE_SUFFIXES = (".ppm", ".png")


def transform_name(number):
    return FIT_NAME if number == FIT else library().transform_names[number]


def transform_token(number):
    """A transform as -t lists and lumasift_choose -t take it: its number, or fit."""
    return FIT_NAME if number == FIT else str(number)


def default_transforms():
    """native and every transform of the library."""
    return ",".join([NATIVE] + [str(t) for t in library().transform_names])


def input_problem(path, what="input"):
    """The message of an input file that cannot be opened for reading, naming it and the system's reason; or None."""
    try:
        with open(path, "rb"):
            return None
    except OSError as e:
        return f"Cannot open {what} '{path}': {e.strerror}"


def expand_images(paths, list_file):
    """The images in command-line order; a folder gives its .ppm and .png files by name."""
    entries = list(paths)
    if list_file:
        try:
            with open(list_file, encoding="utf-8") as f:
                for line in f:
                    line = line.strip()
                    if line and not line.startswith("#"):
                        entries.append(line)
        except OSError as e:
            raise InputError(f"Cannot open list '{list_file}': {e.strerror}")
    images = []
    for entry in entries:
        if os.path.isdir(entry):
            found = sorted(n for n in os.listdir(entry) if n.lower().endswith(IMAGE_SUFFIXES))
            found = [os.path.join(entry, n) for n in found if os.path.isfile(os.path.join(entry, n))]
            if not found:
                raise UsageError(f"no .ppm or .png image in the folder {entry}")
            images.extend(found)
        else:
            problem = input_problem(entry)
            if problem:
                raise InputError(problem)
            images.append(entry)
    if not images:
        raise UsageError("no images given")
    names = {}
    for path in images:
        name = os.path.basename(path)
        if name in names and os.path.realpath(names[name]) != os.path.realpath(path):
            raise UsageError(f"two images named {name} ({names[name]} and {path}): the results "
                             "are keyed by file name, rename one")
        names[name] = path
    # A file named twice (by any path) runs once, where it is first named.
    first = {}
    for path in images:
        first.setdefault(os.path.realpath(path), path)
    return list(first.values())


def parse_transforms(text):
    """The transforms of a -t list: `native` first, then the numbers in order, then `fit`, then `auto`."""
    values = set()
    for item in (v.strip() for v in text.split(",")):
        if item == "":
            continue
        if item in (NATIVE, AUTO):
            values.add(item)
            continue
        if item == FIT_NAME:
            values.add(FIT)
            continue
        try:
            number = int(item)
        except ValueError:
            raise UsageError(f"bad transform list {text!r} (for example native,0,1,2,3,5,fit,auto)")
        names = library().transform_names
        if number not in names:
            known = ", ".join(f"{t} {name}" for t, name in names.items())
            raise UsageError(f"unknown transform {number} (native, {known}, fit, auto)")
        values.add(number)
    if not values:
        raise UsageError("empty transform list")
    numbers = sorted(v for v in values if v not in (NATIVE, AUTO, FIT)) + ([FIT] if FIT in values else [])
    if AUTO in values and not numbers:
        numbers = ", ".join(map(str, library().transform_names))
        raise UsageError(f"auto chooses among the transforms of -t: give at least one of {numbers} or fit with it")
    return ([NATIVE] if NATIVE in values else []) + numbers + ([AUTO] if AUTO in values else [])


def lumasift_transforms(transforms):
    """The transform numbers of a -t list: the candidates of `auto`."""
    return [t for t in transforms if t not in (NATIVE, AUTO)]


def parse_settings(pairs):
    if not pairs:
        return list(DEFAULT_SETTINGS)
    settings = []
    for mode_text, iter_text in pairs:
        try:
            mode, iterations = int(mode_text), int(iter_text)
        except ValueError:
            raise UsageError(f"bad setting {mode_text} {iter_text}: two integers, RDLS_MODE ITERATIONS")
        modes = library().rdls_modes
        if mode not in modes:
            raise UsageError(f"unknown RDLS_MODE {mode} ({', '.join(map(str, modes))})")
        settings.append((mode, iterations))
    return sorted(set(settings))


def rgb_setting(settings):
    """The one setting RGB runs with: the first plain one (RDLS_MODE 0) of the settings, else 0 0.

    RGB's lifting steps have no operand to filter, so every setting gives
    the components of the plain transform: one run stands for them all.
    """
    return next((s for s in settings if s[0] == 0), (0, 0))


def make_runs(images, transforms, settings, packed_images=()):
    """(image, transform, RDLS_MODE, ITERATIONS, packed) of every run; a native run has no setting, RGB one.

    `auto` is one run per image, lumasift_choose over the transforms and
    settings (its candidates); it too has no setting of its own. On the
    images of packed_images (where packing is tried) the codec alone and
    every transform x setting run on the packed image as well, each just
    after its unpacked run.
    """
    runs = []
    for image in images:
        packing = (False, True) if image in packed_images else (False,)
        for t in transforms:
            if t == AUTO:
                runs.append((image, t, None, None, False))
            elif t == NATIVE:
                runs.extend((image, t, None, None, p) for p in packing)
            elif t == RGB:
                runs.extend((image, t, *rgb_setting(settings), p) for p in packing)
            else:
                runs.extend((image, t, m, i, p) for (m, i) in settings for p in packing)
    return runs


def run_name(image, transform, mode, iterations, packed=False):
    """The name of a run's working folder and result file."""
    name = os.path.basename(image)
    safe = "".join(c if c.isalnum() or c in "._-" else "_" for c in name)
    if safe != name:
        safe += "-" + hashlib.sha1(name.encode("utf-8")).hexdigest()[:6]
    suffix = "_packed" if packed else ""
    if transform in (NATIVE, AUTO):
        return f"{safe}__{transform}{suffix}"
    return f"{safe}__t{transform_token(transform)}_m{mode}_i{iterations}{suffix}"


def shown_name(name):
    """An image's name as the progress lines, the tables and the charts show it: a control character (a tab or a
    line feed, which a file name may hold) as its escape, \\t, \\n, \\x1b, so that it keeps to its line or cell."""
    escapes = {"\t": "\\t", "\n": "\\n", "\r": "\\r"}
    return "".join(escapes.get(c) or (f"\\x{ord(c):02x}" if ord(c) < 0x20 or ord(c) == 0x7f else c) for c in name)


def run_text(transform, mode, iterations, packed=False):
    """A run's transform and setting as the progress lines show them."""
    if transform == NATIVE:
        return NATIVE_PACKED if packed else NATIVE
    if transform == AUTO:
        return AUTO_MED
    return f"{transform_name(transform)} {mode} {iterations}" + (f" {PACKED}" if packed else "")
