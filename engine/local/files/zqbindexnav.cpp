// Index navigator: level stack, descent, positioning, moves and estimates.
// The writing half is zqbindexmaint.cpp. See zqbindexnav.h.
#include "engine/local/files/zqbindexnav.h"

#include <algorithm>
#include <initializer_list>
#include <limits>

#include "engine/foundation/zqbcommon.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/files/zqbindexfile.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbindexpage.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/values/zqbvaluelist.h"

namespace {

// Deeper than any tree of this file can grow: a descent that goes on meets a
// cycle of damaged pages.
constexpr int32_t MaxTreeDepth = 64;
// Collation flag bits 20 to 23 (case, accent, kana and width).
constexpr int32_t CollationFlagBits = 0x00F00000;

int32_t Sign(int32_t Value) { return Value < 0 ? -1 : (Value > 0 ? 1 : 0); }

int32_t ClampCount(int64_t Value) {
  return int32_t(std::clamp<int64_t>(Value, 0, std::numeric_limits<int32_t>::max()));
}

}  // namespace

// ---- Level ------------------------------------------------------------------------

TZQBIndexLevel::TZQBIndexLevel(int32_t CharacterSetToUse, TZQBIndexDefinition* OwnerIndex)
    : FKey(std::make_unique<TZQBIndexKey>(CharacterSetToUse, OwnerIndex)) {}

TZQBIndexLevel::~TZQBIndexLevel() = default;

void TZQBIndexLevel::SetPage(TZQBIndexPage* Value) {
  // A level already off every page (its key's values unbound) stays so:
  // every execution's navigator reset clears levels that hold nothing.
  if (!Value && !FPage && FKey->IndexPage() == nullptr) return;
  FPage = Value;
  if (Value)
    FKey->SetIndexPageFirst(Value);
  else
    FKey->SetIndexPage(nullptr);
}

void TZQBIndexLevel::SetPageToSearch(TZQBIndexPage* Value) {
  FPage = Value;
  FKey->SetIndexPageUnplaced(Value);
}

void TZQBIndexLevel::SetPageAt(TZQBIndexPage* Value, int32_t KeyIndex) {
  FPage = Value;
  FKey->SetIndexPageAt(Value, KeyIndex);
}

// ---- Construction -------------------------------------------------------------------

TZQBIndexNavigator::TZQBIndexNavigator(TZQBIndexManager* Owner, int32_t Number)
    : FIndexManager(Owner),
      FIndexNumber(Number),
      FCharacterSet(Owner->TableManager()->Settings().CharacterSet()) {
  CreateStructures();
}

TZQBIndexNavigator::~TZQBIndexNavigator() = default;

void TZQBIndexNavigator::CreateStructures() {
  ActivateIndex();
  TZQBIndexDefinition* index = FIndexManager->ActiveIndex();
  FLevels.clear();
  // The private copy of the current leaf: Assign copies the bytes in use of
  // every leaf it holds and nothing reads past them, so its bytes start
  // unzeroed.
  FPage = std::make_unique<TZQBIndexPage>(FIndexManager, false);
  FPage->Initialize();
  FKey = std::make_unique<TZQBIndexKey>(FCharacterSet, index);
  FKey->SetIndexPage(FPage.get());
  FKey->First();
  FReadAheadKey.Reset(FCharacterSet, index);
  FBoundKey.Reset(FCharacterSet, index);
  FSyncValues.Reset(FCharacterSet, index);
  FNavigateLevel.Reset(FCharacterSet, index);
  FRootLevel.Reset(FCharacterSet, index);
  FSplitLevel.Reset(FCharacterSet, index);
  FMergeLevel.Reset(FCharacterSet, index);
  FLevels.push_back(std::make_unique<TZQBIndexLevel>(FCharacterSet, index));
  FNumLevels = 1;
  FLevel = 0;
  FBOF = true;
  FEOF = true;
}

void TZQBIndexNavigator::Recycle() {
  ReleaseProbe();
  ReleaseHeldDelete(true);
  FDeleteRun = false;
  // The levels' pages were given back by the operations that took them:
  // only the pointers are forgotten, as the destructor does.
  for (auto& level : FLevels)
    if (level) level->SetPage(nullptr);
  for (TZQBIndexLevel* level :
       {FNavigateLevel.Made(), FRootLevel.Made(), FSplitLevel.Made(), FMergeLevel.Made()})
    if (level != nullptr) level->SetPage(nullptr);
  FLevel = 0;
  FResynchronizing = false;
  FSyncResult = 0;
  FLeafSteps = 0;
  FLeafStepDirection = 0;
  FLeafStepLimit = 0;
  FEntrySteps = 0;
  FEntryStepDirection = 0;
  FEntryStepLimit = 0;
  // The last probe's levels stay as the next probe's path (checked page by
  // page before they serve); no insert follows them.
  FProbeStamp = 0;
  FProbeResult = 0;
  FProbed = false;
  FDeletePath.clear();
  FDeletePathKept = false;
  FInRange = {};
  SetPage(nullptr);
  FBOF = true;
  FEOF = true;
}

void TZQBIndexNavigator::SetIndexNumber(int32_t Value) {
  ReleaseHeldDelete(true);
  FProbeHeld = false;
  ReleaseLevels(false);
  FIndexNumber = Value;
  CreateStructures();
}

