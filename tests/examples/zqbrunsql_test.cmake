# The example program end to end: run as cmake -D EXE=<zqbrunsql> -D
# SCRIPT=<examples/shop.sql> -D OUT=<scratch folder> -P zqbrunsql_test.cmake.
# A fresh folder runs the whole script (exit 0, the rows of its queries); a
# second run on the same folder finds the database and reports each
# CREATE that fails with its line and column (exit 1); a statement with a
# syntax error further down a script is reported at its place in the
# script, with that one position; decimals print with their scale; a script
# that cannot be read gives exit 2, as does a missing password file; the
# framework's scripts run on the folder, the system database's with
# --database SystemDB (made then, and read back), and a database name that is
# not a plain name is refused with exit 2; a routine's body keeps its inner
# ';'; the example application's script runs whole on a fresh folder.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

function(run_example folder script expected_status out_var)
  execute_process(COMMAND ${EXE} ${folder} ${script} WORKING_DIRECTORY ${OUT}
                  RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _err
                  TIMEOUT 120)
  if(NOT "${_status}" STREQUAL "${expected_status}")
    message(FATAL_ERROR "zqbrunsql ${folder} ${script}: exit ${_status}, not ${expected_status}\n"
                        "${_out}\n${_err}")
  endif()
  set(${out_var} "${_out}${_err}" PARENT_SCOPE)
endfunction()

function(expect_text text wanted)
  string(FIND "${text}" "${wanted}" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "the output lacks:\n${wanted}\n--- output:\n${text}")
  endif()
endfunction()

file(COPY ${SCRIPT} DESTINATION ${OUT})
get_filename_component(_shop ${SCRIPT} NAME)

run_example(db ${_shop} 0 _first)
expect_text("${_first}" "the database \"example\" in ${OUT}/db was created now")
expect_text("${_first}" "4 row(s) affected")
expect_text("${_first}" "ID | Name | City\n1 | Ann | Paris\n3 | Cleo | Paris\n(2 row(s))")
# Decimals with the digits of their scale.
expect_text("${_first}" "Name | Item | Amount\nAnn | tea | 7.00\nAnn | cups | 12.00\nBob | tea | 3.50\n")
# The folder's own password file, made on the first run.
if(NOT EXISTS ${OUT}/db/admin.pw)
  message(FATAL_ERROR "no ${OUT}/db/admin.pw after the first run")
endif()
expect_text("${_first}" "City | Customers\nOslo | 1\nParis | 2\nRome | 1\n(3 row(s))")
expect_text("${_first}" "\n10 statement(s) run\n")

run_example(db ${_shop} 1 _second)
expect_text("${_second}" "was found and opened")
expect_text("${_second}" "${_shop}:5:1: error: ZorbricDB Error #400 The table Customers already exists")
expect_text("${_second}" "10 statement(s) run, not all of them without error")

file(WRITE ${OUT}/bad.sql
     "CREATE TABLE t (a INTEGER, d DATE, f BOOLEAN, PRIMARY KEY (a));\n"
     "INSERT INTO t VALUES (1, DATE '2024-02-29', TRUE), (2, NULL, NULL);\n"
     "SELECT *\n  FROM t WHERE\n  nosuch = 1;\n"
     "SELECT * FROM t ORDER BY a;\n")
run_example(other bad.sql 1 _bad)
# One position, the script's: the statement's own is not repeated.
expect_text("${_bad}" "bad.sql:5:3: error: ZorbricDB Error #700 An error was found in the statement (The column nosuch")
expect_text("${_bad}" "a | d | f\n1 | 2024-02-29 | TRUE\n2 | NULL | NULL\n(2 row(s))")


# The framework's tables for the utility: the application database's, then
# the system database's on a database of that name, made by the run.
get_filename_component(_examples ${SCRIPT} DIRECTORY)
run_example(db ${_examples}/framework.sql 0 _framework)
expect_text("${_framework}" "\n3 statement(s) run\n")
execute_process(COMMAND ${EXE} --database SystemDB db ${_examples}/systemdb.sql WORKING_DIRECTORY ${OUT}
                RESULT_VARIABLE _status OUTPUT_VARIABLE _sys ERROR_VARIABLE _sys TIMEOUT 120)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "systemdb.sql on SystemDB: exit ${_status}\n${_sys}")
endif()
expect_text("${_sys}" "the database \"SystemDB\" in ${OUT}/db was created now")
expect_text("${_sys}" "\n4 statement(s) run\n")
file(WRITE ${OUT}/uid.sql "SELECT UID FROM UIDGenerator;\n")
execute_process(COMMAND ${EXE} --database SystemDB db uid.sql WORKING_DIRECTORY ${OUT}
                RESULT_VARIABLE _status OUTPUT_VARIABLE _uid ERROR_VARIABLE _uid TIMEOUT 120)
expect_text("${_uid}" "was found and opened")
expect_text("${_uid}" "UID\n1000\n(1 row(s))")
execute_process(COMMAND ${EXE} --database "x'y" db uid.sql WORKING_DIRECTORY ${OUT}
                RESULT_VARIABLE _status OUTPUT_VARIABLE _named ERROR_VARIABLE _named TIMEOUT 120)
if(NOT _status EQUAL 2 OR NOT _named MATCHES "--database needs a name of letters")
  message(FATAL_ERROR "a database name with a quote: exit ${_status}\n${_named}")
endif()

