// Local statement and procedure managers (zqbstmtmgrs.h).
#include "engine/local/execution/zqbstmtmgrs.h"

#include <exception>
#include <new>
#include <vector>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogroutines.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbprivileges.h"
#include "engine/catalog/zqbcursor.h"
#include "engine/foundation/zqberror.h"
#include "engine/local/cursors/zqbcursorvalue.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/evaluator/zqbtokenvalues.h"
#include "engine/local/execution/zqbdmlmgrs.h"
#include "engine/local/execution/zqbnamedresult.h"
#include "engine/local/execution/zqbquerymgr.h"
#include "engine/local/execution/zqbroutinevalues.h"
#include "engine/local/tables/zqbcatalogmgr.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/local/tables/zqbviewmgr.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbloggedstmts.h"
#include "engine/sql/zqbeval.h"
#include "engine/sql/zqbparser.h"
#include "engine/values/zqbparams.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZQB_MANAGER_SPARE_POISON 1
#endif
#endif
#if !defined(ZQB_MANAGER_SPARE_POISON) && defined(__SANITIZE_ADDRESS__)
#define ZQB_MANAGER_SPARE_POISON 1
#endif
#ifdef ZQB_MANAGER_SPARE_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace {

// DDL object kind of a table.
constexpr int32_t kTableObjectKind = 10;

// The memory of the thread's last freed manager of each kind, for its next
// one: a manager is a large block, and a fresh large block makes the
// allocator first sweep up every small block freed since (each one-shot
// statement would pay that sweep for its manager).
template <typename T>
struct TManagerSpare {
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  void* Block = nullptr;
  TManagerSpare() = default;
  TManagerSpare(const TManagerSpare&) = delete;
  TManagerSpare& operator=(const TManagerSpare&) = delete;
  ~TManagerSpare() {
    Release(Take());
    Ended() = true;
  }
  // Whether the thread's spare is gone (a manager freed later in the
  // thread's end, by another thread-local's destructor, is freed at once).
  static bool& Ended() {
    thread_local bool ended = false;
    return ended;
  }

  // The kept block (nil when none), usable again.
  void* Take() {
    void* block = Block;
    Block = nullptr;
#ifdef ZQB_MANAGER_SPARE_POISON
    if (block != nullptr) ASAN_UNPOISON_MEMORY_REGION(block, sizeof(T));
#endif
    return block;
  }
  // Keeps Block when none is kept, else frees it. A kept block is poisoned
  // under the address sanitizer: a freed manager's reader is still caught.
  void Keep(void* ABlock) {
    if (Block != nullptr) {
      Release(ABlock);
      return;
    }
    Block = ABlock;
#ifdef ZQB_MANAGER_SPARE_POISON
    ASAN_POISON_MEMORY_REGION(Block, sizeof(T));
#endif
  }
  static void Release(void* ABlock) {
    if (ABlock != nullptr) ::operator delete(ABlock);
  }
};

template <typename T>
TManagerSpare<T>& ManagerSpare() {
  thread_local TManagerSpare<T> spare;
  return spare;
}

template <typename T>
void FreeManager(T* Manager) {
  if (Manager == nullptr) return;
  Manager->~T();
  if (TManagerSpare<T>::Ended())
    TManagerSpare<T>::Release(Manager);
  else
    ManagerSpare<T>().Keep(Manager);
}

template <typename T, typename... TArgs>
TZQBManagerOwner<T> MakeManager(TArgs&&... Args) {
  void* block = TManagerSpare<T>::Ended() ? nullptr : ManagerSpare<T>().Take();
  if (block == nullptr) block = ::operator new(sizeof(T));
  T* manager;
  try {
    manager = ::new (block) T(std::forward<TArgs>(Args)...);
  } catch (...) {
    if (TManagerSpare<T>::Ended())
      TManagerSpare<T>::Release(block);
    else
      ManagerSpare<T>().Keep(block);
    throw;
  }
  return TZQBManagerOwner<T>(manager, &FreeManager<T>);
}

bool IsDMLStatement(const TZQBExprToken* Token) {
  return Token != nullptr && Token->TokenType == ttDYNSTATEMENT &&
         (Token->TokenOperator == toINSERT || Token->TokenOperator == toUPDATE ||
          Token->TokenOperator == toDELETE);
}

// Pushes a context on the evaluator and pops it at the end of the scope.
class TContextScope {
 public:
  TContextScope(TZQBLocalExprEvaluator& Evaluator, const TZQBEvaluatorContext* Context)
      : FEvaluator(Evaluator), FPrevious(Evaluator.PushContext(Context)) {}
  ~TContextScope() { FEvaluator.PopContext(FPrevious); }
  TContextScope(const TContextScope&) = delete;
  TContextScope& operator=(const TContextScope&) = delete;

 private:
  TZQBLocalExprEvaluator& FEvaluator;
  TZQBEvaluatorContext* FPrevious;
};

