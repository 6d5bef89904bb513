// Bulk index build: the entry order, duplicates, pagination of each level
// and the writing of the tree. See zqbindexbuild.h and zqbindexfile.h for
// the bytes.
#include "engine/local/zqbindexbuild.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/zqbbitmap.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/zqbindexmgr.h"
#include "engine/local/zqbindexpage.h"
#include "engine/local/zqbjournal.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbvalue.h"

namespace {

using namespace zqbindexbytes;

// Pages written past the cache at a time.
constexpr size_t kWriteBatch = 64;


}  // namespace

// One key column as the entry order reads it from the key bytes.
struct TZQBIndexBuilder::TColumn {
  int32_t Offset = 0;
  bool Descending = false;
  bool Text = false;
  TZQBSlotComparator Comparator;
  uint32_t Collation = 0;
  int32_t Unit = 1;
  bool Variable = false;
  int32_t Length = 0;
};

TZQBIndexBuilder::TZQBIndexBuilder(TZQBIndexManager* Manager, int32_t IndexNumber)
    : FManager(Manager) {
  FManager->SetIndexNumber(IndexNumber);
  FIndex = FManager->ActiveIndex();
  FKeySize = FIndex->KeySize();
  // An even stride: every entry's bytes lie at one parity of address.
  FStride = (FKeySize + 8 + 1) & ~1;
  FUniqueKeys = FIndex->UniqueKeys();
  FTextIndex = FIndex->TextIndex();
  FKeyStreamSize = FIndex->KeyStreamSize();
  FRowStreamSize = FIndex->RowStreamSize();
  FPageSize = FManager->BufferSize();
  // The key values of a page key give each column's type and place.
  TZQBIndexKey key(FManager->CharacterSet(), FIndex);
  for (int32_t i = 0; i < key.Count(); ++i) {
    auto* value = static_cast<TZQBIndexKeyValue*>(key.Items(i));
    TColumn column;
    column.Offset = value->KeyOffset();
    column.Descending = key.GetColumnDescending(i);
    if (value->DataType() == ZQB_DT_CHAR) {
      column.Text = true;
      column.Collation = uint32_t(key.GetColumnCollation(i));
      column.Unit = value->CharacterSet() == 1 ? 2 : 1;
      column.Variable = value->SubType() == ZQB_ST_VARIABLE;
      column.Length = std::max(value->ColumnLength(), 0);
    } else {
      column.Comparator.Prepare(*value, *value);
    }
    FColumns.push_back(column);
    if (column.Text && column.Unit == 2 && size_t(column.Length) + 1 > FUnitsA.size()) {
      FUnitsA.resize(size_t(column.Length) + 1);
      FUnitsB.resize(size_t(column.Length) + 1);
    }
  }
  FSingleFixed = FColumns.size() == 1 && !FColumns[0].Text;
  // The entries start at the parity that aligns the first UTF-16 text
  // column's characters, which then compare in place.
  for (const TColumn& column : FColumns)
    if (column.Text && column.Unit == 2) {
      FLead = (column.Offset + (column.Variable ? 3 : 1)) & 1;
      break;
    }
}

TZQBIndexBuilder::~TZQBIndexBuilder() = default;

bool TZQBIndexBuilder::Supports(TZQBIndexDefinition* Index, int32_t CharacterSet) {
  if (Index == nullptr || (CharacterSet != 0 && CharacterSet != 1)) return false;
  if (Index->TextIndex()) return true;
  if (Index->IndexColumnCount() < 1) return false;
  TZQBIndexKey key(CharacterSet, Index);
  for (int32_t i = 0; i < key.Count(); ++i) {
    TZQBValue* value = key.Items(i);
    if (value->DataType() == ZQB_DT_CHAR) continue;
    TZQBSlotComparator comparator(*value, *value);
    if (!comparator.Covered()) return false;
  }
  return true;
}

void TZQBIndexBuilder::Reserve(int64_t Entries) {
  if (Entries > 0) FEntries.reserve(size_t(Entries) * size_t(FStride) + size_t(FLead));
}

