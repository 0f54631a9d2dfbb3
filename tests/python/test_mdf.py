"""The metallicity distribution of the living stars against a case computed by hand."""

import math
import os
import shutil

import numpy as np
import pytest

import tavolin

from conftest import DATA, EXAMPLES

# Lifetimes in yr at Z = 0.001 and 0.02, chosen so that the ages of the case below are lifetimes
# of the table: 10 Gyr at Z = 0.001 is the lifetime of 1 Msun, 1 Gyr at Z = 0.02 that of 2 Msun.
LIFETIMES = """Lifetimes of the hand-computed case [yr]
2 4
0.001 0.02
0.5   1.0e11 1.0e11
1.0   1.0e10 1.2e10
2.0   2.0e9  1.0e9
100.0 4.0e6  4.0e6
"""
X = 1.35  # one IMF segment from 0.5 to 100 Msun
X32 = float(np.float32(X))  # the slope as the model holds it
KEYS = dict(t_fin=11, k_sch=1, t_win=20, i_sfr_m=1, i_sfr_t=0, nu_sch=0.5, tau_inf=7, m_inf=1,
            t_inf=13, m_up=8, int_flag=1, f_win=0)

# Three birth times with their star formation rates and gas metallicities, seen at t = 11 Gyr:
# ages 10, 1 and 0 Gyr, turn-off masses 1, 2 and 100 (the top of the table) Msun.
T = [1.0, 10.0, 11.0]
SFR = [2.0, 1.0, 4.0]
ZETA = [0.001, 0.02, 0.02]
SHARE = [(10.0 - 1.0) / 2, (11.0 - 1.0) / 2, (11.0 - 10.0) / 2]  # trapezoidal rule on T
TURN_OFF = [1.0, 2.0, 100.0]


def stars(a, b):
    """Stars with masses from a to b per solar mass formed, up to the IMF's constant: the
    integral of m^(-x-1)."""
    return (a**-X32 - b**-X32) / X32 if a < b else 0.0


@pytest.fixture(scope="module")
def case(tmp_path_factory):
    d = tmp_path_factory.mktemp("mdf")
    with open(d / "lifetime.dat", "w") as f:
        f.write(LIFETIMES)
    shutil.copy(os.path.join(DATA, "r.dat"), d / "r.dat")
    data = tavolin.StellarData.load(str(d))
    model = tavolin.Model(**KEYS, imf=[(0.5, 100, X)])
    return model, data


def test_turn_off_masses_of_the_case(case):
    _, data = case
    for t, z, m in zip(T, ZETA, TURN_OFF):
        assert data.turn_off_mass(11.0 - t, z) == m


def test_imf_number_of_stars(case):
    model, data = case
    norm = (100**(1 - X32) - 0.5**(1 - X32)) / (1 - X32)  # the integral of m^-x: the IMF's constant
    counts = tavolin.living_stars(model, [0.0, 2.0], [1.0, 1.0], [0.02, 0.02], t_now=2.0,
                                  mass_range=(0.2, 0.9), data=data)
    # born at 0: age 2 Gyr, turn-off above 0.9; at 2: age 0; each with half of the 2 Gyr
    assert counts == pytest.approx([stars(0.5, 0.9) / norm] * 2, rel=1e-6)


@pytest.mark.parametrize("mass_range", [None, (0.8, 1.5), (1.2, 1.5), (0.1, 50.0)])
def test_fractions_by_number_of_the_stars_alive(case, mass_range):
    model, data = case
    lo, hi = (0.5, 100.0) if mass_range is None else (max(mass_range[0], 0.5), mass_range[1])
    alive = [share * sfr * stars(lo, min(hi, m)) for share, sfr, m in zip(SHARE, SFR, TURN_OFF)]
    edges = [-2.0, -1.0, 0.0, 1.0]  # log Z/Z_sun of the case: -1.13 and 0.17
    expected = np.array([alive[0], 0.0, alive[1] + alive[2]]) / sum(alive)
    fractions, got_edges = tavolin.mdf(model, T, SFR, ZETA, bins=edges, z_sun=0.0134,
                                       mass_range=mass_range, data=data)
    assert list(got_edges) == edges
    np.testing.assert_allclose(fractions, expected, rtol=1e-12, atol=1e-15)
    assert fractions.sum() == pytest.approx(1.0, rel=1e-15)


def test_errors(case):
    model, data = case
    with pytest.raises(tavolin.Error, match="no stars with masses from 120 to 130 Msun"):
        tavolin.mdf(model, T, SFR, ZETA, mass_range=(120, 130), data=data)
    with pytest.raises(tavolin.Error, match="the mass interval 2 to 1 is empty"):
        tavolin.mdf(model, T, SFR, ZETA, mass_range=(2, 1), data=data)
    with pytest.raises(tavolin.Error, match="arrays of one length, not 3, 2 and 3"):
        tavolin.mdf(model, T, SFR[:2], ZETA, data=data)
    with pytest.raises(tavolin.Error, match="z_sun = 0"):
        tavolin.mdf(model, T, SFR, ZETA, z_sun=0, data=data)


