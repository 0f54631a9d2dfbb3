"""A truth of the full coupling against a closed form, on a small disc of the one-zone model of
test_analytic_one_zone (constant net yields, stars of 8-100 Msun that return e = r of their mass
within 40 Myr, exact deaths): each ring with its own outflow eta(R) at a constant star formation
rate holds the equilibrium Z_O = y_O / (1 + eta - r)."""

import math

import numpy as np
import pytest

from tavolin.disc import Disc, Identity, run_disc

from test_analytic_one_zone import M_GAS0, R, TAU_STAR, Y_O, model, solar

X_H = 0.77  # the stars return their hydrogen as born: every gas here keeps the primordial X_H


def test_each_ring_holds_the_equilibrium_its_outflow_sets():
    # eta(R) rises outwards; an infall (1 + eta - r) M_gas0 / tau_* keeps every ring's gas, and
    # so its star formation rate, constant. The ejecta go back to their ring through the age
    # bins of the full coupling (the identity kernel), and after 4 Gyr (> 4 tau_dep in every
    # ring) each ring's O must be the analytic gradient's Z_O = y_O / (1 + eta - r), plus the
    # trace of the infall (Z = 1e-7, scaled solar).
    t_fin = 6.0
    edges = np.arange(0.0, 16.1, 4.0)

    def ring(r, area):
        eta = 0.5 * r / 2.0
        return {"eta": eta, "infall": (1.0 + eta - R) / TAU_STAR * M_GAS0}

    disc = Disc(edges, ring, model=model(t_fin, 0.0), migration=Identity(), coupling="full")
    d = run_disc(disc, threads=2)
    sun = solar()
    trace = 1e-7 * sun["O"] / sun["Z"]
    at_equilibrium = []
    for k, r in enumerate(d.rings):
        h = r.history
        eta = 0.5 * disc.radii[k] / 2.0
        assert disc.rings[k].value("eta") == pytest.approx(eta)
        t = np.asarray(h.t, np.float64)
        late = t >= 4.0
        z_eq = Y_O / (1.0 + eta - R) + trace
        analytic = math.log10(z_eq / X_H) - math.log10(sun["O"] / sun["H"])
        dev = np.asarray(h["O_H"], np.float64)[late] - analytic
        assert np.abs(dev).max() < 0.02, (k, dev)
        at_equilibrium.append(analytic)
    assert at_equilibrium[0] - at_equilibrium[-1] > 0.3  # a gradient, not a constant
