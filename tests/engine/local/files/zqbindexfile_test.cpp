// Index file format: key and entry sizes, the index headers on disk, the key
// column slots written in place in a page, the order of entries (NULL, NaN,
// descending columns, collations, decimals, time stamps) and the detached
// key copies.
#include "engine/local/files/zqbindexfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/foundation/zqbenv.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbindexpage.h"
#include "tests/engine/local/files/zqblocaltest.h"

using namespace zqblocaltest;

namespace {

// Checks the key layout and ordering rules of index entries through small in-memory tables. Each
// test builds a table, adds indexes over its columns, then either asks the index for sizes, writes
// keys through a manager and its pages, or compares key objects directly. The fixtures share one
// memory file manager and one settings object, whose character set decides how wide text keys are.
// Byte checks read the file after a flush, or the page buffer itself when no file is needed.
constexpr int32_t kEnglish = 0x409;
// The ignore-case flag shares one integer with the locale, so a column carries both in its single
// collation value.
constexpr int32_t kNoCase = kEnglish | (1 << CollationIgnoreCaseBit);

class IndexFileTest : public ::testing::Test {
 protected:
  // Runs before each test body, so the file manager is initialized before a table or an index
  // manager is given it.
  void SetUp() override { Files.Initialize(); }

  TRecordingMemoryFileManager Files;
  // A test that counts text bytes sets the character set here before building its table.
  TZQBEngineManagerSettings Settings;
};

// A key is the sum of its column slots, each with one presence byte: two integers give 2 * (1 + 4)
// = 10. A unique entry adds a 4-byte row number, giving 14. A non-unique entry adds a 2-byte row
// count, giving 12, and keeps its rows apart at 8 bytes each, a row ID and a row number.
TEST_F(IndexFileTest, KeySizesEntrySizesAndRequiredPageSizes) {
  Settings.SetCharacterSet(0);
  TTestIndexTable table(Files, Settings);
  // Columns 0 ID Integer, 1 Name VarChar(20), 2 Amount Integer, 3 Data BLOB.
  TTestIndex& unique = table.AddIndex(u"PK", ZQBIndexTypePrimaryKey, {0, 2});
  TTestIndex& plain = table.AddIndex(u"Both", ZQBIndexTypeIndex, {0, 2});
  TTestIndex& single = table.AddIndex(u"One", ZQBIndexTypeIndex, {0});
  EXPECT_EQ(unique.KeySize(), 10);
  EXPECT_EQ(unique.KeyStreamSize(), 14);
  EXPECT_EQ(unique.RowStreamSize(), 0);
  EXPECT_EQ(plain.KeyStreamSize(), 12);
  EXPECT_EQ(plain.RowStreamSize(), 8);
  // The page sizes expected in this test all fit four keys plus 52 bytes: 4 * 5 + 52 = 72 here, 4
  // * 23 + 52 = 144 and 4 * 63 + 52 = 304 below.
  EXPECT_EQ(single.RequiredPageSize(), 72);
  // VarChar(20) ANSI: 2-byte count + 20 characters, and the presence byte.
  TTestIndex& name = table.AddIndex(u"Name", ZQBIndexTypeIndex, {1});
  EXPECT_EQ(name.KeySize(), 23);
  EXPECT_EQ(CalculateRequiredIndexPageSize(23), 144);

  TZQBEngineManagerSettings unicode;
  unicode.SetCharacterSet(1);
  TTestIndexTable wide(Files, unicode);
  TTestIndex& text = wide.AddIndex(u"Words", ZQBIndexTypeTextIndex, {1});
  // Unicode doubles only the characters: 1 presence byte + 2-byte count + 20 * 2 = 63.
  EXPECT_EQ(text.KeySize(), 63);
  EXPECT_EQ(text.RequiredPageSize(), 304);
}

TEST_F(IndexFileTest, IndexHeadersFollowTheCommonHeaderInIndexOrder) {
  TTestIndexTable table(Files, Settings);
  table.AddIndex(u"PK", ZQBIndexTypePrimaryKey, {0});
  table.AddIndex(u"Name", ZQBIndexTypeIndex, {1});
  table.AddIndex(u"Words", ZQBIndexTypeTextIndex, {1});
  TZQBIndexManager index(&table, &table);
  index.CreateAndOpen();
  EXPECT_EQ(index.ActualHeaderSize(), 120);
  EXPECT_EQ(index.AvailableHeaderSize(), 8192);
  EXPECT_EQ(index.FileName(), u"T1.ZQBIdx");
  // The setters that follow act on the selected index, so the number has to be chosen before each
  // group of values.
  index.SetIndexNumber(1);
  index.SetRootNumber(7);
  index.SetInternalPages(2);
  index.SetInternalKeys(30);
  index.IncExternalKeys(41);
  index.SetIndexNumber(2);
  index.SetRootNumber(9);
  // The values are read from the file next, so they must be flushed first.
  index.FlushFile(false);

  const std::vector<uint8_t> bytes = ReadAll(Files, index.FullFileName());
  ASSERT_GE(bytes.size(), 120u);
  // Five 32-bit fields per index: root, internal pages, internal keys, external pages, external
  // keys. PK stays zero, Name holds 7, 2, 30, 0, 41 and Words begins with 9. Starting at byte 54,
  // three headers of 20 bytes end at 114, within the 120 bytes expected above.
  const std::vector<int32_t> expected = {0, 0, 0, 0, 0, 7, 2, 30, 0, 41, 9, 0, 0, 0, 0};
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(Int32At(bytes, 54 + 4 * i), expected[i]) << "field " << i;

  // Read back by a second manager.
  TZQBIndexManager again(&table, &table);
  again.Open();
  again.SetIndexNumber(1);
  EXPECT_EQ(again.RootNumber(), 7);
  // 30 keys over 2 pages give 15. The external average below has 41 keys but no pages, and must
  // answer 0 instead of dividing by zero.
  EXPECT_EQ(again.AverageInternalKeys(), 15);
  EXPECT_EQ(again.ExternalKeys(), 41);
  EXPECT_EQ(again.AverageExternalKeys(), 0);

  // Set before the next manager is built; a system table reserves a smaller header area, 1024
  // bytes instead of 8192.
  table.System = true;
  TZQBIndexManager system(&table, &table);
  EXPECT_EQ(system.AvailableHeaderSize(), 1024);
}

// A page of the index with one entry written from Values.
class IndexKeyBytesTest : public IndexFileTest {
 protected:
  // Writes one entry into a fresh page and returns its bytes without the page header: first the
  // key part, then the row part. The manager is never opened, so no index file is involved. Index
  // must be the one added last to Table, because the manager's index number is taken from the end
  // of the list.
  std::vector<uint8_t> EntryBytes(TTestIndexTable& Table, TTestIndex& Index,
                                  const std::function<void(TZQBValues&)>& Fill) {
    TZQBIndexManager manager(&Table, &Table);
    manager.SetIndexNumber(int32_t(Table.Indexes.size()) - 1);
    std::unique_ptr<TZQBIndexPage> page = manager.CreateNewPage();
    TZQBContainedIndexKeyValues values(Settings.CharacterSet(), &Index);
    Fill(values);
    // Row ID 77 and row number 5 differ, so a test can tell which of the two is stored first.
    values.SetRowID(77);
    TZQBIndexKey key(Settings.CharacterSet(), &Index);
    key.SetIndexPage(page.get());
    page->InsertKey(&values, 5, &key);
    const uint8_t* memory = page->BufferStream()->Memory();
    return std::vector<uint8_t>(
        memory + ZQBIndexExternalHeaderSize,
        memory + ZQBIndexExternalHeaderSize + Index.KeyStreamSize() + Index.RowStreamSize());
  }
};

// Slots follow the index's column order, not the table's: ID at 0, Name at 5, Code at 28, Amount
// at 33, row count at 38 and the row pair at 40. The NULL Amount still takes its full 5 bytes,
// which keeps later offsets fixed.
TEST_F(IndexKeyBytesTest, KeyColumnsHaveTheRowSlotLayout) {
  Settings.SetCharacterSet(0);
  TTestIndexTable table(Files, Settings);
  table.AddColumn(u"Code", ZQB_DT_CHAR, ZQB_ST_FIXED, 4);
  TTestIndex& index = table.AddIndex(u"Mixed", ZQBIndexTypeIndex, {0, 1, 4, 2});
  // ID 5 bytes, Name 23, Code 5, Amount 5 (NULL), then the row count.
  const std::vector<uint8_t> bytes = EntryBytes(table, index, [](TZQBValues& V) {
    V.Items(0)->SetAsInteger(0x01020304);
    V.Items(1)->SetAsString(u"abc");
    V.Items(2)->SetAsString(u"xy");
    V.Items(3)->SetNull(true);
  });
  ASSERT_EQ(bytes.size(), size_t(38 + 2 + 8));
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(Int32At(bytes, 1), 0x01020304);
  EXPECT_EQ(bytes[5], 1);
  // The VarChar count is two bytes, low byte first, and its text starts at offset 8.
  EXPECT_EQ(bytes[6], 3);
  EXPECT_EQ(bytes[7], 0);
  EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 11), "abc");
  EXPECT_EQ(bytes[28], 1);
  // A fixed-length column is padded with blanks to its 4 characters and has no count in front.
  EXPECT_EQ(std::string(bytes.begin() + 29, bytes.begin() + 33), "xy  ");
  EXPECT_EQ(bytes[33], 0);  // Amount NULL
  EXPECT_EQ(bytes[38], 1);  // one row for the key
  EXPECT_EQ(bytes[39], 0);
  EXPECT_EQ(Int32At(bytes, 40), 77);  // RowID
  EXPECT_EQ(Int32At(bytes, 44), 5);   // row number
}

