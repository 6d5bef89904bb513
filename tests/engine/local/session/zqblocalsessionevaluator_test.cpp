// The session's evaluator and its own evaluation context: built when the
// session opens, freed when it closes; the context's progress, status and
// log callbacks reach the session's events.
#include <gtest/gtest.h>

#include "engine/local/evaluator/zqblocalevaluator.h"
#include "tests/engine/local/session/zqbsessionworld.h"

namespace {

using namespace zqbsessiontest;
using LocalSessionEvaluator = TSessionTest;

TEST_F(LocalSessionEvaluator, TheContextsCallbacksReachTheSession) {
  TZQBLocalSessionManager& session = AdminSession();
  ASSERT_NE(session.Evaluator(), nullptr);
  ASSERT_NE(session.Context(), nullptr);
  EXPECT_EQ(session.Evaluator()->Context(), nullptr);
  EXPECT_EQ(session.Evaluator()->CharacterSet(), session.Settings().CharacterSet());
  std::u16string status, logged;
  session.SetOnStatusMessage([&](const std::u16string& Text) { status = Text; });
  session.SetOnLogMessage([&](const std::u16string& Text) { logged = Text; });
  session.SetOnProgress([](int32_t, bool& Continue) { Continue = false; });
  // A piece of work sees the session's callbacks through its pushed copy.
  TZQBLocalExprEvaluator& evaluator = *session.Evaluator();
  TZQBEvaluatorContext* previous = evaluator.PushContext(session.Context());
  evaluator.Context()->OnStatusMessage(u"working", true);
  evaluator.Context()->OnLogMessage(u"noted");
  bool go = true;
  session.StartProgress();
  evaluator.Context()->OnProgress(50, go);
  session.EndProgress();
  evaluator.PopContext(previous);
  EXPECT_EQ(status, u"working");
  EXPECT_EQ(logged, u"noted");
  EXPECT_FALSE(go);
  session.Close();
  EXPECT_EQ(session.Evaluator(), nullptr);
  EXPECT_EQ(session.Context(), nullptr);
}

}  // namespace
