// Schemas: locks, transaction counts and transaction brackets carried down
// to the transaction tables (and given back when one lock fails); the record
// form, which leaves out temporary and system members; the comparison of two
// schemas in the order of its difference; the derived lists.
#include <gtest/gtest.h>

#include <vector>

#include "engine/foundation/zqbstream.h"
#include "tests/engine/catalog/zqbtableworld.h"

namespace {

using namespace zqbtabletest;

// A table that records the lock calls it gets, and whether the schema was
// locked for the same type at that moment; Fail makes its Lock raise 300.
class TLockTable : public TZQBBaseTable {
 public:
  TLockTable(TTableWorld& W, const std::u16string& Name, std::vector<std::string>* ALog)
      : TZQBBaseTable(&W.Config, &W.Catalog), Log(ALog), Schema(W.Default()) {
    SetName(Name);
  }
  // The world's log, not owned here. Both tables write to the same one, so the entries of t1 and
  // t2 stand in the order the schema called them.
  std::vector<std::string>* Log;
  TZQBSchema* Schema;
  // Read on each Lock call, so a test can make the table fail once and then let it work again.
  bool Fail = false;

  // Any type other than write is checked against the transaction state. That suffices while the
  // schema passes on only those two types; a read lock would be looked up under the wrong state.
  std::string Entry(const char* Verb, TZQBLockType Type) const {
    TZQBLockState state = Type == ltWrite ? lsWriteLocked : lsTransactionLocked;
    return std::string(Verb) + " " + U8(Name()) + " " + U8(GetLockTypeName(Type)) +
           (Schema->LockState().Contains(state) ? " (schema held)" : "");
  }
  // The entry is written before the failure is raised, so a refused attempt still shows in the
  // log. The base Lock is then not reached and the table's own lock state stays empty.
  void Lock(TZQBLockType Type) override {
    Log->push_back(Entry("lock", Type));
    if (Fail) LockError(Type);
    TZQBBaseTable::Lock(Type);
  }
  void Unlock(TZQBLockType Type) override {
    Log->push_back(Entry("unlock", Type));
    TZQBBaseTable::Unlock(Type);
  }
  // Logs the schema's count as it stands when the call arrives, which shows whether the schema
  // changes its own count before or after its tables.
  void IncTransactionLockCount() override {
    Log->push_back("inc " + U8(Name()) + " schema " +
                   std::to_string(Schema->TransactionLockCount()));
    TZQBBaseTable::IncTransactionLockCount();
  }
  void DecTransactionLockCount() override {
    Log->push_back("dec " + U8(Name()) + " schema " +
                   std::to_string(Schema->TransactionLockCount()));
    TZQBBaseTable::DecTransactionLockCount();
  }
  // Logs whether the schema already counts as being in a transaction when its table is told to
  // start, before the base class does its part.
  void StartTransaction() override {
    Log->push_back("start " + U8(Name()) + " schema " +
                   (Schema->ObjectState().Contains(osInTransaction) ? "in" : "out"));
    TZQBBaseTable::StartTransaction();
  }
  void EndTransaction() override {
    Log->push_back("end " + U8(Name()) + " schema " +
                   (Schema->ObjectState().Contains(osInTransaction) ? "in" : "out"));
    TZQBBaseTable::EndTransaction();
  }
};

// Puts two recording tables straight into the default schema's list of transaction tables, without
// any CREATE TABLE. The base world is built first, so Default() can be used in the constructor.
struct TLockWorld : TTableWorld {
  TLockWorld() {
    for (const char16_t* name : {u"t1", u"t2"}) {
      Tables.push_back(std::make_unique<TLockTable>(*this, name, &Log));
      // The list gets a raw pointer; the unique_ptr in Tables remains the owner.
      Default()->TransactionTables()->Add(Tables.back().get());
    }
  }
  // The body runs before the members and the base world are destroyed, so the list is emptied
  // while its tables still exist. Without it the schema would be left with pointers to deleted
  // tables.
  ~TLockWorld() { Default()->TransactionTables()->Clear(); }
  // Declared before Tables and so destroyed after them, which keeps the tables' Log pointer valid
  // for as long as they live.
  std::vector<std::string> Log;
  std::vector<std::unique_ptr<TLockTable>> Tables;
};

// Collects the texts in the order of the difference. Objects to be created, altered or dropped all
// answer through the same GetAlterSQL.
std::vector<std::string> AlterTexts(TZQBSchemaDifference* Difference) {
  std::vector<std::string> texts;
  for (int32_t i = 0; i < Difference->Count(); ++i)
    texts.push_back(U8(Difference->Object(i)->GetAlterSQL()));
  return texts;
}

// With a start position of 0, rfind can match only at the very beginning, so the rest of the text
// is not searched.
bool StartsWith(const std::string& Text, const std::string& Prefix) {
  return Text.rfind(Prefix, 0) == 0;
}

}  // namespace

