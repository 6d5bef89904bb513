// Constraint checks of the table manager: NOT NULL, primary and unique keys,
// references to a key, foreign keys with the referenced row held by a
// constraint row lock, CHECK constraints, own error codes and messages, and
// the texts of every failure, run through the row operations of real
// tables in one database.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogconstraints.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/foundation/zqberror.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/values/zqbrowlist.h"
#include "engine/values/zqbvalue.h"
#include "tests/engine/local/tables/zqbtablemgrworld.h"
#include "tests/support/zqbforkedchild.h"

namespace zqbtablemgrtest {
namespace {

// One column value of a row: Value nullopt is NULL.
struct TCell {
  // Looked up by name in the table's columns. A column no cell names keeps what the row already
  // holds: NULL in a new row, the stored value in an update.
  std::u16string Column;
  std::optional<std::u16string> Value;
};
using TCells = std::vector<TCell>;

// Insert uses only the cells, Update finds a row by key and then applies the cells, and Delete
// finds the row and ignores them.
enum class TOp { Insert, Update, Delete };

// Fixture for the checks. Run is the usual way in: it picks the table's manager, passes the work
// to Insert or Change, and turns the outcome into text, so that a test can compare the error code
// and the message in one step. Tests about locks or verification call CheckConstraints on a
// manager directly instead, because they need the state between the check and the release of its
// locks.
class TTableManagerChecks : public TTableManagerWorld {
 protected:
  // The extra tables are created here, but their managers are opened on first use through Manager.
  // Parent and Items are opened at once.
  void SetUp() override {
    TTestSession& session = Session();
    // Keys of two columns, a unique key that may be NULL, a self-reference.
    session.World
        .CreateTable(
            "CREATE TABLE \"Pairs\" (A INTEGER, B VARCHAR(10), Code VARCHAR(10), "
            "CONSTRAINT pk_pairs PRIMARY KEY (A, B), CONSTRAINT uq_code UNIQUE (Code))")
        ->SetLockSlot(3);
    // Up refers to the ID of the same table, so one row can be both the referencing and the
    // referenced side of a check.
    session.World
        .CreateTable(
            "CREATE TABLE \"Nodes\" (ID INTEGER, Up INTEGER, CONSTRAINT pk_nodes PRIMARY KEY (ID), "
            "CONSTRAINT fk_up FOREIGN KEY (Up) REFERENCES \"Nodes\" (ID))")
        ->SetLockSlot(4);
    // No primary key of its own: rows are named by their row ID.
    session.World.CreateTable("CREATE TABLE \"Loose\" (A INTEGER, B INTEGER)")->SetLockSlot(6);
    // Parent has to be open before rows of Items are checked: a foreign key value that must be
    // looked up in a closed table is refused with error 402.
    Parent = Manager(u"Parent");
    Items = Manager(u"Items");
  }

  // Closes the managers before the base class takes its world down. A test may have closed one
  // itself, as ForceClose on Parent does, so the Opened test keeps such a manager from being
  // closed twice.
  void TearDown() override {
    for (auto& [name, manager] : FOpened)
      if (manager->Opened()) Session().Close(manager);
    FOpened.clear();
    TTableManagerWorld::TearDown();
  }

  // The table's manager, opened once for the test.
  TZQBTableManager* Manager(const std::u16string& Name) {
    // A reference into the map: the first request for a name creates a null entry, and the
    // assignment below fills that same entry. A manager that was closed in the meantime is
    // returned as it is and not opened again.
    TZQBTableManager*& manager = FOpened[Name];
    if (manager == nullptr) manager = Session().Open(Name);
    return manager;
  }

  // Writes the cells into the row's values. Each cell must name an existing column, since the
  // lookup result is used at once. Values arrive as text and are set through SetAsString, so "5"
  // serves an INTEGER column and "a" a VARCHAR one.
  static void Assign(TTestRow& Row, TZQBTableManager* Manager, const TCells& Cells) {
    for (const TCell& cell : Cells) {
      TZQBColumn* column = Manager->Table()->Columns()->FindColumn(cell.Column, true);
      TZQBValue* value = Row[column->Position()];
      if (cell.Value)
        value->SetAsString(*cell.Value);
      else
        value->SetNull(true);
    }
  }

