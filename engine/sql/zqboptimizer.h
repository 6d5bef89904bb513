// Filter normalization and the condition optimizer: the preparation and
// planning of a compiled expression that filters one table.
//
//   Normalize           columns to the left of comparisons, the filter's
//                       case and partial-match options, NOT removed
//   SetupLinkedColumns  marks column references of other tables as linked
//   ResetBitmaps        drops the row bitmaps of an earlier evaluation
//   Optimize            assess every condition (index or row scan, rows,
//                       costs), move the best condition of AND chains first,
//                       stop using an index where scanning the rows another
//                       condition found is cheaper
//
// The owner answers the table's figures and the per-condition index
// decision through the expression's hooks GetRowSize, GetRowCount,
// GetScanTableName and OptimizeCondition; the results land in the
// Optimize... fields of the condition tokens. Each operation does nothing
// when the expression is not compiled.
#pragma once

#include <cstdint>

class TZQBCompiledExpr;
class TZQBExprToken;

void Normalize(TZQBCompiledExpr& Expr, bool CaseInsensitiveMatch, bool NoPartialMatch);
void SetupLinkedColumns(TZQBCompiledExpr& Expr, TZQBExprToken* TargetTableToken);
void ResetBitmaps(TZQBCompiledExpr& Expr);
void Optimize(TZQBCompiledExpr& Expr);

// Optimization levels: 0 row scan, 1 partly by index, 2 fully by index.
int32_t CombineAndOptimizeType(int32_t A, int32_t B);
int32_t CombineOrOptimizeType(int32_t A, bool AIsContains, int32_t B, bool BIsContains);
