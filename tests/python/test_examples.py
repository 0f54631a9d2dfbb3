"""examples/solar_neighbourhood.tvl: run by the program, and what it is made to match.
examples/fit_solar.py --quick: a real, short fit; the chain and the pair plot it saves, on
threads and under mpirun; what it says when a package it needs is missing."""

import importlib.util
import os
import shutil
import subprocess

import numpy as np
import pytest

from conftest import EXAMPLES, PYTHON, program

FIT = os.path.join(EXAMPLES, "fit_solar.py")
SOLAR = os.path.join(EXAMPLES, "solar_neighbourhood.tvl")


@pytest.fixture(scope="module")
def fit_solar():
    """examples/fit_solar.py as a module: its observables and its model's values of them."""
    found = importlib.util.spec_from_file_location("fit_solar", FIT)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def solar_neighbourhood():
    import tavolin

    return tavolin.run(tavolin.Model.read(SOLAR))


def test_the_solar_neighbourhood_runs_with_the_program(tmp, solar_neighbourhood):
    shutil.copy(SOLAR, tmp)
    shutil.copy(os.path.join(EXAMPLES, "solar_neighbourhood_nu.dat"), tmp)
    p = subprocess.run([program(), "solar_neighbourhood"], cwd=tmp, capture_output=True,
                       text=True, timeout=300)
    assert (p.returncode, p.stderr) == (0, "")
    r = solar_neighbourhood
    with open(os.path.join(tmp, "solar_neighbourhood.sf")) as f:
        assert f.read() == r.text()
    with open(os.path.join(tmp, "solar_neighbourhood.el")) as f:
        assert f.read() == r.elements_text()
    assert r.elements == ("O", "Mg", "Fe")
    # the package's copy, its efficiency's history taken from beside it
    import tavolin

    assert tavolin.run(tavolin.example("solar_neighbourhood")).text() == r.text()


def test_the_solar_neighbourhood_looks_like_the_solar_neighbourhood(solar_neighbourhood,
                                                                     fit_solar):
    h = solar_neighbourhood.history
    t, fe = np.asarray(h.t, float), np.asarray(h.Fe_H, float)
    with np.errstate(invalid="ignore"):  # -inf - -inf before the first iron
        o_fe = np.asarray(h.O_H, float) - fe
    assert t[-1] == pytest.approx(13.7)
    # the plateau of the metal-poor stars, +0.3 to +0.5 for -2 <= [Fe/H] < -1.2, and the knee
    # where [O/Fe] first lies 0.1 dex below its median, between [Fe/H] = -1.1 and -0.5
    median, lowest, highest, knee = fit_solar.plateau_and_knee(h)
    assert fit_solar.PLATEAU == (-2.0, -1.2) and fit_solar.KNEE_DROP == 0.1
    assert 0.3 <= lowest <= median <= highest <= 0.5, (lowest, median, highest)
    assert -1.1 <= knee <= -0.5, knee
    # the gas the Sun formed from, 4.6 Gyr ago give or take its birth: [Fe/H] near 0
    sun_born = (t >= 8.6) & (t <= 9.2)
    assert np.count_nonzero(sun_born) > 10
    assert np.all(np.abs(fe[sun_born]) <= 0.1), fe[sun_born]
    # today's gas a little richer
    assert 0.0 <= fe[-1] <= 0.15, fe[-1]
    # [O/Fe] of the gas where it reaches the Sun's iron: the Sun's own, within 0.1 dex
    k = int(np.argmax(fe >= 0.0))
    assert fe[k] >= 0.0 and abs(o_fe[k]) <= 0.1, (fe[k], o_fe[k])
    # the G dwarfs (living stars of 0.8-1 Msun) in [Fe/H], in bins of 0.1 dex
    fractions, edges = solar_neighbourhood.mdf(bins=np.arange(-2.0, 0.61, 0.1),
                                               mass_range=(0.8, 1.0), element="Fe")
    k = int(np.argmax(fractions))
    assert -0.3 <= 0.5 * (edges[k] + edges[k + 1]) <= 0.1, (edges[k], edges[k + 1])
    # the present-day observables of the fit, each within two of its errors
    model = fit_solar.predicted(solar_neighbourhood)
    assert set(model) == set(fit_solar.OBSERVED)
    for name, (value, error) in fit_solar.OBSERVED.items():
        assert abs(model[name] - value) <= 2 * error, (name, model[name], value, error)


def check_quick_fit(out, stdout):
    with np.load(os.path.join(out, "chain.npz")) as saved:
        chain, log_prob = saved["chain"], saved["log_prob"]
        assert list(saved["names"]) == ["k_sch", "nu_sch", "nu_early", "tau_inf", "eta", "t_ia"]
        assert list(saved["observables"]) == ["gas_fraction", "sfr_per_mass",
                                              "snr_per_sfr", "z_sun_birth",
                                              "fe_h_gas_today", "o_fe_plateau", "fe_h_knee"]
    assert chain.shape == (2, 12, 6) and log_prob.shape == (2, 12)
    # walkers start by the example's values and stay in the priors' boxes
    assert np.all((chain[:, :, 0] > 0.5) & (chain[:, :, 0] < 3.0))
    assert np.all((chain[:, :, 1:3] > 0.01) & (chain[:, :, 1:3] < 100.0))
    assert np.all((chain[:, :, 3] > 0.5) & (chain[:, :, 3] < 30.0))
    assert np.all((chain[:, :, 4] > 0.0) & (chain[:, :, 4] < 6.0))
    assert np.all((chain[:, :, 5] > 0.02) & (chain[:, :, 5] < 0.5))
    assert np.all(np.isfinite(log_prob)) and np.all(log_prob < 0)
    assert os.path.getsize(os.path.join(out, "pairs.png")) > 10000
    # one sampler: under mpirun the other processes only serve its runs
    assert stdout.count("36 runs in ") == 1, stdout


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


# --out and --plot are checked before the first run of the fit, not after its last.
@pytest.mark.parametrize("args,message", [
    (["--out", "{tmp}/file"], "--out {tmp}/file: not a directory"),
    (["--out", "{tmp}/file/chain"], "--out {tmp}/file/chain: the directory cannot be written or "
     "made"),
    (["--plot", "{tmp}"], "--plot {tmp}: a directory, not a file"),
    (["--plot", "{tmp}/no/pairs.png"], "--plot {tmp}/no/pairs.png: its directory {tmp}/no does "
     "not exist or cannot be written"),
])
def test_the_places_of_the_chain_and_the_plot_are_checked_before_the_fit(tmp, args, message):
    open(os.path.join(tmp, "file"), "w").close()
    args = [a.format(tmp=tmp) for a in args]
    p = subprocess.run([PYTHON, FIT, "--quick", *args], capture_output=True, text=True,
                       timeout=60)
    assert p.returncode == 2
    assert p.stderr.splitlines()[-1] == "fit_solar.py: error: " + message.format(tmp=tmp)
    assert sorted(os.listdir(tmp)) == ["file"]
