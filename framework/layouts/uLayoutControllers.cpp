/*
 * Builds the settings-driven layouts and the modal windows made from them. The base layout puts
 * controls into named items, later finds them again by those names, and loads or saves its
 * arrangement and look through an INI text, a database row or a file. The parameter, procedure and
 * properties windows fill such a layout with one editor per value, run modally, and copy the
 * edited texts back when OK is clicked. A second layout type keeps typed parameters and turns them
 * into INI text and back. Names join it all, so a control needs its name before it is added.
 */
#include "framework/layouts/uLayoutControllers.h"

#include <QContextMenuEvent>
#include <QDoubleSpinBox>
#include <QCoreApplication>

#include <memory>
#include <vector>

#include "framework/business/uFrameworkFunctions.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/forms/uFrameworkFormsLogic.h"
#include "framework/data/uSystemDB.h"
#include "framework/layouts/uDataLayouts.h"
#include "framework/layouts/uLayoutControllersLogic.h"
#include "platform/core/zqbprogram.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbdateedits.h"
#include "platform/gui/zqblistboxes.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiservices.h"
#include "platform/html/zqbhtmlpanel.h"

#include "framework/data/uDB.h"

namespace {

// The list handed in by SetLayoutButtonImages; it is only pointed at and never deleted here, so it
// has to outlive the layouts that took it.
TImageList* gButtonImages = nullptr;
// Built on demand by LayoutButtonImages and owned here, unlike the list above.
TImageList* gPlaceholderImages = nullptr;

// Only bold survives the conversion: the result holds fsBold or no style at all.
TFont FontOf(const TkvFontSetting& F) {
  return TFont{F.Name, F.Size, F.Bold ? uint32_t(fsBold) : 0u, TColor(F.Color)};
}

// The look and feel of the settings' record.
TLayoutLookAndFeel LookOf(const TkvLayoutLookAndFeel& L) {
  TLayoutLookAndFeel r;
  r.CaptionFont = FontOf(L.CaptionFont);
  r.CaptionTextColor = TColor(L.CaptionTextColor);
  r.CaptionUseDefaultFont = L.CaptionUseDefaultFont;
  r.GroupCaptionFont = FontOf(L.GroupFont);
  r.GroupTextColor = TColor(L.GroupTextColor);
  r.GroupUseDefaultFont = L.GroupUseDefaultFont;
  r.GroupColor = TColor(L.GroupColor);
  r.ControlBorderColor = TColor(L.ControlBorderColor);
  r.ItemOffset = L.ItemOffset;
  r.RootItemsAreaOffsetHorz = L.RootItemsAreaOffsetHorz;
  r.RootItemsAreaOffsetVert = L.RootItemsAreaOffsetVert;
  return r;
}

}  // namespace

// Every caller gets the same static object, and each call writes the standard values into it
// again. A change made through the returned pointer is therefore seen by whoever else holds it and
// lasts only until the next call, for instance the construction of another layout.
TLayoutLookAndFeel* DefaultLayoutLookAndFeel() {
  static TLayoutLookAndFeel look;
  look.CaptionFont = TFont{u"Tahoma", kLayoutCaptionFontSize, fsBold, kLayoutCaptionColor};
  look.CaptionTextColor = kLayoutCaptionColor;
  look.CaptionUseDefaultFont = false;
  look.ControlBorderColor = kLayoutCaptionColor;
  look.ItemOffset = kLayoutItemOffset;
  look.RootItemsAreaOffsetHorz = kLayoutRootOffsetHorz;
  look.RootItemsAreaOffsetVert = kLayoutRootOffsetVert;
  look.GroupCaptionFont = TFont{u"Tahoma", kLayoutGroupFontSize, fsBold, clWhite};
  look.GroupTextColor = kLayoutGroupTextColor;
  look.GroupUseDefaultFont = false;
  look.GroupColor = kLayoutGroupColor;
  return &look;
}

// Layouts fetch the list while they are being built, so a list set here reaches those constructed
// afterwards; existing ones keep the pointer they took. Passing null brings the placeholders back.
void SetLayoutButtonImages(TImageList* Images) { gButtonImages = Images; }

// Prefers the program's own list. Without one it makes a list of 200 placeholders once and hands
// that out from then on, so the image indexes used by the menus and toolbars have something to
// refer to.
TImageList* LayoutButtonImages() {
  if (gButtonImages != nullptr) return gButtonImages;
  if (gPlaceholderImages == nullptr) {
    gPlaceholderImages = new TImageList(nullptr);
    gPlaceholderImages->AddPlaceholders(200);
    // Freed with the application object, while the icons can still go.
    qAddPostRoutine([] {
      // The pointer is cleared along with the list, so a call after the application object has
      // gone would build a new list rather than return a dangling one.
      delete gPlaceholderImages;
      gPlaceholderImages = nullptr;
    });
  }
  return gPlaceholderImages;
}

// ---- Construction -----------------------------------------------------------------------------

TkvBaseLayout::TkvBaseLayout(TComponent* aOwner, const std::u16string& aIniName) : TLayoutControl(aOwner) {
  // The setup runs inside one update bracket, so the look, the root group and the menu are in
  // place before the layout is arranged.
  BeginUpdate();
  // IniName has to be set first: the component's name, and later the settings section and the file
  // name, are derived from it.
  IniName = LayoutCleanName(aIniName);
  SetName(LayoutSectionName(IniName));
  SetAlign(alClient);
  AutoSizeHorz = AutoSizeVert = true;
  FCurrentLook = DefaultLayoutLookAndFeel();
  SetLookAndFeel(FCurrentLook);
  Root()->SetShowCaption(false);
  Root()->SetShowBorder(false);
  Root()->SetAlignHorz(ahClient);
  Root()->SetAlignVert(avClient);
  SetImages(LayoutButtonImages());
  CreateGUI();
  // No items exist yet at this point, so this records the size in FFontSize without changing an
  // editor.
  SetFontSize(SystemSettings()->GUIFontSize);
  AllowSaveSettings = true;
  OnClick = [this](TObject* Sender) { LayoutClick(Sender); };
  // Loading and saving dereference FIni without a test, so a layout needs one from here on.
  FIni = std::make_unique<TkvMemIni>();
  EndUpdate();
  TraceMessageFmt(u"%s constructor IniName: %s", {ClassName(), IniName});
}

TkvBaseLayout::~TkvBaseLayout() {
  if (FIni) FIni->Saved = true;  // what the layout stores, it stores on purpose
}

// Sets the look and builds the context menu from nothing. The previous popup is deleted first,
// which makes a repeated call possible; miCustomize and miSaveThisLook are then pointed at the new
// items.
void TkvBaseLayout::CreateGUI() {
  AutoSizeHorz = AutoSizeVert = true;
  FCurrentLook = DefaultLayoutLookAndFeel();
  SetLookAndFeel(FCurrentLook);
  delete FPopup;
  FPopup = new TPopupMenu(this);
  FPopup->Images = LayoutButtonImages();
  FPopup->OnPopup = [this](TObject* Sender) { PopupOpened(Sender); };
  // The handler is passed as a pointer to a member and bound to this layout, so one helper serves
  // all the fixed entries.
  auto add = [this](const std::u16string& Caption, int32_t Image, void (TkvBaseLayout::*Click)(TObject*)) {
    TMenuItem* item = new TMenuItem(FPopup);
    item->SetCaption(Caption);
    item->ImageIndex = Image;
    item->OnClick = [this, Click](TObject* Sender) { (this->*Click)(Sender); };
    FPopup->Items()->Add(item);
    return item;
  };
  auto separator = [this] {
    TMenuItem* item = new TMenuItem(FPopup);
    item->SetCaption(u"-");
    FPopup->Items()->Add(item);
  };
  miCustomize = add(u"Customize and arrange fields", 171, &TkvBaseLayout::CustomizeClick);
  add(u"Pick Colour", 148, &TkvBaseLayout::PickColourClick);
  add(u"Pick a &Font", 82, &TkvBaseLayout::PickFontClick);
  miSaveThisLook = add(u"&Save This Look", 60, &TkvBaseLayout::SaveThisLookClick);
  // Stays off until CustomizeClick has been used, since before that the user has rearranged
  // nothing through this menu.
  miSaveThisLook->Enabled = false;
  TkvBusinessObjectHooks* hooks = BusinessObjectHooks();
  // The order of the tests matters: GetHelpContext creates the context as a side effect, so it is
  // asked last, when there is a database and the HelpItems object exists.
  if (DBConnected && hooks != nullptr && hooks->Exists(u"HelpItems") && !GetHelpContext()->SetUpDone) {
    FHelpMenu = std::make_unique<TkvHelpMenu>();
    GetHelpContext()->AddHelp(this, FHelpMenu.get());
    for (const auto& entry : FHelpMenu->Items) {
      TMenuItem* item = new TMenuItem(FPopup);
      item->SetCaption(entry->Separator ? u"-" : entry->Caption);
      item->ImageIndex = entry->ImageIndex;
      item->Enabled = entry->Enabled;
      // The click handler keeps a bare pointer to the entry, so FHelpMenu has to live as long as
      // the popup items made from it.
      TkvMenuItem* source = entry.get();
      item->OnClick = [source](TObject*) {
        if (source->OnClick) source->OnClick();
      };
      FPopup->Items()->Add(item);
    }
    separator();
  }
  separator();
}

// Created on first use with the layout as its owner, so layouts that never ask for help carry no
// context.
TkvHelpContext* TkvBaseLayout::GetHelpContext() {
  if (FHelpContext == nullptr) FHelpContext = new TkvHelpContext(this);
  return FHelpContext;
}

// AllowSaveSettings can change after the menu was built, so the entry's state is worked out again
// at each opening. A layout whose settings may not be saved cannot be customized either.
void TkvBaseLayout::PopupOpened(TObject*) {
  if (miCustomize != nullptr) miCustomize->Enabled = AllowSaveSettings;
}

