#!/bin/sh
# SPDX-License-Identifier: MIT
# The desktop files of a staged install: the menu entry and the AppStream
# metadata pass their validators with nothing to report, name each other and
# the icon, and the icon is in the theme at every size, each as large as its
# folder says.
# usage: desktop_files.sh BUILD VERSION
set -eu
build=$1
version=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix /usr > /dev/null
share=$stage/usr/share
id=org.tolvane.demo
status=0
fail() { echo "FAIL: $*"; status=1; }

desktop=$share/applications/tolvane-demo.desktop
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate reports: $out"
key() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(key Exec)" = tolvane-demo ] && [ -x "$stage/usr/bin/$(key Exec)" ] ||
  fail "Exec=$(key Exec) is not the installed tolvane-demo"
[ "$(key Icon)" = $id ] || fail "Icon=$(key Icon), not $id"
# Qt names the window's X class and Wayland app id after the executable.
[ "$(key StartupWMClass)" = "$(key Exec)" ] ||
  fail "StartupWMClass=$(key StartupWMClass) is not the executable's name"

metainfo=$share/metainfo/$id.metainfo.xml
out=$(appstreamcli validate --no-net --pedantic --no-color "$metainfo" 2>&1) ||
  fail "appstreamcli validate: $out"
! echo "$out" | grep -E '^[EWIP]: ' || fail "appstreamcli reports issues"
# The tree as a whole: the metadata's desktop entry is there.
out=$(appstreamcli validate-tree --no-net --pedantic --no-color "$stage" 2>&1) ||
  fail "appstreamcli validate-tree: $out"
grep -q '<launchable type="desktop-id">tolvane-demo.desktop</launchable>' "$metainfo" ||
  fail "the metadata does not launch tolvane-demo.desktop"
grep -q '<image type="source"[^>]*>https://[^<]*/screenshot.png</image>' "$metainfo" ||
  fail "no screenshot in the metadata"
newest=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo" | head -n 1)
[ "$newest" = "$version" ] || fail "newest release in the metadata is $newest, not $version"
logged=$(zcat "$share/doc/tolvane-demo/changelog.gz" | sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p')
[ "$logged" = "$version" ] || fail "newest version in the changelog is $logged, not $version"

icons=$share/icons/hicolor
[ -f "$icons/scalable/apps/$id.svg" ] || fail "no scalable icon"
for size in 16 22 24 32 48 64 128 256; do
  png=$icons/${size}x$size/apps/$id.png
  if [ ! -f "$png" ]; then
    fail "no $size px icon"
    continue
  fi
  # PNG header: width and height, big-endian, at bytes 16 to 23.
  got=$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }')
  [ "$got" = "${size}x$size" ] || fail "$png is $got"
done
[ $status = 0 ] && echo "ok"
exit $status
