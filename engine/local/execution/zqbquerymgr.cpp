// Query manager: result kinds, result tables and execution (zqbquerymgr.h,
// section "kinds, result tables, execution").
#include "engine/local/execution/zqbquerymgr.h"
#include "engine/local/execution/zqbjoinresult.h"

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <typeinfo>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogresult.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbpattern.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/cursors/zqbcursorvalue.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/files/zqbindexfile.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbviewmgr.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbosfilemgr.h"
#include "engine/services/zqbspillfilemgr.h"
#include "engine/sql/zqbbuilder.h"
#include "engine/sql/zqbtreeops.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZQB_RESULT_MANAGER_POISON 1
#endif
#endif
#if !defined(ZQB_RESULT_MANAGER_POISON) && defined(__SANITIZE_ADDRESS__)
#define ZQB_RESULT_MANAGER_POISON 1
#endif
#ifdef ZQB_RESULT_MANAGER_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace {

// The memory of the thread's last freed result table managers, for its next
// ones. A manager is a large block: a fresh one makes the allocator first
// sweep up every small block freed since (the statement's tree, cursors and
// the last result's parts), which each one-shot query would pay. A few are
// kept, as a query's sub-queries hold results of their own at once.
struct TResultManagerBlocks {
  static constexpr int32_t kKept = 2;
  static constexpr std::size_t kSize = sizeof(TZQBQueryResultTableManager);
  static_assert(alignof(TZQBQueryResultTableManager) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  void* Blocks[kKept] = {};
  int32_t Count = 0;
  TResultManagerBlocks() = default;
  TResultManagerBlocks(const TResultManagerBlocks&) = delete;
  TResultManagerBlocks& operator=(const TResultManagerBlocks&) = delete;
  ~TResultManagerBlocks() {
    while (void* block = Take()) ::operator delete(block);
    Ended() = true;
  }
  // Whether the thread's blocks are gone (a manager freed later in the
  // thread's end, by another thread-local's destructor, is freed at once).
  static bool& Ended() {
    thread_local bool ended = false;
    return ended;
  }
  // A kept block (nil when none), usable again.
  void* Take() {
    if (Count == 0) return nullptr;
    void* block = Blocks[--Count];
    Blocks[Count] = nullptr;
#ifdef ZQB_RESULT_MANAGER_POISON
    ASAN_UNPOISON_MEMORY_REGION(block, kSize);
#endif
    return block;
  }
  // False when as many are kept already. A kept block is poisoned under the
  // address sanitizer: a freed manager's reader is still caught.
  bool Keep(void* Block) {
    if (Count == kKept) return false;
#ifdef ZQB_RESULT_MANAGER_POISON
    ASAN_POISON_MEMORY_REGION(Block, kSize);
#endif
    Blocks[Count++] = Block;
    return true;
  }
};

TResultManagerBlocks& ResultManagerBlocks() {
  thread_local TResultManagerBlocks blocks;
  return blocks;
}

}  // namespace

void* TZQBQueryResultTableManager::operator new(std::size_t Size) {
  if (Size == TResultManagerBlocks::kSize && !TResultManagerBlocks::Ended())
    if (void* block = ResultManagerBlocks().Take()) return block;
  return ::operator new(Size);
}

void TZQBQueryResultTableManager::operator delete(void* Block, std::size_t Size) noexcept {
  if (Block == nullptr) return;
  if (Size == TResultManagerBlocks::kSize && !TResultManagerBlocks::Ended() &&
      ResultManagerBlocks().Keep(Block))
    return;
  ::operator delete(Block);
}

namespace {

// The clause of a query found by its operator among the extra clauses.
TZQBExprToken* FindClause(const TZQBExprToken* Query, TZQBTokenOperator Operator) {
  for (int32_t i = ZQBQueryFirstClauseArg; i < Query->NumArguments(); ++i) {
    TZQBExprToken* clause = Query->Argument(i);
    if (clause != nullptr && clause->TokenOperator == Operator) return clause;
  }
  return nullptr;
}

// The set operator of a query that continues a set operation (toNONE
// otherwise).
TZQBTokenOperator SetOperatorOf(const TZQBExprToken* Query) {
  const TZQBExprToken* op = ZQBArg(Query, ZQBQuerySetOperatorArg);
  return op != nullptr ? op->TokenOperator : toNONE;
}

// Functions whose value is not fixed by the tables a query reads: a result
// kept because its tables did not change would be stale.
bool IsVolatileFunction(const TZQBExprToken* Token) {
  if (Token->TokenType != ttFUNCREF) return false;
  switch (Token->TokenOperator) {
    case toCURDATE:
    case toCURTIME:
    case toCURTIMESTAMP:
    case toRAND:
    case toCURUSER:
    case toLASTIDENTITY:
    case toCURGUID:
    case toUDF:
      return true;
    default:
      return false;
  }
}

// Anywhere in the tree, sub-queries included.
bool ContainsVolatileFunction(const TZQBExprToken* Token) {
  if (Token == nullptr) return false;
  if (IsVolatileFunction(Token)) return true;
  if (ContainsVolatileFunction(Token->LeftToken()) || ContainsVolatileFunction(Token->RightToken()))
    return true;
  for (int32_t i = 0; i < Token->NumArguments(); ++i)
    if (ContainsVolatileFunction(Token->Argument(i))) return true;
  return false;
}

// Every visible select column names a column of the query's table: a live
// cursor shows such columns as they are. A select list with expressions is
// materialised, because a live cursor does not compute columns of its own.
bool SelectsPlainColumns(const TZQBExprToken* Query) {
  const TZQBExprToken* select = ZQBArg(Query, ZQBQuerySelectArg);
  if (select == nullptr) return false;
  for (int32_t i = 0; i < select->NumArguments(); ++i) {
    const TZQBExprToken* column = select->Argument(i);
    if (column == nullptr || column->Hidden) continue;
    const TZQBExprToken* expr = ZQBArg(column, 0);
    if (expr == nullptr || expr->TokenType != ttCOLUMNREF) return false;
  }
  return true;
}

// Drops the row bitmaps kept on a condition tree, so that a new filter over
// it is built from the rows as they are now.
void FreeConditionBitmaps(TZQBExprToken* Token) {
  if (Token == nullptr) return;
  Token->FreeBitmap();
  FreeConditionBitmaps(Token->LeftToken());
  FreeConditionBitmaps(Token->RightToken());
  for (int32_t i = 0; i < Token->NumArguments(); ++i) FreeConditionBitmaps(Token->Argument(i));
}

// Whether a source table changed since its manager last read its headers.
// A table's own manager answers from its change mark while the database's
// journal shows no commit since that read (no read lock, no header read; see
// ../README.md, Change detection); result tables (their query may have to
// run), Configuration and Information tables (their rows are loaded from
// elsewhere) take the full check.
bool SourceTableChanged(TZQBTableManager& Manager) {
  if (typeid(Manager) != typeid(TZQBTableManager)) return Manager.CheckForChanges(true);
  TZQBBaseTable* table = Manager.Table();
  TZQBTableManagerOwner* owner = Manager.Owner();
  if (table == nullptr || owner == nullptr || owner->IsConfigurationTable(table) ||
      owner->IsInformationTable(table))
    return Manager.CheckForChanges(true);
  return Manager.CheckForChangesBeforeMove();
}

}  // namespace

