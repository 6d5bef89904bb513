// Query, condition and join operations on parsed queries: query tests,
// join look-ups and reversal, join order, condition tests and the NOT and
// comparison rewrites. Column references are resolved by a small stand-in
// of the validater (a qualifier names a FROM item of the nearest query that
// has one by that name).
#include "engine/sql/zqbtreeops.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/foundation/zqbstring.h"
#include "engine/sql/zqbparser.h"
#include "tests/engine/sql/sqltesthelpers.h"

namespace zqbtreeops_test {

namespace {

// Default options for TQuery. The texts need qualified names such as a.x, because Resolve links
// only qualified columns, and ? parameters for the ContainsInputParamRef test.
const TZQBParseOptions kQuery{poAllowQueries, poAllowTableQualifier, poAllowParameters};

// Looks a name up in the FROM list, which is argument 6 of a query node and null for a query such
// as SELECT 1. A correlation name hides the table name: an item with a correlation name is not
// found under its table name. The first match wins, and no match gives nullptr.
TZQBExprToken* FindItem(const TZQBExprToken* Query, const std::u16string& Name) {
  const TZQBExprToken* from = Query->Argument(6);
  if (from == nullptr) return nullptr;
  for (int32_t i = 0; i < from->NumArguments(); ++i) {
    TZQBExprToken* item = from->Argument(i);
    if (EqualsIgnoreCase(item->CorrelationName.empty() ? item->Name : item->CorrelationName, Name))
      return item;
  }
  return nullptr;
}

// Walks the tree depth first with Queries as the stack of enclosing queries, innermost last. A
// query is pushed before its children are visited, so its select list, ON conditions and WHERE can
// all see its FROM items, and popped afterwards so that sibling queries do not see them.
void Resolve(TZQBExprToken* Node, std::vector<const TZQBExprToken*>& Queries) {
  if (Node == nullptr) return;
  if (Node->TokenType == ttQUERY) Queries.push_back(Node);
  // The search runs from the innermost query outwards and stops as soon as SourceToken is set. A
  // column without a qualifier, or with one that no query knows, keeps a null SourceToken.
  if (Node->TokenType == ttCOLUMNREF && !Node->SourceName.empty())
    for (auto q = Queries.rbegin(); q != Queries.rend() && Node->SourceToken == nullptr; ++q)
      Node->SourceToken = FindItem(*q, Node->SourceName);
  Resolve(Node->LeftToken(), Queries);
  Resolve(Node->RightToken(), Queries);
  for (int32_t i = 0; i < Node->NumArguments(); ++i) Resolve(Node->Argument(i), Queries);
  if (Node->TokenType == ttQUERY) Queries.pop_back();
}

// A parsed and resolved query.
class TQuery {
 public:
  // Parses the text as one query and links its columns. Initialize must come before ParseQuery,
  // since it ties the parser to the expression that holds the text. The end-token check catches a
  // text of which only a leading part was parsed.
  TQuery(const std::string& Text, TZQBParseOptions Options = kQuery) : FExpr(&FParser, Options) {
    FExpr.SetExpression(U16(Text));
    FParser.Initialize(&FExpr);
    FTree = FParser.ParseQuery(Options);
    EXPECT_EQ(FParser.Token(), ZQB_TOKEN_END) << Text;
    std::vector<const TZQBExprToken*> queries;
    Resolve(FTree.get(), queries);
  }
  // The accessors return pointers into the tree owned by FTree, so they are valid only while the
  // TQuery lives. A temporary TQuery lasts to the end of the full expression, which is enough for
  // a single EXPECT.
  TZQBExprToken* Root() const { return FTree.get(); }
  TZQBExprToken* From() const { return FTree->Argument(6); }
  TZQBExprToken* Item(const char* Name) const { return FindItem(FTree.get(), U16(Name)); }
  // Argument 7 of a query holds the WHERE clause, and its argument 0 the condition. Use this only
  // on a text that has a WHERE.
  TZQBExprToken* Where() const { return FTree->Argument(7)->Argument(0); }
  // Joined tables are items of the same flat FROM list as comma-separated ones. What sets them
  // apart is argument 2 of the joining item: a list of join nodes, each with the joined item in
  // TargetToken and its ON condition as argument 0.
  TZQBExprToken* Joins(const char* Name) const { return Item(Name)->Argument(2); }
  // The FROM items' names in FROM order.
  std::string FromOrder() const {
    std::string s;
    for (int32_t i = 0; i < From()->NumArguments(); ++i) s += U8(From()->Argument(i)->Name);
    return s;
  }

