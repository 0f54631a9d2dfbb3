#!/usr/bin/env python3
"""The validation page: small models run with the Python package tavolin and compared with the
analytic results they must reproduce, each with a figure and the deviations stated as numbers.

    make_validation.py --out docs     writes validation.md, its figures validation_*.png and the
                                      track solar_disc_elements.png into docs/
    make_validation.py --check        writes them into a temporary folder and fails (exit 1) when
                                      the page text differs from docs/validation.md (printing the
                                      difference) or when a measured figure lies outside its
                                      stated tolerance

The package must be importable, e.g. PYTHONPATH=build/python (exit status 1 without it).
Without numpy or matplotlib the script exits with status 77, which skips the test. The page text
depends on the numbers of the runs only: no times, dates or paths.

Everything the models are compared with is computed here from the shipped tables (data/) and
the equations alone, without the package: the IMF integrals in closed form, the stellar
lifetimes and their interpolation re-done in double precision with numpy.
"""

import argparse
import difflib
import functools
import math
import os
import shutil
import sys
import tempfile
import textwrap

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(TOP, "data")
EXAMPLES = os.path.join(TOP, "examples")
PAGE = "validation.md"
TRACK = "solar_disc_elements.png"
SKIP = 77

try:
    import numpy as np
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError as e:  # pragma: no cover - depends on the machine
    print(f"make_validation.py: {e}; needs numpy and matplotlib (Debian: python3-numpy "
          "python3-matplotlib)", file=sys.stderr)
    sys.exit(SKIP)

try:
    import tavolin
except ImportError as e:  # pragma: no cover - depends on the build
    print(f"make_validation.py: cannot import tavolin ({e}); set PYTHONPATH to the package of a "
          "build tree, e.g. PYTHONPATH=build/python", file=sys.stderr)
    sys.exit(1)


# ---- the shipped tables, read independently of the package -----------------------------------

def _numbers(line):
    return [float(v) for v in line.replace(",", " ").split()]


def read_lifetimes(path):
    """lifetime.dat: metallicity grid, mass grid, lifetimes in Gyr (mass, metallicity)."""
    with open(path) as f:
        lines = f.read().splitlines()
    n_z, n_m = (int(v) for v in _numbers(lines[1])[:2])
    z = np.array(_numbers(lines[2])[:n_z])
    rows = np.array([_numbers(line)[:n_z + 1] for line in lines[3:3 + n_m]])
    return z, rows[:, 0], rows[:, 1:] / 1.0e9


def read_ejecta(path):
    """r.dat: masses and the fractions returned as hydrogen, helium and metals."""
    with open(path) as f:
        lines = f.read().splitlines()
    rows = np.array([_numbers(line)[:4] for line in lines[2:27]])
    return rows[:, 0], rows[:, 1], rows[:, 2], rows[:, 3]


def read_element_yields(path):
    """elements_massive_agb.dat: masses and the fraction returned as each element, by symbol."""
    names, rows = None, []
    with open(path) as f:
        for line in f:
            if line.startswith("# columns:"):
                names = line.split(":", 1)[1].split()
            elif line.startswith("#") or not line.strip():
                continue
            elif line.split()[0] == "Z" or len(line.split()) == 2:
                continue
            else:
                rows.append(_numbers(line))
    table = np.array(rows)
    return table[:, 0], {name: table[:, k] for k, name in enumerate(names) if k > 0}


def read_solar(path):
    """solar_abundances.dat, present-day block: X and the mass fraction of each element."""
    fractions = {}
    with open(path) as f:
        lines = [line for line in f if not line.startswith("#")]
    head = lines[0].split()
    fractions["H"] = float(head[1])
    for line in lines[1:1 + int(head[4])]:
        sym, _, frac = line.split()[:3]
        fractions[sym] = float(frac)
    return fractions


# ---- the initial mass function in closed form ------------------------------------------------

class Imf:
    """A continuous piecewise power law IMF(m) ~ m^-x, normalised to unit mass: IMF(m) dm is the
    fraction of the mass formed in stars of m..m+dm, IMF(m)/m dm their number per unit mass."""

    def __init__(self, bounds, slopes):
        self.b = [float(v) for v in bounds]
        self.x = [float(v) for v in slopes]
        c = [1.0]
        for i in range(1, len(self.x)):
            c.append(c[-1] * self.b[i] ** (self.x[i] - self.x[i - 1]))
        self.c = c
        norm = self.moment(self.b[0], self.b[-1])
        self.c = [v / norm for v in c]

    def moment(self, lo, hi, p=0):
        """The integral of IMF(m) m^p from lo to hi, exactly."""
        total = 0.0
        for i, x in enumerate(self.x):
            a, z = max(lo, self.b[i]), min(hi, self.b[i + 1])
            if z > a:
                e = p - x + 1.0
                total += self.c[i] * (math.log(z / a) if e == 0 else (z ** e - a ** e) / e)
        return total

    def __call__(self, m):
        m = np.asarray(m, dtype=float)
        out = np.zeros_like(m)
        for i, x in enumerate(self.x):
            inside = (m >= self.b[i]) & (m <= self.b[i + 1])
            out[inside] = self.c[i] * m[inside] ** -x
        return out

    def weighted(self, masses, values, lo, hi):
        """The integral from lo to hi of f(m) IMF(m) for f linear between the rows of a table
        (masses ascending), exactly: the table's own interpolation."""
        cuts = sorted({lo, hi, *[m for m in masses if lo < m < hi]})
        total = 0.0
        for a, z in zip(cuts[:-1], cuts[1:]):
            k = min(max(int(np.searchsorted(masses, a, side="right")) - 1, 0), len(masses) - 2)
            s = (values[k + 1] - values[k]) / (masses[k + 1] - masses[k])
            total += (values[k] - masses[k] * s) * self.moment(a, z, 0) + s * self.moment(a, z, 1)
        return total


KROUPA = Imf([0.1, 0.5, 100.0], [0.3, 1.3])
MASSIVE = Imf([8.0, 100.0], [1.3])


# ---- the stellar lifetimes as the model interpolates them, in double precision ----------------

class Lifetimes:
    """The lifetime table with the model's interpolation: lifetimes bilinear in mass and
    metallicity; turn-off masses linear in age within the two metallicity columns that bracket Z
    and then linear in Z; their slope dm/dt tabulated as a finite difference over each mass
    interval at the interval's mid-point lifetime and interpolated the same way; ages and
    metallicities clamped to the table."""

    def __init__(self, path):
        self.z, self.m, self.t = read_lifetimes(path)
        self.dmdt = np.diff(self.m)[:, None] / np.diff(self.t, axis=0)
        self.t_mid = 0.5 * (self.t[1:] + self.t[:-1])

    def life(self, m, z):
        z = min(max(z, self.z[0]), self.z[-1])
        j = min(max(int(np.searchsorted(self.z, z, side="right")) - 1, 0), len(self.z) - 2)
        lo = np.interp(m, self.m, self.t[:, j])
        hi = np.interp(m, self.m, self.t[:, j + 1])
        return lo + (z - self.z[j]) * (hi - lo) / (self.z[j + 1] - self.z[j])

    def shortest(self, m):
        return min(self.life(m, z) for z in self.z)

    @staticmethod
    def _line(x, xs, ys):
        order = np.argsort(xs)
        xs, ys = xs[order], ys[order]
        k = np.clip(np.searchsorted(xs, x) - 1, 0, len(xs) - 2)
        return ys[k] + (x - xs[k]) * (ys[k + 1] - ys[k]) / (xs[k + 1] - xs[k])

    def _turn_off(self, age, z, abscissae, ordinates):
        age = np.asarray(age, dtype=float)
        z = np.clip(np.broadcast_to(np.asarray(z, dtype=float), age.shape), self.z[0], self.z[-1])
        j_all = np.clip(np.searchsorted(self.z, z, side="right") - 1, 0, len(self.z) - 2)
        out = np.empty_like(age)
        for j in np.unique(j_all):
            s = j_all == j
            x0, x1 = abscissae[:, j], abscissae[:, j + 1]
            a = np.clip(age[s], min(x0.min(), x1.min()), max(x0.max(), x1.max()))
            y0 = ordinates if ordinates.ndim == 1 else ordinates[:, j]
            y1 = ordinates if ordinates.ndim == 1 else ordinates[:, j + 1]
            lo, hi = self._line(a, x0, y0), self._line(a, x1, y1)
            out[s] = lo + (z[s] - self.z[j]) * (hi - lo) / (self.z[j + 1] - self.z[j])
        return out

    def mass(self, age, z):
        """The turn-off mass at an age (Gyr)."""
        return self._turn_off(age, z, self.t, self.m)

    def slope(self, age, z):
        """The turn-off mass slope dm/dt at an age, as the model tabulates it (negative)."""
        return self._turn_off(age, z, self.t_mid, self.dmdt)


LIFE = Lifetimes(os.path.join(DATA, "lifetime.dat"))
EJ_M, EJ_H, EJ_HE, EJ_Z = read_ejecta(os.path.join(DATA, "r.dat"))
EJ_TOTAL = EJ_H + EJ_HE + EJ_Z
EL_M, EL_F = read_element_yields(os.path.join(DATA, "elements_massive_agb.dat"))
SOLAR = read_solar(os.path.join(DATA, "solar_abundances.dat"))
LONGEST_8 = max(LIFE.life(8.0, z) for z in LIFE.z)  # Gyr, the longest-lived supernova progenitor


def model_weighted(f_masses, f_values, imf, z, m_lo=0.0, points=100001):
    """The integral of f(m) IMF(m) dm over the stars of a generation that die, as the model's
    ejecta integrand weights them: over the ages a from the shortest lifetime on, with m = m(a)
    the turn-off mass and dm the tabulated slope times da; only the stars of at least m_lo."""
    a_lo = LIFE.shortest(imf.b[-1])
    a_hi = LIFE.life(max(m_lo, imf.b[0]), z) * 1.05
    age = np.geomspace(a_lo, a_hi, points)
    m = LIFE.mass(age, z)
    g = -LIFE.slope(age, z) * imf(m) * np.interp(m, f_masses, f_values)
    g[m < m_lo] = 0.0
    return float(np.trapz(g, age))


# ---- page, checks and formatting -------------------------------------------------------------

def reflow(text, width=100):
    """Paragraphs and list items filled to the width; headings, indented (code) lines and
    table rows as they stand."""
    out = []
    for block in text.split("\n\n"):
        lines = block.split("\n")
        if all(line.startswith(("#", "    ", "|")) for line in lines):
            out.append(block)
            continue
        items, current = [], []
        for line in lines:
            if line.startswith("- ") and current:
                items.append(current)
                current = []
            current.append(line.strip())
        items.append(current)
        filled = []
        for item in items:
            words_ = " ".join(item)
            bullet = words_.startswith("- ")
            filled.append(textwrap.fill(words_, width, subsequent_indent="  " if bullet else "",
                                        break_long_words=False, break_on_hyphens=False))
        out.append("\n".join(filled))
    return "\n\n".join(out)


class Page:
    def __init__(self, out_dir):
        self.out = out_dir
        self.parts = []
        self.failures = []

    def text(self, s):
        self.parts.append(reflow(s.strip("\n")) + "\n")

    def figure(self, fig, name, caption):
        fig.savefig(os.path.join(self.out, name), dpi=100, metadata={"Software": None})
        plt.close(fig)
        self.parts.append(f"![{caption}]({name})\n")

    def table(self, rows):
        """rows: (quantity, measured text, tolerance text, holds)."""
        lines = ["| quantity | measured | tolerance |", "|---|---|---|"]
        for quantity, measured, tolerance, holds in rows:
            lines.append(f"| {quantity} | {measured} | {tolerance} |")
            if not holds:
                self.failures.append(f"{quantity}: {measured}, outside {tolerance}")
        self.parts.append("\n".join(lines) + "\n")

    def markdown(self):
        return "\n".join(self.parts)


def within(value, lo, hi):
    return bool(lo <= value <= hi)


def pct(x, digits=2):
    return f"{100.0 * x:.{digits}f} %"


def spct(x, digits=2):
    return f"{100.0 * x:+.{digits}f} %"


def sci(x, digits=1):
    return f"{x:.{digits}e}"


def fix(x, digits=3):
    return f"{x:.{digits}f}"


def new_figure(rows=1, height=4.2):
    fig, axes = plt.subplots(rows, 1, figsize=(7.0, height * rows if rows > 1 else height),
                             sharex=rows > 1, squeeze=False)
    return fig, axes[:, 0]


def model_text(main, imf, episode=None, elements=None, snia=None, title="validation model"):
    """A model file's text: MAIN keys in columns 1-10 and values in 11-20, then the sections."""
    lines = [title, "MAIN"]
    for key, value in main.items():
        lines.append(f"{key:<10}{tavolin.number_text(value):<10}")
    if episode is not None:
        lines += ["ANALY", "episode", " ".join(tavolin.number_text(v) for v in episode)]
    if elements is not None:
        lines += ["ELEMENTS", "elements", elements]
        if snia is not None:
            lines.append(" ".join(tavolin.number_text(v) for v in snia))
    lines += ["IMF", "imf", str(len(imf.x)), " ".join(tavolin.number_text(v) for v in imf.b),
              " ".join(tavolin.number_text(v) for v in imf.x)]
    return "\n".join(lines) + "\n"


def f64(a):
    return np.asarray(a, dtype=np.float64)


# ---- 1. the gas mass of an infall model with a linear Schmidt law ------------------------------

def gas_mass(page, data):
    solar_disc = tavolin.Model.read(os.path.join(EXAMPLES, "solar_disc.tvl"))
    nu, tau, m_inf, t_inf = (float(solar_disc[k]) for k in ("nu_sch", "tau_inf", "m_inf", "t_inf"))
    amp = m_inf / tau / (1.0 - math.exp(-t_inf / tau))

    def exact(t):
        return amp * tau / (nu * tau - 1.0) * (np.exp(-t / tau) - np.exp(-nu * t))

    # (a) the shipped lifetimes with a table of returned fractions that are all zero.
    with tempfile.TemporaryDirectory() as d:
        shutil.copy(os.path.join(DATA, "lifetime.dat"), d)
        with open(os.path.join(DATA, "r.dat")) as f:
            lines = f.read().splitlines()
        rows = [f"{line.split()[0]} 0 0 0" for line in lines[2:27]]
        with open(os.path.join(d, "r.dat"), "w") as f:
            f.write("returned mass fractions: none\nm frac_H frac_He frac_Z\n" + "\n".join(rows)
                    + "\n")
        nothing_back = tavolin.StellarData.load(d)
        h = tavolin.run(solar_disc, data=nothing_back).history
    t_a, m_a = f64(h.t), f64(h.mgas)
    dev_a = m_a[1:] / exact(t_a[1:]) - 1.0
    k_a = int(np.argmax(np.abs(dev_a)))

    # (b) the shipped tables, an IMF whose stars all outlive the run: one grid interval.
    long_lived = solar_disc.replace(imf=[(0.1, 0.5, 0.3), (0.5, 0.7, 1.3)], m_up=0.7)
    t_b, m_b = [], []
    for t_fin in np.arange(0.5, 13.01, 0.5):
        hb = tavolin.run(long_lived, data=data, t_fin=float(t_fin)).history
        t_b.append(float(hb.t[-1]))
        m_b.append(float(hb.mgas[-1]))
    t_b, m_b = np.array(t_b), np.array(m_b)
    dev_b = m_b / exact(t_b) - 1.0
    k_b = int(np.argmax(np.abs(dev_b)))
    shortest_b = LIFE.shortest(0.7)

    fig, (top, bottom) = new_figure(2, 3.2)
    tt = np.linspace(0.0, 13.0, 400)
    top.plot(tt, exact(tt), color="0.6", lw=4, label="closed form")
    top.plot(t_a, m_a, color="C0", lw=1.2, label="(a) nothing returned, every grid time")
    top.plot(t_b, m_b, "o", color="C3", ms=4, label="(b) long-lived stars, one run per point")
    top.set_ylabel("gas mass [m_inf]")
    top.legend(loc="lower center", fontsize=8)
    bottom.semilogy(t_a[1:], np.abs(dev_a), color="C0", lw=1.0, label="(a)")
    bottom.semilogy(t_b, np.abs(dev_b), "o", color="C3", ms=4, label="(b)")
    bottom.set_ylabel("|relative deviation|")
    bottom.set_xlabel("t [Gyr]")
    bottom.legend(fontsize=8)
    fig.tight_layout()

    page.text(r"""
## 1. Gas mass of an infall model with a linear Schmidt law

Gas falls in at the rate I(t) = A exp(-t/tau) and forms stars at psi = nu Mgas. A galaxy
whose stars give nothing back obeys dMgas/dt = A exp(-t/tau) - nu Mgas with Mgas(0) = 0, so

    Mgas(t) = A tau / (nu tau - 1) (exp(-t/tau) - exp(-nu t)),
    A = m_inf / (tau (1 - exp(-t_inf/tau))).

The model has no switch for the return of gas, so two set-ups make it give nothing back, both on
`examples/solar_disc.tvl` (nu = 0.5 / Gyr, tau = 7 Gyr, m_inf = 1 by t_inf = 13 Gyr):

- (a) the shipped lifetimes with a table of returned fractions that are all zero: stars are born,
  live and die as usual, but return nothing. One run, all {n_a} grid times.
- (b) the shipped tables and an IMF from 0.1 to 0.7 Msun (m_up = 0.7): its shortest lifetime,
  {short_b} Gyr, is longer than any run, so no star dies, the grid is a single interval and the
  integrator crosses it in steps it chooses itself. One run for each t_fin = 0.5, 1.0, ..., 13 Gyr.
""".format(n_a=len(t_a), short_b=fix(shortest_b, 1)))
    page.figure(fig, "validation_gas_mass.png", "Gas mass against the closed form")
    page.text(f"""
In (a) the largest relative deviation is {sci(abs(dev_a[k_a]))} (at t = {fix(t_a[k_a + 1], 2)} Gyr);
it grows steadily along the run: the 32-bit rounding of the gas masses at each of the
{len(t_a) - 1} steps of {fix(1000 * (t_a[2] - t_a[1]), 2)} Myr (one unit in the last place is
6e-8), while the Runge-Kutta error of such short steps is far smaller. In (b) it is
{pct(abs(dev_b[k_b]))} (at t_fin = {fix(t_b[k_b], 1)} Gyr): the integrator's tolerance of 1e-3 per
step is relative to the size of Mgas plus that of h dMgas/dt, and its steps here are Gyr long. The deviation of (b)
is that tolerance at work, not a fault.
""")
    page.table([
        ("(a) max relative deviation of Mgas", sci(abs(dev_a[k_a])), "1e-4",
         within(abs(dev_a[k_a]), 0, 1e-4)),
        ("(b) max relative deviation of Mgas", pct(abs(dev_b[k_b])), "2 %",
         within(abs(dev_b[k_b]), 0, 2e-2)),
    ])


# ---- 2. the closed-box metallicity -----------------------------------------------------------

def returned_by_tables(imf, m_lo=0.0):
    """R and the metals Q returned per unit mass formed by the stars above m_lo, IMF-weighted."""
    lo = max(m_lo, imf.b[0])
    return (imf.weighted(EJ_M, EJ_TOTAL, lo, imf.b[-1]), imf.weighted(EJ_M, EJ_Z, lo, imf.b[-1]))


def tabulated_in_z(fn):
    """fn(z), a tuple, on metallicities between the table's (where the lifetimes change slope),
    interpolated linearly between them."""
    nodes = np.unique(np.concatenate([np.linspace(LIFE.z[k], LIFE.z[k + 1], 5)
                                      for k in range(len(LIFE.z) - 1)]))
    values = np.array([fn(z) for z in nodes])

    def at(z):
        return tuple(float(np.interp(z, nodes, values[:, c])) for c in range(values.shape[1]))
    return at


