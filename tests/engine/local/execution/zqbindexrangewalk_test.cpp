// Conditions that a filter answers by walking an index over many leaf pages:
// a walk takes a whole leaf at once when the leaf's last entry qualifies,
// and key by key where it does not (the last leaf of the range, a NULL key,
// a backward walk, a partial comparison). Every shape
// selects exactly the rows a test of each row gives, in a unique key, a
// key with repeated values and NULLs, before and after rows went and came.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/engine/local/execution/zqbstmtworld.h"

namespace {

class IndexRangeWalk : public zqbstmttest::TStatementWorld {
 protected:
  static constexpr int32_t kRows = 3000;

  struct TRowOf {
    int32_t Id;
    bool NullB;
    int32_t B;
    std::string C;
  };

  static TRowOf RowOf(int32_t I) {
    TRowOf row{I, I % 17 == 0, (I * 37) % 200, {}};
    row.C = "k" + std::to_string(10000 + (I * 7919) % kRows);
    return row;
  }

  // r holds ids 1 .. kRows with an index on b (repeated values, NULLs) and
  // one on c (text), several leaves each.
  void CreateRows() {
    CreateTable(
        "CREATE TABLE \"r\" (\"id\" INTEGER, \"b\" INTEGER, \"c\" VARCHAR(40), PRIMARY KEY "
        "(\"id\"))");
    Run("CREATE INDEX \"rb\" ON \"r\" (\"b\")");
    Run("CREATE INDEX \"rc\" ON \"r\" (\"c\")");
    std::string values;
    for (int32_t i = 1; i <= kRows; ++i) {
      const TRowOf row = RowOf(i);
      if (!values.empty()) values += ", ";
      values += "(" + std::to_string(i) + ", " + (row.NullB ? "NULL" : std::to_string(row.B)) +
                ", '" + row.C + "')";
      if (i % 500 == 0) {
        Run("INSERT INTO \"r\" VALUES " + values);
        values.clear();
      }
    }
  }

  // The ids of the query's rows, sorted.
  std::vector<int32_t> Ids(const std::string& Where) {
    std::vector<int32_t> ids;
    for (const std::string& id : Query("SELECT \"id\" FROM \"r\" WHERE " + Where, u"id"))
      ids.push_back(std::stoi(id));
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // The ids of the rows present that Test selects.
  static std::vector<int32_t> Expected(const std::vector<bool>& Present,
                                       const std::function<bool(const TRowOf&)>& Test) {
    std::vector<int32_t> ids;
    for (int32_t i = 1; i <= kRows; ++i)
      if (Present[size_t(i)] && Test(RowOf(i))) ids.push_back(i);
    return ids;
  }

  void CheckShapes(const std::vector<bool>& Present) {
    struct TShape {
      const char* Where;
      std::function<bool(const TRowOf&)> Test;
    };
    const std::vector<TShape> shapes = {
        {"\"id\" BETWEEN 100 AND 2500", [](const TRowOf& R) { return R.Id >= 100 && R.Id <= 2500; }},
        {"\"id\" BETWEEN 2990 AND 5000", [](const TRowOf& R) { return R.Id >= 2990; }},
        {"\"id\" < 1700", [](const TRowOf& R) { return R.Id < 1700; }},
        {"\"id\" >= 2200", [](const TRowOf& R) { return R.Id >= 2200; }},
        {"\"b\" BETWEEN 20 AND 150",
         [](const TRowOf& R) { return !R.NullB && R.B >= 20 && R.B <= 150; }},
        {"\"b\" BETWEEN 0 AND 199", [](const TRowOf& R) { return !R.NullB; }},
        {"\"b\" <= 60", [](const TRowOf& R) { return !R.NullB && R.B <= 60; }},
        {"\"b\" < 1", [](const TRowOf& R) { return !R.NullB && R.B < 1; }},
        {"\"b\" = 77", [](const TRowOf& R) { return !R.NullB && R.B == 77; }},
        {"\"b\" > 180", [](const TRowOf& R) { return !R.NullB && R.B > 180; }},
        {"\"b\" BETWEEN 150 AND 20", [](const TRowOf&) { return false; }},
        {"\"c\" BETWEEN 'k10500' AND 'k12000'",
         [](const TRowOf& R) { return R.C >= "k10500" && R.C <= "k12000"; }},
        {"\"c\" LIKE 'k11%'", [](const TRowOf& R) { return R.C.compare(0, 3, "k11") == 0; }},
    };
    for (const TShape& shape : shapes)
      EXPECT_EQ(Ids(shape.Where), Expected(Present, shape.Test)) << shape.Where;
  }
};

TEST_F(IndexRangeWalk, EveryShapeSelectsTheRowsEachRowsTestSelects) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateRows();
    std::vector<bool> present(size_t(kRows) + 1, true);
    present[0] = false;
    CheckShapes(present);

    // Rows gone from the middle of leaves and from their ends, then new
    // ones: the leaves change under the walks.
    EXPECT_EQ(Run("DELETE FROM \"r\" WHERE \"id\" BETWEEN 1200 AND 1450 OR \"b\" = 77"),
              251 + int32_t(Expected(present, [](const TRowOf& R) {
                              return !R.NullB && R.B == 77 && (R.Id < 1200 || R.Id > 1450);
                            }).size()));
    for (int32_t i = 1; i <= kRows; ++i) {
      const TRowOf row = RowOf(i);
      if ((i >= 1200 && i <= 1450) || (!row.NullB && row.B == 77)) present[size_t(i)] = false;
    }
    CheckShapes(present);
    EXPECT_EQ(Run("UPDATE \"r\" SET \"b\" = \"b\" + 0 WHERE \"b\" BETWEEN 20 AND 150"),
              int32_t(Expected(present, [](const TRowOf& R) {
                        return !R.NullB && R.B >= 20 && R.B <= 150;
                      }).size()));
    CheckShapes(present);
  });
}

}  // namespace
