# The suites that run longest, with their seconds in a cold ./test.sh on 2
# cores (ASan+UBSan, four suites at once). A tree without timings of an
# earlier run (a fresh one: CTest keeps them in Testing/Temporary) orders
# the suites by COST; these give the long ones a COST that starts them
# first, so that the run does not end on one of them alone. Figures only
# order the run: a stale one costs time, never a test. Refresh them from a
# cold run's tests.log when the order of the longest suites changes.
set(ZQB_SUITE_SECONDS
    components_tests.Remote/TDataSetsTest=446
    sqlcases_tests.Cases/SqlCasesEngine=216
    remote_tests.ServerSessions=213
    local_tests.DatabaseUpdates=106
    components_tests.Local/TDataSetsTest=103
    remote_tests.RemoteSession=101
    local_tests.DatabaseBackupKill=98
    local_tests.IndexStressTest=60
    remote_tests.RemoteCursor=57
    cursors_tests.CursorImportExport=56
    execution_tests.Points/IndexKill=48
    local_tests.Collations/IndexBuildCollatedKeysTest=48
    platform_tests.ZQBPlLocaleTest=43
    frameworkdata_tests.TDBObjectTest=39
    frameworkdata_tests.TLiveQueryTest=39
    frameworkdata_tests.TDataUpdateTest=35
    frameworkdata_tests.TRecordRulesTest=33
    cursors_tests.CursorRanges=33
    remote_tests.ServerJobs=33
)
