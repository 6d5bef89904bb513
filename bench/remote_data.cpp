// Reading and changing rows through the database server over loopback,
// beside PostgreSQL 15 through libpq, in one run. Both servers are processes
// of their own that this binary starts on 127.0.0.1 and a free port: ours is
// the server program (zqbserver) on a scratch configuration made for the
// run, PostgreSQL a scratch folder (fsync=on, synchronous_commit=on, the
// rest its defaults). Both are stopped and their folders removed on every
// way out: the normal end, a failed run, an exception that ends the process
// (std::terminate) and a stop signal (SIGINT, SIGTERM, SIGHUP). With
// ZQB_BENCH_SERVER_CPUS set (a taskset CPU list) both run on those CPUs only;
// run the binary itself on others (taskset -c ...) to keep the clients
// apart. Both hold the same tables, rows and indexes (the shape of
// pgbench's at eight branches):
//
//   accounts  aid INTEGER primary key, bid INTEGER, abalance INTEGER,
//             filler CHAR(84)                                (100,000 rows)
//   tellers   tid INTEGER primary key, bid INTEGER, tbalance INTEGER (80)
//   branches  bid INTEGER primary key, bbalance INTEGER                 (8)
//   history   tid, bid, aid, delta INTEGER, mtime TIMESTAMP (no key)
//
// Every statement is prepared once per client and executed with new
// parameter values; every row a query returns is read, every column of it,
// our results insensitive as PostgreSQL's are (not live: the rows as the
// statement found them), their cursors fetching 10 rows per request (a query
// component's default) and 1,000 for the range; each statement says so
// before it runs (ResultRowsToRead), so that the first block of rows comes
// with the execution's reply, as a query component's does.
// Each client is a connection of its own (a remote session logged in, or a
// PGconn), driven by a thread of its own when there are several.
//
//   Remote/PointSelect/N     SELECT of one account by its key, N clients at
//                            once (statements per second over all clients)
//   Remote/RangeSelect       SELECT of 1,000 accounts by a key range
//   Remote/Read100k/R        all 100,000 accounts through a query component
//                            (a dataset over a remote session, a live result,
//                            RemoteReadSize R), First to EOF, every field read
//   Remote/TpcB/N            pgbench's transaction: UPDATE accounts, SELECT
//                            its balance, UPDATE tellers, UPDATE branches,
//                            INSERT INTO history, COMMIT; N clients at once
//                            (transactions per second). Our commit is the
//                            engine's durable commit (FlushWrites on).
//   Remote/ConnectLogin      a session's open, log in of a user whose
//                            password hash has the production rounds, log
//                            out and close
//   Remote/Pbkdf2Verify      one verification of such a hash in this
//                            process: the floor of a log in's cost
//   PostgreSQL/...           the same through libpq: PQexecPrepared,
//                            Read100k/R through a cursor fetched R rows at a
//                            time (DECLARE ... FETCH R in a transaction), and
//                            Read100kSingleRow in single-row mode
//
// Counters: "server-cpu-us/op" is the server's CPU time per operation,
// user and system, read from /proc before and after each run: for ours the
// server process's (every thread of it), for PostgreSQL the postmaster's and
// its processes' (the connections' backends, the writers); for
// Pbkdf2Verify this thread's. The ratio lines hold them side by side. /proc
// counts in clock ticks (10 ms): runs short of a second or so of server CPU
// read coarsely. ZQB_BENCH_SERVER_TOOL runs our server under a tool (see
// TOurServer::Start), callgrind for its instruction counts. "requests/op" is the frames our client sent per operation
// (the session's trace), the round trips each statement costs;
// "server-cs/op" the server's context switches per operation (its threads'
// voluntary and involuntary ones, from /proc/<pid>/task/*/status), the
// sleeps and wake-ups a statement or transaction costs it;
// "start-wait-us/op" the time a TpcB transaction spent in StartTransaction
// (our transactions lock their tables: with several clients, the wait for
// the transaction before).
// Expected: PointSelect and Read100k at least PostgreSQL's speed; TpcB at
// least half of it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/zqbbenchpeers.h"
#include "bench/zqbpgpeer.h"
#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/catalog/zqbusers.h"
#include "engine/components/zqbcompdatabase.h"
#include "engine/components/zqbcompengine.h"
#include "engine/components/zqbcompquery.h"
#include "engine/components/zqbcompsession.h"
#include "engine/local/session/zqblocalsession.h"
#include "engine/remote/zqbserver.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqbstmtmgr.h"
#include "engine/values/zqbparams.h"
#include "engine/values/zqbvalue.h"
#include "platform/zqbplfile.h"
#include "tests/engine/remote/zqbremoteworld.h"
#include "tests/support/zqbchildprocess.h"

#ifdef ZQB_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