void TZQBIndexNavigator::SetPage(TZQBIndexPage* Value) {
  if (Value) {
    FPage->Assign(Value);
  } else {
    ActivateIndex();
    FPage->Initialize();
  }
  FKey->SetIndexPage(FPage.get());
  FKey->First();
}

// ---- Level stack ----------------------------------------------------------------------

void TZQBIndexNavigator::ActivateIndex() {
  ReleaseProbe();
  ReleaseHeldDelete(true);
  FIndexManager->SetIndexNumber(FIndexNumber);
}

void TZQBIndexNavigator::ActivateCheckedIndex() {
  ReleaseProbe();
  ReleaseHeldDelete(true);
  FIndexManager->SetIndexNumber(FIndexNumber);
  FIndexManager->CheckActiveHeader();
}

void TZQBIndexNavigator::PushLevel() {
  ++FLevel;
  if (FLevel >= FNumLevels) {
    FLevels.push_back(
        std::make_unique<TZQBIndexLevel>(FCharacterSet, FKey->OwnerIndex()));
    ++FNumLevels;
  }
}

void TZQBIndexNavigator::ReleaseLevels(bool AfterChanges) {
  // The change detection empties the cache and frees its pages: those are
  // only forgotten.
  const bool forget = AfterChanges && FIndexManager->BufferCount() == 0;
  auto release = [&](TZQBIndexLevel* Level) {
    if (Level == nullptr) return;
    TZQBIndexPage* page = Level->Page();
    if (!page) return;
    Level->SetPage(nullptr);
    if (!forget) FIndexManager->PutPage(page);
  };
  for (int32_t i = FNumLevels - 1; i >= 0; --i) release(Level(i));
  release(FNavigateLevel.Made());
  release(FRootLevel.Made());
  release(FSplitLevel.Made());
  release(FMergeLevel.Made());
  FLevel = 0;
}

TZQBIndexPage* TZQBIndexNavigator::TakePage(int32_t PageNumber, bool Detect, bool& FoundChanges) {
  // The base would append a blank page for the next number: a pointer that
  // far names no page of a tree. A reader's header may be behind another
  // session's writes; for a writer the pointer is damaged.
  if (PageNumber < 1 || PageNumber >= FIndexManager->NextNumber()) {
    if (Detect && FIndexManager->TableManager()->CheckForChanges(false)) {
      FoundChanges = true;
      return nullptr;
    }
    FIndexManager->RaiseCorruptError(
        FormatMessageText(u"Invalid %s number specified for retrieval from cache",
                          {FIndexManager->BufferName()}));
  }
  if (!Detect) return FIndexManager->GetPage(PageNumber);
  // A read changes nothing: the statement's savepoint need not copy the page.
  const bool reads = FIndexManager->SavepointReads();
  FIndexManager->SetSavepointReads(true);
  TZQBIndexPage* page = nullptr;
  try {
    page = FIndexManager->GetPage(PageNumber, FoundChanges);
  } catch (...) {
    FIndexManager->SetSavepointReads(reads);
    throw;
  }
  FIndexManager->SetSavepointReads(reads);
  if (FoundChanges) return nullptr;
  return page;
}

// ---- Descent ---------------------------------------------------------------------------

int32_t TZQBIndexNavigator::SearchLevelPage(TDescent Kind, TZQBIndexPage* Page,
                                            TZQBIndexKey* LevelKey, TZQBValues* Values,
                                            int32_t PartialLength, bool CaseInsensitive,
                                            const TZQBIndexNumberSearch* Number) {
  TZQBIndexDefinition* index = Page->OwnerIndex();
  switch (Kind) {
    case TDescent::Search:
    case TDescent::SearchNext: {
      const int32_t columns = index->TextIndex() ? 1 : index->IndexColumnCount();
      const bool next = Kind == TDescent::SearchNext;
      if (index->UniqueKeys() && Values->Count() == columns && PartialLength == 0)
        return next ? Page->SearchNext(Values, CaseInsensitive, LevelKey)
                    : Page->Search(Values, CaseInsensitive, LevelKey, Number);
      // Every level compares as the leaf does: a separator compared with the
      // whole partial value instead of its prefix sorts a prefix before its
      // longer matches in an ascending column but after them in a descending
      // one, and the descent then passes the first (Search) or stops short
      // of the last (SearchNext) matching entry.
      // A partial compare under a linguistic collation need not follow the
      // index order: such pages are probed one key after the other.
      bool sequential = false;
      if (PartialLength != 0 && Values->Count() >= 1 && Values->Count() <= columns) {
        const int32_t collation = LevelKey->GetColumnCollation(Values->Count() - 1);
        sequential = (collation & ~CollationFlagBits) != 0;
      }
      return next ? Page->SearchNextPartial(Values, PartialLength, CaseInsensitive, sequential,
                                            LevelKey)
                  : Page->SearchPartial(Values, PartialLength, CaseInsensitive, sequential,
                                        LevelKey);
    }
    case TDescent::Key:
      return Page->SearchKey(static_cast<TZQBKeyValues*>(Values), LevelKey, Number);
    case TDescent::InsertKey:
      // The descent has refused a page without keys already.
      if (Page->IsLeaf() && !Page->UniqueKeys())
        return Page->SearchKeyForInsert(static_cast<TZQBKeyValues*>(Values), LevelKey);
      return Page->SearchKey(static_cast<TZQBKeyValues*>(Values), LevelKey, Number);
    case TDescent::RangeStart:
      return Page->SearchRangeStartKey(GetRangeStartValues(), LevelKey);
    case TDescent::RangeEnd:
      return Page->SearchRangeEndKey(GetRangeEndValues(), LevelKey);
    case TDescent::FirstEntry:
      LevelKey->First();
      return 0;
    case TDescent::LastEntry:
      LevelKey->Last();
      return 0;
    case TDescent::LastKey:
      return Page->SearchLast(LevelKey);
  }
  return 0;
}

