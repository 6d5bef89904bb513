// The dataset layer: TDataSet (states, record buffers, navigation, editing,
// bookmarks, filters, calculated fields, data events), the field family that
// reads and writes the record-buffer form of field data, the field and index
// definitions, and the data sources and links that connect datasets to each
// other and to controls. See README.md, Datasets.
//
// A descendant owns the rows: it answers the virtual hooks (AllocRecordBuffer,
// GetRecord, GetFieldData, InternalPost, ...) and this class keeps the ring of
// record buffers, the state machine and the events in their fixed order.
//
// States:  dsInactive --Open--> dsBrowse --Close--> dsInactive
//          dsBrowse --Edit--> dsEdit, --Insert/Append--> dsInsert,
//          --SetKey (descendants)--> dsSetKey; Post/Cancel --> dsBrowse.
//          Temporary states (SetTempState/RestoreState) send no events.
//
// Threading: a dataset, its fields, sources and links belong to one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/zqbclasses.h"
#include "platform/core/zqbstreams.h"
#include "platform/core/zqbsysutils.h"
#include "platform/core/zqbvariant.h"
#include "platform/data/zqbdb.h"

class TDataSet;
class TDataSource;
class TField;

enum TDataSetState {
  dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue,
  dsOldValue, dsCurValue, dsBlockRead, dsInternalCalc, dsOpening
};
enum TDataEvent {
  deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange,
  deUpdateRecord, deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange,
  deFocusControl, deParentScroll
};
enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
enum TDataAction { daFail, daAbort, daRetry };
enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };
enum TUpdateKind { ukModify, ukInsert, ukDelete };
enum TUpdateAction { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };
enum TUpdateStatus { usUnmodified, usModified, usInserted, usDeleted };

enum TFilterOption : uint32_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = uint32_t;
enum TLocateOption : uint32_t { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = uint32_t;
enum TIndexOption : uint32_t {
  ixPrimary = 1, ixUnique = 2, ixDescending = 4, ixCaseInsensitive = 8, ixExpression = 16
};
using TIndexOptions = uint32_t;
enum TFieldAttribute : uint32_t { faReadonly = 1, faRequired = 2, faFixed = 4 };
using TFieldAttributes = uint32_t;
enum TResyncMode : uint32_t { rmExact = 1, rmCenter = 2 };
using TResyncModes = uint32_t;

using TRecordBuffer = uint8_t*;
using TBookmark = std::vector<uint8_t>;

using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;
using TDataSetErrorEvent =
    std::function<void(TDataSet* DataSet, EDatabaseError& E, TDataAction& Action)>;
using TFilterRecordEvent = std::function<void(TDataSet* DataSet, bool& Accept)>;
using TFieldNotifyEvent = std::function<void(TField* Sender)>;
using TUpdateRecordEvent =
    std::function<void(TDataSet* DataSet, TUpdateKind UpdateKind, TUpdateAction& UpdateAction)>;

// A platform update error: an update that failed while applying a delta.
class EUpdateError : public EDatabaseError {
 public:
  EUpdateError(std::u16string Message, std::u16string Context, int32_t ErrorCode,
               int32_t PreviousError, std::u16string OriginalMessage)
      : EDatabaseError(std::move(Message)), FContext(std::move(Context)),
        FErrorCode(ErrorCode), FPreviousError(PreviousError),
        FOriginalMessage(std::move(OriginalMessage)) {}
  const std::u16string& Context() const { return FContext; }
  int32_t ErrorCode() const { return FErrorCode; }
  int32_t PreviousError() const { return FPreviousError; }
  const std::u16string& OriginalMessage() const { return FOriginalMessage; }

