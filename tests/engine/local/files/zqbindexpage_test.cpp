// Index pages: entries inserted and deleted in place, searches of every kind
// in leaves and in pages with children, splits (also inside one key's rows),
// merges into the left neighbour, read-ahead, duplicates, and keys of
// several types kept in order (integers, collated text, decimals, time
// stamps, NULLs, NaN).
#include "engine/local/files/zqbindexpage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "engine/foundation/zqbbitmap.h"
#include "engine/foundation/zqbenv.h"
#include "engine/local/files/zqbindexmgr.h"
#include "tests/engine/local/files/zqblocaltest.h"

using namespace zqblocaltest;

namespace {

// Drives single index pages directly, with no tree above them and outside the manager's cache, and
// compares their content with expected text, sizes and counters. Make builds table, index,
// manager, page and key values in that order; Insert then fills a page through its own temporary
// key, and Entries renders the page back as a string. Tests place a key with a move or a search
// and hand it to the page to delete, split, merge or read ahead. The tests of text and mixed
// columns build their own table and index instead and keep page and key in local variables, which
// are gone before TearDown resets the manager and the table. The sizes checked follow one layout:
// 11 bytes of header, then 9 bytes per entry in the unique index, or 7 per key plus 8 per row in
// the non-unique one.
constexpr int32_t kNoCase = 0x409 | (1 << CollationIgnoreCaseBit);

// One index over the Amount column (Integer) of the table double, unique or
// not, and a page of it outside the cache.
class IndexPageTest : public ::testing::Test {
 protected:
  void SetUp() override { Files.Initialize(); }

  // Frees what refers to the table before the table.
  void Reset() {
    Values.reset();
    Key.reset();
    Page.reset();
    Manager.reset();
    Table.reset();
  }
  void TearDown() override { Reset(); }

  // Starts from nothing, so a test may call it several times to change the index type or to get an
  // empty page. PageSize is stored in the table before the manager and the page are created, so
  // that both come into being under it. The new page is a root leaf; tests that need another kind
  // set its type afterwards.
  void Make(int32_t IndexType, int32_t PageSize = 4096) {
    Reset();
    Table = std::make_unique<TTestIndexTable>(Files, Settings);
    Table->PageSize = PageSize;
    Index = &Table->AddIndex(u"I", IndexType, {2});
    Manager = std::make_unique<TZQBIndexManager>(Table.get(), Table.get());
    Page = Manager->CreateNewPage();
    Key = std::make_unique<TZQBIndexKey>(Settings.CharacterSet(), Index);
    Key->SetIndexPage(Page.get());
    Values = std::make_unique<TZQBContainedIndexKeyValues>(Settings.CharacterSet(), Index);
  }

  // Returns the one shared Values object, so a second call overwrites the first entry: use the
  // result before asking for another. Unique indexes are tested with row ID 0 throughout.
  TZQBContainedIndexKeyValues& Entry(int32_t Value, int32_t RowID = 0) {
    Values->Items(0)->SetAsInteger(Value);
    Values->SetRowID(RowID);
    return *Values;
  }
  // Works through a key of its own, so the fixture's Key does not follow the insertion. Entries
  // may shift under Key, which is why tests place it again with First, Last or MoveTo before they
  // delete through it.
  void Insert(TZQBIndexPage& P, int32_t Value, int32_t RowID, int32_t Number) {
    TZQBIndexKey key(Settings.CharacterSet(), Index);
    key.SetIndexPage(&P);
    P.InsertKey(&Entry(Value, RowID), Number, &key);
  }
  void Insert(int32_t Value, int32_t RowID, int32_t Number) { Insert(*Page, Value, RowID, Number); }

  // "value:rowid>number" per entry in page order.
  std::string Entries(TZQBIndexPage& P) {
    std::string text;
    // The loop below reads an entry before it asks for the next one, so an empty page has to leave
    // here.
    if (P.KeyCount() == 0) return text;
    TZQBIndexKey key(Settings.CharacterSet(), Index);
    key.SetIndexPage(&P);
    key.First();
    do {
      if (!text.empty()) text += " ";
      text += std::to_string(key.Items(0)->AsInteger());
      // A row ID is printed only where it is part of the entry: "10:3>30" in a non-unique index,
      // "10>11" in a unique one.
      if (!P.UniqueKeys()) text += ":" + std::to_string(key.GetRowID());
      text += ">" + std::to_string(key.Number());
    } while (key.Next());
    return text;
  }
  std::string Entries() { return Entries(*Page); }

