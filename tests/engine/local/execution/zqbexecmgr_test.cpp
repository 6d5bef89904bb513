// Execution manager base: plan lines (CR LF between lines, wrapping after a
// space or comma at 80 characters, long words left whole), the start of an
// execution, the database the manager runs in, and its timing.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/local/execution/zqbexecmgr.h"
#include "tests/engine/local/execution/zqbexecworld.h"

namespace {

using namespace zqbexectest;

class ExecutionManager : public TExecWorld {};

std::u16string Repeat(const std::u16string& Word, int32_t Count, const std::u16string& Sep) {
  std::u16string text;
  for (int32_t i = 0; i < Count; ++i) text += (i > 0 ? Sep : u"") + Word;
  return text;
}

TEST_F(ExecutionManager, PlanLinesAreSeparatedByCarriageReturnLineFeed) {
  TZQBExecutionManager manager(&Session.LocalEvaluator, nullptr);
  manager.AddPlanLine(u"first", true);
  EXPECT_EQ(manager.GetPlan(), u"first");
  EXPECT_GE(manager.GetPlan().capacity(), size_t(ZQBPlanInitialCapacity));
  manager.AddPlanLine(u"", true);
  manager.AddPlanLine(u"third", false);
  EXPECT_EQ(manager.GetPlan(), u"first\r\n\r\nthird");
  manager.ClearPlan();
  EXPECT_EQ(manager.GetPlan(), u"");
  // A blank line needs a line in front of it: on an empty plan it adds nothing.
  manager.AddPlanLine(u"", false);
  manager.AddPlanLine(u"after a blank first line", false);
  EXPECT_EQ(manager.GetPlan(), u"after a blank first line");
  manager.SetPlan(u"copied\r\ntext");
  manager.AddPlanLine(u"more", false);
  EXPECT_EQ(manager.GetPlan(), u"copied\r\ntext\r\nmore");
}

TEST_F(ExecutionManager, LongPlanLinesWrapAfterASpaceOrACommaAtEightyCharacters) {
  const struct {
    std::u16string Line;
    bool Wrap;
    std::u16string Plan;
  } cases[] = {
      // 20 words of four letters: the line breaks at the last space before
      // the limit (the space becomes the line break).
      {Repeat(u"abcd", 20, u" "), true,
       Repeat(u"abcd", 16, u" ") + u"\r\n" + Repeat(u"abcd", 4, u" ")},
      // The break character is replaced by the line break, a comma too.
      {Repeat(u"abcd", 20, u","), true,
       Repeat(u"abcd", 16, u",") + u"\r\n" + Repeat(u"abcd", 4, u",")},
      // Without wrapping, or without a break character, the line stays whole.
      {Repeat(u"abcd", 20, u" "), false, Repeat(u"abcd", 20, u" ")},
      {std::u16string(120, u'x'), true, std::u16string(120, u'x')},
      // Exactly 80 characters need no break.
      {std::u16string(75, u'y') + u" zzzz", true, std::u16string(75, u'y') + u" zzzz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.Line));
    TZQBExecutionManager manager(&Session.LocalEvaluator, nullptr);
    manager.AddPlanLine(c.Line, c.Wrap);
    EXPECT_EQ(U8(manager.GetPlan()), U8(c.Plan));
  }
  // A wrapped line after others is preceded by one CR LF only.
  TZQBExecutionManager manager(&Session.LocalEvaluator, nullptr);
  manager.AddPlanLine(u"head", true);
  manager.AddPlanLine(Repeat(u"abcd", 20, u" "), true);
  EXPECT_EQ(manager.GetPlan(),
            u"head\r\n" + Repeat(u"abcd", 16, u" ") + u"\r\n" + Repeat(u"abcd", 4, u" "));
}

// The start of each manager's Execute: counts and time back to 0, the
// parameters evaluated.
class TCountingManager : public TZQBExecutionManager {
 public:
  using TZQBExecutionManager::TZQBExecutionManager;
  int32_t Evaluations = 0;
  void EvaluateParams() override { ++Evaluations; }
  void SetCounts(int32_t Rows, uint32_t Time) {
    FAffectedRowCount = Rows;
    FElapsedTime = Time;
  }
};

TEST_F(ExecutionManager, ExecuteStartsFromZeroAndEvaluatesTheParameters) {
  TCountingManager manager(&Session.LocalEvaluator, nullptr);
  manager.SetCounts(7, 99);
  EXPECT_FALSE(manager.Execute());
  EXPECT_EQ(manager.AffectedRowCount(), 0);
  EXPECT_EQ(manager.ElapsedTime(), 0u);
  EXPECT_EQ(manager.Evaluations, 1);
  TZQBExecutionManager base(&Session.LocalEvaluator, nullptr);
  EXPECT_FALSE(base.HasParams());
  base.Prepare();
  base.ResetExecution();
}

TEST_F(ExecutionManager, AManagerRunsInTheDatabaseCurrentWhenItWasMade) {
  TZQBExecutionManager own(&Session.LocalEvaluator, nullptr);
  EXPECT_EQ(own.Context()->DatabaseManager(), &Db());
  EXPECT_EQ(own.Catalog(), Db().Catalog());

  // A script switched to another database (USE): a manager made now executes
  // there, and the one made before keeps its database.
  TZQBDatabaseContainer otherEntry(&Configured.Config, nullptr);
  otherEntry.SetName(u"Other");
  otherEntry.SetPath(Files.Folder.Path() + u"Other");
  TZQBLocalDatabaseManager other(&otherEntry, &Files.Files, &Session, true);
  Session.LocalEvaluator.Context()->SetCurrentDatabaseManager(&other);
  TZQBExecutionManager switched(&Session.LocalEvaluator, nullptr);
  EXPECT_EQ(switched.Context()->DatabaseManager(), &other);
  EXPECT_EQ(switched.Context()->CurrentDatabaseManager(), &other);
  EXPECT_EQ(switched.Catalog(), other.Catalog());
  EXPECT_EQ(own.Context()->DatabaseManager(), &Db());
  Session.LocalEvaluator.Context()->SetCurrentDatabaseManager(&Db());

  // Without a context in force there is no database.
  TZQBLocalExprEvaluator bare(1);
  TZQBExecutionManager none(&bare, nullptr);
  EXPECT_EQ(none.Context()->DatabaseManager(), nullptr);
  EXPECT_EQ(none.Catalog(), nullptr);
}

TEST_F(ExecutionManager, TimingMeasuresTheExecutionOnly) {
  TZQBExecutionManager manager(&Session.LocalEvaluator, nullptr);
  manager.StartTiming();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  manager.StopTiming();
  EXPECT_GE(manager.ElapsedTime(), 20u);
  EXPECT_LT(manager.ElapsedTime(), 10000u);
  // The progress object only measures: it never asks to stop.
  EXPECT_TRUE(manager.Progress()->UpdateProgress());
  // A second measurement replaces the first.
  manager.StartTiming();
  manager.StopTiming();
  EXPECT_LT(manager.ElapsedTime(), 20u);
}

}  // namespace
