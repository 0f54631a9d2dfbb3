"""Read a tavolin results file (<model>.sf), and the elements file (<model>.el) of a model that
follows elements, into numpy arrays.

    from tavolin import results

    r = results.read_results("examples/solar_disc.sf")
    r.m_up, r.sni_snii, r.imf_norm      # header values
    r["mgas"], r.mgas                   # one column as a float64 array
    r.t_gyr                             # time in Gyr (the file has years)
    r.data                              # all records as a numpy structured array
    r.blowout()                         # positions of the records where the gas was blown out

The file has three header lines and then one fixed-width record per line: the grid index in
4 columns and eight values of 13 columns each, written without separators, so a negative value
can touch the field before it. The records are therefore cut by column position, never split at
blanks. A value too wide for its field is written as asterisks and is read as NaN (the grid
index too, which is why every column, the index included, is a float array).

    el = results.read_elements("examples/solar_disc_elements.el")
    el.symbols, el.snia                 # ("O", "Mg", "Fe"), the type Ia supernovae of the run
    el["Fe_H"], el.SNIa                 # [Fe/H] and the type Ia rate (per yr) at every record

The elements file has two header lines, then one record for each record of the results file:
the grid index in 4 columns, then the time, [X/H] of each element and the type II and type Ia
supernova rates, each field a blank and 13 columns (files written before the blank was put in
have the 13 columns alone, cut the same way). [X/H] is -Infinity while the gas holds none of X.
"""

import math
import os
import re

import numpy as np

from . import _core
from ._errors import Error

# Column names in file order. The header labels the first eight; the ninth, the analytic star
# formation rate, has no label in the file and is called sfr_an here.
COLUMNS = ("i_out", "t", "sfr", "zeta", "mgas", "mstar", "mtot", "snr", "sfr_an")

UNITS = {
    "i_out": "",
    "t": "yr",
    "sfr": "model mass unit / yr",
    "zeta": "",
    "mgas": "model mass unit",
    "mstar": "model mass unit",
    "mtot": "model mass unit",
    "snr": "1 / yr / model mass unit",
    "sfr_an": "model mass unit / yr",
}

INDEX_WIDTH = 4
FIELD_WIDTH = 13
RECORD_WIDTH = INDEX_WIDTH + FIELD_WIDTH * (len(COLUMNS) - 1)

_LABEL = "#1:i_out, 2:t, 3:sfr, 4:zeta, 5:mgas, 6:mstar, 7:mtot, 8:snr (m_up="
_HEADER1 = re.compile(re.escape(_LABEL) + r"(.{6}) SNI/SNII=(.{7})\)\s*$")
_NUMBER = re.compile(r"-?(\d+\.?\d*|\.\d+)([EeDd][+-]?\d+|[+-]\d{3})?")


class ResultsError(ValueError):
    """A file that is not a readable results file; the message names the file and line."""


_NON_FINITE = {"NaN": math.nan, "Infinity": math.inf, "-Infinity": -math.inf, "Inf": math.inf,
               "-Inf": -math.inf}


def _number(text, non_finite=False):
    """A number of the file, or NaN for a field of asterisks; None when it is no number. With
    non_finite, the words the program writes for not-a-number and the infinities are read too."""
    text = text.strip()
    if non_finite and text in _NON_FINITE:
        return _NON_FINITE[text]
    if text and set(text) == {"*"}:
        return float("nan")
    if not _NUMBER.fullmatch(text):
        return None
    mantissa_exponent = re.fullmatch(r"(.*\d)([+-]\d{3})", text)
    if mantissa_exponent and "E" not in text.upper() and "D" not in text.upper():
        # three-digit exponents are written without the letter: 0.123456-100
        text = mantissa_exponent.group(1) + "E" + mantissa_exponent.group(2)
    return float(text.replace("D", "E").replace("d", "E"))


