// Local database manager: the Information schema. Its 25 tables are made in
// memory at the manager's first open and live as long as the manager; their
// rows are built lazily, per table, as System for the user who reads them,
// and built again after a catalogue change or for another user. The row
// builders are in zqbinfotables.cpp.
#include <exception>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/database/zqbinfotables.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"

void TZQBLocalDatabaseManager::CreateInformationSchema() {
  if (!FCreateSchemaInformation) return;
  for (const TZQBInformationTableKind& kind : ZQBInformationTables()) {
    const auto build = kind.Build;
    AddInformationTable(
        kind.Class,
        [this, build] {
          TZQBInformationRows rows(*this, *FInformationTableManager);
          (rows.*build)();
        },
        false, false);
  }
}

void TZQBLocalDatabaseManager::AddInformationTable(TZQBConfigObjectsClass TableLoadClass,
                                                   TZQBLoadTableMethod TableLoadMethod,
                                                   bool AlwaysLoadTable, bool NonCatalogTableLoad) {
  TZQBSchema* information = FCatalog->InformationSchema();
  TZQBBaseTables* tables = information->Tables();
  const std::u16string name = TableLoadClass()->GetTableName();
  auto* table = static_cast<TZQBBaseTable*>(tables->CreateObject());
  bool added = false;
  try {
    table->SetDynamicCreation(true);
    table->SetSystemObject(true);
    table->SetTemporary(true);
    table->SetReadOnly(true);
    table->SetName(name);
    table->SetInternalName(name);
    table->SetTableLoadMethod(std::move(TableLoadMethod));
    table->SetTableLoadClass(std::move(TableLoadClass));
    table->SetAlwaysLoadTable(AlwaysLoadTable);
    table->SetNonCatalogTableLoad(NonCatalogTableLoad);
    tables->Add(table);
    added = true;
  } catch (...) {
    if (!added) delete table;
    throw;
  }
}

void TZQBLocalDatabaseManager::LoadInformationTable(TZQBTableManager* TableManager) {
  TZQBBaseTable* table = TableManager->Table();
  table->SetTableLoadUserName(GetEffectiveUserName());
  PushCurrentUser();
  std::exception_ptr failure;
  try {
    SetCurrentUser(SystemUser());
    FInformationTableManager = TableManager;
    ZQBRefillSystemTable(TableManager);
  } catch (...) {
    failure = std::current_exception();
  }
  FInformationTableManager = nullptr;
  // An Information table stays open once loaded.
  TableManager->SetKeepOpen(true);
  PopCurrentUser();
  if (failure) std::rethrow_exception(failure);
}

bool TZQBLocalDatabaseManager::IsInformationTable(TZQBBaseTable* Table) {
  return Table != nullptr && FCatalog->InformationSchema() != nullptr &&
         Table->SchemaObject() == FCatalog->InformationSchema();
}

bool TZQBLocalDatabaseManager::IsConfigurationTable(TZQBBaseTable* Table) {
  return Table != nullptr && FSessionManager->IsConfigurationDatabase(FDatabase) &&
         Table->SchemaObject() == FCatalog->DefaultSchema();
}

void TZQBLocalDatabaseManager::LoadTableRows(TZQBBaseTable* Table) {
  if (IsConfigurationTable(Table)) {
    FSessionManager->PopulateConfigTable(GetTableManager(Table));
    return;
  }
  if (!IsInformationTable(Table)) return;
  LoadInformationTable(GetTableManager(Table));
}

void TZQBLocalDatabaseManager::BringTableSourceUpToDate(TZQBBaseTable* Table) {
  if (IsConfigurationTable(Table)) {
    FSessionManager->BringConfigTableSourceUpToDate(Table);
    return;
  }
  if (!IsInformationTable(Table)) return;
  // A catalogue that changed on disk is reread here and fires CatalogChanged.
  FCatalogManager->BeginRead();
  FCatalogManager->EndRead();
}