  // The row number of the live row whose primary key's first column is Key.
  int32_t FindRow(TZQBTableManager* Manager, const std::u16string& Key) {
    // Scans the row numbers from 1 up to the last one and compares the key as text, so Key is
    // written as the column prints it, such as "30". With a key of two columns the first live row
    // that matches on column one wins: for "Pairs", "3" would find 3,abc before 3,abd if they are
    // stored in that order.
    auto row = Session().NewRow(Manager);
    for (int32_t number = 1; number <= Manager->GetRowsetManager()->LastNumber(); ++number) {
      if (!Manager->ReadRowByNumber(number, row->Row.get())) break;
      // Deleted rows still take up numbers within the range, so they are passed over and the scan
      // goes on.
      if (row->Row->Status() != ZQBRowStatusLive) continue;
      row->Values->SetRow(row->Row.get());
      // Going through the index instead of a fixed column lets the same search serve tables with
      // different keys. For "Loose", which declares no primary key, Key is the row ID.
      TZQBIndex* pk = Manager->Table()->Indexes()->GetIndex(
          Manager->Table()->Indexes()->GetIndexNumberForType(ZQBIndexPrimaryKey));
      const int32_t position = pk->IndexColumns()->GetIndexColumn(0)->GetSourceColumn()->Position();
      if ((*row)[position]->AsString() == Key) return number;
    }
    // Numbers start at 1, so 0 is free to mean that no row was found, or that a read failed before
    // the key turned up.
    return 0;
  }

  // Starts from a fresh row, so columns without a cell go in as NULL. A refusal leaves as an
  // exception, which Run turns into text.
  void Insert(TZQBTableManager* Manager, const TCells& Cells) {
    auto row = Session().NewRow(Manager);
    Assign(*row, Manager, Cells);
    Manager->Insert(row->Values.get(), row->Number, row->Version, row->UpdateCounter, false);
  }

  // Update or delete of the row whose key is Key, through a copy of it.
  void Change(TOp Op, TZQBTableManager* Manager, const std::u16string& Key, const TCells& Cells) {
    // A missing row ends only this method, because ASSERT_NE returns from the function it stands
    // in. Run then still gives "", but the test has already been marked as failed.
    const int32_t number = FindRow(Manager, Key);
    ASSERT_NE(number, 0) << U8(Key);
    auto row = Session().NewRow(Manager);
    ASSERT_TRUE(Manager->ReadRowByNumber(number, row->Row.get()));
    row->Values->SetRow(row->Row.get());
    // The version and the update counter come from the copy just read, so the operation is made
    // against the row's current state.
    int32_t updateCounter = row->Row->UpdateCounter();
    if (Op == TOp::Update) {
      // The cells go on top of the stored values. An update of item 3 with only ParentID therefore
      // keeps its ID and Name, and the checks see the complete new row.
      Assign(*row, Manager, Cells);
      Manager->Update(nullptr, row->Values.get(), number, row->Row->Version(), updateCounter);
    } else {
      Manager->Delete(nullptr, row->Values.get(), number, row->Row->Version(), updateCounter);
    }
  }

  // Runs one operation; "" when it succeeded, else "<code> <message>".
  std::string Run(TOp Op, const std::u16string& Table, const std::u16string& Key,
                  const TCells& Cells) {
    // Opening the manager happens inside the try as well, so an engine error from it also comes
    // back as text. Exceptions of other types are not caught here and reach the test framework.
    try {
      TZQBTableManager* manager = Table == u"Parent"  ? Parent
                                  : Table == u"Items" ? Items
                                                      : Manager(Table);
      if (Op == TOp::Insert)
        Insert(manager, Cells);
      else
        Change(Op, manager, Key, Cells);
    } catch (const EZQBException& E) {
      // The code comes first, then one space and the message, as in "1004 The column Name in the
      // table Items cannot be NULL".
      return std::to_string(E.ErrorCode()) + " " + U8(E.ErrorMsg());
    }
    return "";
  }

