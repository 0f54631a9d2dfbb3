"""Run a tavolin model over a grid of parameter overrides.

    python3 -m tavolin.sweep MODEL key=v1,v2,... key=a:b:step ... [--jobs N] [--out DIR]
                  [--tavolin PATH | --in-process [--data DIR]] [--max-runs N]
                  [--slurm [--submit [--wait]]] [--sbatch OPTION]...
    python3 -m tavolin.sweep --summarize --out DIR
    python3 -m tavolin.sweep --run-task N --out DIR   (one manifest line; used by the Slurm array)

(or tavolin-sweep ...). Every combination of the values (the last key varying fastest) is one
run in its own directory DIR/<run id>/ holding a copy of the model file, the results file, the
console log (console.log), the error output (stderr.log) and a status file written when the run
has ended. A run is the program in a process of its own (--tavolin, by default the tavolin
beside the tavolin-sweep script, else the first on PATH), or, with --in-process, a run of the
tavolin module on a thread of this process (the same results, byte for byte, without starting
processes). DIR/manifest.tsv lists the runs, one line each: run id, a tab, the overrides.
DIR/summary.csv holds per run the parameters, the outcome, the exit status, the elapsed time,
the message of a failed run and the values of every results column at the final time.

Keys must be keys of the model's MAIN section and values plain numbers that a 32-bit real holds
(at most 3.4028235e38 in magnitude), the values of a range exact in 400 digits. The number of
runs is counted before anything is built: a grid of more than --max-runs runs (default 10000) is
refused unless --max-runs allows it. One sweep at a time works in a directory: a second one is
refused and told which holds it. A sweep that is stopped (SIGINT, SIGTERM) stops its runs,
writes the summary and ends with status 128 + the signal's number; on Linux the runs'
processes die with a sweep that is killed.

A run counts as complete when it ended with exit status 0 and its results file reads cleanly
with its last record at the run's final time t_fin. Running the same command again skips the
complete runs and runs the others again. A run that is not complete is reported with its message
(the program's error line); the exit status is 1 when any run is not complete. Every error of
the tool itself is one line on standard error and exit status 1.

Locally the runs share a pool of --jobs processes or threads (default: every usable core). With
--slurm the manifest becomes a Slurm job array instead: DIR/sweep.sbatch, whose array tasks each
run one manifest line through --run-task (only the runs not yet complete are in the array);
--submit submits it with sbatch together with a job that writes the summary once the array has
ended, and --wait blocks until the array is done and prints the summary here (stopping the
waiting sweep cancels the array). The run directories, the program and this package must be
reachable from the compute nodes (a shared file system).
"""

import argparse
import csv
import decimal
import difflib
import fcntl
import fractions
import itertools
import json
import math
import os
import re
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from concurrent.futures import TimeoutError as FutureTimeout

from . import results as tavolin_results
from ._errors import Error
from .core import MODEL_KEYS as _core_model_keys
from .core import Model

PROG = "tavolin-sweep"
SWEEP_FILE = "sweep.json"
MANIFEST = "manifest.tsv"
SUMMARY = "summary.csv"
SBATCH_SCRIPT = "sweep.sbatch"
SUMMARY_SCRIPT = "summary.sbatch"
STATUS = "status.json"
CONSOLE = "console.log"
STDERR = "stderr.log"
LOCK = "sweep.lock"
DEFAULT_MAX_RUNS = 10000
IN_PROCESS = "in-process"

# The keys of the MAIN section of a model file, as the program declares them.
MODEL_KEYS = _core_model_keys
# A plain number: ASCII digits with an optional point and an optional exponent (the program reads
# no other digits). (The digits after a
# point are matched only after the point, so that a long text that is not a number is refused
# in time linear in its length.)
PLAIN_NUMBER = re.compile(r"[+-]?(\d+(\.\d*)?|\.\d+)([eEdD][+-]?\d+)?", re.ASCII)
# The model reads its values as 32-bit reals: the largest finite one.
FLOAT32_MAX = 3.4028234663852886e38
# Ranges are stepped in exact decimal arithmetic of at most this many digits.
RANGE_DIGITS = 400
RUN_ID = re.compile(r"r\d{4,}", re.ASCII)
PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class SweepError(Exception):
    pass


def say(message):
    print(message, flush=True)


def warn(message):
    print(f"{PROG}: {message}", file=sys.stderr, flush=True)


# ----------------------------------------------------------------------------------------------
# The grid


def _printable(text):
    """The text for a message, control characters shown as escapes."""
    return text.encode("unicode_escape").decode("ascii") if not text.isprintable() else text


def check_key(key):
    if key in MODEL_KEYS:
        return
    near = difflib.get_close_matches(key, MODEL_KEYS, n=1)
    hint = f"; did you mean {near[0]}?" if near else f" (the keys: {', '.join(MODEL_KEYS)})"
    raise SweepError(f"'{_printable(key)}' is not a key of a model's MAIN section{hint}")


def _float32_finite(number_text):
    """Whether the number rounds to a finite 32-bit real (a tiny one rounds to 0 or a subnormal,
    as the program reads it)."""
    x = float(number_text)
    if not math.isfinite(x):
        return False
    try:
        struct.pack("<f", x)
    except OverflowError:
        return False
    return True