  // Files and Settings are declared first and so destroyed last; the table made from them must not
  // outlive them.
  TRecordingMemoryFileManager Files;
  TZQBEngineManagerSettings Settings;
  std::unique_ptr<TTestIndexTable> Table;
  // Borrowed from the table and set only by Make. A test that builds its own table has to use its
  // own index, and so cannot use Insert or Entries, which read this pointer.
  TTestIndex* Index = nullptr;
  std::unique_ptr<TZQBIndexManager> Manager;
  std::unique_ptr<TZQBIndexPage> Page;
  std::unique_ptr<TZQBIndexKey> Key;
  std::unique_ptr<TZQBContainedIndexKeyValues> Values;
};

TEST_F(IndexPageTest, AnEmptyPageTakesItsFirstEntryAtKeyZero) {
  Make(ZQBIndexTypeIndex);
  EXPECT_EQ(Page->PageType(), ZQBIndexRootExternalPage);
  EXPECT_EQ(Page->TotalPageSize(), 11);
  Page->InsertKey(&Entry(10, 3), 30, Key.get());
  EXPECT_EQ(Key->KeyIndex(), 0);
  EXPECT_EQ(Key->RowIndex(), 0);
  EXPECT_EQ(Page->KeyCount(), 1);
  EXPECT_EQ(Page->RowCount(), 1);
  // Header 11, one key 7 and one row entry 8 make 26 bytes; a further row of the same key would
  // add only 8.
  EXPECT_EQ(Page->TotalPageSize(), 11 + 7 + 8);
  EXPECT_EQ(Manager->ExternalKeys(), 1);
  EXPECT_TRUE(Page->Modified());
  EXPECT_EQ(Entries(), "10:3>30");
}

// The six insertions cover a new key before, between and after the others, and a new row before,
// between and after a key's rows. Each one must shift the row entries of the keys behind it.
TEST_F(IndexPageTest, NonUniqueEntriesKeepKeyOrderAndRowIDOrderWithinAKey) {
  Make(ZQBIndexTypeIndex);
  Insert(20, 5, 105);
  Insert(10, 9, 109);
  Insert(20, 2, 102);
  Insert(30, 1, 101);  // after the last key: its row entry is the page's last
  Insert(20, 7, 107);
  Insert(10, 1, 201);
  EXPECT_EQ(Entries(), "10:1>201 10:9>109 20:2>102 20:5>105 20:7>107 30:1>101");
  EXPECT_EQ(Page->KeyCount(), 3);
  EXPECT_EQ(Page->RowCount(), 6);
  // KeyRowCount(n) is cumulative: the rows of the first n keys together. Keys 10, 20 and 30 have
  // 2, 3 and 1 rows, which gives 2, 5 and 6, and the last figure must equal RowCount.
  EXPECT_EQ(Page->KeyRowCount(1), 2);
  EXPECT_EQ(Page->KeyRowCount(2), 5);
  EXPECT_EQ(Page->KeyRowCount(3), 6);
  EXPECT_EQ(Page->TotalPageSize(), 11 + 3 * 7 + 6 * 8);
  TZQBIndexKey key(Settings.CharacterSet(), Index);
  key.SetIndexPage(Page.get());
  key.MoveTo(1);
  key.MoveToRow(2);
  // The position counts row entries from zero: two rows of key 10 lie before key 20, and row index
  // 2 within it gives 2 + 2 = 4, the entry 20:7.
  EXPECT_EQ(Page->GetSequencePosition(&key), 4);
  // The manager's counter goes by row entries, not by distinct keys: 6 here, although the page has
  // 3 keys.
  EXPECT_EQ(Manager->ExternalKeys(), 6);
}

// Goes through the separate cases of a deletion: a key entry disappears only with its last row,
// and the cumulative row counts of the keys behind the deleted row must drop by one. The checks
// run after each step because a wrong count would show up only in a later one.
TEST_F(IndexPageTest, DeletesRemoveRowEntriesAndKeysWithTheirLastRow) {
  Make(ZQBIndexTypeIndex);
  for (int32_t id : {1, 2, 3}) Insert(10, id, id);
  Insert(20, 4, 4);
  Insert(30, 5, 5);
  const int32_t total = Page->TotalPageSize();
  // The only row of the last key: key and row entry go together.
  Key->Last();
  Page->DeleteKey(Key.get());
  // The full page has 11 + 3 * 7 + 5 * 8 = 72 bytes; losing key 30 with its single row leaves 57.
  EXPECT_EQ(Page->TotalPageSize(), total - 7 - 8);
  EXPECT_EQ(Entries(), "10:1>1 10:2>2 10:3>3 20:4>4");
  // A middle row of a key with several rows.
  Key->MoveTo(0);
  Key->MoveToRow(1);
  Page->DeleteKey(Key.get());
  EXPECT_EQ(Entries(), "10:1>1 10:3>3 20:4>4");
  // The only row of a key that is not the last.
  Insert(15, 6, 6);
  Key->MoveTo(1);
  Page->DeleteKey(Key.get());
  EXPECT_EQ(Entries(), "10:1>1 10:3>3 20:4>4");
  // Key 15 sat between two keys, so its removal has to lower the cumulative count of key 20 as
  // well; if it did not, this last count would exceed RowCount.
  EXPECT_EQ(Page->KeyRowCount(Page->KeyCount()), Page->RowCount());
  // The last row of the last key when it has more rows.
  Insert(20, 8, 8);
  // Last stands on the last row of the last key, here 20:8, so only that row goes and key 20 stays
  // with row 4.
  Key->Last();
  Page->DeleteKey(Key.get());
  EXPECT_EQ(Entries(), "10:1>1 10:3>3 20:4>4");
  EXPECT_EQ(Manager->ExternalKeys(), 3);
  EXPECT_EQ(Page->TotalPageSize(), 11 + 2 * 7 + 3 * 8);
}

// In a unique index each key has exactly one entry, so there are no separate row entries to keep
// in step and a split can go by entry count: of 7, the left page keeps 4 and the right one gets 3.
TEST_F(IndexPageTest, UniqueEntriesInsertDeleteAndSplitFourToThree) {
  Make(ZQBIndexTypePrimaryKey);
  for (int32_t v : {40, 10, 70, 30, 60, 20, 50}) Insert(v, 0, v + 1);
  EXPECT_EQ(Entries(), "10>11 20>21 30>31 40>41 50>51 60>61 70>71");
  EXPECT_EQ(Page->TotalPageSize(), 11 + 7 * 9);
  auto other = Manager->CreateNewPage();
  // A new page starts as a root leaf. The right half of a split is an ordinary leaf, so the type
  // is set before Split fills it.
  other->SetPageType(ZQBIndexExternalPage);
  Page->Split(other.get());
  EXPECT_EQ(Entries(), "10>11 20>21 30>31 40>41");
  EXPECT_EQ(Entries(*other), "50>51 60>61 70>71");
  EXPECT_EQ(other->TotalPageSize(), 11 + 3 * 9);
  EXPECT_EQ(Manager->ExternalKeys(), 7);  // a split moves entries only
  // The split took entries away from under Key, so it is placed anew; key index 1 is the entry 20.
  Key->MoveTo(1);
  Page->DeleteKey(Key.get());
  EXPECT_EQ(Entries(), "10>11 30>31 40>41");
  Key->Last();
  Page->DeleteKey(Key.get());
  EXPECT_EQ(Entries(), "10>11 30>31");
  EXPECT_EQ(Page->TotalPageSize(), 11 + 2 * 9);
}

TEST_F(IndexPageTest, ANonUniquePageOfOneKeySplitsInsideItsRows) {
  // A 1024-byte leaf holds one key and (1024 - 11 - 7) / 8 = 125 of its rows.
  Make(ZQBIndexTypeIndex, 1024);
  int32_t rows = 0;
  // An insertion may take the page past its size: the entry is stored and Overflowed turns true,
  // and the caller is then expected to split. With 126 rows the page holds 11 + 7 + 126 * 8 = 1026
  // bytes, 2 more than its 1024.
  while (!Page->Overflowed()) {
    ++rows;
    Insert(42, rows, 1000 + rows);
  }
  EXPECT_EQ(Page->KeyCount(), 1);
  EXPECT_EQ(rows, (1024 - 11 - 7) / 8 + 1);
  auto other = Manager->CreateNewPage();
  other->SetPageType(ZQBIndexExternalPage);
  Page->Split(other.get());
  EXPECT_FALSE(Page->Overflowed());
  EXPECT_FALSE(other->Overflowed());
  EXPECT_EQ(Page->KeyCount(), 1);
  EXPECT_EQ(other->KeyCount(), 1);
  EXPECT_EQ(Page->RowCount() + other->RowCount(), rows);
  // 126 rows divide into 63 and 63; with an odd number the left page would keep the extra row. The
  // key itself is then stored in both pages.
  EXPECT_EQ(Page->RowCount(), rows - rows / 2);
  TZQBIndexKey key(Settings.CharacterSet(), Index);
  key.SetIndexPage(other.get());
  key.First();
  EXPECT_EQ(key.RowCount(), other->RowCount());
  EXPECT_EQ(key.Items(0)->AsInteger(), 42);
  // Row IDs were given from 1 upwards, so the right page must start one after the number of rows
  // that stayed: row ID 64 with number 1064.
  EXPECT_EQ(key.GetRowID(), Page->RowCount() + 1);
  EXPECT_EQ(key.Number(), 1000 + Page->RowCount() + 1);
  key.SetIndexPage(Page.get());
  key.Last();
  EXPECT_EQ(key.GetRowID(), Page->RowCount());
}

TEST_F(IndexPageTest, ANonUniqueSplitKeepsBothHalvesWithinThePage) {
  Make(ZQBIndexTypeIndex, 1024);
  // Keys with many rows and keys with one: the split point moves until both
  // halves fit.
  int32_t id = 0;
  // Every third key has 9 rows, so three keys take 3 * 7 + 11 * 8 = 109 bytes, spread unevenly.
  // Both loops test Overflowed, so that filling stops with the first entry too many and a single
  // split is enough.
  for (int32_t k = 0; !Page->Overflowed(); ++k)
    for (int32_t r = 0; r < (k % 3 == 0 ? 9 : 1) && !Page->Overflowed(); ++r) {
      ++id;
      Insert(k, id, id);
    }
  const std::string before = Entries();
  auto other = Manager->CreateNewPage();
  other->SetPageType(ZQBIndexExternalPage);
  Page->Split(other.get());
  EXPECT_LE(Page->TotalPageSize(), 1024);
  EXPECT_LE(other->TotalPageSize(), 1024);
  // Entries repeats the key value for each row, so the joined text equals the original even when
  // the split falls inside one key's rows. It would show an entry that was lost, doubled or moved.
  EXPECT_EQ(Entries() + " " + Entries(*other), before);
}

TEST_F(IndexPageTest, MergeAppendsAPageToItsLeftNeighbour) {
  Make(ZQBIndexTypeIndex);
  Page->SetPageType(ZQBIndexExternalPage);
  Insert(10, 1, 1);
  Insert(20, 2, 2);
  auto right = Manager->CreateNewPage();
  right->SetPageType(ZQBIndexExternalPage);
  Insert(*right, 20, 3, 3);
  Insert(*right, 20, 4, 4);
  Insert(*right, 30, 5, 5);
  // Merge is called on the right page and writes into the left one, so the room is checked first,
  // on the page that receives.
  ASSERT_TRUE(Page->HasRoomFor(right.get()));
  // The right page's first key equals the left page's last: its rows join it.
  TZQBIndexKey last(Settings.CharacterSet(), Index);
  last.SetIndexPage(Page.get());
  last.Last();
  TZQBIndexKey first(Settings.CharacterSet(), Index);
  first.SetIndexPage(right.get());
  first.First();
  // The shared key 20 is not copied again: its entry in the left page is first told about the 2
  // rows to come, and Merge gets 1 to leave out the right page's first key while still appending
  // its rows. The count has to be read before Merge, which empties the right page. With 2 + 2 keys
  // and one shared, 3 remain.
  last.IncRowCount(first.RowCount());
  right->Merge(Page.get(), 1);
  EXPECT_EQ(Entries(), "10:1>1 20:2>2 20:3>3 20:4>4 30:5>5");
  EXPECT_EQ(Page->KeyCount(), 3);
  EXPECT_EQ(right->KeyCount(), 0);
  EXPECT_TRUE(right->Modified());
  EXPECT_EQ(Page->TotalPageSize(), 11 + 3 * 7 + 5 * 8);

  // Without equal keys, and in a unique index.
  auto third = Manager->CreateNewPage();
  third->SetPageType(ZQBIndexExternalPage);
  Insert(*third, 40, 6, 6);
  // Keys 30 and 40 differ, so no row count is adjusted and 0 keys are left out.
  third->Merge(Page.get(), 0);
  EXPECT_EQ(Entries(), "10:1>1 20:2>2 20:3>3 20:4>4 30:5>5 40:6>6");

  Make(ZQBIndexTypePrimaryKey);
  Insert(1, 0, 1);
  auto next = Manager->CreateNewPage();
  Insert(*next, 2, 0, 2);
  Insert(*next, 3, 0, 3);
  next->Merge(Page.get(), 0);
  EXPECT_EQ(Entries(), "1>1 2>2 3>3");
  // Three insertions were counted; the merge moves entries between pages and leaves the counter as
  // it is.
  EXPECT_EQ(Manager->ExternalKeys(), 3);
}

// What counts as a duplicate depends on the index: the key alone in the primary key index, even
// with another row number, but key and row ID together in the non-unique one. In the text index
// the repeated pair is accepted and changes nothing, since a word can occur more than once in one
// row's text.
TEST_F(IndexPageTest, ASecondInsertOfAnEntryIsACorruptIndexExceptInATextIndex) {
  Make(ZQBIndexTypePrimaryKey);
  Insert(5, 0, 1);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { Insert(5, 0, 2); }, &message), 601);
  EXPECT_EQ(message, u"The table T1 is corrupt (The index I contains duplicate keys)");

  Make(ZQBIndexTypeIndex);
  Insert(5, 1, 1);
  // The refused entry must leave the page as it was, which the next line checks.
  EXPECT_EQ(ErrorCodeOf([&] { Insert(5, 1, 1); }), 601);
  EXPECT_EQ(Entries(), "5:1>1");

  Reset();
  Table = std::make_unique<TTestIndexTable>(Files, Settings);
  TTestIndex& text = Table->AddIndex(u"Words", ZQBIndexTypeTextIndex, {1});
  Manager = std::make_unique<TZQBIndexManager>(Table.get(), Table.get());
  auto page = Manager->CreateNewPage();
  TZQBContainedIndexKeyValues word(Settings.CharacterSet(), &text);
  TZQBIndexKey key(Settings.CharacterSet(), &text);
  key.SetIndexPage(page.get());
  word.Items(0)->SetAsString(u"red");
  word.SetRowID(4);
  page->InsertKey(&word, 4, &key);
  EXPECT_EQ(ErrorCodeOf([&] { page->InsertKey(&word, 4, &key); }), 0);
  EXPECT_EQ(page->RowCount(), 1);
  // The repeated word must not be counted either: page and manager both stay at one entry.
  EXPECT_EQ(Manager->ExternalKeys(), 1);
}