def instantaneous_law(formed_end, returns_of_z, m0=1.0, steps=3000):
    """The closed box with instantaneous return, integrated in the mass formed M* by fourth-order
    Runge-Kutta: dMgas/dM* = -(1 - R), dM_X/dM* = Q_X - M_X/Mgas for the metals (X = Z, first)
    and any element, with R and the Q_X = returns_of_z(Z)[1:] at the gas metallicity Z.
    Returns M*, Mgas and the mass fraction of each X on the steps."""
    def rates(y):
        r = returns_of_z(y[1] / y[0])
        return np.array([-(1.0 - r[0])] + [q - m / y[0] for q, m in zip(r[1:], y[1:])])
    n_x = len(returns_of_z(0.0)) - 1
    formed = np.linspace(0.0, formed_end, steps + 1)
    h = formed[1]
    y = np.array([m0, 1.0e-7 * m0] + [0.0] * (n_x - 1))
    out = [y]
    for _ in range(steps):
        k1 = rates(y)
        k2 = rates(y + 0.5 * h * k1)
        k3 = rates(y + 0.5 * h * k2)
        k4 = rates(y + h * k3)
        y = y + h * (k1 + 2 * k2 + 2 * k3 + k4) / 6.0
        out.append(y)
    out = np.array(out)
    return formed, out[:, 0], out[:, 1:] / out[:, :1]


def mass_formed(h):
    """The mass formed up to each grid time: the stored star formation rate, linear between grid
    times, integrated."""
    t, sfr = f64(h.t), f64(h.sfr)
    return np.concatenate([[0.0], np.cumsum(0.5 * (sfr[1:] + sfr[:-1]) * np.diff(t))])


def words(dev, digits=1):
    """A relative deviation in words: "2.1 % below" or "0.3 % above"."""
    return f"{pct(abs(dev), digits)} {'below' if dev < 0 else 'above'}"


CLOSED_MAIN = dict(t_fin=3.0, k_sch=1.0, t_win=20.0, i_sfr_m=1, i_sfr_t=0, nu_sch=0.1,
                   tau_inf=0.01, m_inf=1.0, t_inf=3.0, m_up=8.0, int_flag=1, f_win=0.0)


def massive_closed_box(data):
    """The closed box of massive stars only, following O, Mg and Fe, type Ia supernovae off:
    shared by the metallicity, the primary element and the [O/Fe] plateau."""
    text = model_text(CLOSED_MAIN, MASSIVE, elements="O Mg Fe", snia=(0.0, 0.04, -1.12),
                      title="closed box of massive stars")
    return tavolin.run(tavolin.Model.from_text(text, name="massive_box.tvl"), data=data)


@functools.lru_cache(maxsize=None)
def massive_returns():
    """R, Q_Z and Q_O of the massive stars as the model weights them, by metallicity."""
    return tabulated_in_z(lambda z: (model_weighted(EJ_M, EJ_TOTAL, MASSIVE, z),
                                     model_weighted(EJ_M, EJ_Z, MASSIVE, z),
                                     model_weighted(EL_M, EL_F["O"], MASSIVE, z)))


def massive_box_figures(h):
    """What section 2(a) measures of a run of the closed box of massive stars."""
    returns = massive_returns()
    f = {"t": f64(h.t), "formed": mass_formed(h), "z": f64(h.zeta)}
    law_formed, _, law_x = instantaneous_law(f["formed"][-1], returns)
    f["law"] = np.interp(f["formed"], law_formed, law_x[:, 0])
    f["dev"] = f["z"] / f["law"] - 1.0
    late = f["t"] >= 1.0
    f["k_late"] = int(np.argmax(np.abs(np.where(late, f["dev"], 0.0))))
    # The mass budget: of the mass of the stars that have died, the part not left in remnants;
    # against the slope-weighted R of the generations that have died, at their metallicities.
    dead = f["formed"][-1] - float(h.mstar[-1])
    f["given_back"] = 1.0 - (float(h.mtot[-1]) - float(h.mgas[-1]) - float(h.mstar[-1])) / dead
    gone = f["t"] <= f["t"][-1] - 0.05
    weight = np.diff(f["formed"])[gone[1:]]
    r_birth = np.array([returns(zz)[0] for zz in f["z"][1:][gone[1:]]])
    f["r_dead"] = float(np.sum(weight * r_birth) / np.sum(weight))
    return f


def closed_box(page, data, massive):
    # (a) massive stars only, in the once-per-step scheme (int_flag = 1) and the every-call one.
    a = massive_box_figures(massive.history)
    every_call = tavolin.Model.from_text(
        model_text(dict(CLOSED_MAIN, int_flag=0), MASSIVE, title="closed box of massive stars"),
        name="massive_box_every_call.tvl")
    b = massive_box_figures(tavolin.run(every_call, data=data).history)
    r_tab, q_tab = returned_by_tables(MASSIVE)
    tab_formed, _, tab_x = instantaneous_law(a["formed"][-1], lambda _: (r_tab, q_tab))
    table_law = np.interp(a["formed"], tab_formed, tab_x[:, 0])
    dev_tab = a["z"][-1] / table_law[-1] - 1.0
    r_lo, q_lo, _ = massive_returns()(LIFE.z[0])
    r_hi, q_hi, _ = massive_returns()(LIFE.z[-1])
    z_end = float(massive.history.zeta[-1])
    r_end, q_end, _ = massive_returns()(z_end)

    # (b) the Kroupa IMF, the solar disc's star formation, 13 Gyr.
    kroupa_main = dict(CLOSED_MAIN, t_fin=13.0, t_inf=13.0, nu_sch=0.5)
    hk = tavolin.run(tavolin.Model.from_text(model_text(kroupa_main, KROUPA), name="box.tvl"),
                     data=data).history
    tk = f64(hk.t)
    formed_k = mass_formed(hk)
    zk = f64(hk.zeta)
    returns_k = tabulated_in_z(lambda zz: (model_weighted(EJ_M, EJ_TOTAL, KROUPA, zz, 1.0),
                                           model_weighted(EJ_M, EJ_Z, KROUPA, zz, 1.0)))
    lk_formed, _, lk_x = instantaneous_law(formed_k[-1], returns_k)
    law_k = np.interp(formed_k, lk_formed, lk_x[:, 0])
    r_k_tab, q_k_tab = returned_by_tables(KROUPA, 1.0)
    with np.errstate(divide="ignore", invalid="ignore"):
        dev_k = zk / law_k - 1.0
    marks = [0.1, 1.0, 3.0, 13.0]
    at_marks = [int(np.argmin(np.abs(tk - v))) for v in marks]
    after = tk >= 0.1
    m_to_01 = float(LIFE.mass(np.array([0.1]), zk[at_marks[0]])[0])
    k_min = int(np.argmin(np.where(after, dev_k, np.inf)))
    k_max = int(np.argmax(np.where(after, dev_k, -np.inf)))

    fig, axes = plt.subplots(3, 1, figsize=(7.0, 9.6))
    top, middle, bottom = axes
    top.plot(a["formed"], a["z"], color="C0", lw=2.5, label="model, ejecta once per step")
    top.plot(b["formed"], b["z"], color="C1", lw=1.2, label="model, ejecta at every call")
    top.plot(a["formed"], a["law"], "--", color="k", lw=1,
             label="law, R and Q as the model weights them")
    top.plot(a["formed"], table_law, ":", color="C3", lw=1.5, label="law, R and Q from the tables")
    top.set_xlabel("mass formed / M0")
    top.set_ylabel("Z of the gas")
    top.set_title(f"(a) massive stars only (8-100 Msun), {CLOSED_MAIN['t_fin']:g} Gyr", fontsize=9)
    top.legend(fontsize=7, loc="lower right")
    middle.plot(a["t"], 100 * a["dev"], color="C0", lw=2, label="once per step")
    middle.plot(b["t"], 100 * b["dev"], color="C1", lw=1.2, label="at every call")
    middle.axhline(0.0, color="k", lw=0.6)
    middle.set_ylim(-20, 5)
    middle.set_xscale("log")
    middle.set_xlim(0.05, CLOSED_MAIN["t_fin"])
    middle.set_xlabel("t [Gyr]")
    middle.set_ylabel("(a) model / law - 1 [%]")
    middle.legend(fontsize=7, loc="lower right")
    bottom.plot(formed_k, zk, color="C0", lw=2.5, label="model")
    bottom.plot(formed_k, law_k, "--", color="k", lw=1,
                label="law for the stars above 1 Msun, as the model weights them")
    for v, k in zip(marks, at_marks):
        bottom.plot(formed_k[k], zk[k], "o", color="k", ms=3)
        bottom.annotate(f"{v:g} Gyr", (formed_k[k], zk[k]), xytext=(4, -12),
                        textcoords="offset points", fontsize=7)
    bottom.set_ylabel("Z of the gas")
    bottom.set_xlabel("mass formed / M0")
    bottom.set_title("(b) Kroupa IMF (0.1-100 Msun), 13 Gyr", fontsize=9)
    bottom.legend(fontsize=7, loc="lower right")
    fig.tight_layout()

    page.text(f"""
## 2. Closed-box metallicity

Infall with tau = 0.01 Gyr brings the whole mass M0 = m_inf in within the first 0.05 Gyr; after
that the box is closed. If the stars that die return at once a fraction R of the mass formed
M*, Q of it as metals, then dMgas = -(1 - R) dM* and d(Z Mgas) = (Q - Z) dM*. The tables give
every star the same ejecta whatever it was born with (they have one metallicity), so the
returned gas always has the metallicity Q/R, and

    Z = (Q/R) (1 - (Mgas/M0)^(R/(1-R))),   Mgas = M0 - (1 - R) M*,

which for Z << Q/R is the classical Z = y ln(M0/Mgas) with the yield y = Q/(1 - R). The model
is compared with this law at equal mass formed: its gas mass lacks the mass still inside living
stars, which the law has returned already, and when R is large that mass is a large part of
M0 - Mgas, so the gas mass is a poor measure of how far the box has gone. Where R and Q depend
on the metallicity through the lifetimes, the law is integrated in M* with the gas's own Z.

(a) An IMF of massive stars only (8 to 100 Msun, x = 1.3), nu = {CLOSED_MAIN["nu_sch"]:g} / Gyr,
{CLOSED_MAIN["t_fin"]:g} Gyr: every star dies within {fix(LONGEST_8, 3)} Gyr, so the return is nearly
instantaneous. The tables give R = {fix(r_tab)} and Q = {fix(q_tab, 4)}. The model returns
more: the rate at which a generation dies is the tabulated slope of the turn-off mass, a finite
difference over each mass interval of the lifetime table placed at the interval's mid-point
lifetime and interpolated linearly between mid-points, and this is not the derivative of the
turn-off mass that the model interpolates. Weighted with that slope, as the model's ejecta
integrand weights them, the stars of a generation return R = {fix(r_lo)} (Q = {fix(q_lo, 4)})
at Z = {LIFE.z[0]:g} and R = {fix(r_hi)} (Q = {fix(q_hi, 4)}) at Z = {LIFE.z[-1]:g} and above
(the lifetimes change with Z). The mass budget of the run shows it directly: of the mass of the
stars that have died, the model has given back {pct(b["given_back"])} with the ejecta integrated
at every call of the rate equations (`int_flag` 0, tolerance 1e-5) and {pct(a["given_back"])}
with the ejecta integrated once per step (`int_flag` 1, 1e-4 for each half of the birth times,
split at the m_up stars); the slope-weighted R of the generations that have died, each at its
metallicity, is {pct(a["r_dead"])}; the tables allow {pct(r_tab)}.
""")
    page.figure(fig, "validation_closed_box.png", "Closed-box metallicity against the law")
    page.text(f"""
With R(Z) and Q(Z) as the model weights them, the law holds after the first Gyr to
{pct(abs(b["dev"][b["k_late"]]))} with the ejecta integrated at every call (largest deviation at
t = {fix(b["t"][b["k_late"]], 2)} Gyr; {words(b["dev"][-1], 2)} it at the end): the metals of a
generation come back over {fix(LONGEST_8, 3)} Gyr, not at once, and those still inside living stars are
missing from the gas, a shortfall that shrinks as the box ages. With the ejecta once per step
the metallicity ends {words(a["dev"][-1])} the law and its returned mass is
{pct(a["given_back"] / a["r_dead"] - 1.0)} too high. That is the quadrature of the ejecta: the
Romberg extrapolation assumes a smooth integrand, and this one has a kink at every mid-point
lifetime of the lifetime table (section 3) and, for this IMF, a step at 8 Msun = m_up, which
lies at the lifetime of 8 Msun stars at the metallicity they were born with, next to the split
point at their lifetime at today's metallicity. To 1e-4 for each half it stops off, each
component on its own, so that the metals lose and the hydrogen and helium gain; to 1e-5 over
the whole range, at every call, it comes close. (Once the gas passes Z = 0.02, the top of the
lifetime table, both metallicities clamp to it and the step falls within a rounding error of
the split point; from there many of the quadratures of this model no longer converge within
their 20 stages and the run slows down many times over, which is why this run stays below
Z = 0.02.) With the tables' R and Q the law misses the final metallicity by
{spct(dev_tab, 1)}: the slope weighting gives back {pct(q_end / q_tab - 1.0, 0)} more metals
(Q = {fix(q_end, 4)} against {fix(q_tab, 4)} at the final Z), which outweighs the dilution by
the {pct(r_end / r_tab - 1.0, 0)} more gas it also gives back.

(b) The Kroupa IMF with nu = 0.5 / Gyr over 13 Gyr, against the law for the stars above 1 Msun
(R = {fix(returns_k(0.02)[0])}, Q = {fix(returns_k(0.02)[1], 4)} as the model weights them at
Z = 0.02; the tables give R = {fix(r_k_tab)}, Q = {fix(q_k_tab, 4)}, whose law would have used
up the gas at M* = M0/(1 - R) = {fix(1.0 / (1.0 - r_k_tab), 2)} M0, before the
{fix(formed_k[-1], 2)} M0 the model forms). Here the lifetimes are no
longer short: stars of 1 to 8 Msun return their gas over {fix(LONGEST_8, 2)} to {fix(max(LIFE.life(1.0, z) for z in LIFE.z), 0)} Gyr, and they return it
with the metallicity the tables give them (Z of about 0.02 for 1 to 6.5 Msun) whatever they
were born with. The model lies {words(dev_k[at_marks[0]], 0)} the law at 0.1 Gyr, when only the
stars above {fix(m_to_01, 1)} Msun have died, {words(dev_k[at_marks[1]], 0)} at 1 Gyr,
{words(dev_k[at_marks[2]], 0)} at 3 Gyr and {words(dev_k[-1], 0)} at 13 Gyr; after 0.1 Gyr
between {spct(dev_k[k_min], 0)} and {spct(dev_k[k_max], 0)}. These deviations are the finite
lifetimes: the instantaneous law describes such a model only roughly.
""")
    page.table([
        ("(a) mass given back per mass of dead stars (every call), against the slope-weighted R",
         f"{fix(b['given_back'], 4)} against {fix(b['r_dead'], 4)}", "0.002",
         within(abs(b["given_back"] - b["r_dead"]), 0, 0.002)),
        ("(a) the same, once per step", f"{fix(a['given_back'], 4)} against {fix(a['r_dead'], 4)}",
         "0.01", within(abs(a["given_back"] - a["r_dead"]), 0, 0.01)),
        ("(a) the same against the tables' R", f"{fix(b['given_back'], 4)} against {fix(r_tab, 4)}",
         "shown, not a tolerance", True),
        ("(a) max relative deviation of Z from the slope-weighted law after 1 Gyr (every call)",
         pct(abs(b["dev"][b["k_late"]])), "2 %", within(abs(b["dev"][b["k_late"]]), 0, 0.02)),
        ("(a) the same, once per step", pct(abs(a["dev"][a["k_late"]])), "5 %",
         within(abs(a["dev"][a["k_late"]]), 0, 0.05)),
        ("(a) final Z against the law with the tables' R and Q", spct(dev_tab, 1),
         "shown, not a tolerance", True),
        ("(b) deviation of Z from the law for the stars above 1 Msun, after 0.1 Gyr",
         f"{spct(dev_k[k_min], 0)} to {spct(dev_k[k_max], 0)}", "shown, not a tolerance", True),
    ])


def romberg(f, a, b, eps, stages=20):
    """Romberg quadrature as the model does it: trapezoid stages that double the points, the
    last five extrapolated to zero step (in the square of the spacing) by Neville's scheme, until
    the extrapolation's last correction is within eps of the value. Returns it and its stage."""
    sums, steps = [], []
    s = 0.0
    for j in range(1, stages + 1):
        if j == 1:
            s = 0.5 * (b - a) * float(f(np.array([a]))[0] + f(np.array([b]))[0])
        else:
            n = 2 ** (j - 2)
            spacing = (b - a) / n
            s = 0.5 * (s + spacing * float(f(a + spacing * (np.arange(n) + 0.5)).sum()))
        sums.append(s)
        steps.append(0.25 ** (j - 1))
        if j >= 5:
            xs, c, d = steps[-5:], list(sums[-5:]), list(sums[-5:])
            ns = int(np.argmin(np.abs(xs)))
            value = sums[-5:][ns]
            ns -= 1
            for m in range(1, 5):
                for i in range(5 - m):
                    w = c[i + 1] - d[i]
                    r = w / (xs[i] - xs[i + m])
                    d[i], c[i] = xs[i + m] * r, xs[i] * r
                if 2 * (ns + 1) < 5 - m:
                    dy = c[ns + 1]
                else:
                    dy = d[ns]
                    ns -= 1
                value += dy
            if abs(dy) <= eps * abs(value):
                return value, j
    return value, stages


# ---- 3. the supernova rate of a constant star formation rate -----------------------------------

