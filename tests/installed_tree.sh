#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the build into staged trees (DESTDIR) under different prefixes,
# and moves one of them, then runs the executables from each: they find our
# libraries in their private folder through their run paths alone, with no
# library path set.
# usage: installed_tree.sh BUILD LIBDIR [DRIVER]
#   LIBDIR  the libraries' folder below the prefix, lib/<multiarch>/tolvane
#   DRIVER  the black-box driver, run on the installed executables (X needed)
set -eu
build=$1
libdir=$2
driver=${3:-}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

check_tree() { # TREE: the prefix's folder as it lies now
  tree=$1
  fail() { echo "FAIL in $tree: $*"; exit 1; }
  libs=$(cd "$tree/$libdir" && ls)
  for lib in libplatform libtolvane libplatform-postgres libplatform-jet; do
    [ "$(echo "$libs" | grep -c "^$lib\.so\.[0-9.]*\$")" = 1 ] || fail "$libdir holds: $libs"
  done
  [ "$(echo "$libs" | wc -l)" = 4 ] || fail "$libdir holds: $libs"
  stray=$(find "$tree" \( -name '*.so*' -o -name '*.h' \) ! -path "$tree/$libdir/*")
  [ -z "$stray" ] || fail "libraries or headers outside $libdir: $stray"
  runpath=$(readelf -d "$tree/bin/tolvane-demo" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  case $runpath in
    '$ORIGIN/'*) ;;
    *) fail "run path not relative to the executable: '$runpath'" ;;
  esac
  out=$(env -u LD_LIBRARY_PATH ldd "$tree/bin/tolvane-demo")
  for lib in libtolvane libplatform; do
    echo "$out" | grep -q "$lib\.so\.[0-9.]* => $tree/bin/\.\./$libdir/" ||
      fail "$lib not found in $tree/$libdir:
$out"
  done
  ! echo "$out" | grep "not found" || fail "a library is missing"
  # The providers libplatform loads by name find it beside them, and are not
  # loaded with the application.
  for module in libplatform-postgres libplatform-jet; do
    ! echo "$out" | grep -q "$module" || fail "tolvane-demo links $module"
    mod=$(env -u LD_LIBRARY_PATH ldd "$tree/$libdir/$module".so.*)
    echo "$mod" | grep -q "libplatform\.so\.[0-9.]* => $tree/$libdir/" ||
      fail "$module does not find libplatform beside it:
$mod"
    ! echo "$mod" | grep "not found" || fail "a library of $module is missing"
  done
  env -u LD_LIBRARY_PATH "$tree/bin/tolvane-mkdemo" --help > /dev/null ||
    fail "tolvane-mkdemo --help did not run"
  if [ -n "$driver" ]; then
    # Its demo drive goes into the stage, so it is removed with it.
    env -u LD_LIBRARY_PATH TMPDIR="$stage" /usr/bin/python3 "$driver" "$tree/bin/tolvane-demo" \
      "$tree/bin/tolvane-mkdemo" || fail "the installed application did not run"
  fi
  echo "ok: $tree"
}

for prefix in /usr /opt/tolvane-demo; do
  DESTDIR=$stage/staged cmake --install "$build" --prefix "$prefix" > /dev/null
  check_tree "$stage/staged$prefix"
done
# A tree moved as a whole still works: nothing in it names where it was put.
mv "$stage/staged/opt/tolvane-demo" "$stage/moved"
check_tree "$stage/moved"
