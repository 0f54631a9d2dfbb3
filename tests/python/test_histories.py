"""Histories given in Python for infall, nu_sch and eta: a callable of the time in Gyr or a pair
of arrays (times, values). One equal to the exponential infall law gives the history of the
model of the keys, within the trapezoid excess of the exponential sampled on the run's grid;
callables that raise, give no number, a negative number or a NaN, and arrays of unequal length,
are refused with the key, the time and the model file named."""

import math
import multiprocessing
import pickle
import subprocess

import numpy as np
import pytest

import tavolin

from conftest import EXAMPLES, program


def _largest_deviation(a, b):
    """The largest |a - b| / |b| of two histories, column by column (0 where both are 0); for the
    remnants, the difference of what formed and what returned, against the total mass."""
    out = {}
    for name in tavolin.HISTORY_NAMES:
        x, y = np.asarray(a[name], float), np.asarray(b[name], float)
        scale = np.abs(np.asarray(b["mtot"], float) if name == "mrem" else y)
        tiny = 1e-12 * max(float(scale.max()), 1e-300)
        out[name] = float(np.max(np.abs(x - y) / np.maximum(scale, tiny)))
    return out


# A function is sampled at the grid times and is linear in between: for A e^(-t/tau) sampled at
# the spacing h the infall is too high by (h/tau)^2 / 12 of itself on average, and every gas
# and stellar mass with it. The solar disc (tau_inf = 7 Gyr, h = 3.3 Myr) is within 2.4e-7 of
# the keys' run (measured), well inside 1e-5; the elliptical galaxy's fast infall (tau_inf =
# 0.2 Gyr) deviates by that excess, 2.25e-5 (measured 2.3e-5). A table is sampled on the grid
# as a function is, and gives the same.
@pytest.mark.parametrize("name", ["solar_disc", "elliptical_wind"])
def test_an_infall_equal_to_the_law_gives_the_history_of_the_keys(shipped_data, name):
    model = tavolin.Model.read(f"{EXAMPLES}/{name}.tvl")
    amplitude, tau, t_fin = model["A_inf"], model["tau_inf"], model["t_fin"]
    keys = tavolin.run(model, data=shipped_data).history
    h = float(keys.t[2] - keys.t[1])
    excess = (h / tau) ** 2 / 12.0
    function = tavolin.run(model, data=shipped_data,
                           infall=lambda t: amplitude * math.exp(-t / tau)).history
    t = np.linspace(0.0, t_fin, 20001)
    table = tavolin.run(model, data=shipped_data,
                        infall=(t, amplitude * np.exp(-t / tau))).history
    for given in (function, table):
        allowed = max(1e-5, 1.2 * excess)
        assert np.array_equal(given.t, keys.t)
        deviations = _largest_deviation(given, keys)
        for column, deviation in deviations.items():
            assert deviation <= allowed, (column, deviation, allowed)
    if excess > 1e-5:
        # The fast infall: what is left is that excess, not a fault of the function's history.
        assert _largest_deviation(function, keys)["mgas"] >= 0.8 * excess


GOOD = dict(t_fin=0.01, k_sch=1.0, t_win=100.0, i_sfr_m=1, i_sfr_t=0, nu_sch=2.0, tau_inf=1.0,
            m_inf=1.0, t_inf=50.0, m_up=8.0, int_flag=1, f_win=0.0, Z_inf=0.02)


def _raises(t):
    raise ValueError("no infall before the disc formed")


