"""A disc of rings: one-zone rings whose stars migrate radially, applied after the rings' runs.

    import tavolin
    from tavolin.disc import Disc, Gaussian, run_disc
    base = tavolin.Model.read("solar_disc_elements.tvl")
    def ring(R, area):                   # a ring's model from its mid-radius (kpc) and area (kpc^2)
        return {"m_inf": 0.1 * np.exp(-R / 3) * area, "tau_inf": 2 + 0.5 * R}
    disc = Disc(np.arange(0, 20.5, 0.5), ring, model=base, migration=Gaussian(1.35, 0.33, 0.61))
    d = run_disc(disc, threads=15)
    d.rings[16].history.zeta               # ring 16's one-zone Result
    d.profile("Fe_H")                      # [Fe/H] of the gas of every ring at the end
    fractions, edges = d.mdf(R=(7, 9), element="Fe")
    stars = d.sample_stars(10000, seed=1)  # a mock catalogue: columns of numpy arrays

Every ring is a one-zone model in the disc's one mass unit (give it the mass of its annulus, a
surface density times its area: ring_nu_sch converts a Sigma-law's efficiency). In the "post"
coupling (the default) every ring is evolved as an independent run on the disc's threads and
its Result is that of its one-zone run; migration, the kernel P(ring j | birth ring q, age)
whose rows sum to 1, is applied afterwards to the stars the rings stored: stars keep their birth
composition, only where they are changes. In the "full" coupling the rings advance together:
at every grid step the ejecta of every ring's stars (and their type Ia events), split into bins
of their age, go where the kernel puts stars of that age, at their birth composition, and the
gas may flow across the ring edges (flows=Radial(v)); its rings weight the deaths exactly
(i_death 1). A ring may not blow its gas out with the wind (t_win before t_fin); eta gives it an
outflow.

    disc = Disc(np.arange(2, 20.5, 0.5), ring, model=base.replace(i_death=1),
                migration=Gaussian(1.35, 0.33, 0.61), coupling="full",
                flows=Radial(lambda R, t: -0.5 * R / 8))
    d = run_disc(disc, threads=15)
    d.ledger()                             # gas + stars + remnants against the mass held
"""

import math
import numbers
import os
from dataclasses import dataclass

import numpy as np

from . import _core
from ._errors import Error
from .core import Model, Result, _stellar_data, _thread_count

__all__ = ["Disc", "DiscResult", "run_disc", "Identity", "Gaussian", "Diffusion", "Linear",
           "Sudden", "Table", "Sample", "Radial", "ring_area", "ring_nu_sch"]


def ring_area(r_in, r_out):
    """The area of the annulus between the radii r_in and r_out (kpc^2)."""
    return math.pi * (r_out * r_out - r_in * r_in)


def ring_nu_sch(nu_sigma, k_sch, area):
    """The Schmidt efficiency nu_sch of a ring of area `area` (kpc^2) whose surface densities
    follow Sigma_sfr = nu_sigma Sigma_gas^k_sch: nu_sigma area^(1 - k_sch)."""
    return nu_sigma * area ** (1.0 - k_sch)


@dataclass(frozen=True)
class Identity:
    """Every star stays in its birth ring."""

    def _kernel(self, edges):
        return {"form": "identity"}


@dataclass(frozen=True)
class Gaussian:
    """A Gaussian in radius about the birth ring's mid-radius R_b of width
    sigma8 (age / 8 Gyr)^alpha (R_b / 8 kpc)^beta kpc, truncated to the rings and renormalised
    (each ring's share is the Gaussian's integral over its annulus)."""
    sigma8: float
    alpha: float = 0.5
    beta: float = 0.0

    def _kernel(self, edges):
        return {"form": "gaussian", "sigma8": float(self.sigma8), "alpha": float(self.alpha),
                "beta": float(self.beta)}


def Diffusion(sigma8, beta=0.0):
    """Diffusion: the Gaussian whose width grows as the square root of the age."""
    return Gaussian(sigma8, 0.5, beta)


def Linear(sigma8, beta=0.0):
    """The Gaussian whose width grows linearly with the age."""
    return Gaussian(sigma8, 1.0, beta)


@dataclass(frozen=True)
class Sudden:
    """Every star jumps once, at an age spread evenly over (0, t_mix) Gyr, to a radius drawn from
    the Gaussian of width sigma8 (R_b / 8 kpc)^beta; before it jumps it is in its birth ring."""
    sigma8: float
    beta: float = 0.0
    t_mix: float = 8.0

    def _kernel(self, edges):
        return {"form": "sudden", "sigma8": float(self.sigma8), "beta": float(self.beta),
                "t_mix": float(self.t_mix)}


