// Row file: rows appended, freed and reused last-deleted first, a delete of a
// row that is gone or changed refused, counters and identity values, row
// locks between two handles and two processes, and an enciphered row file
// written in one process and read back in another.
#include "engine/local/files/zqbrowfile.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/engine/local/files/zqblocaltest.h"

using namespace zqblocaltest;

namespace {

class RowFileTest : public ::testing::Test {
 protected:
  void SetUp() override { Files.Initialize(); }

  int32_t Insert(TZQBRowsetNavigator& Nav, TZQBRowsetManager& Rows, TNewRow& Row, int32_t ID,
                 int32_t* Counter = nullptr) {
    int32_t number = 0, counter = 0;
    Nav.Insert(Rows.GetLastVersion(), Row.Set(ID, u"r" + std::u16string(1, char16_t(u'0' + ID % 10)), ID),
               number, counter);
    if (Counter) *Counter = counter;
    return number;
  }

  TRecordingMemoryFileManager Files;
  TZQBEngineManagerSettings Settings;
};

TEST_F(RowFileTest, DeletedRowsAreReusedLastDeletedFirstThenRowsAreAppended) {
  TTestTable table(Files, Settings);
  auto rows = table.CreateRowFile();
  TZQBRowsetNavigator nav(rows.get());
  TNewRow row(table);
  for (int32_t i = 1; i <= 5; ++i) EXPECT_EQ(Insert(nav, *rows, row, i), i);
  EXPECT_EQ(rows->RowCount(), 5);
  int32_t counter = 0;
  nav.Delete(nullptr, 3, counter);
  EXPECT_EQ(counter, 2);
  nav.Delete(nullptr, 5, counter);
  EXPECT_EQ(rows->RowCount(), 3);
  EXPECT_EQ(rows->NextFreeNumber(), 5);
  rows->FlushFile(false);
  // Row 5 on disk: deleted, linked to row 3.
  const std::vector<uint8_t> bytes = ReadAll(Files, rows->FullFileName());
  const size_t at5 = size_t(16384 + 4 * rows->BufferSize());
  EXPECT_EQ(Int32At(bytes, at5), 3);
  EXPECT_EQ(bytes[at5 + 4], 1);
  EXPECT_EQ(Int32At(bytes, 45), 5);
  EXPECT_EQ(Int32At(bytes, 54), 3);

  int32_t newCounter = 0;
  EXPECT_EQ(Insert(nav, *rows, row, 6, &newCounter), 5);
  EXPECT_EQ(newCounter, 1);  // a reused place starts its counter again
  EXPECT_EQ(Insert(nav, *rows, row, 7), 3);
  EXPECT_EQ(rows->NextFreeNumber(), 0);
  EXPECT_EQ(Insert(nav, *rows, row, 8), 6);
  EXPECT_EQ(rows->RowCount(), 6);
  EXPECT_EQ(rows->LastRowID(), 8);
  EXPECT_EQ(rows->LastVersion(), 8);
  // The reused row carries the version it was given and status 0.
  TZQBRowsetRow* reused = rows->GetRow(5, false, 0, 1);
  EXPECT_EQ(reused->Status(), 0);
  EXPECT_EQ(reused->Version(), 6);
  EXPECT_EQ(reused->RowID(), 6);
  EXPECT_EQ(reused->NextNumber(), 0);
  rows->PutRow(reused);
  // Everything survives a reopen.
  rows->FlushFile(false);
  TTestTable other(Files, Settings);
  auto again = other.CreateRowFile(false);
  EXPECT_EQ(again->RowCount(), 6);
  EXPECT_EQ(again->LastNumber(), 6);
  EXPECT_EQ(again->LastVersion(), 8);
}

// New rows have their bytes beside them in their rooms: many rows of a transaction,
// a commit that trims the cache, a rolled-back transaction that drops its
// rows, and every row kept reads back as written, here and after a reopen.
TEST_F(RowFileTest, RowsOfATransactionSurviveItsCommitTrimAndALaterRollback) {
  TTestTable table(Files, Settings);
  auto rows = table.CreateRowFile();
  TZQBRowsetNavigator nav(rows.get());
  TNewRow row(table);
  const int32_t kept = 3 * rows->MaxBufferCount() + 7;
  rows->StartTransaction();
  for (int32_t i = 1; i <= kept; ++i) ASSERT_EQ(Insert(nav, *rows, row, i), i);
  rows->Commit(false, true);
  rows->StartTransaction();
  for (int32_t i = kept + 1; i <= kept + 300; ++i) ASSERT_EQ(Insert(nav, *rows, row, i), i);
  rows->Rollback();
  EXPECT_EQ(rows->RowCount(), kept);
  auto check = [&](TZQBRowsetManager& File, const char* Where) {
    for (int32_t n = 1; n <= kept; ++n) {
      TZQBRowsetRow* r = File.GetRow(n, false, 0, 1);
      ASSERT_NE(r, nullptr) << Where << " row " << n;
      EXPECT_EQ(r->RowID(), n) << Where << " row " << n;
      EXPECT_EQ(r->Status(), 0) << Where << " row " << n;
      File.PutRow(r);
    }
  };
  check(*rows, "here");
  // New rows after the rollback reuse the places it gave back.
  EXPECT_EQ(Insert(nav, *rows, row, kept + 1), kept + 1);
  rows->FlushFile(false);
  TTestTable other(Files, Settings);
  auto again = other.CreateRowFile(false);
  EXPECT_EQ(again->RowCount(), kept + 1);
  check(*again, "reopened");
}

// Row objects come many to a chunk, each with its bytes beside it: rows
// made by the file, kept by their owners across several chunks, stay whole
// (object and bytes) after the file has gone and whatever order they go
// in, beside rows allocated on their own and a row made again of a kept
// one, which comes zeroed (the sanitizers find a use of a row's room after
// it went, or a chunk never freed; the bytes written find rooms that
// overlap).
TEST_F(RowFileTest, RowObjectsMadeInChunksOutliveTheFileAndGoInAnyOrder) {
  TTestTable table(Files, Settings);
  auto rows = table.CreateRowFile();
  const int32_t size = rows->BufferStreamSize();
  std::vector<std::unique_ptr<TZQBTableFileBuffer>> made;
  auto fill = [&](TZQBTableFileBuffer& Row, int32_t Number) {
    Row.SetNumber(Number);
    TZQBMemoryStream* bytes = Row.BufferStream();
    std::memset(bytes->Memory(), Number & 0xFF, size_t(bytes->Size()));
  };
  auto filled = [&](TZQBTableFileBuffer& Row, int32_t Value) {
    const TZQBMemoryStream* bytes = Row.BufferStream();
    for (int32_t k = 0; k < bytes->Size(); ++k)
      if (bytes->Memory()[k] != uint8_t(Value)) return false;
    return true;
  };
  for (int32_t i = 0; i < 300; ++i) {
    made.push_back(rows->CreateBuffer());
    EXPECT_TRUE(filled(*made.back(), 0)) << "row " << i + 1;
    fill(*made.back(), i + 1);
  }
  // Two allocated on their own: one goes before the file, one after it.
  for (int32_t i = 300; i < 302; ++i) {
    made.push_back(rows->CreateNewRow());
    fill(*made.back(), i + 1);
  }
  // One row handed back to be kept and made again: its bytes zeroed.
  rows->DiscardBuffer(std::move(made[5]));
  made[5] = rows->CreateBuffer();
  EXPECT_TRUE(filled(*made[5], 0));
  fill(*made[5], 6);
  // Every second row goes while the file is open, the rest after it.
  for (size_t i = 0; i < made.size(); i += 2) made[i].reset();
  rows.reset();
  for (size_t i = 1; i < made.size(); i += 2) {
    ASSERT_NE(made[i], nullptr);
    EXPECT_EQ(made[i]->Number(), int32_t(i) + 1);
    if (i < 300) EXPECT_EQ(made[i]->BufferStream()->Size(), size);
    EXPECT_TRUE(filled(*made[i], int32_t(i + 1) & 0xFF)) << "row " << i + 1;
    EXPECT_NE(dynamic_cast<TZQBRowsetRow*>(made[i].get()), nullptr);
  }
  for (size_t i = made.size(); i-- > 0;) made[i].reset();
}

// A walk past the cache sees every row as a retrieval does: the stored rows
// read in runs from the file, and inside a transaction the session's own
// uncommitted changes (deleted rows, an updated row, rows appended beyond
// the file's end) taken from the cache; after the rollback the stored rows
// again. The walk places no buffer in the cache.
TEST_F(RowFileTest, AWalkPastTheCacheSeesTheRowsARetrievalSees) {
  TTestTable table(Files, Settings);
  auto rows = table.CreateRowFile();
  TZQBRowsetNavigator nav(rows.get());
  TNewRow row(table);
  const int32_t stored = 3 * rows->MaxBufferCount() + 11;
  rows->StartTransaction();
  for (int32_t i = 1; i <= stored; ++i) ASSERT_EQ(Insert(nav, *rows, row, i), i);
  rows->Commit(false, true);
  // The bytes, status and version of every row as GetRow hands them out,
  // against the walk's.
  auto sameAsRetrieval = [&](const char* Where, int32_t ReadAhead) {
    const int32_t cached = rows->BufferCount();
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> walked;
    {
      TZQBRowsetWalk walk(rows.get());
      for (int32_t n = 1; n <= rows->LastNumber(); ++n) {
        TZQBRowsetRow* r = walk.Take(n, ReadAhead);
        ASSERT_EQ(r->Number(), n) << Where;
        const uint8_t* bytes = r->BufferStream()->Memory();
        walked.emplace_back(r->Status() * 1000000 + r->Version(),
                            std::vector<uint8_t>(bytes + ZQBRowsetHeaderSize,
                                                 bytes + rows->BufferSize()));
        walk.Release();
      }
    }
    if (!rows->HoldsUnwrittenChanges()) EXPECT_EQ(rows->BufferCount(), cached) << Where;
    for (int32_t n = 1; n <= rows->LastNumber(); ++n) {
      TZQBRowsetRow* r = rows->GetRow(n, false, 0, 1);
      const uint8_t* bytes = r->BufferStream()->Memory();
      EXPECT_EQ(walked[size_t(n - 1)].first, r->Status() * 1000000 + r->Version())
          << Where << " row " << n;
      EXPECT_EQ(walked[size_t(n - 1)].second,
                std::vector<uint8_t>(bytes + ZQBRowsetHeaderSize, bytes + rows->BufferSize()))
          << Where << " row " << n;
      rows->PutRow(r);
    }
  };
  rows->ClearCache(false);
  sameAsRetrieval("stored", rows->MaxReadAheadBufferCount());
  sameAsRetrieval("stored, runs of 7", 7);

  rows->StartTransaction();
  int32_t counter = 0;
  for (int32_t n = 40; n < 140; n += 3) nav.Delete(nullptr, n, counter);
  nav.Update(row.Set(stored, u"changed", -5), stored, counter);
  // Deleted places are reused first, then rows go beyond the file's end.
  for (int32_t i = stored + 1; i <= stored + 60; ++i) Insert(nav, *rows, row, i);
  ASSERT_GT(rows->LastNumber(), stored);
  ASSERT_TRUE(rows->HoldsUnwrittenChanges());
  sameAsRetrieval("in the transaction", rows->MaxReadAheadBufferCount());
  sameAsRetrieval("in the transaction, runs of 5", 5);
  rows->Rollback();
  EXPECT_EQ(rows->LastNumber(), stored);
  sameAsRetrieval("rolled back", rows->MaxReadAheadBufferCount());
}

TEST_F(RowFileTest, AnInsertIntoAReusedRowRewritesItsBlobChainInPlace) {
  TTestTable table(Files, Settings);
  auto rows = table.CreateRowFile();
  TZQBRowsetNavigator nav(rows.get());
  TNewRow row(table);
  TZQBRowValues* values = row.Set(1, u"blob", 1);
  values->Items(3)->SetAsBytes(TZQBBytes{1, 2, 3, 4});
  int32_t number = 0, counter = 0;
  nav.Insert(1, values, number, counter);
  ASSERT_EQ(row.FValues.FBlobFile.size(), 1u);
  const int32_t block = row.FValues.FBlobFile.begin()->first;
  nav.Delete(nullptr, 1, counter);
  values = row.Set(2, u"again", 2);
  values->Items(3)->SetAsBytes(TZQBBytes{5, 6, 7});
  nav.Insert(2, values, number, counter);
  EXPECT_EQ(number, 1);
  ASSERT_EQ(row.FValues.FBlobFile.size(), 1u);  // same first block, written again
  EXPECT_EQ(row.FValues.FBlobFile.begin()->first, block);
  EXPECT_EQ(row.FValues.FBlobWrites, 2);
  EXPECT_EQ(row.FValues.FBlobFile.begin()->second, (TZQBBytes{5, 6, 7}));
}

TEST_F(RowFileTest, ADeleteOfARowThatIsGoneOrChangedIsRefusedAndChangesNothing) {
  TTestTable table(Files, Settings);
  auto rows = table.CreateRowFile();
  TZQBRowsetNavigator writer(rows.get());
  TZQBRowsetNavigator reader(rows.get());
  TNewRow row(table);
  for (int32_t i = 1; i <= 3; ++i) Insert(writer, *rows, row, i);
  // The reader's copy of row 2 (version 2, row ID 2).
  bool changes = false;
  ASSERT_TRUE(reader.GotoNumber(2, 1, changes));
  int32_t counter = 0;
  writer.Delete(nullptr, 2, counter);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { writer.Delete(nullptr, 2, counter); }, &message), 1007);
  EXPECT_EQ(U8(message), "The row has been deleted since last cached for the table T1");
  // The place is taken again by a row with the same row ID: the reader's
  // copy is of another version, and values with another row ID describe
  // another row.
  EXPECT_EQ(Insert(writer, *rows, row, 2), 2);
  EXPECT_EQ(ErrorCodeOf([&] { writer.Delete(reader.RowValues(), 2, counter); }), 1007);
  EXPECT_EQ(ErrorCodeOf([&] { writer.Delete(row.Set(9, u"x", 9), 2, counter); }), 1007);
  EXPECT_EQ(rows->RowCount(), 3);
  EXPECT_EQ(rows->NextFreeNumber(), 0);
  // Values of the stored row delete it.
  EXPECT_EQ(ErrorCodeOf([&] { writer.Delete(row.Set(2, u"x", 9), 2, counter); }), 0);
  EXPECT_EQ(rows->RowCount(), 2);
  EXPECT_EQ(rows->NextFreeNumber(), 2);
}

