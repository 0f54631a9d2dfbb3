"""The generator of the yield sets, data/yields/make_yield_sets.py, on a small
source folder made here (yield_fixture.py): the sets it writes hold the numbers
the fixture's rules give, every check it makes refuses a fixture broken for it
(exit status 1, one line naming the file, the line or model and the fault,
nothing written), and the format's reader refuses what the format forbids."""

import math
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import yield_fixture as F  # noqa: E402

TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
GENERATOR = os.path.join(TOP, "data", "yields", "make_yield_sets.py")
SETS = ["K10+LC18R-v0", "K10+LC18R-v150", "K10+LC18R-v300", "W7", "N100"]
ISO = "galcem_yields_sncc_lc18_tab_R_tab_yieldstot_iso_exp.dec"
ELE = "galcem_yields_sncc_lc18_tab_R_tab_yieldstot_ele_exp.dec"
REMNANTS = "galcem_yields_sncc_lc18_RemnantMass_remnant_masses.txt"
CROSS = "nupycee_agb_and_massive_stars_K10_LC18_R000.txt"


def run(*args):
    return subprocess.run([sys.executable, GENERATOR] + [str(a) for a in args], capture_output=True, text=True,
                          env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))


def sources(tmp_path, edit=None):
    folder = tmp_path / "sources"
    F.write_sources(str(folder), edit)
    return folder


def read_rows(path):
    """{(z, m): [e, y...]} and the keyword lines of a stars.dat."""
    rows, keys = {}, {}
    for line in open(path):
        if line.startswith("#") or not line.strip():
            continue
        p = line.split()
        if p[0][0].isdigit():
            rows[(float(p[0]), float(p[1]))] = [float(v) for v in p[2:]]
        else:
            keys.setdefault(p[0], []).append(line.rstrip("\n"))
    return rows, keys


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("written")
    src = sources(tmp)
    out = tmp / "sets"
    result = run("--sources", src, "--outdir", out)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    assert result.stdout.endswith("make_yield_sets.py: all checks passed\n")
    return src, out


SPECIES = ["H", "He", "C", "N", "O", "Ne", "Na", "Mg", "Al", "Si", "S", "Ca", "Fe", "other"]


def k10_e(z, m):
    return (m - F.k10_final_mass(m)) / m


