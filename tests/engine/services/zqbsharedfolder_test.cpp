// Two processes on one configuration folder. Each process opens its own engine
// (TZQBEngineManager, whose plain OS file manager shares files with other
// processes), registers a session with it and meets the other process in the
// configuration's lock file, configuration file and log file through the real
// lock, configuration-object and log managers:
//   - each session takes its own slot byte in the lock file;
//   - an update in one process is seen by the other through the update counter;
//   - both append to one ring log and read every stored event back in order;
//   - kill -9 of a process frees its slot and its locks for the other;
//   - locks conflict exactly at the offsets of the lock-file map, between the
//     sessions of one engine (one handle), between two engines of one process
//     (two handles) and between processes;
//   - a lock wait ends in error 300 after the object's time-out.
//
// The second process is a forked peer that runs commands sent through a pipe
// and answers each with one line; it is forked before the test's own process
// opens any file, so it shares no open file with it. Every wait on the pipe is
// bounded; a peer that is still running when its test ends is killed and
// reaped, and a peer whose parent is gone sees the end of its pipe and exits.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/services/zqbenginemgr.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbfilemgr.h"
#include "engine/services/zqblockmgr.h"
#include "engine/services/zqblogmgr.h"
#include "engine/services/zqbobjmgr.h"
#include "platform/zqbpltext.h"
#include "platform/zqbplthread.h"
#include "platform/zqbpltime.h"
#include "tests/engine/services/zqbplainlog.h"
#include "tests/engine/services/zqbstubsession.h"
#include "tests/support/zqbthreadwait.h"

namespace {

// The engine manager's sessions and the lock manager name one lock type: this
// file includes both, which only compiles while every declaration of the type
// agrees (it once did not: one byte in the session and database managers, 32
// bits in the lock manager, two different types in one program).
static_assert(std::is_same_v<std::underlying_type_t<TZQBLockType>, int32_t>);

// Lock waits of the doubles: long enough for the other process to answer a
// command, short enough to bound a test that goes wrong.
constexpr int32_t kLockWait = 3000;
// Bounds of the pipe waits (milliseconds): a peer on a loaded machine may
// take seconds to answer.
constexpr int kReplyWait = 30000;
constexpr int kPeerIdleWait = 20000;

std::string U8(const std::u16string& Text) { return zqbpl::Utf16ToUtf8(Text); }
std::u16string U16(const std::string& Text) { return zqbpl::Utf8ToUtf16(Text); }

// ---- Doubles of the objects and managers that later subsystems derive ------------

// The engine session of the configuration's owner; it keeps its lock slot.
class TTestSession : public zqbtest::TStubSession<TZQBEngineSessionManager> {
 public:
  explicit TTestSession(TZQBEngineManager* Engine) : TStubSession(Engine, true) {
    SetReleaseLockOnFree(true);
  }
  int32_t LockSlot = 0;
  bool SessionChecked = false;

};

struct TRegion {
  int32_t Offset = 0;
  int32_t Range = 0;
};

// A lockable object with given regions (the configuration, users, jobs,
// stores, modules, or a probe); its stored form is a text.
class TTestObject : public TZQBLockableConfigObject {
 public:
  TTestObject(std::u16string ATypeName, std::u16string AName) : FTypeName(std::move(ATypeName)) {
    SetName(AName);
  }
  std::map<TZQBLockType, TRegion> Regions;
  int32_t Timeout = kLockWait;  // -1: the engine's default time-outs
  std::u16string Payload;
  bool Modified = false;
  int32_t LoadCount = 0;

  std::u16string GetTypeName() const override { return FTypeName; }
  int32_t GetConfigCharacterSet() const override { return 1; }
  bool GetModified() const override { return Modified; }
  void SetModified(bool Value) override { Modified = Value; }
  void Save(TZQBMemoryStream& Stream, bool) override { Stream.WriteString(Payload); }
  void Load(TZQBMemoryStream& Stream) override {
    ++LoadCount;
    Payload.clear();
    Stream.ReadString(Payload);
  }
  void Validate() override {}
  void Reset() override {}
  int32_t GetLockSpaceOffset(TZQBLockType T) const override { return Find(T).Offset; }
  int32_t GetLockSpaceRange(TZQBLockType T) const override { return Find(T).Range; }
  int32_t GetLockIndex(TZQBLockType) const override { return -1; }
  int32_t GetLockTimeout(TZQBLockType T) const override {
    return Timeout >= 0 ? Timeout : TZQBLockableConfigObject::GetLockTimeout(T);
  }

 private:
  TRegion Find(TZQBLockType T) const {
    const auto it = Regions.find(T);
    return it == Regions.end() ? TRegion{} : it->second;
  }
  std::u16string FTypeName;
};

// The configuration's log: the engine's log regions, bounded waits.
class TTestLog : public zqblocktest::TPlainLog {
 public:
  TTestLog() : TPlainLog(1) {}
  int32_t GetLockTimeout(TZQBLockType) const override { return kLockWait; }
};

// The configuration folder and file names come from the engine's settings.
std::u16string ConfigFile(TZQBEngineManager& Engine, const std::u16string& Extension) {
  return Engine.Settings().ConfigPath() + Engine.Settings().ConfigName() + Extension;
}

class TTestLockManager : public TZQBLockManager {
 public:
  TTestLockManager(TZQBLockableConfigObject* Object, TZQBEngineManager& AEngine,
                   TTestSession& ASession)
      : TZQBLockManager(Object, &AEngine.GetConfigFileManager(false)),
        FEngine(AEngine),
        FSession(ASession) {}
  ~TTestLockManager() override {
    try {
      Close();
    } catch (...) {
    }
  }
  std::u16string GetFullFileName() override {
    return ConfigFile(FEngine, FEngine.Settings().LockExtension());
  }
  int32_t GetSessionLockSlot() override { return FSession.LockSlot; }
  void SetSessionLockSlot(int32_t Value) override { FSession.LockSlot = Value; }
  bool GetSessionChecked() override { return FSession.SessionChecked; }
  void SetSessionChecked(bool Value) override { FSession.SessionChecked = Value; }
  int32_t GetReadWriteLockCount() override { return ZQBLockMap::ConfigReadWriteLockCount; }

