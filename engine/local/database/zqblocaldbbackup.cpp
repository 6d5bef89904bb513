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
// A restore of the catalogue with tables is whole or not at all: its mark
// holds the previous catalogue from before the new one is written, and
// gains each table before the table's files move; it goes only when every
// table is restored. A stop, a failure or a kill before then puts back the
// previous files of every table it names and then the previous catalogue.
//
// Sync points (tests, see zqbjournal.h): "backup:between-renames",
// "restore:catalogued", "restore:files-moved", "restore:table-filled".
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogroutines.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbcatalogviews.h"
#include "engine/catalog/zqbdatabases.h"
#include "engine/catalog/zqbprivileges.h"
#include "engine/foundation/zqbcrypt.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/database/zqbbackupfile.h"
#include "engine/local/files/zqbblobfile.h"
#include "engine/local/tables/zqbcatalogmgr.h"
#include "engine/local/files/zqbchangelog.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbjournal.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/database/zqbstoremgr.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/local/tables/zqbviewmgr.h"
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
    file = files->CreateFile(work, {foNoFollow});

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

// The mark (character set 1, LE) has two forms. A restore of tables alone
// writes the table form for each table in turn; a restore with the
// catalogue writes the catalogue form once before the catalogue and again,
// with one more entry, before each table's files move:
//
//   table form      width  meaning
//   InternalName    4 + 2n string: the table's internal name (n >= 1)
//   Present         4 s    the table's present kinds (PresentKinds)
//
//   catalogue form  width  meaning
//   Tag             4 s    -1
//   CatalogSize     4 s    c, the length of the previous catalogue
//   Catalog         c      the previous catalogue's saved form
//   TableCount      4 s    t, the tables whose files this restore moved
//   Tables          t x    InternalName (string) and Present (Int32) each
//
// A catalogue mark is replaced through Mark + ".New" (written whole and
// flushed before the mark goes), so a reader takes the mark, or the ".New"
// file where the mark is missing.
constexpr int32_t kCatalogMarkTag = -1;
constexpr std::u16string_view kNewMarkExtension = u".New";

struct TRestoreMarkTable {
  std::u16string InternalName;
  int32_t Present = 0;
};

struct TRestoreMark {
  bool Catalog = false;
  std::vector<uint8_t> PreviousCatalog;
  std::vector<TRestoreMarkTable> Tables;
};

void WriteMarkFile(TZQBFileManager& Files, const std::u16string& Name, TZQBMemoryStream& Bytes) {
  if (Files.FileExists(Name, {})) Files.DeleteFile(Name);
  std::unique_ptr<TZQBFileStream> out = Files.CreateFile(Name, {});
  if (out->Write(Bytes.Memory(), Bytes.Size()) != Bytes.Size())
    throw EZQBException(ZQBRestoreErrorCode, u"Error writing the file " + Name);
  out->Flush();
}

void WriteRestoreMark(TZQBFileManager& Files, const std::u16string& Mark,
                      const TRestoreMark& Contents) {
  TZQBMemoryStream bytes(1);
  if (!Contents.Catalog) {
    bytes.WriteString(Contents.Tables.at(0).InternalName);
    bytes.WriteInteger(Contents.Tables.at(0).Present);
    WriteMarkFile(Files, Mark, bytes);
  } else {
    bytes.WriteInteger(kCatalogMarkTag);
    bytes.WriteInteger(int32_t(Contents.PreviousCatalog.size()));
    if (!Contents.PreviousCatalog.empty())
      bytes.Write(Contents.PreviousCatalog.data(), int32_t(Contents.PreviousCatalog.size()));
    bytes.WriteInteger(int32_t(Contents.Tables.size()));
    for (const TRestoreMarkTable& table : Contents.Tables) {
      bytes.WriteString(table.InternalName);
      bytes.WriteInteger(table.Present);
    }
    const std::u16string replacement = Mark + std::u16string(kNewMarkExtension);
    WriteMarkFile(Files, replacement, bytes);
    if (Files.FileExists(Mark, {})) Files.DeleteFile(Mark);
    Files.RenameFile(replacement, Mark);
  }
  Files.FlushPath(Mark);
}

