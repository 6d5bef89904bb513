// Local database manager: batch tables, publishing and update files (see
// zqblocaldb.h and zqbupdatefile.h for the file).
//
// SAVE UPDATES, under the transaction locks of the saved tables:
//
//   header written (offsets 0) --each table's records--> data written
//     --second header--> complete ".Tmp" --EndWriteFile: flushed to disk,
//     renamed to the final name, folder flushed--> durable file
//     --RemoveUpdates: each table's change log emptied and flushed--> done
//
// A process killed anywhere before the last step leaves every change record
// in its table (the file may hold them too: loading is idempotent for them
// only through the route check of another database, so an update file is
// never complete without its records still held here until it is durable).
//
// LOAD UPDATES reads one pending record per table and applies, inside one
// transaction, always the record with the smallest time stamp (a table
// before the tables that depend on it for equal stamps); a stop through the
// progress commits what was applied, a failure rolls back.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbdatabases.h"
#include "engine/catalog/zqbprivileges.h"
#include "engine/catalog/zqbstores.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/database/zqbstoremgr.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/local/database/zqbupdatefile.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbfilemgr.h"
#include "engine/values/zqbdatetime.h"

namespace {

constexpr int32_t kPublishErrorCode = 1302;
constexpr int32_t kUnpublishErrorCode = 1303;
constexpr std::u16string_view kPublishText = u"PUBLISH DATABASE %s";
constexpr std::u16string_view kUnpublishText = u"UNPUBLISH DATABASE %s";
constexpr std::u16string_view kSaveUpdatesText = u"SAVE UPDATES TO DATABASE %s";
constexpr std::u16string_view kLoadUpdatesText = u"LOAD UPDATES FOR DATABASE %s";
constexpr int64_t kNoMoreRecords = std::numeric_limits<int64_t>::max();
// The result table's batch update is flushed every this many rows.
constexpr int32_t kIntoTableFlushRows = 65536;

// A primary key of the table's own columns: the system key over the row ID
// matches nothing in another database.
bool HasUserPrimaryKey(TZQBBaseTable* Table) {
  const int32_t index = Table->Indexes()->GetIndexNumberForType(1);
  return index >= 0 && !Table->Indexes()->GetIndex(index)->Hidden();
}


// The store a save or load works in, closed again at the end of the scope;
// its file stream is the one of the file being read or written.
class TStoreScope {
 public:
  TStoreScope(TZQBLocalDatabaseSession* Session, const std::u16string& StoreName)
      : FSession(Session), FStore(Session->OpenLocalStore(StoreName, ltShared)) {}
  ~TStoreScope() {
    if (FStore != nullptr) ZQBQuietly([&] { FSession->CloseLocalStore(FStore); });
  }
  TStoreScope(const TStoreScope&) = delete;
  TStoreScope& operator=(const TStoreScope&) = delete;
  TZQBLocalStoreManager* Store() const { return FStore; }
  TZQBFileStream* File() const { return FStore->FileStream(); }

 private:
  TZQBLocalDatabaseSession* FSession;
  TZQBLocalStoreManager* FStore;
};

}  // namespace

// ---- Errors --------------------------------------------------------------------------------

void TZQBLocalDatabaseManager::RaisePublishError(const std::u16string& Message) {
  throw EZQBException(kPublishErrorCode, FormatMessageText(u"Error publishing the %s %s (%s)",
                                                           {TypeName(), Name(), Message}));
}

void TZQBLocalDatabaseManager::RaiseUnpublishError(const std::u16string& Message) {
  throw EZQBException(kUnpublishErrorCode, FormatMessageText(u"Error unpublishing the %s %s (%s)",
                                                             {TypeName(), Name(), Message}));
}

// ---- Publish and unpublish -------------------------------------------------------------------

