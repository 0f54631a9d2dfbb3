"""Elements followed as tracers of the gas, through the module: the program's elements file byte
for byte, the history columns of each element against the masses they come from, runs without
elements unchanged, and every refusal with its message."""

import os
import pickle
import shutil

import numpy as np
import pytest

import tavolin
from tavolin import results as tr

from conftest import DATA, EXAMPLES, GOLDEN, run_program_in, without_elapsed_time

ELEMENTS_MODEL = os.path.join(EXAMPLES, "solar_disc_elements.tvl")
PLAIN_MODEL = os.path.join(EXAMPLES, "solar_disc.tvl")
DATA_FILES = ("lifetime.dat", "r.dat", "elements_massive_agb.dat", "elements_snia.dat",
              "solar_abundances.dat")


def read(path):
    with open(path, "rb") as f:
        return f.read()


@pytest.fixture(scope="module")
def by_program(tmp_path_factory):
    """The program's results, elements file and console for the example, run in a directory of
    its own with the shipped data beside it."""
    d = str(tmp_path_factory.mktemp("program"))
    for f in DATA_FILES:
        shutil.copy(os.path.join(DATA, f), d)
    shutil.copy(ELEMENTS_MODEL, d)
    p = run_program_in(d, "solar_disc_elements")
    assert p.returncode == 0, p.stdout + p.stderr
    return {"sf": read(os.path.join(d, "solar_disc_elements.sf")),
            "el": read(os.path.join(d, "solar_disc_elements.el")),
            "console": without_elapsed_time(p.stdout.decode()), "dir": d}


@pytest.fixture(scope="module")
def run(shipped_data):
    return tavolin.run(tavolin.Model.read(ELEMENTS_MODEL), data=shipped_data)


def solar_mass_fractions():
    """The present-day solar mass fractions of hydrogen and the elements, from the table."""
    with open(os.path.join(DATA, "solar_abundances.dat")) as f:
        lines = [line.split() for line in f if not line.startswith("#")]
    head = next(k for k, w in enumerate(lines) if w[0] == "present")
    fractions = {"H": float(lines[head][1])}
    for words in lines[head + 1 : head + 1 + int(lines[head][4])]:
        fractions[words[0]] = float(words[2])
    return fractions


def test_the_elements_file_and_the_results_are_the_programs(tmp, run, by_program,
                                                            shipped_data):
    assert run.elements == ("O", "Mg", "Fe")
    assert run.elements_text().encode() == by_program["el"]
    assert run.text().encode() == by_program["sf"]
    assert run.model.echo + run.console == by_program["console"]
    path = os.path.join(tmp, "out.el")
    run.write_elements(path)
    assert read(path) == by_program["el"]
    # written record by record during a run, on two threads as on one
    el, sf = os.path.join(tmp, "live.el"), os.path.join(tmp, "live.sf")
    live = tavolin.run(run.model, 2, data=shipped_data, results=sf, elements_file=el)
    assert (read(el), read(sf)) == (by_program["el"], by_program["sf"])
    for name, column in run.history.items():
        assert np.array_equal(live.history[name], column), name


