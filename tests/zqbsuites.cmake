# Registers the CTest tests of a test binary, one per GoogleTest suite known
# to run long and one per run of short suites (below): run after each link
# with -D EXE=<binary> -D PREFIX=<name> -D OUT=<file>
# [-D COSTS=<file setting ZQB_SUITE_SECONDS>] [-D EXCLUDE=<regex>]. A
# process per suite or group of suites instead of one per test: starting a
# sanitizer binary costs more than most of its tests. EXCLUDE names the
# suites that run in CTest tests of their own (the GUI binaries' screenshot
# and end-to-end suites, which skip elsewhere).
# Each shows as skipped when all its tests were skipped (tests/zqbskipped.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/zqbskipped.cmake)
execute_process(COMMAND "${EXE}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed: ${status}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
# Each suite's COST is its number of tests, so that a run without timings of
# an earlier one (a cold tree) starts the long suites first instead of
# ending on one.
set(suites "")
foreach(line IN LISTS lines)
  # A suite line starts in column 0 and ends its name with a full stop; its
  # tests follow, indented.
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
    if(EXCLUDE AND suite MATCHES "${EXCLUDE}")
      set(suite "")
      continue()
    endif()
    list(APPEND suites "${suite}")
    set(count_${suite} 0)
  elseif(line MATCHES "^  [A-Za-z0-9_/]" AND suite)
    math(EXPR count_${suite} "${count_${suite}} + 1")
  endif()
endforeach()
# A suite known to run long (COSTS: "<name>=<seconds>" entries) starts
# before every suite ordered by its number of tests.
set(ZQB_SUITE_SECONDS "")
if(COSTS)
  include("${COSTS}")
endif()
foreach(entry IN LISTS ZQB_SUITE_SECONDS)
  if(entry MATCHES "^${PREFIX}\\.(.+)=([0-9]+)$")
    string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" key)
    math(EXPR seconds_${key} "${CMAKE_MATCH_2} * 100")
  endif()
endforeach()
# A start of a sanitizer binary costs about a third of a CPU-second, more
# than most short suites: the suites not known to run long share a process,
# consecutive ones (in the binary's order) up to GROUP_TESTS tests, one
# CTest test named after its first and last suite.
set(GROUP_TESTS 40)
set(group "")
set(group_count 0)
macro(zqb_flush_group)
  if(group)
    list(LENGTH group _n)
    list(GET group 0 _first)
    if(_n EQUAL 1)
      set(_name "${_first}")
    else()
      list(GET group -1 _last)
      set(_name "${_first}..${_last}")
    endif()
    list(TRANSFORM group APPEND ".*" OUTPUT_VARIABLE _patterns)
    string(REPLACE ";" ":" _filter "${_patterns}")
    string(APPEND content
           "add_test([=[${PREFIX}.${_name}]=] [==[${EXE}]==] [==[--gtest_filter=${_filter}]==])\n"
           "set_tests_properties([=[${PREFIX}.${_name}]=] PROPERTIES TIMEOUT 900 COST ${group_count}\n"
           "  SKIP_REGULAR_EXPRESSION [==[${ZQB_SKIPPED_PATTERN}]==])\n")
  endif()
  set(group "")
  set(group_count 0)
endmacro()
foreach(suite IN LISTS suites)
  string(MAKE_C_IDENTIFIER "${suite}" key)
  if(DEFINED seconds_${key})
    string(APPEND content
           "add_test([=[${PREFIX}.${suite}]=] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
           "set_tests_properties([=[${PREFIX}.${suite}]=] PROPERTIES TIMEOUT 900 COST ${seconds_${key}}\n"
           "  SKIP_REGULAR_EXPRESSION [==[${ZQB_SKIPPED_PATTERN}]==])\n")
    continue()
  endif()
  math(EXPR _next "${group_count} + ${count_${suite}}")
  if(group AND _next GREATER GROUP_TESTS)
    zqb_flush_group()
  endif()
  list(APPEND group "${suite}")
  math(EXPR group_count "${group_count} + ${count_${suite}}")
endforeach()
zqb_flush_group()
file(WRITE "${OUT}" "${content}")
