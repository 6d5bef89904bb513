// Token tree nodes and the free tree operations. See zqbtoken.h for the
// ownership rules and engine/sql/README.md for the tree layout.
#include "engine/sql/zqbtoken.h"

#include <algorithm>

#include "engine/foundation/zqbbitmap.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbtype.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbvalue.h"

namespace {

// The walkers' descent rule: which children an expression node exposes.
template <typename Visit>
bool AnyExpressionNode(const TZQBExprToken* Token, const Visit& Test) {
  // Nil children are accepted here, so callers can pass operands and argument slots without
  // checking them first.
  if (Token == nullptr) return false;
  // The test runs before the descent decision, so a ttQUERY node is itself seen although nothing
  // below it is visited. This is why ContainsQuery can find a sub-query while ContainsColumnRef
  // ignores the columns inside one. A Test that returns true ends the whole walk.
  if (Test(Token)) return true;
  switch (Token->TokenType) {
    case ttBINARY:
      return AnyExpressionNode(Token->LeftToken(), Test) ||
             AnyExpressionNode(Token->RightToken(), Test);
    case ttUNARY:
      return AnyExpressionNode(Token->LeftToken(), Test);
    // These types keep their operands in the argument list, so their left and right tokens are not
    // looked at. A node type that is to expose children to the Contains... methods must get a case
    // in this switch.
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
      for (int32_t i = 0; i < Token->NumArguments(); ++i)
        if (AnyExpressionNode(Token->Argument(i), Test)) return true;
      return false;
    default:
      return false;
  }
}

// Every node of a tree (all operands and arguments), parents first.
template <typename Visit>
void ForEachNode(TZQBExprToken* Token, const Visit& Do) {
  // Unlike AnyExpressionNode this descends into queries and clauses whatever the node type, which
  // RepointCopy needs to reach references inside nested sub-queries.
  if (Token == nullptr) return;
  Do(Token);
  ForEachNode(Token->LeftToken(), Do);
  ForEachNode(Token->RightToken(), Do);
  for (int32_t i = 0; i < Token->NumArguments(); ++i) ForEachNode(Token->Argument(i), Do);
}

// Gives nil when the query has no FROM slot, the slot is empty or the clause has no items. Query
// may itself be nil, so the result of FindQueryToken can be passed straight in.
TZQBExprToken* FirstFromItem(const TZQBExprToken* Query) {
  if (Query == nullptr || Query->NumArguments() <= ZQB_QUERY_FROM_ARG) return nullptr;
  const TZQBExprToken* from = Query->Argument(ZQB_QUERY_FROM_ARG);
  if (from == nullptr || from->NumArguments() == 0) return nullptr;
  return from->Argument(0);
}

// Query must not be nil. A set-operator slot that is absent, nil or holds toNONE counts as no set
// operator.
bool HasSetOperator(const TZQBExprToken* Query) {
  if (Query->NumArguments() <= ZQB_QUERY_SETOP_ARG) return false;
  const TZQBExprToken* clause = Query->Argument(ZQB_QUERY_SETOP_ARG);
  return clause != nullptr && clause->TokenOperator != toNONE;
}

// Strict order by line, then column: (1,20) comes before (2,3), and two tokens at the same
// position come before each other in neither direction. NextColumnRef relies on that strictness to
// move forward.
bool ComesBefore(const TZQBExprToken* A, const TZQBExprToken* B) {
  return A->Line < B->Line || (A->Line == B->Line && A->Col < B->Col);
}

int32_t StringMemory(const std::u16string& S) { return static_cast<int32_t>(S.size()) * 2; }

}  // namespace

// Token is this function's own parameter, so the nil that FreeTokenTree writes back only clears
// the local copy.
void TZQBTokenTreeDeleter::operator()(TZQBExprToken* Token) const { FreeTokenTree(Token); }

// ---- Node memory --------------------------------------------------------------

