#!/usr/bin/env bash
# A throw-away sound server (PulseAudio) with one null sink, for the tests of
# the sound devices: what is played into "kelvo_null" comes back from
# "kelvo_null.monitor".
#
#   pulse.sh start <dir>   start the server and write <dir>/pulse.env
#   pulse.sh stop <dir>    stop the server started into <dir>
#
# The server stops by itself once the process that ran "start" (the ctest run)
# is gone; KELVO_PULSE_OWNER_PID overrides that process.
set -euo pipefail

readonly START_TIMEOUT=${KELVO_PULSE_START_TIMEOUT:-30}
readonly STOP_TIMEOUT=${KELVO_PULSE_STOP_TIMEOUT:-10}

die() { echo "pulse harness: $*" >&2; exit 1; }
note() { echo "pulse harness: $*"; }
# shellcheck source=server-dir.sh
source "$(dirname "${BASH_SOURCE[0]}")/server-dir.sh"

# True when PID is alive and is the server listening in RUN.
is_our_server() {
  local pid=$1 run=$2
  [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] || return 1
  tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "socket=$run/native"
}

stop() { stop_server "$1" pulse.env pulseaudio; }

start() {
  local dir=$1 owner=${KELVO_PULSE_OWNER_PID:-$PPID} run pid deadline
  command -v pulseaudio >/dev/null || die "pulseaudio not found: install it (scripts/install-deps.sh)"
  [[ $owner =~ ^[0-9]+$ ]] || die "KELVO_PULSE_OWNER_PID must be a process id"
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  [ -f "$dir/pid" ] && stop "$dir" >/dev/null
  run=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-pulse-XXXXXX")
  echo "$run" >"$dir/run"

  # No default script, no D-Bus, no cookie: one anonymous socket and the null sink.
  # Shared memory is off: memfd blocks handed between two streams of one client
  # can stall the monitor (pulseaudio issue 824).
  (cd "$run" && HOME=$run XDG_RUNTIME_DIR=$run PULSE_RUNTIME_PATH=$run/rt PULSE_STATE_PATH=$run/state \
    DBUS_SESSION_BUS_ADDRESS=disabled: \
    exec setsid pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
      -L "module-native-protocol-unix socket=$run/native auth-anonymous=1" \
      -L "module-null-sink sink_name=kelvo_null rate=8000 channels=1" \
      --log-target=file:"$run/pulse.log" </dev/null >/dev/null 2>&1) &
  pid=$!
  disown "$pid"
  echo "$pid" >"$dir/pid"
  (
    exec </dev/null >/dev/null 2>&1
    while kill -0 "$owner" 2>/dev/null && kill -0 "$pid" 2>/dev/null; do sleep 2; done
    is_our_server "$pid" "$run" && kill -TERM "$pid"
  ) &
  disown $!

  deadline=$(( $(now_ms) + START_TIMEOUT * 1000 ))
  until [ -S "$run/native" ] && PULSE_SERVER="unix:$run/native" pactl list short sinks 2>/dev/null | grep -q kelvo_null; do
    if ! kill -0 "$pid" 2>/dev/null || [ "$(now_ms)" -ge "$deadline" ]; then
      tail -n 20 "$run/pulse.log" >&2 || true
      stop "$dir" >/dev/null
      die "pulseaudio did not start within ${START_TIMEOUT} s"
    fi
    sleep 0.05
  done
  {
    echo "# written by tests/harness/pulse.sh for the server with pid $pid"
    echo "PULSE_SERVER=unix:$run/native"
  } >"$dir/pulse.env.tmp"
  mv -f "$dir/pulse.env.tmp" "$dir/pulse.env"
  note "server unix:$run/native (pid $pid)"
}

case "${1:-}:${2:-}" in
  start:?*) start "$2" ;;
  stop:?*) stop "$2" ;;
  *) echo "usage: $0 start|stop <dir>" >&2; exit 2 ;;
esac
