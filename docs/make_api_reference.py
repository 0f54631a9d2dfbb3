#!/usr/bin/env python3
"""The API reference of the Python package, built from its docstrings by Sphinx (Debian:
python3-sphinx) into an HTML page, every warning an error:

    make_api_reference.py [OUT]     (default: build/api-reference; open OUT/index.html)

with the package tavolin this interpreter imports (installed, or PYTHONPATH=build/python).
Exit status 1 for a warning or a package that cannot be imported, 77 without Sphinx."""

import os
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SKIP = 77


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(TOP, "build", "api-reference")
    try:
        import sphinx  # noqa: F401
    except ImportError:
        print("make_api_reference.py: no sphinx (Debian: python3-sphinx)", file=sys.stderr)
        return SKIP
    try:
        import tavolin  # noqa: F401
    except ImportError as e:
        print(f"make_api_reference.py: cannot import tavolin ({e}); set PYTHONPATH to the "
              "package of a build tree, e.g. PYTHONPATH=build/python", file=sys.stderr)
        return 1
    doctrees = os.path.join(out, ".doctrees")
    command = [sys.executable, "-m", "sphinx", "-q", "-W", "--keep-going", "-b", "html", "-d",
               doctrees, os.path.join(TOP, "docs", "api"), out]
    return subprocess.run(command).returncode


if __name__ == "__main__":
    sys.exit(main())
