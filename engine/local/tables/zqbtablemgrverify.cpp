// Table manager: VERIFY TABLE and REPAIR TABLE. Verify runs the four files'
// own structure checks (zqbtablefilebackup.cpp and the kinds' VerifyBuffers),
// then one pass over the row file that checks each row logically: the
// character count of variable strings, the large-object references (one
// sparse bitmap of the BLOB blocks already referenced, so that a block named
// by two rows is found), the constraints and the row's entries in every
// index. With repair on, strings are cut, bad references cleared, rows that
// violate a constraint deleted through the row file's delete path, and the
// indexes that need it rebuilt.
//
// Rules beyond the plain pass, so that a repair never loses more than it
// must and never leaves a dangling index entry:
//   - A duplicated UNIQUE or primary key keeps the first row of the key: a
//     row's key counts as a duplicate only of a row before it in the pass
//     that was kept (an entry of a row deleted or reported earlier in the
//     pass, or of a row still to come, is not a duplicate of it).
//   - Rows an index rebuild removes as duplicates leave through the row
//     file's delete (free list, row count); the indexes rebuilt earlier in
//     the same pass are then rebuilt once more.
//   - A rebuild that raises is run once more over an emptied index file,
//     every index then marked for rebuilding; a second failure travels on.
// Findings are never raised: each is one log line of the session, and
// FoundErrors is set. Every walk is bounded by what the files hold.
#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogconstraints.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/foundation/zqbbitmap.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/files/zqbblobfile.h"
#include "engine/local/files/zqbchangelog.h"
#include "engine/local/files/zqbindexfile.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbindexnav.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/files/zqbrownav.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/local/tables/zqbtablemgrguards.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbdatetime.h"
#include "engine/values/zqbrow.h"
#include "engine/values/zqbvalue.h"

