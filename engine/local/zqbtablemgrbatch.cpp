// Table manager: batch updates, transactions, change detection, the one
// write-back of the present files and the whole-table file operations.
#include "engine/foundation/zqbwords.h"
#include "engine/local/zqbtablemgr.h"

// Ends in a std::logic_error whose text is "not built: TZQBTableManager::CheckForChanges", before
// any table state is read or changed. TZQBVirtualTableManager answers false under the same name,
// so the two managers behave differently for one and the same call.
bool TZQBTableManager::CheckForChanges(bool) {
  ZQBRaiseNotBuilt("TZQBTableManager::CheckForChanges");
}
void TZQBTableManager::BeginBatchRead() { ZQBRaiseNotBuilt("TZQBTableManager::BeginBatchRead"); }
// Throws at once, as do the flush, the end and the abort below. None of the four changes state
// before the exception, so a caller that catches it has no half-open batch to unwind.
void TZQBTableManager::BeginBatchUpdate() {
  ZQBRaiseNotBuilt("TZQBTableManager::BeginBatchUpdate");
}
void TZQBTableManager::FlushBatchUpdate() {
  ZQBRaiseNotBuilt("TZQBTableManager::FlushBatchUpdate");
}
void TZQBTableManager::EndBatchUpdate() { ZQBRaiseNotBuilt("TZQBTableManager::EndBatchUpdate"); }
void TZQBTableManager::AbortBatchUpdate() {
  ZQBRaiseNotBuilt("TZQBTableManager::AbortBatchUpdate");
}
void TZQBTableManager::StartFileWrites() { ZQBRaiseNotBuilt("TZQBTableManager::StartFileWrites"); }
void TZQBTableManager::Write(bool) { ZQBRaiseNotBuilt("TZQBTableManager::Write"); }
void TZQBTableManager::Flush() { ZQBRaiseNotBuilt("TZQBTableManager::Flush"); }
// The argument is not looked at, so both values end in the same exception. A handler that answers
// the error by calling Rollback gets a second std::logic_error from there.
void TZQBTableManager::StartTransaction(bool) {
  ZQBRaiseNotBuilt("TZQBTableManager::StartTransaction");
}
void TZQBTableManager::Commit(bool) { ZQBRaiseNotBuilt("TZQBTableManager::Commit"); }
void TZQBTableManager::Rollback() { ZQBRaiseNotBuilt("TZQBTableManager::Rollback"); }
void TZQBTableManager::WriteBackFiles(bool) {
  ZQBRaiseNotBuilt("TZQBTableManager::WriteBackFiles");
}
void TZQBTableManager::Rename(const std::u16string&, bool, bool, bool, bool) {
  ZQBRaiseNotBuilt("TZQBTableManager::Rename");
}
void TZQBTableManager::CreateBackupCopy(bool, bool, bool, bool, bool, bool) {
  ZQBRaiseNotBuilt("TZQBTableManager::CreateBackupCopy");
}
void TZQBTableManager::RestoreBackupCopy(bool, bool, bool, bool, bool) {
  ZQBRaiseNotBuilt("TZQBTableManager::RestoreBackupCopy");
}
void TZQBTableManager::DropBackupCopy(bool, bool, bool, bool) {
  ZQBRaiseNotBuilt("TZQBTableManager::DropBackupCopy");
}
void TZQBTableManager::Drop(bool) { ZQBRaiseNotBuilt("TZQBTableManager::Drop"); }
// No return statement is needed, because ZQBRaiseNotBuilt leaves by throwing; the caller sees
// neither true nor false.
bool TZQBTableManager::CheckConfigurationTableLoad(bool) {
  ZQBRaiseNotBuilt("TZQBTableManager::CheckConfigurationTableLoad");
}
bool TZQBTableManager::CheckInformationTableLoad(bool) {
  ZQBRaiseNotBuilt("TZQBTableManager::CheckInformationTableLoad");
}
