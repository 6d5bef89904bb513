// Table manager: the data work of ALTER TABLE. The database manager opens a
// second manager over the new definition with fresh files and calls these
// operations on the existing table's manager, by the new table's alter
// state: Alter (every row through the physical insert), or AlterRows (the
// row file, same row numbers), AlterCheckConstraints and
// AlterIdentityColumns; then AlterIndexes and AlterConstraints (the index
// file, rebuilt or copied and changed where needed) and
// AlterPublishedUpdates (the change log). Columns of the new table are
// matched to the old ones by OldPosition, never by name. A value that cannot
// take its new type becomes NULL and is logged; every other error of a row
// is logged with the row's key and travels on, and the caller discards the
// new files.
#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogconstraints.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/files/zqbchangelog.h"
#include "engine/local/files/zqbindexfile.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbindexnav.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/local/tables/zqbtablemgrguards.h"
#include "engine/sql/zqbeval.h"
#include "engine/sql/zqbtoken.h"
#include "engine/values/zqbrow.h"
#include "engine/values/zqbrowlist.h"
#include "engine/values/zqbvalue.h"

namespace {

using zqbtablemgr::TRowPin;
using zqbtablemgr::TValuesBinding;
using zqbtablemgr::TProgressBracket;

// The three %s take the new column's name, the row's key text and the error text, in the order in
// which MoveAlteredValues passes them.
constexpr std::u16string_view kNullSetText =
    u"The value for the %s column has been set to NULL for the row %s due to an error (%s)";
// The two %s take the row's key text and the error text. Alter also hands this text to
// CheckAllRowConstraints as a parameter, so a change to the placeholders has to suit that call as
// well as the local ones.
constexpr std::u16string_view kRowErrorText =
    u"The alteration could not complete due to an error with the row %s (%s)";
constexpr std::u16string_view kCheckFalseText = u"Check expression evaluated to False";
constexpr int32_t kCopyChunk = 65536;

// The text of an error in the log: an engine error's bare message, any
// other error's message.
std::u16string ErrorText(const std::exception& E) {
  // The engine's own exception types are tried before what(), because their accessors already
  // return UTF-16 text. The fallback widens the bytes of what() one at a time.
  if (const auto* engine = dynamic_cast<const EZQBException*>(&E)) return engine->ErrorMsg();
  if (const auto* base = dynamic_cast<const EZQBBaseException*>(&E)) return base->Message();
  const std::string text = E.what();
  return std::u16string(text.begin(), text.end());
}

// Whole percent, rounded down: 1 of 3 gives 33. An empty total counts as finished and gives 100,
// which also avoids a division by zero. The product is formed in 64 bits, so byte counts of large
// files fit as well as row numbers.
int32_t Percent(int64_t Done, int64_t Total) {
  return Total <= 0 ? 100 : int32_t(Done * 100 / Total);
}

// Key constraints are the ones enforced through an index. AlterConstraints handles these alone;
// check constraints are tested by evaluating their expression against the rows.
bool IsKeyConstraint(TZQBConstraint* Constraint) {
  const int32_t type = Constraint->ConstraintType();
  return type == ZQBConstraintPrimaryKey || type == ZQBConstraintForeignKey ||
         type == ZQBConstraintUnique;
}

// The index of Indexes with ID (-1: none).
int32_t IndexNumberByID(TZQBIndexes* Indexes, int32_t ID) {
  // The result is a position in this list, valid only until a member is added or deleted. IDs are
  // what ties an index of the new definition to its counterpart in the old one, since names and
  // positions may differ.
  for (int32_t i = 0; i < Indexes->Count(); ++i)
    if (Indexes->GetIndex(i)->ID() == ID) return i;
  return -1;
}

// The key size of an index, set to another for the duration of a scope.
class TKeySizeSwap {
 public:
  // The saved size is put back in the destructor, so the definition is right again even when the
  // work inside the scope throws. The index has to outlive the scope, as only a pointer to it is
  // held.
  TKeySizeSwap(TZQBIndex* Index, int32_t KeySize)
      : FIndex(Index), FSaved(Index->IndexColumns()->KeySize()) {
    FIndex->IndexColumns()->SetKeySize(KeySize);
  }
  ~TKeySizeSwap() { FIndex->IndexColumns()->SetKeySize(FSaved); }
  TKeySizeSwap(const TKeySizeSwap&) = delete;
  TKeySizeSwap& operator=(const TKeySizeSwap&) = delete;

 private:
  TZQBIndex* FIndex;
  int32_t FSaved;
};

}  // namespace

// ---- Helpers ------------------------------------------------------------------------------

