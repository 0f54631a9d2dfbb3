"""Whole runs against the analytic one-zone solution of Weinberg, Andrews & Freudenburg 2017 (ApJ
837, 183): a linear Schmidt law SFR = Mg / tau_*, an outflow eta SFR, stars that return the
fraction r of their mass with constant net yields y_O and y_Fe^cc, and type Ia supernovae of an
exponential delay-time distribution. With tau_dep = tau_* / (1 + eta - r) and the instantaneous
return of the stars' ejecta, the oxygen in the gas obeys dM_O/dt = y_O SFR - M_O / tau_dep, so
that at a constant SFR

    Z_O(t) = y_O tau_dep / tau_* (1 - exp(-t / tau_dep)),

and at SFR ~ exp(-t / tau_sfh) the same with tau_bar = 1 / (1/tau_dep - 1/tau_sfh) in place of
tau_dep. The iron of the type Ia supernovae (delays t > t_D, rate ~ exp(-(t - t_D)/tau_Ia)) has
the closed forms of z_fe_ia below (Delta t = t - t_D). The model runs on the stars of 8-100 Msun
only (lifetimes 3-40 Myr: near-instantaneous return), with exact deaths (i_death = 1: a
generation returns exactly e of its mass), gas from m_gas0 and an infall that keeps the gas, and
so the SFR, constant or exponential. The yields come from the fixture sets of
tests/data/yields, whose rows are the same at every mass and metallicity: the IMF-integrated
yields are the rows themselves, and r is the ejected fraction e.

The comparison starts at 0.3 Gyr, about tau_dep: before it the model's abundances trail the
closed forms by the lifetimes of the stars (10-15 Myr on average), which at t = 0.1 Gyr is
still 0.06 dex while Z rises steeply. After 1 Gyr that lag has gone and the model must hold the
equilibrium the yields, r and eta set, within 0.005 dex."""

import math
import os

import numpy as np
import pytest

import tavolin

from conftest import DATA, TOP
from yield_tables import YieldTable

FIXTURE = os.path.join(TOP, "tests", "data", "yields")
TAU_STAR, ETA, TAU_SFH = 1.0, 2.5, 6.0  # Gyr, -, Gyr
N_IA, T_D, TAU_IA = 2.0e-3, 0.15, 1.5  # events per Msun formed over 13.7 Gyr, Gyr, Gyr
T_HUBBLE = 13.7
T_FIN = 8.0
M_GAS0 = 1.0


def fixture_yields():
    """r, y_O, y_Fe^cc and the iron of one type Ia supernova, from the fixture tables, which hold
    the same numbers on every row."""
    massive = YieldTable(os.path.join(FIXTURE, "waf17-massive", "stars.dat"))
    species, rows = massive.species, massive.rows
    assert all(row[2:] == rows[0][2:] for row in rows)
    e, net = rows[0][2], dict(zip(species, rows[0][3:]))
    snia = YieldTable(os.path.join(FIXTURE, "waf17-snia", "snia.dat"))
    m_fe = dict(zip(snia.species, snia.rows[0][1:]))["Fe"]
    return e, net["O"], net["Fe"], m_fe


R, Y_O, Y_FE_CC, M_FE_IA = fixture_yields()
# Iron per unit mass formed from type Ia supernovae over all delays: N_IA counts the events of
# delays t_D..13.7 Gyr, a fraction 1 - exp(-(13.7 - t_D)/tau_Ia) of them all.
Y_FE_IA = N_IA * M_FE_IA / -math.expm1(-(T_HUBBLE - T_D) / TAU_IA)
TAU_DEP = TAU_STAR / (1.0 + ETA - R)


def solar():
    """The present-day solar mass fractions of H, O and Fe and the solar Z."""
    with open(os.path.join(DATA, "solar_abundances.dat")) as f:
        lines = [line.split() for line in f if not line.startswith("#")]
    fractions = {"H": float(lines[0][1]), "Z": float(lines[0][3])}
    for words in lines[1 : 1 + int(lines[0][4])]:
        fractions[words[0]] = float(words[2])
    return fractions


