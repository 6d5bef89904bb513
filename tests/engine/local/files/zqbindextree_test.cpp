// Index tree maintenance: root creation, growth and shrinking of the root,
// leaf splits and their links, splits inside one key's rows, merges into the
// left neighbour, separator replacement, the write errors, Verify, and a
// random stress over keys of every kind with a full structural check after
// each phase.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>

#include "engine/foundation/zqbconv.h"
#include "tests/engine/local/files/zqbindexnavtest.h"

using namespace zqblocaltest;
using namespace zqbindextest;

namespace {

class IndexTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Files.Initialize();
    Table = std::make_unique<TIndexTable>(Files, Settings);
  }
  void TearDown() override {
    Navs.clear();
    if (Index) Table->Forget(Index.get());
    Index.reset();
  }
  // Opens the file over the indexes added so far, one navigator each.
  void Open() {
    Index = Table->CreateIndexFile();
    for (int32_t i = 0; i < int32_t(Table->Indexes.size()); ++i) {
      Navs.push_back(std::make_unique<TZQBIndexNavigator>(Index.get(), i));
      Keys.push_back(std::make_unique<TKeyMaker>(Table->Indexes[size_t(i)].get(), CharSet()));
    }
  }
  int32_t CharSet() { return Settings.CharacterSet(); }
  void Insert(int32_t I, const TRow& Row) { Navs[size_t(I)]->Insert(Keys[size_t(I)]->Key(Row), Row.Number); }
  void Delete(int32_t I, const TRow& Row) { Navs[size_t(I)]->Delete(Keys[size_t(I)]->Key(Row), Row.Number); }
  static TRow IntRow(int32_t Value, int32_t RowID) {
    TRow row;
    row.Int = Value;
    row.RowID = RowID;
    row.Number = RowID;
    return row;
  }
  TTreeFacts Check(int32_t I = 0) {
    std::set<int32_t> pages;
    TTreeFacts facts = CheckTree(*Index, I, CharSet(), pages);
    return facts;
  }
  // Every page of the file is in a tree or on the free list, never both.
  void ExpectNoPageLost() {
    std::set<int32_t> pages;
    for (int32_t i = 0; i < int32_t(Table->Indexes.size()); ++i)
      CheckTree(*Index, i, CharSet(), pages);
    const std::set<int32_t> free = FreePages(*Index);
    for (int32_t p : free) EXPECT_EQ(pages.count(p), 0u) << "page " << p << " free and used";
    EXPECT_EQ(int32_t(pages.size() + free.size()), Index->LastNumber());
  }
  // The entries of index I in navigator order, as (first column text, row ID).
  std::vector<std::pair<std::u16string, int32_t>> Walk(int32_t I, bool Backward = false) {
    std::vector<std::pair<std::u16string, int32_t>> result;
    TZQBIndexNavigator& nav = *Navs[size_t(I)];
    bool changes = false;
    bool ok = Backward ? nav.Last(changes) : nav.First(changes);
    while (ok) {
      TZQBIndexKey* key = nav.Key();
      result.emplace_back(key->Items(0)->Null() ? u"NULL" : key->Items(0)->AsString(),
                          key->RowID());
      ok = Backward ? nav.Prior(changes) : nav.Next(changes);
      EXPECT_FALSE(changes);
    }
    return result;
  }

  TRecordingMemoryFileManager Files;
  TZQBEngineManagerSettings Settings;
  std::unique_ptr<TIndexTable> Table;
  std::unique_ptr<TZQBIndexManager> Index;
  std::vector<std::unique_ptr<TZQBIndexNavigator>> Navs;
  std::vector<std::unique_ptr<TKeyMaker>> Keys;
};

TEST_F(IndexTreeTest, TheFirstInsertCreatesARootLeaf) {
  Table->AddIndex(u"PK", ZQBIndexTypePrimaryKey, {ColInt});
  Open();
  Insert(0, IntRow(5, 1));
  EXPECT_EQ(Index->ExternalPages(), 1);
  EXPECT_EQ(Index->ExternalKeys(), 1);
  EXPECT_EQ(Index->InternalPages(), 0);
  TZQBIndexPage* root = Index->GetPage(Index->RootNumber());
  EXPECT_EQ(root->PageType(), ZQBIndexRootExternalPage);
  Index->PutPage(root);
  EXPECT_TRUE(Navs[0]->Verify(Keys[0]->Key(IntRow(5, 1)), 1));
  EXPECT_FALSE(Navs[0]->Verify(Keys[0]->Key(IntRow(5, 1)), 2));
  EXPECT_FALSE(Navs[0]->Verify(Keys[0]->Key(IntRow(6, 1)), 1));
}

TEST_F(IndexTreeTest, TheRootChangesTypeAsTheTreeGrowsAndShrinks) {
  Table->AddIndex(u"PK", ZQBIndexTypePrimaryKey, {ColInt});
  Open();
  std::vector<int32_t> types;
  auto rootType = [&] {
    TZQBIndexPage* root = Index->GetPage(Index->RootNumber());
    const int32_t type = root->PageType();
    Index->PutPage(root);
    return type;
  };
  int32_t n = 0;
  // Grow until the tree has a level of internal pages.
  while (Index->InternalPages() == 0) {
    ++n;
    Insert(0, IntRow(n, n));
    if (types.empty() || types.back() != rootType()) types.push_back(rootType());
    ASSERT_LT(n, 100000);
  }
  EXPECT_EQ(types, (std::vector<int32_t>{ZQBIndexRootExternalPage, ZQBIndexRootPage}));
  TTreeFacts facts = Check();
  EXPECT_EQ(facts.Depth, 3);
  EXPECT_EQ(facts.InternalPages, 2);  // the old root and its new sibling
  ExpectVerified(*Table, *Index);
  // Shrink from the end and from the front: back to one leaf, then empty.
  for (int32_t i = n; i >= 1; --i) {
    Delete(0, IntRow(i, i));
    if (Index->RootNumber() != 0 && types.back() != rootType()) types.push_back(rootType());
    if (i % 97 == 0) ExpectNoPageLost();
  }
  EXPECT_EQ(types.back(), ZQBIndexRootExternalPage);
  EXPECT_EQ(Index->RootNumber(), 0);
  EXPECT_EQ(Index->ExternalPages(), 0);
  EXPECT_EQ(Index->InternalPages(), 0);
  EXPECT_EQ(Index->ExternalKeys(), 0);
  bool changes = false;
  EXPECT_FALSE(Navs[0]->First(changes));
  EXPECT_TRUE(Navs[0]->BoF());
  EXPECT_TRUE(Navs[0]->EoF());
  ExpectNoPageLost();
}

TEST_F(IndexTreeTest, TheSmallestKeyReplacesTheFirstSeparatorAtEveryLevel) {
  Table->AddIndex(u"PK", ZQBIndexTypePrimaryKey, {ColInt});
  Open();
  for (int32_t i = 1; i <= 3000; ++i) Insert(0, IntRow(i * 10, i));
  ASSERT_GE(Check().Depth, 3);
  Insert(0, IntRow(-5, 5000));
  // The walk compares every separator with its child's first entry.
  Check();
  bool changes = false;
  ASSERT_TRUE(Navs[0]->First(changes));
  EXPECT_EQ(Navs[0]->Key()->Items(0)->AsInteger(), -5);
  // Deleting it again puts the old first entry back into every separator.
  Delete(0, IntRow(-5, 5000));
  Check();
  ExpectVerified(*Table, *Index);
}

// Deleting in key order removes the first entry of a leaf every time: each
// separator above it then follows the new first entry. A unique index and
// a non-unique one whose keys run over several leaves (only the RowID of a
// separator changes, or its key with it); after each range the trees are
// whole and every remaining entry is found by its key.
TEST_F(IndexTreeTest, DeletingInKeyOrderKeepsEverySeparatorAndEveryKeyFound) {
  Table->AddIndex(u"PK", ZQBIndexTypePrimaryKey, {ColInt});
  Table->AddIndex(u"ByText", ZQBIndexTypeIndex, {ColText});
  Open();
  const int32_t n = 4000;
  std::vector<TRow> rows;
  for (int32_t i = 1; i <= n; ++i) {
    TRow row = IntRow(i, i);
    // Forty rows a text key: one key's rows fill a leaf and more.
    row.Text = u"k" + IntToString((i - 1) / 40 + 1000);
    rows.push_back(row);
    Insert(0, row);
    Insert(1, row);
  }
  ASSERT_GE(Check(0).Depth, 3);
  ASSERT_GE(Check(1).Depth, 3);
  std::vector<bool> kept(size_t(n) + 1, true);
  // From the front, from the middle and up to the end, in key order.
  const std::vector<std::pair<int32_t, int32_t>> ranges = {
      {1, 700}, {1500, 2300}, {2301, 2310}, {3200, n}};
  for (const auto& [from, to] : ranges) {
    for (int32_t i = from; i <= to; ++i) {
      Delete(0, rows[size_t(i - 1)]);
      Delete(1, rows[size_t(i - 1)]);
      kept[size_t(i)] = false;
    }
    Check(0);
    Check(1);
    ExpectNoPageLost();
    ExpectVerified(*Table, *Index);
    for (int32_t i = 1; i <= n; ++i) {
      const TRow& row = rows[size_t(i - 1)];
      EXPECT_EQ(Navs[0]->Verify(Keys[0]->Key(row), row.Number), kept[size_t(i)]) << "row " << i;
      EXPECT_EQ(Navs[1]->Verify(Keys[1]->Key(row), row.Number), kept[size_t(i)]) << "row " << i;
    }
  }
  // The walks see the kept rows in key order (a unique index keeps no
  // RowID).
  std::vector<std::pair<std::u16string, int32_t>> expected;
  for (int32_t i = 1; i <= n; ++i)
    if (kept[size_t(i)]) expected.emplace_back(IntToString(i), 0);
  EXPECT_EQ(Walk(0), expected);
  EXPECT_EQ(int32_t(Walk(1).size()), int32_t(expected.size()));
}

