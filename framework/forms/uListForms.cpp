// The list windows (see uListForms.h).
#include "framework/forms/uListForms.h"

#include <QContextMenuEvent>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <memory>

#include "framework/business/uFrameworkFunctions.h"
#include "framework/controls/uContentViews.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/data/uSystemDB.h"
#include "platform/gui/zqbguiapp.h"

namespace {

// Tested from left to right, so DBObject() is asked for its connection only once it is known to
// exist. Loading, saving and the close query all depend on this answer.
bool ListFormsConnected() { return DBConnected && DBObject() != nullptr && DBObject()->Connected(); }

// Whether the list shows no row (the store's blank entry aside).
bool ShowsNoRows(const TListBox& aList) {
  // An entry of spaces only counts as blank, so a list holding nothing but such entries, or no
  // entry, shows no rows.
  for (int32_t i = 0; i < aList.Count(); ++i)
    if (aList.Strings(i).find_first_not_of(u' ') != std::u16string::npos) return false;
  return true;
}

// Takes an optional sign and 1 to 9 digits, without spaces: "-12" gives -12, while "-", "12a" and
// "" fail. Value is written only on success.
bool WholeNumberOf(const std::u16string& Text, int32_t& Value) {
  size_t i = 0;
  bool negative = false;
  if (i < Text.size() && (Text[i] == u'-' || Text[i] == u'+')) negative = Text[i++] == u'-';
  // Nine digits reach at most 999999999, which fits int32_t, so the sum below cannot overflow.
  // Longer numbers are refused even where they would still fit.
  if (i == Text.size() || Text.size() - i > 9) return false;
  int32_t v = 0;
  for (; i < Text.size(); ++i) {
    if (Text[i] < u'0' || Text[i] > u'9') return false;
    v = v * 10 + (Text[i] - u'0');
  }
  Value = negative ? -v : v;
  return true;
}

// The design defaults of a list window.
constexpr int32_t kListFormClientWidth = 627, kListFormClientHeight = 571;

}  // namespace

std::u16string StatusPickSQL(const std::u16string& aTableName) {
  // The name sits inside a quoted SQL literal, so it must go through QuoteLiteral; a quote in it
  // would otherwise end the literal early. UPPER on both sides makes the match ignore case.
  return u"SELECT Name, ID FROM Status WHERE UPPER(LinkTable) = UPPER('" + QuoteLiteral(aTableName) + u"') ";
}

// ---- TkvBaseListForm ---------------------------------------------------------------------------

TkvBaseListForm::TkvBaseListForm(TComponent* AOwner, const std::u16string& aIniName)
    : TForm(AOwner), IniName(aIniName), FIni(new TkvMemIni) {
  SetBounds(0, 0, kListFormClientWidth, kListFormClientHeight);
  SetCaption(u"kvBaseListForm");
  SetColor(clBtnFace);
  TFont font = Font();
  font.Name = u"Tahoma";
  font.Size = 8;
  // Without system settings, or with a size of 0 in them, the 8 points set above stay.
  if (SystemSettings() != nullptr && SystemSettings()->GUIFontSize > 0) font.Size = SystemSettings()->GUIFontSize;
  SetFont(font);
  OnCloseQuery = [this](TObject* Sender, bool& CanClose) { DoCloseQuery(Sender, CanClose); };
  TraceMessageFmt(u"\"%s\" %s: Out of TkvBaseListForm Create", {ClassName(), aIniName});
  MainToolbar = new TkvToolbar(this);
  MainToolbar->AddClose([this](TObject* Sender) { tbCloseClick(Sender); }, 0, u"&Close");
  SetConstraints({30, 30, 0, 0});
  SetBorderWidth(0);
  // The menu and MainToolbar exist before a derived constructor runs, and those constructors add
  // their own items and buttons to them.
  PopupMenu = new TkvPopupMenu(this);
}

TkvBaseListForm::~TkvBaseListForm() {
  FrameworkTrace(u"Into TkvBaseListForm destructor, \"" + ClassName() + u"\" destroy");
  // FIni is a plain owned pointer: made in the constructor, replaced through SetIni and freed
  // here.
  delete FIni;
  FIni = nullptr;
  FrameworkTrace(u"Through TkvBaseListForm destructor, \"" + ClassName() + u"\" destroy");
}

// Takes ownership of Value and frees the former object, so the caller must not delete Value or go
// on using the old pointer.
void TkvBaseListForm::SetIni(TkvMemIni* Value) {
  // Without this test, setting the current object again would delete it and keep a dangling
  // pointer.
  if (Value == FIni) return;
  delete FIni;
  FIni = Value;
}

