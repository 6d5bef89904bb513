// The pivot engine (see zqbpivotcube.h).
#include "platform/pivot/zqbpivotcube.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "platform/core/zqbsysutils.h"
#include "platform/data/zqbdataset.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr char16_t kSliceHeader[] = u"PivotSlice 1";

std::u16string Number(int64_t V) { return ZQBFromUtf8(std::to_string(V)); }

// An empty text gives no items, so "Rows=" reads as no row fields. Otherwise empty parts are kept:
// "a,,b" gives three items.
std::vector<std::u16string> Split(const std::u16string& aText, char16_t aBy) {
  std::vector<std::u16string> r;
  if (aText.empty()) return r;
  size_t from = 0;
  for (;;) {
    const size_t at = aText.find(aBy, from);
    r.push_back(aText.substr(from, at == std::u16string::npos ? std::u16string::npos : at - from));
    if (at == std::u16string::npos) break;
    from = at + 1;
  }
  return r;
}

std::u16string Join(const std::vector<std::u16string>& aItems, char16_t aBy) {
  std::u16string r;
  for (size_t i = 0; i < aItems.size(); ++i) r += (i ? std::u16string(1, aBy) : u"") + aItems[i];
  return r;
}

// Refuses the characters the slice text puts between items, between a field and its aggregation,
// and between lines. An empty name fails too, which is how SliceFromText rejects "Rows=a,,b".
bool PlainName(const std::u16string& aName) {
  return !aName.empty() && aName.find_first_of(u",;:\r\n") == std::u16string::npos;
}

// The running value of one aggregation.
struct TAcc {
  double Sum = 0, Min = 0, Max = 0;
  int64_t Count = 0;
  void Add(double V) {
    if (std::isnan(V)) return;
    Min = Count ? std::min(Min, V) : V;
    Max = Count ? std::max(Max, V) : V;
    Sum += V;
    ++Count;
  }
  double Value(TPivotAggregate A) const {
    if (A == paCount) return double(Count);
    // A count of nothing is 0, but the other aggregations have no value: without this an average
    // would divide by zero and a sum would show 0 where no number was met.
    if (Count == 0) return kNaN;
    switch (A) {
      case paSum: return Sum;
      case paAverage: return Sum / double(Count);
      case paMin: return Min;
      case paMax: return Max;
      default: return kNaN;
    }
  }
};

}  // namespace

void TransposeSlice(TPivotSlice& aSlice) { std::swap(aSlice.Rows, aSlice.Columns); }

// The names are also stored in the slice text, and SliceFromText finds an aggregation by comparing
// with them, so renaming one makes saved slices unreadable.
std::u16string AggregateName(TPivotAggregate aAggregate) {
  switch (aAggregate) {
    case paSum: return u"Sum";
    case paCount: return u"Count";
    case paAverage: return u"Average";
    case paMin: return u"Min";
    case paMax: return u"Max";
  }
  return u"";
}

std::u16string SliceToText(const TPivotSlice& aSlice) {
  std::vector<std::u16string> measures;
  for (const TPivotMeasure& m : aSlice.Measures) measures.push_back(m.Field + u":" + AggregateName(m.Aggregate));
  return std::u16string(kSliceHeader) + u"\r\nRows=" + Join(aSlice.Rows, u',') + u"\r\nColumns=" +
         Join(aSlice.Columns, u',') + u"\r\nMeasures=" + Join(measures, u';') + u"\r\n";
}

