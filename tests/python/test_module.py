"""The module as a notebook uses it: models read, built and replaced, runs whose results file and
console are the program's byte for byte, the history at every grid time, runs in threads."""

import copy
import importlib.util
import multiprocessing
import os
import pathlib
import pickle
import shutil
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import tavolin
from tavolin import results as tr

from conftest import DATA, EXAMPLES, GOLDEN, run_program_in, without_elapsed_time

MODELS = [("solar_disc", os.path.join(EXAMPLES, "solar_disc.tvl")),
          ("elliptical_wind", os.path.join(EXAMPLES, "elliptical_wind.tvl")),
          ("starburst", os.path.join(EXAMPLES, "starburst.tvl")),
          ("scheme_once", os.path.join(GOLDEN, "scheme_once.tvl")),
          ("scheme_every", os.path.join(GOLDEN, "scheme_every.tvl"))]

# The solar disc, key by key (examples/solar_disc.tvl).
SOLAR_DISC = dict(t_fin=13.0, k_sch=1.0, t_win=20.0, i_sfr_m=1, i_sfr_t=0, nu_sch=0.5,
                  tau_inf=7.0, m_inf=1.0, t_inf=13.0, m_up=8.0, int_flag=1, f_win=0.0)
KROUPA = [(0.1, 0.5, 0.3), (0.5, 100.0, 1.3)]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def program_run(tmp, name, model_file, *overrides):
    """The program's results file and console for the model with the overrides (command-line
    texts), in a directory of its own with the shipped stellar data."""
    for f in ("lifetime.dat", "r.dat"):
        shutil.copy(os.path.join(DATA, f), tmp)
    shutil.copy(model_file, os.path.join(tmp, name + ".tvl"))
    p = run_program_in(tmp, name, *overrides)
    assert p.returncode == 0, p.stdout + p.stderr
    return read(os.path.join(tmp, name + ".sf")), without_elapsed_time(p.stdout.decode())


@pytest.mark.parametrize("name,model_file", MODELS, ids=[m[0] for m in MODELS])
def test_write_gives_the_programs_results_file_and_console(tmp, shipped_data, name, model_file):
    os.chdir(tmp)
    shutil.copy(model_file, name + ".tvl")
    model = tavolin.Model.read(name + ".tvl")
    r = tavolin.run(model, data=shipped_data)
    r.write("out.sf")
    assert read("out.sf") == read(os.path.join(GOLDEN, name + ".sf"))
    with open(os.path.join(GOLDEN, name + ".out")) as f:
        assert model.echo + r.console == f.read()
    assert r.text() == read("out.sf").decode()
    assert r.imf_norm == model.imf_norm


def test_python_numbers_give_the_run_of_the_same_numbers_on_the_command_line(tmp, shipped_data):
    # 1 + 2**-24 lies exactly halfway between two 32-bit floats: rounded directly it is 1, but its
    # shortest decimal text 1.0000000596046448 is read as the next float above 1.
    k_sch = 1.0 + 2.0**-24
    assert repr(k_sch) == "1.0000000596046448"
    assert np.float32(k_sch) == np.float32(1.0)
    results, console = program_run(tmp, "solar_disc", os.path.join(EXAMPLES, "solar_disc.tvl"),
                                   "t_fin=2.5", "nu_sch=0.8", "k_sch=1.0000000596046448",
                                   "i_sfr_m=1")
    model = tavolin.Model.read(os.path.join(tmp, "solar_disc.tvl"))
    r = tavolin.run(model, data=shipped_data, t_fin=2.5, nu_sch=0.8, k_sch=k_sch,
                    i_sfr_m=np.int64(1))
    assert r.model.value("k_sch") == np.float32(1.0 + 2.0**-23)
    assert r.model.overrides == ["t_fin=2.5", "nu_sch=0.8", "k_sch=1.0000000596046448",
                                 "i_sfr_m=1"]
    r.write(os.path.join(tmp, "py.sf"))
    assert read(os.path.join(tmp, "py.sf")) == results
    assert r.model.echo.replace(os.path.join(tmp, ""), "") + r.console == console
    # the same through replace, texts and numbers mixed, and through a float32 value
    again = model.replace("t_fin=2.5", nu_sch=np.float32(0.8), k_sch="1.0000000596046448",
                          i_sfr_m=True)
    assert tavolin.run(again, data=shipped_data).text().encode() == results


def test_a_model_built_in_python_is_the_model_of_its_file(shipped_data):
    built = tavolin.Model(**SOLAR_DISC, imf=KROUPA, name="solar_disc.tvl")
    by_boundaries = tavolin.Model(**SOLAR_DISC, boundaries=[0.1, 0.5, 100], slopes=[0.3, 1.3])
    from_file = tavolin.Model.read(os.path.join(EXAMPLES, "solar_disc.tvl"))
    for key in tavolin.MODEL_KEYS + tavolin.DERIVED_KEYS:
        assert built.value(key) == from_file.value(key) == by_boundaries.value(key), key
    assert built.imf == from_file.imf == [(np.float32(a), np.float32(b), np.float32(x))
                                          for a, b, x in KROUPA]
    assert built.imf_norm == from_file.imf_norm
    assert tavolin.run(built, data=shipped_data).text().encode() == read(
        os.path.join(GOLDEN, "solar_disc.sf"))


