// The local evaluator's core: contexts and their switching, the value
// stack, the token-value factory, the handler tables and their dispatch
// with the notification hook, the parameter assignments and the change
// test of cached filter bitmaps.
#include "engine/local/evaluator/zqblocalevaluator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/local/evaluator/zqbtokenvalues.h"
#include "engine/values/zqbparams.h"
#include "tests/engine/local/evaluator/zqbevaluatortest.h"
#include "tests/engine/local/database/zqblocaldbworld.h"
#include "tests/support/zqbthreadwait.h"

using namespace zqbevaltest;

namespace {

// A database manager whose Close is counted and may fail.
class TCountingDatabase : public TZQBLocalDatabaseManager {
 public:
  using TZQBLocalDatabaseManager::TZQBLocalDatabaseManager;
  // The call is recorded before the failure is raised, so a failing close is counted as well. The
  // base class is not called, and the double's Close therefore closes nothing.
  void Close(bool ForceClose) override {
    Closes.push_back(ForceClose);
    if (FailClose) throw EZQBException(300, u"The database cannot be closed");
  }
  std::vector<bool> Closes;
  bool FailClose = false;
};

// Two managers over one database entry and one session, enough to tell the own database of a
// context from its current one. The members are built in the order of their declaration, and the
// later ones take pointers or references to the earlier ones, so that order must stay.
struct TTwoDatabases {
  TTwoDatabases()
      : Entry(&Configured.Config, nullptr),
        Session(Configured.Config, World.Files, World.Folder.Path()),
        Own(&Entry, &World.Files, &Session, false),
        Other(&Entry, &World.Files, &Session, false) {
    Entry.SetName(u"DB");
    Entry.SetPath(World.DatabasePath());
  }
  zqblocaldbtest::TDatabaseWorld World;
  zqbcatalogtest::TSessionConfig Configured;
  TZQBDatabaseContainer Entry;
  zqblocaldbtest::TSessionDouble Session;
  TCountingDatabase Own;
  TCountingDatabase Other;
};

TEST(EvaluatorContextTest, PopRestoresTheCallersDatabaseCallbacksAndFlags) {
  TTwoDatabases dbs;
  TZQBLocalExprEvaluator evaluator(1);
  EXPECT_EQ(evaluator.Context(), nullptr);
  std::vector<std::string> heard;
  TZQBEvaluatorContext own;
  // Setting the manager of a fresh context makes it the current one too, as the check on
  // CurrentDatabaseManager after the push shows.
  own.SetDatabaseManager(&dbs.Own);
  own.OnLogMessage = [&](const std::u16string& M) { heard.push_back("own " + U8(M)); };
  own.StatementResult = true;

  // The push returns the context that was in force before, here none. The caller has to keep this
  // pointer, since PopContext needs it to go back.
  TZQBEvaluatorContext* outer = evaluator.PushContext(&own);
  EXPECT_EQ(outer, nullptr);
  TZQBEvaluatorContext* pushed = evaluator.Context();
  ASSERT_NE(pushed, nullptr);
  // What is in force is a copy at another address, with the managers, the flags and the handlers
  // taken over from the caller's context.
  EXPECT_NE(pushed, &own);
  EXPECT_EQ(pushed->DatabaseManager(), &dbs.Own);
  EXPECT_EQ(pushed->CurrentDatabaseManager(), &dbs.Own);
  EXPECT_TRUE(pushed->StatementResult);
  pushed->OnLogMessage(u"a");

  // A nested piece of work changes everything in its copy and then fails.
  TZQBEvaluatorContext* previous = evaluator.PushContext(evaluator.Context());
  // Pushing the context in force stacks a copy of the copy; the return value is the outer copy,
  // not the test's own object.
  EXPECT_EQ(previous, pushed);
  try {
    // The context has to be fetched again after the push, because the older pointer still names
    // the outer copy.
    TZQBEvaluatorContext* inner = evaluator.Context();
    inner->SetCurrentDatabaseManager(&dbs.Other);
    inner->OnLogMessage = [&](const std::u16string& M) { heard.push_back("inner " + U8(M)); };
    inner->Aborted = true;
    inner->StatementResult = false;
    inner->EvaluationState = esStop;
    // This exception dies with the try block, before the context is popped, so the context must
    // not depend on it.
    EZQBException caught(1011, u"caught");
    inner->CurException = &caught;
    inner->OnLogMessage(u"b");
    throw EZQBException(1000, u"work failed");
  } catch (const EZQBException&) {
    // Popping in the catch block is how a caller undoes the nested work when it fails; whatever
    // the inner copy held is gone with it.
    evaluator.PopContext(previous);
  }
  // Each field the inner work changed is looked at in the outer copy: database, abort flag,
  // result, state and caught exception must be as they were.
  ASSERT_EQ(evaluator.Context(), pushed);
  EXPECT_EQ(pushed->CurrentDatabaseManager(), &dbs.Own);
  EXPECT_FALSE(pushed->Aborted);
  EXPECT_TRUE(pushed->StatementResult);
  EXPECT_EQ(pushed->EvaluationState, esRun);
  EXPECT_EQ(pushed->CurException, nullptr);
  pushed->OnLogMessage(u"c");
  evaluator.PopContext(outer);
  EXPECT_EQ(evaluator.Context(), nullptr);
  // The owner's own context was never changed.
  EXPECT_EQ(own.CurrentDatabaseManager(), &dbs.Own);
  // The middle entry comes from the handler set in the nested copy; the last one shows that the
  // outer handler answers again after the pop.
  EXPECT_EQ(heard, (std::vector<std::string>{"own a", "inner b", "own c"}));
}

// A lent context is the context in force itself; work nested in it pushes
// and pops copies as before, and its PopContext gives it back unfreed with
// its caught exception let go (the sanitizers would see a freed member).
// AssignState takes every field of another context but the handlers.
TEST(EvaluatorContextTest, LentContextIsInForceItselfAndComesBack) {
  TTwoDatabases dbs;
  TZQBLocalExprEvaluator evaluator(1);
  std::vector<std::string> heard;
  struct TOwner {
    TZQBEvaluatorContext Context;
  } owner;
  owner.Context.SetDatabaseManager(&dbs.Own);
  owner.Context.OnLogMessage = [&](const std::u16string& M) { heard.push_back("lent " + U8(M)); };
  TZQBEvaluatorContext outerContext;
  // An ordinary push comes first, so that the lent context has something underneath to return to.
  // The address to compare with is that of the copy, hence the separate call to Context().
  TZQBEvaluatorContext* none = evaluator.PushContext(&outerContext);
  TZQBEvaluatorContext* outer = evaluator.Context();
  // The second round lends the same object again and so proves that the first PopContext left it
  // usable.
  for (int32_t round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    TZQBEvaluatorContext* previous = evaluator.PushLentContext(&owner.Context);
    EXPECT_EQ(previous, outer);
    // Unlike PushContext, lending makes no copy, so changes made while it is in force stay in the
    // owner's object.
    ASSERT_EQ(evaluator.Context(), &owner.Context);
    TZQBEvaluatorContext* lent = evaluator.PushContext(evaluator.Context());
    EXPECT_EQ(lent, &owner.Context);
    EXPECT_NE(evaluator.Context(), &owner.Context);
    // This changes the nested copy; the lent context must still have its own database as the
    // current one after the pop.
    evaluator.Context()->SetCurrentDatabaseManager(&dbs.Other);
    evaluator.PopContext(lent);
    ASSERT_EQ(evaluator.Context(), &owner.Context);
    EXPECT_EQ(owner.Context.CurrentDatabaseManager(), &dbs.Own);
    // The exception lives for one round. PopContext clears CurException on the lent context, so
    // nothing of it carries over into the next round.
    EZQBException caught(1011, u"caught");
    owner.Context.CurException = &caught;
    owner.Context.Aborted = true;
    evaluator.Context()->OnLogMessage(u"x");
    evaluator.PopContext(previous);
    EXPECT_EQ(evaluator.Context(), outer);
    EXPECT_EQ(owner.Context.CurException, nullptr);
    // Letting go of the exception is not a general reset: Aborted survives the pop, and the owner
    // has to clear it before lending the context again.
    EXPECT_TRUE(owner.Context.Aborted);
    owner.Context.Aborted = false;
  }
  evaluator.PopContext(none);
  EXPECT_EQ(evaluator.Context(), nullptr);
  EXPECT_EQ(heard, (std::vector<std::string>{"lent x", "lent x"}));

  TZQBEvaluatorContext from;
  from.SetDatabaseManager(&dbs.Own);
  // The current database is set after the own one and differs from it, so AssignState is seen to
  // carry both managers and not to derive one from the other.
  from.SetCurrentDatabaseManager(&dbs.Other);
  from.Aborted = true;
  from.StatementResult = true;
  from.EvaluationState = esStop;
  from.NotifyExceptions = true;
  EZQBException error(1011, u"kept");
  from.CurException = &error;
  from.RetryAfterException = true;
  from.LoadingUpdates = true;
  from.FoundErrors = true;
  from.OperationType = toDeleteRow;
  from.OnLogMessage = [&](const std::u16string&) { heard.push_back("from"); };
  TZQBEvaluatorContext to;
  // The target needs a handler of its own: after AssignState it must still be this one that
  // answers, not the one from the source.
  to.OnLogMessage = [&](const std::u16string&) { heard.push_back("to"); };
  to.AssignState(from);
  EXPECT_EQ(to.DatabaseManager(), &dbs.Own);
  EXPECT_EQ(to.CurrentDatabaseManager(), &dbs.Other);
  EXPECT_TRUE(to.Aborted && to.StatementResult && to.NotifyExceptions && to.RetryAfterException &&
              to.LoadingUpdates && to.FoundErrors);
  EXPECT_EQ(to.EvaluationState, esStop);
  EXPECT_EQ(to.OperationType, toDeleteRow);
  // The pointer is checked with an assertion because the next line reads through it.
  ASSERT_NE(to.CurException, nullptr);
  EXPECT_EQ(to.CurException->ErrorMsg(), u"kept");
  // The list still holds the two entries of the lending rounds, so it is emptied before the
  // handler is tried.
  heard.clear();
  to.OnLogMessage(u"");
  EXPECT_EQ(heard, (std::vector<std::string>{"to"}));
}

TEST(EvaluatorContextTest, CaughtExceptionOutlivesTheOriginal) {
  TZQBEvaluatorContext context;
  {
    // The block ends the life of the exception, so the code, line and column read below come from
    // what the context kept.
    EZQBException e(1011, u"An error occurred", 3, 7);
    context.CurException = &e;
  }
  ASSERT_NE(context.CurException, nullptr);
  EXPECT_EQ(context.CurException->ErrorCode(), 1011);
  EXPECT_EQ(context.CurException->ErrorLine(), 3);
  EXPECT_EQ(context.CurException->ErrorColumn(), 7);
  TZQBEvaluatorContext copy;
  // The copy is made before the source lets its exception go; the message must remain readable
  // through the copy alone.
  copy.Assign(context);
  context.CurException = nullptr;
  EXPECT_EQ(context.CurException, nullptr);
  ASSERT_NE(copy.CurException, nullptr);
  EXPECT_EQ(copy.CurException->ErrorMsg(), u"An error occurred");
}

TEST(EvaluatorContextTest, ResetCurrentDatabase) {
  TTwoDatabases dbs;
  TZQBEvaluatorContext context;
  context.SetDatabaseManager(&dbs.Own);
  // The own database: nothing is closed.
  context.ResetCurrentDatabase();
  EXPECT_TRUE(dbs.Own.Closes.empty());
  // Another database is closed (not forced) and the own one is current.
  context.SetCurrentDatabaseManager(&dbs.Other);
  context.ResetCurrentDatabase();
  // The list has one entry and it is false: closed once and without force.
  EXPECT_EQ(dbs.Other.Closes, std::vector<bool>{false});
  EXPECT_EQ(context.CurrentDatabaseManager(), &dbs.Own);
  // Also when closing fails.
  context.SetCurrentDatabaseManager(&dbs.Other);
  // The double now throws from Close. The context must already be back on its own database when
  // the exception arrives, so a failed close cannot leave the other one current.
  dbs.Other.FailClose = true;
  EXPECT_THROW(context.ResetCurrentDatabase(), EZQBException);
  EXPECT_EQ(context.CurrentDatabaseManager(), &dbs.Own);
  // Turned off again so that no later Close of this manager throws.
  dbs.Other.FailClose = false;
}

TEST(EvaluatorValueStackTest, PushAndPopAreReentrant) {
  TZQBLocalExprEvaluator evaluator(1);
  TZQBExprToken token;
  token.TokenType = ttVARIABLE;
  token.Name = u"v";
  token.SetDataType(ZQB_DT_INTEGER);
  evaluator.CreateTokenValue(&token);
  // The address is kept to show later that the very same value object returns, not one with an
  // equal number.
  TZQBValue* outer = token.Value.get();
  outer->SetAsInteger(1);
  // The value moves from the token to the stack and leaves the token empty, so that a nested run
  // can create one of its own. A recursive routine can thus use the same variable token at every
  // level.
  evaluator.PushTokenValue(&token);
  EXPECT_EQ(token.Value, nullptr);
  evaluator.CreateTokenValue(&token);
  token.Value->SetAsInteger(2);
  evaluator.PushTokenValue(&token);
  evaluator.CreateTokenValue(&token);
  // The third level starts as NULL and does not see the 2 saved just before.
  EXPECT_TRUE(token.Value->Null());
  // Values return in reverse order of saving: the first pop brings back 2, the second the original
  // 1.
  evaluator.PopTokenValue(&token);
  EXPECT_EQ(token.Value->AsInteger(), 2);
  evaluator.PopTokenValue(&token);
  EXPECT_EQ(token.Value.get(), outer);
  EXPECT_EQ(token.Value->AsInteger(), 1);
  // An empty stack leaves the value in place.
  EXPECT_EQ(evaluator.ValueStackCount(), 0);
  evaluator.PopTokenValue(&token);
  EXPECT_EQ(token.Value.get(), outer);
  // A value saved while the token had none comes back as none.
  token.Value.reset();
  // Having no value is saved as an entry too. Without it the pop would find an empty stack and
  // leave the newly created value on the token.
  evaluator.PushTokenValue(&token);
  evaluator.CreateTokenValue(&token);
  evaluator.PopTokenValue(&token);
  EXPECT_EQ(token.Value, nullptr);
  // Values still saved when the evaluator ends are freed with it.
  evaluator.CreateTokenValue(&token);
  // One entry is left on the stack on purpose, so the evaluator is destroyed while it still owns a
  // value.
  evaluator.PushTokenValue(&token);
  EXPECT_EQ(evaluator.ValueStackCount(), 1);
}

TEST(EvaluatorFactoryTest, CreateTokenValueNeverReplacesAValue) {
  TZQBLocalExprEvaluator evaluator(1);
  TZQBExprToken token;
  token.TokenType = ttVARIABLE;
  token.Name = u"v";
  // A plain contained value is not the class the factory picks for a variable, so the address
  // check would show a replacement even if the new value looked alike.
  auto* own = new TZQBContainedValue(1);
  token.Value.reset(own);
  evaluator.CreateTokenValue(&token);
  EXPECT_EQ(token.Value.get(), own);
}

TEST(EvaluatorFactoryTest, ValueClassByTokenType) {
  TZQBLocalExprEvaluator evaluator(1);
  // The reference kinds in the table need a source token: this declaration serves the variable and
  // select column references, and param serves the parameter reference.
  TZQBExprToken declared;
  declared.TokenType = ttVARIABLE;
  declared.Name = u"v";
  declared.SetDataType(ZQB_DT_INTEGER);
  TZQBExprToken param;
  param.TokenType = ttPARAM;
  param.TokenOperator = toINPUTOUTPUT;
  param.Name = u"p";
  param.SetDataType(ZQB_DT_INTEGER);
  struct TCase {
    TZQBTokenType Type;
    TZQBTokenOperator Operator;
    TZQBExprToken* Source;
    bool (*Is)(TZQBValue*);
  };
  // For function references the operator decides: COUNT is an aggregate and gets a reference
  // value, whereas ABS gets a value that holds its own result, as a constant does.
  const TCase cases[] = {
      {ttVARIABLE, toNONE, nullptr, [](TZQBValue* V) { return dynamic_cast<TZQBVariableValue*>(V) != nullptr; }},
      {ttVARIABLEREF, toNONE, &declared, [](TZQBValue* V) { return dynamic_cast<TZQBVariableReferenceValue*>(V) != nullptr; }},
      {ttPARAMREF, toNONE, &param, [](TZQBValue* V) { return dynamic_cast<TZQBRoutineParamReferenceValue*>(V) != nullptr; }},
      {ttROWVARIABLE, toNONE, nullptr, [](TZQBValue* V) { return dynamic_cast<TZQBRowVariableValue*>(V) != nullptr; }},
      {ttROWVALUE, toNONE, nullptr, [](TZQBValue* V) { return dynamic_cast<TZQBRowValueValue*>(V) != nullptr; }},
      {ttCOLUMNREF, toNONE, nullptr, [](TZQBValue* V) { return dynamic_cast<TZQBColumnReferenceValue*>(V) != nullptr; }},
      {ttSELECTCOLUMNREF, toNONE, &declared, [](TZQBValue* V) { return dynamic_cast<TZQBSelectColumnReferenceValue*>(V) != nullptr; }},
      {ttFUNCREF, toCOUNT, nullptr, [](TZQBValue* V) { return dynamic_cast<TZQBAggregateFunctionReferenceValue*>(V) != nullptr; }},
      {ttFUNCREF, toABS, nullptr, [](TZQBValue* V) { return dynamic_cast<TZQBReferenceValue*>(V) == nullptr; }},
      {ttCONST, toNONE, nullptr, [](TZQBValue* V) { return dynamic_cast<TZQBReferenceValue*>(V) == nullptr; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Type));
    TZQBExprToken token;
    token.TokenType = c.Type;
    token.TokenOperator = c.Operator;
    token.SourceToken = c.Source;
    // A constant's value is built from its text and type, so both must be set before the factory
    // is called.
    if (c.Type == ttCONST) {
      token.TokenConstant = u"3";
      token.SetDataType(ZQB_DT_INTEGER);
    }
    evaluator.CreateTokenValue(&token);
    ASSERT_NE(token.Value, nullptr);
    EXPECT_TRUE(c.Is(token.Value.get()));
  }
  // A parameter declaration: name, direction and type from its token; a
  // reference answers the direction of its parameter.
  evaluator.CreateTokenValue(&param);
  auto* value = dynamic_cast<TZQBParamValue*>(param.Value.get());
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->Name(), u"p");
  // The direction comes from the token's operator, INPUTOUTPUT here, translated into the parameter
  // constant.
  EXPECT_EQ(value->ParamType(), ZQB_PARAM_INPUT_OUTPUT);
  EXPECT_EQ(value->DataType(), ZQB_DT_INTEGER);
  TZQBExprToken reference;
  reference.TokenType = ttPARAMREF;
  reference.SourceToken = &param;
  evaluator.CreateTokenValue(&reference);
  EXPECT_EQ(static_cast<TZQBRoutineParamReferenceValue*>(reference.Value.get())->ParamType(),
            ZQB_PARAM_INPUT_OUTPUT);
  // Writing through the reference must reach the declared parameter: 5 goes in on one token and is
  // read from the value of the other.
  reference.Value->SetAsInteger(5);
  EXPECT_EQ(value->AsInteger(), 5);
}

