"""A model from keywords alone: its defaults, the IMF, the elements and the delay-time
distribution by name, histories, and its text, which the program runs as the same model."""

import math
import os
import pickle
import subprocess

import numpy as np
import pytest

import tavolin

from conftest import DATA, EXAMPLES, program


def falling_efficiency(t):
    return 1.0 / (2.0 + t / 5.0)  # a star formation efficiency that falls with time, per Gyr


def test_the_model_a_one_zone_user_writes_runs_the_same_from_its_text(tmp_path):
    # The model of a one-zone user's 17 lines: an infall of 9.1 exp(-t / 7), an outflow of 2.5
    # times the star formation, a falling efficiency, O, Mg and Fe from the rotating massive
    # stars' yields, W7 type Ia supernovae with an exponential delay-time distribution.
    model = tavolin.Model(
        t_fin=12.0, k_sch=1.0, nu_sch=falling_efficiency, eta=2.5,
        infall=lambda t: 9.1 * math.exp(-t / 7.0),
        elements=["O", "Mg", "Fe"], yields="K10+LC18R-v300", snia_yields="W7",
        dtd=("exponential", 1.5), dtd_min=0.15, n_ia=2.2e-3, name="onezone.tvl")
    result = tavolin.run(model, data=tavolin.StellarData.load(DATA))

    model.write(tmp_path / "onezone.tvl")
    assert sorted(os.listdir(tmp_path)) == ["onezone.tvl", "onezone_infall.dat",
                                            "onezone_nu_sch.dat"]
    text = (tmp_path / "onezone.tvl").read_text()
    assert text == model.text()
    assert "infall    @onezone_infall.dat\n" in text and "nu_sch    @onezone_nu_sch.dat\n" in text
    assert "\nO Mg Fe\n0.0022 0.15 exponential 1.5\n" in text
    assert "tau_inf   20        not used: the infall is a history\n" in text
    for name in ("lifetime.dat", "r.dat", "elements_massive_agb.dat", "elements_snia.dat",
                 "solar_abundances.dat"):
        os.symlink(os.path.join(DATA, name), tmp_path / name)
    os.symlink(os.path.join(DATA, "yields"), tmp_path / "yields")
    done = subprocess.run([program(), "onezone"], cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "onezone.sf").read_text() == result.text()
    assert (tmp_path / "onezone.el").read_text() == result.elements_text()
    # A pickle builds it again from its keywords.
    again = pickle.loads(pickle.dumps(model.replace(infall=(np.array([0.0, 12.0]),
                                                            np.array([1.0, 0.5])))))
    assert "infall    @onezone_infall.dat\n" in again.text()
    assert tavolin.run(again).text() == tavolin.run(model.replace(infall=([0, 12], [1, 0.5]))).text()


def test_every_required_key_has_the_solar_neighbourhoods_default():
    solar = tavolin.example("solar_neighbourhood")
    model = tavolin.Model()
    for key in ("t_fin", "k_sch", "t_win", "i_sfr_m", "i_sfr_t", "tau_inf", "m_inf",
                "t_inf", "m_up", "int_flag", "f_win"):
        assert model[key] == solar[key], key
    # The example's efficiency is a history: 10 per Gyr in the first Gyr, then 0.6.
    with open(os.path.join(EXAMPLES, "solar_neighbourhood_nu.dat")) as f:
        last = [line.split() for line in f if line.strip() and line[0] != "#"][-1]
    assert model["nu_sch"] == np.float32(last[1]) == np.float32(0.6)
    assert model.imf == solar.imf  # Kroupa's
    # The optional keys keep the program's defaults: a model of all the required keys is the
    # model of those keys.
    assert (model["eta"], model["i_death"], model["m_gas0"], model.elements, model.yields) == (
        0.0, 0, 0.0, (), None)
    # The wind stays after a longer run, the infall's time follows it.
    longer = tavolin.Model(t_fin=25)
    assert (longer["t_win"], longer["t_inf"]) == (26.0, 25.0)


