// Table file backup, restore and file-level verification: the chunk form of
// one file (65536-byte chunks and the end marker, raw and compressed), the
// round trip of a table's row, BLOB and change-log files through one backup,
// cancelling, empty backups, damaged backups and failing targets, and the
// findings and repairs of VerifyFile, including a header that claims more
// buffers than the file holds.
#include <gtest/gtest.h>

#include "engine/local/files/zqbblobfile.h"
#include "engine/local/files/zqbchangelog.h"
#include "tests/engine/local/files/zqblocaltest.h"

using namespace zqblocaltest;

namespace {

// These paths must match the names the test table gives its own files, because ReadAll and Patch
// reach the stored bytes by path and not through a manager.
const std::u16string kRowFile = u"DB\\T1.ZQBTbl";
const std::u16string kBlobFile = u"DB\\T1.ZQBBlb";
const std::u16string kLogFile = u"DB\\T1.ZQBPbl";
const std::u16string kBackup = u"DB\\Backup.ZQBBkp";

class TableBackupTest : public ::testing::Test {
 protected:
  void SetUp() override { Files.Initialize(); }

  // The table keeps a raw pointer to the file while the caller owns it. A test that destroys the
  // manager and goes on using the table therefore calls Table.Forget first.
  template <class T>
  std::unique_ptr<T> Create(TTestTable& Table) {
    auto file = std::make_unique<T>(&Table);
    Table.Files.push_back(file.get());
    file->CreateAndOpen();
    return file;
  }

  // Each call numbers its values from 1 again, so a second call adds further rows with repeated
  // values. The flush at the end lets a test read the rows from the stored file.
  void InsertRows(TTestTable& Table, TZQBRowsetManager& Rows, int32_t Count) {
    TZQBRowsetNavigator nav(&Rows);
    TNewRow row(Table);
    for (int32_t i = 1; i <= Count; ++i) {
      int32_t number = 0, counter = 0;
      nav.Insert(Rows.GetLastVersion(), row.Set(i, u"row", i), number, counter);
    }
    Rows.FlushFile(false);
  }

  void AddValue(TZQBBlobManager& Blob, int32_t Size, uint8_t Fill) {
    TZQBMemoryStream stream(Settings.CharacterSet());
    std::vector<uint8_t> bytes(static_cast<size_t>(Size));
    // The remainder is taken before the addition, so the bytes run from Fill to Fill + 96 and
    // repeat every 97 bytes. With Fill 3, byte 100 is 3 + 3 = 6. Different Fill values keep the
    // stored values distinguishable.
    for (int32_t i = 0; i < Size; ++i) bytes[size_t(i)] = uint8_t(Fill + i % 97);
    stream.Write(bytes.data(), Size);
    int32_t number = 0;
    Blob.WriteStream(1, number, &stream);
    Blob.FlushFile(false);
  }

  // The chunk lengths of one file's backup form from Offset, up to and
  // including the end marker; Offset moves past it.
  static std::vector<int32_t> ChunkLengths(const std::vector<uint8_t>& Bytes, size_t& Offset) {
    std::vector<int32_t> lengths;
    for (;;) {
      const int32_t length = Int32At(Bytes, Offset);
      lengths.push_back(length);
      // Offset moves before the zero test, so the end marker's own four bytes are counted too. For
      // the 65537-byte case it goes 0, 65540, 65545, 65549, which is the end of the backup.
      Offset += 4 + size_t(length);
      if (length == 0) return lengths;
    }
  }

