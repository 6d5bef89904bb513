// Engine streams and the memory stream; the byte forms are tabled in
// zqbstream.h. Integers are stored little-endian whatever the host order.
// The CRC-32 runs three interleaved lanes of slicing-by-8 and joins them by
// linearity, or, on a processor with carry-less multiplication, folds long
// runs 64 bytes at a time; the result is exactly the byte-at-a-time value of
// the reflected 0xEDB88320 table.
#include "engine/foundation/zqbstream.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>

#if defined(__x86_64__) && (defined(__clang__) || defined(__GNUC__))
#include <immintrin.h>
#endif

#include "engine/foundation/zqbcrypt.h"
#include "engine/foundation/zqberror.h"
#include "platform/zqbpllocale.h"

namespace {

// ---- CRC-32 ---------------------------------------------------------------

// T[0] is the byte table; T[t][i] is byte i followed by t zero bytes
// (slicing by 8). Shift[k][b] applies "L zero bytes" to byte k of a
// register holding b there: since the update is linear over GF(2),
// R(init, A || B) = ShiftL(R(init, A)) xor R(0, B) for |B| = L, which lets
// three lanes of L bytes run independently and be joined afterwards.
constexpr size_t kCRCLane = 512;

struct TCRCTables {
  uint32_t T[8][256];
  uint32_t Shift[4][256];
};

// Built in three passes, each resting on the one before: the byte table bit by bit, then T[t] by
// running one more zero byte through T[t - 1], then the Shift table from the finished byte table.
// The order of the loops therefore matters.
constexpr TCRCTables MakeCRCTables() {
  TCRCTables r{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    r.T[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (int t = 1; t < 8; ++t) r.T[t][i] = (r.T[t - 1][i] >> 8) ^ r.T[0][r.T[t - 1][i] & 0xFF];
  // column[bit] is what a register holding just that bit becomes after kCRCLane zero bytes.
  // Because the update is linear, 32 such columns are enough to derive the shift of any register
  // value.
  uint32_t column[32] = {};
  for (int bit = 0; bit < 32; ++bit) {
    uint32_t c = 1u << bit;
    for (size_t n = 0; n < kCRCLane; ++n) c = (c >> 8) ^ r.T[0][c & 0xFF];
    column[bit] = c;
  }
  for (int k = 0; k < 4; ++k)
    for (uint32_t v = 0; v < 256; ++v) {
      // Xors the columns of the bits set in v. For k = 1 and v = 3 that is column[8] ^ column[9],
      // the shifted form of the register 0x00000300.
      uint32_t x = 0;
      for (int bit = 0; bit < 8; ++bit)
        if (v & (1u << bit)) x ^= column[8 * k + bit];
      r.Shift[k][v] = x;
    }
  return r;
}

// Being constexpr, the tables are computed at compile time, so a CRC taken during the construction
// of another static object already finds them filled.
constexpr TCRCTables kCRC = MakeCRCTables();

#if defined(__x86_64__) && (defined(__clang__) || defined(__GNUC__))
#define ZQB_CRC_FOLDING 1
// Carry-less multiplication folds 64 bytes at a time into four 128-bit
// lanes, then into one, then reduces it to the 32-bit register (Barrett).
// The constants are x^k mod P for the reflected polynomial (bit-reflected,
// shifted by one): the folding distances of 512 + 64 and 512 bits, of
// 128 + 64 and 128 bits, of 64 bits, then P itself and its Barrett
// quotient. Length is a multiple of 16, at least 64; the result is the
// table's register value for the same bytes.
#define ZQB_CRC_TARGET __attribute__((target("pclmul,sse4.1")))

// The unaligned load lets a run begin at any address; callers need not align their buffers.
ZQB_CRC_TARGET inline __m128i LoadCRCBlock(const uint8_t* At) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(At));
}

// A folded over 128 bits (by the constants K) onto B.
ZQB_CRC_TARGET inline __m128i FoldCRCBlock(__m128i A, __m128i K, __m128i B) {
  // Selector 0x00 multiplies the two low halves and 0x11 the two high halves. K therefore carries
  // one constant for each half of A, and the pair decides how far A is moved: fold4 by 64 bytes,
  // fold1 by 16.
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(A, K, 0x00), _mm_clmulepi64_si128(A, K, 0x11)), B);
}

ZQB_CRC_TARGET uint32_t FoldCRC32(uint32_t Crc, const uint8_t* p, size_t Length) {
  const __m128i fold4 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i fold1 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i fold64 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i barrett = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  // The incoming register is xored into the first four bytes, just as Step8 does it, so folding
  // can continue a CRC begun by an earlier call.
  __m128i x1 = _mm_xor_si128(LoadCRCBlock(p), _mm_cvtsi32_si128(int(Crc)));
  __m128i x2 = LoadCRCBlock(p + 16);
  __m128i x3 = LoadCRCBlock(p + 32);
  __m128i x4 = LoadCRCBlock(p + 48);
  p += 64;
  Length -= 64;
  // Each lane jumps 64 bytes ahead and lands on the block it meets there, so the four lanes don't
  // depend on one another inside the loop. On leaving it, 0 to 63 bytes remain.
  while (Length >= 64) {
    x1 = FoldCRCBlock(x1, fold4, LoadCRCBlock(p));
    x2 = FoldCRCBlock(x2, fold4, LoadCRCBlock(p + 16));
    x3 = FoldCRCBlock(x3, fold4, LoadCRCBlock(p + 32));
    x4 = FoldCRCBlock(x4, fold4, LoadCRCBlock(p + 48));
    p += 64;
    Length -= 64;
  }
  // The lanes are joined in text order, x1 being the earliest. Each fold moves the sum 16 bytes
  // on, exactly the distance to the next lane, so changing the order would give another result.
  x1 = FoldCRCBlock(x1, fold1, x2);
  x1 = FoldCRCBlock(x1, fold1, x3);
  x1 = FoldCRCBlock(x1, fold1, x4);
  // Takes the up to three whole blocks the 64-byte loop left over. With Length a multiple of 16
  // nothing remains afterwards.
  while (Length >= 16) {
    x1 = FoldCRCBlock(x1, fold1, LoadCRCBlock(p));
    p += 16;
    Length -= 16;
  }
  // 128 bits to 64, to 32 (plus 32 high bits), then the Barrett step.
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  // Selector 0x10 pairs the low half of x1 with the high constant of fold1; the product is added
  // to the upper 64 bits, which have moved down by 8 bytes.
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, fold1, 0x10));
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), fold64, 0x00),
                     _mm_srli_si128(x1, 4));
  // The first product, with the high half of barrett, estimates the quotient; the second, with the
  // low half, multiplies it by P. Xoring that onto x1 leaves the remainder in the second 32-bit
  // element, which is why element 1 is extracted.
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10);
  q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x00);
  return uint32_t(_mm_extract_epi32(_mm_xor_si128(x1, q), 1));
}

