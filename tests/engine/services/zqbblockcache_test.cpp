// Block cache over an in-memory double of an operating-system file that logs
// every disk transfer, and over a file of the fault-injecting file manager for
// failed writes and a full disk.
#include "engine/services/zqbblockcache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>

#include "engine/foundation/zqberror.h"
#include "tests/support/zqbfaultfilemgr.h"

namespace zqbblockcache_test {

using namespace zqbtestsupport;

namespace {

// Drives the file block cache through small files whose disk side the tests control, and checks
// both what the cache returns and which transfers reach the disk. The cache classes derive from
// the buffer manager and override its file hooks: reads and writes enter through the base class,
// and misses, write-backs and size queries come back out through the overrides. Blocks are
// numbered from 1, so block n starts at byte (n - 1) * 4096. Written bytes stay in memory until a
// flush or a need for room, which is why many tests compare the disk after Flush.
constexpr int32_t kBlock = 4096;

// The defaulted comparison lets a test check a whole log against a list, including the order and
// the merging of transfers.
struct TTransfer {
  int64_t Offset;
  int32_t Count;
  bool operator==(const TTransfer&) const = default;
};

// The disk: bytes, a log of reads and writes, and a read to fail (write
// faults come from the fault-injecting file manager, see TFaultCache).
struct TFakeDisk {
  std::vector<uint8_t> Data;
  std::vector<TTransfer> Reads;
  std::vector<TTransfer> Writes;
  // Counts down by one per read: 1 fails the next read, 0 fails none. It is back at 0 after the
  // failure, so later reads succeed.
  int32_t FailReadNumber = 0;  // the n-th read from now returns -1

  int32_t Read(int64_t Offset, int32_t Count, void* Buffer) {
    // Logged before the fault check, so a failed read shows in the log as well.
    Reads.push_back({Offset, Count});
    if (FailReadNumber > 0 && --FailReadNumber == 0) return -1;
    // A read at or past the end yields 0 bytes, not an error.
    if (Offset < 0 || Offset >= int64_t(Data.size())) return 0;
    // Short at the end of the data: with 10000 bytes, 4096 asked for at offset 8192 give 1808.
    int32_t n = int32_t(std::min<int64_t>(Count, int64_t(Data.size()) - Offset));
    std::memcpy(Buffer, Data.data() + Offset, size_t(n));
    return n;
  }
  int32_t Write(int64_t Offset, int32_t Count, const void* Buffer) {
    // A write past the end fills the gap with zeros, because resize zeroes the bytes it adds.
    if (int64_t(Data.size()) < Offset + Count) Data.resize(size_t(Offset + Count));
    std::memcpy(Data.data() + Offset, Buffer, size_t(Count));
    Writes.push_back({Offset, Count});
    return Count;
  }
};

class TTestCache : public TZQBFileBufferManager {
 public:
  TTestCache(TFakeDisk& Disk, int64_t MaxBufferSize) : FDisk(Disk), FMaxBufferSize(MaxBufferSize) {
    // Called from this constructor and not from the base class's, so that virtual calls reach the
    // overrides below, with FDisk and FMaxBufferSize already set.
    Initialize();
  }
  // A fixed name that no disk access uses; tests look for it in error messages and in the
  // statistics.
  std::u16string GetFileName() override { return u"C:\\DB\\T.ZQBTbl"; }
  int64_t GetFileSize() override { return int64_t(FDisk.Data.size()); }
  using TZQBFileBufferManager::ReadFile;
  using TZQBFileBufferManager::WriteFile;
  int32_t ReadFile(int64_t Offset, int32_t Count, void* Buffer) override {
    return FDisk.Read(Offset, Count, Buffer);
  }
  int32_t WriteFile(int64_t Offset, int32_t Count, const void* Buffer) override {
    return FDisk.Write(Offset, Count, Buffer);
  }
  int32_t GetBufferSize() override { return kBlock; }
  int64_t GetMaxBufferSize() override { return FMaxBufferSize; }
  int32_t GetBufferFlushAge() override { return 120; }
  bool GetBufferFlushDisk() override { return false; }

