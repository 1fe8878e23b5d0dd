#!/usr/bin/env bash
# A throw-away ejabberd for the integration tests.
#
#   ejabberd.sh start <dir>   start a server on 127.0.0.1 and write <dir>/ports.env
#   ejabberd.sh stop <dir>    stop the server started into <dir> and remove its files
#
# The server runs as a plain child process (no systemd, no epmd, no Erlang
# distribution). Its configuration, certificate authority, database and logs live
# in a fresh temporary folder per run; <dir> keeps only the pointers (pid, run,
# owner, ports.env, ready) and, after a run, the last server logs.
#
# The server stops by itself once the process that ran "start" is gone (the ctest
# run); KELVO_XMPP_OWNER_PID overrides that process, 0 turns the watch off.
# KELVO_XMPP_START_TIMEOUT and KELVO_XMPP_STOP_TIMEOUT bound the waits (seconds).
#
# The server takes no in-band registration (jabber:iq:register from a client
# without an account is refused) unless KELVO_XMPP_REGISTRATION=1: it listens on
# 127.0.0.1, where every account of the computer reaches it, so only a run that
# tests registration itself (the ctest fixture) opens it, to loopback. Accounts
# are made inside the server instead: the harness's own at start, others on
# request through the folder XMPP_ACCOUNT_REQUESTS of ports.env, inside the
# private run folder (served by the start expression, eval_expression below;
# kelvo-demo account uses it).
set -euo pipefail
# perl runs here for /proc walks and free ports, in no locale of its own: a
# user's LANG naming a locale the machine lacks is no reason for its warnings.
export PERL_BADLANG=0