def test_the_episode_and_the_imf_given_in_python_replace_the_files(tmp, shipped_data):
    # starburst.tvl with its episode and IMF replaced, against the file edited by hand
    with open(os.path.join(EXAMPLES, "starburst.tvl")) as f:
        text = f.read()
    model = tavolin.Model.read(os.path.join(EXAMPLES, "starburst.tvl"), "t_fin=4")
    episode = model.episode
    assert len(episode) == 4 and episode[1] > episode[0]
    changed = model.replace(episode=(2.0, 2.5, 0.05, 0.2), imf=[(0.1, 100, 1.35)], nu_sch=0.7)
    assert changed.episode == (2.0, 2.5, np.float32(0.05), np.float32(0.2))
    assert changed.imf == [(np.float32(0.1), 100.0, np.float32(1.35))]
    assert changed.overrides == ["t_fin=4", "nu_sch=0.7"]
    assert model.episode == episode and len(model.imf) == 2  # the original stays as it was
    edited = os.path.join(tmp, "starburst.tvl")
    with open(edited, "w") as f:
        f.write(text[:text.index("% The episode")] + "IMF\nSalpeter\n1\n0.1 100\n1.35\n"
                "ANALY\nburst\n2.0 2.5 0.05 0.2\n")
    by_hand = tavolin.Model.read(edited, "t_fin=4", "nu_sch=0.7")
    assert tavolin.run(changed, data=shipped_data).text() == tavolin.run(
        by_hand, data=shipped_data).text()


def test_history_holds_every_grid_time_and_the_records_show_it(tmp, shipped_data):
    r = tavolin.run(tavolin.Model.read(os.path.join(EXAMPLES, "elliptical_wind.tvl")),
                    data=shipped_data)
    h = r.history
    assert list(h) == list(tavolin.HISTORY_NAMES)
    n = h.size
    assert n > 100
    for name in tavolin.HISTORY_NAMES:
        assert h[name].dtype == np.float32 and h[name].shape == (n,)
        assert h[name] is getattr(h, name)
    assert h.t[0] == np.float32(1e-20) and h.t[-1] == np.float32(r.model.value("t_fin"))
    assert np.all(np.diff(h.t) > 0)
    # the gas total is the sum of its components as the run stored it
    total = (h.mgas_h.astype(np.float64) + h.mgas_he + h.mgas_z).astype(np.float32)
    assert np.array_equal(total, h.mgas)

    path = os.path.join(tmp, "wind.sf")
    r.write(path)
    records = tr.read_results(path)
    assert r.records.dtype == np.int32 and len(r.records) == len(records)
    assert np.array_equal(records.i_out, r.records)
    k = r.records - 1
    expected = {"t": h.t[k] * 1e9, "sfr": h.sfr[k] / 1e9, "zeta": h.zeta[k], "mgas": h.mgas[k],
                "mstar": h.mstar[k], "mtot": h.mtot[k], "snr": h.snr[k] / 1e9,
                "sfr_an": h.sfr_an[k] / 1e9}
    for name, values in expected.items():
        # the file shows six significant digits
        np.testing.assert_allclose(records[name], values, rtol=5e-6, atol=1e-37, err_msg=name)
    rows = r.at_records()
    assert np.array_equal(rows.mgas, h.mgas[k]) and rows.size == len(r.records)
    # the wind blows the gas out once: the history shows it where the records do
    (wind,) = records.blowout()
    assert rows.mgas[wind] == 0 < rows.mgas[wind - 1] and np.count_nonzero(h.mgas[1:] == 0) > 0
    assert h.mgas[k[wind] - 1] > 0 and np.all(h.mgas[k[wind]:] >= 0)


def test_history_arrays_are_read_only_and_outlive_their_result(shipped_data):
    r = tavolin.run(tavolin.Model.read(os.path.join(EXAMPLES, "solar_disc.tvl"), "t_fin=1"),
                    data=shipped_data)
    zeta, records = r.history.zeta, r.records
    copy = zeta.copy()
    with pytest.raises(ValueError):
        zeta[0] = 1.0
    with pytest.raises(ValueError):
        records[0] = 7
    del r
    import gc

    gc.collect()
    assert np.array_equal(zeta, copy)
    assert records[0] == 1


def test_to_pandas_and_counters(shipped_data):
    pandas = pytest.importorskip("pandas")
    r = tavolin.run(tavolin.Model.read(os.path.join(EXAMPLES, "solar_disc.tvl"), "t_fin=1"),
                    data=shipped_data)
    frame = r.to_pandas()
    assert isinstance(frame, pandas.DataFrame)
    assert list(frame.columns) == list(tavolin.HISTORY_NAMES)
    assert frame.index[0] == 1 and len(frame) == r.history.size
    assert np.array_equal(frame.loc[r.records, "zeta"].to_numpy(), r.at_records().zeta)
    c = r.counters
    assert c["quadratures"] > 0 and c["ode_steps"] > 0 and sum(c["returned_at_stage"]) > 0
    assert r.seconds > 0


