// The server's limits against a logged-in user or a stranger who would
// starve, widen or replay it: store rights over the wire, counts checked
// before they are allocated, login delays and password checks in turn,
// connections that never log in, the connection cap and the listen backlog,
// a login frame bound to its connection, the row blocks of a reply, the
// memory of requests in flight, and the caps of connections that never log
// in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "engine/catalog/zqbusers.h"
#include "engine/foundation/zqbcrypt.h"
#include "engine/remote/zqbserver.h"
#include "engine/services/zqbcompress.h"
#include "engine/services/zqbenginesettings.h"
#include "tests/engine/remote/zqbremoteworld.h"
#include "tests/support/zqbreadfile.h"
#include "tests/support/zqbthreadwait.h"

namespace zqbremotetest {
namespace {

using Clock = std::chrono::steady_clock;
using zqbtest::WaitUntil;

// A field of /proc/<pid>/status in kB ("VmHWM:", "VmRSS:") or a count
// ("Threads:"); -1 when absent.
int64_t ProcessStatus(pid_t Pid, const std::string& Field) {
  std::ifstream in("/proc/" + std::to_string(Pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, Field.size(), Field) == 0) return std::stoll(line.substr(Field.size()));
  return -1;
}

// The CPU time the process used, in milliseconds.
int64_t ProcessCpuMs(pid_t Pid) {
  const std::string all = zqbtest::ReadFileText("/proc/" + std::to_string(Pid) + "/stat");
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string field;
  int64_t user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoll(field);
    if (i == 15) system = std::stoll(field);
  }
  return (user + system) * 1000 / sysconf(_SC_CLK_TCK);
}

class ServerLimits : public TRemoteTest {
 protected:
  // Starts the test server with Options, its freed memory going back at once
  // (no sanitizer quarantine), so that its peak is what the requests cost.
  void StartWithoutQuarantine(std::vector<std::string> Options) {
    const char* inherited = getenv("ASAN_OPTIONS");
    const std::string saved = inherited != nullptr ? inherited : "";
    setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "quarantine_size_mb=0").c_str(), 1);
    StartTestServer(std::move(Options));
    if (inherited != nullptr)
      setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
      unsetenv("ASAN_OPTIONS");
  }
  // A statement run in Db, its result freed.
  static void Run(TZQBDatabaseManager* Db, const std::u16string& Text) {
    TZQBStatementManager* statement = Db->PrepareStatement(Text);
    std::unique_ptr<TZQBCursor>(statement->Execute());
    Db->FreeStatementManager(statement);
  }
  // A raw client, connected and logged in as the administrator, with the
  // database "db" open (its handle in Db).
  std::unique_ptr<TRawClient> AdministratorClient(int32_t& Db) {
    auto raw = std::make_unique<TRawClient>(Port);
    EXPECT_GT(raw->Connect(), 0);
    EXPECT_EQ(raw->Login(u"Administrator", kAdminPassword), 0);
    raw->RequestReading(
        ZQB_REQ_OPEN_DATABASE,
        [](TZQBMemoryStream& S) {
          S.WriteString(u"db");
          S.WriteByte(1);
        },
        [&](TZQBMemoryStream& R) { Db = R.ReadInteger(); });
    return raw;
  }
};

