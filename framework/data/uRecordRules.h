// The record rules of one live query. A rule is an item naming a dataset
// event kind and a handler; the live query runs, for each event, the
// handlers of that kind in the order they were added. Rules set values
// (author, date edited, parent links, values of the previous row), write
// edit-history entries, copy Complete and Current to child rows, hide
// fields or make them read-only, and refuse operations by raising
// EkvDBError. Field change handlers validate single values and warn about
// duplicates. See README.md, Record rules.
//
// Every name and value that goes into a rule's SQL text is quoted
// (QuoteIdent / QuoteLiteral) or bound; stored conditions are run as the
// administrator wrote them.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/zqbclasses.h"
#include "platform/core/zqbstrings.h"
#include "platform/data/zqbdataset.h"

class TkvQuery;

// A refusal of the framework's rules: the dataset operation does not
// happen and its caller shows the text.
class EkvDBError : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

enum TkvConstraintType {
  ctAfterOpen, ctAfterEdit, ctAfterInsert, ctAfterPost, ctBeforeDelete, ctBeforeInsert, ctBeforePost,
  ctBeforeEdit, ctBeforeOpen
};
enum TkvRISyncType { stCurrent, stComplete, stNormal };
enum TValidationType { vGreaterThanZero, vNotEmptyStr, vGreaterThanToday, vLessThanToday, vWithinSixMonths };

using TNotifyConstraintEvent = std::function<void(TDataSet* DataSet)>;

struct RAfterInsertCondition {
  std::u16string FieldName;
  std::u16string ReferenceTable;
};

class TkvConstraintCollectionItem : public TCollectionItem {
  ZQB_CLASS(TkvConstraintCollectionItem, TCollectionItem)
 public:
  explicit TkvConstraintCollectionItem(TCollection* Owner) : TCollectionItem(Owner) {}
  void Assign(const TPersistent* Source) override;
  TNotifyConstraintEvent Execute;
  TkvConstraintType ConstraintType = ctAfterOpen;
  // The handler's name, as the rule lists show it.
  std::u16string HandlerName;
};

class TkvConstraintCollection : public TCollection {
  ZQB_CLASS(TkvConstraintCollection, TCollection)
 public:
  explicit TkvConstraintCollection(const std::u16string& aTableName);
  ~TkvConstraintCollection() override;

  TkvConstraintCollectionItem* Items(int32_t Index) const {
    return static_cast<TkvConstraintCollectionItem*>(TCollection::Items(Index));
  }

  void AddEditHistory(bool aWithStatus);
  void AddAuthorConstraint(const std::u16string& aFieldName);
  void AddAuthorOnPostConstraint(const std::u16string& aFieldName);
  void AddCompleteLocksRecordConstraint();
  void AddDateEditedConstraint(const std::u16string& aFieldName);
  void AddSecurityLevelOpen(int32_t aSecurityLevel);
  void AddSecurityLevelEdit(int32_t aSecurityLevel);
  void AddSecurityLevelInsert(int32_t aSecurityLevel);
  void AddReuseLastDataEntered(const std::u16string& aFieldName);
  void AddParentIDConstraint();
  void AddLockIfCompleteConstraint();
  void AddCompleteConditionConstraint();
  void AddReadOnlyField(const std::u16string& aFieldName);
  void AddHiddenField(const std::u16string& aFieldName);
  void AddSoftUniqueCheck(const std::u16string& aFieldName);
  void AddSoftUniqueCheck(TField* aField);
  void AddAfterInsert(const std::u16string& aFieldName, const std::u16string& aTargetTable);
  void AddSyncConstraint(const std::u16string& aRIChildTableName, const std::u16string& aRIChildFieldName,
                         TkvRISyncType aSyncType);
  // For the lists filled beforehand; lists of different lengths raise.
  void AddSyncConstraints(TkvRISyncType aSyncType);
  // A refused value raises EkvDBError and the field gets back the value it
  // had before.
  void AddValidation(TField* aField, TValidationType aValidationType);
  void MarkComplete(int32_t aID);
  // Writes the "Del" entry that the delete rule took before the delete:
  // only a delete that happened is logged (the live query's AfterDelete).
  void DeleteDone();
  void EditHistoryBase(TDataSet* aDataset, const std::u16string& aChangeType);

