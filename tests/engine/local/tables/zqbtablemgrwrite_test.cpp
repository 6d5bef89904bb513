// Physical row writes of the table manager on real tables: insert, update and
// delete through the virtual table manager with their checks (a table of
// cases with the rows and keys they leave), the steps of a write in order, a
// failed write that leaves the files as they were, the keys a text index
// changes, EMPTY with and without referring rows, and change records byte
// for byte with their saving to an update file and a stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogconstraints.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/local/files/zqbchangelog.h"
#include "engine/local/files/zqbindexfile.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbindexnav.h"
#include "engine/local/files/zqbindexpage.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/files/zqbrownav.h"
#include "engine/local/files/zqbtablefile.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/services/zqbcompress.h"
#include "engine/services/zqbfilemgr.h"
#include "engine/values/zqbrowlist.h"
#include "tests/engine/local/tables/zqbtablemgrworld.h"

namespace {

using namespace zqbtablemgrtest;

// ---- Doubles ---------------------------------------------------------------------------

// Records the keys an index navigator inserts ("+") and deletes ("-").
class TRecordingNavigator : public TZQBIndexNavigator {
 public:
  // The log is held by reference and belongs to the table manager that creates the navigator, so
  // the navigators of one manager append to a single list and their changes appear there in the
  // order they were made. A navigator must not change keys once that manager's KeyLog is gone.
  TRecordingNavigator(TZQBIndexManager* Owner, int32_t Number, std::vector<std::string>& Log)
      : TZQBIndexNavigator(Owner, Number), FLog(Log) {}
  // The entry is written before the base class acts, so a key whose insert throws is still in the
  // log. The log shows what the manager asked for, while Keys shows what the index really holds.
  void Insert(TZQBKeyValues* NewValues, int32_t NewNumber) override {
    FLog.push_back(Entry("+", NewValues));
    TZQBIndexNavigator::Insert(NewValues, NewNumber);
  }
  void Delete(TZQBKeyValues* ExistingValues, int32_t ExistingNumber) override {
    FLog.push_back(Entry("-", ExistingValues));
    TZQBIndexNavigator::Delete(ExistingValues, ExistingNumber);
  }

 private:
  // Builds one log entry from the index number, the sign and the key's values as comma text.
  // Deleting the word red from index 3 gives "3-red", and inserting z into index 1 gives "1+z".
  std::string Entry(const char* Sign, TZQBKeyValues* Values) {
    return std::to_string(IndexNumber()) + Sign +
           U8(TZQBTableFileManager::ValuesToCommaText(Values));
  }
  std::vector<std::string>& FLog;
};

// A table manager whose index navigators record their key changes.
class TRecordingTableManager : public TZQBTableManager {
 public:
  using TZQBTableManager::TZQBTableManager;
  // The base class has to open first, because it fills FIndexNavigators; each of its navigators is
  // then replaced by a recording one with the same index number. The position in the vector is the
  // index number, so the order must be kept.
  void OpenObject() override {
    TZQBTableManager::OpenObject();
    for (size_t i = 0; i < FIndexNavigators.size(); ++i)
      FIndexNavigators[i] =
          std::make_unique<TRecordingNavigator>(FIndexManager.get(), int32_t(i), KeyLog);
  }
  // Nothing but a test clears this list, so it also holds the keys of earlier writes. A test that
  // checks it clears it right before the operation it looks at.
  std::vector<std::string> KeyLog;
};

// A session whose engine clock gives the change records 1001, 1002, ...
class TWriteSession : public TTestSession {
 public:
  using TTestSession::TTestSession;
  // The clock is raised before it is returned, so Clock is always the last stamp given out. Tests
  // use that in two ways: they remember Clock beforehand and expect t + 1, t + 2 and so on, or
  // they compare with Clock right after a write.
  int64_t GetNextTimeStamp() override { return ++Clock; }
  int64_t Clock = 1000;
};

// ---- Fixture -----------------------------------------------------------------------------

class TableManagerWrite : public TTableManagerWorld {
 protected:
  // The standard tables, and:
  //   Tree (A INTEGER, B VARCHAR(10)) primary key, (Up, UpB) a foreign key to
  //        it, Code VARCHAR(10) unique (nullable)                   (lock slot 3)
  //   Pub  ID INTEGER primary key, Name VARCHAR(10), Amount DECIMAL(10,2),
  //        published                                                 (lock slot 4)
  TWriteSession& S() {
    // The session is built on the first call, and later calls return the same one. A test can
    // therefore change session or catalog settings through S() before it opens its first table,
    // and one that opens tables straight away still gets the full set.
    if (!FSession) {
      FSession = std::make_unique<TWriteSession>(Files, Folder.Path());
      FSession->BuildTables();
      // The constraints give Tree three indexes in the order they are declared: 0 for (A, B), 1
      // for (Up, UpB) and 2 for Code. The tests pass these numbers to Keys, so moving a constraint
      // in this statement changes which keys they see.
      FSession->World
          .CreateTable(
              "CREATE TABLE \"Tree\" (A INTEGER, B VARCHAR(10), Up INTEGER, UpB VARCHAR(10), "
              "Code VARCHAR(10), CONSTRAINT pk_tree PRIMARY KEY (A, B), CONSTRAINT fk_up "
              "FOREIGN KEY (Up, UpB) REFERENCES \"Tree\" (A, B), CONSTRAINT uq_code UNIQUE "
              "(Code))")
          ->SetLockSlot(3);
      TZQBBaseTable* pub = FSession->World.CreateTable(
          "CREATE TABLE \"Pub\" (ID INTEGER, Name VARCHAR(10), Amount DECIMAL(10,2), "
          "CONSTRAINT pk_pub PRIMARY KEY (ID))");
      // The tables of a session each take a lock slot of their own. Tree has 3 and Pub has 4, and
      // the test that adds the table Loose goes on with 5; a further table needs another free
      // number.
      pub->SetLockSlot(4);
      pub->SetIsPublished(true);
      // The factory has to be in place before the first table is opened, including tables that are
      // opened on behalf of another one. From then on the pool's managers are recording ones, and
      // the cast in Open depends on that.
      FSession->Pool.Factory = [](TZQBTableManagerOwner* Owner,
                                  TZQBPrivilegedSchemaObject* Object) {
        return std::make_unique<TRecordingTableManager>(Owner, Object);
      };
    }
    return *FSession;
  }
  TRecordingTableManager* Open(const std::u16string& Name) {
    // The static cast checks nothing at run time. It holds because S() has installed the factory
    // before the pool is asked for a manager.
    return static_cast<TRecordingTableManager*>(S().Open(Name));
  }
  void TearDown() override {
    // The session works on Files and on the folder's path, which come from the base fixture, so it
    // is destroyed before the base class tears its own part down.
    FSession.reset();
    TTableManagerWorld::TearDown();
  }

