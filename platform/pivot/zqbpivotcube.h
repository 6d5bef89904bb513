// TPivotCube: the pivot engine, without Qt. It loads a dataset's rows once
// (every field dictionary-coded: its distinct texts and, for numbers, the
// values), adds year, quarter and month fields for each date or date-time
// field ("OrderDate Year" ...), and computes a slice: row fields, column
// fields and measures (a field and its aggregation) give the cells of
// every row key by every column key, with totals. A slice is saved as a
// text of our own ("PivotSlice 1" then "Rows=", "Columns=", "Measures="
// lines; names with a "," or ";" are refused) and read back; a text of
// another form reads as no slice. See README.md.
//
// Threading: a cube is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class TDataSet;

enum TPivotAggregate : int32_t { paSum, paCount, paAverage, paMin, paMax };

struct TPivotMeasure {
  std::u16string Field;
  TPivotAggregate Aggregate = paSum;
  bool operator==(const TPivotMeasure&) const = default;
};

struct TPivotSlice {
  std::vector<std::u16string> Rows, Columns;
  std::vector<TPivotMeasure> Measures;
  bool operator==(const TPivotSlice&) const = default;
  bool Empty() const { return Rows.empty() && Columns.empty() && Measures.empty(); }
};

// The row fields become the column fields and the reverse.
void TransposeSlice(TPivotSlice& aSlice);
std::u16string SliceToText(const TPivotSlice& aSlice);
// False (aSlice untouched) for a text of another form.
bool SliceFromText(const std::u16string& aText, TPivotSlice& aSlice);
// "Sum", "Count", "Average", "Min", "Max".
std::u16string AggregateName(TPivotAggregate aAggregate);

// One computed slice: the keys in sorted order (texts of the key fields),
// the cells by row, column and measure, and the totals.
struct TPivotResult {
  std::vector<std::vector<std::u16string>> RowKeys, ColumnKeys;
  // Cells[(r * ColumnKeys.size() + c) * Measures + m]; NaN where no row fell.
  std::vector<double> Cells;
  std::vector<double> RowTotals, ColumnTotals, GrandTotals;  // by (key, measure) and measure
  size_t Measures = 0;
  double Cell(size_t aRow, size_t aColumn, size_t aMeasure = 0) const {
    return Cells[(aRow * ColumnKeys.size() + aColumn) * Measures + aMeasure];
  }
};

class TPivotCube {
 public:
  // Reads every row of an open dataset (from its first); the cube's fields
  // are its fields in order, each date or date-time field followed by its
  // year, quarter and month.
  void Load(TDataSet& aDataSet);
  void Clear();
  const std::vector<std::u16string>& FieldNames() const { return FNames; }
  int32_t FieldIndex(const std::u16string& aName) const;
  size_t RowCount() const { return FRowCount; }
  // Fields of the slice the cube lacks are left out.
  TPivotResult Compute(const TPivotSlice& aSlice) const;

  // Rows added in code (tests, benchmarks): a field's kind, then rows.
  void AddField(const std::u16string& aName, bool aNumeric);
  void AddRow(const std::vector<std::u16string>& aTexts, const std::vector<double>& aNumbers);

 private:
  struct TColumn {
    bool Numeric = false;
    std::vector<uint32_t> Codes;  // per row: the index of its text
    std::vector<std::u16string> Texts;
    std::unordered_map<std::u16string, uint32_t> Index;
    std::vector<double> Numbers;  // per row, numeric fields
    uint32_t Code(const std::u16string& aText);
  };
  std::vector<std::u16string> FNames;
  std::vector<TColumn> FColumns;
  size_t FRowCount = 0;
};
