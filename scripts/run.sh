#!/usr/bin/env bash
# The main job: install what is missing, build what a user needs in Release
# (the VST3 bundle and the offline host orlune-host; no tests, benchmarks or
# fuzzers), install the bundle into ~/.vst3 and render a short demo phrase
# through it with orlune-host into a WAV file.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/bootstrap.sh"

build="$root/build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORL_BUILD_TESTS=OFF -DORL_BUILD_BENCH=OFF
cmake --build "$build" --parallel "${ORL_JOBS:-$(nproc)}" --target orlune_vst3 orlune-host
echo "Built $build/Orlune.vst3 and $build/tools/orlune-host"

bundle="$build/Orlune.vst3"
# Replace an older copy as a whole, so no file of a previous build lingers.
vst3_dir="${HOME:?HOME must be set to install the bundle}/.vst3"
mkdir -p "$vst3_dir"
rm -rf "$vst3_dir/Orlune.vst3"
cp -a "$bundle" "$vst3_dir/"
echo "Installed $vst3_dir/Orlune.vst3"

demo="$build/orlune-demo.wav"
# The instrument's default master level (-12 dB) lets the demo's chord peak
# above full scale; -16.5 dB leaves headroom.
if ! summary="$("$build/tools/orlune-host" "$vst3_dir/Orlune.vst3" --out "$demo" --param Master=0.45)"; then
  echo "Rendering the demo phrase failed" >&2
  exit 1
fi
echo "$summary"
# orlune-host prints "FILE: N frames at R Hz, peak P, RMS R".
levels="${summary##*, peak }"
peak="${levels%%, RMS *}"
echo "Demo phrase rendered to $demo (peak $peak, RMS ${levels##*RMS })"
if awk -v p="$peak" 'BEGIN { exit !(p >= 1.0) }'; then
  echo "warning: the render clips: its peak $peak is at or above full scale (1.0);" \
       "lower the level with --param Master=VALUE" >&2
fi
