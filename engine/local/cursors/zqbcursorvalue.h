// Table reference values: TZQBCursorValue is the value the evaluator binds
// to a table-reference token (a table of a FROM clause, the target table of
// an UPDATE or DELETE). It opens a cursor on the table and walks its rows;
// through the join list of its token (argument 2: join tokens whose target
// is the dependent table's reference) it walks the joined tables as well, so
// the value of the first FROM table produces every row combination of the
// whole join, one at a time, odometer-style: the last join's dependent moves
// fastest, this table slowest. Column references read the current rows
// (TZQBTableReferenceValue::ActiveRowValues).
//
//   Closed --Open [database opened, query table opened, first row]--> Open
//   Open --Open [Refresh, first row]--> Open
//   Open --destruction [row and cursor freed, database Close(False)]--> gone
//
// Join kinds: toCROSSJOIN has no condition; toLEFTOUTERJOIN keeps an outer
// row without a match (the dependent stands at its end, its columns NULL);
// every other kind is an inner join. A join's condition is a query filter of
// the dependent's cursor (the join token's filter object; the query manager
// prepares it), activated for the current rows of the tables it refers to
// whenever the dependent is positioned from its start; a condition that is
// an equality on an indexed key of a dependent walked in row order is not
// activated but answered by a key search of that index (the dependent then
// walks the rows found, in row order). Used by one session thread. See
// README.md, Table reference values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "engine/local/evaluator/zqbtokenvalues.h"
#include "engine/local/tables/zqbviewmgr.h"

class TZQBCursorRow;
class TZQBExprToken;
class TZQBLocalCursor;
class TZQBLocalDatabaseManager;
class TZQBLocalExprEvaluator;
class TZQBLocalFilter;

// Error 1000 of a value whose cursor is not open.
inline constexpr int32_t ZQB_CLOSED_CURSOR_ERROR = 1000;

class TZQBCursorValue : public TZQBTableReferenceValue, public TZQBViewQueryValue {
 public:
  TZQBCursorValue(TZQBLocalExprEvaluator* EvaluatorToUse, int32_t CharacterSetToUse,
                  TZQBExprToken* TableToken);
  // Frees the row and the cursor and closes the database (Close(False)).
  ~TZQBCursorValue() override;
  TZQBCursorValue(const TZQBCursorValue&) = delete;
  TZQBCursorValue& operator=(const TZQBCursorValue&) = delete;

  TZQBLocalExprEvaluator* Evaluator() const { return FEvaluator; }
  TZQBExprToken* Token() const { return FToken; }
  // nil while closed.
  TZQBLocalDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
  TZQBLocalCursor* Cursor() const { return FCursor; }
  TZQBCursorRow* ActiveRow() const { return FActiveRow.get(); }
  // The table stands past its last row (a left outer join's row without a
  // match: its columns NULL).
  bool PastLastRow() { return FCursor == nullptr || AtEnd(); }

  // Opens the database and the cursor (or refreshes an open cursor) and
  // reads the first row.
  void Open();
  // Open without the first row: for a caller that positions the cursor
  // itself before it reads a row (the target of an UPDATE or DELETE).
  void OpenUnpositioned();
  // The first / next row combination of this table and its joins; the
  // result tells whether one was found. With WantProgress the session's
  // progress check runs after every row of this table that yields no
  // combination and may set Continue to False (callers check Continue
  // before they use the result).
  bool FirstRow(bool WantProgress, bool& Continue);
  bool NextRow(bool WantProgress, bool& Continue);
  // The table's rows become the one row of a whole unique key, index
  // IndexNumber of the cursor with KeyValues (evaluated, one per key column,
  // kept by the caller until the walk ends): FirstRow searches the index
  // once and gives that row or none, NextRow ends. Only for a table without
  // joins whose cursor walks in row order unfiltered; False otherwise
  // (nothing changed). The next Open ends it.
  bool StartUniqueKeyRead(int32_t IndexNumber, const std::vector<TZQBValue*>& KeyValues);
  bool UniqueKeyRead() const { return FKeyRow; }
  // Per-execution preparation of a table that is a temporary view (a
  // derived table): Initialize zeroes its query's execution count, Reset
  // resets that query's execution. Nothing for any other table.
  void Initialize() override;
  void Reset() override;

  // The current row's value of the first cursor column; 1000 while closed.
  TZQBValue* GetReferencedValue() override;
  // The current row's values; nil while closed.
  TZQBValues* GetActiveRowValues() override;