namespace {

using zqbremotetest::U16;

constexpr int32_t kAccounts = 100000;
constexpr int32_t kBranches = 8;
constexpr int32_t kTellers = 80;
constexpr int32_t kRange = 1000;
// The rows a result cursor fetches per request: a query component's
// default, and the whole range for the range SELECT.
constexpr int32_t kReadSize = 10;
// Operations per client in one iteration of the multi-client runs.
constexpr int kPerClient = 200;

const char* const kCreate[] = {
    "CREATE TABLE accounts (aid INTEGER, bid INTEGER, abalance INTEGER, filler CHAR(84), PRIMARY KEY (aid))",
    "CREATE TABLE tellers (tid INTEGER, bid INTEGER, tbalance INTEGER, PRIMARY KEY (tid))",
    "CREATE TABLE branches (bid INTEGER, bbalance INTEGER, PRIMARY KEY (bid))",
    "CREATE TABLE history (tid INTEGER, bid INTEGER, aid INTEGER, delta INTEGER, mtime TIMESTAMP)"};

// The statements of both sides, ours with ? and PostgreSQL's with $n.
struct TSql {
  const char* Ours;
  const char* Pg;
};
constexpr TSql kPoint{"SELECT aid, bid, abalance, filler FROM accounts WHERE aid = ?",
                      "SELECT aid, bid, abalance, filler FROM accounts WHERE aid = $1"};
constexpr TSql kRangeSql{"SELECT aid, bid, abalance, filler FROM accounts WHERE aid BETWEEN ? AND ?",
                         "SELECT aid, bid, abalance, filler FROM accounts WHERE aid BETWEEN $1 AND $2"};
constexpr TSql kAll{"SELECT aid, bid, abalance, filler FROM accounts",
                    "SELECT aid, bid, abalance, filler FROM accounts"};
constexpr TSql kTpcB[] = {
    {"UPDATE accounts SET abalance = abalance + ? WHERE aid = ?",
     "UPDATE accounts SET abalance = abalance + $1 WHERE aid = $2"},
    {"SELECT abalance FROM accounts WHERE aid = ?", "SELECT abalance FROM accounts WHERE aid = $1"},
    {"UPDATE tellers SET tbalance = tbalance + ? WHERE tid = ?",
     "UPDATE tellers SET tbalance = tbalance + $1 WHERE tid = $2"},
    {"UPDATE branches SET bbalance = bbalance + ? WHERE bid = ?",
     "UPDATE branches SET bbalance = bbalance + $1 WHERE bid = $2"},
    {"INSERT INTO history (tid, bid, aid, delta, mtime) VALUES (?, ?, ?, ?, CURRENT_TIMESTAMP)",
     "INSERT INTO history (tid, bid, aid, delta, mtime) VALUES ($1, $2, $3, $4, CURRENT_TIMESTAMP)"}};

std::string Filler(int32_t Aid) {
  std::string text = "account " + std::to_string(Aid);
  text.resize(84, ' ');
  return text;
}

// One pgbench transaction's choices, drawn alike on both sides.
struct TTpcB {
  int32_t Aid, Tid, Bid, Delta;
};
TTpcB Draw(std::mt19937& Random) {
  TTpcB t;
  t.Aid = int32_t(Random() % kAccounts) + 1;
  t.Tid = int32_t(Random() % kTellers) + 1;
  t.Bid = (t.Tid - 1) / (kTellers / kBranches) + 1;
  t.Delta = int32_t(Random() % 10001) - 5000;
  return t;
}

// Runs Body(client) on Clients threads at once (inline for one client).
void OnClients(int Clients, const std::function<void(int)>& Body) {
  if (Clients == 1) return Body(0);
  std::vector<std::thread> threads;
  for (int c = 0; c < Clients; ++c) threads.emplace_back(Body, c);
  for (auto& t : threads) t.join();
}

// The server's CPU time per operation, in microseconds, as the counter the
// side-by-side lines compare.
// The context switches (voluntary and not) of every thread of a process,
// summed from /proc/<pid>/task/*/status; -1 when they cannot be read.
// A thread that ends between two readings takes its switches with it:
// read it around work on connections that stay open.
int64_t ProcessContextSwitches(int Pid) {
  if (Pid <= 0) return -1;
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(Pid) + "/task";
  int64_t total = 0;
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::FILE* f = std::fopen((task.path() / "status").c_str(), "r");
    if (f == nullptr) continue;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      long long n = 0;
      if (std::sscanf(line, "voluntary_ctxt_switches: %lld", &n) == 1 ||
          std::sscanf(line, "nonvoluntary_ctxt_switches: %lld", &n) == 1) {
        total += n;
        any = true;
      }
    }
    std::fclose(f);
  }
  return any ? total : -1;
}

void SetServerCpu(benchmark::State& State, double Seconds, int64_t Ops) {
  if (Seconds < 0 || Ops <= 0) return;
  State.counters[zqbbench::kServerCpuCounter] = Seconds * 1e6 / double(Ops);
}

// Runs Body, skipping the run with the message of a failure.
template <typename TBody>
void Guarded(benchmark::State& State, TBody Body) {
  try {
    Body();
  } catch (const std::exception& E) {
    State.SkipWithError(E.what());
  }
}

// ---- Ours ---------------------------------------------------------------------------------------

#ifndef ZQB_SERVER_PROGRAM
#define ZQB_SERVER_PROGRAM ""
#endif

// The user whose password hash has the production rounds (the log in
// figure); every other log in uses the Administrator's one-round hash.
constexpr char16_t kSlowUser[] = u"slow";
constexpr char16_t kSlowPassword[] = u"slow pw";

struct TOurServer;
// The server this run started (see StopServers).
std::atomic<TOurServer*> TheOurs{nullptr};

// The server program on a scratch configuration, stopped and its folder
// removed by Stop: at exit, at a stop signal, at std::terminate.
struct TOurServer {
  std::string Folder;
  std::unique_ptr<TZQBEngineManager> Client;
  std::atomic<int> Pid{0};
  std::mutex StopLock;
  int Port = 0;
  // The server's output (one event a line) and whether it listens.
  std::thread Reader;
  std::mutex OutputLock;
  std::string Output;
  bool Listening = false, Ended = false;

