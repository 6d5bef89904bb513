// Expressions and compiled expressions: the compile state machine, error 700,
// persistence of the text and renaming of references. See zqbexpr.h.
#include "engine/sql/zqbexpr.h"

#include <algorithm>
#include <vector>

#include "engine/foundation/zqbcharset.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"

namespace {

TZQBExprToken* FirstFromItem(const TZQBExprToken* Query) {
  if (Query == nullptr || Query->NumArguments() <= ZQB_QUERY_FROM_ARG) return nullptr;
  const TZQBExprToken* from = Query->Argument(ZQB_QUERY_FROM_ARG);
  if (from == nullptr || from->NumArguments() == 0) return nullptr;
  return from->Argument(0);
}

template <typename Visit>
void ForEachNode(TZQBExprToken* Token, const Visit& Do) {
  if (Token == nullptr) return;
  Do(Token);
  ForEachNode(Token->LeftToken(), Do);
  ForEachNode(Token->RightToken(), Do);
  for (int32_t i = 0; i < Token->NumArguments(); ++i) ForEachNode(Token->Argument(i), Do);
}

}  // namespace

// ---- TZQBExpr ---------------------------------------------------------------

TZQBExpr::TZQBExpr() = default;

TZQBExpr::~TZQBExpr() {
  if (FTokensOwned) FreeTokenTree(FTokens);
}

std::u16string TZQBExpr::GetTypeName() const { return u"expression"; }
bool TZQBExpr::GetOwnsTokens() const { return true; }
void TZQBExpr::ExpressionError(const std::u16string&, int32_t, int32_t) {}

void TZQBExpr::SetTokens(TZQBExprToken* Value) {
  // Copied before Clear, so that a node of the current tree can be given.
  const bool owns = OwnsTokens();
  TZQBExprToken* tree = owns ? CopyTokenTree(Value) : Value;
  Clear();
  SetTokensField(tree, owns);
}

int32_t TZQBExpr::GetMemorySize() const {
  int32_t size = static_cast<int32_t>(sizeof(TZQBExpr));
  if (OwnsTokens() && FTokens != nullptr) size += FTokens->MemorySize();
  return size;
}

void TZQBExpr::Clear() {
  if (FTokensOwned) FreeTokenTree(FTokens);
  FTokens = nullptr;
  FTokensOwned = false;
}

void TZQBExpr::Assign(TZQBExpr* FromExpr, bool CopyReferences) {
  if (CopyReferences) SetTokens(FromExpr->Tokens());
}

bool TZQBExpr::Compare(TZQBExpr* ExprToCompare) {
  return SameTokenTree(FTokens, ExprToCompare->Tokens());
}

void TZQBExpr::Save(TZQBMemoryStream&) {}
void TZQBExpr::Load(TZQBMemoryStream&) {}

// ---- TZQBCompiledExpr -------------------------------------------------------

TZQBCompiledExpr::TZQBCompiledExpr() = default;
TZQBCompiledExpr::~TZQBCompiledExpr() { Clear(); }

void TZQBCompiledExpr::SetExpression(const std::u16string& Value) {
  if (Value == FExpression) return;
  FExpression = Value;
  FExpressionLength = static_cast<int32_t>(FExpression.size());
  ExpressionChanged();
}

void TZQBCompiledExpr::SetCompiled(bool Value) {
  if (FCompiling) return;
  TZQBFlagScope compiling(FCompiling);
  if (Value == FCompiled) return;
  Clear();
  if (Value) {
    TZQBTokenPtr tree = Parse();
    if (tree) {
      SetTokensField(tree.release(), OwnsTokens());
      try {
        ValidateTokens();
        AfterCompile();
      } catch (...) {
        Clear();
        throw;
      }
    }
  } else {
    AfterDecompile();
  }
  FCompiled = Value;
}

void TZQBCompiledExpr::ExpressionError(const std::u16string& Message, int32_t Line,
                                       int32_t Column) {
  const int32_t line = FStartLine != 0 ? FStartLine : Line;
  const int32_t column = FStartColumn != 0 ? FStartColumn : Column;
  const std::u16string text =
      FormatMessageText(u"An error was found in the %s at line %s and column %s (%s)",
                        {TypeName(), IntToString(line), IntToString(column), Message});
  throw EZQBException(ZQB_EXPRESSION_ERROR, text, line, column);
}