bool ZQBIsSubQuery(const TZQBExprToken* Query) {
  return Query->TokenOperator == toCORRELATED || Query->TokenOperator == toUNCORRELATED;
}

// ---- Result table manager -------------------------------------------------------------

namespace {

// The files of the results of every session of the process (each table's
// files are named after its unique internal name): in memory while they are
// small, moved to a temporary file on disk past the bounds. Never freed: a
// result table may still be dropped while the process ends.
constexpr int64_t kResultFileMemoryBound = 8 * 1024 * 1024;
constexpr int64_t kResultMemoryBound = 256 * 1024 * 1024;

TZQBSpillFileManager& ResultFiles() {
  static TZQBSpillFileManager* const files = [] {
    auto* disk = new TZQBOSFileManager();
    disk->Initialize();
    return new TZQBSpillFileManager(*disk, kResultFileMemoryBound, kResultMemoryBound);
  }();
  return *files;
}

}  // namespace

TZQBQueryResultTableManager::TZQBQueryResultTableManager(
    TZQBTableManagerOwner* OwnerDatabaseManager, TZQBPrivilegedSchemaObject* SchemaObjectToManage)
    : TZQBTableManager(OwnerDatabaseManager, SchemaObjectToManage) {
  if (Table()->ResultInMemory()) {
    TZQBSpillFileManager& files = ResultFiles();
    const std::u16string& folder = Settings().TempTablesPath();
    if (!folder.empty() && folder != files.SpillFolder()) files.SetSpillFolder(folder);
    FFileManager = &files;
  }
}

int32_t TZQBQueryResultTableManager::GetUpdateCounter() {
  if (FQueryManager == nullptr || FQueryManager->CreatingResult())
    return TZQBTableManager::GetUpdateCounter();
  return FQueryManager->GetSourceUpdateCounter();
}

bool TZQBQueryResultTableManager::CheckForChanges(bool ManualRefresh) {
  if (FQueryManager == nullptr || FQueryManager->CreatingResult()) return false;
  if (!ManualRefresh) return false;
  std::unique_ptr<TZQBCursor> cursor;
  bool foundChanges = false;
  FQueryManager->Execute(false, std::u16string(), false, false, cursor, foundChanges, false);
  return foundChanges;
}

// ---- Construction ---------------------------------------------------------------------

TZQBQueryManager::TZQBQueryManager(TZQBLocalExprEvaluator* EvaluatorToUse,
                                   TZQBExprToken* TokensToUse)
    : TZQBExecutionManager(EvaluatorToUse, TokensToUse) {
  ZQBRegisterCursorValues();
  ZQBRegisterQueryValues();
  if (FTokens == nullptr) return;
  const TZQBExprToken* upper = FTokens->UpperToken;
  if (ContainsInputParamRef(FTokens)) {
    if (SetOperatorOf(FTokens) != toNONE || (upper != nullptr && upper->TokenType == ttTABLEREF))
      FAlwaysExecuteOnce = true;
    else if (FTokens->TokenOperator == toCORRELATED)
      FAlwaysExecute = true;
    else if (FTokens->TokenOperator == toUNCORRELATED)
      FAlwaysExecuteOnce = true;
    else
      FAlwaysExecuteCursor = true;
  } else if (ZQBArg(FTokens, ZQBQueryFromArg) == nullptr ||
             FTokens->TokenOperator == toCORRELATED) {
    FAlwaysExecute = true;
  }
  // A result that depends on the clock, RAND, the user, the last identity or
  // a user function is made again at every execution: the tables' counters
  // cannot tell that it went stale.
  if (ContainsVolatileFunction(FTokens)) FAlwaysExecute = true;
}

TZQBQueryManager::~TZQBQueryManager() {
  FCursorSpare.reset();
  FKeptCursor.reset();
  ZQBQuietly([&] { ResetExecution(); });
  ZQBQuietly([&] { FreeResultCursors(); });
  ZQBQuietly([&] { FreeResultTable(); });
  ZQBQuietly([&] { FreeResultRows(); });
}

// ---- Preparation ----------------------------------------------------------------------

void TZQBQueryManager::Prepare() {
  if (FTokens == nullptr) return;
  static constexpr int32_t kClauses[] = {ZQBQuerySelectArg, ZQBQueryFromArg,    ZQBQueryWhereArg,
                                         ZQBQueryGroupByArg, ZQBQueryHavingArg, ZQBQueryOrderByArg};
  for (int32_t clause : kClauses) FEvaluator->Initialize(ZQBArg(FTokens, clause));
  // Evaluating a FROM item gives it its cursor value, which is opened.
  if (TZQBExprToken* from = ZQBArg(FTokens, ZQBQueryFromArg))
    for (int32_t i = 0; i < from->NumArguments(); ++i) {
      TZQBExprToken* table = from->Argument(i);
      if (table == nullptr) continue;
      FEvaluator->Evaluate(table);
      if (auto* value = dynamic_cast<TZQBCursorValue*>(table->Value.get())) value->Open();
    }
  if (TZQBExprToken* next = ZQBArg(FTokens, ZQBQueryNextQueryArg))
    FEvaluator->InitializeToken(next);
  // The sub-queries are prepared now, so that their tables are collected
  // with this query's.
  PrepareSubQueries(FTokens);
  FOnReferencedTableManager = [this](TZQBQueryManager* Sender, TZQBTableManager* TableManager) {
    AddReferencedTableManager(this, Sender, TableManager);
  };
  CollectReferencedTables();
}