namespace {

// Sanitizer builds give every node to the general allocator, so that it
// sees each node's whole life.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepNodeMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kKeepNodeMemory = false;
#else
constexpr bool kKeepNodeMemory = true;
#endif
#else
constexpr bool kKeepNodeMemory = true;
#endif

// At most this many free node blocks, and as many blocks of eight argument
// slots, are kept per thread.
constexpr int32_t kMaxKeptNodes = 4096;
// With 8-byte pointers such a block takes 64 bytes, so a full list of 4096 holds 256 KiB per
// thread. Eight is also the step by which GrowArguments rounds, so a node with 1 to 8 arguments
// normally uses a block of this size.
constexpr int32_t kKeptArgumentSlots = 8;

// A kept block's first bytes link it to the next one.
struct TKeptNode {
  // The link overwrites the start of the dead node or slot array, so a block must be at least one
  // pointer long and nothing in it can be read once it is kept.
  TKeptNode* Next;
};

// The blocks one thread keeps. Trivially destructible, so it can be used
// until the thread's storage goes; TNodeMemoryOwner gives the blocks back
// when the thread ends, and from then on blocks go straight back to the
// general allocator.
struct TNodeMemory {
  TKeptNode* Head;
  int32_t Count;
  bool Owned;   // a TNodeMemoryOwner will empty the list
  bool Closed;  // the owner has emptied it: keep nothing more
};
// Each thread works on its own lists, so no locking is needed. A block freed by a thread other
// than the one that allocated it simply joins the list of the freeing thread.
thread_local TNodeMemory NodeMemory{nullptr, 0, false, false};
thread_local TNodeMemory ArgumentMemory{nullptr, 0, false, false};

void EmptyKeptBlocks(TNodeMemory& Memory) {
  // Closed is set first and is not reset: a node destroyed later in the thread's shutdown then
  // finds the list closed and is not added to a list that nobody would empty again.
  Memory.Closed = true;
  while (Memory.Head != nullptr) {
    // The link lies inside the block, so it has to be read before the block is deleted.
    TKeptNode* next = Memory.Head->Next;
    ::operator delete(static_cast<void*>(Memory.Head));
    Memory.Head = next;
  }
  Memory.Count = 0;
}

struct TNodeMemoryOwner {
  ~TNodeMemoryOwner() {
    EmptyKeptBlocks(NodeMemory);
    EmptyKeptBlocks(ArgumentMemory);
  }
};

void RegisterNodeMemoryOwner() {
  // The owner is built when control first passes here in a thread, and that is what schedules its
  // destructor for the thread's end. Threads that never free a node or slot block do not pay for
  // it.
  thread_local TNodeMemoryOwner owner;
  (void)owner;
  NodeMemory.Owned = true;
  ArgumentMemory.Owned = true;
}

// A block of Count argument slots, all nil.
TZQBExprToken** NewArgumentSlots(int32_t Count) {
  void* block = nullptr;
  if (kKeepNodeMemory && Count == kKeptArgumentSlots && ArgumentMemory.Head != nullptr) {
    block = ArgumentMemory.Head;
    // Head moves on before the slots are filled with nil, because the fill wipes the link stored
    // in the block.
    ArgumentMemory.Head = ArgumentMemory.Head->Next;
    --ArgumentMemory.Count;
  } else {
    block = ::operator new(sizeof(TZQBExprToken*) * size_t(Count));
  }
  auto* slots = static_cast<TZQBExprToken**>(block);
  // The common size filled with a fixed count (stores, not a call).
  if (Count == kKeptArgumentSlots)
    std::fill_n(slots, kKeptArgumentSlots, nullptr);
  else
    std::fill_n(slots, Count, nullptr);
  return slots;
}

// Count must be the capacity the block was allocated with, not the number of arguments in use: it
// decides whether the block has the size that NewArgumentSlots hands out again.
void FreeArgumentSlots(TZQBExprToken** Slots, int32_t Count) {
  if (Slots == nullptr) return;
  if (kKeepNodeMemory && Count == kKeptArgumentSlots && !ArgumentMemory.Closed &&
      ArgumentMemory.Count < kMaxKeptNodes) {
    // Registration comes before the first block is kept, so a list that has blocks also has an
    // owner to empty it.
    if (!ArgumentMemory.Owned) RegisterNodeMemoryOwner();
    auto* block = static_cast<TKeptNode*>(static_cast<void*>(Slots));
    block->Next = ArgumentMemory.Head;
    ArgumentMemory.Head = block;
    ++ArgumentMemory.Count;
    return;
  }
  ::operator delete(static_cast<void*>(Slots));
}

}  // namespace

void* TZQBExprToken::operator new(size_t Size) {
  // The size check keeps a derived class of another size away from the list, whose blocks are
  // exactly sizeof(TZQBExprToken) long. The constructor then runs on the reused memory as on new
  // memory.
  if (kKeepNodeMemory && Size == sizeof(TZQBExprToken) && NodeMemory.Head != nullptr) {
    TKeptNode* block = NodeMemory.Head;
    NodeMemory.Head = block->Next;
    --NodeMemory.Count;
    return block;
  }
  return ::operator new(Size);
}

void TZQBExprToken::operator delete(void* Block, size_t Size) {
  if (Block == nullptr) return;
  // The same size test as in operator new, so that only blocks fit for reuse enter the list. When
  // the list is full or closed the block goes to the general allocator.
  if (kKeepNodeMemory && Size == sizeof(TZQBExprToken) && !NodeMemory.Closed &&
      NodeMemory.Count < kMaxKeptNodes) {
    if (!NodeMemory.Owned) RegisterNodeMemoryOwner();
    TKeptNode* block = static_cast<TKeptNode*>(Block);
    block->Next = NodeMemory.Head;
    NodeMemory.Head = block;
    ++NodeMemory.Count;
    return;
  }
  ::operator delete(Block);
}