  TRecordingMemoryFileManager Files;
  TZQBEngineManagerSettings Settings;
};

TEST_F(TableBackupTest, AFileIsBackedUpInChunksOf65536BytesAndAnEndMarker) {
  struct TCase {
    int32_t Size;
    std::vector<int32_t> Chunks;
    std::vector<int32_t> Percents;
  };
  // A file of exactly 65536 bytes gives one chunk with no empty one after it, and one byte more
  // gives a second chunk. Percentages are rounded down: 65536 of 140000 is 46.8, reported as 46,
  // and 131072 of 140000 is 93.6, reported as 93. The last chunk there is 140000 - 131072 = 8928
  // bytes.
  const TCase cases[] = {{56, {56, 0}, {100}},
                         {65536, {65536, 0}, {100}},
                         {65537, {65536, 1, 0}, {99, 100}},
                         {140000, {65536, 65536, 8928, 0}, {46, 93, 100}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Size);
    TRecordingMemoryFileManager files;
    files.Initialize();
    TTestTable table(files, Settings);
    auto blob = Create<TZQBBlobManager>(table);
    std::vector<uint8_t> content(size_t(c.Size));
    for (int32_t i = 0; i < c.Size; ++i) content[size_t(i)] = uint8_t(i * 31 % 256);
    // The bytes go straight to the stream from offset 0, over the header that Create wrote. Backup
    // has to copy what is stored without interpreting it, so arbitrary content must come through
    // unchanged.
    blob->FileStream()->Seek(0, orBeginning);
    blob->FileStream()->Write(content.data(), c.Size);
    auto target = files.CreateFile(kBackup, {foLockable});
    int64_t current = 0;
    EXPECT_TRUE(blob->Backup(*target, c.Size, current, 0, false));
    EXPECT_EQ(current, c.Size);
    EXPECT_EQ(table.Percents, c.Percents);
    const std::vector<uint8_t> bytes = ReadAll(files, kBackup);
    size_t offset = 0;
    EXPECT_EQ(ChunkLengths(bytes, offset), c.Chunks);
    // Nothing may follow the end marker, since the next file's chunks would start right there.
    EXPECT_EQ(offset, bytes.size());
    // The chunks hold the file's bytes as stored.
    std::vector<uint8_t> joined;
    size_t at = 0;
    for (int32_t length : c.Chunks) {
      // The data starts four bytes after the chunk's length. The end marker has length 0, so it
      // adds nothing to joined and moves the position by four.
      joined.insert(joined.end(), bytes.begin() + long(at + 4),
                    bytes.begin() + long(at + 4 + size_t(length)));
      at += 4 + size_t(length);
    }
    EXPECT_EQ(joined, content);
  }
}

TEST_F(TableBackupTest, ATablesFilesRestoreByteForByteWithAndWithoutCompression) {
  // Level 0 stores the chunks raw and the others are zlib levels. The comparison is between stored
  // file bytes, so an encrypted table must come back just as exactly as a plain one.
  for (int32_t compression : {0, 1, 6, 9}) {
    for (bool encrypted : {false, true}) {
      SCOPED_TRACE(std::to_string(compression) + (encrypted ? " encrypted" : ""));
      TRecordingMemoryFileManager files;
      files.Initialize();
      TTestTable table(files, Settings);
      table.Encrypted = encrypted;
      auto rows = table.CreateRowFile();
      auto blob = Create<TZQBBlobManager>(table);
      auto log = Create<TZQBPublishedUpdatesManager>(table);
      InsertRows(table, *rows, 300);
      AddValue(*blob, 70000, 3);
      AddValue(*blob, 10, 5);
      TZQBMemoryStream record(Settings.CharacterSet());
      record.Write("change record", 13);
      log->WriteStream(&record);
      log->FlushFile(false);
      // The backup form holds only chunk lengths and data, with nothing to say which file they
      // belong to. Restore must therefore run over the managers in the order Backup used, and
      // names follows that same order.
      const std::vector<TZQBTableFileManager*> managers = {rows.get(), blob.get(), log.get()};
      const std::vector<std::u16string> names = {kRowFile, kBlobFile, kLogFile};
      std::vector<std::vector<uint8_t>> originals;
      int64_t total = 0;
      for (const auto& name : names) {
        originals.push_back(ReadAll(files, name));
        // The total covers all three files because progress is reported over the whole backup.
        // Each manager gets this total and the shared running count, so 100 percent is reached
        // with the last file.
        total += int64_t(originals.back().size());
      }
      auto target = files.CreateFile(kBackup, {foLockable});
      int64_t current = 0;
      for (TZQBTableFileManager* m : managers)
        EXPECT_TRUE(m->Backup(*target, total, current, compression, false));
      EXPECT_EQ(current, total);
      EXPECT_EQ(table.Percents.back(), 100);
      // Change every file, then restore them from the backup.
      InsertRows(table, *rows, 5);
      AddValue(*blob, 3000, 9);
      log->WriteStream(&record);
      log->FlushFile(false);
      // Restore reads from the stream's current position, which stands at the end after the
      // backup. The running count starts again at 0 for the same reason.
      target->Seek(0, orBeginning);
      current = 0;
      for (TZQBTableFileManager* m : managers)
        EXPECT_TRUE(m->Restore(*target, total, current, compression));
      EXPECT_EQ(current, total);
      // The three restores together must use up the whole backup, including the last end marker.
      // If one stopped short of its marker, the next would read its first length from the wrong
      // place.
      EXPECT_EQ(target->GetPosition(), target->GetSize());
      // Equal vectors mean equal lengths as well, so a file that grew after the backup must also
      // be cut back to its old size.
      for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(ReadAll(files, names[i]), originals[i]);
    }
  }
}

TEST_F(TableBackupTest, ACancelledBackupStillEndsWithTheEndMarker) {
  TTestTable table(Files, Settings);
  auto blob = Create<TZQBBlobManager>(table);
  blob->FileStream()->SetSize(140000);
  // The first progress call comes after the first chunk, so cancelling there leaves 65536 of the
  // 140000 bytes copied. The false result is what tells the caller that the backup is incomplete.
  table.CancelAtCall = 1;
  auto target = Files.CreateFile(kBackup, {foLockable});
  int64_t current = 0;
  EXPECT_FALSE(blob->Backup(*target, 140000, current, 0, false));
  EXPECT_EQ(current, 65536);
  const std::vector<uint8_t> bytes = ReadAll(Files, kBackup);
  size_t offset = 0;
  EXPECT_EQ(ChunkLengths(bytes, offset), (std::vector<int32_t>{65536, 0}));
  EXPECT_EQ(offset, bytes.size());
  // A restore stops likewise after its first chunk.
  target->Seek(0, orBeginning);
  current = 0;
  table.Percents.clear();
  EXPECT_FALSE(blob->Restore(*target, 140000, current, 0));
  // A cancelled restore leaves the file at the size restored so far, not at its former 140000
  // bytes.
  EXPECT_EQ(blob->FileStream()->GetSize(), 65536);
}

TEST_F(TableBackupTest, AnEmptyBackupIsTheEndMarkerAloneAndRestoresAnEmptyFile) {
  TTestTable table(Files, Settings);
  auto blob = Create<TZQBBlobManager>(table);
  AddValue(*blob, 100, 1);
  auto target = Files.CreateFile(kBackup, {foLockable});
  int64_t current = 0;
  // The file holds a value, yet with the last argument true none of its bytes are written. The
  // marker is four plain zero bytes even at compression 6, so it is not passed through zlib.
  EXPECT_TRUE(blob->Backup(*target, 0, current, 6, true));
  EXPECT_EQ(ReadAll(Files, kBackup), (std::vector<uint8_t>{0, 0, 0, 0}));
  target->Seek(0, orBeginning);
  EXPECT_TRUE(blob->Restore(*target, 0, current, 6));
  // Restoring the lone marker empties the file completely, so not even a header is left in it.
  EXPECT_EQ(blob->FileStream()->GetSize(), 0);
  EXPECT_EQ(current, 0);
}

TEST_F(TableBackupTest, DamagedBackupsRaiseTheRestoreError) {
  const std::u16string prefix = u"Error restoring the database DB (";
  const std::u16string readError = u"Error reading the file DB\\T1.ZQBBlb from the backup";
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Backup;
    int32_t Compression;
    std::u16string Message;  // the message's start
  };
  // The length claims 1 GB and no data follows it, so the restore must end in the read error
  // whatever the length says.
  std::vector<uint8_t> huge = Int32Bytes(1 << 30);
  std::vector<uint8_t> shortData = Int32Bytes(100);
  // The resize counts the four length bytes, so only 46 data bytes follow a length of 100.
  shortData.resize(50, 7);
  std::vector<uint8_t> negative = Int32Bytes(-5);
  std::vector<uint8_t> garbage = Int32Bytes(8);
  // The framing is correct here, a length of 8, eight bytes and an end marker, so only the
  // decompression can fail. That is why this case expects a different inner message.
  garbage.insert(garbage.end(), {1, 2, 3, 4, 5, 6, 7, 8});
  garbage.insert(garbage.end(), {0, 0, 0, 0});
  // The chunk itself is complete, and the data ends where the next length should be read.
  std::vector<uint8_t> noEnd = Int32Bytes(3);
  noEnd.insert(noEnd.end(), {1, 2, 3});
  const std::vector<TCase> cases = {
      {"huge length", huge, 0, prefix + readError + u")"},
      {"chunk longer than raw data may be",
       [] {
         // All 65537 bytes are present, so the read could succeed. Only the limit of 65536 bytes
         // for a raw chunk makes this an error.
         std::vector<uint8_t> b = Int32Bytes(65537);
         b.resize(4 + 65537, 1);
         return b;
       }(),
       0, prefix + readError + u")"},
      {"short chunk", shortData, 0, prefix + readError + u")"},
      {"negative length", negative, 0, prefix + readError + u")"},
      {"missing end marker", noEnd, 0, prefix + readError + u")"},
      {"not a zlib stream", garbage, 6,
       prefix + u"Unknown error occurred with the file DB\\T1.ZQBBlb (ZorbricDB Error #1201"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingMemoryFileManager files;
    files.Initialize();
    TTestTable table(files, Settings);
    auto blob = Create<TZQBBlobManager>(table);
    auto source = files.CreateFile(kBackup, {foLockable});
    source->Write(c.Backup.data(), int32_t(c.Backup.size()));
    source->Seek(0, orBeginning);
    int64_t current = 0;
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { blob->Restore(*source, 100, current, c.Compression); }, &message),
              1301);
    // Only the start is compared, because the zlib case continues with further error text that the
    // expected message leaves out.
    EXPECT_EQ(message.substr(0, c.Message.size()), c.Message) << U8(message);
  }
}

