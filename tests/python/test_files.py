"""The files a run writes from Python, as the program writes them (one writer in the library: the
results file locked before it is emptied, refused while another run writes it, never written over
the model file), and a run that stops when it is told to: a StopFlag or Ctrl-C, at its next grid
step."""

import os
import shutil
import signal
import subprocess
import sys
import threading
import time

import pytest

import tavolin

from conftest import DATA, EXAMPLES, PYTHON, program

LOCKED = "the results file {} is being written by another run; this run leaves it alone"


def solar_disc(directory):
    path = os.path.join(directory, "m.tvl")
    shutil.copy(os.path.join(EXAMPLES, "solar_disc.tvl"), path)
    return path


class Held:
    """A console that holds the run at its first line until released: the run then holds its
    results file while another tries it."""

    def __init__(self):
        self.started = threading.Event()
        self.release = threading.Event()

    def write(self, text):
        self.started.set()
        self.release.wait(60)


def test_a_second_writer_of_a_results_file_is_refused_and_the_first_completes(tmp, shipped_data):
    model = tavolin.Model.read(solar_disc(tmp), t_fin=0.5)
    path = os.path.join(tmp, "m.sf")
    alone = tavolin.run(model, data=shipped_data).text()
    held = Held()
    first = {}

    def run_first():
        first["result"] = tavolin.run(model, data=shipped_data, results=path, console=held)

    thread = threading.Thread(target=run_first)
    thread.start()
    assert held.started.wait(60)
    try:
        with pytest.raises(tavolin.Error) as caught:
            tavolin.run(model, data=shipped_data, results=path)
        assert str(caught.value) == LOCKED.format(path)
        assert caught.value.stderr == f"tavolin: {LOCKED.format(path)}\n"
    finally:
        held.release.set()
        thread.join()
    with open(path) as f:
        assert f.read() == alone

    # The program meets the same lock: a run of the program on a file that Python writes.
    held = Held()
    thread = threading.Thread(target=run_first)
    thread.start()
    assert held.started.wait(60)
    try:
        shutil.copy(program(), os.path.join(tmp, "tavolin"))
        for name in ("lifetime.dat", "r.dat"):
            shutil.copy(os.path.join(DATA, name), tmp)
        r = subprocess.run(["./tavolin", "m", "t_fin=0.01"], cwd=tmp, capture_output=True,
                           text=True, timeout=120)
        assert r.returncode == 1
        assert r.stderr == f"tavolin: {LOCKED.format('m.sf')}\n"
    finally:
        held.release.set()
        thread.join()
    with open(path) as f:
        assert f.read() == alone


def test_results_and_elements_file_on_one_path_and_over_the_model_file_are_refused(tmp,
                                                                                  shipped_data):
    model_file = solar_disc(tmp)
    text = open(model_file).read()
    model = tavolin.Model.read(model_file, t_fin=0.01)
    same = os.path.join(tmp, "both")
    with pytest.raises(tavolin.Error) as caught:
        tavolin.run(model, data=shipped_data, results=same, elements_file=same, elements="Fe")
    assert str(caught.value) == (f"the results file {same} and the elements file {same} are the "
                                 "same file")
    with pytest.raises(tavolin.Error) as caught:
        tavolin.run(model, data=shipped_data, results=model_file)
    assert str(caught.value) == (f"the results file {model_file} is the model file {model_file}: "
                                 "the run would write over it")
    assert open(model_file).read() == text


def test_a_stop_flag_stops_a_long_run_at_its_next_grid_step(shipped_data):
    model = tavolin.Model.read(os.path.join(EXAMPLES, "solar_disc.tvl"), t_fin=200)
    stop = tavolin.StopFlag()
    timer = threading.Timer(0.5, stop.set)
    start = time.monotonic()
    timer.start()
    with pytest.raises(tavolin.Error, match="the run was stopped"):
        tavolin.run(model, data=shipped_data, stop=stop)
    assert time.monotonic() - start < 0.5 + 0.5


SCRIPT = """
import sys, time, tavolin
model = tavolin.Model.read(sys.argv[1], t_fin=300)
class Console:
    def write(self, text):
        pass
console = Console() if sys.argv[2] == "console" else None
print("running", flush=True)
start = time.monotonic()
try:
    tavolin.run(model, console=console)
except KeyboardInterrupt:
    print(f"interrupted {time.monotonic() - start:.3f}", flush=True)
    raise
"""


