#!/usr/bin/env python3
"""Write tavolin's metallicity-dependent yield sets from the published tables.

Reads the source tables (verbatim copies of published yield tables, see the
README of the source folder) and writes, next to this script, one folder per
yield set:

  K10+LC18R-v0/stars.dat, K10+LC18R-v150/stars.dat, K10+LC18R-v300/stars.dat
      Karakas 2010 (AGB stars, 1-6.5 Msun) joined with Limongi & Chieffi 2018
      set R (13-120 Msun) at rotation 0, 150 and 300 km/s: the ejected
      fraction and the net yields of each species per unit initial mass on one
      rectangular grid of metallicities and masses.
  W7/snia.dat, N100/snia.dat
      type Ia ejecta per event (Iwamoto et al. 1999; Seitenzahl et al. 2013).

The format and the method are in README.md beside this script. Every check
runs on the numbers computed and again on the files as written (read back);
a failed check prints one line naming the file, the line or the model and the
fault, and the script exits with status 1.

Usage:
    make_yield_sets.py [--sources DIR] [--outdir DIR]   write the sets
    make_yield_sets.py --check [--skip-if-no-sources]   compare with the shipped files
    make_yield_sets.py --verify SET_DIR...               check set folders of one's own

--check regenerates the tables in memory and compares them byte for byte with
the files in --outdir without writing anything; with --skip-if-no-sources a
missing source folder makes it exit with status 77 (a skipped test).
"""

import argparse
import importlib.util
import math
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
DEFAULT_SOURCES = os.path.join(TOP, "..", "shared", "reference-data", "yield-sources")
SOLAR_FILE = os.path.join(HERE, "..", "solar_abundances.dat")
PROGRAM = "make_yield_sets.py"

# The species of the shipped tables, in the order of their columns: H, He, the
# metals with a column of their own, and "other", all metals not listed.
SPECIES = ["H", "He", "C", "N", "O", "Ne", "Na", "Mg", "Al", "Si", "S", "Ca", "Fe", "other"]
LISTED = SPECIES[:-1]
SNIA_SPECIES = SPECIES[2:]

# Source files (names as in the source folder).
K10_FILES = [  # nominal metallicity of the models, file
    (0.0001, "galcem_yields_lims_k10_Z0.0001.dat"),
    (0.004, "galcem_yields_lims_k10_Z0.004.dat"),
    (0.008, "galcem_yields_lims_k10_Z0.008.dat"),
    (0.02, "galcem_yields_lims_k10_Z0.02.dat"),
]
LC18_ISO = "galcem_yields_sncc_lc18_tab_R_tab_yieldstot_iso_exp.dec"
LC18_ELE = "galcem_yields_sncc_lc18_tab_R_tab_yieldstot_ele_exp.dec"
LC18_REMNANTS = "galcem_yields_sncc_lc18_RemnantMass_remnant_masses.txt"
CROSS_STARS = "nupycee_agb_and_massive_stars_K10_LC18_R000.txt"
W7_TABLE = "nupycee_sn1a_i99_W7.txt"
N100_TABLE = "nupycee_sn1a_ivo13_stable_z.txt"
W7_FOLDER = "vice_W7"
N100_FOLDER = "vice_N100"

# Karakas 2010's 77-species network holds no species between S-35 and Fe-54:
# no Cl, Ar, K, Ca, Sc, Ti, V, Cr, Mn. Of the listed elements only Ca is
# missing; its net yield is 0 (the star returns the Ca it was born with).
K10_ABSENT = {"Ca"}
# The Z = 0.0001 file holds two models of 6 Msun, with final masses 1.008 and
# 1.006 Msun and their own ejecta, one after the other. The first is used, as
# in the cross-check table; any other second model of one mass is refused.
K10_SECOND_MODELS = {(0.0001, 6.0)}
# Limongi & Chieffi 2018: the letter after the mass in a model's name is the
# initial [Fe/H]; the set-R remnant masses are columns 15-18 of the remnant
# table, in the same order.
LC18_FEH = {"a": 0, "b": -1, "c": -2, "d": -3}
LC18_REMNANT_COLUMN = {"a": 14, "b": 15, "c": 16, "d": 17}
VELOCITIES = ["000", "150", "300"]

# Tolerances, each with the reason for its size.
# Ejecta plus remnant against the initial mass, relative to the mass. K10's
# final masses have 3 decimals (up to 5.5e-5 of m); LC18's 13-25 Msun
# explosions fall short by 0.004-0.013 Msun (up to 6.7e-4 of m) on every
# model, far more than the rounding of their 5 digits, while its winds-only
# models close to 1.4e-5.
TOL_CLOSURE = 1e-3
# A source's initial composition must add up to 1 within this before it is
# normalised (LC18's "initial" column adds up to 1.00006).
TOL_X0_SUM = 1e-4
# Two routes to one element mass of a source (isotopes against the authors'
# element file; column 7 against columns 6 + 8): relative, with an absolute
# floor in Msun for traces.
TOL_ROUTES_REL = 3e-4
TOL_ROUTES_ABS = 1e-9
# The cross-check table gives 4 significant digits: 5e-4 of each number.
TOL_CROSS_REL = 6e-4
TOL_CROSS_ABS = 1e-7
# Two copies of one type Ia table: the same 3 significant digits.
TOL_SNIA_COPIES = 1e-9
# The net yields of a row add up to 0 within this (the format's rule).
TOL_ROW_SUM = 1e-6
# "other" written to close the row against the source's own unlisted metals.
TOL_OTHER = 1e-6
# e x_X + y_X >= 0: a written value may be rounded below 0 by this much.
TOL_RETURNED = 1e-9


class Fault(Exception):
    """A failed check: the text names the file, the line or model, and the fault."""


def fault(where, text):
    raise Fault("%s: %s" % (where, text))


