// Local database manager: BACKUP DATABASE and RESTORE DATABASE (see
// zqblocaldb.h; the file's form: zqbbackupfile.h).
//
// Backup holds the transaction locks of its tables for its whole length, so
// no commit changes a table while its files are copied. The file is written
// as BackupName + ".Tmp", flushed, and only then takes the final name:
//
//   final exists --rename--> final + ".Old"; ".Tmp" --rename--> final;
//   folder flushed; final + ".Old" deleted
//
// A process killed at any point leaves the earlier backup whole, under its
// name or (between the two renames) as final + ".Old", which the next
// backup or restore of the name puts back first.
//
// Restore reads and checks the header and walks every table's chunk
// streams to the end of the file before it changes anything. Each table is
// then restored whole or not at all: its files move to their backup copies
// (".Old"), new files are filled and flushed; a stop or a failure puts the
// previous files back. A mark file (CatalogName + ".ZQBRst", holding the
// table's internal name) stands from before the first file moves until the
// table's new files are on disk, so that a killed restore is undone by the
// next opener of the database (RecoverInterruptedRestore).
//
// Sync points (tests, see zqbjournal.h): "backup:between-renames",
// "restore:files-moved", "restore:table-filled".
#include <algorithm>
#include <memory>
#include <vector>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbdatabases.h"
#include "engine/catalog/zqbprivileges.h"
#include "engine/foundation/zqbcrypt.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/zqbbackupfile.h"
#include "engine/local/zqbblobfile.h"
#include "engine/local/zqbchangelog.h"
#include "engine/local/zqbindexmgr.h"
#include "engine/local/zqbjournal.h"
#include "engine/local/zqbrowfile.h"
#include "engine/local/zqblocaldb.h"
#include "engine/local/zqbstoremgr.h"
#include "engine/local/zqbtablemgr.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbfilemgr.h"
#include "engine/values/zqbdatetime.h"

namespace {

constexpr std::u16string_view kBackupText = u"BACKUP DATABASE %s";
constexpr std::u16string_view kRestoreText = u"RESTORE DATABASE %s";
constexpr std::u16string_view kRestoreMarkExtension = u".ZQBRst";
// The object's own transaction-lock time-out.
constexpr int32_t kObjectLockTimeout = -1;

// The header's size field and bytes at the file's start; false when the
// file took fewer bytes.
bool PutHeader(TZQBFileStream& File, TZQBMemoryStream& Header) {
  File.Seek(0, orBeginning);
  if (File.WriteInteger(Header.Size()) != 4) return false;
  return File.Write(Header.Memory(), Header.Size()) == Header.Size();
}

}  // namespace

// ---- Batch tables and raisers ------------------------------------------------------------

void TZQBLocalDatabaseManager::SetBatchTables(const TZQBStringsArray& TableNames) {
  TZQBSchema* schema = FCatalog->DefaultSchema();
  TZQBReferencedTables* list = schema->BatchTables();
  list->Clear();
  TZQBBaseTables* tables = schema->Tables();
  try {
    if (!TableNames.empty()) {
      for (const std::u16string& name : TableNames)
        list->Add(tables->FindByName(name, FSessionManager->CurrentUser(), true));
    } else {
      for (int32_t i = 0; i < tables->Count(); ++i) list->Add(tables->Object(i));
    }
    list->SortByID();
    list->RemoveDuplicates();
  } catch (...) {
    list->Clear();
    throw;
  }
  for (int32_t i = 0; i < list->Count(); ++i) {
    TZQBBaseTable* table = list->GetTable(i);
    table->SetBatchOffset(0);
    table->SetBatchSize(0);
    table->SetBatchPos(0);
    table->SetBatchTimeStamp(0);
    table->SetBatchOperation(false);
  }
}

void TZQBLocalDatabaseManager::ClearBatchTables() {
  TZQBReferencedTables* list = FCatalog->DefaultSchema()->BatchTables();
  for (int32_t i = list->Count() - 1; i >= 0; --i) {
    TZQBBaseTable* table = list->GetTable(i);
    table->SetBatchOffset(0);
    table->SetBatchSize(0);
    table->SetBatchPos(0);
    table->SetBatchTimeStamp(0);
    table->SetBatchOperation(false);
  }
  list->Clear();
}

void TZQBLocalDatabaseManager::RaiseBackupError(const std::u16string& Message) {
  throw EZQBException(ZQBBackupErrorCode,
                      FormatMessageText(ZQBBackupErrorText, {TypeName(), Name(), Message}));
}