std::u16string TZQBTableManager::AlterRowKeyText(TZQBRowValues* RowValues) {
  // The key is built in the shared key values of the primary index, so whatever they held before
  // is overwritten. Without a primary index, or before its key values exist, the text falls back
  // to item 0 of the row.
  const int32_t primary = FTable->Indexes()->GetIndexNumberForType(ZQBIndexPrimaryKey);
  if (primary >= 0 && size_t(primary) < FKeyValues.size() && FKeyValues[size_t(primary)]) {
    try {
      BuildIndexKey(RowValues, primary, false);
      TZQBIndexKeyValues* key = GetIndexKeyValues(primary);
      std::u16string text;
      for (int32_t i = 0; i < key->Count(); ++i) {
        if (i > 0) text += u',';
        // A NULL part adds nothing but keeps its comma, so the parts stay countable: a key of 5,
        // NULL, 7 reads "5,,7".
        if (!key->Items(i)->Null()) text += key->Items(i)->AsString();
      }
      return text;
    } catch (const std::exception&) {
      // The row ID below names the row as well.
    }
  }
  return RowValues->Items(0)->AsString();
}

// Raises at the first required column that is NULL. Table may be a newer definition than the one
// this manager works on, but its column positions are used directly as indexes into RowValues, so
// the two must share a layout.
void TZQBTableManager::CheckRequiredColumns(TZQBBaseTable* Table, TZQBRowValues* RowValues) {
  TZQBColumns* columns = Table->Columns();
  if (!columns->HasRequiredColumns()) return;
  TZQBSelectedColumns* required = columns->RequiredColumns();
  for (int32_t i = 0; i < required->Count(); ++i) {
    TZQBColumn* column = required->GetColumn(i);
    if (RowValues->Items(column->Position())->Null()) RaiseNotNullError(column);
  }
}

// Once one check constraint was added or altered, every visible one that has an expression is
// evaluated, not just the changed one. If the alter state names neither case the rows are not
// tested here at all.
void TZQBTableManager::CheckAlteredCheckConstraints(TZQBBaseTable* Table,
                                                    TZQBRowValues* RowValues) {
  const TZQBAlterStates state = Table->AlterState();
  if (!state.Has(asConstraintsAltered) ||
      !(state.Has(asCheckConstraintAdded) || state.Has(asCheckConstraintAltered)))
    return;
  TZQBConstraints* constraints = Table->Constraints();
  for (int32_t i = 0; i < constraints->Count(); ++i) {
    TZQBConstraint* constraint = constraints->GetConstraint(i);
    if (constraint->ConstraintType() != ZQBConstraintCheck || constraint->Hidden()) continue;
    TZQBCheckExpr* expr = constraint->CheckExpr();
    if (expr == nullptr || expr->Tokens() == nullptr) continue;
    TZQBExprToken* tokens = expr->Tokens();
    bool violated = false;
    Evaluator().Initialize(tokens);
    WithRowContext(RowValues, [&] {
      Evaluator().Evaluate(tokens);
      TZQBValue* result = tokens->Value.get();
      // Only a definite False counts as a violation. A NULL result passes, as SQL requires of
      // check constraints: with a NULL price, "price > 0" is NULL and the row is accepted.
      violated = result != nullptr && !result->Null() && !result->AsBoolean();
    });
    // The verdict is carried out of the lambda, so the violation is raised only after
    // WithRowContext has returned.
    if (violated) RaiseConstraintViolation(constraint, std::u16string(kCheckFalseText));
  }
}

void TZQBTableManager::DropResultSetIndexes() {
  TZQBIndexes* indexes = FTable->Indexes();
  // Counting down keeps the loop valid while members are deleted: removing position 4 shifts only
  // those above it, which have been visited already.
  for (int32_t i = indexes->Count() - 1; i >= 0; --i) {
    if (!indexes->GetIndex(i)->ResultSetIndex()) continue;
    // The file comes first: when DropIndex declines, the definition, navigator and key values all
    // stay, so they keep describing the same set of indexes. After a drop the three go together,
    // because they share one numbering.
    if (!FIndexManager->DropIndex(i)) continue;
    RemoveIndexNavigator(i);
    RemoveIndexKeyValues(i);
    indexes->Delete(i);
    SyncIndexDefinitions();
  }
}

