#!/usr/bin/env bash
# Compiler and linker launcher for measure.sh: runs the command under /usr/bin/time and appends
# "<cpu seconds> <peak KB> <output file>" to $OZMIRA_BUILD_TIMES.
out=unknown
prev=
for arg in "$@"; do
  [[ $prev == -o ]] && out=$arg
  prev=$arg
done
exec /usr/bin/time -a -o "${OZMIRA_BUILD_TIMES:?}" -f "%U %S %M $out" "$@"
