#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Puts the Jet 4 file that Debian's mrtg-contrib ships at $1. Fetched once per
# machine into the user's cache, then copied; fails loudly when it cannot be had.
set -euo pipefail
dest=$1
[ -s "$dest" ] && exit 0
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tolvane/Monitor.mdb
member=usr/share/doc/mrtg-contrib/examples/contrib/monitor/Monitor.mdb
if [ ! -s "$cache" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cd "$work"
  if ! apt-get download mrtg-contrib >/dev/null 2>&1; then
    # A fresh machine may have no package lists yet.
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q >/dev/null
    apt-get download mrtg-contrib
  fi
  deb=$(ls mrtg-contrib_*.deb)
  dpkg-deb -x "$deb" x
  if [ ! -s "x/$member" ]; then
    echo "fetch_monitor.sh: $deb holds no $member" >&2
    exit 1
  fi
  mkdir -p "$(dirname "$cache")"
  cp "x/$member" "$cache.tmp"
  mv "$cache.tmp" "$cache"
  cd - >/dev/null
fi
mkdir -p "$(dirname "$dest")"
cp "$cache" "$dest.tmp"
chmod a-w "$dest.tmp"
mv "$dest.tmp" "$dest"
