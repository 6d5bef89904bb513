// Table file base through the row file: header bytes at their offsets, the
// header and buffer areas, the Writing flag around every flush, the update
// counter once per flush, sorted write runs, encipherment with the password
// digest, change detection between two sessions, header validation errors,
// corrupt headers and short reads, emptying and the 407 full check, and the
// cache's LRU list and write queue through a transaction's every ending on
// the fault-injecting disk.
#include "engine/local/files/zqbtablefile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <string>

#include "engine/foundation/zqbcrypt.h"
#include "engine/local/files/zqbblobfile.h"
#include "engine/local/files/zqbchangelog.h"
#include "tests/engine/local/files/zqblocaltest.h"
#include "tests/support/zqbfaultfilemgr.h"

using namespace zqblocaltest;

namespace {

const std::u16string kFile = u"DB\\T1.ZQBTbl";

class TableFileTest : public ::testing::Test {
 protected:
  void SetUp() override { Files.Initialize(); }

  // Inserts Count rows with IDs 1..Count through a navigator, then flushes.
  void InsertRows(TTestTable& Table, TZQBRowsetManager& Rows, int32_t Count) {
    TZQBRowsetNavigator nav(&Rows);
    TNewRow row(Table);
    for (int32_t i = 1; i <= Count; ++i) {
      int32_t number = 0, counter = 0;
      nav.Insert(Rows.GetLastVersion(), row.Set(i, u"row" + std::u16string(1, char16_t(u'0' + i % 10)), i * 10),
                 number, counter);
    }
    Rows.FlushFile(false);
  }

  // The bytes of one row of the test table (of an existing file).
  int32_t RowSize() {
    TTestTable table(Files, Settings);
    return table.CreateRowFile(false)->BufferSize();
  }

  TRecordingMemoryFileManager Files;
  TZQBEngineManagerSettings Settings;
};

TEST_F(TableFileTest, NewFileHeaderFieldsLieAtTheirOffsets) {
  TTestTable table(Files, Settings);
  auto rows = table.CreateRowFile();
  EXPECT_EQ(rows->FileName(), u"T1.ZQBTbl");
  EXPECT_EQ(rows->FullFileName(), kFile);
  // 54 common bytes + 21 row-file bytes + 4 per column, rounded to 8.
  EXPECT_EQ(rows->ActualHeaderSize(), 96);
  EXPECT_EQ(rows->AvailableHeaderSize(), 16384);
  const std::vector<uint8_t> bytes = ReadAll(Files, kFile);
  ASSERT_EQ(bytes.size(), 96u);
  EXPECT_EQ(uint32_t(Int32At(bytes, 0)), 0x12345678u);
  TZQBDigest signature;
  signature.Read(bytes.data() + 4);
  EXPECT_TRUE(signature.Compare(Settings.SignatureDigest()));
  EXPECT_EQ(Int32At(bytes, 20), 1);  // Unicode
  EXPECT_EQ(bytes[24], 0);           // not encrypted
  // An unencrypted header carries no password digest.
  EXPECT_TRUE(std::all_of(bytes.begin() + 25, bytes.begin() + 41, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(Int32At(bytes, 41), 1);  // UpdateCounter after the first flush
  EXPECT_EQ(Int32At(bytes, 45), 0);  // NextFreeNumber
  EXPECT_EQ(Int32At(bytes, 49), 1);  // NextNumber
  EXPECT_EQ(bytes[53], 0);           // Writing
  EXPECT_EQ(Int32At(bytes, 54), 0);  // RowCount
  EXPECT_EQ(Int32At(bytes, 58), 0);  // LastRowID
  EXPECT_EQ(Int32At(bytes, 62), 0);  // LastVersion
  EXPECT_EQ(bytes[66], 0);           // Status
  int64_t updated = 0;
  std::memcpy(&updated, bytes.data() + 67, 8);
  EXPECT_EQ(updated, rows->Updated());
  EXPECT_GT(updated, 0);
  EXPECT_EQ(Int32At(bytes, 75 + 4 * 2), 100);  // identity column's seed
  EXPECT_EQ(table.EventTexts.size(), 0u);      // a memory file gives no warning
}

TEST_F(TableFileTest, BuffersFollowTheHeaderAreaAtMultiplesOfEightBytes) {
  for (bool system : {false, true}) {
    TRecordingMemoryFileManager files;
    files.Initialize();
    TTestTable table(files, Settings);
    table.System = system;
    auto rows = table.CreateRowFile();
    InsertRows(table, *rows, 3);
    const int32_t area = system ? 1024 : 16384;
    EXPECT_EQ(rows->AvailableHeaderSize(), area);
    EXPECT_EQ(rows->BufferSize() % 8, 0);
    EXPECT_EQ(rows->BufferSize(), 80);  // 17 + 5 + 43 + 5 + 9 = 79, rounded to 80
    const std::vector<uint8_t> bytes = ReadAll(files, kFile);
    ASSERT_EQ(bytes.size(), size_t(area + 3 * rows->BufferSize()));
    // Buffer 2 at (2 - 1) x BufferSize + AvailableHeaderSize: row ID 2 at byte 18.
    EXPECT_EQ(bytes[size_t(area + rows->BufferSize() + 17)], 1);
    EXPECT_EQ(Int32At(bytes, size_t(area + rows->BufferSize() + 18)), 2);
  }
}

TEST_F(TableFileTest, WritingFlagIsSetBeforeTheBuffersAndClearedAfter) {
  TTestTable table(Files, Settings);
  auto rows = table.CreateRowFile();
  Files.Writes.clear();
  InsertRows(table, *rows, 2);
  ASSERT_EQ(Files.Writes.size(), 3u);
  EXPECT_EQ(Files.Writes[0].Offset, 0);
  EXPECT_EQ(Files.Writes[0].WritingByte, 1);
  EXPECT_EQ(Files.Writes[1].Offset, 16384);
  EXPECT_EQ(Files.Writes[1].Count, 2 * rows->BufferSize());
  EXPECT_EQ(Files.Writes[2].Offset, 0);
  EXPECT_EQ(Files.Writes[2].WritingByte, 0);
  EXPECT_FALSE(rows->Writing());
}

TEST_F(TableFileTest, UpdateCounterRisesOncePerFlushAlsoForTemporaryTables) {
  for (bool temporary : {false, true}) {
    TRecordingMemoryFileManager files;
    files.Initialize();
    TTestTable table(files, Settings);
    table.IsTemporary = temporary;
    auto rows = table.CreateRowFile();
    EXPECT_EQ(rows->UpdateCounter(), 1);
    InsertRows(table, *rows, 1);
    EXPECT_EQ(rows->UpdateCounter(), 2);
    EXPECT_FALSE(rows->FlushFile(false));  // nothing to write: no header write either
    EXPECT_EQ(rows->UpdateCounter(), 2);
    InsertRows(table, *rows, 1);
    InsertRows(table, *rows, 1);
    EXPECT_EQ(rows->UpdateCounter(), 4);
    // A temporary file is the manager's alone: read its header through it.
    std::vector<uint8_t> header(96);
    rows->FileStream()->Seek(0, orBeginning);
    ASSERT_EQ(rows->FileStream()->Read(header.data(), 96), 96);
    EXPECT_EQ(Int32At(header, 41), 4);
    // A temporary file writes its header once per flush (no Writing phase).
    files.Writes.clear();
    InsertRows(table, *rows, 1);
    EXPECT_EQ(files.Writes.size(), temporary ? 2u : 3u);
  }
}

TEST_F(TableFileTest, UpdateCounterWrapsFromTheLargestIntegerToOne) {
  {
    TTestTable table(Files, Settings);
    auto rows = table.CreateRowFile();
  }
  Patch(Files, kFile, 41, Int32Bytes(2147483647));
  TTestTable table(Files, Settings);
  auto rows = table.CreateRowFile(false);
  EXPECT_EQ(rows->UpdateCounter(), 2147483647);
  InsertRows(table, *rows, 1);
  EXPECT_EQ(rows->UpdateCounter(), 1);
}

TEST_F(TableFileTest, QueuedBuffersLeaveInSortedRunsOfConsecutiveNumbers) {
  TTestTable table(Files, Settings);
  auto rows = table.CreateRowFile();
  InsertRows(table, *rows, 9);
  TZQBRowsetNavigator nav(rows.get());
  TNewRow row(table);
  for (int32_t n : {7, 3, 4, 5, 9}) {
    int32_t counter = 0;
    nav.Update(row.Set(n, u"changed", n), n, counter);
  }
  Files.Writes.clear();
  rows->FlushFile(false);
  const int32_t size = rows->BufferSize();
  ASSERT_EQ(Files.Writes.size(), 5u);  // header, three runs, header
  EXPECT_EQ(Files.Writes[1].Offset, 16384 + 2 * size);
  EXPECT_EQ(Files.Writes[1].Count, 3 * size);
  EXPECT_EQ(Files.Writes[2].Offset, 16384 + 6 * size);
  EXPECT_EQ(Files.Writes[2].Count, size);
  EXPECT_EQ(Files.Writes[3].Offset, 16384 + 8 * size);
  EXPECT_EQ(Files.Writes[3].Count, size);
  EXPECT_EQ(rows->Writes(), 1 + 3);  // two flushes' runs: 1 then 3
}

TEST_F(TableFileTest, AnInterruptedFlushLeavesWritingSetAndEveryOpenRefusesUntilRepair) {
  {
    TTestTable table(Files, Settings);
    auto rows = table.CreateRowFile();
    TZQBRowsetNavigator nav(rows.get());
    TNewRow row(table);
    int32_t number = 0, counter = 0;
    nav.Insert(1, row.Set(1, u"a", 1), number, counter);
    Files.FailWriteNumber = int32_t(Files.Writes.size()) + 2;  // the buffer run
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { rows->FlushFile(false); }, &message), 601);
    EXPECT_EQ(U8(message),
              "The table T1 is corrupt (Error flushing rows from cache to disk - Offset: 16384 "
              "Requested: " +
                  std::to_string(rows->BufferSize()) +
                  " Actual: " + std::to_string(rows->BufferSize() / 2) + ")");
    EXPECT_EQ(rows->WriteBufferCount(), 1);  // still queued, still dirty
    Files.FailWriteNumber = 0;
    table.Forget(rows.get());
    rows->SetWriteBehavior(wbNever);  // the destructor must not flush
  }
  EXPECT_EQ(ReadAll(Files, kFile)[53], 1);
  TTestTable table(Files, Settings);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { table.CreateRowFile(false); }, &message), 100);
  EXPECT_EQ(U8(message),
            "There is an error in the metadata for the table T1 (A write operation did not "
            "complete and a repair is required)");
  table.Files.clear();
  table.Repairing = true;
  auto rows = table.CreateRowFile(false);
  EXPECT_TRUE(rows->Writing());
}