TEST_F(ServerLimits, StoreFileRequestsCheckTheRightsOfTheirStatements) {
  StartTestServer();
  TZQBRemoteSessionManager& admin = LoggedIn();
  TZQBMemoryStream out(1);
  out.Write("hello", 5);
  out.SetPosition(int64_t(0));
  admin.SaveStreamToStoreFile(u"files", u"a.txt", out);
  TZQBDatabaseManager* db = admin.OpenDatabase(u"db", ltShared);
  Run(db, u"BACKUP DATABASE \"db\" AS \"b\" TO STORE \"files\"");
  admin.CloseDatabase(db);

  // Alice holds what every user holds: the Public role's Select on the store.
  TZQBRemoteSessionManager& alice = NewSession();
  alice.Login(u"alice", u"alice pw");
  TZQBStoreManager* store = alice.OpenStore(u"files", ltShared, false);
  auto names = [&] {
    store->RefreshFiles(u"*");
    std::set<std::u16string> all;
    for (int32_t i = 0; i < store->FilesList().NumStoreFiles(); ++i) all.insert(store->FilesList().StoreFiles(i).Name());
    return all;
  };
  const std::set<std::u16string> before = names();
  ASSERT_EQ(before.size(), 2u);
  std::u16string backup;
  for (const auto& name : before)
    if (name != u"a.txt") backup = name;
  // Reading needs Select only.
  EXPECT_EQ(ErrorOf([&] {
              EXPECT_EQ(store->BeginReadFile(u"a.txt"), 5);
              store->EndReadFile();
            }),
            0);
  struct TCase {
    const char* Name;
    std::function<void()> Call;
  };
  const std::vector<TCase> cases = {
      {"write", [&] { store->BeginWriteFile(u"new.txt"); }},
      {"rename", [&] { store->RenameFile(u"a.txt", u"c.txt"); }},
      {"delete", [&] { store->DeleteFile(u"a.txt"); }},
      {"copy", [&] { store->CopyFile(u"a.txt", u"d.txt"); }},
      {"rename a backup", [&] { store->RenameFile(backup, u"e.bkp"); }},
      {"delete a backup", [&] { store->DeleteFile(backup); }},
      {"overwrite a backup", [&] { store->BeginWriteFile(backup); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::u16string message;
    EXPECT_EQ(ErrorOf(c.Call, &message), 503) << U8(message);
  }
  EXPECT_EQ(names(), before);
  alice.CloseStore(store);

  // The administrator holds every right.
  TZQBStoreManager* mine = admin.OpenStore(u"files", ltShared, false);
  mine->RenameFile(u"a.txt", u"c.txt");
  mine->DeleteFile(u"c.txt");
  mine->DeleteFile(backup);
  admin.CloseStore(mine);
}

TEST_F(ServerLimits, CountsAreCheckedBeforeAnythingIsMadeForThem) {
  // Freed memory goes back at once (no sanitizer quarantine), so that the
  // server's peak is what one request costs.
  const char* inherited = getenv("ASAN_OPTIONS");
  const std::string saved = inherited != nullptr ? inherited : "";
  setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "quarantine_size_mb=0").c_str(), 1);
  StartTestServer({"--max-frame-size", std::to_string(32 * 1024 * 1024)});
  if (inherited != nullptr)
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
  else
    unsetenv("ASAN_OPTIONS");
  int32_t db = 0;
  std::unique_ptr<TRawClient> raw = AdministratorClient(db);
  const int32_t cursor = raw->OpenTable(db, u"t");
  ASSERT_GT(cursor, 0);
  const int64_t baseline = ProcessStatus(Server->Pid(), "VmHWM:");
  // Bodies of zeros, compressed to almost nothing: each count promises as
  // many items as its bytes can hold, every one of which would cost many
  // times its bytes.
  raw->Compression = 1;
  const std::string zeros(28 * 1024 * 1024, '\0');
  struct TCase {
    const char* Name;
    int32_t Code;
    std::function<void(TZQBMemoryStream&)> Head;
  };
  const std::vector<TCase> cases = {
      {"names of Start Transaction", ZQB_REQ_START_TRANSACTION,
       [&](TZQBMemoryStream& S) {
         S.WriteInteger(db);
         S.WriteInteger(int32_t(zeros.size() / 4));
       }},
      {"parameters of a server procedure", ZQB_REQ_SERVER_PROCEDURE,
       [&](TZQBMemoryStream& S) {
         S.WriteString(u"Double");
         S.WriteInteger(int32_t(zeros.size() / 32));
       }},
      {"columns of an export", ZQB_REQ_EXPORT_TO_FILE,
       [&](TZQBMemoryStream& S) {
         S.WriteInteger(cursor);
         S.WriteString(u"x.txt");
         S.WriteString(u"files");
         S.WriteInteger(int32_t(zeros.size() / 4));
       }},
      {"values of a key", ZQB_REQ_FIND_ROW,
       [&](TZQBMemoryStream& S) {
         S.WriteInteger(cursor);
         S.WriteInteger(int32_t(zeros.size() / 2));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const int32_t code = raw->Request(c.Code, [&](TZQBMemoryStream& S) {
      c.Head(S);
      S.Write(zeros.data(), int32_t(zeros.size()));
    });
    EXPECT_EQ(code, ZQB_ERR_INVALID_REQUEST) << Server->Lines();
  }
  // A body that inflates beyond the frame cap is the inflation's error (and
  // the connection's end), and costs no more than the cap.
  const std::string bomb(48 * 1024 * 1024, '\0');
  EXPECT_EQ(raw->Request(ZQB_REQ_SERVER_NAME, [&](TZQBMemoryStream& S) { S.Write(bomb.data(), int32_t(bomb.size())); }),
            1201);
  const int64_t grown = ProcessStatus(Server->Pid(), "VmHWM:") - baseline;
  // One inflated body and its copy (twice 28 MiB); the items made for one
  // of these counts would cost hundreds of megabytes.
  EXPECT_LT(grown, 150 * 1024) << grown << " kB";
  TRawClient fresh(Port);
  EXPECT_GT(fresh.Connect(), 0);
}

TEST_F(ServerLimits, AConnectionMustLogInWithinTheTimeout) {
  StartTestServer({"--timeout", "2"});
  const auto start = Clock::now();
  TRawClient idle(Port);
  ASSERT_GT(idle.Connect(), 0);
  bool closed = false;
  for (int i = 0; i < 60 && !closed; ++i) {
    ZQBQuietly([&] { idle.SendOnly(ZQB_REQ_PING); });
    closed = idle.WaitClosed(250);
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  // A logged-in connection is kept by what it sends.
  TRawClient busy(Port);
  ASSERT_GT(busy.Connect(), 0);
  ASSERT_EQ(busy.Login(u"Administrator", kAdminPassword), 0);
  for (int i = 0; i < 12; ++i) {
    busy.SendOnly(ZQB_REQ_PING);
    ASSERT_FALSE(busy.WaitClosed(400));
  }
  EXPECT_EQ(busy.Request(ZQB_REQ_SERVER_NAME), 0);
}

TEST_F(ServerLimits, ConnectionsBeyondTheMaximumGetTheServersError) {
  StartTestServer({"--max-connections", "3", "--thread-cache", "1"});
  // The server's own threads (the log flusher, the job monitor) may still
  // be starting once it listens: the count to come back to is the one that
  // holds still for a while.
  int64_t threads = ProcessStatus(Server->Pid(), "Threads:");
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int64_t now = ProcessStatus(Server->Pid(), "Threads:");
    if (now == threads && i >= 4) break;
    threads = now;
  }
  std::vector<std::unique_ptr<TRawClient>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<TRawClient>(Port));
    ASSERT_GT(held.back()->Connect(), 0);
  }
  TRawClient extra(Port);
  int32_t code = 0;
  EXPECT_EQ(extra.Connect(false, &code), 0);
  EXPECT_EQ(code, ZQB_ERR_MAX_CONNECTIONS);
  TZQBRemoteSessionManager& refused = NewSession(0, false);
  std::u16string message;
  EXPECT_EQ(ErrorOf([&] { refused.Open(u"h:1", u"c", u"d"); }, &message), ZQB_ERR_MAX_CONNECTIONS);
  EXPECT_EQ(U8(message), "The maximum number of concurrent connections (3) has been reached");
  // A closed connection makes room, and its thread ends (one stays idle).
  held.clear();
  EXPECT_TRUE(WaitUntil([&] { return ProcessStatus(Server->Pid(), "Threads:") <= threads + 1; },
                        TServerProcess::kWait));
  TZQBRemoteSessionManager& admitted = NewSession(0, false);
  EXPECT_TRUE(WaitUntil([&] { return ErrorOf([&] { admitted.Open(u"h:1", u"c", u"d"); }) == 0; },
                        TServerProcess::kWait));
  admitted.Login(u"Administrator", kAdminPassword);
  EXPECT_EQ(admitted.GetRemoteServerName(), u"ZQBSrvr");
}