def supernova_rate(page, data):
    solar_disc = tavolin.Model.read(os.path.join(EXAMPLES, "solar_disc.tvl"))
    t_fin, f_an = 3.0, 0.3
    model = solar_disc.replace(i_sfr_m=0, i_sfr_t=1, t_fin=t_fin, episode=(0.0, t_fin, f_an, 1.0))
    result = tavolin.run(model, data=data)
    h = result.history
    t, snr, zeta = f64(h.t), f64(h.snr), f64(h.zeta)
    psi = float(h.sfr[-1])
    m_up = float(model["m_up"])
    count = KROUPA.moment(m_up, KROUPA.b[-1], -1)
    ratio = snr / 1.25 / (psi * count)
    steady = t >= 0.1
    r_lo, r_hi = float(ratio[steady].min()), float(ratio[steady].max())

    # The model's own integrand, integrated precisely, at a sample of the grid times: the stars
    # born at tau die at the age t - tau with the turn-off mass m and the tabulated slope d.
    t_short = LIFE.shortest(KROUPA.b[-1])
    sample = np.nonzero(steady)[0][::12]
    exact_integrand, exact_derivative, again, stages = [], [], [], []
    for k in sample:
        lo, hi = t[k] - LIFE.life(m_up, zeta[k]), t[k] - t_short
        tau = np.linspace(lo, hi, 200001)
        z_birth = np.interp(tau, t, zeta)
        age = t[k] - tau
        m = LIFE.mass(age, z_birth)
        weight = KROUPA(m) / m
        exact_integrand.append(np.trapz(-weight * LIFE.slope(age, z_birth), tau))
        exact_derivative.append(np.trapz(weight * np.gradient(m, tau), tau))

        def integrand(x, tk=t[k]):
            zb = np.interp(x, t, zeta)
            mm = LIFE.mass(tk - x, zb)
            return -KROUPA(mm) / mm * LIFE.slope(tk - x, zb)
        value, stage = romberg(integrand, lo, hi, 1.0e-4)
        again.append(value)
        stages.append(stage)
    exact_integrand = np.array(exact_integrand) / count
    exact_derivative = np.array(exact_derivative) / count
    again = np.array(again) / count
    stages = np.array(stages)
    quad = ratio[sample] / exact_integrand
    agree = np.abs(again / ratio[sample] - 1.0) <= 1.0e-3
    low_level = ratio[sample] < 0.5 * (r_lo + r_hi)
    others = ("" if agree.all() else
              " (the others lie next to a step, which it finds a grid time or so apart)")
    # Where the excess sits: the slope-weighted count of each mass interval of the lifetime table
    # against the IMF's (at Z = 0.02).
    age = np.geomspace(t_short, LIFE.life(m_up, 0.02), 400001)
    m = LIFE.mass(age, 0.02)
    g = -KROUPA(m) / m * LIFE.slope(age, 0.02)
    inside = (m >= 7.0) & (m <= 9.0)
    near = float(np.trapz(np.where(inside, g, 0.0), age)) / KROUPA.moment(max(m_up, 7.0), 9.0, -1)
    inside = m >= 9.0
    above = float(np.trapz(np.where(inside, g, 0.0), age)) / KROUPA.moment(9.0, 100.0, -1)

    fig, (ax,) = new_figure(1, 4.0)
    ax.plot(t, ratio, color="C0", lw=1.5, label="model: SNII rate / (psi N(>m_up))")
    ax.plot(t[sample], exact_integrand, "o", color="C1", ms=3,
            label="the model's integrand, integrated precisely")
    ax.plot(t[sample], exact_derivative, "s", color="C2", ms=3,
            label="the same with the derivative of its turn-off mass")
    ax.plot(t[sample], again, "x", color="k", ms=4,
            label="its Romberg quadrature to 1e-4, done again here")
    ax.axhline(1.0, color="0.5", lw=0.8)
    ax.set_ylim(0.9, 1.2)
    ax.set_xlabel("t [Gyr]")
    ax.set_ylabel("rate / IMF count")
    ax.legend(fontsize=8, loc="lower right")
    fig.tight_layout()

    page.text(f"""
## 3. Supernova rate of a constant star formation rate

Once the stars of m_up = {m_up:g} Msun born at the start have died ({fix(LONGEST_8, 3)} Gyr), a constant star
formation rate psi makes as many stars above m_up die as it forms: the type II rate is
psi N(>m_up), with N(>m_up) = integral of IMF(m)/m from m_up to 100 Msun = {fix(count, 5)} stars per
unit mass formed for the Kroupa IMF of `examples/solar_disc.tvl`. The model runs the solar disc
with its Schmidt law off and a constant episode forming {f_an:g} m_inf over {t_fin:g} Gyr
(psi = {fix(psi, 3)} m_inf / Gyr); its supernova rate is 1.25 times the type II rate (the fixed
SNI/SNII ratio 0.25), so the figure divides it by 1.25.
""")
    page.figure(fig, "validation_supernova_rate.png", "Supernova rate against the IMF's count")
    page.text(f"""
After the first 0.1 Gyr the model's rate is {spct(r_lo - 1.0, 1)} to {spct(r_hi - 1.0, 1)} above
psi N(>m_up). Two things make it so:

- The tabulated slope of the turn-off mass (section 2) counts {spct(exact_integrand.min() - 1, 1)}
  to {spct(exact_integrand.max() - 1, 1)} too many dying stars: the model's integrand, integrated
  precisely, gives that much. The same integrand with the derivative of the turn-off mass it
  interpolates in place of the tabulated slope gives the IMF's count to
  {sci(np.abs(exact_derivative - 1).max())}; that remainder is the lower limit, the lifetime of
  m_up stars by the bilinear lifetime interpolation, where the turn-off interpolation, which is
  not its exact inverse between the table's metallicities, puts stars of 7.998 to 8.000 Msun.
  The excess is largest where the spacing of the table's masses changes: {spct(near - 1, 0)} for
  the stars of m_up to 9 Msun (between the rows of 6, 7 and 9 Msun), {spct(above - 1, 0)} for
  those above.
- The Romberg quadrature of the rate (tolerance 1e-4) stops early, {pct(1 - quad.max(), 1)} to
  {pct(1 - quad.min(), 1)} short of the precise integral. Its extrapolation assumes a smooth
  integrand, and this one has a kink at every mid-point lifetime of the table; the stage at
  which it stops changes as the gas metallicity shifts the lifetimes, which makes the steps of
  the curve. The same quadrature of the same integrand, done again here in double precision,
  gives the model's rate to 1e-3 at {int(agree.sum())} of the {len(sample)} sampled grid
  times{others}, stopping at stage
  {int(np.median(stages[low_level]))} where the model's rate is on its lower level and
  {int(np.median(stages[~low_level]))} where it is on its upper one.
""")
    page.table([
        ("type II rate / (psi N(>m_up)) after 0.1 Gyr", f"{fix(r_lo, 3)} to {fix(r_hi, 3)}",
         "1.10 to 1.17 (the two effects below)",
         within(r_lo, 1.10, 1.17) and within(r_hi, 1.10, 1.17)),
        ("the model's integrand, integrated precisely / N(>m_up)",
         f"{fix(exact_integrand.min(), 3)} to {fix(exact_integrand.max(), 3)}",
         "shown, not a tolerance", True),
        ("the same with the turn-off mass's derivative / N(>m_up) - 1, largest",
         sci(np.abs(exact_derivative - 1).max()), "2e-3",
         within(np.abs(exact_derivative - 1).max(), 0, 2e-3)),
        ("the Romberg quadrature done again / the model's rate: within 1e-3",
         f"{int(agree.sum())} of {len(sample)} times", "at least 90 %",
         agree.sum() >= 0.9 * len(sample)),
        ("Romberg result / precise integral", f"{fix(quad.min(), 3)} to {fix(quad.max(), 3)}",
         "0.97 to 1.001", within(quad.min(), 0.97, 1.001) and within(quad.max(), 0.97, 1.001)),
    ])


# ---- 4. elements -------------------------------------------------------------------------------

def dtd_cumulative(d, snia):
    """Type Ia events per solar mass formed with delays up to d: N (d^(s+1) - t_min^(s+1)) /
    (t_H^(s+1) - t_min^(s+1)) for d > t_min (the logarithm for s = -1)."""
    n, t_min, s, t_h = snia["per_mass"], snia["t_min"], snia["slope"], snia["t_hubble"]
    d = np.asarray(d, dtype=float)
    if s == -1.0:
        part = np.log(np.maximum(d, t_min) / t_min) / math.log(t_h / t_min)
    else:
        e = s + 1.0
        part = (np.maximum(d, t_min) ** e - t_min ** e) / (t_h ** e - t_min ** e)
    return n * part


def snia_burst(page, data):
    model = tavolin.Model.read(os.path.join(EXAMPLES, "starburst.tvl"), i_sfr_m=0)
    result = tavolin.run(model, data=data, elements=["O", "Fe"])
    snia = result.snia
    h = result.history
    t, sfr, rate = f64(h.t), f64(h.sfr), f64(h.SNIa)
    t_fin = t[-1]
    t_beg, t_end, f_an, tau_an = model.episode
    events = float(np.trapz(rate, t))
    formed = float(np.trapz(sfr, t))
    # The expected number: each unit of mass formed at tau has had its events of delays up to
    # t_fin - tau, for the star formation history as the model stores it (linear between grid
    # times, which is what the type Ia rate integrates).
    first = int(np.searchsorted(t, t_beg)) - 1
    last = int(np.searchsorted(t, t_end)) + 1
    tau = np.linspace(t[first], t[last], 400001)
    expected = float(np.trapz(np.interp(tau, t, sfr) * dtd_cumulative(t_fin - tau, snia), tau))
    covered = expected / (snia["per_mass"] * formed)
    dev = events / expected - 1.0
    episode_mass = f_an * float(model["m_inf"])

    # The events expected by each time, for the cumulative panel.
    after = t >= t[first]
    checks = t[after][::40]
    expected_by = [float(np.trapz(np.interp(tau, t, sfr) * dtd_cumulative(tt - tau, snia)
                                  * (tau <= tt), tau)) for tt in checks]
    cumulative = np.concatenate([[0.0], np.cumsum(0.5 * (rate[1:] + rate[:-1]) * np.diff(t))])
    unit = snia["per_mass"] * formed
    s, t_min = snia["slope"], snia["t_min"]

    fig, (top, bottom) = new_figure(2, 3.2)
    top.plot(t - t_beg, rate / unit, color="C0", lw=1.5, label="model")
    d = np.geomspace(t_min, t_fin - t_beg, 400)
    s_part = (snia["t_hubble"] ** (s + 1) - t_min ** (s + 1)) / (s + 1)
    top.plot(d, d ** s / s_part, "--", color="k", lw=1,
             label="delay-time distribution per event (a burst of no duration)")
    top.set_xscale("log")
    top.set_yscale("log")
    top.set_xlim(0.01, t_fin - t_beg)
    top.set_ylabel("R_Ia / (N_Ia M_formed) [1/Gyr]")
    top.legend(fontsize=8)
    bottom.plot(t - t_beg, cumulative / unit, color="C0", lw=2, label="model: events so far")
    bottom.plot(checks - t_beg, np.array(expected_by) / unit, "o", color="C3", ms=3,
                label="expected from the stored star formation history")
    bottom.set_xscale("log")
    bottom.set_xlim(0.01, t_fin - t_beg)
    bottom.set_xlabel("time since the start of the burst [Gyr]")
    bottom.set_ylabel("events / (N_Ia M_formed)")
    bottom.legend(fontsize=8, loc="upper left")
    fig.tight_layout()

    page.text(f"""
## 4. Elements

The elements are followed as tracers of the gas: their gas masses follow the same infall, star
formation and ejecta, with each element's own returned fractions from
`data/elements_massive_agb.dat`, plus type Ia supernovae with the W7 yields of
`data/elements_snia.dat` at the rate R_Ia(t) = integral of psi(tau) DTD(t - tau), where the
delay-time distribution DTD(d) ~ d^s starts at t_min and holds N_Ia events per solar mass formed
between t_min and 13.7 Gyr (defaults N_Ia = 1.3e-3, t_min = 0.04 Gyr, s = -1.12).

### 4a. Type Ia supernovae of a single burst

`examples/starburst.tvl` with its Schmidt law off: the episode alone forms stars, from
{t_beg:g} to {t_end:g} Gyr with a decay time of {tau_an:g} Gyr, and the run ends at
{t_fin:g} Gyr. Its type Ia events, integrated over the run, must be N_Ia per unit mass formed
times the fraction of the delay-time distribution the run covers: each unit of mass formed at
tau has had the events with delays up to t_fin - tau.
""")
    page.figure(fig, "validation_snia_burst.png", "Type Ia rate of a burst")
    page.text(f"""
The run covers {pct(covered, 1)} of the distribution for the mass it formed, and its events add
up to that within {sci(abs(dev))} ({sci(events, 4)} events per unit of m_inf, expected
{sci(expected, 4)}). The mass formed is that of the star formation history as the model stores
it, linear between grid times, which the type Ia rate (and every stellar integral of the model)
integrates: {fix(formed, 5)} m_inf. The episode's own mass is {fix(episode_mass, 5)} m_inf;
the stored history holds {pct(formed / episode_mass - 1.0, 1)} more because the episode starts
between two grid times and the stored rate rises linearly from the grid time before it. Per unit
of the mass the gas actually turned into stars, the burst therefore makes that much more type Ia
supernovae (and stellar ejecta).
""")
    page.table([
        ("type Ia events / (N_Ia M_formed x covered fraction) - 1", sci(dev), "1e-4",
         within(abs(dev), 0, 1e-4)),
        ("stored mass of the episode / its set mass - 1", spct(formed / episode_mass - 1.0, 1),
         "shown, not a tolerance", True),
    ])


def burst_events(result, t_beg, t_end):
    """The type Ia events of a run (its rate by trapezoids over the grid) and those expected of
    its stored star formation history (linear between grid times): each unit of mass formed at
    tau has had its events of delays up to t_fin - tau."""
    h = result.history
    t, sfr, rate = f64(h.t), f64(h.sfr), f64(h.SNIa)
    first = int(np.searchsorted(t, t_beg)) - 1
    last = int(np.searchsorted(t, t_end)) + 1
    tau = np.linspace(t[first], t[last], 400001)
    expected = float(np.trapz(np.interp(tau, t, sfr) * dtd_cumulative(t[-1] - tau, result.snia),
                              tau))
    return float(np.trapz(rate, t)), expected


def snia_short_delays_and_last_step(page, data):
    # The burst of 4a with short minimum delays: most of a generation's events come within the
    # grid step in which it forms.
    with open(os.path.join(EXAMPLES, "starburst.tvl")) as f:
        base = f.read()
    rows, lines = [], []
    for t_min, slope in ((1e-6, -1.12), (1e-10, -1.12), (1e-6, -2.0)):
        text = base + f"\nELEMENTS\noxygen and iron\nO Fe\n1.3e-3 {t_min:g} {slope:g}\n"
        model = tavolin.Model.from_text(text, i_sfr_m=0)
        result = tavolin.run(model, data=data)
        events, expected = burst_events(result, *model.episode[:2])
        dt = float(result.history.t[2] - result.history.t[1])
        prompt = float(dtd_cumulative(dt, result.snia)) / result.snia["per_mass"]
        dev = events / expected - 1.0
        lines.append(f"t_min = {t_min:g} Gyr and the slope {slope:g}: {pct(prompt, 2)} of a "
                     f"generation's events within one grid step ({fix(1000 * dt, 2)} Myr) of its "
                     f"birth; the run's events off by {sci(dev)}")
        rows.append((f"type Ia events / expected - 1, t_min = {t_min:g} Gyr, slope {slope:g}",
                     sci(dev), "1e-5", within(abs(dev), 0, 1e-5)))

    # The last grid time: the disc to 13 Gyr, whose last step is shorter than the others, against
    # the same disc run on to 13.01 Gyr, its rate linear between the grid times around 13 Gyr.
    disc = tavolin.Model.read(os.path.join(EXAMPLES, "solar_disc_elements.tvl"))
    short, longer = tavolin.run(disc, data=data), tavolin.run(disc, data=data, t_fin=13.01)
    ts, tl = f64(short.history.t), f64(longer.history.t)
    rl = f64(longer.history.SNIa)
    last_step, step = ts[-1] - ts[-2], ts[-2] - ts[-3]
    between = float(np.interp(ts[-1], tl, rl))
    dev_last = float(short.history.SNIa[-1]) / between - 1.0
    same_before = bool(np.array_equal(f64(short.history.SNIa)[:-1], rl[:len(ts) - 1]))
    rows.append(("type Ia rate at the last grid time / a longer run's there - 1", sci(dev_last),
                 "1e-6", within(abs(dev_last), 0, 1e-6)))
    rows.append(("the type Ia rates of the two runs before it", "identical" if same_before else
                 "DIFFERENT", "identical", same_before))
    items = "\n".join(f"- {line}." for line in lines)
    page.text(f"""
The rate is the convolution done exactly on the stored history: the delay-time distribution is
integrated against each grid time's share of the history (a hat function) in closed form, so
no event is lost however short the minimum delay, even when a generation's events nearly all
come within the grid step in which it forms. The same burst with shorter minimum delays:

{items}

(A history that already forms stars at the first grid time, as an episode from t = 0 does, has
the prompt events of its first step booked by half: the elements take the rate as linear over
each step, and it rises from 0 at the first grid time.)

The last grid time of a run that ends between two multiples of the grid spacing is nearer its
predecessor than the others; its rate is the same convolution on that shorter last step. The
solar disc run to 13 Gyr (last step {fix(1000 * last_step, 2)} Myr, the others
{fix(1000 * step, 2)} Myr) and the same disc run to 13.01 Gyr have the same type Ia rates up to
the grid time before 13 Gyr, and at 13 Gyr the shorter run's rate is the longer run's there
(linear between its grid times) within {sci(abs(dev_last))}.
""")
    page.table(rows)


def primary_element(page, massive):
    h = massive.history
    t = f64(h.t)
    formed = mass_formed(h)
    gas = f64(h.mgas)
    x_o = f64(h.M_O) / np.where(gas > 0, gas, np.inf)
    law_formed, _, law_x = instantaneous_law(formed[-1], massive_returns())
    law = np.interp(formed, law_formed, law_x[:, 1])
    r_tab = MASSIVE.weighted(EJ_M, EJ_TOTAL, 8.0, 100.0)
    q_tab = MASSIVE.weighted(EL_M, EL_F["O"], 8.0, 100.0)
    tab_formed, _, tab_x = instantaneous_law(formed[-1], lambda _: (r_tab, 0.0, q_tab))
    late = t >= 1.0
    with np.errstate(divide="ignore", invalid="ignore"):
        dev = x_o / law - 1.0
    k_late = int(np.argmax(np.abs(np.where(late, dev, 0.0))))
    early = int(np.argmin(np.abs(t - 0.1)))
    _, _, q_lo = massive_returns()(LIFE.z[0])
    _, _, q_end = massive_returns()(float(h.zeta[-1]))
    classic = q_end / (1.0 - massive_returns()(float(h.zeta[-1]))[0])

    fig, (ax,) = new_figure(1, 3.8)
    ax.plot(formed, x_o, color="C0", lw=2.5, label="model: oxygen mass fraction of the gas")
    ax.plot(formed, law, "--", color="k", lw=1, label="law, as the model weights the ejecta")
    ax.plot(formed, np.interp(formed, tab_formed, tab_x[:, 1]), ":", color="C3", lw=1.5,
            label="law, R and Q_O from the tables")
    ax.set_xlabel("mass formed / M0")
    ax.set_ylabel("X_O")
    ax.legend(fontsize=8, loc="lower right")
    fig.tight_layout()

    page.text(f"""
### 4b. A primary element in a closed box

The closed box of massive stars of section 2(a) follows oxygen, with type Ia supernovae off
(N_Ia = 0). Oxygen is made by the massive stars and, as for the metals, the tables give every
star the same fraction of its mass as oxygen whatever it was born with: a constant yield. Its
mass fraction X_O obeys the law of section 2 with Q_O, the oxygen returned per unit mass
formed, in place of Q: X_O = (Q_O/R)(1 - (Mgas/M0)^(R/(1-R))), which starts as
X_O = y_O ln(M0/Mgas) with y_O = Q_O/(1 - R) = {fix(classic, 3)}. R and Q_O are weighted as the
model weights them (Q_O = {fix(q_lo, 4)} at Z = {LIFE.z[0]:g}, {fix(q_end, 4)} at the final
Z; the tables give {fix(q_tab, 4)}). The oxygen is integrated by the elements' own equations,
not by those of the gas, but its ejecta come from the same integrals over birth times.
""")
    page.figure(fig, "validation_primary_element.png", "Oxygen in a closed box")
    page.text(f"""
After the first Gyr the oxygen follows the law to {pct(abs(dev[k_late]))} (largest deviation at
t = {fix(t[k_late], 2)} Gyr; at the end X_O = {fix(x_o[-1], 5)}, the law {fix(law[-1], 5)}); at
0.1 Gyr it is {words(dev[early])} it, held back by the oxygen still inside living stars. What
remains after the first Gyr is that lag and the quadrature of section 2(a): the elements' ejecta
are integrated once per step in either scheme of the gas, split at the m_up stars to 1e-4 per
half, next to the step of this IMF at 8 Msun.
""")
    page.table([
        ("max relative deviation of X_O from the law after 1 Gyr", pct(abs(dev[k_late])),
         "2 %", within(abs(dev[k_late]), 0, 0.02)),
    ])


def bracket(num, den, sym_num, sym_den):
    return math.log10(num / den) - math.log10(SOLAR[sym_num] / SOLAR[sym_den])


