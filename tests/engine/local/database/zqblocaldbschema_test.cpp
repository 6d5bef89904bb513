// Definition changes of views, indexes, triggers and routines through the
// database manager: each in one catalogue write, a failed or cancelled one
// leaving the catalogue file byte-identical; the index file changed before
// the catalogue, with its backup copy kept when asked; trigger positions;
// the enabling of triggers, defaults and generated columns in this
// session's catalogue only. Real lock, catalogue and table files in a
// scratch folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogroutines.h"
#include "engine/catalog/zqbcatalogtriggers.h"
#include "engine/catalog/zqbcatalogviews.h"
#include "tests/engine/local/database/zqblocaldbtxworld.h"

namespace {

using namespace zqblocaldbtest;
using zqblocktest::U8;

// Each test starts with an open database holding table T with the rows 3, 1 and 2. Tests check in
// two ways what reached the disk: Catalogue gives the raw bytes of the catalogue file, to show
// that nothing was written, and a second session opened through Reread shows what was stored.
class DatabaseSchemaObjects : public ::testing::Test {
 protected:
  TDatabaseWorld World;
  TDatabaseSession First{World};

  TZQBLocalDatabaseManager& Db() { return *First.Manager; }
  void SetUp() override {
    Db().Open(ltShared);
    AddTables(Db(), {{u"T", 1}});
    InsertRows(Db(), u"T", {3, 1, 2});
  }
  std::string Path(const std::string& File) { return Native(World.DatabasePath()) + "/" + File; }
  bool Exists(const std::string& File) { return std::filesystem::exists(Path(File)); }
  std::vector<char> Catalogue() { return FileBytes(Path("ZQBDatabase.ZQBCat")); }
  std::vector<std::string>& Statuses() { return First.Session.Statuses; }

  TZQBView* CreateView(const std::u16string& Name, const std::u16string& Query) {
    // Outside the try block, because a Begin that fails gives back no view to cancel.
    TZQBView* view = Db().BeginCreateView(Name);
    try {
      view->Definition()->SetExpression(Query);
      view->Compile();
      Db().EndCreateView(view);
    } catch (...) {
      // Any failure to compile or store has to end in a cancel, or the change would stay begun and
      // stand in the way of the next one. The error then goes on to the test.
      Db().CancelCreateView(view);
      throw;
    }
    return view;
  }
  // A Position of -2 means "not given", and the trigger is then left with the position it gets by
  // default. -1 could not serve for this, since a test passes it to put a trigger first.
  TZQBTrigger* CreateTrigger(const std::u16string& Name, int32_t Position = -2) {
    TZQBBaseTable* table = nullptr;
    // Begin fills in table, and End needs that same table back together with the trigger.
    TZQBTrigger* trigger = Db().BeginCreateTrigger(u"T", table, Name);
    trigger->SetActionTime(ZQBTriggerBefore);
    trigger->SetActionType(ZQBTriggerInsert);
    if (Position != -2) {
      trigger->SetPosition(Position);
      trigger->SetPositionChanged(true);
    }
    Db().EndCreateTrigger(table, trigger);
    return trigger;
  }
  std::vector<std::string> TriggerNames() {
    std::vector<std::string> names;
    TZQBTriggers* triggers = FindTable(Db(), u"T")->Triggers();
    for (int32_t i = 0; i < triggers->Count(); ++i) names.push_back(U8(triggers->Object(i)->Name()));
    return names;
  }
  // A second manager of the database reads the catalogue file afresh.
  TZQBCatalog* Reread(TDatabaseSession& Other) {
    // Other must not have been opened before. The catalogue returned belongs to its manager, so
    // Other has to outlive each use of it.
    Other.Manager->Open(ltShared);
    return Other.Manager->Catalog();
  }
};

TEST_F(DatabaseSchemaObjects, AViewIsCreatedInOneWriteAndADependentViewBlocksItsDrop) {
  CreateView(u"V", u"SELECT ID FROM T");
  CreateView(u"W", u"SELECT ID FROM V");
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"create 0 V", "create 2 V", "create 0 W",
                                                   "create 2 W"}));
  const std::vector<char> before = Catalogue();
  // W selects from V, so V cannot go while W exists.
  const TRaised raised = Raised([&] { Db().DropView(u"V"); });
  EXPECT_EQ(raised.Code, 201);
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // message begins with the view's name.
  EXPECT_EQ(raised.Message.rfind("The view V ", 0), 0u) << raised.Message;
  EXPECT_NE(raised.Message.find("cannot be dropped because it is still referenced by the view W"),
            std::string::npos)
      << raised.Message;
  EXPECT_EQ(Catalogue(), before);
  // Dependent view first; the other order is the one refused above.
  Db().DropView(u"W");
  Db().DropView(u"V");
  TDatabaseSession other(World);
  EXPECT_EQ(Reread(other)->DefaultSchema()->Views()->Count(), 0);
}

