// Table manager: NOT NULL and constraint checks.
#include "engine/foundation/zqbwords.h"
#include "engine/local/zqbtablemgr.h"

// Throws before the row values are looked at, so a null pointer and a filled row end the same way,
// and the row is left as it was.
void TZQBTableManager::CheckConstraints(TZQBRowValues*, int32_t, TZQBTableOperation, bool) {
  ZQBRaiseNotBuilt("TZQBTableManager::CheckConstraints");
}
void TZQBTableManager::CheckConstraint(TZQBConstraint*, TZQBRowValues*, int32_t, TZQBTableOperation,
                                       bool) {
  ZQBRaiseNotBuilt("TZQBTableManager::CheckConstraint");
}
void TZQBTableManager::UnlockConstraintRows() {
  ZQBRaiseNotBuilt("TZQBTableManager::UnlockConstraintRows");
}
// The caller gets an exception here and no verdict: neither true nor false may be assumed for the
// rows.
bool TZQBTableManager::CheckAllRowConstraints(TZQBTableOperation, const std::u16string&,
                                              const std::u16string&) {
  ZQBRaiseNotBuilt("TZQBTableManager::CheckAllRowConstraints");
}
