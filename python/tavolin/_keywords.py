"""A model from keywords alone: the model file's text that tavolin.Model(...) is read from, and the
same text with its histories as files, which the program runs as the same model.

Every required key has a default, that of the solar-neighbourhood example (t_fin 13.7 Gyr, a
Schmidt law of exponent 1.4 and efficiency 0.6 per Gyr (the example's after its first two Gyr,
in which it is higher), an infall of e-folding time 20 Gyr that
brings the mass unit by t_fin, m_up 8 Msun, no wind); the optional keys (Z_inf, infall, eta,
m_gas0, i_death) keep the program's own defaults, so that a model given every required key is the
model of those keys. The IMF is Kroupa's unless given, by name or as segments. Without elements
none are followed; the yield sets are the classic tables unless named.
"""

import math
import numbers
import os

import numpy as np

from . import _core
from ._errors import Error
from ._values import _history_pair, number_text

# The required keys' defaults, those of a model built in code (ModelBuilder); t_win and t_inf
# follow t_fin (None here).
DEFAULTS = {"t_win": None, "t_inf": None,
            **{k: int(v) if k in ("i_sfr_m", "i_sfr_t", "int_flag") else v
               for k, v in _core.builder_defaults()}}
# The keys of the exponential infall law, which a given infall replaces.
INFALL_LAW = ("tau_inf", "m_inf", "t_inf")
# The input modes (the key mode) and the keys of the infall that the modes which give the gas
# (sfr, gas) replace, with the history each of those takes the gas from.
# The names of the MAIN keys, in the program's order.
MODEL_KEYS = tuple(k["name"] for k in _core.model_keys())
MODES = tuple(next(k["words"] for k in _core.model_keys() if k["name"] == "mode"))
MODE_INFALL = INFALL_LAW + ("infall", "m_gas0")
MODE_HISTORY = {"sfr": "sfr", "gas": "m_gas"}
# The IMFs by name (Salpeter, Kroupa, Chabrier as power-law segments; ModelBuilder's), as
# segments (m_lo, m_hi, x) of mass-weighted slopes (IMF ~ m^-x), in the 32-bit values of the
# library, written as their shortest texts.
IMFS = {name: tuple((float(np.format_float_positional(np.float32(b[k]), unique=True)),
                     float(np.format_float_positional(np.float32(b[k + 1]), unique=True)),
                     float(np.format_float_positional(np.float32(x[k]), unique=True)))
                    for k in range(len(x)))
        for name, _, b, x in _core.named_imfs()}
# The type Ia supernovae of a model that follows elements: events per Msun formed over 13.7 Gyr,
# the shortest delay (Gyr) and the delay-time distribution with its parameter (the slope of a
# power law, the e-folding time of an exponential in Gyr); the program's defaults.
N_IA, DTD_MIN = 1.3e-3, 0.04
DTDS = {"powerlaw": -1.12, "exponential": 1.5}


def f32_text(value, name, width=None):
    """The shortest text of the 32-bit value the program reads from value (a number or its text),
    at most width characters when given; the program reads the text back to the same value."""
    try:
        v = _core.read_number(name, number_text(value))
    except TypeError:
        raise TypeError(f"{name} = {value!r}: give a number") from None
    f = np.float32(v)
    candidates = [np.format_float_positional(f, unique=True, trim="-"),
                  np.format_float_scientific(f, unique=True, trim="-").replace("e+", "e")]
    text = min(candidates, key=len)
    if width is not None and len(text) > width:
        raise Error(f"{name} = {value!r}: its 32-bit value {text} is longer than the {width} "
                    "columns of a model file's value")
    return text


