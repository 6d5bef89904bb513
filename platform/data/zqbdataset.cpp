// The dataset, its data sources and links (see zqbdataset.h).
#include "platform/data/zqbdataset.h"

#include <algorithm>

#include "platform/core/zqbapplication.h"
#include "platform/core/zqbsysutils.h"

namespace {

// Connects a dataset with the controls and detail datasets that follow it, and keeps a window of
// record buffers over the underlying cursor. A change runs from TDataSet::DataEvent to the
// attached data sources and on to their links, which update cached flags and call handlers.
// FBuffers holds FBufferCount rows plus a spare, into which GetRecord reads before the row is
// rotated into place. FActiveRecord is the user's row, while FCurrentRecord is the row the cursor
// stands on, so UpdateCursorPos must run before work on the active record. Edits start with Edit,
// Insert or Append and end in Post or Cancel, which reload the window through Resync.
std::u16string TrimBlank(const std::u16string& S) {
  size_t b = 0, e = S.size();
  while (b < e && S[b] <= u' ') ++b;
  while (e > b && S[e - 1] <= u' ') --e;
  return S.substr(b, e - b);
}

}  // namespace

// ---- Data links ----------------------------------------------------------------

TDataLink::~TDataLink() { SetDataSource(nullptr); }

void TDataLink::SetDataSource(TDataSource* Value) {
  if (Value == FDataSource) return;
  if (FDataSource != nullptr) {
    auto& links = FDataSource->FDataLinks;
    links.erase(std::remove(links.begin(), links.end(), this), links.end());
    // Cleared before UpdateState, so the link goes inactive and reports it before it joins the new
    // source.
    FDataSource = nullptr;
    UpdateState();
    if (TDataSet* ds = Value == nullptr ? nullptr : Value->DataSet()) (void)ds;
  }
  FDataSource = Value;
  if (FDataSource != nullptr) {
    FDataSource->FDataLinks.push_back(this);
    // The window is enlarged first, so the rows this link needs are there when UpdateState
    // announces it as active.
    if (TDataSet* ds = FDataSource->DataSet()) ds->UpdateBufferCount();
    UpdateState();
  }
}

TDataSet* TDataLink::DataSet() const {
  return FDataSource == nullptr ? nullptr : FDataSource->DataSet();
}

// The dataset sizes its window by the largest count among its links, so this is a minimum wish and
// not the final number of rows.
void TDataLink::SetBufferCount(int32_t Value) {
  if (Value < 1) Value = 1;
  if (Value == FBufferCount) return;
  FBufferCount = Value;
  if (TDataSet* ds = DataSet()) ds->UpdateBufferCount();
}

void TDataLink::UpdateState() {
  const bool active = FDataSource != nullptr && FDataSource->Enabled() && DataSet() != nullptr &&
                      DataSet()->Active();
  // The flag is stored before the call, so a handler that leads back here finds nothing changed
  // and is not called twice.
  if (active != FActive) {
    FActive = active;
    ActiveChanged();
  }
  // Worked out after the active change, so an activation is reported before editing. An inactive
  // link cannot be editing, so closing ends both.
  const bool editing = active && (DataSet()->State() == dsEdit || DataSet()->State() == dsInsert ||
                                  DataSet()->State() == dsSetKey);
  if (editing != FEditing) {
    FEditing = editing;
    EditingChanged();
  }
}

// Info has a meaning per event: a TField pointer for field, record and focus events (null for the
// whole record), and a row distance for a scroll. deUpdateState must pass without the FActive
// test, since it is what sets that flag.
void TDataLink::DataEvent(TDataEvent Event, intptr_t Info) {
  switch (Event) {
    case deUpdateState: UpdateState(); break;
    case deFieldChange: case deRecordChange:
      if (FActive) RecordChanged(reinterpret_cast<TField*>(Info));
      break;
    case deDataSetChange: if (FActive) DataSetChanged(); break;
    case deDataSetScroll: if (FActive) DataSetScrolled(int32_t(Info)); break;
    case deLayoutChange: if (FActive) LayoutChanged(); break;
    case deUpdateRecord: if (FActive) UpdateData(); break;
    case deCheckBrowseMode: if (FActive) CheckBrowseMode(); break;
    case deFocusControl: FocusControl(reinterpret_cast<TField*>(Info)); break;
    default: break;
  }
}

// ---- The field data link --------------------------------------------------------

void TFieldDataLink::SetFieldName(const std::u16string& Value) {
  if (Value == FFieldName) return;
  FFieldName = Value;
  UpdateField();
}

void TFieldDataLink::UpdateField() {
  TDataSet* ds = DataSet();
  // Looked up again on activation, layout change and renaming, because a pointer kept from before
  // could refer to a field that no longer exists. An unknown name gives null and no error.
  FField = Active() && ds != nullptr && !FFieldName.empty() ? ds->FindField(FFieldName) : nullptr;
  FModified = false;
  if (OnDataChange) OnDataChange(this);
}

bool TFieldDataLink::CanModify() const {
  TDataSet* ds = DataSet();
  return Active() && ds != nullptr && ds->CanModify() && FField != nullptr &&
         !FField->ReadOnly();
}

bool TFieldDataLink::Edit() {
  TDataSet* ds = DataSet();
  // CanModify has already established that ds is not null. The result depends on the state event
  // from ds->Edit coming back to this link; while the dataset's controls are disabled, that event
  // is held back.
  if (!Editing() && CanModify() && ds->State() == dsBrowse) ds->Edit();
  return Editing();
}

