// Index tree maintenance: the write operations of the index navigator. They
// add and remove one entry per call, split overflowing pages, merge leaves
// left below a quarter full (TZQBIndexPage::MergeWanted) into their left
// neighbours, grow and shrink the tree at the root, keep the leaf chain
// linked and replace the separators of the parents whenever the first entry
// of a page changes. They run under the table's write lock, so pages are
// taken without change detection, and the level stack is released on every
// way out (see README, Index tree maintenance).
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/files/zqbindexfile.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbindexnav.h"
#include "engine/local/files/zqbindexpage.h"
#include "engine/values/zqbvaluelist.h"

namespace {

// While it lives, the pages the manager hands out are only read as far as
// the statement's savepoint goes (SavepointReads): each is recorded before
// its first change, by the change itself.
class TSavepointReads {
 public:
  explicit TSavepointReads(TZQBIndexManager* Manager)
      : FManager(Manager), FBefore(Manager->SavepointReads()) {
    Manager->SetSavepointReads(true);
  }
  ~TSavepointReads() { FManager->SetSavepointReads(FBefore); }
  TSavepointReads(const TSavepointReads&) = delete;
  TSavepointReads& operator=(const TSavepointReads&) = delete;

 private:
  TZQBIndexManager* FManager;
  bool FBefore;
};

// A page taken for a moment (a leaf neighbour whose link changes).
class TPagePin {
 public:
  TPagePin(TZQBIndexManager* Manager, int32_t Number)
      : FManager(Manager), FPage(Manager->GetPage(Number)) {}
  ~TPagePin() { FManager->PutPage(FPage); }
  TPagePin(const TPagePin&) = delete;
  TPagePin& operator=(const TPagePin&) = delete;
  TZQBIndexPage* operator->() const { return FPage; }

 private:
  TZQBIndexManager* FManager;
  TZQBIndexPage* FPage;
};

// Whether a kept path's entry on a page above the leaf is still there and
// still leads to the path's next page; the key is left on that entry.
bool KeptEntryLeadsTo(TZQBIndexPage* Page, TZQBIndexKey* Key, int32_t KeyIndex, int32_t RowIndex,
                      int32_t NextPage) {
  if (KeyIndex < 0 || KeyIndex >= Page->KeyCount()) return false;
  // The key may already stand there (SetPageAt).
  if (Key->KeyIndex() != KeyIndex || Key->RowIndex() != 0) Key->MoveTo(KeyIndex);
  if (RowIndex < 0 || RowIndex >= Key->RowCount()) return false;
  if (RowIndex != 0) Key->MoveToRow(RowIndex);
  return Key->Number() == NextPage;
}

}  // namespace

void TZQBIndexNavigator::RaiseMissingKeyError() {
  TZQBIndexDefinition* index = FIndexManager->ActiveIndex();
  FIndexManager->RaiseCorruptError(
      FormatMessageText(ZQBIndexMissingKeyText, {index ? index->Name() : std::u16string()}));
}

void TZQBIndexNavigator::SetLeafPriorNumber(int32_t Number, int32_t PriorNumber) {
  if (Number == 0) return;
  TPagePin page(FIndexManager, Number);
  page->SetPriorNumber(PriorNumber);
}

void TZQBIndexNavigator::InsertSeparator(TZQBIndexPage* Child, TZQBIndexKey* ChildKey) {
  ChildKey->First();
  TZQBIndexLevel* parent = CurrentLevel();
  // A page of the path may have been taken without its savepoint record.
  FIndexManager->EnsureSavepointRecord(parent->Page());
  parent->Page()->InsertKey(ChildKey, Child->Number(), parent->Key());
}

