# ZQB_SKIPPED_PATTERN: the SKIP_REGULAR_EXPRESSION of a CTest test that runs
# GoogleTest tests, so that one whose tests were all skipped, none failing,
# shows as skipped (GoogleTest's summary says "[  PASSED  ] 0 tests." and
# lists only skipped tests after it, nothing more). CTest counts a match of
# the skip pattern as a skip even when the test failed, so the pattern
# matches nothing but that summary at the very end of the output: a failure,
# a leak report or a crash after it leave the test failed. A test of which
# some ran and some skipped shows as passed, its skipped ones listed in its
# output.
set(ZQB_SKIPPED_PATTERN
    "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*$")
