#!/usr/bin/env bash
# The benchmark suite: builds a Release tree, starts a private desktop and
# sound server (scripts/testenv.sh on a display from :80 up), and prints the
# figures as a table of medians and ratios, each measured side by side with
# the plain tool it is compared with, in this one run.
#
#   bench/run.sh            everything (about a quarter of an hour)
#   bench/run.sh --quick    fewer rounds, 100 and 1000 processes, a 5 s play
#
# Settings: KELVORIX_BENCH_BUILD (build folder, default build-bench),
# KELVORIX_BENCH_ROUNDS (rounds of each whole-process figure),
# KELVORIX_BENCH_SOUNDFONT (default the system's General MIDI SoundFont),
# KELVORIX_BENCH_BEFORE (the kelvorix binary of an earlier build: its first
# 6 s among the crowd are measured in the same rounds, beside this build's).
# The raw figures stay in BUILD/bench-results.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${KELVORIX_BENCH_BUILD:-$root/build-bench}
rounds=${KELVORIX_BENCH_ROUNDS:-9}
play_seconds=20
play_rounds=3
once_rounds=5
crowd_rounds=9  # the tune's own CPU varies by more than a walk costs: more rounds steady the median
bench_args=()
if [[ ${1:-} == --quick ]]; then
  rounds=${KELVORIX_BENCH_ROUNDS:-3}
  play_seconds=5
  play_rounds=1
  once_rounds=1
  crowd_rounds=3
  bench_args=(--benchmark_filter='/(100|1000)/')
fi
soundfont=${KELVORIX_BENCH_SOUNDFONT:-/usr/share/sounds/sf2/default-GM.sf2}
soundfont=$(readlink -f "$soundfont")
host=kbenchhost.exe  # a name no other test gives its hosts
results=$build/bench-results

say() { echo "bench: $*" >&2; }


for tool in /usr/bin/time fluidsynth pgrep timeout; do
  command -v "$tool" >/dev/null || { say "$tool is missing (scripts/setup.sh installs it)"; exit 1; }
done
[[ -r $soundfont ]] || { say "no SoundFont at $soundfont"; exit 1; }

say "building $build"
mkdir -p "$build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVORIX_TESTS=ON >"$build/bench-cmake.log" 2>&1 ||
  { say "cmake failed (see $build/bench-cmake.log)"; exit 1; }
cmake --build "$build" -j"$(nproc)" --target kelvorix mkmidi host_check_bench slot_check_bench proc_bench sample_memory_bench >"$build/bench-build.log" 2>&1 ||
  { say "build failed (see $build/bench-build.log)"; exit 1; }

# The desktop and the sound server, private to the benchmarks.
export KELVORIX_TESTENV_DIR=${KELVORIX_TESTENV_DIR:-${TMPDIR:-/tmp}/kelvorix-bench-$(id -u)}
export KELVORIX_DISPLAY_MIN=${KELVORIX_DISPLAY_MIN:-80}
testenv=$root/scripts/testenv.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvorix-bench-work-XXXXXX")
started_env=0
cleanup() {
  cd "$root"
  rm -rf "$work"
  if ((started_env)); then bash "$testenv" stop || true; fi
}
trap cleanup EXIT
if ! bash "$testenv" status; then
  bash "$testenv" start
  started_env=1
fi
eval "$(bash "$testenv" env)"
unset KELVORIX_AUDIO
export KELVORIX_SOUNDFONT=$soundfont

# The host folder: the host's executable beside the player's folder, which
# holds the program and its music.
mkdir -p "$work/music" "$results"
: >"$work/$host"
cp "$build/kelvorix" "$work/music/kelvorix"
before_crowd=()
if [[ -n ${KELVORIX_BENCH_BEFORE:-} ]]; then
  cp "$KELVORIX_BENCH_BEFORE" "$work/music/kelvorix-before"
  before_crowd=("before=./kelvorix-before demo.mid 100 100")
fi
"$build/tests/fixtures/mkmidi" demo "$work/music/demo.mid"
"$build/tests/fixtures/mkmidi" tone "$work/music/tone.mid" --ms 3000
cd "$work/music"
pactl set-sink-volume out 100% >/dev/null
tool=$build/bench/proc_bench

say "host check in the process (Google Benchmark; starts up to 20000 processes)"
timeout 1800 "$build/bench/host_check_bench" "${bench_args[@]}" \
  --benchmark_out="$results/host_check.json" --benchmark_out_format=json >"$results/host_check.txt"

say "the player slot's check of every tick, and a claim (Google Benchmark)"
"$build/bench/slot_check_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$results/slot_check.json" --benchmark_out_format=json >"$results/slot_check.txt"

# The player loads samples only when a preset first plays them with FluidSynth
# 2.4.4 and later (earlier releases tick with some SoundFonts that way), and
# the whole SoundFont otherwise: fluidsynth is given the same loading, so that
# both hold the same sample data.
fluid_version=$(fluidsynth --version 2>/dev/null | sed -n 's/^FluidSynth runtime version \([0-9.]*\).*/\1/p')
on_demand=0
if [[ -n $fluid_version && $(printf '%s\n' 2.4.4 "$fluid_version" | sort -V | head -n1) == 2.4.4 ]]; then on_demand=1; fi
fluid_loading=(-o "synth.dynamic-sample-loading=$on_demand")
say "FluidSynth $fluid_version: samples on demand $on_demand on both sides"