TEST_F(TableBackupTest, AShortWriteToTheBackupRaisesTheBackupError) {
  TTestTable table(Files, Settings);
  auto blob = Create<TZQBBlobManager>(table);
  AddValue(*blob, 100, 1);
  auto target = Files.CreateFile(kBackup, {foLockable});
  // The manager numbers writes across all its files, and creating the file and adding the value
  // have used some already. The recorded count plus one is the next write, which is the first one
  // Backup makes.
  Files.FailWriteNumber = int32_t(Files.Writes.size()) + 1;  // the chunks and the end marker
  int64_t current = 0;
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { blob->Backup(*target, 100, current, 0, false); }, &message), 1300);
  EXPECT_EQ(
      message,
      u"Error backing up the database DB (Error writing the file DB\\T1.ZQBBlb to the backup)");
}

// Damage also receives the table so that a case can change its state before the file is opened
// again, as the interrupted write does with Repairing. Findings hold just the text inside the
// parentheses of each message.
struct TVerifyCase {
  const char* Name;
  std::function<void(TZQBFileManager&, TTestTable&)> Damage;
  std::vector<std::u16string> Findings;
};

TEST_F(TableBackupTest, VerifyFileReportsAndRepairsTheFileLevelFaults) {
  // Five rows of the test table's row size after a 16384-byte header area.
  const std::vector<TVerifyCase> cases = {
      {"partial last buffer",
       [](TZQBFileManager& F, TTestTable&) {
         auto s = F.OpenFile(kRowFile, {foLockable});
         // Five extra bytes leave the area after the header no longer a whole number of rows.
         s->SetSize(s->GetSize() + 5);
       },
       {u"Invalid row boundary detected"}},
      {"count above the file",
       [](TZQBFileManager& F, TTestTable&) { Patch(F, kRowFile, 49, Int32Bytes(9)); },
       {u"Invalid total row count (8)"}},
      {"free list pointer",
       [](TZQBFileManager& F, TTestTable&) { Patch(F, kRowFile, 45, Int32Bytes(99)); },
       {u"Invalid free row list pointer (99)"}},
      {"interrupted write",
       [](TZQBFileManager& F, TTestTable& T) {
         Patch(F, kRowFile, 53, {1});
         T.Repairing = true;
       },
       {u"Write interrupted"}},
  };
  for (const TVerifyCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each pass builds its own file, since the pass without repair leaves the damage in place and
    // the other must start from the same state.
    for (bool repair : {false, true}) {
      TRecordingMemoryFileManager files;
      files.Initialize();
      TTestTable table(files, Settings);
      {
        auto rows = table.CreateRowFile();
        InsertRows(table, *rows, 5);
        // The manager must be gone before the file is patched. A header it still held in memory
        // could hide the change or be written over it.
        table.Forget(rows.get());
      }
      const std::vector<uint8_t> sound = ReadAll(files, kRowFile);
      c.Damage(files, table);
      auto rows = table.CreateRowFile(false);
      bool found = false;
      // The result is true even though faults are found. They are reported through the found flag
      // and the table's messages.
      EXPECT_TRUE(rows->VerifyFile(found, repair));
      EXPECT_TRUE(found);
      ASSERT_EQ(table.Messages.size(), c.Findings.size());
      for (size_t i = 0; i < c.Findings.size(); ++i)
        EXPECT_EQ(table.Messages[i], u"Verification error for the T1 table file DB\\T1.ZQBTbl (" +
                                         c.Findings[i] +
                                         (repair ? u") - Fixed" : u") - Not Fixed"));
      if (!repair) continue;
      rows->FlushFile(false);
      // ReadAll sees the stored file, so the repairs are flushed first. In the first case this
      // shows that the five extra bytes are gone.
      EXPECT_EQ(ReadAll(files, kRowFile).size(), sound.size());
      table.Messages.clear();
      found = false;
      // A second check without repair must come back empty, which shows that the repair left no
      // further fault behind.
      EXPECT_TRUE(rows->VerifyFile(found, false));
      EXPECT_FALSE(found);
    }
  }
}

