// Table manager: OPTIMIZE TABLE. The database manager opens a second,
// empty manager over the same definition with fresh files and calls
// Optimize on this table's manager: every live row is read in the order of
// one index (with the navigator's read-ahead estimate, so runs of rows
// that lie together are read in one request) and inserted into the new
// table with its row ID kept; the new table's indexes, constraints and
// BLOB file receive it. Rows are numbered anew, deleted rows stay behind,
// and the new index file holds only the pages its trees use (pages an
// earlier free walk left unreachable in this file do not come along).
// Then the change records are copied and the new files take this table's
// header counters. Without an index (a table without a primary key and no
// index named) the rows go in row order. The database manager exchanges
// the files afterwards (zqblocaldbverify.cpp). Where it can, the copy
// takes its rows without index maintenance and builds each index in bulk
// afterwards (see Optimize and README, Index builds).
#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogconstraints.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/foundation/zqbbitmap.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/files/zqbindexfile.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbindexnav.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/local/tables/zqbtablemgrguards.h"
#include "engine/values/zqbdatetime.h"
#include "engine/values/zqbrow.h"
#include "engine/values/zqbvalue.h"

namespace {

using zqbtablemgr::TProgressBracket;
using zqbtablemgr::TRowPin;
using zqbtablemgr::TValuesBinding;

constexpr std::u16string_view kStartedText = u"Optimization of the %s %s started at %s";
constexpr std::u16string_view kEndedText = u"Optimization of the %s %s ended at %s";
constexpr std::u16string_view kRowErrorText =
    u"The optimization could not complete due to an error with the row %s (%s)";

// Rows of the copy between two write-backs of the new table's files.
constexpr int64_t kFlushRows = 16384;

// Moves that kept meeting other sessions' changes give up.
constexpr int32_t kMaxMoveRetries = 1000;

std::u16string Now() { return TimeStampToText(CurrentTimeStamp(false), true); }

int32_t PercentOf(int64_t Number, int64_t Last) {
  return Last <= 0 ? 100 : int32_t(std::min<int64_t>(Number * 100 / Last, 100));
}

// Whether the copy can take its rows without index maintenance and have
// every index built in bulk afterwards: it holds no rows, each index is
// empty and bulk buildable, and each key constraint is enforced by a
// primary-key index, whose bulk build refuses exactly the keys its look-ups
// would (a UNIQUE constraint's index carries row IDs: its build would keep
// equal keys).
bool CopiesInBulk(TZQBTableManager* Copy) {
  const int32_t count = Copy->IndexCount();
  // The builds index every row of the copy: it starts with none.
  if (Copy->GetRowsetManager()->RowCount() != 0 || Copy->IndexNavigatorCount() < count)
    return false;
  for (int32_t i = 0; i < count; ++i)
    if (!Copy->IndexNavigator(i) || !Copy->CanBuildIndexInBulk(i)) return false;
  TZQBConstraints* constraints = Copy->Table()->Constraints();
  for (int32_t i = 0; i < constraints->Count(); ++i) {
    TZQBConstraint* constraint = constraints->GetConstraint(i);
    const int32_t type = constraint->ConstraintType();
    if (constraint->Hidden() || (type != ZQBConstraintPrimaryKey && type != ZQBConstraintUnique))
      continue;
    TZQBIndex* index = constraint->GetEnforcingIndex();
    if (index == nullptr || index->Position() < 0 || index->Position() >= count ||
        Copy->GetIndex(index->Position())->IndexType() != ZQBIndexTypePrimaryKey)
      return false;
  }
  return true;
}

// Clears the copy's deferral of index keys when the copy's run ends.
class TDeferredKeys {
 public:
  explicit TDeferredKeys(TZQBTableManager* Copy) : FCopy(Copy) { FCopy->SetDeferIndexKeys(true); }
  ~TDeferredKeys() { FCopy->SetDeferIndexKeys(false); }
  TDeferredKeys(const TDeferredKeys&) = delete;
  TDeferredKeys& operator=(const TDeferredKeys&) = delete;

