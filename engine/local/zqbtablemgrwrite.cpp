// Table manager: physical insert, update, delete and empty.
#include "engine/foundation/zqbwords.h"
#include "engine/local/zqbtablemgr.h"

// Throws before the three int32_t references are assigned, so they hold what the caller set. No
// part of a row has been written at that point.
void TZQBTableManager::InsertTableRow(TZQBRowValues*, int32_t&, int32_t&, int32_t&, bool) {
  ZQBRaiseNotBuilt("TZQBTableManager::InsertTableRow");
}
void TZQBTableManager::UpdateTableRow(TZQBRowValues*, int32_t, int32_t, int32_t&) {
  ZQBRaiseNotBuilt("TZQBTableManager::UpdateTableRow");
}
void TZQBTableManager::DeleteTableRow(TZQBRowValues*, int32_t, int32_t, int32_t&) {
  ZQBRaiseNotBuilt("TZQBTableManager::DeleteTableRow");
}
// Throws, where the virtual table manager's Empty returns true.
bool TZQBTableManager::Empty(bool) { ZQBRaiseNotBuilt("TZQBTableManager::Empty"); }
