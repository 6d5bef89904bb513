// The world of the session tests: an engine on a scratch folder, local
// sessions on it, and doubles of the database and store managers the session
// makes through its manager factory (they record what the session asked of
// them). Password hashes use few iterations to keep logins fast.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbusers.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/local/session/zqbconfigmgr.h"
#include "engine/local/session/zqblocalsession.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqbenginemgr.h"
#include "engine/services/zqblogmgr.h"
#include "engine/services/zqbstoremgr.h"
#include "platform/zqbpltext.h"
#include "tests/platform/zqbtestfolder.h"

namespace zqbsessiontest {

inline std::string U8(const std::u16string& Text) { return zqbpl::Utf16ToUtf8(Text); }
inline std::u16string U16(const std::string& Text) { return zqbpl::Utf8ToUtf16(Text); }

// Both halves of a login use this value: NewSession puts it in the session's settings and
// AdminSession logs in with it, so they can't drift apart.
inline constexpr char16_t kAdminPassword[] = u"admin secret";

// What the doubles saw, in order ("open D 1", "drop D", ...).
struct TManagerLog {
  std::vector<std::string> Calls;
  // Makes TDoubleDatabase::Open throw error 300. The attempt is logged first, so a test can still
  // see it.
  bool FailDatabaseOpen = false;
  // Makes DropDatabase throw error 101 after its "drop" entry is logged.
  bool FailDatabaseDrop = false;
  // The database operations answer this (false: cancelled).
  bool OperationsComplete = true;
  // The files of the store doubles by store and name, and their traffic.
  std::map<std::pair<std::u16string, std::u16string>, std::string> Files;
  // Counts ReadFile calls, not bytes: a call that returns 0 at the end of a file counts too.
  int32_t Reads = 0;
  int32_t Writes = 0;
  // Compares whole entries: after "open D 1" was logged, Has("open D") is false.
  bool Has(const std::string& Call) const {
    for (const auto& c : Calls)
      if (c == Call) return true;
    return false;
  }
};

// Stands in for a database manager with no files behind it. It copies the container's path and
// name when made, so a later rename of the container doesn't show in its log entries. It keeps a
// reference to the factory's log and a pointer to the container, and both have to outlive their
// use here.
class TDoubleDatabase : public TZQBDatabaseManager {
 public:
  TDoubleDatabase(TZQBDatabaseContainer* Container, TManagerLog& Log)
      : Path(Container->Path()),
        FName(Container->Name()),
        FLog(Log),
        FContainer(Container),
        FCatalog(std::make_unique<TZQBCatalog>(Container->Config())) {}
  // An empty catalogue stands for the database's while the session asks
  // for it (renames and drops of users walk every catalogue).
  void Attach() { FContainer->SetCatalog(FCatalog.get()); }
  // Clears the container's pointer but keeps the catalogue, so a later Attach shows the same
  // object with its changes. The pair isn't counted: one Detach ends however many Attach calls
  // came before.
  void Detach() { FContainer->SetCatalog(nullptr); }
  void Open(TZQBLockType LockType) override {
    FLog.Calls.push_back("open " + U8(FName) + " " + std::to_string(int(LockType)));
    // Thrown before Uses is raised, so a failed open leaves no use behind to be closed.
    if (FLog.FailDatabaseOpen) throw EZQBException(300, u"Cannot lock the database " + FName);
    ++Uses;
    TZQBDatabaseManager::Open(LockType);
  }
  // Logs every call but closes the base manager on the last use or when forced. After two opens,
  // the first Close(false) takes Uses from 2 to 1 and stops there; the second reaches 0 and closes
  // the base.
  void Close(bool ForceClose) override {
    FLog.Calls.push_back("close " + U8(FName));
    if (ForceClose || --Uses <= 0) {
      // A forced close skips the decrement, and a close without an open would leave -1; both end
      // at 0, so the next open counts from 1.
      Uses = 0;
      TZQBDatabaseManager::Close(ForceClose);
    }
  }
  // Tables and statements don't exist here: this and the Prepare methods give null, so the Free
  // methods have nothing to delete and just clear the caller's pointer.
  TZQBCursor* OpenTable(const std::u16string&, const std::u16string&, bool, bool) override {
    return nullptr;
  }
  TZQBStatementManager* PrepareStatement(const std::u16string&) override { return nullptr; }
  TZQBProcedureManager* PrepareProcedure(const std::u16string&) override { return nullptr; }
  TZQBScriptManager* PrepareScript(const std::u16string&) override { return nullptr; }
  void FreeStatementManager(TZQBStatementManager*& M) override { M = nullptr; }
  void FreeProcedureManager(TZQBProcedureManager*& M) override { M = nullptr; }
  void FreeScriptManager(TZQBScriptManager*& M) override { M = nullptr; }
  // Transactions do nothing and leave no log entry, so a test can't observe them through Calls.
  void StartTransaction(const TZQBStringsArray&, int32_t) override {}
  void Commit(bool, bool) override {}
  void Rollback() override {}

