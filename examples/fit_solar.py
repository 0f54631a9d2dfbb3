#!/usr/bin/env python3
"""Fit the solar-neighbourhood model to the solar neighbourhood with an MCMC sampler.

    python3 examples/fit_solar.py [--walkers 32] [--steps 400] [--burn 150] [--threads N]
                                  [--out fit_solar_out] [--plot PATH] [--quick] [--seed 1]
    mpirun -n N python3 examples/fit_solar.py ...     (the runs spread over N MPI processes)

Six parameters of examples/solar_neighbourhood.tvl are fitted: the Schmidt exponent k_sch,
the star formation efficiency nu_sch after the first two Gyr and nu_early in the first Gyr
(each sampled in log10; linear in time between 1 and 2 Gyr, as in the example's history), the
infall time scale tau_inf, the mass loading eta of the outflow and the shortest delay t_ia of
the type Ia supernovae, in the boxes of PRIORS:

- k_sch 0.5-3, from below a linear law up to the steepest slopes measured for the total gas of
  discs (Bigiel et al. 2008, AJ 136, 2846: 1.1 to 2.7 within galaxies), with the Gaussian prior
  1.4 +- 0.15 of the law measured over whole discs (Kennicutt 1998, ApJ 498, 541): the
  present-day observables below fix the gas, the star formation and the metals of today, which
  a steep law and a shallow one both reach with their own nu_sch and tau_inf, so that without
  it the exponent would be free to the box's edges.
- nu_sch 0.01-100 per Gyr (in the mass unit m_inf, flat in log10): wide enough for every k_sch
  of its box; with k_sch > 1 the efficiency that gives a gas depletion time of a few Gyr grows
  with k_sch, since the gas is a fraction of the mass unit. nu_early in the same box.
- tau_inf 0.5-30 Gyr: from an infall over in a few hundred Myr to one that is nearly constant.
- eta 0-6: from no outflow to one carrying six times the star formation rate.
- t_ia 0.02-0.5 Gyr: from the shortest delays observed (Maoz, Mannucci & Brandt 2012, MNRAS
  426, 3282, whose slope -1.12 the example keeps) to the longest of chemical evolution models.
All but k_sch have flat priors in their boxes.

Every step of every walker is one whole run of the model (13.7 Gyr, following iron). The
likelihood is Gaussian in seven observables of the solar neighbourhood, each compared with a
quantity of the model that does not depend on its mass unit:

- gas fraction, Sigma_gas / (Sigma_gas + Sigma_stars) = 0.34 +- 0.04: the surface densities of
  gas, 13.7 +- 1.6 Msun/pc^2, and of visible stars, 27.0 +- 2.7 Msun/pc^2, near the Sun
  (McKee, Parravano & Hollenbach 2015, ApJ 814, 13); model: mgas / (mgas + mstar), mstar being
  the living stars.
- star formation rate per unit of all the mass there, Sigma_SFR / Sigma_tot = 0.074 +- 0.032
  per Gyr: Sigma_SFR = 3.5 +- 1.5 Msun/pc^2/Gyr, the range 2-5 of Guesten & Mezger (1982,
  Vistas in Astronomy 26, 159) taken as its centre and half-width, over Sigma_tot = 47.1 +- 3.4
  Msun/pc^2 (gas, stars, remnants and brown dwarfs; McKee et al. 2015); model: sfr / mtot.
- supernovae (both types) per solar mass of stars forming now, 0.0172 +- 0.0041: the Milky
  Way's rate of 2.84 +- 0.60 per century (Li et al. 2011, MNRAS 412, 1473) over its star
  formation rate of 1.65 +- 0.19 Msun/yr (Licquia & Newman 2015, ApJ 806, 96), the relative
  errors added in quadrature; model: snr / sfr. A ratio of the two rates holds for the solar
  neighbourhood as for the whole Galaxy, where the supernova rate over the stellar mass would
  not: the Galaxy forms stars at some 0.03 per Gyr per solar mass of stars, the neighbourhood at
  some 0.13.
- the metallicity of the gas the Sun formed from, 4.6 Gyr before the end (the Sun's age,
  4.568 Gyr: Bouvier & Wadhwa 2010, Nature Geoscience 3, 637, rounded): the protosolar
  Z = 0.0142 (Asplund, Grevesse, Sauval & Scott 2009, ARA&A 47, 481) +- 0.002, the error
  standing for the Sun's unknown birth place more than for the measurement; model: zeta at
  t_fin - 4.6 Gyr.
- [Fe/H] of the gas today, +0.02 +- 0.05: the iron of the early B stars near the Sun,
  log(Fe/H) + 12 = 7.52 +- 0.03 (Nieva & Przybilla 2012, A&A 539, A143), against the solar
  photosphere's 7.50 +- 0.04 (Asplund et al. 2009), the errors added in quadrature; model:
  [Fe/H] of the gas at t_fin.
- the plateau of [O/Fe] of the metal-poor stars, +0.40 +- 0.10: the thick-disc and halo dwarfs
  near the Sun with -2 <= [Fe/H] < -1.2 (Bensby, Feltzing & Oey 2014, A&A 562, A71) lie at +0.3
  to +0.5, taken as the centre and half-width; model: the median [O/Fe] of the gas over that
  range of [Fe/H]. It tests the massive stars' yields and how fast the gas is enriched before
  the type Ia supernovae.
- the knee, -0.8 +- 0.3: the [Fe/H] at which [O/Fe] turns down from the plateau, between -1.1
  and -0.5 for those stars and for the high-alpha sequence of APOGEE (Hayden et al. 2015, ApJ
  808, 132; Weinberg et al. 2019, ApJ 874, 102), taken as the centre and half-width; model: the
  first [Fe/H] above -2 at which the gas's [O/Fe] lies 0.1 dex below the plateau's median. It
  tests the early star formation against the type Ia supernovae's delays.

Runs go on threads of this process (the module releases the interpreter lock), one walker each,
or, under mpirun, on the MPI processes (mpi4py). The chain is saved in OUT/chain.npz (chain,
log_prob, names, the observables), the pair plot of the posterior in OUT/pairs.png (or --plot).
--quick: a few walkers and steps, for CI.
"""

