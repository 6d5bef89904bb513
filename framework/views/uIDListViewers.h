// The HTML list viewers, on the framework's HTML panel (uDataviewers.h)
// without its settings and menu:
//
// - TkvIDListViewer: a text field of a record holds IDs of records of
//   another table (uIDListViewersLogic.h); the viewer shows them as a line
//   of links (the table's list script, " WHERE ID IN (...) " put before its
//   ORDER BY), opens a record on a click and lets the user pick the list in
//   the searchable check-list window ("Add Linked Records"), which writes
//   " 3, 7 " back into the field. A field without IDs shows the link
//   "No records ... click to add"; a missing data link, a field holding
//   anything but whole numbers or a failing query shows
//   "<h3>Some problem loading content ... </h3>" (nothing of a refused
//   list reaches SQL).
// - TkvIDListViewerNODB: the same over an ID list held by the control
//   (IDs), redrawn on SetIDs.
// - TkvDBHtMemo: a field's HTML text shown read-only.
// - TkvHtListView: the rows a stored resource's SQL gives for the ID held
//   in a field, as a page with links that open records.
//
// Records open through the business objects' hooks (uFrameworkServices.h),
// the object's window undocked first.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/views/uDataviewers.h"
#include "platform/data/zqbdataset.h"

class TkvDotButton;
class TkvSearchableCheckListForm;

class TkvIDListViewer : public TkvBaseHtPanel {
  ZQB_CLASS(TkvIDListViewer, TkvBaseHtPanel)
 public:
  // aLinkedFieldName: for the Types table, the field whose Types rows the
  // pick window offers.
  TkvIDListViewer(TComponent* aOwner, TDataSource* aDatasource, const std::u16string& aTableName,
                  const std::u16string& aDataField, const std::u16string& aLinkedFieldName);
  ~TkvIDListViewer() override;

  const std::u16string& TableName() const { return FTableName; }
  // Raises when the table's business object has no list script yet.
  void SetTableName(const std::u16string& Value);
  const std::u16string& SearchListWhereSQL() const { return FSearchListWhereSQL; }
  void SetSearchListWhereSQL(const std::u16string& Value);
  TDataSource* Datasource() const { return FDataLink->DataSource(); }
  void SetDatasource(TDataSource* Value);
  const std::u16string& DataField() const { return FDataLink->FieldName(); }
  void SetDataField(const std::u16string& Value);

  virtual void URLClick(const std::u16string& aHref);
  virtual void ShowEditList(const std::u16string& aIDs);
  void EditListClick();
  void DataChange();
  void SetUpViewer();

  std::u16string SQLStr;
  TkvSearchableCheckListForm* SearchListForm = nullptr;
  std::u16string SearchListFormSQL;
  TNotifyEvent OnBeforeShowLinkedRecords;
  TkvDotButton* btnShow = nullptr;

 private:
  std::unique_ptr<TFieldDataLink> FDataLink;
  std::u16string FSearchListWhereSQL;
  std::u16string FTableName;
  std::u16string FListScript;
};

class TkvIDListViewerNODB : public TkvBaseHtPanel {
  ZQB_CLASS(TkvIDListViewerNODB, TkvBaseHtPanel)
 public:
  explicit TkvIDListViewerNODB(TComponent* aOwner);
  ~TkvIDListViewerNODB() override;

  const std::u16string& IDs() const { return FIDs; }
  void SetIDs(const std::u16string& Value);
  const std::u16string& TableName() const { return FTableName; }
  void SetTableName(const std::u16string& Value);

  virtual void URLClick(const std::u16string& aHref);
  virtual void ShowEditList();
  void EditListClick() { ShowEditList(); }
  void SetUpViewer();

  std::u16string SQLStr;
  TkvSearchableCheckListForm* SearchListForm = nullptr;
  std::u16string SearchListFormSQL;
  TkvDotButton* btnShow = nullptr;

 private:
  std::u16string FIDs;
  std::u16string FTableName;
  std::u16string FListScript;
};

class TkvDBHtMemo : public TkvBaseHtPanel {
  ZQB_CLASS(TkvDBHtMemo, TkvBaseHtPanel)
 public:
  explicit TkvDBHtMemo(TComponent* aOwner);
  ~TkvDBHtMemo() override;
  const std::u16string& DataField() const { return FDataLink->FieldName(); }
  void SetDataField(const std::u16string& Value);
  TDataSource* DataSource() const { return FDataLink->DataSource(); }
  void SetDataSource(TDataSource* Value);
  void DataChange();

 private:
  std::unique_ptr<TFieldDataLink> FDataLink;
};

class TkvHtListView : public TkvBaseHtPanel {
  ZQB_CLASS(TkvHtListView, TkvBaseHtPanel)
 public:
  // aResStr: the name of the stored resource whose SQL (one integer
  // placeholder, "%d") gives the rows.
  TkvHtListView(TComponent* aOwner, const std::u16string& aResStr);
  ~TkvHtListView() override;
  const std::u16string& DataField() const { return FDataLink->FieldName(); }
  void SetDataField(const std::u16string& Value);
  TDataSource* DataSource() const { return FDataLink->DataSource(); }
  void SetDataSource(TDataSource* Value);
  const std::u16string& TableName() const { return FTableName; }
  void SetTableName(const std::u16string& Value);
  void DataChange();
  void ListURLClick(const std::u16string& aHref);

  std::u16string SQLStr;

 private:
  std::unique_ptr<TFieldDataLink> FDataLink;
  std::u16string FTableName;
};
