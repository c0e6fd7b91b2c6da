#!/usr/bin/env bash
# Measures what the build costs, by hand (never run by the tests):
#
#   bench/build/measure.sh records   the 50-record file (records_50.sh): CPU seconds, peak memory
#   bench/build/measure.sh clean     a clean build of the default preset without the compiler
#                                    cache: CPU seconds and peak compiler memory per target, the
#                                    total, and CPU seconds per thousand lines of C++
#   bench/build/measure.sh           both
#   bench/build/measure.sh ci        the whole CI run (scripts/test) in a fresh clone of HEAD,
#                                    compiler cache off: each stage's wall and CPU seconds and share,
#                                    the compile/link split of the builds, the slowest tests, and the
#                                    minutes per 10k lines of C++. CPUS pins it (taskset, default
#                                    0,1: the 2-core CI machine); KEEP=<dir> runs it there and keeps
#                                    it (measure.sh ci-report <dir> prints the tables again).
#
# Arguments after "clean" go to CMake's configure step, e.g. another unity batch size:
#   bench/build/measure.sh clean -DOZMIRA_UNITY_BATCH_SIZE=32   (or -DOZMIRA_UNITY_BUILD=OFF)
# CC and CXX name another compiler for it (default clang 14, as the default preset; the gcc
# preset's: CC=gcc CXX=g++).
#
# CPU seconds (user + system) barely move when other work shares the machine; wall time does, so
# it is shown but not the figure to compare. JOBS sets the build's parallelism (default 3).
#
# Figures from machines or loads that differ compare as multiples of a fixed reference compile (a
# file of the standard library and Asio only, g++ -O2 -g1) timed in the same run: "build CPU
# seconds per thousand lines, in reference compiles".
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

# CPU seconds (user + system) of one reference compile, on the CPUs given (taskset list, or "").
reference_compile() {
  local dir cpus=$1
  dir=$(mktemp -d)
  cat >"$dir/reference.cpp" <<'REFERENCE'
// The reference compile: the standard library and Asio's coroutine machinery, nothing of ours.
#include <algorithm>
#include <boost/asio.hpp>
#include <chrono>
#include <map>
#include <string>
#include <vector>
namespace net = boost::asio;
net::awaitable<int> tick(int n) {
    net::steady_timer timer(co_await net::this_coro::executor);
    std::map<std::string, std::vector<int>> seen;
    for (int i = 0; i < n; ++i) {
        timer.expires_after(std::chrono::milliseconds(1));
        co_await timer.async_wait(net::use_awaitable);
        seen[std::to_string(i % 7)].push_back(i);
    }
    co_return static_cast<int>(seen.size());
}
net::awaitable<void> serve(net::ip::tcp::acceptor acceptor) {
    for (;;) {
        auto socket = co_await acceptor.async_accept(net::use_awaitable);
        std::string line;
        co_await net::async_read_until(socket, net::dynamic_buffer(line), '\n', net::use_awaitable);
        std::reverse(line.begin(), line.end());
        co_await net::async_write(socket, net::buffer(line), net::use_awaitable);
    }
}
int main() {
    net::io_context io;
    net::co_spawn(io, tick(3), net::detached);
    net::co_spawn(io, serve(net::ip::tcp::acceptor(io, {net::ip::tcp::v4(), 0})), net::detached);
    io.run_for(std::chrono::milliseconds(10));
}
REFERENCE
  /usr/bin/time -f "%U %S" -o "$dir/time" ${cpus:+taskset -c "$cpus"} \
    g++ "${flags[@]}" -c "$dir/reference.cpp" -o "$dir/reference.o"
  awk '{ printf "%.2f\n", $1 + $2 }' "$dir/time"
  rm -rf "$dir"
}

# Sum of step durations (seconds) in a ninja log, compile steps and link steps apart.
ninja_split() {
  [[ -f $1 ]] || { echo "0 0"; return; }
  awk 'NR > 1 { d = ($2 - $1) / 1000; if ($4 ~ /\.o$/) c += d; else if ($4 !~ /\.(ninja|cmake)$/) l += d }
       END { printf "%.1f %.1f\n", c, l }' "$1"
}

