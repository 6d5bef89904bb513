// Index file manager: the table file base (zqbtablefile.h) specialised for
// index pages. It keeps the index headers of all indexes of the table in the
// file header (layout: zqbindexfile.h), makes one index at a time the active
// index (whose header and entry shape the pages use), hands out, frees and
// takes back pages, keeps the page and key counters the optimizer reads, and
// offers the whole-index operations of the table manager: creating, altering
// and dropping an index's tree, space statistics, a text dump, and
// structural verification with repair. The tree walks of reading and
// writing are the index navigator's.
//
// The active index is a shared setting: every navigator sets it at the start
// of each operation, so one manager serves all navigators of a table within
// one thread. A page object takes its index (and entry shape) from the
// active index when it is created or initialised, so pages are always
// retrieved one at a time, never by read-ahead.
//
// Invariants: IndexHeaders has one header per index of the table; counters
// change only through the page operations, page allocation and freeing,
// and repair. Every page taken with GetPage / GetNextFreePage goes back
// through PutPage, also when an error leaves the operation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/local/files/zqbindexfile.h"
#include "engine/local/files/zqbindexnav.h"
#include "engine/local/files/zqbindexpage.h"
#include "engine/local/files/zqbtablefile.h"

class TZQBBitmap;

// One index's header fields (zqbindexfile.h for their meaning).
struct TZQBIndexHeader {
  int32_t RootNumber = 0;
  int32_t InternalPages = 0;
  int32_t InternalKeys = 0;
  int32_t ExternalPages = 0;
  int32_t ExternalKeys = 0;
};
using TZQBIndexHeaders = std::vector<TZQBIndexHeader>;


class TZQBIndexManager : public TZQBTableFileManager {
 public:
  // Owner: the table manager as every table file sees it; Indexes: what the
  // index file reads of the table definition (usually the same object).
  TZQBIndexManager(TZQBTableFileOwner* Owner, TZQBIndexFileOwner* Indexes);
  ~TZQBIndexManager() override;

  TZQBIndexFileOwner* IndexOwner() const { return FIndexOwner; }
  // The active index (a position in the table's index list).
  int32_t IndexNumber() const { return FIndexNumber; }
  void SetIndexNumber(int32_t Value) { FIndexNumber = Value; }
  const TZQBIndexHeaders& IndexHeaders() const { return FIndexHeaders; }
  // The table's index at IndexNumber (nullptr when there is none).
  TZQBIndexDefinition* ActiveIndex();
  // A spilled page comes back in the shape of the index it belongs to: its
  // shape is that index's number, made the active one while it is loaded.
  int32_t BufferShape(TZQBTableFileBuffer* Buffer) override {
    TZQBIndexDefinition* owner = static_cast<TZQBIndexPage*>(Buffer)->OwnerIndex();
    for (int32_t i = 0; i < FIndexOwner->IndexCount(); ++i)
      if (FIndexOwner->GetIndex(i) == owner) return i;
    return FIndexNumber;
  }
  int32_t SetBufferShape(int32_t Shape) override {
    const int32_t was = FIndexNumber;
    FIndexNumber = Shape;
    return was;
  }

