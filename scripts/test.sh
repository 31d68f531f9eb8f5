#!/usr/bin/env bash
# Sets up, builds and runs every test:
#   build/       g++, optimised: unit, integration and concurrency tests, the
#                control UI in headless Chromium, the Debian package;
#   build-asan/  clang with AddressSanitizer and UndefinedBehaviorSanitizer:
#                the same tests, and the libFuzzer targets briefly on their corpus;
#   build-tsan/  g++ with ThreadSanitizer: the same tests again.
# ccache (outside the clone) makes rebuilds cheap; ctest runs shards in parallel.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=${QAV_JOBS:-2}
# Clones in other directories share cache entries.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
build() {  # dir, extra cmake args...: shows only what the compiler said
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DQAV_TESTS=ON "$@" >/dev/null
  if ! ninja -C "$dir" -j "$jobs" >"$dir/build.log" 2>&1; then cat "$dir/build.log"; return 1; fi
  grep -v -E '^\[[0-9]+/[0-9]+\] |^ninja: ' "$dir/build.log" || true
}
# Sanitizer reports of every process (the agents the tests start included)
# land in files, so that none goes unseen in a child's discarded output.
reports() {  # dir: fails when a sanitizer wrote a report there
  if compgen -G "$1/report.*" >/dev/null; then
    echo "sanitizer reports in $1:"; cat "$1"/report.*; return 1
  fi
}
run_ctest() {  # build dir
  (cd "$1" && ctest -j $((jobs * 2)) --output-on-failure)
}

start=$SECONDS
lap() { echo "   ($((SECONDS - start)) s)"; }
status=0

echo "== build (release; clang with ASan+UBSan and fuzz targets; ThreadSanitizer)"
build build
build build-asan -DCMAKE_CXX_COMPILER=clang++-14 -DQAV_SANITIZE=ON -DQAV_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"
build build-tsan -DQAV_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
lap

echo "== tests (release build)"
run_ctest build || status=1
lap

echo "== tests (address and undefined-behaviour sanitizers)"
rm -rf build-asan/sanitizer && mkdir -p build-asan/sanitizer
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:log_path=$PWD/build-asan/sanitizer/report \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$PWD/build-asan/sanitizer/report \
  run_ctest build-asan || status=1
reports build-asan/sanitizer || status=1
lap

echo "== tests (thread sanitizer)"
rm -rf build-tsan/sanitizer && mkdir -p build-tsan/sanitizer
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:log_path=$PWD/build-tsan/sanitizer/report \
  run_ctest build-tsan || status=1
reports build-tsan/sanitizer || status=1
lap

echo "== control UI in headless Chromium"
scripts/test-ui.sh "$PWD/build/qav-fnos-agent" || status=1
lap
echo "== fuzz targets, briefly, on their corpus"
FUZZ_JOBS=$jobs fuzz/run.sh 5 || status=1
lap
echo "== Debian package in a throw-away root"
QAV_PKG_BUILD_DIR=build scripts/test-package.sh || status=1
lap
exit $status