void TZQBCompiledExpr::SetTokens(TZQBExprToken* Value) {
  std::u16string text;
  if (Value != nullptr && Value->UpperToken != nullptr) text = Value->UpperToken->TokenConstant;
  TZQBExpr::SetTokens(Value);
  if (Value != nullptr) {
    FExpression = text;
    FExpressionLength = static_cast<int32_t>(FExpression.size());
    FCompiled = true;
  } else {
    FExpression.clear();
    FExpressionLength = 0;
    FCompiled = false;
  }
}

int32_t TZQBCompiledExpr::GetMemorySize() const {
  return TZQBExpr::GetMemorySize() + StringByteSize(FExpression);
}

void TZQBCompiledExpr::ReleaseTree(TZQBExprToken* Token) {
  if (Token != nullptr) ReleaseSubtree(Token, 0);
}

void TZQBCompiledExpr::ReleaseSubtree(TZQBExprToken* Token, int32_t Depth) {
  // A statement's tree is shallow: recursion is the cheapest walk. A subtree
  // below 64 levels (a long chain of binary operators) is walked
  // iteratively; its nodes come in the same order, so the whole order stays.
  constexpr int32_t kRecursionLimit = 64;
  if (Depth >= kRecursionLimit) {
    ReleaseDeepTree(Token);
    return;
  }
  if (TZQBExprToken* left = Token->LeftToken()) ReleaseSubtree(left, Depth + 1);
  if (TZQBExprToken* right = Token->RightToken()) ReleaseSubtree(right, Depth + 1);
  for (int32_t i = 0; i < Token->NumArguments(); ++i)
    if (TZQBExprToken* argument = Token->Argument(i)) ReleaseSubtree(argument, Depth + 1);
  ReleaseToken(Token);
}

void TZQBCompiledExpr::ReleaseDeepTree(TZQBExprToken* Token) {
  // Children before parents, iteratively. The frames (one per level of the
  // path walked) live on the machine stack until the path outgrows it.
  struct TFrame {
    TZQBExprToken* Node;
    int32_t Next;  // 0 left, 1 right, 2 + i argument i
  };
  constexpr size_t kLocal = 64;
  TFrame local[kLocal];
  std::vector<TFrame> spill;
  size_t count = 0;
  auto top = [&]() -> TFrame& { return count <= kLocal ? local[count - 1] : spill.back(); };
  auto push = [&](TZQBExprToken* Node) {
    if (count < kLocal)
      local[count] = {Node, 0};
    else
      spill.push_back({Node, 0});
    ++count;
  };
  auto pop = [&] {
    if (count > kLocal) spill.pop_back();
    --count;
  };
  if (Token != nullptr) push(Token);
  while (count > 0) {
    TFrame& frame = top();
    TZQBExprToken* child = nullptr;
    while (child == nullptr && frame.Next < 2 + frame.Node->NumArguments()) {
      const int32_t k = frame.Next++;
      child = k == 0 ? frame.Node->LeftToken()
              : k == 1 ? frame.Node->RightToken()
                       : frame.Node->Argument(k - 2);
    }
    if (child != nullptr) {
      push(child);
    } else {
      TZQBExprToken* node = frame.Node;
      pop();
      ReleaseToken(node);
    }
  }
}

void TZQBCompiledExpr::Clear() {
  // A borrowed tree is its owner's to release (its derived tables' views
  // included), also when the expression is about to take a copy of its own.
  if (TreeOwned() && Tokens() != nullptr) ReleaseTree(Tokens());
  TZQBExpr::Clear();
}

void TZQBCompiledExpr::Assign(TZQBExpr* FromExpr, bool CopyReferences) {
  TZQBExpr::Assign(FromExpr, CopyReferences);
  if (auto* from = dynamic_cast<TZQBCompiledExpr*>(FromExpr)) {
    FCompiled = CopyReferences ? from->FCompiled : false;
    FExpression = from->FExpression;
    FExpressionLength = from->FExpressionLength;
  }
}

