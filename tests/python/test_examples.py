"""examples/fit_solar.py --quick: a real, short fit; the chain and the pair plot it saves, on
threads and under mpirun; what it says when a package it needs is missing."""

import os
import subprocess

import numpy as np
import pytest

from conftest import EXAMPLES, PYTHON

FIT = os.path.join(EXAMPLES, "fit_solar.py")


def check_quick_fit(out, stdout):
    with np.load(os.path.join(out, "chain.npz")) as saved:
        chain, log_prob = saved["chain"], saved["log_prob"]
        assert list(saved["names"]) == ["k_sch", "nu_sch", "tau_inf"]
        assert list(saved["observables"]) == ["gas_fraction", "sfr_per_mass",
                                              "snr_per_star_mass", "z_sun_birth"]
    assert chain.shape == (4, 8, 3) and log_prob.shape == (4, 8)
    # walkers start by the example's values and stay in the priors' boxes
    assert np.all((chain[:, :, 0] > 0.5) & (chain[:, :, 0] < 2.5))
    assert np.all((chain[:, :, 1] > 0.05) & (chain[:, :, 1] < 5.0))
    assert np.all(np.isfinite(log_prob)) and np.all(log_prob < 0)
    assert os.path.getsize(os.path.join(out, "pairs.png")) > 10000
    # one sampler: under mpirun the other processes only serve its runs
    assert stdout.count("40 runs in ") == 1, stdout


def test_the_quick_fit_saves_its_chain_and_pair_plot(tmp):
    out = os.path.join(tmp, "fit")
    p = subprocess.run([PYTHON, FIT, "--quick", "--out", out, "--threads", "4"],
                       capture_output=True, text=True, timeout=600)
    assert p.returncode == 0, p.stdout + p.stderr
    check_quick_fit(out, p.stdout)


@pytest.mark.skipif(os.environ.get("TAVOLIN_MPI_TEST") != "1",
                    reason="run under mpirun by Python.test_fit_mpi (tests/tools/mpi_test.sh)")
def test_the_quick_fit_under_mpirun(tmp):
    out = os.path.join(tmp, "fit")
    env = dict(os.environ)
    if os.geteuid() == 0:  # OpenMPI refuses root without both
        env.update(OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    p = subprocess.run(["mpirun", "-n", "3", "--oversubscribe", PYTHON, FIT, "--quick",
                        "--out", out], capture_output=True, text=True, timeout=600, env=env)
    assert p.returncode == 0, p.stdout + p.stderr
    check_quick_fit(out, p.stdout)


@pytest.mark.parametrize("module,package,args", [
    ("emcee", "python3-emcee", []),
    ("matplotlib", "python3-matplotlib", []),
    ("mpi4py", "python3-mpi4py", ["--mpi"]),
])
def test_a_missing_package_is_named_before_any_run(tmp, module, package, args):
    shadow = os.path.join(tmp, "shadow")
    os.makedirs(os.path.join(shadow, module))
    with open(os.path.join(shadow, module, "__init__.py"), "w") as f:
        f.write(f"raise ModuleNotFoundError(\"No module named '{module}'\", name='{module}')\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([shadow, os.environ.get("PYTHONPATH", "")]))
    out = os.path.join(tmp, "fit")
    p = subprocess.run([PYTHON, FIT, "--quick", "--out", out, *args], capture_output=True,
                       text=True, timeout=120, env=env)
    assert (p.returncode, p.stdout) == (1, "")
    assert p.stderr == (f"fit_solar.py: cannot import {module} (No module named '{module}'): "
                        f"install the Debian package {package}\n")
    assert not os.path.exists(out)