TEST_F(IndexKeyBytesTest, ATextIndexKeepsTheFirstCharactersOfALongWord) {
  TZQBEngineManagerSettings unicode;
  unicode.SetCharacterSet(1);
  // EntryBytes builds its keys from Settings while the table uses the local object, so both must
  // have the same character set.
  Settings.SetCharacterSet(1);
  TTestIndexTable table(Files, unicode);
  TTestIndex& index = table.AddIndex(u"Words", ZQBIndexTypeTextIndex, {1});
  // Limits the key to 4 characters, less than the column's 20. The slot shrinks to 4 * 2 + 3 = 11
  // bytes, and "Wordy" is stored as "Word".
  index.FTextWordLength = 4;
  const std::vector<uint8_t> bytes =
      EntryBytes(table, index, [](TZQBValues& V) { V.Items(0)->SetAsString(u"Wordy"); });
  ASSERT_EQ(bytes.size(), size_t(4 * 2 + 3 + 2 + 8));
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 4);
  EXPECT_EQ(bytes[3], 'W');
  EXPECT_EQ(bytes[4], 0);
  // The fourth character sits at 3 + 3 * 2 = 9, so it is the last one kept.
  EXPECT_EQ(bytes[9], 'd');
}

// The order of two single-column keys of one type, ascending and descending.
struct TOrderCase {
  const char* Name;
  int32_t DataType;
  int32_t Collation;
  std::function<void(TZQBValue*)> A;
  std::function<void(TZQBValue*)> B;
  int32_t Expected;  // sign of A against B, ascending
};

