#!/usr/bin/env bash
# Builds TARGET (kestran or murvel) in the benchmarks' own release build,
# build-bench/, and prints the program's path.  The build/ folder is left
# as it is.
#   bench/build.sh TARGET
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j "$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)" --target "$1" >/dev/null
echo "$PWD/build-bench/$1"
