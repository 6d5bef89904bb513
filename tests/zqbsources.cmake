# Every source of a folder compiles alone (-fsyntax-only, warnings as
# errors), as it does without unity batches, which hide a source that uses a
# name only another source of its batch includes: run as
# cmake -D CXX=<compiler> -D ROOT=<source tree> -D FOLDER=<folder>
# -D STAMPS=<folder for the stamps> [-D INCLUDES=<dir;dir>] [-D PCH=<file>]
# [-D "SKIP=<source;...>"] [-D "OPTIONS=<compiler option;...>"] [-D QT_PCH=<file>]
# -P zqbsources.cmake.
#
# SKIP names the sources (relative to ROOT) the build already compiles alone.
# With PCH the standard headers come from that precompiled header (see
# zqbheaders.cmake); with QT_PCH the sources listed in QT_PCH.files take Qt
# headers they include anyway from that one (see zqbheaders.cmake). A source that compiled is checked again only when it,
# a header it included (its dependency file in STAMPS), the standard headers
# of the precompiled header or this script changed, so that a second run
# costs little.
cmake_policy(SET CMP0057 NEW)
if(NOT CXX OR NOT ROOT OR NOT FOLDER OR NOT STAMPS)
  message(FATAL_ERROR "zqbsources.cmake: CXX, ROOT, FOLDER and STAMPS must be set")
endif()
string(REPLACE "/" "_" FOLDER_NAME ${FOLDER})
# Lists may come with "|" between their items, which a test's command line
# keeps whole.
string(REPLACE "|" ";" INCLUDES "${INCLUDES}")
string(REPLACE "|" ";" OPTIONS "${OPTIONS}")
set(_flags -std=c++20 -Wall -Wextra -Werror -fsyntax-only ${OPTIONS} -I${ROOT})
foreach(_dir IN LISTS INCLUDES)
  list(APPEND _flags -I${_dir})
endforeach()
set(_inputs ${CMAKE_CURRENT_LIST_FILE})
file(MAKE_DIRECTORY ${STAMPS})
if(PCH)
  if(NOT EXISTS ${PCH})
    message(FATAL_ERROR "no precompiled header ${PCH}: the test headers_pch makes it")
  endif()
  list(APPEND _flags -include-pch ${PCH})
  # The precompiled header is made again by every test run: what counts is
  # the list of standard headers it holds (its source, ${PCH}.h), so
  # every stamp goes when that list changes.
  file(SHA256 ${PCH}.h _pch_hash)
  set(_pch_stamp ${STAMPS}/pch.${FOLDER_NAME}.sha256)
  set(_known "")
  if(EXISTS ${_pch_stamp})
    file(READ ${_pch_stamp} _known)
  endif()
  if(NOT _known STREQUAL _pch_hash)
    file(GLOB _old ${STAMPS}/${FOLDER_NAME}_*.ok)
    if(_old)
      file(REMOVE ${_old})
    endif()
    file(WRITE ${_pch_stamp} ${_pch_hash})
  endif()
endif()

set(_qt_files "")
if(QT_PCH)
  if(NOT EXISTS ${QT_PCH})
    message(FATAL_ERROR "no precompiled header ${QT_PCH}: the test headers_qtpch makes it")
  endif()
  file(STRINGS ${QT_PCH}.files _qt_files)
endif()

# True in the variable out when the stamp of a source is missing or older
# than any file its last check read.
function(zqb_source_stale stamp depfile out)
  set(${out} TRUE PARENT_SCOPE)
  if(NOT EXISTS ${stamp} OR NOT EXISTS ${depfile})
    return()
  endif()
  foreach(_input IN LISTS _inputs)
    if(${_input} IS_NEWER_THAN ${stamp})
      return()
    endif()
  endforeach()
  file(READ ${depfile} _deps)
  string(REPLACE "\\\n" " " _deps "${_deps}")
  string(REGEX REPLACE "^[^:]*:" "" _deps "${_deps}")
  string(REGEX REPLACE "[ \t\r\n]+" ";" _deps "${_deps}")
  foreach(_dep IN LISTS _deps)
    # (The precompiled header's source is written again by every run; its
    # list of headers is checked above.)
    if(_dep STREQUAL "${PCH}.h" OR _dep STREQUAL "${QT_PCH}.h")
      continue()
    endif()
    if(_dep AND (NOT EXISTS ${_dep} OR ${_dep} IS_NEWER_THAN ${stamp}))
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

file(GLOB _sources RELATIVE "${ROOT}" "${ROOT}/${FOLDER}/*.cpp")
list(SORT _sources)
set(_failed "")
set(_checked 0)
set(_kept 0)
foreach(_src IN LISTS _sources)
  if(_src IN_LIST SKIP)
    continue()
  endif()
  string(REPLACE "/" "_" _name ${_src})
  set(_stamp ${STAMPS}/${_name}.ok)
  set(_depfile ${STAMPS}/${_name}.d)
  zqb_source_stale(${_stamp} ${_depfile} _stale)
  if(NOT _stale)
    math(EXPR _kept "${_kept} + 1")
    continue()
  endif()
  file(REMOVE ${_stamp})
  set(_own "")
  if(_src IN_LIST _qt_files)
    set(_own -include-pch ${QT_PCH})
  endif()
  execute_process(COMMAND ${CXX} ${_flags} ${_own} -MD -MF ${_depfile} ${ROOT}/${_src}
                  WORKING_DIRECTORY ${ROOT} RESULT_VARIABLE _status
                  OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  math(EXPR _checked "${_checked} + 1")
  if(_status EQUAL 0)
    file(TOUCH ${_stamp})
  else()
    list(APPEND _failed ${_src})
    message("${_src} does not compile alone:\n${_out}")
  endif()
endforeach()
if(_failed)
  list(LENGTH _failed _count)
  message(FATAL_ERROR "${_count} source(s) of ${FOLDER} do not compile alone: ${_failed}")
endif()
message("${FOLDER}: ${_checked} source(s) compiled alone, ${_kept} unchanged since their last check")
