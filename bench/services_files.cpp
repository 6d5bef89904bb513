// File I/O through the buffered file manager (block cache) against plain
// positional reads and writes of the platform layer (the peer), with a warm
// page cache: sequential and random 4 KiB reads and writes over 4 MiB, blind
// sequential writes over 32 MiB (four times the block cache), and one byte
// written 256 MiB past the start of an empty file. The buffered writes pay
// their write-back inside the timing (a flush after every 1024 writes), so
// both sides put the same bytes into the file. Every benchmark makes its own
// file (a unique name under TMPDIR, removed afterwards), checks what it read
// or wrote on both sides; the ratios to the peers follow the table.
// Expected: cached reads at least as fast as pread, sequential writes through
// the cache at least 80% of plain pwrite, the sparse write about as fast as
// the peer's (no memory or time for the gap).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/zqbbenchpeers.h"
#include "engine/services/zqbosfilemgr.h"
#include "platform/zqbplenv.h"
#include "platform/zqbplfile.h"
#include "platform/zqbpltext.h"

namespace {

constexpr int32_t kBlock = 4096;
constexpr int64_t kFileSize = 4 << 20;
constexpr int64_t kUncachedFileSize = 32 << 20;
constexpr int64_t kSparseOffset = int64_t(256) << 20;
constexpr int64_t kFlushEvery = 1024;
constexpr char kOld = 'b';  // the bytes a prepared file holds
constexpr char kNew = 'w';  // the bytes the write benchmarks put there

// A file of this run alone (TMPDIR, process id, a sequence number), removed
// when the benchmark ends.
class TBenchFile {
 public:
  explicit TBenchFile(const char* Leaf) {
    static std::atomic<int> sequence{0};
    FName = (std::filesystem::temp_directory_path() /
             ("zqbbench_" + std::to_string(zqbpl::ProcessId()) + "_" + std::to_string(++sequence) +
              "_" + Leaf))
                .string();
  }
  ~TBenchFile() {
    std::error_code ec;
    std::filesystem::remove(FName, ec);
  }
  TBenchFile(const TBenchFile&) = delete;
  TBenchFile& operator=(const TBenchFile&) = delete;
  const std::string& Name() const { return FName; }