TEST_F(DatabaseSchemaObjects, ACancelledOrRefusedViewLeavesTheCatalogueFileAsItWas) {
  const std::vector<char> before = Catalogue();
  // A query over a table that does not exist fails to compile.
  EXPECT_NE(Raised([&] { CreateView(u"V", u"SELECT ID FROM Missing"); }).Code, 0);
  EXPECT_EQ(Catalogue(), before);
  // The view is gone from the catalogue in memory too, not just absent from the file.
  EXPECT_EQ(Db().Catalog()->DefaultSchema()->Views()->Count(), 0);
  CreateView(u"V", u"SELECT ID FROM T");
  const std::vector<char> withView = Catalogue();
  EXPECT_EQ(Raised([&] { CreateView(u"V", u"SELECT ID FROM T"); }).Code, 400);
  EXPECT_EQ(Raised([&] { Db().RenameView(u"V", u"T"); }).Code, 400) << "a table's name";
  EXPECT_EQ(Raised([&] { Db().RenameTable(u"T", u"V"); }).Code, 400) << "a view's name";
  EXPECT_EQ(Raised([&] { Db().DropView(u"Nothing"); }).Code, 401);
  EXPECT_EQ(Catalogue(), withView);
  Db().RenameView(u"V", u"V2");
  TDatabaseSession other(World);
  TZQBViews* views = Reread(other)->DefaultSchema()->Views();
  ASSERT_EQ(views->Count(), 1);
  EXPECT_EQ(U8(views->Object(0)->Name()), "V2");
  // Read back from disk: the rename has to change both names of the view.
  EXPECT_EQ(U8(views->Object(0)->InternalName()), "V2");
}

TEST_F(DatabaseSchemaObjects, ChecksComeBeforeTheCatalogueIsTouched) {
  First.Session.DeniedPrivileges.insert(ZQBPrivilegeCreate);
  const TRaised denied = Raised([&] { Db().BeginCreateView(u"V"); });
  EXPECT_EQ(denied.Code, 503);
  EXPECT_NE(denied.Message.find("CREATE VIEW V"), std::string::npos) << denied.Message;
  First.Session.DeniedPrivileges.clear();
  Db().StartTransaction({}, -1);
  // Creating a function is refused inside a transaction, and the message names the operation.
  EXPECT_NE(Raised([&] { Db().BeginCreateFunction(u"F"); }).Message.find("CREATE FUNCTION F"),
            std::string::npos);
  Db().Rollback();
  // The bracket was given up each time: the next change takes it at once.
  CreateView(u"V", u"SELECT ID FROM T");
}

TEST_F(DatabaseSchemaObjects, AnIndexChangesTheIndexFileBeforeTheCatalogueAndKeepsItsCopyWhenAsked) {
  const std::vector<char> index0 = FileBytes(Path("T.ZQBIdx"));
  TZQBVirtualTable* table = nullptr;
  TZQBIndex* index = Db().BeginCreateIndex(u"T", table, u"ByID");
  index->IndexColumns()->AddColumn(table->Columns()->FindColumn(u"ID", true), true);
  // The last argument asks for a backup copy of the index file; with false no .Old file may
  // appear.
  Db().EndCreateIndex(table, index, false);
  EXPECT_NE(FileBytes(Path("T.ZQBIdx")), index0) << "the index is built in the index file";
  EXPECT_FALSE(Exists("T.ZQBIdx.Old"));
  {
    TDatabaseSession other(World);
    TZQBBaseTable* stored = Reread(other)->FindTable(nullptr, u"T", nullptr, true, false);
    EXPECT_NE(stored->Indexes()->FindByName(u"ByID", false), nullptr);
  }
  Db().RenameIndex(u"T", u"ByID", u"ByKey");
  // Taken after the rename, so these are the bytes of the index file just before the drop, which
  // the copy has to match.
  const std::vector<char> index1 = FileBytes(Path("T.ZQBIdx"));
  Db().DropIndex(u"T", u"ByKey", true);
  EXPECT_EQ(FileBytes(Path("T.ZQBIdx.Old")), index1) << "the previous index file is the copy";
  TDatabaseSession other(World);
  EXPECT_EQ(Reread(other)
                ->FindTable(nullptr, u"T", nullptr, true, false)
                ->Indexes()
                ->FindByName(u"ByKey", false),
            nullptr);
  EXPECT_EQ(Raised([&] { Db().DropIndex(u"T", u"ByKey", false); }).Code, 401);
}

