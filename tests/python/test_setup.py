"""setup.py refuses, before anything is built, an interpreter that lacks a module the install needs."""

import importlib.util
import os
import subprocess
import sys

import pytest

SOURCE_DIR = os.path.abspath(os.environ.get("LUMASIFT_SOURCE_DIR",
                                            os.path.join(os.path.dirname(__file__), "..", "..")))


@pytest.fixture(scope="module")
def setup_py():
    spec = importlib.util.spec_from_file_location("lumasift_setup", os.path.join(SOURCE_DIR, "setup.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)  # not as __main__: setup() does not run
    return module


@pytest.mark.parametrize("absent,missing", [
    ((), []),
    (("numpy",), ["numpy"]),
    (("pybind11", "wheel", "setuptools.command.bdist_wheel"), ["pybind11", "wheel"]),
    (("wheel",), []),  # a setuptools with its own bdist_wheel needs no wheel module
    (("wheel", "setuptools.command.bdist_wheel"), ["wheel"]),
    (("numpy", "pybind11", "wheel", "setuptools.command.bdist_wheel"), ["numpy", "pybind11", "wheel"]),
])
def test_missing_modules(setup_py, absent, missing):
    assert setup_py.missing_modules(lambda name: name not in absent) == missing


def test_the_message_names_interpreter_modules_and_packages(setup_py):
    with pytest.raises(SystemExit) as stopped:
        setup_py.check_modules(lambda name: name not in ("numpy", "wheel", "setuptools.command.bdist_wheel"),
                               "/opt/other/bin/python3")
    assert stopped.value.code == (
        "lumasift cannot be installed with /opt/other/bin/python3: it lacks the modules numpy and wheel.\n"
        "The install needs numpy, pybind11 and wheel in the interpreter that runs pip. Install them for it, or use "
        "Debian's /usr/bin/python3 with the packages python3-numpy and python3-wheel:\n"
        "  /usr/bin/python3 -m venv --system-site-packages ~/lumasift-venv\n"
        "  ~/lumasift-venv/bin/pip install --no-build-isolation .")


def test_pip_install_stops_naming_the_missing_module(tmp_path):
    """pip, offline, with an interpreter to which numpy looks absent: it fails at once with the message."""
    if importlib.util.find_spec("pip") is None:
        pytest.skip(f"{sys.executable} has no pip")
    blocker = tmp_path / "blocker"
    blocker.mkdir()
    (blocker / "sitecustomize.py").write_text("import sys\nsys.modules['numpy'] = None\n")
    env = dict(os.environ, PYTHONPATH=str(blocker), PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_INDEX="1",
               PIP_NO_INPUT="1")
    env.pop("LUMASIFT_BUILD_DIR", None)
    pip = subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-deps",
                          "--target", str(tmp_path / "target"), SOURCE_DIR],
                         capture_output=True, text=True, env=env, cwd=tmp_path, timeout=120)
    output = pip.stdout + pip.stderr
    assert pip.returncode != 0
    assert f"lumasift cannot be installed with {sys.executable}: it lacks the module numpy." in output
    assert "python3-numpy" in output
    assert not (tmp_path / "target").exists()


def test_one_version_for_the_package_metadata_and_the_module(setup_py, tmp_path):
    """The metadata's version is read from CMakeLists.txt, the module's is compiled from it: the same."""
    import lumasift
    assert setup_py.project_version() == lumasift.__version__
    lists = tmp_path / "CMakeLists.txt"
    lists.write_text("cmake_minimum_required(VERSION 3.25)\nproject(lumasift VERSION 2.10.1 LANGUAGES CXX)\n")
    assert setup_py.project_version(str(lists)) == "2.10.1"
    lists.write_text("project(lumasift LANGUAGES CXX)\n")
    with pytest.raises(SystemExit):
        setup_py.project_version(str(lists))
