// Abstract database manager and prepared objects: Close frees what is still
// registered, in order; the Want defaults of statements, procedures and
// scripts; parameters made once and released with their manager.
#include "engine/services/zqbdbmgr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/services/zqbprocmgr.h"
#include "engine/services/zqbscriptmgr.h"
#include "engine/services/zqbstmtmgr.h"

namespace {

// Log shared by the destructors of the doubles. It is null outside DatabaseManagerTest, so the
// objects of the other tests record nothing.
std::vector<std::string>* gFreed = nullptr;

// Stands in for a cursor: records its freeing.
class TestCursor : public TZQBHandleObject {
 public:
  explicit TestCursor(std::string Name) : FName(std::move(Name)) {}
  ~TestCursor() override {
    if (gFreed) gFreed->push_back(FName);
  }

 private:
  std::string FName;
};

int gParamsCreated = 0;
int gParamsFreed = 0;
char gParamsStorage;  // stands in for a parameter list; never dereferenced

// The owner gets a made-up non-null address and a deleter that only counts. The deleter must not
// free the pointer, because it refers to a static variable.
TZQBParamValuesOwner MakeTestParams() {
  ++gParamsCreated;
  return TZQBParamValuesOwner(reinterpret_cast<TZQBParamValues*>(&gParamsStorage),
                              [](TZQBParamValues*) { ++gParamsFreed; });
}

class TestStatement : public TZQBStatementManager {
 public:
  ~TestStatement() override {
    // A destructor body runs before those of its base classes, so the entry is logged before the
    // base releases the parameters.
    if (gFreed) gFreed->push_back("statement");
  }
  TZQBParamValuesOwner CreateParamValues() override { return MakeTestParams(); }
  bool GetLiveResult() override { return false; }
  std::u16string GetExecutionPlan() override { return u""; }
  int32_t GetAffectedRowCount() override { return 0; }
  uint32_t GetElapsedTime() override { return 0; }
  bool GetStmtResult() override { return true; }
  TZQBCursor* Execute() override { return nullptr; }
};

class TestProcedure : public TZQBProcedureManager {
 public:
  ~TestProcedure() override {
    if (gFreed) gFreed->push_back("procedure");
  }
  TZQBParamValuesOwner CreateParamValues() override { return MakeTestParams(); }
  uint32_t GetElapsedTime() override { return 0; }
  TZQBCursor* Execute() override { return nullptr; }
};

class TestScript : public TZQBScriptManager {
 public:
  ~TestScript() override {
    if (gFreed) gFreed->push_back("script");
  }
  TZQBParamValuesOwner CreateParamValues() override { return MakeTestParams(); }
  uint32_t GetElapsedTime() override { return 0; }
  TZQBCursor* Execute() override { return nullptr; }
  bool SetBreakpoint(int32_t) override { return false; }
  bool BreakpointSet(int32_t) override { return false; }
  bool RemoveBreakpoint(int32_t) override { return false; }
  void Debug() override {}
  TZQBCursor* GetDebugCursor() override { return nullptr; }
  void Pause() override {}
  void StepOver() override {}
  void StepInto() override {}
  void Resume() override {}
  void Stop() override {}
  void GetVariableNames(TZQBStringsList&) override {}
  TZQBVariableData GetVariableData(const std::u16string&) override { return {}; }
};

class TestDatabase : public TZQBDatabaseManager {
 public:
  TZQBCursor* OpenTable(const std::u16string&, const std::u16string&, bool, bool) override {
    return nullptr;
  }
  TZQBStatementManager* PrepareStatement(const std::u16string&) override {
    auto* s = new TestStatement;
    // Registering is what lets Close and the destructor free the object. The caller may use the
    // returned pointer but must not delete it directly, or the list would keep a dangling entry.
    StatementManagers().AddObject(s, false);
    return s;
  }
  TZQBProcedureManager* PrepareProcedure(const std::u16string&) override {
    auto* p = new TestProcedure;
    ProcedureManagers().AddObject(p, false);
    return p;
  }
  TZQBScriptManager* PrepareScript(const std::u16string&) override {
    auto* s = new TestScript;
    ScriptManagers().AddObject(s, false);
    return s;
  }
  void FreeStatementManager(TZQBStatementManager*& StatementManager) override {
    if (!StatementManager) return;
    // The object leaves the list before it is freed; otherwise the database would later free it a
    // second time. The pointer is passed by reference and set to null, so a repeated call with the
    // same variable returns at the check above.
    StatementManagers().RemoveObject(StatementManager, false);
    FreeObjectAndNil(StatementManager);
  }
  void FreeProcedureManager(TZQBProcedureManager*& ProcedureManager) override {
    if (!ProcedureManager) return;
    ProcedureManagers().RemoveObject(ProcedureManager, false);
    FreeObjectAndNil(ProcedureManager);
  }
  void FreeScriptManager(TZQBScriptManager*& ScriptManager) override {
    if (!ScriptManager) return;
    ScriptManagers().RemoveObject(ScriptManager, false);
    FreeObjectAndNil(ScriptManager);
  }
  void StartTransaction(const TZQBStringsArray&, int32_t) override {}
  void Commit(bool, bool) override {}
  void Rollback() override {}
};

class DatabaseManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { gFreed = &Freed; }
  // Cleared before the fixture and its vector go away, so that no later destructor writes to a
  // dead log.
  void TearDown() override { gFreed = nullptr; }
  std::vector<std::string> Freed;
};

