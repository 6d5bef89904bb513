// The world of the client/server tests: a server program started as a real
// process on 127.0.0.1 and a free port, over a configuration folder this
// process prepared (Administrator's password, a database "db" with a table
// "t", a store "files"; password hashes with one round), remote sessions of
// this process connected to it, a raw frame client for bad input, and a TCP
// relay between a client and the server whose connections a test can cut.
// Every wait is bounded, and every process and thread a test starts is
// stopped and reaped by the destructors.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbdatabases.h"
#include "engine/catalog/zqbstores.h"
#include "engine/catalog/zqbusers.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/local/session/zqblocalsession.h"
#include "engine/remote/zqbremoteproto.h"
#include "engine/remote/zqbremotesession.h"
#include "engine/services/zqbcompress.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqbenginemgr.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbsocket.h"
#include "engine/services/zqbstmtmgr.h"
#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbparams.h"
#include "engine/values/zqbvalue.h"
#include "platform/zqbpltext.h"
#include "tests/engine/services/zqbquietcomms.h"
#include "tests/support/zqbfreeport.h"
#include "tests/platform/zqbtestfolder.h"
#include "tests/support/zqbchildprocess.h"

// The server programs the tests start (set by the test build).
#ifndef ZQB_SERVER_PROGRAM
#define ZQB_SERVER_PROGRAM ""
#endif
#ifndef ZQB_TEST_SERVER_PROGRAM
#define ZQB_TEST_SERVER_PROGRAM ""
#endif

namespace zqbremotetest {

inline std::string U8(const std::u16string& Text) { return zqbpl::Utf16ToUtf8(Text); }
inline std::u16string U16(const std::string& Text) { return zqbpl::Utf8ToUtf16(Text); }

inline constexpr char16_t kAdminPassword[] = u"admin secret";
inline constexpr char kAdminPasswordText[] = "admin secret";

using zqbtest::FreePort;

// The engine of a folder with what the tests use: Administrator with its
// password, a second user "alice", the database "db" with the table "t"
// (ID INTEGER primary key) and the store "files".
inline void PrepareConfiguration(const std::string& Folder) {
  std::filesystem::create_directories(Folder);
  SetUserPasswordHashIterations(1);
  TZQBEngineManager engine;
  engine.Settings().SetConfigPath(U16(Folder));
  engine.Open();
  {
    TZQBLocalSessionManager session(&engine, false, true);
    session.SetManagerFactory(nullptr);
    session.Settings().SetAdministratorPassword(kAdminPassword);
    session.Open(u"host:1", u"setup", u"setup");
    session.Login(u"Administrator", kAdminPassword);
    TZQBUser* user = session.BeginCreateUser(u"alice");
    user->SetPassword(u"alice pw");
    session.EndCreateUser(user);
    TZQBDatabaseContainer* database = session.BeginCreateDatabase(u"db");
    database->SetPath(u"db");
    session.EndCreateDatabase(database);
    TZQBStore* store = session.BeginCreateStore(u"files");
    store->SetPath(u"files");
    session.EndCreateStore(store);
    TZQBDatabaseManager* db = session.OpenDatabase(u"db", ltShared);
    TZQBStatementManager* statement = db->PrepareStatement(u"CREATE TABLE \"t\" (ID INTEGER, PRIMARY KEY (ID))");
    std::unique_ptr<TZQBCursor>(statement->Execute());
    db->FreeStatementManager(statement);
    session.CloseDatabase(db);
    session.Close();
  }
  engine.Close();
}

// The IDs in "t" of the database of Folder, read by a local session.
inline std::vector<int32_t> StoredIds(const std::string& Folder) {
  TZQBEngineManager engine;
  engine.Settings().SetConfigPath(U16(Folder));
  engine.Open();
  std::vector<int32_t> ids;
  {
  TZQBLocalSessionManager session(&engine, false, true);
  session.SetManagerFactory(nullptr);
  session.Open(u"host:1", u"check", u"check");
  session.Login(u"Administrator", kAdminPassword);
  TZQBDatabaseManager* db = session.OpenDatabase(u"db", ltShared);
  TZQBStatementManager* statement = db->PrepareStatement(u"SELECT ID FROM \"t\" ORDER BY ID");
  {
    std::unique_ptr<TZQBCursor> cursor(statement->Execute());
    std::unique_ptr<TZQBCursorRow> row(cursor->CreateRow(true));
    cursor->First();
    for (int guard = 0; !cursor->EoF() && guard < 1000000; ++guard) {
      cursor->GetCurrentRow(row.get(), false);
      ids.push_back(row->Values()->Items(cursor->CursorColumns()->GetCursorColumn(0)->SourceColumn()->Position())
                        ->AsInteger());
      cursor->Next();
    }
  }
  db->FreeStatementManager(statement);
  session.CloseDatabase(db);
  session.Close();
  }
  engine.Close();
  return ids;
}

// A server program run as a child process bound to this one (see
// tests/support/zqbchildprocess.h); its standard output and error are
// collected line by line and printed when the test failed.
class TServerProcess {
 public:
  // Upper bound of the waits on the server's output and exit.
  static constexpr int kWait = 120000;