TEST_F(ServerLimits, TheListenBacklogHoldsABurstOfConnections) {
  StartTestServer();
  // While the server cannot accept, the kernel completes as many
  // connections as the backlog holds.
  ASSERT_EQ(kill(Server->Pid(), SIGSTOP), 0);
  constexpr int kClients = 64;
  std::vector<int> fds;
  for (int i = 0; i < kClients; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(Port));
    (void)connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fds.push_back(fd);
  }
  int connected = 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(1500);
  std::vector<bool> done(fds.size(), false);
  while (Clock::now() < deadline && connected < kClients) {
    for (size_t i = 0; i < fds.size(); ++i) {
      if (done[i]) continue;
      pollfd p{fds[i], POLLOUT, 0};
      int error = 0;
      socklen_t n = sizeof error;
      if (poll(&p, 1, 0) == 1 && getsockopt(fds[i], SOL_SOCKET, SO_ERROR, &error, &n) == 0 && error == 0) {
        done[i] = true;
        ++connected;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(Server->Pid(), SIGCONT);
  for (int fd : fds) close(fd);
  EXPECT_EQ(connected, kClients);
  EXPECT_EQ(LoggedIn().GetRemoteServerName(), u"ZQBSrvr");
}

TEST_F(ServerLimits, AFailedLoginsDelayIsTheUsersAndComesBeforeTheCheck) {
  StartTestServer({"--login-failure-delay", "3000"});
  int32_t failed = 0;
  TZQBRemoteSessionManager& guesser = NewSession();
  std::thread guess([&] { failed = ErrorOf([&] { guesser.Login(u"Administrator", u"wrong"); }); });
  ASSERT_TRUE(Server->WaitForLine("Warning 3 501")) << Server->Lines();
  const auto failedAt = Clock::now();
  // Another user from the same address logs in at once.
  TRawClient other(Port);
  ASSERT_GT(other.Connect(), 0);
  EXPECT_EQ(other.Login(u"alice", u"alice pw"), 0);
  EXPECT_LT(Clock::now() - failedAt, std::chrono::milliseconds(2000));
  // The failed user's next check waits for the delay, even with the right
  // password and after another user's good login.
  TRawClient next(Port);
  ASSERT_GT(next.Connect(), 0);
  EXPECT_EQ(next.Login(u"Administrator", kAdminPassword), 0);
  EXPECT_GE(Clock::now() - failedAt, std::chrono::milliseconds(2500));
  guess.join();
  EXPECT_EQ(failed, ZQB_ERR_LOGIN);
}

TEST_F(ServerLimits, PasswordChecksRunOneAtATimeAndTheRestWaitOrAreRefused) {
  {
    // A user whose password takes a costly hash to check.
    SetUserPasswordHashIterations(300000);
    TZQBEngineManager engine;
    engine.Settings().SetConfigPath(U16(ConfigFolder()));
    engine.Open();
    {
      TZQBLocalSessionManager session(&engine, false, true);
      session.SetManagerFactory(nullptr);
      session.Open(u"host:1", u"setup", u"setup");
      session.Login(u"Administrator", kAdminPassword);
      TZQBUser* user = session.BeginCreateUser(u"slow");
      user->SetPassword(u"slow pw");
      session.EndCreateUser(user);
      session.Close();
    }
    engine.Close();
    SetUserPasswordHashIterations(1);
  }
  // The connections wait their turns well within the login time-out, also
  // when a loaded machine makes each check take seconds.
  StartTestServer({"--login-failure-delay", "0", "--max-concurrent-logins", "1", "--max-waiting-logins", "2",
                   "--login-timeout", "120"});
  constexpr int kGuesses = 6;
  std::vector<TZQBRemoteSessionManager*> clients;
  for (int i = 0; i < kGuesses; ++i) clients.push_back(&NewSession());
  std::vector<int32_t> codes(kGuesses, 0);
  std::vector<std::u16string> messages(kGuesses);
  std::atomic<int> ready{0};
  const int64_t cpuBefore = ProcessCpuMs(Server->Pid());
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < kGuesses; ++i)
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kGuesses) std::this_thread::yield();
      codes[size_t(i)] = ErrorOf([&] { clients[size_t(i)]->Login(u"slow", u"guess"); }, &messages[size_t(i)]);
    });
  for (auto& t : threads) t.join();
  const int64_t wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  const int64_t cpuMs = ProcessCpuMs(Server->Pid()) - cpuBefore;
  int refused = 0;
  for (int i = 0; i < kGuesses; ++i) {
    EXPECT_EQ(codes[size_t(i)], ZQB_ERR_LOGIN) << U8(messages[size_t(i)]);
    if (messages[size_t(i)].find(ZQB_TEXT_LOGIN_BUSY) != std::u16string::npos) ++refused;
  }
  // One runs, two wait in turn, the others are refused at once.
  EXPECT_GE(refused, 1);
  EXPECT_LE(refused, kGuesses - 3);
  // One check at a time: the server's processor time stays within its
  // wall time (plus what the rest of it does meanwhile).
  EXPECT_LT(cpuMs, wallMs * 3 / 2 + 300) << cpuMs << " ms of processor time in " << wallMs << " ms";
  // The user still logs in.
  clients[0]->Login(u"slow", u"slow pw");
  EXPECT_TRUE(clients[0]->LoggedIn());
}

