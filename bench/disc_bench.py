#!/usr/bin/env python3
"""The cost of a disc of rings in the post coupling against its rings run as independent
one-zone runs on the same threads, and against the full coupling; and its peak memory.

    PYTHONPATH=build/python python3 bench/disc_bench.py [--rings 40] [--threads 8]
                                     [--mode disc|rings|full] [--exact] [--flow V]
                                     [--age-bins 12] [--model examples/solar_neighbourhood.tvl]

--mode disc: run_disc of an inside-out disc of that many rings from 0 to 20 kpc (Gaussian
migration; the infall's time scale growing with radius, eta(R)), then the work a user asks of it:
the living stars by radius, the MDF in [Fe/H] at three radius ranges and the [O/Fe]-[Fe/H] map
at one. --mode rings: the same ring models run with tavolin.run, threads=1 each, in a
ThreadPoolExecutor of that many workers. --mode full: the disc in the full coupling (its rings
weighting the deaths exactly, as that needs; --exact gives the other modes the same rings), with
a radial flow of V kpc/Gyr (inwards for V < 0) when --flow is given. Prints the seconds (for the disc, of its rings' runs and of the migration's sums
apart) and the peak resident memory of the
process (MB). Not a test: the figures depend on the machine and its load; compare the two modes
side by side.
"""

import argparse
import math
import os
import resource
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import tavolin
from tavolin.disc import Disc, Gaussian, Radial, run_disc

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rings", type=int, default=40)
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--mode", choices=("disc", "rings", "full"), default="disc")
    ap.add_argument("--exact", action="store_true", help="rings with i_death 1")
    ap.add_argument("--flow", type=float, default=None)
    ap.add_argument("--age-bins", type=int, default=12)
    ap.add_argument("--model", default=os.path.join(TOP, "examples", "solar_neighbourhood.tvl"))
    args = ap.parse_args()
    data = tavolin.StellarData.load(os.path.join(TOP, "data"))
    base = tavolin.Model.read(args.model)
    if args.exact or args.mode == "full":
        base = base.replace(i_death=1)
    edges = np.linspace(0.0, 20.0, args.rings + 1)

    def law(r, area):
        return {"m_inf": 0.1 * math.exp(-r / 3.0) * area, "tau_inf": 2.0 + 0.8 * r,
                "eta": 0.3 + 0.15 * r}

    full = args.mode == "full"
    flows = Radial(args.flow) if args.flow is not None and full else None
    disc = Disc(edges, law, model=base, migration=Gaussian(1.35, 0.33, 0.61),
                coupling="full" if full else "post", flows=flows)
    start = time.perf_counter()
    if args.mode in ("disc", "full"):
        d = run_disc(disc, threads=args.threads, data=data, age_bins=args.age_bins)
        ran = time.perf_counter()
        d.profile("living")
        for radii in ((3, 5), (7, 9), (11, 13)):
            d.mdf(R=radii, element="Fe", bins=40)
        d.mdf2d(R=(7, 9), x="Fe", y="O", bins=30)
    else:
        with ThreadPoolExecutor(args.threads) as pool:
            list(pool.map(lambda m: tavolin.run(m, data=data), disc.rings))
    end = time.perf_counter()
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    post = (f" (the rings {ran - start:.2f} s, migration {end - ran:.2f} s)"
            if args.mode != "rings" else "")
    print(f"{args.mode} {args.rings} rings on {args.threads} threads: {end - start:.2f} s{post}, "
          f"peak memory {peak:.0f} MB")


if __name__ == "__main__":
    main()