bool TZQBQueryManager::HasParams() {
  const TZQBExprToken* params = ZQBArg(FTokens, ZQBQueryParamsArg);
  return params != nullptr && params->NumArguments() > 0;
}

void TZQBQueryManager::EvaluateParams() {
  TZQBExprToken* params = ZQBArg(FTokens, ZQBQueryParamsArg);
  if (params == nullptr) return;
  for (int32_t i = 0; i < params->NumArguments(); ++i) FEvaluator->Evaluate(params->Argument(i));
}

void TZQBQueryManager::ResetExecution() {
  FCursorSpare.reset();
  FKeptCursor.reset();
  if (FTokens == nullptr) return;
  ZQBQuietly([&] { SettleLiveJoinCursors(); });
  if (FLiveResult) {
    ClearLiveFilter();
    // The cursors handed out keep their rows without the query's tokens, a
    // sub-query of their condition with its rows as they are now: so before
    // the sub-queries let go of theirs (a sub-query's own cursor stays with
    // its query value).
    const TZQBLocalCursor::TZQBQueryResultCopier copyResult = ZQBSubQueryResultCopier(*FEvaluator);
    for (int32_t i = 0; !ZQBIsSubQuery(FTokens) && i < FNumResultCursorReferences; ++i)
      if (TZQBLocalCursor* cursor = FResultCursorReferences[size_t(i)])
        ZQBQuietly([&] { cursor->DetachQueryFilters(copyResult); });
  }
  ResetSubQueries(FTokens);
  if (!FLiveResult) {
    DropJoinFilters();
    DropSourceFilters();
  }
  FTokens = nullptr;
  FTreeWithoutSubQueries = nullptr;
}

void TZQBQueryManager::CreateResultTableIndexes(TZQBBaseTable*) {}

// Another cursor of this result may still hold a filter over the same
// conditions: the bitmaps it left on them describe the rows as they were
// when it was built.
void TZQBQueryManager::FreeLiveFilterBitmaps() {
  // Only a filter over the conditions builds bitmaps on them: with none made
  // since the last free and no cursor of an earlier execution out (whose
  // filter could build them again), there are none to drop.
  if (!FLiveFilterMade && FNumResultCursorReferences == 0) return;
  FreeConditionBitmaps(ZQBArg(ZQBArg(ZQBArg(FTokens, ZQBQueryFromArg), 0), ZQBTableConditionsArg));
  FLiveFilterMade = FNumResultCursorReferences > 0;
}

TZQBCursorValue* TZQBQueryManager::GetSourceCursorValue(int32_t Index) {
  TZQBExprToken* from = ZQBArg(FTokens, ZQBQueryFromArg);
  if (from == nullptr || Index < 0 || Index >= from->NumArguments()) return nullptr;
  TZQBExprToken* table = from->Argument(Index);
  TZQBValue* value = table != nullptr ? table->Value.get() : nullptr;
  // A table's value is a cursor value of that class exactly, nearly always.
  if (value != nullptr && typeid(*value) == typeid(TZQBCursorValue)) return static_cast<TZQBCursorValue*>(value);
  return dynamic_cast<TZQBCursorValue*>(value);
}

// ---- Result cursors -------------------------------------------------------------------

void TZQBQueryManager::AddResultCursorReference(TZQBLocalCursor* Cursor) {
  if (Cursor == nullptr) return;
  if (std::find(FResultCursorReferences.begin(),
                FResultCursorReferences.begin() + FNumResultCursorReferences,
                Cursor) != FResultCursorReferences.begin() + FNumResultCursorReferences)
    return;
  if (FNumResultCursorReferences >= FResultCursorReferenceCapacity) {
    FResultCursorReferenceCapacity += ZQBResultCursorsGrowth;
    FResultCursorReferences.resize(size_t(FResultCursorReferenceCapacity), nullptr);
  }
  FResultCursorReferences[size_t(FNumResultCursorReferences++)] = Cursor;
}

void TZQBQueryManager::RemoveResultCursorReference(TZQBLocalCursor* Cursor) {
  if (FFreeingResultCursorReferences) return;
  for (int32_t i = FNumResultCursorReferences - 1; i >= 0; --i) {
    if (FResultCursorReferences[size_t(i)] != Cursor) continue;
    for (int32_t j = i; j < FNumResultCursorReferences - 1; ++j)
      FResultCursorReferences[size_t(j)] = FResultCursorReferences[size_t(j + 1)];
    FResultCursorReferences[size_t(--FNumResultCursorReferences)] = nullptr;
    return;
  }
}

void TZQBQueryManager::KeepCursorSpare(std::unique_ptr<TZQBLocalCursorSpare> Spare) noexcept {
  // Live results hand the parts over to the next cursor on the source
  // table; insensitive ones to the next cursor on the result table, which
  // keeps its columns and indexes until FreeResultTable (the spare goes
  // with it).
  if (Spare == nullptr || FTokens == nullptr || FFreeingResultCursorReferences ||
      FResultTableManager == nullptr || Spare->TableManager != FResultTableManager)
    return;
  if (!FLiveResult && (FNamedResultTable != nullptr ||
                       dynamic_cast<TZQBQueryResultTableManager*>(FResultTableManager) == nullptr))
    return;
  FCursorSpare = std::move(Spare);
}

bool TZQBQueryManager::WantsResultCursorBack(const TZQBLocalCursor& Cursor) const noexcept {
  if (FTokens == nullptr || FFreeingResultCursorReferences || FResultTableManager == nullptr ||
      Cursor.TableManager() != FResultTableManager)
    return false;
  if (FLiveResult)
    return FViewCheckedManager == FResultTableManager && !FViewCheckedIsView &&
           ZQBArg(FTokens, ZQBQuerySelectArg) != nullptr;
  // The kept rows' cursor over the query's own result table (which keeps
  // its layout until FreeResultTable, where the cursor goes).
  // (Both classes have no others under them: their types are compared.)
  return typeid(Cursor) == typeid(TZQBLiveJoinCursor) &&
         static_cast<const TZQBLiveJoinCursor&>(Cursor).KeptRows() && FNamedResultTable == nullptr &&
         typeid(*FResultTableManager) == typeid(TZQBQueryResultTableManager);
}