def _field_ok(field):
    """A value field is right-aligned in 13 columns (exponent form, asterisks, the words for
    non-finite values) or in the first 9 with four blanks after it (fixed-point form). Anything
    else, a record cut short above all, is not a field the program writes."""
    body = field.rstrip(" ")
    return len(body) in (FIELD_WIDTH, FIELD_WIDTH - 4) and body.strip() != ""


class Results:
    """The contents of one results file.

    Attributes: path, name (the model name: the file name without .sf), m_up, sni_snii,
    imf_norm, header (those three as a dict), data (structured array with the fields of
    COLUMNS). Columns are also reachable as r["mgas"] or r.mgas.
    """

    def __init__(self, path, header, data):
        self.path = path
        self.name = os.path.basename(path)[:-3] if path.endswith(".sf") else os.path.basename(path)
        self.header = header
        self.m_up = header["m_up"]
        self.sni_snii = header["sni_snii"]
        self.imf_norm = header["imf_norm"]
        self.data = data

    def __len__(self):
        return len(self.data)

    def __getitem__(self, name):
        return self.data[name]

    def __getattr__(self, name):
        if name in COLUMNS:
            return self.data[name]
        raise AttributeError(name)

    @property
    def t_gyr(self):
        return self.data["t"] / 1.0e9

    def columns(self):
        """The columns as a dict of arrays, e.g. for pandas.DataFrame(r.columns())."""
        return {name: self.data[name] for name in COLUMNS}

    def blowout(self):
        """Positions (0-based, in the records) of the records at which the gas mass dropped
        from a positive value to zero: the galactic wind blowing the gas out."""
        gas = self.data["mgas"]
        if len(gas) < 2:
            return np.array([], dtype=int)
        return np.nonzero((gas[1:] == 0.0) & (gas[:-1] > 0.0))[0] + 1


def parse_header(lines, path="<results>"):
    """The header values from the first three lines of a results file."""
    if len(lines) < 3:
        raise ResultsError(f"{path}: not a results file: fewer than three header lines")
    match = _HEADER1.match(lines[0].rstrip("\r\n"))
    if not match:
        raise ResultsError(f"{path}:1: not a results file: the first line is not the column header")
    m_up, ratio = _number(match.group(1)), _number(match.group(2))
    if m_up is None or ratio is None:
        raise ResultsError(f"{path}:1: unreadable m_up or SNI/SNII in the header")
    second = lines[1].rstrip("\r\n")
    imf_norm = _number(second[1:]) if second.startswith("#") else None
    if imf_norm is None:
        raise ResultsError(f"{path}:2: unreadable IMF normalisation in the header")
    if not lines[2].startswith("#  1      2"):
        raise ResultsError(f"{path}:3: not a results file: the third line is not the column numbers")
    return {"m_up": m_up, "sni_snii": ratio, "imf_norm": imf_norm}


def parse_record(line, path="<results>", line_number=0):
    """One record line as a tuple of nine floats."""
    text = line.rstrip("\r\n")
    if len(text) > RECORD_WIDTH and text[RECORD_WIDTH:].strip():
        raise ResultsError(f"{path}:{line_number}: record longer than {RECORD_WIDTH} characters")
    text = text.ljust(RECORD_WIDTH)
    values = []
    index = _number(text[:INDEX_WIDTH])
    if index is None or (index == index and index != int(index)):
        raise ResultsError(f"{path}:{line_number}: no grid index in columns 1-{INDEX_WIDTH}")
    values.append(index)
    for k in range(1, len(COLUMNS)):
        start = INDEX_WIDTH + (k - 1) * FIELD_WIDTH
        field = text[start : start + FIELD_WIDTH]
        if not field.strip():
            raise ResultsError(
                f"{path}:{line_number}: column {k + 1} ({COLUMNS[k]}, characters "
                f"{start + 1}-{start + FIELD_WIDTH}) is empty: the record is cut short"
            )
        value = _number(field) if _field_ok(field) else None
        if value is None:
            raise ResultsError(
                f"{path}:{line_number}: column {k + 1} ({COLUMNS[k]}, characters "
                f"{start + 1}-{start + FIELD_WIDTH}) is not a number: {field.strip()!r}"
            )
        values.append(value)
    return tuple(values)