bool TZQBCompiledExpr::Compare(TZQBExpr* ExprToCompare) {
  auto* other = dynamic_cast<TZQBCompiledExpr*>(ExprToCompare);
  if (other == nullptr) return TZQBExpr::Compare(ExprToCompare);
  auto normal = [](const std::u16string& S) {
    return TrimTrailingString(TrimTrailingChar(S, u' '), u"\r\n");
  };
  return EqualsIgnoreCase(normal(FExpression), normal(other->FExpression));
}

void TZQBCompiledExpr::Save(TZQBMemoryStream& Stream) { Stream.WriteString(FExpression, 0, false, 0); }

void TZQBCompiledExpr::Load(TZQBMemoryStream& Stream) {
  std::u16string text;
  Stream.ReadString(text, false, 0);
  if (text == FExpression) return;
  FExpression = text;
  FExpressionLength = static_cast<int32_t>(FExpression.size());
  SetCompiled(false);
}

// ---- Renaming ---------------------------------------------------------------
//
// A reference is found in the text at its ExprPos as a dotted chain of name
// parts, each bare or double-quoted, with optional blanks around the dots.
// The last part must be the old name and the parts before it must end with
// the node's qualifiers (a dropped qualifier may stand in front). Only the
// last part is rewritten: a quoted part stays quoted, a bare one is written
// bare when the new name is a valid identifier and quoted otherwise.

namespace {

struct TNamePart {
  int32_t Start = 0;   // 0-based index of the first character (the quote when quoted)
  int32_t Length = 0;  // characters of the part as written
  bool Quoted = false;
  std::u16string Value;
};

bool ReadNamePart(const std::u16string& Text, int32_t& Index, TNamePart& Part) {
  const int32_t n = static_cast<int32_t>(Text.size());
  if (Index < 0 || Index >= n) return false;
  Part.Start = Index;
  Part.Value.clear();
  if (Text[Index] == u'"') {
    int32_t i = Index + 1;
    while (true) {
      if (i >= n || Text[i] == u'\r' || Text[i] == u'\n') return false;
      if (Text[i] == u'"') {
        if (i + 1 < n && Text[i + 1] == u'"') {
          Part.Value += u'"';
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      Part.Value += Text[i++];
    }
    Part.Quoted = true;
    Part.Length = i - Index;
    Index = i;
    return true;
  }
  if (!IsIdentifierStartChar(Text[Index])) return false;
  int32_t i = Index;
  while (i < n && IsIdentifierChar(Text[i])) ++i;
  Part.Value = Text.substr(Index, i - Index);
  Part.Quoted = false;
  Part.Length = i - Index;
  Index = i;
  return true;
}

// The dotted chain of up to four parts starting at Index.
std::vector<TNamePart> ReadNameChain(const std::u16string& Text, int32_t Index) {
  std::vector<TNamePart> parts;
  const int32_t n = static_cast<int32_t>(Text.size());
  TNamePart part;
  if (!ReadNamePart(Text, Index, part)) return parts;
  parts.push_back(part);
  while (parts.size() < 4) {
    int32_t i = Index;
    while (i < n && (Text[i] == u' ' || Text[i] == u'\t')) ++i;
    if (i >= n || Text[i] != u'.') break;
    ++i;
    while (i < n && (Text[i] == u' ' || Text[i] == u'\t')) ++i;
    if (!ReadNamePart(Text, i, part)) break;
    parts.push_back(part);
    Index = i;
  }
  return parts;
}

// The part of the chain that holds the reference's name, or nullptr.
const TNamePart* LocateName(const std::vector<TNamePart>& Chain, const TZQBExprToken* Node,
                            const std::u16string& OldName) {
  std::vector<std::u16string> expected;
  if (!Node->DatabaseName.empty()) expected.push_back(Node->DatabaseName);
  if (!Node->SourceName.empty()) expected.push_back(Node->SourceName);
  expected.push_back(OldName);
  // A qualifier that the parser accepted and dropped may stand in front, so
  // the name may come later in the chain than the node's qualifiers say.
  for (size_t last = expected.size() - 1; last < Chain.size(); ++last) {
    bool match = true;
    for (size_t k = 0; k < expected.size() && match; ++k)
      match = EqualsIgnoreCase(Chain[last - k].Value, expected[expected.size() - 1 - k]) &&
              Chain[last - k].Value.size() == expected[expected.size() - 1 - k].size();
    if (match) return &Chain[last];
  }
  return nullptr;
}

// A name the tokenizer reads as one identifier.
bool IsBareName(const std::u16string& Name) {
  if (Name.empty() || !IsIdentifierStartChar(Name[0])) return false;
  for (char16_t c : Name)
    if (!IsIdentifierChar(c)) return false;
  return true;
}

// NewName as a rename writes it: quoted when the old name was or when it is
// no bare identifier.
std::u16string WrittenName(bool WasQuoted, const std::u16string& NewName) {
  if (!WasQuoted && IsBareName(NewName)) return NewName;
  std::u16string written = u"\"";
  written += DoubleChar(u'"', NewName);
  written += u'"';
  return written;
}

}  // namespace

void TZQBCompiledExpr::RenameSymbols(TZQBTokenType SymbolType, const std::u16string& OldName,
                                     const std::u16string& NewName) {
  Compile();
  if (Tokens() == nullptr) return;

  std::vector<TZQBExprToken*> nodes;
  ForEachNode(Tokens(), [&](TZQBExprToken* t) {
    if (t->TokenType == SymbolType && EqualsIgnoreCase(t->Name, OldName)) nodes.push_back(t);
  });
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](const TZQBExprToken* a, const TZQBExprToken* b) { return a->ExprPos < b->ExprPos; });