// An open initialises the header once, after the journal, and reads the
// stored one over it: the stamp of the last write comes back as written.
// An open that fails leaves the fields of a new header, not the last file's.
TEST_F(RowFileTest, AnOpenReadsTheStoredHeaderAndAFailedOpenLeavesANewOne) {
  TTestTable table(Files, Settings);
  auto rows = table.CreateRowFile();
  TZQBRowsetNavigator nav(rows.get());
  TNewRow row(table);
  for (int32_t i = 1; i <= 3; ++i) Insert(nav, *rows, row, i);
  rows->FlushFile(false);
  const int64_t stamp = rows->Updated();
  ASSERT_NE(stamp, 0);
  const std::u16string name = rows->FullFileName();
  for (int32_t round = 0; round < 2; ++round) {
    rows->Close();
    rows->Open();
    EXPECT_EQ(rows->RowCount(), 3);
    EXPECT_EQ(rows->LastRowID(), 3);
    EXPECT_EQ(rows->LastNumber(), 3);
    EXPECT_EQ(rows->Updated(), stamp);
  }
  rows->Close();
  Files.DeleteFile(name);
  EXPECT_NE(ErrorCodeOf([&] { rows->Open(); }), 0);
  EXPECT_EQ(rows->FileStream(), nullptr);
  EXPECT_EQ(rows->RowCount(), 0);
  EXPECT_EQ(rows->LastRowID(), 0);
  EXPECT_EQ(rows->LastNumber(), 0);
  // Made again, the file carries a new header with a stamp of its own.
  rows->CreateAndOpen();
  EXPECT_EQ(rows->RowCount(), 0);
  EXPECT_NE(rows->Updated(), 0);
  EXPECT_EQ(rows->FullFileName(), name);
  EXPECT_EQ(Insert(nav, *rows, row, 9), 1);
  rows->FlushFile(false);
  rows->Close();
  rows->Open();
  EXPECT_EQ(rows->RowCount(), 1);
  EXPECT_EQ(rows->LastRowID(), 9);
}