class Table:
    """A table of the kernel: ages (Gyr, ascending) and p[a, q, j] = P(ring j | birth ring q,
    ages[a]) (each row normalised to 1; linear in age between the ages, held outside them), or
    a callable f(r_birth, age) sampled once at the ages for every ring's mid-radius, returning
    the shares of the rings."""

    def __init__(self, ages, p):
        self.ages = np.asarray(ages, dtype=np.float64)
        self.p = p if callable(p) else np.asarray(p, dtype=np.float64)

    def _kernel(self, edges):
        p = self.p
        if callable(p):
            radii = 0.5 * (edges[1:] + edges[:-1])
            rows = []
            for a in self.ages:
                for r in radii:
                    row = np.asarray(p(r, a), dtype=np.float64)
                    if row.shape != radii.shape:
                        raise Error(f"migration table: p({r!r}, {a!r}) gives values of shape "
                                    f"{row.shape}: it gives the shares of the {len(radii)} "
                                    "rings")
                    rows.append(row)
            p = np.array(rows).reshape(len(self.ages), len(radii), len(radii))
        return {"form": "table", "ages": self.ages, "p": np.ascontiguousarray(p).ravel()}

    def __reduce__(self):
        return (Table, (self.ages, self.p))


class Sample:
    """A kernel counted from a sample of stars of a simulated disc: their birth radius, birth
    time and radius at t_obs (kpc, Gyr), in the age bins between age_edges. Stars born or found
    outside the rings are left out; an empty bin of a birth ring takes the nearest one with
    stars; a ring without any keeps its stars."""

    def __init__(self, r_birth, t_birth, r_final, t_obs, age_edges):
        self.r_birth = np.asarray(r_birth, dtype=np.float64)
        self.t_birth = np.asarray(t_birth, dtype=np.float64)
        self.r_final = np.asarray(r_final, dtype=np.float64)
        self.t_obs = float(t_obs)
        self.age_edges = np.asarray(age_edges, dtype=np.float64)

    def _kernel(self, edges):
        return {"form": "sample", "r_birth": self.r_birth, "t_birth": self.t_birth,
                "r_final": self.r_final, "t_obs": self.t_obs, "age_edges": self.age_edges}

    def __reduce__(self):
        return (Sample, (self.r_birth, self.t_birth, self.r_final, self.t_obs, self.age_edges))


@dataclass(frozen=True)
class _SpeedTable:
    """A flow's speeds v[time, edge] sampled at the ring edges and times."""
    radii: np.ndarray
    times: np.ndarray
    v: np.ndarray

    def __call__(self, r, t):
        rows = [np.interp(r, self.radii, row) for row in self.v]
        return float(np.interp(t, self.times, rows))


class Radial:
    """A radial flow of the gas (the full coupling): its speed v (kpc/Gyr, positive outwards) at
    the ring edges, a number or a callable v(R, t) sampled once at every edge and at times
    t_step apart up to the rings' t_fin (linear in between). Donor-cell: the gas of the annulus
    |v| dt wide upstream of an edge crosses it with the donor ring's composition. The inner edge
    of the first ring is closed; through the outer edge of the last the gas leaves (v > 0,
    counted as the disc's boundary outflow) or, for v < 0, gas of the last ring's inflow
    composition comes in at the surface density outer_sigma beyond it (mass per kpc^2). A step
    that would move more than half of a ring's gas is refused."""

    def __init__(self, v, outer_sigma=0.0, t_step=0.01):
        if not callable(v) and not isinstance(v, numbers.Real):
            raise TypeError(f"Radial: v must be a number or a callable v(R, t), not "
                            f"{type(v).__name__}")
        if not (isinstance(t_step, numbers.Real) and t_step > 0):
            raise ValueError(f"Radial: t_step = {t_step!r}: give a time step above 0 Gyr")
        self.v = v
        self.outer_sigma = float(outer_sigma)
        self.t_step = float(t_step)

    def _sampled(self, edges, t_fin):
        """The flow with a callable v sampled at the edges and times (the disc keeps, and
        pickles, the table)."""
        if not callable(self.v) or isinstance(self.v, _SpeedTable):
            return self
        times = np.arange(0.0, t_fin + self.t_step, self.t_step)
        v = np.array([[float(self.v(float(r), float(t))) for r in edges] for t in times])
        return Radial(_SpeedTable(np.array(edges, dtype=np.float64), times, v), self.outer_sigma,
                      self.t_step)

    def _flow(self):
        if isinstance(self.v, _SpeedTable):
            t = self.v
            return {"radii": list(map(float, t.radii)), "times": list(map(float, t.times)),
                    "v": list(map(float, t.v.ravel())), "outer_sigma": self.outer_sigma}
        return {"radii": [0.0], "times": [0.0], "v": [float(self.v)],
                "outer_sigma": self.outer_sigma}

    def __reduce__(self):
        return (Radial, (self.v, self.outer_sigma, self.t_step))

    def __repr__(self):
        return f"<tavolin.disc.Radial v={self.v!r}>"