def imf_segments(imf):
    """The IMF as segments: a name of IMFS (any case) or segments given (a text that is no
    name, such as numbers, is left to be refused as segments)."""
    if isinstance(imf, str) and imf.replace("-", "").isalnum() and not imf[:1].isdigit():
        segments = IMFS.get(imf.lower())
        if segments is None:
            raise Error(f"imf = {imf!r}: no such IMF (by name: {', '.join(IMFS)}; or give "
                        "segments (m_lo, m_hi, x))")
        return [list(s) for s in segments]
    return imf


# The grid on which a delay-time distribution given as a callable is sampled, once, when the
# model is made (Gyr): every 0.005 Gyr from 0 to the Hubble time of n_ia, and the shortest
# delay dtd_min, where the distribution starts.
DTD_GRID_STEP, DTD_GRID_END = 0.005, 13.7


# The largest 32-bit number, as the library's messages write it.
FLOAT32_MAX_TEXT = "3.4028235e+38"


def is_dtd_table(dtd):
    """Whether dtd is a table (times, values) or a callable, not a shape by name."""
    if callable(dtd):
        return True
    if isinstance(dtd, (str, bytes)) or not isinstance(dtd, (tuple, list)) or len(dtd) != 2:
        return False
    return not isinstance(dtd[0], (str, bytes, numbers.Number))


def dtd_table(dtd, dtd_min):
    """The table (times in Gyr, values), as 32-bit arrays, of a delay-time distribution given as
    a pair (times, values) or as a callable of the delay in Gyr, sampled on the stated grid."""
    if callable(dtd):
        n = int(round(DTD_GRID_END / DTD_GRID_STEP))
        t = np.union1d(np.linspace(0.0, DTD_GRID_END, n + 1), [float(dtd_min)])
        v = []
        for x in t:
            y = dtd(float(x))
            if isinstance(y, (str, bytes)) or not isinstance(y, numbers.Real):
                raise TypeError(f"dtd({float(x)!r}) = {y!r}: the delay-time distribution "
                                "gives a number")
            v.append(float(y))
        v = np.asarray(v)
    else:
        parts = []
        for what, x in zip(("times", "values"), dtd):
            if np.ma.isMaskedArray(x):
                raise ValueError(f"dtd: the {what} of the table are a masked array; give plain "
                                 "numbers (fill or leave out the masked ones)")
            a = np.asarray(x)
            if a.ndim != 1 or not (np.issubdtype(a.dtype, np.integer)
                                   or np.issubdtype(a.dtype, np.floating)):
                raise TypeError(f"dtd: the {what} of the table are a one-dimensional array "
                                "of numbers")
            parts.append(a)
        t, v = parts
    # Kept as 32-bit numbers: one beyond their range is refused, not made infinite.
    for what, a in (("time", t), ("value", v)):
        a = np.asarray(a, dtype=np.float64)
        big = np.isfinite(a) & (np.abs(a) > np.finfo(np.float32).max)
        if np.any(big):
            raise Error(f"dtd: the {what} {float(a[big][0])!r} of the table is beyond the 32-bit "
                        f"range (at most {FLOAT32_MAX_TEXT} in size)")
    return (np.asarray(t, dtype=np.float32), np.asarray(v, dtype=np.float32))


def dtd_file_name(stem):
    """The file of a tabulated delay-time distribution beside the model file <stem>.tvl; the type
    Ia line, whose fields blanks and commas separate, cannot name one that holds them."""
    name = f"{stem}_dtd.dat"
    if any(c in name for c in " \t,"):
        raise Error(f"write: the delay-time distribution's table would be the file {name!r}, "
                    "whose blank or comma the type Ia line cannot hold: name the model file "
                    "without them")
    return name


def dtd_file_text(table):
    """The file of a tabulated delay-time distribution: its points as 32-bit numbers."""
    t, v = table
    rows = ["% dtd: delay [Gyr], value, as 32-bit numbers"]
    rows += [f"{float(a)!r} {float(b)!r}" for a, b in zip(t, v)]
    return "\n".join(rows) + "\n"