// Deletes from one index in a row take up at the leaf the last one left
// (the tree's path kept between them). Forward and backward runs over a
// unique and a non-unique index of depth three or more; a run broken by
// inserts and by a missing key, which make the kept path stale; a delete
// whose row number does not match its entry. After each run the trees are
// whole and every entry is found or gone as expected.
TEST_F(IndexTreeTest, DeleteRunsOfOneIndexKeepEveryTreeSound) {
  Table->AddIndex(u"PK", ZQBIndexTypePrimaryKey, {ColInt});
  Table->AddIndex(u"ByText", ZQBIndexTypeIndex, {ColText});
  Open();
  const int32_t n = 4000;
  std::vector<TRow> rows;
  auto add = [&](int32_t I) {
    TRow row = IntRow(I, I);
    row.Text = u"k" + IntToString((I - 1) / 40 + 1000);
    rows.push_back(row);
    Insert(0, row);
    Insert(1, row);
  };
  for (int32_t i = 1; i <= n; ++i) add(i);
  ASSERT_GE(Check(0).Depth, 3);
  ASSERT_GE(Check(1).Depth, 3);
  std::vector<bool> kept(size_t(n) + 1, true);
  auto expectKept = [&] {
    Check(0);
    Check(1);
    ExpectNoPageLost();
    ExpectVerified(*Table, *Index);
    for (const TRow& row : rows) {
      const bool present = kept[size_t(row.Number)];
      EXPECT_EQ(Navs[0]->Verify(Keys[0]->Key(row), row.Number), present) << "row " << row.Number;
      EXPECT_EQ(Navs[1]->Verify(Keys[1]->Key(row), row.Number), present) << "row " << row.Number;
    }
  };
  struct TRun {
    int32_t From, To;
    bool Backward;
  };
  const std::vector<TRun> runs = {{1, 700, false}, {1500, 2300, true}, {3200, n, false},
                                  {2350, 3100, true}};
  for (const TRun& run : runs) {
    for (int32_t index = 0; index < 2; ++index)
      for (int32_t k = 0; k <= run.To - run.From; ++k) {
        const int32_t i = run.Backward ? run.To - k : run.From + k;
        Delete(index, rows[size_t(i - 1)]);
      }
    for (int32_t i = run.From; i <= run.To; ++i) kept[size_t(i)] = false;
    expectKept();
  }
  // A run broken by inserts into the leaf it works on and by keys that are
  // not there: each delete still takes its own entry.
  for (int32_t i = 701; i <= 1400; ++i) {
    Delete(0, rows[size_t(i - 1)]);
    if (i % 50 == 0) {
      // A new key just after the one deleted, then one far away.
      TRow near = IntRow(i, n + i);
      near.Text = u"k0";
      Insert(0, near);
      Delete(0, near);
      EXPECT_EQ(ErrorCodeOf([&] { Delete(0, rows[size_t(i - 1)]); }), 601);
      EXPECT_EQ(ErrorCodeOf([&] { Delete(0, IntRow(n + 5000, n + 5000)); }), 601);
    }
  }
  // The entry of a row, given with another row's number, is not taken.
  TRow other = rows[size_t(1450 - 1)];
  Delete(0, rows[size_t(1449 - 1)]);
  other.Number = 1;
  Navs[0]->Delete(Keys[0]->Key(other), 1);
  for (int32_t i = 701; i <= 1400; ++i) Delete(1, rows[size_t(i - 1)]);
  Delete(1, rows[size_t(1449 - 1)]);
  Delete(1, rows[size_t(1450 - 1)]);
  for (int32_t i = 701; i <= 1400; ++i) kept[size_t(i)] = false;
  kept[1449] = false;
  kept[1450] = false;
  expectKept();
  std::vector<std::pair<std::u16string, int32_t>> expected;
  for (int32_t i = 1; i <= n; ++i)
    if (kept[size_t(i)]) expected.emplace_back(IntToString(i), 0);
  EXPECT_EQ(Walk(0), expected);
  EXPECT_EQ(int32_t(Walk(1).size()), int32_t(expected.size()));
}

// Deletes in a run (SetDeleteRun) leave every page, the free list and the
// header exactly as the same deletes one at a time leave them: runs from a
// leaf's first entry (the separators above put in place once the run
// leaves it), from the middle of a leaf, backward, across emptied and
// merged leaves, broken by inserts, by another index's deletes and by a
// missing key. While a run holds its levels, a reader walking the tree
// through another navigator sees every entry the deletes left, and any
// other operation of the running navigator gives its levels back first.
TEST_F(IndexTreeTest, DeleteRunsLeaveEveryPageAsDeletesOneAtATime) {
  TRecordingMemoryFileManager filesB;
  filesB.Initialize();
  TIndexTable tableB(filesB, Settings);
  for (TIndexTable* table : {Table.get(), &tableB}) {
    table->AddIndex(u"PK", ZQBIndexTypePrimaryKey, {ColInt});
    table->AddIndex(u"ByText", ZQBIndexTypeIndex, {ColText});
  }
  Open();
  std::unique_ptr<TZQBIndexManager> indexB = tableB.CreateIndexFile();
  std::vector<std::unique_ptr<TZQBIndexNavigator>> navsB;
  for (int32_t i = 0; i < 2; ++i) navsB.push_back(std::make_unique<TZQBIndexNavigator>(indexB.get(), i));
  const int32_t n = 4000;
  std::vector<TRow> rows;
  for (int32_t i = 1; i <= n; ++i) {
    TRow row = IntRow(i, i);
    row.Text = u"k" + IntToString((i - 1) / 40 + 1000);
    rows.push_back(row);
  }
  // Both files: the same operations, file A's deletes in a run.
  auto both = [&](int32_t I, const TRow& Row, bool Inserting) {
    TZQBKeyValues* key = Keys[size_t(I)]->Key(Row);
    if (Inserting) {
      Navs[size_t(I)]->Insert(key, Row.Number);
      navsB[size_t(I)]->Insert(Keys[size_t(I)]->Key(Row), Row.Number);
    } else {
      Navs[size_t(I)]->Delete(key, Row.Number);
      navsB[size_t(I)]->Delete(Keys[size_t(I)]->Key(Row), Row.Number);
    }
  };
  for (const TRow& row : rows) {
    both(0, row, true);
    both(1, row, true);
  }
  ASSERT_GE(Check(0).Depth, 3);
  // The pages as the file holds them once the run has put its separators in
  // place (it goes on afterwards).
  auto expectSamePages = [&](const char* Phase) {
    SCOPED_TRACE(Phase);
    const bool running = Navs[0]->DeleteRun();
    for (auto& nav : Navs) nav->SetDeleteRun(false);
    ASSERT_EQ(Index->NextNumber(), indexB->NextNumber());
    EXPECT_EQ(FreePages(*Index), FreePages(*indexB));
    for (int32_t i = 0; i < 2; ++i) {
      Index->SetIndexNumber(i);
      indexB->SetIndexNumber(i);
      EXPECT_EQ(Index->RootNumber(), indexB->RootNumber()) << "index " << i;
    }
    for (int32_t p = 1; p < Index->NextNumber(); ++p) {
      TZQBIndexPage* a = Index->GetPage(p);
      TZQBIndexPage* b = indexB->GetPage(p);
      TZQBMemoryStream* sa = a->BufferStream();
      TZQBMemoryStream* sb = b->BufferStream();
      int32_t differs = -1;
      for (int32_t o = 0; o < int32_t(std::min(sa->Size(), sb->Size())) && differs < 0; ++o)
        if (sa->Memory()[o] != sb->Memory()[o]) differs = o;
      EXPECT_TRUE(sa->Size() == sb->Size() && differs < 0)
          << "page " << p << " sizes " << sa->Size() << " " << sb->Size() << " at " << differs;
      Index->PutPage(a);
      indexB->PutPage(b);
    }
    for (auto& nav : Navs) nav->SetDeleteRun(running);
  };
  expectSamePages("built");
  for (auto& nav : Navs) nav->SetDeleteRun(true);
  // From leaves' first entries and from the middle of one, across emptied
  // and merged leaves; the same keys from the other index after and in
  // between.
  for (int32_t i = 1; i <= 700; ++i) both(0, rows[size_t(i - 1)], false);
  for (int32_t i = 1; i <= 700; ++i) both(1, rows[size_t(i - 1)], false);
  for (int32_t i = 1510; i <= 2300; ++i) {
    both(0, rows[size_t(i - 1)], false);
    both(1, rows[size_t(i - 1)], false);
  }
  expectSamePages("forward runs");
  // Backward, then a run broken by inserts and a missing key.
  for (int32_t i = 3100; i >= 2350; --i) both(0, rows[size_t(i - 1)], false);
  for (int32_t i = 701; i <= 1400; ++i) {
    both(0, rows[size_t(i - 1)], false);
    if (i % 97 == 0) {
      TRow near = IntRow(i, n + i);
      near.Text = u"k0";
      both(0, near, true);
      both(0, near, false);
      EXPECT_EQ(ErrorCodeOf([&] { Navs[0]->Delete(Keys[0]->Key(rows[size_t(i - 1)]), i); }), 601);
      EXPECT_EQ(ErrorCodeOf([&] { navsB[0]->Delete(Keys[0]->Key(rows[size_t(i - 1)]), i); }), 601);
    }
  }
  expectSamePages("backward and broken runs");
  for (int32_t i = 3200; i <= 3300; ++i) both(0, rows[size_t(i - 1)], false);
  ASSERT_TRUE(Navs[0]->DeleteLevelsHeld());
  // A reader through another navigator while the run holds its levels sees
  // every entry the deletes left.
  {
    TZQBIndexNavigator reader(Index.get(), 0);
    bool changes = false;
    ASSERT_TRUE(reader.First(changes));
    EXPECT_EQ(reader.Key()->Items(0)->AsInteger(), 1401);
    int32_t seen = 1;
    while (reader.Next(changes)) ++seen;
    EXPECT_EQ(seen, (1509 - 1400) + (2349 - 2300) + (3199 - 3100) + (n - 3300));
  }
  // Any other operation of the navigator ends the hold with its separators
  // in place; so does the end of the run.
  EXPECT_FALSE(Navs[0]->Verify(Keys[0]->Key(rows[3200 - 1]), 3200));
  EXPECT_FALSE(Navs[0]->DeleteLevelsHeld());
  Check(0);
  for (int32_t i = 3301; i <= n; ++i) both(0, rows[size_t(i - 1)], false);
  for (auto& nav : Navs) nav->SetDeleteRun(false);
  EXPECT_FALSE(Navs[0]->DeleteLevelsHeld());
  expectSamePages("the end of the run");
  Check(0);
  Check(1);
  ExpectNoPageLost();
  ExpectVerified(*Table, *Index);
  std::vector<std::pair<std::u16string, int32_t>> expected;
  for (int32_t i = 1401; i <= 1509; ++i) expected.emplace_back(IntToString(i), 0);
  for (int32_t i = 2301; i <= 2349; ++i) expected.emplace_back(IntToString(i), 0);
  for (int32_t i = 3101; i <= 3199; ++i) expected.emplace_back(IntToString(i), 0);
  EXPECT_EQ(Walk(0), expected);
}