namespace {

// Moves the old row's values into the new row's by OldPosition; a value
// that cannot convert becomes NULL with one log line.
void MoveAlteredValues(TZQBTableManager* OldManager, TZQBBaseTable* NewTable,
                       TZQBRowValues* OldValues, TZQBRowValues* NewValues) {
  // Column j of the new table reads the old value at its OldPosition, so a column moved from
  // position 3 to position 1 still finds its data under any name. A column whose OldPosition is
  // negative or out of range is left as the caller prepared it, which is why both callers clear
  // the new values first.
  TZQBColumns* columns = NewTable->Columns();
  const int32_t count = std::min(columns->Count(), NewValues->Count());
  for (int32_t j = 0; j < count; ++j) {
    TZQBColumn* column = columns->GetColumn(j);
    const int32_t from = column->OldPosition();
    if (from < 0 || from >= OldValues->Count()) continue;
    try {
      NewValues->Items(j)->Assign(OldValues->Items(from));
    } catch (const std::exception& E) {
      // The explicit NULL replaces whatever the failed assignment left behind. The log line names
      // the row by its old values, since the new row is only partly filled at this point. The
      // error stops here; if the column does not allow NULL, the caller's later checks decide.
      NewValues->Items(j)->SetNull(true);
      OldManager->LogMessage(FormatMessageText(
          kNullSetText, {column->Name(), OldManager->AlterRowKeyText(OldValues), ErrorText(E)}));
    }
  }
}

}  // namespace

// ---- Rows ---------------------------------------------------------------------------------

bool TZQBTableManager::Alter(TZQBTableManager* NewTableManager) {
  // Rebuilds the table by inserting each live row afresh. Deleted rows are skipped, so row numbers
  // may close up: with row 2 of 3 deleted, only two inserts take place. Use AlterRows where
  // numbers must survive. False means the user stopped the work or the final constraint check did
  // not complete; errors of a row are thrown.
  NewTableManager->DropResultSetIndexes();
  TZQBRowsetManager* newRows = NewTableManager->GetRowsetManager();
  std::unique_ptr<TZQBRowsetRow> newRow = newRows->CreateNewRow();
  TZQBRowsetRowValues newValues(newRows, true);
  TZQBRowsetRowValues oldValues(FRowsetManager.get(), true);
  newValues.SetRow(newRow.get());
  bool proceed = true;
  {
    TProgressBracket progress(this);
    const int32_t last = FRowsetManager->LastNumber();
    for (int32_t i = 1; proceed && i <= last; ++i) {
      TZQBRowsetRow* row =
          FRowsetManager->GetRow(i, true, 1, FRowsetManager->MaxReadAheadBufferCount());
      // The pin holds the old row's buffer for the whole loop body, since oldValues is bound to
      // that buffer and is still read when an error is logged.
      TRowPin pin(FRowsetManager.get(), row);
      if (row->Status() != ZQBRowStatusDeleted) {
        TValuesBinding binding(oldValues, row);
        // One row object serves all inserts. It is initialized, bound again and cleared for each
        // old row, so that no value of the previous row shows through in a column that has no old
        // counterpart.
        newRow->Initialize();
        newValues.SetRow(newRow.get());
        newValues.Clear();
        MoveAlteredValues(this, NewTableManager->Table(), &oldValues, &newValues);
        try {
          int32_t number = 0, version = 0, counter = 0;
          NewTableManager->InsertTableRow(&newValues, number, version, counter, true);
        } catch (const std::exception& E) {
          LogMessage(FormatMessageText(kRowErrorText, {AlterRowKeyText(&oldValues), ErrorText(E)}));
          // The values let go of the row object before the error leaves; the key text had to be
          // made first.
          newValues.SetRow(nullptr);
          throw;
        }
      }
      proceed = CheckProgressInterval(Percent(i, last));
    }
  }
  newValues.SetRow(nullptr);
  if (!proceed) return false;
  // Some constraints can only be judged once the rows are all in place. If the inserts left the
  // table flagged for that, the constraints are checked over the finished rows before the change
  // log is carried over.
  if (NewTableManager->Table()->DelayedConstraintCheck() &&
      !NewTableManager->CheckAllRowConstraints(toInsertRow, u"Checking constraints",
                                               std::u16string(kRowErrorText)))
    return false;
  if (!AlterPublishedUpdates(NewTableManager)) return false;
  // Headers are taken over last, when the inserts and the change log are done, and the files are
  // marked modified after that, so an alteration that was stopped leaves before either step.
  NewTableManager->AssignFileHeaders(this);
  NewTableManager->MarkFilesModified();
  return true;
}