void TFieldDataLink::Reset() {
  // The pending input is forgotten, and OnDataChange lets the control show the field's value
  // again.
  FModified = false;
  if (OnDataChange) OnDataChange(this);
}

void TFieldDataLink::UpdateRecord() {
  if (FModified && Active()) UpdateData();
}

void TFieldDataLink::ActiveChanged() {
  UpdateField();
  if (OnActiveChange) OnActiveChange(this);
}

void TFieldDataLink::LayoutChanged() { UpdateField(); }

void TFieldDataLink::RecordChanged(TField* Field) {
  // Null stands for the whole record and so concerns this link too. Changes of other fields must
  // not discard input that is still pending here.
  if (Field != nullptr && Field != FField) return;
  FModified = false;
  if (OnDataChange) OnDataChange(this);
}

void TFieldDataLink::EditingChanged() {
  if (OnEditingChange) OnEditingChange(this);
}

void TFieldDataLink::UpdateData() {
  if (!FModified) return;
  // Cleared first: the handler writes the field, and that change comes
  // back here as a record change.
  FModified = false;
  if (OnUpdateData) OnUpdateData(this);
}

void TMasterDataLink::SetFieldNames(const std::u16string& Value) {
  if (Value == FFieldNames) return;
  FFieldNames = Value;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  FFields.clear();
  if (Active()) {
    try {
      FFields = DataSet()->GetFieldList(FFieldNames);
    } catch (...) {
      FFields.clear();
      // A name the master does not have is an error only once the detail is open. Before that the
      // link just counts as having no fields.
      if (FDataSet != nullptr && FDataSet->Active()) throw;
    }
  }
  if (FDataSet == nullptr || FDataSet->HasState(csDestroying)) return;
  // Without a usable master field the detail is told to drop the restriction, not to follow an
  // empty key.
  if (Active() && !FFields.empty()) {
    if (OnMasterChange) OnMasterChange(this);
  } else if (OnMasterDisable) {
    OnMasterDisable(this);
  }
}

void TMasterDataLink::RecordChanged(TField* Field) {
  if (DataSource() == nullptr || DataSource()->State() == dsSetKey || !OnMasterChange) return;
  // The detail reloads when the whole master record changes or when one of the linking fields
  // does. Edits to other master fields leave it alone.
  if (Field == nullptr || std::find(FFields.begin(), FFields.end(), Field) != FFields.end())
    if (!FFields.empty()) OnMasterChange(this);
}

void TMasterDataLink::CheckBrowseMode() {
  // Reached when the master is about to leave its record or its edit. The detail's own pending
  // edit is posted or cancelled first, while its master record is still the current one.
  if (FDataSet != nullptr && FDataSet->Active()) FDataSet->CheckBrowseMode();
}

// ---- Data sources ---------------------------------------------------------------

TDataSource::~TDataSource() {
  while (!FDataLinks.empty()) FDataLinks.back()->SetDataSource(nullptr);
  // The links are gone by now, so the state change this causes reaches none of them.
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  // Tested before anything is changed, so a refused dataset leaves the old connection in place. If
  // D is the detail of a link on this source, D cannot also become its dataset.
  if (Value != nullptr && Value->IsLinkedTo(this))
    throw EDatabaseError(u"Circular datalinks are not allowed");
  if (FDataSet != nullptr) FDataSet->RemoveDataSource(this);
  FDataSet = Value;
  if (FDataSet != nullptr) {
    FDataSet->AddDataSource(this);
    FDataSet->UpdateBufferCount();
  }
  UpdateState();
}

void TDataSource::SetEnabled(bool Value) {
  FEnabled = Value;
  UpdateState();
}

// Goes from the links to their detail datasets and on through those datasets' own sources, so a
// chain of master, detail and sub-detail is followed to its end.
bool TDataSource::IsLinkedTo(TDataSet* DataSet) const {
  for (TDataLink* link : FDataLinks) {
    TDataSet* detail = link->DetailDataSet();
    if (detail == nullptr) continue;
    if (detail == DataSet) return true;
    for (TDataSource* source : detail->FDataSources)
      if (source->IsLinkedTo(DataSet)) return true;
  }
  return false;
}

void TDataSource::UpdateState() {
  // A disabled source shows itself as inactive, whatever the dataset does.
  const TDataSetState state =
      (FEnabled && FDataSet != nullptr) ? FDataSet->State() : dsInactive;
  if (state != FState) {
    FState = state;
    if (OnStateChange) OnStateChange(this);
  }
  // The copy keeps the loop valid when a handler attaches or detaches a link. Links are told even
  // if FState did not change, since each one compares with its own flags.
  for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) link->UpdateState();
}

void TDataSource::NotifyLinks(TDataEvent Event, intptr_t Info) {
  for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) link->DataEvent(Event, Info);
}

