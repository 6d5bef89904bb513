// Table verification and repair: one table of cases over the four files of
// a table (rows, indexes, BLOB values, change log). Each case writes a small
// real table, damages its files by hand (bytes changed on disk while no
// manager has them open, or an index entry written through the index
// file's own writer), and then: VERIFY finds the damage with its exact log
// line and "- Not Fixed", REPAIR mends it ("- Fixed"), and VERIFY afterwards
// finds nothing. Every verification runs on a worker thread with a bounded
// wait, so a walk over stored links that no longer ended would fail the
// run instead of hanging it. Then the rules beyond the plain pass: the row
// that keeps a shared BLOB block, the row that keeps a duplicated key, the
// retried index rebuild, the rows an index rebuild removes.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/local/files/zqbblobfile.h"
#include "engine/local/files/zqbchangelog.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbindexnav.h"
#include "engine/local/files/zqbrowfile.h"
#include "tests/engine/catalog/zqbschemaworld.h"
#include "tests/engine/local/tables/zqbtablemgrworld.h"

namespace zqbtablemgrtest {
namespace {

constexpr int32_t kRows = 6;

std::string BodyOf(int32_t ID) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "body " + std::to_string(ID) + " ";
  return text;
}

// Runs Action on a worker thread; a run that does not end within the bound
// ends the test binary with a message (a hang is a failure too).
void RunBounded(const char* What, const std::function<void()>& Action) {
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  std::exception_ptr failure;
  std::thread worker([&] {
    std::exception_ptr caught;
    try {
      Action();
    } catch (...) {
      caught = std::current_exception();
    }
    std::lock_guard guard(lock);
    failure = caught;
    done = true;
    ended.notify_one();
  });
  std::unique_lock wait(lock);
  if (!ended.wait_for(wait, std::chrono::seconds(30), [&] { return done; })) {
    std::fprintf(stderr, "verification did not end: %s\n", What);
    std::fflush(stderr);
    std::_Exit(1);
  }
  wait.unlock();
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

// A table manager whose index rebuilds fail the first Failures times (the
// index file's backup copy is put back, as a failed rebuild does).
class TFailingRebuildManager : public TZQBTableManager {
 public:
  using TZQBTableManager::TZQBTableManager;
  bool EndAlterIndex(int32_t IndexNumber, bool RemoveDuplicateRows) override {
    ++Rebuilds;
    if (Failures > 0) {
      --Failures;
      CancelAlterIndex(IndexNumber);
      throw EZQBException(601, u"The index file could not be written");
    }
    return TZQBTableManager::EndAlterIndex(IndexNumber, RemoveDuplicateRows);
  }
  int Failures = 0;
  int Rebuilds = 0;
};

// A session whose engine clock stamps the change records 1001, 1002, ...
class TVerifySession : public TTestSession {
 public:
  using TTestSession::TTestSession;
  int64_t GetNextTimeStamp() override { return ++Clock; }
  int64_t Clock = 1000;
};

class TableVerify : public TTableManagerWorld {
 public:
  // The cases below reach the world through the fixture.
  using TTableManagerWorld::Folder;
  using TTableManagerWorld::Session;

  void SetUp() override {
    FSessions.push_back(std::make_unique<TVerifySession>(Files, Folder.Path()));
    FSessions.back()->BuildTables();
    TTestSession& s = Session();
    Docs = s.World.CreateTable(
        "CREATE TABLE \"Docs\" (ID INTEGER, Name VARCHAR(10), Code INTEGER, Body BLOB, "
        "CONSTRAINT pk_docs PRIMARY KEY (ID), CONSTRAINT uq_code UNIQUE (Code), "
        "CONSTRAINT chk_code CHECK (Code >= 0))");
    Docs->SetLockSlot(4);
    Docs->SetIsPublished(true);
    // Small blocks: each value is a chain of several.
    Docs->SetBlobBlockSize(128);
    zqbcatalogtest::TSchemaCatalog::AddIndex(Docs, u"ix_name", ZQBIndexPlain, {{u"Name", false}});
    Docs->Columns()->UpdateLayout();
    TZQBTableManager* m = s.Open(Docs, ltExclusive);
    for (int32_t id = 1; id <= kRows; ++id) {
      TTestRow row(m);
      row[1]->SetAsInteger(id);
      row[2]->SetAsString(u"name" + zqbtabletest::U16(std::to_string(id)));
      row[3]->SetAsInteger(id * 10);
      const std::string body = BodyOf(id);
      row[4]->SetAsBytes(TZQBBytes(body.begin(), body.end()));
      ASSERT_TRUE(m->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter, false));
    }
    RowSize = m->GetRowsetManager()->BufferSize();
    BlockSize = m->GetBlobManager()->BufferSize();
    LogBlockSize = m->GetPublishedUpdatesManager()->BufferSize();
    CloseAll(m);
  }

  void CloseAll(TZQBTableManager* Manager) {
    Session().Close(Manager);
    Session().Pool.RemoveAllUnused();
  }

  int32_t Offset(const char16_t* Column) {
    return Docs->Columns()->FindColumn(Column, true)->RowOffset();
  }
  std::string Native(const std::u16string& Extension) {
    return Folder.NativePath("Docs" + U8(Extension));
  }
  std::string RowFile() { return Native(u".ZQBTbl"); }
  std::string IndexFile() { return Native(u".ZQBIdx"); }
  std::string BlobFile() { return Native(Session().Settings.BlobExtension()); }
  std::string LogFile() { return Native(Session().Settings.PublishExtension()); }
  int64_t RowAt(int32_t Number, int32_t At) {
    return ZQBRowsetAvailableHeaderSize + int64_t(Number - 1) * RowSize + At;
  }
  int64_t BlockAt(int32_t Number, int32_t At) {
    return ZQBBlobAvailableHeaderSize + int64_t(Number - 1) * BlockSize + At;
  }
  int64_t LogBlockAt(int32_t Number, int32_t At) {
    return ZQBPublishAvailableHeaderSize + int64_t(Number - 1) * LogBlockSize + At;
  }

  static void PatchBytes(const std::string& File, int64_t At, const std::vector<uint8_t>& Bytes) {
    std::fstream stream(File, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(stream.good()) << File;
    stream.seekp(At);
    stream.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
  }
  static void PatchInt32(const std::string& File, int64_t At, int32_t Value) {
    const auto v = uint32_t(Value);
    PatchBytes(File, At, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  }
  static int32_t ReadInt32(const std::string& File, int64_t At) {
    std::ifstream stream(File, std::ios::binary);
    stream.seekg(At);
    uint8_t b[4] = {0, 0, 0, 0};
    stream.read(reinterpret_cast<char*>(b), 4);
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                   uint32_t(b[3]) << 24);
  }
  // The first BLOB block of row Number's Body.
  int32_t BodyBlock(int32_t Number) { return ReadInt32(RowFile(), RowAt(Number, Offset(u"Body") + 1)); }

  struct TRun {
    bool Result = false;
    bool FoundErrors = false;
    std::vector<std::string> Lines;
  };
  // One verification of the closed table (repair state when Repair, so
  // that a torn file opens).
  TRun Run(bool Repair, bool StructureOnly = false) {
    TTestSession& s = Session();
    s.Messages.clear();
    TRun run;
    if (Repair) Docs->StartRepair();
    try {
      RunBounded(Repair ? "repair" : "verify", [&] {
        TZQBTableManager* m = s.Open(Docs, ltExclusive);
        try {
          run.Result = m->Verify(run.FoundErrors, Repair, StructureOnly);
        } catch (...) {
          CloseAll(m);
          throw;
        }
        CloseAll(m);
      });
    } catch (...) {
      if (Repair) Docs->EndRepair();
      throw;
    }
    if (Repair) Docs->EndRepair();
    for (const std::u16string& message : s.Messages)
      if (message.rfind(u"log ", 0) == 0) run.Lines.push_back(U8(message.substr(4)));
    return run;
  }

  static bool Has(const TRun& Run, const std::string& Line) {
    for (const std::string& line : Run.Lines)
      if (line.find(Line) != std::string::npos) return true;
    return false;
  }
  static std::string Joined(const TRun& Run) {
    std::string text;
    for (const std::string& line : Run.Lines) text += line + "\n";
    return text;
  }

  // The stored rows as "ID Name Code Body-length", in row order.
  std::vector<std::string> Rows() {
    TTestSession& s = Session();
    TZQBTableManager* m = s.Open(Docs, ltShared);
    std::vector<std::string> rows;
    TZQBRowsetManager* file = m->GetRowsetManager();
    TZQBRowsetRowValues values(file, true);
    for (int32_t n = 1; n <= file->LastNumber(); ++n) {
      TZQBRowsetRow* row = file->GetRow(n, false, 0, 1);
      if (row->Status() != ZQBRowStatusDeleted) {
        values.SetRow(row);
        rows.push_back(U8(values.Items(1)->AsString() + u" " + values.Items(2)->AsString() + u" " +
                          values.Items(3)->AsString() + u" ") +
                       std::to_string(values.Items(4)->AsBytes().size()));
        values.SetRow(nullptr);
      }
      file->PutRow(row);
    }
    CloseAll(m);
    return rows;
  }
  std::string Row(int32_t ID, const std::string& Name, int32_t Code, size_t BodyLength) {
    return std::to_string(ID) + " " + Name + " " + std::to_string(Code) + " " +
           std::to_string(BodyLength);
  }
  std::vector<std::string> AllRows() {
    std::vector<std::string> rows;
    for (int32_t id = 1; id <= kRows; ++id)
      rows.push_back(Row(id, "name" + std::to_string(id), id * 10, BodyOf(id).size()));
    return rows;
  }

  TZQBBaseTable* Docs = nullptr;
  // A figure a damage found on disk, for its expected line.
  int64_t Detail = 0;
  int32_t RowSize = 0;
  int32_t BlockSize = 0;
  int32_t LogBlockSize = 0;
  // Deletes stored row Number through the physical delete.
  static void DeleteRow(TZQBTableManager* Manager, int32_t Number) {
    TTestRow row(Manager);
    ASSERT_TRUE(Manager->ReadRowByNumber(Number, row.Row.get()));
    row.Values->SetRow(row.Row.get());
    int32_t counter = row.Row->UpdateCounter();
    Manager->DeleteTableRow(row.Values.get(), Number, row.Row->Version(), counter);
  }
  // An index entry written through the index file's writer: Name's key
  // with row ID RowID, pointing at row Number.
  static void AddIndexEntry(TZQBTableManager* Manager, int32_t Index, int32_t RowID,
                            const std::u16string& Name, int32_t Code, int32_t Number) {
    TTestRow row(Manager);
    row[0]->SetAsInteger(RowID);
    row[1]->SetAsInteger(RowID);
    row[2]->SetAsString(Name);
    row[3]->SetAsInteger(Code);
    Manager->InsertIndexKey(row.Values.get(), Number, Index);
    Manager->GetIndexKeyValues(Index)->DeleteAll();
    Manager->MarkFilesModified();
    Manager->Write(false);
  }
  int32_t IndexNumber(const char16_t* Name) {
    return static_cast<TZQBIndex*>(Docs->Indexes()->FindByName(Name, true))->Position();
  }
  int32_t RowCount() {
    TZQBTableManager* m = Session().Open(Docs, ltShared);
    const int32_t count = m->GetRowCount();
    CloseAll(m);
    return count;
  }
};

// One damage: what it does to the closed table's files, the parts of the
// lines VERIFY logs ("- Not Fixed" is checked separately), and a check of
// the rows after the repair (none: every row as written).
struct TCorruption {
  const char* File;
  const char* Damage;
  std::function<void(TableVerify&)> Apply;
  std::function<std::vector<std::string>(TableVerify&)> Findings;
  std::function<void(TableVerify&)> RowsAfter;
  // A torn file does not open outside a repair: VERIFY raises 100.
  bool Torn = false;
};

std::string Str(int64_t Value) { return std::to_string(Value); }

const std::vector<TCorruption>& Corruptions() {
  static const std::vector<TCorruption> cases = {
      {"rows", "the free list loops",
       [](TableVerify& t) {
         TZQBTableManager* m = t.Session().Open(t.Docs, ltExclusive);
         TableVerify::DeleteRow(m, 2);
         TableVerify::DeleteRow(m, 5);
         t.CloseAll(m);
         // The list is 5 -> 2; row 2 now names 5 again.
         TableVerify::PatchInt32(t.RowFile(), t.RowAt(2, 0), 5);
       },
       [](TableVerify&) {
         return std::vector<std::string>{"Verification error for the Docs table file ",
                                         "(Recursive next row pointer (5)) - "};
       },
       [](TableVerify& t) {
         std::vector<std::string> rows = t.AllRows();
         rows.erase(rows.begin() + 4);
         rows.erase(rows.begin() + 1);
         EXPECT_EQ(t.Rows(), rows);
       }},
      {"rows", "a row points at another row's BLOB block",
       [](TableVerify& t) {
         t.Detail = t.BodyBlock(1);
         TableVerify::PatchInt32(t.RowFile(), t.RowAt(4, t.Offset(u"Body") + 1), t.Detail);
         TableVerify::PatchInt32(t.RowFile(), t.RowAt(4, t.Offset(u"Body") + 5),
                                 TableVerify::ReadInt32(t.RowFile(), t.RowAt(1, t.Offset(u"Body") + 5)));
       },
       [](TableVerify& t) {
         return std::vector<std::string>{
             "Verification error for the column Body in the Docs table (Invalid BLOB block "
             "number in the row 4 (" + Str(t.Detail) + ")) - "};
       },
       [](TableVerify& t) {
         // The first row keeps the block; the second reference is cleared.
         std::vector<std::string> rows = t.AllRows();
         rows[3] = t.Row(4, "name4", 40, 0);
         EXPECT_EQ(t.Rows(), rows);
         EXPECT_EQ(t.BodyBlock(4), 0);
       }},
      {"rows", "a row points into the middle of a BLOB chain",
       [](TableVerify& t) {
         // The second block of row 1's chain: a continuation (type 0).
         const int32_t second = TableVerify::ReadInt32(t.BlobFile(), t.BlockAt(t.BodyBlock(1), 0));
         ASSERT_GT(second, 0);
         TableVerify::PatchInt32(t.RowFile(), t.RowAt(4, t.Offset(u"Body") + 1), second);
       },
       [](TableVerify&) {
         return std::vector<std::string>{
             "Verification error for the column Body in the Docs table (Invalid BLOB block "
             "number in the row 4 (0)) - "};
       },
       [](TableVerify& t) {
         std::vector<std::string> rows = t.AllRows();
         rows[3] = t.Row(4, "name4", 40, 0);
         EXPECT_EQ(t.Rows(), rows);
       }},
      {"rows", "a wrong BLOB size in the row",
       [](TableVerify& t) {
         const int64_t at = t.RowAt(3, t.Offset(u"Body") + 5);
         t.Detail = TableVerify::ReadInt32(t.RowFile(), at);
         TableVerify::PatchInt32(t.RowFile(), at, int32_t(t.Detail) + 7);
       },
       [](TableVerify& t) {
         return std::vector<std::string>{
             "Verification error for the column Body in the Docs table (Invalid BLOB size in "
             "the row 3 (" + Str(t.Detail) + ")) - "};
       },
       nullptr},
      {"rows", "a bad string column size",
       [](TableVerify& t) {
         TableVerify::PatchBytes(t.RowFile(), t.RowAt(2, t.Offset(u"Name") + 1), {15, 0});
       },
       [](TableVerify&) {
         return std::vector<std::string>{
             "Verification error for the column Name in the Docs table (Invalid string column "
             "size in the row 2 (15)) - "};
       },
       [](TableVerify& t) {
         // Cut to the column's 10 characters.
         const std::vector<std::string> rows = t.Rows();
         ASSERT_EQ(rows.size(), size_t(kRows));
         EXPECT_EQ(rows[1].rfind("2 name2", 0), 0u) << rows[1];
         EXPECT_EQ(rows[1].size(), t.Row(2, "name2*****", 20, BodyOf(2).size()).size());
       }},
      {"rows", "a row violates a constraint",
       [](TableVerify& t) {
         TableVerify::PatchInt32(t.RowFile(), t.RowAt(4, t.Offset(u"Code") + 1), -5);
       },
       [](TableVerify&) {
         return std::vector<std::string>{
             "Verification error for the Docs table (Row 4 deleted (The ",
             "chk_code", "(Check expression evaluated to False))) - "};
       },
       [](TableVerify& t) {
         std::vector<std::string> rows = t.AllRows();
         rows.erase(rows.begin() + 3);
         EXPECT_EQ(t.Rows(), rows);
         EXPECT_EQ(t.RowCount(), kRows - 1);
       }},
      {"rows", "two rows share a UNIQUE key that the index holds twice",
       [](TableVerify& t) {
         TableVerify::PatchInt32(t.RowFile(), t.RowAt(5, t.Offset(u"Code") + 1), 20);
         TZQBTableManager* m = t.Session().Open(t.Docs, ltExclusive);
         TableVerify::AddIndexEntry(m, t.IndexNumber(u"uq_code"), 5, u"name5", 20, 5);
         t.CloseAll(m);
       },
       [](TableVerify&) {
         return std::vector<std::string>{
             "Verification error for the Docs table (Row 5 deleted (The ",
             "(Duplicate key 20 found))) - "};
       },
       [](TableVerify& t) {
         // The first row of the key stays.
         std::vector<std::string> rows = t.AllRows();
         rows.erase(rows.begin() + 4);
         EXPECT_EQ(t.Rows(), rows);
       }},
      {"rows", "a row takes an earlier row's primary key",
       [](TableVerify& t) {
         // Row 5's ID becomes 2: the index holds 2 for row 2 and 5 for row 5.
         TableVerify::PatchInt32(t.RowFile(), t.RowAt(5, t.Offset(u"ID") + 1), 2);
       },
       [](TableVerify&) {
         return std::vector<std::string>{
             "Verification error for the Docs table (Row 2 deleted (The ",
             "(Duplicate key 2 found))) - "};
       },
       [](TableVerify& t) {
         // The first row of the key stays.
         std::vector<std::string> rows = t.AllRows();
         rows.erase(rows.begin() + 4);
         EXPECT_EQ(t.Rows(), rows);
       }},
      {"indexes", "a row's primary key is missing from its index",
       [](TableVerify& t) {
         // ID 3 becomes 103: the primary key's index still holds 3.
         TableVerify::PatchInt32(t.RowFile(), t.RowAt(3, t.Offset(u"ID") + 1), 103);
       },
       [](TableVerify&) {
         return std::vector<std::string>{
             "Verification error for the ",
             "pk_docs in the Docs table (Invalid index key value for row 103 (103)) - "};
       },
       [](TableVerify& t) {
         std::vector<std::string> rows = t.AllRows();
         rows[2] = t.Row(103, "name3", 30, BodyOf(3).size());
         EXPECT_EQ(t.Rows(), rows);
       }},
      {"indexes", "a row's key is missing from an index",
       [](TableVerify& t) {
         // "name3" becomes "nbme3": the index still holds the old key.
         TableVerify::PatchBytes(t.RowFile(), t.RowAt(3, t.Offset(u"Name") + 5), {'b', 0});
       },
       [](TableVerify&) {
         return std::vector<std::string>{
             "Verification error for the index ix_name in the Docs table (Invalid index key "
             "value for row 3 (nbme3)) - "};
       },
       [](TableVerify& t) {
         std::vector<std::string> rows = t.AllRows();
         rows[2] = t.Row(3, "nbme3", 30, BodyOf(3).size());
         EXPECT_EQ(t.Rows(), rows);
       }},
      {"indexes", "a row's key is in an index twice",
       [](TableVerify& t) {
         TZQBTableManager* m = t.Session().Open(t.Docs, ltExclusive);
         TableVerify::AddIndexEntry(m, t.IndexNumber(u"ix_name"), 99, u"name3", 30, 3);
         t.CloseAll(m);
       },
       [](TableVerify&) {
         return std::vector<std::string>{
             "Verification error for the index ix_name in the Docs table file ",
             "Duplicate index page ", "key row pointer (3)) - "};
       },
       nullptr},
      {"indexes", "a torn header",
       [](TableVerify& t) { TableVerify::PatchBytes(t.IndexFile(), 53, {1}); },
       [](TableVerify&) {
         return std::vector<std::string>{"Verification error for the Docs table file ",
                                         ".ZQBIdx (Write interrupted) - "};
       },
       nullptr, true},
      {"BLOBs", "a wrong BLOB row version",
       [](TableVerify& t) {
         TableVerify::PatchInt32(t.BlobFile(), t.BlockAt(t.BodyBlock(2), 5), 99);
       },
       [](TableVerify&) {
         return std::vector<std::string>{
             "Verification error for the column Body in the Docs table (Invalid BLOB row "
             "version in the row 2 (99)) - "};
       },
       nullptr},
      {"BLOBs", "a total size beyond what the chain holds",
       [](TableVerify& t) {
         const int64_t at = t.BlockAt(t.BodyBlock(2), 9);
         t.Detail = TableVerify::ReadInt32(t.BlobFile(), at) + 1000;
         TableVerify::PatchInt32(t.BlobFile(), at, int32_t(t.Detail));
       },
       [](TableVerify& t) {
         return std::vector<std::string>{"(Invalid total size (" + Str(t.Detail) +
                                         ") for start BLOB block " + Str(t.BodyBlock(2)) + ") - "};
       },
       nullptr},
      {"change log", "a record's chain loops",
       [](TableVerify& t) { TableVerify::PatchInt32(t.LogFile(), t.LogBlockAt(1, 0), 1); },
       [](TableVerify&) {
         return std::vector<std::string>{
             "(Recursive next published updates log block pointer (1)) - "};
       },
       nullptr},
      {"change log", "a torn header",
       [](TableVerify& t) { TableVerify::PatchBytes(t.LogFile(), 53, {1}); },
       [](TableVerify&) {
         return std::vector<std::string>{"Verification error for the Docs table file ",
                                         " (Write interrupted) - "};
       },
       nullptr, true},
  };
  return cases;
}

class TableVerifyCorruption : public TableVerify, public ::testing::WithParamInterface<size_t> {};

TEST_P(TableVerifyCorruption, IsFoundMendedAndGoneAfterTheRepair) {
  const TCorruption& c = Corruptions()[GetParam()];
  SCOPED_TRACE(std::string(c.File) + ": " + c.Damage);
  // The table as written verifies clean.
  TRun clean = Run(false);
  ASSERT_TRUE(clean.Result);
  EXPECT_FALSE(clean.FoundErrors) << Joined(clean);
  ASSERT_EQ(clean.Lines.size(), 2u) << Joined(clean);
  EXPECT_EQ(clean.Lines[0].rfind("Verification of the table Docs started at ", 0), 0u);
  EXPECT_EQ(clean.Lines[1].rfind("Verification of the table Docs ended at ", 0), 0u);

  c.Apply(*this);
  const std::vector<std::string> findings = c.Findings(*this);
  if (c.Torn) {
    // Outside a repair the file does not open.
    int32_t code = 0;
    try {
      Run(false);
    } catch (const EZQBException& E) {
      code = E.ErrorCode();
      EXPECT_NE(E.ErrorMsg().find(u"a repair is required"), std::u16string::npos)
          << U8(E.ErrorMsg());
    }
    EXPECT_EQ(code, 100);
  } else {
    const TRun found = Run(false);
    EXPECT_TRUE(found.Result);
    EXPECT_TRUE(found.FoundErrors);
    for (const std::string& part : findings) EXPECT_TRUE(Has(found, part)) << part << "\n" << Joined(found);
    EXPECT_TRUE(Has(found, findings.back() + "Not Fixed")) << Joined(found);
    EXPECT_FALSE(Has(found, "- Fixed")) << Joined(found);
    EXPECT_EQ(found.Lines.front().rfind("Verification of the table Docs started at ", 0), 0u);
    EXPECT_EQ(found.Lines.back().rfind("Verification of the table Docs ended at ", 0), 0u);
  }

  const TRun repaired = Run(true);
  EXPECT_TRUE(repaired.Result);
  EXPECT_TRUE(repaired.FoundErrors);
  EXPECT_TRUE(Has(repaired, findings.back() + "Fixed")) << Joined(repaired);
  EXPECT_FALSE(Has(repaired, "Not Fixed")) << Joined(repaired);

  const TRun after = Run(false);
  EXPECT_TRUE(after.Result);
  EXPECT_FALSE(after.FoundErrors) << Joined(after);
  EXPECT_EQ(after.Lines.size(), 2u) << Joined(after);
  if (c.RowsAfter)
    c.RowsAfter(*this);
  else
    EXPECT_EQ(Rows(), AllRows());
}

INSTANTIATE_TEST_SUITE_P(Files, TableVerifyCorruption,
                         ::testing::Range(size_t(0), Corruptions().size()));

// A text index: a row whose words the index does not hold is found (every
// word is looked up), and the index is rebuilt by the repair.
TEST_F(TableVerify, AWordMissingFromATextIndexIsFoundAndRebuilt) {
  TTestSession& s = Session();
  TZQBTableManager* parent = s.Open(u"Parent");
  {
    TTestRow row(parent);
    row[1]->SetAsInteger(7);
    row[2]->SetAsString(u"seven");
    ASSERT_TRUE(parent->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter, false));
  }
  TZQBTableManager* items = s.Open(u"Items");
  TZQBColumns* columns = items->Table()->Columns();
  for (int32_t id = 1; id <= 3; ++id) {
    TTestRow row(items);
    auto at = [&](const char16_t* Name) { return row[columns->FindColumn(Name, true)->Position()]; };
    at(u"ID")->SetAsInteger(id);
    at(u"Name")->SetAsString(u"item" + zqbtabletest::U16(std::to_string(id)));
    at(u"Amount")->SetAsInteger(id);
    at(u"Notes")->SetAsString(u"red green");
    at(u"ParentID")->SetAsInteger(7);
    ASSERT_TRUE(items->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter, false));
  }
  const int32_t rowSize = items->GetRowsetManager()->BufferSize();
  s.Close(items);
  s.Close(parent);
  s.Pool.RemoveAllUnused();
  // Row 2's "red" becomes "rod".
  PatchBytes(Folder.NativePath("Items.ZQBTbl"),
             ZQBRowsetAvailableHeaderSize + rowSize + columns->FindColumn(u"Notes", true)->RowOffset() +
                 3 + 2,
             {'o', 0});
  TZQBBaseTable* table = s.Table(u"Items");
  for (const bool repair : {false, true, false}) {
    SCOPED_TRACE(repair);
    s.Messages.clear();
    if (repair) table->StartRepair();
    bool found = false;
    RunBounded("text index", [&] {
      TZQBTableManager* m = s.Open(table, ltExclusive);
      EXPECT_TRUE(m->Verify(found, repair, false));
      CloseAll(m);
    });
    if (repair) table->EndRepair();
    const bool after = !repair && s.Messages.size() == 2;
    if (after) {
      EXPECT_FALSE(found);
      continue;
    }
    EXPECT_TRUE(found);
    bool logged = false;
    for (const std::u16string& line : s.Messages)
      logged = logged || line == u"log Verification error for the index tx_notes in the Items "
                                 u"table (Invalid text index key value for row 2) - " +
                                     std::u16string(repair ? u"Fixed" : u"Not Fixed");
    EXPECT_TRUE(logged);
  }
}

