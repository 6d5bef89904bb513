// Table manager: change records and saving updates.
#include "engine/foundation/zqbwords.h"
#include "engine/local/zqbtablemgr.h"

// Throws before the row values are read; nothing is recorded for the row.
void TZQBTableManager::LogPublishedUpdate(int32_t, TZQBRowValues*, int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::LogPublishedUpdate");
}
// The two int64_t references are outputs by their type, yet they keep the caller's values here,
// because the exception comes before any assignment.
bool TZQBTableManager::SaveUpdates(TZQBFileStream*, int64_t, int64_t&, int64_t&, int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::SaveUpdates");
}
void TZQBTableManager::SaveUpdatesToStream(TZQBStream*, bool) {
  ZQBRaiseNotBuilt("TZQBTableManager::SaveUpdatesToStream");
}
void TZQBTableManager::EmptyUpdates() { ZQBRaiseNotBuilt("TZQBTableManager::EmptyUpdates"); }
int64_t TZQBTableManager::GetNextUpdateTimestamp() {
  ZQBRaiseNotBuilt("TZQBTableManager::GetNextUpdateTimestamp");
}
// This raise helper and the two below do throw, but the type is std::logic_error with the method's
// name as text.
void TZQBTableManager::RaiseNotPublishedError() {
  ZQBRaiseNotBuilt("TZQBTableManager::RaiseNotPublishedError");
}
void TZQBTableManager::RaiseUpdateFileWriteError() {
  ZQBRaiseNotBuilt("TZQBTableManager::RaiseUpdateFileWriteError");
}
void TZQBTableManager::RaiseSaveUpdatesUnknownError(const std::u16string&) {
  ZQBRaiseNotBuilt("TZQBTableManager::RaiseSaveUpdatesUnknownError");
}
