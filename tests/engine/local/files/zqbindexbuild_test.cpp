// Bulk index build: a tree written by the builder holds, entry for entry and
// in navigation order both ways, what an index built insert by insert in row
// order holds (integer, case-insensitive text, descending, multi-column,
// unique and primary-key indexes, with NULL keys and duplicates; text keys
// under several collations and in both character sets); it passes
// the structural walk and verification; later inserts and deletes keep it
// sound; duplicates are the rows an insert-by-insert build refuses; the tree
// takes the free list's pages first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>

#include "engine/local/files/zqbindexbuild.h"
#include "platform/zqbpltext.h"
#include "tests/engine/local/files/zqbindexnavtest.h"

using namespace zqblocaltest;
using namespace zqbindextest;

namespace {

struct TBuildCase {
  std::string Name;
  int32_t Type;
  std::vector<int32_t> Columns;
  std::vector<bool> Descending;
  // The text column's collation and the table's character set.
  int32_t Collation = TextCollation;
  int32_t CharacterSet = CharacterSetUnicode;
  // Texts of the plain runs only (ASCII letters, digits, space).
  bool PlainTexts = false;
};
void PrintTo(const TBuildCase& Case, std::ostream* Out) { *Out << Case.Name; }

class IndexBuildTest : public ::testing::TestWithParam<TBuildCase> {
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
  int32_t CharSet() { return Settings.CharacterSet(); }

  // Index 0 is built by inserts, index 1 (the same definition) in bulk.
  void Open(const TBuildCase& Case) {
    Table->AddIndex(u"ByInserts", Case.Type, Case.Columns, Case.Descending);
    Table->AddIndex(u"InBulk", Case.Type, Case.Columns, Case.Descending);
    Index = Table->CreateIndexFile();
    for (int32_t i = 0; i < 2; ++i) {
      Navs.push_back(std::make_unique<TZQBIndexNavigator>(Index.get(), i));
      Keys.push_back(std::make_unique<TKeyMaker>(Table->Indexes[size_t(i)].get(), CharSet()));
    }
  }

  // A row of few distinct values, so that keys repeat; NULLs in every
  // column; the texts repeat in other cases too.
  static TRow RandomRow(std::mt19937& R, int32_t RowID, int32_t Number, int32_t Int) {
    TRow row;
    row.RowID = RowID;
    row.Number = Number;
    row.Int = Int;
    std::uniform_int_distribution<int32_t> pick(0, 99);
    if (pick(R) >= 8) {
      static const char16_t letters[] = u"abAB";
      std::u16string text;
      const int32_t length = pick(R) % 4;
      for (int32_t i = 0; i < length; ++i) text += letters[pick(R) % 4];
      row.Text = text;
    }
    if (pick(R) >= 8) row.Dec = (int64_t(pick(R) % 7) - 3) * 10000;
    if (pick(R) >= 8) row.TS = 63776680200000LL + int64_t(pick(R) % 5) * 60000;
    const int32_t d = pick(R);
    if (d < 5)
      row.Dbl = std::numeric_limits<double>::quiet_NaN();
    else if (d < 10)
      row.Dbl = d % 2 ? 0.0 : -0.0;
    else if (d < 92)
      row.Dbl = double(pick(R) % 9 - 4) / 4.0;
    if (pick(R) >= 8) row.Big = pick(R) < 3 ? std::numeric_limits<int64_t>::min() : pick(R) % 6;
    return row;
  }

  // The key bytes of Row for index I, as an insert writes them in a page.
  void KeyBytes(int32_t I, const TRow& Row, uint8_t* Out) {
    Index->SetIndexNumber(I);
    std::unique_ptr<TZQBIndexPage> page = Index->CreateNewPage();
    TZQBIndexKey key(CharSet(), Table->Indexes[size_t(I)].get());
    key.SetIndexPage(page.get());
    key.MoveTo(0);
    key.Clear();
    key.Assign(Keys[size_t(I)]->Key(Row));
    std::memcpy(Out, page->BufferStream()->Memory() + key.PageOffset(),
                size_t(Table->Indexes[size_t(I)]->KeySize()));
  }

  // Inserts Rows (row order) into index 0 one by one; the row numbers the
  // page refused as duplicates.
  std::vector<int32_t> BuildByInserts(const std::vector<TRow>& Rows) {
    std::vector<int32_t> refused;
    for (const TRow& row : Rows) {
      try {
        Navs[0]->Insert(Keys[0]->Key(row), row.Number);
      } catch (const EZQBException& E) {
        EXPECT_NE(E.ErrorMsg().find(u"contains duplicate keys"), std::u16string::npos);
        refused.push_back(row.Number);
      }
    }
    return refused;
  }

