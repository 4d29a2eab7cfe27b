"""Builds the Python package d88: its compiled part, d88._d88, is the
project's CMake target _d88 (python/CMakeLists.txt), built over the same
library sources as the programs.

The build goes to D88_PYTHON_BUILD (default: build/python-package under the
repository), the CMake tree in its cmake/ folder, so that a second build is
incremental and nothing is written beside the sources.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
BUILD = Path(os.environ.get("D88_PYTHON_BUILD") or ROOT / "build" / "python-package")


def project_version() -> str:
    """The library's version: the project's, from the top CMakeLists.txt."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(\s*d88mus\s+VERSION\s+([0-9.]+)", text)
    if not found:
        sys.exit("setup.py: no project version in CMakeLists.txt")
    return found.group(1)


class CMakeBuild(build_ext):
    """Configures the project with D88MUS_PYTHON=ON, builds the module and
    copies it where setuptools packs it."""

    def build_extension(self, ext: Extension) -> None:
        if shutil.which("cmake") is None:
            sys.exit("setup.py: cmake is missing (Debian/Ubuntu: apt-get install -y cmake g++)")
        try:
            import pybind11
        except ImportError:
            sys.exit("setup.py: pybind11 is missing (Debian/Ubuntu: apt-get install -y "
                     "python3-pybind11 python3-dev)")
        tree = BUILD / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(tree),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DD88MUS_PYTHON=ON",
            "-DD88MUS_BUILD_TESTS=OFF",
            "-DD88MUS_BUILD_BENCH=OFF",
            "-DD88MUS_INSTALL=OFF",
            "-DBUILD_SHARED_LIBS=OFF",
            f"-DPython_EXECUTABLE={sys.executable}",
            f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
        ]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("JOBS") or str(os.cpu_count() or 2)
        subprocess.run(["cmake", "--build", str(tree), "--target", "_d88", "-j", jobs],
                       check=True)
        built = sorted((tree / "python").glob("_d88*" + (".pyd" if os.name == "nt" else ".so")))
        if len(built) != 1:
            sys.exit(f"setup.py: the module was not built in {tree / 'python'}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


BUILD.mkdir(parents=True, exist_ok=True)
setup(
    version=project_version(),
    ext_modules=[Extension("d88._d88", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={
        "build": {"build_base": str(BUILD / "setuptools")},
        "egg_info": {"egg_base": str(BUILD)},
    },
)
