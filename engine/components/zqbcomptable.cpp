// The table component (see zqbcomptable.h).
#include "engine/components/zqbcomptable.h"

#include <cstring>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/components/zqbcompdatabase.h"
#include "engine/components/zqbcomperror.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqbsessionmgr.h"
#include "engine/values/zqbrowlist.h"
#include "engine/values/zqbvalue.h"
#include "platform/core/zqbstrings.h"
#include "platform/core/zqbsysutils.h"
#include "platform/data/zqbprovider.h"

namespace {

// Presents one table through a cursor, with index choice, key search, ranges and a master-detail
// link. Opening creates the cursor and activates the index, after which key buffers are allocated
// to suit it. Searches and ranges share these buffers: 0 holds the search key, 1 and 2 the wanted
// range start and end, 3 and 4 the range last applied, and 5 a copy for undoing a key edit. In the
// dsSetKey state the fields work on FKeyBuffer instead of a record, so key values are entered
// through ordinary field assignments. Changing the index invalidates the buffers, so they are
// freed and rebuilt.
constexpr char16_t kNotEditing[] = u"Dataset not in edit or insert mode";

}  // namespace

TZQBTable::TZQBTable(TComponent* AOwner)
    : TZQBDBDataSet(AOwner), FMasterLink(std::make_unique<TMasterDataLink>(this)) {
  // The link reports changes in the master here: a change narrows this table to the matching rows,
  // and disabling the link lifts the range.
  FMasterLink->OnMasterChange = [this](TObject*) { MasterChanged(); };
  FMasterLink->OnMasterDisable = [this](TObject*) { MasterDisabled(); };
}

TZQBTable::~TZQBTable() {
  // Errors while closing are swallowed because they must not leave a destructor; the master link
  // is detached afterwards in either case.
  SetComponentState(csDestroying);
  try {
    Close();
  } catch (...) {
  }
  FMasterLink->SetDataSource(nullptr);
}

void TZQBTable::DoProgress(int32_t PercentDone, bool& Continue) {
  if (OnProgress) OnProgress(this, PercentDone, Continue);
}
void TZQBTable::DoStatusMessage(const std::u16string& StatusMessage) {
  if (OnStatusMessage) OnStatusMessage(this, StatusMessage);
}
void TZQBTable::DoLogMessage(const std::u16string& LogMessage) {
  if (OnLogMessage) OnLogMessage(this, LogMessage);
}

template <typename TStep>
void TZQBTable::WithCallbacks(TStep&& Step) {
  // Runs Step with the session manager's notifications routed to this table. Without a database
  // there is no manager and Step simply runs. The handlers capture this table, so they are removed
  // whether Step returns or throws.
  TZQBSessionManager* manager = Database() != nullptr ? Database()->Session()->Handle() : nullptr;
  if (manager != nullptr) {
    manager->SetOnProgress([this](int32_t P, bool& C) { DoProgress(P, C); });
    manager->SetOnStatusMessage([this](const std::u16string& M) { DoStatusMessage(M); });
    manager->SetOnLogMessage([this](const std::u16string& M) { DoLogMessage(M); });
  }
  auto clear = [&] {
    if (manager == nullptr) return;
    manager->SetOnProgress(nullptr);
    manager->SetOnStatusMessage(nullptr);
    manager->SetOnLogMessage(nullptr);
  };
  try {
    Step();
  } catch (...) {
    clear();
    throw;
  }
  clear();
}

// ---- Properties

void TZQBTable::SetTableName(const std::u16string& Value) {
  // During loading the name is stored without the inactive check and without a change event.
  if (HasState(csReading)) {
    FTableName = Value;
    return;
  }
  if (Value == FTableName) return;
  CheckInactive();
  FTableName = Value;
  // Passes through the DataEvent override below, which marks the index definitions as outdated,
  // since they described the former table.
  DataEvent(dePropertyChange, 0);
}

void TZQBTable::SetExclusive(bool Value) {
  if (Value == FExclusive) return;
  // The setting is read when the cursor is opened, so it cannot change under an open table.
  CheckInactive();
  FExclusive = Value;
}

void TZQBTable::SetMasterSource(TDataSource* Value) {
  // Refuses a source that already depends on this table, which would make the two follow each
  // other in a loop.
  if (Value != nullptr && IsLinkedTo(Value))
    throw EDatabaseError(u"Circular datalinks are not allowed");
  FMasterLink->SetDataSource(Value);
}

int32_t TZQBTable::KeyFieldCount() {
  // The count belongs to the key being edited, so it is available only in the dsSetKey state. A
  // count of 0 stands for the whole key: the search and range code passes it on as -1.
  if (State() != dsSetKey || FKeyBuffer == nullptr) DatabaseError(kNotEditing, this);
  return FKeyBuffer->FieldCount;
}