  std::vector<int32_t> BuildInBulk(const std::vector<TRow>& Rows) {
    TZQBIndexBuilder builder(Index.get(), 1);
    const bool rowIDs = !Table->Indexes[1]->UniqueKeys();
    for (const TRow& row : Rows)
      KeyBytes(1, row, builder.AddEntry(rowIDs ? row.RowID : 0, row.Number));
    Index->SetIndexNumber(1);
    builder.Sort();
    builder.Write(false);
    return builder.DuplicateRows();
  }

  // One entry of a walk: a copy of its key (row ID included), its row
  // number, and its text for the messages.
  struct TEntry {
    std::shared_ptr<TZQBContainedIndexKeyValues> Key;
    int32_t Number = 0;
    std::u16string Text;
  };

  // Every entry of index I in navigation order.
  std::vector<TEntry> Walk(int32_t I, bool Backward) {
    std::vector<TEntry> result;
    TZQBIndexNavigator& nav = *Navs[size_t(I)];
    bool changes = false;
    for (bool ok = Backward ? nav.Last(changes) : nav.First(changes); ok;
         ok = Backward ? nav.Prior(changes) : nav.Next(changes)) {
      TZQBIndexKey* key = nav.Key();
      TEntry entry;
      entry.Key = std::make_shared<TZQBContainedIndexKeyValues>(CharSet(), Table->Indexes[0].get());
      entry.Key->Assign(key);
      entry.Key->SetRowID(key->RowID());
      entry.Number = nav.GetRowNumber();
      for (int32_t c = 0; c < key->Count(); ++c) {
        TZQBValue* value = key->Items(c);
        entry.Text += (value->Null() ? u"NULL" : u"'" + value->AsString() + u"'") + u"|";
      }
      entry.Text += zqbpl::Utf8ToUtf16(std::to_string(key->RowID()) + "@" +
                                       std::to_string(entry.Number));
      result.push_back(std::move(entry));
      EXPECT_FALSE(changes);
    }
    return result;
  }

  static std::vector<std::u16string> Texts(const std::vector<TEntry>& Entries) {
    std::vector<std::u16string> texts;
    for (const TEntry& entry : Entries) texts.push_back(entry.Text);
    return texts;
  }

  // The same entries in the same order: keys equal in the index's order
  // (a key of a non-unique index keeps the bytes of one of its equal
  // values, which an insert-by-insert build picks by the history of its
  // splits), the same row IDs and row numbers.
  static void ExpectSameWalk(const std::vector<TEntry>& Got, const std::vector<TEntry>& Expected,
                             const char* What) {
    EXPECT_EQ(Got.size(), Expected.size()) << What;
    for (size_t i = 0; i < std::min(Got.size(), Expected.size()); ++i)
      if (CompareIndexEntries(Got[i].Key.get(), Expected[i].Key.get(), true) != 0 ||
          Got[i].Number != Expected[i].Number) {
        ADD_FAILURE() << What << ": entry " << i << " is " << zqbpl::Utf16ToUtf8(Got[i].Text)
                      << ", by inserts " << zqbpl::Utf16ToUtf8(Expected[i].Text);
        return;
      }
  }

  // Both indexes hold the same entries in the same order both ways, and
  // both trees are sound.
  void ExpectSameIndexes(size_t Entries) {
    const std::vector<TEntry> forward = Walk(0, false);
    EXPECT_EQ(forward.size(), Entries);
    ExpectSameWalk(Walk(1, false), forward, "forward");
    std::vector<TEntry> backward = Walk(1, true);
    std::reverse(backward.begin(), backward.end());
    ExpectSameWalk(backward, forward, "backward");
    std::set<int32_t> pages;
    for (int32_t i = 0; i < 2; ++i) {
      const TTreeFacts facts = CheckTree(*Index, i, CharSet(), pages);
      EXPECT_EQ(facts.ExternalKeys, int32_t(Entries)) << "index " << i;
    }
    const std::set<int32_t> free = FreePages(*Index);
    for (int32_t p : free) EXPECT_EQ(pages.count(p), 0u) << "page " << p << " free and used";
    EXPECT_EQ(int32_t(pages.size() + free.size()), Index->LastNumber());
    ExpectVerified(*Table, *Index);
  }