  TOurServer() {
    Folder = (zqbbench::BenchFolder("remote") / "data").string();
    TheOurs = this;
    try {
      zqbremotetest::PrepareConfiguration(Folder);
      Fill();
      if (*ZQB_SERVER_PROGRAM == 0) throw std::runtime_error("no server program (ZQB_SERVER_PROGRAM)");
      Start();
      std::filesystem::create_directories(zqbbench::BenchFolder("remote") / "dataclient");
      Client = std::make_unique<TZQBEngineManager>();
      Client->Settings().SetConfigPath(U16((zqbbench::BenchFolder("remote") / "dataclient").string()));
      Client->Open();
    } catch (...) {
      Stop();
      TheOurs = nullptr;
      throw;
    }
  }
  // Starts the server program on Folder and a free port and waits
  // (bounded) until it listens. The port is free when it is chosen; another
  // program (a second bench run beside this one) may bind it before the
  // server does, and the server then ends at once: it is started again on
  // another port, at most three times in all.
  void Start() {
    for (int attempt = 1;; ++attempt) {
      try {
        StartOnce();
        return;
      } catch (const std::exception&) {
        bool ended = false;
        {
          std::lock_guard<std::mutex> guard(OutputLock);
          ended = Ended;
        }
        if (!ended || attempt == 3) throw;
        // Its output ended with it; reaped within a bound, killed past it.
        if (const int pid = Pid.exchange(0); pid > 0) {
          int status = 0;
          bool reaped = false;
          for (int i = 0; i < 1000 && !reaped; ++i) {
            reaped = waitpid(pid, &status, WNOHANG) == pid;
            if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          if (!reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
          }
        }
        if (Reader.joinable()) Reader.join();
        std::lock_guard<std::mutex> guard(OutputLock);
        Output.clear();
        Listening = Ended = false;
      }
    }
  }
  void StartOnce() {
    Port = zqbremotetest::FreePort();
    std::string program = ZQB_SERVER_PROGRAM;
    std::vector<std::string> args = {"--config", Folder, "--address", "127.0.0.1", "--port", std::to_string(Port)};
    // Pinned as PostgreSQL is (see zqbpgpeer.h): taskset execs the server
    // in its own place, so the child's pid is the server's.
    // A tool to run the server under (ZQB_BENCH_SERVER_TOOL, its words
    // split at spaces, the tool's path first): a profiler such as
    // "/usr/bin/valgrind --tool=callgrind --callgrind-out-file=/tmp/x.out",
    // which runs the server in its own process, so the pid is still the
    // server's.
    if (const char* tool = std::getenv("ZQB_BENCH_SERVER_TOOL"); tool != nullptr && *tool != 0) {
      std::vector<std::string> words;
      for (const char* p = tool; *p != 0;) {
        while (*p == ' ') ++p;
        const char* end = p;
        while (*end != 0 && *end != ' ') ++end;
        if (end != p) words.emplace_back(p, end);
        p = end;
      }
      if (!words.empty()) {
        args.insert(args.begin(), program);
        args.insert(args.begin(), words.begin() + 1, words.end());
        program = words.front();
      }
    }
    if (const char* cpus = std::getenv("ZQB_BENCH_SERVER_CPUS"); cpus != nullptr && *cpus != 0) {
      args.insert(args.begin(), {"-c", cpus, program});
      program = "/usr/bin/taskset";
    }
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the server's output");
    // Forked by the thread that runs the benchmarks (the main one), so that
    // the kernel ends the server with it whatever the way out.
    Pid = zqbtest::SpawnProgram(program, args, pipefd[1]);
    close(pipefd[1]);
    const int fd = pipefd[0];
    if (Pid <= 0) {
      close(fd);
      throw std::runtime_error("the server program could not be started");
    }
    Reader = std::thread([this, fd] {
      char buffer[4096];
      for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> guard(OutputLock);
        if (Output.size() < 65536) Output.append(buffer, size_t(n));
        Listening = Listening || Output.find("Information 305 0") != std::string::npos;
      }
      close(fd);
      std::lock_guard<std::mutex> guard(OutputLock);
      Ended = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(OutputLock);
        if (Listening) return;
        if (Ended || std::chrono::steady_clock::now() > deadline)
          throw std::runtime_error("the server did not start:\n" + Output);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // SIGTERM, a bounded wait for its end, then SIGKILL to its process group;
  // its folder removed. Safe from any thread, idempotent.
  void Stop() {
    std::lock_guard<std::mutex> guard(StopLock);
    const int pid = Pid.exchange(0);
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      bool reaped = false;
      for (int i = 0; i < 3000 && !reaped; ++i) {
        reaped = waitpid(pid, &status, WNOHANG) == pid;
        if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!reaped) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
    }
    if (Reader.joinable()) Reader.join();
    std::error_code ec;
    if (!Folder.empty()) std::filesystem::remove_all(Folder, ec);
  }
  // The server process's CPU time (every thread of it), seconds; -1 when
  // it cannot be read.
  double CpuSeconds() const { return Pid > 0 ? zqbbench::ProcessCpuSeconds(Pid) : -1; }

  // The tables and their rows, made by a local session before the server
  // starts (one transaction, flushed at its commit).
  void Fill() {
    TZQBEngineManager engine;
    engine.Settings().SetConfigPath(U16(Folder));
    engine.Open();
    {
      TZQBLocalSessionManager session(&engine, false, true);
      session.SetManagerFactory(nullptr);
      session.Open(u"bench:1", u"fill", u"fill");
      session.Login(u"Administrator", zqbremotetest::kAdminPassword);
      SetUserPasswordHashIterations(ZQBPasswordHashIterations);
      TZQBUser* user = session.BeginCreateUser(kSlowUser);
      user->SetPassword(kSlowPassword);
      session.EndCreateUser(user);
      SetUserPasswordHashIterations(1);
      TZQBDatabaseManager* db = session.OpenDatabase(u"db", ltShared);
      auto run = [&](const std::u16string& Text, const std::function<void(TZQBParamValues&)>& Bind, int Times) {
        TZQBStatementManager* statement = db->PrepareStatement(Text);
        for (int i = 1; i <= Times; ++i) {
          if (Bind) {
            statement->ParamValues()->Params(0)->SetAsInteger(i);
            Bind(*statement->ParamValues());
          }
          std::unique_ptr<TZQBCursor>(statement->Execute());
        }
        db->FreeStatementManager(statement);
      };
      for (const char* text : kCreate) run(U16(text), nullptr, 1);
      db->StartTransaction({}, -1);
      int32_t row = 0;
      run(u"INSERT INTO accounts VALUES (?, ?, 0, ?)", [&](TZQBParamValues& P) {
            ++row;
            P.Params(1)->SetAsInteger((row - 1) / (kAccounts / kBranches) + 1);
            P.Params(2)->SetAsString(U16(Filler(row)));
          }, kAccounts);
      row = 0;
      run(u"INSERT INTO tellers VALUES (?, ?, 0)", [&](TZQBParamValues& P) {
            ++row;
            P.Params(1)->SetAsInteger((row - 1) / (kTellers / kBranches) + 1);
          }, kTellers);
      run(u"INSERT INTO branches VALUES (?, 0)", [](TZQBParamValues&) {}, kBranches);
      db->Commit(true, false);
      session.CloseDatabase(db);
      session.Close();
    }
    engine.Close();
  }
  // A client: a logged-in remote session with durable commits and the
  // database opened.
  struct TClient {
    std::unique_ptr<TZQBRemoteSessionManager> Session;
    TZQBDatabaseManager* Db = nullptr;
    std::vector<TZQBStatementManager*> Statements;
    int64_t Requests = 0;
    // Time spent in StartTransaction: waiting for the tables' transaction
    // locks another client's transaction holds.
    std::chrono::nanoseconds StartWait{0};
    ~TClient() {
      if (!Session) return;
      for (auto* s : Statements) Db->FreeStatementManager(s);
      Session->CloseDatabase(Db);
      Session->Logout();
    }
    // Results as PostgreSQL's are, insensitive: the rows as the statement
    // found them.
    TZQBStatementManager* Prepare(const char* Text) {
      Statements.push_back(Db->PrepareStatement(U16(Text)));
      Statements.back()->SetWantLiveResult(false);
      return Statements.back();
    }
    void Count(bool On) {
      Session->SetTracing(On);
      Session->SetOnTrace(On ? std::function<void(const TZQBCommsTrace&)>([this](const TZQBCommsTrace& Trace) {
        // One record per request sent (ResultCode -1) and one per reply.
        if (Trace.FunctionCode < 9000 && Trace.ResultCode == -1) ++Requests;
      })
                             : nullptr);
    }
  };
  std::unique_ptr<TClient> Connect() {
    auto c = std::make_unique<TClient>();
    c->Session = std::make_unique<TZQBRemoteSessionManager>(Client.get(), false);
    c->Session->SetPort(Port);
    c->Session->SetPing(false);
    c->Session->SetFlushWrites(true);
    c->Session->Open(u"bench:1", u"bench", u"bench");
    c->Session->Login(u"Administrator", zqbremotetest::kAdminPassword);
    c->Db = c->Session->OpenDatabase(u"db", ltShared);
    return c;
  }
};

// The servers this run started are stopped on every way out: at exit
// (before the bench folders go: registered after their removal is), at a
// stop signal (on the shared main's signal thread), at std::terminate.
// Armed before either server starts. The client side of ours is never
// destroyed: its engine may still be referred to by what a failed run left
// behind.
void StopServers();

void ArmStops() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)zqbbench::BenchFolder("remote");
    std::atexit(StopServers);
    zqbbench::AtStopSignal(StopServers);
    static const std::terminate_handler previous = std::set_terminate([] {
      StopServers();
      // No exit handlers run after this: the bench folder goes here.
      std::error_code ec;
      std::filesystem::remove_all(zqbbench::BenchFolder("remote"), ec);
      if (previous != nullptr) previous();
      std::abort();
    });
  });
}

