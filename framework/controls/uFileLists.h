// Two data-aware editors of special fields:
//
// TkvDBFileList keeps the file names that belong to a record in one text
// field, as comma text (an entry holding a blank, a comma, a double quote
// or a control character stands in double quotes, inner quotes doubled;
// reading splits at commas and at blanks outside quotes). A check list
// shows one entry per name with a toolbar: "Add" (the open dialog),
// "Remove" (the names only, never the files), "Open Folder" and "Open"
// (through the framework's opener, which opens only existing regular
// files and folders, never a program or script). Files dropped on the list
// from the file manager join it.
//
// TkvDBIconsCombo stores an image index in an integer field; its drop-down
// shows every image of the framework's image list, entry n showing image
// n. Choosing the first image (or none) clears the field.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/controls/uToolbars.h"
#include "platform/data/zqbdataset.h"
#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqblistboxes.h"
#include "platform/gui/zqbstdctrls.h"

class TImageList;

class TkvDBFileList : public TPanel {
  ZQB_CLASS(TkvDBFileList, TPanel)
 public:
  explicit TkvDBFileList(TControl* aOwner);
  ~TkvDBFileList() override;

  const std::u16string& DataField() const { return FDataLink->FieldName(); }
  void SetDataField(const std::u16string& Value);
  TDataSource* DataSource() const { return FDataLink->DataSource(); }
  void SetDataSource(TDataSource* Value);
  TFieldDataLink* DataLink() const { return FDataLink.get(); }
  // The entries in list order.
  std::vector<std::u16string> Files() const;

  void AddFilesClick(TObject* Sender);
  void ListClick(TObject* Sender);
  void ShowSingleFile(TObject* Sender);
  // The files of a drop joined to the list in the drop's order.
  void DropFiles(const TFileDrop& aDrop);
  void RemoveFilesClick(TObject* Sender);
  void OpenFilesClick(TObject* Sender);
  void OpenFolderClick(TObject* Sender);
  void CheckListChange(TObject* Sender);
  void UpdateButtons();
  void DataChange();
  void UpdateData();

  bool DataModified = false;
  TkvToolbar* Toolbar = nullptr;
  TCheckListBox* CheckList = nullptr;
  TToolButton *AddButton = nullptr, *RemoveButton = nullptr, *OpenFolderButton = nullptr, *OpenButton = nullptr;

 private:
  // The names appended, the record into edit and the field written.
  void AppendFiles(const std::vector<std::u16string>& aNames);
  void SetEntries(const std::vector<std::u16string>& aNames);
  bool EditRecord();
  std::unique_ptr<TFieldDataLink> FDataLink;
  bool FKeepEntries = false;
};

class TkvDBIconsCombo : public TComboBox {
  ZQB_CLASS(TkvDBIconsCombo, TComboBox)
 public:
  // aImageList is not used: the framework's image list is.
  TkvDBIconsCombo(TControl* aOwner, TImageList* aImageList);
  ~TkvDBIconsCombo() override;

  const std::u16string& DataField() const { return FDataLink->FieldName(); }
  void SetDataField(const std::u16string& Value);
  TDataSource* DataSource() const { return FDataLink->DataSource(); }
  void SetDataSource(TDataSource* Value);
  TFieldDataLink* DataLink() const { return FDataLink.get(); }
  TImageList* Images() const { return FImages; }
  // One entry per image of Value (after those already there); the combo
  // becomes the image width + 24 wide.
  void SetImages(TImageList* Value);
  void ComboChange(TObject* Sender);
  void ComboExit(TObject* Sender);
  void DataChange();
  void UpdateData();
  void Notification(TComponent* AComponent, TOperation Operation) override;

  bool DataModified = false;

 protected:
  void keyPressEvent(QKeyEvent* E) override;

 private:
  std::unique_ptr<TFieldDataLink> FDataLink;
  TImageList* FImages = nullptr;
  bool FShowing = false;
};
