#!/bin/sh
# Round trip of the page's invoke in the real web view: N calls of
# get_app_build_info from the page's script, median per call.
#   bench/shell_roundtrip.sh [build-dir] [N]
set -eu
build=${1:-build}
n=${2:-4000}
host="$build/tests/shell/torvane_shell_test_host"
[ -x "$host" ] || { echo "missing $host: build the target torvane_shell_test_host first" >&2; exit 1; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" NO_AT_BRIDGE=1 \
  xvfb-run -a "$host" bench "$n" 2>/dev/null | sed -n 's/^RESULT //p'
