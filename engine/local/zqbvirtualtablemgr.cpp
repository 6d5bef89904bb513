// Virtual table manager: row operations with triggers.
#include "engine/local/zqbvirtualtablemgr.h"

#include <stdexcept>

#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbcursor.h"
#include "engine/foundation/zqberror.h"
#include "engine/local/zqbrowfile.h"

// Throws std::logic_error with "not built: " in front of the given name;
// ZQBRaiseNotBuilt("GetRow") gives "not built: GetRow". Methods with a result can end in this call
// without a return statement because control does not come back. Operation must be a valid C
// string, since appending a null pointer to a std::string is undefined.
void ZQBRaiseNotBuilt(const char* Operation) {
  throw std::logic_error(std::string("not built: ") + Operation);
}

// Stores the manager as a plain pointer and does not own it, so the manager has to outlive its
// trigger states.
TZQBTriggerState::TZQBTriggerState(TZQBVirtualTableManager* Owner) : FVirtualTableManager(Owner) {}
TZQBTriggerState::~TZQBTriggerState() = default;
void TZQBTriggerState::Initialize(int32_t) { ZQBRaiseNotBuilt("TZQBTriggerState::Initialize"); }

// The schema object is kept under two types: the base class gets it as it came, FVirtualTable as a
// TZQBVirtualTable. The static_cast does no check at run time, so passing an object of another
// kind is undefined behaviour once the table is used.
TZQBVirtualTableManager::TZQBVirtualTableManager(TZQBTableManagerOwner* OwnerDatabaseManager,
                                                 TZQBPrivilegedSchemaObject* SchemaObjectToManage)
    : TZQBSchemaObjectManager(OwnerDatabaseManager, SchemaObjectToManage),
      FOwner(OwnerDatabaseManager),
      FVirtualTable(static_cast<TZQBVirtualTable*>(SchemaObjectToManage)) {
  FContext.CurrentTable = FVirtualTable;
  // The context refers back to this object by address, so the manager has to stay where it was
  // constructed for as long as the context is in use.
  FContext.Manager = this;
}
// Inside a destructor the call resolves to this class's FreeTriggerStates even if a derived class
// overrides it, because the derived part is already gone.
TZQBVirtualTableManager::~TZQBVirtualTableManager() { FreeTriggerStates(); }
// The evaluator belongs to the owner, so changes made to it through this reference are seen by
// whoever else gets it from that owner.
TZQBExprEvaluator& TZQBVirtualTableManager::Evaluator() const { return FOwner->Evaluator(); }
std::unique_ptr<TZQBCursor> TZQBVirtualTableManager::CreateCursor(const std::u16string&, bool, bool,
                                                                  bool) {
  ZQBRaiseNotBuilt("CreateCursor");
}
TZQBColumns* TZQBVirtualTableManager::GetColumns() { return FVirtualTable->Columns(); }
TZQBIndexes* TZQBVirtualTableManager::GetIndexes() { return FVirtualTable->Indexes(); }
void TZQBVirtualTableManager::InitializeTriggers() {}
void TZQBVirtualTableManager::ResetTriggers() {}
void TZQBVirtualTableManager::RaiseLockRowError() { ZQBRaiseNotBuilt("RaiseLockRowError"); }
void TZQBVirtualTableManager::RaiseUnlockRowError() { ZQBRaiseNotBuilt("RaiseUnlockRowError"); }
void TZQBVirtualTableManager::RaiseRowDeletedError() { ZQBRaiseNotBuilt("RaiseRowDeletedError"); }
void TZQBVirtualTableManager::RaiseRowModifiedError() { ZQBRaiseNotBuilt("RaiseRowModifiedError"); }
void TZQBVirtualTableManager::RaiseRowCorruptedError() {
  ZQBRaiseNotBuilt("RaiseRowCorruptedError");
}
void TZQBVirtualTableManager::RaiseRowNotVisibleError() {
  ZQBRaiseNotBuilt("RaiseRowNotVisibleError");
}
void TZQBVirtualTableManager::RaiseReadOnlyError(const std::u16string&) {
  ZQBRaiseNotBuilt("RaiseReadOnlyError");
}
// Leaves the row values as they are: a column the caller did not set stays unset after this call.
void TZQBVirtualTableManager::AssignDefaultValues(TZQBRowValues*) {}
void TZQBVirtualTableManager::InsertTableRow(TZQBRowValues*, int32_t&, int32_t&, int32_t&, bool) {
  ZQBRaiseNotBuilt("InsertTableRow");
}
void TZQBVirtualTableManager::UpdateTableRow(TZQBRowValues*, int32_t, int32_t, int32_t&) {
  ZQBRaiseNotBuilt("UpdateTableRow");
}
void TZQBVirtualTableManager::DeleteTableRow(TZQBRowValues*, int32_t, int32_t, int32_t&) {
  ZQBRaiseNotBuilt("DeleteTableRow");
}
// Reports no change, whatever the argument is.
bool TZQBVirtualTableManager::CheckForChanges(bool) { return false; }
void TZQBVirtualTableManager::Refresh(int32_t, int32_t, int32_t, int32_t, bool, bool) {}
// Returns false without taking a lock or reading a row.
bool TZQBVirtualTableManager::LockAndRefresh(TZQBBaseObject*, int32_t, int32_t, int32_t, int32_t,
                                             bool, bool, bool) {
  return false;
}
void TZQBVirtualTableManager::CheckLockVisibility(int32_t, int32_t) {}
void TZQBVirtualTableManager::Unlock(int32_t) {}
void TZQBVirtualTableManager::UnlockAll(TZQBBaseObject*) {}
std::unique_ptr<TZQBRowsetRow> TZQBVirtualTableManager::CreateNewRow() {
  ZQBRaiseNotBuilt("CreateNewRow");
}
TZQBRowsetRow* TZQBVirtualTableManager::GetRow(int32_t, int32_t) { ZQBRaiseNotBuilt("GetRow"); }
void TZQBVirtualTableManager::PutRow(TZQBRowsetRow*) {}
// False here means that no index was made; it is no error, and no exception accompanies it.
bool TZQBVirtualTableManager::CreateIndex(int32_t, bool) { return false; }
void TZQBVirtualTableManager::BeginAlterIndex(int32_t) {}
bool TZQBVirtualTableManager::EndAlterIndex(int32_t, bool) { return false; }
void TZQBVirtualTableManager::CancelAlterIndex(int32_t) {}
bool TZQBVirtualTableManager::DropIndex(int32_t, bool) { return false; }
// Answers true, unlike the index calls above, so a caller that tests the result goes on as after a
// success.
bool TZQBVirtualTableManager::Empty(bool) { return true; }
void TZQBVirtualTableManager::ReadBlobStream(int32_t, int32_t, TZQBMemoryStream*, bool) {}
// Both int32_t references and the stream keep what the caller passed in.
void TZQBVirtualTableManager::WriteBlobStream(int32_t, int32_t&, TZQBMemoryStream*, int32_t,
                                              int32_t&) {}