void TZQBQueryManager::KeepResultCursor(std::unique_ptr<TZQBLocalCursor> Cursor) noexcept {
  // Asked by WantsResultCursorBack just before; parked, the cursor shows
  // nothing of its last execution any more.
  if (Cursor != nullptr && FTokens != nullptr && FResultTableManager != nullptr &&
      Cursor->TableManager() == FResultTableManager)
    FKeptCursor = std::move(Cursor);
}

// A cursor still registered with the result's database belongs to the
// database's registry and is freed here; one that another owner holds is let
// go of and, on a result table (which goes with the manager), reset: it
// gives back its use of the table's manager now, and its owner frees it
// later without reaching the freed table.
void TZQBQueryManager::FreeResultCursors() {
  if (FFreeingResultCursorReferences) return;
  FFreeingResultCursorReferences = true;
  std::exception_ptr failure;
  for (int32_t i = FNumResultCursorReferences - 1; i >= 0; --i) {
    TZQBLocalCursor* cursor = FResultCursorReferences[size_t(i)];
    FResultCursorReferences[size_t(i)] = nullptr;
    if (cursor == nullptr) continue;
    cursor->DetachQueryManager();
    if (auto* live = dynamic_cast<TZQBLiveJoinCursor*>(cursor)) live->Abandon();
    TZQBHandleObjects* registry =
        FResultDatabaseManager != nullptr ? &FResultDatabaseManager->Cursors() : nullptr;
    try {
      if (registry != nullptr && cursor->Handle() != 0 &&
          registry->FindObject(cursor->Handle()) == cursor) {
        registry->RemoveObject(cursor, false);
        delete cursor;
      } else if (!FLiveResult) {
        cursor->Reset();
      }
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  FNumResultCursorReferences = 0;
  FFreeingResultCursorReferences = false;
  if (failure) std::rethrow_exception(failure);
}

std::unique_ptr<TZQBCursor> TZQBQueryManager::CreateResultCursor(const std::u16string& CursorName,
                                                                 bool ReadOnly, bool Indexed) {
  if (FResultTableManager == nullptr) return nullptr;
  std::unique_ptr<TZQBCursor> cursor;
  if (FLiveResult) {
    TZQBVirtualTable* table = FResultTableManager->VirtualTable();
    const bool readOnly = ReadOnly || (table != nullptr && table->ReadOnly());
    TZQBLocalCursor* local = nullptr;
    if (FViewCheckedManager != FResultTableManager) {
      FViewCheckedIsView = dynamic_cast<TZQBViewManager*>(FResultTableManager) != nullptr;
      FViewCheckedManager = FResultTableManager;
    }
    if (FViewCheckedIsView) {
      cursor = FResultTableManager->CreateCursor(CursorName, readOnly, false,
                                                 !ZQBIsSubQuery(FTokens));
      local = dynamic_cast<TZQBLocalCursor*>(cursor.get());
    } else {
      const int32_t activeIndex = Indexed || FRangedResult ? FLiveIndex : -1;
      // The last freed cursor itself, opened again over the caller's use of
      // the table manager (its cursor columns are kept by
      // ConfigureLiveCursorColumns when they are still its own); else a
      // new one.
      std::unique_ptr<TZQBLocalCursor> kept = std::move(FKeptCursor);
      if (kept != nullptr && activeIndex >= 0 && ZQBArg(FTokens, ZQBQuerySelectArg) != nullptr &&
          kept->Revive(FResultTableManager, CursorName, readOnly)) {
        local = kept.get();
        cursor = std::move(kept);
        try {
          local->SetActiveIndex(activeIndex);
        } catch (...) {
          cursor.reset();
          throw;
        }
      } else {
        kept.reset();
        // The last freed cursor's navigators serve this one; what it does
        // not take goes.
        std::unique_ptr<TZQBLocalCursorSpare> spare = std::move(FCursorSpare);
        // The select list maps the columns (ConfigureLiveCursorColumns).
        cursor = ZQBCreateLocalCursor(FResultTableManager, CursorName, readOnly, false, activeIndex,
                                      spare.get(), ZQBArg(FTokens, ZQBQuerySelectArg) == nullptr);
        // A table's manager hands out local cursors only (ZQBCreateLocalCursor).
        local = static_cast<TZQBLocalCursor*>(cursor.get());
        // With the last cursor's layout come the cursor columns it mapped
        // over it (ConfigureLiveCursorColumns keeps them when they are its
        // own).
        if (spare && ZQBArg(FTokens, ZQBQuerySelectArg) != nullptr)
          local->AdoptSpareCursorColumns(*spare);
      }
    }
    if (local == nullptr) return cursor;
    try {
      local->SetQueryManager(this);
      if (local->ActiveIndex() < 0 || FLiveOrderedResult) local->SetActiveIndex(FLiveIndex);
      local->SetConstrained(FWantConstrained);
      ConfigureLiveCursorColumns(local);
    } catch (...) {
      cursor.reset();
      throw;
    }
    return cursor;
  }
  // The last freed cursor's layout and navigators serve this one (the
  // result table is the same: FreeResultTable drops the spare).
  std::unique_ptr<TZQBLocalCursorSpare> spare = std::move(FCursorSpare);
  cursor = ZQBCreateLocalCursor(FResultTableManager, CursorName, true, false,
                                Indexed || FRangedResult ? FResultIndex : -1, spare.get());
  if (cursor) static_cast<TZQBLocalCursor*>(cursor.get())->SetQueryManager(this);
  return cursor;
}

namespace {

const std::u16string kNoName;

// Whether Joined is A, B and C joined by NUL characters.
bool JoinedNamesEqual(const std::u16string& Joined, std::u16string_view A, std::u16string_view B,
                      std::u16string_view C) {
  if (Joined.size() != A.size() + B.size() + C.size() + 2) return false;
  const std::u16string_view joined(Joined);
  return joined.substr(0, A.size()) == A && joined[A.size()] == u'\0' &&
         joined.substr(A.size() + 1, B.size()) == B && joined[A.size() + 1 + B.size()] == u'\0' &&
         joined.substr(A.size() + B.size() + 2) == C;
}

}  // namespace

// A live cursor shows the select list: each visible select column becomes a
// cursor column named by its correlation name over the table column it
// names, which takes the select column's description and, as origin, the
// qualified name of the table and column (with the database's name when the
// table lives in another database than the statement's).
void TZQBQueryManager::ConfigureLiveCursorColumns(TZQBLocalCursor* Cursor) {
  TZQBExprToken* select = ZQBArg(FTokens, ZQBQuerySelectArg);
  if (select == nullptr) return;
  TZQBColumns* columns = Cursor->Columns();
  TZQBCursorColumns* cursorColumns = Cursor->CursorColumns();
  TZQBVirtualTable* table = FResultTableManager->VirtualTable();
  const bool otherDatabase = FResultDatabaseManager != FContext->DatabaseManager();
  const std::u16string databaseName =
      otherDatabase && FResultDatabaseManager != nullptr ? FResultDatabaseManager->DatabaseName()
                                                         : std::u16string();
  TZQBSchema* schema = table != nullptr ? table->GetSchema() : nullptr;
  const std::u16string& schemaName = schema != nullptr ? schema->Name() : kNoName;
  // A layout the last cursor of this select list left (the same column
  // objects) holds the descriptions and origins it gave them while the names
  // they are made of stay (compared in place: no string is made for it).
  const bool described = FDescribedLayoutSerial != 0 &&
                         FDescribedLayoutSerial == Cursor->LayoutSerial() &&
                         FDescribedSelect == select && FDescribedTable == table &&
                         table != nullptr &&
                         JoinedNamesEqual(FDescribedNames, databaseName, schemaName, table->Name());
  // The reference's position is the column's place in the rows the cursor
  // reads: through a view that renames its columns the name is the view's,
  // the position the table's.
  auto sourceOf = [&](TZQBExprToken* SelectColumn) {
    TZQBExprToken* expr = ZQBArg(SelectColumn, 0);
    TZQBColumn* column = nullptr;
    if (expr->Position > 0 && expr->Position < columns->Count()) {
      column = columns->GetColumn(expr->Position);
      if (column != nullptr && column->Position() != expr->Position) column = nullptr;
    }
    if (column == nullptr) column = columns->FindColumn(expr->Name, true);
    return column;
  };
  // Cursor columns the last cursor of this select list mapped over the same
  // layout (taken with it) serve when they are still exactly what this
  // mapping makes: same names and columns, nothing else set.
  if (described && cursorColumns->Count() > 0) {
    int32_t k = 0;
    bool same = true;
    for (int32_t i = 0; same && i < select->NumArguments(); ++i) {
      TZQBExprToken* selectColumn = select->Argument(i);
      if (selectColumn == nullptr || selectColumn->Hidden) continue;
      TZQBColumn* column = sourceOf(selectColumn);
      TZQBCursorColumn* mapped =
          k < cursorColumns->Count() ? cursorColumns->GetCursorColumn(k) : nullptr;
      ++k;
      same = mapped != nullptr && mapped->Name() == selectColumn->CorrelationName &&
             mapped->SourceColumnID() == column->ID() && mapped->GetSourceColumn() == column &&
             mapped->Description().empty() && !mapped->Hidden() && !mapped->ReadOnly();
    }
    if (same && k == cursorColumns->Count()) return;
  }
  cursorColumns->Clear();
  for (int32_t i = 0; i < select->NumArguments(); ++i) {
    TZQBExprToken* selectColumn = select->Argument(i);
    if (selectColumn == nullptr || selectColumn->Hidden) continue;
    TZQBColumn* column = sourceOf(selectColumn);
    if (column->ID() > 0 && !described) {
      column->SetDescription(selectColumn->CorrelationDescription);
      column->SetOrigin(
          BuildQualifiedName(databaseName, schemaName, table->Name(), column->Name(), u"Default"));
    }
    auto* mapped = static_cast<TZQBCursorColumn*>(cursorColumns->GetNewObject());
    try {
      mapped->SetName(selectColumn->CorrelationName);
      mapped->SetSourceColumn(column);
      cursorColumns->Add(mapped);
    } catch (...) {
      delete mapped;
      throw;
    }
  }
  FDescribedLayoutSerial = Cursor->LayoutSerial();
  FDescribedSelect = select;
  FDescribedTable = table;
  FDescribedNames = table == nullptr ? std::u16string()
                                     : databaseName + u'\0' + schemaName + u'\0' + table->Name();
}

void TZQBQueryManager::CloseResultTable() {
  if (FResultTableManager != nullptr && !FLiveResult) FResultTableManager->Close(false, true, true);
}

// ---- Referenced tables ----------------------------------------------------------------

void TZQBQueryManager::CollectReferencedTables() {
  if (FTokens == nullptr) return;
  CollectTokenTableManagers(ZQBArg(FTokens, ZQBQuerySelectArg));
  if (TZQBExprToken* from = ZQBArg(FTokens, ZQBQueryFromArg)) {
    for (int32_t i = 0; i < from->NumArguments(); ++i) {
      TZQBExprToken* table = from->Argument(i);
      if (table == nullptr) continue;
      CollectTokenTableManagers(table);
      TZQBExprToken* joins = ZQBArg(table, ZQBTableJoinsArg);
      if (joins == nullptr) continue;
      for (int32_t j = 0; j < joins->NumArguments(); ++j) {
        TZQBExprToken* join = joins->Argument(j);
        if (join == nullptr) continue;
        for (int32_t k = 0; k < join->NumArguments(); ++k) CollectTokenTableManagers(join->Argument(k));
      }
    }
  }
  static constexpr int32_t kClauses[] = {ZQBQueryWhereArg, ZQBQueryGroupByArg, ZQBQueryHavingArg,
                                         ZQBQueryOrderByArg, ZQBQueryNextQueryArg};
  for (int32_t clause : kClauses) CollectTokenTableManagers(ZQBArg(FTokens, clause));
}

// A sub-query reports the tables it reads to this manager; a table
// reference reports its table (through views to their tables).
void TZQBQueryManager::CollectTokenTableManagers(TZQBExprToken* Token) {
  if (Token == nullptr) return;
  if (Token->TokenType == ttTABLEREF) {
    auto* value = dynamic_cast<TZQBCursorValue*>(Token->Value.get());
    TZQBLocalCursor* cursor = value != nullptr ? value->Cursor() : nullptr;
    if (cursor == nullptr) return;
    // A view's query reports its tables here, and so do the queries of the
    // views whose live results are stacked on a table's cursor.
    // The view's own handler comes back afterwards, so that it never keeps
    // one that reaches this manager.
    auto collectView = [this](TZQBViewManager* View) {
      auto* query =
          View != nullptr ? dynamic_cast<TZQBQueryManager*>(View->QueryManager()) : nullptr;
      if (query == nullptr || query == this) return;
      TZQBReferencedTableManagerEvent own = std::move(query->FOnReferencedTableManager);
      query->FOnReferencedTableManager = [this](TZQBQueryManager* Sender,
                                                TZQBTableManager* TableManager) {
        AddReferencedTableManager(this, Sender, TableManager);
      };
      try {
        query->CollectReferencedTables();
      } catch (...) {
        query->FOnReferencedTableManager = std::move(own);
        throw;
      }
      query->FOnReferencedTableManager = std::move(own);
    };
    TZQBVirtualTableManager* manager = cursor->TableManager();
    if (auto* view = dynamic_cast<TZQBViewManager*>(manager)) {
      collectView(view);
    } else if (auto* table = dynamic_cast<TZQBTableManager*>(manager)) {
      if (FOnReferencedTableManager) FOnReferencedTableManager(this, table);
      for (int32_t i = 0; i < cursor->NumViewManagers(); ++i) collectView(cursor->ViewManager(i));
    }
    return;
  }
  // A sub-query's tables are this query's tables too: the walk goes on into
  // it (its own manager, made when it first runs, collects its own list).
  CollectTokenTableManagers(Token->LeftToken());
  CollectTokenTableManagers(Token->RightToken());
  for (int32_t i = 0; i < Token->NumArguments(); ++i) CollectTokenTableManagers(Token->Argument(i));
}

void TZQBQueryManager::AddReferencedTableManager(TZQBQueryManager* Data, TZQBQueryManager* Sender,
                                                 TZQBTableManager* TableManager) {
  if (Data == nullptr || TableManager == nullptr) return;
  auto begin = Data->FReferencedTableManagers.begin();
  auto end = begin + Data->FNumReferencedTableManagers;
  if (std::find(begin, end, TableManager) == end) {
    if (Data->FNumReferencedTableManagers >= Data->FReferencedTableManagersCapacity) {
      Data->FReferencedTableManagersCapacity += ZQBReferencedTablesGrowth;
      Data->FReferencedTableManagers.resize(size_t(Data->FReferencedTableManagersCapacity),
                                            nullptr);
    }
    Data->FReferencedTableManagers[size_t(Data->FNumReferencedTableManagers++)] = TableManager;
  }
  if (Sender != Data && Data->FOnReferencedTableManager)
    Data->FOnReferencedTableManager(Data, TableManager);
}

// The counters are compared for equality only: the sum wraps.
int32_t TZQBQueryManager::GetSourceUpdateCounter() {
  uint32_t sum = 0;
  for (int32_t i = 0; i < FNumReferencedTableManagers; ++i)
    sum += uint32_t(FReferencedTableManagers[size_t(i)]->GetUpdateCounter());
  return int32_t(sum);
}

void TZQBQueryManager::StoreUpdateCounter() { FUpdateCounter = GetSourceUpdateCounter(); }

bool TZQBQueryManager::CheckSourceChanges() {
  bool changed = false;
  uint32_t sum = 0;
  for (int32_t i = 0; i < FNumReferencedTableManagers; ++i) {
    TZQBTableManager* manager = FReferencedTableManagers[size_t(i)];
    try {
      if (!changed) changed = SourceTableChanged(*manager);
    } catch (...) {
      ZQBQuietly([&] { manager->UnlockObject(ltRead); });
      throw;
    }
    manager->UnlockObject(ltRead);
    sum += uint32_t(manager->GetUpdateCounter());
  }
  if (changed) return true;
  if (int32_t(sum) != FUpdateCounter) {
    FUpdateCounter = int32_t(sum);
    return true;
  }
  return false;
}

// ---- Result kinds and the result ------------------------------------------------------

void TZQBQueryManager::EvaluateRange() {
  TZQBExprToken* range = FindClause(FTokens, toRANGE);
  if (range == nullptr) return;
  TZQBExprToken* start = ZQBArg(range, 0);
  TZQBExprToken* end = ZQBArg(range, 1);
  if (start != nullptr) {
    FEvaluator->Evaluate(start);
    FStartRange = std::max(1, start->Value->AsInteger());
  }
  if (end != nullptr) {
    FEvaluator->Evaluate(end);
    FEndRange = end->Value->AsInteger();
  } else {
    FEndRange = -1;
  }
}

bool TZQBQueryManager::PrepareResult(bool GenerateCursor) {
  FContinuingResult = false;
  if (FResultTableManager == nullptr) {
    TZQBCatalog* catalog = Catalog();
    FLiveResult = FWantLiveResult && FNamedResultTable == nullptr &&
                  catalog->ReturnsLiveResult(FTokens, FLiveIndex) && SelectsPlainColumns(FTokens);
    if (FWantLiveResult) FLiveOrderedResult = ZQBArg(FTokens, ZQBQueryOrderByArg) != nullptr;
    FParamsResult = catalog->ReturnsParamsResult(FTokens);
    if (!FLiveResult) {
      FNoTableResult = catalog->ReturnsNoTableResult(FTokens);
      FSingleRowResult = catalog->ReturnsSingleRowResult(FTokens);
      if (FNoTableResult) {
        FFunctionResult = FDistinctResult = FGroupedResult = FOrderedResult = false;
      } else if (FSingleRowResult) {
        FFunctionResult = catalog->ReturnsFunctionResult(FTokens);
        FDistinctResult = FGroupedResult = FOrderedResult = false;
      } else {
        FFunctionResult = false;
        FDistinctResult = catalog->ReturnsDistinctResult(FTokens);
        FGroupedResult = catalog->ReturnsGroupedResult(FTokens);
        FOrderedResult = catalog->ReturnsOrderedResult(FTokens);
      }
      FMergedResult = catalog->ReturnsMergedResult(FTokens);
      FMergedInputResult = catalog->ReturnsMergedInputResult(FTokens);
    } else {
      FSingleRowResult = false;
    }
    FRangedResult = catalog->ReturnsRangedResult(FTokens);
    if (FRangedResult) EvaluateRange();

    if (FLiveResult) {
      TZQBExprToken* first = ZQBArg(ZQBArg(FTokens, ZQBQueryFromArg), 0);
      if (FResultDatabaseManager == nullptr) {
        TZQBLocalDatabaseManager* own = FContext->DatabaseManager();
        if (first != nullptr && !first->DatabaseName.empty()) {
          FResultDatabaseManager = own->SessionManager()->OpenDatabase(first->DatabaseName, ltShared);
        } else {
          own->Open(ltShared);
          FResultDatabaseManager = own;
        }
      }
      try {
        FResultTableManager = static_cast<TZQBVirtualTableManager*>(
            FResultDatabaseManager->OpenTableManager(first->SourceName, first->Name, false));
      } catch (...) {
        TZQBLocalDatabaseManager* database = FResultDatabaseManager;
        FResultDatabaseManager = nullptr;
        ZQBQuietly([&] { database->Close(false); });
        throw;
      }
      return true;
    }

    if (FResultDatabaseManager == nullptr) {
      TZQBLocalDatabaseManager* own = FContext->DatabaseManager();
      own->Open(ltShared);
      FResultDatabaseManager = own;
    }
    try {
      if (FNamedResultTable != nullptr) {
        FResultTable = FNamedResultTable;
      } else {
        TZQBBaseTable* table = FResultDatabaseManager->BeginCreateTemporaryTable(u"", false);
        try {
          table->SetMaxRowBufferSize(ZQBResultMaxRowBufferSize);
          table->SetMaxIndexBufferSize(ZQBResultMaxIndexBufferSize);
          table->SetMaxBlobBufferSize(ZQBResultMaxBlobBufferSize);
          table->SetResultSet(true);
          // In memory while it is small (see ResultFiles).
          table->SetResultInMemory(true);
          table->SetEncrypted(FEncryptedResult);
          FResultDatabaseManager->Catalog()->BuildResultTable(FTokens, table, false, true);
          CreateResultTableIndexes(table);
          FResultDatabaseManager->EndCreateTemporaryTable(table);
        } catch (...) {
          FResultDatabaseManager->CancelCreateTemporaryTable(table);
          throw;
        }
        FResultTable = table;
      }
      TZQBConfigObject* order = FResultTable->Indexes()->FindByName(ZQBOrderByIndexName, false);
      FResultIndex = order != nullptr ? order->Position() : 0;
      FResultTableManager = static_cast<TZQBVirtualTableManager*>(FResultDatabaseManager->OpenTableManager(
          u"", FResultTable->Name(), true));
      if (FNamedResultTable == nullptr)
        if (auto* result = dynamic_cast<TZQBQueryResultTableManager*>(FResultTableManager))
          result->SetQueryManager(this);
      if (GenerateCursor) FResultTableManager->Open(true);
    } catch (...) {
      ZQBQuietly([&] { FreeResultTable(); });
      throw;
    }
    return true;
  }

  if (FRangedResult) EvaluateRange();
  FExecutionPlanCopied = true;
  if (GenerateCursor) FResultTableManager->Open(true);
  if (FAlwaysExecute || (FAlwaysExecuteOnce && FExecutionCount == 0) ||
      (FAlwaysExecuteCursor && GenerateCursor)) {
    if (FLiveResult) {
      CheckSourceChanges();
    } else {
      EmptyResultTable();
      FResultCreated = false;
    }
    return true;
  }
  if (FLiveResult) return CheckSourceChanges();
  if ((GenerateCursor && !FResultCreated) || (FResultCreated && CheckSourceChanges())) {
    EmptyResultTable();
    FResultCreated = false;
    return true;
  }
  const bool plain = !FGroupedResult && !FOrderedResult && !FDistinctResult && !FMergedResult &&
                     !FSingleRowResult && !FNoTableResult;
  if (plain && FResultCreated &&
      (FEndRange > FLastMaxRows || (FEndRange == -1 && FLastMaxRows != -1))) {
    FContinuingResult = true;
    FExecutionPlanCopied = false;
    return true;
  }
  return false;
}

void TZQBQueryManager::FreeResultTable() {
  FKeptResultLeftEmpty = false;
  FCursorSpare.reset();
  FKeptCursor.reset();
  FLiveJoinOrderUsable = -1;
  // The working rows (a live join keeps them between its reads) are made
  // over the result table's columns.
  FreeResultRows();
  if (FResultTableManager != nullptr) {
    TZQBVirtualTableManager* manager = FResultTableManager;
    FResultTableManager = nullptr;
    FViewCheckedManager = nullptr;
    if (!FLiveResult) {
      std::exception_ptr failure;
      try {
        manager->Close(true, true, true);
      } catch (...) {
        failure = std::current_exception();
      }
      if (FResultTable != nullptr && FResultTable != FNamedResultTable &&
          FResultDatabaseManager != nullptr) {
        try {
          FResultDatabaseManager->RemoveTemporaryTable(FResultTable);
        } catch (...) {
          if (!failure) failure = std::current_exception();
        }
      }
      FResultTable = nullptr;
      if (failure) {
        ZQBQuietly([&] { FResultDatabaseManager->Close(false); });
        FResultDatabaseManager = nullptr;
        std::rethrow_exception(failure);
      }
    }
  }
  if (FResultDatabaseManager != nullptr) {
    TZQBLocalDatabaseManager* database = FResultDatabaseManager;
    FResultDatabaseManager = nullptr;
    database->Close(false);
  }
}

// ---- Execution ------------------------------------------------------------------------

bool TZQBQueryManager::Execute(bool GenerateCursor, const std::u16string& ResultCursorName,
                               bool ReadOnlyCursor, bool IndexedCursor,
                               std::unique_ptr<TZQBCursor>& ResultCursor, bool& FoundChanges,
                               bool ShowProgress) {
  if (GenerateCursor) {
    TZQBExecutionManager::Execute();
    ResultCursor.reset();
  }
  // A cursor of an earlier execution still reading the sources keeps the
  // rows of the result table from now on.
  SettleLiveJoinCursors();
  // Each execution runs the uncorrelated sub-queries again, once.
  InitializeSubQueries(FTokens);
  bool rebuilt = false;
  FoundChanges = false;
  bool completed = false;
  TZQBLocalDatabaseSession* session = FContext->DatabaseManager()->SessionManager();
  if (ShowProgress) session->StartProgress();
  StartTiming();
  try {
    if (PrepareResult(GenerateCursor)) {
      FGenerateExecutionPlan = FWantExecutionPlan && (GenerateCursor || FMergedInputResult);
      WritePlanHeader();
      rebuilt = true;
      FCreatingResult = true;
      FoundChanges = true;
      try {
        if (FLiveResult) {
          if (GenerateCursor) {
            FreeLiveFilterBitmaps();
            ResultCursor = CreateResultCursor(ResultCursorName, ReadOnlyCursor, IndexedCursor);
            completed = SetupLiveResult(static_cast<TZQBLocalCursor*>(ResultCursor.get()));
          } else if (auto* local = dynamic_cast<TZQBLocalCursor*>(ResultCursor.get())) {
            completed = ApplyLiveFilter(local, false);
          } else {
            completed = true;
          }
        } else if (FNamedResultTable == nullptr || FIncludeNamedResultRows) {
          // A plain join's cursor may read its rows from the sources.
          std::unique_ptr<TZQBCursor> live;
          // Not while a cursor of an earlier execution reads the result
          // table: it shows this execution's rows.
          if (GenerateCursor && FNumResultCursorReferences == 0 && LiveJoinEligible())
            // Checked as the result rows below are: a view's or a
            // sub-query's walk stops with the statement around it.
            live = CreateLiveJoinCursor(ResultCursorName, IndexedCursor, true, completed);
          else if (GenerateCursor && FNumResultCursorReferences == 0 && KeptResultEligible())
            live = CreateKeptResultCursor(ResultCursorName, IndexedCursor, completed);
          if (live != nullptr) {
            ResultCursor = std::move(live);
          } else {
            completed = GenerateResultRows(GenerateCursor);
            if (GenerateCursor)
              ResultCursor = CreateResultCursor(ResultCursorName, ReadOnlyCursor, IndexedCursor);
          }
        } else {
          completed = true;
        }
      } catch (...) {
        FCreatingResult = false;
        throw;
      }
      FCreatingResult = false;
    } else {
      FGenerateExecutionPlan = false;
      if (!GenerateCursor) {
        completed = true;
      } else {
        if (FLiveResult) FreeLiveFilterBitmaps();
        ResultCursor = CreateResultCursor(ResultCursorName, ReadOnlyCursor, IndexedCursor);
        completed = FLiveResult ? SetupLiveResult(static_cast<TZQBLocalCursor*>(ResultCursor.get()))
                                : true;
      }
    }
    StoreUpdateCounter();
    if (ResultCursor != nullptr) {
      if (FRangedResult)
        ResultCursor->SetSequenceRange(FStartRange, FEndRange == -1 ? ZQBOpenRangeEnd : FEndRange);
      ResultCursor->First();
      FAffectedRowCount = ResultCursor->GetRowCount();
      CheckScalarQuery(ResultCursor.get());
      if (FParamsResult) {
        AssignIntoTargets(ResultCursor.get());
        ResultCursor.reset();
      }
    }
  } catch (...) {
    ZQBQuietly([&] { StopTiming(); });
    if (ShowProgress) ZQBQuietly([&] { session->EndProgress(); });
    ResultCursor.reset();
    throw;
  }
  ++FExecutionCount;
  StopTiming();
  if (ShowProgress) session->EndProgress();
  if (GenerateCursor && rebuilt) WritePlanFooter(completed);
  return completed;
}

// ---- Scalar queries and INTO ------------------------------------------------------------

void TZQBQueryManager::CheckScalarQuery(TZQBCursor* Cursor) {
  if (Cursor->GetRowCount() <= 1) return;
  if (!ZQBIsSubQuery(FTokens)) return;
  const TZQBExprToken* upper = FTokens->UpperToken;
  if (upper == nullptr || upper->TokenType == ttQUERY) return;
  switch (upper->TokenOperator) {
    case toDERIVED:
    case toEXISTS:
    case toIN:
    case toNOTIN:
      return;
    default:
      break;
  }
  std::u16string text;
  TZQBCatalog* catalog = Catalog();
  TZQBExprBuilder* builder =
      catalog != nullptr && catalog->Config() != nullptr ? catalog->Config()->Builder() : nullptr;
  if (builder != nullptr) {
    const bool plan = builder->IncludePlan();
    const bool lineBreaks = builder->IncludeLineBreaks();
    builder->SetIncludePlan(false);
    builder->SetIncludeLineBreaks(false);
    builder->ClearExpr();
    try {
      builder->BuildQuery(FTokens, true);
      text = builder->ExpressionLiteral();
    } catch (...) {
      builder->ClearExpr();
      builder->SetIncludePlan(plan);
      builder->SetIncludeLineBreaks(lineBreaks);
      throw;
    }
    builder->ClearExpr();
    builder->SetIncludePlan(plan);
    builder->SetIncludeLineBreaks(lineBreaks);
  }
  RaiseScalarQueryError(text);
}

void TZQBQueryManager::RaiseScalarQueryError(const std::u16string& QueryText) {
  throw EZQBException(ZQBScalarQueryErrorCode,
                      FormatMessageText(ZQBScalarQueryErrorText,
                                        {u"query", QueryText, ZQBScalarQueryMessage}));
}

void TZQBQueryManager::AssignIntoTargets(TZQBCursor* Cursor) {
  TZQBExprToken* into = ZQBArg(FTokens, ZQBQueryIntoArg);
  if (into == nullptr) return;
  std::unique_ptr<TZQBCursorRow> row(Cursor->CreateRow(true));
  Cursor->GetCurrentRow(row.get(), false);
  TZQBCursorColumns* columns = Cursor->CursorColumns();
  for (int32_t i = 0; i < into->NumArguments() && i < columns->Count(); ++i) {
    TZQBExprToken* target = into->Argument(i);
    if (target == nullptr) continue;
    FEvaluator->Evaluate(target);
    TZQBColumn* source = columns->GetCursorColumn(i)->SourceColumn();
    target->Value->Assign(row->Values()->Items(source->Position()));
  }
}