void TDataSource::DataEvent(TDataEvent Event, intptr_t Info) {
  // Handled ahead of the inactive test, because a source that is still inactive learns of an
  // opening through this event.
  if (Event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!FEnabled || FState == dsInactive) return;
  // Links come before the source's own handlers, so OnDataChange finds them already up to date.
  NotifyLinks(Event, Info);
  switch (Event) {
    case deFieldChange: case deRecordChange: case deDataSetChange: case deDataSetScroll:
    case deLayoutChange:
      // Only field and record events carry a field in Info. A scroll carries a distance, which
      // must not be cast to a pointer.
      if (OnDataChange)
        OnDataChange(this, Event == deFieldChange || Event == deRecordChange
                               ? reinterpret_cast<TField*>(Info)
                               : nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(this);
      break;
    default: break;
  }
}

// ---- The dataset ------------------------------------------------------------------

TDataSet::TDataSet(TComponent* AOwner)
    : TComponent(AOwner),
      FFieldDefs(std::make_unique<TFieldDefs>(this)),
      FIndexDefs(std::make_unique<TIndexDefs>(this)) {}

TDataSet::~TDataSet() {
  // A descendant's destructor closes; here only what is left goes.
  for (TDataSource* source : std::vector<TDataSource*>(FDataSources)) source->SetDataSet(nullptr);
  // Deletes the fields this dataset owns. Those left over belong to other owners and are detached,
  // because they may outlive it.
  DestroyFields();
  for (TField* field : std::vector<TField*>(FFields)) field->DetachDataSet();
  FFields.clear();
}

void TDataSet::AddField(TField* Field) { FFields.push_back(Field); }

void TDataSet::RemoveField(TField* Field) {
  FFields.erase(std::remove(FFields.begin(), FFields.end(), Field), FFields.end());
}

void TDataSet::AddDataSource(TDataSource* Source) { FDataSources.push_back(Source); }

void TDataSet::RemoveDataSource(TDataSource* Source) {
  FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), Source),
                     FDataSources.end());
  // The leaving source may have held the link with the largest buffer count, so the window is
  // measured again.
  UpdateBufferCount();
}

bool TDataSet::IsLinkedTo(TDataSource* DataSource) const {
  for (TDataSource* source : FDataSources)
    if (source == DataSource) return true;
  return DataSource != nullptr && DataSource->IsLinkedTo(const_cast<TDataSet*>(this));
}

void TDataSet::CheckActive() const {
  if (FState == dsInactive) DatabaseError(u"Cannot perform this operation on a closed dataset", this);
}

void TDataSet::CheckInactive() {
  if (FState == dsInactive) return;
  // During destruction an open dataset is closed instead of raising an error.
  if (HasState(csDestroying)) {
    Close();
    return;
  }
  DatabaseError(u"Cannot perform this operation on an open dataset", this);
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  // Details settle their own edits before this record is posted or cancelled.
  DataEvent(deCheckBrowseMode, 0);
  switch (FState) {
    case dsEdit: case dsInsert:
      // Brings pending control input into the fields. That can set FModified, so the choice
      // between Post and Cancel has to come afterwards.
      UpdateRecord();
      if (FModified)
        Post();
      else
        Cancel();
      break;
    case dsSetKey: Post(); break;
    default: break;
  }
}

void TDataSet::CheckCanModify() {
  if (!CanModify()) DatabaseError(u"Cannot modify a read-only dataset", this);
}

void TDataSet::CheckOperation(const std::function<void()>& Operation,
                              const TDataSetErrorEvent& ErrorEvent) {
  // Runs until the operation succeeds or an exception leaves. An action other than daFail and
  // daAbort goes round again, so a handler can repair the data and have the operation retried.
  for (;;) {
    try {
      // Repeated on each round, because the handler may have moved the cursor.
      UpdateCursorPos();
      Operation();
      return;
    } catch (EDatabaseError& e) {
      if (!ErrorEvent) throw;
      // A handler that leaves the action untouched lets the original error through.
      TDataAction action = daFail;
      ErrorEvent(this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort();
    }
  }
}

void TDataSet::CheckRequiredFields() {
  for (TField* field : FFields)
    if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData && field->IsNull())
      DatabaseError(u"Field '" + field->DisplayName() + u"' must have a value", this);
}

// ---- State and events

void TDataSet::SetState(TDataSetState Value) {
  if (FState == Value) return;
  FState = Value;
  // Each new state starts unmodified. A call with the state already set returns above and keeps
  // the flag.
  FModified = false;
  DataEvent(deUpdateState, 0);
}

// Switches without events or a reset of FModified, so links do not notice. Each call needs a
// RestoreState on the normal and on the exception path.
TDataSetState TDataSet::SetTempState(TDataSetState Value) {
  const TDataSetState old = FState;
  FState = Value;
  return old;
}

void TDataSet::RestoreState(TDataSetState Value) { FState = Value; }

void TDataSet::DataEvent(TDataEvent Event, intptr_t Info) {
  switch (Event) {
    case deFieldChange: {
      auto* field = reinterpret_cast<TField*>(Info);
      if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) FModified = true;
      // Writes to calculated fields do not start a calculation, so an OnCalcFields handler does
      // not call itself by filling them.
      if (FState != dsSetKey && FAutoCalcFields && FCalcFieldsSize > 0 &&
          field->FieldKind() == fkData)
        CalculateFields(ActiveBuffer());
      field->Change();
      break;
    }
    // Marks the definitions as stale, so the next InitFieldDefs reads them again.
    case dePropertyChange: FFieldDefs->SetUpdated(false); break;
    default: break;
  }
  // Disabled controls hold back only the notifications. The modified flag and the calculated
  // fields above are kept up to date regardless.
  if (FDisableCount > 0 || FDataSources.empty()) return;
  for (TDataSource* source : std::vector<TDataSource*>(FDataSources)) source->DataEvent(Event, Info);
}

void TDataSet::DisableControls() {
  // Calls nest, and only the outermost one notes the state that EnableControls compares with.
  if (FDisableCount == 0) FDisableState = FState;
  ++FDisableCount;
}