def plain_number(key, values_text, text):
    if not PLAIN_NUMBER.fullmatch(text):
        raise SweepError(f"{key}={_printable(values_text)}: '{_printable(text)}' is not a plain "
                         "number (digits, a point, an exponent)")
    number = text.replace("d", "e").replace("D", "e")
    if not _float32_finite(number):
        raise SweepError(f"{key}={_printable(values_text)}: '{text}' is out of range for a 32-bit "
                         f"real (the model's values are at most {FLOAT32_MAX:.8g} in magnitude)")
    try:
        return decimal.Decimal(number)
    except decimal.InvalidOperation:  # an exponent of more than 18 digits
        raise SweepError(f"{key}={_printable(values_text)}: the exponent of '{text}' is out of "
                         "range") from None


def _items(key, values_text):
    items = [item.strip(" ") for item in values_text.split(",")]
    if any(not item for item in items):
        raise SweepError(f"{key}={_printable(values_text)}: empty value")
    return items


def _range(key, values_text, item, max_runs=None):
    """The start, stop, step and number of values of a range item a:b:step, in time bounded
    whatever the numbers' exponents: the values must be exact in RANGE_DIGITS digits, and a range
    too wide for that is refused, for more values than max_runs when it has them."""
    parts = item.split(":")
    if len(parts) != 3:
        raise SweepError(f"{key}={_printable(values_text)}: a range is start:stop:step, not "
                         f"'{_printable(item)}'")
    start, stop, step = (plain_number(key, values_text, p) for p in parts)
    direction, sign = (stop > start) - (stop < start), (step > 0) - (step < 0)
    if sign == 0 or direction == -sign:
        raise SweepError(f"{key}={_printable(values_text)}: the step of {item!r} does not lead "
                         "from start to stop")
    # The digits from the highest of the three numbers down to the lowest digit of any of them.
    width = (max(x.adjusted() for x in (start, stop, step))
             - min(x.as_tuple().exponent for x in (start, stop, step)) + 1)
    if width <= RANGE_DIGITS:
        span = fractions.Fraction(stop) - fractions.Fraction(start)
        return start, step, math.floor(span / fractions.Fraction(step)) + 1
    # Too wide to step exactly. The number of values, to a few digits, tells which limit it is.
    rounded = decimal.Context(prec=20, Emax=decimal.MAX_EMAX, Emin=decimal.MIN_EMIN, traps=[])
    span = rounded.subtract(stop, start)
    estimate = rounded.divide(span, step)
    if max_runs is not None and estimate > max_runs:
        about = (f"{estimate:.3g}" if estimate.is_finite()
                 else f"1e+{span.adjusted() - step.adjusted()}")
        raise SweepError(f"{key}={_printable(values_text)}: the step of {item!r} makes about "
                         f"{about} runs, more than the limit of {max_runs} (--max-runs)")
    raise SweepError(f"{key}={_printable(values_text)}: the values of {item!r} are not exact in "
                     f"{RANGE_DIGITS} digits (from the highest digit of start, stop and step to "
                     "the lowest)")


def count_values(key, values_text, max_runs=None):
    """The number of values of one key=values argument, without making them (a range of more
    values than max_runs whose number is too large to count exactly is refused here)."""
    n = 0
    for item in _items(key, values_text):
        n += _range(key, values_text, item, max_runs)[2] if ":" in item else 1
    return n


def expand_values(key, values_text):
    """The value texts of one key=values argument: a comma list whose items are single values or
    inclusive ranges a:b:step. Ranges are stepped in decimal arithmetic, so 0.1:0.3:0.1 gives
    0.1, 0.2 and 0.3 exactly as written."""
    values, numbers = [], []
    for item in _items(key, values_text):
        if ":" in item:
            start, step, n = _range(key, values_text, item)
            with decimal.localcontext() as exact:
                # a value is at most one digit wider than the range's start, stop and step
                exact.prec = RANGE_DIGITS + 2
                exact.traps[decimal.Inexact] = True
                for k in range(n):
                    v = start + k * step
                    values.append(str(v))
                    numbers.append(v)
        else:
            numbers.append(plain_number(key, values_text, item))
            values.append(item)
    if len(set(numbers)) != len(numbers):
        raise SweepError(f"{key}={values_text}: a value is given twice")
    return values


def parse_grid(arguments, max_runs=DEFAULT_MAX_RUNS):
    """The keys and the runs (lists of (key, value text)) of the grid. The runs are counted
    first: a grid of more than max_runs is refused before any list is made."""
    keys, texts = [], []
    for arg in arguments:
        key, sep, values_text = arg.partition("=")
        if not sep or not key:
            raise SweepError(f"'{_printable(arg)}' is not key=values")
        check_key(key)
        if key in keys:
            raise SweepError(f"key {key} is given twice")
        keys.append(key)
        texts.append(values_text)
    total = 1
    for key, values_text in zip(keys, texts):
        total *= count_values(key, values_text, max_runs)
    if total > max_runs:
        raise SweepError(f"the grid has {total} runs, more than the limit of {max_runs}; give "
                         f"--max-runs {total} to run them all")
    axes = [expand_values(key, values_text) for key, values_text in zip(keys, texts)]
    return keys, [list(zip(keys, combo)) for combo in itertools.product(*axes)]


def run_ids(n):
    width = max(4, len(str(n)))
    return [f"r{k:0{width}d}" for k in range(1, n + 1)]


def overrides_text(overrides):
    return " ".join(f"{k}={v}" for k, v in overrides)


