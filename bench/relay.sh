#!/usr/bin/env bash
# 1,000 sequential "ext_fnos_system_info" round trips through a relay server on
# loopback against the local API's "system.info", measured in the same run.
# BENCH_BUILD_DIR reuses a configured build that has the tests enabled.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
dir=${BENCH_BUILD_DIR:-$top/build-bench-tests}
if [ -z "${BENCH_BUILD_DIR:-}" ]; then
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQAV_TESTS=ON >/dev/null
fi
ninja -C "$dir" -j 2 relay_rtt >/dev/null
"$dir/relay_rtt" "${1:-1000}"