def test_the_imf_and_the_delay_time_distribution_by_name():
    chabrier = tavolin.Model(imf="Chabrier").imf
    assert [s[2] for s in chabrier] == pytest.approx([0.23, 0.5, 0.75, 0.94, 1.3])
    assert np.ravel([s[:2] for s in chabrier]) == pytest.approx(
        [0.1, 0.2, 0.2, 0.4, 0.4, 0.7, 0.7, 1.0, 1.0, 100.0])
    assert np.ravel(tavolin.Model(imf="salpeter").imf) == pytest.approx([0.1, 100.0, 1.35])
    elements = tavolin.Model(elements="O Fe", dtd="powerlaw").text()
    assert "\nELEMENTS\nelements followed\nO Fe\n0.0013 0.04 -1.12\n" in elements
    run = tavolin.run(tavolin.Model(t_fin=1, elements=["Fe"], dtd=("exponential", 2), n_ia=2e-3))
    assert (run.snia["per_mass"], run.snia["t_min"], run.snia["tau"]) == pytest.approx(
        (2e-3, 0.04, 2.0))


@pytest.mark.parametrize("keywords, message", [
    (dict(infall=lambda t: 1.0, tau_inf=7.0),
     "tau_inf = 7.0: the infall is given as a history (infall=...), which replaces the "
     "exponential law of tau_inf, m_inf, t_inf: leave tau_inf out"),
    (dict(infall=([0, 14], [1, 1]), m_inf=2),
     "m_inf = 2: the infall is given as a history (infall=...), which replaces the exponential "
     "law of tau_inf, m_inf, t_inf: leave m_inf out"),
    (dict(infall=0.25, t_inf=5),
     "t_inf = 5: the infall is given as a constant rate (infall = 0.25), which replaces the "
     "exponential law of tau_inf, m_inf, t_inf: leave t_inf out"),
    (dict(imf="Kroupa93"), "imf = 'Kroupa93': no such IMF (by name: salpeter, kroupa, "
                           "chabrier; or give segments (m_lo, m_hi, x))"),
    (dict(elements=["Fe"], dtd="gaussian"),
     "dtd = 'gaussian': no such delay-time distribution (by name: powerlaw, exponential)"),
    (dict(dtd="powerlaw"), "dtd, dtd_min and n_ia are of the type Ia supernovae of the elements "
                           "followed: give elements=[...] too"),
    (dict(nu_sch=1.2345678e-5), "nu_sch = 1.2345678e-05: its 32-bit value 1.2345678e-05 is "
                                "longer than the 10 columns of a model file's value"),
])
def test_keywords_that_do_not_make_a_model_are_refused(keywords, message):
    with pytest.raises(tavolin.Error) as e:
        tavolin.Model(**keywords)
    assert str(e.value) == message


def test_a_model_read_with_overrides_is_not_written_as_if_it_had_none(tmp_path):
    with pytest.raises(tavolin.Error) as e:
        tavolin.example("solar_disc", nu_sch=0.8).write(tmp_path / "m.tvl")
    assert str(e.value) == (
        "write: solar_disc.tvl was read with overrides or histories, which its text does not "
        "hold; run the program with them, or build the model from keywords (tavolin.Model(...)) "
        "to write it whole")
    tavolin.example("solar_disc").write(tmp_path / "m.tvl")
    assert (tmp_path / "m.tvl").read_text() == tavolin.example("solar_disc").text()


def test_a_text_takes_the_imf_and_the_episode_as_keywords():
    text = tavolin.example("solar_disc").text()
    without_imf = text[:text.index("\nIMF")] + "\n"
    model = tavolin.Model.from_text(without_imf, imf="salpeter", nu_sch=0.8)
    assert np.ravel(model.imf) == pytest.approx([0.1, 100.0, 1.35])
    assert model.replace(imf="chabrier").imf == tavolin.Model(imf="chabrier").imf
    assert model.replace(t_fin=2).imf == model.imf  # the sections given stay


def test_a_model_file_is_written_whole_and_a_fifo_without_a_reader_is_refused(tmp_path):
    # As a results file: a write that fails leaves the earlier file; a FIFO does not block.
    model = tavolin.Model(t_fin=1.0)
    path = tmp_path / "m.tvl"
    path.write_text("the earlier file\n")
    os.symlink("/dev/full", tmp_path / "full.tvl")
    if os.path.exists("/dev/full"):
        with pytest.raises(tavolin.Error) as e:
            model.write(tmp_path / "full.tvl")
        assert str(e.value) == (f"cannot write the model file {tmp_path / 'full.tvl'}: No space "
                                "left on device")
    os.mkfifo(tmp_path / "fifo.tvl")
    with pytest.raises(tavolin.Error) as e:
        model.write(tmp_path / "fifo.tvl")
    assert str(e.value) == (f"cannot open the model file {tmp_path / 'fifo.tvl'}: it is a FIFO "
                            "that no program reads")
    model.write(path)
    assert path.read_text() == model.text()
