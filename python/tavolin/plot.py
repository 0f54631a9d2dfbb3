"""Draw the evolution of one or more tavolin models.

    python3 -m tavolin.plot FILE... -o OUT.png|OUT.pdf [--zsun 0.0134] [--title TEXT]
                            [--bins N] [--mdf-mass M_LO M_HI]      (or: tavolin-plot ...)

A FILE is a results file (<model>.sf) or a model file (<model>.tvl), which is run here first
with the stellar data installed with the module. One figure with four panels against time in
Gyr, with the rates per Gyr as the package's histories have them (a results file has years): the
star formation rate, the gas metallicity as log Z/Z_sun, the gas mass together with the
mass in living stars, and the supernova rate. Models given by their model files get a fifth
panel: the metallicity distribution of the stars alive at the end of the run, by number of stars
(--mdf-mass limits it to the stars born with masses in that interval, e.g. 0.8 1.0 for G
dwarfs). Several files are overlaid, each in its own colour, with a legend named after the
models. A record at which the gas mass dropped to zero (the galactic wind blowing the gas out)
is marked with a vertical dotted line in every panel and a marker on the gas curve.

Models that follow elements with iron among them (a model file with an ELEMENTS section, or a
results file with its elements file <model>.el beside it) get a row of panels below, against
[Fe/H]: the track of [X/Fe] of the gas for each other element, and, for model files, the
distribution of the living stars in [Fe/H] at their birth. Stars born before the gas held any
iron have no [Fe/H] and are left out of that distribution.
"""

import argparse
import os
import sys

import numpy as np

from . import results as tavolin_results

PROG = "tavolin-plot"
WIDTH_IN, HEIGHT_IN, DPI = 10.0, 7.0, 100  # 1000 x 700 pixels for PNG
MDF_WIDTH_IN = 4.5  # the metallicity distribution panel beside them
ELEMENTS_HEIGHT_IN = 3.5  # the row of element panels below them
Z_RANGE_DEX = 3.5
IRON = "Fe"
YR_PER_GYR = 1.0e9  # the rates of a results file are per yr, those drawn per Gyr


class PlotError(Exception):
    pass


def fail(message):
    print(f"{PROG}: {message}", file=sys.stderr)
    sys.exit(1)


class ModelCurves:
    """The curves of a model run here, in the units of a results file (years, per year), at
    every grid time; mdf, its metallicity distribution, once set_mdfs has given it one."""

    def __init__(self, path, result):
        self.path = path
        base = os.path.basename(path)
        self.name = base[:-4] if base.endswith(".tvl") else base
        self.result = result
        h = result.history
        self.t_gyr = np.asarray(h.t, dtype=np.float64)
        self.sfr = h.sfr / 1.0e9
        self.zeta = np.asarray(h.zeta, dtype=np.float64)
        self.mgas = np.asarray(h.mgas, dtype=np.float64)
        self.mstar = np.asarray(h.mstar, dtype=np.float64)
        self.snr = h.snr / 1.0e9
        # [X/H] of each element followed, at every grid time
        self.x_h = {x: np.asarray(h[f"{x}_H"], dtype=np.float64) for x in result.elements}
        self.mdf = None
        self.fe_mdf = None

    def __len__(self):
        return len(self.t_gyr)

    def blowout(self):
        gas = self.mgas
        if len(gas) < 2:
            return np.array([], dtype=int)
        return np.nonzero((gas[1:] == 0.0) & (gas[:-1] > 0.0))[0] + 1


def run_model(path):
    """Runs a model file and gives its curves; a refused model is a PlotError with the
    program's message."""
    import tavolin

    try:
        return ModelCurves(path, tavolin.run(tavolin.Model.read(path)))
    except tavolin.Error as e:
        raise PlotError(e.one_line()) from None


