// Change-log file: records appended and read back in order, their blocks and
// header bytes, the last time stamp that only its two low bytes reach the
// file, enciphered logs, emptying, reads past the end and the verify
// findings of a damaged log.
#include "engine/local/files/zqbchangelog.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/engine/local/files/zqblocaltest.h"

using namespace zqblocaltest;

namespace {

const std::u16string kLogFile = u"DB\\T1.ZQBPbl";

std::vector<uint8_t> Record(int32_t Size, int32_t Seed) {
  std::vector<uint8_t> bytes(static_cast<size_t>(Size));
  for (int32_t i = 0; i < Size; ++i) bytes[size_t(i)] = uint8_t((i * 13 + Seed) % 253);
  return bytes;
}

class ChangeLogTest : public ::testing::Test {
 protected:
  void SetUp() override { Files.Initialize(); }

  std::unique_ptr<TZQBPublishedUpdatesManager> CreateLog(TTestTable& Table, bool Create = true) {
    auto log = std::make_unique<TZQBPublishedUpdatesManager>(&Table);
    Table.Files.push_back(log.get());
    if (Create)
      log->CreateAndOpen();
    else
      log->Open();
    return log;
  }

  void Append(TZQBPublishedUpdatesManager& Log, const std::vector<uint8_t>& Bytes) {
    TZQBMemoryStream stream(Settings.CharacterSet());
    if (!Bytes.empty()) stream.Write(Bytes.data(), int32_t(Bytes.size()));
    Log.WriteStream(&stream);
  }

  // Every record from block 1 on, with the block each one starts at.
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> ReadAllRecords(
      TZQBPublishedUpdatesManager& Log) {
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> records;
    int32_t number = 1;
    while (number <= Log.LastNumber()) {
      const int32_t start = number;
      TZQBMemoryStream stream(Settings.CharacterSet());
      Log.ReadStream(number, &stream);
      records.emplace_back(start,
                           std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size()));
    }
    return records;
  }

  TRecordingMemoryFileManager Files;
  TZQBEngineManagerSettings Settings;
};

TEST_F(ChangeLogTest, RecordsReadBackInTheOrderWritten) {
  // With 512-byte blocks a record of 499 bytes fits one block (512 - 13), 500
  // need a second one holding 1 byte; an empty record still takes a block.
  struct TCase {
    int32_t Size;
    int32_t Start;
  };
  const TCase cases[] = {{499, 1}, {500, 2}, {0, 4}, {10, 5}, {3000, 6}, {1, 12}};
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    TRecordingMemoryFileManager files;
    files.Initialize();
    TTestTable table(files, Settings);
    table.Encrypted = encrypted;
    auto log = std::make_unique<TZQBPublishedUpdatesManager>(&table);
    table.Files.push_back(log.get());
    log->CreateAndOpen();
    for (const TCase& c : cases) {
      TZQBMemoryStream stream(Settings.CharacterSet());
      const std::vector<uint8_t> bytes = Record(c.Size, c.Start);
      if (c.Size > 0) stream.Write(bytes.data(), c.Size);
      log->WriteStream(&stream);
      log->FlushFile(false);
    }
    EXPECT_EQ(log->LastNumber(), 12);
    EXPECT_EQ(ReadAll(files, kLogFile).size(), size_t(16384 + 12 * 512));
    log->Close();
    log->Open();
    int32_t number = 1;
    for (const TCase& c : cases) {
      EXPECT_EQ(number, c.Start);
      TZQBMemoryStream stream(Settings.CharacterSet());
      log->ReadStream(number, &stream);
      EXPECT_EQ(std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size()),
                Record(c.Size, c.Start));
    }
    EXPECT_EQ(number, 13);
    TZQBMemoryStream stream(Settings.CharacterSet());
    stream.Write("x", 1);
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { log->ReadStream(number, &stream); }, &message), 601);
    EXPECT_EQ(message, u"The table T1 is corrupt (Invalid published updates log block type found)");
    EXPECT_EQ(stream.Size(), 0);
    // A continuation block is not the start of a record.
    number = 3;
    EXPECT_EQ(ErrorCodeOf([&] { log->ReadStream(number, &stream); }, &message), 601);
    EXPECT_EQ(message, u"The table T1 is corrupt (Invalid published updates log block type found)");
    EXPECT_TRUE(log->CheckInvariants());
  }
}

