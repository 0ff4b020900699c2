"""What the corpus tests share: the programs, the script, image fixtures and readers of its outputs."""

import csv
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

SOURCE_DIR = os.environ.get("LUMASIFT_SOURCE_DIR",
                            os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
LUMASIFT = os.environ.get("LUMASIFT_BIN", os.path.join(SOURCE_DIR, "build", "lumasift"))
RESTORE = os.environ.get("LUMASIFT_RESTORE_BIN", os.path.join(SOURCE_DIR, "build", "lumasift_restore"))
CODEC_TOOL = os.environ.get("LUMASIFT_CODEC_BIN", os.path.join(SOURCE_DIR, "build", "lumasift_codec"))
CHOOSE = os.environ.get("LUMASIFT_CHOOSE_BIN", os.path.join(SOURCE_DIR, "build", "lumasift_choose"))
HELPER = os.environ.get("LUMASIFT_CORPUS_HELPER_BIN", os.path.join(SOURCE_DIR, "build", "lumasift_corpus_helper"))
# The interpreter of the Python module and its folder, where it is built.
MODULE_PYTHON = os.environ.get("LUMASIFT_PYTHON", "/usr/bin/python3")
MODULE_DIR = os.environ.get("LUMASIFT_PYTHON_DIR", os.path.join(SOURCE_DIR, "build", "python"))
SCRIPT = os.path.join(SOURCE_DIR, "tools", "lumasift_corpus")
SAMPLE = os.path.join(SOURCE_DIR, "data", "sample.ppm")
SKIP_MESSAGE = "Output component would exceed 16 bits per sample"
NAMES = {0: "RGB", 1: "RCT", 2: "YCoCg-R", 3: "RDgDb", 5: "LDgEb"}
# The tools each codec needs; gzip is always there.
CODEC_TOOLS = {"gzip": ["gzip"], "j2k": ["opj_compress", "opj_decompress"],
               "j2k-joint": ["opj_compress", "opj_decompress", "perl"],
               "jxl": ["cjxl", "djxl", "jxlinfo", "perl"], "jxl-joint": ["cjxl", "djxl", "jxlinfo", "perl"],
               "jxr": ["JxrEncApp", "JxrDecApp"]}
CODEC_PACKAGES = {"gzip": "gzip", "j2k": "libopenjp2-tools", "j2k-joint": "libopenjp2-tools", "jxl": "libjxl-tools",
                  "jxl-joint": "libjxl-tools", "jxr": "libjxr-tools"}


def corpus(*args, cwd=None, python=None, env=None, packing="off"):
    """Runs the script (with env, where given); returns (exit status, stdout, stderr). Level packing is off
    (the small images of the tests are sparse enough for the library to try it) unless packing or the arguments
    say otherwise; packing=None leaves the tool's default."""
    extra = [] if packing is None or "--packing" in args else ["--packing", packing]
    proc = subprocess.run([python or sys.executable, SCRIPT, "--lumasift", LUMASIFT, "--restore", RESTORE,
                           "--lumasift-codec", CODEC_TOOL, "--lumasift-choose", CHOOSE, "--corpus-helper", HELPER]
                          + extra + list(args), cwd=cwd,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600, env=env)
    return proc.returncode, proc.stdout, proc.stderr


# lumasift, held at its first run on a real image that meets a condition (of the shell, on "$@") until the file
# "go" appears beside the mark "started" it leaves with its process id.
HELD_LUMASIFT = """#!/bin/sh
if {condition} [ -f "$4" ] && [ ! -e "{mark}/started" ]; then
  echo $$ > "{mark}/started"
  n=0
  while [ ! -e "{mark}/go" ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n + 1)); done
fi
exec "{lumasift}" "$@"
"""


def held_lumasift(path, mark, condition=""):
    """Writes the held lumasift at path (condition: "[ ... ] &&", or none)."""
    with open(path, "w") as f:
        f.write(HELD_LUMASIFT.format(mark=mark, lumasift=LUMASIFT, condition=condition))
    os.chmod(path, 0o755)


def use_helper_library():
    """The corpus package of the source tree, importable here, with the library through the built helper."""
    sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
    from corpus.library import HelperLibrary, use
    use(HelperLibrary(HELPER))


def builtin_missing(codec="jpegls", tool=CODEC_TOOL):
    """Why lumasift_codec (the built tool, or `tool`) cannot code with its built-in `codec` (its message), or ""
    where it can: the build of lumasift asked for the codec itself."""
    if not os.access(tool, os.X_OK):
        return f"{tool} is not built"
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "in.pgm"), "wb") as f:
            f.write(b"P5\n1 1\n255\n\x01")
        proc = subprocess.run([tool, "encode", codec, "in.pgm", "out"], cwd=tmp, capture_output=True, text=True)
    return "" if proc.returncode == 0 else proc.stderr.strip()


def codec_installed(codec):
    if codec.startswith("jpegls"):
        return not builtin_missing() and (codec == "jpegls" or bool(shutil.which("perl")))
    return all(shutil.which(t) for t in CODEC_TOOLS[codec])


def codec_missing(codec):
    """Why the codec's tests are skipped: the tools it lacks and their Debian package."""
    if codec.startswith("jpegls"):
        return (f"codec {codec} needs JPEG-LS built into lumasift_codec (Debian package libcharls-dev), and perl for "
                f"the joint one: {builtin_missing() or 'no perl'}")
    missing = [t for t in CODEC_TOOLS[codec] if not shutil.which(t)]
    return f"codec {codec} needs {', '.join(missing)} (Debian package {CODEC_PACKAGES[codec]}), not installed"