  TServerProcess() = default;
  ~TServerProcess() {
    Kill();
    if (FReader.joinable()) FReader.join();
    if (::testing::Test::HasFailure() && !FLines.empty())
      std::fprintf(stderr, "---- the server's output ----\n%s----\n", Lines().c_str());
  }
  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;

  // Starts Program with Args and waits (bounded) until it listens; false
  // when it did not start, failed to listen or ended.
  // Cores > 0 keeps the server on the first Cores processors.
  bool Start(const std::string& Program, const std::vector<std::string>& Args, int TimeoutMs = kWait,
             int Cores = 0) {
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) return false;
    FPid = zqbtest::SpawnProgram(Program, Args, pipefd[1], Cores);
    close(pipefd[1]);
    const int fd = pipefd[0];
    if (FPid < 0) {
      close(fd);
      return false;
    }
    FEnded = false;
    FReader = std::thread([this, fd] {
      std::string pending;
      char buffer[4096];
      for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, size_t(n));
        for (size_t at = pending.find('\n'); at != std::string::npos; at = pending.find('\n')) {
          std::lock_guard<std::mutex> guard(FLinesLock);
          FLines.push_back(pending.substr(0, at));
          pending.erase(0, at + 1);
        }
      }
      close(fd);
      FEnded = true;
    });
    WaitFor([&] { return HasLine("Information 305 0") || HasLine("Error 305"); }, TimeoutMs);
    return HasLine("Information 305 0");
  }
  // True once a line holding Text was written, within TimeoutMs; false at
  // once when the server's output ended without it.
  bool WaitForLine(const std::string& Text, int TimeoutMs = kWait) {
    return WaitFor([&] { return HasLine(Text); }, TimeoutMs);
  }
  bool HasLine(const std::string& Text) {
    std::lock_guard<std::mutex> guard(FLinesLock);
    for (const auto& line : FLines)
      if (line.find(Text) != std::string::npos) return true;
    return false;
  }
  std::string Lines() {
    std::lock_guard<std::mutex> guard(FLinesLock);
    std::string all;
    for (const auto& line : FLines) all += line + "\n";
    return all;
  }
  // SIGTERM and a bounded wait; the exit status (-1 when it had to be killed).
  int Stop(int TimeoutMs = kWait) {
    if (FPid <= 0) return -1;
    kill(FPid, SIGTERM);
    return Reap(TimeoutMs);
  }
  // SIGKILL to the server's process group, and reap.
  void Kill() {
    if (FPid <= 0) return;
    kill(-FPid, SIGKILL);
    kill(FPid, SIGKILL);
    Reap(kWait);
  }
  pid_t Pid() const { return FPid; }
  // True once the server's output ended (it exited, or was stopped).
  bool Ended() const { return FEnded; }

 private:
  // Waits until Condition holds or the output ended (then once more), within
  // TimeoutMs.
  bool WaitFor(const std::function<bool()>& Condition, int TimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
      const bool ended = FEnded;
      if (Condition()) return true;
      if (ended || std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  int Reap(int TimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    int status = 0;
    for (;;) {
      const pid_t done = waitpid(FPid, &status, WNOHANG);
      if (done == FPid) break;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(-FPid, SIGKILL);
        kill(FPid, SIGKILL);
        waitpid(FPid, &status, 0);
        FPid = -1;
        if (FReader.joinable()) FReader.join();
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FPid = -1;
    if (FReader.joinable()) FReader.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t FPid = -1;
  std::thread FReader;
  std::atomic<bool> FEnded{false};
  std::mutex FLinesLock;
  std::vector<std::string> FLines;
};

// A relay on 127.0.0.1 between clients and the server. Cut closes every
// connection it carries at once; DropNextReply lets the next frame from the
// server go nowhere and cuts the connection then, as a connection that
// breaks after the server ran a request and before its reply arrived.
class TRelay {
 public:
  explicit TRelay(int ServerPort) : FServerPort(ServerPort) {
    FListen = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &n);
    FPort = ntohs(a.sin_port);
    listen(FListen, 16);
    FThread = std::thread([this] { Run(); });
  }
  ~TRelay() {
    FStop = true;
    FThread.join();
    for (auto& p : FPairs) {
      close(p.first);
      close(p.second);
    }
    close(FListen);
  }
  TRelay(const TRelay&) = delete;
  TRelay& operator=(const TRelay&) = delete;

  int Port() const { return FPort; }
  void Cut() { FCut = true; WaitIdle(); }
  void DropNextReply() { FDropReply = true; }
  // While stalled nothing is carried either way.
  void SetStalled(bool Value) { FStalled = Value; }
  // While replies are held the requests go on to the server, and what it
  // sends waits in the relay.
  void SetRepliesHeld(bool Value) { FHoldReplies = Value; }
  int Connections() const { return FAccepted.load(); }
  // The bytes carried from the server to the clients so far (counted before
  // they are passed on, so a client that read a reply finds them counted).
  int64_t ReplyBytes() const { return FReplyBytes.load(); }

 private:
  void WaitIdle() {
    // Bounded far beyond a loaded machine's scheduling delays.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TServerProcess::kWait);
    while (FCut && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void Run() {
    while (!FStop) {
      std::vector<pollfd> fds;
      fds.push_back({FListen, POLLIN, 0});
      const short carry = FStalled ? 0 : POLLIN;
      for (auto& p : FPairs) {
        fds.push_back({p.first, carry, 0});
        fds.push_back({p.second, FHoldReplies ? short(0) : carry, 0});
      }
      poll(fds.data(), fds.size(), 10);
      if (FCut) {
        for (auto& p : FPairs) {
          shutdown(p.first, SHUT_RDWR);
          shutdown(p.second, SHUT_RDWR);
          close(p.first);
          close(p.second);
        }
        FPairs.clear();
        FCut = false;
        continue;
      }
      if (fds[0].revents & POLLIN) {
        const int client = accept(FListen, nullptr, nullptr);
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(FServerPort));
        if (client >= 0 && connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
          FPairs.emplace_back(client, server);
          ++FAccepted;
        } else {
          if (client >= 0) close(client);
          close(server);
        }
        continue;
      }
      for (size_t i = 0; i < FPairs.size(); ++i) {
        const bool fromClient = fds[1 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR);
        const bool fromServer = fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR);
        char buffer[65536];
        bool broken = false;
        if (fromClient) {
          const ssize_t n = read(FPairs[i].first, buffer, sizeof buffer);
          broken = n <= 0 || write(FPairs[i].second, buffer, size_t(n)) != n;
        }
        if (!broken && fromServer) {
          const ssize_t n = read(FPairs[i].second, buffer, sizeof buffer);
          if (n > 0 && FDropReply) {
            FDropReply = false;
            broken = true;
          } else {
            if (n > 0) FReplyBytes += n;
            broken = n <= 0 || write(FPairs[i].first, buffer, size_t(n)) != n;
          }
        }
        if (broken) {
          close(FPairs[i].first);
          close(FPairs[i].second);
          FPairs.erase(FPairs.begin() + long(i));
          break;
        }
      }
    }
  }

  int FServerPort;
  int FListen = -1;
  int FPort = 0;
  std::thread FThread;
  std::atomic<bool> FStop{false};
  std::atomic<bool> FCut{false};
  std::atomic<bool> FDropReply{false};
  std::atomic<bool> FStalled{false};
  std::atomic<bool> FHoldReplies{false};
  std::atomic<int> FAccepted{0};
  std::atomic<int64_t> FReplyBytes{0};
  std::vector<std::pair<int, int>> FPairs;  // the relay thread's
};

// The fixture: a prepared folder, a client engine, helpers to start the
// server program and to make remote sessions.
class TRemoteTest : public TScratchFolderTest {
 protected:
  TRemoteTest() : TScratchFolderTest("zqbremote") {}
  void SetUp() override {
    TScratchFolderTest::SetUp();
    PrepareConfiguration(ConfigFolder());
    std::filesystem::create_directories(Path("client"));
    ClientEngine = std::make_unique<TZQBEngineManager>();
    ClientEngine->Settings().SetConfigPath(U16(Path("client")));
    ClientEngine->Open();
    Port = FreePort();
  }
  void TearDown() override {
    Sessions.clear();
    ClientEngine.reset();
    Server.reset();
    TScratchFolderTest::TearDown();
  }
  std::string ConfigFolder() const { return Path("config"); }

  // Starts Program (zqbserver or the test server) on the folder and Port.
  void StartServer(std::vector<std::string> Extra = {}, const std::string& Program = ZQB_SERVER_PROGRAM,
                   int Cores = 0) {
    Server = std::make_unique<TServerProcess>();
    std::vector<std::string> args = {"--config", ConfigFolder(), "--port", std::to_string(Port)};
    args.insert(args.end(), Extra.begin(), Extra.end());
    ASSERT_TRUE(Server->Start(Program, args, TServerProcess::kWait, Cores)) << Server->Lines();
  }
  void StartTestServer(std::vector<std::string> Extra = {}, int Cores = 0) {
    StartServer(std::move(Extra), ZQB_TEST_SERVER_PROGRAM, Cores);
  }

  // A remote session of this process, opened on ToPort (0: Port).
  TZQBRemoteSessionManager& NewSession(int ToPort = 0, bool Open = true, int Timeout = 60) {
    auto session = std::make_unique<TZQBRemoteSessionManager>(ClientEngine.get(), false);
    session->SetPort(ToPort == 0 ? Port : ToPort);
    session->SetTimeout(Timeout);
    session->SetConnectionTimeout(30);
    session->SetPing(false);
    TZQBRemoteSessionManager& result = *session;
    Sessions.push_back(std::move(session));
    if (Open) result.Open(u"testhost:" + U16(std::to_string(getpid())), u"client", u"test client");
    return result;
  }
  TZQBRemoteSessionManager& LoggedIn(int ToPort = 0) {
    TZQBRemoteSessionManager& session = NewSession(ToPort);
    session.Login(u"Administrator", kAdminPassword);
    return session;
  }

  std::unique_ptr<TZQBEngineManager> ClientEngine;
  std::unique_ptr<TServerProcess> Server;
  std::vector<std::unique_ptr<TZQBRemoteSessionManager>> Sessions;
  int Port = 0;
};

// A table opened by OpenTable, given back to its database at the end of
// the scope (a local database's cursor list holds it until then).
class TOpenTable {
 public:
  TOpenTable(TZQBDatabaseManager* Db, TZQBCursor* Cursor) : FDb(Db), FCursor(Cursor) {}
  ~TOpenTable() {
    FDb->Cursors().RemoveObject(FCursor, false);
    delete FCursor;
  }
  TOpenTable(const TOpenTable&) = delete;
  TOpenTable& operator=(const TOpenTable&) = delete;
  TZQBCursor* get() const { return FCursor; }
  TZQBCursor* operator->() const { return FCursor; }

 private:
  TZQBDatabaseManager* FDb;
  TZQBCursor* FCursor;
};

// The error code a call raises (0 when it raises none), with its message.
inline int32_t ErrorOf(const std::function<void()>& Call, std::u16string* Message = nullptr) {
  try {
    Call();
  } catch (const EZQBException& E) {
    if (Message != nullptr) *Message = E.ErrorMsg();
    return E.ErrorCode();
  } catch (const EZQBBaseException& E) {
    if (Message != nullptr) *Message = E.Message();
    return -1;
  }
  return 0;
}

// The requests (codes below 9000) Session sent and got a reply of code 0
// for while Call ran, from the session's trace.
inline std::vector<int32_t> RepliedRequests(TZQBRemoteSessionManager& Session, const std::function<void()>& Call) {
  std::vector<int32_t> codes;
  Session.SetTracing(true);
  Session.SetOnTrace([&](const TZQBCommsTrace& Trace) {
    if (Trace.ResultCode == 0 && Trace.FunctionCode < 9000) codes.push_back(Trace.FunctionCode);
  });
  Call();
  Session.SetTracing(false);
  Session.SetOnTrace(nullptr);
  return codes;
}

// A parameter of the session's server-procedure list.
inline TZQBParamValue* AddParam(TZQBRemoteSessionManager& S, const std::u16string& Name, int32_t Kind,
                                int32_t Value) {
  TZQBParamValue* param = S.ParamValues().CreateNew();
  param->SetName(Name);
  param->SetParamType(Kind);
  param->SetDataType(ZQB_DT_INTEGER);
  param->SetAsInteger(Value);
  return param;
}

// What the test server's procedure "Counts" reports.
struct TServerCounts {
  int32_t Sessions = 0;
  int32_t Connected = 0;
  int32_t Busy = 0;
  int32_t Idle = 0;
};
inline TServerCounts ServerCounts(TZQBRemoteSessionManager& S) {
  S.ParamValues().RemoveAll();
  for (const char16_t* name : {u"Sessions", u"Connected", u"Busy", u"Idle"}) AddParam(S, name, ZQB_PARAM_OUTPUT, 0);
  S.CallServerProcedure(u"Counts");
  TServerCounts c;
  c.Sessions = S.ParamValues().FindByName(u"Sessions")->AsInteger();
  c.Connected = S.ParamValues().FindByName(u"Connected")->AsInteger();
  c.Busy = S.ParamValues().FindByName(u"Busy")->AsInteger();
  c.Idle = S.ParamValues().FindByName(u"Idle")->AsInteger();
  return c;
}

// A raw client: frames made by a comms manager of its own over a plain
// socket, or bytes as they come.
class TRawClient {
 public:
  explicit TRawClient(int Port) {
    FSocket.Open(u"", u"127.0.0.1", u"", uint16_t(Port), 30000, false);
    FComms.Open(&FSocket);
    FComms.SetTimeout(60);
  }
  // Sends a frame of Code with the body Write makes; the reply's code, or
  // -1 when the connection ended without one.
  int32_t Request(int32_t Code, const std::function<void(TZQBMemoryStream&)>& Write = nullptr,
                  std::u16string* Message = nullptr, bool Initializing = false) {
    FComms.SetInitializingConnection(Initializing);
    std::unique_ptr<TZQBCommsRequest> request = FComms.GetNewRequest();
    request->SetCompression(Compression);
    request->StartWriting(Code);
    if (Write) Write(request->WriteStream());
    request->FinishWriting();
    const TZQBCommsMemoryStream& frame = request->WriteStream();
    LastFrame.assign(reinterpret_cast<const char*>(frame.Memory()), size_t(frame.Size()));
    FComms.Send(*request);
    const int32_t result = Receive(*request, Message);
    FComms.PutRequest(std::move(request));
    return result;
  }
  // Request, and Read gets the body of a reply with code 0.
  int32_t RequestReading(int32_t Code, const std::function<void(TZQBMemoryStream&)>& Write,
                         const std::function<void(TZQBMemoryStream&)>& Read) {
    std::unique_ptr<TZQBCommsRequest> request = FComms.GetNewRequest();
    request->StartWriting(Code);
    if (Write) Write(request->WriteStream());
    request->FinishWriting();
    FComms.Send(*request);
    const int32_t result = Receive(*request);
    if (result == 0 && Read) Read(request->ReadStream());
    FComms.PutRequest(std::move(request));
    return result;
  }
  int32_t Receive(TZQBCommsRequest& Request, std::u16string* Message = nullptr) {
    try {
      std::unique_ptr<TZQBCommsRequest> lent(&Request);
      bool stay = true;
      try {
        FComms.Receive(lent, stay);
      } catch (...) {
        (void)lent.release();
        throw;
      }
      (void)lent.release();
      if (!stay || !FSocket.Connected()) return -1;
      Request.StartReading();
      if (Message != nullptr && Request.ReadStream().Code() != 0) Request.ReadStream().ReadString(*Message);
      LastBodyPosition = int32_t(Request.ReadStream().Position());
      LastBodySize = int32_t(Request.ReadStream().Size());
      return Request.ReadStream().Code();
    } catch (const EZQBBaseException&) {
      return -1;
    }
  }
  // Sends a frame of Code with the body Write makes, and waits for nothing
  // (a ping).
  void SendOnly(int32_t Code, const std::function<void(TZQBMemoryStream&)>& Write = nullptr) {
    std::unique_ptr<TZQBCommsRequest> request = FComms.GetNewRequest();
    request->StartWriting(Code);
    if (Write) Write(request->WriteStream());
    request->FinishWriting();
    FComms.Send(*request);
    FComms.PutRequest(std::move(request));
  }
  // Sends Frame as it is (a whole frame) and waits for the reply: its code,
  // or -1 when the connection ended without one.
  int32_t SendFrame(const std::string& Frame, std::u16string* Message = nullptr) {
    SendBytes(Frame);
    std::unique_ptr<TZQBCommsRequest> request = FComms.GetNewRequest();
    const int32_t result = Receive(*request, Message);
    FComms.PutRequest(std::move(request));
    return result;
  }
  // Waits for the next reply: its code, or -1 when the connection ended
  // without one.
  int32_t ReceiveReply(std::u16string* Message = nullptr) {
    std::unique_ptr<TZQBCommsRequest> request = FComms.GetNewRequest();
    const int32_t result = Receive(*request, Message);
    FComms.PutRequest(std::move(request));
    return result;
  }
  // Sends bytes as they are.
  void SendBytes(const std::string& Bytes) {
    TZQBMemoryStream stream(1);
    stream.Write(Bytes.data(), int32_t(Bytes.size()));
    stream.SetPosition(int64_t(0));
    FSocket.SendStream(stream, int32_t(Bytes.size()));
  }
  // True when the server closed the connection within TimeoutMs.
  bool WaitClosed(int TimeoutMs = TServerProcess::kWait) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!FSocket.Connected()) return true;
      if (FSocket.WaitForData(50)) {
        TZQBMemoryStream stream(1);
        stream.SetSize(4096);
        stream.SetPosition(int64_t(0));
        try {
          if (FSocket.ReceiveStream(stream, 4096) == 0) return true;
        } catch (const EZQBBaseException&) {
          return true;
        }
      }
    }
    return false;
  }
  // The connect exchange; the session handle (0 when refused).
  int32_t Connect(bool Encrypted = false, int32_t* Code = nullptr) {
    int32_t handle = 0;
    FComms.SetInitializingConnection(true);
    std::unique_ptr<TZQBCommsRequest> request = FComms.GetNewRequest();
    request->StartWriting(ZQB_REQ_CONNECT);
    WriteConnect(request->WriteStream(), Encrypted, Capabilities, Version);
    request->FinishWriting();
    FComms.Send(*request);
    const int32_t code = Receive(*request);
    if (Code != nullptr) *Code = code;
    if (code == 0) {
      TZQBMemoryStream& r = request->ReadStream();
      (void)r.ReadCurrency();
      (void)r.ReadInteger();
      std::u16string type;
      r.ReadString(type);
      handle = r.ReadInteger();
      if (Version >= 21600) r.ReadString(UniqueID);
      LoginNonce.clear();
      if (Capabilities != 0 && r.Available() >= 4) {
        const int32_t server = r.ReadInteger();
        if ((server & Capabilities & ZQB_CAP_LOGIN_NONCE) != 0 && r.Available() >= ZQB_LOGIN_NONCE_SIZE) {
          LoginNonce.resize(size_t(ZQB_LOGIN_NONCE_SIZE));
          r.Read(LoginNonce.data(), ZQB_LOGIN_NONCE_SIZE);
        }
      }
    }
    FComms.PutRequest(std::move(request));
    FComms.SetInitializingConnection(false);
    FComms.SetEncrypted(Encrypted);
    return handle;
  }
  // Capabilities 0 announces none, as a client that knows none. Version
  // (2.36 is 23600) leaves out the fields a client of it does not send.
  static void WriteConnect(TZQBMemoryStream& S, bool Encrypted, int32_t Capabilities = 0,
                           int64_t Version = 23600) {
    S.WriteCurrency(Version);
    S.WriteInteger(1);
    S.WriteString(u"Standard");
    S.WriteBoolean(Encrypted);
    S.WriteString(u"rawhost:1");
    S.WriteString(u"raw");
    S.WriteString(u"raw client");
    S.WriteInteger(7);
    S.WriteBoolean(false);
    S.WriteByte(0);
    S.WriteInteger(15);
    S.WriteInteger(100);
    S.WriteBoolean(false);
    S.WriteBoolean(false);
    S.WriteTZQBLongWord(1000);
    if (Version >= 20100) S.WriteInteger(3);
    if (Version >= 20300) S.WriteBoolean(false);
    if (Version >= 22800) {
      S.WriteInteger(0);
      S.WriteInteger(0);
    }
    if (Capabilities != 0) S.WriteInteger(Capabilities);
  }
  // Opens table Name of the database of handle Db, shared and writable:
  // the cursor's handle, 0 when the server refused it.
  int32_t OpenTable(int32_t Db, const std::u16string& Name) {
    int32_t cursor = 0;
    RequestReading(
        ZQB_REQ_OPEN_TABLE,
        [&](TZQBMemoryStream& S) {
          S.WriteInteger(Db);
          S.WriteString(u"");
          S.WriteString(Name);
          S.WriteBoolean(false);
          S.WriteBoolean(false);
        },
        [&](TZQBMemoryStream& R) { cursor = R.ReadInteger(); });
    return cursor;
  }
  // The login, with the connect reply's login value when it gave one.
  int32_t Login(const std::u16string& User, const std::u16string& Password, std::u16string* Message = nullptr) {
    return Request(ZQB_REQ_LOGIN, [&](TZQBMemoryStream& S) {
      if (!LoginNonce.empty()) S.Write(LoginNonce.data(), int32_t(LoginNonce.size()));
      S.WriteString(User);
      S.WriteString(Password);
    }, Message);
  }
  bool Connected() const { return FSocket.Connected(); }
  TZQBEngineManagerSettings& Settings() { return FSettings; }

  // What Connect announces.
  int32_t Capabilities = 0;
  int64_t Version = 23600;
  // The compression level of the requests.
  int32_t Compression = 0;
  // The login value of the connect reply, and the bytes of the last frame
  // Request sent.
  std::string LoginNonce;
  std::string LastFrame;
  std::u16string UniqueID;
  int32_t LastBodyPosition = 0;
  int32_t LastBodySize = 0;

 private:
  TZQBEngineManagerSettings FSettings;
  TZQBCompressionManager FCompressor;
  TZQBClientSocketWrapper FSocket;
  zqbtest::TQuietCommsManager FComms{&FSettings, &FCompressor};
};