void TZQBTable::SetKeyFieldCount(int32_t Value) {
  if (State() != dsSetKey || FKeyBuffer == nullptr) DatabaseError(kNotEditing, this);
  FKeyBuffer->FieldCount = Value;
}

bool TZQBTable::Ranged() { return Active() && Handle() != nullptr && Handle()->RangeInEffect(); }

int32_t TZQBTable::PhysicalRecordCount() {
  CheckActive();
  return Handle() == nullptr ? 0 : Handle()->TotalRowCount();
}

void TZQBTable::PSSetCommandText(const std::u16string& Text) {
  if (!Text.empty()) SetTableName(Text);
}

namespace {

// The index definitions, brought up to date; an error leaves them as they are.
TIndexDefs* CurrentIndexDefs(TZQBTable* Table) {
  try {
    Table->IndexDefs()->Update();
  } catch (const std::exception&) {
  }
  return Table->IndexDefs();
}

std::unique_ptr<TIndexDef> CopyOfIndexDef(const TIndexDef* Source) {
  // The copy belongs to no collection, so the caller owns it and it outlives a rebuild of the
  // definitions.
  auto copy = std::make_unique<TIndexDef>(nullptr);
  copy->Assign(Source);
  return copy;
}

}  // namespace

std::unique_ptr<TIndexDefs> TZQBTable::PSGetIndexDefs(TIndexOptions IndexTypes) {
  return GetIndexDefs(this, CurrentIndexDefs(this), IndexTypes);
}

std::u16string TZQBTable::PSGetKeyFields() {
  // A key reported by the base class wins. Otherwise the first primary or unique index in list
  // order whose fields all exist in the dataset is used, and an empty string means that none was
  // found.
  std::u16string result = TZQBDBDataSet::PSGetKeyFields();
  if (!result.empty()) return result;
  try {
    // A primary index is unique too.
    TIndexDefs* defs = CurrentIndexDefs(this);
    for (int32_t i = 0; i < defs->Count(); ++i) {
      const TIndexDef* def = defs->Items(i);
      if ((def->Options & (ixPrimary | ixUnique)) != 0 && IndexFieldsExist(this, def->Fields))
        return def->Fields;
    }
  } catch (const std::exception&) {
  }
  return u"";
}

std::unique_ptr<TIndexDef> TZQBTable::PSGetDefaultOrder() {
  // The index selected on the table comes first, by name or else by field list. Failing that, the
  // list is searched twice, so a primary index wins over a unique one that stands before it. Null
  // means no usable index.
  TIndexDefs* defs = CurrentIndexDefs(this);
  try {
    const TIndexDef* chosen = nullptr;
    if (!IndexName().empty())
      chosen = defs->Find(IndexName());
    else if (!IndexFieldNames().empty())
      chosen = defs->FindIndexForFields(IndexFieldNames());
    if (chosen != nullptr && IndexFieldsExist(this, chosen->Fields)) return CopyOfIndexDef(chosen);
  } catch (const std::exception&) {
  }
  for (TIndexOptions kind : {TIndexOptions(ixPrimary), TIndexOptions(ixUnique)})
    for (int32_t i = 0; i < defs->Count(); ++i)
      if ((defs->Items(i)->Options & kind) != 0 && IndexFieldsExist(this, defs->Items(i)->Fields))
        return CopyOfIndexDef(defs->Items(i));
  return nullptr;
}

void TZQBTable::PSSetParams(TParams* AParams) {
  if (AParams != nullptr && AParams->Count() > 0) {
    Open();
    // Used for both ends of the range, so start and end are equal and the rows matching the
    // parameter values remain. A parameter without a name is assigned to the index field at its
    // own position.
    auto assign = [&] {
      for (int32_t i = 0; i < AParams->Count(); ++i) {
        TParam* param = AParams->Items(i);
        TField* field = param->Name().empty() ? GetIndexField(i) : FieldByName(param->Name());
        field->AssignValue(param->Value());
      }
    };
    SetRangeStart();
    assign();
    SetRangeEnd();
    assign();
    ApplyRange();
  } else if (Active()) {
    CancelRange();
  }
  PSReset();
}

// ---- Opening

TZQBCursor* TZQBTable::OpenTableCursor(bool ReadOnlyCursor, bool ExclusiveCursor) {
  // Splits at the first dot: "Sales.Orders" gives schema "Sales" and table "Orders", while
  // "Orders" gives an empty schema.
  const size_t dot = FTableName.find(u'.');
  const std::u16string schema = dot == std::u16string::npos ? u"" : FTableName.substr(0, dot);
  const std::u16string table = dot == std::u16string::npos ? FTableName : FTableName.substr(dot + 1);
  TZQBCursor* cursor = nullptr;
  ZQBHandle(TZQBErrorWay::Convert,
            [&] { cursor = DBHandle()->OpenTable(schema, table, ReadOnlyCursor, ExclusiveCursor); });
  return cursor;
}