 private:
  TZQBEngineManager& FEngine;
  TTestSession& FSession;
};

// The configuration file, enciphered with the engine's password digest.
class TTestConfigFileManager : public TZQBConfigObjectManager {
 public:
  TTestConfigFileManager(TZQBLockableConfigObject* Object, TZQBLockManager* Locks,
                         TZQBEngineManager& AEngine)
      : TZQBConfigObjectManager(Object, Locks, &AEngine.GetConfigFileManager(false)),
        FEngine(AEngine) {}
  ~TTestConfigFileManager() override {
    try {
      Close();
    } catch (...) {
    }
  }
  std::u16string GetFullFileName() override {
    return ConfigFile(FEngine, FEngine.Settings().ConfigExtension());
  }
  std::u16string GetFullBackupCopyFileName() override { return GetFullFileName() + u".Old"; }
  const TZQBDigest& GetEngineSignatureDigest() override {
    return FEngine.Settings().SignatureDigest();
  }
  bool ValidateSignature(const TZQBDigest& Digest) override {
    return FEngine.Settings().ValidateSignature(Digest);
  }
  bool GetEngineEncrypted() override { return true; }
  const TZQBDigest& GetEnginePasswordDigest() override {
    return FEngine.Settings().EncryptionPasswordDigest();
  }

 private:
  TZQBEngineManager& FEngine;
};

class TTestLogManager : public TZQBLogManager {
 public:
  TTestLogManager(TZQBLog* Log, TZQBLockManager* Locks, TZQBEngineManager& AEngine)
      : TZQBLogManager(Log, Locks, &AEngine.GetConfigFileManager(false)), FEngine(AEngine) {}
  ~TTestLogManager() override { Close(); }
  std::u16string GetFullFileName() override {
    return ConfigFile(FEngine, FEngine.Settings().LogExtension());
  }

 private:
  TZQBEngineManager& FEngine;
};

// Ring of 8 Unicode records.
constexpr int32_t kRingRecords = 8;
constexpr int32_t kRingSize = 4 + kRingRecords * 1024;

// An engine of one process on the configuration folder.
std::unique_ptr<TZQBEngineManager> OpenEngine(const std::u16string& Folder) {
  auto engine = std::make_unique<TZQBEngineManager>();
  engine->Settings().SetConfigPath(Folder);
  engine->Open();
  return engine;
}

// One session on the configuration: its lock file, configuration file and log.
class TConfigSession {
 public:
  explicit TConfigSession(TZQBEngineManager& Engine)
      : Session(&Engine),
        Configuration(u"configuration", u"Test"),
        Locks(&Configuration, Engine, Session),
        ConfigFiles(&Configuration, &Locks, Engine),
        Logs(&Log, &Locks, Engine),
        FProbe(u"probe", u"Probe") {
    using namespace ZQBLockMap;
    Configuration.Regions[ltTransaction] = {ConfigTransactionOffset, 1};
    Configuration.Regions[ltRead] = {ConfigReadWriteOffset, RegionRange};
    Configuration.Regions[ltWrite] = {ConfigReadWriteOffset, RegionRange};
    Configuration.Payload = u"v1";
    ConfigFiles.Initialize();
    Logs.SetMaximumFileSize(kRingSize);
  }
  TConfigSession(const TConfigSession&) = delete;
  TConfigSession& operator=(const TConfigSession&) = delete;

  // Lock file, configuration file (created with "v1" when missing), log.
  void Open() {
    Locks.Open();
    ConfigFiles.Open();
    Logs.Open();
  }
  void Close() {
    Logs.Close();
    ConfigFiles.Close();
    Locks.Close();
  }
  int32_t Slot() const { return Session.LockSlot; }

  // "config", "log", or "user:k", "job:k", "store:k", "module:k" (made on
  // first use with the map's shared and exclusive region).
  TZQBLockableConfigObject& Object(const std::string& Name) {
    if (Name == "config") return Configuration;
    if (Name == "log") return Log;
    auto& slot = FOthers[Name];
    if (!slot) {
      const size_t colon = Name.find(':');
      const std::string kind = Name.substr(0, colon);
      const int32_t k = std::stoi(Name.substr(colon + 1));
      int32_t offset = 0;
      if (kind == "user") offset = ZQBLockMap::UserOffset(k);
      if (kind == "job") offset = ZQBLockMap::JobOffset(k);
      if (kind == "store") offset = ZQBLockMap::StoreOffset(k);
      if (kind == "module") offset = ZQBLockMap::ModuleOffset(k);
      slot = std::make_unique<TTestObject>(U16(kind), U16(Name));
      slot->Timeout = -1;  // the engine's 1,000 ms for shared and exclusive
      slot->Regions[ltShared] = {offset, ZQBLockMap::RegionRange};
      slot->Regions[ltExclusive] = {offset, ZQBLockMap::RegionRange};
    }
    return *slot;
  }

  // Whether no other session holds a byte of the range: an exclusive lock on
  // it through this session's lock manager, taken and released at once.
  bool Free(int32_t Offset, int32_t Length) {
    FProbe.Regions[ltExclusive] = {Offset, Length};
    FProbe.Timeout = 0;
    try {
      Locks.LockObject(&FProbe, ltExclusive);
    } catch (const EZQBException& E) {
      if (E.ErrorCode() != 300) throw;
      return false;
    }
    Locks.UnlockObject(&FProbe, ltExclusive);
    return true;
  }