void TZQBIndexNavigator::Insert(TZQBKeyValues* NewValues, int32_t NewNumber) {
  ActivateCheckedIndex();
  FIndexManager->MoveTreeStamp();
  FProbed = false;
  bool changes = false;
  TLevelsRelease release(this, changes);
  if (FIndexManager->RootNumber() == 0) {
    TZQBIndexPage* root = FIndexManager->GetNextFreePage(ZQBIndexRootExternalPage);
    FRootLevel->SetPage(root);
    FIndexManager->SetRootNumber(root->Number());
    root->InsertKey(NewValues, NewNumber, FRootLevel->Key());
    return;
  }
  int32_t result = 0;
  // The descent only reads: the statement's savepoint records the pages the
  // insert changes, each before its first change (the leaf here, the others
  // in PropagateUp), not every page on the way down.
  const bool reads = FIndexManager->SavepointReads();
  FIndexManager->SetSavepointReads(true);
  try {
    Descend(TDescent::InsertKey, NewValues, 0, false, false, changes, result, nullptr);
  } catch (...) {
    FIndexManager->SetSavepointReads(reads);
    throw;
  }
  FIndexManager->SetSavepointReads(reads);
  TZQBIndexLevel* leaf = CurrentLevel();
  // The descent's search at the leaf is the insertion search (of keys that
  // repeat: the insertion point itself). The page records the entries it
  // moves for the statement's savepoint.
  TZQBIndexPage* page = leaf->Page();
  if (page->UniqueKeys())
    page->InsertKeyAfterSearch(NewValues, NewNumber, leaf->Key(), result);
  else
    page->InsertKeyAfterInsertSearch(NewValues, NewNumber, leaf->Key(), result);
  PropagateUp();
}

int32_t TZQBIndexNavigator::ProbeInsert(TZQBKeyValues* NewValues, bool& FoundChanges) {
  FoundChanges = false;
  FProbed = false;
  ActivateCheckedIndex();
  if (FIndexManager->RootNumber() == 0) return 1;
  TLevelsRelease release(this, FoundChanges);
  int32_t result = 0;
  // Keys arriving in order fall into the leaf of the last probe.
  if (!TakeInsertPath(NewValues, FoundChanges, result)) {
    if (FoundChanges) return 1;
    if (!Descend(TDescent::Key, NewValues, 0, false, true, FoundChanges, result, nullptr))
      return 1;
  }
  // One record serves the insert that follows and the next probe's path;
  // its storage stays from probe to probe.
  FProbeLevels.resize(size_t(FLevel + 1));
  for (int32_t i = 0; i <= FLevel; ++i) {
    TZQBIndexLevel* level = Level(i);
    FProbeLevels[size_t(i)] = {level->Page()->Number(), level->Key()->KeyIndex(),
                               level->Key()->RowIndex()};
  }
  FProbeResult = result;
  FProbeStamp = FIndexManager->TreeStamp();
  FProbed = true;
  FInsertPathKept = true;
  // No equal key: the insert follows, on these very levels.
  if (result != 0) {
    release.Keep();
    FProbeHeld = true;
  }
  return result;
}

void TZQBIndexNavigator::ReleaseProbe() {
  if (!FProbeHeld) return;
  FProbeHeld = false;
  ReleaseLevels(false);
}

bool TZQBIndexNavigator::TakeInsertPath(TZQBKeyValues* NewValues, bool& FoundChanges,
                                        int32_t& Result) {
  // Any change since may have moved the path's pages: each is taken again
  // from the root down, with the probe's change detection, and serves only
  // while it is still this tree's.
  if (!FInsertPathKept || FProbeLevels.empty() ||
      FProbeLevels.front().Page != FIndexManager->RootNumber())
    return false;
  FInsertPathKept = false;
  FLevel = 0;
  const int32_t depth = int32_t(FProbeLevels.size());
  bool good = true;
  // Whether every page above the leaf is left by its last entry.
  bool lastPath = true;
  for (int32_t i = 0; i < depth && good; ++i) {
    if (i > 0) PushLevel();
    const TProbeLevel& step = FProbeLevels[size_t(i)];
    // A page past the file's end (a rollback dropped it) is not asked for.
    if (step.Page < 1 || step.Page >= FIndexManager->NextNumber()) {
      good = false;
      break;
    }
    TZQBIndexPage* page = TakePage(step.Page, true, FoundChanges);
    if (page == nullptr) {
      good = false;
      break;
    }
    TZQBIndexLevel* level = CurrentLevel();
    const bool leaf = i == depth - 1;
    // Each key stands where it is looked at first: the path's entry above
    // the leaf, the last key of the leaf.
    level->SetPageAt(page, leaf ? page->KeyCount() - 1 : step.KeyIndex);
    good = page->IsRoot() == (i == 0) && page->IsLeaf() == leaf && page->KeyCount() > 0;
    if (!good) break;
    TZQBIndexKey* key = level->Key();
    if (!leaf) {
      good = KeptEntryLeadsTo(page, key, step.KeyIndex, step.RowIndex,
                              FProbeLevels[size_t(i + 1)].Page);
      lastPath = lastPath && key->OnLastEntry();
      continue;
    }
    // Strictly between the leaf's first and last keys, the values belong to
    // this leaf whatever its neighbours hold; past the last key only when no
    // leaf follows in the whole tree.
    if (!page->UniqueKeys()) key->Last();
    const int32_t last = page->UniqueKeys() ? key->Compare(NewValues, 0, false) : 0;
    bool inside = false;
    if (last < 0) {
      inside = lastPath && page->NextNumber() == 0;
    } else if (last > 0) {
      key->First();
      inside = key->Compare(NewValues, 0, false) < 0;
    }
    good = inside;
    // Past the last key the search would end on it with -1, as it is now.
    if (good) Result = last < 0 ? -1 : SearchLevelPage(TDescent::Key, page, key, NewValues, 0, false);
  }
  if (!good) ReleaseLevels(FoundChanges);
  return good;
}