void TkvBaseListForm::showEvent(QShowEvent* E) {
  TForm::showEvent(E);  // OnShow
  // Qt marks show events that come from the window system, such as a restore from the task bar, as
  // spontaneous. They are skipped, so DoShow runs only when the program shows the window, and
  // after OnShow.
  if (!E->spontaneous()) DispatchEvent(this, [this] { DoShow(); });
}

void TkvBaseListForm::DoShow() {
  FrameworkTrace(u"Start of TkvBaseListForm DoShow");
  // Only the first show loads the settings; a window hidden and shown again keeps the place and
  // size it has.
  if (!SettingsLoaded) {
    SettingsLoaded = true;
    if (ListFormsConnected()) LoadSettings();
  }
  // Done after loading, because a stored position may lie outside the present screen, for example
  // after a change of resolution. PlaceOnScreen corrects the two values in place, and the window
  // moves only if one changed.
  int32_t top = Top(), left = Left();
  PlaceOnScreen(top, left, Screen()->Width(), Screen()->Height());
  if (top != Top() || left != Left()) SetBounds(left, top, Width(), Height());
  KeepInScreenArea(*this);
  if (MainToolbar != nullptr) {
    // The current options must be read before the switch to ttoNoTextLabels. The toolbar goes
    // through a change and back, and ends with the labels it had.
    const TToolbarTextOptions kept = MainToolbar->TextOptions();
    MainToolbar->SetTextOptions(ttoNoTextLabels);
    MainToolbar->SetTextOptions(kept);
  }
  FrameworkTrace(u"End of TkvBaseListForm DoShow");
}

// Can also be called before the window is shown; it then sets SettingsLoaded itself and DoShow
// does not load a second time. While disconnected it leaves the flag as it is.
void TkvBaseListForm::LoadSettings() {
  FrameworkTrace(u"Start of TkvBaseListForm LoadSettings.");
  if (!ListFormsConnected()) {
    FrameworkTrace(u"System attempted to load settings for TkvBaseListForm, database not connected. uForms line 656.");
    return;
  }
  if (!IniName.empty()) LoadWindowSettings(*this, *FIni, IniName);
  // Comes after the window's settings are loaded, so that the toolbar takes the colour the window
  // ends up with.
  if (MainToolbar != nullptr) MainToolbar->SetColor(Color());
  SettingsLoaded = true;
}

void TkvBaseListForm::SaveSettings() {
  // A window first shown while disconnected never stores.
  if (!ListFormsConnected() || !SettingsLoaded || IniName.empty()) return;
  // Uses the same FIni object and IniName key as LoadWindowSettings, so two windows given the same
  // name share one set of stored values.
  StoreWindowSettings(*this, *FIni, IniName);
}

// The CanClose argument is left untouched: this handler stores the settings but never prevents the
// closing, not even when storing throws.
void TkvBaseListForm::DoCloseQuery(TObject*, bool&) {
  if (!ListFormsConnected()) return;
  try {
    SaveSettings();
  } catch (...) {
    // The window closes all the same.
  }
}

void TkvBaseListForm::tbCloseClick(TObject*) { Close(); }

void TkvBaseListForm::MainToolBarClick(TObject*) { Beep(); }

void TkvBaseListForm::AddDeActivation() { FCloseOnDeactivate = true; }

// The arguments run top, left, height, width, unlike SetBounds, which takes left, top, width,
// height. All four are plain integers, so the compiler does not notice a mix-up.
void TkvBaseListForm::SetPosition(int32_t ATop, int32_t ALeft, int32_t AHeight, int32_t AWidth) {
  SetTop(ATop);
  SetLeft(ALeft);
  SetHeight(AHeight);
  SetWidth(AWidth);
}

bool TkvBaseListForm::event(QEvent* E) {
  // The isVisible test keeps a deactivation that arrives while the window is hidden from closing
  // it. The event still goes on to TForm, which needs it whether or not the window closes.
  if (E->type() == QEvent::WindowDeactivate && FCloseOnDeactivate && isVisible())
    DispatchEvent(this, [this] { Close(); });
  return TForm::event(E);
}

void TkvBaseListForm::contextMenuEvent(QContextMenuEvent* E) {
  // Accepting the event stops Qt from passing it on to the parent widget. The menu is placed by
  // screen coordinates, hence globalPos.
  E->accept();
  PopupMenu->Popup(E->globalPos().x(), E->globalPos().y());
}

// ---- TkvSearchableListForm ---------------------------------------------------------------------