readonly DOMAIN=kelvo.test
readonly HOST=127.0.0.1
readonly START_TIMEOUT=${KELVO_XMPP_START_TIMEOUT:-90}
readonly STOP_TIMEOUT=${KELVO_XMPP_STOP_TIMEOUT:-20}
readonly START_ATTEMPTS=3
readonly TURN_PORTS=8
# The secret of the component listeners, where tests play the organisation's
# "workgroup." and "apps." services (XEP-0114) and the hidden user's "spy."
# one: of each run's making and told only in ports.env, so that another
# account of the computer cannot connect as one of the server's services.
COMPONENT_SECRET=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
readonly COMPONENT_SECRET
# Test accounts: name:password. The spare ones are for tests that change or remove accounts.
readonly ACCOUNTS=(
  alice:alice-pw-4711 bob:bob-pw-4712 carol:carol-pw-4713
  spare1:spare1-pw-4721 spare2:spare2-pw-4722 spare3:spare3-pw-4723 spare4:spare4-pw-4724
  lib1:lib1-pw-4731 lib2:lib2-pw-4732 lib3:lib3-pw-4733 lib4:lib4-pw-4734 lib5:lib5-pw-4735 lib6:lib6-pw-4736
  disco1:disco1-pw-4741 disco2:disco2-pw-4742 disco3:disco3-pw-4743
  con1:con1-pw-4751 con2:con2-pw-4752 con3:con3-pw-4753 con4:con4-pw-4754 con5:con5-pw-4755 con6:con6-pw-4756
  con7:con7-pw-4757
  pic1:pic1-pw-4761 pic2:pic2-pw-4762 pic3:pic3-pw-4763 pic4:pic4-pw-4764
  xfer1:xfer1-pw-4771 xfer2:xfer2-pw-4772 xfer3:xfer3-pw-4773
  ps1:ps1-pw-4781 ps2:ps2-pw-4782 ps3:ps3-pw-4783
  room1:room1-pw-4791 room2:room2-pw-4792 room3:room3-pw-4793 room4:room4-pw-4794
  ra1:ra1-pw-4801 ra2:ra2-pw-4802
  main1:main1-pw-4811 main2:main2-pw-4812 main3:main3-pw-4813
  tree1:tree1-pw-4821 tree2:tree2-pw-4822 tree3:tree3-pw-4823 tree4:tree4-pw-4824
  tree5:tree5-pw-4825 tree6:tree6-pw-4826 tree7:tree7-pw-4827
  login1:login1-pw-4831 login2:login2-pw-4832
  recent1:recent1-pw-4841 recent2:recent2-pw-4842
  card1:card1-pw-4851 card2:card2-pw-4852 card3:card3-pw-4853 card4:card4-pw-4854
  tools1:tools1-pw-4861 tools2:tools2-pw-4862 tools3:tools3-pw-4863
  win1:win1-pw-4871 win2:win2-pw-4872 win3:win3-pw-4873 win4:win4-pw-4874 win5:win5-pw-4875 win6:win6-pw-4876
  win7:win7-pw-4877 win8:win8-pw-4878
  rtree1:rtree1-pw-4881 rtree2:rtree2-pw-4882
  chat1:chat1-pw-4891 chat2:chat2-pw-4892 chat3:chat3-pw-4893
  sub1:sub1-pw-4911 sub2:sub2-pw-4912 sub3:sub3-pw-4913 sub4:sub4-pw-4914 sub5:sub5-pw-4915
  add1:add1-pw-4921 add2:add2-pw-4922 add3:add3-pw-4923
  wg1:wg1-pw-4901 wg2:wg2-pw-4902
  mroom1:mroom1-pw-4931 mroom2:mroom2-pw-4932 mroom3:mroom3-pw-4933
  svc1:svc1-pw-4941 svc2:svc2-pw-4942
  info1:info1-pw-4951 info2:info2-pw-4952
  ftx1:ftx1-pw-4961 ftx2:ftx2-pw-4962
  rchat1:rchat1-pw-4965 rchat2:rchat2-pw-4966 rchat3:rchat3-pw-4967
  frame1:frame1-pw-4971 frame2:frame2-pw-4972 frame3:frame3-pw-4973
  face1:face1-pw-4975 face2:face2-pw-4976 face3:face3-pw-4977
  opt1:opt1-pw-4981 opt2:opt2-pw-4982
  dir1:dir1-pw-4985 dir2:dir2-pw-4986 dir3:dir3-pw-4987
  vnc1:vnc1-pw-4991 vnc2:vnc2-pw-4992
  offer1:offer1-pw-4995 offer2:offer2-pw-4996
  call1:call1-pw-5001 call2:call2-pw-5002
  recv1:recv1-pw-5005 recv2:recv2-pw-5006
  avatar1:avatar1-pw-5011 avatar2:avatar2-pw-5012
  hist1:hist1-pw-5021 hist2:hist2-pw-5022
  help1:help1-pw-5031 help2:help2-pw-5032 help3:help3-pw-5033
  sendf1:sendf1-pw-5035 sendf2:sendf2-pw-5036
)
# KELVO_XMPP_FRESH_PASSWORDS=1 (the demo): every account gets a password of
# this run's making in place of its fixed one, told only in ports.env, which
# is then for this user alone: another account of the computer cannot log in
# as one of the server's contacts.
# One read of the random source for all of them: a process per account took
# seconds on a busy machine, at every start and stop.
accounts=("${ACCOUNTS[@]}")
if [ "${KELVO_XMPP_FRESH_PASSWORDS:-0}" = 1 ]; then
  mapfile -t fresh < <(od -An -v -N$((12 * ${#ACCOUNTS[@]})) -tx1 /dev/urandom | tr -d ' \n' | fold -w 24)
  [ "${#fresh[@]}" = "${#ACCOUNTS[@]}" ] && [ "${#fresh[-1]}" = 24 ] \
    || { echo "ejabberd harness: could not read /dev/urandom" >&2; exit 1; }
  accounts=()
  for i in "${!ACCOUNTS[@]}"; do
    accounts+=("${ACCOUNTS[i]%%:*}:${fresh[i]}")
  done
  unset fresh
fi
readonly accounts
case "${KELVO_XMPP_REGISTRATION:-0}" in
  0 | 1) readonly REGISTRATION=${KELVO_XMPP_REGISTRATION:-0} ;;
  *) echo "ejabberd harness: KELVO_XMPP_REGISTRATION must be 0 or 1" >&2; exit 2 ;;
esac
# lib1..lib6 belong to the XMPP library's own tests (session, chat, vCards), which
# run beside the core's tests and must not take over their logins; disco1..disco3
# to its discovery tests (services, responders, client information); con1..con7
# to its contact tests (rosters, privacy lists, bookmarks); pic1..pic4 to the
# program's contact-picture tests; xfer1..xfer3 to the library's file-transfer
# tests; ps1..ps3 to its publish-subscribe tests; room1..room4 to its
# group-chat tests and benchmark; ra1, ra2 to its remote-assistance tests;
# main1..main3 to the main window's login-cycle tests; tree1..tree7 to the
# roster tree's tests; login1, login2 to the login frame's tests in the main
# window; recent1, recent2 to the recent contacts' tests;
# card1..card4 to the card windows' tests; tools1..tools3 to the command URIs',
# XML console's, network test's and registration's tests; win1..win8 to the main
# window's presence, action and tray tests; rtree1, rtree2 to the room tree's
# tests; chat1..chat3 to the chat windows' tests; sub1..sub5 to the subscription
# dialog's tests; add1..add3 to the add-contact wizard's tests; wg1, wg2 to the
# workgroup and apps tests; mroom1..mroom3 to the room dialogs' tests; svc1, svc2 to
# the data forms' and service browser's tests; info1, info2 to the peer panel's tests; ftx1, ftx2 to
# the chat windows' file-transfer panels; rchat1..rchat3 to the room window's tests; frame1..frame3 to
# the one-to-one chat frame's tests; face1..face3 to the custom faces' tests; opt1, opt2 to the options dialog's tests;
# dir1..dir3 to the add-contact wizard's directory search (dir3 the account logged in after dir1).
# vnc1, vnc2 to the remote-assistance windows' tests; offer1, offer2 to the chat frame's
# file offers and page externals; call1, call2 to the voice calls between a chat window and a
# second library; recv1, recv2 to the chat window's receive window with a second library sending;
# avatar1, avatar2 to the core's avatar test, whose count of vCard requests another
# test's logins (with subscriptions of their own) must not disturb; hist1, hist2 to the
# message store's room history tests; help1..help3 to remote assistance started from a chat
# window with a second library viewing (help3 the account logged in after help1); sendf1, sendf2 to the chat frame's files sent through
# the portal, a suite that runs beside the file offers' one.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly HERE

die() { echo "ejabberd harness: $*" >&2; exit 1; }
note() { echo "ejabberd harness: $*"; }
now_ms() { date +%s%3N; }
seconds_since() { local t=$(( $(now_ms) - $1 )); printf '%d.%02d' $((t / 1000)) $((t % 1000 / 10)); }

# Prints the tail of every log the server may have written.
show_logs() {
  local run=$1 f
  for f in "$run/log/ejabberd.log" "$run/log/error.log" "$run/log/crash.log" "$run/erl.out" "$run/failed"; do
    [ -s "$f" ] || continue
    echo "----- last lines of $f -----" >&2
    tail -n 40 "$f" >&2
  done
}

# True when PID is alive and is the server of the run folder RUN (guards against PID reuse).
is_our_server() {
  local pid=$1 run=$2
  [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] || return 1
  tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qxF "\"$run/db\""
}

# Prints the start time of process PID (clock ticks since boot), nothing when it is gone.
start_time() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  echo "${20}"
}

# Prints PID's descendants as pid:starttime, so that a reused number is never taken for one.
descendants() {
  perl -e '
    my (%kids, %start);
    opendir(my $proc, "/proc") or exit 0;
    for my $pid (grep { /^\d+$/ } readdir $proc) {
      open(my $fh, "<", "/proc/$pid/stat") or next;
      my $stat = <$fh>;
      next unless defined $stat && $stat =~ /\)\s+(.*)$/s;
      my @f = split " ", $1;
      push @{$kids{$f[1]}}, $pid;
      $start{$pid} = $f[19];
    }
    my @todo = ($ARGV[0]);
    while (defined(my $p = shift @todo)) {
      for my $k (@{$kids{$p} || []}) { print "$k:$start{$k}\n"; push @todo, $k; }
    }' "$1"
}

