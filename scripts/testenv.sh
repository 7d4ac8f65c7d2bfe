#!/usr/bin/env bash
# The desktop and sound server that the end-to-end tests run in:
# Xvfb on a free display, openbox on it, and a private PulseAudio with a null sink "out".
#
#   scripts/testenv.sh start    start all three (reuses them when they already answer; on a
#                               failure, shows the end of each log)
#   scripts/testenv.sh stop     stop what start started
#   scripts/testenv.sh env      print the export lines; eval "$(scripts/testenv.sh env)"
#   scripts/testenv.sh status   exit 0 when all three answer
#   scripts/testenv.sh run -- COMMAND...
#                               start all three in a state folder of this run alone, run
#                               COMMAND in their environment, stop them and remove the folder
#                               however it ends; exits with COMMAND's exit code
#
# Settings: KELVORIX_TESTENV_DIR (state folder, default /tmp/kelvorix-testenv-UID),
# KELVORIX_DISPLAY_MIN (first display number tried, default 51).
set -euo pipefail

state=${KELVORIX_TESTENV_DIR:-${TMPDIR:-/tmp}/kelvorix-testenv-$(id -u)}
display_min=${KELVORIX_DISPLAY_MIN:-51}
display_tries=100
wait_seconds=15

runtime=$state/runtime
envfile=$state/env
logs=$state/logs

say() { echo "testenv: $*" >&2; }

# alive PID: the process exists and has not ended (a zombie has ended).
alive() {
  local state
  state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$1/status" 2>/dev/null) || return 1
  [[ -n $state && $state != Z && $state != X ]]
}

# pid_of NAME: the recorded pid of a service, when that process still runs the expected program.
pid_of() {
  local file comm pid
  case $1 in
    xvfb) file=$state/xvfb.pid comm=Xvfb ;;
    openbox) file=$state/openbox.pid comm=openbox ;;
    pulseaudio) file=$runtime/pulse/pid comm=pulseaudio ;;
  esac
  [[ -r $file ]] || return 1
  pid=$(tr -dc '0-9' <"$file")
  [[ -n $pid ]] || return 1
  [[ $(cat "/proc/$pid/comm" 2>/dev/null) == "$comm" ]] && alive "$pid" || return 1
  echo "$pid"
}

# wait_for SECONDS COMMAND...: run COMMAND every 0.1 s until it succeeds, at most SECONDS.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

x_answers() { timeout 5 xdpyinfo -display "$1"; }
wm_answers() { timeout 5 xprop -display "$1" -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
pulse_answers() { XDG_RUNTIME_DIR=$runtime PULSE_SERVER=unix:$runtime/pulse/native timeout 5 pactl info; }

recorded_display() { [[ -r $envfile ]] && sed -n 's/^export DISPLAY=//p' "$envfile"; }

status() {
  local d
  d=$(recorded_display) || return 1
  [[ -n $d ]] || return 1
  pid_of xvfb >/dev/null && pid_of openbox >/dev/null && pid_of pulseaudio >/dev/null || return 1
  x_answers "$d" >/dev/null 2>&1 && wm_answers "$d" >/dev/null 2>&1 && pulse_answers >/dev/null 2>&1
}

# stop_pid PID: TERM, then KILL after a bounded wait.
stop_pid() {
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 50; i++)); do
    alive "$pid" || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  for ((i = 0; i < 20; i++)); do
    alive "$pid" || return 0
    sleep 0.1
  done
  say "process $pid did not end"
}

stop() {
  local name pid
  for name in openbox pulseaudio xvfb; do
    if pid=$(pid_of "$name"); then
      stop_pid "$pid"
    fi
  done
  rm -f "$state/xvfb.pid" "$state/openbox.pid" "$state/openbox.xml" "$envfile"
  rm -rf "$runtime" "$state/pulse-state"
}

# display_taken N: display N belongs to a running server. A lock file whose process has
# ended (a server killed by SIGKILL) does not count: Xvfb removes it and the old socket.
display_taken() {
  local lock=/tmp/.X$1-lock pid
  if [[ -e $lock ]]; then
    pid=$(tr -dc '0-9' <"$lock" 2>/dev/null) || return 0
    [[ -n $pid ]] && alive "$pid"
    return
  fi
  [[ -e /tmp/.X11-unix/X$1 ]]
}

start_xvfb() {
  local n pid
  for ((n = display_min; n < display_min + display_tries; n++)); do
    display_taken "$n" && continue
    setsid Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp -noreset \
      </dev/null >"$logs/xvfb.log" 2>&1 &
    pid=$!
    echo "$pid" >"$state/xvfb.pid"
    local deadline=$((SECONDS + wait_seconds))
    while alive "$pid" && ((SECONDS < deadline)); do
      if x_answers ":$n" >/dev/null 2>&1; then
        display=":$n"
        return 0
      fi
      sleep 0.1
    done
    # Another server took the number first, or this one hangs: try the next one.
    stop_pid "$pid"
    rm -f "$state/xvfb.pid"
  done
  say "no X server started (displays :$display_min to :$((n - 1)); see $logs/xvfb.log)"
  return 1
}