void TDataSet::EnableControls() {
  if (FDisableCount == 0) return;
  if (--FDisableCount > 0) return;
  ++FContentGeneration;
  // Events dropped in between are not replayed. One state event and one data event stand in for
  // them, the latter only if the dataset was open both before and now.
  if (FState != FDisableState) DataEvent(deUpdateState, 0);
  if (FState != dsInactive && FDisableState != dsInactive) DataEvent(deDataSetChange, 0);
}

void TDataSet::DoBeforeOpen() { if (BeforeOpen) BeforeOpen(this); }
void TDataSet::DoAfterOpen() { if (AfterOpen) AfterOpen(this); }
void TDataSet::DoBeforeClose() { if (BeforeClose) BeforeClose(this); }
void TDataSet::DoAfterClose() { if (AfterClose) AfterClose(this); }
void TDataSet::DoBeforeInsert() { if (BeforeInsert) BeforeInsert(this); }
void TDataSet::DoAfterInsert() { if (AfterInsert) AfterInsert(this); }
void TDataSet::DoBeforeEdit() { if (BeforeEdit) BeforeEdit(this); }
void TDataSet::DoAfterEdit() { if (AfterEdit) AfterEdit(this); }
void TDataSet::DoBeforePost() { if (BeforePost) BeforePost(this); }
void TDataSet::DoAfterPost() { if (AfterPost) AfterPost(this); }
void TDataSet::DoBeforeCancel() { if (BeforeCancel) BeforeCancel(this); }
void TDataSet::DoAfterCancel() { if (AfterCancel) AfterCancel(this); }
void TDataSet::DoBeforeDelete() { if (BeforeDelete) BeforeDelete(this); }
void TDataSet::DoAfterDelete() { if (AfterDelete) AfterDelete(this); }
void TDataSet::DoBeforeScroll() { if (BeforeScroll) BeforeScroll(this); }
void TDataSet::DoAfterScroll() { if (AfterScroll) AfterScroll(this); }
void TDataSet::DoBeforeRefresh() { if (BeforeRefresh) BeforeRefresh(this); }
void TDataSet::DoAfterRefresh() { if (AfterRefresh) AfterRefresh(this); }
void TDataSet::DoOnNewRecord() { if (OnNewRecord) OnNewRecord(this); }
void TDataSet::DoOnCalcFields() { if (OnCalcFields) OnCalcFields(this); }

void TDataSet::InternalHandleException() { Application()->HandleException(this); }

// ---- Fields

TField* TDataSet::FindField(const std::u16string& FieldName) const {
  for (TField* field : FFields)
    if (SameText(field->FieldName(), FieldName)) return field;
  return nullptr;
}

TField* TDataSet::FieldByName(const std::u16string& FieldName) const {
  TField* field = FindField(FieldName);
  if (field == nullptr) DatabaseError(u"Field '" + FieldName + u"' not found", this);
  return field;
}

std::vector<TField*> TDataSet::GetFieldList(const std::u16string& FieldNames) const {
  std::vector<TField*> out;
  size_t start = 0;
  // Empty parts are skipped, so "ID; Name;" gives two fields and an empty string none. For "A;B"
  // start goes 0, 2, 4 and the loop ends, 4 being past the size of 3.
  while (start <= FieldNames.size()) {
    size_t end = FieldNames.find(u';', start);
    if (end == std::u16string::npos) end = FieldNames.size();
    const std::u16string name = TrimBlank(FieldNames.substr(start, end - start));
    if (!name.empty()) out.push_back(FieldByName(name));
    start = end + 1;
  }
  return out;
}

void TDataSet::InitFieldDefs() {
  if (FFieldDefs->Updated()) return;
  FFieldDefs->BeginUpdate();
  try {
    InternalInitFieldDefs();
  } catch (...) {
    FFieldDefs->EndUpdate();
    throw;
  }
  FFieldDefs->EndUpdate();
  // Set only after success, so a failed read is tried again on the next call.
  FFieldDefs->SetUpdated(true);
}

void TDataSet::CreateFields() {
  for (int32_t i = 0; i < FFieldDefs->Count(); ++i) {
    TFieldDef* def = FFieldDefs->Items(i);
    if (def->DataType == ftUnknown) continue;
    TField* field = CreateFieldForType(this, def->DataType);
    field->SetFieldName(def->Name);
    field->SetSize(def->Size);
    field->SetFieldNo(def->FieldNo);
    field->SetRequired(def->Required);
    field->SetReadOnly((def->Attributes & faReadonly) != 0);
    if (def->InternalCalcField) field->SetFieldKind(fkInternalCalc);
    // The field joins last, when its name, number and kind are already in place.
    field->SetDataSet(this);
  }
}

void TDataSet::DestroyFields() {
  // Default fields belong to the dataset; persistent ones to their owner.
  for (TField* field : std::vector<TField*>(FFields))
    if (field->Owner() == this) delete field;
}

void TDataSet::BindFields(bool Binding) {
  // Reset for unbinding as well, which leaves the dataset without calculated space.
  FCalcFieldsSize = 0;
  FInternalCalcFields = false;
  for (TField* field : FFields) {
    if (!Binding) continue;
    if (field->Calculated()) {
      field->SetOffset(FCalcFieldsSize);
      // Each calculated field takes one byte more than its data: sizes 4 and 8 get offsets 0 and
      // 5, for a total of 14.
      FCalcFieldsSize += field->DataSize() + 1;
    } else if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) {
      if (field->FieldKind() == fkInternalCalc) FInternalCalcFields = true;
      // A field without a number is matched to its definition by name, and opening fails if there
      // is none.
      if (field->FieldNo() <= 0) {
        TFieldDef* def = FFieldDefs->Find(field->FieldName());
        if (def == nullptr) DatabaseError(u"Field '" + field->FieldName() + u"' not found", this);
        field->SetFieldNo(def->FieldNo);
      }
    }
  }
}