def test_arguments_that_are_not_what_they_must_be(case):
    model, data = case
    bins = ("give the number of bins (a whole number, 1 or more) or their edges (two or more "
            "finite numbers, ascending)")
    masses = "in solar masses, or None for the whole IMF"
    cases = [
        (dict(z_sun="a"), TypeError, "mdf: z_sun = 'a': give a number"),
        (dict(z_sun=math.inf), tavolin.Error, "z_sun = inf: the solar metallicity must be positive"),
        (dict(bins="a"), TypeError, f"mdf: bins = 'a': {bins}"),
        (dict(bins=True), TypeError, f"mdf: bins = True: {bins}"),
        (dict(bins=0), tavolin.Error, f"mdf: bins = 0: {bins}"),
        (dict(bins=2.5), tavolin.Error, f"mdf: bins = 2.5: {bins}"),
        (dict(bins=[0.0, -1.0]), tavolin.Error, f"mdf: bins = [0.0, -1.0]: {bins}"),
        (dict(bins=[0.0, math.nan]), tavolin.Error, f"mdf: bins = [0.0, nan]: {bins}"),
        (dict(mass_range="ab"), TypeError, f"mdf: mass_range = 'ab': give (m_lo, m_hi) {masses}"),
        (dict(mass_range=(0.8,)), tavolin.Error,
         f"mdf: mass_range = (0.8,): give two masses (m_lo, m_hi) {masses}"),
        (dict(mass_range=(0.8, "1")), TypeError, "mdf: mass_range[1] = '1': give a number"),
        (dict(t_now="now"), TypeError, "mdf: t_now = 'now': give a number"),
        (dict(t_now=math.nan), tavolin.Error,
         "living stars: t_now = nan: the time must be a finite number"),
        (dict(data=DATA), TypeError, "mdf: data: give a tavolin.StellarData, not str"),
        (dict(x_h=["a", "b", "c"]), TypeError,
         "mdf: x_h: give a one-dimensional array of numbers, not ['a', 'b', 'c']"),
    ]
    for given, kind, message in cases:
        with pytest.raises(kind) as caught:
            tavolin.mdf(model, T, SFR, ZETA, **{"data": data, **given})
        assert str(caught.value) == message

    history = dict(t=T, sfr=SFR, zeta=ZETA)
    cases = [
        # descending times counted no star at all
        (dict(t=T[::-1]), tavolin.Error,
         "living stars: t[1] = 10 comes before t[0] = 11: the times must ascend"),
        (dict(zeta=[0.001, math.nan, 0.02]), tavolin.Error,
         "living stars: zeta[1] = nan: the metallicities must be finite numbers"),
        (dict(t=[1.0, 10.0, "11"]), TypeError,
         "living_stars: t: give a one-dimensional array of numbers, not [1.0, 10.0, '11']"),
        (dict(sfr=[True, False, True]), TypeError,
         "living_stars: sfr: give a one-dimensional array of numbers, not [True, False, True]"),
        (dict(zeta=[ZETA]), tavolin.Error,
         "living_stars: zeta: give a one-dimensional array of numbers, not one of shape (1, 3)"),
        (dict(model=None), TypeError, "living_stars: model: give a tavolin.Model, not NoneType"),
    ]
    for given, kind, message in cases:
        arguments = {"model": model, **history, "data": data, **given}
        with pytest.raises(kind) as caught:
            tavolin.living_stars(**arguments)
        assert str(caught.value) == message

    # the turn-off mass of a NaN age was that of the table's lowest mass
    for age, z, kind, message in [
            (math.nan, 0.02, tavolin.Error,
             "turn-off mass: age = nan: the age must be a finite number of Gyr, 0 or more"),
            (-1.0, 0.02, tavolin.Error,
             "turn-off mass: age = -1: the age must be a finite number of Gyr, 0 or more"),
            (1.0, math.inf, tavolin.Error,
             "turn-off mass: z = inf: the metallicity must be a finite number"),
            ("1", 0.02, TypeError, "turn_off_mass: age = '1': give a number")]:
        with pytest.raises(kind) as caught:
            data.turn_off_mass(age, z)
        assert str(caught.value) == message


