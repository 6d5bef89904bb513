# Registers one CTest test per GoogleTest suite of a test binary: run after
# each link with -D EXE=<binary> -D PREFIX=<name> -D OUT=<file>. A process
# per suite instead of one per test: starting a sanitizer binary costs more
# than most of its tests.
execute_process(COMMAND "${EXE}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed: ${status}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
foreach(line IN LISTS lines)
  # A suite line starts in column 0 and ends its name with a full stop.
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND content
           "add_test([=[${PREFIX}.${suite}]=] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
           "set_tests_properties([=[${PREFIX}.${suite}]=] PROPERTIES TIMEOUT 900)\n")
  endif()
endforeach()
file(WRITE "${OUT}" "${content}")