  // Shortcuts to the entries for these two tables in FOpened, set in SetUp. TearDown closes them
  // through the map, not through these pointers.
  TZQBTableManager* Parent = nullptr;
  TZQBTableManager* Items = nullptr;
  // Managers by table name, one for each table a test has asked for. TearDown closes those still
  // open.
  std::map<std::u16string, TZQBTableManager*> FOpened;
};

// One step of the sequence. Name is used only to label a failed comparison. Key is left empty for
// inserts, which do not look for a row.
struct TCheckCase {
  const char* Name;
  TOp Op;
  std::u16string Table;
  std::u16string Key;  // update, delete: the row's first key column
  TCells Cells;
  std::string Expected;  // "" or "<code> <message>"
};

// One database through a sequence of operations: each case runs on what the
// ones before it left.
TEST_F(TTableManagerChecks, RowOperationsCheckEveryConstraint) {
  // The order matters. Item 1 refers to parent 1, and item 3 first gets no parent and later parent
  // 2, which is why both parents then refuse a delete or a key change. Parent 3 is referred to by
  // nobody, so it can become 30 and be deleted. Node 5 cannot become 6 alone because its own Up
  // still holds 5; changing ID and Up together succeeds. A refused step must leave the tables as
  // they were, or later steps would give other results.
  const std::vector<TCheckCase> cases = {
      {"parent 1", TOp::Insert, u"Parent", u"", {{u"ID", u"1"}, {u"Name", u"p1"}}, ""},
      {"parent 2", TOp::Insert, u"Parent", u"", {{u"ID", u"2"}, {u"Name", u"p2"}}, ""},
      {"item 1",
       TOp::Insert,
       u"Items",
       u"",
       {{u"ID", u"1"}, {u"Name", u"a"}, {u"Amount", u"5"}, {u"ParentID", u"1"}},
       ""},
      {"duplicate primary key",
       TOp::Insert,
       u"Items",
       u"",
       {{u"ID", u"1"}, {u"Name", u"b"}, {u"Amount", u"5"}},
       "1004 The primary key constraint pk_items for the table Items has been violated "
       "(Duplicate key 1 found)"},
      {"NULL in the primary key",
       TOp::Insert,
       u"Items",
       u"",
       {{u"ID", std::nullopt}, {u"Name", u"b"}},
       "1004 The primary key constraint pk_items for the table Items has been violated "
       "(NULL values are not allowed in a primary key)"},
      {"NOT NULL column",
       TOp::Insert,
       u"Items",
       u"",
       {{u"ID", u"2"}, {u"Name", std::nullopt}},
       "1004 The column Name in the table Items cannot be NULL"},
      {"duplicate unique key",
       TOp::Insert,
       u"Items",
       u"",
       {{u"ID", u"2"}, {u"Name", u"a"}},
       "1004 The unique constraint uq_name for the table Items has been violated "
       "(Duplicate key a found)"},
      {"CHECK false",
       TOp::Insert,
       u"Items",
       u"",
       {{u"ID", u"2"}, {u"Name", u"b"}, {u"Amount", u"-1"}},
       "1004 The check constraint chk_amount for the table Items has been violated "
       "(Check expression evaluated to False)"},
      {"CHECK NULL passes",
       TOp::Insert,
       u"Items",
       u"",
       {{u"ID", u"2"}, {u"Name", u"b"}, {u"Amount", std::nullopt}},
       ""},
      {"foreign key without a parent",
       TOp::Insert,
       u"Items",
       u"",
       {{u"ID", u"3"}, {u"Name", u"c"}, {u"ParentID", u"9"}},
       "1004 The foreign key constraint fk_parent for the table Items has been violated "
       "(The foreign key 9 does not match any existing primary or unique key in the table "
       "Parent)"},
      {"NULL foreign key refers to nothing",
       TOp::Insert,
       u"Items",
       u"",
       {{u"ID", u"3"}, {u"Name", u"c"}, {u"ParentID", std::nullopt}},
       ""},
      {"update to a missing parent",
       TOp::Update,
       u"Items",
       u"3",
       {{u"ParentID", u"7"}},
       "1004 The foreign key constraint fk_parent for the table Items has been violated "
       "(The foreign key 7 does not match any existing primary or unique key in the table "
       "Parent)"},
      {"update to an existing parent", TOp::Update, u"Items", u"3", {{u"ParentID", u"2"}}, ""},
      {"update of a key to a taken one",
       TOp::Update,
       u"Items",
       u"3",
       {{u"Name", u"a"}},
       "1004 The unique constraint uq_name for the table Items has been violated "
       "(Duplicate key a found)"},
      {"update without a key change", TOp::Update, u"Items", u"1", {{u"Notes", u"x"}}, ""},
      {"delete of a referenced parent",
       TOp::Delete,
       u"Parent",
       u"1",
       {},
       "1004 The foreign key constraint fk_parent for the table Items has been violated "
       "(Foreign keys exist which refer to the primary or unique key 1 in the table Parent)"},
      {"key change of a referenced parent",
       TOp::Update,
       u"Parent",
       u"2",
       {{u"ID", u"20"}},
       "1004 The foreign key constraint fk_parent for the table Items has been violated "
       "(Foreign keys exist which refer to the primary or unique key 2 in the table Parent)"},
      {"parent 3", TOp::Insert, u"Parent", u"", {{u"ID", u"3"}, {u"Name", u"p3"}}, ""},
      {"key change of a parent nobody refers to",
       TOp::Update,
       u"Parent",
       u"3",
       {{u"ID", u"30"}},
       ""},
      {"delete of a parent nobody refers to", TOp::Delete, u"Parent", u"30", {}, ""},
      {"CHECK runs on delete too", TOp::Delete, u"Items", u"2", {}, ""},
      // Keys of two columns: the key text joins the values with ",".
      {"pair 3,abc", TOp::Insert, u"Pairs", u"", {{u"A", u"3"}, {u"B", u"abc"}}, ""},
      {"duplicate pair",
       TOp::Insert,
       u"Pairs",
       u"",
       {{u"A", u"3"}, {u"B", u"abc"}},
       "1004 The primary key constraint pk_pairs for the table Pairs has been violated "
       "(Duplicate key 3,abc found)"},
      {"pair with a NULL key part",
       TOp::Insert,
       u"Pairs",
       u"",
       {{u"A", u"4"}, {u"B", std::nullopt}},
       "1004 The primary key constraint pk_pairs for the table Pairs has been violated "
       "(NULL values are not allowed in a primary key)"},
      {"all-NULL unique key",
       TOp::Insert,
       u"Pairs",
       u"",
       {{u"A", u"3"}, {u"B", u"abd"}, {u"Code", std::nullopt}},
       ""},
      {"all-NULL unique key again",
       TOp::Insert,
       u"Pairs",
       u"",
       {{u"A", u"3"}, {u"B", u"abe"}, {u"Code", std::nullopt}},
       ""},
      {"unique code",
       TOp::Insert,
       u"Pairs",
       u"",
       {{u"A", u"5"}, {u"B", u"x"}, {u"Code", u"k"}},
       ""},
      {"duplicate unique code",
       TOp::Insert,
       u"Pairs",
       u"",
       {{u"A", u"6"}, {u"B", u"x"}, {u"Code", u"k"}},
       "1004 The unique constraint uq_code for the table Pairs has been violated "
       "(Duplicate key k found)"},
      // A row that refers to itself.
      {"self-referencing row", TOp::Insert, u"Nodes", u"", {{u"ID", u"1"}, {u"Up", u"1"}}, ""},
      {"child node", TOp::Insert, u"Nodes", u"", {{u"ID", u"2"}, {u"Up", u"1"}}, ""},
      {"node with a missing parent",
       TOp::Insert,
       u"Nodes",
       u"",
       {{u"ID", u"3"}, {u"Up", u"8"}},
       "1004 The foreign key constraint fk_up for the table Nodes has been violated "
       "(The foreign key 8 does not match any existing primary or unique key in the table "
       "Nodes)"},
      {"lone self-reference", TOp::Insert, u"Nodes", u"", {{u"ID", u"5"}, {u"Up", u"5"}}, ""},
      {"key change of a row that refers to itself",
       TOp::Update,
       u"Nodes",
       u"5",
       {{u"ID", u"6"}},
       "1004 The foreign key constraint fk_up for the table Nodes has been violated "
       "(Foreign keys exist which refer to the primary or unique key 5 in the table Nodes)"},
      {"key and reference change together",
       TOp::Update,
       u"Nodes",
       u"5",
       {{u"ID", u"6"}, {u"Up", u"6"}},
       ""},
      {"delete of a node another refers to",
       TOp::Delete,
       u"Nodes",
       u"1",
       {},
       "1004 The foreign key constraint fk_up for the table Nodes has been violated "
       "(Foreign keys exist which refer to the primary or unique key 1 in the table Nodes)"},
      {"delete of a row that refers only to itself", TOp::Delete, u"Nodes", u"6", {}, ""},
  };
  // EXPECT_EQ lets the sequence run on after a mismatch, so the first failure listed is the one to
  // look at; those after it may just follow from it.
  for (const TCheckCase& c : cases)
    EXPECT_EQ(Run(c.Op, c.Table, c.Key, c.Cells), c.Expected) << c.Name;
  // The counts follow from the successful steps. Parent: 1, 2 and 3 go in and 30 (formerly 3) goes
  // out, leaving 2. Items: 1, 2 and 3 less 2 leaves 2. Pairs: 3,abc, 3,abd, 3,abe and 5,x make 4.
  // Nodes: 1, 2 and 5 less 6 (formerly 5) leaves 2.
  EXPECT_EQ(Parent->GetRowCount(), 2);
  EXPECT_EQ(Items->GetRowCount(), 2);
  EXPECT_EQ(Manager(u"Pairs")->GetRowCount(), 4);
  EXPECT_EQ(Manager(u"Nodes")->GetRowCount(), 2);
  // No check left a constraint row lock behind.
  EXPECT_EQ(Parent->ConstraintRowLocks()->Count(), 0);
  // "Nodes" is its own referenced table, so the locks for its foreign key are counted on the same
  // manager that ran the operations.
  EXPECT_EQ(Manager(u"Nodes")->ConstraintRowLocks()->Count(), 0);
}

// A code and message set on a constraint or column replace both the 1004 and the whole standard
// text, including the part in brackets.
TEST_F(TTableManagerChecks, ConstraintsAndColumnsWithTheirOwnErrorRaiseThem) {
  ASSERT_EQ(Run(TOp::Insert, u"Parent", u"", {{u"ID", u"1"}}), "");
  TZQBBaseTable* items = Items->Table();
  TZQBConstraints* constraints = items->Constraints();
  for (int32_t i = 0; i < constraints->Count(); ++i) {
    TZQBConstraint* c = constraints->GetConstraint(i);
    // The constraint is found by its type, so the test does not depend on its position in the
    // list.
    if (c->ConstraintType() == ZQBConstraintCheck) {
      c->SetErrorCode(7001);
      c->SetErrorMessage(u"Amounts are never negative");
    }
  }
  TZQBColumn* name = items->Columns()->FindColumn(u"Name", true);
  name->SetErrorCode(7002);
  name->SetErrorMessage(u"Every item needs a name");
  EXPECT_EQ(Run(TOp::Insert, u"Items", u"", {{u"ID", u"1"}, {u"Name", u"a"}, {u"Amount", u"-2"}}),
            "7001 Amounts are never negative");
  // Amount is left out and so is NULL, which the CHECK lets pass. The missing name is thus the
  // only violation, and ID 1 is still free because the insert before it was refused.
  EXPECT_EQ(Run(TOp::Insert, u"Items", u"", {{u"ID", u"1"}, {u"Name", std::nullopt}}),
            "7002 Every item needs a name");
  EXPECT_EQ(Items->GetRowCount(), 0);
}

// An amount of -2 breaks the CHECK constraint, so the insert can succeed only if the hidden
// constraint is skipped.
TEST_F(TTableManagerChecks, HiddenConstraintsAreNotChecked) {
  TZQBConstraints* constraints = Items->Table()->Constraints();
  for (int32_t i = 0; i < constraints->Count(); ++i)
    if (constraints->GetConstraint(i)->ConstraintType() == ZQBConstraintCheck)
      constraints->GetConstraint(i)->SetHidden(true);
  EXPECT_EQ(Run(TOp::Insert, u"Items", u"", {{u"ID", u"1"}, {u"Name", u"a"}, {u"Amount", u"-2"}}),
            "");
}

TEST_F(TTableManagerChecks, AReferencedTableThatIsNotOpenIsRefused) {
  // The referenced row exists before the table is closed, so the refusal below cannot come from a
  // missing parent.
  ASSERT_EQ(Run(TOp::Insert, u"Parent", u"", {{u"ID", u"1"}}), "");
  Parent->ForceClose();
  EXPECT_EQ(Run(TOp::Insert, u"Items", u"", {{u"ID", u"1"}, {u"Name", u"a"}, {u"ParentID", u"1"}}),
            "402 The table Parent must be open in order to perform this operation "
            "(CHECK CONSTRAINT)");
  // A foreign key with a NULL part never looks at the referenced table.
  EXPECT_EQ(Run(TOp::Insert, u"Items", u"", {{u"ID", u"1"}, {u"Name", u"a"}}), "");
}

TEST_F(TTableManagerChecks, AReferencedTableUnderMaintenancePutsTheCheckOff) {
  // While Parent is under maintenance its keys are not consulted: the insert with the missing
  // parent 9 succeeds, and the Items table is marked as still owing a check.
  Parent->Table()->SetMaintenance(true);
  EXPECT_EQ(Run(TOp::Insert, u"Items", u"", {{u"ID", u"1"}, {u"Name", u"a"}, {u"ParentID", u"9"}}),
            "");
  EXPECT_TRUE(Items->Table()->DelayedConstraintCheck());
  // Maintenance has to end before the pass below, or the reference to parent 9 could be put off
  // again instead of being found.
  Parent->Table()->SetMaintenance(false);
  // The later pass over every row finds the missing parent and logs the row.
  try {
    // The first %s of the format takes the row's key and the second the error text. The failure is
    // logged with this format and also raised to the caller.
    Items->CheckAllRowConstraints(toInsertRow, u"Checking", u"Row %s failed (%s)");
    ADD_FAILURE() << "no error";
  } catch (const EZQBException& E) {
    EXPECT_EQ(E.ErrorCode(), 1004);
  }
  // The session records log lines with "log " in front. Searching backwards from position 0
  // matches only at the start of the message, so this is a test for a prefix, and the rest of the
  // error text is left open.
  bool logged = false;
  for (const std::u16string& message : Session().Messages)
    if (message.rfind(u"log Row 1 failed (The foreign key constraint fk_parent", 0) == 0)
      logged = true;
  EXPECT_TRUE(logged);
  // The pass must give back its constraint row locks even when it ends with an exception.
  EXPECT_EQ(Parent->ConstraintRowLocks()->Count(), 0);
}

TEST_F(TTableManagerChecks, VerificationDoesNotCountTheRowItselfAsADuplicate) {
  ASSERT_EQ(Run(TOp::Insert, u"Items", u"", {{u"ID", u"1"}, {u"Name", u"a"}}), "");
  ASSERT_EQ(Run(TOp::Insert, u"Items", u"", {{u"ID", u"2"}, {u"Name", u"b"}}), "");
  // The row number tells the check which stored row the values belong to. Finding key 1 in row 1's
  // own place is no conflict, while the same values presented under the number of row 2 collide
  // with row 1.
  const int32_t number = FindRow(Items, u"1");
  auto row = Session().NewRow(Items);
  ASSERT_TRUE(Items->ReadRowByNumber(number, row->Row.get()));
  row->Values->SetRow(row->Row.get());
  EXPECT_NO_THROW(Items->CheckConstraints(row->Values.get(), number, toVerifyRow, false));
  // The same key seen from another row is a duplicate.
  EXPECT_THROW(Items->CheckConstraints(row->Values.get(), FindRow(Items, u"2"), toVerifyRow, false),
               EZQBException);
}

// Cancelling is an ordinary result, not an error: the pass returns false and throws nothing. True
// means that it ran through all rows without a violation.
TEST_F(TTableManagerChecks, TheAllRowsPassReturnsFalseWhenCancelled) {
  // Names run from n1 to n4 because Name is a unique key, and four rows give the pass progress
  // steps before the end at which it can be stopped.
  for (int i = 1; i <= 4; ++i)
    ASSERT_EQ(Run(TOp::Insert, u"Items", u"",
                  {{u"ID", U16(std::to_string(i))}, {u"Name", U16("n" + std::to_string(i))}}),
              "");
  EXPECT_TRUE(Items->CheckAllRowConstraints(toDeleteRow, u"Checking", u"%s %s"));
  // Makes the session ask for a stop halfway. It is set after the full pass above, which has to
  // finish undisturbed.
  Session().CancelAtPercent = 50;
  EXPECT_FALSE(Items->CheckAllRowConstraints(toDeleteRow, u"Checking", u"%s %s"));
  // Both passes must have closed the progress display they opened, the cancelled one included.
  EXPECT_EQ(Session().ProgressDepth, 0);
}

// A foreign-key check holds the referenced row: another process cannot
// delete it until the check's locks are released.
TEST_F(TTableManagerChecks, AForeignKeyCheckHoldsTheParentRowAgainstAnotherProcess) {
  ASSERT_EQ(Run(TOp::Insert, u"Parent", u"", {{u"ID", u"1"}, {u"Name", u"p1"}}), "");
  const int32_t parentRow = FindRow(Parent, u"1");
  auto row = Session().NewRow(Items);
  Assign(*row, Items, {{u"ID", u"1"}, {u"Name", u"a"}, {u"ParentID", u"1"}});
  // The check is called directly because a whole insert would release its locks before returning.
  // Row number 0 stands for a row that is not stored yet. The lock is kept on the manager of the
  // referenced table, Parent, although the check ran on Items.
  Items->CheckConstraints(row->Values.get(), 0, toInsertRow, false);
  EXPECT_TRUE(Parent->ConstraintRowLocks()->Find(parentRow));

  const std::u16string folder = Folder.Path();
  zqbtest::TForkedChild child;
  // The lambda runs in the forked process, and its return value is the exit code that Wait gives
  // at the end. The two processes take turns through single characters, so no step depends on
  // timing.
  ASSERT_TRUE(child.Start([&]() -> int {
    // The child lets go of the files that came over with the fork and opens the same folder
    // through its own file manager and session, so it acts as a separate user of the tables.
    child.CloseInheritedFiles();
    zqblocktest::TSharedOSFileManager files;
    TTestSession other(files, folder);
    other.BuildTables();
    // No retries and a short wait, so that the attempt against the locked row gives up quickly
    // instead of holding up the test.
    other.LockRetries = 0;
    other.LockWait = 1;
    TZQBTableManager* parent = other.Open(u"Parent");
    // Tries the delete once and sums up the outcome: 'r' the row could not be read, 'L' refused
    // with lock error 1005, 'e' another engine error, 'D' deleted. The row is read afresh on each
    // call, so the second attempt does not reuse the copy from the first.
    auto attempt = [&]() -> char {
      auto stored = other.NewRow(parent);
      if (!parent->ReadRowByNumber(parentRow, stored->Row.get())) return 'r';
      stored->Values->SetRow(stored->Row.get());
      int32_t updateCounter = stored->Row->UpdateCounter();
      try {
        parent->Delete(nullptr, stored->Values.get(), parentRow, stored->Row->Version(),
                       updateCounter);
      } catch (const EZQBException& E) {
        return E.ErrorCode() == 1005 ? 'L' : 'e';
      }
      return 'D';
    };
    child.Report(attempt());
    // The second attempt must wait until the other process has released the lock and says so with
    // 'g'. Another character ends the child with exit code 1, which the final Wait comparison
    // reports.
    if (child.Listen() != 'g') return 1;
    child.Report(attempt());
    other.Close(parent);
    return 0;
  }));
  EXPECT_EQ(child.Answer(), 'L');
  // Releasing comes before 'g' is sent; in the reverse order the child could still meet the lock
  // and answer 'L' again.
  Items->UnlockConstraintRows();
  EXPECT_EQ(Parent->ConstraintRowLocks()->Count(), 0);
  ASSERT_TRUE(child.Tell('g'));
  // The new item was checked but not stored, so nothing refers to parent 1. With the lock gone the
  // delete goes through, which shows that the lock alone had stopped it.
  EXPECT_EQ(child.Answer(), 'D');
  EXPECT_EQ(child.Wait(), 0);
}

// NOT NULL and CHECK are checked on delete as well: a stored row that
// violates them cannot be deleted.
TEST_F(TTableManagerChecks, DeletesCheckNotNullAndCheckConstraintsOfTheStoredRow) {
  TZQBConstraint* check = nullptr;
  TZQBConstraints* constraints = Items->Table()->Constraints();
  for (int32_t i = 0; i < constraints->Count(); ++i)
    if (constraints->GetConstraint(i)->ConstraintType() == ZQBConstraintCheck)
      check = constraints->GetConstraint(i);
  ASSERT_NE(check, nullptr);
  // Hiding the constraint is what allows a row with Amount -3 to be stored. It is shown again
  // before the delete, so that the delete meets a stored row that breaks an active constraint.
  check->SetHidden(true);
  ASSERT_EQ(Run(TOp::Insert, u"Items", u"", {{u"ID", u"1"}, {u"Name", u"a"}, {u"Amount", u"-3"}}),
            "");
  check->SetHidden(false);
  EXPECT_EQ(Run(TOp::Delete, u"Items", u"1", {}),
            "1004 The check constraint chk_amount for the table Items has been violated "
            "(Check expression evaluated to False)");
  TZQBColumn* b = Manager(u"Loose")->Table()->Columns()->FindColumn(u"B", true);
  // B is left NULL while the column still allows it. Only then is the column made required, which
  // turns the stored row into one that violates NOT NULL.
  ASSERT_EQ(Run(TOp::Insert, u"Loose", u"", {{u"A", u"1"}}), "");
  b->SetRequired(true);
  Manager(u"Loose")->Table()->Columns()->UpdateLayout();
  EXPECT_EQ(Run(TOp::Delete, u"Loose", u"1", {}),
            "1004 The column B in the table Loose cannot be NULL");
  // Both refused deletes must leave their row in place.
  EXPECT_EQ(Items->GetRowCount(), 1);
  EXPECT_EQ(Manager(u"Loose")->GetRowCount(), 1);
}

TEST_F(TTableManagerChecks, TheAllRowsPassNamesARowWithoutPrimaryKeyByItsRowID) {
  TZQBTableManager* loose = Manager(u"Loose");
  // The first row is complete and the second lacks B, so after B becomes required only row 2
  // fails. The log must therefore name 2.
  ASSERT_EQ(Run(TOp::Insert, u"Loose", u"", {{u"A", u"1"}, {u"B", u"1"}}), "");
  ASSERT_EQ(Run(TOp::Insert, u"Loose", u"", {{u"A", u"2"}}), "");
  loose->Table()->Columns()->FindColumn(u"B", true)->SetRequired(true);
  loose->Table()->Columns()->UpdateLayout();
  // The delete operation is enough for this pass, since NOT NULL is checked for deletes too.
  EXPECT_THROW(loose->CheckAllRowConstraints(toDeleteRow, u"Checking", u"Row %s failed (%s)"),
               EZQBException);
  // Stops the test when nothing was logged, because back() on an empty list is undefined.
  ASSERT_FALSE(Session().Messages.empty());
  EXPECT_EQ(U8(Session().Messages.back()),
            "log Row 2 failed (The column B in the table Loose cannot be NULL)");
}

// The row ID never wraps into IDs old rows hold.
TEST_F(TTableManagerChecks, AnInsertPastTheLastRowIDIsRefusedAsFull) {
  // This is the largest value of a signed 32-bit integer, so the next ID, 2147483648, would not
  // fit. The insert has to be refused before a row is written.
  Parent->GetRowsetManager()->SetLastRowID(2147483647);
  const std::string result = Run(TOp::Insert, u"Parent", u"", {{u"ID", u"1"}});
  // Only the first 25 characters are compared, which covers the code, the table name and the start
  // of the reason. Had the insert succeeded, the empty text would simply fail the comparison.
  EXPECT_EQ(result.substr(0, 25), "407 The table Parent is f");
  EXPECT_EQ(Parent->GetRowCount(), 0);
}

// The parent row cannot be locked for the check while another process holds
// it: 1005 after the session's retries.
TEST_F(TTableManagerChecks, ALockedParentRowRefusesTheCheckWithALockError) {
  ASSERT_EQ(Run(TOp::Insert, u"Parent", u"", {{u"ID", u"1"}, {u"Name", u"p1"}}), "");
  const int32_t parentRow = FindRow(Parent, u"1");
  const std::u16string folder = Folder.Path();
  zqbtest::TForkedChild child;
  ASSERT_TRUE(child.Start([&]() -> int {
    child.CloseInheritedFiles();
    zqblocktest::TSharedOSFileManager files;
    TTestSession other(files, folder);
    other.BuildTables();
    TZQBTableManager* parent = other.Open(u"Parent");
    // The child takes an ordinary row lock, not a constraint lock, and reports 'k' if it got it or
    // 'n' if not.
    child.Report(parent->LockRow(parent, parentRow, false) ? 'k' : 'n');
    // Keeps the lock until a character arrives. Which one does not matter here.
    child.Listen();
    parent->UnlockRow(parentRow);
    other.Close(parent);
    return 0;
  }));
  // The insert may start only after the child is known to hold the lock; otherwise it could
  // succeed and prove nothing.
  ASSERT_EQ(child.Answer(), 'k');
  EXPECT_EQ(Run(TOp::Insert, u"Items", u"", {{u"ID", u"1"}, {u"Name", u"a"}, {u"ParentID", u"1"}}),
            "1005 The foreign key constraint fk_parent for the table Items has been violated "
            "(Cannot lock the matching primary or unique key 1 in the table Parent)");
  EXPECT_EQ(Items->GetRowCount(), 0);
  ASSERT_TRUE(child.Tell('q'));
  // Waiting for the child to end makes sure that its lock is released before the insert is tried
  // again. That the same row then goes in shows that the refusal came from the lock and left no
  // trace of its key.
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(Run(TOp::Insert, u"Items", u"", {{u"ID", u"1"}, {u"Name", u"a"}, {u"ParentID", u"1"}}),
            "");
}

// A constraint row lock that cannot be released names the referenced row by
// its key.
TEST_F(TTableManagerChecks, AnUnlockFailureNamesTheHeldRowsKey) {
  ASSERT_EQ(Run(TOp::Insert, u"Parent", u"", {{u"ID", u"4"}, {u"Name", u"p4"}}), "");
  const int32_t parentRow = FindRow(Parent, u"4");
  auto row = Session().NewRow(Items);
  Assign(*row, Items, {{u"ID", u"1"}, {u"Name", u"a"}, {u"ParentID", u"4"}});
  // Locks the parent row and records it in Parent's list of constraint row locks.
  Items->CheckConstraints(row->Values.get(), 0, toInsertRow, false);
  // The byte lock goes behind the manager's back.
  ASSERT_TRUE(Parent->GetRowsetManager()->UnlockRow(parentRow));
  try {
    // The list still holds the row, so the manager tries to release a lock that no longer exists,
    // and that failure is raised as 1006. The 4 in the message is the key value of the referenced
    // row.
    Items->UnlockConstraintRows();
    ADD_FAILURE() << "no error";
  } catch (const EZQBException& E) {
    EXPECT_EQ(E.ErrorCode(), 1006);
    EXPECT_EQ(U8(E.ErrorMsg()),
              "The foreign key constraint fk_parent for the table Items has been violated "
              "(Cannot unlock a primary or unique key 4 in the table Parent)");
  }
  // The entry leaves the list even though its release failed, so the error is not met again at the
  // next release.
  EXPECT_EQ(Parent->ConstraintRowLocks()->Count(), 0);
}

}  // namespace
}  // namespace zqbtablemgrtest
