#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and starts the program.
#
#   bash scripts/run.sh            a demo: a throw-away XMPP server on 127.0.0.1 with a
#                                  demo account and a few contacts in two groups, friends
#                                  both ways, three of them online; kelvo logs in to it on
#                                  a demo profile of its own
#   bash scripts/run.sh --no-demo [arguments]
#                                  kelvo on the user's own profile, with the arguments
#
# The demo keeps the user's own settings untouched: its configuration lives in a
# temporary folder (own XDG data, configuration and cache folders, and a runtime
# folder where the session has none), it trusts the demo server's own
# certificate authority, and it has no desktop keyring (the remembered password
# stays in the demo profile). Server and folder are gone when kelvo ends; a
# crash report of the run is kept first (scripts/keep-crash-reports.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

demo=1
if [ "${1:-}" = "--no-demo" ]; then
  demo=""
  shift
fi

scripts/install-deps.sh
# A build folder configured earlier (by scripts/test.sh, say) keeps its options.
# The program is clang's, as in the builds that the test suites run (CC and CXX
# name other compilers). A compiler's warnings show and the build goes on
# (KELVO_WERROR is CI's).
if [ ! -f build/CMakeCache.txt ]; then
  CC=${CC:-clang-14} CXX=${CXX:-clang++-14} \
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_TESTS=OFF -DKELVO_BENCH=OFF >/dev/null
fi
# A build shows its progress, each line as it comes (to a terminal or a log);
# an up-to-date one says nothing. CMAKE_BUILD_PARALLEL_LEVEL sets the jobs.
jobs=$(scripts/build-jobs.sh)
cmake --build build -j"$jobs" --target kelvo kelvo-demo | { grep --line-buffered -v '^ninja: no work to do\.$' || true; }

if [ -z "$demo" ]; then
  exec build/bin/kelvo "$@"
fi
if [ $# -gt 0 ]; then
  echo "run.sh: the demo takes no arguments (a start with arguments does not log in automatically);" \
    "use --no-demo to pass them to kelvo" >&2
  exit 2
fi

# Where a crash report of the run is kept (scripts/keep-crash-reports.sh); the
# crash-report viewer names that place once the demo's folder is gone.
export KELVO_DEMO_REPORTS="${KELVO_DEMO_REPORTS:-${XDG_STATE_HOME:-$HOME/.local/state}/kelvo-demo/crash-reports}"
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-demo-XXXXXX")
chmod 700 "$work"
contacts=""
portal=""
cleanup() {
  for helper in $contacts $portal; do
    kill -TERM "$helper" 2>/dev/null || true
    wait "$helper" 2>/dev/null || true
  done
  # KELVO_XMPP_OWNER_PID: the server belongs to this script, not to whoever ran it.
  KELVO_XMPP_OWNER_PID=$$ "$root/scripts/demo-server.sh" stop "$work/server" >/dev/null 2>&1 || true
  # A crash report of this run outlives its folder; its place is printed, and
  # the program's exit status tells a crash from an error it went on after.
  "$root/scripts/keep-crash-reports.sh" "$work" "${status:-}" || true
  rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The server also stops by itself should this script be killed outright. Its
# secrets are this run's own and it takes no registration (scripts/demo-server.sh).
KELVO_XMPP_OWNER_PID=$$ scripts/demo-server.sh start "$work/server"
ports="$work/server/ports.env"
ca_file=$(sed -n 's/^XMPP_CA_FILE=//p' "$ports")
domain=$(sed -n 's/^XMPP_DOMAIN=//p' "$ports")

# A password of this run only. The demo's tools read it from standard input
# ("-"), never from their command line, which every local user can read.
password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
build/bin/kelvo-demo account "$ports" demo - <<<"$password"
# Three of the contacts stay online while the demo runs; the helper ends with
# this script (cleanup, or by itself when the script is gone).
build/bin/kelvo-demo contacts "$ports" demo - <<<"$password" &
contacts=$!

# The organisation's web portal (file sending, network disk, SMS, the web
# sign-on pages): a stand-in on 127.0.0.1 for this run, which signs on the
# accounts "kelvo-demo account" made (a walker's second account too) and keeps
# the files sent in the demo's folder, each fetched by its own link.
build/bin/kelvo-demo portal "$ports" demo - "$work/portal" "$work/portal.url" <<<"$password" &
portal=$!
for _ in $(seq 300); do
  [ -s "$work/portal.url" ] && break
  kill -0 "$portal" 2>/dev/null || { echo "run.sh: the demo's portal did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/portal.url" ] || { echo "run.sh: the demo's portal did not answer" >&2; exit 1; }
portal_url=$(cat "$work/portal.url")
# The program reads the portal's address from config.ini beside itself: the
# demo runs a copy of the build's program in a folder of its own, the rest of
# the build's folder linked in, with the demo's config.ini. Plain http is
# allowed there: the portal listens on this machine alone.
mkdir "$work/program"
for entry in build/bin/*; do
  case "$(basename "$entry")" in kelvo | config.ini) ;; *) ln -s "$root/$entry" "$work/program/" ;; esac
done
cp build/bin/kelvo "$work/program/kelvo"
cat >"$work/program/config.ini" <<EOF
[OAInfo]
LoginUrl=$portal_url/login
UserField=user
PasswordField=password
ActionField=action
AllowPlainHttp=1
EOF

mkdir -p "$work/data" "$work/config" "$work/cache"
demo_env=(
  XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
  # No keyring: the demo's password must not reach the user's own.
  DBUS_SESSION_BUS_ADDRESS=disabled:
  # The demo server's certificate is signed by the harness's own authority.
  SSL_CERT_FILE="$ca_file"
)
# A session without a runtime folder (a root shell, a plain ssh login) gets a
# private one for the demo; a desktop's own stays, since its sound server and
# display live there.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  mkdir -m 700 "$work/runtime"
  demo_env+=(XDG_RUNTIME_DIR="$work/runtime")
fi
# The program's texts are written partly in Chinese and show through the
# catalogue of the user's language; a machine left in the C locale names none,
# so the demo shows the English one there.
case "${LC_ALL:-${LC_MESSAGES:-${LANG:-}}}" in
  "" | C | C.* | POSIX) demo_env+=(LC_ALL= LC_MESSAGES= LANG=C.UTF-8 LANGUAGE="${LANGUAGE:-en}") ;;
esac
env "${demo_env[@]}" build/bin/kelvo-demo profile "$ports" demo - <<<"$password"

echo "run.sh: kelvo logs in as demo@$domain; quitting kelvo ends the demo"
# The hint puts no password on a command line (every local account reads those).
echo "run.sh: the demo's server: $ports (build/bin/kelvo-demo account $ports NAME - makes another account," \
  "its password read from the input: <<<PASSWORD)"
env "${demo_env[@]}" "$work/program/kelvo" &
kelvo=$!
# Ctrl-C or a stop of this script ends kelvo first, then the server.
trap 'kill -TERM "$kelvo" 2>/dev/null || true' INT TERM
status=0
while :; do
  wait "$kelvo" && status=0 || status=$?
  kill -0 "$kelvo" 2>/dev/null || break
done
exit "$status"
