#!/bin/sh
# The library holds no state outside a run or an immutable table: no symbol of it is a data or
# bss object (nm types B, b, D, d), not even a table of virtual functions that the loader
# relocates. Guard variables of constants initialised once and the exception-handling
# references the compiler makes are all that may stand there.
# usage: no_mutable_state.sh NM LIBRARY
nm=$1 library=$2
found=$("$nm" -C "$library" | awk '
  $2 ~ /^[BbDd]$/ {
    name = $0; sub(/^[0-9a-fA-F]* +[BbDd] +/, "", name)
    if (name !~ /^guard variable/ && name !~ /^DW\.ref\./) print name
  }')
if [ -n "$found" ]; then
  echo "writable state in the library:"
  echo "$found"
  exit 1
fi
echo "no writable state in $library"