 private:
  std::string FName;
};

// Fills the file with Size bytes of kOld, each block starting with its own
// number's low byte, and reads it once so that the page cache holds it.
void PrepareFile(const std::string& Name, int64_t Size) {
  zqbpl::TPlFile f;
  f.Open(Name, zqbpl::PL_FILE_CREATE);
  std::vector<char> block(kBlock, kOld);
  for (int64_t off = 0; off < Size; off += kBlock) {
    block[0] = char(off / kBlock);
    f.Write(off, block.data(), kBlock);
  }
  for (int64_t off = 0; off < Size; off += kBlock) f.Read(off, block.data(), kBlock);
  f.Close();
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

// What a read of the block at Offset of a prepared file must give.
bool IsPreparedBlock(const char* Block, int64_t Offset) {
  return Block[0] == char(Offset / kBlock) && Block[1] == kOld && Block[kBlock - 1] == kOld;
}

// After Iterations writes of kNew blocks along Pattern: every block the walk
// visited holds kNew, every other the prepared bytes.
bool CheckWrittenFile(const std::string& Name, TPattern Pattern, int64_t Size, int64_t Iterations) {
  std::vector<bool> visited(size_t(Size / kBlock), false);
  TOffsetWalk walk(Pattern, Size);
  for (int64_t i = 0; i < Iterations && i < int64_t(1) << 20; ++i)
    visited[size_t(walk.Next() / kBlock)] = true;
  zqbpl::TPlFile f;
  f.Open(Name, 0);
  std::vector<char> block(kBlock);
  bool good = true;
  for (int64_t off = 0; off < Size && good; off += kBlock) {
    good = f.Read(off, block.data(), kBlock) == kBlock;
    const bool written = visited[size_t(off / kBlock)];
    good =
        good && (written ? std::all_of(block.begin(), block.end(), [](char c) { return c == kNew; })
                         : IsPreparedBlock(block.data(), off));
  }
  f.Close();
  return good;
}

// ---- reads ---------------------------------------------------------------------

void PlainRead(benchmark::State& State, TPattern Pattern) {
  TBenchFile file("read.dat");
  PrepareFile(file.Name(), kFileSize);
  zqbpl::TPlFile f;
  f.Open(file.Name(), 0);
  TOffsetWalk walk(Pattern, kFileSize);
  std::vector<char> buffer(kBlock);
  int64_t bad = 0;
  for (auto _ : State) {
    const int64_t off = walk.Next();
    bad += f.Read(off, buffer.data(), kBlock) != kBlock || !IsPreparedBlock(buffer.data(), off);
  }
  f.Close();
  if (bad != 0) State.SkipWithError("a read did not give the file's bytes");
  State.SetBytesProcessed(int64_t(State.iterations()) * kBlock);
}

void BufferedRead(benchmark::State& State, TPattern Pattern) {
  TBenchFile file("read.dat");
  PrepareFile(file.Name(), kFileSize);
  TZQBBufferedOSFileManager manager;
  manager.Initialize();
  auto stream = manager.OpenFile(zqbpl::Utf8ToUtf16(file.Name()), {});
  TZQBFile* cached = stream->FileObject();
  TOffsetWalk walk(Pattern, kFileSize);
  std::vector<char> buffer(kBlock);
  // Warm the block cache.
  for (int64_t off = 0; off < kFileSize; off += kBlock) cached->Read(off, kBlock, buffer.data());
  int64_t bad = 0;
  for (auto _ : State) {
    const int64_t off = walk.Next();
    stream->SetPosition(off);
    bad += stream->Read(buffer.data(), kBlock) != kBlock || !IsPreparedBlock(buffer.data(), off);
  }
  if (bad != 0) State.SkipWithError("a read did not give the file's bytes");
  State.SetBytesProcessed(int64_t(State.iterations()) * kBlock);
}

// ---- writes --------------------------------------------------------------------

void PlainWriteOver(benchmark::State& State, TPattern Pattern, int64_t Size) {
  TBenchFile file("write.dat");
  PrepareFile(file.Name(), Size);
  zqbpl::TPlFile f;
  f.Open(file.Name(), 0);
  TOffsetWalk walk(Pattern, Size);
  std::vector<char> buffer(kBlock, kNew);
  int64_t bad = 0;
  for (auto _ : State) bad += f.Write(walk.Next(), buffer.data(), kBlock) != kBlock;
  f.Close();
  if (bad != 0 || !CheckWrittenFile(file.Name(), Pattern, Size, int64_t(State.iterations())))
    State.SkipWithError("the file does not hold what was written");
  State.SetBytesProcessed(int64_t(State.iterations()) * kBlock);
}

void BufferedWriteOver(benchmark::State& State, TPattern Pattern, int64_t Size, bool WarmCache) {
  TBenchFile file("write.dat");
  PrepareFile(file.Name(), Size);
  int64_t bad = 0;
  {
    TZQBBufferedOSFileManager manager;
    manager.Initialize();
    auto stream = manager.OpenFile(zqbpl::Utf8ToUtf16(file.Name()), {});
    TZQBFile* cached = stream->FileObject();
    TOffsetWalk walk(Pattern, Size);
    std::vector<char> buffer(kBlock, kNew);
    if (WarmCache) {
      for (int64_t off = 0; off < Size; off += kBlock) cached->Read(off, kBlock, buffer.data());
      std::fill(buffer.begin(), buffer.end(), kNew);
    }
    int64_t n = 0;
    for (auto _ : State) {
      stream->SetPosition(walk.Next());
      bad += stream->Write(buffer.data(), kBlock) != kBlock;
      if (++n % kFlushEvery == 0) stream->Flush();
    }
    stream->Flush();
  }
  if (bad != 0 || !CheckWrittenFile(file.Name(), Pattern, Size, int64_t(State.iterations())))
    State.SkipWithError("the file does not hold what was written");
  State.SetBytesProcessed(int64_t(State.iterations()) * kBlock);
}

void PlainWrite(benchmark::State& State, TPattern Pattern) {
  PlainWriteOver(State, Pattern, kFileSize);
}

void BufferedWrite(benchmark::State& State, TPattern Pattern) {
  BufferedWriteOver(State, Pattern, kFileSize, true);
}

// Blind overwrites of data the cache does not hold: every write meets a block
// the cache reads from the file first (it loads a block before it changes it).
void PlainWriteUncached(benchmark::State& State, TPattern Pattern) {
  PlainWriteOver(State, Pattern, kUncachedFileSize);
}

void BufferedWriteUncached(benchmark::State& State, TPattern Pattern) {
  BufferedWriteOver(State, Pattern, kUncachedFileSize, false);
}

// ---- one byte far past the end of an empty file -------------------------------

bool CheckSparseFile(const std::string& Name) {
  zqbpl::TPlFile f;
  f.Open(Name, 0);
  char last = 0, gap = 1;
  const bool good = f.Read(kSparseOffset, &last, 1) == 1 && last == kNew &&
                    f.Read(kSparseOffset / 2, &gap, 1) == 1 && gap == 0 &&
                    f.Read(kSparseOffset + 1, &last, 1) == 0;
  f.Close();
  return good;
}

void PlainSparseWrite(benchmark::State& State) {
  int64_t bad = 0;
  for (auto _ : State) {
    State.PauseTiming();
    TBenchFile file("sparse.dat");
    State.ResumeTiming();
    zqbpl::TPlFile f;
    f.Open(file.Name(), zqbpl::PL_FILE_CREATE);
    bad += f.Write(kSparseOffset, &kNew, 1) != 1;
    f.Close();
    State.PauseTiming();
    bad += !CheckSparseFile(file.Name());
    State.ResumeTiming();
  }
  if (bad != 0) State.SkipWithError("the file does not hold what was written");
}

void BufferedSparseWrite(benchmark::State& State) {
  int64_t bad = 0;
  for (auto _ : State) {
    State.PauseTiming();
    TBenchFile file("sparse.dat");
    State.ResumeTiming();
    {
      TZQBBufferedOSFileManager manager;
      manager.Initialize();
      auto stream = manager.CreateFile(zqbpl::Utf8ToUtf16(file.Name()), {});
      stream->SetPosition(kSparseOffset);
      bad += stream->Write(&kNew, 1) != 1;
      stream->Flush();
    }
    State.PauseTiming();
    bad += !CheckSparseFile(file.Name());
    State.ResumeTiming();
  }
  if (bad != 0) State.SkipWithError("the file does not hold what was written");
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
BENCHMARK_CAPTURE(PlainWriteUncached, Sequential, Sequential);
BENCHMARK_CAPTURE(BufferedWriteUncached, Sequential, Sequential);
BENCHMARK(PlainSparseWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BufferedSparseWrite)->Unit(benchmark::kMillisecond);

// The ratios printed after the table (see bench/zqbbenchpeers.h).
ZQB_BENCH_PEER("BufferedRead", "PlainRead");
ZQB_BENCH_PEER("BufferedWrite", "PlainWrite");
ZQB_BENCH_PEER("BufferedWriteUncached", "PlainWriteUncached");
ZQB_BENCH_PEER("BufferedSparseWrite", "PlainSparseWrite");
