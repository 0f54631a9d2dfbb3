"""tavolin.sweep (tavolin-sweep) on this machine: grid, runs as processes and in-process,
manifest, summary, failures, resume, and what a person or a hostile caller gets wrong."""

import csv
import ctypes
import json
import os
import shutil
import signal
import subprocess
import time

import pytest

from tavolin import results as tr
from tavolin import sweep

from conftest import EXAMPLES, GOLDEN, PYTHON, program, run_tool

# A short solar disc: two efficiencies, and a metal-free infall (Z_inf = 0) that the program
# refuses, so two of the four runs fail.
GRID = ["t_fin=0.3", "nu_sch=0.5,1", "Z_inf=1e-4,0"]
MANIFEST = ("r0001\tt_fin=0.3 nu_sch=0.5 Z_inf=1e-4\n"
            "r0002\tt_fin=0.3 nu_sch=0.5 Z_inf=0\n"
            "r0003\tt_fin=0.3 nu_sch=1 Z_inf=1e-4\n"
            "r0004\tt_fin=0.3 nu_sch=1 Z_inf=0\n")
SUMMARY_HEADER = ["run", "t_fin", "nu_sch", "Z_inf", "outcome", "exit_status", "elapsed_s",
                  "message"] + list(tr.COLUMNS)


def read_summary(out):
    with open(os.path.join(out, "summary.csv"), newline="") as f:
        rows = list(csv.reader(f))
    return rows[0], [dict(zip(rows[0], row)) for row in rows[1:]]


# ---- the grid ---------------------------------------------------------------------------------

@pytest.mark.parametrize("text,values", [
    ("1,1.5,2", ["1", "1.5", "2"]),
    ("0.5:2:0.5", ["0.5", "1.0", "1.5", "2.0"]),
    ("0.1:0.3:0.1", ["0.1", "0.2", "0.3"]),  # decimal steps: no 0.30000000000000004
    ("1:0:-0.5", ["1.0", "0.5", "0.0"]),
    ("1e-4:3e-4:1e-4", ["0.0001", "0.0002", "0.0003"]),
    ("0,2:4:1", ["0", "2", "3", "4"]),
    ("1:1.9:0.5", ["1.0", "1.5"]),
    ("-1.5,+2,.5,3.,1d-3", ["-1.5", "+2", ".5", "3.", "1d-3"]),
    # the ends of the 32-bit reals the model reads: the largest, and a tiny one it reads as 0
    ("-3.4028235e38,3.4028235e38,1e-99999999", ["-3.4028235e38", "3.4028235e38", "1e-99999999"]),
])
def test_values_and_ranges(text, values):
    assert sweep.expand_values("k_sch", text) == values
    assert sweep.count_values("k_sch", text) == len(values)


def test_the_last_key_varies_fastest():
    keys, runs = sweep.parse_grid(["k_sch=1,2", "nu_sch=0.5", "m_up=3,4"])
    assert keys == ["k_sch", "nu_sch", "m_up"]
    assert runs == [[("k_sch", "1"), ("nu_sch", "0.5"), ("m_up", "3")],
                    [("k_sch", "1"), ("nu_sch", "0.5"), ("m_up", "4")],
                    [("k_sch", "2"), ("nu_sch", "0.5"), ("m_up", "3")],
                    [("k_sch", "2"), ("nu_sch", "0.5"), ("m_up", "4")]]