bool TZQBIndexNavigator::TakeProbedLevels(TZQBKeyValues* NewValues) {
  if (!FProbed || FProbeStamp != FIndexManager->TreeStamp() || FProbeLevels.empty() ||
      FProbeLevels.front().Page != FIndexManager->RootNumber())
    return false;
  FProbed = false;
  FLevel = 0;
  const int32_t depth = int32_t(FProbeLevels.size());
  bool good = true;
  for (int32_t i = 0; i < depth && good; ++i) {
    if (i > 0) PushLevel();
    const TProbeLevel& probed = FProbeLevels[size_t(i)];
    // Taken as the probe took them: each page is recorded for the
    // statement's savepoint when the insert changes it.
    const bool reads = FIndexManager->SavepointReads();
    FIndexManager->SetSavepointReads(true);
    TZQBIndexPage* page = nullptr;
    try {
      page = FIndexManager->GetPage(probed.Page);
    } catch (...) {
      FIndexManager->SetSavepointReads(reads);
      throw;
    }
    FIndexManager->SetSavepointReads(reads);
    TZQBIndexLevel* level = CurrentLevel();
    level->SetPage(page);
    good = page->IsRoot() == (i == 0) && page->IsLeaf() == (i == depth - 1) &&
           probed.KeyIndex >= 0 && probed.KeyIndex < page->KeyCount();
    if (!good) break;
    TZQBIndexKey* key = level->Key();
    key->MoveTo(probed.KeyIndex);
    if (probed.RowIndex != 0) key->MoveToRow(probed.RowIndex);
  }
  // The leaf entry compares with the values as the probe's search found.
  if (good && FProbeResult != 0) {
    const int32_t c = CurrentLevel()->Key()->Compare(NewValues, 0, false);
    good = (c < 0) == (FProbeResult < 0) && (c > 0) == (FProbeResult > 0);
  }
  if (!good) ReleaseLevels(false);
  return good;
}

void TZQBIndexNavigator::InsertAtProbe(TZQBKeyValues* NewValues, int32_t NewNumber) {
  if (FProbeHeld) {
    // The probe's levels are still taken, each key on the entry its search
    // found: good while no tree of the file changed since.
    FProbeHeld = false;
    bool changes = false;
    TLevelsRelease release(this, changes);
    // The probe checked the index's header; every read of a header moves the
    // tree stamp, so an unchanged one says it is still the header checked
    // (otherwise the check comes below).
    FIndexManager->SetIndexNumber(FIndexNumber);
    if (FProbed && FProbeStamp == FIndexManager->TreeStamp() && !FProbeLevels.empty() &&
        FProbeLevels.front().Page == FIndexManager->RootNumber() &&
        FLevel + 1 == int32_t(FProbeLevels.size()) && CurrentLevel()->Page() != nullptr &&
        CurrentLevel()->Page()->Number() == FProbeLevels.back().Page) {
      FProbed = false;
      FIndexManager->MoveTreeStamp();
      TZQBIndexLevel* leaf = CurrentLevel();
      leaf->Page()->InsertKeyAfterSearch(NewValues, NewNumber, leaf->Key(), FProbeResult);
      PropagateUp();
      return;
    }
  }
  ActivateCheckedIndex();
  if (FIndexManager->RootNumber() == 0 || !FProbed) {
    Insert(NewValues, NewNumber);
    return;
  }
  {
    bool changes = false;
    TLevelsRelease release(this, changes);
    if (TakeProbedLevels(NewValues)) {
      FIndexManager->MoveTreeStamp();
      TZQBIndexLevel* leaf = CurrentLevel();
      leaf->Page()->InsertKeyAfterSearch(NewValues, NewNumber, leaf->Key(), FProbeResult);
      PropagateUp();
      return;
    }
  }
  Insert(NewValues, NewNumber);
}