TEST_F(TableFileTest, EncryptedFileIsEncipheredWithThePasswordDigest) {
  TTestTable table(Files, Settings);
  table.Encrypted = true;
  auto rows = table.CreateRowFile();
  InsertRows(table, *rows, 2);
  const std::vector<uint8_t> bytes = ReadAll(Files, kFile);
  // The header is one CBC message keyed with the digest; its plain form holds
  // the flag and the digest.
  TZQBMemoryStream header(1);
  header.SetSize(96);
  std::memcpy(header.Memory(), bytes.data(), 96);
  EXPECT_NE(Int32At(bytes, 49), 3);
  header.InitEncryption(Settings.EncryptionPasswordDigest());
  header.Position(0);
  header.Decrypt(96);
  std::vector<uint8_t> plain(header.Memory(), header.Memory() + 96);
  EXPECT_EQ(plain[24], 1);
  TZQBDigest digest;
  digest.Read(plain.data() + 25);
  EXPECT_TRUE(digest.Compare(Settings.EncryptionPasswordDigest()));
  EXPECT_EQ(Int32At(plain, 49), 3);
  EXPECT_EQ(Int32At(plain, 54), 2);
  // Each buffer is its own message: row 2's ID is readable after deciphering
  // that buffer alone.
  const int32_t size = rows->BufferSize();
  TZQBMemoryStream buffer(1);
  buffer.SetSize(size);
  std::memcpy(buffer.Memory(), bytes.data() + 16384 + size, size_t(size));
  EXPECT_NE(Int32At(std::vector<uint8_t>(buffer.Memory(), buffer.Memory() + size), 18), 2);
  buffer.InitEncryption(Settings.EncryptionPasswordDigest());
  buffer.Position(0);
  buffer.Decrypt(size);
  EXPECT_EQ(Int32At(std::vector<uint8_t>(buffer.Memory(), buffer.Memory() + size), 18), 2);
  // A second manager reads the rows back.
  TTestTable reader(Files, Settings);
  reader.Encrypted = true;
  auto again = reader.CreateRowFile(false);
  TZQBRowsetNavigator nav(again.get());
  bool changes = false;
  ASSERT_TRUE(nav.First(changes));
  ASSERT_TRUE(nav.Next(changes));
  EXPECT_EQ(nav.RowValues()->Items(1)->AsString(), u"row2");
}

struct THeaderCase {
  const char* Name;
  std::function<void(TZQBFileManager&, TTestTable&, TZQBEngineManagerSettings&)> Change;
  const char* Detail;  // nullptr: only the code is checked
};

TEST_F(TableFileTest, HeaderMismatchesRaiseTheMetadataError) {
  const THeaderCase cases[] = {
      {"structure", [](TZQBFileManager&, TTestTable& t, TZQBEngineManagerSettings&) { t.CheckSum = 1; },
       "The internal structure does not match the structure in the catalog"},
      {"character set",
       [](TZQBFileManager& f, TTestTable&, TZQBEngineManagerSettings&) { Patch(f, kFile, 20, Int32Bytes(0)); },
       "The character set does not match the character set in use by the engine"},
      {"signature",
       [](TZQBFileManager& f, TTestTable&, TZQBEngineManagerSettings&) {
         Patch(f, kFile, 4, std::vector<uint8_t>(16, 0xAB));
       },
       "The signature does not match the default or current engine signature"},
      {"encryption status",
       [](TZQBFileManager&, TTestTable& t, TZQBEngineManagerSettings&) { t.Encrypted = true; },
       nullptr},
  };
  for (const THeaderCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingMemoryFileManager files;
    files.Initialize();
    TZQBEngineManagerSettings settings;
    {
      TTestTable table(files, settings);
      table.CreateRowFile();
    }
    TTestTable table(files, settings);
    c.Change(files, table, settings);
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { table.CreateRowFile(false); }, &message), 100);
    EXPECT_EQ(U8(message).rfind("There is an error in the metadata for the table T1 (", 0), 0u);
    if (c.Detail) {
      EXPECT_EQ(U8(message), std::string("There is an error in the metadata for the table T1 (") +
                                 c.Detail + ")");
    }
  }
}

