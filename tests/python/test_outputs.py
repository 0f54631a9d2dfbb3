"""What a result gives besides its columns: the history at chosen times, [X/Y] of any two
elements followed, and the distribution of the living stars in every [X/H] and [X/Y]."""

import math
import os
import pickle
import shutil

import numpy as np
import pytest

import tavolin
from conftest import DATA, run_program_in


@pytest.fixture(scope="module")
def solar():
    return tavolin.run(tavolin.example("solar_neighbourhood"), times=[0.0, 2.5, 9.1, 13.7])


def test_times_give_the_history_there_and_between_grid_times_linear_in_time(solar):
    h = solar.history
    on_grid = [h.t[0], h.t[1], h.t[1000], h.t[-1]]
    at = solar.at_times(on_grid)
    for name in h:
        assert np.array_equal(at[name], h[name][[0, 1, 1000, -1]]), name
    # The times given to run: between two grid times, each column linear in time.
    at = solar.at_times()
    assert at.t.tolist() == np.float32([0.0, 2.5, 9.1, 13.7]).tolist()
    t = h.t.astype(np.float64)
    for name in ("sfr", "zeta", "mgas", "mstar", "mtot", "snr", "M_O", "Fe_H"):
        truth = np.interp([2.5, 9.1], t, h[name].astype(np.float64)).astype(np.float32)
        assert at[name][1:3] == pytest.approx(truth, rel=1e-6), name
    assert at.mgas[0] == h.mgas[0] and at.mgas[-1] == h.mgas[-1]
    assert np.array_equal(pickle.loads(pickle.dumps(solar)).times, solar.times)


def _records(text):
    """The records of a results or elements file: the index and the values of each."""
    rows = [line for line in text.splitlines() if not line.startswith("#")]
    return [(int(r[:4]), [float(v) for v in r[4:].split()]) for r in rows]


def test_the_files_records_at_the_times_given_are_the_history_there(tmp):
    model = tavolin.example("solar_disc_elements")
    plain = tavolin.run(model)
    grid_time = float(plain.history.t[1500])
    times = [2.25, 0.0, grid_time, 0.5, 13.0]
    r = tavolin.run(model, times=times, results=os.path.join(tmp, "m.sf"),
                    elements_file=os.path.join(tmp, "m.el"))
    assert r.record_times.tolist() == sorted(np.float32(times).tolist())
    at = r.at_records()
    assert at.t.tolist() == r.record_times.tolist()
    # Each record is the history at its time, to the six digits the file shows; the index is
    # the grid time's own at a grid time, 0 between grid times.
    records = _records(r.text())
    assert [i for i, _ in records] == [0, 0, 0, 1501, plain.history.size]
    for k, (_, values) in enumerate(records):
        truth = [at.t[k] * 1e9, at.sfr[k] / 1e9, at.zeta[k], at.mgas[k], at.mstar[k], at.mtot[k],
                 at.snr[k] / 1e9, at.sfr_an[k] / 1e9]
        assert values == pytest.approx(truth, rel=5e-6, abs=1e-30), k
    for k, (_, values) in enumerate(_records(r.elements_text())):
        truth = [at.t[k] * 1e9] + [at[f"{x}_H"][k] for x in r.elements] + [
            at.SNII[k] / 1e9, at.SNIa[k] / 1e9]
        assert values == pytest.approx(truth, rel=5e-6, abs=1e-30), k
    # The files written by the run, by the result and by the program are one text.
    with open(os.path.join(tmp, "m.sf")) as f:
        assert f.read() == r.text()
    with open(os.path.join(tmp, "m.el")) as f:
        assert f.read() == r.elements_text()
    again = pickle.loads(pickle.dumps(r))
    assert again.text() == r.text() and again.elements_text() == r.elements_text()
    model.write(os.path.join(tmp, "disc.tvl"))
    for name in ("lifetime.dat", "r.dat", "elements_massive_agb.dat", "elements_snia.dat",
                 "solar_abundances.dat"):
        shutil.copy(os.path.join(DATA, name), tmp)
    ran = run_program_in(tmp, "disc", "times=" + ",".join(repr(t) for t in times))
    assert ran.returncode == 0, ran.stderr
    with open(os.path.join(tmp, "disc.sf")) as f:
        assert f.read() == r.text()
    with open(os.path.join(tmp, "disc.el")) as f:
        assert f.read() == r.elements_text()


