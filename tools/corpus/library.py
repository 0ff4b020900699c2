"""lumasift's tables and PNM files as the library has them, so that the corpus tool keeps no copy of either.

They come from the Python module lumasift where the interpreter running the
tool imports it (with NumPy), in this process; else from
lumasift_corpus_helper, the small program built with the library
(tools/corpus_helper/), which prints the tables as JSON and reads and writes
PNM files with the library's reader and writer. The tool decides once, at
the start (--in-process), and every module asks `library()`.
"""

import json
import os
import subprocess

from .errors import RunError, UsageError

HELPER = "lumasift_corpus_helper"
_current = None


def find_module():
    """(the Python module lumasift, numpy, its folder) where this interpreter imports them with the library's
    tables and files, else (None, None, why not)."""
    try:
        import lumasift
        import numpy
    except Exception as e:  # not installed, or built for another interpreter
        return None, None, f"the Python module lumasift does not import here ({type(e).__name__}: {e})"
    place = os.path.dirname(os.path.abspath(getattr(lumasift, "__file__", "") or "."))
    needed = ("TRANSFORM_TABLE", "RDLS_MODES", "CODECS", "MAX_COMPRESSOR_JOBS", "read_pnm", "write_pnm", "compress", "available_codecs")
    missing = [name for name in needed if not hasattr(lumasift, name)]
    if missing:
        return None, None, f"the Python module lumasift of {place} has no {', '.join(missing)}"
    return lumasift, numpy, place


class Library:
    """The tables (TRANSFORM_TABLE, RDLS_MODES, CODECS, MAX_COMPRESSOR_JOBS: the module's members) and the PNM
    operations of a run.

    Every PNM operation fails with RunError, naming the file and the
    library's reason.
    """

    def __init__(self, tables, place):
        self.tables = tables
        self.place = place
        self.transform_names = {t["number"]: t["name"] for t in tables["TRANSFORM_TABLE"]}
        self.rdls_modes = {m["number"]: m for m in tables["RDLS_MODES"]}
        self.codecs = tuple(tables["CODECS"])
        self.max_compressor_jobs = tables["MAX_COMPRESSOR_JOBS"]

    def header(self, path):
        """(magic "5" or "6", width, height, maxval) of a binary PGM or PPM."""
        return self.headers([path])[0]


class ModuleLibrary(Library):
    """The library through the Python module, in this process."""

    def __init__(self, module, numpy, place):
        super().__init__({"TRANSFORM_TABLE": module.TRANSFORM_TABLE, "RDLS_MODES": module.RDLS_MODES,
                          "CODECS": module.CODECS, "MAX_COMPRESSOR_JOBS": module.MAX_COMPRESSOR_JOBS},
                         f"the Python module lumasift of {place}")
        self.module = module
        self.numpy = numpy

    def read(self, path):
        """(samples, maxval) of a PGM or PPM, as the tools read one."""
        try:
            return self.module.read_pnm(path)
        except self.module.Error as e:
            raise RunError(f"{os.path.basename(path)}: {e}") from None

    def write(self, path, samples, maxval, what):
        try:
            self.module.write_pnm(path, samples, maxval)
        except self.module.Error as e:
            raise RunError(f"{what}: {e}") from None

    def headers(self, paths):
        found = []
        for path in paths:
            samples, maxval = self.read(path)
            found.append(("6" if samples.ndim == 3 else "5", samples.shape[1], samples.shape[0], maxval))
        return found

    def canonical(self, source, target):
        samples, maxval = self.read(source)
        if samples.ndim != 3:
            raise RunError(f"{os.path.basename(source)}: not a colour image (P6)")
        self.write(target, samples, maxval, os.path.basename(target))

    def split(self, source, maxvals, targets):
        samples, _ = self.read(source)
        if samples.ndim != 3:
            raise RunError(f"{os.path.basename(source)}: not a 3-channel image (P6)")
        for k, (top, target) in enumerate(zip(maxvals, targets)):
            self.write(target, samples[:, :, k], top, f"channel {k + 1} of {os.path.basename(source)}")

    def join(self, sources, target):
        planes = [self.read(s) for s in sources]
        if any(p.ndim != 2 or p.shape != planes[0][0].shape for p, _ in planes):
            raise RunError(f"{', '.join(map(os.path.basename, sources))}: not three grey images of one size")
        maxval = max(top for _, top in planes)
        samples = self.numpy.stack([p for p, _ in planes], axis=2)
        self.write(target, samples.astype(self.numpy.uint8 if maxval < 256 else self.numpy.uint16), maxval,
                   os.path.basename(target))

    def set_maxval(self, path, maxval):
        samples, _ = self.read(path)
        self.write(path, samples, maxval, os.path.basename(path))

    def same(self, a, b):
        first, second = self.read(a)[0], self.read(b)[0]
        return first.shape == second.shape and bool((first == second).all())


class HelperLibrary(Library):
    """The library through lumasift_corpus_helper, one process per call."""

    def __init__(self, helper):
        self.helper = helper
        try:
            proc = self.run(["tables"])
            tables = json.loads(proc.stdout)
        except RunError as e:
            raise UsageError(f"{helper} gives no tables: {e}") from None
        except ValueError:
            raise UsageError(f"{helper} tables gives no JSON: {proc.stdout[:80]!r}") from None
        super().__init__(tables, helper)

    def run(self, args, check=True):
        try:
            proc = subprocess.run([self.helper] + args, stdin=subprocess.DEVNULL, capture_output=True, text=True)
        except OSError as e:
            raise RunError(f"cannot run {self.helper}: {e.strerror}") from None
        if check and proc.returncode != 0:
            lines = [ln for ln in proc.stderr.splitlines() if ln.strip()]
            text = lines[0] if lines else f"exit status {proc.returncode}"
            raise RunError(text.replace(HELPER + " ERROR: ", "", 1))
        return proc

    def headers(self, paths):
        found = []
        for line in self.run(["info"] + list(paths)).stdout.splitlines():
            magic, width, height, maxval = line.split()
            found.append((magic[1:], int(width), int(height), int(maxval)))
        return found

    def canonical(self, source, target):
        self.run(["canonical", source, target])

    def split(self, source, maxvals, targets):
        self.run(["split", source] + [str(m) for m in maxvals] + list(targets))

    def join(self, sources, target):
        self.run(["join"] + list(sources) + [target])

    def set_maxval(self, path, maxval):
        self.run(["set-maxval", path, str(maxval)])

    def same(self, a, b):
        proc = self.run(["same", a, b], check=False)
        if proc.returncode not in (0, 1):
            self.run(["same", a, b])  # raises with the helper's message
        return proc.returncode == 0


def open_library(choice, helper_path):
    """The library for --in-process choice (auto: the module where it imports, else the helper; yes: the module,
    or a usage error; no: the helper); helper_path() finds the helper (or raises UsageError)."""
    if choice != "no":
        module, numpy, place = find_module()
        if module is not None:
            return ModuleLibrary(module, numpy, place)
        if choice == "yes":
            raise UsageError(f"--in-process yes: {place}")
    return HelperLibrary(helper_path())


def use(lib):
    """Makes lib the library every module of the tool asks for."""
    global _current
    _current = lib
    return lib


def library():
    if _current is None:
        raise RuntimeError("no library chosen: corpus.library.use() comes first")
    return _current