def plateau(page, massive):
    h = massive.history
    t = f64(h.t)
    with np.errstate(invalid="ignore"):
        o_fe = f64(h.O_H) - f64(h.Fe_H)
        mg_fe = f64(h.Mg_H) - f64(h.Fe_H)
    z_end = float(h.zeta[-1])

    def ratio(sym, weights):
        if weights == "imf":
            num = MASSIVE.weighted(EL_M, EL_F[sym], 8.0, 100.0)
            den = MASSIVE.weighted(EL_M, EL_F["Fe"], 8.0, 100.0)
        else:
            num = model_weighted(EL_M, EL_F[sym], MASSIVE, z_end)
            den = model_weighted(EL_M, EL_F["Fe"], MASSIVE, z_end)
        return bracket(num, den, sym, "Fe")

    o_imf, o_model = ratio("O", "imf"), ratio("O", "model")
    row = {m: bracket(float(EL_F["O"][k]), float(EL_F["Fe"][k]), "O", "Fe")
           for k, m in enumerate(EL_M)}
    collapsing = [v for m, v in row.items() if m >= 30.0]
    mg_imf, mg_model = ratio("Mg", "imf"), ratio("Mg", "model")
    # Kroupa weights over the same masses give the same ratio (the same slope above 8 Msun).
    dev_o = o_fe[-1] - o_model
    dev_mg = mg_fe[-1] - mg_model

    fig, (ax,) = new_figure(1, 3.8)
    ax.plot(t, o_fe, color="C0", lw=2, label="model [O/Fe]")
    ax.plot(t, mg_fe, color="C2", lw=2, label="model [Mg/Fe]")
    for v, c in ((o_model, "C0"), (mg_model, "C2")):
        ax.axhline(v, color=c, ls="--", lw=1)
    for v, c in ((o_imf, "C0"), (mg_imf, "C2")):
        ax.axhline(v, color=c, ls=":", lw=1)
    ax.plot([], [], "--", color="k", lw=1, label="yield ratio, as the model weights it")
    ax.plot([], [], ":", color="k", lw=1, label="yield ratio, IMF weights")
    ax.set_xscale("log")
    ax.set_xlim(0.01, t[-1])
    ax.set_xlabel("t [Gyr]")
    ax.set_ylabel("[X/Fe]")
    ax.legend(fontsize=8)
    fig.tight_layout()

    page.text("""
### 4c. The [O/Fe] plateau of massive stars

While only massive stars have enriched the gas, [O/Fe] sits on a plateau at the ratio of their
yields: the gas mixes their ejecta, star formation removes oxygen and iron in the proportion it
finds them, and the metal-free infall dilutes both alike, so the gas ratio tends to the ratio
of the ejecta rates, which for a steady population is the ratio of the IMF-weighted yields,

    [O/Fe] = log10( integral f_O(m) IMF(m) dm / integral f_Fe(m) IMF(m) dm ) - log10(O/Fe)_sun,

over 8 to 100 Msun, f_X the fraction of a star's mass returned as X
(`data/elements_massive_agb.dat`, linear between its rows as the model interpolates it) and the
solar mass fractions of `data/solar_abundances.dat`. To make the plateau last, the run is the
closed box of massive stars of section 2(a) with type Ia supernovae off; in a full model the
plateau ends when the type Ia supernovae and the stars below 8 Msun begin to give back iron
(section 5).
""")
    page.figure(fig, "validation_plateau.png", "[O/Fe] plateau of massive stars")
    page.text(f"""
With IMF weights the yields give [O/Fe] = {fix(o_imf)} and [Mg/Fe] = {fix(mg_imf)}; weighted as
the model weights them (the tabulated turn-off slope of sections 2 and 3, at the run's final
metallicity, Z = {fix(z_end, 3)}) {fix(o_model)} and {fix(mg_model)}. The model ends on
[O/Fe] = {fix(o_fe[-1])} and [Mg/Fe] = {fix(mg_fe[-1])}: {fix(dev_o, 4)} and {fix(dev_mg, 4)} dex
from the model-weighted ratios, {fix(o_fe[-1] - o_imf, 4)} and {fix(mg_fe[-1] - mg_imf, 4)} dex
from the IMF-weighted ones. The early rise and fall, within the first 0.1 Gyr, is the turn-off
mass running down the yield table: the ejecta of the stars of 20 and 25 Msun have
[O/Fe] = {row[20.0]:+.2f} and {row[25.0]:+.2f}, those of 13 Msun {row[13.0]:+.2f} and those of
30 Msun and more, which collapse and return their winds alone, {max(collapsing):+.2f} to
{min(collapsing):+.2f}; until all of them have died and their ejecta have been mixed, the gas is
richer in oxygen than the steady ratio.
""")
    page.table([
        ("final [O/Fe] - model-weighted yield ratio", f"{fix(dev_o, 4)} dex", "0.01 dex",
         within(abs(dev_o), 0, 0.01)),
        ("final [Mg/Fe] - model-weighted yield ratio", f"{fix(dev_mg, 4)} dex", "0.01 dex",
         within(abs(dev_mg), 0, 0.01)),
        ("final [O/Fe] - IMF-weighted yield ratio", f"{fix(o_fe[-1] - o_imf, 4)} dex",
         "shown, not a tolerance", True),
    ])
    return o_model


# ---- 5. the solar disc in [O/Fe] against [Fe/H] ------------------------------------------------

def element_track(result):
    """[Fe/H], [O/Fe] and [Mg/Fe] of a run at the grid times that have iron."""
    h = result.history
    fe = f64(h.Fe_H)
    keep = np.isfinite(fe) & np.isfinite(f64(h.O_H)) & np.isfinite(f64(h.Mg_H))
    return (f64(h.t)[keep], fe[keep], f64(h.O_H)[keep] - fe[keep], f64(h.Mg_H)[keep] - fe[keep])


def signed(v):
    """A ratio in dex with its sign, or "not reached" where the track does not get there."""
    return f"{v:+.2f}" if math.isfinite(v) else "not reached"


def at_value(xs, ys, x):
    """ys where xs first reaches x (xs rising at first); nan where xs never reaches x."""
    reached = xs >= x
    return ys[int(np.argmax(reached))] if reached.any() else math.nan


def solar_disc_track(page, data, out_dir, massive_ratio):
    model = tavolin.Model.read(os.path.join(EXAMPLES, "solar_disc_elements.tvl"))
    disc = tavolin.run(model, data=data)
    nu_fast = 10.0
    fast = tavolin.run(model, data=data, nu_sch=nu_fast)
    t_min = disc.snia["t_min"]
    t, fe, o_fe, mg_fe = element_track(disc)
    tf, fef, o_fef, mg_fef = element_track(fast)
    k_ia, kf_ia = int(np.searchsorted(t, t_min)), int(np.searchsorted(tf, t_min))
    k_peak, kf_peak = int(np.argmax(o_fe)), int(np.argmax(o_fef))
    marks = [0.1, 1.0, 3.0, 13.0]
    at = [int(np.argmin(np.abs(t - v))) for v in marks]
    # The plateau of the fast model: [O/Fe] from its peak to the first type Ia supernovae.
    plateau_lo, plateau_hi = float(o_fef[kf_peak:kf_ia + 1].min()), float(o_fef[kf_peak])
    early_share = float(dtd_cumulative(0.1, disc.snia)) / disc.snia["per_mass"]

    fig, (ax,) = new_figure(1, 4.4)
    ax.plot(fe, o_fe, color="C0", lw=2.2, label="[O/Fe], solar disc")
    ax.plot(fe, mg_fe, color="C2", lw=1.6, label="[Mg/Fe], solar disc")
    ax.plot(fef, o_fef, color="C0", lw=1.0, ls="--", label=f"[O/Fe], nu_sch = {nu_fast:g} / Gyr")
    ax.plot(fef, mg_fef, color="C2", lw=0.8, ls="--", label=f"[Mg/Fe], nu_sch = {nu_fast:g} / Gyr")
    ax.plot([fe[k_ia], fef[kf_ia]], [o_fe[k_ia], o_fef[kf_ia]], "v", color="C3", ms=7, ls="none",
            label=f"first type Ia supernovae (t = {t_min:.2g} Gyr)")
    ax.axhline(massive_ratio, color="0.4", lw=0.8, ls=":",
               label="[O/Fe] of the massive stars' yields (section 4c)")
    for v, k in zip(marks, at):
        ax.plot(fe[k], o_fe[k], "o", color="k", ms=3)
        ax.annotate(f"{v:g} Gyr", (fe[k], o_fe[k]), xytext=(3, 5), textcoords="offset points",
                    fontsize=7)
    ax.axhline(0.0, color="0.6", lw=0.6)
    ax.axvline(0.0, color="0.6", lw=0.6)
    ax.set_xlim(-3.5, 0.8)
    ax.set_xlabel("[Fe/H]")
    ax.set_ylabel("[X/Fe]")
    ax.set_title("examples/solar_disc_elements.tvl", fontsize=9)
    ax.legend(fontsize=7, loc="lower left")
    fig.tight_layout()
    fig.savefig(os.path.join(out_dir, TRACK), dpi=100, metadata={"Software": None})
    plt.close(fig)

    page.text(f"""
## 5. The solar disc in [O/Fe] against [Fe/H]

`examples/solar_disc_elements.tvl` is the solar disc of section 1 following O, Mg and Fe with
the default type Ia supernovae; the figure (`{TRACK}`) shows its track and, dashed, that of the
same model with a star formation efficiency of {nu_fast:g} / Gyr instead of
{float(model["nu_sch"]):g}.

In the disc, [O/Fe] rises to {fix(o_fe[k_peak], 2)} at [Fe/H] = {fix(fe[k_peak], 2)}
(t = {fix(1000 * t[k_peak], 0)} Myr) while the turn-off mass runs down the massive-star yields,
and is {fix(o_fe[k_ia], 2)} at [Fe/H] = {fix(fe[k_ia], 2)} when the first type Ia supernovae go
off (t = {t_min:.2g} Gyr). From there their iron pulls it down: {fix(at_value(fe, o_fe, -2.0), 2)}
at [Fe/H] = -2, {fix(at_value(fe, o_fe, -1.0), 2)} at -1, {fix(o_fe[at[2]], 2)} at 3 Gyr
([Fe/H] = {fix(fe[at[2]], 2)}) and {fix(o_fe[-1], 2)} at the end ([Fe/H] = {fix(fe[-1], 2)}).
This slow disc has no plateau to speak of: it reaches only [Fe/H] = {fix(fe[k_ia], 1)} before
the type Ia supernovae begin, and with a delay-time distribution that starts at
{t_min:.2g} Gyr with the slope {disc.snia["slope"]:.3g}, {pct(early_share, 0)} of a generation's
type Ia events come within its first 0.1 Gyr, so the knee sits at the very start of the track.

The faster model shows the plateau and the knee: it reaches [Fe/H] = {fix(fef[kf_ia], 2)} by
{t_min:.2g} Gyr, with [O/Fe] between {fix(plateau_lo, 2)} and {fix(plateau_hi, 2)} from
[Fe/H] = {fix(fef[kf_peak], 2)} on, and bends down from there to
{fix(at_value(fef, o_fef, 0.0), 2)} at [Fe/H] = 0. Its plateau lies above the
{fix(massive_ratio, 2)} dex of the massive stars' yields (section 4c) because it is not a steady
state: before {t_min:.2g} Gyr the gas holds the ejecta of the first stars to die, among them
the oxygen-rich ones of 20 and 25 Msun, while those of 8 to 13 Msun, with less oxygen for their
iron, have only begun to return theirs when the type Ia supernovae start (in the closed box of
section 4c the same mixture takes some 0.1 Gyr to settle).
""")
    page.parts.append(f"![[O/Fe] and [Mg/Fe] against [Fe/H] of the solar disc]({TRACK})\n")


# ---- 6. the outflow, the gas at t = 0 and the deaths of a generation ---------------------------

EXACT_MAIN = dict(k_sch=1.0, t_win=20.0, i_sfr_m=1, i_sfr_t=0, m_inf=1.0, m_up=8.0, int_flag=1,
                  f_win=0.0, i_death=1)


def massive_r_q():
    """R and Q of the massive stars (8-100 Msun, x = 1.3) from the tables and the IMF alone."""
    return (MASSIVE.weighted(EJ_M, EJ_TOTAL, 8.0, 100.0), MASSIVE.weighted(EJ_M, EJ_Z, 8.0, 100.0))


def outflow_gas(page, data):
    r_tab, _ = massive_r_q()
    tau, eta, m_gas0, t_fin = 5.0, 4.0, 0.3, 6.0
    amp = 1.0 / (tau * (1.0 - math.exp(-t_fin / tau)))
    runs = {}
    for nu in (0.1, 0.05):
        main = dict(EXACT_MAIN, t_fin=t_fin, nu_sch=nu, tau_inf=tau, t_inf=t_fin, eta=eta,
                    m_gas0=m_gas0)
        h = tavolin.run(tavolin.Model.from_text(model_text(main, MASSIVE), name="outflow.tvl"),
                        data=data).history
        t, m = f64(h.t), f64(h.mgas)
        alpha = (1.0 - r_tab + eta) * nu
        k = amp / (alpha - 1.0 / tau)
        exact = m_gas0 * np.exp(-alpha * t) + k * (np.exp(-t / tau) - np.exp(-alpha * t))
        dev = m / exact - 1.0
        late = t >= 0.1
        runs[nu] = dict(t=t, m=m, exact=exact, dev=dev, worst=float(np.abs(dev[late]).max()),
                        removed=float(np.trapz(f64(h.outflow), t)))
    halved = runs[0.05]["worst"] / runs[0.1]["worst"]

    fig, (top, bottom) = new_figure(2, 3.2)
    a = runs[0.1]
    top.plot(a["t"], a["exact"], color="0.6", lw=4, label="closed form")
    top.plot(a["t"], a["m"], color="C0", lw=1.2, label="model, nu = 0.1 / Gyr")
    top.set_ylabel("gas mass [m_inf]")
    top.legend(fontsize=8)
    for nu, c in ((0.1, "C0"), (0.05, "C1")):
        bottom.plot(runs[nu]["t"], 100 * runs[nu]["dev"], color=c, lw=1.2,
                    label=f"nu = {nu:g} / Gyr")
    bottom.axhline(0.0, color="k", lw=0.6)
    bottom.set_xscale("log")
    bottom.set_xlim(0.01, t_fin)
    bottom.set_ylim(-0.15, 0.05)
    bottom.set_xlabel("t [Gyr]")
    bottom.set_ylabel("model / closed form - 1 [%]")
    bottom.legend(fontsize=8)
    fig.tight_layout()

    page.text(f"""
## 6. The outflow, the gas at t = 0 and the deaths of a generation

Four options of the model: a continuous outflow of eta times the star formation rate, of the
gas's own composition (`eta`); gas present at t = 0, of the infall's composition (`m_gas0`); an
infall rate in place of the exponential law (`infall`, here 0 for a closed box); and the weighting
of the deaths of a generation (`i_death`). With `i_death` 0 the stars born at tau die at time t
at the rate of the tabulated slope of the turn-off mass, as in sections 2 and 3; with 1 at the
exact derivative of the turn-off mass the model interpolates, so that a generation gives back
exactly what its dead stars hold, and the integrals over birth times are cut at the kinks of
their integrands (the lifetimes of the table, the ends of the IMF, m_up) and done piece by piece
by adaptive Gauss-Kronrod quadrature. All runs of this section but those marked `i_death` 0 use
`i_death` 1.

### 6a. Gas mass with an outflow and gas at t = 0

The stars of 8 to 100 Msun (x = 1.3) die within {fix(LONGEST_8, 3)} Gyr, so a generation gives
back nearly at once the fraction R = {fix(r_tab, 4)} of its mass that the tables and the IMF give
(the integral of IMF(m) f(m) over 8 to 100 Msun, f the returned fraction of `data/r.dat`). With
the linear Schmidt law, the outflow and that return, the gas obeys
dMgas/dt = A exp(-t/tau) - alpha Mgas with alpha = (1 - R + eta) nu and Mgas(0) = M0, so

    Mgas(t) = M0 exp(-alpha t) + K (exp(-t/tau) - exp(-alpha t)),   K = A / (alpha - 1/tau).

The model: that IMF, tau = {tau:g} Gyr, m_inf = 1 by t_inf = {t_fin:g} Gyr, eta = {eta:g},
M0 = `m_gas0` = {m_gas0:g}, over {t_fin:g} Gyr, with nu = 0.1 and 0.05 / Gyr. The outflow removes
{fix(runs[0.1]["removed"], 3)} and {fix(runs[0.05]["removed"], 3)} of the mass in the two runs.
""")
    page.figure(fig, "validation_outflow.png", "Gas mass with an outflow against the closed form")
    page.text(f"""
After the first 0.1 Gyr the gas follows the closed form to {sci(runs[0.1]["worst"])} with
nu = 0.1 / Gyr and {sci(runs[0.05]["worst"])} with 0.05 / Gyr. What is left is the delay of the
return, which the closed form takes to be instantaneous: a generation's gas comes back over tens
of Myr, so the gas lacks about nu times that delay of what the law has returned. The deviation
builds up while the first generations die and then stays; halving nu halves it (the ratio is
{fix(halved, 2)}). Late in the run, as the gas declines, the return of the larger star formation
of a few tens of Myr before outweighs it and the deviation changes sign.
""")
    page.table([
        ("max relative deviation of Mgas after 0.1 Gyr, nu = 0.1 / Gyr", sci(runs[0.1]["worst"]),
         "1.5e-3", within(runs[0.1]["worst"], 0, 1.5e-3)),
        ("the same with nu = 0.05 / Gyr, against the first", fix(halved, 2), "0.4 to 0.6",
         within(halved, 0.4, 0.6)),
    ])


def closed_box_from_gas(page, data):
    r_tab, q_tab = massive_r_q()
    e = r_tab / (1.0 - r_tab)
    main = dict(EXACT_MAIN, t_fin=10.0, nu_sch=0.3, tau_inf=1.0, t_inf=10.0, infall=0.0,
                m_gas0=1.0)
    h = tavolin.run(tavolin.Model.from_text(model_text(main, MASSIVE), name="gas_box.tvl"),
                    data=data).history
    t, mu, z = f64(h.t), f64(h.mgas), f64(h.zeta)
    law = q_tab / r_tab * (1.0 - mu ** e) + 1.0e-7 * mu ** e
    dev = z / law - 1.0
    late = t >= 5.0
    worst = float(np.abs(dev[late]).max())
    classic = q_tab / (1.0 - r_tab)
    mus = np.linspace(float(mu[-1]), 1.0, 200)
    off = float(np.abs(f64(h.mtot) - 1.0).max())
    total_mass = ", exactly" if off == 0 else f", to {sci(off)}"

    fig, (ax,) = new_figure(1, 3.8)
    ax.plot(1.0 - mu, z, color="C0", lw=2.5, label="model")
    ax.plot(1.0 - mus, q_tab / r_tab * (1.0 - mus ** e), "--", color="k", lw=1,
            label="law, (Q/R) (1 - mu^(R/(1-R)))")
    ax.plot(1.0 - mus, classic * np.log(1.0 / mus), ":", color="C3", lw=1.5,
            label="y ln(1/mu), y = Q/(1 - R)")
    ax.set_xlabel("1 - gas fraction")
    ax.set_ylabel("Z of the gas")
    ax.set_ylim(0.0, 0.1)
    ax.legend(fontsize=8, loc="upper left")
    fig.tight_layout()

    page.text(f"""
### 6b. A closed box from the gas at t = 0

The same stars in a closed box: all the mass is gas at t = 0 (`m_gas0` = 1, primordial), nothing
falls in (`infall` = 0), nu = {main["nu_sch"]:g} / Gyr, {main["t_fin"]:g} Gyr. With the
instantaneous return of section 2, R = {fix(r_tab, 4)} and Q = {fix(q_tab, 4)} from the tables,
the metallicity at the gas fraction mu is Z = (Q/R) (1 - mu^(R/(1-R))), which starts as
y ln(1/mu) with the yield y = Q/(1 - R) = {fix(classic, 3)}; with R this large the two part early.
The model is compared here at its own gas fraction (which lacks the mass inside living stars,
section 2) once that lag has faded.
""")
    page.figure(fig, "validation_gas_box.png", "Closed box from the gas at t = 0")
    page.text(f"""
After 5 Gyr (mu from {fix(float(mu[late][0]), 2)} to {fix(float(mu[-1]), 2)}) the metallicity
lies within {pct(worst)} of the law, {pct(abs(float(dev[-1])))} at the end (Z =
{fix(float(z[-1]), 4)}). The total mass is m_gas0 at every grid time{total_mass}.
""")
    page.table([
        ("max relative deviation of Z from the law after 5 Gyr", pct(worst), "1 %",
         within(worst, 0, 0.01)),
    ])


