#!/usr/bin/env python3
"""The tutorial notebook docs/tutorial.ipynb, executed with the outputs kept in it.

    make_tutorial.py            executes the notebook and writes it back with its outputs
    make_tutorial.py --check    checks that the committed notebook has been run (every code cell,
                                top to bottom, no error, figures of modest size), then executes a
                                copy and fails (exit 1) when a cell raises or an output names a
                                path of the machine it ran on

Both execute the notebook with `jupyter nbconvert --to notebook --execute` in a temporary
folder holding nothing but the notebook (it takes its example models from the package), so that
nothing is written into the source tree, on a kernel of this interpreter (the one running the
script: Debian's python3, or that of a virtual environment) with the package tavolin that this
interpreter imports: installed, or PYTHONPATH=build/python (exit status 1 without it). Without nbconvert or ipykernel (Debian: jupyter-nbconvert, python3-ipykernel) the
script exits with status 77, which skips the test, once the committed notebook has been checked.
"""

import argparse
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NOTEBOOK = os.path.join(TOP, "docs", "tutorial.ipynb")
SKIP = 77
# A figure of the notebook is a PNG of a few hundred pixels a side; one above this many bytes
# has been drawn at too high a resolution for a page that is read online.
MAX_FIGURE_BYTES = 120_000
CELL_TIMEOUT_S = 300


def fail(message):
    print(f"make_tutorial.py: {message}", file=sys.stderr)
    sys.exit(1)


def faults_of(notebook, name):
    """What is wrong with a notebook that should hold the outputs of one run from top to
    bottom: a code cell not run, run out of order, or that raised, and figures too large."""
    faults = []
    code = [c for c in notebook["cells"] if c["cell_type"] == "code"]
    for n, cell in enumerate(code, start=1):
        first = cell["source"] if isinstance(cell["source"], str) else "".join(cell["source"])
        where = f"{name}: code cell {n} ({first.splitlines()[0] if first else 'empty'!r})"
        if cell.get("execution_count") != n:
            faults.append(f"{where}: execution count {cell.get('execution_count')}, not {n}: "
                          "execute the notebook again from the top")
        for output in cell.get("outputs", []):
            if output.get("output_type") == "error":
                faults.append(f"{where}: raised {output.get('ename')}: {output.get('evalue')}")
            png = output.get("data", {}).get("image/png")
            if png is not None:
                size = len(base64.b64decode("".join(png)))
                if size > MAX_FIGURE_BYTES:
                    faults.append(f"{where}: a figure of {size} bytes, more than "
                                  f"{MAX_FIGURE_BYTES}: draw it smaller or at a lower dpi")
    return faults


def text_of_outputs(notebook):
    """The text of every output (images aside), for the paths it must not name."""
    texts = []
    for cell in notebook["cells"]:
        for output in cell.get("outputs", []):
            texts.append("".join(output.get("text", "")))
            for kind, value in output.get("data", {}).items():
                if kind.startswith("text/"):
                    texts.append("".join(value))
            texts += output.get("traceback", [])
    return "\n".join(texts)


def kernel_environment(folder, package_parent):
    """The environment of nbconvert and its kernel: a kernel "python3" of this interpreter (its
    kernel.json) found first, Jupyter's and IPython's settings in the folder (none of the
    user's), temporary files in the folder, the package's parent first on PYTHONPATH, and the
    kernel's own inline figures."""
    kernel = os.path.join(folder, "jupyter", "kernels", "python3")
    os.makedirs(kernel)
    with open(os.path.join(kernel, "kernel.json"), "w") as f:
        json.dump({"argv": [sys.executable, "-m", "ipykernel_launcher", "-f",
                            "{connection_file}"],
                   "display_name": "Python 3 (ipykernel)", "language": "python"}, f)
    env = dict(os.environ)
    env.pop("MPLBACKEND", None)  # an Agg backend set for the tests would hide the figures
    path = [package_parent] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p]
    env.update({
        "PYTHONPATH": os.pathsep.join(path),
        "JUPYTER_PATH": os.path.join(folder, "jupyter"),
        "JUPYTER_CONFIG_DIR": os.path.join(folder, "config"),
        "JUPYTER_RUNTIME_DIR": os.path.join(folder, "runtime"),
        "IPYTHONDIR": os.path.join(folder, "ipython"),
        "TMPDIR": folder,  # the notebook's files go with the folder, even from a killed kernel
        "PYDEVD_DISABLE_FILE_VALIDATION": "1",  # the debugger's warning on frozen modules
    })
    return env


def execute(folder, package_parent):
    """Executes a copy of the notebook in folder/run; the executed notebook and the run's
    folder."""
    run = os.path.join(folder, "run")
    os.makedirs(run)
    shutil.copy(NOTEBOOK, run)
    env = kernel_environment(folder, package_parent)
    command = [sys.executable, "-m", "nbconvert", "--to", "notebook", "--execute", "--inplace",
               "--ExecutePreprocessor.kernel_name=python3",
               f"--ExecutePreprocessor.timeout={CELL_TIMEOUT_S}",
               "--ExecutePreprocessor.record_timing=False",
               os.path.join(run, os.path.basename(NOTEBOOK))]
    done = subprocess.run(command, cwd=run, env=env)
    if done.returncode != 0:
        fail(f"executing {os.path.basename(NOTEBOOK)} failed (nbconvert exit status "
             f"{done.returncode}; the cell and its error are above)")
    with open(os.path.join(run, os.path.basename(NOTEBOOK))) as f:
        return json.load(f), run


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", action="store_true",
                        help="check the committed notebook and execute a copy of it")
    args = parser.parse_args()

    if args.check:
        with open(NOTEBOOK) as f:
            faults = faults_of(json.load(f), "docs/tutorial.ipynb")
        if faults:
            fail("the committed notebook does not hold the outputs of a whole run "
                 "(docs/make_tutorial.py executes it again):\n  " + "\n  ".join(faults))

    try:
        import tavolin
    except ImportError as e:
        fail(f"cannot import tavolin ({e}); set PYTHONPATH to the package of a build tree, e.g. "
             "PYTHONPATH=build/python")
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(tavolin.__file__)))
    try:
        import ipykernel  # noqa: F401
        import nbconvert  # noqa: F401
    except ImportError as e:
        print(f"make_tutorial.py: {e}; executing the notebook needs nbconvert and ipykernel "
              "(Debian: jupyter-nbconvert python3-ipykernel)", file=sys.stderr)
        sys.exit(SKIP)

    with tempfile.TemporaryDirectory(prefix="tavolin-tutorial-") as folder:
        executed, run = execute(folder, package_parent)
        faults = faults_of(executed, "executed notebook")
        text = text_of_outputs(executed)
        for path in {TOP, os.path.realpath(TOP), run, os.path.realpath(run),
                     tempfile.gettempdir()}:
            if path in text:
                faults.append(f"executed notebook: an output names the path {path}")
        if faults:
            fail("\n  ".join(["the executed notebook:"] + faults))
        if not args.check:
            shutil.copy(os.path.join(run, os.path.basename(NOTEBOOK)), NOTEBOOK)
            print(f"make_tutorial.py: {os.path.relpath(NOTEBOOK)} executed, outputs kept")
    return 0


if __name__ == "__main__":
    sys.exit(main())
