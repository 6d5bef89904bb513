// BLOB file: values of several sizes written, read back by a second open,
// block bytes at their offsets, rewrites that reuse and extend chains, freed
// blocks reused, compressed and enciphered values, the row-version check,
// damaged chains on reading and their verification findings and repairs.
#include "engine/local/files/zqbblobfile.h"

#include <gtest/gtest.h>

#include "tests/engine/local/files/zqblocaltest.h"

using namespace zqblocaltest;

namespace {

// Path as the file manager knows it, folder included. FileName() gives only the last part,
// T1.ZQBBlb, so ReadAll and Patch need this longer form.
const std::u16string kBlobFile = u"DB\\T1.ZQBBlb";

// Byte i is (i * 7 + Seed) % 251, so Pattern(3) is 0, 7, 14. As 251 is prime, the bytes repeat
// only after 251 places, and 251 divides neither 495 nor 503. Swapped, shifted or stale blocks
// therefore show up as a mismatch, and another Seed gives a different value of the same size.
std::vector<uint8_t> Pattern(int32_t Size, int32_t Seed = 0) {
  std::vector<uint8_t> bytes(static_cast<size_t>(Size));
  for (int32_t i = 0; i < Size; ++i) bytes[size_t(i)] = uint8_t((i * 7 + Seed) % 251);
  return bytes;
}

class BlobFileTest : public ::testing::Test {
 protected:
  void SetUp() override { Files.Initialize(); }

  // The caller owns the returned manager, while the table's Files list gets only a raw pointer to
  // it. The manager in turn is built on a pointer to the table, so the tests declare the table
  // first and it outlives the manager. Create = false opens a file that another manager has
  // already made.
  std::unique_ptr<TZQBBlobManager> CreateBlobFile(TTestTable& Table, bool Create = true) {
    auto blob = std::make_unique<TZQBBlobManager>(&Table);
    Table.Files.push_back(blob.get());
    if (Create)
      blob->CreateAndOpen();
    else
      blob->Open();
    return blob;
  }

  // Block number 0 asks for a new chain and any other number rewrites the chain that starts there.
  // WriteStream takes the number by reference and sets it, so the result is the first block to
  // pass to Read. The flush matters because the tests next look at the file's bytes or open it
  // through a second manager.
  int32_t Write(TZQBBlobManager& Blob, int32_t Version, int32_t BlockNumber,
                const std::vector<uint8_t>& Bytes) {
    TZQBMemoryStream stream(Settings.CharacterSet());
    if (!Bytes.empty()) stream.Write(Bytes.data(), int32_t(Bytes.size()));
    Blob.WriteStream(Version, BlockNumber, &stream);
    Blob.FlushFile(false);
    return BlockNumber;
  }

  // Version has to be the one the value was written with, otherwise ReadStream raises the
  // row-deleted error instead of returning bytes.
  std::vector<uint8_t> Read(TZQBBlobManager& Blob, int32_t Version, int32_t BlockNumber) {
    TZQBMemoryStream stream(Settings.CharacterSet());
    Blob.ReadStream(Version, BlockNumber, &stream);
    return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
  }

  // Reopens the file so that reads come from disk.
  void Reopen(TZQBBlobManager& Blob) {
    Blob.Close();
    Blob.Open();
  }

