# Sourced by the harness scripts whose server keeps its pid and run folder in
# <dir>/pid and <dir>/run. The caller defines die, note and
# is_our_server PID RUN before calling stop_server.

now_ms() { date +%s%3N; }

wait_gone() {
  local pid=$1 deadline=$(( $(now_ms) + $2 * 1000 ))
  while kill -0 "$pid" 2>/dev/null; do
    [ "$(now_ms)" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# stop_server DIR ENV-FILE NAME: removes DIR/ENV-FILE, ends the server started
# into DIR (TERM, then KILL after STOP_TIMEOUT seconds) and its run folder.
stop_server() {
  local dir=$1 env_file=$2 name=$3 pid="" run=""
  [ -f "$dir/pid" ] && pid=$(cat "$dir/pid")
  [ -f "$dir/run" ] && run=$(cat "$dir/run")
  rm -f "$dir/$env_file"
  if [ -n "$pid" ] && [ -n "$run" ] && is_our_server "$pid" "$run"; then
    kill -TERM "$pid" 2>/dev/null || true
    if ! wait_gone "$pid" "$STOP_TIMEOUT"; then
      kill -KILL "$pid" 2>/dev/null || true
      wait_gone "$pid" 5 || die "$name $pid survived SIGKILL"
    fi
    note "stopped (pid $pid)"
  fi
  [ -n "$run" ] && [ -d "$run" ] && rm -rf -- "$run"
  rm -f "$dir/pid" "$dir/run"
}