// Parameters i of a routine take the call's arguments: fewer arguments make
// the rest NULL whatever their direction.
TEST(EvaluatorParamsTest, AssignInputAndOutputParams) {
  TZQBLocalExprEvaluator evaluator(1);
  TZQBExprToken arguments;
  // Two arguments face four parameters, so the last two parameters find no argument.
  for (int32_t i = 0; i < 2; ++i) {
    auto* argument = new TZQBExprToken();
    argument->TokenType = ttCONST;
    argument->TokenConstant = i == 0 ? u"12" : u"abc";
    argument->SetDataType(i == 0 ? ZQB_DT_INTEGER : ZQB_DT_CHAR);
    if (i == 1) argument->SetLength(3);
    arguments.AddArgument(argument);
  }
  // The arguments must have their values before they are handed to the parameters; this creates
  // them from the constants.
  evaluator.EvaluateArguments(&arguments);
  TZQBParamValues params(1);
  const int32_t types[] = {ZQB_PARAM_INPUT, ZQB_PARAM_INPUT_OUTPUT, ZQB_PARAM_OUTPUT,
                           ZQB_PARAM_INPUT};
  for (int32_t type : types) {
    TZQBParamValue* p = params.CreateNew();
    p->SetParamType(type);
    p->SetDataType(ZQB_DT_INTEGER);
    // Every parameter starts at 99, so one that is skipped by the assignment would show 99 instead
    // of NULL.
    p->SetAsInteger(99);
  }
  params.Params(1)->SetDataType(0);  // takes the argument's type
  evaluator.AssignInputParams(&arguments, &params);
  EXPECT_EQ(params.Params(0)->AsInteger(), 12);
  EXPECT_EQ(params.Params(1)->DataType(), ZQB_DT_CHAR);
  EXPECT_EQ(params.Params(1)->AsString(), u"abc");
  EXPECT_TRUE(params.Params(2)->Null());
  EXPECT_TRUE(params.Params(3)->Null());

  // Both parameters are changed, but just the INPUT_OUTPUT one may come back: the first argument
  // stays 12 and the second turns from abc into xyz.
  params.Params(0)->SetAsInteger(7);
  params.Params(1)->SetAsString(u"xyz");
  evaluator.AssignOutputParams(&arguments, &params);
  EXPECT_EQ(arguments.Argument(0)->Value->AsInteger(), 12);  // IN: left alone
  EXPECT_EQ(arguments.Argument(1)->Value->AsString(), u"xyz");
  for (int32_t i = 0; i < 2; ++i) {
    TZQBExprToken* argument = arguments.Argument(i);
    FreeTokenTree(argument);
  }
}

