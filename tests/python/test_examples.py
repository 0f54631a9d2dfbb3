"""examples/fit_solar.py --quick: a real, short fit; the chain and the pair plot it saves."""

import os
import subprocess

import numpy as np

from conftest import EXAMPLES, PYTHON


def test_the_quick_fit_saves_its_chain_and_pair_plot(tmp):
    out = os.path.join(tmp, "fit")
    p = subprocess.run([PYTHON, os.path.join(EXAMPLES, "fit_solar.py"), "--quick", "--out", out,
                        "--threads", "4"], capture_output=True, text=True, timeout=600)
    assert p.returncode == 0, p.stdout + p.stderr
    with np.load(os.path.join(out, "chain.npz")) as saved:
        chain, log_prob = saved["chain"], saved["log_prob"]
        assert list(saved["names"]) == ["k_sch", "nu_sch", "tau_inf"]
        assert list(saved["observables"]) == ["gas_fraction", "sfr_per_mass",
                                              "snr_per_star_mass", "z_sun_birth"]
    assert chain.shape == (4, 8, 3) and log_prob.shape == (4, 8)
    # walkers start by the example's values and stay in the priors' boxes
    assert np.all((chain[:, :, 0] > 0.5) & (chain[:, :, 0] < 2.5))
    assert np.all((chain[:, :, 1] > 0.05) & (chain[:, :, 1] < 5.0))
    assert np.all(np.isfinite(log_prob)) and np.all(log_prob < 0)
    assert os.path.getsize(os.path.join(out, "pairs.png")) > 10000
    assert "40 runs in " in p.stdout