def read_results(path):
    """Read a results file. Raises OSError when it cannot be read and ResultsError when it is
    not a complete, well-formed results file (a record cut short, a garbled field)."""
    path = os.fspath(path)
    with open(path, encoding="ascii", errors="replace") as f:
        lines = f.readlines()
    header = parse_header(lines, path)
    records = [
        parse_record(line, path, n)
        for n, line in enumerate(lines[3:], start=4)
        if line.strip()
    ]
    dtype = [(name, np.float64) for name in COLUMNS]
    data = np.array(records, dtype=dtype) if records else np.zeros(0, dtype=dtype)
    return Results(path, header, data)


# ---- the elements file -------------------------------------------------------------------------

def element_columns(symbols):
    """The columns of an elements file of these elements, in file order: i_out, t, then
    "{X}_H" for [X/H] of each element, then SNII and SNIa."""
    return ("i_out", "t") + tuple(f"{x}_H" for x in symbols) + ("SNII", "SNIa")


def elements_header_2(symbols):
    """The second header line of an elements file of these elements (without its line end)."""
    labels = ["1:i_out", "2:t"] + [f"{k}:[{x}/H]" for k, x in enumerate(symbols, start=3)]
    labels += [f"{len(symbols) + 3}:snII", f"{len(symbols) + 4}:snIa"]
    return "#" + ", ".join(labels)


class Elements:
    """The contents of one elements file.

    Attributes: path, name (the model name: the file name without .el), symbols (tuple),
    snia_shape (the shape of the type Ia delay-time distribution, a key of tavolin.SNIA_SHAPES),
    snia (the type Ia supernovae: per_mass, events per Msun formed over t_hubble Gyr; t_min, the
    shortest delay in Gyr; the shape's parameters, such as slope for the power law or tau, the
    e-folding time in Gyr, for the exponential), yields and snia_yields (the names of the yield sets of
    the run, None for the classic tables), solar (the solar composition [X/H] is taken against),
    columns (the names, see element_columns), data (structured array).
    Columns are also reachable as el["Fe_H"] or el.Fe_H; t is in yr, SNII and SNIa per yr per
    model mass unit, as in the file.
    """

    def __init__(self, path, symbols, snia, solar, data, yields=None, snia_yields=None,
                 snia_shape="power_law"):
        self.path = path
        self.snia_shape = snia_shape
        self.yields = yields
        self.snia_yields = snia_yields
        base = os.path.basename(path)
        self.name = base[:-3] if base.endswith(".el") else base
        self.symbols = tuple(symbols)
        self.snia = snia
        self.solar = solar
        self.columns = element_columns(symbols)
        self.data = data

    def __len__(self):
        return len(self.data)

    def __getitem__(self, name):
        return self.data[name]

    def __getattr__(self, name):
        if name in self.__dict__.get("columns", ()):
            return self.data[name]
        raise AttributeError(name)

    @property
    def t_gyr(self):
        return self.data["t"] / 1.0e9

    def x_h(self, symbol):
        """[X/H] of one element at every record."""
        if symbol not in self.symbols:
            raise KeyError(symbol)
        return self.data[f"{symbol}_H"]


def _elements_header(lines, path):
    """The first two lines of an elements file read, the first by the library's own reader: a
    dict of symbols, snia_shape, snia, solar, yields and snia_yields."""
    if len(lines) < 2:
        raise ResultsError(f"{path}: not an elements file: fewer than two header lines")
    try:
        header = _core.elements_header(lines[0])
    except Error as e:
        raise ResultsError(f"{path}:1: {e}") from None
    expected = elements_header_2(header["symbols"])
    if lines[1].rstrip("\r\n") != expected:
        raise ResultsError(f"{path}:2: not the column labels of the elements "
                           f"{' '.join(header['symbols'])}: expected {expected!r}")
    return header