TEST_F(IndexFileTest, EntriesCompareByTypeUnderTheColumnsCollationAndDirection) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto null = [](TZQBValue* V) { V->SetNull(true); };
  auto integer = [](int32_t N) { return [N](TZQBValue* V) { V->SetAsInteger(N); }; };
  auto real = [](double D) { return [D](TZQBValue* V) { V->SetAsDouble(D); }; };
  auto text = [](const std::u16string& S) { return [S](TZQBValue* V) { V->SetAsString(S); }; };
  // Takes the value in ten-thousandths, so 12345 and 12346 differ only in the fourth decimal,
  // which the column's scale of 4 retains.
  auto decimal = [](int64_t C) { return [C](TZQBValue* V) { V->SetAsCurrency(C); }; };
  auto stamp = [](int64_t T) { return [T](TZQBValue* V) { V->SetAsTimeStamp(T); }; };
  const std::vector<TOrderCase> cases = {
      {"integers", ZQB_DT_INTEGER, 0, integer(-5), integer(3), -1},
      {"NULL first", ZQB_DT_INTEGER, 0, null, integer(-2147483647 - 1), -1},
      {"NULL equals NULL", ZQB_DT_INTEGER, 0, null, null, 0},
      {"NaN after numbers", ZQB_DT_FLOAT, 0, real(nan), real(1e308), 1},
      {"NaN equals NaN", ZQB_DT_FLOAT, 0, real(nan), real(nan), 0},
      {"NULL before NaN", ZQB_DT_FLOAT, 0, null, real(nan), -1},
      {"decimals", ZQB_DT_DECIMAL, 0, decimal(12345), decimal(12346), -1},
      {"time stamps", ZQB_DT_TIMESTAMP, 0, stamp(63776680200000), stamp(63776680199999), 1},
      {"binary text", ZQB_DT_CHAR, 0, text(u"abc"), text(u"abd"), -1},
      {"case-sensitive text", ZQB_DT_CHAR, 0, text(u"B"), text(u"a"), -1},
      {"case-insensitive text", ZQB_DT_CHAR, kNoCase, text(u"ABC"), text(u"abc"), 0},
      {"collated text", ZQB_DT_CHAR, kNoCase, text(u"b"), text(u"A"), 1},
  };
  for (const TOrderCase& c : cases) {
    for (bool descending : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (descending ? " descending" : ""));
      TTestIndexTable table(Files, Settings);
      // Read before the column is added, so the count equals the new column's index.
      const int32_t column = table.FColumns.Count();
      table.AddColumn(u"C", c.DataType, 0, c.DataType == ZQB_DT_CHAR ? 10 : 0,
                      c.DataType == ZQB_DT_DECIMAL ? 4 : 0, c.Collation);
      TTestIndex& index = table.AddIndex(u"I", ZQBIndexTypeIndex, {column}, {descending});
      TZQBContainedIndexKeyValues a(Settings.CharacterSet(), &index);
      TZQBContainedIndexKeyValues b(Settings.CharacterSet(), &index);
      c.A(a.Items(0));
      c.B(b.Items(0));
      // A descending column reverses the whole order, NULL and NaN included: NULL against a number
      // goes from -1 to 1, while equal keys stay 0.
      const int32_t expected = descending ? -c.Expected : c.Expected;
      EXPECT_EQ(CompareIndexEntries(&a, &b, false), expected);
      // Swapping the arguments must flip the sign, otherwise the order would not be consistent.
      EXPECT_EQ(CompareIndexEntries(&b, &a, false), -expected);
      // The same keys written into a page compare the same from the page.
      TZQBIndexManager manager(&table, &table);
      std::unique_ptr<TZQBIndexPage> page = manager.CreateNewPage();
      TZQBIndexKey key(Settings.CharacterSet(), &index);
      key.SetIndexPage(page.get());
      a.SetRowID(1);
      page->InsertKey(&a, 1, &key);
      // Positions the key on the page's only entry, so the comparisons below read the stored
      // bytes.
      key.First();
      EXPECT_EQ(CompareIndexEntries(&key, &b, false), expected);
      EXPECT_EQ(CompareIndexEntries(&key, &a, false), 0);
    }
  }
}

