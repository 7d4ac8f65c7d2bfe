#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer),
# writes their seed corpora with our own builders, and runs each target for a bounded time.
#
#   scripts/fuzz.sh [SECONDS [TARGET...]]
#
# SECONDS is the time of each target (default 60); TARGET names some of them (fuzz_convert,
# fuzz_startup, fuzz_play_range, fuzz_midi_file, fuzz_soundfont_header, fuzz_sample_ranges, fuzz_settings, fuzz_claim; default all). Settings from the environment:
#   KELVORIX_FUZZ_DIR       build folder (default build-fuzz under the project)
#   KELVORIX_FUZZ_PARALLEL  targets run at once (default 3)
#   KELVORIX_FUZZ_RUNS      stop a target after this many executions as well (default: no limit)
#
# Everything lives under the build folder: seeds/TARGET (rewritten on every run), corpus/TARGET
# (what the fuzzer found worth keeping; it grows from run to run), findings/TARGET (inputs that
# failed) and logs/TARGET.log. Exits 1 when any target reports a finding, else 0, after a table
# of executions per target.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KELVORIX_FUZZ_DIR:-$root/build-fuzz}
seconds=${1:-60}
shift || true
parallel=${KELVORIX_FUZZ_PARALLEL:-3}
runs=${KELVORIX_FUZZ_RUNS:-}
all_targets=(fuzz_convert fuzz_startup fuzz_play_range fuzz_midi_file fuzz_soundfont_header fuzz_sample_ranges fuzz_settings
  fuzz_claim)