def test_the_stars_tables_hold_the_fixture_truths(written):
    _, out = written
    rows, keys = read_rows(out / "K10+LC18R-v0" / "stars.dat")
    assert keys["set"] == ["set       K10+LC18R-v0"]
    assert keys["species"] == ["species   H He C N O Ne Na Mg Al Si S Ca Fe other"]
    # the union of both sources' metallicities and masses
    assert keys["z"] == ["z         1.4e-05 0.0001 0.00014 0.0014 0.004 0.008 0.014 0.02"]
    assert keys["mass"] == ["mass      1 2 2.1 6 6.5 13 30"]
    assert len(rows) == 8 * 7

    def y(row, sp):
        return row[1 + SPECIES.index(sp)]

    # A K10 star: net yield E delta / m; Al-26 decayed into Mg; no Ca in K10.
    r = rows[(0.02, 1.0)]
    e = k10_e(0.02, 1.0)
    delta = F.k10_delta(0.02)
    assert r[0] == pytest.approx(e, rel=1e-6)
    for sp, d in (("He", delta["he4"]), ("C", delta["c12"]), ("N", delta["n14"]), ("Mg", delta["al-6"]),
                  ("H", -sum(delta.values())), ("O", 0.0), ("Ca", 0.0)):
        assert y(r, sp) == pytest.approx(e * d, rel=1e-6, abs=1e-12), sp
    # A mass K10 lacks at Z = 0.004 (2 Msun): linear in mass between its 1 and 2.1 Msun models.
    w = (2.0 - 1.0) / (2.1 - 1.0)
    e1, e21 = k10_e(0.004, 1.0), k10_e(0.004, 2.1)
    assert rows[(0.004, 2.0)][0] == pytest.approx(e1 + w * (e21 - e1), rel=1e-6)
    # beyond its last model (6 Msun) K10 is held
    assert rows[(0.004, 6.5)] == rows[(0.004, 6.0)]
    # A metallicity of the other source (0.014): linear in log Z between K10's 0.008 and 0.02.
    w = math.log10(0.014 / 0.008) / math.log10(0.02 / 0.008)
    n = (1 - w) * F.k10_delta(0.008)["n14"] + w * F.k10_delta(0.02)["n14"]
    assert y(rows[(0.014, 1.0)], "N") == pytest.approx(k10_e(0.02, 1.0) * n, rel=1e-6)
    # An LC18 star at its own metallicity, and held above it (Z = 0.02).
    r = rows[(0.014, 13.0)]
    assert r[0] == pytest.approx(11.5 / 13.0, rel=1e-4)
    assert y(r, "O") == pytest.approx(0.03 * 11.5 / 13.0, rel=1e-4)
    assert y(r, "Fe") == pytest.approx(0.006 * 11.5 / 13.0, rel=1e-4)
    assert rows[(0.02, 13.0)] == r
    # The winds-only star without a remnant (30 Msun, [Fe/H] = -3, 300 km/s, 15 Msun ejected)
    # and the 19 Msun of [Fe/H] = -2, at Z = 1e-4 between them in log Z.
    rows300, _ = read_rows(out / "K10+LC18R-v300" / "stars.dat")
    w = math.log10(1e-4 / 1.4e-5) / math.log10(1.4e-4 / 1.4e-5)
    assert rows300[(1.4e-5, 30.0)][0] == pytest.approx(15.0 / 30.0, rel=1e-4)
    assert rows300[(1e-4, 30.0)][0] == pytest.approx(((1 - w) * 15.0 + w * 19.0) / 30.0, rel=1e-4)


def test_the_type_ia_tables_hold_the_fixture_truths(written):
    _, out = written
    text = (out / "W7" / "snia.dat").read_text()
    assert "species   C N O Ne Na Mg Al Si S Ca Fe other\nz         0.02\n" in text
    row = [float(v) for v in text.splitlines()[-1].split()]
    # Fe of the folder copy (Fe-58 3.03e-3, not the 3.03e-4 of the table copy); Ni is "other"
    assert row[0] == 0.02
    assert row[1:] == pytest.approx([4.83e-2, 0, 1.43e-1, 0, 0, 0, 0, 1.54e-1, 8.5e-2, 1.19e-2,
                                     9.55e-2 + 6.26e-1 + 3.03e-3, 1.28e-1], rel=1e-6)
    lines = (out / "N100" / "snia.dat").read_text().splitlines()
    assert "z         0.0002 0.002 0.01 0.02" in lines
    first = [float(v) for v in lines[-4].split()]
    assert first == pytest.approx([0.0002, 3.16e-3, 0, 9.47e-2, 0, 0, 0, 0, 2.89e-1, 0, 0, 6.31e-1, 2.0e-2],
                                  rel=1e-6)


def test_check_accepts_the_written_sets_and_finds_a_changed_or_missing_one(written, tmp_path):
    src, out = written
    result = run("--check", "--sources", src, "--outdir", out)
    assert (result.returncode, result.stderr) == (0, "")
    verify = run("--verify", *[out / s for s in SETS])
    assert (verify.returncode, verify.stdout) == (0, "".join("%s: a valid yield set\n" % s for s in SETS))

    changed = tmp_path / "changed"
    subprocess.run(["cp", "-r", str(out), str(changed)], check=True)
    path = changed / "K10+LC18R-v150" / "stars.dat"
    lines = path.read_text().splitlines(True)
    n = next(i for i, line in enumerate(lines) if line.startswith("0.004 "))
    lines[n] = lines[n].replace("e-0", "e-1", 1)
    path.write_text("".join(lines))
    os.remove(changed / "W7" / "snia.dat")
    result = run("--check", "--sources", src, "--outdir", changed)
    assert result.returncode == 1
    assert result.stderr == ("make_yield_sets.py: K10+LC18R-v150/stars.dat line %d: the shipped file differs "
                             "from the regenerated one\n" % (n + 1))
    os.remove(path)
    result = run("--check", "--sources", src, "--outdir", changed)
    assert result.stderr == "make_yield_sets.py: K10+LC18R-v150/stars.dat: is not in %s\n" % changed