TOurServer& Ours() {
  static TOurServer* server = [] {
    ArmStops();
    return new TOurServer();
  }();
  return *server;
}

TZQBValue* Column(TZQBCursor& Cursor, TZQBCursorRow& Row, int32_t Index) {
  return Row.Values()->Items(Cursor.CursorColumns()->GetCursorColumn(Index)->SourceColumn()->Position());
}

// Executes a query and reads every row and column, RowsToRead rows per
// request; the rows read and the sum of their first column.
int64_t ReadAll(TZQBStatementManager& Statement, int64_t* Sum, int32_t RowsToRead) {
  Statement.SetResultRowsToRead(RowsToRead);
  std::unique_ptr<TZQBCursor> result(Statement.Execute());
  if (!result) return 0;
  result->SetRowsToRead(RowsToRead);
  std::unique_ptr<TZQBCursorRow> row(result->CreateRow(true));
  const int32_t columns = result->CursorColumns()->Count();
  int64_t rows = 0;
  std::u16string text;
  for (result->First(); !result->EoF(); result->Next()) {
    result->GetCurrentRow(row.get(), false);
    *Sum += Column(*result, *row, 0)->AsInteger();
    for (int32_t c = 1; c < columns; ++c) {
      TZQBValue* value = Column(*result, *row, c);
      if (value->DataType() == ZQB_DT_INTEGER) benchmark::DoNotOptimize(value->AsInteger());
      else benchmark::DoNotOptimize(text = value->AsString());
    }
    ++rows;
  }
  return rows;
}

