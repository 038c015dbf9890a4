#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The PostgreSQL server of one test run: a fresh cluster in a temporary
# folder, on a free loopback port, with password (SCRAM) authentication.
#
#   server.sh start STATE   initdb, start, write STATE/server.env
#   server.sh stop STATE    stop the server and remove its folder
#   server.sh halt STATE    stop the server, keeping its folder (for tests
#   server.sh resume STATE  of a lost connection), and start it again
#
# With TOLVANE_PG_DIR set, start uses that folder for the cluster, made on
# the first start and kept by stop, so that large benchmark tables are built
# once.
#
# STATE/server.env holds shell assignments the tests read:
# TOLVANE_PG_HOST, _PORT, _SOCKET (the socket folder), _USER, _PASSWORD,
# _DATABASE and _ROOT (the cluster's folder).
#
# The server refuses to run as root, so under root it runs as "nobody"
# (setpriv, from util-linux, changes the user for one command without a
# login shell or a new system user).
set -euo pipefail

command=${1:?start, stop, halt or resume}
state=${2:?the folder for server.env}
env_file=$state/server.env
bindir=${TOLVANE_PG_BINDIR:-/usr/lib/postgresql/15/bin}

as_server() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
  else
    "$@"
  fi
}

free_port() {
  python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

pg_start() {
  local root=$1 port=$2
  (cd "$root" && as_server "$bindir/pg_ctl" start -w -t 60 -D "$root/data" -l "$root/server.log" \
     -o "-p $port -k $root/socket -c listen_addresses=127.0.0.1 -c fsync=off \
         -c synchronous_commit=off -c full_page_writes=off -c max_connections=200" >/dev/null)
}

pg_stop() {
  local root=$1
  [ -f "$root/data/postmaster.pid" ] || return 0
  (cd "$root" && as_server "$bindir/pg_ctl" stop -w -t 60 -m fast -D "$root/data" >/dev/null) && return 0
  # pg_ctl could not stop it: the postmaster's pid is the file's first line.
  kill -KILL "$(head -n 1 "$root/data/postmaster.pid")" 2>/dev/null || true
}

stop_recorded() {
  [ -f "$env_file" ] || return 0
  local root
  root=$(. "$env_file" && echo "$TOLVANE_PG_ROOT")
  if [ -n "$root" ] && [ -d "$root" ]; then
    pg_stop "$root"
    [ -f "$root/kept" ] || rm -rf "$root"
  fi
  rm -f "$env_file"
}

case $command in
start)
  mkdir -p "$state"
  # A run that was killed before its cleanup left its server behind.
  stop_recorded
  if [ -n "${TOLVANE_PG_DIR:-}" ]; then
    mkdir -p "$TOLVANE_PG_DIR"
    root=$(cd "$TOLVANE_PG_DIR" && pwd)
  else
    # Under root, /tmp: the server's user must reach the folder, and a
    # TMPDIR of root's own may be closed to it.
    tmp=${TMPDIR:-/tmp}
    if [ "$(id -u)" -eq 0 ]; then tmp=/tmp; fi
    root=$(mktemp -d "$tmp/tolvane-pg.XXXXXX")
  fi
  if [ -f "$root/kept" ]; then
    password=$(cat "$root/password")
  else
    chmod 755 "$root"
    mkdir -p "$root/socket"
    password=$(head -c 24 /dev/urandom | base64 | tr -d '/+=')
    printf '%s\n' "$password" >"$root/pwfile"
    if [ "$(id -u)" -eq 0 ]; then chown -R nobody:nogroup "$root"; fi
    (cd "$root" && as_server "$bindir/initdb" -D "$root/data" -U tolvane --pwfile="$root/pwfile" \
       --auth-local=scram-sha-256 --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 --no-sync \
       >"$root/initdb.log" 2>&1) || { cat "$root/initdb.log" >&2; rm -rf "$root"; exit 1; }
    rm -f "$root/pwfile"
    if [ -n "${TOLVANE_PG_DIR:-}" ]; then
      (umask 077 && printf '%s\n' "$password" >"$root/password")
      touch "$root/kept"
    fi
  fi
  # Another program may take the port between the choice and the start.
  started=
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    if pg_start "$root" "$port"; then started=1; break; fi
  done
  if [ -z "$started" ]; then
    cat "$root/server.log" >&2 || true
    [ -f "$root/kept" ] || rm -rf "$root"
    exit 1
  fi
  umask 077
  cat >"$env_file" <<END
TOLVANE_PG_HOST=127.0.0.1
TOLVANE_PG_PORT=$port
TOLVANE_PG_SOCKET=$root/socket
TOLVANE_PG_USER=tolvane
TOLVANE_PG_PASSWORD=$password
TOLVANE_PG_DATABASE=postgres
TOLVANE_PG_ROOT=$root
END
  echo "PostgreSQL $("$bindir/postgres" -V | awk '{print $3}') on 127.0.0.1:$port, socket folder $root/socket"
  ;;
stop)
  stop_recorded
  ;;
halt | resume)
  . "$env_file"
  if [ "$command" = halt ]; then pg_stop "$TOLVANE_PG_ROOT"; else pg_start "$TOLVANE_PG_ROOT" "$TOLVANE_PG_PORT"; fi
  ;;
*)
  echo "server.sh: unknown command $command" >&2
  exit 2
  ;;
esac
