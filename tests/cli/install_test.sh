#!/bin/sh
# The installed program: installs the build into a fresh prefix, runs the installed tavolin by
# its bare name through PATH in a directory of its own, and compares its results file and
# console with a run of the program in the build tree. Also checks that the installed program
# really reads the stellar data of its own prefix, its --version line, the installed examples,
# the installed yield sets (loaded by the installed library) and the installed manual page.
#
# usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR BUILT_TAVOLIN BINDIR MANDIR DATADIR VERSION
# BINDIR, MANDIR and DATADIR are the install destinations relative to the prefix. Exit status
# 0 pass, 1 fail, 77 skipped.
set -u

cmake=$1 build_dir=$2 source_dir=$3 built=$4 bindir=$5 mandir=$6 datadir=$7 version=$8

case $bindir$mandir$datadir in
  /*) echo "SKIP: absolute install destinations do not move with --prefix"; exit 77 ;;
esac

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

tmp=$(mktemp -d -t tavolin-install-XXXXXX) || exit 1
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

if ! "$cmake" --install "$build_dir" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi

for f in "$bindir/tavolin" "$datadir/lifetime.dat" "$datadir/r.dat" "$mandir/man1/tavolin.1"; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
[ -x "$prefix/$bindir/tavolin" ] || fail "$bindir/tavolin is not executable"
for f in "$source_dir"/examples/*.tvl "$source_dir"/examples/*.dat; do
  name=$(basename "$f")
  cmp -s "$f" "$prefix/$datadir/examples/$name" || fail "example $name not installed as shipped"
done

# The yield sets, each table as shipped, and loaded by a program built against the installed
# library from the installed data directory: every set listed, none with a fault.
for f in "$source_dir"/data/yields/*/*.dat; do
  set_file=${f#"$source_dir/data/"}
  cmp -s "$f" "$prefix/$datadir/$set_file" || fail "yield set table $set_file not installed as shipped"
done
mkdir "$tmp/sets-src"
cat >"$tmp/sets-src/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(list_sets LANGUAGES CXX)
find_package(tavolin CONFIG REQUIRED)
add_executable(list_sets list_sets.cpp)
target_link_libraries(list_sets PRIVATE tavolin::tavolin)
EOF
cat >"$tmp/sets-src/list_sets.cpp" <<'EOF'
#include <iostream>

#include <tavolin/tavolin.hpp>

int main() {
  for (const tavolin::YieldSetInfo& s : tavolin::StellarData::load()->yield_sets()) {
    std::cout << s.name << ' ' << s.kind << ' ' << s.folder << ' ' << s.sources.size()
              << (s.fault.empty() ? "" : " fault: ") << s.fault << '\n';
  }
}
EOF
if "$cmake" -S "$tmp/sets-src" -B "$tmp/sets-build" -DCMAKE_PREFIX_PATH="$prefix" \
     >"$tmp/sets.log" 2>&1 && "$cmake" --build "$tmp/sets-build" >>"$tmp/sets.log" 2>&1; then
  listed=$("$tmp/sets-build/list_sets" 2>&1)
  sets=$prefix/$datadir/yields
  # Classic first, then the shipped folders of each kind in name order, each with the number
  # of source lines of its table.
  expected="classic stars  11"
  LC_ALL=C
  export LC_ALL
  for kind in stars snia; do
    # (The names themselves in byte order, as the library sorts them: a pattern ending in "/"
    # would sort "v0-copy/" before "v0/".)
    for d in "$source_dir"/data/yields/*; do
      [ -f "$d/$kind.dat" ] || continue
      name=$(basename "$d")
      expected="$expected
$name $kind $sets/$name/ $(grep -c '^source ' "$d/$kind.dat")"
    done
  done
  [ "$listed" = "$expected" ] || fail "the installed yield sets, as the installed library lists them:
$listed
not:
$expected"
else
  fail "a program listing the yield sets does not build against the installed package: $(tail -20 "$tmp/sets.log")"
fi

# The reference: the model run by the program of the build tree, beside its data.
mkdir "$tmp/ref" "$tmp/work"
cp "$source_dir/examples/solar_disc.tvl" "$tmp/ref/"
cp "$source_dir/examples/solar_disc.tvl" "$tmp/work/"
(cd "$tmp/ref" && "$built" solar_disc >console.txt 2>stderr.txt)
status=$?
[ "$status" -eq 0 ] || fail "build-tree run: exit status $status: $(cat "$tmp/ref/console.txt" "$tmp/ref/stderr.txt")"

# The installed program, started by its bare name from a directory that holds only the model:
# its own directory as invoked is then the current one, which has no data.
found=$(cd "$tmp/work" && PATH="$prefix/$bindir:$PATH" command -v tavolin)
[ "$found" = "$prefix/$bindir/tavolin" ] || fail "PATH finds $found, not the installed program"
(cd "$tmp/work" && PATH="$prefix/$bindir:$PATH" tavolin solar_disc >console.txt 2>stderr.txt)
status=$?
if [ "$status" -ne 0 ]; then
  fail "installed run: exit status $status: $(cat "$tmp/work/console.txt" "$tmp/work/stderr.txt")"
else
  cmp "$tmp/ref/solar_disc.sf" "$tmp/work/solar_disc.sf" || fail "results files differ"
  # The console too, but for the elapsed-time line at its end.
  grep -v '^ elapsed time (sec) = ' "$tmp/ref/console.txt" >"$tmp/ref/console.cut"
  grep -v '^ elapsed time (sec) = ' "$tmp/work/console.txt" >"$tmp/work/console.cut"
  cmp "$tmp/ref/console.cut" "$tmp/work/console.cut" || fail "console output differs"
  [ -s "$tmp/work/stderr.txt" ] && fail "installed run wrote to standard error: $(cat "$tmp/work/stderr.txt")"
fi

# A program of one's own built against the installed library with find_package: two models in
# two threads, the first giving the build tree's results file byte for byte.
for f in "include/tavolin/tavolin.hpp" "include/tavolin/error.hpp" "lib/cmake/tavolin/tavolinConfig.cmake"; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
if "$cmake" -S "$source_dir/examples/cpp" -B "$tmp/user-build" -DCMAKE_PREFIX_PATH="$prefix" \
     >"$tmp/user.log" 2>&1 && "$cmake" --build "$tmp/user-build" >>"$tmp/user.log" 2>&1; then
  mkdir "$tmp/user-out"
  if "$tmp/user-build/two_models" "$source_dir/examples" "$tmp/user-out" >"$tmp/user-run.txt" 2>&1; then
    cmp "$tmp/ref/solar_disc.sf" "$tmp/user-out/solar_disc.sf" ||
      fail "the library's results file differs from the program's"
    [ -s "$tmp/user-out/solar_disc_fast.sf" ] || fail "the second model wrote no results"
  else
    fail "examples/cpp program: $(cat "$tmp/user-run.txt")"
  fi
else
  fail "examples/cpp does not build against the installed package: $(tail -20 "$tmp/user.log")"
fi

# The data read were those of the prefix: with its lifetime table spoilt the run must fail.
printf 'not a lifetime table\n' >"$prefix/$datadir/lifetime.dat"
rm -f "$tmp/work/solar_disc.sf"
(cd "$tmp/work" && PATH="$prefix/$bindir:$PATH" tavolin solar_disc >spoilt.txt 2>&1)
status=$?
[ "$status" -eq 1 ] || fail "with the prefix's lifetime.dat spoilt the run ended with status $status, not 1"

out=$(cd "$tmp/work" && PATH="$prefix/$bindir:$PATH" tavolin --version)
status=$?
if [ "$status" -ne 0 ] || [ "$out" != "tavolin $version" ]; then
  fail "tavolin --version: status $status, \"$out\""
fi

# The installed manual page formats without a warning.
page=$prefix/$mandir/man1/tavolin.1
if command -v groff >/dev/null 2>&1; then
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff warns about the manual page: $warnings"
  if command -v man >/dev/null 2>&1; then
    text=$(MANWIDTH=80 man -l "$page" 2>&1) || fail "man -l fails on the installed page"
    case $text in
      *"tavolin - chemical evolution of a one-zone model galaxy"*) ;;
      *) fail "man -l does not show the NAME line: $text" ;;
    esac
  fi
else
  echo "groff not available: manual page not checked"
fi

[ "$failures" -eq 0 ] || exit 1
echo "installed into a temporary prefix; results and console match the build tree"