namespace {

// The first of Names that is one of the session's temporary tables (a
// stored table of the name is found first); nullptr when none is.
TZQBBaseTable* FindTemporaryTable(TZQBCatalog* Catalog, TZQBUser* User,
                                  const TZQBStringsArray& Names) {
  for (const std::u16string& name : Names) {
    TZQBBaseTable* table = Catalog->FindTable(Catalog->DefaultSchema(), name, User, false, true);
    if (table != nullptr && table->TemporaryForSession()) return table;
  }
  return nullptr;
}

// The switch of one table under its exclusive lock (a manager kept open
// idle is closed first).
void SwitchPublished(TZQBTableManagers* Managers, TZQBBaseTable* Table, bool Publish,
                     int32_t PublishBy) {
  auto* manager = static_cast<TZQBTableManager*>(Managers->Get(Table, true));
  if (manager->KeepOpen() && manager->Opened() && manager->UseCount() == 0)
    manager->Close(true, true, true);
  manager->LockObject(ltExclusive);
  try {
    if (Publish)
      manager->Publish(PublishBy);
    else
      manager->Unpublish();
  } catch (...) {
    ZQBQuietly([&] { manager->UnlockObject(ltExclusive); });
    throw;
  }
  manager->UnlockObject(ltExclusive);
}

}  // namespace

bool TZQBLocalDatabaseManager::Publish(const TZQBStringsArray& TablesToPublish,
                                       int32_t PublishBy) {
  return SwitchPublishedTables(TablesToPublish, true, PublishBy);
}

bool TZQBLocalDatabaseManager::Unpublish(const TZQBStringsArray& TablesToUnpublish) {
  return SwitchPublishedTables(TablesToUnpublish, false, 0);
}

bool TZQBLocalDatabaseManager::SwitchPublishedTables(const TZQBStringsArray& Tables, bool Publish,
                                                     int32_t PublishBy) {
  const std::u16string text = FormatMessageText(Publish ? kPublishText : kUnpublishText, {Name()});
  FSessionManager->RequireDatabasePrivilege(FDatabase, ZQBPrivilegeMaintain, text);
  CheckNoActiveTransaction(text);
  Open(ltShared);
  try {
    FCatalogManager->BeginUpdate();
    try {
      // Every refusal comes before any table changes.
      if (TZQBBaseTable* table =
              FindTemporaryTable(FCatalog.get(), FSessionManager->CurrentUser(), Tables)) {
        const std::u16string message =
            FormatMessageText(u"Cannot publish the %s %s", {u"table", table->Name()});
        if (Publish) RaisePublishError(message);
        RaiseUnpublishError(message);
      }
      SetBatchTables(Tables);
      TZQBReferencedTables* list = FCatalog->DefaultSchema()->BatchTables();
      for (int32_t i = 0; Publish && i < list->Count(); ++i) {
        TZQBBaseTable* table = list->GetTable(i);
        // Update and delete records are matched by primary key.
        if (!table->IsPublished() && !HasUserPrimaryKey(table))
          RaisePublishError(FormatMessageText(u"No primary key constraint present in the %s %s",
                                              {table->GetTypeName(), table->Name()}));
      }
      std::exception_ptr failure;
      for (int32_t i = 0; failure == nullptr && i < list->Count(); ++i) {
        TZQBBaseTable* table = list->GetTable(i);
        if (table->IsPublished() == Publish) continue;
        try {
          SwitchPublished(FTableManagers.get(), table, Publish, PublishBy);
        } catch (...) {
          failure = std::current_exception();
        }
      }
      // The tables switched before a failure stay switched.
      try {
        FCatalogManager->EndUpdate();
      } catch (...) {
        ZQBQuietly([&] { ClearBatchTables(); });
        throw;
      }
      ClearBatchTables();
      if (failure != nullptr) std::rethrow_exception(failure);
    } catch (...) {
      ZQBQuietly([&] { ClearBatchTables(); });
      if (FCatalogManager->Updating()) ZQBQuietly([&] { FCatalogManager->CancelUpdate(); });
      throw;
    }
  } catch (...) {
    ZQBQuietly([&] { Close(false); });
    throw;
  }
  Close(false);
  return true;
}

// ---- SAVE UPDATES ---------------------------------------------------------------------------