TEST(SchemaTest, LocksReachTheTransactionTablesOnlyForWriteAndTransaction) {
  TLockWorld w;
  TZQBSchema* s = w.Default();
  s->Lock(ltRead);
  EXPECT_TRUE(s->LockState().Contains(lsReadLocked));
  // A read lock is held by the schema alone; neither table hears of it.
  EXPECT_TRUE(w.Log.empty());
  s->Unlock(ltRead);

  s->Lock(ltWrite);
  s->Unlock(ltWrite);
  s->Lock(ltTransaction);
  s->Unlock(ltTransaction);
  // "schema held" on the lock entries means that the schema takes its own lock before those of its
  // tables, and on the unlock entries that it gives its own up last.
  EXPECT_EQ(w.Log, (std::vector<std::string>{
                       "lock t1 write (schema held)", "lock t2 write (schema held)",
                       "unlock t1 write (schema held)", "unlock t2 write (schema held)",
                       "lock t1 transaction (schema held)", "lock t2 transaction (schema held)",
                       "unlock t1 transaction (schema held)",
                       "unlock t2 transaction (schema held)"}));
  EXPECT_TRUE(s->LockState().Empty());
  EXPECT_TRUE(w.Tables[0]->LockState().Empty());
}

TEST(SchemaTest, AFailingLockGivesBackWhatItTook) {
  TLockWorld w;
  TZQBSchema* s = w.Default();
  w.Tables[1]->Fail = true;
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { s->Lock(ltWrite); }, &message), 300);
  EXPECT_NE(U8(message).find("Cannot lock the table t2"), std::string::npos) << U8(message);
  // Only t1 is unlocked, because t2 never got its lock. The schema still holds its own lock while
  // t1 is given back, and drops it afterwards.
  EXPECT_EQ(w.Log, (std::vector<std::string>{"lock t1 write (schema held)",
                                             "lock t2 write (schema held)",
                                             "unlock t1 write (schema held)"}));
  EXPECT_TRUE(s->LockState().Empty());
  EXPECT_TRUE(w.Tables[0]->LockState().Empty());
  // A later lock starts from nothing held.
  w.Tables[1]->Fail = false;
  w.Log.clear();
  s->Lock(ltWrite);
  EXPECT_TRUE(w.Tables[1]->LockState().Contains(lsWriteLocked));
  s->Unlock(ltWrite);
}

TEST(SchemaTest, TransactionCountsAndBracketsInTheirOrder) {
  TLockWorld w;
  TZQBSchema* s = w.Default();
  s->IncTransactionLockCount();
  s->DecTransactionLockCount();
  s->StartTransaction();
  s->EndTransaction();
  // The count goes from 0 to 1 before the tables are told to raise theirs, and is still 1 when
  // they lower theirs. The transaction state works the same way: set before the first start,
  // cleared after the last end.
  EXPECT_EQ(w.Log,
            (std::vector<std::string>{"inc t1 schema 1", "inc t2 schema 1", "dec t1 schema 1",
                                      "dec t2 schema 1", "start t1 schema in", "start t2 schema in",
                                      "end t1 schema in", "end t2 schema in"}));
  EXPECT_EQ(s->TransactionLockCount(), 0);
  EXPECT_FALSE(s->ObjectState().Contains(osInTransaction));
}