def read_manifest(out):
    """The runs of the manifest; a line that is not a run id and overrides of model keys with
    plain numbers is refused, so that every run directory lies inside the sweep directory."""
    runs = []
    path = os.path.join(out, MANIFEST)
    with open(path) as f:
        for n, line in enumerate(f, start=1):
            line = line.rstrip("\n")
            if not line:
                continue
            run_id, _, text = line.partition("\t")
            overrides = [tuple(o.split("=", 1)) for o in text.split(" ")] if text else []
            if not RUN_ID.fullmatch(run_id) or not all(
                    len(o) == 2 and o[0] in MODEL_KEYS and PLAIN_NUMBER.fullmatch(o[1])
                    for o in overrides):
                raise SweepError(f"{path}:{n}: not a line of a sweep manifest")
            runs.append((run_id, overrides))
    return runs


def run_directory(out, run_id):
    """DIR/<run id>, which must be a directory of its own inside DIR (not a link elsewhere)."""
    path = os.path.join(out, run_id)
    if os.path.islink(path):
        raise SweepError(f"{path} is a symbolic link: a run directory must lie inside {out}")
    return path


def write_atomic(path, text):
    tmp = f"{path}.tmp{os.getpid()}.{threading.get_ident()}"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


# ----------------------------------------------------------------------------------------------
# The model file: only t_fin is needed, to know the final time of a run


def model_t_fin(model_file, overrides=()):
    """The t_fin of the model file with the overrides ((key, value text) pairs), as the program
    reads the model: the text of its 32-bit value; None when the program refuses the model."""
    try:
        model = Model.read(model_file, *(f"{k}={v}" for k, v in overrides))
    except (Error, OSError):
        return None
    return repr(float(model["t_fin"]))


def final_time_years(t_fin_text):
    """The time of the last record, in years, for a t_fin value text (None if unreadable).
    The last grid time is t_fin itself, stored as a 32-bit float; a run with t_fin = 0 has the
    single grid time 1e-20 Gyr."""
    if t_fin_text is None:
        return None
    try:
        t_fin = float(t_fin_text.replace("d", "e").replace("D", "E"))
    except ValueError:
        return None
    if not math.isfinite(t_fin):
        return None
    return max(t_fin, 1.0e-20) * 1.0e9


# ----------------------------------------------------------------------------------------------
# Stopping: the signals that stop a sweep stop its runs


class Stopper:
    """While active, SIGINT and SIGTERM stop the sweep: no run is started any more, the runs'
    processes get SIGTERM (their whole process groups) and the in-process runs their stop flag."""

    def __init__(self):
        self.signal = None
        self._lock = threading.Lock()
        self._processes = set()
        self._flag = None
        self._old = {}

    def __enter__(self):
        for s in (signal.SIGINT, signal.SIGTERM):
            self._old[s] = signal.signal(s, self._handle)
        return self

    def __exit__(self, *exc):
        for s, handler in self._old.items():
            signal.signal(s, handler)
        return False

    @property
    def stopped(self):
        return self.signal is not None

    def _handle(self, signum, frame):
        with self._lock:
            self.signal = signum
            processes = list(self._processes)
            if self._flag is not None:
                self._flag.set()
        for p in processes:
            _terminate(p)

    def stop_flag(self):
        """The flag of the in-process runs (set when the sweep is stopped)."""
        import tavolin

        with self._lock:
            if self._flag is None:
                self._flag = tavolin.StopFlag()
                if self.signal is not None:
                    self._flag.set()
            return self._flag

    def started(self, process):
        with self._lock:
            self._processes.add(process)
            stop = self.signal is not None
        if stop:
            _terminate(process)

    def ended(self, process):
        with self._lock:
            self._processes.discard(process)


def _terminate(process):
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except (ProcessLookupError, PermissionError):
        pass


def _death_signal_setter():
    """prctl(PR_SET_PDEATHSIG, SIGKILL) through the C library, looked up once before any run is
    started (the child of a fork should run as little as can be); None where there is none."""
    if not sys.platform.startswith("linux"):
        return None
    try:
        import ctypes

        prctl = ctypes.CDLL(None, use_errno=True).prctl
    except (OSError, AttributeError, ImportError):
        return None
    prctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
    prctl.restype = ctypes.c_int
    pr_set_pdeathsig = 1
    kill = int(signal.SIGKILL)
    return lambda: prctl(pr_set_pdeathsig, kill, 0, 0, 0)


_SET_DEATH_SIGNAL = _death_signal_setter()


def _tied_to(sweep_pid):
    """The function a run's process calls between fork and exec so that it dies with the sweep
    however the sweep ends, also by SIGKILL, which leaves the sweep no chance to stop its runs.
    The kernel sends the signal when the *thread* that started the process ends: a run is
    started and waited for by the same worker thread, which lives until its run has ended. A
    sweep that died before the signal was set shows as another parent: the run goes at once."""
    def tie():
        _SET_DEATH_SIGNAL()
        if os.getppid() != sweep_pid:
            os.kill(os.getpid(), signal.SIGKILL)
    return tie if _SET_DEATH_SIGNAL is not None else None


# ----------------------------------------------------------------------------------------------
# One run


def run_message(run_dir):
    """The message of a failed run: the program's own line on its error output ("tavolin: ..."),
    otherwise its error-stop line on the console, otherwise the first line of its error output,
    otherwise the last console line."""
    def lines(name):
        try:
            with open(os.path.join(run_dir, name), errors="replace") as f:
                return [" ".join(line.split()) for line in f if line.strip()]
        except OSError:
            return []

    console, errors = lines(CONSOLE), lines(STDERR)
    own = [line for line in errors if line.startswith("tavolin: ")]
    if own:
        return own[-1]
    for line in console:
        if line.startswith("nrerror:"):
            return line
    if errors:
        return errors[0]
    return console[-1] if console else ""