// The last argument of the comparison decides whether the row ID breaks a tie. Without it two keys
// of 4 are equal; with it -3 sorts before 2, so row IDs compare as signed numbers.
TEST_F(IndexFileTest, EqualKeysOfANonUniqueIndexAreOrderedByRowID) {
  TTestIndexTable table(Files, Settings);
  TTestIndex& index = table.AddIndex(u"Amount", ZQBIndexTypeIndex, {2});
  TZQBContainedIndexKeyValues a(Settings.CharacterSet(), &index);
  TZQBContainedIndexKeyValues b(Settings.CharacterSet(), &index);
  a.Items(0)->SetAsInteger(4);
  b.Items(0)->SetAsInteger(4);
  a.SetRowID(-3);
  b.SetRowID(2);
  EXPECT_EQ(CompareIndexEntries(&a, &b, false), 0);
  EXPECT_EQ(CompareIndexEntries(&a, &b, true), -1);
  EXPECT_EQ(CompareIndexEntries(&b, &a, true), 1);
}

TEST_F(IndexFileTest, ContainedKeysAreTypedLikeTheColumnsAndStayPartialWhenAssigned) {
  TTestIndexTable table(Files, Settings);
  table.AddColumn(u"Price", ZQB_DT_DECIMAL, 0, 0, 2);
  TTestIndex& index = table.AddIndex(u"I", ZQBIndexTypeIndex, {1, 4});
  TZQBContainedIndexKeyValues full(Settings.CharacterSet(), &index);
  ASSERT_EQ(full.Count(), 2);
  EXPECT_EQ(full.Items(0)->DataType(), ZQB_DT_CHAR);
  EXPECT_EQ(full.Items(1)->DataType(), ZQB_DT_DECIMAL);
  EXPECT_EQ(full.Items(1)->Scale(), 2);
  // Longer than the column: cut, never an error.
  full.Items(0)->SetAsString(u"a text far longer than twenty characters");
  // The first 20 characters remain, the length of the Name column.
  EXPECT_EQ(full.Items(0)->AsString(), u"a text far longer th");
  full.Items(1)->SetAsString(u"12.5");
  full.SetRowID(9);

  TZQBIndexKeyValues partial(Settings.CharacterSet(), &index);
  // Only the first of the two columns is supplied, which makes this a partial key.
  partial.Add(full.Items(0));
  partial.SetRowID(3);
  TZQBContainedIndexKeyValues copy(Settings.CharacterSet(), &index);
  // Assigning takes over the source's column count, so the copy shrinks to one value here and
  // grows back to two when the full key is assigned.
  copy.Assign(&partial);
  EXPECT_EQ(copy.Count(), 1);
  EXPECT_EQ(copy.RowID(), 3);
  EXPECT_EQ(copy.Items(0)->AsString(), u"a text far longer th");
  copy.Assign(&full);
  EXPECT_EQ(copy.Count(), 2);
  // 12.5 is held as 12.5 * 10000 = 125000, whatever the column's own scale of 2.
  EXPECT_EQ(copy.Items(1)->AsCurrency(), 125000);
  EXPECT_EQ(copy.RowID(), 9);
  copy.Clear();
  EXPECT_TRUE(copy.Items(0)->Null());
  EXPECT_EQ(copy.RowID(), 0);
  // Positions are those of the index: its column 0 is the table's column 1.
  EXPECT_EQ(copy.GetColumnCollation(0), table.FColumns.GetColumn(1)->Collation());
}

}  // namespace
