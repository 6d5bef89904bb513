// Row-buffer reads and key building over a 10-column row: the typed reads
// decode the slots in place (no allocation per read), key building binds a
// key list to three of the row's values and compares it with a search key,
// and a scan rebinds one row values object to many buffers.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zqbstream.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbrowlist.h"
#include "engine/values/zqbvalue.h"
#include "engine/values/zqbvaluelist.h"
#include "tests/engine/values/zqballoccount.h"
#include "tests/engine/values/zqbtestcolumns.h"

namespace {

using zqbtest::TTestColumns;
using zqbtest::TTestRowValues;

void BuildColumns(TTestColumns& Columns) {
  Columns.Add(u"ID", ZQB_DT_INTEGER);
  Columns.Add(u"Name", ZQB_DT_CHAR, ZQB_ST_VARIABLE, 20);
  Columns.Add(u"City", ZQB_DT_CHAR, ZQB_ST_FIXED, 10);
  Columns.Add(u"Qty", ZQB_DT_SMALLINT);
  Columns.Add(u"Price", ZQB_DT_DECIMAL, 0, 0, 2);
  Columns.Add(u"Weight", ZQB_DT_FLOAT);
  Columns.Add(u"Born", ZQB_DT_DATE);
  Columns.Add(u"Stamp", ZQB_DT_TIMESTAMP);
  Columns.Add(u"Active", ZQB_DT_BOOLEAN);
  Columns.Add(u"Code", ZQB_DT_BYTES, ZQB_ST_VARIABLE, 8);
  Columns.Layout();
}

void FillRow(TTestRowValues& Row, int32_t ID) {
  Row.Items(0)->SetAsInteger(ID);
  Row.Items(1)->SetAsString(u"Customer " + std::u16string(1, char16_t(u'A' + ID % 26)));
  Row.Items(2)->SetAsString(u"Ulm");
  Row.Items(3)->SetAsSmallInt(static_cast<int16_t>(ID % 100));
  Row.Items(4)->SetAsCurrency(123450);
  Row.Items(5)->SetAsDouble(2.5);
  Row.Items(6)->SetAsDate(738945);
  Row.Items(7)->SetAsTimeStamp(63776680200000LL);
  Row.Items(8)->SetAsBoolean(ID % 2 == 0);
  Row.Items(9)->SetAsBytes({1, 2, 3, 4});
}

class TBenchKey : public TZQBKeyValues {
 public:
  explicit TBenchKey(int32_t CharacterSet) : TZQBKeyValues(CharacterSet) {}
  int32_t GetColumnCollation(int32_t /*Index*/) override { return 0; }
  bool GetColumnDescending(int32_t /*Index*/) override { return false; }
  int32_t GetRowID() override { return FRowID; }
  void SetRowID(int32_t Value) override { FRowID = Value; }
  int32_t FRowID = 0;
};

// Every column read through its typed accessor; text and bytes in place.
void BM_RowBufferRead(benchmark::State& State) {
  const int32_t cs = static_cast<int32_t>(State.range(0));
  TTestColumns columns(cs);
  BuildColumns(columns);
  TTestRowValues row(cs, columns);
  FillRow(row, 7);
  const int64_t allocationsBefore = zqbtest::Allocations();
  for (auto _ : State) {
    int64_t sum = row.Items(0)->AsInteger();
    int32_t length = 0;
    benchmark::DoNotOptimize(row.Items(1)->GetBytesBuffer(length));
    sum += length;
    benchmark::DoNotOptimize(row.Items(2)->GetBytesBuffer(length));
    sum += length;
    sum += row.Items(3)->AsSmallInt();
    sum += row.Items(4)->AsCurrency();
    sum += static_cast<int64_t>(row.Items(5)->AsDouble());
    sum += row.Items(6)->AsDate();
    sum += row.Items(7)->AsTimeStamp();
    sum += row.Items(8)->AsBoolean() ? 1 : 0;
    benchmark::DoNotOptimize(row.Items(9)->GetBytesBuffer(length));
    sum += length;
    for (int32_t i = 0; i < row.Count(); ++i) sum += row.Items(i)->Null() ? 1 : 0;
    benchmark::DoNotOptimize(sum);
  }
  State.counters["allocs/row"] = benchmark::Counter(
      static_cast<double>(zqbtest::Allocations() - allocationsBefore) /
      static_cast<double>(State.iterations()));
  State.SetItemsProcessed(State.iterations() * 10);
}
BENCHMARK(BM_RowBufferRead)->Arg(0)->Arg(1);

// The same row read as text, as a result set's client would.
void BM_RowBufferReadAsString(benchmark::State& State) {
  TTestColumns columns(1);
  BuildColumns(columns);
  TTestRowValues row(1, columns);
  FillRow(row, 7);
  for (auto _ : State) {
    size_t total = 0;
    for (int32_t i = 0; i < row.Count(); ++i) total += row.Items(i)->AsString().size();
    benchmark::DoNotOptimize(total);
  }
  State.SetItemsProcessed(State.iterations() * 10);
}
BENCHMARK(BM_RowBufferReadAsString);

// Key building: a key list bound to (Name, City, ID) of the current row and
// compared with a search key, once per row.
void BM_KeyBuild(benchmark::State& State) {
  const int32_t cs = static_cast<int32_t>(State.range(0));
  TTestColumns columns(cs);
  BuildColumns(columns);
  TTestRowValues row(cs, columns);
  FillRow(row, 7);
  std::vector<std::unique_ptr<TZQBValue>> searchValues;
  TBenchKey search(cs);
  for (int32_t position : {1, 2, 0}) {
    auto value = std::make_unique<TZQBContainedValue>(cs);
    value->SetDataType(row.Items(position)->DataType());
    value->SetAsString(row.Items(position)->AsString());
    search.Add(value.get());
    searchValues.push_back(std::move(value));
  }
  TBenchKey key(cs);
  const int64_t allocationsBefore = zqbtest::Allocations();
  for (auto _ : State) {
    key.DeleteAll();
    key.Add(row.Items(1));
    key.Add(row.Items(2));
    key.Add(row.Items(0));
    key.SetRowID(7);
    benchmark::DoNotOptimize(key.Compare(&search, 0, false));
  }
  State.counters["allocs/key"] = benchmark::Counter(
      static_cast<double>(zqbtest::Allocations() - allocationsBefore) /
      static_cast<double>(State.iterations()));
}
BENCHMARK(BM_KeyBuild)->Arg(0)->Arg(1);

// A scan: one row values object rebound to 1000 row buffers, two columns
// read from each.
void BM_RowScan(benchmark::State& State) {
  TTestColumns columns(1);
  BuildColumns(columns);
  TTestRowValues row(1, columns);
  std::vector<std::unique_ptr<TZQBMemoryStream>> buffers;
  for (int32_t i = 0; i < 1000; ++i) {
    FillRow(row, i);
    auto buffer = std::make_unique<TZQBMemoryStream>(1);
    buffer->SetSize(columns.RowsetRowSize());
    std::memcpy(buffer->Memory(), row.FBuffer.Memory(), static_cast<size_t>(buffer->Size()));
    buffers.push_back(std::move(buffer));
  }
  for (auto _ : State) {
    int64_t sum = 0;
    for (auto& buffer : buffers) {
      row.SetBufferStream(buffer.get());
      sum += row.Items(0)->AsInteger() + row.Items(4)->AsCurrency();
    }
    benchmark::DoNotOptimize(sum);
  }
  State.SetItemsProcessed(State.iterations() * 1000);
}
BENCHMARK(BM_RowScan);

}  // namespace