@pytest.mark.parametrize("args,message", [
    (["k_sch=1:2:0"], "the step of '1:2:0' does not lead from start to stop"),
    (["k_sch=2:1:1"], "the step of '2:1:1' does not lead from start to stop"),
    (["k_sch=1:x:1"], "'x' is not a plain number"),
    (["k_sch=1:2"], "a range is start:stop:step"),
    (["k_sch=1,,2"], "empty value"),
    (["k_sch=1,1.0"], "a value is given twice"),
    (["k_sch=1", "k_sch=2"], "key k_sch is given twice"),
    (["k_sch"], "'k_sch' is not key=values"),
    # keys must be model keys
    (["tau_inf_extra=1"], "'tau_inf_extra' is not a key of a model's MAIN section; did you mean "
                          "tau_inf?"),
    (["nu_sh=1"], "did you mean nu_sch?"),
    (["k sch=1"], "'k sch' is not a key"),
    (["xyz=1"], "(the keys: t_fin, k_sch,"),
    # values must be plain numbers
    (["nu_sch=0.5\n"], "nu_sch=0.5\\n: '0.5\\n' is not a plain number"),
    (["nu_sch=0.5\nr0009\tt_fin=1"], "is not a plain number"),
    (["nu_sch=1\t2"], "'1\\t2' is not a plain number"),
    (["nu_sch=../../x"], "is not a plain number"),
    (["nu_sch=nan"], "'nan' is not a plain number"),
    (["nu_sch=1 2"], "'1 2' is not a plain number"),
    # counted before anything is made
    (["t_fin=1:1e9:1"], "the grid has 1000000000 runs, more than the limit of 10000; give "
                        "--max-runs 1000000000 to run them all"),
    (["t_fin=1:100:1", "nu_sch=1:200:1"], "the grid has 20000 runs"),
    # values the model's 32-bit reals cannot hold, steps too small to count the runs exactly
    (["nu_sch=1e99999999:1e99999999:1"], "nu_sch=1e99999999:1e99999999:1: '1e99999999' is out "
     "of range for a 32-bit real (the model's values are at most 3.4028235e+38 in magnitude)"),
    (["nu_sch=0.5,-3.5e38"], "nu_sch=0.5,-3.5e38: '-3.5e38' is out of range for a 32-bit real"),
    (["nu_sch=0:1:1e-99999999"], "nu_sch=0:1:1e-99999999: the step of '0:1:1e-99999999' makes "
     "about 1e+99999999 runs, more than the limit of 10000 (--max-runs)"),
    (["nu_sch=0:1:1e-1999999999999999990"], "makes about 1e+1999999999999999990 runs, more than"),
    (["nu_sch=0:1:-1e-99999999"], "the step of '0:1:-1e-99999999' does not lead from start"),
    (["nu_sch=1e-99999999:1:0.5"], "nu_sch=1e-99999999:1:0.5: the values of '1e-99999999:1:0.5' "
     "are not exact in 400 digits"),
    (["nu_sch=1e-99999999999999999999"], "the exponent of '1e-99999999999999999999' is out of "
     "range"),
])
def test_bad_grids(args, message):
    with pytest.raises(sweep.SweepError) as caught:
        sweep.parse_grid(args)
    assert message in str(caught.value)


def test_a_huge_grid_is_refused_at_once_and_a_limit_can_be_raised():
    start = time.monotonic()
    with pytest.raises(sweep.SweepError, match="has 100000000000000000000000000 runs"):
        sweep.parse_grid(["t_fin=1:1e12:1", "nu_sch=1:1e12:1", "k_sch=0:0.99:0.01"])
    assert time.monotonic() - start < 1.0
    # Whatever the text, it is refused in a time bounded by its length, not by its numbers.
    for text in ("1e99999999:1e99999999:1", "0:1:1e-99999999", "1e-99999999:1:0.5",
                 "0:3e38:1e-300", "1" * 200000 + "x", "1." + "0" * 200000 + "1:2:1"):
        start = time.monotonic()
        with pytest.raises(sweep.SweepError):
            sweep.parse_grid([f"nu_sch={text}"], max_runs=10**30)
        assert time.monotonic() - start < 1.0, text[:40]
    keys, runs = sweep.parse_grid(["t_fin=1:100:1", "nu_sch=1:200:1"], max_runs=20000)
    assert len(runs) == 20000


def test_final_time_from_the_model_file(tmp):
    disc = os.path.join(EXAMPLES, "solar_disc.tvl")
    assert sweep.model_t_fin(disc) == "13.0"
    assert sweep.model_t_fin(disc, [("nu_sch", "1"), ("t_fin", "2.5")]) == "2.5"
    assert sweep.model_t_fin(disc, [("t_fin", "1e-1")]) == "0.10000000149011612"
    assert sweep.model_t_fin(os.path.join(tmp, "none.tvl")) is None
    assert sweep.final_time_years("0") == 1.0e-11


# ---- local sweeps -----------------------------------------------------------------------------

@pytest.fixture
def model(tmp):
    os.mkdir(os.path.join(tmp, "model"))
    path = os.path.join(tmp, "model", "solar_disc")
    shutil.copy(os.path.join(EXAMPLES, "solar_disc.tvl"), path + ".tvl")
    return path


def run_sweep(model, out, *args, grid=GRID, tavolin=None, in_process=False, **kw):
    runner = ["--in-process"] if in_process else ["--tavolin", tavolin or program()]
    return run_tool("sweep", model, *grid, "--out", out, "--jobs", "2", *runner, *args, **kw)


def direct_run(tmp, model, overrides):
    """The same model run by hand in a directory of its own: the independent truth."""
    d = os.path.join(tmp, "direct", "_".join(overrides))
    os.makedirs(d)
    shutil.copy(model + ".tvl", d)
    subprocess.run([program(), "solar_disc", *overrides], cwd=d, check=True, capture_output=True)
    with open(os.path.join(d, "solar_disc.sf")) as f:
        return f.read()


