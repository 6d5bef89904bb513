#!/usr/bin/env bash
# Installs what the build needs, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test through CTest; then builds
# the libFuzzer targets with clang and runs each for a bounded time.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1" \
  -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DZQB_SANITIZE=ON -DZQB_BENCH=OFF >/dev/null
cmake --build build/test
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/test --output-on-failure -j "$(nproc)" "$@"

# Fuzzing: every target under tests/fuzz, each for a bounded time.
fuzz_seconds=${ZQB_FUZZ_SECONDS:-60}
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1" -DCMAKE_CXX_FLAGS_DEBUG="-g1" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZQB_FUZZ=ON -DZQB_TESTS=OFF \
  -DZQB_BENCH=OFF >/dev/null
targets=$(sed -n 's/^add_executable(\([a-z_]*_fuzz\) .*/\1/p' tests/fuzz/CMakeLists.txt)
cmake --build build/fuzz --target $targets
# The targets run side by side, each single-threaded, so the whole run
# takes one period whatever the number of targets; any failing target fails
# the run.
pids=()
for t in $targets; do
  mkdir -p "build/fuzz/corpus/$t"
  "build/fuzz/tests/fuzz/$t" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 \
    -print_final_stats=1 "build/fuzz/corpus/$t" >"build/fuzz/$t.log" 2>&1 &
  pids+=($!)
done
status=0
i=0
for t in $targets; do
  if ! wait "${pids[$i]}"; then status=1; fi
  echo "fuzzed $t for ${fuzz_seconds}s"
  tail -n 12 "build/fuzz/$t.log"
  i=$((i + 1))
done
exit $status
