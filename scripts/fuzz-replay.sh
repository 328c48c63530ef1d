#!/usr/bin/env bash
# Builds every fuzz target in the fuzz configuration (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, libFuzzer) and runs each once over its kept inputs.
#   scripts/fuzz-replay.sh [build-folder]      (default: build-fuzz)
# The same tree serves for fuzzing, e.g. build-fuzz/.../<target> -max_total_time=600 <new-folder> <corpus>.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-fuzz}
jobs=$(nproc)
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKF_BUILD_FUZZERS=ON -DKF_BUILD_TESTS=OFF -DKF_BUILD_BENCHMARKS=OFF
cmake --build "$build" --parallel "$jobs" --target fuzzers
cd "$build"
ctest --output-on-failure --parallel "$jobs" --label-regex fuzz-replay --timeout 600