bool TZQBIndexNavigator::Descend(TDescent Kind, TZQBValues* Values, int32_t PartialLength,
                                 bool CaseInsensitive, bool Detect, bool& FoundChanges,
                                 int32_t& Result, int64_t* Estimate) {
  Result = 0;
  FLevel = 0;
  int32_t number = FIndexManager->RootNumber();
  // Whether every page so far was left by its last entry (the last row of
  // its last key, in a non-unique index): such a descent ends on the last
  // leaf.
  bool lastPath = true;
  // The deepest level left by another entry than its last (-1: none): the
  // entry after the one taken there is the separator of the subtree that
  // follows this descent's.
  int32_t boundLevel = -1;
  // Unique keys of one number column searched by their whole key: the
  // search is prepared once for every page on the way.
  TZQBIndexNumberSearch numberSearch;
  const TZQBIndexNumberSearch* prepared = nullptr;
  if (Values != nullptr && PartialLength == 0 &&
      (Kind == TDescent::Search || Kind == TDescent::Key || Kind == TDescent::InsertKey)) {
    TZQBIndexDefinition* index = FIndexManager->ActiveIndex();
    if (index != nullptr && index->UniqueKeys() && !index->TextIndex() &&
        Values->Count() == index->IndexColumnCount() &&
        TZQBIndexPage::PrepareNumberSearch(FKey.get(), Values, numberSearch))
      prepared = &numberSearch;
  }
  for (;;) {
    TZQBIndexPage* page = TakePage(number, Detect, FoundChanges);
    if (!page) {
      ReleaseLevels(true);
      return false;
    }
    TZQBIndexLevel* level = CurrentLevel();
    // Every kind of descent places the level's key by its search below.
    level->SetPageToSearch(page);
    // The root is of type 0 or 3 and every page below it of type 1 or 2.
    if (page->IsRoot() != (FLevel == 0) || page->KeyCount() == 0 || FLevel >= MaxTreeDepth)
      FIndexManager->RaiseCorruptError(FormatMessageText(
          ZQBIndexInvalidPageText,
          {FIndexManager->BufferName(), IntToString(page->Number()), IntToString(page->PageType()),
           IntToString(page->KeyCount())}));
    // A root that is the only leaf holds every entry the header counts: a
    // smaller key count would hide the rest of the rows from every read.
    if (Detect && FLevel == 0 && page->IsLeaf() &&
        page->RowCount() != FIndexManager->ExternalKeys())
      FIndexManager->RaiseCorruptError(FormatMessageText(
          u"Invalid %s %s key count (%s) for the external key count (%s)",
          {FIndexManager->BufferName(), IntToString(page->Number()),
           IntToString(page->RowCount()), IntToString(FIndexManager->ExternalKeys())}));
    Result =
        SearchLevelPage(Kind, page, level->Key(), Values, PartialLength, CaseInsensitive, prepared);
    if (Estimate) {
      const int64_t average = page->IsLeaf() ? FIndexManager->AverageExternalKeys()
                                             : FIndexManager->AverageInternalKeys();
      *Estimate = std::min<int64_t>(*Estimate + *Estimate * average +
                                        page->GetSequencePosition(level->Key()),
                                    std::numeric_limits<int32_t>::max());
    }
    if (page->IsLeaf()) {
      // A leaf with a next leaf reached by the last entries from the root: a
      // page on the way counts fewer keys than it holds, and the entries
      // past its count would be missed by every search and backward walk.
      if (Detect && lastPath && page->NextNumber() != 0)
        FIndexManager->RaiseCorruptError(FormatMessageText(
            u"Invalid %s %s key count (%s) for the next %s pointer (%s)",
            {FIndexManager->BufferName(), IntToString(page->Number()),
             IntToString(page->KeyCount()), FIndexManager->BufferName(),
             IntToString(page->NextNumber())}));
      // A leaf reached by the last entry of its parent is the last of the
      // subtree below boundLevel: the next leaf heads the following subtree.
      if (Detect && boundLevel >= 0 && boundLevel < FLevel - 1 &&
          !CheckFollowingSubtree(boundLevel, page, FoundChanges)) {
        ReleaseLevels(true);
        return false;
      }
      return true;
    }
    const bool lastEntry = level->Key()->OnLastEntry();
    lastPath = lastPath && lastEntry;
    if (!lastEntry) boundLevel = FLevel;
    number = level->Key()->Number();
    PushLevel();
  }
}

