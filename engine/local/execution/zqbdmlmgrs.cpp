// Insert, update and delete managers (zqbdmlmgrs.h).
#include "engine/local/execution/zqbdmlmgrs.h"

#include "engine/local/execution/zqbquerymgr.h"
#include "engine/local/zqbvirtualtablemgr.h"

// Gives the insert, update and delete managers their method bodies. Operations that would read or
// change rows raise through ZQBRaiseNotBuilt, passing their own qualified name, while the token
// and cursor accessors answer fixed values. The bool functions that raise have no return
// statement, so they depend on that call never coming back.
bool TZQBDMLManager::HasParams() { ZQBRaiseNotBuilt("TZQBDMLManager::HasParams"); }
void TZQBDMLManager::EvaluateParams() { ZQBRaiseNotBuilt("TZQBDMLManager::EvaluateParams"); }
// This and the four accessors below answer nullptr in every state, so callers must test the result
// before using it.
TZQBExprToken* TZQBDMLManager::DMLToken() const { return nullptr; }
TZQBExprToken* TZQBDMLManager::DMLArgument(int32_t) const { return nullptr; }
TZQBExprToken* TZQBDMLManager::TargetToken() const { return nullptr; }
TZQBCursorValue* TZQBDMLManager::GetTargetValue() const { return nullptr; }
TZQBLocalCursor* TZQBDMLManager::TargetCursor() const { return nullptr; }
bool TZQBDMLManager::ExecuteFrame() { ZQBRaiseNotBuilt("TZQBDMLManager::ExecuteFrame"); }
// A constant: no table is asked, as TargetCursor has none to give.
int32_t TZQBDMLManager::TargetBatchSize() const { return 1; }
bool TZQBDMLManager::FlushWhileRunning() const { return false; }
void TZQBDMLManager::EvaluateTables() { ZQBRaiseNotBuilt("TZQBDMLManager::EvaluateTables"); }
// Writes nothing and does not raise, so a caller producing a plan carries on.
void TZQBDMLManager::WriteConditionPlan(const std::u16string&, TZQBExprToken*) {}
bool TZQBDMLManager::ApplyTargetFilters() { ZQBRaiseNotBuilt("TZQBDMLManager::ApplyTargetFilters"); }
bool TZQBDMLManager::WalkQualifyingRows(bool) {
  ZQBRaiseNotBuilt("TZQBDMLManager::WalkQualifyingRows");
}
bool TZQBDMLManager::RowQualifies() { ZQBRaiseNotBuilt("TZQBDMLManager::RowQualifies"); }
bool TZQBDMLManager::UpdateCurrentRow() { ZQBRaiseNotBuilt("TZQBDMLManager::UpdateCurrentRow"); }
bool TZQBDMLManager::DeleteCurrentRow() { ZQBRaiseNotBuilt("TZQBDMLManager::DeleteCurrentRow"); }

TZQBInsertManager::TZQBInsertManager(TZQBLocalExprEvaluator* EvaluatorToUse,
                                     TZQBExprToken* TokensToUse)
    : TZQBDMLManager(EvaluatorToUse, TokensToUse) {}
// The unique_ptr frees FQueryManager, which requires TZQBQueryManager to be a complete type here.
TZQBInsertManager::~TZQBInsertManager() = default;
void TZQBInsertManager::Prepare() { ZQBRaiseNotBuilt("TZQBInsertManager::Prepare"); }
// Keeps all state, FSlots and FSlotsResolved included, so it may be called repeatedly or before
// Prepare.
void TZQBInsertManager::ResetExecution() {}
bool TZQBInsertManager::Execute() { ZQBRaiseNotBuilt("TZQBInsertManager::Execute"); }
bool TZQBInsertManager::ExecuteRows() { ZQBRaiseNotBuilt("TZQBInsertManager::ExecuteRows"); }
bool TZQBInsertManager::InsertValues() { ZQBRaiseNotBuilt("TZQBInsertManager::InsertValues"); }
bool TZQBInsertManager::InsertQueryRows() { ZQBRaiseNotBuilt("TZQBInsertManager::InsertQueryRows"); }

void TZQBUpdateManager::Prepare() { ZQBRaiseNotBuilt("TZQBUpdateManager::Prepare"); }
bool TZQBUpdateManager::Execute() { ZQBRaiseNotBuilt("TZQBUpdateManager::Execute"); }
bool TZQBUpdateManager::ExecuteRows() { ZQBRaiseNotBuilt("TZQBUpdateManager::ExecuteRows"); }

void TZQBDeleteManager::Prepare() { ZQBRaiseNotBuilt("TZQBDeleteManager::Prepare"); }
bool TZQBDeleteManager::Execute() { ZQBRaiseNotBuilt("TZQBDeleteManager::Execute"); }
// Overrides the base's pure virtual; without it TZQBDeleteManager would be abstract.
bool TZQBDeleteManager::ExecuteRows() { ZQBRaiseNotBuilt("TZQBDeleteManager::ExecuteRows"); }
