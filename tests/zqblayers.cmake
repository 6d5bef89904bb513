# Include direction check: run as cmake -D ROOT=<source tree> -P zqblayers.cmake.
# Every folder of the product's code has a rank; a source file may include
# headers of its own folder and of folders of a lower or equal rank, never of
# a higher one (equal ranks are the folders that depend on each other by
# design, see engine/services/README.md). A folder that is missing from the
# table fails the check, so that a new folder gets its place in it. Test,
# benchmark and example code may include anything of the product, and the
# product never includes them. Two rules stand beside the ranks: the engine
# (every engine folder but engine/components) includes nothing of
# platform/core or platform/data, whose ranks lie below it only so that
# those two may not include the engine; and no folder of the table
# includes a Qt header (the GUI folders, which may, come with their own
# rank and are listed in _qt_folders), nor any header of a GUI folder.
cmake_policy(SET CMP0057 NEW)  # IN_LIST
if(NOT ROOT)
  message(FATAL_ERROR "zqblayers.cmake: ROOT is not set")
endif()

set(_ranks
    "platform=0"
    "platform/core=0.1"
    "platform/data=0.2"
    "platform/script=0.3"
    "engine/foundation=1"
    "engine/values=2"
    "engine/sql=3"
    "engine/services=4"
    "engine/catalog=4"
    "engine/local/files=5"
    "engine/local/tables=6"
    "engine/local/database=7"
    "engine/local/evaluator=8"
    "engine/local/cursors=9"
    "engine/local/execution=10"
    "engine/local/session=11"
    "engine/remote=12"
    "engine/components=13"
    "platform/gui=13.5"
    "platform/html=13.6"
    "platform/editor=13.6"
    "platform/grid=13.6"
    "platform/layout=13.6"
    "platform/report=13.6"
    "platform/report/ui=13.7"
    "platform/chart=13.6"
    "platform/pivot=13.7"
    "platform/diagram=13.6"
    "framework/data=14"
    "framework/business=15"
    "framework/forms=16"
    "framework/controls=16"
    "framework/layouts=18"
    "framework/views=19"
    "framework/modeller=20"
    "utility=21"
    "utility/program=22")
set(_folders)
foreach(_entry IN LISTS _ranks)
  string(REPLACE "=" ";" _pair "${_entry}")
  list(GET _pair 0 _folder)
  list(GET _pair 1 _rank)
  set(_rank_${_folder} ${_rank})
  list(APPEND _folders ${_folder})
endforeach()

# The folder (from the table) that holds a path relative to the root: the
# longest entry that is a prefix of the path's directory, or "" for none.
function(zqb_folder_of path out)
  get_filename_component(_dir "${path}" DIRECTORY)
  set(_best "")
  foreach(_folder IN LISTS _folders)
    if(_dir STREQUAL _folder)
      set(_best ${_folder})
    endif()
  endforeach()
  set(${out} "${_best}" PARENT_SCOPE)
endfunction()

set(_qt_folders "platform/gui" "platform/html" "platform/editor" "platform/grid" "platform/layout"
    "platform/report" "platform/report/ui" "platform/chart" "platform/pivot" "platform/diagram"
    "framework/forms" "framework/controls" "framework/layouts" "framework/views" "framework/modeller"
    "utility" "utility/program")
set(_platform_above_os "platform/core" "platform/data")

file(GLOB_RECURSE _sources RELATIVE "${ROOT}"
     "${ROOT}/platform/*.h" "${ROOT}/platform/*.cpp"
     "${ROOT}/engine/*.h" "${ROOT}/engine/*.cpp"
     "${ROOT}/framework/*.h" "${ROOT}/framework/*.cpp"
     "${ROOT}/utility/*.h" "${ROOT}/utility/*.cpp")
set(_faults 0)
set(_checked 0)
foreach(_source IN LISTS _sources)
  zqb_folder_of("${_source}" _from)
  if(_from STREQUAL "")
    message("${_source}: its folder has no rank in tests/zqblayers.cmake")
    math(EXPR _faults "${_faults} + 1")
    continue()
  endif()
  file(STRINGS "${ROOT}/${_source}" _qt_lines REGEX "^[ \t]*#[ \t]*include[ \t]*<Q")
  if(_qt_lines AND NOT _from IN_LIST _qt_folders)
    message("${_source}: includes a Qt header below the GUI")
    math(EXPR _faults "${_faults} + 1")
  endif()
  file(STRINGS "${ROOT}/${_source}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" _target "${_line}")
    math(EXPR _checked "${_checked} + 1")
    if(_target MATCHES "^(tests|bench|examples)/")
      message("${_source}: includes test or example code \"${_target}\"")
      math(EXPR _faults "${_faults} + 1")
      continue()
    endif()
    zqb_folder_of("${_target}" _to)
    if(_to STREQUAL "")
      message("${_source}: includes \"${_target}\", which is in no folder of the table")
      math(EXPR _faults "${_faults} + 1")
      continue()
    endif()
    if(_from MATCHES "^engine/" AND NOT _from MATCHES "^engine/components"
       AND _to IN_LIST _platform_above_os)
      message("${_source}: includes \"${_target}\" of ${_to}, which the engine may not use")
      math(EXPR _faults "${_faults} + 1")
      continue()
    endif()
    if(_to IN_LIST _qt_folders AND NOT _from IN_LIST _qt_folders)
      message("${_source}: includes \"${_target}\" of the GUI folder ${_to} below the GUI")
      math(EXPR _faults "${_faults} + 1")
      continue()
    endif()
    if(_rank_${_to} GREATER _rank_${_from})
      message("${_source}: includes \"${_target}\" of ${_to}, a layer above ${_from}")
      math(EXPR _faults "${_faults} + 1")
    endif()
  endforeach()
endforeach()
if(_faults GREATER 0)
  message(FATAL_ERROR "zqblayers: ${_faults} include(s) point up or out of the layers")
endif()
message(STATUS "zqblayers: ${_checked} includes of product code point down")