  // Assigns column values by name; nullptr is NULL.
  static void Set(TTestRow& Row, TZQBTableManager* M,
                  const std::vector<std::pair<const char*, const char*>>& Values) {
    // Columns that are not named keep what the row already has. For a new row that leaves room for
    // defaults and the identity, and for a stored row it means that just the named columns can
    // differ from the file.
    for (const auto& [column, text] : Values) {
      // A column's position is also the index of its value in the row. Visible columns start at 1;
      // item 0 is a value in front of them that no test reaches by name.
      TZQBValue* value = Row[M->Table()->Columns()->FindColumn(U16(column), true)->Position()];
      if (text == nullptr)
        value->SetNull(true);
      else
        value->SetAsString(U16(text));
    }
  }
  // The stored row RowNumber, for Update and Delete.
  std::unique_ptr<TTestRow> Stored(TZQBTableManager* M, int32_t RowNumber) {
    // Update and Delete take the row's number, version and update counter along with its values,
    // so all of them are copied from the same read. The tests call this again before each further
    // write, because a write may have moved them on.
    auto row = S().NewRow(M);
    EXPECT_TRUE(M->ReadRowByNumber(RowNumber, row->Row.get()));
    row->Values->SetRow(row->Row.get());
    row->Number = RowNumber;
    row->Version = row->Row->Version();
    row->UpdateCounter = row->Row->UpdateCounter();
    return row;
  }
  // The walks below run in a move frame, as a cursor's moves do.
  // The row number of the live row whose first visible column has Text.
  static int32_t Find(TZQBTableManager* M, const char* Text) {
    // The frame lasts until the function returns, so the walk is over and its frame closed before
    // the caller starts a write with the number found.
    TMoveFrame frame(M);
    TZQBRowsetNavigator* n = M->RowsetNavigator();
    bool changes = false;
    // The walk also meets rows with status 1, which do not count as live, and passes over them.
    // The whole text is compared, so "1" does not find a row whose first column is 10.
    for (bool ok = n->First(changes); ok; ok = n->Next(changes))
      if (n->Row()->Status() != 1 && U8(n->RowValues()->Items(1)->AsString()) == Text)
        return n->GetRowNumber();
    // Zero stands for no such row. Real row numbers are above zero, which is what the callers that
    // check the result rely on.
    return 0;
  }
  // Live rows in row order: the visible columns' texts joined by "|" ("-" for
  // NULL, "*" for a generated column, whose value the evaluator double does
  // not compute), the rows by " / ".
  static std::string Rows(TZQBTableManager* M) {
    // For Items the fields come out as ID, Name, Amount, Notes, Qty, the generated column, Seq and
    // ParentID. "1|abc|5|red green|1|*|2|1" is thus a row with Qty 1, Seq 2 and ParentID 1. A
    // table without live rows gives an empty string.
    TMoveFrame frame(M);
    std::string result;
    TZQBRowsetNavigator* n = M->RowsetNavigator();
    bool changes = false;
    for (bool ok = n->First(changes); ok; ok = n->Next(changes)) {
      if (n->Row()->Status() == 1) continue;
      if (!result.empty()) result += " / ";
      TZQBRowValues* values = n->RowValues();
      // Counting starts at 1 to leave out item 0, which is not a visible column.
      for (int32_t i = 1; i < values->Count(); ++i) {
        if (i > 1) result += "|";
        if (M->Table()->Columns()->GetColumn(i)->Generated())
          result += "*";
        else
          result += values->Items(i)->Null() ? "-" : U8(values->Items(i)->AsString());
      }
    }
    return result;
  }
  // The entries of index IndexNumber in key order, joined by " " (a key's
  // values by ",", "-" for NULL).
  static std::string Keys(TZQBTableManager* M, int32_t IndexNumber) {
    // Each entry is listed, so equal keys of different rows appear once per row, and a text index
    // shows one entry per word: the notes "red green" give "green red". An empty index gives an
    // empty string.
    TMoveFrame frame(M);
    std::string result;
    TZQBIndexNavigator* n = M->IndexNavigator(IndexNumber);
    bool changes = false;
    for (bool ok = n->First(changes); ok; ok = n->Next(changes)) {
      if (!result.empty()) result += " ";
      TZQBValues* key = n->Key();
      for (int32_t i = 0; i < key->Count(); ++i) {
        if (i > 0) result += ",";
        result += key->Items(i)->Null() ? "-" : U8(key->Items(i)->AsString());
      }
    }
    return result;
  }
  // The bytes of a file of the folder.
  std::string FileBytes(const std::u16string& Name) {
    // The file is opened a second time beside the table manager that uses it, so the result is
    // what has reached the disk and not what the manager still holds in its cache. That difference
    // is what the tests of failed writes depend on.
    std::unique_ptr<TZQBFileStream> f =
        Files.OpenFile(Folder.Path() + Name, TZQBFileOptions({foReadOnly}));
    std::string bytes(size_t(f->GetSize()), '\0');
    f->Seek(0, orBeginning);
    f->Read(bytes.data(), int32_t(bytes.size()));
    return bytes;
  }

