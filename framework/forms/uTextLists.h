// The windows that edit and pick the rows of three framework tables:
// - TkvStatusEditForm and TkvTypesEditForm edit the Status rows and the
//   Types rows of one link table in place (TkvLinkTableLinkFieldList: the
//   typed texts bound as parameters); the Types editor lists at its left
//   the table's constraints that point to Types (its link fields) and shows
//   the rows of the one selected. Setting LinkTableName loads the rows and
//   leaves the design caption "kvBaseListForm"; Fetch sets the caption.
// - TkvAddTextFromCommentsForm picks stored comment texts of a table (the
//   checked rows' texts), and adds, changes and deletes Comments rows;
//   TkvAddTextFromTypesForm the same for the Types texts of a table's
//   column. Inserts and updates bind their values; a delete names the
//   checked rows' IDs, all in one statement. A table or field name goes
//   into the pick SQL as a literal, its quotes doubled.
// InstallTextLists makes them the data layer's comment and Types pickers
// and its Status and Types list windows.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "framework/controls/uGUISubClasses.h"
#include "framework/forms/uListForms.h"

class TkvLinkTableListForm : public TkvBaseListForm {
  ZQB_CLASS(TkvLinkTableListForm, TkvBaseListForm)
 public:
  TkvLinkTableListForm(TComponent* aOwner, const std::u16string& aTableName, const std::u16string& aLinkTable,
                       const std::u16string& aLinkField);
  // Reloads the list and sets the caption.
  void Fetch();
  void DeleteClick(TObject* Sender);
  void EditClick(TObject* Sender);
  void InsertClick(TObject* Sender);
  void SaveClick(TObject* Sender);
  void tbCloseClick(TObject* Sender) override;

  TkvLinkTableLinkFieldList* ListBox = nullptr;
  TToolButton* tbSave = nullptr;

 private:
  void ListModified();
};

class TkvStatusEditForm : public TkvLinkTableListForm {
  ZQB_CLASS(TkvStatusEditForm, TkvLinkTableListForm)
 public:
  explicit TkvStatusEditForm(TComponent* aOwner);
  const std::u16string& LinkTableName() const { return FLinkTableName; }
  void SetLinkTableName(const std::u16string& Value);

 private:
  std::u16string FLinkTableName;
};

class TkvTypesEditForm : public TkvLinkTableListForm {
  ZQB_CLASS(TkvTypesEditForm, TkvLinkTableListForm)
 public:
  explicit TkvTypesEditForm(TComponent* aOwner);
  const std::u16string& LinkTableName() const { return FLinkTableName; }
  void SetLinkTableName(const std::u16string& Value);
  // The link field selected in TypeList, its rows shown.
  void ShowSelectedLinkField();

  TListBox* TypeList = nullptr;
  TkvSplitter* Splitter = nullptr;

 private:
  std::u16string FLinkTableName;
};

class TkvAddTextFromCommentsForm : public TkvSearchableCheckListForm {
  ZQB_CLASS(TkvAddTextFromCommentsForm, TkvSearchableCheckListForm)
 public:
  TkvAddTextFromCommentsForm();
  std::u16string Execute(const std::u16string& aLinkTable);
  std::u16string Execute(const std::u16string& aLinkTable, int32_t aLinkID);
  // The list's SQL for a table (and record).
  static std::u16string CommentsSQL(const std::u16string& aLinkTable);
  static std::u16string CommentsSQL(const std::u16string& aLinkTable, int32_t aLinkID);
  void AddClick(TObject* Sender);
  void EditClick(TObject* Sender);
  void DeleteClick(TObject* Sender);

  int32_t LinkID = 0;
  std::u16string LinkTable;
};

class TkvAddTextFromTypesForm : public TkvSearchableCheckListForm {
  ZQB_CLASS(TkvAddTextFromTypesForm, TkvSearchableCheckListForm)
 public:
  TkvAddTextFromTypesForm();
  // The one window of the application (made on first use).
  static TkvAddTextFromTypesForm* Global();
  static void ReleaseGlobal();
  std::u16string Execute(const std::u16string& aLinkTable, const std::u16string& aLinkField);
  static std::u16string TypesSQL(const std::u16string& aLinkTable, const std::u16string& aLinkField);
  void AddClick(TObject* Sender);
  void EditClick(TObject* Sender);
  void DeleteClick(TObject* Sender);

  std::u16string LinkTable;
  std::u16string LinkField;
};

// The pick windows and list windows the data layer opens (its window and
// dialog services call them).
std::u16string PickCommentsWindow(const std::u16string& aCaption, const std::u16string& aLinkTable);
int32_t PickTypeIDWindow(const std::u16string& aCaption, const std::u16string& aLinkTable,
                         const std::u16string& aLinkField);
std::u16string PickTypesTextsWindow(const std::u16string& aLinkTable, const std::u16string& aLinkField);
// Kind "Status" or "Types": that editor of the table, shown modally.
void ShowLinkTableListWindow(const std::u16string& aKind, const std::u16string& aLinkTableName);
