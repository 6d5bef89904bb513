// Windows around a type-to-search list. TkvBaseListForm is a plain window
// with the saved settings of the framework's base window (colour, position
// and size in the ConfigurationSettings row SectionName IniName,
// ElementName "FormSettings"; loaded at the first show when connected,
// stored at close), its main toolbar with Close and its popup menu; unlike
// TkvForm it keeps the settings name exactly as given and builds no
// controls at the first show.
//
// TkvSearchableListForm shows a TkvSearchableList and, when BOTableName is
// set, opens the chosen record in that table's business-object window
// (Enter, a double click, the "Open" button). TkvSearchableCheckListForm
// shows a TkvSearchableCheckList and gives back the rows checked;
// PickStatusIDForTable asks for one Status row of a table. A list form
// without SQL says so on "Refresh" and stays open.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "framework/controls/uFrameworkCombos.h"
#include "framework/forms/uForms.h"

class QImage;
class TToolButton;

class TkvBaseListForm : public TForm, public ISaveable {
  ZQB_CLASS(TkvBaseListForm, TForm)
 public:
  TkvBaseListForm(TComponent* AOwner, const std::u16string& aIniName);
  ~TkvBaseListForm() override;

  TkvMemIni* GetIni() override { return FIni; }
  void SetIni(TkvMemIni* Value) override;
  TkvMemIni* Ini() { return FIni; }
  void LoadSettings() override;
  void SaveSettings() override;
  virtual void DoCloseQuery(TObject* Sender, bool& CanClose);
  virtual void tbCloseClick(TObject* Sender);
  void MainToolBarClick(TObject* Sender);
  // The window closes as soon as another window is activated.
  void AddDeActivation();
  void SetPosition(int32_t ATop, int32_t ALeft, int32_t AHeight, int32_t AWidth);

  bool SettingsLoaded = false;
  std::u16string IniName;
  TkvToolbar* MainToolbar = nullptr;
  TkvPopupMenu* PopupMenu = nullptr;

 protected:
  virtual void DoShow();
  void showEvent(QShowEvent* E) override;
  bool event(QEvent* E) override;
  void contextMenuEvent(QContextMenuEvent* E) override;

 private:
  TkvMemIni* FIni;
  bool FCloseOnDeactivate = false;
};

class TkvSearchableListForm : public TkvBaseListForm {
  ZQB_CLASS(TkvSearchableListForm, TkvBaseListForm)
 public:
  TkvSearchableListForm(TComponent* aOwner, const std::u16string& aIniName);
  // The window icon from the picture, its bottom-left colour transparent.
  void AssignIcon(const QImage& aBMP);
  int32_t Count() const { return SearchableList->Count(); }
  const std::u16string& BOTableName() const { return FBOTableName; }
  void SetBOTableName(const std::u16string& Value);
  std::u16string SearchText() const { return SearchableList->SearchText; }
  void SetSearchText(const std::u16string& Value);
  int32_t ID() const { return SearchableList->ID(); }
  void SetID(int32_t Value) { SearchableList->SetID(Value); }
  const std::u16string& SQLStr() const { return FSQLStr; }
  void SetSQLStr(const std::u16string& Value);
  // The "Refresh" button.
  void RefreshClick(TObject* Sender);
  // Shows the chosen record in the business object's window.
  void OpenClick(TObject* Sender);

  TkvSearchableList* SearchableList;
  TToolButton* tbOpen = nullptr;

 protected:
  // The list takes the keyboard: what the user types at once searches.
  void DoShow() override;

 private:
  std::u16string FSQLStr;
  std::u16string FBOTableName;
};

class TkvSearchableCheckListForm : public TkvBaseListForm {
  ZQB_CLASS(TkvSearchableCheckListForm, TkvBaseListForm)
 public:
  // An empty aIniName gives the settings name "QuickSearchForm".
  TkvSearchableCheckListForm(TComponent* aOwner, const std::u16string& aIniName, bool aMultiSelect = false);
  // The ID of the Status row of aTableName the user picks; -1 when the
  // window is closed with none checked.
  static int32_t PickStatusIDForTable(const std::u16string& aTableName);

  void CheckAnItem(const std::u16string& Value);
  void CheckItems(std::initializer_list<std::u16string> Value);
  int32_t ItemsCount() const { return SearchableCheckList->Count(); }
  std::u16string CommaText() const { return SearchableCheckList->CommaText(); }
  void SetCommaText(const std::u16string& Value) { SearchableCheckList->SetCommaText(Value); }
  // The checked rows' IDs (comma separated) of a multi-selection list;
  // always "" for a single selection.
  std::u16string SelectedIDs() const;
  void SetSelectedIDs(const std::u16string& Value) { SearchableCheckList->SetSelectedIDs(Value); }
  // The ID of the first checked row; -1 when none is checked.
  int32_t SelectedID() const;
  std::u16string SelectedItems() const { return SearchableCheckList->SelectedItems(); }
  bool MultiSelect() const { return SearchableCheckList->MultiSelection(); }
  const std::u16string& ResourceName() const { return FResourceName; }
  // SQLStr becomes the stored resource's SQL.
  virtual void SetResourceName(const std::u16string& aResourceName);
  const std::u16string& SQLStr() const { return FSQLStr; }
  void SetSQLStr(const std::u16string& Value);
  void RefreshClick(TObject* Sender);
  void UncheckAllClick(TObject* Sender);

  TkvSearchableCheckList* SearchableCheckList;

 private:
  std::u16string FResourceName;
  std::u16string FSQLStr;
};

// The SQL of the Status rows of a table, the name quoted as a literal.
std::u16string StatusPickSQL(const std::u16string& aTableName);