// A statement's context for the length of the scope: its run context lent
// to the evaluator (Lent, with its owner's flag set meanwhile), or, when
// that is lent already, a copy of Template as TContextScope pushes it.
class TRunContextScope {
 public:
  TRunContextScope(TZQBLocalExprEvaluator& Evaluator, const TZQBEvaluatorContext* Template,
                   TZQBEvaluatorContext* Lent, bool& LentFlag)
      : FEvaluator(Evaluator),
        FLentFlag(Lent != nullptr ? &LentFlag : nullptr),
        FPrevious(Lent != nullptr ? Evaluator.PushLentContext(Lent) : Evaluator.PushContext(Template)) {
    if (FLentFlag != nullptr) *FLentFlag = true;
  }
  ~TRunContextScope() {
    FEvaluator.PopContext(FPrevious);
    if (FLentFlag != nullptr) *FLentFlag = false;
  }
  TRunContextScope(const TRunContextScope&) = delete;
  TRunContextScope& operator=(const TRunContextScope&) = delete;

 private:
  TZQBLocalExprEvaluator& FEvaluator;
  bool* FLentFlag;
  TZQBEvaluatorContext* FPrevious;
};

// A detached copy of a parameter: type, length, scale, collation and value.
std::unique_ptr<TZQBParamValue> CopyParam(int32_t CharacterSet, TZQBValue* Source) {
  auto copy = std::make_unique<TZQBParamValue>(CharacterSet);
  copy->SetDataType(Source->DataType());
  copy->SetSubType(Source->SubType());
  copy->SetLength(Source->Length());
  copy->SetScale(Source->Scale());
  copy->SetCollation(Source->Collation());
  copy->Assign(Source);
  return copy;
}

}  // namespace

// Makes a context for Database whose progress, status and log messages go
// to the session.
std::unique_ptr<TZQBEvaluatorContext> ZQBCreateSessionContext(TZQBLocalDatabaseManager* Database) {
  auto context = std::make_unique<TZQBEvaluatorContext>();
  context->SetDatabaseManager(Database);
  TZQBLocalDatabaseSession* session = Database->SessionManager();
  context->OnProgress = [session](int32_t PercentDone, bool& Continue) {
    Continue = session->SetProgress(PercentDone);
  };
  context->OnStatusMessage = [session](const std::u16string& Message, bool UserStatus) {
    if (UserStatus)
      session->UserStatusMessage(Message);
    else
      session->StatusMessage(Message);
  };
  context->OnLogMessage = [session](const std::u16string& Message) { session->LogMessage(Message); };
  return context;
}


// ---- TZQBDatabaseStatement ----------------------------------------------------------------

TZQBDatabaseStatement::TZQBDatabaseStatement(TZQBCatalog* CatalogToUse,
                                             TZQBUser* EffectiveUserToUse)
    : TZQBCatalogStatement(nullptr) {
  SetCatalog(CatalogToUse);
  SetEffectiveUser(EffectiveUserToUse);
}

// The tree goes back through ReleaseToken while the statement is whole.
TZQBDatabaseStatement::~TZQBDatabaseStatement() { Clear(); }

TZQBTokenPtr TZQBDatabaseStatement::Parse() {
  RestoreCatalog();
  TZQBExprParser* parser = ParserToUse();
  if (parser == nullptr) return nullptr;
  parser->Initialize(this);
  return parser->ParseStatement(TZQBParseOptions{poAllowParameters, poAllowQueries,
                                                 poAllowDatabaseQualifier, poAllowSchemaQualifier,
                                                 poAllowTableQualifier, poAllowInto});
}

// New text drops the old tree; no owner is marked changed.
void TZQBDatabaseStatement::ExpressionChanged() { SetCompiled(false); }

// ---- TZQBLocalStatementManager ------------------------------------------------------------

TZQBLocalStatementManager::TZQBLocalStatementManager(TZQBLocalDatabaseManager* DatabaseManagerToUse)
    : FDatabaseManager(DatabaseManagerToUse) {
  ZQBRegisterCursorValues();
  ZQBRegisterNamedResultRunner();
  ZQBRegisterRoutineValues();
  FStatement = std::make_unique<TZQBDatabaseStatement>(FDatabaseManager->Catalog(),
                                                       Session().CurrentUser());
  FStatementTypeName = FStatement->TypeName();
  FContext = ZQBCreateSessionContext(FDatabaseManager);
}

TZQBLocalStatementManager::~TZQBLocalStatementManager() {
  try {
    ResetStatement();
    FDeleteManager.reset();
    FUpdateManager.reset();
    FInsertManager.reset();
    FQueryManager.reset();
    FStatement.reset();
    FContext.reset();
  } catch (const std::exception& E) {
    try {
      Session().LogException(E, ZQBFreeStatementFunctionCode);
    } catch (...) {
    }
  }
}

TZQBLocalDatabaseSession& TZQBLocalStatementManager::Session() const {
  return *FDatabaseManager->SessionManager();
}

TZQBLocalExprEvaluator& TZQBLocalStatementManager::LocalEvaluator() const {
  return static_cast<TZQBLocalExprEvaluator&>(Session().Evaluator());
}