# The grid of this model: 1e-20 Gyr, then steps of 3.29 Myr.
@pytest.mark.parametrize("key,history,message", [
    ("infall", _raises,
     "m.tvl: infall = <function>: at t = 1e-20 Gyr it raised ValueError: no infall before the "
     "disc formed"),
    ("nu_sch", lambda t: "fast",
     "m.tvl: nu_sch = <function>: at t = 1e-20 Gyr it gave no number"),
    ("infall", lambda t: -1.0 if t > 0.005 else 0.1,
     "m.tvl: infall = <function>: its value at t = 0.0065735998 Gyr is -1; it must be a finite "
     "number of 0 or more"),
    ("eta", lambda t: math.nan,
     "m.tvl: eta = <function>: its value at t = 1e-20 Gyr is nan; it must be a finite number of "
     "0 or more"),
    ("infall", ([0.0, 0.005, 0.01], [1.0, 1.0]),
     "m.tvl: infall = <table of 3 times>: 3 times but 2 values"),
    ("eta", (np.array([0.0, 0.02]), np.array([1.0, -0.5])),
     "m.tvl: eta = <table of 2 times>: time 1 (0.02 Gyr): the value -0.5 must be a finite number "
     "of 0 or more"),
    ("infall", lambda t: 1e39,
     "m.tvl: infall = <function>: its value at t = 1e-20 Gyr is 1e+39, beyond the 32-bit range: "
     "it must be at most 3.4028235e+38"),
    ("nu_sch", ([0.0, 0.02], [1.0, 1e300]),
     "m.tvl: nu_sch = <table of 2 times>: time 1 (0.02 Gyr): the value 1e+300 is beyond the "
     "32-bit range: it must be at most 3.4028235e+38"),
], ids=["raises", "no_number", "negative", "nan", "unequal_lengths", "negative_in_a_table",
        "beyond_32_bits", "beyond_32_bits_in_a_table"])
def test_a_history_of_values_that_are_not_allowed_is_refused(shipped_data, key, history,
                                                             message):
    model = tavolin.Model(imf=[(1.0, 100.0, 1.35)], name="m.tvl", **GOOD)
    with pytest.raises(tavolin.Error) as e:
        tavolin.run(model, data=shipped_data, **{key: history})
    assert str(e.value) == message
    assert e.value.stderr == f"tavolin: {message}\n"
    assert e.value.status == 1


def _two(t):
    return 2.0


# A required key given as a history alone, as nu_sch=@nu.dat on the command line gives it: the
# model is defined with the history, from keywords, a text and a file alike, and its copies and
# pickles keep it.
def test_a_required_key_may_be_given_as_a_history_alone(shipped_data, tmp_path):
    imf = [(1.0, 100.0, 1.35)]
    keys = tavolin.Model(imf=imf, name="m.tvl", **GOOD)
    without = {k: v for k, v in GOOD.items() if k != "nu_sch"}
    text = ("nonu\nMAIN\n" + "".join(f"{k:<10}{tavolin.number_text(v)}\n"
                                    for k, v in without.items()) + "IMF\nIMF\n1\n1 100\n1.35\n")
    with pytest.raises(tavolin.Error, match=r"missing parameter\(s\) in file m.tvl: nu_sch$"):
        tavolin.Model.from_text(text, name="m.tvl")
    (tmp_path / "nonu.tvl").write_text(text)
    expected = tavolin.run(keys, data=shipped_data).text()
    given = [tavolin.Model(imf=imf, name="m.tvl", nu_sch=_two, **without),
             tavolin.Model.from_text(text, "nu_sch=3", name="m.tvl", nu_sch=_two),
             tavolin.Model.read(tmp_path / "nonu.tvl", nu_sch=(np.array([0.0, 1.0]), [2.0, 2.0]))]
    given += [given[0].replace(m_up=8.0), pickle.loads(pickle.dumps(given[1]))]
    for model in given:
        assert model.histories == ("nu_sch",)
        assert tavolin.run(model, data=shipped_data).text() == expected


def _interrupted(t):
    raise KeyboardInterrupt


def _exits(t):
    raise SystemExit(3)


# Ctrl-C and sys.exit() inside a history stop the run and are raised as themselves, not as a
# failure of the run.
@pytest.mark.parametrize("history,kind", [(_interrupted, KeyboardInterrupt), (_exits, SystemExit)])
def test_an_interrupt_inside_a_history_is_raised_as_itself(shipped_data, history, kind):
    model = tavolin.Model(imf=[(1.0, 100.0, 1.35)], name="m.tvl", **GOOD)
    with pytest.raises(kind):
        tavolin.run(model, data=shipped_data, nu_sch=history)
    # the model runs as before afterwards
    assert tavolin.run(model, data=shipped_data).history.size > 1