void TDataSet::CalculateFields(TRecordBuffer Buffer) {
  const TDataSetState old = SetTempState(dsCalcFields);
  // Calculations can nest, for example inside ReadRecords, so the outer buffer is kept and put
  // back.
  TRecordBuffer oldCalc = FCalcBuffer;
  FCalcBuffer = Buffer;
  try {
    // Without this, a field the handler does not set would keep the value from the buffer's
    // previous use.
    ClearCalcFields(Buffer);
    DoOnCalcFields();
  } catch (...) {
    FCalcBuffer = oldCalc;
    RestoreState(old);
    throw;
  }
  FCalcBuffer = oldCalc;
  RestoreState(old);
}

void TDataSet::GetCalcFields(TRecordBuffer Buffer) {
  if (FCalcFieldsSize > 0 || FInternalCalcFields) CalculateFields(Buffer);
}

// The state in force while the field is read selects what it sees. The old state returns even if
// the read raises.
Variant TDataSet::GetStateFieldValue(TDataSetState State, TField* Field) {
  const TDataSetState old = SetTempState(State);
  Variant result;
  try {
    result = Field->GetAsVariant();
  } catch (...) {
    RestoreState(old);
    throw;
  }
  RestoreState(old);
  return result;
}

void TDataSet::SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value) {
  const TDataSetState old = SetTempState(State);
  try {
    Field->SetAsVariant(Value);
  } catch (...) {
    RestoreState(old);
    throw;
  }
  RestoreState(old);
}

// The base keeps no blobs, so callers must be ready for null.
TStream* TDataSet::CreateBlobStream(TField* /*Field*/, TBlobStreamMode /*Mode*/) { return nullptr; }

// ---- Buffers

TRecordBuffer TDataSet::ActiveBuffer() const {
  // Null only when the index has no buffer. An open but empty dataset still gets row 0, so callers
  // test FRecordCount as well.
  if (FBuffers.empty() || FActiveRecord < 0 || size_t(FActiveRecord) >= FBuffers.size())
    return nullptr;
  return FBuffers[size_t(FActiveRecord)];
}

void TDataSet::SetBufListSize(int32_t Value) {
  // Value buffers and one spare.
  const size_t want = Value > 0 ? size_t(Value) + 1 : 0;
  while (FBuffers.size() > want) {
    TRecordBuffer b = FBuffers.back();
    FBuffers.pop_back();
    FreeRecordBuffer(b);
  }
  while (FBuffers.size() < want) FBuffers.push_back(AllocRecordBuffer());
  FBufferCount = Value;
}

void TDataSet::UpdateBufferCount() {
  if (FState == dsInactive || FBuffers.empty()) return;
  int32_t count = 1;
  for (TDataSource* source : FDataSources)
    for (TDataLink* link : source->DataLinks()) count = std::max(count, link->BufferCount());
  if (count == FBufferCount) return;
  // The cursor goes to the active record first, because ClearBuffers forgets which row that was
  // and Resync reads around the cursor.
  UpdateCursorPos();
  ClearBuffers();
  SetBufListSize(count);
  // The records around the cursor again.
  Resync(0);
}

void TDataSet::ClearBuffers() {
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  // Both ends true at once is how an empty window looks. The buffers themselves stay allocated.
  FBOF = true;
  FEOF = true;
}

void TDataSet::ActivateBuffers() {
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  FBOF = false;
  FEOF = false;
}

// Only pointers are moved, not record data. NewIndex counts after the removal: with [a b c s],
// moving 3 to 0 gives [s a b c], which leaves c in the spare slot.
void TDataSet::MoveBuffer(int32_t CurIndex, int32_t NewIndex) {
  if (CurIndex == NewIndex) return;
  TRecordBuffer b = FBuffers[size_t(CurIndex)];
  FBuffers.erase(FBuffers.begin() + CurIndex);
  FBuffers.insert(FBuffers.begin() + NewIndex, b);
}

void TDataSet::SetCurrentRecord(int32_t Index) {
  if (FCurrentRecord == Index) return;
  TRecordBuffer b = FBuffers[size_t(Index)];
  // A row made by Append, or by Insert into an empty dataset, has no stored position. Its flag
  // sends the cursor to the end or the start instead.
  switch (GetBookmarkFlag(b)) {
    case bfCurrent: case bfInserted: InternalSetToRecord(b); break;
    case bfBOF: InternalFirst(); break;
    case bfEOF: InternalLast(); break;
  }
  FCurrentRecord = Index;
}

