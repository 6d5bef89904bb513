// Index operations of the table manager on real tables: creating, rebuilding
// and dropping an index with the index file's copy as the way back, the keys
// of ordinary and text indexes, and identity and generated values.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbwords.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbindexnav.h"
#include "engine/local/files/zqbindexpage.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/values/zqbrowlist.h"
#include "engine/values/zqbvalue.h"
#include "tests/engine/local/tables/zqbtablemgrworld.h"
#include "tests/support/zqbreadfile.h"

namespace zqbtablemgrtest {
namespace {

// Test fixture that gives each test an open manager on Items and a second table, Multi, in the
// catalogue. Its helpers address columns by name and go through the manager's public calls, so a
// row written by Insert, Update or Delete also passes through the index upkeep under test. Stored,
// Value and HasKey read the result back from the row file and the indexes. Managers have to come
// from Open, which records them for TearDown.
class TTableManagerIndexes : public TTableManagerWorld {
 protected:
  void SetUp() override {
    // Multi starts with its primary key as its only index, so pk_multi has number 0 and the
    // indexes a test adds follow from 1.
    Session()
        .World
        .CreateTable(
            "CREATE TABLE \"Multi\" (ID INTEGER, A INTEGER, B INTEGER, C VARCHAR(10), "
            "CONSTRAINT pk_multi PRIMARY KEY (ID))")
        ->SetLockSlot(5);
    Items = Open(u"Items");
  }

  void TearDown() override {
    // Managers are closed before the base class's teardown, because Close goes through the session
    // the base supplies. The Opened test skips a manager that is no longer open.
    for (TZQBTableManager* manager : FOpened)
      if (manager->Opened()) Session().Close(manager);
    FOpened.clear();
    TTableManagerWorld::TearDown();
  }

  TZQBTableManager* Open(const std::u16string& Name) {
    FOpened.push_back(Session().Open(Name));
    return FOpened.back();
  }

  // A plain index (or of IndexType) of Table over one column, added to the
  // catalogue; its index number.
  static int32_t AddIndex(TZQBBaseTable* Table, const std::u16string& Name,
                          const std::u16string& Column, int32_t IndexType = ZQBIndexPlain) {
    // This touches the catalogue only. The index file knows nothing of the index until CreateIndex
    // is called with the returned number, which is the index's place in the table's list and so is
    // read after Add.
    auto* index = static_cast<TZQBIndex*>(Table->Indexes()->GetNewObject());
    index->SetName(Name);
    index->SetIndexType(IndexType);
    index->IndexColumns()->AddColumn(Table->Columns()->FindColumn(Column, true));
    Table->Indexes()->Add(index);
    return index->Position();
  }

  // The number is a position, not a lasting identity: once an earlier index is removed the later
  // ones move down by one, so look it up again after such a change.
  static int32_t IndexNumber(TZQBTableManager* Manager, const std::u16string& Name) {
    return Manager->Table()->Indexes()->FindByName(Name, true)->Position();
  }

  // Inserts a row of Items (or Manager's table) with the given values.
  int32_t Insert(TZQBTableManager* Manager,
                 const std::vector<std::pair<std::u16string, std::u16string>>& Cells) {
    auto row = Session().NewRow(Manager);
    for (const auto& [column, value] : Cells)
      (*row)[Manager->Table()->Columns()->FindColumn(column, true)->Position()]->SetAsString(value);
    // Insert fills in the row number, which is why it is read only after the call. Tests keep it
    // to find the row again and to see which slot was reused.
    Manager->Insert(row->Values.get(), row->Number, row->Version, row->UpdateCounter, false);
    return row->Number;
  }

  // A copy of stored row Number, bound.
  std::unique_ptr<TTestRow> Stored(TZQBTableManager* Manager, int32_t Number) {
    // The returned row holds its own buffer, and its values are bound to that buffer by SetRow, so
    // changing them leaves the stored row alone until Update is called.
    auto row = Session().NewRow(Manager);
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. A row that cannot be read is reported and the helper goes on.
    EXPECT_TRUE(Manager->ReadRowByNumber(Number, row->Row.get()));
    row->Values->SetRow(row->Row.get());
    return row;
  }

  // NULL comes back as the text "NULL", so a column that really holds that word looks the same
  // here.
  std::u16string Value(TZQBTableManager* Manager, int32_t Number, const std::u16string& Column) {
    auto row = Stored(Manager, Number);
    TZQBValue* value = (*row)[Manager->Table()->Columns()->FindColumn(Column, true)->Position()];
    return value->Null() ? u"NULL" : value->AsString();
  }

  void Update(TZQBTableManager* Manager, int32_t Number,
              const std::vector<std::pair<std::u16string, std::u16string>>& Cells) {
    // Starting from the stored row means columns not named in Cells keep their values, and the
    // version and update counter passed on are those just read.
    auto row = Stored(Manager, Number);
    for (const auto& [column, value] : Cells)
      (*row)[Manager->Table()->Columns()->FindColumn(column, true)->Position()]->SetAsString(value);
    int32_t updateCounter = row->Row->UpdateCounter();
    Manager->Update(nullptr, row->Values.get(), Number, row->Row->Version(), updateCounter);
  }