void TZQBIndexNavigator::Update(TZQBKeyValues* /*ExistingValues*/, int32_t /*ExistingNumber*/) {
  ActivateIndex();
}

void TZQBIndexNavigator::PropagateUp(bool KeyPlaced) {
  for (;; KeyPlaced = false) {
    TZQBIndexLevel* level = CurrentLevel();
    TZQBIndexPage* page = level->Page();
    TZQBIndexKey* key = level->Key();
    if (!page->Overflowed()) {
      if (FLevel == 0 || !key->OnFirstEntry()) return;
      // The page's first entry changed: so does its separator, in place
      // where the parent's order allows it (the separator stays between its
      // neighbours), else taken out and put back at its new position.
      if (!KeyPlaced) key->First();
      PopLevel();
      TZQBIndexLevel* parent = CurrentLevel();
      FIndexManager->EnsureSavepointRecord(parent->Page());
      if (!parent->Page()->ReplaceKey(parent->Key(), key)) {
        parent->Page()->DeleteKey(parent->Key());
        InsertSeparator(page, key);
      }
      continue;
    }
    // Split into a new page of the same kind, linked after a leaf.
    FIndexManager->EnsureSavepointRecord(page);
    const bool leaf = page->IsLeaf();
    TZQBIndexPage* newPage =
        FIndexManager->GetNextFreePage(leaf ? ZQBIndexExternalPage : ZQBIndexInternalPage);
    FSplitLevel->SetPage(newPage);
    if (leaf) {
      const int32_t oldNext = page->NextNumber();
      newPage->SetPriorNumber(page->Number());
      newPage->SetNextNumber(oldNext);
      page->SetNextNumber(newPage->Number());
      SetLeafPriorNumber(oldNext, newPage->Number());
    }
    page->Split(newPage);
    TZQBIndexKey* splitKey = FSplitLevel->Key();
    splitKey->First();
    if (page->IsRoot()) {
      // The tree grows by one level under a new root.
      if (page->PageType() == ZQBIndexRootExternalPage) {
        page->SetPageType(ZQBIndexExternalPage);
      } else {
        page->SetPageType(ZQBIndexInternalPage);
        FIndexManager->IncInternalPages();
        FIndexManager->IncInternalKeys(page->RowCount() + newPage->RowCount());
      }
      TZQBIndexPage* root = FIndexManager->GetNextFreePage(ZQBIndexRootPage);
      FRootLevel->SetPage(root);
      FIndexManager->SetRootNumber(root->Number());
      key->First();
      root->InsertKey(key, page->Number(), FRootLevel->Key());
      splitKey->First();
      root->InsertKey(splitKey, newPage->Number(), FRootLevel->Key());
      FRootLevel->SetPage(nullptr);
      FIndexManager->PutPage(root);
      FSplitLevel->SetPage(nullptr);
      FIndexManager->PutPage(newPage);
      return;
    }
    const bool firstChanged = key->OnFirstEntry();
    key->First();
    PopLevel();
    if (firstChanged) {
      TZQBIndexLevel* parent = CurrentLevel();
      FIndexManager->EnsureSavepointRecord(parent->Page());
      parent->Page()->DeleteKey(parent->Key());
      InsertSeparator(newPage, splitKey);
      InsertSeparator(page, key);
    } else {
      InsertSeparator(newPage, splitKey);
    }
    FSplitLevel->SetPage(nullptr);
    FIndexManager->PutPage(newPage);
  }
}

void TZQBIndexNavigator::RecordDeletePath() {
  // A level without a page lies above a leaf taken alone from an unchanged
  // path (TakeUnchangedLeaf): its step is already the path's.
  FDeletePath.resize(size_t(FLevel + 1));
  for (int32_t i = 0; i <= FLevel; ++i) {
    TZQBIndexLevel* level = Level(i);
    if (level->Page() == nullptr) continue;
    FDeletePath[size_t(i)] = {level->Page()->Number(), level->Key()->KeyIndex(),
                              level->Key()->RowIndex()};
  }
}