// One mark file read whole and checked: every length against what is left.
bool ReadMarkFile(TZQBFileManager& Files, const std::u16string& Name, TRestoreMark& Contents) {
  std::unique_ptr<TZQBFileStream> in = Files.OpenFile(Name, {foReadOnly});
  const int64_t size = in->GetSize();
  if (size < 8 || size > (int64_t(1) << 30)) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (in->Read(bytes.data(), int32_t(size)) != int32_t(size)) return false;
  size_t at = 0;
  auto integer = [&](int32_t& Value) {
    if (bytes.size() - at < 4) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= uint32_t(bytes[at + i]) << (8 * i);
    Value = int32_t(v);
    at += 4;
    return true;
  };
  auto entry = [&](TRestoreMarkTable& Table) {
    int32_t count = 0;
    if (!integer(count) || count <= 0 || int64_t(bytes.size() - at) < int64_t(count) * 2)
      return false;
    Table.InternalName.resize(size_t(count));
    for (size_t i = 0; i < size_t(count); ++i)
      Table.InternalName[i] = char16_t(bytes[at + 2 * i] | (bytes[at + 2 * i + 1] << 8));
    at += size_t(count) * 2;
    return integer(Table.Present);
  };
  Contents = TRestoreMark();
  int32_t tag = 0;
  if (!integer(tag)) return false;
  if (tag != kCatalogMarkTag) {
    at = 0;
    TRestoreMarkTable table;
    if (!entry(table) || at != bytes.size()) return false;
    Contents.Tables.push_back(table);
    return true;
  }
  Contents.Catalog = true;
  int32_t catalogSize = 0;
  if (!integer(catalogSize) || catalogSize < 0 || int64_t(bytes.size() - at) < int64_t(catalogSize))
    return false;
  Contents.PreviousCatalog.assign(bytes.begin() + std::ptrdiff_t(at),
                                  bytes.begin() + std::ptrdiff_t(at) + catalogSize);
  at += size_t(catalogSize);
  int32_t tableCount = 0;
  if (!integer(tableCount) || tableCount < 0 ||
      int64_t(tableCount) * 8 > int64_t(bytes.size() - at))
    return false;
  for (int32_t i = 0; i < tableCount; ++i) {
    TRestoreMarkTable table;
    if (!entry(table)) return false;
    Contents.Tables.push_back(table);
  }
  return at == bytes.size();
}

// The mark as a restore left it (see the forms above); False when there is
// none or it cannot be read (a mark cut short before anything changed).
bool ReadRestoreMark(TZQBFileManager& Files, const std::u16string& Mark, TRestoreMark& Contents) {
  const std::u16string replacement = Mark + std::u16string(kNewMarkExtension);
  if (Files.FileExists(Mark, {})) return ReadMarkFile(Files, Mark, Contents);
  if (Files.FileExists(replacement, {})) return ReadMarkFile(Files, replacement, Contents);
  return false;
}

bool RestoreMarkExists(TZQBFileManager& Files, const std::u16string& Mark) {
  return Files.FileExists(Mark, {}) ||
         Files.FileExists(Mark + std::u16string(kNewMarkExtension), {});
}

void DropRestoreMark(TZQBFileManager& Files, const std::u16string& Mark) {
  const std::u16string replacement = Mark + std::u16string(kNewMarkExtension);
  if (Files.FileExists(replacement, {})) Files.DeleteFile(replacement);
  if (Files.FileExists(Mark, {})) Files.DeleteFile(Mark);
  Files.FlushPath(Mark);
}

// The table of the catalogue with the internal name, or nullptr.
TZQBBaseTable* FindByInternalName(TZQBCatalog& Catalog, const std::u16string& InternalName) {
  TZQBBaseTables* tables = Catalog.DefaultSchema()->Tables();
  for (int32_t i = 0; i < tables->Count(); ++i)
    if (tables->GetTable(i)->InternalName() == InternalName) return tables->GetTable(i);
  return nullptr;
}