 private:
  std::u16string FContext;
  int32_t FErrorCode;
  int32_t FPreviousError;
  std::u16string FOriginalMessage;
};

// Raises EDatabaseError with Message (with the dataset's or field's name in
// front when Component has one).
[[noreturn]] void DatabaseError(const std::u16string& Message, const TComponent* Component = nullptr);

// ---- Field definitions ------------------------------------------------------

class TFieldDefs;

class TFieldDef : public TCollectionItem {
  ZQB_CLASS(TFieldDef, TCollectionItem)
 public:
  explicit TFieldDef(TCollection* Owner) : TCollectionItem(Owner) {}
  std::u16string Name;
  TFieldType DataType = ftUnknown;
  int32_t Size = 0;
  int32_t Precision = 0;
  bool Required = false;
  int32_t FieldNo = 0;
  TFieldAttributes Attributes = 0;
  bool InternalCalcField = false;
  void Assign(const TPersistent* Source) override;
};

class TFieldDefs : public TCollection {
  ZQB_CLASS(TFieldDefs, TCollection)
 public:
  explicit TFieldDefs(TDataSet* DataSet);
  TFieldDef* Items(int32_t Index) const { return static_cast<TFieldDef*>(TCollection::Items(Index)); }
  TFieldDef* AddFieldDef() { return static_cast<TFieldDef*>(TCollection::Add()); }
  TFieldDef* Add(const std::u16string& Name, TFieldType DataType, int32_t Size = 0,
                 bool Required = false);
  TFieldDef* Find(const std::u16string& Name) const;
  int32_t IndexOf(const std::u16string& Name) const;
  // Fills the definitions from the dataset when they are stale.
  void Update();
  bool Updated() const { return FUpdated; }
  void SetUpdated(bool Value) { FUpdated = Value; }

 private:
  TDataSet* FDataSet;
  bool FUpdated = false;
};

// ---- Index definitions ------------------------------------------------------

class TIndexDef : public TCollectionItem {
  ZQB_CLASS(TIndexDef, TCollectionItem)
 public:
  explicit TIndexDef(TCollection* Owner) : TCollectionItem(Owner) {}
  std::u16string Name;
  std::u16string Fields;  // ";"-separated
  std::u16string DescFields;
  std::u16string CaseInsFields;
  TIndexOptions Options = 0;
  void Assign(const TPersistent* Source) override;
};

class TIndexDefs : public TCollection {
  ZQB_CLASS(TIndexDefs, TCollection)
 public:
  explicit TIndexDefs(TDataSet* DataSet);
  TIndexDef* Items(int32_t Index) const { return static_cast<TIndexDef*>(TCollection::Items(Index)); }
  TIndexDef* Add(const std::u16string& Name, const std::u16string& Fields, TIndexOptions Options);
  TIndexDef* Find(const std::u16string& Name) const;
  // The first index whose leading fields are Fields (ignoring case);
  // EDatabaseError "No index for fields '<Fields>'" when none.
  TIndexDef* FindIndexForFields(const std::u16string& Fields) const;
  // Asks the dataset for its index definitions when they are stale.
  void Update();
  bool Updated() const { return FUpdated; }
  void SetUpdated(bool Value) { FUpdated = Value; }

 private:
  TDataSet* FDataSet;
  bool FUpdated = false;
};

// ---- Fields -----------------------------------------------------------------

// A field of a dataset. Data fields (fkData, fkInternalCalc) read and write
// their value through the dataset's Get/SetFieldData in the record-buffer
// form of their type (README.md, Field buffers); calculated fields keep it
// in the record buffer's calculated part. BLOB fields travel as streams
// (TDataSet::CreateBlobStream).
class TField : public TComponent {
  ZQB_CLASS(TField, TComponent)
 public:
  explicit TField(TComponent* AOwner, TFieldType DataType = ftUnknown);
  ~TField() override;

  TDataSet* DataSet() const { return FDataSet; }
  // Leaves the old dataset's field list and joins the new one's.
  void SetDataSet(TDataSet* Value);
  // The dataset goes first: the field forgets it without leaving its list.
  void DetachDataSet() { FDataSet = nullptr; }