// A live row whose status says deleted, named by the free list's head: a
// walk of the primary key meets it and stops with the corrupt error, before
// an insert could take the row's place and both keys name the new row.
TEST_F(TableVerify, AnIndexNamingARowMarkedDeletedIsCorrupt) {
  PatchBytes(RowFile(), RowAt(2, 4), {1});
  PatchInt32(RowFile(), ZQBTableFileNextFreeNumberOffset, 2);
  TTestSession& s = Session();
  TZQBTableManager* m = s.Open(Docs, ltExclusive);
  auto walk = s.NewRow(m);
  int32_t code = 0;
  std::u16string message;
  try {
    for (bool more = m->ReadFirstIndexRow(walk->Row.get(), 0); more;
         more = m->ReadNextIndexRow(walk->Row.get(), 0)) {
    }
  } catch (const EZQBException& E) {
    code = E.ErrorCode();
    message = E.ErrorMsg();
  }
  CloseAll(m);
  EXPECT_EQ(code, 601);
  EXPECT_NE(message.find(u"Invalid row 2 of the index"), std::u16string::npos) << U8(message);
}

// The same damage met first by an insert: the free list's head names live
// row 2, whose status says deleted. Whether the list has no room for a
// deleted row (no row was deleted) or has room for one (row 5 was deleted
// and the head no longer names it), the insert refuses the row instead of
// writing over it, and row 2 keeps its bytes.
void InsertOntoALiveRowMarkedDeleted(TableVerify& t, bool oneDeleted) {
  {
    TTestSession& s = t.Session();
    auto RowFile = [&] { return t.RowFile(); };
    auto RowAt = [&](int32_t Number, int32_t At) { return t.RowAt(Number, At); };
    const int32_t RowSize = t.RowSize;
    if (oneDeleted) {
      TZQBTableManager* m = s.Open(t.Docs, ltExclusive);
      TableVerify::DeleteRow(m, 5);
      m->MarkFilesModified();
      m->Write(false);
      t.CloseAll(m);
      EXPECT_EQ(TableVerify::ReadInt32(RowFile(), ZQBTableFileNextFreeNumberOffset), 5);
    }
    TableVerify::PatchBytes(RowFile(), RowAt(2, 4), {uint8_t(ZQBRowStatusDeleted)});
    TableVerify::PatchInt32(RowFile(), ZQBTableFileNextFreeNumberOffset, 2);
    auto rowBytes = [&] {
      std::ifstream stream(RowFile(), std::ios::binary);
      stream.seekg(RowAt(2, 0));
      std::string bytes(size_t(RowSize), '\0');
      stream.read(bytes.data(), RowSize);
      return bytes;
    };
    const std::string before = rowBytes();
    TZQBTableManager* m = s.Open(t.Docs, ltExclusive);
    int32_t code = 0;
    std::u16string message;
    try {
      TTestRow row(m);
      row[1]->SetAsInteger(100);
      row[2]->SetAsString(u"new");
      row[3]->SetAsInteger(1000);
      m->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter, false);
    } catch (const EZQBException& E) {
      code = E.ErrorCode();
      message = E.ErrorMsg();
    }
    t.CloseAll(m);
    EXPECT_EQ(code, 601);
    EXPECT_NE(message.find(u"(Invalid next free row pointer (2))"), std::u16string::npos)
        << U8(message);
    EXPECT_EQ(rowBytes(), before);
  }
}

