// File I/O through the buffered file manager (block cache) against plain
// positional reads and writes of the platform layer, on one 4 MiB file with a
// warm page cache: sequential and random 4 KiB reads and writes. The default
// 8 MiB block cache holds the whole file once warm; the buffered writes pay
// their write-back inside the timing (a flush after every 1024 writes, one
// pass over the file), so both sides put the same bytes into the file.
// Expected: cached random reads at least as fast as pread, and sequential
// writes through the cache at least 80% of plain pwrite.
// BufferedWrite/*Uncached writes over 32 MiB, four times the block cache:
// every write then meets a block the cache does not hold and reads it from
// the file first (the cache loads a block before it changes it), which is
// the cost of blind overwrites of uncached data; shown for information.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/services/zqbosfilemgr.h"
#include "platform/zqbplfile.h"
#include "platform/zqbpltext.h"

namespace {

constexpr int32_t kBlock = 4096;
constexpr int64_t kReadFileSize = 4 << 20;
constexpr int64_t kWriteFileSize = 4 << 20;
constexpr int64_t kUncachedFileSize = 32 << 20;
constexpr int64_t kFlushEvery = 1024;

std::string BenchFileName(const char* Leaf) {
  return (std::filesystem::temp_directory_path() / (std::string("zqbbench_") + Leaf)).string();
}

// A file of Size bytes, read once so that the page cache holds it.
std::string PrepareFile(const char* Leaf, int64_t Size) {
  const std::string name = BenchFileName(Leaf);
  zqbpl::TPlFile f;
  f.Open(name, zqbpl::PL_FILE_CREATE);
  std::vector<char> block(kBlock, 'b');
  for (int64_t off = 0; off < Size; off += kBlock) f.Write(off, block.data(), kBlock);
  for (int64_t off = 0; off < Size; off += kBlock) f.Read(off, block.data(), kBlock);
  f.Close();
  return name;
}

// Block offsets in a fixed pseudo-random order (xorshift).
std::vector<int64_t> RandomOffsets(int64_t Size, size_t Count) {
  std::vector<int64_t> offsets(Count);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  const uint64_t blocks = uint64_t(Size / kBlock);
  for (auto& o : offsets) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    o = int64_t(x % blocks) * kBlock;
  }
  return offsets;
}

enum TPattern { Sequential, Random };

// The block offsets a pass visits over a file of Size bytes: in order, wrapping
// at the end, or from a fixed pseudo-random list.
class TOffsetWalk {
 public:
  TOffsetWalk(TPattern Pattern, int64_t Size)
      : FPattern(Pattern), FSize(Size), FOffsets(RandomOffsets(Size, 1 << 16)) {}

  int64_t Next() {
    if (FPattern == Random) return FOffsets[FIndex++ & (FOffsets.size() - 1)];
    const int64_t off = FSeq;
    FSeq = (FSeq + kBlock) % FSize;
    return off;
  }

 private:
  TPattern FPattern;
  int64_t FSize;
  std::vector<int64_t> FOffsets;
  size_t FIndex = 0;
  int64_t FSeq = 0;
};

void PlainRead(benchmark::State& State, TPattern Pattern) {
  const std::string name = PrepareFile("read.dat", kReadFileSize);
  zqbpl::TPlFile f;
  f.Open(name, 0);
  TOffsetWalk walk(Pattern, kReadFileSize);
  std::vector<char> buffer(kBlock);
  for (auto _ : State) {
    const int64_t off = walk.Next();
    benchmark::DoNotOptimize(f.Read(off, buffer.data(), kBlock));
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * kBlock);
}

void BufferedRead(benchmark::State& State, TPattern Pattern) {
  const std::string name = PrepareFile("read.dat", kReadFileSize);
  TZQBBufferedOSFileManager manager;
  manager.Initialize();
  auto stream = manager.OpenFile(zqbpl::Utf8ToUtf16(name), {});
  TZQBFile* file = stream->FileObject();
  TOffsetWalk walk(Pattern, kReadFileSize);
  std::vector<char> buffer(kBlock);
  // Warm the block cache.
  for (int64_t off = 0; off < kReadFileSize; off += kBlock) file->Read(off, kBlock, buffer.data());
  for (auto _ : State) {
    const int64_t off = walk.Next();
    stream->SetPosition(off);
    benchmark::DoNotOptimize(stream->Read(buffer.data(), kBlock));
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * kBlock);
}

void PlainWrite(benchmark::State& State, TPattern Pattern) {
  const std::string name = PrepareFile("write.dat", kWriteFileSize);
  zqbpl::TPlFile f;
  f.Open(name, 0);
  TOffsetWalk walk(Pattern, kWriteFileSize);
  std::vector<char> buffer(kBlock, 'w');
  for (auto _ : State) {
    const int64_t off = walk.Next();
    benchmark::DoNotOptimize(f.Write(off, buffer.data(), kBlock));
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * kBlock);
}

void BufferedWriteOver(benchmark::State& State, TPattern Pattern, int64_t Size, bool WarmCache) {
  const std::string name = PrepareFile("write.dat", Size);
  TZQBBufferedOSFileManager manager;
  manager.Initialize();
  auto stream = manager.OpenFile(zqbpl::Utf8ToUtf16(name), {});
  TZQBFile* file = stream->FileObject();
  TOffsetWalk walk(Pattern, Size);
  std::vector<char> buffer(kBlock, 'w');
  if (WarmCache) {
    for (int64_t off = 0; off < Size; off += kBlock) file->Read(off, kBlock, buffer.data());
  }
  int64_t n = 0;
  for (auto _ : State) {
    const int64_t off = walk.Next();
    stream->SetPosition(off);
    benchmark::DoNotOptimize(stream->Write(buffer.data(), kBlock));
    if (++n % kFlushEvery == 0) stream->Flush();
  }
  stream->Flush();
  State.SetBytesProcessed(int64_t(State.iterations()) * kBlock);
}

void BufferedWrite(benchmark::State& State, TPattern Pattern) {
  BufferedWriteOver(State, Pattern, kWriteFileSize, true);
}

void BufferedWriteUncached(benchmark::State& State, TPattern Pattern) {
  BufferedWriteOver(State, Pattern, kUncachedFileSize, false);
}

}  // namespace

BENCHMARK_CAPTURE(PlainRead, Sequential, Sequential);
BENCHMARK_CAPTURE(BufferedRead, Sequential, Sequential);
BENCHMARK_CAPTURE(PlainRead, Random, Random);
BENCHMARK_CAPTURE(BufferedRead, Random, Random);
BENCHMARK_CAPTURE(PlainWrite, Sequential, Sequential);
BENCHMARK_CAPTURE(BufferedWrite, Sequential, Sequential);
BENCHMARK_CAPTURE(PlainWrite, Random, Random);
BENCHMARK_CAPTURE(BufferedWrite, Random, Random);
BENCHMARK_CAPTURE(BufferedWriteUncached, SequentialUncached, Sequential);