def test_a_missing_source_folder(tmp_path):
    missing = tmp_path / "nowhere"
    result = run("--check", "--skip-if-no-sources", "--sources", missing)
    assert (result.returncode, result.stdout) == (77, "make_yield_sets.py: no source folder %s: skipped\n" % missing)
    result = run("--sources", missing, "--outdir", tmp_path / "out")
    assert (result.returncode, result.stderr) == (
        1, "make_yield_sets.py: %s: is not a folder (give the source tables with --sources)\n" % missing)


# ---------------------------------------------------------------------------
# Each check of the generator, broken on purpose: (edit of the sources, message).
# ---------------------------------------------------------------------------
def in_file(name, change):
    def edit(n, lines):
        return change(lines) if n == name else lines
    return edit


def first_line(lines, start):
    return next(i for i, line in enumerate(lines, 1) if line.startswith(start))


def e4(x):
    return float(F.e4(x))


def k10_line(m, z):
    return "%s  ,%s ," % (m, z)


def case_k10_ejecta_and_remnant():
    name = F.K10_FILE % 0.004
    edit = in_file(name, lambda ls: [l.replace(k10_line(1.0, 0.004) + "0.63 ,", k10_line(1.0, 0.004) + "0.7 ,")
                                     for l in ls])
    return edit, ("%s line 3: model m=1 Z=0.004: ejecta 0.37 + remnant 0.7 = 1.07 Msun, not the initial mass 1 "
                  "(allowed 0.001 of it)" % name)


def case_lc18_ejecta_and_remnant():
    def change(lines):
        for i, line in enumerate(lines):
            p = line.split()
            if p[:2] == ["13", "000"]:
                p[14] = "2.5000"
                lines[i] = " " + " ".join(p)
        return lines
    ejecta = sum(e4(v) for v in F.lc18_star("a", "000", 13.0)[0].values())
    return in_file(REMNANTS, change), (
        "%s line 1: model 013a000: ejecta %.6g + remnant 2.5 = %.6g Msun, not the initial mass 13 (allowed 0.001 "
        "of it)" % (ISO, ejecta, ejecta + 2.5))


def case_lc18_element_file_disagrees():
    o = e4(F.lc18_star("a", "000", 13.0)[0]["O16"])

    def change(lines):
        n = first_line(lines, "  O ")  # the first block: [Fe/H] = 0, v = 0
        lines[n - 1] = lines[n - 1].replace(F.e4(o), F.e4(1.01 * o), 1)
        return lines
    return in_file(ELE, change), ("%s line 1: model 013a000: O: %.6g Msun from the isotopes, %.6g Msun from %s "
                                  "line 1 (allowed 0.0003 of it)" % (ISO, o, e4(1.01 * o), ELE))


def case_k10_net_and_initial_disagree_with_the_total():
    name = F.K10_FILE % 0.02
    rows, _ = F.k10_star(0.02, 2.0)
    net, wind, initial, _ = rows["c12"]

    def change(lines):
        n = first_line(lines, k10_line(2.0, 0.02) + "%s ,c12" % F.k10_final_mass(2.0))
        lines[n - 1] = lines[n - 1].replace(",%.8g ," % net, ",%.8g ," % (2 * net), 1)
        return lines
    model = first_line(open_lines(name), k10_line(2.0, 0.02))
    return in_file(name, change), (
        "%s line %d: model m=2 Z=0.02: C: %.6g Msun from the isotopes, %.6g Msun from columns 6 + 8 (allowed "
        "0.0003 of it)" % (name, model, float("%.8g" % wind), float("%.8g" % (2 * net)) + float("%.8g" % initial)))


