// TZQBLiveJoinCursor: the result cursor of a plain join that takes its rows
// from the source tables instead of a filled result table.
//
// The cursor is an indexed local cursor over the query's (empty) result
// table, so its columns, indexes, bookmark columns and query-manager link
// are those of an ordinary result cursor. While it is live it keeps, from
// one walk of the sources, each row combination's physical source rows and
// its result row (the bytes the result table would store), in the result's
// order. Before every move it asks the source tables for changes (commits
// of other sessions, the session's own writes); a change walks the sources
// again, and the cursor stays on its combination when the new walk still
// holds it, else on the same sequence number (the last row past the end).
//
//   live --any other operation (Find, ranges, bookmarks, Locate, filters,
//          streams, export, locks, ...), the query run again or letting go
//          of its tokens [the result table filled from the sources; the
//          cursor on the same sequence number]--> table
//   table: an ordinary result cursor
//
// See README.md, Joins read live.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <memory>
#include <utility>

#include "engine/local/cursors/zqbindexedcursor.h"
#include "engine/local/files/zqbjournal.h"

class TZQBQueryManager;

// What answers a live join's change check between changes: each journal
// the source tables are read through, with the marks their last change
// checks took (one entry per distinct mark). Not Usable: a source has no
// such mark (a temporary or Configuration table, ...), every check asks
// the tables.
struct TZQBLiveJoinMarks {
  bool Usable = false;
  std::vector<std::pair<std::shared_ptr<TZQBJournal>, TZQBJournalMark>> Journals;
};

class TZQBLiveJoinCursor : public TZQBIndexedLocalCursor {
 public:
  // The caller has opened Table (the query's result table) for the cursor.
  TZQBLiveJoinCursor(TZQBQueryManager* Manager, TZQBVirtualTableManager* Table,
                     const std::u16string& CursorName, TZQBLocalCursorSpare* Spare = nullptr);
  ~TZQBLiveJoinCursor() override;

  // Walks the sources for the first time (with the session's progress
  // checks when WantProgress; Completed False: stopped, the rows met so far
  // kept); False when the result cannot be read live (the caller fills the
  // result table instead).
  bool Start(bool WantProgress, bool& Completed);
  bool Live() const { return FLive; }
  // Fills the result table and reads it from now on (nothing when not live).
  void Settle();
  // The query manager is going: the cursor reads its (emptied) result
  // table, never the sources again.
  void Abandon() {
    FLive = false;
    FSourceMarks = TZQBLiveJoinMarks();
  }
  // Kept rows of a result that is not live (set before Start): the rows of
  // the one walk are the result; the sources are never asked for changes,
  // and whatever a kept row cannot serve (a refresh too) stores exactly
  // those rows first. Like every cursor of a stored result it is read-only.
  void SetKeptRows() { FKeptRows = true; }
  bool KeptRows() const { return FKeptRows; }
  // Exchanges the lists of the walk's rows with the given ones (before
  // Start: the walk empties them and keeps their room).
  void SwapBuffers(std::vector<int32_t>& Rows, std::vector<int32_t>& Ordinals,
                   std::vector<uint8_t>& Images) noexcept;

  bool IsBOF() override;
  bool IsEOF() override;
  int32_t GetRowNumber() override;
  void SetRowNumber(int32_t Value) override;
  int32_t GetRowCount() override;
  int32_t GetTotalRowCount() override;
  void ReadCurrentRow(TZQBCursorRow* Row) override;
  void GetCurrentRow(TZQBCursorRow* CurrentRow, bool LockIt) override;
  // Kept rows write their row's image as it is; a live result's rows go
  // through GetCurrentRow (its sources are asked for changes first).
  bool SaveCurrentRowBytes(TZQBMemoryStream& Stream) override;
  void First() override;
  void Last() override;
  void NextRow() override;
  void PriorRow() override;
  void Next() override;
  void Prior() override;
  bool Refresh() override;
  void SetToSequenceNumber(int32_t Value) override;