def common_edges(values, counts, bins, what):
    """Bins common to several models: `bins` bins over the last Z_RANGE_DEX dex of the values of
    their living stars (counts > 0), with one more bin below for the older stars when they reach
    further down."""
    alive = np.concatenate([v[(n > 0) & np.isfinite(v)] for v, n in zip(values, counts)])
    if alive.size == 0:
        raise PlotError(f"no stars alive at the end of the runs for the {what}")
    lo, hi = alive.min(), alive.max()
    if hi - lo < 1e-6:
        lo, hi = lo - 0.05, hi + 0.05
    start = max(lo, hi - Z_RANGE_DEX)
    window = np.linspace(start, hi, bins + 1)
    return window if start <= lo else np.concatenate([[lo], window])


def set_mdfs(curves, zsun, bins, mass_range):
    """The metallicity distributions of the models in common bins: `bins` bins over the last
    Z_RANGE_DEX dex of their living stars' birth metallicities; the fractions are those of all
    the living stars, so that the few born before the window's start are left out of the panel
    but not of the count. Models that follow iron get their distribution in [Fe/H] as well, in
    bins common to them, made the same way."""
    import tavolin

    if not curves:
        return
    h = [c.result.history for c in curves]
    with np.errstate(divide="ignore", invalid="ignore"):
        logs = [np.log10(x.zeta.astype(np.float64) / zsun) for x in h]
    try:
        counts = [tavolin.living_stars(c.result.model, x.t, x.sfr, x.zeta, mass_range=mass_range,
                                       data=c.result.data) for c, x in zip(curves, h)]
    except tavolin.Error as e:
        raise PlotError(e.one_line()) from None
    edges = common_edges(logs, counts, bins, "metallicity distribution")
    for c in curves:
        try:
            fractions, e = c.result.mdf(bins=edges, z_sun=zsun, mass_range=mass_range)
        except tavolin.Error as err:
            raise PlotError(f"{c.path}: {err.one_line()}") from None
        c.mdf = (fractions[-bins:], e[-bins - 1:])

    with_iron = [k for k, c in enumerate(curves) if IRON in c.x_h]
    if not with_iron:
        return
    edges = common_edges([curves[k].x_h[IRON] for k in with_iron], [counts[k] for k in with_iron],
                         bins, "[Fe/H] distribution")
    for k in with_iron:
        c = curves[k]
        try:
            fractions, e = c.result.mdf(bins=edges, mass_range=mass_range, element=IRON)
        except tavolin.Error as err:
            raise PlotError(f"{c.path}: {err.one_line()}") from None
        c.fe_mdf = (fractions[-bins:], e[-bins - 1:])


def element_panels(results):
    """The elements shown against [Fe/H]: those other than iron of the results that follow
    iron, in the order they first appear; and whether any has a distribution in [Fe/H]."""
    others = []
    for r in results:
        x_h = getattr(r, "x_h", {})
        if IRON not in x_h:
            continue
        others += [x for x in x_h if x != IRON and x not in others]
    with_fe_mdf = any(getattr(r, "fe_mdf", None) is not None for r in results)
    return others, with_fe_mdf


def iron_window(results):
    """The [Fe/H] range of the element panels: the last Z_RANGE_DEX dex of the gas's iron and
    of the living stars', as the metallicity panel shows the last dex of the enrichment."""
    values = []
    for r in results:
        fe = getattr(r, "x_h", {}).get(IRON)
        if fe is not None:
            values.append(fe[np.isfinite(fe)])
        if getattr(r, "fe_mdf", None) is not None:
            values.append(r.fe_mdf[1])
    values = np.concatenate(values) if values else np.zeros(0)
    if values.size == 0:
        return None
    top = values.max()
    return max(values.min(), top - Z_RANGE_DEX) - 0.1, top + 0.1


