// Throughput of the stream checksum, the digest, the cipher and the memory
// stream's typed operations. The engine's CRC-32 is the bitwise NOT of
// zlib's crc32 over the same bytes; both run over the same buffers here so
// their speeds compare directly (ours must reach at least half of zlib's).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/foundation/zqbcrypt.h"
#include "engine/foundation/zqbstream.h"

namespace {

TZQBBytes MakeBuffer(size_t n) {
  TZQBBytes b(n);
  uint32_t x = 0x12345678u;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = uint8_t(x >> 24);
  }
  return b;
}

void BM_CRC32_Engine(benchmark::State& state) {
  TZQBBytes buf = MakeBuffer(size_t(state.range(0)));
  for (auto _ : state) {
    uint32_t c = UpdateCRC32(0xFFFFFFFFu, buf.data(), buf.size());
    benchmark::DoNotOptimize(c);
  }
  // Sanity: the engine's value is the NOT of zlib's.
  if (UpdateCRC32(0xFFFFFFFFu, buf.data(), buf.size()) !=
      ~uint32_t(crc32(0, buf.data(), uInt(buf.size()))))
    state.SkipWithError("CRC mismatch with zlib");
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CRC32_Engine)->Arg(4096)->Arg(65536)->Arg(1 << 20);

void BM_CRC32_Zlib(benchmark::State& state) {
  TZQBBytes buf = MakeBuffer(size_t(state.range(0)));
  for (auto _ : state) {
    uLong c = crc32(0, buf.data(), uInt(buf.size()));
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CRC32_Zlib)->Arg(4096)->Arg(65536)->Arg(1 << 20);

void BM_MemoryStreamCRC32(benchmark::State& state) {
  TZQBBytes buf = MakeBuffer(size_t(state.range(0)));
  TZQBMemoryStream ms(1);
  ms.Write(buf.data(), int32_t(buf.size()));
  for (auto _ : state) benchmark::DoNotOptimize(ms.CalculateCRC32(0));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MemoryStreamCRC32)->Arg(65536);

void BM_MD5(benchmark::State& state) {
  TZQBBytes buf = MakeBuffer(size_t(state.range(0)));
  TZQBDigest d;
  for (auto _ : state) {
    d.SetAsBytes(buf);
    benchmark::DoNotOptimize(d.AsBytes().data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MD5)->Arg(64)->Arg(65536);

void BM_BlowfishStreamEncrypt(benchmark::State& state) {
  TZQBDigest key;
  key.SetAsString(u"password");
  TZQBMemoryStream ms(1);
  ms.InitEncryption(key);
  TZQBBytes buf = MakeBuffer(size_t(state.range(0)));
  ms.Write(buf.data(), int32_t(buf.size()));
  for (auto _ : state) {
    ms.SetPosition(0);
    ms.Encrypt(0);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BlowfishStreamEncrypt)->Arg(65536);

void BM_BlowfishKeySchedule(benchmark::State& state) {
  TZQBBytes key = MakeBuffer(16);
  TZQBBlowfish bf;
  for (auto _ : state) bf.Init(key, 16);
}
BENCHMARK(BM_BlowfishKeySchedule);

// Typed writes of a row-like record: integer, large integer, double,
// Boolean and a short text, 1,000 records per iteration.
constexpr int kRecords = 1000;

void WriteRecords(TZQBMemoryStream& ms) {
  for (int i = 0; i < kRecords; ++i) {
    ms.WriteInteger(i);
    ms.WriteLargeInt(int64_t(i) * 1000003);
    ms.WriteDouble(i * 0.5);
    ms.WriteBoolean((i & 1) != 0);
    ms.WriteString(u"customer name");
  }
}

void BM_MemoryStreamTypedWrites(benchmark::State& state) {
  for (auto _ : state) {
    TZQBMemoryStream ms(int32_t(state.range(0)));
    ms.SetBlockSize(16384);
    WriteRecords(ms);
    benchmark::DoNotOptimize(ms.Memory());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}
BENCHMARK(BM_MemoryStreamTypedWrites)->Arg(1)->Arg(0);

void BM_MemoryStreamTypedWritesDefaultBlock(benchmark::State& state) {
  for (auto _ : state) {
    TZQBMemoryStream ms(1);
    WriteRecords(ms);
    benchmark::DoNotOptimize(ms.Memory());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}
BENCHMARK(BM_MemoryStreamTypedWritesDefaultBlock);

void BM_MemoryStreamTypedReads(benchmark::State& state) {
  TZQBMemoryStream ms(int32_t(state.range(0)));
  ms.SetBlockSize(16384);
  WriteRecords(ms);
  std::u16string s;
  for (auto _ : state) {
    ms.SetPosition(0);
    for (int i = 0; i < kRecords; ++i) {
      benchmark::DoNotOptimize(ms.ReadInteger());
      benchmark::DoNotOptimize(ms.ReadLargeInt());
      benchmark::DoNotOptimize(ms.ReadDouble());
      benchmark::DoNotOptimize(ms.ReadBoolean());
      ms.ReadString(s);
      benchmark::DoNotOptimize(s.data());
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}
BENCHMARK(BM_MemoryStreamTypedReads)->Arg(1)->Arg(0);

}  // namespace