def dtd_line(n_ia, dtd, dtd_min, table_file=None):
    """The type Ia line of the ELEMENTS section (of a table in the file table_file, when given:
    N t_min table @FILE)."""
    if table_file is not None:
        return f"{f32_text(n_ia, 'n_ia')} {f32_text(dtd_min, 'dtd_min')} table @{table_file}"
    name, parameter = dtd, None
    if not isinstance(dtd, str):
        try:
            name, parameter = dtd
        except (TypeError, ValueError):
            raise TypeError(f"dtd = {dtd!r}: give 'powerlaw' or 'exponential', or (name, "
                            "parameter): ('powerlaw', slope) or ('exponential', tau in Gyr)") \
                from None
    if not isinstance(name, str) or name.lower() not in DTDS:
        raise Error(f"dtd = {dtd!r}: no such delay-time distribution (by name: "
                    f"{', '.join(DTDS)})")
    name = name.lower()
    parameter = DTDS[name] if parameter is None else parameter
    head = f"{f32_text(n_ia, 'n_ia')} {f32_text(dtd_min, 'dtd_min')}"
    if name == "powerlaw":
        return f"{head} {f32_text(parameter, 'dtd slope')}"
    return f"{head} exponential {f32_text(parameter, 'dtd tau')}"


def main_keys(params, histories):
    """The MAIN keys of the model, in the program's order, as (key, text) pairs: the keys given
    (not as histories), the defaults of the required ones. A key of the infall law beside a given
    infall is refused, naming what replaces it."""
    infall = params.get("infall")
    for key in INFALL_LAW:
        if ("infall" in histories or infall is not None) and key in params:
            how = ("as a history (infall=...)" if "infall" in histories else
                   f"as a constant rate (infall = {infall!r})")
            raise Error(f"{key} = {params[key]!r}: the infall is given {how}, which replaces "
                        f"the exponential law of {', '.join(INFALL_LAW)}: leave {key} out")
    mode = params.get("mode", MODES[0])
    if mode not in MODES:
        raise Error(f"mode = {mode!r}: mode is {', '.join(MODES[:-1])} or {MODES[-1]}")
    defaults = dict(DEFAULTS)
    if mode != MODES[0]:
        # The infall is what the gas given needs: the keys of its law are refused (by the
        # library, naming what replaces them) and none is written.
        for key in INFALL_LAW:
            defaults.pop(key)
    values = {**defaults, **params}
    t_fin = float(f32_text(values["t_fin"], "t_fin"))
    if "t_inf" in values and values["t_inf"] is None:
        values["t_inf"] = values["t_fin"]
    if values["t_win"] is None:
        values["t_win"] = 20.0 if t_fin < 20.0 else math.ceil(t_fin) + 1.0  # no wind
    lines = []
    for key in MODEL_KEYS:
        if key in histories or values.get(key) is None:
            continue
        v = values[key]
        if key == "mode":
            text = v
        elif isinstance(v, (numbers.Integral, np.integer)) and not isinstance(v, bool):
            text = str(int(v))
            f32_text(text, key)  # read as the program reads it, refused as it refuses it
        else:
            text = f32_text(v, key, 10)
        lines.append((key, text))
    return lines


def model_text(lines, imf_text, episode_text, elements, snia_line, yields, snia_yields,
               history_files=None):
    """The model file: MAIN (with @FILE for each key of history_files), YIELDS, ELEMENTS,
    IMF and ANALY."""
    out = ["tavolin model built from keywords", "MAIN"]
    infall = history_files is not None and "infall" in history_files
    rate = any(key == "infall" for key, _ in lines)
    for key, text in lines:
        # The program reads the keys of the exponential law also where a given infall replaces it.
        remark = ""
        if key in INFALL_LAW and (infall or rate):
            remark = f"not used: the infall is {'a history' if infall else 'given'}"
        out.append(f"{key:<10}{text:<10}{remark}".rstrip())
    out += [f"{key:<10}@{name}" for key, name in (history_files or {}).items()]
    if yields is not None or snia_yields is not None:
        out += ["", "YIELDS"]
        for key, name in (("yields", yields), ("snia_yields", snia_yields)):
            if name is not None:
                # A folder whose path holds blanks stands in double quotes.
                out.append(f"{key:<12}{chr(34) + name + chr(34) if ' ' in name else name}")
    if elements:
        out += ["", "ELEMENTS", "elements followed", " ".join(elements), snia_line]
    text = "\n".join(out) + "\n\n" + imf_text + (episode_text or "")
    return text


