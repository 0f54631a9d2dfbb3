#!/usr/bin/env python3
"""The cost of the Python module over the library, and the throughput of runs in threads.

    PYTHONPATH=build/python python3 bench/python_bench.py [--model examples/solar_disc.tvl]
                                                          [--calls 20] [--runs 0] [--threads ...]

1. Overhead of one call: tavolin.run(model) timed from Python, against the time the run itself
   took inside the library (Result.seconds, the wall-clock time of the C++ run); the difference
   is what the call adds (building the overrides' model, the result's arrays, the interpreter
   lock). Given as a share of the run, with the program itself (a process, its files) beside it.
2. Throughput: independent runs of the model with threads=1 each, spread over a
   ThreadPoolExecutor of 1, 2, 4, 8 and all usable cores' workers: runs per second, and that
   over the workers times the single-run rate (1.0: every worker as fast as one run alone).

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
from concurrent.futures import ThreadPoolExecutor

import tavolin

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def overhead(model, data, calls):
    tavolin.run(model, data=data)  # warm: caches, first allocations
    outside, inside, with_override = [], [], []
    for k in range(calls):
        start = time.perf_counter()
        r = tavolin.run(model, data=data)
        outside.append(time.perf_counter() - start)
        inside.append(r.seconds)
        start = time.perf_counter()
        r = tavolin.run(model, data=data, nu_sch=0.5 + 1e-3 * k)  # as an MCMC step calls it
        with_override.append(time.perf_counter() - start - r.seconds)
    run = statistics.median(inside)
    call = statistics.median(o - i for o, i in zip(outside, inside))
    return run, call, statistics.median(with_override)


def program_time(path, runs=5):
    """The program on the same model: a process, the model and data files, the results file."""
    exe = os.environ.get("TAVOLIN", os.path.join(TOP, "build", "tavolin"))
    if not os.access(exe, os.X_OK):
        return None
    d = tempfile.mkdtemp(prefix="tavolin-bench-")
    try:
        name = os.path.splitext(os.path.basename(path))[0]
        shutil.copy(path, os.path.join(d, name + ".tvl"))
        times = []
        for _ in range(runs):
            start = time.perf_counter()
            subprocess.run([exe, name], cwd=d, env=dict(os.environ, TAVOLIN_THREADS="1"),
                           check=True, stdout=subprocess.DEVNULL)
            times.append(time.perf_counter() - start)
        return statistics.median(times)
    finally:
        shutil.rmtree(d)


def throughput(model, data, workers, runs):
    with ThreadPoolExecutor(max_workers=workers) as pool:
        list(pool.map(lambda _: tavolin.run(model, data=data), range(workers)))  # warm
        start = time.perf_counter()
        list(pool.map(lambda _: tavolin.run(model, data=data), range(runs)))
        return runs / (time.perf_counter() - start)


def main():
    cores = len(os.sched_getaffinity(0))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--model", default=os.path.join(TOP, "examples", "solar_disc.tvl"))
    parser.add_argument("--calls", type=int, default=20, help="calls timed for the overhead")
    parser.add_argument("--runs", type=int, default=0,
                        help="runs per throughput figure (default: 4 per worker, at least 16)")
    parser.add_argument("--threads", type=int, nargs="*",
                        default=sorted({1, 2, 4, 8, cores} - {w for w in (2, 4, 8) if w > cores}))
    args = parser.parse_args()

    data = tavolin.StellarData.load()
    model = tavolin.Model.read(args.model)
    run, call, call_override = overhead(model, data, args.calls)
    print(f"model {args.model}: {model.value('t_fin'):g} Gyr, "
          f"{tavolin.run(model, data=data).history.size} grid times; {cores} usable cores")
    print(f"one run in the library:          {run * 1e3:9.2f} ms")
    print(f"added by the Python call:        {call * 1e3:9.3f} ms  ({100 * call / run:.3f} % of "
          "the run)")
    print(f"  with an override (replace):    {call_override * 1e3:9.3f} ms  "
          f"({100 * call_override / run:.3f} %)")
    program = program_time(args.model)
    if program is not None:
        print(f"the program (process and files): {program * 1e3:9.2f} ms  "
              f"({100 * (program - run) / run:.1f} % over the run)")
    single = 1.0 / (run + call)
    print(f"\nthroughput of independent runs (threads=1 each) in a ThreadPoolExecutor:")
    print(f"{'workers':>8} {'runs/s':>9} {'per worker':>11} {'vs 1 run alone':>15}")
    for w in args.threads:
        n = args.runs or max(16, 4 * w)
        rate = throughput(model, data, w, n)
        print(f"{w:8d} {rate:9.2f} {rate / w:11.2f} {rate / (w * single):15.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
