#!/usr/bin/env bash
# Builds everything with ThreadSanitizer in build-tsan and runs the unit,
# integration and concurrency tests there; any race report fails (the test
# command runs the same step).
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
jobs=${QAV_JOBS:-2}
cmake -S . -B build-tsan -G Ninja -DQAV_TESTS=ON -DQAV_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build-tsan -j "$jobs" >/dev/null
rm -rf build-tsan/sanitizer && mkdir -p build-tsan/sanitizer
status=0
(cd build-tsan &&
 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:log_path=$PWD/sanitizer/report \
   ctest -j $((jobs * 2)) --output-on-failure "$@") || status=1
if compgen -G "build-tsan/sanitizer/report.*" >/dev/null; then
  cat build-tsan/sanitizer/report.*; status=1
fi
exit $status
