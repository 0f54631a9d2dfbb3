#!/usr/bin/env bash
# `python3 -m pip install .` of the source tree into a fresh virtual environment that sees
# Debian's packages (numpy, setuptools, wheel), offline; then, in a directory outside the tree,
# the installed program, package and tools as a user runs them, and the tutorial.
#   pip_install_test.sh [PYTHON]      (default: Debian's /usr/bin/python3)
# Exit status 0 when every check passed; the first failing check is named.
set -euo pipefail
python=${1:-/usr/bin/python3}
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tavolin-pip-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "pip_install_test: $*" >&2
  exit 1
}

"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python3" -m pip install --no-build-isolation --no-index "$top" ||
  fail "pip install failed"

# A shell of a user who has activated the environment: no PYTHONPATH, nothing of the tree.
mkdir "$work/run"
cd "$work/run"
export PATH="$work/venv/bin:/usr/bin:/bin" HOME="$work/run" MPLBACKEND=Agg
unset PYTHONPATH TAVOLIN_THREADS
share="$work/venv/share/tavolin"
cp "$share/examples/solar_disc.tvl" .
tavolin solar_disc >console.txt || fail "tavolin solar_disc failed"
cmp solar_disc.sf "$top/tests/golden/solar_disc.sf" ||
  fail "the installed program's solar_disc.sf differs from the golden file"
[ -f "$work/venv/share/man/man1/tavolin.1" ] || fail "no manual page in share/man/man1"

python3 - "$top" <<'EOF' || fail "the installed package failed"
import os, sys
import tavolin
top = sys.argv[1]
assert not tavolin.__file__.startswith(top), tavolin.__file__
data = tavolin.StellarData.load()
assert os.path.dirname(data.lifetime_file) == os.path.join(os.path.dirname(tavolin.__file__),
                                                           "data"), data.lifetime_file
r = tavolin.run(tavolin.Model.read("solar_disc.tvl"))
with open("solar_disc.sf") as f:
    assert r.text() == f.read(), "a run of the package differs from the program's"
e = tavolin.run(tavolin.Model.read("solar_disc.tvl"), elements=["O", "Fe"], yields="K10+LC18R-v0")
assert e.history["Fe_H"][-1] > -1
print("package", tavolin.__version__, "from", os.path.dirname(tavolin.__file__))
EOF

tavolin-sweep solar_disc.tvl nu_sch=0.5,1 --out sweep >/dev/null || fail "tavolin-sweep failed"
[ "$(grep -c ',ok,' sweep/summary.csv)" = 2 ] || fail "tavolin-sweep: not 2 runs complete"
tavolin-plot solar_disc.sf solar_disc.tvl -o plot.png || fail "tavolin-plot failed"
[ -s plot.png ] || fail "tavolin-plot drew nothing"
# The tutorial, executed on a kernel of the environment's interpreter, outside the tree.
python3 "$top/docs/make_tutorial.py" --check || fail "the tutorial failed with the installed package"
echo "pip_install_test: installed from $top; program, package, tavolin-sweep, tavolin-plot and the tutorial work"