  // Check every reference before anything changes.
  struct TEdit {
    int32_t Start;
    int32_t Length;
    std::u16string Text;
  };
  std::vector<TEdit> edits;
  int32_t lastPos = -1;
  for (TZQBExprToken* node : nodes) {
    if (node->ExprPos == lastPos) continue;  // a second node for the same text
    lastPos = node->ExprPos;
    const std::vector<TNamePart> chain = ReadNameChain(FExpression, node->ExprPos - 1);
    const TNamePart* part = LocateName(chain, node, OldName);
    if (part == nullptr)
      ExpressionError(FormatMessageText(u"The reference %s cannot be renamed to %s",
                                        {OldName, NewName}),
                      node->Line, node->Col);
    if (part == nullptr) throw EZQBException(ZQB_EXPRESSION_ERROR, OldName);
    edits.push_back({part->Start, part->Length, WrittenName(part->Quoted, NewName)});
  }

  // A renamed table is also renamed where it qualifies a column ("t.a"),
  // unless some query of the text calls another source by that name.
  std::vector<TZQBExprToken*> qualified;
  if (SymbolType == ttTABLEREF && !nodes.empty()) {
    bool aliased = false;
    ForEachNode(Tokens(), [&](TZQBExprToken* t) {
      if (t->TokenType == ttTABLEREF && EqualsIgnoreCase(t->CorrelationName, OldName)) aliased = true;
      if (t->TokenType == ttCOLUMNREF && EqualsIgnoreCase(t->SourceName, OldName))
        qualified.push_back(t);
    });
    if (aliased) qualified.clear();
    std::stable_sort(qualified.begin(), qualified.end(), [](const TZQBExprToken* a, const TZQBExprToken* b) {
      return a->ExprPos < b->ExprPos;
    });
  }
  lastPos = -1;
  for (TZQBExprToken* node : qualified) {
    if (node->ExprPos == lastPos) continue;
    lastPos = node->ExprPos;
    const std::vector<TNamePart> chain = ReadNameChain(FExpression, node->ExprPos - 1);
    const TNamePart* part = nullptr;
    for (size_t k = 0; k + 1 < chain.size() && part == nullptr; ++k)
      if (EqualsIgnoreCase(chain[k].Value, OldName) && EqualsIgnoreCase(chain[k + 1].Value, node->Name))
        part = &chain[k];
    if (part == nullptr) continue;  // the qualifier is not written where the node says
    edits.push_back({part->Start, part->Length, WrittenName(part->Quoted, NewName)});
  }
  std::sort(edits.begin(), edits.end(), [](const TEdit& A, const TEdit& B) { return A.Start < B.Start; });

  for (auto it = edits.rbegin(); it != edits.rend(); ++it)
    FExpression.replace(it->Start, it->Length, it->Text);
  FExpressionLength = static_cast<int32_t>(FExpression.size());
  for (TZQBExprToken* node : nodes) node->Name = NewName;
  for (TZQBExprToken* node : qualified) node->SourceName = NewName;
}

