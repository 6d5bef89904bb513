#include "engine/catalog/zqbcatalog.h"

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

void TZQBCatalog::ExpandSelectColumns(TZQBExprToken*, TZQBExprToken*, TZQBExprToken*, int32_t&) {}

void TZQBCatalog::ExpandTableColumns(TZQBExprToken*, TZQBExprToken*) {}

void TZQBCatalog::ReleaseToken(TZQBExprToken*) {}

bool TZQBCatalog::IsTextIndexedColumn(TZQBExprToken*) { return false; }
