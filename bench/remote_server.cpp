// The database server over loopback, each figure beside its peer in the same
// binary. The server engine manager runs in this process on 127.0.0.1 and a
// free port, over a configuration prepared like the tests' (password hashes
// of one round for the connection figures, the production rounds for the
// login figure).
//
//   Request/ServerName      one request with an empty body (300) and its
//                           reply through a logged-in remote session
//   Request/RawRoundTrip    the same bytes (a 32-byte frame out, the reply
//                           frame's bytes back) over a plain socket pair
//   Connect/Session         a remote session's open (TCP connect and the
//                           connect exchange: a server session is made) and
//                           close, without a login
//   Connect/PostgreSQL      PQconnectdb and PQfinish against a PostgreSQL
//                           server this binary starts on a scratch folder
//                           with trust authentication (skipped when no
//                           PostgreSQL is installed)
//   StoreCopy/Session       a 64 MiB store-file write through the server
//                           (SaveStreamToStoreFile: 38, 406, 407 x 64, 409)
//   StoreCopy/RawSocket     the same 64 MiB over a plain socket to a peer
//                           that writes them to a file and acknowledges
//   Login/Pbkdf2            one log in with the production hash rounds
//
// Expected: Request at most 1.5x the raw round trip; Connect at least the
// speed of PostgreSQL's; StoreCopy at least 0.7x the raw socket.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/zqbbenchpeers.h"
#include "bench/zqbpgpeer.h"
#include "engine/catalog/zqbusers.h"
#include "engine/remote/zqbserver.h"
#include "tests/engine/remote/zqbremoteworld.h"

#ifdef ZQB_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

namespace {

using zqbremotetest::U16;

struct TServerWorld {
  std::string Folder;
  std::unique_ptr<TZQBServerEngineManager> Server;
  std::unique_ptr<TZQBEngineManager> Client;
  int Port = 0;