bool TZQBLocalDatabaseManager::SaveUpdates(const std::u16string& UpdatesName,
                                           const std::u16string& StoreName,
                                           const TZQBStringsArray& TablesToSave,
                                           bool RemoveUpdates,
                                           const std::u16string& UpdatesDescription,
                                           int32_t UpdatesCompression, bool OnlyIfNotEmpty) {
  const std::u16string text = FormatMessageText(kSaveUpdatesText, {Name()});
  FSessionManager->RequireDatabasePrivilege(FDatabase, ZQBPrivilegeMaintain, text);
  CheckNoActiveTransaction(text);
  const std::u16string extension = FSessionManager->EngineSettings().UpdateExtension();
  const TZQBDigest& signature = FSessionManager->EngineSettings().SignatureDigest();
  const int32_t characterSet = CharacterSet();
  bool result = true;
  Open(ltShared);
  bool locked = false;
  try {
    SetTransactionTables(TablesToSave);
    LockTransactionTables(ltTransaction, -1);
    locked = true;
    SetBatchTables(TablesToSave);
    TZQBReferencedTables* list = FCatalog->DefaultSchema()->BatchTables();
    TZQBUpdateFileHeader header;
    header.Description = UpdatesDescription;
    header.DatabaseName = Name();
    header.DatabasePath = FDatabase->SystemObject() ? std::u16string() : FDatabase->Path();
    header.TimeStamp = CurrentTimeStamp(false);
    header.UserName = FSessionManager->GetCurrentUserName();
    header.Compression = UpdatesCompression;
    TStoreScope store(FSessionManager, StoreName);
    store.Store()->BeginWriteFile(ChangeFileExtension(UpdatesName, u"", extension));
    try {
      TZQBFileStream* file = store.File();
      if (file == nullptr) RaiseSaveUpdatesError(u"Error writing the header to the update file");
      int64_t total = 0;
      for (int32_t i = 0; i < list->Count(); ++i) {
        TZQBBaseTable* table = list->GetTable(i);
        auto* manager = static_cast<TZQBTableManager*>(FTableManagers->Open(table, ltShared));
        try {
          manager->BeginBatchRead();
          total += manager->PublishedUpdatesSize();
        } catch (...) {
          ZQBQuietly([&] { manager->Close(false, true, true); });
          throw;
        }
        manager->Close(false, true, true);
        header.Tables.push_back({table->Name(), 0, 0});
      }
      if (total < 1 && OnlyIfNotEmpty) {
        // No file is written; an earlier one of the name stays.
        store.Store()->CancelWriteFile();
      } else {
        if (!WriteUpdateFileHeaderAt0(*file, characterSet, signature, header))
          RaiseSaveUpdatesError(u"Error writing the header to the update file");
        FSessionManager->StartProgress();
        bool stopped = false;
        try {
          int64_t current = 0;
          for (int32_t i = 0; !stopped && i < list->Count(); ++i) {
            TZQBBaseTable* table = list->GetTable(i);
            table->SetBatchOperation(true);
            auto* manager = static_cast<TZQBTableManager*>(FTableManagers->Open(table, ltShared));
            try {
              table->SetBatchOffset(file->GetPosition());
              int64_t lastTimeStamp = header.TimeStamp;
              const bool goOn =
                  manager->SaveUpdates(file, total, current, lastTimeStamp, UpdatesCompression);
              header.TimeStamp = lastTimeStamp;
              table->SetBatchSize(file->GetPosition() - table->BatchOffset());
              header.Tables[size_t(i)].Offset = table->BatchOffset();
              header.Tables[size_t(i)].Size = table->BatchSize();
              stopped = !goOn;
            } catch (...) {
              ZQBQuietly([&] { manager->Close(false, true, true); });
              throw;
            }
            manager->Close(false, true, true);
          }
        } catch (...) {
          ZQBQuietly([&] { FSessionManager->EndProgress(); });
          throw;
        }
        FSessionManager->EndProgress();
        if (stopped) {
          store.Store()->CancelWriteFile();
          result = false;
        } else {
          const int64_t end = file->GetPosition();
          if (!WriteUpdateFileHeaderAt0(*file, characterSet, signature, header))
            RaiseSaveUpdatesError(u"Error writing the header to the update file");
          file->SetPosition(end);
          // The file is durable under its final name before any record
          // leaves the tables.
          store.Store()->EndWriteFile();
          if (RemoveUpdates) {
            for (int32_t i = 0; i < list->Count(); ++i) {
              auto* manager = static_cast<TZQBTableManager*>(
                  FTableManagers->Open(list->GetTable(i), ltShared));
              try {
                manager->EmptyUpdates();
              } catch (...) {
                ZQBQuietly([&] { manager->Close(false, true, true); });
                throw;
              }
              manager->Close(false, true, true);
            }
          }
        }
      }
    } catch (...) {
      ZQBQuietly([&] { store.Store()->CancelWriteFile(); });
      throw;
    }
  } catch (...) {
    ZQBQuietly([&] { ClearBatchTables(); });
    if (locked) ZQBQuietly([&] { UnlockTransactionTables(ltTransaction); });
    ZQBQuietly([&] { ClearTransactionTables(); });
    ZQBQuietly([&] { Close(false); });
    throw;
  }
  ClearBatchTables();
  UnlockTransactionTables(ltTransaction);
  ClearTransactionTables();
  Close(false);
  return result;
}

