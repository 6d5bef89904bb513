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
#include <memory>
#include <string>

#include "framework/forms/uForms.h"
#include "platform/core/zqbvariant.h"
#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbmenus.h"
#include "platform/layout/zqblayout.h"

class TImageList;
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

class TkvBaseLayout : public TLayoutControl, public ISaveable {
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

  TkvHelpContext* GetHelpContext();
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

 private:
  void CustomizeClick(TObject* Sender);
  void PickColourClick(TObject* Sender);
  void PickFontClick(TObject* Sender);
  void SaveThisLookClick(TObject* Sender);
  // The text stored for this layout now ("" when none or unreadable).
  std::u16string StoredText();
  void ApplyLoadedLookAndFeel();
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