 private:
  // Held by reference, so the disk must outlive the cache: tests declare it first, and read its
  // bytes and logs directly.
  TFakeDisk& FDisk;
  int64_t FMaxBufferSize;
};

// A cache over a file of the fault-injecting file manager: the disk faults
// of the tests come from there.
const std::u16string kFaultFile = u"/db/T.ZQBTbl";

class TFaultCache : public TZQBFileBufferManager {
 public:
  // Opens the file if the test stored one beforehand, otherwise starts with a new one. The file
  // manager stays with the test, which uses it to set faults and to read the resulting bytes.
  TFaultCache(TZQBFaultFileManager& Files, int64_t MaxBufferSize)
      : FStream(Files.Exists(kFaultFile) ? Files.OpenFile(kFaultFile, {})
                                         : Files.CreateFile(kFaultFile, {})),
        FMaxBufferSize(MaxBufferSize) {
    Initialize();
  }
  std::u16string GetFileName() override { return u"C:\\DB\\T.ZQBTbl"; }
  int64_t GetFileSize() override { return FStream->Size(); }
  using TZQBFileBufferManager::ReadFile;
  using TZQBFileBufferManager::WriteFile;
  int32_t ReadFile(int64_t Offset, int32_t Count, void* Buffer) override {
    // Goes to the stream's file object with an explicit offset, so no stream position is involved.
    return FStream->FileObject()->Read(Offset, Count, Buffer);
  }
  int32_t WriteFile(int64_t Offset, int32_t Count, const void* Buffer) override {
    return FStream->FileObject()->Write(Offset, Count, Buffer);
  }
  int32_t GetBufferSize() override { return kBlock; }
  int64_t GetMaxBufferSize() override { return FMaxBufferSize; }
  int32_t GetBufferFlushAge() override { return 120; }
  bool GetBufferFlushDisk() override { return false; }

 private:
  std::unique_ptr<TZQBFileStream> FStream;
  int64_t FMaxBufferSize;
};

// The i / kBlock term keeps neighbouring blocks different. Without it they would be equal: 4096 *
// 7 = 28672 = 112 * 256, so the byte pattern would start over at each block boundary. With it,
// each byte is one higher (modulo 256) than the same byte of the block before, and a block stored
// in the wrong place shows.
std::vector<uint8_t> Pattern(size_t Count, uint8_t Seed) {
  std::vector<uint8_t> v(Count);
  for (size_t i = 0; i < Count; ++i) v[i] = uint8_t(Seed + i * 7 + i / kBlock);
  return v;
}

std::vector<uint8_t> ReadAll(TZQBFileBufferManager& Cache) {
  std::vector<uint8_t> v(size_t(Cache.FileSize()));
  // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_EQ(Cache.Read(0, int32_t(v.size()), v.data()), int32_t(v.size()));
  return v;
}

}  // namespace

TEST(BlockCache, TenBytesIntoAnEmptyFile) {
  TFakeDisk disk;
  TTestCache cache(disk, 8388608);
  EXPECT_EQ(cache.NextNumber(), 1);
  EXPECT_EQ(cache.MaxNumberWritten(), 0);
  auto bytes = Pattern(10, 1);
  EXPECT_EQ(cache.Write(0, 10, bytes.data()), 10);
  ASSERT_NE(cache.FindBuffer(1), nullptr);
  EXPECT_EQ(cache.FindBuffer(1)->BufferStreamUsed(), 10);
  EXPECT_EQ(cache.FileSize(), 10);
  EXPECT_TRUE(cache.Flush());
  // The transfer is as long as the used part of the block, 10 bytes, not the whole 4096.
  EXPECT_EQ(disk.Writes, (std::vector<TTransfer>{{0, 10}}));
  EXPECT_EQ(disk.Data, bytes);
  // Nothing is modified any more, so the second flush reports that it wrote nothing.
  EXPECT_FALSE(cache.Flush());
}

TEST(BlockCache, WriteBeyondTheEndLeavesTheGapToTheDisk) {
  // A two-block cache full of clean blocks of other bytes, so that the
  // block of a write beyond the end reuses an object.
  TFakeDisk disk;
  // Filled with 0xAA so that bytes left over in a reused block object would show up where zeros
  // are expected.
  disk.Data.assign(2 * kBlock, 0xAA);
  TTestCache cache(disk, 2 * kBlock);
  std::vector<uint8_t> two(2 * kBlock);
  ASSERT_EQ(cache.Read(0, 2 * kBlock, two.data()), 2 * kBlock);
  ASSERT_EQ(cache.BufferCount(), 2);

  auto ten = Pattern(10, 3);
  EXPECT_EQ(cache.Write(4 * kBlock, 10, ten.data()), 10);
  EXPECT_EQ(cache.FileSize(), 4 * kBlock + 10);
  // Byte 16384 is the first of block 5, so the next new block would be 6, although blocks 3 and 4
  // were never created.
  EXPECT_EQ(cache.NextNumber(), 6);
  EXPECT_EQ(cache.FindBuffer(3), nullptr);  // the gap holds no blocks
  EXPECT_EQ(cache.FindBuffer(4), nullptr);
  ASSERT_NE(cache.FindBuffer(5), nullptr);
  EXPECT_TRUE(cache.FindBuffer(5)->Modified());
  EXPECT_EQ(cache.BufferCount(), 2);  // 5 replaced 1
  EXPECT_EQ(cache.WriteBufferCount(), 1);
  // The gap reads as zeros, from neither the cache nor the disk.
  std::vector<uint8_t> gap(2 * kBlock + 10, 0xEE);
  ASSERT_EQ(cache.Read(2 * kBlock, 2 * kBlock + 10, gap.data()), 2 * kBlock + 10);
  EXPECT_EQ(std::vector<uint8_t>(gap.begin(), gap.begin() + 2 * kBlock),
            std::vector<uint8_t>(2 * kBlock, 0));
  EXPECT_EQ(std::vector<uint8_t>(gap.begin() + 2 * kBlock, gap.end()), ten);
  // A write into the gap starts from those zeros.
  auto five = Pattern(5, 9);
  // Byte 12288 + 100 lies in block 4, inside the gap: the rest of that block must come out as
  // zeros, not as old buffer contents.
  EXPECT_EQ(cache.Write(3 * kBlock + 100, 5, five.data()), 5);
  EXPECT_TRUE(cache.Flush());
  std::vector<uint8_t> expected(4 * kBlock + 10, 0);
  std::fill(expected.begin(), expected.begin() + 2 * kBlock, 0xAA);
  std::copy(five.begin(), five.end(), expected.begin() + 3 * kBlock + 100);
  std::copy(ten.begin(), ten.end(), expected.begin() + 4 * kBlock);
  EXPECT_EQ(disk.Data, expected);
  // Reads five blocks through a cache of two, so most of them have to come back from the disk.
  EXPECT_EQ(ReadAll(cache), expected);
#ifndef NDEBUG
  EXPECT_TRUE(cache.CheckInvariants());
#endif

  // The flush writes the new block alone and leaves the gap to the disk.
  auto tenAt = Pattern(10, 3);
  TFakeDisk disk2;
  TTestCache cache2(disk2, 8388608);
  EXPECT_EQ(cache2.Write(3 * kBlock, 10, tenAt.data()), 10);
  EXPECT_EQ(cache2.FileSize(), 12298);
  for (int32_t n = 1; n <= 3; ++n) EXPECT_EQ(cache2.FindBuffer(n), nullptr);
  cache2.Flush();
  EXPECT_EQ(disk2.Writes, (std::vector<TTransfer>{{12288, 10}}));
  // The highest block number written, not a count: block 4 is the one block that went out.
  EXPECT_EQ(cache2.MaxNumberWritten(), 4);
}

namespace {

// A disk that keeps only the bytes written to it (reads of anything else give
// zeros), for files far larger than the test's memory.
class TSparseCache : public TZQBFileBufferManager {
 public:
  TSparseCache() { Initialize(); }
  // Keyed by the file offset of each run. A run written again at the same offset replaces the one
  // stored there.
  std::map<int64_t, std::vector<uint8_t>> Written;
  int64_t DiskSize = 0;
  std::vector<TTransfer> Writes;

