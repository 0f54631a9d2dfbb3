"""tavolin.results: reading results files into arrays."""

import math
import os

import numpy as np
import pytest

from tavolin import results as tr

from conftest import GOLDEN


def write(tmp, name, text):
    path = os.path.join(tmp, name)
    with open(path, "w") as f:
        f.write(text)
    return path


@pytest.mark.parametrize("name", sorted(n for n in os.listdir(GOLDEN) if n.endswith(".sf")))
def test_every_golden_file_matches_a_plain_split_of_its_lines(name):
    # The golden runs hold no overflowing or touching fields, so splitting at blanks is an
    # independent reading of the same records.
    path = os.path.join(GOLDEN, name)
    with open(path) as f:
        lines = f.read().splitlines()[3:]
    expected = np.array([[float(v) for v in line.split()] for line in lines])
    assert expected.shape[1] == len(tr.COLUMNS)
    r = tr.read_results(path)
    assert r.name == name[:-3]
    assert len(r) == len(lines)
    for k, column in enumerate(tr.COLUMNS):
        np.testing.assert_array_equal(r[column], expected[:, k], err_msg=column)
    assert (r.m_up, r.sni_snii) == (8.0, 0.25)


def test_header_imf_norm_is_the_integral_of_the_unnormalised_imf():
    # Salpeter, one segment 0.1-100 Msun, mass-weighted slope 1.35
    e = 1.0 - 1.35
    salpeter = (100.0**e - 0.1**e) / e
    r = tr.read_results(os.path.join(GOLDEN, "elliptical_wind.sf"))
    assert r.imf_norm == pytest.approx(salpeter, abs=5e-5)
    assert r.header == {"m_up": 8.0, "sni_snii": 0.25, "imf_norm": 5.8263}


def test_the_wind_record_is_the_only_blow_out():
    r = tr.read_results(os.path.join(GOLDEN, "elliptical_wind.sf"))
    (k,) = r.blowout()
    assert r.mgas[k] == 0.0 and r.mgas[k - 1] > 0.0
    # the wind of the example blows at 1 Gyr: the first grid time after it
    assert 1.0 < r.t_gyr[k] < 1.01
    assert r.sfr[k] == 0.0
    assert len(tr.read_results(os.path.join(GOLDEN, "solar_disc.sf")).blowout()) == 0


# A results file as the program writes it for m_up = 1000 (too wide for its header field), with
# negative values that fill their fields and so touch the field before them, and a record
# whose grid index (10000 or more) and star formation rate overflow into asterisks. Each
# record is the 4-column index and eight 13-column fields.
EDGE_RECORDS = [
    ["   1", " 0.100000E-10", "  0.00000    ", "  0.00000    ", "  0.00000    ",
     "  0.00000    ", "  0.00000    ", "  0.00000    ", "  0.00000    "],
    ["   2", " 0.328680E+07", " 0.161428E-09", " 0.100000E-03", " 0.161428E-01",
     " 0.265291E-03", "-0.164103E-01", "-0.500000    ", "  0.00000    "],
    ["****", " 0.100000E+14", "*************", "  0.00000    ", " -1.50000    ",
     " 0.953467    ", " 0.978523    ", " 0.243444E-11", " -12.3456    "],
]


@pytest.fixture
def edge(tmp):
    with open(os.path.join(GOLDEN, "elliptical_wind.sf")) as f:
        header = f.read().splitlines(keepends=True)[:3]
    header[0] = header[0].replace("(m_up=  8.00 ", "(m_up=****** ")
    records = ["".join(fields) + "\n" for fields in EDGE_RECORDS]
    assert all(len(r) == 109 for r in records)
    return write(tmp, "edge.sf", "".join(header + records))


