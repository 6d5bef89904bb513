// The dataset over an engine cursor (TZQBDataSet) and its binding to a
// database of a session (TZQBDBDataSet). Each record buffer owns one engine
// row of the cursor; field reads and writes go straight to that row's
// values in the record-buffer form. Bookmarks are the cursor's bookmark key
// in raw key form; filters, locates and cached updates run in the cursor.
// See README.md, Datasets.
//
// Record buffer: row slot (Int32) | calculated fields | record info (Int32
// record number, UInt8 bookmark flag) | bookmark.
//
// States: closed (Handle nil) --Open: CreateHandle, InternalOpen--> open
//         --BeginCachedUpdates--> caching (Handle is the caching cursor)
//         --Apply/Cancel/Close--> open / closed.
//
// Threading: a dataset is used by the thread of its session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/zqbcompsession.h"
#include "engine/foundation/zqbtype.h"
#include "platform/data/zqbdataset.h"

class TZQBContainedBookmarkValues;
class TZQBCursor;
class TZQBCursorRow;
class TZQBDatabase;
class TZQBDatabaseManager;
class TZQBDataSetUpdateObject;

enum TZQBApplyCachedUpdatesOption : uint32_t {
  acMergeDuplicateInserts = 1,
  acIgnoreMissingUpdates = 2,
  acInsertMissingUpdates = 4
};
using TZQBApplyCachedUpdatesOptions = uint32_t;

enum TZQBFileFormat { ffDelimited, ffXML };
enum TZQBFileEncoding { feAuto, feAnsi, feUnicode };

using TZQBSetSequenceEvent = std::function<void(TObject* Sender, int32_t Value)>;

class TZQBDataSet : public TDataSet {
  ZQB_CLASS(TZQBDataSet, TDataSet)
 public:
  explicit TZQBDataSet(TComponent* AOwner);
  ~TZQBDataSet() override;

  TZQBCursor* Handle() const { return FHandle; }

  void FlushBuffers();
  void LockCurrentRecord();
  void UnlockCurrentRecord();
  void UnlockAllRecords();
  bool RecordIsLocked();
  void BeginCachedUpdates();
  void ApplyCachedUpdates(TZQBApplyCachedUpdatesOptions Options = 0);
  void CancelCachedUpdates();
  void LoadFromStream(TStream* SourceStream);
  void SaveToStream(TStream* DestStream);
  virtual void Import(const std::u16string& ImportFile, const std::u16string& StoreName,
                      const TZQBStringsArray& ColumnsToImport, TZQBFileFormat Format,
                      TZQBFileEncoding Encoding, char16_t DelimiterChar, char16_t QuoteChar,
                      const std::u16string& DateFormatStr, const std::u16string& TimeFormatStr,
                      const std::u16string& AMStr, const std::u16string& PMStr,
                      char16_t DecimalChar, const std::u16string& TrueStr,
                      const std::u16string& FalseStr, bool UseHeaders, int32_t MaxRows);
  virtual void Export(const std::u16string& ExportFile, const std::u16string& StoreName,
                      const TZQBStringsArray& ColumnsToExport, TZQBFileFormat Format,
                      TZQBFileEncoding Encoding, char16_t DelimiterChar, char16_t QuoteChar,
                      const std::u16string& DateFormatStr, const std::u16string& TimeFormatStr,
                      const std::u16string& AMStr, const std::u16string& PMStr,
                      char16_t DecimalChar, const std::u16string& TrueStr,
                      const std::u16string& FalseStr, bool IncludeHeaders, int32_t MaxRows);
  bool Locate(const std::u16string& KeyFields, const Variant& KeyValues,
              TLocateOptions Options) override;
  Variant Lookup(const std::u16string& KeyFields, const Variant& KeyValues,
                 const std::u16string& ResultFields) override;
  bool GetCurrentRecord(TRecordBuffer Buffer);
  bool IsSequenced() override { return FSequenceField != nullptr; }
  virtual void SetSequenceField(const std::u16string& FieldName);
  TZQBYearMonthIntervalType GetYearMonthIntervalTypeForField(const std::u16string& FieldName);
  TZQBDayTimeIntervalType GetDayTimeIntervalTypeForField(const std::u16string& FieldName);
  std::u16string GetCollationForField(const std::u16string& FieldName);
  TStream* CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
  bool BookmarkValid(const TBookmark& Bookmark) override;
  int32_t CompareBookmarks(const TBookmark& B1, const TBookmark& B2) override;