TEST_F(RowFileTest, CountersAndIdentityValues) {
  TTestTable table(Files, Settings);
  table.Increment = 5;
  auto rows = table.CreateRowFile();
  EXPECT_EQ(rows->GetLastRowID(), 1);
  EXPECT_EQ(rows->GetLastRowID(), 2);
  EXPECT_EQ(rows->GetLastValue(2), 105);
  EXPECT_FALSE(rows->Modified());  // the Get counters do not mark the header
  // Insert raises the identity counter to an explicitly larger value.
  TZQBRowsetNavigator nav(rows.get());
  TNewRow row(table);
  int32_t number = 0, counter = 0;
  nav.Insert(1, row.Set(2, u"a", 500), number, counter);
  EXPECT_EQ(rows->LastValues()[2], 500);
  EXPECT_EQ(rows->GetLastValue(2), 505);
  // Near the largest integer the counters refuse instead of wrapping.
  rows->SetLastRowID(2147483647);
  rows->SetLastVersion(2147483647);
  EXPECT_EQ(ErrorCodeOf([&] { rows->GetLastRowID(); }), 407);
  EXPECT_EQ(ErrorCodeOf([&] { rows->GetLastVersion(); }), 407);
  rows->SetLastValue(2, 2147483645);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { rows->GetLastValue(2); }, &message), 1011);
  EXPECT_EQ(U8(message),
            "An error occurred with the column Amount (The value 2147483650 is out of the range "
            "of permissible values for the Integer type)");
  EXPECT_EQ(rows->LastValues()[2], 2147483645);
}