TEST_F(TableFileTest, ATableNameThatIsNoPlainFileNameIsRefusedBeforeAnyFileIsTouched) {
  // A name read from a damaged catalogue or backup: the files would lie
  // outside the database folder.
  for (const char16_t* name : {u"..\\T1", u"../T1", u"sub/T1", u"C:T1", u"..", u"."}) {
    SCOPED_TRACE(U8(name));
    for (bool create : {true, false}) {
      TRecordingMemoryFileManager files;
      files.Initialize();
      TTestTable table(files, Settings);
      table.Name = name;
      std::u16string message;
      EXPECT_EQ(ErrorCodeOf([&] { table.CreateRowFile(create); }, &message), 100);
      EXPECT_NE(message.find(u"is not a plain file name inside the database folder"),
                std::u16string::npos)
          << U8(message);
      EXPECT_FALSE(files.FileExists(u"DB\\" + std::u16string(name) + u".ZQBTbl", TZQBFileOptions()));
    }
  }
}

TEST_F(TableFileTest, WrongPasswordIsRefusedWithTheMetadataError) {
  {
    TTestTable table(Files, Settings);
    table.Encrypted = true;
    InsertRows(table, *table.CreateRowFile(), 1);
  }
  TZQBEngineManagerSettings other;
  other.SetEncryptionPassword(u"another secret");
  TTestTable table(Files, other);
  table.Encrypted = true;
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { table.CreateRowFile(false); }, &message), 100);
  EXPECT_EQ(U8(message).rfind("There is an error in the metadata for the table T1 (", 0), 0u);
}

TEST_F(TableFileTest, ShortHeaderAndShortBufferReadsRaiseTheCorruptError) {
  {
    TTestTable table(Files, Settings);
    InsertRows(table, *table.CreateRowFile(), 3);
  }
  const int32_t size = TTestTable(Files, Settings).RowsetRowSize();
  // A buffer cut short: reading row 3 finds fewer bytes than a buffer.
  {
    auto stream = Files.OpenFile(kFile, {foLockable});
    stream->SetSize(16384 + 2 * size + size / 2);
  }
  {
    TTestTable table(Files, Settings);
    auto rows = table.CreateRowFile(false);
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { rows->PutRow(rows->GetRow(3, false, 0, 1)); }, &message), 601);
    EXPECT_EQ(U8(message), "The table T1 is corrupt (Error reading rows into cache - Size: " +
                               std::to_string(16384 + 2 * size + size / 2) +
                               " Offset: " + std::to_string(16384 + 2 * size) +
                               " Requested: " + std::to_string(size) +
                               " Actual: " + std::to_string(size / 2) + ")");
    // Under an exclusive lock a partial read past the end is no error.
    table.LockState.Include(lsExclusiveLocked);
    rows->ClearCache(false);
    EXPECT_EQ(ErrorCodeOf([&] { rows->PutRow(rows->GetRow(2, true, 1, 64)); }), 0);
  }
  // A header cut short.
  {
    auto stream = Files.OpenFile(kFile, {foLockable});
    stream->SetSize(30);
  }
  TTestTable table(Files, Settings);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { table.CreateRowFile(false); }, &message), 601);
  EXPECT_EQ(U8(message), "The table T1 is corrupt (Error reading header from disk)");
}

// One buffer missing from the cache is read from the file into its own
// bytes. A read that fails or brings less than a buffer leaves nothing
// cached, with or without the exclusive lock that lets a read stop short, so
// the next read of the row takes the file's bytes again.
TEST_F(TableFileTest, AFailedReadOfOneBufferLeavesNothingCached) {
  {
    TTestTable table(Files, Settings);
    InsertRows(table, *table.CreateRowFile(), 3);
  }
  const std::vector<uint8_t> whole = ReadAll(Files, kFile);
  const int32_t size = TTestTable(Files, Settings).RowsetRowSize();
  struct TCase {
    const char* Name;
    bool Exclusive;
    const char* Message;
  };
  const TCase cases[] = {
      {"shared", false, "Error reading rows into cache"},
      {"exclusive", true, "Cannot find row during retrieval from cache"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      auto stream = Files.OpenFile(kFile, {foLockable});
      stream->SetSize(16384 + 2 * size + size / 2);
    }
    TTestTable table(Files, Settings);
    auto rows = table.CreateRowFile(false);
    if (c.Exclusive) table.LockState.Include(lsExclusiveLocked);
    const int32_t cached = rows->BufferCount();
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { rows->PutRow(rows->GetRow(3, false, 0, 1)); }, &message), 601);
    EXPECT_NE(U8(message).find(c.Message), std::string::npos) << U8(message);
    EXPECT_EQ(rows->FindCachedBuffer(3), nullptr);
    EXPECT_EQ(rows->BufferCount(), cached);
    EXPECT_TRUE(rows->CheckInvariants());
    // The file whole again: the row is read as stored.
    Patch(Files, kFile, 0, whole);
    TZQBRowsetNavigator nav(rows.get());
    bool changes = false;
    ASSERT_TRUE(nav.First(changes));
    ASSERT_TRUE(nav.Next(changes));
    ASSERT_TRUE(nav.Next(changes));
    EXPECT_EQ(nav.RowValues()->Items(1)->AsString(), u"row3");
    EXPECT_EQ(nav.RowValues()->Items(2)->AsInteger(), 30);
  }
}

TEST_F(TableFileTest, ASecondSessionSeesTheWritersChangesThroughTheCounter) {
  TTestTable writerTable(Files, Settings);
  auto writer = writerTable.CreateRowFile();
  InsertRows(writerTable, *writer, 2);
  TTestTable readerTable(Files, Settings);
  auto reader = readerTable.CreateRowFile(false);
  TZQBRowsetNavigator readerNav(reader.get());
  bool changes = false;
  ASSERT_TRUE(readerNav.First(changes));
  EXPECT_EQ(reader->LastNumber(), 2);
  // The writer appends row 3 and changes row 1.
  TZQBRowsetNavigator writerNav(writer.get());
  TNewRow row(writerTable);
  int32_t number = 0, counter = 0;
  writerNav.Insert(writer->GetLastVersion(), row.Set(3, u"third", 30), number, counter);
  writerNav.Update(row.Set(1, u"first!", 10), 1, counter);
  writer->FlushFile(false);
  // Row 1 is cached in the reader and still old; a row that is not cached
  // makes the reader ask for changes: the move stops and reports them.
  reader->ClearCache(false);
  EXPECT_FALSE(readerNav.GotoNumber(1, 1, changes));
  EXPECT_TRUE(changes);
  EXPECT_EQ(readerNav.RowNumber(), 1);  // the position stays
  EXPECT_EQ(reader->LastNumber(), 3);   // the header was read again
  EXPECT_EQ(reader->UpdateCounter(), writer->UpdateCounter());
  ASSERT_TRUE(readerNav.GotoNumber(1, 1, changes));
  EXPECT_EQ(readerNav.RowValues()->Items(1)->AsString(), u"first!");
  ASSERT_TRUE(readerNav.GotoNumber(3, 1, changes));
  EXPECT_EQ(readerNav.RowValues()->Items(1)->AsString(), u"third");
  // Without further writes a change check finds nothing.
  EXPECT_FALSE(reader->CheckForChanges());
}

TEST_F(TableFileTest, EmptyingTruncatesToTheHeaderAreaBeforeAnyBufferIsWritten) {
  TTestTable table(Files, Settings);
  auto rows = table.CreateRowFile();
  InsertRows(table, *rows, 4);
  const int32_t version = rows->LastVersion();
  rows->Empty();
  EXPECT_EQ(rows->LastVersion(), version);
  EXPECT_EQ(rows->RowCount(), 0);
  EXPECT_EQ(rows->LastRowID(), 0);
  EXPECT_EQ(rows->LastValues()[2], 100);
  InsertRows(table, *rows, 1);
  EXPECT_EQ(ReadAll(Files, kFile).size(), size_t(16384 + rows->BufferSize()));
  TZQBRowsetNavigator nav(rows.get());
  bool changes = false;
  ASSERT_TRUE(nav.First(changes));
  EXPECT_GT(nav.Row()->Version(), version);
  EXPECT_EQ(rows->LastNumber(), 1);
}