TZQBExprToken* TZQBLocalStatementManager::StatementToken() const {
  return FStatement != nullptr ? FStatement->Tokens() : nullptr;
}

TZQBExprToken* TZQBLocalStatementManager::QueryParams(TZQBExprToken* QueryToken) {
  return ZQBArg(QueryToken, 0);
}

TZQBExprToken* TZQBLocalStatementManager::StatementParams() const {
  TZQBExprToken* root = StatementToken();
  if (root == nullptr) return nullptr;
  if (root->TokenType == ttQUERY) return QueryParams(root);
  if (IsDMLStatement(root)) return ZQBArg(ZQBArg(root, 0), 0);
  if (root->TokenType == ttDYNSTATEMENT && root->TokenOperator == toCREATE &&
      root->TokenID == kTableObjectKind) {
    TZQBExprToken* query = ZQBArg(ZQBArg(root, 1), 0);
    if (query != nullptr && query->TokenType == ttQUERY) return QueryParams(query);
  }
  return nullptr;
}

bool TZQBLocalStatementManager::IsQuery() const {
  TZQBExprToken* root = StatementToken();
  return root != nullptr && root->TokenType == ttQUERY;
}

bool TZQBLocalStatementManager::IsDML() const { return IsQuery() || IsDMLStatement(StatementToken()); }

TZQBParamValuesOwner TZQBLocalStatementManager::CreateParamValues() {
  return TZQBParamValuesOwner(new TZQBReferencedParamValues(FDatabaseManager->CharacterSet()),
                              [](TZQBParamValues* Values) { delete Values; });
}

void TZQBLocalStatementManager::Prepare(const std::u16string& StatementToPrepare) {
  FExecutionTokensValid = false;
  FStatement->SetExpression(StatementToPrepare);
  TZQBCatalogManager& catalog = *FDatabaseManager->CatalogManager();
  catalog.BeginRead();
  try {
    try {
      FStatement->Compile();
      {
        TRunContextScope scope(LocalEvaluator(), FContext.get(), LendRunContext(), FRunContextLent);
        TZQBExprToken* root = StatementToken();
        TZQBLocalExprEvaluator* evaluator = &LocalEvaluator();
        CollectParams(StatementParams());
        // Preparing opens the statement's sources, and a view among them
        // runs its query now: that work reports progress like an
        // execution, and a stop during it leaves the statement unprepared
        // (a view cut short would give the statement wrong rows later).
        TZQBLocalDatabaseSession& session = Session();
        session.StartProgress();
        try {
          if (root != nullptr && root->TokenType == ttQUERY) {
            FQueryManager = MakeManager<TZQBQueryManager>(evaluator, root);
            FQueryManager->Prepare();
          } else if (IsDMLStatement(root)) {
            switch (root->TokenOperator) {
              case toINSERT:
                FInsertManager = MakeManager<TZQBInsertManager>(evaluator, root);
                FInsertManager->Prepare();
                break;
              case toUPDATE:
                FUpdateManager = MakeManager<TZQBUpdateManager>(evaluator, root);
                FUpdateManager->Prepare();
                break;
              default:
                FDeleteManager = MakeManager<TZQBDeleteManager>(evaluator, root);
                FDeleteManager->Prepare();
                break;
            }
          }
        } catch (...) {
          ZQBQuietly([&] { session.EndProgress(); });
          throw;
        }
        const bool stopped = session.ProgressStopped();
        session.EndProgress();
        if (stopped) RaiseAbortException(u"The statement was stopped while it was prepared");
      }
    } catch (...) {
      try {
        FStatement->Unlock();
      } catch (...) {
      }
      throw;
    }
    FStatement->Unlock();
  } catch (...) {
    try {
      catalog.EndRead();
    } catch (...) {
    }
    throw;
  }
  catalog.EndRead();
}

void TZQBLocalStatementManager::CollectParams(TZQBExprToken* ParamsToken) {
  TZQBParamValues* params = ParamValues();
  params->DeleteAll();
  for (int32_t i = 0; ParamsToken != nullptr && i < ParamsToken->NumArguments(); ++i) {
    TZQBExprToken* param = ParamsToken->Argument(i);
    if (param == nullptr) continue;
    LocalEvaluator().Evaluate(param);
    params->Add(param->Value.get());
  }
}