  // A read of the configuration: the payload as it is now in the file.
  std::u16string Read() {
    ConfigFiles.BeginRead();
    ConfigFiles.EndRead();
    return Configuration.Payload;
  }
  void Update(const std::u16string& Payload) {
    ConfigFiles.BeginUpdate();
    Configuration.Payload = Payload;
    Configuration.Modified = true;
    ConfigFiles.EndUpdate();
  }

  void Append(int32_t Code, const std::u16string& ProcessName) {
    TZQBLogEvent event(&Logs);
    event.Category = lcError;
    event.ErrorCode = Code;
    event.Description = u"event " + U16(std::to_string(Code));
    event.ProcessName = ProcessName;
    event.SessionID = Session.Handle();
    Logs.LogEvent(event);
  }
  // Every stored event's error code, oldest first; a record whose description
  // does not belong to its code reads as -1.
  std::vector<int32_t> ReadLog() {
    std::vector<int32_t> codes;
    TZQBLogEvent event(&Logs);
    Logs.BeginRead();
    try {
      for (bool more = Logs.First(event); more; more = Logs.Next(event)) {
        const bool sound = event.Description == u"event " + U16(std::to_string(event.ErrorCode));
        codes.push_back(sound ? event.ErrorCode : -1);
      }
    } catch (...) {
      Logs.EndRead();
      throw;
    }
    Logs.EndRead();
    return codes;
  }

  TTestSession Session;
  TTestObject Configuration;
  TTestLog Log;
  TTestLockManager Locks;
  TTestConfigFileManager ConfigFiles;
  TTestLogManager Logs;

 private:
  TTestObject FProbe;
  std::map<std::string, std::unique_ptr<TTestObject>> FOthers;
};

TZQBLockType LockTypeOf(const std::string& Name) {
  if (Name == "shared") return ltShared;
  if (Name == "exclusive") return ltExclusive;
  if (Name == "read") return ltRead;
  if (Name == "write") return ltWrite;
  if (Name == "transaction") return ltTransaction;
  return ltNone;
}

std::string JoinCodes(const std::vector<int32_t>& Codes) {
  std::string text;
  for (int32_t code : Codes) text += (text.empty() ? "" : ",") + std::to_string(code);
  return text;
}

// The error code of what Action raises (0 when nothing), with the message.
int32_t ErrorCodeOf(const std::function<void()>& Action, std::string* Message = nullptr) {
  try {
    Action();
  } catch (const EZQBException& E) {
    if (Message) *Message = U8(E.Message());
    return E.ErrorCode();
  }
  return 0;
}

// ---- Pipes between the two processes -----------------------------------------------

// Lines through a pair of pipes; every receive is bounded.
class TChannel {
 public:
  TChannel() = default;
  TChannel(int ReadFd, int WriteFd) : FRead(ReadFd), FWrite(WriteFd) {}
  TChannel(const TChannel&) = delete;
  TChannel& operator=(const TChannel&) = delete;
  ~TChannel() { CloseAll(); }
  void CloseAll() {
    if (FRead >= 0) close(FRead);
    if (FWrite >= 0) close(FWrite);
    FRead = FWrite = -1;
  }

  bool Send(const std::string& Line) {
    const std::string text = Line + "\n";
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(FWrite, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }
  // One line within TimeoutMs; nothing on time-out or when the other end is gone.
  std::optional<std::string> Receive(int TimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    std::string line;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left < 0) return std::nullopt;
      pollfd p{FRead, POLLIN, 0};
      const int r = poll(&p, 1, int(left));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return std::nullopt;
      char c;
      const ssize_t n = read(FRead, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      if (c == '\n') return line;
      line += c;
    }
  }

 private:
  int FRead = -1;
  int FWrite = -1;
};

// The parent's ends of the pipes of every live peer, closed in each new child
// so that a peer sees the end of its pipe as soon as the parent is gone.
std::vector<int>& ParentEnds() {
  static std::vector<int> ends;
  return ends;
}

// The peer's side: runs one command and answers with one line.
class TPeerWorld {
 public:
  TPeerWorld(TChannel& AChannel, std::u16string AFolder)
      : FChannel(AChannel), FFolder(std::move(AFolder)) {}
  ~TPeerWorld() {
    FSession.reset();
    FEngine.reset();
  }