TEST_F(RowFileTest, AssignHeaderCarriesCountersOverToARebuiltFile) {
  TTestTable table(Files, Settings);
  auto rows = table.CreateRowFile();
  rows->SetLastRowID(40);
  rows->SetLastVersion(41);
  rows->SetLastValue(2, 420);
  TRecordingMemoryFileManager files2;
  files2.Initialize();
  TTestTable rebuilt(files2, Settings);
  auto copy = rebuilt.CreateRowFile();
  copy->AssignHeader(rows.get());
  EXPECT_EQ(copy->LastRowID(), 40);
  EXPECT_EQ(copy->LastVersion(), 41);
  EXPECT_EQ(copy->LastValues()[2], 420);
  EXPECT_EQ(copy->RowCount(), 0);
  EXPECT_TRUE(copy->Modified());
}

TEST_F(RowFileTest, RowLocksConflictBetweenTwoHandles) {
  TScratchFolder folder;
  TSharedOSFileManager osFiles;
  TSharedOSFileManager otherOSFiles;
  struct TCase {
    const char* Name;
    TZQBFileManager* First;
    TZQBFileManager* Second;
    bool OwnHandles;  // each side has its own OS handle, so an unlock of the
                      // other side's lock is refused; streams of one file
                      // share its handle (the table manager keeps owners)
  };
  const TCase cases[] = {
      {"two OS handles (byte ranges)", &osFiles, &otherOSFiles, true},
      {"two streams of one OS file (byte ranges)", &osFiles, &osFiles, false},
      {"exclusive memory files (in-process row locks)", &Files, &Files, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestTable first(*c.First, Settings);
    first.Path = folder.Path();
    TTestTable second(*c.Second, Settings);
    second.Path = folder.Path();
    auto a = first.CreateRowFile();
    auto b = second.CreateRowFile(false);
    EXPECT_FALSE(a->LockRow(0));  // no row 0
    EXPECT_TRUE(a->LockRow(5));
    EXPECT_FALSE(b->LockRow(5));
    if (c.OwnHandles) {
      EXPECT_FALSE(b->UnlockRow(5));
    }
    EXPECT_TRUE(b->LockRow(6));
    EXPECT_TRUE(a->UnlockRow(5));
    EXPECT_TRUE(b->LockRow(5));
    EXPECT_TRUE(b->UnlockRow(5));
    EXPECT_TRUE(b->UnlockRow(6));
    EXPECT_FALSE(b->UnlockRow(6));  // no longer held
  }
}

TEST_F(RowFileTest, AnEncipheredRowFileWrittenHereIsReadBackInASecondProcess) {
  TScratchFolder folder;
  TSharedOSFileManager osFiles;
  TTestTable table(osFiles, Settings);
  table.Path = folder.Path();
  table.Encrypted = true;
  auto rows = table.CreateRowFile();
  EXPECT_EQ(table.EventTexts.size(), 1u);  // the created-file warning
  EXPECT_EQ(table.Events[0], (std::vector<int32_t>{1, 123, 0}));
  EXPECT_EQ(U8(table.EventTexts[0]), "The table file " + U8(rows->FullFileName()) +
                                         " was not present on disk and was automatically created");
  {
    TZQBRowsetNavigator nav(rows.get());
    TNewRow row(table);
    for (int32_t i = 1; i <= 6; ++i) {
      int32_t number = 0, counter = 0;
      nav.Insert(rows->GetLastVersion(), row.Set(i, u"name" + std::u16string(1, char16_t(u'0' + i)), i * 11),
                 number, counter);
    }
    int32_t counter = 0;
    nav.Delete(nullptr, 4, counter);
  }
  rows->Commit(true, false);
  const std::vector<uint8_t> before = ReadAll(osFiles, rows->FullFileName());
  // This process holds row 2's lock while the child runs.
  ASSERT_TRUE(rows->LockRow(2));
  const int result = RunChild([&]() -> int {
    TSharedOSFileManager childFiles;
    TZQBEngineManagerSettings childSettings;
    TTestTable reader(childFiles, childSettings);
    reader.Path = folder.Path();
    reader.Encrypted = true;
    auto file = reader.CreateRowFile(false);
    if (file->RowCount() != 5 || file->LastNumber() != 6 || file->NextFreeNumber() != 4) return 2;
    if (file->UpdateCounter() != rows->UpdateCounter()) return 3;
    TZQBRowsetNavigator nav(file.get());
    bool changes = false;
    int32_t seen = 0;
    for (bool ok = nav.First(changes); ok; ok = nav.Next(changes)) {
      const int32_t n = nav.RowNumber();
      if (nav.Row()->Status() != (n == 4 ? 1 : 0)) return 4;
      if (n != 4 && (nav.RowValues()->Items(0)->AsInteger() != n ||
                     nav.RowValues()->Items(1)->AsString() !=
                         u"name" + std::u16string(1, char16_t(u'0' + n)) ||
                     nav.RowValues()->Items(2)->AsInteger() != n * 11))
        return 5;
      ++seen;
    }
    if (seen != 6) return 6;
    if (file->LockRow(2)) return 7;  // held by the parent
    if (!file->LockRow(3)) return 8;
    return 0;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadAll(osFiles, rows->FullFileName()), before);  // reading wrote nothing
  // The child's lock went with its process.
  EXPECT_TRUE(rows->LockRow(3));
  EXPECT_TRUE(rows->UnlockRow(3));
  EXPECT_TRUE(rows->UnlockRow(2));
}

}  // namespace
