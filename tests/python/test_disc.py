"""A disc of rings from Python: the rings' files are their one-zone runs' with the identity
kernel; mdf and mdf2d against a direct numpy sum over rings and birth times with a Gaussian
kernel computed here; the mock catalogue against the kernel's distribution; pickles; the
refusals."""

import math
import os
import pickle

import numpy as np
import pytest

import tavolin
from tavolin.disc import (Disc, Gaussian, Identity, Sample, Sudden, Table, ring_nu_sch,
                          run_disc)

from conftest import EXAMPLES

EDGES = np.arange(0.0, 12.1, 2.0)  # six rings of 2 kpc


@pytest.fixture(scope="module")
def base():
    return tavolin.Model.read(os.path.join(EXAMPLES, "solar_disc_elements.tvl"), t_fin=6.0,
                              t_inf=6.0)


def law(R, area):
    return {"m_inf": 0.1 * math.exp(-R / 3.0) * area, "tau_inf": 2.0 + 0.5 * R,
            "nu_sch": ring_nu_sch(0.5, 1.0, area)}


@pytest.fixture(scope="module")
def gaussian_disc(base, shipped_data):
    disc = Disc(EDGES, law, model=base, migration=Gaussian(3.0, 0.33, 0.61))
    return run_disc(disc, threads=4, data=shipped_data)


def test_identity_rings_are_their_one_zone_runs(base, shipped_data):
    disc = tavolin.Disc(EDGES, law, model=base)
    one = [tavolin.run(m, data=shipped_data) for m in disc.rings]
    for threads in (1, 3):
        d = tavolin.run_disc(disc, threads=threads, data=shipped_data)
        for k, r in enumerate(d.rings):
            assert r.text() == one[k].text()
            assert r.elements_text() == one[k].elements_text()
        np.testing.assert_array_equal(d.profile("living"), d.profile("living_born"))


def gaussian_row(edges, q, age, sigma8, alpha, beta):
    """P(j | q, age) of the truncated Gaussian, from the error function."""
    rb = 0.5 * (edges[q] + edges[q + 1])
    s = sigma8 * (age / 8.0) ** alpha * (rb / 8.0) ** beta
    if s == 0:
        p = np.zeros(len(edges) - 1)
        p[q] = 1
        return p
    cdf = np.array([0.5 * math.erfc(-(e - rb) / (s * math.sqrt(2))) for e in edges])
    return np.diff(cdf) / (cdf[-1] - cdf[0])


def direct_weights(d, R, mass_range=None):
    """The weight of every ring's generations found in R at the end, summed here: the living
    stars by birth times the kernel's share of the rings in R (by area)."""
    lo, hi = R
    edges = d.edges
    share = np.array([max(0.0, min(hi, b) ** 2 - max(lo, a) ** 2) / (b * b - a * a)
                      if min(hi, b) > max(lo, a) else 0.0 for a, b in zip(edges[:-1], edges[1:])])
    out = []
    for q, r in enumerate(d.rings):
        h = r.history
        t_now = float(h.t[-1])
        n = tavolin.living_stars(r.model, h.t, h.sfr, h.zeta, mass_range=mass_range, data=d.data)
        w = np.zeros_like(n)
        for k in np.flatnonzero(n > 0):
            age = float(np.float64(t_now) - np.float64(h.t[k]))
            w[k] = n[k] * np.dot(share, gaussian_row(edges, q, max(age, 0.0), 3.0, 0.33, 0.61))
        out.append(w)
    return out