// Reads into a local slice and assigns it at the very end, so a refusal on the way leaves aSlice
// as it was. The lines must come in the order SliceToText writes them.
bool SliceFromText(const std::u16string& aText, TPivotSlice& aSlice) {
  std::vector<std::u16string> lines;
  for (std::u16string l : Split(aText, u'\n')) {
    // Dropping the carriage return here accepts both kinds of line ending. Blank lines are
    // dropped, so the closing line break does not count as a fifth line.
    if (!l.empty() && l.back() == u'\r') l.pop_back();
    if (!l.empty()) lines.push_back(l);
  }
  if (lines.size() != 4 || lines[0] != kSliceHeader) return false;
  auto value = [&](size_t i, const char16_t* key) -> const std::u16string* {
    const std::u16string k = key;
    if (lines[i].compare(0, k.size(), k) != 0) return nullptr;
    // One variable holds the result of each call and the next call overwrites it, so a caller must
    // split its line before asking for another.
    static thread_local std::u16string v;
    v = lines[i].substr(k.size());
    return &v;
  };
  TPivotSlice s;
  const std::u16string* rows = value(1, u"Rows=");
  if (rows == nullptr) return false;
  s.Rows = Split(*rows, u',');
  const std::u16string* cols = value(2, u"Columns=");
  if (cols == nullptr) return false;
  s.Columns = Split(*cols, u',');
  const std::u16string* ms = value(3, u"Measures=");
  if (ms == nullptr) return false;
  for (const std::u16string& m : Split(*ms, u';')) {
    const size_t colon = m.rfind(u':');
    if (colon == std::u16string::npos) return false;
    TPivotMeasure pm;
    pm.Field = m.substr(0, colon);
    const std::u16string agg = m.substr(colon + 1);
    bool known = false;
    for (TPivotAggregate a : {paSum, paCount, paAverage, paMin, paMax})
      if (AggregateName(a) == agg) pm.Aggregate = a, known = true;
    if (!known) return false;
    s.Measures.push_back(pm);
  }
  for (const auto* list : {&s.Rows, &s.Columns})
    for (const std::u16string& n : *list)
      if (!PlainName(n)) return false;
  for (const TPivotMeasure& m : s.Measures)
    if (!PlainName(m.Field)) return false;
  aSlice = s;
  return true;
}

// ---- The cube ----

uint32_t TPivotCube::TColumn::Code(const std::u16string& aText) {
  // Codes are handed out in order of first meeting: "East", "West", "East" give 0, 1, 0. Texts and
  // Index grow together, so Texts[code] is the text Index maps to that code.
  auto it = Index.find(aText);
  if (it != Index.end()) return it->second;
  const auto code = uint32_t(Texts.size());
  Texts.push_back(aText);
  Index.emplace(aText, code);
  return code;
}

void TPivotCube::Clear() {
  FNames.clear();
  FColumns.clear();
  FRowCount = 0;
}

// Add the fields before the first row: a field added later has no codes for the rows already
// there, and Compute looks up Codes by row number.
void TPivotCube::AddField(const std::u16string& aName, bool aNumeric) {
  FNames.push_back(aName);
  FColumns.emplace_back();
  FColumns.back().Numeric = aNumeric;
}

// Both vectors go by field position, so a text field also takes up a place in aNumbers. Missing
// entries become an empty text or NaN.
void TPivotCube::AddRow(const std::vector<std::u16string>& aTexts, const std::vector<double>& aNumbers) {
  for (size_t i = 0; i < FColumns.size(); ++i) {
    TColumn& c = FColumns[i];
    c.Codes.push_back(c.Code(i < aTexts.size() ? aTexts[i] : u""));
    if (c.Numeric) c.Numbers.push_back(i < aNumbers.size() ? aNumbers[i] : kNaN);
  }
  ++FRowCount;
}

int32_t TPivotCube::FieldIndex(const std::u16string& aName) const {
  for (size_t i = 0; i < FNames.size(); ++i)
    if (FNames[i] == aName) return int32_t(i);
  return -1;
}

