"""Where the mass of a model goes, against integrals of the stellar tables done here: the gas a
single burst gets back and its type II supernovae with the exact weighting of the deaths
(i_death 1) and with the classic one (i_death 0), which gives back more than the tables allow;
the total mass with an outflow and the gas, stars and remnants that make it up; the elements
carried off by the outflow with the gas; and the grid times at which the living stars or the
supernova rate of the examples dip."""

import math
import os
import shutil

import numpy as np
import pytest

import tavolin

from conftest import DATA, EXAMPLES

KROUPA = ((0.1, 0.5, 0.3), (0.5, 100.0, 1.3))


def _rows(path, first, count=None):
    with open(path) as f:
        lines = f.read().splitlines()[first:]
    lines = lines[:count] if count else lines
    return np.array([[float(v) for v in line.split()] for line in lines if line.strip()])


class Stars:
    """The Kroupa IMF (mass-weighted, normalised to unit mass) with a returned fraction f(m)
    linear between the rows of an ejecta table (along its end rows beyond them), and the
    turn-off mass of the lifetime table's first metallicity column (linear in age between its
    rows), from the files alone."""

    def __init__(self, lifetimes, ejecta):
        rows = _rows(lifetimes, 3)
        self.life_m, self.life_t = rows[:, 0], rows[:, 1] / 1e9
        table = _rows(ejecta, 2)
        self.ej_m, self.ej_f = table[:, 0], table[:, 1:4].sum(axis=1)
        self.c = [1.0, 0.5 ** (1.3 - 0.3)]
        # Breaks of every piece on which IMF times f is a power law times a line.
        cuts = [0.1, 0.5, 100.0] + [m for m in self.ej_m if 0.1 < m < 100.0]
        self.cuts = np.array(sorted(set(cuts)))
        self.norm = 1.0
        self.norm = self.mass_above(0.1, returned=False)

    def _piece(self, a, b, p, returned):
        """The integral of IMF(m) m^p (times f(m) if returned) from a to b inside one piece."""
        mid = 0.5 * (a + b)
        k = 0 if mid < 0.5 else 1
        x, c = KROUPA[k][2], self.c[k]
        if returned:
            j = int(np.clip(np.searchsorted(self.ej_m, mid) - 1, 0, len(self.ej_m) - 2))
            s = (self.ej_f[j + 1] - self.ej_f[j]) / (self.ej_m[j + 1] - self.ej_m[j])
            parts = ((self.ej_f[j] - s * self.ej_m[j], p), (s, p + 1))
        else:
            parts = ((1.0, p),)
        total = 0.0
        for coefficient, power in parts:
            e = power - x + 1.0
            total += coefficient * c * (b ** e - a ** e) / e
        return total / self.norm

    def above(self, lo, p, returned):
        lo = min(max(lo, 0.1), 100.0)
        edges = [lo] + [m for m in self.cuts if m > lo]
        return sum(self._piece(a, b, p, returned) for a, b in zip(edges[:-1], edges[1:]))

    def mass_above(self, lo, returned=True):
        """Per unit mass formed: the mass in stars above lo (or what they give back)."""
        return self.above(lo, 0, returned)

    def number_above(self, lo):
        return self.above(lo, -1, False)

    def turn_off(self, age):
        age = np.clip(age, self.life_t.min(), self.life_t.max())
        return np.interp(age, self.life_t[::-1], self.life_m[::-1])


@pytest.fixture(scope="module")
def burst_data(tmp_path_factory):
    """The shipped lifetimes and an ejecta table whose gas has the primordial composition of the
    infall (X = 0.77, Y = 0.23, Z = 1e-7) in the shipped table's total amounts: the gas keeps its
    metallicity, below the table's lowest, and every generation dies by the lifetimes of that
    column."""
    d = tmp_path_factory.mktemp("burst")
    shutil.copy(os.path.join(DATA, "lifetime.dat"), d)
    shipped = _rows(os.path.join(DATA, "r.dat"), 2, 25)
    with open(d / "r.dat", "w") as f:
        f.write("returned gas of the infall's composition\nm H He Z\n")
        for m, total in zip(shipped[:, 0], shipped[:, 1:4].sum(axis=1)):
            f.write(f"{m:7.2f} {0.77 * total:.6f} {0.23 * total:.6f} {1e-7 * total:.6e}\n")
    return str(d), Stars(os.path.join(DATA, "lifetime.dat"), str(d / "r.dat"))