  void Delete(TZQBTableManager* Manager, int32_t Number) {
    // The delete gets the full stored values, not just the row number: the row's keys have to be
    // taken out of the indexes too, as the tests check afterwards.
    auto row = Stored(Manager, Number);
    int32_t updateCounter = row->Row->UpdateCounter();
    Manager->Delete(nullptr, row->Values.get(), Number, row->Row->Version(), updateCounter);
  }

  // Whether index IndexNumber of Manager holds Key (one value) for any row.
  // The search runs as a reader's does, under the table's read lock, which
  // a change check on the way would otherwise leave taken.
  static bool HasKey(TZQBTableManager* Manager, int32_t IndexNumber, const std::u16string& Key) {
    const bool locked = Manager->LockObject(ltRead);
    // Releases the lock on every way out, also when FindKey throws or a test expectation fails,
    // but only if LockObject returned true.
    struct TUnlock {
      TZQBTableManager* Manager;
      bool Locked;
      ~TUnlock() {
        if (Locked) Manager->UnlockObject(ltRead);
      }
    } unlock{Manager, locked};
    return FindKey(Manager, IndexNumber, Key);
  }

  // Does the search itself and expects the caller to hold the read lock. Depending on the kind of
  // key buffer the manager keeps for the index, the key text goes straight into that buffer or
  // into a separate one-value list.
  static bool FindKey(TZQBTableManager* Manager, int32_t IndexNumber, const std::u16string& Key) {
    TZQBIndexKeyValues* buffer = Manager->GetIndexKeyValues(IndexNumber);
    if (dynamic_cast<TZQBContainedIndexKeyValues*>(buffer) != nullptr) {
      buffer->Items(0)->SetAsString(Key);
      // The last argument names a row to leave out of the search; 0 leaves out none, so a key of
      // any row counts.
      return Manager->FindIndexKey(buffer, IndexNumber, 0);
    }
    // A key of the index's first column's type.
    TZQBRowColumn* column = Manager->GetIndex(IndexNumber)->GetIndexColumn(0)->SourceColumn();
    TZQBValues values(Manager->Owner()->CharacterSet());
    auto* value = new TZQBContainedValue(Manager->Owner()->CharacterSet());
    values.Add(value);
    // Type, length and collation are set before the text, so that the text is converted as the
    // column would convert it: "10" for the INTEGER column A becomes the number 10, not two
    // characters.
    value->SetDataType(column->DataType());
    value->SetLength(column->Length());
    value->SetCollation(column->Collation());
    value->SetAsString(Key);
    return Manager->FindIndexKey(&values, IndexNumber, 0);
  }

  // The tests take an empty result to mean that the file is gone, as with a backup copy that was
  // dropped. An existing file of zero bytes would look the same.
  static std::string FileBytes(const std::u16string& Name) {
    return zqbtest::ReadFileText(U8(Name));
  }

