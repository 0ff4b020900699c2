"""pip install --no-build-isolation .  — builds the lumasift Python package.

The extension module is the CMake target _lumasift of this project, built
with this interpreter; CMake, a C++20 compiler and pybind11 (Debian
packages cmake, g++, pybind11-dev) must be installed. Nothing is downloaded.
"""

import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        # LUMASIFT_BUILD_DIR names a configured CMake build folder of this
        # checkout to build in as it is (CI installs from the folder its
        # tests just built); otherwise a folder of pip's own is configured.
        build_dir = os.environ.get("LUMASIFT_BUILD_DIR")
        if build_dir:
            build_dir = os.path.abspath(build_dir)
        else:
            build_dir = os.path.abspath(os.path.join(self.build_temp, "cmake"))
            subprocess.run(["cmake", "-S", HERE, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                            "-DLUMASIFT_TESTS=OFF", f"-DPython_EXECUTABLE={sys.executable}"], check=True)
        jobs = str(os.cpu_count() or 2)
        subprocess.run(["cmake", "--build", build_dir, "--target", "_lumasift", "-j", jobs], check=True)
        built = os.path.join(build_dir, "python", "lumasift", os.path.basename(self.get_ext_filename(ext.name)))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built, target)


setup(
    name="lumasift",
    version="0.9",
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