def test_touching_negative_values_and_asterisks(edge):
    r = tr.read_results(edge)
    assert math.isnan(r.m_up)  # m_up=1000 does not fit its 6 columns
    assert r.imf_norm == 5.8263
    assert len(r) == 3
    assert list(r.data[0].tolist()) == [1.0, 1e-11] + [0.0] * 7
    assert list(r.data[1].tolist()) == [2.0, 3.2868e6, 1.61428e-10, 1.0e-4, 1.61428e-2,
                                        2.65291e-4, -1.64103e-2, -0.5, 0.0]
    last = list(r.data[2].tolist())
    assert math.isnan(last[0])  # grid index 10000 or more: ****
    assert math.isnan(last[2])
    assert [last[1]] + last[3:] == [1e13, 0.0, -1.5, 0.953467, 0.978523, 2.43444e-12, -12.3456]
    assert r.data.dtype.names == tr.COLUMNS


def test_lines_without_trailing_blanks_are_read(tmp, edge):
    with open(edge) as f:
        stripped = "".join(line.rstrip() + "\n" for line in f)
    r = tr.read_results(write(tmp, "stripped.sf", stripped))
    full = tr.read_results(edge)
    for column in tr.COLUMNS:
        np.testing.assert_array_equal(r[column], full[column])


with open(os.path.join(GOLDEN, "solar_disc.sf")) as _f:
    GOOD = _f.read().splitlines(keepends=True)
RECORD = GOOD[5]


@pytest.mark.parametrize("what,lines,message", [
    ("empty file", [], "fewer than three header lines"),
    ("model file", ["MAIN\n", "t_fin 1\n", "x\n"], ":1: not a results file"),
    ("bad imf_norm", [GOOD[0], "# abc\n", GOOD[2]], ":2: unreadable IMF normalisation"),
    ("no column numbers", GOOD[:2] + ["\n"], ":3: not a results file"),
    ("record cut short", GOOD[:5] + [RECORD[:56] + "\n"],
     ":6: column 6 (mstar, characters 57-69) is empty"),
    ("field cut inside", GOOD[:5] + [RECORD[:63] + "\n"], ":6: column 6 (mstar"),
    ("word in a field", GOOD[:5] + [RECORD[:30] + "   abcdefgh  " + RECORD[43:]],
     ":6: column 4 (zeta, characters 31-43) is not a number: 'abcdefgh'"),
    ("too long", GOOD[:5] + [RECORD.rstrip("\n") + "  7\n"], ":6: record longer than 108"),
    ("no index", GOOD[:5] + ["   x" + RECORD[4:]], ":6: no grid index"),
])
def test_errors_name_the_file_and_line(tmp, what, lines, message):
    path = write(tmp, "bad.sf", "".join(lines))
    with pytest.raises(tr.ResultsError) as caught:
        tr.read_results(path)
    assert path in str(caught.value)
    assert message in str(caught.value)


def test_a_missing_file_is_an_os_error(tmp):
    with pytest.raises(FileNotFoundError):
        tr.read_results(os.path.join(tmp, "none.sf"))


# ---- elements files ---------------------------------------------------------------------------

@pytest.fixture(scope="module")
def elements_text(shipped_data):
    import tavolin

    from conftest import EXAMPLES

    model = tavolin.Model.read(os.path.join(EXAMPLES, "solar_disc_elements.tvl"), "t_fin=2")
    return tavolin.run(model, data=shipped_data).elements_text()


def without_separators(text):
    """The records of an elements file with the blank before each field taken out."""
    lines = text.splitlines(keepends=True)
    out = lines[:2]
    for line in lines[2:]:
        body = line.rstrip("\n")
        out.append(body[:4] + "".join(body[k + 1 : k + 14] for k in range(4, len(body), 14)) + "\n")
    return "".join(out)