import argparse
import importlib
import importlib.util
import math
import os
import sys
import time


def need(module, package=None):
    """The module, or, when it cannot be imported, one line that names the Debian package that
    brings it, and exit status 1."""
    try:
        return importlib.import_module(module)
    except ImportError as e:
        how = (f"install the Debian package {package}" if package else
               "build it (cmake --workflow --preset default) and run with "
               "PYTHONPATH=build/python, or install it (see the README)")
        sys.exit(f"fit_solar.py: cannot import {module} ({e}): {how}")


np = need("numpy", "python3-numpy")
tavolin = need("tavolin")

HERE = os.path.dirname(os.path.abspath(__file__))
MODEL_FILE = os.path.join(HERE, "solar_neighbourhood.tvl")

NAMES = ("k_sch", "nu_sch", "nu_early", "tau_inf", "eta", "t_ia")
# The pair plot shows the parameters as they are sampled: the efficiencies in log10.
PLOTTED = ("k_sch", "log10 nu_sch", "log10 nu_early", "tau_inf", "eta", "t_ia")
LABELS = ("k_sch", "log10 nu_sch [1/Gyr]", "log10 nu_early [1/Gyr]", "tau_inf [Gyr]", "eta",
          "t_ia [Gyr]")
LOG10 = (1, 2)  # the parameters sampled in log10
# The boxes of k_sch, log10 nu_sch, log10 nu_early, tau_inf, eta, t_ia (the docstring says
# where they come from), and the Gaussian prior of k_sch inside its box.
PRIORS = ((0.5, 3.0), (math.log10(0.01), math.log10(100.0)), (math.log10(0.01), math.log10(100.0)),
          (0.5, 30.0), (0.0, 6.0), (0.02, 0.5))
K_SCH_PRIOR = (1.4, 0.15)
START = (1.4, math.log10(0.6), math.log10(10.0), 20.0, 0.1, 0.15)  # the example's values
# The elements the likelihood needs: the run follows them alone, which is faster than all three.
ELEMENTS = ["O", "Fe"]
# The efficiency's history: nu_early until EARLY[0], nu_sch from EARLY[1] on, linear between.
EARLY = (1.0, 2.0)
# The range of [Fe/H] of the plateau's stars, and the fall below its median that is the knee.
PLATEAU = (-2.0, -1.2)
KNEE_DROP = 0.1

