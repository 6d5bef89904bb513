// Tests of the cursor interface and its rows over a small cursor that keeps
// its rows in memory: the cursor-row stream (with and without modified
// flags and large objects), mapped column lists, the active-index switch,
// bookmark and key values, FilterCurrentRow, column lookups, the read-only
// check, row locks and cloning. The layout is a catalogue column list
// without a catalogue and the indexes are catalogue indexes over it.
#include "engine/catalog/zqbcursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbrow.h"
#include "engine/values/zqbrowlist.h"
#include "tests/support/zqbraises.h"

namespace zqbcursor_test {

namespace {

// A cursor over rows held in memory, in insertion order. The row source
// behaves like a navigator: a step past either end sets the flag and stays.
class TTestCursor : public TZQBCursor {
 public:
  // Value positions run ID 0, Name 1, Doc 2, Qty 3, while the column IDs are one higher; the tests
  // use both numberings. ID is hidden, so the default mapping leaves it out and the cursor columns
  // count Name as 0, Doc as 1 and Qty as 2. The layout has to be handed over by SetColumns before
  // MapDefaultTableColumns can map it.
  explicit TTestCursor(bool ReadOnly = false) : TZQBCursor(u"C", 0, ReadOnly, false) {
    auto columns = std::make_unique<TZQBColumns>(nullptr, nullptr);
    columns->SetCatalogCharacterSet(0);
    AddColumn(*columns, 1, u"ID", ZQB_DT_INTEGER)->SetHidden(true);
    AddColumn(*columns, 2, u"Name", ZQB_DT_CHAR, 3);
    AddColumn(*columns, 3, u"Doc", ZQB_DT_BLOB);
    AddColumn(*columns, 4, u"Qty", ZQB_DT_INTEGER);
    columns->UpdateLayout();
    SetColumns(std::move(columns));
    MapDefaultTableColumns();
  }

  using TZQBCursor::SetColumns;

  static TZQBColumn* AddColumn(TZQBColumns& Columns, int32_t ID, const std::u16string& Name,
                               int32_t DataType, int32_t Length = 0) {
    auto* column = static_cast<TZQBColumn*>(Columns.GetNewObject());
    column->SetID(ID);
    column->SetName(Name);
    column->SetDataType(DataType);
    // Length 0 stands for "no length given" and leaves the column's own value alone; the layout
    // passes a length just for Name.
    if (Length != 0) column->SetLength(Length);
    Columns.Add(column);
    return column;
  }

  // The returned pointer is borrowed: FRows keeps the row. It stays valid when more rows are
  // added, because the vector moves the unique_ptrs and not the rows. The row source does not
  // move, so a test must still call Position or a navigation method.
  TZQBCursorRow* AddRow(int32_t ID, const std::u16string& Name, int32_t Qty) {
    FRows.emplace_back(CreateRow(true));
    TZQBCursorRow* row = FRows.back().get();
    row->SetNumber(ID);
    row->SetVersion(1);
    row->Values()->Items(0)->SetAsInteger(ID);
    row->Values()->Items(1)->SetAsString(Name);
    row->Values()->Items(3)->SetAsInteger(Qty);
    // Setting a value marks it modified, so the flags are cleared here to make the row look like
    // one that was read from storage. Doc is left as CreateRow made it.
    row->Values()->SetModified(false);
    return row;
  }

  // ColumnPosition is the place in Columns(), not the column ID: 3 is Qty, whose ID is 4. The
  // hidden ID column can be indexed too, through position 0.
  TZQBIndex* AddIndex(const std::u16string& Name, int32_t Type, int32_t ColumnPosition,
                      int32_t Collation = 0) {
    std::unique_ptr<TZQBIndex> index(static_cast<TZQBIndex*>(Indexes()->GetNewObject()));
    index->SetName(Name);
    index->SetIndexType(Type);
    index->IndexColumns()->AddColumn(Columns()->GetColumn(ColumnPosition))->SetCollation(Collation);
    // The unique_ptr holds the index until Add has returned, so an exception in the setup above
    // frees it; after that the index belongs to the list and the caller gets a borrowed pointer.
    Indexes()->Add(index.get());
    return index.release();
  }

  // Positions the row source without filtering.
  void Position(int32_t Index) {
    // Index counts from 0 and is not checked; a value outside the rows makes ReadCurrentRow give
    // an empty row. The call changes the source alone, so tests follow it with UpdateBOFEOF or
    // FilterCurrentRow before they look at the cursor's own BOF and EOF.
    FPos = Index;
    FSourceBOF = false;
    FSourceEOF = false;
  }

  // -1 means no row. Together with both flags set, this is the state of an empty row set, and it
  // lasts until the first move even when rows have been added.
  int32_t FPos = -1;
  bool FSourceBOF = true;
  bool FSourceEOF = true;
  // The two counters let a test prove that a path did not touch the row source or the BLOB file,
  // which the returned values alone would not show.
  int32_t FReads = 0;
  int32_t FBlobReads = 0;
  // Stands in for the BLOB storage: block number to the bytes of one large object.
  std::map<int32_t, TZQBBytes> FBlobFile;
  std::vector<std::unique_ptr<TZQBCursorRow>> FRows;