class Disc:
    """Rings between ascending edges (kpc, the first 0 or more), each a one-zone model, and the
    migration of their stars (default: none).

    ring: a list of one tavolin.Model per ring; or a callable ring(R, area) of each ring's
    mid-radius (kpc) and area (kpc^2) that returns the ring's Model, or a dict of keys (numbers
    or histories) applied to `model` with model.replace(**keys).
    coupling: "post" (migration applied after independent ring runs) or "full" (the rings'
    ejecta deposited where their stars are at every step, and the flows); flows: a Radial flow
    of the gas, or None (the full coupling only)."""

    def __init__(self, edges, ring, migration=None, model=None, coupling="post", flows=None):
        if coupling not in ("post", "full"):
            raise ValueError(f"coupling: {coupling!r}: give \"post\" or \"full\"")
        if flows is not None and not isinstance(flows, Radial):
            raise TypeError(f"flows: give a tavolin.disc.Radial flow or None, not "
                            f"{type(flows).__name__}")
        self.coupling = coupling
        self.flows = flows
        edges = np.asarray(edges, dtype=np.float64)
        if edges.ndim != 1:
            raise Error(f"ring edges: give a one-dimensional array of radii, not one of shape "
                        f"{edges.shape}")
        # Checked before a ring law is asked for the rings they make.
        _core.check_ring_edges(edges.tolist())
        self.edges = edges
        self.migration = Identity() if migration is None else migration
        if isinstance(self.migration, Table) and callable(self.migration.p):
            # A callable is sampled once, here: the disc keeps (and pickles) its table.
            given = self.migration._kernel(edges)
            n = len(edges) - 1
            self.migration = Table(given["ages"], given["p"].reshape(len(given["ages"]), n, n))
        if not hasattr(self.migration, "_kernel"):
            raise TypeError(f"migration: give Identity(), Gaussian(...), Sudden(...), Table(...) "
                            f"or Sample(...), not {type(self.migration).__name__}")
        if callable(ring):
            rings = []
            for k in range(max(len(edges) - 1, 0)):
                r = 0.5 * (edges[k] + edges[k + 1])
                made = ring(float(r), ring_area(edges[k], edges[k + 1]))
                if isinstance(made, dict):
                    if model is None:
                        raise Error("Disc: a ring law that gives keys needs the model they "
                                    "apply to (model=...)")
                    made = model.replace(**made)
                rings.append(made)
        else:
            rings = list(ring)
        for k, m in enumerate(rings):
            if not isinstance(m, Model):
                raise TypeError(f"ring {k}: give a tavolin.Model, not {type(m).__name__}")
        self.rings = tuple(rings)
        if self.flows is not None:
            t_fin = self.rings[0].value("t_fin") if self.rings else 0.0
            self.flows = self.flows._sampled(edges, float(t_fin))

    @classmethod
    def read(cls, path, *overrides, **params):
        """The disc of a model file's DISC section (its last section), as the program reads it:
        each ring the file's model (with the overrides and keyword values, as for
        tavolin.Model.read) with the laws' values and its own; None for a file without one."""
        base = Model.read(path, *overrides, **params)
        read = _core.read_disc(base._h)
        if read is None:
            return None
        edges, handles, given, coupling, flow = read
        forms = {"identity": lambda m: Identity(),
                 "gaussian": lambda m: Gaussian(m["sigma8"], m["alpha"], m["beta"]),
                 "sudden": lambda m: Sudden(m["sigma8"], m["beta"], m["t_mix"])}
        rings = [Model._made(h, base._base, base._sections, base._histories) for h in handles]
        return cls(edges, rings, migration=forms[given["form"]](given), coupling=coupling,
                   flows=None if flow is None else Radial(flow[0], flow[1]))

    @property
    def radii(self):
        """The rings' mid-radii, kpc."""
        return 0.5 * (self.edges[1:] + self.edges[:-1])

    @property
    def areas(self):
        """The rings' areas, kpc^2."""
        return np.pi * (self.edges[1:] ** 2 - self.edges[:-1] ** 2)

    def _args(self, data):
        return (list(map(float, self.edges)), [m._h for m in self.rings], data._h,
                self.migration._kernel(self.edges))

    def _flow(self):
        return None if self.flows is None else self.flows._flow()

    def run(self, threads=1, data=None, age_bins=12):
        return run_disc(self, threads, data=data, age_bins=age_bins)

    def __reduce__(self):
        return (Disc, (self.edges, list(self.rings), self.migration, None, self.coupling,
                       self.flows))

    def __repr__(self):
        return (f"<tavolin.Disc of {len(self.rings)} rings from {self.edges[0]:g} to "
                f"{self.edges[-1]:g} kpc, {type(self.migration).__name__} migration, "
                f"{self.coupling} coupling{', radial flow' if self.flows else ''}>")


