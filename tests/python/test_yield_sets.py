"""tavolin.yield_sets: the sets the package's data carry and those of data of one's own, a broken
one listed with its fault."""

import os
import shutil

import pytest

import tavolin

from conftest import DATA, EXAMPLES, TOP

# Classic, then the shipped folders with a table of stars, then those with one of type Ia
# supernovae, each in name order.
SETS = [("classic", "stars")] + [
    (name, kind) for kind in ("stars", "snia")
    for name in sorted(os.listdir(os.path.join(DATA, "yields")))
    if os.path.isfile(os.path.join(DATA, "yields", name, f"{kind}.dat"))]


def test_the_package_carries_the_shipped_sets():
    sets = tavolin.yield_sets()
    assert [(s["name"], s["kind"]) for s in sets] == SETS
    assert "yield_sets" in tavolin.__all__
    package_data = os.path.join(os.path.dirname(tavolin.__file__), "data")
    by_name = {s["name"]: s for s in sets}
    classic, v0, w7 = by_name["classic"], by_name["K10+LC18R-v0"], by_name["W7"]
    assert classic["folder"] == "" and classic["fault"] == ""
    assert classic["sources"][0] == ("Returned mass fractions, near-solar Z: Karakas 2010 Z=0.02 "
                                     "(1-6.5 Msun) +")
    assert v0["folder"] == os.path.join(package_data, "yields", "K10+LC18R-v0") + "/"
    assert v0["title"] == ("AGB stars of Karakas 2010 and massive stars of Limongi & Chieffi 2018 "
                           "set R at 0 km/s: net yields at 8 metallicities")
    assert v0["sources"] == [
        "Karakas 2010, MNRAS 403, 1413 (1-6.5 Msun; Z = 0.0001, 0.004, 0.008, 0.02)",
        "Limongi & Chieffi 2018, ApJS 237, 13 (set R, v = 0 km/s; 13-120 Msun; [Fe/H] = 0, -1, "
        "-2, -3)"]
    assert w7["sources"] == ["Iwamoto et al. 1999, ApJS 125, 439 (Table 3, W7)"]
    # The package's copies are the shipped files.
    for name, kind in SETS[1:]:
        table = "stars.dat" if kind == "stars" else "snia.dat"
        with open(os.path.join(package_data, "yields", name, table), "rb") as a, \
                open(os.path.join(DATA, "yields", name, table), "rb") as b:
            assert a.read() == b.read(), name


def test_data_of_ones_own_list_their_sets_and_the_fault_of_a_broken_one(tmp):
    for name in ("lifetime.dat", "r.dat"):
        shutil.copy(os.path.join(DATA, name), tmp)
    os.makedirs(os.path.join(tmp, "yields", "W7"))
    with open(os.path.join(DATA, "yields", "W7", "snia.dat")) as f:
        text = f.read()
    path = os.path.join(tmp, "yields", "W7", "snia.dat")
    with open(path, "w") as f:
        f.write(text.replace("4.518460e-03", "-4.518460e-03"))
    sets = tavolin.yield_sets(tavolin.StellarData.load(tmp))
    assert [(s["name"], s["kind"]) for s in sets] == [("classic", "stars"), ("W7", "snia")]
    assert sets[1] == {"name": "W7", "kind": "snia", "title": "", "sources": [],
                       "folder": os.path.join(tmp, "yields", "W7") + "/",
                       "fault": f"{path} line 10: a negative mass of Ne: -0.00451846 Msun per event"}
    assert len(sets[0]["sources"]) == 2


def test_data_of_the_wrong_kind():
    with pytest.raises(TypeError, match="data: give a tavolin.StellarData, not str"):
        tavolin.yield_sets(DATA)


@pytest.mark.parametrize("name, component, where", [
    ("o-destroyed", "O",
     "grid time 382 (t = 1.2522707 Gyr), to -4.318742e-07, with 0.043176834 of gas"),
    ("metals-destroyed", "metals",
     "grid time 37 (t = 0.118324794 Gyr), to -1.1980492e-07, with 0.010998876 of gas")])
def test_a_set_that_takes_a_component_of_the_gas_below_zero_stops_the_run(name, component, where):
    # Its stars destroy more than the gas they were born from holds, though the set passes every
    # check at load: the run stops at the first negative mass, naming the set.
    folder = os.path.join(TOP, "tests", "data", "yield_sets", name)
    path = os.path.join(EXAMPLES, "solar_neighbourhood.tvl")
    model = tavolin.Model.read(path, t_fin=1.5, yields=folder)
    with pytest.raises(tavolin.Error) as caught:
        tavolin.run(model, elements=["O", "Fe"])
    assert str(caught.value) == (
        f"{path}: the gas's mass of {component} falls below zero at {where}: the net yields of the "
        f"yield set {name} ({folder}/stars.dat) destroy more {component} than its stars were born "
        "with (e x + y below 0 for the x of their gas)")
    assert caught.value.status == 1
