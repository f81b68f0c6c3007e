#!/usr/bin/env bash
# Builds plain (unsanitized, Release) copies of VST3 bundles for the Ardour tests:
#   build_plain_bundles.sh SOURCE_DIR BUILD_DIR GENERATOR TARGET...
# Does nothing when Ardour is not installed, since those tests then skip.
set -euo pipefail
source_dir="$1" build_dir="$2" generator="$3"
shift 3
if ! command -v ardour7-lua >/dev/null; then
  echo "Ardour is not installed: no plain bundles needed"
  exit 0
fi
# The sanitizer settings of the calling test run do not apply to this build.
unset ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS
cmake -S "$source_dir" -B "$build_dir" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
  -DORL_SANITIZE= -DORL_BUILD_BENCH=OFF -DORL_BUILD_TESTS=ON >/dev/null
cmake --build "$build_dir" --parallel 2 --target "$@"
