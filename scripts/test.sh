#!/usr/bin/env bash
# Sets up, builds and runs every test: a normal build, then the same tests
# built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=2
build() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DQAV_TESTS=ON "$@" >/dev/null
  ninja -C "$dir" -j "$jobs"
}

build build
build build-asan -DQAV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
echo "== tests (release build)"
(cd build && ctest --output-on-failure) || status=1
echo "== tests (address and undefined-behaviour sanitizers)"
(cd build-asan && ctest --output-on-failure) || status=1
echo "== control UI in headless Chromium"
scripts/test-ui.sh "$PWD/build/qav-fnos-agent" || status=1
echo "== concurrency tests under ThreadSanitizer"
TSAN_JOBS=$jobs scripts/test-tsan.sh || status=1
echo "== fuzz targets, briefly, on their corpus"
FUZZ_JOBS=$jobs fuzz/run.sh 5 || status=1
echo "== Debian package in a throw-away root"
QAV_PKG_BUILD_DIR=build scripts/test-package.sh || status=1
exit $status