def check_run(out, sweep, run_id, overrides):
    """The state of one run: a dict with outcome ('ok', 'failed' or 'not run'), exit status,
    elapsed time, message and the final record (a tuple of floats) when complete."""
    run_dir = run_directory(out, run_id)
    state = {"outcome": "not run", "exit": "", "elapsed": "", "message": "", "final": None}
    try:
        with open(os.path.join(run_dir, STATUS)) as f:
            status = json.load(f)
    except (OSError, ValueError):
        return state
    state["exit"] = status.get("exit", "")
    state["elapsed"] = status.get("elapsed", "")
    state["outcome"] = "failed"
    if status.get("overrides") != overrides_text(overrides):
        state["message"] = "status file belongs to other overrides"
        return state
    message = run_message(run_dir)
    if status.get("exit") != 0:
        code = status.get("exit")
        how = f"killed by signal {-code}" if isinstance(code, int) and code < 0 else f"exit status {code}"
        state["message"] = f"{how}: {message}" if message else how
        return state
    results = os.path.join(run_dir, sweep["name"] + ".sf")
    try:
        r = tavolin_results.read_results(results)
    except OSError as e:
        state["message"] = f"no results file ({e.strerror}): {message}"
        return state
    except tavolin_results.ResultsError as e:
        state["message"] = f"garbled results: {e}"
        return state
    # The run's final time as the program reads its model: the sweep's, or with its own t_fin
    # that of the model with the run's overrides.
    given = dict(overrides).get("t_fin")
    t_fin = sweep["t_fin"] if given is None else model_t_fin(sweep["model"], overrides)
    expected = final_time_years(t_fin)
    last = r.data[-1] if len(r) else None
    if expected is None:
        state["message"] = f"final time unknown (t_fin={t_fin if given is None else given})"
    elif last is None or not abs(last["t"] - expected) <= 1.0e-5 * expected:
        where = "no records" if last is None else f"last record at t = {last['t']:g} yr"
        state["message"] = f"results incomplete: {where}, expected {expected:g} yr"
        if message:
            state["message"] += f": {message}"
    else:
        state["outcome"] = "ok"
        state["message"] = ""
        state["final"] = tuple(float(x) for x in last)
    return state


def _fresh_run_directory(out, sweep, run_id):
    run_dir = run_directory(out, run_id)
    os.makedirs(run_dir, exist_ok=True)
    for name in (STATUS, CONSOLE, STDERR, sweep["name"] + ".sf", sweep["name"] + ".el"):
        try:
            os.remove(os.path.join(run_dir, name))
        except FileNotFoundError:
            pass
    shutil.copyfile(os.path.join(out, sweep["name"] + ".tvl"),
                    os.path.join(run_dir, sweep["name"] + ".tvl"))
    return run_dir


def _write_status(run_dir, code, elapsed, overrides):
    status = {"exit": code, "elapsed": round(elapsed, 3), "overrides": overrides_text(overrides),
              "host": socket.gethostname(), "finished": time.strftime("%Y-%m-%dT%H:%M:%S")}
    write_atomic(os.path.join(run_dir, STATUS), json.dumps(status) + "\n")


def execute_run(out, sweep, run_id, overrides, stopper=None, data=None):
    """Runs one manifest line in its own directory and records how it ended. None when the
    sweep was stopped before the run began."""
    if stopper is not None and stopper.stopped:
        return None
    run_dir = _fresh_run_directory(out, sweep, run_id)
    if sweep["tavolin"].startswith(IN_PROCESS):
        return _execute_in_process(run_dir, sweep, overrides, stopper, data)
    env = dict(os.environ, TAVOLIN_THREADS="1")
    command = [sweep["tavolin"], sweep["name"]] + [f"{k}={v}" for k, v in overrides]
    start = time.monotonic()
    with open(os.path.join(run_dir, CONSOLE), "wb") as console, \
            open(os.path.join(run_dir, STDERR), "wb") as errors:
        try:
            # A session of its own: a stop of the sweep reaches the run through the sweep alone,
            # which sends it to the run's whole process group; a sweep that is killed takes its
            # runs with it.
            process = subprocess.Popen(command, cwd=run_dir, env=env, stdin=subprocess.DEVNULL,
                                       stdout=console, stderr=errors, start_new_session=True,
                                       preexec_fn=_tied_to(os.getpid()))
        except OSError as e:
            errors.write(f"{PROG}: cannot start {sweep['tavolin']}: {e.strerror}\n".encode())
            code = 127
        else:
            if stopper is not None:
                stopper.started(process)
            try:
                code = process.wait()
            finally:
                if stopper is not None:
                    stopper.ended(process)
    _write_status(run_dir, code, time.monotonic() - start, overrides)
    return code