// A run given up (AbortDeleteRun, the statement taken back) leaves its
// separators as they are and gives its pages back: the savepoint the deletes
// ran in puts the tree back whole, and the next deletes find their entries.
TEST_F(IndexTreeTest, AnAbortedDeleteRunIsTakenBackByItsSavepoint) {
  Table->AddIndex(u"PK", ZQBIndexTypePrimaryKey, {ColInt});
  Open();
  for (int32_t i = 1; i <= 4000; ++i) Insert(0, IntRow(i, i));
  ASSERT_GE(Check().Depth, 2);
  const TTreeFacts before = Check();
  Index->SetWriteBehavior(wbNever);
  Index->BeginSavepoint(3);
  Navs[0]->SetDeleteRun(true);
  for (int32_t i = 1000; i <= 1600; ++i) Delete(0, IntRow(i, i));
  EXPECT_TRUE(Navs[0]->DeleteLevelsHeld());
  Navs[0]->AbortDeleteRun();
  EXPECT_FALSE(Navs[0]->DeleteLevelsHeld());
  EXPECT_FALSE(Navs[0]->DeleteRun());
  Index->RollbackSavepoint(3);
  const TTreeFacts after = Check();
  EXPECT_EQ(after.Leaves, before.Leaves);
  EXPECT_EQ(after.ExternalKeys, before.ExternalKeys);
  for (int32_t i = 990; i <= 1610; ++i) EXPECT_TRUE(Navs[0]->Verify(Keys[0]->Key(IntRow(i, i)), i)) << i;
  for (int32_t i = 1000; i <= 1600; ++i) Delete(0, IntRow(i, i));
  Check();
  ExpectNoPageLost();
  ExpectVerified(*Table, *Index);
  for (int32_t i = 990; i <= 1610; ++i)
    EXPECT_EQ(Navs[0]->Verify(Keys[0]->Key(IntRow(i, i)), i), i < 1000 || i > 1600) << i;
}

// A savepoint rolled back after deletes that went through pages appended
// within it: the next deletes do not take those pages up again (the file
// keeps its size) and each removes its own entry.
TEST_F(IndexTreeTest, DeletesAfterARollbackOfTheLastOnesFindTheirOwnEntries) {
  Table->AddIndex(u"PK", ZQBIndexTypePrimaryKey, {ColInt});
  Open();
  for (int32_t i = 1; i <= 2000; ++i) Insert(0, IntRow(i, i));
  ASSERT_GE(Check().Depth, 2);
  const int32_t pages = Index->NextNumber();
  // As in a transaction: nothing is written before the end, so the
  // savepoint can be rolled back.
  Index->SetWriteBehavior(wbNever);
  Index->BeginSavepoint(7);
  for (int32_t i = 2001; i <= 6000; ++i) Insert(0, IntRow(i, i));
  ASSERT_GE(Check().Depth, 3);
  for (int32_t i = 5000; i <= 5100; ++i) Delete(0, IntRow(i, i));
  for (int32_t i = 1; i <= 100; ++i) Delete(0, IntRow(i, i));
  Index->RollbackSavepoint(7);
  EXPECT_EQ(Index->NextNumber(), pages);
  // Forward and backward runs, and one more step into the rolled back
  // range's place.
  for (int32_t i = 1; i <= 300; ++i) Delete(0, IntRow(i, i));
  for (int32_t i = 2000; i >= 1701; --i) Delete(0, IntRow(i, i));
  EXPECT_EQ(ErrorCodeOf([&] { Delete(0, IntRow(5001, 5001)); }), 601);
  EXPECT_EQ(Index->NextNumber(), pages);
  Check();
  ExpectNoPageLost();
  ExpectVerified(*Table, *Index);
  for (int32_t i = 1; i <= 6000; ++i)
    EXPECT_EQ(Navs[0]->Verify(Keys[0]->Key(IntRow(i, i)), i), i > 300 && i < 1701) << "row " << i;
}

