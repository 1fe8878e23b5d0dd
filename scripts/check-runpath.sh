#!/usr/bin/env bash
# Fails when an ELF program or shared object under the given build folders
# names, in its RUNPATH or RPATH, a folder the dynamic loader would read
# from the current folder: an empty element, or a relative one. Only $ORIGIN
# (the object's own folder, and folders below or beside it) and absolute
# folders may be there. Names every file at fault.
#
#   check-runpath.sh <build folder>...
set -euo pipefail

[ $# -gt 0 ] || { echo "usage: $0 <build folder>..." >&2; exit 2; }
faults=0
checked=0
while IFS= read -r -d '' file; do
  # Programs and shared objects alone: relocatable objects have no RUNPATH.
  [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] || continue
  dynamic=$(LC_ALL=C readelf -d "$file" 2>/dev/null) || continue
  checked=$((checked + 1))
  while IFS= read -r line; do
    kind=$(sed -n 's/.*(\(RUNPATH\|RPATH\)).*/\1/p' <<<"$line")
    path=$(sed -n 's/.*path: \[\(.*\)\]$/\1/p' <<<"$line")
    # Each element, the empty ones too (a leading, trailing or doubled
    # colon): the colon added ends the last element, which read then keeps.
    IFS=: read -r -a elements <<<"$path:"
    bad=()
    for element in "${elements[@]}"; do
      case "$element" in
        '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'* | /*) ;;
        *) bad+=("'$element'") ;;
      esac
    done
    if [ ${#bad[@]} -gt 0 ]; then
      echo "check-runpath: $file: its $kind [$path] has ${#bad[@]} element(s) the loader reads from the current folder: ${bad[*]}" >&2
      faults=$((faults + 1))
    fi
  done < <(grep -E '\((RUNPATH|RPATH)\)' <<<"$dynamic" || true)
done < <(find "$@" -type f \( -perm -u+x -o -name '*.so' -o -name '*.so.*' \) -print0)

if [ "$faults" -gt 0 ]; then
  echo "check-runpath: $faults ELF file(s) under $* with an empty or relative RUNPATH element" >&2
  exit 1
fi
echo "check-runpath: $checked ELF files under $*: no empty or relative RUNPATH element"