  const std::u16string& DatabaseName() const { return FName; }
  std::u16string Path;
  int32_t Uses = 0;
  // What DatabasePathExists answers. It starts false and nothing here changes it, not even Open; a
  // test sets it.
  bool Exists = false;

 private:
  std::u16string FName;
  TManagerLog& FLog;
  TZQBDatabaseContainer* FContainer;
  // Owned here, while the container merely borrows the pointer between Attach and Detach.
  std::unique_ptr<TZQBCatalog> FCatalog;
};

// Its files live in TManagerLog::Files under the store's name, not in this object, so they survive
// its destruction and are shared by doubles of the same store. Reading and writing keep separate
// state, so one read and one write can be in progress together.
class TDoubleStore : public TZQBStoreManager {
 public:
  TDoubleStore(TZQBStore* Store, TManagerLog& Log) : FName(Store->Name()), FLog(Log) {}
  // Writes to the log while being destroyed, so the factory that holds the log must go after the
  // stores.
  ~TDoubleStore() override { FLog.Calls.push_back("free store " + U8(FName)); }
  void Open(TZQBLockType LockType) override {
    FLog.Calls.push_back("open store " + U8(FName) + " " + std::to_string(int(LockType)));
    TZQBStoreManager::Open(LockType);
  }
  void Close(bool ForceClose) override {
    FLog.Calls.push_back("close store " + U8(FName));
    TZQBStoreManager::Close(ForceClose);
  }
  void RefreshFiles(const std::u16string&) override {}
  // Returns the file's full size and rewinds to its start. A name not in Files makes at() throw
  // std::out_of_range.
  int64_t BeginReadFile(const std::u16string& File) override {
    FReading = File;
    FReadAt = 0;
    return int64_t(FLog.Files.at({FName, File}).size());
  }
  int32_t ReadFile(TZQBMemoryStream& Dest, int32_t Bytes) override {
    ++FLog.Reads;
    const std::string& data = FLog.Files.at({FName, FReading});
    // Caps the request at what is left: a 10-byte file read 4 bytes at a time gives 4, 4, 2 and
    // then 0.
    const int32_t n = std::min<int32_t>(Bytes, int32_t(data.size() - FReadAt));
    Dest.Write(data.data() + FReadAt, n);
    FReadAt += size_t(n);
    return n;
  }
  void CancelReadFile() override { FLog.Calls.push_back("cancel read"); }
  void EndReadFile() override { FLog.Calls.push_back("end read"); }
  // Starts an empty buffer; a file already stored under this name stays as it was until
  // EndWriteFile.
  void BeginWriteFile(const std::u16string& File) override {
    FWriting = File;
    FWritten.clear();
  }
  int32_t WriteFile(TZQBMemoryStream& Source, int32_t Bytes) override {
    ++FLog.Writes;
    std::string chunk(size_t(Bytes), '\0');
    const int32_t n = Source.Read(chunk.data(), Bytes);
    // Appends the n bytes the stream delivered, not the whole chunk, whose tail would otherwise
    // add zero bytes to the file.
    FWritten.append(chunk, 0, size_t(n));
    return n;
  }
  // Needs no cleanup: the buffer never reached Files, and the next BeginWriteFile clears it.
  void CancelWriteFile() override { FLog.Calls.push_back("cancel write"); }
  // The one step that makes written data visible, replacing any file of that name. With no
  // WriteFile before it, an empty file is stored.
  void EndWriteFile() override {
    FLog.Calls.push_back("end write");
    FLog.Files[{FName, FWriting}] = FWritten;
  }
  void CopyFile(const std::u16string& From, const std::u16string& To) override {
    // The right side is evaluated first, so a missing source throws before operator[] can create
    // an empty entry for To.
    FLog.Files[{FName, To}] = FLog.Files.at({FName, From});
  }
  void RenameFile(const std::u16string& From, const std::u16string& To) override {
    FLog.Files[{FName, To}] = FLog.Files.at({FName, From});
    FLog.Files.erase({FName, From});
  }
  void DeleteFile(const std::u16string& File) override {
    // erase returns the number of entries removed, so 0 means the file wasn't there. This is a
    // plain runtime_error, which ErrorCodeOf would report as -1 and not as an engine code.
    if (FLog.Files.erase({FName, File}) == 0) throw std::runtime_error("no such file");
  }

