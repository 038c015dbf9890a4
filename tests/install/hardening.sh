#!/bin/sh
# SPDX-License-Identifier: MIT
# The installed binaries are hardened as Debian's build flags harden them:
# position-independent, relocations read-only and bound at start, no
# executable stack, the stack protector in, and the checked variants of the
# C library's functions called where such functions are called (unless a
# lintian override shows the calls proven in bounds when compiled).
# usage: hardening.sh BUILD LIBDIR FORTIFY OVERRIDES
#   FORTIFY    "fortify", or "no-fortify" for the sanitizer build
#   OVERRIDES  the package's lintian overrides
set -eu
build=$1
libdir=$2
fortify=$3
overrides=$4
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix /usr > /dev/null
status=0
fail() { echo "FAIL: $*"; status=1; }

# The functions the C library has checked variants of, read from the
# library the binaries run on.
libc=$(ldd "$stage/usr/bin/tolvane-mkdemo" | sed -n 's/^\s*libc\.so\.6 => \(\S*\).*/\1/p')
[ -n "$libc" ] || { echo "FAIL: no libc.so.6 found"; exit 1; }
nm -D --defined-only "$libc" | awk '{ sub(/@.*/, "", $3); print $3 }' |
  sed -n 's/^__\(.*\)_chk$/\1/p' | sort -u > "$stage/checkable"

for file in "$stage"/usr/bin/* "$stage/usr/$libdir"/*; do
  name=${file#"$stage"/}
  header=$(readelf -hW "$file")
  dynamic=$(readelf -dW "$file")
  segments=$(readelf -lW "$file")
  if echo "$header" | grep -q 'Type:.*EXEC'; then
    fail "$name is not position-independent"
  fi
  case $name in usr/bin/*)
    echo "$dynamic" | grep -q 'FLAGS_1.*PIE' || fail "$name is not a PIE" ;;
  esac
  echo "$dynamic" | grep -Eq 'BIND_NOW|FLAGS_1.* NOW' || fail "$name binds lazily"
  echo "$segments" | grep -q GNU_RELRO || fail "$name has no read-only relocations"
  echo "$segments" | grep 'GNU_STACK' | grep -q 'RWE' && fail "$name has an executable stack"

  imports=$(nm -D --undefined-only "$file" | awk '{ sub(/@.*/, "", $2); print $2 }' | sort -u)
  echo "$imports" | grep -qx '__stack_chk_fail' || fail "$name has no stack protector"
  [ "$fortify" = fortify ] || continue
  plain=$(echo "$imports" | grep -Fx -f "$stage/checkable" | tr '\n' ' ')
  checked=$(echo "$imports" | grep -E '^__.*_chk$' | grep -vx '__stack_chk_fail' | tr '\n' ' ')
  if [ -n "$plain" ] && [ -z "$checked" ]; then
    grep -q "^tolvane-demo: hardening-no-fortify-functions \[$name\]" "$overrides" ||
      fail "$name calls $plain and none of their checked variants: not fortified"
  fi
done
[ $status = 0 ] && echo "ok"
exit $status