// Rewrites the row file one for one: old row i becomes new row i, deleted rows included. Index
// entries are stored with row numbers, so this is what lets an index file be copied instead of
// rebuilt. Constraints on keys are not checked here; that is left to AlterConstraints.
bool TZQBTableManager::AlterRows(TZQBTableManager* NewTableManager) {
  Owner()->StatusMessage(u"Altering rows");
  TZQBRowsetManager* newRows = NewTableManager->GetRowsetManager();
  TZQBBaseTable* newTable = NewTableManager->Table();
  TZQBRowsetRowValues newValues(newRows, true);
  TZQBRowsetRowValues oldValues(FRowsetManager.get(), true);
  bool proceed = true;
  {
    TProgressBracket progress(this);
    const int32_t last = FRowsetManager->LastNumber();
    for (int32_t i = 1; proceed && i <= last; ++i) {
      TZQBRowsetRow* row =
          FRowsetManager->GetRow(i, true, 1, FRowsetManager->MaxReadAheadBufferCount());
      TRowPin pin(FRowsetManager.get(), row);
      TZQBRowsetRow* target = newRows->GetNextFreeRow();
      TRowPin targetPin(newRows, target);
      // Taking free rows from a fresh file should yield 1, 2, 3 and so on, in step with i. Any
      // other number would break the match between old and new row numbers, so it is treated as
      // corruption at once.
      if (target->Number() != i)
        newRows->RaiseCorruptError(FormatMessageText(u"Invalid next free %s pointer (%s)",
                                                     {newRows->GetBufferName(), IntToString(i)}));
      if (row->Status() == ZQBRowStatusDeleted) {
        // The deleted row keeps its number and its link in the free list.
        target->Assign(row);
      } else {
        TValuesBinding oldBinding(oldValues, row);
        TValuesBinding newBinding(newValues, target);
        newValues.Clear();
        MoveAlteredValues(this, newTable, &oldValues, &newValues);
        try {
          // Version and update counter come from the old row: the row's content is recast, but it
          // does not count as a new or updated row.
          target->SetVersion(row->Version());
          target->SetUpdateCounter(row->UpdateCounter());
          // The steps that fill in values come before the checks, so a column they fill is not
          // reported as missing, and the check expressions see the completed row. Last values are
          // updated right after the identity values are assigned.
          NewTableManager->AssignIdentityValues(&newValues);
          newRows->UpdateLastValues(&newValues);
          NewTableManager->AssignGeneratedValues(&newValues, true);
          NewTableManager->AssignDefaultValues(&newValues);
          NewTableManager->CheckRequiredColumns(newTable, &newValues);
          NewTableManager->CheckAlteredCheckConstraints(newTable, &newValues);
          // Blobs are written only after the row has passed its checks, under the version set
          // above.
          newValues.SaveBlobStreams(target->Version());
        } catch (const std::exception& E) {
          LogMessage(FormatMessageText(kRowErrorText, {AlterRowKeyText(&oldValues), ErrorText(E)}));
          throw;
        }
      }
      // Applies to both branches: a copied deleted row must reach the new file just like a live
      // one.
      target->SetModified(true);
      proceed = CheckProgressInterval(Percent(i, last));
    }
  }
  if (!proceed) return false;
  // Because numbers and the links of deleted rows were kept, the old row count and the old head of
  // the free list are valid for the new file as they stand. They are set only after the last row,
  // when no more free rows are requested.
  newRows->AssignHeader(FRowsetManager.get());
  newRows->SetRowCount(FRowsetManager->RowCount());
  newRows->SetNextFreeNumber(FRowsetManager->NextFreeNumber());
  NewTableManager->MarkFilesModified();
  return true;
}

// Tests the existing rows against the new definition and writes nothing. The new columns'
// positions are applied to the old rows, so this suits only an alteration that leaves the row
// layout alone. It either returns true or throws at the first row that fails, after logging its
// key.
bool TZQBTableManager::AlterCheckConstraints(TZQBBaseTable* NewTable) {
  Owner()->StatusMessage(u"Altering check constraints");
  TProgressBracket progress(this);
  TZQBRowsetRowValues values(FRowsetManager.get(), true);
  const int32_t last = FRowsetManager->LastNumber();
  for (int32_t i = 1; i <= last; ++i) {
    TZQBRowsetRow* row =
        FRowsetManager->GetRow(i, true, 1, FRowsetManager->MaxReadAheadBufferCount());
    TRowPin pin(FRowsetManager.get(), row);
    if (row->Status() == ZQBRowStatusDeleted) continue;
    TValuesBinding binding(values, row);
    try {
      CheckRequiredColumns(NewTable, &values);
      CheckAlteredCheckConstraints(NewTable, &values);
    } catch (const std::exception& E) {
      LogMessage(FormatMessageText(kRowErrorText, {AlterRowKeyText(&values), ErrorText(E)}));
      throw;
    }
  }
  return true;
}

// Works on this manager's own row file, not on a new one. Only identity columns marked for a
// restart get their last value set back to the seed; the others go on from where they are.
bool TZQBTableManager::AlterIdentityColumns(TZQBBaseTable* NewTable) {
  TZQBColumns* columns = NewTable->Columns();
  for (int32_t i = 0; i < columns->Count(); ++i) {
    TZQBColumn* column = columns->GetColumn(i);
    if (column->Identity() && column->AlterRestartIdentity())
      FRowsetManager->SetLastValue(column->Position(), column->SeedValue());
  }
  MarkFilesModified();
  return true;
}

