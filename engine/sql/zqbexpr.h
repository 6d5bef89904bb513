// Expressions: TZQBExpr holds one token tree; TZQBCompiledExpr adds the SQL
// text the tree comes from and the compile state machine
//
//   Not compiled --Compile [Parse, ValidateTokens, AfterCompile]--> Compiled
//   Compiled --SetExpression(other text) / Decompile / Load(other)--> Not compiled
//   any --SetTokens(tree)--> Compiled (tree taken as it is)
//
// and the owner hooks through which the parser, the validater and the
// optimizer ask the owner about its catalogue. Owners (catalogue objects,
// statements, filters) subclass it and override the hooks; the base answers
// are the defaults. A failed Compile leaves the expression Not compiled with
// no tree. Syntax and validation errors leave as engine error 700 raised by
// ExpressionError. Not thread-safe: its owner serialises use.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/zqbcommon.h"
#include "engine/sql/zqbtoken.h"

class TZQBMemoryStream;

// Code of every syntax and validation error of an expression.
constexpr int32_t ZQB_EXPRESSION_ERROR = 700;

class TZQBExpr : public TZQBBaseObject {
 public:
  TZQBExpr();
  ~TZQBExpr() override;
  TZQBExpr(const TZQBExpr&) = delete;
  TZQBExpr& operator=(const TZQBExpr&) = delete;

  TZQBExprToken* Tokens() const { return FTokens; }
  std::u16string TypeName() const { return GetTypeName(); }
  bool OwnsTokens() const { return GetOwnsTokens(); }
  int32_t MemorySize() const { return GetMemorySize(); }

  virtual std::u16string GetTypeName() const;
  virtual bool GetOwnsTokens() const;
  // Does nothing here; compiled expressions raise error 700.
  virtual void ExpressionError(const std::u16string& Message, int32_t Line, int32_t Column);
  virtual void SetTokens(TZQBExprToken* Value);
  virtual int32_t GetMemorySize() const;
  virtual void Clear();
  virtual void Assign(TZQBExpr* FromExpr, bool CopyReferences);
  virtual bool Compare(TZQBExpr* ExprToCompare);
  virtual void Save(TZQBMemoryStream& Stream);
  virtual void Load(TZQBMemoryStream& Stream);

 protected:
  // Stores a tree without any of SetTokens' work (the compile machinery);
  // Owned: the expression frees it.
  void SetTokensField(TZQBExprToken* Value, bool Owned) {
    FTokens = Value;
    FTokensOwned = Owned;
  }
  // Whether the tree held now was stored as the expression's own (what
  // GetOwnsTokens answers is for the next tree given).
  bool TreeOwned() const { return FTokensOwned; }

 private:
  TZQBExprToken* FTokens = nullptr;
  // Whether FTokens was stored as an owned tree: the destructor cannot ask
  // GetOwnsTokens of a subclass any more.
  bool FTokensOwned = false;
};

class TZQBCompiledExpr : public TZQBExpr {
 public:
  TZQBCompiledExpr();
  // Frees the tree without calling a subclass's ReleaseToken: owners whose
  // ReleaseToken matters call Clear in their own destructor.
  ~TZQBCompiledExpr() override;

  // ---- Text and state ----------------------------------------------------
  const std::u16string& Expression() const { return FExpression; }
  void SetExpression(const std::u16string& Value);
  int32_t ExpressionLength() const { return FExpressionLength; }
  bool Compiled() const { return FCompiled; }
  void SetCompiled(bool Value);
  void Compile() { SetCompiled(true); }
  void Decompile() { SetCompiled(false); }
  bool CostOptimization() const { return FCostOptimization; }
  void SetCostOptimization(bool Value) { FCostOptimization = Value; }
  double NoIndexThreshhold() const { return FNoIndexThreshhold; }
  void SetNoIndexThreshhold(double Value) { FNoIndexThreshhold = Value; }
  char16_t LineTerm() const { return FLineTerm; }
  void SetLineTerm(char16_t Value) { FLineTerm = Value; }
  int32_t StartLine() const { return FStartLine; }
  void SetStartLine(int32_t Value) { FStartLine = Value; }
  int32_t StartColumn() const { return FStartColumn; }
  void SetStartColumn(int32_t Value) { FStartColumn = Value; }
  std::u16string Plan() { return GetPlan(); }