void TZQBTable::FreeTableCursor(TZQBCursor* Cursor) {
  if (Cursor == nullptr) return;
  // The cursor is taken off the database's list before it is deleted, so the list keeps no
  // dangling pointer.
  if (DBHandle() != nullptr) DBHandle()->Cursors().RemoveObject(Cursor, false);
  delete Cursor;
}

void TZQBTable::DestroyHandle() {
  TZQBCursor* cursor = Handle();
  // The handle is cleared first, so the dataset does not refer to a cursor that is being deleted.
  SetHandle(nullptr);
  FreeTableCursor(cursor);
}

std::u16string TZQBTable::ResolveIndexName() {
  // FIndexName holds an index name or a field list, depending on FFieldsIndex. A name is returned
  // as it is; a field list is looked up in freshly read definitions to find the index that serves
  // it.
  if (!FFieldsIndex) return FIndexName;
  if (FIndexName.empty()) return u"";
  IndexDefs()->SetUpdated(false);
  UpdateIndexDefs();
  return IndexDefs()->FindIndexForFields(FIndexName)->Name;
}

TZQBCursor* TZQBTable::CreateHandle() {
  if (UseExistingHandle()) return Handle();
  if (FTableName.empty()) DatabaseError(u"Missing table name", this);
  IndexDefs()->SetUpdated(false);
  TZQBCursor* cursor = OpenTableCursor(ReadOnly(), FExclusive);
  // The handle is set before the index is resolved, because UpdateIndexDefs reads the indexes from
  // the current handle and would otherwise open a second cursor. A failure must therefore clear
  // the handle again before freeing the cursor.
  SetHandle(cursor);
  try {
    const std::u16string name = ResolveIndexName();
    if (!name.empty()) ZQBHandle(TZQBErrorWay::Convert, [&] { cursor->SetActiveIndexName(name); });
  } catch (...) {
    SetHandle(nullptr);
    FreeTableCursor(cursor);
    throw;
  }
  return cursor;
}

void TZQBTable::InitFieldDefs() {
  if (Handle() != nullptr) {
    TZQBDBDataSet::InitFieldDefs();
    return;
  }
  // Without an open cursor, definitions already read are kept; otherwise a temporary read-only,
  // non-exclusive cursor is opened just to read them.
  if (FieldDefs()->Updated()) return;
  SetDBFlag(dbfFieldList, true);
  try {
    if (FTableName.empty()) DatabaseError(u"Missing table name", this);
    TZQBCursor* cursor = OpenTableCursor(true, false);
    // InternalInitFieldDefs works on the current handle, so the temporary cursor stands in for it
    // and is removed on both paths.
    SetHandle(cursor);
    try {
      InternalInitFieldDefs();
    } catch (...) {
      SetHandle(nullptr);
      FreeTableCursor(cursor);
      throw;
    }
    SetHandle(nullptr);
    FreeTableCursor(cursor);
    FieldDefs()->SetUpdated(true);
  } catch (...) {
    SetDBFlag(dbfFieldList, false);
    throw;
  }
  SetDBFlag(dbfFieldList, false);
}

void TZQBTable::UpdateIndexDefs() {
  if (IndexDefs()->Updated()) return;
  // The flag is held while the indexes are read and released on success and on error.
  SetDBFlag(dbfIndexList, true);
  TZQBCursor* temporary = nullptr;
  try {
    TZQBCursor* cursor = Handle();
    if (cursor == nullptr) {
      // A closed table is read through a temporary cursor. When the table is open, temporary stays
      // null and FreeTableCursor ignores it, leaving the table's own cursor alone.
      temporary = OpenTableCursor(true, false);
      cursor = temporary;
    }
    IndexDefs()->Clear();
    TZQBCursorIndexes* indexes = cursor->Indexes();
    for (int32_t i = 0; i < indexes->Count(); ++i) {
      TZQBIndex* index = indexes->GetIndex(i);
      // Hidden indexes and those of type 4 are left out; type 1 is marked primary and type 3
      // unique, and other types get no option.
      if (index->Hidden() || index->IndexType() == 4) continue;
      TIndexOptions options = 0;
      if (index->IndexType() == 1) options = ixPrimary;
      if (index->IndexType() == 3) options = ixUnique;
      std::u16string fields, desc, caseIns;
      TZQBIndexColumns* columns = index->IndexColumns();
      for (int32_t c = 0; c < columns->Count(); ++c) {
        TZQBIndexColumn* column = columns->GetIndexColumn(c);
        TZQBColumn* source = column->GetSourceColumn();
        // An index column without a source column is listed as __RowID. The lists are joined with
        // semicolons: columns A and B, with B descending, give fields "A;B" and descending fields
        // "B".
        const std::u16string name = source != nullptr ? source->Name() : u"__RowID";
        fields += (fields.empty() ? u"" : u";") + name;
        if (column->Descending()) desc += (desc.empty() ? u"" : u";") + name;
        // Bit 20 of the collation value puts the column in the case-insensitive list.
        if ((column->Collation() & (1 << 20)) != 0) caseIns += (caseIns.empty() ? u"" : u";") + name;
      }
      TIndexDef* def = IndexDefs()->Add(index->Name(), fields, options);
      def->DescFields = desc;
      def->CaseInsFields = caseIns;
    }
    IndexDefs()->SetUpdated(true);
  } catch (const std::exception&) {
    FreeTableCursor(temporary);
    SetDBFlag(dbfIndexList, false);
    ZQBConvertCurrent(TZQBErrorWay::Convert);
  }
  FreeTableCursor(temporary);
  SetDBFlag(dbfIndexList, false);
}

