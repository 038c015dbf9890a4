#!/bin/sh
# Installs the build into a fresh prefix and checks that the executable
# resolves every library of ours from that prefix, with no library path set.
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > /dev/null
out=$(env -u LD_LIBRARY_PATH ldd "$prefix/bin/tolvane-demo")
echo "$out"
for lib in libtolvane.so libplatform.so; do
  echo "$out" | grep -q "$lib => $prefix/" || { echo "$lib not found in $prefix"; exit 1; }
done
! echo "$out" | grep -q "not found"
