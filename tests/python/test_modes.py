"""Models given their star formation rate or their gas mass (mode="sfr", mode="gas") in place of
the infall, which is then what the gas equation needs: from keywords, in the program and in
Python alike; the mass they take in and the refusals of what they cannot follow."""

import math
import os
import pickle
import subprocess

import numpy as np
import pytest

import tavolin

from conftest import DATA, program


def rising_gas(t):
    return 1.0 + 0.5 * math.sin(t)  # mass units


def gas_model(**keys):
    return tavolin.Model(t_fin=6.0, nu_sch=0.5, eta=1.5, mode="gas", m_gas=rising_gas,
                         imf="salpeter", elements=["O", "Fe"], yields="K10+LC18R-v0",
                         name="given.tvl", **keys)


def test_a_model_given_its_gas_runs_the_same_in_the_program(tmp_path, shipped_data):
    model = gas_model()
    assert model["mode"] == "gas" and model.histories == ("m_gas",)
    result = tavolin.run(model, data=shipped_data)
    model.write(tmp_path / "given.tvl")
    text = (tmp_path / "given.tvl").read_text()
    assert "\nmode      gas\nm_gas     @given_m_gas.dat\n" in text
    # The keys of the infall law have no line: the infall is what the gas needs.
    assert not any(f"\n{key} " in text for key in ("tau_inf", "m_inf", "t_inf"))
    for name in ("lifetime.dat", "r.dat", "elements_massive_agb.dat", "elements_snia.dat",
                 "solar_abundances.dat", "yields"):
        os.symlink(os.path.join(DATA, name), tmp_path / name)
    done = subprocess.run([program(), "given"], cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "given.sf").read_text() == result.text()
    assert (tmp_path / "given.el").read_text() == result.elements_text()
    # A pickle keeps the gas as sampled on the grid, the command line's mode=gas the same model.
    assert tavolin.run(pickle.loads(pickle.dumps(model)), data=shipped_data).text() == \
        result.text()
    again = tavolin.Model.read(tmp_path / "given.tvl", "mode=gas")
    assert tavolin.run(again, data=shipped_data).text() == result.text()


# The gas follows the history given; the total mass is the gas at t = 0 with all that came in,
# less what the outflow removed (the integrals of the history's infall and outflow columns,
# linear between grid times to 1e-6), and it is the gas, the living stars and the remnants.
def test_the_gas_given_is_the_gas_and_the_total_mass_counts_its_infall(shipped_data):
    h = tavolin.run(gas_model(), data=shipped_data).history
    t = np.asarray(h.t, float)
    gas = np.asarray(h.mgas, float)
    assert np.abs(gas / np.array([rising_gas(x) for x in t]) - 1.0).max() < 1e-5
    infall, outflow = np.asarray(h.infall, float), np.asarray(h.outflow, float)
    assert infall.min() > 0

    def integral(rate):
        return np.concatenate([[0.0], np.cumsum(0.5 * (rate[1:] + rate[:-1]) * np.diff(t))])

    total = np.asarray(h.mtot, float)
    assert np.abs(total - (gas[0] + integral(infall) - integral(outflow))).max() < 1e-5 * total[-1]
    parts = gas + np.asarray(h.mstar, float) + np.asarray(h.mrem, float)
    assert np.abs(parts - total).max() < 1e-5 * total[-1]
    # The star formation rate follows from the law, nu_sch M^k_sch (k_sch 1.4 by default).
    assert np.asarray(h.sfr, float) == pytest.approx(0.5 * gas ** 1.4, rel=1e-5)


# The gas falls from 1 to 0.2 between 2 and 2.05 Gyr, 16 per Gyr; sampled at the grid times, the
# step across 2 Gyr falls at 16 (2.001661 - 2) / 0.0032868 = 8.09 per Gyr, more than star
# formation and the outflow take, 2.5 x 0.5 x 1^1.4, less what the stars return.
def test_a_gas_that_falls_faster_than_it_is_used_up_is_refused(shipped_data):
    model = gas_model().replace(m_gas=([0.0, 2.0, 2.05, 6.0], [1.0, 1.0, 0.2, 0.2]))
    with pytest.raises(tavolin.Error) as caught:
        tavolin.run(model, data=shipped_data)
    assert str(caught.value) == (
        "given.tvl: m_gas = <table of 4 times>: at t = 1.9983743 Gyr (grid step 609, 1.9983743 "
        "to 2.001661 Gyr) the gas needs a negative infall, -6.953054 mass units per Gyr: "
        "dM_gas/dt = -8.086178, star formation and the outflow take 1.25, the stars return "
        "0.11687646; the gas given falls faster than star formation and the outflow remove it, "
        "and an infall cannot take gas away")


@pytest.mark.parametrize("keys, message", [
    (dict(mode="sfr", sfr=1.0, tau_inf=3.0),
     "tau_inf = 3: in mode sfr the infall is what the gas equation needs for the star formation "
     "rate sfr given, which replaces the infall law and history: leave tau_inf out"),
    (dict(mode="gas", m_gas=1.0, infall=lambda t: 1.0),
     "infall = <function>: in mode gas the infall is what the gas equation needs for the gas "
     "mass m_gas given, which replaces the infall law and history: leave infall out"),
    (dict(mode="sfr"), "FATAL ERROR - missing parameter(s) in file model.tvl: sfr"),
    (dict(m_gas=1.0), "m_gas = 1: the gas mass is given in mode gas only; in mode infall it "
     "follows from the gas equation (set mode gas to give it)"),
    (dict(mode="SFR"), "mode = 'SFR': mode is infall, sfr or gas"),
])
def test_what_a_mode_replaces_is_refused_naming_what_replaces_it(keys, message):
    with pytest.raises(tavolin.Error) as caught:
        tavolin.Model(**keys)
    assert str(caught.value).endswith(message), str(caught.value)