// Searches over the leaf 10:1 10:2 20:3 30:4 30:5 (value:rowid); the key ends
// on "value:rowid" or "end" when the search stays on the page's last entry.
struct TSearchCase {
  const char* Name;
  std::function<int32_t(TZQBIndexPage&, TZQBIndexKey&, TZQBContainedIndexKeyValues&)> Search;
  int32_t Value;
  int32_t RowID;
  // False turns the page into a root with children. There an entry stands for the child that
  // begins with it, so many searches step back to the entry whose child can contain the value.
  bool Leaf;
  // The value returned is not always the comparison with the entry the key ends on. Searching 25
  // in a page with children returns 1, because 30 is greater, yet the key steps back to 20:3,
  // whose child would hold 25.
  int32_t Result;
  std::string Position;
};

TEST_F(IndexPageTest, SearchesOfEveryKindInLeavesAndInPagesWithChildren) {
  using P = TZQBIndexPage;
  using K = TZQBIndexKey;
  using V = TZQBContainedIndexKeyValues;
  auto search = [](P& p, K& k, V& v) { return p.Search(&v, false, &k); };
  // With children, an equal entry is not enough for this search: rows with the same key may
  // already end the child before it. Searching 30 therefore returns 0 but stands on 20:3;
  // searching 10 stays on 10:1, having nothing before it.
  auto partial = [](P& p, K& k, V& v) { return p.SearchPartial(&v, 0, false, false, &k); };
  auto sequential = [](P& p, K& k, V& v) { return p.SearchPartial(&v, 0, false, true, &k); };
  // Looks for the first entry greater than the value, passing over equal ones: 20 leads to 30:4.
  // If there is none the key stays on the last entry, so 30 ends on 30:5 with result 0.
  auto next = [](P& p, K& k, V& v) { return p.SearchNext(&v, false, &k); };
  auto nextPartial = [](P& p, K& k, V& v) { return p.SearchNextPartial(&v, 0, false, true, &k); };
  auto start = [](P& p, K& k, V& v) { return p.SearchRangeStartKey(&v, &k); };
  // Looks for the last entry that is not greater, so equal keys end on their last row: 10 gives
  // 10:2, and 25 gives 20:3 with result -1.
  auto end = [](P& p, K& k, V& v) { return p.SearchRangeEndKey(&v, &k); };
  // Compares the row ID too. In a leaf, 10 with row ID 7 lies after 10:2, so the key moves on to
  // 20:3; with children it stays on 10:2, because that child covers the values up to 20:3.
  auto exact = [](P& p, K& k, V& v) { return p.SearchKey(&v, &k); };
  // The key ends where the new entry belongs, which may be one past the existing ones: 40 gives a
  // key index equal to KeyCount, and row 5 of key 10 gives row index 2 after rows 0 and 1. For 15
  // it is the place of key 20, which has to move up.
  auto forInsert = [](P& p, K& k, V& v) { return p.SearchKeyForInsert(&v, &k); };
  // Stands on the first row of the last key, 30:4, unlike Key's Last, which goes to the last row.
  auto last = [](P& p, K& k, V&) { return p.SearchLast(&k); };
  const std::vector<TSearchCase> cases = {
      {"Search equal", search, 20, 0, true, 0, "20:3"},
      {"Search between", search, 15, 0, true, 1, "20:3"},
      {"Search below all", search, 5, 0, true, 1, "10:1"},
      {"Search above all", search, 35, 0, true, -1, "30:5"},
      {"Search between, children", search, 25, 0, false, 1, "20:3"},
      {"Search below all, children", search, 5, 0, false, 1, "10:1"},
      {"Partial equal", partial, 30, 0, true, 0, "30:4"},
      {"Partial equal, children", partial, 30, 0, false, 0, "20:3"},
      {"Partial first key, children", partial, 10, 0, false, 0, "10:1"},
      {"Sequential equal", sequential, 20, 0, true, 0, "20:3"},
      {"Sequential above all", sequential, 99, 0, true, -1, "30:5"},
      {"Next equal", next, 20, 0, true, 1, "30:4"},
      {"Next equal to the last", next, 30, 0, true, 0, "30:5"},
      {"Next between, children", next, 25, 0, false, 1, "20:3"},
      {"Next equal, children", next, 20, 0, false, 1, "20:3"},
      {"NextPartial equal", nextPartial, 10, 0, true, 1, "20:3"},
      {"Range start", start, 20, 0, true, 0, "20:3"},
      {"Range end equal", end, 10, 0, true, 0, "10:2"},
      {"Range end between", end, 25, 0, true, -1, "20:3"},
      {"Range end above all", end, 35, 0, false, -1, "30:5"},
      {"Key exact", exact, 30, 5, true, 0, "30:5"},
      {"Key smaller row ID", exact, 10, 0, true, 1, "10:1"},
      {"Key larger row ID moves on", exact, 10, 7, true, -1, "20:3"},
      {"Key larger row ID, children", exact, 10, 7, false, -1, "10:2"},
      {"Key between rows, children", exact, 30, 4, false, 0, "30:4"},
      {"Key smaller row ID, children", exact, 30, 3, false, 1, "20:3"},
      {"Key above all", exact, 40, 1, true, -1, "30:5"},
      {"For insert, new last key", forInsert, 40, 1, true, -1, "end"},
      {"For insert, row of a key", forInsert, 10, 5, true, 0, "10:row2"},
      {"For insert, new key", forInsert, 15, 1, true, 1, "20:3"},
      {"Last", last, 0, 0, true, 0, "30:4"},
  };
  for (const TSearchCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets a fresh page, since the page type differs between cases and is set while the
    // page is still empty.
    Make(ZQBIndexTypeIndex);
    if (!c.Leaf) Page->SetPageType(ZQBIndexRootPage);
    Insert(10, 1, 1);
    Insert(10, 2, 2);
    Insert(20, 3, 3);
    Insert(30, 4, 4);
    Insert(30, 5, 5);
    TZQBIndexKey key(Settings.CharacterSet(), Index);
    key.SetIndexPage(Page.get());
    EXPECT_EQ(c.Search(*Page, key, Entry(c.Value, c.RowID)), c.Result);
    std::string position;
    // The order of these tests matters: past the last key there is no value to read, and past a
    // key's last row there is no row ID. Only the third branch may ask for both.
    if (key.KeyIndex() >= Page->KeyCount())
      position = "end";
    else if (key.RowIndex() >= key.RowCount())
      position =
          std::to_string(key.Items(0)->AsInteger()) + ":row" + std::to_string(key.RowIndex());
    else
      position = std::to_string(key.Items(0)->AsInteger()) + ":" + std::to_string(key.GetRowID());
    EXPECT_EQ(position, c.Position);
  }
}

