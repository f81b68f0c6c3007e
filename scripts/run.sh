#!/usr/bin/env bash
# The main job: install what is missing, build every target in Release, install
# the VST3 bundle into ~/.vst3 and render a short demo phrase through it with
# the offline host into a WAV file.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/bootstrap.sh"

build="$root/build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "${ORL_JOBS:-$(nproc)}"
echo "Built every target in $build"

bundle="$build/Orlune.vst3"
if [[ ! -d "$bundle" ]]; then
  echo "The Orlune VST3 bundle is not built yet: nothing to install or render."
  exit 0
fi

# Replace an older copy as a whole, so no file of a previous build lingers.
vst3_dir="${HOME:?HOME must be set to install the bundle}/.vst3"
mkdir -p "$vst3_dir"
rm -rf "$vst3_dir/Orlune.vst3"
cp -a "$bundle" "$vst3_dir/"
echo "Installed $vst3_dir/Orlune.vst3"

demo="$build/orlune-demo.wav"
# The plug-in reports missing MIDI devices on stderr (none on a build machine):
# keep that in a log and show it only when rendering fails.
demo_log="$build/orlune-demo.log"
if ! summary="$("$build/tools/orlune-host" "$vst3_dir/Orlune.vst3" --out "$demo" 2>"$demo_log")"; then
  cat "$demo_log" >&2
  echo "Rendering the demo phrase failed" >&2
  exit 1
fi
echo "$summary"
# orlune-host prints "FILE: N frames at R Hz, peak P, RMS R".
levels="${summary##*, peak }"
echo "Demo phrase rendered to $demo (peak ${levels%%, RMS *}, RMS ${levels##*RMS })"
