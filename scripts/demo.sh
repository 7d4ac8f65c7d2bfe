#!/usr/bin/env bash
# Sets everything up and runs the main job: a stand-in host "quest.exe" starts the program
# from its music folder with the demo tune, `./kelvorix theme.mid 80 70`, and the music
# plays until the host ends. Sound goes to the default output when a sound server or an
# ALSA device answers, otherwise into a WAV file (the script says which).
#
# Settings: KELVORIX_DEMO_SECONDS (how long the host runs, default 25),
# KELVORIX_BUILD_DIR (default build/), KELVORIX_AUDIO (to choose the output yourself).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KELVORIX_BUILD_DIR:-$root/build}
seconds=${KELVORIX_DEMO_SECONDS:-25}
if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds == 0)); then
  echo "demo: KELVORIX_DEMO_SECONDS must be a whole number of seconds" >&2
  exit 2
fi

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build"
cmake --build "$build" --parallel "$(nproc)"

program=$build/kelvorix
tune=$build/demo/demo.mid
[[ -x $program ]] || { echo "demo: the build made no $program" >&2; exit 1; }
[[ -f $tune ]] || { echo "demo: the build made no demo tune $tune" >&2; exit 1; }

# The host's layout: the host folder with its executable, the program and the tune in music/.
demo=$(mktemp -d "${TMPDIR:-/tmp}/kelvorix-demo.XXXXXX")
host=$demo/quest
music=$host/music
mkdir -p "$music"
printf 'stand-in host executable\n' >"$host/quest.exe"
cp "$program" "$music/kelvorix"
cp "$tune" "$music/theme.mid"

host_pid=
keep_demo=0
cleanup() {
  if [[ -n $host_pid ]] && kill -0 "$host_pid" 2>/dev/null; then
    kill "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
  fi
  ((keep_demo)) || rm -rf "$demo"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

sound_server_answers() { command -v pactl >/dev/null && timeout 5 pactl info >/dev/null 2>&1; }
alsa_device_present() { compgen -G '/dev/snd/pcmC*D*p' >/dev/null; }

wav=
if [[ -n ${KELVORIX_AUDIO:-} ]]; then
  echo "demo: sound goes where KELVORIX_AUDIO says: $KELVORIX_AUDIO"
  [[ $KELVORIX_AUDIO == file:* ]] && wav=${KELVORIX_AUDIO#file:}
elif sound_server_answers; then
  echo "demo: playing through the sound server's default output"
elif alsa_device_present; then
  echo "demo: playing through the ALSA default device"
else
  wav=$demo/demo.wav
  export KELVORIX_AUDIO=file:$wav
  echo "demo: no sound server or ALSA device answers; the music goes into the WAV file $wav"
fi
[[ -n ${DISPLAY:-} ]] || echo "demo: no DISPLAY; the program plays without its taskbar button"

# The stand-in host: a process whose command line starts with quest.exe, run from its folder.
(cd "$host" && exec -a quest.exe sleep "$seconds") &
host_pid=$!

echo "demo: host quest.exe runs for $seconds s; starting ./kelvorix theme.mid 80 70 in $music"
set +e
(cd "$music" && timeout --kill-after=5 $((seconds + 30)) ./kelvorix theme.mid 80 70)
status=$?
set -e

if ((status == 124 || status == 137)); then
  echo "demo: the program did not end within $((seconds + 30)) s after the host's start" >&2
elif kill -0 "$host_pid" 2>/dev/null; then
  echo "demo: the program ended (exit code $status) while the host still ran"
else
  echo "demo: the host ended and so did the program (exit code $status)"
fi

if [[ -n $wav ]]; then
  if [[ -s $wav ]]; then
    [[ $wav == "$demo"/* ]] && keep_demo=1
    length=$(soxi -D "$wav" 2>/dev/null || echo "?")
    echo "demo: the music is in $wav ($length s); play it with: play $wav"
  else
    echo "demo: no sound was written to $wav" >&2
  fi
fi
exit "$status"
