"""Whether the Python module is built is decided afresh at every configure (a first configure
before the Python packages were installed must not keep it out for good), unless the user chose
with -DTAVOLIN_PYTHON=ON/OFF; the configure output says why it is left out."""

import os
import subprocess
import sys

import pytest

from conftest import TOP

CMAKE = os.environ.get("TAVOLIN_CMAKE", "cmake")


def configure(build, *args):
    """The exit status and the configure's lines about the Python module."""
    p = subprocess.run([CMAKE, "-S", TOP, "-B", build, "-DTAVOLIN_TESTS=OFF", *args],
                       capture_output=True, text=True)
    return p.returncode, [line for line in p.stdout.splitlines()
                          if line.startswith("-- tavolin:") and "Python" in line]


def configure_error(build, *args):
    """The exit status and the text of the configure's error, its lines joined."""
    p = subprocess.run([CMAKE, "-S", TOP, "-B", build, "-DTAVOLIN_TESTS=OFF", *args],
                       capture_output=True, text=True)
    return p.returncode, " ".join(p.stderr.split())


def cached(build):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        return [line.strip() for line in f if line.startswith("TAVOLIN_PYTHON:")]


def module_configured(build):
    return os.path.isfile(os.path.join(build, "python", "bin", "tavolin-sweep"))


@pytest.fixture
def bare_python(tmp):
    """An interpreter without numpy and pybind11: this one without its site directories."""
    path = os.path.join(tmp, "bare-python3")
    with open(path, "w") as f:
        f.write(f"#!/bin/sh\nexec {os.path.realpath(sys.executable)} -S -I \"$@\"\n")
    os.chmod(path, 0o755)
    return path


def test_the_module_is_decided_at_every_configure_unless_chosen(tmp, bare_python):
    build = os.path.join(tmp, "build")
    left_out = (f"-- tavolin: the Python module is left out: {bare_python} has no numpy and no "
                "pybind11 (Debian: python3-numpy python3-pybind11)")
    assert configure(build, f"-DPython3_EXECUTABLE={bare_python}") == (0, [left_out])
    assert cached(build) == [] and not module_configured(build)
    # the packages are there now (an interpreter that has them)
    assert configure(build, f"-DPython3_EXECUTABLE={sys.executable}") == (0, [])
    assert cached(build) == [] and module_configured(build)

    # The user's choice is kept until it is dropped.
    chosen = "-- tavolin: the Python module is left out (-DTAVOLIN_PYTHON=OFF)"
    assert configure(build, "-DTAVOLIN_PYTHON=OFF") == (0, [chosen])
    assert cached(build) == ["TAVOLIN_PYTHON:BOOL=OFF"]
    assert configure(build) == (0, [chosen])
    assert configure(build, "-UTAVOLIN_PYTHON") == (0, [])
    assert cached(build) == []

    # Asked for but impossible: an error that says what is missing.
    for python, missing in ((bare_python, f"{bare_python} has no numpy and no pybind11 (Debian: "
                                          "python3-numpy python3-pybind11)"),
                            (f"{tmp}/none", f"there is no interpreter {tmp}/none")):
        code, error = configure_error(build, "-DTAVOLIN_PYTHON=ON",
                                      f"-DPython3_EXECUTABLE={python}")
        assert code == 1
        assert f"TAVOLIN_PYTHON is on, but {missing} (or give -DPython3_EXECUTABLE=...)" in error


def test_a_cache_of_the_found_default_kept_by_earlier_versions_is_no_choice(tmp):
    build = os.path.join(tmp, "build")
    os.mkdir(build)
    earlier = os.path.join(tmp, "earlier.cmake")
    with open(earlier, "w") as f:
        f.write('set(TAVOLIN_PYTHON OFF CACHE BOOL '
                '"Build the Python module tavolin (needs pybind11 and numpy)")\n')
    assert configure(build, "-C", earlier, f"-DPython3_EXECUTABLE={sys.executable}") == (0, [])
    assert cached(build) == [] and module_configured(build)
