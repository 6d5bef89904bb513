// Table reference values. See zqbcursorvalue.h.
#include "engine/local/cursors/zqbcursorvalue.h"

#include "engine/catalog/zqbcursorrow.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/zqbvirtualtablemgr.h"

TZQBCursorValue::TZQBCursorValue(TZQBLocalExprEvaluator* EvaluatorToUse, int32_t CharacterSetToUse,
                                 TZQBExprToken* TableToken)
    : TZQBTableReferenceValue(CharacterSetToUse), FEvaluator(EvaluatorToUse), FToken(TableToken) {}

TZQBCursorValue::~TZQBCursorValue() = default;

void TZQBCursorValue::Open() { ZQBRaiseNotBuilt("TZQBCursorValue::Open"); }
bool TZQBCursorValue::FirstRow(bool, bool&) { ZQBRaiseNotBuilt("TZQBCursorValue::FirstRow"); }
bool TZQBCursorValue::NextRow(bool, bool&) { ZQBRaiseNotBuilt("TZQBCursorValue::NextRow"); }
void TZQBCursorValue::Initialize() {}
void TZQBCursorValue::Reset() {}
TZQBValue* TZQBCursorValue::GetReferencedValue() {
  ZQBRaiseNotBuilt("TZQBCursorValue::GetReferencedValue");
}
TZQBValues* TZQBCursorValue::GetActiveRowValues() {
  return FActiveRow != nullptr ? FActiveRow->Values() : nullptr;
}
void TZQBCursorValue::RaiseClosedCursorError(const std::u16string&, int32_t, int32_t) {
  ZQBRaiseNotBuilt("TZQBCursorValue::RaiseClosedCursorError");
}
void TZQBCursorValue::MoveFirstValid() { ZQBRaiseNotBuilt("TZQBCursorValue::MoveFirstValid"); }
void TZQBCursorValue::MoveNextValid() { ZQBRaiseNotBuilt("TZQBCursorValue::MoveNextValid"); }
TZQBExprToken* TZQBCursorValue::JoinList() const { return nullptr; }
int32_t TZQBCursorValue::NumJoins() const { return 0; }
TZQBExprToken* TZQBCursorValue::Join(int32_t) const { return nullptr; }
TZQBCursorValue* TZQBCursorValue::DependentValue(TZQBExprToken*) const { return nullptr; }
bool TZQBCursorValue::IsFirstTable() const { return true; }
bool TZQBCursorValue::PositionJoin(TZQBExprToken*, bool, bool&) {
  ZQBRaiseNotBuilt("TZQBCursorValue::PositionJoin");
}
bool TZQBCursorValue::PositionJoins(bool, bool&) {
  ZQBRaiseNotBuilt("TZQBCursorValue::PositionJoins");
}
void TZQBCursorValue::ResetJoins(bool, bool&) { ZQBRaiseNotBuilt("TZQBCursorValue::ResetJoins"); }
bool TZQBCursorValue::AdvanceJoin(int32_t, bool, bool&) {
  ZQBRaiseNotBuilt("TZQBCursorValue::AdvanceJoin");
}
bool TZQBCursorValue::FindJoinedRow(bool, bool&) {
  ZQBRaiseNotBuilt("TZQBCursorValue::FindJoinedRow");
}
bool TZQBCursorValue::CheckProgress() { return true; }

void ZQBRegisterCursorValues() {}