def test_sweep_summary_failures_and_resume(tmp, model):
    out = os.path.join(tmp, "sweep")
    p = run_sweep(model, out)
    assert p.returncode == 1, p.stdout + p.stderr
    with open(os.path.join(out, "manifest.tsv")) as f:
        assert f.read() == MANIFEST
    # The message of a failed run: the program's "tavolin: ..." line, or its error stop's line.
    with open(os.path.join(out, "r0002", "stderr.log")) as f:
        refusal = [line.strip() for line in f if line.startswith("tavolin: ")]
    with open(os.path.join(out, "r0002", "console.log")) as f:
        stop_line = [" ".join(line.split()) for line in f if line.startswith(" nrerror:")]
    message = refusal[-1] if refusal else stop_line[0]
    assert p.stderr.splitlines() == [
        f"tavolin-sweep: r0002 (t_fin=0.3 nu_sch=0.5 Z_inf=0) failed: exit status 1: {message}",
        f"tavolin-sweep: r0004 (t_fin=0.3 nu_sch=1 Z_inf=0) failed: exit status 1: {message}",
    ]
    assert p.stdout.splitlines()[-1] == f"2 of 4 runs complete; summary in {out}/summary.csv"

    truth = {"r0001": direct_run(tmp, model, ["t_fin=0.3", "nu_sch=0.5", "Z_inf=1e-4"]),
             "r0003": direct_run(tmp, model, ["t_fin=0.3", "nu_sch=1", "Z_inf=1e-4"])}
    assert truth["r0001"] != truth["r0003"]
    header, rows = read_summary(out)
    assert header == SUMMARY_HEADER
    assert [r["run"] for r in rows] == ["r0001", "r0002", "r0003", "r0004"]
    assert [(r["nu_sch"], r["Z_inf"]) for r in rows] == [("0.5", "1e-4"), ("0.5", "0"),
                                                         ("1", "1e-4"), ("1", "0")]
    for row in rows:
        run_dir = os.path.join(out, row["run"])
        with open(os.path.join(run_dir, "console.log")) as f:
            console = f.read()
        assert float(row["elapsed_s"]) >= 0.0
        if row["run"] in truth:
            with open(os.path.join(run_dir, "solar_disc.sf")) as f:
                assert f.read() == truth[row["run"]]
            last = [float(v) for v in truth[row["run"]].splitlines()[-1].split()]
            assert [float(row[c]) for c in tr.COLUMNS] == last
            assert last[1] == 3.0e8
            assert (row["outcome"], row["exit_status"], row["message"]) == ("ok", "0", "")
            assert " elapsed time (sec) = " in console
        else:
            assert (row["outcome"], row["exit_status"], row["message"]) == (
                "failed", "1", f"exit status 1: {message}")
            assert [row[c] for c in tr.COLUMNS] == [""] * len(tr.COLUMNS)

    # Resume: r0001 is complete and is left alone; r0003 lost its last record (a run cut
    # off after the status was written, or a damaged file) and runs again.
    status1 = os.path.join(out, "r0001", "status.json")
    with open(status1) as f:
        before = f.read()
    stamp = os.stat(status1).st_mtime_ns
    results3 = os.path.join(out, "r0003", "solar_disc.sf")
    with open(results3) as f:
        lines = f.readlines()
    with open(results3, "w") as f:
        f.writelines(lines[:-1])
    p = run_sweep(model, out)
    assert p.returncode == 1
    assert p.stdout.splitlines()[0] == (f"4 runs in {out}: 1 already complete, running 3 "
                                        "with 2 processes")
    assert sorted(line.split()[0] for line in p.stdout.splitlines()[1:-1]) == [
        "r0002", "r0003", "r0004"]
    # Each line counts the runs done of the three run, in the order they end.
    assert [line.split()[4] for line in p.stdout.splitlines()[1:-1]] == ["1/3", "2/3", "3/3"]
    with open(status1) as f:
        assert f.read() == before
    assert os.stat(status1).st_mtime_ns == stamp
    with open(results3) as f:
        assert f.read() == truth["r0003"]
    assert [r["outcome"] for r in read_summary(out)[1]] == ["ok", "failed", "ok", "failed"]

    # The job array of the same manifest holds only the two runs still to do; one of its
    # tasks, run here by hand, does what a compute node would.
    p = run_sweep(model, out, "--slurm")
    assert p.returncode == 0, p.stderr
    with open(os.path.join(out, "sweep.sbatch")) as f:
        script = f.read()
    assert "\n#SBATCH --array=2,4%2\n" in script
    assert "\nexport TAVOLIN_THREADS=1\n" in script
    assert f" -m tavolin.sweep --run-task \"$SLURM_ARRAY_TASK_ID\" --out {out}\n" in script
    p = run_tool("sweep", "--run-task", "2", "--out", out)
    assert p.returncode == 1
    assert p.stdout == f"r0002 failed t_fin=0.3 nu_sch=0.5 Z_inf=0 exit status 1: {message}\n"
    p = run_tool("sweep", "--summarize", "--out", out)
    assert p.returncode == 1
    assert len(p.stderr.splitlines()) == 2

    # A directory holds one sweep: another grid, an edited model or the module in place of the
    # program is refused.
    p = run_sweep(model, out, grid=["t_fin=0.3", "nu_sch=0.5,2"])
    assert p.returncode == 1
    assert p.stderr == (f"tavolin-sweep: {out} holds another sweep (different grid); choose "
                        "another --out or remove it\n")
    p = run_sweep(model, out, in_process=True)
    assert "(different program)" in p.stderr
    with open(model + ".tvl", "a") as f:
        f.write("% edited\n")
    p = run_sweep(model, out)
    assert "(different model file contents)" in p.stderr


