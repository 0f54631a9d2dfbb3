"""Shared pieces of the tests of tools/: where things are, running a tool, temporary dirs."""

import importlib.machinery
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = os.path.join(TOP, "tools")
GOLDEN = os.path.join(TOP, "tests", "golden")
EXAMPLES = os.path.join(TOP, "examples")
PYTHON = sys.executable

sys.path.insert(0, TOOLS)


def tavolin():
    """The program under test: $TAVOLIN, or build/tavolin of the source tree."""
    path = os.environ.get("TAVOLIN", os.path.join(TOP, "build", "tavolin"))
    if not os.access(path, os.X_OK):
        raise unittest.SkipTest(f"no tavolin program at {path} (set TAVOLIN)")
    return os.path.abspath(path)


def load_tool(name):
    """A script of tools/ (no .py suffix) imported as a module."""
    path = os.path.join(TOOLS, name)
    loader = importlib.machinery.SourceFileLoader(name.replace("-", "_"), path)
    module_spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(module_spec)
    loader.exec_module(module)
    return module


def run_tool(name, *args, cwd=None, timeout=120, env=None):
    """Run a script of tools/ with this interpreter; returns the CompletedProcess."""
    return subprocess.run([PYTHON, os.path.join(TOOLS, name), *args], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=timeout)


class TempDirTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tavolin-tools-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)
        return self.path(name)