say "CPU time and peak memory of ${play_seconds} s of playing, against fluidsynth -ni"
exec -a "$host" sleep 100000 &
host_pid=$!
rm -f "$results"/play-*.txt
for ((r = 0; r < play_rounds; r++)); do
  /usr/bin/time -v -o "$results/play-kelvorix-$r.txt" \
    timeout -s TERM "$play_seconds" ./kelvorix demo.mid 100 100 2>/dev/null || true
  /usr/bin/time -v -o "$results/play-fluidsynth-$r.txt" \
    timeout -s TERM "$play_seconds" fluidsynth -ni "${fluid_loading[@]}" -a pulseaudio "$soundfont" demo.mid >/dev/null 2>&1 || true
done

say "CPU time of the demo tune played once into the null sink, against fluidsynth -F rendering it"
# The same sample loading on both sides (fluid_loading, above).
rm -f "$results"/once-*.txt
for ((r = 0; r < once_rounds; r++)); do
  /usr/bin/time -v -o "$results/once-kelvorix-$r.txt" \
    ./kelvorix demo.mid 100 100 0 '!2147483647' 2>/dev/null || true
  /usr/bin/time -v -o "$results/once-fluidsynth-$r.txt" \
    fluidsynth -ni "${fluid_loading[@]}" -F "$work/render.wav" "$soundfont" demo.mid >/dev/null 2>&1 || true
done

say "the sequencer's CPU against fluidsynth -F with one OpenMP thread, a quiet song, and where a WAV render starts"
seq_programs=("kelvorix=$build/kelvorix")
if [[ -n ${KELVORIX_BENCH_BEFORE:-} ]]; then seq_programs+=("before=$KELVORIX_BENCH_BEFORE"); fi
/usr/bin/python3 "$root/bench/sequencer_bench.py" "$once_rounds" "$build/tests/fixtures/mkmidi" "$soundfont" \
  "${seq_programs[@]}" >"$results/sequencer.txt"

say "start to the first audible sample, from the null sink's monitor"
"$tool" first-sound "$rounds" out.monitor \
  "kelvorix=./kelvorix tone.mid 100 100" \
  "kelvorix-exact=env KELVORIX_LOOP=exact ./kelvorix tone.mid 100 100" \
  "fluidsynth=fluidsynth -ni ${fluid_loading[*]} -a pulseaudio $soundfont tone.mid" >"$results/first_sound.txt"
kill "$host_pid" 2>/dev/null || true
wait "$host_pid" 2>/dev/null || true

say "pass lengths of a looped range, the timer's loop beside KELVORIX_LOOP=exact"
KELVORIX_SOUNDFONT=/usr/share/sounds/sf2/TimGM6mb.sf2 \
  /usr/bin/python3 "$root/bench/loop_bench.py" "$build/kelvorix" "$build/tests/fixtures/mkmidi" >"$results/loops.txt"

say "the seam of a hand-over from one tune to another, with FluidR3_GM when it is installed"
/usr/bin/python3 "$root/bench/hand_over_bench.py" 5 "kelvorix=$build/kelvorix" >"$results/hand_over.txt"

say "peak memory and the first sound with only the song's samples, against the whole SoundFont, with FluidR3_GM when it is installed"
sample_font=/usr/share/sounds/sf2/FluidR3_GM.sf2
[[ -r $sample_font ]] || sample_font=$soundfont
"$build/bench/sample_memory_bench" "$sample_font" demo.mid "$rounds" >"$results/sample_memory.txt"

say "a new copy's first 6 s among 2000 processes that started 6 s before it, against a plain scan every 120 ms"
KELVORIX_AUDIO=null "$tool" crowd-cpu "$crowd_rounds" 2000 6 "$host" \
  "kelvorix=./kelvorix demo.mid 100 100" "${before_crowd[@]}" \
  "scan=$tool scan-every 120" >"$results/crowd_cpu.txt"

say "the player's ends: the host's end, and a new copy's start"
"$tool" host-end "$rounds" "$host" ./kelvorix demo.mid 100 100 >"$results/ends.txt"
"$tool" takeover "$rounds" "$host" ./kelvorix demo.mid 100 100 >>"$results/ends.txt"
env -u DISPLAY "$tool" takeover "$rounds" "$host" ./kelvorix demo.mid 100 100 |
  sed 's/^takeover /takeover-no-display /' >>"$results/ends.txt"

say "wall time of the modes without music, against pgrep"
"$tool" wall "$((rounds * 3))" \
  "exit=./kelvorix exit" \
  "nil=./kelvorix nil 50 50" \
  "pgrep=pgrep -x kelvorix" >"$results/wall.txt"
pactl set-sink-volume out 100% >/dev/null

say "nil and exit in game folders of 0 to 50000 files marked executable"
big_folder=("kelvorix=$build/kelvorix")
[[ -n ${KELVORIX_BENCH_BEFORE:-} ]] && big_folder+=("before=$KELVORIX_BENCH_BEFORE")
/usr/bin/python3 "$root/bench/big_folder_bench.py" "$rounds" "${big_folder[@]}" >"$results/big_folder.txt"

python3 "$root/bench/summarize.py" "$results" "$play_seconds" | tee "$results/table.md"
echo
echo "Loading only the song's samples ($(basename "$sample_font"), demo tune, medians of $rounds):"
cat "$results/sample_memory.txt"
echo
echo "Wall time in game folders of N files marked executable (medians of $rounds):"
cat "$results/big_folder.txt"
