// Index navigator: an empty index, moves in both directions and their flags,
// searches by values and partial keys, exact positioning with GotoKey,
// bookmarks' BOF and EOF, sequence numbers, ranges of a filtering
// navigator in both directions, row-count estimates against the true
// counts, read-ahead, positions after the entries around them changed, and
// a second session that sees the writer's changes through the file's change
// detection.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/engine/local/files/zqbindexnavtest.h"

using namespace zqblocaltest;
using namespace zqbindextest;

namespace {

// A navigator limited to [Start, End] of the first column, as the cursor's
// filtering navigator limits it.
class TRangeNavigator : public TZQBIndexNavigator {
 public:
  TRangeNavigator(TZQBIndexManager* Owner, int32_t Number, int32_t CharacterSet,
                  TZQBIndexDefinition* Index)
      : TZQBIndexNavigator(Owner, Number), FStart(CharacterSet, Index), FEnd(CharacterSet, Index) {
    FStart.SetCount(1);
    FEnd.SetCount(1);
  }
  void SetRange(int32_t Start, int32_t End) {
    FStart.Items(0)->SetAsInteger(Start);
    FEnd.Items(0)->SetAsInteger(End);
  }
  bool GetRangeInEffect() override { return true; }
  TZQBValues* GetRangeStartValues() override { return &FStart; }
  TZQBValues* GetRangeEndValues() override { return &FEnd; }
  int32_t CompareRange(TZQBValues* Values) override {
    const int32_t v = Values->Items(0)->AsInteger();
    if (v < FStart.Items(0)->AsInteger()) return -1;
    if (v > FEnd.Items(0)->AsInteger()) return 1;
    return 0;
  }

  TZQBContainedIndexKeyValues FStart;
  TZQBContainedIndexKeyValues FEnd;
};

class IndexNavigatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Files.Initialize();
    Table = std::make_unique<TIndexTable>(Files, Settings);
  }
  void TearDown() override {
    Nav.reset();
    Range.reset();
    Writer.reset();
    Keys.clear();
    if (Index) Table->Forget(Index.get());
    Index.reset();
  }
  int32_t CharSet() { return Settings.CharacterSet(); }
  void Open() {
    Index = Table->CreateIndexFile();
    for (auto& index : Table->Indexes)
      Keys.push_back(std::make_unique<TKeyMaker>(index.get(), CharSet()));
    Writer = std::make_unique<TZQBIndexNavigator>(Index.get(), 0);
    Nav = std::make_unique<TZQBIndexNavigator>(Index.get(), 0);
  }
  void Insert(const TRow& Row, int32_t I = 0) {
    Writer->SetIndexNumber(I);
    Writer->Insert(Keys[size_t(I)]->Key(Row), Row.Number);
  }
  void Delete(const TRow& Row, int32_t I = 0) {
    Writer->SetIndexNumber(I);
    Writer->Delete(Keys[size_t(I)]->Key(Row), Row.Number);
  }
  static TRow IntRow(int32_t Value, int32_t Number) {
    TRow row;
    row.Int = Value;
    row.RowID = Number;
    row.Number = Number;
    return row;
  }
  TPosition After(bool Result) { return {Result, Nav->RowNumber(), Nav->BoF(), Nav->EoF()}; }
  // Values of the first key column in navigator order.
  std::vector<int32_t> Walk(TZQBIndexNavigator& N, bool Backward = false) {
    std::vector<int32_t> values;
    bool changes = false;
    for (bool ok = Backward ? N.Last(changes) : N.First(changes); ok;
         ok = Backward ? N.Prior(changes) : N.Next(changes))
      values.push_back(N.Key()->Items(0)->AsInteger());
    return values;
  }
  TZQBValues* IntValues(int32_t Value) {
    Search = std::make_unique<TZQBContainedIndexKeyValues>(CharSet(), Table->Indexes[0].get());
    Search->SetCount(1);
    Search->Items(0)->SetAsInteger(Value);
    return Search.get();
  }

  TRecordingMemoryFileManager Files;
  TZQBEngineManagerSettings Settings;
  std::unique_ptr<TIndexTable> Table;
  std::unique_ptr<TZQBIndexManager> Index;
  std::vector<std::unique_ptr<TKeyMaker>> Keys;
  std::unique_ptr<TZQBIndexNavigator> Writer;
  std::unique_ptr<TZQBIndexNavigator> Nav;
  std::unique_ptr<TRangeNavigator> Range;
  std::unique_ptr<TZQBContainedIndexKeyValues> Search;
  bool Changes = false;
};

