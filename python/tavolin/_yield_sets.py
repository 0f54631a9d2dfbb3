"""Yield sets built in Python, written as a set's folder that a model names as it names a
shipped set: of stars (net yields and returned fractions on a grid of initial masses and
metallicities, given as numbers, arrays or functions of (m, Z)), and of type Ia supernovae (the
mass of each species one event ejects, at one or more metallicities)."""

import atexit
import numbers
import os
import shutil
import tempfile

import numpy as np

from ._errors import Error
from ._keywords import FLOAT32_MAX_TEXT

_FOLDERS = []


@atexit.register
def _remove_folders():
    for folder in _FOLDERS:
        shutil.rmtree(folder, ignore_errors=True)


# The longest name a folder of the set can take.
_NAME_MAX = 255


def _check_name(name, kind):
    if not isinstance(name, str) or not name or any(c in name for c in ' /"\\'):
        raise Error(f"{kind}: name = {name!r}: give a name without blanks or slashes")
    # The name is the set's folder and a line of its table: one word of printable characters.
    if (not name.isprintable() or name in (".", "..")
            or len(name.encode("utf-8", "surrogateescape")) > _NAME_MAX):
        raise Error(f"{kind}: name = {name!r}: give a name of printable characters, at most "
                    f"{_NAME_MAX} bytes, other than . and ..")


def _check_line(text, what, kind):
    """A title or source: one line of printable text (None: the default)."""
    if text is not None and (not isinstance(text, str) or not text.isprintable()):
        raise Error(f"{kind}: {what} = {text!r}: give one line of printable text")


def _check_symbol(sym, kind, what):
    if not isinstance(sym, str) or not sym.isascii() or not sym.isalpha():
        raise Error(f"{kind}: {what}: the species {sym!r} is not an element's symbol (such as "
                    "'Fe') or 'other'")


def _in_32_bits(out, what):
    """Values as the table's 32-bit numbers hold them: one beyond their range is refused."""
    big = np.abs(out) > np.finfo(np.float32).max
    if np.any(big):
        raise Error(f"{what}: {float(out[big][0])!r} is beyond the 32-bit range (at most "
                    f"{FLOAT32_MAX_TEXT} in size)")


def _set_folder(name, file, rows):
    """The folder <temporary>/<name>/ holding the set's table `file` of these rows."""
    folder = tempfile.mkdtemp(prefix="tavolin-yields-")
    _FOLDERS.append(folder)
    path = os.path.join(folder, name)
    os.makedirs(path)
    with open(os.path.join(path, file), "w") as f:
        f.write("\n".join(rows) + "\n")
    return path


def _grid(values, what, kind="YieldSet"):
    try:
        v = np.asarray(values, dtype=np.float64).ravel()
    except (TypeError, ValueError):
        raise TypeError(f"{kind}: {what}: give a list or array of numbers") from None
    if v.size == 0 or not np.all(np.isfinite(v)) or np.any(v <= 0) or np.any(np.diff(v) <= 0):
        raise Error(f"{kind}: {what}: give one or more finite numbers above 0, strictly "
                    "ascending")
    _in_32_bits(v, f"{kind}: {what}")
    return v


def _on_grid(value, what, z, m):
    """value as an array (z, m): a number for all, an array of that shape, or f(m, Z)."""
    if callable(value):
        out = np.array([[value(float(mm), float(zz)) for mm in m] for zz in z], dtype=np.float64)
    elif isinstance(value, (numbers.Real, np.floating, np.integer)):
        out = np.full((len(z), len(m)), float(value))
    else:
        out = np.asarray(value, dtype=np.float64)
        if out.shape != (len(z), len(m)):
            raise Error(f"YieldSet: {what}: an array of shape (metallicities, masses) = "
                        f"{(len(z), len(m))}, not {out.shape}")
    if not np.all(np.isfinite(out)):
        raise Error(f"YieldSet: {what}: a value that is not a finite number")
    _in_32_bits(out, f"YieldSet: {what}")
    return out