void TZQBIndexNavigator::NoteFoundPath() {
  std::vector<TZQBIndexPathStep>& path = FIndexManager->NoteFoundPath(FIndexNumber);
  for (int32_t i = 0; i <= FLevel; ++i) {
    TZQBIndexLevel* level = Level(i);
    path.push_back({level->Page()->Number(), level->Key()->KeyIndex(), level->Key()->RowIndex()});
  }
}

bool TZQBIndexNavigator::TakeFoundPath(TZQBKeyValues* ExistingValues, int32_t ExistingNumber,
                                       bool& LeafOnly) {
  LeafOnly = false;
  // The noted path becomes the kept delete path; the one kept before goes
  // to the manager, whose next noted path reuses its room.
  bool unchanged = false;
  if (!FIndexManager->TakeFoundPath(FIndexNumber, FDeletePath, unchanged)) return false;
  if (unchanged && TakeUnchangedLeaf(ExistingValues, ExistingNumber)) {
    LeafOnly = true;
    return true;
  }
  FDeletePathKept = true;
  return TakeDeletePath(ExistingValues, ExistingNumber);
}

bool TZQBIndexNavigator::TakeUnchangedLeaf(TZQBKeyValues* ExistingValues, int32_t ExistingNumber) {
  // No tree of the file changed since the search noted the path: its pages
  // hold what the search read, so the pages above the leaf still lead to
  // it and are not taken now. The leaf entry the search found has the
  // searched key; it is the row's entry when it names the row (the entries
  // of a key that repeats are searched by the row's RowID).
  if (FDeletePath.empty() || FDeletePath.front().Page != FIndexManager->RootNumber()) return false;
  const int32_t depth = int32_t(FDeletePath.size());
  const TZQBIndexPathStep& step = FDeletePath.back();
  if (step.Page < 1 || step.Page >= FIndexManager->NextNumber()) return false;
  FLevel = 0;
  for (int32_t i = 1; i < depth; ++i) PushLevel();
  TZQBIndexPage* page = FIndexManager->GetPage(step.Page);
  TZQBIndexLevel* leaf = CurrentLevel();
  leaf->SetPageAt(page, step.KeyIndex);
  bool good = page->IsLeaf() && page->IsRoot() == (depth == 1) && step.KeyIndex >= 0 &&
              step.KeyIndex < page->KeyCount();
  if (good && !page->UniqueKeys()) good = leaf->Key()->SearchRow(ExistingValues->RowID()) == 0;
  good = good && leaf->Key()->Number() == ExistingNumber;
  if (!good) {
    leaf->SetPage(nullptr);
    FIndexManager->PutPage(page);
    FLevel = 0;
  }
  return good;
}

void TZQBIndexNavigator::TakeUpperLevels() {
  // The levels above the leaf from the path, each key on its step's entry;
  // the leaf level stays as it is.
  for (int32_t i = 0; i < FLevel; ++i) {
    const TZQBIndexPathStep& step = FDeletePath[size_t(i)];
    TZQBIndexPage* page = FIndexManager->GetPage(step.Page);
    TZQBIndexLevel* level = Level(i);
    level->SetPageAt(page, step.KeyIndex);
    // The search read these pages as they are: a page that no longer fits
    // its place is damage, not a change.
    if (page->IsRoot() != (i == 0) || page->IsLeaf() || step.KeyIndex < 0 ||
        step.KeyIndex >= page->KeyCount() ||
        !KeptEntryLeadsTo(page, level->Key(), step.KeyIndex, step.RowIndex,
                          FDeletePath[size_t(i + 1)].Page))
      FIndexManager->RaiseCorruptError(FormatMessageText(
          ZQBIndexInvalidPageText,
          {FIndexManager->BufferName(), IntToString(page->Number()), IntToString(page->PageType()),
           IntToString(page->KeyCount())}));
  }
}