def parse_elements_header(lines, path="<elements>"):
    """The symbols, the type Ia supernovae (dict: per_mass, t_min, the parameters of the
    delay-time distribution's shape and t_hubble), the solar reference and the names of the
    yield sets (None for the classic tables) from the first two lines of an elements file."""
    h = _elements_header(lines, path)
    return h["symbols"], h["snia"], h["solar"], h["yields"], h["snia_yields"]


def _elements_layout(record_lines, n_fields):
    """The width of a value field with the blank before it: 14, or 13 in files written without
    the blank (told apart by the longest record, as the program writes every field whole, its
    trailing blanks included)."""
    longest = max((len(line.rstrip("\r\n")) for line in record_lines), default=0)
    return FIELD_WIDTH + 1 if longest > INDEX_WIDTH + FIELD_WIDTH * n_fields else FIELD_WIDTH


def parse_elements_record(line, columns, width, path="<elements>", line_number=0):
    """One record line of an elements file as a tuple of floats (the fields `width` columns
    each after the 4 of the grid index, the last 13 of each the value)."""
    text = line.rstrip("\r\n")
    record_width = INDEX_WIDTH + width * (len(columns) - 1)
    if len(text) > record_width and text[record_width:].strip():
        raise ResultsError(f"{path}:{line_number}: record longer than {record_width} characters")
    text = text.ljust(record_width)
    index = _number(text[:INDEX_WIDTH])
    if index is None or (index == index and index != int(index)):
        raise ResultsError(f"{path}:{line_number}: no grid index in columns 1-{INDEX_WIDTH}")
    values = [index]
    for k in range(1, len(columns)):
        start = INDEX_WIDTH + (k - 1) * width
        field = text[start : start + width]
        where = f"column {k + 1} ({columns[k]}, characters {start + 1}-{start + width})"
        if not field.strip():
            raise ResultsError(f"{path}:{line_number}: {where} is empty: the record is cut short")
        value = None
        if width == FIELD_WIDTH or field[0] == " ":
            value = _number(field, non_finite=True) if _field_ok(field[-FIELD_WIDTH:]) else None
        if value is None:
            raise ResultsError(f"{path}:{line_number}: {where} is not a number: "
                               f"{field.strip()!r}")
        values.append(value)
    return tuple(values)


def read_elements(path):
    """Read an elements file. Raises OSError when it cannot be read and ResultsError when it is
    not a complete, well-formed elements file."""
    path = os.fspath(path)
    with open(path, encoding="ascii", errors="replace") as f:
        lines = f.readlines()
    header = _elements_header(lines, path)
    columns = element_columns(header["symbols"])
    numbered = [(n, line) for n, line in enumerate(lines[2:], start=3) if line.strip()]
    width = _elements_layout([line for _, line in numbered], len(columns) - 1)
    # Lines stripped of their trailing blanks can hide the layout: when the records do not fit
    # the one their lengths suggest, the other is tried; a file that fits neither is reported in
    # the layout with the blank, the program's.
    errors = {}
    for w in (width, 2 * FIELD_WIDTH + 1 - width):
        try:
            records = [parse_elements_record(line, columns, w, path, n) for n, line in numbered]
            break
        except ResultsError as e:
            errors[w] = e
    else:
        raise errors[FIELD_WIDTH + 1]
    dtype = [(name, np.float64) for name in columns]
    data = np.array(records, dtype=dtype) if records else np.zeros(0, dtype=dtype)
    return Elements(path, header["symbols"], header["snia"], header["solar"], data,
                    header["yields"], header["snia_yields"], header["snia_shape"])


def elements_beside(results_path):
    """The path of the elements file beside a results file (<model>.el for <model>.sf), or
    None when there is none."""
    path = os.fspath(results_path)
    base = path[:-3] if path.endswith(".sf") else path
    el = base + ".el"
    return el if os.path.exists(el) else None