  // 1000 "An error occurred with the cursor %s at line %s and column %s
  // (%s)" with "An attempt was made to access a closed cursor"; the
  // position stands in the text only.
  [[noreturn]] virtual void RaiseClosedCursorError(const std::u16string& CursorName,
                                                   int32_t Line, int32_t Column);

 protected:
  // First (Next), read, and on over rows whose status is not 0 until EOF.
  void MoveFirstValid();
  void MoveNextValid();
  // The table stands past its last row (of the key search's rows while
  // it walks them).
  bool AtEnd();
  // Starts the walk over the rows of a key search of the join filter
  // for the current rows of the tables before this one; False when the
  // filter is no such search (nothing changed).
  bool StartKeySearch(int32_t FilterHandle);
  // StartKeySearch of Filter, or, when its searched value is the one the
  // last search of the same filter was made for and the table is still as
  // that search found it, the walk over the rows it found again (no
  // search, and no read of a row the cursor still stands on). The searches
  // of JoinToken's condition (the filter made of it again for each
  // execution) are kept by their integer keys (FKeptRows); nil keeps none.
  bool StartKeySearch(TZQBLocalFilter* Filter, const TZQBExprToken* JoinToken = nullptr);
  // The next row of the key search's rows (the first after a start) that
  // is valid; past the last: at the end, its columns NULL.
  void MoveNextSearchRow();
  // A dependent in row order whose join filter holds no row after the
  // current one: its next move could only end at EOF.
  bool NoLaterFilteredRow();
  // The join list (argument 2 of the token) and its joins; nil / 0 when none.
  TZQBExprToken* JoinList() const;
  int32_t NumJoins() const;
  TZQBExprToken* Join(int32_t Index) const;
  // The value of a join's dependent table (created when missing).
  TZQBCursorValue* DependentValue(TZQBExprToken* JoinToken) const;
  // This table is the first table of its FROM clause.
  bool IsFirstTable() const;
  // Whether a row combination can show this table at its end (its columns
  // NULL): it is the dependent of a left outer join, or of a table that can
  // itself be shown at its end. Only then are its joins positioned for its
  // end; a table every join on the way to it is inner or cross joined is
  // only ever shown on a row, and its dependents are positioned again from
  // their start before any combination is shown.
  bool EndShown() const { return !IsFirstTable() && FEndShown; }
  // Positions one join's dependent from its start: activates the join
  // condition (not for a cross join), then FirstRow of the dependent; a left
  // outer join reports True without a match. Continue False ends it (True).
  bool PositionJoin(TZQBExprToken* JoinToken, bool WantProgress, bool& Continue);
  // Join Index's condition, or one of a join below its table, refers to a
  // table an earlier join of this list positions (its target or a table
  // joined under it).
  bool JoinDependsOnEarlier(int32_t Index) const;
  // Every join in order; True only when each reported True. A join without a
  // row that depends on earlier ones moves them on (AdvanceJoin) and is tried
  // again under their next combination.
  bool PositionJoins(bool WantProgress, bool& Continue);
  // Every join in order, results ignored.
  void ResetJoins(bool WantProgress, bool& Continue);
  // The next combination of joins 0..Index, the last moving fastest; a join
  // restarted because an earlier one moved is positioned again (its
  // condition re-activated for the earlier rows).
  bool AdvanceJoin(int32_t Index, bool WantProgress, bool& Continue);
  // Moves on until the joins give a combination or the table ends.
  bool FindJoinedRow(bool WantProgress, bool& Continue);
  // The session's progress check; False when the user asked to stop.
  bool CheckProgress();
  // The query manager of the derived table (a temporary view) the cursor
  // shows; nil for any other table.
  TZQBViewQueryManager* DerivedTableQuery() const;