void TDataSet::UpdateCursorPos() {
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (FRecordCount > 0) {
    SetCurrentRecord(FRecordCount - 1);
    if (FState == dsInsert && FCurrentRecord == FActiveRecord &&
        GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
      mode = gmCurrent;
  }
  // Reading into the spare leaves the visible rows intact when there is no further record.
  const bool ok = GetRecord(FBuffers[size_t(FBufferCount)], mode, true) == grOK;
  if (ok) {
    // The spare buffer becomes the last record.
    MoveBuffer(FBufferCount, FRecordCount);
    if (FRecordCount == 0) {
      ActivateBuffers();
    } else if (FRecordCount < FBufferCount) {
      ++FRecordCount;
    } else {
      // The window is full, so the top row becomes the spare: [a b c d] turns into [b c d a]. The
      // active index drops by one to stay on its record, unless that was the row that left.
      MoveBuffer(0, FBufferCount);
      if (FActiveRecord > 0) --FActiveRecord;
    }
    FCurrentRecord = FRecordCount - 1;
  } else {
    // The failed read may have moved the cursor, so its known position is given up.
    CursorPosChanged();
  }
  return ok;
}

bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0) SetCurrentRecord(0);
  const bool ok = GetRecord(FBuffers[size_t(FBufferCount)], gmPrior, true) == grOK;
  if (ok) {
    // The spare moves to the front and pushes all rows down by one; in a full window the last one
    // ends up as the spare. The active index rises with its record unless it is already at the
    // last row.
    MoveBuffer(FBufferCount, 0);
    if (FRecordCount == 0) {
      ActivateBuffers();
    } else {
      if (FRecordCount < FBufferCount)
        ++FRecordCount;
      // else the last record dropped off into the spare slot
      if (FActiveRecord < FRecordCount - 1) ++FActiveRecord;
    }
    FCurrentRecord = 0;
  } else {
    CursorPosChanged();
  }
  return ok;
}

int32_t TDataSet::GetNextRecords() {
  int32_t n = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++n;
  return n;
}

int32_t TDataSet::GetPriorRecords() {
  int32_t n = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++n;
  return n;
}

void TDataSet::Resync(TResyncModes Mode) {
  TRecordBuffer spare = FBuffers[size_t(FBufferCount)];
  if ((Mode & rmExact) != 0) {
    CursorPosChanged();
    // An exact resync accepts no neighbour. Without rmExact the next and then the prior record are
    // tried, which is how the window finds a place after a delete.
    if (GetRecord(spare, gmCurrent, true) != grOK) DatabaseError(u"Record not found", this);
  } else if (GetRecord(spare, gmCurrent, false) != grOK &&
             GetRecord(spare, gmNext, false) != grOK &&
             GetRecord(spare, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    NoRecordObtained();
    return;
  }
  // The number of rows wanted above the record: with ten rows rmCenter gives (10 - 1) / 2 = 4,
  // otherwise the record keeps its present row if enough records precede it.
  int32_t count = (Mode & rmCenter) != 0 ? (FBufferCount - 1) / 2 : FActiveRecord;
  MoveBuffer(FBufferCount, 0);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord()) --count;
    GetNextRecords();
    // Fills from above when the data ended before the window was full.
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

// ---- Opening and closing

void TDataSet::SetActive(bool Value) {
  if (Value == Active()) return;
  if (Value) {
    DoBeforeOpen();
    try {
      OpenCursor(false);
    } catch (...) {
      // The state goes back first. An error while closing is swallowed below so that the caller
      // gets the one that stopped the opening.
      SetState(dsInactive);
      try {
        CloseCursor();
      } catch (...) {
      }
      throw;
    }
    // Announced after the rows are loaded, so links that become active find records to show.
    SetState(dsBrowse);
    DoAfterOpen();
    if (!IsEmpty()) DoAfterScroll();
  } else {
    if (!HasState(csDestroying)) DoBeforeClose();
    // Links go inactive before CloseCursor frees the buffers they read from.
    SetState(dsInactive);
    CloseCursor();
    if (!HasState(csDestroying)) DoAfterClose();
  }
}

void TDataSet::OpenCursor(bool InfoQuery) {
  if (InfoQuery) {
    // An info query fetches field definitions only; no buffers are made and the state stays as it
    // is.
    InternalInitFieldDefs();
    return;
  }
  // Set directly, so no event tells the links about a half-open dataset.
  FState = dsOpening;
  DoInternalOpen();
}

void TDataSet::DoInternalOpen() {
  // Noted before InternalOpen, which may add fields of its own.
  FDefaultFields = FFields.empty();
  InternalOpen();
  ClearBuffers();
  FBufferCount = 0;
  int32_t count = 1;
  for (TDataSource* source : FDataSources)
    for (TDataLink* link : source->DataLinks()) count = std::max(count, link->BufferCount());
  SetBufListSize(count);
  GetNextRecords();
  // Loading the first record cleared the flag, but a fresh opening stands at the beginning.
  FBOF = true;
  FEOF = FRecordCount == 0;
}

void TDataSet::CloseCursor() {
  FBlockReadSize = 0;
  ClearBuffers();
  // Buffers are released while the underlying cursor is still open, ahead of InternalClose.
  SetBufListSize(0);
  InternalClose();
  FBufferCount = 0;
  FDefaultFields = false;
}

// ---- Navigation

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  // With no rows counted, GetNextRecord does not move the cursor back to an old row and reads on
  // from where InternalFirst put it.
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    FBOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FBOF = true;
  FEOF = FRecordCount == 0;
  DataEvent(deDataSetChange, 0);
  if (FRecordCount == 0) NoRecordObtained();
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    // The window is filled backwards from the end, so the last record lands in the bottom filled
    // row.
    GetPriorRecord();
    GetPriorRecords();
  } catch (...) {
    FEOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FEOF = true;
  FBOF = FRecordCount == 0;
  FActiveRecord = std::max(0, FRecordCount - 1);
  DataEvent(deDataSetChange, 0);
  if (FRecordCount == 0) NoRecordObtained();
  DoAfterScroll();
}

