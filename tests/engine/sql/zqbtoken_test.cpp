// Token tree: fixed ordinals, node operations, deep copy with re-pointed
// references, structural comparison and the walkers.
#include <gtest/gtest.h>

#include "engine/foundation/zqbbitmap.h"
#include "engine/sql/zqbtoken.h"
#include "engine/values/zqbdatatype.h"
#include "tests/engine/sql/sqltesthelpers.h"

namespace {

// Returns a bare heap token. The caller owns it until it is hung into a tree or handed to a
// TZQBTokenPtr; a token that ends up in neither must be freed by hand, as some tests below do.
TZQBExprToken* Node(TZQBTokenType Type, TZQBTokenOperator Op = toNONE,
                    const std::u16string& Name = u"") {
  auto* t = new TZQBExprToken();
  t->TokenType = Type;
  t->TokenOperator = Op;
  t->Name = Name;
  return t;
}

// The type goes through SetDataType rather than into a field, so the usual normalising applies. A
// DataType of 0 leaves the constant untyped, which the NULL test depends on.
TZQBExprToken* Const(const std::u16string& Text, int32_t DataType) {
  TZQBExprToken* t = Node(ttCONST);
  t->TokenConstant = Text;
  t->SetDataType(DataType);
  return t;
}

// The counts are tied to the last enumerator, and the table pins values along the list, many of
// them neighbours such as 16 and 17 or 122 and 123. An operator inserted in the middle shifts
// everything after it and fails here.
TEST(TokenOrdinals, AreTheFixedContract) {
  EXPECT_EQ(ZQB_TOKEN_TYPE_COUNT, ttWORDGEN + 1);
  EXPECT_EQ(ttCONST, 14);
  EXPECT_EQ(ttQUERY, 39);
  EXPECT_EQ(ttWORDGEN, 60);
  EXPECT_EQ(ZQB_TOKEN_OPERATOR_COUNT, toVERIFYTABLE + 1);
  struct {
    TZQBTokenOperator Op;
    int Ordinal;
  } ops[] = {{toSUBINTERVAL, 16}, {toABORTED, 17},  {toUDF, 109},       {toUPPER, 110},
             {toBETWEEN, 111},    {toNOTLIKE, 122}, {toALL, 123},       {toUNCORRELATED, 144},
             {toAFTER, 145},      {toUNIQUE, 173},  {toABORT, 174},     {toWHILE, 208},
             {toALTER, 209},      {toSELECT, 241},  {toVERIFYTABLE, 245}};
  for (const auto& o : ops) EXPECT_EQ(static_cast<int>(o.Op), o.Ordinal);
  // Options are single bits: aggregates at bit 0, contains at bit 23 and the dynamic conversion at
  // bit 31, the top bit of an unsigned 32-bit value.
  EXPECT_EQ(TZQBParseOptions{poConvertDynamic}.Bits(), 0x80000000u);
  EXPECT_EQ(TZQBParseOptions{poAllowAggregates}.Bits(), 1u);
  EXPECT_EQ(TZQBParseOptions{poAllowContains}.Bits(), 1u << 23);
  EXPECT_EQ(U8(TokenOperatorName(toNOTCONTAINSANY)), "NOTCONTAINSANY");
  EXPECT_EQ(U8(TokenTypeName(ttTEXTFILTER)), "TEXTFILTER");
}

TEST(TokenNode, StartsEmptyAndGrowsArgumentsInStepsOfEight) {
  TZQBTokenPtr t(new TZQBExprToken());
  EXPECT_EQ(t->Position, -1);
  EXPECT_EQ(t->NumArguments(), 0);
  EXPECT_EQ(t->ArgumentTokensCapacity(), 0);
  t->AddArgument(nullptr);
  t->AddArgument(nullptr);
  EXPECT_EQ(t->NumArguments(), 2);
  EXPECT_EQ(t->ArgumentTokensCapacity(), 8);
  EXPECT_EQ(t->Argument(1), nullptr);
  // Seven more arguments after the first two make nine, one above the capacity of 8, so the array
  // grows by another step to 16.
  for (int i = 0; i < 7; ++i) t->AddArgument(nullptr);
  EXPECT_EQ(t->ArgumentTokensCapacity(), 16);
  // Lowering the count does not give slots back: the capacity stays at 16.
  t->SetNumArguments(1);
  EXPECT_EQ(t->ArgumentTokensCapacity(), 16);
}

// The parse's depth check walks a tree only when more nodes were made since
// its start than the limit: every way of making a node counts.
TEST(TokenNode, EveryNodeMadeIsCounted) {
  // Tokens made by earlier tests are already in the counter, so just differences from this start
  // value mean anything.
  const uint64_t before = ZQBNodesMadeByThread();
  TZQBTokenPtr t(Node(ttBINARY, toADD));
  t->SetLeftToken(Const(u"1", ZQB_DT_INTEGER));
  t->AddArgument(Node(ttCOLUMNREF, toNONE, u"a"));
  EXPECT_EQ(ZQBNodesMadeByThread() - before, 3u);
  TZQBTokenPtr copy(CopyTokenTree(t.get()));
  TZQBTokenPtr empty(t->Create());
  TZQBExprToken onStack;
  // The three from above, three more for the copy of that tree, one for Create and one for the
  // token on the stack make 8.
  EXPECT_EQ(ZQBNodesMadeByThread() - before, 8u);
  EXPECT_EQ(copy->Argument(0)->Name, u"a");
}

TEST(TokenNode, ArgumentOperationsKeepOrderAndParents) {
  TZQBTokenPtr t(Node(ttFUNCREF, toUDF));
  TZQBExprToken* a = Node(ttCOLUMNREF, toNONE, u"a");
  TZQBExprToken* b = Node(ttCOLUMNREF, toNONE, u"b");
  TZQBExprToken* c = Node(ttCOLUMNREF, toNONE, u"c");
  t->AddArgument(a);
  t->AddArgument(c);
  t->InsertArgument(1, b);
  EXPECT_EQ(PrintTokenTreeUtf8(t.get()),
            "FUNCREF.UDF[COLUMNREF{n=a}, COLUMNREF{n=b}, COLUMNREF{n=c}]");
  EXPECT_EQ(b->UpperToken, t.get());
  t->DeleteArgument(0);  // not freed
  EXPECT_EQ(PrintTokenTreeUtf8(t.get()), "FUNCREF.UDF[COLUMNREF{n=b}, COLUMNREF{n=c}]");
  // The count is now 2, so this looks past the last argument: the slot freed by closing the gap
  // must be cleared and not keep a second pointer to c.
  EXPECT_EQ(t->ArgumentTokens()[2], nullptr);
  // The pointer a is still good because DeleteArgument only unhooked it. Inserting it again gives
  // it back to the tree, which now holds b, c, a.
  t->InsertArgument(2, a);  // at the count: append
  EXPECT_EQ(t->Argument(2), a);
  TZQBExprToken* d = Node(ttCOLUMNREF, toNONE, u"d");
  t->SetArgument(0, d);  // b is not freed by SetArgument
  EXPECT_EQ(d->UpperToken, t.get());
  // SetArgument put d in b's place without freeing b, so b has no owner left and must be released
  // here.
  FreeTokenTree(b);
}

TEST(TokenNode, TypeSettersNormaliseThroughTheValueLayer) {
  TZQBExprToken t;
  t.SetDataType(ZQB_DT_CHAR);
  // Choosing the GUID subtype sets the length as well: 38 characters, the GUID text with its
  // braces and dashes.
  t.SetSubType(ZQB_ST_GUID);
  EXPECT_EQ(t.Length(), 38);
  t.SetLength(12);
  t.SetDataType(ZQB_DT_CHAR);  // the current type: nothing changes
  EXPECT_EQ(t.Length(), 12);
  // A real change of type clears what belonged to the old one: subtype, length and the collation,
  // including the ignore-case setting made here.
  t.SetIgnoreCase(true);
  t.SetDataType(ZQB_DT_INTEGER);
  EXPECT_EQ(t.SubType(), 0);
  EXPECT_EQ(t.Length(), 0);
  EXPECT_EQ(t.Collation, 0);
  t.SetDataType(ZQB_DT_DECIMAL);
  t.SetScale(3);
  EXPECT_EQ(t.Scale(), 3);
  t.SetIgnoreAccent(true);
  t.SetIgnoreWidth(true);
  EXPECT_TRUE(t.IgnoreAccent());
  EXPECT_FALSE(t.IgnoreKana());
  // The flags live in the collation value, accent at bit 21 and width at bit 23. Clearing one must
  // leave the other, as the last check shows.
  EXPECT_EQ(t.Collation, (1 << 21) | (1 << 23));
  t.SetIgnoreAccent(false);
  EXPECT_EQ(t.Collation, 1 << 23);
}

TEST(TokenNode, AssignTypeAndAdjustCharType) {
  TZQBExprToken source;
  source.SetDataType(ZQB_DT_CHAR);
  source.SetLength(20);
  TZQBExprToken param;
  // Must be set before AssignType, which looks at the token type: a dynamic parameter takes over
  // CHAR but not the length 20, while the column below gets both.
  param.TokenType = ttDYNPARAM;
  param.AssignType(&source);
  EXPECT_EQ(param.DataType(), ZQB_DT_CHAR);
  EXPECT_EQ(param.Length(), 0);
  TZQBExprToken column;
  column.AssignType(&source);
  EXPECT_EQ(column.Length(), 20);
  source.SetSubType(ZQB_ST_FIXED);
  column.AssignType(&source);
  // Turns a fixed CHAR into a plain one by clearing the subtype that AssignType has just copied.
  column.AdjustCharType();
  EXPECT_EQ(column.SubType(), 0);
}

// The text NULL in either case counts as the null constant only while the token has no data type.
// With the type CHAR it is an ordinary string that happens to read NULL.
TEST(TokenNode, NullConstant) {
  TZQBTokenPtr a(Const(u"null", 0));
  TZQBTokenPtr b(Const(u"NULL", 0));
  TZQBTokenPtr c(Const(u"NULL", ZQB_DT_CHAR));
  EXPECT_TRUE(a->NullConstant());
  EXPECT_TRUE(b->NullConstant());
  EXPECT_FALSE(c->NullConstant());
}

TEST(TokenNode, BitmapIsCreatedOnceAndFreed) {
  TZQBExprToken t;
  // The result tells whether this call created the bitmap, so a caller can fill it the first time
  // and reuse it afterwards.
  EXPECT_TRUE(t.CheckBitmap());
  EXPECT_FALSE(t.CheckBitmap());
  t.Bitmap()->SetBit(5);
  EXPECT_TRUE(t.Bitmap()->BitSet(5));
  t.FreeBitmap();
  EXPECT_EQ(t.Bitmap(), nullptr);
}

TEST(TokenNode, MemorySizeCountsStringsSlotsAndSubTrees) {
  TZQBTokenPtr leaf(Node(ttCOLUMNREF, toNONE, u"abcd"));
  const int32_t leafSize = leaf->MemorySize();
  // The name has four UTF-16 characters of two bytes each, hence the 8.
  EXPECT_EQ(leafSize, static_cast<int32_t>(sizeof(TZQBExprToken)) + 8);
  TZQBTokenPtr parent(Node(ttFUNCREF, toUDF));
  parent->AddArgument(leaf.release());
  // One argument already allocates a full step of eight slots, at 8 bytes per pointer 64 bytes,
  // and the child's own size is added on top.
  EXPECT_EQ(parent->MemorySize(), static_cast<int32_t>(sizeof(TZQBExprToken)) + 64 + leafSize);
}

TEST(TokenNode, AssignCopiesFieldsAndOptionallyTheChildren) {
  TZQBTokenPtr source(Node(ttBINARY, toADD, u"n"));
  source->SetLeftToken(Const(u"1", ZQB_DT_INTEGER));
  source->SetRightToken(Const(u"2", ZQB_DT_INTEGER));
  source->AddArgument(nullptr);
  source->ExprPos = 7;
  source->SourceName = u"s";
  TZQBExprToken shallow;
  // Without the children the operand pointers stay null, but the argument count of 1 is still
  // taken over, along with the plain fields and a pointer back to the source.
  shallow.Assign(source.get(), false);
  EXPECT_EQ(shallow.Name, u"n");
  EXPECT_EQ(shallow.ExprPos, 7);
  EXPECT_EQ(shallow.LeftToken(), nullptr);
  EXPECT_EQ(shallow.NumArguments(), 1);
  EXPECT_EQ(shallow.AssignedToken(), source.get());
  TZQBExprToken shared;
  shared.Assign(source.get(), true);
  EXPECT_EQ(shared.LeftToken(), source->LeftToken());
  // With true the child pointers are shared, not copied, and the children's parent link moves to
  // the new token. From then on, climbing from them no longer leads to the source.
  EXPECT_EQ(source->LeftToken()->UpperToken, &shared);
}

TEST(TokenTree, SameTokenTreeComparesStructureNotPositions) {
  TZQBExprParser parser;
  // Each text gets its own short-lived TTestExpr on the one parser; the returned tree outlives it
  // and belongs to the caller.
  auto parse = [&](const char16_t* text) {
    TTestExpr expr(&parser);
    expr.SetExpression(text);
    parser.Initialize(&expr);
    return parser.ParseExpr({});
  };
  TZQBTokenPtr a = parse(u"x + 'abc'");
  TZQBTokenPtr b = parse(u"x\n   +    'abc'");
  TZQBTokenPtr c = parse(u"x + 'abd'");
  TZQBTokenPtr d = parse(u"X + 'ABC'");  // names and constants ignore case
  EXPECT_TRUE(SameTokenTree(a.get(), b.get()));
  EXPECT_FALSE(SameTokenTree(a.get(), c.get()));
  EXPECT_TRUE(SameTokenTree(a.get(), d.get()));
  EXPECT_TRUE(SameTokenTree(nullptr, nullptr));
  EXPECT_FALSE(SameTokenTree(a.get(), nullptr));
  TZQBTokenPtr e = parse(u"f(1, 2)");
  TZQBTokenPtr f = parse(u"f(1, 2)");
  EXPECT_TRUE(SameTokenTree(e.get(), f.get()));
  // SetArgument does not free what it replaces, so the token is kept here and released at the end.
  // The count stays at 2, so the comparison has to notice a nil against a node.
  TZQBExprToken* second = f->Argument(1);
  f->SetArgument(1, nullptr);
  EXPECT_FALSE(SameTokenTree(e.get(), f.get()));
  FreeTokenTree(second);
}

// A query of the shape the query grammar builds: argument 2 the select list,
// argument 6 the FROM clause; the column reference resolved to the FROM item.
TEST(TokenTree, CopyPointsReferencesAtTheCopysFromItems) {
  TZQBTokenPtr query(Node(ttQUERY));
  // The slots must exist before SetArgument can fill 2 and 6; the rest stay nil, and the copy has
  // to cope with them.
  query->SetNumArguments(12);
  TZQBExprToken* selectList = Node(ttCLAUSE, toALL);
  TZQBExprToken* from = Node(ttCLAUSE);
  TZQBExprToken* table = Node(ttTABLEREF, toNONE, u"t");
  TZQBExprToken* column = Node(ttSELECTCOLUMN);
  TZQBExprToken* ref = Node(ttCOLUMNREF, toNONE, u"a");
  // This reference points inside the query being copied and must be redirected, while TargetToken
  // below points outside and must stay. Neither pointer owns its token.
  ref->SourceToken = table;
  TZQBExprToken* outside = Node(ttTABLEREF, toNONE, u"other");
  ref->TargetToken = outside;
  column->AddArgument(ref);
  selectList->AddArgument(column);
  from->AddArgument(table);
  query->SetArgument(2, selectList);
  query->SetArgument(6, from);

  TZQBTokenPtr copy = CopyTokenTreePtr(query.get());
  ASSERT_TRUE(SameTokenTree(query.get(), copy.get()));
  TZQBExprToken* copiedTable = copy->Argument(6)->Argument(0);
  TZQBExprToken* copiedRef = copy->Argument(2)->Argument(0)->Argument(0);
  EXPECT_NE(copiedTable, table);
  EXPECT_EQ(copiedRef->SourceToken, copiedTable);
  EXPECT_EQ(copiedRef->TargetToken, outside);  // outside the query: kept
  EXPECT_EQ(copiedRef->UpperToken, copy->Argument(2)->Argument(0));
  EXPECT_EQ(copiedRef->FindQueryToken(), copy.get());
  EXPECT_EQ(CopyTokenTree(nullptr), nullptr);

  // The walkers: the reference is not the first FROM item's, and the query
  // finders climb from the reference.
  EXPECT_FALSE(ref->ReferencesOtherTables());
  ref->SourceToken = outside;
  EXPECT_TRUE(ref->ReferencesOtherTables());
  EXPECT_EQ(ref->FindPlainQueryToken(), query.get());
  EXPECT_EQ(ref->FindOuterQueryToken(), query.get());
  EXPECT_EQ(ref->FindBlockToken(), nullptr);
  // The search starts at the parent, so a query does not find itself.
  EXPECT_EQ(query->FindQueryToken(), nullptr);
  TZQBExprToken* outsideVar = outside;
  // It was never an argument of any token, so freeing the query does not reach it.
  FreeTokenTree(outsideVar);
}

TEST(TokenTree, OuterQueryClimbsThroughMarkedSubQueries) {
  TZQBTokenPtr outer(Node(ttQUERY));
  TZQBExprToken* where = Node(ttCLAUSE);
  // The operator on the query node is the mark. FindOuterQueryToken climbs past a query marked as
  // correlated, while FindQueryToken stops at the nearest query either way.
  TZQBExprToken* sub = Node(ttQUERY, toCORRELATED);
  TZQBExprToken* ref = Node(ttCOLUMNREF, toNONE, u"a");
  sub->AddArgument(ref);
  where->AddArgument(sub);
  outer->AddArgument(where);
  EXPECT_EQ(ref->FindQueryToken(), sub);
  EXPECT_EQ(ref->FindOuterQueryToken(), outer.get());
  sub->TokenOperator = toNONE;
  EXPECT_EQ(ref->FindOuterQueryToken(), sub);
}

TEST(TokenTree, WalkersDescendExpressionsButNotQueries) {
  TZQBTokenPtr expr(Node(ttBINARY, toADD));
  TZQBExprToken* func = Node(ttFUNCREF, toSUM);
  TZQBExprToken* sub = Node(ttQUERY);
  sub->AddArgument(Node(ttCOLUMNREF, toNONE, u"inner"));
  // A nil argument ahead of the real one, so each walker has to step over it to reach the
  // subquery.
  func->AddArgument(nullptr);
  func->AddArgument(sub);
  expr->SetLeftToken(func);
  expr->SetRightToken(Const(u"1", ZQB_DT_INTEGER));
  // The column reference lies inside the subquery, which the walkers report as a query but do not
  // enter.
  EXPECT_FALSE(expr->ContainsColumnRef());
  EXPECT_TRUE(expr->ContainsQuery());
  EXPECT_FALSE(expr->ContainsCorrelatedQuery());
  EXPECT_TRUE(expr->ContainsAggregate());
  EXPECT_FALSE(expr->ContainsUDFReference());
  sub->TokenOperator = toCORRELATED;
  EXPECT_TRUE(expr->ContainsCorrelatedQuery());
  // Whether a function counts as an aggregate or as a UDF rests on its operator, so this one
  // change turns both answers round.
  func->TokenOperator = toUDF;
  EXPECT_TRUE(expr->ContainsUDFReference());
  EXPECT_FALSE(expr->ContainsAggregate());
  EXPECT_FALSE(expr->ContainsSelectColumnRef());
}

TEST(TokenTree, ColumnOrRowReference) {
  TZQBTokenPtr row(Node(ttROWVALUE));
  // A row without values passes, since no element breaks the rule; a single constant among the
  // columns is enough to fail it.
  EXPECT_TRUE(row->IsColumnOrRowReference());
  row->AddArgument(Node(ttCOLUMNREF, toNONE, u"a"));
  EXPECT_TRUE(row->IsColumnOrRowReference());
  row->AddArgument(Const(u"1", ZQB_DT_INTEGER));
  EXPECT_FALSE(row->IsColumnOrRowReference());
  EXPECT_TRUE(row->Argument(0)->IsColumnOrRowReference());
}

TEST(TokenTree, NextColumnRefVisitsReferencesInTextOrder) {
  TZQBExprParser parser;
  TTestExpr expr(&parser);
  expr.SetExpression(u"f(c,\n a) + b * (d - e)");
  expr.Compile();
  std::string order;
  // Passing null starts the walk, passing the last reference found gives the next one, and null
  // comes back at the end.
  for (TZQBExprToken* t = expr.Tokens()->NextColumnRef(nullptr); t != nullptr;
       t = expr.Tokens()->NextColumnRef(t))
    order += U8(t->Name);
  EXPECT_EQ(order, "cabde");
}

TEST(TokenTree, CreateBooleanBinaryToken) {
  // The new node takes over both operands, sets their parent link and has the boolean type (dt=4),
  // so the caller frees just the result.
  TZQBTokenPtr t(CreateBooleanBinaryToken(toAND, Const(u"TRUE", 4), Const(u"FALSE", 4)));
  EXPECT_EQ(PrintTokenTreeUtf8(t.get()),
            "BINARY.AND{dt=4}(CONST{'TRUE' dt=4}, CONST{'FALSE' dt=4})");
  EXPECT_EQ(t->LeftToken()->UpperToken, t.get());
}

}  // namespace
