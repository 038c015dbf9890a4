#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the whole-application benchmark offscreen and on a virtual X server.
set -euo pipefail
case "${1:-}" in -h | --help)
  echo "usage: bash bench/run_app_bench.sh BIN [rows ...]   (default: 1000 1000000 10000000)"
  exit 0 ;;
esac
bin=${1:-build/bin}
shift || true
QT_QPA_PLATFORM=offscreen "$bin/app_bench" "$@"
xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb "$bin/app_bench" "$@"