  // ---- The row source -------------------------------------------------------
  bool IsBOF() override { return FSourceBOF; }
  bool IsEOF() override { return FSourceEOF; }
  int32_t GetRowCount() override { return static_cast<int32_t>(FRows.size()); }
  int32_t GetTotalRowCount() override { return GetRowCount(); }
  // Gives the number stored in the row, not its index: with rows 3 and 8, index 1 reports 8. 0
  // means there is no current row.
  int32_t GetRowNumber() override {
    return FPos >= 0 && FPos < GetRowCount() ? FRows[static_cast<size_t>(FPos)]->Number() : 0;
  }
  // An unknown number leaves the position as it was, and if two rows share a number the later one
  // wins. The filter runs in either case, so the cursor may end on a different row from the one
  // asked for.
  void SetRowNumber(int32_t Value) override {
    for (size_t i = 0; i < FRows.size(); ++i)
      if (FRows[i]->Number() == Value) Position(static_cast<int32_t>(i));
    FilterCurrentRow(ZQB_FILTER_FIRST);
  }
  void ReadCurrentRow(TZQBCursorRow* Row) override {
    // Counted before the range check, so an attempt to read without a current row shows up in
    // FReads as well.
    ++FReads;
    if (FPos < 0 || FPos >= GetRowCount()) {
      // The caller reuses its row object, so the values of an earlier read must be cleared; number
      // 0 matches what GetRowNumber reports without a row.
      Row->Initialize();
      Row->SetNumber(0);
      return;
    }
    Row->Assign(FRows[static_cast<size_t>(FPos)].get());
  }
  // Moves the source without filtering; Next adds the filter. With 5 rows and FPos 4, the test 5 <
  // 5 fails, so FPos stays on the last row and EOF is set. BOF is not touched in that branch, so a
  // single row can have both flags set.
  void NextRow() override {
    if (FPos + 1 < GetRowCount()) {
      ++FPos;
      FSourceBOF = false;
      FSourceEOF = false;
    } else {
      FSourceEOF = true;
    }
  }
  // Mirror of NextRow: at index 0, or with no row, it stays and sets BOF. A successful step clears
  // EOF, so after a walk back from the end the source no longer tells that the end was reached.
  void PriorRow() override {
    if (FPos > 0) {
      --FPos;
      FSourceBOF = false;
      FSourceEOF = false;
    } else {
      FSourceBOF = true;
    }
  }
  // Unlike a step, a jump sets BOF while standing on a valid row. An empty set gives FPos -1 and
  // both flags. The filter comes last because it starts from the position and flags set here.
  void First() override {
    FPos = GetRowCount() > 0 ? 0 : -1;
    FSourceBOF = true;
    FSourceEOF = GetRowCount() == 0;
    FilterCurrentRow(ZQB_FILTER_FIRST);
  }
  void Next() override {
    NextRow();
    FilterCurrentRow(ZQB_FILTER_NEXT);
  }
  void Prior() override {
    PriorRow();
    FilterCurrentRow(ZQB_FILTER_PRIOR);
  }
  void Last() override {
    // With no rows this yields -1, the "no row" value, so the empty set needs no branch of its
    // own.
    FPos = GetRowCount() - 1;
    FSourceBOF = GetRowCount() == 0;
    FSourceEOF = true;
    FilterCurrentRow(ZQB_FILTER_LAST);
  }
  void GetCurrentRow(TZQBCursorRow* CurrentRow, bool LockIt) override {
    ReadCurrentRow(CurrentRow);
    // The row has to be read before it is locked, because the lock is recorded under the number
    // the row carries.
    if (LockIt) LockRow(CurrentRow, 0, 0);
  }
  void ReadBlobStream(int32_t /*RowVersion*/, int32_t BlockNumber, TZQBMemoryStream* BlobStream,
                      bool /*Decompress*/) override {
    ++FBlobReads;
    // at() throws for a block that was not written, so a wrong block number fails the test instead
    // of yielding an empty object.
    const TZQBBytes& data = FBlobFile.at(BlockNumber);
    BlobStream->Position(0);
    BlobStream->Write(data.data(), static_cast<int32_t>(data.size()));
  }
  void WriteBlobStream(int32_t /*RowVersion*/, int32_t& BlockNumber, TZQBMemoryStream* BlobStream,
                       int32_t /*BlobCompression*/, int32_t& CompressedSize) override {
    // Block 0 means the object has no block yet. It gets 100 plus the number of stored objects, so
    // the first is 100 and the next 101, and the number goes back to the caller through the
    // reference. An object that already has a block is overwritten in place.
    if (BlockNumber == 0) BlockNumber = 100 + static_cast<int32_t>(FBlobFile.size());
    FBlobFile[BlockNumber] = TZQBBytes(BlobStream->Memory(),
                                       BlobStream->Memory() + BlobStream->Size());
    // Nothing is compressed here whatever level is asked for, so the compressed size equals the
    // plain size.
    CompressedSize = BlobStream->Size();
  }
  void EvaluateExpr(TZQBExprToken*, TZQBRowValues*, TZQBValue*) override {}