void TZQBLocalDatabaseManager::RaiseRestoreError(const std::u16string& Message) {
  throw EZQBException(ZQBRestoreErrorCode,
                      FormatMessageText(ZQBRestoreErrorText, {TypeName(), Name(), Message}));
}

// ---- Backup ----------------------------------------------------------------------------

namespace {

// The store of one operation, opened through the session and closed again.
class TStoreUse {
 public:
  TStoreUse(TZQBLocalDatabaseSession& Session, const std::u16string& StoreName)
      : FSession(Session), FStore(Session.OpenLocalStore(StoreName, ltShared)) {}
  ~TStoreUse() {
    ZQBQuietly([&] { FSession.CloseLocalStore(FStore); });
  }
  TStoreUse(const TStoreUse&) = delete;
  TStoreUse& operator=(const TStoreUse&) = delete;
  TZQBLocalStoreManager& Store() const { return *FStore; }
  TZQBFileManager& Files() const { return *FStore->FileManager(); }

 private:
  TZQBLocalDatabaseSession& FSession;
  TZQBLocalStoreManager* FStore;
};

// A backup killed between its two renames left the earlier file as
// Final + CopyExtension: it takes its name back.
void SettleBackupFile(TZQBFileManager& Files, const std::u16string& Final,
                      const std::u16string& Copy) {
  if (!Files.FileExists(Final, {}) && Files.FileExists(Copy, {})) Files.RenameFile(Copy, Final);
}

}  // namespace

bool TZQBLocalDatabaseManager::Backup(const std::u16string& BackupName,
                                      const std::u16string& StoreName,
                                      const TZQBStringsArray& TablesToBackup,
                                      const std::u16string& BackupDescription,
                                      int32_t BackupCompression, bool BackupCatalog,
                                      bool BackupCatalogOnly, bool BackupUpdates) {
  const std::u16string text = FormatMessageText(kBackupText, {Name()});
  FSessionManager->RequireDatabasePrivilege(FDatabase, ZQBPrivilegeBackup, text);
  CheckNoActiveTransaction(text);
  Open(ltShared);
  bool result = false;
  bool locked = false;
  TZQBFileManager* files = nullptr;
  std::unique_ptr<TZQBFileStream> file;
  std::u16string work;
  auto cleanUp = [&] {
    file.reset();
    if (files != nullptr && !work.empty())
      ZQBQuietly([&] {
        if (files->FileExists(work, {})) files->DeleteFile(work);
      });
    ZQBQuietly([&] { ClearBatchTables(); });
    if (locked) ZQBQuietly([&] { UnlockTransactionTables(ltTransaction); });
    ZQBQuietly([&] { ClearTransactionTables(); });
    ZQBQuietly([&] { Close(false); });
  };
  try {
    SetTransactionTables(TablesToBackup);
    LockTransactionTables(ltTransaction, kObjectLockTimeout);
    locked = true;
    if (!BackupCatalogOnly) SetBatchTables(TablesToBackup);

    TZQBBackupHeader header;
    header.Signature = EngineSettings().SignatureDigest().AsBytes();
    header.Description = BackupDescription;
    header.DatabaseName = Name();
    header.DatabasePath = FDatabase->SystemObject() ? std::u16string() : FDatabase->Path();
    header.Created = CurrentTimeStamp(false);
    header.User = FSessionManager->GetCurrentUserName();
    header.Compression = BackupCompression;
    header.IncludesCatalog = BackupCatalog;
    if (BackupCatalog) {
      TZQBMemoryStream catalog(CharacterSet());
      StampCatalogVersion();
      FCatalog->Save(catalog, false);
      header.Catalog.assign(catalog.Memory(), catalog.Memory() + catalog.Size());
    }
    TZQBReferencedTables* batch = FCatalog->DefaultSchema()->BatchTables();
    int64_t total = 0;
    for (int32_t i = 0; i < batch->Count(); ++i) {
      TZQBBaseTable* table = batch->GetTable(i);
      auto* manager = static_cast<TZQBTableManager*>(FTableManagers->Open(table, ltShared));
      try {
        table->SetBatchSize(manager->GetTableFilesSize(BackupUpdates));
      } catch (...) {
        ZQBQuietly([&] { manager->Close(false, true, true); });
        throw;
      }
      manager->Close(false, true, true);
      total += table->BatchSize();
      header.Tables.push_back({table->Name(), table->CheckSum(), 0, table->BatchSize()});
    }

    TStoreUse store(*FSessionManager, StoreName);
    files = &store.Files();
    const std::u16string final =
        store.Store().GetFullFileName(BackupName + EngineSettings().BackupExtension());
    const std::u16string copy = final + EngineSettings().CopyExtension();
    work = store.Store().GetFullFileName(BackupName + std::u16string(ZQBBackupTemporaryExtension));
    SettleBackupFile(*files, final, copy);
    if (files->FileExists(work, {})) files->DeleteFile(work);
    file = files->CreateFile(work, {});

    TZQBMemoryStream headerStream(CharacterSet());
    WriteBackupHeader(headerStream, header);
    if (!PutHeader(*file, headerStream)) RaiseBackupError(u"Error writing the header to the backup");

    FSessionManager->StartProgress();
    int64_t current = 0;
    bool completed = true;
    try {
      for (int32_t i = 0; i < batch->Count() && completed; ++i) {
        TZQBBaseTable* table = batch->GetTable(i);
        table->SetBatchOperation(true);
        auto* manager = static_cast<TZQBTableManager*>(FTableManagers->Open(table, ltShared));
        try {
          table->SetBatchOffset(file->GetPosition());
          header.Tables[size_t(i)].Offset = table->BatchOffset();
          completed =
              manager->Backup(*file, total, current, BackupCompression, BackupUpdates);
        } catch (...) {
          ZQBQuietly([&] { manager->Close(false, true, true); });
          throw;
        }
        manager->Close(false, true, true);
        table->SetBatchOperation(false);
      }
    } catch (...) {
      ZQBQuietly([&] { FSessionManager->EndProgress(); });
      throw;
    }
    FSessionManager->EndProgress();
    if (completed) {
      // The second header: the same length, now with the offsets.
      WriteBackupHeader(headerStream, header);
      if (!PutHeader(*file, headerStream))
        RaiseBackupError(u"Error writing the header to the backup");
      file->Flush();
      file.reset();
      if (files->FileExists(final, {})) {
        if (files->FileExists(copy, {})) files->DeleteFile(copy);
        files->RenameFile(final, copy);
        JournalSyncPoint("backup:between-renames");
      }
      files->RenameFile(work, final);
      work.clear();
      files->FlushPath(final);
      if (files->FileExists(copy, {})) files->DeleteFile(copy);
      result = true;
    }
    cleanUp();
    files = nullptr;
  } catch (...) {
    cleanUp();
    throw;
  }
  return result;
}