// Whether the processor multiplies carry-less (asked once).
bool HasCRCFolding() {
  // A function-local static is initialised once even when several threads arrive together; later
  // calls just read the flag.
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}
#endif

// Advances the register over eight bytes at once. The register is xored into the first four; the
// first byte still has seven bytes behind it and so uses T[7], the last has none and uses T[0].
// The shifts assume a little-endian load, so UpdateCRC32 calls it on such hosts only.
inline uint32_t Step8(uint32_t Crc, const uint8_t* p) {
  uint64_t a;
  std::memcpy(&a, p, 8);
  a ^= Crc;
  return kCRC.T[7][a & 0xFF] ^ kCRC.T[6][(a >> 8) & 0xFF] ^ kCRC.T[5][(a >> 16) & 0xFF] ^
         kCRC.T[4][(a >> 24) & 0xFF] ^ kCRC.T[3][(a >> 32) & 0xFF] ^ kCRC.T[2][(a >> 40) & 0xFF] ^
         kCRC.T[1][(a >> 48) & 0xFF] ^ kCRC.T[0][a >> 56];
}

// Moves a register over kCRCLane zero bytes with four lookups, one for each of its bytes. It is
// valid for that one distance: the Shift table has to be rebuilt if the lane length changes, which
// MakeCRCTables does from the same constant.
inline uint32_t ShiftLane(uint32_t Crc) {
  return kCRC.Shift[0][Crc & 0xFF] ^ kCRC.Shift[1][(Crc >> 8) & 0xFF] ^
         kCRC.Shift[2][(Crc >> 16) & 0xFF] ^ kCRC.Shift[3][Crc >> 24];
}

// ---- little-endian helpers -----------------------------------------------

template <typename T>
T LoadLE(const uint8_t* p) {
  // Copied through memcpy because p may point anywhere in a byte buffer and need not be aligned
  // for T.
  T v;
  std::memcpy(&v, p, sizeof(T));
  if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
    uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    std::reverse(b, b + sizeof(T));
    std::memcpy(&v, b, sizeof(T));
  }
  return v;
}

// The counterpart of LoadLE: p needs room for sizeof(T) bytes and may be unaligned. T is often
// given explicitly by callers, since it alone decides how many bytes are written.
template <typename T>
void StoreLE(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(T));
  if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1)
    std::reverse(p, p + sizeof(T));
}

void StoreUtf16LE(uint8_t* p, const char16_t* s, int32_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    // Names and short texts are a few units: copied in fixed-size pieces
    // instead of through a library call sized at run time.
    if (n <= 4) {
      // Two pieces of four bytes, one from the front and one from the back, cover 2 to 4 units and
      // may overlap. For n = 3 they write bytes 0-3 and 2-5, six in all and none beyond the text.
      if (n >= 2) {
        std::memcpy(p, s, 4);
        std::memcpy(p + 2 * n - 4, s + n - 2, 4);
      } else if (n == 1) {
        std::memcpy(p, s, 2);
      }
      return;
    }
    std::memcpy(p, s, static_cast<size_t>(n) * 2);
  } else {
    for (int32_t i = 0; i < n; ++i) StoreLE<uint16_t>(p + 2 * i, s[i]);
  }
}

// units must not be negative, since it is cast to an unsigned length; the callers clamp it first.
// Zero gives an empty string without touching p.
std::u16string LoadUtf16LE(const uint8_t* p, int32_t units) {
  std::u16string r(static_cast<size_t>(units), u'\0');
  if constexpr (std::endian::native == std::endian::little) {
    if (units > 0) std::memcpy(r.data(), p, static_cast<size_t>(units) * 2);
  } else {
    for (int32_t i = 0; i < units; ++i) r[i] = LoadLE<uint16_t>(p + 2 * i);
  }
  return r;
}

// Saturates at both ends: negative values become 0 and values over INT32_MAX become INT32_MAX, so
// a position or count never wraps to the other sign.
int32_t ClampToInt32(int64_t v) {
  if (v < 0) return 0;
  if (v > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(v);
}

std::string MapStringToAnsi(const std::u16string& Value, int32_t CodePage) {
  return zqbpl::WideToMultiByte(static_cast<uint32_t>(CodePage), Value);
}

std::u16string MapStringToUnicode(std::string_view Value, int32_t CodePage) {
  return zqbpl::MultiByteToWide(static_cast<uint32_t>(CodePage), Value);
}

constexpr int32_t kCopyBufferSize = 65536;

const char16_t kNotOwnedText[] = u"Cannot reallocate memory stream when stream does not own memory";

// Restores a stream's position when it goes out of scope.
class TPositionGuard {
 public:
  // Keeps a reference, not a copy, so the stream has to outlive the guard. The position is taken
  // here, before the body of the guarded method can move it.
  TPositionGuard(TZQBStream& S) : FStream(S), FPos(S.GetPosition()) {}
  ~TPositionGuard() { FStream.SetPosition(FPos); }
  TPositionGuard(const TPositionGuard&) = delete;
  TPositionGuard& operator=(const TPositionGuard&) = delete;

 private:
  TZQBStream& FStream;
  int64_t FPos;
};

}  // namespace

