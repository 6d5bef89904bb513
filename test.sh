#!/usr/bin/env bash
# Installs what the build needs, builds the engine and the tests with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer in build/test, runs every
# test through CTest, then builds the libFuzzer targets in the same tree
# (the libraries are shared) and runs each for ZQB_FUZZ_SECONDS seconds.
# Each step keeps its output in build/logs/<time>-test/<step>.log and prints
# a line now and then with how far it is; a failing step shows its end.
set -euo pipefail
cd "$(dirname "$0")"

usage() {
  cat <<'EOF'
usage: ./test.sh [--tests-only] [ctest arguments...]

Builds with AddressSanitizer and UndefinedBehaviorSanitizer (clang) in
build/test, runs every test, then builds and runs the fuzz targets for
ZQB_FUZZ_SECONDS seconds each (default 60, all side by side).

  --tests-only          the tests only, no fuzzing (as ZQB_FUZZ_SECONDS=0)
  ctest arguments       passed to ctest, e.g. -R local_tests, or
                        --repeat until-fail:20

Logs: build/logs/<time>-test/ (build/logs/latest-test is the last run).
EOF
}

fuzz_seconds=${ZQB_FUZZ_SECONDS:-60}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  --tests-only) fuzz_seconds=0; shift ;;
esac
if ! [[ $fuzz_seconds =~ ^[0-9]+$ ]]; then
  echo "test.sh: ZQB_FUZZ_SECONDS must be a number of seconds, not '$fuzz_seconds'" >&2
  exit 2
fi

mkdir -p build
# shellcheck source=tools/steps.sh
. tools/steps.sh
zqb_logs test
jobs=$(nproc)

echo "test.sh: installing the packages the build needs (when missing) ..."
zqb_quiet install tools/install-deps.sh
zqb_cpu install

# A tree configured with another compiler (an older gcc build/test) starts
# afresh: CMake cannot switch the compiler of a configured tree.
if [ -f build/test/CMakeCache.txt ] &&
   ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' build/test/CMakeCache.txt; then
  rm -rf build/test
fi
echo "test.sh: configuring build/test (logs in $LOGS) ..."
zqb_quiet configure cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-O1" -DCMAKE_CXX_FLAGS_DEBUG="-g1" \
  -DZQB_SANITIZE=ON -DZQB_FUZZ=ON -DZQB_UNITY=ON -DZQB_BENCH=OFF
zqb_cpu configure
zqb_build build build/test
zqb_cpu build

# The tests' and fuzz targets' scratch files go to a temporary folder of
# this run, removed when it ends, also when it is stopped by a signal; one
# that a killed run left (its process gone) goes at the next run.
mkdir -p build/tmp
for old in build/tmp/run-*; do
  if [ -d "$old" ] && ! kill -0 "${old##*-}" 2>/dev/null; then rm -rf "$old"; fi
