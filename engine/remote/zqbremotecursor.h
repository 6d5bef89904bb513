// TZQBRemoteCursor: the client's cursor over a cursor that lives on the
// database server (a table opened through a remote database). Every change,
// lock, search and repositioning is one cursor request (codes in
// zqbremoteproto.h); moving one row forward or back and reading the current
// row are served from the block of rows the last reply brought.
//
// Row cache: the last reply's row block, entries of 4 + RowsetRowSize bytes
// (the row number, then the row in its plain stream form). The stream stands
// just behind the current entry's row number. NextRow and PriorRow step
// inside it and send 212 or 213 only when it has no further entry that way.
//
// Synchronize block, sent with every request that needs the server cursor
// on the client's row: the bookmark of the cache's current entry, taken
// when the request is written, then the cached BOF and EOF.
//
// Cursor state and row cache change only when a reply was read completely;
// a failed request leaves both as they were. A cursor is used by one thread
// at a time; its requests run under the session lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/catalog/zqbcursor.h"
#include "engine/sql/zqbeval.h"
#include "engine/values/zqbvalue.h"

class TZQBCachedUpdatesManager;
class TZQBIndexedLocalCursor;
class TZQBMemoryStream;
class TZQBRemoteDatabaseManager;
struct TZQBRemoteLayout;

// The evaluator of the computed columns of remote cursors, on the client:
// column references read the row values the cursor's EvaluateExpr was
// given (CurrentRowValues); every other token is evaluated as the base
// evaluator does, without a request.
class TZQBRemoteExprEvaluator : public TZQBExprEvaluator {
 public:
  explicit TZQBRemoteExprEvaluator(int32_t CharacterSetToUse)
      : TZQBExprEvaluator(CharacterSetToUse) {}

  TZQBRowValues* CurrentRowValues() const { return FCurrentRowValues; }
  void SetCurrentRowValues(TZQBRowValues* Value) { FCurrentRowValues = Value; }

  // A column reference without a value gets a TZQBRemoteColumnReferenceValue.
  void CreateTokenValue(TZQBExprToken* Token) override;

 private:
  TZQBRowValues* FCurrentRowValues = nullptr;  // not owned
};

// A column of the evaluator's current row, typed like its token (data
// type, subtype, scale, collation).
class TZQBRemoteColumnReferenceValue : public TZQBReferenceValue {
 public:
  TZQBRemoteColumnReferenceValue(TZQBRemoteExprEvaluator* EvaluatorToUse, TZQBExprToken* Token);
  // The value at the token's column position in the current row; without a
  // row, or a position the row does not have, error 1011.
  TZQBValue* GetReferencedValue() override;

 private:
  TZQBRemoteExprEvaluator* FEvaluator;
  TZQBExprToken* FToken;
};

// A filter created on the server: the cursor's callers see its handle in
// the cursor's filter list, the requests carry the server's.
class TZQBRemoteFilter : public TZQBFilter {
 public:
  TZQBRemoteFilter(int32_t ServerHandleToUse, const std::u16string& FilterExpression)
      : FServerHandle(ServerHandleToUse), FFilter(FilterExpression) {}
  int32_t ServerHandle() const { return FServerHandle; }
  const std::u16string& Filter() const { return FFilter; }

 private:
  int32_t FServerHandle;
  std::u16string FFilter;
};

class TZQBRemoteCursor : public TZQBCursor {
 public:
  // Enters the database's cursor list; the opener then calls LoadDescription.
  TZQBRemoteCursor(TZQBRemoteDatabaseManager* DatabaseManagerToUse, int32_t ServerHandleToUse,
                   const std::u16string& CursorName, bool OpenReadOnly, bool OpenExclusive);
  // Gives its cache back, frees the server's cursor (request 184, errors
  // ignored).
  ~TZQBRemoteCursor() override;

  // Columns, cursor columns and indexes (catalogue stream form), then the
  // cursor state.
  void LoadDescription(TZQBMemoryStream& S) { LoadDescription(S, S); }
  // The same with the lists read from Lists (a description the client kept)
  // and the state from S; ListsEnd, when given, takes Lists' position after
  // the lists.
  void LoadDescription(TZQBMemoryStream& Lists, TZQBMemoryStream& S, int32_t* ListsEnd = nullptr);
  // The same for the description of layout ID (a result description the
  // server named for keeping): the column list comes from the session when
  // a cursor of that layout left it there (Lists then starts at
  // ColumnsEnd, past the columns), else from Lists; ColumnsEnd, when given
  // and the columns were read, takes Lists' position after them. The
  // cursor's destructor leaves its column list to the session for the next
  // cursor of the layout.
  void LoadLayoutDescription(int64_t ID, TZQBMemoryStream& Lists, int32_t ColumnsEnd, TZQBMemoryStream& S,
                             int32_t* ListsEnd, int32_t* ReadColumnsEnd);
  // A result that is not live: its rows change only through this cursor, so
  // a forward block shorter than asked ends with the last row and the Next
  // after it needs no request.
  void SetStaticRows(bool Value) { FStaticRows = Value; }
  // What First Row would answer asking for Requested rows (cursor state and
  // row block), read from an execution's reply: the next First that would
  // ask for exactly those rows takes them without a request; any request
  // before it drops them.
  void LoadFirstBlock(TZQBMemoryStream& S, int32_t Requested);
  // The rows a First of a cursor reading RowsToRead rows per request asks
  // for (one more for rows that never change).
  static int32_t RowsToRequest(bool StaticRows, int32_t RowsToRead);

  TZQBRemoteDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
  int32_t ServerHandle() const { return FServerHandle; }

  int32_t GetActiveIndex() override { return FActiveIndex; }
  void SetActiveIndex(int32_t Value) override;
  bool GetRangeInEffect() override { return FRangeInEffect; }
  TZQBKeyValues* GetRangeStartValues() override;
  TZQBKeyValues* GetRangeEndValues() override;
  bool IsBOF() override { return FCachedBOF; }
  bool IsEOF() override { return FCachedEOF; }
  bool GetFiltersInEffect() override { return FFiltersInEffect; }
  double GetFilterExecutionTime() override { return FFilterExecutionTime; }
  int32_t GetRowNumber() override { return FRowNumber; }
  void SetRowNumber(int32_t Value) override;
  int32_t GetRowCount() override { return FRowCount; }
  int32_t GetTotalRowCount() override { return FTotalRowCount; }
  void ReadCurrentRow(TZQBCursorRow* Row) override;
  void NextRow() override;
  void PriorRow() override;
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TZQBMemoryStream* BlobStream,
                      bool Decompress) override;
  // BLOB contents travel inside the rows of Insert and Update.
  void WriteBlobStream(int32_t, int32_t&, TZQBMemoryStream*, int32_t, int32_t&) override {}
  void EvaluateExpr(TZQBExprToken* ExprTokens, TZQBRowValues* RowValues, TZQBValue* ResultValue) override;
  std::u16string GetCollationName(int32_t ID) override;
  void First() override;
  void Next() override;
  void Prior() override;
  void Last() override;
  bool Refresh() override;
  void LockRow(TZQBCursorRow* RowToLock, int32_t RetryCount, int32_t WaitTime) override;
  void UnlockRow(TZQBCursorRow* RowToUnlock) override;
  void UnlockAllRows() override;
  // A row with the server's defaults (233).
  void InitializeRow(TZQBCursorRow* NewRow) override;
  void GetCurrentRow(TZQBCursorRow* CurrentRow, bool LockIt) override;
  bool Insert(TZQBCursorRow* NewRow) override;
  bool Update(TZQBCursorRow* ExistingRow) override;
  bool Delete(TZQBCursorRow* ExistingRow) override;
  void Cancel(TZQBCursorRow* ExistingRow) override;
  void Flush() override;
  bool SetToBookmark(TZQBKeyValues* BookmarkValues) override;
  void SetToSequenceNumber(int32_t Value) override;
  void SetToRowValues(TZQBRowValues* Values) override;
  bool Locate(TZQBMappedCursorColumns* ColumnsToSearch, TZQBValues* ColumnValues, int32_t PartialLength,
              bool CaseInsensitive) override;
  bool Find(TZQBKeyValues* Values, bool NearestMatch, bool CaseInsensitive) override;
  void SetRange(TZQBKeyValues* StartValues, TZQBKeyValues* EndValues) override;
  void CancelRange() override;
  // The server refuses both with 1103; the cursor stays as it was.
  void SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) override;
  void CancelSequenceRange() override;
  int32_t CreateFilter(const std::u16string& FilterExpression, bool CaseInsensitiveMatch, bool NoPartialMatch,
                       bool OptimizationCosts) override;
  void DropFilter(int32_t FilterHandle) override;
  void ActivateFilter(int32_t FilterHandle) override;
  void DeactivateFilter(int32_t FilterHandle) override;
  // LoadFromStream sends every byte from the source's position on (240);
  // SaveToStream writes the cursor stream (241), with its Integer size first
  // when WriteSize. Import and Export (245, 246) read and write a file of a
  // store of the server, named by a plain name.
  void LoadFromStream(TZQBStream* SourceStream, int32_t BytesToLoad) override;
  void SaveToStream(TZQBStream* DestinationStream, bool WriteSize) override;
  void Import(const std::u16string& ImportFile, const std::u16string& StoreName,
              const TZQBStringsArray& ColumnsToImport, int32_t Format, int32_t Encoding, char16_t DelimiterChar,
              char16_t QuoteChar, const std::u16string& DateFormatStr, const std::u16string& TimeFormatStr,
              const std::u16string& AMStr, const std::u16string& PMStr, char16_t DecimalChar,
              const std::u16string& TrueStr, const std::u16string& FalseStr, bool UseHeaders,
              int32_t MaxRows) override;
  void Export(const std::u16string& ExportFile, const std::u16string& StoreName,
              const TZQBStringsArray& ColumnsToExport, int32_t Format, int32_t Encoding, char16_t DelimiterChar,
              char16_t QuoteChar, const std::u16string& DateFormatStr, const std::u16string& TimeFormatStr,
              const std::u16string& AMStr, const std::u16string& PMStr, char16_t DecimalChar,
              const std::u16string& TrueStr, const std::u16string& FalseStr, bool IncludeHeaders,
              int32_t MaxRows) override;
  void Copy(TZQBCursor* DestinationCursor) override;
  void Empty(bool IgnoreConstraints) override;
  // Cached updates: the session's cached-updates manager keeps a local
  // cache cursor, filled from this cursor's stream (241) at every start;
  // the caller edits through it. Applying sends the cache's recorded changes
  // (243), which the server replays into its cursor's table as one batch;
  // the changes are dropped only once the server took them, so a failed
  // apply keeps them (and the caching) for another try, and the table is as
  // it was. Cancel drops them without a request. Both empty the row cache.
  TZQBCursor* StartCachedUpdates() override;
  void ApplyCachedUpdates(const TZQBApplyUpdatesOptions& ApplyOptions) override;
  void CancelCachedUpdates() override;
  TZQBIndexedLocalCursor* CachedUpdatesCursor() const { return FCachedUpdatesCursor; }

 private:
  // A reply's cursor state and row block, read and checked before the cursor
  // takes them.
  struct TMoveReply;
  using TWrite = std::function<void(TZQBMemoryStream&)>;
  using TRead = std::function<void(TZQBMemoryStream&)>;
  void Call(int32_t Code, const std::u16string& TraceInfo, const TWrite& Write, const TRead& Read);
  // A request answered with the cursor state and a row block (Extra reads
  // what follows the block).
  void Move(int32_t Code, const std::u16string& TraceInfo, const TWrite& Write, const TRead& Extra = nullptr);
  void WriteSync(TZQBMemoryStream& S);
  void WriteRowsToRead(TZQBMemoryStream& S);
  // Rebuild: make the key objects also when the active index stays.
  void ReadState(TZQBMemoryStream& S, bool Rebuild = false);
  void ReadBlock(TZQBMemoryStream& S);
  void ReadStateFields(TZQBMemoryStream& S, TMoveReply& Reply);
  void ReadBlockFields(TZQBMemoryStream& S, TMoveReply& Reply);
  void ApplyState(const TMoveReply& Reply, bool Rebuild);
  void ApplyBlock(TMoveReply& Reply);
  // Drops the execution's first block, its memory given back to the session.
  void DropFirstBlock();
  void ReadCachedRowNumber();
  void ReadCachedRow(TZQBCursorRow* Row);
  bool CachedNextRow();
  bool CachedPriorRow();
  // No rows cached: the next synchronize block puts the server cursor at
  // the start.
  void EmptyRowCache();
  void NoteForwardBlock();
  void RebuildKeyObjects();
  TZQBRemoteFilter* FindFilter(int32_t FilterHandle);
  std::u16string TraceName(int32_t Number) const;

  TZQBRemoteDatabaseManager* FDatabaseManager;
  int32_t FServerHandle;
  std::unique_ptr<TZQBCursorRow> FSynchronizeRow;
  std::unique_ptr<TZQBContainedBookmarkValues> FSynchronizeBookmarkValues;
  int32_t FActiveIndex = -1;
  bool FCachedBOF = true;
  bool FCachedEOF = true;
  // Made at the first CreateFilter.
  std::unique_ptr<TZQBHandleObjects> FFilters;
  bool FFiltersInEffect = false;
  double FFilterExecutionTime = 0;
  bool FRangeInEffect = false;
  // Made at the first GetRangeStartValues/GetRangeEndValues after a change
  // of the active index or a cancelled range.
  std::unique_ptr<TZQBContainedCursorKeyValues> FRangeStartValues;
  std::unique_ptr<TZQBContainedCursorKeyValues> FRangeEndValues;
  int32_t FRowNumber = 0;
  int32_t FRowCount = 0;
  int32_t FTotalRowCount = 0;
  std::unique_ptr<TZQBMemoryStream> FCachedRowsStream;
  // Rows nobody but this cursor changes (a result that is not live); the
  // rows the last request asked for; whether the block holds the last row.
  bool FStaticRows = false;
  int32_t FRequestedRows = 0;
  bool FBlockEndsAtEOF = false;
  // The server cut the cached block short while rows remain.
  bool FBlockContinues = false;
  // LoadFirstBlock's reply and the rows it was asked with.
  std::unique_ptr<TMoveReply> FFirstBlock;
  int32_t FFirstBlockRows = 0;
  // The layout whose lists this cursor leaves to the session (0: none).
  int64_t FLayoutID = 0;
  // While the description is read: the lists a freed cursor of the layout
  // left, whose synchronize row and bookmark the key objects take when
  // they were made for the same active index.
  TZQBRemoteLayout* FLentLayout = nullptr;
  // While cached updates were started: the cache cursor and the manager
  // that handed it out (the session's; it outlives this cursor).
  TZQBIndexedLocalCursor* FCachedUpdatesCursor = nullptr;
  TZQBCachedUpdatesManager* FCachedUpdatesManager = nullptr;
};