TEST_F(TableFileTest, AFullFileRaises407BeforeTheRowIsAppended) {
  TTestTable table(Files, Settings);
  Files.MaxLocked = 16384 + 2 * int64_t(table.RowsetRowSize());
  Files.Initialize();
  auto rows = table.CreateRowFile();
  InsertRows(table, *rows, 1);
  TZQBRowsetNavigator nav(rows.get());
  TNewRow row(table);
  int32_t number = 0, counter = 0;
  EXPECT_EQ(ErrorCodeOf([&] { nav.Insert(2, row.Set(2, u"b", 2), number, counter); }), 0);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { nav.Insert(3, row.Set(3, u"c", 3), number, counter); }, &message),
            407);
  EXPECT_EQ(U8(message), "The table T1 is full (DB\\T1.ZQBTbl)");
  EXPECT_EQ(rows->LastNumber(), 2);
}

TEST_F(TableFileTest, CacheGrowsInsteadOfEvictingModifiedBuffers) {
  TTestTable table(Files, Settings);
  auto rows = table.CreateRowFile();
  EXPECT_EQ(rows->MaxBufferCount(), 64);
  TZQBRowsetNavigator nav(rows.get());
  TNewRow row(table);
  for (int32_t i = 1; i <= 70; ++i) {
    int32_t number = 0, counter = 0;
    nav.Insert(i, row.Set(i, u"x", i), number, counter);
  }
  EXPECT_EQ(rows->BufferCount(), 70);
  EXPECT_TRUE(rows->CheckInvariants());
  rows->FlushFile(false);
  rows->TrimCache(false);
  EXPECT_EQ(rows->BufferCount(), 64);
  EXPECT_TRUE(rows->CheckInvariants());
}

// The clean buffers a trim takes out are read into again by the next
// changes: rows changed while the cache is full of changes, rows deleted,
// new rows in the freed ones and appended, each read back as stored, in the
// cache and from the file.
TEST_F(TableFileTest, BuffersATrimTookOutServeTheNextReadsWithTheStoredRows) {
  constexpr int32_t kRows = 300;
  TTestTable table(Files, Settings);
  auto rows = table.CreateRowFile();
  ASSERT_EQ(rows->MaxBufferCount(), 64);
  InsertRows(table, *rows, kRows);
  rows->TrimCache(false);
  ASSERT_EQ(rows->BufferCount(), 64);
  auto name = [](int32_t n) { return u"row" + std::u16string(1, char16_t(u'0' + n % 10)); };
  // Three rounds: each changes and deletes rows the cache does not hold,
  // reading them in runs while its changes fill the cache; the flush and
  // trim after it leave clean buffers for the next round.
  TZQBRowsetNavigator writer(rows.get());
  TNewRow row(table);
  std::vector<std::u16string> expected(size_t(kRows) + 1);
  std::vector<bool> deleted(size_t(kRows) + 1, false);
  for (int32_t n = 1; n <= kRows; ++n) expected[size_t(n)] = name(n);
  for (int32_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    for (int32_t n = 1; n <= kRows; ++n) {
      if (deleted[size_t(n)] || n % 3 == round % 3) continue;
      TZQBRowsetRow* stored = rows->GetRow(n, true, 1, rows->MaxReadAheadBufferCount());
      ASSERT_EQ(stored->RowID(), n);
      rows->PutRow(stored);
      int32_t counter = 0;
      if (n % 17 == round) {
        writer.Delete(nullptr, n, counter);
        deleted[size_t(n)] = true;
      } else {
        expected[size_t(n)] = u"r" + std::u16string(1, char16_t(u'0' + round)) + name(n);
        writer.Update(row.Set(n, expected[size_t(n)], n * 10), n, counter);
      }
    }
    EXPECT_GT(rows->BufferCount(), 2 * rows->MaxBufferCount());
    EXPECT_TRUE(rows->CheckInvariants());
    rows->FlushFile(false);
    rows->TrimCache(false);
    EXPECT_EQ(rows->BufferCount(), 64);
  }
  // New rows after the trims: into freed rows first, then appended.
  const int32_t freed = int32_t(std::count(deleted.begin(), deleted.end(), true));
  ASSERT_GT(freed, 0);
  TZQBRowsetNavigator inserter(rows.get());
  std::vector<int32_t> ids(size_t(kRows) + 1, 0);
  for (int32_t n = 1; n <= kRows; ++n) ids[size_t(n)] = n;
  for (int32_t i = 1; i <= freed + 10; ++i) {
    int32_t number = 0, counter = 0;
    inserter.Insert(rows->GetLastVersion(), row.Set(kRows + i, u"new", i), number, counter);
    ASSERT_GE(number, 1);
    if (number > kRows) {
      EXPECT_EQ(number, kRows + i - freed);
      expected.resize(size_t(number) + 1);
      deleted.resize(size_t(number) + 1, false);
      ids.resize(size_t(number) + 1, 0);
    } else {
      EXPECT_TRUE(deleted[size_t(number)]) << number;
    }
    expected[size_t(number)] = u"new";
    deleted[size_t(number)] = false;
    ids[size_t(number)] = kRows + i;
  }
  rows->FlushFile(false);
  ASSERT_EQ(rows->LastNumber(), kRows + 10);
  auto check = [&](TZQBRowsetManager& File) {
    TZQBRowsetNavigator nav(&File);
    bool changes = false;
    for (int32_t n = 1; n <= kRows + 10; ++n) {
      TZQBRowsetRow* stored = File.GetRow(n, true, 1, File.MaxReadAheadBufferCount());
      EXPECT_EQ(stored->Status(), ZQBRowStatusLive) << n;
      File.PutRow(stored);
      ASSERT_TRUE(nav.GotoNumber(n, 1, changes)) << n;
      EXPECT_EQ(nav.RowValues()->Items(0)->AsInteger(), ids[size_t(n)]) << n;
      EXPECT_EQ(nav.RowValues()->Items(1)->AsString(), expected[size_t(n)]) << n;
    }
  };
  check(*rows);
  table.Forget(rows.get());
  rows->Close();
  TTestTable reader(Files, Settings);
  check(*reader.CreateRowFile(false));
}

