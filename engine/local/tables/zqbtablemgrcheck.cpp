// Table manager: NOT NULL and constraint checks of a row write, and the pass
// that re-checks every row of the table. Key constraints are checked through
// the enforcing index's key buffer and navigator (zqbtablemgrindex.cpp);
// a foreign key looks its key up in the referenced table's manager and
// holds the matching row with a constraint row lock until the write ends
// (UnlockConstraintRows), so that no other session deletes or re-keys it in
// between. Every check error reaches the caller only after the constraint
// row locks were released. See README, Constraint checks.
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
#include "engine/foundation/zqbstring.h"
#include "engine/local/files/zqbindexfile.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/files/zqbrownav.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/local/tables/zqbtablemgrguards.h"
#include "engine/sql/zqbeval.h"
#include "engine/sql/zqbtoken.h"
#include "engine/values/zqbrow.h"
#include "engine/values/zqbrowlist.h"
#include "engine/values/zqbvalue.h"

namespace {

using zqbtablemgr::TRowPin;
using zqbtablemgr::TProgressBracket;

constexpr std::u16string_view kNullInPrimaryKeyText =
    u"NULL values are not allowed in a primary key";
constexpr std::u16string_view kDuplicateKeyText = u"Duplicate key %s found";
constexpr std::u16string_view kReferencesExistText =
    u"Foreign keys exist which refer to the primary or unique key %s in the %s %s";
constexpr std::u16string_view kNoMatchingKeyText =
    u"The foreign key %s does not match any existing primary or unique key in the %s %s";
constexpr std::u16string_view kCannotLockKeyText =
    u"Cannot lock the matching primary or unique key %s in the %s %s";
constexpr std::u16string_view kCannotUnlockKeyText =
    u"Cannot unlock a primary or unique key %s in the %s %s";
constexpr std::u16string_view kCheckFalseText = u"Check expression evaluated to False";
constexpr std::u16string_view kAlterStatusText = u"%s the %s %s...";

// The text of a key in messages: its values as text, joined by a comma
// without blanks.
std::u16string KeyText(TZQBValues* Key) {
  std::u16string text;
  for (int32_t i = 0; i < Key->Count(); ++i) {
    if (i > 0) text += u',';
    TZQBValue* value = Key->Items(i);
    if (!value->Null()) text += value->AsString();
  }
  return text;
}

// The index number of a key constraint's enforcing index in its table.
int32_t EnforcingIndexNumber(TZQBConstraint* Constraint) {
  return Constraint->GetEnforcingIndex()->Position();
}

// Releases another table manager's read lock on every way out of one lookup.
class TReadLockRelease {
 public:
  explicit TReadLockRelease(TZQBTableManager* Manager) : FManager(Manager) {}
  ~TReadLockRelease() { FManager->UnlockObject(ltRead); }
  TReadLockRelease(const TReadLockRelease&) = delete;
  TReadLockRelease& operator=(const TReadLockRelease&) = delete;

 private:
  TZQBTableManager* FManager;
};

}  // namespace

// ---- NOT NULL and the constraints of one row ------------------------------------------

void TZQBTableManager::CheckConstraints(TZQBRowValues* RowValues, int32_t RowNumber,
                                        TZQBTableOperation Operation, bool DelayedCheck) {
  try {
    TZQBColumns* columns = FTable->Columns();
    if (columns->HasRequiredColumns()) {
      TZQBSelectedColumns* required = columns->RequiredColumns();
      for (int32_t i = 0; i < required->Count(); ++i) {
        TZQBColumn* column = required->GetColumn(i);
        if (RowValues->Items(column->Position())->Null()) RaiseNotNullError(column);
      }
    }
    TZQBConstraints* constraints = FTable->Constraints();
    for (int32_t i = 0; i < constraints->Count(); ++i)
      CheckConstraint(constraints->GetConstraint(i), RowValues, RowNumber, Operation, DelayedCheck);
  } catch (...) {
    // The check's own error is what the caller sees; a failure to release
    // the locks is not allowed to replace it (the write releases them
    // again at its end).
    try {
      UnlockConstraintRows();
    } catch (const EZQBBaseException&) {
    }
    throw;
  }
}

