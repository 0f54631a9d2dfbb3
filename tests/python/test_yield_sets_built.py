"""Yield sets built in Python (tavolin.YieldSet): from numbers, arrays or functions of (m, Z),
named by a model as a shipped set is, checked by the library as it checks one, and pickled."""

import os
import pickle
import re

import numpy as np
import pytest

import tavolin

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
                             "shape (metallicities, masses) = (2, 3), not (3, 2)")):
        given = dict(name="x", masses=MASSES, metallicities=METALLICITIES, ejected=0.5,
                     net={"O": 0.01}, **{})
        given.update(kwargs)
        with pytest.raises(tavolin.Error) as e:
            tavolin.YieldSet(**given)
        assert str(e.value) == message