// The description a client's cursor read: its columns, cursor columns and
// indexes as the lists write themselves.
inline std::vector<uint8_t> ClientDescription(TZQBCursor& Cursor) {
  TZQBMemoryStream S(Cursor.CharacterSet());
  Cursor.Columns()->Save(S, false);
  Cursor.CursorColumns()->Save(S, false);
  Cursor.Indexes()->Save(S, false);
  return std::vector<uint8_t>(S.Memory(), S.Memory() + S.Size());
}

// Each row's visible values joined by ",", rows in brackets, from the first
// row on (or from the last one back).
inline std::string CursorRowsText(TZQBCursor& Cursor, bool Backward = false) {
  std::unique_ptr<TZQBCursorRow> row(Cursor.CreateRow(true));
  TZQBCursorColumns* columns = Cursor.CursorColumns();
  std::string text;
  if (Backward)
    Cursor.Last();
  else
    Cursor.First();
  for (int guard = 0; !(Backward ? Cursor.IsBOF() : Cursor.IsEOF()) && guard < 100; ++guard) {
    Cursor.GetCurrentRow(row.get(), false);
    text += "[";
    for (int32_t i = 0; i < columns->Count(); ++i) {
      TZQBValue* value = row->Values()->Items(columns->GetCursorColumn(i)->SourceColumn()->Position());
      text += (i > 0 ? "," : "") + (value->Null() ? std::string("NULL") : U8(value->AsString()));
    }
    text += "]";
    if (Backward)
      Cursor.Prior();
    else
      Cursor.Next();
  }
  return text;
}

}  // namespace zqbremotetest