void TZQBTable::GetIndexNames(TStrings* List) {
  // Marking the definitions outdated forces a fresh read, since UpdateIndexDefs returns at once
  // when they are current.
  IndexDefs()->SetUpdated(false);
  UpdateIndexDefs();
  List->Clear();
  for (int32_t i = 0; i < IndexDefs()->Count(); ++i) List->Add(IndexDefs()->Items(i)->Name);
}

// ---- Key buffers

TZQBTable::TKeyBuffer* TZQBTable::NewKeyBuffer() {
  auto key = std::make_unique<TKeyBuffer>();
  // The buffer has the layout of a record buffer, zero-filled, with the number of its cursor row
  // in the first four bytes. That lets RowOfBuffer and the fields treat it like a record. The
  // caller owns the result and releases it with FreeKeyBuffer.
  key->Buffer = new uint8_t[size_t(RecordBufferSize())]();
  try {
    *reinterpret_cast<int32_t*>(key->Buffer) = AllocCursorRow(false);
  } catch (...) {
    delete[] key->Buffer;
    throw;
  }
  return key.release();
}

void TZQBTable::FreeKeyBuffer(TKeyBuffer*& Key) {
  if (Key == nullptr) return;
  // The row number is stored inside the buffer, so the row must be freed before the buffer. The
  // pointer is then nulled, which makes a second call harmless.
  FreeCursorRow(*reinterpret_cast<int32_t*>(Key->Buffer));
  delete[] Key->Buffer;
  delete Key;
  Key = nullptr;
}

void TZQBTable::InitKeyBuffer(TKeyBuffer* Key) {
  Key->Modified = false;
  Key->FieldCount = 0;
  RowOfBuffer(Key->Buffer)->Initialize();
}

void TZQBTable::CopyKeyBuffer(TKeyBuffer* Source, TKeyBuffer* Dest) {
  Dest->Modified = Source->Modified;
  Dest->FieldCount = Source->FieldCount;
  // Copies the row's contents, not the buffer's bytes: copying the bytes would also copy the row
  // number and leave two buffers sharing one row.
  RowOfBuffer(Dest->Buffer)->Assign(RowOfBuffer(Source->Buffer));
}

bool TZQBTable::SameKeys(TKeyBuffer* A, TKeyBuffer* B) {
  // Keys count as equal only if the modified mark and field count agree too, so the same values
  // used with a shorter key make a different range.
  return A->Modified == B->Modified && A->FieldCount == B->FieldCount &&
         RowOfBuffer(A->Buffer)->Values()->Compare(RowOfBuffer(B->Buffer)->Values(), 0, false) == 0;
}

void TZQBTable::AllocKeyBuffers() {
  try {
    // The pointers are overwritten without being freed, so the entries must be empty on entry. If
    // one allocation fails, those already made are released and the null entries are skipped.
    for (auto& key : FKeyBuffers) key = NewKeyBuffer();
    for (auto& key : FSaveKeyBuffers) key = NewKeyBuffer();
  } catch (...) {
    for (auto& key : FKeyBuffers) FreeKeyBuffer(key);
    for (auto& key : FSaveKeyBuffers) FreeKeyBuffer(key);
    throw;
  }
}

void TZQBTable::GetIndexInfo() {
  TZQBIndex* index = Handle()->ActiveIndexObject();
  FIndexFieldCount = 0;
  FKeySize = 0;
  if (index == nullptr) return;
  TZQBIndexColumns* columns = index->IndexColumns();
  FIndexFieldCount = columns->Count();
  FKeySize = columns->KeySize();
  // For source columns of data type 1 the key size is adjusted by character width. A size of 12
  // with width 1 becomes 12 - 2 + 1 = 11 if the subtype is not 130; with width 2 and subtype 130
  // it becomes 14.
  const int32_t charWidth = Handle()->CharacterSet() == 1 ? 2 : 1;
  for (int32_t i = 0; i < columns->Count(); ++i) {
    TZQBColumn* column = columns->GetIndexColumn(i)->GetSourceColumn();
    if (column == nullptr || column->DataType() != 1) continue;
    if (column->SubType() != 130) FKeySize -= 2;
    FKeySize += charWidth;
  }
}