// Savepoint levels over pages that already hold changes of the transaction:
// an insert or delete records its page from the entry it changes on, later
// changes further down the same page add to that record, a split or merge
// (or a page emptied and freed) completes it, and a level released into its parent gives the parent the
// bytes it lacks. Each level rolled back leaves both trees, their counts,
// every key and the free list exactly as they were when it began, and the
// pages and their entries as a walk sees them then.
TEST_F(IndexTreeTest, SavepointsOverChangedPagesPutBackExactlyWhatTheyChanged) {
  Table->AddIndex(u"PK", ZQBIndexTypePrimaryKey, {ColInt});
  Table->AddIndex(u"ByText", ZQBIndexTypeIndex, {ColText});
  Open();
  auto row = [](int32_t I) {
    TRow r = IntRow(I, I);
    r.Text = u"k" + IntToString(I % 37 + 1000);
    return r;
  };
  auto insert = [&](int32_t I) {
    Insert(0, row(I));
    Insert(1, row(I));
  };
  auto remove = [&](int32_t I) {
    Delete(0, row(I));
    Delete(1, row(I));
  };
  // Even keys first, so that odd ones land inside pages; nothing is
  // written, every page stays changed.
  Index->SetWriteBehavior(wbNever);
  for (int32_t i = 2; i <= 3000; i += 2) insert(i);
  ASSERT_GE(Check(0).Depth, 2);
  struct TState {
    std::vector<std::pair<std::u16string, int32_t>> Walk0, Walk1;
    int32_t NextNumber, Root, ExternalKeys, ExternalPages, InternalKeys;
    std::set<int32_t> Free;
    bool operator==(const TState&) const = default;
  };
  auto state = [&] {
    return TState{Walk(0), Walk(1), Index->NextNumber(), Index->RootNumber(),
                  Index->ExternalKeys(), Index->ExternalPages(), Index->InternalKeys(),
                  FreePages(*Index)};
  };
  // (Verification reads the file, which holds nothing of it yet: that
  // comes after the commit below.)
  auto expectWhole = [&] {
    Check(0);
    Check(1);
    ExpectNoPageLost();
  };
  const TState before = state();

  // One level: inserts at the end, in the middle (a later one further down
  // the same page), deletes, and enough inserts into one place to split.
  Index->BeginSavepoint(1);
  insert(3001);
  insert(1501);
  insert(1499);
  insert(3);
  remove(1000);
  remove(2);
  for (int32_t i = 2001; i <= 2199; i += 2) insert(i);
  for (int32_t i = 1701; i <= 1799; i += 2) remove(i - 1);
  // Whole pages emptied and merged.
  for (int32_t i = 300; i <= 900; i += 2) remove(i);
  expectWhole();
  Index->RollbackSavepoint(1);
  EXPECT_TRUE(state() == before);
  expectWhole();

  // Nested: the inner level changes a page further down than the outer one
  // did; released into the outer level, the outer rollback still puts the
  // page back whole.
  Index->BeginSavepoint(2);
  insert(2999);  // near the end of its page
  Index->BeginSavepoint(3);
  insert(2901);  // further down the same pages
  remove(2800);
  Index->ReleaseSavepoint(3, 2);
  insert(2951);
  Index->RollbackSavepoint(2);
  EXPECT_TRUE(state() == before);
  expectWhole();

  // A level kept: its changes stay, and the next level rolls back to them.
  Index->BeginSavepoint(4);
  insert(11);
  remove(12);
  Index->ReleaseSavepoint(4, 0);
  const TState kept = state();
  Index->BeginSavepoint(5);
  insert(13);
  remove(14);
  insert(15);
  Index->RollbackSavepoint(5);
  EXPECT_TRUE(state() == kept);
  expectWhole();
  for (int32_t i = 2; i <= 3000; i += 2)
    EXPECT_EQ(Navs[0]->Verify(Keys[0]->Key(row(i)), i), i != 12) << "row " << i;
  EXPECT_TRUE(Navs[0]->Verify(Keys[0]->Key(row(11)), 11));
  EXPECT_FALSE(Navs[0]->Verify(Keys[0]->Key(row(13)), 13));
  Index->Commit(false, false);
  EXPECT_TRUE(state() == kept);
  ExpectVerified(*Table, *Index);
}

TEST_F(IndexTreeTest, LeafSplitsLinkBothWays) {
  Table->AddIndex(u"PK", ZQBIndexTypePrimaryKey, {ColInt});
  Open();
  // Ascending, descending and interleaved inserts split at the end, at the
  // front and in the middle of the chain; the walk checks the links.
  for (int32_t i = 0; i < 400; ++i) Insert(0, IntRow(1000 + i, 1 + i));
  for (int32_t i = 0; i < 400; ++i) Insert(0, IntRow(999 - i, 401 + i));
  for (int32_t i = 0; i < 400; ++i) Insert(0, IntRow(20000 + (i % 2 ? i : -i) * 3, 801 + i));
  TTreeFacts facts = Check();
  EXPECT_EQ(facts.ExternalKeys, 1200);
  EXPECT_GT(facts.Leaves.size(), 20u);
  ExpectNoPageLost();
  ExpectVerified(*Table, *Index);
}

// Inserts into an index whose keys repeat, each placed by the descent's
// own leaf search: a new key before, between and after the others, and a
// known key's row before, between and after its rows, over trees of several
// levels and keys whose rows fill several leaves.
struct TRepeatedKeysCase {
  const char* Name;
  // The (key, row ID) of the I-th of Count inserts.
  std::pair<int32_t, int32_t> (*Entry)(int32_t I, int32_t Count);
};

void PrintTo(const TRepeatedKeysCase& Case, std::ostream* Out) { *Out << Case.Name; }

class RepeatedKeysInsertTest : public IndexTreeTest,
                               public ::testing::WithParamInterface<TRepeatedKeysCase> {};

TEST_P(RepeatedKeysInsertTest, EveryEntryLandsInKeyAndRowOrder) {
  Table->AddIndex(u"ByInt", ZQBIndexTypeIndex, {ColInt});
  Open();
  constexpr int32_t Count = 3000;
  std::set<std::pair<int32_t, int32_t>> model;
  std::vector<TRow> rows;
  for (int32_t i = 0; i < Count; ++i) {
    const auto [key, rowID] = GetParam().Entry(i, Count);
    rows.push_back(IntRow(key, rowID));
    Insert(0, rows.back());
    ASSERT_TRUE(model.emplace(key, rowID).second) << "the case repeats an entry";
  }
  TTreeFacts facts = Check();
  EXPECT_EQ(facts.ExternalKeys, Count);
  EXPECT_GT(facts.Leaves.size(), 3u);
  ExpectNoPageLost();
  ExpectVerified(*Table, *Index);
  std::vector<std::pair<std::u16string, int32_t>> expected;
  for (const auto& [key, rowID] : model) expected.emplace_back(IntToString(key), rowID);
  EXPECT_EQ(Walk(0), expected);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(Walk(0, true), expected);
  for (const TRow& row : rows) EXPECT_TRUE(Navs[0]->Verify(Keys[0]->Key(row), row.Number));
  // An entry already there (the first, a middle and the last inserted) is
  // refused, naming the index, and the tree stays as it was.
  for (const TRow& row : {rows.front(), rows[size_t(Count / 2)], rows.back()}) {
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { Insert(0, row); }, &message), 601) << *row.Int << " " << row.RowID;
    EXPECT_NE(message.find(u"ByInt"), std::u16string::npos);
  }
  EXPECT_EQ(Check().ExternalKeys, Count);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(Walk(0), expected);
}

INSTANTIATE_TEST_SUITE_P(
    IndexTree, RepeatedKeysInsertTest,
    ::testing::Values(
        // Each key new and past every other: the end of the last leaf.
        TRepeatedKeysCase{"NewKeysAscending", [](int32_t I, int32_t) { return std::pair{I, I + 1}; }},
        // Each key new and before every other: the front of the first leaf.
        TRepeatedKeysCase{"NewKeysDescending",
                          [](int32_t I, int32_t N) { return std::pair{N - I, I + 1}; }},
        // One key: its rows in the order of a stride through the row IDs,
        // each one before, between or after the rows already there.
        TRepeatedKeysCase{"OneKeyRowsInterleaved",
                          [](int32_t I, int32_t N) { return std::pair{7, (I * 1327) % N + 1}; }},
        // One key's rows arriving from the highest row ID down.
        TRepeatedKeysCase{"OneKeyRowsDescending",
                          [](int32_t I, int32_t N) { return std::pair{7, N - I}; }},
        // A few keys, each with rows on both sides of the ones it holds, and
        // new keys between known ones.
        TRepeatedKeysCase{"FewKeysRowsInterleaved",
                          [](int32_t I, int32_t N) {
                            const int32_t rowID = (I * 1327) % N + 1;
                            return std::pair{(rowID * 31) % 13 * 2 + (I < N / 2 ? 0 : 1), rowID};
                          }}),
    [](const ::testing::TestParamInfo<TRepeatedKeysCase>& Info) {
      return std::string(Info.param.Name);
    });

TEST_F(IndexTreeTest, AnInsertAtItsProbeLandsWhereItsOwnDescentWould) {
  Table->AddIndex(u"PK", ZQBIndexTypePrimaryKey, {ColInt});
  Open();
  TZQBIndexNavigator& nav = *Navs[0];
  bool changes = false;
  // Keys in a shuffled order: splits at every place of the chain and of the
  // levels above it, each key probed first, then inserted where the probe
  // ended.
  std::vector<int32_t> values;
  for (int32_t i = 1; i <= 3000; ++i) values.push_back(i * 7);
  std::mt19937 random(51);
  std::shuffle(values.begin(), values.end(), random);
  int32_t number = 0;
  for (int32_t value : values) {
    ++number;
    const TRow row = IntRow(value, number);
    EXPECT_NE(nav.ProbeInsert(Keys[0]->Key(row), changes), 0) << value;
    EXPECT_FALSE(changes);
    nav.InsertAtProbe(Keys[0]->Key(row), row.Number);
  }
  TTreeFacts facts = Check();
  EXPECT_EQ(facts.ExternalKeys, 3000);
  EXPECT_GE(facts.Depth, 3);
  ExpectNoPageLost();
  ExpectVerified(*Table, *Index);
  // A key in the tree is what the probe answers 0 for.
  EXPECT_EQ(nav.ProbeInsert(Keys[0]->Key(IntRow(7 * 1500, 1)), changes), 0);
  // The tree changes between a probe and its insert (other keys go in,
  // splitting the probed leaf and its parents): the insert descends again.
  const TRow late = IntRow(7 * 1500 + 3, 9000);
  EXPECT_NE(nav.ProbeInsert(Keys[0]->Key(late), changes), 0);
  int32_t added = 0;
  for (int32_t k = 1; added < 400; ++k) {
    if (k % 7 == 0 || k % 7 == 3) continue;  // keys in the tree, and the probed one
    ++added;
    Insert(0, IntRow(7 * 1500 + (k % 2 ? k : -k), 9000 + added));
  }
  nav.InsertAtProbe(Keys[0]->Key(late), late.Number);
  facts = Check();
  EXPECT_EQ(facts.ExternalKeys, 3401);
  ExpectNoPageLost();
  ExpectVerified(*Table, *Index);
  EXPECT_TRUE(nav.Verify(Keys[0]->Key(late), late.Number));
  // A probe whose insert never came leaves the next plain insert alone.
  EXPECT_NE(nav.ProbeInsert(Keys[0]->Key(IntRow(1, 9999)), changes), 0);
  Insert(0, IntRow(2, 10000));
  nav.InsertAtProbe(Keys[0]->Key(IntRow(3, 10001)), 10001);
  Check();
  ExpectVerified(*Table, *Index);
  EXPECT_TRUE(nav.Verify(Keys[0]->Key(IntRow(3, 10001)), 10001));
  EXPECT_FALSE(nav.Verify(Keys[0]->Key(IntRow(1, 9999)), 9999));
}

