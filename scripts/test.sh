#!/usr/bin/env bash
# Builds every test with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# them through CTest; then runs the cross-thread tests (names containing
# "Concurrent") again under ThreadSanitizer, and the SysEx decoder fuzzers for a
# bounded time.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Each phase's time since the start, so that a slow run shows where it went.
phase() { echo "test.sh: $1 after ${SECONDS} s"; }
bash "$root/scripts/bootstrap.sh"
phase "the packages"
jobs="$(nproc)"

# Line tables are all the sanitizers' reports need; full debug information
# made the build about a third slower.
flags="-O2 -g1 -DNDEBUG"

asan="$root/build-test"
cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
  -DORL_SANITIZE=address,undefined -DORL_BUILD_BENCH=OFF
cmake --build "$asan" --parallel "$jobs"
phase "the sanitizer build"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
ctest --test-dir "$asan" --output-on-failure --parallel "$jobs" || status=1
phase "the sanitizer tests"
# The editor page's own logic (node's built-in test runner).
node --test "$root/tests/editor/web/" || status=1

tsan="$root/build-tsan"
cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
  -DORL_SANITIZE=thread -DORL_BUILD_BENCH=OFF
# Only the suites that hold cross-thread tests, and of them only the files
# that hold such tests (tests/CMakeLists.txt).
cmake --build "$tsan" --parallel "$jobs" --target orl_platform_tests orl_framework_tests \
  orl_effects_tests orl_params_tests orl_instrument_tests orl_vst3_tests orl_library_tests orl_standalone_tests
phase "the thread sanitizer build"
export TSAN_OPTIONS=halt_on_error=1
ctest --test-dir "$tsan" --output-on-failure --parallel "$jobs" -R Concurrent || status=1
phase "the thread sanitizer tests"

bash "$root/scripts/fuzz.sh" 20 || status=1
phase "the fuzzers"

exit "$status"