// Returns the distance really moved: MoveBy(5) with three records ahead gives 3 and sets FEOF.
// Steps inside the window change only the index; records are read at its edges.
int32_t TDataSet::MoveBy(int32_t Distance) {
  CheckBrowseMode();
  int32_t result = 0;
  DoBeforeScroll();
  if ((Distance > 0 && !FEOF) || (Distance < 0 && !FBOF)) {
    FBOF = false;
    FEOF = false;
    const int32_t oldActive = FActiveRecord;
    // Tells whether rows were replaced. If so, links need a full data change; if not, a scroll by
    // the row difference is enough.
    bool reread = false;
    try {
      while (Distance > 0) {
        if (FActiveRecord < FRecordCount - 1) {
          ++FActiveRecord;
        } else if (GetNextRecord()) {
          reread = true;
          // GetNextRecord keeps the index on the old record, so the step onto the new one happens
          // here.
          FActiveRecord = FRecordCount - 1;
        } else {
          FEOF = true;
          NoRecordObtained();
          break;
        }
        --Distance;
        ++result;
      }
      while (Distance < 0) {
        if (FActiveRecord > 0) {
          --FActiveRecord;
        } else if (GetPriorRecord()) {
          reread = true;
          FActiveRecord = 0;
        } else {
          FBOF = true;
          NoRecordObtained();
          break;
        }
        ++Distance;
        --result;
      }
    } catch (...) {
      DataEvent(deDataSetChange, 0);
      throw;
    }
    if (reread)
      DataEvent(deDataSetChange, 0);
    else if (FActiveRecord != oldActive)
      DataEvent(deDataSetScroll, intptr_t(FActiveRecord - oldActive));
    if (result != 0) DoAfterScroll();
  }
  return result;
}

void TDataSet::Refresh() {
  ++FContentGeneration;
  DoBeforeRefresh();
  CheckBrowseMode();
  // Puts the cursor on the active record, so that the Resync after the refresh finds its place
  // again.
  UpdateCursorPos();
  try {
    InternalRefresh();
  } catch (...) {
    Resync(0);
    throw;
  }
  Resync(0);
  DoAfterRefresh();
}