  std::string Run(const std::vector<std::string>& W) {
    const std::string& c = W[0];
    if (c == "open") {
      if (!FEngine) FEngine = OpenEngine(FFolder);
      if (!FSession) FSession = std::make_unique<TConfigSession>(*FEngine);
      FSession->Open();
      return "slot " + std::to_string(FSession->Slot());
    }
    if (!FSession) return "not open";
    TConfigSession& s = *FSession;
    if (c == "close") {
      s.Close();
      return "ok";
    }
    if (c == "lock") {
      const int32_t timeout = W.size() > 3 ? std::stoi(W[3]) : -1;
      return s.Locks.LockObject(&s.Object(W[1]), LockTypeOf(W[2]), timeout) ? "true" : "false";
    }
    if (c == "unlock") {
      s.Locks.UnlockObject(&s.Object(W[1]), LockTypeOf(W[2]));
      return "ok";
    }
    if (c == "probe") return s.Free(std::stoi(W[1]), std::stoi(W[2])) ? "free" : "held";
    if (c == "timeout") {
      s.Configuration.Timeout = std::stoi(W[1]);
      return "ok";
    }
    if (c == "read") {
      const std::string body = U8(s.Read());
      return "counter " + std::to_string(s.ConfigFiles.UpdateCounter()) + " body " + body +
             " loads " + std::to_string(s.Configuration.LoadCount);
    }
    if (c == "begin-read") {
      s.ConfigFiles.BeginRead();
      return "ok";
    }
    if (c == "end-read") {
      s.ConfigFiles.EndRead();
      return "ok";
    }
    if (c == "update") {
      s.Update(U16(W[1]));
      return "counter " + std::to_string(s.ConfigFiles.UpdateCounter());
    }
    if (c == "begin-update") {
      s.ConfigFiles.BeginUpdate();
      s.Configuration.Payload = U16(W[1]);
      s.Configuration.Modified = true;
      return "ok";
    }
    if (c == "end-update") {
      // With "pause": stops inside the write (transaction and write locks
      // held, before the file is cut) until the parent says "go".
      if (W.size() > 1 && W[1] == "pause") {
        s.ConfigFiles.OnSaveConfigObject = [this](TZQBConfigObject*) {
          FChannel.Send("writing");
          if (FChannel.Receive(kPeerIdleWait) != "go") _exit(4);
        };
      }
      try {
        s.ConfigFiles.EndUpdate();
      } catch (...) {
        s.ConfigFiles.OnSaveConfigObject = nullptr;
        throw;
      }
      s.ConfigFiles.OnSaveConfigObject = nullptr;
      return "counter " + std::to_string(s.ConfigFiles.UpdateCounter());
    }
    if (c == "append") {
      const int32_t first = std::stoi(W[1]);
      const int32_t count = W.size() > 2 ? std::stoi(W[2]) : 1;
      for (int32_t i = 0; i < count; ++i) s.Append(first + i, u"peer");
      return "ok";
    }
    if (c == "log") return "codes " + JoinCodes(s.ReadLog());
    return "unknown " + c;
  }

 private:
  TChannel& FChannel;
  std::u16string FFolder;
  std::unique_ptr<TZQBEngineManager> FEngine;
  std::unique_ptr<TConfigSession> FSession;
};

[[noreturn]] void PeerMain(TChannel& Channel, const std::u16string& Folder) {
  int code = 0;
  try {
    auto world = std::make_unique<TPeerWorld>(Channel, Folder);
    for (;;) {
      const std::optional<std::string> line = Channel.Receive(kPeerIdleWait);
      if (!line) {
        code = 3;  // the parent is gone or silent
        break;
      }
      std::istringstream in(*line);
      std::vector<std::string> words;
      for (std::string w; in >> w;) words.push_back(w);
      if (words.empty()) continue;
      if (words[0] == "exit") {
        world.reset();  // closes the session and the engine first
        Channel.Send("bye");
        break;
      }
      std::string reply;
      try {
        reply = world->Run(words);
      } catch (const EZQBException& E) {
        reply = "err " + std::to_string(E.ErrorCode());
      } catch (const std::exception& E) {
        reply = std::string("exception ") + E.what();
      } catch (...) {
        reply = "exception";
      }
      if (!Channel.Send(reply)) {
        code = 5;
        break;
      }
    }
  } catch (...) {
    code = 2;
  }
  _exit(code);
}

// The parent's handle on a forked peer. Its destructor kills and reaps a peer
// that is still running, so a failed assertion never leaves one behind.
class TPeer {
 public:
  explicit TPeer(const std::u16string& Folder) {
    int down[2], up[2];
    if (pipe(down) != 0) return;
    if (pipe(up) != 0) {
      close(down[0]);
      close(down[1]);
      return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      for (int fd : ParentEnds()) close(fd);
      close(down[1]);
      close(up[0]);
      TChannel channel(down[0], up[1]);
      PeerMain(channel, Folder);
    }
    close(down[0]);
    close(up[1]);
    if (pid < 0) {
      close(down[1]);
      close(up[0]);
      return;
    }
    FPid = pid;
    FUp = up[0];
    FDown = down[1];
    FChannel = std::make_unique<TChannel>(FUp, FDown);
    ParentEnds().push_back(FUp);
    ParentEnds().push_back(FDown);
  }
  ~TPeer() {
    if (FPid > 0) Kill();
    Forget();
  }
  TPeer(const TPeer&) = delete;
  TPeer& operator=(const TPeer&) = delete;

  bool Running() const { return FPid > 0; }
  std::string Ask(const std::string& Command) {
    if (!FChannel || !FChannel->Send(Command)) return "<not sent>";
    return FChannel->Receive(kReplyWait).value_or("<no reply>");
  }
  bool Send(const std::string& Line) { return FChannel && FChannel->Send(Line); }
  std::string Receive() {
    return FChannel ? FChannel->Receive(kReplyWait).value_or("<no reply>") : "<no peer>";
  }
  // kill -9 and reap; true when it died of the signal.
  bool Kill() {
    if (FPid <= 0) return false;
    kill(FPid, SIGKILL);
    int status = 0;
    const bool reaped = waitpid(FPid, &status, 0) == FPid;
    FPid = 0;
    return reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  // Asks the peer to end; its exit code (0 = clean), -1 when it had to be killed.
  int Finish() {
    if (FPid <= 0) return -1;
    if (Ask("exit") != "bye") {
      Kill();
      return -1;
    }
    int status = 0;
    const bool reaped = waitpid(FPid, &status, 0) == FPid;
    FPid = 0;
    return reaped && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  void Forget() {
    auto& ends = ParentEnds();
    ends.erase(std::remove_if(ends.begin(), ends.end(),
                              [this](int Fd) { return Fd == FUp || Fd == FDown; }),
               ends.end());
    FChannel.reset();
  }

  pid_t FPid = 0;
  int FUp = -1, FDown = -1;  // the parent's ends, owned by FChannel
  std::unique_ptr<TChannel> FChannel;
};

// A fresh folder, removed at the end; Path ends with a separator.
class TScratchFolder {
 public:
  TScratchFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    FPath = std::filesystem::temp_directory_path() /
            ("zqbshared_" + std::to_string(getpid()) + "_" + info->name());
    std::filesystem::remove_all(FPath);
    std::filesystem::create_directories(FPath);
  }
  ~TScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  std::u16string Path() const { return U16(FPath.string() + "/"); }
  std::string NativePath(const std::string& Name) const { return (FPath / Name).string(); }

 private:
  std::filesystem::path FPath;
};

// A write to a peer that is gone fails with EPIPE instead of ending the test
// binary.
class TIgnoreSigPipe {
 public:
  TIgnoreSigPipe() { FOld = std::signal(SIGPIPE, SIG_IGN); }
  ~TIgnoreSigPipe() { std::signal(SIGPIPE, FOld); }