// The cache's number map under random additions, removals and renumberings
// of numbers that share their home slots (runs, multiples of the table
// sizes, numbers of one place in their groups, runs that cross groups, the
// extremes), checked against an ordered map after every step.
TEST_F(TableFileTest, TheBufferMapFindsEveryBufferThroughGrowthRemovalAndRenumbering) {
  TTestTable table(Files, Settings);
  auto rows = table.CreateRowFile();
  std::vector<int32_t> numbers;
  for (int32_t i = 1; i <= 300; ++i) numbers.push_back(i);
  for (int32_t i = 1; i <= 100; ++i) numbers.push_back(i * 64);
  for (int32_t i = 1; i <= 100; ++i) numbers.push_back(i * 4096 + 7);
  for (int32_t i = 1; i <= 100; ++i) numbers.push_back(i * 16 + 100003);
  for (int32_t run = 1; run <= 5; ++run)
    for (int32_t i = 0; i < 40; ++i) numbers.push_back(run * 1000003 + i);
  numbers.push_back(std::numeric_limits<int32_t>::max());
  numbers.push_back(std::numeric_limits<int32_t>::max() - 1);
  std::mt19937 random(5);
  TZQBTableFileBufferMap map;
  std::map<int32_t, TZQBTableFileBuffer*> expected;
  for (int32_t step = 0; step < 6000; ++step) {
    const int32_t number = numbers[random() % numbers.size()];
    const auto known = expected.find(number);
    switch (random() % 4) {
      case 0:
        if (known == expected.end()) {
          std::unique_ptr<TZQBTableFileBuffer> buffer = rows->CreateBuffer();
          expected[number] = buffer.get();
          map.Add(number, std::move(buffer));
        }
        break;
      case 1: {
        // Found: the mapped buffer, the offered one left to the caller.
        std::unique_ptr<TZQBTableFileBuffer> buffer = rows->CreateBuffer();
        TZQBTableFileBuffer* mapped = map.FindOrAdd(number, buffer.get());
        if (known != expected.end()) {
          ASSERT_EQ(mapped, known->second) << number;
        } else {
          ASSERT_EQ(mapped, nullptr) << number;
          expected[number] = buffer.release();
        }
        break;
      }
      case 2:
        map.Erase(number);
        if (known != expected.end()) expected.erase(known);
        break;
      default: {
        const int32_t other = numbers[random() % numbers.size()];
        const bool movable = known != expected.end() && (other == number || !expected.count(other));
        ASSERT_EQ(map.Rekey(number, other), movable) << number << " -> " << other;
        if (movable && other != number) {
          expected[other] = known->second;
          expected.erase(number);
        }
      }
    }
    ASSERT_EQ(map.size(), expected.size());
    for (const auto& [n, buffer] : expected) ASSERT_EQ(map.Find(n), buffer) << n;
    for (int32_t k = 0; k < 8; ++k) {
      const int32_t probe = numbers[random() % numbers.size()];
      if (!expected.count(probe)) {
        ASSERT_EQ(map.Find(probe), nullptr) << probe;
      }
    }
  }
  map.Clear();
  EXPECT_EQ(map.size(), 0u);
  EXPECT_EQ(map.Find(numbers[0]), nullptr);
}

// The map keeps runs of numbers together: a run filled in order and emptied
// in any order (its shared parts go with their last buffer), a number mapped
// again where its run went, a renumbering inside a run, into a run not there
// yet and out of a run it leaves empty, and a transaction's worth of
// consecutive numbers taken back at once.
TEST_F(TableFileTest, TheBufferMapKeepsRunsThroughFillingEmptyingAndRenumbering) {
  TTestTable table(Files, Settings);
  auto rows = table.CreateRowFile();
  TZQBTableFileBufferMap map;
  std::map<int32_t, TZQBTableFileBuffer*> expected;
  auto add = [&](int32_t Number) {
    std::unique_ptr<TZQBTableFileBuffer> buffer = rows->CreateBuffer();
    expected[Number] = buffer.get();
    ASSERT_EQ(map.FindOrAdd(Number, buffer.get()), nullptr) << Number;
    buffer.release();
  };
  auto check = [&](int32_t From, int32_t To) {
    ASSERT_EQ(map.size(), expected.size());
    for (int32_t n = From; n <= To; ++n) {
      const auto known = expected.find(n);
      ASSERT_EQ(map.Find(n), known == expected.end() ? nullptr : known->second) << n;
    }
  };
  for (int32_t n = 1; n <= 40; ++n) add(n);
  check(0, 60);
  // Emptied from both ends and the middle: every number is gone once its
  // last neighbour went, and found again once mapped again.
  for (int32_t n : {16, 1, 40, 17, 32, 33, 2, 15}) {
    map.Erase(n);
    expected.erase(n);
    check(0, 60);
  }
  for (int32_t n = 3; n <= 14; ++n) {
    map.Erase(n);
    expected.erase(n);
  }
  check(0, 60);
  add(16);
  add(1);
  check(0, 60);
  struct TMove {
    int32_t From, To;
    bool Moved;
  };
  const TMove moves[] = {
      {18, 19, false},   // the target is mapped
      {18, 20, false},   // and so is this one
      {39, 47, true},    // within the last run
      {47, 1000, true},  // to a run not there yet
      {1000, 16, false},
      {1, 2, true},      // alone in its run, within it
      {2, 1001, true},   // and out of it, leaving it empty
      {5, 6, false},     // not mapped
      {1001, 1001, true},
  };
  for (const TMove& move : moves) {
    ASSERT_EQ(map.Rekey(move.From, move.To), move.Moved) << move.From << " -> " << move.To;
    if (move.Moved && move.From != move.To) {
      expected[move.To] = expected[move.From];
      expected.erase(move.From);
    }
    check(0, 1100);
  }
  // Many runs: the map grows and still finds each; taken back in reverse.
  for (int32_t n = 5000; n < 25000; ++n) add(n);
  check(4990, 25010);
  for (int32_t n = 24999; n >= 5000; --n) {
    std::unique_ptr<TZQBTableFileBuffer> taken = map.Take(n);
    ASSERT_EQ(taken.get(), expected[n]) << n;
    expected.erase(n);
  }
  check(0, 25010);
  EXPECT_EQ(map.Take(5000), nullptr);
  map.Clear();
  EXPECT_EQ(map.size(), 0u);
  EXPECT_EQ(map.Find(16), nullptr);
  // The map is used again after Clear.
  expected.clear();
  add(7);
  check(0, 20);
}

TEST_F(TableFileTest, ReadAheadFillsTheCacheInOneRead) {
  {
    TTestTable table(Files, Settings);
    InsertRows(table, *table.CreateRowFile(), 10);
  }
  TTestTable table(Files, Settings);
  auto rows = table.CreateRowFile(false);
  TZQBRowsetNavigator nav(rows.get());
  bool changes = false;
  ASSERT_TRUE(nav.First(changes));
  while (nav.Next(changes)) {
  }
  EXPECT_EQ(nav.RowNumber(), 10);
  EXPECT_EQ(rows->Reads(), 1);
  EXPECT_EQ(rows->Misses(), 1);
  EXPECT_EQ(rows->Hits(), 9);
  EXPECT_EQ(rows->BytesRead(), 10 * rows->BufferSize());
  // Backwards from a cold cache: the run ending with the row.
  rows->ClearCache(false);
  ASSERT_TRUE(nav.Last(changes));
  while (nav.Prior(changes)) {
  }
  EXPECT_EQ(nav.RowNumber(), 1);
  EXPECT_EQ(rows->Reads(), 3);  // Last reads one row, Prior from 9 one run
}

}  // namespace

namespace {

// A walk over a table larger than the cache reads every row once: the run
// read ahead is not ejected by the rows the walk passed (nor by itself)
// before the walk reaches it, forward and backward, up to the file's end,
// also when the run asked for is longer than the cache.
TEST_F(TableFileTest, AWalkOverATableLargerThanTheCacheReadsEveryRowOnce) {
  constexpr int32_t kRows = 1000;
  {
    TTestTable table(Files, Settings);
    InsertRows(table, *table.CreateRowFile(), kRows);
  }
  struct TCase {
    int32_t CacheRows;  // the cache's bound in rows
    int32_t Asked;      // the run asked for; 0: the file's own read ahead
    int32_t Direction;
    int32_t Reads;      // after the first row's read
  };
  // Cache 128 rows, read ahead 64: 999 further rows forward in 16 runs (the
  // last one short, at the file's end), backward as many. Asked for 1000
  // rows, a run takes what the cache keeps (128).
  const TCase cases[] = {{128, 0, 1, 16}, {128, 0, 2, 16}, {128, 1000, 1, 8}, {128, 1000, 2, 8},
                         {300, 0, 1, 7}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "cache " << c.CacheRows << " asked " << c.Asked
                                    << " direction " << c.Direction);
    TTestTable table(Files, Settings);
    table.MaxRowBuffer = c.CacheRows * RowSize();
    auto rows = table.CreateRowFile(false);
    ASSERT_EQ(rows->MaxBufferCount(), c.CacheRows);
    const int32_t ahead = c.Asked > 0 ? c.Asked : rows->MaxReadAheadBufferCount();
    const bool forward = c.Direction == 1;
    // The first row alone, then the walk.
    int32_t n = forward ? 1 : kRows;
    TZQBRowsetRow* first = rows->GetRow(n, false, 0, 1);
    rows->PutRow(first);
    const int64_t readsBefore = rows->Reads();
    for (int32_t visited = 1; visited < kRows; ++visited) {
      n += forward ? 1 : -1;
      TZQBRowsetRow* row = rows->GetRow(n, true, c.Direction, ahead);
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row->RowID(), n);
      rows->PutRow(row);
      ASSERT_LE(rows->BufferCount(), c.CacheRows + 1);
    }
    EXPECT_EQ(rows->Reads() - readsBefore, c.Reads);
    EXPECT_EQ(rows->BytesRead(), int64_t(kRows) * rows->BufferSize());
  }
}

