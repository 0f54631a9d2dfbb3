"""The physics of a yield set of net yields, against the set's own table read here: the elements
and the rest of the metals add up to the gas's metals, a population returns the mass and the
iron its table gives it (its birth iron plus its net yield), and the type Ia supernovae feed the
gas itself."""

import math
import os

import numpy as np
import pytest

import tavolin

from conftest import DATA, EXAMPLES
from yield_tables import YieldTable

SET = "K10+LC18R-v0"
ALL = "C N O Ne Na Mg Al Si S Ca Fe other".split()


def _model_text(main, imf, episode=None, elements="Fe", snia="1.3e-3 0.04 -1.12", yields=None):
    text = "model of the yield tests\nMAIN\n"
    text += "".join(f"{k:<10}{v}\n" for k, v in main.items())
    boundaries, slopes = imf
    text += f"IMF\nimf\n{len(slopes)}\n{' '.join(map(str, boundaries))}\n"
    text += f"{' '.join(map(str, slopes))}\n"
    if episode:
        text += f"ANALY\nepisode\n{' '.join(map(str, episode))}\n"
    text += f"ELEMENTS\nelements\n{elements}\n{snia}\n"
    if yields:
        text += f"YIELDS\nyields {yields}\n"
    return text


class Table:
    """A stars.dat read on its own: the ejected fraction and the net yields on the grid of
    metallicities and masses, linear in mass and in log10 Z and held at the grid's ends, as the
    format says."""

    def __init__(self, path):
        read = YieldTable(path)
        self.species, self.z, self.m = read.species, read.z, read.m
        rows = np.array(read.rows).reshape(len(self.z), len(self.m), -1)
        self.columns = {"e": rows[:, :, 2]}
        for k, name in enumerate(self.species):
            self.columns[name] = rows[:, :, 3 + k]

    def at(self, name, m, z):
        table = self.columns[name]
        log_z, grid = math.log10(min(max(z, self.z[0]), self.z[-1])), np.log10(self.z)
        j = int(np.clip(np.searchsorted(grid, log_z) - 1, 0, len(grid) - 2))
        w = (log_z - grid[j]) / (grid[j + 1] - grid[j])
        return (1 - w) * np.interp(m, self.m, table[j]) + w * np.interp(m, self.m, table[j + 1])


@pytest.fixture(scope="module")
def table():
    return Table(os.path.join(DATA, "yields", SET, "stars.dat"))


# The elements (all the metals the set lists, and the rest as "other") against the gas's metals,
# integrated apart: the integrals of every element and of the metals converge each to 1e-4 of
# itself, and the gas and the tracers are carried in 32-bit values over 3956 steps. Measured
# largest deviations, over all grid times: 1.44e-5 with i_death 1 and 1.21e-5 with i_death 0
# (medians 6.6e-6 and 4.3e-6); the quadrature made 100 times stricter brings them to 8e-6 at
# a hundred times the cost.
@pytest.mark.parametrize("i_death", [1, 0])
def test_the_elements_and_the_rest_add_up_to_the_metals_of_the_gas(i_death):
    model = tavolin.Model.read(os.path.join(EXAMPLES, "solar_disc_elements.tvl"))
    h = tavolin.run(model, elements=ALL, yields=SET, i_death=i_death).history
    metals = h.mgas_z.astype(np.float64)
    total = sum(h[f"M_{x}"].astype(np.float64) for x in ALL)
    deviation = np.abs(total - metals)[1:] / metals[1:]
    assert deviation.max() <= 2e-5, (deviation.argmax(), deviation.max())