void TZQBTableManager::CheckConstraint(TZQBConstraint* Constraint, TZQBRowValues* RowValues,
                                       int32_t RowNumber, TZQBTableOperation Operation,
                                       bool DelayedCheck) {
  if (Constraint->Hidden()) return;
  switch (Constraint->ConstraintType()) {
    case ZQBConstraintPrimaryKey:
    case ZQBConstraintUnique:
      if (!DelayedCheck) CheckKeyConstraint(Constraint, RowValues, RowNumber, Operation);
      break;
    case ZQBConstraintForeignKey:
      CheckForeignKeyConstraint(Constraint, RowValues, Operation, DelayedCheck);
      break;
    case ZQBConstraintCheck:
      if (!DelayedCheck) CheckCheckConstraint(Constraint, RowValues);
      break;
    default:
      break;
  }
}

void TZQBTableManager::CheckKeyConstraint(TZQBConstraint* Constraint, TZQBRowValues* RowValues,
                                          int32_t RowNumber, TZQBTableOperation Operation) {
  const int32_t index = EnforcingIndexNumber(Constraint);
  const bool keyChanged = Operation == toUpdateRow && IndexKeyChanged(RowValues, index);
  // The row's own key.
  if (Operation == toInsertRow || Operation == toVerifyRow || keyChanged) {
    BuildIndexKey(RowValues, index, false);
    bool lookUp = true;
    if (Constraint->ConstraintType() == ZQBConstraintPrimaryKey) {
      if (IndexKeyHasNull(index))
        RaiseConstraintViolation(Constraint, std::u16string(kNullInPrimaryKeyText));
    } else if (IsIndexKeyNull(index)) {
      lookUp = false;
    }
    TZQBIndexKeyValues* key = GetIndexKeyValues(index);
    if (lookUp && FDeferIndexKeys && Operation == toInsertRow) lookUp = false;
    const bool found = lookUp && (Operation == toInsertRow
                                      ? FindIndexKeyForInsert(key, index)
                                      : FindIndexKey(key, index, Operation == toVerifyRow ? RowNumber : 0));
    if (found)
      RaiseConstraintViolation(Constraint, FormatMessageText(kDuplicateKeyText, {KeyText(key)}));
    // The insert of this key follows on the probe's path, with this key.
    if (Operation == toInsertRow && FProbedIndex == index) FProbedKeyRows = RowValues;
  }
  // Foreign keys that refer to the old key.
  if (Operation != toDeleteRow && !keyChanged) return;
  TZQBSourceConstraints* sources = Constraint->SourceConstraints();
  if (sources == nullptr || sources->Count() == 0) return;
  BuildIndexKey(FRowsetNavigator->RowValues(), index, false);
  TZQBIndexKeyValues* oldKey = GetIndexKeyValues(index);
  for (int32_t i = 0; i < sources->Count(); ++i) {
    TZQBSourceConstraint* source = sources->GetSourceConstraint(i);
    TZQBBaseTable* sourceTable = source->GetSourceTable();
    TZQBConstraint* foreignKey = source->GetSourceTableConstraint();
    const int32_t foreignIndex = EnforcingIndexNumber(foreignKey);
    auto detail = [&] {
      return FormatMessageText(kReferencesExistText,
                               {KeyText(oldKey), FTable->GetTypeName(), FTable->GetName()});
    };
    if (sourceTable != FTable) {
      TZQBTableManager* other = GetTableManager(sourceTable);
      if (other == nullptr || !other->Opened()) RaiseNotOpenError(sourceTable);
      other->CheckForChanges(false);
      TReadLockRelease release(other);
      if (other->FindIndexKey(oldKey, foreignIndex, 0))
        other->RaiseConstraintViolation(foreignKey, detail());
    } else {
      // A reference from this table: the row's own foreign key may be the
      // one reference, which goes with the row on delete but not on a key
      // change.
      BuildIndexKey(RowValues, foreignIndex, false);
      if (Operation == toUpdateRow && IndexKeyEquals(oldKey, foreignIndex))
        RaiseConstraintViolation(foreignKey, detail());
      if (FindIndexKey(oldKey, foreignIndex, RowNumber))
        RaiseConstraintViolation(foreignKey, detail());
    }
  }
}