def module_missing():
    """Why the corpus tool run by MODULE_PYTHON cannot code JPEG-LS in process, or "" where it can."""
    env = dict(os.environ, PYTHONPATH=MODULE_DIR)
    status, out, err = corpus("--check", python=MODULE_PYTHON, env=env)
    line = next((ln for ln in out.splitlines() if ln.startswith("codec jpegls: ")), err.strip())
    return "" if "ready, in process" in line else f"{MODULE_PYTHON} with PYTHONPATH={MODULE_DIR}: {line}"


def have_converter():
    status, out, _ = corpus("--check")
    assert status == 0, out
    return "PNG converter: none" not in out


def have_matplotlib():
    status, out, _ = corpus("--check")
    assert status == 0, out
    return "charts: none" not in out


# ---------------------------------------------------------------- fixtures

def photo(width, height, top, seed):
    """RGB samples up to top: smooth, correlated channels with some noise, row by row."""
    state = seed
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            noise = (state >> 16) % 9 - 4
            base = (x * 7 + y * 5) / (width * 7 + height * 5)
            g = base * 0.8 + 0.1 + noise / 255
            r = g * 0.9 + 0.05 * math.sin(x / 3)
            b = g * 0.7 + 0.1 * math.cos(y / 4)
            row.append([min(top, max(0, round(v * top))) for v in (r, g, b)])
        rows.append(row)
    return rows


def write_ppm(path, rows, maxval):
    height, width = len(rows), len(rows[0])
    form = ">%dH" if maxval > 255 else "%dB"
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n%d\n" % (width, height, maxval))
        for row in rows:
            flat = [v for px in row for v in px]
            f.write(struct.pack(form % len(flat), *flat))


def png_chunk(tag, data):
    return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)


def write_png(path, rows, depth):
    height, width = len(rows), len(rows[0])
    form = ">%dH" if depth == 16 else "%dB"
    raw = b"".join(b"\x00" + struct.pack(form % (3 * width), *[v for px in row for v in px]) for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, 2, 0, 0, 0))
                + png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b""))


# ---------------------------------------------------------------- readers

def read_pnm(path):
    """(magic, width, height, maxval, samples) of a binary PGM or PPM with a plain header."""
    with open(path, "rb") as f:
        data = f.read()
    magic, width, height, maxval = data.split(maxsplit=4)[:4]
    offset = len(b" ".join([magic, width, height, maxval])) + 1
    width, height, maxval = int(width), int(height), int(maxval)
    count = width * height * (3 if magic == b"P6" else 1)
    if maxval > 255:
        samples = list(struct.unpack(">%dH" % count, data[offset:offset + 2 * count]))
    else:
        samples = list(data[offset:offset + count])
    return magic.decode(), width, height, maxval, samples


def jxl_size(path, depth, tmp, *options, effort=7):
    """cjxl's size of a PPM or PGM, lossless at the scripts' effort (or another); other depths than 8 and 16 as 16
    bits."""
    source = path
    if depth not in (8, 16):
        # cjxl reads such samples wrongly: scaled to 16 bits, the depth stated.
        magic, width, height, maxval, samples = read_pnm(path)
        source = os.path.join(tmp, "wide." + ("ppm" if magic == "P6" else "pgm"))
        with open(source, "wb") as f:
            f.write(b"%s\n%d %d\n65535\n" % (magic.encode(), width, height))
            f.write(struct.pack(">%dH" % len(samples), *[(v * 65535 * 2 + maxval) // (2 * maxval) for v in samples]))
        options += (f"--override_bitdepth={depth}",)
    target = os.path.join(tmp, "out.jxl")
    subprocess.run(["cjxl", source, target, "-d", "0", "-e", str(effort), *options], check=True, capture_output=True)
    return os.path.getsize(target)


def read_png(path):
    """(width, height) of a PNG after checking its signature, chunk CRCs and image data."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
    at, chunks = 8, []
    while at < len(data):
        length, tag = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        assert crc == zlib.crc32(tag + body) & 0xFFFFFFFF, f"bad CRC of {tag}"
        chunks.append((tag, body))
        at += 12 + length
    assert chunks[0][0] == b"IHDR" and chunks[-1][0] == b"IEND"
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    pixels = zlib.decompress(b"".join(b for t, b in chunks if t == b"IDAT"))
    if interlace == 0:
        assert len(pixels) == height * (1 + (width * channels * depth + 7) // 8)
    return width, height


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def without_time(rows):
    """Rows without the wall time and the run key (of the programs' paths too), which equal results need not share."""
    return [{k: v for k, v in r.items() if k not in ("seconds", "run_key")} for r in rows]


def summary_without_time(path):
    """A summary.md without its section of lumasift's times, the one part that differs between equal runs."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start = text.index("## Time of lumasift")
    end = text.find("\n## ", start)
    return text[:start] + ("" if end < 0 else text[end + 1:])


def markdown_tables(text):
    """{title of the section: [rows of cells of each of its tables]} of a markdown file."""
    tables, title, current = {}, None, None
    for line in text.splitlines():
        if line.startswith("## "):
            title = line[3:]
        if line.startswith("|"):
            cells = [c.strip() for c in line.strip("|").split(" | ")]
            if current is None:
                current = []
                tables.setdefault(title, []).append(current)
            if not set(line) <= set("|-: "):
                current.append(cells)
        else:
            current = None
    return tables


def row_of(rows, image, transform, setting=None):
    """The result row of one run; setting (RDLS_MODE, ITERATIONS), None for the native row."""
    key = (image, str(transform)) + (("", "") if setting is None else tuple(str(v) for v in setting))
    found = [r for r in rows if (r["image"], r["transform"], r["rdls_mode"], r["iterations"]) == key]
    assert len(found) == 1, (key, found)
    return found[0]