class YieldSet:
    """A yield set of massive and AGB stars built in Python, usable wherever a set's name is
    (yields=... of tavolin.Model, replace and run) and checked when a run starts as a shipped set
    is: masses (Msun) and metallicities (Z), both ascending; ejected, the fraction of a star's
    mass it returns; net, a mapping of species to net yields per unit initial mass (O, Fe, ...,
    and optionally He and other; H takes what the others make, so that they add up to 0). Each
    value is a number, an array of shape (metallicities, masses) or a function f(m, Z) sampled on
    the grid. A star born from gas of mass fractions x returns e x_X + y_X of its mass as X.

        constant = tavolin.YieldSet("constant", masses=[1, 8, 100], metallicities=[1e-4, 0.02],
                                    ejected=lambda m, z: 0.5 if m < 8 else 0.9,
                                    net={"O": 0.015, "Fe": 0.0012})
        tavolin.run(model, yields=constant, elements=["O", "Fe"])

    The set lives in a folder of its own (os.fspath(set)), removed when the interpreter ends; a
    pickle builds it again from its values."""

    def __init__(self, name, masses, metallicities, ejected, net, title=None, source=None):
        _check_name(name, "YieldSet")
        _check_line(title, "title", "YieldSet")
        _check_line(source, "source", "YieldSet")
        m = _grid(masses, "masses")
        z = _grid(metallicities, "metallicities")
        e = _on_grid(ejected, "ejected", z, m)
        if not isinstance(net, dict) or not net:
            raise TypeError("YieldSet: net: give a mapping of species to net yields")
        if "H" in net:
            raise Error("YieldSet: net: H takes what the other species make; leave it out")
        for sym in net:
            _check_symbol(sym, "YieldSet", "net")
        species = ["He"] + [s for s in net if s not in ("He", "other")] + ["other"]
        yields = {s: _on_grid(net.get(s, 0.0), f"net {s}", z, m) for s in species}
        yields["H"] = -sum(yields.values())
        self._values = (name, m, z, e, dict(net) if not any(map(callable, net.values())) else
                        {s: yields[s] for s in net}, title, source)
        self.name = name
        rows = [f"# Yield set {name}: stars.dat, built in Python by tavolin.YieldSet.",
                f"set       {name}",
                f"title     {title or name + ': net yields built in Python'}",
                f"source    {source or 'given in Python'}",
                "note      H takes what the other species make",
                f"species   H {' '.join(species)}",
                f"z         {' '.join(repr(float(v)) for v in z)}",
                f"mass      {' '.join(repr(float(v)) for v in m)}"]
        for i, zz in enumerate(z):
            rows.append("")
            for k, mm in enumerate(m):
                values = [e[i, k], yields["H"][i, k]] + [yields[s][i, k] for s in species]
                rows.append(f"{float(zz)!r} {float(mm)!r} " + " ".join(f"{v:.9e}" for v in values))
        self._folder = _set_folder(name, "stars.dat", rows)

    def __fspath__(self):
        return self._folder

    def __reduce__(self):
        name, m, z, e, net, title, source = self._values
        return (YieldSet, (name, m, z, e, net, title, source))

    def __repr__(self):
        return f"<tavolin.YieldSet {self.name}>"


class SniaYieldSet:
    """A yield set of type Ia supernovae built in Python, usable wherever a set's name is
    (snia_yields=... of tavolin.Model, replace and run) and checked when a run starts as a
    shipped set is: masses, a mapping of species (C, O, Mg, Si, Fe, ..., and optionally other)
    to the mass in Msun one supernova ejects of it; each a number for every metallicity, an
    array over the metallicities, or a function f(Z) sampled at them. metallicities (Z,
    ascending; default one, 0.02, whose masses hold at every Z, as a set of one metallicity's
    do). Every element a run follows must be among the species (with 0 for one the supernovae
    do not make), as in a shipped set; "other" (the metals not listed) is 0 unless given.

        w7_like = tavolin.SniaYieldSet("w7-like", masses={"C": 0.048, "O": 0.143, "Mg": 0.0086,
                                                           "Si": 0.157, "Fe": 0.749})
        tavolin.run(model, snia_yields=w7_like, elements=["O", "Fe"])

    The set lives in a folder of its own (os.fspath(set)), removed when the interpreter ends; a
    pickle builds it again from its values."""

    def __init__(self, name, masses, metallicities=None, title=None, source=None):
        _check_name(name, "SniaYieldSet")
        _check_line(title, "title", "SniaYieldSet")
        _check_line(source, "source", "SniaYieldSet")
        z = _grid([0.02] if metallicities is None else metallicities, "metallicities",
                  "SniaYieldSet")
        if not isinstance(masses, dict) or not masses:
            raise TypeError("SniaYieldSet: masses: give a mapping of species to the mass (Msun) "
                            "one supernova ejects")
        if any(not isinstance(sym, str) or not sym or any(c.isspace() for c in sym)
               for sym in masses):
            raise Error("SniaYieldSet: masses: a species is an element's symbol (such as 'Fe') "
                        "or 'other'")
        species = [sym for sym in masses if sym != "other"] + ["other"]
        table = {sym: self._per_z(masses.get(sym, 0.0), sym, z) for sym in species}
        self._values = (name, {sym: table[sym] for sym in masses}, z, title, source)
        self.name = name
        rows = [f"# Yield set {name}: snia.dat, built in Python by tavolin.SniaYieldSet.",
                f"set       {name}",
                f"title     {title or name + ': type Ia supernova masses built in Python'}",
                f"source    {source or 'given in Python'}",
                f"species   {' '.join(species)}",
                f"z         {' '.join(repr(float(v)) for v in z)}"]
        for i, zz in enumerate(z):
            rows.append(f"{float(zz)!r} " + " ".join(f"{table[sym][i]:.9e}" for sym in species))
        self._folder = _set_folder(name, "snia.dat", rows)

    @staticmethod
    def _per_z(value, sym, z):
        what = f"SniaYieldSet: masses {sym}"
        if callable(value):
            out = np.array([value(float(zz)) for zz in z], dtype=np.float64)
        elif isinstance(value, (numbers.Real, np.floating, np.integer)) and not isinstance(
                value, bool):
            out = np.full(len(z), float(value))
        else:
            try:
                out = np.asarray(value, dtype=np.float64)
            except (TypeError, ValueError):
                raise TypeError(f"{what}: give a number, an array over the metallicities or "
                                "f(Z)") from None
            if out.shape != (len(z),):
                raise Error(f"{what}: an array of one mass per metallicity ({len(z)}), not of "
                            f"shape {out.shape}")
        if not np.all(np.isfinite(out)):
            raise Error(f"{what}: a value that is not a finite number")
        _in_32_bits(out, what)
        return out

    def __fspath__(self):
        return self._folder

    def __reduce__(self):
        return (SniaYieldSet, self._values)

    def __repr__(self):
        return f"<tavolin.SniaYieldSet {self.name}>"
