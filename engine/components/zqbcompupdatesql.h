// Update objects: the base a dataset's UpdateObject points at, and the
// update SQL object, whose modify, insert and delete statements apply one
// changed record of a dataset: parameters named after fields take the
// record's new values, "OLD_" parameters its old values. A statement that
// changes other than one row fails with "Update failed". See README.md,
// Update SQL.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "platform/core/zqbstrings.h"
#include "platform/data/zqbdataset.h"

class TZQBQuery;

class TZQBDataSetUpdateObject : public TComponent {
  ZQB_CLASS(TZQBDataSetUpdateObject, TComponent)
 public:
  explicit TZQBDataSetUpdateObject(TComponent* AOwner) : TComponent(AOwner) {}
  virtual TDataSet* GetDataSet() = 0;
  virtual void SetDataSet(TDataSet* Value) = 0;
  virtual void Apply(TUpdateKind UpdateKind) = 0;
};

class TZQBSQLUpdateObject : public TZQBDataSetUpdateObject {
  ZQB_CLASS(TZQBSQLUpdateObject, TZQBDataSetUpdateObject)
 public:
  using TZQBDataSetUpdateObject::TZQBDataSetUpdateObject;
  virtual TStrings* GetSQL(TUpdateKind UpdateKind) = 0;
};

class TZQBUpdateSQL : public TZQBSQLUpdateObject {
  ZQB_CLASS(TZQBUpdateSQL, TZQBSQLUpdateObject)
 public:
  explicit TZQBUpdateSQL(TComponent* AOwner);
  ~TZQBUpdateSQL() override;

  TDataSet* GetDataSet() override { return FDataSet; }
  void SetDataSet(TDataSet* Value) override;
  void Apply(TUpdateKind UpdateKind) override;
  TStrings* GetSQL(TUpdateKind UpdateKind) override { return FSQLText[size_t(UpdateKind)].get(); }
  void SetSQL(TUpdateKind UpdateKind, const TStrings* Value);
  TStrings* ModifySQL() { return GetSQL(ukModify); }
  TStrings* InsertSQL() { return GetSQL(ukInsert); }
  TStrings* DeleteSQL() { return GetSQL(ukDelete); }
  const std::u16string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::u16string& Value) { FDatabaseName = Value; }
  const std::u16string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::u16string& Value) { FSessionName = Value; }
  TZQBQuery* GetQuery(TUpdateKind UpdateKind);
  void SetParams(TUpdateKind UpdateKind);
  void ExecSQL(TUpdateKind UpdateKind);
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void SQLChanged(TUpdateKind UpdateKind);

  TDataSet* FDataSet = nullptr;
  std::u16string FDatabaseName;
  std::u16string FSessionName;
  std::array<TZQBQuery*, 3> FQueries{};  // owned as components
  std::array<std::unique_ptr<TStringList>, 3> FSQLText;
};