// A catalogue load frees the objects it does not find again: before one,
// the managers of every table, view and routine of the catalogue go, so
// that none names a freed object.
template <typename TObjects>
void RemoveManagersOf(TObjects* Objects, TZQBSchemaObjectManagers& Managers) {
  if (Objects == nullptr) return;
  for (int32_t i = 0; i < Objects->Count(); ++i)
    if (auto* object = dynamic_cast<TZQBPrivilegedSchemaObject*>(Objects->Object(i)))
      Managers.Remove(object);
}

void RemoveSchemaObjectManagers(TZQBCatalog& Catalog, TZQBSchemaObjectManagers& Tables,
                                TZQBSchemaObjectManagers& Views,
                                TZQBSchemaObjectManagers& Routines) {
  TZQBSchema* schema = Catalog.DefaultSchema();
  RemoveManagersOf(schema->Tables(), Tables);
  RemoveManagersOf(schema->Views(), Views);
  RemoveManagersOf(schema->Procedures(), Routines);
  RemoveManagersOf(schema->Functions(), Routines);
}

// Undoes what the mark records: each table's previous files come back
// (RecoverInterruptedRestore's table form); in the catalogue form the
// previous catalogue then replaces the restored one. The tables' managers
// are closed. DropManagers frees every manager that names a catalogue
// object, before the load replaces the objects.
void UndoRestore(const TRestoreMark& Mark, TZQBCatalog& Catalog, TZQBCatalogManager& CatalogManager,
                 TZQBTableManagers& Managers, TZQBFileManager& Files, int32_t CharacterSet,
                 const std::function<void()>& DropManagers) {
  for (const TRestoreMarkTable& entry : Mark.Tables) {
    TZQBBaseTable* table = FindByInternalName(Catalog, entry.InternalName);
    if (table == nullptr) continue;
    auto* manager = static_cast<TZQBTableManager*>(Managers.Get(table, true));
    PutBackPreviousFiles(*manager, Files, entry.Present);
  }
  if (!Mark.Catalog) return;
  DropManagers();
  CatalogManager.BeginUpdate();
  try {
    TZQBMemoryStream catalog(CharacterSet);
    if (!Mark.PreviousCatalog.empty())
      catalog.Write(Mark.PreviousCatalog.data(), int32_t(Mark.PreviousCatalog.size()));
    catalog.Position(0);
    Catalog.Load(catalog);
    Catalog.Validate();
    Catalog.SetModified(true);
    CatalogManager.EndUpdate();
  } catch (...) {
    ZQBQuietly([&] { CatalogManager.CancelUpdate(); });
    throw;
  }
}

}  // namespace