// Copies the change log record by record rather than byte by byte, because the two tables may
// compress differently: each record is read with the old setting and written with the new one. If
// either side has no log there is nothing to carry over, and that counts as success.
bool TZQBTableManager::AlterPublishedUpdates(TZQBTableManager* NewTableManager) {
  TZQBPublishedUpdatesManager* newLog = NewTableManager->GetPublishedUpdatesManager();
  if (FPublishedUpdatesManager == nullptr || newLog == nullptr) return true;
  Owner()->StatusMessage(u"Altering published updates");
  TProgressBracket progress(this);
  TZQBMemoryStream records(Owner()->CharacterSet());
  bool proceed = true;
  try {
    const int32_t last = FPublishedUpdatesManager->LastNumber();
    const bool decompress = PublishCompression() > 0;
    int32_t block = 1;
    while (proceed && block <= last) {
      const int32_t before = block;
      records.Truncate();
      // The call moves block on to the start of the next record, so it is both input and output;
      // the test below relies on that. The stream is emptied before each read, so it holds one
      // record at a time.
      ReadPublishedUpdatesStream(block, &records, decompress);
      // A record chain that does not move on is damaged: stop rather than
      // copy the same record for ever.
      if (block <= before)
        FPublishedUpdatesManager->RaiseCorruptError(FormatMessageText(
            u"Invalid next %s pointer (%s)",
            {FPublishedUpdatesManager->GetBufferName(), IntToString(before)}));
      NewTableManager->WritePublishedUpdatesStream(&records, NewTableManager->PublishCompression());
      // After the last record, block can lie beyond last. With last 10 and block 11 the cap
      // reports 100 percent instead of 110.
      proceed = CheckProgressInterval(Percent(std::min(block, last), last));
    }
    // The header is taken over only after a full copy; a stopped one leaves the new log's header
    // as it was.
    if (proceed) {
      newLog->AssignHeader(FPublishedUpdatesManager.get());
      NewTableManager->MarkFilesModified();
    }
  } catch (...) {
    records.Truncate();
    throw;
  }
  records.Truncate();
  return proceed;
}

void TZQBTableManager::AssignTableCheckSum(uint32_t NewCheckSum) {
  FTable->AssignCheckSum(NewCheckSum);
  MarkFilesModified();
}

// ---- Indexes and key constraints ----------------------------------------------------------

bool TZQBTableManager::CopyIndexFile(TZQBTableManager* NewTableManager) {
  // Gives the new table a byte copy of the index file as a starting point, so that only changed
  // indexes need work. The copy still has the old layout throughout; AlterIndexes and
  // AlterConstraints then drop, alter or add indexes in it. Returns false when the user stops it.
  Owner()->StatusMessage(u"Backing up indexes used for constraints");
  TProgressBracket progress(this);
  // What this session changed reaches the file before its bytes are copied.
  WritePendingChanges();
  TZQBIndexManager* newIndexes = NewTableManager->GetIndexManager();
  TZQBFileStream* source = FIndexManager->FileStream();
  TZQBFileStream* target = newIndexes->FileStream();
  const int64_t size = source->Size();
  // The buffer is no larger than the file needs, and at least one byte, so an empty file does not
  // lead to an empty buffer. A file of 100000 bytes goes in two steps, 65536 and 34464, reporting
  // 65 and then 100 percent.
  const int32_t chunk = size <= kCopyChunk ? int32_t(std::max<int64_t>(size, 1)) : kCopyChunk;
  TZQBBytes buffer(static_cast<size_t>(chunk));
  source->SetPosition(0);
  target->SetPosition(0);
  int64_t copied = 0;
  bool proceed = true;
  while (proceed && copied < size) {
    const int32_t want = int32_t(std::min<int64_t>(size - copied, chunk));
    const int32_t got = source->Read(buffer, 0, want);
    if (got <= 0) break;
    const int32_t written = target->Write(buffer, 0, got);
    if (written != got)
      newIndexes->RaiseCorruptError(u"The index file could not be copied");
    copied += written;
    proceed = CheckProgressInterval(Percent(copied, size));
  }
  // The copy is the new file now: its header is read again and nothing the
  // fresh file had cached is written over it.
  newIndexes->AbortWrite();
  newIndexes->ReadFileHeader(false);
  return proceed;
}

