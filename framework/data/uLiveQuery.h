// The live query: a framework query with a request-sensitive, writable
// result set that edits one table under the framework's record rules. Its
// table name builds the rule collection from the catalogue (reserved column
// names, "[Properties]" blocks of the table's and columns' descriptions,
// constraints described "Parent" or "Default"); its handlers run the rules
// of each dataset event, keep the business-object window's data buttons in
// step, write edit-history and activity entries and explain row-lock
// conflicts by listing the sessions that hold the locks. See README.md,
// Live query.
//
// States: the dataset's browse, edit and insert; Modified is set when an
// insert or an edit begins and cleared by the window's buttons.
//
// Threading: main thread only; catalogue and rule queries run on the shared
// ExecQ, opened, read and closed within each step.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uRecordRules.h"

class TkvLiveQuery : public TkvQuery {
  ZQB_CLASS(TkvLiveQuery, TkvQuery)
 public:
  TkvLiveQuery(TComponent* AOwner, const std::u16string& aTableName);
  ~TkvLiveQuery() override;

  int32_t ID() { return GetID(); }
  void SetID(int32_t Value) { DoSetID(Value); }
  bool Modified() const { return FModified; }
  void SetModified(bool Value);
  bool OnlyAuthorDeletes() const { return FOnlyAuthorDeletes; }
  void SetOnlyAuthorDeletes(bool Value) { FOnlyAuthorDeletes = Value; }
  bool OnlyAuthorEdits() const { return FOnlyAuthorEdits; }
  void SetOnlyAuthorEdits(bool Value) { FOnlyAuthorEdits = Value; }
  int32_t SecurityLevel() const { return FSecurityLevel; }
  void SetSecurityLevel(int32_t Value) { FSecurityLevel = Value; }
  const std::u16string& TableName() const { return FTableName; }
  void SetTableName(const std::u16string& Value);

  void StartEditing();
  void StopEditing();
  // The author check for deleting, then the dataset's delete.
  void Delete();
  void Execute(int32_t aID) { SetID(aID); }
  void CreateSecurityConstraints(int32_t aOpenLevel, int32_t aEditLevel);
  void LogEditHistory(const std::u16string& aChangeType, int32_t aStatus);
  int32_t CurrentUID();
  void AddComment(const std::u16string& aTitle, const std::u16string& aMemo);
  void DeleteLinkedRecords(const std::u16string& aTableName, std::u16string aFieldName);
  void SyncComplete(const std::u16string& aTableName, std::u16string aFieldName);
  std::u16string ToCommaString();
  void AddTextFromTypesTable(const std::u16string& aFieldName);
  void AddValidation(const std::u16string& aFieldName, const TFieldNotifyEvent& aFieldEvent);
  void Print(const std::u16string& aReportName, int32_t aID);
  bool AddTestData();
  void RunConstraints(TkvConstraintType aConstraintType);
  // StateForm's SetDataButtons when it is set.
  void SetDataButtons(bool aEnabled);

  std::u16string GetFieldsList() override;
  void SetFieldsList(const std::u16string& Value) override { FLiveFieldsList = Value; }

  std::unique_ptr<TkvConstraintCollection> Constraints;
  int32_t LastID = -1;
  // The business-object window whose data buttons follow the query; not
  // owned, may be nullptr.
  TkvDataButtonsForm* StateForm = nullptr;

 protected:
  virtual void OnEditError(TDataSet* DataSet, EDatabaseError& E, TDataAction& Action);
  virtual int32_t GetID();
  virtual void DoSetID(int32_t Value);
  virtual void AfterCreate() {}
  virtual void OnAfterCancel();
  virtual void OnBeforeCancel();
  virtual void OnAfterDelete();
  virtual void OnAfterInsert();
  virtual void OnAfterOpen();
  virtual void OnAfterDataIn() {}
  virtual void OnAfterPost();
  virtual void OnBeforeDelete();
  virtual void OnBeforeEdit();
  virtual void OnBeforeInsert();
  virtual void OnBeforeOpen();
  virtual void OnBeforePost();

 private:
  void LoadConstraintsFromCatalog();
  // False (after the message and a cancel) when the row's author is not the
  // logged-on person and only authors may do it.
  bool AuthorCheck(bool aForDelete);
  bool IsTestDataColumn(const std::u16string& aColumnName);
  int32_t TestIntegerValue(const std::u16string& aFieldName);
  std::u16string TestTextValue(TField* aField);

  bool FModified = false;
  bool FOnlyAuthorDeletes = false;
  bool FOnlyAuthorEdits = false;
  int32_t FSecurityLevel = 0;
  std::u16string FTableName;
  std::u16string FLiveFieldsList;
};

// The placeholder passage that test data puts into memo fields.
extern const char16_t kTestMemoText[];
