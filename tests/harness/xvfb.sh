#!/usr/bin/env bash
# A throw-away X server (Xvfb) for the tests that need a real X11 display.
#
#   xvfb.sh start <dir>   start Xvfb on a free display and write <dir>/display.env
#   xvfb.sh stop <dir>    stop the server started into <dir>
#
# Xvfb picks the first free display number itself (-displayfd), so parallel runs
# never collide. The server stops by itself once the process that ran "start"
# (the ctest run) is gone; KELVO_XVFB_OWNER_PID overrides that process.
set -euo pipefail

readonly START_TIMEOUT=${KELVO_XVFB_START_TIMEOUT:-30}
readonly STOP_TIMEOUT=${KELVO_XVFB_STOP_TIMEOUT:-10}

die() { echo "xvfb harness: $*" >&2; exit 1; }
note() { echo "xvfb harness: $*"; }
# shellcheck source=server-dir.sh
source "$(dirname "${BASH_SOURCE[0]}")/server-dir.sh"

# True when PID is alive and is the Xvfb writing its display number into RUN.
is_our_server() {
  local pid=$1 run=$2
  [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] || return 1
  tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qxF "$run/fb"
}

stop() { stop_server "$1" display.env Xvfb; }

start() {
  local dir=$1 owner=${KELVO_XVFB_OWNER_PID:-$PPID} run pid display deadline
  command -v Xvfb >/dev/null || die "Xvfb not found: install xvfb (scripts/install-deps.sh)"
  [[ $owner =~ ^[0-9]+$ ]] || die "KELVO_XVFB_OWNER_PID must be a process id"
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  [ -f "$dir/pid" ] && stop "$dir" >/dev/null
  run=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-xvfb-XXXXXX")
  mkdir "$run/fb"
  echo "$run" >"$dir/run"

  # Own session, so a signal meant for the caller's process group does not reach it;
  # the watch ends the server once the owner is gone.
  setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset -fbdir "$run/fb" \
    3>"$run/display" </dev/null >"$run/xvfb.log" 2>&1 &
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
  until display=$(head -n 1 "$run/display" 2>/dev/null) && [[ $display =~ ^[0-9]+$ ]] \
      && [ -S "/tmp/.X11-unix/X$display" ]; do
    if ! kill -0 "$pid" 2>/dev/null || [ "$(now_ms)" -ge "$deadline" ]; then
      tail -n 20 "$run/xvfb.log" >&2 || true
      stop "$dir" >/dev/null
      die "Xvfb did not start within ${START_TIMEOUT} s"
    fi
    sleep 0.05
  done
  {
    echo "# written by tests/harness/xvfb.sh for the server with pid $pid"
    echo "DISPLAY=:$display"
  } >"$dir/display.env.tmp"
  mv -f "$dir/display.env.tmp" "$dir/display.env"
  note "display :$display (pid $pid)"
}

case "${1:-}:${2:-}" in
  start:?*) start "$2" ;;
  stop:?*) stop "$2" ;;
  *) echo "usage: $0 start|stop <dir>" >&2; exit 2 ;;
esac
