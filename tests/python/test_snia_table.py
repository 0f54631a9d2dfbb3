"""A delay-time distribution of type Ia supernovae given as a table or as a callable: the
exponential sampled finely gives the exponential's rates, a table that is no distribution is
refused, the table is carried by pickles and replace(), and a model holding one writes it beside
its model file, which the program runs as the same model."""

import math
import os
import pickle
import shutil

import numpy as np
import pytest

import tavolin

from conftest import DATA, run_program_in

KW = dict(t_fin=3.0, elements=["O", "Fe"], dtd_min=0.04)


def exponential(d):
    return math.exp(-(d - 0.04) / 1.5) if d >= 0.04 else 0.0


@pytest.fixture(scope="module")
def data():
    return tavolin.StellarData.load(DATA)


@pytest.fixture(scope="module")
def exponential_run(data):
    return tavolin.run(tavolin.Model(dtd=("exponential", 1.5), **KW), data=data)


def test_the_exponential_sampled_gives_the_exponentials_rates(data, exponential_run):
    # Linear between points h apart, the table is the exponential to h^2 / (8 tau^2): 5.6e-8 for
    # a table every 1e-3 Gyr, 1.4e-6 for the callable's grid of 5e-3 Gyr, with a point at dtd_min
    # in both; the rates agree to that and the 32-bit rounding (1e-5 allowed), and are 0 where
    # the exponential's are, before the shortest delay.
    t = np.union1d(np.linspace(0.0, 13.7, 13701), [0.04])
    table = (t, [exponential(x) for x in t])
    want = np.asarray(exponential_run.history["SNIa"])
    early = want == 0
    assert early.any() and not early.all()
    for dtd in (table, exponential):
        r = tavolin.run(tavolin.Model(dtd=dtd, **KW), data=data)
        got = np.asarray(r.history["SNIa"])
        assert r.snia_shape == "table"
        assert np.all(got[early] == 0)
        np.testing.assert_allclose(got[~early], want[~early], rtol=1e-5, atol=0)
        np.testing.assert_allclose(np.asarray(r.history["Fe_H"])[~early],
                                   np.asarray(exponential_run.history["Fe_H"])[~early],
                                   rtol=1e-5)
        assert "DTD ~ table; " in r.elements_text().splitlines()[0]


@pytest.mark.parametrize("dtd, message", [
    (([0.1, 0.5, 0.3], [1, 1, 1]), "the times must increase: 0.3 Gyr follows 0.5 Gyr"),
    (([0.1, 0.5], [1, -0.25]), "the value -0.25 at 0.5 Gyr must be a finite number of 0 or more"),
    (([0.1, 0.5], [0, 0]), "it has no events between the shortest delay, 0.04 Gyr, and the "
                           "Hubble time, 13.7 Gyr"),
    (lambda d: 0.0, "it has no events between the shortest delay, 0.04 Gyr, and the Hubble "
                    "time, 13.7 Gyr"),
    (([0.1], [1]), "it needs two points at least, not 1"),
])
def test_a_table_that_is_no_distribution_is_refused(dtd, message):
    with pytest.raises(tavolin.Error) as e:
        tavolin.Model(dtd=dtd, **KW)
    assert str(e.value) == "the table of the delay-time distribution: " + message


@pytest.mark.parametrize("dtd, kind, message", [
    (([0.1, 0.5], [1, 1e39]), tavolin.Error, "dtd: the value 1e+39 of the table is beyond the "
                                             "32-bit range (at most 3.4028235e+38 in size)"),
    (([0.1, 1e39], [1, 1]), tavolin.Error, "dtd: the time 1e+39 of the table is beyond the 32-bit "
                                           "range (at most 3.4028235e+38 in size)"),
    (lambda d: 1e300, tavolin.Error, "dtd: the value 1e+300 of the table is beyond the 32-bit "
                                     "range (at most 3.4028235e+38 in size)"),
    (([0.1, 0.5], np.ma.masked_array([1, 1], mask=[0, 1])), ValueError,
     "dtd: the values of the table are a masked array; give plain numbers (fill or leave out the "
     "masked ones)"),
])
def test_a_table_beyond_32_bits_or_masked_is_refused_as_given(dtd, kind, message):
    # Not rounded to an infinity, nor read without its mask.
    with pytest.raises(kind) as e:
        tavolin.Model(dtd=dtd, **KW)
    assert str(e.value) == message