TEST(SchemaTest, RecordLeavesOutTemporaryAndSystemMembers) {
  TTableWorld a;
  a.CreateTable("CREATE TABLE one (id INTEGER, CONSTRAINT pk PRIMARY KEY (id))");
  a.CreateTable("CREATE TABLE two (id INTEGER, oid INTEGER, "
                "CONSTRAINT fk FOREIGN KEY (oid) REFERENCES one (id))");
  a.CreateTable("CREATE TEMPORARY TABLE scratch (x INTEGER)");

  {
    auto* view = static_cast<TZQBConfigObject*>(a.Default()->ViewList()->GetNewObject());
    view->SetName(u"v");
    a.Default()->ViewList()->Add(view);
  }
  TZQBMemoryStream stream(1);
  a.Default()->Save(stream, false);

  TTableWorld b;
  // A system member stays where it is; the stored members follow it.
  auto* system = static_cast<TZQBBaseTable*>(b.Default()->Tables()->GetNewObject());
  system->SetName(u"sys");
  system->SetSystemObject(true);
  b.Default()->Tables()->Add(system);
  // Saving leaves the position at the end of the data, so it must go back to the start before the
  // load.
  stream.Position(0);
  b.Default()->Load(stream);
  // Nothing left over means the load read exactly as many bytes as the save wrote.
  EXPECT_EQ(stream.Available(), 0);
  TZQBBaseTables* tables = b.Default()->Tables();
  // One system table that was already there plus the stored one and two; scratch did not travel.
  ASSERT_EQ(tables->Count(), 3);
  EXPECT_EQ(tables->Object(0), system);
  EXPECT_EQ(U8(tables->Object(1)->Name()), "one");
  EXPECT_EQ(U8(tables->Object(2)->Name()), "two");
  EXPECT_EQ(b.Default()->TemporaryTables()->Count(), 0);
  EXPECT_EQ(b.Default()->ViewList()->Count(), 1);
  // The derived list follows the load.
  EXPECT_EQ(b.Default()->VirtualTables()->Count(), 4);
  // The three tables take places 0 to 2, so the view comes at 3.
  EXPECT_EQ(b.Default()->VirtualTables()->Object(3), b.Default()->ViewList()->Object(0));
  // Saved again, the loaded schema gives the same body.
  TZQBMemoryStream again(1);
  b.Default()->Save(again, false);
  // Only the sizes are compared. They can agree only if sys, which the first schema never had, is
  // left out of the second record.
  EXPECT_EQ(again.Size(), stream.Size());
  // The loaded foreign key finds its target in the loaded schema.
  auto* fk = static_cast<TZQBConstraint*>(
      static_cast<TZQBBaseTable*>(tables->Object(2))->Constraints()->FindByName(u"fk", true));
  // Compares pointers, so a key still bound to the table in the first world would fail here.
  EXPECT_EQ(fk->GetTargetTable(), tables->Object(1));
  EXPECT_EQ(ErrorCodeOf([&] { b.Default()->Validate(); }), 0);
}

TEST(SchemaTest, ComparisonListsNewAndAlteredInTargetOrderThenDroppedInReverse) {
  TTableWorld mine;
  TTableWorld target;
  mine.CreateTable("CREATE TABLE common (a INTEGER)");
  mine.CreateTable("CREATE TABLE onlymine (a INTEGER)");
  mine.CreateTable("CREATE TABLE alsomine (a INTEGER)");
  mine.CreateTable("CREATE TEMPORARY TABLE tmpmine (a INTEGER)");
  target.CreateTable("CREATE TABLE COMMON (a INTEGER)");
  target.CreateTable("CREATE TABLE onlytarget (a INTEGER)");
  target.CreateTable("CREATE TEMPORARY TABLE tmptarget (a INTEGER)");
  TZQBBaseTable* hidden = target.CreateTable("CREATE TABLE hiddentarget (a INTEGER)");
  // Without this flag the table would count as one that only the target has and would add a CREATE
  // text.
  hidden->SetHidden(true);
  target.AddView(u"onlytargetview", u"SELECT a FROM COMMON");
  mine.AddView(u"myview", u"SELECT a FROM common");

  TZQBSchemaDifference* difference = mine.Default()->SchemaDifference();
  // The schema to be changed comes first and the wanted one second; swapping them would turn the
  // CREATE texts into DROP texts.
  difference->Build(mine.Default()->SchemaObjects(), target.Default()->SchemaObjects(), u';');
  std::vector<std::string> texts = AlterTexts(difference);
  // COMMON is the same table whatever its letter case: no text of its own.
  // What only the target has comes first with its CREATE text, what only
  // this schema has last, newest first, with its DROP text.
  ASSERT_EQ(texts.size(), 5u);
  // The target's order gives onlytarget, then its view. This schema's own objects run onlymine,
  // alsomine, myview, so the drops run backwards from myview to onlymine.
  EXPECT_TRUE(StartsWith(texts[0], "CREATE TABLE \"onlytarget\"")) << texts[0];
  EXPECT_TRUE(StartsWith(texts[1], "CREATE VIEW \"onlytargetview\"")) << texts[1];
  EXPECT_TRUE(StartsWith(texts[2], "DROP VIEW \"myview\"")) << texts[2];
  EXPECT_TRUE(StartsWith(texts[3], "DROP TABLE \"alsomine\"")) << texts[3];
  EXPECT_TRUE(StartsWith(texts[4], "DROP TABLE \"onlymine\"")) << texts[4];

  // Something else differing gives COMMON its ALTER text, in target order.
  auto* extra = static_cast<TZQBColumn*>(target.Table(u"COMMON")->Columns()->GetNewObject());
  extra->SetName(u"b");
  extra->SetDataType(ZQB_DT_INTEGER);
  target.Table(u"COMMON")->Columns()->Add(extra);
  mine.Default()->ResetReferences();
  target.Default()->ResetReferences();
  difference->Build(mine.Default()->SchemaObjects(), target.Default()->SchemaObjects(), u';');
  texts = AlterTexts(difference);
  // The five texts from before plus one ALTER. The same difference object is built again, so Build
  // must start from an empty list; adding to the old one would give eleven.
  ASSERT_EQ(texts.size(), 6u);
  // The text uses this schema's spelling, common, not the target's COMMON, and stands first
  // because that table is first in the target.
  EXPECT_TRUE(StartsWith(texts[0], "ALTER TABLE \"common\"")) << texts[0];
  EXPECT_TRUE(StartsWith(texts[1], "CREATE TABLE \"onlytarget\"")) << texts[1];
  // Temporary and hidden objects never take part.
  for (const std::string& text : texts) {
    EXPECT_EQ(text.find("tmp"), std::string::npos) << text;
    EXPECT_EQ(text.find("hiddentarget"), std::string::npos) << text;
  }
  EXPECT_EQ(U8(difference->GetTableName()), "SchemaDifference");
  EXPECT_EQ(U8(mine.Default()->SchemaObjects()->GetTableName()), "SchemaObjects");
}