  TRecordingMemoryFileManager Files;
  TZQBEngineManagerSettings Settings;
};

TEST_F(BlobFileTest, ValuesOfEverySizeReadBackExactly) {
  struct TCase {
    int32_t Size;
    int32_t Blocks;  // blocks of a new chain with 512-byte blocks
  };
  // 512 - 17 = 495 bytes fit the first block, 512 - 9 = 503 each further one.
  const TCase cases[] = {{0, 1}, {1, 1}, {495, 1}, {496, 2}, {998, 2}, {999, 3}, {20000, 40}};
  for (bool encrypted : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::to_string(c.Size) + (encrypted ? " encrypted" : ""));
      // A new file manager per case, hiding the fixture's, starts each file empty. Only then are
      // the first block number and the block count below predictable.
      TRecordingMemoryFileManager files;
      files.Initialize();
      TTestTable table(files, Settings);
      table.Encrypted = encrypted;
      auto blob = std::make_unique<TZQBBlobManager>(&table);
      table.Files.push_back(blob.get());
      blob->CreateAndOpen();
      const std::vector<uint8_t> value = Pattern(c.Size);
      TZQBMemoryStream stream(Settings.CharacterSet());
      if (c.Size > 0) stream.Write(value.data(), c.Size);
      int32_t number = 0;
      blob->WriteStream(5, number, &stream);
      blob->FlushFile(false);
      EXPECT_EQ(number, 1);
      EXPECT_EQ(blob->LastNumber(), c.Blocks);
      // The file is the 4096-byte header area plus whole blocks, so 40 blocks give 4096 + 20480 =
      // 24576 bytes. Encryption must not change this size.
      EXPECT_EQ(ReadAll(files, kBlobFile).size(), size_t(4096 + 512 * c.Blocks));
      blob->Close();
      blob->Open();
      TZQBMemoryStream back(Settings.CharacterSet());
      blob->ReadStream(5, number, &back);
      EXPECT_EQ(std::vector<uint8_t>(back.Memory(), back.Memory() + back.Size()), value);
      EXPECT_TRUE(blob->CheckInvariants());
    }
  }
}

TEST_F(BlobFileTest, BlockHeadersLieAtTheirOffsets) {
  TTestTable table(Files, Settings);
  auto blob = CreateBlobFile(table);
  EXPECT_EQ(blob->FileName(), u"T1.ZQBBlb");
  // Only 56 bytes of the header area are used, yet blocks start after the whole available area:
  // block n lies at 4096 + (n - 1) * 512.
  EXPECT_EQ(blob->ActualHeaderSize(), 56);
  EXPECT_EQ(blob->AvailableHeaderSize(), 4096);
  EXPECT_EQ(blob->MaxBufferCount(), 32);
  EXPECT_EQ(blob->MaxReadAheadBufferCount(), 32);
  // 496 is the smallest size that needs a second block: 495 bytes go in the first and a single
  // byte in the next, so both header forms can be checked.
  Write(*blob, 9, 0, Pattern(496));
  const std::vector<uint8_t> bytes = ReadAll(Files, kBlobFile);
  ASSERT_EQ(bytes.size(), 4096u + 1024u);
  EXPECT_EQ(Int32At(bytes, 49), 3);  // NextNumber in the common header
  const size_t first = 4096, second = 4096 + 512;
  // A first block has a 17-byte header: next number at 0, type at 4, version at 5, total size at
  // 9, own size at 13. A further block has 9 bytes, with its own size at 5. The same offset 5 thus
  // means version or size depending on the type byte, which the damage cases below rely on.
  EXPECT_EQ(Int32At(bytes, first + 0), 2);  // NextNumber
  EXPECT_EQ(bytes[first + 4], 1);           // BlockType
  EXPECT_EQ(Int32At(bytes, first + 5), 9);  // Version
  EXPECT_EQ(Int32At(bytes, first + 9), 496);
  EXPECT_EQ(Int32At(bytes, first + 13), 495);
  EXPECT_EQ(bytes[first + 17], Pattern(496)[0]);
  EXPECT_EQ(Int32At(bytes, second + 0), 0);
  EXPECT_EQ(bytes[second + 4], 0);
  EXPECT_EQ(Int32At(bytes, second + 5), 1);
  EXPECT_EQ(bytes[second + 9], Pattern(496)[495]);
  // A system table's header area is 1024 bytes.
  TRecordingMemoryFileManager files;
  // Both tables use the same file path, so the system table needs a file manager of its own to
  // start from an empty file.
  files.Initialize();
  TTestTable system(files, Settings);
  system.System = true;
  auto small = CreateBlobFile(system);
  EXPECT_EQ(small->AvailableHeaderSize(), 1024);
  Write(*small, 1, 0, Pattern(10));
  EXPECT_EQ(ReadAll(files, kBlobFile).size(), 1024u + 512u);
}