void TZQBTableManager::CheckForeignKeyConstraint(TZQBConstraint* Constraint,
                                                 TZQBRowValues* RowValues,
                                                 TZQBTableOperation Operation, bool DelayedCheck) {
  const int32_t index = EnforcingIndexNumber(Constraint);
  if (Operation != toInsertRow && !(Operation == toUpdateRow && IndexKeyChanged(RowValues, index)))
    return;
  TZQBBaseTable* target = Constraint->GetTargetTable();
  if (target->Maintenance() && !DelayedCheck) {
    FTable->SetDelayedConstraintCheck(true);
    return;
  }
  BuildIndexKey(RowValues, index, false);
  if (IndexKeyHasNull(index)) return;
  TZQBIndexKeyValues* key = GetIndexKeyValues(index);
  const int32_t targetIndex = EnforcingIndexNumber(Constraint->GetTargetTableConstraint());
  auto detail = [&](std::u16string_view Template) {
    return FormatMessageText(Template, {KeyText(key), target->GetTypeName(), target->GetName()});
  };
  if (target != FTable) {
    TZQBTableManager* other = GetTableManager(target);
    if (other == nullptr || !other->Opened()) RaiseNotOpenError(target);
    other->CheckForChanges(false);
    TReadLockRelease release(other);
    if (!other->FindIndexKey(key, targetIndex, 0))
      RaiseConstraintViolation(Constraint, detail(kNoMatchingKeyText));
    if (!other->LockConstraintRow(targetIndex))
      RaiseConstraintLockError(Constraint, detail(kCannotLockKeyText));
    return;
  }
  // A reference to this table: a row that refers to itself needs no other.
  // The key buffer of the referenced key is built after the foreign key's,
  // which stays in its own buffer.
  BuildIndexKey(RowValues, targetIndex, false);
  if (IndexKeyEquals(key, targetIndex)) return;
  if (!FindIndexKey(key, targetIndex, 0))
    RaiseConstraintViolation(Constraint, detail(kNoMatchingKeyText));
  if (!LockConstraintRow(targetIndex))
    RaiseConstraintLockError(Constraint, detail(kCannotLockKeyText));
}

void TZQBTableManager::CheckCheckConstraint(TZQBConstraint* Constraint, TZQBRowValues* RowValues) {
  TZQBCheckExpr* expr = Constraint->CheckExpr();
  if (expr == nullptr || expr->Tokens() == nullptr) return;
  TZQBExprToken* tokens = expr->Tokens();
  bool violated = false;
  WithRowContext(RowValues, [&] {
    Evaluator().Evaluate(tokens);
    TZQBValue* result = tokens->Value.get();
    violated = result != nullptr && !result->Null() && !result->AsBoolean();
  });
  if (violated) RaiseConstraintViolation(Constraint, std::u16string(kCheckFalseText));
}

// ---- Constraint row locks -------------------------------------------------------------