TEST_F(IndexNavigatorTest, AnEmptyIndexReadsAsBofAndEof) {
  Table->AddIndex(u"PK", ZQBIndexTypePrimaryKey, {ColInt});
  Open();
  EXPECT_EQ(After(Nav->First(Changes)), (TPosition{false, 0, true, true}));
  EXPECT_EQ(After(Nav->Next(Changes)), (TPosition{false, 0, true, true}));
  EXPECT_EQ(After(Nav->Prior(Changes)), (TPosition{false, 0, true, true}));
  EXPECT_EQ(After(Nav->Last(Changes)), (TPosition{false, 0, true, true}));
  EXPECT_EQ(Nav->Search(IntValues(1), 0, false, Changes), 1);
  EXPECT_EQ(Nav->GotoKey(Keys[0]->Key(IntRow(1, 1)), Changes), 1);
  EXPECT_FALSE(Nav->GotoNumber(1, 1, Changes));
  EXPECT_EQ(Nav->GetRowCountEstimate(IntValues(1), 0, false, Changes), 0);
  EXPECT_EQ(Nav->GetLastRowCountEstimate(Changes), 0);
  EXPECT_EQ(Nav->GetRowCount(), 0);
  EXPECT_FALSE(Changes);
}

TEST_F(IndexNavigatorTest, MovesWalkTheIndexOrderAndStopAtTheEnds) {
  Table->AddIndex(u"PK", ZQBIndexTypePrimaryKey, {ColInt});
  Open();
  std::vector<int32_t> values;
  for (int32_t i = 0; i < 500; ++i) values.push_back(i * 2);
  std::mt19937 random(3);
  std::shuffle(values.begin(), values.end(), random);
  for (int32_t v : values) Insert(IntRow(v, v / 2 + 1));
  std::sort(values.begin(), values.end());
  EXPECT_EQ(Walk(*Nav), values);
  std::vector<int32_t> backward = Walk(*Nav, true);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(backward, values);
  // The ends: First and Last set their flag; a move past the end keeps the
  // row and sets the other.
  EXPECT_EQ(After(Nav->First(Changes)), (TPosition{true, 1, true, false}));
  EXPECT_EQ(After(Nav->Prior(Changes)), (TPosition{false, 1, true, false}));
  EXPECT_EQ(After(Nav->Last(Changes)), (TPosition{true, 500, false, true}));
  EXPECT_EQ(After(Nav->Next(Changes)), (TPosition{false, 500, false, true}));
  EXPECT_EQ(After(Nav->Prior(Changes)), (TPosition{true, 499, false, false}));
  EXPECT_FALSE(Nav->GotoNumber(3, 1, Changes));
  // Sequence numbers count from 1 in index order, from either end.
  for (int32_t n : {1, 2, 100, 250, 251, 400, 500}) {
    Nav->GotoSequenceNumber(n, Changes);
    EXPECT_EQ(Nav->GetRowNumber(), n) << n;
  }
  Nav->GotoSequenceNumber(900, Changes);
  EXPECT_EQ(Nav->GetRowNumber(), 500);
  EXPECT_FALSE(Changes);
}

TEST_F(IndexNavigatorTest, SearchFindsValuesAndTheNextEntryWhenMissing) {
  Table->AddIndex(u"PK", ZQBIndexTypePrimaryKey, {ColInt});
  Open();
  for (int32_t i = 1; i <= 400; ++i) Insert(IntRow(i * 10, i));
  struct TCase {
    int32_t Value;
    int32_t Result;
    int32_t Number;
  };
  for (const TCase& c : std::vector<TCase>{{10, 0, 1}, {2000, 0, 200}, {2005, 1, 201},
                                           {5, 1, 1}, {4000, 0, 400}, {4001, -1, 400}}) {
    EXPECT_EQ(Nav->Search(IntValues(c.Value), 0, false, Changes), c.Result) << c.Value;
    EXPECT_EQ(Nav->GetRowNumber(), c.Number) << c.Value;
    EXPECT_FALSE(Nav->BoF());
  }
  // Exact positioning and the entry after a missing one.
  EXPECT_EQ(Nav->GotoKey(Keys[0]->Key(IntRow(1230, 123)), Changes), 0);
  EXPECT_EQ(Nav->GetRowNumber(), 123);
  EXPECT_EQ(Nav->GotoKey(Keys[0]->Key(IntRow(1235, 0)), Changes), 1);
  EXPECT_EQ(Nav->GetRowNumber(), 124);
}

