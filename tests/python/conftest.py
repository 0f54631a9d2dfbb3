"""Shared pieces of the tests of the Python package: where things are, the built program, running
the package's tools with this interpreter.

CTest runs these tests with PYTHONPATH at the package of the build tree and TAVOLIN at the built
program (tests/python/CMakeLists.txt); run by hand:
    PYTHONPATH=build/python TAVOLIN=build/tavolin python3 -m pytest tests/python
"""

import os
import shutil
import subprocess
import sys

import pytest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GOLDEN = os.path.join(TOP, "tests", "golden")
EXAMPLES = os.path.join(TOP, "examples")
DATA = os.path.join(TOP, "data")
PYTHON = sys.executable


def program():
    """The program under test: $TAVOLIN, or build/tavolin of the source tree."""
    path = os.environ.get("TAVOLIN", os.path.join(TOP, "build", "tavolin"))
    if not os.access(path, os.X_OK):
        pytest.skip(f"no tavolin program at {path} (set TAVOLIN)")
    return os.path.abspath(path)


def run_tool(module, *args, cwd=None, timeout=120, env=None, **kw):
    """python3 -m tavolin.<module> with this interpreter; the CompletedProcess."""
    return subprocess.run([PYTHON, "-m", f"tavolin.{module}", *args], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=timeout, **kw)


def without_elapsed_time(text):
    return "".join(line for line in text.splitlines(keepends=True)
                   if not line.startswith(" elapsed time (sec) = "))


def run_program_in(directory, *args):
    """The program copied into the directory and run there as ./tavolin (so that it finds the
    stellar data of that directory first); the CompletedProcess, in bytes."""
    exe = os.path.join(directory, "tavolin")
    shutil.copy(program(), exe)
    return subprocess.run(["./tavolin", *args], cwd=directory, capture_output=True, timeout=300)


@pytest.fixture
def tmp(tmp_path):
    return str(tmp_path)


@pytest.fixture(scope="session")
def shipped_data():
    import tavolin

    return tavolin.StellarData.load(DATA)