  TZQBTableManager* Items = nullptr;
  std::vector<TZQBTableManager*> FOpened;
};

TEST_F(TTableManagerIndexes, CreatingAnIndexOnAnEmptyTableSucceeds) {
  const int32_t number = AddIndex(Items->Table(), u"ix_qty", u"Qty");
  EXPECT_TRUE(Items->CreateIndex(number, false));
  ASSERT_NE(Items->IndexNavigator(number), nullptr);
  // The new index has a header and a navigator even though there was no row to read, and its key
  // count starts at 0.
  EXPECT_EQ(Items->GetIndexManager()->IndexHeaders().at(size_t(number)).ExternalKeys, 0);
  Items->DropIndexBackupCopy();
}

TEST_F(TTableManagerIndexes, CreateEmptyReadsNoRow) {
  Insert(Items, {{u"ID", u"1"}, {u"Name", u"a"}, {u"Qty", u"4"}});
  const int32_t number = AddIndex(Items->Table(), u"ix_qty", u"Qty");
  // With true as the second argument the index is created but the rows are not scanned, so the row
  // with Qty 4 has no key in it. The count of 0 and the failed search below show that.
  EXPECT_TRUE(Items->CreateIndex(number, true));
  EXPECT_EQ(Items->GetIndexManager()->IndexHeaders().at(size_t(number)).ExternalKeys, 0);
  EXPECT_FALSE(HasKey(Items, number, u"4"));
}

TEST_F(TTableManagerIndexes, CreateIndexBuildsAKeyForEveryLiveRow) {
  std::vector<int32_t> rows;
  for (int i = 1; i <= 6; ++i)
    rows.push_back(Insert(Items, {{u"ID", U16(std::to_string(i))},
                                  {u"Name", U16("n" + std::to_string(i))},
                                  {u"Qty", U16(std::to_string(i * 10))}}));
  // The row with Qty 30 goes before the index exists, so it is the build that has to pass over the
  // freed slot; no later key removal could hide a mistake. Six rows less one gives the 5 keys
  // expected below.
  Delete(Items, rows[2]);
  const int32_t number = AddIndex(Items->Table(), u"ix_qty", u"Qty");
  ASSERT_TRUE(Items->CreateIndex(number, false));
  EXPECT_EQ(Items->GetIndexManager()->IndexHeaders().at(size_t(number)).ExternalKeys, 5);
  EXPECT_TRUE(HasKey(Items, number, u"10"));
  EXPECT_FALSE(HasKey(Items, number, u"30"));
  EXPECT_TRUE(HasKey(Items, number, u"60"));
  for (int32_t row : {rows[0], rows[1], rows[3]}) {
    auto stored = Stored(Items, row);
    EXPECT_TRUE(Items->VerifyIndexKey(stored->Values.get(), row, number));
  }
  // A depth of 0 shows that the progress the build started was also ended.
  EXPECT_EQ(Session().ProgressDepth, 0);
  // The previous index file is the backup copy until the change completes.
  EXPECT_FALSE(FileBytes(Items->GetIndexManager()->FullBackupCopyFileName()).empty());
  // Dropping the copy gives up the way back to the previous index file, so it belongs after the
  // new index has been checked.
  Items->DropIndexBackupCopy();
  EXPECT_TRUE(FileBytes(Items->GetIndexManager()->FullBackupCopyFileName()).empty());
  // The index keeps step with later writes.
  const int32_t added = Insert(Items, {{u"ID", u"7"}, {u"Name", u"n7"}, {u"Qty", u"70"}});
  EXPECT_TRUE(HasKey(Items, number, u"70"));
  // The update has to take out key 70 as well as add 71. The two checks after it would catch an
  // index that only gains keys.
  Update(Items, added, {{u"Qty", u"71"}});
  EXPECT_FALSE(HasKey(Items, number, u"70"));
  EXPECT_TRUE(HasKey(Items, number, u"71"));
}

TEST_F(TTableManagerIndexes, ACancelledBuildLeavesThePreviousIndexFile) {
  for (int i = 1; i <= 8; ++i)
    Insert(Items, {{u"ID", U16(std::to_string(i))}, {u"Name", U16("n" + std::to_string(i))}});
  // Path and contents are taken before the build, so that the file can be compared byte for byte
  // afterwards.
  const std::u16string file = Items->GetIndexManager()->FullFileName();
  const std::string before = FileBytes(file);
  const int32_t number = AddIndex(Items->Table(), u"ix_qty", u"Qty");
  // Makes the session ask for cancellation halfway through. The build then reports false instead
  // of throwing, unlike a build that fails on a duplicate key.
  Session().CancelAtPercent = 50;
  EXPECT_FALSE(Items->CreateIndex(number, false));
  EXPECT_EQ(Items->IndexNavigator(number), nullptr);
  // Compared inside EXPECT_TRUE so that a mismatch does not print the whole binary file, as
  // EXPECT_EQ would.
  EXPECT_TRUE(FileBytes(file) == before);
  EXPECT_TRUE(FileBytes(Items->GetIndexManager()->FullBackupCopyFileName()).empty());
  EXPECT_EQ(Session().ProgressDepth, 0);
  // The table goes on working with its old indexes.
  Session().CancelAtPercent = -1;
  // The cancelled build leaves the index in the catalogue though the manager has no navigator for
  // it. The entry is removed before the next insert so that catalogue and index file agree again;
  // the test then owns the object and frees it.
  std::unique_ptr<TZQBIndex> added(Items->Table()->Indexes()->GetIndex(number));
  Items->Table()->Indexes()->Remove(added.get());
  Insert(Items, {{u"ID", u"9"}, {u"Name", u"n9"}});
  EXPECT_EQ(Items->GetRowCount(), 9);
}

// An insert failure other than a duplicate to be removed ends the build: the
// index file comes back as it was and no row is lost.
TEST_F(TTableManagerIndexes, AFailedBuildRestoresTheIndexFileAndKeepsEveryRow) {
  Insert(Items, {{u"ID", u"1"}, {u"Name", u"a"}, {u"Qty", u"5"}});
  Insert(Items, {{u"ID", u"2"}, {u"Name", u"b"}, {u"Qty", u"5"}});
  const std::u16string file = Items->GetIndexManager()->FullFileName();
  const std::string before = FileBytes(file);
  // Both rows have Qty 5, so building the index as a primary key must meet a duplicate at the
  // second row.
  const int32_t number = AddIndex(Items->Table(), u"ix_qty", u"Qty", ZQBIndexPrimaryKey);
  try {
    Items->CreateIndex(number, false);
    // Reached if CreateIndex returns at all, whether with true or false; only an exception is the
    // right outcome here.
    ADD_FAILURE() << "the duplicate key was absorbed";
  } catch (const EZQBException& E) {
    EXPECT_EQ(E.ErrorCode(), 601);
    EXPECT_NE(U8(E.ErrorMsg()).find("contains duplicate keys"), std::string::npos);
  }
  EXPECT_TRUE(FileBytes(file) == before);
  EXPECT_EQ(Items->IndexNavigator(number), nullptr);
  EXPECT_EQ(Items->GetRowCount(), 2);
  // The flag tells whether a build removed rows. It has to stay false here, since the failed build
  // may not settle the clash by deleting one of the two.
  EXPECT_FALSE(Items->IndexBuildDeletedRows());
}

// Rebuilding an index as a key with RemoveDuplicateRows removes the later
// duplicates through the row file's delete: off the other indexes, onto the
// free list, out of the row count.
TEST_F(TTableManagerIndexes, ARebuildRemovesLaterDuplicateRows) {
  TZQBTableManager* multi = Open(u"Multi");
  // The index starts as a plain one, which accepts repeated values of A, so the duplicates below
  // can be inserted before the rebuild turns it into a key.
  const int32_t ix = AddIndex(multi->Table(), u"ix_a", u"A");
  ASSERT_TRUE(multi->CreateIndex(ix, false));
  multi->DropIndexBackupCopy();
  std::vector<int32_t> rows;
  const std::vector<std::pair<const char16_t*, const char16_t*>> values = {
      {u"1", u"10"}, {u"2", u"20"}, {u"3", u"10"}, {u"4", u"30"}, {u"5", u"20"}};
  for (const auto& [id, a] : values) rows.push_back(Insert(multi, {{u"ID", id}, {u"A", a}}));
  const int32_t pk = IndexNumber(multi, u"pk_multi");
  // The type is changed between BeginAlterIndex and EndAlterIndex; the second call does the
  // rebuild with the new definition. Its true argument asks for duplicate rows to be removed
  // instead of failing.
  multi->BeginAlterIndex(ix);
  multi->Table()->Indexes()->GetIndex(ix)->SetIndexType(ZQBIndexPrimaryKey);
  ASSERT_TRUE(multi->EndAlterIndex(ix, true));
  EXPECT_TRUE(multi->IndexBuildDeletedRows());
  // A holds 10, 20, 10, 30, 20 for IDs 1 to 5. The first row of each value stays, so IDs 3 and 5
  // go and three rows are left.
  EXPECT_EQ(multi->GetRowCount(), 3);
  EXPECT_TRUE(HasKey(multi, pk, u"1"));
  EXPECT_FALSE(HasKey(multi, pk, u"3"));
  EXPECT_FALSE(HasKey(multi, pk, u"5"));
  EXPECT_TRUE(HasKey(multi, ix, u"10"));
  EXPECT_TRUE(HasKey(multi, ix, u"30"));
  for (int32_t row : {rows[0], rows[1], rows[3]}) {
    auto stored = Stored(multi, row);
    // The surviving rows are checked against both indexes, because the removal has to keep the
    // untouched primary key in step as well as the rebuilt index.
    EXPECT_TRUE(multi->VerifyIndexKey(stored->Values.get(), row, pk));
    EXPECT_TRUE(multi->VerifyIndexKey(stored->Values.get(), row, ix));
  }
  // The changes are written before the backup copy is dropped, so the way back is given up only
  // once the new state is in the files.
  multi->Write(false);
  multi->DropIndexBackupCopy();
  // The removed rows are on the free list: the next inserts take them, the
  // last removed first.
  EXPECT_EQ(Insert(multi, {{u"ID", u"6"}, {u"A", u"60"}}), rows[4]);
  // ID 5 was removed after ID 3, so its slot was taken first and the slot of ID 3 comes second.
  // Three survivors plus these two inserts make 5 rows.
  EXPECT_EQ(Insert(multi, {{u"ID", u"7"}, {u"A", u"70"}}), rows[2]);
  EXPECT_EQ(multi->GetRowCount(), 5);
}

TEST_F(TTableManagerIndexes, ARebuildOverDuplicateKeysFailsAndKeepsThePreviousIndex) {
  TZQBTableManager* multi = Open(u"Multi");
  const int32_t ix = AddIndex(multi->Table(), u"ix_a", u"A");
  ASSERT_TRUE(multi->CreateIndex(ix, false));
  multi->DropIndexBackupCopy();
  const std::vector<std::pair<const char16_t*, const char16_t*>> values = {
      {u"1", u"10"}, {u"2", u"20"}, {u"3", u"10"}, {u"4", u"30"}};
  for (const auto& [id, a] : values) Insert(multi, {{u"ID", id}, {u"A", a}});
  multi->BeginAlterIndex(ix);
  multi->Table()->Indexes()->GetIndex(ix)->SetIndexType(ZQBIndexPrimaryKey);
  // Keys that repeat fail a unique index with the index file's error, as an
  // insert of the second of them does; nothing of the build stays.
  try {
    // The same change as in the test before, but with false: the second row with A = 10 now ends
    // the rebuild with an error instead of being removed.
    multi->EndAlterIndex(ix, false);
    ADD_FAILURE() << "the rebuild over duplicate keys succeeded";
  } catch (const EZQBException& E) {
    EXPECT_EQ(E.ErrorCode(), ZQBTableFileCorruptErrorCode);
    EXPECT_NE(E.ErrorMsg().find(u"The index ix_a contains duplicate keys"), std::u16string::npos)
        << U8(E.ErrorMsg());
  }
  // The catalogue entry is set back to a plain index by the test, to match the previous index that
  // the failed rebuild left in place, before that index is searched.
  multi->Table()->Indexes()->GetIndex(ix)->SetIndexType(ZQBIndexPlain);
  EXPECT_FALSE(multi->IndexBuildDeletedRows());
  EXPECT_EQ(multi->GetRowCount(), 4);
  EXPECT_TRUE(HasKey(multi, ix, u"10"));
  EXPECT_TRUE(HasKey(multi, ix, u"30"));
}

// A bulk build copies the keys of stored columns from the row slots: every
// entry holds exactly the bytes an insert of the row's key values writes,
// also for NULLs and for a text whose slot keeps the bytes of a longer
// earlier value.
TEST_F(TTableManagerIndexes, KeysCopiedFromTheRowsHoldTheBytesAnInsertWrites) {
  std::vector<int32_t> rows;
  const std::vector<std::vector<std::pair<std::u16string, std::u16string>>> cells = {
      {{u"ID", u"1"}, {u"Name", u"a rather long name of the row"}, {u"Amount", u"12.5"},
       {u"Qty", u"-7"}},
      {{u"ID", u"2"}, {u"Name", u"B"}, {u"Qty", u"2147483647"}},
      {{u"ID", u"3"}, {u"Name", u"c"}, {u"Amount", u"0.01"}, {u"Notes", u"x"}},
      {{u"ID", u"4"}, {u"Name", u"Ab"}, {u"Amount", u"99999999.99"}, {u"Qty", u"0"}}};
  for (const auto& row : cells) rows.push_back(Insert(Items, row));
  Update(Items, rows[0], {{u"Name", u"short"}});
  // Each column gets its own index, and the ones from earlier rounds stay. Rows 2 and 3 leave
  // Amount and Qty unset in turn, which brings in the NULL keys.
  for (const char16_t* column : {u"Name", u"Amount", u"Qty", u"ID"}) {
    const int32_t number =
        AddIndex(Items->Table(), std::u16string(u"ix_") + column, column);
    ASSERT_TRUE(Items->CreateIndex(number, false));
    Items->DropIndexBackupCopy();
    TZQBIndexManager* file = Items->GetIndexManager();
    TZQBIndexDefinition* index = Items->GetIndex(number);
    TZQBIndexNavigator* navigator = Items->IndexNavigator(number);
    // The index file works on one current index, so it is pointed at this one before a page is
    // made for it.
    file->SetIndexNumber(number);
    std::unique_ptr<TZQBIndexPage> scratch = file->CreateNewPage();
    TZQBIndexKey expected(Items->Owner()->CharacterSet(), index);
    // The expected key is written to a scratch page of its own, so building it cannot alter the
    // index pages it is compared with.
    expected.SetIndexPage(scratch.get());
    int32_t entries = 0;
    bool changes = false;
    for (bool at = navigator->First(changes); at; at = navigator->Next(changes), ++entries) {
      TZQBIndexKey* key = navigator->Key();
      auto stored = Stored(Items, navigator->GetRowNumber());
      // Builds the key the way an insert does, from the row's values into the key buffer the
      // manager keeps for this index; Assign below copies it from there to the scratch page.
      Items->BuildIndexKey(stored->Values.get(), number, true);
      // The same place on the scratch page serves for every row. Clearing it first matters because
      // the whole key size is compared: bytes left from a longer key of the round before would
      // show up as a false difference.
      expected.MoveTo(0);
      expected.Clear();
      expected.Assign(Items->GetIndexKeyValues(number));
      // Empties the manager's shared buffer so that nothing of this key carries over to the next
      // use.
      Items->GetIndexKeyValues(number)->DeleteAll();
      const uint8_t* got = key->IndexPage()->BufferStream()->Memory() + key->PageOffset();
      const uint8_t* want = scratch->BufferStream()->Memory() + expected.PageOffset();
      // Comparing the full key size also covers the bytes after a short text. Row 1 tests this:
      // its name went from a long text to "short", and the old tail must not reach the key.
      EXPECT_EQ(std::memcmp(got, want, size_t(index->KeySize())), 0)
          << U8(column) << " of row " << navigator->GetRowNumber();
    }
    // All four rows must have an entry under each column, so a row whose value is NULL is indexed
    // too and not skipped.
    EXPECT_EQ(entries, int32_t(rows.size())) << U8(column);
  }
}

TEST_F(TTableManagerIndexes, DroppingAnIndexRenumbersTheLaterNavigators) {
  TZQBTableManager* multi = Open(u"Multi");
  for (const char16_t* name : {u"ix_a", u"ix_b", u"ix_c"}) {
    const std::u16string column = name == std::u16string(u"ix_a")   ? u"A"
                                  : name == std::u16string(u"ix_b") ? u"B"
                                                                    : u"C";
    ASSERT_TRUE(multi->CreateIndex(AddIndex(multi->Table(), name, column), false));
    multi->DropIndexBackupCopy();
  }
  const int32_t row = Insert(multi, {{u"ID", u"1"}, {u"A", u"11"}, {u"B", u"12"}, {u"C", u"cc"}});
  ASSERT_EQ(multi->IndexNavigatorCount(), 4);
  // The navigators are remembered by address, to show that the drop moves the same objects down a
  // place instead of making new ones: B goes from 2 to 1 and C from 3 to 2.
  TZQBIndexNavigator* formerB = multi->IndexNavigator(2);
  TZQBIndexNavigator* formerC = multi->IndexNavigator(3);
  ASSERT_TRUE(multi->DropIndex(1, true));
  EXPECT_EQ(multi->IndexNavigatorCount(), 3);
  EXPECT_EQ(multi->IndexNavigator(1), formerB);
  EXPECT_EQ(multi->IndexNavigator(2), formerC);
  EXPECT_EQ(formerB->IndexNumber(), 1);
  EXPECT_EQ(formerC->IndexNumber(), 2);
  // The catalogue drops its index; the table works on with the other three.
  TZQBIndex* dropped = multi->Table()->Indexes()->GetIndex(1);
  // The manager drops its index first and the catalogue follows. Between the two steps their
  // numbers differ by one for B and C, so no row is written or searched until the entry is
  // removed.
  multi->Table()->Indexes()->Remove(dropped);
  std::unique_ptr<TZQBIndex> droppedIndex(dropped);
  multi->Write(false);
  multi->DropIndexBackupCopy();
  EXPECT_TRUE(HasKey(multi, 1, u"12"));
  EXPECT_TRUE(HasKey(multi, 2, u"cc"));
  // Writes after the renumbering have to reach the right index: B's new value must land in index 1
  // and C's in index 2.
  Update(multi, row, {{u"B", u"13"}, {u"C", u"dd"}});
  EXPECT_TRUE(HasKey(multi, 1, u"13"));
  EXPECT_FALSE(HasKey(multi, 2, u"cc"));
  Insert(multi, {{u"ID", u"2"}, {u"A", u"21"}, {u"B", u"22"}, {u"C", u"ee"}});
  EXPECT_TRUE(HasKey(multi, 1, u"22"));
  EXPECT_EQ(multi->GetIndexManager()->IndexHeaders().size(), 3u);
}

TEST_F(TTableManagerIndexes, ATextIndexBuildTakesEveryWordOfEveryLiveRow) {
  TZQBTableManager* multi = Open(u"Multi");
  Insert(multi, {{u"ID", u"1"}, {u"C", u"red fox"}});
  const int32_t gone = Insert(multi, {{u"ID", u"2"}, {u"C", u"blue owl"}});
  Insert(multi, {{u"ID", u"3"}, {u"C", u"red cat"}});
  Delete(multi, gone);
  const int32_t text = TTestSession::AddTextIndex(multi->Table(), u"tx_c", u"C")->Position();
  ASSERT_TRUE(multi->CreateIndex(text, false));
  // One key for each word of each live row: "red fox" and "red cat" give 4, with red counted once
  // for either row. The deleted "blue owl" adds nothing.
  EXPECT_EQ(multi->GetIndexManager()->IndexHeaders().at(size_t(text)).ExternalKeys, 4);
  for (const char16_t* word : {u"red", u"fox", u"cat"}) EXPECT_TRUE(HasKey(multi, text, word));
  EXPECT_FALSE(HasKey(multi, text, u"owl"));
  // Row numbers are given out from 1 in order of insertion, and row 2 is the deleted one.
  for (int32_t row : {1, 3}) {
    auto stored = Stored(multi, row);
    EXPECT_TRUE(multi->VerifyTextIndexKeys(stored->Values.get(), row, text));
  }
}

// The words of a text index: an update from "red green" to "green blue"
// deletes red, inserts blue and leaves green alone (shown by a green key
// taken out beforehand, which stays out).
TEST_F(TTableManagerIndexes, ATextIndexUpdateTouchesOnlyTheWordsThatDiffer) {
  const int32_t text = IndexNumber(Items, u"tx_notes");
  const int32_t row =
      Insert(Items, {{u"ID", u"1"}, {u"Name", u"a"}, {u"Notes", u"red green, red again"}});
  EXPECT_TRUE(HasKey(Items, text, u"red"));
  EXPECT_TRUE(HasKey(Items, text, u"green"));
  EXPECT_TRUE(HasKey(Items, text, u"again"));
  // "red green, red again" holds four words but three keys, because a word that repeats within a
  // row is stored once.
  EXPECT_EQ(Items->GetIndexManager()->IndexHeaders().at(size_t(text)).ExternalKeys, 3);
  // Take green's key out by hand.
  TZQBIndexKeyValues* key = Items->GetIndexKeyValues(text);
  key->Items(0)->SetAsString(u"green");
  // An entry is found by its word together with the row ID and row number, so the key has to carry
  // the row's own ID, or 0 if that is NULL. The ASSERT below stops the test if the entry was not
  // removed.
  key->SetRowID(
      Value(Items, row, u"__RowID") == u"NULL" ? 0 : std::stoi(U8(Value(Items, row, u"__RowID"))));
  Items->IndexNavigator(text)->Delete(key, row);
  ASSERT_FALSE(HasKey(Items, text, u"green"));
  // The old words are again, green, red and the new ones again, blue, green. An update that
  // removed and re-inserted all of them would bring green back, and the last check below would
  // fail.
  Update(Items, row, {{u"Notes", u"green blue again"}});
  EXPECT_FALSE(HasKey(Items, text, u"red"));
  EXPECT_TRUE(HasKey(Items, text, u"blue"));
  EXPECT_TRUE(HasKey(Items, text, u"again"));
  EXPECT_FALSE(HasKey(Items, text, u"green"));
  // A change of another column leaves the words alone.
  Update(Items, row, {{u"Qty", u"3"}});
  EXPECT_TRUE(HasKey(Items, text, u"blue"));
  // The delete removes every word of the row.
  Delete(Items, row);
  EXPECT_FALSE(HasKey(Items, text, u"blue"));
  EXPECT_FALSE(HasKey(Items, text, u"again"));
}

TEST_F(TTableManagerIndexes, WordListsAreSortedWithoutRepeats) {
  // The row is never inserted; the word list is made from the values alone. Besides the repeated
  // pear, "of" and "the" are left out too.
  auto row = Session().NewRow(Items);
  (*row)[Items->Table()->Columns()->FindColumn(u"Notes", true)->Position()]->SetAsString(
      u"pear apple pear of the fig");
  const auto words = Items->BuildIndexWordList(row->Values.get(), IndexNumber(Items, u"tx_notes"));
  EXPECT_EQ(U8(words->ConvertToString(u",")), "apple,fig,pear");
  (*row)[Items->Table()->Columns()->FindColumn(u"Notes", true)->Position()]->SetNull(true);
  // NULL gives a list with no words, not a null pointer.
  EXPECT_EQ(
      Items->BuildIndexWordList(row->Values.get(), IndexNumber(Items, u"tx_notes"))->NumWords(), 0);
}

TEST_F(TTableManagerIndexes, KeysAndTheirNullTests) {
  auto row = Session().NewRow(Items);
  TZQBColumns* columns = Items->Table()->Columns();
  (*row)[0]->SetAsInteger(77);
  (*row)[columns->FindColumn(u"Name", true)->Position()]->SetAsString(u"k");
  const int32_t unique = IndexNumber(Items, u"uq_name");
  const int32_t primary = IndexNumber(Items, u"pk_items");
  Items->BuildIndexKey(row->Values.get(), unique, true);
  // The 77 put into column 0 comes back as the key's row ID when the last argument of
  // BuildIndexKey is true; with false, as below, the row ID is 0.
  EXPECT_EQ(Items->GetIndexKeyValues(unique)->RowID(), 77);
  EXPECT_FALSE(Items->IsIndexKeyNull(unique));
  EXPECT_FALSE(Items->IndexKeyHasNull(unique));
  Items->BuildIndexKey(row->Values.get(), unique, false);
  EXPECT_EQ(Items->GetIndexKeyValues(unique)->RowID(), 0);
  // The primary key's entries carry no row ID.
  Items->BuildIndexKey(row->Values.get(), primary, true);
  EXPECT_EQ(Items->GetIndexKeyValues(primary)->RowID(), 0);
  // ID was never set in this row, so its key is NULL by both tests, and the comparison after them
  // shows that a NULL key still equals itself.
  EXPECT_TRUE(Items->IsIndexKeyNull(primary));
  EXPECT_TRUE(Items->IndexKeyHasNull(primary));
  EXPECT_TRUE(Items->IndexKeyEquals(Items->GetIndexKeyValues(primary), primary));
}

TEST_F(TTableManagerIndexes, FindIndexKeyExcludesOnlyTheGivenRow) {
  const int32_t first = Insert(Items, {{u"ID", u"1"}, {u"Name", u"same"}});
  const int32_t unique = IndexNumber(Items, u"uq_name");
  auto row = Stored(Items, first);
  // Built without a row ID, so that the search goes by the name alone.
  Items->BuildIndexKey(row->Values.get(), unique, false);
  TZQBIndexKeyValues* key = Items->GetIndexKeyValues(unique);
  EXPECT_TRUE(Items->FindIndexKey(key, unique, 0));
  // Leaving out the row that holds the key finds nothing, which lets a row be checked against the
  // others without meeting its own key. Leaving out a different row number changes nothing.
  EXPECT_FALSE(Items->FindIndexKey(key, unique, first));
  EXPECT_TRUE(Items->FindIndexKey(key, unique, first + 1));
}

TEST_F(TTableManagerIndexes, SearchAndReadRowsUnderAnIndex) {
  // Inserted in descending order of ID, so that a walk in row order could not pass for one in key
  // order.
  Insert(Items, {{u"ID", u"2"}, {u"Name", u"b"}});
  Insert(Items, {{u"ID", u"1"}, {u"Name", u"a"}});
  const int32_t primary = IndexNumber(Items, u"pk_items");
  auto probe = Session().NewRow(Items);
  (*probe)[Items->Table()->Columns()->FindColumn(u"ID", true)->Position()]->SetAsInteger(2);
  auto found = Session().NewRow(Items);
  ASSERT_TRUE(Items->SearchIndexRow(found->Row.get(), probe->Values.get(), primary, true));
  // The search fills the row buffer only; the values have to be bound to it before a column can be
  // read. The walk below does the same after every row.
  found->Values->SetRow(found->Row.get());
  EXPECT_EQ(
      U8((*found)[Items->Table()->Columns()->FindColumn(u"Name", true)->Position()]->AsString()),
      "b");
  (*probe)[Items->Table()->Columns()->FindColumn(u"ID", true)->Position()]->SetAsInteger(5);
  EXPECT_FALSE(Items->SearchIndexRow(found->Row.get(), probe->Values.get(), primary, true));
  // In key order: 1 then 2, then no more.
  std::vector<std::string> names;
  auto walk = Session().NewRow(Items);
  for (bool more = Items->ReadFirstIndexRow(walk->Row.get(), primary); more;
       more = Items->ReadNextIndexRow(walk->Row.get(), primary)) {
    walk->Values->SetRow(walk->Row.get());
    names.push_back(
        U8((*walk)[Items->Table()->Columns()->FindColumn(u"Name", true)->Position()]->AsString()));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

TEST_F(TTableManagerIndexes, IdentityByDefaultKeepsAGivenValueAndAlwaysOverwrites) {
  TZQBColumn* seq = Items->Table()->Columns()->FindColumn(u"Seq", true);
  const int32_t drawn = Insert(Items, {{u"ID", u"1"}, {u"Name", u"a"}});
  // The row file starts the counter at the seed; values follow it.
  EXPECT_EQ(U8(Value(Items, drawn, u"Seq")), "2");
  const int32_t given = Insert(Items, {{u"ID", u"2"}, {u"Name", u"b"}, {u"Seq", u"50"}});
  EXPECT_EQ(U8(Value(Items, given, u"Seq")), "50");
  // From here on Seq is always drawn, so the 60 given next is thrown away. It does not move the
  // counter either: the value drawn is 51, the one after 50.
  seq->SetDefaultIdentity(false);
  const int32_t overwritten = Insert(Items, {{u"ID", u"3"}, {u"Name", u"c"}, {u"Seq", u"60"}});
  // A given value moves the counter on, so a drawn value never repeats it.
  EXPECT_EQ(U8(Value(Items, overwritten, u"Seq")), "51");
  EXPECT_EQ(seq->LastValue(), 51);
  // No value is drawn during maintenance for a column the alteration keeps.
  Items->Table()->SetMaintenance(true);
  auto row = Session().NewRow(Items);
  (*row)[seq->Position()]->SetAsInteger(9);
  // The column is still set to overwrite given values, so keeping the 9 is owed to the maintenance
  // flag alone.
  Items->AssignIdentityValues(row->Values.get());
  EXPECT_EQ((*row)[seq->Position()]->AsInteger(), 9);
  Items->Table()->SetMaintenance(false);
}

// An identity value never wraps into values old rows hold.
TEST_F(TTableManagerIndexes, AnIdentityPastTheIntegerRangeIsARangeError) {
  TZQBColumn* seq = Items->Table()->Columns()->FindColumn(u"Seq", true);
  // Puts the counter at the largest signed 32-bit value without inserting any rows; the next value
  // would be 2147483648, which an integer column cannot hold.
  Items->GetRowsetManager()->SetLastValue(seq->Position(), 2147483647);
  auto row = Session().NewRow(Items);
  try {
    Items->AssignIdentityValues(row->Values.get());
    ADD_FAILURE() << "no error";
  } catch (const EZQBException& E) {
    EXPECT_EQ(E.ErrorCode(), 1011);
  }
}

TEST_F(TTableManagerIndexes, GeneratedValuesFollowTheirColumns) {
  // Total is generated as ID * 10.
  const int32_t row = Insert(Items, {{u"ID", u"3"}, {u"Name", u"a"}});
  EXPECT_EQ(U8(Value(Items, row, u"Total")), "30");
  Update(Items, row, {{u"ID", u"4"}});
  EXPECT_EQ(U8(Value(Items, row, u"Total")), "40");
  // An update that changes nothing the column reads leaves it.
  Update(Items, row, {{u"Qty", u"7"}});
  // Qty is not part of the expression, so Total stays at 40, worked out from ID 4.
  EXPECT_EQ(U8(Value(Items, row, u"Total")), "40");
  // Without the flag generated columns are left as they are.
  TZQBColumns* columns = Items->Table()->Columns();
  auto fresh = Session().NewRow(Items);
  (*fresh)[columns->FindColumn(u"ID", true)->Position()]->SetAsInteger(5);
  Items->Table()->SetGeneratedEnabled(false);
  // The switch on the table wins over the true argument, so Total stays NULL even though ID is
  // set.
  Items->AssignGeneratedValues(fresh->Values.get(), true);
  EXPECT_TRUE((*fresh)[columns->FindColumn(u"Total", true)->Position()]->Null());
  Items->Table()->SetGeneratedEnabled(true);
  // On update (All False) only a column whose own value is marked changed.
  fresh->Values->SetModified(false);
  Items->AssignGeneratedValues(fresh->Values.get(), false);
  EXPECT_TRUE((*fresh)[columns->FindColumn(u"Total", true)->Position()]->Null());
  // With true the marks are ignored and Total is worked out from ID 5, giving 50.
  Items->AssignGeneratedValues(fresh->Values.get(), true);
  EXPECT_EQ((*fresh)[columns->FindColumn(u"Total", true)->Position()]->AsInteger(), 50);
}

}  // namespace
}  // namespace zqbtablemgrtest