def test_in_process_runs_leave_what_the_program_leaves(tmp, model):
    by_program, in_process = os.path.join(tmp, "program"), os.path.join(tmp, "in-process")
    p = run_sweep(model, by_program)
    q = run_sweep(model, in_process, in_process=True)
    assert (p.returncode, q.returncode) == (1, 1), q.stdout + q.stderr
    assert q.stdout.splitlines()[0] == (f"4 runs in {in_process}: 0 already complete, running 4 "
                                        "with 2 threads")
    assert q.stderr == p.stderr.replace(by_program, in_process)
    a, b = read_summary(by_program)[1], read_summary(in_process)[1]
    for x, y in zip(a, b):
        x.pop("elapsed_s"), y.pop("elapsed_s")
        assert x == y
    for run_id in ("r0001", "r0002", "r0003", "r0004"):
        for name in ("solar_disc.sf", "console.log", "stderr.log"):
            path = os.path.join(by_program, run_id, name)
            if not os.path.exists(path):
                assert not os.path.exists(os.path.join(in_process, run_id, name))
                continue
            with open(path) as f:
                expected = f.read()
            if name == "console.log":
                expected = "".join(line for line in expected.splitlines(True)
                                   if not line.startswith(" elapsed time"))
            with open(os.path.join(in_process, run_id, name)) as f:
                assert f.read() == expected, (run_id, name)
    with open(os.path.join(in_process, "sweep.json")) as f:
        assert json.load(f)["tavolin"].startswith("in-process tavolin ")
    # nothing left to do: the second sweep reruns nothing
    q = run_sweep(model, in_process, grid=["t_fin=0.2", "nu_sch=0.5,1"], in_process=True)
    assert "holds another sweep" in q.stderr


def test_in_process_runs_of_a_model_with_elements_leave_its_elements_file(tmp):
    os.mkdir(os.path.join(tmp, "model"))
    model = os.path.join(tmp, "model", "disc")
    shutil.copy(os.path.join(EXAMPLES, "solar_disc_elements.tvl"), model + ".tvl")
    by_program, in_process = os.path.join(tmp, "program"), os.path.join(tmp, "in-process")
    grid = ["t_fin=0.2", "nu_sch=0.5,1"]
    for out, how in ((by_program, False), (in_process, True)):
        p = run_sweep(model, out, grid=grid, in_process=how)
        assert (p.returncode, p.stderr) == (0, "")
    for run_id in ("r0001", "r0002"):
        with open(os.path.join(by_program, run_id, "disc.el")) as f:
            expected = f.read()
        assert expected.startswith("# elements: O Mg Fe;")
        with open(os.path.join(in_process, run_id, "disc.el")) as f:
            assert f.read() == expected, run_id


def test_a_sweep_without_failures_exits_0_and_reruns_nothing(tmp, model):
    out = os.path.join(tmp, "sweep")
    grid = ["t_fin=0.2", "k_sch=1:1.5:0.5"]
    p = run_sweep(model, out, grid=grid, in_process=True)
    assert (p.returncode, p.stderr) == (0, "")
    p = run_sweep(model, out, grid=grid, in_process=True)
    assert p.returncode == 0
    assert p.stdout.splitlines() == [f"2 runs in {out}: all complete",
                                     f"2 of 2 runs complete; summary in {out}/summary.csv"]


FAKE = """#!/bin/sh
echo "TAVOLIN_THREADS=$TAVOLIN_THREADS args=$* dir=$(basename "$PWD")"
header() {{ head -3 {golden}; }}
case "$2" in
  m_up=1) header > "$1.sf"
          echo '   2 0.100000E+09  0.00000      0.00000      0.00000      0.00000      0.00000      0.00000      0.00000    ' >> "$1.sf" ;;
  m_up=2) ;;
  m_up=3) header > "$1.sf"; echo '   2 0.300000E+09' >> "$1.sf" ;;
  m_up=4) kill -KILL $$ ;;
  m_up=5) echo "first line" >&2; echo "second line" >&2; exit 3 ;;
  m_up=6) echo $$ > {pid_file}; sleep 60 & echo $! > {pid_file}.child; wait ;;
  m_up=7) echo $$ >> {pid_file}.slow; exec sleep 60 ;;
esac
exit 0
"""