TEST_F(IndexNavigatorTest, PartialKeysAndCollatedText) {
  Table->AddIndex(u"ByText", ZQBIndexTypeIndex, {ColText, ColInt});
  Open();
  // Six words, 20 rows each, a third of them in upper case.
  const std::vector<std::u16string> words = {u"apple", u"Apricot", u"banana", u"BLUEBERRY",
                                             u"cherry", u"Date"};
  int32_t number = 0;
  for (int32_t r = 0; r < 20; ++r)
    for (const auto& word : words) {
      TRow row;
      row.Text = word;
      if (r % 3 == 0)
        for (auto& c : *row.Text) c = char16_t(std::towupper(c));
      row.Int = r;
      row.RowID = ++number;
      row.Number = number;
      Insert(row);
    }
  TZQBContainedIndexKeyValues values(CharSet(), Table->Indexes[0].get());
  values.SetCount(1);
  // Under the case-insensitive collation "BANANA" and "banana" are one key:
  // a one-column search lands on its first entry (row 0 of the key).
  values.Items(0)->SetAsString(u"Banana");
  EXPECT_EQ(Nav->Search(&values, 0, false, Changes), 0);
  EXPECT_EQ(U8(Nav->Key()->Items(0)->AsString()).size(), 6u);
  EXPECT_EQ(Nav->Key()->Items(1)->AsInteger(), 0);
  int32_t count = 0;
  do ++count;
  while (Nav->Next(Changes) && Nav->Key()->Compare(&values, 0, false) == 0);
  EXPECT_EQ(count, 20);
  // A partial length matches prefixes: "ap" finds apple, then Apricot.
  values.Items(0)->SetAsString(u"AP");
  EXPECT_EQ(Nav->Search(&values, 2, false, Changes), 0);
  EXPECT_EQ(U8(Nav->Key()->Items(0)->AsString()), "APPLE");
  count = 0;
  do ++count;
  while (Nav->Next(Changes) && Nav->Key()->Compare(&values, 2, false) == 0);
  EXPECT_EQ(count, 40);
  // Two columns: the word and a number.
  values.SetCount(2);
  values.Items(0)->SetAsString(u"cherry");
  values.Items(1)->SetAsInteger(7);
  EXPECT_EQ(Nav->Search(&values, 0, false, Changes), 0);
  EXPECT_EQ(Nav->Key()->Items(1)->AsInteger(), 7);
  values.Items(1)->SetAsInteger(99);
  EXPECT_NE(Nav->Search(&values, 0, false, Changes), 0);
  EXPECT_EQ(U8(Nav->Key()->Items(0)->AsString()), "DATE");
}

TEST_F(IndexNavigatorTest, AKeyOverTwoLeavesIsFoundAtItsFirstEntry) {
  Table->AddIndex(u"ByInt", ZQBIndexTypeIndex, {ColInt});
  Open();
  for (int32_t i = 1; i <= 100; ++i) Insert(IntRow(i <= 50 ? 1 : 2, i));
  for (int32_t i = 101; i <= 400; ++i) Insert(IntRow(7, i));
  for (int32_t i = 401; i <= 450; ++i) Insert(IntRow(9, i));
  ASSERT_GT(Index->ExternalPages(), 5);
  EXPECT_EQ(Nav->Search(IntValues(7), 0, false, Changes), 0);
  EXPECT_EQ(Nav->Key()->RowID(), 101);
  EXPECT_TRUE(Nav->Prior(Changes));
  EXPECT_EQ(Nav->Key()->Items(0)->AsInteger(), 2);
  EXPECT_EQ(Nav->Search(IntValues(8), 0, false, Changes), 1);
  EXPECT_EQ(Nav->Key()->RowID(), 401);
  // An exact entry inside the key's rows.
  EXPECT_EQ(Nav->GotoKey(Keys[0]->Key(IntRow(7, 333)), Changes), 0);
  EXPECT_EQ(Nav->GetRowNumber(), 333);
  EXPECT_TRUE(Nav->Next(Changes));
  EXPECT_EQ(Nav->GetRowNumber(), 334);
}