# An exponential episode (tau_an = 1 Gyr, from t = 0, ending after the run so that star
# formation never stops) forms 0.5 of the m_gas0 = 1 of gas at t = 0; no Schmidt law, no infall.
T, F_AN, TAU_AN, T_AN_END = 13.7, 0.5, 1.0, 20.0
BURST = dict(t_fin=T, k_sch=1.0, t_win=20.0, i_sfr_m=0, i_sfr_t=2, nu_sch=0.0, m_up=8.0,
             int_flag=1, f_win=0.0, m_gas0=1.0, infall=0.0)
# The exponential infall law of the models that have one in place of the infall of 0.
INFALL_LAW = dict(tau_inf=1.0, m_inf=1.0, t_inf=T)


def _burst(data_dir, **keys):
    model = tavolin.Model(imf=list(KROUPA), episode=(0.0, T_AN_END, F_AN, TAU_AN),
                          **{**BURST, **keys})
    return tavolin.run(model, data=tavolin.StellarData.load(data_dir)).history


def _formed(t):
    """The mass the episode has formed by t, in closed form."""
    return F_AN * (1.0 - np.exp(-np.asarray(t) / TAU_AN)) / (1.0 - math.exp(-T_AN_END / TAU_AN))


def _over_births(t, per_mass_of_turn_off, points=200001):
    """The integral over the births up to t of the rate of the episode times a quantity of the
    stars born then, per unit mass formed, as a function of their turn-off mass at t."""
    tau = np.linspace(0.0, t, points)
    rate = F_AN / TAU_AN * np.exp(-tau / TAU_AN) / (1.0 - math.exp(-T_AN_END / TAU_AN))
    return float(np.trapz(rate * per_mass_of_turn_off(tau), tau))


def _tabulated(stars, fn):
    """fn of the turn-off mass, tabulated on 4000 masses from 0.6 to 120 Msun and linear in
    between."""
    masses = np.geomspace(0.6, 120.0, 4000)
    values = np.array([fn(m) for m in masses])
    return lambda m: np.interp(m, masses, values)


# With i_death 1 a generation gives back, once its stars above the turn-off mass have died,
# exactly what the tables hold for them: over 13.7 Gyr the burst's returned mass is the integral
# over its births of IMF(m) f(m) above the turn-off mass of their age, within 4.7e-5, and its
# type II supernovae are N(>m_up) per unit mass formed, within 5.5e-5 (measured; both are short
# of the truth by the first grid steps of the burst, where the ejecta are interpolated once per
# step and the rate is summed here by the trapezoid rule across the steps that its lifetime
# nodes put into it). With i_death 0 the tabulated slope of the mass-lifetime relation gives back
# 9.6 % more gas and makes 12.5 % more supernovae (measured) than the stars hold.
def test_a_bursts_returned_gas_and_supernovae_are_those_of_its_stars(burst_data):
    data_dir, stars = burst_data
    returned_of = _tabulated(stars, stars.mass_above)
    expected = _over_births(T, lambda tau: returned_of(stars.turn_off(T - tau)))
    formed = float(_formed(T))
    supernovae = stars.number_above(8.0) * formed
    measured = {}
    for i_death in (1, 0):
        h = _burst(data_dir, i_death=i_death)
        assert h.zeta[-1] == pytest.approx(1e-7, rel=1e-3)
        # Nothing leaves the closed box: what the gas holds beyond m_gas0 less the mass formed came
        # back from the stars.
        returned = float(h.mgas[-1]) - 1.0 + formed
        count = float(np.trapz(np.asarray(h.snr, float), np.asarray(h.t, float))) / 1.25
        measured[i_death] = (returned / expected - 1.0, count / supernovae - 1.0)
    assert abs(measured[1][0]) < 1e-4 and abs(measured[1][1]) < 1e-4, measured
    assert 0.05 < measured[0][0] < 0.20 and 0.05 < measured[0][1] < 0.20, measured