// An evaluator with handlers of its own for ABORT, IF and SET and for the
// CREATE kind 3.
class TDispatchEvaluator : public TZQBLocalExprEvaluator {
 public:
  // The control table is indexed by the distance from the first control operator. The casts turn
  // members of this class into the handler type of the base, which is valid as long as they are
  // called on a TDispatchEvaluator.
  TDispatchEvaluator() : TZQBLocalExprEvaluator(1) {
    FControlTable[toABORT - ZQB_FIRST_CONTROL] =
        static_cast<TZQBControlEvaluator>(&TDispatchEvaluator::Abort);
    FControlTable[toIF - ZQB_FIRST_CONTROL] =
        static_cast<TZQBControlEvaluator>(&TDispatchEvaluator::If);
    FControlTable[toSET - ZQB_FIRST_CONTROL] =
        static_cast<TZQBControlEvaluator>(&TDispatchEvaluator::Fail);
    // CREATE kinds count from 1 and table entries from 0, so kind 3 sits in entry 2.
    FCreateStatementsTable[2] = static_cast<TZQBStatementEvaluator>(&TDispatchEvaluator::Abort);
  }
  // Returning the token itself makes a handler that ran distinguishable from a statement that was
  // skipped, which answers nullptr.
  TZQBExprToken* Abort(TZQBExprToken* Token) {
    Ran.push_back(Token->TokenOperator);
    return Token;
  }
  TZQBExprToken* If(TZQBExprToken* Token) {
    Ran.push_back(Token->TokenOperator);
    // The handler announces the condition by evaluating it through the notifying call; the IF
    // token itself is not passed to it.
    EvaluateWithNotification(Token->Argument(0));
    return nullptr;
  }
  // It throws without adding to Ran, so a failed SET is visible through the exception and the
  // notifications.
  TZQBExprToken* Fail(TZQBExprToken*) { throw EZQBException(1000, u"failed"); }
  std::vector<TZQBTokenOperator> Ran;
};