@pytest.mark.parametrize("times, kind, message", [
    ([1.0, 14.0], tavolin.Error, "run: times[1] = 14.0: a time of the run must lie from 0 to "
                                 "13.7 Gyr"),
    ([-1.0], tavolin.Error, "run: times[0] = -1.0: a time of the run must lie from 0 to 13.7 "
                            "Gyr"),
    ([], tavolin.Error, "run: times: give one or more times in Gyr, as a one-dimensional list "
                        "or array"),
    (3.0, TypeError, "run: times: give a list or array of times in Gyr, not 3.0"),
    (np.ma.masked_array([1.0, 2.0], mask=[0, 1]), ValueError,
     "run: times: a masked array; give plain numbers (fill or leave out the masked ones)"),
    ([1e39], tavolin.Error, "run: times[0] = 1e+39: a time of the run must lie from 0 to 13.7 "
                            "Gyr"),
])
def test_times_outside_the_run_are_refused(times, kind, message):
    model = tavolin.example("solar_neighbourhood")
    with pytest.raises(kind) as e:
        tavolin.run(model, times=times, t_fin=13.7)
    assert str(e.value) == message


def test_a_ratio_of_two_elements_is_the_difference_of_their_abundances(solar):
    h = solar.history
    with np.errstate(invalid="ignore"):
        o_fe = (h.O_H.astype(np.float64) - h.Fe_H.astype(np.float64)).astype(np.float32)
    assert np.array_equal(h["O/Fe"][1:], o_fe[1:])
    assert np.isnan(h["O/Fe"][0])  # no gas at the first grid time: neither element
    assert np.array_equal(h["Mg/H"], h.Mg_H)
    assert np.array_equal(h["H/Fe"][1:], -h.Fe_H[1:])
    assert h["O/Fe"].dtype == np.float32 and "O/Fe" in h and "O/Fe" not in list(h)
    for name in ("O/Xx", "O/O", "O/Fe/H", "H/H"):
        with pytest.raises(KeyError):
            h[name]


def test_the_mdf_table_is_the_histogram_of_the_living_stars_in_every_ratio(solar):
    h = solar.history
    edges = np.linspace(-1.5, 0.7, 23)
    table = solar.mdf_table(bins=edges, mass_range=(0.8, 1.0))
    names = ["O/H", "Mg/H", "Fe/H", "O/Mg", "O/Fe", "Mg/Fe"]
    assert list(table) == ["lo", "hi"] + names
    assert np.array_equal(table["lo"], edges[:-1]) and np.array_equal(table["hi"], edges[1:])
    alive = tavolin.living_stars(solar.model, h.t, h.sfr, h.zeta, mass_range=(0.8, 1.0))
    for name in names:
        value = h[name].astype(np.float64)
        keep = np.isfinite(value) & (alive > 0)
        number, _ = np.histogram(value[keep], bins=edges, weights=alive[keep])
        assert table[name] == pytest.approx(number / number.sum(), abs=1e-6), name
    # mdf with the ratio as its axis leaves out the stars of NaN and infinite values the same way
    fractions, _ = tavolin.mdf(solar.model, h.t, h.sfr, h.zeta, bins=edges,
                               mass_range=(0.8, 1.0), x_h=h["O/Fe"])
    assert table["O/Fe"] == pytest.approx(fractions, abs=1e-6)
    counted = solar.mdf_table(bins=8)
    assert counted["lo"][0] == -3.0 and counted["hi"][-1] == 1.0 and len(counted["lo"]) == 8


def test_an_mdf_table_needs_elements_and_good_bins():
    plain = tavolin.run(tavolin.example("solar_disc"))
    with pytest.raises(tavolin.Error, match=r"^mdf_table: the run followed no elements"):
        plain.mdf_table()
    with pytest.raises(tavolin.Error, match=r"^at_times: give the times, or run the model with"):
        plain.at_times()
    e = tavolin.run(tavolin.example("solar_disc"), elements="O Fe")
    for bins, message in ((0, "mdf_table: bins = 0: give the number of bins"),
                          ([0.0, 0.0], "mdf_table: bins: give the number of bins")):
        with pytest.raises(tavolin.Error) as caught:
            e.mdf_table(bins=bins)
        assert str(caught.value).startswith(message)
    with pytest.raises(TypeError) as caught:
        e.mdf_table(bins="x")
    assert str(caught.value) == ("mdf_table: bins = 'x': give the number of bins (1 or more) or "
                                 "their edges (two or more finite numbers, increasing)")


def test_the_infall_column_is_the_rate_the_gas_takes_in():
    disc = tavolin.run(tavolin.example("solar_disc"))
    h, m = disc.history, disc.model
    law = m["A_inf"] * np.exp(-h.t.astype(np.float64) / m["tau_inf"])
    assert h.infall == pytest.approx(law, rel=1e-6)
    # What it brings is the accreted mass of the records (no outflow, no wind here).
    assert np.trapz(h.infall.astype(np.float64), h.t) == pytest.approx(h.mtot[-1], rel=1e-4)
    wind = tavolin.run(tavolin.example("elliptical_wind")).history
    after = wind.t > tavolin.example("elliptical_wind")["t_win"]
    assert after.any() and not wind.infall[after].any() and wind.infall[~after].all()

    def given(t):
        return 0.3 + 0.1 * math.sin(t)

    h = tavolin.run(tavolin.example("solar_disc"), infall=given, t_fin=2).history
    assert np.array_equal(h.infall, np.float32([given(float(t)) for t in h.t]))