  std::u16string GetFileName() override { return u"C:\\DB\\Sparse.ZQBTbl"; }
  int64_t GetFileSize() override { return DiskSize; }
  using TZQBFileBufferManager::ReadFile;
  using TZQBFileBufferManager::WriteFile;
  int32_t ReadFile(int64_t Offset, int32_t Count, void* Buffer) override {
    // The clamp gives 0 for a read past the end and a short count for one that crosses it.
    const int32_t n = int32_t(std::clamp<int64_t>(DiskSize - Offset, 0, Count));
    auto* out = static_cast<uint8_t*>(Buffer);
    std::memset(out, 0, size_t(n));
    // A run written back is at most 16 MiB and a block.
    for (auto it = Written.lower_bound(Offset - ZQBMaxWriteRunSize - kBlock);
         it != Written.end() && it->first < Offset + n; ++it) {
      const auto& [at, bytes] = *it;
      // Copies the overlap of the stored run with the request. For a run of 8192 bytes at 0 and a
      // read of 4096 at 4096, from is 4096 and to is 8192: the second half of the run lands at the
      // start of the buffer.
      const int64_t from = std::max(at, Offset);
      const int64_t to = std::min(at + int64_t(bytes.size()), Offset + n);
      if (from < to)
        std::memcpy(out + (from - Offset), bytes.data() + (from - at), size_t(to - from));
    }
    return n;
  }
  int32_t WriteFile(int64_t Offset, int32_t Count, const void* Buffer) override {
    auto* in = static_cast<const uint8_t*>(Buffer);
    Written[Offset] = std::vector<uint8_t>(in, in + Count);
    Writes.push_back({Offset, Count});
    // The size only grows: a write inside the file leaves it as it is.
    DiskSize = std::max(DiskSize, Offset + Count);
    return Count;
  }
  int32_t GetBufferSize() override { return kBlock; }
  int64_t GetMaxBufferSize() override { return 8388608; }
  int32_t GetBufferFlushAge() override { return 120; }
  bool GetBufferFlushDisk() override { return false; }
};

}  // namespace

TEST(BlockCache, SparseWritesStayWithinTheCachesMemory) {
  TSparseCache cache;
  const int64_t far = int64_t(256) << 20;
  const uint8_t one = 0x5A;
  ASSERT_EQ(cache.Write(far, 1, &one), 1);
  EXPECT_EQ(cache.FileSize(), far + 1);
  // The 65536 blocks of the gap before this byte take no memory.
  EXPECT_EQ(cache.BufferCount(), 1);
  TZQBIOStatistics s;
  cache.GetStatistics(s);
  EXPECT_EQ(s.TotalAllocated, kBlock);
  // Dirty memory is counted in whole blocks, although one byte changed and the flush below writes
  // just that byte.
  EXPECT_EQ(s.TotalDirty, kBlock);
  EXPECT_TRUE(cache.Flush());
  EXPECT_EQ(cache.Writes, (std::vector<TTransfer>{{far, 1}}));
  cache.GetStatistics(s);
  EXPECT_EQ(s.TotalDirty, 0);

  // One byte every 64 KiB across the gap: 4096 blocks, twice what the cache
  // holds. Dirty blocks are written back as room is needed, never kept all.
  for (int64_t at = 100; at < far; at += 65536) {
    // Values run from 1 to 251, never 0, so a lost write cannot pass for the zeros of the gap.
    const uint8_t b = uint8_t(at / 65536 % 251 + 1);
    ASSERT_EQ(cache.Write(at, 1, &b), 1);
    ASSERT_LE(cache.BufferCount(), cache.MaxBufferCount());
  }
  cache.GetStatistics(s);
  EXPECT_LE(s.TotalAllocated, s.MaxSize);
#ifndef NDEBUG
  EXPECT_TRUE(cache.CheckInvariants());
#endif
  cache.Flush();
  std::vector<uint8_t> block(kBlock, 0xEE);
  ASSERT_EQ(cache.Read(far / 2, kBlock, block.data()), kBlock);
  std::vector<uint8_t> expected(kBlock, 0);
  // For the block at 128 MiB the quotient is 2048, and 2048 % 251 + 1 = 41. The byte is at index
  // 100 because the loop started at 100 and moved in whole multiples of the block size.
  expected[100] = uint8_t(far / 2 / 65536 % 251 + 1);
  EXPECT_EQ(block, expected);
  uint8_t last = 0;
  ASSERT_EQ(cache.Read(far, 1, &last), 1);
  EXPECT_EQ(last, one);
  EXPECT_LE(cache.BufferCount(), cache.MaxBufferCount());
}

// Replacement takes the least recently used block that is neither held nor
// modified; modified blocks are passed over without being written.
TEST(BlockCache, ReplacementTakesTheLeastRecentlyUsedCleanBlock) {
  TFakeDisk disk;
  disk.Data = Pattern(8 * kBlock, 4);
  TTestCache cache(disk, 4 * kBlock);
  std::vector<uint8_t> block(kBlock, 0x33);
  ASSERT_EQ(cache.Write(0, kBlock, block.data()), kBlock);  // 1: modified, the oldest
  // One byte is enough to load a whole block. From the oldest, the order is now 1, 2, 3, 4.
  for (int32_t n : {2, 3, 4}) ASSERT_EQ(cache.Read(int64_t(n - 1) * kBlock, 1, block.data()), 1);
  ASSERT_EQ(cache.Read(4 * kBlock, 1, block.data()), 1);  // 5 needs room
  EXPECT_NE(cache.FindBuffer(1), nullptr);
  // Block 1 is older but modified, so the oldest clean block, 2, had to go.
  EXPECT_EQ(cache.FindBuffer(2), nullptr);
  EXPECT_TRUE(disk.Writes.empty());
  // This moves 3 ahead of 4 and 5, which leaves 4 as the oldest clean block for the next
  // replacement.
  ASSERT_EQ(cache.Read(2 * kBlock, 1, block.data()), 1);  // 3 used again
  ASSERT_EQ(cache.Read(5 * kBlock, 1, block.data()), 1);  // 6 replaces 4
  EXPECT_EQ(cache.FindBuffer(4), nullptr);
  EXPECT_NE(cache.FindBuffer(3), nullptr);
  EXPECT_EQ(cache.BufferCount(), 4);
  ASSERT_NE(cache.LastBuffer(), nullptr);
  // Blocks 3 and 6 were both used after 5. Block 1 is older still, but as a modified block it is
  // not the one found at the end.
  EXPECT_EQ(cache.LastBuffer()->Number(), 5);
#ifndef NDEBUG
  EXPECT_TRUE(cache.CheckInvariants());
#endif
}

// A write that replaces whole blocks does not read them from the disk; one
// that changes part of a block does.
TEST(BlockCache, WholeBlockOverwritesReadNothing) {
  TFakeDisk disk;
  disk.Data = Pattern(2 * kBlock + 100, 1);
  TTestCache cache(disk, 8388608);
  auto whole = Pattern(2 * kBlock, 5);
  // Block 3 has 100 bytes on disk and all of them are replaced, so it needs no read either; the
  // file grows from 8292 to 12288 bytes.
  ASSERT_EQ(cache.Write(kBlock, 2 * kBlock, whole.data()), 2 * kBlock);  // 2 and the last, 3
  EXPECT_TRUE(disk.Reads.empty());
  EXPECT_EQ(cache.FileSize(), 3 * kBlock);
  auto part = Pattern(10, 7);
  ASSERT_EQ(cache.Write(5, 10, part.data()), 10);
  EXPECT_EQ(disk.Reads, (std::vector<TTransfer>{{0, kBlock}}));
  // The disk still holds the old bytes here, as nothing has been flushed, so its copy can serve as
  // the starting point for the model.
  std::vector<uint8_t> expected = disk.Data;
  expected.resize(3 * kBlock);
  std::copy(whole.begin(), whole.end(), expected.begin() + kBlock);
  std::copy(part.begin(), part.end(), expected.begin() + 5);
  EXPECT_TRUE(cache.Flush());
  EXPECT_EQ(disk.Data, expected);
  TZQBIOStatistics s;
  cache.GetStatistics(s);
  // Three blocks were asked for: block 1 had to be read and is the miss, while the two overwritten
  // whole count as hits.
  EXPECT_EQ(s.Hits, 2);
  EXPECT_EQ(s.Misses, 1);
#ifndef NDEBUG
  EXPECT_TRUE(cache.CheckInvariants());
#endif
}

TEST(BlockCache, ReadsAreClippedToTheFileSize) {
  TFakeDisk disk;
  disk.Data = Pattern(10000, 5);
  TTestCache cache(disk, 8388608);
  // 10000 bytes are two full blocks and 1808 bytes of a third. Both numbers are known from the
  // file's size before any block is read.
  EXPECT_EQ(cache.NextNumber(), 4);
  EXPECT_EQ(cache.MaxNumberWritten(), 3);
  std::vector<uint8_t> out(200);
  EXPECT_EQ(cache.Read(9900, 200, out.data()), 100);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 100, disk.Data.begin() + 9900));
  // Reading at the end or beyond it returns 0 and raises nothing.
  EXPECT_EQ(cache.Read(10000, 10, out.data()), 0);
  EXPECT_EQ(cache.Read(20000, 10, out.data()), 0);
  EXPECT_EQ(cache.FindBuffer(3)->BufferStreamUsed(), 10000 - 2 * kBlock);
}