  // Everything else is served by the result table.
  void SetActiveIndex(int32_t Value) override;
  bool GetRangeInEffect() override;
  TZQBKeyValues* GetRangeStartValues() override;
  TZQBKeyValues* GetRangeEndValues() override;
  int32_t GetReadAhead(int32_t StartingRowNumber, int32_t Direction,
                       int32_t MaxReadAhead) override;
  bool GetFiltersInEffect() override;
  void LockRow(TZQBCursorRow* RowToLock, int32_t RetryCount, int32_t WaitTime) override;
  bool SetToBookmark(TZQBKeyValues* BookmarkValues) override;
  void SynchronizeToBookmark(TZQBKeyValues* BookmarkValues, bool BookmarkBOF,
                             bool BookmarkEOF) override;
  void SetToRowValues(TZQBRowValues* Values) override;
  bool Locate(TZQBMappedCursorColumns* ColumnsToSearch, TZQBValues* ColumnValues,
              int32_t PartialLength, bool CaseInsensitive) override;
  bool Find(TZQBKeyValues* Values, bool NearestMatch, bool CaseInsensitive) override;
  void SetRange(TZQBKeyValues* StartValues, TZQBKeyValues* EndValues) override;
  void CancelRange() override;
  void SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) override;
  void CancelSequenceRange() override;
  int32_t CreateFilter(const std::u16string& FilterExpression, bool CaseInsensitiveMatch,
                       bool NoPartialMatch, bool OptimizationCosts) override;
  void DropFilter(int32_t FilterHandle) override;
  void ActivateFilter(int32_t FilterHandle) override;
  void DeactivateFilter(int32_t FilterHandle) override;
  void SaveToStream(TZQBStream* DestinationStream, bool WriteSize) override;
  void Export(const std::u16string& ExportFile, const std::u16string& StoreName,
              const TZQBStringsArray& ColumnsToExport, int32_t Format, int32_t Encoding,
              char16_t DelimiterChar, char16_t QuoteChar, const std::u16string& DateFormatStr,
              const std::u16string& TimeFormatStr, const std::u16string& AMStr,
              const std::u16string& PMStr, char16_t DecimalChar, const std::u16string& TrueStr,
              const std::u16string& FalseStr, bool IncludeHeaders, int32_t MaxRows) override;
  void Copy(TZQBCursor* DestinationCursor) override;
  TZQBCursor* StartCachedUpdates() override;

 protected:
  // A kept-rows cursor parks with its manager (the next execution walks
  // again through it); a live join's does not.
  bool Parkable() const noexcept override;
  // Nothing of the walk stays; its lists keep their room while it is small.
  void ParkOwnState() override;

 private:
  // Walks again when a source changed since the last walk; True when it did
  // (a walk that cannot keep the rows settles the cursor).
  bool CheckSources();
  // Walks the sources; the cursor keeps its combination when the new walk
  // holds it. False: the result cannot be read live any more (settled).
  bool Walk();
  // Fills the result table, from the kept rows or from a new walk, and
  // reads it from now on.
  void SettleFrom(bool KeptRows);
  void Place(int32_t Position);

  TZQBQueryManager* FManager;  // not owned; the cursor's query-manager link
  bool FLive = false;
  int32_t FWidth = 0;
  int32_t FCount = 0;
  std::vector<int32_t> FRows;  // FWidth physical rows per combination
  std::vector<int32_t> FOrdinals;  // each combination's place in the walk, from 1
  std::vector<uint8_t> FImages;  // each combination's result row, FImageSize bytes
  int32_t FImageSize = 0;
  int32_t FPosition = 0;       // 1 .. FCount; 0 with no rows
  bool FAtBOF = true;
  bool FAtEOF = true;
  int64_t FSourceCounter = 0;
  // Taken with FSourceCounter: a move's check while nothing changed.
  TZQBLiveJoinMarks FSourceMarks;
  // The sources were checked since the last row read (by a move).
  bool FCheckedSinceRead = false;
  // The rows of a result that is not live (SetKeptRows).
  bool FKeptRows = false;
};
