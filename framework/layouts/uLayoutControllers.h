// The base layout: the framework's layout panel on the platform's layout
// control. It holds editors, labels, titles, splitters and button groups in
// named items ("Item" + the field or control name), lets the user arrange
// them (the popup's "Customize and arrange fields", then "&Save This
// Look"), and keeps that arrangement with its look and feel in one INI
// text (FIni): in the Resources row SaveID's ObjectProperties when SaveID
// is 1 or more, else under section "DataLayout" + IniName, key
// "LayoutSettings" of the shared settings table; while no database is
// connected the arrangement goes to the file IniName + ".ini" in the
// current folder. A save reports "Done" only once the stored text reads
// back as written, and the error otherwise. Before a load or save every
// child control that keeps settings (ISaveable) gets the layout's text.
//
// The popup's commands: "Customize and arrange fields" (171, enabled while
// the layout may save), "Pick Colour" (148, the group colour of the look
// and feel in use), "Pick a &Font" (82), "&Save This Look" (60), then the
// help entries of the layout's class when the database holds help items.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/data/uDBProperties.h"
#include "framework/forms/uForms.h"
#include "framework/forms/uFrameworkForms.h"
#include "platform/data/zqbdb.h"
#include "platform/core/zqbvariant.h"
#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbmenus.h"
#include "platform/layout/zqblayout.h"

class TImageList;
class TZQBStoredProc;
class TkvHelpContext;
class TkvMemIni;
class TkvHelpMenu;

// The look and feel every layout shares until it loads its own: captions
// Tahoma 7 bold $225173, control borders $225173, item offset 4, root
// offsets 3 and 2, group captions Tahoma 10 bold in $17374F, groups
// $E0E0E0. Each call puts these values back.
TLayoutLookAndFeel* DefaultLayoutLookAndFeel();

// The images of the layouts' buttons (the shared toolbar images once the
// program sets them; numbered placeholders until then). Not owned.
void SetLayoutButtonImages(TImageList* Images);
TImageList* LayoutButtonImages();

class TkvBaseLayout : public TLayoutControl, public ISaveable, public IkvHelpContext {
  ZQB_CLASS(TkvBaseLayout, TLayoutControl)
 public:
  // Built as the layout of aIniName (cleaned of blanks, line breaks and
  // punctuation), named "DataLayout" + IniName, aligned to its parent's
  // client area, with its popup menu.
  TkvBaseLayout(TComponent* aOwner, const std::u16string& aIniName);
  ~TkvBaseLayout() override;

  // The popup menu (called by the constructor; descendants add to it).
  virtual void CreateGUI();

  // Adding controls, each into an item of the root group (or of a new group).
  virtual void AddControl(TControl* aControl, bool aShowCaption, bool aCreateGroup);
  virtual void AddTopControl(const std::u16string& aText);
  void UpdateTopControlWithValue(const std::u16string& aText);
  virtual void AddGroupedControl(TControl* aControl, const std::u16string& aCaption,
                                 const std::u16string& aControlName);
  TPanel* AddTitle(const std::u16string& aTitle, int32_t aFontSize);
  void AddSplitter(bool aHorizontal);
  void AddButtonControl(const std::u16string& aGroupName, int32_t aImageIndex, TNotifyEvent aOnClick,
                        const std::u16string& aHint);
  // Stand-alone editors owned by the layout, in an item named after the
  // caption (cleaned), whose caption is always shown.
  TEdit* AddEditWithValue(const std::u16string& aValue, const std::u16string& aItemCaption, bool aShowCaption,
                          bool aShowBold, bool aReadOnly);
  TMemo* AddMemoWithValue(const std::u16string& aValue, const std::u16string& aItemCaption, bool aShowCaption,
                          bool aShowBold, bool aReadOnly);
  TCheckBox* AddCheckBoxWithValue(bool aValue, const std::u16string& aItemCaption, bool aShowCaption, bool aShowBold,
                                  bool aReadOnly);
  // The items of that caption (as the family names them) get the value.
  void UpdateControlWithValue(const Variant& aValue, const std::u16string& aItemCaption);

  // Finding, changing and removing ("Item" + aFieldName).
  TLayoutItem* FindItemByFieldName(const std::u16string& aFieldName) const;
  TControl* FindControlByFieldName(const std::u16string& aFieldName) const;
  void HideItemByFieldName(const std::u16string& aFieldName);
  bool SubstituteControl(TControl* aControl, const std::u16string& aFieldName);
  virtual void ChangeControlReadOnly(const std::u16string& aFieldName);
  void ChangeFontBold(const std::u16string& aFieldName);
  void ChangeFontLarge(const std::u16string& aFieldName);
  void ClearAll();
  void FocusFirstControl();
  void LayoutClick(TObject* Sender);

  int32_t FontSize() const { return FFontSize; }
  void SetFontSize(int32_t Value);
  void ResizeFont(int32_t aSizeIncrement);

  // ISaveable.
  void SetIni(TkvMemIni* aValue) override;
  TkvMemIni* GetIni() override { return FIni.get(); }
  void LoadSettings() override;
  void SaveSettings() override;
  void ControlsLoadSettings();
  void ControlsSaveSettings();