TkvSearchableListForm::TkvSearchableListForm(TComponent* aOwner, const std::u16string& aIniName)
    : TkvBaseListForm(aOwner, aIniName) {
  ShowTimedMessage(u"Setting up list for first use");
  // Made with an empty statement; SetSQLStr supplies the real one and fills the list.
  SearchableList = new TkvSearchableList(this, u"");
  MainToolbar->AddButton(u"Refresh", 48, [this](TObject* s) { RefreshClick(s); },
                         u"Click to ensure all records are included, including those added since you started this "
                         u"session");
  // Enter opens the chosen record; every other key searches.
  SearchableList->OnPressReturn = [this](TObject* s) { OpenClick(s); };
  SearchableList->SetHint(u"Double click on the item of your choice to show it.");
  SearchableList->SetShowHint(true);
  // On a screen 1080 pixels high this gives a height of 720 and a top of 270, so the window ends
  // at 990 and stays on the screen.
  SetHeight(Screen()->Height() * 2 / 3);
  SetTop(Screen()->Height() / 4);
  SetBorderStyle(bsToolWindow);
}

void TkvSearchableListForm::AssignIcon(const QImage& aBMP) {
  // The format needs an alpha channel, or the pixels cleared below could not become transparent. A
  // null image stays null and skips the loop, as it has no pixel to read.
  QImage image = aBMP.convertToFormat(QImage::Format_ARGB32);
  if (!image.isNull()) {
    // The bottom-left pixel is the transparent colour.
    const QRgb transparent = image.pixel(0, image.height() - 1);
    // The colour was copied beforehand because the loop also clears the bottom-left pixel itself.
    // Only exact matches are cleared; a slightly different shade stays visible.
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixel(x, y) == transparent) image.setPixel(x, y, qRgba(0, 0, 0, 0));
  }
  setWindowIcon(QIcon(QPixmap::fromImage(image)));
}

void TkvSearchableListForm::DoShow() {
  TkvBaseListForm::DoShow();
  // Comes after the base has loaded and placed the window; with the focus on the list, typed keys
  // search at once.
  SearchableList->setFocus();
}

void TkvSearchableListForm::SetBOTableName(const std::u16string& Value) {
  FBOTableName = Value;
  // The button and the double click are set up once, at the first table name that is not empty. A
  // later name needs no new wiring, since OpenClick reads FBOTableName at the time of the click.
  if (Value.empty() || tbOpen != nullptr) return;
  tbOpen = MainToolbar->AddButton(u"Open", -1, [this](TObject* s) { OpenClick(s); },
                                  u"Click to open window containing the selected record");
  OnDblClick = [this](TObject* s) { OpenClick(s); };
}

// Shared by Enter, double click, the Open button and a search with a single hit. It does nothing
// without a table name, with a negative ID or while no hooks are installed.
void TkvSearchableListForm::OpenClick(TObject*) {
  if (FBOTableName.empty()) return;
  const int32_t id = SearchableList->ID();
  if (id < 0) return;
  if (TkvBusinessObjectHooks* hooks = BusinessObjectHooks()) hooks->OpenRecord(FBOTableName, id);
}

void TkvSearchableListForm::RefreshClick(TObject*) {
  if (FSQLStr.empty()) {
    ShowMessage(u"Search List SQL definition is missing, cannot refresh (ERR: LUCustom 3737)");
    return;
  }
  // Gives the list its statement back if it has lost it; FSQLStr is the form's own copy.
  if (SearchableList->SQLStr.empty()) SearchableList->SQLStr = FSQLStr;
  SearchableList->Refresh(true);
}

void TkvSearchableListForm::SetSQLStr(const std::u16string& Value) {
  // Setting the same statement again does not query again; RefreshClick is the way to fetch new
  // records.
  if (Value == FSQLStr) return;
  FSQLStr = Value;
  SearchableList->SQLStr = Value;
  // Cleared before the refresh, so a search typed for the former statement does not narrow the new
  // list.
  SearchableList->SearchText.clear();
  SearchableList->Refresh(false);
  if (ShowsNoRows(*SearchableList))
    ShowMessage(u"Search List is currently empty, you may need to add data to other tables to see results here ...");
}

void TkvSearchableListForm::SetSearchText(const std::u16string& Value) {
  if (Value == SearchableList->SearchText) return;
  // Clearing the search of a list that is not searched would only fill it again with the same
  // items.
  if (Value.empty() && SearchableList->ListNotSearched()) return;
  SearchableList->SearchText = Value;
  SearchableList->FillItems();
  if (SearchableList->Count() == 1) {
    ShowTimedMessage(u"Search found single record ...");
    // The row must be selected first, because OpenClick takes the record from the list's current
    // ID.
    SearchableList->SetItemIndex(0);
    OpenClick(this);
  }
}

// ---- TkvSearchableCheckListForm ----------------------------------------------------------------

