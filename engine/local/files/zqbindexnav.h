// Index navigator: walks one index of an open table in key order and is the
// only writer of its B+-tree. Between calls it holds its position in a
// private copy of the current leaf (Page) and a key on it (Key); during a
// call it holds the pages of one root-to-leaf path in its level stack and
// gives every one of them back before it returns, also on an exception
// (ReleaseLevels). Reads take pages with the file's change detection: when
// another session changed the index file they stop, forget the pages the
// detection dropped and report FoundChanges, and the caller repositions.
// Writes (zqbindexmaint.cpp) run under the table's write lock and take pages
// without it. See README, Index navigator and Index tree maintenance.
//
// The leaf chain is walked as far as the file can hold it: a leaf that
// links to itself, more leaf crossings in one direction than the file has
// pages (a loop), or a neighbour beyond the file once the position was
// found again from the root, is 601 with the table's corrupt error.
//
// Level stack during an operation:
//
//   level 0           the root (RootNumber of the index)
//   level 1 .. n - 1  pages with children, each the child named by the
//                     parent level's key (a separator)
//   level n           a leaf (page type 2, or 3 when the root is the leaf)
//
// Scratch levels: NavigateLevel (the neighbouring leaf of Next and Prior),
// RootLevel (a new or promoted root), SplitLevel (the new page of a split),
// MergeLevel (the left neighbour of a merge).
//
// Used by one session thread. The manager's active index is shared by every
// navigator of the table, so each operation makes its own index active first.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/values/zqbnavigator.h"

// One level of a path through an index tree, root first: the page and the
// entry (key and row index) taken on it.
struct TZQBIndexPathStep {
  int32_t Page;
  int32_t KeyIndex;
  int32_t RowIndex;
};

class TZQBContainedIndexKeyValues;
class TZQBIndexDefinition;
class TZQBIndexKey;
class TZQBIndexManager;
class TZQBIndexPage;
struct TZQBIndexNumberSearch;
class TZQBKeyValues;
class TZQBValues;

// One level of the stack: a page taken from the cache (or none) and a key on
// it.
class TZQBIndexLevel {
 public:
  TZQBIndexLevel(int32_t CharacterSetToUse, TZQBIndexDefinition* OwnerIndex);
  ~TZQBIndexLevel();
  TZQBIndexLevel(const TZQBIndexLevel&) = delete;
  TZQBIndexLevel& operator=(const TZQBIndexLevel&) = delete;

  TZQBIndexPage* Page() const { return FPage; }
  // Stores the page and points the key at it, on its first entry when the
  // page is not nullptr.
  void SetPage(TZQBIndexPage* Value);
  // SetPage of a page that is not nullptr, the key on the entry KeyIndex
  // (the first when the page has no such entry).
  void SetPageAt(TZQBIndexPage* Value, int32_t KeyIndex);
  // Stores a page that is not nullptr for a search of it: the key is not
  // placed (TZQBIndexKey::SetIndexPageUnplaced), the search places it.
  void SetPageToSearch(TZQBIndexPage* Value);
  TZQBIndexKey* Key() const { return FKey.get(); }

 private:
  TZQBIndexPage* FPage = nullptr;  // cached, within one operation
  std::unique_ptr<TZQBIndexKey> FKey;
};

// A part of a navigator made at its first use: most navigators of a read
// never split, merge or resynchronise, so their scratch keys and levels are
// not built for them.
template <typename T>
class TZQBIndexNavigatorPart {
 public:
  void Reset(int32_t CharacterSetToUse, TZQBIndexDefinition* OwnerIndex) {
    FPart.reset();
    FCharacterSet = CharacterSetToUse;
    FOwnerIndex = OwnerIndex;
  }
  T* Get() {
    if (!FPart) FPart = std::make_unique<T>(FCharacterSet, FOwnerIndex);
    return FPart.get();
  }
  T* operator->() { return Get(); }
  // The part when it was made, else nullptr.
  T* Made() const { return FPart.get(); }

 private:
  std::unique_ptr<T> FPart;
  int32_t FCharacterSet = 0;
  TZQBIndexDefinition* FOwnerIndex = nullptr;
};

class TZQBIndexNavigator : public TZQBNavigator {
 public:
  // Makes Number the manager's active index; one level, the private page
  // (initialised) and Key on it. The read-ahead key and the scratch keys and
  // levels are made at their first use.
  TZQBIndexNavigator(TZQBIndexManager* Owner, int32_t Number);
  ~TZQBIndexNavigator() override;

