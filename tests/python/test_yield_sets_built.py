"""Yield sets built in Python (tavolin.YieldSet): from numbers, arrays or functions of (m, Z),
named by a model as a shipped set is, checked by the library as it checks one, and pickled;
and type Ia sets (tavolin.SniaYieldSet) from the masses one event ejects."""

import os
import pickle
import re

import numpy as np
import pytest

import tavolin

from conftest import DATA

MASSES, METALLICITIES = [1.0, 8.0, 100.0], [1e-4, 0.02]


def ejected(m, z):
    return 0.5 if m < 8.0 else 0.9


def test_a_constant_net_yield_set_in_a_few_lines_runs_as_its_folder_does():
    # The constant net yields of oxygen and iron of a one-zone comparison with closed forms.
    constant = tavolin.YieldSet("constant", MASSES, METALLICITIES, ejected=ejected,
                                net={"O": 0.015, "Fe": 0.0012})
    with open(os.path.join(os.fspath(constant), "stars.dat")) as f:
        rows = [line.split() for line in f if line[:1].isdigit()]
    assert len(rows) == 6 and all(float(r[3]) == pytest.approx(-0.0162) for r in rows)  # H
    model = tavolin.Model(t_fin=3.0, elements=["O", "Fe"], yields=constant)
    by_folder = tavolin.Model(t_fin=3.0, elements=["O", "Fe"], yields=os.fspath(constant))
    result = tavolin.run(model)
    assert result.yields == "constant"
    assert result.text() == tavolin.run(by_folder).text()
    # the same set from arrays, and a pickle of the model, give the same run
    arrays = tavolin.YieldSet("constant", MASSES, METALLICITIES,
                              ejected=[[0.5, 0.9, 0.9], [0.5, 0.9, 0.9]],
                              net={"O": np.full((2, 3), 0.015), "Fe": 0.0012})
    assert tavolin.run(model.replace(yields=arrays)).elements_text() == result.elements_text()
    again = pickle.loads(pickle.dumps(model))
    assert tavolin.run(again).elements_text() == result.elements_text()
    # usable where a set's name is: an override of a model read from a file
    disc = tavolin.run(tavolin.example("solar_disc"), t_fin=3.0, yields=constant, elements="O")
    assert disc.yields == "constant"


def test_a_built_set_is_checked_as_a_shipped_set_is():
    bad = tavolin.YieldSet("bad", MASSES, METALLICITIES, ejected=1.5, net={"O": 0.01})
    with pytest.raises(tavolin.Error) as e:
        tavolin.run(tavolin.Model(t_fin=1.0, yields=bad))
    assert re.fullmatch(r".*bad/stars\.dat line 10: the ejected fraction 1\.5 is outside "
                        r"\[0, 1\]", str(e.value)), str(e.value)
    for kwargs, message in ((dict(masses=[8.0, 1.0]), "YieldSet: masses: give one or more "
                             "finite numbers above 0, strictly ascending"),
                            (dict(net={"H": 0.1}), "YieldSet: net: H takes what the other "
                             "species make; leave it out"),
                            (dict(ejected=np.zeros((3, 2))), "YieldSet: ejected: an array of "
                             "shape (metallicities, masses) = (2, 3), not (3, 2)"),
                            # The name is a folder and a line of the table; the species words.
                            (dict(name="a\0b"), "YieldSet: name = 'a\\x00b': give a name of "
                             "printable characters, at most 255 bytes, other than . and .."),
                            (dict(name=".."), "YieldSet: name = '..': give a name of printable "
                             "characters, at most 255 bytes, other than . and .."),
                            (dict(name="x" * 256), f"YieldSet: name = '{'x' * 256}': give a name "
                             "of printable characters, at most 255 bytes, other than . and .."),
                            (dict(title="a\nspecies H"), "YieldSet: title = 'a\\nspecies H': "
                             "give one line of printable text"),
                            (dict(net={"O x": 0.01}), "YieldSet: net: the species 'O x' is not an "
                             "element's symbol (such as 'Fe') or 'other'"),
                            (dict(net={"O": 1e39}), "YieldSet: net O: 1e+39 is beyond the 32-bit "
                             "range (at most 3.4028235e+38 in size)"),
                            (dict(masses=[1.0, 1e39]), "YieldSet: masses: 1e+39 is beyond the "
                             "32-bit range (at most 3.4028235e+38 in size)")):
        given = dict(name="x", masses=MASSES, metallicities=METALLICITIES, ejected=0.5,
                     net={"O": 0.01}, **{})
        given.update(kwargs)
        with pytest.raises(tavolin.Error) as e:
            tavolin.YieldSet(**given)
        assert str(e.value) == message


