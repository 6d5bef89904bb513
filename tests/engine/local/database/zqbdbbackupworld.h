// The world of the backup and restore tests and benchmarks: a database of
// the local database tests' world whose session has one local store,
// "Backups" (the folder Backups of the world's scratch folder), and a
// progress that can ask to stop.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/catalog/zqbstores.h"
#include "engine/local/database/zqbstoremgr.h"
#include "tests/engine/local/database/zqblocaldbtxworld.h"

namespace zqbdbbackuptest {

using zqblocaldbtest::TDatabaseWorld;
using zqblocaldbtest::TSessionDouble;

class TStoreSessionDouble : public TZQBLocalStoreSession {
 public:
  explicit TStoreSessionDouble(TSessionDouble& Session) : FSession(Session) {}
  TZQBLockManager& ConfigLockManager() override { return FSession.ConfigLocks; }
  TZQBEngineManagerSettings& EngineSettings() override { return FSession.Settings; }
  void LogException(const std::exception&, int32_t) override {}
  void StartProgress() override {}
  void EndProgress() override {}
  bool SetProgress(int32_t) override { return true; }
  void ReportCopyFileStatus(int32_t, TZQBConfigObject*, const std::u16string&) override {}
  [[noreturn]] void RaiseStoreFileReadError(TZQBStore*, const std::u16string& FileName) override {
    throw EZQBException(1306, u"Error reading from the file " + FileName);
  }
  [[noreturn]] void RaiseStoreFileWriteError(TZQBStore*, const std::u16string& FileName) override {
    throw EZQBException(1306, u"Error writing to the file " + FileName);
  }

 private:
  TSessionDouble& FSession;
};

// The session with one store and a progress that can ask to stop.
class TBackupSessionDouble : public TSessionDouble {
 public:
  using TSessionDouble::TSessionDouble;
  TZQBLocalStoreManager* Store = nullptr;
  // Once the progress reaches this percent it asks to stop (-1: never).
  int32_t StopAtPercent = -1;
  // Called at every progress step with the percent.
  std::function<void(int32_t)> OnProgress;
  TZQBLocalStoreManager* OpenLocalStore(const std::u16string&, TZQBLockType LockType) override {
    Store->Open(LockType);
    return Store;
  }
  void CloseLocalStore(TZQBLocalStoreManager* AStore) override { AStore->Close(false); }
  bool CheckProgressInterval(int32_t Percent) override {
    if (OnProgress) OnProgress(Percent);
    return StopAtPercent < 0 || Percent < StopAtPercent;
  }
};

// One database Name of World, its session and the store "Backups" (the
// folder Backups of World).
struct TBackupDatabase {
  TBackupDatabase(TDatabaseWorld& World, const std::u16string& Name)
      : TBackupDatabase(World, Name, World.Files) {}
  // The same over another file manager (a child process's own).
  TBackupDatabase(TDatabaseWorld& World, const std::u16string& Name, TZQBFileManager& Files)
      : Entry(&Configured.Config, nullptr),
        Session(Configured.Config, Files, World.Folder.Path()),
        Store(&Configured.Config),
        StoreSession(Session),
        StoreManager(&Store, &Files, &StoreSession) {
    Entry.SetName(Name);
    Entry.SetPath(World.Folder.Path() + Name);
    Store.SetName(u"Backups");
    Store.SetPath(World.Folder.Path() + u"Backups");
    Session.Store = &StoreManager;
    Manager = std::make_unique<TZQBLocalDatabaseManager>(&Entry, &Files, &Session, true);
  }
  ~TBackupDatabase() { Manager.reset(); }
  TZQBLocalDatabaseManager& Db() { return *Manager; }

  zqbcatalogtest::TSessionConfig Configured;
  TZQBDatabaseContainer Entry;
  TBackupSessionDouble Session;
  TZQBStore Store;
  TStoreSessionDouble StoreSession;
  TZQBLocalStoreManager StoreManager;
  std::unique_ptr<TZQBLocalDatabaseManager> Manager;
};

}  // namespace zqbdbbackuptest