namespace {
thread_local uint64_t NodesMade = 0;
}  // namespace

// Counts constructions and never goes down when nodes are freed. To learn how many nodes a piece
// of work made, take the difference of two readings on the same thread.
uint64_t ZQBNodesMadeByThread() { return NodesMade; }

TZQBExprToken::TZQBExprToken() { ++NodesMade; }
// Frees the slot array only, not the operands or arguments it points to. FreeTokenTree depends on
// this: it collects a node's children and then deletes the node alone.
TZQBExprToken::~TZQBExprToken() { FreeArgumentSlots(FArgumentTokens, FArgumentCapacity); }

TZQBExprToken* TZQBExprToken::Create() const { return new TZQBExprToken(); }

// ---- Type attributes --------------------------------------------------------

void TZQBExprToken::SetDataType(int32_t NewValue) {
  // Setting the current type again must change nothing; past this test ApplyDataType also gets the
  // sub-type, length, scale and collation to work on. The size it needs is a local that is dropped
  // afterwards.
  if (NewValue == FDataType) return;
  int32_t size = 0;
  ApplyDataType(CharacterSetUnicode, NewValue, FDataType, FSubType, FLength, size, FScale,
                Collation);
}

void TZQBExprToken::SetSubType(int32_t NewValue) {
  if (NewValue == FSubType) return;
  int32_t size = 0;
  ApplySubType(CharacterSetUnicode, FDataType, NewValue, FSubType, FLength, size, FScale,
               Collation);
}

void TZQBExprToken::SetLength(int32_t NewValue) {
  if (NewValue == FLength) return;
  int32_t size = 0;
  ApplyLength(CharacterSetUnicode, FDataType, FSubType, NewValue, FLength, size, false);
}

void TZQBExprToken::SetScale(int32_t NewValue) {
  if (NewValue == FScale) return;
  ApplyScale(FDataType, FSubType, NewValue, FScale);
}

bool TZQBExprToken::IgnoreCase() const { return (Collation & CollationIgnoreCase) != 0; }
bool TZQBExprToken::IgnoreAccent() const { return (Collation & CollationIgnoreAccent) != 0; }
bool TZQBExprToken::IgnoreKana() const { return (Collation & CollationIgnoreKana) != 0; }
bool TZQBExprToken::IgnoreWidth() const { return (Collation & CollationIgnoreWidth) != 0; }

namespace {
void SetFlag(int32_t& Collation, uint32_t Flag, bool On) {
  // The bits are changed in unsigned form, so that a flag in the top bit is not handled as a sign.
  // Other bits of Collation stay as they are.
  uint32_t c = static_cast<uint32_t>(Collation);
  c = On ? (c | Flag) : (c & ~Flag);
  Collation = static_cast<int32_t>(c);
}
}  // namespace

void TZQBExprToken::SetIgnoreCase(bool On) { SetFlag(Collation, CollationIgnoreCase, On); }
void TZQBExprToken::SetIgnoreAccent(bool On) { SetFlag(Collation, CollationIgnoreAccent, On); }
void TZQBExprToken::SetIgnoreKana(bool On) { SetFlag(Collation, CollationIgnoreKana, On); }
void TZQBExprToken::SetIgnoreWidth(bool On) { SetFlag(Collation, CollationIgnoreWidth, On); }

bool TZQBExprToken::NullConstant() const {
  // The type test tells the keyword from a character constant: a ttCONST of type ZQB_DT_CHAR with
  // the text NULL is an ordinary string, not a null.
  return TokenType == ttCONST && FDataType != ZQB_DT_CHAR && EqualsIgnoreCase(TokenConstant, u"NULL");
}

// ---- Operands and arguments -------------------------------------------------

void TZQBExprToken::SetLeftToken(TZQBExprToken* Token) {
  // Links both ways, parent to child and child to parent, which the Find... methods need to climb.
  // The operand held before is neither freed nor told, so the caller must still take care of it.
  FLeftToken = Token;
  if (Token != nullptr) Token->UpperToken = this;
}

void TZQBExprToken::SetRightToken(TZQBExprToken* Token) {
  FRightToken = Token;
  if (Token != nullptr) Token->UpperToken = this;
}