// Runs Op(client, random) kPerClient times on each of Clients clients at
// once per iteration (once per iteration for one client); Op answers
// whether it did its work.
void OurClients(benchmark::State& State, int Clients, const std::vector<const char*>& Statements,
                const std::function<bool(TOurServer::TClient&, std::mt19937&)>& Op) {
  Guarded(State, [&] {
    std::vector<std::unique_ptr<TOurServer::TClient>> clients;
    std::vector<std::mt19937> randoms;
    for (int c = 0; c < Clients; ++c) {
      clients.push_back(Ours().Connect());
      for (const char* text : Statements) clients.back()->Prepare(text);
      clients.back()->Count(true);
      randoms.emplace_back(uint32_t(1234 + c));
    }
    const int per = Clients == 1 ? 1 : kPerClient;
    std::atomic<bool> failed{false};
    std::mutex errorLock;
    std::string error;
    // The server's CPU: its process's, every thread of it (from /proc).
    const double serverBefore = Ours().CpuSeconds();
    const int64_t switchesBefore = ProcessContextSwitches(Ours().Pid);
    for (auto _ : State) {
      OnClients(Clients, [&](int c) {
        try {
          for (int i = 0; i < per; ++i)
            if (!Op(*clients[size_t(c)], randoms[size_t(c)])) failed = true;
        } catch (const std::exception& E) {
          std::lock_guard<std::mutex> guard(errorLock);
          error = E.what();
          failed = true;
        }
      });
      if (failed) break;
    }
    const double serverAfter = Ours().CpuSeconds();
    const int64_t switchesAfter = ProcessContextSwitches(Ours().Pid);
    int64_t requests = 0;
    std::chrono::nanoseconds startWait{0};
    for (auto& c : clients) {
      c->Count(false);
      requests += c->Requests;
      startWait += c->StartWait;
    }
    const int64_t ops = State.iterations() * per * Clients;
    if (failed) State.SkipWithError(error.empty() ? "an operation did not do its work" : error.c_str());
    State.SetItemsProcessed(ops);
    State.counters["requests/op"] = double(requests) / double(std::max<int64_t>(ops, 1));
    if (startWait.count() > 0)
      State.counters["start-wait-us/op"] = double(startWait.count()) / 1000.0 / double(std::max<int64_t>(ops, 1));
    if (serverBefore >= 0 && serverAfter >= 0) SetServerCpu(State, serverAfter - serverBefore, ops);
    if (switchesBefore >= 0 && switchesAfter >= switchesBefore)
      State.counters["server-cs/op"] = double(switchesAfter - switchesBefore) / double(std::max<int64_t>(ops, 1));
  });
}

void BM_Remote_PointSelect(benchmark::State& State) {
  OurClients(State, int(State.range(0)), {kPoint.Ours}, [](TOurServer::TClient& C, std::mt19937& Random) {
    const int32_t aid = int32_t(Random() % kAccounts) + 1;
    TZQBStatementManager& select = *C.Statements[0];
    select.ParamValues()->Params(0)->SetAsInteger(aid);
    int64_t sum = 0;
    return ReadAll(select, &sum, kReadSize) == 1 && sum == aid;
  });
}
BENCHMARK(BM_Remote_PointSelect)->Name("Remote/PointSelect")->Arg(1)->Arg(8)->UseRealTime();

void BM_Remote_RangeSelect(benchmark::State& State) {
  OurClients(State, 1, {kRangeSql.Ours}, [](TOurServer::TClient& C, std::mt19937& Random) {
    const int32_t first = int32_t(Random() % (kAccounts - kRange + 1)) + 1;
    TZQBStatementManager& select = *C.Statements[0];
    select.ParamValues()->Params(0)->SetAsInteger(first);
    select.ParamValues()->Params(1)->SetAsInteger(first + kRange - 1);
    int64_t sum = 0;
    return ReadAll(select, &sum, kRange) == kRange;
  });
}
BENCHMARK(BM_Remote_RangeSelect)->Name("Remote/RangeSelect")->UseRealTime();

void BM_Remote_TpcB(benchmark::State& State) {
  std::vector<const char*> texts;
  for (const TSql& sql : kTpcB) texts.push_back(sql.Ours);
  OurClients(State, int(State.range(0)), texts, [](TOurServer::TClient& C, std::mt19937& Random) {
    const TTpcB t = Draw(Random);
    auto set = [&](int Statement, std::initializer_list<int32_t> Values) {
      int32_t i = 0;
      for (int32_t v : Values) C.Statements[size_t(Statement)]->ParamValues()->Params(i++)->SetAsInteger(v);
    };
    auto run = [&](int Statement) {
      std::unique_ptr<TZQBCursor>(C.Statements[size_t(Statement)]->Execute());
      return C.Statements[size_t(Statement)]->AffectedRowCount();
    };
    const auto before = std::chrono::steady_clock::now();
    C.Db->StartTransaction({}, -1);
    C.StartWait += std::chrono::steady_clock::now() - before;
    try {
      set(0, {t.Delta, t.Aid});
      bool done = run(0) == 1;
      set(1, {t.Aid});
      int64_t balance = 0;
      done = ReadAll(*C.Statements[1], &balance, kReadSize) == 1 && done;
      set(2, {t.Delta, t.Tid});
      done = run(2) == 1 && done;
      set(3, {t.Delta, t.Bid});
      done = run(3) == 1 && done;
      set(4, {t.Tid, t.Bid, t.Aid, t.Delta});
      done = run(4) == 1 && done;
      C.Db->Commit(true, false);
      return done;
    } catch (...) {
      ZQBQuietly([&] { C.Db->Rollback(); });
      throw;
    }
  });
}
BENCHMARK(BM_Remote_TpcB)->Name("Remote/TpcB")->Arg(1)->Arg(8)->UseRealTime();

