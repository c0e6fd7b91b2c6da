#!/usr/bin/env bash
# scripts/run builds the optimised program the benchmarks measure (the bench preset), with as many
# compile jobs as OZMIRA_JOBS names, and one per core without it, and starts that program.
# The script runs in a tree of its own over stand-ins of cmake, scripts/setup and the program,
# which record what they were asked and start nothing.
set -euo pipefail
run=${1:?usage: run_jobs_test.sh <path of scripts/run>}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/scripts" "$tree/bin" "$tree/build/bench/desktop"
cp "$run" "$tree/scripts/run"
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/setup"
printf '#!/bin/sh\necho "$*" >>"%s/cmake.log"\n' "$tree" >"$tree/bin/cmake"
printf '#!/bin/sh\necho started\n' >"$tree/build/bench/desktop/ozmira_halvo"
chmod +x "$tree/scripts/setup" "$tree/bin/cmake" "$tree/build/bench/desktop/ozmira_halvo"

# check <jobs expected> <env arguments...>
check() {
  local expected=$1
  shift
  rm -f "$tree/cmake.log"
  local out
  out=$(env "$@" PATH="$tree/bin:$PATH" "$tree/scripts/run")
  if [[ $out != *started* ]]; then
    echo "FAIL: the program was not started: $out"
    exit 1
  fi
  if ! grep -qx -- "--preset bench" "$tree/cmake.log" ||
      ! grep -qx -- "--build --preset bench -j $expected --target ozmira_halvo" "$tree/cmake.log"; then
    echo "FAIL ($*): cmake was asked for: $(tr '\n' ';' <"$tree/cmake.log"), not -j $expected"
    exit 1
  fi
}
check 3 OZMIRA_JOBS=3
check "$(nproc)" -u OZMIRA_JOBS
echo "scripts/run builds the bench preset's program with OZMIRA_JOBS jobs, else one per core"
