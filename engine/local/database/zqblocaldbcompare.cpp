// Local database manager: comparison of two databases' schemas and
// migration of a foreign database through a migrator (see zqblocaldb.h).
//
// A comparison only reads: both databases are opened shared, the default
// schema's SchemaDifference is built from this database's objects towards
// the target's, and the Information table "SchemaDifference" is built again
// at its next read. The difference refers to this catalogue's objects, so a
// reload of the catalogue clears it (CatalogChanged).
//
// A migration is the migrator's sequence (engine/catalog/zqbmigrators.h) run
// into this database by TZQBLocalMigration: every module text is prepared
// as one statement and executed here as the current user; the rows of each
// table go in one batch update with the table's defaults and generated
// values switched off (the source's values are copied as they are):
//
//   idle --OpenObject [table opened, status "Migrating the table t...",
//          progress started, defaults and generated off, batch begun]--> filling
//   filling --each row [the INSERT run; a flush every BatchSize rows;
//          progress asked, False stops the migration]--> filling
//   filling --next object, next non-INSERT statement, the end
//          [batch ended (aborted on failure), flags back, progress ended,
//           table closed]--> idle
//
// Nothing runs inside a transaction: a failed or stopped migration keeps the
// objects and rows made so far, and can be run again from a start table.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogroutines.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbdatabases.h"
#include "engine/catalog/zqbmigrators.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbsqlscan.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/sql/zqbeval.h"
#include "engine/values/zqbparams.h"

// ---- COMPARE DATABASE ------------------------------------------------------------------------

bool TZQBLocalDatabaseManager::Compare(TZQBLocalDatabaseManager* TargetDatabaseManager,
                                       char16_t StatementTerminator) {
  Open(ltShared);
  try {
    TargetDatabaseManager->Open(ltShared);
    try {
      TZQBSchema* source = FCatalog->DefaultSchema();
      TZQBSchema* target = TargetDatabaseManager->Catalog()->DefaultSchema();
      source->SchemaDifference()->Build(source->SchemaObjects(), target->SchemaObjects(),
                                        StatementTerminator);
      MarkInformationTableNotLoaded(u"SchemaDifference");
    } catch (...) {
      ZQBQuietly([&] { TargetDatabaseManager->Close(false); });
      throw;
    }
    TargetDatabaseManager->Close(false);
  } catch (...) {
    ZQBQuietly([&] { Close(false); });
    throw;
  }
  Close(false);
  return true;
}

// ---- Statements of a migration ------------------------------------------------------------

void TZQBLocalDatabaseManager::ExecuteSQL(const std::u16string& SQL) {
  TZQBStatementManager* statement = PrepareStatement(SQL);
  try {
    // A query's result cursor belongs to the caller: none is kept.
    std::unique_ptr<TZQBCursor> result(statement->Execute());
  } catch (...) {
    ZQBQuietly([&] { FreeStatementManager(statement); });
    throw;
  }
  FreeStatementManager(statement);
}

// ---- MIGRATE DATABASE ---------------------------------------------------------------------

class TZQBLocalMigration final : public TZQBMigrationTarget {
 public:
  TZQBLocalMigration(TZQBLocalDatabaseManager& Database, TZQBMigrator& Migrator,
                     TZQBExprToken* Parameters)
      : FDatabase(Database), FMigrator(Migrator), FParameters(Parameters) {}
  ~TZQBLocalMigration() override { ZQBQuietly([&] { FinishObject(true); }); }
  TZQBLocalMigration(const TZQBLocalMigration&) = delete;
  TZQBLocalMigration& operator=(const TZQBLocalMigration&) = delete;

  // The parameter names of the assignments, in order.
  std::vector<std::u16string> AssignedNames() const {
    std::vector<std::u16string> names;
    for (int32_t i = 0; FParameters != nullptr && i < FParameters->NumArguments(); ++i) {
      TZQBExprToken* assignment = FParameters->Argument(i);
      names.push_back(assignment != nullptr && assignment->LeftToken() != nullptr
                          ? assignment->LeftToken()->Name
                          : std::u16string());
    }
    return names;
  }

  void AssignParam(int32_t Index, TZQBParamValue& Param) override {
    TZQBExprToken* value = FParameters->Argument(Index)->RightToken();
    if (value == nullptr) {
      Param.SetNull(true);
      return;
    }
    TZQBExprEvaluator& evaluator = FDatabase.Evaluator();
    evaluator.Evaluate(value);
    if (value->Value == nullptr) evaluator.CreateTokenValue(value);
    Param.Assign(value->Value.get());
  }

  bool ExecuteStatement(const std::u16string& Statement) override {
    // The rows of the object being filled come as INSERT texts; anything
    // else comes after its rows.
    if (FTable == nullptr ||
        GetSQLStatementType(Statement) != static_cast<uint8_t>(TZQBSQLStatementType::stInsert))
      FinishObject(false);
    FDatabase.FLastCreatedTable = nullptr;
    FDatabase.ExecuteSQL(Statement);
    FCreatedTable = FDatabase.FLastCreatedTable;
    return FCreatedTable != nullptr;
  }