// The entries of a leaf as (value, row number).
std::vector<std::pair<int32_t, int32_t>> LeafEntries(TZQBIndexManager& Index, int32_t Number,
                                                     TZQBIndexDefinition* Definition,
                                                     int32_t CharSet) {
  std::vector<std::pair<int32_t, int32_t>> entries;
  TZQBIndexPage* page = Index.GetPage(Number);
  TZQBIndexKey key(CharSet, Definition);
  key.SetIndexPage(page);
  key.First();
  do entries.emplace_back(key.Items(0)->AsInteger(), key.Number());
  while (key.Next());
  key.SetIndexPage(nullptr);
  Index.PutPage(page);
  return entries;
}

TEST_F(IndexTreeTest, AnUnderflowedLeafMergesIntoItsLeftNeighbour) {
  Table->AddIndex(u"PK", ZQBIndexTypePrimaryKey, {ColInt});
  Open();
  // Ascending inserts leave the leaves half full.
  for (int32_t i = 1; i <= 400; ++i) Insert(0, IntRow(i * 100, i));
  TTreeFacts before = Check();
  ASSERT_GE(before.Leaves.size(), 4u);
  TZQBIndexPage* probe = Index->GetPage(before.Leaves[1]);
  const int32_t minKeys = probe->MinKeyCount();
  Index->PutPage(probe);
  TZQBIndexDefinition* pk = Table->Indexes[0].get();
  // The second leaf down to the minimum (not underflowed: it stays) ...
  auto second = LeafEntries(*Index, before.Leaves[1], pk, CharSet());
  while (int32_t(second.size()) > minKeys) {
    Delete(0, IntRow(second.back().first, second.back().second));
    second.pop_back();
  }
  EXPECT_EQ(Check().Leaves, before.Leaves);
  // ... then the third one below it, down to a quarter: it stays as it is
  // (a leaf near the minimum does not read its neighbour) ...
  probe = Index->GetPage(before.Leaves[2]);
  const int32_t mergeKeys = probe->MergeKeyCount();
  Index->PutPage(probe);
  ASSERT_LT(mergeKeys, minKeys);
  auto third = LeafEntries(*Index, before.Leaves[2], pk, CharSet());
  while (int32_t(third.size()) > mergeKeys) {
    Delete(0, IntRow(third.back().first, third.back().second));
    third.pop_back();
  }
  {
    TTreeFacts kept = Check();
    EXPECT_EQ(kept.Leaves, before.Leaves);
    EXPECT_EQ(kept.ExternalPages, before.ExternalPages);
    probe = Index->GetPage(before.Leaves[2]);
    EXPECT_TRUE(probe->Underflowed());
    EXPECT_FALSE(probe->MergeWanted());
    Index->PutPage(probe);
    ExpectVerified(*Table, *Index);
  }
  // ... and below a quarter it joins the second.
  Delete(0, IntRow(third.back().first, third.back().second));
  third.pop_back();
  TTreeFacts after = Check();
  EXPECT_EQ(after.ExternalPages, before.ExternalPages - 1);
  EXPECT_EQ(std::count(after.Leaves.begin(), after.Leaves.end(), before.Leaves[2]), 0);
  EXPECT_EQ(after.Leaves[1], before.Leaves[1]);
  auto merged = LeafEntries(*Index, before.Leaves[1], pk, CharSet());
  auto expected = second;
  expected.insert(expected.end(), third.begin(), third.end());
  EXPECT_EQ(merged, expected);
  // The freed leaf is the head of the free list.
  EXPECT_EQ(Index->NextFreeNumber(), before.Leaves[2]);
  ExpectNoPageLost();
  ExpectVerified(*Table, *Index);
}

TEST_F(IndexTreeTest, AnUnderflowedLeafStaysWhenItsLeftNeighbourIsTooFull) {
  Table->AddIndex(u"PK", ZQBIndexTypePrimaryKey, {ColInt});
  Open();
  // Ascending inserts leave every leaf but the last half full; fill the
  // first leaf up with keys below it so that it cannot take its neighbour.
  for (int32_t i = 1; i <= 200; ++i) Insert(0, IntRow(i * 100, i));
  TTreeFacts facts = Check();
  ASSERT_GE(facts.Leaves.size(), 3u);
  TZQBIndexPage* first = Index->GetPage(facts.Leaves[0]);
  const int32_t maxKeys = first->MaxKeyCount();
  int32_t room = maxKeys - first->KeyCount();
  Index->PutPage(first);
  for (int32_t i = 0; i < room; ++i) Insert(0, IntRow(101 + i, 1000 + i));
  facts = Check();
  // The second leaf: delete down below a quarter, where a merge is wanted.
  TZQBIndexPage* second = Index->GetPage(facts.Leaves[1]);
  TZQBIndexKey key(CharSet(), Table->Indexes[0].get());
  key.SetIndexPage(second);
  std::vector<std::pair<int32_t, int32_t>> entries;
  key.First();
  do entries.emplace_back(key.Items(0)->AsInteger(), key.Number());
  while (key.Next());
  key.SetIndexPage(nullptr);
  const int32_t mergeKeys = second->MergeKeyCount();
  Index->PutPage(second);
  for (size_t i = 0; int32_t(entries.size() - i) >= mergeKeys; ++i)
    Delete(0, IntRow(entries[entries.size() - 1 - i].first, entries[entries.size() - 1 - i].second));
  TTreeFacts after = Check();
  ASSERT_GE(after.Leaves.size(), 2u);
  EXPECT_EQ(after.Leaves[1], facts.Leaves[1]);
  TZQBIndexPage* page = Index->GetPage(after.Leaves[1]);
  EXPECT_TRUE(page->MergeWanted());
  Index->PutPage(page);
  ExpectVerified(*Table, *Index);
}

