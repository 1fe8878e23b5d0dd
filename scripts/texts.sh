#!/bin/sh
# The texts the program marks for translation: every literal given to
# TranslateText or to one of the wrappers that pass their text to it (Tr, T,
# Translated, Text, tr, Phrase, the tool-button and message-box helpers,
# FormatCounts, the options window's Check) in the program's sources, the
# captions of the main window's action table, and the window texts listed in
# locale/window-texts.
#   scripts/texts.sh pot OUT.pot    lists them into a template
#   scripts/texts.sh update         brings the English catalogue up to date:
#                                   a new text comes in as its own English
#                                   (correct it by hand where it is not)
#   scripts/texts.sh check          fails when the English catalogue lacks one
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
catalogue="$root/src/kelvo/language/locale/en/default.po"
extra="$root/src/kelvo/language/locale/window-texts"

pot() {
  out=$(realpath -m "$1")
  # Wide literals lose their prefix on the way, so that the parts of a text
  # written over several lines are joined as the compiler joins them.
  src=$(mktemp -d)
  (cd "$root" && find src/kelvo src/Components \( -name '*.cpp' -o -name '*.h' \) -print) |
    LC_ALL=C sort >"$src/files"
  while read -r file; do
    mkdir -p "$src/$(dirname "$file")"
    sed -e 's/\([^A-Za-z0-9_]\)u"/\1"/g' -e 's/^u"/"/' "$root/$file" >"$src/$file"
  done <"$src/files"
  # The main window's action table gives its captions to TranslateText; the
  # extra list names window texts the window translator reaches that no call
  # names.
  sed -n 's/.*{"A[Cc]_[A-Za-z_]*", u\("\([^"\\]\|\\.\)*"\).*/TranslateText(\1);/p' \
    "$root/src/kelvo/main/MainActions.cpp" >"$src/texts.cpp"
  sed -n 's/^\(".*"\)$/TranslateText(\1);/p' "$extra" >>"$src/texts.cpp"
  echo texts.cpp >>"$src/files"
  (cd "$src" && LC_ALL=C.UTF-8 xgettext --files-from=files --language=C++ --from-code=UTF-8 --sort-output \
    --no-location --keyword= --keyword=TranslateText --keyword=Tr --keyword=T --keyword=Translated \
    --keyword=ToolButton:3 --keyword=FormatCounts --keyword=ShowFailure --keyword=ShowWarning --keyword=ShowError \
    --keyword=Text --keyword=tr --keyword=Phrase --keyword=Check:3 --output="$out" 2>"$src/warnings") || { cat "$src/warnings" >&2; rm -rf "$src"; exit 1; }
  rm -rf "$src"
}

case "${1:-}" in
pot)
  pot "$2" ;;
update)
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  pot "$work/texts.pot"
  msgmerge --quiet --no-fuzzy-matching --sort-output --no-location --no-wrap "$catalogue" "$work/texts.pot" \
    -o "$work/merged.po"
  # A new text is its own English until someone writes better.
  msgen --no-wrap --sort-output "$work/merged.po" -o "$work/filled.po"
  msgattrib --no-obsolete --no-wrap --sort-output "$work/filled.po" -o "$catalogue"
  sed -i -e "/^\"POT-Creation-Date:/d" -e "/^\"Report-Msgid-Bugs-To:/d" "$catalogue" ;;
check)
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  pot "$work/texts.pot"
  msgcmp "$catalogue" "$work/texts.pot" ;;
*)
  echo "usage: $0 pot OUT.pot | update | check" >&2
  exit 2 ;;
esac
