"""The Python package against the command-line tool, and its own contract."""

import os
import signal
import subprocess
import tempfile
import threading

import numpy as np
import pytest

import lumasift

SOURCE_DIR = os.environ.get("LUMASIFT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
LUMASIFT_BIN = os.environ.get("LUMASIFT_BIN", os.path.join(SOURCE_DIR, "build", "lumasift"))
SAMPLE = os.path.join(SOURCE_DIR, "data", "sample.ppm")


def read_pnm(path):
    """A binary PNM in the form the tool writes: header lines, then big-endian samples."""
    with open(path, "rb") as f:
        data = f.read()
    magic, size, maxval, raster = data.split(b"\n", 3)
    width, height = (int(v) for v in size.split())
    dtype = ">u2" if int(maxval) > 255 else "u1"
    channels = 3 if magic == b"P6" else 1
    samples = np.frombuffer(raster, dtype=dtype).reshape(height, width, channels)
    return samples[:, :, 0] if channels == 1 else samples, int(maxval)


@pytest.fixture(scope="module")
def sample():
    rgb, maxval = read_pnm(SAMPLE)
    assert maxval == 255
    return rgb


@pytest.mark.parametrize("transform", [0, 1, 2, 3, 5])
def test_forward_writes_what_the_tool_writes(sample, transform, tmp_path):
    files = [str(tmp_path / name) for name in ("c1.pgm", "c2.pgm", "c3.pgm", "log.txt")]
    tool = subprocess.run([LUMASIFT_BIN, str(transform), "3", "1", SAMPLE] + files, check=True,
                          capture_output=True, text=True)
    result = lumasift.forward(sample, transform, 3, 1, input_path=SAMPLE)
    totals = [line.split("best_bits ")[1] for line in tool.stdout.splitlines() if "best_bits" in line]
    if totals:  # the search's last printed total is the estimate of the chosen filters
        assert f"{result.bits:.0f}" == totals[-1]
    for c in range(3):
        samples, maxval = read_pnm(files[c])
        assert maxval == result.maxvals[c]
        assert np.array_equal(samples, result.written[c])
    with open(files[3]) as log:
        assert log.read() == result.log_line + "\n"
    assert np.array_equal(lumasift.inverse(result), sample)
    assert result.bits is not None and result.bits > 0


def test_every_thread_budget_gives_the_same_result(sample):
    """threads= bounds the threads of a call; the results are those of one thread."""
    rgb = sample[:96, :128]
    one = lumasift.forward(rgb, "RDgDb", 3, -1000, threads=1)
    table_one = lumasift.choose(rgb, settings=((0, 0), (3, 1)), threads=1)[1]
    for threads in (2, 3, 0, None):
        many = lumasift.forward(rgb, "RDgDb", 3, -1000, threads=threads)
        assert many.log_line == one.log_line and many.bits == one.bits
        assert all(np.array_equal(a, b) for a, b in zip(many.written, one.written))
        assert np.array_equal(lumasift.inverse(many, threads=threads), rgb)
        assert [c.line for c in lumasift.choose(rgb, settings=((0, 0), (3, 1)), threads=threads)[1]] == \
            [c.line for c in table_one]
    component = one.written[1].astype(np.int64)
    assert lumasift.estimate_bits(component, 3, threads=2) == lumasift.estimate_bits(component, 3, threads=1)
    if "jpegls" in lumasift.available_codecs():
        data = lumasift.compress(one.written[0], "jpegls", one.maxvals[0], threads=1)
        assert data == lumasift.compress(one.written[0], "jpegls", one.maxvals[0], threads=4)
        assert np.array_equal(lumasift.decompress(data, "jpegls", threads=2)[0], one.written[0])


def test_compressor_jobs_pass_through(sample, tmp_path, monkeypatch):
    """RDLS_MODE 1000 with two scripts at once, as the tool runs with LUMASIFT_COMPRESSOR_JOBS=2."""
    (tmp_path / "lumasift_extcompress.bat").write_text(
        "gzip -9 -n -c ___uncompressed___.tmp > ___compressed___.tmp\n")
    small = np.ascontiguousarray(sample[:12, :16])
    with open(tmp_path / "in.ppm", "wb") as f:
        f.write(b"P6\n16 12\n255\n" + small.tobytes())
    files = ["c1.pgm", "c2.pgm", "c3.pgm", "log.txt"]
    subprocess.run([LUMASIFT_BIN, "3", "1000", "2", "in.ppm"] + files, check=True, capture_output=True,
                   cwd=tmp_path, env=dict(os.environ, LUMASIFT_COMPRESSOR_JOBS="2"))
    monkeypatch.chdir(tmp_path)
    result = lumasift.forward(small, 3, 1000, 2, input_path="in.ppm", compressor_jobs=2)
    with open(tmp_path / "log.txt") as log:
        assert log.read() == result.log_line + "\n"
    for c in range(3):
        assert np.array_equal(read_pnm(tmp_path / files[c])[0], result.written[c])
    assert sorted(os.listdir(tmp_path)) == sorted(files + ["in.ppm", "lumasift_extcompress.bat"])


def test_threads_give_the_results_of_calls_alone(sample, tmp_path, monkeypatch):
    """Four threads at once, in modes 103 and 203 and in mode 1000 in one folder, each as one call alone."""
    (tmp_path / "lumasift_extcompress.bat").write_text(
        "sleep 0.01\ngzip -9 -n -c ___uncompressed___.tmp > ___compressed___.tmp\n")
    monkeypatch.chdir(tmp_path)
    large = np.ascontiguousarray(sample[:230, :250])  # the subset modes take their subset from 200 x 200
    small = np.ascontiguousarray(sample[:10, :12])
    for image, args, kwargs in [(large, ("LDgEb", 103, 2), {}), (large, ("RCT", 203, 2), {"engine": "reference"}),
                                (small, ("RDgDb", 1000, 1), {})]:
        alone = lumasift.forward(image, *args, **kwargs)
        results = [None] * 4

        def call(k):
            results[k] = lumasift.forward(image, *args, **kwargs)

        threads = [threading.Thread(target=call, args=(k,)) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for result in results:
            assert result is not None
            assert (result.log_line, result.bits) == (alone.log_line, alone.bits), args
            assert all(np.array_equal(a, b) for a, b in zip(result.components, alone.components))
    assert os.listdir(tmp_path) == ["lumasift_extcompress.bat"]


def test_compressor_timeout(sample, tmp_path, monkeypatch):
    """compressor_timeout ends a script that runs too long; other values are refused."""
    (tmp_path / "lumasift_extcompress.bat").write_text("sleep 30\n")
    monkeypatch.chdir(tmp_path)
    small = np.ascontiguousarray(sample[:10, :12])
    with pytest.raises(lumasift.Error, match="^compressor script timed out$"):
        lumasift.forward(small, 3, 1000, 1, compressor_timeout=1)
    assert os.listdir(tmp_path) == ["lumasift_extcompress.bat"]
    for bad in (0, 86401, 1.5, True, "5"):
        with pytest.raises(lumasift.Error, match="^compressor_timeout is "):
            lumasift.forward(small, 3, 1000, 1, compressor_timeout=bad)


def test_names_and_numbers_give_the_same_run(sample):
    small = sample[:40, :48]
    by_name = lumasift.forward(small, "YCoCg-R", 2, 1)
    by_number = lumasift.forward(small, 2, 2, 1)
    assert by_name.log_line == by_number.log_line
    assert by_name.filters.shape == (3, 3)


@pytest.mark.parametrize("bits,transform", [(1, 3), (8, 1), (12, 2), (16, 0)])
def test_inverse_of_forward_is_the_input(bits, transform):
    rng = np.random.default_rng(bits)
    dtype = np.uint8 if bits <= 8 else np.uint16
    rgb = rng.integers(0, 1 << bits, size=(23, 31, 3), dtype=dtype)
    result = lumasift.forward(rgb, transform, 3, 2, bit_depth=bits)
    assert all(c.dtype == np.int32 for c in result.components)
    assert all(w.dtype == np.uint16 for w in result.written)
    back = lumasift.inverse(result)
    assert back.dtype == dtype and np.array_equal(back, rgb)
    # From the written components and the log line alone.
    assert np.array_equal(lumasift.inverse(result.written, result.log_line, bit_depth=bits), rgb)


def test_any_strides(sample):
    base = np.ascontiguousarray(sample[:30, :40])
    strided = np.asfortranarray(sample[:60:2, :80:2][:, :, ::-1])[:, :, ::-1]
    planar = np.ascontiguousarray(sample[:60:2, :80:2].transpose(2, 0, 1)).transpose(1, 2, 0)
    expected = lumasift.forward(np.ascontiguousarray(sample[:60:2, :80:2]), 3, 3, 1).log_line
    assert lumasift.forward(strided, 3, 3, 1).log_line == expected
    assert lumasift.forward(planar, 3, 3, 1).log_line == expected
    assert lumasift.forward(base, 3, 0, 0).log_line.endswith("\t3\t0\t0\t0" + "\t0" * 9)


def test_estimate_bits_prices_a_component():
    flat = np.full((30, 30), 9, dtype=np.int32)
    noisy = np.random.default_rng(3).integers(0, 256, size=(30, 30))
    assert lumasift.estimate_bits(flat, 1) == 0.0
    assert lumasift.estimate_bits(noisy, 3) > lumasift.estimate_bits(noisy[:, :1].repeat(30, axis=1), 3)


def test_progress_and_cancellation(sample):
    small = np.ascontiguousarray(sample[:32, :32])
    lines = []
    result = lumasift.forward(small, 1, 3, -1000, progress=lines.append)
    assert len(lines) == 2401 * 4 + 7
    assert lines[-1] == "Transform reversibility check ok.\n"

    class Stop(Exception):
        pass

    def stop_after_100(line, seen=[]):
        seen.append(line)
        if len(seen) == 100:
            raise Stop()

    with pytest.raises(Stop):
        lumasift.forward(small, 1, 3, -1000, progress=stop_after_100)

    # Ctrl-C during a search: KeyboardInterrupt, and the library works on.
    def interrupt(line, seen=[]):
        seen.append(line)
        if len(seen) == 50:
            os.kill(os.getpid(), signal.SIGINT)

    with pytest.raises(KeyboardInterrupt):
        lumasift.forward(small, 1, 3, -1000, progress=interrupt)
    assert lumasift.forward(small, 1, 3, -1000).log_line == result.log_line


def test_parse_log_line():
    fields = lumasift.parse_log_line("a b.ppm\t2\t3\t1\t9\t0\t0\t0\t3\t0\t0\t0\t0\t5\n")
    assert fields["transform"] == 2 and fields["extra_bits"] == (0, 2, 1)
    assert fields["filters"][1][0] == 3 and fields["log_line"].startswith("a b.ppm\t2")
