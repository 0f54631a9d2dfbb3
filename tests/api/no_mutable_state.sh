#!/bin/sh
# The library holds no state outside a run or an immutable table: no symbol of it lies in a
# section the program may write after start-up (.bss, .data, thread-local storage). Guard
# variables of constants initialised once and the exception-handling references the compiler
# makes are all that may stand there.
# usage: no_mutable_state.sh NM LIBRARY
nm=$1 library=$2
found=$("$nm" -C --format=sysv "$library" | awk -F'|' '
  { section = $7; gsub(/^ +| +$/, "", section); name = $1; gsub(/ +$/, "", name) }
  section ~ /^\.(bss|data|tbss|tdata)($|\.)/ && section !~ /^\.data\.rel\.ro/ &&
  name !~ /^guard variable/ && name !~ /^DW\.ref\./ { print name " (" section ")" }')
if [ -n "$found" ]; then
  echo "writable state in the library:"
  echo "$found"
  exit 1
fi
echo "no writable state in $library"