bool TZQBIndexNavigator::TakeDeletePath(TZQBKeyValues* ExistingValues, int32_t ExistingNumber) {
  // The file's other trees may have changed since (the tree stamp moves with
  // them too): the path is taken again from the root down, each page by the
  // entry above it, and serves only when it still is this tree's.
  if (!FDeletePathKept || FDeletePath.empty() ||
      FDeletePath.front().Page != FIndexManager->RootNumber())
    return false;
  FDeletePathKept = false;
  FLevel = 0;
  const int32_t depth = int32_t(FDeletePath.size());
  bool good = true;
  for (int32_t i = 0; i < depth && good; ++i) {
    if (i > 0) PushLevel();
    const TZQBIndexPathStep& step = FDeletePath[size_t(i)];
    // A page past the file's end (a rollback dropped it) is not asked for:
    // that would append a blank one.
    if (step.Page < 1 || step.Page >= FIndexManager->NextNumber()) {
      good = false;
      break;
    }
    TZQBIndexPage* page = FIndexManager->GetPage(step.Page);
    TZQBIndexLevel* level = CurrentLevel();
    // The key stands on the path's entry at once.
    level->SetPageAt(page, step.KeyIndex);
    const bool leaf = i == depth - 1;
    good = page->IsRoot() == (i == 0) && page->IsLeaf() == leaf && page->KeyCount() > 0;
    if (!good) break;
    TZQBIndexKey* key = level->Key();
    if (!leaf) {
      good = KeptEntryLeadsTo(page, key, step.KeyIndex, step.RowIndex,
                              FDeletePath[size_t(i + 1)].Page);
      continue;
    }
    // Deletes in key order find their entry where the last one was taken
    // out; any other entry of the leaf is searched for. An entry outside
    // the leaf, or one of another row, takes a descent from the root.
    bool found = false;
    if (step.KeyIndex >= 0 && step.KeyIndex < page->KeyCount()) {
      if (key->KeyIndex() != step.KeyIndex || key->RowIndex() != 0) key->MoveTo(step.KeyIndex);
      found = key->Compare(ExistingValues, 0, false) == 0 &&
              key->SearchRow(ExistingValues->RowID()) == 0;
    }
    if (!found) found = page->SearchKey(ExistingValues, key) == 0;
    good = found && key->Number() == ExistingNumber;
  }
  if (!good) ReleaseLevels(false);
  return good;
}

void TZQBIndexNavigator::SetDeleteRun(bool Value) {
  if (!Value) ReleaseHeldDelete(true);
  FDeleteRun = Value;
}

void TZQBIndexNavigator::AbortDeleteRun() noexcept {
  FDeleteRun = false;
  try {
    ReleaseHeldDelete(false);
  } catch (...) {
  }
}

void TZQBIndexNavigator::ReleaseHeldDelete(bool Apply) {
  if (!FDeleteHeld) return;
  FDeleteHeld = false;
  const bool pending = FSeparatorPending;
  FSeparatorPending = false;
  bool changes = false;
  TLevelsRelease release(this, changes);
  if (!Apply || !pending) return;
  // What the removal of the leaf's first entry does to the levels above,
  // once for the removals since: the leaf's key stands on its first entry.
  FIndexManager->SetIndexNumber(FIndexNumber);
  FIndexManager->MoveTreeStamp();
  FLevel = FHeldLeafLevel;
  PropagateUp(true);
}

bool TZQBIndexNavigator::HoldDeleteLevels(int32_t LeafLevel) {
  if (!FDeleteRun || LeafLevel < 0 || LeafLevel >= FNumLevels) return false;
  TZQBIndexPage* leaf = Level(LeafLevel)->Page();
  if (leaf == nullptr || !leaf->IsLeaf() || !leaf->UniqueKeys() || leaf->KeyCount() == 0)
    return false;
  for (int32_t i = 0; i < LeafLevel; ++i) {
    TZQBIndexLevel* level = Level(i);
    TZQBIndexPage* page = level->Page();
    TZQBIndexPage* below = Level(i + 1)->Page();
    if (page == nullptr || below == nullptr || page->IsLeaf() || !page->UniqueKeys()) return false;
    TZQBIndexKey* key = level->Key();
    const int32_t k = key->KeyIndex();
    if (k < 0 || k >= page->KeyCount() || key->RowIndex() != 0 || key->Number() != below->Number())
      return false;
  }
  FLevel = LeafLevel;
  FHeldLeafLevel = LeafLevel;
  FHeldStamp = FIndexManager->IndexTreeStamp(FIndexNumber);
  FSeparatorPending = false;
  FDeleteHeld = true;
  return true;
}