def test_history_columns_of_the_elements(run, by_program):
    h = run.history
    assert list(h) == list(tavolin.HISTORY_NAMES) + [
        "O_H", "Mg_H", "Fe_H", "M_O", "M_Mg", "M_Fe", "SNII", "SNIa"]
    for name in h:
        assert h[name].dtype == np.float32 and h[name].shape == (h.size,), name
    # [X/H] of the gas from its mass of X and of hydrogen against the solar mass fractions,
    # to the last bit of the stored 32-bit value; -inf while the gas holds none of X
    sun = {k: float(np.float32(v)) for k, v in solar_mass_fractions().items()}
    for x in run.elements:
        mass = h[f"M_{x}"].astype(np.float64)
        with np.errstate(divide="ignore", invalid="ignore"):
            expected = np.log10(mass / h.mgas_h) - np.log10(sun[x] / sun["H"])
        held = mass > 0
        assert np.array_equal(h[f"{x}_H"][held], expected[held].astype(np.float32)), x
        assert np.all(h[f"{x}_H"][~held] == -np.inf) and 0 < np.count_nonzero(~held) < 5
    assert np.all(h.M_O + h.M_Mg + h.M_Fe <= h.mgas_z)  # three of the metals
    assert h.SNII[0] == h.SNIa[0] == 0 and h.SNII[-1] > h.SNIa[-1] > 0
    # the type Ia supernovae wait for their shortest delay, 0.04 Gyr
    first_ia = h.t[np.argmax(h.SNIa > 0)]
    assert 0.04 <= first_ia < 0.05 and h.t[np.argmax(h.SNII > 0)] < 0.04

    # the elements file shows the stored values at the records, to six digits
    el = tr.read_elements(os.path.join(by_program["dir"], "solar_disc_elements.el"))
    k = run.records - 1
    assert np.array_equal(el.i_out, run.records)
    for x in run.elements:
        stored = h[f"{x}_H"][k].astype(np.float64)
        six = np.array([float(f"{v:.5e}") for v in stored])
        assert np.array_equal(el.x_h(x), six), x
    np.testing.assert_allclose(el.SNIa, h.SNIa[k] / 1e9, rtol=5e-6, atol=1e-37)
    np.testing.assert_allclose(el.t, h.t[k] * 1e9, rtol=5e-6)
    rows = run.at_records()
    assert np.array_equal(rows.Fe_H, h.Fe_H[k]) and np.array_equal(rows.SNII, h.SNII[k])


def test_type_ia_supernovae_are_those_of_the_model_file(run, by_program):
    # ELEMENTS gives 1.3e-3 per Msun, 0.04 Gyr, slope -1.12; over a Hubble time
    assert run.snia == {"per_mass": np.float32(1.3e-3), "t_min": np.float32(0.04),
                        "slope": np.float32(-1.12), "t_hubble": np.float32(13.7)}
    el = tr.read_elements(os.path.join(by_program["dir"], "solar_disc_elements.el"))
    assert {k: np.float32(v) for k, v in el.snia.items()} == run.snia
    assert el.solar == "Asplund et al. 2009"


def test_an_exponential_delay_time_distribution_and_the_yield_sets_are_named(tmp, shipped_data):
    # The header of the elements file says which distribution and which sets made it; the
    # program, the result, its pickle and the reader of the file agree on them.
    with open(ELEMENTS_MODEL) as f:
        text = f.read().replace("1.3e-3 0.04 -1.12", "1.3e-3 0.1 exponential 1.5")
    text += "YIELDS\nyields K10+LC18R-v0\nsnia_yields N100\n"
    model_dir = os.path.join(tmp, "exp")
    os.mkdir(model_dir)
    for f in DATA_FILES:
        shutil.copy(os.path.join(DATA, f), model_dir)
    shutil.copytree(os.path.join(DATA, "yields"), os.path.join(model_dir, "yields"))
    with open(os.path.join(model_dir, "disc.tvl"), "w") as f:
        f.write(text)
    p = run_program_in(model_dir, "disc")
    assert p.returncode == 0, p.stdout + p.stderr
    first = ("# elements: O Mg Fe; SN Ia: 0.0013 per Msun formed over 13.7 Gyr, delays from 0.1 "
             "Gyr, DTD ~ exp(-t/1.5 Gyr); yields K10+LC18R-v0; SN Ia yields N100; [X/H] against "
             "Asplund et al. 2009")
    program = read(os.path.join(model_dir, "disc.el")).decode()
    assert program.splitlines()[0] == first
    result = tavolin.run(tavolin.Model.from_text(text), data=shipped_data)
    assert result.elements_text() == program
    assert (result.yields, result.snia_yields) == ("K10+LC18R-v0", "N100")
    assert result.snia == {"per_mass": np.float32(1.3e-3), "t_min": np.float32(0.1),
                           "tau": np.float32(1.5), "t_hubble": np.float32(13.7)}
    again = pickle.loads(pickle.dumps(result))
    assert again.elements_text() == program and again.yields == "K10+LC18R-v0"
    el = tr.read_elements(os.path.join(model_dir, "disc.el"))
    assert (el.yields, el.snia_yields) == ("K10+LC18R-v0", "N100")
    assert {k: np.float32(v) for k, v in el.snia.items()} == result.snia
    # without sets, neither is named
    classic = tavolin.run(tavolin.Model.read(ELEMENTS_MODEL), data=shipped_data)
    assert (classic.yields, classic.snia_yields) == (None, None)