@pytest.mark.parametrize("console", ["none", "console"])
def test_ctrl_c_interrupts_a_run_at_once_as_a_keyboard_interrupt(tmp, console):
    script = os.path.join(tmp, "interrupted.py")
    with open(script, "w") as f:
        f.write(SCRIPT)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    p = subprocess.Popen([PYTHON, script, os.path.join(EXAMPLES, "solar_disc.tvl"), console],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    assert p.stdout.readline() == "running\n"
    time.sleep(1.0)
    sent = time.monotonic()
    p.send_signal(signal.SIGINT)
    out, err = p.communicate(timeout=60)
    took = time.monotonic() - sent
    assert out.startswith("interrupted "), err
    assert err.rstrip().endswith("KeyboardInterrupt"), err
    assert "tavolin.Error" not in err
    assert took < 1.0


# A FIFO is no history file and no yield table: refused at once, not waited on for a writer.
def test_a_fifo_as_a_history_file_or_a_yield_table_is_refused_at_once(tmp, shipped_data):
    os.mkfifo(os.path.join(tmp, "nu.dat"))
    os.mkdir(os.path.join(tmp, "ia"))
    os.mkfifo(os.path.join(tmp, "ia", "snia.dat"))
    model = tavolin.Model.read(os.path.join(EXAMPLES, "solar_disc.tvl"), "t_fin=0.01")
    nu, ia = os.path.join(tmp, "nu.dat"), os.path.join(tmp, "ia") + "/"
    for make, message in (
            (lambda: model.replace(f"nu_sch=@{nu}"),
             f"override nu_sch=@{nu}: cannot open {nu}: it is a FIFO, not a regular file"),
            (lambda: tavolin.run(model, data=shipped_data, snia_yields=ia),
             f"override snia_yields={ia}: cannot open {ia}snia.dat: it is a FIFO, not a regular "
             "file")):
        start = time.monotonic()
        with pytest.raises(tavolin.Error) as e:
            make()
        assert str(e.value) == message
        assert time.monotonic() - start < 10


def _small_disk(where, kilobytes):
    """A file system of kilobytes mounted at where (as root only); False when it cannot be."""
    os.makedirs(where, exist_ok=True)
    if os.geteuid() != 0:
        return False
    return subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={kilobytes}k", "tmpfs", where],
                          capture_output=True).returncode == 0


# Result.write puts the file whole in the earlier one's place: a full disk leaves the earlier
# file as it was, and no part file beside it.
def test_a_results_file_written_on_a_full_disk_leaves_the_earlier_file_whole(tmp, shipped_data):
    disk = os.path.join(tmp, "disk")
    if not _small_disk(disk, 256):
        pytest.skip("cannot mount a small file system (needs root)")
    try:
        model = tavolin.Model.read(os.path.join(EXAMPLES, "solar_disc_elements.tvl"))
        short = tavolin.run(model, data=shipped_data, t_fin=0.5)
        path = os.path.join(disk, "m.sf")
        short.write(path)
        short.write_elements(os.path.join(disk, "m.el"))
        used = sum(os.path.getsize(os.path.join(disk, n)) for n in os.listdir(disk))
        with open(os.path.join(disk, "filler"), "wb") as f:
            f.write(b"x" * (256 * 1024 - used - 8192))
        r = tavolin.run(model, data=shipped_data)
        assert len(r.text()) > 8192
        for write, name, what in ((r.write, "m.sf", "results"),
                                  (r.write_elements, "m.el", "elements")):
            target = os.path.join(disk, name)
            earlier = open(target, "rb").read()
            with pytest.raises(tavolin.Error,
                               match=f"^cannot write the {what} file {target}: No space left on "
                                     "device$"):
                write(target)
            assert open(target, "rb").read() == earlier
            assert sorted(os.listdir(disk)) == ["filler", "m.el", "m.sf"]
        os.unlink(os.path.join(disk, "filler"))
        r.write(path)
        assert open(path).read() == r.text()
    finally:
        subprocess.run(["umount", disk], capture_output=True)


# No file name holds a NUL character: a path that does is refused before anything is opened,
# rather than cut at the NUL.
def test_a_path_with_a_nul_character_is_refused(tmp, shipped_data):
    model = tavolin.Model.read(os.path.join(EXAMPLES, "solar_disc.tvl"), "t_fin=0.01")
    r = tavolin.run(model, data=shipped_data)
    nul = os.path.join(tmp, "nul.sf\0.txt")
    for call, what in (
            (lambda: tavolin.run(model, data=shipped_data, results=nul), "run: results"),
            (lambda: tavolin.run(model, data=shipped_data, elements="O",
                                 elements_file=nul), "run: elements_file"),
            (lambda: r.write(nul), "Result.write"),
            (lambda: tavolin.Model.read(nul), "Model.read"),
            (lambda: model.replace(f"eta=@{nul}"), "override eta"),
            (lambda: model.replace(eta="@" + nul), "override eta"),
            (lambda: tavolin.StellarData.load(nul), "StellarData.load")):
        with pytest.raises(ValueError, match=f"^{what}: the path .* holds a NUL character, which "
                                             "no file name can hold$"):
            call()
    assert os.listdir(tmp) == []