// Shows the popup at the global mouse position. The work runs through DispatchEvent, and the event
// is accepted afterwards so that Qt does not pass it on to the parent widget.
void TkvBaseLayout::contextMenuEvent(QContextMenuEvent* E) {
  DispatchEvent(this, [&] {
    PopupOpened(this);
    FPopup->Popup(E->globalPos().x(), E->globalPos().y());
  });
  E->accept();
}

void TkvBaseLayout::CustomizeClick(TObject*) {
  SetCustomizing(true);
  miSaveThisLook->Enabled = true;
}

// The dialog starts from the layout's own colour, but the picked one becomes the group colour of
// the current look. Cancelling leaves everything as it was. The look is changed in place, so
// LookAndFeelChanged has to be called to make it visible.
void TkvBaseLayout::PickColourClick(TObject*) {
  TColor colour = Color();
  if (!ColorDialog(colour)) return;
  FCurrentLook->GroupColor = colour;
  LookAndFeelChanged();
}

void TkvBaseLayout::PickFontClick(TObject*) {
  ShowTimedMessage(kLayoutFontNotice);
  TFont font = Font();
  if (FontDialog(font)) SetFont(font);
}

void TkvBaseLayout::SaveThisLookClick(TObject*) { SaveSettings(); }

// ---- Adding controls --------------------------------------------------------------------------

TLayoutItem* TkvBaseLayout::AddItemFor(TControl* aControl, const std::u16string& aItemName,
                                       const std::u16string& aCaption) {
  // The item takes the given name exactly, with no prefix added. Callers choose between a bare
  // name and one from LayoutItemName, and that choice decides which of the lookup methods can find
  // the item later.
  TLayoutItem* item = Root()->CreateItem(aItemName, aControl);
  item->SetCaption(aCaption);
  return item;
}

// Puts a control into the root, or into a new unnamed, captionless group that fills the layout.
// The item's name comes from the control's name through LayoutItemName, the same call
// FindItemByFieldName makes, so the control must be named beforehand. Null is ignored.
void TkvBaseLayout::AddControl(TControl* aControl, bool aShowCaption, bool aCreateGroup) {
  if (aControl == nullptr) return;
  BeginUpdate();
  TLayoutGroup* parent = Root();
  if (aCreateGroup) {
    parent = Root()->CreateGroup(u"");
    parent->SetShowCaption(false);
    parent->SetAlignHorz(ahClient);
    parent->SetAlignVert(avClient);
  }
  TLayoutItem* item = parent->CreateItem(LayoutItemName(aControl->Name()), aControl);
  item->SetCaption(aControl->Name());
  item->SetShowCaption(aShowCaption);
  item->SetAlignHorz(ahClient);
  EndUpdate();
}

// The fixed item name is what UpdateTopControlWithValue looks for when it replaces the text.
void TkvBaseLayout::AddTopControl(const std::u16string& aText) {
  BeginUpdate();
  TLabel* label = new TLabel(this);
  label->SetName(u"LayoutTopControl");
  label->SetCaption(aText);
  TLayoutItem* item = AddItemFor(label, u"ItemTopControl", aText);
  item->SetShowCaption(false);
  item->SetAlignHorz(ahClient);
  item->SetAlignVert(avTop);
  EndUpdate();
}

// Does nothing if the item is absent, is not a plain item, or holds something other than a label,
// so it may be called before AddTopControl.
void TkvBaseLayout::UpdateTopControlWithValue(const std::u16string& aText) {
  TLayoutItemBase* item = FindItem(u"ItemTopControl");
  if (item == nullptr || item->Kind() != likItem) return;
  if (auto* label = dynamic_cast<TLabel*>(static_cast<TLayoutItem*>(item)->Control())) label->SetCaption(aText);
}

// Wraps the control in a sizable group that carries the caption, while the item inside shows none,
// so the text appears once. Group and item names both come from the cleaned control name, or from
// the caption if that name is empty: a result of "Notes" gives the group "GroupNotes".
void TkvBaseLayout::AddGroupedControl(TControl* aControl, const std::u16string& aCaption,
                                      const std::u16string& aControlName) {
  const std::u16string name = LayoutCleanName(aControlName.empty() ? aCaption : aControlName);
  BeginUpdate();
  TLayoutGroup* group = Root()->CreateGroup(u"Group" + name);
  group->SetCaption(aCaption);
  group->SetAlignHorz(ahClient);
  group->SetAlignVert(avClient);
  group->SetSizable(true);
  TLayoutItem* item = group->CreateItem(LayoutItemName(name), aControl);
  item->SetShowCaption(false);
  item->SetAlignHorz(ahClient);
  item->SetAlignVert(avClient);
  EndUpdate();
}

// The panel is named after the cleaned title and its item after the panel, so the title can be
// found by its text. The panel is returned for further changes but belongs to the layout, which
// was passed as its owner.
TPanel* TkvBaseLayout::AddTitle(const std::u16string& aTitle, int32_t aFontSize) {
  BeginUpdate();
  TPanel* panel = new TPanel(this);
  panel->SetName(LayoutCleanName(aTitle));
  panel->SetBevelOuter(TPanel::bvNone);
  panel->SetHeight(LayoutTitleHeight(aFontSize));
  const std::u16string fontName = SystemSettings()->GUIFontName.empty() ? u"Tahoma" : SystemSettings()->GUIFontName;
  panel->SetFont(TFont{fontName, aFontSize, fsBold, kLayoutCaptionColor});
  panel->SetBorderWidth(kLayoutTitlePadding);
  panel->Widget()->setContentsMargins(kLayoutTitlePadding, kLayoutTitlePadding, kLayoutTitlePadding,
                                      kLayoutTitlePadding);
  panel->Alignment = taLeftJustify;
  panel->SetCaption(aTitle);
  TLayoutItem* item = AddItemFor(panel, LayoutItemName(panel->Name()), aTitle);
  item->SetShowCaption(false);
  item->SetAlignHorz(ahClient);
  item->SetAlignVert(avTop);
  EndUpdate();
  return panel;
}

// A horizontal splitter spans the width and sits at the top of its area; a vertical one spans the
// height and sits at the left.
void TkvBaseLayout::AddSplitter(bool aHorizontal) {
  BeginUpdate();
  TLayoutSplitterItem* s = Root()->CreateSplitter(u"");
  s->SetAlignHorz(aHorizontal ? ahClient : ahLeft);
  s->SetAlignVert(aHorizontal ? avTop : avClient);
  EndUpdate();
}

// Buttons with the same group name gather in one group. The first call with "Print" creates
// "PrintGroup" with the caption "Print"; the next call finds that group and only adds its button.
// The name is compared as given, without cleaning, so the spelling must match.
void TkvBaseLayout::AddButtonControl(const std::u16string& aGroupName, int32_t aImageIndex, TNotifyEvent aOnClick,
                                     const std::u16string& aHint) {
  const std::u16string name = aGroupName + u"Group";
  TLayoutGroup* group = nullptr;
  for (TLayoutItemBase* item : AbsoluteItems())
    if (item->Name() == name && item->Kind() == likGroup) group = static_cast<TLayoutGroup*>(item);
  BeginUpdate();
  if (group == nullptr) {
    group = Root()->CreateGroup(name);
    group->SetCaption(aGroupName);
  }
  group->AddButton(aImageIndex, std::move(aOnClick), aHint);
  EndUpdate();
}

// ---- The editors of a value --------------------------------------------------------------------

namespace {

// Starts from the control's own font and replaces only what the settings define: an empty font
// name or a size of 0 keeps the control's value. Bold is added to the style and never removed.
void SetEditorFont(TControl* C, bool Bold) {
  TFont f = C->Font();
  if (!SystemSettings()->GUIFontName.empty()) f.Name = SystemSettings()->GUIFontName;
  if (SystemSettings()->GUIFontSize > 0) f.Size = SystemSettings()->GUIFontSize;
  if (Bold) f.Style |= fsBold;
  C->SetFont(f);
}

}  // namespace

// Item and caption share one source: the item is named by the cleaned caption alone, which is the
// name UpdateControlWithValue searches for, while the edit itself gets "Edit" appended. The
// unnamed flag has no effect. With no font size in the settings, the height comes from the
// widget's own size hint.
TEdit* TkvBaseLayout::AddEditWithValue(const std::u16string& aValue, const std::u16string& aItemCaption, bool,
                                       bool aShowBold, bool aReadOnly) {
  const std::u16string name = LayoutCleanName(aItemCaption);
  BeginUpdate();
  TEdit* edit = new TEdit(this);
  edit->SetName(name + u"Edit");
  SetEditorFont(edit, aShowBold);
  edit->setReadOnly(aReadOnly);
  const int32_t size = SystemSettings()->GUIFontSize;
  edit->SetBounds(0, 0, 200, size > 0 ? LayoutEditorHeight(size) : edit->sizeHint().height());
  edit->setFrame(true);
  edit->SetText(aValue);
  AddItemFor(edit, name, aItemCaption)->SetShowCaption(true);
  EndUpdate();
  return edit;
}

// Works like AddEditWithValue, but the item fills the free space both ways and the scroll bar is
// always shown. The item name is again the bare cleaned caption, so an edit and a memo with the
// same caption would both be updated together.
TMemo* TkvBaseLayout::AddMemoWithValue(const std::u16string& aValue, const std::u16string& aItemCaption, bool,
                                       bool aShowBold, bool aReadOnly) {
  const std::u16string name = LayoutCleanName(aItemCaption);
  BeginUpdate();
  TMemo* memo = new TMemo(this);
  memo->SetName(name + u"Memo");
  SetEditorFont(memo, aShowBold);
  memo->SetReadOnly(aReadOnly);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->SetText(aValue);
  TLayoutItem* item = AddItemFor(memo, name, aItemCaption);
  item->SetAlignHorz(ahClient);
  item->SetAlignVert(avClient);
  EndUpdate();
  return memo;
}

