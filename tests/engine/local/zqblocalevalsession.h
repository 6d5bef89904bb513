// Session doubles that run the session's own local evaluator: contexts the
// table managers push on a session's behalf go to a TZQBLocalExprEvaluator,
// whose column references read the context's current row in place, and
// (TLocalCursorSession) cursors are local cursors. Both wrap any session
// double and keep its constructors.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/evaluator/zqblocalevaluator.h"

namespace zqbtest {

// CharacterSet is the evaluator's character set (0 ANSI, 1 Unicode).
template <class TBase, int32_t CharacterSet = 1>
class TLocalEvaluatorSession : public TBase {
 public:
  using TBase::TBase;

  TZQBLocalExprEvaluator LocalEvaluator{CharacterSet};
  // The contexts PushContext replaced, innermost last.
  std::vector<TZQBEvaluatorContext*> SavedContexts;

  TZQBExprEvaluator& Evaluator() override { return LocalEvaluator; }
  void PushContext(const TZQBEvaluatorContext& Context) override {
    SavedContexts.push_back(LocalEvaluator.PushContext(&Context));
  }
  void PopContext() override {
    TZQBEvaluatorContext* previous = SavedContexts.back();
    SavedContexts.pop_back();
    LocalEvaluator.PopContext(previous);
  }
  TZQBEvaluatorContext* CurrentContext() override { return LocalEvaluator.Context(); }
};

template <class TBase, int32_t CharacterSet = 1>
class TLocalCursorSession : public TLocalEvaluatorSession<TBase, CharacterSet> {
 public:
  using TLocalEvaluatorSession<TBase, CharacterSet>::TLocalEvaluatorSession;

  std::unique_ptr<TZQBCursor> CreateLocalCursor(TZQBVirtualTableManager* Manager,
                                                const std::u16string& CursorName, bool ReadOnly,
                                                bool Exclusive, int32_t ActiveIndex) override {
    return ZQBCreateLocalCursor(Manager, CursorName, ReadOnly, Exclusive, ActiveIndex);
  }
};

}  // namespace zqbtest