targets=("$@")
((${#targets[@]})) || targets=("${all_targets[@]}")

say() { echo "fuzz: $*" >&2; }

[[ $seconds =~ ^[1-9][0-9]*$ ]] || { say "SECONDS must be a whole number above 0, not '$seconds'"; exit 2; }
[[ $parallel =~ ^[1-9][0-9]*$ ]] || { say "KELVORIX_FUZZ_PARALLEL must be a whole number above 0"; exit 2; }
[[ -z $runs || $runs =~ ^[1-9][0-9]*$ ]] || { say "KELVORIX_FUZZ_RUNS must be a whole number above 0"; exit 2; }
for t in "${targets[@]}"; do
  [[ " ${all_targets[*]} " == *" $t "* ]] || { say "unknown target '$t' (known: ${all_targets[*]})"; exit 2; }
done

# ---------------------------------------------------------------- build

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DKELVORIX_FUZZ=ON -DKELVORIX_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log" >&2; say "configuring failed"; exit 1; }
cmake --build "$build" --target fuzz_all --parallel "$(nproc)" >/dev/null ||
  { say "building the fuzz targets failed"; exit 1; }
rm -f "$build.configure.log"

# ---------------------------------------------------------------- seed corpora

seeds=$build/seeds
rm -rf "$seeds"
mkdir -p "$seeds"/{fuzz_convert,fuzz_startup,fuzz_play_range,fuzz_midi_file,fuzz_soundfont_header,fuzz_sample_ranges,fuzz_settings,fuzz_claim}

# seed TARGET NAME PRINTF-FORMAT: one seed file, its bytes given as a printf format.
seed() { printf "$3" >"$seeds/$1/$2"; }

# The text-to-integer conversion: numbers at and beyond every bound, both notations.
n=0
for text in 0 7 -0 +12 -2147483648 2147483647 2147483648 -2147483649 00000000002147483647 \
  '$0' '$7fffffff' '$FFFFFFFF' '$80000000' '$000000000FFFFFFFF' '$100000000' \
  '   42' ' -1' '12x' '1 2' '$' '-' '+' '' ' ' '0x10' '--1' '+-1' '$-1'; do
  printf '%s' "$text" >"$seeds/fuzz_convert/$n"
  n=$((n + 1))
done

# Start-up: a situation byte (1 a host runs, 2 a display, 4 the file does not open, 8 a track of
# length 0), then the arguments, separated by NUL bytes.
seed fuzz_startup play-once '\003theme.mid\00080\00070\0000\000!15000'
seed fuzz_startup play-loop '\003theme.mid\00080\00070\000500\0002000'
seed fuzz_startup play-nil '\003theme.mid\000nil\000nil'
seed fuzz_startup play-no-display '\001theme.mid\00080\00070'
seed fuzz_startup open-fails '\007theme.mid\00050\00050'
seed fuzz_startup zero-length '\013theme.mid\00080\00070\0000\000!1'
seed fuzz_startup bad-volume '\003theme.mid\000x1\00070'
seed fuzz_startup bad-range '\003theme.mid\00080\00070\000abc\000!'
seed fuzz_startup missing-file-nil '\003other.mid\000nil'
seed fuzz_startup no-host '\002theme.mid\00080\00070'
seed fuzz_startup save '\001save\0003\000120\000480'
seed fuzz_startup save-unsafe '\001save\000../x\0001'
seed fuzz_startup save-then-play '\003save\000nil\0001'
seed fuzz_startup info '\002info'
seed fuzz_startup info-then-play '\003info\000nil'
seed fuzz_startup exit '\003exit'
seed fuzz_startup nil '\002nil\00040\00060'
seed fuzz_startup nothing '\000'

# The play range: the track length (4 bytes, little endian), argument 4, NUL, argument 5.
seed fuzz_play_range whole '\060\165\000\000'
seed fuzz_play_range once '\060\165\000\0000\000!15000'
seed fuzz_play_range loop '\060\165\000\000500\0002000'
seed fuzz_play_range negative '\060\165\000\000-500\000!-700'
seed fuzz_play_range smallest '\060\165\000\000$80000000\000$7FFFFFFF'
seed fuzz_play_range past-end '\060\165\000\00040000\000!50000'
seed fuzz_play_range bad-end '\060\165\000\0000\000!'
seed fuzz_play_range bad-start '\060\165\000\000abc'
seed fuzz_play_range zero-length '\000\000\000\0000\000!1'
seed fuzz_play_range huge-length '\377\377\377\1770\000!2147483647'

# kelvorix.conf: every key, comments, blanks, repeats, unknown keys and lines that are no setting.
seed fuzz_settings empty ''
seed fuzz_settings every-key 'soundfont = /usr/share/sounds/sf2/default-GM.sf2\naudio = pulseaudio\nloop = exact\n'
seed fuzz_settings comments '# the game ships its own\n\n   # indented\nsoundfont=/g/a#b.sf2\n'
seed fuzz_settings case-and-blanks '\357\273\277  SoundFont\t=\t/g.sf2  \r\nAUDIO=null\r\n'
seed fuzz_settings repeated 'audio = alsa\naudio = null\naudio =\n'
seed fuzz_settings unknown 'volume = 3\n= x\nno equals sign\nloop\n'
seed fuzz_settings no-final-newline 'loop = timer'
seed fuzz_settings control-bytes 'vol\rume = 1\n\033[2J = 2\nloop = exact\n'

# The claim file: both kinds, the bounds of each number, and near misses.
head='kelvorix player slot 1\n'
seed fuzz_claim player "${head}player 4242 1234567\n"
seed fuzz_claim nobody "${head}nobody 1 0\n"
seed fuzz_claim largest "${head}player 4294967295 18446744073709551615\n"
seed fuzz_claim id-too-large "${head}player 4294967296 1\n"
seed fuzz_claim time-too-large "${head}player 1 18446744073709551616\n"
seed fuzz_claim id-zero "${head}player 0 5\n"
seed fuzz_claim no-newline "${head}player 12 5"
seed fuzz_claim trailing "${head}player 12 5\nx"
seed fuzz_claim other-version 'kelvorix player slot 2\nplayer 12 5\n'
seed fuzz_claim empty ''

# The MIDI reader: the fixtures of our builder, whole and broken.
mkmidi=$build/fixtures/mkmidi
[[ -x $mkmidi ]] || mkmidi=$build/tests/fixtures/mkmidi
[[ -x $mkmidi ]] || { say "the fixture builder mkmidi was not built"; exit 1; }
midi=$seeds/fuzz_midi_file
"$mkmidi" tone "$midi/tone.mid" --ms 1500
"$mkmidi" beeps "$midi/beeps.mid" --ms 3000 --every 250
"$mkmidi" demo "$midi/demo.mid"
kinds=$("$mkmidi" 2>&1 | sed -n 's/^KIND is one of://p') || true
[[ -n $kinds ]] || { say "mkmidi names no broken kinds"; exit 1; }
for kind in $kinds; do
  "$mkmidi" broken "$kind" "$midi/broken-$kind.mid"
done
# Words of the format, for the fuzzer's mutations.
cat >"$build/midi.dict" <<'EOF'
"MThd"
"MTrk"
"RIFF"
"RMID"
"data"
"\x00\x00\x00\x06"
"\xff\x51\x03"
"\xff\x2f\x00"
"\xff\x58\x04"
"\xf0"
"\xf7"
"\x7f\xff\xff\xff"
"\xff\xff\xff\x7f"
EOF

# The SoundFont layout check and the sample ranges reader: the layouts of our builder, whole, cut
# and broken, playable ones among them.
mksf2=$build/fixtures/mksf2
[[ -x $mksf2 ]] || mksf2=$build/tests/fixtures/mksf2
[[ -x $mksf2 ]] || { say "the SoundFont layout builder mksf2 was not built"; exit 1; }
"$mksf2" "$seeds/fuzz_soundfont_header"
"$mksf2" "$seeds/fuzz_sample_ranges"
cat >"$build/soundfont.dict" <<'EOF'
"RIFF"
"sfbk"
"DLS "
"LIST"
"INFO"
"sdta"
"pdta"
"smpl"
"phdr"
"pbag"
"pmod"
"pgen"
"inst"
"ibag"
"imod"
"igen"
"shdr"
"\xff\xff\xff\xff"
EOF

# ---------------------------------------------------------------- runs

logs=$build/logs
mkdir -p "$logs"
declare -A result_of
run_target() {
  local t=$1 extra=()
  # Findings of an earlier run are cleared: a run fails on what it finds itself.
  rm -rf "$build/findings/$t"
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  [[ $t == fuzz_midi_file ]] && extra+=(-dict="$build/midi.dict" -max_len=65536)
  [[ $t == fuzz_soundfont_header ]] && extra+=(-dict="$build/soundfont.dict" -max_len=16384)
  [[ $t == fuzz_sample_ranges ]] && extra+=(-dict="$build/soundfont.dict" -max_len=32768)
  [[ -n $runs ]] && extra+=(-runs="$runs")
  # The outer bound ends a target that does not stop by itself.
  timeout --kill-after=30 $((seconds + 300)) \
    "$build/fuzz/$t" "$build/corpus/$t" "$seeds/$t" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$t/" "${extra[@]}" >"$logs/$t.log" 2>&1
  echo $? >"$logs/$t.status"
}

# executions LOG: the executions that the fuzzer reported at its end.
executions() { sed -n 's/^stat::number_of_executed_units: *//p' "$1" | tail -n 1; }

say "running ${targets[*]} for $seconds s each, $parallel at once"
started=$SECONDS
running=0
for t in "${targets[@]}"; do
  if ((running >= parallel)); then
    wait -n || true
    running=$((running - 1))
  fi
  rm -f "$logs/$t.status"
  (set +e; run_target "$t") &
  running=$((running + 1))
done
wait
for t in "${targets[@]}"; do
  result_of[$t]=$(cat "$logs/$t.status" 2>/dev/null || echo 1)
done

failed=0
printf '%-18s %14s %10s %8s  %s\n' target executions per-second corpus result
for t in "${targets[@]}"; do
  log=$logs/$t.log
  execs=$(executions "$log")
  time_used=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
  rate=-
  [[ -n $execs && -n $time_used && $time_used -gt 0 ]] && rate=$((execs / time_used))
  corpus=$(find "$build/corpus/$t" -type f | wc -l)
  findings=$(find "$build/findings/$t" -type f | wc -l)
  verdict=ok
  if ((result_of[$t] != 0 || findings > 0)); then
    verdict="FAILED (exit ${result_of[$t]}, $findings finding(s) in $build/findings/$t)"
    failed=1
  fi
  printf '%-18s %14s %10s %8s  %s\n' "$t" "${execs:-?}" "$rate" "$corpus" "$verdict"
done
if ((failed)); then
  for t in "${targets[@]}"; do
    ((result_of[$t] == 0)) && continue
    echo "--- $logs/$t.log (end)" >&2
    grep -v '^#[0-9]' "$logs/$t.log" | tail -n 40 >&2
  done
  say "a target reported a finding"
  exit 1
fi
say "no finding in $((SECONDS - started)) s"