def test_the_table_is_sampled_once_and_carried_by_pickles_and_replace(data):
    calls = []

    def dtd(d):
        calls.append(d)
        return exponential(d)

    model = tavolin.Model(dtd=dtd, **KW)
    # The stated grid: every 0.005 Gyr from 0 to 13.7 Gyr, and dtd_min (on it here).
    assert len(calls) == 2741 and 0.04 in calls and calls[-1] == 13.7
    run = tavolin.run(model, data=data)
    again = pickle.loads(pickle.dumps(model))
    assert tavolin.run(again, data=data).text() == run.text()
    result = pickle.loads(pickle.dumps(run))
    assert result.snia_shape == "table" and result.elements_text() == run.elements_text()
    assert tavolin.run(result.model, data=data).elements_text() == run.elements_text()
    replaced = tavolin.run(model.replace(t_fin=2.0), data=data)
    fresh = tavolin.run(tavolin.Model(dtd=exponential, **{**KW, "t_fin": 2.0}), data=data)
    assert replaced.elements_text() == fresh.elements_text()
    assert len(calls) == 2741


def test_a_model_with_a_table_writes_it_beside_its_text_and_the_program_runs_it(tmp_path, data):
    model = tavolin.Model(dtd=exponential, name="burst.tvl", **KW)
    assert "\n0.0013 0.04 table @burst_dtd.dat\n" in model.text()
    assert tavolin.SNIA_SHAPES["table"] == ()
    model.write(tmp_path / "m.tvl")
    assert "\n0.0013 0.04 table @m_dtd.dat\n" in (tmp_path / "m.tvl").read_text()
    t, v = np.loadtxt(tmp_path / "m_dtd.dat", comments="%", unpack=True)
    table = model._h.snia_table
    assert np.array_equal(np.float32(t), table[0]) and np.array_equal(np.float32(v), table[1])
    run = tavolin.run(model, data=data)
    for name in ("lifetime.dat", "r.dat", "elements_massive_agb.dat", "elements_snia.dat",
                 "solar_abundances.dat"):
        shutil.copy(os.path.join(DATA, name), tmp_path)
    ran = run_program_in(str(tmp_path), "m")
    assert ran.returncode == 0, ran.stderr
    assert (tmp_path / "m.sf").read_text() == run.text()
    assert (tmp_path / "m.el").read_text() == run.elements_text()
    # The model file read back is the same model.
    again = tavolin.Model.read(tmp_path / "m.tvl")
    assert tavolin.run(again, data=data).elements_text() == run.elements_text()


def test_a_model_read_with_a_table_file_pickles_its_points_not_the_file(tmp_path, data):
    # The file the type Ia line names is read once: a pickle, a replace() with a new IMF and the
    # model of a pickled result carry its points, whatever has become of the file since.
    tavolin.Model(dtd=exponential, **KW).write(tmp_path / "m.tvl")
    read = tavolin.Model.read(tmp_path / "m.tvl")
    want = tavolin.run(read, data=data).elements_text()
    salpeter = tavolin.run(read.replace(imf="salpeter"), data=data).elements_text()
    blobs = pickle.dumps(read), pickle.dumps(tavolin.run(read, data=data))
    table = tmp_path / "m_dtd.dat"
    table.write_text("0 1\n13.7 1\n")
    changed = tavolin.run(tavolin.Model.read(tmp_path / "m.tvl"), data=data).elements_text()
    assert changed != want
    assert tavolin.run(read.replace(imf="salpeter"), data=data).elements_text() == salpeter
    for gone in (False, True):
        if gone:
            table.unlink()
        model, result = pickle.loads(blobs[0]), pickle.loads(blobs[1])
        assert model.text() == read.text()
        assert tavolin.run(model, data=data).elements_text() == want
        assert tavolin.run(result.model, data=data).elements_text() == want
        assert tavolin.run(pickle.loads(pickle.dumps(model)), data=data).elements_text() == want