TEST_F(TableVerify, AnInsertOntoALiveRowMarkedDeletedIsCorrupt) {
  InsertOntoALiveRowMarkedDeleted(*this, false);
}

// Row 5 deleted and left off the list: the list's length agrees with the
// row count, and the row's entry in the primary key shows it is live.
TEST_F(TableVerify, AnInsertOntoALiveRowMarkedDeletedIsCorruptWithRoomOnTheList) {
  InsertOntoALiveRowMarkedDeleted(*this, true);
}

// The primary key's root is its only leaf; its KeyCount cut from 6 to 2. A
// read in key order stops with the corrupt error instead of answering two
// of the six rows, and verification reports the index.
TEST_F(TableVerify, ALoneRootCountingTooFewKeysIsCorrupt) {
  TTestSession& s = Session();
  const int32_t pk = IndexNumber(u"pk_docs");
  TZQBTableManager* m = s.Open(Docs, ltShared);
  m->GetIndexManager()->SetIndexNumber(pk);
  const int32_t root = m->GetIndexManager()->RootNumber();
  const int32_t pageSize = m->GetIndexManager()->BufferSize();
  CloseAll(m);
  // A leaf: NextNumber, type, PriorNumber, then the UInt16 KeyCount.
  PatchBytes(IndexFile(), ZQBIndexAvailableHeaderSize + int64_t(root - 1) * pageSize + 9, {2, 0});
  m = s.Open(Docs, ltShared);
  auto walk = s.NewRow(m);
  int32_t code = 0;
  int32_t rows = 0;
  std::u16string message;
  try {
    for (bool more = m->ReadFirstIndexRow(walk->Row.get(), pk); more;
         more = m->ReadNextIndexRow(walk->Row.get(), pk))
      ++rows;
  } catch (const EZQBException& E) {
    code = E.ErrorCode();
    message = E.ErrorMsg();
  }
  CloseAll(m);
  EXPECT_EQ(code, 601) << rows;
  EXPECT_NE(message.find(u"key count (2) for the external key count (6)"), std::u16string::npos)
      << U8(message);
  const TRun run = Run(false);
  EXPECT_TRUE(run.FoundErrors) << Joined(run);
  EXPECT_TRUE(Has(run, "pk_docs")) << Joined(run);
}

