// The light SQL text scanner and the statement classifier. The scanner walks
// SQL text once, without building a tree, and knows only white space, "--"
// and "/* */" comments, quoted strings ('…' and "…", a doubled quote stays
// inside), identifier runs, ':' parameters and single other characters. It
// splits scripts at a separator, turns named parameters into positional '?'
// markers while reporting their names, and returns the next word or token.
// Nothing here raises: text it does not recognise is copied through, and the
// classifier answers stUnknown. Positions are 1-based UTF-16 code units.
// Every routine is re-entrant.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The kind of a statement, as the query component reports it in its
// StatementType. The ordinals are fixed (callers store and compare them);
// stEnableTiggers keeps its historic spelling.
enum class TZQBSQLStatementType : uint8_t {
  stUnknown,  // 0
  stSelect,
  stInsert,
  stUpdate,
  stDelete,
  stCreateDatabase,  // 5
  stCreateUser,
  stCreateRole,
  stCreateJob,
  stCreateStore,
  stCreateModule,  // 10
  stCreateTextFilter,
  stCreateWordGenerator,
  stCreateMigrator,
  stCreateTable,
  stCreateView,  // 15
  stCreateIndex,
  stCreateTrigger,
  stCreateTextIndex,
  stCreateFunction,
  stCreateProcedure,  // 20
  stDropDatabase,
  stDropUser,
  stDropRole,
  stDropJob,
  stDropStore,  // 25
  stDropModule,
  stDropTextFilter,
  stDropWordGenerator,
  stDropMigrator,
  stDropTable,  // 30
  stDropView,
  stDropIndex,
  stDropTrigger,
  stDropFunction,
  stDropProcedure,  // 35
  stAlterDatabase,
  stAlterUser,
  stAlterRole,
  stAlterJob,
  stAlterStore,  // 40
  stAlterModule,
  stAlterTextFilter,
  stAlterWordGenerator,
  stAlterMigrator,
  stAlterTable,  // 45
  stAlterView,
  stAlterIndex,
  stAlterTrigger,
  stAlterFunction,
  stAlterProcedure,  // 50
  stRenameDatabase,
  stRenameUser,
  stRenameRole,
  stRenameJob,
  stRenameStore,  // 55
  stRenameModule,
  stRenameTextFilter,
  stRenameWordGenerator,
  stRenameMigrator,
  stRenameTable,  // 60
  stRenameView,
  stRenameIndex,
  stRenameTrigger,
  stRenameFunction,
  stRenameProcedure,  // 65
  stGrant,
  stRevoke,
  stRepairTable,
  stVerifyTable,
  stOptimizeTable,  // 70
  stEmptyTable,
  stExportTable,
  stImportTable,
  stSetBackupsStore,
  stBackupDatabase,  // 75
  stRestoreDatabase,
  stSetUpdatesStore,
  stSaveDatabaseUpdates,
  stLoadDatabaseUpdates,
  stPublishDatabase,  // 80
  stUnpublishDatabase,
  stSetMigrator,
  stMigrateDatabase,
  stDisconnectServerSession,
  stRemoveServerSession,  // 85
  stSetFilesStore,
  stCopyFile,
  stRenameFile,
  stDeleteFile,
  stSetInformationCollate,  // 90
  stCompareDatabase,
  stEnableJob,
  stEnableJobs,
  stEnableTrigger,
  stEnableTiggers,  // 95
  stEnableDefaults,
  stEnableGenerated,
  stEnableStatementLogging,
  stDisableJob,
  stDisableJobs,  // 100
  stDisableTrigger,
  stDisableTriggers,
  stDisableDefaults,
  stDisableGenerated,
  stDisableStatementLogging,  // 105
  stSetStatementCache,
  stSetProcedureCache,  // 107
};

// Classifier answers one and two beyond the last member, for text that
// begins with SCRIPT or CALL.
constexpr uint8_t SQLStatementTypeScript = 108;
constexpr uint8_t SQLStatementTypeCall = 109;

// The parameter kind passed to OnParam: the dataset layer's input parameter.
constexpr int32_t SQLScanParamTypeInput = 1;

// Called for each parameter replaced by '?': (Name, ParamType, Params). The
// context of the routine is whatever the callable captures; Params is the
// caller's parameter collection, passed through untouched (may be null).
using TZQBSQLParamEvent =
    std::function<void(const std::u16string& Name, int32_t ParamType, void* Params)>;

// Scans SQL from Position and returns the scanned text; Position is left
// after what was consumed (past the end of the text when all was consumed).
//   plain mode (no WordMode, no TokenMode): the text is copied, comments and
//     line breaks included, each ':' parameter (outside StatementMode)
//     becoming '?' with OnParam called for it;
//   StatementMode: stops at the first Separator outside quotes and comments,
//     which is consumed but not copied; parameters stay as written;
//   WordMode: returns the next identifier run, dropping white space,
//     comments, quoted strings and punctuation;
//   TokenMode: returns the next quoted string (with its quotes), identifier
//     run or single other character.
// ConvertEscapes turns ODBC-style escape clauses ({d …}, {t …}, {ts …},
// {fn …}, {oj …}, {escape …}, {call …}) into plain SQL.
std::u16string ScanSQL(std::u16string_view SQL, int32_t& Position,
                       const TZQBSQLParamEvent& OnParam, void* Params, bool StatementMode,
                       char16_t Separator, bool ConvertEscapes, bool WordMode, bool TokenMode);

std::u16string GetNextSQLWord(std::u16string_view SQL, int32_t& Position);
std::u16string GetNextSQLToken(std::u16string_view SQL, int32_t& Position);
std::u16string GetNextSQLStatement(std::u16string_view SQL, int32_t& Position,
                                   char16_t Separator);

// The ordinal of the statement's kind, told from at most its first three
// words (TZQBSQLStatementType, or SQLStatementTypeScript / SQLStatementTypeCall).
uint8_t GetSQLStatementType(std::u16string_view SQL);
