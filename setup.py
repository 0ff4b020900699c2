"""pip install --no-build-isolation .  — builds the lumasift Python package.

The extension module is the CMake target _lumasift of this project, built
with this interpreter; CMake and a C++20 compiler (Debian packages cmake,
g++) must be installed, and the interpreter that runs pip must have the
modules numpy, pybind11 and wheel (Debian's python3-numpy, python3-pybind11
and python3-wheel give them to /usr/bin/python3). Where one is missing the
install stops before anything is built, naming it. Nothing is downloaded.
"""

import atexit
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))

# What the install needs from the interpreter that runs it, with the Debian
# package that installs each for /usr/bin/python3.
REQUIRED_MODULES = {"numpy": "python3-numpy", "pybind11": "python3-pybind11", "wheel": "python3-wheel"}


def project_version(cmake_lists=os.path.join(HERE, "CMakeLists.txt")):
    """The version that project(lumasift VERSION ...) of CMakeLists.txt sets, the one place it is written."""
    with open(cmake_lists, encoding="utf-8") as f:
        match = re.search(r"^project\(lumasift VERSION ([0-9]+(?:\.[0-9]+)*)\b", f.read(), re.M)
    if match is None:
        sys.exit(f"lumasift cannot be installed: no project(lumasift VERSION ...) in {cmake_lists}")
    return match.group(1)


def importable(name):
    try:
        return importlib.util.find_spec(name) is not None
    except (ImportError, ValueError):
        return False


def missing_modules(available=importable):
    """The required modules that `available` says this interpreter lacks; wheel only where
    setuptools has no bdist_wheel command of its own."""
    missing = [name for name in REQUIRED_MODULES if not available(name)]
    if "wheel" in missing and available("setuptools.command.bdist_wheel"):
        missing.remove("wheel")
    return missing


def missing_modules_message(missing, executable):
    def listed(items):
        return items[0] if len(items) == 1 else ", ".join(items[:-1]) + " and " + items[-1]

    plural = "s" if len(missing) > 1 else ""
    packages = [REQUIRED_MODULES[name] for name in missing]
    return (f"lumasift cannot be installed with {executable}: it lacks the module{plural} {listed(missing)}.\n"
            f"The install needs numpy, pybind11 and wheel in the interpreter that runs pip. Install them for it, "
            f"or use Debian's /usr/bin/python3 with the package{plural} {listed(packages)}:\n"
            f"  /usr/bin/python3 -m venv --system-site-packages ~/lumasift-venv\n"
            f"  ~/lumasift-venv/bin/pip install --no-build-isolation .")


def check_modules(available=importable, executable=sys.executable):
    """Ends the install with a message naming what is missing, before CMake runs."""
    missing = missing_modules(available)
    if missing:
        sys.exit(missing_modules_message(missing, executable))


def scratch_folder():
    """A fresh temporary folder for setuptools' and CMake's work, removed when the install ends: never the
    project's CMake build/ (which setuptools' default build folder, build/ of the source tree, would be)."""
    folder = tempfile.mkdtemp(prefix="lumasift-pip-")
    atexit.register(shutil.rmtree, folder, True)
    return folder


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        # LUMASIFT_BUILD_DIR names a configured CMake build folder of this
        # checkout to build in as it is (CI installs from the folder its
        # tests just built); otherwise a folder in setuptools' temporary
        # folder (outside the source tree) is configured.
        build_dir = os.environ.get("LUMASIFT_BUILD_DIR")
        if build_dir:
            build_dir = os.path.abspath(build_dir)
        else:
            build_dir = os.path.abspath(os.path.join(self.build_temp, "cmake"))
            import pybind11  # checked for before the build; its CMake files are the ones used

            subprocess.run(["cmake", "-S", HERE, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                            "-DLUMASIFT_TESTS=OFF", f"-DPython_EXECUTABLE={sys.executable}",
                            f"-Dpybind11_DIR={pybind11.get_cmake_dir()}"], check=True)
        jobs = str(os.cpu_count() or 2)
        subprocess.run(["cmake", "--build", build_dir, "--target", "_lumasift", "-j", jobs], check=True)
        built = os.path.join(build_dir, "python", "lumasift", os.path.basename(self.get_ext_filename(ext.name)))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built, target)


if __name__ == "__main__":
    check_modules()
    scratch = scratch_folder()
    setup(
        options={"build": {"build_base": os.path.join(scratch, "build")},
                 "egg_info": {"egg_base": scratch}},
        name="lumasift",
        version=project_version(),
        description="Reversible colour transforms with RDLS denoising filter search, over NumPy arrays",
        packages=["lumasift"],
        package_dir={"": "python"},
        ext_modules=[Extension("lumasift._lumasift", sources=[])],
        cmdclass={"build_ext": CMakeBuild},
        license="BSD-3-Clause",
        license_files=["LICENSE"],
        classifiers=["License :: OSI Approved :: BSD License"],
        install_requires=["numpy"],
        python_requires=">=3.9",
    )
