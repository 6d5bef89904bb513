// Store directory: the stream forms of each file type, list round trips,
// the empty list's bytes, deep-copy Assign, NumTables, and the store
// manager's Opened flag.
#include "engine/services/zqbstoremgr.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/foundation/zqbstream.h"
#include "engine/services/zqbdbmgr.h"

namespace {

// Copies from the start of the buffer to Size, whatever the current position is, so it can be
// called straight after a Save without rewinding.
std::vector<uint8_t> Bytes(const TZQBMemoryStream& Stream) {
  return std::vector<uint8_t>(Stream.Memory(), Stream.Memory() + Stream.Size());
}

// Fills the fields that the stream form of Type writes and leaves the others at their defaults.
// ExpectSameStored depends on this: a field set here but not written would come back as a default
// and differ. Description is the exception, and is checked apart.
std::unique_ptr<TZQBStoreFile> MakeFile(int32_t Type) {
  auto f = std::make_unique<TZQBStoreFile>();
  f->SetFileType(Type);
  // The digit is a single character, so Type must be 0 to 9; type 7 gives the name "f7".
  f->SetName(u"f" + std::u16string(1, static_cast<char16_t>(u'0' + Type)));
  f->SetDescription(u"desc");
  f->SetCreatedOn(63842378400000);
  // Larger than 32 bits can hold, so a size cut to four bytes on the way would show up in the
  // round trip.
  f->SetSize(123456789012);
  f->SetModifiedOn(63842378500000);
  if (Type != 0) {
    f->SetDatabaseName(u"Sales");
    f->SetDatabasePath(u"/data/sales");
    f->SetCreatedBy(u"Admin");
    f->SetCompressionLevel(6);
    // The count comes first because it makes the slots that SetTables then fills by index.
    f->SetNumTables(2);
    f->SetTables(0, u"Customers");
    f->SetTables(1, u"Orders");
  }
  if (Type == 1) {
    f->SetIncludesCatalog(true);
    f->SetCatalogVersion(20500);  // 2.05
  }
  return f;
}

// Compares field by field without stopping at the first difference. Description is left out
// because the stream does not carry it.
void ExpectSameStored(const TZQBStoreFile& a, const TZQBStoreFile& b) {
  EXPECT_EQ(a.FileType(), b.FileType());
  EXPECT_EQ(a.Name(), b.Name());
  EXPECT_EQ(a.DatabaseName(), b.DatabaseName());
  EXPECT_EQ(a.DatabasePath(), b.DatabasePath());
  EXPECT_EQ(a.CreatedOn(), b.CreatedOn());
  EXPECT_EQ(a.CreatedBy(), b.CreatedBy());
  EXPECT_EQ(a.CompressionLevel(), b.CompressionLevel());
  EXPECT_EQ(a.Size(), b.Size());
  EXPECT_EQ(a.ModifiedOn(), b.ModifiedOn());
  EXPECT_EQ(a.IncludesCatalog(), b.IncludesCatalog());
  EXPECT_EQ(a.CatalogVersion(), b.CatalogVersion());
  EXPECT_EQ(a.Tables(), b.Tables());
}

TEST(StoreFile, OrdinaryFileForm) {
  // With character set 1 each character takes two bytes, while the length before a string counts
  // characters: "a" is 1, 0, 0, 0, then 'a', 0.
  TZQBMemoryStream s(1);
  TZQBStoreFile f;
  f.SetName(u"a");
  f.SetDatabaseName(u"not written");
  f.SetCreatedOn(1);
  f.SetSize(2);
  f.SetModifiedOn(3);
  f.Save(s);
  const std::vector<uint8_t> expected = {
      0, 0, 0, 0,                 // FileType 0
      1, 0, 0, 0, 'a', 0,         // Name
      1, 0, 0, 0, 0, 0, 0, 0,     // CreatedOn
      2, 0, 0, 0, 0, 0, 0, 0,     // Size
      3, 0, 0, 0, 0, 0, 0, 0};    // ModifiedOn
  EXPECT_EQ(Bytes(s), expected);
}

TEST(StoreFile, BackupFileForm) {
  TZQBMemoryStream s(0);  // ANSI: one byte a character
  TZQBStoreFile f;
  f.SetFileType(1);
  f.SetName(u"b");
  f.SetDatabaseName(u"d");
  f.SetDatabasePath(u"p");
  f.SetCreatedOn(4);
  f.SetCreatedBy(u"u");
  f.SetCompressionLevel(9);
  f.SetSize(5);
  f.SetModifiedOn(6);
  f.SetIncludesCatalog(true);
  // 20500 is 0x5014, stored low byte first in eight bytes, hence 0x14, 0x50 and six zeros.
  f.SetCatalogVersion(20500);
  f.SetNumTables(1);
  f.SetTables(0, u"t");
  f.Save(s);
  const std::vector<uint8_t> expected = {
      1, 0, 0, 0,  1, 0, 0, 0, 'b',  1, 0, 0, 0, 'd',  1, 0, 0, 0, 'p',
      4, 0, 0, 0, 0, 0, 0, 0,        // CreatedOn
      1, 0, 0, 0, 'u',               // CreatedBy
      9, 0, 0, 0,                    // CompressionLevel
      5, 0, 0, 0, 0, 0, 0, 0,        // Size
      6, 0, 0, 0, 0, 0, 0, 0,        // ModifiedOn
      1,                             // IncludesCatalog
      0x14, 0x50, 0, 0, 0, 0, 0, 0,  // CatalogVersion 20500
      1, 0, 0, 0,  1, 0, 0, 0, 't'}; // NumTables, Tables
  EXPECT_EQ(Bytes(s), expected);
}

TEST(StoreFile, UpdateFileHasNoCatalogFieldsOtherTypesOnlyTypeAndName) {
  TZQBMemoryStream s(0);
  // MakeFile(2) has the names "f2", "Sales", "/data/sales" and "Admin" and two tables, which adds
  // up to 98 bytes at one byte a character. A catalog flag or version written by mistake would
  // make it longer.
  auto update = MakeFile(2);
  update->Save(s);
  // 4 + 3 strings + 8 + string + 4 + 8 + 8 + 4 + 2 strings, no Boolean/Currency.
  EXPECT_EQ(s.Size(), 4 + (4 + 2) + (4 + 5) + (4 + 11) + 8 + (4 + 5) + 4 + 8 + 8 + 4 + (4 + 9) +
                          (4 + 6));
  TZQBMemoryStream o(0);
  // MakeFile also sets the database fields and tables for type 7, so the ten bytes expected below
  // show that Save drops them.
  auto other = MakeFile(7);
  other->Save(o);
  EXPECT_EQ(Bytes(o), (std::vector<uint8_t>{7, 0, 0, 0, 2, 0, 0, 0, 'f', '7'}));
  o.Position(0);
  TZQBStoreFile back;
  back.Load(o);
  EXPECT_EQ(back.FileType(), 7);
  EXPECT_EQ(back.Name(), u"f7");
  // Load must stop exactly after the name; in a list, a byte too many or too few would shift every
  // record after it.
  EXPECT_EQ(o.Available(), 0);
}

TEST(StoreFilesList, RoundTripOfEachTypeDropsOnlyDescription) {
  // Both string widths are tried, since the lengths count characters and not bytes.
  for (int32_t charset : {0, 1}) {
    TZQBStoreFilesList list;
    for (int32_t type : {0, 1, 2}) list.AddStoreFile(MakeFile(type));
    TZQBMemoryStream s(charset);
    list.Save(s);
    s.Position(0);
    TZQBStoreFilesList back;
    back.AddStoreFile(MakeFile(0));  // Load clears first
    back.Load(s);
    ASSERT_EQ(back.NumStoreFiles(), 3);
    EXPECT_EQ(s.Available(), 0);
    for (int32_t i = 0; i < 3; ++i) {
      ExpectSameStored(back.StoreFiles(i), list.StoreFiles(i));
      EXPECT_TRUE(back.StoreFiles(i).Description().empty());
    }
  }
}

TEST(StoreFilesList, EmptyListIsFourZeroBytes) {
  TZQBStoreFilesList list;
  TZQBMemoryStream s(1);
  list.Save(s);
  EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(StoreFilesList, ImpossibleCountsReadNothing) {
  TZQBMemoryStream s(1);
  // Nothing follows the count, so Load has to leave the list empty instead of adding records with
  // no data behind them.
  s.WriteInteger(0x7FFFFFFF);  // far more records than bytes
  s.Position(0);
  TZQBStoreFilesList list;
  list.Load(s);
  EXPECT_EQ(list.NumStoreFiles(), 0);

  TZQBMemoryStream t(1);
  // The writes follow the field order of the type 2 form, so the reader gets through every field
  // before it meets the table count.
  t.WriteInteger(2);  // update file whose table count cannot fit
  t.WriteString(u"u");
  t.WriteString(u"");
  t.WriteString(u"");
  t.WriteLargeInt(0);
  t.WriteString(u"");
  t.WriteInteger(0);
  t.WriteLargeInt(0);
  t.WriteLargeInt(0);
  // 1073741824 tables are claimed with no bytes left, though even an empty string needs four for
  // its length.
  t.WriteInteger(1 << 30);
  t.Position(0);
  TZQBStoreFile f;
  f.Load(t);
  EXPECT_EQ(f.NumTables(), 0);
}

TEST(StoreFilesList, AssignIsADeepCopy) {
  // Declared outside the block so that it outlives source; the checks below would read freed files
  // if Assign had only shared them.
  TZQBStoreFilesList copy;
  {
    TZQBStoreFilesList source;
    source.AddStoreFile(MakeFile(1));
    source.AddStoreFile(MakeFile(0));
    // This file must be replaced, not kept: the count after Assign is 2, not 3.
    copy.AddStoreFile(MakeFile(2));
    copy.Assign(source);
  }
  ASSERT_EQ(copy.NumStoreFiles(), 2);
  EXPECT_EQ(copy.StoreFiles(0).Name(), u"f1");
  EXPECT_EQ(copy.StoreFiles(0).Description(), u"desc");  // Assign copies it
  EXPECT_EQ(copy.StoreFiles(0).Tables(1), u"Orders");
  copy.Clear();
  EXPECT_EQ(copy.NumStoreFiles(), 0);
}

TEST(StoreFile, NumTablesResizesKeepingTheFirst) {
  TZQBStoreFile f;
  f.SetNumTables(3);
  f.SetTables(0, u"a");
  f.SetTables(1, u"b");
  f.SetTables(2, u"c");
  f.SetNumTables(1);
  EXPECT_EQ(f.Tables(), (TZQBStringsArray{u"a"}));
  // A negative count is taken as zero and empties the array.
  f.SetNumTables(-1);
  EXPECT_EQ(f.NumTables(), 0);
}

// Gives the file operations empty answers so that a manager can be created and the Open, Close and
// Opened of the base class tested without any storage.
class TestStoreManager : public TZQBStoreManager {
 public:
  void RefreshFiles(const std::u16string&) override {}
  int64_t BeginReadFile(const std::u16string&) override { return 0; }
  int32_t ReadFile(TZQBMemoryStream&, int32_t) override { return 0; }
  void CancelReadFile() override {}
  void EndReadFile() override {}
  void BeginWriteFile(const std::u16string&) override {}
  int32_t WriteFile(TZQBMemoryStream&, int32_t) override { return 0; }
  void CancelWriteFile() override {}
  void EndWriteFile() override {}
  void CopyFile(const std::u16string&, const std::u16string&) override {}
  void RenameFile(const std::u16string&, const std::u16string&) override {}
  void DeleteFile(const std::u16string&) override {}
};

TEST(StoreManager, OpenAndClose) {
  TestStoreManager m;
  EXPECT_FALSE(m.Opened());
  // The list can be read before Open and is then empty.
  EXPECT_EQ(m.FilesList().NumStoreFiles(), 0);
  m.Open(ltShared);
  EXPECT_TRUE(m.Opened());
  m.Close(false);
  EXPECT_FALSE(m.Opened());
}

}  // namespace
