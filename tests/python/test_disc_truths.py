"""Two truths of the full coupling against closed forms, on small discs of the one-zone model of
test_analytic_one_zone (constant net yields, stars of 8-100 Msun that return e = r of their mass
within 40 Myr, exact deaths): the ejecta of stars that all left their birth ring land in the
ring they moved to, and each ring with its own outflow eta(R) at a constant star formation rate
holds the equilibrium Z_O = y_O / (1 + eta - r)."""

import math

import numpy as np
import pytest

from tavolin.disc import Disc, Identity, Table, run_disc

from test_analytic_one_zone import M_GAS0, R, TAU_STAR, Y_O, model, solar

X_H = 0.77  # the stars return their hydrogen as born: every gas here keeps the primordial X_H

def o_over_h(h):
    """The O/H mass ratio of a ring's gas from its [O/H]."""
    sun = solar()
    return 10.0 ** np.asarray(h["O_H"], dtype=np.float64) * sun["O"] / sun["H"]


def test_stars_that_all_leave_their_ring_give_their_metals_to_the_ring_they_reach():
    # Ring 0 turns its gas into stars (tau_* = 1 Gyr, no infall, no outflow); a table kernel
    # puts every population in ring 1 from birth; ring 1 forms no stars. Ring 0 keeps the O/H
    # of its first gas (its own ejecta would raise it by five orders of magnitude), and ring 1
    # gains the O of ring 0's stars, y_O M_formed + r M_formed X_H (O/H)_0, with the gas
    # r M_formed of H fraction X_H (and the type Ia iron, which carries no O or H). After
    # 10 Gyr ring 0's gas is down to e^-10 and its stars of the last 40 Myr are a trace: every
    # star formed is dead and returned its ejecta, to the tolerance of the ejecta integrals
    # (2e-4).
    base = model(12.0, 0.0)
    m1 = 0.5
    born, reached = base.replace(eta=0.0), base.replace(nu_sch=0.0, m_gas0=m1)
    everyone_moves = [[[0.0, 1.0], [0.0, 1.0]]] * 2
    disc = Disc([0.0, 1.0, 2.0], [born, reached], migration=Table([0.0, 10.0], everyone_moves),
                coupling="full")
    d = run_disc(disc)
    h0, h1 = d.rings[0].history, d.rings[1].history
    first = o_over_h(h0)[0]
    assert np.abs(np.asarray(h0["O_H"], np.float64) - h0["O_H"][0]).max() < 1e-3
    assert np.asarray(h1.mstar, np.float64).max() == 0.0
    t = np.asarray(h1.t, np.float64)
    late = t >= 10.0
    formed = M_GAS0 - np.asarray(h0.mgas, np.float64)[late]
    expected = first + Y_O * formed / (X_H * (m1 + R * formed))
    dev = np.log10(o_over_h(h1)[late] / expected)
    assert np.abs(dev).max() < 1e-4, (t[late][np.argmax(np.abs(dev))], dev)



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