void TZQBExprToken::GrowArguments(int32_t Count) {
  if (Count <= ArgumentTokensCapacity()) return;
  // Rounds up to a multiple of eight: 3 gives 10 / 8 * 8 = 8, and 9 gives 16 / 8 * 8 = 16. Adding
  // arguments one by one thus reallocates only at every eighth.
  const int32_t rounded = (Count + 7) / 8 * 8;  // Count > capacity >= 0
  TZQBExprToken** slots = NewArgumentSlots(rounded);
  // Copies by capacity rather than by FNumArguments, so it does not matter that SetNumArguments
  // has already changed the count. The slots beyond the old capacity stay nil.
  std::copy_n(FArgumentTokens, FArgumentCapacity, slots);
  FreeArgumentSlots(FArgumentTokens, FArgumentCapacity);
  FArgumentTokens = slots;
  FArgumentCapacity = rounded;
}

void TZQBExprToken::SetNumArguments(int32_t Count) {
  if (Count == FNumArguments) return;
  FNumArguments = Count;
  GrowArguments(Count);
}

void TZQBExprToken::InsertArgument(int32_t InsertPos, TZQBExprToken* Token) {
  GrowArguments(FNumArguments + 1);
  // Shifts from the end so that no slot is overwritten before it is copied: inserting X at 1 into
  // A B C gives A X B C. InsertPos may run from 0 to FNumArguments, the latter meaning append.
  for (int32_t i = FNumArguments; i > InsertPos; --i) FArgumentTokens[i] = FArgumentTokens[i - 1];
  FArgumentTokens[InsertPos] = Token;
  ++FNumArguments;
  if (Token != nullptr) Token->UpperToken = this;
}

void TZQBExprToken::DeleteArgument(int32_t DeletePos) {
  // Closes the gap and clears the last slot, but does not free the removed node. Fetch its pointer
  // before the call if it is still needed or must be freed. DeletePos has to be below
  // FNumArguments.
  for (int32_t i = DeletePos; i < FNumArguments - 1; ++i) FArgumentTokens[i] = FArgumentTokens[i + 1];
  FArgumentTokens[FNumArguments - 1] = nullptr;
  --FNumArguments;
}

void TZQBExprToken::SetArgument(int32_t SetPos, TZQBExprToken* Token) {
  // The slot must already exist, so call SetNumArguments or InsertArgument first. A node that was
  // in the slot is replaced without being freed.
  FArgumentTokens[SetPos] = Token;
  if (Token != nullptr) Token->UpperToken = this;
}

// ---- Copies and comparison --------------------------------------------------

void TZQBExprToken::AssignType(const TZQBExprToken* Other) {
  FDataType = Other->FDataType;
  FSubType = Other->FSubType;
  FScale = Other->FScale;
  Collation = Other->Collation;
  // A parameter of variable character or byte type does not take over the other node's length; 0
  // stands in its place. TokenType must therefore be set before this call. The fields are written
  // directly, without the adjustments of SetDataType and the other setters.
  if (TokenType == ttDYNPARAM && (FDataType == ZQB_DT_CHAR || FDataType == ZQB_DT_BYTES) &&
      FSubType == ZQB_ST_VARIABLE)
    FLength = 0;
  else
    FLength = Other->FLength;
}

void TZQBExprToken::AdjustCharType() {
  if (FDataType == ZQB_DT_CHAR && FSubType != 0) FSubType = 0;
}

void TZQBExprToken::AssignPos(const TZQBExprToken* Other) {
  Line = Other->Line;
  Col = Other->Col;
  ExprPos = Other->ExprPos;
}

