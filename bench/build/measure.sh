#!/usr/bin/env bash
# Measures what the build costs, by hand (never run by the tests):
#
#   bench/build/measure.sh records   the 50-record file (records_50.sh): CPU seconds, peak memory
#   bench/build/measure.sh clean     a clean build of the default preset without the compiler
#                                    cache: CPU seconds and peak compiler memory per target, the
#                                    total, and CPU seconds per thousand lines of C++
#   bench/build/measure.sh           both
#
# Arguments after "clean" go to CMake's configure step, e.g. another unity batch size:
#   bench/build/measure.sh clean -DOZMIRA_UNITY_BATCH_SIZE=32   (or -DOZMIRA_UNITY_BUILD=OFF)
#
# CPU seconds (user + system) barely move when other work shares the machine; wall time does, so
# it is shown but not the figure to compare. JOBS sets the build's parallelism (default 3).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
what=${1:-all}
jobs=${JOBS:-3}
flags=(-std=c++20 -O2 -g1 -DNDEBUG -Wall -Wextra -Wno-unused-parameter)

lines_of_cpp() {
  git ls-files '*.cpp' '*.hpp' '*.h' '*.cc' | xargs cat | wc -l
}

records() {
  local dir
  dir=$(mktemp -d)
  bench/build/records_50.sh "$dir/records_50.cpp"
  echo "== the 50-record file (g++ ${flags[*]})"
  /usr/bin/time -f "records_50.cpp: %U s user + %S s system, %e s wall, peak %M KB" \
    g++ "${flags[@]}" -I components/ozmira-shared/include -c "$dir/records_50.cpp" -o "$dir/records_50.o"
  printf '#include "ozmira_shared/codec/codec.hpp"\n' >"$dir/header.cpp"
  /usr/bin/time -f "codec.hpp alone: %U s user + %S s system, peak %M KB" \
    g++ "${flags[@]}" -I components/ozmira-shared/include -c "$dir/header.cpp" -o "$dir/header.o"
  rm -rf "$dir"
}

clean() {
  local dir times
  dir=$(mktemp -d)
  times=$dir/times.log
  : >"$times"
  echo "== clean build of the default preset, -j$jobs, compiler cache off ($(lines_of_cpp) lines of C++)${*:+, $*}"
  CCACHE_DISABLE=1 cmake -S . -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DOZMIRA_CCACHE=OFF -DCMAKE_CXX_COMPILER_LAUNCHER="$root/bench/build/timed.sh" \
    -DCMAKE_C_COMPILER_LAUNCHER="$root/bench/build/timed.sh" \
    -DCMAKE_CXX_LINKER_LAUNCHER="$root/bench/build/timed.sh" "$@" >/dev/null
  local start end
  start=$(date +%s.%N)
  OZMIRA_BUILD_TIMES=$times cmake --build "$dir/build" -j "$jobs" >"$dir/build.log" 2>&1 ||
    { tail -30 "$dir/build.log"; exit 1; }
  end=$(date +%s.%N)
  # Each line: user system peak-KB output; the target is the CMakeFiles/<target>.dir folder, or the
  # output's own name for a link step.
  awk -v lines="$(lines_of_cpp)" -v wall="$(echo "$end - $start" | bc)" '
    {
      cpu = $1 + $2; kb = $3; out = $4
      if (match(out, /CMakeFiles\/[^\/]+\.dir/)) target = substr(out, RSTART + 11, RLENGTH - 15)
      else { n = split(out, parts, "/"); target = parts[n] " (link)" }
      t[target] += cpu; if (kb > peak[target]) peak[target] = kb
      name = out; sub(/.*CMakeFiles\/[^\/]+\.dir\//, "", name); file[target ": " name] = cpu; filekb[target ": " name] = kb
      total += cpu; if (kb > top) top = kb
      files++
    }
    END {
      for (k in t) printf "%8.1f s  %6.0f MB  %s\n", t[k], peak[k] / 1024, k | "sort -rn"
      close("sort -rn")
      print "-- the heaviest compiler runs (Unity/unity_<n>_cxx.cxx: a batch; its #include lines name its files)"
      for (k in file) printf "%8.1f s  %6.0f MB  %s\n", file[k], filekb[k] / 1024, k | "sort -rn | head -25"
      close("sort -rn | head -25")
      printf "total: %.1f CPU s over %d compiler and linker runs, %.1f s wall; peak %.0f MB\n", total, files, wall, top / 1024
      printf "per thousand lines of C++: %.1f CPU s (%d lines)\n", total / (lines / 1000), lines
    }' "$times"
  rm -rf "$dir"
}

case $what in
  records) records ;;
  clean) shift; clean "$@" ;;
  all) records; clean ;;
  *) echo "usage: $0 [records|clean|all]"; exit 2 ;;
esac