TEST_F(TableBackupTest, AHeaderOnlyFileMustCountNoBuffers) {
  TTestTable table(Files, Settings);
  {
    auto blob = Create<TZQBBlobManager>(table);
    table.Forget(blob.get());
  }
  // The header claims two blocks (next number 3) and a free list starting at block 2, in a file
  // that has none. Both findings therefore show 2, one as 3 - 1 and the other as the pointer
  // itself.
  Patch(Files, kBlobFile, 45, Int32Bytes(2));
  Patch(Files, kBlobFile, 49, Int32Bytes(3));
  auto blob = std::make_unique<TZQBBlobManager>(&table);
  blob->Open();
  bool found = false;
  EXPECT_TRUE(blob->VerifyFile(found, true));
  EXPECT_TRUE(found);
  const std::u16string prefix = u"Verification error for the T1 table file DB\\T1.ZQBBlb (";
  EXPECT_EQ(table.Messages, (std::vector<std::u16string>{
                                prefix + u"Invalid total BLOB block count (2)) - Fixed",
                                prefix + u"Invalid free BLOB block list pointer (2)) - Fixed"}));
  // Numbers start at 1, so a next number of 1 means no blocks, and 0 means an empty free list.
  EXPECT_EQ(blob->NextNumber(), 1);
  EXPECT_EQ(blob->NextFreeNumber(), 0);
}