// ---- Reading an update file --------------------------------------------------------------------

namespace {

// The header of the update file open in Store, and the batch tables it
// has records for (with their offsets and sizes); the total of their sizes.
struct TLoadedHeader {
  TZQBUpdateFileHeader Header;
  int64_t Total = 0;
};

}  // namespace

// Reads the header of the open update file into Loaded and leaves in the
// batch list only the named tables the file holds records for.
static void ReadUpdatesHeader(TZQBLocalDatabaseManager& Db, TZQBFileStream* File,
                              const TZQBStringsArray& TablesToLoad, TLoadedHeader& Loaded) {
  TZQBLocalDatabaseSession* session = Db.SessionManager();
  const TZQBUpdateHeaderState state =
      File == nullptr ? TZQBUpdateHeaderState::Unreadable
                      : ReadUpdateFileHeader(*File, Db.CharacterSet(),
                                             session->EngineSettings().SignatureDigest(),
                                             Loaded.Header);
  if (state == TZQBUpdateHeaderState::ForeignSignature)
    Db.RaiseLoadUpdatesError(u"Invalid update file header signature");
  if (state != TZQBUpdateHeaderState::Valid)
    Db.RaiseLoadUpdatesError(u"Error reading the header from the update file");
  Db.SetBatchTables(TablesToLoad);
  TZQBReferencedTables* list = Db.Catalog()->DefaultSchema()->BatchTables();
  for (const TZQBUpdateFileTable& entry : Loaded.Header.Tables) {
    if (entry.Size == 0) continue;
    for (int32_t i = 0; i < list->Count(); ++i) {
      TZQBBaseTable* table = list->GetTable(i);
      if (!EqualsIgnoreCase(table->Name(), entry.Name) || table->BatchSize() != 0) continue;
      table->SetBatchOffset(entry.Offset);
      table->SetBatchPos(entry.Offset);
      table->SetBatchSize(entry.Size);
      Loaded.Total += entry.Size;
      break;
    }
  }
  for (int32_t i = list->Count() - 1; i >= 0; --i)
    if (list->GetTable(i)->BatchSize() == 0) list->Delete(i);
}

namespace {

// One table's section of the open update file, read through a window of up
// to kSectionWindow bytes: a record then costs no read of its own while the
// window holds it. Each table has its own window, since the records of the
// tables are taken in time-stamp order across their sections. Reads only;
// the size is the file's when the reader was made.
class TSectionReader : public TZQBStream {
 public:
  static constexpr int64_t kSectionWindow = 256 * 1024;

  TSectionReader(TZQBFileStream& File, int64_t FileSize, int64_t SectionSize)
      : FFile(File), FFileSize(FileSize) {
    FWindow.resize(size_t(std::clamp<int64_t>(SectionSize, 4, kSectionWindow)));
  }

  int64_t GetPosition() const override { return FPosition; }
  void SetPosition(int64_t Value) override { FPosition = Value; }
  int64_t GetSize() const override { return FFileSize; }
  void SetSize(int64_t) override { throw EZQBPlainException(u"The update file is read only"); }
  int64_t Seek(int64_t Offset, TZQBStreamOrigin Origin) override {
    const int64_t base = Origin == orCurrent ? FPosition : Origin == orEnd ? FFileSize : 0;
    FPosition = base + Offset;
    return FPosition;
  }
  int32_t Read(TZQBBytes& Buffer, int32_t Offset, int32_t Count) override {
    if (Offset < 0 || Count < 0 || size_t(Offset) + size_t(Count) > Buffer.size()) return 0;
    return Read(Buffer.data() + Offset, Count);
  }
  int32_t Read(void* Buffer, int32_t Count) override {
    if (Count <= 0 || FPosition < 0) return 0;
    if (Count > int64_t(FWindow.size())) {
      FFile.SetPosition(FPosition);
      const int32_t got = FFile.Read(Buffer, Count);
      if (got > 0) FPosition += got;
      return got;
    }
    if (FPosition < FWindowAt || FPosition + Count > FWindowAt + FWindowSize) {
      FFile.SetPosition(FPosition);
      const int32_t want = int32_t(
          std::min<int64_t>(int64_t(FWindow.size()), std::max<int64_t>(0, FFileSize - FPosition)));
      const int32_t got = want > 0 ? FFile.Read(FWindow.data(), want) : 0;
      FWindowAt = FPosition;
      FWindowSize = std::max(got, 0);
    }
    const int32_t count = int32_t(std::min<int64_t>(Count, FWindowAt + FWindowSize - FPosition));
    if (count <= 0) return 0;
    std::memcpy(Buffer, FWindow.data() + (FPosition - FWindowAt), size_t(count));
    FPosition += count;
    return count;
  }
  int32_t Write(const TZQBBytes&, int32_t, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t) override { return 0; }