 private:
  TZQBTableManager* FCopy;
};

}  // namespace

// Two ways with one result. In bulk (CopiesInBulk) the rows go into the
// copy without index maintenance, and each index is then built in bulk over
// the copy's rows, which are numbered in copy order: a build's duplicates
// are the rows an insert in that order would have refused. Every other
// check of an insert runs as before. So when no build finds a duplicate and
// nothing fails, the copy is the one row-by-row inserts make (its trees in
// the bulk build's page fill). Any failure or duplicate of the bulk way
// logs nothing: the copy is emptied and the rows go again one insert at a
// time, which fails at the row and with the line it always did.
bool TZQBTableManager::Optimize(TZQBTableManager* NewTableManager, TZQBIndex* IndexToUse) {
  const std::u16string typeName = FTable->GetTypeName();
  const std::u16string tableName = FTable->Name();
  TZQBRowsetManager* newRows = NewTableManager->GetRowsetManager();
  std::unique_ptr<TZQBRowsetRow> newRow = newRows->CreateNewRow();
  TZQBRowsetRowValues newValues(newRows, true);
  TZQBRowsetRowValues oldValues(FRowsetManager.get(), true);
  TZQBColumns* columns = FTable->Columns();
  const int32_t columnCount = std::min({columns->Count(), oldValues.Count(), newValues.Count()});
  TProgressBracket progress(this);
  LogMessage(FormatMessageText(kStartedText, {typeName, tableName, Now()}));
  // One copy of every row (Bulk: as above). Refused is set when the bulk
  // way must give way to the inserts.
  auto copyAll = [&](bool Bulk, bool& Refused) {
    bool proceed = true;
    std::unique_ptr<TDeferredKeys> deferred;
    if (Bulk) deferred = std::make_unique<TDeferredKeys>(NewTableManager);
    // The copy is one batch of the new table: its rows, index pages and
    // blocks reach the files in sorted runs every kFlushRows rows, not with
    // a write-back per row; a failure or a stop abandons what is not
    // written (the caller discards the new files either way).
    bool batch = false;
    try {
      NewTableManager->BeginBatchUpdate();
      batch = true;
      const int32_t last = FRowsetManager->LastNumber();
      int64_t copied = 0;
      // One row: its values into the new row, inserted with its row ID.
      auto copyRow = [&](int32_t RowNumber, int32_t ReadAhead) {
        TZQBRowsetRow* row = FRowsetManager->GetRow(RowNumber, true, 1, std::max(ReadAhead, 1));
        TRowPin pin(FRowsetManager.get(), row);
        if (row->Status() == ZQBRowStatusDeleted) return;
        TValuesBinding binding(oldValues, row);
        newRow->Initialize();
        TValuesBinding newBinding(newValues, newRow.get());
        newValues.Clear();
        for (int32_t i = 0; i < columnCount; ++i) {
          // A computed column holds nothing of its own.
          if (columns->GetColumn(i)->Computed()) continue;
          newValues.Items(i)->Assign(oldValues.Items(i));
        }
        try {
          int32_t number = 0, version = 0, counter = 0;
          NewTableManager->InsertTableRow(&newValues, number, version, counter, true);
        } catch (const std::exception& E) {
          if (!Bulk) {
            const auto* engine = dynamic_cast<const EZQBException*>(&E);
            const auto* base = dynamic_cast<const EZQBBaseException*>(&E);
            const std::u16string message =
                engine != nullptr ? engine->ErrorMsg() : base != nullptr ? base->Message() : u"";
            LogMessage(FormatMessageText(kRowErrorText, {AlterRowKeyText(&oldValues), message}));
          }
          throw;
        }
        ++copied;
        if (copied % kFlushRows == 0) NewTableManager->FlushBatchUpdate();
      };

      if (IndexToUse == nullptr) {
        // Row order.
        const int32_t reachable = FRowsetManager->GetReachableLastNumber();
        for (int32_t number = 1; proceed && number <= reachable; ++number) {
          copyRow(number,
                  std::min(FRowsetManager->MaxReadAheadBufferCount(), reachable - number + 1));
          proceed = CheckProgressInterval(PercentOf(number, reachable));
        }
      } else {
        TZQBIndexNavigator* navigator = IndexNavigator(IndexToUse->Position());
        if (navigator == nullptr)
          RaiseMetadataError(FormatMessageText(u"The index %s is not open", {IndexToUse->Name()}));
        // A move repeated after another session's changes dropped the cache.
        auto move = [&](bool First) {
          for (int32_t tries = 0; tries < kMaxMoveRetries; ++tries) {
            bool foundChanges = false;
            const bool moved =
                First ? navigator->First(foundChanges) : navigator->Next(foundChanges);
            if (!foundChanges) return moved;
          }
          RaiseLockRowError();
          throw EZQBException(ZQBLockRowErrorCode, u"Cannot lock the row");
        };
        // A text index names a row once per word: each row is copied at its
        // first entry only. The walk is bounded by the entries the index
        // counts and the rows the file holds.
        const int32_t reachable = FRowsetManager->GetReachableLastNumber();
        TZQBBitmap copiedRows;
        copiedRows.SetBitCount(reachable);
        const int64_t bound = int64_t(reachable) + std::max(navigator->GetRowCount(), 0) + 1;
        int64_t count = 1;
        for (bool at = move(true) && navigator->GetRowNumber() != 0; proceed && at;
             at = move(false), ++count) {
          if (count > bound)
            FIndexManager->RaiseCorruptError(FormatMessageText(
                u"Invalid index key count (%s)", {LargeIntToString(count)}));
          const int32_t number = navigator->GetRowNumber();
          if (copiedRows.BitSet(number)) continue;
          copiedRows.SetBit(number);
          copyRow(number,
                  navigator->GetReadAhead(number, 1, FRowsetManager->MaxReadAheadBufferCount()));
          proceed = CheckProgressInterval(PercentOf(int64_t(copied), last));
        }
      }

      if (proceed && Bulk) {
        // The rows reach the file first: the builds read them from there.
        deferred.reset();
        NewTableManager->FlushBatchUpdate();
        std::vector<int32_t> duplicateRows;
        for (int32_t i = 0; proceed && i < NewTableManager->IndexCount(); ++i) {
          int32_t failedRow = 0;
          proceed = NewTableManager->BuildIndexInBulk(newRows, i, true, duplicateRows, failedRow);
          if (proceed && !duplicateRows.empty()) {
            Refused = true;
            break;
          }
        }
      }
      if (proceed && !Refused && NewTableManager->Table()->DelayedConstraintCheck())
        proceed = NewTableManager->CheckAllRowConstraints(toInsertRow, u"Checking constraints",
                                                          std::u16string(kRowErrorText));
      if (proceed && !Refused) proceed = AlterPublishedUpdates(NewTableManager);
      if (proceed && !Refused) {
        NewTableManager->AssignFileHeaders(this);
        NewTableManager->MarkFilesModified();
        batch = false;
        NewTableManager->EndBatchUpdate();
      } else {
        batch = false;
        NewTableManager->AbortBatchUpdate();
      }
    } catch (...) {
      if (batch) {
        try {
          NewTableManager->AbortBatchUpdate();
        } catch (...) {
          // The copy's own failure is the one reported.
        }
      }
      if (!Bulk) throw;
      Refused = true;
    }
    return proceed;
  };

  bool proceed = true;
  try {
    bool refused = false;
    const bool bulk = CopiesInBulk(NewTableManager);
    if (bulk) proceed = copyAll(true, refused);
    if (!bulk || refused) {
      if (refused) {
        // What the bulk way wrote goes; the inserts start from an empty
        // copy.
        NewTableManager->Empty(true);
        refused = false;
      }
      proceed = copyAll(false, refused);
    }
  } catch (...) {
    LogMessage(FormatMessageText(kEndedText, {typeName, tableName, Now()}));
    throw;
  }
  LogMessage(FormatMessageText(kEndedText, {typeName, tableName, Now()}));
  return proceed;
}