# The same burst with an outflow of eta = 1: the total mass is m_gas0 less eta times the mass
# formed, and less the outflow column summed over time here, within 2.1e-6 and 2.5e-6 of m_gas0
# (measured: the run keeps the outflow's running sum in 32 bits, whose rounding adds up over its
# 4170 grid times); it is made of the gas, the living stars (their mass from the IMF below the
# turn-off mass, within 2.1e-7 of the run's) and the remnants of the dead, their mass less what
# they gave back: the run leaves them mtot - mgas - mstar, within 1.2e-5 of that (measured, the
# 4.7e-5 of the returned gas the burst's first steps miss, above).
def test_the_mass_of_a_burst_with_an_outflow_adds_up(burst_data):
    data_dir, stars = burst_data
    eta = 1.0
    h = _burst(data_dir, i_death=1, eta=eta)
    t = np.asarray(h.t, float)
    mtot, outflow = np.asarray(h.mtot, float), np.asarray(h.outflow, float)
    assert np.max(np.abs(mtot - (1.0 - eta * _formed(t)))) < 5e-6
    removed = np.concatenate([[0.0], np.cumsum(0.5 * np.diff(t) * (outflow[1:] + outflow[:-1]))])
    assert np.max(np.abs(mtot - (1.0 - removed))) < 5e-6
    living_of = _tabulated(stars, lambda m: 1.0 - stars.mass_above(m, returned=False))
    remnant_of = _tabulated(stars, lambda m: stars.mass_above(m, returned=False)
                            - stars.mass_above(m))
    living = _over_births(T, lambda tau: living_of(stars.turn_off(T - tau)))
    remnants = _over_births(T, lambda tau: remnant_of(stars.turn_off(T - tau)))
    assert float(h.mstar[-1]) == pytest.approx(living, abs=2e-6)
    assert float(h.mtot[-1]) - float(h.mgas[-1]) - float(h.mstar[-1]) == pytest.approx(
        remnants, abs=2.5e-5)


# The outflow takes every element with the gas: hydrogen and helium followed as elements, by the
# elements' own equations, keep to the gas's hydrogen and helium of the solar disc with an
# outflow of eta = 4 within 3.9e-5 after 0.1 Gyr (measured; 1.4e-3 on the first grid step). Its
# total mass is m_gas0 and the infall's closed form less what the gas integration removed, which
# the outflow column summed over time by the trapezoid rule meets within 4.4e-5 of the total
# (measured: the gas's own tolerance); gas, stars and remnants make up that total within 1e-5.
def test_the_outflow_carries_every_element_and_the_total_mass_counts_it(shipped_data):
    model = tavolin.Model.read(os.path.join(EXAMPLES, "solar_disc.tvl"), eta=4, m_gas0=0.1,
                               i_death=1)
    r = tavolin.run(model, data=shipped_data, elements=["H", "He"])
    h = r.history
    t = np.asarray(h.t, float)
    late = t > 0.1
    for element, gas in (("M_H", "mgas_h"), ("M_He", "mgas_he")):
        deviation = np.abs(np.asarray(h[element], float) / np.asarray(h[gas], float) - 1.0)
        assert np.max(deviation[late]) < 1e-4, element
    amplitude, tau = model["A_inf"], model["tau_inf"]
    outflow = np.asarray(h.outflow, float)
    removed = np.concatenate([[0.0], np.cumsum(0.5 * np.diff(t) * (outflow[1:] + outflow[:-1]))])
    total = 0.1 + amplitude * tau * (1.0 - np.exp(-t / tau)) - removed
    mtot = np.asarray(h.mtot, float)
    assert np.max(np.abs(mtot / total - 1.0)) < 6e-5
    assert removed[-1] > 0.5 * total[-1]
    assert _ledger_gap(h, 0.1 + amplitude * tau * (1.0 - math.exp(-t[-1] / tau))) < 1e-5


def _ledger_gap(h, came_in):
    """The largest |gas + living stars + remnants - total| of a history, over the mass that came
    in (m_gas0 and all the infall)."""
    mgas, mstar, mrem, mtot = (np.asarray(h[c], float) for c in ("mgas", "mstar", "mrem", "mtot"))
    return float(np.max(np.abs(mgas + mstar + mrem - mtot)) / came_in)


