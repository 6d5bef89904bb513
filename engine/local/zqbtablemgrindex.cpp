// Table manager: indexes, index keys, identity and generated values.
#include "engine/foundation/zqbwords.h"
#include "engine/local/zqbtablemgr.h"

// Throws std::logic_error, where TZQBVirtualTableManager::CreateIndex returns false. Code that
// tests only the returned bool does not notice this case; it has to let the exception through or
// catch it.
bool TZQBTableManager::CreateIndex(int32_t, bool) {
  ZQBRaiseNotBuilt("TZQBTableManager::CreateIndex");
}
// Begin, end and cancel of an alteration all throw here, while the virtual table manager's
// versions do nothing or return false. A cancel placed in an error handler therefore raises a new
// exception over the one being handled.
void TZQBTableManager::BeginAlterIndex(int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::BeginAlterIndex");
}
bool TZQBTableManager::EndAlterIndex(int32_t, bool) {
  ZQBRaiseNotBuilt("TZQBTableManager::EndAlterIndex");
}
void TZQBTableManager::CancelAlterIndex(int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::CancelAlterIndex");
}
bool TZQBTableManager::DropIndex(int32_t, bool) { ZQBRaiseNotBuilt("TZQBTableManager::DropIndex"); }
// The three size calculations leave by exception, so a caller never receives a number such as 0
// that could be taken for a real size.
int32_t TZQBTableManager::CalculateIndexSpace(int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::CalculateIndexSpace");
}
int32_t TZQBTableManager::CalculateIndexSlackSpace(int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::CalculateIndexSlackSpace");
}
int32_t TZQBTableManager::CalculateIndexInternalPages(int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::CalculateIndexInternalPages");
}
std::u16string TZQBTableManager::DumpIndex(int32_t, bool) {
  ZQBRaiseNotBuilt("TZQBTableManager::DumpIndex");
}
// Throws before anything is copied; the restore and the drop that follow do the same, so the index
// data stays as it was through all three.
void TZQBTableManager::CreateIndexBackupCopy() {
  ZQBRaiseNotBuilt("TZQBTableManager::CreateIndexBackupCopy");
}
void TZQBTableManager::RestoreIndexBackupCopy() {
  ZQBRaiseNotBuilt("TZQBTableManager::RestoreIndexBackupCopy");
}
void TZQBTableManager::DropIndexBackupCopy() {
  ZQBRaiseNotBuilt("TZQBTableManager::DropIndexBackupCopy");
}
// Neither the row values nor the index number is checked first: an index number out of range gives
// the same error as a valid one.
void TZQBTableManager::BuildIndexKey(TZQBRowValues*, int32_t, bool) {
  ZQBRaiseNotBuilt("TZQBTableManager::BuildIndexKey");
}
bool TZQBTableManager::IsIndexKeyNull(int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::IsIndexKeyNull");
}
bool TZQBTableManager::IndexKeyHasNull(int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::IndexKeyHasNull");
}
// The exception stands for no comparison result. It must not be read as "different", which a plain
// false would mean.
bool TZQBTableManager::IndexKeyEquals(TZQBValues*, int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::IndexKeyEquals");
}
bool TZQBTableManager::IndexKeyChanged(TZQBRowValues*, int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::IndexKeyChanged");
}
bool TZQBTableManager::RowValuesChanged(TZQBRowValues*) {
  ZQBRaiseNotBuilt("TZQBTableManager::RowValuesChanged");
}
// The insert, update and delete of a key, and their text index counterparts below, throw before an
// index is touched. A caller that changes several indexes in a row stops at the first one.
void TZQBTableManager::InsertIndexKey(TZQBRowValues*, int32_t, int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::InsertIndexKey");
}
void TZQBTableManager::UpdateIndexKey(TZQBRowValues*, int32_t, int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::UpdateIndexKey");
}
void TZQBTableManager::DeleteIndexKey(TZQBRowValues*, int32_t, int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::DeleteIndexKey");
}
void TZQBTableManager::InsertTextIndexKeys(TZQBRowValues*, int32_t, int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::InsertTextIndexKeys");
}
void TZQBTableManager::UpdateTextIndexKeys(TZQBRowValues*, int32_t, int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::UpdateTextIndexKeys");
}
void TZQBTableManager::DeleteTextIndexKeys(TZQBRowValues*, int32_t, int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::DeleteTextIndexKeys");
}
bool TZQBTableManager::VerifyIndexKey(TZQBRowValues*, int32_t, int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::VerifyIndexKey");
}
bool TZQBTableManager::VerifyTextIndexKeys(TZQBRowValues*, int32_t, int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::VerifyTextIndexKeys");
}
// Throws before a word list is allocated, so there is no object to own or free.
std::unique_ptr<TZQBWordList> TZQBTableManager::BuildIndexWordList(TZQBRowValues*, int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::BuildIndexWordList");
}
bool TZQBTableManager::FindIndexKey(TZQBValues*, int32_t, int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::FindIndexKey");
}
// Leaves the row object passed in unchanged, since the exception comes before any use of it. The
// first, next and current row reads below behave alike.
bool TZQBTableManager::SearchIndexRow(TZQBRowsetRow*, TZQBRowValues*, int32_t, bool) {
  ZQBRaiseNotBuilt("TZQBTableManager::SearchIndexRow");
}
bool TZQBTableManager::ReadFirstIndexRow(TZQBRowsetRow*, int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::ReadFirstIndexRow");
}
bool TZQBTableManager::ReadNextIndexRow(TZQBRowsetRow*, int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::ReadNextIndexRow");
}
void TZQBTableManager::ReadCurrentIndexRow(TZQBRowsetRow*, int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::ReadCurrentIndexRow");
}
// The result would be a plain pointer, but no pointer, not even a null one, comes back, so a null
// test after the call is not reached.
TZQBIndexKeyValues* TZQBTableManager::GetIndexKeyValues(int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::GetIndexKeyValues");
}
bool TZQBTableManager::BuildIndex(int32_t, bool) {
  ZQBRaiseNotBuilt("TZQBTableManager::BuildIndex");
}
void TZQBTableManager::CreateIndexNavigator(int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::CreateIndexNavigator");
}
void TZQBTableManager::CreateIndexKeyValues(int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::CreateIndexKeyValues");
}
// A free that throws needs care at the place of the call: from a destructor the exception would
// end the program unless it is caught inside.
void TZQBTableManager::FreeIndexNavigator(int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::FreeIndexNavigator");
}
void TZQBTableManager::FreeIndexKeyValues(int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::FreeIndexKeyValues");
}
void TZQBTableManager::RemoveIndexNavigator(int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::RemoveIndexNavigator");
}
void TZQBTableManager::RemoveIndexKeyValues(int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::RemoveIndexKeyValues");
}
// The row values are not written before the exception, so the columns keep what the caller put
// there.
void TZQBTableManager::AssignIdentityValues(TZQBRowValues*) {
  ZQBRaiseNotBuilt("TZQBTableManager::AssignIdentityValues");
}
void TZQBTableManager::AssignGeneratedValues(TZQBRowValues*, bool) {
  ZQBRaiseNotBuilt("TZQBTableManager::AssignGeneratedValues");
}
// Initializing and resetting throw alike, for the default and for the generated expressions, so a
// reset in a cleanup path raises its own error.
void TZQBTableManager::InitializeDefaultExpressions() {
  ZQBRaiseNotBuilt("TZQBTableManager::InitializeDefaultExpressions");
}
void TZQBTableManager::ResetDefaultExpressions() {
  ZQBRaiseNotBuilt("TZQBTableManager::ResetDefaultExpressions");
}
void TZQBTableManager::InitializeGeneratedExpressions() {
  ZQBRaiseNotBuilt("TZQBTableManager::InitializeGeneratedExpressions");
}
void TZQBTableManager::ResetGeneratedExpressions() {
  ZQBRaiseNotBuilt("TZQBTableManager::ResetGeneratedExpressions");
}