void TZQBExprToken::Assign(TZQBExprToken* Other, bool CopyReferences) {
  TokenConstant = Other->TokenConstant;
  TokenType = Other->TokenType;
  TokenOperator = Other->TokenOperator;
  TokenID = Other->TokenID;
  FDataType = Other->FDataType;
  FSubType = Other->FSubType;
  FLength = Other->FLength;
  FScale = Other->FScale;
  Collation = Other->Collation;
  PartialLength = Other->PartialLength;
  OptimizeType = Other->OptimizeType;
  LastOptimizeType = Other->LastOptimizeType;
  OptimizeCount = Other->OptimizeCount;
  OptimizeCost = Other->OptimizeCost;
  OptimizeName = Other->OptimizeName;
  OptimizeHintName = Other->OptimizeHintName;
  OptimizeNumber = Other->OptimizeNumber;
  OptimizeWhere = Other->OptimizeWhere;
  OptimizeWhereSource = Other->OptimizeWhereSource;
  Level = Other->Level;
  Parentheses = Other->Parentheses;
  Line = Other->Line;
  Col = Other->Col;
  ExprPos = Other->ExprPos;
  Breakpoint = Other->Breakpoint;
  DatabaseName = Other->DatabaseName;
  DatabaseOpen = Other->DatabaseOpen;
  SourceName = Other->SourceName;
  Name = Other->Name;
  OriginName = Other->OriginName;
  CorrelationName = Other->CorrelationName;
  CorrelationDescription = Other->CorrelationDescription;
  ID = Other->ID;
  Position = Other->Position;
  Hidden = Other->Hidden;
  // The copy gets the parent of Other, although that parent does not point to the copy. CopyNodes
  // replaces it for every node but the root, so the root of a copied tree can still climb into the
  // source's surroundings.
  UpperToken = Other->UpperToken;
  SourceToken = Other->SourceToken;
  TargetToken = Other->TargetToken;
  FilterObject = Other->FilterObject;
  if (CopyReferences) {
    // The children now name this node as their parent while Other keeps its pointers to them. Both
    // nodes share the children from here on, so only one of them may be freed with FreeTokenTree.
    SetLeftToken(Other->FLeftToken);
    SetRightToken(Other->FRightToken);
    FNumArguments = 0;
    GrowArguments(Other->FNumArguments);
    FNumArguments = Other->FNumArguments;
    for (int32_t i = 0; i < FNumArguments; ++i) SetArgument(i, Other->FArgumentTokens[i]);
  } else {
    // Here just the shape is taken over: the argument count matches, but every slot is nil and
    // ready for SetArgument. No child of Other is touched.
    FLeftToken = nullptr;
    FRightToken = nullptr;
    GrowArguments(Other->FNumArguments);
    std::fill_n(FArgumentTokens, FArgumentCapacity, nullptr);
    FNumArguments = Other->FNumArguments;
  }
  // Remembers the source node; RepointCopy uses it to match a copied node with the original that
  // references still point to.
  FAssignedToken = Other;
}

bool TZQBExprToken::Compare(const TZQBExprToken* Other, bool IncludeConstant) const {
  // Compares the node alone; operands and arguments are left to SameTokenTree. Positions in the
  // text, such as Line and Col, play no part, so the same expression written in two places can be
  // equal.
  if (TokenType != Other->TokenType || TokenOperator != Other->TokenOperator ||
      TokenID != Other->TokenID || FDataType != Other->FDataType ||
      FSubType != Other->FSubType || FLength != Other->FLength || FScale != Other->FScale ||
      Collation != Other->Collation || PartialLength != Other->PartialLength)
    return false;
  if (!EqualsIgnoreCase(DatabaseName, Other->DatabaseName) ||
      !EqualsIgnoreCase(SourceName, Other->SourceName) ||
      !EqualsIgnoreCase(CorrelationName, Other->CorrelationName) ||
      !EqualsIgnoreCase(Name, Other->Name))
    return false;
  // With IncludeConstant false, two constants that agree in type and the other attributes count as
  // equal whatever their text.
  if (IncludeConstant && TokenType == ttCONST &&
      !EqualsIgnoreCase(TokenConstant, Other->TokenConstant))
    return false;
  return true;
}

// ---- Bitmap -----------------------------------------------------------------

void TZQBExprToken::FreeBitmap() { FBitmap.reset(); }

bool TZQBExprToken::CheckBitmap() {
  // True is returned only by the call that creates the bitmap, which tells the caller that it is
  // new. After FreeBitmap the next call creates one and returns true again.
  if (FBitmap) return false;
  FBitmap = std::make_unique<TZQBSparseBitmap>(true, true, 0);
  return true;
}

// ---- Memory estimate --------------------------------------------------------

int32_t TZQBExprToken::GetMemorySize() const {
  int32_t size = static_cast<int32_t>(sizeof(TZQBExprToken));
  size += StringMemory(TokenConstant) + StringMemory(OptimizeName) +
          StringMemory(OptimizeHintName) + StringMemory(DatabaseName) + StringMemory(SourceName) +
          StringMemory(Name) + StringMemory(OriginName) + StringMemory(CorrelationName) +
          StringMemory(CorrelationDescription);
  // Counts 8 bytes for each allocated slot, used or not: a node with 3 arguments and a capacity of
  // 8 adds 64. Strings count with their length at 2 bytes per character, so the total is an
  // estimate.
  size += 8 * ArgumentTokensCapacity();
  if (FLeftToken != nullptr) size += FLeftToken->GetMemorySize();
  if (FRightToken != nullptr) size += FRightToken->GetMemorySize();
  for (int32_t i = 0; i < FNumArguments; ++i)
    if (FArgumentTokens[i] != nullptr) size += FArgumentTokens[i]->GetMemorySize();
  // Only a TZQBContainedValue adds its own size. The cast gives nil for other kinds of value and
  // also when there is no value.
  if (auto* contained = dynamic_cast<TZQBContainedValue*>(Value.get()))
    size += contained->GetMemorySize();
  return size;
}

// ---- Walkers ----------------------------------------------------------------