// Visits records through the spare buffer, so the window, the active record and the controls stay
// as they are. Under dsCalcFields, FCalcBuffer marks the spare as the record being read.
int32_t TDataSet::ReadRecords(const TBookmark& From, int32_t Count,
                              const std::function<bool()>& Visitor) {
  CheckActive();
  if (FState != dsBrowse) DatabaseError(u"Dataset not in browse mode", this);
  TRecordBuffer spare = FBuffers[size_t(FBufferCount)];
  int32_t read = 0;
  const TDataSetState old = SetTempState(dsCalcFields);
  TRecordBuffer oldCalc = FCalcBuffer;
  FCalcBuffer = spare;
  auto restore = [&] {
    FCalcBuffer = oldCalc;
    RestoreState(old);
    // The cursor has travelled, so the next UpdateCursorPos must bring it back to the active
    // record.
    CursorPosChanged();
  };
  try {
    TGetResult r;
    if (From.empty()) {
      InternalFirst();
      r = GetRecord(spare, gmNext, false);
    } else {
      InternalGotoBookmark(From);
      // The bookmarked record itself is the first one visited.
      r = GetRecord(spare, gmCurrent, false);
    }
    while (r == grOK && read < Count) {
      // Counted before the visit, so a record at which Visitor stops is included in the result.
      ++read;
      if (!Visitor()) break;
      r = GetRecord(spare, gmNext, false);
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return read;
}

// ---- Editing

void TDataSet::InitRecord(TRecordBuffer Buffer) {
  InternalInitRecord(Buffer);
  ClearCalcFields(Buffer);
  // A default that Insert into an empty dataset and Append replace with their own flag.
  SetBookmarkFlag(Buffer, bfInserted);
}

void TDataSet::InternalPost() { CheckRequiredFields(); }

void TDataSet::Edit() {
  if (FState == dsEdit || FState == dsInsert) return;
  if (FRecordCount == 0) {
    // There is no record to edit, so a new one is begun.
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeEdit();
  // Runs before the state changes, so a failed attempt leaves the dataset in browse mode.
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  // Null for the field makes links read the whole record again.
  DataEvent(deRecordChange, 0);
  DoAfterEdit();
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  // Handlers run before any buffer is touched, so raising an exception here stops the insert
  // without traces.
  DoBeforeInsert();
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // A failing OnNewRecord handler takes the new row back: browse state returns and Resync
    // rebuilds the window.
    UpdateCursorPos();
    SetState(dsBrowse);
    Resync(0);
    throw;
  }
  // Defaults filled in by the handler do not count as user input. A record left otherwise
  // untouched is therefore cancelled by CheckBrowseMode, not posted.
  FModified = false;
  DataEvent(deDataSetChange, 0);
  DoAfterInsert();
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  TBookmark current;
  const bool had = FRecordCount > 0;
  // Taken before the rotation, after which ActiveBuffer is the new row. The bookmark gives that
  // row its place among the records.
  if (had) GetBookmarkData(ActiveBuffer(), current);
  UpdateCursorPos();
  // The spare becomes the active row and the old one moves down: [a b c s] with row 1 active
  // becomes [a s b c].
  MoveBuffer(FBufferCount, FActiveRecord);
  TRecordBuffer b = ActiveBuffer();
  InitRecord(b);
  if (!had)
    SetBookmarkFlag(b, bfBOF);
  else
    SetBookmarkData(b, current);
  if (FRecordCount < FBufferCount) ++FRecordCount;
  // A full ring dropped its last record into the spare slot.
  if (FRecordCount == 1) {
    FBOF = false;
    FEOF = false;
  }
  FCurrentRecord = -1;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  MoveBuffer(FBufferCount, 0);
  TRecordBuffer b = FBuffers[0];
  InitRecord(b);
  // This flag makes SetCurrentRecord call InternalLast, so GetPriorRecords below fills the rows
  // above the new one with the last existing records.
  SetBookmarkFlag(b, bfEOF);
  FRecordCount = 1;
  FActiveRecord = 0;
  FBOF = false;
  FEOF = false;
  FCurrentRecord = -1;
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::UpdateRecord() {
  if (FState != dsEdit && FState != dsInsert && FState != dsSetKey)
    DatabaseError(u"Dataset not in edit or insert mode", this);
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::Post() {
  UpdateRecord();
  // In dsSetKey the pending input has been passed on by UpdateRecord, and there is no record to
  // write.
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforePost();
  // If this raises, the state is still edit or insert, so the user's input is kept and can be
  // corrected.
  CheckOperation([this] { InternalPost(); }, OnPostError);
  SetState(dsBrowse);
  Resync(0);
  DoAfterPost();
}

void TDataSet::Cancel() {
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeCancel();
  // Remembered here because SetState below overwrites the state.
  const bool inserting = FState == dsInsert;
  UpdateCursorPos();
  InternalCancel();
  SetState(dsBrowse);
  if (inserting) {
    // Back to the record the insert started from.
    CursorPosChanged();
    UpdateCursorPos();
  }
  Resync(0);
  DoAfterCancel();
}

void TDataSet::Delete() {
  CheckActive();
  // A new record has not been stored yet, so deleting it means dropping the insert.
  if (FState == dsInsert || FState == dsSetKey) {
    Cancel();
    return;
  }
  if (FRecordCount == 0) DatabaseError(u"Cannot perform this operation on an empty dataset", this);
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeDelete();
  DoBeforeScroll();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  SetState(dsBrowse);
  // The current record is gone, so the next one takes its row, or the prior one at the end of the
  // data.
  Resync(0);
  DoAfterDelete();
  DoAfterScroll();
}

void TDataSet::ClearFields() {
  if (FState != dsEdit && FState != dsInsert && FState != dsSetKey)
    DatabaseError(u"Dataset not in edit or insert mode", this);
  for (TField* field : FFields)
    if (field->FieldKind() == fkData) field->Clear();
}

// ---- Bookmarks

TBookmark TDataSet::GetBookmark() {
  TBookmark result;
  // In dsCalcFields the record is the one being calculated or read.
  if (FState == dsCalcFields && FCalcBuffer != nullptr) {
    // A record without a stored position yields an empty bookmark, which GotoBookmark ignores and
    // ReadRecords takes as the beginning.
    if (GetBookmarkFlag(FCalcBuffer) == bfCurrent) GetBookmarkData(FCalcBuffer, result);
    return result;
  }
  if ((FState == dsBrowse || FState == dsEdit || FState == dsInsert || FState == dsBlockRead) &&
      FActiveRecord < FRecordCount && GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
    GetBookmarkData(ActiveBuffer(), result);
  return result;
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
  if (Bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(Bookmark);
  // rmExact raises if the record no longer exists, instead of settling on a neighbour.
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

// ---- Filters and searches

void TDataSet::SetFiltered(bool Value) { FFiltered = Value; }
void TDataSet::SetFilterOptions(TFilterOptions Value) { FFilterOptions = Value; }
void TDataSet::SetOnFilterRecord(const TFilterRecordEvent& Value) { FOnFilterRecord = Value; }
// The base only stores the filter settings; no records are filtered or reloaded here.
void TDataSet::SetFilterText(const std::u16string& Value) { FFilterText = Value; }

bool TDataSet::Locate(const std::u16string& /*KeyFields*/, const Variant& /*KeyValues*/,
                      TLocateOptions /*Options*/) {
  // The base has no search of its own and reports nothing found.
  return false;
}

Variant TDataSet::Lookup(const std::u16string& /*KeyFields*/, const Variant& /*KeyValues*/,
                         const std::u16string& /*ResultFields*/) {
  return Variant::Null();
}

void TDataSet::SetBlockReadSize(int32_t Value) {
  FBlockReadSize = Value;
  if (Value > 0) {
    CheckActive();
    // Set without an event, so links are not told of block reading.
    if (FState == dsBrowse) FState = dsBlockRead;
  } else if (FState == dsBlockRead) {
    FState = dsBrowse;
  }
}

std::unique_ptr<EUpdateError> TDataSet::PSGetUpdateException(const std::exception& E,
                                                             const EUpdateError* Prev) {
  const auto* platform = dynamic_cast<const Exception*>(&E);
  // Framework exceptions carry their text as UTF-16; for others what() is read as UTF-8.
  const std::u16string message = platform != nullptr ? platform->Message() : ZQBFromUtf8(E.what());
  // The code of the preceding error is carried along, or 0 when there is none.
  return std::make_unique<EUpdateError>(message, u"", 1, Prev != nullptr ? Prev->ErrorCode() : 0,
                                        message);
}