bool TZQBIndexNavigator::CheckFollowingSubtree(int32_t BoundLevel, TZQBIndexPage* Leaf,
                                               bool& FoundChanges) {
  // Sound trees: every separator is a copy of the first entry of its
  // subtree, so the next leaf starts with the separator after the entry
  // taken at BoundLevel. A page below that level counting fewer keys than
  // it holds sends the descent into a subtree that ends early: its last
  // leaf links on to entries below the separator, which every search past
  // the count would miss.
  auto corrupt = [&] {
    TZQBIndexPage* cut = Level(BoundLevel + 1)->Page();
    FIndexManager->RaiseCorruptError(FormatMessageText(
        u"Invalid %s %s key count (%s) for the next %s pointer (%s)",
        {FIndexManager->BufferName(), IntToString(cut->Number()), IntToString(cut->KeyCount()),
         FIndexManager->BufferName(), IntToString(Leaf->NextNumber())}));
  };
  if (Leaf->NextNumber() == 0) corrupt();
  TZQBIndexPage* next = TakePage(Leaf->NextNumber(), true, FoundChanges);
  if (!next) return false;
  FNavigateLevel->SetPage(next);
  if (!next->IsLeaf() || next->KeyCount() == 0) corrupt();
  TZQBIndexKey* separator = FBoundKey.Get();
  separator->SetIndexPage(Level(BoundLevel)->Page());
  separator->MoveToKey(Level(BoundLevel)->Key());
  const bool below = separator->Next() &&
                     CompareIndexEntries(FNavigateLevel->Key(), separator,
                                         !next->UniqueKeys()) < 0;
  separator->SetIndexPage(nullptr);
  if (below) corrupt();
  FNavigateLevel->SetPage(nullptr);
  FIndexManager->PutPage(next);
  return true;
}

int32_t TZQBIndexNavigator::MoveNextAndCompare(TZQBValues* Values, int32_t PartialLength,
                                               bool CaseInsensitive, bool& FoundChanges) {
  TZQBIndexLevel* level = CurrentLevel();
  TZQBIndexKey* key = level->Key();
  TZQBIndexPage* page = level->Page();
  if (key->OnLastEntry()) {
    if (page->NextNumber() != 0 && !StepToNextLeaf(level, FoundChanges)) return 1;
  } else {
    key->Next();
  }
  return Sign(key->Compare(Values, PartialLength, CaseInsensitive));
}

int32_t TZQBIndexNavigator::SkipKeyRows(bool& FoundChanges) {
  TZQBIndexLevel* level = CurrentLevel();
  TZQBIndexKey* key = level->Key();
  TZQBIndexPage* page = level->Page();
  int32_t result = std::max(key->RowCount() - 1 - key->RowIndex(), 0);
  key->LastRow();
  if (key->Next()) return result + 1;
  if (page->NextNumber() == 0 || !StepToNextLeaf(level, FoundChanges)) return result;
  return result + 1;
}

bool TZQBIndexNavigator::StepToNextLeaf(TZQBIndexLevel* Level, bool& FoundChanges) {
  TZQBIndexPage* page = Level->Page();
  TZQBIndexPage* next = TakePage(page->NextNumber(), true, FoundChanges);
  if (!next) {
    ReleaseLevels(true);
    return false;
  }
  Level->SetPage(next);
  FIndexManager->PutPage(page);
  return true;
}

void TZQBIndexNavigator::CountLeafStep(int32_t Direction, int32_t Number) {
  if (Direction != FLeafStepDirection) {
    FLeafStepDirection = Direction;
    FLeafSteps = 0;
  }
  // A sound chain walked one way visits every leaf at most once. The bound
  // is the file's page count, read again only when a walk passes it (the
  // file may have grown).
  bool loop = Number == FPage->Number();
  if (!loop && ++FLeafSteps > FLeafStepLimit) {
    FLeafStepLimit = FIndexManager->GetReachableLastNumber();
    loop = FLeafSteps > FLeafStepLimit;
  }
  if (loop)
    FIndexManager->RaiseCorruptError(FormatMessageText(
        Direction == ZQB_DIRECTION_BACKWARD ? u"Recursive prior %s pointer (%s)"
                                            : u"Recursive next %s pointer (%s)",
        {FIndexManager->BufferName(), IntToString(Number)}));
}

void TZQBIndexNavigator::CountEntryStep(int32_t Direction) {
  if (Direction != FEntryStepDirection) {
    FEntryStepDirection = Direction;
    FEntrySteps = 0;
  }
  if (++FEntrySteps <= FEntryStepLimit) return;
  // Every entry takes at least two bytes of a page, so the bound is half
  // the file's size, read again only when a walk passes it (the file may
  // have grown).
  FEntryStepLimit =
      (int64_t(FIndexManager->GetReachableLastNumber()) + 1) * int64_t(FIndexManager->BufferSize()) / 2;
  if (FEntrySteps <= FEntryStepLimit) return;
  FIndexManager->RaiseCorruptError(FormatMessageText(
      Direction == ZQB_DIRECTION_BACKWARD ? u"Recursive prior %s pointer (%s)"
                                          : u"Recursive next %s pointer (%s)",
      {FIndexManager->BufferName(), IntToString(FPage ? FPage->Number() : 0)}));
}

void TZQBIndexNavigator::SettleOnLeaf() {
  TZQBIndexLevel* level = CurrentLevel();
  FPage->Assign(level->Page());
  FKey->SetIndexPageAtRow(FPage.get(), level->Key()->KeyIndex(), level->Key()->RowIndex());
}

void TZQBIndexNavigator::SetEmpty() {
  SetPage(nullptr);
  FBOF = true;
  FEOF = true;
}

int32_t TZQBIndexNavigator::CompareKeyWith(TZQBValues* Values, int32_t PartialLength,
                                           bool CaseInsensitive) {
  if (FPage->KeyCount() == 0) return 1;
  return Sign(FKey->Compare(Values, PartialLength, CaseInsensitive));
}