uint8_t* TZQBIndexBuilder::AddEntry(int32_t RowID, int32_t Number) {
  if (FEntries.empty()) FEntries.resize(size_t(FLead), 0);
  const size_t at = FEntries.size();
  FEntries.resize(at + size_t(FStride), 0);
  uint8_t* entry = FEntries.data() + at;
  StoreInteger(entry + FKeySize, RowID);
  StoreInteger(entry + FKeySize + 4, Number);
  ++FCount;
  return entry;
}

int32_t TZQBIndexBuilder::RowIDOf(const uint8_t* Entry, int32_t KeySize) {
  return LoadInteger(Entry + KeySize);
}

int32_t TZQBIndexBuilder::NumberOf(const uint8_t* Entry, int32_t KeySize) {
  return LoadInteger(Entry + KeySize + 4);
}

// ---- Entry order ---------------------------------------------------------------------

int32_t TZQBIndexBuilder::CompareKeys(const uint8_t* A, const uint8_t* B) const {
  for (const TColumn& column : FColumns) {
    const uint8_t* a = A + column.Offset;
    const uint8_t* b = B + column.Offset;
    int32_t r;
    if (!column.Text) {
      r = column.Comparator.Compare(a, b);
    } else if (a[0] == 0 || b[0] == 0) {
      r = a[0] == b[0] ? 0 : (a[0] != 0 ? 1 : -1);
    } else {
      // The stored text of each slot, counted as the key value counts it.
      int32_t countA = column.Length;
      int32_t countB = column.Length;
      int32_t data = 1;
      if (column.Variable) {
        data = 3;
        countA = std::min<int32_t>(LoadWord(a + 1), column.Length);
        countB = std::min<int32_t>(LoadWord(b + 1), column.Length);
      }
      if (column.Unit == 1) {
        r = CompareCollatedAnsiBuffers(column.Collation, reinterpret_cast<const char*>(a + data),
                                       countA, reinterpret_cast<const char*>(b + data), countB, 0,
                                       false);
      } else {
        countA = std::max(countA, 0);
        countB = std::max(countB, 0);
        // Characters at aligned addresses compare in place; others are
        // copied to aligned buffers (sized for the longest column).
        const char16_t* unitsA = FUnitsA.data();
        const char16_t* unitsB = FUnitsB.data();
        if ((reinterpret_cast<uintptr_t>(a + data) & 1) == 0)
          unitsA = reinterpret_cast<const char16_t*>(a + data);
        else
          std::memcpy(FUnitsA.data(), a + data, size_t(countA) * 2);
        if ((reinterpret_cast<uintptr_t>(b + data) & 1) == 0)
          unitsB = reinterpret_cast<const char16_t*>(b + data);
        else
          std::memcpy(FUnitsB.data(), b + data, size_t(countB) * 2);
        r = CompareCollatedBuffers(column.Collation, unitsA, countA, unitsB, countB, 0, false);
      }
      r = r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    if (r != 0) return column.Descending ? -r : r;
  }
  return 0;
}

int32_t TZQBIndexBuilder::CompareEntries(const uint8_t* A, const uint8_t* B) const {
  int32_t r;
  if (FSingleFixed) {
    const TColumn& column = FColumns[0];
    r = column.Comparator.Compare(A + column.Offset, B + column.Offset);
    if (column.Descending) r = -r;
  } else {
    r = CompareKeys(A, B);
  }
  if (r != 0) return r;
  if (!FUniqueKeys) {
    const int32_t a = RowIDOf(A, FKeySize);
    const int32_t b = RowIDOf(B, FKeySize);
    if (a != b) return a < b ? -1 : 1;
  }
  const int32_t a = NumberOf(A, FKeySize);
  const int32_t b = NumberOf(B, FKeySize);
  return a < b ? -1 : (a > b ? 1 : 0);
}

void TZQBIndexBuilder::Sort() {
  const auto less = [this](const uint8_t* A, const uint8_t* B) { return CompareEntries(A, B) < 0; };
  const size_t count = size_t(FCount);
  FSorted.resize(count);
  for (size_t i = 0; i < count; ++i) FSorted[i] = EntryAt(int64_t(i));
  // Runs of entries that fit the processor's caches are sorted one by one,
  // each copied out in its order, and the runs merged: every comparison of a
  // run's sort, and every step of the merge along a run, reads memory near
  // the one before it.
  const size_t run = std::max<size_t>(2, FSortRunBytes / size_t(FStride));
  if (count <= run) {
    std::sort(FSorted.begin(), FSorted.end(), less);
  } else {
    std::vector<uint8_t> runs(FEntries.size());
    for (size_t first = 0; first < count; first += run) {
      const size_t last = std::min(count, first + run);
      std::sort(FSorted.begin() + std::ptrdiff_t(first), FSorted.begin() + std::ptrdiff_t(last),
                less);
      uint8_t* to = runs.data() + FLead + first * size_t(FStride);
      for (size_t i = first; i < last; ++i, to += FStride)
        std::memcpy(to, FSorted[i], size_t(FStride));
    }
    FEntries.swap(runs);
    std::vector<uint8_t>().swap(runs);
    // The runs, now in place one after the other, are merged pairwise, pass
    // after pass: each pass reads every run from its start on.
    for (size_t i = 0; i < count; ++i) FSorted[i] = EntryAt(int64_t(i));
    std::vector<const uint8_t*> merged(count);
    for (size_t width = run; width < count; width *= 2) {
      for (size_t first = 0; first < count; first += 2 * width) {
        const size_t middle = std::min(count, first + width);
        const size_t last = std::min(count, first + 2 * width);
        std::merge(FSorted.begin() + std::ptrdiff_t(first), FSorted.begin() + std::ptrdiff_t(middle),
                   FSorted.begin() + std::ptrdiff_t(middle), FSorted.begin() + std::ptrdiff_t(last),
                   merged.begin() + std::ptrdiff_t(first), less);
      }
      FSorted.swap(merged);
    }
  }
  // Duplicates: an entry equal to the one before it (the key, and the row
  // ID where keys carry one) is refused; its row came later.
  FLeaves.clear();
  FLeaves.reserve(FSorted.size());
  FDuplicateRows.clear();
  for (size_t i = 0; i < FSorted.size(); ++i) {
    const uint8_t* entry = FSorted[i];
    const bool sameKey = !FLeaves.empty() && CompareKeys(FLeaves.back().Key, entry) == 0;
    if (sameKey && (FUniqueKeys || FLeaves.back().RowID == RowIDOf(entry, FKeySize))) {
      if (!FTextIndex) FDuplicateRows.push_back(NumberOf(entry, FKeySize));
      continue;
    }
    FLeaves.push_back({entry, RowIDOf(entry, FKeySize), NumberOf(entry, FKeySize)});
  }
  std::sort(FDuplicateRows.begin(), FDuplicateRows.end());
  FDuplicateRows.erase(std::unique(FDuplicateRows.begin(), FDuplicateRows.end()),
                       FDuplicateRows.end());
  if (FUniqueKeys) return;
  // A key of a non-unique index is one key entry over its rows, holding the
  // bytes of the row inserted first (the lowest row number) as an entry-by-
  // entry build in row order keeps them.
  size_t start = 0;
  while (start < FLeaves.size()) {
    size_t end = start + 1;
    const uint8_t* key = FLeaves[start].Key;
    int32_t lowest = FLeaves[start].Number;
    while (end < FLeaves.size() && CompareKeys(FLeaves[start].Key, FLeaves[end].Key) == 0) {
      if (FLeaves[end].Number < lowest) {
        lowest = FLeaves[end].Number;
        key = FLeaves[end].Key;
      }
      ++end;
    }
    for (size_t i = start; i < end; ++i) FLeaves[i].Key = key;
    start = end;
  }
}

// ---- Pages of a level ----------------------------------------------------------------

int64_t TZQBIndexBuilder::PageBytes(const TLevel& Level, size_t First, size_t Last,
                                    int32_t HeaderSize) const {
  int64_t bytes = HeaderSize;
  for (size_t i = First; i < Last; ++i) {
    bytes += FRowStreamSize;
    if (FUniqueKeys || i == First || Level.Items[i].Key != Level.Items[i - 1].Key)
      bytes += FKeyStreamSize;
  }
  return bytes;
}

void TZQBIndexBuilder::Paginate(TLevel& Level) const {
  const int32_t header = Level.Leaf ? ZQBIndexExternalHeaderSize : ZQBIndexInternalHeaderSize;
  const int64_t limit = header + int64_t(FPageSize - header) * FillPercent / 100;
  const std::vector<TItem>& items = Level.Items;
  Level.Bounds.clear();
  Level.Bounds.push_back(0);
  int64_t bytes = header;
  int32_t keys = 0;
  int32_t groupRows = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const bool newKey = FUniqueKeys || i == Level.Bounds.back() || items[i].Key != items[i - 1].Key;
    const int64_t cost = FRowStreamSize + (newKey ? FKeyStreamSize : 0);
    const bool full = bytes + cost > limit || (newKey && keys + 1 > ZQBIndexMaxStoredCount) ||
                      (!newKey && groupRows + 1 > ZQBIndexMaxStoredCount);
    if (full && i > Level.Bounds.back()) {
      Level.Bounds.push_back(i);
      bytes = header + FRowStreamSize + FKeyStreamSize;
      keys = 1;
      groupRows = 1;
      continue;
    }
    bytes += cost;
    if (newKey) {
      ++keys;
      groupRows = 1;
    } else {
      ++groupRows;
    }
  }
  Level.Bounds.push_back(items.size());
  // The last page takes half of the two last pages' entries when it would
  // be underflowed, as a split would leave them.
  const size_t pages = Level.Bounds.size() - 1;
  if (pages >= 2) {
    const int32_t maxKeys = (FPageSize - header) / std::max(FKeyStreamSize + FRowStreamSize, 1);
    const size_t first = Level.Bounds[pages - 2];
    const size_t lastStart = Level.Bounds[pages - 1];
    if (int64_t(items.size() - lastStart) < maxKeys / 2) {
      const size_t middle = first + (items.size() - first + 1) / 2;
      if (middle > first && middle < items.size() &&
          PageBytes(Level, first, middle, header) <= FPageSize &&
          PageBytes(Level, middle, items.size(), header) <= FPageSize)
        Level.Bounds[pages - 1] = middle;
    }
  }
}

