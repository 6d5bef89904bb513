# The GUI test binaries (included by tests/CMakeLists.txt when Qt 6 is
# there). Each links the GUI main (tests/support/zqbguimain.cpp), which makes
# the QApplication on the offscreen platform with a fixed environment. The
# tests of a suite whose name starts with "Screenshot" run a second time in
# one CTest test labelled "screenshot": on an Xvfb display of its own
# (tests/zqbxvfb.sh, which lets Xvfb choose a free display number, so that
# tests started at the same moment never share one) with the xcb platform,
# writing their PNGs to build/screenshots/ (offscreen they skip). The
# LeakSanitizer suppressions there cover the one-time allocations of the X,
# font and D-Bus libraries Qt loads, nothing of ours.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_library(zqbguitestmain STATIC support/zqbguimain.cpp)
target_link_libraries(zqbguitestmain PUBLIC zqbplatformgui Qt6::Test GTest::gtest)
find_program(ZQB_XVFB Xvfb)
set(ZQB_SCREENSHOT_DIR ${PROJECT_BINARY_DIR}/../screenshots)
cmake_path(NORMAL_PATH ZQB_SCREENSHOT_DIR)

# Qt makes its users position independent, so the tests' shared header
# does not fit: the GUI binaries share one of their own, with Qt's, built
# once with their flags (the GUI main's libraries and definitions; a GUI
# binary's own definitions would need a header of its own).
set(_zqb_gui_pch_headers ${ZQB_TEST_PCH_HEADERS} <QApplication> <QTest> <QWidget> <QImage> <QString>)
if(NOT EXISTS ${CMAKE_CURRENT_BINARY_DIR}/zqbguitestpch.cpp)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/zqbguitestpch.cpp "")
endif()
add_library(zqbguitestpch OBJECT ${CMAKE_CURRENT_BINARY_DIR}/zqbguitestpch.cpp)
target_link_libraries(zqbguitestpch PRIVATE zqbguitestmain)
target_compile_options(zqbguitestpch PRIVATE $<$<CONFIG:Debug>:-O0>)
target_compile_definitions(zqbguitestpch PRIVATE ZQB_SCREENSHOT_DIR="${ZQB_SCREENSHOT_DIR}")
target_precompile_headers(zqbguitestpch PRIVATE ${_zqb_gui_pch_headers})