def test_elements_asked_for_follow_only_those(run, shipped_data):
    model = run.model
    assert model.elements == ("O", "Mg", "Fe")
    iron = tavolin.run(model, elements=["Fe"], data=shipped_data)
    assert iron.elements == ("Fe",)
    assert [n for n in iron.history if n not in tavolin.HISTORY_NAMES] == [
        "Fe_H", "M_Fe", "SNII", "SNIa"]
    # passive tracers: each is what it is followed with others
    for name in ("Fe_H", "M_Fe", "SNII", "SNIa"):
        assert np.array_equal(iron.history[name], run.history[name]), name
    assert iron.text() == run.text()
    assert model.run(elements="Mg  O", data=shipped_data).elements == ("Mg", "O")


def test_a_model_without_elements_is_unchanged_and_can_follow_them(tmp, shipped_data):
    model = tavolin.Model.read(PLAIN_MODEL)
    assert model.elements == ()
    plain = tavolin.run(model, data=shipped_data)
    assert list(plain.history) == list(tavolin.HISTORY_NAMES)
    assert (plain.elements, plain.snia) == ((), None)
    for call in (plain.elements_text, lambda: plain.write_elements(os.path.join(tmp, "x.el")),
                 lambda: plain.mdf(element="Fe")):
        with pytest.raises(tavolin.Error) as e:
            call()
        assert str(e.value) in ("the run followed no elements",
                                "element Fe: not followed by the run (it followed no elements)")
    assert not os.path.exists(os.path.join(tmp, "x.el"))
    # no elements file for a run that follows none
    assert tavolin.run(model, data=shipped_data, elements_file=os.path.join(tmp, "y.el")).text()
    assert not os.path.exists(os.path.join(tmp, "y.el"))

    sf = os.path.join(tmp, "traced.sf")
    traced = tavolin.run(model, elements=["O", "Fe"], data=shipped_data, results=sf)
    assert traced.elements == ("O", "Fe")
    assert read(sf) == read(os.path.join(GOLDEN, "solar_disc.sf"))
    assert traced.console == plain.console
    for name in tavolin.HISTORY_NAMES:
        assert np.array_equal(traced.history[name], plain.history[name]), name
    assert traced.elements_text().splitlines()[1] == (
        "#1:i_out, 2:t, 3:[O/H], 4:[Fe/H], 5:snII, 6:snIa")


def test_to_pandas_has_the_element_columns(run):
    pytest.importorskip("pandas")
    frame = run.to_pandas()
    assert list(frame.columns) == list(run.history)
    assert np.array_equal(frame["M_Mg"].to_numpy(), run.history.M_Mg)


def test_refusals_and_their_messages(tmp, shipped_data):
    model = tavolin.Model.read(PLAIN_MODEL)
    known = "H He C N O Ne Na Mg Al Si S Ca Fe"
    cases = [
        (["O", "Xx"], f'the element "Xx" is not in the element tables; they have {known}'),
        (["Fe", "O", "Fe"], "the element Fe is asked for twice"),
        ("o", f'the element "o" is not in the element tables; they have {known} (did you '
              'mean O?)'),
    ]
    # a refused run leaves the files it was given as they were
    sf, el = os.path.join(tmp, "keep.sf"), os.path.join(tmp, "keep.el")
    for path in (sf, el):
        with open(path, "w") as f:
            f.write("before\n")
    for elements, message in cases:
        with pytest.raises(tavolin.Error) as e:
            tavolin.run(model, elements=elements, data=shipped_data, results=sf,
                        elements_file=el)
        assert str(e.value) == message
        assert e.value.stderr == f"tavolin: {message}\n"
        assert read(sf) == read(el) == b"before\n"
    with pytest.raises(tavolin.Error, match=r"^elements: give one or more element symbols"):
        tavolin.run(model, elements=[], data=shipped_data)
    with pytest.raises(TypeError, match="elements: 26 is not an element symbol"):
        tavolin.run(model, elements=["Fe", 26], data=shipped_data)
    with pytest.raises(tavolin.Error, match="^cannot open the elements file .*no/x.el: No such"):
        tavolin.run(model, elements=["Fe"], data=shipped_data,
                    elements_file=os.path.join(tmp, "no", "x.el"))
    r = tavolin.run(model, elements=["Fe"], data=shipped_data)
    with pytest.raises(tavolin.Error, match="^cannot open the elements file .*no/x.el: No such"):
        r.write_elements(os.path.join(tmp, "no", "x.el"))