def open_lines(name):
    """The lines of a fixture file as written without edits."""
    captured = {}

    def keep(n, lines):
        if n == name:
            captured["lines"] = lines
        return None
    F.write_sources("/nonexistent-never-written", keep)
    return captured["lines"]


def case_cross_check_disagrees():
    o = e4(F.lc18_star("a", "000", 13.0)[0]["O16"])
    theirs = float("%.3e" % (1.01 * float("%.3e" % o)))

    def change(lines):
        n = first_line(lines, "H Table: (M=13.0,Z=0.014)")
        k = next(i for i in range(n, len(lines)) if lines[i].startswith("&O-16"))
        lines[k] = lines[k].replace("%.3e" % o, "%.3e" % theirs, 1)
        return lines
    table = first_line(open_lines(CROSS), "H Table: (M=13.0,Z=0.014)")
    return in_file(CROSS, change), (
        "%s line %d: O of LC18 013a000 ([Fe/H] = 0, v = 0 km/s): %.6g Msun here, %.6g Msun in the cross-check "
        "table (allowed 0.0006 of it)" % (CROSS, table, o, theirs))


def case_k10_masses_not_ascending():
    name = F.K10_FILE % 0.008

    def change(lines):
        head = lines[:2]
        model = {m: [l for l in lines[2:] if l.startswith(k10_line(m, 0.008))] for m in (1.0, 2.1, 6.0)}
        return head + model[1.0] + model[6.0] + model[2.1]
    return in_file(name, change), ("%s line %d: model m=2.1 after m=6: the masses must ascend"
                                   % (name, 3 + 2 * len(F.K10_SPECIES)))


def case_lc18_masses_not_ascending():
    return (in_file(ISO, lambda ls: [ls[0].replace("013a000 030a000", "030a000 013a000")] + ls[1:]),
            "%s line 1: mass 13 after 30: the masses must ascend" % ISO)


def case_k10_species_missing():
    name = F.K10_FILE % 0.0001
    start = k10_line(2.1, 0.0001)
    model = first_line(open_lines(name), start)
    return (in_file(name, lambda ls: [l for l in ls if not (l.startswith(start) and ",o16 " in l)]),
            "%s line %d: model m=2.1 Z=0.0001: species o16 missing (the model m=1 has %d species)"
            % (name, model, len(F.K10_SPECIES)))


def case_lc18_element_missing():
    lines = open_lines(ISO)
    block = first_line(lines, "  ele   Z    A   initial      013b150")

    def change(ls):
        return ls[:block] + [l for l in ls[block:block + len(F.LC18_ISOTOPES)] if not l.startswith("Fe56")] + \
            ls[block + len(F.LC18_ISOTOPES):]
    return in_file(ISO, change), "%s line %d: no isotope of Fe in the block" % (ISO, block)


def case_k10_initial_composition():
    name = F.K10_FILE % 0.02
    x = F.k10_x0(0.02)["p"]

    def change(lines):
        n = first_line(lines, k10_line(1.0, 0.02) + "%s ,p " % F.k10_final_mass(1.0))
        lines[n - 1] = lines[n - 1].replace(",%.8g ,0.0" % x, ",%.8g ,0.0" % (0.9 * x))
        return lines
    return in_file(name, change), ("%s line 3: model m=1 Z=0.02: the initial mass fractions add up to %.6f, not 1 "
                                   "(allowed 0.0001)" % (name, 1.0 - 0.1 * x))