namespace {

// What InitializeStatementValues does at one token.
void InitializeExecutionValue(TZQBExprToken* Token) {
  TZQBValue* value = Token->Value.get();
  if (value == nullptr) return;
  // A prepared statement meets the same value objects at every execution.
  thread_local TZQBValueCast<TZQBDynamicParamReferenceValue> parameterCast;
  thread_local TZQBValueCast<TZQBCursorValue> cursorCast;
  switch (Token->TokenType) {
    case ttDYNPARAMREF:
      if (auto* reference = parameterCast(value)) reference->UpdateTypeInformation();
      break;
    case ttFUNCREF:
      if (Token->TokenOperator == toRUNSUM) value->Clear();
      break;
    case ttTABLEREF:
      if (auto* cursor = cursorCast(value)) cursor->Initialize();
      break;
    case ttQUERY:
      // A sub-query that runs once per execution runs again.
      if (auto* query = dynamic_cast<TZQBViewQueryValue*>(value)) query->Initialize();
      break;
    default:
      break;
  }
}

// An IN list of constants and parameters is sorted once, when it is first
// evaluated, and then searched; a parameter that changed since would leave
// the list in its old order. The list is dropped so that the next
// evaluation builds it from the current values.
void ResetParameterDependent(TZQBExprToken* Token) {
  if (Token->TokenType != ttEXTBINARY || (Token->TokenOperator != toIN && Token->TokenOperator != toNOTIN))
    return;
  if (dynamic_cast<TZQBInContainedValue*>(Token->Value.get()) == nullptr) return;
  for (int32_t i = 1; i < Token->NumArguments(); ++i) {
    const TZQBExprToken* element = Token->Argument(i);
    if (element != nullptr && element->TokenType == ttDYNPARAMREF) {
      Token->Value.reset();
      Token->EvalState.reset();
      return;
    }
  }
}

}  // namespace

void TZQBLocalStatementManager::InitializeStatementValues(TZQBExprToken* Token) {
  if (Token == nullptr) return;
  InitializeStatementValues(Token->LeftToken());
  InitializeStatementValues(Token->RightToken());
  for (int32_t i = 0; i < Token->NumArguments(); ++i) InitializeStatementValues(Token->Argument(i));
  InitializeExecutionValue(Token);
}

void TZQBLocalStatementManager::ResetStatementValues(TZQBExprToken* Token) {
  if (Token == nullptr) return;
  // A derived table's query lets go first: the cursors it handed out take
  // the rows of the sub-queries of their conditions, which the sub-query
  // values below still hold (reset, a sub-query would run again, outside
  // the statement's context).
  if (Token->TokenType == ttTABLEREF)
    if (auto* cursor = dynamic_cast<TZQBCursorValue*>(Token->Value.get())) cursor->Reset();
  ResetStatementValues(Token->LeftToken());
  ResetStatementValues(Token->RightToken());
  for (int32_t i = 0; i < Token->NumArguments(); ++i) ResetStatementValues(Token->Argument(i));
  // A sub-query's manager lets go of its tokens while the values below it
  // still exist.
  if (Token->TokenType == ttQUERY)
    if (auto* query = dynamic_cast<TZQBViewQueryValue*>(Token->Value.get())) query->Reset();
}

void TZQBLocalStatementManager::ResetParameterDependents(TZQBExprToken* Token) {
  if (Token == nullptr) return;
  ResetParameterDependents(Token->LeftToken());
  ResetParameterDependents(Token->RightToken());
  for (int32_t i = 0; i < Token->NumArguments(); ++i) ResetParameterDependents(Token->Argument(i));
  ResetParameterDependent(Token);
}

void TZQBLocalStatementManager::ClearExecutionValues() {
  FExecutionInLists.clear();
  FExecutionValues.clear();
  FExecutionSubQueries.clear();
}

void TZQBLocalStatementManager::CollectExecutionValues(TZQBExprToken* Token, const TZQBExprToken* Root) {
  // Every token either walk above acts on, in their order. An IN list only
  // has its dependents reset; the other kinds only have their values
  // prepared (the two walks act on tokens of no common kind, so each list
  // keeps the order of its walk).
  if (Token == nullptr) return;
  CollectExecutionValues(Token->LeftToken(), Root);
  CollectExecutionValues(Token->RightToken(), Root);
  for (int32_t i = 0; i < Token->NumArguments(); ++i) CollectExecutionValues(Token->Argument(i), Root);
  switch (Token->TokenType) {
    case ttEXTBINARY:
      if (Token->TokenOperator == toIN || Token->TokenOperator == toNOTIN) FExecutionInLists.push_back(Token);
      return;
    case ttFUNCREF:
      if (Token->TokenOperator != toRUNSUM) return;
      break;
    case ttDYNPARAMREF:
    case ttTABLEREF:
      break;
    case ttQUERY:
      if (Token != Root) FExecutionSubQueries.push_back(Token);
      break;
    default:
      return;
  }
  TExecutionValue entry;
  entry.Token = Token;
  FExecutionValues.push_back(entry);
}