// A backward run whose placement has to flush the cache (an exclusively
// locked table writes when the cache is full) keeps the changed rows the
// flush wrote: the run's bytes, read before the flush, do not overwrite them.
TEST_F(TableFileTest, ABackwardRunThatFlushesTheCacheKeepsTheRowsTheFlushWrote) {
  {
    TTestTable table(Files, Settings);
    InsertRows(table, *table.CreateRowFile(), 200);
  }
  TTestTable table(Files, Settings);
  table.LockState.Include(lsExclusiveLocked);
  auto rows = table.CreateRowFile(false);
  ASSERT_EQ(rows->WriteBehavior(), wbWhenFull);
  ASSERT_EQ(rows->MaxBufferCount(), 64);
  {
    TZQBRowsetNavigator writer(rows.get());
    TNewRow row(table);
    for (int32_t n = 140; n <= 150; ++n) {
      int32_t counter = 0;
      writer.Update(row.Set(n, u"changed", n), n, counter);
    }
  }
  // The rest of the cache: clean rows retrieved twice (marked), so that the
  // first buffer the run needs makes room by a flush.
  for (int32_t n = 1; rows->BufferCount() < rows->MaxBufferCount(); ++n) {
    for (int k = 0; k < 2; ++k) rows->PutRow(rows->GetRow(n, false, 0, 1));
  }
  ASSERT_EQ(rows->WriteBufferCount(), 11);
  TZQBRowsetRow* last = rows->GetRow(160, true, 2, 64);  // the run 97 .. 160
  rows->PutRow(last);
  EXPECT_EQ(rows->WriteBufferCount(), 0);
  TZQBRowsetNavigator nav(rows.get());
  bool changes = false;
  for (int32_t n = 140; n <= 150; ++n) {
    ASSERT_TRUE(nav.GotoNumber(n, 1, changes));
    EXPECT_EQ(nav.RowValues()->Items(1)->AsString(), u"changed") << n;
  }
  table.Forget(rows.get());
  rows->Close();
}

// A walk reads rows another session changed after the walk's runs so far,
// once it reaches a row it has not read yet: the change check before that
// run reports them, and the next step reads the row as it is now.
TEST_F(TableFileTest, AWalkPastTheCacheFindsAnotherSessionsChangeBetweenSteps) {
  constexpr int32_t kRows = 600;
  TTestTable writerTable(Files, Settings);
  auto writer = writerTable.CreateRowFile();
  InsertRows(writerTable, *writer, kRows);
  TTestTable readerTable(Files, Settings);
  readerTable.MaxRowBuffer = 128 * RowSize();
  auto reader = readerTable.CreateRowFile(false);
  TZQBRowsetNavigator readerNav(reader.get());
  bool changes = false;
  ASSERT_TRUE(readerNav.First(changes));
  while (readerNav.RowNumber() < 100) ASSERT_TRUE(readerNav.Next(changes));
  // Row 400 lies beyond what the reader read ahead.
  ASSERT_EQ(reader->FindCachedBuffer(400), nullptr);
  TZQBRowsetNavigator writerNav(writer.get());
  TNewRow row(writerTable);
  int32_t counter = 0;
  writerNav.Update(row.Set(400, u"changed", 4000), 400, counter);
  writer->FlushFile(false);
  int32_t reported = 0;
  std::u16string seen;
  for (int32_t steps = 0; steps < 2 * kRows; ++steps) {
    if (!readerNav.Next(changes)) {
      if (!changes) break;
      ++reported;
      continue;
    }
    if (readerNav.RowNumber() == 400) seen = readerNav.RowValues()->Items(1)->AsString();
  }
  EXPECT_EQ(readerNav.RowNumber(), kRows);
  EXPECT_EQ(reported, 1);
  EXPECT_EQ(seen, u"changed");
}

TEST_F(TableFileTest, AChangeCheckKeepsHeaderChangesThatAreNotFlushedYet) {
  // Inside a transaction nothing is written until the commit; a change
  // check in between (a cache miss asks for one) must not load the old
  // header over the appended rows' NextNumber and RowCount.
  TTestTable table(Files, Settings);
  auto rows = table.CreateRowFile();
  InsertRows(table, *rows, 2);
  rows->StartTransaction();
  TZQBRowsetNavigator nav(rows.get());
  TNewRow row(table);
  int32_t number = 0, counter = 0;
  nav.Insert(rows->GetLastVersion(), row.Set(3, u"third", 30), number, counter);
  EXPECT_EQ(rows->LastNumber(), 3);
  EXPECT_FALSE(rows->CheckForChanges());
  EXPECT_EQ(rows->LastNumber(), 3);
  EXPECT_EQ(rows->RowCount(), 3);
  rows->Commit(false, false);
  TTestTable readerTable(Files, Settings);
  auto reader = readerTable.CreateRowFile(false);
  EXPECT_EQ(reader->LastNumber(), 3);
  EXPECT_EQ(reader->RowCount(), 3);
}

TEST_F(TableFileTest, AnExclusivelyLockedTableWritesWhenTheCacheIsFullAndOnClose) {
  {
    TTestTable table(Files, Settings);
    table.LockState.Include(lsExclusiveLocked);
    auto rows = table.CreateRowFile();
    EXPECT_EQ(rows->WriteBehavior(), wbWhenFull);
    TZQBRowsetNavigator nav(rows.get());
    TNewRow row(table);
    Files.Writes.clear();
    for (int32_t i = 1; i <= 70; ++i) {
      int32_t number = 0, counter = 0;
      nav.Insert(i, row.Set(i, u"x", i), number, counter);
    }
    // The 65th row needed room: the 64 dirty rows were flushed, one evicted.
    EXPECT_EQ(rows->BufferCount(), 64);
    EXPECT_EQ(Files.Writes.size(), 3u);
    EXPECT_TRUE(rows->CheckInvariants());
    table.Forget(rows.get());
    rows->Close();  // writes the rest
  }
  TTestTable table(Files, Settings);
  auto rows = table.CreateRowFile(false);
  EXPECT_EQ(rows->RowCount(), 70);
  EXPECT_EQ(rows->LastNumber(), 70);
  TZQBRowsetNavigator nav(rows.get());
  bool changes = false;
  ASSERT_TRUE(nav.Last(changes));
  EXPECT_EQ(nav.RowValues()->Items(0)->AsInteger(), 70);
}

}  // namespace

