#!/bin/sh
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
for dependency in libqt6widgets6 libqt6sql6 libsqlite3-0 libqt6sql6-sqlite; do
  field Depends | tr ',' '\n' | grep -q "^ *$dependency\b" ||
    fail "Depends lacks $dependency: $(field Depends)"
done
for font in fonts-dejavu-core fonts-noto-core fonts-noto-cjk; do
  field Recommends | grep -q "$font" || fail "Recommends lacks $font"
done
for name in Maintainer Section Description; do
  [ -n "$(field "$name")" ] || fail "no $name field"
done

if [ -n "$driver" ]; then
  dpkg-deb --extract "$deb" "$work/root"
  env -u LD_LIBRARY_PATH TMPDIR="$work" /usr/bin/python3 "$driver" \
    "$work/root/usr/bin/tolvane-demo" "$work/root/usr/bin/tolvane-mkdemo" ||
    fail "the application did not run from the package's files"
fi

lintian --fail-on error --display-info "$deb" > "$work/lintian" 2>&1 || fail "lintian reports errors"
grep -v 'running with root privileges' "$work/lintian" || true
# A binary without the checked variants of the C library's functions was
# built without fortification.
! grep -q 'hardening-no-fortify-functions' "$work/lintian" || fail "lintian finds unfortified binaries"
[ $status = 0 ] && echo "ok"
exit $status