bool TZQBIndexNavigator::DeleteOnHeldLeaf(TZQBKeyValues* ExistingValues, int32_t ExistingNumber) {
  // Every change of the tree moves its stamp: unchanged, nothing changed
  // the tree since the last removal left these pages (another tree's
  // changes take none of them), the header checked then is the one in
  // force and the entries above still lead to the leaf.
  FIndexManager->SetIndexNumber(FIndexNumber);
  if (FHeldStamp != FIndexManager->IndexTreeStamp(FIndexNumber) || FLevel != FHeldLeafLevel)
    return false;
  TZQBIndexLevel* leaf = CurrentLevel();
  TZQBIndexPage* page = leaf->Page();
  TZQBIndexKey* key = leaf->Key();
  const int32_t k = key->KeyIndex();
  // A removal that empties the leaf, or leaves it to be merged into its
  // left neighbour, changes the levels above: the whole removal, after the
  // separators are put in place. Short of that a leaf below its minimum
  // stays as it is.
  if (page == nullptr || k < 0 || k >= page->KeyCount() || key->RowIndex() != 0) return false;
  const int32_t left = page->RowCount() - 1;
  if (left < 1 || (page->PriorNumber() != 0 && left < page->MergeKeyCount())) return false;
  if (key->Compare(ExistingValues, 0, false) != 0 || key->Number() != ExistingNumber) return false;
  FIndexManager->MoveTreeStamp();
  FProbed = false;
  FDeletePathKept = false;
  // Held again only once the removal is done; a failure gives the levels
  // back as they are (the statement is taken back).
  FDeleteHeld = false;
  bool changes = false;
  TLevelsRelease release(this, changes);
  page->DeleteKey(key);
  release.Keep();
  if (k == 0 && FLevel > 0) FSeparatorPending = true;
  // The path recorded by the removal that took these levels still names
  // the pages and this entry.
  FDeletePathKept = true;
  FHeldStamp = FIndexManager->IndexTreeStamp(FIndexNumber);
  FDeleteHeld = true;
  return true;
}

