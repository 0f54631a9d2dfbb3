"""Every case of the program's bad-input table (tests/support/bad_inputs.cpp), run through the
program and through the module from the same files: the module raises tavolin.Error with the
program's words, its console lines and its standard error line."""

import os
import shutil
import subprocess
import tempfile

import pytest

import tavolin

from conftest import run_program_in, without_elapsed_time


def _write_cases():
    helper = os.environ.get("TAVOLIN_WRITE_BAD_INPUTS")
    if not helper or not os.access(helper, os.X_OK):
        return None, []
    directory = tempfile.mkdtemp(prefix="tavolin-bad-inputs-")
    subprocess.run([helper, directory], check=True)
    return directory, sorted(n for n in os.listdir(directory) if n != "Good")


CASES_DIR, CASES = _write_cases()


@pytest.fixture(scope="module", autouse=True)
def _remove_cases():
    yield
    if CASES_DIR:
        shutil.rmtree(CASES_DIR, ignore_errors=True)


def copy_case(name, target):
    shutil.copytree(os.path.join(CASES_DIR, name), target, symlinks=True)
    with open(os.path.join(target, "arguments"), "rb") as f:
        arguments = [a.decode("utf-8", "surrogateescape") for a in f.read().split(b"\0")[:-1]]
    return arguments, os.path.exists(os.path.join(target, "err_is_prefix"))


def module_answer(directory, arguments):
    """What the module answers, laid out as the program writes it: the echo, the console and the
    error's lines on standard output, the error's lines on standard error."""
    name, overrides = arguments[0], arguments[1:]
    here = os.getcwd()
    os.chdir(directory)
    model = None
    try:
        model = tavolin.Model.read(name + ".tvl", *overrides)
        data = tavolin.StellarData.load("./")
        tavolin.run(model, data=data, results=name + ".sf")
    except tavolin.Error as e:
        out = (model.echo if model is not None else "") + e.output + e.console
        return out.encode("utf-8", "surrogateescape"), e.stderr.encode("utf-8", "surrogateescape")
    finally:
        os.chdir(here)
    pytest.fail("the module raised no error")


@pytest.mark.skipif(CASES_DIR is None, reason="no write_bad_inputs helper (set "
                    "TAVOLIN_WRITE_BAD_INPUTS; CTest does)")
@pytest.mark.parametrize("case", CASES)
def test_the_module_raises_what_the_program_prints(tmp_path, case):
    if case == "ResultsFileOnAFullDevice" and not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full")
    if case == "GridBeyondTheMachinesMemory":
        pytest.skip("the program's own test covers it: its grid would be allocated here")
    arguments, err_is_prefix = copy_case(case, str(tmp_path / "program"))
    program = run_program_in(str(tmp_path / "program"), *arguments)
    if program.returncode == 0:
        pytest.skip("an installed copy of the stellar data was found")
    assert program.returncode == 1
    copy_case(case, str(tmp_path / "module"))
    out, err = module_answer(str(tmp_path / "module"), arguments)
    # A history forced by an override is named by its full path, in each run's own directory.
    program_out = without_elapsed_time(program.stdout.decode("utf-8", "surrogateescape")).replace(
        os.path.realpath(tmp_path / "program"), os.path.realpath(tmp_path / "module"))
    assert out == program_out.encode("utf-8", "surrogateescape")
    if err_is_prefix:
        # The program looks in more places than the module's search path "./".
        assert err and program.stderr.startswith(err.rstrip(b"\n"))
    else:
        assert err == program.stderr


def test_the_table_is_there():
    if CASES_DIR is None:
        pytest.skip("no write_bad_inputs helper")
    assert len(CASES) > 50
    assert os.path.exists(os.path.join(CASES_DIR, "Good", "m.tvl"))
