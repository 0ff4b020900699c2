"""LUMASIFT_REPORT: the tool's JSON record of a run against the library's result for the same run,
the record of a failed run with the error's code, and the codes and tables of the package."""

import errno
import hashlib
import json
import os
import struct
import subprocess

import numpy as np
import pytest

import lumasift

SOURCE_DIR = os.environ.get("LUMASIFT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
LUMASIFT_BIN = os.environ.get("LUMASIFT_BIN", os.path.join(SOURCE_DIR, "build", "lumasift"))
REFERENCE_BIN = os.path.join(os.path.dirname(LUMASIFT_BIN), "lumasift_reference")
OUTPUTS = ["c1.pgm", "c2.pgm", "c3.pgm", "log.txt"]


def write_ppm(path, rgb, maxval):
    height, width, _ = rgb.shape
    data = rgb.astype(">u2" if maxval > 255 else "u1").tobytes()
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n%d\n" % (width, height, maxval) + data)


def run_tool(folder, setting, image, report="report.json", binary=LUMASIFT_BIN):
    """(process, the record in folder/report.json or None) of one run in folder with LUMASIFT_REPORT=report
    (None: without LUMASIFT_REPORT)."""
    env = dict(os.environ)
    env.pop("LUMASIFT_REPORT", None)
    if report is not None:
        env["LUMASIFT_REPORT"] = report
    proc = subprocess.run([binary] + [str(v) for v in setting] + [image] + OUTPUTS, cwd=folder, env=env,
                          capture_output=True)
    path = os.path.join(folder, "report.json")
    record = None
    if report == "report.json" and os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            record = json.load(f)
    return proc, record


def raster_sha256(samples, maxval):
    """SHA-256 of width, height and maxval as 32-bit big-endian numbers, then the samples as 16-bit big-endian."""
    height, width = samples.shape[:2]
    return hashlib.sha256(struct.pack(">III", width, height, maxval) + samples.astype(">u2").tobytes()).hexdigest()


@pytest.fixture
def noisy(tmp_path):
    rng = np.random.default_rng(5)
    ramp = np.add.outer(np.arange(14), np.arange(17))[:, :, None] * np.array([5, 4, 3])
    rgb = np.clip(ramp + rng.integers(0, 24, (14, 17, 3)), 0, 255).astype(np.uint8)
    path = str(tmp_path / "in.ppm")
    write_ppm(path, rgb, 255)
    return path


@pytest.mark.parametrize("setting", [(3, 3, 1), (2, 2, 2), (5, 1, -1000), (1, 103, 1), (1, 0, 0), (0, 0, 0)])
def test_record_equals_the_librarys_result(setting, noisy, tmp_path):
    folder = tmp_path / "run"
    folder.mkdir()
    proc, record = run_tool(folder, setting, noisy)
    assert proc.returncode == 0, proc.stderr
    rgb, depth = lumasift.read_ppm(noisy)
    result = lumasift.forward(rgb, setting[0], setting[1], setting[2], bit_depth=depth, input_path=noisy)
    entry = next(t for t in lumasift.TRANSFORM_TABLE if t["number"] == setting[0])
    mode = next(m for m in lumasift.RDLS_MODES if m["number"] == setting[1])

    assert (record["tool"], record["version"], record["status"]) == ("lumasift", lumasift.__version__, "ok")
    s = record["settings"]
    assert (s["transform"], s["transform_name"], s["rdls_mode"], s["iterations"]) == \
        (setting[0], entry["name"], setting[1], setting[2])
    assert (s["measure"], s["subset"], s["engine"]) == (mode["measure"], mode["subset"], "fast")
    assert (s["compressor"], s["compressor_jobs"], s["compressor_timeout"]) == (None, 0, 0)
    assert record["input"] == {"path": noisy, "width": 17, "height": 14, "bit_depth": 8, "maxval": 255}
    assert [c["path"] for c in record["components"]] + [record["log"]["path"]] == OUTPUTS
    assert [c["name"] for c in record["components"]] == list(entry["components"])
    assert [c["maxval"] for c in record["components"]] == list(result.maxvals)
    assert [(1 << c["depth"]) - 1 for c in record["components"]] == list(result.maxvals)
    assert [c["extra_bits"] for c in record["components"]] == list(result.extra_bits) == record["extra_bits"]
    assert record["packed_extra_bits"] == result.packed_extra_bits
    assert record["filters"] == result.filters.tolist()
    # The estimate reads back as the very double the library returned.
    assert record["estimated_bits"] == result.bits
    assert record["log"]["line"] == result.log_line
    with open(folder / "log.txt", encoding="utf-8") as f:
        assert f.read() == result.log_line + "\n"
    for c, written in enumerate(result.written):
        raw = (folder / OUTPUTS[c]).read_bytes()
        assert raw.endswith(written.astype(">u2" if result.maxvals[c] > 255 else "u1").tobytes())
    assert isinstance(record["seconds"], float) and record["seconds"] >= 0
    assert record["checksums"] == {"algorithm": "sha256", "input": raster_sha256(rgb, 255),
                                   "components": [raster_sha256(w, m) for w, m in zip(result.written, result.maxvals)]}
    assert sorted(os.listdir(folder)) == sorted(OUTPUTS + ["report.json"])

    # Standard output and error are those of a run without the report.
    plain = tmp_path / "plain"
    plain.mkdir()
    without, _ = run_tool(plain, setting, noisy, report=None)
    assert (proc.stdout, proc.stderr) == (without.stdout, without.stderr)

    # The straightforward engine records the same run.
    reference = tmp_path / "reference"
    reference.mkdir()
    _, other = run_tool(reference, setting, noisy, binary=REFERENCE_BIN)
    assert other["settings"].pop("engine") == "reference"
    for r in (record, other):
        r["settings"].pop("engine", None)
        r.pop("seconds")
    assert other == record


@pytest.mark.parametrize("case", ["too_wide", "bad_input"])
def test_failed_run_records_the_errors_code(case, tmp_path):
    if case == "too_wide":
        image, setting = tmp_path / "deep.ppm", (1, 3, 1)
        write_ppm(str(image), np.full((2, 3, 3), 40000), 65535)
    else:
        image, setting = tmp_path / "grey.pgm", (3, 3, 1)
        image.write_bytes(b"P5\n1 1\n255\n\x80")
    (tmp_path / "report.json").write_text("an earlier run's\n")
    (tmp_path / "c1.pgm").write_bytes(b"kept")
    proc, record = run_tool(tmp_path, setting, str(image))
    assert proc.returncode == 255
    message = proc.stderr.decode().strip().removeprefix("lumasift ERROR: ")
    assert record["status"] == "failed"
    assert record["error"] == {"code": case, "message": message}
    assert record["settings"]["transform"] == setting[0]
    assert (tmp_path / "c1.pgm").read_bytes() == b"kept"
    assert not [n for n in os.listdir(tmp_path) if n.endswith(".tmp")]


def test_report_refused_where_it_names_another_file(noisy, tmp_path):
    (tmp_path / "log.txt").write_text("earlier line\n")
    proc, _ = run_tool(tmp_path, (3, 3, 1), noisy, report="log.txt")
    assert (proc.returncode, proc.stderr) == (255, b"\nlumasift ERROR: Two outputs are the same file\n")
    assert (tmp_path / "log.txt").read_text() == "earlier line\n"
    proc, _ = run_tool(tmp_path, (3, 3, 1), noisy, report=noisy)
    assert proc.stderr == b"\nlumasift ERROR: Output is the same file as the input\n"
    with open(noisy, "rb") as f:
        assert f.read(2) == b"P6"


@pytest.mark.parametrize("value", ["-", " ", "\t \n"])
@pytest.mark.parametrize("tool", ["lumasift", "lumasift_choose"])
def test_report_path_that_names_no_file_is_refused_first(value, tool, noisy, tmp_path):
    binary = os.path.join(os.path.dirname(LUMASIFT_BIN), tool)
    env = dict(os.environ, LUMASIFT_REPORT=value)
    args = ([3, 3, 1] if tool == "lumasift" else []) + [noisy] + OUTPUTS
    proc = subprocess.run([binary] + [str(a) for a in args], cwd=tmp_path, env=env, capture_output=True)
    message = f'LUMASIFT_REPORT must be the path of a file (or empty for no report), not "{value}"'
    assert (proc.returncode, proc.stdout, proc.stderr) == (255, b"", f"\n{tool} ERROR: {message}\n".encode())
    assert sorted(os.listdir(tmp_path)) == ["in.ppm"]


def test_errors_carry_codes():
    assert lumasift.ERROR_CODES[:3] == ("bad_arguments", "bad_input", "too_wide")
    cases = [(lambda: lumasift.read_ppm("/nonexistent/in.ppm"), "io"),
             (lambda: lumasift.parse_log_line("a.ppm\t1\t0\t0\t0"), "bad_input"),
             (lambda: lumasift.forward(np.zeros((2, 2, 3), np.uint16), "RCT"), "too_wide"),
             (lambda: lumasift.forward(np.zeros((2, 2, 3), np.uint8), 4), "bad_arguments")]
    for call, code in cases:
        with pytest.raises(lumasift.Error) as raised:
            call()
        assert raised.value.code == code, raised.value


def test_tables_and_log_line_from_the_library():
    assert lumasift.TRANSFORMS == {t["name"]: t["number"] for t in lumasift.TRANSFORM_TABLE}
    assert [m["number"] for m in lumasift.RDLS_MODES if m["measure"] == "med_errors"] == [3, 103, 203]
    line = lumasift.format_log_line("LDgEb", 3, 1, (1, 0, 1), np.zeros((3, 3), np.int32), input_path="a.ppm")
    assert line == "a.ppm\t5\t3\t1\t17\t0\t0\t0\t0\t0\t0\t0\t0\t0"
    parsed = lumasift.parse_log_line(line)
    assert (parsed["extra_bits"], parsed["log_line"]) == ((1, 0, 1), line)


def test_inverse_checked_by_the_report(noisy, tmp_path):
    proc, record = run_tool(tmp_path, (5, 3, 1), noisy)
    assert proc.returncode == 0, proc.stderr
    rgb, _ = lumasift.read_ppm(noisy)
    read = [lumasift.read_pnm(tmp_path / name) for name in OUTPUTS[:3]]
    written, maxvals = [a for a, _ in read], [m for _, m in read]
    line = (tmp_path / "log.txt").read_text()
    for check in (record, str(tmp_path / "report.json"), tmp_path / "report.json"):
        assert np.array_equal(lumasift.inverse(written, line, maxvals=maxvals, check=check), rgb)

    refused = [
        ((written[1], written[0], written[2]), (maxvals[1], maxvals[0], maxvals[2]), record,
         "Component 1 does not match its checksum in the run report: it is the report's component 2"),
        (written, maxvals, dict(record, input=dict(record["input"], maxval=254)),
         "Restored image does not match the input's checksum in the run report"),
        (written, maxvals, {"status": "failed"}, "Run report is of a failed run, which has no checksums"),
        (written, maxvals, 3, "check is 3 (int); the run report (a dict, as json.load reads it) or its path expected"),
        (written, maxvals, {"a": {1, 2}}, None),
        (written, maxvals, str(tmp_path), None),
    ]
    for components, tops, check, message in refused:
        with pytest.raises(lumasift.Error) as raised:
            lumasift.inverse(components, line, maxvals=tops, check=check)
        if message is not None:
            assert str(raised.value) == message
        else:
            assert str(raised.value).startswith("check is "), raised.value
    # A report that does not exist, as a missing file is everywhere in the package.
    with pytest.raises(lumasift.MissingFileError) as missing:
        lumasift.inverse(written, line, maxvals=maxvals, check=tmp_path / "none.json")
    assert (missing.value.errno, missing.value.filename) == (errno.ENOENT, str(tmp_path / "none.json"))


def test_input_paths_with_tabs_go_into_the_log_line_and_back():
    rgb = np.arange(2 * 3 * 3, dtype=np.uint8).reshape(2, 3, 3) * 7
    result = lumasift.forward(rgb, "LDgEb", 3, 1, input_path="\tmy\tphoto.ppm")
    assert result.log_line.startswith("\tmy\tphoto.ppm\t5\t3\t1\t")
    assert lumasift.parse_log_line(result.log_line)["log_line"] == result.log_line
    assert np.array_equal(lumasift.inverse(result.written, result.log_line, maxvals=result.maxvals), rgb)