// Search and the estimates with partial and whole keys, in ascending and
// descending indexes of one and two columns, against the index's own order:
// a search lands on the first entry (in index order) that does not compare
// before the values, the estimates count the entries before it and the
// entries up to the last match. Every prefix has hundreds of entries and
// one word hundreds of duplicates, so matches span several leaves.
class IndexNavigatorSearchOrderTest : public IndexNavigatorTest {
 protected:
  void CheckSearches(int32_t TextCollation);
};

void IndexNavigatorSearchOrderTest::CheckSearches(int32_t TextCollation) {
  Table->FColumns.Column(ColText).FCollation = TextCollation;
  struct Config {
    std::vector<int32_t> columns;
    std::vector<bool> descending;
  };
  const Config configs[] = {
      {{ColText}, {false}},
      {{ColText}, {true}},
      {{ColText, ColInt}, {false, false}},
      {{ColText, ColInt}, {true, true}},
      {{ColText, ColInt}, {true, false}},
  };
  for (const Config& c : configs)
    Table->AddIndex(u"I" + std::u16string(1, char16_t(u'0' + Table->Indexes.size())),
                    ZQBIndexTypeIndex, c.columns, c.descending);
  Open();
  std::mt19937 random(5);
  const std::u16string prefixes[] = {u"aa", u"ab", u"ac", u"ba"};
  for (int32_t i = 1; i <= 2400; ++i) {
    TRow row;
    if (i % 6 == 0) {
      row.Text = u"abmmm";  // 400 duplicates inside the "ab" block
    } else {
      std::u16string word = prefixes[random() % 4];
      for (int32_t k = 0; k < 3; ++k) word.push_back(char16_t(u'a' + random() % 26));
      row.Text = word;
    }
    row.Int = int32_t(random() % 500);
    row.RowID = i;
    row.Number = i;
    for (int32_t x = 0; x < int32_t(std::size(configs)); ++x) Insert(row, x);
  }
  struct Probe {
    const char16_t* text;
    int32_t partial;
    std::optional<int32_t> second;  // a value for the second column
  };
  const Probe probes[] = {
      {u"ab", 2, {}},     {u"a", 1, {}},      {u"ac", 2, {}},     {u"ba", 2, {}},
      {u"ad", 2, {}},     {u"zz", 2, {}},     {u"0", 1, {}},      {u"abm", 3, {}},
      {u"abmmm", 0, {}},  {u"abmm", 0, {}},   {u"abmmm", 0, 250}, {u"abmmm", 0, 9999},
      {u"abmmm", 0, -1},
  };
  for (int32_t x = 0; x < int32_t(std::size(configs)); ++x) {
    Nav->SetIndexNumber(x);
    TZQBContainedIndexKeyValues values(CharSet(), Table->Indexes[size_t(x)].get());
    for (const Probe& p : probes) {
      if (p.second && configs[x].columns.size() < 2) continue;
      values.SetCount(p.second ? 2 : 1);
      values.Items(0)->SetAsString(p.text);
      if (p.second) values.Items(1)->SetAsInteger(*p.second);
      // The model: the comparisons of every entry in index order.
      // firstMatch: the whole key of the first entry that does not compare
      // before the values; lastMatch: of the last that does not compare after.
      std::vector<int32_t> rowIDs;
      std::vector<int32_t> compared;
      TZQBContainedIndexKeyValues firstMatch(CharSet(), Table->Indexes[size_t(x)].get());
      TZQBContainedIndexKeyValues lastMatch(CharSet(), Table->Indexes[size_t(x)].get());
      bool changes = false;
      for (bool ok = Nav->First(changes); ok; ok = Nav->Next(changes)) {
        const int32_t r = std::clamp(Nav->Key()->Compare(&values, p.partial, false), -1, 1);
        if (r >= 0 && std::find(compared.begin(), compared.end(), 1) == compared.end() &&
            std::find(compared.begin(), compared.end(), 0) == compared.end())
          firstMatch.Assign(Nav->Key());
        if (r <= 0) lastMatch.Assign(Nav->Key());
        rowIDs.push_back(Nav->Key()->RowID());
        compared.push_back(r);
      }
      ASSERT_EQ(rowIDs.size(), 2400u);
      const auto first = std::find_if(compared.begin(), compared.end(), [](int32_t r) { return r >= 0; });
      const int32_t before = int32_t(first - compared.begin());
      const int32_t through = int32_t(std::count_if(compared.begin(), compared.end(), [](int32_t r) { return r <= 0; }));
      const std::string what = "index " + std::to_string(x) + " probe " +
                               U8(p.text) + "/" + std::to_string(p.partial) +
                               (p.second ? "," + std::to_string(*p.second) : "");
      const int32_t result = Nav->Search(&values, p.partial, false, Changes);
      if (first == compared.end()) {
        EXPECT_EQ(result, -1) << what;
        EXPECT_EQ(Nav->Key()->RowID(), rowIDs.back()) << what;
      } else {
        EXPECT_EQ(result, *first) << what;
        EXPECT_EQ(Nav->Key()->RowID(), rowIDs[size_t(before)]) << what;
      }
      // The estimates follow the path to the entry they count to: the same
      // as with the whole key of the first (last) match, whose own accuracy
      // RowCountEstimatesFollowTheTrueCounts checks.
      const int32_t a = Nav->GetRowCountEstimate(&values, p.partial, false, Changes);
      const int32_t b = Nav->GetNextRowCountEstimate(&values, p.partial, false, Changes);
      EXPECT_LE(a, b) << what;
      if (first != compared.end()) {
        EXPECT_EQ(a, Nav->GetRowCountEstimate(&firstMatch, 0, false, Changes))
            << what << " (" << before << " before)";
      }
      // (Past the last entry the upper estimate leaves that entry out, by
      // one, where the whole key that equals it counts it.)
      if (through > 0 && through < int32_t(compared.size())) {
        EXPECT_EQ(b, Nav->GetNextRowCountEstimate(&lastMatch, 0, false, Changes))
            << what << " (" << through << " through)";
      }
    }
  }
  EXPECT_FALSE(Changes);
}