# The framework's and the utility's test files spend about a third of their
# compile in the same product headers: the fixture's (the data layer, the
# engine's sessions and configuration) and the GUI layer's most used ones.
# In a unity tree those binaries share a header with them precompiled too.
# A test file that uses one of these names without its include would then
# compile here and fail in a tree without unity batches, which builds each
# of these binaries with the plain GUI header above (only product headers
# go in, none of tests/, so no test binary's own definitions change
# what the header holds).
set(ZQB_GUI_TEST_PCH zqbguitestpch)
if(ZQB_UNITY)
  set(_zqb_framework_pch_headers ${_zqb_gui_pch_headers} <QDir>
      <arpa/inet.h> <netinet/in.h> <poll.h> <sys/socket.h> <sys/wait.h> <unistd.h> <deque> <mutex>
      [["engine/catalog/zqbconfig.h"]] [["engine/catalog/zqbcursor.h"]] [["engine/catalog/zqbcursorrow.h"]]
      [["engine/catalog/zqbdatabases.h"]] [["engine/catalog/zqbstores.h"]] [["engine/catalog/zqbusers.h"]]
      [["engine/components/zqbcompengine.h"]] [["engine/foundation/zqberror.h"]]
      [["engine/local/session/zqblocalsession.h"]] [["engine/remote/zqbremoteproto.h"]]
      [["engine/remote/zqbremotesession.h"]] [["engine/services/zqbcommsmgr.h"]]
      [["engine/services/zqbcompress.h"]] [["engine/services/zqbdbmgr.h"]] [["engine/services/zqbenginemgr.h"]]
      [["engine/services/zqbenginesettings.h"]] [["engine/services/zqbsocket.h"]]
      [["engine/services/zqbstmtmgr.h"]] [["engine/values/zqbdatatype.h"]] [["engine/values/zqbparams.h"]]
      [["engine/values/zqbvalue.h"]] [["framework/data/uBusinessObjectsQ.h"]] [["framework/data/uDB.h"]]
      [["framework/data/uDBProperties.h"]] [["framework/data/uFrameworkServices.h"]]
      [["framework/data/uLinkTableQueries.h"]] [["framework/data/uLiveQuery.h"]]
      [["framework/data/uRecordRules.h"]] [["framework/data/uStatus.h"]] [["framework/data/uSystemDB.h"]]
      [["framework/data/uTypes.h"]] [["platform/core/zqbapplication.h"]] [["platform/core/zqbprotect.h"]]
      [["platform/core/zqbsysutils.h"]] [["platform/gui/zqbdialogs.h"]] [["platform/gui/zqbguiapp.h"]]
      [["platform/gui/zqbqtconvert.h"]] [["platform/gui/zqbstdctrls.h"]] [["platform/zqbpltext.h"]])
  if(NOT EXISTS ${CMAKE_CURRENT_BINARY_DIR}/zqbframeworktestpch.cpp)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/zqbframeworktestpch.cpp "")
  endif()
  add_library(zqbframeworktestpch OBJECT ${CMAKE_CURRENT_BINARY_DIR}/zqbframeworktestpch.cpp)
  target_link_libraries(zqbframeworktestpch PRIVATE zqbguitestmain zqbframeworkdata zqbremote zqbsession
                                                    zqbexecution zqbcatalog)
  target_compile_options(zqbframeworktestpch PRIVATE $<$<CONFIG:Debug>:-O0>)
  target_compile_definitions(zqbframeworktestpch PRIVATE ZQB_SCREENSHOT_DIR="${ZQB_SCREENSHOT_DIR}")
  target_precompile_headers(zqbframeworktestpch PRIVATE ${_zqb_framework_pch_headers})
endif()

