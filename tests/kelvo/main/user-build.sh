#!/usr/bin/env bash
# The program as a user's own build is: the built program's folder copied by
# an ordinary account under the umask 002 that Debian and Ubuntu give every
# account with a private group (so its files and folders are 0775), then
# started by that account over the copy: the start and the plugin loading go
# through with the private group, and stop, naming the plugin folder and the
# reason, with a group that has another member, with a folder others may
# write and with a folder an access list lets another account write; and
# stop, naming the file, when an access list lets another account write
# config.ini, ConfigData/System.dat, the platform library or the program
# itself, or a file in a folder of Qt's plugins is writable by others; and
# the same for qt.conf, qt6.conf, branding.xml, a name the program does not
# know and Qt's accessible/ and networkaccess/ folders beside the program,
# for the stores' key setting sharbox.conf, and for the library and the XMPP
# module of the layout scripts/run.sh makes (the program copied, the rest
# linked in), each judged where it really lies. Every refusal shows a box
# (the program waits there). Run as
# root (as CI runs), it makes the account kelvo-user (with its private group,
# as adduser makes it), the account kelvo-other and the group kelvo-shared
# holding both, and runs the checks as kelvo-user; kelvo-other also plays
# the other account there: it makes the shared temporary folder's
# kelvo-<uid> of kelvo-user first (the start without a runtime folder goes
# on, its settings and locks its own). Then the private group itself stops
# being the user's alone, once with kelvo-other as its member, once as the
# primary group of the account kelvo-peer, and once through a second group
# line of its number (groupadd -o) with kelvo-other as member, and the start
# stops each time. It makes them in a mount namespace of its own, over a copy
# of /etc and an empty /home that go when it ends, so the machine's accounts
# stay as they were and two runs do not meet; where no namespace can be
# made, it removes what it made as it ends. Run by another user, it runs the
# checks as that user (the shared group being one of its own that others are
# in, when it has one), those that need root's accounts left out.
#
#   user-build.sh <folder of the built kelvo>
set -euo pipefail

if [ "${1:-}" != --as-user ] && [ "${1:-}" != --as-root ]; then
  bin=$(cd "$1" && pwd)
  stage=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-user-build-XXXXXX")
  trap 'rm -rf -- "$stage"' EXIT
  chmod 755 "$stage"
  # What the program reads beside itself; the account may not be able to
  # read the build's folder (a clone under /root), so it copies from here.
  mkdir "$stage/program"
  for item in kelvo kelvo-crashreport sharbox.so libkelvoplatform.so Plugins Images Sounds Themes locale; do
    [ -e "$bin/$item" ] && cp -a "$bin/$item" "$stage/program/"
  done
  chmod -R a+rX "$stage/program"
  cp "$0" "$stage/user-build.sh"
  chmod 755 "$stage/user-build.sh"
  if [ "$(id -u)" -ne 0 ]; then
    bash "$stage/user-build.sh" --as-user "$stage"
    exit
  fi
  mkdir -m 700 "$stage/private" "$stage/private/home"
  cp -a /etc "$stage/private/etc"
  if unshare --mount --propagation private true 2>/dev/null; then
    # shellcheck disable=SC2016
    unshare --mount --propagation private bash -c 'mount --bind "$1/private/etc" /etc &&
      mount --bind "$1/private/home" /home && exec bash "$1/user-build.sh" --as-root "$1" private' _ "$stage"
  else
    bash "$stage/user-build.sh" --as-root "$stage"
  fi
  exit
fi

