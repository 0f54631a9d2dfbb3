"""The installed package: `cmake --install` of this build puts it where Debian's python3 finds it
for the prefix, with the stellar data and the scripts, so that a fresh shell in any directory
imports it and runs a model without PYTHONPATH."""

import json
import os
import shutil
import subprocess
import sys

import pytest

import tavolin

from conftest import EXAMPLES, TOP

BUILD = os.environ.get("TAVOLIN_BUILD_DIR")
CMAKE = os.environ.get("TAVOLIN_CMAKE", "cmake")
VERSION = f"{sys.version_info.major}.{sys.version_info.minor}"

pytestmark = pytest.mark.skipif(not BUILD, reason="TAVOLIN_BUILD_DIR not set (CTest sets it)")


def install(prefix, destdir=None):
    env = dict(os.environ)
    if destdir:
        env["DESTDIR"] = destdir
    p = subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix], capture_output=True,
                       text=True, env=env)
    assert p.returncode == 0, p.stdout + p.stderr


def fresh_shell(home, prefix, first_on_path=()):
    """A shell's environment on a fresh machine: no PYTHONPATH, the prefix's bin on PATH."""
    path = [*first_on_path, os.path.join(prefix, "bin"), "/usr/bin", "/bin"]
    return {"HOME": home, "PATH": os.pathsep.join(path), "LANG": "C.UTF-8"}


def test_installed_for_the_user_site_of_home_local(tmp):
    home = os.path.join(tmp, "home")
    prefix = os.path.join(home, ".local")
    install(prefix)
    package = os.path.join(prefix, "lib", f"python{VERSION}", "site-packages", "tavolin")
    for name in ("__init__.py", "core.py", "plot.py", "sweep.py", "results.py",
                 os.path.join("data", "lifetime.dat"), os.path.join("data", "r.dat"),
                 os.path.join("data", "yields", "K10+LC18R-v0", "stars.dat"),
                 os.path.join("data", "yields", "W7", "snia.dat"),
                 os.path.join("examples", "solar_disc.tvl")):
        assert os.path.isfile(os.path.join(package, name)), name
    assert [n for n in os.listdir(package) if n.startswith("_core.")]

    work = os.path.join(tmp, "work")
    os.mkdir(work)
    shutil.copy(os.path.join(EXAMPLES, "solar_disc.tvl"), work)
    env = fresh_shell(home, prefix)
    code = ("import tavolin; r = tavolin.run(tavolin.Model.read('solar_disc.tvl')); "
            "print(repr(float(r.history['zeta'][-1]))); print(tavolin.__file__); "
            "print(tavolin.StellarData.load().lifetime_file)")
    p = subprocess.run(["python3", "-c", code], cwd=work, env=env, capture_output=True,
                       text=True)
    assert p.returncode == 0, p.stderr
    zeta, module, data = p.stdout.splitlines()
    here = tavolin.run(tavolin.Model.read(os.path.join(EXAMPLES, "solar_disc.tvl")))
    assert float(zeta) == float(here.history.zeta[-1])
    assert module == os.path.join(package, "__init__.py")
    assert data == os.path.join(package, "data", "lifetime.dat")

    # The scripts, by name through PATH, also when another python3 comes first on PATH.
    # A python3 without numpy, as a tool manager's may be: a copy of this one without its site
    # directories.
    other = os.path.join(tmp, "other-python")
    os.mkdir(other)
    shutil.copy(os.path.realpath(sys.executable), os.path.join(other, "interpreter"))
    with open(os.path.join(other, "python3"), "w") as f:
        f.write(f"#!/bin/sh\nexec {os.path.join(other, 'interpreter')} -S -I \"$@\"\n")
    os.chmod(os.path.join(other, "python3"), 0o755)
    for first in ((), (other,)):
        env = fresh_shell(home, prefix, first)
        out = os.path.join(work, f"plot{len(first)}.png")
        p = subprocess.run(["tavolin-plot", "solar_disc.tvl", "-o", out], cwd=work, env=env,
                           capture_output=True, text=True)
        assert (p.returncode, p.stderr) == (0, ""), first
        assert os.path.getsize(out) > 10000
        p = subprocess.run(["tavolin-sweep", "solar_disc", "t_fin=0.1", "nu_sch=0.5,1",
                            "--out", os.path.join(work, f"sweep{len(first)}"), "--in-process"],
                           cwd=work, env=env, capture_output=True, text=True)
        assert p.returncode == 0, p.stderr
        assert p.stdout.splitlines()[-1].startswith("2 of 2 runs complete")

    # The sweep runs the program installed beside it, also when their bin is not on PATH (here
    # only an interpreter is); without that program it says where it looked.
    bindir = os.path.realpath(os.path.join(prefix, "bin"))
    only_python = os.path.join(tmp, "only-python")
    os.mkdir(only_python)
    os.symlink(os.path.realpath(sys.executable), os.path.join(only_python, "python3"))
    env = {"HOME": home, "PATH": only_python, "LANG": "C.UTF-8"}
    out = os.path.join(work, "sweep-program")
    p = subprocess.run([os.path.join(bindir, "tavolin-sweep"), "solar_disc", "t_fin=0.1",
                        "nu_sch=0.5,1", "--out", out], cwd=work, env=env, capture_output=True,
                       text=True)
    assert (p.returncode, p.stderr) == (0, "")
    assert p.stdout.splitlines()[0].endswith(" running 2 with 2 processes")
    assert p.stdout.splitlines()[-1].startswith("2 of 2 runs complete")
    with open(os.path.join(out, "sweep.json")) as f:
        assert json.load(f)["tavolin"] == os.path.join(bindir, "tavolin")
    os.rename(os.path.join(bindir, "tavolin"), os.path.join(bindir, "tavolin.moved"))
    try:
        p = subprocess.run([os.path.join(bindir, "tavolin-sweep"), "solar_disc", "t_fin=0.1",
                            "--out", os.path.join(work, "sweep-none")], cwd=work, env=env,
                           capture_output=True, text=True)
    finally:
        os.rename(os.path.join(bindir, "tavolin.moved"), os.path.join(bindir, "tavolin"))
    assert (p.returncode, p.stderr) == (1, f"tavolin-sweep: program tavolin not found beside "
                                           f"tavolin-sweep in {bindir} or on PATH (use --tavolin "
                                           "PATH)\n")