def test_stellar_data_without_or_with_broken_element_tables(tmp, shipped_data):
    assert shipped_data.has_element_tables
    bare = os.path.join(tmp, "bare")
    os.mkdir(bare)
    for f in ("lifetime.dat", "r.dat"):
        shutil.copy(os.path.join(DATA, f), bare)
    data = tavolin.StellarData.load(bare)
    assert not data.has_element_tables
    model = tavolin.Model.read(ELEMENTS_MODEL)
    # the gas alone needs none of them
    assert tavolin.run(tavolin.Model.read(PLAIN_MODEL), data=data).text() == read(
        os.path.join(GOLDEN, "solar_disc.sf")).decode()
    missing = ("the model follows elements, but the element tables are missing: cannot find the "
               "stellar data file elements_massive_agb.dat; looked for "
               f"{os.path.join(bare, 'elements_massive_agb.dat')}")
    for run, name in ((lambda: tavolin.run(model, data=data), ELEMENTS_MODEL),
                      (lambda: tavolin.run(tavolin.Model.read(PLAIN_MODEL), elements=["Fe"],
                                           data=data), PLAIN_MODEL)):
        with pytest.raises(tavolin.Error) as e:
            run()
        assert str(e.value) == f"{name}: {missing}"
        assert e.value.stderr == f"tavolin: {name}: {missing}\n"

    # a row of the type Ia table cut short
    broken = os.path.join(tmp, "broken")
    shutil.copytree(bare, broken)
    for f in DATA_FILES[2:]:
        shutil.copy(os.path.join(DATA, f), broken)
    with open(os.path.join(DATA, "elements_snia.dat")) as f:
        lines = f.read().splitlines(True)
    (row,) = [k for k, line in enumerate(lines) if line.startswith("N100")]
    table = os.path.join(broken, "elements_snia.dat")
    with open(table, "w") as f:
        f.write("".join(lines[:row]) + " ".join(lines[row].split()[:6]) + "\n")
    data = tavolin.StellarData.load(broken)
    assert not data.has_element_tables
    with pytest.raises(tavolin.Error) as e:
        tavolin.run(model, data=data)
    assert str(e.value) == f"{table} line {row + 1}: 6 words, not 16"


# every_grid_time=False leaves the living stars and the supernovae to the records where they are
# integrals of their own (a yield set with the tabulated weighting): the same values there as a
# run that computes them everywhere, NaN at the other grid times, the rest the same; with the
# exact weighting the ejecta give them everywhere either way. A value other than a bool is a
# TypeError naming the keyword.
def test_the_integrals_for_the_records_alone(shipped_data):
    model = tavolin.Model.read(os.path.join(EXAMPLES, "solar_neighbourhood.tvl"), t_fin=2.0)
    for i_death in (0, 1):
        full = tavolin.run(model, data=shipped_data, i_death=i_death)
        lean = tavolin.run(model, data=shipped_data, i_death=i_death, every_grid_time=False)
        at = np.zeros(full.history.size, bool)
        at[np.asarray(full.records) - 1] = True
        for column in ("mstar", "snr", "SNII"):
            f, g = np.asarray(full.history[column]), np.asarray(lean.history[column])
            assert np.array_equal(f[at], g[at]), column
            assert np.isnan(g[~at]).all() if i_death == 0 else np.array_equal(f, g), column
        assert np.array_equal(full.history.Fe_H, lean.history.Fe_H, equal_nan=True)
    with pytest.raises(TypeError, match="every_grid_time = 1: give True or False"):
        tavolin.run(model, data=shipped_data, every_grid_time=1)