TEST(BlockCache, SettingsAndStatisticsAfterInitialize) {
  TFakeDisk disk;
  TTestCache cache(disk, 8388608);
  // 8388608 / 4096 = 2048 blocks.
  EXPECT_EQ(cache.MaxBufferCount(), 2048);
  EXPECT_EQ(cache.MaxReadAheadBuffers(), 512);
  EXPECT_EQ(cache.BufferName(), u"file block");
  TZQBIOStatistics s;
  cache.GetStatistics(s);
  EXPECT_EQ(s.FileName, u"C:\\DB\\T.ZQBTbl");
  EXPECT_EQ(s.BlockSize, 4096);
  EXPECT_EQ(s.MaxSize, 4096 * 2048);
  // One sum checks all the counters: they start at zero and count upwards, so it is 0 just when
  // each of them is.
  EXPECT_EQ(
      s.Hits + s.Misses + s.Reads + s.Writes + s.TotalAllocated + s.TotalDirty + s.TotalFlushes, 0);
}

TEST(BlockCache, ReadAheadFetchesTheSpanInOneDiskRead) {
  TFakeDisk disk;
  disk.Data = Pattern(10 * kBlock + 100, 9);
  TTestCache cache(disk, 8388608);
  std::vector<uint8_t> out(3 * kBlock);
  ASSERT_EQ(cache.Read(kBlock, 3 * kBlock, out.data()), 3 * kBlock);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), disk.Data.begin() + kBlock));
  EXPECT_EQ(disk.Reads, (std::vector<TTransfer>{{kBlock, 3 * kBlock}}));
  // Never past the last block on disk, which is partly filled.
  std::vector<uint8_t> tail(2 * kBlock);
  // Asks for 8192 bytes from block 10 on, but block 11 holds only 100, so 4196 come back.
  ASSERT_EQ(cache.Read(9 * kBlock, 2 * kBlock, tail.data()), kBlock + 100);
  EXPECT_EQ(disk.Reads.back(), (TTransfer{9 * kBlock, kBlock + 100}));
  TZQBIOStatistics s;
  cache.GetStatistics(s);
  // One miss for each disk read; the blocks that came in with the same read are hits, 2 of the
  // first span and 1 of the second.
  EXPECT_EQ(s.Misses, 2);
  EXPECT_EQ(s.Hits, 3);
  EXPECT_EQ(s.Reads, 2);
  EXPECT_EQ(s.BytesRead, 4 * kBlock + 100);
  // The ratio is in hundredths of a percent: 3 hits of 5 are 60 %, or 6000.
  EXPECT_EQ(s.HitRatio, 6000);
  // The last block takes a full 4096 bytes of memory although 100 of them are used.
  EXPECT_EQ(s.TotalAllocated, 5 * kBlock);
}