wait_gone() {
  local pid=$1 deadline=$(( $(now_ms) + $2 * 1000 ))
  while kill -0 "$pid" 2>/dev/null; do
    [ "$(now_ms)" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# Ends the server PID of run folder RUN and whatever it started: SIGTERM, then SIGKILL
# past the bound; SIGNAL KILL skips the polite part (a server abandoned during start-up).
end_server() {
  local pid=$1 run=$2 signal=${3:-TERM} kids k
  is_our_server "$pid" "$run" || return 0
  kids=$(descendants "$pid")
  kill "-$signal" "$pid" 2>/dev/null || true
  if ! wait_gone "$pid" "$STOP_TIMEOUT"; then
    echo "ejabberd harness: server $pid did not stop within ${STOP_TIMEOUT} s, killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
    wait_gone "$pid" 5 || die "server $pid survived SIGKILL"
  fi
  # Port programs normally exit with the emulator; make sure none is left.
  for k in $kids; do
    if [ "$(start_time "${k%%:*}")" = "${k#*:}" ]; then
      kill -KILL "${k%%:*}" 2>/dev/null || true
    fi
  done
}

# Removes the run folder RUN, keeping its logs in DIR for a look after the run.
retire_run() {
  local dir=$1 run=$2
  [ -n "$run" ] && [ -d "$run" ] || return 0
  rm -f "$dir/last-ejabberd.log" "$dir/last-console.log"
  [ -s "$run/log/ejabberd.log" ] && cp -f "$run/log/ejabberd.log" "$dir/last-ejabberd.log"
  [ -s "$run/erl.out" ] && cp -f "$run/erl.out" "$dir/last-console.log"
  rm -rf -- "$run"
}

find_ejabberd() {
  ERL=$(command -v erl || true)
  [ -n "$ERL" ] || die "erl not found: install ejabberd (scripts/install-deps.sh)"
  local found ebin
  found=(/usr/lib/*/ejabberd-[0-9]*/ebin)
  ebin=$(printf '%s\n' "${found[@]}" | sort -V | tail -n 1)
  [ -d "$ebin" ] || die "ejabberd's Erlang modules not found under /usr/lib/*/ejabberd-*: install ejabberd (scripts/install-deps.sh)"
  EJABBERD_LIBS=$(dirname "$(dirname "$ebin")")
  command -v openssl >/dev/null || die "openssl not found: install openssl (scripts/install-deps.sh)"
  command -v perl >/dev/null || die "perl not found"
}

make_certificates() {
  local run=$1 out rc
  # Outside any condition, so that errexit holds in the subshell.
  set +e
  out=$(
    exec 2>&1
    set -e
    cd "$run"
    umask 077
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -sha256 -days 365 \
      -subj "/O=kelvo tests/CN=kelvo test authority" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
      -keyout ca.key -out ca.pem
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -sha256 \
      -subj "/O=kelvo tests/CN=$DOMAIN" -keyout server.key -out server.csr
    printf '%s\n' "basicConstraints=critical,CA:FALSE" \
      "keyUsage=critical,digitalSignature,keyEncipherment,keyAgreement" \
      "extendedKeyUsage=serverAuth" "subjectAltName=DNS:$DOMAIN,DNS:*.$DOMAIN" >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -sha256 -days 365 \
      -extfile server.ext -out server.crt
    cat server.key server.crt >server.pem
    chmod 644 ca.pem
  )
  rc=$?
  set -e
  if [ "$rc" -ne 0 ]; then
    echo "$out" >&2
    die "openssl failed to make the certificates"
  fi
}

write_config() {
  local run=$1 c2s_starttls=$2 c2s_tls=$3 c2s_required=$4 c2s_plain=$5 proxy65=$6 stun=$7 turn=$8 component=$9
  local spy=${10} register_rule="" register_module
  if [ "$REGISTRATION" = 1 ]; then
    register_rule="  register_from_loopback:
    allow: loopback"
    register_module="    ip_access: register_from_loopback"
  else
    # The module stays for the users' own accounts (a password changed, an
    # account removed); no new account is made through it.
    register_module="    access: none"
  fi
  local c2s_common="    ip: \"$HOST\"
    module: ejabberd_c2s
    backlog: 128
    max_stanza_size: 1048576
    zlib: true"
  cat >"$run/ejabberd.yml" <<EOF
hosts:
  - $DOMAIN
loglevel: info
ca_file: "$run/ca.pem"
certfiles:
  - "$run/server.pem"
acme:
  auto: false
s2s_access: none
auth_method: internal
auth_password_format: plain
# No OAuth tokens are issued here, so the mechanism could never succeed.
disable_sasl_mechanisms:
  - X-OAUTH2
registration_timeout: infinity

acl:
  local:
    user_regexp: ""
  loopback:
    ip:
      - 127.0.0.0/8
      - ::1/128
access_rules:
  # the default access rule of several modules (mod_stun_disco among them)
  local:
    allow: local
$register_rule

listen:
  # STARTTLS offered, not required
  - port: $c2s_starttls
$c2s_common
    starttls: true
  # TLS from the first byte
  - port: $c2s_tls
$c2s_common
    tls: true
  # STARTTLS required
  - port: $c2s_required
$c2s_common
    starttls_required: true
  # plain only
  - port: $c2s_plain
$c2s_common
  - port: $stun
    ip: "$HOST"
    transport: udp
    module: ejabberd_stun
    use_turn: true
    turn_ipv4_address: "$HOST"
    turn_min_port: $turn
    turn_max_port: $((turn + TURN_PORTS - 1))
    turn_blacklist: []
    auth_type: user
  - port: $component
    ip: "$HOST"
    module: ejabberd_service
    hosts:
      "workgroup.$DOMAIN":
        password: "$COMPONENT_SECRET"
      "apps.$DOMAIN":
        password: "$COMPONENT_SECRET"
      # Another domain's server, as the spy of what reaches it.
      "other.test":
        password: "$COMPONENT_SECRET"
  # A service of its own listener (the server lists the services of every
  # connected listener's hosts): the hidden user's tests connect it before
  # or after the user's login, listed or not in what the login saw.
  - port: $spy
    ip: "$HOST"
    module: ejabberd_service
    hosts:
      "spy.$DOMAIN":
        password: "$COMPONENT_SECRET"

modules:
  mod_adhoc: {}
  mod_blocking: {}
  mod_caps: {}
  mod_disco: {}
  mod_last: {}
  mod_legacy_auth: {}
  mod_muc:
    host: conference.$DOMAIN
    # the group-chat benchmark fills a room with 500 occupants
    max_users: 1000
    max_user_conferences: 1000
    # the service browser's benchmark lists 500 rooms and 500 nodes
    max_rooms_discoitems: 1000
    default_room_options:
      max_users: 1000
  mod_offline: {}
  mod_ping: {}
  mod_privacy: {}
  mod_private: {}
  mod_proxy65:
    host: proxy.$DOMAIN
    ip: "$HOST"
    hostname: "$HOST"
    port: $proxy65
  mod_pubsub:
    host: pubsub.$DOMAIN
    max_nodes_discoitems: 1000
    plugins:
      - flat
      - pep
  mod_register:
$register_module
  mod_roster: {}
  mod_stun_disco: {}
  mod_time: {}
  mod_vcard:
    host: vjud.$DOMAIN
    search: true
  mod_vcard_xupdate: {}
  mod_version: {}
EOF
}

# The expression the server runs once started: create the accounts, arm the owner
# watch, then write "ready" (or "failed" with the reason and stop).
eval_expression() {
  local run=$1 owner=$2 a list=""
  for a in "${accounts[@]}"; do
    list+="${list:+, }{<<\"${a%%:*}\">>, <<\"${a#*:}\">>}"
  done
  cat <<EOF
Run = "$run",
Mark = fun(Name, Text) ->
    Tmp = filename:join(Run, Name ++ ".tmp"),
    ok = file:write_file(Tmp, Text),
    ok = file:rename(Tmp, filename:join(Run, Name))
  end,
try
  lists:keymember(ejabberd, 1, application:which_applications())
    orelse erlang:error(ejabberd_not_started),
  Domain = <<"$DOMAIN">>,
  lists:foreach(fun({User, Password}) ->
      case ejabberd_auth:try_register(User, Domain, Password) of
        ok -> ok;
        {error, exists} -> ok = ejabberd_auth:set_password(User, Domain, Password);
        Other -> erlang:error({register, User, Other})
      end
    end, [$list]),
  % Accounts asked for after the start: "<id>.ask" in the requests folder holds
  % a name line and a password line; "<id>.done" answers "made", "exists" or
  % "failed ...". Only this user can write there (the run folder is private),
  % which is the whole of the check: no port, no cookie, nothing another
  % account of the computer could reach.
  Requests = filename:join(Run, "requests"),
  Serve = fun(Name) ->
      Base = filename:join(Requests, filename:rootname(Name)),
      Answer = case file:read_file(Base ++ ".ask") of
        {ok, Body} ->
          case binary:split(Body, <<"\n">>, [global]) of
            [User, Password, <<>>] when User =/= <<>>, Password =/= <<>> ->
              case catch ejabberd_auth:try_register(User, Domain, Password) of
                ok -> <<"made\n">>;
                {error, exists} -> <<"exists\n">>;
                Other -> io_lib:format("failed ~w~n", [Other])
              end;
            _ -> <<"failed: not a name line and a password line\n">>
          end;
        {error, Why} -> io_lib:format("failed ~w~n", [Why])
      end,
      file:delete(Base ++ ".ask"),
      catch begin
        ok = file:write_file(Base ++ ".answer", Answer),
        ok = file:rename(Base ++ ".answer", Base ++ ".done")
      end
    end,
  spawn(fun Desk() ->
      case file:list_dir(Requests) of
        {ok, Names} -> [Serve(N) || N <- lists:sort(Names), filename:extension(N) =:= ".ask"];
        _ -> ok
      end,
      timer:sleep(50),
      Desk()
    end),
  Owner = $owner,
  StartTime = fun() ->
      case file:read_file("/proc/" ++ integer_to_list(Owner) ++ "/stat") of
        {ok, Stat} ->
          [_, Fields] = string:split(Stat, <<")">>, trailing),
          case string:lexemes(Fields, " ") of
            [<<"Z">> | _] -> gone;
            Values -> lists:nth(20, Values)
          end;
        _ -> gone
      end
    end,
  case Owner > 0 andalso StartTime() of
    false -> ok;
    gone -> erlang:error(owner_gone);
    Started ->
      spawn(fun Watch() ->
          timer:sleep(2000),
          case StartTime() of
            Started -> Watch();
            _ -> error_logger:warning_msg("harness owner ~p is gone, stopping~n", [Owner]), init:stop()
          end
        end)
  end,
  Mark("ready", os:getpid())
catch Class:Reason:Stack ->
  catch Mark("failed", io_lib:format("~p:~p~n~p~n", [Class, Reason, Stack])),
  erlang:halt(3)
end.
EOF
}

# The process whose end ends the server: the caller (ctest) unless KELVO_XMPP_OWNER_PID says otherwise.
owner_pid() {
  local owner=${KELVO_XMPP_OWNER_PID:-$PPID}
  [[ $owner =~ ^[0-9]+$ ]] || die "KELVO_XMPP_OWNER_PID must be a process id or 0"
  echo "$owner"
}

# Prints the owner recorded in DIR when that process still runs and is not OWNER.
other_live_owner() {
  local dir=$1 owner=$2 recorded
  [ -f "$dir/owner" ] || return 0
  recorded=$(cat "$dir/owner")
  [ "${recorded%%:*}" != 0 ] && [ "${recorded%%:*}" != "$owner" ] || return 0
  [ "$(start_time "${recorded%%:*}")" = "${recorded#*:}" ] && echo "${recorded%%:*}"
  return 0
}

start() {
  local dir=$1 owner other
  owner=$(owner_pid)
  find_ejabberd
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  if [ -f "$dir/pid" ]; then
    other=$(other_live_owner "$dir" "$owner")
    if [ -n "$other" ] && is_our_server "$(cat "$dir/pid")" "$(cat "$dir/run" 2>/dev/null)"; then
      die "$dir is in use by the server of another run (process $other); run one ctest per build folder at a time"
    fi
    # A server left by an interrupted run into the same folder goes first.
    note "stopping the server left in $dir by an earlier run"
    KELVO_XMPP_OWNER_PID=$owner stop "$dir" >/dev/null
  fi
  rm -f "$dir/ports.env" "$dir/ready" "$dir/run"
  if [ "$owner" = 0 ]; then echo 0 >"$dir/owner"; else echo "$owner:$(start_time "$owner")" >"$dir/owner"; fi

  local began attempt rc
  began=$(now_ms)
  for attempt in $(seq 1 "$START_ATTEMPTS"); do
    # A subshell outside any condition, so that errexit holds inside it.
    set +e
    (set -e; start_once "$dir" "$owner" "$began")
    rc=$?
    set -e
    [ "$rc" -eq 0 ] && return 0
    [ "$rc" -eq 2 ] && [ "$attempt" -lt "$START_ATTEMPTS" ] || exit 1
    note "a port was taken while starting, trying again with other ports"
  done
}

# Returns 0 when up, 2 when a port was taken between the pick and the bind, exits otherwise.
start_once() {
  local dir=$1 owner=$2 began=$3 run ports pid deadline
  run=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-ejabberd-XXXXXX")
  [[ $run != *[\'\"\ \\]* ]] || { rm -rf -- "$run"; die "temporary folder $run has quotes, spaces or backslashes"; }
  chmod 700 "$run"
  mkdir "$run/db" "$run/log" "$run/home"
  mkdir -m 700 "$run/requests"
  echo "$run" >"$dir/run"

  make_certificates "$run"
  ports=$(perl "$HERE/free-ports.pl" 8 "$TURN_PORTS") || { retire_run "$dir" "$run"; die "could not find free ports"; }
  # shellcheck disable=SC2086
  set -- $ports
  local c2s_starttls=$1 c2s_tls=$2 c2s_required=$3 c2s_plain=$4 proxy65=$5 stun=$6 component=$7 spy=$8 turn=$9
  write_config "$run" "$c2s_starttls" "$c2s_tls" "$c2s_required" "$c2s_plain" "$proxy65" "$stun" "$turn" "$component" \
    "$spy"
  # The accounts' passwords go in a file of the private run folder, read by the
  # server at its start: on its command line every local user would see them.
  (umask 077 && eval_expression "$run" "$owner" >"$run/start.erl")

  (
    cd "$run"
    unset NOTIFY_SOCKET ERL_FLAGS ERL_AFLAGS ERL_ZFLAGS ERL_INETRC
    export HOME="$run/home" ERL_LIBS="$EJABBERD_LIBS" \
      EJABBERD_CONFIG_PATH="$run/ejabberd.yml" EJABBERD_LOG_PATH="$run/log/ejabberd.log" \
      EJABBERD_PID_PATH="$run/ejabberd.pid" ERL_CRASH_DUMP="$run/log/erl_crash.dump"
    # Own session: a signal meant for the caller's process group does not reach the server.
    exec setsid -w "$ERL" -noinput +P 250000 +sbwt none +sbwtdcpu none +sbwtdio none \
      -mnesia dir "\"$run/db\"" -s ejabberd -eval "{ok, _} = file:script(\"$run/start.erl\")." \
      </dev/null >"$run/erl.out" 2>&1
  ) &
  pid=$!
  disown "$pid"
  echo "$pid" >"$dir/pid"

  deadline=$(( began + START_TIMEOUT * 1000 ))
  while [ ! -f "$run/ready" ]; do
    if [ -f "$run/failed" ] || ! kill -0 "$pid" 2>/dev/null || [ "$(now_ms)" -ge "$deadline" ]; then
      local why="the server stopped during start-up"
      [ -f "$run/failed" ] && why="setting up the server failed"
      kill -0 "$pid" 2>/dev/null && [ ! -f "$run/failed" ] && why="the server was not ready within ${START_TIMEOUT} s"
      end_server "$pid" "$run" KILL
      if grep -qs 'eaddrinuse' "$run/log/ejabberd.log" "$run/log/error.log" "$run/erl.out"; then
        retire_run "$dir" "$run"
        rm -f "$dir/pid" "$dir/run"
        return 2
      fi
      echo "ejabberd harness: $why (folder $run)" >&2
      show_logs "$run"
      retire_run "$dir" "$run"
      rm -f "$dir/pid" "$dir/run"
      die "start failed; whatever the server logged is kept in $dir/last-*.log"
    fi
    sleep 0.05
  done
  # The emulator's own PID, in case a wrapper sat between us and it.
  local real
  real=$(cat "$run/ready")
  [[ $real =~ ^[0-9]+$ ]] && [ "$real" != "$pid" ] && { pid=$real; echo "$pid" >"$dir/pid"; }

  local a names=""
  {
    echo "# written by tests/harness/ejabberd.sh for the server with pid $pid"
    echo "XMPP_DOMAIN=$DOMAIN"
    echo "XMPP_HOST=$HOST"
    echo "XMPP_PORT_STARTTLS=$c2s_starttls"
    echo "XMPP_PORT_TLS=$c2s_tls"
    echo "XMPP_PORT_STARTTLS_REQUIRED=$c2s_required"
    echo "XMPP_PORT_PLAIN=$c2s_plain"
    echo "XMPP_PORT_PROXY65=$proxy65"
    echo "XMPP_PORT_STUN=$stun"
    echo "XMPP_TURN_MIN_PORT=$turn"
    echo "XMPP_TURN_MAX_PORT=$((turn + TURN_PORTS - 1))"
    echo "XMPP_MUC_HOST=conference.$DOMAIN"
    echo "XMPP_PROXY65_HOST=proxy.$DOMAIN"
    echo "XMPP_PUBSUB_HOST=pubsub.$DOMAIN"
    echo "XMPP_VJUD_HOST=vjud.$DOMAIN"
    echo "XMPP_PORT_COMPONENT=$component"
    echo "XMPP_PORT_SPY_COMPONENT=$spy"
    echo "XMPP_COMPONENT_SECRET=$COMPONENT_SECRET"
    echo "XMPP_CA_FILE=$run/ca.pem"
    echo "XMPP_ACCOUNT_REQUESTS=$run/requests"
    echo "XMPP_REGISTRATION=$REGISTRATION"
    echo "XMPP_LOG_FILE=$run/log/ejabberd.log"
    echo "XMPP_PID=$pid"
    for a in "${accounts[@]}"; do
      names+="${names:+,}${a%%:*}"
      echo "XMPP_PASSWORD_${a%%:*}=${a#*:}"
    done
    echo "XMPP_ACCOUNTS=$names"
  } >"$dir/ports.env.tmp"
  [ "${KELVO_XMPP_FRESH_PASSWORDS:-0}" = 1 ] && chmod 600 "$dir/ports.env.tmp"
  mv -f "$dir/ports.env.tmp" "$dir/ports.env"
  date -u +%FT%TZ >"$dir/ready"
  note "started in $(seconds_since "$began") s (pid $pid, folder $run, c2s ports $c2s_starttls/$c2s_tls/$c2s_required/$c2s_plain)"
  return 0
}

stop() {
  local dir=$1 began pid="" run="" other
  began=$(now_ms)
  if [ ! -d "$dir" ]; then
    note "nothing to stop in $dir"
    return 0
  fi
  [ -f "$dir/pid" ] && pid=$(cat "$dir/pid")
  [ -f "$dir/run" ] && run=$(cat "$dir/run")
  other=$(other_live_owner "$dir" "$(owner_pid)")
  if [ -n "$other" ] && is_our_server "$pid" "$run"; then
    # The cleanup of a run whose start was refused must not end the other run's server.
    note "the server in $dir belongs to another run (process $other), left running" \
      "(KELVO_XMPP_OWNER_PID=$other $0 stop $dir stops it)"
    return 0
  fi
  rm -f "$dir/ready" "$dir/ports.env" "$dir/owner"
  if [ -z "$pid" ] || [ -z "$run" ]; then
    note "nothing to stop in $dir"
    rm -f "$dir/pid" "$dir/run"
    return 0
  fi
  if is_our_server "$pid" "$run"; then
    end_server "$pid" "$run"
    note "stopped in $(seconds_since "$began") s (pid $pid)"
  else
    note "server $pid had already ended"
  fi
  retire_run "$dir" "$run"
  rm -f "$dir/pid" "$dir/run"
}

case "${1:-}:${2:-}" in
  start:?*) start "$2" ;;
  stop:?*) stop "$2" ;;
  *) echo "usage: $0 start|stop <dir>" >&2; exit 2 ;;
esac
