"""The README's Python example, run as written from a copy of the project folder's layout."""

import os
import re
import subprocess
import sys

SOURCE_DIR = os.environ.get("LUMASIFT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
LUMASIFT_BIN = os.environ.get("LUMASIFT_BIN", os.path.join(SOURCE_DIR, "build", "lumasift"))


def test_the_readme_python_example_writes_the_tools_components(tmp_path):
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    example = re.search(r"The same from Python.*?```python\n(.*?)```", readme, re.S)
    assert example, "the README has no Python example after 'The same from Python'"
    os.symlink(os.path.abspath(os.path.join(SOURCE_DIR, "data")), tmp_path / "data")
    out = tmp_path / "demo-out"
    out.mkdir()
    tool = ["Co.pgm", "Y.pgm", "Cg.pgm"]
    subprocess.run([os.path.abspath(LUMASIFT_BIN), "2", "3", "1", "../data/sample.ppm"] + tool + ["filters.txt"], cwd=out,
                   check=True, capture_output=True)
    subprocess.run([sys.executable, "-c", example.group(1)], cwd=tmp_path, check=True)
    for name in tool:
        assert (out / ("py-" + name)).read_bytes() == (out / name).read_bytes(), name