TCheckBox* TkvBaseLayout::AddCheckBoxWithValue(bool aValue, const std::u16string& aItemCaption, bool, bool,
                                               bool aReadOnly) {
  const std::u16string name = LayoutCleanName(aItemCaption);
  BeginUpdate();
  TCheckBox* box = new TCheckBox(this);
  box->SetName(name + u"CheckBox");
  // The layout item shows the caption, so the box itself carries no text.
  box->SetCaption(u"");
  box->SetChecked(aValue);
  box->SetBounds(0, 0, 30, box->sizeHint().height());
  // A check box has no read-only mode of its own. Letting mouse events pass through and refusing
  // the focus stops both clicks and keys, while the box keeps its enabled look.
  if (aReadOnly) box->setAttribute(Qt::WA_TransparentForMouseEvents), box->setFocusPolicy(Qt::NoFocus);
  AddItemFor(box, name, aItemCaption);
  EndUpdate();
  return box;
}

// Sets the value in every item of that name, not just the first. Edits and memos take it as text,
// check boxes as a boolean; other kinds of control are left alone, and a caption that matches
// nothing is no error.
void TkvBaseLayout::UpdateControlWithValue(const Variant& aValue, const std::u16string& aItemCaption) {
  // The family names its items after the caption cleaned, so the caption
  // is looked up cleaned too.
  const std::u16string name = LayoutCleanName(aItemCaption);
  for (TLayoutItemBase* base : AbsoluteItems()) {
    if (base->Kind() != likItem || base->Name() != name) continue;
    TControl* c = static_cast<TLayoutItem*>(base)->Control();
    if (auto* edit = dynamic_cast<TEdit*>(c))
      edit->SetText(aValue.AsString());
    else if (auto* box = dynamic_cast<TCheckBox*>(c))
      box->SetChecked(aValue.AsBoolean());
    else if (auto* memo = dynamic_cast<TMemo*>(c))
      memo->SetText(aValue.AsString());
  }
}

// ---- Finding, changing, removing --------------------------------------------------------------

TLayoutItem* TkvBaseLayout::FindItemByFieldName(const std::u16string& aFieldName) const {
  // The field name goes through LayoutItemName, as it does in AddControl, so items made with a
  // bare name by the "WithValue" methods are not the ones meant here. The first match wins and
  // null means there is none.
  const std::u16string name = LayoutItemName(aFieldName);
  for (TLayoutItemBase* item : AbsoluteItems())
    if (item->Kind() == likItem && item->Name() == name) return static_cast<TLayoutItem*>(item);
  return nullptr;
}

TControl* TkvBaseLayout::FindControlByFieldName(const std::u16string& aFieldName) const {
  TLayoutItem* item = FindItemByFieldName(aFieldName);
  return item == nullptr ? nullptr : item->Control();
}

// Unlike the lookup above it does not check the kind, so a group with that name is hidden as well.
void TkvBaseLayout::HideItemByFieldName(const std::u16string& aFieldName) {
  const std::u16string name = LayoutItemName(aFieldName);
  BeginUpdate();
  for (TLayoutItemBase* item : AbsoluteItems())
    if (item->Name() == name) item->SetVisible(false);
  EndUpdate();
}

// Swaps the control of the matching item and deletes the one it replaces, so pointers to the old
// control must not be used afterwards. If no item matches, the result is false and the new control
// is left without a parent, still the caller's concern.
bool TkvBaseLayout::SubstituteControl(TControl* aControl, const std::u16string& aFieldName) {
  if (aControl == nullptr) return false;
  // Taken out of its former parent, both as a control and as a Qt widget, before the item adopts
  // it.
  aControl->SetParent(nullptr);
  aControl->Widget()->setParent(nullptr);
  const std::u16string name = LayoutItemName(aFieldName);
  bool found = false;
  BeginUpdate();
  for (TLayoutItemBase* base : AbsoluteItems()) {
    if (base->Kind() != likItem || base->Name() != name) continue;
    auto* item = static_cast<TLayoutItem*>(base);
    // Remembered before the item lets go of it and deleted only after the new one is in place; the
    // comparison with aControl keeps a control alive that is put back into its own item.
    TControl* old = item->Control();
    item->SetControl(aControl);
    if (old != nullptr && old != aControl) delete old;
    found = true;
  }
  EndUpdate();
  return found;
}

// Only edits and memos are affected. If the field is not found, both casts of the null pointer
// give null and nothing happens.
void TkvBaseLayout::ChangeControlReadOnly(const std::u16string& aFieldName) {
  TControl* c = FindControlByFieldName(aFieldName);
  if (auto* edit = dynamic_cast<TEdit*>(c))
    edit->setReadOnly(true);
  else if (auto* memo = dynamic_cast<TMemo*>(c))
    memo->SetReadOnly(true);
}

void TkvBaseLayout::ChangeFontBold(const std::u16string& aFieldName) {
  TControl* c = FindControlByFieldName(aFieldName);
  if (c == nullptr) return;
  TFont f = c->Font();
  f.Style |= fsBold;
  c->SetFont(f);
}

void TkvBaseLayout::ChangeFontLarge(const std::u16string& aFieldName) {
  TControl* c = FindControlByFieldName(aFieldName);
  if (c == nullptr) return;
  TFont f = c->Font();
  f.Size = kLayoutLargeFontSize;
  c->SetFont(f);
}

// Deletes the controls as well as the items and groups. Callers holding pointers to any of these
// controls must drop them, as ClearEditors does before it calls this.
void TkvBaseLayout::ClearAll() {
  BeginUpdate();
  // The controls are collected first, because once the items are detached there is no way left to
  // reach them.
  std::vector<TControl*> controls;
  for (TLayoutItemBase* item : AbsoluteItems())
    if (item->Kind() == likItem)
      if (TControl* c = static_cast<TLayoutItem*>(item)->Control()) controls.push_back(c);
  // Detached before the deletion, so that no item still points at a control that is gone.
  for (TLayoutItemBase* item : AbsoluteItems())
    if (item->Kind() == likItem) static_cast<TLayoutItem*>(item)->SetControl(nullptr);
  for (TControl* c : controls) delete c;
  while (Root()->Count() > 0) DeleteItem(Root()->Items(Root()->Count() - 1));
  EndUpdate();
}

void TkvBaseLayout::FocusFirstControl() {
  for (TLayoutItemBase* item : AbsoluteItems()) {
    if (item->Kind() != likItem || item->Tag != 1 || !item->ActuallyVisible()) continue;
    TControl* c = static_cast<TLayoutItem*>(item)->Control();
    if (c != nullptr && c->Enabled()) c->Widget()->setFocus();
  }
}

// The width ends where it started, for example 600, then 580, then 600. The two resizes are the
// purpose, not the width.
void TkvBaseLayout::LayoutClick(TObject*) {
  SetWidth(Width() - 20);
  SetWidth(Width() + 20);
}

// ---- Fonts ------------------------------------------------------------------------------------

void TkvBaseLayout::ApplyEditorFont(TControl* aControl, int32_t aSize, bool aSetHeight) {
  // A size below 1 means the settings give none, and the control keeps its font and height.
  if (aSize < 1) return;
  TFont f = aControl->Font();
  f.Size = aSize;
  aControl->SetFont(f);
  if (aSetHeight) aControl->SetHeight(LayoutEditorHeight(aSize));
}

// Applies the size to the edits and memos already present. Edits also get a matching height; memos
// keep theirs, since they show several lines. A value below 1 is stored in FFontSize but changes
// no control.
void TkvBaseLayout::SetFontSize(int32_t Value) {
  FFontSize = Value;
  BeginUpdate();
  for (TLayoutItemBase* item : AbsoluteItems()) {
    if (item->Kind() != likItem) continue;
    TControl* c = static_cast<TLayoutItem*>(item)->Control();
    if (dynamic_cast<TEdit*>(c) != nullptr)
      ApplyEditorFont(c, Value, true);
    else if (dynamic_cast<TMemo*>(c) != nullptr)
      ApplyEditorFont(c, Value, false);
  }
  Changed();
  EndUpdate();
}

// Changes each editor relative to its own size, so editors of different sizes stay different. An
// edit of size 9 and height 22 becomes size 11 and height 26 for an increment of 2. FFontSize is
// not touched.
void TkvBaseLayout::ResizeFont(int32_t aSizeIncrement) {
  BeginUpdate();
  for (TLayoutItemBase* item : AbsoluteItems()) {
    if (item->Kind() != likItem) continue;
    TControl* c = static_cast<TLayoutItem*>(item)->Control();
    const bool edit = dynamic_cast<TEdit*>(c) != nullptr;
    if (!edit && dynamic_cast<TMemo*>(c) == nullptr) continue;
    TFont f = c->Font();
    // The size never drops below 1, however large a negative increment is.
    f.Size = std::max(1, f.Size + aSizeIncrement);
    c->SetFont(f);
    if (edit) c->SetHeight(c->Height() + 2 * aSizeIncrement);
  }
  Changed();
  EndUpdate();
}

// ---- Settings ---------------------------------------------------------------------------------

void TkvBaseLayout::SetIni(TkvMemIni* aValue) {
  // The layout takes ownership of the new object. The old one is marked as saved and then
  // destroyed by the reset, so the object already held must not be passed in again. Null leaves no
  // INI, and LoadSettings needs one.
  if (FIni) FIni->Saved = true;
  FIni.reset(aValue);
}