namespace {

// InitializeExecutionValue for a collected token: the class search is made
// again only for a value object other than the last one, or of another
// class (an object made at the address of a freed one).
void InitializeCollectedValue(TZQBExprToken* Token, TZQBValue*& Last, const std::type_info*& LastType,
                              void*& Target) {
  TZQBValue* value = Token->Value.get();
  if (value == nullptr) return;
  const std::type_info* type = &typeid(*value);
  if (value != Last || type != LastType) {
    Last = value;
    LastType = type;
    switch (Token->TokenType) {
      case ttDYNPARAMREF:
        Target = dynamic_cast<TZQBDynamicParamReferenceValue*>(value);
        break;
      case ttTABLEREF:
        Target = dynamic_cast<TZQBCursorValue*>(value);
        break;
      case ttQUERY:
        Target = dynamic_cast<TZQBViewQueryValue*>(value);
        break;
      default:
        Target = nullptr;
        break;
    }
  }
  switch (Token->TokenType) {
    case ttDYNPARAMREF:
      if (Target != nullptr) static_cast<TZQBDynamicParamReferenceValue*>(Target)->UpdateTypeInformation();
      break;
    case ttFUNCREF:
      value->Clear();
      break;
    case ttTABLEREF:
      if (Target != nullptr) static_cast<TZQBCursorValue*>(Target)->Initialize();
      break;
    case ttQUERY:
      // A sub-query that runs once per execution runs again.
      if (Target != nullptr) static_cast<TZQBViewQueryValue*>(Target)->Initialize();
      break;
    default:
      break;
  }
}

}  // namespace

void TZQBLocalStatementManager::PrepareExecutionValues(TZQBExprToken* Root) {
  const TZQBInsertManager* insert = FInsertManager.get();
  if (!FExecutionTokensValid) {
    ClearExecutionValues();
    // An INSERT of VALUES, an UPDATE and a DELETE leave the shape of their
    // trees as they are (their conditions become filters on their tokens,
    // nothing is moved): the tokens concerned are collected once. An INSERT
    // from a query and anything else walk their trees.
    // A query's executions move its conditions between its tables and its
    // WHERE and back, which leaves the set of its tokens as it is: a query
    // without sub-queries or derived tables collects them once too.
    const bool query = FQueryManager != nullptr && Root != nullptr && Root->TokenType == ttQUERY;
    FExecutionWalksTree = query                ? false
                          : insert != nullptr ? insert->QueryManager() != nullptr
                                              : FUpdateManager == nullptr && FDeleteManager == nullptr;
    if (!FExecutionWalksTree) {
      FExecutionValues.reserve(8);
      CollectExecutionValues(Root, Root);
    }
    if (query && !FExecutionSubQueries.empty()) {
      FExecutionWalksTree = true;
      ClearExecutionValues();
    }
    FExecutionTokensValid = true;
  }
  // A sub-query (a query token with its value) has a tree of its own that
  // its manager may rearrange: such a statement walks its tree whole.
  if (!FExecutionWalksTree)
    for (const TZQBExprToken* token : FExecutionSubQueries)
      if (token->Value != nullptr) {
        FExecutionWalksTree = true;
        ClearExecutionValues();
        break;
      }
  if (FExecutionWalksTree) {
    ResetParameterDependents(Root);
    InitializeStatementValues(Root);
    return;
  }
  for (TZQBExprToken* token : FExecutionInLists) ResetParameterDependent(token);
  for (TExecutionValue& entry : FExecutionValues)
    InitializeCollectedValue(entry.Token, entry.Value, entry.Type, entry.Target);
}

void TZQBLocalStatementManager::SaveParams() {
  TZQBParamValues* params = ParamValues();
  if (params->Count() == 0) return;
  const int32_t charset = FDatabaseManager->CharacterSet();
  FSavedParams.clear();
  for (int32_t i = 0; i < params->Count(); ++i)
    FSavedParams.push_back(CopyParam(charset, params->Items(i)));
}

void TZQBLocalStatementManager::RestoreParams() {
  TZQBParamValues* params = ParamValues();
  for (int32_t i = 0; i < params->Count() && i < int32_t(FSavedParams.size()); ++i)
    params->Items(i)->Assign(FSavedParams[size_t(i)].get());
  FSavedParams.clear();
}

void TZQBLocalStatementManager::RebuildQueryManager() {
  ResetStatement();
  RebuildManagers();
}

void TZQBLocalStatementManager::RebuildManagers() {
  TZQBExprToken* root = StatementToken();
  TZQBLocalExprEvaluator* evaluator = &LocalEvaluator();
  if (root != nullptr && root->TokenType == ttQUERY) {
    FQueryManager.reset();
    SaveParams();
    CollectParams(QueryParams(root));
    RestoreParams();
    FQueryManager = MakeManager<TZQBQueryManager>(evaluator, root);
    FQueryManager->Prepare();
  } else if (IsDMLStatement(root)) {
    SaveParams();
    CollectParams(StatementParams());
    RestoreParams();
    if (FInsertManager) {
      FInsertManager = MakeManager<TZQBInsertManager>(evaluator, root);
      FInsertManager->Prepare();
    } else if (FUpdateManager) {
      FUpdateManager = MakeManager<TZQBUpdateManager>(evaluator, root);
      FUpdateManager->Prepare();
    } else if (FDeleteManager) {
      FDeleteManager = MakeManager<TZQBDeleteManager>(evaluator, root);
      FDeleteManager->Prepare();
    }
  }
  FNeedsRebuild = false;
  FExecutionTokensValid = false;
}

