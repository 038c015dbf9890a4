#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the Debian package from the build folder as a packager does
# (cpack -G DEB) and checks it: it holds exactly what the install rules lay
# out under /usr, its dependencies were read from the binaries, lintian
# finds no error in it, and the application runs from its unpacked files.
# usage: package.sh BUILD LIBDIR [DRIVER]
#   DRIVER  the black-box driver, run on the unpacked executables (X needed)
set -eu
build=$1
libdir=$2
driver=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

(cd "$build" && cpack -G DEB -B "$work/out") > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
set -- "$work"/out/*.deb
[ $# = 1 ] || { echo "FAIL: cpack made $# packages: $*"; exit 1; }
deb=$1
echo "built $(basename "$deb")"

# Files and links, not folders: "./usr/bin/x" becomes "usr/bin/x".
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' |
  sort > "$work/packaged"
DESTDIR=$work/staged cmake --install "$build" --prefix /usr > /dev/null
(cd "$work/staged" && find . ! -type d | sed 's|^\./||' | sort) > "$work/installed"
diff -u "$work/installed" "$work/packaged" > "$work/diff" ||
  { cat "$work/diff"; fail "the package differs from the install rules' tree"; }
for path in usr/bin/tolvane-demo usr/bin/tolvane-mkdemo \
    "usr/$libdir/libplatform.so.*" "usr/$libdir/libtolvane.so.*" \
    "usr/$libdir/libplatform-postgres.so.*" "usr/$libdir/libplatform-jet.so.*" \
    usr/share/applications/tolvane-demo.desktop \
    usr/share/metainfo/org.tolvane.demo.metainfo.xml \
    usr/share/icons/hicolor/scalable/apps/org.tolvane.demo.svg \
    usr/share/icons/hicolor/16x16/apps/org.tolvane.demo.png \
    usr/share/icons/hicolor/256x256/apps/org.tolvane.demo.png \
    usr/share/man/man1/tolvane-demo.1.gz usr/share/man/man1/tolvane-mkdemo.1.gz \
    usr/share/doc/tolvane-demo/copyright usr/share/doc/tolvane-demo/changelog.gz; do
  grep -qx "$path" "$work/packaged" || fail "the package lacks $path"
done

field() { dpkg-deb --field "$deb" "$1"; }
for dependency in libqt6widgets6 libqt6sql6 libsqlite3-0 libqt6sql6-sqlite libssl3 libpq5; do
  field Depends | tr ',' '\n' | grep -q "^ *$dependency\b" ||
    fail "Depends lacks $dependency: $(field Depends)"
done
# Each relation: a package, or alternatives any of which will do.
related() { # FIELD PACKAGE: the relation naming PACKAGE first is in FIELD
  field "$1" | tr ',' '\n' | grep -q "^ *$2\b" || fail "$1 lacks $2: $(field "$1")"
}
for recommended in fonts-dejavu-core fonts-wqy-microhei fonts-lohit-deva fonts-tlwg-loma-ttf \
    qt6-wayland; do
  related Recommends $recommended
done
# The PostgreSQL provider talks to libpq itself: Qt's driver for it is not needed.
! field Suggests 2>/dev/null | grep -q libqt6sql6-psql || fail "Suggests Qt's PostgreSQL driver"
# No font that changes nothing shown: Qt draws the emoji from DejaVu.
! field Recommends | grep -q fonts-noto-color-emoji || fail "Recommends a colour emoji font"
# The copyright file in Debian's machine-readable form: every licence a
# Files paragraph names has its text in a paragraph of its own, and they are
# the ones the AppStream metadata gives for the project and for itself.
copyright=$work/staged/usr/share/doc/tolvane-demo/copyright
metainfo=$work/staged/usr/share/metainfo/org.tolvane.demo.metainfo.xml
[ "$(head -n 1 "$copyright")" = \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "the copyright file is not in the machine-readable format"
licence_of() { # FILES: the licence of the paragraph with that Files field
  awk -v files="$1" '/^$/ { inside = 0 } $0 == "Files: " files { inside = 1 }
    inside && /^License: / { print $2 }' "$copyright"
}
named=$(awk '/^$/ { files = 0 } /^Files: / { files = 1 } files && /^License: / { print $2 }' \
  "$copyright" | sort -u)
texts=$(awk '/^$/ { start = 1; next } start && /^License: / { name = $2; next }
  name && /^ / { print name; name = "" } { start = 0; name = "" }' "$copyright" | sort -u)
[ -n "$named" ] && [ "$named" = "$texts" ] ||
  fail "licences named: $(echo $named); licences given in full: $(echo $texts)"
tag() { sed -n "s|.*<$1>\(.*\)</$1>.*|\1|p" "$metainfo"; }
[ "$(licence_of '*')" = "$(tag project_license)" ] ||
  fail "copyright says $(licence_of '*'), the metadata's project_license $(tag project_license)"
[ "$(licence_of usr/share/metainfo/org.tolvane.demo.metainfo.xml)" = "$(tag metadata_license)" ] ||
  fail "the metadata's licence differs between copyright and metadata_license"
homepage=$(sed -n 's|.*<url type="homepage">\(.*\)</url>.*|\1|p' "$metainfo")
[ -n "$homepage" ] && [ "$(field Homepage)" = "$homepage" ] ||
  fail "Homepage is '$(field Homepage)', the metadata's '$homepage'"

for name in Maintainer Section Description; do
  [ -n "$(field "$name")" ] || fail "no $name field"
done
field Recommends | grep -q 'qt6-translations-l10n' || fail "Recommends lacks qt6-translations-l10n"

if [ -n "$driver" ]; then
  dpkg-deb --extract "$deb" "$work/root"
  env -u LD_LIBRARY_PATH TMPDIR="$work" /usr/bin/python3 "$driver" \
    "$work/root/usr/bin/tolvane-demo" "$work/root/usr/bin/tolvane-mkdemo" ||
    fail "the application did not run from the package's files"
fi

lintian --fail-on error --display-info "$deb" > "$work/lintian" 2>&1 || fail "lintian reports errors"
grep -v 'running with root privileges' "$work/lintian" || true
# A binary without the checked variants of the C library's functions was
# built without fortification, which only the sanitizer build leaves out.
if ! grep -q '^TOLVANE_SANITIZE:BOOL=ON$' "$build/CMakeCache.txt"; then
  ! grep -q 'hardening-no-fortify-functions' "$work/lintian" || fail "lintian finds unfortified binaries"
fi
[ $status = 0 ] && echo "ok"
exit $status
