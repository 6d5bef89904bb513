// Execution manager base: context, plan lines and timing (zqbexecmgr.h).
#include "engine/local/execution/zqbexecmgr.h"

#include "engine/foundation/zqbstring.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/values/zqbvalue.h"

// Supplies what the statement managers share: a private evaluator context, plan text, counters and
// timing. The constructor takes the database from the evaluator's current context once, and
// Catalog later goes through that binding. Execute resets the counters before evaluating
// parameters, and StartTiming must precede StopTiming for the elapsed time to be meaningful.
void ZQBCopyValueInto(TZQBContainedValue& Copy, TZQBValue* Model) {
  Copy.SetDataType(Model->DataType());
  Copy.SetSubType(Model->SubType());
  Copy.SetLength(Model->Length());
  Copy.SetScale(Model->Scale());
  Copy.SetCollation(Model->Collation());
  Copy.SetRaiseTruncationErrors(false);
  Copy.Assign(Model);
}

TZQBExecutionManager::TZQBExecutionManager(TZQBLocalExprEvaluator* EvaluatorToUse,
                                           TZQBExprToken* TokensToUse)
    : FEvaluator(EvaluatorToUse),
      FContext(std::make_unique<TZQBEvaluatorContext>()),
      FTokens(TokensToUse),
      FProgress(std::make_unique<TZQBExecutionProgress>(this)) {
  TZQBEvaluatorContext* current = FEvaluator != nullptr ? FEvaluator->Context() : nullptr;
  if (current != nullptr) FContext->SetDatabaseManager(current->CurrentDatabaseManager());
}

// Defined here because the header only forward-declares the evaluator context, and unique_ptr
// needs the complete type to delete it.
TZQBExecutionManager::~TZQBExecutionManager() = default;

TZQBCatalog* TZQBExecutionManager::Catalog() const {
  TZQBLocalDatabaseManager* database = FContext->DatabaseManager();
  return database != nullptr ? database->Catalog() : nullptr;
}

void TZQBExecutionManager::SetPlan(const std::u16string& Text) {
  FExecutionPlanBuilder.clear();
  FExecutionPlanBuilder += Text;
}

void TZQBExecutionManager::AddPlanLine(const std::u16string& Line, bool Wrap) {
  // Reserving only while the text is empty avoids copying existing text, and a buffer that is
  // already large enough is reused.
  if (FExecutionPlanBuilder.capacity() < size_t(ZQBPlanInitialCapacity) &&
      FExecutionPlanBuilder.empty())
    FExecutionPlanBuilder.reserve(ZQBPlanInitialCapacity);
  // The break goes in front, so the plan never ends in a spare one: "A", "" and "B" give A, CR LF,
  // CR LF, B.
  if (!FExecutionPlanBuilder.empty()) FExecutionPlanBuilder += ZQBPlanLineBreak;
  if (Wrap)
    FExecutionPlanBuilder += WrapText(Line, ZQBPlanLineBreak, u" ,", ZQBPlanLineWidth, false);
  else
    FExecutionPlanBuilder += Line;
}

void TZQBExecutionManager::ClearPlan() { FExecutionPlanBuilder.clear(); }

bool TZQBExecutionManager::Execute() {
  FAffectedRowCount = 0;
  FElapsedTime = 0;
  EvaluateParams();
  return false;
}

void TZQBExecutionManager::StartTiming() { FProgress->Start(); }

void TZQBExecutionManager::StopTiming() {
  // Finish comes first so that the total read next covers the run just ended.
  FProgress->Finish();
  FElapsedTime = FProgress->GetTotalTime();
}
