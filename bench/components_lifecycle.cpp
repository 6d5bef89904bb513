// Starting and stopping the engine component with one local session and
// one open database, beside the same work done through the engine's
// managers directly (engine manager, local session, database manager).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/zqbbenchpeers.h"
#include "engine/catalog/zqbusers.h"
#include "engine/components/zqbcompdatabase.h"
#include "engine/components/zqbcompengine.h"
#include "engine/components/zqbcompsession.h"
#include "engine/local/session/zqblocalsession.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqbenginemgr.h"
#include "platform/core/zqbsysutils.h"

namespace {

constexpr char16_t kAdmin[] = u"bench admin";

// One configuration folder with the database "shop", made once.
const std::u16string& Folder() {
  static const std::u16string folder = [] {
    SetUserPasswordHashIterations(1);
    char pattern[] = "/tmp/zqbcompbenchXXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::u16string path = ZQBFromUtf8(dir);
    TZQBEngineManager engine;
    engine.Settings().SetConfigPath(path);
    engine.Open();
    auto session = std::make_unique<TZQBLocalSessionManager>(&engine, false, true);
    session->Settings().SetAdministratorPassword(kAdmin);
    session->Open(u"bench", u"bench", u"");
    session->Login(u"Administrator", kAdmin);
    TZQBDatabaseContainer* d = session->BeginCreateDatabase(u"shop");
    d->SetPath(u"shop");
    session->EndCreateDatabase(d);
    session->Close();
    session.reset();  // before the engine's close, which frees what is still registered
    engine.Close();
    return path;
  }();
  return folder;
}

void BM_Components_StartSessionDatabaseStop(benchmark::State& State) {
  const std::u16string folder = Folder();
  // The dataset benchmarks of the same run leave the engine started on
  // their own folder; its settings change only while it is stopped.
  GetGlobalEngine()->SetActive(false);
  GetGlobalEngine()->SetConfigPath(folder);
  GetGlobalEngine()->SetAdministratorPassword(kAdmin);
  TZQBSession session(nullptr);
  session.SetSessionName(u"Bench");
  session.SetLoginUser(u"Administrator");
  session.SetLoginPassword(kAdmin);
  TZQBDatabase database(&session);
  database.SetDatabaseName(u"D");
  database.SetDatabase(u"shop");
  for (auto _ : State) {
    GetGlobalEngine()->SetActive(true);
    session.Open();
    database.Open();
    benchmark::DoNotOptimize(database.Handle());
    GetGlobalEngine()->SetActive(false);  // closes the database and the session
  }
}
BENCHMARK(BM_Components_StartSessionDatabaseStop)->Unit(benchmark::kMillisecond);

void BM_Managers_StartSessionDatabaseStop(benchmark::State& State) {
  const std::u16string folder = Folder();
  TZQBEngineManager engine;
  engine.Settings().SetConfigPath(folder);
  for (auto _ : State) {
    engine.Open();
    auto session = std::make_unique<TZQBLocalSessionManager>(&engine, false, true);
    session->Settings().SetAdministratorPassword(kAdmin);
    session->Open(u"bench:1", u"Bench", u"");
    session->Login(u"Administrator", kAdmin);
    TZQBDatabaseManager* database = session->OpenDatabase(u"shop", ltShared);
    benchmark::DoNotOptimize(database);
    session->CloseDatabase(database);
    session->Logout();
    session->Close();
    session.reset();
    engine.Close();
  }
}
BENCHMARK(BM_Managers_StartSessionDatabaseStop)->Unit(benchmark::kMillisecond);

ZQB_BENCH_PEER("BM_Components_StartSessionDatabaseStop", "BM_Managers_StartSessionDatabaseStop");

}  // namespace