def test_mdf_and_mdf2d_are_the_direct_sums_over_rings_and_birth_times(gaussian_disc):
    d = gaussian_disc
    w = direct_weights(d, (5.0, 9.0), mass_range=(0.8, 1.0))
    fe = np.concatenate([r.history["Fe_H"] for r in d.rings]).astype(np.float64)
    o = np.concatenate([r.history["O_H"] for r in d.rings]).astype(np.float64)
    weights = np.concatenate(w)
    bins = np.linspace(-2.5, 0.5, 16)
    f, edges = d.mdf(R=(5, 9), element="Fe", bins=bins, mass_range=(0.8, 1.0))
    keep = np.isfinite(fe) & (weights > 0)
    number, _ = np.histogram(fe[keep], bins=bins, weights=weights[keep])
    np.testing.assert_allclose(f, number / number.sum(), rtol=0, atol=1e-6)
    np.testing.assert_array_equal(edges, bins)
    assert f.sum() == pytest.approx(1.0, abs=1e-12)

    x_bins, y_bins = np.linspace(-2.5, 0.5, 13), np.linspace(-0.2, 0.8, 11)
    f2, xe, ye = d.mdf2d(R=(5, 9), x="Fe", y="O", bins=(x_bins, y_bins), mass_range=(0.8, 1.0))
    keep = np.isfinite(fe) & np.isfinite(o) & (weights > 0)
    number, _, _ = np.histogram2d(fe[keep], o[keep] - fe[keep], bins=(x_bins, y_bins),
                                  weights=weights[keep])
    assert f2.shape == (12, 10)
    np.testing.assert_allclose(f2, number / number.sum(), rtol=0, atol=1e-6)


def test_living_mass_is_kept_and_profiles_are_the_rings_values(gaussian_disc):
    d = gaussian_disc
    assert d.profile("living").sum() == pytest.approx(d.profile("living_born").sum(), rel=1e-6)
    np.testing.assert_array_equal(d.profile("Fe_H"), [r.history["Fe_H"][-1] for r in d.rings])
    # Between grid times: linear.
    h = d.rings[2].history
    t = 0.5 * (float(h.t[100]) + float(h.t[101]))
    mid = 0.5 * (float(h.sfr[100]) + float(h.sfr[101]))
    assert d.profile("sfr", t=t)[2] == pytest.approx(mid, rel=1e-6)


def test_mock_catalogue_follows_the_kernel(gaussian_disc):
    d = gaussian_disc
    stars = d.sample_stars(20000, seed=7)
    again = d.sample_stars(20000, seed=7)
    for key in ("ring_birth", "ring_now", "t_birth", "r_now", "Fe_H"):
        np.testing.assert_array_equal(stars[key], again[key])
    assert np.all((stars["r_now"] >= d.edges[stars["ring_now"]]) &
                  (stars["r_now"] <= d.edges[stars["ring_now"] + 1]))
    # The stars now in rings 2-4 (4 to 10 kpc) in [Fe/H] against the kernel's distribution.
    bins = np.array([-3, -1.5, -1, -0.75, -0.5, -0.25, 0, 0.5])
    f, _ = d.mdf(R=(4, 10), element="Fe", bins=bins)
    inside = (stars["ring_now"] >= 2) & (stars["ring_now"] <= 4)
    count, _ = np.histogram(stars["Fe_H"][inside], bins=bins)
    expected = f * count.sum()
    assert count.sum() > 5000
    assert np.all(np.abs(count - expected) <= 4 * np.sqrt(expected) + 1)


def test_a_disc_result_pickles_whole(gaussian_disc):
    d = gaussian_disc
    back = pickle.loads(pickle.dumps(d))
    assert [r.text() for r in back.rings] == [r.text() for r in d.rings]
    bins = np.linspace(-2.5, 0.5, 16)
    np.testing.assert_array_equal(back.mdf(element="Fe", bins=bins)[0],
                                  d.mdf(element="Fe", bins=bins)[0])
    np.testing.assert_array_equal(back.profile("living"), d.profile("living"))


