#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the PostgreSQL benchmark against a local server: started here on a
# free port, its cluster kept in BIN/../bench-data/pg (or under
# $TOLVANE_BENCH_DIR) so the tables are built once, stopped at the end.
#
#   bash bench/run_pg_bench.sh build-release/bin [rows ...]
set -euo pipefail
case "${1:-}" in -h | --help)
  echo "usage: bash bench/run_pg_bench.sh BIN [rows ...]   (default: 1000 1000000 10000000)"
  exit 0 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-build-release/bin}" && pwd)
shift || true
data=${TOLVANE_BENCH_DIR:-$bin/../bench-data}
mkdir -p "$data"
state=$(mktemp -d)
trap 'bash "$here/../tests/pg/server.sh" stop "$state"; rm -rf "$state"' EXIT
TOLVANE_PG_DIR=$data/pg bash "$here/../tests/pg/server.sh" start "$state"
# The open is graded with trust authentication, where the login's own cost
# (SCRAM's key derivation, paid alike by both sides) hides nothing of the
# provider's: a role of its own logs in without a password over the same
# loopback TCP; bench_pg makes the role and has the server read this file
# again. The file keeps its owner, the server's user.
hba=$data/pg/data/pg_hba.conf
if ! grep -q '^host all bench_trust ' "$hba"; then
  { echo 'host all bench_trust 127.0.0.1/32 trust'; cat "$hba"; } >"$state/hba"
  cat "$state/hba" >"$hba"
fi
TOLVANE_PG_STATE=$state "$bin/bench_pg" "$@"