  TRecordingMemoryFileManager Files;
  TZQBEngineManagerSettings Settings;
  std::unique_ptr<TIndexTable> Table;
  std::unique_ptr<TZQBIndexManager> Index;
  std::vector<std::unique_ptr<TZQBIndexNavigator>> Navs;
  std::vector<std::unique_ptr<TKeyMaker>> Keys;
};

TEST_P(IndexBuildTest, TheBulkTreeEqualsTheInsertedOneAndStaysSound) {
  const TBuildCase& c = GetParam();
  Open(c);
  std::mt19937 random(20261216);
  constexpr int32_t RowCount = 6000;
  std::vector<int32_t> ints(RowCount);
  for (int32_t i = 0; i < RowCount; ++i) ints[size_t(i)] = i * 7 - 9000;
  std::shuffle(ints.begin(), ints.end(), random);
  // Row IDs do not follow the row numbers (rows reused after deletes), so
  // the key bytes a non-unique key keeps are those of its first row.
  std::vector<int32_t> rowIDs(RowCount);
  for (int32_t i = 0; i < RowCount; ++i) rowIDs[size_t(i)] = i + 1;
  std::shuffle(rowIDs.begin(), rowIDs.end(), random);
  std::vector<TRow> rows;
  for (int32_t i = 0; i < RowCount; ++i)
    rows.push_back(RandomRow(random, rowIDs[size_t(i)], i + 1, ints[size_t(i)]));
  EXPECT_TRUE(BuildByInserts(rows).empty());
  EXPECT_TRUE(BuildInBulk(rows).empty());
  ExpectSameIndexes(rows.size());
  Index->SetIndexNumber(1);
  EXPECT_GT(Index->InternalPages(), 0) << "a tree of three levels or more";

  // Deletes of every third row and new rows keep both trees equal.
  std::vector<TRow> kept;
  for (const TRow& row : rows) {
    if (row.Number % 3 == 0) {
      for (int32_t i = 0; i < 2; ++i) Navs[size_t(i)]->Delete(Keys[size_t(i)]->Key(row), row.Number);
    } else {
      kept.push_back(row);
    }
  }
  for (int32_t n = 0; n < 1500; ++n) {
    const TRow row = RandomRow(random, RowCount + 1 + n, RowCount + 1 + n, RowCount * 7 + n);
    for (int32_t i = 0; i < 2; ++i) Navs[size_t(i)]->Insert(Keys[size_t(i)]->Key(row), row.Number);
    kept.push_back(row);
  }
  ExpectSameIndexes(kept.size());
  // And so do deletes of everything.
  for (const TRow& row : kept)
    for (int32_t i = 0; i < 2; ++i) Navs[size_t(i)]->Delete(Keys[size_t(i)]->Key(row), row.Number);
  for (int32_t i = 0; i < 2; ++i) {
    Index->SetIndexNumber(i);
    EXPECT_EQ(Index->RootNumber(), 0);
  }
  ExpectSameIndexes(0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, IndexBuildTest,
    ::testing::Values(TBuildCase{"Integer", ZQBIndexTypeIndex, {ColBig}, {}},
                      TBuildCase{"PrimaryKey", ZQBIndexTypePrimaryKey, {ColInt}, {}},
                      TBuildCase{"CaseInsensitiveText", ZQBIndexTypeIndex, {ColText}, {}},
                      TBuildCase{"Descending", ZQBIndexTypeIndex, {ColDec}, {true}},
                      TBuildCase{"MultiColumn",
                                 ZQBIndexTypeIndex,
                                 {ColText, ColDec, ColTS},
                                 {false, true, false}},
                      TBuildCase{"UniqueFloat", ZQBIndexTypeUnique, {ColDbl, ColBig}, {}}),
    [](const ::testing::TestParamInfo<TBuildCase>& Info) { return Info.param.Name; });

// Rows stored in the order of the index's keys (a result filled in order)
// need no sort: the bulk tree still equals the one built by inserts.
TEST_P(IndexBuildTest, RowsAlreadyInKeyOrderBuildTheSameTree) {
  const TBuildCase& c = GetParam();
  Open(c);
  std::mt19937 random(51);
  constexpr int32_t RowCount = 3000;
  std::vector<TRow> rows;
  for (int32_t i = 0; i < RowCount; ++i)
    rows.push_back(RandomRow(random, i + 1, i + 1, c.Descending.empty() ? i * 3 : -i * 3));
  EXPECT_TRUE(BuildByInserts(rows).empty());
  EXPECT_TRUE(BuildInBulk(rows).empty());
  ExpectSameIndexes(rows.size());
}

// Keys that tell a sort key from the comparison it stands for: case, accents
// composed and not, letters whose case mapping is not one to one, texts equal
// but for case, empty texts, trailing and leading blanks, NULLs; under
// several collations, in both character sets, ascending, descending and in
// a second column, in a unique index (where keys equal under the collation
// are duplicates) and in others.
class IndexBuildCollatedKeysTest : public IndexBuildTest {
 protected:
  void SetUp() override {
    Files.Initialize();
    Settings.SetCharacterSet(GetParam().CharacterSet);
    Table = std::make_unique<TIndexTable>(Files, Settings, GetParam().Collation);
  }
};

TEST_P(IndexBuildCollatedKeysTest, TheBulkTreeEqualsTheInsertedOne) {
  const TBuildCase& c = GetParam();
  Open(c);
  static const std::vector<std::u16string> awkward = {
      u"",        u" ",      u"a",       u"A",      u"a ",     u"  a",         u"ab",
      u"AB",      u"aB  ",   u"b",       u"B",      u"\u00E4", u"\u00C4",      u"ae",
      u"AE",      u"\u00E6", u"a\u0308", u"\u00DF", u"ss",     u"SS",          u"\u00E9",
      u"e\u0301", u"E",      u"\u00C9",  u"\u0131", u"I",      u"i",           u"\u0130",
      u"\u03C3",  u"\u03A3", u"\u03C2",  u"\uFF71", u"\u30A2", u"\u3042",      u"\uFF21",
      u"a-b",     u"a b",    u"1",       u"10",     u"9",      u"Stra\u00DFe", u"STRASSE",
      u"\u00FF",  u"\u0178", u"zz",      u"ZZ"};
  static const std::vector<std::u16string> plain = {u"",
                                                    u" ",
                                                    u"a",
                                                    u"A",
                                                    u"a ",
                                                    u"  a",
                                                    u"ab",
                                                    u"AB",
                                                    u"aB  ",
                                                    u"b",
                                                    u"B",
                                                    u"Ab c",
                                                    u"ab c",
                                                    u"1",
                                                    u"10",
                                                    u"9",
                                                    u"zz",
                                                    u"ZZ",
                                                    u"z z",
                                                    u"abcdefghijklmnopqrst",
                                                    u"ABCDEFGHIJKLMNOPQRSZ"};
  const std::vector<std::u16string>& texts = c.PlainTexts ? plain : awkward;
  std::mt19937 random(1217);
  constexpr int32_t RowCount = 3000;
  std::vector<int32_t> rowIDs(RowCount);
  for (int32_t i = 0; i < RowCount; ++i) rowIDs[size_t(i)] = i + 1;
  std::shuffle(rowIDs.begin(), rowIDs.end(), random);
  std::vector<TRow> rows;
  for (int32_t i = 0; i < RowCount; ++i) {
    TRow row;
    row.RowID = rowIDs[size_t(i)];
    row.Number = i + 1;
    if (random() % 100 >= 8) row.Text = texts[random() % texts.size()];
    if (random() % 100 >= 8) row.Int = int32_t(random() % 5) - 2;
    rows.push_back(row);
  }
  const std::vector<int32_t> refused = BuildByInserts(rows);
  EXPECT_EQ(BuildInBulk(rows), refused);
  if (c.Type == ZQBIndexTypePrimaryKey) {
    EXPECT_FALSE(refused.empty());
  }
  ExpectSameIndexes(rows.size() - refused.size());
}

std::vector<TBuildCase> CollatedKeyCases() {
  struct TCollation {
    const char* Name;
    int32_t Collation;
    int32_t CharacterSet;
    bool PlainTexts;
  };
  const TCollation collations[] = {
      {"Binary", 0, CharacterSetUnicode, false},
      {"BinaryIgnoringCase", int32_t(CollationIgnoreCase), CharacterSetUnicode, false},
      {"EnglishIgnoringCase", TextCollation, CharacterSetUnicode, false},
      {"EnglishIgnoringCasePlain", TextCollation, CharacterSetUnicode, true},
      {"English", 1033, CharacterSetUnicode, false},
      {"EnglishIgnoringAccents", 1033 | int32_t(CollationIgnoreAccent), CharacterSetUnicode, false},
      {"EnglishIgnoringKanaAndWidth",
       TextCollation | int32_t(CollationIgnoreKana | CollationIgnoreWidth), CharacterSetUnicode,
       false},
      {"GermanPhoneBookIgnoringCase", 66567 | int32_t(CollationIgnoreCase), CharacterSetUnicode,
       false},
      {"AnsiEnglishIgnoringCase", TextCollation, CharacterSetAnsi, false},
      {"AnsiEnglishIgnoringCasePlain", TextCollation, CharacterSetAnsi, true},
      {"AnsiBinaryIgnoringCase", int32_t(CollationIgnoreCase), CharacterSetAnsi, false},
  };
  std::vector<TBuildCase> cases;
  for (const TCollation& collation : collations) {
    const std::string name = collation.Name;
    const auto add = [&](const std::string& Shape, int32_t Type, std::vector<int32_t> Columns,
                         std::vector<bool> Descending) {
      TBuildCase c{name + Shape, Type, std::move(Columns), std::move(Descending)};
      c.Collation = collation.Collation;
      c.CharacterSet = collation.CharacterSet;
      c.PlainTexts = collation.PlainTexts;
      cases.push_back(std::move(c));
    };
    add("Ascending", ZQBIndexTypeIndex, {ColText}, {});
    add("DescendingThenInteger", ZQBIndexTypeIndex, {ColText, ColInt}, {true, false});
    add("Unique", ZQBIndexTypePrimaryKey, {ColText}, {});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Collations, IndexBuildCollatedKeysTest,
                         ::testing::ValuesIn(CollatedKeyCases()),
                         [](const ::testing::TestParamInfo<TBuildCase>& Info) {
                           return Info.param.Name;
                         });

class IndexBuildDuplicatesTest : public IndexBuildTest {};

TEST_F(IndexBuildDuplicatesTest, DuplicatesAreTheRowsAnInsertBuildRefuses) {
  Open({"PrimaryKey", ZQBIndexTypePrimaryKey, {ColText}, {}});
  // Keys equal ignoring case are duplicates of a primary key; the row of
  // the lowest number stays.
  const std::vector<std::u16string> texts = {u"b", u"a", u"B", u"c", u"A", u"b", u"d", u"C"};
  std::vector<TRow> rows;
  for (size_t i = 0; i < texts.size(); ++i) {
    TRow row;
    row.Text = texts[i];
    row.RowID = int32_t(i + 1);
    row.Number = int32_t(i + 1);
    rows.push_back(row);
  }
  const std::vector<int32_t> refused = BuildByInserts(rows);
  EXPECT_EQ(refused, (std::vector<int32_t>{3, 5, 6, 8}));
  EXPECT_EQ(BuildInBulk(rows), refused);
  ExpectSameIndexes(4);
  EXPECT_EQ(Texts(Walk(1, false)), (std::vector<std::u16string>{u"'a'|0@2", u"'b'|0@1", u"'c'|0@4",
                                                         u"'d'|0@7"}));
}

TEST_F(IndexBuildDuplicatesTest, TheTreeTakesTheFreePagesFirst) {
  Open({"Integer", ZQBIndexTypeIndex, {ColInt}, {}});
  std::vector<TRow> rows;
  for (int32_t i = 1; i <= 2000; ++i) {
    TRow row;
    row.Int = i % 50;
    row.RowID = i;
    row.Number = i;
    rows.push_back(row);
  }
  // Index 0's pages are freed again: the bulk tree of index 1 reuses them.
  BuildByInserts(rows);
  for (const TRow& row : rows) Navs[0]->Delete(Keys[0]->Key(row), row.Number);
  const int32_t pages = Index->LastNumber();
  const size_t free = FreePages(*Index).size();
  ASSERT_GT(free, 10u);
  BuildInBulk(rows);
  Index->SetIndexNumber(1);
  const int32_t used = Index->ExternalPages() + Index->InternalPages() + (Index->RootNumber() ? 1 : 0);
  EXPECT_EQ(Index->LastNumber(), pages + std::max<int32_t>(0, used - int32_t(free)));
  BuildByInserts(rows);
  ExpectSameIndexes(rows.size());
}

// Many entries in small pages, NULL keys and keys that repeat: runs of
// entries whose sort keys begin alike are sorted again by the bytes after.
TEST_F(IndexBuildDuplicatesTest, ManyEntriesWithRepeatedKeys) {
  Table->PageSize = 4096;
  Table->LastRowNumber = 200000;
  Open({"Integer", ZQBIndexTypeIndex, {ColInt}, {}});
  std::mt19937 random(7);
  std::vector<TRow> rows;
  for (int32_t i = 1; i <= 30000; ++i) {
    TRow row;
    if (i % 97 != 0) row.Int = int32_t(random() % 20000) - 10000;
    row.RowID = 30001 - i;
    row.Number = i;
    rows.push_back(row);
  }
  BuildByInserts(rows);
  EXPECT_TRUE(BuildInBulk(rows).empty());
  ExpectSameIndexes(rows.size());
}

}  // namespace