// A search must end on some entry, so a page without entries is reported as corrupt, and so is a
// read-ahead from it. Only the search for an insertion accepts the empty page, since that is how a
// new index gets its first entry; it returns 1.
TEST_F(IndexPageTest, SearchesOfAnEmptyPageAreACorruptIndex) {
  Make(ZQBIndexTypeIndex);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { Page->Search(&Entry(1), false, Key.get()); }, &message), 601);
  EXPECT_EQ(message, u"The table T1 is corrupt (The index page is empty)");
  EXPECT_EQ(ErrorCodeOf([&] { Page->SearchKey(&Entry(1), Key.get()); }), 601);
  EXPECT_EQ(ErrorCodeOf([&] { Page->GetReadAhead(Key.get(), 1, 8); }), 601);
  EXPECT_EQ(Page->SearchKeyForInsert(&Entry(1), Key.get()), 1);
}

TEST_F(IndexPageTest, ReadAheadCountsRunsOfConsecutiveRowNumbers) {
  Make(ZQBIndexTypeIndex);
  const std::vector<int32_t> numbers = {5, 6, 7, 9, 10};
  // The keys differ and all have row ID 1, so a run can only be recognised by the row numbers.
  for (size_t i = 0; i < numbers.size(); ++i) Insert(int32_t(i), 1, numbers[i]);
  Key->First();
  // Argument 1 reads forward and 2 backward; the last one is the upper limit. From 5 the run is 5,
  // 6, 7 and breaks at 9, which gives 3. Backward from 10 it is 10, 9 and breaks at 7, which gives
  // 2.
  EXPECT_EQ(Page->GetReadAhead(Key.get(), 1, 8), 3);
  Key->First();
  EXPECT_EQ(Page->GetReadAhead(Key.get(), 1, 2), 2);
  Key->Last();
  EXPECT_EQ(Page->GetReadAhead(Key.get(), 2, 8), 2);
  // A run that reaches the page's end (either way) takes the whole
  // read-ahead: the next page most likely goes on with it.
  Key->MoveTo(2);
  // Backward from 7 the run 7, 6, 5 arrives at the first entry unbroken, so the limit of 8 is
  // returned rather than 3.
  EXPECT_EQ(Page->GetReadAhead(Key.get(), 2, 8), 8);
  Key->MoveTo(3);
  EXPECT_EQ(Page->GetReadAhead(Key.get(), 1, 8), 8);
  Key->MoveTo(3);
  EXPECT_EQ(Page->GetReadAhead(Key.get(), 1, 2), 2);
  // The last entry alone (either way) shows no run: an index whose rows are
  // stored in another order reads only the row asked for, so that rows it
  // still needs stay cached.
  Key->Last();
  EXPECT_EQ(Page->GetReadAhead(Key.get(), 1, 8), 1);
  Key->First();
  EXPECT_EQ(Page->GetReadAhead(Key.get(), 2, 8), 1);
}

