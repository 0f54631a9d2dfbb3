"""tools/tavolin-sweep on this machine: grid, runs, manifest, summary, failures, resume."""

import csv
import os
import shutil
import subprocess
import unittest

from tools_support import EXAMPLES, GOLDEN, TempDirTest, load_tool, run_tool, tavolin

import tavolin_results as tr

# A short solar disc: two efficiencies, and a metal-free infall (Z_inf = 0) that makes the
# integrator's error control fail, so two of the four runs stop with an error.
GRID = ["t_fin=0.3", "nu_sch=0.5,1", "Z_inf=1e-4,0"]
MANIFEST = ("r0001\tt_fin=0.3 nu_sch=0.5 Z_inf=1e-4\n"
            "r0002\tt_fin=0.3 nu_sch=0.5 Z_inf=0\n"
            "r0003\tt_fin=0.3 nu_sch=1 Z_inf=1e-4\n"
            "r0004\tt_fin=0.3 nu_sch=1 Z_inf=0\n")
ODEINT = "nrerror: stepsize smaller than minimum in odeint"
SUMMARY_HEADER = ["run", "t_fin", "nu_sch", "Z_inf", "outcome", "exit_status", "elapsed_s",
                  "message"] + list(tr.COLUMNS)


def read_summary(out):
    with open(os.path.join(out, "summary.csv"), newline="") as f:
        rows = list(csv.reader(f))
    return rows[0], [dict(zip(rows[0], row)) for row in rows[1:]]


class Grid(unittest.TestCase):
    def test_values_and_ranges(self):
        sweep = load_tool("tavolin-sweep")
        cases = [
            ("1,1.5,2", ["1", "1.5", "2"]),
            ("0.5:2:0.5", ["0.5", "1.0", "1.5", "2.0"]),
            ("0.1:0.3:0.1", ["0.1", "0.2", "0.3"]),  # decimal steps: no 0.30000000000000004
            ("1:0:-0.5", ["1.0", "0.5", "0.0"]),
            ("1e-4:3e-4:1e-4", ["0.0001", "0.0002", "0.0003"]),
            ("0,2:4:1", ["0", "2", "3", "4"]),
            ("1:1.9:0.5", ["1.0", "1.5"]),
        ]
        for text, values in cases:
            with self.subTest(text):
                self.assertEqual(sweep.expand_values("k", text), values)
        keys, runs = sweep.parse_grid(["a=1,2", "b=x", "c=3,4"])
        self.assertEqual(keys, ["a", "b", "c"])
        self.assertEqual(runs, [[("a", "1"), ("b", "x"), ("c", "3")], [("a", "1"), ("b", "x"), ("c", "4")],
                                [("a", "2"), ("b", "x"), ("c", "3")], [("a", "2"), ("b", "x"), ("c", "4")]])

    def test_bad_grids(self):
        sweep = load_tool("tavolin-sweep")
        cases = [
            (["k=1:2:0"], "the step of '1:2:0' does not lead from start to stop"),
            (["k=2:1:1"], "the step of '2:1:1' does not lead from start to stop"),
            (["k=1:x:1"], "holds a non-number"),
            (["k=1:2"], "a range is start:stop:step"),
            (["k=1,,2"], "empty value"),
            (["k=1,1"], "a value is given twice"),
            (["k=0.00000000001"], "does not fit the program's 10-character field"),
            (["tau_inf_extra=1"], "longer than 10 characters"),
            (["k=1", "k=2"], "key k is given twice"),
            (["k"], "'k' is not key=values"),
        ]
        for args, message in cases:
            with self.subTest(args):
                with self.assertRaises(sweep.SweepError) as caught:
                    sweep.parse_grid(args)
                self.assertIn(message, str(caught.exception))

    def test_final_time_from_the_model_file(self):
        sweep = load_tool("tavolin-sweep")
        with open(os.path.join(EXAMPLES, "solar_disc.tvl")) as f:
            self.assertEqual(sweep.model_t_fin(f.read()), "13.0")
        text = ("The MAIN section:\nMAIN  remark\n% t_fin 99\nt_fin     1.5,2\n"
                "t_fin     2.5 remark\nIMF\nt_fin     7\n")
        self.assertEqual(sweep.model_t_fin(text), "2.5")
        self.assertEqual(sweep.final_time_years("0"), 1.0e-11)