TEST(BlockCache, WriteBackIsSortedAndMergesConsecutiveBlocks) {
  TFakeDisk disk;
  disk.Data = Pattern(10 * kBlock, 2);
  TTestCache cache(disk, 8388608);
  auto expected = disk.Data;
  // Out of order on purpose: the flush has to sort them into 1 to 3, which go out as one run, then
  // 7 and 9 alone.
  for (int32_t n : {7, 2, 3, 9, 1}) {
    auto block = Pattern(kBlock, uint8_t(n * 31));
    ASSERT_EQ(cache.Write(int64_t(n - 1) * kBlock, kBlock, block.data()), kBlock);
    std::copy(block.begin(), block.end(), expected.begin() + int64_t(n - 1) * kBlock);
  }
  EXPECT_EQ(cache.WriteBufferCount(), 5);
  EXPECT_TRUE(cache.Flush());
  EXPECT_EQ(disk.Writes,
            (std::vector<TTransfer>{{0, 3 * kBlock}, {6 * kBlock, kBlock}, {8 * kBlock, kBlock}}));
  EXPECT_EQ(disk.Data, expected);
  EXPECT_EQ(cache.WriteBufferCount(), 0);
  // A high-water mark, which the flush does not reset.
  EXPECT_EQ(cache.MaxWriteBufferCount(), 5);
}