void TZQBIndexNavigator::Delete(TZQBKeyValues* ExistingValues, int32_t ExistingNumber) {
  if (FDeleteHeld && DeleteOnHeldLeaf(ExistingValues, ExistingNumber)) return;
  ActivateCheckedIndex();
  bool changes = false;
  TLevelsRelease release(this, changes);
  TZQBIndexDefinition* index = FIndexManager->ActiveIndex();
  const bool text = index != nullptr && index->TextIndex();
  // Only the leaf level holds its page (an unchanged found path): the
  // levels above are taken when the removal reaches them.
  bool leafOnly = false;
  {
    // The way down only reads: the statement's savepoint records the pages
    // the delete changes, each by its change (the leaf from the entry taken
    // out on), not every page of the path.
    TSavepointReads reads(FIndexManager);
    // The last delete's path serves while it still leads to the entry.
    const bool onPath = !text && FIndexManager->RootNumber() != 0 &&
                        (TakeFoundPath(ExistingValues, ExistingNumber, leafOnly) ||
                         TakeDeletePath(ExistingValues, ExistingNumber));
    FDeletePathKept = false;
    FIndexManager->MoveTreeStamp();
    FProbed = false;
    if (!onPath) {
      if (FIndexManager->RootNumber() == 0) {
        if (text) return;
        RaiseMissingKeyError();
      }
      int32_t result = 0;
      Descend(TDescent::Key, ExistingValues, 0, false, false, changes, result, nullptr);
      if (result != 0) {
        if (text) return;
        RaiseMissingKeyError();
      }
    }
  }
  {
    TZQBIndexLevel* leaf = CurrentLevel();
    TZQBIndexPage* page = leaf->Page();
    page->DeleteKey(leaf->Key());
    // The parents are read by the removal of an emptied leaf, a merge and
    // the separator of a leaf whose first entry went; any other removal
    // changes the leaf alone.
    if (leafOnly && FLevel > 0 &&
        (page->RowCount() == 0 || leaf->Key()->OnFirstEntry() ||
         (page->PriorNumber() != 0 && page->MergeWanted()))) {
      TSavepointReads reads(FIndexManager);
      TakeUpperLevels();
    }
  }
  // The path stays the tree's unless a page below leaves it or the root
  // changes; separators rewritten by PropagateUp keep their places (one
  // moved elsewhere is found stale by the next delete).
  RecordDeletePath();
  const int32_t leafLevel = FLevel;
  bool reshaped = false;
  for (;;) {
    TZQBIndexLevel* level = CurrentLevel();
    TZQBIndexPage* page = level->Page();
    if (!page->Underflowed()) break;
    const int32_t type = page->PageType();
    if (type == ZQBIndexRootExternalPage) {
      if (page->RowCount() == 0) {
        reshaped = true;
        FIndexManager->SetNextFreePage(page);
        FIndexManager->SetRootNumber(0);
      }
      break;
    }
    if (type == ZQBIndexRootPage) {
      if (page->RowCount() <= 1) reshaped = true;
      if (page->RowCount() == 0) {
        FIndexManager->SetNextFreePage(page);
        FIndexManager->SetRootNumber(0);
      } else if (page->RowCount() == 1) {
        // The only child becomes the root.
        TZQBIndexKey* key = level->Key();
        key->First();
        const int32_t childNumber = key->Number();
        TZQBIndexPage* child = FIndexManager->GetPage(childNumber);
        FRootLevel->SetPage(child);
        FIndexManager->SetNextFreePage(page);
        if (child->PageType() == ZQBIndexExternalPage) {
          child->SetPageType(ZQBIndexRootExternalPage);
        } else {
          child->SetPageType(ZQBIndexRootPage);
          FIndexManager->DecInternalPages();
          FIndexManager->DecInternalKeys(child->RowCount());
        }
        FIndexManager->SetRootNumber(childNumber);
        child->SetNextNumber(0);
        child->SetPriorNumber(0);
      }
      break;
    }
    const int32_t priorNumber = page->PriorNumber();
    const int32_t nextNumber = page->NextNumber();
    if (page->RowCount() == 0) {
      // An empty page leaves the chain and its parent.
      reshaped = true;
      if (priorNumber != 0) {
        TPagePin prior(FIndexManager, priorNumber);
        prior->SetNextNumber(nextNumber);
      }
      SetLeafPriorNumber(nextNumber, priorNumber);
      FIndexManager->SetNextFreePage(page);
      PopLevel();
      TZQBIndexLevel* parent = CurrentLevel();
      parent->Page()->DeleteKey(parent->Key());
      continue;
    }
    if (priorNumber == 0 || !page->MergeWanted()) break;
    TZQBIndexPage* neighbour = FIndexManager->GetPage(priorNumber);
    FMergeLevel->SetPage(neighbour);
    if (!neighbour->HasRoomFor(page)) {
      FMergeLevel->SetPage(nullptr);
      FIndexManager->PutPage(neighbour);
      break;
    }
    int32_t adjust = 0;
    if (!page->UniqueKeys()) {
      TZQBIndexKey* last = FMergeLevel->Key();
      last->Last();
      TZQBIndexKey* first = level->Key();
      first->First();
      if (last->Compare(first, 0, false) == 0) {
        last->IncRowCount(first->RowCount());
        adjust = 1;
      }
    }
    reshaped = true;
    page->Merge(neighbour, adjust);
    neighbour->SetNextNumber(nextNumber);
    SetLeafPriorNumber(nextNumber, priorNumber);
    FIndexManager->SetNextFreePage(page);
    PopLevel();
    TZQBIndexLevel* parent = CurrentLevel();
    parent->Page()->DeleteKey(parent->Key());
    FMergeLevel->SetPage(nullptr);
    FIndexManager->PutPage(neighbour);
  }
  // A leaf left as it was after the removal has its key placed by it.
  PropagateUp(FLevel == leafLevel);
  FDeletePathKept = !reshaped;
  if (!reshaped && !text && HoldDeleteLevels(leafLevel)) release.Keep();
}

bool TZQBIndexNavigator::Verify(TZQBKeyValues* ExistingValues, int32_t ExistingNumber) {
  ActivateIndex();
  if (FIndexManager->RootNumber() == 0) return false;
  bool changes = false;
  TLevelsRelease release(this, changes);
  int32_t result = 0;
  Descend(TDescent::Key, ExistingValues, 0, false, false, changes, result, nullptr);
  return result == 0 && CurrentLevel()->Key()->Number() == ExistingNumber;
}