 private:
  TZQBFileStream& FFile;
  const int64_t FFileSize;
  std::vector<uint8_t> FWindow;
  int64_t FWindowAt = 0;
  int32_t FWindowSize = 0;
  int64_t FPosition = 0;
};

// The section readers of the batch tables, found by table.
class TSectionReaders {
 public:
  TSectionReaders(TZQBFileStream& File, TZQBReferencedTables& Tables) {
    const int64_t size = File.GetSize();
    for (int32_t i = 0; i < Tables.Count(); ++i) {
      TZQBBaseTable* table = Tables.GetTable(i);
      FReaders.push_back({table, std::make_unique<TSectionReader>(File, size, table->BatchSize())});
    }
  }
  TSectionReader& Of(TZQBBaseTable* Table) {
    for (auto& [table, reader] : FReaders)
      if (table == Table) return *reader;
    throw EZQBPlainException(u"The table has no section in the update file");
  }

 private:
  std::vector<std::pair<TZQBBaseTable*, std::unique_ptr<TSectionReader>>> FReaders;
};

}  // namespace

// Reads the next pending record of Table's section.
static void ReadNextRecord(TZQBTableManager* Manager, TZQBBaseTable* Table,
                           TSectionReaders& Readers, int64_t Total, int64_t& Current,
                           int32_t Compression) {
  if (Table->BatchSize() < 1) {
    Table->SetBatchTimeStamp(kNoMoreRecords);
    return;
  }
  TSectionReader& File = Readers.Of(Table);
  File.SetPosition(Table->BatchPos());
  const int32_t consumed = Manager->LoadNextUpdate(&File, Total, Current, Compression);
  // A record reaching past the table's section is a damaged file.
  if (consumed > Table->BatchSize()) Manager->RaiseUpdateFileReadError();
  Table->SetBatchPos(File.GetPosition());
  Table->SetBatchSize(Table->BatchSize() - consumed);
  Table->SetBatchTimeStamp(Manager->GetNextUpdateTimestamp());
}

