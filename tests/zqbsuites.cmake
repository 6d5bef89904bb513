# Registers one CTest test per GoogleTest suite of a test binary: run after
# each link with -D EXE=<binary> -D PREFIX=<name> -D OUT=<file>
# [-D COSTS=<file setting ZQB_SUITE_SECONDS>]. A process
# per suite instead of one per test: starting a sanitizer binary costs more
# than most of its tests.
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
    list(APPEND suites "${suite}")
    set(count_${suite} 0)
  elseif(line MATCHES "^  [A-Za-z0-9_/]" AND suites)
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
foreach(suite IN LISTS suites)
  string(MAKE_C_IDENTIFIER "${suite}" key)
  if(DEFINED seconds_${key})
    set(count_${suite} ${seconds_${key}})
  endif()
  string(APPEND content
         "add_test([=[${PREFIX}.${suite}]=] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
         "set_tests_properties([=[${PREFIX}.${suite}]=] PROPERTIES TIMEOUT 900 COST ${count_${suite}})\n")
endforeach()
file(WRITE "${OUT}" "${content}")