void TZQBIndexBuilder::WriteLevel(const TLevel& Level, bool Root) {
  const size_t pages = Level.Bounds.size() - 1;
  std::vector<std::unique_ptr<TZQBIndexPage>> batch;
  std::vector<TZQBTableFileBuffer*> buffers;
  size_t used = 0;
  auto flush = [&] {
    if (used == 0) return;
    buffers.clear();
    for (size_t k = 0; k < used; ++k) buffers.push_back(batch[k].get());
    FManager->WriteDirectBuffers(buffers.data(), int32_t(used));
    used = 0;
  };
  int32_t type;
  if (Level.Leaf)
    type = Root ? ZQBIndexRootExternalPage : ZQBIndexExternalPage;
  else
    type = Root ? ZQBIndexRootPage : ZQBIndexInternalPage;
  for (size_t j = 0; j < pages; ++j) {
    if (used == batch.size()) batch.push_back(FManager->CreateNewPage());
    TZQBIndexPage* page = batch[used++].get();
    page->Initialize();
    page->SetNumber(Level.Numbers[j]);
    page->SetPageType(type);
    if (Level.Leaf) {
      page->SetNextNumber(j + 1 < pages ? Level.Numbers[j + 1] : 0);
      page->SetPriorNumber(j > 0 ? Level.Numbers[j - 1] : 0);
    } else {
      page->SetNextNumber(0);
    }
    TZQBMemoryStream* stream = page->BufferStream();
    if (stream->Size() < FPageSize) stream->SetSize(FPageSize);
    uint8_t* memory = stream->Memory();
    const int32_t header = page->GetHeaderSize();
    const size_t first = Level.Bounds[j];
    const size_t last = Level.Bounds[j + 1];
    int32_t keys = 0;
    if (FUniqueKeys) {
      uint8_t* at = memory + header;
      for (size_t i = first; i < last; ++i) {
        const TItem& item = Level.Items[i];
        std::memcpy(at, item.Key, size_t(FKeySize));
        StoreInteger(at + FKeySize, item.Number);
        at += FKeyStreamSize;
      }
      keys = int32_t(last - first);
    } else {
      for (size_t i = first; i < last; ++i)
        if (i == first || Level.Items[i].Key != Level.Items[i - 1].Key) ++keys;
      uint8_t* keyAt = memory + header - FKeyStreamSize;
      uint8_t* rowAt = memory + header + size_t(keys) * size_t(FKeyStreamSize);
      int32_t rows = 0;
      for (size_t i = first; i < last; ++i) {
        const TItem& item = Level.Items[i];
        if (i == first || item.Key != Level.Items[i - 1].Key) {
          if (i != first) StoreWord(keyAt + FKeySize, rows);
          keyAt += FKeyStreamSize;
          std::memcpy(keyAt, item.Key, size_t(FKeySize));
          rows = 0;
        }
        StoreInteger(rowAt, item.RowID);
        StoreInteger(rowAt + 4, item.Number);
        rowAt += FRowStreamSize;
        ++rows;
      }
      StoreWord(keyAt + FKeySize, rows);
    }
    page->SetKeyCount(keys);
    page->CalculateFigures();
    const int32_t total = page->TotalPageSize();
    if (total < FPageSize) std::memset(memory + total, 0, size_t(FPageSize - total));
    if (used == kWriteBatch) flush();
  }
  flush();
}