// The query component over a remote session of the engine component (a
// client engine), reading the whole table as a live result.
void BM_Remote_Read100k(benchmark::State& State) {
  Guarded(State, [&] {
    TOurServer& ours = Ours();
    static bool initialized = [] {
      ZQBComponentsInitialize();
      std::filesystem::create_directories(zqbbench::BenchFolder("remote") / "components");
      GetGlobalEngine()->SetConfigPath(U16((zqbbench::BenchFolder("remote") / "components").string()));
      return true;
    }();
    (void)initialized;
    TZQBSession session(nullptr);
    session.SetSessionName(u"read");
    session.SetSessionType(stRemote);
    session.SetRemotePort(ours.Port);
    session.SetRemotePing(false);
    session.SetLoginUser(u"Administrator");
    session.SetLoginPassword(zqbremotetest::kAdminPassword);
    session.Open();
    {
      TZQBQuery q(nullptr);
      q.SetSessionName(u"read");
      q.SetDatabaseName(u"db");
      q.SQL()->SetText(U16(kAll.Ours));
      q.SetRequestSensitive(true);
      q.SetRemoteReadSize(int32_t(State.range(0)));
      q.Open();
      TField* aid = q.FieldByName(u"aid");
      TField* bid = q.FieldByName(u"bid");
      TField* balance = q.FieldByName(u"abalance");
      TField* filler = q.FieldByName(u"filler");
      int64_t rows = 0;
      int64_t sum = 0;
      const double serverBefore = ours.CpuSeconds();
      for (auto _ : State) {
        rows = 0;
        sum = 0;
        for (q.First(); !q.Eof(); q.Next()) {
          sum += aid->AsInteger();
          benchmark::DoNotOptimize(bid->AsInteger());
          benchmark::DoNotOptimize(balance->AsInteger());
          benchmark::DoNotOptimize(filler->AsString());
          ++rows;
        }
      }
      const double serverAfter = ours.CpuSeconds();
      if (rows != kAccounts || sum != int64_t(kAccounts) * (kAccounts + 1) / 2)
        State.SkipWithError("wrong rows");
      State.SetItemsProcessed(State.iterations() * kAccounts);
      if (serverBefore >= 0 && serverAfter >= 0) SetServerCpu(State, serverAfter - serverBefore, State.iterations());
      q.Close();
    }
    session.Close();
  });
}
BENCHMARK(BM_Remote_Read100k)->Name("Remote/Read100k")->Arg(10)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

// A connect and log in of the user whose hash has the production rounds,
// then its log out and close; beside one verification of such a hash in
// this process (what the log in cannot do without).
void BM_Remote_ConnectLogin(benchmark::State& State) {
  Guarded(State, [&] {
    TOurServer& ours = Ours();
    const double serverBefore = ours.CpuSeconds();
    for (auto _ : State) {
      TZQBRemoteSessionManager session(ours.Client.get(), false);
      session.SetPort(ours.Port);
      session.SetPing(false);
      session.Open(u"bench:1", u"bench", u"bench");
      session.Login(kSlowUser, kSlowPassword);
      session.Logout();
      session.Close();
    }
    const double serverAfter = ours.CpuSeconds();
    State.SetItemsProcessed(State.iterations());
    if (serverBefore >= 0 && serverAfter >= 0) SetServerCpu(State, serverAfter - serverBefore, State.iterations());
  });
}
BENCHMARK(BM_Remote_ConnectLogin)->Name("Remote/ConnectLogin")->UseRealTime()->Unit(benchmark::kMillisecond);