# A burst of 1-6.5 Msun stars (mass-weighted slope 1.3) from gas of Z = 1e-4 at t = 0, an
# exponential episode of 0.5 Gyr that forms half of it, no infall, no type Ia supernovae: after
# 13.7 Gyr all its stars have died (the living ones hold 3e-8 of it). What the gas got back is
# its mass at the end less what was left of it, and in iron its iron at the end less the start,
# plus the iron locked up in stars (its abundance at every birth). The truth, from the table:
# the integral over the births of the episode's rate times the IMF's integral of e x_Fe + y_Fe
# at the metallicity and iron abundance of the gas at birth. Measured: mass -3.1e-3 (the ejecta
# integrated once per grid step, 62 Myr, and linear in time between; -3e-5 with int_flag 0,
# the history holding the episode's exponential rate as it is). The classic tables give these stars the iron of solar-metallicity models:
# 159 times what they were born with and made.
def test_a_burst_returns_the_mass_and_iron_of_its_table(table):
    t_fin, tau_an = 13.7, 0.5
    main = dict(t_fin=t_fin, k_sch=1.0, t_win=20.0, i_sfr_m=0, i_sfr_t=2, nu_sch=0.0,
                tau_inf=1.0, m_inf=1.0, t_inf=t_fin, m_up=6.5, int_flag=1, f_win=0.0, m_gas0=1.0,
                infall=0.0, Z_inf=1e-4, i_death=1)
    imf = ((1.0, 6.5), (1.3,))
    episode = (0.0, 20.0, 0.5, tau_an)
    runs = {}
    for name, yields in (("set", SET), ("classic", None)):
        text = _model_text(main, imf, episode, snia="0 0.04 -1.12", yields=yields)
        runs[name] = tavolin.run(tavolin.Model.from_text(text)).history
    h = runs["set"]
    assert h.mstar[-1] < 1e-7

    t = np.linspace(0.0, t_fin, 100001)
    rate = 0.5 / tau_an * np.exp(-t / tau_an) / (1.0 - math.exp(-20.0 / tau_an))
    grid_t = h.t.astype(np.float64)
    zeta = np.interp(t, grid_t, h.zeta.astype(np.float64))

    def fe_abundance(history):
        return np.interp(t, grid_t, (history.M_Fe / history.mgas).astype(np.float64))

    # The IMF's integrals of e and y_Fe per unit mass formed, on a grid of metallicities.
    masses = np.linspace(1.0, 6.5, 20001)
    number = masses ** -2.3
    number /= np.trapz(number * masses, masses)
    z_grid = np.geomspace(table.z[0] / 2, table.z[-1] * 2, 300)

    def per_mass(name):
        values = [np.trapz(number * masses * table.at(name, masses, z), masses) for z in z_grid]
        return np.interp(np.log(zeta), np.log(z_grid), values)

    e, y_fe = per_mass("e"), per_mass("Fe")
    formed = np.trapz(rate, t)
    x_fe = fe_abundance(h)
    returned_mass = float(h.mgas[-1]) - (1.0 - formed)
    assert returned_mass == pytest.approx(np.trapz(rate * e, t), rel=4e-3)
    returned_fe = float(h.M_Fe[-1] - h.M_Fe[0]) + np.trapz(rate * x_fe, t)
    truth = np.trapz(rate * (x_fe * e + y_fe), t)
    assert truth * (1 - 1e-2) <= returned_fe <= truth * (1 + 1e-3)

    classic = runs["classic"]
    returned_classic = float(classic.M_Fe[-1] - classic.M_Fe[0])
    returned_classic += np.trapz(rate * fe_abundance(classic), t)
    assert returned_classic > 100 * truth


# Type Ia supernovae give their ejecta to the gas with a yield set: twice their number gives the
# gas more mass, more metals and more iron; the metals gain what the elements gain. The classic
# tables leave their ejecta out of the gas (the iron tracer alone gets them).
def test_more_type_ia_supernovae_give_the_gas_more_iron():
    with open(os.path.join(EXAMPLES, "solar_disc_elements.tvl")) as f:
        text = f.read()
    assert "1.3e-3 0.04 -1.12" in text
    doubled = text.replace("1.3e-3 0.04 -1.12", "2.6e-3 0.04 -1.12")
    for yields in (SET, None):
        keys = {"yields": yields, "elements": ALL} if yields else {}
        one, two = (tavolin.run(tavolin.Model.from_text(t), **keys).history
                    for t in (text, doubled))
        gained = {name: float(two[name][-1]) - float(one[name][-1])
                  for name in ("mgas", "mgas_z", "M_Fe")}
        assert gained["M_Fe"] > 0.2 * float(one.M_Fe[-1])
        if yields:
            elements = sum(float(two[f"M_{x}"][-1] - one[f"M_{x}"][-1]) for x in ALL)
            assert gained["mgas"] > 0 and gained["mgas_z"] > gained["M_Fe"]
            assert gained["mgas_z"] == pytest.approx(elements, rel=1e-3)
        else:
            assert gained["mgas"] == 0 and gained["mgas_z"] == 0


# A yield set is for new science: its stars die by the exact weighting unless the model asks for
# the classic one, which then runs with one warning line of what it costs.
def test_a_yield_set_weights_the_deaths_exactly_unless_the_model_asks_otherwise():
    model = tavolin.Model.read(os.path.join(EXAMPLES, "solar_disc.tvl"), t_fin=2.0)
    implied = tavolin.run(model, yields=SET)
    exact = tavolin.run(model, yields=SET, i_death=1)
    classic = tavolin.run(model, yields=SET, i_death=0)
    assert np.array_equal(implied.history.mgas, exact.history.mgas)
    assert not np.array_equal(classic.history.mgas, exact.history.mgas)
    warning = (" Warning: i_death 0 with a yield set returns 13-18 % more mass than the dying "
               "stars hold and takes about 1.5 times as long; i_death 1, the default with a "
               "yield set, returns their mass\n")
    assert classic.console.count(warning) == 1
    assert classic.console.startswith(warning)
    assert "Warning" not in implied.console + exact.console
    # Without a set the classic model stays as it was.
    plain = tavolin.run(model)
    assert np.array_equal(plain.history.mgas, tavolin.run(model, i_death=0).history.mgas)