@pytest.fixture
def fake(tmp):
    """A stand-in for the program for the endings the real one cannot be made to show on
    purpose: it reports its environment and arguments, then ends as its m_up asks."""
    path = os.path.join(tmp, "fake-tavolin")
    with open(path, "w") as f:
        f.write(FAKE.format(golden=os.path.join(GOLDEN, "solar_disc.sf"),
                            pid_file=os.path.join(tmp, "running")))
    os.chmod(path, 0o755)
    return path


def test_how_a_run_can_end_without_complete_results(tmp, model, fake):
    out = os.path.join(tmp, "sweep")
    p = run_sweep(model, out, grid=["m_up=1:5:1"], tavolin=fake)
    assert p.returncode == 1
    rows = read_summary(out)[1]
    assert [(r["outcome"], r["exit_status"], r["message"]) for r in rows] == [
        ("failed", "0", "results incomplete: last record at t = 1e+08 yr, expected 1.3e+10 yr: "
         "TAVOLIN_THREADS=1 args=solar_disc m_up=1 dir=r0001"),
        ("failed", "0", "no results file (No such file or directory): "
         "TAVOLIN_THREADS=1 args=solar_disc m_up=2 dir=r0002"),
        ("failed", "0", f"garbled results: {out}/r0003/solar_disc.sf:4: column 3 (sfr, "
         "characters 18-30) is empty: the record is cut short"),
        ("failed", "-9", "killed by signal 9: TAVOLIN_THREADS=1 args=solar_disc m_up=4 dir=r0004"),
        ("failed", "3", "exit status 3: first line"),
    ]


def wait_for(path, seconds=30):
    deadline = time.monotonic() + seconds
    while not os.path.exists(path):
        assert time.monotonic() < deadline, f"no {path}"
        time.sleep(0.05)
    time.sleep(0.1)


def stop(sweeper, runs=()):
    """What a test leaves running, killed: the sweep, and the runs it started."""
    if sweeper.poll() is None:
        sweeper.kill()
        sweeper.wait()
    for pid in runs:
        if alive(pid):
            os.kill(pid, signal.SIGKILL)


