# The sources a unity build (ZQB_UNITY) compiles alone, relative to the
# root: each defines a file-local name (in an anonymous namespace or static)
# that another source of its library defines too, or that a
# header it includes already declares, or (gcc) whose file-local types a
# unity batch would make look like a header's. A new clash shows as a redefinition
# or an ambiguous name in Unity/unity_<n>_cxx.cxx: add the file named there.
set(ZQB_UNITY_SKIP
    engine/services/zqbobjmgr.cpp
    engine/services/zqbosfilemgr.cpp
    engine/sql/zqboptimizer.cpp
    engine/sql/zqbvalidatequery.cpp
    engine/sql/zqbparsecreate.cpp
    engine/sql/zqbexpr.cpp
    engine/catalog/zqbcatalogconstraints.cpp
    engine/catalog/zqbcatalogobj.cpp
    engine/catalog/zqbcatalogresult.cpp
    engine/catalog/zqbcatalogroutines.cpp
    engine/catalog/zqbcatalogtriggers.cpp
    engine/catalog/zqbjobs.cpp
    engine/local/database/zqblocaldbverify.cpp
    engine/local/evaluator/zqbevalddlobjects.cpp
    engine/local/execution/zqbquerysources.cpp
    engine/local/session/zqblocalsession.cpp
    engine/local/tables/zqbtablemgrcheck.cpp
    engine/local/tables/zqbtablemgroptimize.cpp
    engine/local/tables/zqbtablemgrupdates.cpp
    engine/local/tables/zqbtablemgrverify.cpp
    engine/sql/zqbparsedml.cpp
    engine/catalog/zqbcatalogtables.cpp
    engine/catalog/zqbtextfilters.cpp
    engine/local/session/zqblocalsessionddl.cpp
    engine/local/session/zqblocalsessionddlsql.cpp
    engine/local/session/zqblocalsessionfactory.cpp
    platform/zqbplthread.cpp
)
