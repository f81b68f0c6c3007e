#!/usr/bin/env bash
# Builds the MKS-80 decoder and dump-file fuzzers, and those of the host state chunk and patch files,
# with clang (libFuzzer, ASan, UBSan) and runs each one for a bounded time. Exits non-zero when a
# fuzzer finds a crash or a broken invariant. Usage: scripts/fuzz.sh [seconds per fuzzer, default 30]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-30}"
build="$root/build-fuzz"

CC=clang CXX=clang++ cmake -S "$root/fuzz/mks80" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel 3
files_build="$root/build-fuzz-files"
CC=clang CXX=clang++ cmake -S "$root/fuzz/files" -B "$files_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$files_build" --parallel 3

# Seeds: one well-formed frame of each kind, so that the fuzzers start deep inside.
corpus="$build/seeds"
rm -rf "$corpus" && mkdir -p "$corpus"
printf '\xF0\x41\x36\x00\x20\x20\x02\x18\x64\xF7' >"$corpus/ipr"
printf '\xF0\x41\x36\x00\x20\x40\x01\x02\x32\x18\x10\xF7' >"$corpus/ipr-two"
printf '\xF0\x41\x35\x00\x20\x30\x01\x01\x41\x32\x00\x02\x02\x32\x01\x32\x32\x01\x01\x32\x00\x32\xF7' >"$corpus/apr-patch"
{ printf '\xF0\x41\x35\x00\x20\x20\x01'; head -c 48 /dev/zero; printf '\xF7'; } >"$corpus/apr-tone"
printf '\xF0\x41\x41\x00\x20\x4D\x4B\x53\x2D\x38\x30\x00\xF7' >"$corpus/rqf"
printf '\xF0\x41\x43\x00\x20\xF7' >"$corpus/ack"
{ printf '\xF0\x41\x42\x00\x20'; head -c 248 /dev/zero; printf '\x00\xF7'; } >"$corpus/dat"
cp "$root/tests/hardware/data/dump-3dat-unit0.mid" "$corpus/smf"
printf '8EFCACD3fw==\n8EFC ACD3\r\nfw' >"$corpus/base64"

# Real states saved by orlune-host (the component chunk without its bypass word) and the factory patches.
patch_seeds="$files_build/patch-seeds"
rm -rf "$patch_seeds" && mkdir -p "$patch_seeds"
find "$root/library/factory" -name '*.olp' -exec cp {} "$patch_seeds/" \;

# The fuzzers run side by side, one a core; each reports once all have ended.
names=()
pids=()
# start NAME BINARY SEEDS MAX_LEN
start() {
  local work="$build/run-$1"
  rm -rf "$work" && mkdir -p "$work/corpus"
  (cd "$work" && exec "$2" -max_total_time="$seconds" -max_len="$4" -print_final_stats=1 "$work/corpus" "$3" \
     >"$work/log" 2>&1) &
  names+=("$1")
  pids+=("$!")
}
for decoder in ipr apr file frames smf base64; do
  start "mks80_fuzz_$decoder" "$build/mks80_fuzz_$decoder" "$corpus" 1200
done
start files_fuzz_state "$files_build/files_fuzz_state" "$root/fuzz/files/seeds/state" 8192
start files_fuzz_patch "$files_build/files_fuzz_patch" "$patch_seeds" 16384
echo "fuzz: ${names[*]} for ${seconds}s each"

status=0
for i in "${!names[@]}"; do
  work="$build/run-${names[$i]}"
  if ! wait "${pids[$i]}"; then
    echo "fuzz: ${names[$i]} FAILED (see $work/log and the crash file in $work)"
    tail -40 "$work/log"
    status=1
  else
    echo "fuzz: ${names[$i]}: $(grep -E "stat::number_of_executed_units" "$work/log" || true)"
  fi
done
exit "$status"