# A routine's and a trigger's body keep their inner ';' (also in a CASE,
# an END IF and a quoted 'END'); the statements after them run alone.
file(WRITE ${OUT}/blocks.sql
     "CREATE TABLE n (a INTEGER, PRIMARY KEY (a));\n"
     "CREATE FUNCTION Twice (IN x INTEGER) RETURNS INTEGER\nBEGIN\n  DECLARE r INTEGER DEFAULT 0;\n"
     "  IF x > 0 THEN\n    SET r = CASE WHEN x > 100 THEN 0 ELSE x * 2 END;\n  END IF;\n"
     "  SET r = r + LENGTH('END;');\n  RETURN r;\nEND;\n"
     "INSERT INTO n VALUES (Twice(3));\n"
     "SELECT a FROM n;\n")
run_example(other blocks.sql 0 _blocks)
expect_text("${_blocks}" "a\n10\n(1 row(s))")
expect_text("${_blocks}" "\n4 statement(s) run\n")

# The example application on a fresh folder: SystemDB first (UID() counts
# there), then examples/application.sql, every statement without error; its
# customers get their IDs from UID(), an order is a child of its customer;
# a resource of no table has no table (NULL), as the resources the user may
# run are those of a table or of none; Orders offers forecasts (the Forecasts
# object and the table's AddForecasts property).
execute_process(COMMAND ${EXE} --database SystemDB app ${_examples}/systemdb.sql WORKING_DIRECTORY ${OUT}
                RESULT_VARIABLE _status OUTPUT_VARIABLE _sys ERROR_VARIABLE _sys TIMEOUT 120)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "systemdb.sql on SystemDB of app: exit ${_status}\n${_sys}")
endif()
run_example(app ${_examples}/application.sql 0 _application)
file(WRITE ${OUT}/application.sql
     "SELECT C.Name, O.Item FROM Orders O JOIN Customers C ON C.ID = O.CustomerID ORDER BY O.ID;\n"
     "SELECT MIN(ID) AS First FROM Customers;\n"
     "SELECT TargetTable, Description FROM Information.Constraints WHERE Name = 'CustomerID';\n"
     "SELECT FullName, Password FROM People;\n"
     "SELECT TypeID('Grid') = ComponentID FROM Resources WHERE Name = 'Customer Orders';\n"
     "SELECT Name AS StoreName FROM Configuration.Stores ORDER BY Name;\n"
     "SELECT COUNT(*) AS EmptyLinks FROM Resources WHERE LinkTable = '';\n"
     "SELECT DisplayScript AS Cards FROM BusinessObjects WHERE Name = 'Orders';\n"
     "SELECT Name AS ForecastsObject FROM BusinessObjects WHERE Name = 'Forecasts';\n"
     "SELECT Description FROM Information.Tables WHERE Name = 'Orders';\n")
run_example(app application.sql 0 _read)
expect_text("${_read}" "Name | Item\nAnn | tea\nAnn | cups\nCleo | honey\nBob | jam\n(4 row(s))")
expect_text("${_read}" "First\n1000\n")
expect_text("${_read}" "TargetTable | Description\nCustomers | Parent\n")
expect_text("${_read}" "FullName | Password\nDefault Developer | ~#~#~\n")
expect_text("${_read}" "\nTRUE\n(1 row(s))")
# The utility's backup and restore use the store "BackUp".
expect_text("${_read}" "StoreName\nBackUp\nCSV\n(2 row(s))")
expect_text("${_read}" "EmptyLinks\n0\n")
# The kanban board's cards carry the order's ID (the second column).
expect_text("${_read}" "Cards\nSELECT Item, ID FROM Orders WHERE ID = %d\n")
expect_text("${_read}" "ForecastsObject\nForecasts\n")
expect_text("${_read}" "[Properties]\nAddForecasts=1")

run_example(db missing.sql 2 _missing)
expect_text("${_missing}" "cannot read the script missing.sql")
execute_process(COMMAND ${EXE} --password-file nosuch.pw db ${_shop} WORKING_DIRECTORY ${OUT}
                RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _out TIMEOUT 120)
if(NOT _status EQUAL 2 OR NOT _out MATCHES "cannot read the password file nosuch.pw")
  message(FATAL_ERROR "a missing password file: exit ${_status}\n${_out}")
endif()
# What the UID management dashboard and the about window read of the
# example: the UIDGenerator row with its range's end, the update system's
# procedures and summaries, the edits counted per week.
file(WRITE ${OUT}/updates.sql
     "SELECT UID >= 1000 AS Counted, NextMaxUID FROM SystemDB.UIDGenerator;\n"
     "SELECT COUNT(*) AS Procs FROM Information.Procedures WHERE Name IN ('Updates_LogUpdatesWaiting', "
     "'Updates_LatestTiming', 'Updates_LogUpdatesSaved');\n"
     "SELECT COUNT(*) AS Waiting FROM UpdatesWaitingSummary;\n"
     "SELECT COUNT(*) AS Saved FROM UpdatesSavedSummary;\n"
     "SELECT YearWeek(DATE '2026-03-04') AS YYWW;\n")
run_example(app updates.sql 0 _updates)
expect_text("${_updates}" "Counted | NextMaxUID\nTRUE | 1000000\n")
expect_text("${_updates}" "Procs\n3\n")
expect_text("${_updates}" "Waiting\n0\n")
expect_text("${_updates}" "Saved\n0\n")
expect_text("${_updates}" "YYWW\n202610\n")

file(REMOVE_RECURSE ${OUT})
