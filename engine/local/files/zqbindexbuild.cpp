// Bulk index build: the entry order, duplicates, pagination of each level
// and the writing of the tree. See zqbindexbuild.h and zqbindexfile.h for
// the bytes.
#include "engine/local/files/zqbindexbuild.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/foundation/zqbbitmap.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbindexpage.h"
#include "engine/local/files/zqbjournal.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbvalue.h"

namespace {

using namespace zqbindexbytes;

// Pages written past the cache at a time.
constexpr size_t kWriteBatch = 64;

// Runs of entries with equal digits up to this many are sorted by comparing
// their keys whole; longer ones by the next digit.
constexpr size_t kSmallRun = 16;

// Big-endian bytes of a number, the sign bit flipped: they compare as the
// signed numbers do.
void AppendOrdered(std::string& Key, uint64_t Bits, int32_t Bytes) {
  for (int32_t k = Bytes - 1; k >= 0; --k) Key.push_back(char(uint8_t(Bits >> (8 * k))));
}

}  // namespace

// One key column as the entry order reads it from the key bytes.
struct TZQBIndexBuilder::TColumn {
  int32_t Offset = 0;
  bool Descending = false;
  bool Text = false;
  TZQBSlotComparator Comparator;
  int32_t DataType = 0;
  int32_t Width = 0;
  // Text keys of plain ranks (CollationRanksPlainText), until a text
  // outside them turns up.
  bool PlainRanks = false;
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
      column.DataType = value->DataType();
      column.Width = column.Comparator.Width();
    }
    FColumns.push_back(column);
    if (column.Text && column.Unit == 2 && size_t(column.Length) + 1 > FUnitsA.size()) {
      FUnitsA.resize(size_t(column.Length) + 1);
      FUnitsB.resize(size_t(column.Length) + 1);
    }
  }
  FTailSize = FUniqueKeys ? 4 : 8;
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

// ---- Sort keys -----------------------------------------------------------------------

bool TZQBIndexBuilder::AppendColumnKey(TColumn& Column, const uint8_t* Slot) {
  std::string& key = FSortKeys;
  if (Slot[0] == 0) {
    key.push_back('\0');
    return true;
  }
  key.push_back('\1');
  if (!Column.Text) {
    const uint8_t* data = Slot + 1;
    uint64_t bits = 0;
    for (int32_t k = Column.Width - 1; k >= 0; --k) bits = (bits << 8) | data[k];
    if (Column.DataType == ZQB_DT_FLOAT) {
      // NaN after every number, -0 as +0; then a negative number's bits
      // inverted and a positive one's sign bit set.
      double d;
      std::memcpy(&d, &bits, sizeof(d));
      if (d != d)
        bits = ~uint64_t(0);
      else if (d == 0)
        bits = uint64_t(1) << 63;
      else
        bits = (bits >> 63) != 0 ? ~bits : bits | (uint64_t(1) << 63);
      AppendOrdered(key, bits, 8);
    } else if (Column.Width == 1) {
      key.push_back(data[0] != 0 ? '\1' : '\0');
    } else {
      AppendOrdered(key, bits ^ (uint64_t(1) << (8 * Column.Width - 1)), Column.Width);
    }
    return true;
  }
  // The stored text, counted as the key value counts it.
  int32_t count = Column.Length;
  int32_t data = 1;
  if (Column.Variable) {
    data = 3;
    count = std::min<int32_t>(LoadWord(Slot + 1), Column.Length);
  }
  count = std::max(count, 0);
  if (Column.Unit == 1)
    return AppendCollatedAnsiSortKey(Column.Collation, Column.PlainRanks,
                                     reinterpret_cast<const char*>(Slot + data), count, key);
  std::memcpy(FUnitsA.data(), Slot + data, size_t(count) * 2);
  return AppendCollatedSortKey(Column.Collation, Column.PlainRanks, FUnitsA.data(), count, key);
}

void TZQBIndexBuilder::BuildSortKeys() {
  for (TColumn& column : FColumns)
    column.PlainRanks = column.Text && CollationRanksPlainText(column.Collation);
  const size_t count = size_t(FCount);
  bool done = false;
  while (!done) {
    done = true;
    FSortKeys.clear();
    FSortKeys.reserve(count * size_t(FTailSize + 8 + FKeySize / 2));
    FSortKeyStarts.clear();
    FSortKeyStarts.reserve(count + 1);
    for (size_t i = 0; done && i < count; ++i) {
      const uint8_t* entry = EntryAt(int64_t(i));
      FSortKeyStarts.push_back(FSortKeys.size());
      for (TColumn& column : FColumns) {
        const size_t start = FSortKeys.size();
        if (!AppendColumnKey(column, entry + column.Offset)) {
          // A text outside the plain ranks: this column's keys are made
          // again, all of the collator.
          column.PlainRanks = false;
          done = false;
          break;
        }
        if (column.Descending)
          for (size_t k = start; k < FSortKeys.size(); ++k) FSortKeys[k] = char(~FSortKeys[k]);
      }
      if (!FUniqueKeys)
        AppendOrdered(FSortKeys, uint32_t(RowIDOf(entry, FKeySize)) ^ 0x80000000u, 4);
      AppendOrdered(FSortKeys, uint32_t(NumberOf(entry, FKeySize)) ^ 0x80000000u, 4);
    }
  }
  FSortKeyStarts.push_back(FSortKeys.size());
}