  void OpenObject(const std::u16string& ObjectName) override {
    FinishObject(false);
    TZQBSchemaObjectManager* manager = nullptr;
    if (!FMigrator.GetObjectMigratorModule() && FCreatedTable != nullptr) {
      // By tables: the table the CREATE statement just made.
      manager = FDatabase.TableManagers()->Open(FCreatedTable, ltShared);
    } else {
      // An object list may name routines: they take no rows, so no batch.
      TZQBCatalog* catalog = FDatabase.Catalog();
      TZQBSchema* schema = catalog->DefaultSchema();
      if (catalog->FindVirtualTable(schema, ObjectName, FDatabase.SessionManager()->CurrentUser(),
                                    false, true) == nullptr &&
          (schema->Procedures()->FindByName(ObjectName, false) != nullptr ||
           schema->Functions()->FindByName(ObjectName, false) != nullptr)) {
        FCreatedTable = nullptr;
        return;
      }
      manager = FDatabase.OpenTableManager(u"", ObjectName, false);
    }
    FCreatedTable = nullptr;
    if (manager == nullptr) return;  // neither a table nor a view: no batch
    FTable = static_cast<TZQBVirtualTableManager*>(manager);
    try {
      FDatabase.SessionManager()->ReportMigrateStatus(0, manager->SchemaObject());
      FDatabase.StartProgress();
      FProgressStarted = true;
      FDefinition = dynamic_cast<TZQBBaseTable*>(manager->SchemaObject());
      if (FDefinition != nullptr) {
        FDefaultsEnabled = FDefinition->DefaultsEnabled();
        FGeneratedEnabled = FDefinition->GeneratedEnabled();
        FDefinition->SetDefaultsEnabled(false);
        FDefinition->SetGeneratedEnabled(false);
      }
      FTable->BeginBatchUpdate();
      FInBatch = true;
    } catch (...) {
      FinishObject(true);
      throw;
    }
  }

  TZQBParamValues& PrepareInsert(const std::u16string& Statement) override {
    FreeInsert();
    FInsert = FDatabase.PrepareStatement(Statement);
    return *FInsert->ParamValues();
  }

  void ExecutePrepared() override {
    std::unique_ptr<TZQBCursor> result(FInsert->Execute());
  }

  bool Progress(const std::u16string&, int32_t Row, int32_t RowsToInsert) override {
    if (FTable != nullptr && FInBatch) {
      const int32_t batchSize = FTable->BatchSize();
      if (batchSize > 0 && Row % batchSize == 0) FTable->FlushBatchUpdate();
    }
    const int64_t percent = RowsToInsert > 0 ? int64_t(Row) * 100 / RowsToInsert : 100;
    return FDatabase.CheckProgressInterval(int32_t(percent));
  }

  // The object being filled is done: its batch ended (aborted when Failed,
  // or when ending it fails), its flags back, progress ended, closed.
  void FinishObject(bool Failed) {
    FreeInsert();
    if (FTable == nullptr) return;
    TZQBVirtualTableManager* table = FTable;
    FTable = nullptr;
    std::exception_ptr failure;
    if (FInBatch) {
      FInBatch = false;
      if (Failed) {
        ZQBQuietly([&] { table->AbortBatchUpdate(); });
      } else {
        try {
          table->EndBatchUpdate();
        } catch (...) {
          failure = std::current_exception();
          ZQBQuietly([&] { table->AbortBatchUpdate(); });
        }
      }
    }
    if (FDefinition != nullptr) {
      FDefinition->SetDefaultsEnabled(FDefaultsEnabled);
      FDefinition->SetGeneratedEnabled(FGeneratedEnabled);
      FDefinition = nullptr;
    }
    if (FProgressStarted) {
      FProgressStarted = false;
      ZQBQuietly([&] { FDatabase.EndProgress(); });
    }
    try {
      table->Close(false, true, true);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    if (failure && !Failed) std::rethrow_exception(failure);
  }

 private:
  void FreeInsert() {
    if (FInsert == nullptr) return;
    ZQBQuietly([&] { FDatabase.FreeStatementManager(FInsert); });
    FInsert = nullptr;
  }

  TZQBLocalDatabaseManager& FDatabase;
  TZQBMigrator& FMigrator;
  TZQBExprToken* FParameters;  // not owned, may be nil
  // The table the last statement created (nil: none).
  TZQBBaseTable* FCreatedTable = nullptr;
  // The object being filled (nil: none) and what its data step changed.
  TZQBVirtualTableManager* FTable = nullptr;
  TZQBBaseTable* FDefinition = nullptr;
  bool FDefaultsEnabled = true;
  bool FGeneratedEnabled = true;
  bool FInBatch = false;
  bool FProgressStarted = false;
  TZQBStatementManager* FInsert = nullptr;
};

void TZQBLocalDatabaseManager::Migrate(const std::u16string& MigratorName,
                                       TZQBExprToken* Parameters, bool MigrateData,
                                       const std::u16string& StartTableName) {
  const std::u16string text = FormatMessageText(u"MIGRATE FROM %s", {MigratorName});
  CheckDatabaseOpen(text);
  CheckDatabaseNotReadOnly(text);
  CheckNoActiveTransaction(text);
  FSessionManager->ReportMigrateStatus(0, FDatabase);
  bool completed = false;
  try {
    auto* migrator = static_cast<TZQBMigrator*>(
        FSessionManager->Config()->Migrators()->FindByName(MigratorName, true));
    TZQBLocalMigration migration(*this, *migrator, Parameters);
    try {
      completed = migrator->Migrate(migration, migration.AssignedNames(), MigrateData,
                                    StartTableName);
      migration.FinishObject(false);
    } catch (...) {
      migration.FinishObject(true);
      throw;
    }
  } catch (...) {
    ZQBQuietly([&] { FSessionManager->ReportMigrateStatus(1, FDatabase); });
    throw;
  }
  FSessionManager->ReportMigrateStatus(completed ? 2 : 1, FDatabase);
}