def run_disc(disc, threads=1, *, data=None, age_bins=12):
    """Runs every ring of the disc on `threads` threads (one ring on each at a time; the same
    results on any number of threads) and returns its DiscResult. A ring that cannot run raises
    tavolin.Error naming the ring ("ring 3 (R = 3.5 kpc): ...", the lowest ring that failed).
    age_bins: the full coupling's bins of the stars' age (0 to 0.01 Gyr, then evenly in log age
    to t_fin)."""
    if not isinstance(disc, Disc):
        raise TypeError(f"run_disc needs a tavolin.disc.Disc, not {type(disc).__name__}")
    if not isinstance(age_bins, numbers.Integral) or isinstance(age_bins, bool):
        raise TypeError(f"age_bins: give a whole number, not {type(age_bins).__name__}")
    threads = _thread_count(threads)
    data = _stellar_data(data)
    stars, rings, out, into = _core.run_disc(*disc._args(data), threads, disc.coupling,
                                             disc._flow(), int(age_bins))
    return DiscResult(disc, [Result(h, m, data) for h, m in zip(rings, disc.rings)], data,
                      stars, out, into)


def _time(t):
    return math.nan if t is None else float(t)


def _mass_range(mass_range):
    if mass_range is None:
        return 0.0, math.inf
    lo, hi = mass_range
    return float(lo), float(hi)


