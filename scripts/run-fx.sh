#!/usr/bin/env bash
# Builds Orlune-FX in Release (with its UI helper and editor page) and starts
# it; the arguments go to the program (--no-io, --screenshot PATH, --help). For sound
# it needs a running JACK server, or PulseAudio or ALSA: choose the driver and
# the devices in File > Preferences... (Ctrl+,).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/bootstrap.sh"

build="$root/build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORL_BUILD_TESTS=OFF -DORL_BUILD_BENCH=OFF
cmake --build "$build" --parallel "${ORL_JOBS:-$(nproc)}" --target orlune-fx
program="$build/Orlune-FX/$(uname -m)-linux/Orlune-FX"
echo "Starting $program"
exec "$program" "$@"
