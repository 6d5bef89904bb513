# The suites that run longest, with their seconds in a ./test.sh on 2
# cores (ASan+UBSan, four suites at once). A tree without timings of an
# earlier run (a fresh one: CTest keeps them in Testing/Temporary) orders
# the suites by COST; these give the long ones a COST that starts them
# first, so that the run does not end on one of them alone. Figures only
# order the run: a stale one costs time, never a test. Refresh them from a
# cold run's tests.log when the order of the longest suites changes.
set(ZQB_SUITE_SECONDS
    remote_tests.ServerSessions=182
    sqlcases_tests.Cases/SqlCasesEngine=168
    components_tests.Remote/TDataSetsTest=151
    execution_tests.TwoWritersKill=115
    local_tests.DatabaseBackupKill=100
    local_tests.DatabaseUpdates=95
    remote_tests.RemoteSession=81
    remote_tests.RemoteCursor=67
    execution_tests.Points/IndexKill=58
    components_tests.Local/TDataSetsTest=57
    cursors_tests.CursorImportExport=57
    frameworkdata_tests.TDataUpdateTest=54
    frameworkdata_tests.TLiveQueryTest=49
    remote_tests.ServerJobs=47
    frameworkdata_tests.TDBObjectTest=47
    platform_tests.ZQBPlLocaleTest=43
    local_tests.IndexStressTest=42
    local_tests.DatabaseBackup=40
    local_tests.Collations/IndexBuildCollatedKeysTest=37
    local_tests.Kinds/IndexBuildTest=36
    cursors_tests.CursorRanges=35
)