# zqb_gui_test(name folder libs...): one binary per folder. Its suites whose
# names start with "Screenshot" or "EndToEnd" run only in their own CTest
# tests (below): offscreen they skip. Without Xvfb the screenshot test runs
# offscreen anyway, so that CTest shows it as skipped.
function(zqb_gui_test name folder)
  set(ZQB_TEST_PCH OFF)
  set(ZQB_SUITES_EXCLUDE "^(Screenshot|EndToEnd)")
  zqb_test(${name} ${folder} ${ARGN} zqbguitestmain)
  if(NOT TARGET ${name})
    return()
  endif()
  # The GUI main replaces GoogleTest's.
  get_target_property(_libs ${name} LINK_LIBRARIES)
  list(REMOVE_ITEM _libs GTest::gtest_main)
  set_target_properties(${name} PROPERTIES LINK_LIBRARIES "${_libs}")
  target_compile_definitions(${name} PRIVATE ZQB_SCREENSHOT_DIR="${ZQB_SCREENSHOT_DIR}")
  target_precompile_headers(${name} REUSE_FROM ${ZQB_GUI_TEST_PCH})
  if(ZQB_XVFB)
    add_test(NAME ${name}.screenshots
             COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/zqbxvfb.sh ${ZQB_XVFB}
                     $<TARGET_FILE:${name}> --gtest_filter=Screenshot*)
    # Under xcb Qt starts its D-Bus thread, whose thread data the leak
    # check at exit now and then finds half given back. Stacks recorded by
    # frame pointers stop at the first Qt frame (Qt has none) and then
    # match no suppression, so these runs unwind allocation stacks in full:
    # three times the CPU time of the frame-pointer records (207 CPU-seconds
    # against 65 for the screenshot and end-to-end tests), but a report of
    # our own always has its whole stack and Qt's own data is never one.
    # The longest of them takes 90 s alone and over 300 s on a machine whose
    # load is three times its cores: 600 s still ends a hung one.
    set_tests_properties(${name}.screenshots PROPERTIES LABELS screenshot TIMEOUT 600
      ENVIRONMENT "QT_QPA_PLATFORM=xcb;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan-qt.supp"
      ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::fast_unwind_on_malloc=0")
  else()
    add_test(NAME ${name}.screenshots COMMAND $<TARGET_FILE:${name}> --gtest_filter=Screenshot*)
    set_tests_properties(${name}.screenshots PROPERTIES LABELS screenshot TIMEOUT 600)
  endif()
  set_tests_properties(${name}.screenshots PROPERTIES SKIP_REGULAR_EXPRESSION "${ZQB_SKIPPED_PATTERN}")
endfunction()

zqb_gui_test(platformgui_tests platform/gui zqbplatformgui)
foreach(_role html editor grid layout chart pivot diagram)
  zqb_gui_test(platform${_role}_tests platform/${_role} zqbplatform${_role})
endforeach()
zqb_gui_test(platformreport_tests platform/report zqbplatformreportui)
# The framework's GUI folders run on the shared fixture database (an engine
# in the process, tests/support/ukvframeworkfixture.h).
if(ZQB_UNITY)
  set(ZQB_GUI_TEST_PCH zqbframeworktestpch)
endif()
foreach(_part controls forms layouts views modeller)
  zqb_gui_test(framework${_part}_tests framework/${_part} zqbframework${_part} zqbremote zqbsession
               zqbexecution zqbcatalog zqbtestsupport)
endforeach()
# The help window reaches a help server: the server program on a folder.
if(TARGET frameworkforms_tests AND TARGET zqbserver)
  add_dependencies(frameworkforms_tests zqbserver)
  target_compile_definitions(frameworkforms_tests PRIVATE ZQB_SERVER_PROGRAM="$<TARGET_FILE:zqbserver>")
endif()
# The grid's tests (and the framework grid's) read their PDF exports back through QtPdf.
find_package(Qt6 QUIET COMPONENTS Pdf)
foreach(_pdfreader platformgrid_tests platformreport_tests frameworklayouts_tests frameworkviews_tests)
  if(TARGET ${_pdfreader} AND TARGET Qt6::Pdf)
    target_link_libraries(${_pdfreader} PRIVATE Qt6::Pdf)
  endif()
endforeach()
zqb_gui_test(utility_tests utility zqbutility zqbremote zqbsession zqbexecution zqbcatalog zqbtestsupport)
# The utility's remote sessions against the test server's process.
if(TARGET utility_tests AND TARGET zqbtestserver)
  add_dependencies(utility_tests zqbtestserver)
  target_compile_definitions(utility_tests PRIVATE ZQB_TEST_SERVER_PROGRAM="$<TARGET_FILE:zqbtestserver>")
endif()
# Sessions on what the README's programs make: a folder of the example
# program (examples/ is added later: its target is named, not tested) and
# the server program on a folder.
if(TARGET utility_tests AND TARGET zqbserver)
  add_dependencies(utility_tests zqbserver zqbrunsql)
  target_compile_definitions(utility_tests PRIVATE ZQB_SERVER_PROGRAM="$<TARGET_FILE:zqbserver>"
                                                   ZQB_RUNSQL_PROGRAM="$<TARGET_FILE:zqbrunsql>")
endif()
# The utility's program, started as a process by its screenshot suite.
if(TARGET utility_tests AND TARGET UlmDBUtil)
  add_dependencies(utility_tests UlmDBUtil)
  target_compile_definitions(utility_tests PRIVATE ZQB_UTILITY_PROGRAM="$<TARGET_FILE:UlmDBUtil>")
endif()
# The utility's program driven end to end as a user would: its own Xvfb
# (any free display, the size fixed) with openbox on it, the program on a
# folder the example program makes from examples/ and on a zqbserver
# process, keys and clicks through XTEST (libxtst-dev), the screen and the
# clipboard read back (tests/support/zqbxdriver.h). A test of its own,
# labelled "screenshot"; in the suites' runs the suite skips. Without the
# XTEST library, Xvfb or openbox it fails. Its waits share one budget,
# within the time-out.
if(TARGET utility_tests AND TARGET UlmDBUtil)
  target_compile_definitions(utility_tests PRIVATE ZQB_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
  find_package(X11 QUIET)
  if(X11_FOUND AND X11_Xtst_FOUND)
    add_library(zqbxdriver STATIC support/zqbxdriver.cpp)
    target_link_libraries(zqbxdriver PUBLIC X11::X11 X11::Xtst)
    target_compile_options(zqbxdriver PRIVATE $<$<CONFIG:Debug>:-O0>)
    target_link_libraries(utility_tests PRIVATE zqbxdriver)
    target_compile_definitions(utility_tests PRIVATE ZQB_HAVE_XDRIVER=1)
  endif()
  if(ZQB_XVFB)
    target_compile_definitions(utility_tests PRIVATE ZQB_XVFB_PROGRAM="${ZQB_XVFB}")
  endif()
  add_test(NAME utility_tests.endtoend COMMAND $<TARGET_FILE:utility_tests> --gtest_filter=EndToEnd*)
  set_tests_properties(utility_tests.endtoend PROPERTIES LABELS screenshot TIMEOUT 600
    SKIP_REGULAR_EXPRESSION "${ZQB_SKIPPED_PATTERN}"
    ENVIRONMENT "ZQB_END_TO_END=1;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan-qt.supp"
    ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::fast_unwind_on_malloc=0")
endif()
# The example host (examples/ulmexhost.cpp) driven end to end as a process,
# the way the utility's program is above: on a folder the example program
# makes from the README's two scripts and on a zqbserver process filled the
# same way. One CTest test per case, labelled "screenshot"; in the suites'
# runs the cases skip. (examples/ is added later: its targets are named,
# not tested.)
zqb_gui_test(examples_tests examples zqbutility zqbremote zqbsession zqbexecution zqbcatalog zqbtestsupport)
if(TARGET examples_tests AND TARGET zqbserver)
  add_dependencies(examples_tests zqbserver zqbrunsql ulmexhost)
  target_compile_definitions(examples_tests PRIVATE ZQB_SERVER_PROGRAM="$<TARGET_FILE:zqbserver>"
                                                    ZQB_RUNSQL_PROGRAM="$<TARGET_FILE:zqbrunsql>"
                                                    ZQB_HOST_PROGRAM="$<TARGET_FILE:ulmexhost>"
                                                    ZQB_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
  if(TARGET zqbxdriver)
    target_link_libraries(examples_tests PRIVATE zqbxdriver)
    target_compile_definitions(examples_tests PRIVATE ZQB_HAVE_XDRIVER=1)
  endif()
  if(ZQB_XVFB)
    target_compile_definitions(examples_tests PRIVATE ZQB_XVFB_PROGRAM="${ZQB_XVFB}")
  endif()
  foreach(_case folder server)
    if(_case STREQUAL "folder")
      set(_filter EndToEndExampleHost.OnAFolder*)
    else()
      set(_filter EndToEndExampleHost.OnAServer*)
    endif()
    add_test(NAME examples_tests.endtoend.${_case} COMMAND $<TARGET_FILE:examples_tests> --gtest_filter=${_filter})
    set_tests_properties(examples_tests.endtoend.${_case} PROPERTIES LABELS screenshot TIMEOUT 600
      SKIP_REGULAR_EXPRESSION "${ZQB_SKIPPED_PATTERN}"
      ENVIRONMENT "ZQB_END_TO_END=1;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan-qt.supp"
      ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::fast_unwind_on_malloc=0")
  endforeach()
endif()
