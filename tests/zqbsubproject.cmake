# The tree as a sub-project: run as cmake -D ROOT=<source tree> -D OUT=<dir>
# -D CXX=<compiler> -D GENERATOR=<generator> -P zqbsubproject.cmake. Writes
# an outer project to OUT/src that adds the tree with add_subdirectory,
# configures it in OUT/build (where every library must have found its
# sources) and builds the platform library there.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/src)
file(WRITE ${OUT}/src/CMakeLists.txt [=[
cmake_minimum_required(VERSION 3.20)
project(Outer LANGUAGES C CXX)
set(ZQB_TESTS OFF CACHE BOOL "" FORCE)
set(ZQB_BENCH OFF CACHE BOOL "" FORCE)
add_subdirectory(${ZQB_ROOT} zqb)
foreach(_lib zqbplatform zqbfoundation zqbvalues zqbsql zqbservices zqbcatalog zqbfiles
        zqbtables zqbdatabase zqbevaluator zqbcursors zqbexecution zqbsession)
  get_target_property(_type ${_lib} TYPE)
  if(NOT _type STREQUAL "STATIC_LIBRARY")
    message(FATAL_ERROR "${_lib} found no sources as a sub-project (${_type})")
  endif()
endforeach()
]=])
execute_process(COMMAND ${CMAKE_COMMAND} -S ${OUT}/src -B ${OUT}/build -G ${GENERATOR}
                        -DCMAKE_CXX_COMPILER=${CXX} -DZQB_ROOT=${ROOT}
                RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "the outer project does not configure")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${OUT}/build --target zqbplatform
                RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "the platform library does not build in the outer project")
endif()
