// libFuzzer target over the index file's stored links (zqbindexfile.h,
// zqbindexpage.h): a real index file with two indexes is built once per
// shape, damaged by the input's patches, stored in a memory file manager and
// opened; then each index is walked forward and backward, searched, and the
// file is verified, as a scan, a look-up and VERIFY TABLE do it. What must
// hold for any damage (see README, Index file):
//   - every walk ends: a leaf chain that loops or leaves the file is the
//     table's corrupt error 601, never an endless walk;
//   - a walk returns no more entries than the file can hold.
//
// Input: byte 0 the shape of the file, then patches (fuzzsupport.h).
//   bits 0-1  page size 512, 1024, 2048 or 4096 bytes
//   bits 2-3  rows: 0, 30, 150 or 500 (every fifth deleted again, so that
//             the file has free pages)
//   bit 4     the first index descends
//   bit 5     the walks start with a search for a middle key
// A step may fail only with the storage layer's errors (100, 407, 601, 1007,
// 1011); anything else, or a hang past libFuzzer's -timeout, is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbindexnav.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbmemfilemgr.h"
#include "tests/engine/local/files/zqbindexnavtest.h"
#include "tests/engine/local/files/zqblocaltest.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

using namespace zqbindextest;
using zqbfuzz::Check;
using zqbfuzz::Step;

constexpr int32_t kPageSizes[] = {512, 1024, 2048, 4096};
constexpr int32_t kRowCounts[] = {0, 30, 150, 500};
const std::initializer_list<int32_t> kStorageErrors = {100, 407, 601, 1007, 1011};

// The table with its indexes: Int ascending or descending, Text then Int.
struct TShape {
  TZQBEngineManagerSettings Settings;
  TZQBMemoryFileManager Files;
  std::unique_ptr<TIndexTable> Table;
  explicit TShape(uint8_t Shape) {
    Files.Initialize();
    Table = std::make_unique<TIndexTable>(Files, Settings);
    Table->PageSize = kPageSizes[Shape & 3];
    Table->AddIndex(u"ByInt", ZQBIndexTypeIndex, {ColInt}, {(Shape & 16) != 0});
    Table->AddIndex(u"ByText", ZQBIndexTypeIndex, {ColText, ColInt});
  }
};

TRow MakeRow(int32_t I) {
  TRow row;
  row.Int = (I * 7919) % 10007;
  if (I % 3 != 0) row.Text = u"name " + std::u16string(1, char16_t(u'a' + I % 26));
  row.RowID = I;
  row.Number = I;
  return row;
}

// The stored file of a shape: its name and bytes.
std::pair<std::u16string, std::vector<uint8_t>> BuildFile(uint8_t Shape) {
  TShape shape(Shape);
  std::unique_ptr<TZQBIndexManager> index = shape.Table->CreateIndexFile();
  TZQBIndexNavigator writer(index.get(), 0);
  const int32_t rows = kRowCounts[(Shape >> 2) & 3];
  for (int32_t n = 0; n < 2; ++n) {
    TKeyMaker keys(shape.Table->Indexes[size_t(n)].get(), shape.Settings.CharacterSet());
    writer.SetIndexNumber(n);
    for (int32_t i = 1; i <= rows; ++i) writer.Insert(keys.Key(MakeRow(i)), i);
    for (int32_t i = 5; i <= rows; i += 5) writer.Delete(keys.Key(MakeRow(i)), i);
  }
  index->FlushFile(false);
  const std::u16string name = index->FullFileName();
  index->Close();
  shape.Table->Forget(index.get());
  return std::make_pair(name, zqblocaltest::ReadAll(shape.Files, name));
}

const std::vector<uint8_t>& BaseFile(uint8_t Shape, std::u16string& Name) {
  return zqbfuzz::CachedFile(uint8_t(Shape & 31), Name, BuildFile);
}

// Steps the navigator until it stops; at most Bound entries.
void Walk(TZQBIndexNavigator& Nav, bool Backward, int64_t Bound) {
  bool changes = false;
  int64_t entries = 0;
  for (bool more = Backward ? Nav.Last(changes) : Nav.First(changes); more;
       more = Backward ? Nav.Prior(changes) : Nav.Next(changes)) {
    Check(++entries <= Bound);
    (void)Nav.GetRowNumber();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > 4096) return 0;
  const uint8_t shapeByte = Data[0];
  std::u16string name;
  std::vector<uint8_t> file = BaseFile(shapeByte, name);
  zqbfuzz::ApplyPatches(file, Data + 1, Size - 1);

  TShape shape(shapeByte);
  {
    std::unique_ptr<TZQBFileStream> stream = shape.Files.CreateFile(name, {foLockable});
    if (!file.empty()) stream->Write(file.data(), int32_t(file.size()));
  }
  // An entry takes at least a byte of a page.
  const int64_t bound = int64_t(file.size()) + 1;
  std::unique_ptr<TZQBIndexManager> index;
  if (!Step(kStorageErrors, false, [&] { index = shape.Table->CreateIndexFile(false); })) {
    if (index) shape.Table->Forget(index.get());
    return 0;
  }
  for (int32_t n = 0; n < 2; ++n) {
    TZQBIndexNavigator nav(index.get(), n);
    if (shapeByte & 32) {
      TKeyMaker keys(shape.Table->Indexes[size_t(n)].get(), shape.Settings.CharacterSet());
      TZQBContainedIndexKeyValues* key = keys.Key(MakeRow(20));
      bool changes = false;
      Step(kStorageErrors, false, [&] { nav.Search(key, 0, false, changes); });
      Step(kStorageErrors, false, [&] {
        for (int32_t i = 0; i < 64 && nav.Next(changes); ++i) {
        }
        for (int32_t i = 0; i < 128 && nav.Prior(changes); ++i) {
        }
      });
    }
    Step(kStorageErrors, false, [&] { Walk(nav, false, bound); });
    Step(kStorageErrors, false, [&] { Walk(nav, true, bound); });
    TKeyMaker keys(shape.Table->Indexes[size_t(n)].get(), shape.Settings.CharacterSet());
    for (int32_t i : {1, 7, 100, 499}) {
      bool changes = false;
      Step(kStorageErrors, false, [&] { nav.Search(keys.Key(MakeRow(i)), 0, false, changes); });
    }
  }
  Step(kStorageErrors, false, [&] {
    bool found = false;
    index->Verify(found, false);
  });
  Step(kStorageErrors, false, [&] { index->Close(); });
  shape.Table->Forget(index.get());
  return 0;
}