def elements_of(r):
    """[X/H] of each element at the records of a results file, from the elements file beside it
    ({} without one); an elements file whose records are not those of the results is a
    PlotError."""
    path = tavolin_results.elements_beside(r.path)
    if path is None:
        return {}
    el = tavolin_results.read_elements(path)
    if len(el) != len(r) or not np.array_equal(el.i_out, r.i_out):
        raise PlotError(f"{path}: its records are not those of {r.path} ({len(el)} records "
                        f"for {len(r)}): not the elements of the same run")
    return {x: el.x_h(x) for x in el.symbols}


def labels_for(results):
    """Model names for the legend; equal names are told apart by their directories."""
    names = [r.name for r in results]
    labels = []
    for r in results:
        if names.count(r.name) > 1:
            parent = os.path.basename(os.path.dirname(os.path.abspath(r.path)))
            labels.append(f"{parent}/{r.name}")
        else:
            labels.append(r.name)
    return labels


def log_metallicity(zeta, zsun):
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(zeta > 0.0, np.log10(zeta / zsun), np.nan)


def make_figure(results, labels, zsun, title="", mass_range=None):
    """The figure of the results (results files read by tavolin.results, or ModelCurves) with
    their labels; a fifth panel shows the metallicity distributions of those that have one, and
    a row below the elements of those that follow iron (x_h, the [X/H] of each element, and
    fe_mdf, the distribution in [Fe/H]).

    The figure is a matplotlib Figure of its own, outside pyplot: it leaves the backend and
    pyplot's figures alone, shows in a notebook and saves with savefig."""
    import matplotlib
    from matplotlib.figure import Figure
    from matplotlib.lines import Line2D

    with_mdf = any(getattr(r, "mdf", None) is not None for r in results)
    others, with_fe_mdf = element_panels(results)
    n_elements = len(others) + (1 if with_fe_mdf else 0)
    width = WIDTH_IN + (MDF_WIDTH_IN if with_mdf else 0.0)
    height = HEIGHT_IN + (ELEMENTS_HEIGHT_IN if n_elements else 0.0)
    if with_mdf or n_elements:
        fig = Figure(figsize=(width, height), dpi=DPI)
        outer = fig.add_gridspec(2 if n_elements else 1, 1,
                                 height_ratios=[2.0, 1.0] if n_elements else None)
        grid = outer[0].subgridspec(2, 3 if with_mdf else 2,
                                    width_ratios=[1.0, 1.0, 0.9] if with_mdf else None)
        ax_sfr = fig.add_subplot(grid[0, 0])
        ax_z = fig.add_subplot(grid[0, 1], sharex=ax_sfr)
        ax_mass = fig.add_subplot(grid[1, 0], sharex=ax_sfr)
        ax_snr = fig.add_subplot(grid[1, 1], sharex=ax_sfr)
        ax_mdf = fig.add_subplot(grid[:, 2]) if with_mdf else None
        time_axes = [ax_sfr, ax_z, ax_mass, ax_snr]
        element_axes = []
        if n_elements:
            row = outer[1].subgridspec(1, n_elements)
            element_axes = [fig.add_subplot(row[0, k]) for k in range(n_elements)]
    else:
        fig = Figure(figsize=(WIDTH_IN, HEIGHT_IN), dpi=DPI)
        axes = fig.subplots(2, 2, sharex=True)
        time_axes = list(axes.flat)
        ax_sfr, ax_z, ax_mass, ax_snr = time_axes
        ax_mdf = None
        element_axes = []
    ax_ratio = dict(zip(others, element_axes))
    ax_fe_mdf = element_axes[-1] if with_fe_mdf else None
    window = iron_window(results) if n_elements else None
    colours = matplotlib.rcParams["axes.prop_cycle"].by_key()["color"]
    any_blowout = False
    z_all = []

    for n, (r, label) in enumerate(zip(results, labels)):
        c = colours[n % len(colours)]
        t = r.t_gyr
        ax_sfr.plot(t, np.asarray(r.sfr, dtype=np.float64) * YR_PER_GYR, color=c, label=label)
        log_z = log_metallicity(r.zeta, zsun)
        z_all.append(log_z[np.isfinite(log_z)])
        ax_z.plot(t, log_z, color=c)
        ax_mass.plot(t, r.mgas, color=c)
        ax_mass.plot(t, r.mstar, color=c, linestyle="--")
        ax_snr.plot(t, np.asarray(r.snr, dtype=np.float64) * YR_PER_GYR, color=c)
        for k in r.blowout():
            any_blowout = True
            for ax in time_axes:
                ax.axvline(t[k], color=c, linestyle=":", linewidth=1.2)
            ax_mass.plot([t[k]], [r.mgas[k]], marker="v", color=c, markersize=8, linestyle="none")
        if ax_mdf is not None and getattr(r, "mdf", None) is not None:
            fractions, edges = r.mdf
            ax_mdf.stairs(fractions, edges, color=c, label=label, linewidth=1.5)
        x_h = getattr(r, "x_h", {})
        if IRON in x_h:
            fe = x_h[IRON]
            for x, ax in ax_ratio.items():
                if x not in x_h:
                    continue
                # the track inside the window: the gas before any iron (-inf) has no [X/Fe]
                with np.errstate(invalid="ignore"):
                    ratio = x_h[x] - fe
                shown = np.isfinite(fe) & np.isfinite(ratio)
                if window is not None:
                    shown &= fe >= window[0]
                ax.plot(fe[shown], ratio[shown], color=c, label=label)
        if ax_fe_mdf is not None and getattr(r, "fe_mdf", None) is not None:
            fractions, edges = r.fe_mdf
            ax_fe_mdf.stairs(fractions, edges, color=c, label=label, linewidth=1.5)

    ax_sfr.set_ylabel("star formation rate [model mass / Gyr]")
    ax_z.set_ylabel(f"gas metallicity log Z/Z$_\\odot$ (Z$_\\odot$ = {zsun:g})")
    ax_mass.set_ylabel("mass [model mass unit]")
    ax_snr.set_ylabel("supernova rate [1 / Gyr / model mass]")
    for ax in (ax_mass, ax_snr):
        ax.set_xlabel("time [Gyr]")
    if with_mdf or n_elements:
        for ax in (ax_sfr, ax_z):
            ax.tick_params(labelbottom=False)
    for ax in time_axes:
        ax.grid(True, alpha=0.3)
        ax.set_xlim(left=0.0)
    stars = "stars alive at the end"
    if mass_range is not None:
        stars += f", {mass_range[0]:g}-{mass_range[1]:g} M$_\\odot$"
    if ax_mdf is not None:
        ax_mdf.set_xlabel(f"log Z/Z$_\\odot$ at birth (Z$_\\odot$ = {zsun:g})")
        ax_mdf.set_ylabel(f"fraction of the {stars}")
        ax_mdf.set_title("metallicity distribution", fontsize="medium")
        ax_mdf.grid(True, alpha=0.3)
        ax_mdf.set_ylim(bottom=0.0)
    for x, ax in ax_ratio.items():
        ax.set_xlabel("[Fe/H] of the gas")
        ax.set_ylabel(f"[{x}/Fe]")
        ax.axhline(0.0, color="0.6", linewidth=0.8)
        ax.axvline(0.0, color="0.6", linewidth=0.8)
    if ax_fe_mdf is not None:
        ax_fe_mdf.set_xlabel("[Fe/H] at birth")
        ax_fe_mdf.set_ylabel(f"fraction of the {stars}")
        ax_fe_mdf.set_title("[Fe/H] distribution", fontsize="medium")
        ax_fe_mdf.set_ylim(bottom=0.0)
    for ax in element_axes:
        ax.grid(True, alpha=0.3)
        if window is not None:
            ax.set_xlim(*window)

    # The first record holds the nearly metal-free infall (Z ~ 1e-7); show the last few dex of
    # the enrichment rather than stretching the axis down to it.
    z_all = np.concatenate(z_all)
    if z_all.size:
        top = z_all.max()
        ax_z.set_ylim(bottom=max(z_all.min(), top - Z_RANGE_DEX) - 0.1, top=top + 0.1)
    ax_sfr.legend(loc="best", fontsize="small")
    style = [
        Line2D([], [], color="0.3", label="gas"),
        Line2D([], [], color="0.3", linestyle="--", label="living stars"),
    ]
    if any_blowout:
        style.append(
            Line2D([], [], color="0.3", linestyle=":", marker="v", label="gas blown out")
        )
    ax_mass.legend(handles=style, loc="best", fontsize="small")
    if title:
        fig.suptitle(title)
    fig.tight_layout()
    return fig