// Reads the settings from the place SaveSettings writes them to: the ObjectProperties field of a
// Resources row if SaveID is at least 1, otherwise the system INI under this layout's section.
// SaveSettings uses it as well, to compare what was stored, so the two must agree on the place.
std::u16string TkvBaseLayout::StoredText() {
  if (SaveID >= 1) {
    TkvMemIni stored;
    stored.LoadFromTable(SaveID, u"ObjectProperties", u"Resources");
    return stored.AsString();
  }
  std::unique_ptr<TStringStream> s(
      SystemIniFile()->ReadCLOB(LayoutSectionName(IniName), kLayoutSettingsKey, nullptr, false));
  // A missing entry gives no stream and counts as an empty text, which LoadSettings takes as
  // nothing to restore.
  return s ? s->DataString() : u"";
}

// Replaces the look with the settings' entry numbered by LookAndFeelCounter. If there is no such
// entry, the current look stays.
void TkvBaseLayout::ApplyLoadedLookAndFeel() {
  const TkvLayoutLookAndFeel* look = SystemSettings()->LayoutLookAndFeel(LookAndFeelCounter);
  if (look == nullptr) return;
  // FLoadedLook owns the copy, while FCurrentLook and the control only point to it. Both are set
  // again right away because the assignment has just freed the previous copy. From then on a
  // picked colour changes this layout's own look, not the shared default.
  FLoadedLook = std::make_unique<TLayoutLookAndFeel>(LookOf(*look));
  FCurrentLook = FLoadedLook.get();
  SetLookAndFeel(FCurrentLook);
}

// Restores the arrangement from the database, or from the layout's file when there is no
// connection, and after that the look and the settings of the child controls. Both later steps
// also run if the arrangement could not be read. The controls should be in the layout before this
// is called, since child settings go only to those present.
void TkvBaseLayout::LoadSettings() {
  BeginUpdate();
  try {
    if (DBConnected) {
      const std::u16string stored = StoredText();
      if (!stored.empty()) {
        FIni->SetAsString(stored);
        RestoreArrangement(stored);
      }
    } else {
      RestoreArrangementFromFile(ZQBToUtf8(LayoutFileName(IniName)));
    }
  } catch (const std::exception& e) {
    // A text that cannot be read leaves the layout as built.
    TraceMessageFmt(u"%s LoadSettings: %s", {Name(), ZQBFromUtf8(e.what())});
  }
  // The current number is the default, so a text without the entry changes nothing.
  LookAndFeelCounter = FIni->ReadInteger(LayoutSectionName(IniName), kLayoutLookAndFeelKey, LookAndFeelCounter);
  ApplyLoadedLookAndFeel();
  ControlsLoadSettings();
  EndUpdate();
}

// Refuses if saving is not allowed, writes a file without a database, and otherwise stores one INI
// text and checks it. A failure while storing or checking is shown to the user instead of being
// passed to the caller.
void TkvBaseLayout::SaveSettings() {
  if (!AllowSaveSettings) {
    ShowTimedMessage(kLayoutFrozenNotice);
    return;
  }
  if (!DBConnected) {
    // Written first: the notice says where it went only once it went there.
    try {
      SaveArrangementToFile(ZQBToUtf8(LayoutFileName(IniName)));
    } catch (const std::exception& e) {
      ShowMessage(Format(kLayoutNotSavedMessage, {IniName, ZQBFromUtf8(e.what())}));
      return;
    }
    ShowTimedMessage(kLayoutNoDatabaseNotice);
    return;
  }
  // The steps depend on their order: the arrangement fills the INI, the look's number is written
  // on top, the children are given the resulting text, and only then is the text to be stored
  // taken from it.
  FIni->SetAsString(ArrangementText());
  FIni->WriteInteger(LayoutSectionName(IniName), kLayoutLookAndFeelKey, LookAndFeelCounter);
  ControlsSaveSettings();
  const std::u16string text = FIni->AsString();
  std::u16string error;
  try {
    if (SaveID >= 1) {
      TkvMemIni store;
      store.SetAsString(text);
      store.SaveToTable(SaveID, u"ObjectProperties", u"Resources");
    } else {
      SystemIniFile()->WriteString(LayoutSectionName(IniName), kLayoutSettingsKey, text, false);
    }
    // Reading the text back catches a store that reported no error but kept something else, such
    // as a shortened text. The comparison is exact, down to the last character.
    if (StoredText() != text) error = u"the stored text does not read back as written";
  } catch (const std::exception& e) {
    error = ZQBFromUtf8(e.what());
  }
  // Only a verified store counts as saved.
  FIni->Saved = error.empty();
  if (error.empty())
    ShowTimedMessage(kLayoutSavedNotice);
  else
    ShowMessage(Format(kLayoutNotSavedMessage, {IniName, error}));
}

// Hands the layout's whole INI text to each child that can save itself and has an INI, then lets
// it load its part. The limit compares the root's direct entries only; items nested in groups do
// not count towards it.
void TkvBaseLayout::ControlsLoadSettings() {
  if (Root() == nullptr || Root()->Count() >= kLayoutMaxChildSettingsItems) return;
  for (TLayoutItemBase* item : AbsoluteItems()) {
    if (item->Kind() != likItem) continue;
    TControl* c = static_cast<TLayoutItem*>(item)->Control();
    auto* saveable = dynamic_cast<ISaveable*>(c);
    // The comparison with this layout prevents it from loading itself without end.
    if (saveable == nullptr || saveable->GetIni() == nullptr || static_cast<TControl*>(this) == c) continue;
    try {
      saveable->GetIni()->SetAsString(FIni->AsString());
      saveable->LoadSettings();
    } catch (const std::exception&) {
      // One child that fails is traced and the loop goes on, so the others still get their
      // settings.
      TraceMessageFmt(kLayoutLoadFailedTrace, {c->Name()});
    }
  }
}

// The counterpart of ControlsLoadSettings, with the same limit on the root's entries. Each child
// first receives the text of FIni, so SaveSettings must have filled that before calling.
void TkvBaseLayout::ControlsSaveSettings() {
  if (Root() == nullptr || Root()->Count() >= kLayoutMaxChildSettingsItems) return;
  for (TLayoutItemBase* item : AbsoluteItems()) {
    if (item->Kind() != likItem) continue;
    TControl* c = static_cast<TLayoutItem*>(item)->Control();
    auto* saveable = dynamic_cast<ISaveable*>(c);
    if (saveable == nullptr || saveable->GetIni() == nullptr) continue;
    saveable->GetIni()->SetAsString(FIni->AsString());
    saveable->SaveSettings();
  }
}

// ---- The parameter, procedure and properties windows ---------------------------------------