  TServerWorld() {
    Folder = (zqbbench::BenchFolder("remote") / "config").string();
    zqbremotetest::PrepareConfiguration(Folder);
    Port = zqbremotetest::FreePort();
    Server = std::make_unique<TZQBServerEngineManager>();
    Server->Settings().SetConfigPath(U16(Folder));
    Server->Address = u"127.0.0.1";
    Server->Port = Port;
    Server->AuthorizedAddresses.Add(u"*");
    Server->Open();
    std::filesystem::create_directories(zqbbench::BenchFolder("remote") / "client");
    Client = std::make_unique<TZQBEngineManager>();
    Client->Settings().SetConfigPath(U16((zqbbench::BenchFolder("remote") / "client").string()));
    Client->Open();
  }
  std::unique_ptr<TZQBRemoteSessionManager> Session(bool Login) {
    auto s = std::make_unique<TZQBRemoteSessionManager>(Client.get(), false);
    s->SetPort(Port);
    s->SetPing(false);
    s->Open(u"bench:1", u"bench", u"bench");
    if (Login) s->Login(u"Administrator", zqbremotetest::kAdminPassword);
    return s;
  }
};

TServerWorld& World() {
  static TServerWorld* world = new TServerWorld();
  return *world;
}

// ---- Request ---------------------------------------------------------------------------

void BM_Request_ServerName(benchmark::State& state) {
  auto s = World().Session(true);
  for (auto _ : state) benchmark::DoNotOptimize(s->GetRemoteServerName());
  s->Logout();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Request_ServerName)->Name("Request/ServerName")->UseRealTime();

// A connected pair of loopback sockets with TCP_NODELAY.
std::pair<int, int> SocketPair() {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
  listen(listener, 1);
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int server = accept(listener, nullptr, nullptr);
  close(listener);
  int one = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return {client, server};
}

bool ReadAll(int Fd, char* Buffer, size_t Count) {
  while (Count > 0) {
    const ssize_t n = read(Fd, Buffer, Count);
    if (n <= 0) return false;
    Buffer += n;
    Count -= size_t(n);
  }
  return true;
}

bool WriteAll(int Fd, const char* Buffer, size_t Count) {
  while (Count > 0) {
    const ssize_t n = write(Fd, Buffer, Count);
    if (n <= 0) return false;
    Buffer += n;
    Count -= size_t(n);
  }
  return true;
}

void BM_Request_RawRoundTrip(benchmark::State& state) {
  // The request frame is 32 bytes; the reply of 300 is 32 + 4 + 2 x 7 bytes
  // padded to 8.
  constexpr size_t kRequest = 32;
  constexpr size_t kReply = 56;
  auto [client, server] = SocketPair();
  std::thread echo([server = server] {
    char buffer[kReply] = {};
    while (ReadAll(server, buffer, kRequest) && WriteAll(server, buffer, kReply)) {
    }
  });
  char buffer[kReply] = {};
  for (auto _ : state) {
    WriteAll(client, buffer, kRequest);
    ReadAll(client, buffer, kReply);
  }
  shutdown(client, SHUT_RDWR);
  close(client);
  echo.join();
  close(server);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Request_RawRoundTrip)->Name("Request/RawRoundTrip")->UseRealTime();
ZQB_BENCH_PEER("Request/ServerName", "Request/RawRoundTrip");

// ---- Connect ---------------------------------------------------------------------------

void BM_Connect_Session(benchmark::State& state) {
  for (auto _ : state) {
    auto s = World().Session(false);
    s->Close();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Connect_Session)->Name("Connect/Session")->UseRealTime();

#ifdef ZQB_HAVE_LIBPQ
zqbbench::TPostgresServer& Postgres() {
  static zqbbench::TPostgresServer pg;
  return pg;
}

void BM_Connect_PostgreSQL(benchmark::State& state) {
  zqbbench::TPostgresServer& pg = Postgres();
  if (!pg.Running) {
    state.SkipWithError("PostgreSQL could not be started");
    return;
  }
  const std::string info = pg.ConnInfo();
  for (auto _ : state) {
    PGconn* conn = PQconnectdb(info.c_str());
    if (PQstatus(conn) != CONNECTION_OK) state.SkipWithError(PQerrorMessage(conn));
    PQfinish(conn);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Connect_PostgreSQL)->Name("Connect/PostgreSQL")->UseRealTime();
ZQB_BENCH_PEER("Connect/Session", "Connect/PostgreSQL");
#endif

// ---- Store copy --------------------------------------------------------------------------

constexpr int32_t kCopyBytes = 64 * 1024 * 1024;

void BM_StoreCopy_Session(benchmark::State& state) {
  auto s = World().Session(true);
  TZQBMemoryStream source(1);
  std::string bytes(size_t(kCopyBytes), '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 2654435761u) >> 13);
  source.Write(bytes.data(), kCopyBytes);
  for (auto _ : state) {
    source.SetPosition(int64_t(0));
    s->SaveStreamToStoreFile(u"files", u"copy.bin", source);
  }
  s->Logout();
  state.SetBytesProcessed(state.iterations() * int64_t(kCopyBytes));
}
BENCHMARK(BM_StoreCopy_Session)->Name("StoreCopy/Session")->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_StoreCopy_RawSocket(benchmark::State& state) {
  auto [client, server] = SocketPair();
  const std::string file = (zqbbench::BenchFolder("remote") / "raw.bin").string();
  std::thread sink([server = server, file] {
    std::vector<char> buffer(1024 * 1024);
    for (;;) {
      std::FILE* out = std::fopen(file.c_str(), "wb");
      size_t left = size_t(kCopyBytes);
      bool ok = true;
      while (left > 0 && ok) {
        const ssize_t n = read(server, buffer.data(), std::min(left, buffer.size()));
        ok = n > 0;
        if (ok) {
          std::fwrite(buffer.data(), 1, size_t(n), out);
          left -= size_t(n);
        }
      }
      std::fflush(out);
      fdatasync(fileno(out));
      std::fclose(out);
      if (!ok) return;
      const char ack = 1;
      if (!WriteAll(server, &ack, 1)) return;
    }
  });
  std::string bytes(size_t(kCopyBytes), '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 2654435761u) >> 13);
  for (auto _ : state) {
    WriteAll(client, bytes.data(), bytes.size());
    char ack = 0;
    ReadAll(client, &ack, 1);
  }
  shutdown(client, SHUT_RDWR);
  close(client);
  sink.join();
  close(server);
  state.SetBytesProcessed(state.iterations() * int64_t(kCopyBytes));
}
BENCHMARK(BM_StoreCopy_RawSocket)->Name("StoreCopy/RawSocket")->UseRealTime()->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("StoreCopy/Session", "StoreCopy/RawSocket");

// ---- Login ---------------------------------------------------------------------------------

// The user "slow", whose hash has the production rounds, made once.
void MakeSlowUser() {
  static std::once_flag once;
  std::call_once(once, [] {
    TServerWorld& world = World();
    SetUserPasswordHashIterations(ZQBPasswordHashIterations);
    auto admin = std::make_unique<TZQBLocalSessionManager>(world.Server.get(), false, true);
    admin->SetManagerFactory(nullptr);
    admin->Open(u"bench:1", u"setup", u"setup");
    admin->Login(u"Administrator", zqbremotetest::kAdminPassword);
    TZQBUser* user = admin->BeginCreateUser(u"slow");
    user->SetPassword(u"slow pw");
    admin->EndCreateUser(user);
    admin->Close();
    SetUserPasswordHashIterations(1);
  });
}

// Logins per second: one client, or as many at once as the benchmark's
// threads (Threads(2) on a server held to two cores shows both cores busy).
void BM_Login_Pbkdf2(benchmark::State& state) {
  MakeSlowUser();
  for (auto _ : state) {
    auto s = World().Session(false);
    s->Login(u"slow", u"slow pw");
    s->Logout();
    s->Close();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Login_Pbkdf2)->Name("Login/Pbkdf2")->UseRealTime()->Unit(benchmark::kMillisecond)->Threads(1)->Threads(2);

}  // namespace