# Star formation that stops without a wind keeps its gas in the total: a closed box whose only
# star formation is an episode of 0.05 Gyr (the total once fell to 0.26 of its 1 at the
# episode's end), the solar disc whose efficiency falls to 0 at 5 Gyr (it ended at 0.70 of its
# 1.00 accreted), and an episode in the solar disc without the Schmidt law. With no outflow and
# no wind the total is m_gas0 and the infall's closed form at every grid time, and the gas,
# stars and remnants make it up.
def _episode_model(**keys):
    base = dict(BURST, **INFALL_LAW, t_fin=2.0, m_gas0=0.0, infall=None)
    base.pop("infall")
    return tavolin.Model(imf=list(KROUPA), **{**base, **keys})


@pytest.mark.parametrize("case", ["episode_ends", "efficiency_to_zero", "episode_without_schmidt"])
def test_star_formation_that_stops_without_a_wind_keeps_the_gas(shipped_data, case):
    disc = os.path.join(EXAMPLES, "solar_disc.tvl")
    if case == "episode_ends":
        model = tavolin.Model(imf=list(KROUPA), episode=(0.0, 0.05, 0.5, 1.0),
                              **dict(BURST, t_fin=1.0, i_sfr_t=1, infall=0.0, m_gas0=1.0))
        runs = {}
    elif case == "efficiency_to_zero":
        model = tavolin.Model.read(disc)
        runs = dict(nu_sch=lambda t: 0.5 if t < 5.0 else 0.0)
    else:
        model = tavolin.Model.read(disc).replace(i_sfr_m=0, i_sfr_t=1,
                                                 episode=(1.0, 2.0, 0.3, 1.0))
        runs = {}
    h = tavolin.run(model, data=shipped_data, **runs).history
    t, sfr = np.asarray(h.t, float), np.asarray(h.sfr, float)
    assert sfr[0] >= 0 and sfr[-1] == 0 and np.any(sfr > 0)
    if case == "episode_ends":
        total = np.ones_like(t)
    else:
        amplitude, tau = model["A_inf"], model["tau_inf"]
        total = amplitude * tau * (1.0 - np.exp(-t / tau))
    mtot = np.asarray(h.mtot, float)
    assert np.max(np.abs(mtot - total)) < 2e-6 * total[-1], case
    assert _ledger_gap(h, total[-1]) < 1e-5, case


# Type Ia supernovae return what their white dwarfs held: the remnants lose each event's ejecta
# as the gas gains them, so that gas, living stars and remnants make up the total within 1e-5 of
# it with the exact weighting of the deaths, whatever the type Ia yields and delays (they were
# once N_Ia x 1.37 Msun per Msun formed too many, 1.2e-3 in the solar neighbourhood).
@pytest.mark.parametrize("snia_yields", ["W7", "N100"])
@pytest.mark.parametrize("delays", ["2.4e-3 0.04 -1.12", "2.4e-3 0.1 exponential 1.5"])
def test_the_mass_ledger_closes_with_type_ia_supernovae(shipped_data, snia_yields, delays):
    path = os.path.join(EXAMPLES, "solar_neighbourhood.tvl")
    with open(path) as f:
        text = f.read()
    assert "snia_yields W7" in text and "1.0e-3 0.15 -1.12" in text
    text = text.replace("snia_yields W7", f"snia_yields {snia_yields}")
    text = text.replace("1.0e-3 0.15 -1.12", delays)
    # Named by its path: its efficiency's history lies beside it.
    model = tavolin.Model.from_text(text, name=path, t_fin=3.0, i_death=1)
    h = tavolin.run(model, data=shipped_data).history
    assert float(np.max(np.asarray(h.SNIa, float))) > 0
    tau = model["tau_inf"]
    assert _ledger_gap(h, model["A_inf"] * tau * (1.0 - math.exp(-3.0 / tau))) < 1e-5


