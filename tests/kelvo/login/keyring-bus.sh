#!/usr/bin/env bash
# Runs a test program on a private D-Bus session bus of its own.
#
#   keyring-bus.sh --keyring <program> [args]     a gnome-keyring-daemon serves the
#                                                 Secret Service, its login keyring made
#                                                 and unlocked with a test password
#   keyring-bus.sh --no-keyring <program> [args]  nothing serves it
#
# The bus starts no services on demand, so the caller's own keyring is never
# reached. Bus, keyring and their folder end with the program.
set -euo pipefail

mode=$1
shift
case "$mode" in --keyring | --no-keyring) ;; *) echo "keyring-bus: --keyring or --no-keyring" >&2; exit 2 ;; esac
for tool in dbus-daemon gdbus; do
  command -v "$tool" >/dev/null || { echo "keyring-bus: $tool not found (scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-keyring-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    while kill -0 "$pid" 2>/dev/null; do wait "$pid" 2>/dev/null || true; done
  done
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

# With --fork the daemon answers once it listens.
{ read -r address; read -r buspid; } < <(dbus-daemon --config-file="$work/bus.conf" --fork --print-address=1 --print-pid=1)
pids+=("$buspid")
export DBUS_SESSION_BUS_ADDRESS=$address

if [ "$mode" = --keyring ]; then
  command -v gnome-keyring-daemon >/dev/null ||
    { echo "keyring-bus: gnome-keyring-daemon not found (scripts/install-deps.sh)" >&2; exit 1; }
  mkdir -p "$work/data" "$work/run"
  chmod 700 "$work/run"
  printf '%s' "kelvo-test-keyring" |
    XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run" HOME="$work" \
      gnome-keyring-daemon --foreground --unlock --components=secrets >"$work/keyring.log" 2>&1 &
  pids+=($!)
  gdbus wait --session --timeout 30 org.freedesktop.secrets ||
    { echo "keyring-bus: the keyring did not come up" >&2; cat "$work/keyring.log" >&2; exit 1; }
  export KELVO_TEST_KEYRING=1
else
  export KELVO_TEST_KEYRING=0
fi

"$@"
