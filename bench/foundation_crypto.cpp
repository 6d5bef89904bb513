// Throughput of the stream checksum, the digest, the cipher and the memory
// stream's typed operations, each beside its peer in the same binary:
//   CRC-32     the engine's is the bitwise NOT of zlib's crc32 over the same
//              bytes (4 KiB to 64 MiB)
//   MD5        OpenSSL's MD5 through EVP_Digest (the digest fetched once)
//   Blowfish   OpenSSL's BF_cbc_encrypt with the same 16-byte key and the
//              zero IV, against the memory stream's Encrypt of the same bytes
// Every peer pair first checks that both sides give the same bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

// The low-level Blowfish calls are the peer; they are declared without the
// deprecation mark at this API level.
#define OPENSSL_API_COMPAT 0x10100000L
#include <openssl/blowfish.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/zqbbenchpeers.h"
#include "engine/foundation/zqbcrypt.h"
#include "engine/foundation/zqbstream.h"

namespace {

// Back to the stream's start, through the abstract stream's operation.
void Rewind(TZQBMemoryStream& Stream) { static_cast<TZQBStream&>(Stream).SetPosition(int64_t{0}); }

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
BENCHMARK(BM_CRC32_Engine)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Arg(64 << 20);

void BM_CRC32_Zlib(benchmark::State& state) {
  TZQBBytes buf = MakeBuffer(size_t(state.range(0)));
  for (auto _ : state) {
    uLong c = crc32(0, buf.data(), uInt(buf.size()));
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CRC32_Zlib)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Arg(64 << 20);
ZQB_BENCH_PEER("BM_CRC32_Engine", "BM_CRC32_Zlib");

void BM_MemoryStreamCRC32(benchmark::State& state) {
  TZQBBytes buf = MakeBuffer(size_t(state.range(0)));
  TZQBMemoryStream ms(1);
  ms.Write(buf.data(), int32_t(buf.size()));
  for (auto _ : state) benchmark::DoNotOptimize(ms.CalculateCRC32(0));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MemoryStreamCRC32)->Arg(65536);

// OpenSSL's MD5, fetched once as a caller that digests often would.
const EVP_MD* OpenSslMd5() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md;
}

void OpenSslDigest(const TZQBBytes& Data, uint8_t* Out) {
  unsigned int n = 0;
  EVP_Digest(Data.data(), Data.size(), Out, &n, OpenSslMd5(), nullptr);
}

void BM_MD5(benchmark::State& state) {
  TZQBBytes buf = MakeBuffer(size_t(state.range(0)));
  TZQBDigest d;
  d.SetAsBytes(buf);
  uint8_t peer[EVP_MAX_MD_SIZE];
  OpenSslDigest(buf, peer);
  if (std::memcmp(d.AsBytes().data(), peer, 16) != 0) state.SkipWithError("MD5 differs from OpenSSL's");
  for (auto _ : state) {
    d.SetAsBytes(buf);
    benchmark::DoNotOptimize(d.AsBytes().data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MD5)->Arg(64)->Arg(65536);

void BM_MD5_OpenSSL(benchmark::State& state) {
  TZQBBytes buf = MakeBuffer(size_t(state.range(0)));
  uint8_t out[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    OpenSslDigest(buf, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MD5_OpenSSL)->Arg(64)->Arg(65536);
ZQB_BENCH_PEER("BM_MD5", "BM_MD5_OpenSSL");

// The key of both sides: the digest of the password, as a table file keys
// its cipher.
TZQBBytes PasswordKey() {
  TZQBDigest key;
  key.SetAsString(u"password");
  return key.AsBytes();
}

// The bytes OpenSSL's CBC encryption gives for Data (zero IV).
TZQBBytes OpenSslEncrypt(const BF_KEY& Key, const TZQBBytes& Data) {
  TZQBBytes out(Data.size());
  unsigned char iv[8] = {};
  BF_cbc_encrypt(Data.data(), out.data(), long(Data.size()), &Key, iv, BF_ENCRYPT);
  return out;
}

void BM_BlowfishStreamEncrypt(benchmark::State& state) {
  TZQBDigest key;
  key.SetAsString(u"password");
  TZQBMemoryStream ms(1);
  ms.InitEncryption(key);
  TZQBBytes buf = MakeBuffer(size_t(state.range(0)));
  ms.Write(buf.data(), int32_t(buf.size()));
  {
    Rewind(ms);
    ms.Encrypt(0);
    BF_KEY peer;
    const TZQBBytes k = PasswordKey();
    BF_set_key(&peer, int(k.size()), k.data());
    if (std::memcmp(ms.Memory(), OpenSslEncrypt(peer, buf).data(), buf.size()) != 0)
      state.SkipWithError("Blowfish-CBC differs from OpenSSL's");
  }
  for (auto _ : state) {
    Rewind(ms);
    ms.Encrypt(0);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BlowfishStreamEncrypt)->Arg(65536);

void BM_Blowfish_OpenSSL(benchmark::State& state) {
  BF_KEY key;
  const TZQBBytes k = PasswordKey();
  BF_set_key(&key, int(k.size()), k.data());
  TZQBBytes buf = MakeBuffer(size_t(state.range(0)));
  for (auto _ : state) {
    unsigned char iv[8] = {};
    BF_cbc_encrypt(buf.data(), buf.data(), long(buf.size()), &key, iv, BF_ENCRYPT);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Blowfish_OpenSSL)->Arg(65536);
ZQB_BENCH_PEER("BM_BlowfishStreamEncrypt", "BM_Blowfish_OpenSSL");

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
    Rewind(ms);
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