void TZQBLocalStatementManager::ResetStatement() {
  FExecutionTokensValid = false;
  if (FQueryManager) FQueryManager->ResetExecution();
  if (FInsertManager) FInsertManager->ResetExecution();
  if (FUpdateManager) FUpdateManager->ResetExecution();
  if (FDeleteManager) FDeleteManager->ResetExecution();
  TZQBExprToken* root = StatementToken();
  ResetStatementValues(root);
  if (FContext != nullptr && root != nullptr) {
    TRunContextScope scope(LocalEvaluator(), FContext.get(), LendRunContext(), FRunContextLent);
    // The values bound to the tokens are freed, the parameters' with them:
    // the parameters get new values at once, holding what they held, so
    // they can be read and set before the next execution.
    SaveParams();
    ParamValues()->DeleteAll();
    LocalEvaluator().Reset(root);
    CollectParams(StatementParams());
    RestoreParams();
    FNeedsRebuild = FQueryManager || FInsertManager || FUpdateManager || FDeleteManager;
  }
}

TZQBEvaluatorContext* TZQBLocalStatementManager::LendRunContext() {
  if (FRunContextLent) return nullptr;
  if (!FRunContextMade || !FRunHandlersCurrent)
    FRunContext.Assign(*FContext);
  else
    FRunContext.AssignState(*FContext);
  FRunContextMade = true;
  FRunHandlersCurrent = true;
  return &FRunContext;
}

void TZQBLocalStatementManager::ReportStatus(int32_t Phase, bool Timed) {
  Session().ReportStatementStatus(Phase, FStatementTypeName, Timed, GetElapsedTime(), Timed,
                                  GetAffectedRowCount());
}

void TZQBLocalStatementManager::LogStatement() {
  TZQBEngineManagerSettings& settings = Session().SharedEngineSettings();
  if (!settings.StatementLogging()) return;
  const uint32_t elapsed = GetElapsedTime();
  if (elapsed < settings.MinStatementExecutionTime()) return;
  TZQBLoggedStatements* log = settings.LoggedStatements();
  if (log == nullptr) return;
  TZQBLocalDatabaseSession& session = Session();
  const std::u16string& text = FStatement->Expression();
  // The operands of PASSWORD clauses never reach the log in clear.
  log->Add(session.GetCurrentUserName(), session.SessionProcessName(), session.SessionHandle(),
           session.SessionName(), session.SessionDescription(), FDatabaseManager->DatabaseName(),
           text, session.GetSecretRanges(text), elapsed, GetAffectedRowCount());
}

TZQBCursor* TZQBLocalStatementManager::Execute() {
  TZQBExprToken* root = StatementToken();
  const bool dml = IsDML();
  bool completed = true;
  FStmtResult = false;
  ++FExecutionCount;
  std::unique_ptr<TZQBCursor> result;
  try {
    if (dml) Session().ReportStatementStatus(0, FStatementTypeName, false, 0, false, 0);
    {
      TRunContextScope scope(LocalEvaluator(), FContext.get(), LendRunContext(), FRunContextLent);
      // A reset statement gets its execution manager again.
      if (FNeedsRebuild) RebuildManagers();
      if (IsQuery()) {
        if (FExecutionCount > 1 && WantLiveResult() != FQueryManager->WantLiveResult())
          RebuildQueryManager();
        PrepareExecutionValues(root);
        FQueryManager->SetWantLiveResult(WantLiveResult());
        FQueryManager->SetWantConstrained(WantConstrained());
        FQueryManager->SetWantExecutionPlan(WantExecutionPlan());
        bool foundChanges = false;
        completed = FQueryManager->Execute(true, FResultCursorName, WantReadOnly(), true, result,
                                           foundChanges, true);
      } else if (root != nullptr && root->TokenType == ttDYNSTATEMENT) {
        PrepareExecutionValues(root);
        TZQBDMLManager* manager = nullptr;
        if (FInsertManager)
          manager = FInsertManager.get();
        else if (FUpdateManager)
          manager = FUpdateManager.get();
        else if (FDeleteManager)
          manager = FDeleteManager.get();
        if (manager != nullptr) {
          manager->SetWantExecutionPlan(WantExecutionPlan());
          completed = manager->Execute();
        } else {
          LocalEvaluator().ExecuteStatement(root);
          FElapsedTime = Session().TotalProgressTime();
          FStmtResult = LocalEvaluator().Context()->StatementResult;
        }
      } else if (root != nullptr) {
        LocalEvaluator().ExecuteStatement(root);
        FElapsedTime = Session().TotalProgressTime();
        FStmtResult = LocalEvaluator().Context()->StatementResult;
      }
    }
    LogStatement();
    if (dml) ReportStatus(completed ? 2 : 1, true);
  } catch (const std::exception& E) {
    result.reset();
    if (dml) {
      try {
        ReportStatus(1, true);
      } catch (...) {
      }
    }
    Session().LogException(E, ZQBExecuteStatementFunctionCode);
    throw;
  }
  return result.release();
}