TEST(BlockCache, FiveThousandDirtyBlocksGoOutInTwoRuns) {
  TFakeDisk disk;
  TTestCache cache(disk, int64_t(5000) * kBlock);
  auto bytes = Pattern(size_t(5000) * kBlock, 4);
  ASSERT_EQ(cache.Write(0, int32_t(bytes.size()), bytes.data()), int32_t(bytes.size()));
  EXPECT_EQ(cache.WriteBufferCount(), 5000);
  EXPECT_TRUE(cache.Flush());
  // A run ends one block past 16 MiB: 16777216 + 4096 = 16781312 bytes, or 4097 blocks. The other
  // 903 blocks make up the second run.
  EXPECT_EQ(disk.Writes, (std::vector<TTransfer>{{0, 16781312}, {16781312, 3698688}}));
  EXPECT_EQ(disk.Data, bytes);
}

TEST(BlockCache, FullCacheFlushesThenReplacesAndGrowsWhenAllInUse) {
  TFakeDisk disk;
  TTestCache cache(disk, 4 * kBlock);
  auto bytes = Pattern(4 * kBlock, 6);
  cache.Write(0, 4 * kBlock, bytes.data());
  EXPECT_EQ(cache.BufferCount(), 4);
  EXPECT_TRUE(disk.Writes.empty());
  auto more = Pattern(kBlock, 8);
  cache.Write(4 * kBlock, kBlock, more.data());  // needs a fifth block
  // With all four blocks modified there was none to replace, so the cache wrote them out in one
  // run and then reused the oldest.
  EXPECT_EQ(disk.Writes, (std::vector<TTransfer>{{0, 4 * kBlock}}));
  EXPECT_EQ(cache.BufferCount(), 4);
  EXPECT_EQ(cache.FindBuffer(1), nullptr);  // the least recently used went

  // Every block held: the cache grows instead of failing.
  std::vector<TZQBFileBuffer*> held;
  // A block got with GetBuffer stays in use until PutBuffer gives it back, and a block in use
  // cannot be replaced.
  for (int32_t n = 2; n <= 5; ++n) held.push_back(cache.GetBuffer(n, false, false, 1));
  TZQBFileBuffer* extra = cache.GetBuffer(1, false, false, 1);
  EXPECT_EQ(cache.BufferCount(), 5);
  // Each GetBuffer needs its PutBuffer before the flush below, which would otherwise leave a held
  // block out.
  cache.PutBuffer(extra);
  for (auto* b : held) cache.PutBuffer(b);
#ifndef NDEBUG
  EXPECT_TRUE(cache.CheckInvariants());
#endif
  cache.Flush();
  bytes.insert(bytes.end(), more.begin(), more.end());
  EXPECT_EQ(disk.Data, bytes);
}

TEST(BlockCache, FlushKeepsBlocksInUse) {
  TFakeDisk disk;
  TTestCache cache(disk, 8388608);
  auto bytes = Pattern(3 * kBlock, 1);
  cache.Write(0, 3 * kBlock, bytes.data());
  TZQBFileBuffer* held = cache.GetBuffer(2, false, false, 1);
  EXPECT_TRUE(cache.Flush());
  // The held block 2 splits what would have been one run into two, and stays modified and queued.
  EXPECT_EQ(disk.Writes, (std::vector<TTransfer>{{0, kBlock}, {2 * kBlock, kBlock}}));
  EXPECT_EQ(cache.WriteBufferCount(), 1);
  // With this behavior a flush that meets a block in use raises error 601, where the flush above
  // passed over it.
  cache.SetWriteBehavior(wbNormal);
  try {
    cache.Flush();
    // Reached only if the call did not throw, which makes a missing error fail the test.
    FAIL();
  } catch (const EZQBException& e) {
    EXPECT_EQ(e.ErrorCode(), 601);
    EXPECT_EQ(e.ErrorMsg(),
              u"The file C:\\DB\\T.ZQBTbl is corrupt (Attempted to flush a file block from the "
              u"cache while it "
              u"is in use)");
  }
  cache.PutBuffer(held);
  // Once released, the block that was passed over goes out and the disk is complete.
  EXPECT_TRUE(cache.Flush());
  EXPECT_EQ(disk.Data, bytes);
}