def burst_budget(page):
    """The returned gas and type II supernovae of a burst, with both weightings of the deaths."""
    f_an, tau_an, t_end, t_fin = 0.5, 1.0, 20.0, 13.7
    with tempfile.TemporaryDirectory() as d:
        shutil.copy(os.path.join(DATA, "lifetime.dat"), d)
        with open(os.path.join(d, "r.dat"), "w") as f:
            f.write("returned gas of the infall's composition\nm H He Z\n")
            for m, total in zip(EJ_M, EJ_TOTAL):
                f.write(f"{m:7.2f} {0.77 * total:.6f} {0.23 * total:.6f} {1e-7 * total:.6e}\n")
        fm, fh, fhe, fz = read_ejecta(os.path.join(d, "r.dat"))
        burst_data = tavolin.StellarData.load(d)
        main = dict(EXACT_MAIN, t_fin=t_fin, i_sfr_m=0, i_sfr_t=2, nu_sch=0.0, tau_inf=1.0,
                    t_inf=t_fin, infall=0.0, m_gas0=1.0)
        runs = {}
        for i_death in (1, 0):
            text = model_text(dict(main, i_death=i_death), KROUPA,
                              episode=(0.0, t_end, f_an, tau_an))
            runs[i_death] = tavolin.run(tavolin.Model.from_text(text, name="burst.tvl"),
                                        data=burst_data).history
    ft = fh + fhe + fz
    norm = 1.0 - math.exp(-t_end / tau_an)

    def formed(t):
        return f_an * (1.0 - np.exp(-np.asarray(t) / tau_an)) / norm

    masses = np.geomspace(0.6, 120.0, 4000)
    back = np.array([KROUPA.weighted(fm, ft, max(m, 0.1), 100.0) for m in masses])
    z0 = LIFE.z[0]

    def expected(t):
        tau = np.linspace(0.0, t, 200001)
        rate = f_an / tau_an * np.exp(-tau / tau_an) / norm
        return float(np.trapz(rate * np.interp(LIFE.mass(t - tau, z0), masses, back), tau))

    count = KROUPA.moment(8.0, 100.0, -1) * float(formed(t_fin))
    marks = np.geomspace(0.01, t_fin, 24)
    rows = {}
    for i_death, h in runs.items():
        t = f64(h.t)
        got = f64(h.mgas) - 1.0 + formed(t)
        at = [int(np.argmin(np.abs(t - v))) for v in marks]
        truth = np.array([expected(t[k]) for k in at])
        supernovae = float(np.trapz(f64(h.snr), t)) / 1.25
        rows[i_death] = dict(t=t[at], ratio=got[at] / truth, end=got[-1] / truth[-1] - 1.0,
                             excess=float(got[-1] - truth[-1]), sn=supernovae / count - 1.0,
                             dead=float(formed(t_fin)) - float(h.mstar[-1]))

    fig, (ax,) = new_figure(1, 3.8)
    for i_death, c in ((1, "C0"), (0, "C3")):
        ax.plot(rows[i_death]["t"], rows[i_death]["ratio"], "o-", color=c, ms=3, lw=1,
                label=f"i_death {i_death}")
    ax.axhline(1.0, color="0.5", lw=0.8)
    ax.set_xscale("log")
    ax.set_xlabel("t [Gyr]")
    ax.set_ylabel("returned gas / the tables' integral")
    ax.legend(fontsize=8)
    fig.tight_layout()

    one, zero = rows[1], rows[0]
    page.text(f"""
### 6c. What a burst gives back

A burst in a closed box of m_gas0 = 1: the Schmidt law off, an exponential episode from t = 0
with a decay time of {tau_an:g} Gyr that forms {f_an:g} of the gas by {t_fin:g} Gyr (it ends
after the run, so that star formation never stops), the Kroupa IMF. Its ejecta table is the
shipped one's returned fractions in the proportions of the primordial infall (X = 0.77, Y = 0.23,
Z = 1e-7): the gas keeps its metallicity, below the lowest of the lifetime table, so every
generation dies by the lifetimes of that column. By the time t the stars born at tau with the
episode's rate psi(tau) have given back, of each unit of their mass, the integral of
IMF(m) f(m) above their turn-off mass m(t - tau); the returned gas is the integral of that over
the births, and the gas is m_gas0 less the mass formed plus what came back. The type II
supernovae, all of them over by {fix(LONGEST_8, 3)} Gyr after a birth, number
N(>m_up) = {fix(KROUPA.moment(8.0, 100.0, -1), 5)} per unit mass formed.
""")
    page.figure(fig, "validation_burst_budget.png", "Returned gas of a burst against the tables")
    page.text(f"""
With `i_death` 1 the burst has given back, after {t_fin:g} Gyr, the tables' integral to
{sci(abs(one["end"]))} and made N(>m_up) times its mass in type II supernovae to
{sci(abs(one["sn"]))}, both short of the truth by the first grid steps of the burst (where the
ejecta, integrated once per grid step, are interpolated across the deaths of the most massive
stars, and where the supernova rate, summed here over the grid times, has the steps that the
lifetime table's masses put into it). With `i_death` 0 the same run gives back
{pct(zero["end"], 1)} more gas than the tables' integral and makes {pct(zero["sn"], 1)} more
supernovae, the excess of section 3, throughout the run: its mass in living stars falls as it
must (the stars that have died hold {fix(zero["dead"], 4)} of m_gas0, {fix(one["dead"], 4)} with
`i_death` 1), but the tabulated slope counts more deaths than that fall, and the gas gets
{fix(zero["excess"], 4)} of m_gas0 that no dead star held, out of what should be left in their
remnants.
""")
    page.table([
        ("i_death 1: returned gas / tables' integral - 1", sci(one["end"]), "1e-4",
         within(abs(one["end"]), 0, 1e-4)),
        ("i_death 1: type II supernovae / (N(>m_up) M_formed) - 1", sci(one["sn"]), "1e-4",
         within(abs(one["sn"]), 0, 1e-4)),
        ("i_death 0: returned gas / tables' integral - 1", spct(zero["end"], 1),
         "shown, not a tolerance", True),
        ("i_death 0: type II supernovae / (N(>m_up) M_formed) - 1", spct(zero["sn"], 1),
         "shown, not a tolerance", True),
    ])


def single_dips(values):
    """The grid times (from 1) at which a value lies below both its neighbours by more than 0.1 %
    of their mean, and their depths."""
    v = np.asarray(values, dtype=float)
    mean = 0.5 * (v[:-2] + v[2:])
    inside = (v[1:-1] < v[:-2] - 1e-3 * mean) & (v[1:-1] < v[2:] - 1e-3 * mean)
    k = np.nonzero(inside)[0]
    return k + 2, (mean[k] - v[1:-1][k]) / mean[k]


def dips(page, data):
    names = ("solar_disc", "elliptical_wind", "starburst")
    found = {}
    starburst = {}
    for name in names:
        model = tavolin.Model.read(os.path.join(EXAMPLES, f"{name}.tvl"))
        for i_death in (0, 1):
            h = tavolin.run(model, data=data, i_death=i_death).history
            for column in ("mstar", "snr"):
                found[name, i_death, column] = single_dips(h[column])
            if name == "starburst":
                starburst[i_death] = (f64(h.t), f64(h.mstar))

    def shown(name, i_death, column):
        grid, depth = found[name, i_death, column]
        if len(grid) == 0:
            return "none"
        k = int(np.argmax(depth))
        return f"{len(grid)}, deepest {pct(depth[k])} at {int(grid[k])}"

    grid, depth = found["starburst", 0, "mstar"]
    deepest = int(grid[int(np.argmax(depth))])
    fig, (ax,) = new_figure(1, 3.6)
    window = slice(deepest - 1 - 25, deepest - 1 + 26)
    for i_death, c, w in ((0, "C3", 1.2), (1, "C0", 2.0)):
        t, m = starburst[i_death]
        ax.plot(1000 * t[window], m[window], "o-", color=c, ms=3, lw=w, label=f"i_death {i_death}")
    ax.set_xlabel("t [Myr]")
    ax.set_ylabel("mass in living stars [m_inf]")
    ax.set_title(f"examples/starburst.tvl around grid time {deepest}", fontsize=9)
    ax.legend(fontsize=8)
    fig.tight_layout()

    none_with_exact = all(len(found[n, 1, c][0]) == 0 for n in names for c in ("mstar", "snr"))
    some_with_classic = any(len(found[n, 0, c][0]) > 0 for n in names for c in ("mstar", "snr"))
    page.text("""
### 6d. Single grid times that dip

The mass in living stars and the supernova rate of a grid time are integrals over the birth
times. With `i_death` 0 their integrands have kinks (at the lifetimes of the table and, for the
supernova rate, at their mid-points), and the Romberg quadrature, which assumes a smooth
integrand, stops at a stage that can change from one grid time to the next: a single grid time
then lies below both its neighbours. The table
counts, for the three examples, the grid times whose value lies below both neighbours by more
than 0.1 % of their mean, with the deepest; with `i_death` 1 the integrals are cut at the kinks.
""")
    lines = ["| model | column | i_death 0 | i_death 1 |", "|---|---|---|---|"]
    for name in names:
        for column in ("mstar", "snr"):
            lines.append(f"| `{name}` | {column} | {shown(name, 0, column)} | "
                         f"{shown(name, 1, column)} |")
    page.parts.append("\n".join(lines) + "\n")
    page.figure(fig, "validation_dips.png", "Living stars of the starburst near its deepest dip")
    page.table([
        ("grid times that dip by more than 0.1 %, i_death 1, all three examples",
         "none" if none_with_exact else "some", "none", none_with_exact),
        ("the same with i_death 0", "some" if some_with_classic else "none",
         "shown, not a tolerance", True),
    ])


# ---- 7. the analytic solution of Weinberg, Andrews & Freudenburg (2017) -----------------------

# The model of the comparison: tau_* = 1/nu_sch, the outflow, the stars' ejected fraction and
# net yields (the same at every mass and metallicity), type Ia supernovae of iron alone with
# exponential delays, the e-folding time of the exponential history, the gas at t = 0 (kept at
# that mass, or falling as the history, by the infall) and the length of the runs.
WAF = dict(tau_star=1.0, eta=2.5, e=0.4, y_o=0.015, y_fe_cc=0.0012, m_fe_ia=0.85, n_ia=2.0e-3,
           t_d=0.15, tau_ia=1.5, tau_sfh=6.0, m_gas0=1.0, t_fin=10.0, t_hubble=13.7)


def waf_sets(p):
    """The yield sets of the comparison, {file: text}: every star, at 1 and 120 Msun and so at
    every mass between and beyond, returns e of its mass with net yields of O and Fe that the
    helium destroyed balances (net H 0); one type Ia supernova ejects m_Fe of iron."""
    row = f"{p['e']:g} 0 {-(p['y_o'] + p['y_fe_cc']):g} {p['y_o']:g} {p['y_fe_cc']:g} 0"
    source = "source    made up for the comparison with Weinberg, Andrews & Freudenburg 2017"
    return {
        "waf-massive/stars.dat": f"""set       waf-massive
title     constant net yields at every mass and metallicity
{source}
species   H He O Fe other
z         0.02
mass      1 120
0.02   1  {row}
0.02 120  {row}
""",
        "waf-snia/snia.dat": f"""set       waf-snia
title     type Ia supernovae of iron alone
{source}
species   O Fe other
z         0.02
0.02      0 {p['m_fe_ia']:g} 0
"""}


def waf_yield_ia(p):
    """Iron per unit mass formed from type Ia supernovae over all delays: N counts the events of
    delays t_D to the Hubble time, the fraction 1 - exp(-(t_hubble - t_D)/tau_Ia) of them all."""
    return p["n_ia"] * p["m_fe_ia"] / -math.expm1(-(p["t_hubble"] - p["t_d"]) / p["tau_ia"])


def waf_closed_forms(t, p, sfh):
    """Z_O, Z_Fe^cc and Z_Fe^Ia of the gas at the times t (Gyr), instantaneous return: the
    equations of the page, for a constant (sfh "constant") or exponential star formation rate."""
    t = np.asarray(t, dtype=float)
    tau_star, tau_ia, t_d = p["tau_star"], p["tau_ia"], p["t_d"]
    tau_dep = tau_star / (1.0 + p["eta"] - p["e"])
    tau_dep_ia = 1.0 / (1.0 / tau_dep - 1.0 / tau_ia)
    dt = np.maximum(t - t_d, 0.0)
    if sfh == "constant":
        cc = tau_dep / tau_star * -np.expm1(-t / tau_dep)
        ia = tau_dep / tau_star * (-np.expm1(-dt / tau_dep) - tau_dep_ia / tau_dep
                                   * (np.exp(-dt / tau_ia) - np.exp(-dt / tau_dep)))
    else:
        tau_sfh = p["tau_sfh"]
        tau_bar = 1.0 / (1.0 / tau_dep - 1.0 / tau_sfh)
        tau_ia_sfh = 1.0 / (1.0 / tau_ia - 1.0 / tau_sfh)
        cc = tau_bar / tau_star * -np.expm1(-t / tau_bar)
        ia = (tau_bar / tau_star * tau_ia_sfh / tau_ia * math.exp(t_d / tau_sfh)
              * (-np.expm1(-dt / tau_bar) - tau_dep_ia / tau_bar
                 * (np.exp(-dt / tau_ia_sfh) - np.exp(-dt / tau_bar))))
    return p["y_o"] * cc, p["y_fe_cc"] * cc, waf_yield_ia(p) * ia


def waf_runge_kutta(p, sfh, t_end, h=1.0e-3):
    """The same three abundances from the equations themselves, by fourth-order Runge-Kutta in
    steps of h (t_D a multiple of h): the masses of O, Fe^cc and Fe^Ia per unit of the star
    formation rate at t = 0, and the type Ia rate S_Ia, which for the exponential delays obeys
    dS_Ia/dt = (SFR(t - t_D) - S_Ia)/tau_Ia after t_D. Returns t and Z on the
    steps."""
    sfr = (lambda t: 1.0) if sfh == "constant" else (lambda t: math.exp(-t / p["tau_sfh"]))
    loss = (1.0 + p["eta"] - p["e"]) / p["tau_star"]
    y_ia = waf_yield_ia(p)

    def rates(t, y, after_t_d):
        delayed = (sfr(t - p["t_d"]) - y[3]) / p["tau_ia"] if after_t_d else 0.0
        return np.array([p["y_o"] * sfr(t) - loss * y[0], p["y_fe_cc"] * sfr(t) - loss * y[1],
                         y_ia * y[3] - loss * y[2], delayed])
    # t_D falls on a step boundary, so that no step straddles the start of the type Ia rate.
    n, k_d = int(round(t_end / h)), int(round(p["t_d"] / h))
    y = np.zeros(4)
    out = [y]
    for k in range(n):
        t, on = k * h, k >= k_d
        k1 = rates(t, y, on)
        k2 = rates(t + 0.5 * h, y + 0.5 * h * k1, on)
        k3 = rates(t + 0.5 * h, y + 0.5 * h * k2, on)
        k4 = rates(t + h, y + h * k3, on)
        y = y + h * (k1 + 2 * k2 + 2 * k3 + k4) / 6.0
        out.append(y)
    t = np.arange(n + 1) * h
    gas = np.array([sfr(v) for v in t]) * p["tau_star"]
    return t, np.array(out)[:, :3] / gas[:, None]


def waf_mass_above(imf, m):
    """The fraction of the mass formed in stars above the masses m, exactly (vectorised)."""
    m = np.asarray(m, dtype=float)
    out = np.zeros_like(m)
    for i, x in enumerate(imf.x):
        a, hi = np.clip(m, imf.b[i], imf.b[i + 1]), imf.b[i + 1]
        out += imf.c[i] * (np.log(hi / a) if x == 1.0
                           else (hi ** (1.0 - x) - a ** (1.0 - x)) / (1.0 - x))
    return out


def waf_with_lifetimes(p, infall, x_inf, t_end, h=1.0e-3):
    """The same model with the stars' lifetimes in place of the instantaneous return, in double
    precision: each grid cell of length h forms nu Mgas h of stars, which die as the turn-off
    mass of the lifetimes (at the metallicity they were born with) passes down the IMF and
    return e of their mass with the composition they were born with plus the net yields; their
    type Ia events follow the delay-time distribution; the gas loses (1 + eta) nu of every
    species per unit time, integrated exactly over each step, with the sources of the step
    (infall, deaths, type Ia iron) from the cells before it. Species: the gas, H, O, Fe and the
    metals; x_inf their mass fractions in the infall and in the gas at t = 0. Returns t and the
    masses on the steps."""
    nu = 1.0 / p["tau_star"]
    loss = (1.0 + p["eta"]) * nu
    yields = np.array([0.0, 0.0, p["y_o"], p["y_fe_cc"], p["y_o"] + p["y_fe_cc"]])
    ia = p["m_fe_ia"] * np.array([1.0, 0.0, 0.0, 1.0, 1.0])
    n = int(round(t_end / h))
    t = np.arange(n + 1) * h
    # Ages at the ends of the steps, for stars born at the middle of a cell; all have died by
    # 60 Myr. The turn-off mass is linear in Z between the lifetime table's columns.
    n_age = int(math.ceil(0.06 / h)) + 1
    ages = np.maximum(np.arange(n_age + 1) * h - 0.5 * h, 0.0)
    columns = np.array([LIFE.mass(ages, np.full(ages.shape, z)) for z in LIFE.z])

    def dead_by(z):
        z = min(max(z, LIFE.z[0]), LIFE.z[-1])
        j = min(max(int(np.searchsorted(LIFE.z, z, side="right")) - 1, 0), len(LIFE.z) - 2)
        w = (z - LIFE.z[j]) / (LIFE.z[j + 1] - LIFE.z[j])
        return waf_mass_above(MASSIVE, columns[j] + w * (columns[j + 1] - columns[j]))

    tau, t_d = p["tau_ia"], p["t_d"]
    amp = p["n_ia"] / (tau * -math.expm1(-(p["t_hubble"] - t_d) / tau))

    def events_by(delay):
        d = np.maximum(np.asarray(delay, dtype=float), t_d)
        return amp * tau * -np.expm1(-(d - t_d) / tau)
    lags = np.arange(n + 1) * h
    events = events_by(lags + 0.5 * h) - events_by(lags - 0.5 * h)
    m = np.zeros((n + 1, 5))
    m[0] = p["m_gas0"] * x_inf
    formed = np.zeros(n + 1)
    returned = np.zeros((n + 1, 5))
    dead = np.zeros((n + 1, n_age + 1))
    decay, gain = math.exp(-loss * h), -math.expm1(-loss * h) / loss
    for k in range(n):
        cells = np.arange(max(0, k - n_age + 1), k + 1)
        dying = formed[cells] * (dead[cells, k + 1 - cells] - dead[cells, k - cells])
        source = ((dying @ returned[cells] + ia * (formed[:k + 1] @ events[k::-1])) / h
                  + x_inf * 0.5 * (infall(t[k]) + infall(t[k + 1])))
        m[k + 1] = m[k] * decay + gain * source
        mid = 0.5 * (m[k] + m[k + 1])
        formed[k] = nu * mid[0] * h
        returned[k] = p["e"] * mid / mid[0] + yields
        dead[k] = dead_by(mid[4] / mid[0])
    return t, m


def waf_model(p, folder, given=None):
    """The model file's text: the massive stars, exact deaths, O and Fe with exponential type Ia
    delays, the yield sets of the folder; the infall is given with each run. With given = (mode,
    value), in a mode that gives the gas: the star formation rate (mode sfr) or the gas mass
    (mode gas) in place of the infall, its law and the gas at t = 0."""
    main = dict(t_fin=p["t_fin"], k_sch=1.0, t_win=100.0, i_sfr_m=1, i_sfr_t=0,
                nu_sch=1.0 / p["tau_star"], tau_inf=1.0, m_inf=1.0, t_inf=1.0, m_up=8.0,
                int_flag=1, f_win=1.0, eta=p["eta"], m_gas0=p["m_gas0"], infall=0.0, i_death=1)
    if given is not None:
        mode, value = given
        for key in ("tau_inf", "m_inf", "t_inf", "m_gas0", "infall"):
            del main[key]
        main.update({"mode": mode, "sfr" if mode == "sfr" else "m_gas": value})
    snia = " ".join(tavolin.number_text(v) for v in (p["n_ia"], p["t_d"]))
    text = (model_text(main, MASSIVE, title="one zone of Weinberg, Andrews & Freudenburg 2017")
            + f"ELEMENTS\nelements\nO Fe\n{snia} exponential {tavolin.number_text(p['tau_ia'])}\n"
            + f'YIELDS\nyields "{os.path.join(folder, "waf-massive")}"\n'
            + f'snia_yields "{os.path.join(folder, "waf-snia")}"\n')
    return tavolin.Model.from_text(text, name="waf17.tvl")


