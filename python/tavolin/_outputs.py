"""What a result gives besides its stored and derived columns: its history at chosen times, and
the distribution of its living stars in every [X/H] and [X/Y]."""

import math
import numbers

import numpy as np

from ._errors import Error


def ratio_names(symbols):
    """Every [X/H] of the symbols, then every [X/Y] of two of them in their order."""
    names = [f"{x}/H" for x in symbols]
    names += [f"{x}/{y}" for i, x in enumerate(symbols) for y in symbols[i + 1:]]
    return names


def times_of(times, t_end, function):
    """The times asked for, as float64: one-dimensional, finite and from 0 to t_end (Gyr, the
    run's end as a 32-bit number)."""
    if isinstance(times, (str, bytes)) or isinstance(times, numbers.Number):
        raise TypeError(f"{function}: times: give a list or array of times in Gyr, not "
                        f"{times!r}")
    if np.ma.isMaskedArray(times):
        raise ValueError(f"{function}: times: a masked array; give plain numbers (fill or leave "
                         "out the masked ones)")
    try:
        values = np.asarray(times, dtype=np.float64)
    except (TypeError, ValueError):
        raise TypeError(f"{function}: times: give a list or array of times in Gyr") from None
    if values.ndim != 1 or values.size == 0:
        raise Error(f"{function}: times: give one or more times in Gyr, as a one-dimensional "
                    "list or array")
    hi = float(t_end)
    for k, v in enumerate(values):
        # The run ends at t_fin as a 32-bit value: t_fin given as a decimal ends it too.
        if not (math.isfinite(v) and 0.0 <= v
                and (v <= hi or (v <= np.finfo(np.float32).max and np.float32(v) <= t_end))):
            raise Error(f"{function}: times[{k}] = {v!r}: a time of the run must lie from 0 "
                        f"to {hi:g} Gyr")
    return values


def at_times(columns, times):
    """Every column at the times, each taken as a 32-bit number: the values of the last grid time
    at it, where there is one (and those of the first grid time before it, or of the last after
    it); otherwise linear in time between the two grid times around it, carried in float64 and
    rounded to float32, as the results file's records at chosen times are. Where one of the two
    values is not finite (an element not yet in the gas) the later one is taken."""
    grid = columns["t"].astype(np.float64)
    at = np.asarray(times, dtype=np.float64).astype(np.float32).astype(np.float64)
    k = np.searchsorted(grid, at, side="right") - 1
    alone = (k < 0) | (k >= len(grid) - 1)
    k = np.clip(k, 0, len(grid) - 1)
    alone |= grid[k] == at
    after = np.where(alone, k, k + 1)
    with np.errstate(invalid="ignore", divide="ignore"):
        w = np.where(alone, 1.0, (at - grid[k]) / (grid[after] - grid[k]))
    out = {}
    for name, column in columns.items():
        if name == "t":
            out[name] = at.astype(np.float32)
            continue
        a = column[k].astype(np.float64)
        b = column[after].astype(np.float64)
        with np.errstate(invalid="ignore"):
            value = np.where(alone, b, a + w * (b - a))
        value = np.where(np.isfinite(a) & np.isfinite(b), value, b)
        out[name] = value.astype(np.float32)
    return out


def mdf_table(result, bins, range_, mass_range, t_now, living_stars):
    """The distributions of result.mdf_table (which says what they are); living_stars(function,
    model, t, sfr, zeta, t_now, mass_range, data) counts the stars alive by birth time."""
    h = result.history
    symbols = list(result.elements)
    if not symbols:
        raise Error("mdf_table: the run followed no elements (give elements=[...] to run)")
    counts = living_stars("mdf_table", result.model, h.t, h.sfr, h.zeta, t_now, mass_range,
                           result.data).astype(np.float64)
    if not (counts > 0).any():
        raise Error("mdf_table: no stars are alive at the time asked for")
    names = ratio_names(symbols)
    if isinstance(bins, (numbers.Integral, np.integer)) and not isinstance(bins, bool):
        if bins < 1:
            raise Error(f"mdf_table: bins = {bins!r}: give the number of bins (1 or more) or "
                        "their edges")
        lo, hi = _range(range_)
        edges = np.linspace(lo, hi, int(bins) + 1)
    else:
        if range_ is not None:
            raise TypeError("mdf_table: give the range only with a number of bins, not with "
                            "their edges")
        try:
            edges = np.asarray(bins, dtype=np.float64)
        except (TypeError, ValueError):
            raise TypeError(f"mdf_table: bins = {bins!r}: give the number of bins (1 or more) or "
                            "their edges (two or more finite numbers, increasing)") from None
        if (edges.ndim != 1 or edges.size < 2 or not np.all(np.isfinite(edges))
                or np.any(np.diff(edges) <= 0)):
            raise Error("mdf_table: bins: give the number of bins (1 or more) or their edges "
                        "(two or more finite numbers, increasing)")
    table = {"lo": edges[:-1].copy(), "hi": edges[1:].copy()}
    for name in names:
        value = h[name].astype(np.float64)
        keep = (counts > 0) & np.isfinite(value)
        number, _ = np.histogram(value[keep], bins=edges, weights=counts[keep])
        total = number.sum()
        table[name] = number / total if total > 0 else np.full(len(number), np.nan)
    return table


def _range(range_):
    if range_ is None:
        return -3.0, 1.0
    try:
        lo, hi = (float(v) for v in range_)
    except (TypeError, ValueError):
        raise TypeError(f"mdf_table: range = {range_!r}: give (lo, hi) in dex") from None
    if not (math.isfinite(lo) and math.isfinite(hi) and lo < hi):
        raise Error(f"mdf_table: range = {range_!r}: give (lo, hi) in dex, finite, lo < hi")
    return lo, hi