namespace {

// Digits and the minus sign are plain ASCII, so widening byte by byte gives correct UTF-16.
std::u16string IntToStr16(int64_t n) {
  const std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

// Each window exists once, is built by its first Execute and is used again afterwards. State from
// an earlier run therefore has to be reset in Execute.
std::unique_ptr<TkvParamsForm> gParamsForm;
std::unique_ptr<TkvDBProcedureForm> gProcedureForm;
std::unique_ptr<TkvDBPropertiesForm> gPropertiesForm;

constexpr int32_t kLayoutFormWidth = 480;

}  // namespace

TkvLayoutForm::TkvLayoutForm(TComponent* AOwner, const std::u16string& aInputString) : TkvForm(AOwner, aInputString) {
  Position = poMainFormCenter;
  // The toolbar's close button becomes OK. Its handler, overridden by the windows below, is where
  // the editors are read, so leaving by this button is what accepts the input.
  if (MainToolbar->tbClose != nullptr) {
    MainToolbar->tbClose->SetCaption(u"&OK");
    MainToolbar->tbClose->SetImageIndex(6);
  }
  MainToolbar->AddButton(u"&Cancel", 177, [this](TObject* Sender) { CancelClick(Sender); }, u"");
  SetWidth(kLayoutFormWidth);
  Layout = new TkvBaseLayout(this, aInputString + u"Layout");
  Layout->SetParent(this);
  Layout->SetAlign(alClient);
}

// Closes the window without going through tbCloseClick, so the edited values are not copied back
// and Execute returns false.
void TkvLayoutForm::CancelClick(TObject*) {
  GoodToGo = false;
  Close();
}

// The label is created once per filling of the window and changed on later calls. It belongs after
// the editors have been built, because building them clears the layout and sets the height anew.
void TkvLayoutForm::SetUserMessage(const std::u16string& Value) {
  if (lblMessage == nullptr) {
    lblMessage = new TLabel(Layout);
    lblMessage->SetName(u"HelpMessage");
    lblMessage->SetWordWrap(true);
    TFont f = lblMessage->Font();
    f.Style |= fsBold;
    lblMessage->SetFont(f);
    Layout->AddControl(lblMessage, false, false);
  }
  lblMessage->SetCaption(Value);
  // The window grows by MessageGrowth on each call, not only when the label is created.
  SetClientHeight(ClientHeight() + MessageGrowth);
}

// Empties the window for the next set of values. The pointers are dropped before ClearAll deletes
// the controls behind them, the message label included.
void TkvLayoutForm::ClearEditors() {
  lblMessage = nullptr;
  Editors.clear();
  Layout->ClearAll();
  SetClientHeight(40);
}

// Creates the editor that suits the field type and fills it, with empty text, 0, unticked or today
// standing in for null. It returns null for types without an editor, and callers have to allow for
// that. aTag is the value's position counted from 1, which the callers use to match editors to
// values.
TControl* TkvLayoutForm::AddEditor(const std::u16string& aName, TFieldType aType, const Variant& aValue,
                                   int32_t aTag) {
  const std::u16string name = FrameworkFunctions()->RemoveSpacesCommasStops(aName);
  const int32_t wide = ClientWidth() - 160;
  TControl* editor = nullptr;
  switch (ParamEditorKind(aType)) {
    case TkvParamEditorKind::Text: {
      auto* e = new TEdit(Layout);
      e->SetText(aValue.IsEmptyOrNull() ? u"" : aValue.AsString());
      e->SetBounds(0, 0, wide, 22);
      editor = e;
      break;
    }
    case TkvParamEditorKind::Integer: {
      auto* e = new TSpinEdit(Layout);
      e->SetValue(aValue.IsEmptyOrNull() ? 0 : aValue.AsInteger());
      e->SetBounds(0, 0, 100, 22);
      editor = e;
      break;
    }
    case TkvParamEditorKind::Boolean: {
      auto* e = new TCheckBox(Layout);
      e->SetCaption(u"");
      e->SetChecked(!aValue.IsEmptyOrNull() && aValue.AsBoolean());
      e->SetBounds(0, 0, 50, 20);
      editor = e;
      break;
    }
    case TkvParamEditorKind::Date: {
      auto* e = new TDateEdit(Layout);
      // Converting to a whole number cuts off the time of day, so the default is today at
      // midnight: 45000.75 becomes 45000.
      e->SetDate(aValue.IsEmptyOrNull() ? double(int64_t(LocalNow())) : aValue.AsDateTime());
      e->SetBounds(0, 0, 200, 22);
      editor = e;
      break;
    }
    case TkvParamEditorKind::Memo: {
      auto* e = new TMemo(Layout);
      e->SetText(aValue.IsEmptyOrNull() ? u"" : aValue.AsString());
      e->SetBounds(0, 0, wide, 50);
      editor = e;
      break;
    }
    case TkvParamEditorKind::None: return nullptr;
  }
  editor->SetName(name);
  // ControlsToString skips tags of 0 or less, which is why positions are counted from 1.
  editor->Tag = aTag;
  Layout->AddControl(editor, true, false);
  Editors.push_back(editor);
  return editor;
}

// Turns an editor's content into text: numbers as digits, check boxes as "true" or "false", dates
// in the database engine's SQL form. If that fails, the user is told, GoodToGo becomes false and
// so does the result. The caller must therefore set GoodToGo to true before reading, not after.
bool TkvLayoutForm::ReadEditor(TControl* aEditor, std::u16string& aText) {
  try {
    if (auto* e = dynamic_cast<TEdit*>(aEditor)) aText = e->Text();
    else if (auto* m = dynamic_cast<TMemo*>(aEditor)) aText = m->Text();
    else if (auto* s = dynamic_cast<TSpinEdit*>(aEditor)) aText = IntToStr16(s->Value());
    else if (auto* c = dynamic_cast<TCheckBox*>(aEditor)) aText = c->Checked() ? u"true" : u"false";
    else if (auto* d = dynamic_cast<TDateEdit*>(aEditor)) aText = DBObject()->Engine()->DateToSQLStr(d->Date());
    else throw Exception(u"No value can be read from \"" + aEditor->Name() + u"\"");
    return true;
  } catch (const Exception& E) {
    if (DialogService() != nullptr) DialogService()->ShowMessage(UnableToEncodeMessage(E.Message()));
  } catch (const std::exception& E) {
    const std::string what = E.what();
    if (DialogService() != nullptr) DialogService()->ShowMessage(UnableToEncodeMessage(std::u16string(what.begin(), what.end())));
  }
  GoodToGo = false;
  return false;
}

// Builds one entry per editor with a name and a positive tag, in the order they were added. An
// editor that cannot be read is left out of the text, and ReadEditor has then set GoodToGo to
// false.
std::u16string TkvLayoutForm::ControlsToString() {
  std::u16string lines;
  for (TControl* editor : Editors) {
    if (editor->Name().empty() || editor->Tag <= 0) continue;
    std::u16string value;
    if (!ReadEditor(editor, value)) continue;
    lines += ControlsLine(editor->Name(), value);
  }
  return lines;
}

// ---- TkvParamsForm

TkvParamsForm* ParamsFormInstance() { return gParamsForm.get(); }
// Like the other two accessors it returns null until the window's first Execute and again after
// ReleaseLayoutForms. The window stays owned here.
TkvDBProcedureForm* DBProcedureFormInstance() { return gProcedureForm.get(); }
TkvDBPropertiesForm* DBPropertiesFormInstance() { return gPropertiesForm.get(); }

// Destroys the three windows; a later Execute simply builds its window again.
void ReleaseLayoutForms() {
  gParamsForm.reset();
  gProcedureForm.reset();
  gPropertiesForm.reset();
}

// Shows the parameters modally and returns true only if OK was clicked and every edited value
// could be read. The parameters themselves are then already changed. The window is reused, so
// GoodToGo and the caption are set on each call.
bool TkvParamsForm::Execute(TParams* aParams, const std::u16string& aTitle, const std::u16string& aMessage) {
  if (!gParamsForm) gParamsForm = std::make_unique<TkvParamsForm>(nullptr, u"ParamsForm");
  TkvParamsForm& f = *gParamsForm;
  f.GoodToGo = false;
  f.SetCaption(aTitle.empty() ? std::u16string(kParamsFormDefaultCaption) : aTitle);
  // Comes before the message and the focus, since it clears the layout and sizes the window.
  f.SetParams(aParams);
  if (!aMessage.empty()) f.SetUserMessage(aMessage);
  f.Layout->FocusFirstControl();
  f.ShowModal();
  return f.GoodToGo;
}

// Fills the window with an editor for each input and input/output parameter whose type has one.
// The list is not copied, so it has to stay alive while the window uses it.
void TkvParamsForm::SetParams(TParams* Value) {
  FParams = Value;
  ClearEditors();
  FEdited.clear();
  if (Value == nullptr) return;
  // The first pass only counts, because the height is set before the editors are added. It has to
  // skip the same parameters as the second pass for the height to fit.
  int32_t items = 0, memos = 0;
  for (int32_t i = 0; i < Value->ParamCount(); ++i) {
    TParam* p = Value->Items(i);
    if (p->ParamType() != ptInput && p->ParamType() != ptInputOutput) continue;
    if (ParamEditorKind(p->DataType()) == TkvParamEditorKind::None) continue;
    ++items;
    if (ParamEditorKind(p->DataType()) == TkvParamEditorKind::Memo) ++memos;
  }
  SetClientHeight(LayoutFormHeight(items, memos));
  for (int32_t i = 0; i < Value->ParamCount(); ++i) {
    TParam* p = Value->Items(i);
    if (p->ParamType() != ptInput && p->ParamType() != ptInputOutput) continue;
    // FEdited grows only when an editor was made, so Editors[i] belongs to FEdited[i] even if
    // parameters were skipped. With an output parameter first and two inputs after it, the editors
    // get the tags 2 and 3 but the indexes 0 and 1.
    if (AddEditor(p->Name(), p->DataType(), p->Value(), i + 1) != nullptr) FEdited.push_back(p);
  }
}

// Lists all parameters, output ones included, as "name = value", each ended by a lone CR. A null
// value shows as nothing after the equals sign.
std::u16string TkvParamsForm::ParamsAsString() const {
  std::u16string s;
  if (FParams == nullptr) return s;
  for (int32_t i = 0; i < FParams->ParamCount(); ++i) {
    const TParam* p = FParams->Items(i);
    s += p->Name() + u" = " + (p->IsNull() ? u"" : p->Value().AsString()) + u"\r";
  }
  return s;
}

// Copies each editor's text into its parameter. GoodToGo is set first because ReadEditor clears it
// on failure. The loop then stops, parameters already written keep their new values, and the
// window still closes, but Execute returns false.
void TkvParamsForm::tbCloseClick(TObject* Sender) {
  GoodToGo = true;
  for (size_t i = 0; i < Editors.size() && i < FEdited.size(); ++i) {
    std::u16string value;
    if (!ReadEditor(Editors[i], value)) break;
    FEdited[i]->SetValue(Variant(value));
  }
  TkvForm::tbCloseClick(Sender);
}

// ---- TkvDBProcedureForm

TkvDBProcedureForm::~TkvDBProcedureForm() = default;

// A hook that gives a record's display name from its table name and ID. It is empty until someone
// assigns it through the returned reference, and Execute then shows no record name.
std::function<std::u16string(const std::u16string&, int32_t)>& TkvDBProcedureForm::RecordFullName() {
  static std::function<std::u16string(const std::u16string&, int32_t)> name;
  return name;
}

// Works like the parameter window, with the name of the record concerned and a button for editing
// the procedure added. aProc is used without a test, so it must not be null.
bool TkvDBProcedureForm::Execute(TZQBStoredProc* aProc, const std::u16string& aTitle, const std::u16string& aMessage,
                                 bool aSomeParamsAlreadySet, const std::u16string& aTableName) {
  // The input string is the parameter window's, so both windows' layouts share one settings name.
  if (!gProcedureForm) gProcedureForm = std::make_unique<TkvDBProcedureForm>(nullptr, u"ParamsForm");
  TkvDBProcedureForm& f = *gProcedureForm;
  f.GoodToGo = false;
  f.SetCaption(aTitle.empty() ? std::u16string(kParamsFormDefaultCaption) : aTitle);
  // SetStoredProc clears the layout and deletes last time's label with it, so the pointer is
  // dropped beforehand.
  f.RecordLabel = nullptr;
  f.SetStoredProc(aProc);
  // The record's name goes after the editors (building them clears the
  // layout).
  TParam* id = aProc->Params()->FindParam(u"ID");
  // A name is looked up only for a parameter spelled exactly "ID" with a value above 0, and only
  // if a table name and the hook are there.
  if (!aTableName.empty() && id != nullptr && id->Name() == u"ID" && !id->IsNull() && id->Value().AsInteger() > 0 &&
      RecordFullName()) {
    const std::u16string name = RecordFullName()(aTableName, id->Value().AsInteger());
    if (!name.empty()) {
      f.RecordLabel = new TLabel(f.Layout);
      f.RecordLabel->SetName(u"RecordName");
      f.RecordLabel->SetCaption(name);
      f.RecordLabel->SetWidth(f.ClientWidth() - 160);
      f.RecordLabel->Tag = 10000;
      f.Layout->AddControl(f.RecordLabel, false, false);
    }
  }
  if (!aMessage.empty()) f.SetUserMessage(aMessage);
  f.Layout->FocusFirstControl();
  // Has to follow the building of the editors, because it acts on those present.
  if (aSomeParamsAlreadySet) f.SetControlsReadOnly();
  f.ShowModal();
  return f.GoodToGo;
}

void TkvDBProcedureForm::SetStoredProc(TZQBStoredProc* Value) {
  FStoredProc = Value;
  SetParams(Value->Params());
  SetProcedureName(Value->StoredProcName());
}

void TkvDBProcedureForm::SetProcedureName(const std::u16string& Value) {
  FProcedureName = Value;
  // The window is reused, so the button is looked up by its caption and added only the first time.
  // Changing the caption in one place and not the other would add a button on every call.
  TControl* button = MainToolbar->ControlByCaption(u"Edit the procedure");
  if (button == nullptr) {
    MainToolbar->AddSpacer(40);
    button = MainToolbar->AddButton(u"Edit the procedure", 32, [this](TObject* S) { EditPropertiesClick(S); }, u"");
  }
  // Checked again on each call; level 50 itself is not enough.
  if (button != nullptr) button->SetEnabled(DBObject()->GetSecurityLevel() > 50);
}

// Asks first, then reads the procedure's name, description and definition from the database and
// opens them in the properties window. The shared query is closed and unprepared before and after
// use, so neither an earlier user's state nor this statement lingers in it.
void TkvDBProcedureForm::EditPropertiesClick(TObject*) {
  if (DialogService() == nullptr || !DialogService()->SimpleCheck(kProcedureEditPropertiesQuestion, false)) return;
  TkvQuery* q = DBExecQ();
  q->CloseUnprepare();
  q->SQL()->SetText(u" SELECT Name, Description, Definition  FROM Information.Procedures  WHERE Name = " +
                    QuoteLiteral(FProcedureName) + u" ");
  q->Open();
  if (!FProperties) FProperties = std::make_unique<TkvDBProperties>();
  if (!q->IsEmpty())
    FProperties->EncodeProcedure(q->Fields(0)->AsString(), q->Fields(1)->AsString(), q->Fields(2)->AsString());
  q->CloseUnprepare();
  // The procedure is unprepared while its definition may be altered and prepared again afterwards,
  // so it is prepared against the definition as it then stands.
  if (FStoredProc != nullptr) FStoredProc->UnPrepare();
  TkvDBPropertiesForm::Execute(FProperties.get(), kProcedureEditPropertiesMessage);
  if (FStoredProc != nullptr) FStoredProc->Prepare();
}

// ---- TkvDBPropertiesForm

TkvDBPropertiesForm::TkvDBPropertiesForm(TComponent* AOwner, const std::u16string& aInputString)
    : TkvLayoutForm(AOwner, aInputString) {
  MessageGrowth = 60;
  // The question is asked in the constructor. Since the window is kept and reused, the answer
  // holds until ReleaseLayoutForms destroys it.
  WithChangeScript = DialogService() != nullptr &&
                     DialogService()->SimpleCheck(u"Show a SQL \"Change Script\" for changes you have made to this "
                                                  u"Database Procedure. Are you sure?",
                                                  false);
  if (WithChangeScript) {
    MainToolbar->AddSpacer(40);
    TToolButton* b = MainToolbar->AddButton(u"View Change Script", 32, [this](TObject*) { ShowChangeScript(); },
                                            u"View Change Script");
    if (b != nullptr) b->SetEnabled(DBObject()->GetSecurityLevel() > 50);
  }
}

// Returns true only if OK was accepted and an editor was touched since the last reset of
// ChangesMade. aProperties must not be null, as its object name becomes the caption.
bool TkvDBPropertiesForm::Execute(TkvDBProperties* aProperties, const std::u16string& aMessage) {
  if (!gPropertiesForm) gPropertiesForm = std::make_unique<TkvDBPropertiesForm>(nullptr, u"DBPropertiesForm");
  TkvDBPropertiesForm& f = *gPropertiesForm;
  f.GoodToGo = false;
  f.SetCaption(aProperties->ObjectName);
  f.SetProperties(aProperties);
  if (!aMessage.empty()) f.SetUserMessage(aMessage);
  f.Layout->FocusFirstControl();
  f.ShowModal();
  return f.GoodToGo && f.ChangesMade;
}

void TkvDBPropertiesForm::EditorTouched(TObject*, char16_t aKey) {
  // Marks an editor as touched, not its text as different: a key press or mouse release is enough,
  // even if the content ends up the same.
  ChangesMade = true;
  if (aKey == u'\'') {
    Beep();
    if (DialogService() != nullptr) DialogService()->ShowMessage(kDBPropertiesNoQuotes);
  }
}

// Builds one editor per property and resets ChangesMade, so that only what the user does from here
// on counts. The properties are pointed at, not copied, and are written to when OK is clicked.
void TkvDBPropertiesForm::SetProperties(TkvDBProperties* Value) {
  Properties = Value;
  ClearEditors();
  ChangesMade = false;
  if (Value == nullptr) return;
  int32_t memos = 0;
  for (int32_t i = 0; i < Value->Count(); ++i)
    if (ParamEditorKind(Value->GetItem(i)->DataType) == TkvParamEditorKind::Memo) ++memos;
  SetClientHeight(LayoutFormHeight(Value->Count(), memos));
  for (int32_t i = 0; i < Value->Count(); ++i) {
    TkvDBProperty* p = Value->GetItem(i);
    // The tag is the property's position plus 1. A property whose type has no editor is reported
    // and skipped, so the editors' indexes can fall behind the properties'; tbCloseClick relies on
    // the tags to match them again.
    TControl* editor = AddEditor(p->PropertyName, p->DataType, p->IsNull() ? Variant() : p->Value(), i + 1);
    if (editor == nullptr) {
      if (DialogService() != nullptr) DialogService()->ShowMessage(kParamsNoControl + (u"\"" + p->PropertyName + u"\""));
      continue;
    }
    editor->OnKeyPress = [this](TObject* Sender, char16_t& Key) { EditorTouched(Sender, Key); };
    editor->OnMouseUp = [this](TObject* Sender, TMouseButton, TShiftState, int32_t, int32_t) {
      EditorTouched(Sender, 0);
    };
  }
}

// Takes the values from the editors as they are now, so the script shows changes that have not yet
// been copied into the properties.
std::u16string TkvDBPropertiesForm::ALTERStatement() {
  return DBPropertiesAlterStatement(Properties != nullptr ? Properties->SQLDefinition : u"", ControlsToString());
}

// The script window is built on first use with this window as its owner. Later calls replace its
// text, so it shows the state at the time of the call and does not follow further typing.
void TkvDBPropertiesForm::ShowChangeScript() {
  if (SyntaxMemoForm == nullptr) {
    SyntaxMemoForm = new TkvSyntaxMemoForm(this, stSQL);
    SyntaxMemoForm->SyntaxMemo->AddExecuteAndSave();
    SyntaxMemoForm->SyntaxMemo->SetColor(clWhite);
  }
  SyntaxMemoForm->SyntaxMemo->SetText(ALTERStatement());
  SyntaxMemoForm->Show();
}

// Writes the editors' texts into the properties, then offers the change script if something was
// touched. Choosing the script leaves this window open and clears ChangesMade, so the next OK
// closes it without asking again.
void TkvDBPropertiesForm::tbCloseClick(TObject* Sender) {
  GoodToGo = true;
  if (Properties != nullptr) {
    size_t editor = 0;
    for (int32_t i = 0; i < Properties->Count() && editor < Editors.size(); ++i) {
      TkvDBProperty* p = Properties->GetItem(i);
      // Skips properties that have no editor. With three properties of which the second has none,
      // the editors carry the tags 1 and 3: at i = 1 the tag 3 differs from 2 and the editor
      // waits, at i = 2 it matches.
      if (Editors[editor]->Tag != i + 1) continue;
      std::u16string value;
      if (!ReadEditor(Editors[editor++], value)) break;
      p->SetAsString(value);
    }
  }
  if (ChangesMade && GoodToGo && DialogService() != nullptr &&
      DialogService()->SimpleCheck(kDBPropertiesChangeScriptQuestion, false)) {
    ShowChangeScript();
    ChangesMade = false;
    return;
  }
  TkvForm::tbCloseClick(Sender);
}

namespace {

// A section page of the INI settings window as a parameter layout: one
// edit box per key, the section's text its INI text.
class TkvIniSectionParameters : public IkvIniSectionContent {
 public:
  TkvIniSectionParameters(TkvIniSectionLayout* aPage, const std::u16string& aSection)
      : Layout(new TkvLayout(aPage, aSection)), FSection(aSection) {
    Layout->SetParent(aPage);
    Layout->SetAlign(alClient);
    // The section name as written, not the settings name made of it.
    Layout->IniName = aSection;
  }
  // Adds an edit box named by the key without spaces, commas and stops, and keeps the real key as
  // its hint and in Keys. The layout's AddEdit returns nothing, so the box is found again by its
  // name. The width is at least 130.
  TEdit* AddEdit(const std::u16string& aKey, const std::u16string& aValue, int32_t aWidth) override {
    const std::u16string name = FrameworkFunctions()->RemoveSpacesCommasStops(aKey);
    Layout->AddEdit(name, aValue);
    auto* edit = dynamic_cast<TEdit*>(Layout->FindControlByFieldName(name));
    if (edit == nullptr) return nullptr;
    edit->SetHint(aKey);
    edit->SetWidth(std::max(aWidth, 130));
    Keys.emplace_back(aKey, name);
    return edit;
  }
  // If every key equals its control name, the layout writes the text itself. Otherwise the section
  // is written here from Keys: a key "Server Name" has the control "ServerName" but is written as
  // "Server Name=" and its value.
  std::u16string AsIniString() override {
    // A key that is no control name (blanks, stops) keeps its own spelling.
    bool plain = true;
    for (const auto& [key, name] : Keys) plain = plain && key == name;
    if (plain) return Layout->AsIniString();
    std::u16string text = u"[" + FSection + u"]\r\n";
    for (const auto& [key, name] : Keys) text += key + u"=" + Layout->ControlByName(name)->AsString() + u"\r\n";
    return text;
  }
  TkvLayout* Layout;
  // Pairs of the key as written and the control name made from it, in the order the boxes were
  // added, which is also the order of the lines.
  std::vector<std::pair<std::u16string, std::u16string>> Keys;