def history_table(value, times):
    """The (times, values) of a history as 32-bit numbers: a callable's values at the grid times
    (and at t = 0 that of the first grid time), a table's own points."""
    if callable(value):
        v = [np.float32(value(float(t))) for t in times]
        return [0.0] + [float(t) for t in times], [float(v[0])] + [float(x) for x in v]
    t, v = value
    t = [float(np.float32(x)) for x in np.asarray(t, dtype=np.float64).ravel()]
    v = [float(np.float32(x)) for x in np.asarray(v, dtype=np.float64).ravel()]
    if t and v and t[0] > 0:
        # A file covers the run from 0: before its first time a table holds its first value.
        t, v = [0.0] + t, [v[0]] + v
    return t, v


def history_file_text(key, table):
    t, v = table
    rows = [f"% {key}: time [Gyr], value, as 32-bit numbers"]
    rows += [f"{repr(a)} {repr(b)}" for a, b in zip(t, v)]
    return "\n".join(rows) + "\n"


def in_32_bits(value, key="history"):
    """A history as the model holds it: a callable's values rounded to 32 bits, a table's points
    as 32-bit numbers, so that the file of its text reads back the same values."""
    if callable(value):
        def rounded(t, f=value):
            v = f(t)
            real = isinstance(v, (numbers.Real, np.floating, np.integer))
            return _f32(v) if real and not isinstance(v, bool) else v
        return rounded
    t, v = _history_pair(key, value)
    return ([_f32(x) for x in t], [_f32(x) for x in v])


def _f32(x):
    """x rounded to 32 bits; a number beyond their range is left as it is, for the library to
    refuse with the range (rounded, it would be an infinity)."""
    x = float(x)
    return float(np.float32(x)) if abs(x) <= float(np.finfo(np.float32).max) else x


def grid_times(core_text, name, histories, data):
    """The times of the grid of the model of core_text (where its runs sample their histories)
    on the library's stellar data `data`: the first, then k dt up to t_fin, as the run computes
    them in 32 bits."""
    probe = ["t_fin=0.05"] + [f"{k}=1" for k in histories if k != "infall"]
    handle = _core.Model.from_text(core_text.encode(), probe, name, [])
    result = _core.run(handle, data, 1, None, None, None, [], None)
    t = result.column("t")
    first, dt = np.float32(t[0]), np.float32(t[1])
    t_fin = np.float32(_core.read_number("t_fin", _value_of(core_text, "t_fin")))
    times = [first]
    k = 1
    while times[-1] < t_fin:
        times.append(min(np.float32(k) * dt, t_fin))
        k += 1
    return times


def _value_of(text, key):
    for line in text.splitlines():
        if line[:10].strip() == key:
            return line[10:20].strip()
    raise Error(f"no {key} in the model's text")


def write(path, text, files):
    # Each file written whole beside its place and put there, as a results file is: a write that
    # fails (a full disk) leaves the earlier file as it was; a FIFO no program reads is refused.
    folder = os.path.dirname(os.path.abspath(path))
    _core.write_text(text, os.fspath(path), "model file")
    for name, content in files.items():
        target = os.path.join(folder, name)
        # A file the text names in a folder beside it (@histories/eta.dat).
        os.makedirs(os.path.dirname(target), exist_ok=True)
        _core.write_text(content, target, "history file")
