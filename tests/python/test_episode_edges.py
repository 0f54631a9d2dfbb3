"""An analytic episode whose edges fall between grid times, with IMFs whose grid step (0.99 of the
shortest lifetime) is long or short against it. With the exact weighting of the deaths the
history over birth times holds the episode as the rate it is and the gas integrator stops at its
edges: the gas the episode takes and the stars the history holds are its mass. With the classic
weighting, which samples the episode at the grid times, a run whose gas or living stars leave
the physical range stops with status 1 and says why and what to do."""

import math
import os
import shutil
import subprocess

import numpy as np
import pytest

import tavolin

from conftest import DATA, program

F_AN = 0.5


@pytest.fixture(scope="module")
def no_returns(tmp_path_factory):
    """The shipped lifetimes with stars that return nothing: the gas a closed box loses is then
    the mass it formed."""
    d = tmp_path_factory.mktemp("no_returns")
    shutil.copy(os.path.join(DATA, "lifetime.dat"), d)
    with open(os.path.join(DATA, "r.dat")) as f:
        lines = f.read().splitlines()
    rows = [f"{line.split()[0]} 0 0 0" for line in lines[2:] if line.strip()]
    (d / "r.dat").write_text("\n".join(lines[:2] + rows) + "\n")
    return tavolin.StellarData.load(str(d))


def _text(imf, episode, kind, i_death, m_up):
    main = dict(t_fin=13.7, k_sch=1.0, t_win=20.0, i_sfr_m=0, i_sfr_t=kind, nu_sch=0.0,
                tau_inf=1.0, m_inf=1.0, t_inf=13.7, m_up=m_up, int_flag=1, f_win=0.0,
                m_gas0=1.0, infall=0.0, i_death=i_death)
    text = "episode off the grid\nMAIN\n" + "".join(f"{k:<10}{v}\n" for k, v in main.items())
    text += "ANALY\nepisode\n" + " ".join(map(str, episode)) + "\n"
    bounds, slopes = imf
    text += f"IMF\nimf\n{len(slopes)}\n{' '.join(map(str, bounds))}\n{' '.join(map(str, slopes))}\n"
    return text


def _model(*args):
    return tavolin.Model.from_text(_text(*args), name="episode.tvl")


def _formed(t, episode, kind):
    """The mass the episode has formed by the times t, in closed form."""
    beg, end, f_an, tau = episode
    u = np.clip(np.asarray(t, dtype=np.float64), beg, end) - beg
    if kind == 1:
        return f_an * u / (end - beg)
    return f_an * (1.0 - np.exp(-u / tau)) / (1.0 - math.exp(-(end - beg) / tau))


# name, IMF (bounds, mass-weighted slopes), m_up, episode (t_an_beg, t_an_end, f_an, tau_an),
# whether every star outlives the run, and what the classic weighting does with it.
STOPS = "the stored star formation history samples the analytic episode"
CASES = [
    # Stars up to 0.7 Msun: a single step of 13.7 Gyr (the shortest lifetime is longer), the
    # episode the first 0.05 Gyr of it.
    ("stars to 0.7 Msun", ((0.1, 0.7), (1.35,)), 0.7, (0.0, 0.05, F_AN, 0.02), True, STOPS),
    # Stars up to 8 Msun: a step of 0.042 Gyr, the episode of 0.01 Gyr across a grid time.
    ("stars to 8 Msun", ((0.1, 8.0), (1.35,)), 8.0, (1.0, 1.01, F_AN, 0.005), False, STOPS),
    # Kroupa to 100 Msun: a step of 3 Myr, the episode's edges between grid times. The classic
    # weighting stays in the physical range, its history 3 % off the episode's mass.
    ("Kroupa to 100 Msun", ((0.1, 0.5, 100.0), (0.3, 1.3)), 8.0, (1.0013, 1.0513, F_AN, 0.02),
     False, None),
]


@pytest.mark.parametrize("kind", [1, 2], ids=["constant", "exponential"])
@pytest.mark.parametrize("name,imf,m_up,episode,all_live,classic", CASES,
                         ids=[c[0] for c in CASES])
def test_an_episode_off_the_grid_forms_its_mass(no_returns, name, imf, m_up, episode, all_live,
                                                classic, kind):
    h = tavolin.run(_model(imf, episode, kind, 1, m_up), data=no_returns).history
    t = h.t.astype(np.float64)
    formed = _formed(t, episode, kind)
    gas, stars = h.mgas.astype(np.float64), h.mstar.astype(np.float64)
    # The gas lost and, while all stars live, the history's integral: the episode's mass. The
    # first grid time after the episode's start comes before any of its stars has died.
    assert np.max(np.abs((1.0 - gas) - formed)) <= 1e-4 * F_AN
    alive = np.arange(len(t)) if all_live else [np.searchsorted(t, episode[0], side="right")]
    assert np.max(np.abs(stars[alive] - formed[alive])) <= 1e-4 * F_AN
    assert gas.min() >= 0.0 and np.all(stars <= formed + 1e-4 * F_AN)

    model = _model(imf, episode, kind, 0, m_up)
    if classic is None:
        h = tavolin.run(model, data=no_returns).history
        assert h.mgas.min() >= 0.0 and h.mstar.max() <= 1.0
        return
    with pytest.raises(tavolin.Error) as stop:
        tavolin.run(model, data=no_returns)
    message = str(stop.value)
    assert message.startswith("episode.tvl: the model leaves the physical range at grid time ")
    assert classic in message
    assert message.endswith("set i_death 1 (or choose a yield set), which keeps the episode as "
                            "the rate it is")


def test_the_program_ends_a_run_out_of_the_physical_range_with_status_1(tmp_path):
    name, imf, m_up, episode, _, _ = CASES[1]
    (tmp_path / "episode.tvl").write_text(_text(imf, episode, 1, 0, m_up))
    done = subprocess.run([program(), "episode"], cwd=tmp_path, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 1
    assert done.stderr == (
        "tavolin: episode.tvl: the model leaves the physical range at grid time 25 (t = 1.007424 "
        "Gyr): the mass in living stars, 1.0494002, exceeds the mass the galaxy holds, 1; the "
        "stored star formation history samples the analytic episode (t_an_beg = 1 to t_an_end = "
        "1.01 Gyr) at the grid times, 0.041976 Gyr apart, and misses the mass it forms: set "
        "i_death 1 (or choose a yield set), which keeps the episode as the rate it is\n")
