// The table component: one table of a database as a dataset, ordered by an
// index chosen by name or by field names, searched by key (FindKey,
// GotoKey, FindNearest), limited to a key range, and following a master
// dataset through MasterSource/MasterFields as a range on its index. Keys
// are edited in dsSetKey in key buffers, each owning an engine row of the
// cursor. See README.md, Table.
//
// Key buffers by kind: 0 lookup key, 1 range start, 2 range end, 3 and 4 the
// range last given to the cursor, 5 the key before an edit.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/zqbcompdataset.h"

class TZQBTable : public TZQBDBDataSet {
  ZQB_CLASS(TZQBTable, TZQBDBDataSet)
 public:
  explicit TZQBTable(TComponent* AOwner);
  ~TZQBTable() override;

  static std::u16string EngineVersion() { return u"2.36 Build 1"; }
  void GetIndexNames(TStrings* List);
  void SetKey() { SetKeyBuffer(0, true); }
  void EditKey() { SetKeyBuffer(0, false); }
  void SetRangeStart() { SetKeyBuffer(1, true); }
  void SetRangeEnd() { SetKeyBuffer(2, true); }
  void EditRangeStart() { SetKeyBuffer(1, false); }
  void EditRangeEnd() { SetKeyBuffer(2, false); }
  bool GotoKey();
  bool GotoNearest();
  bool FindKey(const std::vector<Variant>& KeyValues);
  void FindNearest(const std::vector<Variant>& KeyValues);
  void SetRange(const std::vector<Variant>& StartValues, const std::vector<Variant>& EndValues);
  void ApplyRange();
  void CancelRange();
  void GotoCurrent(TZQBTable* Table);
  TField* GetIndexField(int32_t Index);
  void SetIndexField(int32_t Index, TField* Value);
  void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields);
  void Post() override;
  void Cancel() override;
  void InitFieldDefs() override;
  void UpdateIndexDefs() override;

  const std::u16string& TableName() const { return FTableName; }
  void SetTableName(const std::u16string& Value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value);
  std::u16string IndexName() const { return FFieldsIndex ? u"" : FIndexName; }
  void SetIndexName(const std::u16string& Value) { SetIndex(Value, false); }
  std::u16string IndexFieldNames() const { return FFieldsIndex ? FIndexName : u""; }
  void SetIndexFieldNames(const std::u16string& Value) { SetIndex(Value, !Value.empty()); }
  TIndexDefs* IndexDefs() const { return IndexDefsList(); }
  TDataSource* MasterSource() const { return FMasterLink->DataSource(); }
  void SetMasterSource(TDataSource* Value);
  const std::u16string& MasterFields() const { return FMasterLink->FieldNames(); }
  void SetMasterFields(const std::u16string& Value) { FMasterLink->SetFieldNames(Value); }
  int32_t IndexFieldCount() const { return FIndexFieldCount; }
  int32_t KeyFieldCount();
  void SetKeyFieldCount(int32_t Value);
  bool Ranged();
  int32_t PhysicalRecordCount();

  std::u16string PSGetTableName() override { return FTableName; }
  void PSSetCommandText(const std::u16string& Text) override;
  std::unique_ptr<TIndexDefs> PSGetIndexDefs(TIndexOptions IndexTypes) override;
  std::u16string PSGetKeyFields() override;
  std::unique_ptr<TIndexDef> PSGetDefaultOrder() override;
  // With parameters the range from and to their values (by field name, or
  // index field i for a parameter without one); without, no range.
  void PSSetParams(TParams* AParams) override;

  TZQBProgressNotifyEvent OnProgress;
  TZQBStatusMessageNotifyEvent OnStatusMessage;
  TZQBLogMessageNotifyEvent OnLogMessage;

  TRecordBuffer GetActiveRecordBuffer() override;

 protected:
  virtual void DoProgress(int32_t PercentDone, bool& Continue);
  virtual void DoStatusMessage(const std::u16string& StatusMessage);
  virtual void DoLogMessage(const std::u16string& LogMessage);

  TZQBCursor* CreateHandle() override;
  void DestroyHandle() override;
  void InitializeKeys() override;
  void FreeKeys() override;
  void ReinitializeCursor() override;
  void SaveFilterState() override;
  void ClearFilterState() override;
  void RestoreFilterState() override;
  void DoOnNewRecord() override;
  void InternalPost() override;
  void InternalDelete() override;
  void DataEvent(TDataEvent Event, intptr_t Info) override;

 private:
  struct TKeyBuffer {
    bool Modified = false;
    int32_t FieldCount = 0;
    TRecordBuffer Buffer = nullptr;  // a record buffer whose row slot is the key's row
  };

  TZQBCursor* OpenTableCursor(bool ReadOnlyCursor, bool ExclusiveCursor);
  // A table cursor leaves its database's registry before it is freed.
  void FreeTableCursor(TZQBCursor* Cursor);
  std::u16string ResolveIndexName();
  void SetIndex(const std::u16string& Value, bool FieldsIndex);
  void SwitchToIndex(const std::u16string& Name);
  void GetIndexInfo();
  void AllocKeyBuffers();
  TKeyBuffer* NewKeyBuffer();
  void FreeKeyBuffer(TKeyBuffer*& Key);
  void InitKeyBuffer(TKeyBuffer* Key);
  void CopyKeyBuffer(TKeyBuffer* Source, TKeyBuffer* Dest);
  bool SameKeys(TKeyBuffer* A, TKeyBuffer* B);
  void SetKeyBuffer(int32_t Kind, bool Clear);
  void PostKeyBuffer(bool Commit);
  void SetKeyFields(int32_t Kind, const std::vector<Variant>& Values);
  bool SetCursorRange();
  bool ResetCursorRange();
  void SetLinkRanges(const std::vector<TField*>& MasterFields);
  void CheckMasterRange();
  void MasterChanged();
  void MasterDisabled();
  bool FindByKey(bool Nearest);
  template <typename TStep>
  void WithCallbacks(TStep&& Step);

  bool FStoreDefs = false;
  std::unique_ptr<TMasterDataLink> FMasterLink;
  bool FExclusive = false;
  bool FFieldsIndex = false;
  std::u16string FTableName;
  std::u16string FIndexName;
  int32_t FKeySize = 0;
  std::array<TKeyBuffer*, 6> FKeyBuffers{};
  std::array<TKeyBuffer*, 6> FSaveKeyBuffers{};
  TKeyBuffer* FKeyBuffer = nullptr;
  int32_t FIndexFieldCount = 0;
  TDataSource* FSaveMasterSource = nullptr;
  std::u16string FSaveMasterFields;
};
