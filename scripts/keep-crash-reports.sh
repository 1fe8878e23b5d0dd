#!/bin/sh
# Keeps the crash reports of a demo run before its folder is removed: every
# *.brp under FOLDER is copied to the kept-reports folder and its place and
# the failure it names are printed, so the user can still read or send it.
#   scripts/keep-crash-reports.sh FOLDER [STATUS]
# STATUS is the program's exit status: a run that ended with 0 survived the
# error its report names (the program went on and was quit), and is not
# called failed; any other status (a crash ends with its signal, 128 + the
# signal's number), or none given, is a failed run.
# The kept-reports folder is $KELVO_DEMO_REPORTS, else
# ${XDG_STATE_HOME:-$HOME/.local/state}/kelvo-demo/crash-reports.
set -eu
folder=$1
status=${2:-}
kept=${KELVO_DEMO_REPORTS:-${XDG_STATE_HOME:-$HOME/.local/state}/kelvo-demo/crash-reports}
find "$folder" -type f -name '*.brp' -size +0 2>/dev/null | sort | while read -r report; do
  umask 077
  mkdir -p "$kept"
  target="$kept/$(date -u +%Y%m%d-%H%M%S)-$(basename "$report")"
  n=1
  while [ -e "$target" ]; do
    target="$kept/$(date -u +%Y%m%d-%H%M%S)-$n-$(basename "$report")"
    n=$((n + 1))
  done
  cp -- "$report" "$target"
  # The report: a two-byte version, then zero-ended texts (version, platform,
  # system name and version, the failure, the stack) and a screenshot.
  failure=$(tail -c +3 "$target" | tr '\0' '\n' | sed -n 5p | tr -d '\001-\037\177' | cut -c1-200)
  if [ "$status" = 0 ]; then
    echo "run.sh: kelvo went on after an error it reported (${failure:-no reason recorded}) and ended normally; the report is kept at $target"
  else
    echo "run.sh: kelvo failed (${failure:-no reason recorded}); its crash report is kept at $target"
  fi
done