TEST_F(DatabaseManagerTest, CloseFreesRegisteredObjectsInOrder) {
  TestDatabase db;
  db.Open(ltShared);
  EXPECT_TRUE(db.Opened());
  db.Cursors().AddObject(new TestCursor("cursor 1"), false);
  db.Cursors().AddObject(new TestCursor("cursor 2"), false);
  // Prepared as statement, script, procedure, which differs from the order expected below. The
  // test thus shows that the kinds are freed in a fixed order, not in the order of creation, with
  // the cursors last.
  db.PrepareStatement(u"SELECT 1");
  db.PrepareScript(u"SCRIPT BEGIN END");
  db.PrepareProcedure(u"p");
  db.Close(false);
  EXPECT_FALSE(db.Opened());
  EXPECT_EQ(Freed, (std::vector<std::string>{"script", "procedure", "statement", "cursor 1",
                                             "cursor 2"}));
  // The list must be emptied as well as its objects freed, or the handle would still lead to a
  // deleted cursor.
  EXPECT_EQ(db.Cursors().FindObject(1), nullptr);
  // Reopened and freed with what it holds.
  db.Open(ltNone);
  EXPECT_TRUE(db.Opened());
}

TEST_F(DatabaseManagerTest, DestructorFreesWhatIsStillRegistered) {
  {
    // The inner scope makes the destructor run before the last check. The database is never
    // opened, so freeing must not depend on a preceding Open.
    TestDatabase db;
    db.Cursors().AddObject(new TestCursor("cursor"), false);
    db.PrepareStatement(u"x");
    TZQBScriptManager* script = db.PrepareScript(u"y");
    db.FreeScriptManager(script);
    EXPECT_EQ(script, nullptr);
    EXPECT_EQ(Freed, (std::vector<std::string>{"script"}));
  }
  // "script" appears once although the database was destroyed after it: an object freed by hand is
  // no longer registered.
  EXPECT_EQ(Freed, (std::vector<std::string>{"script", "statement", "cursor"}));
}

TEST(PreparedObjects, WantDefaultsAndParametersMadeOnce) {
  // The counters are global, so they start from zero here whatever ran before.
  gParamsCreated = gParamsFreed = 0;
  {
    TestStatement s;
    EXPECT_TRUE(s.WantLiveResult());
    EXPECT_FALSE(s.WantConstrained());
    EXPECT_FALSE(s.WantExecutionPlan());
    EXPECT_FALSE(s.WantProgress());
    EXPECT_FALSE(s.WantStatusMessages());
    EXPECT_FALSE(s.WantLogMessages());
    // Both calls must give the same pointer. Creation happens on the first request and the result
    // is kept, which the count of 1 below confirms.
    EXPECT_EQ(s.ParamValues(), s.ParamValues());
    EXPECT_NE(s.ParamValues(), nullptr);
    EXPECT_EQ(gParamsCreated, 1);

    TestProcedure p;
    EXPECT_FALSE(p.WantProgress());
    EXPECT_FALSE(p.WantStatusMessages());
    EXPECT_FALSE(p.WantLogMessages());
    // Called only for its side effect: it creates the second parameter list.
    p.ParamValues();

    TestScript sc;
    EXPECT_FALSE(sc.WantDebug());
    EXPECT_FALSE(sc.WantDebugExceptions());
    EXPECT_FALSE(sc.WantProgress());
    // The double returns an empty value, so -1 is the default that the structure itself gives to
    // VariableType.
    EXPECT_EQ(sc.GetVariableData(u"none").VariableType, -1);
    TestScript unused;  // never asked for its parameters: none made
  }
  // One list for the statement and one for the procedure; neither script asked for its own. The
  // managers died at the brace above, so both lists must be released by now.
  EXPECT_EQ(gParamsCreated, 2);
  EXPECT_EQ(gParamsFreed, 2);
}

}  // namespace