  bool AutoDisplayLabels() const { return FAutoDisplayLabels; }
  void SetAutoDisplayLabels(bool Value);
  bool CopyOnAppend() const { return FCopyOnAppend; }
  void SetCopyOnAppend(bool Value) { FCopyOnAppend = Value; }
  bool ReadOnly() const;
  void SetReadOnly(bool Value);
  int32_t RecordUpdateCounter();
  bool CachingUpdates() const { return FCachingUpdates; }
  bool CachedUpdatesModified() const { return FCachedUpdatesModified; }
  double FilterExecutionTime() const { return FFilterExecutionTime; }
  int32_t RemoteReadSize() const { return FRemoteReadSize; }
  void SetRemoteReadSize(int32_t Value);
  TZQBDataSetUpdateObject* UpdateObject() const { return FUpdateObject; }
  void SetUpdateObject(TZQBDataSetUpdateObject* Value);
  void SetBlockReadSize(int32_t Value) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  // Filters run in the cursor.
  void SetFiltered(bool Value) override;
  void SetFilterText(const std::u16string& Value) override;
  void SetFilterOptions(TFilterOptions Value) override;
  void SetOnFilterRecord(const TFilterRecordEvent& Value) override;

  bool GetFieldData(TField* Field, void* Buffer) override;
  void SetFieldData(TField* Field, const void* Buffer) override;
  void CloseBlob(TField* Field) override;
  void SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value) override;
  void DataEvent(TDataEvent Event, intptr_t Info) override;
  int32_t GetRecordCount() override;
  int32_t GetRecNo() override;
  void SetRecNo(int32_t Value) override;

  bool PSIsSQLSupported() override { return true; }
  // An engine error keeps its code (also as the component error that
  // carries it).
  std::unique_ptr<EUpdateError> PSGetUpdateException(const std::exception& E,
                                                     const EUpdateError* Prev) override;
  void PSReset() override;
  bool PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) override;

  TUpdateRecordEvent OnUpdateRecord;
  TZQBSetSequenceEvent OnSetSequence;

  // The engine row of a record buffer (nil for none); for the BLOB stream.
  TZQBCursorRow* RowOfBuffer(TRecordBuffer Buffer) const;
  // The active record buffer for the state (nil for none).
  virtual TRecordBuffer GetActiveRecordBuffer();
  // The row value index of a data field (its source column's position).
  int32_t ValueIndexOfField(TField* Field) const;

 protected:
  virtual void SaveFilterState();
  virtual void ClearFilterState();
  virtual void RestoreFilterState();
  virtual void ReinitializeCursor();
  virtual TZQBCursor* CreateHandle() = 0;
  virtual void DestroyHandle();
  virtual void SetDisplayLabels();
  virtual void InitializeKeys() {}
  virtual void FreeKeys() {}
  virtual void SetFieldOrigins();
  virtual void AddParam(const std::u16string& Name, int32_t ParamType, TParams* Params);
  virtual void DoSetSequence(int32_t Value);

  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& Buffer) override;
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
  int32_t GetRecordSize() override;
  void GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) override;
  void SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override;
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override;
  void InternalGotoBookmark(const TBookmark& Bookmark) override;
  void InternalSetToRecord(TRecordBuffer Buffer) override;
  void InitRecord(TRecordBuffer Buffer) override;
  void InternalInitRecord(TRecordBuffer Buffer) override;
  void InternalInitFieldDefs() override;
  void InternalOpen() override;
  void InternalClose() override;
  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  void DoBeforeClose() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override;
  void DoBeforeDelete() override;
  void InternalDelete() override;
  void InternalCancel() override;
  void InternalRefresh() override;
  bool GetCanModify() override;
  void ClearCalcFields(TRecordBuffer Buffer) override;
  bool FindRecord(bool Restart, bool GoForward) override;
  int32_t GetNextRecords() override;
  int32_t GetPriorRecords() override;
  void DoOnNewRecord() override;
  void RefreshInternalCalcFields(TRecordBuffer Buffer) override;
  void NoRecordObtained() override { RaisePendingFetchError(); }

  // Helpers for the descendants.
  void SetHandle(TZQBCursor* Value) { FHandle = Value; }
  // Buffer layout and bookmark lists for the current cursor.
  void ComputeLayout();
  void CreateBookmarkLists();
  void FreeBookmarkLists();
  void AllocAuxBuffers();
  void FreeAuxBuffers();
  void InstallFilterRowHandler();
  // A new cursor row in the first free slot; its slot.
  int32_t AllocCursorRow(bool CreateComputedColumns);
  void FreeCursorRow(int32_t Slot);
  TZQBCursorRow* CursorRow(int32_t Slot) const;
  // Copies a buffer: the row assigned, the bytes after the row slot copied.
  void CopyBuffer(TRecordBuffer Source, TRecordBuffer Dest);
  TRecordBuffer OldRecordBuffer() const { return FOldRecordBuffer; }
  int32_t RecordBufferSize() const { return FRecordBufferSize; }
  bool InternalFiltered() const { return FInternalFiltered; }
  TRecordBuffer FilterRecordBuffer() const { return FFilterRecordBuffer; }
  void SetFilterData(const std::u16string& Text, TFilterOptions Options);
  void SetInternalFiltered(bool Value);
  bool ActivateFilters();
  void DeactivateFilters(bool IgnoreErrors);
  int32_t CreateExprFilter(const std::u16string& Text, TFilterOptions Options);
  void SetFilterHandle(int32_t& Handle, int32_t NewHandle);
  bool LocateRecord(const std::u16string& KeyFields, const Variant& KeyValues,
                    TLocateOptions Options);
  void EndCachedUpdates();
  // Forget and locate the current record.
  void ForgetAndLocate();
  void ReadRowIntoBuffer(TRecordBuffer Buffer);
  // The last failure of a fetch, kept for the navigation call.
  void RaisePendingFetchError();

 private:
  void DecodeBookmark(const uint8_t* Data, TZQBContainedBookmarkValues* Values);
  void EncodeBookmark(TZQBCursorRow* Row, uint8_t* Data);
  // Writes a record buffer's bookmark part from its row when it waits.
  void MaterializeBookmark(TRecordBuffer Buffer);
  void FilterRowHandler(bool& Accept);
  void MapFields();

  TZQBCursor* FHandle = nullptr;
  std::vector<std::unique_ptr<TZQBCursorRow>> FCursorRows;
  int32_t FNumCursorRows = 0;
  int32_t FNumUsedCursorRows = 0;
  std::unique_ptr<TZQBContainedBookmarkValues> FBookmarkValues1;
  std::unique_ptr<TZQBContainedBookmarkValues> FBookmarkValues2;
  std::vector<int32_t> FBookmarkWidths;  // per bookmark column, with its null byte
  bool FInternalFiltered = false;
  int32_t FExprFilterHandle = 0;
  double FFilterExecutionTime = 0;
  bool FSaveFiltered = false;
  bool FSaveInternalFiltered = false;
  std::u16string FSaveFilterText;
  TFilterOptions FSaveFilterOptions = 0;
  int32_t FSaveExprFilterHandle = 0;
  TFilterRecordEvent FSaveOnFilterRecord;
  double FSaveFilterExecutionTime = 0;
  bool FReadOnly = false;
  bool FCanModify = false;
  TRecordBuffer FFilterRecordBuffer = nullptr;
  TRecordBuffer FOldRecordBuffer = nullptr;
  int32_t FBookmarkOffset = 0;
  int32_t FRecordInfoOffset = 0;
  int32_t FRecordBufferSize = 0;
  bool FAutoDisplayLabels = false;
  bool FCopyOnAppend = false;
  int32_t FRemoteReadSize = 10;
  bool FCachingUpdates = false;
  bool FCachedUpdatesModified = false;
  TZQBCursor* FCachedHandle = nullptr;
  TField* FFieldChanged = nullptr;
  bool FInternalCalcFieldsChanging = false;
  TField* FSequenceField = nullptr;
  TZQBDataSetUpdateObject* FUpdateObject = nullptr;
  // Row value index per FieldNo (1-based; index 0 unused).
  std::vector<int32_t> FValueIndex;
  // The failure of the last fetch that gave grError, raised by the
  // navigation that caused it when no record came.
  std::exception_ptr FFetchError;
};