 private:
  void (*FOld)(int) = SIG_DFL;
};

class SharedFolderTest : public ::testing::Test {
 protected:
  // The folder and the peer come first: the peer is forked before this
  // process opens any file of the folder.
  TScratchFolder Folder;
  TIgnoreSigPipe SigPipe;
  TPeer Peer{Folder.Path()};

  void SetUp() override { ASSERT_TRUE(Peer.Running()); }
};

// Counts the tick-count readings of the thread that made it, which the
// engine's spinning lock waits make once per failed try; the ticks
// themselves are the real ones.
class TWaiterClock {
 public:
  TWaiterClock() {
    GWaiterTid = zqbpl::CurrentThreadId();
    GWaiterReads = 0;
    zqbpl::SetTickSourceForTest(&Tick);
  }
  ~TWaiterClock() { zqbpl::SetTickSourceForTest(nullptr); }
  TWaiterClock(const TWaiterClock&) = delete;
  TWaiterClock& operator=(const TWaiterClock&) = delete;
  int32_t Reads() const { return GWaiterReads.load(); }

 private:
  static uint32_t Tick() {
    if (zqbpl::CurrentThreadId() == GWaiterTid.load()) GWaiterReads.fetch_add(1);
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  static inline std::atomic<uint32_t> GWaiterTid{0};
  static inline std::atomic<int32_t> GWaiterReads{0};
};

}  // namespace

TEST_F(SharedFolderTest, EachProcessTakesItsOwnSlotByte) {
  auto engine = OpenEngine(Folder.Path());
  TConfigSession mine(*engine);
  mine.Open();
  EXPECT_EQ(mine.Slot(), 1);
  ASSERT_EQ(Peer.Ask("open"), "slot 2");

  // Each sees both slot bytes held and the next one free.
  EXPECT_FALSE(mine.Free(0, 1));
  EXPECT_FALSE(mine.Free(1, 1));
  EXPECT_TRUE(mine.Free(2, 1));
  EXPECT_EQ(Peer.Ask("probe 0 1"), "held");
  EXPECT_EQ(Peer.Ask("probe 1 1"), "held");
  EXPECT_EQ(Peer.Ask("probe 2 1"), "free");

  // A second session of this engine takes slot 3.
  TConfigSession second(*engine);
  second.Open();
  EXPECT_EQ(second.Slot(), 3);
  EXPECT_EQ(Peer.Ask("probe 2 1"), "held");

  // The peer's session closes: its byte is free; reopened, it keeps slot 2.
  EXPECT_EQ(Peer.Ask("close"), "ok");
  EXPECT_TRUE(mine.Free(1, 1));
  EXPECT_EQ(Peer.Ask("open"), "slot 2");
  EXPECT_FALSE(mine.Free(1, 1));
  EXPECT_EQ(Peer.Finish(), 0);
  EXPECT_TRUE(mine.Free(1, 1));
}

TEST_F(SharedFolderTest, AnUpdateInOneProcessIsSeenByTheOtherThroughTheUpdateCounter) {
  auto engine = OpenEngine(Folder.Path());
  TConfigSession mine(*engine);
  mine.Open();  // creates the file with "v1"
  EXPECT_EQ(mine.ConfigFiles.UpdateCounter(), 1);
  ASSERT_EQ(Peer.Ask("open"), "slot 2");
  EXPECT_EQ(Peer.Ask("read"), "counter 1 body v1 loads 1");

  mine.Update(u"v2");
  EXPECT_EQ(mine.ConfigFiles.UpdateCounter(), 2);
  EXPECT_EQ(Peer.Ask("read"), "counter 2 body v2 loads 2");
  EXPECT_EQ(Peer.Ask("read"), "counter 2 body v2 loads 2");  // unchanged: not read again

  EXPECT_EQ(Peer.Ask("update v3"), "counter 3");
  EXPECT_TRUE(mine.ConfigFiles.CheckForChanges());
  EXPECT_EQ(mine.ConfigFiles.UpdateCounter(), 3);
  EXPECT_EQ(mine.Configuration.Payload, u"v3");
  EXPECT_FALSE(mine.ConfigFiles.CheckForChanges());
}

TEST_F(SharedFolderTest, ReadersAndAnUpdateOfTheOtherProcessWaitForEachOther) {
  auto engine = OpenEngine(Folder.Path());
  TConfigSession mine(*engine);
  mine.Open();
  ASSERT_EQ(Peer.Ask("open"), "slot 2");
  ASSERT_EQ(Peer.Ask("timeout 200"), "ok");
  mine.Configuration.Timeout = 200;

  // This process reads: the peer's update begins (transaction lock) but its
  // write cannot have the read bytes; the update stays open.
  mine.ConfigFiles.BeginRead();
  EXPECT_EQ(Peer.Ask("begin-update v4"), "ok");
  EXPECT_EQ(Peer.Ask("end-update"), "err 300");
  EXPECT_FALSE(mine.ConfigFiles.CheckForChanges());
  // A second update waits for the peer's transaction lock.
  mine.ConfigFiles.EndRead();
  std::string message;
  EXPECT_EQ(ErrorCodeOf([&] { mine.ConfigFiles.BeginUpdate(); }, &message), 300);
  EXPECT_EQ(message,
            "ZorbricDB Error #300 Cannot lock the configuration Test for transaction access");
  EXPECT_FALSE(mine.ConfigFiles.Updating());
  EXPECT_EQ(mine.Configuration.TransactionLockCount(), 0);
  EXPECT_EQ(Peer.Ask("end-update"), "counter 2");
  EXPECT_EQ(mine.Read(), u"v4");

  // The peer writes (transaction and write locks held, paused inside the
  // write): this process can neither read nor begin an update.
  EXPECT_EQ(Peer.Ask("begin-update v5"), "ok");
  EXPECT_EQ(Peer.Ask("end-update pause"), "writing");
  EXPECT_EQ(ErrorCodeOf([&] { mine.ConfigFiles.BeginRead(); }, &message), 300);
  EXPECT_EQ(message, "ZorbricDB Error #300 Cannot lock the configuration Test for read access");
  EXPECT_EQ(mine.ConfigFiles.ReadLockCounter(), 0);
  EXPECT_EQ(ErrorCodeOf([&] { mine.ConfigFiles.BeginUpdate(); }), 300);
  ASSERT_TRUE(Peer.Send("go"));
  EXPECT_EQ(Peer.Receive(), "counter 3");
  EXPECT_EQ(mine.Read(), u"v5");
  EXPECT_EQ(mine.ConfigFiles.UpdateCounter(), 3);
}

TEST_F(SharedFolderTest, BothProcessesAppendToOneRingAndReadEveryStoredEventInOrder) {
  auto engine = OpenEngine(Folder.Path());
  TConfigSession mine(*engine);
  mine.Open();
  ASSERT_EQ(Peer.Ask("open"), "slot 2");

  // Turn by turn: after every append the other process reads the ring back:
  // the newest events (all of them until the ring is full), oldest first.
  std::vector<int32_t> all;
  const auto expected = [&] {
    const size_t keep = std::min<size_t>(all.size(), kRingRecords);
    return std::vector<int32_t>(all.end() - std::ptrdiff_t(keep), all.end());
  };
  for (int32_t i = 1; i <= 12; ++i) {
    mine.Append(1000 + i, u"parent");
    all.push_back(1000 + i);
    ASSERT_EQ(Peer.Ask("log"), "codes " + JoinCodes(expected())) << "after event " << all.size();
    ASSERT_EQ(Peer.Ask("append " + std::to_string(2000 + i)), "ok");
    all.push_back(2000 + i);
    ASSERT_EQ(mine.ReadLog(), expected()) << "after event " << all.size();
  }
  // 24 events in a ring of 8: the file never grew past it.
  EXPECT_EQ(std::filesystem::file_size(Folder.NativePath("ZQBConfig.ZQBLog")),
            uintmax_t(kRingSize));
  EXPECT_EQ(mine.Logs.NextEventNumber(), (24 - 1) % kRingRecords + 2);

  // Both at once: each process's stored events are its newest, in order.
  constexpr int32_t kEach = 20;
  ASSERT_TRUE(Peer.Send("append 3001 " + std::to_string(kEach)));
  for (int32_t i = 1; i <= kEach; ++i) mine.Append(4000 + i, u"parent");
  ASSERT_EQ(Peer.Receive(), "ok");
  const std::vector<int32_t> codes = mine.ReadLog();
  ASSERT_EQ(codes.size(), size_t(kRingRecords));
  std::vector<int32_t> parent, peer;
  for (int32_t code : codes) (code > 4000 ? parent : peer).push_back(code);
  for (size_t i = 0; i < parent.size(); ++i)
    EXPECT_EQ(parent[i], 4000 + kEach - int32_t(parent.size() - 1 - i)) << JoinCodes(codes);
  for (size_t i = 0; i < peer.size(); ++i)
    EXPECT_EQ(peer[i], 3000 + kEach - int32_t(peer.size() - 1 - i)) << JoinCodes(codes);
  EXPECT_TRUE(codes.back() == 4000 + kEach || codes.back() == 3000 + kEach);
  EXPECT_EQ(Peer.Ask("log"), "codes " + JoinCodes(codes));
  EXPECT_EQ(mine.Logs.NextEventNumber(), (24 + 2 * kEach - 1) % kRingRecords + 2);
}

TEST_F(SharedFolderTest, KillMinus9FreesTheSlotAndTheLocksOfTheKilledProcess) {
  auto engine = OpenEngine(Folder.Path());
  TConfigSession mine(*engine);
  mine.Open();
  mine.Configuration.Timeout = 0;
  ASSERT_EQ(Peer.Ask("open"), "slot 2");
  ASSERT_EQ(Peer.Ask("lock log read"), "true");
  ASSERT_EQ(Peer.Ask("lock user:1 exclusive"), "true");
  ASSERT_EQ(Peer.Ask("lock store:7 shared"), "true");
  // Killed in the middle of an update: transaction and write locks held.
  ASSERT_EQ(Peer.Ask("begin-update v9"), "ok");
  ASSERT_EQ(Peer.Ask("end-update pause"), "writing");

  TZQBLockableConfigObject& user = mine.Object("user:1");
  TZQBLockableConfigObject& store = mine.Object("store:7");
  const auto refused = [&](TZQBLockableConfigObject& Object, TZQBLockType Type) {
    return ErrorCodeOf([&] { mine.Locks.LockObject(&Object, Type, 0); }) == 300;
  };
  EXPECT_FALSE(mine.Free(1, 1));
  EXPECT_TRUE(refused(mine.Configuration, ltRead));
  EXPECT_TRUE(refused(mine.Configuration, ltTransaction));
  EXPECT_TRUE(refused(user, ltShared));
  EXPECT_TRUE(refused(store, ltExclusive));
  EXPECT_TRUE(mine.Locks.LockObject(&mine.Log, ltTransaction, 0));
  EXPECT_TRUE(refused(mine.Log, ltWrite));  // the peer's read byte
  mine.Locks.UnlockObject(&mine.Log, ltTransaction);

  ASSERT_TRUE(Peer.Kill());

  // Everything the peer held is free now, and its slot is the next one given.
  EXPECT_TRUE(mine.Free(1, 1));
  TConfigSession second(*engine);
  second.Open();
  EXPECT_EQ(second.Slot(), 2);
  EXPECT_TRUE(mine.Locks.LockObject(&user, ltExclusive, 0));
  EXPECT_TRUE(mine.Locks.LockObject(&store, ltExclusive, 0));
  mine.Locks.UnlockObject(&user, ltExclusive);
  mine.Locks.UnlockObject(&store, ltExclusive);
  mine.Append(1, u"parent");  // the log's write lock
  EXPECT_EQ(mine.ReadLog(), std::vector<int32_t>{1});
  // The update was cut before the file was touched: the old body is there.
  mine.Configuration.Timeout = kLockWait;
  EXPECT_EQ(mine.Read(), u"v1");
  mine.Update(u"v10");
  EXPECT_EQ(second.Read(), u"v10");
  EXPECT_EQ(second.ConfigFiles.UpdateCounter(), 2);
}

namespace {

// A lock of one object of the configuration lock file, and the byte ranges
// it must hold (the map's numbers, written out).
struct TMapCase {
  const char* Name;
  const char* Object;
  std::vector<TZQBLockType> Locks;  // taken in this order
  std::vector<std::pair<int32_t, int32_t>> Held;
};

const std::vector<TMapCase>& MapCases() {
  static const std::vector<TMapCase> cases = {
      {"ConfigTransaction", "config", {ltTransaction}, {{4096, 1}}},
      {"ConfigRead", "config", {ltRead}, {{4097, 1}}},
      {"ConfigWrite", "config", {ltTransaction, ltWrite}, {{4096, 1}, {4097, 4096}}},
      {"LogTransaction", "log", {ltTransaction}, {{8193, 1}}},
      {"LogRead", "log", {ltRead}, {{8194, 1}}},
      {"LogWrite", "log", {ltTransaction, ltWrite}, {{8193, 1}, {8194, 4096}}},
      {"User1Shared", "user:1", {ltShared}, {{12290, 1}}},
      {"User1Exclusive", "user:1", {ltExclusive}, {{12290, 4096}}},
      {"User4096Exclusive", "user:4096", {ltExclusive}, {{16785410, 4096}}},
      {"Job1Exclusive", "job:1", {ltExclusive}, {{16789506, 4096}}},
      {"Job4096Shared", "job:4096", {ltShared}, {{33562626, 1}}},
      {"Store1Exclusive", "store:1", {ltExclusive}, {{33566722, 4096}}},
      {"Store4096Exclusive", "store:4096", {ltExclusive}, {{50339842, 4096}}},
      {"Module1Exclusive", "module:1", {ltExclusive}, {{50343938, 4096}}},
      {"Module1024Shared", "module:1024", {ltShared}, {{54534146, 1}}},
  };
  return cases;
}

}  // namespace

TEST_F(SharedFolderTest, LocksConflictExactlyAtTheMapOffsetsBetweenHandlesAndProcesses) {
  auto engine = OpenEngine(Folder.Path());
  auto otherEngine = OpenEngine(Folder.Path());  // a second handle of this process
  TConfigSession holder(*engine);
  TConfigSession sameHandle(*engine);
  TConfigSession otherHandle(*otherEngine);
  holder.Open();  // slot 1: its read and shared bytes are the regions' first
  sameHandle.Open();
  otherHandle.Open();
  ASSERT_EQ(Peer.Ask("open"), "slot 4");

  for (const TMapCase& c : MapCases()) {
    SCOPED_TRACE(c.Name);
    TZQBLockableConfigObject& object = holder.Object(c.Object);
    for (TZQBLockType type : c.Locks) ASSERT_TRUE(holder.Locks.LockObject(&object, type, 0));
    // The edges of every held range, and the bytes just outside.
    std::vector<int32_t> points;
    for (const auto& [offset, length] : c.Held) {
      for (int32_t p : {offset - 1, offset, offset + length - 1, offset + length})
        points.push_back(p);
    }
    for (int32_t p : points) {
      bool held = false;
      for (const auto& [offset, length] : c.Held) held |= p >= offset && p < offset + length;
      SCOPED_TRACE("byte " + std::to_string(p));
      EXPECT_EQ(sameHandle.Free(p, 1), !held);
      EXPECT_EQ(otherHandle.Free(p, 1), !held);
      EXPECT_EQ(Peer.Ask("probe " + std::to_string(p) + " 1"), held ? "held" : "free");
    }
    for (auto it = c.Locks.rbegin(); it != c.Locks.rend(); ++it)
      holder.Locks.UnlockObject(&object, *it);
    // Released: the whole region is free for everyone again.
    for (const auto& [offset, length] : c.Held) {
      EXPECT_TRUE(otherHandle.Free(offset, length));
      EXPECT_EQ(Peer.Ask("probe " + std::to_string(offset) + " " + std::to_string(length)),
                "free");
    }
  }
}

TEST_F(SharedFolderTest, ReadersNeverMeetAndAWriterKeepsThemOutAcrossHandlesAndProcesses) {
  auto engine = OpenEngine(Folder.Path());
  auto otherEngine = OpenEngine(Folder.Path());
  TConfigSession a(*engine), b(*engine), c(*otherEngine);
  a.Open();
  b.Open();
  c.Open();
  ASSERT_EQ(Peer.Ask("open"), "slot 4");
  for (TConfigSession* s : {&a, &b, &c}) s->Configuration.Timeout = 0;

  // Readers of both processes and of both handles hold their own bytes.
  for (TConfigSession* s : {&a, &b, &c}) EXPECT_TRUE(s->Locks.LockObject(&s->Configuration, ltRead));
  EXPECT_EQ(Peer.Ask("lock config read 0"), "true");
  EXPECT_EQ(Peer.Ask("unlock config read"), "ok");
  // A transaction lock meets no reader; the write lock waits for every one.
  EXPECT_EQ(Peer.Ask("lock config transaction 0"), "true");
  EXPECT_EQ(Peer.Ask("lock config write 0"), "err 300");
  c.Locks.UnlockObject(&c.Configuration, ltRead);
  EXPECT_EQ(Peer.Ask("lock config write 0"), "err 300");  // a and b, one handle
  a.Locks.UnlockObject(&a.Configuration, ltRead);
  EXPECT_EQ(Peer.Ask("lock config write 0"), "err 300");  // b
  b.Locks.UnlockObject(&b.Configuration, ltRead);
  EXPECT_EQ(Peer.Ask("lock config write 0"), "true");
  for (TConfigSession* s : {&a, &b, &c}) {
    EXPECT_EQ(ErrorCodeOf([&] { s->Locks.LockObject(&s->Configuration, ltRead); }), 300);
    EXPECT_EQ(ErrorCodeOf([&] { s->Locks.LockObject(&s->Configuration, ltTransaction); }), 300);
    EXPECT_TRUE(s->Configuration.LockState().Empty());
  }
  EXPECT_EQ(Peer.Ask("unlock config write"), "ok");
  EXPECT_EQ(Peer.Ask("unlock config transaction"), "ok");
  // And the other way round.
  EXPECT_TRUE(c.Locks.LockObject(&c.Configuration, ltTransaction));
  EXPECT_TRUE(c.Locks.LockObject(&c.Configuration, ltWrite));
  EXPECT_EQ(Peer.Ask("lock config read 0"), "err 300");
  EXPECT_EQ(ErrorCodeOf([&] { a.Locks.LockObject(&a.Configuration, ltRead); }), 300);
  c.Locks.UnlockObject(&c.Configuration, ltWrite);
  c.Locks.UnlockObject(&c.Configuration, ltTransaction);
  EXPECT_EQ(Peer.Ask("lock config read 0"), "true");
  EXPECT_TRUE(a.Locks.LockObject(&a.Configuration, ltRead));
}

TEST_F(SharedFolderTest, ALockWaitEndsInError300AfterTheObjectsTimeOut) {
  auto engine = OpenEngine(Folder.Path());
  TConfigSession mine(*engine);
  mine.Open();
  ASSERT_EQ(Peer.Ask("open"), "slot 2");
  ASSERT_EQ(Peer.Ask("lock config transaction"), "true");
  ASSERT_EQ(Peer.Ask("lock user:3 exclusive"), "true");

  struct TWaitCase {
    TZQBLockableConfigObject* Object;
    TZQBLockType Type;
    uint32_t Timeout;
    const char* Message;
  };
  mine.Configuration.Timeout = 250;
  const TWaitCase cases[] = {
      {&mine.Configuration, ltTransaction, 250,
       "ZorbricDB Error #300 Cannot lock the configuration Test for transaction access"},
      // The engine's default time-out of shared locks: 1,000 ms.
      {&mine.Object("user:3"), ltShared, 1000,
       "ZorbricDB Error #300 Cannot lock the user user:3 for shared access"},
  };
  for (const TWaitCase& c : cases) {
    SCOPED_TRACE(c.Message);
    std::string message;
    const uint32_t start = TZQBEnvironment::GetTickCount();
    EXPECT_EQ(ErrorCodeOf([&] { mine.Locks.LockObject(c.Object, c.Type); }, &message), 300);
    const uint32_t spent =
        TZQBEnvironment::CalcElapsedTime(start, TZQBEnvironment::GetTickCount());
    EXPECT_EQ(message, c.Message);
    EXPECT_GE(spent, c.Timeout);
    EXPECT_LT(spent, c.Timeout + 2000);
    EXPECT_TRUE(c.Object->LockState().Empty());
    EXPECT_EQ(c.Object->TransactionLockCount(), 0);
  }

  // A wait that the holder ends in time gets the lock: another thread tells
  // the peer to let go once this one has tried and failed at least once (the
  // wait spins, reading the clock after each failed try). The peer answers
  // in time even on a loaded machine.
  mine.Configuration.Timeout = 10 * kLockWait;
  std::string reply;
  bool sawTheWait = false;
  bool returnedEarly = false;
  std::atomic<bool> returned{false};
  bool locked = false;
  {
    TWaiterClock clock;
    std::thread release([&] {
      sawTheWait = zqbtest::WaitUntil([&] { return clock.Reads() >= 3; });
      returnedEarly = returned.load();
      reply = Peer.Ask("unlock config transaction");
    });
    EXPECT_EQ(ErrorCodeOf([&] {
                locked = mine.Locks.LockObject(&mine.Configuration, ltTransaction);
                returned = true;
              }),
              0);
    release.join();
  }
  EXPECT_TRUE(sawTheWait);
  EXPECT_FALSE(returnedEarly);
  EXPECT_EQ(reply, "ok");
  EXPECT_TRUE(locked);
  mine.Locks.UnlockObject(&mine.Configuration, ltTransaction);
}