  // ---- Counters of the active index ---------------------------------------------
  // Writers mark the header modified when the value changes; the steps
  // always mark it.
  int32_t RootNumber() const { return Header().RootNumber; }
  void SetRootNumber(int32_t Value);
  // Moves on whenever a tree of the file may change: an entry written or
  // removed, a page taken for a tree or freed, a root set, the header
  // loaded or reset. A position a descent found holds while it stays.
  uint64_t TreeStamp() const { return FTreeStamp; }
  // A change of the active index's tree (or of a page taken for it or
  // freed from it) moves the file's stamp and the tree's own.
  void MoveTreeStamp() {
    ++FTreeStamp;
    if (FIndexNumber >= 0 && size_t(FIndexNumber) < FIndexTreeStamps.size())
      FIndexTreeStamps[size_t(FIndexNumber)] = FTreeStamp;
    else
      FFileTreeStamp = FTreeStamp;
  }
  // A change every tree of the file sees (the header loaded, set up or put
  // back, the indexes counted again).
  void MoveFileTreeStamp() {
    ++FTreeStamp;
    FFileTreeStamp = FTreeStamp;
  }
  // Moves on whenever index Index's tree may change: with its own changes
  // and with the file's (MoveFileTreeStamp), not with another tree's.
  uint64_t IndexTreeStamp(int32_t Index) const {
    const uint64_t own = Index >= 0 && size_t(Index) < FIndexTreeStamps.size()
                             ? FIndexTreeStamps[size_t(Index)]
                             : FTreeStamp;
    return own > FFileTreeStamp ? own : FFileTreeStamp;
  }
  // A found entry's path, handed from the navigator that searched for it to
  // the one that removes it (a change of one row by a whole key): while
  // noting is on, an exact search that reached its entry records its path
  // here, and the next Delete of that index takes it in place of a descent
  // when every page of it still leads to the entry (checked as a Delete's
  // own kept path is). Turning noting off forgets the path.
  void SetNoteFoundPaths(bool Value) {
    FNoteFoundPaths = Value;
    FFoundPathIndex = -1;
  }
  bool NotesFoundPaths() const { return FNoteFoundPaths; }
  // The path noted for index Index from now on, to be filled by the caller
  // (the steps' room is kept from path to path). The tree stamp is taken
  // with it.
  std::vector<TZQBIndexPathStep>& NoteFoundPath(int32_t Index) {
    FFoundPath.clear();
    FFoundPathIndex = Index;
    FFoundPathStamp = FTreeStamp;
    return FFoundPath;
  }
  // The noted path of index Index, once (False when there is none): it
  // changes places with Path. Unchanged: no tree of the file changed since
  // the path was noted (the tree stamp stayed), so every page of it still
  // holds what the search read, each entry where the search found it.
  bool TakeFoundPath(int32_t Index, std::vector<TZQBIndexPathStep>& Path, bool& Unchanged) {
    Unchanged = false;
    if (FFoundPathIndex != Index || Index < 0) return false;
    FFoundPathIndex = -1;
    Unchanged = FFoundPathStamp == FTreeStamp;
    Path.swap(FFoundPath);
    return true;
  }
  int32_t InternalPages() const { return Header().InternalPages; }
  void SetInternalPages(int32_t Value);
  int32_t InternalKeys() const { return Header().InternalKeys; }
  void SetInternalKeys(int32_t Value);
  int32_t ExternalPages() const { return Header().ExternalPages; }
  int32_t ExternalKeys() const { return Header().ExternalKeys; }
  // InternalKeys div InternalPages (0 below one page); the same for the
  // external counters.
  int32_t AverageInternalKeys() const;
  int32_t AverageExternalKeys() const;
  void IncInternalPages();
  void DecInternalPages();
  void IncInternalKeys(int32_t IncrementBy = 1);
  void DecInternalKeys(int32_t DecrementBy = 1);
  void IncExternalKeys(int32_t IncrementBy = 1);
  void DecExternalKeys(int32_t DecrementBy = 1);
  // 601 when the active index's header cannot describe its tree: a root
  // outside the file, a negative counter, more pages than the file holds,
  // or entries counted without a root. A counter step that would leave the
  // counter's range is the same error (a damaged counter never wraps).
  void CheckActiveHeader();

  // ---- Overrides of the base ---------------------------------------------------------
  std::u16string GetDefaultFileExtension() override;
  // 8192; 1024 for a system table.
  int32_t GetAvailableHeaderSize() override;
  // 54 + 20 x indexes, rounded up to a multiple of 8.
  int32_t GetActualHeaderSize() override;
  // The base; one zero header per index of the table.
  void InitializeHeader() override;
  void LoadHeader() override;
  void SaveHeader(bool IncUpdateCounter) override;
  void CopyHeaderFields(std::vector<int32_t>& Fields) override;
  void RestoreHeaderFields(const std::vector<int32_t>& Fields) override;
  std::u16string GetBufferName() override;  // "index page"
  std::unique_ptr<TZQBTableFileBuffer> CreateBuffer() override;
  // A page not zeroed: the read replaces its bytes.
  std::unique_ptr<TZQBTableFileBuffer> CreateBufferToRead() override;
  // Max(MaxIndexBufferSize div page size, 8).
  int32_t CalculateMaxBufferCount() override;
  int32_t CalculateMaxReadAheadBufferCount() override;  // 8
  int32_t GetBufferSize() override;
  int32_t GetBufferStreamSize() override;
  // The page size is checked against every index before the file is made
  // or opened.
  void CreateAndOpen() override;
  void Open() override;
  // The base checks, then each index's RootNumber.
  bool VerifyFile(bool& FoundErrors, bool RepairErrors) override;
  // Free list and every tree: pointers, key order against the parents, row
  // numbers, counters. Tree errors mark every index for rebuilding (and, on
  // repair, empty the file).
  bool VerifyBuffers(bool& FoundErrors, bool RepairErrors) override;