class LocalSweep(TempDirTest):
    def setUp(self):
        super().setUp()
        self.program = tavolin()
        os.mkdir(self.path("model"))
        self.model = self.path("model", "solar_disc")
        shutil.copy(os.path.join(EXAMPLES, "solar_disc.tvl"), self.model + ".tvl")
        self.out = self.path("sweep")

    def sweep(self, *args, grid=GRID, program=None):
        return run_tool("tavolin-sweep", self.model, *grid, "--out", self.out, "--jobs", "2",
                        "--tavolin", program or self.program, *args)

    def direct_run(self, overrides):
        """The same model run by hand in a directory of its own: the independent truth."""
        d = self.path("direct", "_".join(overrides))
        os.makedirs(d)
        shutil.copy(self.model + ".tvl", d)
        subprocess.run([self.program, "solar_disc", *overrides], cwd=d, check=True,
                       capture_output=True)
        with open(os.path.join(d, "solar_disc.sf")) as f:
            return f.read()

    def test_sweep_summary_failures_and_resume(self):
        p = self.sweep()
        self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
        with open(os.path.join(self.out, "manifest.tsv")) as f:
            self.assertEqual(f.read(), MANIFEST)
        self.assertEqual(p.stderr.splitlines(), [
            f"tavolin-sweep: r0002 (t_fin=0.3 nu_sch=0.5 Z_inf=0) failed: exit status 1: {ODEINT}",
            f"tavolin-sweep: r0004 (t_fin=0.3 nu_sch=1 Z_inf=0) failed: exit status 1: {ODEINT}",
        ])
        self.assertEqual(p.stdout.splitlines()[-1],
                         f"2 of 4 runs complete; summary in {self.out}/summary.csv")

        truth = {"r0001": self.direct_run(["t_fin=0.3", "nu_sch=0.5", "Z_inf=1e-4"]),
                 "r0003": self.direct_run(["t_fin=0.3", "nu_sch=1", "Z_inf=1e-4"])}
        self.assertNotEqual(truth["r0001"], truth["r0003"])
        header, rows = read_summary(self.out)
        self.assertEqual(header, SUMMARY_HEADER)
        self.assertEqual([r["run"] for r in rows], ["r0001", "r0002", "r0003", "r0004"])
        self.assertEqual([(r["nu_sch"], r["Z_inf"]) for r in rows],
                         [("0.5", "1e-4"), ("0.5", "0"), ("1", "1e-4"), ("1", "0")])
        for row in rows:
            run_dir = os.path.join(self.out, row["run"])
            with open(os.path.join(run_dir, "console.log")) as f:
                console = f.read()
            self.assertGreaterEqual(float(row["elapsed_s"]), 0.0)
            if row["run"] in truth:
                with open(os.path.join(run_dir, "solar_disc.sf")) as f:
                    self.assertEqual(f.read(), truth[row["run"]])
                last = [float(v) for v in truth[row["run"]].splitlines()[-1].split()]
                self.assertEqual([float(row[c]) for c in tr.COLUMNS], last)
                self.assertEqual(last[1], 3.0e8)
                self.assertEqual((row["outcome"], row["exit_status"], row["message"]), ("ok", "0", ""))
                self.assertIn(" elapsed time (sec) = ", console)
            else:
                self.assertEqual((row["outcome"], row["exit_status"], row["message"]),
                                 ("failed", "1", f"exit status 1: {ODEINT}"))
                self.assertEqual([row[c] for c in tr.COLUMNS], [""] * len(tr.COLUMNS))
                self.assertIn(" " + ODEINT, console)

        # Resume: r0001 is complete and is left alone; r0003 lost its last record (a run cut
        # off after the status was written, or a damaged file) and runs again.
        status1 = os.path.join(self.out, "r0001", "status.json")
        with open(status1) as f:
            before = f.read()
        stamp = os.stat(status1).st_mtime_ns
        results3 = os.path.join(self.out, "r0003", "solar_disc.sf")
        with open(results3) as f:
            lines = f.readlines()
        with open(results3, "w") as f:
            f.writelines(lines[:-1])
        p = self.sweep()
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout.splitlines()[0],
                         f"4 runs in {self.out}: 1 already complete, running 3 with 2 processes")
        self.assertEqual(sorted(l.split()[0] for l in p.stdout.splitlines()[1:-1]),
                         ["r0002", "r0003", "r0004"])
        with open(status1) as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(os.stat(status1).st_mtime_ns, stamp)
        with open(results3) as f:
            self.assertEqual(f.read(), truth["r0003"])
        self.assertEqual([r["outcome"] for r in read_summary(self.out)[1]],
                         ["ok", "failed", "ok", "failed"])

        # The job array of the same manifest holds only the two runs still to do; one of its
        # tasks, run here by hand, does what a compute node would.
        p = self.sweep("--slurm")
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(os.path.join(self.out, "sweep.sbatch")) as f:
            script = f.read()
        self.assertIn("\n#SBATCH --array=2,4%2\n", script)
        self.assertIn("\nexport TAVOLIN_THREADS=1\n", script)
        self.assertIn(f"--run-task \"$SLURM_ARRAY_TASK_ID\" --out {self.out}\n", script)
        p = run_tool("tavolin-sweep", "--run-task", "2", "--out", self.out)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout, f"r0002 failed t_fin=0.3 nu_sch=0.5 Z_inf=0 exit status 1: {ODEINT}\n")
        p = run_tool("tavolin-sweep", "--summarize", "--out", self.out)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(len(p.stderr.splitlines()), 2)

        # A directory holds one sweep: another grid or an edited model is refused.
        p = self.sweep(grid=["t_fin=0.3", "nu_sch=0.5,2"])
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr, f"tavolin-sweep: {self.out} holds another sweep (different grid);"
                         " choose another --out or remove it\n")
        with open(self.model + ".tvl", "a") as f:
            f.write("% edited\n")
        p = self.sweep()
        self.assertIn("(different model file contents)", p.stderr)

    def test_a_sweep_without_failures_exits_0_and_reruns_nothing(self):
        grid = ["t_fin=0.2", "k_sch=1:1.5:0.5"]
        p = self.sweep(grid=grid)
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        p = self.sweep(grid=grid)
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stdout.splitlines(), [
            f"2 runs in {self.out}: all complete",
            f"2 of 2 runs complete; summary in {self.out}/summary.csv"])

    def test_how_a_run_can_end_without_complete_results(self):
        # A stand-in for the program for the endings the real one cannot be made to show on
        # purpose: it reports its environment and arguments, then ends as the override asks.
        fake = self.write("fake-tavolin", f"""#!/bin/sh
echo "TAVOLIN_THREADS=$TAVOLIN_THREADS args=$* dir=$(basename "$PWD")"
header() {{ head -3 {os.path.join(GOLDEN, 'solar_disc.sf')}; }}
case "$2" in
  end=early) header > "$1.sf"
             echo '   2 0.100000E+09  0.00000      0.00000      0.00000      0.00000      0.00000      0.00000      0.00000    ' >> "$1.sf" ;;
  end=none) ;;
  end=garbled) header > "$1.sf"; echo '   2 0.300000E+09' >> "$1.sf" ;;
  end=signal) kill -KILL $$ ;;
  end=stderr) echo "first line" >&2; echo "second line" >&2; exit 3 ;;
esac
exit 0
""")
        os.chmod(fake, 0o755)
        p = self.sweep(grid=["end=early,none,garbled,signal,stderr"], program=fake)
        self.assertEqual(p.returncode, 1)
        rows = read_summary(self.out)[1]
        self.assertEqual([(r["outcome"], r["exit_status"], r["message"]) for r in rows], [
            ("failed", "0", "results incomplete: last record at t = 1e+08 yr, expected 1.3e+10 yr: "
             "TAVOLIN_THREADS=1 args=solar_disc end=early dir=r0001"),
            ("failed", "0", "no results file (No such file or directory): "
             "TAVOLIN_THREADS=1 args=solar_disc end=none dir=r0002"),
            ("failed", "0", f"garbled results: {self.out}/r0003/solar_disc.sf:4: column 3 (sfr, "
             "characters 18-30) is empty: the record is cut short"),
            ("failed", "-9", "killed by signal 9: TAVOLIN_THREADS=1 args=solar_disc end=signal dir=r0004"),
            ("failed", "3", "exit status 3: first line"),
        ])

    def test_bad_invocations(self):
        cases = [
            ([self.path("none"), "k=1", "--out", self.out, "--tavolin", self.program],
             f"tavolin-sweep: cannot read model file {self.path('none')}.tvl: No such file or directory\n"),
            ([self.model, "k=1", "--out", self.out, "--tavolin", self.path("nothing")],
             f"tavolin-sweep: program {self.path('nothing')} not found or not executable (use --tavolin PATH)\n"),
            (["--summarize", "--out", self.path("empty")],
             f"tavolin-sweep: {self.path('empty')} is not a sweep directory"),
        ]
        for args, message in cases:
            with self.subTest(message):
                p = run_tool("tavolin-sweep", *args)
                self.assertEqual(p.returncode, 1)
                self.assertTrue(p.stderr.startswith(message), p.stderr)
        self.assertFalse(os.path.exists(self.out))


if __name__ == "__main__":
    unittest.main()