TEST(EvaluatorDispatchTest, TablesHaveTheirShapes) {
  TZQBLocalExprEvaluator evaluator(1);
  EXPECT_EQ(evaluator.ControlTable().size(), 35u);
  EXPECT_EQ(evaluator.StatementsTable().size(), 37u);
  EXPECT_EQ(evaluator.CreateStatementsTable().size(), 25u);
  EXPECT_EQ(evaluator.SetStatementsTable().size(), 25u);
  // The DDL verbs forward; SELECT, INSERT, UPDATE, DELETE, GRANT and REVOKE
  // have no entry.
  for (TZQBTokenOperator op : {toALTER, toCREATE, toDISABLE, toDROP, toENABLE, toRENAME, toRESET,
                               toSETDYN})
    EXPECT_NE(evaluator.StatementHandler(op), nullptr);
  for (TZQBTokenOperator op : {toSELECT, toINSERT, toUPDATE, toDELETE, toGRANT, toREVOKE})
    EXPECT_EQ(evaluator.StatementHandler(op), nullptr);
  // An operator without a handler answers nullptr here and does not raise, so a caller has to test
  // the result before using it.
  EXPECT_EQ(evaluator.ControlHandler(toDECLARE), nullptr);
  EXPECT_EQ(evaluator.ControlHandler(toRETURN), nullptr);
  EXPECT_EQ(evaluator.ControlHandler(toADD), nullptr);
}