// A partial compare under a linguistic collation probes each page in turn.
TEST_F(IndexNavigatorSearchOrderTest, LinguisticText) { CheckSearches(zqbindextest::TextCollation); }

// The binary order: pages are searched by halves.
TEST_F(IndexNavigatorSearchOrderTest, BinaryText) { CheckSearches(0); }

TEST_F(IndexNavigatorTest, RangesInBothDirections) {
  Table->AddIndex(u"PK", ZQBIndexTypePrimaryKey, {ColInt});
  Open();
  for (int32_t i = 1; i <= 300; ++i) Insert(IntRow(i * 3, i));
  Range = std::make_unique<TRangeNavigator>(Index.get(), 0, CharSet(), Table->Indexes[0].get());
  Range->SetRange(100, 500);
  std::vector<int32_t> expected;
  for (int32_t v = 102; v <= 498; v += 3) expected.push_back(v);
  EXPECT_EQ(Walk(*Range), expected);
  std::vector<int32_t> backward = Walk(*Range, true);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(backward, expected);
  // A search before the range runs First, after it Last.
  EXPECT_EQ(Range->Search(IntValues(5), 0, false, Changes), -1);
  EXPECT_EQ(Range->Key()->Items(0)->AsInteger(), 102);
  EXPECT_TRUE(Range->BoF());
  EXPECT_EQ(Range->Search(IntValues(800), 0, false, Changes), 1);
  EXPECT_EQ(Range->Key()->Items(0)->AsInteger(), 498);
  EXPECT_TRUE(Range->EoF());
  EXPECT_FALSE(Range->Next(Changes));
  EXPECT_EQ(Range->Key()->Items(0)->AsInteger(), 498);
  // A range that holds no entry.
  Range->SetRange(301, 302);
  bool changes = false;
  EXPECT_FALSE(Range->First(changes));
  EXPECT_TRUE(Range->BoF());
  EXPECT_TRUE(Range->EoF());
  EXPECT_FALSE(Range->Last(changes));
  // A bookmark's flags come back inside the range; outside both are set.
  Range->SetRange(100, 500);
  EXPECT_EQ(Range->GotoKey(Keys[0]->Key(IntRow(300, 100)), changes), 0);
  Range->RestoreBOFAndEOF(false, false, changes);
  EXPECT_FALSE(Range->BoF());
  EXPECT_FALSE(Range->EoF());
  Range->RestoreBOFAndEOF(true, false, changes);
  EXPECT_FALSE(Range->BoF());  // a prior row exists
  EXPECT_EQ(Range->GetRowNumber(), 100);
  EXPECT_EQ(Range->GotoKey(Keys[0]->Key(IntRow(102, 34)), changes), 0);
  Range->RestoreBOFAndEOF(true, false, changes);
  EXPECT_TRUE(Range->BoF());
  EXPECT_EQ(Range->GetRowNumber(), 34);
  EXPECT_FALSE(changes);
}