void TZQBLocalDatabaseManager::RecoverInterruptedRestore() {
  if (FFileManager->VirtualOnly()) return;
  const std::u16string mark = RestoreMarkFileName();
  if (!RestoreMarkExists(*FFileManager, mark)) return;
  TRestoreMark contents;
  if (ReadRestoreMark(*FFileManager, mark, contents)) {
    std::vector<std::u16string> names;
    for (const TRestoreMarkTable& entry : contents.Tables)
      if (TZQBBaseTable* table = FindByInternalName(*FCatalog, entry.InternalName))
        names.push_back(table->GetTypeName() + u" " + table->Name());
    UndoRestore(
        contents, *FCatalog, *FCatalogManager, *FTableManagers, *FFileManager, CharacterSet(), [&] {
          ClearCachedManagers(true);
          RemoveSchemaObjectManagers(*FCatalog, *FTableManagers, *FViewManagers, *FRoutineManagers);
        });
    if (contents.Catalog)
      LogMessage(FormatMessageText(
          u"The restore of the database %s did not complete and its previous catalog and "
          u"table files have been put back",
          {Name()}));
    else
      for (const std::u16string& name : names)
        LogMessage(FormatMessageText(
            u"The restore of the %s did not complete and its previous files have been put back",
            {name}));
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
    file = files.OpenFile(final, {foReadOnly, foNoFollow});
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

    // A restore of the catalogue with tables is undone whole, also by the
    // next opener after a kill: the mark holds the previous catalogue and
    // every table whose files have begun to move.
    const std::u16string mark = RestoreMarkFileName();
    const bool marked = !FFileManager->VirtualOnly();
    TRestoreMark catalogMark;
    catalogMark.Catalog = RestoreCatalog && !RestoreCatalogOnly;
    auto dropManagers = [&] {
      ClearCachedManagers(true);
      RemoveSchemaObjectManagers(*FCatalog, *FTableManagers, *FViewManagers, *FRoutineManagers);
    };
    auto undoCatalogRestore = [&] {
      FRestoredTables.clear();
      ZQBQuietly([&] { ClearBatchTables(); });
      UndoRestore(catalogMark, *FCatalog, *FCatalogManager, *FTableManagers, *FFileManager,
                  CharacterSet(), dropManagers);
      if (marked) DropRestoreMark(*FFileManager, mark);
    };
    if (catalogMark.Catalog) {
      TZQBMemoryStream previous(CharacterSet());
      FCatalog->Save(previous, false);
      catalogMark.PreviousCatalog.assign(previous.Memory(), previous.Memory() + previous.Size());
      if (marked) WriteRestoreMark(*FFileManager, mark, catalogMark);
    }
    try {
      if (RestoreCatalog) {
        dropManagers();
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
        JournalSyncPoint("restore:catalogued");
      }
      if (!RestoreCatalogOnly) SetBatchTables(TablesToRestore);

      TZQBReferencedTables* batch = FCatalog->DefaultSchema()->BatchTables();
      int64_t total = 0;
      for (const TZQBBackupTableEntry& entry : header.Tables) {
        TZQBBaseTable* table = nullptr;
        for (int32_t i = 0; i < batch->Count() && table == nullptr; ++i)
          if (EqualsIgnoreCase(batch->GetTable(i)->Name(), entry.Name)) table = batch->GetTable(i);
        if (table == nullptr) continue;
        if (entry.CheckSum != table->CheckSum())
          RaiseRestoreError(FormatMessageText(
              u"The %s %s version in the backup does not match the version in the database "
              u"catalog",
              {table->GetTypeName(), table->Name()}));
        table->SetBatchOffset(entry.Offset);
        table->SetBatchSize(entry.Size);
        total += entry.Size;
      }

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
          TRestoreMark tableMark;
          TRestoreMark& thisMark = catalogMark.Catalog ? catalogMark : tableMark;
          thisMark.Tables.push_back({table->InternalName(), present});
          if (marked) WriteRestoreMark(*FFileManager, mark, thisMark);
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
            // The table's previous files come back whole (with the
            // catalogue's: below); the mark stays when they could not, for
            // the next opener to finish.
            ZQBQuietly([&] { manager->Close(true, true, true); });
            if (!catalogMark.Catalog) {
              try {
                PutBackPreviousFiles(*manager, *FFileManager, present);
                if (marked) DropRestoreMark(*FFileManager, mark);
              } catch (...) {
              }
            }
            throw;
          }
          if (completed) FRestoredTables.push_back(table->Name());
          if (!catalogMark.Catalog) {
            if (!completed) PutBackPreviousFiles(*manager, *FFileManager, present);
            if (marked) DropRestoreMark(*FFileManager, mark);
          }
        }
      } catch (...) {
        ZQBQuietly([&] { FSessionManager->EndProgress(); });
        throw;
      }
      FSessionManager->EndProgress();
      if (catalogMark.Catalog) {
        // Every table restored: the restore is complete once the mark goes.
        // A stop puts the previous catalogue and tables back.
        if (completed) {
          if (marked) DropRestoreMark(*FFileManager, mark);
        } else {
          undoCatalogRestore();
        }
      }
      result = completed;
    } catch (...) {
      // The mark stays when the previous state could not come back, for
      // the next opener to finish.
      if (catalogMark.Catalog) ZQBQuietly(undoCatalogRestore);
      throw;
    }
  } catch (...) {
    cleanUp();
    throw;
  }
  cleanUp();
  return result;
}