// ---- Restore ---------------------------------------------------------------------------

std::u16string TZQBLocalDatabaseManager::RestoreMarkFileName() {
  return IncludeTrailingBackslash(GetDatabasePath()) + EngineSettings().CatalogName() +
         std::u16string(kRestoreMarkExtension);
}

namespace {

// Runs Step(Kind, File) over the four kinds of a closed table's files (0
// rows, 1 indexes, 2 BLOBs, 3 change log) through a fresh set of file
// managers.
template <typename TStep>
void ForEachKind(TZQBTableManager& Manager, TStep Step) {
  Manager.CreateFileManagers();
  try {
    TZQBTableFileManager* kinds[4] = {Manager.GetRowsetManager(), Manager.GetIndexManager(),
                                      Manager.GetBlobManager(),
                                      Manager.GetPublishedUpdatesManager()};
    for (int32_t k = 0; k < 4; ++k) {
      if (kinds[k] == nullptr) continue;
      kinds[k]->InitializeHeader();
      Step(k, *kinds[k]);
    }
  } catch (...) {
    Manager.FreeFileManagers();
    throw;
  }
  Manager.FreeFileManagers();
}

// Bit k: the table's file of kind k exists.
int32_t PresentKinds(TZQBTableManager& Manager) {
  int32_t mask = 0;
  ForEachKind(Manager, [&](int32_t Kind, TZQBTableFileManager& File) {
    if (File.FileExists()) mask |= 1 << Kind;
  });
  return mask;
}

// The files a table had before its restore began (Present, see
// PresentKinds): a kind that was moved to its backup copy comes back from
// it; a kind that did not exist goes again.
void PutBackPreviousFiles(TZQBTableManager& Manager, TZQBFileManager& Files, int32_t Present) {
  ForEachKind(Manager, [&](int32_t Kind, TZQBTableFileManager& File) {
    if ((Present & (1 << Kind)) != 0) {
      if (Files.FileExists(File.FullBackupCopyFileName(), {})) File.RestoreBackupCopy(true);
    } else if (File.FileExists()) {
      File.Drop();
    }
  });
}

// The mark: the table's internal name (string, character set 1) and its
// present kinds (Int32).
void WriteRestoreMark(TZQBFileManager& Files, const std::u16string& Mark,
                      const std::u16string& InternalName, int32_t Present) {
  TZQBMemoryStream bytes(1);
  bytes.WriteString(InternalName);
  bytes.WriteInteger(Present);
  {
    std::unique_ptr<TZQBFileStream> out = Files.CreateFile(Mark, {});
    if (out->Write(bytes.Memory(), bytes.Size()) != bytes.Size())
      throw EZQBException(ZQBRestoreErrorCode, u"Error writing the file " + Mark);
    out->Flush();
  }
  Files.FlushPath(Mark);
}

bool ReadRestoreMark(TZQBFileManager& Files, const std::u16string& Mark,
                     std::u16string& InternalName, int32_t& Present) {
  std::unique_ptr<TZQBFileStream> in = Files.OpenFile(Mark, {foReadOnly});
  const int64_t size = in->GetSize();
  if (size < 8 || size > 65536) return false;
  TZQBMemoryStream bytes(1);
  bytes.SetSize(size);
  if (in->Read(bytes.Memory(), int32_t(size)) != int32_t(size)) return false;
  bytes.Position(0);
  const int32_t count = bytes.ReadInteger();
  if (count <= 0 || int64_t(count) * 2 + 8 != size) return false;
  bytes.Position(0);
  bytes.ReadString(InternalName);
  Present = bytes.ReadInteger();
  return true;
}

void DropRestoreMark(TZQBFileManager& Files, const std::u16string& Mark) {
  if (Files.FileExists(Mark, {})) Files.DeleteFile(Mark);
  Files.FlushPath(Mark);
}

}  // namespace

