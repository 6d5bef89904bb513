// Store files: copying a file inside a store or between two stores, renaming
// and deleting a file. File names are plain names inside the store's folder;
// the store's privileges decide (no administrator rights needed).
#include <memory>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/session/zqbconfigmgr.h"
#include "engine/local/session/zqblocalsession.h"
#include "engine/local/database/zqbstoremgr.h"
#include "engine/services/zqbstoremgr.h"

namespace {

// Each operation opens its store through OpenStoreObject, which returns a manager to close and
// fills in the store, then checks the file names and the privilege before a status is reported or
// a file touched. A TStoreUse holds the open manager: the normal path closes it explicitly, so
// that a failing close is seen, and an exception leaves it to the destructor. Status calls frame
// the work with 0 before, 2 on success and 1 otherwise; a copy within one store makes none here. A
// copy between stores streams the file through one memory buffer, chunk by chunk, with progress
// that can stop it.
constexpr int32_t kCopyChunk = 65536;

// Runs a status report inside a catch block and swallows what it throws, so that the caller's
// throw still raises the original failure.
template <class TReport>
void ReportFailure(TReport&& Report) {
  try {
    Report();
  } catch (...) {
  }
}

// Closes one use of a store manager when the operation ends; a failing close
// never replaces the operation's own failure.
class TStoreUse {
 public:
  explicit TStoreUse(TZQBStoreManager* Manager) : FManager(Manager) {}
  ~TStoreUse() {
    if (FManager == nullptr) return;
    try {
      FManager->Close(false);
    } catch (...) {
    }
  }
  TStoreUse(const TStoreUse&) = delete;
  TStoreUse& operator=(const TStoreUse&) = delete;
  // Closes now, letting the close's failure reach the caller.
  void Close() {
    TZQBStoreManager* manager = FManager;
    // Cleared before the call, so that the destructor does not close a second time when this close
    // throws. The pointer is not tested here, so Close may be called only once.
    FManager = nullptr;
    manager->Close(false);
  }

 private:
  TZQBStoreManager* FManager;
};

}  // namespace

void TZQBLocalSessionManager::RaiseStoreFileReadError(TZQBStore* Store,
                                                      const std::u16string& FileName) {
  RaiseStoreObjectError(Store, FormatMessageText(u"Error reading from the file %s", {FileName}));
  TZQBLocalSessionManager::RaiseStoreObjectError(
      Store, FormatMessageText(u"Error reading from the file %s", {FileName}));
}

void TZQBLocalSessionManager::RaiseStoreFileWriteError(TZQBStore* Store,
                                                       const std::u16string& FileName) {
  RaiseStoreObjectError(Store, FormatMessageText(u"Error writing to the file %s", {FileName}));
  TZQBLocalSessionManager::RaiseStoreObjectError(
      Store, FormatMessageText(u"Error writing to the file %s", {FileName}));
}