TEST_F(ServerLimits, AReplayedLoginFrameFailsOnAnotherConnection) {
  StartTestServer();
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    TRawClient first(Port);
    first.Capabilities = ZQB_CAPABILITIES;
    ASSERT_GT(first.Connect(encrypted), 0);
    EXPECT_EQ(first.LoginNonce.size(), size_t(ZQB_LOGIN_NONCE_SIZE));
    ASSERT_EQ(first.Login(u"Administrator", kAdminPassword), 0);
    const std::string captured = first.LastFrame;
    // The same bytes on a connection of their own.
    TRawClient replay(Port);
    replay.Capabilities = ZQB_CAPABILITIES;
    ASSERT_GT(replay.Connect(encrypted), 0);
    EXPECT_NE(replay.LoginNonce, first.LoginNonce);
    std::u16string message;
    EXPECT_EQ(replay.SendFrame(captured, &message), ZQB_ERR_LOGIN) << U8(message);
    EXPECT_EQ(replay.Request(ZQB_REQ_SERVER_NAME), 0);
    EXPECT_EQ(replay.Request(ZQB_REQ_OPEN_DATABASE,
                             [](TZQBMemoryStream& S) {
                               S.WriteString(u"db");
                               S.WriteByte(1);
                             }),
              ZQB_ERR_NOT_LOGGED_IN);
  }
  // A client that announces nothing logs in as before.
  TRawClient plain(Port);
  ASSERT_GT(plain.Connect(), 0);
  EXPECT_TRUE(plain.LoginNonce.empty());
  EXPECT_EQ(plain.Login(u"Administrator", kAdminPassword), 0);
  // A remote session of this build uses the login value.
  TZQBRemoteSessionManager& session = LoggedIn();
  EXPECT_TRUE(session.UsesCapability(ZQB_CAP_LOGIN_NONCE));
}