TEST(SchemaTest, ATableNamedLikeAViewIsRefused) {
  TTableWorld w;
  auto* view = static_cast<TZQBConfigObject*>(w.Default()->ViewList()->GetNewObject());
  view->SetName(u"Report");
  w.Default()->ViewList()->Add(view);
  std::u16string message;
  // The names differ only in their first letter's case, so the clash is found without regard to
  // case. The message quotes the view's own spelling.
  EXPECT_EQ(ErrorCodeOf([&] { w.CreateTable("CREATE TABLE report (a INTEGER)"); }, &message), 400);
  EXPECT_NE(U8(message).find("The view Report already exists"), std::string::npos) << U8(message);
  // The refused table is not left behind in the list, and the one entry in the derived list is the
  // view.
  EXPECT_EQ(w.Default()->Tables()->Count(), 0);
  EXPECT_EQ(w.Default()->VirtualTables()->Count(), 1);
}

TEST(SchemaTest, CollectionsFlagsAndTheSchemaTable) {
  TTableWorld w;
  TZQBSchema* s = w.Default();
  EXPECT_EQ(U8(s->GetTypeName()), "schema");
  EXPECT_EQ(s->Tables()->Parent(), s);
  EXPECT_EQ(s->ViewList()->Parent(), s);
  s->SetSystemObject(true);
  // The flag set on the schema reaches its collections too.
  EXPECT_TRUE(s->Tables()->SystemObject());
  EXPECT_TRUE(s->ViewList()->SystemObject());
  EXPECT_TRUE(s->Procedures()->SystemObject());
  s->SetSystemObject(false);

  TZQBSchemas schemas(&w.Config, &w.Catalog);
  EXPECT_EQ(U8(schemas.GetTableName()), "Schema");
  TZQBBaseTable table(&w.Config, &w.Catalog);
  table.CreateSystemColumns();
  schemas.BuildTable(&w.Catalog, &table);
  // Name stands at place 1 and Description at 2, so one other column comes before them and makes
  // the count three.
  ASSERT_EQ(table.Columns()->Count(), 3);
  EXPECT_EQ(U8(table.Columns()->GetColumn(1)->Name()), "Name");
  EXPECT_EQ(table.Columns()->GetColumn(1)->Length(), 40);
  EXPECT_TRUE(table.Columns()->GetColumn(1)->IgnoreCase());
  EXPECT_EQ(U8(table.Columns()->GetColumn(2)->Name()), "Description");
  EXPECT_EQ(table.Columns()->GetColumn(2)->SubType(), ZQB_ST_CLOB);
  ASSERT_EQ(table.Indexes()->Count(), 1);
  EXPECT_EQ(U8(table.Indexes()->GetIndex(0)->Name()), "Name");
}

TEST(SchemaTest, ABodyCountingRoutinesItDoesNotHoldIsRefused) {
  TTableWorld a;
  TZQBMemoryStream stream(1);
  a.Catalog.Save(stream, false);
  // The body ends with the Default schema's procedure and function counts.
  TZQBMemoryStream patched(1);
  patched.Write(stream.Memory(), stream.Size());
  // Each of the two counts takes four bytes, so the procedure count starts eight bytes before the
  // end. Writing 1 there promises a procedure, while only the four bytes of the function count
  // follow.
  patched.Position(stream.Size() - 8);
  patched.WriteInteger(1);
  patched.Position(0);
  TTableWorld b;
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { b.Catalog.Load(patched); }, &message), 100) << U8(message);
  // The failed load leaves no half-read procedure in the list.
  EXPECT_EQ(b.Catalog.DefaultSchema()->Procedures()->Count(), 0);
}