bool TZQBLocalDatabaseManager::LoadUpdates(const std::u16string& UpdatesName,
                                           const std::u16string& StoreName,
                                           const TZQBStringsArray& TablesToLoad,
                                           int32_t LoadOptions) {
  const std::u16string text = FormatMessageText(kLoadUpdatesText, {Name()});
  FSessionManager->RequireDatabasePrivilege(FDatabase, ZQBPrivilegeMaintain, text);
  CheckNoActiveTransaction(text);
  const bool noTriggers = HasLoadUpdatesOption(LoadOptions, loDisableTriggers);
  const std::u16string extension = FSessionManager->EngineSettings().UpdateExtension();
  Open(ltShared);
  std::vector<TZQBTableManager*> managers;
  std::vector<TZQBTableManager*> loading;
  bool progress = false;
  auto cleanUp = [&] {
    if (progress) ZQBQuietly([&] { FSessionManager->EndProgress(); });
    TZQBReferencedTables* list = FCatalog->DefaultSchema()->BatchTables();
    ZQBQuietly([&] { list->SortByID(); });
    for (TZQBTableManager* manager : loading) ZQBQuietly([&] { manager->EndLoadUpdates(noTriggers); });
    for (TZQBTableManager* manager : managers)
      ZQBQuietly([&] { manager->Close(false, true, true); });
    ZQBQuietly([&] { ClearBatchTables(); });
  };
  try {
    TStoreScope store(FSessionManager, StoreName);
    store.Store()->BeginReadFile(ChangeFileExtension(UpdatesName, u"", extension));
    try {
      TZQBFileStream* file = store.File();
      TLoadedHeader loaded;
      ReadUpdatesHeader(*this, file, TablesToLoad, loaded);
      TZQBReferencedTables* list = FCatalog->DefaultSchema()->BatchTables();
      if (list->Count() > 0) {
        const int32_t compression = loaded.Header.Compression;
        TSectionReaders readers(*file, *list);
        int64_t current = 0;
        for (int32_t i = 0; i < list->Count(); ++i)
          managers.push_back(
              static_cast<TZQBTableManager*>(FTableManagers->Open(list->GetTable(i), ltShared)));
        for (int32_t i = 0; i < list->Count(); ++i) {
          managers[size_t(i)]->BeginLoadUpdates(noTriggers);
          loading.push_back(managers[size_t(i)]);
          ReadNextRecord(managers[size_t(i)], list->GetTable(i), readers, loaded.Total, current,
                         compression);
        }
        FSessionManager->StartProgress();
        progress = true;
        StartTransaction(TablesToLoad, -1);
        // The load is one statement: tables outside the transaction that
        // triggers of the loaded rows write wait for its end, written when
        // it is committed and dropped when it fails.
        const uint64_t savepoint = FStatementSavepoints->Begin();
        try {
          auto managerOf = [&](TZQBBaseTable* Table) {
            for (TZQBTableManager* manager : managers)
              if (manager->Table() == Table) return manager;
            return static_cast<TZQBTableManager*>(nullptr);
          };
          for (;;) {
            list->SortByTimeStamp();
            TZQBBaseTable* first = list->GetTable(0);
            if (first->BatchTimeStamp() == kNoMoreRecords) break;
            TZQBTableManager* manager = managerOf(first);
            manager->LoadUpdate(LoadOptions);
            ReadNextRecord(manager, first, readers, loaded.Total, current, compression);
            const int32_t percent =
                loaded.Total > 0 ? int32_t(std::min<int64_t>(100, current * 100 / loaded.Total))
                                 : 100;
            if (!FSessionManager->CheckProgressInterval(percent)) break;
          }
          // Also after a stop: what was applied is kept.
          Commit(true, false);
          FStatementSavepoints->Release(savepoint);
        } catch (...) {
          ZQBQuietly([&] { FStatementSavepoints->Rollback(savepoint); });
          ZQBQuietly([&] { Rollback(); });
          throw;
        }
        FSessionManager->SetTimeStamp(loaded.Header.TimeStamp);
      }
    } catch (...) {
      cleanUp();
      ZQBQuietly([&] { store.Store()->EndReadFile(); });
      throw;
    }
    cleanUp();
    store.Store()->EndReadFile();
  } catch (...) {
    ZQBQuietly([&] { ClearBatchTables(); });
    ZQBQuietly([&] { Close(false); });
    throw;
  }
  Close(false);
  return true;
}

