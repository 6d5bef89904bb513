// The statement corpus of the SQL front end's benchmarks: 1,000 generated
// SELECT (joins of every kind, set operations, derived tables, sub-queries,
// GROUP BY, HAVING, ORDER BY), INSERT, UPDATE and DELETE texts over 8 tables
// of 6 INTEGER columns, valid for this engine's parser and for SQLite. The
// generator is seeded, so every run and every stage sees the same texts.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zqbsqlbench {

// Names run from t0 to t7 and from c0 to c5; fixed names in the statements below, such as c4, must
// stay under kColumns.
inline constexpr int kTables = 8;
inline constexpr int kColumns = 6;
// Benchmarks multiply by this constant to report items, so it must equal the size of the corpus,
// which the loop in Build ensures.
inline constexpr int kStatements = 1000;

// Builds the corpus; every statement is valid for both parsers.
class TCorpusBuilder {
 public:
  // All random choices come from this one generator in sequence, so adding or removing a single
  // Pick changes the statements after it and makes earlier figures incomparable.
  TCorpusBuilder() : FRandom(20261215) {}

  std::vector<std::string> Build() {
    std::vector<std::string> corpus;
    // The 14 kinds take turns. As 1,000 is 71 times 14 plus 6, kinds 0 to 5 occur 72 times and
    // kinds 6 to 13 occur 71 times.
    for (int i = 0; i < kStatements; ++i) corpus.push_back(Statement(i % 14));
    return corpus;
  }

