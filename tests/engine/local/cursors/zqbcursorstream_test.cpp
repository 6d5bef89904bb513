// Cursor stream over real tables: the exact bytes of an empty table saved
// with its size, row blocks bounded by the block size plus one row, loading
// into a table with more columns, and damaged or foreign streams (cut by one
// byte, another installation's signature, no columns, an unknown column, a
// row crossing its block) refused with the table as before; Empty and the
// read-only checks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zqbcrypt.h"
#include "engine/foundation/zqbstream.h"
#include "engine/local/cursors/zqbcursorstream.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "tests/engine/local/cursors/zqbcursorworld.h"

namespace {

using namespace zqbcursortest;

class CursorStream : public TCursorWorld {
 protected:
  void SetUp() override {
    Session().World.CreateTable("CREATE TABLE \"T\" (i INTEGER, s VARCHAR(20))")->SetLockSlot(4);
    Session()
        .World.CreateTable("CREATE TABLE \"Wide\" (x INTEGER, s VARCHAR(20), i INTEGER)")
        ->SetLockSlot(5);
    Session().World.CreateTable("CREATE TABLE \"Other\" (zz INTEGER)")->SetLockSlot(6);
  }
  std::unique_ptr<TZQBLocalCursor> Cursor(const std::u16string& Table, bool ReadOnly = false) {
    return Session().Cursor(Table, false, ReadOnly);
  }
  // Rows (i, s) into T.
  void FillT(int32_t Rows) {
    auto cursor = Cursor(u"T");
    for (int32_t n = 1; n <= Rows; ++n) {
      TRow row(cursor.get());
      cursor->InitializeRow(row.get());
      row[u"i"]->SetAsInteger(n);
      row[u"s"]->SetAsString(u"row " + zqbtabletest::U16(std::to_string(n)));
      ASSERT_TRUE(cursor->Insert(row.get()));
    }
  }
  std::vector<uint8_t> Save(const std::u16string& Table, bool WriteSize) {
    auto cursor = Cursor(Table);
    TZQBMemoryStream stream(1);
    cursor->SaveToStream(&stream, WriteSize);
    const uint8_t* p = stream.Memory();
    return std::vector<uint8_t>(p, p + stream.Size());
  }
  // Loads Bytes into Table; the error code (0: none) and its message.
  int32_t Load(const std::u16string& Table, const std::vector<uint8_t>& Bytes,
               std::u16string* Message = nullptr, bool ReadOnly = false) {
    auto cursor = Cursor(Table, ReadOnly);
    TZQBMemoryStream stream(1);
    if (!Bytes.empty()) stream.Write(Bytes.data(), int32_t(Bytes.size()));
    stream.Position(0);
    return zqbtabletest::ErrorCodeOf([&] { cursor->LoadFromStream(&stream, 0); }, Message);
  }
  int32_t Rows(const std::u16string& Table) { return Cursor(Table)->TotalRowCount(); }
};

int32_t Int32At(const std::vector<uint8_t>& B, size_t At) {
  int32_t v = 0;
  std::memcpy(&v, B.data() + At, 4);
  return v;
}

void PutInt32(std::vector<uint8_t>& B, int32_t Value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&Value);
  B.insert(B.end(), p, p + 4);
}

TEST_F(CursorStream, AnEmptyTableSavedWithItsSizeIsExactlyTwoBlocks) {
  const std::vector<uint8_t> b = Save(u"T", true);
  std::vector<uint8_t> expected;
  PutInt32(expected, 48);
  PutInt32(expected, 24);
  const TZQBBytes& digest = Session().Settings.SignatureDigest().AsBytes();
  expected.insert(expected.end(), digest.begin(), digest.end());
  const int64_t version = 23600;
  const auto* v = reinterpret_cast<const uint8_t*>(&version);
  expected.insert(expected.end(), v, v + 8);
  PutInt32(expected, 16);
  PutInt32(expected, 2);
  for (char16_t name : {u'i', u's'}) {
    PutInt32(expected, 1);
    expected.push_back(uint8_t(name));
    expected.push_back(0);
  }
  EXPECT_EQ(b, expected);
}