TkvSearchableCheckListForm::TkvSearchableCheckListForm(TComponent* aOwner, const std::u16string& aIniName,
                                                       bool aMultiSelect)
    : TkvBaseListForm(aOwner, aIniName.empty() ? u"QuickSearchForm" : aIniName) {
  SetBorderStyle(bsToolWindow);
  TFont font = Font();
  // Replaces the size chosen by the base constructor, so the GUIFontSize of the system settings
  // has no effect on this window at first.
  font.Size = 10;
  SetFont(font);
  SetHeight(Screen()->Height() * 2 / 3);
  SetTop(Screen()->Height() / 4);
  SearchableCheckList = new TkvSearchableCheckList(this, u"", aMultiSelect);
  // Closing does not clear the checks, so the caller reads the pick through SelectedID or
  // SelectedIDs while the form still exists.
  OnDblClick = [this](TObject*) { Close(); };
  SearchableCheckList->SetHint(u"Double click on the item of your choice to pick it.");
  SearchableCheckList->SetShowHint(true);
  PopupMenu->AddItem(u"&Refresh", [this](TObject* s) { RefreshClick(s); }, u"", 48, true);
  PopupMenu->AddItem(u"&Uncheck All", [this](TObject* s) { UncheckAllClick(s); }, u"", -1, true);
  MainToolbar->AddButton(u"&Refresh", 48, [this](TObject* s) { RefreshClick(s); },
                         u"Bring back a new set of records from the database");
  MainToolbar->AddButton(u"&Uncheck All", -1, [this](TObject* s) { UncheckAllClick(s); }, u"");
}

int32_t TkvSearchableCheckListForm::PickStatusIDForTable(const std::u16string& aTableName) {
  // The form has no owner and is freed when this function returns, after SelectedID has been read.
  // The result is -1 when the user closes the window with nothing checked.
  auto form = std::make_unique<TkvSearchableCheckListForm>(nullptr, u"QuickSearchForm");
  form->SetCaption(u"Pick a new status for: " + aTableName);
  form->SetSQLStr(StatusPickSQL(aTableName));
  form->ShowModal();
  return form->SelectedID();
}

void TkvSearchableCheckListForm::CheckAnItem(const std::u16string& Value) {
  int32_t id = 0;
  if (!WholeNumberOf(Value, id)) return;
  for (int32_t i = 0; i < SearchableCheckList->Count(); ++i)
    if (SearchableCheckList->IDs(i) == id) {
      // Unchecks the others only once the row is found, so text that is no number, or an ID
      // missing from the list, leaves the present choice alone.
      if (!MultiSelect()) SearchableCheckList->UncheckAll();
      SearchableCheckList->SetChecked(i, true);
      return;
    }
}

void TkvSearchableCheckListForm::CheckItems(std::initializer_list<std::u16string> Value) {
  // In a single-select list each ID found replaces the one before: {"3", "7"} leaves only 7
  // checked if both are listed.
  for (const std::u16string& v : Value) CheckAnItem(v);
}

std::u16string TkvSearchableCheckListForm::SelectedIDs() const {
  // A single-select list gives an empty text here even with a row checked; SelectedID is the call
  // for it.
  return MultiSelect() ? SearchableCheckList->SelectedIDs() : u"";
}

// Returns the first checked row in list order, so with multi-select the further ones are left out.
// -1 means nothing is checked.
int32_t TkvSearchableCheckListForm::SelectedID() const {
  for (int32_t i = 0; i < SearchableCheckList->Count(); ++i)
    if (SearchableCheckList->Checked(i)) return SearchableCheckList->IDs(i);
  return -1;
}

void TkvSearchableCheckListForm::SetResourceName(const std::u16string& aResourceName) {
  FResourceName = aResourceName;
  // Goes through SetSQLStr, so a resource that yields the statement already in use causes no new
  // query.
  SetSQLStr(ResourceSQL(aResourceName));
}

void TkvSearchableCheckListForm::SetSQLStr(const std::u16string& Value) {
  if (Value == FSQLStr) return;
  // The statement is kept in the form as well as in the list, so RefreshClick can restore it. List
  // and search text are both set before Refresh, which works with them.
  FSQLStr = Value;
  SearchableCheckList->SQLStr = Value;
  SearchableCheckList->SearchText.clear();
  SearchableCheckList->Refresh(false);
  if (ShowsNoRows(*SearchableCheckList))
    ShowMessage(u"Search List is currently empty, you may need to add data to other tables to see results here ...");
}

void TkvSearchableCheckListForm::RefreshClick(TObject*) {
  if (FSQLStr.empty()) {
    ShowMessage(u"Search List SQL definition is missing, cannot refresh (ERR: uListForms 1056)");
    return;
  }
  if (SearchableCheckList->SQLStr.empty()) SearchableCheckList->SQLStr = FSQLStr;
  SearchableCheckList->Refresh(true);
}

void TkvSearchableCheckListForm::UncheckAllClick(TObject*) { SearchableCheckList->UncheckAll(); }
