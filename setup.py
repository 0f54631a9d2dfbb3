"""`python3 -m pip install .` of the source tree: the package tavolin with its extension, its
stellar data and example models, the tools tavolin-plot and tavolin-sweep, and the program
tavolin with its data in share/tavolin, as `cmake --install` lays them out.

The extension and the program are built by CMake (the project's own build, without its tests) in
build-pip/ with this interpreter; offline, with Debian's python3-setuptools, python3-wheel and
python3-pip: `python3 -m pip install --no-build-isolation .`. CMAKE_BUILD_PARALLEL_LEVEL sets the
build's parallel jobs (default: 8, or fewer cores); CMAKE sets the cmake to run.
"""

import glob
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

try:
    from setuptools.command.build_scripts import build_scripts
except ImportError:  # setuptools before 69
    from distutils.command.build_scripts import build_scripts

TOP = os.path.dirname(os.path.abspath(__file__))
# Not build/: that is the CMake build tree of the presets.
BUILD_BASE = "build-pip"


def project_version():
    with open(os.path.join(TOP, "CMakeLists.txt")) as f:
        found = re.search(r"project\(tavolin\s+VERSION\s+([0-9.]+)", f.read())
    if not found:
        sys.exit("setup.py: no project(tavolin VERSION ...) in CMakeLists.txt")
    return found.group(1)


def build_jobs():
    return os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(8, os.cpu_count() or 1))


class CMakeBuild(build_ext):
    """Builds the extension tavolin._core and the program with CMake and lays the package of the
    CMake build (the extension, the stellar data, the example models) into the package being
    built; the pure-Python modules come from build_py."""

    def run(self):
        tree = cmake_tree(self)
        cmake = os.environ.get("CMAKE", "cmake")
        configure = [cmake, "-S", TOP, "-B", tree, "-DCMAKE_BUILD_TYPE=Release",
                     "-DTAVOLIN_TESTS=OFF", "-DTAVOLIN_PYTHON=ON",
                     f"-DPython3_EXECUTABLE={sys.executable}"]
        build = [cmake, "--build", tree, "-j", build_jobs(), "--target", "tavolin",
                 "tavolin_python"]
        for command in (configure, build):
            self.announce(" ".join(command), level=2)
            subprocess.run(command, check=True)
        built = os.path.join(tree, "python", "tavolin")
        package = os.path.join(self.build_lib, "tavolin")
        for name in os.listdir(built):
            source = os.path.join(built, name)
            if name.endswith(".py") or name == "__pycache__":
                continue
            target = os.path.join(package, name)
            if os.path.isdir(source):
                shutil.copytree(source, target, dirs_exist_ok=True)
            else:
                os.makedirs(package, exist_ok=True)
                shutil.copy2(source, target)
        if not glob.glob(os.path.join(package, "_core.*")):
            sys.exit(f"setup.py: the CMake build left no extension _core in {built}")

    def get_outputs(self):
        return []


class ProgramScript(build_scripts):
    """The program built by CMakeBuild as the script tavolin: it is installed into bin, where it
    finds its stellar data in ../share/tavolin."""

    def run(self):
        self.run_command("build_ext")
        program = os.path.join(cmake_tree(self.get_finalized_command("build_ext")), "tavolin")
        os.makedirs(self.build_dir, exist_ok=True)
        shutil.copy2(program, os.path.join(self.build_dir, "tavolin"))


def cmake_tree(command):
    return os.path.join(os.path.abspath(command.build_temp), "cmake")


def shared(folder, pattern):
    """(share/tavolin/<folder>, files) of the source files matching pattern, for data_files."""
    files = sorted(glob.glob(os.path.join(TOP, pattern)))
    return (os.path.join("share", "tavolin", folder).rstrip("/"),
            [os.path.relpath(f, TOP) for f in files])


def data_files():
    """The program's stellar data and the example models in share/tavolin, its manual page in
    share/man/man1, as `cmake --install` installs them."""
    files = [shared("", "data/*.dat"), shared("examples", "examples/*.tvl"),
             shared("examples", "examples/*.dat")]
    for folder in sorted(glob.glob(os.path.join(TOP, "data", "yields", "*", ""))):
        name = os.path.basename(os.path.dirname(folder))
        files.append(shared(f"yields/{name}", f"data/yields/{name}/*.dat"))
    files.append((os.path.join("share", "man", "man1"), ["docs/tavolin.1"]))
    return files


os.chdir(TOP)
os.makedirs(BUILD_BASE, exist_ok=True)
setup(
    version=project_version(),
    package_dir={"": "python"},
    packages=["tavolin"],
    ext_modules=[Extension("tavolin._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild, "build_scripts": ProgramScript},
    # A stand-in: the script installed is the program that ProgramScript builds.
    scripts=["src/cli/main.cpp"],
    data_files=data_files(),
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
    zip_safe=False,
)
