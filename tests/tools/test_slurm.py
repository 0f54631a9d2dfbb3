"""tools/tavolin-sweep as a Slurm job array on a real one-node cluster.

Needs a running cluster: .ci/tools starts one with slurm_cluster.sh and sets SLURM_CONF and
TAVOLIN_SLURM_TEST=1; without them the tests are skipped.
"""

import glob
import os
import shutil
import subprocess
import time
import unittest

from tools_support import EXAMPLES, TempDirTest, run_tool, tavolin

from test_sweep import GRID, MANIFEST, ODEINT, read_summary

import tavolin_results as tr


@unittest.skipUnless(os.environ.get("TAVOLIN_SLURM_TEST") == "1" and os.environ.get("SLURM_CONF"),
                     "no Slurm cluster (set up by .ci/tools)")
class SlurmSweep(TempDirTest):
    def setUp(self):
        super().setUp()
        self.program = tavolin()
        self.model = self.path("solar_disc")
        shutil.copy(os.path.join(EXAMPLES, "solar_disc.tvl"), self.model + ".tvl")
        self.out = self.path("sweep")

    def sweep(self, *args, grid=GRID):
        return run_tool("tavolin-sweep", self.model, *grid, "--out", self.out,
                        "--tavolin", self.program, *args, timeout=180)

    def test_array_waited_for_then_resubmitted_for_the_failures(self):
        p = self.sweep("--submit", "--wait")
        self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
        self.assertRegex(p.stdout.splitlines()[1], r"^submitted job array \d+; waiting for it$")
        with open(os.path.join(self.out, "manifest.tsv")) as f:
            self.assertEqual(f.read(), MANIFEST)
        with open(os.path.join(self.out, "sweep.sbatch")) as f:
            self.assertIn("\n#SBATCH --array=1-4\n", f.read())
        rows = read_summary(self.out)[1]
        self.assertEqual([(r["run"], r["outcome"], r["message"]) for r in rows], [
            ("r0001", "ok", ""), ("r0002", "failed", f"exit status 1: {ODEINT}"),
            ("r0003", "ok", ""), ("r0004", "failed", f"exit status 1: {ODEINT}")])
        for row in rows:
            if row["outcome"] == "ok":
                r = tr.read_results(os.path.join(self.out, row["run"], "solar_disc.sf"))
                self.assertEqual(float(row["t"]), 3.0e8)
                self.assertEqual(float(row["mgas"]), r.mgas[-1])
        # one Slurm log per array task, each naming its run's outcome
        logs = sorted(glob.glob(os.path.join(self.out, "slurm", "*_*.out")))
        self.assertEqual(len(logs), 4, logs)
        text = ""
        for log in logs:
            with open(log) as f:
                text += f.read()
        for run_id, outcome in (("r0001", "ok"), ("r0002", "failed"), ("r0003", "ok"), ("r0004", "failed")):
            self.assertIn(f"{run_id} {outcome} ", text)

        p = self.sweep("--submit", "--wait")
        self.assertEqual(p.returncode, 1)
        with open(os.path.join(self.out, "sweep.sbatch")) as f:
            self.assertIn("\n#SBATCH --array=2,4\n", f.read())
        with open(os.path.join(self.out, "slurm", "jobs")) as f:
            self.assertEqual(len(f.read().split()), 2)
        self.assertEqual(len(glob.glob(os.path.join(self.out, "slurm", "*_*.out"))), 6)

    def test_submitted_array_gets_its_summary_from_a_follow_up_job(self):
        p = self.sweep("--submit", "--jobs", "1", grid=["t_fin=0.2", "nu_sch=0.5,1"])
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertRegex(p.stdout, r"submitted job array \d+ and summary job \d+")
        with open(os.path.join(self.out, "sweep.sbatch")) as f:
            self.assertIn("\n#SBATCH --array=1-2%1\n", f.read())
        summary = os.path.join(self.out, "summary.csv")
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            queue = subprocess.run(["squeue", "-h"], capture_output=True, text=True).stdout
            if os.path.exists(summary) and not queue.strip():
                break
            time.sleep(1)
        self.assertTrue(os.path.exists(summary), "no summary after 120 s")
        rows = read_summary(self.out)[1]
        self.assertEqual([(r["outcome"], r["t"]) for r in rows], [("ok", "200000000")] * 2)
        self.assertNotEqual(rows[0]["mgas"], rows[1]["mgas"])
        p = run_tool("tavolin-sweep", "--summarize", "--out", self.out)
        self.assertEqual(p.returncode, 0)
        p = self.sweep("--submit", grid=["t_fin=0.2", "nu_sch=0.5,1"])
        self.assertEqual(p.returncode, 0)
        self.assertIn(f"all 2 runs in {self.out} are complete", p.stdout)


if __name__ == "__main__":
    unittest.main()