// Works on the raw register: it neither presets it nor inverts the result. Callers start with
// 0xFFFFFFFF and can pass the result back in, so feeding A and then B equals feeding both joined.
uint32_t UpdateCRC32(uint32_t Crc, const void* Data, size_t Length) {
  const uint8_t* p = static_cast<const uint8_t*>(Data);
#ifdef ZQB_CRC_FOLDING
  // Long runs (a journal's images) fold; the tail of under 16 bytes goes
  // through the tables.
  if (Length >= 256 && HasCRCFolding()) {
    // Rounds down to the multiple of 16 that FoldCRC32 requires; the 256-byte threshold also meets
    // its minimum of 64. For 300 bytes, 288 are folded and 12 are left, taken as one Step8 and
    // four single bytes.
    const size_t folded = Length & ~size_t(15);
    Crc = FoldCRC32(Crc, p, folded);
    p += folded;
    Length -= folded;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    // Three independent lanes of kCRCLane bytes, joined by the shift table.
    while (Length >= 3 * kCRCLane) {
      // Just the first lane starts from the incoming register. The other two start from zero,
      // because their share is added by xor when the lanes are joined.
      uint32_t a = Crc, b = 0, c = 0;
      for (size_t i = 0; i < kCRCLane; i += 8) {
        a = Step8(a, p + i);
        b = Step8(b, p + kCRCLane + i);
        c = Step8(c, p + 2 * kCRCLane + i);
      }
      // Lane a is followed by two lanes and so is shifted twice, b once and c not at all. Of 4000
      // bytes, two rounds take 3072 and the loop below handles the remaining 928 in 116 steps.
      Crc = ShiftLane(ShiftLane(a) ^ b) ^ c;
      p += 3 * kCRCLane;
      Length -= 3 * kCRCLane;
    }
    while (Length >= 8) {
      Crc = Step8(Crc, p);
      p += 8;
      Length -= 8;
    }
  }
  while (Length--) Crc = (Crc >> 8) ^ kCRC.T[0][(Crc ^ *p++) & 0xFF];
  return Crc;
}

// The CRC covers the text's UTF-16 code units as little-endian bytes on every host, so the values
// agree between machines. An empty string yields the start value 0xFFFFFFFF.
uint32_t StringCRC32(const std::u16string& Value) {
  if constexpr (std::endian::native == std::endian::little) {
    return UpdateCRC32(0xFFFFFFFFu, Value.data(), Value.size() * 2);
  } else {
    uint32_t crc = 0xFFFFFFFFu;
    for (char16_t c : Value) {
      uint8_t b[2] = {uint8_t(c & 0xFF), uint8_t(c >> 8)};
      crc = UpdateCRC32(crc, b, 2);
    }
    return crc;
  }
}

// ---- TZQBStream ------------------------------------------------------------

uint32_t TZQBStream::CalculateCRC32(int32_t Count) {
  // The guard must come before the rewind, or it would save position 0 and the caller's place
  // would be lost.
  TPositionGuard guard(*this);
  SetPosition(0);
  // Zero means the whole stream. A negative Count skips the loop and gives the start value.
  int64_t total = Count == 0 ? GetSize() : Count;
  uint32_t crc = 0xFFFFFFFFu;
  TZQBMemoryStream scratch(1);
  scratch.SetCapacity(kCopyBufferSize);
  int64_t done = 0;
  while (done < total) {
    // Rewinding the scratch stream makes every piece overwrite the last one, so its memory always
    // begins with the bytes just read and does not grow with the stream's size.
    scratch.Position(0);
    int64_t n = std::min<int64_t>(total - done, kCopyBufferSize);
    // n is at least 1 here, which matters because CopyFrom takes a count of 0 as a request to
    // rewind and copy everything. A source that ends early stops the loop, and the CRC covers what
    // was read.
    int64_t r = scratch.CopyFrom(*this, n);
    if (r <= 0) break;
    crc = UpdateCRC32(crc, scratch.Memory(), static_cast<size_t>(r));
    done += r;
  }
  return crc;
}

int32_t TZQBStream::ReadInteger(int32_t& Value) {
  TZQBBytes b(4);
  int32_t r = Read(b, 0, 4);
  // A short read gives 0 instead of a value pieced together from some of the bytes. A stored 0
  // looks the same, so callers tell the two apart by the returned count.
  Value = r == 4 ? LoadLE<int32_t>(b.data()) : 0;
  return r;
}

int32_t TZQBStream::ReadLongWord(uint32_t& Value) {
  TZQBBytes b(4);
  int32_t r = Read(b, 0, 4);
  Value = r == 4 ? LoadLE<uint32_t>(b.data()) : 0;
  return r;
}

int32_t TZQBStream::WriteInteger(int32_t Value) {
  TZQBBytes b(4);
  StoreLE(b.data(), Value);
  return Write(b, 0, 4);
}

int32_t TZQBStream::WriteTZQBLongWord(uint32_t Value) {
  TZQBBytes b(4);
  StoreLE(b.data(), Value);
  return Write(b, 0, 4);
}

int64_t TZQBStream::CopyFrom(TZQBStream& Stream, int64_t Count) {
  // Zero rewinds the source and copies all of it; any other count copies from where the source
  // stands. Both ways write at this stream's own position.
  if (Count == 0) {
    Stream.SetPosition(0);
    Count = Stream.GetSize();
  }
  if (Count <= 0) return 0;
  TZQBBytes buffer(static_cast<size_t>(std::min<int64_t>(Count, kCopyBufferSize)));
  int64_t copied = 0;
  while (copied < Count) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(Count - copied, int64_t(buffer.size())));
    int32_t r = Stream.Read(buffer, 0, n);
    // The end of the source is not an error: the total returned is then smaller than Count.
    if (r <= 0) break;
    copied += Write(buffer, 0, r);
  }
  return copied;
}

// ---- TZQBMemoryStream: creation and size ----------------------------------

TZQBMemoryStream::TZQBMemoryStream(int32_t CharacterSetToUse)
    : FCharacterSet(CharacterSetToUse) {}

TZQBMemoryStream::~TZQBMemoryStream() {
  // Memory handed in through SetMemory stays the caller's and is not released here.
  if (FOwnsMemory) FreeMemory();
}

