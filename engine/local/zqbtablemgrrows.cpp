// Table manager: rows, row locks, refresh and the BLOB and change-log streams.
#include "engine/foundation/zqbwords.h"
#include "engine/local/zqbtablemgr.h"

// Throws before a row is allocated. TZQBVirtualTableManager::CreateNewRow throws as well, with the
// shorter text "not built: CreateNewRow".
std::unique_ptr<TZQBRowsetRow> TZQBTableManager::CreateNewRow() {
  ZQBRaiseNotBuilt("TZQBTableManager::CreateNewRow");
}
TZQBRowsetRow* TZQBTableManager::GetRow(int32_t, int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::GetRow");
}
// Giving a row back throws here, while the virtual table manager accepts the call and does
// nothing. The row pointer is not touched either way.
void TZQBTableManager::PutRow(TZQBRowsetRow*) { ZQBRaiseNotBuilt("TZQBTableManager::PutRow"); }
bool TZQBTableManager::GotoRowNumber(int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::GotoRowNumber");
}
bool TZQBTableManager::ReadRowByNumber(int32_t, TZQBRowsetRow*) {
  ZQBRaiseNotBuilt("TZQBTableManager::ReadRowByNumber");
}
int32_t TZQBTableManager::CheckRowState(int32_t, int32_t, int32_t, int32_t, bool, bool) {
  ZQBRaiseNotBuilt("TZQBTableManager::CheckRowState");
}
void TZQBTableManager::Refresh(int32_t, int32_t, int32_t, int32_t, bool, bool) {
  ZQBRaiseNotBuilt("TZQBTableManager::Refresh");
}
// The virtual table manager returns false for this call; here the caller gets an exception and no
// lock has been taken.
bool TZQBTableManager::LockAndRefresh(TZQBBaseObject*, int32_t, int32_t, int32_t, int32_t, bool,
                                      bool, bool) {
  ZQBRaiseNotBuilt("TZQBTableManager::LockAndRefresh");
}
void TZQBTableManager::CheckLockVisibility(int32_t, int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::CheckLockVisibility");
}
// The unlock calls throw too. A cleanup path that runs after a failed lock has to expect a second
// exception from them.
void TZQBTableManager::Unlock(int32_t) { ZQBRaiseNotBuilt("TZQBTableManager::Unlock"); }
void TZQBTableManager::UnlockAll(TZQBBaseObject*) {
  ZQBRaiseNotBuilt("TZQBTableManager::UnlockAll");
}
bool TZQBTableManager::IsRowLocked(int32_t, bool) {
  ZQBRaiseNotBuilt("TZQBTableManager::IsRowLocked");
}
bool TZQBTableManager::LockRow(TZQBBaseObject*, int32_t, bool) {
  ZQBRaiseNotBuilt("TZQBTableManager::LockRow");
}
bool TZQBTableManager::UnlockRow(int32_t) { ZQBRaiseNotBuilt("TZQBTableManager::UnlockRow"); }
bool TZQBTableManager::UnlockOwnerRows(TZQBBaseObject*) {
  ZQBRaiseNotBuilt("TZQBTableManager::UnlockOwnerRows");
}
bool TZQBTableManager::UnlockTransactionRows() {
  ZQBRaiseNotBuilt("TZQBTableManager::UnlockTransactionRows");
}
bool TZQBTableManager::LockConstraintRow(int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::LockConstraintRow");
}
bool TZQBTableManager::ReleaseConstraintRowLocks() {
  ZQBRaiseNotBuilt("TZQBTableManager::ReleaseConstraintRowLocks");
}
// The memory stream keeps its size, position and contents, because the exception comes before it
// is used.
void TZQBTableManager::ReadBlobStream(int32_t, int32_t, TZQBMemoryStream*, bool) {
  ZQBRaiseNotBuilt("TZQBTableManager::ReadBlobStream");
}
// Both int32_t references keep the values the caller passed in.
void TZQBTableManager::WriteBlobStream(int32_t, int32_t&, TZQBMemoryStream*, int32_t, int32_t&) {
  ZQBRaiseNotBuilt("TZQBTableManager::WriteBlobStream");
}
void TZQBTableManager::ReadPublishedUpdatesStream(int32_t&, TZQBMemoryStream*, bool) {
  ZQBRaiseNotBuilt("TZQBTableManager::ReadPublishedUpdatesStream");
}
void TZQBTableManager::WritePublishedUpdatesStream(TZQBMemoryStream*, int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::WritePublishedUpdatesStream");
}