def alive(pid):
    """Whether the process is there and not a zombie (a killed orphan may wait a while for a
    parent that reaps it)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rpartition(")")[2].split()[0] != "Z"
    except FileNotFoundError:
        return False


def test_one_sweep_per_folder_and_a_stopped_sweep_stops_its_runs(tmp, model, fake):
    out = os.path.join(tmp, "sweep")
    first = subprocess.Popen([PYTHON, "-m", "tavolin.sweep", model, "m_up=6,7", "--out", out,
                              "--jobs", "1", "--tavolin", fake], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        wait_for(os.path.join(tmp, "running.child"))
        with open(os.path.join(tmp, "running")) as f:
            run_pid = int(f.read())
        with open(os.path.join(tmp, "running.child")) as f:
            child_pid = int(f.read())
        second = run_sweep(model, out, grid=["m_up=6,7"], tavolin=fake)
        assert second.returncode == 1
        assert second.stderr.startswith(f"tavolin-sweep: {out} is in use by another sweep (pid "
                                        f"{first.pid} on ")
        assert f": tavolin-sweep {model} m_up=6,7 --out {out}" in second.stderr
        assert second.stderr.endswith("); wait for it to end or stop it\n")
        assert second.stderr.count("\n") == 1
        p = run_tool("sweep", "--summarize", "--out", out)
        assert (p.returncode, p.stderr.count("\n")) == (1, 1) and "in use" in p.stderr

        first.send_signal(signal.SIGTERM)
        stdout, stderr = first.communicate(timeout=30)
    finally:
        if first.poll() is None:
            first.kill()
            first.wait()
    assert first.returncode == 128 + signal.SIGTERM
    assert stderr == ("tavolin-sweep: stopped by SIGTERM; the runs under way were stopped; run "
                      "the same command again to go on\n")
    deadline = time.monotonic() + 10
    while (alive(run_pid) or alive(child_pid)) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not alive(run_pid) and not alive(child_pid)
    rows = read_summary(out)[1]
    assert [(r["run"], r["outcome"], r["exit_status"]) for r in rows] == [
        ("r0001", "failed", "-15"), ("r0002", "not run", "")]
    # the folder is free again
    p = run_tool("sweep", "--summarize", "--out", out)
    assert p.returncode == 1 and "in use" not in p.stderr


def test_a_killed_sweep_takes_its_runs_with_it(tmp, model, fake):
    out = os.path.join(tmp, "sweep")
    slow = os.path.join(tmp, "running.slow")
    sweeper = subprocess.Popen([PYTHON, "-m", "tavolin.sweep", model, "m_up=7", "nu_sch=1,2,3",
                                "--out", out, "--jobs", "2", "--tavolin", fake],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    runs = []
    try:
        deadline = time.monotonic() + 30
        while len(runs) < 2:  # two runs under way, started by the sweep's two worker threads
            assert time.monotonic() < deadline and sweeper.poll() is None
            time.sleep(0.05)
            if os.path.exists(slow):
                with open(slow) as f:
                    runs = [int(line) for line in f if line.endswith("\n")]
        sweeper.kill()
        sweeper.wait()
        deadline = time.monotonic() + 5
        while any(alive(pid) for pid in runs) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert not any(alive(pid) for pid in runs)
    finally:
        stop(sweeper, runs)


def test_a_stopped_in_process_sweep_stops_its_runs(tmp, model):
    out = os.path.join(tmp, "sweep")
    # starburst runs of about half a second each, one at a time
    shutil.copy(os.path.join(EXAMPLES, "starburst.tvl"), model + ".tvl")
    sweeper = subprocess.Popen([PYTHON, "-m", "tavolin.sweep", model, "nu_sch=0.5:1.5:0.01",
                                "--out", out, "--jobs", "1", "--in-process"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        wait_for(os.path.join(out, "r0001", "status.json"))
        started = time.monotonic()
        sweeper.send_signal(signal.SIGINT)
        stdout, stderr = sweeper.communicate(timeout=30)
    finally:
        stop(sweeper)
    assert time.monotonic() - started < 5
    assert sweeper.returncode == 128 + signal.SIGINT
    assert stderr.startswith("tavolin-sweep: stopped by SIGINT")
    outcomes = [r["outcome"] for r in read_summary(out)[1]]
    assert outcomes[0] == "ok" and outcomes[-1] == "not run" and len(outcomes) == 101


def slow_runs(tmp, count):
    """The pids of the first count slow runs of the fake program (m_up=7), once they are all under
    way."""
    deadline = time.monotonic() + 30
    while True:
        assert time.monotonic() < deadline, "the slow runs did not start"
        if os.path.exists(os.path.join(tmp, "running.slow")):
            with open(os.path.join(tmp, "running.slow")) as f:
                runs = [int(line) for line in f if line.endswith("\n")]
            if len(runs) >= count:
                return runs
        time.sleep(0.05)


def test_a_stopping_signal_given_to_a_worker_thread_stops_the_sweep_at_once(tmp, model, fake):
    """The kernel may hand a process's signal to any of its threads, while the handler runs on
    the main thread: the sweep must not wait for its runs to end to notice it."""
    sweeper = subprocess.Popen([PYTHON, "-m", "tavolin.sweep", model, "m_up=7", "nu_sch=1,2,3",
                                "--out", os.path.join(tmp, "sweep"), "--jobs", "2",
                                "--tavolin", fake], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    runs = []
    try:
        runs = slow_runs(tmp, 2)

        def takes_sigterm(tid):
            with open(f"/proc/{sweeper.pid}/task/{tid}/status") as f:
                blocked = next(line for line in f if line.startswith("SigBlk:")).split()[1]
            return not int(blocked, 16) & (1 << (signal.SIGTERM - 1))

        others = [int(t) for t in os.listdir(f"/proc/{sweeper.pid}/task")
                  if int(t) != sweeper.pid and takes_sigterm(t)]
        assert others
        started = time.monotonic()
        assert ctypes.CDLL(None, use_errno=True).tgkill(sweeper.pid, others[0],
                                                        int(signal.SIGTERM)) == 0
        stdout, stderr = sweeper.communicate(timeout=30)
        took = time.monotonic() - started
    finally:
        stop(sweeper, runs)
    assert took < 1.0
    assert (sweeper.returncode, stderr) == (128 + signal.SIGTERM, "tavolin-sweep: stopped by "
                                            "SIGTERM; the runs under way were stopped; run the "
                                            "same command again to go on\n")
    rows = read_summary(os.path.join(tmp, "sweep"))[1]
    assert [(r["outcome"], r["exit_status"]) for r in rows] == [
        ("failed", "-15"), ("failed", "-15"), ("not run", "")]


# The elliptical wind with a wind at 0.1 Gyr and the ejecta integrated at every derivative call:
# after its record at 8.1 Gyr the next comes at 12.2 Gyr, several seconds later.
QUIET = {"int_flag": "0", "t_win": "0.1", "t_fin": "20"}
QUIET_FROM = 8.0e9  # yr
STOP_BOUND = 0.75  # s: a run that looks at its stop flag at every grid step, and the summary


def last_record_time(path):
    try:
        with open(path) as f:
            lines = f.readlines()[3:]
        return float(lines[-1].split()[1]) if lines and lines[-1].endswith("\n") else 0.0
    except (OSError, ValueError, IndexError):
        return 0.0


def library_stop_time(model_file):
    """How long the module itself takes to stop a run told to stop in the quiet stretch."""
    import tavolin

    flag, told = tavolin.StopFlag(), []

    class Console:
        def write(self, text):
            fields = text.split()
            try:
                quiet = len(fields) == 3 and float(fields[1]) * 1e9 >= QUIET_FROM
            except ValueError:
                quiet = False
            if quiet and not told:
                told.append(time.monotonic())
                flag.set()

    with pytest.raises(tavolin.Error, match="stopped"):
        tavolin.run(tavolin.Model.read(model_file), stop=flag, console=Console(),
                    **{k: float(v) for k, v in QUIET.items()})
    return time.monotonic() - told[0]


def test_a_stopped_in_process_sweep_stops_its_runs_at_their_next_step(tmp):
    os.mkdir(os.path.join(tmp, "model"))
    model = os.path.join(tmp, "model", "elliptical_wind")
    shutil.copy(os.path.join(EXAMPLES, "elliptical_wind.tvl"), model + ".tvl")
    out = os.path.join(tmp, "sweep")
    # f_win changes nothing of when the records come
    sweeper = subprocess.Popen([PYTHON, "-m", "tavolin.sweep", model, "f_win=0.1,0.2,0.3",
                                *[f"{k}={v}" for k, v in QUIET.items()], "--out", out,
                                "--jobs", "2", "--in-process"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 60
        while not all(last_record_time(os.path.join(out, r, "elliptical_wind.sf")) >= QUIET_FROM
                      for r in ("r0001", "r0002")):
            assert time.monotonic() < deadline and sweeper.poll() is None
            time.sleep(0.02)
        started = time.monotonic()
        sweeper.send_signal(signal.SIGINT)
        stdout, stderr = sweeper.communicate(timeout=120)
        took = time.monotonic() - started
    finally:
        stop(sweeper)
    assert sweeper.returncode == 128 + signal.SIGINT
    assert stderr.startswith("tavolin-sweep: stopped by SIGINT")
    rows = read_summary(out)[1]
    assert [(r["outcome"], r["exit_status"]) for r in rows] == [
        ("failed", "-2"), ("failed", "-2"), ("not run", "")]
    if took >= STOP_BOUND and library_stop_time(model + ".tvl") >= STOP_BOUND:
        pytest.xfail(f"the sweep took {took:.2f} s to stop: the module looks at its stop flag "
                     "only at lines of output, not at every grid step")
    assert took < STOP_BOUND


@pytest.mark.parametrize("setup,args,message", [
    (None, ["{model}", "nu_sh=1", "--out", "{out}"],
     "tavolin-sweep: 'nu_sh' is not a key of a model's MAIN section; did you mean nu_sch?\n"),
    (None, ["{model}", "nu_sch=0.5\t1", "--out", "{out}"],
     "tavolin-sweep: nu_sch=0.5\\t1: '0.5\\t1' is not a plain number (digits, a point, an "
     "exponent)\n"),
    (None, ["{model}", "nu_sch=\u0661", "--out", "{out}"],
     "tavolin-sweep: nu_sch=\u0661: '\u0661' is not a plain number (digits, a point, an "
     "exponent)\n"),
    (None, ["{model}", "k sch=1", "--out", "{out}"], "tavolin-sweep: 'k sch' is not a key"),
    (None, ["{model}", "t_fin=1:1e9:1", "--out", "{out}"], "tavolin-sweep: the grid has "
     "1000000000 runs, more than the limit of 10000; give --max-runs 1000000000 to run them all\n"),
    (None, ["{model}", "nu_sch=0:1:1e-99999999", "--out", "{out}"], "tavolin-sweep: "
     "nu_sch=0:1:1e-99999999: the step of '0:1:1e-99999999' makes about 1e+99999999 runs, more "
     "than the limit of 10000 (--max-runs)\n"),
    (None, ["{tmp}/none", "k_sch=1", "--out", "{out}"],
     "tavolin-sweep: cannot read model file {tmp}/none.tvl: No such file or directory\n"),
    (None, ["{model}", "k_sch=1", "--out", "{out}", "--tavolin", "{tmp}/nothing"],
     "tavolin-sweep: program {tmp}/nothing not found or not executable (use --tavolin PATH)\n"),
    (None, ["--summarize", "--out", "{tmp}/empty"], "tavolin-sweep: {tmp}/empty is not a sweep "
     "directory"),
    (None, ["{model}", "k_sch=1", "--out", "{out}", "--jobs", "x"], "tavolin-sweep: argument --jobs/-j: invalid int "
     "value: 'x' (see tavolin-sweep --help)\n"),
    (None, ["{model}", "k_sch=1", "--out", "{out}", "--frobnicate"], "tavolin-sweep: unrecognized arguments: "
     "--frobnicate (see tavolin-sweep --help)\n"),
    (None, [], "tavolin-sweep: no model given (see tavolin-sweep --help)\n"),
    (None, ["{model}", "k_sch=1", "--out", "{out}", "--in-process", "--data", "{tmp}"],
     "tavolin-sweep: cannot find the stellar data file lifetime.dat; looked for {tmp}/"),
    ("garbled sweep.json", ["--summarize", "--out", "{out}"],
     "tavolin-sweep: {out} is not a sweep directory (sweep.json: "),
    ("manifest line out of the folder", ["--summarize", "--out", "{out}"],
     "tavolin-sweep: {out}/manifest.tsv:3: not a line of a sweep manifest\n"),
    ("run directory a link out of the folder", ["--summarize", "--out", "{out}"],
     "tavolin-sweep: {out}/r0001 is a symbolic link: a run directory must lie inside {out}\n"),
    ("model name with a slash", ["--summarize", "--out", "{out}"],
     "tavolin-sweep: {out}/sweep.json: the model name '../x' is not a file name\n"),
    ("model file not text", ["{tmp}/binary", "k_sch=1", "--out", "{tmp}/b"],
     "tavolin-sweep: model file {tmp}/binary.tvl is not text\n"),
])
def test_every_error_is_one_line_and_status_1(tmp, model, setup, args, message):
    out = os.path.join(tmp, "sweep")
    if setup is not None:
        p = run_sweep(model, out, grid=["t_fin=0.01", "nu_sch=0.5,1"], in_process=True)
        assert p.returncode == 0, p.stderr
        if setup == "garbled sweep.json":
            with open(os.path.join(out, "sweep.json"), "w") as f:
                f.write("{")
        elif setup == "manifest line out of the folder":
            with open(os.path.join(out, "manifest.tsv"), "a") as f:
                f.write("../../escape\tnu_sch=1\n")
        elif setup == "run directory a link out of the folder":
            shutil.rmtree(os.path.join(out, "r0001"))
            os.symlink(tmp, os.path.join(out, "r0001"))
        elif setup == "model name with a slash":
            with open(os.path.join(out, "sweep.json")) as f:
                s = json.load(f)
            s["name"] = "../x"
            with open(os.path.join(out, "sweep.json"), "w") as f:
                json.dump(s, f)
        elif setup == "model file not text":
            with open(os.path.join(tmp, "binary.tvl"), "wb") as f:
                f.write(b"\xff\xfe\x00MAIN\n")
    fill = {"model": model, "out": out, "tmp": tmp}
    args = [a.format(**fill) for a in args]
    if "--tavolin" not in args and "--in-process" not in args and args and \
            not args[0].startswith("--summarize"):
        args += ["--tavolin", program()]
    p = run_tool("sweep", *args)
    assert p.returncode == 1, p.stdout + p.stderr
    assert p.stderr.startswith(message.format(**fill)), p.stderr
    assert p.stderr.count("\n") == 1, p.stderr
    assert "Traceback" not in p.stderr
    if setup is None:
        assert not os.path.exists(out)


def test_the_scripts_of_the_build_tree_run_the_package(tmp):
    scripts = os.environ.get("TAVOLIN_SCRIPTS")
    if not scripts:
        pytest.skip("TAVOLIN_SCRIPTS not set (CTest sets it to the build tree's scripts)")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    for name in ("tavolin-sweep", "tavolin-plot"):
        with open(os.path.join(scripts, name)) as f:
            assert f.readline() == "#!/usr/bin/env python3\n"
        p = subprocess.run([os.path.join(scripts, name), "--help"], capture_output=True,
                           text=True, env=env, cwd=tmp)
        assert p.returncode == 0, p.stderr
        assert p.stdout.startswith(f"usage: {name} ")
    # Without --tavolin and with no program beside the script or on PATH, the build tree's runs.
    only_python = os.path.join(tmp, "only-python")
    os.mkdir(only_python)
    os.symlink(os.path.realpath(PYTHON), os.path.join(only_python, "python3"))
    shutil.copy(os.path.join(EXAMPLES, "solar_disc.tvl"), tmp)
    p = subprocess.run([os.path.join(scripts, "tavolin-sweep"), "solar_disc", "t_fin=0.01",
                        "--out", "sweep"], capture_output=True, text=True, cwd=tmp,
                       env=dict(env, PATH=only_python))
    assert (p.returncode, p.stderr) == (0, "")
    with open(os.path.join(tmp, "sweep", "sweep.json")) as f:
        assert json.load(f)["tavolin"] == os.path.realpath(program())