def case_k10_returns_less_than_nothing():
    name = F.K10_FILE % 0.02
    rows, m_final = F.k10_star(0.02, 6.5)
    net, wind, initial, _ = rows["o16"]
    new_final = round(m_final + wind + 0.01, 3)

    def change(lines):
        out = []
        for line in lines:
            if line.startswith(k10_line(6.5, 0.02)):
                line = line.replace(" ,%s ," % m_final, " ,%s ," % new_final, 1)
                if ",o16 " in line:
                    line = line.replace(",%.8g ,%.8g ," % (net, wind), ",%.8g ,%.8g ," % (-0.01 - initial, -0.01))
            out.append(line)
        return out
    model = first_line(open_lines(name), k10_line(6.5, 0.02))
    return in_file(name, change), "%s line %d: model m=6.5 Z=0.02: O ejected -0.01 Msun, less than nothing" % (
        name, model)


def case_k10_second_model_of_a_mass():
    name = F.K10_FILE % 0.004

    def change(lines):
        model = [l for l in lines if l.startswith(k10_line(2.1, 0.004))]
        n = lines.index(model[-1]) + 1
        return lines[:n] + model + lines[n:]
    return in_file(name, change), "%s line %d: a second model of m=2.1" % (name, 3 + 2 * len(F.K10_SPECIES))


def case_type_ia_copies_disagree():
    name = "nupycee_sn1a_i99_W7.txt"
    change = in_file(name, lambda ls: [l.replace("&1.54e-01", "&1.60e-01") for l in ls])
    return change, "%s line 5: W7 si28: 0.16 Msun here, 0.154 Msun in vice_W7/si.dat line 2" % name


def case_type_ia_with_hydrogen():
    def edit(n, lines):
        if n == "nupycee_sn1a_i99_W7.txt":
            return lines + ["&H-1     &1.00e-03"]
        if n == os.path.join("vice_W7", "c.dat"):
            return lines[:-1] + ["h1\t1.00e-03", ""]
        return lines
    return edit, "vice_W7: a type Ia supernova returns no H, the table gives 0.001 Msun"


def case_source_file_missing():
    return (lambda n, lines: None if n == CROSS else lines,
            "%s: cannot be read (No such file or directory)" % CROSS)


SOURCE_CASES = [case_k10_ejecta_and_remnant, case_lc18_ejecta_and_remnant, case_lc18_element_file_disagrees,
                case_k10_net_and_initial_disagree_with_the_total, case_cross_check_disagrees,
                case_k10_masses_not_ascending, case_lc18_masses_not_ascending, case_k10_species_missing,
                case_lc18_element_missing, case_k10_initial_composition, case_k10_returns_less_than_nothing,
                case_k10_second_model_of_a_mass, case_type_ia_copies_disagree, case_type_ia_with_hydrogen,
                case_source_file_missing]


@pytest.mark.parametrize("case", SOURCE_CASES, ids=[c.__name__[5:] for c in SOURCE_CASES])
def test_a_broken_source_is_refused_and_nothing_written(tmp_path, case):
    edit, message = case()
    out = tmp_path / "sets"
    result = run("--sources", sources(tmp_path, edit), "--outdir", out)
    assert (result.returncode, result.stderr, result.stdout) == (1, "make_yield_sets.py: %s\n" % message, "")
    assert not out.exists()


# ---------------------------------------------------------------------------
# The format's reader (what the generator reads back, and --verify).
# ---------------------------------------------------------------------------
STARS = """# a set of one's own
set       mine
title     two masses at two metallicities
source    A. Author 2024, a journal 1, 1
species   H He C other
z         0.001 0.02
mass      1 10
0.001 1  0.5 -0.01 0.009 0.0008 0.0002
0.001 10 0.8 -0.02 0.015 0.004 0.001
0.02  1  0.5 -0.01 0.009 0.0008 0.0002
0.02  10 0.8 -0.02 0.015 0.004 0.001
"""
SNIA = """set       mine
title     one type Ia model
source    A. Author 2024, a journal 1, 2
note      one metallicity
species   C O Fe other
z         0.02
0.02      0.05 0.14 0.75 0.4
"""

