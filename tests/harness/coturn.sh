#!/usr/bin/env bash
# A throw-away STUN server (coturn, STUN only) on 127.0.0.1 for the tests.
#
#   coturn.sh start <dir>   start it and write <dir>/stun.env (STUN_HOST, STUN_PORT)
#   coturn.sh stop <dir>    stop the server started into <dir> and remove its files
#
# Its configuration, log and pid file live in a fresh temporary folder; the server
# stops by itself once the process that ran "start" (the ctest run) is gone.
set -euo pipefail
# perl runs here for /proc walks and free ports, in no locale of its own: a
# user's LANG naming a locale the machine lacks is no reason for its warnings.
export PERL_BADLANG=0

readonly HOST=127.0.0.1
readonly START_TIMEOUT=${KELVO_STUN_START_TIMEOUT:-30}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly HERE

die() { echo "coturn harness: $*" >&2; exit 1; }
note() { echo "coturn harness: $*"; }

# True when PID is a turnserver reading the configuration of run folder RUN.
is_our_server() {
  local pid=$1 run=$2
  [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] || return 1
  tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qxF "$run/turnserver.conf"
}

# Sends a bare binding request to the port and waits up to a second for any answer.
answers() {
  perl -e '
    use Socket;
    socket(my $s, PF_INET, SOCK_DGRAM, 0) or exit 1;
    my $to = pack_sockaddr_in($ARGV[0], inet_aton("127.0.0.1"));
    send($s, pack("nn", 1, 0) . ("k" x 16), 0, $to) or exit 1;
    my $bits = ""; vec($bits, fileno($s), 1) = 1;
    select(my $r = $bits, undef, undef, 1.0) > 0 or exit 1;
    exit 0;' "$1"
}

stop() {
  local dir=$1 pid="" run=""
  [ -f "$dir/pid" ] && pid=$(cat "$dir/pid")
  [ -f "$dir/run" ] && run=$(cat "$dir/run")
  rm -f "$dir/stun.env"
  if [ -n "$pid" ] && [ -n "$run" ] && is_our_server "$pid" "$run"; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
    note "stopped (pid $pid)"
  fi
  if [ -n "$run" ] && [ -d "$run" ]; then
    [ -s "$run/turn.log" ] && cp -f "$run/turn.log" "$dir/last-turn.log"
    rm -rf -- "$run"
  fi
  rm -f "$dir/pid" "$dir/run"
}

start() {
  local dir=$1 owner=${KELVO_STUN_OWNER_PID:-$PPID} run port pid
  command -v turnserver >/dev/null || die "turnserver not found: install coturn (scripts/install-deps.sh)"
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  stop "$dir" >/dev/null
  run=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-coturn-XXXXXX")
  echo "$run" >"$dir/run"
  port=$(perl "$HERE/free-ports.pl" 1 1 | cut -d' ' -f1) || die "could not find a free port"
  cat >"$run/turnserver.conf" <<CONF
listening-ip=$HOST
relay-ip=$HOST
listening-port=$port
stun-only
no-tls
no-dtls
no-cli
no-rfc5780
no-software-attribute
userdb=$run/turndb
log-file=$run/turn.log
simple-log
pidfile=$run/turn.pid
CONF
  setsid turnserver -c "$run/turnserver.conf" </dev/null >"$run/stdout.log" 2>&1 &
  pid=$!
  disown "$pid"
  echo "$pid" >"$dir/pid"
  # The server goes with the run that started it.
  if [ "$owner" != 0 ]; then
    setsid bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 2; done; kill -TERM "$2" 2>/dev/null' \
      _ "$owner" "$pid" </dev/null >/dev/null 2>&1 &
    disown $!
  fi
  local deadline=$(( $(date +%s) + START_TIMEOUT ))
  until answers "$port"; do
    if ! kill -0 "$pid" 2>/dev/null || [ "$(date +%s)" -ge "$deadline" ]; then
      tail -n 30 "$run/stdout.log" "$run"/turn*.log >&2 2>/dev/null || true
      stop "$dir"
      die "the server did not answer on $HOST:$port"
    fi
    sleep 0.05
  done
  printf 'STUN_HOST=%s\nSTUN_PORT=%s\n' "$HOST" "$port" >"$dir/stun.env.tmp"
  mv -f "$dir/stun.env.tmp" "$dir/stun.env"
  note "started on $HOST:$port (pid $pid)"
}

case "${1:-}:${2:-}" in
  start:?*) start "$2" ;;
  stop:?*) stop "$2" ;;
  *) echo "usage: $0 start|stop <dir>" >&2; exit 2 ;;
esac