TEST_F(ServerLimits, EncryptedOnlyStillRefusesPlainClients) {
  StartServer({"--encrypted-only"});
  TRawClient plain(Port);
  plain.Capabilities = ZQB_CAPABILITIES;
  int32_t code = 0;
  EXPECT_EQ(plain.Connect(false, &code), 0);
  EXPECT_EQ(code, ZQB_ERR_ENCRYPTION_REQUIRED);
  TZQBRemoteSessionManager& session = NewSession(0, false);
  session.SetEncrypted(true);
  session.Open(u"h:1", u"c", u"d");
  session.Login(u"Administrator", kAdminPassword);
  EXPECT_TRUE(session.UsesCapability(ZQB_CAP_LOGIN_NONCE));
  EXPECT_EQ(session.GetRemoteServerName(), u"ZQBSrvr");
}

TEST_F(ServerLimits, ABlockOfLessThanNoRowsIsAnInvalidRequest) {
  StartTestServer();
  int32_t db = 0;
  std::unique_ptr<TRawClient> raw = AdministratorClient(db);
  const int32_t cursor = raw->OpenTable(db, u"t");
  ASSERT_GT(cursor, 0);
  for (const int32_t rows : {-1, -822041996, INT32_MIN}) {
    SCOPED_TRACE(rows);
    for (const int32_t code : {ZQB_REQ_FIRST_ROW, ZQB_REQ_LAST_ROW}) {
      EXPECT_EQ(raw->Request(code,
                             [&](TZQBMemoryStream& S) {
                               S.WriteInteger(cursor);
                               S.WriteInteger(rows);
                             }),
                ZQB_ERR_INVALID_REQUEST)
          << Server->Lines();
    }
  }
  // The connection and its cursor go on: a block of one row.
  EXPECT_EQ(raw->Request(ZQB_REQ_FIRST_ROW,
                         [&](TZQBMemoryStream& S) {
                           S.WriteInteger(cursor);
                           S.WriteInteger(1);
                         }),
            0);
}