# A table of one time is that value at all times, wherever its time stands: the run of the
# constant infall, whose mass from t = 0 is the rate times the time.
def test_a_table_of_one_time_is_a_constant_from_the_start(shipped_data):
    model = tavolin.Model(imf=[(1.0, 100.0, 1.35)], name="m.tvl", **GOOD)
    constant = tavolin.run(model, data=shipped_data, infall=0.125).history
    for t in (0.0, 0.005, 5.0):
        one = tavolin.run(model, data=shipped_data, infall=([t], [0.125])).history
        for name in tavolin.HISTORY_NAMES:
            assert np.array_equal(one[name], constant[name]), (t, name)
    assert constant.mtot[-1] == pytest.approx(0.125 * constant.t[-1], rel=1e-6)


def _run_of(model):
    return tavolin.run(model).text()


# Pickles and copies with new sections carry the histories as tables: a file changed or gone after
# the model was read changes nothing, and a function comes back as its samples on the grid of
# the run, so that the processes of a pool run the lambdas' models byte for byte.
def test_pickles_carry_the_tables_of_histories_not_their_files_or_functions(tmp_path):
    text = open(f"{EXAMPLES}/solar_disc.tvl").read().replace(
        "f_win     0.0", "f_win     0.0\neta       @eta.dat")
    (tmp_path / "m.tvl").write_text(text)
    (tmp_path / "eta.dat").write_text("0 0.5\n13 1.5\n")
    model = tavolin.Model.read(tmp_path / "m.tvl", "t_fin=2")
    changed = model.replace(imf=[(0.1, 100.0, 1.35)])
    pickled, pickled_changed = pickle.dumps(model), pickle.dumps(changed)
    expected, expected_changed = _run_of(model), _run_of(changed)
    for after in ("0 3\n13 3\n", None):
        if after is None:
            (tmp_path / "eta.dat").unlink()
        else:
            (tmp_path / "eta.dat").write_text(after)
        assert _run_of(pickle.loads(pickled)) == expected
        assert _run_of(pickle.loads(pickled_changed)) == expected_changed
        assert _run_of(model.replace(imf=[(0.1, 100.0, 1.35)])) == expected_changed

    lambdas = [tavolin.Model.read(f"{EXAMPLES}/solar_disc.tvl", "t_fin=1",
                                  infall=lambda t, k=k: 0.1 + 0.01 * k * t,
                                  nu_sch=lambda t: 0.5 + 0.01 * t)
               for k in range(8)]
    alone = [tavolin.run(m) for m in lambdas]
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        pooled = pool.map(tavolin.run, lambdas)
    for r, again in zip(alone, pooled):
        assert again.text() == r.text()
        assert set(again.model.histories) == {"infall", "nu_sch"}
        assert tavolin.run(again.model).text() == r.text()
    assert tavolin.run(pickle.loads(pickle.dumps(lambdas[3]))).text() == alone[3].text()