TEST_F(ChangeLogTest, HeaderAndBlockBytesLieAtTheirOffsets) {
  TTestTable table(Files, Settings);
  auto log = CreateLog(table);
  EXPECT_EQ(log->FileName(), u"T1.ZQBPbl");
  EXPECT_EQ(log->ActualHeaderSize(), 56);
  EXPECT_EQ(log->AvailableHeaderSize(), 16384);
  EXPECT_EQ(log->MaxBufferCount(), 128);
  EXPECT_EQ(log->MaxReadAheadBufferCount(), 128);
  log->SetLastTimeStamp(0x1122334455667788);
  EXPECT_TRUE(log->Modified());
  Append(*log, Record(500, 1));
  log->FlushFile(false);
  const std::vector<uint8_t> bytes = ReadAll(Files, kLogFile);
  ASSERT_EQ(bytes.size(), 16384u + 1024u);
  // Only the two low bytes of the time stamp reach the file.
  EXPECT_EQ(bytes[54], 0x88);
  EXPECT_EQ(bytes[55], 0x77);
  EXPECT_EQ(bytes[56], 0);
  const size_t first = 16384, second = 16384 + 512;
  EXPECT_EQ(Int32At(bytes, first + 0), 2);
  EXPECT_EQ(bytes[first + 4], 1);
  EXPECT_EQ(Int32At(bytes, first + 5), 500);
  EXPECT_EQ(Int32At(bytes, first + 9), 499);
  EXPECT_EQ(bytes[first + 13], Record(500, 1)[0]);
  EXPECT_EQ(Int32At(bytes, second + 0), 0);
  EXPECT_EQ(bytes[second + 4], 0);
  EXPECT_EQ(Int32At(bytes, second + 5), 1);
  EXPECT_EQ(bytes[second + 9], Record(500, 1)[499]);
}

TEST_F(ChangeLogTest, TheLastTimeStampIsZeroAfterEveryHeaderLoad) {
  TTestTable table(Files, Settings);
  auto log = CreateLog(table);
  log->SetLastTimeStamp(987654321);
  Append(*log, Record(20, 1));
  log->FlushFile(false);
  EXPECT_EQ(log->LastTimeStamp(), 987654321);
  table.TimeStamps.clear();
  log->Close();
  log->Open();
  EXPECT_EQ(log->LastTimeStamp(), 0);
  // Each header load raises the engine's time stamp to the value read (the
  // record of random bytes holds no time stamp of its own).
  EXPECT_FALSE(table.TimeStamps.empty());
  EXPECT_EQ(std::count(table.TimeStamps.begin(), table.TimeStamps.end(), 0),
            std::ssize(table.TimeStamps));
  // So does change detection after another session's write.
  TTestTable other(Files, Settings);
  auto writer = CreateLog(other, false);
  writer->SetLastTimeStamp(5);
  Append(*writer, Record(20, 2));
  writer->FlushFile(false);
  log->SetLastTimeStamp(44);
  EXPECT_TRUE(log->CheckForChanges());
  EXPECT_EQ(log->LastTimeStamp(), 0);
  EXPECT_EQ(ReadAllRecords(*log).size(), 2u);
  // AssignHeader carries the value over and marks the header modified.
  writer->SetModified(false);
  log->SetLastTimeStamp(71);
  writer->AssignHeader(log.get());
  EXPECT_EQ(writer->LastTimeStamp(), 71);
  EXPECT_TRUE(writer->Modified());
}