TEST_F(CursorStream, RowBlocksHoldAtMostTheBlockSizePlusOneRow) {
  Session()
      .World.CreateTable("CREATE TABLE \"Big\" (i INTEGER, pad VARCHAR(1000))")
      ->SetLockSlot(7);
  constexpr int32_t kRows = 400;
  {
    auto cursor = Cursor(u"Big");
    cursor->BeginUpdate();
    for (int32_t n = 1; n <= kRows; ++n) {
      TRow row(cursor.get());
      cursor->InitializeRow(row.get());
      row[u"i"]->SetAsInteger(n);
      row[u"pad"]->SetAsString(std::u16string(1000, u'a' + char16_t(n % 26)));
      ASSERT_TRUE(cursor->Insert(row.get()));
    }
    cursor->EndUpdate();
  }
  const std::vector<uint8_t> b = Save(u"Big", false);
  // Skip the signature and column blocks, then walk the row blocks.
  size_t at = 0;
  for (int k = 0; k < 2; ++k) at += 4 + size_t(Int32At(b, at));
  std::vector<int32_t> sizes;
  while (at < b.size()) {
    ASSERT_LE(at + 4, b.size());
    sizes.push_back(Int32At(b, at));
    at += 4 + size_t(sizes.back());
  }
  ASSERT_EQ(at, b.size());
  int64_t content = 0;
  for (int32_t s : sizes) content += s;
  ASSERT_EQ(content % kRows, 0);  // every row has the same size
  const int32_t rowSize = int32_t(content / kRows);
  ASSERT_GT(sizes.size(), 2u);
  for (size_t n = 0; n < sizes.size(); ++n) {
    EXPECT_LE(sizes[n], ZQBCursorStreamBlockSize + rowSize);
    EXPECT_EQ(sizes[n] % rowSize, 0);
    // Every block but the last was closed by the row that took it past.
    if (n + 1 < sizes.size()) {
      EXPECT_GT(sizes[n], ZQBCursorStreamBlockSize);
    }
  }
  // And the stream loads back, row for row.
  EXPECT_EQ(Load(u"Big", b), 0);
  EXPECT_EQ(Rows(u"Big"), 2 * kRows);
}

TEST_F(CursorStream, AStreamLoadsIntoASupersetOfItsColumnsTheRestNull) {
  FillT(3);
  const std::vector<uint8_t> b = Save(u"T", false);
  ASSERT_EQ(Load(u"Wide", b), 0);
  auto wide = Cursor(u"Wide");
  TRow row(wide.get());
  int32_t n = 0;
  for (wide->First(); !wide->EoF(); wide->Next()) {
    ++n;
    wide->GetCurrentRow(row.get(), false);
    EXPECT_TRUE(row[u"x"]->Null());
    EXPECT_EQ(row[u"i"]->AsInteger(), n);
    EXPECT_EQ(row[u"s"]->AsString(), u"row " + zqbtabletest::U16(std::to_string(n)));
  }
  EXPECT_EQ(n, 3);
  // Loading appends.
  ASSERT_EQ(Load(u"T", b), 0);
  EXPECT_EQ(Rows(u"T"), 6);
}

