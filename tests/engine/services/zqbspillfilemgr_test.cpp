// Spill files: memory while small, a temporary disk file past the bounds,
// back to memory when cut down; the bytes stay the same through every move.
#include "engine/services/zqbspillfilemgr.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/foundation/zqberror.h"
#include "tests/support/zqbfaultfilemgr.h"

namespace {

using zqbtestsupport::fkCreate;
using zqbtestsupport::fkWrite;
using zqbtestsupport::TZQBFaultFileManager;

constexpr int64_t kChunk = TZQBSpillFileManager::ChunkSize;

std::vector<uint8_t> Pattern(size_t Count, uint8_t Seed) {
  std::vector<uint8_t> bytes(Count);
  for (size_t i = 0; i < Count; ++i) bytes[i] = uint8_t(Seed + i * 7);
  return bytes;
}

std::vector<uint8_t> ReadAll(TZQBFileStream& S) {
  std::vector<uint8_t> bytes(size_t(S.Size()));
  S.SetPosition(0);
  if (!bytes.empty()) EXPECT_EQ(S.Read(bytes.data(), int32_t(bytes.size())), int32_t(bytes.size()));
  return bytes;
}

class SpillFiles : public ::testing::Test {
 protected:
  // Four chunks per file, six for all files together.
  TZQBFaultFileManager Disk;
  TZQBSpillFileManager Manager{Disk, 4 * kChunk, 6 * kChunk};
  TZQBSpillFile* FileOf(TZQBFileStream& S) { return static_cast<TZQBSpillFile*>(S.FileObject()); }
  void SetUp() override { Manager.SetSpillFolder(u"spill"); }
  // The disk files the manager made.
  size_t DiskFiles() {
    size_t n = 0;
    for (const auto& e : Disk.Events())
      if (e.Kind == zqbtestsupport::feCreate) ++n;
    return n;
  }
};

}  // namespace

TEST_F(SpillFiles, SmallFilesStayInMemory) {
  auto s = Manager.CreateFile(u"Temp\\R.DAT", {foTemporary});
  const auto bytes = Pattern(size_t(3 * kChunk + 5), 1);
  EXPECT_EQ(s->Write(bytes.data(), int32_t(bytes.size())), int32_t(bytes.size()));
  EXPECT_FALSE(FileOf(*s)->Spilled());
  EXPECT_EQ(Manager.MemoryBytes(), 4 * kChunk);
  EXPECT_EQ(ReadAll(*s), bytes);
  EXPECT_EQ(DiskFiles(), 0u);
  s.reset();  // a temporary file dies with its last stream
  EXPECT_EQ(Manager.NumFiles(), 0);
  EXPECT_EQ(Manager.MemoryBytes(), 0);
}

TEST_F(SpillFiles, PastTheFileBoundTheBytesMoveToDisk) {
  auto s = Manager.CreateFile(u"Temp\\R.DAT", {foTemporary});
  const auto first = Pattern(size_t(4 * kChunk), 3);
  ASSERT_EQ(s->Write(first.data(), int32_t(first.size())), int32_t(first.size()));
  EXPECT_FALSE(FileOf(*s)->Spilled());
  const auto more = Pattern(100, 9);
  ASSERT_EQ(s->Write(more.data(), 100), 100);
  EXPECT_TRUE(FileOf(*s)->Spilled());
  EXPECT_EQ(Manager.MemoryBytes(), 0);
  auto all = first;
  all.insert(all.end(), more.begin(), more.end());
  EXPECT_EQ(ReadAll(*s), all);
  ASSERT_EQ(DiskFiles(), 1u);
  const std::u16string diskName = Disk.Events().front().Name;
  EXPECT_EQ(diskName.rfind(u"spill\\zqbspill-", 0), 0u) << std::string(diskName.begin(), diskName.end());
  EXPECT_EQ(Disk.Bytes(diskName), all);
  // Rewriting bytes in place goes to the disk file.
  ASSERT_EQ(s->Seek(10, orBeginning), 10);
  ASSERT_EQ(s->Write(more.data(), 100), 100);
  std::copy(more.begin(), more.end(), all.begin() + 10);
  EXPECT_EQ(ReadAll(*s), all);
  s.reset();
  EXPECT_FALSE(Disk.Exists(diskName));
}

TEST_F(SpillFiles, TheTotalBoundSpillsTheFileThatWouldPassIt) {
  auto a = Manager.CreateFile(u"A", {foTemporary});
  auto b = Manager.CreateFile(u"B", {foTemporary});
  const auto bytes = Pattern(size_t(4 * kChunk), 5);
  ASSERT_EQ(a->Write(bytes.data(), int32_t(bytes.size())), int32_t(bytes.size()));
  ASSERT_EQ(b->Write(bytes.data(), int32_t(2 * kChunk)), int32_t(2 * kChunk));
  EXPECT_FALSE(FileOf(*b)->Spilled());
  ASSERT_EQ(b->Write(bytes.data(), 1), 1);  // a seventh chunk: past the total
  EXPECT_TRUE(FileOf(*b)->Spilled());
  EXPECT_FALSE(FileOf(*a)->Spilled());
  EXPECT_EQ(Manager.MemoryBytes(), 4 * kChunk);
  std::vector<uint8_t> expected(bytes.begin(), bytes.begin() + 2 * kChunk);
  expected.push_back(bytes[0]);
  EXPECT_EQ(ReadAll(*b), expected);
}