TEST_F(IndexNavigatorTest, RowCountEstimatesFollowTheTrueCounts) {
  Table->AddIndex(u"ByInt", ZQBIndexTypeIndex, {ColInt});
  Table->AddIndex(u"PK", ZQBIndexTypePrimaryKey, {ColBig});
  Open();
  std::mt19937 random(11);
  std::vector<int32_t> values;
  for (int32_t i = 1; i <= 6000; ++i) {
    TRow row;
    row.Int = int32_t(random() % 1000);
    row.Big = i;
    row.RowID = i;
    row.Number = i;
    values.push_back(*row.Int);
    Insert(row, 0);
    Insert(row, 1);
  }
  std::sort(values.begin(), values.end());
  const int32_t total = int32_t(values.size());
  auto near = [&](int32_t Estimate, int32_t Truth) {
    // The estimate multiplies average page fills down one path.
    return std::abs(Estimate - Truth) <= Truth / 5 + 60;
  };
  Nav->SetIndexNumber(0);
  EXPECT_TRUE(near(Nav->GetLastRowCountEstimate(Changes), total));
  for (int32_t v : {0, 10, 250, 500, 777, 999, 1000}) {
    const int32_t before = int32_t(std::lower_bound(values.begin(), values.end(), v) - values.begin());
    const int32_t through = int32_t(std::upper_bound(values.begin(), values.end(), v) - values.begin());
    const int32_t a = Nav->GetRowCountEstimate(IntValues(v), 0, false, Changes);
    const int32_t b = Nav->GetNextRowCountEstimate(IntValues(v), 0, false, Changes);
    EXPECT_TRUE(near(a, before)) << v << ": " << a << " for " << before;
    EXPECT_TRUE(near(b, through)) << v << ": " << b << " for " << through;
    EXPECT_LE(a, b);
  }
  // The unique index searches with the whole key.
  Nav->SetIndexNumber(1);
  TZQBContainedIndexKeyValues big(CharSet(), Table->Indexes[1].get());
  for (int32_t v : {1, 1500, 3000, 5999}) {
    big.Items(0)->SetAsLargeInt(v);
    const int32_t a = Nav->GetRowCountEstimate(&big, 0, false, Changes);
    EXPECT_TRUE(near(a, v - 1)) << v << ": " << a;
  }
  EXPECT_FALSE(Changes);
}

TEST_F(IndexNavigatorTest, ReadAheadCountsRunsOfRowNumbers) {
  Table->AddIndex(u"PK", ZQBIndexTypePrimaryKey, {ColInt});
  Open();
  for (int32_t i : {5, 6, 7, 9, 10}) Insert(IntRow(i, i));
  ASSERT_TRUE(Nav->First(Changes));
  EXPECT_EQ(Nav->GetReadAhead(5, 1, 8), 3);
  EXPECT_EQ(Nav->GetReadAhead(5, 0, 8), 1);
  EXPECT_EQ(Nav->GetReadAhead(5, 1, 2), 2);
  ASSERT_TRUE(Nav->Last(Changes));
  EXPECT_EQ(Nav->GetReadAhead(10, 2, 8), 2);
}