def waf_folder(p, folder):
    """Writes the yield sets of the comparison into the folder."""
    for name, text in waf_sets(p).items():
        os.makedirs(os.path.join(folder, os.path.dirname(name)), exist_ok=True)
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)


def waf_runs(p, data, infalls):
    """The model's histories for each infall, with the yield sets written into a temporary
    folder."""
    with tempfile.TemporaryDirectory() as folder:
        waf_folder(p, folder)
        model = waf_model(p, folder)
        return {sfh: tavolin.run(model, data=data, infall=infall).history
                for sfh, infall in infalls.items()}


def waf_largest(f, keys, t_from):
    """The largest |value| of each key from t_from on."""
    keep = f["t"] >= t_from
    return [float(np.abs(f[k][keep]).max()) for k in keys]


def waf_analytic(page, data):
    p = WAF
    r = p["e"]
    tau_dep = p["tau_star"] / (1.0 + p["eta"] - r)
    with open(os.path.join(DATA, "solar_abundances.dat")) as f:
        z_sun = float(next(line for line in f if not line.startswith("#")).split()[3])
    # The primordial infall and the gas at t = 0: X = 0.77 and Z = 1e-7, scaled solar.
    x_h, z_inf = 0.77, 1.0e-7
    trace = {sym: z_inf * SOLAR[sym] / z_sun for sym in ("O", "Fe")}
    x_inf = np.array([1.0, x_h, trace["O"], trace["Fe"], z_inf])
    keep = (1.0 + p["eta"] - r) / p["tau_star"]
    infalls = {
        "constant": lambda t: keep * p["m_gas0"],
        "exponential": lambda t: ((keep - 1.0 / p["tau_sfh"]) * p["m_gas0"]
                                  * math.exp(-t / p["tau_sfh"])),
    }
    gas_of = {"constant": lambda t: p["m_gas0"] * np.ones_like(t),
              "exponential": lambda t: p["m_gas0"] * np.exp(-t / p["tau_sfh"])}
    solar_ratio = {sym: math.log10(SOLAR[sym] / SOLAR["H"]) for sym in ("O", "Fe")}
    runs = waf_runs(p, data, infalls)

    rk_dev = 0.0
    found = {}
    for sfh, h in runs.items():
        t = f64(h.t)
        t_rk, z_rk = waf_runge_kutta(p, sfh, p["t_fin"])
        closed_rk = np.stack(waf_closed_forms(t_rk, p, sfh), axis=1)
        valid = t_rk >= 2 * p["t_d"]
        rk_dev = max(rk_dev, float(np.abs(closed_rk[valid] / z_rk[valid] - 1.0).max()))
        z_o, z_cc, z_ia = waf_closed_forms(t, p, sfh)
        t_l, m_l = waf_with_lifetimes(p, infalls[sfh], x_inf, p["t_fin"])
        with np.errstate(divide="ignore", invalid="ignore"):
            f = {"t": t, "O": f64(h.O_H), "Fe": f64(h.Fe_H),
                 "O closed": np.log10((z_o + trace["O"]) / x_h) - solar_ratio["O"],
                 "Fe closed": np.log10((z_cc + z_ia + trace["Fe"]) / x_h) - solar_ratio["Fe"],
                 "O lives": np.interp(t, t_l, np.log10(m_l[:, 2] / m_l[:, 1])) - solar_ratio["O"],
                 "Fe lives": (np.interp(t, t_l, np.log10(m_l[:, 3] / m_l[:, 1]))
                              - solar_ratio["Fe"]),
                 "gas": f64(h.mgas) / gas_of[sfh](t) - 1.0,
                 "gas lives": f64(h.mgas) / np.interp(t, t_l, m_l[:, 0]) - 1.0}
        f["OFe"] = f["O"] - f["Fe"]
        for kind in ("closed", "lives"):
            f[f"OFe {kind}"] = f[f"O {kind}"] - f[f"Fe {kind}"]
            for x in ("O", "Fe", "OFe"):
                f[f"d{x} {kind}"] = f[x] - f[f"{x} {kind}"]
        found[sfh] = f
    flat, falling = found["constant"], found["exponential"]
    start, late, lives_from = 0.3, 1.0, 0.05
    closed_keys = ("dO closed", "dFe closed", "dOFe closed")
    lives_keys = ("dO lives", "dFe lives")
    dev = {(sfh, t_from): waf_largest(f, closed_keys, t_from)
           for sfh, f in found.items() for t_from in (start, late)}
    dev_lives = {sfh: waf_largest(f, lives_keys, lives_from) for sfh, f in found.items()}
    gas_lives = max(waf_largest(f, ["gas lives"], lives_from)[0] for f in found.values())
    gas_dev = {sfh: waf_largest(f, ["gas"], start)[0] for sfh, f in found.items()}
    # The mean age at which a generation returns its mass: the integral over the ages of the
    # fraction of its mass still in living stars, at the equilibrium metallicity.
    z_eq = z_inf + (p["y_o"] + p["y_fe_cc"]) * tau_dep / p["tau_star"]
    ages = np.linspace(0.0, 0.06, 60001)
    mean_age = float(np.trapz(1.0 - waf_mass_above(MASSIVE, LIFE.mass(ages, z_eq)), ages))
    lag_dex = mean_age / p["tau_sfh"] / math.log(10.0)
    k01 = int(np.searchsorted(flat["t"], 0.1))

    fig = plt.figure(figsize=(7.0, 9.6))
    grid = fig.add_gridspec(3, 2)
    oh, feh = fig.add_subplot(grid[0, 0]), fig.add_subplot(grid[0, 1])
    ofe_t, ofe_fe = fig.add_subplot(grid[1, 0]), fig.add_subplot(grid[1, 1])
    bottom = fig.add_subplot(grid[2, :])
    colours = {"constant": "C0", "exponential": "C3"}
    for sfh, f in found.items():
        colour = colours[sfh]
        name = "constant SFR" if sfh == "constant" else f"SFR ~ exp(-t/{p['tau_sfh']:g} Gyr)"
        for ax, xs, ys in ((oh, "t", "O"), (feh, "t", "Fe"), (ofe_t, "t", "OFe"),
                           (ofe_fe, "Fe", "OFe")):
            ax.plot(f[xs], f[ys], color=colour, lw=2.2, label=f"model, {name}")
            ax.plot(f[f"{xs} closed"] if xs != "t" else f["t"], f[f"{ys} closed"], "--",
                    color="k", lw=0.9)
        bottom.plot(f["t"][1:], f["dO closed"][1:], color=colour, lw=1.8,
                    label=f"[O/H], {sfh}: model - closed form")
        bottom.plot(f["t"][1:], f["dFe closed"][1:], color=colour, lw=1.0, ls="-.",
                    label=f"[Fe/H], {sfh}: model - closed form")
        bottom.plot(f["t"][1:], f["dO lives"][1:], color=colour, lw=1.2, ls=":",
                    label=f"[O/H], {sfh}: model - with lifetimes")
    oh.plot([], [], "--", color="k", lw=0.9, label="closed forms")
    oh.legend(fontsize=7, loc="lower right")
    for ax, label in ((oh, "[O/H]"), (feh, "[Fe/H]"), (ofe_t, "[O/Fe]")):
        ax.set_xlabel("t [Gyr]")
        ax.set_ylabel(label)
    oh.set_ylim(-1.0, 0.0)
    feh.set_ylim(-1.5, 0.0)
    ofe_t.set_ylim(-0.1, 0.5)
    ofe_fe.set_xlim(-1.5, 0.0)
    ofe_fe.set_ylim(-0.1, 0.5)
    ofe_fe.set_xlabel("[Fe/H]")
    ofe_fe.set_ylabel("[O/Fe]")
    for v in (-0.02, 0.0, 0.02):
        bottom.axhline(v, color="0.5", lw=0.6, ls="-" if v == 0 else "--")
    bottom.axvline(start, color="0.5", lw=0.6, ls="--")
    bottom.set_xscale("log")
    bottom.set_xlim(0.01, p["t_fin"])
    bottom.set_ylim(-0.1, 0.03)
    bottom.set_xlabel("t [Gyr]")
    bottom.set_ylabel("deviation [dex]")
    bottom.legend(fontsize=6.5, loc="lower right", ncol=2)
    fig.tight_layout()

    def three(values):
        return ", ".join(fix(v, 4) for v in values)

    page.text(f"""
## 7. tavolin against the analytic solution of Weinberg, Andrews & Freudenburg (2017)

Weinberg, Andrews & Freudenburg 2017 (ApJ 837, 183) solve a one-zone model in closed form: the
star formation efficiency is constant, SFR = Mg/tau_*; an outflow removes gas at eta SFR; the
stars return at once the fraction r of the mass formed, with the abundances of the gas and the
net yields y_O and y_Fe^cc; type Ia supernovae give y_Fe^Ia of iron per unit mass formed, with
delays D distributed as f_Ia(D) = exp(-(D - t_D)/tau_Ia)/tau_Ia for D > t_D. An element of gas
mass M_X, with metal-free infall, obeys

    dM_X/dt = y_X^cc SFR(t) + y_X^Ia S_Ia(t) - (1 + eta - r) SFR(t) M_X/Mg,
    S_Ia(t) = integral from 0 to t - t_D of SFR(t') f_Ia(t - t') dt',

and as (1 + eta - r) SFR/Mg = 1/tau_dep, tau_dep = tau_*/(1 + eta - r), the equation is linear
with a constant coefficient whatever the infall does; Z_X = M_X/Mg = M_X/(tau_* SFR). For the two
star formation histories below, with Dt = t - t_D (the type Ia iron is 0 before t_D) and
1/tau_dep,Ia = 1/tau_dep - 1/tau_Ia, its solutions are the closed forms of the paper (its
eqs. 28-30 for the constant history, 50-53 for the exponential one), derived again here:

    constant SFR:
      Z_O(t)     = y_O (tau_dep/tau_*) (1 - exp(-t/tau_dep)),  Z_Fe^cc: the same with y_Fe^cc,
      Z_Fe^Ia(t) = y_Fe^Ia (tau_dep/tau_*) [1 - exp(-Dt/tau_dep)
                   - (tau_dep,Ia/tau_dep) (exp(-Dt/tau_Ia) - exp(-Dt/tau_dep))];
    SFR ~ exp(-t/tau_sfh), with 1/tau_bar = 1/tau_dep - 1/tau_sfh and
    1/tau_Ia,sfh = 1/tau_Ia - 1/tau_sfh:
      Z_O(t)     = y_O (tau_bar/tau_*) (1 - exp(-t/tau_bar)),  Z_Fe^cc: the same with y_Fe^cc,
      Z_Fe^Ia(t) = y_Fe^Ia (tau_bar/tau_*) (tau_Ia,sfh/tau_Ia) exp(t_D/tau_sfh)
                   [1 - exp(-Dt/tau_bar) - (tau_dep,Ia/tau_bar) (exp(-Dt/tau_Ia,sfh)
                   - exp(-Dt/tau_bar))].

A fourth-order Runge-Kutta integration of the equations in steps of 1 Myr, with the type Ia rate
from dS_Ia/dt = (SFR(t - t_D) - S_Ia)/tau_Ia after t_D (what the exponential delays give),
agrees with them to {sci(rk_dev)} (relative, from 2 t_D on, both histories, all three
abundances).

The model maps onto this exactly but for the lifetimes of the stars:

- a linear Schmidt law, `nu_sch` = 1/tau_* = {1.0 / p["tau_star"]:g} / Gyr, and
  `eta` = {p["eta"]:g};
- an IMF of the stars of 8 to 100 Msun only (x = 1.3), which live 3 to 40 Myr, with exact deaths
  (`i_death` 1), so that a generation returns exactly what its yield table says;
- a yield set whose every row, at every mass and metallicity, is e = {p["e"]:g}, net O
  {p["y_o"]:g}, net Fe {p["y_fe_cc"]:g}, net He {-(p["y_o"] + p["y_fe_cc"]):g} and net H 0. A star
  returns e x + y of its mass as each species (x: the gas it was born from), so r = e =
  {p["e"]:g}, y_O = {p["y_o"]:g} and y_Fe^cc = {p["y_fe_cc"]:g} for any IMF of stars that all die.
  The stars return their hydrogen as they were born with it, so the gas keeps the infall's
  hydrogen fraction X = {x_h:g}, and the model's [X/H] = log10(M_X/M_H) - log10(X_sun/H_sun) is
  log10(Z_X/{x_h:g}) - log10(X_sun/H_sun) (`data/solar_abundances.dat`);
- a type Ia set of {p["m_fe_ia"]:g} Msun of iron per event and nothing else, and the type Ia
  line `{tavolin.number_text(p["n_ia"])} {tavolin.number_text(p["t_d"])} exponential
  {tavolin.number_text(p["tau_ia"])}`: N = {p["n_ia"]:g} events per Msun formed with delays from
  t_D to {p["t_hubble"]:g} Gyr, so y_Fe^Ia = N m_Fe/(1 - exp(-({p["t_hubble"]:g} Gyr - t_D)/tau_Ia))
  = {waf_yield_ia(p):.5e} per unit mass formed (the closed forms count all the events);
- gas from `m_gas0` = {p["m_gas0"]:g} (primordial) and an infall, given to `tavolin.run` as a
  function of time, that keeps it at Mg = m_gas0 (the rate (1 + eta - r) m_gas0/tau_*) or at
  m_gas0 exp(-t/tau_sfh) (the rate ((1 + eta - r)/tau_* - 1/tau_sfh) m_gas0 exp(-t/tau_sfh)), so
  that SFR = Mg/tau_* is constant or exponential. The paper's third history, the
  linear-exponential one, starts without gas and is not taken.

Here tau_dep = {fix(tau_dep, 4)} Gyr, tau_sfh = {p["tau_sfh"]:g} Gyr, t_D = {p["t_d"]:g} Gyr and
tau_Ia = {p["tau_ia"]:g} Gyr; the runs last {p["t_fin"]:g} Gyr. The infall's trace of metals
(Z = {z_inf:g}, scaled solar) adds its own abundance to each Z_X: with an infall that keeps the
gas, Z_X held at the infall's value solves the equations too. The iron of the type Ia supernovae
enters the model's gas ({pct(float(found["constant"]["gas"][-1]), 2)} of its mass at the end of the
constant history), which the closed forms leave out.
""")
    page.figure(fig, "validation_waf17.png", "[O/H], [Fe/H] and [O/Fe] against the closed forms")
    page.text(f"""
The comparison starts at {start:g} Gyr, about tau_dep. Before it the model trails the closed
forms: a generation of its stars returns its mass on average a_mean =
{fix(1000 * mean_age, 1)} Myr after its birth (the integral over the ages of the fraction of its
mass still in living stars, at the equilibrium metallicity), not at once, and while Z rises on
the time scale tau_dep that lag keeps [O/H] {fix(-flat["dO closed"][k01], 3)} dex below them at
0.1 Gyr. From {start:g} Gyr on the model follows the closed forms to
{three(dev["constant", start])} dex in [O/H], [Fe/H] and [O/Fe] at the constant star
formation rate and to {three(dev["exponential", start])} dex at the exponential one; from
{late:g} Gyr on to {three(dev["constant", late])} and {three(dev["exponential", late])} dex.
At the end of the constant history [O/H] =
{fix(flat["O"][-1])} against {fix(flat["O closed"][-1])} and [Fe/H] = {fix(flat["Fe"][-1])} against
{fix(flat["Fe closed"][-1])}. The gas stays within {pct(gas_dev["constant"])} and
{pct(gas_dev["exponential"])} of its history from {start:g} Gyr on.

That the deviation is the lifetimes alone shows a third solution: the same equations with the
stars' lifetimes in place of the instantaneous return, integrated here in double precision in
steps of 1 Myr. The stars of every step die as the turn-off mass of the lifetime table, at the
metallicity they were born with, passes down the IMF, and return e of their mass as they were
born plus the net yields; their type Ia events follow the delay-time distribution. From
{1000 * lives_from:g} Myr on the model follows it to {three(dev_lives["constant"])} dex in [O/H]
and [Fe/H] at the constant rate and {three(dev_lives["exponential"])} dex at the exponential one,
and its gas to {sci(gas_lives)} (relative). The lasting offset of the exponential history from
the closed forms, {fix(falling["dO closed"][-1], 4)} dex in [O/H] at the end, is the same lag: the
stars that die now were born some a_mean ago, when the star formation rate was larger by about
exp(a_mean/tau_sfh) = {fix(math.exp(mean_age / p["tau_sfh"]), 4)}, or {fix(lag_dex, 4)} dex.
""")
    page.table([
        ("closed forms against their Runge-Kutta integration, relative", sci(rk_dev), "1e-8",
         within(rk_dev, 0, 1e-8)),
        *[(f"max deviation of [O/H], [Fe/H], [O/Fe] from the closed forms from {t_from:g} Gyr "
           f"on, {sfh} SFR", f"{three(dev[sfh, t_from])} dex", f"{tol:g} dex",
           max(dev[sfh, t_from]) <= tol)
          for t_from, tol in ((start, 0.02), (late, 0.005)) for sfh in ("constant", "exponential")],
        *[(f"max deviation of [O/H], [Fe/H] from the equations with lifetimes from "
           f"{1000 * lives_from:g} Myr on, {sfh} SFR", f"{three(dev_lives[sfh])} dex", "0.005 dex",
           max(dev_lives[sfh]) <= 0.005) for sfh in ("constant", "exponential")],
        (f"gas against its history from {start:g} Gyr on, constant and exponential SFR",
         f"{pct(gas_dev['constant'])}, {pct(gas_dev['exponential'])}", "0.5 %",
         max(gas_dev.values()) <= 5e-3),
    ])


