// Filter expressions and their optimisation hooks. See zqbfilterexpr.h.
#include "engine/local/cursors/zqbfilterexpr.h"

#include "engine/local/zqbvirtualtablemgr.h"

TZQBFilterExpr::TZQBFilterExpr(TZQBExprFilter* OwnerFilter)
    : TZQBCatalogExpr(nullptr), FFilter(OwnerFilter) {}

TZQBFilterExpr::~TZQBFilterExpr() = default;

std::u16string TZQBFilterExpr::GetTypeName() const { return u"filter expression"; }

TZQBTokenPtr TZQBFilterExpr::Parse() { ZQBRaiseNotBuilt("TZQBFilterExpr::Parse"); }

void TZQBFilterExpr::ValidateTokens() { ZQBRaiseNotBuilt("TZQBFilterExpr::ValidateTokens"); }

std::u16string TZQBFilterExpr::GetDefaultTableName(TZQBExprToken*) {
  ZQBRaiseNotBuilt("TZQBFilterExpr::GetDefaultTableName");
}

void TZQBFilterExpr::ResolveColumnReference(TZQBExprToken*, TZQBTokenType, bool) {
  ZQBRaiseNotBuilt("TZQBFilterExpr::ResolveColumnReference");
}

int64_t TZQBFilterExpr::GetRowSize() { ZQBRaiseNotBuilt("TZQBFilterExpr::GetRowSize"); }

int64_t TZQBFilterExpr::GetRowCount() { ZQBRaiseNotBuilt("TZQBFilterExpr::GetRowCount"); }

std::u16string TZQBFilterExpr::GetScanTableName() {
  ZQBRaiseNotBuilt("TZQBFilterExpr::GetScanTableName");
}

void TZQBFilterExpr::OptimizeCondition(TZQBExprToken*) {
  ZQBRaiseNotBuilt("TZQBFilterExpr::OptimizeCondition");
}

void TZQBFilterExpr::ExpressionChanged() { SetCompiled(false); }

void TZQBFilterExpr::Optimize() { ZQBRaiseNotBuilt("TZQBFilterExpr::Optimize"); }

TZQBLocalCursor* TZQBFilterExpr::Cursor() const { ZQBRaiseNotBuilt("TZQBFilterExpr::Cursor"); }

TZQBVirtualTableManager* TZQBFilterExpr::TableManager() const {
  ZQBRaiseNotBuilt("TZQBFilterExpr::TableManager");
}

TZQBQueryFilterExpr::TZQBQueryFilterExpr(TZQBExprFilter* OwnerFilter)
    : TZQBFilterExpr(OwnerFilter) {}

bool TZQBQueryFilterExpr::GetOwnsTokens() const { return FCopyTokens; }