void TZQBMemoryStream::FreeMemory() {
  // The inline bytes did not come from malloc and must not reach free. FMemory keeps its old
  // value, so callers that go on using the stream have to reset it.
  if (FMemory != FInlineMemory) std::free(FMemory);
}

// Changes memory and capacity but not FSize, and expects N of at least 1. If allocation fails it
// throws before any member changes, leaving the stream as it was. Zero asks for the added bytes to
// be cleared.
void TZQBMemoryStream::Reallocate(int32_t N, bool Zero) {
  const bool onInline =
      FInlineMemory != nullptr && (FMemory == nullptr || FMemory == FInlineMemory);
  if (onInline && N <= FInlineCapacity) {
    // Only the inline bytes once exposed and given up since can hold data.
    if (Zero && FCapacity < FInlineZeroFrom)
      std::memset(FInlineMemory + FCapacity, 0,
                  static_cast<size_t>(std::min(N, FInlineZeroFrom) - FCapacity));
    // Records how far the inline bytes were ever exposed. After growing to 40, shrinking to 16 and
    // growing to 48, bytes 16-39 are cleared above, while 40-47 were not in use before and need no
    // clearing.
    FInlineZeroFrom = std::max(FInlineZeroFrom, N);
    FMemory = FInlineMemory;
    FCapacity = N;
    return;
  }
  void* p;
  // realloc may take only malloc's own blocks, so leaving the inline bytes needs a fresh block and
  // a copy. From then on the stream stays on the heap until its memory is given up altogether.
  if (FMemory != nullptr && FMemory == FInlineMemory) {
    p = std::malloc(static_cast<size_t>(N));
    if (p == nullptr) throw std::bad_alloc();
    std::memcpy(p, FInlineMemory, static_cast<size_t>(std::min(N, FCapacity)));
  } else {
    p = std::realloc(FMemory, static_cast<size_t>(N));
    if (p == nullptr) throw std::bad_alloc();
  }
  FMemory = static_cast<pZQBByteArray>(p);
  if (Zero && N > FCapacity)
    std::memset(FMemory + FCapacity, 0, static_cast<size_t>(N - FCapacity));
  FCapacity = N;
}

// A block of at least 1 keeps the rounding in SetCapacity valid; with 1, capacities are exact.
void TZQBMemoryStream::SetBlockSize(int32_t Value) { FBlockSize = Value < 1 ? 1 : Value; }

void TZQBMemoryStream::SetCapacity(int32_t Value) {
  int32_t N = 0;
  if (Value >= 1) {
    // A block size of a power of two (the default 8) rounds with a mask.
    const int32_t block = FBlockSize;
    // With a block of 8, a Value of 13 becomes (13 + 7) & ~7 = 16. The range test keeps the
    // addition from overflowing near INT32_MAX; such values, and blocks that are no power of two,
    // take the general routine.
    N = (block & (block - 1)) == 0 && Value <= INT32_MAX - block
            ? (Value + block - 1) & ~(block - 1)
            : RoundUpToMultiple(Value, block);
  }
  // A capacity of zero or less gives up the memory and the size with it, whether or not shrinking
  // is allowed. FPosition is left alone; SetSize pulls it back afterwards.
  if (N < 1) {
    if (FMemory != nullptr && !FOwnsMemory) throw EZQBPlainException(kNotOwnedText);
    FreeMemory();
    FMemory = nullptr;
    FCapacity = 0;
    FSize = 0;
    return;
  }
  if (N > FCapacity) {
    if (!FOwnsMemory) throw EZQBPlainException(kNotOwnedText);
    // Growth clears the new bytes, because SetSize may later expose them merely by moving the
    // size.
    Reallocate(N, true);
  } else if (N < FCapacity && FShrinkAllowed) {
    if (!FOwnsMemory) throw EZQBPlainException(kNotOwnedText);
    Reallocate(N, false);
    if (Value < FSize) FSize = Value;
  }
}

int64_t TZQBMemoryStream::GetPosition() const { return FPosition; }

void TZQBMemoryStream::SetPosition(int64_t Value) {
  // The position is held within 0 to FSize here, unlike in Seek, which may leave it beyond the
  // end.
  FPosition = static_cast<int32_t>(std::clamp<int64_t>(Value, 0, FSize));
}

int64_t TZQBMemoryStream::GetSize() const { return FSize; }

void TZQBMemoryStream::SetSize(int64_t Value) {
  if (Value < 0) Value = 0;
  // Sizes and positions are 32-bit, so a larger request is reported as a failed allocation rather
  // than cut down.
  if (Value > INT32_MAX) throw std::bad_alloc();
  if (Value != FSize) {
    if (!FOwnsMemory) throw EZQBPlainException(kNotOwnedText);
    // Inside the memory of a stream that keeps its capacity only the size
    // moves (the bytes past the size that were never written are zero).
    if (Value < 1 || Value > FCapacity || FShrinkAllowed) SetCapacity(static_cast<int32_t>(Value));
    // Set after SetCapacity, so an exception there leaves the old size in force. A size of 0 has
    // released the memory by now, even in a stream that otherwise keeps its capacity.
    FSize = static_cast<int32_t>(Value);
  }
  FPosition = std::min(FPosition, FSize);
}

// For callers that overwrite all the added bytes at once: whatever the memory held there shows
// through. Capacity is raised first, so SetSize finds the room present and does not clear anything
// itself.
void TZQBMemoryStream::SetSizeUnzeroed(int32_t Value) {
  if (Value < 0) Value = 0;
  if (Value > FCapacity) {
    if (!FOwnsMemory) throw EZQBPlainException(kNotOwnedText);
    Reallocate(RoundUpToMultiple(Value, FBlockSize), false);
  }
  if (Value != FSize) SetSize(Value);
}

uint32_t TZQBMemoryStream::CalculateCRC32(int32_t Count) {
  if (Count == 0) Count = FSize;
  if (Count < 1 || FMemory == nullptr) return 0xFFFFFFFFu;
  // The bound is the capacity, not the size, so an explicit Count may take in bytes past FSize.
  // The position is neither used nor moved.
  Count = std::min(Count, FCapacity);
  return UpdateCRC32(0xFFFFFFFFu, FMemory, static_cast<size_t>(Count));
}