  const std::u16string& FieldName() const { return FFieldName; }
  void SetFieldName(const std::u16string& Value) { FFieldName = Value; }
  int32_t FieldNo() const { return FFieldNo; }
  void SetFieldNo(int32_t Value) { FFieldNo = Value; }
  TFieldType DataType() const { return FDataType; }
  int32_t Size() const { return FSize; }
  void SetSize(int32_t Value) { FSize = Value; }
  TFieldKind FieldKind() const { return FFieldKind; }
  void SetFieldKind(TFieldKind Value) { FFieldKind = Value; }
  bool Calculated() const { return FFieldKind == fkCalculated || FFieldKind == fkLookup; }
  const std::u16string& DisplayLabel() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  void SetDisplayLabel(const std::u16string& Value) { FDisplayLabel = Value; }
  std::u16string DisplayName() const { return DisplayLabel(); }
  const std::u16string& Origin() const { return FOrigin; }
  void SetOrigin(const std::u16string& Value) { FOrigin = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value) { FVisible = Value; }
  bool Required() const { return FRequired; }
  void SetRequired(bool Value) { FRequired = Value; }
  const std::u16string& DisplayFormat() const { return FDisplayFormat; }
  void SetDisplayFormat(const std::u16string& Value) { FDisplayFormat = Value; }
  // Position in the dataset's field list.
  int32_t Index() const;
  // Offset of the field in the calculated part of a record buffer.
  int32_t Offset() const { return FOffset; }
  void SetOffset(int32_t Value) { FOffset = Value; }
  bool IsBlob() const;

  // Bytes of the field's record-buffer form.
  virtual int32_t DataSize() const;
  // The dataset's GetFieldData; True when not null.
  bool GetData(void* Buffer);
  // Validates (OnValidate) then the dataset's SetFieldData; nullptr = null.
  void SetData(const void* Buffer);

  bool IsNull();
  virtual Variant GetAsVariant();
  virtual void SetAsVariant(const Variant& Value);
  Variant Value() { return GetAsVariant(); }
  void SetValue(const Variant& Value) { SetAsVariant(Value); }
  std::u16string AsString();
  void SetAsString(const std::u16string& Value);
  int32_t AsInteger();
  void SetAsInteger(int32_t Value) { SetAsVariant(Variant(Value)); }
  int64_t AsLargeInt();
  void SetAsLargeInt(int64_t Value) { SetAsVariant(Variant(Value)); }
  double AsFloat();
  void SetAsFloat(double Value) { SetAsVariant(Variant(Value)); }
  int64_t AsCurrency();
  void SetAsCurrency(int64_t Value) { SetAsVariant(Variant::FromCurrency(Value)); }
  bool AsBoolean();
  void SetAsBoolean(bool Value) { SetAsVariant(Variant(Value)); }
  double AsDateTime();
  void SetAsDateTime(double Value) { SetAsVariant(Variant::FromDateTime(Value)); }
  // The value in the old record (dsOldValue) and in the new one (dsNewValue).
  Variant OldValue();
  Variant NewValue();
  void Clear() { SetData(nullptr); }
  void AssignValue(const Variant& Value) { SetAsVariant(Value); }
  // OnValidate with the new value in place.
  virtual void Validate();
  // OnChange.
  virtual void Change();

  TFieldNotifyEvent OnChange;
  TFieldNotifyEvent OnValidate;

 protected:
  void SetDataType(TFieldType Value) { FDataType = Value; }
  // Raises "Field '<name>' cannot be modified" for a read-only field.
  void CheckCanWrite();

 private:
  Variant ReadBlob();
  void WriteBlob(const Variant& Value);