enum TZQBDatabaseFlag : uint32_t {
  dbfOpened = 1, dbfPrepared = 2, dbfTable = 4, dbfFieldList = 8, dbfIndexList = 16,
  dbfProvider = 32
};
using TZQBDatabaseFlags = uint32_t;

class TZQBDBDataSet : public TZQBDataSet {
  ZQB_CLASS(TZQBDBDataSet, TZQBDataSet)
 public:
  explicit TZQBDBDataSet(TComponent* AOwner);
  ~TZQBDBDataSet() override;

  const std::u16string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::u16string& Value);
  const std::u16string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::u16string& Value);
  TZQBDatabase* Database() const { return FDatabase; }
  TZQBDatabaseManager* DBHandle() const;
  TZQBSession* DBSession() const;
  TZQBDatabase* OpenDatabase();
  void CloseDatabase(TZQBDatabase* Database);
  virtual void Disconnect();
  // Whether Flag was set before the call.
  virtual bool SetDBFlag(TZQBDatabaseFlag Flag, bool Value);
  TZQBDatabaseFlags DatabaseFlags() const { return FDatabaseFlags; }
  // Prepare (Value true) or unprepare through InternalPrepare, for the
  // components that prepare an engine object: the database stays held
  // (dbfPrepared) while prepared; a failed prepare lets it go and raises
  // EZQBError, a failed unprepare raises EZQBError unless it was an abort.
  void SetPreparedBy(const std::function<void(bool)>& InternalPrepare, bool Value);

  bool PSIsSQLBased() override { return false; }
  std::u16string PSGetQuoteChar() override { return u"\""; }
  bool PSInTransaction() override;
  void PSStartTransaction() override;
  void PSEndTransaction(bool Commit) override;
  int32_t PSExecuteStatement(const std::u16string& ASQL, TParams* AParams) override;
  // The same; when ResultSet holds a dataset on entry, it is replaced by a
  // new query (owned by ResultSet) that receives the statement's result.
  int32_t PSExecuteStatement(const std::u16string& ASQL, TParams* AParams,
                             std::unique_ptr<TDataSet>& ResultSet);
  bool PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) override;

 protected:
  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  // With a cursor: opens on it; without one: releases dbfOpened.
  void OpenWithHandle(TZQBCursor* Cursor);
  bool UseExistingHandle() const { return FUseExistingHandle; }
  // A query, script or stored procedure unprepares on a name change.
  virtual void UnprepareForChange() {}

 private:
  TZQBDatabaseFlags FDatabaseFlags = 0;
  TZQBDatabase* FDatabase = nullptr;
  std::u16string FDatabaseName;
  std::u16string FSessionName;
  bool FUseExistingHandle = false;
};