  TZQBIndexManager* IndexManager() const { return FIndexManager; }
  int32_t IndexNumber() const { return FIndexNumber; }
  // Aims the navigator at another index of the same file: the keys, levels
  // and private page are made again for it and the position is cleared.
  void SetIndexNumber(int32_t Value);
  // Gives the navigator its index's new number after an earlier index of the
  // file was dropped: it goes on walking the same index, with its keys and
  // pages as they are.
  void RenumberIndex(int32_t Value) { FIndexNumber = Value; }
  // The private page (a copy of the current leaf) and the position on it.
  TZQBIndexPage* Page() const { return FPage.get(); }
  // Copies Value, or, given nullptr, initialises the private page and moves
  // Key to its first entry.
  void SetPage(TZQBIndexPage* Value);
  TZQBIndexKey* Key() const { return FKey.get(); }
  // Levels of the stack: it grows to the deepest descent and never shrinks.
  int32_t NumLevels() const { return FNumLevels; }
  // Back to the state of a navigator just made for its index, keeping what
  // it allocated (private page, keys, levels): the index is made active, the
  // position, the step bounds and the kept insert and delete paths go. Only
  // between operations, when no level holds a page (an operation gives its
  // levels' pages back before it returns).
  void Recycle();

  // ---- Overrides of the navigator ---------------------------------------------
  int32_t GetRowCount() override;  // ExternalKeys of the index
  void ResetPosition() override;
  // Rejects keys outside the range or the restricting key (see the cpp).
  bool IsRowValid(int32_t RowNumber, int32_t Direction, bool& OutOfRange) override;
  int32_t GetRowNumber() override;  // Number at Key; 0 without keys
  // The run of consecutive row numbers from Key in Direction (1 when there
  // is no key or Direction is 0).
  int32_t GetReadAhead(int32_t StartingRowNumber, int32_t Direction,
                       int32_t MaxReadAhead) override;
  // 0 when an entry matching SearchValues (with PartialLength and
  // CaseInsensitive) was reached; values before the range run First (-1),
  // after it Last (1).
  int32_t Search(TZQBValues* SearchValues, int32_t PartialLength, bool CaseInsensitive,
                 bool& FoundChanges) override;
  // The row number of the entry of exactly SearchValues (the whole key, no
  // partial length, compared under the index's collations), 0 when there
  // is none, the navigator left as ResetPosition leaves it: Search,
  // GetRowNumber and ResetPosition in one, for a search whose position
  // serves only its row number. The leaf is read in the cache where the
  // descent found it and not copied to the private page. For a navigator
  // whose caller makes sure that no row filter applies (a range or a
  // restricted key is searched as Search does). 0 with FoundChanges when
  // another session changed the files.
  int32_t FindRowNumber(TZQBValues* SearchValues, bool& FoundChanges);
  // An index navigator cannot position by row number: always False.
  bool GotoNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) override;
  void GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) override;
  bool First(bool& FoundChanges) override;
  bool Next(bool& FoundChanges) override;
  // The next entry of the current leaf (the next row of the key or the next
  // key), stepped in the navigator's copy of the leaf without a range, a
  // restricted key, a header check or a validation: for a walk that takes
  // every entry as it comes, whose caller makes sure that nothing filters.
  // False on the leaf's last entry (nothing moved: Next goes on from there).
  bool StepInLeaf();
  bool Prior(bool& FoundChanges) override;
  bool Last(bool& FoundChanges) override;

  // ---- Range operations (the cursor's filtering navigator overrides them) -----
  // A plain navigator answers that no range applies.
  virtual bool GetRangeInEffect();
  virtual TZQBValues* GetRangeStartValues();
  virtual TZQBValues* GetRangeEndValues();
  // -1 before the range start, 1 after the range end, 0 inside.
  virtual int32_t CompareRange(TZQBValues* Values);
  // One end only: 1 after the range end (CompareRangeEnd), -1 before its
  // start (CompareRangeStart), else 0. A step away from an entry known to
  // lie inside the range can only cross the end it moves towards.
  virtual int32_t CompareRangeEnd(TZQBValues* Values);
  virtual int32_t CompareRangeStart(TZQBValues* Values);
  // The range in force is known to begin at the index's first entry: First
  // takes that entry without searching the range's start key (the position
  // is validated against the range as any other).
  virtual bool RangeStartsAtFirstEntry() { return false; }
  // Moves on whenever the range in force may have changed; 0 while no range
  // applies. A plain navigator has none.
  virtual uint64_t RangeMark() { return 0; }
  virtual bool GetRestrictedKey();
  virtual int32_t CompareRestrictedKey(TZQBValues* Values);

  // ---- Positioning by exact key and bookmarks ----------------------------------
  // Positions on the exact entry (key columns and RowID of NewKeyValues), or
  // on the first entry after it; 0 when that entry has the key's columns.
  int32_t GotoKey(TZQBKeyValues* NewKeyValues, bool& FoundChanges);
  // After GotoKey to a bookmark: restores the bookmark's BOF and EOF.
  void RestoreBOFAndEOF(bool BookmarkBOF, bool BookmarkEOF, bool& FoundChanges);

  // ---- Estimates for the optimizer (0 for an empty index) ----------------------
  // Entries before the first entry matching the values.
  int32_t GetRowCountEstimate(TZQBValues* SearchValues, int32_t PartialLength,
                              bool CaseInsensitive, bool& FoundChanges);
  // Entries up to and including the last entry matching the values.
  int32_t GetNextRowCountEstimate(TZQBValues* SearchValues, int32_t PartialLength,
                                  bool CaseInsensitive, bool& FoundChanges);
  // Entries in the index.
  int32_t GetLastRowCountEstimate(bool& FoundChanges);

  // ---- Tree maintenance (zqbindexmaint.cpp) -------------------------------------
  // Adds the entry: key values and RowID of NewValues, row number NewNumber.
  virtual void Insert(TZQBKeyValues* NewValues, int32_t NewNumber);
  // Only makes the index active (a changed key is a Delete and an Insert).
  virtual void Update(TZQBKeyValues* ExistingValues, int32_t ExistingNumber);
  // Removes the entry with the key values and RowID of ExistingValues; a
  // missing entry raises 601 "The index I is missing a required key"
  // (a text index: nothing happens).
  virtual void Delete(TZQBKeyValues* ExistingValues, int32_t ExistingNumber);
  // Whether the exact entry exists in a leaf with row number ExistingNumber.
  bool Verify(TZQBKeyValues* ExistingValues, int32_t ExistingNumber);
  // The descent an insert of NewValues makes in an index of unique keys,
  // read with change detection and without inserting: 0 when an equal key
  // is in the tree (FoundChanges: the caller refreshes and repeats). The
  // position it found serves the next InsertAtProbe while no tree of the
  // file changed since (TZQBIndexManager::TreeStamp).
  int32_t ProbeInsert(TZQBKeyValues* NewValues, bool& FoundChanges);
  // A probe that found no equal key keeps its levels (the pages of its
  // path stay taken) for the InsertAtProbe that follows: the insert starts
  // where the probe's descent ended. Any other operation of the navigator
  // gives them back first; so does ReleaseProbe, which the caller runs when
  // the insert does not follow (the row failed between the two).
  // Insert of the values ProbeInsert was given, at the position it found;
  // an Insert that descends again when the position is no longer good.
  void InsertAtProbe(TZQBKeyValues* NewValues, int32_t NewNumber);
  void ReleaseProbe();
  // Removals in a run (a walk that deletes rows one after the other, with
  // nothing else changing the file between them): while on, a Delete that
  // leaves the tree's pages in place keeps its levels taken, and the next
  // Delete whose entry stands where the last one was taken out removes it
  // on the same leaf without positioning again. A removal of a leaf's first
  // entry leaves the separators above as they are until the run's removals
  // move off the leaf's first entry: then the leaf's first entry becomes
  // its separator once, as each removal would have left it. Any other
  // operation of the navigator, and SetDeleteRun(false), first give the
  // levels back with the separators put in place; AbortDeleteRun gives
  // them back as they are (the statement that made them is taken back).
  void SetDeleteRun(bool Value);
  void AbortDeleteRun() noexcept;
  bool DeleteRun() const { return FDeleteRun; }
  // Whether the last Delete left its levels taken for the next one.
  bool DeleteLevelsHeld() const { return FDeleteHeld; }

 protected:
  // How each level of a descent is searched.
  enum class TDescent {
    Search,           // Search / SearchPartial (values, partial, case flag)
    SearchNext,       // SearchNext / SearchNextPartial (upper estimates)
    Key,              // SearchKey (exact entry)
    InsertKey,        // SearchKey above the leaf, SearchKeyForInsert at a
                      // leaf of keys that repeat (the new entry's place)
    RangeStart,       // SearchRangeStartKey(GetRangeStartValues)
    RangeEnd,         // SearchRangeEndKey(GetRangeEndValues)
    FirstEntry,       // the key's First
    LastEntry,        // the key's Last
    LastKey           // SearchLast
  };

  // Releases the levels on every way out of an operation, with the
  // operation's FoundChanges (writers: False).
  class TLevelsRelease {
   public:
    TLevelsRelease(TZQBIndexNavigator* Navigator, const bool& FoundChanges)
        : FNavigator(Navigator), FFoundChanges(FoundChanges) {}
    ~TLevelsRelease() {
      if (FNavigator) FNavigator->ReleaseLevels(FFoundChanges);
    }
    // The levels stay taken (a probe's path kept for its insert).
    void Keep() { FNavigator = nullptr; }
    TLevelsRelease(const TLevelsRelease&) = delete;
    TLevelsRelease& operator=(const TLevelsRelease&) = delete;

   private:
    TZQBIndexNavigator* FNavigator;
    const bool& FFoundChanges;
  };

  TZQBIndexLevel* Level(int32_t Index) const { return FLevels[static_cast<size_t>(Index)].get(); }
  TZQBIndexLevel* CurrentLevel() const { return Level(FLevel); }
  void PushLevel();
  void PopLevel() { --FLevel; }
  // Gives back every page the levels hold, deepest first; after changes
  // that emptied the cache the pages are forgotten instead.
  void ReleaseLevels(bool AfterChanges);
  // ValidatePosition after a move that made its index active and checked
  // its header (ActivateCheckedIndex) at its start, whose reads found no
  // change since (a change found ends the move before): the validation's
  // first row count takes the header's count without checking it again.
  void ValidateCheckedPosition(int32_t Direction, bool& FoundChanges);
  // Makes the navigator's index the manager's active index.
  void ActivateIndex();
  // The same, then the active index's header counters are checked (601 for
  // a root outside the file, a negative counter, or entries without a root).
  void ActivateCheckedIndex();
  // A page of the index: with change detection for readers (nullptr and
  // FoundChanges on a change), without it for writers.
  TZQBIndexPage* TakePage(int32_t PageNumber, bool Detect, bool& FoundChanges);
  // Descends from the root to a leaf, searching each level as Kind says,
  // and leaves FLevel on the leaf. Result: the leaf search's result (the
  // moves: 0). Estimate, when given, accumulates c := c + c x A + p per
  // level. False on changes (the levels are then released).
  bool Descend(TDescent Kind, TZQBValues* Values, int32_t PartialLength, bool CaseInsensitive,
               bool Detect, bool& FoundChanges, int32_t& Result, int64_t* Estimate);
  int32_t SearchLevelPage(TDescent Kind, TZQBIndexPage* Page, TZQBIndexKey* LevelKey,
                          TZQBValues* Values, int32_t PartialLength, bool CaseInsensitive,
                          const TZQBIndexNumberSearch* Number = nullptr);
  // Steps the leaf level one entry on (into the next leaf from the last
  // entry) and compares the key with the values.
  int32_t MoveNextAndCompare(TZQBValues* Values, int32_t PartialLength, bool CaseInsensitive,
                             bool& FoundChanges);
  // (last row index - current row index) of the leaf key, plus 1 when a
  // following entry exists (the level moves to it).
  int32_t SkipKeyRows(bool& FoundChanges);
  // Moves the leaf level to the first entry of the next leaf, giving its
  // page back. False on changes (the levels are released).
  bool StepToNextLeaf(TZQBIndexLevel* Level, bool& FoundChanges);
  // A read's descent that took the last entry of Leaf's parent: the leaf
  // after Leaf must not start below the separator that follows the entry
  // taken at BoundLevel (601 naming the page below BoundLevel). False with
  // FoundChanges when another session changed the files.
  bool CheckFollowingSubtree(int32_t BoundLevel, TZQBIndexPage* Leaf, bool& FoundChanges);
  // Search and GotoKey: positions on the values' entry (Search: or the
  // first after it) within the range; the comparison of the key found.
  int32_t SeekKey(TDescent Kind, TZQBValues* Values, int32_t PartialLength, bool CaseInsensitive,
                  bool& FoundChanges);
  // The private page := a copy of the leaf level's page, Key at its key.
  void SettleOnLeaf();
  // Empty index: private page initialised, BOF and EOF set.
  void SetEmpty();
  // The comparison of Key with the values after a settled search.
  int32_t CompareKeyWith(TZQBValues* Values, int32_t PartialLength, bool CaseInsensitive);
  int32_t RowCountEstimate(TDescent Kind, TZQBValues* SearchValues, int32_t PartialLength,
                           bool CaseInsensitive, bool& FoundChanges);
  // Makes keys, levels and private page for the current index.
  void CreateStructures();
  // Whether Neighbour, taken as the leaf after (Forward) or before the
  // private page, still links back to it: a writer of this session may have
  // split, merged or freed the leaves since the private copy was made.
  bool LinksBack(TZQBIndexPage* Neighbour, bool Forward);
  // Repositions on the private page's current entry, or on the first entry
  // after it when it is gone, from a fresh descent. False on changes.
  // Exact: the entry itself was found.
  bool Resynchronize(bool& Exact, bool& FoundChanges);

  // ---- Tree maintenance helpers (zqbindexmaint.cpp) -----------------------------
  // Splits overflowed pages and replaces separators from FLevel upwards.
  // KeyPlaced: FLevel's key stands on its entry with its offsets current
  // (a removal just placed it), so it is not placed again.
  void PropagateUp(bool KeyPlaced = false);
  // Inserts into the parent level the separator of Child: the key values and
  // RowID of its first entry (ChildKey is moved there), with its number.
  void InsertSeparator(TZQBIndexPage* Child, TZQBIndexKey* ChildKey);
  // Counts one crossing from the private page to leaf Number in Direction:
  // a link to the page itself, or more crossings than the file has pages
  // (a loop in the chain), raises 601 "Recursive next (prior) index page
  // pointer (n)".
  void CountLeafStep(int32_t Direction, int32_t Number);
  // Counts one entry returned by Next or Prior in Direction: a sound index
  // walked one way returns each entry once, and no file holds more entries
  // than half its bytes; more (a loop the leaf links alone do not show, through
  // repositioning on damaged pages) raises the same 601 as a looping chain.
  void CountEntryStep(int32_t Direction);
  void ResetLeafSteps() {
    FLeafSteps = 0;
    FEntrySteps = 0;
  }
  // Sets PriorNumber of leaf Number (no leaf: nothing).
  void SetLeafPriorNumber(int32_t Number, int32_t PriorNumber);
  // 601 "The index I is missing a required key".
  void RaiseMissingKeyError();

  TZQBIndexManager* FIndexManager;  // not owned
  int32_t FIndexNumber;
  int32_t FCharacterSet;
  std::unique_ptr<TZQBIndexPage> FPage;
  std::unique_ptr<TZQBIndexKey> FKey;
  TZQBIndexNavigatorPart<TZQBIndexKey> FReadAheadKey;
  // A separator of a page of the level stack (CheckFollowingSubtree).
  TZQBIndexNavigatorPart<TZQBIndexKey> FBoundKey;
  // A detached copy of the current entry for Resynchronize.
  TZQBIndexNavigatorPart<TZQBContainedIndexKeyValues> FSyncValues;
  TZQBIndexNavigatorPart<TZQBIndexLevel> FNavigateLevel;
  TZQBIndexNavigatorPart<TZQBIndexLevel> FRootLevel;
  TZQBIndexNavigatorPart<TZQBIndexLevel> FSplitLevel;
  TZQBIndexNavigatorPart<TZQBIndexLevel> FMergeLevel;
  int32_t FLevel = 0;
  int32_t FNumLevels = 0;
  // Resynchronize is running (a nested move does not start another) and the
  // comparison it settled with (-1: before the old entry, else on or after).
  bool FResynchronizing = false;
  int32_t FSyncResult = 0;
  // While a move validates its new position: the key was just compared
  // with the range and the restricted key and lies inside both, so the
  // first IsRowValid of that position need not compare them again.
  bool FKeyInBounds = false;
  // Within ValidateCheckedPosition, until the first GetRowCount.
  bool FHeaderChecked = false;
  // The last entry found inside the range: its page, key and row index,
  // good while the tree stamp and the range mark stay as they were then.
  struct TInRangeEntry {
    uint64_t Stamp = 0;
    uint64_t Range = 0;
    int32_t Page = 0;
    int32_t KeyIndex = -1;
    int32_t RowIndex = -1;
  };
  TInRangeEntry FInRange;
  // Records the current entry as inside the range (Mark: RangeMark()).
  void NoteInRange(uint64_t Mark);
  // Whether the current entry is the one last found inside the range.
  bool CurrentInRange();
  // Leaves crossed in one direction since the last positioning (First,
  // Last, Search, GotoKey) or change of direction, and the bound they must
  // stay within: the pages the file holds, read again when it is passed.
  int32_t FLeafSteps = 0;
  int32_t FLeafStepDirection = 0;
  int32_t FLeafStepLimit = 0;
  int64_t FEntrySteps = 0;
  int32_t FEntryStepDirection = 0;
  int64_t FEntryStepLimit = 0;
  std::vector<std::unique_ptr<TZQBIndexLevel>> FLevels;
  // What ProbeInsert found: each level's page and entry, root first, and
  // the leaf search's result, good for the insert while the tree stamp stays
  // FProbeStamp; also the path the next probe checks page by page before it
  // serves in place of a descent (FInsertPathKept).
  struct TProbeLevel {
    int32_t Page;
    int32_t KeyIndex;
    int32_t RowIndex;
  };
  std::vector<TProbeLevel> FProbeLevels;
  uint64_t FProbeStamp = 0;
  int32_t FProbeResult = 0;
  bool FProbed = false;
  // The levels are the last probe's, still taken (ProbeInsert).
  bool FProbeHeld = false;
  // Takes the levels ProbeInsert found; false (nothing held) when they are
  // no longer the tree's.
  bool TakeProbedLevels(TZQBKeyValues* NewValues);
  // FProbeLevels serve the next probe as its path.
  bool FInsertPathKept = false;
  // Takes the last probe's path when NewValues fall inside its leaf: between
  // the leaf's first and last keys, or past the last key of the tree's last
  // leaf reached by the last entries from the root. The leaf level is left
  // on the leaf search's entry, its result in Result. False when the path
  // is stale or the values lie elsewhere (FoundChanges: a page read showed
  // another session's changes); nothing is held then.
  bool TakeInsertPath(TZQBKeyValues* NewValues, bool& FoundChanges, int32_t& Result);
  // The path of the last Delete, root first, with the leaf positioned on the
  // entry after the one removed; kept only when that delete left the tree's
  // pages in place, and checked page by page before it serves again.
  std::vector<TZQBIndexPathStep> FDeletePath;
  bool FDeletePathKept = false;
  // Removals in a run (SetDeleteRun): the levels 0..FHeldLeafLevel still
  // taken from the last Delete while no tree of the file changed since
  // (FHeldStamp), and whether the leaf's first entry went since its
  // separator was last put in place.
  bool FDeleteRun = false;
  bool FDeleteHeld = false;
  bool FSeparatorPending = false;
  int32_t FHeldLeafLevel = 0;
  uint64_t FHeldStamp = 0;
  // The last Delete's levels kept for the next one when every level holds
  // its page on the entry leading to the page below and the leaf's keys are
  // unique; true when they stay taken.
  bool HoldDeleteLevels(int32_t LeafLevel);
  // The removal of ExistingValues' entry on the held leaf, where the last
  // one was taken out; false (nothing changed, the levels still held) when
  // the entry is not there, a tree of the file changed since, or the leaf
  // would fall short of its minimum.
  bool DeleteOnHeldLeaf(TZQBKeyValues* ExistingValues, int32_t ExistingNumber);
  // Gives the held levels back, with the pending separators put in place
  // first when Apply.
  void ReleaseHeldDelete(bool Apply);
  // Takes the last Delete's path when ExistingValues' entry is in its leaf
  // (row number ExistingNumber) and leaves the leaf level on that entry;
  // false (nothing held) when the path is stale or the entry lies elsewhere.
  bool TakeDeletePath(TZQBKeyValues* ExistingValues, int32_t ExistingNumber);
  // Records the levels 0..FLevel as FDeletePath.
  void RecordDeletePath();
  // Records the levels 0..FLevel with the index manager as the path a
  // search found (TZQBIndexManager::NoteFoundPath).
  void NoteFoundPath();
  // TakeDeletePath of the path the index manager noted for this index; of
  // a path noted with no tree changed since, only its leaf (LeafOnly: the
  // levels above hold no page, TakeUpperLevels takes them).
  bool TakeFoundPath(TZQBKeyValues* ExistingValues, int32_t ExistingNumber, bool& LeafOnly);
  // The leaf of FDeletePath, a path no change has touched since it was
  // found, on the entry of ExistingValues' row ExistingNumber: FLevel on
  // the leaf, the levels above without pages. False (nothing held) when
  // the entry is not where the search found its key.
  bool TakeUnchangedLeaf(TZQBKeyValues* ExistingValues, int32_t ExistingNumber);
  // The pages of FDeletePath above the leaf level, each key on its step's
  // entry (601 when one no longer leads to the next).
  void TakeUpperLevels();
};