  TDataSet* FDataSet = nullptr;
  std::u16string FFieldName;
  int32_t FFieldNo = 0;
  TFieldType FDataType;
  int32_t FSize = 0;
  TFieldKind FFieldKind = fkData;
  std::u16string FDisplayLabel;
  std::u16string FOrigin;
  std::u16string FDisplayFormat;
  bool FReadOnly = false;
  bool FVisible = true;
  bool FRequired = false;
  int32_t FOffset = 0;
};

#define ZQB_FIELD_CLASS(Class, Type)                                             \
  class Class : public TField {                                                \
    ZQB_CLASS(Class, TField)                                                   \
   public:                                                                     \
    explicit Class(TComponent* AOwner, TFieldType DataType = Type) : TField(AOwner, DataType) {} \
  };

ZQB_FIELD_CLASS(TStringField, ftString)
ZQB_FIELD_CLASS(TWideStringField, ftWideString)
ZQB_FIELD_CLASS(TSmallintField, ftSmallint)
ZQB_FIELD_CLASS(TIntegerField, ftInteger)
ZQB_FIELD_CLASS(TAutoIncField, ftAutoInc)
ZQB_FIELD_CLASS(TLargeintField, ftLargeint)
ZQB_FIELD_CLASS(TBooleanField, ftBoolean)
ZQB_FIELD_CLASS(TFloatField, ftFloat)
ZQB_FIELD_CLASS(TBCDField, ftBCD)
ZQB_FIELD_CLASS(TDateField, ftDate)
ZQB_FIELD_CLASS(TTimeField, ftTime)
ZQB_FIELD_CLASS(TDateTimeField, ftDateTime)
ZQB_FIELD_CLASS(TBytesField, ftBytes)
ZQB_FIELD_CLASS(TVarBytesField, ftVarBytes)
ZQB_FIELD_CLASS(TBlobField, ftBlob)
#undef ZQB_FIELD_CLASS

class TMemoField : public TBlobField {
  ZQB_CLASS(TMemoField, TBlobField)
 public:
  explicit TMemoField(TComponent* AOwner, TFieldType DataType = ftMemo) : TBlobField(AOwner, DataType) {}
};

// A new field of the class for DataType (a TField for types without one).
TField* CreateFieldForType(TComponent* AOwner, TFieldType DataType);

// The text Field shows for Value, a value of its type read earlier (the
// rules of AsString, with the field's DisplayFormat on numbers): "" for
// null, "True"/"False", dates and times as text, "(BLOB)" for a binary
// large object (a memo shows its text).
std::u16string FieldDisplayText(const TField* Field, const Variant& Value);

// ---- Data links ---------------------------------------------------------------

class TDataLink : public TObject {
  ZQB_CLASS(TDataLink, TObject)
 public:
  TDataLink() = default;
  ~TDataLink() override;

  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* Value);
  TDataSet* DataSet() const;
  bool Active() const { return FActive; }
  // Whether the linked dataset is being edited, inserted or keyed.
  bool Editing() const { return FEditing; }
  int32_t BufferCount() const { return FBufferCount; }
  void SetBufferCount(int32_t Value);
  // The dataset event as the link's virtual calls.
  void DataEvent(TDataEvent Event, intptr_t Info);
  // Whether this link leads, through data sources, to DataSet.
  virtual TDataSet* DetailDataSet() { return nullptr; }

 protected:
  virtual void ActiveChanged() {}
  virtual void RecordChanged(TField* /*Field*/) {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int32_t /*Distance*/) { DataSetChanged(); }
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void UpdateData() {}
  virtual void CheckBrowseMode() {}
  virtual void FocusControl(TField* /*Field*/) {}

 private:
  friend class TDataSource;
  void UpdateState();

  TDataSource* FDataSource = nullptr;
  bool FActive = false;
  bool FEditing = false;
  int32_t FBufferCount = 1;
};

class TDetailDataLink : public TDataLink {
  ZQB_CLASS(TDetailDataLink, TDataLink)
};

// The link of a detail to its master: FieldNames (";"-separated) name the
// master's fields; OnMasterChange runs when the master is active with those
// fields and its record (or one of those fields) changes; OnMasterDisable
// when the master closes.
class TMasterDataLink : public TDetailDataLink {
  ZQB_CLASS(TMasterDataLink, TDetailDataLink)
 public:
  explicit TMasterDataLink(TDataSet* DataSet) : FDataSet(DataSet) {}
  TDataSet* DetailDataSet() override { return FDataSet; }
  const std::u16string& FieldNames() const { return FFieldNames; }
  void SetFieldNames(const std::u16string& Value);
  const std::vector<TField*>& Fields() const { return FFields; }
  TNotifyEvent OnMasterChange;
  TNotifyEvent OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void RecordChanged(TField* Field) override;
  void LayoutChanged() override { ActiveChanged(); }
  void CheckBrowseMode() override;

 private:
  TDataSet* FDataSet;
  std::u16string FFieldNames;
  std::vector<TField*> FFields;
};