bool TZQBLocalStatementManager::GetLiveResult() {
  return FQueryManager != nullptr && FQueryManager->LiveResult();
}

std::u16string TZQBLocalStatementManager::GetExecutionPlan() {
  if (FQueryManager) return FQueryManager->GetPlan();
  if (FInsertManager) return FInsertManager->GetPlan();
  if (FUpdateManager) return FUpdateManager->GetPlan();
  if (FDeleteManager) return FDeleteManager->GetPlan();
  return {};
}

int32_t TZQBLocalStatementManager::GetAffectedRowCount() {
  if (FQueryManager) return FQueryManager->AffectedRowCount();
  if (FInsertManager) return FInsertManager->AffectedRowCount();
  if (FUpdateManager) return FUpdateManager->AffectedRowCount();
  if (FDeleteManager) return FDeleteManager->AffectedRowCount();
  return 0;
}

uint32_t TZQBLocalStatementManager::GetElapsedTime() {
  if (FQueryManager) return FQueryManager->ElapsedTime();
  if (FInsertManager) return FInsertManager->ElapsedTime();
  if (FUpdateManager) return FUpdateManager->ElapsedTime();
  if (FDeleteManager) return FDeleteManager->ElapsedTime();
  return FElapsedTime;
}

bool TZQBLocalStatementManager::GetStmtResult() { return FStmtResult; }

// ---- TZQBLocalProcedureManager ------------------------------------------------------------

TZQBLocalProcedureManager::TZQBLocalProcedureManager(TZQBLocalDatabaseManager* DatabaseManagerToUse)
    : FDatabaseManager(DatabaseManagerToUse) {
  ZQBRegisterCursorValues();
  ZQBRegisterNamedResultRunner();
  ZQBRegisterRoutineValues();
  FContext = ZQBCreateSessionContext(FDatabaseManager);
}

TZQBLocalProcedureManager::~TZQBLocalProcedureManager() {
  try {
    CloseRoutine();
    FContext.reset();
  } catch (const std::exception& E) {
    try {
      Session().LogException(E, ZQBFreeProcedureFunctionCode);
    } catch (...) {
    }
  }
}

TZQBLocalDatabaseSession& TZQBLocalProcedureManager::Session() const {
  return *FDatabaseManager->SessionManager();
}

TZQBLocalExprEvaluator& TZQBLocalProcedureManager::LocalEvaluator() const {
  return static_cast<TZQBLocalExprEvaluator&>(Session().Evaluator());
}

TZQBCatalog* TZQBLocalProcedureManager::Catalog() const { return FDatabaseManager->Catalog(); }

TZQBParamValuesOwner TZQBLocalProcedureManager::CreateParamValues() {
  return TZQBParamValuesOwner(new TZQBReferencedParamValues(FDatabaseManager->CharacterSet()),
                              [](TZQBParamValues* Values) { delete Values; });
}

TZQBExprToken* TZQBLocalProcedureManager::DefinitionToken() const {
  if (FRoutineManager == nullptr || FRoutineManager->Routine() == nullptr) return nullptr;
  TZQBUserRoutine* definition = FRoutineManager->Routine()->Definition();
  return definition != nullptr ? definition->Tokens() : nullptr;
}

void TZQBLocalProcedureManager::Prepare(const std::u16string& ProcedureToPrepare) {
  FRoutineManager = FDatabaseManager->OpenRoutine(u"", ProcedureToPrepare);
  // The caller needs Execute on the routine; its body then runs with its
  // owner's rights.
  try {
    FRoutineManager->CheckPrivilege(ZQBPrivilegeExecute, u"EXECUTE");
  } catch (...) {
    CloseRoutine();
    throw;
  }
  TContextScope scope(LocalEvaluator(), FContext.get());
  CollectParams();
}

void TZQBLocalProcedureManager::CollectParams() {
  TZQBParamValues* params = ParamValues();
  params->DeleteAll();
  TZQBExprToken* definition = DefinitionToken();
  TZQBExprToken* declarations = ZQBArg(definition, 0);
  for (int32_t i = 0; declarations != nullptr && i < declarations->NumArguments(); ++i) {
    TZQBExprToken* declaration = declarations->Argument(i);
    if (declaration == nullptr) continue;
    LocalEvaluator().Evaluate(declaration);
    params->Add(declaration->Value.get());
  }
  if (TZQBExprToken* returns = ZQBArg(ZQBArg(definition, 2), 0)) {
    LocalEvaluator().Evaluate(returns);
    params->Add(returns->Value.get());
  }
}

void TZQBLocalProcedureManager::RefreshParamValues() {
  TZQBParamValues* params = ParamValues();
  params->DeleteAll();
  TZQBExprToken* definition = DefinitionToken();
  TZQBExprToken* declarations = ZQBArg(definition, 0);
  for (int32_t i = 0; declarations != nullptr && i < declarations->NumArguments(); ++i)
    if (TZQBExprToken* declaration = declarations->Argument(i))
      if (declaration->Value != nullptr) params->Add(declaration->Value.get());
  if (TZQBExprToken* returns = ZQBArg(ZQBArg(definition, 2), 0))
    if (returns->Value != nullptr) params->Add(returns->Value.get());
}