TEST_F(ServerLimits, ARequestThatDoesNotDecodeDuringACallBackGetsItsError) {
  StartTestServer({"--max-frame-size", std::to_string(32 * 1024 * 1024)});
  int32_t db = 0;
  std::unique_ptr<TRawClient> raw = AdministratorClient(db);
  int32_t script = 0;
  raw->RequestReading(
      ZQB_REQ_PREPARE_SCRIPT,
      [&](TZQBMemoryStream& S) {
        S.WriteInteger(db);
        S.WriteString(u"SCRIPT (IN a INTEGER, OUT b INTEGER)\nBEGIN\nSET b = a;\nEND");
      },
      [&](TZQBMemoryStream& R) { script = R.ReadInteger(); });
  ASSERT_GT(script, 0);
  // The execution asks for status messages: the first comes as a call-back
  // the server waits to have answered.
  EXPECT_EQ(raw->Request(ZQB_REQ_EXECUTE_SCRIPT,
                         [&](TZQBMemoryStream& S) {
                           S.WriteInteger(script);
                           S.WriteBoolean(false);
                           S.WriteBoolean(true);
                           S.WriteBoolean(false);
                           S.WriteInteger(0);
                         }),
            ZQB_CB_STATUS)
      << Server->Lines();
  // A request instead of the answer, whose body inflates beyond the frame
  // bound: its error comes back before the connection ends.
  raw->Compression = 1;
  const std::string bomb(48 * 1024 * 1024, '\0');
  EXPECT_EQ(raw->Request(ZQB_REQ_SERVER_NAME, [&](TZQBMemoryStream& S) { S.Write(bomb.data(), int32_t(bomb.size())); }),
            ZQB_ERROR_UNCOMPRESS);
  EXPECT_TRUE(raw->WaitClosed());
  TRawClient fresh(Port);
  EXPECT_GT(fresh.Connect(), 0);
}