def _w7_masses():
    """The species and masses of the shipped W7 set, as its snia.dat writes them."""
    with open(os.path.join(DATA, "yields", "W7", "snia.dat")) as f:
        rows = [line.split() for line in f if not line.startswith("#")]
    species = next(r[1:] for r in rows if r[0] == "species")
    values = next(r[1:] for r in rows if r[0][:1].isdigit())
    return {sym: float(v) for sym, v in zip(species, values)}


def test_a_type_ia_set_of_the_shipped_masses_runs_as_the_shipped_set(shipped_data):
    w7 = tavolin.SniaYieldSet("W7", masses=_w7_masses())
    model = tavolin.Model(t_fin=2.0, elements=["O", "Si", "Fe"], yields="K10+LC18R-v0",
                          snia_yields=w7)
    shipped = tavolin.run(model.replace(snia_yields="W7"), data=shipped_data)
    built = tavolin.run(model, data=shipped_data)
    assert built.snia_yields == "W7"
    assert built.elements_text() == shipped.elements_text()
    again = pickle.loads(pickle.dumps(model))
    assert tavolin.run(again, data=shipped_data).elements_text() == shipped.elements_text()
    # Masses as functions of Z or arrays over the metallicities: iron only, at two of them; an
    # element followed that the supernovae do not make is listed with 0, as in a shipped set.
    two = tavolin.SniaYieldSet("iron", masses={"O": 0, "Si": 0, "Fe": lambda z: 0.7 + 10 * z},
                               metallicities=[0.001, 0.02])
    arrays = tavolin.SniaYieldSet("iron", masses={"O": 0, "Si": [0, 0], "Fe": [0.71, 0.9]},
                                  metallicities=[0.001, 0.02])
    runs = [tavolin.run(model, snia_yields=s, data=shipped_data) for s in (two, arrays)]
    assert runs[0].elements_text() == runs[1].elements_text()
    assert runs[0].history["Si_H"][-1] < built.history["Si_H"][-1]  # no silicon from type Ia


def test_a_type_ia_set_is_checked_as_a_shipped_set_is():
    bad = tavolin.SniaYieldSet("bad", masses={"Fe": -0.1})
    with pytest.raises(tavolin.Error) as e:
        tavolin.run(tavolin.Model(t_fin=1.0, elements=["Fe"], snia_yields=bad))
    assert re.fullmatch(r".*bad/snia\.dat line 7: a negative mass of Fe: -0\.1 Msun per event",
                        str(e.value)), str(e.value)
    for kwargs, message in (
            (dict(masses={"Fe": [0.7, 0.8]}), "SniaYieldSet: masses Fe: an array of one mass "
                                              "per metallicity (1), not of shape (2,)"),
            (dict(masses={"Fe": float("nan")}), "SniaYieldSet: masses Fe: a value that is not a "
                                                "finite number"),
            (dict(masses={"Fe": 0.7}, metallicities=[0.02, 0.01]),
             "SniaYieldSet: metallicities: give one or more finite numbers above 0, strictly "
             "ascending"),
            (dict(name="a b", masses={"Fe": 0.7}), "SniaYieldSet: name = 'a b': give a name "
                                                   "without blanks or slashes"),
            (dict(masses={"Fe": 1e39}), "SniaYieldSet: masses Fe: 1e+39 is beyond the 32-bit "
                                        "range (at most 3.4028235e+38 in size)"),
            (dict(masses={"Fe": 0.7}, source="a\0"), "SniaYieldSet: source = 'a\\x00': give one "
                                                     "line of printable text")):
        given = {"name": "x", **kwargs}
        with pytest.raises(tavolin.Error) as e:
            tavolin.SniaYieldSet(**given)
        assert str(e.value) == message
