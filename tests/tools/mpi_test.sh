#!/usr/bin/env bash
# examples/fit_solar.py --quick under mpirun, its runs spread over MPI processes through
# mpi4py: runs the MPI test of tests/python/test_examples.py with pytest.
#   mpi_test.sh PYTHON [PYTEST ARGS...]
# Exit status: pytest's, or 77 (skipped) when mpirun or the interpreter's mpi4py is missing.
set -u
python=${1:?usage: mpi_test.sh PYTHON [PYTEST ARGS...]}
shift
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v mpirun >/dev/null 2>&1; then
  echo "SKIPPED: no mpirun (Debian: openmpi-bin)"
  exit 77
fi
if ! "$python" -c "import mpi4py" >/dev/null 2>&1; then
  echo "SKIPPED: $python has no mpi4py (Debian: python3-mpi4py)"
  exit 77
fi
TAVOLIN_MPI_TEST=1 exec "$python" -m pytest -p no:cacheprovider "$@" \
  "$here/../python/test_examples.py" -k test_the_quick_fit_under_mpirun
