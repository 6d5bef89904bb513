// libFuzzer target over the row file's free list (zqbrowfile.h): a real row
// file with deleted rows is built once per shape, damaged by the input's
// patches (the free-list head in the header, the links and statuses of the
// rows), stored in a memory file manager and opened; then rows are deleted
// and inserted as the input says, and the file is verified. What must hold
// for any damage (see README, Row file):
//   - a delete succeeds only on a row that was live; deleting a deleted row
//     is 1007;
//   - an insert never lands on a row that is live: taking a free-list entry
//     that is not a deleted row is 601 and the insert appends instead;
//   - every step ends (a looping free list never sends two inserts to one
//     row).
//
// Input: byte 0 the shape, byte 1 the number of patches (fuzzsupport.h) that
// follow, then steps of two bytes:
//   byte 0 bits 0-1: 0 delete, 1 insert, 2 read the row's status, 3 verify
//   byte 1: the row number (modulo the last row number + 2)
// Shape bits 0-1: 8, 40, 120 or 300 rows; bits 2-3: every 2nd, 3rd, 5th or
// 7th row deleted (last deleted first on the free list); bit 4: the table is
// encrypted.
// A step may fail only with the storage layer's errors (100, 407, 601, 1007,
// 1011); anything else, a broken rule above or a hang past libFuzzer's
// -timeout is a finding.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "engine/local/files/zqbrowfile.h"
#include "engine/local/files/zqbrownav.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbmemfilemgr.h"
#include "tests/engine/local/files/zqblocaltest.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

using namespace zqblocaltest;
using zqbfuzz::Check;
using zqbfuzz::Step;

constexpr int32_t kRowCounts[] = {8, 40, 120, 300};
constexpr int32_t kDeleteEvery[] = {2, 3, 5, 7};
constexpr size_t kMaxSteps = 64;
const std::initializer_list<int32_t> kStorageErrors = {100, 407, 601, 1007, 1011};

struct TShape {
  TZQBEngineManagerSettings Settings;
  TZQBMemoryFileManager Files;
  std::unique_ptr<TTestTable> Table;
  explicit TShape(uint8_t Shape) {
    Files.Initialize();
    Table = std::make_unique<TTestTable>(Files, Settings);
    Table->Encrypted = (Shape & 16) != 0;
  }
};

int32_t Insert(TTestTable& Table, TZQBRowsetManager& Rows, TZQBRowsetNavigator& Nav, int32_t ID) {
  TNewRow row(Table);
  int32_t number = 0, counter = 0;
  Nav.Insert(Rows.GetLastVersion(), row.Set(ID, u"row", ID), number, counter);
  return number;
}

std::pair<std::u16string, std::vector<uint8_t>> BuildFile(uint8_t Shape) {
  TShape shape(Shape);
  std::unique_ptr<TZQBRowsetManager> rows = shape.Table->CreateRowFile();
  {
    TZQBRowsetNavigator nav(rows.get());
    const int32_t count = kRowCounts[Shape & 3];
    for (int32_t i = 1; i <= count; ++i) Insert(*shape.Table, *rows, nav, i);
    int32_t counter = 0;
    for (int32_t i = kDeleteEvery[(Shape >> 2) & 3]; i <= count; i += kDeleteEvery[(Shape >> 2) & 3])
      nav.Delete(nullptr, i, counter);
  }
  rows->FlushFile(false);
  const std::u16string name = rows->FullFileName();
  rows->Close();
  shape.Table->Forget(rows.get());
  return std::make_pair(name, ReadAll(shape.Files, name));
}

const std::vector<uint8_t>& BaseFile(uint8_t Shape, std::u16string& Name) {
  return zqbfuzz::CachedFile(uint8_t(Shape & 31), Name, BuildFile);
}

// The status of a row as the file holds it: true live, false deleted; no
// entry when the row cannot be read.
void ReadStatus(TZQBRowsetManager& Rows, int32_t Number, std::map<int32_t, bool>& Live) {
  Live.erase(Number);
  if (Number < 1 || Number > Rows.LastNumber()) return;
  Step(kStorageErrors, false, [&] {
    TZQBRowsetRow* row = Rows.GetRow(Number, false, 0, 1);
    Live[Number] = row->Status() != ZQBRowStatusDeleted;
    Rows.PutRow(row);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2 || Size > 4096) return 0;
  const uint8_t shapeByte = Data[0];
  const size_t patchBytes = std::min(size_t(Data[1]) * 4, Size - 2);
  std::u16string name;
  std::vector<uint8_t> file = BaseFile(shapeByte, name);
  zqbfuzz::ApplyPatches(file, Data + 2, patchBytes);

  TShape shape(shapeByte);
  {
    std::unique_ptr<TZQBFileStream> stream = shape.Files.CreateFile(name, {foLockable});
    stream->Write(file.data(), int32_t(file.size()));
  }
  std::unique_ptr<TZQBRowsetManager> rows;
  if (!Step(kStorageErrors, false, [&] { rows = shape.Table->CreateRowFile(false); })) {
    if (rows) shape.Table->Forget(rows.get());
    return 0;
  }
  {
    TZQBRowsetNavigator nav(rows.get());
    std::map<int32_t, bool> live;
    for (int32_t n = 1; n <= rows->LastNumber() && n <= 1024; ++n) ReadStatus(*rows, n, live);
    const uint8_t* steps = Data + 2 + patchBytes;
    const size_t count = std::min((Size - 2 - patchBytes) / 2, kMaxSteps);
    int32_t nextID = 100000;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t op = steps[2 * i] & 3;
      const int32_t number = int32_t(steps[2 * i + 1]) % (rows->LastNumber() + 2);
      switch (op) {
        case 0: {
          const auto known = live.find(number);
          int32_t counter = 0;
          if (Step(kStorageErrors, false, [&] { nav.Delete(nullptr, number, counter); })) {
            // Only a live row can be deleted.
            if (known != live.end()) Check(known->second);
            live[number] = false;
          } else {
            ReadStatus(*rows, number, live);
          }
          break;
        }
        case 1: {
          int32_t at = 0;
          if (Step(kStorageErrors, false, [&] { at = Insert(*shape.Table, *rows, nav, ++nextID); })) {
            // Never over a live row.
            const auto known = live.find(at);
            if (known != live.end()) Check(!known->second);
            live[at] = true;
          }
          break;
        }
        case 2:
          ReadStatus(*rows, number, live);
          break;
        default:
          Step(kStorageErrors, false, [&] {
            bool found = false;
            rows->Verify(found, false);
          });
          break;
      }
    }
  }
  Step(kStorageErrors, false, [&] { rows->Close(); });
  shape.Table->Forget(rows.get());
  return 0;
}