class DiscResult:
    """A disc's result: rings[k], the one-zone Result of ring k, and its stars after migration.
    It pickles whole (with its disc and stellar data)."""

    def __init__(self, disc, rings, data, stars=None, boundary_out=0.0, boundary_in=0.0):
        self.disc = disc
        self.rings = list(rings)
        self.data = data
        self._stars = stars if stars is not None else _core.DiscStars(*disc._args(data))
        self._handles = [r._h for r in self.rings]
        # The gas that left through the outer edge and that came in through it (the flows).
        self.boundary_out = boundary_out
        self.boundary_in = boundary_in

    def ledger(self):
        """The disc's mass ledger at the end, summed over the rings: a dict of gas, stars
        (living), remnants, held (the gas at the start and what the infall brought, less the
        outflow), boundary_out and boundary_in, and imbalance = (gas + stars + remnants) /
        (held - boundary_out + boundary_in) - 1, which closes to the rounding of 32-bit masses
        with the exact weighting of the deaths (i_death 1)."""
        sums = {"gas": 0.0, "stars": 0.0, "remnants": 0.0, "held": 0.0}
        for r in self.rings:
            h = r.history
            sums["gas"] += float(h["mgas"][-1])
            sums["stars"] += float(h["mstar"][-1])
            sums["remnants"] += float(h["mrem"][-1])
            sums["held"] += float(h["mtot"][-1])
        sums["boundary_out"] = self.boundary_out
        sums["boundary_in"] = self.boundary_in
        sums["imbalance"] = ((sums["gas"] + sums["stars"] + sums["remnants"]) /
                             (sums["held"] - self.boundary_out + self.boundary_in) - 1.0)
        return sums

    @property
    def edges(self):
        return self.disc.edges

    @property
    def radii(self):
        return self.disc.radii

    @property
    def areas(self):
        return self.disc.areas

    def profile(self, key, t=None):
        """Every ring's value of a history column at the time t (Gyr; default: the end), linear
        between grid times: "sfr", "zeta", "mgas", "mstar", ..., "X_H" and "M_X" of an element
        followed; after migration "living" (the mass in living stars found in each ring) and
        "living_born" (that of the stars born in each ring). Divide by areas for surface
        densities."""
        return self._stars.profile(self._handles, key, _time(t))

    def _bins(self, bins, values):
        if isinstance(bins, numbers.Integral):
            finite = values[np.isfinite(values)]
            if finite.size == 0:
                raise Error("disc mdf: no stars with a finite value to bin")
            lo, hi = float(finite.min()), float(finite.max())
            if lo == hi:
                lo, hi = lo - 0.5, hi + 0.5
            return np.linspace(lo, hi, int(bins) + 1)
        return np.asarray(bins, dtype=np.float64)

    def _birth_values(self, element, z_sun):
        columns = []
        for r in self.rings:
            if element is None:
                with np.errstate(divide="ignore", invalid="ignore"):
                    columns.append(np.log10(r.history.zeta.astype(np.float64) / z_sun))
            else:
                columns.append(np.asarray(r.history.get(f"{element}_H", np.array([])),
                                          dtype=np.float64))
        return np.concatenate(columns) if columns else np.array([])

    def mdf(self, R=(7, 9), element=None, bins=20, mass_range=None, t_now=None, z_sun=0.0134):
        """The metallicity distribution of the stars alive at t_now (default: the end) found
        between the radii R = (r_lo, r_hi) kpc (a ring partly inside counts with the share of
        its area inside), by number of stars with initial masses in mass_range (default: all):
        (fractions, edges) in log10(zeta / z_sun) of their birth gas, or in [X/H] of `element`.
        bins: a number of bins over the values of the stars' birth gas, or their edges."""
        edges = self._bins(bins, self._birth_values(element, z_sun))
        m_lo, m_hi = _mass_range(mass_range)
        f = self._stars.mdf(self._handles, float(R[0]), float(R[1]), edges, element or "",
                            _time(t_now), m_lo, m_hi, float(z_sun))
        return f, edges

    def mdf2d(self, R=(7, 9), x="Fe", y="O", bins=20, mass_range=None, t_now=None):
        """The stars alive at t_now found between the radii R in [y/x] ([O/Fe]) against [x/H]
        ([Fe/H]): (fractions[i, j] of x bin i and y bin j, x_edges, y_edges), adding up to 1.
        bins: a number for both axes, a pair of numbers, or a pair of edge arrays."""
        bx, by = (bins, bins) if isinstance(bins, numbers.Integral) else bins
        vx = self._birth_values(x, 1.0)
        with np.errstate(invalid="ignore"):  # gas without either element: -inf - -inf
            vy = self._birth_values(y, 1.0) - vx
        x_edges, y_edges = self._bins(bx, vx), self._bins(by, vy)
        m_lo, m_hi = _mass_range(mass_range)
        f = self._stars.mdf2d(self._handles, float(R[0]), float(R[1]), x_edges, y_edges, x, y,
                              _time(t_now), m_lo, m_hi)
        return f.reshape(len(x_edges) - 1, len(y_edges) - 1), x_edges, y_edges

    def sample_stars(self, n, seed=0, t_now=None, mass_range=None):
        """A mock catalogue of n stars alive at t_now drawn by number (initial masses in
        mass_range) and migrated by the kernel at their age: a dict of numpy arrays ring_birth,
        ring_now, t_birth, r_birth, r_now (drawn evenly in area in their rings), zeta and
        "X_H" of every element followed. The same catalogue for one seed."""
        m_lo, m_hi = _mass_range(mass_range)
        return self._stars.sample_stars(self._handles, int(n), int(seed), _time(t_now), m_lo,
                                        m_hi)

    def write(self, directory):
        """Writes ring_NNN.sf (and ring_NNN.el for rings that followed elements) into the
        directory (made when missing), each the one-zone results file of its ring."""
        directory = os.fspath(directory)
        os.makedirs(directory, exist_ok=True)
        for k, r in enumerate(self.rings):
            r.write(os.path.join(directory, f"ring_{k:03d}.sf"))
            if r.elements:
                r.write_elements(os.path.join(directory, f"ring_{k:03d}.el"))

    def __reduce__(self):
        return (DiscResult, (self.disc, self.rings, self.data, None, self.boundary_out,
                             self.boundary_in))

    def __repr__(self):
        return f"<tavolin.DiscResult of {len(self.rings)} rings>"