// Runs on the manager that owns the index, while RowsetManager may belong to another: AlterIndexes
// passes the old table's rows when the row file was not rebuilt. Navigator and key values are
// created first if missing, since both ways of building use them.
bool TZQBTableManager::BuildIndexFromRows(TZQBRowsetManager* RowsetManager, TZQBIndex* Index) {
  const int32_t number = Index->Position();
  if (size_t(number) >= FIndexNavigators.size() || !FIndexNavigators[size_t(number)])
    CreateIndexNavigator(number);
  if (size_t(number) >= FKeyValues.size() || !FKeyValues[size_t(number)])
    CreateIndexKeyValues(number);
  // Bulk building is preferred where the index allows it; otherwise keys are inserted row by row
  // below. Both log the failing row's key and rethrow, so the caller cannot tell which way was
  // taken.
  if (CanBuildIndexInBulk(number)) {
    std::vector<int32_t> duplicateRows;
    int32_t failedRow = 0;
    try {
      return BuildIndexInBulk(RowsetManager, number, false, duplicateRows, failedRow);
    } catch (const std::exception& E) {
      // failedRow stays 0 when the error is not tied to one row, and then there is no key to log.
      // Otherwise the row is fetched again, just to make its key text.
      if (failedRow > 0) {
        // The row an insert in row order would have failed at.
        TZQBRowsetRowValues failed(RowsetManager, true);
        TZQBRowsetRow* row = RowsetManager->GetRow(failedRow, false, 0, 1);
        TRowPin pin(RowsetManager, row);
        TValuesBinding binding(failed, row);
        LogMessage(FormatMessageText(kRowErrorText, {AlterRowKeyText(&failed), ErrorText(E)}));
      }
      throw;
    }
  }
  const bool text = Index->IndexType() == ZQBIndexText;
  TZQBRowsetRowValues values(RowsetManager, true);
  const int32_t last = RowsetManager->LastNumber();
  bool proceed = true;
  for (int32_t i = 1; proceed && i <= last; ++i) {
    TZQBRowsetRow* row = RowsetManager->GetRow(i, true, 1, RowsetManager->MaxReadAheadBufferCount());
    TRowPin pin(RowsetManager, row);
    if (row->Status() != ZQBRowStatusDeleted) {
      TValuesBinding binding(values, row);
      try {
        if (text)
          InsertTextIndexKeys(&values, i, number);
        else
          InsertIndexKey(&values, i, number);
      } catch (const std::exception& E) {
        LogMessage(FormatMessageText(kRowErrorText, {AlterRowKeyText(&values), ErrorText(E)}));
        throw;
      }
    }
    proceed = CheckProgressInterval(Percent(i, last));
  }
  return proceed;
}

bool TZQBTableManager::AlterIndexes(TZQBTableManager* NewTableManager) {
  TZQBBaseTable* newTable = NewTableManager->Table();
  const TZQBAlterStates state = newTable->AlterState();
  // If the alteration rebuilt the rows, the new row file holds them and keys must come from there.
  // If not, the new row file was never filled and the existing table's rows are read.
  TZQBRowsetManager* source =
      state.Has(asRebuildRows) ? NewTableManager->GetRowsetManager() : FRowsetManager.get();
  bool result = true;
  // Two ways: either each index is built from the rows into the fresh file, or the old file is
  // copied and just the altered indexes are rebuilt in it. In the second way the copy has to
  // precede the dropping, because the fresh file does not yet contain the indexes to drop.
  if (state.Has(asRebuildAllIndexes)) {
    if (state.Has(asIndexesDropped)) NewTableManager->DropResultSetIndexes();
    TZQBIndexes* indexes = newTable->Indexes();
    for (int32_t i = 0; i < indexes->Count(); ++i) {
      TZQBIndex* index = indexes->GetIndex(i);
      Owner()->StatusMessage(FormatMessageText(u"Altering %s %s", {index->GetTypeName(), index->Name()}));
      TProgressBracket progress(this);
      result = NewTableManager->BuildIndexFromRows(source, index);
    }
  } else {
    if (!CopyIndexFile(NewTableManager)) return false;
    if (state.Has(asIndexesDropped)) NewTableManager->DropResultSetIndexes();
    if (state.Has(asIndexesAltered)) {
      TZQBIndexes* indexes = newTable->Indexes();
      for (int32_t i = 0; i < indexes->Count(); ++i) {
        TZQBIndex* index = indexes->GetIndex(i);
        // Indexes that enforce key constraints are passed over here, as AlterConstraints rebuilds
        // those with the constraint checks.
        if (!index->Altered() ||
            (index->IndexType() != ZQBIndexPlain && index->IndexType() != ZQBIndexText))
          continue;
        // An index without a counterpart of the same ID in the old table has nothing in the copied
        // file to alter.
        const int32_t old = IndexNumberByID(FTable->Indexes(), index->ID());
        if (old < 0) continue;
        Owner()->StatusMessage(FormatMessageText(u"Altering %s %s", {index->GetTypeName(), index->Name()}));
        TProgressBracket progress(this);
        {
          // The copied index was written with the old key size, so AlterIndex must see that size.
          // The inner block ends before the rebuild, whose keys are then made with the new size.
          // Going from a 20-byte to a 40-byte key, the alter step sees 20 and the build 40.
          TKeySizeSwap swap(index, FTable->Indexes()->GetIndex(old)->IndexColumns()->KeySize());
          NewTableManager->GetIndexManager()->AlterIndex(i);
        }
        result = NewTableManager->BuildIndexFromRows(source, index);
      }
    }
  }
  if (result) {
    NewTableManager->GetIndexManager()->AssignHeader(FIndexManager.get());
    NewTableManager->MarkFilesModified();
  }
  return result;
}