def test_table_sample_and_sudden_forms_keep_the_living_mass(base, shipped_data):
    def stay_or_step_out(r_birth, age):
        p = np.zeros(3)
        q = int(r_birth // 2)
        p[q] = 1.0
        if age > 1.0 and q < 2:
            p[q], p[q + 1] = 0.5, 0.5
        return p

    rng = np.random.default_rng(3)
    r_birth, t_birth = rng.uniform(0, 6, 5000), rng.uniform(0, 6, 5000)
    sample = Sample(r_birth, t_birth, r_birth + rng.normal(0, 1, 5000), 6.0, [0, 2, 4, 6])
    for migration in (Table([0.0, 2.0, 6.0], stay_or_step_out), Sudden(2.0, 0.0, 4.0), sample):
        disc = Disc(EDGES[:4], law, model=base, migration=migration)
        d = run_disc(disc, threads=2, data=shipped_data)
        back = pickle.loads(pickle.dumps(d))
        np.testing.assert_array_equal(back.profile("living"), d.profile("living"))
        assert d.profile("living").sum() == pytest.approx(d.profile("living_born").sum(),
                                                          rel=1e-6)


def test_refusals(base, shipped_data):
    wind = Disc(EDGES[:3], [base, base.replace(t_win=3.0)])
    with pytest.raises(tavolin.Error) as e:
        run_disc(wind, data=shipped_data)
    assert str(e.value).startswith("ring 1 (R = 3 kpc): ")
    assert "a ring of a disc cannot blow its gas out with the wind" in str(e.value)
    with pytest.raises(tavolin.Error, match=r"^ring edges: edge 1 = 0 does not lie beyond"):
        run_disc(Disc([0.0, 0.0], [base]), data=shipped_data)
    with pytest.raises(tavolin.Error, match="needs the model they apply to"):
        Disc(EDGES, law)
    # The edges are checked before the ring law is asked for their rings; a migration table's
    # callable gives a share for every ring.
    for edges, message in (([0.0, float("nan"), 8.0], "ring edges: edge 1 = nan: the edges must "
                            "be finite radii in kpc"),
                           ([0.0, 4.0, 1e39], "ring edges: edge 2 = 1e+39: beyond the 32-bit "
                            "range; the edges must be radii in kpc of at most 3.4028235e+38")):
        with pytest.raises(tavolin.Error) as e:
            Disc(edges, law, model=base)
        assert str(e.value) == message
    with pytest.raises(tavolin.Error) as e:
        Disc(EDGES[:3], [base, base], migration=Table([1.0, 2.0], lambda r, a: [1.0]))
    assert str(e.value) == ("migration table: p(1.0, 1.0) gives values of shape (1,): it gives "
                            "the shares of the 2 rings")
    d = run_disc(Disc(EDGES[:2], [base], migration=Identity()), data=shipped_data)
    with pytest.raises(tavolin.Error, match="holds no part of a ring"):
        d.mdf(R=(30, 40), element="Fe")


def test_the_example_disc_runs_and_draws(tmp):
    pytest.importorskip("matplotlib")
    import subprocess
    import sys
    plot = os.path.join(tmp, "disc.png")
    p = subprocess.run([sys.executable, os.path.join(EXAMPLES, "disc.py"), "--rings", "8",
                        "--threads", "4", "--plot", plot], capture_output=True, text=True,
                       timeout=300)
    assert p.returncode == 0, p.stderr
    lines = p.stdout.splitlines()
    assert lines[0].startswith("8 rings on 4 threads: ")
    assert lines[1].startswith("[Fe/H] of the gas today: ")
    assert [line.split(":")[0] for line in lines[2:]] == [
        "G dwarfs at 3-5 kpc", "G dwarfs at 7-9 kpc", "G dwarfs at 11-13 kpc"]
    assert os.path.getsize(plot) > 0


def write_disc_model(tmp, example, section, data=("lifetime.dat", "r.dat")):
    """Writes tmp/m.tvl, the example with the DISC section appended, beside the shipped data
    files named; gives its path."""
    import shutil
    for name in data:
        shutil.copy(os.path.join(os.path.dirname(EXAMPLES), "data", name), tmp)
    with open(os.path.join(EXAMPLES, example)) as f:
        text = f.read()
    path = os.path.join(tmp, "m.tvl")
    with open(path, "w") as f:
        f.write(text + section)
    return path


def assert_the_program_writes_its_rings(disc, tmp, threads, data):
    """The program's run of tmp/m.tvl writes each ring's .sf as run_disc(disc) gives it."""
    from conftest import run_program_in
    d = run_disc(disc, threads=threads, data=data)
    p = run_program_in(tmp, "m")
    assert p.returncode == 0, p.stderr
    for k, r in enumerate(d.rings):
        with open(os.path.join(tmp, "m.disc", f"ring_{k:03d}.sf")) as f:
            assert f.read() == r.text()


def test_a_disc_section_reads_as_the_program_reads_it(tmp, shipped_data):
    path = write_disc_model(tmp, "solar_disc.tvl",
                            "DISC\nrings 0 9 3\nmigration gaussian 2 0.5 0\n"
                            "m_inf exponential 0.1 3 area\ntau_inf linear 2 0.5\nring 2 eta=1\n")
    disc = Disc.read(path)
    assert disc.migration == Gaussian(2.0, 0.5, 0.0)
    np.testing.assert_array_equal(disc.edges, [0, 3, 6, 9])
    assert disc.rings[2].value("eta") == 1.0
    assert disc.rings[1].value("tau_inf") == pytest.approx(2 + 0.5 * 4.5)
    assert_the_program_writes_its_rings(disc, tmp, 3, shipped_data)
    # A ring model pickles with its values.
    assert pickle.loads(pickle.dumps(disc.rings[2])).value("eta") == 1.0
    assert Disc.read(os.path.join(EXAMPLES, "solar_disc.tvl")) is None


def test_a_disc_section_of_the_full_coupling_reads_with_its_flow(tmp, shipped_data):
    # Disc.read keeps the section's coupling and flow: the disc it gives is the program's.
    path = write_disc_model(
        tmp, "solar_disc_elements.tvl",
        "DISC\nrings 2 8 3\nmigration gaussian 2 0.33 0\ncoupling full\n"
        "flow -0.5 0.01\nm_inf exponential 0.1 3 area\ni_death constant 1\nt_fin constant 2\n",
        data=("lifetime.dat", "r.dat", "elements_massive_agb.dat", "elements_snia.dat",
              "solar_abundances.dat"))
    disc = Disc.read(path)
    assert disc.coupling == "full"
    assert (disc.flows.v, disc.flows.outer_sigma) == (-0.5, 0.01)
    assert_the_program_writes_its_rings(disc, tmp, 2, shipped_data)


def test_full_coupling_with_a_flow_closes_its_ledger_and_pickles(base, shipped_data):
    from tavolin.disc import Radial
    exact = base.replace(i_death=1)

    def inflow(R, t):  # inwards, faster outside
        return -0.2 * R / 8.0 * (1.0 + 0.1 * t)

    disc = Disc(EDGES, law, model=exact, migration=Gaussian(3.0, 0.33, 0.61), coupling="full",
                flows=Radial(inflow, outer_sigma=0.01))
    d = run_disc(disc, threads=3, data=shipped_data)
    ledger = d.ledger()
    assert d.boundary_in > 0 and d.boundary_out == 0
    assert abs(ledger["imbalance"]) < 1e-5
    # The flow carried gas inwards: the inner rings hold more than they do uncoupled.
    post = run_disc(Disc(EDGES, law, model=exact, migration=Gaussian(3.0, 0.33, 0.61)),
                    threads=3, data=shipped_data)
    assert d.profile("mgas")[0] > post.profile("mgas")[0]
    # Its callable was sampled once: the disc and the result pickle with the table.
    again = pickle.loads(pickle.dumps(d))
    assert again.ledger() == ledger
    assert again.disc.coupling == "full"
    rerun = run_disc(again.disc, threads=1, data=shipped_data)
    for a, b in zip(rerun.rings, d.rings):
        assert a.text() == b.text()
    with pytest.raises(ValueError, match="coupling: 'both': give \"post\" or \"full\""):
        Disc(EDGES, law, model=exact, coupling="both")
    with pytest.raises(TypeError, match="flows: give a tavolin.disc.Radial flow or None"):
        Disc(EDGES, law, model=exact, coupling="full", flows=-1.0)
    with pytest.raises(tavolin.Error, match="i_death = 0: a ring of a disc in the full coupling"):
        run_disc(Disc(EDGES, law, model=base, migration=Gaussian(3.0), coupling="full"),
                 data=shipped_data)