TEST(BlockCache, ErrorsForBadNumbersAndShortReads) {
  TFakeDisk disk;
  disk.Data = Pattern(2 * kBlock, 1);
  TTestCache cache(disk, 8388608);
  try {
    // Block numbers start at 1, so 0 is refused before any disk read.
    cache.GetBuffer(0, false, false, 1);
    FAIL();
  } catch (const EZQBException& e) {
    EXPECT_EQ(e.ErrorMsg(),
              u"The file C:\\DB\\T.ZQBTbl is corrupt (Invalid file block number specified for "
              u"retrieval from cache)");
  }
  // Both blocks are fetched by one disk read, so failing the next read fails the whole request;
  // hence the 8192 in the message.
  disk.FailReadNumber = 1;
  std::vector<uint8_t> out(2 * kBlock);
  try {
    cache.Read(0, 2 * kBlock, out.data());
    FAIL();
  } catch (const EZQBException& e) {
    EXPECT_EQ(e.ErrorMsg(),
              u"The file C:\\DB\\T.ZQBTbl is corrupt (Error reading file blocks into cache - Size: "
              u"8192 Offset: 0 "
              u"Requested: 8192 Actual: -1)");
  }
  // After the failure no block is left in the cache and the staged read range is empty, so a later
  // read cannot pick up bytes that never arrived.
  EXPECT_EQ(cache.BufferCount(), 0);
  EXPECT_EQ(cache.ReadBufferStart(), 0);
  EXPECT_EQ(cache.ReadBufferEnd(), 0);
}

// A failed disk write keeps the failed run and the rest modified and queued.
TEST(BlockCache, FailedWriteLosesNothing) {
  TZQBFaultFileManager files;
  // Stored before the cache is built, so its constructor finds the file and opens it.
  files.Store(kFaultFile, Pattern(10 * kBlock, 2));
  TFaultCache cache(files, 8388608);
  auto expected = files.Bytes(kFaultFile);
  for (int32_t n : {1, 2, 5, 8, 9}) {
    auto block = Pattern(kBlock, uint8_t(n * 13));
    cache.Write(int64_t(n - 1) * kBlock, kBlock, block.data());
    std::copy(block.begin(), block.end(), expected.begin() + int64_t(n - 1) * kBlock);
  }
  files.FailAt(fkWrite, 2);  // runs [1,2] ok, [5] fails, [8,9] not tried
  try {
    cache.Flush();
    FAIL();
  } catch (const EZQBException& e) {
    EXPECT_EQ(e.ErrorCode(), 601);
    EXPECT_EQ(e.ErrorMsg(),
              u"The file C:\\DB\\T.ZQBTbl is corrupt (Error flushing file blocks from cache to "
              u"disk - Offset: 16384 "
              u"Requested: 4096 Actual: -1)");
  }
  // The run of 1 and 2 was written and is clean. Block 5 and the untried 8 and 9 stay queued, and
  // the message names block 5: (5 - 1) * 4096 = 16384.
  EXPECT_EQ(cache.WriteBufferCount(), 3);
  for (int32_t n : {5, 8, 9}) EXPECT_TRUE(cache.FindBuffer(n)->Modified());
  EXPECT_FALSE(cache.FindBuffer(1)->Modified());
  // The file still reads correctly after the failure, because the blocks not yet written are
  // served from memory.
  EXPECT_EQ(ReadAll(cache), expected);
  EXPECT_TRUE(cache.Flush());
  EXPECT_EQ(files.Bytes(kFaultFile), expected);
}

TEST(BlockCache, DiskFullLosesNothing) {
  TZQBFaultFileManager files;
  // Less than the four blocks the cache can hold, so the shortage shows at the write-back and not
  // at the first write.
  files.SetCapacity(3 * kBlock + 100);
  TFaultCache cache(files, 4 * kBlock);
  auto bytes = Pattern(6 * kBlock, 7);
  cache.Write(0, 4 * kBlock, bytes.data());
  // The fifth block needs room: the write-back meets the full disk.
  EXPECT_THROW(cache.Write(4 * kBlock, 2 * kBlock, bytes.data() + 4 * kBlock), EZQBException);
  // The four blocks form one run that does not fit on the disk, so all of them stay modified.
  EXPECT_EQ(cache.WriteBufferCount(), 4);
  std::vector<uint8_t> first(4 * kBlock);
  ASSERT_EQ(cache.Read(0, 4 * kBlock, first.data()), 4 * kBlock);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), bytes.begin()));
  files.SetCapacity(-1);  // room again: the caller retries
  ASSERT_EQ(cache.Write(4 * kBlock, 2 * kBlock, bytes.data() + 4 * kBlock), 2 * kBlock);
  cache.Flush();
  EXPECT_EQ(files.Bytes(kFaultFile), bytes);
}