// Runs on the manager of the table that owns the constraint, as the name is checked against
// FTable's indexes. For anything but a key constraint the index is left with no columns and
// nothing else is set.
void TZQBTableManager::DefineConstraintIndex(TZQBConstraint* Constraint, TZQBIndex* Index) {
  Index->IndexColumns()->Clear();
  const int32_t type = Constraint->ConstraintType();
  if (type != ZQBConstraintPrimaryKey && type != ZQBConstraintForeignKey &&
      type != ZQBConstraintUnique)
    return;
  TZQBIndexes* indexes = FTable->Indexes();
  std::u16string name = Constraint->Name();
  // A clash counts only with a different index; when the name found is that of the index itself,
  // it is kept.
  if (TZQBConfigObject* other = indexes->FindByName(name, false); other != nullptr && other != Index)
    name = indexes->GetUniqueName(name);
  Index->SetName(name);
  // The constraint's type value is used directly as the index type, so the two sets of constants
  // have to stay equal for the key types.
  Index->SetIndexType(type);
  Index->SetOwnerConstraintID(Constraint->ID());
  TZQBConstraintColumns* columns = Constraint->ConstraintColumns();
  for (int32_t i = 0; i < columns->Count(); ++i)
    Index->IndexColumns()->AddColumn(columns->GetConstraintColumn(i)->GetColumn());
}

bool TZQBTableManager::BuildConstraintIndex(TZQBRowsetManager* RowsetManager,
                                            TZQBConstraint* Constraint) {
  // Cleared first, so that a flag seen after the first pass was raised during that pass and not by
  // earlier work.
  FTable->SetDelayedConstraintCheck(false);
  const int32_t number = Constraint->GetEnforcingIndex()->Position();
  TZQBRowsetRowValues values(RowsetManager, true);
  const int32_t last = RowsetManager->LastNumber();
  const auto eachRow = [&](bool Delayed, bool Progress) {
    bool proceed = true;
    for (int32_t i = 1; proceed && i <= last; ++i) {
      TZQBRowsetRow* row =
          RowsetManager->GetRow(i, true, 1, RowsetManager->MaxReadAheadBufferCount());
      TRowPin pin(RowsetManager, row);
      if (row->Status() != ZQBRowStatusDeleted) {
        TValuesBinding binding(values, row);
        try {
          // The check runs before the row's own key goes in, so a row cannot collide with itself.
          // Locks taken for the check are released row by row, so they do not pile up over the
          // table.
          CheckConstraint(Constraint, &values, i, toInsertRow, Delayed);
          UnlockConstraintRows();
          if (!Delayed) InsertIndexKey(&values, i, number);
        } catch (const std::exception& E) {
          LogMessage(FormatMessageText(kRowErrorText, {AlterRowKeyText(&values), ErrorText(E)}));
          throw;
        }
      }
      if (Progress) proceed = CheckProgressInterval(Percent(i, last));
    }
    return proceed;
  };
  if (!eachRow(false, true)) return false;
  // The second pass repeats the checks now that the index is complete. It inserts no keys, since
  // the first pass has done so, and it asks for no progress, so it cannot be stopped; it ends
  // normally or throws.
  if (FTable->DelayedConstraintCheck()) eachRow(true, false);
  return true;
}