// One verification of a production-rounds hash; its CPU stands as the
// "server's" for the side-by-side line.
void BM_Remote_Pbkdf2Verify(benchmark::State& State) {
  SetUserPasswordHashIterations(ZQBPasswordHashIterations);
  const std::u16string stored = HashUserPassword(kSlowPassword);
  SetUserPasswordHashIterations(1);
  // The first verification of a hash made here is answered from memory.
  if (!VerifyUserPassword(stored, kSlowPassword)) State.SkipWithError("the hash does not verify");
  timespec before{}, after{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
  for (auto _ : State)
    if (!VerifyUserPassword(stored, kSlowPassword)) State.SkipWithError("the hash does not verify");
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
  State.SetItemsProcessed(State.iterations());
  SetServerCpu(State, double(after.tv_sec - before.tv_sec) + double(after.tv_nsec - before.tv_nsec) / 1e9,
               State.iterations());
}
BENCHMARK(BM_Remote_Pbkdf2Verify)->Name("Remote/Pbkdf2Verify")->UseRealTime()->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("Remote/ConnectLogin", "Remote/Pbkdf2Verify");

// ---- PostgreSQL -------------------------------------------------------------------------------

#ifdef ZQB_HAVE_LIBPQ

bool Ok(PGresult* R) {
  const ExecStatusType s = PQresultStatus(R);
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK || s == PGRES_SINGLE_TUPLE;
}

struct TPgServer {
  zqbbench::TPostgresServer Server{{"fsync=on", "synchronous_commit=on"}};
  bool Ready = false;
  TPgServer() {
    if (!Server.Running) return;
    PGconn* c = PQconnectdb(Server.ConnInfo().c_str());
    bool ok = PQstatus(c) == CONNECTION_OK;
    auto exec = [&](const std::string& Sql) {
      PGresult* r = PQexec(c, Sql.c_str());
      if (!Ok(r)) {
        std::fprintf(stderr, "PostgreSQL: %s: %s", Sql.c_str(), PQerrorMessage(c));
        ok = false;
      }
      PQclear(r);
    };
    for (const char* text : kCreate) exec(text);
    exec("INSERT INTO accounts SELECT g, (g - 1) / " + std::to_string(kAccounts / kBranches) +
         " + 1, 0, rpad('account ' || g, 84) FROM generate_series(1, " + std::to_string(kAccounts) + ") g");
    exec("INSERT INTO tellers SELECT g, (g - 1) / " + std::to_string(kTellers / kBranches) +
         " + 1, 0 FROM generate_series(1, " + std::to_string(kTellers) + ") g");
    exec("INSERT INTO branches SELECT g, 0 FROM generate_series(1, " + std::to_string(kBranches) + ") g");
    exec("VACUUM ANALYZE");
    PQfinish(c);
    Ready = ok;
  }
};

// The PostgreSQL server of the run: made at the first use, stopped and its
// folder removed by StopServers (never destroyed: a signal's stop may run
// beside a benchmark still using it; the server object registers itself
// for a stop signal, see zqbpgpeer.h).
TPgServer& Pg() {
  static TPgServer* pg = [] {
    ArmStops();
    auto* made = new TPgServer();
    return made;
  }();
  return *pg;
}

struct TPgClient {
  PGconn* Conn = nullptr;
  explicit TPgClient(const std::vector<const char*>& Statements) {
    Conn = PQconnectdb(Pg().Server.ConnInfo().c_str());
    if (PQstatus(Conn) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(Conn));
    for (size_t i = 0; i < Statements.size(); ++i) {
      PGresult* r = PQprepare(Conn, ("s" + std::to_string(i)).c_str(), Statements[i], 0, nullptr);
      const bool ok = Ok(r);
      PQclear(r);
      if (!ok) throw std::runtime_error(PQerrorMessage(Conn));
    }
  }
  ~TPgClient() { PQfinish(Conn); }
  // Executes prepared statement Index with Values; every row and column
  // read. The rows (or affected rows), -1 on failure; Sum gets the first
  // column's sum.
  int64_t Run(int Index, std::initializer_list<int32_t> Values, int64_t* Sum = nullptr) {
    std::string texts[4];
    const char* params[4];
    int n = 0;
    for (int32_t v : Values) {
      texts[n] = std::to_string(v);
      params[n] = texts[n].c_str();
      ++n;
    }
    PGresult* r = PQexecPrepared(Conn, ("s" + std::to_string(Index)).c_str(), n, params, nullptr, nullptr, 0);
    int64_t result = -1;
    if (PQresultStatus(r) == PGRES_TUPLES_OK) {
      result = PQntuples(r);
      const int columns = PQnfields(r);
      for (int row = 0; row < result; ++row) {
        if (Sum != nullptr) *Sum += std::atoi(PQgetvalue(r, row, 0));
        for (int c = 1; c < columns; ++c) benchmark::DoNotOptimize(PQgetvalue(r, row, c));
      }
    } else if (PQresultStatus(r) == PGRES_COMMAND_OK) {
      result = std::atoll(PQcmdTuples(r));
    }
    PQclear(r);
    return result;
  }
  bool Exec(const char* Sql) {
    PGresult* r = PQexec(Conn, Sql);
    const bool ok = Ok(r);
    PQclear(r);
    return ok;
  }
};

void PgClients(benchmark::State& State, int Clients, const std::vector<const char*>& Statements,
               const std::function<bool(TPgClient&, std::mt19937&)>& Op) {
  if (!Pg().Ready) {
    State.SkipWithError("PostgreSQL could not be started");
    return;
  }
  Guarded(State, [&] {
    std::vector<std::unique_ptr<TPgClient>> clients;
    std::vector<std::mt19937> randoms;
    for (int c = 0; c < Clients; ++c) {
      clients.push_back(std::make_unique<TPgClient>(Statements));
      randoms.emplace_back(uint32_t(1234 + c));
    }
    const int per = Clients == 1 ? 1 : kPerClient;
    std::atomic<bool> failed{false};
    // The server's CPU: the postmaster's and its processes' (the clients'
    // backends, the writers), from /proc.
    const int postmaster = Pg().Server.Pid;
    const double serverBefore = postmaster > 0 ? zqbbench::ProcessTreeCpuSeconds(postmaster) : -1;
    for (auto _ : State) {
      OnClients(Clients, [&](int c) {
        for (int i = 0; i < per; ++i)
          if (!Op(*clients[size_t(c)], randoms[size_t(c)])) failed = true;
      });
      if (failed) break;
    }
    if (failed) State.SkipWithError("an operation did not do its work");
    State.SetItemsProcessed(State.iterations() * per * Clients);
    if (serverBefore >= 0)
      SetServerCpu(State, zqbbench::ProcessTreeCpuSeconds(postmaster) - serverBefore,
                   State.iterations() * per * Clients);
  });
}

void BM_Pg_PointSelect(benchmark::State& State) {
  PgClients(State, int(State.range(0)), {kPoint.Pg}, [](TPgClient& C, std::mt19937& Random) {
    const int32_t aid = int32_t(Random() % kAccounts) + 1;
    int64_t sum = 0;
    return C.Run(0, {aid}, &sum) == 1 && sum == aid;
  });
}
BENCHMARK(BM_Pg_PointSelect)->Name("PostgreSQL/PointSelect")->Arg(1)->Arg(8)->UseRealTime();
ZQB_BENCH_PEER("Remote/PointSelect", "PostgreSQL/PointSelect");

void BM_Pg_RangeSelect(benchmark::State& State) {
  PgClients(State, 1, {kRangeSql.Pg}, [](TPgClient& C, std::mt19937& Random) {
    const int32_t first = int32_t(Random() % (kAccounts - kRange + 1)) + 1;
    int64_t sum = 0;
    return C.Run(0, {first, first + kRange - 1}, &sum) == kRange;
  });
}
BENCHMARK(BM_Pg_RangeSelect)->Name("PostgreSQL/RangeSelect")->UseRealTime();
ZQB_BENCH_PEER("Remote/RangeSelect", "PostgreSQL/RangeSelect");

void BM_Pg_TpcB(benchmark::State& State) {
  std::vector<const char*> texts;
  for (const TSql& sql : kTpcB) texts.push_back(sql.Pg);
  PgClients(State, int(State.range(0)), texts, [](TPgClient& C, std::mt19937& Random) {
    const TTpcB t = Draw(Random);
    bool done = C.Exec("BEGIN");
    done = C.Run(0, {t.Delta, t.Aid}) == 1 && done;
    int64_t balance = 0;
    done = C.Run(1, {t.Aid}, &balance) == 1 && done;
    done = C.Run(2, {t.Delta, t.Tid}) == 1 && done;
    done = C.Run(3, {t.Delta, t.Bid}) == 1 && done;
    done = C.Run(4, {t.Tid, t.Bid, t.Aid, t.Delta}) == 1 && done;
    return C.Exec("COMMIT") && done;
  });
}
BENCHMARK(BM_Pg_TpcB)->Name("PostgreSQL/TpcB")->Arg(1)->Arg(8)->UseRealTime();
ZQB_BENCH_PEER("Remote/TpcB", "PostgreSQL/TpcB");

// All accounts through a cursor fetched Fetch rows at a time.
void BM_Pg_Read100k(benchmark::State& State) {
  if (!Pg().Ready) {
    State.SkipWithError("PostgreSQL could not be started");
    return;
  }
  TPgClient c({});
  const std::string declare = std::string("DECLARE rows NO SCROLL CURSOR FOR ") + kAll.Pg;
  const std::string fetch = "FETCH " + std::to_string(State.range(0)) + " FROM rows";
  int64_t rows = 0;
  int64_t sum = 0;
  const int postmaster = Pg().Server.Pid;
  const double serverBefore = postmaster > 0 ? zqbbench::ProcessTreeCpuSeconds(postmaster) : -1;
  for (auto _ : State) {
    rows = 0;
    sum = 0;
    c.Exec("BEGIN");
    c.Exec(declare.c_str());
    for (;;) {
      PGresult* r = PQexec(c.Conn, fetch.c_str());
      const int n = PQresultStatus(r) == PGRES_TUPLES_OK ? PQntuples(r) : 0;
      for (int row = 0; row < n; ++row) {
        sum += std::atoi(PQgetvalue(r, row, 0));
        for (int col = 1; col < 4; ++col) benchmark::DoNotOptimize(PQgetvalue(r, row, col));
      }
      rows += n;
      PQclear(r);
      if (n == 0) break;
    }
    c.Exec("COMMIT");
  }
  if (serverBefore >= 0)
    SetServerCpu(State, zqbbench::ProcessTreeCpuSeconds(postmaster) - serverBefore, State.iterations());
  if (rows != kAccounts || sum != int64_t(kAccounts) * (kAccounts + 1) / 2) State.SkipWithError("wrong rows");
  State.SetItemsProcessed(State.iterations() * kAccounts);
}
BENCHMARK(BM_Pg_Read100k)->Name("PostgreSQL/Read100k")->Arg(10)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("Remote/Read100k", "PostgreSQL/Read100k");

// All accounts in single-row mode: the server streams them, libpq hands
// them out one by one.
void BM_Pg_Read100kSingleRow(benchmark::State& State) {
  if (!Pg().Ready) {
    State.SkipWithError("PostgreSQL could not be started");
    return;
  }
  TPgClient c({kAll.Pg});
  int64_t rows = 0;
  int64_t sum = 0;
  for (auto _ : State) {
    rows = 0;
    sum = 0;
    PQsendQueryPrepared(c.Conn, "s0", 0, nullptr, nullptr, nullptr, 0);
    PQsetSingleRowMode(c.Conn);
    while (PGresult* r = PQgetResult(c.Conn)) {
      if (PQresultStatus(r) == PGRES_SINGLE_TUPLE) {
        sum += std::atoi(PQgetvalue(r, 0, 0));
        for (int col = 1; col < 4; ++col) benchmark::DoNotOptimize(PQgetvalue(r, 0, col));
        ++rows;
      }
      PQclear(r);
    }
  }
  if (rows != kAccounts || sum != int64_t(kAccounts) * (kAccounts + 1) / 2) State.SkipWithError("wrong rows");
  State.SetItemsProcessed(State.iterations() * kAccounts);
}
BENCHMARK(BM_Pg_Read100kSingleRow)->Name("PostgreSQL/Read100kSingleRow")->UseRealTime()->Unit(benchmark::kMillisecond);

#endif

void StopServers() {
  // Once per thread at a time: a stop that fails into std::terminate comes
  // back here.
  static thread_local bool stopping = false;
  if (stopping) return;
  stopping = true;
  if (TOurServer* ours = TheOurs.load()) ZQBQuietly([&] { ours->Stop(); });
#ifdef ZQB_HAVE_LIBPQ
  zqbbench::TPostgresServer::StopAll();
#endif
  stopping = false;
}

}  // namespace