TEST(EvaluatorDispatchTest, NotificationsAndStop) {
  TDispatchEvaluator evaluator;
  std::vector<std::string> seen;
  TZQBEvaluatorContext context;
  // The hook is set before the push because the evaluator calls the one in its copy. A non-null
  // exception marks the second announcement of a failed statement.
  context.OnNotification = [&](TZQBExprToken* T, const std::exception* E) {
    seen.push_back(std::to_string(T->TokenOperator) + (E != nullptr ? " failed" : ""));
  };
  TZQBEvaluatorContext* previous = evaluator.PushContext(&context);
  TZQBExprToken abort;
  abort.TokenType = ttCONTROL;
  abort.TokenOperator = toABORT;
  EXPECT_EQ(evaluator.ExecuteControlStatement(&abort), &abort);
  // IF is not announced; its condition is.
  TZQBExprToken ifToken;
  ifToken.TokenType = ttCONTROL;
  ifToken.TokenOperator = toIF;
  auto* condition = new TZQBExprToken();
  condition->TokenType = ttCONST;
  condition->TokenConstant = u"TRUE";
  condition->SetDataType(ZQB_DT_BOOLEAN);
  ifToken.AddArgument(condition);
  EXPECT_EQ(evaluator.ExecuteControlStatement(&ifToken), nullptr);
  // A failing statement is announced again with its exception, which passes.
  TZQBExprToken set;
  set.TokenType = ttCONTROL;
  set.TokenOperator = toSET;
  EXPECT_THROW(evaluator.ExecuteControlStatement(&set), EZQBException);
  // Four entries: the ABORT, the condition of the IF (a constant whose operator is NONE), the SET
  // before it runs and the SET again with its exception. IF has no entry.
  EXPECT_EQ(seen, (std::vector<std::string>{std::to_string(toABORT), std::to_string(toNONE),
                                            std::to_string(toSET),
                                            std::to_string(toSET) + " failed"}));
  // A stop asked for in the hook skips the statement without an error.
  seen.clear();
  // Ran still holds ABORT and IF from the statements above and must be empty for the check that
  // nothing ran.
  evaluator.Ran.clear();
  // The hook is replaced on the context in force; changing the test's own context would have no
  // effect after the push.
  evaluator.Context()->OnNotification = [&](TZQBExprToken*, const std::exception*) {
    evaluator.Context()->EvaluationState = esStop;
  };
  EXPECT_EQ(evaluator.ExecuteControlStatement(&abort), nullptr);
  EXPECT_TRUE(evaluator.Ran.empty());
  evaluator.PopContext(previous);
  // The condition was allocated by hand and ifToken is on the stack, so the condition is freed
  // alone and then dropped from the argument list.
  FreeTokenTree(condition);
  ifToken.SetNumArguments(0);
}