 private:
  // Gives 0 to N - 1 with both ends included, so N must be at least 1.
  int Pick(int N) { return std::uniform_int_distribution<int>(0, N - 1)(FRandom); }
  std::string Table() {
    std::string t = "t";
    t += std::to_string(Pick(kTables));
    return t;
  }
  // Alias may also be a bare table name, as in UPDATE and DELETE: "t3" can give "t3.c1".
  std::string Column(const std::string& Alias) {
    std::string c = Alias;
    c += ".c";
    c += std::to_string(Pick(kColumns));
    return c;
  }
  std::string Number() { return std::to_string(Pick(1000)); }
  std::string Value(const std::string& Alias) {
    switch (Pick(4)) {
      case 0:
        return Number();
      case 1:
        return "'v" + Number() + "'";
      case 2:
        return Column(Alias) + " + " + Number();
      default:
        return Column(Alias) + " * 2";
    }
  }
  std::string Predicate(const std::string& Alias) {
    switch (Pick(7)) {
      case 0:
        return Column(Alias) + " = " + Value(Alias);
      case 1:
        return Column(Alias) + " <> " + Number();
      case 2:
        // The bounds are drawn independently and may come out reversed, which is still valid SQL
        // but matches no row.
        return Column(Alias) + " BETWEEN " + Number() + " AND " + Number();
      case 3:
        return Column(Alias) + " IN (" + Number() + ", " + Number() + ", " + Number() + ")";
      case 4:
        return Column(Alias) + " LIKE 'a%'";
      case 5:
        return Column(Alias) + " IS NOT NULL";
      default:
        return "NOT (" + Column(Alias) + " >= " + Number() + ")";
    }
  }
  std::string Condition(const std::string& Alias) {
    std::string c = Predicate(Alias);
    // Pick(3) adds 0 to 2 further predicates, so a condition has 1 to 3. No parentheses are
    // written, which leaves the parser to bind AND tighter than OR.
    for (int n = Pick(3); n > 0; --n) c += (Pick(2) == 0 ? " AND " : " OR ") + Predicate(Alias);
    return c;
  }
  // Count columns, or 1 to 5 when Count is 0.
  std::string SelectList(const std::string& Alias, int Count = 0) {
    std::string s = Column(Alias);
    // The first column is already written, so Count = 4 adds three more, and Count = 0 adds 0 to
    // 4.
    for (int n = Count > 0 ? Count - 1 : Pick(5); n > 0; --n) {
      s += ", ";
      s += Column(Alias);
      if (Pick(3) == 0) s += " AS x" + Number();
    }
    return s;
  }
  // Set operations need the same column count on both sides.
  std::string Simple(bool Ordered, int Columns = 0) {
    std::string q =
        "SELECT " + SelectList("a", Columns) + " FROM " + Table() + " a WHERE " + Condition("a");
    // Parts of a set operation pass false for Ordered, since an ORDER BY there may only follow the
    // last SELECT.
    if (Ordered) q += " ORDER BY " + Column("a") + (Pick(2) == 0 ? " DESC" : "");
    return q;
  }
  // Kind must be 0 to 13; 13 falls to the default, the DELETE. A new kind needs its own case and a
  // larger modulus in Build.
  std::string Statement(int Kind) {
    switch (Kind) {
      case 0:
        return Simple(true);
      case 1:
        return "SELECT DISTINCT " + SelectList("a") + ", " + Column("b") + " FROM " + Table() +
               " a INNER JOIN " + Table() + " b ON a.c0 = b.c1 WHERE " + Condition("b");
      case 2:
        return "SELECT " + SelectList("a") + " FROM " + Table() + " a LEFT OUTER JOIN " + Table() +
               " b ON a.c1 = b.c1 AND b.c2 > " + Number() + " LEFT JOIN " + Table() +
               " c ON b.c3 = c.c3 WHERE " + Condition("c") + " ORDER BY " + Column("a");
      case 3:
        return "SELECT " + Column("a") + ", " + Column("b") + " FROM " + Table() +
               " a RIGHT JOIN " + Table() + " b ON a.c4 = b.c4 JOIN " + Table() +
               " c ON c.c0 = b.c0, " + Table() + " d WHERE a.c1 = d.c1";
      case 4: {
        // Drawn once and passed to all three parts, so their column counts agree. ORDER BY 1 sorts
        // by position and so works for any count and column names.
        const int columns = 1 + Pick(4);
        return Simple(false, columns) + " UNION ALL " + Simple(false, columns) + " UNION " +
               Simple(false, columns) + " ORDER BY 1";
      }
      case 5: {
        const int columns = 1 + Pick(4);
        return Simple(false, columns) + (Pick(2) == 0 ? " EXCEPT " : " INTERSECT ") +
               Simple(false, columns);
      }
      case 6:
        // The outer query uses only c0 and c1, the two columns the derived table passes on.
        return "SELECT d.c0, d.c1 FROM (SELECT c0, c1 FROM " + Table() + " WHERE c2 > " + Number() +
               ") d WHERE d.c0 < " + Number();
      case 7:
        return "SELECT " + SelectList("a") + " FROM " + Table() +
               " a WHERE a.c0 IN (SELECT c0 FROM " + Table() + " WHERE c1 = " + Number() +
               ") AND " + Condition("a");
      case 8:
        // The select list, HAVING and ORDER BY use only the grouped columns, so no aggregate is
        // needed.
        return "SELECT a.c0, a.c1 FROM " + Table() + " a WHERE " + Condition("a") +
               " GROUP BY a.c0, a.c1 HAVING a.c0 > " + Number() + " ORDER BY a.c1";
      case 9:
        return "SELECT " + Column("a") + ", (SELECT c1 FROM " + Table() +
               " WHERE c2 = " + Number() + ") AS s FROM " + Table() + " a WHERE " + Condition("a");
      case 10:
        return "INSERT INTO " + Table() + " (c0, c1, c2) VALUES (" + Number() + ", 'v" + Number() +
               "', " + Number() + " * 2)";
      case 11:
        return "INSERT INTO " + Table() + " (c0, c1) SELECT a.c2, a.c3 FROM " + Table() +
               " a WHERE " + Condition("a");
      case 12: {
        // The table name is drawn once and kept, because these statements have no alias and their
        // column references must name the same table.
        const std::string t = Table();
        return "UPDATE " + t + " SET c0 = " + Value(t) + ", c1 = " + Number() + " WHERE " +
               Condition(t);
      }
      default: {
        const std::string t = Table();
        return "DELETE FROM " + t + " WHERE " + Condition(t);
      }
    }
  }

  std::mt19937 FRandom;
};

// Generated at the first call and shared by later ones, so the reference stays valid until the
// program ends.
inline const std::vector<std::string>& Corpus() {
  static const std::vector<std::string> corpus = TCorpusBuilder().Build();
  return corpus;
}

// Adds up the text lengths without separators. The generated texts are plain ASCII, so a byte is
// also a character.
inline int64_t CorpusBytes() {
  int64_t n = 0;
  for (const std::string& s : Corpus()) n += static_cast<int64_t>(s.size());
  return n;
}

}  // namespace zqbsqlbench