// Replaces what the cube held and leaves the dataset at its end. The values pushed for a row must
// follow the order of the AddField calls, four for a date field and one for any other, because
// AddRow matches them by position.
void TPivotCube::Load(TDataSet& aDataSet) {
  Clear();
  struct TSource {
    TField* Field;
    bool Date;
    bool Numeric;
  };
  std::vector<TSource> sources;
  for (int32_t i = 0; i < aDataSet.FieldCount(); ++i) {
    TField* f = aDataSet.Fields(i);
    const TFieldType t = f->DataType();
    const bool date = t == ftDate || t == ftDateTime || t == ftTimeStamp;
    const bool numeric = t == ftSmallint || t == ftInteger || t == ftWord || t == ftFloat || t == ftCurrency ||
                         t == ftBCD || t == ftLargeint || t == ftFMTBcd || t == ftAutoInc ||
                         t == ftLongWord || t == ftShortint || t == ftByte || t == ftExtended || t == ftSingle;
    sources.push_back({f, date, numeric});
    AddField(f->FieldName(), numeric);
    if (date) {
      AddField(f->FieldName() + u" Year", false);
      AddField(f->FieldName() + u" Quarter", false);
      AddField(f->FieldName() + u" Month", false);
    }
  }
  std::vector<std::u16string> texts;
  std::vector<double> numbers;
  aDataSet.First();
  while (!aDataSet.Eof()) {
    texts.clear();
    numbers.clear();
    for (const TSource& s : sources) {
      const bool null = s.Field->IsNull();
      texts.push_back(null ? u"" : s.Field->AsString());
      numbers.push_back(s.Numeric && !null ? s.Field->AsFloat() : kNaN);
      if (s.Date) {
        // A null date still pushes three blanks; without them the values of the fields after it
        // would land in the wrong columns.
        if (null) {
          for (int k = 0; k < 3; ++k) texts.push_back(u""), numbers.push_back(kNaN);
        } else {
          // Days since 1899-12-30 to a civil date.
          const TCivilDate d = CivilDateOfDay(int64_t(std::floor(s.Field->AsDateTime())) - 25569);
          texts.push_back(Number(d.Year));
          // May gives (5 - 1) / 3 + 1 = 2, so "Q2".
          texts.push_back(std::u16string(u"Q").append(Number((d.Month - 1) / 3 + 1)));
          std::u16string m = Number(d.Month);
          // Months keep two digits because keys are sorted as texts: "02" comes before "10", where
          // "2" would come after it.
          texts.push_back(m.size() < 2 ? std::u16string(u"0").append(m) : m);
          for (int k = 0; k < 3; ++k) numbers.push_back(kNaN);
        }
      }
    }
    AddRow(texts, numbers);
    aDataSet.Next();
  }
}