// The link of one data-aware control to one field of the source's dataset.
// Field is the dataset's field of FieldName (nullptr while the link is
// inactive or no field has that name). OnDataChange runs when the record
// moves, the dataset changes or that field changes (the control shows the
// value again and forgets its own change); OnUpdateData runs when the
// record is written (Post, UpdateRecord) and the control changed the value
// since (Modified); OnEditingChange when editing starts or ends;
// OnActiveChange when the dataset opens or closes.
class TFieldDataLink : public TDataLink {
  ZQB_CLASS(TFieldDataLink, TDataLink)
 public:
  TFieldDataLink() = default;
  const std::u16string& FieldName() const { return FFieldName; }
  void SetFieldName(const std::u16string& Value);
  TField* Field() const { return FField; }
  // The control the link serves (not owned).
  TObject* Control = nullptr;
  // Whether the field may be changed: an active, modifiable dataset and a
  // field that is not read-only.
  bool CanModify() const;
  // Puts the dataset into edit when it is browsing; whether it is editing.
  bool Edit();
  // The control changed the value (written at the next record update).
  void Modified() { FModified = true; }
  bool IsModified() const { return FModified; }
  // Forgets the control's change and shows the field again.
  void Reset();
  // Writes the control's change now, when there is one.
  void UpdateRecord();

  TNotifyEvent OnDataChange;
  TNotifyEvent OnUpdateData;
  TNotifyEvent OnEditingChange;
  TNotifyEvent OnActiveChange;

 protected:
  void ActiveChanged() override;
  void RecordChanged(TField* Field) override;
  void LayoutChanged() override;
  void EditingChanged() override;
  void UpdateData() override;

 private:
  void UpdateField();
  std::u16string FFieldName;
  TField* FField = nullptr;
  bool FModified = false;
};

class TDataSource : public TComponent {
  ZQB_CLASS(TDataSource, TComponent)
 public:
  explicit TDataSource(TComponent* AOwner) : TComponent(AOwner) {}
  ~TDataSource() override;

  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  TDataSetState State() const { return FState; }
  // Whether this source leads, through its dataset's detail links, to DataSet.
  bool IsLinkedTo(TDataSet* DataSet) const;
  const std::vector<TDataLink*>& DataLinks() const { return FDataLinks; }

  TNotifyEvent OnStateChange;
  std::function<void(TObject* Sender, TField* Field)> OnDataChange;
  TNotifyEvent OnUpdateData;

 private:
  friend class TDataLink;
  friend class TDataSet;
  void DataEvent(TDataEvent Event, intptr_t Info);
  void NotifyLinks(TDataEvent Event, intptr_t Info);
  void UpdateState();

  TDataSet* FDataSet = nullptr;
  bool FEnabled = true;
  TDataSetState FState = dsInactive;
  std::vector<TDataLink*> FDataLinks;  // not owned
};

// ---- The dataset --------------------------------------------------------------

class TDataSet : public TComponent {
  ZQB_CLASS(TDataSet, TComponent)
 public:
  explicit TDataSet(TComponent* AOwner);
  ~TDataSet() override;