void TZQBTable::InitializeKeys() {
  GetIndexInfo();
  AllocKeyBuffers();
  ResolveIndexName();
  CheckMasterRange();
}

void TZQBTable::FreeKeys() {
  for (auto& key : FKeyBuffers) FreeKeyBuffer(key);
  for (auto& key : FSaveKeyBuffers) FreeKeyBuffer(key);
  // FKeyBuffer only points at one of the buffers just freed and owns nothing, so it must be
  // cleared with them.
  FKeyBuffer = nullptr;
  FIndexFieldCount = 0;
  FKeySize = 0;
}

void TZQBTable::ReinitializeCursor() {
  // The key rows are released before the base class rebuilds the cursor state, and allocated again
  // afterwards.
  FreeKeys();
  TZQBDBDataSet::ReinitializeCursor();
  GetIndexInfo();
  AllocKeyBuffers();
}

TRecordBuffer TZQBTable::GetActiveRecordBuffer() {
  // This is what makes key editing work: in dsSetKey, field reads and writes land in the key
  // buffer rather than in the current record.
  if (State() == dsSetKey) return FKeyBuffer != nullptr ? FKeyBuffer->Buffer : nullptr;
  return TZQBDBDataSet::GetActiveRecordBuffer();
}

// ---- Index selection

void TZQBTable::SetIndex(const std::u16string& Value, bool FieldsIndex) {
  if (Active()) CheckBrowseMode();
  if (Value == FIndexName && FieldsIndex == FFieldsIndex) return;
  if (Active()) {
    const std::u16string oldName = FIndexName;
    const bool oldKind = FFieldsIndex;
    // ResolveIndexName reads these members, so they are set before the call and put back if it
    // fails. At that point the cursor has not been touched and the old index is still active.
    FIndexName = Value;
    FFieldsIndex = FieldsIndex;
    std::u16string name;
    try {
      name = ResolveIndexName();
    } catch (...) {
      FIndexName = oldName;
      FFieldsIndex = oldKind;
      throw;
    }
    SwitchToIndex(name);
    // The switch cancelled the range, so a master link has to set it again on the new index before
    // the records are reread.
    CheckMasterRange();
    Resync(0);
    return;
  }
  // On a closed table the choice is just remembered; CreateHandle resolves it when the table
  // opens.
  FIndexName = Value;
  FFieldsIndex = FieldsIndex;
}

void TZQBTable::SwitchToIndex(const std::u16string& Name) {
  // The range was set on the old index, so it is cancelled and the cursor brought to the current
  // record before the index changes.
  ResetCursorRange();
  UpdateCursorPos();
  ZQBHandle(TZQBErrorWay::Convert, [&] { Handle()->SetActiveIndexName(Name); });
  FIndexFieldCount = 0;
  FKeySize = 0;
  // Remembered because the buffer list is emptied below and must return to the same size under the
  // new layout.
  const int32_t buffers = BufferCount();
  // The key rows and the record rows follow the new index.
  for (auto& key : FKeyBuffers) FreeKeyBuffer(key);
  for (auto& key : FSaveKeyBuffers) FreeKeyBuffer(key);
  FKeyBuffer = nullptr;
  ClearBuffers();
  SetBufListSize(0);
  FreeAuxBuffers();
  ComputeLayout();
  AllocAuxBuffers();
  InstallFilterRowHandler();
  try {
    SetBufListSize(buffers);
  } catch (...) {
    // Without record buffers the table cannot stay open, so the cursor is closed before the error
    // is passed on.
    SetTempState(dsInactive);
    CloseCursor();
    throw;
  }
  GetIndexInfo();
  FreeBookmarkLists();
  CreateBookmarkLists();
  AllocKeyBuffers();
}

// ---- Key editing

void TZQBTable::SetKeyBuffer(int32_t Kind, bool Clear) {
  CheckBrowseMode();
  FKeyBuffer = FKeyBuffers[size_t(Kind)];
  // Buffer 5 keeps the key as it was before editing, including before a clear, so that Cancel can
  // bring it back.
  CopyKeyBuffer(FKeyBuffer, FKeyBuffers[5]);
  if (Clear) InitKeyBuffer(FKeyBuffer);
  SetState(dsSetKey);
  SetModified(FKeyBuffer->Modified);
  DataEvent(deDataSetChange, 0);
}