TEST_F(IndexPageTest, UnderflowCountsRowEntries) {
  Make(ZQBIndexTypeIndex, 1024);
  // MaxKeyCount = (1024 - 11) / 15 = 67, MinKeyCount 33.
  EXPECT_EQ(Page->MaxKeyCount(), 67);
  EXPECT_EQ(Page->MinKeyCount(), 33);
  for (int32_t r = 1; r <= 40; ++r) Insert(1, r, r);
  EXPECT_EQ(Page->KeyCount(), 1);
  // 40 rows under a single key are at or above 33, so the page is not short although KeyCount is
  // 1. After 8 deletions 32 rows are left, one below the limit.
  EXPECT_FALSE(Page->Underflowed());
  for (int32_t r = 0; r < 8; ++r) {
    Key->First();
    Page->DeleteKey(Key.get());
  }
  EXPECT_TRUE(Page->Underflowed());
  // A merge is wanted below a quarter of MaxKeyCount (16) rows, of one key
  // or many.
  EXPECT_EQ(Page->MergeKeyCount(), 16);
  EXPECT_FALSE(Page->MergeWanted());
  // Stops at exactly 16 rows to test the boundary: 16 is still enough, 15 asks for a merge.
  while (Page->RowCount() > 16) {
    Key->First();
    Page->DeleteKey(Key.get());
  }
  EXPECT_FALSE(Page->MergeWanted());
  Key->First();
  Page->DeleteKey(Key.get());
  EXPECT_TRUE(Page->MergeWanted());
  EXPECT_EQ(Page->KeyCount(), 1);
}