  // Null until S() is first called. It owns the catalog, the pool and the table managers handed
  // out by Open, so those pointers end with it.
  std::unique_ptr<TWriteSession> FSession;
};

// ---- Insert, update and delete with their checks ------------------------------------------

struct TWriteCase {
  // Parent and Items are recognised by name, and any other text is taken as Tree.
  const char* Table;
  const char* Operation;  // "insert", "update", "delete"
  // Null for an insert. Otherwise it must match a live row when the case runs, or the test stops
  // there.
  const char* RowKey;     // update, delete: the first visible column's text of the row
  // A null text sets the column to NULL, while a column left out keeps the value it had. A delete
  // leaves the list empty, since its row is used as it was read.
  std::vector<std::pair<const char*, const char*>> Values;
  int32_t Code;           // 0: the operation succeeds
  const char* Message;    // the error's message
  // Rows of the table written to, in the form Rows gives. For a case that must fail it repeats the
  // rows of the case before it on the same table, which proves that the refused write changed
  // nothing.
  const char* RowsAfter;  // the table's rows afterwards
};

// A list of cases runs against one set of tables. Every case looks at three things: the error
// code, its message and the rows left in the table. The keys of the indexes are compared once at
// the end, so a key left behind by any refused write shows up there.
TEST_F(TableManagerWrite, InsertUpdateAndDeleteCheckEveryConstraint) {
  TRecordingTableManager* parent = Open(u"Parent");
  TRecordingTableManager* items = Open(u"Items");
  TRecordingTableManager* tree = Open(u"Tree");
  // The cases build on each other and cannot be reordered. For example, moving Items row 1 from
  // ParentID 1 to 2 is what makes the delete of Parent 2 fail and the delete of Parent 1 pass
  // right after it.
  const std::vector<TWriteCase> cases = {
      {"Parent", "insert", nullptr, {{"ID", "1"}, {"Name", "p1"}}, 0, "", "1|p1"},
      {"Parent", "insert", nullptr, {{"ID", "2"}, {"Name", "p2"}}, 0, "", "1|p1 / 2|p2"},
      // Default, generated and identity values are filled in.
      {"Items", "insert", nullptr,
       {{"ID", "1"}, {"Name", "abc"}, {"Amount", "5"}, {"Notes", "red green"}, {"ParentID", "1"}},
       0, "", "1|abc|5|red green|1|*|2|1"},
      {"Items", "insert", nullptr, {{"ID", "1"}, {"Name", "abd"}}, 1004,
       "The primary key constraint pk_items for the table Items has been violated (Duplicate key "
       "1 found)",
       "1|abc|5|red green|1|*|2|1"},
      {"Items", "insert", nullptr, {{"ID", "2"}, {"Name", nullptr}}, 1004,
       "The column Name in the table Items cannot be NULL", "1|abc|5|red green|1|*|2|1"},
      {"Items", "insert", nullptr, {{"ID", "2"}, {"Name", "abc"}}, 1004,
       "The unique constraint uq_name for the table Items has been violated (Duplicate key abc "
       "found)",
       "1|abc|5|red green|1|*|2|1"},
      {"Items", "insert", nullptr, {{"ID", "2"}, {"Name", "b"}, {"Amount", "-1"}}, 1004,
       "The check constraint chk_amount for the table Items has been violated (Check expression "
       "evaluated to False)",
       "1|abc|5|red green|1|*|2|1"},
      {"Items", "insert", nullptr, {{"ID", "2"}, {"Name", "b"}, {"ParentID", "99"}}, 1004,
       "The foreign key constraint fk_parent for the table Items has been violated (The foreign "
       "key 99 does not match any existing primary or unique key in the table Parent)",
       "1|abc|5|red green|1|*|2|1"},
      // A CHECK giving NULL and a NULL foreign key pass; a given identity
      // value generated by default is kept.
      {"Items", "insert", nullptr,
       {{"ID", "2"}, {"Name", "b"}, {"Amount", nullptr}, {"Qty", "4"}, {"Seq", "50"}}, 0, "",
       "1|abc|5|red green|1|*|2|1 / 2|b|-|-|4|*|50|-"},
      {"Items", "update", "2", {{"Name", "abc"}}, 1004,
       "The unique constraint uq_name for the table Items has been violated (Duplicate key abc "
       "found)",
       "1|abc|5|red green|1|*|2|1 / 2|b|-|-|4|*|50|-"},
      {"Items", "update", "2", {{"Amount", "-5"}}, 1004,
       "The check constraint chk_amount for the table Items has been violated (Check expression "
       "evaluated to False)",
       "1|abc|5|red green|1|*|2|1 / 2|b|-|-|4|*|50|-"},
      {"Items", "update", "1", {{"ID", "2"}}, 1004,
       "The primary key constraint pk_items for the table Items has been violated (Duplicate key "
       "2 found)",
       "1|abc|5|red green|1|*|2|1 / 2|b|-|-|4|*|50|-"},
      {"Items", "update", "1", {{"ParentID", "2"}, {"Qty", "3"}}, 0, "",
       "1|abc|5|red green|3|*|2|2 / 2|b|-|-|4|*|50|-"},
      {"Parent", "delete", "2", {}, 1004,
       "The foreign key constraint fk_parent for the table Items has been violated (Foreign keys "
       "exist which refer to the primary or unique key 2 in the table Parent)",
       "1|p1 / 2|p2"},
      {"Parent", "delete", "1", {}, 0, "", "2|p2"},
      {"Items", "delete", "2", {}, 0, "", "1|abc|5|red green|3|*|2|2"},
      // A two-column key names its values joined by a comma; a row may refer
      // to itself; a foreign key with a NULL part and an all-NULL unique key
      // pass.
      {"Tree", "insert", nullptr, {{"A", "3"}, {"B", "abc"}, {"Up", "3"}, {"UpB", "abc"}}, 0, "",
       "3|abc|3|abc|-"},
      {"Tree", "insert", nullptr, {{"A", "3"}, {"B", "abc"}}, 1004,
       "The primary key constraint pk_tree for the table Tree has been violated (Duplicate key "
       "3,abc found)",
       "3|abc|3|abc|-"},
      {"Tree", "insert", nullptr, {{"A", "4"}, {"B", "x"}, {"Up", "9"}, {"UpB", "y"}}, 1004,
       "The foreign key constraint fk_up for the table Tree has been violated (The foreign key "
       "9,y does not match any existing primary or unique key in the table Tree)",
       "3|abc|3|abc|-"},
      {"Tree", "insert", nullptr, {{"A", "4"}, {"B", "x"}, {"Up", nullptr}, {"UpB", "zz"}}, 0, "",
       "3|abc|3|abc|- / 4|x|-|zz|-"},
      {"Tree", "insert", nullptr, {{"A", "5"}, {"B", "y"}, {"Up", "3"}, {"UpB", "abc"}}, 0, "",
       "3|abc|3|abc|- / 4|x|-|zz|- / 5|y|3|abc|-"},
      {"Tree", "update", "3", {{"A", "7"}, {"Up", "7"}}, 1004,
       "The foreign key constraint fk_up for the table Tree has been violated (Foreign keys "
       "exist which refer to the primary or unique key 3,abc in the table Tree)",
       "3|abc|3|abc|- / 4|x|-|zz|- / 5|y|3|abc|-"},
  };
  for (const TWriteCase& c : cases) {
    SCOPED_TRACE(std::string(c.Table) + " " + c.Operation + " " + (c.RowKey ? c.RowKey : ""));
    TRecordingTableManager* m = c.Table == std::string("Parent")  ? parent
                                : c.Table == std::string("Items") ? items
                                                                  : tree;
    // Both results start fresh for each case, so a write that passes leaves 0 and an empty
    // message, which is what the successful cases list.
    int32_t code = 0;
    std::string message;
    try {
      if (c.Operation == std::string("insert")) {
        auto row = S().NewRow(m);
        Set(*row, m, c.Values);
        // The last argument is false for an ordinary insert, where the manager fills in identity,
        // generated and default values itself. True keeps the values the row brings along, as the
        // change record test does with a row it puts back.
        m->Insert(row->Values.get(), row->Number, row->Version, row->UpdateCounter, false);
      } else {
        const int32_t number = Find(m, c.RowKey);
        ASSERT_GT(number, 0);
        // The row is read first and changed afterwards, so number, version and update counter are
        // those of the stored row while the values are the new ones.
        auto row = Stored(m, number);
        Set(*row, m, c.Values);
        if (c.Operation == std::string("update"))
          m->Update(nullptr, row->Values.get(), row->Number, row->Version, row->UpdateCounter);
        else
          m->Delete(nullptr, row->Values.get(), row->Number, row->Version, row->UpdateCounter);
      }
    } catch (const EZQBException& E) {
      // A refused write has to arrive as an EZQBException. Another kind of exception is not caught
      // here and fails the whole test.
      code = E.ErrorCode();
      message = U8(E.ErrorMsg());
    }
    EXPECT_EQ(code, c.Code);
    EXPECT_EQ(message, c.Message);
    EXPECT_EQ(Rows(m), c.RowsAfter);
  }
  // The keys each index holds at the end.
  EXPECT_EQ(Keys(items, 0), "1");
  // The index numbers of Items are 0 for the primary key, 1 for the unique Name, 2 for the foreign
  // key ParentID and 3 for the words of Notes. The other tests use the same numbers.
  EXPECT_EQ(Keys(items, 1), "abc");
  // Row 1 was moved from parent 1 to parent 2, and row 2, whose ParentID was NULL, has been
  // deleted. One key is left.
  EXPECT_EQ(Keys(items, 2), "2");
  EXPECT_EQ(Keys(items, 3), "green red");
  EXPECT_EQ(Keys(tree, 0), "3,abc 4,x 5,y");
  // Row 4 has the key (NULL, zz) and sorts first, because NULL comes before values. Rows 3 and 5
  // both refer to (3, abc), so that key is there twice.
  EXPECT_EQ(Keys(tree, 1), "-,zz 3,abc 3,abc");
}

TEST_F(TableManagerWrite, ConstraintWithItsOwnErrorRaisesItsCodeAndMessage) {
  TRecordingTableManager* items = Open(u"Items");
  TZQBConstraint* check = static_cast<TZQBConstraint*>(items->Table()->Constraints()->FindByName(u"chk_amount", true));
  // The code and message are set on the constraint after the table has been opened and still take
  // effect. They replace the usual code 1004 and the whole standard text, including the names of
  // the constraint and the table.
  check->SetErrorCode(50001);
  check->SetErrorMessage(u"Amounts are never negative");
  auto row = S().NewRow(items);
  Set(*row, items, {{"ID", "1"}, {"Name", "a"}, {"Amount", "-1"}});
  try {
    items->Insert(row->Values.get(), row->Number, row->Version, row->UpdateCounter, false);
    // FAIL returns from the test at once, so an insert that wrongly passes cannot go on to the
    // checks below the handler.
    FAIL() << "the insert passed";
  } catch (const EZQBException& E) {
    EXPECT_EQ(E.ErrorCode(), 50001);
    EXPECT_EQ(U8(E.ErrorMsg()), "Amounts are never negative");
  }
  EXPECT_EQ(items->GetRowCount(), 0);
}

// ---- Steps, failures, text index -----------------------------------------------------------

TEST_F(TableManagerWrite, AWriteRunsItsStepsInOrder) {
  TRecordingTableManager* items = Open(u"Items");
  std::vector<std::string> steps;
  // The hook is called with the name of each step as the write gets there. It may simply record
  // the name, as here, or throw to make the write fail at a chosen point, as the tests further
  // down do.
  items->SetWriteStepHook([&](const std::u16string& Step) { steps.push_back(U8(Step)); });
  auto row = S().NewRow(items);
  Set(*row, items, {{"ID", "1"}, {"Name", "a"}, {"Notes", "red"}});
  items->Insert(row->Values.get(), row->Number, row->Version, row->UpdateCounter, false);
  // An insert puts the row into the row file first and then its keys into the indexes, whereas an
  // update or delete handles the indexes before the row file. The write lock is taken last, just
  // before the changes go to disk. Tests that throw at a named step depend on this order.
  EXPECT_EQ(steps, (std::vector<std::string>{"transaction lock", "start writes", "row version",
                                             "row ID", "identity", "generated", "defaults",
                                             "constraints", "row file", "index 0", "index 1",
                                             "index 2", "index 3", "write lock", "write",
                                             "release"}));
  steps.clear();
  auto stored = Stored(items, row->Number);
  Set(*stored, items, {{"Notes", "blue"}});
  items->Update(nullptr, stored->Values.get(), stored->Number, stored->Version,
                stored->UpdateCounter);
  // Only the text index's column changed: no other index is touched.
  EXPECT_EQ(steps, (std::vector<std::string>{"transaction lock", "start writes", "generated",
                                             "constraints", "index 3", "row file", "write lock",
                                             "write", "release"}));
  steps.clear();
  stored = Stored(items, row->Number);
  items->Delete(nullptr, stored->Values.get(), stored->Number, stored->Version,
                stored->UpdateCounter);
  // A delete has no generated step, as it stores no new values, and it visits all four indexes
  // even where the row's key is NULL, like the ParentID of this row.
  EXPECT_EQ(steps, (std::vector<std::string>{"transaction lock", "start writes", "constraints",
                                             "index 0", "index 1", "index 2", "index 3",
                                             "row file", "write lock", "write", "release"}));
}

TEST_F(TableManagerWrite, AFailedWriteLeavesNoByteOnDisk) {
  TRecordingTableManager* items = Open(u"Items");
  auto first = S().NewRow(items);
  Set(*first, items, {{"ID", "1"}, {"Name", "a"}, {"Notes", "red"}});
  items->Insert(first->Values.get(), first->Number, first->Version, first->UpdateCounter, false);
  // The files are read after the first insert has completed, so both already hold a row and its
  // keys. The comparison below would therefore notice changed bytes as well as added ones.
  const std::string rows = FileBytes(u"Items.ZQBTbl");
  const std::string keys = FileBytes(u"Items.ZQBIdx");
  // The row and its first two keys are in the cache when the third key fails.
  items->SetWriteStepHook([](const std::u16string& Step) {
    if (Step == u"index 2") throw EZQBException(601, u"index failed");
  });
  auto second = S().NewRow(items);
  Set(*second, items, {{"ID", "2"}, {"Name", "b"}, {"Notes", "blue"}});
  EXPECT_THROW(items->Insert(second->Values.get(), second->Number, second->Version,
                             second->UpdateCounter, false),
               EZQBException);
  EXPECT_EQ(FileBytes(u"Items.ZQBTbl"), rows);
  EXPECT_EQ(FileBytes(u"Items.ZQBIdx"), keys);
  EXPECT_EQ(items->GetRowCount(), 1);
  // The failed insert had reached its transaction lock, so the failure has to give it back. A lock
  // or a count left over here would get in the way of the insert that follows.
  EXPECT_FALSE(items->Table()->LockState().Contains(lsTransactionLocked));
  EXPECT_FALSE(items->Table()->LockState().Contains(lsWriteLocked));
  EXPECT_EQ(items->Table()->TransactionLockCount(), 0);
  // Nothing of it waits in the cache: the same row goes in, keys and all.
  items->SetWriteStepHook(nullptr);
  auto again = S().NewRow(items);
  Set(*again, items, {{"ID", "2"}, {"Name", "b"}, {"Notes", "blue"}});
  items->Insert(again->Values.get(), again->Number, again->Version, again->UpdateCounter, false);
  // The new row gets Seq 3, directly after the 2 of the first row. The failed insert had already
  // passed its identity step, so its value was given back and leaves no gap.
  EXPECT_EQ(Rows(items), "1|a|-|red|1|*|2|- / 2|b|-|blue|1|*|3|-");
  EXPECT_EQ(Keys(items, 0), "1 2");
  EXPECT_EQ(Keys(items, 1), "a b");
  EXPECT_EQ(Keys(items, 3), "blue red");
}

// The writes of a run (BeginWriteRun, in the outermost batch) go through the
// same steps as a write of their own, under the one transaction lock count
// the run took on the batch's (never the write lock); the run ends with the
// batch's count as before. A run is refused outside a batch, in a nested
// one and while one is under way. A write that fails inside a run gives its
// constraint row locks back and leaves the run's lock to the run, and the
// batch's rollback leaves the table as it was.
TEST_F(TableManagerWrite, TheWritesOfARunShareItsLockAndTakeEveryStep) {
  TRecordingTableManager* items = Open(u"Items");
  // The three rows use the same text for ID and Name, so indexes 0 and 1 show the same keys in the
  // checks below. Their Seq values are 2, 3 and 4.
  for (const char* id : {"1", "2", "3"}) {
    auto row = S().NewRow(items);
    Set(*row, items, {{"ID", id}, {"Name", id}, {"Notes", "red"}});
    items->Insert(row->Values.get(), row->Number, row->Version, row->UpdateCounter, false);
  }
  TZQBBaseTable* table = items->Table();
  EXPECT_FALSE(items->BeginWriteRun());
  EXPECT_EQ(table->TransactionLockCount(), 0);

  std::vector<std::string> steps;
  bool lockedAsRun = true;
  // The hook looks at the locks at each step and keeps the outcome in one flag, which is checked
  // after both writes. The expected count of 2 is one from the batch and one from the run, so a
  // write that took a count of its own would raise it to 3 and clear the flag.
  items->SetWriteStepHook([&](const std::u16string& Step) {
    steps.push_back(U8(Step));
    if (table->TransactionLockCount() != 2 || table->LockState().Contains(lsWriteLocked))
      lockedAsRun = false;
  });
  items->BeginBatchUpdate();
  EXPECT_EQ(table->TransactionLockCount(), 1);
  ASSERT_TRUE(items->BeginWriteRun());
  EXPECT_FALSE(items->BeginWriteRun());
  EXPECT_EQ(table->TransactionLockCount(), 2);
  // Looking up a row walks the table while the run is under way, so this also covers reads made
  // between the writes of a run.
  auto stored = Stored(items, Find(items, "1"));
  Set(*stored, items, {{"Notes", "blue"}});
  items->Update(nullptr, stored->Values.get(), stored->Number, stored->Version,
                stored->UpdateCounter);
  EXPECT_EQ(steps, (std::vector<std::string>{"transaction lock", "start writes", "generated",
                                             "constraints", "index 3", "row file", "write lock",
                                             "write", "release"}));
  steps.clear();
  stored = Stored(items, Find(items, "2"));
  items->Delete(nullptr, stored->Values.get(), stored->Number, stored->Version,
                stored->UpdateCounter);
  EXPECT_EQ(steps, (std::vector<std::string>{"transaction lock", "start writes", "constraints",
                                             "index 0", "index 1", "index 2", "index 3",
                                             "row file", "write lock", "write", "release"}));
  EXPECT_TRUE(lockedAsRun);
  // The run ends before its batch, and the count falls from 2 to 1 and then to 0 with the batch.
  // Ending them in this order is what lets each give back its own count.
  items->EndWriteRun();
  EXPECT_EQ(table->TransactionLockCount(), 1);
  items->EndBatchUpdate();
  EXPECT_EQ(table->TransactionLockCount(), 0);
  EXPECT_FALSE(table->LockState().Contains(lsTransactionLocked));
  const std::string after = Rows(items);
  EXPECT_EQ(after, "1|1|-|blue|1|*|2|- / 3|3|-|red|1|*|4|-");
  EXPECT_EQ(Keys(items, 0), "1 3");
  EXPECT_EQ(Keys(items, 3), "blue red");

  // A nested batch takes no run.
  items->BeginBatchUpdate();
  // With two batches open a run is refused. Once the inner one has ended, the outer one is the
  // only batch again and the run can begin, even though a nested batch has been there.
  items->BeginBatchUpdate();
  EXPECT_FALSE(items->BeginWriteRun());
  items->EndBatchUpdate();
  // A write failing inside the run.
  ASSERT_TRUE(items->BeginWriteRun());
  // A delete goes through its indexes in order, so the keys in indexes 0 and 1 have already been
  // handled when this throws. The batch's rollback has to bring them back, which the key checks at
  // the end confirm.
  items->SetWriteStepHook([](const std::u16string& Step) {
    if (Step == u"index 2") throw EZQBException(601, u"index failed");
  });
  stored = Stored(items, Find(items, "3"));
  EXPECT_THROW(items->Delete(nullptr, stored->Values.get(), stored->Number, stored->Version,
                             stored->UpdateCounter),
               EZQBException);
  EXPECT_EQ(table->TransactionLockCount(), 2);
  EXPECT_EQ(items->ConstraintRowLocks()->Count(), 0);
  // After the failed write the count is still 2, so the caller has to abort the run before the
  // batch. Each abort lowers the count by one, just as the normal ends do.
  items->AbortWriteRun();
  EXPECT_EQ(table->TransactionLockCount(), 1);
  items->AbortBatchUpdate();
  items->SetWriteStepHook(nullptr);
  EXPECT_EQ(table->TransactionLockCount(), 0);
  // The text was saved after the first batch ended, so the table must match the last committed
  // state and not the one in which the test began.
  EXPECT_EQ(Rows(items), after);
  EXPECT_EQ(Keys(items, 0), "1 3");
  EXPECT_EQ(Keys(items, 1), "1 3");
  EXPECT_EQ(Keys(items, 3), "blue red");
}

// The unique keys' probes keep their paths taken for the inserts that follow
// them: a failure at any step between a probe and its insert gives every page
// back, and the next inserts (the leaves split) find the trees whole.
TEST_F(TableManagerWrite, AFailureBetweenAKeyProbeAndItsInsertLeavesNoPageTaken) {
  TRecordingTableManager* items = Open(u"Items");
  TZQBIndexManager* index = items->GetIndexManager();
  // Counts the index pages that are in the cache and still in use. Page numbers run from 1 to
  // NextNumber() - 1, and a page that is not cached cannot be held, so it is passed over.
  auto takenPages = [&] {
    int32_t taken = 0;
    for (int32_t n = 1; n < index->NextNumber(); ++n)
      if (TZQBTableFileBuffer* b = index->FindCachedBuffer(n); b != nullptr && b->UseCount() > 0)
        ++taken;
    return taken;
  };
  int32_t id = 0;
  // The ID is raised before the insert is tried, so it has already moved on when the insert
  // throws. The caller then has to lower it again.
  auto insert = [&] {
    ++id;
    auto row = S().NewRow(items);
    const std::string key = std::to_string(id);
    // Adding 1000 keeps the names the same length, so their text order is the order of insertion:
    // row 9 is n1009 and row 10 is n1010. Without it "n10" would sort before "n9" and the expected
    // list would be wrong.
    const std::string name = "n" + std::to_string(1000 + id);
    Set(*row, items, {{"ID", key.c_str()}, {"Name", name.c_str()}});
    items->Insert(row->Values.get(), row->Number, row->Version, row->UpdateCounter, false);
  };
  std::string ids;
  std::string names;
  auto expect = [&] {
    ids += (ids.empty() ? "" : " ") + std::to_string(id);
    names += (names.empty() ? "n" : " n") + std::to_string(1000 + id);
  };
  // Each round adds one row, fails once at its step and then adds 60 rows, so the five rounds
  // leave 305 rows. Later rounds meet larger trees than the first.
  for (const char16_t* step : {u"constraints", u"row file", u"index 0", u"index 1", u"index 2"}) {
    SCOPED_TRACE(U8(step));
    insert();
    expect();
    items->SetWriteStepHook([step](const std::u16string& Step) {
      if (Step == step) throw EZQBException(601, u"step failed");
    });
    EXPECT_THROW(insert(), EZQBException);
    items->SetWriteStepHook(nullptr);
    EXPECT_EQ(takenPages(), 0);
    // The failed insert used up an ID in the test's own counter. Lowering it makes the next insert
    // try the same ID and Name again, which would be refused as duplicates if a key of the failed
    // row had stayed.
    --id;
    for (int32_t i = 0; i < 60; ++i) {
      insert();
      expect();
    }
    EXPECT_EQ(takenPages(), 0);
    // The lists grow through all the rounds, so each comparison covers the whole index and also
    // finds damage to keys from an earlier round.
    EXPECT_EQ(Keys(items, 0), ids);
    EXPECT_EQ(Keys(items, 1), names);
    EXPECT_EQ(items->GetRowCount(), id);
  }
  // The keys took more than one page of each tree.
  EXPECT_GT(index->NextNumber(), 4);
  bool errors = false;
  items->Verify(errors, false, false);
  EXPECT_FALSE(errors);
}

// Rows inserted one by one outside a transaction, with walks of the keys
// between them that read pages past the cache (whose change checks take the
// table's read lock): every insert still gets the table's write lock at once.
TEST_F(TableManagerWrite, OneRowInsertsBetweenKeyWalksEachGetTheWriteLock) {
  // The limit is set on the session's lock double before the first table is opened. With a short
  // wait, a read lock that a key walk left behind shows up as an error at the next insert instead
  // of holding up the test.
  S().Locks.MaxWriteLockWait = 200;
  TRecordingTableManager* items = Open(u"Items");
  // With 700 rows the names run from n1001 to n1700 and keep one length, so they can be appended
  // in insertion order and compared with the index as they are.
  constexpr int32_t kRows = 700;
  std::string names;
  for (int32_t id = 1; id <= kRows; ++id) {
    auto row = S().NewRow(items);
    const std::string key = std::to_string(id);
    const std::string name = "n" + std::to_string(1000 + id);
    Set(*row, items, {{"ID", key.c_str()}, {"Name", name.c_str()}});
    // The exception is caught here so that the message can name the row at which the lock was
    // refused, which tells how many rows and walks went well before it.
    try {
      items->Insert(row->Values.get(), row->Number, row->Version, row->UpdateCounter, false);
    } catch (const EZQBException& e) {
      FAIL() << "row " << id << ": " << U8(e.Message());
    }
    names += (names.empty() ? "" : " ") + name;
    // After every 50 rows, 14 times in all, the whole Name index is walked and compared. The frame
    // inside Keys has ended by then, so the table must no longer hold a read lock.
    if (id % 50 == 0) {
      ASSERT_EQ(Keys(items, 1), names) << "row " << id;
      EXPECT_FALSE(items->Table()->LockState().Contains(lsReadLocked)) << "row " << id;
    }
  }
  EXPECT_EQ(items->GetRowCount(), kRows);
}

TEST_F(TableManagerWrite, AFailedUpdateLeavesItsKeysAsTheyWere) {
  TRecordingTableManager* items = Open(u"Items");
  auto row = S().NewRow(items);
  Set(*row, items, {{"ID", "1"}, {"Name", "a"}, {"Notes", "red"}});
  items->Insert(row->Values.get(), row->Number, row->Version, row->UpdateCounter, false);
  const std::string keys = FileBytes(u"Items.ZQBIdx");
  // The name's and the words' keys have moved when the row file fails.
  items->SetWriteStepHook([](const std::u16string& Step) {
    // An update handles its indexes before the row file, so this is the step at which its key
    // changes have been made and the row has not yet been stored.
    if (Step == u"row file") throw EZQBException(601, u"row failed");
  });
  auto stored = Stored(items, row->Number);
  Set(*stored, items, {{"Name", "b"}, {"Notes", "blue"}});
  EXPECT_THROW(items->Update(nullptr, stored->Values.get(), stored->Number, stored->Version,
                             stored->UpdateCounter),
               EZQBException);
  EXPECT_EQ(FileBytes(u"Items.ZQBIdx"), keys);
  EXPECT_EQ(Keys(items, 1), "a");
  EXPECT_EQ(Keys(items, 3), "red");
  items->SetWriteStepHook(nullptr);
  // The row is read anew for the second try. The values of the failed attempt are not used again,
  // and the update starts from what the file holds.
  stored = Stored(items, row->Number);
  Set(*stored, items, {{"Name", "b"}, {"Notes", "blue"}});
  items->Update(nullptr, stored->Values.get(), stored->Number, stored->Version,
                stored->UpdateCounter);
  EXPECT_EQ(Rows(items), "1|b|-|blue|1|*|2|-");
  EXPECT_EQ(Keys(items, 1), "b");
  EXPECT_EQ(Keys(items, 3), "blue");
}

TEST_F(TableManagerWrite, AnExclusiveTableWritesEachCompletedOperation) {
  TRecordingTableManager* items =
      static_cast<TRecordingTableManager*>(S().Open(u"Items", ltExclusive));
  auto row = S().NewRow(items);
  Set(*row, items, {{"ID", "1"}, {"Name", "a"}});
  items->Insert(row->Values.get(), row->Number, row->Version, row->UpdateCounter, false);
  // The row count in the row file's header on disk (offset 54).
  const std::string rows = FileBytes(u"Items.ZQBTbl");
  // The four bytes of the count lie at offsets 54 to 57, so the file must be longer than 57 bytes
  // before they are looked at.
  ASSERT_GT(rows.size(), 58u);
  // The count is stored with its lowest byte first, so for a single row this byte alone is 1.
  EXPECT_EQ(uint8_t(rows[54]), 1);
  // The first row starts after 16384 bytes, so a file with one row is exactly that much plus one
  // row size. The table is still open at this point, which means the insert itself wrote the row
  // and not a later close.
  EXPECT_EQ(rows.size(), size_t(16384 + items->GetRowSize()));
}

TEST_F(TableManagerWrite, UpdateTouchesOnlyTheKeysThatChanged) {
  TRecordingTableManager* items = Open(u"Items");
  auto row = S().NewRow(items);
  Set(*row, items, {{"ID", "1"}, {"Name", "a"}, {"Notes", "red green"}});
  items->Insert(row->Values.get(), row->Number, row->Version, row->UpdateCounter, false);
  // The insert has logged its own keys, so the list is emptied to leave just those of the update.
  items->KeyLog.clear();
  // Words red, green -> green, blue: red goes, blue comes, green stays.
  auto stored = Stored(items, row->Number);
  Set(*stored, items, {{"Notes", "green blue"}});
  items->Update(nullptr, stored->Values.get(), stored->Number, stored->Version,
                stored->UpdateCounter);
  // The words to remove are handled before the words to add. Indexes 0, 1 and 2 do not appear,
  // since the columns they cover kept their values.
  EXPECT_EQ(items->KeyLog, (std::vector<std::string>{"3-red", "3+blue"}));
  EXPECT_EQ(Keys(items, 3), "blue green");
  // A column no index covers changes no index.
  items->KeyLog.clear();
  stored = Stored(items, row->Number);
  Set(*stored, items, {{"Amount", "7"}});
  items->Update(nullptr, stored->Values.get(), stored->Number, stored->Version,
                stored->UpdateCounter);
  EXPECT_TRUE(items->KeyLog.empty());
  // An ordinary key is deleted and inserted again.
  stored = Stored(items, row->Number);
  Set(*stored, items, {{"Name", "z"}});
  items->Update(nullptr, stored->Values.get(), stored->Number, stored->Version,
                stored->UpdateCounter);
  EXPECT_EQ(items->KeyLog, (std::vector<std::string>{"1-a", "1+z"}));
}

TEST_F(TableManagerWrite, RowsInsertedInABatchStayLockedUntilItEnds) {
  TRecordingTableManager* items = Open(u"Items");
  items->BeginBatchUpdate();
  auto row = S().NewRow(items);
  Set(*row, items, {{"ID", "1"}, {"Name", "a"}});
  items->Insert(row->Values.get(), row->Number, row->Version, row->UpdateCounter, false);
  // Inside a batch the lock of an inserted row is kept in the transaction's list and not in the
  // ordinary one, so it lasts beyond the insert and is dropped when the batch ends.
  EXPECT_TRUE(items->TransactionRowLocks()->Find(row->Number));
  EXPECT_FALSE(items->RowLocks()->Find(row->Number));
  items->EndBatchUpdate();
  EXPECT_FALSE(items->TransactionRowLocks()->Find(row->Number));
  EXPECT_EQ(Rows(items), "1|a|-|-|1|*|2|-");
}

// ---- Empty ---------------------------------------------------------------------------------

TEST_F(TableManagerWrite, EmptyRefusesWhileAnotherTableRefersToItsRows) {
  TRecordingTableManager* parent = Open(u"Parent");
  TRecordingTableManager* items = Open(u"Items");
  auto p = S().NewRow(parent);
  Set(*p, parent, {{"ID", "1"}, {"Name", "p1"}});
  parent->Insert(p->Values.get(), p->Number, p->Version, p->UpdateCounter, false);
  auto loose = S().NewRow(items);
  // The row without a parent comes first, so the check must not stop at it or take its NULL for a
  // reference; the row that really refers to Parent is the second one.
  Set(*loose, items, {{"ID", "1"}, {"Name", "a"}, {"ParentID", nullptr}});
  items->Insert(loose->Values.get(), loose->Number, loose->Version, loose->UpdateCounter, false);
  auto child = S().NewRow(items);
  Set(*child, items, {{"ID", "2"}, {"Name", "b"}, {"ParentID", "1"}});
  items->Insert(child->Values.get(), child->Number, child->Version, child->UpdateCounter, false);
  try {
    parent->Empty(false);
    FAIL() << "the empty passed";
  } catch (const EZQBException& E) {
    EXPECT_EQ(E.ErrorCode(), 1004);
    EXPECT_EQ(U8(E.ErrorMsg()),
              "The foreign key constraint fk_parent for the table Items has been violated "
              "(Foreign keys exist which refer to the primary or unique key 1 in the table "
              "Parent)");
  }
  EXPECT_EQ(parent->GetRowCount(), 1);
  // The refused call has read both tables. It has to give back its read lock on each of them, or
  // later writes to either table would find it in their way.
  EXPECT_FALSE(parent->Table()->LockState().Contains(lsReadLocked));
  EXPECT_FALSE(items->Table()->LockState().Contains(lsReadLocked));
  // A NULL foreign key refers to nothing.
  auto stored = Stored(items, child->Number);
  Set(*stored, items, {{"ParentID", nullptr}});
  items->Update(nullptr, stored->Values.get(), stored->Number, stored->Version,
                stored->UpdateCounter);
  // Items still has its two rows, but neither has a ParentID any more. What counts is whether a
  // key is referred to, not whether the other table is empty.
  EXPECT_TRUE(parent->Empty(false));
  EXPECT_EQ(parent->GetRowCount(), 0);
  EXPECT_EQ(Rows(parent), "");
  EXPECT_EQ(Keys(parent, 0), "");
}

TEST_F(TableManagerWrite, EmptyNeedsTheReferringTablesOpen) {
  TRecordingTableManager* parent = Open(u"Parent");
  auto p = S().NewRow(parent);
  Set(*p, parent, {{"ID", "1"}, {"Name", "p1"}});
  parent->Insert(p->Values.get(), p->Number, p->Version, p->UpdateCounter, false);
  // Opening Parent opened Items for the foreign-key checks; it is closed here.
  TZQBTableManager* items = S().GetTableManager(S().Table(u"Items"));
  items->ForceClose();
  // The rest of the test means something only if Items is really closed, so it stops here
  // otherwise.
  ASSERT_FALSE(items->Opened());
  try {
    parent->Empty(false);
    FAIL() << "the empty passed";
  } catch (const EZQBException& E) {
    // Items has no rows, so nothing could refer to the parent row. The error is about the table
    // not being open, and it comes with code 402 and not with the 1004 of a violated constraint.
    EXPECT_EQ(E.ErrorCode(), 402);
    EXPECT_EQ(U8(E.ErrorMsg()),
              "The table Items must be open in order to perform this operation (CHECK "
              "CONSTRAINT)");
  }
  EXPECT_EQ(parent->GetRowCount(), 1);
}

TEST_F(TableManagerWrite, EmptyWithoutConstraintsOrCancelled) {
  TRecordingTableManager* parent = Open(u"Parent");
  TRecordingTableManager* items = Open(u"Items");
  auto p = S().NewRow(parent);
  Set(*p, parent, {{"ID", "1"}, {"Name", "p1"}});
  parent->Insert(p->Values.get(), p->Number, p->Version, p->UpdateCounter, false);
  auto child = S().NewRow(items);
  Set(*child, items, {{"ID", "1"}, {"Name", "a"}, {"ParentID", "1"}});
  items->Insert(child->Values.get(), child->Number, child->Version, child->UpdateCounter, false);
  // A cancelled row pass leaves the files alone.
  S().CancelAtPercent = 0;
  // A cancelled Empty reports false and throws nothing, and the row is still there with its
  // values. Setting the percentage to -1 afterwards turns the cancelling off again.
  EXPECT_FALSE(items->Empty(false));
  EXPECT_EQ(Rows(items), "1|a|-|-|1|*|2|1");
  S().CancelAtPercent = -1;
  // IgnoreConstraints skips every check, the referring rows' too.
  EXPECT_TRUE(parent->Empty(true));
  EXPECT_EQ(parent->GetRowCount(), 0);
  // The call before this one removed the parent row although this table's row refers to it.
  // Emptying Items works all the same, as no other row refers to it.
  EXPECT_TRUE(items->Empty(false));
  EXPECT_EQ(items->GetRowCount(), 0);
  EXPECT_EQ(Keys(items, 3), "");
}

// ---- Change records --------------------------------------------------------------------------

// The expected bytes of change records, written by hand (little-endian,
// strings in UTF-16 with an Int32 character count).
class TRecord {
 public:
  // The value is made unsigned before it is shifted, so negative numbers give their two's
  // complement bytes as well. The lowest byte comes first: 258 becomes 02 01 00 00.
  TRecord& Int(int32_t V) {
    for (int i = 0; i < 4; ++i) FBytes.push_back(char(uint32_t(V) >> (8 * i)));
    return *this;
  }
  // Works like Int with eight bytes. The stamp 1001, which is 3E9 in hexadecimal, becomes E9 03
  // followed by six zero bytes.
  TRecord& Large(int64_t V) {
    for (int i = 0; i < 8; ++i) FBytes.push_back(char(uint64_t(V) >> (8 * i)));
    return *this;
  }
  TRecord& Byte(uint8_t V) {
    FBytes.push_back(char(V));
    return *this;
  }
  // The count in front is in characters, so it is half the number of bytes that follow. The text
  // ab becomes 02 00 00 00 61 00 62 00.
  TRecord& Str(const std::u16string& V) {
    Int(int32_t(V.size()));
    for (char16_t c : V) FBytes.push_back(char(c & 0xFF)), FBytes.push_back(char(c >> 8));
    return *this;
  }
  // Column entries: name, data type, subtype, the value's stream form.
  TRecord& IntColumn(const std::u16string& Name, int32_t V) {
    return Str(Name).Int(6).Int(0).Byte(0).Int(V);
  }
  TRecord& TextColumn(const std::u16string& Name, const std::u16string& V) {
    return Str(Name).Int(1).Int(0).Byte(0).Str(V);
  }
  // The type is passed in because a NULL entry still carries the data type of its column, which
  // cannot be told from a value here.
  TRecord& NullColumn(const std::u16string& Name, int32_t Type) {
    return Str(Name).Int(Type).Int(0).Byte(1);
  }
  // The first number counts the publish IDs that follow, and a change made directly has just the
  // table's own. The operation is 1 for an insert, 2 for an update and 3 for a delete.
  TRecord& Head(const std::u16string& PublishID, int32_t Operation, int64_t TimeStamp) {
    return Int(1).Str(PublishID).Int(Operation).Large(TimeStamp);
  }
  const std::string& Bytes() const { return FBytes; }

