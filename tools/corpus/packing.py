"""Where a study runs on the packed image too: the images on which the library tries level packing.

The library's own decision (the one `lumasift_choose -p auto` makes: packing
lowers the depth, or some channel uses at most half of the levels between
its least and greatest sample) is asked of lumasift_choose itself, in one
cheap run of the plain RGB candidate per image: where its table lists a
packed candidate, packing is tried. So the tool keeps no copy of the rule.
An image that cannot be asked (unreadable, a PNG without a converter) is not
packed; its own runs say why it fails.
"""

import concurrent.futures
import json
import os
import shutil

from .errors import RunError
from .programs import convert_png, is_png, run_program
from .runlist import NATIVE, run_name

# The --packing choices: auto, the packed runs where the library tries packing; on, on every image; off, none.
PACKING_CHOICES = ("auto", "on", "off")
PROBE = "report.json"


def packing_tried(cfg, image):
    """Whether the library tries level packing on an image."""
    work = os.path.join(cfg.out, "work", run_name(image, NATIVE, None, None) + "_packing_probe")
    try:
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        path = os.path.abspath(image)
        source = convert_png(path, work, cfg.converter) if is_png(path) else path
        argv = [cfg.choose, "-m", "3", "-p", "auto", "-t", "0", "-s", "0", "0", source, "c1.pgm", "c2.pgm",
                "c3.pgm", "log.txt"]
        proc = run_program(argv, work, "lumasift_choose", env=dict(os.environ, LUMASIFT_REPORT=PROBE))
        if proc.returncode != 0:
            return False
        with open(os.path.join(work, PROBE), encoding="utf-8") as f:
            record = json.load(f)
        return any(c.get("packed") for c in record.get("candidates", []))
    except (RunError, OSError, ValueError, AttributeError):
        return False
    finally:
        shutil.rmtree(work, ignore_errors=True)


def packed_images(cfg, images, packing):
    """The images whose runs are made on the packed image too, for --packing packing."""
    if packing == "off":
        return set()
    if packing == "on":
        return set(images)
    with concurrent.futures.ThreadPoolExecutor(max_workers=cfg.jobs) as pool:
        tried = list(pool.map(lambda image: packing_tried(cfg, image), images))
    return {image for image, yes in zip(images, tried) if yes}
