// The filters' test world: the cursors' world (zqbcursorworld.h) with the
// Vals table, whose value columns come in threes that hold the same values:
// with an ascending index, with a descending index and without an index.
//
//   Vals  ID INTEGER primary key
//         x, xd, xn    INTEGER        (Ix, Ixd descending)
//         s, sd, sn    VARCHAR(12)    (Is, Isd descending), binary collation
//         d, dd, dn    DECIMAL(12,2)  (Id, Idd descending)
//         t, td, tn    TIMESTAMP      (It, Itd descending)
//         a INTEGER (Ia), b INTEGER (no index), w VARCHAR(60) (text index Tw)
//
// Row i of FillVals holds the values of MakeRow(i) (NULLs included); rows
// whose number is a multiple of 31 are deleted afterwards. Filters are
// made the way the cursor makes them: compiled, normalised, optimised,
// prepared, added to a list and activated.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/foundation/zqbbitmap.h"
#include "engine/local/cursors/zqbfilterexpr.h"
#include "engine/local/cursors/zqbfilternav.h"
#include "engine/local/cursors/zqblocalfilter.h"
#include "engine/sql/zqboptimizer.h"
#include "tests/engine/local/cursors/zqbcursorworld.h"

namespace zqbfiltertest {

using namespace zqbcursortest;

// The values of one Vals row; the three columns of a family hold the same.
struct TVals {
  int32_t ID = 0;
  std::optional<int32_t> X;
  std::optional<std::u16string> S;
  std::optional<int32_t> Cents;  // d in hundredths
  std::optional<int32_t> Day;    // t: days after 2024-01-01
  int32_t A = 0;
  int32_t B = 0;
  std::optional<std::u16string> W;
  bool Deleted = false;
};

inline std::u16string U16Text(const std::string& S) { return std::u16string(S.begin(), S.end()); }

// 2024-01-01 plus Day days (Day below 60), as a timestamp literal's text.
inline std::string DayText(int32_t Day) {
  const int32_t month = Day < 31 ? 1 : 2;
  const int32_t day = Day < 31 ? Day + 1 : Day - 30;
  char text[32];
  std::snprintf(text, sizeof text, "2024-%02d-%02d 00:00:00", month, day);
  return text;
}

inline TVals MakeRow(int32_t I) {
  static const char* const prefixes[] = {"ab", "ac", "b", "ba", "abc", "B"};
  TVals v;
  v.ID = I;
  if (I % 13 != 0) v.X = (I * 37) % 100 - 10;
  if (I % 17 == 0)
    v.S = u"";
  else if (I % 11 != 0)
    v.S = U16Text(std::string(prefixes[(I * 7) % 6]) + std::to_string(I % 10));
  if (I % 19 != 0) v.Cents = ((I * 53) % 80) * 25 - 500;
  if (I % 23 != 0) v.Day = (I * 29) % 60;
  v.A = I % 10;
  v.B = (I / 10) % 10;
  if (I % 29 != 0)
    v.W = std::u16string(I % 3 == 0 ? u"alpha " : u"") + (I % 5 == 0 ? u"beta " : u"") + u"gamma";
  v.Deleted = I % 31 == 0;
  return v;
}

inline std::string CentsText(int32_t Cents) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%d.%02d", Cents < 0 ? "-" : "", (Cents < 0 ? -Cents : Cents) / 100,
                (Cents < 0 ? -Cents : Cents) % 100);
  return text;
}

// A session whose progress checks a test can watch.
class TFilterSession : public TCursorSession {
 public:
  using TCursorSession::TCursorSession;
  bool CheckProgressInterval(int32_t PercentDone) override {
    if (OnProgressCheck) OnProgressCheck();
    return TCursorSession::CheckProgressInterval(PercentDone);
  }
  std::function<void()> OnProgressCheck;
};

class TFilterWorld : public TCursorWorld {
 protected:
  TFilterSession& FilterSession() { return static_cast<TFilterSession&>(Session()); }

  static void AddIndex(TZQBBaseTable* Table, const std::u16string& Name,
                       const std::u16string& Column, bool Descending, int32_t IndexType) {
    auto* index = static_cast<TZQBIndex*>(Table->Indexes()->GetNewObject());
    index->SetName(Name);
    index->SetIndexType(IndexType);
    if (IndexType == ZQBIndexText) index->SetTextWordLength(20);
    index->IndexColumns()->AddColumn(Table->Columns()->FindColumn(Column, true), Descending);
    Table->Indexes()->Add(index);
  }