def test_runs_in_threads_equal_runs_alone(shipped_data):
    base = [tavolin.Model.read(path, "t_fin=0.8") for _, path in MODELS]
    models = base + [m.replace(nu_sch=v) for m in base[:2] for v in (0.3, 1.1, 2.5)]
    alone = [tavolin.run(m, data=shipped_data) for m in models]
    with ThreadPoolExecutor(max_workers=8) as pool:
        for threads in (1, 3):
            together = list(pool.map(lambda m: tavolin.run(m, threads, data=shipped_data),
                                     models * 2))
            for k, r in enumerate(together):
                a = alone[k % len(models)]
                assert r.text() == a.text()
                assert r.console == a.console
                for name in tavolin.HISTORY_NAMES:
                    assert np.array_equal(r.history[name], a.history[name]), name


def test_the_interpreter_lock_is_released_during_a_run(shipped_data):
    model = tavolin.Model.read(os.path.join(EXAMPLES, "starburst.tvl"))
    runner = threading.Thread(target=tavolin.run, args=(model,), kwargs={"data": shipped_data})
    steps = 0
    runner.start()
    while runner.is_alive():
        steps += 1
    assert steps > 10000


def test_console_results_file_and_stop(tmp, shipped_data):
    class Lines:
        def __init__(self):
            self.text = ""

        def write(self, s):
            self.text += s

    model = tavolin.Model.read(os.path.join(EXAMPLES, "solar_disc.tvl"), "t_fin=2")
    lines = Lines()
    path = os.path.join(tmp, "streamed.sf")
    r = tavolin.run(model, data=shipped_data, console=lines, results=path)
    assert lines.text == r.console and r.console.startswith("   1 ")
    assert read(path).decode() == r.text()

    # A stop flag already set stops the run at its first line; the results file holds what the
    # run had written, whole lines only.
    stop = tavolin.StopFlag()
    stop.set()
    with pytest.raises(tavolin.Error) as caught:
        tavolin.run(model, data=shipped_data, results=os.path.join(tmp, "stopped.sf"), stop=stop)
    assert str(caught.value) == "the run was stopped"
    assert caught.value.stderr == "tavolin: the run was stopped\n"
    assert read(os.path.join(tmp, "stopped.sf")).decode() in ("", r.text()[:len(
        read(os.path.join(tmp, "stopped.sf")))])

    class Broken:
        def write(self, s):
            raise OSError("disk gone")

    with pytest.raises(tavolin.Error, match="cannot write the console: .*disk gone"):
        tavolin.run(model, data=shipped_data, console=Broken())


def test_models_pickle_and_bad_values_name_the_key(tmp):
    m = tavolin.Model.read(os.path.join(EXAMPLES, "solar_disc.tvl"), nu_sch=0.8)
    built = tavolin.Model(**SOLAR_DISC, imf=KROUPA).replace(imf=[(0.1, 100, 1.35)], t_fin=2)
    for model in (m, built):
        again = pickle.loads(pickle.dumps(model))
        assert again.params == model.params and again.imf == model.imf
        assert again.overrides == model.overrides

    cases = [
        (lambda: m.replace(k_sch="abc"), ("k_sch", "abc")),
        (lambda: m.replace(tau_inf=0), ("tau_inf", "0", "e-folding time")),
        (lambda: m.replace(t_fin=float("nan")), ("t_fin", "nan")),
        (lambda: m.replace("t_fin"), "Invalid argument in command line (missing =)"),
        (lambda: tavolin.Model.from_text("m\nMAIN\n" + "".join(
            f"{k:<10}{v}\n" for k, v in SOLAR_DISC.items())), "Key IMF not found in file model.tvl"),
        (lambda: tavolin.Model(**{**SOLAR_DISC, "t_fin": None}, imf=KROUPA), None),
        (lambda: tavolin.Model.from_text("m\nMAIN\nt_fin     1\n"),
         "FATAL ERROR - missing parameter(s) in file model.tvl: k_sch, t_win, i_sfr_m"),
        (lambda: tavolin.Model(**SOLAR_DISC, imf=[(0.1, 0.5, 0.3), (0.6, 100, 1.3)]),
         "imf: segment 2 starts at 0.6, not where segment 1 ends (0.5): the segments must meet"),
        (lambda: tavolin.Model(**SOLAR_DISC, boundaries=[0.1, 1, 100], slopes=[1.35]),
         "IMF: 1 slopes need 2 boundaries, not 3"),
        (lambda: tavolin.Model(**SOLAR_DISC, boundaries=[100, 0.1], slopes=[1.35]),
         "IMF section: the boundaries must be positive and strictly ascending"),
        (lambda: m.value("nu_sh"), "nu_sh: no such model parameter"),
    ]
    # A history for a key that takes none, named as such.
    for value, shown in ((lambda t: 1.0, "<function>"), ([1.0, 2.0], "[1.0, 2.0]")):
        with pytest.raises(TypeError) as caught:
            tavolin.run(m, k_sch=value)
        assert str(caught.value) == (f"k_sch = {shown}: only nu_sch, infall, eta, sfr, m_gas take a "
                                     "history "
                                     "(a callable of the time or a pair (times, values)); k_sch "
                                     "takes a number")
    for make, message in cases:
        if message is None:
            with pytest.raises(TypeError, match="^t_fin = None: give a number$"):
                make()
            continue
        with pytest.raises(tavolin.Error) as caught:
            make()
        assert isinstance(caught.value, ValueError)
        for part in (message,) if isinstance(message, str) else message:
            assert part in str(caught.value), str(caught.value)
    # an unknown key in the command line's form is the program's stop
    with pytest.raises(tavolin.Error) as caught:
        m.replace("nu_sh=1")
    assert "nu_sh" in caught.value.console
    assert caught.value.output.startswith(" Forcing nu_sch to ")  # the echo before the stop