namespace {

using zqbtablemgr::TProgressBracket;
using zqbtablemgr::TRowPin;
using zqbtablemgr::TValuesBinding;

constexpr std::u16string_view kStartedText = u"Verification of the %s %s started at %s";
constexpr std::u16string_view kEndedText = u"Verification of the %s %s ended at %s";
constexpr std::u16string_view kObjectErrorText =
    u"Verification error for the %s %s in the %s %s (%s) - %s";
constexpr std::u16string_view kTableErrorText = u"Verification error for the %s %s (%s) - %s";
constexpr std::u16string_view kStringSizeText = u"Invalid string column size in the row %s (%s)";
constexpr std::u16string_view kBlobBlockText = u"Invalid BLOB block number in the row %s (%s)";
constexpr std::u16string_view kBlobVersionText = u"Invalid BLOB row version in the row %s (%s)";
constexpr std::u16string_view kBlobSizeText = u"Invalid BLOB size in the row %s (%s)";
constexpr std::u16string_view kRowDeletedText = u"Row %s deleted (%s)";
constexpr std::u16string_view kIndexKeyText = u"Invalid index key value for row %s (%s)";
constexpr std::u16string_view kTextIndexKeyText = u"Invalid text index key value for row %s";
constexpr std::u16string_view kDuplicateKeyText = u"Duplicate key %s found";
constexpr std::u16string_view kLogicalStatusText = u"Verifying table contents (logical)";
constexpr std::u16string_view kRebuildStatusText = u"Rebuilding index %s";

// Moves of an index walk that kept meeting other sessions' changes give up.
constexpr int32_t kMaxMoveRetries = 1000;

std::u16string Now() { return TimeStampToText(CurrentTimeStamp(false), true); }

int32_t PercentOf(int32_t Number, int32_t Last) {
  return Last <= 0 ? 100 : int32_t(int64_t(Number) * 100 / int64_t(Last));
}

// The text of a key in messages: its values joined by a comma.
std::u16string KeyText(TZQBValues* Key) {
  std::u16string text;
  for (int32_t i = 0; i < Key->Count(); ++i) {
    if (i > 0) text += u',';
    TZQBValue* value = Key->Items(i);
    if (!value->Null()) text += value->AsString();
  }
  return text;
}

bool IsKeyConstraint(TZQBConstraint* Constraint) {
  const int32_t type = Constraint->ConstraintType();
  return type == ZQBConstraintPrimaryKey || type == ZQBConstraintUnique;
}

// Whether index Number of Table enforces its primary key or a UNIQUE
// constraint.
bool IndexEnforcesKey(TZQBBaseTable* Table, int32_t Number) {
  TZQBConstraints* constraints = Table->Constraints();
  for (int32_t i = 0; i < constraints->Count(); ++i) {
    TZQBConstraint* constraint = constraints->GetConstraint(i);
    if (IsKeyConstraint(constraint) && constraint->GetEnforcingIndex() != nullptr &&
        constraint->GetEnforcingIndex()->Position() == Number)
      return true;
  }
  return false;
}

// Moves Navigator to its next entry, repeated after another session's
// changes; False at the end.
bool NextEntry(TZQBTableManager* Manager, TZQBIndexNavigator* Navigator) {
  for (int32_t tries = 0; tries < kMaxMoveRetries; ++tries) {
    bool foundChanges = false;
    const bool moved = Navigator->Next(foundChanges);
    if (!foundChanges) return moved;
  }
  Manager->RaiseLockRowError();
  throw EZQBException(ZQBLockRowErrorCode, u"Cannot lock the row");
}

// The key constraint's check of row Number during verification: its key is
// a duplicate only of a row before it in the pass that was kept, so that
// of rows sharing a key the first one stays.
void CheckVerifiedKey(TZQBTableManager* Manager, TZQBConstraint* Constraint,
                      TZQBRowValues* RowValues, int32_t Number,
                      const std::unordered_set<int32_t>& Deleted) {
  const int32_t index = Constraint->GetEnforcingIndex()->Position();
  Manager->BuildIndexKey(RowValues, index, false);
  const bool primary = Constraint->ConstraintType() == ZQBConstraintPrimaryKey;
  if (primary && Manager->IndexKeyHasNull(index)) {
    // The primary key's own NULL violation.
    Manager->CheckConstraint(Constraint, RowValues, Number, toVerifyRow, false);
    return;
  }
  if (!primary && Manager->IsIndexKeyNull(index)) return;
  TZQBIndexKeyValues* key = Manager->GetIndexKeyValues(index);
  TZQBIndexNavigator* navigator = Manager->IndexNavigator(index);
  if (navigator == nullptr || Manager->SearchIndexNavigator(navigator, key) != 0) return;
  // Bounded by the rows: an index cannot hold more entries of one key.
  const int64_t bound = int64_t(Manager->RowFileLastNumber()) + 1;
  for (int64_t steps = 0; steps <= bound; ++steps) {
    const int32_t other = navigator->GetRowNumber();
    if (other != Number && other >= 1 && other < Number && Deleted.count(other) == 0)
      Manager->RaiseConstraintViolation(Constraint,
                                        FormatMessageText(kDuplicateKeyText, {KeyText(key)}));
    if (!NextEntry(Manager, navigator)) return;
    if (navigator->Key()->Compare(key, 0, false) != 0) return;
  }
}

// The primary key's look-up for row Number as the constraint check makes
// it (a duplicate is an entry of the key for another row: the first entry
// of the key, or the one after the row's own), on the navigator of index
// Index. OwnEntry tells whether the row's own entry was found as the only
// one of its key, which is all the index check of the row asks of a key
// without a row ID: that check is then not made again.
void CheckPrimaryKey(TZQBTableManager* Manager, TZQBConstraint* Constraint,
                     TZQBRowValues* RowValues, int32_t Number, int32_t Index,
                     TZQBIndexNavigator* Navigator, bool& OwnEntry) {
  Manager->BuildIndexKey(RowValues, Index, false);
  // The NULL violation is the constraint check's own.
  if (Manager->IndexKeyHasNull(Index)) {
    Manager->CheckConstraint(Constraint, RowValues, Number, toVerifyRow, false);
    return;
  }
  TZQBIndexKeyValues* key = Manager->GetIndexKeyValues(Index);
  auto duplicate = [&] {
    Manager->RaiseConstraintViolation(Constraint,
                                      FormatMessageText(kDuplicateKeyText, {KeyText(key)}));
  };
  if (Manager->SearchIndexNavigator(Navigator, key) != 0) return;
  if (Navigator->GetRowNumber() != Number) duplicate();
  for (int32_t tries = 0; tries < kMaxMoveRetries; ++tries) {
    bool foundChanges = false;
    const bool moved = Navigator->Next(foundChanges);
    if (foundChanges) {
      // The cache was dropped: the row's entry is found again.
      if (Manager->SearchIndexNavigator(Navigator, key) != 0) return;
      if (Navigator->GetRowNumber() != Number) duplicate();
      continue;
    }
    if (moved && Navigator->Key()->Compare(key, 0, false) == 0) duplicate();
    OwnEntry = true;
    return;
  }
  Manager->RaiseLockRowError();
  throw EZQBException(ZQBLockRowErrorCode, u"Cannot lock the row");
}

// The message of the row's constraint violation (code 1004), or empty when
// the row passes. Only a violation counts: any other error of a check (a
// constraint's own error code, an error while evaluating it) keeps the row.
// The first round is CheckConstraints' own, in its order, with the primary
// key (index PrimaryIndex, -1 for none) looked up here so that
// PrimaryEntryFound can report the row's entry in that index.
std::u16string RowViolation(TZQBTableManager* Manager, TZQBRowValues* RowValues, int32_t Number,
                            const std::unordered_set<int32_t>& Deleted, int32_t PrimaryIndex,
                            bool& PrimaryEntryFound) {
  auto unlockQuietly = [&] {
    try {
      Manager->UnlockConstraintRows();
    } catch (const std::exception&) {
    }
  };
  auto checkRequired = [&](TZQBBaseTable* Table) {
    TZQBColumns* columns = Table->Columns();
    if (!columns->HasRequiredColumns()) return;
    TZQBSelectedColumns* required = columns->RequiredColumns();
    for (int32_t i = 0; i < required->Count(); ++i) {
      TZQBColumn* column = required->GetColumn(i);
      if (RowValues->Items(column->Position())->Null()) Manager->RaiseNotNullError(column);
    }
  };
  PrimaryEntryFound = false;
  TZQBIndexNavigator* primaryNavigator =
      PrimaryIndex >= 0 ? Manager->IndexNavigator(PrimaryIndex) : nullptr;
  try {
    TZQBBaseTable* table = Manager->Table();
    checkRequired(table);
    TZQBConstraints* constraints = table->Constraints();
    for (int32_t i = 0; i < constraints->Count(); ++i) {
      TZQBConstraint* constraint = constraints->GetConstraint(i);
      if (primaryNavigator != nullptr && !constraint->Hidden() &&
          constraint->ConstraintType() == ZQBConstraintPrimaryKey &&
          constraint->GetEnforcingIndex()->Position() == PrimaryIndex)
        CheckPrimaryKey(Manager, constraint, RowValues, Number, PrimaryIndex, primaryNavigator,
                        PrimaryEntryFound);
      else
        Manager->CheckConstraint(constraint, RowValues, Number, toVerifyRow, false);
    }
    Manager->UnlockConstraintRows();
    return {};
  } catch (const EZQBException& E) {
    unlockQuietly();
    if (E.ErrorCode() != ZQBConstraintViolationErrorCode) return {};
  } catch (const std::exception&) {
    unlockQuietly();
    return {};
  }
  // A violation: checked once more with the key rule of the pass, which
  // forgives a key shared with a row deleted earlier or still to come.
  try {
    TZQBBaseTable* table = Manager->Table();
    checkRequired(table);
    TZQBConstraints* constraints = table->Constraints();
    for (int32_t i = 0; i < constraints->Count(); ++i) {
      TZQBConstraint* constraint = constraints->GetConstraint(i);
      if (constraint->Hidden()) continue;
      if (IsKeyConstraint(constraint))
        CheckVerifiedKey(Manager, constraint, RowValues, Number, Deleted);
      else
        Manager->CheckConstraint(constraint, RowValues, Number, toVerifyRow, false);
    }
    Manager->UnlockConstraintRows();
  } catch (const EZQBException& E) {
    unlockQuietly();
    return E.ErrorCode() == ZQBConstraintViolationErrorCode ? E.ErrorMsg() : std::u16string();
  } catch (const std::exception&) {
    unlockQuietly();
  }
  return {};
}

}  // namespace