// Structure-only verification reads no row: a damage only the rows show
// goes unseen.
TEST_F(TableVerify, StructureOnlyReadsNoRow) {
  PatchBytes(RowFile(), RowAt(2, Offset(u"Name") + 1), {15, 0});
  const TRun structure = Run(false, true);
  EXPECT_TRUE(structure.Result);
  EXPECT_FALSE(structure.FoundErrors) << Joined(structure);
  const TRun full = Run(false);
  EXPECT_TRUE(full.FoundErrors);
}

// A cancel through the progress ends the pass with False; the end line is
// still written.
TEST_F(TableVerify, ACancelEndsThePassWithFalse) {
  Session().CancelAtPercent = 50;
  const TRun run = Run(false);
  EXPECT_FALSE(run.Result);
  EXPECT_EQ(run.Lines.back().rfind("Verification of the table Docs ended at ", 0), 0u);
  Session().CancelAtPercent = -1;
}

// An index rebuild that fails is run once more over an emptied index file,
// every index then rebuilt; a second failure travels on after the end line.
TEST_F(TableVerify, AFailedRebuildIsRetriedOnceOverAnEmptiedIndexFile) {
  for (const int failures : {1, 2}) {
    SCOPED_TRACE(failures);
    TFailingRebuildManager* manager = nullptr;
    Session().Pool.Factory = [&](TZQBTableManagerOwner* Owner, TZQBPrivilegedSchemaObject* Object) {
      auto made = std::make_unique<TFailingRebuildManager>(Owner, Object);
      if (Object == Docs) {
        made->Failures = failures;
        manager = made.get();
      }
      return std::unique_ptr<TZQBTableManager>(std::move(made));
    };
    // "nameN" becomes "nbmeN": ix_name alone needs a rebuild.
    const int32_t number = failures == 1 ? 3 : 4;
    PatchBytes(RowFile(), RowAt(number, Offset(u"Name") + 5), {'b', 0});
    Session().Messages.clear();
    Docs->StartRepair();
    bool found = false;
    bool result = false;
    int32_t code = 0;
    int rebuilds = 0;
    RunBounded("repair", [&] {
      TZQBTableManager* m = Session().Open(Docs, ltExclusive);
      try {
        result = m->Verify(found, true, false);
      } catch (const EZQBException& E) {
        code = E.ErrorCode();
      }
      rebuilds = manager->Rebuilds;
      CloseAll(m);
    });
    Docs->EndRepair();
    Session().Pool.Factory = nullptr;
    EXPECT_TRUE(found);
    const std::u16string last = Session().Messages.back();
    EXPECT_EQ(last.rfind(u"log Verification of the table Docs ended at ", 0), 0u) << U8(last);
    if (failures == 1) {
      EXPECT_EQ(code, 0);
      EXPECT_TRUE(result);
      // The failed one, then every index of the table from the first.
      EXPECT_EQ(rebuilds, 1 + Docs->Indexes()->Count());
      const TRun after = Run(false);
      EXPECT_FALSE(after.FoundErrors) << Joined(after);
      std::vector<std::string> rows = AllRows();
      rows[2] = Row(3, "nbme3", 30, BodyOf(3).size());
      EXPECT_EQ(Rows(), rows);
    } else {
      EXPECT_EQ(code, 601);
      EXPECT_EQ(rebuilds, 2);
    }
  }
}