TEST_F(TableBackupTest, AHeaderCountBeyondTheFileIsAFindingAndTheStoredBlocksStillVerify) {
  TTestTable table(Files, Settings);
  {
    auto blob = Create<TZQBBlobManager>(table);
    AddValue(*blob, 1200, 1);  // blocks 1-3
    table.Forget(blob.get());
  }
  Patch(Files, kBlobFile, 49, Int32Bytes(10));  // the header claims nine blocks
  // Not registered for change checks: verification holds the table
  // exclusively, and such a session never checks for changes.
  auto blob = std::make_unique<TZQBBlobManager>(&table);
  blob->Open();
  bool found = false;
  // The blocks the header claims beyond the file are not read: the count is
  // the one finding, and the three stored blocks verify.
  EXPECT_EQ(ErrorCodeOf([&] { EXPECT_TRUE(blob->Verify(found, false)); }), 0);
  EXPECT_TRUE(found);
  ASSERT_EQ(table.Messages.size(), 1u);
  EXPECT_EQ(
      table.Messages[0],
      u"Verification error for the T1 table file DB\\T1.ZQBBlb (Invalid total BLOB block count "
      u"(9)) - Not Fixed");
  // Progress that verification started must also have been ended, whatever it found.
  EXPECT_EQ(table.ProgressDepth, 0);
  // Repairing corrects the count first, and the blocks then verify.
  table.Messages.clear();
  EXPECT_TRUE(blob->Verify(found, true));
  EXPECT_EQ(table.Messages.size(), 1u);
  EXPECT_EQ(blob->LastNumber(), 3);
  blob->FlushFile(false);
  // Three blocks are stored, so the corrected next number is 4. The flush before this puts it into
  // the file.
  EXPECT_EQ(Int32At(ReadAll(Files, kBlobFile), 49), 4);
}