TEST_F(BlobFileTest, AShorterRewriteKeepsTheTailLinkedAndALongerOneReusesIt) {
  TTestTable table(Files, Settings);
  auto blob = CreateBlobFile(table);
  const int32_t first = Write(*blob, 1, 0, Pattern(1200));   // blocks 1-3
  const int32_t other = Write(*blob, 2, 0, Pattern(10, 3));  // block 4
  ASSERT_EQ(blob->LastNumber(), 4);
  EXPECT_EQ(Write(*blob, 1, first, Pattern(100, 1)), first);
  EXPECT_EQ(blob->LastNumber(), 4);
  std::vector<uint8_t> bytes = ReadAll(Files, kBlobFile);
  EXPECT_EQ(Int32At(bytes, 4096), 2);        // the tail is still linked
  EXPECT_EQ(Int32At(bytes, 4096 + 9), 100);  // TotalSize
  Reopen(*blob);
  // The chain still runs on to blocks 2 and 3, so the reader has to stop at the total size of 100
  // and not at the end of the links.
  EXPECT_EQ(Read(*blob, 1, first), Pattern(100, 1));
  // A three-block value again takes the same three blocks.
  Write(*blob, 1, first, Pattern(1400, 2));
  EXPECT_EQ(blob->LastNumber(), 4);
  // A longer value extends the chain at the end of the file.
  Write(*blob, 1, first, Pattern(2000, 4));
  // 2000 bytes need four blocks (495 + 3 * 503 = 2004). Block 4 belongs to the other value, so the
  // chain goes from 3 to the new block 5, and the other value must still read back unchanged.
  EXPECT_EQ(blob->LastNumber(), 5);
  Reopen(*blob);
  EXPECT_EQ(Read(*blob, 1, first), Pattern(2000, 4));
  EXPECT_EQ(Read(*blob, 2, other), Pattern(10, 3));
  EXPECT_EQ(blob->WriteBufferCount(), 0);
}

TEST_F(BlobFileTest, FreedBlocksAreReusedLastFreedFirst) {
  TTestTable table(Files, Settings);
  auto blob = CreateBlobFile(table);
  const int32_t first = Write(*blob, 1, 0, Pattern(1200));  // blocks 1, 2, 3
  // Each freed block becomes the head of the free list and links to the previous head, so freeing
  // 1, 2, 3 leaves 3, 2, 1. Every GetBlock is paired with a PutBlock, which gives up the use it
  // took.
  for (int32_t n : {1, 2, 3}) {
    TZQBBlobBlock* block = blob->GetBlock(n, false, 1);
    blob->SetNextFreeBlock(block);
    blob->PutBlock(block);
  }
  EXPECT_EQ(blob->NextFreeNumber(), 3);
  blob->FlushFile(false);
  // 1100 bytes take three blocks (495 + 503 + 102), exactly the free ones. The chain starts at 3,
  // the list's head, and the list ends up empty, shown as 0.
  const int32_t again = Write(*blob, 7, 0, Pattern(1100, 5));
  EXPECT_EQ(again, 3);
  EXPECT_EQ(blob->LastNumber(), 3);  // nothing appended
  EXPECT_EQ(blob->NextFreeNumber(), 0);
  Reopen(*blob);
  EXPECT_EQ(Read(*blob, 7, again), Pattern(1100, 5));
  (void)first;
}

