#!/usr/bin/env bash
# Builds the concurrency tests (tests/tsan) and the library with
# ThreadSanitizer in build-tsan and runs them; any race report fails.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-tsan -G Ninja -DQAV_TESTS=ON -DQAV_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build-tsan -j "${TSAN_JOBS:-1}" tsan_tests >/dev/null

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:${TSAN_OPTIONS:-}"
log=build-tsan/tsan_tests.log
status=0
build-tsan/tsan_tests --gtest_color=no >"$log" 2>&1 || status=$?
grep -E '^\[ +(OK|FAILED) +\]|WARNING: ThreadSanitizer' "$log" | grep -v ' tests\?, listed' || true
passed=$(grep -cE '^\[ +OK +\] ' "$log" || true)
failed=$(grep -cE '^\[ +FAILED +\] [A-Za-z].*\(' "$log" || true)
if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
  echo "tsan_tests ended with status $status (log: $log)"
  failed=1
fi
echo "$passed passed, $failed failed"
[ "$status" -eq 0 ] && [ "$failed" -eq 0 ]