def test_another_prefix_works_with_the_readmes_path_and_pythonpath(tmp):
    with open(os.path.join(TOP, "README.md")) as f:
        export = next(line.strip() for line in f if line.strip().startswith("export PATH=P/bin"))
    prefix = os.path.join(tmp, "opt", "tavolin")
    install(prefix)
    env = {"HOME": os.path.join(tmp, "home"), "LANG": "C.UTF-8", "PATH": "/usr/bin:/bin"}
    for assignment in export.split()[1:]:
        name, _, value = assignment.partition("=")
        env[name] = value.replace("P/", prefix + "/").replace("$PATH", env["PATH"])
    p = subprocess.run(["python3", "-c", "import tavolin; print(tavolin.__file__)"], env=env,
                       capture_output=True, text=True, cwd=tmp)
    assert (p.returncode, p.stderr) == (0, "")
    assert p.stdout == os.path.join(prefix, "lib", f"python{VERSION}", "site-packages",
                                    "tavolin", "__init__.py") + "\n"
    p = subprocess.run(["tavolin", "--version"], env=env, capture_output=True, text=True)
    assert p.returncode == 0


def test_usr_local_goes_to_debians_dist_packages(tmp):
    dest = os.path.join(tmp, "dest")
    install("/usr/local", destdir=dest)
    package = os.path.join(dest, "usr", "local", "lib", f"python{VERSION}", "dist-packages",
                           "tavolin")
    assert os.path.isfile(os.path.join(package, "__init__.py"))
    assert f"/usr/local/lib/python{VERSION}/dist-packages" in sys.path or \
        not sys.executable.startswith("/usr/bin/")
    with open(os.path.join(dest, "usr", "local", "bin", "tavolin-plot")) as f:
        script = f.read()
    assert script.startswith("#!/usr/bin/env python3\n")
    assert f'"../lib/python{VERSION}/dist-packages"' in script