def draw(results, labels, out, zsun, title, mass_range=None):
    make_figure(results, labels, zsun, title, mass_range).savefig(out)


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Plot star formation rate, gas metallicity, gas and stellar mass and "
        "supernova rate against time from tavolin results files, and the metallicity "
        "distribution of the living stars of model files run here; for models that follow "
        "elements, [X/Fe] against [Fe/H] and the distribution of the living stars in [Fe/H].",
    )
    parser.add_argument("files", nargs="+", metavar="FILE",
                        help="results file (<model>.sf) or model file (<model>.tvl)")
    parser.add_argument("-o", "--output", required=True, metavar="OUT",
                        help="figure to write; .png or .pdf")
    parser.add_argument("--zsun", type=float, default=0.0134,
                        help="solar metal mass fraction for log Z/Z_sun (default 0.0134)")
    parser.add_argument("--title", default="", help="title above the panels")
    parser.add_argument("--bins", type=int, default=30,
                        help="bins of the metallicity distribution (default 30)")
    parser.add_argument("--mdf-mass", type=float, nargs=2, metavar=("M_LO", "M_HI"),
                        help="only the stars born with masses from M_LO to M_HI Msun in the "
                        "metallicity distribution (e.g. 0.8 1.0)")
    args = parser.parse_args(argv)

    ext = os.path.splitext(args.output)[1].lower()
    if ext not in (".png", ".pdf"):
        fail(f"output {args.output}: the name must end in .png or .pdf")
    if not args.zsun > 0.0:
        fail(f"--zsun must be positive, not {args.zsun:g}")
    if args.bins < 1:
        fail(f"--bins must be at least 1, not {args.bins}")

    results = []
    for path in args.files:
        if path.endswith(".tvl"):
            try:
                results.append(run_model(path))
            except PlotError as e:
                fail(str(e))
            continue
        try:
            r = tavolin_results.read_results(path)
        except OSError as e:
            fail(f"cannot read {path}: {e.strerror or e}")
        except tavolin_results.ResultsError as e:
            fail(str(e))
        if len(r) == 0:
            fail(f"{path}: no records after the header")
        try:
            r.x_h = elements_of(r)
        except OSError as e:
            fail(f"cannot read {tavolin_results.elements_beside(path)}: {e.strerror or e}")
        except (tavolin_results.ResultsError, PlotError) as e:
            fail(str(e))
        results.append(r)

    for path, r in zip(args.files, results):
        x_h = getattr(r, "x_h", {})
        if x_h and IRON not in x_h:
            print(f"{PROG}: {path}: follows {' '.join(x_h)} but not {IRON}: no panels against "
                  f"[{IRON}/H] for it", file=sys.stderr)
    try:
        set_mdfs([r for r in results if isinstance(r, ModelCurves)], args.zsun, args.bins,
                 args.mdf_mass)
    except PlotError as e:
        fail(str(e))
    try:
        draw(results, labels_for(results), args.output, args.zsun, args.title, args.mdf_mass)
    except OSError as e:
        fail(f"cannot write {args.output}: {e.strerror or e}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
