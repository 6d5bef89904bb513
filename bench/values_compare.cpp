// Same-type comparison of stored values in place: one million pairs of
// VarChar, Integer, Decimal and Timestamp values laid out as row slots
// (presence byte, then the value; VarChar as a UInt16 count and UTF-16
// units) in one buffer, compared through TZQBValue::CompareInPlace (the entry of the
// list, key and row comparisons) on two values
// bound in place to the slots (TZQBValue::BindSlot, as row values and index
// keys are bound; moved from pair to pair as a key moves over a page),
// against plain comparisons of the same bytes (memcmp,
// std::u16string_view::compare, integer comparison). The *_RowValues runs
// compare the static row values of one row of 1000 column pairs, 1000
// times over, against the plain comparison of the same row. The counter
// "allocs" must stay 0 for the in-place runs.
//
// The prepared path (TZQBSlotComparator, prepared once for the column pair):
// *_Prepared compares the same slots straight from the buffer, as an index
// or row loop with fixed columns does; *_PreparedValues goes through
// CompareValues on the two bound values moved from pair to pair; the
// *_RowList runs compare a row of 2000 columns with an equal row of the
// same columns (TZQBRowValues::Compare, which prepares its columns once per
// binding as runs of slots of one type and compares each run in one loop;
// the last column differs) 500 times over, against the plain comparison of
// the two buffers. BM_Integer_RowSlots is the plain comparison of the slots
// of the *_RowValues row found through each value's binding
// (TZQBValue::InPlaceSlot): what reaching the slots through the values
// costs before any comparison.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string_view>
#include <vector>

#include "bench/zqbbenchpeers.h"
#include "engine/foundation/zqbstream.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbrow.h"
#include "engine/values/zqbvalue.h"
#include "tests/engine/values/zqballoccount.h"
#include "tests/engine/values/zqbtestcolumns.h"