bool TZQBLocalSessionManager::CopyStoreFile(const std::u16string& SourceStoreName,
                                            const std::u16string& SourceFileName,
                                            const std::u16string& DestFileName,
                                            const std::u16string& DestStoreName) {
  const std::u16string text =
      FormatMessageText(u"COPY FILE %s TO %s", {SourceFileName, DestFileName});
  TZQBStore* sourceStore = nullptr;
  TStoreUse source(OpenStoreObject(SourceStoreName, ltShared, false, sourceStore));
  TZQBStoreManager& sourceManager = *GetStoreManager(sourceStore);
  sourceStore->CheckFileName(SourceFileName);
  // Reading the source is a use of its files as much as writing the
  // destination is.
  RequirePrivilege(sourceStore, ZQBPrivilegeSelect, text);
  // No destination store, or the same one in another letter case, means a copy within the source
  // store. It is not opened twice, but it needs the create privilege on top of the select
  // privilege.
  if (DestStoreName.empty() || EqualsIgnoreCase(DestStoreName, SourceStoreName)) {
    sourceStore->CheckFileName(DestFileName);
    RequirePrivilege(sourceStore, ZQBPrivilegeCreate, text);
    sourceManager.CopyFile(SourceFileName, DestFileName);
    // A local store's copy may have been cancelled through the progress
    // events: it is then reported as not completed.
    const auto* local = dynamic_cast<TZQBLocalStoreManager*>(&sourceManager);
    source.Close();
    // Other kinds of store manager offer no such flag, so their copy counts as completed once
    // CopyFile has returned.
    return local == nullptr || local->CopyCompleted();
  }
  TZQBStore* destStore = nullptr;
  // Declared after source, so unwinding closes the destination first, the same order as the
  // explicit closes at the end.
  TStoreUse dest(OpenStoreObject(DestStoreName, ltShared, false, destStore));
  TZQBStoreManager& destManager = *GetStoreManager(destStore);
  destStore->CheckFileName(DestFileName);
  RequirePrivilege(destStore, ZQBPrivilegeCreate, text);
  ReportCopyFileStatus(0, sourceStore, SourceFileName);
  bool completed = false;
  try {
    StartProgress();
    try {
      auto stream = std::make_unique<TZQBMemoryStream>(GetCharacterSet());
      stream->SetSize(kCopyChunk);
      const int64_t total = sourceManager.BeginReadFile(SourceFileName);
      try {
        int64_t copied = 0;
        bool proceed = true;
        // Outside the try that cancels the write: if the write cannot begin, only the read is
        // cancelled.
        destManager.BeginWriteFile(DestFileName);
        try {
          // A source of 0 bytes makes no pass, so the division by total below is never reached,
          // and the destination is begun and ended as an empty file.
          while (proceed && copied < total) {
            stream->Position(0);
            const int32_t read = sourceManager.ReadFile(*stream, kCopyChunk);
            // The source ended before the announced total. Without this check copied would stop
            // growing and the loop would not end.
            if (read <= 0) RaiseStoreFileReadError(sourceStore, SourceFileName);
            copied += read;
            // The percentage is worked out in 64 bits, as copied * 100 can exceed 32 bits long
            // before the file does. With a total of 163840 the passes copy 65536, 65536 and 32768
            // bytes and report 40, 80 and 100.
            proceed = CheckProgressInterval(int32_t(copied * 100 / total));
            // Reading and writing share the one buffer, so it is rewound before each. Only the
            // bytes just read are written, as the last chunk may be shorter than the buffer.
            stream->Position(0);
            if (destManager.WriteFile(*stream, read) != read)
              RaiseStoreFileWriteError(destStore, DestFileName);
          }
        } catch (...) {
          try {
            destManager.CancelWriteFile();
          } catch (...) {
          }
          throw;
        }
        // A cancelled copy keeps no destination file.
        if (proceed)
          destManager.EndWriteFile();
        else
          destManager.CancelWriteFile();
        completed = proceed;
      } catch (...) {
        // Failures of the write side arrive here too, after their own cancel, so an open read is
        // not left behind. A failing cancel must not replace the first error.
        try {
          sourceManager.CancelReadFile();
        } catch (...) {
        }
        throw;
      }
      sourceManager.EndReadFile();
    } catch (...) {
      EndProgress();
      throw;
    }
    EndProgress();
  } catch (...) {
    ReportFailure([&] { ReportCopyFileStatus(1, sourceStore, SourceFileName); });
    throw;
  }
  // A cancelled copy is not an exception: it reports 1, as a failure does, and the method returns
  // false.
  ReportCopyFileStatus(completed ? 2 : 1, sourceStore, SourceFileName);
  dest.Close();
  source.Close();
  return completed;
}

void TZQBLocalSessionManager::RenameStoreFile(const std::u16string& StoreName,
                                              const std::u16string& FileName,
                                              const std::u16string& NewFileName) {
  TZQBStore* store = nullptr;
  TStoreUse use(OpenStoreObject(StoreName, ltShared, false, store));
  TZQBStoreManager& manager = *GetStoreManager(store);
  store->CheckFileName(FileName);
  store->CheckFileName(NewFileName);
  // Checked before the first status call, so a refused rename reports no status at all.
  RequirePrivilege(store, ZQBPrivilegeAlter,
                   FormatMessageText(u"RENAME FILE %s IN STORE %s TO %s",
                                     {FileName, StoreName, NewFileName}));
  ReportRenameFileStatus(0, store, FileName);
  try {
    manager.RenameFile(FileName, NewFileName);
  } catch (...) {
    ReportFailure([&] { ReportRenameFileStatus(1, store, FileName); });
    throw;
  }
  ReportRenameFileStatus(2, store, FileName);
  // The success status is already out by now, so a failure of this close reaches the caller after
  // a reported 2.
  use.Close();
}

void TZQBLocalSessionManager::DeleteStoreFile(const std::u16string& StoreName,
                                              const std::u16string& FileName) {
  TZQBStore* store = nullptr;
  TStoreUse use(OpenStoreObject(StoreName, ltShared, false, store));
  TZQBStoreManager& manager = *GetStoreManager(store);
  store->CheckFileName(FileName);
  RequirePrivilege(store, ZQBPrivilegeDrop, FormatMessageText(u"DELETE FILE %s", {FileName}));
  ReportDeleteFileStatus(0, store, FileName);
  // Only the deletion itself is guarded: status 1 stands for a failed DeleteFile, not for a
  // failure of the name check, the privilege check or the close.
  try {
    manager.DeleteFile(FileName);
  } catch (...) {
    ReportFailure([&] { ReportDeleteFileStatus(1, store, FileName); });
    throw;
  }
  ReportDeleteFileStatus(2, store, FileName);
  use.Close();
}