int64_t TZQBMemoryStream::Seek(int64_t Offset, TZQBStreamOrigin Origin) {
  int64_t base = Origin == orCurrent ? FPosition : Origin == orEnd ? FSize : 0;
  // Offsets are far below 2^62 in practice; saturate instead of overflowing.
  int64_t target = Offset > INT64_MAX - base ? INT64_MAX : base + Offset;
  FPosition = ClampToInt32(target);
  return FPosition;
}

// Adopts the caller's memory without owning it: the caller must keep it alive while the stream
// uses it and free it later. From then on, attempts to change the size raise. Size and capacity
// stay 0 until the overload below sets them.
void TZQBMemoryStream::SetMemory(pZQBByteArray Value) {
  if (FOwnsMemory) FreeMemory();
  FMemory = nullptr;
  FCapacity = 0;
  FSize = 0;
  FMemory = Value;
  FOwnsMemory = false;
}

void TZQBMemoryStream::SetMemory(pZQBByteArray Value, int32_t Size) {
  SetMemory(Value);
  FSize = FCapacity = Value != nullptr && Size > 0 ? Size : 0;
  FPosition = 0;
}

void TZQBMemoryStream::EnsureSize(int64_t NewSize) {
  if (NewSize <= FSize) return;
  // Inside the memory of an owned stream that keeps its capacity only the
  // size moves, as in SetSize (the common append, without its checks); a
  // class derived from the memory stream may watch its size changes
  // (SetSize), so only a plain memory stream takes this way (the type
  // information's address: a copy elsewhere only sends it the long way).
  if (NewSize <= FCapacity && FOwnsMemory && !FShrinkAllowed &&
      &typeid(*this) == &typeid(TZQBMemoryStream)) {
    FSize = static_cast<int32_t>(NewSize);
    FPosition = std::min(FPosition, FSize);
    return;
  }
  // An append past the memory grows it by half again (a stream that may
  // shrink keeps its exact size): a stream written field by field is
  // resized a few times, not once per field.
  if (NewSize > FCapacity && NewSize <= INT32_MAX && FOwnsMemory && !FShrinkAllowed) {
    // With a capacity of 100 and a need of 101, this asks for 150, which a block of 8 rounds to
    // 152. The upper limit leaves space for that rounding; SetSize below then sets the exact size
    // and rejects anything over INT32_MAX.
    const int64_t grown = int64_t(FCapacity) + FCapacity / 2;
    SetCapacity(int32_t(std::min<int64_t>(std::max(NewSize, grown), INT32_MAX - FBlockSize)));
  }
  SetSize(NewSize);
}

// Makes room for n bytes and returns where they go, but does not advance: the caller adds to
// FPosition when it has written. Growing may move the memory, so the pointer is good only until
// the next resize.
uint8_t* TZQBMemoryStream::WritePointer(int32_t n) {
  EnsureSize(int64_t(FPosition) + n);
  return FMemory + FPosition;
}

// ---- raw bytes -------------------------------------------------------------

int32_t TZQBMemoryStream::Read(TZQBBytes& Buffer, int32_t Offset, int32_t Count) {
  if (Offset < 0) return 0;
  // Never past the end of the caller's array.
  int64_t room = int64_t(Buffer.size()) - Offset;
  if (room < Count) Count = static_cast<int32_t>(std::max<int64_t>(room, 0));
  if (Count <= 0) return 0;
  return Read(Buffer.data() + Offset, Count);
}