# name: (observed value, error)
OBSERVED = {
    "gas_fraction": (0.34, 0.04),
    "sfr_per_mass": (0.074, 0.032),  # 1/Gyr
    "snr_per_sfr": (0.0172, 0.0041),  # per Msun formed
    "z_sun_birth": (0.0142, 0.002),
    "fe_h_gas_today": (0.02, 0.05),  # dex
    "o_fe_plateau": (0.40, 0.10),  # dex
    "fe_h_knee": (-0.8, 0.3),  # dex
}
SUN_AGE = 4.6  # Gyr

_base = None


def base_model():
    global _base
    if _base is None:
        _base = tavolin.Model.read(MODEL_FILE)
    return _base


def plateau_and_knee(history):
    """The plateau of the gas's [O/Fe] over PLATEAU in [Fe/H] (its median, lowest and highest
    value) and the knee: the first [Fe/H] above PLATEAU[0] at which [O/Fe] lies KNEE_DROP below
    that median (the highest [Fe/H] reached when it never does). NaN where the track does not
    cross the range."""
    fe = np.asarray(history.Fe_H, float)
    with np.errstate(invalid="ignore"):  # -inf - -inf before the first iron
        o_fe = np.asarray(history.O_H, float) - fe
    known = np.isfinite(fe) & np.isfinite(o_fe)
    on = known & (fe >= PLATEAU[0]) & (fe < PLATEAU[1])
    if not np.any(on):
        return math.nan, math.nan, math.nan, math.nan
    median = float(np.median(o_fe[on]))
    below = known & (fe >= PLATEAU[0]) & (o_fe <= median - KNEE_DROP)
    knee = float(fe[np.argmax(below)]) if np.any(below) else float(np.max(fe[known]))
    return median, float(np.min(o_fe[on])), float(np.max(o_fe[on])), knee


def predicted(result):
    """The model's values of the observables."""
    h = result.history
    plateau, _, _, knee = plateau_and_knee(h)
    t_fin = float(h.t[-1])
    mgas, mstar, mtot = float(h.mgas[-1]), float(h.mstar[-1]), float(h.mtot[-1])
    z_birth = float(np.interp(t_fin - SUN_AGE, h.t, h.zeta))
    return {
        "gas_fraction": mgas / (mgas + mstar),
        "sfr_per_mass": float(h.sfr[-1]) / mtot,
        "snr_per_sfr": float(h.snr[-1]) / float(h.sfr[-1]),
        "z_sun_birth": z_birth,
        "fe_h_gas_today": float(h.Fe_H[-1]),
        "o_fe_plateau": plateau,
        "fe_h_knee": knee,
    }


def parameters(theta):
    k_sch, log_nu, log_early, tau_inf, eta, t_ia = theta
    return {"k_sch": float(k_sch), "nu_sch": 10.0**float(log_nu),
            "nu_early": 10.0**float(log_early), "tau_inf": float(tau_inf), "eta": float(eta),
            "t_ia": float(t_ia)}


def model_of(values):
    """The example with the values of NAMES: the efficiency's history made of nu_early and
    nu_sch, the type Ia line with the shortest delay t_ia."""
    base = base_model()
    with open(MODEL_FILE) as f:
        lines = f.read().split("\n")
    # The type Ia line: the third line of the ELEMENTS section (its title, the symbols, it).
    k = lines.index("ELEMENTS") + 3
    per_mass, _, slope = lines[k].split()
    lines[k] = f"{per_mass} {tavolin.number_text(values['t_ia'])} {slope}"
    text = "\n".join(lines)
    t_fin = base["t_fin"]
    times = np.array([0.0, EARLY[0], EARLY[1], max(t_fin, EARLY[1])])
    nu = np.array([values["nu_early"], values["nu_early"], values["nu_sch"], values["nu_sch"]])
    return tavolin.Model.from_text(text, name=MODEL_FILE, k_sch=values["k_sch"],
                                   tau_inf=values["tau_inf"], eta=values["eta"],
                                   nu_sch=(times, nu))