// Fail the n-th disk write of a busy small cache; the caller retries the
// operation that raised. The disk ends equal to the model.
TEST(BlockCache, FaultInjectionAtEveryWrite) {
  // Moves the fault from the first disk write to the twelfth, with a new file and a new cache each
  // time.
  for (int32_t failAt = 1; failAt <= 12; ++failAt) {
    TZQBFaultFileManager files;
    TFaultCache cache(files, 4 * kBlock);
    std::vector<uint8_t> model;
    // Seeded with failAt, so a failing case can be repeated exactly while each fault position gets
    // its own sequence of writes.
    std::mt19937 random{uint32_t(failAt)};
    files.FailAt(fkWrite, failAt);
    int32_t failures = 0;
    // Runs Action; after a failure (error 601) the caller tries once more.
    auto retried = [&](const std::function<void()>& Action) {
      try {
        Action();
      } catch (const EZQBException& e) {
        EXPECT_EQ(e.ErrorCode(), 601);
        ++failures;
        // Not guarded: a second failure would escape and fail the test. Repeating is harmless
        // because each action writes the same bytes to the same place, reads or flushes.
        Action();
      }
    };
    for (int32_t step = 0; step < 40; ++step) {
      // Offsets reach 49151 and counts 12288, so the file can span 15 blocks against a cache of 4,
      // and blocks are written back for room all the time.
      int64_t offset = int64_t(random() % (12 * kBlock));
      int32_t count = int32_t(1 + random() % (3 * kBlock));
      auto bytes = Pattern(size_t(count), uint8_t(step));
      retried([&] { ASSERT_EQ(cache.Write(offset, count, bytes.data()), count); });
      // The zeros added here stand for the gap that a write past the end leaves.
      if (model.size() < size_t(offset + count)) model.resize(size_t(offset + count));
      std::copy(bytes.begin(), bytes.end(), model.begin() + offset);
      ASSERT_EQ(cache.FileSize(), int64_t(model.size()));
#ifndef NDEBUG
      ASSERT_TRUE(cache.CheckInvariants());
#endif
    }
    // Reading can write to the disk as well, when modified blocks must make room, so the fault may
    // strike here.
    retried([&] { EXPECT_EQ(ReadAll(cache), model) << failAt; });
    retried([&] { cache.Flush(); });
    // Exactly one failure also proves that the run got as far as the chosen write; otherwise the
    // test would pass without any fault.
    EXPECT_EQ(failures, 1) << failAt;
    EXPECT_EQ(files.Bytes(kFaultFile), model) << failAt;
    cache.UpdateFileSize();  // from the disk alone
    EXPECT_EQ(ReadAll(cache), model) << failAt;
  }
}

// A block written out (to make room) during a read-ahead over it, and then
// replaced, is not loaded from the bytes staged before that write.
TEST(BlockCache, ReadAheadDoesNotReloadBlocksItWroteOut) {
  TFakeDisk disk;
  // Old bytes are 0x11 and new ones 0x77, so it is plain from which copy a block was loaded.
  disk.Data.assign(8 * kBlock, 0x11);
  TTestCache cache(disk, 4 * kBlock);
  std::vector<uint8_t> fresh(kBlock, 0x77);
  for (int32_t n : {3, 5, 6, 7}) cache.Write(int64_t(n - 1) * kBlock, kBlock, fresh.data());
  ASSERT_EQ(cache.BufferCount(), 4);  // full, every block modified; 3 is the oldest
  std::vector<uint8_t> out(4 * kBlock);
  // Blocks 1, 2 and 4 are missing, so the span is staged from the disk, where block 3 is still
  // old. Making room then writes block 3 out, and as the oldest it may be replaced before its turn
  // to be copied comes.
  ASSERT_EQ(cache.Read(0, 4 * kBlock, out.data()), 4 * kBlock);
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 2 * kBlock, out.begin() + 3 * kBlock), fresh);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + kBlock),
            std::vector<uint8_t>(kBlock, 0x11));
  std::vector<uint8_t> again(kBlock);
  // A second read checks what the cache kept or loads again, not just what the first call copied
  // out.
  ASSERT_EQ(cache.Read(2 * kBlock, kBlock, again.data()), kBlock);
  EXPECT_EQ(again, fresh);
  cache.Flush();
  cache.UpdateFileSize();
  EXPECT_EQ(std::vector<uint8_t>(disk.Data.begin() + 2 * kBlock, disk.Data.begin() + 3 * kBlock),
            fresh);
}

}  // namespace zqbblockcache_test