def inverse(*rates):
    return 1.0 / sum(rates)


def closed_forms(t, sfh):
    """Z_O and Z_Fe (mass fractions of the gas) of the analytic solution at the times t."""
    if sfh == "constant":
        tau = TAU_DEP
    else:
        tau = inverse(1.0 / TAU_DEP, -1.0 / TAU_SFH)  # tau_bar
    cc = tau / TAU_STAR * -np.expm1(-t / tau)
    dt = np.maximum(t - T_D, 0.0)
    tau_dep_ia = inverse(1.0 / TAU_DEP, -1.0 / TAU_IA)
    if sfh == "constant":
        ia = (TAU_DEP * -np.expm1(-dt / TAU_DEP)
              - tau_dep_ia * (np.exp(-dt / TAU_IA) - np.exp(-dt / TAU_DEP))) / TAU_STAR
    else:
        tau_ia_sfh = inverse(1.0 / TAU_IA, -1.0 / TAU_SFH)
        ia = (tau_ia_sfh / TAU_IA * math.exp(T_D / TAU_SFH) / TAU_STAR
              * (tau * -np.expm1(-dt / tau)
                 - tau_dep_ia * (np.exp(-dt / tau_ia_sfh) - np.exp(-dt / tau))))
    return Y_O * cc, Y_FE_CC * cc + Y_FE_IA * ia


def model(t_fin, infall):
    return tavolin.Model.from_text(f"""one zone of Weinberg, Andrews & Freudenburg 2017
MAIN
t_fin     {t_fin}
k_sch     1.0
t_win     100.0
i_sfr_m   1
i_sfr_t   0
nu_sch    {1.0 / TAU_STAR}
tau_inf   1.0
m_inf     1.0
t_inf     1.0
m_up      8.0
int_flag  1
f_win     1.0
eta       {ETA}
m_gas0    {M_GAS0}
infall    {infall}
i_death   1
ELEMENTS
elements
O Fe
{N_IA} {T_D} exponential {TAU_IA}
YIELDS
yields      "{os.path.join(FIXTURE, 'waf17-massive')}"
snia_yields "{os.path.join(FIXTURE, 'waf17-snia')}"
IMF
massive stars
1
8 100
1.3
""", name="one_zone.tvl")


# The infall that keeps the gas at M_GAS0 (constant) or at M_GAS0 exp(-t/tau_sfh):
# dMg/dt = infall - (1 + eta - r) Mg / tau_*.
INFALL = {
    "constant": (lambda t: np.ones_like(t), (1.0 + ETA - R) / TAU_STAR * M_GAS0),
    "exponential": (lambda t: np.exp(-t / TAU_SFH),
                    lambda t: ((1.0 + ETA - R) / TAU_STAR - 1.0 / TAU_SFH) * M_GAS0
                    * math.exp(-t / TAU_SFH)),
}


@pytest.mark.parametrize("sfh", ["constant", "exponential"])
def test_o_and_fe_of_the_gas_follow_the_analytic_solution(sfh, shipped_data):
    gas_shape, infall = INFALL[sfh]
    if callable(infall):
        r = tavolin.run(model(T_FIN, 0.0), data=shipped_data, infall=infall)
    else:
        r = tavolin.run(model(T_FIN, infall), data=shipped_data)
    h = r.history
    t = np.asarray(h.t, dtype=np.float64)
    assert t[-1] == pytest.approx(T_FIN)
    sun = solar()
    # The stars return their hydrogen as they were born with it: the hydrogen fraction of the
    # gas stays that of the primordial gas, and the infall's trace of metals (Z = 1e-7, scaled
    # solar) adds its own abundance, a solution of the same equations.
    x_h, z_inf = 0.77, 1.0e-7
    z_o, z_fe = closed_forms(t, sfh)
    expected = {"O": z_o + z_inf * sun["O"] / sun["Z"], "Fe": z_fe + z_inf * sun["Fe"] / sun["Z"]}
    after = t >= 0.3
    late = t >= 1.0
    gas = np.asarray(h.mgas, dtype=np.float64) / (M_GAS0 * gas_shape(t))
    assert np.abs(gas[after] - 1.0).max() < 3.0e-3
    for element, z in expected.items():
        analytic = np.log10(z / x_h) - math.log10(sun[element] / sun["H"])
        dev = np.asarray(h[f"{element}_H"], dtype=np.float64) - analytic
        assert np.abs(dev[after]).max() < 0.02, (element, t[after][np.argmax(np.abs(dev[after]))])
        assert np.abs(dev[late]).max() < 0.005, (element, t[late][np.argmax(np.abs(dev[late]))])