# An outflow of 100 times the star formation empties gas of 100 mass units within the first
# grid steps: the mass removed is what the gas integration removed (its trapezoid over the grid
# times made the total negative beside the gas), so the total stays positive, never below the
# gas, and gas, stars and remnants make it up. At 1000 times the rate collapses within a grid
# step, the history linear between grid times holds more stars than the galaxy (0.103 of
# 0.092 at grid time 7), and the run stops there.
def test_an_outflow_that_empties_a_full_reservoir_removes_what_the_gas_lost(shipped_data):
    model = tavolin.Model.read(os.path.join(EXAMPLES, "solar_disc.tvl"), eta=1e2, m_gas0=100)
    h = tavolin.run(model, data=shipped_data).history
    mtot, mgas = np.asarray(h.mtot, float), np.asarray(h.mgas, float)
    assert np.all(mtot > 0) and np.all(mtot >= mgas * (1.0 - 1e-6))
    assert _ledger_gap(h, 101.0) < 1e-5
    with pytest.raises(tavolin.Error, match="the model leaves the physical range at grid time 7 "
                       r"\(t = 0.0197208 Gyr\): the mass in living stars, 0.10308407, exceeds"):
        tavolin.run(model, data=shipped_data, eta=1e3)


# An infall whose e-folding time lies far below the grid step (3.3 Myr) brings all of m_inf in
# the first steps. The gas is followed with each step's whole infall in it from the step's
# start, so the accreted mass stays m_inf and no grid time holds more gas and stars than came
# in (the gas once grew to 37 mass units at 2 Gyr for tau_inf = 1e-6 Gyr).
@pytest.mark.parametrize("tau_inf", [1e-6, 1e-4, 1e-3])
def test_an_infall_faster_than_the_grid_brings_its_mass_and_no_more(shipped_data, tau_inf):
    model = tavolin.Model.read(os.path.join(EXAMPLES, "solar_disc.tvl"), t_fin=2.0,
                               tau_inf=tau_inf)
    h = tavolin.run(model, data=shipped_data).history
    mtot, mgas, mstar = (np.asarray(v, float) for v in (h.mtot, h.mgas, h.mstar))
    assert abs(mtot[-1] - 1.0) < 1e-5
    assert np.all(mgas + mstar <= mtot * (1.0 + 1e-6))
    assert 0.4 < mgas[-1] < 0.7 and 0.3 < mstar[-1] < 0.6, (mgas[-1], mstar[-1])

def _dips(values):
    """Grid times (from 1) at which a value lies below both its neighbours by more than 0.1 % of
    their mean, with that depth."""
    v = np.asarray(values, float)
    mean = 0.5 * (v[:-2] + v[2:])
    depth = (mean - v[1:-1]) / np.where(mean > 0, mean, np.inf)
    inside = (v[1:-1] < v[:-2] - 1e-3 * mean) & (v[1:-1] < v[2:] - 1e-3 * mean)
    return {int(k) + 2: float(depth[k]) for k in np.nonzero(inside)[0]}


# The integrals over birth times of the living stars and the supernova rate, done by Romberg's
# rule over integrands with a kink at every mid-point lifetime of the lifetime table (i_death 0),
# stop at a stage that changes from one grid time to the next: single grid times dip below their
# neighbours, the starburst's living stars by 6.4 % at grid time 1460, the solar disc's
# supernova rate by 1.9 % at 756 and the elliptical galaxy's living stars by 0.32 % at 444, the
# deepest dip of each (measured). Cut at the kinks and done by Gauss-Kronrod quadrature
# (i_death 1), no grid time of the three dips by 0.1 %.
@pytest.mark.parametrize("name,column,grid_time,depth", [
    ("starburst", "mstar", 1460, 0.064),
    ("solar_disc", "snr", 756, 0.019),
    ("elliptical_wind", "mstar", 444, 0.0032),
])
def test_no_grid_time_dips_with_the_exact_weighting(shipped_data, name, column, grid_time,
                                                    depth):
    model = tavolin.Model.read(os.path.join(EXAMPLES, f"{name}.tvl"))
    for i_death in (0, 1):
        h = tavolin.run(model, data=shipped_data, i_death=i_death).history
        dips = {c: _dips(h[c]) for c in ("mstar", "snr")}
        if i_death == 1:
            assert dips == {"mstar": {}, "snr": {}}
        else:
            assert max(dips[column].values()) == pytest.approx(depth, abs=0.001)
            assert dips[column][grid_time] == max(dips[column].values())
