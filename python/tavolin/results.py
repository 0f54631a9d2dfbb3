"""Read a tavolin results file (<model>.sf) into numpy arrays.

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
"""

import os
import re

import numpy as np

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


def _number(text):
    """A number of the file, or NaN for a field of asterisks; None when it is no number."""
    text = text.strip()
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
    """A value field is right-aligned in 13 columns (exponent form, asterisks) or in the first
    9 with four blanks after it (fixed-point form). Anything else, a record cut short above
    all, is not a field the program writes."""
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