uint64_t TZQBIndexBuilder::DigitOf(uint32_t Entry, size_t Depth) const {
  const size_t start = FSortKeyStarts[Entry] + Depth;
  const size_t end = FSortKeyStarts[Entry + 1];
  if (start >= end) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(FSortKeys.data()) + start;
  if (start + 8 <= end) {
    uint64_t bits;
    std::memcpy(&bits, p, 8);
    return __builtin_bswap64(bits);
  }
  uint64_t bits = 0;
  for (size_t k = 0; k < 8; ++k) bits = (bits << 8) | (start + k < end ? p[k] : 0);
  return bits;
}

bool TZQBIndexBuilder::SameKey(uint32_t A, uint32_t B) const {
  const size_t lengthA = FSortKeyStarts[A + 1] - FSortKeyStarts[A] - size_t(FTailSize);
  const size_t lengthB = FSortKeyStarts[B + 1] - FSortKeyStarts[B] - size_t(FTailSize);
  return lengthA == lengthB && std::memcmp(FSortKeys.data() + FSortKeyStarts[A],
                                           FSortKeys.data() + FSortKeyStarts[B], lengthA) == 0;
}

void TZQBIndexBuilder::SortDigits(TSortItem* Items, size_t Count, std::vector<TSortItem>& Scratch) {
  if (Count < 256) {
    std::sort(Items, Items + Count,
              [](const TSortItem& A, const TSortItem& B) { return A.Digit < B.Digit; });
    return;
  }
  // Least significant byte first, skipping the bytes that every digit
  // shares.
  std::vector<std::array<size_t, 256>> counts(8);
  for (auto& c : counts) c.fill(0);
  for (size_t i = 0; i < Count; ++i)
    for (int32_t b = 0; b < 8; ++b) ++counts[size_t(b)][(Items[i].Digit >> (8 * b)) & 0xFF];
  Scratch.resize(std::max(Scratch.size(), Count));
  TSortItem* from = Items;
  TSortItem* to = Scratch.data();
  for (int32_t b = 0; b < 8; ++b) {
    std::array<size_t, 256>& c = counts[size_t(b)];
    if (c[(from[0].Digit >> (8 * b)) & 0xFF] == Count) continue;
    size_t sum = 0;
    for (size_t& n : c) {
      const size_t here = n;
      n = sum;
      sum += here;
    }
    for (size_t i = 0; i < Count; ++i) to[c[(from[i].Digit >> (8 * b)) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != Items) std::copy(from, from + Count, Items);
}

void TZQBIndexBuilder::Sort() {
  BuildSortKeys();
  const size_t count = size_t(FCount);
  const char* keys = FSortKeys.data();
  // Whether the sort key of entry A comes before that of entry B (every
  // sort key ends in its row number: no two are equal).
  auto keyBefore = [&](size_t A, size_t B) {
    const size_t lengthA = FSortKeyStarts[A + 1] - FSortKeyStarts[A];
    const size_t lengthB = FSortKeyStarts[B + 1] - FSortKeyStarts[B];
    const int r = std::memcmp(keys + FSortKeyStarts[A], keys + FSortKeyStarts[B],
                              std::min(lengthA, lengthB));
    return r < 0 || (r == 0 && lengthA < lengthB);
  };
  // Rows stored in key order (a result filled in the order of its index)
  // need no sort: one pass finds that.
  bool inOrder = true;
  for (size_t i = 1; inOrder && i < count; ++i) inOrder = keyBefore(i - 1, i);
  std::vector<TSortItem> items(count);
  for (size_t i = 0; i < count; ++i)
    items[i] = {inOrder ? 0 : DigitOf(uint32_t(i), 0), uint32_t(i)};
  std::vector<TSortItem> scratch;
  if (!inOrder) SortDigits(items.data(), count, scratch);
  // Runs of equal digits are sorted again by their next eight bytes, until
  // every run is one entry or keys that end (equal entries of a text
  // index). Short runs compare their keys whole from the depth reached.
  struct TRun {
    size_t First;
    size_t Last;
    size_t Depth;
  };
  std::vector<TRun> runs;
  auto pushRuns = [&](size_t First, size_t Last, size_t Depth) {
    for (size_t i = First; i < Last;) {
      size_t j = i + 1;
      while (j < Last && items[j].Digit == items[i].Digit) ++j;
      if (j - i > 1) runs.push_back({i, j, Depth});
      i = j;
    }
  };
  if (!inOrder) pushRuns(0, count, 0);
  while (!runs.empty()) {
    const TRun run = runs.back();
    runs.pop_back();
    const size_t depth = run.Depth + 8;
    TSortItem* first = items.data() + run.First;
    const size_t n = run.Last - run.First;
    if (n <= kSmallRun) {
      std::sort(first, first + n, [&](const TSortItem& A, const TSortItem& B) {
        const size_t startA = FSortKeyStarts[A.Entry] + depth;
        const size_t startB = FSortKeyStarts[B.Entry] + depth;
        const size_t lengthA = std::max(FSortKeyStarts[A.Entry + 1], startA) - startA;
        const size_t lengthB = std::max(FSortKeyStarts[B.Entry + 1], startB) - startB;
        const int r = std::memcmp(keys + startA, keys + startB, std::min(lengthA, lengthB));
        return r < 0 || (r == 0 && lengthA < lengthB);
      });
      continue;
    }
    bool more = false;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t entry = first[i].Entry;
      more = more || FSortKeyStarts[entry] + depth < FSortKeyStarts[entry + 1];
      first[i].Digit = DigitOf(entry, depth);
    }
    if (!more) continue;
    SortDigits(first, n, scratch);
    pushRuns(run.First, run.Last, depth);
  }
  std::vector<TSortItem>().swap(scratch);
  FSorted.resize(count);
  for (size_t i = 0; i < count; ++i) FSorted[i] = EntryAt(int64_t(items[i].Entry));
  // Whether each entry's key equals the one before it (equal keys are
  // those of equal sort keys). The keys lie in the order of the rows: the
  // ones compared a few entries on are asked for while these compare.
  constexpr size_t ahead = 8;
  std::vector<bool> sameAsBefore(count, false);
  for (size_t i = 0; i < std::min(count, ahead); ++i)
    __builtin_prefetch(FSortKeys.data() + FSortKeyStarts[items[i].Entry]);
  for (size_t i = 0; i < count; ++i) {
    if (i + ahead < count)
      __builtin_prefetch(FSortKeys.data() + FSortKeyStarts[items[i + ahead].Entry]);
    if (i + 2 * ahead < count) __builtin_prefetch(&FSortKeyStarts[items[i + 2 * ahead].Entry]);
    sameAsBefore[i] = i > 0 && SameKey(items[i - 1].Entry, items[i].Entry);
  }
  std::vector<TSortItem>().swap(items);
  std::string().swap(FSortKeys);
  std::vector<size_t>().swap(FSortKeyStarts);
  // Duplicates: an entry equal to the one before it (the key, and the row
  // ID where keys carry one) is refused; its row came later.
  FLeaves.clear();
  FLeaves.reserve(FSorted.size());
  FDuplicateRows.clear();
  std::vector<bool> leafSameAsBefore;
  leafSameAsBefore.reserve(count);
  for (size_t i = 0; i < FSorted.size(); ++i) {
    if (i + ahead < count) __builtin_prefetch(FSorted[i + ahead] + FKeySize);
    const uint8_t* entry = FSorted[i];
    const bool sameKey = !FLeaves.empty() && sameAsBefore[i];
    if (sameKey && (FUniqueKeys || FLeaves.back().RowID == RowIDOf(entry, FKeySize))) {
      if (!FTextIndex) FDuplicateRows.push_back(NumberOf(entry, FKeySize));
      continue;
    }
    FLeaves.push_back({entry, RowIDOf(entry, FKeySize), NumberOf(entry, FKeySize)});
    leafSameAsBefore.push_back(sameKey);
  }
  std::sort(FDuplicateRows.begin(), FDuplicateRows.end());
  FDuplicateRows.erase(std::unique(FDuplicateRows.begin(), FDuplicateRows.end()),
                       FDuplicateRows.end());
  if (!FUniqueKeys) ShareGroupKeys(leafSameAsBefore);
}

void TZQBIndexBuilder::ShareGroupKeys(const std::vector<bool>& SameAsBefore) {
  // A key of a non-unique index is one key entry over its rows, holding the
  // bytes of the row inserted first (the lowest row number) as an entry-by-
  // entry build in row order keeps them.
  size_t start = 0;
  while (start < FLeaves.size()) {
    size_t end = start + 1;
    const uint8_t* key = FLeaves[start].Key;
    int32_t lowest = FLeaves[start].Number;
    while (end < FLeaves.size() && SameAsBefore[end]) {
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
    // The keys lie in the order of the rows: the next page's are asked for
    // while this one is filled.
    for (size_t i = last; i < Level.Bounds[std::min(j + 2, pages)]; ++i)
      __builtin_prefetch(Level.Items[i].Key);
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