// The debugger's stop request comes from another thread while the hook
// holds the evaluating thread before a statement: the statement is skipped
// and the evaluation ends without an error.
TEST(EvaluatorDispatchTest, AStopFromAnotherThreadWhileTheHookBlocks) {
  TDispatchEvaluator evaluator;
  std::atomic<bool> inHook{false};
  std::atomic<bool> released{false};
  TZQBEvaluatorContext context;
  // The hook reports that it was reached and then waits, which holds the worker between the
  // announcement and the handler.
  context.OnNotification = [&](TZQBExprToken*, const std::exception*) {
    inHook = true;
    zqbtest::WaitUntil([&] { return released.load(); });
  };
  TZQBEvaluatorContext* previous = evaluator.PushContext(&context);
  TZQBExprToken abort;
  abort.TokenType = ttCONTROL;
  abort.TokenOperator = toABORT;
  // The answer starts as the token, so a nullptr afterwards can only have come from the call.
  TZQBExprToken* answer = &abort;
  bool failed = false;
  std::thread worker([&] {
    // An exception leaving the thread's function would end the whole process, so it is turned into
    // a flag.
    try {
      answer = evaluator.ExecuteControlStatement(&abort);
    } catch (...) {
      failed = true;
    }
  });
  // The order matters: wait until the worker is inside the hook, write the state, then release.
  // The state is written before the atomic flag is set and read after the worker has seen it, so
  // the two threads do not race for it.
  ASSERT_TRUE(zqbtest::WaitUntil([&] { return inHook.load(); }));
  evaluator.Context()->EvaluationState = esStop;
  released = true;
  // Answer, failed and Ran belong to the worker until it has been joined.
  worker.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(answer, nullptr);
  EXPECT_TRUE(evaluator.Ran.empty());
  evaluator.PopContext(previous);
}