def _execute_in_process(run_dir, sweep, overrides, stopper, data):
    """One run on this thread through the module, leaving the files a process run leaves (the
    console without the elapsed-time line)."""
    import tavolin

    name = sweep["name"]
    start = time.monotonic()
    console, errors, code = "", "", 0
    try:
        with open(os.path.join(run_dir, name + ".tvl"), "rb") as f:
            text = f.read()
        model = tavolin.Model.from_text(text, *[f"{k}={v}" for k, v in overrides],
                                        name=name + ".tvl")
        console = model.echo
        if data is None:
            data = tavolin.StellarData.load(sweep.get("data") or None)
        stop = stopper.stop_flag() if stopper is not None else None
        # A model with an ELEMENTS section leaves its elements file too, as the program does.
        result = tavolin.run(model, data=data, results=os.path.join(run_dir, name + ".sf"),
                             elements_file=os.path.join(run_dir, name + ".el"), stop=stop)
        console += result.console
    except tavolin.Error as e:
        console += e.output + e.console
        errors = e.stderr
        code = e.status
        if stopper is not None and stopper.stopped:
            code = -stopper.signal
    with open(os.path.join(run_dir, CONSOLE), "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write(console)
    with open(os.path.join(run_dir, STDERR), "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write(errors)
    _write_status(run_dir, code, time.monotonic() - start, overrides)
    return code


# ----------------------------------------------------------------------------------------------
# Setting up a sweep directory, holding it, summarising it


class FolderLock:
    """The sweep directory held by one sweep at a time: an exclusive lock on DIR/sweep.lock,
    whose text says who holds it."""

    def __init__(self, out):
        self.path = os.path.join(out, LOCK)
        self._file = None

    def __enter__(self):
        f = open(self.path, "a+")
        try:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            f.seek(0)
            holder = " ".join(f.read().split()) or "a sweep that has not yet said who it is"
            f.close()
            raise SweepError(f"{os.path.dirname(self.path)} is in use by another sweep "
                             f"({holder}); wait for it to end or stop it") from None
        f.seek(0)
        f.truncate()
        command = " ".join(shlex.quote(a) for a in [PROG] + sys.argv[1:])
        f.write(f"pid {os.getpid()} on {socket.gethostname()} since "
                f"{time.strftime('%Y-%m-%dT%H:%M:%S')}: {command}\n")
        f.flush()
        self._file = f
        return self

    def __exit__(self, *exc):
        if self._file is not None:
            self._file.truncate(0)
            self._file.close()
            self._file = None
        return False


def in_process_runner():
    """The name of the in-process runner as sweep.json records it: the module's version and
    place (its stellar data are recorded apart, as "data", when given)."""
    import tavolin

    return f"{IN_PROCESS} tavolin {tavolin.version()} ({os.path.dirname(tavolin.__file__)})"


def inputs(args):
    """The model file's text, the model's name and the program (or the in-process runner),
    checked before anything is written."""
    model = args.model[:-4] if args.model.endswith(".tvl") else args.model
    model_file = model + ".tvl"
    try:
        with open(model_file) as f:
            model_text = f.read()
    except OSError as e:
        raise SweepError(f"cannot read model file {model_file}: {e.strerror}")
    except UnicodeDecodeError:
        raise SweepError(f"model file {model_file} is not text")
    name = os.path.basename(model)
    if args.in_process:
        tavolin = in_process_runner()
    elif args.tavolin is None:
        tavolin = os.path.abspath(find_program(args.script_dir))
    else:
        tavolin = shutil.which(args.tavolin) if os.sep not in args.tavolin else args.tavolin
        if not tavolin or not os.access(tavolin, os.X_OK) or os.path.isdir(tavolin):
            raise SweepError(f"program {args.tavolin} not found or not executable (use --tavolin PATH)")
        tavolin = os.path.abspath(tavolin)
    return model_file, model_text, name, tavolin


def prepare(args, keys, runs, checked):
    """Create or reopen the sweep directory (held by the caller's FolderLock). A directory that
    already holds a sweep must hold this one (same model text, same program, same manifest):
    its complete runs are reused."""
    model_file, model_text, name, tavolin = checked
    out = args.out
    ids = run_ids(len(runs))
    manifest = "".join(f"{i}\t{overrides_text(o)}\n" for i, o in zip(ids, runs))
    sweep = {"model": os.path.abspath(model_file), "name": name, "tavolin": tavolin,
             "keys": keys, "t_fin": model_t_fin(model_file, runs[0] if runs else ())}
    if args.in_process and args.data:
        sweep["data"] = os.path.abspath(args.data)

    if os.path.exists(os.path.join(out, SWEEP_FILE)):
        old = load_sweep(out)
        try:
            with open(os.path.join(out, MANIFEST)) as f:
                old_manifest = f.read()
        except OSError:
            old_manifest = None
        try:
            with open(os.path.join(out, name + ".tvl")) as f:
                old_model = f.read()
        except (OSError, UnicodeDecodeError):
            old_model = None
        differs = [what for what, same in (
            ("model name", old.get("name") == name),
            ("model file contents", old_model == model_text),
            ("program", old.get("tavolin") == tavolin),
            ("stellar data", old.get("data") == sweep.get("data")),
            ("grid", old_manifest == manifest),
        ) if not same]
        if differs:
            raise SweepError(f"{out} holds another sweep (different {', '.join(differs)}); "
                             "choose another --out or remove it")
    with open(os.path.join(out, name + ".tvl"), "w") as f:
        f.write(model_text)
    write_atomic(os.path.join(out, MANIFEST), manifest)
    write_atomic(os.path.join(out, SWEEP_FILE), json.dumps(sweep, indent=1) + "\n")
    return sweep


def load_sweep(out):
    try:
        with open(os.path.join(out, SWEEP_FILE)) as f:
            sweep = json.load(f)
    except (OSError, ValueError) as e:
        raise SweepError(f"{out} is not a sweep directory ({SWEEP_FILE}: {e})")
    if not isinstance(sweep, dict) or not all(k in sweep for k in ("name", "tavolin", "keys")):
        raise SweepError(f"{out} is not a sweep directory ({SWEEP_FILE} is not a sweep's)")
    if os.path.basename(sweep["name"]) != sweep["name"] or sweep["name"] in ("", ".", ".."):
        raise SweepError(f"{out}/{SWEEP_FILE}: the model name {sweep['name']!r} is not a file name")
    return sweep


def number_text(v):
    if v == "":
        return ""
    if math.isfinite(v) and v == int(v) and abs(v) < 1e15:
        return str(int(v)) if v != 0 else "0"
    return repr(v)


def summarize(out, sweep, quiet=False):
    """Write summary.csv from the run directories and report every run that is not complete.
    Returns the number of such runs."""
    runs = read_manifest(out)
    rows, bad = [], []
    columns = tavolin_results.COLUMNS
    header = ["run"] + sweep["keys"] + ["outcome", "exit_status", "elapsed_s", "message"]
    header += list(columns)
    for run_id, overrides in runs:
        state = check_run(out, sweep, run_id, overrides)
        values = dict(overrides)
        final = state["final"] or [""] * len(columns)
        rows.append([run_id] + [values.get(k, "") for k in sweep["keys"]]
                    + [state["outcome"], state["exit"], state["elapsed"], state["message"]]
                    + [number_text(v) for v in final])
        if state["outcome"] != "ok":
            bad.append((run_id, overrides, state))
    tmp = os.path.join(out, SUMMARY + ".tmp")
    with open(tmp, "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(header)
        writer.writerows(rows)
    os.replace(tmp, os.path.join(out, SUMMARY))
    if not quiet:
        for run_id, overrides, state in bad:
            warn(f"{run_id} ({overrides_text(overrides)}) {state['outcome']}: {state['message']}")
        say(f"{len(runs) - len(bad)} of {len(runs)} runs complete; summary in "
            f"{os.path.join(out, SUMMARY)}")
    return len(bad)


# ----------------------------------------------------------------------------------------------
# Running locally, on Slurm


def usable_cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def _stopped(out, sweep, stopper, what):
    name = signal.Signals(stopper.signal).name
    warn(f"stopped by {name}{what}; run the same command again to go on")
    summarize(out, sweep, quiet=True)
    return 128 + stopper.signal


def _wait_for(futures, stopper):
    """Waits for the runs of the pool. The handler of a stopping signal runs on this thread and
    only between its own steps, even when the kernel gave the signal to a worker thread: hence
    the short waits. Once stopped, the runs not yet begun are taken off the pool; those under
    way have been told to stop (their processes signalled, the in-process runs' flag set)."""
    cancelled = False
    for future in futures:
        while True:
            if stopper.stopped and not cancelled:
                for f in futures:
                    f.cancel()
                cancelled = True
            if future.cancelled():
                break
            try:
                future.result(timeout=0.1)
                break
            except FutureTimeout:
                pass


def run_local(out, sweep, jobs):
    runs = read_manifest(out)
    todo = [(run_id, overrides) for run_id, overrides in runs
            if check_run(out, sweep, run_id, overrides)["outcome"] != "ok"]
    skipped = len(runs) - len(todo)
    if not todo:
        say(f"{len(runs)} runs in {out}: all complete")
        return 1 if summarize(out, sweep) else 0
    jobs = min(jobs, len(todo))
    in_process = sweep["tavolin"].startswith(IN_PROCESS)
    data = None
    if in_process:
        import tavolin

        data = tavolin.StellarData.load(sweep.get("data") or None)
    workers = ("thread" if jobs == 1 else "threads") if in_process else (
        "process" if jobs == 1 else "processes")
    say(f"{len(runs)} runs in {out}: {skipped} already complete, running {len(todo)} "
        f"with {jobs} {workers}")
    lock = threading.Lock()
    # Each run's line counts the runs done of those this sweep runs: "3/10".
    done = [0]
    width = len(str(len(todo)))

    with Stopper() as stopper:
        def one(item):
            run_id, overrides = item
            code = execute_run(out, sweep, run_id, overrides, stopper, data)
            if code is None or stopper.stopped:
                return
            state = check_run(out, sweep, run_id, overrides)
            with lock:
                done[0] += 1
                count = f"{done[0]:>{width}}/{len(todo)}"
                if state["outcome"] == "ok":
                    say(f"{run_id} ok      {state['elapsed']:8.2f} s  {count}  "
                        f"{overrides_text(overrides)}")
                else:
                    say(f"{run_id} FAILED  {state['elapsed']:8.2f} s  {count}  "
                        f"{overrides_text(overrides)}: {state['message']}")

        with ThreadPoolExecutor(max_workers=jobs) as pool:
            _wait_for([pool.submit(one, item) for item in todo], stopper)
        if stopper.stopped:
            return _stopped(out, sweep, stopper, "; the runs under way were stopped")
    return 1 if summarize(out, sweep) else 0


def sbatch_script(out, sweep, task_ids, jobs, extra):
    array = compress(task_ids) + (f"%{jobs}" if jobs else "")
    log_dir = os.path.join(out, "slurm")
    lines = [
        "#!/bin/bash",
        f"# tavolin sweep of {sweep['name']}: one array task per line of {MANIFEST}",
        f"#SBATCH --job-name={shlex.quote('tvl-' + sweep['name'])}",
        f"#SBATCH --array={array}",
        "#SBATCH --ntasks=1",
        "#SBATCH --cpus-per-task=1",
        f"#SBATCH --output={os.path.join(log_dir, '%A_%a.out')}",
    ] + [f"#SBATCH {opt}" for opt in extra] + [
        "export TAVOLIN_THREADS=1",
        f"export PYTHONPATH={shlex.quote(PACKAGE_PARENT)}${{PYTHONPATH:+:$PYTHONPATH}}",
        f"exec {shlex.quote(sys.executable)} -m tavolin.sweep "
        f"--run-task \"$SLURM_ARRAY_TASK_ID\" --out {shlex.quote(out)}",
    ]
    return "\n".join(lines) + "\n"


def compress(numbers):
    """1,2,3,5,7,8 -> '1-3,5,7-8' for sbatch --array."""
    parts, start, prev = [], None, None
    for n in numbers + [None]:
        if start is not None and (n is None or n != prev + 1):
            parts.append(str(start) if start == prev else f"{start}-{prev}")
            start = None
        if n is not None and start is None:
            start = n
        prev = n
    return ",".join(parts)


def run_slurm(out, sweep, args):
    runs = read_manifest(out)
    todo = [k for k, (run_id, o) in enumerate(runs, start=1)
            if check_run(out, sweep, run_id, o)["outcome"] != "ok"]
    if not todo:
        say(f"all {len(runs)} runs in {out} are complete")
        return summarize(out, sweep)
    for opt in args.sbatch:
        if not opt.isprintable():
            raise SweepError(f"--sbatch {_printable(opt)!r}: an option must be one line of text")
    os.makedirs(os.path.join(out, "slurm"), exist_ok=True)
    script = os.path.join(out, SBATCH_SCRIPT)
    write_atomic(script, sbatch_script(out, sweep, todo, args.jobs, args.sbatch))
    os.chmod(script, 0o755)
    say(f"{script}: {len(todo)} of {len(runs)} runs as a Slurm job array")
    if not args.submit:
        say(f"submit it with: sbatch {script}; afterwards: {PROG} --summarize --out {out}")
        return 0
    sbatch = shutil.which("sbatch")
    if not sbatch:
        raise SweepError("sbatch not found: is Slurm installed here?")
    command = [sbatch, "--parsable"] + (["--wait"] if args.wait else []) + [script]
    with Stopper() as stopper:
        proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                start_new_session=True)
        if args.wait:
            # sbatch --wait prints the job id at once, then blocks until the array has ended
            job_id = proc.stdout.readline().strip().split(";")[0]
            if job_id:
                with open(os.path.join(out, "slurm", "jobs"), "a") as f:
                    f.write(job_id + "\n")
                say(f"submitted job array {job_id}; waiting for it")
            while True:
                try:
                    _, err = proc.communicate(timeout=0.5)
                    break
                except subprocess.TimeoutExpired:
                    if stopper.stopped:
                        if job_id:
                            subprocess.run(["scancel", job_id], capture_output=True)
                        _terminate(proc)
                        proc.communicate()
                        return _stopped(out, sweep, stopper,
                                        f"; job array {job_id or '?'} cancelled")
        else:
            stdout, err = proc.communicate()
            job_id = stdout.strip().split(";")[0]
            if job_id:
                with open(os.path.join(out, "slurm", "jobs"), "a") as f:
                    f.write(job_id + "\n")
    if not job_id:
        raise SweepError(f"sbatch failed: {' '.join(err.split()) or f'exit status {proc.returncode}'}")
    if args.wait:
        return summarize(out, sweep)
    summary = os.path.join(out, SUMMARY_SCRIPT)
    write_atomic(summary, "\n".join([
        "#!/bin/bash",
        f"#SBATCH --job-name={shlex.quote('tvl-' + sweep['name'] + '-summary')}",
        "#SBATCH --ntasks=1",
        f"#SBATCH --output={os.path.join(out, 'slurm', 'summary_%j.out')}",
        f"export PYTHONPATH={shlex.quote(PACKAGE_PARENT)}${{PYTHONPATH:+:$PYTHONPATH}}",
        f"exec {shlex.quote(sys.executable)} -m tavolin.sweep --summarize --out {shlex.quote(out)}",
    ]) + "\n")
    done = subprocess.run([sbatch, "--parsable", f"--dependency=afterany:{job_id}", summary],
                          capture_output=True, text=True)
    say(f"submitted job array {job_id}" + (
        f" and summary job {done.stdout.strip()}" if done.returncode == 0 else ""))
    if done.returncode != 0:
        warn(f"summary job not submitted: {' '.join(done.stderr.split())}")
    say(f"when it has ended, {os.path.join(out, SUMMARY)} holds the summary "
        f"(or run {PROG} --summarize --out {out})")
    return 0


def run_task(out, task):
    sweep = load_sweep(out)
    runs = read_manifest(out)
    if not 1 <= task <= len(runs):
        raise SweepError(f"task {task} is not a line of {os.path.join(out, MANIFEST)} (1-{len(runs)})")
    run_id, overrides = runs[task - 1]
    with Stopper() as stopper:
        execute_run(out, sweep, run_id, overrides, stopper)
        if stopper.stopped:
            return 128 + stopper.signal
    state = check_run(out, sweep, run_id, overrides)
    say(f"{run_id} {state['outcome']} {overrides_text(overrides)} {state['message']}".rstrip())
    return 0 if state["outcome"] == "ok" else 1


# ----------------------------------------------------------------------------------------------


class _Parser(argparse.ArgumentParser):
    """Errors of the command line as one line and exit status 1, like every other error."""

    def error(self, message):
        warn(f"{message} (see {PROG} --help)")
        sys.exit(1)


def _parser():
    parser = _Parser(
        prog=PROG, description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="Values: v1,v2,... and/or inclusive ranges start:stop:step, e.g. "
        "k_sch=1,1.5,2 nu_sch=0.5:2:0.5.")
    parser.add_argument("model", nargs="?", help="model name (MODEL.tvl) or model file")
    parser.add_argument("grid", nargs="*", metavar="key=values", help="values of one key")
    parser.add_argument("--jobs", "-j", type=int, default=0,
                        help="runs at a time (default: all usable cores; with --slurm: "
                        "no limit on array tasks at a time)")
    parser.add_argument("--out", "-o", help="sweep directory (default: MODEL_sweep)")
    parser.add_argument("--tavolin", default=None,
                        help="program to run (default: the tavolin beside this script, else "
                        "on PATH, else the build tree's)")
    parser.add_argument("--in-process", action="store_true",
                        help="run the models with the tavolin module on threads of this "
                        "process instead of starting the program")
    parser.add_argument("--data", metavar="DIR",
                        help="with --in-process: the stellar data (default: the module's)")
    parser.add_argument("--max-runs", type=int, default=DEFAULT_MAX_RUNS, metavar="N",
                        help=f"refuse a grid of more than N runs (default {DEFAULT_MAX_RUNS})")
    parser.add_argument("--slurm", action="store_true", help="write a Slurm job-array script")
    parser.add_argument("--submit", action="store_true", help="submit it with sbatch")
    parser.add_argument("--wait", action="store_true",
                        help="with --submit: wait for the array and summarise")
    parser.add_argument("--sbatch", action="append", default=[], metavar="OPTION",
                        help="extra sbatch option for the array, e.g. --sbatch=--time=1:00:00")
    parser.add_argument("--summarize", action="store_true",
                        help="only write the summary of the sweep in --out")
    parser.add_argument("--run-task", type=int, metavar="N", help="run manifest line N")
    return parser


def _main(argv, script_dir):
    parser = _parser()
    args = parser.parse_intermixed_args(argv)
    args.script_dir = script_dir
    if args.run_task is not None or args.summarize:
        if not args.out:
            parser.error("--run-task and --summarize need --out DIR")
        out = os.path.abspath(args.out)
        if args.run_task is not None:
            return run_task(out, args.run_task)
        sweep = load_sweep(out)
        with FolderLock(out):
            return 1 if summarize(out, sweep) else 0
    if not args.model:
        parser.error("no model given")
    if args.jobs < 0:
        parser.error("--jobs must not be negative")
    if args.max_runs < 1:
        parser.error("--max-runs must be at least 1")
    if args.submit or args.wait:
        args.slurm = True
    if args.wait and not args.submit:
        parser.error("--wait needs --submit")
    if args.in_process and args.tavolin is not None:
        parser.error("--in-process runs no program: leave out --tavolin")
    if args.data and not args.in_process:
        parser.error("--data needs --in-process (the program finds its own data)")
    keys, runs = parse_grid(args.grid, args.max_runs)
    checked = inputs(args)
    args.out = os.path.abspath(args.out or f"{checked[2]}_sweep")
    if args.in_process:
        import tavolin

        tavolin.StellarData.load(args.data)  # refused data are refused before the folder is made
    os.makedirs(args.out, exist_ok=True)
    with FolderLock(args.out):
        sweep = prepare(args, keys, runs, checked)
        if args.slurm:
            return 1 if run_slurm(args.out, sweep, args) else 0
        return run_local(args.out, sweep, args.jobs or usable_cores())


def main(argv=None, script_dir=None):
    """The sweep's command line; script_dir: the directory of the script that runs it (the bin
    directory the tavolin-sweep script was installed to), where the program is looked for
    first."""
    try:
        return _main(argv, script_dir)
    except SweepError as e:
        warn(str(e))
    except OSError as e:
        where = f"{e.filename}: " if e.filename else ""
        warn(f"{where}{e.strerror or e}")
    except KeyboardInterrupt:
        warn("interrupted")
        return 130
    except Exception as e:  # a fault of the tool: still one line, never a traceback
        import tavolin

        if isinstance(e, tavolin.Error):
            warn(e.one_line())
        else:
            warn(f"internal error: {type(e).__name__}: {e}")
    return 1


def _executable(path):
    return os.path.isfile(path) and os.access(path, os.X_OK)


def find_program(script_dir=None):
    """The program a sweep runs unless --tavolin names one: tavolin beside the script that
    started the sweep (the bin directory both were installed to), else the first on PATH, else
    the program of the build tree this package was built in (<build>/tavolin beside
    <build>/python/tavolin)."""
    places = []
    if script_dir:
        beside = os.path.join(script_dir, "tavolin")
        if _executable(beside):
            return beside
        places.append(f"beside {PROG} in {script_dir}")
    on_path = shutil.which("tavolin")
    if on_path:
        return on_path
    places.append("on PATH")
    if os.path.basename(PACKAGE_PARENT) == "python":
        build = os.path.dirname(PACKAGE_PARENT)
        if _executable(os.path.join(build, "tavolin")):
            return os.path.join(build, "tavolin")
        places.append(f"in the build tree {build}")
    where = places[0] if len(places) == 1 else f"{', '.join(places[:-1])} or {places[-1]}"
    raise SweepError(f"program tavolin not found {where} (use --tavolin PATH)")


if __name__ == "__main__":
    sys.exit(main())