TEST_F(SpillFiles, ACutBringsTheBytesBackAndGrowthReadsZeros) {
  auto s = Manager.CreateFile(u"R", {foTemporary});
  const auto bytes = Pattern(size_t(5 * kChunk), 7);
  ASSERT_EQ(s->Write(bytes.data(), int32_t(bytes.size())), int32_t(bytes.size()));
  ASSERT_TRUE(FileOf(*s)->Spilled());
  s->SetSize(kChunk + 3);
  EXPECT_FALSE(FileOf(*s)->Spilled());
  EXPECT_EQ(ReadAll(*s), std::vector<uint8_t>(bytes.begin(), bytes.begin() + kChunk + 3));
  // The chunks stay through a cut; bytes past the old end are zeros again.
  s->SetSize(10);
  s->SetSize(kChunk + 20);
  auto expected = std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10);
  expected.resize(size_t(kChunk + 20), 0);
  EXPECT_EQ(ReadAll(*s), expected);
  // A write past the end leaves zeros in the gap.
  s->SetSize(4);
  ASSERT_EQ(s->Seek(kChunk, orBeginning), kChunk);
  ASSERT_EQ(s->Write(bytes.data(), 2), 2);
  expected.assign(bytes.begin(), bytes.begin() + 4);
  expected.resize(size_t(kChunk), 0);
  expected.push_back(bytes[0]);
  expected.push_back(bytes[1]);
  EXPECT_EQ(ReadAll(*s), expected);
  // A size past the bound spills without a write.
  s->SetSize(6 * kChunk);
  EXPECT_TRUE(FileOf(*s)->Spilled());
  EXPECT_EQ(s->Size(), 6 * kChunk);
  expected.resize(size_t(6 * kChunk), 0);
  EXPECT_EQ(ReadAll(*s), expected);
}

TEST_F(SpillFiles, ContentOutlivesClosesUntilDeleted) {
  const auto bytes = Pattern(size_t(5 * kChunk), 11);
  {
    auto s = Manager.CreateFile(u"Keep", {});
    ASSERT_EQ(s->Write(bytes.data(), int32_t(bytes.size())), int32_t(bytes.size()));
  }
  {
    auto s = Manager.OpenFile(u"Keep", {});
    EXPECT_EQ(ReadAll(*s), bytes);
  }
  Manager.DeleteFile(u"Keep");
  EXPECT_FALSE(Manager.FileExists(u"Keep", {}));
  EXPECT_THROW(Manager.OpenFile(u"Keep", {}), EZQBException);
  for (const auto& e : Disk.Events())
    if (e.Kind == zqbtestsupport::feCreate) EXPECT_FALSE(Disk.Exists(e.Name));
}

TEST_F(SpillFiles, AFailedSpillLeavesTheFileAsItWas) {
  auto s = Manager.CreateFile(u"R", {foTemporary});
  const auto bytes = Pattern(size_t(4 * kChunk), 13);
  ASSERT_EQ(s->Write(bytes.data(), int32_t(bytes.size())), int32_t(bytes.size()));
  struct TCase {
    zqbtestsupport::TZQBFaultKind Kind;
    const char* What;
  };
  for (const TCase& c : {TCase{fkCreate, "create"}, TCase{fkWrite, "write"}}) {
    SCOPED_TRACE(c.What);
    Disk.FailAt(c.Kind, 1);
    ASSERT_EQ(s->Seek(0, orEnd), 4 * kChunk);
    EXPECT_EQ(s->Write(bytes.data(), 1), -1);
    EXPECT_FALSE(FileOf(*s)->Spilled());
    EXPECT_EQ(ReadAll(*s), bytes);
    Disk.FailAt(c.Kind, 1);
    EXPECT_THROW(s->SetSize(5 * kChunk), EZQBException);
    EXPECT_FALSE(FileOf(*s)->Spilled());
    EXPECT_EQ(ReadAll(*s), bytes);
    Disk.FailAt(c.Kind, 0);
  }
}

TEST_F(SpillFiles, CreateNewEmptiesMemoryAndDisk) {
  auto s = Manager.CreateFile(u"R", {});
  const auto bytes = Pattern(size_t(5 * kChunk), 17);
  ASSERT_EQ(s->Write(bytes.data(), int32_t(bytes.size())), int32_t(bytes.size()));
  ASSERT_TRUE(FileOf(*s)->Spilled());
  s.reset();
  s = Manager.CreateFile(u"R", {});
  EXPECT_FALSE(FileOf(*s)->Spilled());
  EXPECT_EQ(s->Size(), 0);
  EXPECT_EQ(Manager.MemoryBytes(), 0);
  for (const auto& e : Disk.Events())
    if (e.Kind == zqbtestsupport::feCreate) EXPECT_FALSE(Disk.Exists(e.Name));
}