// Removals at both ends of the leaf chain and inside it, in trees of
// unique, descending and repeating keys, down to one leaf and to none: after
// every phase the tree is sound, no page is lost, it walks both ways to
// exactly the entries left, each of them is found, and verification is
// clean. Only a leaf below a quarter merges; the first leaf, which has no
// left neighbour, empties in place.
class IndexRemovalTest : public IndexTreeTest {
 protected:
  struct TCase {
    int32_t Type;
    bool Descending;
    int32_t Repeat;  // rows per key value
    // Each removal follows a search of its key by another navigator with
    // the manager noting found paths, as a change of one row by its key
    // does: the removal takes the search's path. Every other search only
    // finds the row number (FindRowNumber), as a cursor's key search does.
    bool Searched = false;
  };
  // The removal of Row's entry; Searched: after a search of its key values.
  void Remove(const TRow& Row, bool Searched) {
    if (!Searched) {
      Delete(0, Row);
      return;
    }
    if (!Searcher) Searcher = std::make_unique<TZQBIndexNavigator>(Index.get(), 0);
    Index->SetNoteFoundPaths(true);
    bool changes = false;
    if (++Searches % 2 == 0) {
      // A repeated key's first row is found, not necessarily Row's.
      const int32_t number = Searcher->FindRowNumber(Keys[0]->Key(Row), changes);
      EXPECT_GT(number, 0);
      if (Table->Indexes[0]->UniqueKeys()) EXPECT_EQ(number, Row.Number);
    } else {
      EXPECT_EQ(Searcher->Search(Keys[0]->Key(Row), 0, false, changes), 0);
    }
    EXPECT_FALSE(changes);
    Delete(0, Row);
    Index->SetNoteFoundPaths(false);
  }
  int32_t Searches = 0;
  void TearDown() override {
    Searcher.reset();
    IndexTreeTest::TearDown();
  }
  std::unique_ptr<TZQBIndexNavigator> Searcher;
  void Run(const TCase& c) {
    Table->AddIndex(u"I", c.Type, {ColInt}, {c.Descending});
    Open();
    // Key order of the index (descending keys walk from the largest value).
    std::vector<TRow> rows;
    for (int32_t i = 1; i <= 1200; ++i) rows.push_back(IntRow(1 + (i - 1) / c.Repeat, i));
    auto ordered = [&](std::vector<TRow> Left) {
      std::sort(Left.begin(), Left.end(), [&](const TRow& A, const TRow& B) {
        if (*A.Int != *B.Int) return c.Descending ? *A.Int > *B.Int : *A.Int < *B.Int;
        return A.RowID < B.RowID;
      });
      std::vector<std::pair<std::u16string, int32_t>> out;
      // A primary key's entries hold no row ID.
      const bool rowIDs = c.Type != ZQBIndexTypePrimaryKey;
      for (const TRow& row : Left) out.emplace_back(IntToString(*row.Int), rowIDs ? row.RowID : 0);
      return out;
    };
    // Inserted in key order: every leaf but the last stands near the minimum.
    std::vector<TRow> inserted = rows;
    if (c.Descending) std::reverse(inserted.begin(), inserted.end());
    for (const TRow& row : inserted) Insert(0, row);
    std::vector<TRow> left = rows;
    auto checkPhase = [&](const char* Phase) {
      SCOPED_TRACE(Phase);
      Check();
      ExpectNoPageLost();
      const auto expected = ordered(left);
      EXPECT_EQ(Walk(0), expected);
      auto backward = Walk(0, true);
      std::reverse(backward.begin(), backward.end());
      EXPECT_EQ(backward, expected);
      for (const TRow& row : left) EXPECT_TRUE(Navs[0]->Verify(Keys[0]->Key(row), row.Number));
      ExpectVerified(*Table, *Index);
    };
    auto removeWhere = [&](auto Pick, int32_t Count) {
      std::vector<TRow> order = left;
      std::sort(order.begin(), order.end(), [&](const TRow& A, const TRow& B) {
        if (*A.Int != *B.Int) return c.Descending ? *A.Int > *B.Int : *A.Int < *B.Int;
        return A.RowID < B.RowID;
      });
      std::vector<TRow> gone = Pick(order, Count);
      for (const TRow& row : gone) {
        Remove(row, c.Searched);
        left.erase(std::find_if(left.begin(), left.end(),
                                [&](const TRow& R) { return R.RowID == row.RowID; }));
      }
    };
    checkPhase("loaded");
    const int32_t leaves = int32_t(Check().Leaves.size());
    ASSERT_GE(leaves, 6);
    // The first entries of the chain: the first leaf empties without a
    // neighbour to join and leaves the chain.
    removeWhere(
        [](std::vector<TRow>& O, int32_t N) { return std::vector<TRow>(O.begin(), O.begin() + N); },
        150);
    checkPhase("head");
    // The last entries: the last leaf shrinks below a quarter and joins its
    // left neighbour.
    removeWhere(
        [](std::vector<TRow>& O, int32_t N) { return std::vector<TRow>(O.end() - N, O.end()); },
        150);
    checkPhase("tail");
    // Every other entry of the middle: leaves stay between a quarter and
    // half full, none is merged.
    {
      const int32_t pagesBefore = Index->ExternalPages();
      removeWhere(
          [](std::vector<TRow>& O, int32_t N) {
            std::vector<TRow> out;
            for (int32_t i = 0; i < int32_t(O.size()) && int32_t(out.size()) < N; i += 4)
              out.push_back(O[size_t(i)]);
            return out;
          },
          120);
      checkPhase("sparse");
      EXPECT_EQ(Index->ExternalPages(), pagesBefore);
    }
    // Random removals down to a few rows in one leaf, then none.
    std::mt19937 random(11);
    while (left.size() > 5) {
      removeWhere(
          [&](std::vector<TRow>& O, int32_t N) {
            std::vector<TRow> out;
            std::sample(O.begin(), O.end(), std::back_inserter(out), size_t(N), random);
            return out;
          },
          std::min<int32_t>(int32_t(left.size()) - 5, 200));
      checkPhase("random");
    }
    EXPECT_EQ(Check().Leaves.size(), 1u);
    removeWhere(
        [](std::vector<TRow>& O, int32_t N) { return std::vector<TRow>(O.begin(), O.begin() + N); },
        5);
    EXPECT_EQ(Index->RootNumber(), 0);
    checkPhase("empty");
    // An emptied tree takes entries again.
    for (int32_t i = 0; i < 3; ++i) {
      left.push_back(rows[size_t(i)]);
      Insert(0, rows[size_t(i)]);
    }
    checkPhase("refilled");
  }
};

TEST_F(IndexRemovalTest, UniqueKeys) { Run({ZQBIndexTypePrimaryKey, false, 1}); }
TEST_F(IndexRemovalTest, DescendingKeys) { Run({ZQBIndexTypeUnique, true, 1}); }
TEST_F(IndexRemovalTest, RepeatedKeys) { Run({ZQBIndexTypeIndex, false, 7}); }
TEST_F(IndexRemovalTest, DescendingRepeatedKeys) { Run({ZQBIndexTypeIndex, true, 3}); }
TEST_F(IndexRemovalTest, SearchedUniqueKeys) { Run({ZQBIndexTypePrimaryKey, false, 1, true}); }
TEST_F(IndexRemovalTest, SearchedDescendingKeys) { Run({ZQBIndexTypeUnique, true, 1, true}); }
TEST_F(IndexRemovalTest, SearchedRepeatedKeys) { Run({ZQBIndexTypeIndex, false, 7, true}); }
TEST_F(IndexRemovalTest, SearchedDescendingRepeatedKeys) { Run({ZQBIndexTypeIndex, true, 3, true}); }

// A removal after a search of its key under the column's collation (the
// search's text in another case than the entry's), and after searches whose
// paths a change of the tree made stale before the removal came: each
// removes exactly its own entry.
TEST_F(IndexRemovalTest, SearchedCollatedKeysAndStalePaths) {
  Table->AddIndex(u"T", ZQBIndexTypeUnique, {ColText}, {false});
  Open();
  Searcher = std::make_unique<TZQBIndexNavigator>(Index.get(), 0);
  auto textRow = [](int32_t Value, int32_t RowID, bool Upper) {
    TRow row;
    std::u16string text = u"key" + IntToString(10000 + Value);
    if (Upper) std::transform(text.begin(), text.end(), text.begin(), [](char16_t C) {
      return C >= u'a' && C <= u'z' ? char16_t(C - 32) : C;
    });
    row.Text = text;
    row.RowID = RowID;
    row.Number = RowID;
    return row;
  };
  std::vector<int32_t> left;
  for (int32_t i = 1; i <= 900; ++i) {
    Insert(0, textRow(i, i, false));
    left.push_back(i);
  }
  ASSERT_GE(Check().Leaves.size(), 4u);
  std::mt19937 random(5);
  int32_t next = 901;
  for (int32_t round = 0; round < 700; ++round) {
    const size_t at = size_t(random() % left.size());
    const int32_t value = left[at];
    Index->SetNoteFoundPaths(true);
    bool changes = false;
    // Upper case finds the lower-case entry under the ignore-case collation;
    // every other search only finds its row number.
    if (round % 2 == 0)
      ASSERT_EQ(Searcher->Search(Keys[0]->Key(textRow(value, value, true)), 0, false, changes), 0);
    else
      ASSERT_EQ(Searcher->FindRowNumber(Keys[0]->Key(textRow(value, value, true)), changes), value);
    // Every third removal meets a tree changed since its search: a new
    // entry, or the removal of another.
    if (round % 3 == 1) {
      Insert(0, textRow(next, next, false));
      left.push_back(next++);
    } else if (round % 3 == 2 && left.size() > 2) {
      const size_t other = (at + 1) % left.size();
      Delete(0, textRow(left[other], left[other], false));
      left.erase(left.begin() + std::ptrdiff_t(other));
    }
    const auto found = std::find(left.begin(), left.end(), value);
    ASSERT_NE(found, left.end());
    Delete(0, textRow(value, value, false));
    left.erase(found);
    Index->SetNoteFoundPaths(false);
    if (round % 100 == 99) {
      Check();
      ExpectNoPageLost();
      for (int32_t v : left) ASSERT_TRUE(Navs[0]->Verify(Keys[0]->Key(textRow(v, v, false)), v));
      ExpectVerified(*Table, *Index);
    }
  }
  EXPECT_EQ(int32_t(Walk(0).size()), int32_t(left.size()));
  Check();
  ExpectNoPageLost();
  ExpectVerified(*Table, *Index);
}

