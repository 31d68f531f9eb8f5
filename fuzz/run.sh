#!/usr/bin/env bash
# Builds the libFuzzer targets (in build-asan, the clang build with ASan and
# UBSan that the tests share) and runs each for the given number of seconds
# (default 10) starting from its corpus in fuzz/corpus. New inputs found go to
# build-asan/fuzz/corpus/<target>, so the repository's corpus stays small;
# crashes are written to build-asan/fuzz/crashes.
# Usage: fuzz/run.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(json base64 server_url relay_message http)

export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
cmake -S . -B build-asan -G Ninja -DQAV_TESTS=ON -DCMAKE_CXX_COMPILER=clang++-14 -DQAV_SANITIZE=ON \
  -DQAV_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
targets_to_build=()
for t in "${targets[@]}"; do targets_to_build+=("fuzz_$t"); done
ninja -C build-asan -j "${FUZZ_JOBS:-1}" "${targets_to_build[@]}" >/dev/null
out=build-asan/fuzz

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p $out/crashes
passed=0 failed=0
for t in "${targets[@]}"; do
  work=$out/corpus/$t
  mkdir -p "$work"
  log=$out/$t.log
  # -max_len bounds each input; -rss_limit_mb catches runaway memory.
  if $out/fuzz_$t -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=1024 \
       -timeout=10 -print_final_stats=1 -artifact_prefix=$out/crashes/"$t"- \
       "$work" "fuzz/corpus/$t" >"$log" 2>&1; then
    stats=$(grep -E '^#[0-9]+.*(DONE|INITED)' "$log" | tail -1 || true)
    eps=$(grep -E 'stat::number_of_executed_units|average_exec_per_sec' "$log" | awk '{printf "%s ", $2}')
    echo "fuzz $t: ok  ${stats}  [runs, exec/s: ${eps}]"
    passed=$((passed + 1))
  else
    echo "fuzz $t: FAILED (log: $log)"
    grep -E 'ERROR|check failed|SUMMARY|Test unit written' "$log" | head -5 || true
    failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