bool TZQBIndexNavigator::LinksBack(TZQBIndexPage* Neighbour, bool Forward) {
  if (!Neighbour->IsLeaf() || Neighbour->KeyCount() == 0 || !Neighbour->Valid()) return false;
  return Forward ? Neighbour->PriorNumber() == FPage->Number()
                 : Neighbour->NextNumber() == FPage->Number();
}

bool TZQBIndexNavigator::Resynchronize(bool& Exact, bool& FoundChanges) {
  Exact = false;
  if (FIndexManager->RootNumber() == 0) {
    // The index was emptied: no entry lies on either side.
    SetEmpty();
    FSyncResult = -1;
    return true;
  }
  FSyncValues->Assign(FKey.get());
  TLevelsRelease release(this, FoundChanges);
  int32_t result = 0;
  if (!Descend(TDescent::Key, FSyncValues.Get(), 0, false, true, FoundChanges, result, nullptr))
    return false;
  if (result < 0) {
    result = MoveNextAndCompare(FSyncValues.Get(), 0, false, FoundChanges);
    if (FoundChanges) return false;
  }
  TZQBIndexKey* key = CurrentLevel()->Key();
  Exact = result == 0 && key->RowID() == FSyncValues->RowID();
  // Still before the old entry: the old entry was after every entry.
  if (result < 0) Exact = false;
  SettleOnLeaf();
  ReleaseLevels(false);
  // Result -1 leaves the key on the last entry, which lies before the old.
  if (result < 0) FKey->Last();
  FSyncResult = result;
  return true;
}

// ---- Overrides of the navigator ---------------------------------------------------------

int32_t TZQBIndexNavigator::GetRowCount() {
  // The validation of a move asks first: the move made its index active
  // and checked the header at its start (ValidateCheckedPosition).
  if (FHeaderChecked && FIndexManager->IndexNumber() == FIndexNumber) {
    FHeaderChecked = false;
    return FIndexManager->ExternalKeys();
  }
  ActivateCheckedIndex();
  return FIndexManager->ExternalKeys();
}

void TZQBIndexNavigator::ValidateCheckedPosition(int32_t Direction, bool& FoundChanges) {
  TZQBFlagScope checked(FHeaderChecked);
  ValidatePosition(Direction, FoundChanges);
}

void TZQBIndexNavigator::ResetPosition() { SetPage(nullptr); }

bool TZQBIndexNavigator::IsRowValid(int32_t /*RowNumber*/, int32_t Direction, bool& OutOfRange) {
  OutOfRange = false;
  auto check = [&](int32_t Compared) {
    if (Direction == ZQB_DIRECTION_NONE || Direction == ZQB_DIRECTION_FORWARD) {
      if (Compared == -1) return false;
      if (Compared == 1) {
        OutOfRange = true;
        return false;
      }
    } else if (Direction == ZQB_DIRECTION_BACKWARD) {
      if (Compared == 1) return false;
      if (Compared == -1) {
        OutOfRange = true;
        return false;
      }
    }
    return true;
  };
  // Taken once: a later call may stand on another position.
  const bool inBounds = FKeyInBounds;
  FKeyInBounds = false;
  if (inBounds) {
    NoteInRange(RangeMark());
    return true;
  }
  if (GetRangeInEffect()) {
    if (!check(Sign(CompareRange(FKey.get())))) return false;
    NoteInRange(RangeMark());
  }
  if (GetRestrictedKey() && !check(Sign(CompareRestrictedKey(FKey.get())))) return false;
  return true;
}

void TZQBIndexNavigator::NoteInRange(uint64_t Mark) {
  if (Mark == 0 || FPage->KeyCount() == 0) {
    FInRange = {};
    return;
  }
  FInRange.Stamp = FIndexManager->TreeStamp();
  FInRange.Range = Mark;
  FInRange.Page = FPage->Number();
  FInRange.KeyIndex = FKey->KeyIndex();
  FInRange.RowIndex = FKey->RowIndex();
}

bool TZQBIndexNavigator::CurrentInRange() {
  if (FInRange.Range == 0 || FPage->KeyCount() == 0) return false;
  return FInRange.KeyIndex == FKey->KeyIndex() && FInRange.RowIndex == FKey->RowIndex() &&
         FInRange.Page == FPage->Number() && FInRange.Stamp == FIndexManager->TreeStamp() &&
         FInRange.Range == RangeMark();
}

int32_t TZQBIndexNavigator::GetRowNumber() {
  if (FPage->KeyCount() == 0) return 0;
  return FKey->Number();
}

int32_t TZQBIndexNavigator::GetReadAhead(int32_t /*StartingRowNumber*/, int32_t Direction,
                                         int32_t MaxReadAhead) {
  if (FPage->KeyCount() == 0 || Direction == ZQB_DIRECTION_NONE) return 1;
  FReadAheadKey->SetIndexPage(FPage.get());
  FReadAheadKey->MoveToKey(FKey.get());
  return FPage->GetReadAhead(FReadAheadKey.Get(), Direction, MaxReadAhead);
}

bool TZQBIndexNavigator::GotoNumber(int32_t /*NewNumber*/, int32_t /*Direction*/,
                                    bool& FoundChanges) {
  ActivateIndex();
  FoundChanges = false;
  return false;
}

int32_t TZQBIndexNavigator::Search(TZQBValues* SearchValues, int32_t PartialLength,
                                   bool CaseInsensitive, bool& FoundChanges) {
  return SeekKey(TDescent::Search, SearchValues, PartialLength, CaseInsensitive, FoundChanges);
}

