"""tavolin.sweep as a Slurm job array on a real one-node cluster.

Needs a running cluster: tests/tools/slurm_test.sh (CTest's Python.test_slurm) starts one with
tests/tools/slurm_cluster.sh and sets SLURM_CONF and TAVOLIN_SLURM_TEST=1; without them the
tests are skipped.
"""

import glob
import os
import shutil
import subprocess
import time

import pytest

from tavolin import results as tr

from conftest import EXAMPLES, program, run_tool
from test_sweep import GRID, MANIFEST, read_summary

pytestmark = pytest.mark.skipif(
    os.environ.get("TAVOLIN_SLURM_TEST") != "1" or not os.environ.get("SLURM_CONF"),
    reason="no Slurm cluster (tests/tools/slurm_test.sh starts one)")


@pytest.fixture
def model(tmp):
    path = os.path.join(tmp, "solar_disc")
    shutil.copy(os.path.join(EXAMPLES, "solar_disc.tvl"), path + ".tvl")
    return path


def run_sweep(model, out, *args, grid=GRID):
    return run_tool("sweep", model, *grid, "--out", out, "--tavolin", program(), *args,
                    timeout=180)


def test_array_waited_for_then_resubmitted_for_the_failures(tmp, model):
    out = os.path.join(tmp, "sweep")
    p = run_sweep(model, out, "--submit", "--wait")
    assert p.returncode == 1, p.stdout + p.stderr
    assert p.stdout.splitlines()[1].startswith("submitted job array ")
    assert p.stdout.splitlines()[1].endswith("; waiting for it")
    with open(os.path.join(out, "manifest.tsv")) as f:
        assert f.read() == MANIFEST
    with open(os.path.join(out, "sweep.sbatch")) as f:
        assert "\n#SBATCH --array=1-4\n" in f.read()
    rows = read_summary(out)[1]
    assert [(r["run"], r["outcome"]) for r in rows] == [
        ("r0001", "ok"), ("r0002", "failed"), ("r0003", "ok"), ("r0004", "failed")]
    assert rows[1]["message"].startswith("exit status 1: ") and "Z_inf" in rows[1]["message"]
    for row in rows:
        if row["outcome"] == "ok":
            r = tr.read_results(os.path.join(out, row["run"], "solar_disc.sf"))
            assert float(row["t"]) == 3.0e8
            assert float(row["mgas"]) == r.mgas[-1]
    # one Slurm log per array task, each naming its run's outcome
    logs = sorted(glob.glob(os.path.join(out, "slurm", "*_*.out")))
    assert len(logs) == 4, logs
    text = ""
    for log in logs:
        with open(log) as f:
            text += f.read()
    for run_id, outcome in (("r0001", "ok"), ("r0002", "failed"), ("r0003", "ok"),
                            ("r0004", "failed")):
        assert f"{run_id} {outcome} " in text

    p = run_sweep(model, out, "--submit", "--wait")
    assert p.returncode == 1
    with open(os.path.join(out, "sweep.sbatch")) as f:
        assert "\n#SBATCH --array=2,4\n" in f.read()
    with open(os.path.join(out, "slurm", "jobs")) as f:
        assert len(f.read().split()) == 2
    assert len(glob.glob(os.path.join(out, "slurm", "*_*.out"))) == 6


def test_submitted_array_gets_its_summary_from_a_follow_up_job(tmp, model):
    out = os.path.join(tmp, "sweep")
    grid = ["t_fin=0.2", "nu_sch=0.5,1"]
    p = run_sweep(model, out, "--submit", "--jobs", "1", grid=grid)
    assert p.returncode == 0, p.stdout + p.stderr
    assert "submitted job array " in p.stdout and " and summary job " in p.stdout
    with open(os.path.join(out, "sweep.sbatch")) as f:
        assert "\n#SBATCH --array=1-2%1\n" in f.read()
    summary = os.path.join(out, "summary.csv")
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        queue = subprocess.run(["squeue", "-h"], capture_output=True, text=True).stdout
        if os.path.exists(summary) and not queue.strip():
            break
        time.sleep(1)
    assert os.path.exists(summary), "no summary after 120 s"
    rows = read_summary(out)[1]
    assert [(r["outcome"], r["t"]) for r in rows] == [("ok", "200000000")] * 2
    assert rows[0]["mgas"] != rows[1]["mgas"]
    p = run_tool("sweep", "--summarize", "--out", out)
    assert p.returncode == 0
    p = run_sweep(model, out, "--submit", grid=grid)
    assert p.returncode == 0
    assert f"all 2 runs in {out} are complete" in p.stdout