TEST_F(BlobFileTest, CompressedValuesAreStoredAsTheirBytes) {
  TTestTable table(Files, Settings);
  auto blob = CreateBlobFile(table);
  std::vector<uint8_t> value(30000, 'a');
  TZQBMemoryStream raw(Settings.CharacterSet()), packed(Settings.CharacterSet());
  raw.Write(value.data(), int32_t(value.size()));
  // Writing left the position at the end, so the stream is rewound before it is compressed.
  raw.Position(0);
  table.Compression.SetCompressionLevel(6);
  table.Compression.Compress(raw, packed);
  const std::vector<uint8_t> stored(packed.Memory(), packed.Memory() + packed.Size());
  const int32_t number = Write(*blob, 3, 0, stored);
  // Uncompressed, 30000 bytes would take 60 blocks. Fewer than three means that the packed bytes
  // were stored, at most 998 of them.
  EXPECT_LT(blob->LastNumber(), 3);
  Reopen(*blob);
  TZQBMemoryStream back(Settings.CharacterSet()), unpacked(Settings.CharacterSet());
  blob->ReadStream(3, number, &back);
  EXPECT_EQ(std::vector<uint8_t>(back.Memory(), back.Memory() + back.Size()), stored);
  back.Position(0);
  table.Compression.Decompress(back, unpacked);
  EXPECT_EQ(std::vector<uint8_t>(unpacked.Memory(), unpacked.Memory() + unpacked.Size()), value);
}

TEST_F(BlobFileTest, AnotherRowVersionOrAMissingChainIsTheRowDeletedError) {
  TTestTable table(Files, Settings);
  auto blob = CreateBlobFile(table);
  const int32_t number = Write(*blob, 4, 0, Pattern(600));
  // The first pair names an existing chain but version 5 instead of 4. The second has the right
  // version but block 9 in a file of two blocks. Both must give the same error and empty the
  // stream, including the junk put there beforehand.
  for (auto [version, block] : {std::pair{5, number}, std::pair{4, 9}}) {
    TZQBMemoryStream stream(Settings.CharacterSet());
    stream.Write("junk", 4);
    std::u16string message;
    // The init-captures copy the structured bindings, which C++17 does not let a lambda capture
    // directly.
    EXPECT_EQ(ErrorCodeOf([&, version = version, block = block] {
                blob->ReadStream(version, block, &stream);
              }, &message),
              1007);
    EXPECT_EQ(message, u"The row has been deleted since last cached for the table T1");
    EXPECT_EQ(stream.Size(), 0);
  }
  // Nothing stays in use after the errors.
  TZQBBlobBlock* block = blob->GetBlock(1, false, 1);
  // The count of 1 is this GetBlock alone; a use left behind by a failed read would make it
  // higher.
  EXPECT_EQ(block->UseCount(), 1);
  blob->PutBlock(block);
}

TEST_F(BlobFileTest, AReaderOfAnotherSessionSeesTheRewrite) {
  TTestTable writer(Files, Settings);
  auto blob = CreateBlobFile(writer);
  const int32_t number = Write(*blob, 1, 0, Pattern(1000));
  TTestTable reader(Files, Settings);
  auto other = CreateBlobFile(reader, false);
  EXPECT_EQ(Read(*other, 1, number), Pattern(1000));
  // Both values take three blocks (495 + 503 + 2 and 495 + 503 + 502), so the rewrite stays in the
  // same block numbers. Only the contents tell the reader that something changed.
  Write(*blob, 1, number, Pattern(1500, 9));
  // The reader's cache holds the old first block; a miss on a new block
  // finds the change, drops the cache and starts over.
  other->ClearCache(false);
  EXPECT_EQ(Read(*other, 1, number), Pattern(1500, 9));
}

// Damaged chains: the patch of the file, the detail of the read error
// (nullptr: the value still reads), the verify findings, and those of a
// repairing verify when they differ.
struct TDamageCase {
  const char* Name;
  std::function<void(TZQBFileManager&)> Damage;
  const char* ReadDetail;
  std::vector<std::u16string> Findings;
  std::vector<std::u16string> RepairFindings;
};