if [ "$1" = --as-root ]; then
  stage=$2
  # Without a namespace of its own, what this run made goes as it ends;
  # accounts it found made are left as they are.
  made_users=()
  made_groups=()
  remove_made() {
    [ -n "${made_planted:-}" ] && rm -rf -- "$made_planted"
    [ "${3:-}" = private ] && return
    [ -n "${alias_group:-}" ] && { groupdel -f "$alias_group" 2>/dev/null || true; }
    [ -n "${private:-}" ] && { gpasswd -d kelvo-other "$private" >/dev/null 2>&1 || true; }
    # The last made first: kelvo-peer holds kelvo-user's group as its own.
    for ((i = ${#made_users[@]} - 1; i >= 0; i--)); do
      userdel -r "${made_users[i]}" 2>/dev/null || userdel "${made_users[i]}" 2>/dev/null || true
    done
    for group in "${made_groups[@]}"; do groupdel "$group" 2>/dev/null || true; done
  }
  trap 'remove_made "$@"' EXIT
  # useradd -U makes the same private group where adduser is missing.
  if ! id kelvo-user >/dev/null 2>&1; then
    made_users+=(kelvo-user)
    adduser --disabled-password --gecos '' --quiet kelvo-user 2>/dev/null || useradd -m -U -s /bin/bash kelvo-user
  fi
  if ! id kelvo-other >/dev/null 2>&1; then
    made_users+=(kelvo-other)
    adduser --disabled-password --gecos '' --quiet --no-create-home kelvo-other 2>/dev/null || useradd -M -U kelvo-other
  fi
  if ! getent group kelvo-shared >/dev/null; then
    made_groups+=(kelvo-shared)
    groupadd kelvo-shared
  fi
  for member in kelvo-user kelvo-other; do
    id -nG "$member" | tr ' ' '\n' | grep -qx kelvo-shared || usermod -aG kelvo-shared "$member"
  done
  # What another account does before the user starts: it makes the name in
  # the shared temporary folder that the program once took for its own locks
  # and sockets when the session had no runtime folder (/tmp is the
  # machine's: a folder of that name already there is left alone).
  planted=/tmp/kelvo-$(id -u kelvo-user)
  if [ ! -e "$planted" ]; then
    runuser -u kelvo-other -- mkdir -m 755 "$planted" "$planted/locks" "$planted/instances"
    made_planted=$planted
  fi
  runuser -u kelvo-user -- env KELVO_OTHER_ACCOUNT=kelvo-other KELVO_PLANTED="${made_planted:-}" \
    bash "$stage/user-build.sh" --as-user "$stage"
  [ -n "${made_planted:-}" ] && rm -rf -- "$made_planted"
  made_planted=""

  # The private group with another member: the group is no longer the user's alone.
  private=$(id -gn kelvo-user)
  usermod -aG "$private" kelvo-other
  runuser -u kelvo-user -- bash "$stage/user-build.sh" --as-user "$stage" group-with-another-member
  gpasswd -d kelvo-other "$private" >/dev/null
  # A second line of the private group's number, whose member is the other
  # account. (It shares the number of kelvo-user's primary group, so only a
  # forced groupdel removes it.)
  alias_group=kelvo-alias
  groupadd -o -g "$(id -g kelvo-user)" "$alias_group"
  usermod -aG "$alias_group" kelvo-other
  runuser -u kelvo-user -- bash "$stage/user-build.sh" --as-user "$stage" group-line-of-another-name
  groupdel -f "$alias_group"
  alias_group=""
  # The private group as another account's primary group.
  if ! id kelvo-peer >/dev/null 2>&1; then
    made_users+=(kelvo-peer)
    useradd -M -N -g "$private" -s /usr/sbin/nologin kelvo-peer
  fi
  runuser -u kelvo-user -- bash "$stage/user-build.sh" --as-user "$stage" group-of-another-account
  exit
fi

# ---- as the account
stage=$2
umask 002
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-user-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf -- "$work"
}
trap cleanup EXIT
fail() {
  echo "user-build: $*" >&2
  exit 1
}

# The copy a user's own build would be: every folder and file 0775 (0664 for
# what is not executable).
program=$work/program
cp -r --no-preserve=mode "$stage/program" "$program"
(cd "$stage/program" && find . -type f -perm -u+x -print0) | (cd "$program" && xargs -0 chmod +x)
[ "$(stat -c %a "$program/Plugins")" = 775 ] || fail "the copy's plugin folder is $(stat -c %a "$program/Plugins"), not 775"
[ "$(stat -c %a "$program/Plugins/VxREZAVoz.so")" = 775 ] || fail "the copy's XMPP module is not 775"
user=$(id -un)
[ "$(stat -c %G "$program")" = "$user" ] || fail "the copy's group is $(stat -c %G "$program"), not the private group $user"

# A group of this account's that others are in (kelvo-shared when made above).
shared=""
for group in $(id -nG); do
  if [ "$group" = kelvo-shared ] || { [ "$group" != "$user" ] && [ -n "$(getent group "$group" | cut -d: -f4)" ]; }; then
    shared=$group
    [ "$group" = kelvo-shared ] && break
  fi
done

# Starts the copy with folders of its own; waits until it has made its main
# window (its last step registers its own addresses with the desktop) or
# shows the message `refused`. Waits on those files, not on time; a start
# that never gets there fails after two minutes. `no-runtime` as a third
# argument: the session has no runtime folder.
start() {
  local name=$1 refused=$2 runtime=${3:-}
  local run=$work/$name
  mkdir -p "$run/config" "$run/data" "$run/runtime" "$run/home"
  : >"$run/err"
  chmod 700 "$run/runtime"
  local session=(XDG_RUNTIME_DIR="$run/runtime")
  [ "$runtime" = no-runtime ] && session=(-u XDG_RUNTIME_DIR)
  env "${session[@]}" HOME="$run/home" XDG_CONFIG_HOME="$run/config" XDG_DATA_HOME="$run/data" \
    QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/kelvo-no-bus \
    "${START_PROGRAM:-$program/kelvo}" >"$run/out" 2>"$run/err" &
  local pid=$!
  pids+=("$pid")
  local registered=$run/data/applications/kelvo-kelvo.desktop
  for _ in $(seq 1 1200); do
    if [ -z "$refused" ] && [ -e "$registered" ]; then
      grep -qF "\"$program/Plugins/VxREZAVoz.so\"" "$run/config/kelvo/classes.json" ||
        fail "$name: the XMPP module was not registered from the copy"
      kill -TERM "$pid"
      wait "$pid" || fail "$name: the program ended with $? on SIGTERM: $(cat "$run/err")"
      echo "user-build: $name: started, the XMPP module loaded from the copy"
      return
    fi
    if [ -n "$refused" ] && [ -e "$registered" ]; then
      fail "$name: started, where it should have stopped with: $refused"
    fi
    if [ -n "$refused" ] && grep -qF "$refused" "$run/err"; then
      # Every refusal is shown in a box too, which waits for the user.
      sleep 0.5
      kill -0 "$pid" 2>/dev/null || fail "$name: refused without a box: $(cat "$run/err")"
      kill -KILL "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      echo "user-build: $name: refused: $(grep -F "$refused" "$run/err" | head -1)"
      return
    fi
    if [ -z "$refused" ] && grep -qiE "the program stops|stop run" "$run/err"; then
      fail "$name: the start stopped: $(cat "$run/err")"
    fi
    kill -0 "$pid" 2>/dev/null || fail "$name: the program ended: $(cat "$run/err")"
    sleep 0.1
  done
  fail "$name: neither started nor refused: $(cat "$run/err")"
}

what="$program/Plugins can be changed by other users of this computer"
# A case root arranged: the private group is not the user's alone any more,
# so the copy's own folder stops it, met first by the judgement of the
# program's own file at start.
if [ -n "${3:-}" ]; then
  start "$3" "$program/kelvo can be changed by other users of this computer (its folder $program is writable by its group $user, which is not its owner's alone)"
  exit
fi
start private-group ""
if [ -n "$shared" ]; then
  chgrp "$shared" "$program/Plugins"
  start shared-group "$what (writable by its group $shared, which is not its owner's alone)"
  chgrp "$user" "$program/Plugins"
else
  echo "user-build: no group of $user's has other members: the shared group is not tried"
fi
chmod o+w "$program/Plugins"
start open-folder "$what (writable by others)"
chmod o-w "$program/Plugins"
# A folder of Qt's plugins beside the program, which Qt searches as it makes
# the application: judged as the plugin folder is.
mkdir -m 777 "$program/platforms"
start qt-plugin-folder "$program/platforms can be changed by other users of this computer (writable by others)"
rmdir "$program/platforms"
# A file in such a folder that others may write, in a folder that is the user's.
mkdir "$program/imageformats"
printf 'not a plugin' >"$program/imageformats/libplanted.so"
chmod o+w "$program/imageformats/libplanted.so"
start qt-plugin-file \
  "$program/imageformats/libplanted.so can be changed by other users of this computer (writable by others)"
rm -r "$program/imageformats"

other=${KELVO_OTHER_ACCOUNT:-}
if [ -n "$other" ]; then
  # The group bits then show the list's mask, the group being the private one.
  setfacl -m "u:$other:rwx" "$program/Plugins"
  start access-list "$what (writable by the user $other through its access list)"
  setfacl -b "$program/Plugins"
  # The files beside the program that name its server, portal and secrets,
  # and the program's own code loaded before main: a grant on any of them
  # stops the start, naming the file.
  printf '[ServerInfo]\nServer=kelvo.test\n' >"$program/config.ini"
  mkdir "$program/ConfigData"
  printf '<?xml version="1.0"?>\n' >"$program/ConfigData/System.dat"
  for file in config.ini ConfigData/System.dat libkelvoplatform.so kelvo; do
    setfacl -m "u:$other:rw" "$program/$file"
    start "access-list-$(basename "$file")" \
      "$program/$file can be changed by other users of this computer (writable by the user $other through its access list)"
    setfacl -b "$program/$file"
  done
  rm -r "$program/config.ini" "$program/ConfigData"
  # Every other file beside the program steers it as much, whatever its name
  # (Qt reads qt.conf and qt6.conf there and looks for folders of its plugins,
  # the preferences read branding.xml): a grant on any, or on a folder, stops
  # the start the same way.
  for file in qt.conf qt6.conf branding.xml notes.txt accessible networkaccess; do
    case $file in
      *.*) printf '\n' >"$program/$file" && setfacl -m "u:$other:rw" "$program/$file" ;;
      *) mkdir "$program/$file" && setfacl -m "u:$other:rwx" "$program/$file" ;;
    esac
    start "access-list-$file" \
      "$program/$file can be changed by other users of this computer (writable by the user $other through its access list)"
    rm -r "$program/$file"
  done
  # The stores' key setting among the user's own files.
  mkdir -p -m 700 "$work/access-list-sharbox.conf/config/kelvo"
  printf 'LocationKey=00FF10\n' >"$work/access-list-sharbox.conf/config/kelvo/sharbox.conf"
  setfacl -m "u:$other:rw" "$work/access-list-sharbox.conf/config/kelvo/sharbox.conf"
  start access-list-sharbox.conf "$work/access-list-sharbox.conf/config/kelvo/sharbox.conf can be changed by other users of this computer (writable by the user $other through its access list)"
  # The layout scripts/run.sh makes: the program copied into a folder of its
  # own, every other entry of the build's folder linked in. The library the
  # linker loads through the link is judged where it really lies.
  layout=$work/layout
  mkdir "$layout"
  for entry in "$program"/*; do
    [ "$(basename "$entry")" = kelvo ] || ln -s "$entry" "$layout/"
  done
  cp "$program/kelvo" "$layout/kelvo"
  START_PROGRAM=$layout/kelvo start layout ""
  for file in libkelvoplatform.so Plugins/VxREZAVoz.so; do
    setfacl -m "u:$other:rw" "$program/$file"
    START_PROGRAM=$layout/kelvo start "layout-$(basename "$file")" \
      "$program/$file can be changed by other users of this computer (writable by the user $other through its access list)"
    setfacl -b "$program/$file"
  done
  rm -r "$layout"
else
  echo "user-build: no second account: the access list is not tried"
fi

# No runtime folder, and another account's folder where the program once made
# its own: the start goes on with the settings and locks of the user's own
# folders, and leaves that folder be.
if [ -n "${KELVO_PLANTED:-}" ]; then
  start planted-folder "" no-runtime
  ! grep -qiE "could not be opened|lock cannot be made" "$work/planted-folder/err" ||
    fail "planted-folder: $(cat "$work/planted-folder/err")"
  [ -z "$(find "$KELVO_PLANTED" -mindepth 2)" ] || fail "planted-folder: the program wrote into $KELVO_PLANTED"
else
  echo "user-build: no second account: the planted folder is not tried"
fi