  // Vals in the session's catalogue (no rows yet).
  static void BuildVals(TCursorSession& S) {
    TZQBBaseTable* vals = S.World.CreateTable(
        "CREATE TABLE \"Vals\" (ID INTEGER, x INTEGER, xd INTEGER, xn INTEGER, s VARCHAR(12), "
        "sd VARCHAR(12), sn VARCHAR(12), d DECIMAL(12,2), dd DECIMAL(12,2), dn DECIMAL(12,2), "
        "t TIMESTAMP, td TIMESTAMP, tn TIMESTAMP, a INTEGER, b INTEGER, w VARCHAR(60), "
        "CONSTRAINT pk_vals PRIMARY KEY (ID))");
    vals->SetLockSlot(5);
    AddIndex(vals, u"Ix", u"x", false, ZQBIndexPlain);
    AddIndex(vals, u"Ixd", u"xd", true, ZQBIndexPlain);
    AddIndex(vals, u"Is", u"s", false, ZQBIndexPlain);
    AddIndex(vals, u"Isd", u"sd", true, ZQBIndexPlain);
    AddIndex(vals, u"Id", u"d", false, ZQBIndexPlain);
    AddIndex(vals, u"Idd", u"dd", true, ZQBIndexPlain);
    AddIndex(vals, u"It", u"t", false, ZQBIndexPlain);
    AddIndex(vals, u"Itd", u"td", true, ZQBIndexPlain);
    AddIndex(vals, u"Ia", u"a", false, ZQBIndexPlain);
    AddIndex(vals, u"Tw", u"w", false, ZQBIndexText);
  }

  static void SetRow(TRow& Row, const TVals& V) {
    Row[u"ID"]->SetAsInteger(V.ID);
    for (const char16_t* c : {u"x", u"xd", u"xn"})
      if (V.X) Row[c]->SetAsInteger(*V.X);
    for (const char16_t* c : {u"s", u"sd", u"sn"})
      if (V.S) Row[c]->SetAsString(*V.S);
    for (const char16_t* c : {u"d", u"dd", u"dn"})
      if (V.Cents) Row[c]->SetAsString(U16Text(CentsText(*V.Cents)));
    for (const char16_t* c : {u"t", u"td", u"tn"})
      if (V.Day) Row[c]->SetAsString(U16Text(DayText(*V.Day)));
    Row[u"a"]->SetAsInteger(V.A);
    Row[u"b"]->SetAsInteger(V.B);
    if (V.W) Row[u"w"]->SetAsString(*V.W);
  }

  // Rows 1..Count through a cursor; the deleted ones are deleted after.
  std::vector<TVals> FillVals(TCursorSession& S, int32_t Count) {
    std::vector<TVals> rows;
    std::unique_ptr<TZQBLocalCursor> cursor = S.Cursor(u"Vals", false);
    cursor->BeginUpdate();
    for (int32_t i = 1; i <= Count; ++i) {
      rows.push_back(MakeRow(i));
      TRow row(cursor.get());
      cursor->InitializeRow(row.get());
      SetRow(row, rows.back());
      EXPECT_TRUE(cursor->Insert(row.get()));
    }
    cursor->EndUpdate();
    for (const TVals& v : rows) {
      if (!v.Deleted) continue;
      cursor->SetRowNumber(v.ID);
      TRow row(cursor.get());
      cursor->GetCurrentRow(row.get(), false);
      EXPECT_EQ(row[u"ID"]->AsInteger(), v.ID);
      EXPECT_TRUE(cursor->Delete(row.get()));
    }
    return rows;
  }

  void SetUp() override {
    FSessions.push_back(std::make_unique<TFilterSession>(Files, Folder.Path()));
    FSessions.back()->BuildTables();
    FSessions.back()->BuildPeople();
    BuildVals(Session());
    Rows = FillVals(Session(), RowCount());
    Cursor = Session().Cursor(u"Vals", false);
    Filters = std::make_unique<TZQBLocalFilters>(Cursor.get());
  }
  void TearDown() override {
    Filters.reset();
    Cursor.reset();
    TCursorWorld::TearDown();
  }
  virtual int32_t RowCount() { return 1200; }

  TZQBVirtualTableManager* Manager() { return Cursor->TableManager(); }
  int32_t PhysicalRows() { return Manager()->PhysicalRowCount(); }

  // A user filter on Condition, optimised with costs and added to the list
  // (in optimisation order) and activated; not yet evaluated.
  TZQBExprFilter* AddFilter(const std::string& Condition, bool CaseInsensitive = false,
                            bool NoPartialMatch = false) {
    auto filter = std::make_unique<TZQBExprFilter>(Cursor.get(), &Manager()->Context());
    TZQBFilterExpr* expr = filter->Expr();
    expr->SetExpression(U16Text(Condition));
    expr->SetCostOptimization(true);
    expr->SetNoIndexThreshhold(2.0);
    expr->Compile();
    Normalize(*expr, CaseInsensitive, NoPartialMatch);
    filter->Optimize();
    filter->Prepare(-1);
    TZQBExprFilter* result = filter.get();
    Filters->Add(std::move(filter), true);
    result->SetActive(true);
    return result;
  }
  // Evaluates the filter over the table's rows; its set bits.
  int32_t Count(TZQBLocalFilter* Filter, bool ForceUpdate = false) {
    EXPECT_TRUE(Filters->Evaluate(Filter, PhysicalRows(), -1, ForceUpdate, true));
    return Filter->Bitmap()->TotalBitsSet();
  }
  // The live rows for which Match holds.
  int32_t Expected(const std::function<bool(const TVals&)>& Match) const {
    int32_t n = 0;
    for (const TVals& v : Rows)
      if (!v.Deleted && Match(v)) ++n;
    return n;
  }

  std::vector<TVals> Rows;
  std::unique_ptr<TZQBLocalCursor> Cursor;
  std::unique_ptr<TZQBLocalFilters> Filters;
};

}  // namespace zqbfiltertest