# Bad lines and overrides of the solar disc: (the text, the overrides, whether only a model with
# Salpeter's IMF given in Python is bad, the message after the file's name or "override").
SOLAR_DISC_TEXT = read(os.path.join(EXAMPLES, "solar_disc.tvl")).decode()
SALPETER = [(0.1, 100.0, 1.35)]
BAD_LINES = [
    (SOLAR_DISC_TEXT.replace("k_sch     1.0", "k_sch     x"), (), False,
     ' line 9: cannot read a number from "x"'),
    (SOLAR_DISC_TEXT.replace("tau_inf   7.0", "tau_inf   0.0"), (), False,
     " line 14: tau_inf = 0: the e-folding time of the infall must not be zero"),
    (SOLAR_DISC_TEXT, ("t_inf=1e-30",), False,
     "override t_inf=1e-30: the infall rate A_inf = m_inf / tau_inf / (1 - exp(-t_inf / tau_inf))"
     " = inf is not a finite positive 32-bit number"),
    (SOLAR_DISC_TEXT + "ANALY\nepisode\n1.0 2.0 -1.0 0.5\n", ("i_sfr_t=1",), False,
     " line 31: f_an = -1: the fraction of m_inf formed in the episode must be 0 or more"),
    (SOLAR_DISC_TEXT + "ELEMENTS\nfollowed\nO Fe\n2e-3 -1.0 1.0\n", (), False,
     " line 32: ELEMENTS section: the shortest delay of a type Ia supernova, -1 Gyr, must lie above"
     " 0 and below the Hubble time, 13.7 Gyr"),
    (SOLAR_DISC_TEXT.replace("m_up      8.0", "m_up      150").replace("0.1 0.5 100.0",
                                                                       "0.1 0.5 200"), (), True,
     " line 17: m_up = 150: the lowest mass of supernova progenitors must lie above 0 and at most"
     " at the top of the IMF, 100 Msun"),
]


@pytest.mark.parametrize("text, overrides, with_salpeter, message", BAD_LINES,
                         ids=[case[3].split(":")[0].strip() for case in BAD_LINES])
def test_messages_name_the_lines_of_the_text_whatever_imf_is_given_in_python(
        tmp, text, overrides, with_salpeter, message):
    path = os.path.join(tmp, "m.tvl")
    with open(path, "w") as f:
        f.write(text)
    expected = message if message.startswith("override") else path + message
    ways = {"from_text, imf=": lambda: tavolin.Model.from_text(text, *overrides, name=path,
                                                                imf=SALPETER)}
    if not with_salpeter:
        ways["read"] = lambda: tavolin.Model.read(path, *overrides)
        ways["from_text"] = lambda: tavolin.Model.from_text(text, *overrides, name=path)
    if overrides:
        # The text is good: the overrides make the model bad, after a new IMF and its pickle.
        m = tavolin.Model.read(path)
        ways["replace(imf=)"] = lambda: m.replace(*overrides, imf=SALPETER)
        ways["pickled, replaced"] = lambda: pickle.loads(pickle.dumps(
            m.replace(imf=SALPETER))).replace(*overrides)
    elif with_salpeter:
        ways["replace(imf=)"] = lambda: tavolin.Model.read(path).replace(imf=SALPETER)
    for how, make in ways.items():
        with pytest.raises(tavolin.Error) as caught:
            make()
        assert str(caught.value) == expected, how


def test_values_of_the_sections_given_in_python_are_named_by_their_keyword():
    m = tavolin.Model.read(os.path.join(EXAMPLES, "solar_disc.tvl"))
    cases = [
        (lambda: m.replace(boundaries=[0.1, 5, 1], slopes=[1.3, 1.3]),
         "imf: IMF section: the boundaries must be positive and strictly ascending; boundary 3 of 3"
         " (1 Msun) is not"),
        (lambda: m.replace(imf=[(0.1, 100, float("inf"))]),
         "imf: IMF section: slope 1 of 1 (inf) is not a finite number"),
        (lambda: m.replace("i_sfr_t=1", episode=(1, 2, -1, 0.5)),
         "episode: f_an = -1: the fraction of m_inf formed in the episode must be 0 or more"),
        (lambda: tavolin.Model.from_text(SOLAR_DISC_TEXT, "i_sfr_t=1", episode=(2, 1, 0.1, 0.5)),
         "episode: t_an_end = 1: the episode must not end before it begins (t_an_beg = 2)"),
    ]
    for make, message in cases:
        with pytest.raises(tavolin.Error) as caught:
            make()
        assert str(caught.value) == message
    # The text keeps the sections given in Python before its own: the program runs it as the
    # same model.
    salpeter = m.replace(imf=SALPETER)
    assert salpeter.text().startswith("IMF\n") and salpeter.text().endswith(SOLAR_DISC_TEXT)
    assert tavolin.Model.from_text(salpeter.text()).imf == salpeter.imf