 private:
  std::string FBytes;
};

std::string Bytes(TZQBMemoryStream& S) {
  return std::string(reinterpret_cast<const char*>(S.Memory()), size_t(S.Size()));
}

// Every record of the log, as SaveUpdatesToStream writes them (no total).
std::vector<std::string> LoggedRecords(TZQBTableManager* M) {
  TZQBMemoryStream stream(1);
  M->SaveUpdatesToStream(&stream, true);
  std::vector<std::string> records;
  stream.Position(0);
  // The stream begins with the number of bytes that follow it, and each record has its own length
  // in front. The length fields count towards the total: a record of 30 bytes adds 34.
  const int32_t total = stream.ReadInteger();
  int64_t seen = 0;
  // The loop goes on while there is room for another length field, so a log without records ends
  // at once with a total of 0.
  while (stream.Available() >= 4) {
    const int32_t size = stream.ReadInteger();
    std::string record(size_t(size), '\0');
    stream.Read(record.data(), size);
    records.push_back(record);
    seen += size + 4;
  }
  // Comparing the total with the bytes read catches a wrong total and also bytes left over behind
  // the last record.
  EXPECT_EQ(total, seen);
  return records;
}

TEST_F(TableManagerWrite, ChangeRecordsByColumnAndByRow) {
  for (int32_t publishType : {0, 1}) {
    SCOPED_TRACE(publishType == 0 ? "BY COLUMN" : "BY ROW");
    // The publish type is set while the table is closed. The loop closes it at the end of each
    // round, so the second round opens it anew with the other type.
    S().Table(u"Pub")->SetPublishType(publishType);
    TRecordingTableManager* pub = Open(u"Pub");
    // The row with ID 9 from the first round is still in the table when the second begins. The
    // rows go first and the log afterwards, so the round starts with both of them empty.
    pub->Empty(true);
    pub->EmptyUpdates();
    const std::u16string id = pub->Table()->PublishID();
    // The clock runs on through both rounds, so the expected stamps are counted from its value
    // here. The logged changes have t + 1, t + 2 and t + 3, which also shows that the update
    // without a change takes no stamp.
    const int64_t t = S().Clock;
    auto row = S().NewRow(pub);
    Set(*row, pub, {{"ID", "1"}, {"Name", "ab"}});
    pub->Insert(row->Values.get(), row->Number, row->Version, row->UpdateCounter, false);
    auto stored = Stored(pub, row->Number);
    Set(*stored, pub, {{"Name", "cd"}});
    pub->Update(nullptr, stored->Values.get(), stored->Number, stored->Version,
                stored->UpdateCounter);
    // An update that changes no value writes no record.
    stored = Stored(pub, row->Number);
    Set(*stored, pub, {{"Name", "cd"}});
    pub->Update(nullptr, stored->Values.get(), stored->Number, stored->Version,
                stored->UpdateCounter);
    stored = Stored(pub, row->Number);
    pub->Delete(nullptr, stored->Values.get(), stored->Number, stored->Version,
                stored->UpdateCounter);
    // A row re-inserted with its values kept writes none either.
    auto kept = S().NewRow(pub);
    Set(*kept, pub, {{"ID", "9"}, {"Name", "k"}});
    // Item 0 is set by hand to a value the manager would not choose. It must still be 77 after an
    // insert that keeps its values.
    kept->Values->Items(0)->SetAsInteger(77);
    pub->Insert(kept->Values.get(), kept->Number, kept->Version, kept->UpdateCounter, true);
    EXPECT_EQ(kept->Values->Items(0)->AsInteger(), 77);

    TRecord insert, update, erase;
    if (publishType == 0) {
      // An insert record holds a column count and the columns. By column, Amount is left out
      // because it has no value; by row, it is there as a NULL entry, which makes the count 3
      // instead of 2.
      insert.Head(id, 1, t + 1).Int(2).IntColumn(u"ID", 1).TextColumn(u"Name", u"ab");
      // An update record has two lists, each with its count: first the primary key that identifies
      // the row, then the new values. By column, the second list has just the changed Name; by
      // row, it has the complete row.
      update.Head(id, 2, t + 2).Int(1).IntColumn(u"ID", 1).Int(1).TextColumn(u"Name", u"cd");
    } else {
      insert.Head(id, 1, t + 1).Int(3).IntColumn(u"ID", 1).TextColumn(u"Name", u"ab").NullColumn(
          u"Amount", 9);
      update.Head(id, 2, t + 2)
          .Int(1)
          .IntColumn(u"ID", 1)
          .Int(3)
          .IntColumn(u"ID", 1)
          .TextColumn(u"Name", u"cd")
          .NullColumn(u"Amount", 9);
    }
    // A delete record has the key and nothing more, so it is the same for both publish types.
    erase.Head(id, 3, t + 3).Int(1).IntColumn(u"ID", 1);
    EXPECT_EQ(LoggedRecords(pub),
              (std::vector<std::string>{insert.Bytes(), update.Bytes(), erase.Bytes()}));
    S().Close(pub);
  }
}

TEST_F(TableManagerWrite, AChangeAppliedWhileLoadingCarriesItsRoute) {
  TRecordingTableManager* pub = Open(u"Pub");
  TZQBBaseTable* table = pub->Table();
  table->UpdatePublishIDs()->Add(u"route-1");
  table->UpdatePublishIDs()->Add(u"route-2");
  // While this is on, the change counts as one received from elsewhere. It is switched off again
  // after the insert, so that it covers this one write.
  table->SetLoadingUpdates(true);
  auto row = S().NewRow(pub);
  Set(*row, pub, {{"ID", "1"}, {"Name", "ab"}});
  pub->Insert(row->Values.get(), row->Number, row->Version, row->UpdateCounter, false);
  table->SetLoadingUpdates(false);
  TRecord insert;
  // Head is not used here, since it writes a route of one ID. The route is the two IDs given, in
  // their order, followed by the table's own, which makes a count of 3.
  insert.Int(3).Str(u"route-1").Str(u"route-2").Str(table->PublishID()).Int(1).Large(S().Clock);
  insert.Int(2).IntColumn(u"ID", 1).TextColumn(u"Name", u"ab");
  EXPECT_EQ(LoggedRecords(pub), std::vector<std::string>{insert.Bytes()});
}

TEST_F(TableManagerWrite, ACompressedLogIsSavedAsLogged) {
  // The level is set before the table is opened, so the insert below is logged with it.
  S().Table(u"Pub")->SetPublishCompression(6);
  TRecordingTableManager* pub = Open(u"Pub");
  auto row = S().NewRow(pub);
  Set(*row, pub, {{"ID", "1"}, {"Name", "ab"}});
  pub->Insert(row->Values.get(), row->Number, row->Version, row->UpdateCounter, false);
  TRecord insert;
  insert.Head(pub->Table()->PublishID(), 1, S().Clock)
      .Int(2)
      .IntColumn(u"ID", 1)
      .TextColumn(u"Name", u"ab");
  // The stream and an uncompressed save hold the record itself.
  EXPECT_EQ(LoggedRecords(pub), std::vector<std::string>{insert.Bytes()});
  std::unique_ptr<TZQBFileStream> file =
      Files.CreateFile(Folder.Path() + u"updates.bin", TZQBFileOptions());
  int64_t size = 0;
  int64_t last = 0;
  // The last argument is the compression level of the save and does not depend on that of the log.
  // With 0, the record has to be expanded from the log before it is written.
  EXPECT_TRUE(pub->SaveUpdates(file.get(), pub->GetPublishedUpdatesSize(), size, last, 0));
  TRecord section;
  // A single record was logged, so the file must be its length followed by its bytes. The length
  // is that of the expanded record and not of the compressed one.
  section.Int(int32_t(insert.Bytes().size()));
  std::string saved(size_t(file->GetSize()), '\0');
  file->Seek(0, orBeginning);
  file->Read(saved.data(), int32_t(saved.size()));
  EXPECT_EQ(saved, section.Bytes() + insert.Bytes());
}

TEST_F(TableManagerWrite, SaveUpdatesPlainAndCompressed) {
  TRecordingTableManager* pub = Open(u"Pub");
  int64_t size = 0;
  int64_t last = 0;
  std::unique_ptr<TZQBFileStream> file =
      Files.CreateFile(Folder.Path() + u"updates.bin", TZQBFileOptions());
  // An empty log writes nothing.
  EXPECT_TRUE(pub->SaveUpdates(file.get(), 1, size, last, 0));
  EXPECT_EQ(file->GetSize(), 0);
  for (int32_t i = 1; i <= 3; ++i) {
    auto row = S().NewRow(pub);
    // The text made by to_string lives until the end of this statement, so its pointer stays valid
    // during the call to Set. Keeping the pointer for a later statement would leave it dangling.
    Set(*row, pub, {{"ID", std::to_string(i).c_str()}, {"Name", "n"}, {"Amount", "1.5"}});
    pub->Insert(row->Values.get(), row->Number, row->Version, row->UpdateCounter, false);
  }
  const std::vector<std::string> records = LoggedRecords(pub);
  ASSERT_EQ(records.size(), 3u);
  for (int32_t level : {0, 6}) {
    SCOPED_TRACE(level);
    // Both levels write to the same file. It is cut to nothing and rewound before each save, or
    // the second section would follow the first.
    file->SetSize(0);
    file->Seek(0, orBeginning);
    // The results are cleared as well, so the values checked below must come from this save and
    // not from the round before.
    size = 0;
    last = 0;
    EXPECT_TRUE(pub->SaveUpdates(file.get(), pub->GetPublishedUpdatesSize(), size, last, level));
    // The reported size is that of the log at both levels. It measures how much of the log was
    // handled and not how many bytes went into the file.
    EXPECT_EQ(size, pub->GetPublishedUpdatesSize());
    // The three inserts were the last to take stamps, so the stamp of the last saved record is the
    // clock's current value.
    EXPECT_EQ(last, S().Clock);
    TZQBMemoryStream section(1);
    section.SetSize(file->GetSize());
    file->Seek(0, orBeginning);
    file->Read(section.Memory(), section.Size());
    section.Position(0);
    for (const std::string& record : records) {
      // Each record is compressed on its own, and the length in front is that of the piece as
      // stored. That is why a reader can step from record to record without expanding them.
      const int32_t length = section.ReadInteger();
      std::string piece(size_t(length), '\0');
      section.Read(piece.data(), length);
      if (level == 0) {
        EXPECT_EQ(piece, record);
      } else {
        // These two bytes open a zlib stream made at level 6, so the piece really is compressed
        // and not just stored.
        EXPECT_EQ(uint8_t(piece[0]), 0x78);
        EXPECT_EQ(uint8_t(piece[1]), 0x9C);
        TZQBMemoryStream in(1), out(1);
        in.Write(piece.data(), length);
        in.Position(0);
        S().Compression.Decompress(in, out);
        EXPECT_EQ(Bytes(out), record);
      }
    }
    // Nothing may follow the third record, since the loop alone would not notice extra bytes at
    // the end.
    EXPECT_EQ(section.Available(), 0);
  }
  // The log stays until it is emptied.
  EXPECT_EQ(LoggedRecords(pub).size(), 3u);
  pub->EmptyUpdates();
  EXPECT_TRUE(LoggedRecords(pub).empty());
}

TEST_F(TableManagerWrite, SavingUpdatesOfATableThatIsNotPublished) {
  TRecordingTableManager* items = Open(u"Items");
  TZQBMemoryStream stream(1);
  try {
    items->SaveUpdatesToStream(&stream, true);
    FAIL() << "the save passed";
  } catch (const EZQBException& E) {
    EXPECT_EQ(E.ErrorCode(), 1304);
    EXPECT_EQ(U8(E.ErrorMsg()),
              "Error saving updates for the database TestDB (The table Items is not published)");
  }
  // The check comes before the first byte is written, so not even the leading total is in the
  // stream.
  EXPECT_EQ(stream.Size(), 0);
}

TEST_F(TableManagerWrite, AKeylessPublishedTableLogsAnEmptyKey) {
  TZQBBaseTable* loose = S().World.CreateTable("CREATE TABLE \"Loose\" (N INTEGER)");
  loose->SetLockSlot(5);
  // The table has no constraint of its own, but it is given a system one, which has to go before
  // the table is opened. Without that step the table would not be keyless.
  ASSERT_TRUE(loose->RemoveSystemConstraint(false));
  loose->SetIsPublished(true);
  TRecordingTableManager* m = Open(u"Loose");
  // The value -1 means that the table has no index of this type. The test stops here otherwise,
  // because the delete record would then have a key in it.
  ASSERT_EQ(m->GetIndexNumberForType(1), -1);
  auto row = S().NewRow(m);
  Set(*row, m, {{"N", "4"}});
  m->Insert(row->Values.get(), row->Number, row->Version, row->UpdateCounter, false);
  auto stored = Stored(m, row->Number);
  m->Delete(nullptr, stored->Values.get(), stored->Number, stored->Version,
            stored->UpdateCounter);
  const std::vector<std::string> records = LoggedRecords(m);
  ASSERT_EQ(records.size(), 2u);
  TRecord erase;
  // The key list is there with a count of 0 and no entries, so the record keeps its layout. The
  // delete was the last change, so its stamp is the clock's current value.
  erase.Head(m->Table()->PublishID(), 3, S().Clock).Int(0);
  EXPECT_EQ(records[1], erase.Bytes());
}

}  // namespace