# An infall that is 0 while the galaxy holds no gas: a ramp from 0, the delayed law t e^(-t/tau)
# and an infall that starts late fill the galaxy from nothing, and the total mass is the
# integral of the infall. The tables are exact on the grid's lines, within 1e-5 (a kink inside a
# grid step adds up to the change of slope times h^2 / 8, 5e-6 of mass here); the function is sampled on the grid
# and linear in between, which adds the trapezoid's excess, (h^2 / 12) f'(0) / integral, 4e-4
# at the first grid times (h = 3.3 Myr, tau = 0.3 Gyr): within 1e-3.
def test_an_infall_from_nothing_fills_the_galaxy_with_its_integral(shipped_data):
    model = tavolin.Model(imf=[(1.0, 100.0, 1.35)], name="m.tvl", **{**GOOD, "t_fin": 1.0})
    tau = 0.3
    cases = {
        "ramp": (([0.0, 1.0], [0.0, 2.0]), lambda t: t * t, 1e-5),
        "delayed": (lambda t: t * math.exp(-t / tau),
                    lambda t: tau * tau * (1.0 - math.exp(-t / tau) * (1.0 + t / tau)), 1e-3),
        "late": (([0.0, 0.5, 1.0], [0.0, 0.0, 2.0]), lambda t: 2.0 * max(0.0, t - 0.5) ** 2,
                 1e-5),
    }
    for name, (infall, integral, within) in cases.items():
        h = tavolin.run(model, data=shipped_data, infall=infall).history
        for k in (10, h.size // 2, h.size - 1):
            t = float(h.t[k])
            assert float(h.mtot[k]) == pytest.approx(integral(t), rel=within, abs=1e-5), (name, t)
            # within the gas integration's tolerance, 1e-3 of the mass a step takes in
            assert float(h.mgas[k]) + float(h.mstar[k]) <= float(h.mtot[k]) * (1 + 2e-3)


# A history's (times, values) are two one-dimensional arrays of numbers, read as they stand.
@pytest.mark.parametrize("history,kind,message", [
    ((["0", "1"], [1.0, 1.0]), TypeError, "infall: the times must be numbers, not ['0', '1']"),
    (({0: 1}, [1.0, 1.0]), TypeError,
     "infall: the times must be an array or list of numbers, not {0: 1}"),
    (([0.0, 1.0], (v for v in (1.0, 1.0))), TypeError,
     "infall: the values must be an array or list of numbers, not <generator object"),
    ((np.ma.masked_array([0.0, 1.0], [0, 1]), [1.0, 1.0]), ValueError,
     "infall: the times are a masked array; give plain numbers (fill or leave out the masked "
     "ones)"),
    (([0.0, 1.0], np.ones((2, 1))), ValueError,
     "infall: the values must be one-dimensional, not of shape (2, 1)"),
    ({"t": [0.0, 1.0], "v": [1.0, 1.0]}, TypeError,
     "infall: give a history as a callable of the time in Gyr or as a pair (times, values) of "
     "arrays, not {'t': [0.0, 1.0], 'v': [1.0, 1.0]}"),
], ids=["strings", "dict", "generator", "masked", "two_dimensional", "dict_pair"])
def test_times_and_values_that_are_not_two_arrays_of_numbers_are_refused(history, kind, message):
    model = tavolin.Model(imf=[(1.0, 100.0, 1.35)], name="m.tvl", **GOOD)
    with pytest.raises(kind) as e:
        model.replace(infall=history)
    assert str(e.value).startswith(message)


# A model read from a file that names its history and delay-time files writes them beside the
# copy, from what it holds: the program runs the copy from another directory with the same bytes
# after the files read have changed, and so does an unpickled model's copy.
def test_a_read_model_writes_the_files_its_text_names_beside_it(tmp_path):
    text = open(f"{EXAMPLES}/solar_disc_elements.tvl").read().replace(
        "f_win     0.0", "f_win     0.0\neta       @tables/eta.dat").replace(
        "1.3e-3 0.04 -1.12", "1.3e-3 0.04 table @dtd.dat").replace(
        "t_fin     13.0", "t_fin     2.0 ")
    src, out, elsewhere = tmp_path / "src", tmp_path / "out", tmp_path / "elsewhere"
    for d in (src, out, elsewhere):
        d.mkdir()
    (src / "tables").mkdir()
    (src / "m.tvl").write_text(text)
    (src / "tables" / "eta.dat").write_text("0 0.5\n13 1.5\n")
    (src / "dtd.dat").write_text("0.04 4\n0.5 1\n2 0.25\n13.7 0\n")
    model = tavolin.Model.read(src / "m.tvl")
    assert dict(model._h.files) == {"eta": "tables/eta.dat", "dtd": "dtd.dat"}
    run = tavolin.run(model, data=tavolin.StellarData.load())
    unpickled = pickle.loads(pickle.dumps(model))
    (src / "tables" / "eta.dat").write_text("0 3\n13 3\n")
    (src / "dtd.dat").write_text("0 1\n13.7 1\n")
    for m, name in ((model, "copy"), (unpickled, "again")):
        m.write(out / f"{name}.tvl")
        assert (out / f"{name}.tvl").read_text() == text
        ran = subprocess.run([program(), str(out / name)], cwd=elsewhere, capture_output=True,
                             text=True, timeout=300)
        assert ran.returncode == 0, ran.stderr
        assert (out / f"{name}.sf").read_text() == run.text()
        assert (out / f"{name}.el").read_text() == run.elements_text()
    (src / "up.tvl").write_text(text.replace("@tables/eta.dat", "@../eta.dat"))
    (tmp_path / "eta.dat").write_text("0 0.5\n13 1.5\n")
    with pytest.raises(tavolin.Error) as e:
        tavolin.Model.read(src / "up.tvl").write(out / "up.tvl")
    assert str(e.value) == (
        f"write: {src / 'up.tvl'} names the file ../eta.dat (eta) outside its folder, which "
        "write() does not put beside the model file it writes; name it beside the model file "
        "or by an absolute path")