def test_a_model_keeps_its_text_whatever_becomes_of_its_file(tmp, shipped_data):
    path = os.path.join(tmp, "m.tvl")
    shutil.copy(os.path.join(EXAMPLES, "solar_disc.tvl"), path)
    text = read(path)
    model = tavolin.Model.read(path, "t_fin=1")
    first = tavolin.run(model, data=shipped_data).text()
    with open(path, "wb") as f:
        f.write(text.replace(b"nu_sch    0.5", b"nu_sch    2.5"))
    assert tavolin.run(tavolin.Model.read(path, "t_fin=1"), data=shipped_data).text() != first
    pickled = pickle.dumps(model)
    os.remove(path)
    os.chdir(os.path.dirname(DATA))  # unpickled elsewhere, with the file gone
    copies = {"pickle": pickle.loads(pickled), "copy": copy.copy(model),
              "deepcopy": copy.deepcopy(model), "replace": model.replace(nu_sch=0.5)}
    for how, again in copies.items():
        assert again.text() == model.text() == text.decode(), how
        assert again.file_name == path, how  # for the messages
        assert tavolin.run(again, data=shipped_data).text() == first, how
    # a new IMF on the text that was read: the file as it was, edited by hand
    salpeter = model.replace(imf=[(0.1, 100, 1.35)])
    by_hand = tavolin.Model.from_text(text.replace(b"2\n0.1 0.5 100.0\n0.3 1.3", b"1\n0.1 100\n1.35"),
                                      "t_fin=1")
    assert by_hand.imf != model.imf
    assert tavolin.run(salpeter, data=shipped_data).text() == tavolin.run(
        by_hand, data=shipped_data).text()
    assert pickle.loads(pickle.dumps(salpeter)).imf == by_hand.imf


def test_every_value_handed_in_is_one_number_read_as_an_override_is():
    m = tavolin.Model.read(os.path.join(EXAMPLES, "starburst.tvl"))
    # texts are read as the numbers they stand for, blanks around them aside
    texts = m.replace(imf=[("0.1", " 0.5 ", "0.3"), (0.5, "1e2", "1.3")],
                      episode=("2.0", 2.5, "5e-2", "0.2"))
    numbers = m.replace(imf=[(0.1, 0.5, 0.3), (0.5, 100, 1.3)], episode=(2.0, 2.5, 0.05, 0.2))
    assert texts.imf == numbers.imf and texts.params == numbers.params
    by_lists = m.replace(boundaries=["0.1", 100], slopes=[" 1.35"])
    assert by_lists.imf == m.replace(imf=[(0.1, 100, 1.35)]).imf

    cases = [
        # a text of more than one line would have been pasted into the model's text: t_fin
        # and nu_sch of the MAIN section after it
        (dict(imf=[(0.1, 100, "1.35\nMAIN\nt_fin     1.0\nnu_sch    9.0")]), tavolin.Error,
         'imf segment 1 x=1.35\\nMAIN\\nt_fin     1.0\\nnu_sch    9.0: cannot read a number from '
         '"1.35\\nMAIN\\nt_fin"'),
        (dict(imf=[("0.1 0.5", 100, 1.35)]), tavolin.Error,
         'imf segment 1 m_lo=0.1 0.5: the value must be one number, not "0.1 0.5"'),
        (dict(boundaries=[0.1, "1,5", 100], slopes=[1.3, 2.3]), tavolin.Error,
         'IMF boundary 2=1,5: "1,5" looks like a decimal comma; write 1.5'),
        (dict(boundaries=[0.1, 100], slopes=["x"]), tavolin.Error,
         'IMF slope 1=x: cannot read a number from "x"'),
        (dict(episode=(2.0, 2.5, "0.05\nIMF", 0.2)), tavolin.Error,
         'episode f_an=0.05\\nIMF: cannot read a number from "0.05\\nIMF"'),
        (dict(episode={"t_an_beg": 2, "t_an_end": 2.5, "f_an": 0.05, "tau_an": ""}),
         tavolin.Error, 'episode tau_an=: no number in ""'),
        (dict(imf="0.1 100 1.35"), TypeError,
         "imf: give a list of segments (m_lo, m_hi, x), not '0.1 100 1.35'"),
        (dict(imf=[1.35]), TypeError,
         "imf segment 1: give a list of three numbers (m_lo, m_hi, x), not 1.35"),
        (dict(boundaries=[0.1, 100], slopes="1.35"), TypeError,
         "IMF slopes: give a list of numbers, not '1.35'"),
        (dict(episode=(2.0, 2.5, None, 0.2)), TypeError, "episode f_an: None is not a number"),
    ]
    for given, kind, message in cases:
        with pytest.raises(kind) as caught:
            m.replace(**given)
        assert str(caught.value) == message