int32_t TZQBMemoryStream::Read(void* Buffer, int32_t Count) {
  // Negative when Seek has left the position beyond the end; such a read returns 0 instead of
  // failing.
  int32_t left = FSize - FPosition;
  if (Count <= 0 || left <= 0 || FMemory == nullptr) return 0;
  int32_t n = std::min(Count, left);
  std::memcpy(Buffer, FMemory + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

// Count, not the buffer, decides how far the stream moves. With 3 bytes, Offset 1 and Count 5, two
// bytes are copied, the position advances by 5 and the other three bytes keep what the memory
// held.
int32_t TZQBMemoryStream::Write(const TZQBBytes& Buffer, int32_t Offset, int32_t Count) {
  if (Count <= 0) return 0;
  EnsureSize(int64_t(FPosition) + Count);
  if (!Buffer.empty() && FMemory != nullptr && Offset >= 0 && size_t(Offset) < Buffer.size()) {
    size_t n = std::min<size_t>(size_t(Count), Buffer.size() - size_t(Offset));
    std::memcpy(FMemory + FPosition, Buffer.data() + Offset, n);
  }
  FPosition += Count;
  return Count;
}

int32_t TZQBMemoryStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  EnsureSize(int64_t(FPosition) + Count);
  // A null Buffer skips the copy only, so the stream still grows and advances, reserving Count
  // bytes.
  if (Buffer != nullptr && FMemory != nullptr)
    std::memcpy(FMemory + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition += Count;
  return Count;
}

// ---- buffer operations (bounded by Capacity, never growing) ---------------

void TZQBMemoryStream::Clear(int32_t Count) {
  if (Count == 0) Count = Available();
  if (Count <= 0) return;
  if (FMemory != nullptr && FPosition < FCapacity) {
    int32_t n = std::min(Count, FCapacity - FPosition);
    std::memset(FMemory + FPosition, 0, static_cast<size_t>(n));
  }
  FPosition = ClampToInt32(int64_t(FPosition) + Count);
}

void TZQBMemoryStream::MoveTo(TZQBMemoryStream& Destination, int32_t Count) {
  if (Count == 0) Count = Available();
  if (Count <= 0 || FMemory == nullptr || Destination.FMemory == nullptr) return;
  // Bounded by what remains of both capacities. Neither position moves, and memmove is needed
  // because the two streams may lie on the same memory.
  int64_t n = std::min<int64_t>({Count, int64_t(FCapacity) - FPosition,
                                 int64_t(Destination.FCapacity) - Destination.FPosition});
  if (n > 0)
    std::memmove(Destination.FMemory + Destination.FPosition, FMemory + FPosition,
                 static_cast<size_t>(n));
}

// Opens a gap at the position by moving the used bytes up. With position 2, UsedSize 6, Count 3
// and capacity 8, four bytes should move but just three fit, so the last is dropped. The gap keeps
// its old bytes, and FSize does not change.
void TZQBMemoryStream::InsertSpace(int32_t Count, int32_t UsedSize) {
  if (Count < 1 || UsedSize <= FPosition || FMemory == nullptr) return;
  UsedSize = std::min(UsedSize, FCapacity);
  // Bytes that would land beyond Capacity are dropped.
  int64_t n =
      std::min<int64_t>(int64_t(UsedSize) - FPosition, int64_t(FCapacity) - FPosition - Count);
  if (n > 0) std::memmove(FMemory + FPosition + Count, FMemory + FPosition, static_cast<size_t>(n));
}

// Copies Count bytes from the position to the absolute offset MovePos; the ranges may overlap, and
// the position stays put.
void TZQBMemoryStream::MoveSpace(int32_t Count, int32_t MovePos) {
  if (Count <= 0 || FMemory == nullptr || MovePos < 0) return;
  int64_t n =
      std::min<int64_t>({Count, int64_t(FCapacity) - FPosition, int64_t(FCapacity) - MovePos});
  if (n > 0) std::memmove(FMemory + MovePos, FMemory + FPosition, static_cast<size_t>(n));
}

void TZQBMemoryStream::DeleteSpace(int32_t Count, int32_t UsedSize) {
  if (Count < 1 || FMemory == nullptr) return;
  UsedSize = std::min(UsedSize, FCapacity);
  int64_t n = int64_t(UsedSize) - FPosition - Count;
  if (n > 0) std::memmove(FMemory + FPosition, FMemory + FPosition + Count, static_cast<size_t>(n));
  // With position 2, Count 3 and UsedSize 10, bytes 5-9 move to 2-6 and 7-9 are cleared. If Count
  // reaches past the used part, nothing moves, and the maximum keeps the clearing from starting
  // before the position.
  int64_t from = std::max<int64_t>(int64_t(UsedSize) - Count, FPosition);
  if (from < UsedSize) std::memset(FMemory + from, 0, static_cast<size_t>(UsedSize - from));
}

int32_t TZQBMemoryStream::CopyToStream(TZQBStream& Stream, int32_t Count) {
  if (Count == 0) Count = Available();
  Count = std::min(Count, Available());
  if (Count <= 0 || FMemory == nullptr) return 0;
  int32_t w = Stream.Write(FMemory + FPosition, Count);
  // Advances by what the target accepted; a negative result leaves the position where it was but
  // is still returned to the caller.
  FPosition += std::max(w, 0);
  return w;
}

// Unlike CopyToStream, writes from the start of the memory and leaves the position alone.
int32_t TZQBMemoryStream::SaveToStream(TZQBStream& Stream, int32_t Count) {
  if (Count == 0) Count = FSize;
  Count = std::min(Count, FCapacity);
  if (Count <= 0 || FMemory == nullptr) return 0;
  return Stream.Write(FMemory, Count);
}

int32_t TZQBMemoryStream::CopyFromStream(TZQBStream& Stream, int32_t Count) {
  if (Count == 0)
    Count = ClampToInt32(std::min<int64_t>(Available(), Stream.GetSize() - Stream.GetPosition()));
  // The read must fit the existing capacity: the stream is not grown here, so the caller sizes it
  // beforehand.
  Count = std::min(Count, FCapacity - FPosition);
  if (Count <= 0 || FMemory == nullptr) return 0;
  int32_t r = Stream.Read(FMemory + FPosition, Count);
  FPosition += std::max(r, 0);
  return r;
}

int32_t TZQBMemoryStream::LoadFromStream(TZQBStream& Stream, int32_t Count) {
  if (Count == 0) {
    Stream.SetPosition(0);
    Count = ClampToInt32(Stream.GetSize());
  }
  if (Count <= 0) return 0;
  // Grows the stream when it is too small but does not shrink a larger one, whose bytes after
  // Count remain. Data lands at the start whatever the position, which is not advanced.
  if (FSize < Count) SetSize(Count);
  return Stream.Read(FMemory, Count);
}

// ---- typed values ----------------------------------------------------------

void TZQBMemoryStream::WriteChar(char16_t Value) {
  if (FCharacterSet == 0)
    WriteByte(static_cast<uint8_t>(Value & 0xFF));
  else if (FCharacterSet == 1)
    WriteWord(static_cast<uint16_t>(Value));
}

char16_t TZQBMemoryStream::ReadChar() {
  // The byte is widened as it is, with no code page applied, mirroring WriteChar, which keeps the
  // low byte only. Character sets other than 0 and 1 read nothing and give a null character.
  if (FCharacterSet == 0) return char16_t(ReadByte());
  if (FCharacterSet == 1) return char16_t(ReadWord());
  return u'\0';
}

// ---- length-prefixed text and bytes ---------------------------------------

void TZQBMemoryStream::WritePrefix(uint8_t* At, int32_t n, bool WordSized) {
  // n counts units, not bytes: UTF-16 text stores its number of code units. WordSized must match
  // between writer and reader, since nothing in the data tells which form was used.
  if (WordSized)
    StoreLE<uint16_t>(At, static_cast<uint16_t>(n));
  else
    StoreLE<int32_t>(At, n);
}

int32_t TZQBMemoryStream::ReadPrefix(bool WordSized) {
  return WordSized ? int32_t(ReadWord()) : ReadInteger();
}

namespace {

// n = Count, or the whole length when Count = 0; bounded by the length and,
// for a Word prefix, by 65535, so that prefix and data always agree.
int32_t PrefixCount(int32_t Count, size_t Length, bool WordSized) {
  // A text of 70000 with Count 0 and a Word prefix gives 65535: the data is cut to what the prefix
  // can state. A negative Count becomes 0 and leaves an empty value, prefix included.
  int64_t n = Count == 0 ? int64_t(Length) : std::min<int64_t>(Count, int64_t(Length));
  if (n < 0) n = 0;
  n = std::min<int64_t>(n, WordSized ? 65535 : INT32_MAX / 2);
  return static_cast<int32_t>(n);
}

}  // namespace

void TZQBMemoryStream::WriteUnicodeString(const std::u16string& Value, int32_t Count,
                                          bool WordSized, int32_t CodePage) {
  int32_t prefix = WordSized ? 2 : 4;
  if (FCharacterSet == 1) {
    int32_t n = PrefixCount(Count, Value.size(), WordSized);
    // Prefix and data are reserved in one step, so p holds for both writes and the stream is
    // resized at most once for the value.
    uint8_t* p = WritePointer(prefix + 2 * n);
    WritePrefix(p, n, WordSized);
    StoreUtf16LE(p + prefix, Value.data(), n);
    FPosition += prefix + 2 * n;
  } else if (FCharacterSet == 0) {
    // Conversion comes before counting, so for character set 0 both Count and the prefix refer to
    // converted bytes, which may differ in number from the UTF-16 units.
    std::string a = MapStringToAnsi(Value, CodePage);
    int32_t n = PrefixCount(Count, a.size(), WordSized);
    uint8_t* p = WritePointer(prefix + n);
    WritePrefix(p, n, WordSized);
    if (n > 0) std::memcpy(p + prefix, a.data(), static_cast<size_t>(n));
    FPosition += prefix + n;
  }
}

void TZQBMemoryStream::WriteAnsiString(const std::string& Value, int32_t Count, bool WordSized,
                                       int32_t CodePage) {
  int32_t prefix = WordSized ? 2 : 4;
  if (FCharacterSet == 1) {
    std::u16string u = MapStringToUnicode(Value, CodePage);
    int32_t n = PrefixCount(Count, u.size(), WordSized);
    uint8_t* p = WritePointer(prefix + 2 * n);
    WritePrefix(p, n, WordSized);
    StoreUtf16LE(p + prefix, u.data(), n);
    FPosition += prefix + 2 * n;
  } else if (FCharacterSet == 0) {
    int32_t n = PrefixCount(Count, Value.size(), WordSized);
    uint8_t* p = WritePointer(prefix + n);
    WritePrefix(p, n, WordSized);
    if (n > 0) std::memcpy(p + prefix, Value.data(), static_cast<size_t>(n));
    FPosition += prefix + n;
  }
}

void TZQBMemoryStream::ReadUnicodeUnits(std::u16string& Value, int64_t Units, int32_t CodePage) {
  if (FCharacterSet == 1) {
    // Units is 64-bit so that doubling a prefix cannot overflow. A negative or excessive prefix is
    // cut to 0 or to what is available, so damaged lengths don't read past the data. With 5 bytes
    // left and 4 units asked, two units are returned and the position moves by 5.
    int32_t b = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(Available(), 2 * Units)));
    Value = b > 0 ? LoadUtf16LE(FMemory + FPosition, b / 2) : std::u16string();
    FPosition += b;
  } else if (FCharacterSet == 0) {
    int32_t b = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(Available(), Units)));
    Value = b > 0 ? MapStringToUnicode(
                        std::string_view(reinterpret_cast<const char*>(FMemory + FPosition),
                                         static_cast<size_t>(b)),
                        CodePage)
                  : std::u16string();
    FPosition += b;
  }
}