void TZQBLocalDatabaseManager::RecoverInterruptedRestore() {
  if (FFileManager->VirtualOnly()) return;
  const std::u16string mark = RestoreMarkFileName();
  if (!FFileManager->FileExists(mark, {})) return;
  std::u16string internalName;
  int32_t present = 0;
  if (ReadRestoreMark(*FFileManager, mark, internalName, present)) {
    TZQBBaseTables* tables = FCatalog->DefaultSchema()->Tables();
    for (int32_t i = 0; i < tables->Count(); ++i) {
      TZQBBaseTable* table = tables->GetTable(i);
      if (table->InternalName() != internalName) continue;
      auto* manager = static_cast<TZQBTableManager*>(FTableManagers->Get(table, true));
      PutBackPreviousFiles(*manager, *FFileManager, present);
      LogMessage(FormatMessageText(
          u"The restore of the %s %s did not complete and its previous files have been put back",
          {table->GetTypeName(), table->Name()}));
      break;
    }
  }
  DropRestoreMark(*FFileManager, mark);
}

bool TZQBLocalDatabaseManager::Restore(const std::u16string& BackupName,
                                       const std::u16string& StoreName,
                                       const TZQBStringsArray& TablesToRestore,
                                       bool RestoreCatalog, bool RestoreCatalogOnly,
                                       bool ResetPublishedTables) {
  const std::u16string text = FormatMessageText(kRestoreText, {Name()});
  FSessionManager->RequireDatabasePrivilege(FDatabase, ZQBPrivilegeRestore, text);
  CheckNoActiveTransaction(text);
  if (!TablesToRestore.empty() && RestoreCatalog)
    RaiseRestoreError(
        u"Restoration of individual tables is not permitted when also restoring the database "
        u"catalog");
  FRestoredTables.clear();
  Open(ltExclusive);
  bool result = false;
  std::unique_ptr<TZQBFileStream> file;
  auto cleanUp = [&] {
    ZQBQuietly([&] { ClearBatchTables(); });
    ZQBQuietly([&] { ClearCachedManagers(true); });
    file.reset();
    ZQBQuietly([&] { Close(false); });
  };
  try {
    RecoverInterruptedRestore();
    TStoreUse store(*FSessionManager, StoreName);
    TZQBFileManager& files = store.Files();
    const std::u16string final =
        store.Store().GetFullFileName(BackupName + EngineSettings().BackupExtension());
    SettleBackupFile(files, final, final + EngineSettings().CopyExtension());
    file = files.OpenFile(final, {foReadOnly});
    const int64_t fileSize = file->GetSize();

    // Everything is read and checked before anything changes.
    TZQBBackupHeader header;
    switch (ReadBackupHeader(*file, fileSize, CharacterSet(),
                             EngineSettings().SignatureDigest().AsBytes(), header)) {
      case TZQBBackupHeaderState::Valid:
        break;
      case TZQBBackupHeaderState::BadSignature:
        RaiseRestoreError(u"Invalid backup header signature");
        break;
      case TZQBBackupHeaderState::Short:
      case TZQBBackupHeaderState::Damaged:
        RaiseRestoreError(u"Error reading the header from the backup");
    }
    std::u16string damaged;
    if (!CheckBackupData(*file, fileSize, header.Tables, damaged))
      RaiseRestoreError(FormatMessageText(
          u"The data of the table %s in the backup is incomplete or damaged", {damaged}));
    if (RestoreCatalog && !header.IncludesCatalog)
      RaiseRestoreError(u"Cannot restore the catalog, the backup does not contain a catalog");

    if (RestoreCatalog) {
      FCatalogManager->BeginUpdate();
      try {
        TZQBMemoryStream catalog(CharacterSet());
        if (!header.Catalog.empty())
          catalog.Write(header.Catalog.data(), int32_t(header.Catalog.size()));
        catalog.Position(0);
        FCatalog->Load(catalog);
        if (ResetPublishedTables) FCatalog->DefaultSchema()->Tables()->ResetPublishIDs();
        FCatalog->Validate();
        FCatalog->SetModified(true);
        FCatalogManager->EndUpdate();
      } catch (...) {
        ZQBQuietly([&] { FCatalogManager->CancelUpdate(); });
        throw;
      }
    }
    if (!RestoreCatalogOnly) SetBatchTables(TablesToRestore);

    TZQBReferencedTables* batch = FCatalog->DefaultSchema()->BatchTables();
    int64_t total = 0;
    for (const TZQBBackupTableEntry& entry : header.Tables) {
      TZQBBaseTable* table = nullptr;
      for (int32_t i = 0; i < batch->Count() && table == nullptr; ++i)
        if (EqualsIgnoreCase(batch->GetTable(i)->Name(), entry.Name))
          table = batch->GetTable(i);
      if (table == nullptr) continue;
      if (entry.CheckSum != table->CheckSum())
        RaiseRestoreError(FormatMessageText(
            u"The %s %s version in the backup does not match the version in the database catalog",
            {table->GetTypeName(), table->Name()}));
      table->SetBatchOffset(entry.Offset);
      table->SetBatchSize(entry.Size);
      total += entry.Size;
    }

    const std::u16string mark = RestoreMarkFileName();
    const bool marked = !FFileManager->VirtualOnly();
    FSessionManager->StartProgress();
    int64_t current = 0;
    bool completed = true;
    try {
      for (int32_t i = 0; i < batch->Count() && completed; ++i) {
        TZQBBaseTable* table = batch->GetTable(i);
        // A table in the backup with no bytes of files still has its end
        // markers: only a table the backup does not hold is left alone.
        if (table->BatchOffset() == 0) continue;
        table->SetBatchOperation(true);
        table->SetSuppressCreateWarning(true);
        auto* manager = static_cast<TZQBTableManager*>(FTableManagers->Get(table, true));
        // The copies the exchange makes replace earlier copies of the same
        // files: they go first, so that every copy of a present file the
        // mark can find is this restore's.
        const int32_t present = PresentKinds(*manager);
        manager->DropBackupCopy(present & 1, present & 2, present & 4, present & 8);
        if (marked) WriteRestoreMark(*FFileManager, mark, table->InternalName(), present);
        try {
          manager->CreateBackupCopy(true, present & 1, present & 2, present & 4, present & 8,
                                    false);
          JournalSyncPoint("restore:files-moved");
          manager->Drop(false);
          manager->Open(true);
          file->Seek(table->BatchOffset(), orBeginning);
          completed = manager->Restore(*file, total, current, header.Compression);
          JournalSyncPoint("restore:table-filled");
          // Closed whole (also when tables are kept open): the files may be
          // exchanged again below and the cached managers go at the end.
          manager->Close(true, true, true);
        } catch (...) {
          // The table's previous files come back whole; the mark stays
          // when they could not, for the next opener to finish.
          ZQBQuietly([&] { manager->Close(true, true, true); });
          try {
            PutBackPreviousFiles(*manager, *FFileManager, present);
            if (marked) DropRestoreMark(*FFileManager, mark);
          } catch (...) {
          }
          throw;
        }
        if (!completed) {
          PutBackPreviousFiles(*manager, *FFileManager, present);
        } else {
          FRestoredTables.push_back(table->Name());
        }
        if (marked) DropRestoreMark(*FFileManager, mark);
      }
    } catch (...) {
      ZQBQuietly([&] { FSessionManager->EndProgress(); });
      throw;
    }
    FSessionManager->EndProgress();
    result = completed;
  } catch (...) {
    cleanUp();
    throw;
  }
  cleanUp();
  return result;
}