def test_a_keyword_that_is_not_a_model_key_is_refused_before_its_value_is_looked_at():
    path = os.path.join(EXAMPLES, "solar_disc.tvl")
    m = tavolin.Model.read(path)
    keys = ("the model keys " + ", ".join(tavolin.MODEL_KEYS) +
            " and the yield sets yields and snia_yields")
    run_takes = ("run takes threads, data, results, console, stop, elements, elements_file, "
                 f"times, every_grid_time and, as overrides, {keys}")
    replace_takes = f"replace takes imf, boundaries, slopes, episode and, as overrides, {keys}"
    cases = [
        (lambda: tavolin.run(m, nu_sh=1), "run() got the keyword 'nu_sh', which is not a model "
         f"key (did you mean nu_sch?); {run_takes}"),
        (lambda: tavolin.run(m, output_times=[1, 2]), "run() got the keyword 'output_times', "
         f"which is not a model key; {run_takes}"),
        (lambda: m.run(thread=2), "run() got the keyword 'thread', which is not a model key "
         f"(did you mean threads?); {run_takes}"),
        (lambda: tavolin.run(m, T_FIN=object()), "run() got the keyword 'T_FIN', which is not a "
         f"model key (did you mean t_fin?); {run_takes}"),
        (lambda: m.replace(z_inf=0.02), "replace() got the keyword 'z_inf', which is not a model "
         f"key (did you mean Z_inf?); {replace_takes}"),
        (lambda: tavolin.Model.read(path, nu_sch=1, tfin=2), "Model.read() got the keyword "
         f"'tfin', which is not a model key (did you mean t_fin?); Model.read takes as overrides "
         f"{keys}"),
        (lambda: tavolin.Model(**SOLAR_DISC, imf=KROUPA, epsiode=(1, 2, 3, 4)), "Model() got "
         "the keyword 'epsiode', which is not a model key (did you mean episode?); Model takes "
         "imf, boundaries, slopes, episode, elements, dtd, dtd_min, n_ia, name and, as "
         f"overrides, {keys}"),
        (lambda: tavolin.Model.from_text(b"", nmae="x"), "Model.from_text() got the keyword "
         "'nmae', which is not a model key (did you mean name?); Model.from_text takes name, "
         f"imf, boundaries, slopes, episode and, as overrides, {keys}"),
    ]
    for make, message in cases:
        with pytest.raises(TypeError) as caught:
            make()
        assert isinstance(caught.value, tavolin.Error)  # as an unknown key in a text is
        assert str(caught.value) == message
        assert pickle.loads(pickle.dumps(caught.value)).args == caught.value.args


def test_yield_sets_are_named_by_keywords_as_by_the_command_line(tmp):
    path = os.path.join(EXAMPLES, "solar_disc.tvl")
    m = tavolin.Model.read(path)
    assert (m.yields, m.snia_yields) == (None, None)  # the classic tables
    built = tavolin.Model(**SOLAR_DISC, imf=KROUPA, yields="K10+LC18R-v0")
    assert (built.yields, built.snia_yields) == ("K10+LC18R-v0", None)
    assert "\nYIELDS\nyields      K10+LC18R-v0\n" in built.text()  # its model file's section
    # a folder as a path, with a blank in it; the other keys go on as they were
    changed = built.replace(snia_yields=pathlib.Path("sets/my N100"), nu_sch=0.8)
    assert (changed.yields, changed.snia_yields) == ("K10+LC18R-v0", "sets/my N100")
    assert changed.value("nu_sch") == np.float32(0.8)
    assert 'snia_yields "sets/my N100"\n' in changed.text()
    assert " Forcing snia_yields to sets/my N100\n" in m.replace(snia_yields="sets/my N100").echo
    again = pickle.loads(pickle.dumps(changed))
    assert (again.yields, again.snia_yields) == ("K10+LC18R-v0", "sets/my N100")
    # the model file's YIELDS section, and a keyword over it
    text = read(path) + b"YIELDS\nyields K10+LC18R-v150\n"
    assert tavolin.Model.from_text(text).yields == "K10+LC18R-v150"
    assert tavolin.Model.from_text(text, yields="K10+LC18R-v300").yields == "K10+LC18R-v300"
    assert tavolin.Model.read(path, snia_yields="W7").snia_yields == "W7"

    for key in tavolin.YIELD_KEYS:
        for value in (3, None, b"N100", ["N100"]):
            message = (f"{key} = {value!r}: give the name of a yield set or the path of a folder "
                       f"(a str or path-like), not {type(value).__name__}")
            for make in (lambda: tavolin.Model(**SOLAR_DISC, imf=KROUPA, **{key: value}),
                         lambda: m.replace(**{key: value}),
                         lambda: tavolin.run(m, **{key: value})):
                with pytest.raises(TypeError) as caught:
                    make()
                assert str(caught.value) == message
        # an empty name is refused in the program's words
        with pytest.raises(tavolin.Error) as caught:
            m.replace(**{key: ""})
        assert str(caught.value) == (f"override {key}=: no yield set named: give the name of a "
                                     "set or a folder")