int32_t TZQBIndexNavigator::GotoKey(TZQBKeyValues* NewKeyValues, bool& FoundChanges) {
  return SeekKey(TDescent::Key, NewKeyValues, 0, false, FoundChanges);
}

int32_t TZQBIndexNavigator::SeekKey(TDescent Kind, TZQBValues* Values, int32_t PartialLength,
                                    bool CaseInsensitive, bool& FoundChanges) {
  FoundChanges = false;
  ResetLeafSteps();
  ActivateCheckedIndex();
  const int32_t range = Sign(CompareRange(Values));
  if (range < 0) {
    First(FoundChanges);
    return -1;
  }
  if (range > 0) {
    Last(FoundChanges);
    return 1;
  }
  if (FIndexManager->RootNumber() == 0) {
    SetEmpty();
    return 1;
  }
  {
    TLevelsRelease release(this, FoundChanges);
    int32_t result = 0;
    if (!Descend(Kind, Values, PartialLength, CaseInsensitive, true, FoundChanges, result,
                 nullptr))
      return 1;
    if (result == 0 && Kind == TDescent::Search && FIndexManager->NotesFoundPaths())
      NoteFoundPath();
    // A search that ends before the values goes on to the next entry; a key
    // is taken where the descent found it.
    if (Kind == TDescent::Search && result < 0) {
      MoveNextAndCompare(Values, PartialLength, CaseInsensitive, FoundChanges);
      if (FoundChanges) return 1;
    }
    SettleOnLeaf();
  }
  FBOF = false;
  FEOF = false;
  ValidateCheckedPosition(ZQB_DIRECTION_NONE, FoundChanges);
  if (FoundChanges) return 1;
  return CompareKeyWith(Values, PartialLength, CaseInsensitive);
}

int32_t TZQBIndexNavigator::FindRowNumber(TZQBValues* SearchValues, bool& FoundChanges) {
  FoundChanges = false;
  if (GetRangeInEffect() || GetRestrictedKey()) {
    const int32_t found = Search(SearchValues, 0, false, FoundChanges);
    if (FoundChanges) return 0;
    const int32_t number = found == 0 ? GetRowNumber() : 0;
    ResetPosition();
    return number;
  }
  ResetLeafSteps();
  ActivateCheckedIndex();
  int32_t number = 0;
  if (FIndexManager->RootNumber() != 0) {
    TLevelsRelease release(this, FoundChanges);
    int32_t result = 0;
    if (!Descend(TDescent::Search, SearchValues, 0, false, true, FoundChanges, result, nullptr))
      return 0;
    if (result == 0 && FIndexManager->NotesFoundPaths()) NoteFoundPath();
    // Before the values: their entry, if any, is the next one.
    if (result < 0) {
      result = MoveNextAndCompare(SearchValues, 0, false, FoundChanges);
      if (FoundChanges) return 0;
    }
    // A header that counts no entries leaves nothing to find, as the
    // validation of a search finds.
    if (result == 0 && FIndexManager->ExternalKeys() > 0) number = CurrentLevel()->Key()->Number();
  }
  // The private page was left alone: it needs no reset when it holds no
  // leaf and its key stands on its first entry, as ResetPosition leaves
  // them.
  if (FPage->KeyCount() != 0 || FKey->IndexPage() != FPage.get() || FKey->KeyIndex() != 0 ||
      FKey->RowIndex() != 0)
    ResetPosition();
  else
    ActivateIndex();
  FBOF = false;
  FEOF = false;
  // The one-shot marks of the last move are taken as a search's
  // validation takes them.
  bool outOfRange = false;
  IsRowValid(number, ZQB_DIRECTION_NONE, outOfRange);
  return number;
}

bool TZQBIndexNavigator::First(bool& FoundChanges) {
  FoundChanges = false;
  ResetLeafSteps();
  ActivateCheckedIndex();
  if (FIndexManager->RootNumber() == 0) {
    SetEmpty();
    return false;
  }
  {
    TLevelsRelease release(this, FoundChanges);
    const bool range = GetRangeInEffect() && !RangeStartsAtFirstEntry();
    int32_t result = 0;
    if (!Descend(range ? TDescent::RangeStart : TDescent::FirstEntry, nullptr, 0, false, true,
                 FoundChanges, result, nullptr))
      return false;
    if (range && result < 0) {
      MoveNextAndCompare(GetRangeStartValues(), 0, false, FoundChanges);
      if (FoundChanges) return false;
    }
    SettleOnLeaf();
  }
  FBOF = true;
  FEOF = false;
  ValidateCheckedPosition(ZQB_DIRECTION_FORWARD, FoundChanges);
  return !FoundChanges && !FEOF;
}

bool TZQBIndexNavigator::Last(bool& FoundChanges) {
  FoundChanges = false;
  ResetLeafSteps();
  ActivateCheckedIndex();
  if (FIndexManager->RootNumber() == 0) {
    SetEmpty();
    return false;
  }
  {
    TLevelsRelease release(this, FoundChanges);
    int32_t result = 0;
    if (!Descend(GetRangeInEffect() ? TDescent::RangeEnd : TDescent::LastEntry, nullptr, 0,
                 false, true, FoundChanges, result, nullptr))
      return false;
    SettleOnLeaf();
  }
  FBOF = false;
  FEOF = true;
  ValidateCheckedPosition(ZQB_DIRECTION_BACKWARD, FoundChanges);
  return !FoundChanges && !FBOF;
}

