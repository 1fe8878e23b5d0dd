#!/usr/bin/env bash
# Runs every fuzz target in $1/bin/fuzz in parallel from its seed corpus: a fixed
# seed and a fixed number of runs ($3, default 350000; fuzz/runs.txt names
# fewer for slow targets) so a run is repeatable, with $2 seconds as the cap.
# A target with fuzz/dict/<name>.dict gets that dictionary.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
secs=${2:-120}
runs=${3:-350000}
# The corpora grow as the targets run: they go with the run.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=()
for target in "$dir"/bin/fuzz/*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  count=$runs
  fewer=$(awk -v n="$name" '$1 == n { print $2 }' fuzz/runs.txt 2>/dev/null)
  if [ -n "$fewer" ] && [ "$fewer" -lt "$count" ]; then count=$fewer; fi
  corpus="$work/$name"
  mkdir "$corpus"
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$corpus/"
  dict=()
  [ -f "fuzz/dict/$name.dict" ] && dict=(-dict="fuzz/dict/$name.dict")
  echo "fuzz: $name, $count runs (at most ${secs}s)"
  "$target" -seed=1 -runs="$count" -max_total_time="$secs" -rss_limit_mb=2048 -print_final_stats=0 \
    "${dict[@]}" -artifact_prefix="$dir/" "$corpus" >"$dir/$name.log" 2>&1 &
  pids+=("$!:$name")
done
status=0
for entry in "${pids[@]}"; do
  pid=${entry%%:*}; name=${entry#*:}
  if ! wait "$pid"; then
    echo "fuzz: $name FAILED"; tail -n 40 "$dir/$name.log"; status=1
  fi
done
exit $status
