// The database of the backup benchmarks, about 100 MB of table files: a table
// "Rows" of 200,000 rows (ID, a 40-character name with an index) and a table
// "Blobs" of 8,000 BLOBs of 4 KB of text-like bytes, made through the
// database manager and its table managers in batches of 20,000 rows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/local/database/zqblocaldb.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "tests/engine/local/database/zqblocaldbtxworld.h"

namespace zqbbench {

inline constexpr int32_t kBackupRows = 200000;
inline constexpr int32_t kBackupBlobs = 8000;
inline constexpr int32_t kBackupBlobSize = 4096;

inline uint8_t BackupBlobByte(int32_t Id, int32_t At) {
  // Text-like bytes: compressible about as well as ordinary data.
  static const char kLetters[] = "the quick brown fox jumps over a lazy dog 0123456789";
  return uint8_t(kLetters[uint32_t(Id * 131 + At * 7 + (At / 61) * 13) % (sizeof(kLetters) - 1)]);
}

inline std::string BackupRowName(int32_t Id) {
  return "Row name " + std::to_string(Id * 7919 % 1000003);
}

inline void CreateBackupTable(TZQBLocalDatabaseManager& Db, const std::u16string& Name, bool Blob) {
  TZQBBaseTable* table = Db.BeginCreateTable(Name);
  table->CreateSystemColumns();
  zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"ID", ZQB_DT_INTEGER);
  if (Blob) {
    zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"Data", ZQB_DT_BLOB);
  } else {
    zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"Name", ZQB_DT_CHAR, 40);
    zqbcatalogtest::TSchemaCatalog::AddIndex(table, u"ByName", 0, {{u"Name", false}});
  }
  table->CheckForPrimaryKeyConstraint();
  Db.EndCreateTable(table);
}

inline void FillBackupTable(TZQBLocalDatabaseManager& Db, const std::u16string& Name,
                            int32_t Count, bool Blob) {
  TZQBTableManager* manager = zqblocaldbtest::OpenTable(Db, Name);
  manager->BeginBatchUpdate();
  TZQBBytes data(kBackupBlobSize);
  for (int32_t id = 1; id <= Count; ++id) {
    std::unique_ptr<TZQBRowsetRow> row = manager->GetRowsetManager()->CreateNewRow();
    TZQBRowsetRowValues values(manager->GetRowsetManager(), true);
    values.SetRow(row.get());
    values.Clear();
    values.Items(1)->SetAsInteger(id);
    if (Blob) {
      for (int32_t i = 0; i < kBackupBlobSize; ++i) data[size_t(i)] = BackupBlobByte(id, i);
      values.Items(2)->SetAsBytes(data);
    } else {
      values.Items(2)->SetAsString(zqbpl::Utf8ToUtf16(BackupRowName(id)));
    }
    int32_t number = 0, version = 0, counter = 0;
    manager->Insert(&values, number, version, counter, false);
    if (id % 20000 == 0) manager->FlushBatchUpdate();
  }
  manager->EndBatchUpdate();
  manager->Close(false, true, true);
}

// Both tables of the benchmark database, filled.
inline void LoadBackupDatabase(TZQBLocalDatabaseManager& Db) {
  CreateBackupTable(Db, u"Rows", false);
  CreateBackupTable(Db, u"Blobs", true);
  FillBackupTable(Db, u"Rows", kBackupRows, false);
  FillBackupTable(Db, u"Blobs", kBackupBlobs, true);
}

}  // namespace zqbbench
