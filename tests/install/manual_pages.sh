#!/bin/sh
# SPDX-License-Identifier: MIT
# Every installed program has a manual page that man formats without a
# warning and whose NAME line the whatis database can read; the options
# that a program's --help lists are the ones its page describes.
# tolvane-demo's page names the environment variables and files the README's
# "Environment and files" names.
# usage: manual_pages.sh BUILD README
set -eu
build=$1
readme=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix /usr > /dev/null
status=0
fail() { echo "FAIL: $*"; status=1; }

for program in "$stage"/usr/bin/*; do
  name=$(basename "$program")
  page=$stage/usr/share/man/man1/$name.1.gz
  if [ ! -f "$page" ]; then
    fail "$name has no manual page"
    continue
  fi
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 > /dev/null)
  [ -z "$warnings" ] || fail "man warns about $name.1: $warnings"
  whatis=$(lexgrog "$page") || fail "lexgrog cannot read $name.1: $whatis"
  echo "$whatis" | grep -q ": \"$name - ." || fail "NAME of $name.1 reads: $whatis"
done

# The options the page describes: the tags of its OPTIONS section.
mkdemo=$stage/usr/bin/tolvane-mkdemo
described=$(zcat "$stage/usr/share/man/man1/tolvane-mkdemo.1.gz" | sed 's/\\-/-/g' |
  awk '/^\.SH/ { inside = ($2 == "OPTIONS") } inside && tag { print } { tag = /^\.TP/ }' |
  grep -Eo -- '(^|[ "])--?[a-z][a-z-]*' | tr -d ' "' | sort -u)
listed=$("$mkdemo" --help | grep -Eo -- '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u)
[ -n "$listed" ] || fail "tolvane-mkdemo --help lists no option"
[ "$listed" = "$described" ] ||
  fail "tolvane-mkdemo --help lists $(echo $listed), its page describes $(echo $described)"
for option in $described; do
  out=$("$mkdemo" "$option") || fail "tolvane-mkdemo $option exits with $?"
  [ -n "$out" ] || fail "tolvane-mkdemo $option prints nothing"
done
# The first column of the README's table headed HEADING, one name a line.
readme_names() {
  awk -v heading="$1" '/^### / { inside = ($0 == "### Environment and files") }
    inside && /^\| / { split($0, cell, "|"); table = (cell[2] ~ "^ " heading " $") ? 1 : table }
    inside && /^$/ { table = 0 }
    inside && table && /^\| `/ { split($0, cell, "|"); print cell[2] }' "$readme" |
    grep -o '`[^`]*`' | tr -d '`' | sort -u
}
# The tags of the page's section SECTION, one name a line.
page_names() {
  zcat "$stage/usr/share/man/man1/tolvane-demo.1.gz" |
    awk -v section="$1" '/^\.SH/ { inside = ($2 == section) } inside && tag { print } { tag = /^\.TP/ }' |
    sed 's/^\.[A-Z]* *//; s/"[^"]*"/ /g' | tr ' ' '\n' | grep . | sort -u
}
for pair in "ENVIRONMENT variable" "FILES file"; do
  set -- $pair
  in_readme=$(readme_names "$2")
  in_page=$(page_names "$1")
  [ -n "$in_readme" ] || fail "the README's \"Environment and files\" has no $2 table"
  [ "$in_readme" = "$in_page" ] ||
    fail "tolvane-demo.1's $1 names $(echo $in_page), the README's $(echo $in_readme)"
done
[ $status = 0 ] && echo "ok"
exit $status