void TZQBMemoryStream::ReadAnsiUnits(std::string& Value, int64_t Units, int32_t CodePage) {
  if (FCharacterSet == 1) {
    int32_t b = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(Available(), 2 * Units)));
    // Loads the units first and converts afterwards, so the length is limited in stored units, as
    // it was when written.
    Value =
        b > 0 ? MapStringToAnsi(LoadUtf16LE(FMemory + FPosition, b / 2), CodePage) : std::string();
    FPosition += b;
  } else if (FCharacterSet == 0) {
    int32_t b = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(Available(), Units)));
    Value = b > 0 ? std::string(reinterpret_cast<const char*>(FMemory + FPosition),
                                static_cast<size_t>(b))
                  : std::string();
    FPosition += b;
  }
}

void TZQBMemoryStream::ReadUnicodeString(std::u16string& Value, bool WordSized, int32_t CodePage) {
  // For other character sets even the prefix stays unread and Value keeps its content, matching
  // the writers, which store nothing for them.
  if (FCharacterSet == 0 || FCharacterSet == 1)
    ReadUnicodeUnits(Value, ReadPrefix(WordSized), CodePage);
}

void TZQBMemoryStream::ReadAnsiString(std::string& Value, bool WordSized, int32_t CodePage) {
  if (FCharacterSet == 0 || FCharacterSet == 1) ReadAnsiUnits(Value, ReadPrefix(WordSized), CodePage);
}

// Bytes are stored the same way under any character set, with the prefix counting bytes.
void TZQBMemoryStream::WriteBytes(const TZQBBytes& Value, int32_t Count, bool WordSized) {
  int32_t prefix = WordSized ? 2 : 4;
  int32_t n = PrefixCount(Count, Value.size(), WordSized);
  uint8_t* p = WritePointer(prefix + n);
  WritePrefix(p, n, WordSized);
  if (n > 0) std::memcpy(p + prefix, Value.data(), static_cast<size_t>(n));
  FPosition += prefix + n;
}

void TZQBMemoryStream::ReadBytes(TZQBBytes& Value, bool WordSized) {
  int64_t n = ReadPrefix(WordSized);
  int32_t b = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(Available(), n)));
  if (b > 0)
    Value.assign(FMemory + FPosition, FMemory + FPosition + b);
  else
    Value.clear();
  FPosition += b;
}

// ---- fixed-width text and bytes -------------------------------------------

void TZQBMemoryStream::WritePadded(const void* Data, int32_t DataBytes, int32_t TotalBytes,
                                   int32_t UnitBytes) {
  // DataBytes must not exceed TotalBytes, or the padding length would turn negative and become
  // huge when cast; the callers take the minimum first.
  uint8_t* p = WritePointer(TotalBytes);
  if (DataBytes > 0) std::memcpy(p, Data, static_cast<size_t>(DataBytes));
  if (UnitBytes == 1) {
    std::memset(p + DataBytes, 0x20, static_cast<size_t>(TotalBytes - DataBytes));
  } else {
    for (int32_t i = DataBytes; i + 1 < TotalBytes; i += 2) {
      p[i] = 0x20;
      p[i + 1] = 0x00;
    }
  }
  FPosition += TotalBytes;
}