  // ---- Not used by these tests ------------------------------------------------
  bool GetRangeInEffect() override { return false; }
  TZQBKeyValues* GetRangeStartValues() override { return nullptr; }
  TZQBKeyValues* GetRangeEndValues() override { return nullptr; }
  bool GetFiltersInEffect() override { return false; }
  double GetFilterExecutionTime() override { return 0; }
  std::u16string GetCollationName(int32_t) override { return {}; }
  bool Refresh() override { return false; }
  // The three changing calls run just the read-only check and store nothing; the return value true
  // is no sign that FRows changed. Rows get into the cursor through AddRow.
  bool Insert(TZQBCursorRow*) override {
    CheckReadOnly();
    return true;
  }
  bool Update(TZQBCursorRow*) override {
    CheckReadOnly();
    return true;
  }
  bool Delete(TZQBCursorRow*) override {
    CheckReadOnly();
    return true;
  }
  void Cancel(TZQBCursorRow*) override {}
  void Flush() override {}
  bool SetToBookmark(TZQBKeyValues*) override { return false; }
  void SetToSequenceNumber(int32_t) override {}
  void SetToRowValues(TZQBRowValues*) override {}
  bool Locate(TZQBMappedCursorColumns*, TZQBValues*, int32_t, bool) override { return false; }
  bool Find(TZQBKeyValues*, bool, bool) override { return false; }
  void SetRange(TZQBKeyValues*, TZQBKeyValues*) override {}
  void CancelRange() override {}
  void SetSequenceRange(int32_t, int32_t) override {}
  void CancelSequenceRange() override {}
  int32_t CreateFilter(const std::u16string&, bool, bool, bool) override { return 0; }
  void DropFilter(int32_t) override {}
  void ActivateFilter(int32_t) override {}
  void DeactivateFilter(int32_t) override {}
  void LoadFromStream(TZQBStream*, int32_t) override {}
  void SaveToStream(TZQBStream*, bool) override {}
  void Import(const std::u16string&, const std::u16string&, const TZQBStringsArray&, int32_t,
              int32_t, char16_t, char16_t, const std::u16string&, const std::u16string&,
              const std::u16string&, const std::u16string&, char16_t, const std::u16string&,
              const std::u16string&, bool, int32_t) override {}
  void Export(const std::u16string&, const std::u16string&, const TZQBStringsArray&, int32_t,
              int32_t, char16_t, char16_t, const std::u16string&, const std::u16string&,
              const std::u16string&, const std::u16string&, char16_t, const std::u16string&,
              const std::u16string&, bool, int32_t) override {}
  void Copy(TZQBCursor*) override {}
  void Empty(bool) override {}
  TZQBCursor* StartCachedUpdates() override { return nullptr; }
  void ApplyCachedUpdates(const TZQBApplyUpdatesOptions&) override {}
  void CancelCachedUpdates() override {}
};

// Copies from the start up to Size, whatever the current position, and leaves the position alone,
// so it can be used before or after a load.
std::vector<uint8_t> StreamBytes(const TZQBMemoryStream& Stream) {
  return std::vector<uint8_t>(Stream.Memory(), Stream.Memory() + Stream.Size());
}

// Number 7, status 0, version 2, update counter 3, internal counter 4;
// ID 7, Name "ab", Doc NULL, Qty 5.
std::unique_ptr<TZQBCursorRow> SampleRow(TTestCursor& Cursor) {
  // The set values keep their modified flags here, unlike those from AddRow; a test that depends
  // on the flags has to clear them first. The status and Doc are not set, which gives the zero
  // byte and the NULL slot in the expected stream.
  std::unique_ptr<TZQBCursorRow> row(Cursor.CreateRow(true));
  row->SetNumber(7);
  row->SetVersion(2);
  row->SetUpdateCounter(3);
  row->SetInternalCounter(4);
  row->Values()->Items(0)->SetAsInteger(7);
  row->Values()->Items(1)->SetAsString(u"ab");
  row->Values()->Items(3)->SetAsInteger(5);
  return row;
}

// Integers are little-endian. The header takes 17 bytes, so ID starts at offset 17, Name at 22,
// Doc at 28 and Qty at 37, 42 bytes in all. A value starts with a present flag; Name then has a
// two-byte length and is padded to its 3 characters, and Doc has a block number and a size. Tests
// below patch and cut by these offsets, so a change of layout must be carried through to them.
const std::vector<uint8_t> kSampleHeaderAndValues = {
    0x07, 0x00, 0x00, 0x00,                                // Number
    0x00,                                                  // Status
    0x02, 0x00, 0x00, 0x00,                                // Version
    0x03, 0x00, 0x00, 0x00,                                // UpdateCounter
    0x04, 0x00, 0x00, 0x00,                                // InternalCounter
    0x01, 0x07, 0x00, 0x00, 0x00,                          // ID 7
    0x01, 0x02, 0x00, 0x61, 0x62, 0x00,                    // Name "ab"
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // Doc NULL
    0x01, 0x05, 0x00, 0x00, 0x00,                          // Qty 5
};

TEST(CursorRowTest, StreamFormHeaderThenRowStream) {
  TTestCursor cursor;
  auto row = SampleRow(cursor);
  TZQBMemoryStream stream(0);
  row->Save(stream);
  EXPECT_EQ(StreamBytes(stream), kSampleHeaderAndValues);

  std::unique_ptr<TZQBCursorRow> copy(cursor.CreateRow(true));
  stream.Position(0);
  copy->Load(stream);
  // Load must use up exactly what Save wrote, otherwise whatever follows in the same stream would
  // be read from the wrong place.
  EXPECT_EQ(stream.Position(), stream.Size());
  EXPECT_TRUE(copy->Compare(row.get()));
  EXPECT_EQ(copy->Values()->Items(1)->AsString(), u"ab");
  // One header counter is enough to make two rows with equal values differ, so Compare covers the
  // header as well as the values.
  copy->SetInternalCounter(5);
  EXPECT_FALSE(copy->Compare(row.get()));
}

TEST(CursorRowTest, BlobSectionHoldsOnlyModifiedLargeObjects) {
  TTestCursor cursor;
  auto row = SampleRow(cursor);
  TZQBMemoryStream plain(0);
  // The second argument adds the modified flags and the third the BLOB section. The bytes hold no
  // mark of which parts are present, so Load must be given the same two arguments as Save.
  row->Save(plain, false, true);
  std::vector<uint8_t> expected = kSampleHeaderAndValues;
  expected.insert(expected.end(), {0x00, 0x00, 0x00, 0x00});  // no modified BLOB
  EXPECT_EQ(StreamBytes(plain), expected);

  // The bytes live in the row's own stream and have not been written to the BLOB file, which is
  // why the block number in the slot stays 0.
  row->Values()->Items(2)->SetAsBytes(TZQBBytes{0x78, 0x79, 0x7A});
  TZQBMemoryStream stream(0);
  row->Save(stream, false, true);
  expected = kSampleHeaderAndValues;
  // The Doc slot now says present, no block, size 3.
  expected[28] = 0x01;
  // Offset 28 is the present flag of Doc, 29 to 32 hold the block number and 33 is the low byte of
  // the size.
  expected[33] = 0x03;
  // The section is a count, then position, length and bytes for an object. The position counts
  // from 0 in the row's values, so Doc is 2 here although its column ID is 3.
  expected.insert(expected.end(), {0x01, 0x00, 0x00, 0x00,  // one BLOB
                                   0x02, 0x00, 0x00, 0x00,  // column position 2
                                   0x03, 0x00, 0x00, 0x00,  // 3 bytes
                                   0x78, 0x79, 0x7A});
  EXPECT_EQ(StreamBytes(stream), expected);

  std::unique_ptr<TZQBCursorRow> copy(cursor.CreateRow(true));
  stream.Position(0);
  copy->Load(stream, false, true);
  // The members for large objects belong to the static row value, hence the cast from what
  // RowValue returns.
  auto* doc = static_cast<TZQBStaticRowValue*>(copy->Values()->RowValue(2));
  EXPECT_TRUE(doc->BlobStreamLoaded());
  // The object was streamed because it was modified, yet it arrives unmodified: the flags travel
  // just when the second argument asks for them.
  EXPECT_FALSE(doc->Modified());
  EXPECT_EQ(doc->AsBytes(), (TZQBBytes{0x78, 0x79, 0x7A}));
  EXPECT_EQ(cursor.FBlobReads, 0);  // the bytes came with the row
  // The loaded stream is left at its start, so the next reader gets the bytes from the beginning.
  EXPECT_EQ(doc->BlobStream()->Position(), 0);
}

TEST(CursorRowTest, StreamModifiedKeepsTheModifiedFlags) {
  struct Case {
    bool StreamModified;
    bool QtyModifiedAfterLoad;
  };
  for (const Case& c : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(c.StreamModified);
    TTestCursor cursor;
    auto row = SampleRow(cursor);
    // SampleRow leaves its values marked as modified; clearing them makes Qty, set on the next
    // line, the one modified value.
    row->Values()->SetModified(false);
    row->Values()->Items(3)->SetAsInteger(6);
    TZQBMemoryStream stream(0);
    row->Save(stream, c.StreamModified, false);
    // The flags add 4 bytes for the row's four values: 46 bytes with them, 42 without.
    EXPECT_EQ(stream.Size(), static_cast<int32_t>(kSampleHeaderAndValues.size()) +
                                 (c.StreamModified ? 4 : 0));
    std::unique_ptr<TZQBCursorRow> copy(cursor.CreateRow(true));
    stream.Position(0);
    copy->Load(stream, c.StreamModified, false);
    EXPECT_EQ(copy->Values()->RowValue(3)->Modified(), c.QtyModifiedAfterLoad);
    // Name was not changed after the flags were cleared, so it must stay unmodified in both cases;
    // this tells restored flags from a load that simply marks everything.
    EXPECT_FALSE(copy->Values()->RowValue(1)->Modified());
    EXPECT_EQ(copy->Values()->Items(3)->AsInteger(), 6);
  }
}

TEST(CursorRowTest, LoadRefusesShortOrInconsistentStreams) {
  TTestCursor cursor;
  auto row = SampleRow(cursor);
  row->Values()->Items(2)->SetAsBytes(TZQBBytes{1, 2, 3});
  TZQBMemoryStream full(0);
  row->Save(full, false, true);
  const std::vector<uint8_t> bytes = StreamBytes(full);

  struct Case {
    const char* What;
    size_t Keep;
    int Patch;  // offset of the BLOB entry's position to overwrite, or -1
    uint8_t PatchValue;
  };
  // Offset 46: 42 bytes of header and values, then the 4-byte count. It is the low byte of the
  // position in the first BLOB entry, so patching one byte is enough to redirect the entry.
  const size_t entry = kSampleHeaderAndValues.size() + 4;
  // The full stream has 57 bytes. A cut at 10 falls inside the 17-byte header, 30 falls inside the
  // Doc slot, 42 keeps the values but not the count, and 56 loses the last BLOB byte. Position 1
  // is Name, a character column, and 9 lies beyond the four values.
  for (const Case& c : {Case{"header cut", 10, -1, 0},
                        Case{"values cut", 30, -1, 0},
                        Case{"BLOB count missing", kSampleHeaderAndValues.size(), -1, 0},
                        Case{"BLOB bytes cut", bytes.size() - 1, -1, 0},
                        Case{"not a BLOB column", bytes.size(), static_cast<int>(entry), 1},
                        Case{"no such column", bytes.size(), static_cast<int>(entry), 9}}) {
    SCOPED_TRACE(c.What);
    std::vector<uint8_t> data(bytes.begin(), bytes.begin() + static_cast<long>(c.Keep));
    if (c.Patch >= 0) data[static_cast<size_t>(c.Patch)] = c.PatchValue;
    TZQBMemoryStream stream(0);
    stream.Write(data.data(), static_cast<int32_t>(data.size()));
    stream.Position(0);
    // A new row for each case, so that a failed load cannot influence the next one.
    std::unique_ptr<TZQBCursorRow> copy(cursor.CreateRow(true));
    EXPECT_THROW(copy->Load(stream, false, true), EZQBPlainException);
  }
}

TEST(CursorColumnsTest, MappedColumnsStreamAsPositions) {
  TTestCursor cursor;  // cursor columns: Name, Doc, Qty (ID is hidden)
  ASSERT_EQ(cursor.CursorColumns()->Count(), 3);
  EXPECT_EQ(cursor.CursorColumns()->GetCursorColumn(0)->SourceColumn()->Name(), u"Name");
  // The list keeps the order of the names, not that of the cursor columns. The stream is a count
  // and the positions among the cursor columns, where the hidden ID is not counted: Qty is 2 and
  // Name is 0.
  auto mapped = cursor.GetColumnsForNames(u"Qty;Name");
  TZQBMemoryStream stream(0);
  mapped->Save(stream);
  EXPECT_EQ(StreamBytes(stream),
            (std::vector<uint8_t>{0x02, 0, 0, 0, 0x02, 0, 0, 0, 0x00, 0, 0, 0}));
  TZQBMappedCursorColumns loaded(&cursor);
  stream.Position(0);
  loaded.Load(stream);
  ASSERT_EQ(loaded.Count(), 2);
  // The same pointers, not equal copies: a loaded list refers to the columns of the cursor it was
  // created for.
  EXPECT_EQ(loaded.GetCursorColumn(0), mapped->GetCursorColumn(0));
  EXPECT_EQ(loaded.GetCursorColumn(1), mapped->GetCursorColumn(1));

  TZQBMemoryStream bad(0);
  // One entry with position 3, the first value past the valid positions 0 to 2.
  bad.WriteInteger(1);
  bad.WriteInteger(3);
  bad.Position(0);
  EXPECT_THROW(loaded.Load(bad), EZQBPlainException);
  // The failed load keeps the two earlier entries, so the list is not cleared before the new
  // positions have been checked.
  EXPECT_EQ(loaded.Count(), 2);
}

TEST(CursorColumnsTest, ColumnNamesAreTrimmedAndLookedUp) {
  TTestCursor cursor;
  auto found = cursor.GetColumnsForNames(u"Name; Doc;Qty");
  ASSERT_EQ(found->Count(), 3);
  EXPECT_EQ(found->GetCursorColumn(0)->Name(), u"Name");
  EXPECT_EQ(found->GetCursorColumn(1)->Name(), u"Doc");
  EXPECT_EQ(found->GetCursorColumn(2)->Name(), u"Qty");
  // The list refers to the cursor's own columns and does not free them, so it must not be used
  // after the cursor is gone.
  EXPECT_FALSE(found->OwnsObjects());
  EXPECT_EQ(found->GetCursorColumn(0), cursor.CursorColumns()->GetCursorColumn(0));
  try {
    // Name is found first, so the error has to report the missing name and not the whole list.
    cursor.GetColumnsForNames(u"Name;Price");
    FAIL() << "no error";
  } catch (const EZQBException& e) {
    EXPECT_EQ(e.ErrorCode(), 401);
    EXPECT_EQ(e.ErrorMsg(), u"The column Price does not exist");
  }
}

TEST(CursorColumnsTest, CursorColumnStreamIsTheBaseRecordThenTheSourceColumnID) {
  TTestCursor cursor;
  TZQBCursorColumn* qty = cursor.CursorColumns()->GetCursorColumn(2);
  // The cursor column's own ID is set to 9 to tell it from the ID of its source column, which is
  // 4; both appear in the record.
  qty->SetID(9);
  qty->SetDescription(u"d");
  qty->SetHidden(true);
  TZQBMemoryStream stream(0);  // ANSI: one byte a character
  qty->Save(stream);
  EXPECT_EQ(StreamBytes(stream),
            (std::vector<uint8_t>{0x09, 0, 0, 0,                  // ID
                                  0x03, 0, 0, 0, 'Q', 't', 'y',  // Name
                                  0x01, 0, 0, 0, 'd',            // Description
                                  0x01,                          // Hidden
                                  0x00,                          // ReadOnly
                                  0x04, 0, 0, 0}));              // SourceColumnID

  // A column of another list of the same cursor resolves its source by ID.
  TZQBCursorColumns other(&cursor);
  auto* copy = static_cast<TZQBCursorColumn*>(other.GetNewObject());
  stream.Position(0);
  copy->Load(stream);
  other.Add(copy);
  EXPECT_EQ(stream.Position(), stream.Size());
  EXPECT_TRUE(copy->Compare(qty, true));
  EXPECT_EQ(copy->ID(), 9);
  EXPECT_TRUE(copy->Hidden());
  EXPECT_EQ(copy->SourceColumn(), cursor.Columns()->GetColumn(3));
  // Besides breaking the comparison, this sets the source column ID to 2 while the stream holds 4,
  // so a partly applied load would be noticed in the loop below.
  copy->SetSourceColumn(cursor.Columns()->GetColumn(1));
  EXPECT_FALSE(copy->Compare(qty, true));

  // A record that ends early changes nothing.
  const std::vector<uint8_t> bytes = StreamBytes(stream);
  // The record has 22 bytes. 3 ends inside the ID, 9 after the first letter of the name, and 21
  // inside the source column ID. In the last case every earlier field can be read in full and
  // still must not be applied.
  for (size_t keep : {size_t(3), size_t(9), bytes.size() - 1}) {
    SCOPED_TRACE(keep);
    TZQBMemoryStream cut(0);
    cut.Write(bytes.data(), static_cast<int32_t>(keep));
    cut.Position(0);
    EXPECT_THROW(copy->Load(cut), EZQBPlainException);
    EXPECT_EQ(copy->SourceColumnID(), 2);
    EXPECT_EQ(copy->Name(), u"Qty");
  }

  TZQBMappedColumns sources;
  auto mapped = cursor.GetColumnsForNames(u"Qty;Name");
  // Assign turns the cursor columns into the table columns behind them, in the same order. Qty is
  // found by name although it was made hidden above.
  sources.Assign(mapped.get());
  ASSERT_EQ(sources.Count(), 2);
  EXPECT_EQ(sources.GetColumn(0)->Name(), u"Qty");
}

TEST(CursorIndexTest, EmptyNameSelectsThePrimaryKeyElseTheFirstIndex) {
  TTestCursor withKey;
  withKey.AddIndex(u"ByName", ZQBIndexPlain, 1);
  withKey.AddIndex(u"PK", ZQBIndexPrimaryKey, 0);
  // The primary key is chosen although ByName stands before it in the list.
  withKey.SetActiveIndexName(u"");
  EXPECT_EQ(withKey.ActiveIndex(), 1);
  EXPECT_EQ(withKey.ActiveIndexName(), u"PK");
  // A primary key value identifies a row by itself. Under another index several rows may share a
  // key, so the bookmark needs the row ID as well, as the second cursor shows.
  EXPECT_FALSE(withKey.BookmarkRowID());
  ASSERT_EQ(withKey.BookmarkColumns()->Count(), 1);
  EXPECT_EQ(withKey.BookmarkColumns()->GetColumn(0)->SourceColumn()->Name(), u"ID");
  EXPECT_EQ(withKey.BookmarkColumns()->GetColumn(0)->SourceColumn(), withKey.Columns()->GetColumn(0));
  EXPECT_EQ(withKey.BookmarkColumns()->GetTypeName(), u"bookmark column");

  TTestCursor withIndex;
  withIndex.AddIndex(u"Text", ZQBIndexText, 1);
  withIndex.AddIndex(u"ByQty", ZQBIndexPlain, 3);
  // The text index comes first but cannot serve as the active order, so it is passed over; with
  // nothing else to choose, as in the third cursor, the result is -1.
  withIndex.SetActiveIndexName(u"");
  EXPECT_EQ(withIndex.ActiveIndex(), 1);
  EXPECT_TRUE(withIndex.BookmarkRowID());

  TTestCursor none;
  none.AddIndex(u"Text", ZQBIndexText, 1);
  none.SetActiveIndexName(u"");
  EXPECT_EQ(none.ActiveIndex(), -1);
}

TEST(CursorIndexTest, ANewLayoutIsResolvedAgainByID) {
  TTestCursor cursor;
  TZQBIndex* byQty = cursor.AddIndex(u"ByQty", ZQBIndexPlain, 3);
  TZQBCursorColumn* qty = cursor.CursorColumns()->GetCursorColumn(2);
  EXPECT_EQ(qty->SourceColumn(), cursor.Columns()->GetColumn(3));
  EXPECT_EQ(cursor.Indexes()->GetColumns(), cursor.Columns());
  EXPECT_EQ(byQty->IndexColumns()->KeySize(), 5);  // Integer: Size 4 + 1
  cursor.SetActiveIndex(0);

  // The same columns again, Qty now first: indexes and cursor columns find
  // them in the new list, and no index is active.
  auto columns = std::make_unique<TZQBColumns>(nullptr, nullptr);
  TTestCursor::AddColumn(*columns, 4, u"Qty", ZQB_DT_INTEGER);
  TTestCursor::AddColumn(*columns, 1, u"ID", ZQB_DT_INTEGER)->SetHidden(true);
  TTestCursor::AddColumn(*columns, 2, u"Name", ZQB_DT_CHAR, 3);
  TTestCursor::AddColumn(*columns, 3, u"Doc", ZQB_DT_BLOB);
  columns->UpdateLayout();
  // Taken before the list is moved into the cursor, since the unique_ptr is null afterwards.
  TZQBColumn* newQty = columns->GetColumn(0);
  cursor.SetColumns(std::move(columns));
  EXPECT_EQ(cursor.Columns()->CatalogCharacterSet(), 0);
  // The bookmark columns come from the active index, so both are dropped with the old layout and a
  // caller has to select an index again.
  EXPECT_EQ(cursor.ActiveIndex(), -1);
  EXPECT_EQ(cursor.BookmarkColumns()->Count(), 0);
  // Matched by ID and not by position: Qty moved from position 3 to 0. Without the new lookup
  // these pointers would still lead into the replaced list.
  EXPECT_EQ(qty->SourceColumn(), newQty);
  EXPECT_EQ(byQty->IndexColumns()->GetIndexColumn(0)->GetSourceColumn(), newQty);
  cursor.SetActiveIndexName(u"ByQty");
  ASSERT_EQ(cursor.BookmarkColumns()->Count(), 1);
  EXPECT_EQ(cursor.BookmarkColumns()->GetColumn(0)->SourceColumn(), newQty);
}

TEST(CursorIndexTest, UnknownIndexNameRaises401AndKeepsTheActiveIndex) {
  TTestCursor cursor;
  cursor.AddIndex(u"ByName", ZQBIndexPlain, 1);
  cursor.SetActiveIndexName(u"byname  ");  // case and trailing blanks ignored
  EXPECT_EQ(cursor.ActiveIndex(), 0);
  try {
    cursor.SetActiveIndexName(u"X");
    FAIL() << "no error";
  } catch (const EZQBException& e) {
    EXPECT_EQ(e.ErrorCode(), 401);
    EXPECT_EQ(e.ErrorMsg(), u"The index X does not exist");
  }
  // The name is looked up before anything changes, so a failed switch leaves the earlier index in
  // force.
  EXPECT_EQ(cursor.ActiveIndex(), 0);
  cursor.SetActiveIndex(5);  // outside: nothing
  EXPECT_EQ(cursor.ActiveIndex(), 0);
}

TEST(CursorIndexTest, SwitchRebuildsTheFilterRowsBookmarkValues) {
  TTestCursor cursor;
  cursor.AddIndex(u"PK", ZQBIndexPrimaryKey, 0);
  cursor.AddIndex(u"ByQty", ZQBIndexPlain, 3);
  std::unique_ptr<TZQBCursorRow> filterRow(cursor.CreateRow(true));
  cursor.SetFilterRow(filterRow.get());
  cursor.SetActiveIndex(0);
  filterRow->Values()->Items(0)->SetAsInteger(42);
  filterRow->Values()->Items(3)->SetAsInteger(9);
  // Fetched once and used again after the switch: the bookmark values are rebuilt inside the same
  // object. Their items are the row's own values, not copies, as the pointer comparisons show.
  TZQBBookmarkValues* bookmark = filterRow->BookmarkValues();
  ASSERT_EQ(bookmark->Count(), 1);
  EXPECT_EQ(bookmark->Items(0), filterRow->Values()->Items(0));
  EXPECT_EQ(bookmark->RowID(), 0);  // primary key: no row ID

  cursor.SetActiveIndexName(u"ByQty");
  ASSERT_EQ(bookmark->Count(), 1);
  EXPECT_EQ(bookmark->Items(0), filterRow->Values()->Items(3));
  EXPECT_EQ(bookmark->RowID(), 42);  // the row's first value
  EXPECT_TRUE(cursor.BookmarkRowID());
}

TEST(CursorIndexTest, KeysFollowTheActiveIndex) {
  TTestCursor cursor;
  // The constant is a bit number, so it has to be shifted to give the collation flag.
  constexpr int32_t kNoCase = 1 << CollationIgnoreCaseBit;
  cursor.AddIndex(u"ByName", ZQBIndexPlain, 1, kNoCase);
  auto* row = cursor.AddRow(1, u"abc", 3);
  cursor.PopulateKey(row, -1);
  EXPECT_EQ(row->KeyValues()->Count(), 0);  // no active index
  cursor.SetActiveIndex(0);
  // The count is limited to the columns of the active index: 5 yields one value, 0 yields none,
  // and -1 asks for the full key.
  cursor.PopulateKey(row, 5);
  ASSERT_EQ(row->KeyValues()->Count(), 1);
  EXPECT_EQ(row->KeyValues()->Items(0), row->Values()->Items(1));
  EXPECT_EQ(row->KeyValues()->GetColumnCollation(0), kNoCase);
  cursor.PopulateKey(row, 0);
  EXPECT_EQ(row->KeyValues()->Count(), 0);

  // The key takes its columns and collations from the active index, so it must be created after
  // SetActiveIndex. Unlike the row's key values it has values of its own, which can be set without
  // changing a row.
  TZQBContainedCursorKeyValues key(&cursor);
  ASSERT_EQ(key.Count(), 1);
  EXPECT_EQ(key.Items(0)->DataType(), ZQB_DT_CHAR);
  EXPECT_EQ(key.Items(0)->Collation(), kNoCase);
  key.Items(0)->SetAsString(u"ab");
  key.SetRowID(12);
  EXPECT_EQ(key.RowID(), 12);
  // The partial length comes from the text in the key: "ab" gives 2, which is then used to compare
  // just the first two characters.
  EXPECT_EQ(cursor.GetKeyPartialLength(&key), 2);
  cursor.PopulateKey(row, -1);
  EXPECT_EQ(row->KeyValues()->Compare(&key, 2, false), 0);  // "abc" starts with "ab"

  TZQBContainedCursorColumnValues locate(0, cursor.CursorColumns());
  // One value per cursor column; the hidden ID is not among them, so position 2 is Qty.
  ASSERT_EQ(locate.Count(), 3);
  EXPECT_EQ(locate.Items(2)->DataType(), ZQB_DT_INTEGER);
}

TEST(CursorIndexTest, IndexForColumnsHonoursCaseSensitivity) {
  TTestCursor cursor;
  cursor.AddIndex(u"Text", ZQBIndexText, 1, 1 << CollationIgnoreCaseBit);
  cursor.AddIndex(u"Sensitive", ZQBIndexPlain, 1, 0);
  cursor.AddIndex(u"Insensitive", ZQBIndexPlain, 1, 1 << CollationIgnoreCaseBit);
  auto columns = cursor.GetColumnsForNames(u"Name");
  // The second argument asks for an index that ignores case. The text index does so too and stands
  // first, but it must not be chosen.
  EXPECT_EQ(cursor.GetIndexForColumns(columns.get(), true)->Name(), u"Insensitive");
  EXPECT_EQ(cursor.GetIndexForColumns(columns.get(), false)->Name(), u"Sensitive");
  auto two = cursor.GetColumnsForNames(u"Name;Qty");
  EXPECT_EQ(cursor.GetIndexForColumns(two.get(), false), nullptr);  // too few columns
  cursor.SetActiveIndex(2);
  // Works from the index back to the cursor columns; index 2 is Insensitive, built over Name.
  auto active = cursor.GetColumnsForActiveIndex();
  ASSERT_EQ(active->Count(), 1);
  EXPECT_EQ(active->GetCursorColumn(0)->Name(), u"Name");
}

// Rows 1..5 with Qty = ID; the handler accepts the rows whose Qty is in
// the accepted set and counts its calls.
struct FilterFixture {
  // The cursor keeps a plain pointer to Row, and the handler captures this, so a fixture must stay
  // where it was built and must not be copied or moved.
  TTestCursor Cursor;
  std::unique_ptr<TZQBCursorRow> Row;
  std::vector<int32_t> Accepted;
  int32_t Calls = 0;