def waf_modes(page, data):
    """7a: the constant history of section 7 given as its star formation rate, and as its gas."""
    p = WAF
    r = p["e"]
    sfr = p["m_gas0"] / p["tau_star"]
    with tempfile.TemporaryDirectory() as folder:
        waf_folder(p, folder)
        by_sfr = tavolin.run(waf_model(p, folder, ("sfr", sfr)), data=data)
        by_gas = tavolin.run(waf_model(p, folder, ("gas", p["m_gas0"])), data=data)
    h = by_sfr.history
    t = f64(h.t)
    with open(os.path.join(DATA, "solar_abundances.dat")) as f:
        z_sun = float(next(line for line in f if not line.startswith("#")).split()[3])
    x_h, z_inf = 0.77, 1.0e-7
    z_o, z_cc, z_ia = waf_closed_forms(t, p, "constant")
    closed = {"O": np.log10((z_o + z_inf * SOLAR["O"] / z_sun) / x_h)
              - math.log10(SOLAR["O"] / SOLAR["H"]),
              "Fe": np.log10((z_cc + z_ia + z_inf * SOLAR["Fe"] / z_sun) / x_h)
              - math.log10(SOLAR["Fe"] / SOLAR["H"])}
    d = {"O": f64(h.O_H) - closed["O"], "Fe": f64(h.Fe_H) - closed["Fe"]}
    d["OFe"] = d["O"] - d["Fe"]
    start, late, settled = 0.3, 1.0, 0.05
    dev = {t_from: [float(np.abs(d[x][t >= t_from]).max()) for x in ("O", "Fe", "OFe")]
           for t_from in (start, late)}
    gas_dev = float(np.abs(f64(h.mgas) / p["m_gas0"] - 1.0).max())
    # The infall the gas held at m_gas0 needs: SFR (1 + eta) less what the stars return, r SFR
    # once the first generations have died, and the type Ia iron.
    g = by_gas.history
    infall = f64(g.infall)
    needed = sfr * (1.0 + p["eta"] - r
                    + waf_yield_ia(p) * np.expm1(-np.maximum(t - p["t_d"], 0.0) / p["tau_ia"]))
    keep = t >= settled
    infall_dev = float(np.abs(infall[keep] / needed[keep] - 1.0).max())
    first = float(infall[0] / (sfr * (1.0 + p["eta"])) - 1.0)

    def integral(rate):
        return np.concatenate([[0.0], np.cumsum(0.5 * (rate[1:] + rate[:-1]) * np.diff(t))])
    total = f64(g.mtot)
    ledger = float(np.abs(total - (f64(g.mgas)[0] + integral(infall) - integral(f64(g.outflow))))
                   .max() / total[-1])
    same = by_gas.text() == by_sfr.text() and by_gas.elements_text() == by_sfr.elements_text()

    def three(values):
        return ", ".join(f"{v:.4f}" for v in values)
    page.text(f"""
### 7a. The star formation rate or the gas given

The constant history again, given as what it is: `mode sfr` with `sfr` = m_gas0/tau_* =
{sfr:g} per Gyr, whose gas is the Schmidt law inverted, (sfr/nu_sch)^(1/k_sch) =
m_gas0, and `mode gas` with `m_gas` = m_gas0; neither has an infall law, an infall or `m_gas0`.
The infall is then what the gas equation needs, dMg/dt + (1 + eta) SFR less what the stars
return, which for a gas held at m_gas0 is (1 + eta) SFR = {(1 + p["eta"]) * sfr:g} at the start
and, once the stars of the first generations have died (those of 8 Msun within 45 Myr),

    infall(t) = SFR [1 + eta - r - y_Fe^Ia (1 - exp(-Dt/tau_Ia))],

the type Ia iron that enters the gas included. The two modes run the same model: their results
and elements files are {"the same, byte for byte" if same else "NOT the same"}. From {start:g} Gyr
on [O/H], [Fe/H] and [O/Fe] follow the closed forms to {three(dev[start])} dex, from {late:g}
Gyr on to {three(dev[late])} dex, as the run of section 7 whose infall keeps the gas; the gas
stays within {sci(gas_dev)} of m_gas0 (32-bit rounding over {len(t)} grid steps). The infall
of the first grid time is (1 + eta) SFR {"exactly" if first == 0 else "to " + sci(abs(first))}; from {1000 * settled:g} Myr on
the infall follows the formula to {sci(infall_dev)} (the stars' returns are integrated to 1e-4
of themselves). The total mass of every grid time is the gas at t = 0 and the integral of the
infall, less that of the outflow (trapezoids of the history's columns), to {sci(ledger)} of
the total.
""")
    page.table([
        ("sfr and gas given: results and elements files byte for byte", "the same" if same
         else "different", "the same", same),
        *[(f"sfr given: max deviation of [O/H], [Fe/H], [O/Fe] from the closed forms from "
           f"{t_from:g} Gyr on", f"{three(dev[t_from])} dex", f"{tol:g} dex",
           max(dev[t_from]) <= tol) for t_from, tol in ((start, 0.02), (late, 0.005))],
        ("sfr given: the gas against m_gas0, relative", sci(gas_dev), "1e-5",
         within(gas_dev, 0, 1e-5)),
        (f"gas given: the infall against its formula from {1000 * settled:g} Myr on, relative",
         sci(infall_dev), "1e-4", within(infall_dev, 0, 1e-4)),
        ("gas given: total mass against m_gas0 + the infall - the outflow, over the total",
         sci(ledger), "1e-5", within(ledger, 0, 1e-5)),
    ])


# ---- 8. the yield sets ------------------------------------------------------------------------

YIELD_SETS = ("K10+LC18R-v0", "K10+LC18R-v150", "K10+LC18R-v300")
SNIA_SETS = ("W7", "N100")


class YieldTable:
    """A stars.dat read here: the ejected fraction e and the net yields y of each species on the
    grid of metallicities and masses, linear in mass and in log10 Z and held at the ends."""

    def __init__(self, path):
        rows = []
        with open(path) as f:
            for line in f:
                words = line.split()
                if not words or words[0].startswith("#"):
                    continue
                if words[0] == "species":
                    self.species = words[1:]
                elif words[0] == "z":
                    self.z = np.array([float(v) for v in words[1:]])
                elif words[0] == "mass":
                    self.m = np.array([float(v) for v in words[1:]])
                elif words[0][0].isdigit():
                    rows.append([float(v) for v in words])
        self.rows = np.array(rows)
        grid = self.rows.reshape(len(self.z), len(self.m), -1)
        self.columns = {"e": grid[:, :, 2]}
        for k, name in enumerate(self.species):
            self.columns[name] = grid[:, :, 3 + k]

    def at(self, name, m, z):
        table = self.columns[name]
        log_z, grid = math.log10(min(max(z, self.z[0]), self.z[-1])), np.log10(self.z)
        j = int(np.clip(np.searchsorted(grid, log_z) - 1, 0, len(grid) - 2))
        w = (log_z - grid[j]) / (grid[j + 1] - grid[j])
        return (1 - w) * np.interp(m, self.m, table[j]) + w * np.interp(m, self.m, table[j + 1])


def metals_closure(history, symbols):
    """The largest |sum of the elements - metals| / metals of the gas over the grid times."""
    metals = f64(history.mgas_z)[1:]
    total = sum(f64(history[f"M_{x}"])[1:] for x in symbols)
    return float(np.max(np.abs(total - metals) / metals))


def yield_sets(page, data):
    tables = {name: YieldTable(os.path.join(DATA, "yields", name, "stars.dat"))
              for name in YIELD_SETS}
    symbols = tables[YIELD_SETS[0]].species[2:]
    # The tables: every row's net yields add up to 0, so that a star returns e of its mass
    # whatever it was born from.
    row_sums = {name: float(np.max(np.abs(t.rows[:, 3:].sum(axis=1)))) for name, t in
                tables.items()}

    # The runs: the solar disc with every species of the sets followed.
    disc = tavolin.Model.read(os.path.join(EXAMPLES, "solar_disc_elements.tvl"))
    closure = {}
    for stars in YIELD_SETS:
        for snia in SNIA_SETS:
            h = tavolin.run(disc, data=data, elements=symbols, yields=stars, snia_yields=snia,
                            i_death=1).history
            closure[stars, snia] = metals_closure(h, symbols)
    h0 = tavolin.run(disc, data=data, elements=symbols, yields=YIELD_SETS[0], i_death=0).history
    closure_classic_deaths = metals_closure(h0, symbols)

    # A population: a burst of 1-100 Msun stars (Kroupa's slope above 0.5 Msun) from gas of
    # Z = 1e-4, formed by an exponential episode of 0.5 Gyr from gas at t = 0, no infall, no type
    # Ia supernovae; after 13.7 Gyr its stars have died.
    t_fin, tau_an, f_an = 13.7, 0.5, 0.5
    main = dict(t_fin=t_fin, k_sch=1.0, t_win=20.0, i_sfr_m=0, i_sfr_t=2, nu_sch=0.0,
                tau_inf=1.0, m_inf=1.0, t_inf=t_fin, m_up=8.0, int_flag=1, f_win=0.0, m_gas0=1.0,
                infall=0.0, Z_inf=1e-4, i_death=1)
    imf = Imf([1.0, 100.0], [1.3])
    text = model_text(main, imf, (0.0, 20.0, f_an, tau_an), "Fe", (0.0, 0.04, -1.12),
                      title="a burst of 1-100 Msun stars")
    t = np.linspace(0.0, t_fin, 100001)
    rate = f_an / tau_an * np.exp(-t / tau_an) / (1.0 - math.exp(-20.0 / tau_an))
    formed = np.trapz(rate, t)
    masses = np.geomspace(1.0, 100.0, 40001)
    number = masses ** -2.3
    number /= np.trapz(number * masses, masses)
    burst = {}
    for stars in YIELD_SETS:
        h = tavolin.run(tavolin.Model.from_text(text), data=data, yields=stars).history
        grid_t = f64(h.t)
        zeta = np.interp(t, grid_t, f64(h.zeta))
        x_fe = np.interp(t, grid_t, f64(h.M_Fe) / f64(h.mgas))
        z_grid = np.geomspace(tables[stars].z[0] / 2, tables[stars].z[-1] * 2, 200)

        def per_mass(name, table=tables[stars], z_grid=z_grid, zeta=zeta):
            values = [np.trapz(number * masses * table.at(name, masses, z), masses)
                      for z in z_grid]
            return np.interp(np.log(zeta), np.log(z_grid), values)

        e, y_fe = per_mass("e"), per_mass("Fe")
        returned = float(h.mgas[-1]) - (1.0 - formed)
        fe = float(h.M_Fe[-1] - h.M_Fe[0]) + np.trapz(rate * x_fe, t)
        burst[stars] = dict(
            living=float(h.mstar[-1]),
            mass=returned / np.trapz(rate * e, t) - 1.0,
            fe=fe / np.trapz(rate * (x_fe * e + y_fe), t) - 1.0,
            returned=returned / formed)

    page.text("""
## 8. Yield sets

A yield set gives, on a grid of initial masses and birth metallicities, the fraction e of its
mass a star returns and its net yield y_X of every species: what it made of X less what it
destroyed. A star born from gas of mass fractions x_X returns e x_X + y_X of its mass as X. The
net yields of a star add up to 0, so that it returns e of its mass whatever it was born from, and
the species after helium are all the metals (the last, "other", those the set does not list), so
that the elements a run follows and the rest add up to the gas's metals. The sets are
interpolated linearly in mass and in log10 Z and held at the ends of their grids. No source
covers the stars between 6.5 and 13 Msun: they get the linear interpolation in mass between the
6.5 Msun row (an AGB star of Karakas 2010) and the 13 Msun row (a core-collapse supernova of
Limongi & Chieffi 2018); they make about 40 % of the core-collapse iron of the sets without
rotation (`data/yields/README.md` gives the shares and what other choices would give).

The closure of the sets: the largest sum of the net yields of a row of each table, and the
solar disc (`examples/solar_disc_elements.tvl`) with `i_death` 1, every species of the sets
followed, each stellar set with each type Ia set, the sum of the elements and the rest against
the gas's metals at every grid time. The gas and each element are integrated apart, each
integral over the birth times to 1e-4 of itself, in 32-bit values: the closure holds to the
accuracy of those integrals, not to the last digit.
""")
    rows = []
    for name in YIELD_SETS:
        rows.append((f"`{name}`: largest sum of a row's net yields", sci(row_sums[name]),
                     "1e-6", row_sums[name] <= 1e-6))
    for (stars, snia), value in closure.items():
        rows.append((f"`{stars}` with `{snia}`: elements and rest against the metals, largest",
                     sci(value), "2e-5", value <= 2e-5))
    rows.append((f"`{YIELD_SETS[0]}` with `i_death` 0", sci(closure_classic_deaths), "2e-5",
                 closure_classic_deaths <= 2e-5))
    page.table(rows)
    page.text(f"""
A population against its table, with `i_death` 1: a burst of 1-100 Msun stars (mass-weighted
slope 1.3) formed from gas of Z = 1e-4 at t = 0 by an exponential episode of 0.5 Gyr, without
infall or type Ia supernovae, run for 13.7 Gyr, after which its living stars hold
{sci(max(b['living'] for b in burst.values()))} of it at most. The gas it got back is its gas at
the end less what star formation left, and its iron the gas's iron at the end less the start
plus the iron locked up in its stars. The truths: the integrals over the births of the
episode's rate times the IMF's integrals of e and of e x_Fe + y_Fe, at the metallicity and the
iron abundance of the gas at each birth, from the table alone. The burst returns
{', '.join(pct(burst[s]['returned'], 1) for s in YIELD_SETS)} of the mass it formed for the
three rotations, and the classic tables would give these stars the iron of solar-metallicity
models.
""")
    rows = []
    for stars in YIELD_SETS:
        b = burst[stars]
        rows.append((f"`{stars}`: returned mass against its table", f"{b['mass']:+.1e}",
                     "2e-4", abs(b["mass"]) <= 2e-4))
        rows.append((f"`{stars}`: returned iron against its table", f"{b['fe']:+.1e}", "2e-4",
                     abs(b["fe"]) <= 2e-4))
    page.table(rows)

    # What the classic weighting of the deaths costs with a set: a burst of Kroupa stars of
    # 0.1-100 Msun (an exponential episode of 1 Gyr from gas at t = 0 of Z = 1e-4 or 0.014,
    # closed box, no type Ia supernovae), its returned mass after 13.7 Gyr with i_death 0
    # against i_death 1.
    excess = {}
    for stars in YIELD_SETS:
        for z in (1e-4, 0.014):
            returned = {}
            for i_death in (0, 1):
                text = model_text(dict(main, Z_inf=z, i_death=i_death), KROUPA,
                                  (0.0, 20.0, f_an, 1.0), "Fe", (0.0, 0.04, -1.12),
                                  title="a burst of Kroupa stars")
                h = tavolin.run(tavolin.Model.from_text(text), data=data, yields=stars).history
                made = f_an * (1.0 - math.exp(-t_fin)) / (1.0 - math.exp(-20.0))
                returned[i_death] = float(h.mgas[-1]) - (1.0 - made)
            excess[stars, z] = returned[0] / returned[1] - 1.0
    page.text(f"""
With the classic weighting of the deaths (`i_death` 0, the default only without a yield set) a
generation gives back more than its dead stars hold: a burst of Kroupa stars of 0.1-100 Msun
(an exponential episode of 1 Gyr from gas at t = 0, closed box, no type Ia supernovae) returns
after {t_fin:g} Gyr,
against `i_death` 1, {spct(min(excess[s, 1e-4] for s in YIELD_SETS), 1)} to
{spct(max(excess[s, 1e-4] for s in YIELD_SETS), 1)} more mass when born of gas of Z = 1e-4 and
{spct(min(excess[s, 0.014] for s in YIELD_SETS), 1)} to
{spct(max(excess[s, 0.014] for s in YIELD_SETS), 1)} at Z = 0.014.
""")
    page.table([(f"`{stars}`, i_death 0: returned mass / i_death 1 - 1 at Z = 1e-4 and 0.014",
                 f"{spct(excess[stars, 1e-4], 1)}, {spct(excess[stars, 0.014], 1)}",
                 "shown, not a tolerance", True) for stars in YIELD_SETS])


# ---- 9. the solar neighbourhood: its plateau, its knee, the rotation of its massive stars -----

