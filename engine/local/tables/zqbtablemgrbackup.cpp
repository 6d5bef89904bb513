// Table manager: the table's files written into a database backup and read
// back from one (see zqbtablemgr.h and zqbbackupfile.h). The caller holds
// the locks: a backup reads a table opened shared under its transaction
// lock, so no commit runs meanwhile; a restore works on a database opened
// exclusively, into files the caller has just created empty.
#include "engine/foundation/zqbstream.h"
#include "engine/local/files/zqbblobfile.h"
#include "engine/local/files/zqbchangelog.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbjournal.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/services/zqbfilemgr.h"

namespace {

// A commit a dead writer left undone is finished before the file's bytes
// are copied, so that the backup holds a committed state.
void SettleJournal(TZQBTableFileManager* File, TZQBTableFileOwner* Owner) {
  if (File != nullptr && File->Journal() != nullptr) File->Journal()->CheckRecovery(Owner);
}

// A restored file reaches the disk and its manager takes the restored header.
void Settle(TZQBTableFileManager* File) {
  if (File->FileStream() == nullptr) return;
  File->FileStream()->Flush();
  if (File->FileStream()->GetSize() > 0) File->AbortWrite();
}

}  // namespace

bool TZQBTableManager::Backup(TZQBFileStream& TargetFileStream, int64_t TotalBackupSize,
                              int64_t& CurrentSize, int32_t BackupCompression, bool BackupUpdates) {
  std::vector<TZQBTableFileManager*> files{FRowsetManager.get(), FIndexManager.get()};
  if (HasBlobColumns()) files.push_back(FBlobManager.get());
  for (TZQBTableFileManager* file : files) SettleJournal(file, this);
  bool result = true;
  for (TZQBTableFileManager* file : files) {
    result = file->Backup(TargetFileStream, TotalBackupSize, CurrentSize, BackupCompression, false);
    if (!result) return false;
  }
  if (Published()) {
    SettleJournal(FPublishedUpdatesManager.get(), this);
    result = FPublishedUpdatesManager->Backup(TargetFileStream, TotalBackupSize, CurrentSize,
                                              BackupCompression, !BackupUpdates);
  }
  return result;
}

bool TZQBTableManager::Restore(TZQBFileStream& SourceFileStream, int64_t TotalBackupSize,
                               int64_t& CurrentSize, int32_t BackupCompression) {
  auto restore = [&](TZQBTableFileManager* File) {
    const bool done = File->Restore(SourceFileStream, TotalBackupSize, CurrentSize,
                                    BackupCompression);
    if (done) Settle(File);
    return done;
  };
  if (!restore(FRowsetManager.get())) return false;
  if (!restore(FIndexManager.get())) return false;
  if (HasBlobColumns()) {
    if (!restore(FBlobManager.get())) return false;
  } else if (FBlobManager) {
    FBlobManager->Close();
    FBlobManager->Drop();
  }
  if (Published()) {
    if (!restore(FPublishedUpdatesManager.get())) return false;
    TZQBFileStream* stream = FPublishedUpdatesManager->FileStream();
    if (stream != nullptr && stream->GetSize() == 0) {
      // Backed up without its updates: the empty file gets a valid header.
      FPublishedUpdatesManager->SetModified(true);
      FPublishedUpdatesManager->FlushFile(false);
    }
  } else if (FPublishedUpdatesManager) {
    FPublishedUpdatesManager->Close();
    FPublishedUpdatesManager->Drop();
  }
  return true;
}