namespace {

constexpr int32_t kPairs = 1000000;
constexpr int32_t kChars = 16;                        // VarChar(16)
constexpr int32_t kTextSlot = 1 + 2 + 2 * kChars;     // presence, count, units
constexpr int32_t kNumberSlot = 1 + 8;                // presence, up to 8 bytes

// The values compared are bound in place to slots of the buffer, as row
// values and index keys are (zqbtest::TMovingSlotValue): Compare reads the
// slots directly; their raw slots (the path of every other pair) read the
// same slot.
using zqbtest::TMovingSlotValue;

// Pairs of slots: A at 2i, B at 2i + 1. Texts share long prefixes so that
// the comparison walks several units; numbers are close to each other.
// The slots in a memory stream, as a row buffer or an index page holds them.
std::unique_ptr<TZQBMemoryStream> ToStream(const std::vector<uint8_t>& Bytes) {
  auto stream = std::make_unique<TZQBMemoryStream>(1);
  stream->SetSize(int64_t(Bytes.size()));
  std::memcpy(stream->Memory(), Bytes.data(), Bytes.size());
  return stream;
}

std::vector<uint8_t> MakeTextSlots() {
  std::vector<uint8_t> buffer(size_t(2) * kPairs * kTextSlot);
  std::mt19937 random(7);
  for (int32_t i = 0; i < 2 * kPairs; ++i) {
    uint8_t* slot = buffer.data() + size_t(i) * kTextSlot;
    const uint16_t n = uint16_t(8 + random() % (kChars - 7));
    slot[0] = 1;
    std::memcpy(slot + 1, &n, 2);
    for (int32_t c = 0; c < n; ++c) {
      const char16_t ch = char16_t(c < 6 ? u'a' + c : u'a' + random() % 3);
      std::memcpy(slot + 3 + 2 * c, &ch, 2);
    }
  }
  return buffer;
}

std::vector<uint8_t> MakeNumberSlots(int32_t Width) {
  std::vector<uint8_t> buffer(size_t(2) * kPairs * kNumberSlot);
  std::mt19937_64 random(11);
  for (int32_t i = 0; i < 2 * kPairs; ++i) {
    uint8_t* slot = buffer.data() + size_t(i) * kNumberSlot;
    slot[0] = 1;
    const int64_t v = int64_t(random() % 1000) - 500 + (Width == 8 ? INT64_C(63776680200000) : 0);
    if (Width == 4) {
      const int32_t v32 = int32_t(v);
      std::memcpy(slot + 1, &v32, 4);
    } else {
      std::memcpy(slot + 1, &v, 8);
    }
  }
  return buffer;
}

void InPlace(benchmark::State& State, int32_t DataType, TZQBMemoryStream* Buffer,
             int32_t SlotSize) {
  TMovingSlotValue a(DataType, Buffer, kChars);
  TMovingSlotValue b(DataType, Buffer, kChars);
  const int64_t before = zqbtest::Allocations();
  for (auto _ : State) {
    int64_t sum = 0;
    int32_t offset = 0;
    for (int32_t i = 0; i < kPairs; ++i, offset += 2 * SlotSize) {
      a.Move(offset);
      b.Move(offset + SlotSize);
      sum += a.CompareInPlace(&b, 0, false, 0);
    }
    benchmark::DoNotOptimize(sum);
  }
  State.counters["allocs"] = double(zqbtest::Allocations() - before);
  State.SetItemsProcessed(State.iterations() * kPairs);
}

// The prepared comparator over the slots in place: the buffer is checked
// once to hold every pair.
void Prepared(benchmark::State& State, int32_t DataType, TZQBMemoryStream* Buffer,
              int32_t SlotSize) {
  TMovingSlotValue a(DataType, Buffer, kChars);
  TMovingSlotValue b(DataType, Buffer, kChars);
  const TZQBSlotComparator comparator(a, b);
  if (!comparator.Covered() || Buffer->Size() < int64_t{2} * kPairs * SlotSize) {
    State.SkipWithError("not covered");
    return;
  }
  const int64_t before = zqbtest::Allocations();
  for (auto _ : State) {
    int64_t sum = 0;
    const uint8_t* p = Buffer->Memory();
    for (int32_t i = 0; i < kPairs; ++i, p += 2 * SlotSize) sum += comparator.Compare(p, p + SlotSize);
    benchmark::DoNotOptimize(sum);
  }
  State.counters["allocs"] = double(zqbtest::Allocations() - before);
  State.SetItemsProcessed(State.iterations() * kPairs);
}

// The prepared comparator on the two bound values (CompareValues).
void PreparedValues(benchmark::State& State, int32_t DataType, TZQBMemoryStream* Buffer,
                    int32_t SlotSize) {
  TMovingSlotValue a(DataType, Buffer, kChars);
  TMovingSlotValue b(DataType, Buffer, kChars);
  const TZQBSlotComparator comparator(a, b);
  const int64_t before = zqbtest::Allocations();
  for (auto _ : State) {
    int64_t sum = 0;
    int32_t offset = 0;
    for (int32_t i = 0; i < kPairs; ++i, offset += 2 * SlotSize) {
      a.Move(offset);
      b.Move(offset + SlotSize);
      sum += comparator.CompareValues(&a, &b, 0, false, 0);
    }
    benchmark::DoNotOptimize(sum);
  }
  State.counters["allocs"] = double(zqbtest::Allocations() - before);
  State.SetItemsProcessed(State.iterations() * kPairs);
}

TZQBMemoryStream* TextSlots() {
  static const std::unique_ptr<TZQBMemoryStream> b = ToStream(MakeTextSlots());
  return b.get();
}
TZQBMemoryStream* IntegerSlots() {
  static const std::unique_ptr<TZQBMemoryStream> b = ToStream(MakeNumberSlots(4));
  return b.get();
}
TZQBMemoryStream* LargeSlots() {
  static const std::unique_ptr<TZQBMemoryStream> b = ToStream(MakeNumberSlots(8));
  return b.get();
}

void BM_VarChar_InPlace(benchmark::State& State) {
  InPlace(State, ZQB_DT_CHAR, TextSlots(), kTextSlot);
}
void BM_Integer_InPlace(benchmark::State& State) {
  InPlace(State, ZQB_DT_INTEGER, IntegerSlots(), kNumberSlot);
}
void BM_Decimal_InPlace(benchmark::State& State) {
  InPlace(State, ZQB_DT_DECIMAL, LargeSlots(), kNumberSlot);
}
void BM_Timestamp_InPlace(benchmark::State& State) {
  InPlace(State, ZQB_DT_TIMESTAMP, LargeSlots(), kNumberSlot);
}

// Plain comparisons of the same slots: presence bytes first, then the data.
// Pairs (A at 2i, B at 2i + 1) from Start, Passes times over.
template <typename Body>
void PlainPairs(benchmark::State& State, const uint8_t* Start, int32_t Pairs, int32_t Passes,
                int32_t SlotSize, Body Compare) {
  for (auto _ : State) {
    int64_t sum = 0;
    for (int32_t pass = 0; pass < Passes; ++pass) {
      const uint8_t* p = Start;
      for (int32_t i = 0; i < Pairs; ++i, p += 2 * SlotSize) {
        const uint8_t* q = p + SlotSize;
        if (p[0] == 0 || q[0] == 0)
          sum += (p[0] == q[0]) ? 0 : (p[0] == 0 ? -1 : 1);
        else
          sum += Compare(p, q);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  State.SetItemsProcessed(State.iterations() * Pairs * Passes);
}

template <typename Body>
void Plain(benchmark::State& State, TZQBMemoryStream* Buffer, int32_t SlotSize, Body Compare) {
  PlainPairs(State, Buffer->Memory(), kPairs, 1, SlotSize, Compare);
}

int32_t Sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

uint16_t CountOf(const uint8_t* Slot) {
  uint16_t n;
  std::memcpy(&n, Slot + 1, 2);
  return n;
}

void BM_Integer_Prepared(benchmark::State& State) {
  Prepared(State, ZQB_DT_INTEGER, IntegerSlots(), kNumberSlot);
}
void BM_Decimal_Prepared(benchmark::State& State) {
  Prepared(State, ZQB_DT_DECIMAL, LargeSlots(), kNumberSlot);
}
void BM_Timestamp_Prepared(benchmark::State& State) {
  Prepared(State, ZQB_DT_TIMESTAMP, LargeSlots(), kNumberSlot);
}
void BM_Integer_PreparedValues(benchmark::State& State) {
  PreparedValues(State, ZQB_DT_INTEGER, IntegerSlots(), kNumberSlot);
}
void BM_Decimal_PreparedValues(benchmark::State& State) {
  PreparedValues(State, ZQB_DT_DECIMAL, LargeSlots(), kNumberSlot);
}
void BM_Timestamp_PreparedValues(benchmark::State& State) {
  PreparedValues(State, ZQB_DT_TIMESTAMP, LargeSlots(), kNumberSlot);
}

void BM_VarChar_U16StringCompare(benchmark::State& State) {
  Plain(State, TextSlots(), kTextSlot, [](const uint8_t* p, const uint8_t* q) {
    const std::u16string_view a(reinterpret_cast<const char16_t*>(p + 3), CountOf(p));
    const std::u16string_view b(reinterpret_cast<const char16_t*>(q + 3), CountOf(q));
    return Sign(a.compare(b));
  });
}
void BM_VarChar_Memcmp(benchmark::State& State) {
  Plain(State, TextSlots(), kTextSlot, [](const uint8_t* p, const uint8_t* q) {
    const uint16_t n = CountOf(p);
    const uint16_t m = CountOf(q);
    const int r = std::memcmp(p + 3, q + 3, size_t(2) * (n < m ? n : m));
    return r != 0 ? Sign(r) : Sign(int64_t(n) - m);
  });
}
template <typename T>
int32_t ComparePlain(const uint8_t* p, const uint8_t* q) {
  T a, b;
  std::memcpy(&a, p + 1, sizeof(T));
  std::memcpy(&b, q + 1, sizeof(T));
  return a < b ? -1 : (a > b ? 1 : 0);
}
void BM_Integer_Plain(benchmark::State& State) {
  Plain(State, IntegerSlots(), kNumberSlot, ComparePlain<int32_t>);
}
void BM_Decimal_Plain(benchmark::State& State) {
  Plain(State, LargeSlots(), kNumberSlot, ComparePlain<int64_t>);
}
void BM_Timestamp_Plain(benchmark::State& State) {
  Plain(State, LargeSlots(), kNumberSlot, ComparePlain<int64_t>);
}

// One row of kRowPairs column pairs (static row values over the row
// buffer, laid out by the column list), filled with the first pairs of
// Source, compared kRowPasses times over.
constexpr int32_t kRowPairs = 1000;
constexpr int32_t kRowPasses = kPairs / kRowPairs;

struct TBenchRow {
  TBenchRow(int32_t DataType, int32_t SubType, int32_t Length, TZQBMemoryStream* Source,
            int32_t SourceSlotSize)
      : Columns(1) {
    for (int32_t i = 0; i < 2 * kRowPairs; ++i)
      Columns.Add(u"C" + std::u16string(1, char16_t(u'0' + i % 10)), DataType, SubType, Length);
    Columns.Layout();
    Row = std::make_unique<zqbtest::TTestRowValues>(1, Columns);
    SlotSize = Columns.Column(0).GetRowsetSize();
    FirstOffset = Columns.Column(0).RowOffset();
    for (int32_t i = 0; i < 2 * kRowPairs; ++i)
      std::memcpy(Row->FBuffer.Memory() + Columns.Column(i).RowOffset(),
                  Source->Memory() + size_t(i) * SourceSlotSize, size_t(SlotSize));
    for (int32_t i = 0; i < 2 * kRowPairs; ++i) Values.push_back(Row->Items(i));
  }
  const uint8_t* FirstSlot() const { return Row->FBuffer.Memory() + FirstOffset; }

  zqbtest::TTestColumns Columns;
  std::unique_ptr<zqbtest::TTestRowValues> Row;
  std::vector<TZQBValue*> Values;
  int32_t SlotSize = 0;
  int32_t FirstOffset = 0;
};

void RowValues(benchmark::State& State, const TBenchRow& Row) {
  const int64_t before = zqbtest::Allocations();
  for (auto _ : State) {
    int64_t sum = 0;
    for (int32_t pass = 0; pass < kRowPasses; ++pass)
      for (int32_t i = 0; i < 2 * kRowPairs; i += 2)
        sum += Row.Values[size_t(i)]->CompareInPlace(Row.Values[size_t(i) + 1], 0, false, 0);
    benchmark::DoNotOptimize(sum);
  }
  State.counters["allocs"] = double(zqbtest::Allocations() - before);
  State.SetItemsProcessed(State.iterations() * kRowPairs * kRowPasses);
}

const TBenchRow& TextRow() {
  static const TBenchRow r(ZQB_DT_CHAR, ZQB_ST_VARIABLE, kChars, TextSlots(), kTextSlot);
  return r;
}
const TBenchRow& IntegerRow() {
  static const TBenchRow r(ZQB_DT_INTEGER, 0, 0, IntegerSlots(), kNumberSlot);
  return r;
}
const TBenchRow& DecimalRow() {
  static const TBenchRow r(ZQB_DT_DECIMAL, 0, 0, LargeSlots(), kNumberSlot);
  return r;
}
const TBenchRow& TimestampRow() {
  static const TBenchRow r(ZQB_DT_TIMESTAMP, 0, 0, LargeSlots(), kNumberSlot);
  return r;
}

void BM_VarChar_RowValues(benchmark::State& State) { RowValues(State, TextRow()); }
void BM_VarChar_RowU16StringCompare(benchmark::State& State) {
  PlainPairs(State, TextRow().FirstSlot(), kRowPairs, kRowPasses, TextRow().SlotSize,
             [](const uint8_t* p, const uint8_t* q) {
               const std::u16string_view a(reinterpret_cast<const char16_t*>(p + 3), CountOf(p));
               const std::u16string_view b(reinterpret_cast<const char16_t*>(q + 3), CountOf(q));
               return Sign(a.compare(b));
             });
}
void BM_Integer_RowValues(benchmark::State& State) { RowValues(State, IntegerRow()); }
void BM_Integer_RowPlain(benchmark::State& State) {
  PlainPairs(State, IntegerRow().FirstSlot(), kRowPairs, kRowPasses, IntegerRow().SlotSize,
             ComparePlain<int32_t>);
}
void BM_Integer_RowSlots(benchmark::State& State) {
  const TBenchRow& row = IntegerRow();
  for (auto _ : State) {
    int64_t sum = 0;
    for (int32_t pass = 0; pass < kRowPasses; ++pass)
      for (int32_t i = 0; i < 2 * kRowPairs; i += 2) {
        const uint8_t* p = row.Values[size_t(i)]->InPlaceSlot(4);
        const uint8_t* q = row.Values[size_t(i) + 1]->InPlaceSlot(4);
        if (p == nullptr || q == nullptr || p[0] == 0 || q[0] == 0)
          sum += (p != nullptr && p[0] != 0) - (q != nullptr && q[0] != 0);
        else
          sum += ComparePlain<int32_t>(p, q);
      }
    benchmark::DoNotOptimize(sum);
  }
  State.SetItemsProcessed(State.iterations() * kRowPairs * kRowPasses);
}
void BM_Decimal_RowValues(benchmark::State& State) { RowValues(State, DecimalRow()); }
void BM_Decimal_RowPlain(benchmark::State& State) {
  PlainPairs(State, DecimalRow().FirstSlot(), kRowPairs, kRowPasses, DecimalRow().SlotSize,
             ComparePlain<int64_t>);
}
void BM_Timestamp_RowValues(benchmark::State& State) { RowValues(State, TimestampRow()); }
void BM_Timestamp_RowPlain(benchmark::State& State) {
  PlainPairs(State, TimestampRow().FirstSlot(), kRowPairs, kRowPasses, TimestampRow().SlotSize,
             ComparePlain<int64_t>);
}

// Row X of the bench row's columns and an equal row Y of the same columns
// whose last column differs.
struct TBenchRowPair {
  TBenchRowPair(int32_t DataType, TZQBMemoryStream* Source, int32_t SourceSlotSize)
      : X(DataType, 0, 0, Source, SourceSlotSize),
        Y(std::make_unique<zqbtest::TTestRowValues>(1, X.Columns)) {
    Y->Assign(X.Row.get());
    const int32_t last = 2 * kRowPairs - 1;
    uint8_t* slot = Y->FBuffer.Memory() + X.Columns.Column(last).RowOffset();
    slot[1] ^= 1;  // the lowest byte of the number
  }
  const uint8_t* FirstSlotY() const { return Y->FBuffer.Memory() + X.FirstOffset; }
  TBenchRow X;
  std::unique_ptr<zqbtest::TTestRowValues> Y;
};

constexpr int32_t kRowListPasses = kPairs / (2 * kRowPairs);

void RowList(benchmark::State& State, TBenchRowPair& Pair) {
  const int64_t before = zqbtest::Allocations();
  for (auto _ : State) {
    int64_t sum = 0;
    for (int32_t pass = 0; pass < kRowListPasses; ++pass)
      sum += Pair.X.Row->Compare(Pair.Y.get(), 0, false);
    benchmark::DoNotOptimize(sum);
  }
  State.counters["allocs"] = double(zqbtest::Allocations() - before);
  State.SetItemsProcessed(State.iterations() * 2 * kRowPairs * kRowListPasses);
}

template <typename T>
void RowListPlain(benchmark::State& State, const TBenchRowPair& Pair) {
  const int32_t slotSize = Pair.X.SlotSize;
  for (auto _ : State) {
    int64_t sum = 0;
    for (int32_t pass = 0; pass < kRowListPasses; ++pass) {
      const uint8_t* p = Pair.X.FirstSlot();
      const uint8_t* q = Pair.FirstSlotY();
      for (int32_t i = 0; i < 2 * kRowPairs; ++i, p += slotSize, q += slotSize) {
        const int32_t r = (p[0] == 0 || q[0] == 0) ? (p[0] == q[0] ? 0 : (p[0] == 0 ? -1 : 1))
                                                   : ComparePlain<T>(p, q);
        if (r != 0) {
          sum += r;
          break;
        }
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  State.SetItemsProcessed(State.iterations() * 2 * kRowPairs * kRowListPasses);
}

TBenchRowPair& IntegerRowPair() {
  static TBenchRowPair r(ZQB_DT_INTEGER, IntegerSlots(), kNumberSlot);
  return r;
}
TBenchRowPair& DecimalRowPair() {
  static TBenchRowPair r(ZQB_DT_DECIMAL, LargeSlots(), kNumberSlot);
  return r;
}
TBenchRowPair& TimestampRowPair() {
  static TBenchRowPair r(ZQB_DT_TIMESTAMP, LargeSlots(), kNumberSlot);
  return r;
}

void BM_Integer_RowList(benchmark::State& State) { RowList(State, IntegerRowPair()); }
void BM_Integer_RowListPlain(benchmark::State& State) {
  RowListPlain<int32_t>(State, IntegerRowPair());
}
void BM_Decimal_RowList(benchmark::State& State) { RowList(State, DecimalRowPair()); }
void BM_Decimal_RowListPlain(benchmark::State& State) {
  RowListPlain<int64_t>(State, DecimalRowPair());
}
void BM_Timestamp_RowList(benchmark::State& State) { RowList(State, TimestampRowPair()); }
void BM_Timestamp_RowListPlain(benchmark::State& State) {
  RowListPlain<int64_t>(State, TimestampRowPair());
}

}  // namespace

BENCHMARK(BM_VarChar_InPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VarChar_U16StringCompare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VarChar_Memcmp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Integer_InPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Integer_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decimal_InPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decimal_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Timestamp_InPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Timestamp_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VarChar_RowValues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VarChar_RowU16StringCompare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Integer_RowValues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Integer_RowPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Integer_RowSlots)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decimal_RowValues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decimal_RowPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Timestamp_RowValues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Timestamp_RowPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Integer_Prepared)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Integer_PreparedValues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decimal_Prepared)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decimal_PreparedValues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Timestamp_Prepared)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Timestamp_PreparedValues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Integer_RowList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Integer_RowListPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decimal_RowList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decimal_RowListPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Timestamp_RowList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Timestamp_RowListPlain)->Unit(benchmark::kMillisecond);

// The ratios printed after the table (see bench/zqbbenchpeers.h).
ZQB_BENCH_PEER("BM_VarChar_InPlace", "BM_VarChar_U16StringCompare");
ZQB_BENCH_PEER("BM_Integer_InPlace", "BM_Integer_Plain");
ZQB_BENCH_PEER("BM_Decimal_InPlace", "BM_Decimal_Plain");
ZQB_BENCH_PEER("BM_Timestamp_InPlace", "BM_Timestamp_Plain");
ZQB_BENCH_PEER("BM_VarChar_RowValues", "BM_VarChar_RowU16StringCompare");
ZQB_BENCH_PEER("BM_Integer_RowValues", "BM_Integer_RowPlain");
ZQB_BENCH_PEER("BM_Decimal_RowValues", "BM_Decimal_RowPlain");
ZQB_BENCH_PEER("BM_Timestamp_RowValues", "BM_Timestamp_RowPlain");
ZQB_BENCH_PEER("BM_Integer_Prepared", "BM_Integer_Plain");
ZQB_BENCH_PEER("BM_Decimal_Prepared", "BM_Decimal_Plain");
ZQB_BENCH_PEER("BM_Timestamp_Prepared", "BM_Timestamp_Plain");
ZQB_BENCH_PEER("BM_Integer_RowList", "BM_Integer_RowListPlain");
ZQB_BENCH_PEER("BM_Decimal_RowList", "BM_Decimal_RowListPlain");
ZQB_BENCH_PEER("BM_Timestamp_RowList", "BM_Timestamp_RowListPlain");
