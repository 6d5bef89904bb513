// Stored counts and marks that no longer agree with what the files hold,
// met through SQL: the bytes of a closed table's files are changed at known
// header and page offsets, the engine is started again, and every path that
// uses the damaged field answers 601 before it changes anything, while
// VERIFY TABLE reports the damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/local/files/zqbindexfile.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/files/zqbtablefile.h"
#include "tests/engine/local/execution/zqbstmtworld.h"
#include "tests/support/zqbreadfile.h"

namespace {

using zqbstmttest::ErrorCodeOf;
using zqbstmttest::U16;
using zqbstmttest::U8;

constexpr int32_t kRows = 5;
constexpr int64_t kRowCountOffset = 54;

void PatchBytes(const std::string& File, int64_t At, const std::vector<uint8_t>& Bytes) {
  std::fstream stream(File, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(stream.good()) << File;
  stream.seekp(At);
  stream.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}
void PatchInt32(const std::string& File, int64_t At, int32_t Value) {
  const auto v = uint32_t(Value);
  PatchBytes(File, At, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}
int32_t ReadInt32(const std::string& File, int64_t At) {
  std::ifstream stream(File, std::ios::binary);
  stream.seekg(At);
  uint8_t b[4] = {0, 0, 0, 0};
  stream.read(reinterpret_cast<char*>(b), 4);
  return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                 uint32_t(b[3]) << 24);
}
std::string ReadAll(const std::string& File) {
  return zqbtest::ReadFileText(File);
}

class DamagedCounts : public zqbstmttest::TStatementWorld {
 protected:
  // "t": ids 1..5 with a primary key and an index on "name".
  void SetUp() override {
    TStatementWorld::SetUp();
    CreateTable(
        "CREATE TABLE \"t\" (\"id\" INTEGER, \"name\" VARCHAR(20), \"n\" INTEGER, PRIMARY KEY "
        "(\"id\"))");
    Run("CREATE INDEX \"ix_name\" ON \"t\" (\"name\")");
    Run("INSERT INTO \"t\" VALUES (1, 'a', 10), (2, 'b', 20), (3, 'c', 30), (4, 'd', 40), "
        "(5, 'e', 50)");
  }

  std::string RowFile() { return Path("db/t.ZQBTbl"); }
  std::string IndexFile() { return Path("db/t.ZQBIdx"); }
  // The stored row size: the file holds NextNumber - 1 rows after its header.
  int64_t RowSize() {
    const int64_t rows = ReadInt32(RowFile(), ZQBTableFileNextNumberOffset) - 1;
    return (int64_t(ReadAll(RowFile()).size()) - ZQBRowsetAvailableHeaderSize) / rows;
  }
  int64_t RowAt(int32_t Number, int32_t At) {
    return ZQBRowsetAvailableHeaderSize + int64_t(Number - 1) * RowSize() + At;
  }
  int64_t PageSize() {
    const int64_t pages = ReadInt32(IndexFile(), ZQBTableFileNextNumberOffset) - 1;
    return (int64_t(ReadAll(IndexFile()).size()) - ZQBIndexAvailableHeaderSize) / pages;
  }
  int64_t PageAt(int32_t Number, int32_t At) {
    return ZQBIndexAvailableHeaderSize + int64_t(Number - 1) * PageSize() + At;
  }

  // Stops the engine, lets Damage change the closed files, and starts it
  // again: nothing of the files is cached anywhere.
  void Damage(const std::function<void()>& Change) {
    World.reset();
    Engine.reset();
    Change();
    Engine = zqbsessiontest::OpenEngine(Path(""));
    World = std::make_unique<zqbsessiondbtest::TSessionDb>(*Engine);
  }

  std::string Value(const std::string& Text) {
    const std::vector<std::string> values = Query(Text, u"v");
    return values.size() == 1 ? values[0] : "rows: " + std::to_string(values.size());
  }
  // Runs a query and reads every row of its result.
  int32_t Refused(const std::string& Text, std::u16string* Message = nullptr) {
    return ErrorCodeOf(
        [&] {
          auto statement = Prepare(Text);
          std::unique_ptr<TZQBCursor> result(statement->Execute());
          if (result) CursorColumn(*result, result->CursorColumns()->GetCursorColumn(0)->Name());
        },
        Message);
  }
  int32_t RefusedRun(const std::string& Text, std::u16string* Message = nullptr) {
    return ErrorCodeOf([&] { Run(Text); }, Message);
  }

  // The lines VERIFY TABLE "t" logs, and whether it found the table whole.
  std::vector<std::string> Verify(bool* Clean = nullptr) {
    std::vector<std::string> lines;
    Session().SetOnLogMessage([&](const std::u16string& Line) { lines.push_back(U8(Line)); });
    auto verify = Prepare("VERIFY TABLE \"t\"");
    std::unique_ptr<TZQBCursor>(verify->Execute());
    Session().SetOnLogMessage(nullptr);
    if (Clean != nullptr) *Clean = verify->GetStmtResult();
    return lines;
  }
  static bool Has(const std::vector<std::string>& Lines, const std::string& Part) {
    return std::any_of(Lines.begin(), Lines.end(),
                       [&](const std::string& l) { return l.find(Part) != std::string::npos; });
  }
  static std::string Joined(const std::vector<std::string>& Lines) {
    std::string text;
    for (const std::string& l : Lines) text += l + "\n";
    return text;
  }
};

// The header's RowCount lowered below the live rows: COUNT(*) and every
// write refuse the header instead of answering or carrying on from it, and
// VERIFY reports the count.
TEST_F(DamagedCounts, ARowCountBelowTheLiveRowsIsCorrupt) {
  for (const int32_t count : {0, 2}) {
    SCOPED_TRACE(count);
    const std::string before = ReadAll(RowFile());
    Damage([&] { PatchInt32(RowFile(), kRowCountOffset, count); });
    std::u16string message;
    EXPECT_EQ(Refused("SELECT COUNT(*) AS \"v\" FROM \"t\"", &message), 601) << U8(message);
    EXPECT_NE(message.find(u"Invalid row count (" + U16(std::to_string(count)) + u")"),
              std::u16string::npos)
        << U8(message);
    const std::string damaged = ReadAll(RowFile());
    EXPECT_EQ(RefusedRun("INSERT INTO \"t\" VALUES (6, 'f', 60)"), 601);
    EXPECT_EQ(RefusedRun("DELETE FROM \"t\" WHERE \"id\" = 1"), 601);
    EXPECT_TRUE(ReadAll(RowFile()) == damaged);
    const std::vector<std::string> found = Verify();
    EXPECT_TRUE(Has(found, "(Invalid row count (" + std::to_string(count) + "))")) << Joined(found);
    // Put back for the next count.
    Damage([&] { PatchInt32(RowFile(), kRowCountOffset, kRows); });
    EXPECT_TRUE(ReadAll(RowFile()) == before);
    EXPECT_EQ(Value("SELECT COUNT(*) AS \"v\" FROM \"t\""), "5");
  }
}

// A live row whose status byte says deleted (no row was ever deleted: the
// free list is empty): a key lookup, a walk in key order and a filtered
// scan all refuse it, none answers with or without it, and VERIFY reports
// the row.
TEST_F(DamagedCounts, ALiveRowMarkedDeletedIsCorruptOnEveryPath) {
  Damage([&] { PatchBytes(RowFile(), RowAt(2, 4), {uint8_t(ZQBRowStatusDeleted)}); });
  struct TCase {
    const char* Text;
  };
  const TCase cases[] = {
      {"SELECT \"id\" FROM \"t\" WHERE \"id\" = 2"},
      {"SELECT \"id\" FROM \"t\" WHERE \"name\" = 'b'"},
      {"SELECT * FROM \"t\""},
      {"SELECT \"id\" FROM \"t\" ORDER BY \"id\""},
      {"SELECT \"id\" FROM \"t\" WHERE \"n\" >= 0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    std::u16string message;
    EXPECT_EQ(Refused(c.Text, &message), 601) << U8(message);
  }
  const std::vector<std::string> found = Verify();
  EXPECT_TRUE(Has(found, "(Invalid row 2 status (1)) - Not Fixed")) << Joined(found);
  // The repair makes the row live again: the indexes name it.
  Run("REPAIR TABLE \"t\"");
  EXPECT_EQ(Value("SELECT COUNT(*) AS \"v\" FROM \"t\""), "5");
  EXPECT_EQ(Column(u"t", u"id"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  bool clean = false;
  const std::vector<std::string> after = Verify(&clean);
  EXPECT_FALSE(Has(after, "Verification error")) << Joined(after);
}

// The same damage on a table that has deleted rows on its free list: a
// row reached through a key whose status says deleted is damage.
TEST_F(DamagedCounts, ARowAKeyNamesIsLiveWhateverItsStatusSays) {
  Run("DELETE FROM \"t\" WHERE \"id\" = 5");
  Damage([&] { PatchBytes(RowFile(), RowAt(2, 4), {uint8_t(ZQBRowStatusDeleted)}); });
  for (const char* text : {"SELECT \"id\" FROM \"t\" WHERE \"id\" = 2", "SELECT * FROM \"t\"",
                           "SELECT \"id\" FROM \"t\" WHERE \"name\" = 'b'"}) {
    SCOPED_TRACE(text);
    std::u16string message;
    EXPECT_EQ(Refused(text, &message), 601) << U8(message);
  }
  const std::vector<std::string> found = Verify();
  EXPECT_TRUE(Has(found, "(Invalid row 2 status (1)) - Not Fixed")) << Joined(found);
  Run("REPAIR TABLE \"t\"");
  EXPECT_EQ(Column(u"t", u"id"), (std::vector<std::string>{"1", "2", "3", "4"}));
  const std::vector<std::string> after = Verify();
  EXPECT_FALSE(Has(after, "Verification error")) << Joined(after);
  // The row deleted before stays on the free list: the next insert takes it.
  Run("INSERT INTO \"t\" VALUES (6, 'f', 60)");
  EXPECT_EQ(Value("SELECT COUNT(*) AS \"v\" FROM \"t\""), "5");
}

// A table without a primary key, read in the order its rows are stored: a
// row whose status says deleted while the free list is empty is refused by
// every read, VERIFY reports it, and the repair makes it live again (the
// row IDs' index still names it).
TEST_F(DamagedCounts, ALiveRowMarkedDeletedInATableWithoutAPrimaryKey) {
  CreateTable("CREATE TABLE \"u\" (\"id\" INTEGER, \"n\" INTEGER)");
  Run("INSERT INTO \"u\" VALUES (1, 10), (2, 20), (3, 30)");
  const std::string file = Path("db/u.ZQBTbl");
  Damage([&] {
    const int64_t rowSize = (int64_t(ReadAll(file).size()) - ZQBRowsetAvailableHeaderSize) / 3;
    PatchBytes(file, ZQBRowsetAvailableHeaderSize + rowSize + 4, {uint8_t(ZQBRowStatusDeleted)});
  });
  for (const char* text : {"SELECT * FROM \"u\"", "SELECT \"id\" FROM \"u\" WHERE \"n\" > 0"}) {
    SCOPED_TRACE(text);
    std::u16string message;
    EXPECT_EQ(Refused(text, &message), 601) << U8(message);
    EXPECT_NE(message.find(u"Invalid row 2 status (1)"), std::u16string::npos) << U8(message);
  }
  std::vector<std::string> lines;
  Session().SetOnLogMessage([&](const std::u16string& Line) { lines.push_back(U8(Line)); });
  Run("VERIFY TABLE \"u\"");
  Session().SetOnLogMessage(nullptr);
  EXPECT_TRUE(Has(lines, "(Invalid row 2 status (1)) - Not Fixed")) << Joined(lines);
  Run("REPAIR TABLE \"u\"");
  EXPECT_EQ(Query("SELECT \"id\" FROM \"u\"", u"id"), (std::vector<std::string>{"1", "2", "3"}));
  Run("INSERT INTO \"u\" VALUES (4, 40)");
  EXPECT_EQ(Value("SELECT COUNT(*) AS \"v\" FROM \"u\""), "4");
}

// An index page on the free list whose link names itself: the next write
// that needs pages refuses the list before it changes any row.
TEST_F(DamagedCounts, AFreeIndexPageNamingItselfIsCorruptBeforeAnyChange) {
  // Enough rows for several pages, then most of them deleted: their pages
  // go onto the free list.
  std::string values;
  for (int32_t id = 10; id < 400; ++id)
    values += std::string(id > 10 ? ", (" : "(") + std::to_string(id) + ", 'name " +
              std::to_string(id) + "', " + std::to_string(id) + ")";
  Run("INSERT INTO \"t\" VALUES " + values);
  Run("DELETE FROM \"t\" WHERE \"id\" >= 10");
  int32_t head = 0;
  Damage([&] {
    head = ReadInt32(IndexFile(), ZQBTableFileNextFreeNumberOffset);
    ASSERT_GT(head, 0);
    PatchInt32(IndexFile(), PageAt(head, 0), head);
  });
  const std::string rows = ReadAll(RowFile());
  const std::string index = ReadAll(IndexFile());
  std::u16string message;
  EXPECT_EQ(RefusedRun("INSERT INTO \"t\" VALUES " + values, &message), 601) << U8(message);
  EXPECT_NE(message.find(u"Invalid next free index page pointer (" + U16(std::to_string(head)) +
                         u")"),
            std::u16string::npos)
      << U8(message);
  EXPECT_EQ(Value("SELECT COUNT(*) AS \"v\" FROM \"t\""), "5");
  EXPECT_TRUE(ReadAll(RowFile()) == rows);
  EXPECT_TRUE(ReadAll(IndexFile()) == index);
  const std::vector<std::string> found = Verify();
  EXPECT_TRUE(Has(found, "(Recursive next index page pointer (" + std::to_string(head) + "))"))
      << Joined(found);
}

// A live leaf named deep in the free list: 2,048 rows, 1,800 of them
// deleted, and the last page of the free list linked to a leaf of a tree.
// The inserts take the free pages; the one that would take the leaf is
// refused with 601 before it changes anything (no page of the file is free
// by then), the trees stay whole, VERIFY reports the list and the repair
// gives a table that takes rows again.
TEST_F(DamagedCounts, ALiveIndexPageDeepInTheFreeListIsNeverHandedOut) {
  std::string values;
  for (int32_t id = 10; id < 2053; ++id)
    values += std::string(id > 10 ? ", (" : "(") + std::to_string(id) + ", 'name " + std::to_string(id) + "', " +
              std::to_string(id) + ")";
  Run("INSERT INTO \"t\" VALUES " + values);
  ASSERT_EQ(Value("SELECT COUNT(*) AS \"v\" FROM \"t\""), "2048");
  Run("DELETE FROM \"t\" WHERE \"id\" >= 253");
  ASSERT_EQ(Value("SELECT COUNT(*) AS \"v\" FROM \"t\""), "248");
  std::vector<int32_t> free;
  int32_t leaf = 0;
  Damage([&] {
    const int32_t last = ReadInt32(IndexFile(), ZQBTableFileNextNumberOffset) - 1;
    for (int32_t n = ReadInt32(IndexFile(), ZQBTableFileNextFreeNumberOffset);
         n != 0 && int32_t(free.size()) <= last; n = ReadInt32(IndexFile(), PageAt(n, 0)))
      free.push_back(n);
    ASSERT_GE(free.size(), 2u);
    // A leaf of a tree (page type 2) that the list does not name.
    const std::string bytes = ReadAll(IndexFile());
    for (int32_t n = 1; n <= last && leaf == 0; ++n)
      if (std::find(free.begin(), free.end(), n) == free.end() && uint8_t(bytes[size_t(PageAt(n, 4))]) == 2) leaf = n;
    ASSERT_GT(leaf, 0);
    PatchInt32(IndexFile(), PageAt(free.back(), 0), leaf);
  });
  ASSERT_GT(leaf, 0);
  // Each insert doubles the rows, taking pages off the list until only the
  // leaf is left on it.
  int32_t refused = 0;
  int64_t rows = 248;
  std::u16string message;
  for (int32_t round = 1; round <= 6 && refused == 0; ++round) {
    SCOPED_TRACE(round);
    // Past the highest id: every new id is new.
    const int64_t offset = std::stoll(Value("SELECT MAX(\"id\") AS \"v\" FROM \"t\"")) + 1;
    const std::string rowFile = ReadAll(RowFile()), indexFile = ReadAll(IndexFile());
    refused = RefusedRun(
        "INSERT INTO \"t\" SELECT \"id\" + " + std::to_string(offset) + ", \"name\", \"n\" FROM \"t\"", &message);
    if (refused == 0) {
      rows *= 2;
      continue;
    }
    EXPECT_TRUE(ReadAll(RowFile()) == rowFile) << "the refused insert changed the row file";
    EXPECT_TRUE(ReadAll(IndexFile()) == indexFile) << "the refused insert changed the index file";
  }
  ASSERT_EQ(refused, 601) << "the leaf was handed out as a free page: " << U8(message);
  EXPECT_NE(message.find(u"Invalid next free index page pointer (" + U16(std::to_string(leaf)) + u")"),
            std::u16string::npos)
      << U8(message);
  // Both trees still lead to every row, in order.
  EXPECT_EQ(Value("SELECT COUNT(*) AS \"v\" FROM \"t\""), std::to_string(rows));
  const std::vector<std::string> ids = Query("SELECT \"id\" FROM \"t\" ORDER BY \"id\"", u"id");
  EXPECT_EQ(int64_t(ids.size()), rows);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end(), [](const std::string& A, const std::string& B) {
    return std::stoll(A) < std::stoll(B);
  }));
  EXPECT_EQ(int64_t(Query("SELECT \"name\" FROM \"t\" ORDER BY \"name\"", u"name").size()), rows);
  EXPECT_EQ(Value("SELECT COUNT(*) AS \"v\" FROM \"t\" WHERE \"name\" = 'name 100'"),
            std::to_string(rows / 248));
  const std::vector<std::string> found = Verify();
  EXPECT_TRUE(Has(found, "(Invalid next free index page pointer (" + std::to_string(leaf) + "))")) << Joined(found);
  EXPECT_FALSE(Has(found, "recursive")) << Joined(found);
  Run("REPAIR TABLE \"t\"");
  bool clean = false;
  const std::vector<std::string> after = Verify(&clean);
  EXPECT_FALSE(Has(after, "Verification error")) << Joined(after);
  Run("INSERT INTO \"t\" SELECT \"id\" + 100000000, \"name\", \"n\" FROM \"t\"");
  EXPECT_EQ(Value("SELECT COUNT(*) AS \"v\" FROM \"t\""), std::to_string(rows * 2));
}

}  // namespace