TEST_F(CursorStream, DamagedAndForeignStreamsAreRefusedAndTheTableStaysAsBefore) {
  FillT(3);
  const std::vector<uint8_t> good = Save(u"T", false);
  {
    auto wide = Cursor(u"Wide");
    TRow row(wide.get());
    wide->InitializeRow(row.get());
    row[u"x"]->SetAsInteger(99);
    ASSERT_TRUE(wide->Insert(row.get()));
  }
  std::vector<uint8_t> cut(good.begin(), good.end() - 1);
  std::vector<uint8_t> foreign = good;
  foreign[4] ^= 0xFF;  // first digest byte
  std::vector<uint8_t> noColumns(good.begin(), good.begin() + 28);
  PutInt32(noColumns, 4);
  PutInt32(noColumns, 0);
  const std::vector<uint8_t> unknown = Save(u"Other", false);
  // A row block whose only row stops after the null flag of its second value.
  std::vector<uint8_t> crossing(good.begin(), good.begin() + 28 + 4 + Int32At(good, 28));
  const size_t firstRow = crossing.size() + 4;
  std::vector<uint8_t> rowStart(good.begin() + long(firstRow), good.begin() + long(firstRow) + 6);
  PutInt32(crossing, int32_t(rowStart.size()));
  crossing.insert(crossing.end(), rowStart.begin(), rowStart.end());
  // The last row cut inside a block whose length says so: the first two rows
  // are inserted before the third fails, and the batch takes them back.
  std::vector<uint8_t> lastRowCut(good.begin(), good.begin() + long(firstRow) - 4);
  PutInt32(lastRowCut, Int32At(good, firstRow - 4) - 1);
  lastRowCut.insert(lastRowCut.end(), good.begin() + long(firstRow), good.end() - 1);
  // A row block claiming far more bytes than the stream has.
  std::vector<uint8_t> huge(crossing.begin(), crossing.end() - 10);
  PutInt32(huge, 0x7FFFFFF0);

  const std::u16string truncated =
      u"An error occurred in the cursor stream (The stream data is truncated or invalid)";
  struct Case {
    const char* What;
    const std::vector<uint8_t>* Bytes;
    int32_t Code;
    std::u16string Message;
  };
  const std::vector<uint8_t> empty;
  const Case cases[] = {
      {"cut by one byte", &cut, 1003, truncated},
      {"foreign signature", &foreign, 1003,
       u"An error occurred in the cursor stream (The stream signature is invalid)"},
      {"empty source", &empty, 1003,
       u"An error occurred in the cursor stream (The stream signature is invalid)"},
      {"N = 0", &noColumns, 1003,
       u"An error occurred in the cursor stream (The stream column count is invalid)"},
      {"unknown column", &unknown, 401, u""},
      {"row crossing its block", &crossing, 1003, truncated},
      {"last row cut inside its block", &lastRowCut, 1003, truncated},
      {"block longer than the stream", &huge, 1003, truncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::u16string message;
    EXPECT_EQ(Load(u"Wide", *c.Bytes, &message), c.Code);
    if (!c.Message.empty()) {
      EXPECT_EQ(message, c.Message);
    }
    EXPECT_EQ(Rows(u"Wide"), 1);
  }
  // Each failure was logged under Load From Stream.
  int32_t logged = 0;
  for (const std::string& e : Session().LoggedExceptions) logged += e.rfind("240 ", 0) == 0;
  EXPECT_EQ(logged, int32_t(std::size(cases)));
  // The good stream still loads.
  EXPECT_EQ(Load(u"Wide", good), 0);
  EXPECT_EQ(Rows(u"Wide"), 4);
}

TEST_F(CursorStream, TheBuiltInSignatureIsAcceptedOnlyWhileItIsTheConfiguredOne) {
  FillT(1);
  const std::vector<uint8_t> builtIn = Save(u"T", false);
  auto cursor = Cursor(u"Wide");
  auto load = [&](const std::vector<uint8_t>& Bytes) {
    TZQBMemoryStream stream(1);
    stream.Write(Bytes.data(), int32_t(Bytes.size()));
    stream.Position(0);
    return zqbtabletest::ErrorCodeOf([&] { cursor->LoadFromStream(&stream, 0); });
  };
  // The same stream under a configured signature of its own: the built-in
  // digest no longer proves anything.
  std::vector<uint8_t> configured = builtIn;
  TZQBDigest digest;
  digest.SetAsString(u"our installation");
  std::memcpy(configured.data() + 4, digest.AsBytes().data(), 16);
  const std::u16string previous = Session().Settings.Signature();
  Session().Settings.SetSignature(u"our installation");
  EXPECT_EQ(load(builtIn), 1003);
  EXPECT_EQ(load(configured), 0);
  Session().Settings.SetSignature(previous);
  EXPECT_EQ(load(configured), 1003);
  EXPECT_EQ(load(builtIn), 0);
}

TEST_F(CursorStream, ReadOnlyCursorsRefuseLoadAndEmptyWhileEmptyRemovesEveryRow) {
  FillT(3);
  const std::vector<uint8_t> b = Save(u"T", false);
  EXPECT_EQ(Load(u"T", b, nullptr, true), 1000);
  {
    auto readOnly = Cursor(u"T", true);
    EXPECT_EQ(zqbtabletest::ErrorCodeOf([&] { readOnly->Empty(false); }), 1000);
  }
  EXPECT_EQ(Rows(u"T"), 3);
  auto cursor = Cursor(u"T");
  cursor->Empty(false);
  EXPECT_EQ(cursor->TotalRowCount(), 0);
  cursor->First();
  EXPECT_TRUE(cursor->EoF());
  // Copy changes neither cursor.
  auto other = Cursor(u"Wide");
  cursor->Copy(other.get());
  EXPECT_EQ(other->TotalRowCount(), 0);
}

}  // namespace
