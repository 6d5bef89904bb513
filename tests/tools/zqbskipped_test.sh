#!/usr/bin/env bash
# test.sh's list of GUI tests that skipped (zqb_skipped_tests of
# tools/steps.sh) on a CTest log of four tests: one whose tests all skipped,
# one that passed, one not asked about that skipped, and one of which a
# test ran and another skipped. Run as zqbskipped_test.sh <source tree>.
set -euo pipefail
root=${1:?usage: zqbskipped_test.sh <source tree>}
# shellcheck source=../../tools/steps.sh
. "$root/tools/steps.sh"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zqbskipped.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# test <n> <name> <output lines...>: one test's entry as CTest writes it.
entry() {
  local n=$1 name=$2
  shift 2
  printf '%s/4 Testing: %s\n%s/4 Test: %s\nCommand: "/bin/true"\nDirectory: /tmp\n' "$n" "$name" "$n" "$name"
  printf '"%s" start time: Dec 19 18:05 UTC\nOutput:\n' "$name"
  printf -- '----------------------------------------------------------\n'
  printf '%s\n' "$@"
  printf '<end of output>\nTest time =   0.01 sec\n'
  printf -- '----------------------------------------------------------\n'
  printf '"%s" end time: Dec 19 18:05 UTC\n\n' "$name"
}
{
  printf 'Start testing: Dec 19 18:05 UTC\n'
  printf -- '----------------------------------------------------------\n'
  entry 1 gui_tests.screenshots '[ RUN      ] ScreenshotA.One' '[  SKIPPED ] ScreenshotA.One (0 ms)' \
    '[  PASSED  ] 0 tests.' '[  SKIPPED ] 1 test, listed below:' '[  SKIPPED ] ScreenshotA.One'
  entry 2 grid_tests.screenshots '[ RUN      ] ScreenshotB.One' '[       OK ] ScreenshotB.One (5 ms)' \
    '[  PASSED  ] 1 test.'
  entry 3 sql_tests.Waiting '[  SKIPPED ] Cases.Waiting (0 ms)' '[  PASSED  ] 3 tests.' \
    '[  SKIPPED ] 1 test, listed below:' '[  SKIPPED ] Cases.Waiting'
  entry 4 utility_tests.endtoend '[       OK ] EndToEnd.A (9 ms)' '[  SKIPPED ] EndToEnd.B (0 ms)' \
    '[  PASSED  ] 1 test.' '[  SKIPPED ] 1 test, listed below:' '[  SKIPPED ] EndToEnd.B'
  printf 'End testing: Dec 19 18:05 UTC\n'
} >"$scratch/LastTest.log"

names=$'gui_tests.screenshots\ngrid_tests.screenshots\nutility_tests.endtoend'
got=$(zqb_skipped_tests "$names" "$scratch/LastTest.log")
want=$'gui_tests.screenshots\nutility_tests.endtoend'
if [ "$got" != "$want" ]; then
  echo "FAILED: skipped GUI tests: got [$got], expected [$want]" >&2
  exit 1
fi
# Nothing asked about: nothing listed.
got=$(zqb_skipped_tests "" "$scratch/LastTest.log")
if [ -n "$got" ]; then
  echo "FAILED: with no names, got [$got]" >&2
  exit 1
fi
echo "skipped GUI tests found as expected"
