#!/usr/bin/env python3
"""Convergence and cost of the grid step dt: errors against a run at a quarter of the default step.

    PYTHONPATH=build/python python3 bench/dt_convergence.py [--model examples/solar_neighbourhood.tvl]
                                                             [--program build/tavolin] [--runs 5]

For dt = 0.02, 0.01, 0.005, 0.0025 Gyr and the default step (0.99 times the shortest lifetime):
the largest |d[Fe/H]| and |d[O/Fe]| of the gas over the grid times where [Fe/H] > -2, against the
reference run at a quarter of the default step (linear between its grid times), from the Python
module's histories; the cost is the CPU time (user + system) of the program on one thread, median
of --runs runs taken in turn, as a share of the default step's. The local orders are those of the
errors between successive steps (log2 of their ratio for halved steps), the order the least-squares
slope of log error against log dt over the four chosen steps.

Not a test: the costs depend on the machine and its load.
"""

import argparse
import math
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile

import numpy as np

import tavolin

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STEPS = [0.02, 0.01, 0.005, 0.0025]


def abundances(model, dt):
    kw = {} if dt is None else {"dt": dt}
    h = tavolin.run(model, **kw).history
    fe = np.asarray(h.Fe_H, dtype=float)
    with np.errstate(invalid="ignore"):
        ofe = np.asarray(h.O_H, dtype=float) - fe
    return np.asarray(h.t, dtype=float), fe, ofe


def errors(run, ref):
    t, fe, ofe = run
    keep = np.isfinite(fe) & np.isfinite(ofe) & (fe > -2)
    d_fe = np.abs(fe[keep] - np.interp(t[keep], ref[0], ref[1]))
    d_ofe = np.abs(ofe[keep] - np.interp(t[keep], ref[0], ref[2]))
    return float(d_fe.max()), float(d_ofe.max())


def cpu_seconds(program, directory, name, dt):
    args = [program, name] + ([] if dt is None else [f"dt={dt!r}"])
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(args, cwd=directory, env=dict(os.environ, TAVOLIN_THREADS="1"), check=True,
                   stdout=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--model", default=os.path.join(TOP, "examples", "solar_neighbourhood.tvl"))
    parser.add_argument("--program", default=os.path.join(TOP, "build", "tavolin"))
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    model = tavolin.Model.read(args.model)
    default = abundances(model, None)
    dt0 = float(default[0][1])  # t_arr(2) = dt; t_arr(1) is the start
    ref = abundances(model, dt0 / 4)
    steps = STEPS + [None]

    # The program runs in a copy of the model's folder (the files beside it, its histories).
    work = tempfile.mkdtemp(prefix="tavolin-dt-")
    try:
        source = os.path.dirname(os.path.abspath(args.model))
        for f in os.listdir(source):
            if os.path.isfile(os.path.join(source, f)):
                shutil.copy(os.path.join(source, f), work)
        name = os.path.splitext(os.path.basename(args.model))[0]
        costs = {dt: [] for dt in steps}
        for _ in range(args.runs):
            for dt in steps:
                costs[dt].append(cpu_seconds(args.program, work, name, dt))
    finally:
        shutil.rmtree(work)
    base = statistics.median(costs[None])

    print(f"model {os.path.relpath(args.model, TOP)}: default step {dt0:.6g} Gyr, reference "
          f"dt = {dt0 / 4:.6g} Gyr; CPU medians of {args.runs} runs, one thread")
    print(f"{'dt [Gyr]':>10} {'steps':>6} {'max|d[Fe/H]|':>13} {'max|d[O/Fe]|':>13} "
          f"{'order':>11} {'cost':>7}")
    found = {}
    previous = None
    for dt in steps:
        run = default if dt is None else abundances(model, dt)
        found[dt] = errors(run, ref)
        order = ""
        if previous is not None and dt is not None:
            order = "/".join(f"{math.log2(a / b):.2f}" if a > 0 and b > 0 else "-"
                             for a, b in zip(found[previous], found[dt]))
        label = "default" if dt is None else f"{dt:g}"
        print(f"{label:>10} {len(run[0]) - 1:>6} {found[dt][0]:>13.3e} {found[dt][1]:>13.3e} "
              f"{order:>11} {statistics.median(costs[dt]) / base:>7.3f}")
        previous = dt
    x = np.log(np.array(STEPS))
    for k, what in enumerate(["[Fe/H]", "[O/Fe]"]):
        y = np.log(np.array([found[dt][k] for dt in STEPS]))
        print(f"order of {what} over dt = {STEPS[0]:g} to {STEPS[-1]:g}: "
              f"{np.polyfit(x, y, 1)[0]:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
