#!/usr/bin/env bash
# Puts the cost per voice of our tone engines' plain voice next to amsynth's, measured
# on this machine in one run: orl_bench's BM_ToneEngines and tools/peer_bench's amsynth
# host take turns, three rounds, both pinned to one core. Prints a summary table at the end.
#
# Installs the project's packages, amsynth and the DSSI headers if missing, and builds the
# amsynth host into build-peer/. Takes our bench from build/bench/orl_bench where a Release
# build has it, else builds it in build-peer/orlune.
# Environment: PEER_CPU (core to pin to, default 3), PEER_ROUNDS (default 3),
# PEER_SECONDS and PEER_REPETITIONS (amsynth's measured seconds and repetitions, 4 and 7; our
# bench runs as many repetitions). On a shared machine the fastest repetition is the steadier
# figure: the table gives it beside the median.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cpu="${PEER_CPU:-3}"
rounds="${PEER_ROUNDS:-3}"
seconds="${PEER_SECONDS:-4}"
repetitions="${PEER_REPETITIONS:-7}"

# The project's packages (for our bench), and amsynth: Debian's brings a DSSI plug-in (no LV2
# bundle); dssi-dev brings dssi.h and ladspa.h.
bash "$root/scripts/bootstrap.sh" amsynth dssi-dev jq

out="$root/build-peer"
mkdir -p "$out"

# Our bench from the Release build in build/ where it has one, else built here.
orl_bench="$root/build/bench/orl_bench"
if [[ ! -x "$orl_bench" ]]; then
  cmake -S "$root" -B "$out/orlune" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORL_BUILD_TESTS=OFF -DORL_BUILD_BENCH=ON
  cmake --build "$out/orlune" --parallel "$(nproc)" --target orl_bench
  orl_bench="$out/orlune/bench/orl_bench"
fi
peer="$out/amsynth_dssi_bench"
g++ -O2 -std=c++20 -Wall -Wextra "$root/tools/peer_bench/amsynth_dssi_bench.cpp" -o "$peer" -ldl

# amsynth writes its settings and a bank under the home folder when it loads: give it one of
# its own, so the run neither touches nor depends on the user's.
peer_home="$out/home"
mkdir -p "$peer_home/.config" "$peer_home/.local/share"
run_peer() {
  HOME="$peer_home" XDG_CONFIG_HOME="$peer_home/.config" XDG_DATA_HOME="$peer_home/.local/share" \
    taskset -c "$cpu" "$peer" "$@"
}

# Our bench: 2 tones x voices_per_tone voices; amsynth: the same voice counts, one instance.
our_filter='BM_ToneEngines/os:1/voices_per_tone:(0|8|24)/kind:0$'
peer_voices=(0 16 48)

echo "== amsynth patch, and a check of what it does"
run_peer --check "${peer_voices[@]}"

for ((r = 1; r <= rounds; r++)); do
  echo
  echo "== round $r/$rounds: orl_bench (core $cpu)"
  taskset -c "$cpu" "$orl_bench" --benchmark_filter="$our_filter" --benchmark_repetitions="$repetitions" \
    --benchmark_out="$out/orlune-round$r.json" --benchmark_out_format=json
  echo
  echo "== round $r/$rounds: amsynth (core $cpu)"
  run_peer --seconds "$seconds" --repetitions "$repetitions" "${peer_voices[@]}" \
    | sed -n '/warm-up/,$p' | tee "$out/amsynth-round$r.txt"
done

# One of our counters over a round's repetitions: their median, or the fastest (the smallest
# CPU time per voice, the largest real-time multiple).
our_counter() { # round voices_per_tone counter median|min
  local name="BM_ToneEngines/os:1/voices_per_tone:$2/kind:0"
  if [[ $4 == median ]]; then
    jq -r --arg name "${name}_median" --arg c "$3" '.benchmarks[] | select(.name == $name) | .[$c]' \
      "$out/orlune-round$1.json"
  else
    jq -r --arg name "$name" --arg c "$3" \
      '[.benchmarks[] | select(.name == $name and .run_type == "iteration") | .[$c]]
       | if $c == "rt_multiple" then max else min end' "$out/orlune-round$1.json"
  fi
}
peer_field() { # round voices field
  sed -n "s/^summary voices=$2 .*\\b$3=\\([0-9.]*\\).*/\\1/p" "$out/amsynth-round$1.txt"
}

echo
echo "== CPU microseconds per voice per second of audio (48 kHz, 64-sample blocks, plain voice)"
echo "   Orlune: orl_bench's us_per_voice_per_s (2 tones x voices_per_tone voices); the silent cost"
echo "   is not taken off. amsynth: with its silent cost taken off, (cpu(N) - cpu(0)) / N."
echo "   $repetitions repetitions each: the median, and the fastest. Row 'silent': CPU us per audio"
echo "   second, no voice."
printf '%-6s %-7s %14s %14s %14s %14s\n' round voices Orlune-median amsynth-median Orlune-fastest amsynth-fastest
for ((r = 1; r <= rounds; r++)); do
  awk -v r="$r" -v a="$(our_counter "$r" 0 rt_multiple median)" -v b="$(peer_field "$r" 0 cpu_us_per_s)" \
    -v c="$(our_counter "$r" 0 rt_multiple min)" \
    'BEGIN { printf "%-6s %-7s %14.0f %14.0f %14.0f %14s\n", r, "silent", 1e6 / a, b, 1e6 / c, "-" }'
  for n in 16 48; do
    awk -v r="$r" -v n="$n" -v a="$(our_counter "$r" $((n / 2)) us_per_voice_per_s median)" \
      -v b="$(peer_field "$r" "$n" us_per_voice_per_s_net)" \
      -v c="$(our_counter "$r" $((n / 2)) us_per_voice_per_s min)" \
      -v d="$(peer_field "$r" "$n" us_per_voice_per_s_net_min)" \
      'BEGIN { printf "%-6s %-7s %14.0f %14.0f %14.0f %14.0f\n", r, n, a, b, c, d }'
  done
done