// Damage takes the row size because a row's offset depends on it, and the size is known only once
// a table's file exists.
struct TRowCase {
  const char* Name;
  std::function<void(TZQBFileManager&, int32_t)> Damage;  // with the row size
  std::vector<std::u16string> Findings;
};

TEST_F(TableBackupTest, RowStructureFindingsAreReportedOnceAndRepaired) {
  // Rows are numbered from 1 behind the 16384-byte header area, so row 3 starts at 16384 + 2 *
  // Size.
  auto rowAt = [](int32_t Number, int32_t Size) { return 16384 + int64_t(Number - 1) * Size; };
  const std::vector<TRowCase> cases = {
      {"free list loop",
       [&](TZQBFileManager& F, int32_t Size) { Patch(F, kRowFile, rowAt(2, Size), Int32Bytes(4)); },
       {u"Recursive next row pointer (4)"}},
      {"live row on the free list",
       [&](TZQBFileManager& F, int32_t) { Patch(F, kRowFile, 45, Int32Bytes(3)); },
       {u"Invalid next free row pointer (3)"}},
      {"duplicate row ID",
       [&](TZQBFileManager& F, int32_t Size) {
         Patch(F, kRowFile, rowAt(3, Size) + 18, Int32Bytes(1));
       },
       {u"Invalid row 3 ID (1)"}},
      {"negative version and counter",
       [&](TZQBFileManager& F, int32_t Size) {
         Patch(F, kRowFile, rowAt(5, Size) + 5, Int32Bytes(-3));
         Patch(F, kRowFile, rowAt(5, Size) + 9, Int32Bytes(-1));
       },
       {u"Invalid row 5 version (-3)", u"Invalid row 5 update counter (-1)"}},
      {"header counters",
       [&](TZQBFileManager& F, int32_t) {
         // Each value contradicts the stored rows. For example, four of the six rows are still
         // live against a count of 9, and the highest row ID is above the 2 set here.
         Patch(F, kRowFile, 54, Int32Bytes(9));
         Patch(F, kRowFile, 58, Int32Bytes(2));
         Patch(F, kRowFile, 62, Int32Bytes(0));
         Patch(F, kRowFile, 75 + 8, Int32Bytes(3));
       },
       {u"Invalid row count (9)", u"Invalid last row ID (2)", u"Invalid last row version (0)",
        u"Invalid last row identity value (3)"}},
  };
  for (const TRowCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingMemoryFileManager files;
    files.Initialize();
    TTestTable table(files, Settings);
    int32_t size = 0;
    {
      auto rows = table.CreateRowFile();
      InsertRows(table, *rows, 6);  // identity values 1..6 lie below the seed 100
      TZQBRowsetNavigator nav(rows.get());
      int32_t counter = 0;
      // The order matters for the loop case: the row deleted last becomes the head of the free
      // list, so row 4 leads to row 2.
      nav.Delete(nullptr, 2, counter);
      nav.Delete(nullptr, 4, counter);
      rows->FlushFile(false);
      size = rows->BufferSize();
      table.Forget(rows.get());
    }
    c.Damage(files, size);
    auto rows = table.CreateRowFile(false);
    // Both passes use the same open manager, with the plain check first. It must change nothing,
    // or the repairing pass would find fewer faults than the case lists.
    for (bool repair : {false, true}) {
      table.Messages.clear();
      bool found = false;
      EXPECT_TRUE(rows->Verify(found, repair));
      EXPECT_TRUE(found);
      ASSERT_EQ(table.Messages.size(), c.Findings.size());
      for (size_t i = 0; i < c.Findings.size(); ++i)
        EXPECT_EQ(table.Messages[i], u"Verification error for the T1 table file DB\\T1.ZQBTbl (" +
                                         c.Findings[i] +
                                         (repair ? u") - Fixed" : u") - Not Fixed"));
    }
    EXPECT_EQ(table.VerifyStatus.back(), "0 Verifying rows (structure-only)");
    EXPECT_EQ(table.ProgressDepth, 0);
    rows->FlushFile(false);
    table.Forget(rows.get());
    rows.reset();
    // The file is opened by a new manager so that the final check reads the repairs from the
    // stored file and not from buffers of the one that made them.
    rows = table.CreateRowFile(false);
    table.Messages.clear();
    bool found = false;
    EXPECT_TRUE(rows->Verify(found, false));
    EXPECT_FALSE(found) << (table.Messages.empty() ? "" : U8(table.Messages[0]));
    // The free list holds the deleted rows again: two inserts reuse them.
    TZQBRowsetNavigator nav(rows.get());
    TNewRow row(table);
    int32_t number = 0, counter = 0;
    nav.Insert(rows->GetLastVersion(), row.Set(rows->GetLastRowID(), u"a", 1), number, counter);
    // The second insert overwrites number, so the first row's number is kept here.
    const int32_t first = number;
    nav.Insert(rows->GetLastVersion(), row.Set(rows->GetLastRowID(), u"b", 1), number, counter);
    std::vector<int32_t> reused = {first, number};
    // Only the set of reused rows counts, because a rebuilt free list may hold them in either
    // order. A row lost from the list would show up as an appended number such as 7.
    std::sort(reused.begin(), reused.end());
    EXPECT_EQ(reused, (std::vector<int32_t>{2, 4}));
    table.Forget(rows.get());
  }
}

}  // namespace