  // ---- Pages of the active index ---------------------------------------------------
  // A page object outside the cache (a navigator's private page).
  virtual std::unique_ptr<TZQBIndexPage> CreateNewPage();
  // The base's retrieval without read-ahead. The first form serves writers
  // and verification; the second returns nullptr with FoundChanges when
  // another session changed the file. A page whose header cannot be true
  // is given back and refused with 601.
  virtual TZQBIndexPage* GetPage(int32_t PageNumber);
  virtual TZQBIndexPage* GetPage(int32_t PageNumber, bool& FoundChanges);
  // The free-list head or a new page at the end, initialised with
  // NewPageType and counted (type 1: InternalPages, 2 and 3: ExternalPages).
  virtual TZQBIndexPage* GetNextFreePage(int32_t NewPageType);
  // Uncounts the page and pushes it on the free list (the caller still
  // gives it back with PutPage).
  virtual void SetNextFreePage(TZQBIndexPage* FreePage);
  virtual void PutPage(TZQBIndexPage* Page);
  // Up to Count pages off the free list, in list order, for a bulk build
  // that writes over them (zqbindexbuild.h); the list's head moves past them.
  // A link outside the file, or one that loops, is 601.
  std::vector<int32_t> TakeFreePages(int32_t Count);
  // 601 "Invalid next free index page pointer (n)" when the free list's
  // head lies outside the file or its link leaves the file or names the
  // head itself, or when the list names a page while no page of the file
  // is free (FreePageRoom 0), so that a write refuses the list before it
  // changes anything rather than at the page it takes. A head found sound
  // is not read again until the head moves or the header is loaded again
  // (another session's change, a rollback): only the engine's own writes
  // change a free page's link meanwhile, and they link pages of the list.
  void CheckFreeListHead();
  // The pages of the file that no tree holds: the most pages the free list
  // can name (its walk bound). A tree holds the pages its header counts
  // (types 1 to 3) and, when it has two leaves or more, its root of type
  // 0, which the counters leave out. A page taken from the list while the
  // room is 0 would be a page of a tree: GetNextFreePage and TakeFreePages
  // refuse it (601) before it is read or changed, whatever its place in
  // the list. A new root is taken after the page it grows from counts as
  // what it becomes, so the count is one page high just then: its take
  // allows for it (Growing).
  int32_t FreePageRoom(bool Growing = false) const;
  // The active index's header fields at once (a bulk-built tree).
  void AssignTreeCounters(const TZQBIndexHeader& Value);

  // ---- Whole-index operations (each makes its index active) --------------------
  // Sizes the header list to the table's index count (the new index is the
  // last), zeroes its header and flushes the file.
  void CreateIndex(int32_t IndexNumberToCreate);
  // Frees every page of the index, zeroes its header and flushes; the table
  // manager rebuilds it. A cancel through the progress is ignored.
  void AlterIndex(int32_t IndexNumberToAlter);
  // Frees every page of the index and removes its header (later headers
  // move down), flushes and makes index 0 active. False when the user
  // cancelled: the write is then abandoned (AbortWrite).
  bool DropIndex(int32_t IndexNumberToDrop);
  // Sum of TotalPageSize, and of (page size - TotalPageSize), over the
  // index's pages; 0 without a root.
  int64_t CalculateSpace(int32_t IndexNumberToCalculate);
  int64_t CalculateSlackSpace(int32_t IndexNumberToCalculate);
  // Pages of type 1 found by walking the tree.
  int32_t CalculateInternalPages(int32_t IndexNumberToCalculate);
  // Bytes to read for Value entries of the active index: one page when the
  // average is 0 or at least Value, else ceil(Value / average) pages.
  int64_t GetCostForCount(int32_t Value);
  // The text dump of the index's tree; empty without a root.
  std::u16string DumpIndex(int32_t IndexNumberToDump, bool RowIDs);
  // Pages that a free walk left alone because another holder used them
  // (they are unreachable until the file is rebuilt).
  int32_t OrphanedPages() const { return FOrphanedPages; }

  // 100 "There is an error in the metadata for the index I in the table T
  // (The index page size is below the required of N)" when the page size
  // cannot hold four entries of an index, or (… above the maximum of N)
  // when its key or row counts would not fit 16 bits.
  void CheckPageSize();

 protected:
  const TZQBIndexHeader& Header() const;
  TZQBIndexHeader& MutableHeader();
  // Recursive free walk; False when the user cancelled.
  bool FreeIndexPages(int32_t PageNumber, int32_t TotalKeys, int32_t& KeysFreed);
  void DumpPage(int32_t PageNumber, bool Recursive, bool RowIDs, std::u16string& Text);
  // Depth-first visit of every page of the active index's tree.
  void WalkPages(int32_t PageNumber, int32_t Depth,
                 const std::function<void(TZQBIndexPage*)>& Visit);
  bool VerifyPage(bool& IndexErrors, bool RepairErrors, TZQBBitmap& Visited, TZQBBitmap& Rows,
                  int32_t PageNumber, TZQBIndexKey* ParentKey, int32_t Total,
                  TZQBIndexHeader& Counters);
  // The index header list sized to the table's index count.
  void SizeHeaders();
  // Counter + Step, 601 naming the counter when it would leave 0 ..
  // 2147483647; marks the header modified.
  void StepHeaderCounter(int32_t& Counter, int64_t Step, const char16_t* What);
  std::u16string ActiveIndexName();

  TZQBIndexFileOwner* FIndexOwner;
  int32_t FIndexNumber = 0;
  TZQBIndexHeaders FIndexHeaders;
  int32_t FOrphanedPages = 0;
  // The head CheckFreeListHead found sound (0: none yet).
  int32_t FCheckedFreeHead = 0;
  // Stands for the header of an index number without one.
  TZQBIndexHeader FNoHeader;
  uint64_t FTreeStamp = 0;
  // IndexTreeStamp: each index's last own change, the file's last change
  // of all of them; one entry per index header.
  std::vector<uint64_t> FIndexTreeStamps;
  uint64_t FFileTreeStamp = 0;
  bool FNoteFoundPaths = false;
  int32_t FFoundPathIndex = -1;
  uint64_t FFoundPathStamp = 0;
  std::vector<TZQBIndexPathStep> FFoundPath;
};