bool TZQBExprToken::ContainsColumnRef() const {
  return AnyExpressionNode(this, [](const TZQBExprToken* t) { return t->TokenType == ttCOLUMNREF; });
}

bool TZQBExprToken::ContainsUDFReference() const {
  return AnyExpressionNode(this, [](const TZQBExprToken* t) {
    return t->TokenType == ttFUNCREF && t->TokenOperator == toUDF;
  });
}

bool TZQBExprToken::ContainsSelectColumnRef() const {
  return AnyExpressionNode(this,
                           [](const TZQBExprToken* t) { return t->TokenType == ttSELECTCOLUMNREF; });
}

bool TZQBExprToken::ContainsAggregate() const {
  return AnyExpressionNode(this, [](const TZQBExprToken* t) {
    if (t->TokenType != ttFUNCREF) return false;
    switch (t->TokenOperator) {
      case toAVG: case toCOUNT: case toLIST: case toMAX: case toMIN: case toRUNSUM:
      case toSTDDEV: case toSUM: case toSUMSQUARE:
        return true;
      default:
        return false;
    }
  });
}

bool TZQBExprToken::ContainsQuery() const {
  return AnyExpressionNode(this, [](const TZQBExprToken* t) { return t->TokenType == ttQUERY; });
}

bool TZQBExprToken::ContainsCorrelatedQuery() const {
  return AnyExpressionNode(this, [](const TZQBExprToken* t) {
    return t->TokenType == ttQUERY && t->TokenOperator == toCORRELATED;
  });
}

bool TZQBExprToken::ReferencesOtherTables() const {
  return AnyExpressionNode(this, [](const TZQBExprToken* t) {
    if (t->TokenType != ttCOLUMNREF) return false;
    // Only the first FROM item counts as the query's own table, so a column of a second, joined
    // item makes the result true. Without an enclosing query or FROM item the answer for that
    // column is false.
    TZQBExprToken* first = FirstFromItem(t->FindQueryToken());
    return first != nullptr && t->SourceToken != first;
  });
}

bool TZQBExprToken::IsColumnOrRowReference() const {
  if (TokenType == ttCOLUMNREF) return true;
  if (TokenType != ttROWVALUE) return false;
  // A nil argument or one that is not a plain column makes the whole row fail, so (a, b) qualifies
  // and (a, b + 1) does not.
  for (int32_t i = 0; i < FNumArguments; ++i) {
    const TZQBExprToken* a = FArgumentTokens[i];
    if (a == nullptr || a->TokenType != ttCOLUMNREF) return false;
  }
  return true;
}

TZQBExprToken* TZQBExprToken::NextColumnRef(const TZQBExprToken* Previous) {
  // The column reference with the lowest (Line, Col) after Previous.
  TZQBExprToken* best = nullptr;
  // The visitor returns false even on a match, because the walk must see all candidates to find
  // the lowest. With references at (1,8), (1,20) and (2,3), nil gives (1,8), passing that gives
  // (1,20), and after (2,3) the result is nil. Each call walks the expression again.
  AnyExpressionNode(this, [&](const TZQBExprToken* t) {
    if (t->TokenType != ttCOLUMNREF) return false;
    if (Previous != nullptr && !ComesBefore(Previous, t)) return false;
    if (best == nullptr || ComesBefore(t, best)) best = const_cast<TZQBExprToken*>(t);
    return false;
  });
  return best;
}

TZQBExprToken* TZQBExprToken::GetFirstToken() {
  if (TokenType == ttBINARY) {
    // A child's GetFirstToken gives at least the child itself, so nil here means a missing
    // operand. The positions are compared because the operator node itself need not be where its
    // expression starts in the text.
    TZQBExprToken* l = FLeftToken != nullptr ? FLeftToken->GetFirstToken() : nullptr;
    TZQBExprToken* r = FRightToken != nullptr ? FRightToken->GetFirstToken() : nullptr;
    if (l == nullptr) return r != nullptr ? r : this;
    if (r == nullptr) return l;
    return ComesBefore(l, r) ? l : r;
  }
  if (TokenType == ttUNARY && FLeftToken != nullptr) return FLeftToken->GetFirstToken();
  return this;
}

// ---- Finders ----------------------------------------------------------------

namespace {
template <typename Test>
TZQBExprToken* ClimbTo(const TZQBExprToken* Token, const Test& Matches) {
  // Starts at the parent, so a node is never its own result: called on a query, FindQueryToken
  // gives the query around it.
  for (TZQBExprToken* t = Token->UpperToken; t != nullptr; t = t->UpperToken)
    if (Matches(t)) return t;
  return nullptr;
}
}  // namespace