// A header whose NextNumber claims far more buffers than the file holds is
// VerifyFile's finding; the structure check then walks only the buffers the
// file holds instead of sizing its work (and its memory) by the header.
TEST_F(TableBackupTest, VerifyOfAHeaderClaimingMillionsOfBuffersWalksOnlyTheFile) {
  struct TCase {
    const char16_t* File;
    const char16_t* CountFinding;
  };
  const TCase cases[] = {
      {u"DB\\T1.ZQBTbl", u"Invalid total row count (1999999999)"},
      {u"DB\\T1.ZQBBlb", u"Invalid total BLOB block count (1999999999)"},
      {u"DB\\T1.ZQBPbl", u"Invalid total published updates log block count (1999999999)"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    TRecordingMemoryFileManager files;
    files.Initialize();
    TTestTable table(files, Settings);
    // Moving the typed pointer into this one transfers ownership without moving the object, so the
    // raw pointer Create registered with the table stays valid.
    std::unique_ptr<TZQBTableFileManager> file;
    if (i == 0) {
      auto rows = Create<TZQBRowsetManager>(table);
      InsertRows(table, *rows, 3);
      file = std::move(rows);
    } else if (i == 1) {
      auto blob = Create<TZQBBlobManager>(table);
      // Each of these small values takes one block of its own, which gives the three buffers
      // expected below.
      AddValue(*blob, 100, 1);
      AddValue(*blob, 100, 2);
      AddValue(*blob, 100, 3);
      file = std::move(blob);
    } else {
      auto log = Create<TZQBPublishedUpdatesManager>(table);
      for (int32_t k = 0; k < 3; ++k) {
        TZQBMemoryStream stream(Settings.CharacterSet());
        stream.WriteInteger(k);
        log->WriteStream(&stream);
      }
      log->FlushFile(false);
      file = std::move(log);
    }
    // The file is closed around the patch so that opening it again reads the changed header.
    file->Close();
    Patch(files, cases[i].File, ZQBTableFileNextNumberOffset, Int32Bytes(2000000000));
    file->Open();
    EXPECT_EQ(file->LastNumber(), 1999999999);
    // LastNumber follows the header, 2000000000 - 1, while the reachable number is bounded by the
    // file's size. The structure check must use the second one.
    EXPECT_EQ(file->GetReachableLastNumber(), 3);
    bool found = false;
    table.Messages.clear();
    table.Percents.clear();
    EXPECT_TRUE(file->Verify(found, false));
    EXPECT_TRUE(found);
    ASSERT_FALSE(table.Messages.empty());
    // The count must be the first finding, and further messages may follow it. The search allows
    // for the text around the finding.
    EXPECT_NE(table.Messages[0].find(cases[i].CountFinding), std::u16string::npos)
        << U8(table.Messages[0]);
    // Progress over the three stored buffers only.
    EXPECT_EQ(table.Percents, (std::vector<int32_t>{33, 66, 100}));
    table.Forget(file.get());
  }
}
