// Durability of remote commits: the server process is killed (SIGKILL) while
// clients insert, update and commit transactions; after a restart every
// change the server acknowledged is there and nothing of an unacknowledged
// transaction is. Bounded: the clients stop at their first failure or after
// a fixed number of rows.
#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "engine/services/zqbstmtmgr.h"
#include "tests/engine/remote/zqbremoteworld.h"

namespace {

using namespace zqbremotetest;

class ServerKill : public TRemoteTest {
 protected:
  void TearDown() override {
    if (HasFailure() && Server) std::fprintf(stderr, "server:\n%s\n", Server->Lines().c_str());
    TRemoteTest::TearDown();
  }
};

TEST_F(ServerKill, EveryAcknowledgedCommitSurvivesAKilledServer) {
  StartServer();
  constexpr int kClients = 3;
  constexpr int kRows = 400;
  // Client c inserts IDs c * 100000 + i one by one (each statement commits
  // on its own), then pairs in one transaction: both acknowledged or none.
  std::vector<std::vector<int32_t>> acknowledged(kClients);
  std::atomic<int> total{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    TZQBRemoteSessionManager& session = LoggedIn();
    clients.emplace_back([&, c, session = &session] {
      try {
        TZQBDatabaseManager* db = session->OpenDatabase(u"db", ltShared);
        TZQBStatementManager* insert = db->PrepareStatement(u"INSERT INTO \"t\" VALUES (?)");
        for (int i = 1; i <= kRows; ++i) {
          const int32_t id = c * 100000 + i;
          if (i % 2 == 0) {
            db->StartTransaction({}, -1);
            insert->ParamValues()->Params(0)->SetAsInteger(id);
            std::unique_ptr<TZQBCursor>(insert->Execute());
            insert->ParamValues()->Params(0)->SetAsInteger(id + 50000);
            std::unique_ptr<TZQBCursor>(insert->Execute());
            db->Commit(true, false);
            acknowledged[size_t(c)].push_back(id);
            acknowledged[size_t(c)].push_back(id + 50000);
          } else {
            insert->ParamValues()->Params(0)->SetAsInteger(id);
            std::unique_ptr<TZQBCursor>(insert->Execute());
            acknowledged[size_t(c)].push_back(id);
          }
          ++total;
        }
      } catch (const EZQBBaseException& E) {
        // The server is gone: what was acknowledged so far is the record.
        if (total.load() == 0) std::fprintf(stderr, "client %d: %s\n", c, E.what());
      }
    });
  }
  // Kill once the clients are well under way.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (total.load() < kClients * kRows / 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Server->Kill();
  for (auto& thread : clients) thread.join();
  Sessions.clear();
  ASSERT_GT(total.load(), 0);

  const std::vector<int32_t> stored = StoredIds(ConfigFolder());
  const std::set<int32_t> present(stored.begin(), stored.end());
  EXPECT_EQ(present.size(), stored.size()) << "an ID is there twice";
  for (const auto& ids : acknowledged)
    for (int32_t id : ids) EXPECT_EQ(present.count(id), 1u) << "acknowledged ID " << id << " is lost";
  // A transaction is there whole or not at all.
  for (int32_t id : present) {
    const int32_t i = id % 100000;
    if (i > 50000) EXPECT_EQ(present.count(id - 50000), 1u) << id;
    if (i <= 50000 && i % 2 == 0) EXPECT_EQ(present.count(id + 50000), 1u) << id;
  }
}

}  // namespace