TEST_F(IndexNavigatorTest, PositionsHoldWhileTheEntriesAroundThemChange) {
  Table->AddIndex(u"PK", ZQBIndexTypePrimaryKey, {ColInt});
  Open();
  for (int32_t i = 1; i <= 600; ++i) Insert(IntRow(i * 10, i));
  // On the last entry of a leaf, then the leaves after it are rebuilt:
  // deleting 200 entries merges and frees leaves, inserts split new ones.
  ASSERT_EQ(Nav->Search(IntValues(2000), 0, false, Changes), 0);
  while (!Nav->Key()->OnLastEntry()) ASSERT_TRUE(Nav->Next(Changes));
  const int32_t here = Nav->Key()->Items(0)->AsInteger();
  for (int32_t v = here + 10; v <= here + 2000; v += 10) Delete(IntRow(v, v / 10));
  for (int32_t v = here + 10; v <= here + 2000; v += 20) Insert(IntRow(v + 5, v / 10 + 1000));
  ASSERT_TRUE(Nav->Next(Changes));
  EXPECT_EQ(Nav->Key()->Items(0)->AsInteger(), here + 15);
  EXPECT_TRUE(Nav->Next(Changes));
  EXPECT_EQ(Nav->Key()->Items(0)->AsInteger(), here + 35);
  // On the first entry of a leaf whose left neighbours went away.
  ASSERT_EQ(Nav->Search(IntValues(5500), 0, false, Changes), 0);
  while (!Nav->Key()->OnFirstEntry()) ASSERT_TRUE(Nav->Prior(Changes));
  const int32_t first = Nav->Key()->Items(0)->AsInteger();
  for (int32_t v = first - 10; v >= first - 1000; v -= 10) {
    TRow row = IntRow(v, v / 10);
    if (Writer->Verify(Keys[0]->Key(row), row.Number)) Delete(row);
  }
  ASSERT_TRUE(Nav->Prior(Changes));
  TZQBIndexNavigator fresh(Index.get(), 0);
  ASSERT_EQ(fresh.Search(IntValues(first), 0, false, Changes), 0);
  ASSERT_TRUE(fresh.Prior(Changes));
  EXPECT_EQ(Nav->Key()->Items(0)->AsInteger(), fresh.Key()->Items(0)->AsInteger());
  EXPECT_LT(Nav->Key()->Items(0)->AsInteger(), first - 990);
  // Its own entry deleted: repositioning by its key lands on the next one.
  ASSERT_EQ(Nav->Search(IntValues(5950), 0, false, Changes), 0);
  TZQBContainedIndexKeyValues saved(CharSet(), Table->Indexes[0].get());
  saved.Assign(Nav->Key());
  Delete(IntRow(5950, 595));
  EXPECT_EQ(Nav->GotoKey(&saved, Changes), 1);
  EXPECT_EQ(Nav->Key()->Items(0)->AsInteger(), 5960);
  EXPECT_FALSE(Changes);
  // Every entry deleted under a navigator on the last entry of a leaf.
  while (!Nav->Key()->OnLastEntry()) ASSERT_TRUE(Nav->Next(Changes));
  for (bool ok = fresh.First(Changes); ok; ok = fresh.First(Changes)) {
    TRow row = IntRow(fresh.Key()->Items(0)->AsInteger(), fresh.GetRowNumber());
    Delete(row);
  }
  EXPECT_EQ(Index->RootNumber(), 0);
  EXPECT_FALSE(Nav->Next(Changes));
  EXPECT_TRUE(Nav->EoF());
  EXPECT_FALSE(Nav->Prior(Changes));
  EXPECT_TRUE(Nav->BoF());
  EXPECT_FALSE(Changes);
}