namespace {

TEST_F(TableFileTest, ATransactionWritesNothingUntilCommitAndRollbackDropsItsChanges) {
  TTestTable table(Files, Settings);
  auto rows = table.CreateRowFile();
  InsertRows(table, *rows, 2);
  TZQBRowsetNavigator nav(rows.get());
  TNewRow row(table);
  int32_t number = 0, counter = 0;
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    rows->StartTransaction();
    EXPECT_EQ(rows->WriteBehavior(), wbNever);
    Files.Writes.clear();
    nav.Insert(rows->GetLastVersion(), row.Set(3, u"in transaction", 3), number, counter);
    nav.Update(row.Set(1, u"changed", 1), 1, counter);
    EXPECT_TRUE(Files.Writes.empty());
    if (commit)
      rows->Commit(false, true);
    else
      rows->Rollback();
    EXPECT_EQ(rows->WriteBehavior(), wbNormal);
    EXPECT_EQ(rows->LastNumber(), commit ? 3 : 2);
    EXPECT_EQ(rows->RowCount(), commit ? 3 : 2);
    bool changes = false;
    ASSERT_TRUE(nav.GotoNumber(1, 0, changes));
    EXPECT_EQ(nav.RowValues()->Items(1)->AsString(), commit ? u"changed" : u"row1");
    // Commit: header, the runs of rows 1 and 3, header.
    EXPECT_EQ(Files.Writes.size(), commit ? 4u : 0u);
  }
}

TEST_F(TableFileTest, ABackupCopyRestoresTheFileByCopyOrByRename) {
  for (bool useRename : {false, true}) {
    SCOPED_TRACE(useRename ? "rename" : "copy");
    TRecordingMemoryFileManager files;
    files.Initialize();
    TTestTable table(files, Settings);
    auto rows = table.CreateRowFile();
    InsertRows(table, *rows, 2);
    const std::vector<uint8_t> saved = ReadAll(files, kFile);
    if (useRename) {
      rows->Close();
      rows->CreateBackupCopy(true);
      EXPECT_FALSE(files.FileExists(kFile, TZQBFileOptions()));
      rows->CreateAndOpen();  // a fresh, empty file
      EXPECT_EQ(rows->LastNumber(), 0);
      rows->Close();
      rows->RestoreBackupCopy(true);
      rows->Open();
    } else {
      rows->CreateBackupCopy(false);
      InsertRows(table, *rows, 3);
      rows->RestoreBackupCopy(false);
      EXPECT_TRUE(rows->CheckForChanges());
    }
    EXPECT_EQ(ReadAll(files, kFile), saved);
    EXPECT_EQ(rows->LastNumber(), 2);
    EXPECT_TRUE(files.FileExists(kFile + u".Old", TZQBFileOptions()) != useRename);
    rows->DropBackupCopy();
    EXPECT_FALSE(files.FileExists(kFile + u".Old", TZQBFileOptions()));
  }
}

}  // namespace

// A table's files are created only as a set: a file missing next to existing
// ones is an error naming it, never an empty new file.
TEST_F(TableFileTest, AMissingFileOfAnExistingTableIsAnErrorNotANewEmptyFile) {
  struct TCase {
    const char16_t* Deleted;  // file removed after the table was made, or nullptr
    bool LogMayBeNew;         // the change log is being added (publishing)
    int32_t ErrorCode;
    bool New;                 // CheckTableFiles' answer when it does not raise
  };
  const TCase cases[] = {
      {nullptr, false, 0, false},           // all present: opened
      {u"DB\\T1.ZQBBlb", false, 100, false}, // BLOB file lost
      {u"DB\\T1.ZQBTbl", false, 100, false}, // row file lost
      {u"DB\\T1.ZQBPbl", false, 100, false}, // change log lost
      {u"DB\\T1.ZQBPbl", true, 0, false},    // change log added by publishing
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const TCase& c = cases[i];
    TRecordingMemoryFileManager files;
    files.Initialize();
    TTestTable table(files, Settings);
    {
      TZQBRowsetManager rows(&table);
      TZQBBlobManager blobs(&table);
      TZQBPublishedUpdatesManager log(&table);
      // A new table: nothing exists, so every file is created.
      EXPECT_TRUE(TZQBTableFileManager::CheckTableFiles({&rows, &blobs, &log}));
      TZQBTableFileManager::CreateAndOpenTableFiles({&rows, nullptr, &blobs, &log});
      int32_t number = 0, counter = 0;
      TZQBRowsetNavigator nav(&rows);
      TNewRow row(table);
      nav.Insert(rows.GetLastVersion(), row.Set(1, u"a", 1), number, counter);
      rows.FlushFile(false);
    }
    for (const char16_t* name : {u"DB\\T1.ZQBTbl", u"DB\\T1.ZQBBlb", u"DB\\T1.ZQBPbl"})
      EXPECT_TRUE(files.FileExists(name, TZQBFileOptions()));
    if (c.Deleted) files.DeleteFile(c.Deleted);
    TZQBRowsetManager rows(&table);
    TZQBBlobManager blobs(&table);
    TZQBPublishedUpdatesManager log(&table);
    std::vector<TZQBTableFileManager*> mayBeNew;
    if (c.LogMayBeNew) mayBeNew.push_back(&log);
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { TZQBTableFileManager::CreateAndOpenTableFiles({&rows, &blobs, &log}, mayBeNew); },
                          &message),
              c.ErrorCode);
    if (c.ErrorCode != 0) {
      EXPECT_EQ(message, u"There is an error in the metadata for the table T1 (The table file " +
                             std::u16string(c.Deleted) +
                             u" is not present on disk and a repair is required)");
      // Nothing was created or opened.
      EXPECT_FALSE(files.FileExists(c.Deleted, TZQBFileOptions()));
      EXPECT_EQ(rows.FileStream(), nullptr);
      continue;
    }
    EXPECT_EQ(TZQBTableFileManager::CheckTableFiles({&rows, &blobs, &log}), c.New);
    EXPECT_EQ(rows.RowCount(), 1);
    EXPECT_NE(log.FileStream(), nullptr);
  }
}

// Temporary tables have no files on disk to lose: their set is always new.
TEST_F(TableFileTest, ATemporaryTableSetIsAlwaysNew) {
  TTestTable table(Files, Settings);
  table.IsTemporary = true;
  TZQBRowsetManager rows(&table);
  TZQBBlobManager blobs(&table);
  EXPECT_TRUE(TZQBTableFileManager::CheckTableFiles({&rows, &blobs}));
  TZQBTableFileManager::CreateAndOpenTableFiles({&rows, &blobs});
  EXPECT_TRUE(TZQBTableFileManager::CheckTableFiles({&rows, &blobs}));
}

// The change check before a read loads the header again when its update
// counter moved. When that header is damaged (NextNumber now below the row
// asked for), the read is refused instead of becoming a negative
// read-ahead.
TEST_F(TableFileTest, AHeaderDamagedUnderAnOpenFileIsRefusedBeforeAnyRead) {
  for (int32_t next : {1, 0, -5, std::numeric_limits<int32_t>::min()}) {
    SCOPED_TRACE(next);
    TRecordingMemoryFileManager files;
    files.Initialize();
    TTestTable table(files, Settings);
    auto rows = table.CreateRowFile();
    InsertRows(table, *rows, 3);
    rows->Close();
    rows->Open();
    Patch(files, kFile, ZQBTableFileNextNumberOffset, Int32Bytes(next));
    Patch(files, kFile, ZQBTableFileUpdateCounterOffset, Int32Bytes(rows->UpdateCounter() + 1));
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { rows->GetRow(2, true, 1, 64); }, &message), 601);
    EXPECT_NE(message.find(u"Invalid row number specified for retrieval from cache"),
              std::u16string::npos);
    EXPECT_TRUE(rows->CheckInvariants());
  }
}