bool TZQBTableManager::Verify(bool& FoundErrors, bool RepairErrors, bool StructureOnly) {
  const std::u16string typeName = FTable->GetTypeName();
  const std::u16string tableName = FTable->Name();
  const std::u16string fixedText = RepairErrors ? u"Fixed" : u"Not Fixed";
  auto reportTable = [&](const std::u16string& Finding) {
    LogMessage(FormatMessageText(kTableErrorText, {tableName, typeName, Finding, fixedText}));
    FoundErrors = true;
  };
  auto reportObject = [&](const std::u16string& ObjTypeName, const std::u16string& ObjName,
                          const std::u16string& Finding) {
    LogMessage(FormatMessageText(kObjectErrorText,
                                 {ObjTypeName, ObjName, tableName, typeName, Finding, fixedText}));
    FoundErrors = true;
  };
  // A file's check overwrites the flag it is given: each gets its own.
  auto verifyFile = [&](TZQBTableFileManager* File) {
    bool found = false;
    const bool result = File->Verify(found, RepairErrors);
    if (found) FoundErrors = true;
    return result;
  };
  TZQBIndexes* indexes = FTable->Indexes();
  auto indexCount = [&] { return std::min<int32_t>(indexes->Count(), IndexCount()); };
  auto markAllForRebuild = [&] {
    for (int32_t i = 0; i < indexCount(); ++i) GetIndex(i)->SetRequiresRebuild(true);
  };

  // Key buffers refer to the values they were built from: none may keep
  // references to the pass's row values once they go.
  auto releaseKeyReferences = [&] {
    for (const std::unique_ptr<TZQBIndexKeyValues>& key : FKeyValues)
      if (key && key->OwnerIndex() != nullptr && !key->OwnerIndex()->TextIndex()) key->DeleteAll();
  };
  // One rebuild of index Number with duplicate rows removed; Removed tells
  // whether it removed rows.
  auto rebuildIndex = [&](int32_t Number, bool& Removed) {
    ReportVerifyStatus(0, FormatMessageText(kRebuildStatusText, {GetIndex(Number)->Name()}));
    const bool before = FIndexBuildDeletedRows;
    FIndexBuildDeletedRows = false;
    bool built = false;
    try {
      BeginAlterIndex(Number);
      built = EndAlterIndex(Number, true);
    } catch (...) {
      FIndexBuildDeletedRows = before;
      throw;
    }
    Removed = FIndexBuildDeletedRows;
    FIndexBuildDeletedRows = before || Removed;
    return built;
  };
  // Every marked index in index order. Rows a build removes leave the
  // indexes built before it in this pass with entries for them: those are
  // built once more. The marks go when every build succeeded.
  auto rebuildPass = [&] {
    std::vector<int32_t> built;
    for (int32_t i = 0; i < indexCount(); ++i) {
      if (!GetIndex(i)->RequiresRebuild()) continue;
      bool removed = false;
      if (!rebuildIndex(i, removed)) return false;
      if (removed)
        for (int32_t earlier : built) {
          bool again = false;
          if (!rebuildIndex(earlier, again)) return false;
        }
      built.push_back(i);
    }
    for (int32_t i : built) GetIndex(i)->SetRequiresRebuild(false);
    return true;
  };
  auto rebuildMarkedIndexes = [&] {
    try {
      return rebuildPass();
    } catch (const std::exception&) {
      // Once more from the first index over an emptied index file; a
      // second failure travels on.
    }
    FIndexManager->Empty();
    markAllForRebuild();
    MarkFilesModified();
    Write(false);
    return rebuildPass();
  };

  // The logical pass over every row (steps b to f); False when cancelled.
  // Rows deleted (or, without repair, reported as deleted) in this
  // verification are in Deleted.
  std::unordered_set<int32_t> deleted;
  auto logicalPass = [&] {
    bool result = true;
    ReportVerifyStatus(0, std::u16string(kLogicalStatusText));
    TProgressBracket progress(this);
    TZQBRowsetRowValues values(FRowsetManager.get(), true);
    TZQBColumns* columns = FTable->Columns();
    const int32_t columnCount = std::min(columns->Count(), values.Count());
    const int32_t last = FRowsetManager->GetReachableLastNumber();
    const int32_t blobLast =
        HasBlobColumns() && FBlobManager ? FBlobManager->GetReachableLastNumber() : 0;
    TZQBSparseBitmap referenced(false, false, 0);
    referenced.SetBitCount(blobLast);
    // Rows deleted (or, without repair, reported as deleted) in this pass.
    std::unordered_set<int32_t> deleted;
    // The index of the primary key when its key carries no row ID: the
    // key's look-up finds the row's entry there as well.
    int32_t primaryIndex = -1;
    for (int32_t i = 0; i < indexCount(); ++i)
      if (GetIndex(i)->IndexType() == ZQBIndexTypePrimaryKey) primaryIndex = i;
    auto readAhead = [&](int32_t Number) {
      return std::max(1, std::min(FRowsetManager->MaxReadAheadBufferCount(), last - Number + 1));
    };
    try {
      for (int32_t number = 1; result && number <= last; ++number) {
        // The file's own pass reported each status: a row whose status
        // says deleted is passed over here, whether the free list has it.
        FRowsetManager->SetUncheckedStatus(true);
        TZQBRowsetRow* row = nullptr;
        try {
          row = FRowsetManager->GetRow(number, true, 1, readAhead(number));
        } catch (...) {
          FRowsetManager->SetUncheckedStatus(false);
          throw;
        }
        FRowsetManager->SetUncheckedStatus(false);
        bool removeRow = false;
        {
          TRowPin pin(FRowsetManager.get(), row);
          if (row->Status() != ZQBRowStatusDeleted) {
            TValuesBinding binding(values, row);
            // The row's primary-key text, made when a finding names it.
            std::u16string keyTextMade;
            bool keyTextBuilt = false;
            auto keyText = [&]() -> const std::u16string& {
              if (!keyTextBuilt) {
                keyTextMade = AlterRowKeyText(&values);
                keyTextBuilt = true;
              }
              return keyTextMade;
            };
            bool modified = false;
            const uint8_t* memory = row->BufferStream()->Memory();
            const int32_t rowSize = int32_t(row->BufferStream()->Size());
            for (int32_t i = 0; i < columnCount; ++i) {
              TZQBColumn* column = columns->GetColumn(i);
              if (column->Computed()) continue;
              TZQBRowValue* value = values.RowValue(i);
              // b. The stored character count of a variable string.
              if (column->DataType() == ZQB_DT_CHAR && column->SubType() == ZQB_ST_VARIABLE) {
                const int32_t at = column->RowOffset();
                if (memory == nullptr || at < 0 || at + 3 > rowSize || memory[at] == 0) continue;
                const int32_t count = int32_t(memory[at + 1]) | (int32_t(memory[at + 2]) << 8);
                if (count > column->Length()) {
                  reportObject(column->GetTypeName(), column->Name(),
                               FormatMessageText(kStringSizeText, {keyText(), IntToString(count)}));
                  if (RepairErrors) {
                    // The reader keeps to the column's length: what it
                    // reads is the first Length characters.
                    value->SetAsString(value->AsString());
                    modified = true;
                  }
                }
                continue;
              }
              if (column->DataType() != ZQB_DT_BLOB) continue;
              // c. The large-object reference.
              const int32_t block = value->BlobBlockNumber();
              int32_t size = value->BlobSize();
              auto clear = [&] {
                if (!RepairErrors) return;
                value->SetBlobBlockNumber(0);
                value->SetBlobSize(0);
                modified = true;
              };
              auto reportBlob = [&](std::u16string_view Template, int64_t Detail) {
                reportObject(column->GetTypeName(), column->Name(),
                             FormatMessageText(Template, {keyText(), LargeIntToString(Detail)}));
              };
              if (block == 0) continue;
              if (block < 1 || block > blobLast) {
                reportBlob(kBlobBlockText, block);
                clear();
                continue;
              }
              if (referenced.BitSet(block)) {
                // A second reference to a block: the first row keeps it.
                reportBlob(kBlobBlockText, block);
                clear();
                continue;
              }
              referenced.SetBit(block);
              // Rows written in order hold their values in ascending
              // blocks: the block is read with those behind it.
              TZQBBlobBlock* first = FBlobManager->GetBlock(
                  block, true,
                  std::max(1, std::min(FBlobManager->MaxReadAheadBufferCount(), blobLast - block + 1)));
              try {
                if (first->BlockType() != 1) {
                  reportBlob(kBlobBlockText, first->BlockType());
                  clear();
                } else if (size != 0) {
                  if (first->Version() != row->Version()) {
                    reportBlob(kBlobVersionText, first->Version());
                    if (RepairErrors) first->SetVersion(row->Version());
                  } else if (first->TotalSize() != size) {
                    reportBlob(kBlobSizeText, first->TotalSize());
                    if (RepairErrors) {
                      size = first->TotalSize();
                      value->SetBlobSize(size);
                      modified = true;
                    }
                  }
                } else if (first->Version() == 0 && row->Version() != 0) {
                  reportBlob(kBlobVersionText, first->Version());
                  clear();
                }
              } catch (...) {
                FBlobManager->PutBlock(first);
                throw;
              }
              FBlobManager->PutBlock(first);
            }
            if (modified) row->SetModified(true);

            // d. The constraints (never the foreign keys).
            bool primaryEntryFound = false;
            const std::u16string violation =
                RowViolation(this, &values, number, deleted, primaryIndex, primaryEntryFound);
            if (!violation.empty()) {
              reportTable(FormatMessageText(kRowDeletedText, {keyText(), violation}));
              deleted.insert(number);
              if (RepairErrors) {
                removeRow = true;
                FConstraintsDeletedRows = true;
                markAllForRebuild();
              }
            }

            // e. The row's entries in every index not yet marked.
            if (violation.empty()) {
              for (int32_t i = 0; i < indexCount(); ++i) {
                TZQBIndexDefinition* index = GetIndex(i);
                if (index->RequiresRebuild() || !IndexNavigator(i)) continue;
                if (i == primaryIndex && primaryEntryFound) continue;
                if (index->TextIndex()) {
                  if (VerifyTextIndexKeys(&values, number, i)) continue;
                  reportObject(index->TypeName(), index->Name(),
                               FormatMessageText(kTextIndexKeyText, {keyText()}));
                } else {
                  if (VerifyIndexKey(&values, number, i)) continue;
                  reportObject(index->TypeName(), index->Name(),
                               FormatMessageText(kIndexKeyText,
                                                 {keyText(), KeyText(GetIndexKeyValues(i))}));
                }
                index->SetRequiresRebuild(true);
              }
            }
          }
        }
        // A deleted row leaves through the row file's delete path: onto
        // the free list and out of the row count.
        if (removeRow) {
          int32_t updateCounter = 0;
          FRowsetNavigator->Delete(nullptr, number, updateCounter);
        }
        // f. Progress.
        result = CheckProgressInterval(PercentOf(number, last));
      }
    } catch (...) {
      releaseKeyReferences();
      throw;
    }
    releaseKeyReferences();
    return result;
  };

  FConstraintsDeletedRows = false;
  FIndexBuildDeletedRows = false;
  // The pass reads what the files hold: a header that counts fewer buffers
  // is a file's finding, not the end of the pass.
  TZQBStoredEndChecksOff endChecksOff(PresentFiles());
  LogMessage(FormatMessageText(kStartedText, {typeName, tableName, Now()}));
  bool result = true;
  try {
    // 1. The files, each by its own check; the row file's answer decides.
    result = verifyFile(FRowsetManager.get());
    if (result) {
      verifyFile(FIndexManager.get());
      if (HasBlobColumns() && FBlobManager) verifyFile(FBlobManager.get());
      if (Published() && FPublishedUpdatesManager) verifyFile(FPublishedUpdatesManager.get());
    }

    // 2. The rows.
    if (result && !StructureOnly) result = logicalPass();

    // 3. The repair's writes and index rebuilds.
    if (result && RepairErrors) {
      if (FoundErrors) {
        MarkFilesModified();
        Write(false);
      }
      // A key constraint's lookups in the pass were only as good as its
      // index: after such an index was rebuilt the rows are checked once
      // more, so that a key the damaged index hid is found too.
      bool keyIndexRebuilt = false;
      for (int32_t i = 0; i < indexCount(); ++i)
        if (GetIndex(i)->RequiresRebuild() && IndexEnforcesKey(FTable, i)) keyIndexRebuilt = true;
      result = rebuildMarkedIndexes();
      if (result && keyIndexRebuilt && !StructureOnly) {
        const bool before = FoundErrors;
        FoundErrors = false;
        result = logicalPass();
        if (result && FoundErrors) {
          MarkFilesModified();
          Write(false);
          result = rebuildMarkedIndexes();
        }
        FoundErrors = FoundErrors || before;
      }
      if (result) {
        if (FConstraintsDeletedRows || FIndexBuildDeletedRows)
          verifyFile(FRowsetManager.get());
        if (FoundErrors) {
          MarkFilesModified();
          Write(false);
        }
      }
    }
  } catch (...) {
    LogMessage(FormatMessageText(kEndedText, {typeName, tableName, Now()}));
    throw;
  }
  LogMessage(FormatMessageText(kEndedText, {typeName, tableName, Now()}));
  return result;
}