  TkvHelpContext* GetHelpContext() override;
  TPopupMenu* Popup() const { return FPopup; }
  // What opening the popup does: "Customize and arrange fields" enabled
  // exactly while the layout may save.
  void PopupOpened(TObject* Sender);
  // The look and feel in use (the shared one, or the one loaded).
  TLayoutLookAndFeel* CurrentLookAndFeel() const { return FCurrentLook; }

  bool AllowSaveSettings = false;
  std::u16string IniName;
  int32_t LookAndFeelCounter = 0;
  TMenuItem* miCustomize = nullptr;
  TMenuItem* miSaveThisLook = nullptr;
  int32_t SaveID = 0;

 protected:
  void contextMenuEvent(QContextMenuEvent* E) override;
  // The look and feel of LookAndFeelCounter from the system settings.
  void ApplyLoadedLookAndFeel();

 private:
  void CustomizeClick(TObject* Sender);
  void PickColourClick(TObject* Sender);
  void PickFontClick(TObject* Sender);
  void SaveThisLookClick(TObject* Sender);
  // The text stored for this layout now ("" when none or unreadable).
  std::u16string StoredText();
  TLayoutItem* AddItemFor(TControl* aControl, const std::u16string& aItemName, const std::u16string& aCaption);
  void ApplyEditorFont(TControl* aControl, int32_t aSize, bool aSetHeight);

  TkvHelpContext* FHelpContext = nullptr;
  int32_t FFontSize = 0;
  std::unique_ptr<TkvMemIni> FIni;
  TPopupMenu* FPopup = nullptr;
  std::unique_ptr<TkvHelpMenu> FHelpMenu;
  TLayoutLookAndFeel* FCurrentLook = nullptr;
  std::unique_ptr<TLayoutLookAndFeel> FLoadedLook;
};

// ---- The parameter layout -------------------------------------------------------------------
//
// TkvLayout holds stand-alone editors for named parameters (a check box,
// numbers, a date, a line of text, a whole number or a long text: plain,
// SQL or HTML), each named after its parameter in an item "Item" + name.
// Values are read back by name (ControlByName) and travel as INI text:
// AsIniString ("[IniName]", then "name=value" lines, check boxes -1 or 0,
// dates dd/mm/yyyy), or, once loaded from a text or a table row, IniData's
// text (section IniName: Title and "IniData" = "TkvLayout <date>"; section
// Data: the values, check boxes 1 or 0). Only a layout with save
// parameters (SaveID above 0 and both names) writes to its row; one loaded
// from text writes nothing.

class TkvDataField {
 public:
  Variant Value;
  bool AsBoolean() const;
  double AsDate() const;
  double AsFloat() const;
  int32_t AsInteger() const;
  std::u16string AsString() const;
};

enum TkvLayoutMemoTextStyle { lmtsText, lmtsSQL, lmtsHTML };


class TkvLayout : public TkvBaseLayout {
  ZQB_CLASS(TkvLayout, TkvBaseLayout)
 public:
  TkvLayout(TComponent* aOwner, const std::u16string& aIniName);
  ~TkvLayout() override;
  void AddBoolean(const std::u16string& aName, bool aValue);
  void AddCurrency(const std::u16string& aName, double aValue);
  void AddFloat(const std::u16string& aName, double aValue);
  void AddDate(const std::u16string& aName, double aValue);
  void AddEdit(const std::u16string& aName, const std::u16string& aValue);
  void AddInteger(const std::u16string& aName, int32_t aValue);
  void AddMemo(const std::u16string& aName, const std::u16string& aValue, TkvLayoutMemoTextStyle aTextStyle);
  void AddLayoutItem(TControl* aControl);
  void AddLayoutGroup(TControl* aControl);
  const std::u16string& Title() const { return FTitle; }
  void SetTitle(const std::u16string& Value);
  // The same holder on every call; an empty text for an unknown name.
  TkvDataField* ControlByName(const std::u16string& aName);
  void UpdateControl(const std::u16string& aName, const Variant& Value);
  std::u16string AsIniString();
  void LoadFromTable(int32_t aSaveID, const std::u16string& aSaveFieldName, const std::u16string& aSaveTableName);
  void LoadFromIniStr(const std::u16string& aIniStr);
  // Writes the row; without save parameters only the trace line.
  void SaveToTable();
  void FillFromIniData();
  void WriteIniData();
  bool HasSaveParameters() const { return SaveID > 0 && !SaveFieldName.empty() && !SaveTableName.empty(); }

  std::unique_ptr<TkvMemIni> IniData;
  TLabel* FTitleLabel = nullptr;
  std::unique_ptr<TkvDataField> DataField;
  std::u16string SaveFieldName;
  std::u16string SaveTableName;

 private:
  // The parameter items in layout order: (key, control).
  std::vector<std::pair<std::u16string, TControl*>> ParameterItems() const;
  std::u16string FTitle;
};

