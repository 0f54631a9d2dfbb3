"""tavolin.example(name) and tavolin.examples(): the example models of examples/ as the package
holds them."""

import glob
import os

import pytest

import tavolin

from conftest import EXAMPLES


def test_the_examples_are_those_of_the_source_tree_and_read_as_their_files():
    stems = sorted(os.path.basename(p)[:-4] for p in glob.glob(os.path.join(EXAMPLES, "*.tvl")))
    assert tavolin.examples() == stems
    for name in stems:
        with open(os.path.join(EXAMPLES, f"{name}.tvl"), "rb") as f:
            assert open(tavolin.example_path(name), "rb").read() == f.read(), name
    model = tavolin.example("solar_disc.tvl", "k_sch=1.2", nu_sch=0.8)
    direct = tavolin.Model.read(os.path.join(EXAMPLES, "solar_disc.tvl"), "k_sch=1.2",
                                nu_sch=0.8)
    assert model.overrides == ["k_sch=1.2", "nu_sch=0.8"]
    assert model.file_name == "solar_disc.tvl"  # wherever the package lies
    assert tavolin.run(model).text() == tavolin.run(direct).text()


@pytest.mark.parametrize("name", ["solar_dsic", "", "../examples/solar_disc", "/solar_disc"])
def test_a_name_that_is_no_example_is_refused_with_the_examples(name):
    with pytest.raises(tavolin.Error) as e:
        tavolin.example(name)
    assert str(e.value) == (f"example {name!r}: no such example model (the examples: "
                            f"{', '.join(tavolin.examples())})")
    with pytest.raises(TypeError, match="^example: give the name of an example model"):
        tavolin.example(3)