TEST_F(BlobFileTest, DamagedChainsAreCorruptOnReadingAndReportedByVerify) {
  const int64_t b1 = 4096, b2 = 4096 + 512, b3 = 4096 + 1024;
  // Value bytes 499..502 of the pattern, read as block 2's Size when the
  // block claims to be a first block.
  const int32_t garbage = 230 | 237 << 8 | 244 << 16;
  // The undamaged chain holds 495 + 503 + 502 = 1500 bytes. A claimed total of 1600 needs a fourth
  // block, so the reader runs out of chain. With block 2 pointing to 77, only 998 bytes can be
  // reached and block 3 is left without a predecessor, so verify takes it for a start block of the
  // wrong type.
  const std::vector<TDamageCase> cases = {
      {"short chain",
       [&](TZQBFileManager& F) { Patch(F, kBlobFile, b1 + 9, Int32Bytes(1600)); },
       "Cannot find BLOB block during retrieval from cache",
       {u"Invalid total size (1600) for start BLOB block 1"},
       {}},
      {"first block type in the middle",
       [&](TZQBFileManager& F) { Patch(F, kBlobFile, b2 + 4, {1}); },
       "Invalid BLOB block type found",
       {u"Invalid BLOB block 2 type (1) for start BLOB block 1",
        u"Invalid BLOB block 2 size (" + zqbpl::Utf8ToUtf16(std::to_string(garbage)) +
            u") for start BLOB block 1"},
       {}},
      {"loop",
       [&](TZQBFileManager& F) {
         Patch(F, kBlobFile, b3, Int32Bytes(2));
         // With the true total of 1500 the reader would finish inside block 3 and never follow the
         // link back to 2. The larger total forces it on into the loop.
         Patch(F, kBlobFile, b1 + 9, Int32Bytes(1600));
       },
       "Cannot find BLOB block during retrieval from cache",
       {u"Recursive next BLOB block pointer (2)",
        u"Invalid total size (1600) for start BLOB block 1"},
       {}},
      {"next past the file",
       [&](TZQBFileManager& F) { Patch(F, kBlobFile, b2, Int32Bytes(77)); },
       "Cannot find BLOB block during retrieval from cache",
       {u"Invalid next BLOB block pointer (77)",
        u"Invalid total size (1500) for start BLOB block 1",
        u"Invalid BLOB block 3 type (0) for start BLOB block 3"},
       // Once block 3 is a first block, its 502 bytes exceed the 495 it can hold.
       {u"Invalid next BLOB block pointer (77)",
        u"Invalid total size (1500) for start BLOB block 1",
        u"Invalid BLOB block 3 type (0) for start BLOB block 3",
        u"Invalid BLOB block 3 size (502) for start BLOB block 3"}},
      {"size above the block",
       [&](TZQBFileManager& F) { Patch(F, kBlobFile, b2 + 5, Int32Bytes(900)); },
       nullptr,
       {u"Invalid BLOB block 2 size (900) for start BLOB block 1"},
       {}},
  };
  for (const TDamageCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingMemoryFileManager files;
    files.Initialize();
    TTestTable table(files, Settings);
    auto blob = std::make_unique<TZQBBlobManager>(&table);
    table.Files.push_back(blob.get());
    blob->CreateAndOpen();
    TZQBMemoryStream stream(Settings.CharacterSet());
    const std::vector<uint8_t> value = Pattern(1500);  // blocks 1-3, the last holding 502
    stream.Write(value.data(), int32_t(value.size()));
    int32_t number = 0;
    blob->WriteStream(1, number, &stream);
    blob->FlushFile(false);
    // The file is closed before the patch and opened after it, so the damage is read from the file
    // and not masked by cached blocks.
    blob->Close();
    c.Damage(files);
    blob->Open();
    std::u16string message;
    TZQBMemoryStream back(Settings.CharacterSet());
    const int32_t code = ErrorCodeOf([&] { blob->ReadStream(1, number, &back); }, &message);
    if (c.ReadDetail) {
      EXPECT_EQ(code, 601);
      EXPECT_EQ(message, u"The table T1 is corrupt (" + zqbpl::Utf8ToUtf16(c.ReadDetail) + u")");
    }
    // The reporting pass comes first and must leave the damage as it is, because the repairing
    // pass then has to find it again.
    for (bool repair : {false, true}) {
      const std::vector<std::u16string>& findings =
          repair && !c.RepairFindings.empty() ? c.RepairFindings : c.Findings;
      table.Messages.clear();
      bool found = false;
      EXPECT_TRUE(blob->Verify(found, repair));
      EXPECT_TRUE(found);
      // Fatal on purpose: the loop below indexes both lists by the same position.
      ASSERT_EQ(table.Messages.size(), findings.size());
      for (size_t i = 0; i < findings.size(); ++i)
        EXPECT_EQ(table.Messages[i], u"Verification error for the T1 table file DB\\T1.ZQBBlb (" +
                                         findings[i] + (repair ? u") - Fixed" : u") - Not Fixed"));
    }
    EXPECT_EQ(table.ProgressDepth, 0);
    EXPECT_EQ(table.VerifyStatus.back(), "0 Verifying BLOBs (structure-only)");
    // Flushing and reopening shows that the repairs reached the file: a further verify finds
    // nothing and the value reads without an error, code 0.
    blob->FlushFile(false);
    Reopen(*blob);
    table.Messages.clear();
    bool found = false;
    EXPECT_TRUE(blob->Verify(found, false));
    EXPECT_FALSE(found);
    EXPECT_EQ(ErrorCodeOf([&] { blob->ReadStream(1, number, &back); }), 0);
  }
}

