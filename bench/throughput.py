#!/usr/bin/env python3
"""Runs per second of the program on many processes at once, for fits: the default step against
coarser ones, side by side.

    python3 bench/throughput.py [--model examples/solar_neighbourhood.tvl] [--program build/tavolin]
                                [--workers 15] [--runs 8] [--rounds 2] [--steps 0.01]

Each of --workers processes runs the program --runs times in a folder of its own (one thread
each, TAVOLIN_THREADS=1), all started together; runs per second are all the runs over the wall
time until the last one ends. The settings (the default step, then each dt of --steps) take
turns for --rounds rounds, and the median of each is printed with its ratio to the default's.

Not a test: the figures depend on the machine and its load.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def rate(program, folders, name, args, runs):
    env = dict(os.environ, TAVOLIN_THREADS="1")
    loop = f'for k in $(seq {runs}); do "$0" {name} {" ".join(args)} >/dev/null || exit 1; done'
    start = time.perf_counter()
    procs = [subprocess.Popen(["sh", "-c", loop, program], cwd=d, env=env) for d in folders]
    if any(p.wait() != 0 for p in procs):
        sys.exit("a run failed")
    return len(folders) * runs / (time.perf_counter() - start)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--model", default=os.path.join(TOP, "examples", "solar_neighbourhood.tvl"))
    parser.add_argument("--program", default=os.path.join(TOP, "build", "tavolin"))
    parser.add_argument("--workers", type=int, default=15)
    parser.add_argument("--runs", type=int, default=8)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--steps", type=float, nargs="*", default=[0.01])
    args = parser.parse_args()

    program = os.path.abspath(args.program)
    name = os.path.splitext(os.path.basename(args.model))[0]
    source = os.path.dirname(os.path.abspath(args.model))
    top = tempfile.mkdtemp(prefix="tavolin-throughput-")
    try:
        folders = []
        for w in range(args.workers):
            d = os.path.join(top, str(w))
            os.mkdir(d)
            for f in os.listdir(source):
                if os.path.isfile(os.path.join(source, f)) and f.startswith(name):
                    shutil.copy(os.path.join(source, f), d)
            folders.append(d)
        settings = [("default", [])] + [(f"dt={dt:g}", [f"dt={dt!r}"]) for dt in args.steps]
        rates = {label: [] for label, _ in settings}
        for _ in range(args.rounds):
            for label, extra in settings:
                rates[label].append(rate(program, folders, name, extra, args.runs))
    finally:
        shutil.rmtree(top)
    print(f"model {os.path.relpath(args.model, TOP)}: {args.workers} processes of one thread, "
          f"{args.runs} runs each, median of {args.rounds} rounds")
    base = statistics.median(rates["default"])
    for label, _ in settings:
        r = statistics.median(rates[label])
        print(f"  {label:>10}  {r:8.1f} runs/s  {r / base:6.2f} x the default step's")
    return 0


if __name__ == "__main__":
    sys.exit(main())