def test_threads_data_and_model_texts_of_the_wrong_kind(shipped_data):
    path = os.path.join(EXAMPLES, "solar_disc.tvl")
    m = tavolin.Model.read(path, "t_fin=0.5")
    for threads in (2.5, 2.0, True, "2", None):
        with pytest.raises(TypeError) as caught:
            tavolin.run(m, threads, data=shipped_data)
        assert str(caught.value) == (f"threads = {threads!r}: the number of threads of a run must "
                                     "be a whole number, 1 or more")
    assert tavolin.run(m, np.int64(2), data=shipped_data).text() == tavolin.run(
        m, data=shipped_data).text()
    with pytest.raises(TypeError, match=r"^data: give a tavolin.StellarData, not str$"):
        tavolin.run(m, data=DATA)
    for text in (123, None, ["MAIN"], memoryview(b"MAIN")):
        with pytest.raises(TypeError) as caught:
            tavolin.Model.from_text(text)
        assert str(caught.value) == ("the text of a model file is a str, bytes or bytearray, not "
                                     f"{type(text).__name__}")
    assert tavolin.Model.from_text(bytearray(read(path))).params == tavolin.Model.read(path).params


def _same_result(r, again, tmp):
    """Everything a result gives, equal bit for bit between r and again."""
    assert set(again.history) == set(r.history) and again.history.size == r.history.size
    for name, column in r.history.items():
        assert again.history[name].dtype == np.float32, name
        assert np.array_equal(again.history[name].view(np.uint32), column.view(np.uint32)), name
    assert again.records.dtype == np.int32 and np.array_equal(again.records, r.records)
    assert (again.text(), again.console, again.counters) == (r.text(), r.console, r.counters)
    assert (again.imf_norm, again.m_up, again.elements, again.snia) == (
        r.imf_norm, r.m_up, r.elements, r.snia)
    path = os.path.join(tmp, "again.sf")
    again.write(path)
    assert read(path).decode() == r.text()
    for name, column in r.at_records().items():
        assert np.array_equal(again.at_records()[name], column), name
    assert [e.tolist() for e in again.mdf(bins=12)] == [e.tolist() for e in r.mdf(bins=12)]
    if r.elements:
        assert again.elements_text() == r.elements_text()
        assert [e.tolist() for e in again.mdf(element="Fe")] == [
            e.tolist() for e in r.mdf(element="Fe")]
    else:
        with pytest.raises(tavolin.Error, match="^the run followed no elements$"):
            again.elements_text()
    assert again.model.text() == r.model.text() and again.model.params == r.model.params
    assert again.data.lifetime_file == r.data.lifetime_file
    if importlib.util.find_spec("pandas") is not None:
        assert again.to_pandas().equals(r.to_pandas())


def test_results_pickle_copy_and_come_back_from_a_process_pool(tmp):
    models = [tavolin.Model.read(os.path.join(EXAMPLES, "solar_disc_elements.tvl"), "t_fin=1"),
              tavolin.Model.read(os.path.join(EXAMPLES, "elliptical_wind.tvl"), "t_fin=0.5")]
    # the default stellar data, which the processes of the pool load as well
    alone = [tavolin.run(m) for m in models]
    for r in alone:
        for again in (pickle.loads(pickle.dumps(r)), copy.copy(r), copy.deepcopy(r)):
            _same_result(r, again, tmp)
        assert pickle.loads(pickle.dumps(r)).data is tavolin.StellarData.load()
        for h in (pickle.loads(pickle.dumps(r.history)), copy.copy(r.history),
                  copy.deepcopy(r.history)):
            assert list(h) == list(r.history) and h.size == r.history.size
            assert all(np.array_equal(h[k], r.history[k]) for k in h)
    # another interpreter, which shares nothing with this one
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        pooled = pool.map(tavolin.run, models)
    for r, again in zip(alone, pooled):
        _same_result(r, again, tmp)

    # a state whose arrays do not fit together is refused, not read beyond its arrays
    state = alone[1]._h.__getstate__()
    beyond = (state[0], np.array([len(state[0]["t"]) + 1], dtype=np.int32)) + state[2:]
    short = ({**state[0], "mrem": state[0]["mrem"][:-1]},) + state[1:]
    for bad, why in ((beyond, "a record beyond the history"),
                     (short, "history columns of unequal length"), (state[:7], "7 items, not 11"),
                     (state[:10] + (np.float32([2.0, 1.0]),),
                      "times of the records that are not finite and ascending")):
        handle = type(alone[1]._h).__new__(type(alone[1]._h))
        with pytest.raises(ValueError, match=f"^not the state of a tavolin result: {why}$"):
            handle.__setstate__(bad)
    # the positional history of earlier versions lacks the last columns (the infall's rate, the
    # remnants' mass): they read back as NaN, the others as they were
    positional = ["t", "sfr", "zeta", "mgas", "mgas_h", "mgas_he", "mgas_z", "mstar", "mtot", "snr",
                  "sfr_an", "outflow", "mrem", "infall"]
    for lacking in (0, 1, 2):
        handle = type(alone[1]._h).__new__(type(alone[1]._h))
        kept = positional[:len(positional) - lacking]
        handle.__setstate__((tuple(state[0][name] for name in kept),) + state[1:])
        names = set(tavolin.HISTORY_NAMES) - set(kept)
        for name in tavolin.HISTORY_NAMES:
            value = handle.column(name)
            assert np.isnan(value).all() if name in names else np.array_equal(
                value, alone[1].history[name]), name
    # the type Ia values of earlier versions: the power law's slope in third place, then whether
    # the distribution is exponential and its e-folding time
    state = alone[0]._h.__getstate__()
    per_mass, t_min, t_hubble, shape, params = state[5][5]
    assert (shape, len(params)) == ("power_law", 1)
    for old in ((per_mass, t_min, params[0], t_hubble),
                (per_mass, t_min, params[0], t_hubble, False, 1.5)):
        handle = type(alone[0]._h).__new__(type(alone[0]._h))
        handle.__setstate__(state[:5] + (state[5][:5] + (old,),) + state[6:])
        assert (handle.snia_shape, handle.snia_delays) == ("power_law", alone[0].snia)
        assert handle.elements_text() == alone[0]._h.elements_text()