TEST_F(DatabaseSchemaObjects, TriggersArePlacedByTheirPositionAndMovedByAnAlteration) {
  CreateTrigger(u"A");
  CreateTrigger(u"B");
  CreateTrigger(u"First", -1);
  CreateTrigger(u"Last", 99);
  // A and B are appended in turn, -1 puts First in front, and 99, far past the end, just puts Last
  // at the end.
  EXPECT_EQ(TriggerNames(), (std::vector<std::string>{"First", "A", "B", "Last"}));
  TZQBBaseTable* table = nullptr;
  TZQBTrigger* trigger = Db().BeginAlterTrigger(u"T", table, u"Last");
  // Positions count from 0: moved from 3 to 1, Last comes right after First and pushes A and B
  // back by one.
  trigger->SetPosition(1);
  trigger->SetPositionChanged(true);
  Db().EndAlterTrigger(table, trigger);
  EXPECT_EQ(TriggerNames(), (std::vector<std::string>{"First", "Last", "A", "B"}));
  Db().RenameTrigger(u"T", u"A", u"Middle");
  Db().DropTrigger(u"T", u"First");
  TDatabaseSession other(World);
  Reread(other);
  TZQBTriggers* stored = FindTable(*other.Manager, u"T")->Triggers();
  // Four triggers less the dropped First. Last now leads, Middle is the renamed A, and B is still
  // there, which is why renaming to B is refused below.
  ASSERT_EQ(stored->Count(), 3);
  EXPECT_EQ(U8(stored->Object(0)->Name()), "Last");
  EXPECT_EQ(U8(stored->Object(1)->Name()), "Middle");
  EXPECT_EQ(Raised([&] { Db().RenameTrigger(u"T", u"Middle", u"B"); }).Code, 400);
}

TEST_F(DatabaseSchemaObjects, EnablingChangesThisSessionsCatalogueOnlyAlsoInATransaction) {
  CreateTrigger(u"A");
  CreateTrigger(u"B");
  const std::vector<char> before = Catalogue();
  Db().StartTransaction({}, -1);
  Db().DisableTriggers(u"T");
  Db().DisableDefaults(u"T");
  // The rollback does not bring the triggers or defaults back: turning them off is no part of the
  // transaction.
  Db().Rollback();
  TZQBBaseTable* table = FindTable(Db(), u"T");
  EXPECT_FALSE(table->Triggers()->GetTrigger(0)->Enabled());
  EXPECT_FALSE(table->Triggers()->GetTrigger(1)->Enabled());
  EXPECT_FALSE(table->DefaultsEnabled());
  Db().EnableTrigger(u"T", u"B");
  EXPECT_TRUE(table->Triggers()->GetTrigger(1)->Enabled());
  EXPECT_EQ(Catalogue(), before) << "nothing is written";
  EXPECT_EQ(Raised([&] { Db().EnableTrigger(u"T", u"Nothing"); }).Code, 401);
  TDatabaseSession other(World);
  Reread(other);
  // The second session reads the unchanged catalogue file, where the trigger is still enabled.
  EXPECT_TRUE(FindTable(*other.Manager, u"T")->Triggers()->GetTrigger(0)->Enabled());
}

TEST_F(DatabaseSchemaObjects, RoutinesAreCreatedRenamedAndDropped) {
  TZQBProcedure* procedure = Db().BeginCreateProcedure(u"P");
  // The procedure's name is also part of its text, so the rename below has to rewrite it there.
  procedure->Definition()->SetExpression(u"PROCEDURE \"P\" () BEGIN END");
  Db().EndCreateProcedure(procedure);
  // The lock slot is given out while the procedure is created; the test never sets one.
  EXPECT_GT(procedure->LockSlot(), 0);
  Db().RenameProcedure(u"P", u"Q");
  // The same object is still valid after the rename and already shows the new text.
  EXPECT_NE(procedure->Definition()->Expression().find(u"\"Q\""), std::u16string::npos)
      << U8(procedure->Definition()->Expression());
  {
    TDatabaseSession other(World);
    TZQBProcedures* stored = Reread(other)->DefaultSchema()->Procedures();
    ASSERT_EQ(stored->Count(), 1);
    EXPECT_EQ(U8(stored->Object(0)->Name()), "Q");
  }
  TZQBFunction* function = Db().BeginCreateFunction(u"F");
  Db().CancelCreateFunction(function);
  // A cancelled creation leaves no entry in the schema.
  EXPECT_EQ(Db().Catalog()->DefaultSchema()->Functions()->Count(), 0);
  Db().DropProcedure(u"Q");
  EXPECT_EQ(Db().Catalog()->DefaultSchema()->Procedures()->Count(), 0);
  EXPECT_EQ(Raised([&] { Db().DropProcedure(u"Q"); }).Code, 401);
}

}  // namespace