namespace {

// The text of stored row RowNumber's key in index IndexNumber of Manager;
// the row number when the row cannot be read.
std::u16string StoredRowKeyText(TZQBTableManager* Manager, int32_t RowNumber, int32_t IndexNumber) {
  std::unique_ptr<TZQBRowsetRow> row = Manager->CreateNewRow();
  if (IndexNumber < 0 || !Manager->ReadRowByNumber(RowNumber, row.get()))
    return IntToString(RowNumber);
  TZQBRowsetRowValues values(Manager->GetRowsetManager(), true);
  values.SetRow(row.get());
  Manager->BuildIndexKey(&values, IndexNumber, false);
  TZQBIndexKeyValues* key = Manager->GetIndexKeyValues(IndexNumber);
  const std::u16string text = KeyText(key);
  // The buffer must not keep references to values about to go.
  key->DeleteAll();
  values.SetRow(nullptr);
  return text;
}

}  // namespace

void TZQBTableManager::UnlockConstraintRows() {
  TZQBConstraints* constraints = FTable->Constraints();
  for (int32_t i = 0; i < constraints->Count(); ++i) {
    TZQBConstraint* constraint = constraints->GetConstraint(i);
    if (constraint->ConstraintType() != ZQBConstraintForeignKey) continue;
    TZQBBaseTable* target = constraint->GetTargetTable();
    TZQBTableManager* other = target == FTable ? this : GetTableManager(target);
    if (other == nullptr || !other->Opened() || other->ConstraintRowLocks() == nullptr) continue;
    // The rows held, in row order, so that a refusal can name the first.
    int32_t firstRow = 0;
    if (!other->ConstraintRowLocks()->FindNext(firstRow)) continue;
    if (other->ReleaseConstraintRowLocks()) continue;
    TZQBConstraint* targetKey = constraint->GetTargetTableConstraint();
    const int32_t targetIndex = targetKey == nullptr ? -1 : EnforcingIndexNumber(targetKey);
    RaiseConstraintUnlockError(
        constraint,
        FormatMessageText(kCannotUnlockKeyText, {StoredRowKeyText(other, firstRow, targetIndex),
                                                 target->GetTypeName(), target->GetName()}));
  }
}

// ---- The pass over every row ----------------------------------------------------------

bool TZQBTableManager::CheckAllRowConstraints(TZQBTableOperation Operation,
                                              const std::u16string& StatusText,
                                              const std::u16string& ErrorTemplate) {
  if (Operation != toDeleteRow)
    Owner()->StatusMessage(FormatMessageText(
        kAlterStatusText,
        {u"Altering", FTable->GetTypeName(), FTable->GetName() + u" - " + StatusText}));
  TProgressBracket progress(this);
  TZQBRowsetRowValues values(FRowsetManager.get(), true);
  const int32_t primaryIndex = FTable->Indexes()->GetIndexNumberForType(ZQBIndexTypePrimaryKey);
  const int32_t last = FRowsetManager->LastNumber();
  bool proceed = true;
  for (int32_t i = 1; proceed && i <= last; ++i) {
    TZQBRowsetRow* row =
        FRowsetManager->GetRow(i, true, 1, FRowsetManager->MaxReadAheadBufferCount());
    TRowPin pin(FRowsetManager.get(), row);
    if (row->Status() != ZQBRowStatusDeleted) {
      values.SetRow(row);
      try {
        CheckConstraints(&values, i, Operation, true);
        UnlockConstraintRows();
      } catch (const EZQBBaseException& E) {
        // The row is named by its primary key; a table without one by its
        // row ID.
        std::u16string keyText;
        if (primaryIndex >= 0) {
          BuildIndexKey(&values, primaryIndex, true);
          keyText = KeyText(GetIndexKeyValues(primaryIndex));
          GetIndexKeyValues(primaryIndex)->DeleteAll();
        } else {
          keyText = values.Items(0)->AsString();
        }
        const auto* engineError = dynamic_cast<const EZQBException*>(&E);
        LogMessage(FormatMessageText(
            ErrorTemplate,
            {keyText, engineError != nullptr ? engineError->ErrorMsg() : E.Message()}));
        values.SetRow(nullptr);
        throw;
      }
      values.SetRow(nullptr);
    }
    proceed = CheckProgressInterval(int32_t(int64_t(i) * 100 / int64_t(last)));
  }
  return proceed;
}