 private:
  // The order of the members matters: FExpr is constructed with the address of FParser, and
  // members are destroyed in reverse order, so the tree goes first and the parser last.
  TZQBExprParser FParser;
  TTestExpr FExpr;
  TZQBTokenPtr FTree;
};

// A parsed condition, printed.
class TCondition {
 public:
  explicit TCondition(const std::string& Text) : FExpr(&FParser, TZQBParseOptions{}) {
    FExpr.SetExpression(U16(Text));
    FParser.Initialize(&FExpr);
    FTree = FParser.ParseExpr(TZQBParseOptions{});
  }
  // Returned by reference so that a test can release the tree to a function that may replace the
  // root, and then reset it to the new root.
  TZQBTokenPtr& Tree() { return FTree; }

 private:
  TZQBExprParser FParser;
  TTestExpr FExpr;
  TZQBTokenPtr FTree;
};

// Expected texts go through the same parser and printer as the actual trees, so a comparison does
// not depend on how the printer spaces or brackets its output.
std::string Printed(const std::string& Text) {
  return PrintTokenTreeUtf8(TCondition(Text).Tree().get());
}

}  // namespace

// ---- Queries ----------------------------------------------------------------------------

TEST(TreeOps, HasMultipleTables) {
  EXPECT_FALSE(HasMultipleTables(TQuery("SELECT 1").Root()));
  EXPECT_FALSE(HasMultipleTables(TQuery("SELECT a FROM t").Root()));
  EXPECT_TRUE(HasMultipleTables(TQuery("SELECT a FROM t1, t2").Root()));
  EXPECT_TRUE(HasMultipleTables(TQuery("SELECT a FROM t1 JOIN t2 ON c").Root()));
}

TEST(TreeOps, HasConditions) {
  EXPECT_FALSE(HasConditions(TQuery("SELECT 1").Root()));
  EXPECT_FALSE(HasConditions(TQuery("SELECT a FROM t1 JOIN t2 ON c").Root()));
  EXPECT_TRUE(HasConditions(TQuery("SELECT a FROM t WHERE a = 1").Root()));
  TQuery q("SELECT a FROM t1, t2");
  auto* condition = new TZQBExprToken();
  // Argument 1 of a FROM item is a list of conditions attached to that item. One entry there is
  // enough for HasConditions, even without a WHERE, while the ON condition in the second check
  // above does not count.
  q.Item("t2")->Argument(1)->AddArgument(condition);
  EXPECT_TRUE(HasConditions(q.Root()));
}

TEST(TreeOps, OptimizerClauses) {
  TQuery none("SELECT a FROM t");
  EXPECT_FALSE(HasNoJoinOptimize(none.Root()));
  EXPECT_FALSE(HasJoinOptimizeCosts(none.Root()));
  EXPECT_FALSE(HasJoinIndexThreshhold(none.Root()));
  EXPECT_EQ(GetJoinIndexThreshhold(none.Root()), 0.0);
  TQuery all(
      "SELECT a FROM t RANGE 1 TO 2 NOJOINOPTIMIZE JOINOPTIMIZECOSTS JOININDEXTHRESHHOLD 50");
  EXPECT_TRUE(HasNoJoinOptimize(all.Root()));
  EXPECT_TRUE(HasJoinOptimizeCosts(all.Root()));
  EXPECT_TRUE(HasJoinIndexThreshhold(all.Root()));
  // The clause's number is read as a percentage: 50 comes back as 0.5. Without the clause the
  // result is 0.0, so HasJoinIndexThreshhold is the way to tell whether it was given.
  EXPECT_DOUBLE_EQ(GetJoinIndexThreshhold(all.Root()), 0.5);
  TQuery costs("SELECT a FROM t JOINOPTIMIZECOSTS");
  EXPECT_FALSE(HasNoJoinOptimize(costs.Root()));
  EXPECT_TRUE(HasJoinOptimizeCosts(costs.Root()));
}

TEST(TreeOps, JoinLookUps) {
  TQuery q("SELECT 1 FROM a LEFT JOIN b ON a.x = b.x JOIN c ON b.x = c.x, d");
  TZQBExprToken* a = q.Item("a");
  TZQBExprToken* b = q.Item("b");
  TZQBExprToken* c = q.Item("c");
  TZQBExprToken* d = q.Item("d");
  EXPECT_EQ(FindJoiningTable(q.Root(), toLEFTOUTERJOIN, b), a);
  EXPECT_EQ(FindJoiningTable(q.Root(), toINNERJOIN, b), nullptr);
  // The join to c hangs on b, the table its ON condition refers to, and not on a, the first table
  // of the chain. The comma before d makes a cross join that hangs on a.
  EXPECT_EQ(FindJoiningTable(q.Root(), toINNERJOIN, c), b);
  EXPECT_EQ(FindJoiningTable(q.Root(), toCROSSJOIN, d), a);
  EXPECT_TRUE(IsInnerJoined(q.Root(), c));
  EXPECT_FALSE(IsInnerJoined(q.Root(), b));
  // c is inner-joined to b, which a left outer join brings in.
  EXPECT_TRUE(IsJoinedBy(q.Root(), toLEFTOUTERJOIN, c));
  EXPECT_TRUE(IsJoinedBy(q.Root(), toLEFTOUTERJOIN, b));
  EXPECT_FALSE(IsJoinedBy(q.Root(), toLEFTOUTERJOIN, a));
  EXPECT_FALSE(IsJoinedBy(q.Root(), toRIGHTOUTERJOIN, c));
  const TZQBExprToken* joinToB = a->Argument(2)->Argument(0);
  EXPECT_TRUE(IsJoinTarget(q.Root(), nullptr, b));
  // The second argument is a join to leave out of the search. The only join that targets b is
  // joinToB, so without it b is no target.
  EXPECT_FALSE(IsJoinTarget(q.Root(), joinToB, b));
  EXPECT_FALSE(IsJoinTarget(q.Root(), nullptr, a));
  EXPECT_TRUE(JoinReferencesTable(joinToB, a));
  EXPECT_FALSE(JoinReferencesTable(joinToB, c));
}

TEST(TreeOps, RenumberTables) {
  TQuery q("SELECT 1 FROM a JOIN b ON a.x = b.x, c JOIN d ON c.x = d.x");
  // Parsing leaves Position at -1. With false, only the FROM items are numbered, in list order
  // across commas and joins: a, b, c, d get 0 to 3. With true, the joins are numbered too,
  // starting again from 0 within each item's list.
  EXPECT_EQ(q.Item("c")->Position, -1);
  RenumberTables(q.Root(), false);
  EXPECT_EQ(q.Item("a")->Position, 0);
  EXPECT_EQ(q.Item("d")->Position, 3);
  EXPECT_EQ(q.Joins("a")->Argument(1)->Position, -1);
  RenumberTables(q.Root(), true);
  EXPECT_EQ(q.Joins("a")->Argument(0)->Position, 0);
  EXPECT_EQ(q.Joins("a")->Argument(1)->Position, 1);
  EXPECT_EQ(q.Joins("c")->Argument(0)->Position, 0);
}

TEST(TreeOps, MoveFromItem) {
  TQuery q("SELECT 1 FROM a, b, c, d");
  RenumberTables(q.Root(), false);
  // With false the two items change places: abcd becomes cbad. With true the second item is put
  // directly in front of the first and those between move back: d goes before b, so cbad becomes
  // cdba.
  MoveFromItem(q.Root(), q.Item("a"), q.Item("c"), false);
  EXPECT_EQ(q.FromOrder(), "cbad");
  MoveFromItem(q.Root(), q.Item("b"), q.Item("d"), true);
  EXPECT_EQ(q.FromOrder(), "cdba");
  // Each move has to leave Position equal to the index in the FROM list, without another call of
  // RenumberTables.
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(q.From()->Argument(i)->Position, i);
  EXPECT_EQ(q.Item("a")->UpperToken, q.From());
}

TEST(TreeOps, JoinOrderValid) {
  EXPECT_TRUE(JoinOrderValid(TQuery("SELECT 1").Root()));
  // a's join to b refers to c, which comes later.
  TQuery bad("SELECT 1 FROM a JOIN b ON b.x = c.x, c");
  EXPECT_FALSE(JoinOrderValid(bad.Root()));
  EXPECT_FALSE(JoinConditionsInOrder(bad.Root(), bad.Item("a"), bad.Joins("a")->Argument(0)));
  // The same condition is valid when c stands before b: the order is a, c, b, so both b.x and c.x
  // are known by the time b is joined.
  TQuery good("SELECT 1 FROM a, c JOIN b ON b.x = c.x");
  EXPECT_TRUE(JoinOrderValid(good.Root()));
}

TEST(TreeOps, GetJoinPosition) {
  TQuery q("SELECT 1 FROM i JOIN a ON i.x = a.x LEFT JOIN b ON a.x = b.x, c, d");
  // Give i the join list inner (to a), left outer (to c), inner (to d).
  TZQBExprToken* joins = q.Joins("i");
  auto join = [](TZQBTokenOperator Op, TZQBExprToken* Target) {
    auto* j = new TZQBExprToken();
    j->TokenType = ttJOIN;
    j->TokenOperator = Op;
    j->TargetToken = Target;
    return j;
  };
  // Only the parsed inner join to a is kept. DeleteArgument takes the node out of the list without
  // freeing it, so the test keeps the pointer and frees the node itself.
  while (joins->NumArguments() > 1) {
    TZQBExprToken* extra = joins->Argument(1);
    joins->DeleteArgument(1);
    FreeTokenTree(extra);
  }
  joins->AddArgument(join(toLEFTOUTERJOIN, q.Item("c")));
  joins->AddArgument(join(toINNERJOIN, q.Item("d")));
  TZQBTokenPtr plain(join(toINNERJOIN, q.Item("b")));
  // The result is an index into i's list of inner, left outer, inner. An inner join without
  // conditions goes to 1, behind the leading inner join and ahead of the outer one; the outer join
  // below gets 0.
  EXPECT_EQ(GetJoinPosition(q.Item("i"), plain.get()), 1);
  TZQBTokenPtr outer(join(toLEFTOUTERJOIN, q.Item("b")));
  EXPECT_EQ(GetJoinPosition(q.Item("i"), outer.get()), 0);
  // A join that refers to c goes right after the join to c.
  TCondition onC("x = 1");
  TZQBTokenPtr refersToC(join(toINNERJOIN, q.Item("b")));
  // Released from onC because refersToC takes the condition over, and two owners would free it
  // twice. TCondition does not resolve columns, so x is linked to c by hand.
  TZQBExprToken* condition = onC.Tree().release();
  condition->LeftToken()->SourceToken = q.Item("c");
  refersToC->AddArgument(condition);
  EXPECT_EQ(GetJoinPosition(q.Item("i"), refersToC.get()), 2);
  // Item d has no joins of its own, so the first position is the only one.
  EXPECT_EQ(GetJoinPosition(q.Item("d"), plain.get()), 0);
}

TEST(TreeOps, ReverseRightOuterJoin) {
  TQuery q("SELECT 1 FROM a RIGHT OUTER JOIN b ON a.x > b.y");
  TZQBExprToken* a = q.Item("a");
  TZQBExprToken* b = q.Item("b");
  RenumberTables(q.Root(), true);
  // Turning the join round moves it from a's list to b's and changes three things together: RIGHT
  // becomes LEFT, the target becomes a, and a.x > b.y becomes b.y < a.x. The FROM order follows,
  // since the driving table must come first.
  EXPECT_TRUE(ReverseJoin(q.Root(), toRIGHTOUTERJOIN, b, false));
  EXPECT_EQ(a->Argument(2)->NumArguments(), 0);
  ASSERT_EQ(b->Argument(2)->NumArguments(), 1);
  const TZQBExprToken* join = b->Argument(2)->Argument(0);
  EXPECT_EQ(join->TokenOperator, toLEFTOUTERJOIN);
  EXPECT_EQ(join->TargetToken, a);
  EXPECT_EQ(join->UpperToken, b->Argument(2));
  const TZQBExprToken* on = join->Argument(0);
  EXPECT_EQ(on->TokenOperator, toLT);
  EXPECT_EQ(on->LeftToken()->SourceToken, b);
  EXPECT_EQ(on->RightToken()->SourceToken, a);
  EXPECT_EQ(q.FromOrder(), "ba");
  EXPECT_EQ(b->Position, 0);
  EXPECT_EQ(a->Position, 1);
  // The right outer join to b is gone after the first call, so there is nothing left to reverse
  // and the result is false.
  EXPECT_FALSE(ReverseJoin(q.Root(), toRIGHTOUTERJOIN, b, false));
}

TEST(TreeOps, ReverseJoinTurnsTheDriverRoundFirst) {
  TQuery q("SELECT 1 FROM a JOIN b ON a.x = b.x JOIN c ON b.x = c.x");
  RenumberTables(q.Root(), true);
  // The joins start as a to b and b to c. For c to drive b, b must no longer be driven by a, so a
  // to b is first turned into b to a, and then b to c into c to b. The result is the chain c, b,
  // a.
  EXPECT_TRUE(ReverseJoin(q.Root(), toINNERJOIN, q.Item("c"), false));
  EXPECT_EQ(q.FromOrder(), "cba");
  EXPECT_EQ(q.Joins("a")->NumArguments(), 0);
  ASSERT_EQ(q.Joins("b")->NumArguments(), 1);
  EXPECT_EQ(q.Joins("b")->Argument(0)->TargetToken, q.Item("a"));
  ASSERT_EQ(q.Joins("c")->NumArguments(), 1);
  EXPECT_EQ(q.Joins("c")->Argument(0)->TargetToken, q.Item("b"));
  // b.x = c.x became c.x = b.x.
  EXPECT_EQ(q.Joins("c")->Argument(0)->Argument(0)->LeftToken()->SourceToken, q.Item("c"));
  EXPECT_TRUE(JoinOrderValid(q.Root()));
}

TEST(TreeOps, ReverseCrossJoinAndKeptPosition) {
  TQuery q("SELECT 1 FROM a, b JOIN c ON b.x = c.x");
  RenumberTables(q.Root(), true);
  // No inner join brings b in: the cross join from a is turned round.
  EXPECT_TRUE(ReverseJoin(q.Root(), toINNERJOIN, q.Item("b"), true));
  EXPECT_EQ(q.FromOrder(), "bac");
  ASSERT_EQ(q.Joins("b")->NumArguments(), 2);
  // Kept at its old position 0, before b's own join to c.
  EXPECT_EQ(q.Joins("b")->Argument(0)->TokenOperator, toCROSSJOIN);
  EXPECT_EQ(q.Joins("b")->Argument(0)->TargetToken, q.Item("a"));
  EXPECT_EQ(q.Joins("b")->Argument(1)->TargetToken, q.Item("c"));
  // Now b drives both other tables and no join brings it in, so a second reversal finds nothing to
  // do.
  EXPECT_FALSE(ReverseJoin(q.Root(), toINNERJOIN, q.Item("b"), false));
}

// ---- Conditions ----------------------------------------------------------------------------

TEST(TreeOps, ContainsJoinCondition) {
  struct TCase {
    const char* Where;
    bool Expected;
  };
  // A bare comparison of two columns gives false even across items, as in the first row. The other
  // rows are true when columns of both a and b occur anywhere in the condition, be it under AND,
  // OR, NOT, BETWEEN or in a sum, and false when only a occurs.
  const TCase cases[] = {
      {"a.x = b.y", false},
      {"a.x = 1 AND b.y = 2", true},
      {"a.x = 1 OR b.y = 2", true},
      {"a.x + b.y > 0", true},
      {"a.x BETWEEN b.y AND 5", true},
      {"a.x BETWEEN 1 AND a.y", false},
      {"a.x = 1 AND a.y = 2", false},
      {"NOT (a.x = 1 OR b.y = 2)", true},
      {"a.x IN (1, 2)", false},
      {"a.x = 1", false},
  };
  for (const TCase& c : cases) {
    TQuery q(std::string("SELECT 1 FROM a, b WHERE ") + c.Where);
    EXPECT_EQ(ContainsJoinCondition(q.Where()), c.Expected) << c.Where;
  }
  // Columns of an outer query's items do not relate the sub-query's items.
  TQuery nested("SELECT 1 FROM a WHERE EXISTS_ IN (SELECT 1 FROM b WHERE a.x + b.y > 0)");
  // The sub-query's FROM has only b, so Resolve finds a.x in the outer query. The sum a.x + b.y
  // then holds just one item of the sub-query and gives false, whereas the same sum over FROM a, b
  // above gives true.
  const TZQBExprToken* sub = nested.Where()->Argument(1);
  EXPECT_FALSE(ContainsJoinCondition(sub->Argument(7)->Argument(0)));
}

TEST(TreeOps, ConditionReferencesTable) {
  TQuery q("SELECT 1 FROM a, b WHERE a.x = 1 AND (b.y + 1 > 2 OR NOT a.z LIKE 'x')");
  const TZQBExprToken* where = q.Where();
  EXPECT_TRUE(ConditionReferencesTable(where, q.Item("a")));
  // Found through OR and the comparison b.y + 1 > 2: below a comparison the search does go into
  // the sum, though it does not when started at the sum itself.
  EXPECT_TRUE(ConditionReferencesTable(where, q.Item("b")));
  EXPECT_FALSE(ConditionReferencesTable(where->LeftToken(), q.Item("b")));
  // Outside comparisons, AND, OR and predicates nothing is looked at.
  EXPECT_FALSE(
      ConditionReferencesTable(where->RightToken()->LeftToken()->LeftToken(), q.Item("b")));
  EXPECT_TRUE(ConditionReferencesTable(where->RightToken()->RightToken(), q.Item("a")));
}

TEST(TreeOps, ContainsInputParamRef) {
  TQuery q("SELECT a FROM t WHERE b = ? RANGE 1 TO ?");
  TZQBExprToken* whereParam = q.Where()->RightToken();
  // Argument 12 of a query is the RANGE clause, and its argument 1 the upper bound.
  TZQBExprToken* rangeParam = q.Root()->Argument(12)->Argument(1);
  TZQBExprToken input;
  input.TokenOperator = toINPUT;
  TZQBExprToken output;
  output.TokenOperator = toOUTPUT;
  // A ? counts only when its SourceToken leads to a parameter declared as input or input/output.
  // Unlinked ones, as here, and output ones do not count.
  EXPECT_FALSE(ContainsInputParamRef(q.Root()));
  rangeParam->SourceToken = &input;
  EXPECT_TRUE(ContainsInputParamRef(q.Root()));
  rangeParam->SourceToken = &output;
  whereParam->SourceToken = &output;
  EXPECT_FALSE(ContainsInputParamRef(q.Root()));
  input.TokenOperator = toINPUTOUTPUT;
  whereParam->SourceToken = &input;
  EXPECT_TRUE(ContainsInputParamRef(q.Root()));
  EXPECT_TRUE(ContainsInputParamRef(q.Where()));
  // Join conditions and derived tables are searched too.
  TQuery j("SELECT a FROM (SELECT b FROM u WHERE c = ?) d JOIN t ON t.x = ?");
  // Argument 0 of a derived table's FROM item is its query, whose WHERE is reached as in
  // TQuery::Where.
  TZQBExprToken* derivedParam = j.Item("d")->Argument(0)->Argument(7)->Argument(0)->RightToken();
  TZQBExprToken* onParam = j.Joins("d")->Argument(0)->Argument(0)->RightToken();
  EXPECT_FALSE(ContainsInputParamRef(j.Root()));
  derivedParam->SourceToken = &input;
  EXPECT_TRUE(ContainsInputParamRef(j.Root()));
  // Unlinked again so that the last check can succeed only through the ON condition.
  derivedParam->SourceToken = nullptr;
  onParam->SourceToken = &input;
  EXPECT_TRUE(ContainsInputParamRef(j.Root()));
}

TEST(TreeOps, OperatorRewrites) {
  struct TCase {
    TZQBTokenOperator Op, Mirrored, Negated, PredicateNegated;
  };
  // Mirroring keeps the meaning when the operands change sides, so >= becomes <=. Negating gives
  // the opposite, so >= becomes <, and AND and OR change into each other by De Morgan's laws.
  // NegatePredicate only switches between a predicate and its NOT form. Each function leaves
  // operators outside its own group as they are.
  const TCase cases[] = {
      {toEQ, toEQ, toNE, toEQ},
      {toNE, toNE, toEQ, toNE},
      {toGE, toLE, toLT, toGE},
      {toLE, toGE, toGT, toLE},
      {toGT, toLT, toLE, toGT},
      {toLT, toGT, toGE, toLT},
      {toAND, toAND, toOR, toAND},
      {toOR, toOR, toAND, toOR},
      {toADD, toADD, toADD, toADD},
      {toBETWEEN, toBETWEEN, toBETWEEN, toNOTBETWEEN},
      {toIN, toIN, toIN, toNOTIN},
      {toNOTLIKE, toNOTLIKE, toNOTLIKE, toLIKE},
      {toISNULL, toISNULL, toISNULL, toISNOTNULL},
      {toCONTAINSANY, toCONTAINSANY, toCONTAINSANY, toNOTCONTAINSANY},
      {toNOTCONTAINS, toNOTCONTAINS, toNOTCONTAINS, toCONTAINS},
  };
  for (const TCase& c : cases) {
    TZQBExprToken t;
    t.TokenOperator = c.Op;
    MirrorComparison(&t);
    EXPECT_EQ(t.TokenOperator, c.Mirrored) << int(c.Op);
    // Set back before each call, because the functions change the token in place.
    t.TokenOperator = c.Op;
    NegateOperator(&t);
    EXPECT_EQ(t.TokenOperator, c.Negated) << int(c.Op);
    t.TokenOperator = c.Op;
    NegatePredicate(&t);
    EXPECT_EQ(t.TokenOperator, c.PredicateNegated) << int(c.Op);
  }
}

TEST(TreeOps, SwapComparisonsStopsAtComparisons) {
  TCondition c("a > 1 AND NOT (2 <= b OR (c = d) = e)");
  // The walk goes through AND, OR and NOT but not below a comparison: (c = d) = e becomes e = (c =
  // d), with c = d itself unswapped. The operands of AND and OR keep their order.
  SwapComparisons(c.Tree().get());
  TCondition expected("1 < a AND NOT (b >= 2 OR e = (c = d))");
  EXPECT_EQ(PrintTokenTreeUtf8(c.Tree().get()), PrintTokenTreeUtf8(expected.Tree().get()));
  const TZQBExprToken* swapped = c.Tree()->LeftToken();
  EXPECT_EQ(swapped->LeftToken()->UpperToken, swapped);
}

TEST(TreeOps, ExchangeWith) {
  TCondition c("(a = 1 AND b = 2) AND c = 3");
  TZQBExprToken* a = c.Tree()->LeftToken()->LeftToken();
  TZQBExprToken* cc = c.Tree()->RightToken();
  // The two nodes sit at different depths, so each must end up in the other's slot and with the
  // other's parent as its UpperToken.
  ExchangeWith(a, cc);
  EXPECT_EQ(PrintTokenTreeUtf8(c.Tree().get()), Printed("(c = 3 AND b = 2) AND a = 1"));
  EXPECT_EQ(a->UpperToken, c.Tree().get());
  EXPECT_EQ(cc->UpperToken, c.Tree()->LeftToken());
  // Two operands of one parent: the parent stays as it was.
  TZQBExprToken* l = c.Tree()->LeftToken()->LeftToken();
  TZQBExprToken* r = c.Tree()->LeftToken()->RightToken();
  ExchangeWith(l, r);
  EXPECT_EQ(c.Tree()->LeftToken()->LeftToken(), l);
  EXPECT_EQ(c.Tree()->LeftToken()->RightToken(), r);
}

TEST(TreeOps, RemoveNots) {
  struct TCase {
    const char* Text;
    const char* Expected;
  };
  const TCase cases[] = {
      {"NOT (a = 1 AND b > 2)", "(a <> 1 OR b <= 2)"},
      {"NOT (NOT x)", "x"},
      {"NOT x BETWEEN 1 AND 2", "x NOT BETWEEN 1 AND 2"},
      {"a = 1 AND NOT (b IS NULL)", "a = 1 AND (b IS NOT NULL)"},
      {"NOT (a = 1 OR NOT b LIKE 'x')", "(a <> 1 AND b LIKE 'x')"},
      {"NOT (a >= 1 AND (b < 2 OR c IN (1)))", "(a < 1 OR (b >= 2 AND c NOT IN (1)))"},
      {"NOT f(a)", "NOT f(a)"},
      {"NOT (x AND y)", "(NOT x OR NOT y)"},
  };
  for (const TCase& c : cases) {
    TCondition condition(c.Text);
    // The root may be a NOT that goes away, so the tree is released first and the returned root is
    // taken over by the reset below. False keeps the meaning of the condition; true negates it.
    TZQBExprToken* root = RemoveNots(condition.Tree().release(), false);
    condition.Tree().reset(root);
    // The new root may have been an operand before, so its link to the removed NOT must be
    // cleared.
    EXPECT_EQ(root->UpperToken, nullptr) << c.Text;
    EXPECT_EQ(PrintTokenTreeUtf8(root), Printed(c.Expected)) << c.Text;
  }
  // Without NOT nodes the same root comes back unchanged.
  TCondition plain("a = 1 OR b > 2");
  const std::string before = PrintTokenTreeUtf8(plain.Tree().get());
  TZQBExprToken* root = plain.Tree().get();
  EXPECT_EQ(RemoveNots(root, false), root);
  EXPECT_EQ(PrintTokenTreeUtf8(root), before);
  // A new NOT node takes the place of its operand under the parent.
  TCondition negated("a AND b");
  // With true, a AND b becomes NOT a OR NOT b. A plain column has no opposite operator, so each
  // gets a NOT node of its own, which must be linked both upwards and downwards.
  TZQBExprToken* top = RemoveNots(negated.Tree().get(), true);
  EXPECT_EQ(top->LeftToken()->TokenOperator, toNOT);
  EXPECT_EQ(top->LeftToken()->UpperToken, top);
  EXPECT_EQ(top->LeftToken()->LeftToken()->UpperToken, top->LeftToken());
}

}  // namespace zqbtreeops_test