done
export TMPDIR=$PWD/build/tmp/run-$$
mkdir -p "$TMPDIR"
trap 'rm -rf "$TMPDIR"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The tests: one CTest test per GoogleTest suite. Passing suites stay in the
# log; a failing one prints its output here as it ends.
# AddressSanitizer keeps freed memory from reuse in a quarantine of 256 MB
# per process by default, whose pages the system fills and clears (much of
# the run's system time); 64 MB still catches a use after free of all but
# the oldest blocks, and every check stays on.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:quarantine_size_mb=64
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Twice as many suites as cores: many wait on child processes, servers and
# timers, yet on 2 cores two suites per core kept both cores busy; three per
# core made the same tests take 18 % longer (1,046 s against 883 s), the
# extra ones only adding switching and sanitizer memory traffic. The longest
# suites start first (tests/zqbsuitecosts.cmake).
test_jobs=$((jobs * 2))
# (Listed before the run: a listing is a CTest run of its own, which would
# write LastTest.log afresh.)
screenshot_tests=$(ctest --test-dir build/test -N -L screenshot | sed -n 's/^ *Test *#[0-9]*: //p')
echo "test.sh: running the tests ($test_jobs at once) ..."
last=$SECONDS
set +e
ctest --test-dir build/test --output-on-failure --timeout 900 -j "$test_jobs" "$@" 2>&1 | tee "$LOGS/tests.log" |
  while IFS= read -r line; do
    if [[ $line =~ ^\ *([0-9]+)/([0-9]+)\ Test\ +#[0-9]+:.*\ Passed\ +[0-9.]+\ sec$ ]]; then
      if ((SECONDS - last >= 30)); then
        echo "test.sh: tests: suites run ${BASH_REMATCH[1]} of ${BASH_REMATCH[2]} ($(zqb_elapsed))"
        last=$SECONDS
      fi
    elif [[ ! $line =~ ^(Test\ project\ |\ *Start\ +[0-9]+:|Internal\ ctest\ changing|$) ]]; then
      echo "$line"
    fi
  done
status=${PIPESTATUS[0]}
set -e
zqb_cpu tests
if [ "$status" -ne 0 ]; then
  echo "test.sh: tests failed (all output in $LOGS/tests.log)" >&2
  exit 1
fi

# The GUI tests that the packages make possible run: a test labelled
# screenshot (the screenshot suites under Xvfb, the end-to-end test) that
# skipped any of its tests fails the run where Xvfb is installed; without it
# they skip (CTest lists them as not run) and the run says so.
skipped=$(zqb_skipped_tests "$screenshot_tests" build/test/Testing/Temporary/LastTest.log)
if [ -n "$skipped" ]; then
  if command -v Xvfb >/dev/null; then
    echo "test.sh: GUI tests skipped although Xvfb is installed (output in" \
         "build/test/Testing/Temporary/LastTest.log):" >&2
    printf '  %s\n' $skipped >&2
    exit 1
  fi
  echo "test.sh: $(echo "$skipped" | wc -l) GUI tests skipped: Xvfb is not installed (tools/install-deps.sh installs it)"
fi

if [ "$fuzz_seconds" -eq 0 ]; then
  zqb_cpu_summary
  echo "test.sh: done in $(zqb_elapsed), without fuzzing; logs in $LOGS"
  exit 0
fi

# Fuzzing: every target of tests/fuzz/CMakeLists.txt, each for a bounded
# time and with a bound per input (-timeout, seconds), so that a hang fails
# the run as a crash does. Each starts from its checked-in seeds
# (tests/fuzz/corpus/<target>, read only) and what earlier runs found
# (build/fuzz/corpus/<target>, where new inputs go); crash and hang inputs
# are written to build/fuzz/findings/<target>/.
targets=$(sed -n 's/^zqb_fuzz(\([a-z_]*_fuzz\)[ )].*/\1/p' tests/fuzz/CMakeLists.txt)
count=$(echo "$targets" | wc -w)
zqb_build fuzz-build build/test fuzz_targets
zqb_cpu fuzz-build
# The targets run side by side, each single-threaded, so the whole run takes
# one period whatever their number. With more targets than cores each runs
# at a share of a core: the bound per input (20 s on a core of its own)
# grows with the number of targets per core.
per_core=$(((count + jobs - 1) / jobs))
timeout=$((20 * per_core))
echo "test.sh: fuzzing $count targets for ${fuzz_seconds}s, side by side" \
     "(at most ${timeout}s per input) ..."
pids=()
for t in $targets; do
  corpus=build/fuzz/corpus/$t
  findings=build/fuzz/findings/$t
  mkdir -p "$corpus" "$findings"
  # No input of any target needs a single allocation of more than 256 MB: a
  # larger one is a stored length trusted before it was checked.
  args=(-max_total_time="$fuzz_seconds" -timeout="$timeout" -rss_limit_mb=2048
        -malloc_limit_mb=256 -print_final_stats=1 -artifact_prefix="$findings/")
  [ -f "tests/fuzz/$t.dict" ] && args+=(-dict="tests/fuzz/$t.dict")
  seeds=()
  [ -d "tests/fuzz/corpus/$t" ] && seeds=("tests/fuzz/corpus/$t")
  "build/test/tests/fuzz/$t" "${args[@]}" "$corpus" "${seeds[@]}" >"$LOGS/fuzz-$t.log" 2>&1 &
  pids+=($!)
done
# One line per target: its coverage (cov: code edges, ft: features, corp:
# inputs kept) and runs; a failing target shows its report and fails the run.
status=0
i=0
for t in $targets; do
  if wait "${pids[$i]}"; then
    line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$LOGS/fuzz-$t.log" | tail -n 1 || true)
    echo "test.sh: fuzz $((i + 1)) of $count, $t: ok, $(echo "$line" |
      sed -E 's/^#([0-9]+)[[:space:]]+DONE[[:space:]]+(cov: [0-9]+ ft: [0-9]+ corp: [^ ]+).*/\2, \1 runs/')"
  else
    status=1
    echo "test.sh: fuzz $((i + 1)) of $count, $t: FAILED (input in build/fuzz/findings/$t/," \
         "log in $LOGS/fuzz-$t.log):"
    # The error, the target's own report and the stack below libFuzzer.
    grep -E '^==[0-9]+==|^SUMMARY|^unexpected|^    #[0-9]+ ' "$LOGS/fuzz-$t.log" |
      grep -v -E ' in (fuzzer::|__sanitizer|__asan|__libc|_start|main )|libc\.so' | head -n 24 || true
  fi
  i=$((i + 1))
done
zqb_cpu fuzzing
zqb_cpu_summary
if [ $status -eq 0 ]; then
  echo "test.sh: done in $(zqb_elapsed); logs in $LOGS"
else
  echo "test.sh: fuzzing failed after $(zqb_elapsed); logs in $LOGS" >&2
fi
exit $status