void TZQBIndexBuilder::Write(bool Durable) {
  if (FManager->RootNumber() != 0)
    FManager->RaiseCorruptError(
        FormatMessageText(u"The index %s is not empty", {FIndex->Name()}));
  if (FLeaves.empty()) {
    // Nothing to write: the index stays empty, its header as it is.
    return;
  }
  // 1. Every level's pages, bottom-up: a level's items are the first entries
  //    of the pages below (a separator is a copy of its child's first
  //    entry); equal keys of a non-unique index share one key entry.
  std::vector<TLevel> levels;
  levels.emplace_back();
  levels.back().Leaf = true;
  levels.back().Items = std::move(FLeaves);
  FLeaves.clear();
  Paginate(levels.back());
  while (levels.back().Bounds.size() - 1 > 1) {
    const TLevel& below = levels.back();
    TLevel above;
    const size_t pages = below.Bounds.size() - 1;
    above.Items.reserve(pages);
    for (size_t j = 0; j < pages; ++j) {
      TItem separator = below.Items[below.Bounds[j]];
      if (!FUniqueKeys && !above.Items.empty() &&
          (separator.Key == above.Items.back().Key ||
           CompareKeys(separator.Key, above.Items.back().Key) == 0))
        separator.Key = above.Items.back().Key;
      separator.Number = 0;
      above.Items.push_back(separator);
    }
    levels.push_back(std::move(above));
    Paginate(levels.back());
  }

  // 2. Page numbers: the free list's pages first (ascending), then new pages
  //    at the end of the file; leaves first, so that they lie in key order.
  int64_t total = 0;
  for (const TLevel& level : levels) total += int64_t(level.Bounds.size() - 1);
  std::vector<int32_t> numbers = FManager->TakeFreePages(int32_t(std::min<int64_t>(total, INT32_MAX)));
  std::sort(numbers.begin(), numbers.end());
  while (int64_t(numbers.size()) < total) {
    numbers.push_back(FManager->NextNumber());
    FManager->IncNextNumber();
    FManager->CheckMaxFileSize();
  }
  size_t next = 0;
  for (size_t k = 0; k < levels.size(); ++k) {
    TLevel& level = levels[k];
    const size_t pages = level.Bounds.size() - 1;
    level.Numbers.assign(numbers.begin() + std::ptrdiff_t(next),
                         numbers.begin() + std::ptrdiff_t(next + pages));
    next += pages;
    if (k + 1 < levels.size())
      for (size_t j = 0; j < pages; ++j) levels[k + 1].Items[j].Number = level.Numbers[j];
  }

  // 3. The pages, past the cache, then the counters and one commit.
  FManager->BeginDirectWrites();
  TZQBIndexHeader header;
  for (size_t k = 0; k < levels.size(); ++k) {
    const bool root = k + 1 == levels.size();
    WriteLevel(levels[k], root);
    const int32_t pages = int32_t(levels[k].Bounds.size() - 1);
    const int32_t items = int32_t(levels[k].Items.size());
    if (levels[k].Leaf) {
      header.ExternalPages += pages;
      header.ExternalKeys += items;
    } else if (!root) {
      header.InternalPages += pages;
      header.InternalKeys += items;
    }
    if (root) header.RootNumber = levels[k].Numbers[0];
  }
  JournalSyncPoint("index:pages-written");
  FManager->AssignTreeCounters(header);
  FManager->EndDirectWrites(Durable);
}
