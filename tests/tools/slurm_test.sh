#!/usr/bin/env bash
# The sweep tool on a one-node Slurm cluster started here for the purpose (slurm_cluster.sh):
# runs tests/python/test_slurm.py with pytest against it, then stops the cluster.
#   slurm_test.sh PYTHON [PYTEST ARGS...]
# Exit status: pytest's, or 77 (skipped) when no cluster can be started on this machine.
set -u
python=${1:?usage: slurm_test.sh PYTHON [PYTEST ARGS...]}
shift
here=$(cd "$(dirname "$0")" && pwd)
cluster=$(mktemp -d -t tavolin-slurm-XXXXXX) || exit 1
trap '"$here/slurm_cluster.sh" stop "$cluster"; rm -rf "$cluster"' EXIT
"$here/slurm_cluster.sh" start "$cluster" 2>"$cluster/start.log"
status=$?
if [ "$status" -ne 0 ]; then
  cat "$cluster/start.log" >&2
  if [ "$status" -eq 3 ]; then
    echo "SKIPPED: a one-node Slurm cluster cannot be started here (reason above)"
    exit 77
  fi
  exit "$status"
fi
SLURM_CONF=$cluster/slurm.conf TAVOLIN_SLURM_TEST=1 \
  "$python" -m pytest -p no:cacheprovider "$@" "$here/../python/test_slurm.py"
