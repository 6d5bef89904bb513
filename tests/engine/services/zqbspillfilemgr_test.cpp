// Spill files: memory while small, a temporary disk file past the bounds,
// back to memory when cut down; the bytes stay the same through every move.
#include "engine/services/zqbspillfilemgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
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

// Gaps left by writes past the end and by growths read as zeros whatever the
// chunks held before (the file is first filled and cut, so its kept chunks
// hold old bytes), through overwrites of parts of a gap, partial reads, cuts,
// spills and the way back; checked against a model after every step.
TEST_F(SpillFiles, GapsReadAsZerosThroughWritesCutsAndSpills) {
  auto s = Manager.CreateFile(u"R", {foTemporary});
  std::vector<uint8_t> model(size_t(4 * kChunk), 0xAB);
  ASSERT_EQ(s->Write(model.data(), int32_t(model.size())), int32_t(model.size()));
  s->SetSize(0);
  model.clear();
  s->SetSize(1);  // the chunks stay; the old bytes are still in them
  model.assign(1, 0);

  uint32_t seed = 12345;
  auto next = [&seed](uint32_t Bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % Bound;
  };
  auto check = [&](const char* What, int Step) {
    SCOPED_TRACE(std::string(What) + " at step " + std::to_string(Step));
    ASSERT_EQ(s->Size(), int64_t(model.size()));
    EXPECT_EQ(ReadAll(*s), model);
    if (model.empty()) return;
    // A read that starts and ends inside the file, perhaps inside a gap.
    const int64_t from = next(uint32_t(model.size()));
    const int32_t count = int32_t(1 + next(uint32_t(model.size() - size_t(from))));
    std::vector<uint8_t> part(size_t(count), 0xEE);
    ASSERT_EQ(s->Seek(from, orBeginning), from);
    ASSERT_EQ(s->Read(part.data(), count), count);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), model.begin() + from));
  };
  bool spilledOnce = false;
  for (int step = 0; step < 600; ++step) {
    const uint32_t what = next(10);
    if (what < 6) {
      // A write somewhere, often past the end (a gap), sometimes inside one.
      const int64_t offset = next(uint32_t(model.size() + 2 * kChunk));
      const int32_t count = int32_t(1 + next(what < 3 ? 64 : uint32_t(kChunk)));
      if (offset + count > 5 * kChunk) continue;
      const auto bytes = Pattern(size_t(count), uint8_t(step));
      ASSERT_EQ(s->Seek(offset, orBeginning), offset);
      ASSERT_EQ(s->Write(bytes.data(), count), count);
      if (size_t(offset + count) > model.size()) model.resize(size_t(offset + count), 0);
      std::copy(bytes.begin(), bytes.end(), model.begin() + offset);
      check("write", step);
    } else if (what < 9) {
      // A size change: a cut (perhaps into a gap, or back from the disk) or a growth.
      const int64_t size = next(uint32_t(5 * kChunk));
      s->SetSize(size);
      model.resize(size_t(size), 0);
      check("size", step);
    } else {
      // Empty, then small again: the chunks go, new ones come.
      s->SetSize(0);
      model.clear();
      check("empty", step);
    }
    if (FileOf(*s)->Spilled()) spilledOnce = true;
    if (HasFatalFailure() || HasFailure()) return;
  }
  EXPECT_TRUE(spilledOnce);
}

// The gaps of a file that spills reach the disk file as zeros.
TEST_F(SpillFiles, AGapSpillsAsZeros) {
  auto s = Manager.CreateFile(u"R", {foTemporary});
  std::vector<uint8_t> old(size_t(4 * kChunk), 0xCD);
  ASSERT_EQ(s->Write(old.data(), int32_t(old.size())), int32_t(old.size()));
  s->SetSize(3);
  std::vector<uint8_t> expected(old.begin(), old.begin() + 3);
  const auto bytes = Pattern(100, 5);
  ASSERT_EQ(s->Seek(2 * kChunk + 10, orBeginning), 2 * kChunk + 10);
  ASSERT_EQ(s->Write(bytes.data(), 100), 100);
  expected.resize(size_t(2 * kChunk + 10), 0);
  expected.insert(expected.end(), bytes.begin(), bytes.end());
  s->SetSize(4 * kChunk + 1);  // past the bound: to disk
  ASSERT_TRUE(FileOf(*s)->Spilled());
  expected.resize(size_t(4 * kChunk + 1), 0);
  EXPECT_EQ(ReadAll(*s), expected);
  const std::u16string diskName = Disk.Events().front().Name;
  EXPECT_EQ(Disk.Bytes(diskName), expected);
  s->SetSize(kChunk);  // back to memory
  ASSERT_FALSE(FileOf(*s)->Spilled());
  expected.resize(size_t(kChunk));
  EXPECT_EQ(ReadAll(*s), expected);
}