TEST_F(BlobFileTest, VerifyStopsWhenTheProgressIsCancelled) {
  TTestTable table(Files, Settings);
  auto blob = CreateBlobFile(table);
  Write(*blob, 1, 0, Pattern(10));
  Write(*blob, 1, 0, Pattern(10));
  Write(*blob, 1, 0, Pattern(10));
  // Three one-block chains report 33 and 66 percent after blocks 1 and 2. Cancelling at the second
  // call means the third is never reported and Verify returns false, while found stays false as no
  // damage was met.
  table.CancelAtCall = 2;
  bool found = false;
  EXPECT_FALSE(blob->Verify(found, false));
  EXPECT_EQ(table.Percents, (std::vector<int32_t>{33, 66}));
  EXPECT_FALSE(found);
}

}  // namespace

// A first block claiming a gigabyte in a file whose header also claims
// millions of blocks: the value cannot be there, and the reader refuses it
// before it sizes the stream.
TEST_F(BlobFileTest, AHugeTotalSizeBehindADamagedHeaderIsRefusedBeforeAllocating) {
  TTestTable table(Files, Settings);
  auto blob = CreateBlobFile(table);
  const int32_t first = Write(*blob, 1, 0, Pattern(600, 1));
  blob->Close();
  // A billion bytes would need about two million blocks, which the patched header count of two
  // billion allows. Only the real file, a header area and two blocks, shows that the value cannot
  // be there.
  Patch(Files, kBlobFile, ZQBTableFileNextNumberOffset, Int32Bytes(2000000000));
  Patch(Files, kBlobFile, 4096 + 9, Int32Bytes(1000000000));  // TotalSize of block 1
  blob->Open();
  TZQBMemoryStream stream(Settings.CharacterSet());
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { blob->ReadStream(1, first, &stream); }, &message), 601);
  EXPECT_NE(message.find(u"Cannot find BLOB block during retrieval from cache"),
            std::u16string::npos);
  // A stream sized from the claimed total would hold a billion bytes; staying under 1 MiB shows
  // that the refusal came first.
  EXPECT_LT(stream.Capacity(), 1 << 20);
}