// A NextNumber below 1 in the header means no buffers; counting the last
// one must not overflow.
TEST_F(TableFileTest, ANextNumberBelowOneMeansAnEmptyFile) {
  for (int32_t next : {0, -1, std::numeric_limits<int32_t>::min()}) {
    SCOPED_TRACE(next);
    TRecordingMemoryFileManager files;
    files.Initialize();
    TTestTable table(files, Settings);
    auto rows = table.CreateRowFile();
    InsertRows(table, *rows, 2);
    rows->Close();
    Patch(files, kFile, ZQBTableFileNextNumberOffset, Int32Bytes(next));
    rows->Open();
    EXPECT_EQ(rows->LastNumber(), 0);
    EXPECT_EQ(rows->GetLastNumber(), 0);
    TZQBRowsetNavigator nav(rows.get());
    bool changes = false;
    EXPECT_FALSE(nav.First(changes));
    EXPECT_TRUE(nav.EoF());
    bool found = false;
    EXPECT_TRUE(rows->Verify(found, false));
    EXPECT_TRUE(found);
  }
}

namespace {

// A table on the fault-injecting disk whose files commit through the
// journal or write in place.
class TFaultDiskTable : public TTestTable {
 public:
  TFaultDiskTable(TZQBFileManager& Files, TZQBEngineManagerSettings& Settings, bool Journaled)
      : TTestTable(Files, Settings), FJournaled(Journaled) {
    Path = u"DB\\";
  }
  bool UseJournal() override { return FJournaled; }

 private:
  bool FJournaled;
};

// Row number -> (ID, Name) of the live rows.
using TRowModel = std::map<int32_t, std::pair<int32_t, std::u16string>>;

TRowModel ReadRows(TZQBRowsetManager& Rows) {
  TRowModel rows;
  TZQBRowsetNavigator nav(&Rows);
  bool changes = false;
  for (bool ok = nav.First(changes); ok && !nav.EoF(); ok = nav.Next(changes))
    if (nav.Row()->Status() == ZQBRowStatusLive)
      rows[nav.Row()->Number()] = {nav.RowValues()->Items(0)->AsInteger(),
                                   nav.RowValues()->Items(1)->AsString()};
  EXPECT_FALSE(changes);
  return rows;
}

struct TTransactionEnding {
  const char* Name;
  bool Journaled;
  int32_t FailingWrite;  // 0: none; else the n-th write of the first commit fails
  bool Commit;           // after the failed commit, if any: commit again or roll back
};

// A transaction dirties far more rows than the cache holds (64 buffers)
// while reads in between keep ejecting clean ones, so that buffers keep
// moving between the LRU list and the write queue: the cache's invariants
// hold after every step, and every way the transaction ends (a commit, a
// rollback, a commit whose write in place or into the journal fails and is
// then committed again or rolled back) leaves exactly the expected rows, in
// the session and on disk.
TEST(TableFileCacheTest, DirtyBuffersOfATransactionLeaveAndReenterTheCacheWhole) {
  const TTransactionEnding endings[] = {
      {"commit", false, 0, true},
      {"rollback", false, 0, false},
      {"failed write in place, commit again", false, 4, true},
      {"journal commit", true, 0, true},
      {"journal rollback", true, 0, false},
      {"failed journal write, commit again", true, 1, true},
      {"failed journal write, rollback", true, 1, false},
  };
  const std::u16string file = u"DB\\T1.ZQBTbl";
  for (const TTransactionEnding& ending : endings) {
    SCOPED_TRACE(ending.Name);
    zqbtestsupport::TZQBFaultFileManager disk;
    TZQBEngineManagerSettings settings;
    TRowModel before;
    TRowModel after;
    {
      TFaultDiskTable table(disk, settings, ending.Journaled);
      auto rows = table.CreateRowFile();
      ASSERT_EQ(rows->MaxBufferCount(), 64);
      TZQBRowsetNavigator nav(rows.get());
      TNewRow row(table);
      int32_t number = 0, counter = 0;
      for (int32_t i = 1; i <= 600; ++i)
        nav.Insert(rows->GetLastVersion(),
                   row.Set(i, u"r" + zqbpl::Utf8ToUtf16(std::to_string(i)), i), number, counter);
      rows->FlushFile(false);
      before = ReadRows(*rows);
      ASSERT_EQ(before.size(), 600u);
      after = before;

      rows->StartTransaction();
      std::mt19937 random(7);
      TZQBRowsetNavigator reader(rows.get());
      bool changes = false;
      for (int32_t step = 0; step < 400; ++step) {
        const int32_t pick = int32_t(random() % 600) + 1;
        const int32_t what = int32_t(random() % 8);
        if (what < 4 && after.count(pick)) {
          const std::u16string name = u"u" + zqbpl::Utf8ToUtf16(std::to_string(step));
          nav.Update(row.Set(after[pick].first, name, step), pick, counter);
          after[pick].second = name;
        } else if (what == 4 && after.count(pick)) {
          nav.Delete(nullptr, pick, counter);
          after.erase(pick);
        } else if (what == 5) {
          const int32_t id = 1000 + step;
          const std::u16string name = u"n" + zqbpl::Utf8ToUtf16(std::to_string(step));
          nav.Insert(rows->GetLastVersion(), row.Set(id, name, id), number, counter);
          after[number] = {id, name};
        } else {
          // A read of a clean row, with read-ahead every other time.
          ASSERT_TRUE(reader.GotoNumber(pick, what % 2 == 0 ? 1 : 0, changes));
          ASSERT_FALSE(changes);
        }
        ASSERT_TRUE(rows->CheckInvariants()) << "step " << step;
      }
      EXPECT_GT(rows->WriteBufferCount(), rows->MaxBufferCount());
      EXPECT_EQ(ReadRows(*rows), after);
      ASSERT_TRUE(rows->CheckInvariants());

      if (ending.FailingWrite > 0) {
        const std::vector<uint8_t> stored = disk.Bytes(file);
        const int32_t queued = rows->WriteBufferCount();
        disk.FailAt(zqbtestsupport::fkWrite, ending.FailingWrite);
        EXPECT_NE(ErrorCodeOf([&] { rows->Commit(false, true); }), 0);
        EXPECT_TRUE(rows->CheckInvariants());
        EXPECT_EQ(rows->WriteBehavior(), wbNever);
        if (ending.Journaled) {
          // Nothing reached the table file; every buffer is queued again.
          EXPECT_EQ(disk.Bytes(file), stored);
          EXPECT_EQ(rows->WriteBufferCount(), queued);
          EXPECT_EQ(ReadRows(*rows), after);
          EXPECT_TRUE(rows->CheckInvariants());
        } else {
          // The runs before the failing one were written, the rest wait
          // (the file on disk is torn until the commit goes through).
          EXPECT_GT(rows->WriteBufferCount(), 0);
          EXPECT_LT(rows->WriteBufferCount(), queued);
        }
      }
      if (ending.Commit) {
        rows->Commit(false, true);
      } else {
        rows->Rollback();
        after = before;
      }
      EXPECT_EQ(rows->WriteBufferCount(), 0);
      if (ending.Commit) {
        EXPECT_LE(rows->BufferCount(), rows->MaxBufferCount());
      }
      EXPECT_TRUE(rows->CheckInvariants());
      EXPECT_EQ(ReadRows(*rows), after);
      EXPECT_EQ(rows->RowCount(), int32_t(after.size()));
      EXPECT_TRUE(rows->CheckInvariants());
      table.Forget(rows.get());
    }
    TFaultDiskTable table(disk, settings, ending.Journaled);
    auto rows = table.CreateRowFile(false);
    EXPECT_EQ(ReadRows(*rows), after);
    EXPECT_EQ(rows->RowCount(), int32_t(after.size()));
    bool errors = false;
    EXPECT_TRUE(rows->Verify(errors, false));
    EXPECT_FALSE(errors);
    table.Forget(rows.get());
  }
}

}  // namespace