std::u16string TZQBCompiledExpr::Build(TZQBExprToken*, bool, bool, bool) { return u""; }
std::u16string TZQBCompiledExpr::GetPlan() { return Build(Tokens(), true, FCostOptimization, true); }
void TZQBCompiledExpr::Unlock() {}

// ---- Hooks: base answers ----------------------------------------------------

TZQBTokenPtr TZQBCompiledExpr::Parse() { return nullptr; }
void TZQBCompiledExpr::ValidateTokens() {}

std::u16string TZQBCompiledExpr::GetDefaultDatabaseName(TZQBExprToken* Token) {
  if (Token == nullptr || Token->TokenType != ttCOLUMNREF) return u"";
  const TZQBExprToken* item = FirstFromItem(Token->FindQueryToken());
  return item != nullptr ? item->DatabaseName : u"";
}

std::u16string TZQBCompiledExpr::GetDefaultSchemaName(TZQBExprToken* Token) {
  if (Token == nullptr) return u"";
  const TZQBExprToken* item = FirstFromItem(Token->FindQueryToken());
  return item != nullptr ? item->SourceName : u"";
}

std::u16string TZQBCompiledExpr::GetDefaultTableName(TZQBExprToken* Token) {
  if (Token == nullptr) return u"";
  const TZQBExprToken* item = FirstFromItem(Token->FindQueryToken());
  return item != nullptr ? item->Name : u"";
}

void TZQBCompiledExpr::BeginUseDatabase(TZQBExprToken*) {}
void TZQBCompiledExpr::EndUseDatabase(TZQBExprToken*) {}
void TZQBCompiledExpr::ExpandSelectColumns(TZQBExprToken*, TZQBExprToken*, TZQBExprToken*,
                                           int32_t&) {}
void TZQBCompiledExpr::ExpandTableColumns(TZQBExprToken*, TZQBExprToken*) {}
void TZQBCompiledExpr::OpenTokenDatabase(TZQBExprToken*) {}
void TZQBCompiledExpr::CloseTokenDatabase(TZQBExprToken*) {}
TZQBTokenPtr TZQBCompiledExpr::GetFunctionParam(const std::u16string&, int32_t) { return nullptr; }
TZQBTokenPtr TZQBCompiledExpr::GetRoutineParam(const std::u16string&, int32_t) { return nullptr; }
bool TZQBCompiledExpr::TableHasColumn(TZQBExprToken*, TZQBExprToken*) { return false; }
void TZQBCompiledExpr::ResolveColumnReference(TZQBExprToken*, TZQBTokenType, bool) {}
void TZQBCompiledExpr::ReleaseToken(TZQBExprToken*) {}
bool TZQBCompiledExpr::IsTextIndexedColumn(TZQBExprToken*) { return false; }
void TZQBCompiledExpr::ResolveRowColumn(TZQBExprToken* Token) {
  if (Token != nullptr) Token->TokenOperator = toNONE;
}
void TZQBCompiledExpr::TableFound(TZQBExprToken*) {}
void TZQBCompiledExpr::ColumnFound(TZQBExprToken*) {}
void TZQBCompiledExpr::FunctionFound(TZQBExprToken*) {}
void TZQBCompiledExpr::ProcedureFound(TZQBExprToken*) {}
int64_t TZQBCompiledExpr::GetRowSize() { return 0; }
int64_t TZQBCompiledExpr::GetRowCount() { return 0; }
std::u16string TZQBCompiledExpr::GetScanTableName() { return u""; }

void TZQBCompiledExpr::OptimizeCondition(TZQBExprToken* Token) {
  if (Token == nullptr) return;
  Token->OptimizeType = 0;
  Token->OptimizeCount = 0;
  Token->OptimizeCost = 0;
  Token->OptimizeName.clear();
  Token->OptimizeHintName.clear();
}

void TZQBCompiledExpr::ExpressionChanged() { SetCompiled(false); }
void TZQBCompiledExpr::AfterCompile() {}
void TZQBCompiledExpr::AfterDecompile() {}
bool TZQBCompiledExpr::TableQualifierAllowed() { return false; }