def log_probability(theta):
    """Log posterior of one point (k_sch, log10 nu_sch, tau_inf, eta)."""
    if not all(lo <= v <= hi for v, (lo, hi) in zip(theta, PRIORS)):
        return -math.inf
    try:
        result = tavolin.run(model_of(parameters(theta)), elements=ELEMENTS)
    except tavolin.Error:
        return -math.inf  # a model the program refuses or cannot carry out
    model = predicted(result)
    chi2 = sum(((model[k] - v) / e) ** 2 for k, (v, e) in OBSERVED.items())
    chi2 += ((theta[0] - K_SCH_PRIOR[0]) / K_SCH_PRIOR[1]) ** 2
    return -0.5 * chi2 if math.isfinite(chi2) else -math.inf


def under_mpi():
    return any(int(os.environ.get(v, "1")) > 1
               for v in ("OMPI_COMM_WORLD_SIZE", "PMI_SIZE", "PMIX_SIZE", "MPI_LOCALNRANKS"))


def pair_plot(samples, path, title):
    """The posterior's pairs: histograms on the diagonal, 2-D histograms below it."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    n = samples.shape[1]
    fig, axes = plt.subplots(n, n, figsize=(1.8 * n, 1.8 * n), dpi=100)
    for i in range(n):
        for j in range(n):
            ax = axes[i, j]
            if j > i:
                ax.set_visible(False)
                continue
            if i == j:
                ax.hist(samples[:, i], bins=40, color="C0", histtype="stepfilled", alpha=0.7)
                q = np.percentile(samples[:, i], [16, 50, 84])
                for v in q:
                    ax.axvline(v, color="k", linestyle="--" if v != q[1] else "-", linewidth=0.8)
                ax.set_title(f"{PLOTTED[i]} = {q[1]:.3g} (+{q[2] - q[1]:.2g} -{q[1] - q[0]:.2g})",
                             fontsize="small")
                ax.set_yticks([])
            else:
                ax.hist2d(samples[:, j], samples[:, i], bins=40, cmap="Blues")
            if i == n - 1:
                ax.set_xlabel(LABELS[j])
            else:
                ax.set_xticklabels([])
            if j == 0 and i > 0:
                ax.set_ylabel(LABELS[i])
            elif j > 0:
                ax.set_yticklabels([])
    fig.suptitle(title, fontsize="medium")
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def sample(args, pool):
    emcee = need("emcee", "python3-emcee")
    rng = np.random.default_rng(args.seed)
    ndim = len(NAMES)
    start = np.array(START) + 0.05 * rng.standard_normal((args.walkers, ndim))
    sampler = emcee.EnsembleSampler(args.walkers, ndim, log_probability, pool=pool)
    began = time.monotonic()
    # emcee's progress bar (tqdm; Debian: python3-tqdm) in a full fit, none in a quick one.
    progress = not args.quick and importlib.util.find_spec("tqdm") is not None
    sampler.run_mcmc(start, args.steps, progress=progress)
    elapsed = time.monotonic() - began

    chain = sampler.get_chain()  # steps, walkers, NAMES with the efficiencies in log10
    chain = chain.copy()
    for k in LOG10:
        chain[:, :, k] = 10.0 ** chain[:, :, k]
    log_prob = sampler.get_log_prob()
    os.makedirs(args.out, exist_ok=True)
    np.savez(os.path.join(args.out, "chain.npz"), chain=chain, log_prob=log_prob,
             names=np.array(NAMES), observed=np.array([OBSERVED[k] for k in OBSERVED]),
             observables=np.array(list(OBSERVED)), acceptance=sampler.acceptance_fraction,
             seconds=elapsed)
    burn = min(args.burn, args.steps // 2)
    samples = chain[burn:].reshape(-1, ndim)
    runs = args.walkers * (args.steps + 1)
    plot = args.plot or os.path.join(args.out, "pairs.png")
    sampled = sampler.get_chain()[burn:].reshape(-1, ndim)  # the efficiencies in log10
    pair_plot(sampled, plot, f"solar neighbourhood: {args.walkers} walkers x {args.steps} steps, "
                             f"{runs} runs in {elapsed:.0f} s")
    best = chain.reshape(-1, ndim)[np.argmax(log_prob.reshape(-1))]
    print(f"{runs} runs in {elapsed:.1f} s ({runs / elapsed:.1f} runs/s); acceptance "
          f"{np.mean(sampler.acceptance_fraction):.2f}")
    # How close the posterior comes to the prior's box: the share of the samples in the outer
    # 5 % of the box at each end (5 % each for a posterior as flat as the prior).
    for k, name in enumerate(NAMES):
        q = np.percentile(samples[:, k], [16, 50, 84])
        lo, hi = PRIORS[k]
        width = hi - lo
        low = np.mean(sampled[:, k] < lo + 0.05 * width)
        high = np.mean(sampled[:, k] > hi - 0.05 * width)
        box = (10.0**lo, 10.0**hi) if k in LOG10 else (lo, hi)
        print(f"{name:8s} {q[1]:.4g}  +{q[2] - q[1]:.2g} -{q[1] - q[0]:.2g}   (best {best[k]:.4g}; "
              f"box {box[0]:.3g}-{box[1]:.3g}: {100 * low:.1f} % of the samples in its lowest "
              f"5 %, {100 * high:.1f} % in its highest)")
    model = predicted(tavolin.run(model_of(dict(zip(NAMES, map(float, best)))),
                                  elements=ELEMENTS))
    for k, (v, e) in OBSERVED.items():
        print(f"{k:18s} observed {v:.3g} +- {e:.2g}, best model {model[k]:.3g} "
              f"({(model[k] - v) / e:+.1f} sigma)")
    print(f"chain: {os.path.join(args.out, 'chain.npz')}; pair plot: {plot}")


def check_outputs(parser, args):
    """--out must be a directory that can be written, or made where it would be; --plot a file
    (no directory) in a directory that can be written. Nothing is made here."""
    def writable_place(path):
        # The nearest existing directory on the way to path, which must take new files.
        path = os.path.abspath(path)
        while not os.path.exists(path):
            path = os.path.dirname(path)
        return os.path.isdir(path) and os.access(path, os.W_OK | os.X_OK)

    if os.path.exists(args.out) and not os.path.isdir(args.out):
        parser.error(f"--out {args.out}: not a directory")
    if not writable_place(args.out):
        parser.error(f"--out {args.out}: the directory cannot be written or made")
    if args.plot is not None:
        if os.path.isdir(args.plot):
            parser.error(f"--plot {args.plot}: a directory, not a file")
        where = os.path.dirname(os.path.abspath(args.plot))
        if not os.path.isdir(where) or not os.access(where, os.W_OK | os.X_OK):
            parser.error(f"--plot {args.plot}: its directory {where} does not exist or cannot be "
                         "written")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--walkers", type=int, default=32)
    parser.add_argument("--steps", type=int, default=400)
    parser.add_argument("--burn", type=int, default=150, help="steps left out of the plot")
    parser.add_argument("--threads", type=int, default=0,
                        help="runs at a time on threads (default: every usable core)")
    parser.add_argument("--out", default="fit_solar_out", help="directory of chain and plot")
    parser.add_argument("--plot", help="the pair plot's file (default OUT/pairs.png)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--quick", action="store_true", help="12 walkers, 2 steps: for CI")
    parser.add_argument("--mpi", action="store_true",
                        help="spread the runs over MPI processes (the default under mpirun)")
    args = parser.parse_args(argv)
    if args.quick:
        args.walkers, args.steps, args.burn = 12, 2, 1
    if args.walkers < 2 * len(NAMES) or args.steps < 1:
        parser.error(f"at least {2 * len(NAMES)} walkers and one step")

    # Everything the fit needs is there before its first run, not found missing at its end: the
    # packages, and places to write the chain and the plot to.
    check_outputs(parser, args)
    need("emcee", "python3-emcee")
    need("matplotlib", "python3-matplotlib")
    if args.mpi or under_mpi():
        need("mpi4py", "python3-mpi4py")
        from mpi4py import MPI
        from mpi4py.futures import MPICommExecutor

        with MPICommExecutor(MPI.COMM_WORLD, root=0) as pool:
            if pool is not None:  # the other processes serve the runs until the sampler ends
                sample(args, pool)
        return 0
    from concurrent.futures import ThreadPoolExecutor

    threads = args.threads or len(os.sched_getaffinity(0))
    with ThreadPoolExecutor(max_workers=threads) as pool:
        sample(args, pool)
    return 0


if __name__ == "__main__":
    sys.exit(main())