 private:
  std::u16string FName;
  TManagerLog& FLog;
  std::u16string FReading;
  size_t FReadAt = 0;
  std::u16string FWriting;
  std::string FWritten;
};

// Hands the session doubles in place of the local managers and records its requests in Log. The
// doubles hold references to that Log, so the factory must outlive them.
class TDoubleFactory : public TZQBLocalManagerFactory {
 public:
  TManagerLog Log;

  // The new double isn't kept here, so the factory never frees it.
  TZQBDatabaseManager* CreateDatabaseManager(TZQBDatabaseContainer* Container, TZQBFileManager&,
                                             TZQBLocalSessionManager&,
                                             bool CreateSchemaInformation) override {
    Log.Calls.push_back("create " + U8(Container->Name()) + (CreateSchemaInformation ? " info" : ""));
    return new TDoubleDatabase(Container, Log);
  }
  std::u16string GetDatabasePath(TZQBDatabaseManager& M) override { return Db(M).Path; }
  bool DatabasePathExists(TZQBDatabaseManager& M) override { return Db(M).Exists; }
  void DropDatabase(TZQBDatabaseManager& M, bool KeepContents) override {
    Log.Calls.push_back("drop " + U8(Db(M).DatabaseName()) + (KeepContents ? " keep" : ""));
    if (Log.FailDatabaseDrop) throw EZQBException(101, u"The folder cannot be deleted");
  }
  void ResetPreparedManagers(TZQBDatabaseManager& M) override {
    Log.Calls.push_back("reset prepared " + U8(Db(M).DatabaseName()));
  }
  void ResetCursors(TZQBDatabaseManager& M) override {
    Log.Calls.push_back("reset cursors " + U8(Db(M).DatabaseName()));
  }
  void InformationTablesChanged(TZQBDatabaseManager& M) override {
    Log.Calls.push_back("information " + U8(Db(M).DatabaseName()));
  }
  // Attaches the catalogue without a log entry, unlike the update calls below.
  void BeginReadCatalog(TZQBDatabaseManager& M) override { Db(M).Attach(); }
  void EndReadCatalog(TZQBDatabaseManager& M) override { Db(M).Detach(); }
  void BeginUpdateCatalog(TZQBDatabaseManager& M) override {
    Log.Calls.push_back("begin update " + U8(Db(M).DatabaseName()));
    Db(M).Attach();
  }
  void EndUpdateCatalog(TZQBDatabaseManager& M) override {
    Log.Calls.push_back("end update " + U8(Db(M).DatabaseName()));
    Db(M).Detach();
  }
  // Differs from EndUpdateCatalog in the logged word alone: changes made to the double's catalogue
  // are not undone.
  void CancelUpdateCatalog(TZQBDatabaseManager& M) override {
    Log.Calls.push_back("cancel update " + U8(Db(M).DatabaseName()));
    Db(M).Detach();
  }
  void ReinitializeCatalog(TZQBDatabaseManager& M) override {
    Log.Calls.push_back("reinitialize " + U8(Db(M).DatabaseName()));
  }
  // Shared body of the database operations: logs the request, as in "backup D", and returns the
  // answer the test chose in OperationsComplete.
  bool Operation(TZQBDatabaseManager& M, const std::string& What) {
    Log.Calls.push_back(What + " " + U8(Db(M).DatabaseName()));
    return Log.OperationsComplete;
  }
  bool BackupDatabase(TZQBDatabaseManager& M, const std::u16string&, const std::u16string&,
                      const TZQBStringsArray&, const std::u16string&, int32_t, bool, bool,
                      bool) override {
    return Operation(M, "backup");
  }
  bool RestoreDatabase(TZQBDatabaseManager& M, const std::u16string&, const std::u16string&,
                       const TZQBStringsArray&, bool, bool, bool) override {
    return Operation(M, "restore");
  }
  bool CompareDatabase(TZQBDatabaseManager& M, TZQBDatabaseManager& Target, char16_t) override {
    // The target's name comes first, because Operation appends the source's: comparing A to B logs
    // "compare to B A".
    return Operation(M, "compare to " + U8(Db(Target).DatabaseName()));
  }
  bool PublishDatabase(TZQBDatabaseManager& M, const TZQBStringsArray&, int32_t) override {
    return Operation(M, "publish");
  }
  bool UnpublishDatabase(TZQBDatabaseManager& M, const TZQBStringsArray&) override {
    return Operation(M, "unpublish");
  }
  bool SaveDatabaseUpdates(TZQBDatabaseManager& M, const std::u16string&, const std::u16string&,
                           const TZQBStringsArray&, bool, const std::u16string&, int32_t,
                           bool) override {
    return Operation(M, "save updates");
  }
  bool LoadDatabaseUpdates(TZQBDatabaseManager& M, const std::u16string&, const std::u16string&,
                           const TZQBStringsArray&, int32_t) override {
    return Operation(M, "load updates");
  }
  TZQBStoreManager* CreateStoreManager(TZQBStore* Store, TZQBFileManager&,
                                       TZQBLocalSessionManager&) override {
    Log.Calls.push_back("create store " + U8(Store->Name()));
    return new TDoubleStore(Store, Log);
  }
  void DropStore(TZQBStoreManager&, bool KeepContents) override {
    // The store's name is not part of the entry, so drops of different stores look alike in the
    // log.
    Log.Calls.push_back(std::string("drop store") + (KeepContents ? " keep" : ""));
  }