TZQBValue* TZQBLocalProcedureManager::GetResultValue() {
  TZQBExprToken* returns = ZQBArg(ZQBArg(DefinitionToken(), 2), 0);
  return returns != nullptr ? returns->Value.get() : nullptr;
}

namespace {

// Whether declaration I's value is saved around a nested call: not IN OUT,
// a call argument exists and is not a reference to this declaration.
bool SavesParam(TZQBExprToken* Declaration, TZQBExprToken* ParamsToken, int32_t I) {
  if (Declaration == nullptr || Declaration->TokenOperator == toINPUTOUTPUT) return false;
  TZQBExprToken* argument = ZQBArg(ParamsToken, I);
  if (argument == nullptr || I >= ParamsToken->NumArguments()) return false;
  return argument->SourceToken != Declaration;
}

}  // namespace

void TZQBLocalProcedureManager::SaveParamValues(TZQBExprToken* ParamsToken) {
  TZQBExprToken* definition = DefinitionToken();
  TZQBExprToken* declarations = ZQBArg(definition, 0);
  for (int32_t i = 0; declarations != nullptr && i < declarations->NumArguments(); ++i) {
    TZQBExprToken* declaration = declarations->Argument(i);
    if (!SavesParam(declaration, ParamsToken, i)) continue;
    LocalEvaluator().PushTokenValue(declaration);
    LocalEvaluator().Evaluate(declaration);
  }
  if (TZQBExprToken* returns = ZQBArg(ZQBArg(definition, 2), 0)) {
    LocalEvaluator().Evaluate(returns);
    if (returns->Value != nullptr) returns->Value->SetNull(true);
  }
  RefreshParamValues();
}

void TZQBLocalProcedureManager::RestoreParamValues(TZQBExprToken* ParamsToken) {
  TZQBExprToken* declarations = ZQBArg(DefinitionToken(), 0);
  for (int32_t i = declarations != nullptr ? declarations->NumArguments() - 1 : -1; i >= 0; --i) {
    TZQBExprToken* declaration = declarations->Argument(i);
    if (!SavesParam(declaration, ParamsToken, i)) continue;
    if (LocalEvaluator().ValueStackCount() == 0) break;
    LocalEvaluator().PopTokenValue(declaration);
  }
  RefreshParamValues();
}

TZQBCursor* TZQBLocalProcedureManager::TakeReturnCursor(bool Keep) {
  return ZQBTakeReturnCursor(&LocalEvaluator(), ZQBArg(DefinitionToken(), 3), Keep);
}

TZQBCursor* TZQBLocalProcedureManager::Execute() {
  TZQBLocalDatabaseSession& session = Session();
  FElapsedTime = 0;
  TZQBRoutine* routine = FRoutineManager != nullptr ? FRoutineManager->Routine() : nullptr;
  const std::u16string typeName = routine != nullptr ? routine->GetTypeName() : u"routine";
  bool progress = false;
  try {
    if (!FInRoutine) {
      session.ReportStatementStatus(0, typeName, false, 0, false, 0);
      session.StartProgress();
      progress = true;
    }
    TZQBCursor* result = nullptr;
    {
      // The body runs with its owner's rights; the logged-in user's name
      // stays what the session shows.
      session.PushCurrentUser();
      try {
        TZQBUser* owner = routine != nullptr ? routine->GetOwner() : nullptr;
        session.SetCurrentUser(owner != nullptr ? owner : session.CurrentUser());
        TContextScope scope(LocalEvaluator(), FContext.get());
        if (routine != nullptr) {
          switch (routine->ImplementationType()) {
            case 0:
              LocalEvaluator().ExecuteRoutineBody(DefinitionToken());
              break;
            case 1:
              routine->CallExternalRoutine(*ParamValues());
              break;
            default:
              break;
          }
        }
        result = TakeReturnCursor(!FFreeReturnCursorStatement);
      } catch (...) {
        session.PopCurrentUser();
        throw;
      }
      session.PopCurrentUser();
    }
    if (!FInRoutine) {
      progress = false;
      session.EndProgress();
      FElapsedTime = session.TotalProgressTime();
      session.ReportStatementStatus(2, typeName, true, FElapsedTime, false, 0);
    }
    return result;
  } catch (const std::exception& E) {
    try {
      TakeReturnCursor(false);
      if (!FInRoutine) {
        if (progress) session.EndProgress();
        FElapsedTime = session.TotalProgressTime();
        session.ReportStatementStatus(1, typeName, true, FElapsedTime, false, 0);
      }
    } catch (...) {
    }
    session.LogException(E, ZQBExecuteProcedureFunctionCode);
    throw;
  }
}

void TZQBLocalProcedureManager::CloseRoutine() {
  TZQBRoutineManager* manager = FRoutineManager;
  FRoutineManager = nullptr;
  if (manager == nullptr) return;
  manager->Close(false, true, true);
}