// ---- The parameter, procedure and properties windows ---------------------------------------
//
// TkvLayoutForm is the base: OK ("&OK") and "&Cancel", a base layout of
// editors built from a list of typed values (the editor of each type:
// uFrameworkFormsLogic.h), an optional bold message above them, and the
// values read back as lines of "name=value". TkvParamsForm asks for the
// input parameters of a parameter list, TkvDBProcedureForm for those of a
// stored procedure (the record's name added after the editors when the
// procedure works on one record of a table), TkvDBPropertiesForm edits a
// catalogue object's properties and shows the ALTER statement that keeps
// them. Each window exists once (ReleaseLayoutForms frees them). Cancel or
// the close box leaves GoodToGo False.

class TkvLayoutForm : public TkvForm {
  ZQB_CLASS(TkvLayoutForm, TkvForm)
 public:
  TkvLayoutForm(TComponent* AOwner, const std::u16string& aInputString);
  // One line per editor with a name and a tag above 0.
  virtual std::u16string ControlsToString();
  virtual void SetUserMessage(const std::u16string& Value);
  // The editor's value as text; False (with the message shown and GoodToGo
  // cleared) when it cannot be read.
  bool ReadEditor(TControl* aEditor, std::u16string& aText);
  void ClearEditors();
  // An editor for a value of that type named after aName, tagged aTag;
  // nullptr for a type without one.
  TControl* AddEditor(const std::u16string& aName, TFieldType aType, const Variant& aValue, int32_t aTag);
  void CancelClick(TObject* Sender);

  TLabel* lblMessage = nullptr;
  bool GoodToGo = false;
  TkvBaseLayout* Layout;
  // The editors in the list's order.
  std::vector<TControl*> Editors;
  int32_t MessageGrowth = 70;
};

class TkvParamsForm : public TkvLayoutForm {
  ZQB_CLASS(TkvParamsForm, TkvLayoutForm)
 public:
  TkvParamsForm(TComponent* AOwner, const std::u16string& aInputString) : TkvLayoutForm(AOwner, aInputString) {}
  static bool Execute(TParams* aParams, const std::u16string& aTitle, const std::u16string& aMessage);
  // Builds the editors of the input parameters.
  void SetParams(TParams* Value);
  TParams* Params() const { return FParams; }
  std::u16string ParamsAsString() const;
  void SetControlsReadOnly() {}
  void tbCloseClick(TObject* Sender) override;

 protected:
  TParams* FParams = nullptr;
  // The parameters that got an editor, in the editors' order.
  std::vector<TParam*> FEdited;
};

class TkvDBProcedureForm : public TkvParamsForm {
  ZQB_CLASS(TkvDBProcedureForm, TkvParamsForm)
 public:
  TkvDBProcedureForm(TComponent* AOwner, const std::u16string& aInputString) : TkvParamsForm(AOwner, aInputString) {}
  ~TkvDBProcedureForm() override;
  static bool Execute(TZQBStoredProc* aProc, const std::u16string& aTitle, const std::u16string& aMessage,
                      bool aSomeParamsAlreadySet, const std::u16string& aTableName);
  void SetStoredProc(TZQBStoredProc* Value);
  TZQBStoredProc* StoredProc() const { return FStoredProc; }
  void SetProcedureName(const std::u16string& Value);
  const std::u16string& ProcedureName() const { return FProcedureName; }
  void EditPropertiesClick(TObject* Sender);
  // The full name of a record of a table's business object ("" when the
  // table has none); replaceable.
  static std::function<std::u16string(const std::u16string& aTableName, int32_t aID)>& RecordFullName();

  TLabel* RecordLabel = nullptr;

 private:
  std::u16string FProcedureName;
  std::unique_ptr<TkvDBProperties> FProperties;
  TZQBStoredProc* FStoredProc = nullptr;
};

class TkvDBPropertiesForm : public TkvLayoutForm {
  ZQB_CLASS(TkvDBPropertiesForm, TkvLayoutForm)
 public:
  TkvDBPropertiesForm(TComponent* AOwner, const std::u16string& aInputString);
  // True when closed by OK after an editor was changed.
  static bool Execute(TkvDBProperties* aProperties, const std::u16string& aMessage);
  void SetProperties(TkvDBProperties* Value);
  std::u16string ALTERStatement();
  void tbCloseClick(TObject* Sender) override;
  void ShowChangeScript();
  // What touching an editor does; a typed single quote is warned about.
  void EditorTouched(TObject* Sender, char16_t aKey);

  TkvDBProperties* Properties = nullptr;
  TkvSyntaxMemoForm* SyntaxMemoForm = nullptr;
  bool ChangesMade = false;
  bool WithChangeScript = false;
};

// The one window of each kind (nullptr before its first Execute).
TkvParamsForm* ParamsFormInstance();
TkvDBProcedureForm* DBProcedureFormInstance();
TkvDBPropertiesForm* DBPropertiesFormInstance();
// Frees the three windows (the next Execute makes them again).
void ReleaseLayoutForms();
// Makes the procedure window the dialog service's procedure-parameter
// window and the parameter layout the content of the INI settings window's
// pages; idempotent (done when the program starts).
void InstallLayoutForms();