def test_a_run_of_the_solar_disc(shipped_data):
    r = tavolin.run(tavolin.Model.read(os.path.join(EXAMPLES, "solar_disc.tvl")),
                    data=shipped_data)
    fractions, edges = r.mdf(bins=25)
    assert len(fractions) == 25 and len(edges) == 26
    assert fractions.sum() == pytest.approx(1.0, rel=1e-12)
    # the stars alive today span the metallicities of the whole history
    log_z = np.log10(r.history.zeta[r.history.sfr > 0] / 0.0134)
    assert edges[0] == pytest.approx(log_z.min()) and edges[-1] == pytest.approx(log_z.max())
    # Stars of 0.6-0.8 Msun live longer than the disc is old: all those ever born are alive, so
    # their distribution is that of the mass formed, whatever their birth metallicity
    g, g_edges = r.mdf(bins=edges, mass_range=(0.6, 0.8))
    h = r.history
    t = h.t.astype(np.float64)
    share = np.empty_like(t)
    share[1:-1] = (t[2:] - t[:-2]) / 2
    share[0], share[-1] = (t[1] - t[0]) / 2, (t[-1] - t[-2]) / 2
    born = h.sfr > 0
    formed, _ = np.histogram(np.log10(h.zeta[born].astype(np.float64) / 0.0134), bins=edges,
                             weights=(share * h.sfr)[born])
    np.testing.assert_allclose(g, formed / formed.sum(), rtol=1e-9, atol=1e-15)
    # the distribution of all stars alive leans to higher metallicity than that of the long-lived dwarfs:
    # the more massive stars alive today are young
    centres = (edges[1:] + edges[:-1]) / 2
    assert np.dot(fractions, centres) > np.dot(g, centres)
    with pytest.raises(TypeError, match=r"^mdf: z_sun = 'a': give a number$"):
        r.mdf(z_sun="a")
    with pytest.raises(TypeError, match=r"^mdf: element = 26: give the symbol of an element the "
                       r"run followed \(such as 'Fe'\), or None$"):
        r.mdf(element=26)


def test_fractions_in_the_abundance_of_an_element(case):
    # The case's first stars were born before the gas held the element: no place on the axis,
    # left out of the bins and of the fractions. The lifetimes are still those of zeta.
    model, data = case
    alive = [share * sfr * stars(0.5, m) for share, sfr, m in zip(SHARE, SFR, TURN_OFF)]
    x_h = [-np.inf, -0.3, 0.25]
    fractions, edges = tavolin.mdf(model, T, SFR, ZETA, bins=[-1.0, 0.0, 0.5, 1.0], data=data,
                                   x_h=x_h)
    expected = np.array([alive[1], alive[2], 0.0]) / (alive[1] + alive[2])
    np.testing.assert_allclose(fractions, expected, rtol=1e-12, atol=1e-15)
    assert list(edges) == [-1.0, 0.0, 0.5, 1.0]
    # by count, the bins span the abundances of the stars placed (z_sun plays no part)
    fractions, edges = tavolin.mdf(model, T, SFR, ZETA, bins=2, z_sun=0, data=data, x_h=x_h)
    assert (edges[0], edges[-1]) == (-0.3, 0.25)
    np.testing.assert_allclose(fractions, expected[:2], rtol=1e-12)


def test_errors_of_the_distribution_in_an_element(case):
    model, data = case
    with pytest.raises(tavolin.Error, match=r"^mdf: x_h has 2 values for 3 times$"):
        tavolin.mdf(model, T, SFR, ZETA, data=data, x_h=[0.0, 0.1])
    with pytest.raises(tavolin.Error, match="^no stars alive at the time asked for were born "
                       "from gas that held the element$"):
        tavolin.mdf(model, T, SFR, ZETA, data=data, x_h=[-np.inf] * 3)


def test_a_run_of_the_solar_disc_in_iron(shipped_data):
    r = tavolin.run(tavolin.Model.read(os.path.join(EXAMPLES, "solar_disc_elements.tvl")),
                    data=shipped_data)
    h = r.history
    fractions, edges = r.mdf(bins=20, element="Fe")
    assert fractions.sum() == pytest.approx(1.0, rel=1e-12)
    placed = (h.sfr > 0) & np.isfinite(h.Fe_H)
    assert edges[0] == h.Fe_H[placed].min() and edges[-1] == h.Fe_H[placed].max()
    # long-lived dwarfs: all ever born with iron in their gas, by the mass formed
    g, _ = r.mdf(bins=edges, mass_range=(0.6, 0.8), element="Fe")
    t = h.t.astype(np.float64)
    share = np.empty_like(t)
    share[1:-1] = (t[2:] - t[:-2]) / 2
    share[0], share[-1] = (t[1] - t[0]) / 2, (t[-1] - t[-2]) / 2
    formed, _ = np.histogram(h.Fe_H[placed].astype(np.float64), bins=edges,
                             weights=(share * h.sfr)[placed])
    np.testing.assert_allclose(g, formed / formed.sum(), rtol=1e-9, atol=1e-15)
    with pytest.raises(tavolin.Error, match=r"^element Ni: not followed by the run \(it followed "
                       r"O Mg Fe\)$"):
        r.mdf(element="Ni")