void TZQBVirtualTableManager::ReadPublishedUpdatesStream(int32_t&, TZQBMemoryStream*, bool) {}
void TZQBVirtualTableManager::WritePublishedUpdatesStream(TZQBMemoryStream*, int32_t) {}
// Insert, Update and Delete throw before the row values or the reference arguments are touched, so
// no trigger runs on these paths.
bool TZQBVirtualTableManager::Insert(TZQBRowValues*, int32_t&, int32_t&, int32_t&, bool) {
  ZQBRaiseNotBuilt("Insert");
}
bool TZQBVirtualTableManager::Update(TZQBBaseObject*, TZQBRowValues*, int32_t, int32_t, int32_t&) {
  ZQBRaiseNotBuilt("Update");
}
bool TZQBVirtualTableManager::Delete(TZQBBaseObject*, TZQBRowValues*, int32_t, int32_t, int32_t&) {
  ZQBRaiseNotBuilt("Delete");
}
void TZQBVirtualTableManager::CheckReadOnly(const std::u16string&) {}
void TZQBVirtualTableManager::CreateTriggerStates() {}
void TZQBVirtualTableManager::FreeTriggerStates() {}
void TZQBVirtualTableManager::PushTriggerState(int32_t) {}
void TZQBVirtualTableManager::PopTriggerState() {}
bool TZQBVirtualTableManager::ExecuteTrigger(TZQBTrigger*, TZQBTableOperation, TZQBRowValues*,
                                             TZQBRowValues*, const EZQBException*, bool&, bool&) {
  ZQBRaiseNotBuilt("ExecuteTrigger");
}
// The bool reference is not assigned, so the caller has to give it a value before the call. The
// same holds for the after triggers.
void TZQBVirtualTableManager::ExecuteBeforeTriggers(TZQBRowValues*, TZQBRowValues*,
                                                    TZQBTableOperation, TZQBTableOperation, bool&) {
}
void TZQBVirtualTableManager::ExecuteAfterTriggers(TZQBRowValues*, TZQBRowValues*,
                                                   TZQBTableOperation, TZQBTableOperation, bool&) {}
// Returns false and leaves both bool references alone, so the caller's own values decide what
// happens after the error.
bool TZQBVirtualTableManager::ExecuteErrorTriggers(const EZQBException&, TZQBRowValues*,
                                                   TZQBRowValues*, TZQBTableOperation,
                                                   TZQBTableOperation, bool&, bool&) {
  return false;
}
// Answers false for each event, in step with GetEventTriggers, which adds nothing to the caller's
// vector.
bool TZQBVirtualTableManager::HasTriggers(int32_t, TZQBTableOperation) { return false; }
TZQBUser* TZQBVirtualTableManager::TriggerUser() { return nullptr; }
void TZQBVirtualTableManager::GetEventTriggers(int32_t, TZQBTableOperation,
                                               std::vector<TZQBTrigger*>&) {}
// Returns false without calling the function passed in, so the work it wraps is not done.
bool TZQBVirtualTableManager::RunRowOperation(TZQBTableOperation, TZQBRowValues*, TZQBRowValues*,
                                              const std::function<void()>&) {
  return false;
}
void TZQBVirtualTableManager::RaiseTableError(int32_t, std::u16string_view) {
  ZQBRaiseNotBuilt("RaiseTableError");
}
