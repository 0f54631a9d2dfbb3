"""A small source folder in the formats of the published tables, for the tests of
data/yields/make_yield_sets.py.

Every number is made here from a few rules, so that a test knows the truth
independently of the generator: a star of initial mass m ejects E = m - m_rem
with the composition x0 + delta (the deltas add up to 0), so its net yield of X
is E delta_X / m. K10 has three masses at each of its four metallicities (1, 2
and 6.5 Msun at Z = 0.02; 1, 2.1 and 6 below), LC18 two (13 and 30 Msun) at four
[Fe/H] and three velocities; the 30 Msun star of [Fe/H] = -3 at 300 km/s has no
remnant (-1, winds only). The cross-check table holds the same stars, and the
type Ia tables two copies each of two small models.
"""

import os

K10_Z = [0.0001, 0.004, 0.008, 0.02]
K10_FILE = "galcem_yields_lims_k10_Z%s.dat"


def k10_masses(z):
    return [1.0, 2.0, 6.5] if z == 0.02 else [1.0, 2.1, 6.0]


# K10 species: name, atomic number, mass number; the share of the metals of each
# stable metal species at birth ("g" is the pseudo-species beyond Ni-64).
K10_SPECIES = [("g", 0, 1), ("n", 0, 1), ("p", 1, 1), ("he4", 2, 4), ("c12", 6, 12), ("n14", 7, 14),
               ("o16", 8, 16), ("ne20", 10, 20), ("na23", 11, 23), ("mg24", 12, 24), ("al-6", 13, 26),
               ("al27", 13, 27), ("si28", 14, 28), ("s32", 16, 32), ("fe56", 26, 56)]
K10_METAL_SHARE = {"c12": 0.18, "n14": 0.05, "o16": 0.45, "ne20": 0.09, "na23": 0.002, "mg24": 0.05,
                   "al27": 0.004, "si28": 0.05, "s32": 0.025, "fe56": 0.09, "g": 0.009}
# The ejecta's composition less the birth one (al-6 decays into Mg-26; N grows
# with the metallicity, so that interpolation in log Z shows).
def k10_delta(z):
    return {"he4": 0.03, "c12": 0.002, "n14": 0.05 * z, "al-6": 1e-6}


def k10_x0(z):
    x = {sp: z * share for sp, share in K10_METAL_SHARE.items()}
    x["he4"] = 0.24 + 2.0 * z
    x["p"] = 1.0 - x["he4"] - z
    return x


def k10_final_mass(m):
    return round(0.55 + 0.08 * m, 3)


def k10_star(z, m):
    """{species: (net, wind, initial, x0)} and the final mass of a K10 star."""
    x0 = k10_x0(z)
    e_mass = m - k10_final_mass(m)
    delta = k10_delta(z)
    delta["p"] = -sum(delta.values())
    rows = {}
    for sp, _, _ in K10_SPECIES:
        x = x0.get(sp, 0.0)
        wind = e_mass * (x + delta.get(sp, 0.0))
        rows[sp] = (wind - e_mass * x, wind, e_mass * x, x)
    return rows, k10_final_mass(m)


LC18_LETTERS = {"a": 0, "b": -1, "c": -2, "d": -3}
LC18_V = ["000", "150", "300"]
LC18_MASSES = [13.0, 30.0]
LC18_ISOTOPES = [("H", 1, 1), ("H2", 1, 2), ("He4", 2, 4), ("C12", 6, 12), ("N14", 7, 14), ("O16", 8, 16),
                 ("Ne20", 10, 20), ("Na23", 11, 23), ("Mg24", 12, 24), ("Al27", 13, 27), ("Si28", 14, 28),
                 ("S32", 16, 32), ("Ca40", 20, 40), ("Fe56", 26, 56), ("Ni58", 28, 58)]
LC18_METAL_SHARE = {"C12": 0.18, "N14": 0.05, "O16": 0.43, "Ne20": 0.09, "Na23": 0.002, "Mg24": 0.05,
                    "Al27": 0.004, "Si28": 0.05, "S32": 0.025, "Ca40": 0.005, "Fe56": 0.09, "Ni58": 0.024}
LC18_DELTA = {13.0: {"He4": 0.1, "O16": 0.03, "Si28": 0.005, "Fe56": 0.006},
              30.0: {"He4": 0.05, "N14": 0.002}}