TEST_F(ChangeLogTest, EmptyingStartsTheLogAgainAtBlockOne) {
  TTestTable table(Files, Settings);
  auto log = CreateLog(table);
  Append(*log, Record(1000, 1));
  Append(*log, Record(10, 2));
  log->FlushFile(true);
  ASSERT_EQ(log->LastNumber(), 3);
  log->Empty();
  log->FlushFile(true);
  EXPECT_EQ(ReadAll(Files, kLogFile).size(), 16384u);
  Append(*log, Record(30, 3));
  log->FlushFile(false);
  log->Close();
  log->Open();
  const auto records = ReadAllRecords(*log);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, 1);
  EXPECT_EQ(records[0].second, Record(30, 3));
}

TEST_F(ChangeLogTest, VerifyReportsDamagedBlocksAndRepairsThem) {
  TTestTable table(Files, Settings);
  auto log = CreateLog(table);
  Append(*log, Record(1200, 1));  // blocks 1-3
  Append(*log, Record(10, 2));    // block 4
  log->FlushFile(false);
  log->Close();
  Patch(Files, kLogFile, 16384 + 512 + 4, {1});            // block 2 claims to start a record
  Patch(Files, kLogFile, 16384 + 3 * 512, Int32Bytes(1));  // block 4 links back to block 1
  log->Open();
  const std::u16string prefix = u"Verification error for the T1 table file DB\\T1.ZQBPbl (";
  for (bool repair : {false, true}) {
    table.Messages.clear();
    bool found = false;
    EXPECT_TRUE(log->Verify(found, repair));
    EXPECT_TRUE(found);
    const std::u16string fixed = repair ? u") - Fixed" : u") - Not Fixed";
    ASSERT_EQ(table.Messages.size(), 2u);
    EXPECT_EQ(table.Messages[0],
              prefix +
                  u"Invalid published updates log block 2 type (1) for start published "
                  u"updates log block 1" +
                  fixed);
    EXPECT_EQ(table.Messages[1],
              prefix + u"Recursive next published updates log block pointer (1)" + fixed);
  }
  EXPECT_EQ(table.VerifyStatus.back(), "0 Verifying published updates (structure-only)");
  EXPECT_EQ(table.ProgressDepth, 0);
  log->FlushFile(false);
  log->Close();
  log->Open();
  table.Messages.clear();
  bool found = false;
  EXPECT_TRUE(log->Verify(found, false));
  EXPECT_FALSE(found) << (table.Messages.empty() ? "" : U8(table.Messages[0]));
  // The structure is sound again; the second record reads as written.
  int32_t number = 4;
  TZQBMemoryStream stream(Settings.CharacterSet());
  log->ReadStream(number, &stream);
  EXPECT_EQ(std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size()), Record(10, 2));
  EXPECT_EQ(number, 5);
}

}  // namespace

