#!/usr/bin/env bash
# Installs what the build needs, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test through CTest (arguments
# given to this script go to ctest, e.g. ./test.sh -R local_tests); then
# builds the libFuzzer targets with clang and runs each for ZQB_FUZZ_SECONDS
# seconds (default 60). Set-up and build steps print their output only when
# they fail.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p build

# Runs a step with its output in build/<name>.log; shows the log on failure.
quiet() {
  local name=$1
  shift
  if ! "$@" >"build/$name.log" 2>&1; then
    cat "build/$name.log" >&2
    echo "test.sh: $name failed (output above, also in build/$name.log)" >&2
    exit 1
  fi
}

echo "Installing the packages the build needs (when missing) ..."
quiet install tools/install-deps.sh
echo "Building the tests in build/test ..."
quiet test-configure cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-O1" -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DZQB_SANITIZE=ON -DZQB_BENCH=OFF
quiet test-build cmake --build build/test
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/test --output-on-failure -j "$(nproc)" "$@"

# Fuzzing: every target of tests/fuzz/CMakeLists.txt, each for a bounded
# time and with a bound per input (-timeout, seconds), so that a hang fails
# the run as a crash does. Each starts from its checked-in seeds
# (tests/fuzz/corpus/<target>, read only) and what earlier runs found
# (build/fuzz/corpus/<target>, where new inputs go); crash and hang inputs
# are written to build/fuzz/findings/<target>/.
fuzz_seconds=${ZQB_FUZZ_SECONDS:-60}
echo "Building the fuzz targets in build/fuzz ..."
quiet fuzz-configure cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-O1" -DCMAKE_CXX_FLAGS_DEBUG="-g1" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZQB_FUZZ=ON -DZQB_TESTS=OFF \
  -DZQB_BENCH=OFF
targets=$(sed -n 's/^zqb_fuzz(\([a-z_]*_fuzz\)[ )].*/\1/p' tests/fuzz/CMakeLists.txt)
# shellcheck disable=SC2086
quiet fuzz-build cmake --build build/fuzz --target $targets
echo "Fuzzing each target for ${fuzz_seconds}s ..."
# The targets run side by side, each single-threaded, so the whole run
# takes one period whatever the number of targets.
pids=()
for t in $targets; do
  corpus=build/fuzz/corpus/$t
  findings=build/fuzz/findings/$t
  mkdir -p "$corpus" "$findings"
  # No input of any target needs a single allocation of more than 256 MB: a
  # larger one is a stored length trusted before it was checked.
  args=(-max_total_time="$fuzz_seconds" -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=256
        -print_final_stats=1 -artifact_prefix="$findings/")
  [ -f "tests/fuzz/$t.dict" ] && args+=(-dict="tests/fuzz/$t.dict")
  seeds=()
  [ -d "tests/fuzz/corpus/$t" ] && seeds=("tests/fuzz/corpus/$t")
  "build/fuzz/tests/fuzz/$t" "${args[@]}" "$corpus" "${seeds[@]}" >"build/fuzz/$t.log" 2>&1 &
  pids+=($!)
done
# One line per target: its coverage (cov: code edges, ft: features, corp:
# inputs kept) and runs; a failing target shows its report and fails the run.
status=0
i=0
for t in $targets; do
  if wait "${pids[$i]}"; then
    line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "build/fuzz/$t.log" | tail -n 1 || true)
    echo "fuzz $t: ok, $(echo "$line" | sed -E 's/^#([0-9]+)[[:space:]]+DONE[[:space:]]+(cov: [0-9]+ ft: [0-9]+ corp: [^ ]+).*/\2, \1 runs/')"
  else
    status=1
    echo "fuzz $t: FAILED (input in build/fuzz/findings/$t/, log in build/fuzz/$t.log):"
    # The error, the target's own report and the stack below libFuzzer.
    grep -E '^==[0-9]+==|^SUMMARY|^unexpected|^    #[0-9]+ ' "build/fuzz/$t.log" |
      grep -v -E ' in (fuzzer::|__sanitizer|__asan|__libc|_start|main )|libc\.so' | head -n 24 || true
  fi
  i=$((i + 1))
done
exit $status