TEST_F(IndexNavigatorTest, ASecondSessionSeesTheWritersChanges) {
  TScratchFolder folder;
  TSharedOSFileManager files;
  TIndexTable writerTable(files, Settings);
  TIndexTable readerTable(files, Settings);
  writerTable.Path = readerTable.Path = folder.Path() + u"/";
  for (TIndexTable* t : {&writerTable, &readerTable}) {
    t->AddIndex(u"PK", ZQBIndexTypePrimaryKey, {ColInt});
    t->MaxIndexBuffer = 8 * 512;  // a small cache: reads miss often
  }
  readerTable.HoldsLock = false;
  auto writerFile = writerTable.CreateIndexFile();
  writerFile->FlushFile(false);
  auto readerFile = readerTable.CreateIndexFile(false);
  TZQBIndexNavigator writer(writerFile.get(), 0);
  TZQBIndexNavigator reader(readerFile.get(), 0);
  TKeyMaker writerKeys(writerTable.Indexes[0].get(), CharSet());
  TKeyMaker readerKeys(readerTable.Indexes[0].get(), CharSet());
  // Snapshot after each flush: the keys the file held.
  std::vector<std::vector<int32_t>> snapshots{{}};
  std::vector<int32_t> current;
  auto flushBatch = [&](int32_t From, int32_t To) {
    for (int32_t v = From; v < To; ++v) {
      writer.Insert(writerKeys.Key(IntRow(v * 7 % 1009, v + 1)), v + 1);
      current.push_back(v * 7 % 1009);
    }
    writerFile->FlushFile(false);
    std::sort(current.begin(), current.end());
    snapshots.push_back(current);
  };
  flushBatch(0, 300);
  // A whole scan with no writer in between sees the last snapshot.
  bool changes = false;
  auto scan = [&](const std::function<void(int32_t)>& Between) {
    for (;;) {
      // The cursor's refresh: the reader's table manager asks its files.
      readerTable.CheckForChanges(false);
      std::vector<int32_t> seen;
      int32_t step = 0;
      bool ok = reader.First(changes);
      while (ok && !changes) {
        seen.push_back(reader.Key()->Items(0)->AsInteger());
        Between(step++);
        ok = reader.Next(changes);
      }
      if (!changes) return seen;
    }
  };
  EXPECT_EQ(scan([](int32_t) {}), snapshots.back());
  // The writer adds rows while the reader walks: every completed walk is
  // one of the file's states, never a mix of two.
  int32_t restarts = 0;
  int32_t batch = 300;
  for (int32_t round = 0; round < 6; ++round) {
    const std::vector<int32_t> seen = scan([&](int32_t Step) {
      if (Step == 40 && batch < 600) {
        flushBatch(batch, batch + 50);
        batch += 50;
        ++restarts;
      }
    });
    EXPECT_NE(std::find(snapshots.begin(), snapshots.end(), seen), snapshots.end());
  }
  EXPECT_GT(restarts, 0);
  EXPECT_EQ(scan([](int32_t) {}), snapshots.back());
  // A search reports the change once and finds the new key when repeated.
  writer.Insert(writerKeys.Key(IntRow(5000, 9999)), 9999);
  writerFile->FlushFile(false);
  TZQBContainedIndexKeyValues search(CharSet(), readerTable.Indexes[0].get());
  search.Items(0)->SetAsInteger(5000);
  int32_t result = reader.Search(&search, 0, false, changes);
  int32_t tries = 1;
  while (changes && tries < 5) {
    result = reader.Search(&search, 0, false, changes);
    ++tries;
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(reader.GetRowNumber(), 9999);
  // Another process deletes it; the reader notices and no longer finds it.
  // The child opens the files afresh, with none of this process's.
  zqbtest::TForkedChild child;
  ASSERT_TRUE(child.Start([&] {
    child.CloseInheritedFiles();
    TSharedOSFileManager childFiles;
    TIndexTable table(childFiles, Settings);
    table.Path = writerTable.Path;
    table.AddIndex(u"PK", ZQBIndexTypePrimaryKey, {ColInt});
    auto file = table.CreateIndexFile(false);
    TZQBIndexNavigator nav(file.get(), 0);
    TKeyMaker keys(table.Indexes[0].get(), Settings.CharacterSet());
    nav.Delete(keys.Key(IntRow(5000, 9999)), 9999);
    file->FlushFile(false);
    file->Close();
    return 0;
  }));
  ASSERT_EQ(child.Wait(), 0);
  // The reader's cursor refreshes (its table manager asks the files).
  EXPECT_TRUE(readerFile->CheckForChanges());
  result = reader.Search(&search, 0, false, changes);
  for (tries = 1; changes && tries < 5; ++tries) result = reader.Search(&search, 0, false, changes);
  EXPECT_NE(result, 0);
  EXPECT_EQ(scan([](int32_t) {}).size(), snapshots.back().size());
  readerTable.Forget(readerFile.get());
  writerTable.Forget(writerFile.get());
}

}  // namespace
