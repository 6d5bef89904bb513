// Helpers of the database transaction and table definition tests: tables of
// the Default schema made directly in the catalogue (stored with it), rows
// inserted through the table pool, a table's file bytes, and a recording
// lock hook. The sessions are those of zqblocaldbworld.h.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/foundation/zqberror.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/values/zqbdatatype.h"
#include "platform/zqbpltext.h"
#include "tests/engine/catalog/zqbschemaworld.h"
#include "tests/engine/local/database/zqblocaldbworld.h"
#include "tests/support/zqbreadfile.h"

namespace zqblocaldbtest {

struct TRaised {
  int32_t Code = 0;
  std::string Message;
};

inline TRaised Raised(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EZQBException& e) {
    return {e.ErrorCode(), zqblocktest::U8(e.ErrorMsg())};
  }
  return {};
}

inline std::string Native(const std::u16string& Path) { return zqbpl::Utf16ToUtf8(Path); }

// A table "Name" (ID INTEGER) of the catalogue's Default schema, owned by
// the session's current user, inside an update bracket the caller holds.
inline TZQBBaseTable* AddTable(TZQBLocalDatabaseManager& Db, const std::u16string& Name,
                               int32_t LockSlot) {
  TZQBSchema* schema = Db.Catalog()->DefaultSchema();
  auto* table = static_cast<TZQBBaseTable*>(
      schema->Tables()->GetNewObject(Db.SessionManager()->CurrentUser()));
  table->SetName(Name);
  table->SetInternalName(Name);
  table->CreateSystemColumns();
  schema->Tables()->Add(table);
  zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"ID", ZQB_DT_INTEGER);
  table->CheckForPrimaryKeyConstraint();
  table->SetLockSlot(LockSlot);
  table->GrantDefaultPrivileges();
  return table;
}

// Tables with the given names and lock slots, stored in the catalogue file.
inline void AddTables(TZQBLocalDatabaseManager& Db,
                      const std::vector<std::pair<std::u16string, int32_t>>& Tables) {
  Db.CatalogManager()->BeginUpdate();
  for (const auto& [name, slot] : Tables) AddTable(Db, name, slot);
  Db.CatalogManager()->EndUpdate();
}

inline TZQBBaseTable* FindTable(TZQBLocalDatabaseManager& Db, const std::u16string& Name) {
  return Db.Catalog()->FindTable(nullptr, Name, nullptr, false, true);
}

inline TZQBTableManager* OpenTable(TZQBLocalDatabaseManager& Db, const std::u16string& Name) {
  return static_cast<TZQBTableManager*>(Db.TableManagers()->Open(FindTable(Db, Name), ltShared));
}

inline void InsertRow(TZQBTableManager* Manager, int32_t ID) {
  std::unique_ptr<TZQBRowsetRow> row = Manager->GetRowsetManager()->CreateNewRow();
  TZQBRowsetRowValues values(Manager->GetRowsetManager(), true);
  values.SetRow(row.get());
  values.Clear();
  values.Items(1)->SetAsInteger(ID);
  int32_t number = 0, version = 0, counter = 0;
  ASSERT_TRUE(Manager->Insert(&values, number, version, counter, false));
}

// Opens the table, inserts the rows and closes it again.
inline void InsertRows(TZQBLocalDatabaseManager& Db, const std::u16string& Name,
                       std::initializer_list<int32_t> IDs) {
  TZQBTableManager* manager = OpenTable(Db, Name);
  for (int32_t id : IDs) InsertRow(manager, id);
  manager->Close(false, true, true);
}

inline int32_t RowCount(TZQBLocalDatabaseManager& Db, const std::u16string& Name) {
  TZQBTableManager* manager = OpenTable(Db, Name);
  const int32_t count = manager->GetRowCount();
  manager->Close(false, true, true);
  return count;
}

inline std::vector<char> FileBytes(const std::string& Path) {
  return zqbtest::ReadFileBytes(Path);
}

// "+B:T" for a transaction lock asked on B, "-B:W" for a write lock
// released; the database object is "DB".
struct TLockRecorder {
  std::vector<std::string> Steps;
  void Attach(TZQBLocalDatabaseManager& Db) {
    Db.SetTransactionLockHook([this](TZQBLockableConfigObject* Object, TZQBLockType Type, bool Lock) {
      Steps.push_back(std::string(Lock ? "+" : "-") + zqblocktest::U8(Object->Name()) + ":" +
                      (Type == ltTransaction ? "T" : Type == ltWrite ? "W" : "?"));
    });
  }
};

// The names of the transaction table list, in order.
inline std::vector<std::string> TransactionTableNames(TZQBLocalDatabaseManager& Db) {
  std::vector<std::string> names;
  TZQBReferencedTables* list = Db.Catalog()->DefaultSchema()->TransactionTables();
  for (int32_t i = 0; i < list->Count(); ++i)
    names.push_back(zqblocktest::U8(list->GetTable(i)->Name()));
  return names;
}

}  // namespace zqblocaldbtest