TEST_F(IndexPageTest, KeyMovesAndRowSearches) {
  Make(ZQBIndexTypeIndex);
  Insert(10, 2, 2);
  Insert(10, 4, 4);
  Insert(10, 6, 6);
  Insert(20, 1, 1);
  Key->Last();
  // A failed Next leaves the key on the last entry instead of past it, so Prior then gives the
  // entry before: row 6, the last row of key 10.
  EXPECT_FALSE(Key->Next());
  EXPECT_TRUE(Key->OnLastEntry());
  EXPECT_TRUE(Key->Prior());
  EXPECT_EQ(Key->GetRowID(), 6);
  Key->First();
  EXPECT_TRUE(Key->OnFirstEntry());
  EXPECT_FALSE(Key->Prior());
  EXPECT_EQ(Key->SearchRow(4), 0);
  EXPECT_EQ(Key->RowIndex(), 1);
  // Row 5 does not exist, so the search stops on the next greater row, 6, and returns 1.
  EXPECT_EQ(Key->SearchRow(5), 1);
  EXPECT_EQ(Key->GetRowID(), 6);
  // 7 is greater than the rows 2, 4 and 6, so the row index becomes 3, the place for a new row and
  // not a row that can be read.
  EXPECT_EQ(Key->SearchRowForInsert(7), -1);
  EXPECT_EQ(Key->RowIndex(), 3);
  EXPECT_FALSE(Key->AnyNull(1));
  TZQBSparseBitmap bitmap(true, false, 0);
  // Five bits cover row IDs 0 to 4. Row 6 must be skipped, not make the bitmap grow.
  bitmap.SetBitCount(5);
  Key->MoveTo(0);
  Key->MoveToRow(1);
  Key->SetNextBitmapValue(&bitmap);  // rows 4 and 6; 6 is beyond the bitmap
  EXPECT_EQ(Key->RowIndex(), 2);
  EXPECT_TRUE(bitmap.BitSet(4));
  // Row 1 of key 20 would fit into the bitmap, so a total of 1 also shows that the call stays
  // inside the current key. It ends on that key's last row, index 2, from where the backward call
  // goes over rows 6, 4 and 2.
  EXPECT_EQ(bitmap.TotalBitsSet(), 1);
  Key->SetPriorBitmapValue(&bitmap);
  EXPECT_EQ(Key->RowIndex(), 0);
  EXPECT_TRUE(bitmap.BitSet(2));
}

// Keys of several types inserted in random order come out in index order and
// each is found again by its exact entry.
TEST_F(IndexPageTest, KeysOfSeveralTypesStayInOrderAndAreFoundAgain) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Reset();
  Table = std::make_unique<TTestIndexTable>(Files, Settings);
  // The columns added next start at this position, whatever the table double already has.
  const int32_t first = Table->FColumns.Count();
  Table->AddColumn(u"Word", ZQB_DT_CHAR, 0, 12, 0, kNoCase);
  Table->AddColumn(u"Price", ZQB_DT_DECIMAL, 0, 0, 2);
  Table->AddColumn(u"At", ZQB_DT_TIMESTAMP);
  Table->AddColumn(u"Ratio", ZQB_DT_FLOAT);
  TTestIndex& index = Table->AddIndex(u"Mixed", ZQBIndexTypeIndex,
                                      {first, first + 1, first + 2, first + 3}, {false, true});
  Manager = std::make_unique<TZQBIndexManager>(Table.get(), Table.get());
  auto page = Manager->CreateNewPage();
  const std::vector<std::u16string> words = {u"apple", u"Apple", u"banana", u"", u"NULL"};
  struct TRow {
    std::u16string Word;
    int64_t Price;
    int64_t At;
    double Ratio;
    int32_t RowID;
  };
  std::vector<TRow> rows;
  int32_t id = 0;
  // Gives 5 * 3 * 2 * 3 = 90 rows. The word "NULL" and the time 0 are marks that fill turns into
  // real NULLs. Row IDs are given before the shuffle, so "apple" has 1 to 18 and "Apple" 19 to 36;
  // rows 1 and 19, for example, share one key.
  for (const std::u16string& w : words)
    for (int64_t price : {-15000, 0, 125000})
      for (int64_t at : {int64_t(0), int64_t(63776680200000)})
        for (double ratio : {nan, -1.5, 2.0}) rows.push_back({w, price, at, ratio, ++id});
  // The fixed seed lets a failure be repeated with the same insertion order.
  std::mt19937 random(7);
  std::shuffle(rows.begin(), rows.end(), random);
  auto fill = [&](TZQBContainedIndexKeyValues& V, const TRow& R) {
    if (R.Word == u"NULL")
      V.Items(0)->SetNull(true);
    else
      V.Items(0)->SetAsString(R.Word);
    V.Items(1)->SetAsCurrency(R.Price);
    if (R.At == 0)
      V.Items(2)->SetNull(true);
    else
      V.Items(2)->SetAsTimeStamp(R.At);
    V.Items(3)->SetAsDouble(R.Ratio);
    V.SetRowID(R.RowID);
  };
  TZQBContainedIndexKeyValues values(Settings.CharacterSet(), &index);
  TZQBIndexKey key(Settings.CharacterSet(), &index);
  key.SetIndexPage(page.get());
  for (const TRow& r : rows) {
    fill(values, r);
    // The row ID doubles as row number, so a later search can tell by Number whether it found this
    // very row.
    page->InsertKey(&values, r.RowID, &key);
  }
  EXPECT_EQ(page->RowCount(), int32_t(rows.size()));
  // "apple" and "Apple" are one key under the case-insensitive collation.
  EXPECT_EQ(page->KeyCount(), 4 * 3 * 2 * 3);
  // Ascending entry order, comparing a detached copy of each entry with the
  // next one.
  TZQBContainedIndexKeyValues previous(Settings.CharacterSet(), &index);
  key.First();
  previous.Assign(&key);
  int32_t count = 1;
  while (key.Next()) {
    EXPECT_LT(CompareIndexEntries(&previous, &key, true), 0) << "entry " << count;
    previous.Assign(&key);
    ++count;
  }
  EXPECT_EQ(count, int32_t(rows.size()));
  // Every entry found again by key and row ID, NaN and NULL keys included.
  for (const TRow& r : rows) {
    fill(values, r);
    // A failed search would leave the key on some other entry, and the deletion below would then
    // remove the wrong one, so the test stops at once.
    ASSERT_EQ(page->SearchKey(&values, &key), 0);
    EXPECT_EQ(key.Number(), r.RowID);
  }
  // Deleting each entry by its exact search empties the page.
  for (const TRow& r : rows) {
    fill(values, r);
    ASSERT_EQ(page->SearchKey(&values, &key), 0);
    page->DeleteKey(&key);
  }
  EXPECT_EQ(page->KeyCount(), 0);
  // Only the header is left: the bytes of the 72 keys and 90 rows have been given back.
  EXPECT_EQ(page->TotalPageSize(), 11);
  EXPECT_EQ(Manager->ExternalKeys(), 0);
}