# The tables of a finished CI run in DIR (ci, or by hand: measure.sh ci-report DIR).
ci_report() {
  local dir=$1 log=$1/ci.log lines total ref
  read -r lines total ref <"$dir/ci.figures"
  local default_split tsan_split fuzz_split
  default_split=$(ninja_split "$dir/tree/build/ci/.ninja_log")
  tsan_split=$(ninja_split "$dir/tree/build/tsan/.ninja_log")
  fuzz_split=$(ninja_split "$dir/tree/build/fuzz/.ninja_log")
  grep '^== time: ' "$log" | sed 's/^== time: //' |
    awk -v lines="$lines" -v total="$total" -v ref="$ref" \
        -v dsplit="$default_split" -v tsplit="$tsan_split" -v fsplit="$fuzz_split" '
    function show(name, w, c) { printf "| %-36s | %6.0f | %6.0f | %4.0f%% |\n", name, w, c, 100 * w / total }
    function split_build(name, w, c, sp,    p, part) {
      split(sp, p, " ")
      if (p[1] + p[2] == 0) { show(name, w, c); return }
      part = p[2] / (p[1] + p[2])
      show(name ": compile", w * (1 - part), c * (1 - part)); show(name ": link", w * part, c * part)
    }
    {
      n = split($0, f, ": "); name = f[1]
      match(f[2], /[0-9]+ s wall/); w = substr(f[2], RSTART, RLENGTH) + 0
      match(f[2], /[0-9.]+ s CPU/); c = substr(f[2], RSTART, RLENGTH) + 0
      names[++count] = name; wall[name] = w; cpu[name] = c
      if (name == "C++ build") build_cpu = c
    }
    END {
      print "| stage                                |  wall s |  CPU s | share |"
      print "|---|---:|---:|---:|"
      for (i = 1; i <= count; i++) {
        k = names[i]
        if (k == "C++ build") split_build(k, wall[k], cpu[k], dsplit)
        else if (k == "ThreadSanitizer build") split_build(k, wall[k], cpu[k], tsplit)
        else if (k == "fuzz build") split_build(k, wall[k], cpu[k], fsplit)
        else show(k, wall[k], cpu[k])
        sum += wall[k]
      }
      show("setup and the rest", total - sum, 0)
      printf "total: %.0f s wall (%.1f min): %.2f min per 10k lines of C++ (%d lines)\n", total, total / 60, total / 60 / (lines / 10000), lines
      printf "reference compile: %.1f CPU s; the C++ build: %.1f CPU s per thousand lines = %.2f reference compiles\n", ref, build_cpu / (lines / 1000), build_cpu / (lines / 1000) / ref
    }'
  echo "-- the slowest tests (default preset, wall s)"
  sed -n '/^== C++ tests/,/^== time: C++ tests/p' "$log" | sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .*Passed *\([0-9.]*\) sec$/\2 \1/p; s/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .*Failed *\([0-9.]*\) sec$/\2 \1 (FAILED)/p' |
    sort -rn | head -15
  grep -E '^[0-9]+% tests passed|tests failed out of' "$log" || true
}

ci() {
  local cpus=${CPUS-0,1} dir log ref_before ref_after start end lines
  dir=${KEEP:-$(mktemp -d)}
  lines=$(lines_of_cpp)
  git clone -q "$root" "$dir/tree"
  if [[ -d $root/node_modules ]]; then
    ln -s "$(readlink -f "$root/node_modules")" "$dir/tree/node_modules"
    # Installed already: the lock file must not look newer, or scripts/setup would reinstall them.
    [[ ! -f $root/node_modules/.package-lock.json ]] ||
      touch -r "$root/node_modules/.package-lock.json" "$dir/tree/package-lock.json"
  fi
  log=$dir/ci.log
  echo "== CI run (scripts/test) of $(git rev-parse --short HEAD) in $dir/tree on CPUs ${cpus:-all}, compiler cache off ($lines lines of C++)"
  ref_before=$(reference_compile "$cpus")
  start=$(date +%s.%N)
  (cd "$dir/tree" && CCACHE_DISABLE=1 OZMIRA_JOBS=${JOBS:-2} ${cpus:+taskset -c "$cpus"} scripts/test) >"$log" 2>&1 ||
    echo "CI run FAILED: see $log"
  end=$(date +%s.%N)
  ref_after=$(reference_compile "$cpus")
  echo "$lines $(echo "$end - $start" | bc) $(echo "($ref_before + $ref_after) / 2" | bc -l)" >"$dir/ci.figures"
  ci_report "$dir"
  [[ -n ${KEEP:-} ]] || rm -rf "$dir"
}

clean() {
  local dir times
  dir=$(mktemp -d)
  times=$dir/times.log
  : >"$times"
  echo "== clean build of the default preset, -j$jobs, compiler cache off ($(lines_of_cpp) lines of C++)${*:+, $*}"
  CCACHE_DISABLE=1 cmake -S . -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER="${CC:-clang-14}" -DCMAKE_CXX_COMPILER="${CXX:-clang++-14}" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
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
  ci) ci ;;
  ci-report) ci_report "${2:?usage: $0 ci-report DIR}" ;;
  all) records; clean ;;
  *) echo "usage: $0 [records|clean|ci|all]"; exit 2 ;;
esac