def given_model(t_fin, mode, value):
    """The one zone of model() with its star formation rate (mode sfr) or its gas (mode gas)
    given in place of the infall, which is then what the gas equation needs."""
    key = {"sfr": "sfr", "gas": "m_gas"}[mode]
    text = model(t_fin, 0.0).text()
    for line in ("tau_inf   1.0", "m_inf     1.0", "t_inf     1.0", f"m_gas0    {M_GAS0}",
                 "infall    0.0"):
        assert f"\n{line}\n" in text, line
        text = text.replace(f"\n{line}\n", "\n")
    text = text.replace("\ni_death   1\n", f"\ni_death   1\nmode      {mode}\n{key:<10}{value}\n")
    return tavolin.Model.from_text(text, name="one_zone.tvl")


# The star formation rate given, constant at M_GAS0 / tau_*: the gas is the Schmidt law
# inverted, M_GAS0, and the oxygen and iron follow the same closed forms as above. Where the gas
# is given instead, held at M_GAS0, the infall it needs is SFR (1 + eta) less what the stars
# return: r SFR once the stars of the first generations have died (the longest-lived, 8 Msun,
# within 45 Myr), and the iron of the type Ia supernovae, y_Fe^Ia SFR (1 - exp(-(t - t_D) /
# tau_Ia)) after t_D. Both modes run the same model, byte for byte.
def test_a_constant_star_formation_rate_given_follows_the_analytic_solution(shipped_data):
    sfr_given = tavolin.run(given_model(T_FIN, "sfr", M_GAS0 / TAU_STAR), data=shipped_data)
    h = sfr_given.history
    t = np.asarray(h.t, dtype=np.float64)
    # (The gas, followed in 32 bits over 2400 steps, drifts from it by 2.4e-6.)
    assert np.abs(np.asarray(h.mgas, float) / M_GAS0 - 1.0).max() < 1e-5
    assert np.abs(np.asarray(h.sfr, float) * TAU_STAR / M_GAS0 - 1.0).max() < 1e-5
    sun = solar()
    x_h, z_inf = 0.77, 1.0e-7
    z_o, z_fe = closed_forms(t, "constant")
    expected = {"O": z_o + z_inf * sun["O"] / sun["Z"], "Fe": z_fe + z_inf * sun["Fe"] / sun["Z"]}
    after, late = t >= 0.3, t >= 1.0
    for element, z in expected.items():
        analytic = np.log10(z / x_h) - math.log10(sun[element] / sun["H"])
        dev = np.asarray(h[f"{element}_H"], dtype=np.float64) - analytic
        assert np.abs(dev[after]).max() < 0.02, element
        assert np.abs(dev[late]).max() < 0.005, element

    gas_given = tavolin.run(given_model(T_FIN, "gas", M_GAS0), data=shipped_data)
    assert gas_given.text() == sfr_given.text()
    infall = np.asarray(gas_given.history["infall"], dtype=np.float64)
    sfr = M_GAS0 / TAU_STAR
    needed = (1.0 + ETA - R) * sfr + Y_FE_IA * sfr * np.expm1(-np.maximum(t - T_D, 0) / TAU_IA)
    settled = t >= 0.05
    assert infall[0] == pytest.approx((1.0 + ETA) * sfr, rel=1e-6)
    # (What the stars return is integrated to 1e-4 of itself, 0.4 SFR; measured: 6.4e-5.)
    assert np.abs(infall[settled] / needed[settled] - 1.0).max() < 1e-4