TZQBExprToken* TZQBExprToken::FindQueryToken() const {
  return ClimbTo(this, [](const TZQBExprToken* t) { return t->TokenType == ttQUERY; });
}

TZQBExprToken* TZQBExprToken::FindPlainQueryToken() const {
  return ClimbTo(this, [](const TZQBExprToken* t) {
    return t->TokenType == ttQUERY && !HasSetOperator(t);
  });
}

TZQBExprToken* TZQBExprToken::FindOuterQueryToken() const {
  TZQBExprToken* query = FindQueryToken();
  while (query != nullptr) {
    const TZQBExprToken* parent = query->UpperToken;
    // Moves outward from a query that has an operator of its own, takes part in a set operation or
    // is a derived table in a FROM clause. For a plain query this is false and the search stops
    // there.
    const bool climb = query->TokenOperator != toNONE || HasSetOperator(query) ||
                       (parent != nullptr && parent->TokenType == ttTABLEREF &&
                        parent->TokenOperator == toDERIVED);
    if (!climb) break;
    TZQBExprToken* outer = query->FindQueryToken();
    // With nothing further out the current query is kept, so the result is nil only if the node
    // has no enclosing query at all.
    if (outer == nullptr) break;
    query = outer;
  }
  return query;
}

TZQBExprToken* TZQBExprToken::FindBlockToken() const {
  return ClimbTo(this, [](const TZQBExprToken* t) { return t->TokenType == ttBLOCK; });
}

TZQBExprToken* TZQBExprToken::FindRoutineToken() const {
  return ClimbTo(this, [](const TZQBExprToken* t) {
    return t->TokenType == ttFUNCTION || t->TokenType == ttPROCEDURE || t->TokenType == ttSCRIPT;
  });
}

// ---- Tree operations --------------------------------------------------------

namespace {

TZQBExprToken* CopyNodes(const TZQBExprToken* Source) {
  if (Source == nullptr) return nullptr;
  // The smart pointer holds the partial copy while its children are being made: if an allocation
  // throws, the nodes built so far are freed.
  TZQBTokenPtr copy(Source->Create());
  // Passing false leaves the children nil, so the copy never points to a source node as its child,
  // not even when it is freed half built.
  copy->Assign(const_cast<TZQBExprToken*>(Source), false);
  copy->SetLeftToken(CopyNodes(Source->LeftToken()));
  copy->SetRightToken(CopyNodes(Source->RightToken()));
  for (int32_t i = 0; i < Source->NumArguments(); ++i)
    copy->SetArgument(i, CopyNodes(Source->Argument(i)));
  return copy.release();
}

}  // namespace

namespace {

// Re-points SourceToken and TargetToken inside Query's sub-tree from the
// node N was copied from to N, for every select column and FROM item N met
// below Query (Query = the nearest enclosing query of the copy).
void RepointCopy(TZQBExprToken* Node, TZQBExprToken* Query) {
  if (Node == nullptr) return;
  // References are searched within the whole enclosing query, nested sub-queries included. If
  // table T is copied as T2, each copied column whose SourceToken is T gets T2. Targets outside
  // the copied query stay as they are, and so do all references when the copied tree has no query
  // around the item.
  if (Query != nullptr && (Node->TokenType == ttSELECTCOLUMN || Node->TokenType == ttTABLEREF)) {
    TZQBExprToken* original = Node->AssignedToken();
    ForEachNode(Query, [&](TZQBExprToken* m) {
      if (m->SourceToken == original) m->SourceToken = Node;
      if (m->TargetToken == original) m->TargetToken = Node;
    });
  }
  // From a query downwards that query is the one to search. The caller's Query still applies to
  // its own items, as this value is passed on only to the children.
  TZQBExprToken* inner = Node->TokenType == ttQUERY ? Node : Query;
  RepointCopy(Node->LeftToken(), inner);
  RepointCopy(Node->RightToken(), inner);
  for (int32_t i = 0; i < Node->NumArguments(); ++i) RepointCopy(Node->Argument(i), inner);
}

}  // namespace

TZQBExprToken* CopyTokenTree(const TZQBExprToken* Token) {
  if (Token == nullptr) return nullptr;
  TZQBExprToken* root = CopyNodes(Token);
  // Runs after the whole tree exists, since a reference may stand before the item it points to:
  // select columns, for example, can refer to FROM items copied later.
  RepointCopy(root, nullptr);
  return root;
}

TZQBTokenPtr CopyTokenTreePtr(const TZQBExprToken* Token) { return TZQBTokenPtr(CopyTokenTree(Token)); }