bool TZQBIndexNavigator::Next(bool& FoundChanges) {
  FoundChanges = false;
  ActivateCheckedIndex();
  if (FIndexManager->RootNumber() == 0) {
    SetEmpty();
    return false;
  }
  if (!FResynchronizing) CountEntryStep(ZQB_DIRECTION_FORWARD);
  FBOF = false;
  bool inBounds = false;
  // From an entry inside the range a forward step can only pass its end,
  // and a step to the next row of the same key stays where the key is.
  const bool fromInside = CurrentInRange();
  const int32_t fromKeyIndex = FKey->KeyIndex();
  if (FKey->Next()) {
    const int32_t range = !fromInside ? Sign(CompareRange(FKey.get()))
                          : FKey->KeyIndex() == fromKeyIndex ? 0
                                                             : Sign(CompareRangeEnd(FKey.get()));
    const int32_t restricted = range == 1 ? 0 : Sign(CompareRestrictedKey(FKey.get()));
    if (range == 1 || restricted == 1) {
      FKey->Prior();
      FEOF = true;
      ValidateCheckedPosition(ZQB_DIRECTION_BACKWARD, FoundChanges);
      return false;
    }
    inBounds = range == 0 && restricted == 0;
    FEOF = false;
  } else {
    if (FPage->NextNumber() == 0) {
      FEOF = true;
      return false;
    }
    if (!FResynchronizing) CountLeafStep(ZQB_DIRECTION_FORWARD, FPage->NextNumber());
    TLevelsRelease release(this, FoundChanges);
    // A neighbour beyond the file is as stale as one that does not link
    // back. Once the position was found again from the root, it is damage:
    // TakePage checks for changes once more and raises.
    TZQBIndexPage* next = nullptr;
    if (FPage->NextNumber() < FIndexManager->NextNumber() || FResynchronizing) {
      next = TakePage(FPage->NextNumber(), true, FoundChanges);
      if (!next) return false;
      FNavigateLevel->SetPage(next);
    }
    if ((!next || !LinksBack(next, true)) && !FResynchronizing) {
      // The leaves changed under the private copy: find the entry again.
      ReleaseLevels(false);
      TZQBFlagScope resync(FResynchronizing);
      bool exact = false;
      if (!Resynchronize(exact, FoundChanges)) return false;
      if (exact) return Next(FoundChanges);
      if (FSyncResult < 0) {
        FEOF = true;
        return false;
      }
    } else {
      TZQBIndexKey* key = FNavigateLevel->Key();
      const int32_t range = fromInside ? Sign(CompareRangeEnd(key)) : Sign(CompareRange(key));
      if (range == 1 || Sign(CompareRestrictedKey(key)) == 1) {
        FEOF = true;
        ReleaseLevels(false);
        ValidateCheckedPosition(ZQB_DIRECTION_BACKWARD, FoundChanges);
        return false;
      }
      FPage->Assign(next);
      FKey->SetIndexPage(FPage.get());
      FKey->First();
    }
    FEOF = false;
  }
  FKeyInBounds = inBounds;
  ValidateCheckedPosition(ZQB_DIRECTION_FORWARD, FoundChanges);
  FKeyInBounds = false;
  return !FoundChanges && !FEOF;
}

bool TZQBIndexNavigator::StepInLeaf() {
  if (FEOF || FResynchronizing || FPage->KeyCount() == 0 || !FKey->Next()) return false;
  FBOF = false;
  return true;
}

bool TZQBIndexNavigator::Prior(bool& FoundChanges) {
  FoundChanges = false;
  ActivateCheckedIndex();
  if (FIndexManager->RootNumber() == 0) {
    SetEmpty();
    return false;
  }
  if (!FResynchronizing) CountEntryStep(ZQB_DIRECTION_BACKWARD);
  FEOF = false;
  // From an entry inside the range a backward step can only pass its start.
  const bool fromInside = CurrentInRange();
  const int32_t fromKeyIndex = FKey->KeyIndex();
  if (FKey->Prior()) {
    const int32_t range = !fromInside ? Sign(CompareRange(FKey.get()))
                          : FKey->KeyIndex() == fromKeyIndex ? 0
                                                             : Sign(CompareRangeStart(FKey.get()));
    if (range == -1 || Sign(CompareRestrictedKey(FKey.get())) == -1) {
      FKey->Next();
      FBOF = true;
      ValidateCheckedPosition(ZQB_DIRECTION_FORWARD, FoundChanges);
      return false;
    }
    FBOF = false;
  } else {
    if (FPage->PriorNumber() == 0) {
      FBOF = true;
      return false;
    }
    if (!FResynchronizing) CountLeafStep(ZQB_DIRECTION_BACKWARD, FPage->PriorNumber());
    TLevelsRelease release(this, FoundChanges);
    TZQBIndexPage* prior = nullptr;
    if (FPage->PriorNumber() < FIndexManager->NextNumber() || FResynchronizing) {
      prior = TakePage(FPage->PriorNumber(), true, FoundChanges);
      if (!prior) return false;
      FNavigateLevel->SetPage(prior);
    }
    if ((!prior || !LinksBack(prior, false)) && !FResynchronizing) {
      ReleaseLevels(false);
      TZQBFlagScope resync(FResynchronizing);
      bool exact = false;
      if (!Resynchronize(exact, FoundChanges)) return false;
      // On the entry or on the one after it: the prior entry is wanted.
      if (FSyncResult >= 0) return Prior(FoundChanges);
    } else {
      TZQBIndexKey* key = FNavigateLevel->Key();
      key->Last();
      const int32_t range = fromInside ? Sign(CompareRangeStart(key)) : Sign(CompareRange(key));
      if (range == -1 || Sign(CompareRestrictedKey(key)) == -1) {
        FBOF = true;
        ReleaseLevels(false);
        ValidateCheckedPosition(ZQB_DIRECTION_FORWARD, FoundChanges);
        return false;
      }
      FPage->Assign(prior);
      FKey->SetIndexPage(FPage.get());
      FKey->Last();
    }
    FBOF = false;
  }
  ValidateCheckedPosition(ZQB_DIRECTION_BACKWARD, FoundChanges);
  return !FoundChanges && !FBOF;
}

