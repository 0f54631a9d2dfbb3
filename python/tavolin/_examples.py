"""The example models shipped with the package: the commented model files of examples/ in the
source tree, laid into the package by the build (tavolin/examples), and installed with the
program in share/tavolin/examples."""

import os

import numpy as np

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
    text, histories = _histories_beside(text, os.path.dirname(path), overrides, params)
    return Model.from_text(text, *overrides, name=os.path.basename(path), **histories, **params)


def _histories_beside(text, folder, overrides, params):
    """The MAIN key lines of a model's text that name a history file (`nu_sch    @f.dat`),
    the file lying beside the model: each given as its (times, values) instead, its line
    holding the first value, so that the model reads the same wherever the package lies (a key
    the overrides or params set takes their value instead)."""
    set_here = set(params) | {o.split("=", 1)[0].strip() for o in overrides}
    lines = text.split(b"\n")
    histories = {}
    for k, line in enumerate(lines):
        if line.startswith(b"ELEMENTS") or line.startswith(b"YIELDS") or line.startswith(b"IMF"):
            break
        key, value = line[:10].decode("latin-1").strip(), line[10:].split(b" ")[0]
        if not value.startswith(b"@") or not key:
            continue
        times, values = [], []
        with open(os.path.join(folder, os.fsdecode(value[1:]))) as f:
            for row in f:
                words = row.replace(",", " ").split()
                if words and words[0][0] not in "#%!":
                    # 32-bit values, as the program reads them.
                    times.append(float(np.float32(words[0])))
                    values.append(float(np.float32(words[1])))
        if key not in set_here:
            histories[key] = (times, values)
        lines[k] = f"{key:<10}{values[0]!r:<10}".encode() + line[10 + len(value):]
    return b"\n".join(lines), histories