LC18_REMNANT = {13.0: 1.5, 30.0: 11.0}
LC18_PISN = ("d", "300", 30.0)  # no remnant: it ejects 15 Msun of winds


def lc18_z(letter):
    return 0.014 * 10.0 ** LC18_LETTERS[letter]


def lc18_x0(letter):
    z = lc18_z(letter)
    x = {iso: z * share for iso, share in LC18_METAL_SHARE.items()}
    x["H2"] = 3e-5
    x["He4"] = 0.25 + 1.5 * z
    x["H"] = 1.0 - x["He4"] - x["H2"] - z
    return x


def lc18_star(letter, v, m):
    """({isotope: ejected Msun}, remnant or -1) of an LC18 star."""
    pisn = (letter, v, m) == LC18_PISN
    e_mass = 15.0 if pisn else m - LC18_REMNANT[m]
    x0 = lc18_x0(letter)
    delta = dict(LC18_DELTA[m])
    delta["H"] = -sum(delta.values())
    return {iso: e_mass * (x0[iso] + delta.get(iso, 0.0)) for iso, _, _ in LC18_ISOTOPES}, (-1.0 if pisn else LC18_REMNANT[m])


def e4(x):
    return "%.4E" % x


def write_k10(folder, edit):
    for z in K10_Z:
        lines = ["# Karakas 2010 in the fixture's own numbers",
                 "#Mini ,Zini ,Mfin  ,Symb ,AtomicZ ,A  ,Yield ,Mi_windloss ,Mi_ini ,Xi_avg ,Xi_ini ,ProdFact"]
        for m in k10_masses(z):
            rows, m_final = k10_star(z, m)
            e_mass = sum(r[1] for r in rows.values())
            for sp, atomic, a in K10_SPECIES:
                net, wind, initial, x = rows[sp]
                lines.append("%s  ,%s ,%s ,%-4s ,%d ,%d ,%.8g ,%.8g ,%.8g ,%.8g ,%.8g ,0.0"
                             % (m, z, m_final, sp, atomic, a, net, wind, initial, wind / e_mass, x))
        write(folder, K10_FILE % z, edit, lines)


def write_lc18(folder, edit):
    iso_lines, ele_lines = [], []
    for letter in LC18_LETTERS:
        for v in LC18_V:
            names = " ".join("%03d%s%s" % (m, letter, v) for m in LC18_MASSES)
            header = "  ele   Z    A   initial      " + names
            iso_lines.append(header)
            ele_lines.append(header)
            stars = [lc18_star(letter, v, m)[0] for m in LC18_MASSES]
            x0 = lc18_x0(letter)
            elements = {}
            for iso, atomic, a in LC18_ISOTOPES:
                iso_lines.append("%-6s %3d %4d  %s  %s" % (iso, atomic, a, e4(x0[iso]),
                                                           "  ".join(e4(s[iso]) for s in stars)))
                el = iso.rstrip("0123456789")
                elements.setdefault(el, (atomic, []))[1].append(iso)
            for el, (atomic, isos) in elements.items():
                ele_lines.append("  %-4s %3d    0  %s  %s" % (el, atomic, e4(sum(x0[i] for i in isos)),
                                                           "  ".join(e4(sum(s[i] for i in isos)) for s in stars)))
    write(folder, "galcem_yields_sncc_lc18_tab_R_tab_yieldstot_iso_exp.dec", edit, iso_lines)
    write(folder, "galcem_yields_sncc_lc18_tab_R_tab_yieldstot_ele_exp.dec", edit, ele_lines)
    lines = ["   M   v       0F      -1F      -2F      -3F       0I      -1I      -2I      -3I       0M      -1M"
             "      -2M      -3M       0R      -1R      -2R      -3R  "]
    for v in LC18_V:
        for m in LC18_MASSES:
            set_r = ["%8.4f" % lc18_star(letter, v, m)[1] for letter in LC18_LETTERS]
            lines.append(" %3d %s %s %s" % (m, v, " ".join(["%8.4f" % 1.0] * 12), " ".join(set_r)))
    write(folder, "galcem_yields_sncc_lc18_RemnantMass_remnant_masses.txt", edit, lines)