def load_element_tables_module():
    """The generator of the Z = 0.02 element tables: its K10 species-to-element
    rule and its map of K10's unstable species to their stable daughters."""
    path = os.path.join(HERE, "..", "elements", "make_element_tables.py")
    found = importlib.util.spec_from_file_location("make_element_tables", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


sys.dont_write_bytecode = True  # the import below leaves no cache in the source tree
ELEMENT_TABLES = load_element_tables_module()
K10_DECAY = ELEMENT_TABLES.K10_DECAY


def g(x):
    """A grid value as written: the shortest of %.4g (masses 1.25, 120; Z 3.236e-05)."""
    return "%.4g" % x


def number(text, where, what):
    try:
        v = float(text)
    except ValueError:
        fault(where, "%s %r is not a number" % (what, text))
    if not math.isfinite(v):
        fault(where, "%s %r is not a finite number" % (what, text))
    return v


# ---------------------------------------------------------------------------
# A star of a source: what it returns, of what it was made.
# ---------------------------------------------------------------------------
class Star:
    """One model of a source. total: ejected Msun per element (every element
    the source gives); x0: the initial mass fractions per element, normalised
    to 1; m_rem: the source's remnant mass, None where the source gives none."""

    def __init__(self, source, where, m, z, m_rem, total, x0, label):
        self.source, self.where, self.m, self.z, self.m_rem = source, where, m, z, m_rem
        self.total, self.x0, self.label = total, x0, label
        self.ejected = math.fsum(total.values())
        self.e = self.ejected / m
        # Net yield per unit initial mass: ejected minus what the ejected gas
        # held at birth.
        names = set(total) | set(x0)
        self.net = {el: (total.get(el, 0.0) - self.ejected * x0.get(el, 0.0)) / m for el in names}

    def point(self):
        """The star as a row of the set: e, the net yields in SPECIES order
        ("other" closing them to 0), the initial composition in the same order,
        and "other" summed from the unlisted metals themselves."""
        y = [self.net.get(el, 0.0) for el in LISTED]
        y.append(-math.fsum(y))
        x0 = [self.x0.get(el, 0.0) for el in LISTED]
        x0.append(math.fsum(v for el, v in self.x0.items() if el not in LISTED))
        direct = math.fsum(v for el, v in self.net.items() if el not in LISTED)
        return Point(self.e, y, x0, direct, [self.where])


class Point:
    """A row's values, combined linearly when a source is interpolated."""

    def __init__(self, e, y, x0, other_direct, origin):
        self.e, self.y, self.x0, self.other_direct, self.origin = e, y, x0, other_direct, origin

    @staticmethod
    def combine(terms):
        terms = [(w, p) for w, p in terms if w != 0.0]
        e = math.fsum(w * p.e for w, p in terms)
        y = [math.fsum(w * p.y[i] for w, p in terms) for i in range(len(SPECIES))]
        x0 = [math.fsum(w * p.x0[i] for w, p in terms) for i in range(len(SPECIES))]
        od = math.fsum(w * p.other_direct for w, p in terms)
        origin = []
        for _, p in terms:
            origin += [o for o in p.origin if o not in origin]
        return Point(e, y, x0, od, origin)


def weights(grid, x):
    """Linear interpolation on an ascending grid, held constant outside it:
    [(index, weight)]."""
    if x <= grid[0]:
        return [(0, 1.0)]
    if x >= grid[-1]:
        return [(len(grid) - 1, 1.0)]
    for i in range(len(grid) - 1):
        if grid[i] <= x <= grid[i + 1]:
            if x == grid[i]:
                return [(i, 1.0)]
            if x == grid[i + 1]:
                return [(i + 1, 1.0)]
            w = (x - grid[i]) / (grid[i + 1] - grid[i])
            return [(i, 1.0 - w), (i + 1, w)]
    raise AssertionError("grid not ascending")


class Grid:
    """A source as the program will see it: at each of its metallicities a
    piecewise-linear function of mass on that metallicity's own masses (held
    constant beyond them), and between metallicities linear in log10 Z (held
    constant beyond them)."""

    def __init__(self, name, stars_by_z):
        self.name = name
        self.zs = sorted(stars_by_z)
        self.stars = {z: sorted(stars_by_z[z], key=lambda s: s.m) for z in self.zs}
        self.masses = sorted({s.m for z in self.zs for s in self.stars[z]})

    def at(self, m, z):
        terms = []
        for iz, wz in weights([math.log10(v) for v in self.zs], math.log10(z)):
            stars = self.stars[self.zs[iz]]
            for im, wm in weights([s.m for s in stars], m):
                terms.append((wz * wm, stars[im].point()))
        return Point.combine(terms)


# ---------------------------------------------------------------------------
# Readers of the source files. Each names the file and line of a fault.
# ---------------------------------------------------------------------------
def read_lines(path, label):
    try:
        with open(path) as f:
            return f.read().splitlines()
    except OSError as err:
        fault(label, "cannot be read (%s)" % err.strerror)


def k10_element(species):
    if species in K10_DECAY:
        species = K10_DECAY[species]
    return ELEMENT_TABLES._k10_element(species)


def read_k10(sources, z_nominal, name):
    """Karakas 2010, one metallicity: the Stars in the order of the file and
    the notes of what was left out. Columns: 1 M0, 2 Z0, 3 final mass, 4
    species, 6 net yield, 7 mass lost in the wind (the total ejecta), 8 mass
    initially present in the wind, 10 X0."""
    lines = read_lines(os.path.join(sources, name), name)
    models = []  # [m, first line, m_final, {species: (net, wind, initial, x0)}]
    for number_, text in enumerate(lines, 1):
        if text.startswith("#") or not text.strip():
            continue
        where = "%s line %d" % (name, number_)
        p = [x.strip() for x in text.split(",")]
        if len(p) < 12:
            fault(where, "%d columns, not the 12 of the table" % len(p))
        m = number(p[0], where, "initial mass")
        z = number(p[1], where, "metallicity")
        if z != z_nominal:
            fault(where, "metallicity %s in a file of Z = %s" % (p[1], g(z_nominal)))
        m_final = number(p[2], where, "final mass")
        sp = p[3]
        # A model is a run of lines of one mass in which no species comes twice.
        if not models or models[-1][0] != m or sp in models[-1][3]:
            if models and m < models[-1][0]:
                fault(where, "model m=%s after m=%s: the masses must ascend" % (g(m), g(models[-1][0])))
            if not 0.0 < m_final < m:
                fault(where, "final mass %s of the model m=%s is not in (0, m)" % (p[2], g(m)))
            models.append([m, number_, m_final, {}])
        model = models[-1]
        if m_final != model[2]:
            fault(where, "final mass %s differs from %s of the model's first line" % (p[2], g(model[2])))
        model[3][sp] = tuple(number(p[i], where, "column %d" % (i + 1)) for i in (6, 7, 8, 10))
    if not models:
        fault(name, "holds no model")
    notes, kept = [], []
    for model in models:
        if kept and kept[-1][0] == model[0]:
            where = "%s line %d" % (name, model[1])
            if (z_nominal, model[0]) not in K10_SECOND_MODELS:
                fault(where, "a second model of m=%s" % g(model[0]))
            notes.append("K10 at Z = %s gives two models of %s Msun (final masses %s and %s): the first, the "
                         "one of the cross-check table, is used" % (g(z_nominal), g(model[0]), g(kept[-1][2]),
                                                                   g(model[2])))
            continue
        kept.append(model)
    first = kept[0]
    stars = []
    for m, line, m_final, species in kept:
        where = "%s line %d: model m=%s Z=%s" % (name, line, g(m), g(z_nominal))
        missing = [s for s in first[3] if s not in species]
        extra = [s for s in species if s not in first[3]]
        if missing or extra:
            fault(where, "species %s missing%s (the model m=%s has %d species)" % (
                " ".join(missing) or "none", (", %s not expected" % " ".join(extra)) if extra else "",
                g(first[0]), len(first[3])))
        total, stable, x0, col6, col8 = {}, {}, {}, {}, {}
        for sp, (net, wind, initial, x) in species.items():
            if sp == "n":  # free neutrons are not part of the gas returned
                continue
            el = k10_element(sp)
            total[el] = total.get(el, 0.0) + wind
            if sp not in K10_DECAY and sp != "g":
                stable[el] = stable.get(el, 0.0) + wind
            col6[el] = col6.get(el, 0.0) + net
            col8[el] = col8.get(el, 0.0) + initial
            x0[el] = x0.get(el, 0.0) + x
        for el in LISTED:
            if el not in total and el not in K10_ABSENT:
                fault(where, "no species of %s" % el)
        x0 = normalised(x0, where)
        star = Star("K10", where, m, z_nominal, m_final, total, x0, "K10 m=%s Z=%s" % (g(m), g(z_nominal)))
        star.second_route = {el: col6[el] + col8[el] for el in col6}
        star.stable = stable
        star.source_net = col6
        stars.append(star)
    return stars, notes


def normalised(x0, where):
    s = math.fsum(x0.values())
    if abs(s - 1.0) > TOL_X0_SUM:
        fault(where, "the initial mass fractions add up to %.6f, not 1 (allowed %g)" % (s, TOL_X0_SUM))
    return {el: v / s for el, v in x0.items()}


LC18_NAME = re.compile(r"^(\d{3})([abcd])(\d{3})$")
LC18_ISOTOPE = re.compile(r"^([A-Z][a-z]?)(\d*)$")


def read_lc18_blocks(sources, name):
    """Limongi & Chieffi 2018 yield file: {(letter, velocity): block}, a block
    holding the masses, the header line, and its rows [(line, name, initial,
    [Msun per mass])] in file order."""
    lines = read_lines(os.path.join(sources, name), name)
    blocks, block = {}, None
    for number_, text in enumerate(lines, 1):
        p = text.split()
        if not p:
            continue
        where = "%s line %d" % (name, number_)
        if p[0] == "ele":
            models = [LC18_NAME.match(h) for h in p[4:]]
            if not models or None in models:
                fault(where, "model names must read mmm + a-d + vvv (013a000)")
            keys = {(mo.group(2), mo.group(3)) for mo in models}
            if len(keys) != 1:
                fault(where, "one block mixes metallicities or velocities")
            key = keys.pop()
            masses = [float(mo.group(1)) for mo in models]
            for a, b in zip(masses, masses[1:]):
                if not b > a:
                    fault(where, "mass %s after %s: the masses must ascend" % (g(b), g(a)))
            if key in blocks:
                fault(where, "a second block of %s%s" % key)
            block = {"masses": masses, "line": number_, "rows": []}
            blocks[key] = block
            continue
        if block is None:
            fault(where, "a row before the first header line")
        if len(p) != 4 + len(block["masses"]):
            fault(where, "%d columns, the block's header has %d" % (len(p), 4 + len(block["masses"])))
        values = [number(v, where, "yield") for v in p[4:]]
        block["rows"].append((number_, p[0], number(p[3], where, "initial abundance"), values))
    if not blocks:
        fault(name, "holds no block")
    return blocks


def read_lc18_remnants(sources):
    """{(mass, velocity): [set-R remnant at [Fe/H] = 0, -1, -2, -3], line}."""
    out = {}
    for number_, text in enumerate(read_lines(os.path.join(sources, LC18_REMNANTS), LC18_REMNANTS), 1):
        p = text.split()
        if len(p) != 18 or not re.fullmatch(r"\d+", p[0]):
            continue
        where = "%s line %d" % (LC18_REMNANTS, number_)
        out[(float(p[0]), p[1])] = ([number(v, where, "remnant mass") for v in p[2:]], number_)
    return out


def read_lc18(sources):
    """{velocity: [Stars]} from the isotopic file, with the remnants and the
    element file's totals (the second route) attached."""
    iso = read_lc18_blocks(sources, LC18_ISO)
    ele = read_lc18_blocks(sources, LC18_ELE)
    remnants = read_lc18_remnants(sources)
    out = {v: [] for v in VELOCITIES}
    for letter in LC18_FEH:
        for v in VELOCITIES:
            if (letter, v) not in iso:
                fault(LC18_ISO, "no block of [Fe/H] = %d, v = %s km/s" % (LC18_FEH[letter], int(v)))
            block = iso[(letter, v)]
            eblock = ele.get((letter, v))
            if eblock is None:
                fault(LC18_ELE, "no block of [Fe/H] = %d, v = %s km/s" % (LC18_FEH[letter], int(v)))
            head = "%s line %d" % (LC18_ISO, block["line"])
            if eblock["masses"] != block["masses"]:
                fault("%s line %d" % (LC18_ELE, eblock["line"]), "masses differ from %s" % head)
            x0, names = {}, set()
            for line, name, initial, _ in block["rows"]:
                mo = LC18_ISOTOPE.match(name)
                if not mo:
                    fault("%s line %d" % (LC18_ISO, line), "%r is not an isotope name" % name)
                if name in names:
                    fault("%s line %d" % (LC18_ISO, line), "isotope %s twice in the block" % name)
                names.add(name)
                x0[mo.group(1)] = x0.get(mo.group(1), 0.0) + initial
            present = set(x0)
            for el in LISTED:
                if el not in present:
                    fault(head, "no isotope of %s in the block" % el)
            x0 = normalised(x0, head)
            etotals = [{} for _ in block["masses"]]
            for line, name, _, values in eblock["rows"]:
                for j, val in enumerate(values):
                    etotals[j][name] = etotals[j].get(name, 0.0) + val
            for j, m in enumerate(block["masses"]):
                model = "%03d%s%s" % (m, letter, v)
                where = "%s line %d: model %s" % (LC18_ISO, block["line"], model)
                total = {}
                for line, name, _, values in block["rows"]:
                    el = LC18_ISOTOPE.match(name).group(1)
                    total[el] = total.get(el, 0.0) + values[j]
                if (m, v) not in remnants:
                    fault(LC18_REMNANTS, "no remnant of the model %s" % model)
                rem = remnants[(m, v)][0][LC18_REMNANT_COLUMN[letter] - 2]
                # -1 marks a star the authors expect to explode as a (pulsational)
                # pair-instability supernova: set R then gives its winds only.
                m_rem = None if rem == -1.0 else rem
                z_label = float(g(math.fsum(x for el, x in x0.items() if el not in ("H", "He"))))
                star = Star("LC18", where, m, z_label, m_rem, total, x0,
                            "LC18 %s ([Fe/H] = %d, v = %d km/s)" % (model, LC18_FEH[letter], int(v)))
                star.second_route = etotals[j]
                star.stable = total
                star.second_route_where = "%s line %d" % (LC18_ELE, eblock["line"])
                star.feh, star.v = LC18_FEH[letter], v
                out[v].append(star)
    return out


def read_cross_table(sources):
    """{(m, Z): (line, m_final, {element: Msun}, {element: X0})}."""
    out, cur = {}, None
    for number_, text in enumerate(read_lines(os.path.join(sources, CROSS_STARS), CROSS_STARS), 1):
        where = "%s line %d" % (CROSS_STARS, number_)
        if text.startswith("H Table:"):
            mo = re.match(r"H Table: \(M=([^,]+),Z=([^)]+)\)", text)
            if not mo:
                fault(where, "a table line must read H Table: (M=..,Z=..)")
            key = (number(mo.group(1), where, "mass"), number(mo.group(2), where, "metallicity"))
            cur = [number_, None, {}, {}]
            out[key] = cur
        elif text.startswith("H Mfinal:") and cur is not None:
            cur[1] = number(text.split(":")[1], where, "final mass")
        elif text.startswith("&") and not text.startswith("&Isotopes") and cur is not None:
            p = [x.strip() for x in text.strip().split("&") if x.strip()]
            el = p[0].split("-")[0]
            cur[2][el] = cur[2].get(el, 0.0) + number(p[1], where, "yield")
            cur[3][el] = cur[3].get(el, 0.0) + number(p[2], where, "X0")
    return out


def sn_element(isotope):
    mo = re.match(r"([A-Za-z]+)", isotope)
    return mo.group(1).capitalize()


def read_isotope_folder(sources, folder):
    """{isotope: Msun} from a folder of one file per element."""
    path = os.path.join(sources, folder)
    if not os.path.isdir(path):
        fault(folder, "is not a folder of the sources")
    out = {}
    for fname in sorted(os.listdir(path)):
        if not fname.endswith(".dat"):
            continue
        for number_, text in enumerate(read_lines(os.path.join(path, fname), folder + "/" + fname), 1):
            if text.startswith("#") or not text.strip():
                continue
            where = "%s/%s line %d" % (folder, fname, number_)
            p = text.split()
            if len(p) != 2:
                fault(where, "a row must be an isotope and its mass")
            out[p[0].lower()] = (number(p[1], where, "mass"), where)
    return out


def read_ampersand_table(sources, name):
    """([Z of each column], {isotope: ([Msun per column], where)})."""
    zs, out = None, {}
    for number_, text in enumerate(read_lines(os.path.join(sources, name), name), 1):
        where = "%s line %d" % (name, number_)
        p = [x.strip() for x in text.strip().split("&") if x.strip()]
        if text.startswith("&Isotopes"):
            zs = [number(h.split("=")[1], where, "metallicity") for h in p[1:]]
        elif text.startswith("&"):
            if zs is None:
                fault(where, "a row before the &Isotopes line")
            if len(p) != 1 + len(zs):
                fault(where, "%d values, the header has %d metallicities" % (len(p) - 1, len(zs)))
            out[p[0].replace("-", "").lower()] = ([number(v, where, "mass") for v in p[1:]], where)
    if zs is None:
        fault(name, "has no &Isotopes line")
    return zs, out


# ---------------------------------------------------------------------------
# Checks on the source models.
# ---------------------------------------------------------------------------
class Worst:
    """The largest deviation met by a check, and where."""

    def __init__(self):
        self.value, self.where = 0.0, "-"

    def see(self, value, where):
        if value > self.value:
            self.value, self.where = value, where


def close(a, b, rel, absolute):
    return abs(a - b) <= max(rel * max(abs(a), abs(b)), absolute)


def check_star(star, measures):
    # Ejecta plus remnant equal the initial mass.
    if star.m_rem is not None:
        d = abs(star.ejected + star.m_rem - star.m) / star.m
        measures["closure_" + star.source].see(d, star.label)
        if d > TOL_CLOSURE:
            fault(star.where, "ejecta %.6g + remnant %.6g = %.6g Msun, not the initial mass %s (allowed %g of it)"
                  % (star.ejected, star.m_rem, star.ejected + star.m_rem, g(star.m), TOL_CLOSURE))
    else:
        measures["no_remnant"].append(star.label)
    if not 0.0 <= star.e <= 1.0:
        fault(star.where, "ejected fraction %.6g is not in [0, 1]" % star.e)
    # No species returns less than nothing at the source's own composition.
    for el, v in sorted(star.total.items()):
        if v < -TOL_RETURNED * star.m:
            fault(star.where, "%s ejected %.6g Msun, less than nothing" % (el, v))
    # The listed elements and the rest equal the metals, by two routes: the
    # totals here against the source's second set of numbers (LC18: its own
    # element file; K10: net yield plus the mass initially present).
    second = star.second_route
    where2 = getattr(star, "second_route_where", star.where)
    metals = [el for el in star.total if el not in ("H", "He")]
    absent = K10_ABSENT if star.source == "K10" else set()
    checks = [(el, star.total.get(el, 0.0), second.get(el, 0.0)) for el in LISTED[2:] if el not in absent]
    checks.append(("other", math.fsum(star.total[el] for el in metals if el not in LISTED),
                   math.fsum(v for el, v in second.items() if el not in LISTED)))
    checks.append(("all metals", math.fsum(star.total[el] for el in metals),
                   math.fsum(v for el, v in second.items() if el not in ("H", "He"))))
    for what, a, b in checks:
        measures["routes_" + star.source].see(abs(a - b) / max(abs(b), 1e-30) if abs(b) > TOL_ROUTES_ABS else 0.0,
                                             "%s, %s" % (star.label, what))
        if not close(a, b, TOL_ROUTES_REL, TOL_ROUTES_ABS):
            fault(star.where, "%s: %.6g Msun from the isotopes, %.6g Msun from %s (allowed %g of it)"
                  % (what, a, b, where2 if star.source == "LC18" else "columns 6 + 8", TOL_ROUTES_REL))
    if star.source == "LC18":
        # Not a check: the element file's He exceeds the isotopes' (up to 0.23 %).
        measures["he_LC18"].see(abs(second["He"] - star.total["He"]) / star.total["He"], star.label)
    if star.source == "K10":
        # Not a check: how much the decays of the short-lived species move an element.
        for el in LISTED:
            if star.total.get(el, 0.0) > 0.0:
                measures["decay_K10"].see(abs(star.total[el] - star.stable.get(el, 0.0)) / star.total[el],
                                          "%s, %s" % (star.label, el))
        # Our net yields (column 7 less the ejecta times X0) against column 6.
        for el, net in star.source_net.items():
            ours = star.net[el] * star.m
            measures["net_K10"].see(abs(ours - net) / star.m, "%s, %s" % (star.label, el))
            if abs(ours - net) > 2e-5 * star.m:
                fault(star.where, "net yield of %s %.6g Msun from columns 7 and 10, %.6g Msun in column 6"
                      % (el, ours, net))


def check_cross(stars, cross, measures):
    """The combined table of another code as a second sum, where both have a
    model: K10 at its own metallicities and masses, LC18 (v = 0) likewise. That
    table holds K10's stable species only (no decays, no pseudo-species g), so
    K10 is compared by the same sums; LC18's file is decayed already."""
    n = 0
    for s in stars:
        key = (s.m, s.z)
        if key not in cross:
            continue
        line, m_final, total, _ = cross[key]
        where = "%s line %d" % (CROSS_STARS, line)
        n += 1
        mine = {el: s.stable.get(el, 0.0) for el in LISTED}
        mine["other"] = math.fsum(v for el, v in s.stable.items() if el not in LISTED)
        mine["total"] = math.fsum(s.stable.values())
        theirs = {el: total.get(el, 0.0) for el in LISTED}
        theirs["other"] = math.fsum(v for el, v in total.items() if el not in LISTED)
        theirs["total"] = math.fsum(total.values())
        for what in mine:
            a, b = mine[what], theirs[what]
            big = max(abs(a), abs(b))
            dev = abs(a - b) / big if big > TOL_CROSS_ABS * s.m else 0.0
            measures["cross_" + s.source].see(dev, "%s, %s" % (s.label, what))
            if not close(a, b, TOL_CROSS_REL, TOL_CROSS_ABS * s.m):
                fault(where, "%s of %s: %.6g Msun here, %.6g Msun in the cross-check table (allowed %g of it)"
                      % (what, s.label, a, b, TOL_CROSS_REL))
        # Its final mass: K10's own, and for LC18 the initial mass less the ejecta.
        rem = s.m - s.ejected
        measures["cross_remnant"].see(abs(rem - m_final) / s.m, s.label)
        if abs(rem - m_final) > TOL_CLOSURE * s.m:
            fault(where, "final mass of %s: %.6g Msun here, %.6g Msun in the cross-check table"
                  % (s.label, rem, m_final))
    return n


# ---------------------------------------------------------------------------
# The sets.
# ---------------------------------------------------------------------------
class StarsSet:
    def __init__(self, name, title, sources, notes, zs, masses, rows, gap=None):
        self.name, self.title, self.sources, self.notes = name, title, sources, notes
        self.species, self.zs, self.masses, self.rows = SPECIES, zs, masses, rows
        self.gap = gap  # the highest mass of the AGB source and the lowest of the massive one
        self.kind = "stars.dat"


class SniaSet:
    def __init__(self, name, title, sources, notes, zs, rows):
        self.name, self.title, self.sources, self.notes = name, title, sources, notes
        self.species, self.zs, self.masses, self.rows = SNIA_SPECIES, zs, None, rows
        self.kind = "snia.dat"


def join_sources(k10, lc18):
    """One rectangular grid of all masses and metallicities of the two sources;
    each row from the source that covers its mass, evaluated by that source's
    own interpolation (see Grid)."""
    zs = sorted(set(k10.zs) | set(lc18.zs))
    masses = sorted(set(k10.masses) | set(lc18.masses))
    rows = []
    for z in zs:
        for m in masses:
            source = k10 if m <= k10.masses[-1] else lc18
            p = source.at(m, z)
            p.z, p.m = z, m
            rows.append(p)
    return zs, masses, rows


def check_rows(st, where_of, measures):
    """The checks of every written row: the net yields add up to 0; 0 <= e <= 1;
    e x0 + y >= 0 at the source's initial composition (at a metallicity or mass
    between the source's models, that composition interpolated as the yields
    are); other against the source's own unlisted metals."""
    for i, r in enumerate(st.rows):
        where = where_of(i, r)
        s = math.fsum(r.y)
        measures["row_sum"].see(abs(s), "%s z=%s m=%s" % (st.name, g(r.z), g(r.m)))
        if abs(s) > TOL_ROW_SUM:
            fault(where, "the net yields add up to %.3g, not 0 (allowed %g)" % (s, TOL_ROW_SUM))
        if not 0.0 <= r.e <= 1.0:
            fault(where, "ejected fraction %.7g is not in [0, 1]" % r.e)
        for sp, y, x in zip(SPECIES, r.y, r.x0):
            f = r.e * x + y
            measures["returned"].see(-f, "%s z=%s m=%s %s" % (st.name, g(r.z), g(r.m), sp))
            if f < -TOL_RETURNED:
                fault(where, "%s: e x0 + y = %.3g at the source's initial composition, less than nothing" % (sp, f))
        d = abs(r.y[-1] - r.other_direct)
        measures["other"].see(d, "%s z=%s m=%s" % (st.name, g(r.z), g(r.m)))
        if d > TOL_OTHER:
            fault(where, "other %.7g closes the row, the source's unlisted metals give %.7g (allowed %g)"
                  % (r.y[-1], r.other_direct, TOL_OTHER))


def rounded(x):
    return float("%.6e" % x)


def round_rows(rows):
    """The values as written: 7 significant digits, "other" closing the rounded
    net yields of the row."""
    for r in rows:
        r.e = rounded(r.e)
        y = [rounded(v) for v in r.y[:-1]]
        r.y = y + [rounded(-math.fsum(y))]


# ---------------------------------------------------------------------------
# The text of a set, and a reader of it (the format of README.md).
# ---------------------------------------------------------------------------
def keyword(key, value):
    return "%-9s %s\n" % (key, value)


def stars_text(st):
    out = ["# Yield set %s: stars.dat, written by data/yields/make_yield_sets.py (see data/yields/README.md).\n"
           % st.name,
           "# Rows: z m ejected, then the net yield of each species per unit initial mass; a star of\n",
           "# initial mass m born from gas of mass fractions x returns e x_X + y_X of its mass as X.\n",
           keyword("set", st.name), keyword("title", st.title)]
    out += [keyword("source", s) for s in st.sources]
    out += [keyword("note", s) for s in st.notes]
    out += [keyword("species", " ".join(st.species)), keyword("z", " ".join(g(z) for z in st.zs)),
            keyword("mass", " ".join(g(m) for m in st.masses))]
    for i, r in enumerate(st.rows):
        if i % len(st.masses) == 0:
            out.append("\n# z = %s\n" % g(r.z))
        out.append("%-9s %-5s %.6e %s\n" % (g(r.z), g(r.m), r.e, " ".join("%13.6e" % v for v in r.y)))
    return "".join(out)


def snia_text(st):
    out = ["# Yield set %s: snia.dat, written by data/yields/make_yield_sets.py (see data/yields/README.md).\n"
           % st.name,
           "# Rows: z, then the mass of each species ejected by one type Ia supernova (Msun).\n",
           keyword("set", st.name), keyword("title", st.title)]
    out += [keyword("source", s) for s in st.sources]
    out += [keyword("note", s) for s in st.notes]
    out += [keyword("species", " ".join(st.species)), keyword("z", " ".join(g(z) for z in st.zs))]
    for r in st.rows:
        out.append("%-9s %s\n" % (g(r.z), " ".join("%.6e" % v for v in r.masses)))
    return "".join(out)


def solar_symbols():
    """The element symbols with a solar abundance in data/solar_abundances.dat."""
    symbols = {"H"}
    for text in read_lines(SOLAR_FILE, "solar_abundances.dat"):
        p = text.split()
        if len(p) == 3 and not text.startswith("#"):
            symbols.add(p[0])
    return symbols


class ReadRow:
    pass


def read_set_file(text, label, folder_name, kind):
    """Read a stars.dat or snia.dat as the program will, refusing what the
    format does not allow. label names the file in messages."""
    keys = ["set", "title", "source", "note", "species", "z"] + (["mass"] if kind == "stars.dat" else [])
    values = {k: [] for k in keys}
    rows = []
    order = 0
    for number_, line in enumerate(text.splitlines(), 1):
        if line.startswith("#") or not line.strip():
            continue
        where = "%s line %d" % (label, number_)
        head = line.split(None, 1)
        key = head[0]
        if order < len(keys) and not re.match(r"^[-+.\d]", key):
            if key not in keys:
                fault(where, "unknown keyword %r (the keywords: %s)" % (key, " ".join(keys)))
            k = keys.index(key)
            repeatable = key in ("source", "note")
            if k < order or (k == order and values[key] and not repeatable):
                fault(where, "keyword %s out of order (the order: %s)" % (key, " ".join(keys)))
            for skipped in keys[order:k]:
                if skipped not in ("note",) and not values[skipped]:
                    fault(where, "keyword %s missing before %s" % (skipped, key))
            order = k
            values[key].append((head[1].strip() if len(head) > 1 else "", where))
            continue
        if order != len(keys) - 1 or not values[keys[-1]]:
            fault(where, "a data row before the keyword line %s" % keys[-1])
        rows.append((line.split(), where))
    for k in keys:
        if k != "note" and not values[k]:
            fault(label, "no keyword line %s" % k)
        if k == "note":
            continue
        if not values[k][0][0]:
            fault(values[k][0][1], "keyword %s without a value" % k)
    name, where = values["set"][0]
    if name != folder_name:
        fault(where, "set %s in the folder %s: the set's name is its folder's name" % (name, folder_name))
    species, where = values["species"][0]
    species = species.split()
    twice = sorted({sp for sp in species if species.count(sp) > 1})
    if twice:
        fault(where, "species %s twice" % " ".join(twice))
    if kind == "stars.dat" and species[:2] != ["H", "He"]:
        fault(where, "the species must start with H He")
    if species[-1] != "other" or "other" in species[:-1]:
        fault(where, "the last species must be other, and only the last")
    known = solar_symbols()
    for sp in species[:-1]:
        if sp not in known:
            fault(where, "species %s has no solar abundance in data/solar_abundances.dat" % sp)
    grids = {}
    for k in ("z", "mass") if kind == "stars.dat" else ("z",):
        text_, where = values[k][0]
        grid = [number(v, where, k) for v in text_.split()]
        for v in grid:
            if not v > 0.0:
                fault(where, "%s %s is not > 0" % (k, g(v)))
        for a, b in zip(grid, grid[1:]):
            if not b > a:
                fault(where, "%s %s after %s: the %s must ascend strictly" % (k, g(b), g(a), k))
        grids[k] = grid
    zs = grids["z"]
    masses = grids.get("mass")
    lead = 3 if kind == "stars.dat" else 1
    expected = [(z, m) for z in zs for m in masses] if masses else [(z, None) for z in zs]
    if len(rows) != len(expected):
        fault(label, "%d data rows, the grid has %d (%d metallicities%s)" % (
            len(rows), len(expected), len(zs), " x %d masses" % len(masses) if masses else ""))
    out = []
    for (tokens, where), (z, m) in zip(rows, expected):
        if len(tokens) != lead + len(species):
            fault(where, "%d numbers, not %d (%s%s)" % (len(tokens), lead + len(species),
                                                       "z m ejected" if masses else "z",
                                                       " and %d species" % len(species)))
        v = [number(t, where, "value") for t in tokens]
        r = ReadRow()
        r.z = v[0]
        if v[0] != z:
            fault(where, "z %s where the grid has %s" % (tokens[0], g(z)))
        if masses:
            if v[1] != m:
                fault(where, "mass %s where the grid has %s" % (tokens[1], g(m)))
            r.m, r.e, r.y = v[1], v[2], v[3:]
            if not 0.0 <= r.e <= 1.0:
                fault(where, "ejected fraction %s is not in [0, 1]" % tokens[2])
            s = math.fsum(r.y)
            if abs(s) > TOL_ROW_SUM:
                fault(where, "the net yields add up to %.3g, not 0 (allowed %g)" % (s, TOL_ROW_SUM))
        else:
            r.masses = v[1:]
            for sp, x in zip(species, r.masses):
                if x < 0.0:
                    fault(where, "%s %s Msun is negative" % (sp, g(x)))
        r.where = where
        out.append(r)
    result = ReadRow()
    result.name, result.species, result.zs, result.masses, result.rows = name, species, zs, masses, out
    result.title = values["title"][0][0]
    result.sources = [v for v, _ in values["source"]]
    result.notes = [v for v, _ in values["note"]]
    return result


# ---------------------------------------------------------------------------
# IMF integrals, the sanity figures of README.md.
# ---------------------------------------------------------------------------
IMF_SEGMENTS = [(0.1, 0.5, 0.3), (0.5, 100.0, 1.3)]  # mass-weighted IMF(m) ~ m^-x


def imf_coefficients(segments):
    """[(lo, hi, x, c)] with IMF(m) = c m^-x continuous and of integral 1."""
    cs, c = [], 1.0
    for i, (lo, hi, x) in enumerate(segments):
        if i:
            c *= lo ** (x - segments[i - 1][2])
        cs.append(c)
    total = math.fsum(c * power_integral(lo, hi, -x) for c, (lo, hi, x) in zip(cs, segments))
    return [(lo, hi, x, c / total) for c, (lo, hi, x) in zip(cs, segments)]


def power_integral(a, b, p):
    """The integral of m^p from a to b."""
    if p == -1.0:
        return math.log(b / a)
    return (b ** (p + 1.0) - a ** (p + 1.0)) / (p + 1.0)


def imf_integral(masses, values, lo, hi, segments):
    """The integral of the piecewise-linear function values(masses) (held
    constant outside the grid) times IMF(m) from lo to hi, in closed form."""
    knots = sorted({lo, hi} | {m for m in masses if lo < m < hi} | {a for a, _, _, _ in segments if lo < a < hi})
    total = []
    for a, b in zip(knots, knots[1:]):
        mid = 0.5 * (a + b)
        fa = value_at(masses, values, a)
        fb = value_at(masses, values, b)
        slope = (fb - fa) / (b - a)
        for s_lo, s_hi, x, c in segments:
            if s_lo <= mid <= s_hi:
                # f(m) = fa + slope (m - a) on [a, b]
                total.append(c * ((fa - slope * a) * power_integral(a, b, -x) + slope * power_integral(a, b, 1.0 - x)))
    return math.fsum(total)


def value_at(masses, values, m):
    return math.fsum(w * values[i] for i, w in weights(masses, m))


def set_at_z(st, z):
    """The rows of a set evaluated at metallicity z by the program's rule:
    {species: [value at each mass]} and the ejected fraction."""
    logs = [math.log10(v) for v in st.zs]
    nm = len(st.masses)
    out = {"e": [0.0] * nm}
    for sp in st.species:
        out[sp] = [0.0] * nm
    for iz, w in weights(logs, math.log10(z)):
        for im in range(nm):
            r = st.rows[iz * nm + im]
            out["e"][im] += w * r.e
            for k, sp in enumerate(st.species):
                out[sp][im] += w * r.y[k]
    return out


def imf_figures(st):
    segments = imf_coefficients(IMF_SEGMENTS)
    figures = {}
    for z in (0.0001, 0.004, 0.02):
        v = set_at_z(st, z)
        figures[z] = {sp: imf_integral(st.masses, v[sp], 1.0, 100.0, segments) for sp in ("O", "Mg", "Fe")}
        figures[z]["e"] = imf_integral(st.masses, v["e"], 1.0, 100.0, segments)
    return figures


# ---------------------------------------------------------------------------
# Building everything.
# ---------------------------------------------------------------------------
GAP_NOTE = ("no source covers 6.5-13 Msun: the program's linear interpolation in mass between the "
            "rows of 6.5 Msun (AGB) and 13 Msun (core collapse) is what these stars get")


def build_stars_sets(sources, measures):
    k10_stars, k10_notes = [], []
    for z, name in K10_FILES:
        stars, notes = read_k10(sources, z, name)
        k10_stars += stars
        k10_notes += notes
    lc18 = read_lc18(sources)
    cross = read_cross_table(sources)
    for s in k10_stars + [s for v in VELOCITIES for s in lc18[v]]:
        check_star(s, measures)
    measures["cross_models"] = check_cross(k10_stars + lc18["000"], cross, measures)
    k10 = Grid("K10", group_by_z(k10_stars))
    sets = []
    for v in VELOCITIES:
        grid = Grid("LC18", group_by_z(lc18[v]))
        zs, masses, rows = join_sources(k10, grid)
        name = "K10+LC18R-v%d" % int(v)
        notes = stars_notes(k10, k10_notes, grid)
        st = StarsSet(name,
                      "AGB stars of Karakas 2010 and massive stars of Limongi & Chieffi 2018 set R at %d km/s: "
                      "net yields at %d metallicities" % (int(v), len(zs)),
                      ["Karakas 2010, MNRAS 403, 1413 (1-6.5 Msun; Z = 0.0001, 0.004, 0.008, 0.02)",
                       "Limongi & Chieffi 2018, ApJS 237, 13 (set R, v = %d km/s; 13-120 Msun; "
                       "[Fe/H] = 0, -1, -2, -3)" % int(v)],
                      notes, zs, masses, rows, (k10.masses[-1], grid.masses[0]))
        check_rows(st, lambda i, r, st=st: "%s row z=%s m=%s (from %s)" % (st.name, g(r.z), g(r.m),
                                                                            "; ".join(r.origin)), measures)
        round_rows(st.rows)
        sets.append(st)
    return sets


def group_by_z(stars):
    out = {}
    for s in stars:
        out.setdefault(s.z, []).append(s)
    return out


def stars_notes(k10, k10_notes, lc18):
    notes = []
    for z in k10.zs:
        have = [s.m for s in k10.stars[z]]
        inside = [g(m) for m in k10.masses if m not in have and have[0] < m < have[-1]]
        beyond = [g(m) for m in k10.masses if m not in have and not have[0] < m < have[-1]]
        text = []
        if inside:
            text.append("%s Msun interpolated in mass on its own grid" % ", ".join(inside))
        if beyond:
            text.append("%s Msun held at its nearest model" % ", ".join(beyond))
        if text:
            notes.append("K10 at Z = %s: %s" % (g(z), "; ".join(text)))
    notes += k10_notes
    notes.append(GAP_NOTE)
    notes.append("stars below %s Msun get the %s Msun row, stars above %s Msun the %s Msun row "
                 "(the program holds the grid's ends)" % (g(k10.masses[0]), g(k10.masses[0]),
                                                          g(lc18.masses[-1]), g(lc18.masses[-1])))
    notes.append("K10 has no Ca (nor Cl, Ar, K, Ti, V, Cr, Mn): its stars return the Ca they were born with "
                 "(net yield 0)")
    notes.append("set R: stars above 25 Msun collapse to black holes and return their winds only")
    pisn = sorted({"%s" % s.label.split()[1] for z in lc18.zs for s in lc18.stars[z] if s.m_rem is None})
    if pisn:
        notes.append("no remnant given for %s (a pair-instability supernova expected): winds only, the rest "
                     "kept" % ", ".join(pisn))
    notes.append("net yields against each source's initial composition: K10 column X0 (scaled solar), LC18 "
                 "its 'initial' column (alpha-enhanced below [Fe/H] = 0: [O/Fe] = +0.55); each source "
                 "interpolated in log10 Z on its own metallicities and held constant beyond them")
    return notes


def build_snia_sets(sources, measures):
    w7_folder = read_isotope_folder(sources, W7_FOLDER)
    w7_zs, w7_table = read_ampersand_table(sources, W7_TABLE)
    n100_folder = read_isotope_folder(sources, N100_FOLDER)
    n100_zs, n100_table = read_ampersand_table(sources, N100_TABLE)
    # W7: two copies of Iwamoto et al. 1999, Table 3. They differ at Fe-58
    # only, where the table of one column gives 3.03e-4, a misprint of the
    # 3.03e-3 that the folder copy and the published table give: the folder
    # copy is used.
    known = {"fe58"}
    compare_copies(w7_folder, {k: (v[0][0], v[1]) for k, v in w7_table.items()}, known, "W7", measures)
    w7 = SniaSet("W7", "type Ia supernova W7 (Chandrasekhar-mass deflagration) of Iwamoto et al. 1999, after decay",
                 ["Iwamoto et al. 1999, ApJS 125, 439 (Table 3, W7)"],
                 ["one metallicity: the solar composition of the model, held at every Z",
                  "two copies of Table 3 agree on every isotope but Fe-58, where one has 3.03e-4, a misprint "
                  "of the 3.03e-3 of the other and of the published table, which is used"],
                 [0.02], [snia_row(0.02, {k: v for k, (v, _) in w7_folder.items()}, W7_FOLDER)])
    # N100: the table of four columns has the four metallicities; the folder
    # copy is the solar one.
    i02 = n100_zs.index(0.02) if 0.02 in n100_zs else fault(N100_TABLE, "no Z = 0.02 column")
    compare_copies(n100_folder, {k: (v[0][i02], v[1]) for k, v in n100_table.items()}, set(), "N100", measures)
    order = sorted(range(len(n100_zs)), key=lambda i: n100_zs[i])
    for a, b in zip(order, order[1:]):
        if n100_zs[a] == n100_zs[b]:
            fault(N100_TABLE, "metallicity %s twice" % g(n100_zs[a]))
    n100 = SniaSet("N100", "type Ia supernova N100 (delayed detonation) of Seitenzahl et al. 2013 at four metallicities",
                   ["Seitenzahl et al. 2013, MNRAS 429, 1156 (N100, Z = 0.01, 0.1, 0.5, 1 Z_sun)"],
                   ["stable isotopes and those with half-lives above 2 Gyr, at 100 s: the short-lived decayed",
                    "Z as the copy of the table labels the models: 0.0002, 0.002, 0.01, 0.02 (0.01 to 1 times Z_sun = 0.02)"],
                   [n100_zs[i] for i in order],
                   [snia_row(n100_zs[i], {k: v[0][i] for k, v in n100_table.items()}, N100_TABLE) for i in order])
    return [w7, n100]


def compare_copies(a, b, known, model, measures):
    for iso in sorted(set(a) | set(b)):
        if iso in known:
            continue
        # An isotope one copy leaves out is one it has none of.
        (va, wa), (vb, wb) = a.get(iso, (0.0, None)), b.get(iso, (0.0, None))
        dev = abs(va - vb) / max(abs(va), abs(vb)) if max(abs(va), abs(vb)) > 0 else 0.0
        measures["snia_copies"].see(dev, "%s %s" % (model, iso))
        if not close(va, vb, TOL_SNIA_COPIES, 1e-12):
            fault(wb or wa, "%s %s: %.4g Msun here, %.4g Msun in %s"
                  % (model, iso, vb if wb else va, va if wb else vb, wa if wb else "the other copy"))


def snia_row(z, isotopes, where):
    by_el = {}
    for iso, v in isotopes.items():
        el = sn_element(iso)
        by_el[el] = by_el.get(el, 0.0) + v
    for el in ("H", "He"):
        if by_el.get(el, 0.0) != 0.0:
            fault(where, "a type Ia supernova returns no %s, the table gives %.3g Msun" % (el, by_el[el]))
    for el, v in by_el.items():
        if v < 0.0:
            fault(where, "%s %.3g Msun is negative" % (el, v))
    r = ReadRow()
    r.z = z
    r.total = math.fsum(by_el.values())
    listed = [by_el.get(el, 0.0) for el in SNIA_SPECIES[:-1]]
    r.masses = listed + [math.fsum(v for el, v in by_el.items() if el not in SNIA_SPECIES[:-1])]
    r.masses = [rounded(v) for v in r.masses]
    return r


def texts_of(sets):
    out = {}
    for st in sets:
        out[os.path.join(st.name, st.kind)] = stars_text(st) if st.kind == "stars.dat" else snia_text(st)
    return out


def read_back(texts, sets, measures):
    """The files as written, read by the format's reader, give the same
    checks on the rounded numbers."""
    for st in sets:
        rel = os.path.join(st.name, st.kind)
        back = read_set_file(texts[rel], rel, st.name, st.kind)
        if back.species != st.species or back.zs != st.zs or back.masses != st.masses:
            fault(rel, "the species or grid read back differ from those written")
        if st.kind == "stars.dat":
            for r, b in zip(st.rows, back.rows):
                if b.e != r.e or b.y != r.y:
                    fault(b.where, "the numbers read back differ from those written")
                b.x0, b.other_direct, b.z, b.m = r.x0, r.other_direct, r.z, r.m
            copy = StarsSet(st.name, st.title, st.sources, st.notes, st.zs, st.masses, back.rows)
            check_rows(copy, lambda i, r: r.where, measures)
        else:
            for r, b in zip(st.rows, back.rows):
                d = abs(math.fsum(b.masses) - r.total)
                measures["snia_total"].see(d / r.total, "%s z=%s" % (st.name, g(r.z)))
                if d > 1e-6 * r.total:
                    fault(b.where, "the species add up to %.7g Msun, the isotopes to %.7g" % (math.fsum(b.masses), r.total))


def new_measures():
    names = ["closure_K10", "closure_LC18", "routes_K10", "routes_LC18", "net_K10", "cross_K10", "cross_LC18",
             "cross_remnant", "row_sum", "returned", "other", "snia_copies", "snia_total", "he_LC18", "decay_K10"]
    m = {n: Worst() for n in names}
    m["no_remnant"] = []
    return m


def build(sources):
    if not os.path.isdir(sources):
        fault(sources, "is not a folder (give the source tables with --sources)")
    measures = new_measures()
    sets = build_stars_sets(sources, measures) + build_snia_sets(sources, measures)
    texts = texts_of(sets)
    read_back(texts, sets, measures)
    return sets, texts, measures


CHECKS = [  # measure, what, tolerance
    ("closure_K10", "K10: |ejecta + remnant - m| / m", TOL_CLOSURE),
    ("closure_LC18", "LC18: |ejecta + remnant - m| / m", TOL_CLOSURE),
    ("routes_K10", "K10: elements and other, column 7 against 6 + 8", TOL_ROUTES_REL),
    ("routes_LC18", "LC18: elements and other, isotopes against element file", TOL_ROUTES_REL),
    ("net_K10", "K10: net yields against column 6, per Msun", 2e-5),
    ("cross_K10", "cross-check table, K10 models", TOL_CROSS_REL),
    ("cross_LC18", "cross-check table, LC18 models", TOL_CROSS_REL),
    ("cross_remnant", "cross-check table, final masses, of m", TOL_CLOSURE),
    ("row_sum", "rows: |sum of the net yields|", TOL_ROW_SUM),
    ("returned", "rows: -(e x0 + y), largest", TOL_RETURNED),
    ("other", "rows: other against the unlisted metals", TOL_OTHER),
    ("snia_copies", "type Ia: the two copies of a table", TOL_SNIA_COPIES),
    ("snia_total", "type Ia: species against all isotopes", 1e-6),
]


def scaled_solar(z):
    """The mass fractions of a gas of metallicity z with the solar mixture of
    data/solar_abundances.dat (present day) and the solar He."""
    x, zsun = {}, None
    for text in read_lines(SOLAR_FILE, "solar_abundances.dat"):
        p = text.split()
        if p and p[0] == "protosolar":
            break
        if p and p[0] == "present":
            zsun, y = float(p[3]), float(p[2])
        elif len(p) == 3 and not text.startswith("#"):
            x[p[0]] = float(p[2]) * z / zsun
    x["He"] = y
    x["other"] = z - math.fsum(v for el, v in x.items() if el != "He" and el in LISTED)
    x["H"] = 1.0 - y - z
    return x


def negative_returns(st, steps=60):
    """Where a star born from scaled-solar gas would return less than nothing
    of a metal (the sources' compositions differ: K10 destroys O by hot bottom
    burning in proportion to its own O; LC18 starts alpha-enhanced below
    [Fe/H] = 0): {(species, m): (worst e x + y over e x, z)} on a fine z grid."""
    out = {}
    lo, hi = math.log10(st.zs[0]), math.log10(st.zs[-1])
    for k in range(steps + 1):
        z = 10 ** (lo + (hi - lo) * k / steps)
        x, v = scaled_solar(z), set_at_z(st, z)
        for im, m in enumerate(st.masses):
            for sp in SPECIES[2:-1]:
                have = v["e"][im] * x[sp]
                f = have + v[sp][im]
                if f < 0.0 and have > 0.0 and ((sp, m) not in out or f / have < out[(sp, m)][0]):
                    out[(sp, m)] = (f / have, z)
    return out


def gap_shares(st, z):
    """The share of the net O and Fe of the stars above the gap's lower end
    (6.5 Msun) that the stars in the gap (6.5-13 Msun) make, and the
    IMF-integrated net yields above 1 Msun, for the linear interpolation of the
    set and for two other choices: the 6.5 Msun row held to 8 Msun and the 13
    Msun row from 8 Msun on (a step), or the 6.5 Msun row held to 8 Msun and a
    straight line from 8 to 13."""
    segments = imf_coefficients(IMF_SEGMENTS)
    v = set_at_z(st, z)
    ms = st.masses
    lo, hi = st.gap
    i0, i1 = ms.index(lo), ms.index(hi)
    out = {}
    for sp in ("O", "Fe"):
        ys = v[sp]
        choices = {"linear": (ms, ys),
                   "step at 8": (ms[:i0 + 1] + [8.0, 8.0 + 1e-6] + ms[i1:], ys[:i0 + 1] + [ys[i0], ys[i1]] + ys[i1:]),
                   "flat to 8": (ms[:i0 + 1] + [8.0] + ms[i1:], ys[:i0 + 1] + [ys[i0]] + ys[i1:])}
        for name, (mm, yy) in choices.items():
            gap = imf_integral(mm, yy, lo, hi, segments)
            high = imf_integral(mm, yy, lo, 100.0, segments)
            out[(sp, name)] = (gap / high, imf_integral(mm, yy, 1.0, 100.0, segments))
    return out


def report(sets, measures, out):
    def line(text):
        out.write(text + "\n")

    line("check                                                   worst     allowed   where")
    for key, what, tol in CHECKS:
        w = measures[key]
        line("%-55s %.2e  %.0e  %s" % (what, w.value, tol, w.where))
    line("cross-check table: %d models in common" % measures["cross_models"])
    line("not checked: LC18 He, element file against isotopes %.2e (%s); K10 decays move an element by up "
         "to %.2e (%s)" % (measures["he_LC18"].value, measures["he_LC18"].where, measures["decay_K10"].value,
                           measures["decay_K10"].where))
    line("no remnant given (winds only, the rest kept): %s" % ", ".join(
        s.split()[1] for s in measures["no_remnant"]))
    for st in sets:
        if st.kind != "stars.dat":
            continue
        for z, f in imf_figures(st).items():
            line("%s Z=%-6s per Msun formed, stars above 1 Msun: net O %.3e Mg %.3e Fe %.3e, returned %.3f"
                 % (st.name, g(z), f["O"], f["Mg"], f["Fe"], f["e"]))
        for z in (0.0001, 0.02):
            shares = gap_shares(st, z)
            line("%s Z=%-6s 6.5-13 Msun share of the O / Fe above 6.5 Msun: %s" % (st.name, g(z), "; ".join(
                "%s %.1f%% / %.1f%% (net O %.3e, Fe %.3e)" % (name, 100 * shares[("O", name)][0],
                                                              100 * shares[("Fe", name)][0],
                                                              shares[("O", name)][1], shares[("Fe", name)][1])
                for name in ("linear", "step at 8", "flat to 8"))))
        bad = negative_returns(st)
        line("%s: scaled-solar gas, e x + y < 0 at: %s" % (st.name, ", ".join(
            "%s %s Msun (%.2f of e x at Z=%.2g)" % (sp, g(m), r, z) for (sp, m), (r, z) in sorted(bad.items()))
            or "nowhere"))


def verify(folders):
    for folder in folders:
        name = os.path.basename(os.path.normpath(folder))
        found = False
        for kind in ("stars.dat", "snia.dat"):
            path = os.path.join(folder, kind)
            if os.path.exists(path):
                found = True
                read_set_file("\n".join(read_lines(path, path)), os.path.join(name, kind), name, kind)
        if not found:
            fault(folder, "holds neither stars.dat nor snia.dat")
        print("%s: a valid yield set" % name)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--sources", default=DEFAULT_SOURCES, help="the folder of the source tables")
    ap.add_argument("--outdir", default=HERE, help="where the set folders go (default: beside this script)")
    ap.add_argument("--check", action="store_true", help="compare with the files in --outdir, write nothing")
    ap.add_argument("--skip-if-no-sources", action="store_true", help="exit 77 when the source folder is absent")
    ap.add_argument("--verify", nargs="+", metavar="SET_DIR", help="check set folders against the format")
    a = ap.parse_args(argv)
    try:
        if a.verify:
            verify(a.verify)
            return 0
        if a.skip_if_no_sources and not os.path.isdir(a.sources):
            print("%s: no source folder %s: skipped" % (PROGRAM, a.sources))
            return 77
        sets, texts, measures = build(a.sources)
        if a.check:
            for rel, text in texts.items():
                path = os.path.join(a.outdir, rel)
                if not os.path.exists(path):
                    fault(rel, "is not in %s" % a.outdir)
                with open(path) as f:
                    shipped = f.read()
                if shipped != text:
                    a_lines, b_lines = shipped.splitlines(), text.splitlines()
                    n = next((i for i, (x, y) in enumerate(zip(a_lines, b_lines)) if x != y), min(len(a_lines), len(b_lines)))
                    fault("%s line %d" % (rel, n + 1), "the shipped file differs from the regenerated one")
        else:
            for rel, text in texts.items():
                path = os.path.join(a.outdir, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write(text)
            for rel, text in texts.items():
                with open(os.path.join(a.outdir, rel)) as f:
                    if f.read() != text:
                        fault(rel, "reads back different from what was written")
        report(sets, measures, sys.stdout)
    except Fault as err:
        print("%s: %s" % (PROGRAM, err), file=sys.stderr)
        return 1
    print("%s: all checks passed" % PROGRAM)
    return 0


if __name__ == "__main__":
    sys.exit(main())