def test_an_elements_file_matches_a_plain_split_of_its_lines(tmp, elements_text):
    el = tr.read_elements(write(tmp, "disc.el", elements_text))
    assert (el.name, el.symbols, el.solar) == ("disc", ("O", "Mg", "Fe"), "Asplund et al. 2009")
    assert el.snia == {"per_mass": 0.0013, "t_min": 0.04, "slope": -1.12, "t_hubble": 13.7}
    assert el.columns == ("i_out", "t", "O_H", "Mg_H", "Fe_H", "SNII", "SNIa")
    lines = elements_text.splitlines()[2:]
    expected = np.array([[float(v) for v in line.split()] for line in lines])  # -Infinity too
    assert len(el) == len(lines) > 10 and np.isneginf(expected[0, 2])
    for k, column in enumerate(el.columns):
        np.testing.assert_array_equal(el[column], expected[:, k], err_msg=column)
    assert np.array_equal(el.Fe_H, el.x_h("Fe"))
    np.testing.assert_array_equal(el.t_gyr, expected[:, 1] / 1e9)
    # the layout without the blank before each field, with and without trailing blanks
    for n, text in enumerate((without_separators(elements_text),
                              "".join(line.rstrip() + "\n" for line in elements_text.splitlines()),
                              "".join(line.rstrip() + "\n"
                                      for line in without_separators(elements_text).splitlines()))):
        other = tr.read_elements(write(tmp, f"other{n}.el", text))
        np.testing.assert_array_equal(other.data, el.data)


# The names of the yield sets stand in the first header line as the run was given them: a ";" in
# a name (a folder "my;set") is read back as part of it.
@pytest.mark.parametrize("sets,yields,snia_yields", [
    ("", None, None),
    ("; yields K10+LC18R-v0", "K10+LC18R-v0", None),
    ("; SN Ia yields N100", None, "N100"),
    ("; yields my;set; SN Ia yields a; b", "my;set", "a; b"),
], ids=["classic", "stars", "snia", "semicolons"])
def test_the_yield_sets_of_an_elements_file_are_read_whole(tmp, elements_text, sets, yields,
                                                           snia_yields):
    head, rest = elements_text.split("; [X/H] against ", 1)
    el = tr.read_elements(write(tmp, "sets.el", head + sets + "; [X/H] against " + rest))
    assert (el.yields, el.snia_yields, el.solar) == (yields, snia_yields, "Asplund et al. 2009")
    assert el.snia_shape == "power_law"


def test_elements_file_beside_a_results_file(tmp):
    sf = write(tmp, "m.sf", "")
    assert tr.elements_beside(sf) is None
    write(tmp, "m.el", "")
    assert tr.elements_beside(sf) == os.path.join(tmp, "m.el")


def test_errors_of_an_elements_file_name_the_file_and_line(tmp, elements_text):
    head = elements_text.splitlines(keepends=True)[:2]
    record = elements_text.splitlines(keepends=True)[5]
    cases = [
        ([], ": not an elements file: fewer than two header lines"),
        ([GOOD[0], GOOD[1]], ":1: not an elements file: the first line is not the header"),
        ([head[0].replace("0.0013", "x.y"), head[1]],
         ":1: unreadable per_mass of the type Ia supernovae: \"x.y\""),
        ([head[0], head[1].replace("[Mg/H]", "[Si/H]")],
         ":2: not the column labels of the elements O Mg Fe: expected '#1:i_out, 2:t, 3:[O/H], "
         "4:[Mg/H], 5:[Fe/H], 6:snII, 7:snIa'"),
        (head + [record[:50] + "\n"],
         f":3: column 5 (Fe_H, characters 47-60) is not a number: '{record[46:50].strip()}'"),
        (head + [record[:47] + "\n"], ":3: column 5 (Fe_H, characters 47-60) is empty"),
        (head + [record[:18] + "x" + record[19:]], ":3: column 3 (O_H, characters 19-32) is not"),
        (head + [record.rstrip("\n") + " 1.0\n"], ":3: record longer than 88 characters"),
        (head + ["  x " + record[4:]], ":3: no grid index in columns 1-4"),
    ]
    for lines, message in cases:
        path = write(tmp, "bad.el", "".join(lines))
        with pytest.raises(tr.ResultsError) as caught:
            tr.read_elements(path)
        assert str(caught.value).startswith(path + message), (str(caught.value), message)