bool TZQBTableManager::AlterConstraints(TZQBTableManager* NewTableManager) {
  TZQBBaseTable* newTable = NewTableManager->Table();
  const TZQBAlterStates state = newTable->AlterState();
  TZQBRowsetManager* source =
      state.Has(asRebuildRows) ? NewTableManager->GetRowsetManager() : FRowsetManager.get();
  // Any of these three states means AlterIndexes has already filled the new index file. Copying
  // again would overwrite its work, so the file is copied only when that step was not needed. This
  // is why AlterIndexes has to run before this method.
  bool result = state.Has(asRebuildAllIndexes) || state.Has(asIndexesAltered) ||
                        state.Has(asIndexesDropped)
                    ? true
                    : CopyIndexFile(NewTableManager);
  TZQBIndexes* newIndexes = newTable->Indexes();
  TZQBConstraints* oldConstraints = FTable->Constraints();
  TZQBConstraints* newConstraints = newTable->Constraints();
  // Dropped constraints are those of the old table whose ID the new one lacks. They go before the
  // added ones. The loop runs over the old constraints, so deleting from the new index list does
  // not disturb it.
  if (result && state.Has(asKeyConstraintDropped)) {
    for (int32_t i = 0; result && i < oldConstraints->Count(); ++i) {
      TZQBConstraint* old = oldConstraints->GetConstraint(i);
      if (!IsKeyConstraint(old) || newConstraints->FindByID(old->ID(), false) != nullptr) continue;
      Owner()->StatusMessage(FormatMessageText(u"Dropping %s %s", {old->GetConstraintTypeName(), old->Name()}));
      TProgressBracket progress(this);
      const int32_t number = IndexNumberByID(newIndexes, old->EnforcingIndexID());
      // The new definition may no longer list the enforcing index, and then nothing is left to
      // remove.
      if (number < 0) continue;
      if (!NewTableManager->GetIndexManager()->DropIndex(number)) {
        result = false;
        break;
      }
      NewTableManager->RemoveIndexNavigator(number);
      NewTableManager->RemoveIndexKeyValues(number);
      // The list only lets go of its member; the index is freed here.
      TZQBConfigObject* dropped = newIndexes->Object(number);
      newIndexes->Delete(number);
      delete dropped;
      NewTableManager->SyncIndexDefinitions();
    }
  }
  if (result && state.Has(asKeyConstraintAdded)) {
    for (int32_t i = 0; result && i < newConstraints->Count(); ++i) {
      TZQBConstraint* constraint = newConstraints->GetConstraint(i);
      if (!IsKeyConstraint(constraint) || oldConstraints->FindByID(constraint->ID(), false) != nullptr)
        continue;
      Owner()->StatusMessage(
          FormatMessageText(u"Adding %s %s", {constraint->GetConstraintTypeName(), constraint->Name()}));
      TProgressBracket progress(this);
      auto* index = static_cast<TZQBIndex*>(newIndexes->GetNewObject());
      index->SetHidden(constraint->Hidden());
      try {
        // Until Add the index belongs to this block, which frees it if the definition fails. From
        // Add on the list holds it and it must not be deleted here.
        NewTableManager->DefineConstraintIndex(constraint, index);
      } catch (...) {
        delete index;
        throw;
      }
      newIndexes->Add(index);
      // The order matters: the index gets its position from the list, and BuildConstraintIndex
      // finds that position through the constraint's enforcing index. The index must therefore be
      // added and linked before its navigator, its key values and its place in the file are
      // created under that number.
      constraint->SetEnforcingIndex(index);
      NewTableManager->SyncIndexDefinitions();
      const int32_t number = index->Position();
      NewTableManager->CreateIndexNavigator(number);
      NewTableManager->CreateIndexKeyValues(number);
      try {
        NewTableManager->GetIndexManager()->CreateIndex(number);
        result = NewTableManager->BuildConstraintIndex(source, constraint);
      } catch (...) {
        NewTableManager->FreeIndexKeyValues(number);
        NewTableManager->FreeIndexNavigator(number);
        throw;
      }
      // Stopping by the user is not an exception, so the navigator and key values are freed here
      // in the same way as after an error.
      if (!result) {
        NewTableManager->FreeIndexKeyValues(number);
        NewTableManager->FreeIndexNavigator(number);
      }
    }
  }
  if (result && state.Has(asKeyConstraintAltered)) {
    for (int32_t i = 0; result && i < newConstraints->Count(); ++i) {
      TZQBConstraint* constraint = newConstraints->GetConstraint(i);
      if (!IsKeyConstraint(constraint) || !constraint->Altered()) continue;
      auto* old = static_cast<TZQBConstraint*>(oldConstraints->FindByID(constraint->ID(), false));
      // An altered constraint that is not in the old table is a new one and has been handled by
      // the loop above.
      if (old == nullptr) continue;
      Owner()->StatusMessage(
          FormatMessageText(u"Altering %s %s", {constraint->GetConstraintTypeName(), constraint->Name()}));
      TProgressBracket progress(this);
      TZQBIndex* index = constraint->GetEnforcingIndex();
      {
        // As in AlterIndexes, the file still holds this index with the old constraint's key size,
        // and the swap ends before the keys are built anew with their checks.
        TKeySizeSwap swap(index, old->GetEnforcingIndex()->IndexColumns()->KeySize());
        NewTableManager->GetIndexManager()->AlterIndex(index->Position());
      }
      result = NewTableManager->BuildConstraintIndex(source, constraint);
    }
  }
  // Only a complete run takes over the old header. On false the new files are left unfinished, for
  // the caller to discard.
  if (result) {
    NewTableManager->GetIndexManager()->AssignHeader(FIndexManager.get());
    NewTableManager->MarkFilesModified();
  }
  return result;
}