def test_every_pickle_protocol_gives_the_result_back_or_a_type_error(tmp):
    model = tavolin.Model.read(os.path.join(EXAMPLES, "solar_disc_elements.tvl"), "t_fin=0.5")
    r = tavolin.run(model)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        _same_result(r, pickle.loads(pickle.dumps(r, protocol)), tmp)
        again = pickle.loads(pickle.dumps(r._h, protocol))
        assert again.text() == r._h.text() and again.elements_text() == r._h.elements_text()
    # the objects of the compiled module that do not pickle themselves say what does
    for handle, message in ((model._h, "tavolin._core.Model: pickle the tavolin.Model that "
                             "holds it"),
                            (r.data._h, "tavolin._core.StellarData: pickle the "
                             "tavolin.StellarData that holds it"),
                            (tavolin.StopFlag(), "a tavolin.StopFlag: it stops the runs of its "
                             "own process only")):
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            with pytest.raises(TypeError, match=f"^cannot pickle {message}$"):
                pickle.dumps(handle, protocol)


def test_the_interpreter_ends_quietly_while_daemon_threads_run(tmp):
    # Runs that write their console to sys.stdout in daemon threads, one with a function as a
    # history, go on while the interpreter shuts down at every moment of them.
    script = os.path.join(tmp, "daemons.py")
    with open(script, "w") as f:
        f.write(f"""import sys, threading, time
import tavolin
m = tavolin.Model.read({os.path.join(EXAMPLES, "solar_neighbourhood.tvl")!r})
def runs(k):
    while True:
        if k == 0:
            tavolin.run(m, console=sys.stdout, nu_sch=lambda t: 0.6)
        else:
            tavolin.run(m, console=sys.stdout, threads=2)
for k in range(3):
    threading.Thread(target=runs, args=(k % 2,), daemon=True).start()
time.sleep(float(sys.argv[1]))
""")
    env = dict(os.environ)
    for delay in ("0.05", "0.2", "0.35", "0.5", "0.8"):
        done = subprocess.run([sys.executable, script, delay], env=env, capture_output=True,
                              text=True, timeout=120)
        assert done.returncode == 0, (delay, done.returncode, done.stderr[-2000:])
        assert done.stderr == "", (delay, done.stderr[-2000:])


def test_stellar_data_pickle_as_the_directories_they_were_loaded_from(tmp):
    for f in ("lifetime.dat", "r.dat"):
        shutil.copy(os.path.join(DATA, f), tmp)
    os.chdir(tmp)
    here = tavolin.StellarData.load(".")
    pickled = pickle.dumps(here)
    os.chdir(DATA)  # a lifetime.dat here as well: the pickle still loads those of tmp
    again = pickle.loads(pickled)
    assert again.lifetime_file == os.path.join(tmp, "lifetime.dat")
    assert again.has_element_tables is False
    default = tavolin.StellarData.load()
    assert pickle.loads(pickle.dumps(default)) is default


def test_stellar_data_default_and_errors(tmp):
    default = tavolin.StellarData.load()
    assert default is tavolin.StellarData.load()
    assert os.path.dirname(default.lifetime_file).endswith(os.path.join("tavolin", "data"))
    assert read(default.lifetime_file) == read(os.path.join(DATA, "lifetime.dat"))
    # a run without data given uses them
    model = tavolin.Model.read(os.path.join(EXAMPLES, "solar_disc.tvl"), "t_fin=0.5")
    assert tavolin.run(model).text() == tavolin.run(
        model, data=tavolin.StellarData.load(DATA)).text()
    with pytest.raises(tavolin.Error) as caught:
        tavolin.StellarData.load(tmp)
    assert str(caught.value).startswith(
        f"cannot find the stellar data file lifetime.dat; looked for {tmp}/lifetime.dat")
    with pytest.raises(tavolin.Error, match="a run needs at least one thread"):
        tavolin.run(model, threads=0)
