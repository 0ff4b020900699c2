"""lumasift.choose against lumasift_choose and its record (LUMASIFT_REPORT), and what it refuses."""

import json
import os
import signal
import subprocess
import threading

import numpy as np
import pytest

import lumasift

SOURCE_DIR = os.environ.get("LUMASIFT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CHOOSE_BIN = os.environ.get("LUMASIFT_CHOOSE_BIN", os.path.join(SOURCE_DIR, "build", "lumasift_choose"))
SAMPLE = os.path.join(SOURCE_DIR, "data", "sample.ppm")


def read_pnm(path):
    with open(path, "rb") as f:
        magic, size, maxval, raster = f.read().split(b"\n", 3)
    width, height = (int(v) for v in size.split())
    dtype = ">u2" if int(maxval) > 255 else "u1"
    channels = 3 if magic == b"P6" else 1
    samples = np.frombuffer(raster, dtype=dtype).reshape(height, width, channels)
    return (samples[:, :, 0] if channels == 1 else samples), int(maxval)


def write_ppm(path, rgb, maxval):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n%d\n" % (rgb.shape[1], rgb.shape[0], maxval))
        f.write(rgb.astype(">u2" if maxval > 255 else "u1").tobytes())


@pytest.fixture(scope="module")
def crop():
    """A corner of the sample: quick, and still a photo."""
    rgb, _ = read_pnm(SAMPLE)
    return np.ascontiguousarray(rgb[:72, :96])


@pytest.mark.parametrize("measure", [3, "201", "jpegls", "j2k"])  # an entropy RDLS_MODE as a number or its digits
def test_choose_gives_the_tools_choice_and_files(crop, measure, tmp_path):
    if measure in lumasift.CODECS and measure not in lumasift.available_codecs():
        pytest.skip(f"codec {measure} not built in")
    image = str(tmp_path / "in.ppm")
    write_ppm(image, crop, 255)
    files = [str(tmp_path / n) for n in ("c1.pgm", "c2.pgm", "c3.pgm", "log.txt")]
    report = str(tmp_path / "report.json")
    tool = subprocess.run([CHOOSE_BIN, "-t", "5,1,3", "-s", "0", "0", "-s", "3", "1", "-s", "2", "2", "-m",
                           str(measure), image] + files, check=True, capture_output=True, text=True,
                          env=dict(os.environ, LUMASIFT_REPORT=report))
    seen = []
    result, table = lumasift.choose(crop, transforms=("LDgEb", 1, 3), settings=[(0, 0), (3, 1), (2, 2)],
                                    measure=measure, input_path=image, progress=seen.append)
    chosen = next(c for c in table if c.chosen)
    assert tool.stdout == "".join(seen) + f"chosen {chosen.transform} {chosen.rdls_mode} {chosen.iterations}\n"
    assert [c.line + "\n" for c in table] == seen
    assert chosen.bits == min(c.bits for c in table)
    assert all(c.bits > chosen.bits for c in table[:table.index(chosen)])
    assert (result.transform, result.rdls_mode, result.iterations) == (chosen.transform, chosen.rdls_mode,
                                                                      chosen.iterations)
    for c in range(3):
        samples, maxval = read_pnm(files[c])
        assert (maxval, samples.tolist()) == (result.maxvals[c], result.written[c].tolist())
    with open(files[3]) as log:
        assert log.read() == result.log_line + "\n"
    assert np.array_equal(lumasift.inverse(result), crop)

    # The record: the chosen run as lumasift records it, the table and the choice as printed.
    with open(report, encoding="utf-8") as f:
        record = json.load(f)
    assert (record["tool"], record["status"], record["measure"]) == ("lumasift_choose", "ok", str(measure))
    assert [(r["transform"], r["rdls_mode"], r["iterations"], r["skipped"], r["bits"]) for r in record["candidates"]] \
        == [(c.transform, c.rdls_mode, c.iterations, c.skipped, c.bits) for c in table]
    for r, c in zip(record["candidates"], table):
        assert r["bpp"] == r["bits"] / (96 * 72) and c.line.endswith(f" bpp {r['bpp']:.6f}")
    assert record["chosen_index"] == table.index(chosen)
    s = record["settings"]
    assert (s["transform"], s["rdls_mode"], s["iterations"]) == (chosen.transform, chosen.rdls_mode, chosen.iterations)
    assert record["input"] == {"path": image, "width": 96, "height": 72, "bit_depth": 8, "maxval": 255}
    assert [c["path"] for c in record["components"]] + [record["log"]["path"]] == files
    assert [c["maxval"] for c in record["components"]] == list(result.maxvals)
    assert (record["filters"], record["packed_extra_bits"]) == (result.filters.tolist(), result.packed_extra_bits)
    assert (record["log"]["line"], record["estimated_bits"]) == (result.log_line, result.bits)
    # Its checksums prove the chosen run's components and the image.
    assert np.array_equal(lumasift.inverse(result.written, result.log_line, maxvals=result.maxvals, check=record), crop)


def test_tool_records_skipped_candidates_and_a_choice_that_fails(tmp_path):
    image = str(tmp_path / "deep.ppm")
    write_ppm(image, (np.arange(5 * 6 * 3).reshape(5, 6, 3) * 997 % 65536), 65535)
    files = ["c1.pgm", "c2.pgm", "c3.pgm", "log.txt"]
    (tmp_path / "c1.pgm").write_bytes(b"kept")

    def run(transforms, report):
        env = dict(os.environ, LUMASIFT_REPORT=report) if report else {
            k: v for k, v in os.environ.items() if k != "LUMASIFT_REPORT"}
        proc = subprocess.run([CHOOSE_BIN, "-p", "off", "-t", transforms, image] + files, cwd=tmp_path, env=env,
                              capture_output=True)
        path = tmp_path / "report.json"
        record = json.loads(path.read_text()) if report and path.exists() else None
        return proc, record

    proc, record = run("1", "report.json")
    message = "Every candidate was skipped: Output component would exceed 16 bits per sample"
    assert (proc.returncode, proc.stderr) == (255, f"\nlumasift_choose ERROR: {message}\n".encode())
    assert (record["tool"], record["status"], record["measure"]) == ("lumasift_choose", "failed", "3")
    assert record["error"] == {"code": "too_wide", "message": message}
    assert (tmp_path / "c1.pgm").read_bytes() == b"kept"
    without, _ = run("1", None)
    assert (without.returncode, without.stdout, without.stderr) == (proc.returncode, proc.stdout, proc.stderr)

    proc, record = run("2,0", "report.json")
    assert proc.returncode == 0, proc.stderr
    assert [(r["transform"], r["skipped"], r["bits"] is None) for r in record["candidates"]] == [
        (2, "Output component would exceed 16 bits per sample", True)] * 2 + [(0, None, False)] * 2
    assert record["chosen_index"] == 2 and record["settings"]["transform"] == 0
    assert record["input"]["bit_depth"] == 16
    assert run("2,0", None)[0].stdout == proc.stdout
    assert sorted(os.listdir(tmp_path)) == sorted(files + ["deep.ppm", "report.json"])


def test_choose_skips_what_sixteen_bits_cannot_take():
    rgb = (np.arange(5 * 6 * 3).reshape(5, 6, 3) * 997 % 65536).astype(np.uint16)
    result, table = lumasift.choose(rgb, transforms=[2, 0], packing="off")
    assert [(c.transform, c.skipped, c.bits is None) for c in table] == [
        (2, "Output component would exceed 16 bits per sample", True)] * 2 + [(0, None, False)] * 2
    assert (result.transform, result.rdls_mode) == (0, 0)
    with pytest.raises(lumasift.Error, match="^Every candidate was skipped: Output component would exceed 16 bits"):
        lumasift.choose(rgb, transforms=[1], packing="off")
    # Packed, its 30 levels a channel take every transform.
    result, table = lumasift.choose(rgb, transforms=[2, 0], packing="on")
    assert [(c.transform, c.packed, c.skipped) for c in table] == [(2, True, None)] * 2 + [(0, True, None)] * 2
    assert result.packing.packed_depth == 5 and np.array_equal(lumasift.inverse(result), rgb)


def test_choose_takes_the_depth_of_maxval():
    """maxval= as forward takes it: 12-bit samples in uint16 are taken at 12 bits, so no transform is skipped."""
    rgb = (np.arange(6 * 7 * 3).reshape(6, 7, 3) * 389 % 4096).astype(np.uint16)
    result, table = lumasift.choose(rgb, transforms=[1, 0], settings=[(0, 0)], maxval=4095, packing="off")
    assert [c.skipped for c in table] == [None, None]
    assert result.log_line == lumasift.forward(rgb, result.transform, 0, 0, maxval=4095).log_line
    with pytest.raises(lumasift.Error, match="^bit_depth and maxval are both given"):
        lumasift.choose(rgb, maxval=4095, bit_depth=12)


def test_choose_stops_on_ctrl_c(crop):
    """Ctrl-C while the candidates run on several threads: KeyboardInterrupt, and the library works on."""
    settings = [(3, 1), (3, 2), (2, 1), (1, 1), (2, 2)]
    rgb, _ = read_pnm(SAMPLE)
    threading.Timer(0.05, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
    with pytest.raises(KeyboardInterrupt):
        lumasift.choose(rgb, settings=settings, max_parallel=2)
    result, _ = lumasift.choose(crop, settings=settings[:1])
    assert np.array_equal(lumasift.inverse(result), crop)


Z8 = np.zeros((4, 5, 3), np.uint8)
MEASURES = "one of 1, 2, 3, 101, 102, 103, 201, 202, 203, 'jpegls', 'j2k', 'jxl' expected"


@pytest.mark.parametrize("call, message", [
    (lambda: lumasift.choose(Z8, measure=1000), f"measure is 1000; {MEASURES}"),
    (lambda: lumasift.choose(Z8, measure="jpeg"), f"measure is 'jpeg'; {MEASURES}"),
    (lambda: lumasift.choose(Z8, measure="1000"), f"measure is '1000'; {MEASURES}"),
    (lambda: lumasift.choose(Z8, measure=" 3"), f"measure is ' 3'; {MEASURES}"),
    (lambda: lumasift.choose(Z8, measure=3.0), f"measure is 3.0 (float); {MEASURES}"),
    (lambda: lumasift.choose(Z8, transforms=[1, 4]),
     "transform is 4; one of 0 (RGB), 1 (RCT), 2 (YCoCg-R), 3 (RDgDb), 5 (LDgEb) expected"),
    (lambda: lumasift.choose(Z8, transforms=["RCT", 1]), "transforms lists 1 (RCT) twice; each once expected"),
    (lambda: lumasift.choose(Z8, transforms=[]), "transforms is empty; at least one transform expected"),
    (lambda: lumasift.choose(Z8, transforms="RCT"),
     "transforms is 'RCT' (str); a sequence of transform names or numbers expected"),
    (lambda: lumasift.choose(Z8, settings=[(3, 1), (3, 1)]), "settings lists (3, 1) twice; each once expected"),
    (lambda: lumasift.choose(Z8, settings=[(7, 1)]),
     "settings[0] rdls_mode is 7; one of 0, 1, 2, 3, 101, 102, 103, 201, 202, 203, 1000 expected"),
    (lambda: lumasift.choose(Z8, settings=[3, 1]), "settings[0] is 3 (int); an (rdls_mode, iterations) pair expected"),
    (lambda: lumasift.choose(Z8, max_parallel=-1), "max_parallel is -1; 0 to 2147483647 expected"),
])
def test_choose_refusals(call, message):
    with pytest.raises(lumasift.Error) as refused:
        call()
    assert str(refused.value) == message
