#!/usr/bin/env bash
# Puts the Jet 4 file that Debian's mrtg-contrib ships at $1 (fetched once,
# then kept). Fails loudly when the package cannot be had.
set -euo pipefail
dest=$1
[ -s "$dest" ] && exit 0
member=usr/share/doc/mrtg-contrib/examples/contrib/monitor/Monitor.mdb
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
mkdir -p "$(dirname "$dest")"
cp "x/$member" "$dest.tmp"
chmod a-w "$dest.tmp"
mv "$dest.tmp" "$dest"