// A change record as the change-record writer lays it out: PublishIDCount,
// the publish IDs, Operation, TimeStamp, then (here) filler bytes.
std::vector<uint8_t> ChangeRecord(int32_t CharacterSet, int64_t TimeStamp, int32_t Filler) {
  TZQBMemoryStream s(CharacterSet);
  s.WriteInteger(2);
  s.WriteString(u"Route1");
  s.WriteString(u"P");
  s.WriteInteger(1);
  s.WriteLargeInt(TimeStamp);
  for (int32_t i = 0; i < Filler; ++i) s.WriteByte(uint8_t(i));
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

class TCompressingTable : public TTestTable {
 public:
  using TTestTable::TTestTable;
  int32_t PublishCompression() override { return Level; }
  int32_t Level = 0;
};

// The header cannot keep the last time stamp, so opening the log reads it
// from the last record and raises the engine's time stamp to it: records
// logged after a restart (or after the clock went back) sort after the old
// ones.
TEST_F(ChangeLogTest, OpeningTheLogRaisesTheEngineTimeStampToItsLastRecord) {
  struct TCase {
    int32_t Level;                 // PublishCompression
    std::vector<int32_t> Fillers;  // one record per entry (long ones span blocks)
    int64_t Expected;              // time stamp passed on opening (0: none)
  };
  const std::vector<TCase> cases = {
      {0, {}, 0},                    // empty log
      {0, {10}, 1003},               // one record
      {0, {10, 2000, 5}, 1003},      // the last of three, behind a long one
      {0, {10, 5, 2000}, 1003},      // the last record spans five blocks
      {6, {10, 2000, 5}, 1003},      // compressed records
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const TCase& c = cases[i];
    TRecordingMemoryFileManager files;
    files.Initialize();
    TCompressingTable table(files, Settings);
    table.Level = c.Level;
    {
      auto log = std::make_unique<TZQBPublishedUpdatesManager>(&table);
      table.Files.push_back(log.get());
      log->CreateAndOpen();
      int64_t stamp = 1003 - int64_t(c.Fillers.size());
      for (int32_t filler : c.Fillers) {
        const std::vector<uint8_t> record = ChangeRecord(Settings.CharacterSet(), ++stamp, filler);
        TZQBMemoryStream stream(Settings.CharacterSet());
        stream.Write(record.data(), int32_t(record.size()));
        if (c.Level > 0) {
          TZQBMemoryStream packed(Settings.CharacterSet());
          stream.Position(0);
          table.Compression.SetCompressionLevel(c.Level);
          table.Compression.Compress(stream, packed);
          log->WriteStream(&packed);
        } else {
          log->WriteStream(&stream);
        }
        log->SetLastTimeStamp(stamp);
      }
      log->FlushFile(false);
      log->Close();
      table.Forget(log.get());
    }
    table.TimeStamps.clear();
    auto log = std::make_unique<TZQBPublishedUpdatesManager>(&table);
    table.Files.push_back(log.get());
    log->Open();
    // Header loads still pass their 0; the record's stamp comes last.
    ASSERT_FALSE(table.TimeStamps.empty());
    EXPECT_EQ(table.TimeStamps.front(), 0);
    EXPECT_EQ(table.TimeStamps.back(), c.Expected);
    EXPECT_EQ(std::count(table.TimeStamps.begin(), table.TimeStamps.end(), 0),
              std::ssize(table.TimeStamps) - (c.Expected != 0 ? 1 : 0));
    EXPECT_EQ(log->LastTimeStamp(), 0);
    // The header is written exactly as before: two bytes at 54.
    const std::vector<uint8_t> bytes = ReadAll(files, kLogFile);
    const int64_t written = c.Fillers.empty() ? 0 : 1003;
    EXPECT_EQ(bytes[54], uint8_t(written & 0xFF));
    EXPECT_EQ(bytes[55], uint8_t((written >> 8) & 0xFF));
    EXPECT_EQ(log->ActualHeaderSize(), 56);
    log->Close();
    table.Forget(log.get());
  }
}

// A damaged last record does not stop the open, as before the time stamp
// was read there: no time stamp is taken from it, and reading the log
// reports the damage.
TEST_F(ChangeLogTest, ADamagedLastRecordDoesNotStopTheOpen) {
  TTestTable table(Files, Settings);
  {
    auto log = CreateLog(table);
    Append(*log, ChangeRecord(Settings.CharacterSet(), 77, 2000));
    log->FlushFile(false);
    log->Close();
    table.Forget(log.get());
  }
  // Every block becomes a continuation: no record start is left.
  for (int32_t block = 1; block <= 5; ++block)
    Patch(Files, kLogFile, 16384 + int64_t(block - 1) * 512 + 4, {0});
  table.TimeStamps.clear();
  TZQBPublishedUpdatesManager log(&table);
  log.Open();
  EXPECT_NE(log.FileStream(), nullptr);
  EXPECT_EQ(std::count(table.TimeStamps.begin(), table.TimeStamps.end(), 77), 0);
  TZQBMemoryStream stream(Settings.CharacterSet());
  int32_t number = 1;
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { log.ReadStream(number, &stream); }, &message), 601);
  EXPECT_NE(message.find(u"Invalid published updates log block type found"), std::u16string::npos);
}