void TZQBLocalDatabaseManager::LoadUpdatesIntoTable(const std::u16string& UpdatesName,
                                                    const std::u16string& StoreName,
                                                    const TZQBStringsArray& TablesToLoad,
                                                    TZQBBaseTable* TableToUse) {
  // The rows show every recorded value: the caller needs the right to
  // maintain the database, as for loading the file.
  FSessionManager->RequireDatabasePrivilege(
      FDatabase, ZQBPrivilegeMaintain, FormatMessageText(kLoadUpdatesText, {Name()}));
  const std::u16string extension = FSessionManager->EngineSettings().UpdateExtension();
  Open(ltShared);
  std::vector<TZQBTableManager*> managers;
  std::vector<TZQBTableManager*> loading;
  TZQBTableManager* target = nullptr;
  bool progress = false;
  auto cleanUp = [&] {
    if (progress) ZQBQuietly([&] { FSessionManager->EndProgress(); });
    TZQBReferencedTables* list = FCatalog->DefaultSchema()->BatchTables();
    ZQBQuietly([&] { list->SortByID(); });
    for (TZQBTableManager* manager : loading) ZQBQuietly([&] { manager->EndLoadUpdates(false); });
    for (TZQBTableManager* manager : managers)
      ZQBQuietly([&] { manager->Close(false, true, true); });
    ZQBQuietly([&] { ClearBatchTables(); });
    if (target != nullptr) ZQBQuietly([&] { target->Close(false, true, true); });
  };
  try {
    TStoreScope store(FSessionManager, StoreName);
    store.Store()->BeginReadFile(ChangeFileExtension(UpdatesName, u"", extension));
    try {
      TZQBFileStream* file = store.File();
      TLoadedHeader loaded;
      ReadUpdatesHeader(*this, file, TablesToLoad, loaded);
      TZQBReferencedTables* list = FCatalog->DefaultSchema()->BatchTables();
      if (list->Count() > 0) {
        target = static_cast<TZQBTableManager*>(FTableManagers->Open(TableToUse, ltShared));
        const int32_t compression = loaded.Header.Compression;
        TSectionReaders readers(*file, *list);
        int64_t current = 0;
        for (int32_t i = 0; i < list->Count(); ++i)
          managers.push_back(
              static_cast<TZQBTableManager*>(FTableManagers->Open(list->GetTable(i), ltShared)));
        for (int32_t i = 0; i < list->Count(); ++i) {
          managers[size_t(i)]->BeginLoadUpdates(false);
          loading.push_back(managers[size_t(i)]);
          ReadNextRecord(managers[size_t(i)], list->GetTable(i), readers, loaded.Total, current,
                         compression);
        }
        FSessionManager->StartProgress();
        progress = true;
        target->BeginBatchUpdate();
        try {
          for (;;) {
            list->SortByTimeStamp();
            TZQBBaseTable* first = list->GetTable(0);
            if (first->BatchTimeStamp() == kNoMoreRecords) break;
            TZQBTableManager* manager = nullptr;
            for (TZQBTableManager* m : managers)
              if (m->Table() == first) manager = m;
            manager->LoadUpdatesIntoTable(target);
            if (target->GetRowCount() % kIntoTableFlushRows == 0) target->FlushBatchUpdate();
            ReadNextRecord(manager, first, readers, loaded.Total, current, compression);
            const int32_t percent =
                loaded.Total > 0 ? int32_t(std::min<int64_t>(100, current * 100 / loaded.Total))
                                 : 100;
            if (!FSessionManager->CheckProgressInterval(percent)) break;
          }
          target->EndBatchUpdate();
        } catch (...) {
          ZQBQuietly([&] { target->AbortBatchUpdate(); });
          throw;
        }
      }
    } catch (...) {
      cleanUp();
      ZQBQuietly([&] { store.Store()->EndReadFile(); });
      throw;
    }
    cleanUp();
    store.Store()->EndReadFile();
  } catch (...) {
    ZQBQuietly([&] { Close(false); });
    throw;
  }
  Close(false);
}

void TZQBLocalDatabaseManager::LoadPublishedUpdatesIntoTable(const TZQBStringsArray& TablesToLoad,
                                                             TZQBBaseTable* TableToUse) {
  // The caller's own rights first: the listing then runs as System.
  const std::u16string text = FormatMessageText(kSaveUpdatesText, {Name()});
  FSessionManager->RequireDatabasePrivilege(FDatabase, ZQBPrivilegeMaintain, text);
  Open(ltShared);
  try {
    SetBatchTables(TablesToLoad);
    TZQBReferencedTables* list = FCatalog->DefaultSchema()->BatchTables();
    for (int32_t i = 0; i < list->Count(); ++i)
      FSessionManager->RequirePrivilege(list->GetTable(i), ZQBPrivilegeSelect, text);
    ClearBatchTables();
  } catch (...) {
    ZQBQuietly([&] { ClearBatchTables(); });
    ZQBQuietly([&] { Close(false); });
    throw;
  }
  const std::u16string storeName = u"__Temp_Files";
  const std::u16string extension = FSessionManager->EngineSettings().UpdateExtension();
  FSessionManager->PushCurrentUser();
  try {
    FSessionManager->SetCurrentUser(FSessionManager->SystemUser());
    std::u16string root;
    {
      TStoreScope store(FSessionManager, storeName);
      root = store.Store()->GetUniqueFileRoot(Name(), extension);
    }
    auto dropFile = [&] {
      ZQBQuietly([&] {
        TStoreScope store(FSessionManager, storeName);
        store.Store()->DeleteFile(ChangeFileExtension(root, u"", extension));
      });
    };
    try {
      if (SaveUpdates(root, storeName, TablesToLoad, false, u"", 6, false))
        LoadUpdatesIntoTable(root, storeName, TablesToLoad, TableToUse);
    } catch (...) {
      dropFile();
      throw;
    }
    dropFile();
  } catch (...) {
    ZQBQuietly([&] { FSessionManager->PopCurrentUser(); });
    ZQBQuietly([&] { Close(false); });
    throw;
  }
  FSessionManager->PopCurrentUser();
  Close(false);
}