 private:
  // Set at construction.
  TZQBLocalExprEvaluator* FEvaluator;  // not owned
  TZQBExprToken* FToken;               // not owned
  // Open state.
  TZQBLocalDatabaseManager* FDatabaseManager = nullptr;  // one Open held
  TZQBLocalCursor* FCursor = nullptr;                    // owned; registered in the database
  std::unique_ptr<TZQBCursorRow> FActiveRow;
  // The key search of the join that positions this table: whether one is
  // walked, its filter's handle, the
  // rows found (row order), the next one to take, the walk's end, and the
  // cursor's update counter when they were found.
  bool FSearching = false;
  int32_t FSearchHandle = 0;
  std::vector<int32_t> FSearchRows;
  size_t FNextSearchRow = 0;
  bool FSearchEnd = false;
  int32_t FSearchUpdateCounter = 0;
  // The value the last key search was made for (a column of an outer
  // row): 0 none (another kind of value, NULL, or no search), 1 an integer
  // (FSearchKeyNumber), 2 a text (its stored bytes in FSearchKeyText).
  int32_t FSearchKeyKind = 0;
  int64_t FSearchKeyNumber = 0;
  std::string FSearchKeyText;
  // Searches in a row whose key was not the last one's (or not compared).
  int32_t FKeyChanges = 0;
  // The unique key read of StartUniqueKeyRead (its end is FSearchEnd).
  bool FKeyRow = false;
  int32_t FKeyIndex = -1;
  std::vector<TZQBValue*> FKeyValues;
  // The search already placed the cursor on its first row (0: not).
  int32_t FSearchTaken = 0;
  // Key searches of one join's condition kept by their integer key (a joined
  // table reached by the key of an outer column, the outer keys repeating
  // in any order): the row found, or none, with the row's header and the
  // image of its buffer past the header, all read under the cursor's
  // update counter FKeptCounter. A search of a kept key takes the row from
  // here (no search, no read of the table) when the cursor's change check
  // shows that counter still; another counter empties them. Only for a
  // stored table whose counter tells every change (no generated or large
  // object columns) with no other filter in effect; bounded by
  // kKeptSearchKeys keys and kKeptSearchBytes of images, after which a run
  // of keys not kept ends the keeping until the table changes.
  struct TKeptSearch {
    bool Found = false;
    uint8_t Status = 0;
    int32_t Number = 0;
    int32_t Version = 0;
    int32_t UpdateCounter = 0;
    int32_t InternalCounter = 0;
    int64_t Size = 0;  // the row buffer's whole size
    std::vector<uint8_t> Image;
  };
  static constexpr size_t kKeptSearchKeys = 8192;
  static constexpr size_t kKeptSearchBytes = size_t(1) << 20;
  std::unordered_map<int64_t, TKeptSearch> FKeptRows;
  // The join and its condition the rows were searched for (identities
  // only: the statement's tokens, which outlive this value).
  const TZQBExprToken* FKeptJoin = nullptr;
  const TZQBExprToken* FKeptCondition = nullptr;
  int32_t FKeptCounter = 0;
  size_t FKeptBytes = 0;
  // Searches in a row that could not be kept (the table full) or whose key
  // was no integer; enough of them end the keeping (FKeptOff).
  int32_t FKeptMisses = 0;
  bool FKeptOff = false;
  // Whether the cursor's table can keep rows: -1 not looked at yet.
  int8_t FKeptTable = -1;
  // The kept search the next MoveNextSearchRow takes its row from, and the
  // key whose one row it keeps when it reads it (FKeptCapture).
  const TKeptSearch* FKeptTaken = nullptr;
  bool FKeptCapture = false;
  int64_t FKeptCaptureKey = 0;
  // The kept rows of key searches (see FKeptRows): whether they serve
  // Filter's searches of JoinToken; the walk over a kept search of integer
  // Key (True),
  // else nothing changed; a search of Key just made offered to them (no
  // row: kept now; one row: kept when MoveNextSearchRow reads it); that
  // row kept, and a kept row read into the active row (False: its layout
  // is not the row's, nothing read).
  bool KeptRowsServe(TZQBLocalFilter* Filter, const TZQBExprToken* JoinToken);
  bool TakeKeptSearch(TZQBLocalFilter* Filter, const TZQBExprToken* JoinToken, int64_t Key);
  void OfferKeptSearch(const TZQBExprToken* JoinToken, int64_t Key);
  void KeepSearchedRow();
  bool ReadKeptRow(const TKeptSearch& Kept);
  void ClearKeptSearches();
  // DependentValue's last answer: the join token, its target's value and
  // that value's type it was cast from (a value of another object or type
  // is cast again).
  mutable const TZQBExprToken* FDependentJoin = nullptr;
  mutable const TZQBValue* FDependentSource = nullptr;
  mutable const std::type_info* FDependentType = nullptr;
  mutable TZQBCursorValue* FDependentValue = nullptr;
  // Set by the join that positions this table from its start (see
  // EndShown), from the positioning table's own flag. A walk's driver is
  // never positioned by a join and keeps False: its end ends the walk.
  bool FEndShown = false;
};

// Binds TZQBCursorValue to table-reference tokens in the evaluator's value
// factory (called by the cursor layer's users before they evaluate; once
// is enough, later calls change nothing).
void ZQBRegisterCursorValues();
