#include "engine/catalog/zqbcatalog.h"

#include <vector>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"

namespace {
constexpr int32_t kMaxID = 2147483647;
constexpr int32_t kMaximumReachedErrorCode = 405;
}  // namespace

TZQBCatalog::TZQBCatalog(TZQBConfig* OwnerConfig) : TZQBLockableConfigObject(OwnerConfig) {
  SetID(1);
  FModified = false;
}

void TZQBCatalog::SetVersion(int64_t Value) {
  if (Value == FVersion) return;
  FVersion = Value;
  FModified = true;
}

int32_t TZQBCatalog::GetNextID() {
  FModified = true;
  // Once the numbers have started again from 1, IDs still held are skipped,
  // so that merge-load by ID never mixes two objects up.
  for (int32_t tries = 0; tries < kMaxID; ++tries) {
    if (FLastID >= kMaxID) {
      FLastID = 1;
      FIDsWrapped = true;
    } else {
      ++FLastID;
    }
    if (!FIDsWrapped || !IDInUse(FLastID)) return FLastID;
  }
  throw EZQBException(kMaximumReachedErrorCode,
                      FormatMessageText(u"The maximum number of %ss has been reached (%s)",
                                        {u"object", IntToString(kMaxID)}));
}

void TZQBCatalog::ResolveReference(TZQBExprToken*, TZQBTokenType, bool, TZQBUser*,
                                   TZQBConfigObject*, const std::u16string&,
                                   const std::u16string&) {}

bool TZQBCatalog::TableHasColumn(TZQBExprToken*, TZQBExprToken*) { return false; }

TZQBTokenPtr TZQBCatalog::GetFunctionParam(const std::u16string&, int32_t) { return nullptr; }

TZQBTokenPtr TZQBCatalog::GetRoutineParam(const std::u16string&, int32_t) { return nullptr; }

TZQBColumns* TZQBCatalog::FindTableColumns(TZQBExprToken*, TZQBConfigObject*& Table) {
  Table = nullptr;
  return nullptr;
}

namespace {
std::u16string SourceNameOf(const TZQBExprToken* TableToken) {
  return TableToken->CorrelationName.empty() ? TableToken->Name : TableToken->CorrelationName;
}
}  // namespace

void TZQBCatalog::ExpandSelectColumns(TZQBExprToken* QueryToken, TZQBExprToken* TableToken,
                                      TZQBExprToken* WildcardToken, int32_t& Position) {
  TZQBExprToken* list = QueryToken->NumArguments() > 2 ? QueryToken->Argument(2) : nullptr;
  if (list == nullptr) return;
  std::vector<TZQBExprToken*> items;
  if (TableToken != nullptr) {
    items.push_back(TableToken);
  } else if (QueryToken->NumArguments() > ZQB_QUERY_FROM_ARG) {
    const TZQBExprToken* from = QueryToken->Argument(ZQB_QUERY_FROM_ARG);
    for (int32_t i = 0; from != nullptr && i < from->NumArguments(); ++i)
      if (from->Argument(i) != nullptr) items.push_back(from->Argument(i));
  }
  for (TZQBExprToken* item : items) {
    TZQBConfigObject* table = nullptr;
    TZQBColumns* columns = FindTableColumns(item, table);
    for (int32_t c = 0; columns != nullptr && c < columns->Count(); ++c) {
      TZQBColumn* column = columns->GetColumn(c);
      if (column->Hidden()) continue;
      TZQBExprToken* select = CopyTokenTree(WildcardToken);
      list->InsertArgument(Position, select);
      select->Position = Position;
      ++Position;
      TZQBExprToken* reference = select->NumArguments() > 0 ? select->Argument(0) : nullptr;
      if (reference == nullptr) continue;
      reference->Name = column->Name();
      reference->SourceName = SourceNameOf(item);
      reference->SourceToken = item;
      ResolveReference(reference, ttCOLUMNREF, true, nullptr, table, {}, {});
    }
  }
}

void TZQBCatalog::ExpandTableColumns(TZQBExprToken* TableToken, TZQBExprToken* ListToken) {
  TZQBConfigObject* table = nullptr;
  TZQBColumns* columns = FindTableColumns(TableToken, table);
  for (int32_t c = 0; columns != nullptr && c < columns->Count(); ++c) {
    TZQBColumn* column = columns->GetColumn(c);
    if (column->Hidden()) continue;
    auto* reference = new TZQBExprToken();
    reference->TokenType = ttCOLUMNREF;
    reference->Name = column->Name();
    reference->SourceToken = TableToken;
    reference->AssignPos(TableToken);
    reference->AddArgument(nullptr);
    reference->AddArgument(nullptr);
    ListToken->AddArgument(reference);
    ResolveReference(reference, ttCOLUMNREF, true, nullptr, table, {}, {});
  }
}

void TZQBCatalog::ReleaseToken(TZQBExprToken*) {}

bool TZQBCatalog::IsTextIndexedColumn(TZQBExprToken*) { return false; }

TZQBConfigObject* TZQBCatalog::FindFunction(const std::u16string&, bool) { return nullptr; }

TZQBConfigObject* TZQBCatalog::FindProcedure(const std::u16string&, bool) { return nullptr; }