// Searches over key columns of fixed width read the page bytes directly;
// entry for entry they land where the value comparison says, NULLs, NaN and
// a descending column included.
TEST_F(IndexPageTest, FixedWidthSearchesLandWhereTheValueComparisonSays) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Reset();
  Table = std::make_unique<TTestIndexTable>(Files, Settings);
  const int32_t first = Table->FColumns.Count();
  Table->AddColumn(u"Small", ZQB_DT_SMALLINT);
  Table->AddColumn(u"Price", ZQB_DT_DECIMAL, 0, 0, 2);
  Table->AddColumn(u"Ratio", ZQB_DT_FLOAT);
  TTestIndex& index = Table->AddIndex(u"Fixed", ZQBIndexTypeIndex, {first, first + 1, first + 2},
                                      {false, true, false});
  Manager = std::make_unique<TZQBIndexManager>(Table.get(), Table.get());
  auto page = Manager->CreateNewPage();
  struct TColumnValue {
    bool Null;
    // One double carries the values of the three column types; fill converts it to the type of its
    // column. The integers used are small enough for a double to hold exactly.
    double Number;
  };
  const TColumnValue null{true, 0};
  auto fill = [&](TZQBContainedIndexKeyValues& V, TColumnValue Small, TColumnValue Price,
                  TColumnValue Ratio, int32_t RowID) {
    if (Small.Null) V.Items(0)->SetNull(true); else V.Items(0)->SetAsInteger(int32_t(Small.Number));
    if (Price.Null) V.Items(1)->SetNull(true); else V.Items(1)->SetAsCurrency(int64_t(Price.Number));
    if (Ratio.Null) V.Items(2)->SetNull(true); else V.Items(2)->SetAsDouble(Ratio.Number);
    V.SetRowID(RowID);
  };
  const std::vector<TColumnValue> smalls = {{false, -300}, {false, 0}, {false, 7}, null};
  const std::vector<TColumnValue> prices = {{false, -15000}, {false, 0}, {false, 125000}, null};
  const std::vector<TColumnValue> ratios = {{false, nan}, {false, -1.5}, {false, 2.0}, null};
  TZQBContainedIndexKeyValues values(Settings.CharacterSet(), &index);
  TZQBIndexKey key(Settings.CharacterSet(), &index);
  key.SetIndexPage(page.get());
  int32_t id = 0;
  for (const auto& a : smalls)
    for (const auto& b : prices)
      for (const auto& c : ratios) {
        fill(values, a, b, c, ++id);
        page->InsertKey(&values, id, &key);
      }
  // 4 * 4 * 4 values, each combination a key with one row. The index 63 used below for the last
  // entry relies on this, as does walking keys with Next.
  ASSERT_EQ(page->KeyCount(), 64);
  // Searched values around and between the stored ones.
  const std::vector<TColumnValue> searchSmalls = {{false, -301}, {false, -300}, {false, 3},
                                                  {false, 7},    {false, 8},    null};
  const std::vector<TColumnValue> searchPrices = {{false, -15001}, {false, 0}, {false, 1},
                                                  {false, 125000}, null};
  const std::vector<TColumnValue> searchRatios = {{false, nan}, {false, -1.5}, {false, 0},
                                                  {false, 3.0}, null};
  TZQBIndexKey probe(Settings.CharacterSet(), &index);
  probe.SetIndexPage(page.get());
  // Printed with a failure to find the case: its number is (a * 5 + b) * 5 + c by list positions.
  // Case 37 is a = 1, b = 2, c = 2, that is -300, 1 and 0.
  int32_t cases = 0;
  for (const auto& a : searchSmalls)
    for (const auto& b : searchPrices)
      for (const auto& c : searchRatios) {
        fill(values, a, b, c, 0);
        // The value comparison of every entry, in page order.
        std::vector<int32_t> results;
        probe.First();
        do {
          // A negative result means that the entry is smaller than the searched values. Only the
          // sign is kept, to match the -1, 0 and 1 the page searches return.
          const int32_t r = probe.Compare(&values, 0, false);
          results.push_back(r < 0 ? -1 : (r > 0 ? 1 : 0));
        } while (probe.Next());
        ASSERT_EQ(results.size(), 64u);
        for (bool next : {false, true}) {
          // The entries are sorted, so the results rise from -1 over 0 to 1. For -1, -1, 0, 1
          // Search must stop at index 2 with 0, and SearchNext at index 3 with 1. If no entry
          // qualifies, both stay on the last one and return its result.
          const auto at = std::find_if(results.begin(), results.end(),
                                       [next](int32_t r) { return next ? r > 0 : r >= 0; });
          const int32_t expectedIndex = at == results.end() ? 63 : int32_t(at - results.begin());
          const int32_t expected = at == results.end() ? results.back() : *at;
          const int32_t r = next ? page->SearchNext(&values, false, &key)
                                 : page->Search(&values, false, &key);
          EXPECT_EQ(r, expected) << "case " << cases << (next ? " next" : "");
          EXPECT_EQ(key.KeyIndex(), expectedIndex) << "case " << cases << (next ? " next" : "");
        }
        ++cases;
      }
  // Every entry found again by key and row ID.
  id = 0;
  for (const auto& a : smalls)
    for (const auto& b : prices)
      for (const auto& c : ratios) {
        // The loops run in the order of the insertion, so counting again from 1 gives each
        // combination its own row ID.
        fill(values, a, b, c, ++id);
        ASSERT_EQ(page->SearchKey(&values, &key), 0) << id;
        EXPECT_EQ(key.Number(), id);
      }
}