def fit_solar_module():
    """examples/fit_solar.py as a module: the example's criterion (the plateau's range of [Fe/H]
    and the knee) is defined there once."""
    import importlib.util

    found = importlib.util.spec_from_file_location("fit_solar", os.path.join(EXAMPLES,
                                                                             "fit_solar.py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def solar_neighbourhood(page, data):
    fit = fit_solar_module()
    path = os.path.join(EXAMPLES, "solar_neighbourhood.tvl")
    with open(path) as f:
        text = f.read()
    model = tavolin.Model.read(path)
    chosen = model.yields
    sets = ("K10+LC18R-v0", "K10+LC18R-v150", "K10+LC18R-v300")
    sun_born = float(model["t_fin"]) - 4.6  # Gyr, the Sun's birth
    lo_fe, hi_fe = fit.PLATEAU
    example_ia = text.split("\n")[text.split("\n").index("ELEMENTS") + 3]
    per_mass, t_min, slope = example_ia.split()

    def run_with(yields=None, snia_line=None, snia_yields=None):
        t = text if snia_line is None else text.replace(example_ia, snia_line)
        m = tavolin.Model.from_text(t, name=path)
        kw = {}
        if yields:
            kw["yields"] = yields
        if snia_yields:
            kw["snia_yields"] = snia_yields
        return tavolin.run(m, data=data, **kw)

    def measured(r):
        t, fe, o_fe, mg_fe = element_track(r)
        median, lowest, highest, knee = fit.plateau_and_knee(r.history)
        on = (fe >= lo_fe) & (fe < hi_fe)
        fractions, edges = r.mdf(bins=np.arange(-2.0, 0.61, 0.1), mass_range=(0.8, 1.0),
                                 element="Fe")
        k = int(np.argmax(fractions))
        return dict(t=t, fe=fe, o_fe=o_fe, mg_fe=mg_fe, median=median, lowest=lowest,
                    highest=highest, knee=knee, mg_plateau=float(np.median(mg_fe[on])),
                    o0=at_value(fe, o_fe, 0.0), mg0=at_value(fe, mg_fe, 0.0),
                    fe_sun=float(np.interp(sun_born, t, fe)), fe_now=float(fe[-1]),
                    z_sun=float(np.interp(sun_born, f64(r.history.t), f64(r.history.zeta))),
                    g_peak=0.5 * (edges[k] + edges[k + 1]), r=r)

    example = measured(run_with())
    no_ia = {name: measured(run_with(yields=name, snia_line=f"0 {t_min} {slope}"))
             for name in sets}

    def massive_ratios(name, v):
        """[O/Fe] and [Mg/Fe] of what the stars of 8-100 Msun eject, weighted by the IMF, born
        of the gas where the track without type Ia supernovae is at the middle of the plateau's
        range of [Fe/H]: the ejected fraction times the gas's abundance plus the net yield, at
        the gas's Z, from the set's stars.dat without the package."""
        read = YieldTable(os.path.join(DATA, "yields", name, "stars.dat"))
        h = v["r"].history
        fe_all = f64(h.Fe_H)
        k = int(np.argmax(np.isfinite(fe_all) & (fe_all >= 0.5 * (lo_fe + hi_fe))))
        z = float(h.zeta[k])
        x = {s: float(h[f"M_{s}"][k] / h.mgas[k]) for s in ("O", "Mg", "Fe")}
        masses = np.unique(np.concatenate(([8.0, 100.0], read.m[(read.m > 8) & (read.m < 100)])))
        e = read.at("e", masses, z)
        weighted = {s: MASSIVE.weighted(masses, e * x[s] + read.at(s, masses, z), 8.0, 100.0)
                    for s in x}
        return (z, float(fe_all[k]), bracket(weighted["O"], weighted["Fe"], "O", "Fe"),
                bracket(weighted["Mg"], weighted["Fe"], "Mg", "Fe"))

    ratios = {name: massive_ratios(name, no_ia[name]) for name in sets}

    # N100's magnesium at the gas's Z of each event against that of its progenitors, bounded by
    # the set with the Mg of its most metal-poor model at every Z (the other species unchanged,
    # "other" taking up the difference, so that an event ejects the same mass).
    with tempfile.TemporaryDirectory() as d:
        folder = os.path.join(d, "N100-poor-Mg")
        os.makedirs(folder)
        with open(os.path.join(DATA, "yields", "N100", "snia.dat")) as f:
            lines = f.read().split("\n")
        species = next(line.split()[1:] for line in lines if line.startswith("species"))
        rows = [k for k, line in enumerate(lines) if line[:1].isdigit()]
        first = [float(v) for v in lines[rows[0]].split()]
        mg, other = 1 + species.index("Mg"), 1 + species.index("other")
        for k in rows:
            values = [float(v) for v in lines[k].split()]
            values[other] += values[mg] - first[mg]
            values[mg] = first[mg]
            lines[k] = " ".join([lines[k].split()[0]] + [f"{v:.6e}" for v in values[1:]])
        lines = [line.replace("set       N100", "set       N100-poor-Mg") for line in lines]
        with open(os.path.join(folder, "snia.dat"), "w") as f:
            f.write("\n".join(lines))
        n100 = measured(run_with(snia_yields="N100"))
        poor = measured(run_with(snia_yields=folder))
    with open(os.path.join(DATA, "yields", "N100", "snia.dat")) as f:
        n100_mg = [float(line.split()[mg]) for line in f if line[:1].isdigit()]

    # The example's track against the observed bands.
    fig, axes = new_figure(2, 3.3)
    bands = dict(color="0.85", zorder=0)
    axes[0].fill_between([lo_fe, hi_fe], 0.3, 0.5, label="plateau, Bensby et al. 2014", **bands)
    axes[0].axvspan(-1.1, -0.5, color="C2", alpha=0.12, zorder=0, label="knee observed")
    axes[0].fill_between([-0.1, 0.1], -0.1, 0.1, color="0.7", zorder=0, label="the Sun")
    axes[1].fill_between([lo_fe, -0.5], 0.2, 0.4, label="high-alpha stars, APOGEE", **bands)
    axes[1].fill_between([-0.1, 0.1], -0.1, 0.1, color="0.7", zorder=0)
    axes[0].plot(example["fe"], example["o_fe"], color="C0", lw=2.0, label=f"{chosen}, the example")
    axes[1].plot(example["fe"], example["mg_fe"], color="C0", lw=2.0)
    axes[0].axvline(example["knee"], color="C0", lw=0.8, ls="--")
    for ax, what in zip(axes, ("[O/Fe]", "[Mg/Fe]")):
        ax.axhline(0.0, color="0.6", lw=0.6)
        ax.set_ylabel(what)
        ax.set_xlim(-2.5, 0.4)
        ax.set_ylim(-0.6, 0.8)
    axes[1].set_xlabel("[Fe/H]")
    axes[0].set_title("examples/solar_neighbourhood.tvl against the solar neighbourhood",
                      fontsize=9)
    axes[0].legend(fontsize=7, loc="lower left")
    axes[1].legend(fontsize=7, loc="lower left")
    fig.tight_layout()
    example_figure = fig
    # Where the efficiency falls (1 to 2 Gyr) the infall dilutes the gas: its [Fe/H] falls back
    # before it rises again.
    early = example["t"] <= 3.0
    k_top = int(np.argmax(np.where(early, example["fe"], -np.inf)))
    after = example["t"] > example["t"][k_top]
    k_low = int(np.argmin(np.where(after, example["fe"], np.inf)))

    fig, axes = new_figure(2, 3.3)
    for name, c in zip(sets, ("C0", "C1", "C3")):
        v = no_ia[name]
        lw = 2.2 if name == chosen else 1.2
        axes[0].plot(v["fe"], v["o_fe"], color=c, lw=lw, label=name)
        axes[1].plot(v["fe"], v["mg_fe"], color=c, lw=lw, label=name)
    axes[0].fill_between([lo_fe, hi_fe], 0.3, 0.5, label="plateau observed", **bands)
    axes[1].fill_between([lo_fe, hi_fe], 0.2, 0.4, **bands)
    for ax, what in zip(axes, ("[O/Fe]", "[Mg/Fe]")):
        ax.axhline(0.0, color="0.6", lw=0.6)
        ax.set_ylabel(what + ", no type Ia")
        ax.set_xlim(-2.5, 0.4)
    axes[1].set_xlabel("[Fe/H]")
    axes[0].set_title("the massive stars' own plateau: the example without type Ia supernovae",
                      fontsize=9)
    axes[0].legend(fontsize=7, loc="lower left")
    fig.tight_layout()
    rotation_figure = fig

    e = example
    page.text(f"""
## 9. The solar neighbourhood: its plateau, its knee and the rotation of its massive stars

`examples/solar_neighbourhood.tvl` runs 13.7 Gyr with a Schmidt law of exponent
{float(model["k_sch"]):g} whose efficiency is {float(model["nu_sch"]):g} per Gyr in the first Gyr and
0.6 from 2 Gyr on, a slowly declining infall, an outflow of {float(model["eta"]):g} times the
star formation rate, the exact weighting of the deaths, type Ia supernovae of the yields
`{model.snia_yields}` ({per_mass} per solar mass formed, from {t_min} Gyr, slope {slope}), and
the yield set `{chosen}`: Karakas 2010 for the stars below 6.5 Msun and Limongi & Chieffi 2018,
set R, for those of 13-120 Msun, each star returning the gas it was born from plus its net yield
at its birth metallicity. It is made to match the solar neighbourhood in [O/Fe] against [Fe/H]:
a plateau of +0.3 to +0.5 for {lo_fe:g} <= [Fe/H] < {hi_fe:g}, where the thick-disc and halo
dwarfs near the Sun lie (Bensby, Feltzing & Oey 2014, A&A 562, A71); the knee, where [O/Fe]
first lies {fit.KNEE_DROP:g} dex below the plateau's median, between [Fe/H] = -1.1 and -0.5,
where those stars and the high-alpha sequence of APOGEE turn down (Hayden et al. 2015, ApJ 808,
132; Weinberg et al. 2019, ApJ 874, 102); [O/Fe] within 0.1 dex of the Sun's where the gas
reaches its iron; the gas's [Fe/H] within 0.1 of 0 when the Sun forms and between 0 and +0.15
today (the B stars near the Sun, Nieva & Przybilla 2012, A&A 539, A143); the G dwarfs in
[Fe/H] peaking between -0.3 and +0.1. The figure shows its track against these bands and, in
[Mg/Fe], the plateau of about +0.3 of the high-alpha stars (Weinberg et al. 2019). Where the
efficiency falls the infall dilutes the gas: its [Fe/H] falls back from
{e['fe'][k_top]:+.2f} at {e['t'][k_top]:.2f} Gyr to {e['fe'][k_low]:+.2f} at
{e['t'][k_low]:.2f} Gyr before it rises again (the loop of the track).
""")
    page.figure(example_figure, "validation_solar_neighbourhood.png",
                "[O/Fe] and [Mg/Fe] against [Fe/H] of the solar neighbourhood with the observed bands")
    g_ok = -0.3 <= e["g_peak"] <= 0.1
    page.table([
        (f"[O/Fe] on the plateau, {lo_fe:g} <= [Fe/H] < {hi_fe:g}: median (lowest to highest)",
         f"{e['median']:+.2f} ({e['lowest']:+.2f} to {e['highest']:+.2f})", "+0.3 to +0.5",
         0.3 <= e["lowest"] and e["highest"] <= 0.5),
        ("[Fe/H] of the knee", f"{e['knee']:+.2f}", "-1.1 to -0.5", -1.1 <= e["knee"] <= -0.5),
        ("[O/Fe] where the gas reaches [Fe/H] = 0", signed(e["o0"]), "-0.1 to +0.1",
         abs(e["o0"]) <= 0.1),
        (f"gas [Fe/H] at {sun_born:g} Gyr (the Sun's birth) and today",
         f"{e['fe_sun']:+.2f}, {e['fe_now']:+.2f}", "-0.1 to +0.1; 0 to +0.15",
         abs(e["fe_sun"]) <= 0.1 and 0.0 <= e["fe_now"] <= 0.15),
        ("[Fe/H] of the G dwarfs' peak (bins of 0.1 dex)", f"{e['g_peak']:+.2f}", "-0.3 to +0.1",
         g_ok),
        ("[Mg/Fe] on the plateau and where the gas reaches [Fe/H] = 0",
         f"{e['mg_plateau']:+.2f}, {signed(e['mg0'])}", "shown, not a tolerance", True),
        (f"gas Z at {sun_born:g} Gyr", fix(e["z_sun"], 4), "shown, not a tolerance", True)])

    v0, v150, v300 = (no_ia[name] for name in sets)
    r0, r150, r300 = (ratios[name] for name in sets)
    page.text(f"""
The plateau is the massive stars' own [O/Fe]: the type Ia supernovae come later. The rotation
of the massive stars is chosen by it: the second figure runs the example without type Ia
supernovae for each of the three sets, nothing else changed. Over {lo_fe:g} <= [Fe/H] <
{hi_fe:g} the stars without rotation give [O/Fe] = {v0['lowest']:+.2f} to {v0['highest']:+.2f}
(median {v0['median']:+.2f}), inside the observed +0.3 to +0.5; with 150 and 300 km/s
{v150['lowest']:+.2f} to {v150['highest']:+.2f} and {v300['lowest']:+.2f} to
{v300['highest']:+.2f}, which overshoot it by
{min(v150['lowest'], v300['lowest']) - 0.5:.2f} to {max(v150['highest'], v300['highest']) - 0.5:.2f}
dex, so that only type Ia iron brought
in early could pull them down to it, and a knee would then not be where it is observed. The
IMF-weighted ratios of what the stars of 8 to 100 Msun eject, born of the gas where each track
without type Ia supernovae reaches [Fe/H] = {0.5 * (lo_fe + hi_fe):g} (Z = {fix(r0[0], 5)},
{fix(r150[0], 5)} and {fix(r300[0], 5)}), read from the sets' `stars.dat` here: [O/Fe] =
{r0[2]:+.2f}, {r150[2]:+.2f} and {r300[2]:+.2f}, [Mg/Fe] = {r0[3]:+.2f}, {r150[3]:+.2f} and
{r300[3]:+.2f}. Rotation makes more oxygen at that metallicity, not more magnesium, and none of
the three reaches the +0.3 of [Mg/Fe] observed on the plateau: the example's [Mg/Fe] is
{e['mg_plateau']:+.2f} there and {signed(e['mg0'])} at the Sun's iron, low by the yields
themselves (every exploding star of set R ejects the same 0.07 Msun of iron, and those above
25 Msun only their winds).
""")
    page.figure(rotation_figure, "validation_rotations.png",
                "[O/Fe] and [Mg/Fe] of the example without type Ia supernovae for three rotations")
    page.table([row for name in sets for row in (
        (f"{name}, no type Ia: [O/Fe] for {lo_fe:g} <= [Fe/H] < {hi_fe:g}, lowest to highest",
         f"{no_ia[name]['lowest']:+.2f} to {no_ia[name]['highest']:+.2f}",
         "+0.3 to +0.5" if name == chosen else "shown, not a tolerance",
         name != chosen or (0.3 <= no_ia[name]["lowest"] and no_ia[name]["highest"] <= 0.5)),
        (f"{name}: IMF-weighted [O/Fe], [Mg/Fe] of 8-100 Msun at Z = {fix(ratios[name][0], 5)}",
         f"{ratios[name][2]:+.2f}, {ratios[name][3]:+.2f}", "shown, not a tolerance", True))])

    page.text(f"""
The type Ia supernovae's yields are taken at the metallicity of the gas when they explode, not
at their progenitors' birth metallicity, which the delay-time bookkeeping (a convolution of the
star formation history on the grid) does not carry. W7, the example's, is one model for all
metallicities; N100's magnesium falls {max(n100_mg) / min(n100_mg):.1f}-fold from its most
metal-poor model to its solar one. Its progenitors, born earlier of poorer gas, would eject more
magnesium than the gas's Z at the event gives them. The cost, bounded from above by giving every
event the magnesium of the most metal-poor model: the example with N100 has [Mg/Fe] =
{signed(n100['mg0'])} where its gas reaches [Fe/H] = 0 and {signed(poor['mg0'])} with that
bound: the type Ia supernovae make little of the magnesium, most of it comes from the massive
stars.
""")
    page.table([
        ("N100: [Mg/Fe] at [Fe/H] = 0 at the gas's Z; with the Mg of Z = 0.0002 (bound)",
         f"{signed(n100['mg0'])}, {signed(poor['mg0'])}", "shown, not a tolerance", True)])



def disc_gradient(page, data):
    """10: a disc of rings in the full coupling, each ring the constant history of section 7 with
    its own outflow: the gradient of its oxygen against the closed forms ring by ring."""
    from tavolin.disc import Disc, Identity, run_disc
    p = WAF
    r = p["e"]
    etas = [0.5, 1.5, 2.5, 3.5]
    with open(os.path.join(DATA, "solar_abundances.dat")) as f:
        z_sun = float(next(line for line in f if not line.startswith("#")).split()[3])
    x_h, z_inf = 0.77, 1.0e-7
    with tempfile.TemporaryDirectory() as folder:
        waf_folder(p, folder)
        rings = [waf_model(dict(p, eta=eta), folder).replace(
            infall=(1.0 + eta - r) / p["tau_star"] * p["m_gas0"]) for eta in etas]
        disc = Disc(np.arange(0.0, 4.0 * len(etas) + 0.1, 4.0), rings, migration=Identity(),
                    coupling="full")
        d = run_disc(disc, data=data, threads=2)
    solar_o = math.log10(SOLAR["O"] / SOLAR["H"])
    late, dev, last = 1.0, [], []
    for eta, ring in zip(etas, d.rings):
        h = ring.history
        t = f64(h.t)
        z_o, _, _ = waf_closed_forms(t, dict(p, eta=eta), "constant")
        closed = np.log10((z_o + z_inf * SOLAR["O"] / z_sun) / x_h) - solar_o
        dev.append(float(np.abs(f64(h.O_H) - closed)[t >= late].max()))
        last.append(float(f64(h.O_H)[-1]))
    page.text(f"""
## 10. A disc of rings: the gradient an outflow sets

Four rings of 4 kpc in the full coupling (the ejecta of every ring's stars split into bins of
their age and put back where the kernel moves them; here the identity kernel, so they stay),
each the constant history of section 7 with its own mass loading, eta = {", ".join(f"{e:g}" for e in etas)}
from the inner ring out, and the infall (1 + eta - r) M_gas0 / tau_* that holds its gas. Each
ring's oxygen follows the closed form of section 7 with its own eta, Z_O = y_O tau_dep / tau_*
(1 - exp(-t / tau_dep)), tau_dep = tau_* / (1 + eta - r), towards y_O / (1 + eta - r): [O/H]
today runs from {last[0]:+.3f} in the inner ring to {last[-1]:+.3f} in the outer.
""")
    page.table([(f"ring of eta = {eta:g}: largest deviation of [O/H] from the closed form from {late:g} Gyr",
                 f"{v:.4f} dex", "< 0.02 dex", within(v, 0.0, 0.02))
                for eta, v in zip(etas, dev)])


def grid_step(page, data):
    """11: the grid step a model chooses (dt) against a run at a quarter of the default step."""
    model = tavolin.Model.read(os.path.join(EXAMPLES, "solar_neighbourhood.tvl"))

    def abundances(**kw):
        h = tavolin.run(model, data=data, **kw).history
        fe = f64(h.Fe_H)
        with np.errstate(invalid="ignore"):
            ofe = f64(h.O_H) - fe
        return f64(h.t), fe, ofe

    default = abundances()
    dt0 = float(default[0][1])
    ref = abundances(dt=dt0 / 4)
    steps = [0.02, 0.01, 0.005, 0.0025]
    found = {}
    for dt in steps + [None]:
        t, fe, ofe = default if dt is None else abundances(dt=dt)
        keep = np.isfinite(fe) & np.isfinite(ofe) & (fe > -2)
        found[dt] = (float(np.abs(fe[keep] - np.interp(t[keep], ref[0], ref[1])).max()),
                     float(np.abs(ofe[keep] - np.interp(t[keep], ref[0], ref[2])).max()))
    x = np.log(np.array(steps))
    order = [float(np.polyfit(x, np.log([found[dt][k] for dt in steps]), 1)[0]) for k in (0, 1)]
    page.text(f"""
## 11. A grid step of the model's own

`examples/solar_neighbourhood.tvl` run with the key dt against a run at a quarter of its default
step ({dt0 / 4:.6g} Gyr; the default is 0.99 times the shortest lifetime, {dt0:.6g} Gyr): the
largest deviations of [Fe/H] and [O/Fe] of the gas, linear between the reference's grid times,
over the grid times where [Fe/H] > -2. In a step longer than the shortest lifetime the stars
born within it that die within it are counted at the start of the step. Over dt = 0.02 to
0.0025 Gyr the deviations fall as dt to the power {order[0]:.1f} ([Fe/H]) and {order[1]:.1f}
([O/Fe]).
""")
    page.table([(f"dt = {'the default' if dt is None else f'{dt:g} Gyr'}: largest deviation of "
                 "[Fe/H], [O/Fe]", f"{sci(found[dt][0])}, {sci(found[dt][1])} dex",
                 "< 1e-2 dex" if dt == 0.01 else "shown, not a tolerance",
                 dt != 0.01 or max(found[dt]) < 1e-2)
                for dt in steps + [None]])


def snia_table(page, data):
    """12: a delay-time distribution given as points against the shape it samples."""
    tau, d_min = 1.5, 0.04
    kw = dict(t_fin=13.0, elements=["O", "Fe"], dtd_min=d_min)
    want = f64(tavolin.run(tavolin.Model(dtd=("exponential", tau), **kw),
                           data=data).history["SNIa"])
    t = np.union1d(np.linspace(0.0, 13.7, 13701), [d_min])
    shape = np.where(t >= d_min, np.exp(-(t - d_min) / tau), 0.0)
    got = f64(tavolin.run(tavolin.Model(dtd=(t, shape), **kw), data=data).history["SNIa"])
    late = want > 0
    dev = float(np.abs(got[late] / want[late] - 1.0).max())
    before = bool(np.all(got[~late] == 0.0))
    page.text(f"""
## 12. A delay-time distribution given as points

The exponential delay-time distribution of the type Ia supernovae (tau_Ia = {tau:g} Gyr from
{d_min:g} Gyr) given instead as {len(t)} points, every 1e-3 Gyr to 13.7 Gyr and at the shortest
delay, linear between them and normalised as the shapes are, in the solar-neighbourhood model
built from keywords with O and Fe over 13 Gyr. Linear between points h apart, the table is the
exponential to h^2 / (8 tau^2) = {1e-6 / (8 * tau ** 2):.1e}: the type Ia rates agree to that and
the 32-bit rounding, and are 0 where the exponential's are, before the shortest delay.
""")
    page.table([("type Ia rate of the table against the exponential's: largest relative deviation",
                 sci(dev), "< 1e-5", within(dev, 0.0, 1e-5)),
                ("type Ia rate before the shortest delay", "0" if before else "not 0", "0",
                 before)])

# ---- the page ----------------------------------------------------------------------------------

INTRO = """
# Validation

Small models of `tavolin` against results that hold for them exactly or in a known limit. Each
section states the physics, the model, the figure and the deviations measured, with the
tolerance each is held to. `docs/make_validation.py --out docs` writes this page and its
figures; the CTest test `Docs.validation_page` (label `docs`) runs
`docs/make_validation.py --check`, which regenerates the page and fails when its text differs
from this one or a measured value lies outside its tolerance, so the page stays true to the code.
Values marked "shown, not a tolerance" are measured and explained but describe the model
rather than test it; they still enter the text, so a change to them changes the page.

The comparisons are computed from the shipped tables in `data/` alone: the IMF integrals in
closed form, and where the model's own weighting of the stars matters, its lifetime
interpolation done again in double precision.
"""


def build(out_dir):
    page = Page(out_dir)
    page.text(INTRO)
    data = tavolin.StellarData.load(DATA)
    gas_mass(page, data)
    massive = massive_closed_box(data)
    closed_box(page, data, massive)
    supernova_rate(page, data)
    snia_burst(page, data)
    snia_short_delays_and_last_step(page, data)
    primary_element(page, massive)
    massive_ratio = plateau(page, massive)
    solar_disc_track(page, data, out_dir, massive_ratio)
    outflow_gas(page, data)
    closed_box_from_gas(page, data)
    burst_budget(page)
    dips(page, data)
    waf_analytic(page, data)
    waf_modes(page, data)
    yield_sets(page, data)
    solar_neighbourhood(page, data)
    disc_gradient(page, data)
    grid_step(page, data)
    snia_table(page, data)
    text = page.markdown()
    with open(os.path.join(out_dir, PAGE), "w") as f:
        f.write(text)
    return text, page.failures


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--out", metavar="DIR", help="write the page and its figures into DIR")
    mode.add_argument("--check", action="store_true",
                      help="regenerate the page and compare it with docs/validation.md")
    args = parser.parse_args(argv)
    if args.out:
        os.makedirs(args.out, exist_ok=True)
        _, failures = build(args.out)
        for f in failures:
            print(f"make_validation.py: outside its tolerance: {f}", file=sys.stderr)
        return 1 if failures else 0
    with tempfile.TemporaryDirectory() as d:
        text, failures = build(d)
    status = 0
    committed_path = os.path.join(TOP, "docs", PAGE)
    try:
        with open(committed_path) as f:
            committed = f.read()
    except OSError:
        committed = ""
        print("make_validation.py: docs/validation.md is missing", file=sys.stderr)
    if text != committed:
        sys.stdout.writelines(difflib.unified_diff(
            committed.splitlines(keepends=True), text.splitlines(keepends=True),
            "docs/validation.md (committed)", "docs/validation.md (regenerated)"))
        print("make_validation.py: the page differs from docs/validation.md; regenerate it with "
              "docs/make_validation.py --out docs", file=sys.stderr)
        status = 1
    for f in failures:
        print(f"make_validation.py: outside its tolerance: {f}", file=sys.stderr)
        status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
