// Filter expressions: the condition of an expression filter of a local
// cursor, compiled against the cursor's table, and the hooks through which
// the condition optimizer (engine/sql/zqboptimizer.h) asks the filter which
// index of the cursor's table serves each elementary condition, how many
// rows it selects and what reading them costs.
//
//   TZQBFilterExpr       a cursor filter's condition, compiled from SQL text
//   TZQBQueryFilterExpr  a WHERE or join condition of a query: the query's
//                        own token tree, which the expression does not own
//                        (unless CopyTokens), so the figures, bitmaps and
//                        filter objects land on the query's tokens
//
// The figures land on the condition tokens (OptimizeType, OptimizeNumber,
// OptimizeName, OptimizeHintName, OptimizeCount, OptimizeCost, TokenID,
// PartialLength); Optimize hands the root's level to the owning filter. A
// filter expression belongs to its filter and is used by one session thread.
// See README.md, Filter optimisation.
#pragma once

#include <cstdint>
#include <string>

#include "engine/catalog/zqbcatalogobj.h"

class TZQBExprFilter;
class TZQBLocalCursor;
class TZQBVirtualTableManager;

class TZQBFilterExpr : public TZQBCatalogExpr {
 public:
  // The catalogue expression on the catalogue of the database that holds
  // the owner's cursor; the owner is not owned.
  explicit TZQBFilterExpr(TZQBExprFilter* OwnerFilter);
  ~TZQBFilterExpr() override;

  TZQBExprFilter* Filter() const { return FFilter; }

  // "filter expression": the first place of error 700's text.
  std::u16string GetTypeName() const override;
  // The session's parser over this expression, CONTAINS allowed.
  TZQBTokenPtr Parse() override;
  // A Boolean condition, Booleans transformed.
  void ValidateTokens() override;
  // The cursor's table or view.
  std::u16string GetDefaultTableName(TZQBExprToken* Token) override;
  // Column references among the cursor's columns; every other kind through
  // the catalogue, temporary tables allowed.
  void ResolveColumnReference(TZQBExprToken* Token, TZQBTokenType Kind, bool Flag) override;
  // Whether a text index of the cursor's table serves the column (CONTAINS
  // needs one): the column is the cursor's, whatever table it names.
  bool IsTextIndexedColumn(TZQBExprToken* Token) override;
  // The cursor's table manager's row size and row count.
  int64_t GetRowSize() override;
  int64_t GetRowCount() override;
  std::u16string GetScanTableName() override;
  // Decides one condition: index, level, and with cost optimisation its
  // count and cost (see the cpp).
  void OptimizeCondition(TZQBExprToken* Token) override;
  // Decompiles; marks no parent object modified.
  void ExpressionChanged() override;
  // The optimisation pass, then the owning filter takes the root's level.
  void Optimize();

 protected:
  // The cursor of the owning filter and its table manager.
  TZQBLocalCursor* Cursor() const;
  TZQBVirtualTableManager* TableManager() const;

 private:
  TZQBExprFilter* FFilter;  // not owned
};

class TZQBQueryFilterExpr : public TZQBFilterExpr {
 public:
  explicit TZQBQueryFilterExpr(TZQBExprFilter* OwnerFilter);

  bool CopyTokens() const { return FCopyTokens; }
  void SetCopyTokens(bool Value) { FCopyTokens = Value; }

  // CopyTokens: False keeps the query's own condition tree.
  bool GetOwnsTokens() const override;

 private:
  bool FCopyTokens = false;
};