TEST(EvaluatorDispatchTest, InitializeGivesDynamicParameterReferencesTheirValues) {
  TZQBLocalExprEvaluator evaluator(1);
  TZQBExprToken param;
  param.TokenType = ttDYNPARAM;
  param.Name = u"p";
  param.SetDataType(ZQB_DT_INTEGER);
  TZQBExprToken list;
  auto* ref = new TZQBExprToken();
  ref->TokenType = ttDYNPARAMREF;
  ref->SourceToken = &param;
  list.AddArgument(ref);
  // The list holds the reference but not the parameter, which is reached through SourceToken;
  // initialising the list must give values to both.
  evaluator.Initialize(&list);
  ASSERT_NE(ref->Value, nullptr);
  ASSERT_NE(param.Value, nullptr);
  EXPECT_EQ(ref->Value->DataType(), ZQB_DT_INTEGER);
  // The statement manager refreshes a reference's type before an execution.
  param.Value->SetDataType(ZQB_DT_BIGINT);
  // The reference takes the parameter's present type with this call, here BigInt instead of the
  // Integer it was initialised with.
  static_cast<TZQBDynamicParamReferenceValue*>(ref->Value.get())->UpdateTypeInformation();
  EXPECT_EQ(ref->Value->DataType(), ZQB_DT_BIGINT);
  // USE runs at once while initialising; outside any database it has
  // nothing to switch.
  TZQBExprToken use;
  use.TokenType = ttCONTROL;
  use.TokenOperator = toUSEDB;
  EXPECT_NO_THROW(evaluator.Initialize(&use));
  evaluator.Reset(&list);
  FreeTokenTree(ref);
  list.SetNumArguments(0);
}

TEST(EvaluatorDispatchTest, DDLStatementsGoToTheirKindsEntry) {
  TDispatchEvaluator evaluator;
  TZQBExprToken create;
  create.TokenType = ttDYNSTATEMENT;
  create.TokenOperator = toCREATE;
  // For a CREATE the TokenID is the kind of object and selects the entry in the create table,
  // where kind 3 leads to the handler set in the constructor.
  create.TokenID = 3;
  EXPECT_EQ(evaluator.ExecuteStatement(&create), &create);
  EXPECT_EQ(evaluator.Ran, std::vector<TZQBTokenOperator>{toCREATE});
  // A kind without a handler (2: no statement uses it) and a kind outside
  // 1..25 raise.
  create.TokenID = 2;
  // The two failures have different types: a kind within the table but without a handler is a
  // logic_error, a kind past its end an EZQBPlainException.
  EXPECT_THROW(evaluator.ExecuteStatement(&create), std::logic_error);
  create.TokenID = 26;
  EXPECT_THROW(evaluator.ExecuteStatement(&create), EZQBPlainException);
}