FORMAT_CASES = [  # id, file, text replaced, replacement, message after "mine/<file>"
    ("net yields do not add up to 0", "stars.dat", "0.5 -0.01 0.009", "0.5 -0.01 0.010",
     " line 8: the net yields add up to 0.001, not 0 (allowed 1e-06)"),
    ("ejected fraction above 1", "stars.dat", "0.001 1  0.5", "0.001 1  1.2", " line 8: ejected fraction 1.2 is not in [0, 1]"),
    ("masses not ascending", "stars.dat", "mass      1 10", "mass      10 1",
     " line 7: mass 1 after 10: the mass must ascend strictly"),
    ("metallicity not positive", "stars.dat", "z         0.001", "z         0", " line 6: z 0 is not > 0"),
    ("species without other", "stars.dat", "H He C other", "H He C O", " line 5: the last species must be other, and only the last"),
    ("species not starting with H He", "stars.dat", "H He C other", "He H C other", " line 5: the species must start with H He"),
    ("species without a solar abundance", "stars.dat", "H He C other", "H He Xx other",
     " line 5: species Xx has no solar abundance in data/solar_abundances.dat"),
    ("a row missing", "stars.dat", "0.02  10 0.8 -0.02 0.015 0.004 0.001\n", "",
     ": 3 data rows, the grid has 4 (2 metallicities x 2 masses)"),
    ("a row off the grid", "stars.dat", "0.001 10 0.8", "0.001 5 0.8", " line 9: mass 5 where the grid has 10"),
    ("a row too short", "stars.dat", "0.02  1  0.5 -0.01 0.009 0.0008 0.0002", "0.02  1  0.5 -0.01 0.009 0.001",
     " line 10: 6 numbers, not 7 (z m ejected and 4 species)"),
    ("keywords out of order", "stars.dat", "species   H He C other\nz         0.001 0.02\n",
     "z         0.001 0.02\nspecies   H He C other\n", " line 5: keyword species missing before z"),
    ("unknown keyword", "stars.dat", "title", "tilte",
     " line 3: unknown keyword 'tilte' (the keywords: set title source note species z mass)"),
    ("set named unlike its folder", "stars.dat", "set       mine", "set       yours",
     " line 2: set yours in the folder mine: the set's name is its folder's name"),
    ("type Ia mass below 0", "snia.dat", "0.75 0.4", "-0.75 0.4", " line 7: Fe -0.75 Msun is negative"),
]


def write_set(tmp_path, stars=STARS, snia=SNIA):
    folder = tmp_path / "mine"
    folder.mkdir()
    (folder / "stars.dat").write_text(stars)
    (folder / "snia.dat").write_text(snia)
    return folder


def test_a_set_of_ones_own_passes(tmp_path):
    result = run("--verify", write_set(tmp_path))
    assert (result.returncode, result.stdout, result.stderr) == (0, "mine: a valid yield set\n", "")


@pytest.mark.parametrize("name,kind,old,new,message", FORMAT_CASES, ids=[c[0] for c in FORMAT_CASES])
def test_the_reader_refuses_what_the_format_forbids(tmp_path, name, kind, old, new, message):
    text = {"stars.dat": STARS, "snia.dat": SNIA}[kind]
    assert old in text
    folder = write_set(tmp_path, **{kind.split(".")[0]: text.replace(old, new, 1)})
    result = run("--verify", folder)
    assert (result.returncode, result.stderr) == (1, "make_yield_sets.py: mine/%s%s\n" % (kind, message))


def test_a_folder_without_tables(tmp_path):
    result = run("--verify", tmp_path)
    assert (result.returncode, result.stderr) == (1, "make_yield_sets.py: %s: holds neither stars.dat nor "
                                                     "snia.dat\n" % tmp_path)
