#!/usr/bin/env bash
# Installs the Debian packages that building and testing Orlune need.
# Idempotent: does nothing when every package is already installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  googletest libgtest-dev libbenchmark-dev
  nlohmann-json3-dev juce-modules-source-data
  # The hardware link's direct MIDI ports (RtMidi over ALSA or JACK)
  librtmidi-dev libasound2-dev libjack-jackd2-dev librtaudio-dev
  # The editor's UI helper program (GTK 3 file dialogs, the WebKitGTK web
  # view), XCB to measure the host's window, and a virtual X server for tests
  libgtk-3-dev libwebkit2gtk-4.1-dev libxcb1-dev xvfb xauth
  # GTK 2 in a host's process, as Ardour has it (tests/editor)
  libgtk2.0-0
  # Editor keys handed back to the host's window (Xlib, in the plug-in)
  libx11-dev
  # Tests: a private JACK server, the fuzzers (clang, libFuzzer), locales,
  # node for the editor page's tests, and XTest to press keys in dialogs
  jackd2 clang libclang-rt-14-dev locales nodejs libxtst-dev
  # A test that runs far past its time writes its threads' stacks (tests/support/StackWatchdog.h)
  gdb
  # Debian's Ardour 7: tests play the VST3 bundles in it, headless (tests/host)
  ardour
)
if [[ $# -gt 0 ]]; then
  packages+=("$@")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [[ ${#missing[@]} -gt 0 ]]; then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  echo "bootstrap: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
