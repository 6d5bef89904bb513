# Every header of a folder compiles alone (-fsyntax-only, warnings as
# errors): run as cmake -D CXX=<compiler> -D ROOT=<source tree>
# -D FOLDER=<folder> [-D INCLUDES=<dir;dir>] -P zqbheaders.cmake.
if(NOT CXX OR NOT ROOT OR NOT FOLDER)
  message(FATAL_ERROR "zqbheaders.cmake: CXX, ROOT and FOLDER must be set")
endif()
set(_flags -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I${ROOT})
foreach(_dir IN LISTS INCLUDES)
  list(APPEND _flags -I${_dir})
endforeach()
file(GLOB _headers RELATIVE "${ROOT}" "${ROOT}/${FOLDER}/*.h")
list(SORT _headers)
set(_failed "")
foreach(_h IN LISTS _headers)
  # -include: the header is not the main file, as in any source using it.
  execute_process(COMMAND ${CXX} ${_flags} -x c++ -include ${ROOT}/${_h} /dev/null
                  RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(NOT _status EQUAL 0)
    message("${_h} does not compile alone:\n${_out}")
    list(APPEND _failed ${_h})
  endif()
endforeach()
list(LENGTH _headers _count)
if(_failed)
  message(FATAL_ERROR "headers that do not compile alone: ${_failed}")
endif()
message("${_count} header(s) of ${FOLDER} compile alone")