void TZQBIndexNavigator::GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) {
  FoundChanges = false;
  ActivateCheckedIndex();
  if (FIndexManager->RootNumber() == 0) {
    SetEmpty();
    return;
  }
  do {
    const int32_t total = FIndexManager->ExternalKeys();
    if (NewSequenceNumber > total) {
      Last(FoundChanges);
    } else if (NewSequenceNumber > total / 2) {
      Last(FoundChanges);
      if (!FoundChanges && !FBOF) {
        FEOF = false;
        for (int32_t i = total; i > NewSequenceNumber; --i) {
          Prior(FoundChanges);
          if (FoundChanges || FBOF) break;
        }
      }
    } else {
      First(FoundChanges);
      if (!FoundChanges && !FEOF) {
        FBOF = false;
        for (int32_t i = 1; i < NewSequenceNumber; ++i) {
          Next(FoundChanges);
          if (FoundChanges || FEOF) break;
        }
      }
    }
  } while (FoundChanges);
}

void TZQBIndexNavigator::RestoreBOFAndEOF(bool BookmarkBOF, bool BookmarkEOF,
                                          bool& FoundChanges) {
  FoundChanges = false;
  ActivateIndex();
  if (FIndexManager->RootNumber() == 0 || Sign(CompareRange(FKey.get())) != 0) {
    FBOF = true;
    FEOF = true;
    return;
  }
  if (!BookmarkBOF) {
    FBOF = false;
  } else if (!FBOF) {
    const bool eof = FEOF;
    Prior(FoundChanges);
    if (!FBOF && !FoundChanges) Next(FoundChanges);
    FEOF = eof;
  }
  if (FBOF || FoundChanges) return;
  if (!BookmarkEOF) {
    FEOF = false;
  } else if (!FEOF) {
    const bool bof = FBOF;
    Next(FoundChanges);
    if (!FEOF && !FoundChanges) Prior(FoundChanges);
    FBOF = bof;
  }
}

// ---- Range operations -------------------------------------------------------------------

bool TZQBIndexNavigator::GetRangeInEffect() { return false; }
TZQBValues* TZQBIndexNavigator::GetRangeStartValues() { return nullptr; }
TZQBValues* TZQBIndexNavigator::GetRangeEndValues() { return nullptr; }
int32_t TZQBIndexNavigator::CompareRange(TZQBValues* /*Values*/) { return 0; }
int32_t TZQBIndexNavigator::CompareRangeEnd(TZQBValues* /*Values*/) { return 0; }
int32_t TZQBIndexNavigator::CompareRangeStart(TZQBValues* /*Values*/) { return 0; }
bool TZQBIndexNavigator::GetRestrictedKey() { return false; }
int32_t TZQBIndexNavigator::CompareRestrictedKey(TZQBValues* /*Values*/) { return 0; }

// ---- Estimates ---------------------------------------------------------------------------

int32_t TZQBIndexNavigator::RowCountEstimate(TDescent Kind, TZQBValues* SearchValues,
                                             int32_t PartialLength, bool CaseInsensitive,
                                             bool& FoundChanges) {
  FoundChanges = false;
  ActivateCheckedIndex();
  if (FIndexManager->RootNumber() == 0) return 0;
  TLevelsRelease release(this, FoundChanges);
  int64_t count = 0;
  int32_t result = 0;
  if (!Descend(Kind, SearchValues, PartialLength, CaseInsensitive, true, FoundChanges, result,
               &count))
    return ClampCount(count);
  if (Kind == TDescent::Search) {
    if (result < 0) count += SkipKeyRows(FoundChanges);
  } else if (Kind == TDescent::SearchNext) {
    if (result == 0)
      count += 1;
    else if (result < 0)
      count += SkipKeyRows(FoundChanges);
  }
  return ClampCount(count);
}

int32_t TZQBIndexNavigator::GetRowCountEstimate(TZQBValues* SearchValues, int32_t PartialLength,
                                                bool CaseInsensitive, bool& FoundChanges) {
  return RowCountEstimate(TDescent::Search, SearchValues, PartialLength, CaseInsensitive,
                          FoundChanges);
}

int32_t TZQBIndexNavigator::GetNextRowCountEstimate(TZQBValues* SearchValues,
                                                    int32_t PartialLength, bool CaseInsensitive,
                                                    bool& FoundChanges) {
  return RowCountEstimate(TDescent::SearchNext, SearchValues, PartialLength, CaseInsensitive,
                          FoundChanges);
}

int32_t TZQBIndexNavigator::GetLastRowCountEstimate(bool& FoundChanges) {
  return RowCountEstimate(TDescent::LastKey, nullptr, 0, false, FoundChanges);
}