# wm_manages DISPLAY: a probe window mapped now is taken into the window manager's client
# list within a second. (openbox announces itself before it handles map requests, and a
# window mapped in between is never managed.)
wm_manages() {
  local probe=kelvorix-testenv-probe-$$ pid found=1 i
  DISPLAY=$1 xmessage -name "$probe" -title "$probe" probe </dev/null >/dev/null 2>&1 &
  pid=$!
  for ((i = 0; i < 10; i++)); do
    sleep 0.1
    if DISPLAY=$1 timeout 5 wmctrl -l 2>/dev/null | grep -q -- "$probe"; then
      found=0
      break
    fi
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  return "$found"
}

start_openbox() {
  # The iconify animation makes openbox drop a minimize that comes while a restore is
  # still being animated; the tests want each request carried out.
  cat >"$state/openbox.xml" <<'EOT'
<?xml version="1.0"?>
<openbox_config xmlns="http://openbox.org/3.4/rc"><theme><animateIconify>no</animateIconify></theme></openbox_config>
EOT
  DISPLAY=$display setsid openbox --sm-disable --config-file "$state/openbox.xml" \
    </dev/null >"$logs/openbox.log" 2>&1 &
  echo $! >"$state/openbox.pid"
  wait_for "$wait_seconds" wm_answers "$display" && wait_for "$wait_seconds" wm_manages "$display" ||
    { say "openbox did not come up (see $logs/openbox.log)"; return 1; }
}

start_pulseaudio() {
  mkdir -p "$runtime" "$state/pulse-state"
  chmod 700 "$runtime" "$state/pulse-state"
  # Running as root is allowed without --system; the daemon only warns.
  (
    unset DISPLAY
    export XDG_RUNTIME_DIR=$runtime PULSE_STATE_PATH=$state/pulse-state
    timeout 30 pulseaudio --daemonize=yes --exit-idle-time=-1 --disallow-exit -n \
      --log-target="file:$logs/pulseaudio.log" \
      --load="module-null-sink sink_name=out" \
      --load=module-native-protocol-unix \
      --load=module-stream-restore \
      </dev/null >>"$logs/pulseaudio.log" 2>&1
  ) || { say "pulseaudio did not start (see $logs/pulseaudio.log)"; return 1; }
  wait_for "$wait_seconds" pulse_answers ||
    { say "pulseaudio does not answer (see $logs/pulseaudio.log)"; return 1; }
  XDG_RUNTIME_DIR=$runtime PULSE_SERVER=unix:$runtime/pulse/native \
    timeout 5 pactl set-default-sink out
}

write_env() {
  # Clients must never start a sound server of their own behind the tests' back.
  printf 'autospawn = no\n' >"$state/client.conf"
  cat >"$envfile.new" <<EOT
export DISPLAY=$display
export XDG_RUNTIME_DIR=$runtime
export PULSE_SERVER=unix:$runtime/pulse/native
export PULSE_CLIENTCONFIG=$state/client.conf
EOT
  mv "$envfile.new" "$envfile"
}

# show_logs: the last lines of every service's log, for a start that failed.
show_logs() {
  local log
  for log in "$logs"/*.log; do
    [[ -f $log ]] && { echo "--- $log"; tail -n 20 "$log"; } >&2
  done
  return 0
}

start() {
  if status; then
    say "already running on $(recorded_display)"
    return 0
  fi
  stop
  mkdir -p "$state" "$logs"
  chmod 700 "$state"
  local display
  if start_xvfb && start_openbox && start_pulseaudio; then
    write_env
    say "running on $display; environment in $envfile"
    return 0
  fi
  show_logs
  stop
  return 1
}

# run COMMAND...: see the top of this file.
run() {
  (($#)) || { echo "usage: $0 run -- COMMAND..." >&2; exit 2; }
  state=$(mktemp -d "${TMPDIR:-/tmp}/kelvorix-run.XXXXXX")
  runtime=$state/runtime envfile=$state/env logs=$state/logs
  export KELVORIX_TESTENV_DIR=$state
  trap 'stop || true; rm -rf "$state"' EXIT
  trap 'exit 130' INT TERM
  if ! start; then
    say "the test desktop or sound server did not start"
    exit 1
  fi
  local status=0
  # shellcheck source=/dev/null
  (source "$envfile" && exec "$@") || status=$?
  exit "$status"
}

case ${1:-} in
  start) start ;;
  stop) stop ;;
  status) status ;;
  env)
    status || { say "not running (scripts/testenv.sh start)"; exit 1; }
    cat "$envfile"
    ;;
  run)
    shift
    [[ ${1:-} == -- ]] && shift
    run "$@"
    ;;
  *)
    echo "usage: $0 start|stop|env|status|run -- COMMAND..." >&2
    exit 2
    ;;
esac
