#!/usr/bin/env bash
# Installs what is missing, builds everything, runs the whole test suite, and checks that the
# fuzz configuration still builds (scripts/fuzz-check.sh).
#   scripts/check.sh [build-folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
jobs=$(nproc)
# Let ccache share results between checkouts in different folders.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

"$root/scripts/setup-deps.sh"
# A warning fails the check, so none lands.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUITE_WARNINGS_AS_ERRORS=ON
cmake --build "$build" --parallel "$jobs"
(cd "$build" && ctest --output-on-failure --parallel "$jobs" --timeout 600)
# The fuzz configuration (clang) is a tree of its own; a quick check that it still builds.
"$root/scripts/fuzz-check.sh" "$build-fuzz"