void TZQBMemoryStream::WriteFixedUnicodeString(const std::u16string& Value, int32_t Count,
                                               int32_t CodePage) {
  // The upper limit keeps 2 * Count within 32 bits. A count outside the range writes nothing at
  // all.
  if (Count <= 0 || Count > INT32_MAX / 2) return;
  if (FCharacterSet == 1) {
    int32_t m = static_cast<int32_t>(std::min<size_t>(size_t(Count), Value.size()));
    uint8_t* p = WritePointer(2 * Count);
    StoreUtf16LE(p, Value.data(), m);
    // Pads with spaces up to Count units: three letters with Count 5 take 10 bytes, the last four
    // being two spaces. Longer text is cut at Count.
    for (int32_t i = m; i < Count; ++i) StoreLE<uint16_t>(p + 2 * i, 0x20);
    FPosition += 2 * Count;
  } else if (FCharacterSet == 0) {
    std::string a = MapStringToAnsi(Value, CodePage);
    int32_t m = static_cast<int32_t>(std::min<size_t>(size_t(Count), a.size()));
    WritePadded(a.data(), m, Count, 1);
  }
}

void TZQBMemoryStream::WriteFixedAnsiString(const std::string& Value, int32_t Count,
                                            int32_t CodePage) {
  if (Count <= 0 || Count > INT32_MAX / 2) return;
  if (FCharacterSet == 1) {
    std::u16string u = MapStringToUnicode(Value, CodePage);
    int32_t m = static_cast<int32_t>(std::min<size_t>(size_t(Count), u.size()));
    uint8_t* p = WritePointer(2 * Count);
    StoreUtf16LE(p, u.data(), m);
    for (int32_t i = m; i < Count; ++i) StoreLE<uint16_t>(p + 2 * i, 0x20);
    FPosition += 2 * Count;
  } else if (FCharacterSet == 0) {
    int32_t m = static_cast<int32_t>(std::min<size_t>(size_t(Count), Value.size()));
    WritePadded(Value.data(), m, Count, 1);
  }
}

void TZQBMemoryStream::ReadFixedUnicodeString(std::u16string& Value, int32_t Count,
                                              int32_t CodePage) {
  // The padding is part of the result: the spaces added by the writer come back with the text.
  // With Count below 1, Value is left as it was.
  if (Count > 0) ReadUnicodeUnits(Value, Count, CodePage);
}

void TZQBMemoryStream::ReadFixedAnsiString(std::string& Value, int32_t Count, int32_t CodePage) {
  if (Count > 0) ReadAnsiUnits(Value, Count, CodePage);
}

void TZQBMemoryStream::WriteFixedBytes(const TZQBBytes& Value, int32_t Count) {
  if (Count <= 0) return;
  int32_t m = static_cast<int32_t>(std::min<size_t>(size_t(Count), Value.size()));
  uint8_t* p = WritePointer(Count);
  if (m > 0) std::memcpy(p, Value.data(), static_cast<size_t>(m));
  // Raw bytes are padded with zeros, not spaces, so the full width is defined even when the stream
  // reuses old memory.
  std::memset(p + m, 0, static_cast<size_t>(Count - m));
  FPosition += Count;
}

void TZQBMemoryStream::ReadFixedBytes(TZQBBytes& Value, int32_t Count) {
  if (Count <= 0) return;
  int32_t b = std::max(0, std::min(Available(), Count));
  if (b > 0)
    Value.assign(FMemory + FPosition, FMemory + FPosition + b);
  else
    Value.clear();
  FPosition += b;
}

// ---- encryption ------------------------------------------------------------

TZQBBlowfish& TZQBMemoryStream::Cipher() {
  // Made at its first use: most streams never encipher, and a stream per
  // cached buffer should not cost a second allocation.
  if (!FBlowfish) FBlowfish = std::make_unique<TZQBBlowfish>();
  return *FBlowfish;
}

void TZQBMemoryStream::InitEncryption(const TZQBDigest& PasswordDigest) {
  // The digest's 16 bytes serve as the key. Call this before Encrypt or Decrypt, which fetch the
  // cipher through Cipher() and do not set a key themselves.
  Cipher().Init(PasswordDigest.AsBytes(), 16, TZQBBytes());
}

namespace {

// Resets the cipher's chain when the call ends, also when it raises.
class TChainReset {
 public:
  explicit TChainReset(TZQBBlowfish& B) : FBlowfish(B) {}
  // The cipher object outlives the call, so without the reset the next call would carry on this
  // one's chain. Decrypt should therefore start where the matching Encrypt did.
  ~TChainReset() { FBlowfish.Reset(); }
  TChainReset(const TChainReset&) = delete;
  TChainReset& operator=(const TChainReset&) = delete;

 private:
  TZQBBlowfish& FBlowfish;
};

}  // namespace

void TZQBMemoryStream::Encrypt(int32_t Count) {
  TZQBBlowfish& cipher = Cipher();
  TChainReset reset(cipher);
  if (Count == 0) Count = Available();
  // Only whole blocks of 8 bytes are processed: of 20 bytes, 16 are enciphered, the last 4 stay as
  // they are and the position advances by 16.
  int32_t blocks = std::min(Count, Available()) / 8;
  for (int32_t i = 0; i < blocks; ++i) {
    cipher.Encrypt(FMemory, FPosition);
    FPosition += 8;
  }
}

void TZQBMemoryStream::Decrypt(int32_t Count) {
  TZQBBlowfish& cipher = Cipher();
  TChainReset reset(cipher);
  if (Count == 0) Count = Available();
  const int32_t blocks = std::min(Count, Available()) / 8;
  if (blocks <= 0) return;
  cipher.DecryptBlocks(FMemory, FPosition, blocks);
  // Moved once after all blocks are done, so an exception from the cipher leaves the position at
  // the start of the run; Encrypt advances block by block instead.
  FPosition += blocks * 8;
}