  // An unchecked cast: a manager passed to this factory must be one its CreateDatabaseManager
  // made.
  static TDoubleDatabase& Db(TZQBDatabaseManager& M) { return static_cast<TDoubleDatabase&>(M); }
};

// The engine of this process on the scratch folder.
inline std::unique_ptr<TZQBEngineManager> OpenEngine(const std::string& Folder) {
  // A free function, not a setting of the engine made next, so its effect isn't limited to that
  // engine.
  SetUserPasswordHashIterations(1);
  auto engine = std::make_unique<TZQBEngineManager>();
  engine->Settings().SetConfigPath(U16(Folder));
  engine->Open();
  return engine;
}

// A fixture with one engine on a scratch folder and sessions on it.
class TSessionTest : public TScratchFolderTest {
 protected:
  TSessionTest() : TScratchFolderTest("zqbsess") {}

  void SetUp() override {
    // The base goes first because the engine needs the scratch folder's path.
    TScratchFolderTest::SetUp();
    Engine = OpenEngine(Folder());
  }
  void TearDown() override {
    // Sessions hold a raw pointer to the engine, so they go before it, and the engine goes before
    // the folder it works on. The factory is still alive here to log what the sessions close.
    Sessions.clear();
    Engine.reset();
    TScratchFolderTest::TearDown();
  }
  std::string Folder() const { return Path(""); }

  // A new session with the world's factory and the administrator password.
  template <class TSession = TZQBLocalSessionManager>
  TSession& NewSession() {
    auto session = std::make_unique<TSession>(Engine.get(), false, true);
    // Set before the session is opened, so the managers it makes are doubles.
    session->SetManagerFactory(&Factory);
    session->Settings().SetAdministratorPassword(kAdminPassword);
    // Taken before the move empties the pointer. The session stays at its heap address when the
    // vector grows, so the reference holds until TearDown clears Sessions.
    TSession& result = *session;
    Sessions.push_back(std::move(session));
    return result;
  }
  template <class TSession = TZQBLocalSessionManager>
  TSession& OpenSession(const std::u16string& Name = u"S") {
    // Leaves the session open but not logged in; AdminSession adds the login.
    TSession& session = NewSession<TSession>();
    session.Open(u"host:1", Name, u"test session");
    return session;
  }
  TZQBLocalSessionManager& AdminSession(const std::u16string& Name = u"Admin") {
    TZQBLocalSessionManager& session = OpenSession(Name);
    session.Login(u"Administrator", kAdminPassword);
    return session;
  }

  // Every event of the configuration's log, read through Session's log.
  struct TEvent {
    int32_t Category;
    int32_t FunctionCode;
    int32_t ErrorCode;
    std::u16string Description;
    std::u16string UserName;
    std::u16string Function;
  };
  static std::vector<TEvent> ReadLog(TZQBLocalSessionManager& Session) {
    std::vector<TEvent> events;
    TZQBLogManager& log = *Session.LogManager();
    TZQBLogEvent event(&log);
    log.BeginRead();
    // One event object is refilled at every step, so its fields are copied out. An empty log makes
    // First return false and gives an empty vector.
    for (bool more = log.First(event); more; more = log.Next(event))
      events.push_back({event.Category, event.FunctionCode, event.ErrorCode, event.Description,
                        event.UserName, event.FunctionName()});
    log.EndRead();
    return events;
  }

  std::unique_ptr<TZQBEngineManager> Engine;
  TDoubleFactory Factory;
  // Declared last, so destroyed first: even without TearDown the sessions would go before the
  // factory and engine they point to.
  std::vector<std::unique_ptr<TZQBLocalSessionManager>> Sessions;
};

// The code of the engine error Body raises; 0 when none, -1 for another
// exception.
inline int32_t ErrorCodeOf(const std::function<void()>& Body, std::u16string* Message = nullptr) {
  try {
    Body();
  } catch (const EZQBException& E) {
    // Written for engine errors only; otherwise the caller's string keeps its old value.
    if (Message != nullptr) *Message = E.ErrorMsg();
    return E.ErrorCode();
  } catch (...) {
    return -1;
  }
  return 0;
}

}  // namespace zqbsessiontest