def write_cross_check(folder, edit):
    lines = ["H AGB yields: the fixture", "H Number of metallicities: 8"]
    tables = []
    for z in K10_Z:
        for m in k10_masses(z):
            rows, m_final = k10_star(z, m)
            # the table of the other code: stable species only, no "g"
            isotopes = [(name_k10(sp), rows[sp][1], rows[sp][3]) for sp, _, _ in K10_SPECIES
                        if sp not in ("g", "n", "al-6")]
            tables.append((m, z, m_final, isotopes))
    for letter in LC18_LETTERS:
        for m in LC18_MASSES:
            ej, rem = lc18_star(letter, "000", m)
            x0 = lc18_x0(letter)
            isotopes = [(name_lc18(iso), ej[iso], x0[iso]) for iso, _, _ in LC18_ISOTOPES]
            tables.append((m, float("%.4g" % lc18_z(letter)), m - sum(ej.values()), isotopes))
    for m, z, m_final, isotopes in tables:
        lines += ["H Table: (M=%s,Z=%s)" % (m, "%.4g" % z), "H Lifetime: 1.0e+07", "H Mfinal: %.3e" % m_final,
                  "&Isotopes &Yields     &X0         &Z  &A  "]
        lines += ["&%s\t  &%.3e  &%.3e  &1  &1" % (name, y, x) for name, y, x in isotopes]
    write(folder, "nupycee_agb_and_massive_stars_K10_LC18_R000.txt", edit, lines)


def name_k10(sp):
    letters = sp.rstrip("0123456789")
    return {"p": "H-1"}.get(sp, "%s-%s" % (letters.capitalize(), sp[len(letters):]))


def name_lc18(iso):
    if iso == "H":
        return "H-1"
    letters = iso.rstrip("0123456789")
    return "%s-%s" % (letters, iso[len(letters):])


# Type Ia: {isotope: Msun}; N100 at four metallicities (the columns of its table).
W7 = {"c12": 4.83e-2, "o16": 1.43e-1, "si28": 1.54e-1, "s32": 8.5e-2, "ca40": 1.19e-2, "fe54": 9.55e-2,
      "fe56": 6.26e-1, "fe58": 3.03e-3, "ni58": 1.28e-1}
N100_Z = [0.02, 0.01, 0.002, 0.0002]
N100 = {"c12": [3.04e-3, 3.10e-3, 3.15e-3, 3.16e-3], "o16": [1.01e-1, 9.87e-2, 9.64e-2, 9.47e-2],
        "si28": [2.84e-1, 2.90e-1, 2.94e-1, 2.89e-1], "fe56": [6.22e-1, 6.25e-1, 6.30e-1, 6.31e-1],
        "ni58": [6.0e-2, 4.5e-2, 3.0e-2, 2.0e-2]}


def write_snia(folder, edit):
    for name, table in (("vice_W7", W7), ("vice_N100", {k: v[0] for k, v in N100.items()})):
        by_el = {}
        for iso, v in table.items():
            by_el.setdefault(iso.rstrip("0123456789"), []).append((iso, v))
        by_el.setdefault("he", [])
        for el, rows in by_el.items():
            write(folder, os.path.join(name, el + ".dat"), edit,
                  ["# isotope\tMass yield (Msun)"] + ["%s\t%.2e" % r for r in rows] + [""])
    # The table copy of W7 has Fe-58 ten times smaller (the misprint of the source).
    lines = ["H Yields (Msun)", "&Isotopes  &Z=0.02    "]
    lines += ["&%s     &%.2e" % (name_lc18(iso.capitalize()), v / 10.0 if iso == "fe58" else v) for iso, v in W7.items()]
    write(folder, "nupycee_sn1a_i99_W7.txt", edit, lines)
    lines = ["H Yields (Msun) of the fixture", "&Isotopes  " + "  ".join("&Z=%s" % z for z in N100_Z)]
    lines += ["&%s  %s" % (name_lc18(iso.capitalize()), "  ".join("&%.2e" % v for v in vs)) for iso, vs in N100.items()]
    write(folder, "nupycee_sn1a_ivo13_stable_z.txt", edit, lines)


def write(folder, name, edit, lines):
    """Write a file, after edit(name, lines) has had its say (a test breaks one thing)."""
    if edit is not None:
        lines = edit(name, list(lines))
    if lines is None:
        return
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def write_sources(folder, edit=None):
    """The whole source folder; edit(name, lines) may change the lines of a file
    (or return None to leave the file out)."""
    write_k10(folder, edit)
    write_lc18(folder, edit)
    write_cross_check(folder, edit)
    write_snia(folder, edit)