  // ---- Overrides of TZQBExpr ---------------------------------------------
  // Raises EZQBException 700 "An error was found in the %s at line %s and
  // column %s (%s)", StartLine / StartColumn replacing Line / Column when set.
  void ExpressionError(const std::u16string& Message, int32_t Line, int32_t Column) override;
  void SetTokens(TZQBExprToken* Value) override;
  int32_t GetMemorySize() const override;
  void Clear() override;
  void Assign(TZQBExpr* FromExpr, bool CopyReferences) override;
  // The texts without trailing spaces and CR LF pairs, ignoring case.
  bool Compare(TZQBExpr* ExprToCompare) override;
  // Expression as a 4-byte character count and the characters.
  void Save(TZQBMemoryStream& Stream) override;
  void Load(TZQBMemoryStream& Stream) override;

  // Renames the references of kind SymbolType named OldName in the text and
  // the tree. Every reference is checked to spell its name at its position
  // first (bare, quoted, or qualified with spaces around the dots); when one
  // does not, error 700 is raised and nothing is changed.
  void RenameSymbols(TZQBTokenType SymbolType, const std::u16string& OldName,
                     const std::u16string& NewName);

  virtual std::u16string Build(TZQBExprToken* Token, bool Plan, bool PlanCosts,
                               bool ShowParameterValues);
  std::u16string GetPlan();
  virtual void Unlock();

  // ---- Hooks (the base answers are the defaults) -------------------------
  // Parse: the new tree (owned by the expression) or nil. Overrides call
  // the parser's Initialize with this expression and one parse operation.
  virtual TZQBTokenPtr Parse();
  virtual void ValidateTokens();
  virtual std::u16string GetDefaultDatabaseName(TZQBExprToken* Token);
  virtual std::u16string GetDefaultSchemaName(TZQBExprToken* Token);
  virtual std::u16string GetDefaultTableName(TZQBExprToken* Token);
  virtual void BeginUseDatabase(TZQBExprToken* DatabaseToken);
  virtual void EndUseDatabase(TZQBExprToken* DatabaseToken);
  virtual void ExpandSelectColumns(TZQBExprToken* QueryToken, TZQBExprToken* TableToken,
                                   TZQBExprToken* WildcardToken, int32_t& Position);
  virtual void ExpandTableColumns(TZQBExprToken* TableToken, TZQBExprToken* ListToken);
  virtual void OpenTokenDatabase(TZQBExprToken* Token);
  virtual void CloseTokenDatabase(TZQBExprToken* Token);
  // A new token describing parameter Index of the function, or nil.
  virtual TZQBTokenPtr GetFunctionParam(const std::u16string& FunctionName, int32_t Index);
  virtual TZQBTokenPtr GetRoutineParam(const std::u16string& RoutineName, int32_t Index);
  virtual bool TableHasColumn(TZQBExprToken* TableToken, TZQBExprToken* ColumnToken);
  // Binds Token as a reference of Kind (ttCOLUMNREF, ttTABLEREF, ttFUNCREF,
  // ttPROCREF, ttCOLLATIONREF): its source, position, type and collation.
  // For tables Flag allows temporary tables. Failures are raised as this
  // expression's error at the token.
  virtual void ResolveColumnReference(TZQBExprToken* Token, TZQBTokenType Kind, bool Flag);
  virtual void ReleaseToken(TZQBExprToken* Token);
  virtual bool IsTextIndexedColumn(TZQBExprToken* Token);
  virtual void ResolveRowColumn(TZQBExprToken* Token);
  virtual void TableFound(TZQBExprToken* Token);
  virtual void ColumnFound(TZQBExprToken* Token);
  virtual void FunctionFound(TZQBExprToken* Token);
  virtual void ProcedureFound(TZQBExprToken* Token);
  virtual int64_t GetRowSize();
  virtual int64_t GetRowCount();
  virtual std::u16string GetScanTableName();
  virtual void OptimizeCondition(TZQBExprToken* Token);
  virtual void ExpressionChanged();
  virtual void AfterCompile();
  virtual void AfterDecompile();
  virtual bool TableQualifierAllowed();

 private:
  // Calls ReleaseToken for every node of the tree, children before parents
  // (left, right, arguments in order, then the node).
  void ReleaseTree(TZQBExprToken* Token);
  // The same below Depth levels of recursion; deeper, the iterative walk.
  void ReleaseSubtree(TZQBExprToken* Token, int32_t Depth);
  void ReleaseDeepTree(TZQBExprToken* Token);

  std::u16string FExpression;
  int32_t FExpressionLength = 0;
  bool FCompiled = false;
  bool FCompiling = false;
  bool FCostOptimization = false;
  double FNoIndexThreshhold = 0;
  char16_t FLineTerm = u';';
  int32_t FStartLine = 0;
  int32_t FStartColumn = 0;
};
