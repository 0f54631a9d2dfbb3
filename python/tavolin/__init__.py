"""tavolin: the chemical evolution of a one-zone model galaxy, in Python.

    import tavolin
    model = tavolin.example("solar_disc")                  # or tavolin.Model.read("my.tvl")
    result = tavolin.run(model, nu_sch=0.8)
    result.history["zeta"][-1], result.history.t          # float32 arrays at every grid time
    fractions, edges = result.mdf(bins=30, mass_range=(0.8, 1.0))
    result.write("solar_disc.sf")                          # the program's results file
    r = tavolin.run(model, elements=["O", "Mg", "Fe"])     # elements as tracers of the gas
    r.history["Fe_H"], r.history["M_O"], r.history.SNIa    # [Fe/H], gas mass of O, SN Ia rate
    fractions, edges = r.mdf(element="Fe")                 # the living stars in [Fe/H]

Runs release the interpreter lock: many of them in a concurrent.futures.ThreadPoolExecutor use
every core. The stellar data are loaded once (tavolin.StellarData.load()) and shared.

A disc of rings with radial migration of their stars: tavolin.Disc, tavolin.run_disc and the
kernels of tavolin.disc.

Tools: python3 -m tavolin.plot (tavolin-plot), python3 -m tavolin.sweep (tavolin-sweep);
tavolin.results reads results files into arrays.
"""

from ._errors import Error
from ._examples import example, example_path, examples
from ._yield_sets import SniaYieldSet, YieldSet
from .core import (DERIVED_KEYS, ELEMENT_HISTORY, EPISODE_KEYS, HISTORY, HISTORY_NAMES, MODEL_KEYS,
                   SNIA_SHAPES, YIELD_KEYS, History, Model, Result, StellarData, StopFlag,
                   living_stars, mdf, model_keys, number_text, run, version, yield_sets)
from .disc import Disc, DiscResult, run_disc

__version__ = version()

__all__ = ["Error", "Model", "StellarData", "Result", "History", "StopFlag", "run", "mdf",
           "living_stars", "number_text", "version", "model_keys", "MODEL_KEYS", "EPISODE_KEYS",
           "DERIVED_KEYS", "YIELD_KEYS", "SNIA_SHAPES", "HISTORY", "HISTORY_NAMES",
           "ELEMENT_HISTORY", "yield_sets", "example", "examples", "example_path", "Disc",
           "DiscResult", "run_disc", "YieldSet", "SniaYieldSet"]