  const std::u16string& CompleteCondition() const { return FCompleteCondition; }
  void SetCompleteCondition(const std::u16string& Value);
  int32_t LockIfCompleteSecurityLevel() const { return FLockIfCompleteSecurityLevel; }
  void SetLockIfCompleteSecurityLevel(int32_t Value);

  std::vector<RAfterInsertCondition> AfterInsertList;
  int32_t SecurityLevelEdit = 1;
  int32_t SecurityLevelOpen = 1;
  std::u16string AuthorEditFieldName;
  TStringList AuthorFieldsList;
  bool CompleteLockAdded = false;
  std::u16string DateEditedFieldName;
  int32_t SecurityLevelInsert = 0;
  std::u16string TableName;
  int32_t ItemsCount = 0;
  TStringList ReuseLastDataFieldNames;
  TStringList HiddenFieldNames;
  TStringList ReadOnlyFieldNames;
  TStringList SyncCompleteFieldNames;
  TStringList SyncCompleteTableNames;
  TStringList SyncCurrentFieldNames;
  TStringList SyncCurrentTableNames;
  TStringList SoftUniqueFieldNames;

  // The handlers, by name in the order they were added (for the rule lists).
  std::vector<std::u16string> HandlerNames() const;

 private:
  void NewItem(TkvConstraintType aType, const char16_t* aName, void (TkvConstraintCollection::*aHandler)(TDataSet*));
  TkvQuery* LocalQ();

  void LogEditChange(TDataSet* D) { EditHistoryBase(D, u"Edt"); }
  void LogInsertChange(TDataSet* D) { EditHistoryBase(D, u"Ins"); }
  void LogDeleteChange(TDataSet* D);
  void SetAuthorFields(TDataSet* D);
  void SetAuthorOnPost(TDataSet* D);
  void SetDateEdited(TDataSet* D);
  void ClearSelfParent(TDataSet* D);
  void CheckSecurityOpen(TDataSet* D);
  void CheckSecurityEdit(TDataSet* D);
  void CheckSecurityInsert(TDataSet* D);
  void CheckCompleteLock(TDataSet* D);
  void WarnLockIfComplete(TDataSet* D);
  void CheckLockIfComplete(TDataSet* D);
  void ApplyCompleteCondition(TDataSet* D);
  void SyncCompleteChildren(TDataSet* D);
  void SyncCurrentChildren(TDataSet* D);
  void ReuseLastData(TDataSet* D);
  void SetParentLinks(TDataSet* D);
  void SetReadOnlyFields(TDataSet* D);
  void HideFields(TDataSet* D);
  void InstallSoftUniqueChecks(TDataSet* D);
  void CheckSoftUnique(TField* Sender);
  void SyncChildren(TDataSet* D, const char16_t* aPattern, const char16_t* aFlag, const TStringList& aTables,
                    const TStringList& aFields);

  std::u16string FCompleteCondition;
  int32_t FLockIfCompleteSecurityLevel = 0;
  bool FLockIfCompleteAdded = false;
  bool FCompleteConditionAdded = false;
  bool FAfterInsertAdded = false;
  int32_t FPendingDeleteID = 0;
  int32_t FPendingDeleteStatus = 0;
  bool FSyncCurrentAdded = false;
  bool FSyncCompleteAdded = false;
  std::unique_ptr<TkvQuery> FLocalQ;
};

// The validation rule of one type on the field's value: EkvDBError with its
// text when refused. Today is the day number of today 00:00 (days since
// 1899-12-30).
void ValidateValue(TField* aField, TValidationType aValidationType, double aToday);

// A table or column name for an SQL text: as it is when it is a plain name
// (letters, digits, "_", not beginning with a digit), else in double quotes
// with inner ones doubled.
std::u16string SQLName(const std::u16string& aName);