void FreeTokenTree(TZQBExprToken*& Token) {
  if (Token == nullptr) return;
  // Iterative: a long chain of binary operators is a deep tree. The nodes
  // still to free go on a stack that lives on the machine stack until it
  // outgrows it.
  constexpr size_t kLocal = 64;
  TZQBExprToken* local[kLocal];
  std::vector<TZQBExprToken*> spill;
  size_t count = 0;
  auto push = [&](TZQBExprToken* Node) {
    // Entries 0 to 63 lie in the local array and later ones in spill. The pop below decides by the
    // same count, so an entry is taken from where it was put.
    if (count < kLocal)
      local[count] = Node;
    else
      spill.push_back(Node);
    ++count;
  };
  push(Token);
  // The caller's pointer is cleared before any node is deleted. If the tree hangs below a parent,
  // the parent's own pointer to it is the caller's to clear.
  Token = nullptr;
  while (count > 0) {
    --count;
    TZQBExprToken* node;
    if (count < kLocal) {
      node = local[count];
    } else {
      node = spill.back();
      spill.pop_back();
    }
    // The children are pushed before the delete, as their pointers are gone with the node. Each
    // node must be reachable by one path only, or it would be deleted twice.
    if (node->LeftToken() != nullptr) push(node->LeftToken());
    if (node->RightToken() != nullptr) push(node->RightToken());
    for (int32_t i = 0; i < node->NumArguments(); ++i)
      if (node->Argument(i) != nullptr) push(node->Argument(i));
    delete node;
  }
}

bool SameTokenTree(const TZQBExprToken* A, const TZQBExprToken* B) {
  // Two nil trees are the same; nil and a node are not.
  if (A == nullptr || B == nullptr) return A == B;
  if (!SameTokenTree(A->LeftToken(), B->LeftToken())) return false;
  if (!SameTokenTree(A->RightToken(), B->RightToken())) return false;
  if (A->NumArguments() != B->NumArguments()) return false;
  for (int32_t i = 0; i < A->NumArguments(); ++i)
    if (!SameTokenTree(A->Argument(i), B->Argument(i))) return false;
  return A->Compare(B, true);
}

const TZQBExprToken* FindTokenDeeperThan(const TZQBExprToken* Token, int32_t Depth) {
  if (Token == nullptr) return nullptr;
  struct TEntry {
    const TZQBExprToken* Node;
    int32_t Level;
  };
  // Every parse walks its tree once: the walk's stack is kept by the thread
  // (a statement's walk holds a few dozen entries; a stack grown past
  // kKeptEntries by a very wide tree is given back after the walk).
  constexpr size_t kKeptEntries = 4096;
  thread_local std::vector<TEntry> kept;
  std::vector<TEntry> stack;
  stack.swap(kept);  // a walk the thread is already in (none today) would start its own
  stack.clear();
  const TZQBExprToken* found = nullptr;
  // The root has level 1, so Depth 3 accepts a tree of three levels and finds the first node on
  // level 4 in left-to-right order. Nil means that no node lies deeper than Depth.
  stack.push_back({Token, 1});
  while (!stack.empty()) {
    const TEntry e = stack.back();
    stack.pop_back();
    if (e.Level > Depth) {
      found = e.Node;
      break;
    }
    // Pushed in reverse, so that the left operand is visited first.
    for (int32_t i = e.Node->NumArguments() - 1; i >= 0; --i)
      if (e.Node->Argument(i) != nullptr) stack.push_back({e.Node->Argument(i), e.Level + 1});
    if (e.Node->RightToken() != nullptr) stack.push_back({e.Node->RightToken(), e.Level + 1});
    if (e.Node->LeftToken() != nullptr) stack.push_back({e.Node->LeftToken(), e.Level + 1});
  }
  // If the stack has grown too large it is not swapped back: kept stays empty and the large buffer
  // is released on return.
  if (stack.capacity() <= kKeptEntries) kept.swap(stack);
  return found;
}

TZQBExprToken* CreateBooleanBinaryToken(TZQBTokenOperator Operator, TZQBExprToken* Left,
                                        TZQBExprToken* Right) {
  auto* t = new TZQBExprToken();
  t->TokenType = ttBINARY;
  t->TokenOperator = Operator;
  t->SetDataType(ZQB_DT_BOOLEAN);
  // The new node becomes the parent of both operands. If they were part of another tree, the old
  // parent still points to them and has to be updated by the caller, for example by putting the
  // new node in their place.
  t->SetLeftToken(Left);
  t->SetRightToken(Right);
  return t;
}

const std::u16string& ZQBArgName(const TZQBExprToken* Token, int32_t Index) {
  // Static, because the function returns a reference, which must stay valid after the return. For
  // a node that is found, the reference is to its own Name and lasts only as long as the node.
  static const std::u16string kNone;
  const TZQBExprToken* name = ZQBArg(Token, Index);
  return name != nullptr ? name->Name : kNone;
}
