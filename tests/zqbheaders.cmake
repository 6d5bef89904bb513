# Every header of a folder compiles alone (-fsyntax-only, warnings as
# errors): run as cmake -D CXX=<compiler> -D ROOT=<source tree>
# -D FOLDER=<folder> [-D INCLUDES=<dir;dir>] [-D FLAGS=<flag;flag>] [-D PCH=<file>]
# [-D SOURCES_CHECKED=ON -D "SKIP=<source;...>"] -P zqbheaders.cmake.
#
# With PCH, the standard headers come from that precompiled header instead
# of being parsed again for each header; it is made first with
# cmake -D CXX=... -D ROOT=... -D "FOLDERS=<folder;...>" -D PCH_OUT=<file>
# -P zqbheaders.cmake, from every standard header the headers of FOLDERS
# include. A header that spells a standard name without including its header
# then still compiles: tools/zqbheaderuses.py checks that part.
#
# The Qt folders' files parse Qt's headers instead, most of their time:
# with QT_PCH, those listed in QT_PCH.files take the Qt headers of QT_PCH.h
# from that precompiled header, which holds only Qt headers each of them
# includes anyway (tools/zqbqtpch.py chooses them). It is made first with
# cmake -D CXX=... -D ROOT=... -D PYTHON=<python3> -D "FOLDERS=<Qt folder;...>"
# -D "INCLUDES=<Qt's include folders>" -D FLAGS=-fPIC -D QT_PCH_OUT=<file>
# -P zqbheaders.cmake.
cmake_policy(SET CMP0057 NEW)
if(NOT CXX OR NOT ROOT)
  message(FATAL_ERROR "zqbheaders.cmake: CXX and ROOT must be set")
endif()
set(_flags -std=c++20 -Wall -Wextra -Werror -I${ROOT})
# INCLUDES may also be separated by "|" (a list inside one test argument).
string(REPLACE "|" ";" INCLUDES "${INCLUDES}")
foreach(_dir IN LISTS INCLUDES)
  list(APPEND _flags -I${_dir})
endforeach()
list(APPEND _flags ${FLAGS})

if(PCH_OUT)
  set(_std "")
  foreach(_folder IN LISTS FOLDERS)
    file(GLOB_RECURSE _hs "${ROOT}/${_folder}/*.h")
    foreach(_h IN LISTS _hs)
      file(STRINGS ${_h} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*<[a-z_]+>")
      foreach(_line IN LISTS _lines)
        string(REGEX REPLACE ".*<([a-z_]+)>.*" "\\1" _name "${_line}")
        list(APPEND _std ${_name})
      endforeach()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES _std)
  list(SORT _std)
  set(_text "// The standard headers the product's headers include.\n")
  foreach(_name IN LISTS _std)
    string(APPEND _text "#include <${_name}>\n")
  endforeach()
  file(WRITE ${PCH_OUT}.h "${_text}")
  execute_process(COMMAND ${CXX} ${_flags} -x c++-header ${PCH_OUT}.h -o ${PCH_OUT}.tmp
                  RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "the standard headers do not precompile:\n${_out}")
  endif()
  file(RENAME ${PCH_OUT}.tmp ${PCH_OUT})
  list(LENGTH _std _count)
  message("${_count} standard header(s) precompiled in ${PCH_OUT}")
  return()
endif()

if(QT_PCH_OUT)
  string(REPLACE "|" ";" FOLDERS "${FOLDERS}")
  execute_process(COMMAND ${PYTHON} ${ROOT}/tools/zqbqtpch.py ${ROOT} ${QT_PCH_OUT} ${FOLDERS}
                  RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "the Qt headers to precompile could not be chosen:\n${_out}")
  endif()
  execute_process(COMMAND ${CXX} ${_flags} -x c++-header ${QT_PCH_OUT}.h -o ${QT_PCH_OUT}.tmp
                  RESULT_VARIABLE _status OUTPUT_VARIABLE _cc ERROR_VARIABLE _cc)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "the Qt headers do not precompile:\n${_cc}")
  endif()
  file(RENAME ${QT_PCH_OUT}.tmp ${QT_PCH_OUT})
  message("${_out}")
  return()
endif()

if(NOT FOLDER)
  message(FATAL_ERROR "zqbheaders.cmake: FOLDER (or PCH_OUT or QT_PCH_OUT) must be set")
endif()
list(APPEND _flags -fsyntax-only)
if(PCH)
  if(NOT EXISTS ${PCH})
    message(FATAL_ERROR "no precompiled header ${PCH}: the test headers_pch makes it")
  endif()
  list(APPEND _flags -include-pch ${PCH})
endif()
set(_qt_files "")
if(QT_PCH)
  if(NOT EXISTS ${QT_PCH})
    message(FATAL_ERROR "no precompiled header ${QT_PCH}: the test headers_qtpch makes it")
  endif()
  file(STRINGS ${QT_PCH}.files _qt_files)
endif()
file(GLOB _headers RELATIVE "${ROOT}" "${ROOT}/${FOLDER}/*.h")
list(SORT _headers)

# With SOURCES_CHECKED the folder's sources are compiled alone by the test
# sources_<folder> with the same flags (zqbsources.cmake), except those of
# SKIP: a header that one of them includes first, with nothing but comments
# before it, is compiled alone there and is not compiled again here.
string(REPLACE "|" ";" SKIP "${SKIP}")
set(_proven "")
if(SOURCES_CHECKED)
  file(GLOB _sources RELATIVE "${ROOT}" "${ROOT}/${FOLDER}/*.cpp")
  foreach(_src IN LISTS _sources)
    if(_src IN_LIST SKIP)
      continue()
    endif()
    file(READ ${ROOT}/${_src} _text LIMIT 8192)
    string(FIND "${_text}" "#" _at)
    if(_at LESS 0)
      continue()
    endif()
    string(SUBSTRING "${_text}" 0 ${_at} _before)
    string(SUBSTRING "${_text}" ${_at} -1 _rest)
    # Only comments and blanks before the first directive, which includes a
    # header of this folder.
    string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" _before "${_before}")
    string(REGEX REPLACE "//[^\n]*" "" _before "${_before}")
    string(STRIP "${_before}" _before)
    if(NOT _before STREQUAL "")
      continue()
    endif()
    if(_rest MATCHES "^#[ \t]*include[ \t]*\"([^\"]+)\"")
      list(APPEND _proven ${CMAKE_MATCH_1})
    endif()
  endforeach()
endif()

set(_failed "")
set(_checked 0)
foreach(_h IN LISTS _headers)
  if(_h IN_LIST _proven)
    continue()
  endif()
  math(EXPR _checked "${_checked} + 1")
  set(_own "")
  if(_h IN_LIST _qt_files)
    set(_own -include-pch ${QT_PCH})
  endif()
  # -include: the header is not the main file, as in any source using it.
  execute_process(COMMAND ${CXX} ${_flags} ${_own} -x c++ -include ${ROOT}/${_h} /dev/null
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
if(SOURCES_CHECKED)
  math(EXPR _first "${_count} - ${_checked}")
  string(REPLACE "/" "_" _folder_name ${FOLDER})
  message("${_count} header(s) of ${FOLDER} compile alone: ${_checked} compiled here, ${_first} "
          "as the first include of a source that sources_${_folder_name} compiles alone")
else()
  message("${_count} header(s) of ${FOLDER} compile alone")
endif()