 private:
  std::u16string FSection;
};

}  // namespace

// Registers the callbacks through which other code opens these windows and pages without knowing
// their classes. It is run by the initializer of a constant below, normally before main, so it may
// only install functions and must not create widgets.
void InstallLayoutForms() {
  SetIniSectionContentMaker([](TkvIniSectionLayout* aPage, const std::u16string& aSection) {
    return std::unique_ptr<IkvIniSectionContent>(new TkvIniSectionParameters(aPage, aSection));
  });
  ProcedureParamsWindow() = [](TZQBStoredProc* aProc, const std::u16string& aTitle, const std::u16string& aMessage) {
    return TkvDBProcedureForm::Execute(aProc, aTitle, aMessage, false, u"");
  };
  // A data layout's long-text editor opens the one memo window on its
  // field. (Image fields open nothing: there is no image window yet.)
  SetLayoutMemoOpener([](TDataSet* aDataSet, TField* aField, bool aEditable) {
    if (aDataSet == nullptr || aField == nullptr) return;
    TkvMemoForm::Global()->ShowMemo(aDataSet, aField->FieldName(), !aEditable);
  });
}

namespace {
// The procedure window is the dialog service's as soon as the layouts are
// part of the program.
const bool gLayoutFormsInstalled = (InstallLayoutForms(), true);
}  // namespace

// ---- The parameter layout -------------------------------------------------------------------

namespace {

// The calculator editor: a number with thousands separators.
class TkvLayoutCalcEdit : public TWidgetControl<QDoubleSpinBox> {
  ZQB_CLASS(TkvLayoutCalcEdit, TControl)
 public:
  explicit TkvLayoutCalcEdit(TComponent* aOwner) : TWidgetControl<QDoubleSpinBox>(aOwner) {
    setGroupSeparatorShown(true);
    // The spin box's own range ends at 99.99 and would cut larger amounts, so it is widened before
    // a value is set. With two decimals a value such as 1.234 is held as 1.23.
    setRange(-1e15, 1e15);
    setDecimals(2);
    setFrame(true);
  }
  double Value() const { return value(); }
  void SetValue(double aValue) { setValue(aValue); }
};

void SystemFont(TControl* aControl) {
  TFont f = aControl->Font();
  if (!SystemSettings()->GUIFontName.empty()) f.Name = SystemSettings()->GUIFontName;
  if (SystemSettings()->GUIFontSize > 0) f.Size = SystemSettings()->GUIFontSize;
  aControl->SetFont(f);
}

std::u16string Num(int64_t n) {
  const std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

}  // namespace

// Only the text "true" counts, which is what ControlByName stores for a ticked box; "1" or "-1"
// gives false. The numeric and date readers return 0 for null or empty values.
bool TkvDataField::AsBoolean() const { return !Value.IsEmptyOrNull() && Value.AsString() == u"true"; }
double TkvDataField::AsDate() const { return Value.IsEmptyOrNull() ? 0 : Value.AsDateTime(); }
double TkvDataField::AsFloat() const { return Value.IsEmptyOrNull() ? 0 : Value.AsDouble(); }
int32_t TkvDataField::AsInteger() const { return Value.IsEmptyOrNull() ? 0 : Value.AsInteger(); }
std::u16string TkvDataField::AsString() const { return Value.IsEmptyOrNull() ? u"" : Value.AsString(); }

TkvLayout::TkvLayout(TComponent* aOwner, const std::u16string& aIniName)
    : TkvBaseLayout(aOwner, aIniName), DataField(std::make_unique<TkvDataField>()) {}

TkvLayout::~TkvLayout() = default;

// The item's name comes from the control's, through LayoutItemName, and that is how ParameterItems
// and the lookups by key reach the control. The Add methods therefore set the name before calling
// this.
void TkvLayout::AddLayoutItem(TControl* aControl) {
  BeginUpdate();
  TLayoutItem* item = Root()->CreateItem(LayoutItemName(aControl->Name()), aControl);
  item->SetCaption(aControl->Name());
  item->SetShowCaption(true);
  item->SetAlignHorz(ahClient);
  EndUpdate();
}

// Used for editors that need room: the control fills a sizable group that carries the caption. The
// inner item is named as in AddLayoutItem, so such a control is found by its key in the same way.
void TkvLayout::AddLayoutGroup(TControl* aControl) {
  BeginUpdate();
  TLayoutGroup* group = Root()->CreateGroup(u"Group" + aControl->Name());
  group->SetCaption(aControl->Name());
  group->SetShowCaption(true);
  group->SetAlignHorz(ahClient);
  group->SetAlignVert(avClient);
  group->SetSizable(true);
  TLayoutItem* item = group->CreateItem(LayoutItemName(aControl->Name()), aControl);
  item->SetShowCaption(false);
  item->SetAlignHorz(ahClient);
  item->SetAlignVert(avClient);
  EndUpdate();
}

void TkvLayout::AddBoolean(const std::u16string& aName, bool aValue) {
  auto* c = new TCheckBox(this);
  c->SetName(aName);
  c->SetCaption(u"");
  c->SetChecked(aValue);
  c->SetBounds(0, 0, 30, 22);
  AddLayoutItem(c);
}

void TkvLayout::AddCurrency(const std::u16string& aName, double aValue) {
  auto* c = new TkvLayoutCalcEdit(this);
  c->SetName(aName);
  SystemFont(c);
  c->SetValue(aValue);
  c->SetBounds(0, 0, 100, 22);
  AddLayoutItem(c);
}

// Shares the calculator editor with AddCurrency, so a float is also held with two decimals.
void TkvLayout::AddFloat(const std::u16string& aName, double aValue) { AddCurrency(aName, aValue); }

void TkvLayout::AddDate(const std::u16string& aName, double aValue) {
  auto* c = new TDateEdit(this);
  c->SetName(aName);
  SystemFont(c);
  c->SetDate(aValue);
  c->SetBounds(0, 0, 130, 22);
  AddLayoutItem(c);
}

void TkvLayout::AddEdit(const std::u16string& aName, const std::u16string& aValue) {
  auto* c = new TEdit(this);
  c->SetName(aName);
  SystemFont(c);
  c->SetText(aValue);
  c->SetBounds(0, 0, 130, 22);
  AddLayoutItem(c);
}

void TkvLayout::AddInteger(const std::u16string& aName, int32_t aValue) {
  auto* c = new TSpinEdit(this);
  c->SetName(aName);
  SystemFont(c);
  c->SetValue(aValue);
  c->SetBounds(0, 0, 130, 22);
  AddLayoutItem(c);
}

// The text style picks the control: a syntax editor for SQL, a panel for HTML, a plain memo for
// the rest. Each method that reads or fills controls tests for all three types, so a new style
// needs a branch in each of them.
void TkvLayout::AddMemo(const std::u16string& aName, const std::u16string& aValue, TkvLayoutMemoTextStyle aTextStyle) {
  TControl* c = nullptr;
  if (aTextStyle == lmtsSQL) {
    auto* e = new TkvSyntaxEdit(this, stSQL);
    e->SetText(aValue);
    e->SetHint(u" Edit data for: " + aName);
    c = e;
  } else if (aTextStyle == lmtsHTML) {
    auto* v = new THtmlPanel(this);
    v->SetHTML(aValue);
    v->SetHint(u"Data for: " + aName);
    c = v;
  } else {
    auto* m = new TMemo(this);
    SystemFont(m);
    m->SetText(aValue);
    m->SetHint(u" Edit data for: " + aName);
    c = m;
  }
  c->SetName(aName);
  c->SetShowHint(SystemSettings()->ApplicationShowHint);
  AddLayoutGroup(c);
}

// The label is created at the first title that differs from the current one, so a layout that
// never gets a title has no label. Setting an empty title later empties the label but keeps its
// item.
void TkvLayout::SetTitle(const std::u16string& Value) {
  if (Value == FTitle) return;
  if (FTitleLabel == nullptr) {
    FTitleLabel = new TLabel(this);
    FTitleLabel->SetName(u"Title");
    TFont f = FTitleLabel->Font();
    if (!SystemSettings()->GUIFontName.empty()) f.Name = SystemSettings()->GUIFontName;
    if (SystemSettings()->GUILargeFontSize > 0) f.Size = SystemSettings()->GUILargeFontSize;
    f.Style |= fsBold;
    FTitleLabel->SetFont(f);
    BeginUpdate();
    TLayoutItem* item = Root()->CreateItem(u"ItemTitle", FTitleLabel);
    item->SetCaption(u"Title");
    item->SetShowCaption(false);
    item->SetAlignHorz(ahClient);
    item->SetAlignVert(avTop);
    EndUpdate();
  }
  FTitleLabel->SetCaption(Value);
  FTitle = Value;
}

// Gives the key and control of each item whose name starts with "Item" and that holds a control,
// in the layout's order. The title's item, "ItemTitle", qualifies too, which is why the callers
// that read or write values compare with FTitleLabel.
std::vector<std::pair<std::u16string, TControl*>> TkvLayout::ParameterItems() const {
  std::vector<std::pair<std::u16string, TControl*>> items;
  for (TLayoutItemBase* base : AbsoluteItems()) {
    if (base->Kind() != likItem) continue;
    const std::u16string key = LayoutItemKey(base->Name());
    if (base->Name().rfind(u"Item", 0) != 0) continue;
    if (TControl* c = static_cast<TLayoutItem*>(base)->Control()) items.emplace_back(key, c);
  }
  return items;
}

// Returns the one DataField object, refilled by each call, so its value has to be used or copied
// before the next call. An unknown name gives an empty text, not null. Dates and numbers keep
// their type, while a check box gives "true" or "false".
TkvDataField* TkvLayout::ControlByName(const std::u16string& aName) {
  DataField->Value = Variant(std::u16string());
  for (const auto& [key, c] : ParameterItems()) {
    if (key != aName) continue;
    if (auto* m = dynamic_cast<TMemo*>(c)) DataField->Value = Variant(m->Text());
    else if (auto* s = dynamic_cast<TkvSyntaxEdit*>(c)) DataField->Value = Variant(s->Text());
    else if (auto* e = dynamic_cast<TEdit*>(c)) DataField->Value = Variant(e->Text());
    else if (auto* h = dynamic_cast<THtmlPanel*>(c)) DataField->Value = Variant(h->HTML());
    else if (auto* d = dynamic_cast<TDateEdit*>(c)) DataField->Value = Variant::FromDateTime(d->Date());
    else if (auto* n = dynamic_cast<TkvLayoutCalcEdit*>(c)) DataField->Value = Variant(n->Value());
    else if (auto* i = dynamic_cast<TSpinEdit*>(c)) DataField->Value = Variant(i->Value());
    else if (auto* b = dynamic_cast<TCheckBox*>(c)) DataField->Value = Variant(std::u16string(b->Checked() ? u"true" : u"false"));
  }
  return DataField.get();
}

// The counterpart of ControlByName: text controls show an empty or null value as blank, and a
// check box is ticked only by the text "true". Names that match nothing are ignored.
void TkvLayout::UpdateControl(const std::u16string& aName, const Variant& Value) {
  for (const auto& [key, c] : ParameterItems()) {
    if (key != aName) continue;
    const std::u16string text = Value.IsEmptyOrNull() ? u"" : Value.AsString();
    if (auto* m = dynamic_cast<TMemo*>(c)) m->SetText(text);
    else if (auto* s = dynamic_cast<TkvSyntaxEdit*>(c)) s->SetText(text);
    else if (auto* e = dynamic_cast<TEdit*>(c)) e->SetText(text);
    else if (auto* h = dynamic_cast<THtmlPanel*>(c)) h->SetHTML(text);
    else if (auto* d = dynamic_cast<TDateEdit*>(c)) d->SetDate(Value.AsDateTime());
    else if (auto* n = dynamic_cast<TkvLayoutCalcEdit*>(c)) n->SetValue(Value.AsDouble());
    else if (auto* i = dynamic_cast<TSpinEdit*>(c)) i->SetValue(Value.AsInteger());
    else if (auto* b = dynamic_cast<TCheckBox*>(c)) b->SetChecked(text == u"true");
  }
}

// Without IniData the text is a single section named IniName, with one "key=value" line per
// control and ticked boxes as -1. With IniData the values are first written into it, which also
// stores the row if the save parameters are set, so asking for the text can then write to the
// database.
std::u16string TkvLayout::AsIniString() {
  if (IniData) {
    WriteIniData();
    return IniData->AsString();
  }
  std::u16string s = u"[" + IniName + u"]\r\n";
  for (const auto& [key, c] : ParameterItems()) {
    std::u16string value;
    if (c == FTitleLabel) value = FTitle;
    else if (auto* b = dynamic_cast<TCheckBox*>(c)) value = b->Checked() ? u"-1" : u"0";
    else if (auto* d = dynamic_cast<TDateEdit*>(c)) value = LayoutShortDate(d->Date());
    else if (auto* n = dynamic_cast<TkvLayoutCalcEdit*>(c)) value = LayoutFloatText(n->Value());
    else if (auto* i = dynamic_cast<TSpinEdit*>(c)) value = Num(i->Value());
    else if (auto* m = dynamic_cast<TMemo*>(c)) value = m->Text();
    else if (auto* x = dynamic_cast<TkvSyntaxEdit*>(c)) value = x->Text();
    else if (auto* e = dynamic_cast<TEdit*>(c)) value = e->Text();
    else if (auto* h = dynamic_cast<THtmlPanel*>(c)) value = h->HTML();
    s += key + u"=" + value + u"\r\n";
  }
  return s;
}

// Remembers row, field and table, so that WriteIniData later stores to the place the values came
// from. IniData is created once and reused. The controls must have been added before, since only
// existing ones are filled.
void TkvLayout::LoadFromTable(int32_t aSaveID, const std::u16string& aSaveFieldName,
                              const std::u16string& aSaveTableName) {
  if (!IniData) IniData = std::make_unique<TkvMemIni>();
  SaveID = aSaveID;
  SaveFieldName = aSaveFieldName;
  SaveTableName = aSaveTableName;
  IniData->LoadFromTable(aSaveID, aSaveFieldName, aSaveTableName);
  FillFromIniData();
}

// Fills the controls from a given text and leaves the save parameters as they are. IniData exists
// from here on, so AsIniString answers from it.
void TkvLayout::LoadFromIniStr(const std::u16string& aIniStr) {
  if (!IniData) IniData = std::make_unique<TkvMemIni>();
  IniData->SetAsString(aIniStr);
  FillFromIniData();
}

// Without save parameters it only leaves a trace; the caller gets no error.
void TkvLayout::SaveToTable() {
  if (!HasSaveParameters()) {
    TraceMessageFmt(kParamLayoutNotSavedTrace, {ClassName()});
    return;
  }
  WriteIniData();
}

// Reads the title from the section IniName and the values from the data section, by each control's
// key. Missing entries clear the control: unticked, blank or 0. Keys without a control are
// ignored.
void TkvLayout::FillFromIniData() {
  if (!IniData) return;
  SetTitle(IniData->ReadString(IniName, u"Title", u""));
  for (const auto& [key, c] : ParameterItems()) {
    // SetTitle above may just have created the label, so it can turn up in this list; its text is
    // already set.
    if (c == FTitleLabel) continue;
    if (auto* b = dynamic_cast<TCheckBox*>(c)) b->SetChecked(IniData->ReadBool(kParamLayoutDataSection, key, false));
    else if (auto* m = dynamic_cast<TMemo*>(c)) m->SetText(IniData->ReadString(kParamLayoutDataSection, key, u""));
    else if (auto* x = dynamic_cast<TkvSyntaxEdit*>(c)) x->SetText(IniData->ReadString(kParamLayoutDataSection, key, u""));
    else if (auto* e = dynamic_cast<TEdit*>(c)) e->SetText(IniData->ReadString(kParamLayoutDataSection, key, u""));
    else if (auto* h = dynamic_cast<THtmlPanel*>(c)) h->SetHTML(IniData->ReadString(kParamLayoutDataSection, key, u""));
    else if (auto* d = dynamic_cast<TDateEdit*>(c)) {
      // A missing or unreadable date becomes today, with the time of day cut off.
      double date = 0;
      if (!LayoutParseShortDate(IniData->ReadString(kParamLayoutDataSection, key, u""), date))
        date = double(int64_t(LocalNow()));
      d->SetDate(date);
    } else if (auto* n = dynamic_cast<TkvLayoutCalcEdit*>(c)) {
      n->SetValue(IniData->ReadFloat(kParamLayoutDataSection, key, 0));
    } else if (auto* i = dynamic_cast<TSpinEdit*>(c)) {
      i->SetValue(IniData->ReadInteger(kParamLayoutDataSection, key, 0));
    }
  }
}

// Puts the title and every control's value into IniData, under the sections and keys
// FillFromIniData reads, and stores the row if there is one. Ticked boxes are written as 1 here,
// unlike the -1 of the plain text in AsIniString, so the two forms should not be mixed up.
void TkvLayout::WriteIniData() {
  if (!IniData) IniData = std::make_unique<TkvMemIni>();
  IniData->WriteString(IniName, u"Title", FTitle);
  IniData->WriteString(IniName, u"IniData", u"TkvLayout " + LayoutShortDate(LocalNow()));
  for (const auto& [key, c] : ParameterItems()) {
    if (c == FTitleLabel) continue;
    std::u16string value;
    if (auto* b = dynamic_cast<TCheckBox*>(c)) value = b->Checked() ? u"1" : u"0";
    else if (auto* m = dynamic_cast<TMemo*>(c)) value = m->Text();
    else if (auto* x = dynamic_cast<TkvSyntaxEdit*>(c)) value = x->Text();
    else if (auto* e = dynamic_cast<TEdit*>(c)) value = e->Text();
    else if (auto* h = dynamic_cast<THtmlPanel*>(c)) value = h->HTML();
    else if (auto* d = dynamic_cast<TDateEdit*>(c)) value = LayoutShortDate(d->Date());
    else if (auto* n = dynamic_cast<TkvLayoutCalcEdit*>(c)) value = LayoutFloatText(n->Value());
    else if (auto* i = dynamic_cast<TSpinEdit*>(c)) value = Num(i->Value());
    IniData->WriteString(kParamLayoutDataSection, key, value);
  }
  // A layout loaded from a text has no row: nothing is written then.
  if (HasSaveParameters()) IniData->SaveToTable(SaveID, SaveFieldName, SaveTableName);
}