// Searches over collated text (and a number after it) read the stored text
// in the page; whole and partial, with and without IgnoreCase, with texts of
// plain units and others, with trailing blanks, they land where a binary
// search over the value comparison of every entry lands.
TEST_F(IndexPageTest, TextSearchesLandWhereTheValueComparisonSays) {
  Reset();
  Table = std::make_unique<TTestIndexTable>(Files, Settings);
  const int32_t first = Table->FColumns.Count();
  Table->AddColumn(u"Word", ZQB_DT_CHAR, 0, 12, 0, kNoCase);
  Table->AddColumn(u"Qty", ZQB_DT_INTEGER);
  TTestIndex& index = Table->AddIndex(u"Words", ZQBIndexTypeIndex, {first, first + 1});
  Manager = std::make_unique<TZQBIndexManager>(Table.get(), Table.get());
  auto page = Manager->CreateNewPage();
  const std::vector<std::u16string> words = {
      u"apple",  u"Apple",      u"APPLES", u"banana", u"b",  u"",        u"NULL", u"Zeta9",
      u"zeta10", u"\u00E4pfel", u"a-b",    u"a b",    u"ab", u"apple  ", u"b ",   u"B2"};
  auto fill = [&](TZQBContainedIndexKeyValues& V, const std::u16string& Word, int32_t Qty,
                  int32_t RowID) {
    if (Word == u"NULL")
      V.Items(0)->SetNull(true);
    else
      V.Items(0)->SetAsString(Word);
    V.Items(1)->SetAsInteger(Qty);
    V.SetRowID(RowID);
  };
  TZQBContainedIndexKeyValues values(Settings.CharacterSet(), &index);
  TZQBIndexKey key(Settings.CharacterSet(), &index);
  key.SetIndexPage(page.get());
  int32_t id = 0;
  for (const std::u16string& w : words)
    for (int32_t qty : {-1, 5}) {
      fill(values, w, qty, ++id);
      page->InsertKey(&values, id, &key);
    }
  // Counts keys, not the 32 entries: words equal under the collation share a key when their
  // quantity is the same. The comparison below therefore goes from key to key with MoveTo, where
  // Next would visit a shared key once per row.
  const int32_t count = page->KeyCount();
  ASSERT_GT(count, 20);
  const std::vector<std::u16string> searched = {
      u"APPLE", u"apples",     u"A",  u"b",   u"BANANA", u"c",  u"",    u"NULL",
      u"zeta",  u"\u00C4PFEL", u"a-", u"a c", u"Apple ", u"b2", u"B  ", u"ZETA10"};
  TZQBIndexKey probe(Settings.CharacterSet(), &index);
  probe.SetIndexPage(page.get());
  // The number in a failure message is w * 18 + qty * 6 + partial * 2 + caseInsensitive by list
  // positions. Case 41 is the word "A" with quantity -2, partial 3 and caseInsensitive true.
  int32_t cases = 0;
  for (const std::u16string& w : searched)
    for (int32_t qty : {-2, -1, 5})
      for (int32_t partial : {0, 1, 3})
        for (bool caseInsensitive : {false, true}) {
          fill(values, w, qty, 0);
          // The value comparison of every key.
          std::vector<int32_t> results;
          for (int32_t k = 0; k < count; ++k) {
            probe.MoveTo(k);
            const int32_t r = probe.Compare(&values, partial, caseInsensitive);
            results.push_back(r < 0 ? -1 : (r > 0 ? 1 : 0));
          }
          for (bool next : {false, true}) {
            // The binary search over these results.
            int32_t low = 0;
            int32_t high = count - 1;
            // Replays the search step by step rather than taking the first match, which would
            // assume that the results rise along the page for each partial and case setting. For
            // -1, 0, 0, 1 the plain search ends with low at 1, the next search at 3.
            while (low <= high) {
              const int32_t middle = (low + high) / 2;
              if (results[size_t(middle)] < 0 || (next && results[size_t(middle)] == 0))
                low = middle + 1;
              else
                high = middle - 1;
            }
            // When every key is smaller, low runs to count, one past the end; the page search
            // stays on the last key, so the expected index is drawn back to it.
            const int32_t at = std::min(low, count - 1);
            const int32_t r =
                next ? page->SearchNextPartial(&values, partial, caseInsensitive, false, &key)
                     : page->SearchPartial(&values, partial, caseInsensitive, false, &key);
            const int32_t expected = results[size_t(at)];
            // A leaf moves on past a last entry that is smaller (or, for
            // the next search, not greater): there is none after it here.
            EXPECT_EQ(r, expected) << "case " << cases << (next ? " next" : "");
            EXPECT_EQ(key.KeyIndex(), at) << "case " << cases << (next ? " next" : "");
          }
          ++cases;
        }
}

TEST_F(IndexPageTest, APageAssignedToAnotherCarriesItsFigures) {
  Make(ZQBIndexTypeIndex);
  Insert(1, 1, 1);
  Insert(1, 2, 2);
  Insert(3, 3, 3);
  // A link to a neighbour is set as well, so that the comparison covers more than the entries.
  Page->SetPriorNumber(4);
  auto copy = Manager->CreateNewPage();
  copy->Assign(Page.get());
  EXPECT_TRUE(copy->Compare(Page.get()));
  EXPECT_EQ(Entries(*copy), Entries());
  EXPECT_EQ(copy->TotalPageSize(), Page->TotalPageSize());
  EXPECT_EQ(copy->KeyRowCount(1), 2);
  copy->SetPriorNumber(5);
  // Changing the copy's link alone makes the pages differ: the comparison takes it into account,
  // and the copy does not share it with its source.
  EXPECT_FALSE(copy->Compare(Page.get()));
}

}  // namespace
