"""The values a user hands to a model, as the program is to read them: a number as its text, a
history given as a pair of arrays of times and values. Below the model's keywords and the
package's core, which both read values through these."""

import numbers
from collections.abc import Mapping

import numpy as np


def number_text(value):
    """The text of a number as the program is to read it."""
    if isinstance(value, str):
        return value
    if isinstance(value, (bool, np.bool_)):
        return "1" if value else "0"
    if isinstance(value, (numbers.Integral, np.integer)):
        return str(int(value))
    if isinstance(value, (numbers.Real, np.floating)):
        # The double's shortest decimal text (for a 32-bit value, that of the same value as a
        # double, which the program reads back to the same 32 bits).
        return repr(float(value))
    raise TypeError(f"{value!r} is not a number")


def _history_pair(key, value):
    """The (times, values) of a history given as a pair of arrays, as float64."""
    pair = isinstance(value, (tuple, list)) and len(value) == 2
    if not pair:
        raise TypeError(f"{key}: give a history as a callable of the time in Gyr or as a pair "
                        f"(times, values) of arrays, not {_shown(value)}")
    out = []
    for name, a in zip(("times", "values"), value):
        # Read as they stand: a mask or a second dimension would otherwise be lost without a word.
        if np.ma.isMaskedArray(a):
            raise ValueError(f"{key}: the {name} are a masked array; give plain numbers (fill or "
                             "leave out the masked ones)")
        if isinstance(a, (str, bytes, bytearray, Mapping)) or not isinstance(
                a, (tuple, list, np.ndarray)):
            raise TypeError(f"{key}: the {name} must be an array or list of numbers, not "
                            f"{_shown(a)}")
        arr = _numbers_or_none(a)
        if arr is None:
            raise TypeError(f"{key}: the {name} must be numbers, not {_shown(a)}")
        if arr.ndim != 1:
            raise ValueError(f"{key}: the {name} must be one-dimensional, not of shape "
                             f"{arr.shape}")
        out.append(arr.astype(np.float64).tolist())
    return out[0], out[1]


def _shown(value):
    text = repr(value)
    return text if len(text) <= 60 else text[:57] + "..."


def _numbers_or_none(value):
    """value as a NumPy array of integers or floats, or None if it is not one."""
    try:
        arr = np.asarray(value)
    except (TypeError, ValueError):
        return None
    return arr if arr.dtype.kind in "iuf" else None