// A cached bitmap stays valid while the parameters inside the condition
// keep their values.
TEST(EvaluatorParamsChangedTest, ParamsChangedAndForce) {
  TZQBLocalExprEvaluator evaluator(1);
  // The parameter stays outside the condition's tree, which owns the reference and the constant.
  // It is declared first and so outlives the condition that points to it.
  TZQBExprToken param;
  param.TokenType = ttDYNPARAM;
  param.SetDataType(ZQB_DT_INTEGER);
  auto* ref = new TZQBExprToken();
  ref->TokenType = ttDYNPARAMREF;
  ref->SourceToken = &param;
  auto* other = new TZQBExprToken();
  other->TokenType = ttCONST;
  other->TokenConstant = u"1";
  other->SetDataType(ZQB_DT_INTEGER);
  TZQBTokenPtr condition(CreateBooleanBinaryToken(toEQ, ref, other));
  // No value yet: changed.
  EXPECT_TRUE(evaluator.ParamsChanged(condition.get(), false));
  evaluator.Initialize(condition.get());
  param.Value->SetAsInteger(5);
  // There is no earlier copy to compare 5 with, so this counts as a change; the same call keeps a
  // copy, which the next question is measured against.
  EXPECT_TRUE(evaluator.ParamsChanged(condition.get(), false));
  // A bitmap is made so there is something to keep or lose: it survives the answer unchanged and
  // is dropped as soon as the value turns from 5 to 6.
  condition->CheckBitmap();
  EXPECT_FALSE(evaluator.ParamsChanged(condition.get(), false));
  EXPECT_NE(condition->Bitmap(), nullptr);
  param.Value->SetAsInteger(6);
  EXPECT_TRUE(evaluator.ParamsChanged(condition.get(), false));
  EXPECT_EQ(condition->Bitmap(), nullptr);
  // The value is still 6, so nothing but the force flag can explain why the new bitmap disappears.
  condition->CheckBitmap();
  evaluator.CheckParamsChanged(condition.get(), true);
  EXPECT_EQ(condition->Bitmap(), nullptr);
  // A missing condition is accepted and does nothing, even with force.
  evaluator.CheckParamsChanged(nullptr, true);
  evaluator.Reset(condition.get());
}

// A join's outer value changes with every outer row; the copy its bitmap was
// made for is taken over in place when the new value has its description.
// Every step must tell a change (and only a change) whatever the copy held
// before: a longer or shorter text, another case, the empty text, NULL.
TEST(EvaluatorParamsChangedTest, KeptCopyFollowsEveryChange) {
  TZQBLocalExprEvaluator evaluator(1);
  TZQBExprToken param;
  param.TokenType = ttDYNPARAM;
  param.SetDataType(ZQB_DT_CHAR);
  param.SetSubType(ZQB_ST_VARIABLE);
  // Twenty characters leave room for the longest text of the steps, which has 16.
  param.SetLength(20);
  auto* ref = new TZQBExprToken();
  ref->TokenType = ttDYNPARAMREF;
  ref->SourceToken = &param;
  auto* other = new TZQBExprToken();
  other->TokenType = ttCONST;
  other->TokenConstant = u"x";
  other->SetDataType(ZQB_DT_CHAR);
  TZQBTokenPtr condition(CreateBooleanBinaryToken(toEQ, ref, other));
  evaluator.Initialize(condition.get());
  ASSERT_NE(param.Value, nullptr);

  struct TStep {
    const char16_t* Text;  // nullptr: NULL
    bool Changed;
  };
  // Changed compares each text with that of the step before, so the order of the rows matters. The
  // first is a change because no copy exists yet. The two long texts differ in their last
  // character alone, so the comparison must reach the end, and going from the empty text to NULL
  // is a change as well.
  const TStep steps[] = {
      {u"ab", true},   {u"ab", false},  {u"AB", true},    {u"abc", true},  {u"abd", true},
      {u"ab", true},   {u"", true},     {u"", false},     {nullptr, true}, {nullptr, false},
      {u"ab", true},   {u"abcdefghijklmnop", true},       {u"abcdefghijklmnoq", true},
      {u"b", true},    {u"b", false},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const TStep& step = steps[i];
    if (step.Text != nullptr)
      param.Value->SetAsString(step.Text);
    else
      param.Value->SetNull(true);
    // A bitmap is made before every question, so that its presence afterwards tells whether the
    // answer dropped it.
    condition->CheckBitmap();
    EXPECT_EQ(evaluator.ParamsChanged(condition.get(), false), step.Changed) << "step " << i;
    EXPECT_EQ(condition->Bitmap() != nullptr, !step.Changed) << "step " << i;
    // The copy now holds the value: asked again at once, nothing changed.
    condition->CheckBitmap();
    // Asking again without a new value must say no. If the copy had been updated in part, for
    // instance with the tail of a longer text left over, this would report a change.
    EXPECT_FALSE(evaluator.ParamsChanged(condition.get(), false)) << "step " << i;
    ASSERT_NE(ref->BitmapValue, nullptr);
    // The copy hangs on the reference token inside the condition, not on the parameter. Its NULL
    // state is checked on its own, since a text is read from it just for the steps that have one.
    EXPECT_EQ(ref->BitmapValue->GetNull(), step.Text == nullptr) << "step " << i;
    if (step.Text != nullptr) {
      std::u16string kept;
      ref->BitmapValue->GetString(kept);
      EXPECT_EQ(kept, step.Text) << "step " << i;
    }
  }
  evaluator.Reset(condition.get());
}

}  // namespace
