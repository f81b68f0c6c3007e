#!/usr/bin/env bash
# Renders a held chord through a VST3 instrument in Debian's Ardour, headless:
#   run_in_ardour.sh BUNDLE PLUGIN_NAME OUT.wav [SECONDS] [NOTES]
# NOTES: the chord's MIDI keys, comma-separated (default 57,60,64,69: A minor);
# "none" sends no note at all.
# Makes a private HOME in a temporary folder, installs the bundle into its
# ~/.vst3, lets Ardour's scanner cache it, then has ardour7-lua create a session
# with a MIDI track holding the instrument, a note generator before it, and
# export the session to a 32-bit float WAV, which is copied to OUT.wav.
# ORL_ARDOUR_SCENARIO=learned-move plays a learned controller's move instead
# (learned_move_kept.lua: control change 20 bound to Balance by the default
# MIDI map, the session saved and opened again); the chord is then not sent.
# Exit status: 0 when OUT.wav was written, 77 when Ardour or the bundle is
# missing (the caller skips), anything else on failure.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [[ $# -lt 3 ]]; then
  echo "usage: $0 BUNDLE PLUGIN_NAME OUT.wav [SECONDS] [NOTES]" >&2
  exit 2
fi
bundle="$1" name="$2" out="$3" seconds="${4:-2}" notes="${5:-57,60,64,69}"
[[ "$notes" == none ]] && notes=""
if [[ ! "$notes" =~ ^[0-9,]*$ ]]; then
  echo "NOTES must be MIDI keys separated by commas, or none" >&2
  exit 2
fi
scanner=/usr/lib/ardour7/ardour-vst3-scanner
run_timeout="${ORL_ARDOUR_TIMEOUT:-90}"

lua_tool="$(command -v ardour7-lua || true)"
if [[ -z "$lua_tool" || ! -x "$scanner" ]]; then
  echo "SKIP: Ardour 7 (ardour7-lua and its VST3 scanner) is not installed"
  exit 77
fi
if [[ ! -d "$bundle" ]]; then
  echo "SKIP: no bundle at $bundle (not built yet)"
  exit 77
fi
bundle="$(cd "$bundle" && pwd)"

work="$(mktemp -d "${TMPDIR:-/tmp}/orl-ardour.XXXXXX")"
if [[ -z "${ORL_ARDOUR_KEEP:-}" ]]; then
  trap 'rm -rf "$work"' EXIT
else
  echo "keeping $work"
fi
home="$work/home"
mkdir -p "$home/.vst3" "$home/.config/ardour7/scripts" "$home/.config/ardour7/export" "$work/out"
sed "s/^local chord = {.*}/local chord = { $notes }/" "$here/orlune_test_chord.lua" \
  >"$home/.config/ardour7/scripts/orlune_test_chord.lua"
session_script="$here/render_chord.lua"
# What a run prints when all of it is done; a scenario that opens its session
# again does so in a second process.
done_line="^ORL-HOST: exported"
reopen=0
if [[ "${ORL_ARDOUR_SCENARIO:-}" == learned-move ]]; then
  session_script="$here/learned_move_kept.lua"
  done_line="^ORL-HOST: balance reopened"
  reopen=1
  cp "$here/orlune_test_controller.lua" "$home/.config/ardour7/scripts/"
  mkdir -p "$home/.config/Orlune"
  printf '%s\n' '{"format": "com.orlune.midi-map", "kind": "midi-map", "version": 1,' \
    '"assignments": [{"cc": 20, "paramIdx": 5, "paramName": "Balance"}]}' \
    >"$home/.config/Orlune/default-midi-map.olm"
fi
cp "$here/OrluneTest32f.format" "$here/OrluneTest32f.preset" "$home/.config/ardour7/export/"
# cp -a keeps the bundle's times, so the scanner's cache written next is newer
# than the bundle and Ardour trusts it.
installed="$home/.vst3/$(basename "$bundle")"
cp -a "$bundle" "$installed"
# A bundle built moments ago can share its second with the cache written next,
# and Ardour then takes the cache as stale; date the copy a minute back.
find "$installed" -exec touch -h -d "@$(( $(date +%s) - 60 ))" {} +

# Ardour is not built with sanitizers and cannot load a bundle that is; the
# test build makes a plain copy of the bundles for this harness.
if ldd "$installed"/Contents/*-linux/*.so 2>/dev/null | grep -q 'libasan\|libtsan'; then
  echo "FAIL: $bundle is built with sanitizers; Ardour cannot load it"
  exit 1
fi

export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
export XDG_DATA_HOME="$home/.local/share" TMPDIR="$work"
unset ARDOUR_CONFIG_PATH ARDOUR_DATA_PATH DISPLAY
# The host's own exit-time leaks and sanitizer settings meant for our tests do not apply here.
unset ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS LD_PRELOAD

echo "== scanning $installed"
scan_log="$work/scan.log"
LD_LIBRARY_PATH=/usr/lib/ardour7 timeout -k 5 60 "$scanner" "$installed" >"$scan_log" 2>&1
scan_status=$?
cat "$scan_log"
if [[ $scan_status -ne 0 ]] || ! grep -q "Found Plugin: $name\$" "$scan_log"; then
  echo "FAIL: the scanner did not report \"$name\" in $bundle (status $scan_status)"
  exit 1
fi

# ardour7-lua sometimes aborts while tearing the session down after its work is
# done, so a run is judged by what it printed and wrote, not by its exit status.
# A run that ended by a signal or by the timeout before the file was written is
# tried again in a fresh session folder, from the home folder as the scan left
# it: a run that crashed may have left state there that trips the next one.
clean_home="$work/home-after-scan"
cp -a "$home" "$clean_home" || exit 1
for attempt in 1 2 3; do
  if [[ $attempt -gt 1 ]]; then
    rm -rf "$home" && cp -a "$clean_home" "$home" || exit 1
  fi
  session="$work/session-$attempt"
  wav="$work/out/chord-$attempt.wav"
  log="$work/ardour-$attempt.log"
  echo "== ardour7-lua, attempt $attempt"
  start=$SECONDS
  timeout -k 10 "$run_timeout" "$lua_tool" "$session_script" \
    "$session" "$name" "$work/out" "chord-$attempt" "$seconds" >"$log" 2>&1 </dev/null
  status=$?
  if [[ $reopen == 1 ]] && grep -q "^ORL-HOST: saved" "$log"; then
    echo "== ardour7-lua exited with status $status; the session is opened again" >>"$log"
    timeout -k 10 "$run_timeout" "$lua_tool" "$session_script" "$session" "$name" reopen >>"$log" 2>&1 </dev/null
    status=$?
  fi
  grep -v "^\s*$" "$log"
  echo "== ardour7-lua exited with status $status after $((SECONDS - start)) s"
  if grep -q "$done_line" "$log" && [[ -s "$wav" ]]; then
    cp "$wav" "$out" || exit 1
    echo "wrote $out"
    exit 0
  fi
  if grep -q "^ORL-HOST: FAIL" "$log"; then
    exit 1
  fi
  if [[ $status -lt 124 ]]; then
    echo "FAIL: ardour7-lua ended without exporting"
    exit 1
  fi
  echo "ardour7-lua was stopped (status $status) before the file was written"
done
echo "FAIL: no export after three runs"
exit 1