// Rows an index rebuild removes as duplicates of a key leave through the
// row file's delete (free list, row count), and the indexes rebuilt before
// it in the same repair are built once more, so none keeps an entry for
// them.
TEST_F(TableVerify, RowsARebuildRemovesLeaveEveryIndex) {
  TTestSession& s = Session();
  TZQBBaseTable* keys = s.World.CreateTable("CREATE TABLE \"Keys\" (ID INTEGER, Name VARCHAR(10))");
  keys->SetLockSlot(5);
  // The plain index first: it is rebuilt before the key index finds the
  // duplicate.
  zqbcatalogtest::TSchemaCatalog::AddIndex(keys, u"ix_kname", ZQBIndexPlain, {{u"Name", false}});
  zqbcatalogtest::TSchemaCatalog::AddIndex(keys, u"pk_keys", ZQBIndexPrimaryKey, {{u"ID", false}});
  TZQBTableManager* m = s.Open(keys, ltExclusive);
  for (int32_t id = 1; id <= 4; ++id) {
    TTestRow row(m);
    row[1]->SetAsInteger(id);
    row[2]->SetAsString(u"key" + zqbtabletest::U16(std::to_string(id)));
    ASSERT_TRUE(m->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter, false));
  }
  const int32_t rowSize = m->GetRowsetManager()->BufferSize();
  CloseAll(m);
  const std::string file = Folder.NativePath("Keys.ZQBTbl");
  auto at = [&](int32_t Number, const char16_t* Column) {
    return ZQBRowsetAvailableHeaderSize + int64_t(Number - 1) * rowSize +
           keys->Columns()->FindColumn(Column, true)->RowOffset();
  };
  PatchInt32(file, at(3, u"ID") + 1, 1);          // row 3 takes row 1's key
  PatchBytes(file, at(2, u"Name") + 5, {'a', 0});  // "key2" becomes "kay2"

  keys->StartRepair();
  bool found = false;
  RunBounded("repair", [&] {
    TZQBTableManager* r = s.Open(keys, ltExclusive);
    EXPECT_TRUE(r->Verify(found, true, false));
    EXPECT_TRUE(r->IndexBuildDeletedRows());
    CloseAll(r);
  });
  keys->EndRepair();
  EXPECT_TRUE(found);

  TZQBTableManager* v = s.Open(keys, ltExclusive);
  EXPECT_EQ(v->GetRowCount(), 3);
  EXPECT_EQ(v->GetRowsetManager()->NextFreeNumber(), 3);
  for (int32_t i = 0; i < 2; ++i)
    EXPECT_EQ(v->GetIndexManager()->IndexHeaders()[size_t(i)].ExternalKeys, 3) << i;
  bool again = false;
  s.Messages.clear();
  EXPECT_TRUE(v->Verify(again, false, false));
  EXPECT_FALSE(again);
  CloseAll(v);
}

}  // namespace
}  // namespace zqbtablemgrtest