// Searches of single-number keys (INTEGER and BIGINT, both directions, one
// row a key or several, NULLs among them and the type's extremes): every
// stored value is found on its key's first row, and FindRowNumber names
// that row; every value between two stored ones lands on the next entry in
// index order, where FindRowNumber finds nothing. FindRowNumber leaves the
// navigator reset, whatever it stood on before.
struct TNumberSearchCase {
  const char* Name;
  int32_t Column;  // ColInt or ColBig
  int32_t Type;
  bool Descending;
  int32_t Repeat;  // rows per value
};

void PrintTo(const TNumberSearchCase& Case, std::ostream* Out) { *Out << Case.Name; }

class NumberKeySearchTest : public IndexTreeTest,
                            public ::testing::WithParamInterface<TNumberSearchCase> {};

TEST_P(NumberKeySearchTest, FindsEveryValueAndNothingBetween) {
  const TNumberSearchCase& c = GetParam();
  const bool big = c.Column == ColBig;
  Table->AddIndex(u"N", c.Type, {c.Column}, {c.Descending});
  Open();
  const bool nulls = c.Type != ZQBIndexTypePrimaryKey;
  // Stored values: a spread around zero three apart, and the extremes.
  std::vector<int64_t> values;
  for (int64_t v = -600; v <= 600; v += 3) values.push_back(big ? v * 1000000007LL : v);
  if (big) {
    values.push_back(std::numeric_limits<int64_t>::min());
    values.push_back(std::numeric_limits<int64_t>::max());
  } else {
    values.push_back(std::numeric_limits<int32_t>::min());
    values.push_back(std::numeric_limits<int32_t>::max());
  }
  auto row = [&](std::optional<int64_t> Value, int32_t RowID) {
    TRow r;
    if (Value) {
      if (big)
        r.Big = *Value;
      else
        r.Int = int32_t(*Value);
    }
    r.RowID = RowID;
    r.Number = RowID;
    return r;
  };
  // The first row ID of each value (its rows follow it), in a shuffled
  // insert order.
  std::vector<TRow> rows;
  std::map<int64_t, int32_t> firstRow;
  int32_t rowID = 1;
  for (int64_t v : values) {
    firstRow[v] = rowID;
    for (int32_t k = 0; k < c.Repeat; ++k) rows.push_back(row(v, rowID++));
  }
  const int32_t firstNull = rowID;
  if (nulls)
    for (int32_t k = 0; k < 2 * c.Repeat; ++k) rows.push_back(row(std::nullopt, rowID++));
  std::mt19937 random(3);
  std::shuffle(rows.begin(), rows.end(), random);
  for (const TRow& r : rows) Insert(0, r);
  ASSERT_GE(Check().Leaves.size(), 6u);
  ExpectVerified(*Table, *Index);
  TZQBIndexNavigator& nav = *Navs[0];
  TZQBIndexNavigator finder(Index.get(), 0);
  bool changes = false;
  auto landedOn = [&]() -> std::optional<int64_t> {
    TZQBValue* v = nav.Key()->Items(0);
    if (v->Null()) return std::nullopt;
    return v->AsLargeInt();
  };
  // The index order of the stored values (NULL first, then by number, the
  // other way when descending).
  std::vector<int64_t> order(values);
  std::sort(order.begin(), order.end());
  if (c.Descending) std::reverse(order.begin(), order.end());
  for (int64_t v : values) {
    SCOPED_TRACE(v);
    TRow probe = row(v, 0);
    ASSERT_EQ(nav.Search(Keys[0]->Key(probe), 0, false, changes), 0);
    EXPECT_EQ(landedOn(), std::optional<int64_t>(v));
    EXPECT_EQ(nav.GetRowNumber(), firstRow[v]);
    // Stand on another entry first: the finder is reset after.
    finder.First(changes);
    EXPECT_EQ(finder.FindRowNumber(Keys[0]->Key(probe), changes), firstRow[v]);
    EXPECT_FALSE(changes);
    EXPECT_EQ(finder.Page()->KeyCount(), 0);
    EXPECT_EQ(finder.GetRowNumber(), 0);
  }
  for (size_t i = 0; i + 1 < order.size(); ++i) {
    // A value strictly between two neighbours in index order.
    const int64_t a = order[i];
    const int64_t b = order[i + 1];
    const int64_t between = a + (b - a) / 2;
    if (between == a || between == b) continue;
    SCOPED_TRACE(between);
    TRow probe = row(between, 0);
    EXPECT_NE(nav.Search(Keys[0]->Key(probe), 0, false, changes), 0);
    EXPECT_EQ(landedOn(), std::optional<int64_t>(b));
    EXPECT_EQ(finder.FindRowNumber(Keys[0]->Key(probe), changes), 0);
    EXPECT_EQ(finder.Page()->KeyCount(), 0);
  }
  if (nulls) {
    // NULL is searched as a value: its first row is found.
    TRow probe = row(std::nullopt, 0);
    EXPECT_EQ(nav.Search(Keys[0]->Key(probe), 0, false, changes), 0);
    EXPECT_EQ(landedOn(), std::nullopt);
    EXPECT_EQ(finder.FindRowNumber(Keys[0]->Key(probe), changes), firstNull);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NumberKeySearchTest,
    ::testing::Values(TNumberSearchCase{"IntPrimary", ColInt, ZQBIndexTypePrimaryKey, false, 1},
                      TNumberSearchCase{"IntPrimaryDesc", ColInt, ZQBIndexTypePrimaryKey, true, 1},
                      TNumberSearchCase{"IntRepeated", ColInt, ZQBIndexTypeIndex, false, 3},
                      TNumberSearchCase{"IntRepeatedDesc", ColInt, ZQBIndexTypeIndex, true, 3},
                      TNumberSearchCase{"BigPrimary", ColBig, ZQBIndexTypePrimaryKey, false, 1},
                      TNumberSearchCase{"BigPrimaryDesc", ColBig, ZQBIndexTypePrimaryKey, true, 1},
                      TNumberSearchCase{"BigUniqueDesc", ColBig, ZQBIndexTypeUnique, true, 1},
                      TNumberSearchCase{"BigRepeated", ColBig, ZQBIndexTypeIndex, false, 2}),
    [](const ::testing::TestParamInfo<TNumberSearchCase>& Info) { return Info.param.Name; });

TEST_F(IndexTreeTest, OneKeysRowsSplitAcrossLeavesAndMergeBack) {
  Table->AddIndex(u"ByDbl", ZQBIndexTypeIndex, {ColDbl});
  Open();
  // 300 rows of NaN, 300 NULL, 300 of 1.5: each key's rows fill several
  // leaves.
  std::vector<TRow> rows;
  for (int32_t i = 1; i <= 900; ++i) {
    TRow row;
    row.RowID = (i * 7919) % 100000;
    row.Number = i;
    if (i % 3 == 0) row.Dbl = std::numeric_limits<double>::quiet_NaN();
    if (i % 3 == 1) row.Dbl = 1.5;
    rows.push_back(row);
    Insert(0, row);
  }
  TTreeFacts facts = Check();
  ExpectNoPageLost();
  ExpectVerified(*Table, *Index);
  // Some leaf ends with the key that heads the next one.
  int32_t shared = 0;
  for (size_t i = 0; i + 1 < facts.Leaves.size(); ++i) {
    TZQBIndexPage* a = Index->GetPage(facts.Leaves[i]);
    TZQBIndexPage* b = Index->GetPage(facts.Leaves[i + 1]);
    TZQBIndexKey ka(CharSet(), Table->Indexes[0].get()), kb(CharSet(), Table->Indexes[0].get());
    ka.SetIndexPage(a);
    ka.Last();
    kb.SetIndexPage(b);
    kb.First();
    if (ka.Compare(&kb, 0, false) == 0) ++shared;
    ka.SetIndexPage(nullptr);
    kb.SetIndexPage(nullptr);
    Index->PutPage(b);
    Index->PutPage(a);
  }
  EXPECT_GT(shared, 3);
  // Order: NULL first, then 1.5, then NaN (after every number).
  const auto walk = Walk(0);
  ASSERT_EQ(walk.size(), 900u);
  EXPECT_EQ(walk.front().first, u"NULL");
  EXPECT_EQ(walk[300].first, u"1.5");
  EXPECT_EQ(walk[600].first, walk.back().first);
  EXPECT_NE(walk.back().first, u"1.5");
  // Every entry is found, NaN included, and each deletes.
  for (const TRow& row : rows) EXPECT_TRUE(Navs[0]->Verify(Keys[0]->Key(row), row.Number));
  std::mt19937 random(7);
  std::shuffle(rows.begin(), rows.end(), random);
  for (size_t i = 0; i < rows.size(); ++i) {
    Delete(0, rows[i]);
    if (i % 150 == 0) {
      Check();
      ExpectNoPageLost();
    }
  }
  EXPECT_EQ(Index->RootNumber(), 0);
  ExpectNoPageLost();
}

TEST_F(IndexTreeTest, WriteErrorsAndTextIndexes) {
  Table->AddIndex(u"PK", ZQBIndexTypePrimaryKey, {ColInt});
  Table->AddIndex(u"Words", ZQBIndexTypeTextIndex, {ColText});
  Open();
  Insert(0, IntRow(1, 1));
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { Insert(0, IntRow(1, 2)); }, &message), 601);
  EXPECT_EQ(U8(message), "The table T1 is corrupt (The index PK contains duplicate keys)");
  EXPECT_EQ(ErrorCodeOf([&] { Delete(0, IntRow(2, 2)); }, &message), 601);
  EXPECT_EQ(U8(message), "The table T1 is corrupt (The index PK is missing a required key)");
  // An empty index is missing every key too.
  Delete(0, IntRow(1, 1));
  EXPECT_EQ(ErrorCodeOf([&] { Delete(0, IntRow(1, 1)); }), 601);
  // Update changes nothing.
  Insert(0, IntRow(3, 3));
  const int32_t counter = Index->UpdateCounter();
  Navs[0]->Update(Keys[0]->Key(IntRow(3, 3)), 3);
  EXPECT_EQ(Index->UpdateCounter(), counter);
  EXPECT_EQ(Index->ExternalKeys(), 1);
  // A text index: a word twice for one row is kept once; a missing word
  // deletes silently.
  TRow word;
  word.Text = u"red";
  word.RowID = 4;
  word.Number = 4;
  Insert(1, word);
  Insert(1, word);
  Index->SetIndexNumber(1);
  EXPECT_EQ(Index->ExternalKeys(), 1);
  TRow missing = word;
  missing.Text = u"blue";
  EXPECT_EQ(ErrorCodeOf([&] { Delete(1, missing); }), 0);
  Delete(1, word);
  EXPECT_EQ(ErrorCodeOf([&] { Delete(1, word); }), 0);
  Index->SetIndexNumber(1);
  EXPECT_EQ(Index->RootNumber(), 0);
}