void TZQBTable::PostKeyBuffer(bool Commit) {
  DataEvent(deCheckBrowseMode, 0);
  // Committing keeps the entered values and records whether anything was changed; cancelling
  // restores the copy that SetKeyBuffer made. Both return to browsing.
  if (Commit)
    FKeyBuffer->Modified = Modified();
  else
    CopyKeyBuffer(FKeyBuffers[5], FKeyBuffer);
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

void TZQBTable::Post() {
  TZQBDBDataSet::Post();
  if (State() == dsSetKey) PostKeyBuffer(true);
}

void TZQBTable::Cancel() {
  TZQBDBDataSet::Cancel();
  if (State() == dsSetKey) PostKeyBuffer(false);
}

TField* TZQBTable::GetIndexField(int32_t Index) {
  // Leads from a position in the index to a dataset field by way of the source column and its
  // place among the cursor columns. Field numbers start at 1, so cursor column 0 is field 1, and 0
  // means not found, as for an index column that has no source column.
  if (Index < 0 || Index >= FIndexFieldCount) DatabaseError(u"Field index out of range", this);
  TZQBIndex* index = Handle()->ActiveIndexObject();
  TZQBColumn* source = index->IndexColumns()->GetIndexColumn(Index)->GetSourceColumn();
  TZQBCursorColumns* columns = Handle()->CursorColumns();
  int32_t fieldNo = 0;
  for (int32_t i = 0; i < columns->Count() && source != nullptr; ++i)
    if (columns->GetCursorColumn(i)->SourceColumn() == source) fieldNo = i + 1;
  if (fieldNo == 0) DatabaseError(u"Cannot access index field '__RowID'", this);
  for (int32_t i = 0; i < FieldCount(); ++i)
    if (Fields(i)->FieldNo() == fieldNo) return Fields(i);
  // The column exists but the dataset has no field for it, so the error names it from the field
  // definitions where possible.
  std::u16string name;
  if (fieldNo <= FieldDefs()->Count()) name = FieldDefs()->Items(fieldNo - 1)->Name;
  DatabaseError(u"Cannot access index field '" + name + u"'", this);
}

void TZQBTable::SetIndexField(int32_t Index, TField* Value) {
  GetIndexField(Index)->SetAsVariant(Value->GetAsVariant());
}

void TZQBTable::SetKeyFields(int32_t Kind, const std::vector<Variant>& Values) {
  if (FIndexFieldCount == 0) DatabaseError(u"No index currently active", this);
  // Entering dsSetKey temporarily directs the field assignments below into the chosen key buffer.
  // The former state and buffer are restored on success and on error.
  const TDataSetState old = SetTempState(dsSetKey);
  TKeyBuffer* previous = FKeyBuffer;
  try {
    FKeyBuffer = FKeyBuffers[size_t(Kind)];
    InitKeyBuffer(FKeyBuffer);
    // Cleared first, so that the flag read after the loop reflects these assignments alone.
    SetModified(false);
    for (size_t i = 0; i < Values.size(); ++i) {
      TField* field = GetIndexField(int32_t(i));
      // A 64-bit value for a large integer field is assigned directly as an integer instead of
      // through the general assignment.
      if (Values[i].VarType() == varInt64 && field->DataType() == ftLargeint)
        field->SetAsLargeInt(Values[i].AsInt64());
      else
        field->AssignValue(Values[i]);
    }
    FKeyBuffer->Modified = Modified();
    // Values may cover just the leading index columns: two values on a three-column index make a
    // two-field key. More values than columns fail in GetIndexField.
    FKeyBuffer->FieldCount = int32_t(Values.size());
  } catch (...) {
    FKeyBuffer = previous;
    RestoreState(old);
    throw;
  }
  FKeyBuffer = previous;
  RestoreState(old);
}

// ---- Searching

bool TZQBTable::FindByKey(bool Nearest) {
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  TKeyBuffer* key = FKeyBuffers[0];
  TZQBCursorRow* row = RowOfBuffer(key->Buffer);
  bool found = false;
  ZQBHandle(TZQBErrorWay::ConvertAbortEmpty, [&] {
    // A field count of 0 means that the whole key takes part, passed as -1.
    Handle()->PopulateKey(row, key->FieldCount == 0 ? -1 : key->FieldCount);
    found = Handle()->Find(row->KeyValues(), Nearest, false);
  });
  // A failed exact search skips the resync and the after-scroll event; a nearest search always
  // resyncs, even when it returns false.
  if (found || Nearest) {
    Resync(rmCenter);
    DoAfterScroll();
  }
  return found;
}

bool TZQBTable::GotoKey() { return FindByKey(false); }
bool TZQBTable::GotoNearest() { return FindByKey(true); }

bool TZQBTable::FindKey(const std::vector<Variant>& KeyValues) {
  CheckBrowseMode();
  // Fills buffer 0, the one FindByKey searches with.
  SetKeyFields(0, KeyValues);
  return GotoKey();
}

void TZQBTable::FindNearest(const std::vector<Variant>& KeyValues) {
  CheckBrowseMode();
  SetKeyFields(0, KeyValues);
  GotoNearest();
}

// ---- Ranges

bool TZQBTable::SetCursorRange() {
  // Compares the wanted range with the one last applied and leaves the cursor alone if both ends
  // agree. The result tells ApplyRange whether it has to move.
  if (SameKeys(FKeyBuffers[1], FKeyBuffers[3]) && SameKeys(FKeyBuffers[2], FKeyBuffers[4]))
    return false;
  TZQBCursorRow* start = RowOfBuffer(FKeyBuffers[1]->Buffer);
  TZQBCursorRow* end = RowOfBuffer(FKeyBuffers[2]->Buffer);
  ZQBHandle(TZQBErrorWay::Convert, [&] {
    Handle()->PopulateKey(start, FKeyBuffers[1]->FieldCount == 0 ? -1 : FKeyBuffers[1]->FieldCount);
    Handle()->PopulateKey(end, FKeyBuffers[2]->FieldCount == 0 ? -1 : FKeyBuffers[2]->FieldCount);
    Handle()->SetRange(start->KeyValues(), end->KeyValues());
  });
  // Recorded only after the cursor accepted the range, so a failed attempt is not mistaken for an
  // applied one.
  CopyKeyBuffer(FKeyBuffers[1], FKeyBuffers[3]);
  CopyKeyBuffer(FKeyBuffers[2], FKeyBuffers[4]);
  return true;
}

bool TZQBTable::ResetCursorRange() {
  if (Handle() == nullptr || !Handle()->RangeInEffect()) return false;
  ZQBHandle(TZQBErrorWay::ConvertIgnoreAbort, [&] { Handle()->CancelRange(); });
  // Blanks the record of the applied range, so that setting the same range again is seen as a
  // change.
  if (FKeyBuffers[3] != nullptr) InitKeyBuffer(FKeyBuffers[3]);
  if (FKeyBuffers[4] != nullptr) InitKeyBuffer(FKeyBuffers[4]);
  return true;
}

void TZQBTable::ApplyRange() {
  CheckBrowseMode();
  bool changed = false;
  ZQBHandle(TZQBErrorWay::ConvertIgnoreAbort, [&] { changed = SetCursorRange(); });
  // An unchanged range leaves the current record where it is; a new one starts at its first row.
  if (changed) First();
}

void TZQBTable::CancelRange() {
  CheckBrowseMode();
  // The cursor is brought to the current record first, so that lifting the range resyncs around
  // that record.
  UpdateCursorPos();
  if (ResetCursorRange()) Resync(0);
}

void TZQBTable::SetRange(const std::vector<Variant>& StartValues,
                         const std::vector<Variant>& EndValues) {
  CheckBrowseMode();
  // Buffers 1 and 2 take the start and end values, which may differ in number; ApplyRange then
  // hands them to the cursor.
  SetKeyFields(1, StartValues);
  SetKeyFields(2, EndValues);
  ApplyRange();
}

// ---- Master-detail

void TZQBTable::SetLinkRanges(const std::vector<TField*>& MasterFields) {
  const TDataSetState old = SetTempState(dsSetKey);
  TKeyBuffer* previous = FKeyBuffer;
  try {
    FKeyBuffer = FKeyBuffers[1];
    InitKeyBuffer(FKeyBuffer);
    // Master fields are paired with index columns by position, the first with the first, so the
    // active index must begin with the linking columns.
    for (size_t i = 0; i < MasterFields.size(); ++i)
      GetIndexField(int32_t(i))->SetAsVariant(MasterFields[i]->GetAsVariant());
    FKeyBuffer->Modified = true;
    FKeyBuffer->FieldCount = int32_t(MasterFields.size());
  } catch (...) {
    FKeyBuffer = previous;
    RestoreState(old);
    throw;
  }
  FKeyBuffer = previous;
  RestoreState(old);
  // Start and end become the same key, which limits the table to the rows equal to the master's
  // values.
  CopyKeyBuffer(FKeyBuffers[1], FKeyBuffers[2]);
}

void TZQBTable::CheckMasterRange() {
  if (FMasterLink->Active() && !FMasterLink->Fields().empty()) {
    SetLinkRanges(FMasterLink->Fields());
    // Sets the range without moving to the first row, unlike ApplyRange: SetIndex, for one,
    // resyncs by itself afterwards.
    SetCursorRange();
  }
}

void TZQBTable::MasterChanged() {
  if (!Active()) return;
  CheckBrowseMode();
  SetLinkRanges(FMasterLink->Fields());
  // Moves to the first detail row only if the linking values differ from those already applied.
  ApplyRange();
}

void TZQBTable::MasterDisabled() {
  try {
    if (Active()) CancelRange();
  } catch (...) {
  }
}

void TZQBTable::DoOnNewRecord() {
  // A new detail row takes its linking values from the master before the base handler runs, so it
  // belongs to the current master record.
  if (FMasterLink->Active()) {
    const auto& fields = FMasterLink->Fields();
    for (size_t i = 0; i < fields.size(); ++i)
      GetIndexField(int32_t(i))->SetAsVariant(fields[i]->GetAsVariant());
  }
  TZQBDBDataSet::DoOnNewRecord();
}

void TZQBTable::GetDetailLinkFields(std::vector<TField*>& MasterList,
                                    std::vector<TField*>& DetailList) {
  MasterList.clear();
  DetailList.clear();
  TDataSource* source = MasterSource();
  if (source == nullptr || source->DataSet() == nullptr || MasterFields().empty()) return;
  MasterList = source->DataSet()->GetFieldList(MasterFields());
  IndexDefs()->SetUpdated(false);
  UpdateIndexDefs();
  TIndexDef* def = nullptr;
  // The detail fields come from the index in use: a named index first, then one whose field list
  // equals IndexFieldNames exactly, including order and case, and otherwise the primary index. If
  // none is found, DetailList stays empty while MasterList is already filled.
  if (!IndexName().empty()) {
    def = IndexDefs()->Find(IndexName());
  } else if (!IndexFieldNames().empty()) {
    for (int32_t i = 0; i < IndexDefs()->Count() && def == nullptr; ++i)
      if (IndexDefs()->Items(i)->Fields == IndexFieldNames()) def = IndexDefs()->Items(i);
  } else {
    for (int32_t i = 0; i < IndexDefs()->Count() && def == nullptr; ++i)
      if ((IndexDefs()->Items(i)->Options & ixPrimary) != 0) def = IndexDefs()->Items(i);
  }
  if (def != nullptr) DetailList = GetFieldList(def->Fields);
}

void TZQBTable::GotoCurrent(TZQBTable* Table) {
  CheckActive();
  CheckBrowseMode();
  Table->CheckBrowseMode();
  // Both tables must have the same database and table name, ignoring case, because the position is
  // found by handing the other table's row values to this cursor.
  if (!SameText(DatabaseName(), Table->DatabaseName()) || !SameText(FTableName, Table->TableName()))
    DatabaseError(u"Source and destination tables are incompatible", this);
  Table->UpdateCursorPos();
  TZQBCursorRow* row = Table->RowOfBuffer(Table->ActiveBuffer());
  ZQBHandle(TZQBErrorWay::ConvertIgnoreAbort, [&] { Handle()->SetToRowValues(row->Values()); });
  DoBeforeScroll();
  Resync(rmCenter);
  DoAfterScroll();
}

// ---- Cached updates: the master link and the keys are put aside

void TZQBTable::SaveFilterState() {
  TZQBDBDataSet::SaveFilterState();
  // The link's settings are saved before they are cleared; the saved copies are what
  // RestoreFilterState puts back.
  FSaveMasterFields = FMasterLink->FieldNames();
  FSaveMasterSource = FMasterLink->DataSource();
  FMasterLink->SetFieldNames(u"");
  FMasterLink->SetDataSource(nullptr);
  for (size_t i = 0; i < 6; ++i)
    if (FKeyBuffers[i] != nullptr && FSaveKeyBuffers[i] != nullptr) {
      // Both sets of buffers are checked because they may not be allocated. The live keys are
      // blanked once copied, so no former range is applied meanwhile.
      CopyKeyBuffer(FKeyBuffers[i], FSaveKeyBuffers[i]);
      InitKeyBuffer(FKeyBuffers[i]);
    }
}

void TZQBTable::ClearFilterState() {
  TZQBDBDataSet::ClearFilterState();
  ResetCursorRange();
}

void TZQBTable::RestoreFilterState() {
  TZQBDBDataSet::RestoreFilterState();
  FMasterLink->SetDataSource(FSaveMasterSource);
  FMasterLink->SetFieldNames(FSaveMasterFields);
  for (size_t i = 0; i < 6; ++i)
    if (FKeyBuffers[i] != nullptr && FSaveKeyBuffers[i] != nullptr)
      CopyKeyBuffer(FSaveKeyBuffers[i], FKeyBuffers[i]);
  // The restored record of an applied range need not match the cursor, whose range
  // ClearFilterState cancels. Blanking buffers 3 and 4 makes SetCursorRange compare against
  // nothing and set the restored range again.
  InitKeyBuffer(FKeyBuffers[3]);
  InitKeyBuffer(FKeyBuffers[4]);
  SetCursorRange();
}

void TZQBTable::InternalPost() {
  // Posting and deleting go through WithCallbacks, so progress, status and log messages raised
  // during the work reach this table's events.
  WithCallbacks([&] { TZQBDBDataSet::InternalPost(); });
}

void TZQBTable::InternalDelete() {
  WithCallbacks([&] { TZQBDBDataSet::InternalDelete(); });
}

void TZQBTable::DataEvent(TDataEvent Event, intptr_t Info) {
  // Marks the index definitions outdated before the event is passed on, so handlers that ask for
  // them get a fresh read.
  if (Event == dePropertyChange) IndexDefs()->SetUpdated(false);
  TZQBDBDataSet::DataEvent(Event, Info);
}