// Goes over the rows twice: first to give each row its row key and column key, then, with the keys
// sorted, to add its values to a cell and the totals. Totals are gathered from the rows, not from
// the cells, which keeps averages right: cells averaging 10 (one row) and 20 (three rows) total to
// 17.5, not 15.
TPivotResult TPivotCube::Compute(const TPivotSlice& aSlice) const {
  TPivotResult r;
  std::vector<int32_t> rowFields, colFields;
  for (const std::u16string& n : aSlice.Rows)
    if (FieldIndex(n) >= 0) rowFields.push_back(FieldIndex(n));
  for (const std::u16string& n : aSlice.Columns)
    if (FieldIndex(n) >= 0) colFields.push_back(FieldIndex(n));
  std::vector<std::pair<int32_t, TPivotAggregate>> measures;
  for (const TPivotMeasure& m : aSlice.Measures)
    if (FieldIndex(m.Field) >= 0) measures.push_back({FieldIndex(m.Field), m.Aggregate});
  r.Measures = measures.size();
  // Each row's key: its codes, kept in a map from the packed codes.
  auto keyOf = [&](const std::vector<int32_t>& aFields, size_t aRow) {
    std::vector<uint32_t> k;
    k.reserve(aFields.size());
    for (int32_t f : aFields) k.push_back(FColumns[size_t(f)].Codes[aRow]);
    return k;
  };
  std::vector<size_t> rowOf(FRowCount), colOf(FRowCount);
  // First pass: the keys met (rows without a row field share one key).
  std::vector<std::vector<uint32_t>> rowCodes, colCodes;
  {
    std::map<std::vector<uint32_t>, size_t> seenR, seenC;
    for (size_t i = 0; i < FRowCount; ++i) {
      auto kr = keyOf(rowFields, i);
      // The size is the number the key gets if it is new; for a key met before, emplace keeps the
      // number it has.
      auto [itR, newR] = seenR.emplace(kr, rowCodes.size());
      if (newR) rowCodes.push_back(kr);
      rowOf[i] = itR->second;
      auto kc = keyOf(colFields, i);
      auto [itC, newC] = seenC.emplace(kc, colCodes.size());
      if (newC) colCodes.push_back(kc);
      colOf[i] = itC->second;
    }
  }
  // The keys sorted by their texts (numbers by value when they are numbers).
  auto sortedOrder = [&](const std::vector<std::vector<uint32_t>>& aCodes, const std::vector<int32_t>& aFields) {
    std::vector<size_t> order(aCodes.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      for (size_t k = 0; k < aFields.size(); ++k) {
        const auto& ta = FColumns[size_t(aFields[k])].Texts[aCodes[a][k]];
        const auto& tb = FColumns[size_t(aFields[k])].Texts[aCodes[b][k]];
        if (ta != tb) return ta < tb;
      }
      return false;
    });
    return order;
  };
  const std::vector<size_t> rOrder = sortedOrder(rowCodes, rowFields), cOrder = sortedOrder(colCodes, colFields);
  // Turns the order round: rOrder gives the key at a place, rRank the place of a key. For keys met
  // as "West", "East", "North", rOrder is 1, 2, 0 and rRank is 2, 0, 1.
  std::vector<size_t> rRank(rOrder.size()), cRank(cOrder.size());
  for (size_t i = 0; i < rOrder.size(); ++i) rRank[rOrder[i]] = i;
  for (size_t i = 0; i < cOrder.size(); ++i) cRank[cOrder[i]] = i;
  auto texts = [&](const std::vector<uint32_t>& aCodes, const std::vector<int32_t>& aFields) {
    std::vector<std::u16string> t;
    for (size_t k = 0; k < aFields.size(); ++k) t.push_back(FColumns[size_t(aFields[k])].Texts[aCodes[k]]);
    return t;
  };
  for (size_t i : rOrder) r.RowKeys.push_back(texts(rowCodes[i], rowFields));
  for (size_t i : cOrder) r.ColumnKeys.push_back(texts(colCodes[i], colFields));
  const size_t R = r.RowKeys.size(), C = r.ColumnKeys.size(), M = measures.size();
  // A full grid, with a cell for each pair of keys even where no row falls, laid out as
  // TPivotResult::Cell reads it: with C = 3 and M = 2, row 1, column 2, measure 1 is (1 * 3 + 2) *
  // 2 + 1 = 11.
  std::vector<TAcc> cells(R * C * M), rowTot(R * M), colTot(C * M), grand(M);
  for (size_t i = 0; i < FRowCount; ++i) {
    const size_t ri = rRank[rowOf[i]], ci = cRank[colOf[i]];
    for (size_t m = 0; m < M; ++m) {
      const TColumn& col = FColumns[size_t(measures[m].first)];
      // A text field counts its rows; its other aggregations have nothing.
      const double v = col.Numeric ? col.Numbers[i] : (measures[m].second == paCount ? 0.0 : kNaN);
      cells[(ri * C + ci) * M + m].Add(v);
      rowTot[ri * M + m].Add(v);
      colTot[ci * M + m].Add(v);
      grand[m].Add(v);
    }
  }
  r.Cells.resize(cells.size());
  // A cell that took no value is NaN even for a count, where a total gives 0. Without measures M
  // is 0, but the vectors are then empty and k % M is not reached.
  for (size_t k = 0; k < cells.size(); ++k) r.Cells[k] = cells[k].Count ? cells[k].Value(measures[k % M].second) : kNaN;
  for (size_t k = 0; k < rowTot.size(); ++k) r.RowTotals.push_back(rowTot[k].Value(measures[k % M].second));
  for (size_t k = 0; k < colTot.size(); ++k) r.ColumnTotals.push_back(colTot[k].Value(measures[k % M].second));
  for (size_t m = 0; m < M; ++m) r.GrandTotals.push_back(grand[m].Value(measures[m].second));
  return r;
}