// ---- Stress -------------------------------------------------------------------------

class IndexStressTest : public IndexTreeTest {
 protected:
  TRow RandomRow(std::mt19937& R, int32_t RowID, int32_t Number, int32_t Int) {
    TRow row;
    row.RowID = RowID;
    row.Number = Number;
    row.Int = Int;
    std::uniform_int_distribution<int32_t> pick(0, 99);
    if (pick(R) >= 5) {
      static const char16_t letters[] = u"abcABCxyzXYZ";
      std::u16string text;
      const int32_t length = pick(R) % 21;
      for (int32_t i = 0; i < length; ++i) text += letters[pick(R) % 12];
      row.Text = text;
    }
    if (pick(R) >= 5) row.Dec = (int64_t(pick(R)) - 50) * 10000 + pick(R) * 100;
    if (pick(R) >= 5)
      row.TS = 63776680200000LL + int64_t(std::uniform_int_distribution<int32_t>(-500000, 500000)(R)) * 60000;
    const int32_t d = pick(R);
    if (d < 10)
      row.Dbl = std::numeric_limits<double>::quiet_NaN();
    else if (d < 15)
      row.Dbl = std::numeric_limits<double>::infinity();
    else if (d < 20)
      row.Dbl = -std::numeric_limits<double>::infinity();
    else if (d < 30)
      row.Dbl = d % 2 ? 0.0 : -0.0;
    else if (d < 90)
      row.Dbl = double(pick(R) - 50) / 8.0;
    if (pick(R) >= 10) {
      const int32_t b = pick(R);
      row.Big = b < 5 ? std::numeric_limits<int64_t>::min()
                      : b < 10 ? std::numeric_limits<int64_t>::max()
                               : int64_t(std::uniform_int_distribution<int32_t>()(R)) * 4096;
    }
    return row;
  }

  // Every check of every index against the rows of the model.
  void CheckAll(const std::map<int32_t, TRow>& Rows) {
    ExpectVerified(*Table, *Index);
    ExpectNoPageLost();
    for (int32_t i = 0; i < int32_t(Table->Indexes.size()); ++i) {
      Index->SetIndexNumber(i);
      EXPECT_EQ(Index->ExternalKeys(), int32_t(Rows.size())) << "index " << i;
      // The navigator's walk in both directions sees every row once.
      std::set<int32_t> forward, backward;
      TZQBIndexNavigator& nav = *Navs[size_t(i)];
      bool changes = false;
      for (bool ok = nav.First(changes); ok; ok = nav.Next(changes))
        EXPECT_TRUE(forward.insert(nav.GetRowNumber()).second);
      for (bool ok = nav.Last(changes); ok; ok = nav.Prior(changes))
        EXPECT_TRUE(backward.insert(nav.GetRowNumber()).second);
      EXPECT_EQ(forward.size(), Rows.size());
      EXPECT_EQ(forward, backward);
      for (const auto& [number, row] : Rows) {
        ASSERT_TRUE(forward.count(number));
        TZQBContainedIndexKeyValues* key = Keys[size_t(i)]->Key(row);
        EXPECT_TRUE(nav.Verify(key, number)) << "index " << i << " row " << number;
        EXPECT_EQ(nav.GotoKey(key, changes), 0);
        EXPECT_EQ(nav.GetRowNumber(), number);
      }
    }
  }
};

TEST_F(IndexStressTest, RandomInsertsAndDeletesKeepEveryTreeSound) {
  Table->AddIndex(u"PK", ZQBIndexTypePrimaryKey, {ColInt});
  Table->AddIndex(u"ByText", ZQBIndexTypeIndex, {ColText, ColDec}, {false, true});
  Table->AddIndex(u"ByDec", ZQBIndexTypeIndex, {ColDec});
  Table->AddIndex(u"ByTime", ZQBIndexTypeIndex, {ColTS, ColBig});
  Table->AddIndex(u"ByDbl", ZQBIndexTypeUnique, {ColDbl});
  // A cache of 512 pages of the 4,000 or so the trees reach.
  Table->MaxIndexBuffer = 512 * 512;
  Open();
  std::mt19937 random(20261215);
  constexpr int32_t RowCount = 10000;
  std::vector<int32_t> ints(RowCount * 2);
  for (int32_t i = 0; i < int32_t(ints.size()); ++i) ints[size_t(i)] = i * 3 - 20000;
  std::shuffle(ints.begin(), ints.end(), random);
  std::map<int32_t, TRow> rows;  // by row number
  int32_t nextRowID = 1;
  int32_t nextInt = 0;
  // The table manager writes the file back after every operation; here
  // every 50 rows.
  int32_t operations = 0;
  auto written = [&] {
    if (++operations % 50 == 0) Index->FlushFile(false);
  };
  auto insertRow = [&](int32_t Number) {
    TRow row = RandomRow(random, nextRowID++, Number, ints[size_t(nextInt++)]);
    for (int32_t i = 0; i < int32_t(Navs.size()); ++i) Insert(i, row);
    rows[Number] = row;
    written();
  };
  auto deleteRow = [&](int32_t Number) {
    const TRow row = rows.at(Number);
    for (int32_t i = 0; i < int32_t(Navs.size()); ++i) Delete(i, row);
    rows.erase(Number);
    written();
  };
  // Phase 1: inserts.
  for (int32_t n = 1; n <= RowCount; ++n) insertRow(n);
  CheckAll(rows);
  for (int32_t i = 0; i < int32_t(Navs.size()); ++i) {
    std::set<int32_t> pages;
    EXPECT_EQ(CheckTree(*Index, i, CharSet(), pages).RootType, ZQBIndexRootPage);
  }
  // Phase 2: a random half deleted.
  std::vector<int32_t> numbers;
  for (const auto& entry : rows) numbers.push_back(entry.first);
  std::shuffle(numbers.begin(), numbers.end(), random);
  for (int32_t i = 0; i < RowCount / 2; ++i) deleteRow(numbers[size_t(i)]);
  CheckAll(rows);
  // Phase 3: inserts and deletes mixed; freed row numbers come back.
  std::vector<int32_t> freeNumbers(numbers.begin(), numbers.begin() + RowCount / 2);
  for (int32_t i = 0; i < RowCount / 2; ++i) {
    if (random() % 3 != 0 || rows.empty()) {
      insertRow(freeNumbers.back());
      freeNumbers.pop_back();
    } else {
      auto it = rows.begin();
      std::advance(it, random() % rows.size());
      freeNumbers.push_back(it->first);
      deleteRow(it->first);
    }
  }
  CheckAll(rows);
  // Phase 4: everything deleted.
  while (!rows.empty()) {
    auto it = rows.begin();
    std::advance(it, random() % rows.size());
    deleteRow(it->first);
  }
  CheckAll(rows);
  for (int32_t i = 0; i < int32_t(Navs.size()); ++i) {
    Index->SetIndexNumber(i);
    EXPECT_EQ(Index->RootNumber(), 0);
    EXPECT_EQ(Index->ExternalPages() + Index->InternalPages(), 0);
  }
  EXPECT_EQ(int32_t(FreePages(*Index).size()), Index->LastNumber());
}

}  // namespace