TEST_F(ServerLimits, AResultsBlocksKeepWithinTheReplyBoundAndTheRestFollows) {
  StartTestServer({"--max-frame-size", "524288", "--max-block-rows", "40"});
  TZQBRemoteSessionManager& session = LoggedIn();
  TZQBDatabaseManager* db = session.OpenDatabase(u"db", ltShared);
  std::u16string columns, values;
  for (int i = 0; i < 8; ++i) {
    columns += u", C" + U16(std::to_string(i)) + u" VARCHAR(1024)";
    values += u", '" + std::u16string(1000, char16_t(u'a' + i)) + u"'";
  }
  Run(db, u"CREATE TABLE \"wide\" (ID INTEGER" + columns + u")");
  Run(db, u"INSERT INTO \"wide\" VALUES (0" + values + u")");
  Run(db, u"INSERT INTO \"wide\" VALUES (1" + values + u")");
  // An eight-fold cross join of the two rows: 256 rows, N numbering them.
  std::u16string n, from;
  for (int i = 0; i < 8; ++i) {
    const std::u16string alias = u"w" + U16(std::to_string(i));
    n += (i == 0 ? u"" : u" + ") + alias + u".ID * " + U16(std::to_string(1 << i));
    from += (i == 0 ? u"" : u", ") + std::u16string(u"\"wide\" ") + alias;
  }
  struct TCase {
    const char* Name;
    std::u16string Select;
    int32_t MinNexts;
    int32_t MaxNexts;
  };
  // Wide rows (over 16 KiB each) fill a reply of 512 KiB with fewer than 32;
  // narrow ones stop at the 40 rows of the ceiling: 6 more blocks after the
  // execution's.
  const std::vector<TCase> cases = {
      {"wide rows: the frame bound", u"SELECT " + n + u" AS N, w0.* FROM " + from, 8, 255},
      {"narrow rows: the ceiling", u"SELECT " + n + u" AS N FROM " + from, 6, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TZQBStatementManager* query = db->PrepareStatement(c.Select);
    query->SetResultRowsToRead(2147483646);
    int32_t largest = 0;
    int32_t nexts = 0;
    std::set<int32_t> seen;
    int32_t rows = 0;
    session.SetTracing(true);
    session.SetOnTrace([&](const TZQBCommsTrace& Trace) {
      // Replies only (a request's trace has no result code).
      if (Trace.FunctionCode >= 9000 || Trace.ResultCode < 0) return;
      largest = std::max(largest, Trace.Size);
      if (Trace.FunctionCode == ZQB_REQ_NEXT_ROW) ++nexts;
    });
    {
      std::unique_ptr<TZQBCursor> result(query->Execute());
      ASSERT_NE(result, nullptr);
      std::unique_ptr<TZQBCursorRow> row(result->CreateRow(true));
      const int32_t at = result->Columns()->FindColumn(u"N", true)->Position();
      for (result->First(); !result->EoF() && rows < 1000; result->Next()) {
        result->GetCurrentRow(row.get(), false);
        seen.insert(row->Values()->Items(at)->AsInteger());
        ++rows;
      }
    }
    session.SetTracing(false);
    session.SetOnTrace(nullptr);
    db->FreeStatementManager(query);
    EXPECT_EQ(rows, 256);
    EXPECT_EQ(seen.size(), 256u);
    if (!seen.empty()) {
      EXPECT_EQ(*seen.begin(), 0);
      EXPECT_EQ(*seen.rbegin(), 255);
    }
    EXPECT_LE(largest, 524288);
    EXPECT_GE(nexts, c.MinNexts);
    EXPECT_LE(nexts, c.MaxNexts);
  }
  // Two whole results asked for at once cost the server no more than
  // their bounded replies.
  EXPECT_LT(ProcessStatus(Server->Pid(), "VmHWM:"), 512 * 1024);
  // A client that cannot read a block marked as cut short is refused one,
  // rather than given a short block it would take for the whole result.
  TZQBRemoteSessionManager& older = NewSession(0, false);
  older.SetCapabilities(0);
  older.Open(u"h:1", u"c", u"d");
  older.Login(u"Administrator", kAdminPassword);
  TZQBDatabaseManager* olderDb = older.OpenDatabase(u"db", ltShared);
  TZQBStatementManager* query = olderDb->PrepareStatement(u"SELECT " + n + u" AS N FROM " + from);
  std::unique_ptr<TZQBCursor> result(query->Execute());
  ASSERT_NE(result, nullptr);
  result->SetRowsToRead(2147483646);
  std::u16string message;
  EXPECT_EQ(ErrorOf([&] { result->First(); }, &message), ZQB_ERR_INVALID_REQUEST);
  EXPECT_EQ(U8(message), "The rows asked for (2147483647) are more than one reply holds (40)");
  // Asking within the ceiling (one more than RowsToRead, for rows that never
  // change) reads it all.
  result->SetRowsToRead(39);
  int32_t rows = 0;
  for (result->First(); !result->EoF() && rows < 1000; result->Next()) ++rows;
  EXPECT_EQ(rows, 256);
  result.reset();
  olderDb->FreeStatementManager(query);
}

TEST_F(ServerLimits, RequestsInFlightShareTheRequestMemory) {
  StartWithoutQuarantine({});
  constexpr int kClients = 4;
  std::vector<std::unique_ptr<TRawClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    int32_t db = 0;
    clients.push_back(AdministratorClient(db));
  }
  const int64_t baseline = ProcessStatus(Server->Pid(), "VmRSS:");
  // A Server Name request whose body of zeros inflates to 255 MiB from a
  // few hundred kilobytes: within the frame bound, but four of them at once
  // are more than the 256 MiB of requests the server holds at a time.
  std::string frame;
  {
    TZQBMemoryStream zeros(1), packed(1);
    zeros.SetSize(255 * 1024 * 1024);
    zeros.Position(0);
    TZQBCompressionManager compressor;
    compressor.SetCompressionLevel(9);
    compressor.Compress(zeros, packed);
    TZQBEngineManagerSettings settings;
    TZQBMemoryStream header(1);
    settings.SignatureDigest().Save(header);
    const int32_t unaligned = 32 + packed.Size();
    header.WriteInteger((unaligned + 7) / 8 * 8);
    header.WriteInteger(unaligned);
    header.WriteInteger(9);
    header.WriteInteger(ZQB_REQ_SERVER_NAME);
    frame.assign(reinterpret_cast<const char*>(header.Memory()), size_t(header.Size()));
    frame.append(reinterpret_cast<const char*>(packed.Memory()), size_t(packed.Size()));
    frame.resize(size_t((unaligned + 7) / 8 * 8), '\0');
  }
  std::vector<int32_t> codes(kClients, -2);
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kClients) std::this_thread::yield();
      codes[size_t(i)] = clients[size_t(i)]->SendFrame(frame);
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kClients; ++i)
    EXPECT_TRUE(codes[size_t(i)] == 0 || codes[size_t(i)] == ZQB_ERR_SERVER_BUSY) << codes[size_t(i)] << Server->Lines();
  const int64_t peak = ProcessStatus(Server->Pid(), "VmHWM:");
  EXPECT_LT(peak, 512 * 1024) << peak << " kB at the peak, " << baseline << " kB before";
  // The memory of the finished requests goes back.
  EXPECT_TRUE(WaitUntil([&] { return ProcessStatus(Server->Pid(), "VmRSS:") < baseline + 96 * 1024; },
                        TServerProcess::kWait))
      << ProcessStatus(Server->Pid(), "VmRSS:") << " kB, " << baseline << " kB before";
  // Every connection still serves.
  for (auto& client : clients) EXPECT_EQ(client->Request(ZQB_REQ_SERVER_NAME), 0);
}

