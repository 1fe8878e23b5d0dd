#!/usr/bin/env bash
# The demo's throw-away XMPP server, as scripts/run.sh starts and stops it:
#
#   demo-server.sh start <dir>   a server of tests/harness/ejabberd.sh; <dir>/ports.env
#                                describes it (for this user alone)
#   demo-server.sh stop <dir>
#
# It listens on 127.0.0.1, which every account of the computer reaches, so
# nothing on it is the harness's fixed set: its accounts' passwords, the
# secret of its service listeners and its certificates' keys are each run's
# own, and it takes no in-band registration whatever the caller's environment
# says (KELVO_XMPP_REGISTRATION is the test suites'). The demo's accounts are
# made inside the server ("kelvo-demo account" asks through the harness's
# requests folder). KELVO_XMPP_OWNER_PID is passed on as the harness reads it.
set -euo pipefail
case "${1:-}:${2:-}" in
  start:?* | stop:?*) ;;
  *) echo "usage: $0 start|stop <dir>" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
KELVO_XMPP_FRESH_PASSWORDS=1 KELVO_XMPP_REGISTRATION=0 exec bash "$here/../tests/harness/ejabberd.sh" "$1" "$2"
