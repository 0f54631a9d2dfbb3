#!/usr/bin/env python3
"""An inside-out Milky Way disc of rings with radial migration, in the post coupling.

    PYTHONPATH=build/python python3 examples/disc.py [--rings 200] [--threads 15] [--plot disc.png]

200 rings of 0.1 kpc from 0 to 20 kpc, each the solar-neighbourhood model (a yield set, exact
deaths, O, Mg and Fe followed) with its keys as laws of radius: the infall's mass an exponential
surface density (scale length 3 kpc) times the ring's area, its time scale growing outwards
(2 + 0.8 R Gyr: the inner disc forms first), a mass loading eta growing outwards (0.3 + 0.15 R,
which makes the metallicity gradient). The stars migrate by a Gaussian in radius of width
1.35 (age / 8 Gyr)^0.33 (R_birth / 8 kpc)^0.61 kpc. Prints the gas's [Fe/H] gradient today and
the peaks of the MDFs of the stars found at 3-5, 7-9 and 11-13 kpc, with and without migration;
with --plot, draws the gradient and the MDFs (needs matplotlib).
"""

import argparse
import math
import os
import time

import numpy as np

import tavolin
from tavolin.disc import Disc, Gaussian, Identity, run_disc

HERE = os.path.dirname(os.path.abspath(__file__))


def disc_of(rings, migration):
    base = tavolin.Model.read(os.path.join(HERE, "solar_neighbourhood.tvl"))

    def law(r, area):
        return {"m_inf": 0.1 * math.exp(-r / 3.0) * area, "tau_inf": 2.0 + 0.8 * r,
                "eta": 0.3 + 0.15 * r}

    return Disc(np.linspace(0.0, 20.0, rings + 1), law, model=base, migration=migration)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rings", type=int, default=200)
    ap.add_argument("--threads", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--plot", default=None, help="a file to draw the gradient and the MDFs in")
    args = ap.parse_args()
    start = time.perf_counter()
    d = run_disc(disc_of(args.rings, Gaussian(1.35, 0.33, 0.61)), threads=args.threads)
    seconds = time.perf_counter() - start
    # The rings without migration are the same runs: the kernel alone differs.
    still = tavolin.DiscResult(disc_of(args.rings, Identity()), d.rings, d.data)
    print(f"{args.rings} rings on {args.threads} threads: {seconds:.1f} s")
    radii, fe = d.radii, d.profile("Fe_H")
    inner = (radii > 4) & (radii < 14)
    slope = np.polyfit(radii[inner], fe[inner], 1)[0]
    print(f"[Fe/H] of the gas today: {fe[np.argmin(abs(radii - 8))]:+.2f} at 8 kpc, gradient "
          f"{slope:+.3f} dex/kpc from 4 to 14 kpc")
    bins = np.linspace(-1.5, 0.8, 47)
    mdfs = {}
    for radius_range in ((3, 5), (7, 9), (11, 13)):
        f, _ = d.mdf(R=radius_range, element="Fe", bins=bins, mass_range=(0.8, 1.0))
        g, _ = still.mdf(R=radius_range, element="Fe", bins=bins, mass_range=(0.8, 1.0))
        mdfs[radius_range] = (f, g)
        middle = 0.5 * (bins[1:] + bins[:-1])
        print(f"G dwarfs at {radius_range[0]}-{radius_range[1]} kpc: MDF peak at [Fe/H] "
              f"{middle[np.argmax(f)]:+.2f} with migration, {middle[np.argmax(g)]:+.2f} without")
    if args.plot:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        fig, (a, b) = plt.subplots(1, 2, figsize=(10, 4))
        a.plot(radii, fe)
        a.set_xlabel("R [kpc]")
        a.set_ylabel("[Fe/H] of the gas today")
        for (lo, hi), (f, g) in mdfs.items():
            line, = b.step(bins[:-1], f, where="post", label=f"{lo}-{hi} kpc")
            b.step(bins[:-1], g, where="post", ls=":", color=line.get_color())
        b.set_xlabel("[Fe/H]")
        b.set_ylabel("fraction of G dwarfs (dotted: no migration)")
        b.legend()
        fig.tight_layout()
        fig.savefig(args.plot)


if __name__ == "__main__":
    main()