TEST_F(ServerLimits, ConnectionsThatNeverLogInHaveCapsOfTheirOwn) {
  StartTestServer({"--max-pending-connections", "6", "--max-pending-per-address", "4", "--login-timeout", "2",
                   "--thread-cache", "1"});
  int64_t threads = ProcessStatus(Server->Pid(), "Threads:");
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int64_t now = ProcessStatus(Server->Pid(), "Threads:");
    if (now == threads && i >= 4) break;
    threads = now;
  }
  // A client that logged in is never dropped for the others.
  TZQBRemoteSessionManager& early = LoggedIn();
  constexpr int kIdle = 20;
  std::vector<std::unique_ptr<TRawClient>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<TRawClient>(Port));
    EXPECT_GT(idle.back()->Connect(), 0);
  }
  // Past the cap of the address the oldest give way: four stay.
  auto open = [&] {
    int count = 0;
    for (auto& client : idle) count += client->WaitClosed(1) ? 0 : 1;
    return count;
  };
  EXPECT_TRUE(WaitUntil([&] { return open() <= 4; }, TServerProcess::kWait)) << open();
  // Another client still logs in at once, and the one before still serves.
  const auto start = Clock::now();
  TZQBRemoteSessionManager& late = LoggedIn();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(late.GetRemoteServerName(), u"ZQBSrvr");
  EXPECT_EQ(early.GetRemoteServerName(), u"ZQBSrvr");
  // The rest go at their login time-out, and so do their threads.
  EXPECT_TRUE(WaitUntil([&] { return open() == 0; }, TServerProcess::kWait)) << open();
  EXPECT_TRUE(WaitUntil([&] { return ProcessStatus(Server->Pid(), "Threads:") <= threads + 3; },
                        TServerProcess::kWait))
      << ProcessStatus(Server->Pid(), "Threads:") << " threads, " << threads << " before";
  EXPECT_EQ(early.GetRemoteServerName(), u"ZQBSrvr");
}

// The request memory's book, on a server that is not opened: small grants
// never wait, a large one waits its turn and is let in by a release, a wait
// ends at its deadline and leaves no ticket behind.
TEST(ServerRequestMemory, SmallGrantsNeverWaitAndAReleaseLetsAWaitingLargeOneIn) {
  TZQBServerEngineManager server;
  constexpr int64_t kMiB = 1024 * 1024;
  server.MaxRequestMemory = kMiB;
  const auto far = Clock::now() + std::chrono::milliseconds(zqbtest::kThreadWait);
  ASSERT_TRUE(server.AcquireRequestMemory(kMiB, true, far, {}));
  // Full: a small frame is granted all the same, a large one that may not
  // wait is refused at once.
  EXPECT_TRUE(server.AcquireRequestMemory(1000, false, {}, {}));
  EXPECT_EQ(server.RequestMemoryHeld(), kMiB + 1000);
  EXPECT_FALSE(server.AcquireRequestMemory(kMiB / 2, false, far, {}));

  // A wait that reaches its deadline fails and gives its place up.
  const auto start = Clock::now();
  EXPECT_FALSE(server.AcquireRequestMemory(kMiB / 2, true, start + std::chrono::milliseconds(50), {}));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));

  std::promise<std::string> taskId;
  std::atomic<bool> granted{false};
  std::thread waiter([&] {
    taskId.set_value(zqbtest::CurrentTaskId());
    granted = server.AcquireRequestMemory(kMiB / 2, true, far, {});
  });
  ASSERT_TRUE(zqbtest::WaitUntilSleeping(taskId.get_future().get()));
  EXPECT_FALSE(granted.load());
  server.ReleaseRequestMemory(1000);
  EXPECT_FALSE(granted.load());  // still more than the bound held
  server.ReleaseRequestMemory(kMiB);
  waiter.join();
  EXPECT_TRUE(granted.load());
  EXPECT_EQ(server.RequestMemoryHeld(), kMiB / 2);

  // A release of more than is held leaves nothing held, never less.
  server.ReleaseRequestMemory(4 * kMiB);
  EXPECT_EQ(server.RequestMemoryHeld(), 0);
  EXPECT_TRUE(server.AcquireRequestMemory(kMiB, true, far, {}));
  server.ReleaseRequestMemory(kMiB);
  EXPECT_EQ(server.RequestMemoryHeld(), 0);
}

}  // namespace
}  // namespace zqbremotetest
