"""The example models shipped with the package: the commented model files of examples/ in the
source tree, laid into the package by the build (tavolin/examples), and installed with the
program in share/tavolin/examples."""

import os

from . import _core
from ._errors import Error

_PACKAGE_EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "examples")


def _folders():
    """The folders searched for example models: the package's own, then those the installed
    program's data directories hold."""
    folders = [_PACKAGE_EXAMPLES]
    folders += [os.path.join(os.fsdecode(d), "examples")
                for d in _core.StellarData.installed_directories()]
    return [f for f in folders if os.path.isdir(f)]


def examples():
    """The names of the example models (such as "solar_disc"), sorted; tavolin.example(name)
    reads one."""
    names = set()
    for folder in _folders():
        names.update(n[:-4] for n in os.listdir(folder) if n.endswith(".tvl"))
    return sorted(names)


def example_path(name):
    """The model file of the example model name ("solar_disc" or "solar_disc.tvl"): the one of
    the package, else the installed program's; tavolin.Error for a name that is none."""
    if not isinstance(name, str):
        raise TypeError(f"example: give the name of an example model (a str such as "
                        f"'solar_disc'), not {type(name).__name__}")
    stem = name[:-4] if name.endswith(".tvl") else name
    if stem and os.sep not in stem and stem not in (".", ".."):
        for folder in _folders():
            path = os.path.join(folder, stem + ".tvl")
            if os.path.isfile(path):
                return path
    shown = ", ".join(examples()) or "none: the package was installed without them"
    raise Error(f"example {name!r}: no such example model (the examples: {shown})")


def example(name, *overrides, **params):
    """The example model name as a tavolin.Model, read from its file with the overrides
    ("key=value" texts, then keyword values) as Model.read does, and named in messages by its
    file's name alone ("solar_disc.tvl"), wherever the package lies:

        model = tavolin.example("solar_disc", nu_sch=0.8)
    """
    from .core import Model

    path = example_path(name)
    with open(path, "rb") as f:
        text = f.read()
    return Model.from_text(text, *overrides, name=os.path.basename(path), **params)