  // ---- Opening and state
  bool Active() const { return FState != dsInactive; }
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return FState; }
  void CheckActive() const;
  void CheckInactive();
  virtual void CheckBrowseMode();
  bool Modified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }
  bool CanModify() { return GetCanModify(); }
  bool DefaultFields() const { return FDefaultFields; }

  // ---- Fields
  int32_t FieldCount() const { return int32_t(FFields.size()); }
  TField* Fields(int32_t Index) const { return FFields.at(size_t(Index)); }
  TField* FindField(const std::u16string& FieldName) const;
  // EDatabaseError "Field '<name>' not found" when none.
  TField* FieldByName(const std::u16string& FieldName) const;
  // The fields of a ";"-separated list, each by FieldByName.
  std::vector<TField*> GetFieldList(const std::u16string& FieldNames) const;
  TFieldDefs* FieldDefs() const { return FFieldDefs.get(); }
  TIndexDefs* IndexDefsList() const { return FIndexDefs.get(); }
  // Definitions from the descendant when stale.
  virtual void InitFieldDefs();
  virtual void UpdateIndexDefs() {}
  bool AutoCalcFields() const { return FAutoCalcFields; }
  void SetAutoCalcFields(bool Value) { FAutoCalcFields = Value; }
  int32_t CalcFieldsSize() const { return FCalcFieldsSize; }

  // ---- Navigation
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  int32_t MoveBy(int32_t Distance);
  // BOF and EOF of the class library (the C library takes the plain names).
  bool Bof() const { return FBOF; }
  bool Eof() const { return FEOF; }
  bool IsEmpty() const { return FActiveRecord >= FRecordCount; }
  void Refresh();
  void Resync(TResyncModes Mode);
  virtual int32_t GetRecNo() { return -1; }
  virtual void SetRecNo(int32_t /*Value*/) {}
  int32_t RecNo() { return GetRecNo(); }
  virtual int32_t GetRecordCount() { return -1; }
  int32_t RecordCount() { return GetRecordCount(); }
  virtual bool IsSequenced() { return false; }
  // Reads Count records from the record at Bookmark From (the first when
  // empty) into the spare buffer, one at a time, calling Visitor with the
  // dataset standing on that record in a temporary dsCalcFields (field
  // reads and GetBookmark see it). Stops early when Visitor returns False. Sends no event
  // and leaves the visible record as it was. Only in dsBrowse.
  int32_t ReadRecords(const TBookmark& From, int32_t Count, const std::function<bool()>& Visitor);

  // ---- Editing
  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  void UpdateRecord();
  void ClearFields();

  // ---- Bookmarks
  int32_t BookmarkSize() const { return FBookmarkSize; }
  TBookmark GetBookmark();
  // GetBookmark into Data, reusing its room (a loop over many records).
  void ReadBookmark(TBookmark& Data);
  TBookmark Bookmark() { return GetBookmark(); }
  void GotoBookmark(const TBookmark& Bookmark);
  void SetBookmark(const TBookmark& Bookmark) { GotoBookmark(Bookmark); }
  virtual bool BookmarkValid(const TBookmark& /*Bookmark*/) { return false; }
  virtual int32_t CompareBookmarks(const TBookmark& /*B1*/, const TBookmark& /*B2*/) { return 0; }

  // ---- Filters and searches
  const std::u16string& Filter() const { return FFilterText; }
  void SetFilter(const std::u16string& Value) { SetFilterText(Value); }
  bool Filtered() const { return FFiltered; }
  virtual void SetFiltered(bool Value);
  TFilterOptions FilterOptions() const { return FFilterOptions; }
  virtual void SetFilterOptions(TFilterOptions Value);
  const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
  virtual void SetOnFilterRecord(const TFilterRecordEvent& Value);
  virtual void SetFilterText(const std::u16string& Value);
  bool FindFirst() { return FindRecord(true, true); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool FindLast() { return FindRecord(true, false); }
  bool Found() const { return FFound; }
  virtual bool Locate(const std::u16string& KeyFields, const Variant& KeyValues,
                      TLocateOptions Options);
  virtual Variant Lookup(const std::u16string& KeyFields, const Variant& KeyValues,
                         const std::u16string& ResultFields);

  // ---- Controls and links
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount > 0; }
  // Counts the operations after which any record may have changed unseen
  // (EnableControls ending the disabled time, Refresh): a data-set change
  // that follows one is more than a move.
  uint32_t ContentGeneration() const { return FContentGeneration; }
  // The dataset's event to the field and the links of every data source.
  virtual void DataEvent(TDataEvent Event, intptr_t Info);
  // Whether a link of this dataset's sources leads back to DataSet.
  bool IsLinkedTo(TDataSource* DataSource) const;
  int32_t BufferCount() const { return FBufferCount; }
  int32_t ActiveRecord() const { return FActiveRecord; }
  TRecordBuffer ActiveBuffer() const;
  int32_t BlockReadSize() const { return FBlockReadSize; }
  virtual void SetBlockReadSize(int32_t Value);

  // ---- Field data (descendants answer)
  virtual bool GetFieldData(TField* Field, void* Buffer) = 0;
  virtual void SetFieldData(TField* Field, const void* Buffer) = 0;
  virtual TStream* CreateBlobStream(TField* Field, TBlobStreamMode Mode);
  virtual void CloseBlob(TField* /*Field*/) {}
  virtual Variant GetStateFieldValue(TDataSetState State, TField* Field);
  virtual void SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value);
  TRecordBuffer CalcBuffer() const { return FCalcBuffer; }

  // ---- Provider members
  virtual bool PSIsSQLSupported() { return false; }
  virtual bool PSIsSQLBased() { return false; }
  virtual void PSReset() {}
  virtual bool PSUpdateRecord(TUpdateKind /*UpdateKind*/, TDataSet* /*Delta*/) { return false; }
  // The update error for a failure E while applying a delta (Prev: the
  // error before it, or nullptr): E's message, code 1, Prev's code or 0.
  virtual std::unique_ptr<EUpdateError> PSGetUpdateException(const std::exception& E,
                                                             const EUpdateError* Prev);
  virtual std::u16string PSGetQuoteChar() { return u""; }
  virtual bool PSInTransaction() { return false; }
  virtual void PSStartTransaction() {}
  virtual void PSEndTransaction(bool /*Commit*/) {}
  virtual int32_t PSExecuteStatement(const std::u16string& /*ASQL*/, TParams* /*AParams*/) {
    return 0;
  }
  virtual TParams* PSGetParams() { return nullptr; }
  virtual void PSSetParams(TParams* /*AParams*/) {}
  virtual void PSExecute() {}
  virtual void PSSetCommandText(const std::u16string& /*Text*/) {}
  virtual std::u16string PSGetTableName() { return u""; }
  // The order the rows come in, as a new index definition owned by the
  // caller; nullptr when the dataset has none.
  virtual std::unique_ptr<TIndexDef> PSGetDefaultOrder() { return nullptr; }
  // The ";"-separated fields that identify a record; empty when unknown.
  virtual std::u16string PSGetKeyFields() { return u""; }
  // A copy (owned by the caller) of the index definitions of the kinds
  // IndexTypes (all kinds when empty); nullptr when the dataset has none.
  virtual std::unique_ptr<TIndexDefs> PSGetIndexDefs(TIndexOptions /*IndexTypes*/) {
    return nullptr;
  }

  // ---- Events
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert,
      AfterInsert, BeforeEdit, AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel,
      BeforeDelete, AfterDelete, BeforeScroll, AfterScroll, BeforeRefresh, AfterRefresh,
      OnNewRecord, OnCalcFields;
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

 protected:
  // ---- Hooks of the descendant, at the classic points
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& Buffer) = 0;
  virtual TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) = 0;
  virtual int32_t GetRecordSize() { return 0; }
  virtual void GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) = 0;
  virtual void SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) = 0;
  virtual void InternalGotoBookmark(const TBookmark& Bookmark) = 0;
  virtual void InternalSetToRecord(TRecordBuffer Buffer) = 0;
  virtual void InitRecord(TRecordBuffer Buffer);
  virtual void InternalInitRecord(TRecordBuffer /*Buffer*/) {}
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual void OpenCursor(bool InfoQuery);
  virtual void CloseCursor();
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalEdit() {}
  virtual void InternalPost();
  virtual void InternalAddRecord(TRecordBuffer Buffer, bool Append) = 0;
  virtual void InternalDelete() = 0;
  virtual void InternalCancel() {}
  virtual void InternalRefresh() {}
  virtual void InternalInsert() {}
  virtual void InternalHandleException();
  virtual bool GetCanModify() { return true; }
  virtual void ClearCalcFields(TRecordBuffer /*Buffer*/) {}
  virtual bool FindRecord(bool /*Restart*/, bool /*GoForward*/) { return false; }
  virtual int32_t GetNextRecords();
  virtual int32_t GetPriorRecords();
  virtual void RefreshInternalCalcFields(TRecordBuffer /*Buffer*/) {}
  // Called by a navigation (First, Last, MoveBy, Resync) that obtained no
  // further record: a descendant raises the failure that ended its fetch.
  virtual void NoRecordObtained() {}

  virtual void DoBeforeOpen();
  virtual void DoAfterOpen();
  virtual void DoBeforeClose();
  virtual void DoAfterClose();
  virtual void DoBeforeInsert();
  virtual void DoAfterInsert();
  virtual void DoBeforeEdit();
  virtual void DoAfterEdit();
  virtual void DoBeforePost();
  virtual void DoAfterPost();
  virtual void DoBeforeCancel();
  virtual void DoAfterCancel();
  virtual void DoBeforeDelete();
  virtual void DoAfterDelete();
  virtual void DoBeforeScroll();
  virtual void DoAfterScroll();
  virtual void DoBeforeRefresh();
  virtual void DoAfterRefresh();
  virtual void DoOnNewRecord();
  virtual void DoOnCalcFields();

  // ---- Helpers for descendants
  void SetState(TDataSetState Value);
  TDataSetState SetTempState(TDataSetState Value);
  void RestoreState(TDataSetState Value);
  // Forgets where the cursor stands: the next UpdateCursorPos positions it.
  void CursorPosChanged() { FCurrentRecord = -1; }
  // Puts the cursor on the active record (InternalSetToRecord).
  void UpdateCursorPos();
  void SetCurrentRecord(int32_t Index);
  int32_t CurrentRecord() const { return FCurrentRecord; }
  int32_t RecordCountInBuffers() const { return FRecordCount; }
  TRecordBuffer Buffer(int32_t Index) const { return FBuffers.at(size_t(Index)); }
  // The spare buffer after the last visible record.
  TRecordBuffer SpareBuffer() const { return FBuffers.at(size_t(FBufferCount)); }
  void ClearBuffers();
  // Record buffers freed and made again for BufferCount (+1 spare).
  void SetBufListSize(int32_t Value);
  void UpdateBufferCount();
  void CreateFields();
  void DestroyFields();
  void BindFields(bool Binding);
  void CalculateFields(TRecordBuffer Buffer);
  void GetCalcFields(TRecordBuffer Buffer);
  void SetBookmarkSize(int32_t Value) { FBookmarkSize = Value; }
  void CheckCanModify();
  // Runs Operation; an EDatabaseError goes to ErrorEvent (daFail raises
  // it, daAbort raises EAbort, daRetry runs Operation again).
  void CheckOperation(const std::function<void()>& Operation, const TDataSetErrorEvent& ErrorEvent);
  void CheckRequiredFields();
  bool FilteredInner() const { return FFiltered; }
  void StoreFiltered(bool Value) { FFiltered = Value; }
  void StoreFilterText(const std::u16string& Value) { FFilterText = Value; }
  void StoreFilterOptions(TFilterOptions Value) { FFilterOptions = Value; }
  void StoreOnFilterRecord(const TFilterRecordEvent& Value) { FOnFilterRecord = Value; }
  void SetFound(bool Value) { FFound = Value; }
  void SetBOFEOF(bool B, bool E) { FBOF = B; FEOF = E; }
  // The calc buffer that field reads see in dsCalcFields.
  void SetCalcBuffer(TRecordBuffer Buffer) { FCalcBuffer = Buffer; }

 private:
  friend class TField;
  friend class TDataSource;
  friend class TDataLink;
  friend class TFieldDefs;

  bool GetNextRecord();
  bool GetPriorRecord();
  void MoveBuffer(int32_t CurIndex, int32_t NewIndex);
  void ActivateBuffers();
  void BeginInsertAppend();
  void EndInsertAppend();
  void AddField(TField* Field);
  void RemoveField(TField* Field);
  void AddDataSource(TDataSource* Source);
  void RemoveDataSource(TDataSource* Source);
  void DoInternalOpen();

  TDataSetState FState = dsInactive;
  std::vector<TField*> FFields;  // the fields say when they go
  std::unique_ptr<TFieldDefs> FFieldDefs;
  std::unique_ptr<TIndexDefs> FIndexDefs;
  std::vector<TDataSource*> FDataSources;  // not owned
  std::vector<TRecordBuffer> FBuffers;
  int32_t FBufferCount = 0;
  int32_t FRecordCount = 0;
  int32_t FActiveRecord = 0;
  int32_t FCurrentRecord = -1;
  bool FBOF = true;
  bool FEOF = true;
  bool FModified = false;
  bool FDefaultFields = false;
  bool FAutoCalcFields = true;
  bool FFiltered = false;
  bool FFound = false;
  bool FInternalCalcFields = false;
  int32_t FCalcFieldsSize = 0;
  int32_t FBookmarkSize = 0;
  int32_t FDisableCount = 0;
  uint32_t FContentGeneration = 0;
  TDataSetState FDisableState = dsInactive;
  int32_t FBlockReadSize = 0;
  std::u16string FFilterText;
  TFilterOptions FFilterOptions = 0;
  TFilterRecordEvent FOnFilterRecord;
  TRecordBuffer FCalcBuffer = nullptr;
};
