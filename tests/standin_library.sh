#!/bin/sh
# SPDX-License-Identifier: MIT
# Starts a copy of the executable whose connector library is a stand-in
# without ADOConnect. Bound at load time, it must not start: the loader
# names the missing symbol and the process ends with a non-zero code before
# any window.
set -eu
app=$1
standin=$2
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir "$tree/bin" "$tree/lib"
cp "$app" "$tree/bin/"
# The libraries next to the executable's, as its run path finds them, with
# the connector's (whatever its versioned name) replaced by the stand-in.
cp -a "$(dirname "$app")/../lib/." "$tree/lib/"
needed=$(readelf -d "$app" | sed -n 's/.*(NEEDED).*\[\(libtolvane\.so[^]]*\)\].*/\1/p')
[ -n "$needed" ] || { echo "the executable names no libtolvane"; exit 1; }
rm -f "$tree/lib/$needed"
cp "$standin" "$tree/lib/$needed"

readelf -d "$tree/bin/$(basename "$app")" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' ||
  { echo "not bound at load time"; readelf -d "$app"; exit 1; }
readelf -lW "$app" | grep -q GNU_RELRO || { echo "no RELRO segment"; exit 1; }

set +e
out=$(env -u LD_LIBRARY_PATH -u LD_BIND_NOW QT_QPA_PLATFORM=offscreen \
  TOLVANE_DRIVE_D="$tree" timeout 20 "$tree/bin/$(basename "$app")" 2>&1)
code=$?
set -e
echo "exit code $code: $out"
[ "$code" -ne 0 ] && [ "$code" -ne 124 ] || { echo "it started"; exit 1; }
echo "$out" | grep -q "undefined symbol: ADOConnect" || { echo "not the loader's message"; exit 1; }