  FilterFixture() {
    for (int32_t i = 1; i <= 5; ++i) Cursor.AddRow(i, u"r", i);
    Row.reset(Cursor.CreateRow(true));
    Cursor.SetFilterRow(Row.get());
    // The handler gets no row as an argument. It looks at Row, which the cursor fills as its
    // filter row before the call, so SetFilterRow is needed for the values to be current.
    Cursor.SetOnFilterRow([this](bool& Accept) {
      ++Calls;
      const int32_t qty = Row->Values()->Items(3)->AsInteger();
      Accept = std::find(Accepted.begin(), Accepted.end(), qty) != Accepted.end();
    });
  }
};

TEST(CursorFilterTest, WithoutHandlerNothingIsRead) {
  TTestCursor cursor;
  cursor.AddRow(1, u"a", 1);
  cursor.Position(0);
  EXPECT_TRUE(cursor.FilterCurrentRow(ZQB_FILTER_NEXT));
  // A row is read for the handler's sake, so without a handler the current row is accepted at no
  // cost.
  EXPECT_EQ(cursor.FReads, 0);
  EXPECT_FALSE(cursor.BoF());
  EXPECT_FALSE(cursor.EoF());
}

TEST(CursorFilterTest, RejectingToTheEndWalksBackToTheLastAcceptedRow) {
  FilterFixture f;
  f.Accepted = {1, 2};
  f.Cursor.Position(2);  // row 3
  // False means that the row it started on was not accepted and the cursor moved; it does not mean
  // that no row was found, for row 2 is current afterwards.
  EXPECT_FALSE(f.Cursor.FilterCurrentRow(ZQB_FILTER_NEXT));
  EXPECT_EQ(f.Cursor.RowNumber(), 2);
  // The steps back clear the source's EOF flag, so the cursor itself has to remember that the
  // search ran off the end.
  EXPECT_TRUE(f.Cursor.EoF());
  EXPECT_FALSE(f.Cursor.BoF());
  // 3, 4, 5 forward; 5, 4, 3 rejected backward; 2 accepted.
  EXPECT_EQ(f.Calls, 7);
}

TEST(CursorFilterTest, DirectionsAndOutcomes) {
  struct Case {
    const char* What;
    std::vector<int32_t> Accepted;
    int32_t Start;  // row index
    int32_t Direction;
    bool Result;
    int32_t RowNumber;
    bool AtBOF, AtEOF;
  };
  const Case cases[] = {
      {"current row accepted", {3}, 2, ZQB_FILTER_NEXT, true, 3, false, false},
      {"forward to a later row", {5}, 1, ZQB_FILTER_FIRST, false, 5, false, false},
      {"prior steps backward", {1, 4}, 2, ZQB_FILTER_PRIOR, false, 1, false, false},
      {"last runs off the start, then forward", {4}, 1, ZQB_FILTER_LAST, false, 4, true, false},
      {"nothing accepted", {}, 2, ZQB_FILTER_NEXT, false, 1, true, true},
  };
  // Start is an index, so 2 is row 3. In the prior case rows 3 and 2 are rejected and 1 is
  // accepted. In the last case rows 2 and 1 are rejected, BOF is noted, and the search turns
  // forward to 4. With nothing accepted it runs off both ends and stays on row 1 with both flags
  // set.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    FilterFixture f;
    f.Accepted = c.Accepted;
    f.Cursor.Position(c.Start);
    EXPECT_EQ(f.Cursor.FilterCurrentRow(c.Direction), c.Result);
    EXPECT_EQ(f.Cursor.RowNumber(), c.RowNumber);
    EXPECT_EQ(f.Cursor.BoF(), c.AtBOF);
    EXPECT_EQ(f.Cursor.EoF(), c.AtEOF);
  }
}

TEST(CursorFilterTest, MovesApplyTheFilter) {
  FilterFixture f;
  f.Accepted = {2, 4};
  // Row 1 is rejected, so the search goes on to 2; the following Next rejects 3 and stops at 4.
  f.Cursor.First();
  EXPECT_EQ(f.Cursor.RowNumber(), 2);
  f.Cursor.Next();
  EXPECT_EQ(f.Cursor.RowNumber(), 4);
  f.Cursor.Next();  // nothing after 4: back to it with EOF
  EXPECT_EQ(f.Cursor.RowNumber(), 4);
  EXPECT_TRUE(f.Cursor.EoF());
  // Starts on row 5, which is rejected, and steps back to 4.
  f.Cursor.Last();
  EXPECT_EQ(f.Cursor.RowNumber(), 4);
}

TEST(CursorTest, ReadOnlyCursorRefusesChanges) {
  TTestCursor cursor(true);
  std::unique_ptr<TZQBCursorRow> row(cursor.CreateRow(true));
  // The message carries the cursor name C given in the constructor of the test cursor.
  EXPECT_TRUE(zqbtest::RaisesError([&] { cursor.Insert(row.get()); }, 1000,
                                   u"An error occurred with the cursor C (An attempt was made to "
                                   u"update a read-only cursor)"));
  EXPECT_TRUE(zqbtest::RaisesError([&] { cursor.RaiseFilterError(u"bad"); }, 1001,
                                   u"A filter error occurred (bad)"));
  TTestCursor writable;
  EXPECT_NO_THROW(writable.CheckReadOnly());
}

TEST(CursorTest, RowLocksAreRecordedPerRowNumber) {
  TTestCursor cursor;
  cursor.AddRow(3, u"a", 1);
  cursor.AddRow(8, u"b", 2);
  cursor.Position(1);
  std::unique_ptr<TZQBCursorRow> row(cursor.CreateRow(true));
  EXPECT_FALSE(cursor.RowLocked());
  // Index 1 is the row with number 8; the lock below is found under that number, not under the
  // index.
  cursor.GetCurrentRow(row.get(), true);
  EXPECT_TRUE(cursor.RowLocked());
  TZQBRowLock* lock = nullptr;
  ASSERT_TRUE(cursor.RowLocks()->Find(8, lock));
  EXPECT_EQ(lock->Owner(), &cursor);
  EXPECT_TRUE(lock->KeepTransaction());
  cursor.UnlockRow(row.get());
  EXPECT_FALSE(cursor.RowLocked());
  // The first row is not the current one: LockRow goes by the row object it is given. The other
  // row still carries number 8 after its unlock, so two separate locks result.
  cursor.LockRow(cursor.FRows[0].get(), 0, 0);
  cursor.LockRow(row.get(), 0, 0);
  EXPECT_EQ(cursor.RowLocks()->Count(), 2);
  cursor.UnlockAllRows();
  EXPECT_EQ(cursor.RowLocks()->Count(), 0);
}

TEST(CursorTest, CloneCurrentRowMakesANewRowWithItsBlobs) {
  TTestCursor cursor;
  auto* stored = cursor.AddRow(6, u"xy", 4);
  stored->SetUpdateCounter(9);
  stored->Values()->Items(2)->SetAsBytes(TZQBBytes{5, 6});
  // Writes the bytes to the BLOB file and gives the row a block number. This must come before
  // Reset, which drops the loaded bytes and would otherwise lose them.
  stored->Values()->SaveBlobStreams(1);
  stored->Values()->Reset();  // the stored row keeps only the block number
  cursor.Position(0);
  std::unique_ptr<TZQBCursorRow> clone(cursor.CreateRow(true));
  cursor.CloneCurrentRow(clone.get());
  // The clone is meant to be a new row, so its number, update counter and ID value start at 0
  // while the other values are kept.
  EXPECT_EQ(clone->Number(), 0);
  EXPECT_EQ(clone->UpdateCounter(), 0);
  EXPECT_EQ(clone->Values()->Items(0)->AsInteger(), 0);
  EXPECT_EQ(clone->Values()->Items(1)->AsString(), u"xy");
  auto* doc = static_cast<TZQBStaticRowValue*>(clone->Values()->RowValue(2));
  EXPECT_TRUE(doc->BlobStreamLoaded());
  // The bytes are fetched during the cloning and not on first use. The clone needs them itself,
  // because a modified large object is saved from its loaded bytes.
  EXPECT_EQ(cursor.FBlobReads, 1);
  for (int32_t i = 0; i < clone->Values()->Count(); ++i)
    EXPECT_TRUE(clone->Values()->RowValue(i)->Modified()) << i;
  EXPECT_EQ(doc->AsBytes(), (TZQBBytes{5, 6}));
}

TEST(CursorTest, CurrentRowMatchesComparesTheSourceColumns) {
  TTestCursor cursor;
  cursor.AddRow(1, u"abc", 7);
  auto columns = cursor.GetColumnsForNames(u"Qty;Name");
  // The values follow the order of the column list, so 0 is Qty and 1 is Name here.
  TZQBContainedCursorColumnValues values(0, columns.get());
  values.Items(0)->SetAsInteger(7);
  values.Items(1)->SetAsString(u"ab");
  cursor.UpdateBOFEOF();  // no row: BOF and EOF
  // Without a current row the answer is false before anything is read, which the read counter
  // confirms.
  EXPECT_FALSE(cursor.CurrentRowMatches(columns.get(), &values, 0, false));
  EXPECT_EQ(cursor.FReads, 0);
  cursor.Position(0);
  cursor.UpdateBOFEOF();
  // Length 0 compares the whole text, so "abc" does not match "ab"; with length 2 just the first
  // two characters count.
  EXPECT_FALSE(cursor.CurrentRowMatches(columns.get(), &values, 0, false));
  EXPECT_TRUE(cursor.CurrentRowMatches(columns.get(), &values, 2, false));
  // The partial length helps the text column but not the number: Qty 7 against 8 still fails.
  values.Items(0)->SetAsInteger(8);
  EXPECT_FALSE(cursor.CurrentRowMatches(columns.get(), &values, 2, false));
}

}  // namespace

}  // namespace zqbcursor_test
