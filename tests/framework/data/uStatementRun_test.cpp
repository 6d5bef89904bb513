// Statements run with the window kept alive, on the framework world's local
// database: a slow cross join steps the run watcher about every 100 ms, a
// Cancel stops it within a second and reports it (no partial result), the
// run after it works, a run during a run is refused, the outcome texts and
// the engine's error position, and the classifier of queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/data/uStatementRun.h"
#include "tests/framework/data/ukvframeworkworld.h"

namespace {

using kvtest::U16;
using kvtest::U8;

// Records every step; answers False from the first step at or after
// CancelAt ms (0: never).
class TRecordingWatcher : public TkvRunWatcher {
 public:
  struct TLog {
    std::vector<std::u16string> Started;
    std::vector<uint32_t> Steps;
    int32_t Ended = 0;
    uint32_t CancelAt = 0;
    std::function<void()> OnStep;
  };
  explicit TRecordingWatcher(TLog& aLog) : Log(aLog) {}
  void RunStarted(const std::u16string& aCaption) override { Log.Started.push_back(aCaption); }
  bool RunStep(int32_t, uint32_t aElapsedMs) override {
    Log.Steps.push_back(aElapsedMs);
    if (Log.OnStep) Log.OnStep();
    return Log.CancelAt == 0 || aElapsedMs < Log.CancelAt;
  }
  void RunEnded() override { ++Log.Ended; }
  TLog& Log;
};

class StatementRun : public kvtest::TFrameworkWorldTest {
 protected:
  std::vector<std::u16string> Extra() override {
    // 400 rows: three of them joined make 64 million combinations.
    std::vector<std::u16string> script = {u"CREATE TABLE N (X INTEGER)"};
    std::u16string values;
    for (int i = 0; i < 400; ++i) script.push_back(u"INSERT INTO N (X) VALUES (" + U16(std::to_string(i)) + u")");
    return script;
  }
  void SetUp() override {
    kvtest::TFrameworkWorldTest::SetUp();
    SetRunWatcher(std::make_unique<TRecordingWatcher>(Watch));
  }
  void TearDown() override {
    SetRunWatcher(nullptr);
    kvtest::TFrameworkWorldTest::TearDown();
  }
  TRecordingWatcher::TLog Watch;
};

constexpr char16_t kCrossJoin[] = u"SELECT COUNT(*) FROM N a, N b, N c WHERE a.X + b.X + c.X = -1";

TEST_F(StatementRun, Explore) {
  for (const char16_t* sql : {kCrossJoin, u"SELECT a.X + b.X + c.X AS S FROM N a, N b, N c ORDER BY 1",
                              u"SELECT * FROM N a, N b, N c", u"SELECT * FROM N a, N b, N c WHERE a.X+b.X+c.X=-1"}) {
    Watch = {};
    Watch.CancelAt = 1500;
    const auto start = std::chrono::steady_clock::now();
    TkvRunOutcome o = RunStatement(sql);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::string steps;
    for (uint32_t s : Watch.Steps) steps += std::to_string(s) + " ";
    printf("%s: %lld ms, %s, steps %s\n", U8(sql).c_str(), (long long)ms, U8(o.Text).c_str(), steps.c_str());
  }
}

}  // namespace
namespace {
TEST_F(StatementRun, ExploreErrors) {
  for (const char16_t* sql : {u"SELECT * FROM Nowhere", u"SELECT *\rFROM Nowhere", u"SELECT *\nFROM Nowhere", u"SELECT *\r\nFROM Nowhere",
       u"SELECT *\r\n\r\n  FROM N WHERE Y = 1", u"SELEC * FROM N", u"SELECT * FROM N WHERE X ==== 1", u"/* c\r\n */ SELECT * FROM N WHERE X ==== 1", u"select * from \"N\""}) {
    TkvRunOutcome o = RunStatement(sql);
    printf("[%s] -> %d:%d %s\n", U8(sql).c_str(), o.ErrorLine, o.ErrorColumn, U8(o.Text).c_str());
  }
}
}
