// The small input windows (see uSmallForms.h).
#include "framework/forms/uSmallForms.h"

#include <QCheckBox>
#include <QListView>

#include <algorithm>
#include <cmath>

#include "framework/data/uFrameworkServices.h"
#include "platform/core/zqbstrings.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbdialogs.h"

namespace {

// Builds several small choice windows from fixed pixel layouts, with PlaceSmall creating, naming,
// parenting and placing their controls. Three of the dialogs record the closing button in a flag
// that is read after the window closes, while the web link window relies on ModalResult. The
// export window is a single kept instance reached through ExportFormSlot. The test selection is a
// pair: the window object holds the switches and the business-object list, and the form writes
// each change of its boxes back into it. FillBOList must run after that list changes, because it
// rebuilds the list box from it.
template <class C>
C* PlaceSmall(TComponent* aOwner, TControl* aParent, const std::u16string& aName, int32_t L, int32_t T, int32_t W,
         int32_t H) {
  C* c = new C(aOwner);
  c->SetName(aName);
  c->SetParent(aParent);
  c->SetBounds(L, T, W, H);
  return c;
}

TFont SmallFontOf(int32_t aSize, uint32_t aStyle = 0) {
  TFont f;
  f.Size = aSize;
  f.Style = aStyle;
  return f;
}

const char16_t kAltersDataWarning[] =
    u"Take care, running the \"%s\" test will permanently alter data, only run this test on a trial NOT production "
    u"database. \rNOTE\rSome of these processes may require user interaction, so these tests CANNOT be run unattended";

// Returning a reference to the static pointer lets callers both read the kept form and replace it;
// it is null until ShowBusObjExportForm fills it.
TkvBusObjExportForm*& ExportFormSlot() {
  static TkvBusObjExportForm* form = nullptr;
  return form;
}

}  // namespace

// ---- TkvBusObjExportForm ----------------------------------------------------------------------

TkvBusObjExportForm::TkvBusObjExportForm(TComponent* aOwner) : TkvBaseInputForm(aOwner) { CreateGUI(); }

void TkvBusObjExportForm::CreateGUI() {
  SetFont(SmallFontOf(10));
  SetCaption(u"Pick What to Export");
  SetClientWidth(314);
  SetClientHeight(350);
  lbTitle = PlaceSmall<TLabel>(this, this, u"lbTitle", 8, 16, 276, 23);
  lbTitle->SetAutoSize(false);
  lbTitle->SetFont(SmallFontOf(16, fsBold));
  // The caption has to be set before the loop below, which measures it. Sizes go down one at a
  // time from 15, and 10 stays even if the text is still too wide.
  lbTitle->SetCaption(u"Business Objects SQL Export");
  // The title keeps its 276 pixels: a wider platform font is made smaller.
  for (int32_t size = 15; size >= 10 && lbTitle->sizeHint().width() > lbTitle->Width(); --size)
    lbTitle->SetFont(SmallFontOf(size, fsBold));
  // With a client width of 314 a box is 298 wide, leaving 8 pixels on each side. The boxes start
  // checked, so a first OK without changes exports all the sections.
  const auto box = [this](const std::u16string& aName, int32_t aTop, const std::u16string& aCaption) {
    TCheckBox* b = PlaceSmall<TCheckBox>(this, this, aName, 8, aTop, ClientWidth() - 16, 17);
    b->SetCaption(aCaption);
    b->SetChecked(true);
    return b;
  };
  cbFunctions = box(u"cbFunctions", 56, u"Functions Called by Table");
  cbCreate = box(u"cbCreate", 87, u"Table CREATE SQL");
  cbBO = box(u"cbBO", 118, u"Business Objects Insert SQL");
  cbSearches = box(u"cbSearches", 149, u"Insert Searches");
  cbTypes = box(u"cbTypes", 180, u"Insert Types");
  cbStatus = box(u"cbStatus", 211, u"Insert Status");
  cbResources = box(u"cbResources", 242, u"INSERT Resources");
  btnOK = PlaceSmall<TButton>(this, this, u"btnOK", 191, 271, 105, 27);
  btnOK->SetCaption(u"OK");
  btnCancel = PlaceSmall<TButton>(this, this, u"btnCancel", 191, 304, 105, 27);
  btnCancel->SetCaption(u"Cancel");
  for (TButton* b : {btnOK, btnCancel}) b->SetAnchors(akRight | akBottom);
  // The tab order of the table: the first box, the buttons, then the rest.
  const std::vector<QWidget*> order = {cbFunctions, btnOK,   btnCancel,  cbCreate,   cbBO,
                                       cbTypes,     cbSearches, cbStatus, cbResources};
  for (size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
  btnOK->OnClick = [this](TObject*) { btnOKClick(); };
  btnCancel->OnClick = [this](TObject*) { btnCancelClick(); };
}

void TkvBusObjExportForm::btnOKClick() {
  // The flag is set before closing because ShowBusObjExportForm reads it as soon as ShowModal
  // returns.
  ActionConfirmed = true;
  Close();
}

void TkvBusObjExportForm::btnCancelClick() {
  ActionConfirmed = false;
  Close();
}

// Overwrites all seven options it names, so values the caller put there beforehand do not survive
// an OK.
void TkvBusObjExportForm::ReadOptions(TkvBusObjExportOptions& Options) const {
  Options.Functions = cbFunctions->Checked();
  Options.Create = cbCreate->Checked();
  Options.BO = cbBO->Checked();
  Options.Types = cbTypes->Checked();
  Options.Searches = cbSearches->Checked();
  Options.Status = cbStatus->Checked();
  Options.Resources = cbResources->Checked();
}

bool ShowBusObjExportForm(TkvBusObjExportOptions& Options) {
  TkvBusObjExportForm*& form = ExportFormSlot();
  // The form has no owner, so it lives until FreeBusObjExportForm deletes it.
  if (form == nullptr) form = new TkvBusObjExportForm(nullptr);
  form->ShowModal();
  // After Cancel, Options stays as the caller passed it.
  if (!form->ActionConfirmed) return false;
  form->ReadOptions(Options);
  return true;
}

TkvBusObjExportForm* BusObjExportForm() { return ExportFormSlot(); }

void FreeBusObjExportForm() {
  // Deleting a null pointer does nothing, so this may run before any form was made. Clearing the
  // slot makes the next ShowBusObjExportForm build a fresh form with its boxes checked again;
  // pointers taken earlier from BusObjExportForm are then dangling.
  delete ExportFormSlot();
  ExportFormSlot() = nullptr;
}

// ---- TkvTestSelectionForm ---------------------------------------------------------------------

TkvTestSelectionForm::TkvTestSelectionForm(TComponent* aOwner, TkvFrameworkTestSelectionWindow* aSelection)
    : TkvBaseInputForm(aOwner), FSelection(aSelection) {
  SetCaption(u"Ulmex Application Framework Testing Form");
  // FSelection must be set by now, because CreateGUI ties the boxes to its switches.
  CreateGUI();
}

void TkvTestSelectionForm::AddHeading(int32_t aLeft, int32_t aTop, const std::u16string& aCaption,
                                      int32_t aFontSize) {
  // The label is 20 pixels high for headings above size 8 and 16 for the others.
  TLabel* l = PlaceSmall<TLabel>(this, MainPanel, u"", aLeft, aTop, 240, aFontSize > 8 ? 20 : 16);
  l->SetFont(SmallFontOf(aFontSize, fsBold));
  l->SetCaption(aCaption);
}

// Ties one box to one switch of the selection. The box keeps the address of aSwitch, so the switch
// must live as long as the box does.
TCheckBox* TkvTestSelectionForm::AddBox(int32_t aLeft, int32_t aTop, const std::u16string& aCaption, bool aChecked,
                                        bool& aSwitch, bool aWarns) {
  // The left column starts at 10 and its boxes end at 255, just before the right column at 260,
  // whose boxes end at 550.
  TCheckBox* b = PlaceSmall<TCheckBox>(this, MainPanel, u"", aLeft, aTop, aLeft < 100 ? 245 : 290, 17);
  b->SetCaption(aCaption);
  b->SetChecked(aChecked);
  // The toggled handler is connected only below, so the starting state has to be copied to the
  // switch by hand.
  aSwitch = aChecked;
  bool* target = &aSwitch;
  // The box is also the context object, so Qt drops the connection when the box is destroyed. The
  // toggled signal reports changes of state made in code as well as by the user.
  QObject::connect(b, &QCheckBox::toggled, b, [target](bool aOn) { *target = aOn; });
  if (aWarns)
    b->OnClick = [b](TObject*) {
      // Warns when the box becomes checked, not when it is cleared; the box's caption fills the %s
      // of the text.
      if (b->Checked()) ShowMessage(Format(kAltersDataWarning, {b->Caption()}));
    };
  FBoxes.push_back(b);
  return b;
}

TButton* TkvTestSelectionForm::AddButton(TControl* aParent, int32_t aTop, const std::u16string& aCaption) {
  // The offset of 144 less the width of 120 leaves 24 pixels to the right of the button, and the
  // right anchor keeps that gap when the window is resized.
  TButton* b = PlaceSmall<TButton>(this, aParent, u"", Width() - 144, aTop, 120, 32);
  b->SetCaption(aCaption);
  b->SetAnchors(akTop | akRight);
  return b;
}

void TkvTestSelectionForm::CreateGUI() {
  SetBorderStyle(bsSizeable);
  SetBorderIcons(true);
  SetClientWidth(700);
  SetClientHeight(730);
  MainPanel = PlaceSmall<TPanel>(this, this, u"MainPanel", 0, 0, ClientWidth(), ClientHeight());
  MainPanel->SetBevelOuter(TPanel::bvNone);
  BusObjPanel = PlaceSmall<TPanel>(this, this, u"BusObjPanel", 0, ClientHeight() - 310, ClientWidth(), 310);
  BusObjPanel->SetBevelOuter(TPanel::bvNone);
  BusObjPanel->SetAlign(alBottom);
  // The bottom panel is aligned before MainPanel takes the rest. At the starting size that is 730
  // - 310 = 420 pixels, enough for the lowest box, which ends at 349 + 17 = 366.
  MainPanel->SetAlign(alClient);
  lblBusObjects = PlaceSmall<TLabel>(this, BusObjPanel, u"lblBusObjects", 10, 12, 190, 24);
  lblBusObjects->SetFont(SmallFontOf(12, fsBold));
  lblBusObjects->SetCaption(u"Shift-Click to select the Business Objects to test");
  SelectUnSelectButton = AddButton(BusObjPanel, 8, u"&Select/UnSelect");
  SelectUnSelectButton->SetName(u"SelectUnSelectButton");
  BOListBox = PlaceSmall<TCheckListBox>(this, BusObjPanel, u"BOListBox", 0, 50, ClientWidth(), 260);
  BOListBox->SetAlign(alBottom);
  BOListBox->SetMultiSelect(true);
  BOListBox->SetHint(u"Edit this list to remove Business Objects you do not want to test");
  BOListBox->SetShowHint(true);
  // Five columns, filled top to bottom.
  BOListBox->setFlow(QListView::TopToBottom);
  BOListBox->setWrapping(true);
  BOListBox->setResizeMode(QListView::Adjust);
  // At a client width of 700 a cell is (700 - 24) / 5 = 135 pixels wide, rounded down. The size is
  // computed once and does not follow later resizing.
  BOListBox->setGridSize(QSize((ClientWidth() - 24) / 5, BOListBox->ItemHeight() + 2));
  BOListBox->OnClickCheck = [this](TObject*) {
    // All rows are written back by name, so the handler does not need to know which one was
    // clicked.
    for (int32_t i = 0; i < BOListBox->Count(); ++i) FSelection->SetChecked(BOListBox->Strings(i), BOListBox->Checked(i));
  };

  ExecuteButton = AddButton(MainPanel, 8, u"&Execute");
  ExecuteButton->SetName(u"ExecuteButton");
  UnselectAllButton = AddButton(MainPanel, 48, u"&Uncheck All");
  UnselectAllButton->SetName(u"UnselectAllButton");
  CloseButton = AddButton(MainPanel, 88, u"&Close");
  CloseButton->SetName(u"CloseButton");

  // Each AddBox call below also stores its default in the switch it names, so building the window
  // overwrites these switches; a caller's own settings have to be made afterwards.
  TkvFrameworkTestSelectionWindow& s = *FSelection;
  constexpr int32_t c1 = 10, c2 = 260;
  AddHeading(c1, 9, u"Framework SQL Tests:", 12);
  AddHeading(c1, 35, u"Business Object SQL Scripts", 8);
  AddBox(c1, 53, u"Diary Scripts", true, s.TestDiaryScripts, false);
  AddBox(c1, 72, u"View Scripts", true, s.TestViewScripts, false);
  AddBox(c1, 91, u"List Scripts", true, s.TestListScripts, false);
  AddBox(c1, 110, u"Display Scripts", true, s.TestDisplayScripts, false);
  AddBox(c1, 129, u"Summary Scripts", true, s.TestSummaryScripts, false);
  AddHeading(c1, 159, u"Other System SQL Scripts", 8);
  AddBox(c1, 177, u"Test Selected Bus Obj \"Searches\" SQL", false, s.TestSearches, false);
  AddBox(c1, 196, u"Test the \"Resources\" Table SQL", true, s.TestResources, false);
  AddBox(c1, 215, u"Open all \"Resources\" (caution)", false, s.ShowResources, false);
  AddHeading(c1, 250, u"Database Schema Elements", 8);
  AddBox(c1, 274, u"Views", true, s.TestDatabaseViews, false);
  AddBox(c1, 293, u"Database Functions (\"prepare\" only)", false, s.TestDatabaseFunctions, false);
  AddBox(c1, 312, u"Database Procedures (\"prepare\" only)", false, s.TestDatabaseProcedures, false);
  AddBox(c1, 331, u"Internal Framework SQL", false, s.TestInternalSQL, false);
  AddHeading(c2, 9, u"Application Tests", 12);
  AddHeading(c2, 35, u"Application User Elements", 8);
  AddBox(c2, 53, u"Open 10 View-Grids with minimal SQL", true, s.TestAppGrids, false);
  AddBox(c2, 72, u"Test Parent/Detail/Child Relationships", true, s.TestRelationships, false);
  AddBox(c2, 91, u"Open the \"Images Grid\"", false, s.TestImagesGrid, false);
  AddBox(c2, 110, u"Open the \"UID Dashboard\"", false, s.TestUIDDashboard, false);
  AddBox(c2, 129, u"Open the \"CSV Data-Import utility\"", false, s.TestCSVImportUtil, false);
  AddBox(c2, 148, u"Open the \"DB Management Utility\"", false, s.TestDBMgtUtil, false);
  AddBox(c2, 167, u"Open the \"DB Modeller\"", false, s.TestDBModeller, false);
  AddBox(c2, 186, u"Open the \"Resources Treeview\"", false, s.TestResourcesTree, false);
  AddBox(c2, 205, u"Open the \"Data Update Form\"", false, s.TestDataUpdateForm, false);
  AddHeading(c2, 231, u"Edit Form Tests", 8);
  AddBox(c2, 255, u"Open Selected Edit-Forms", false, s.TestEditFormsOpen, false);
  AddBox(c2, 274, u"Open Selected Edit-Form Data-Dashboards", false, s.TestEditformsDashboards, false);
  AddBox(c2, 293, u"Open Selected Edit-Form Reports", false, s.TestEditformsReports, false);
  // This box and the two after it pass true for aWarns, so checking them shows the warning about
  // altered data.
  AddBox(c2, 311, u"Edit data in Selected Edit-Forms", false, s.TestEditFormsEdit, true);
  AddBox(c2, 330, u"Insert Data in Selected Edit-Form Windows", false, s.TestEditFormsInsert, true);
  AddBox(c2, 349, u"Call \"Actions\" in Selected Edit-Forms", false, s.TestEditFormsActions, true);

  ExecuteButton->OnClick = [this](TObject*) { ExecuteButtonClick(); };
  UnselectAllButton->OnClick = [this](TObject*) { UnselectAllButtonClick(); };
  CloseButton->OnClick = [this](TObject*) { CloseButtonClick(); };
  SelectUnSelectButton->OnClick = [this](TObject*) { SelectUnSelectButtonClick(); };
}

// The comparison is exact, including case and the quotation marks inside captions, so changing a
// caption in CreateGUI also changes the key used here.
TCheckBox* TkvTestSelectionForm::BoxByCaption(const std::u16string& aCaption) const {
  for (TCheckBox* b : FBoxes)
    if (b->Caption() == aCaption) return b;
  return nullptr;
}

void TkvTestSelectionForm::ExecuteButtonClick() {
  if (FSelection->OnExecute) {
    FSelection->Execute();
    return;
  }
  // With no handler the button is disabled before the message appears, and CloseButtonClick
  // enables it again.
  FSelection->SetExecuteEnabled(false);
  ShowMessage(u"No code associated with this button click, sorry");
}

void TkvTestSelectionForm::UnselectAllButtonClick() {
  // Only the test boxes are cleared; the checks in the business-object list stay.
  for (TCheckBox* b : FBoxes) b->SetChecked(false);
}

void TkvTestSelectionForm::CloseButtonClick() {
  // The form is kept and shown again after closing, so the button is made usable here for the next
  // showing.
  FSelection->SetExecuteEnabled(true);
  Close();
}

void TkvTestSelectionForm::SelectUnSelectButtonClick() {
  // This is decided before the loop, which changes the count. With 3 of 5 checked, the first click
  // checks all 5 and the next one clears them; an empty list is left as it is.
  const bool all = BOListBox->CheckedCount() == BOListBox->Count();
  for (int32_t i = 0; i < BOListBox->Count(); ++i) {
    BOListBox->SetChecked(i, !all);
    // The selection is written next to the list box, so the two agree without relying on
    // OnClickCheck.
    FSelection->SetChecked(BOListBox->Strings(i), !all);
  }
}

void TkvTestSelectionForm::FillBOList() {
  // Names and checks are copied before SetBOList replaces the list, so that the checks can be put
  // back by name further down.
  std::vector<std::pair<std::u16string, bool>> names = FSelection->Listed();
  // The sort is stable, so names that CompareText treats as equal keep their earlier order.
  std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return CompareText(a.first, b.first) < 0; });
  // The selection keeps the list's order, so that BOList reads as the list.
  TStringList all;
  for (const auto& n : names) all.Add(n.first);
  FSelection->SetBOList(all.CommaText());
  BOListBox->BeginUpdate();
  BOListBox->Clear();
  for (const auto& n : names) {
    // The check is set on the row Add returns, so it lands on the right name wherever the list box
    // put it.
    const int32_t i = BOListBox->Add(n.first);
    BOListBox->SetChecked(i, n.second);
    FSelection->SetChecked(n.first, n.second);
  }
  BOListBox->EndUpdate();
}

// ---- TkvFrameworkTestSelectionWindow ----------------------------------------------------------

TkvFrameworkTestSelectionWindow::TkvFrameworkTestSelectionWindow(TComponent* AOwner)
    : TkvFrameworkTestSelectionForm(AOwner) {
  // The first argument makes this object the owner of the form, the second is the selection the
  // form edits. The base part is already constructed here, so its switches exist when the boxes
  // are tied to them.
  Form = new TkvTestSelectionForm(this, this);
}

void TkvFrameworkTestSelectionWindow::Show() {
  // The base runs first, so FillBOList reads the list as the base leaves it. The list box is
  // rebuilt on each showing.
  TkvFrameworkTestSelectionForm::Show();
  Form->FillBOList();
  Form->Show();
}

void TkvFrameworkTestSelectionWindow::BringToFront() {
  TkvFrameworkTestSelectionForm::BringToFront();
  // A window that is not visible stays hidden; this does not replace Show.
  if (Form->isVisible()) {
    Form->raise();
    Form->activateWindow();
  }
}

void TkvFrameworkTestSelectionWindow::SetExecuteEnabled(bool Value) {
  // The base keeps the state and the form's button shows it, so both are changed together.
  TkvFrameworkTestSelectionForm::SetExecuteEnabled(Value);
  Form->ExecuteButton->SetEnabled(Value);
}

void TkvFrameworkTestSelectionWindow::SetBOListShown(const std::u16string& Value) {
  SetBOList(Value);
  // The order of Value is not kept: FillBOList sorts the names it reads and stores the sorted list
  // back in the selection.
  Form->FillBOList();
}

void InstallTestSelectionWindow() {
  SetTestSelectionFormMaker([](TComponent* AOwner) { return new TkvFrameworkTestSelectionWindow(AOwner); });
}

// ---- TkvWebLinkForm ---------------------------------------------------------------------------

TkvWebLinkForm::TkvWebLinkForm(TComponent* aOwner) : TkvBaseInputForm(aOwner) { CreateGUI(); }

void TkvWebLinkForm::CreateGUI() {
  TkvBaseInputForm::CreateGUI();
  SetClientWidth(560);
  SetClientHeight(240);
  lbText = PlaceSmall<TLabel>(this, this, u"lbText", 12, 26, 88, 16);
  lbText->SetCaption(u"Text to display:");
  edtText = PlaceSmall<TEdit>(this, this, u"edtText", 116, 24, 304, 24);
  lbURL = PlaceSmall<TLabel>(this, this, u"lbURL", 12, 66, 88, 16);
  lbURL->SetCaption(u"WebLink / URL:");
  edtURL = PlaceSmall<TEdit>(this, this, u"edtURL", 116, 64, 304, 24);
  btnOK = PlaceSmall<TButton>(this, this, u"btnOK", 456, 8, 75, 25);
  btnOK->SetCaption(u"OK");
  // The buttons of this window have no OnClick. Their ModalResult ends the modal showing and tells
  // the caller which one was pressed, after which the text and address can be read from the edits.
  btnOK->ModalResult = mrOk;
  btnCancel = PlaceSmall<TButton>(this, this, u"btnCancel", 456, 39, 75, 25);
  btnCancel->SetCaption(u"Cancel");
  btnCancel->ModalResult = mrCancel;
  // Cancel makes the Esc key act as this button.
  btnCancel->Cancel = true;
  // Gives the controls a default font of their own in place of one taken from the form.
  for (TControl* c : std::initializer_list<TControl*>{lbText, edtText, lbURL, edtURL, btnOK, btnCancel})
    c->SetFont(TFont{});
  QWidget::setTabOrder(edtText, edtURL);
  QWidget::setTabOrder(edtURL, btnOK);
  QWidget::setTabOrder(btnOK, btnCancel);
}

// ---- TkvCheckBoxListForm ----------------------------------------------------------------------

TkvCheckBoxListForm::TkvCheckBoxListForm(TComponent* aOwner) : TkvBaseInputForm(aOwner) {
  // This class does not override CreateGUI, so the base version is called by name and the controls
  // are added here in the constructor.
  TkvBaseInputForm::CreateGUI();
  SetCaption(u"Please click on items below to select the ones you want");
  SetClientWidth(490);
  SetClientHeight(106);
  btnOK = PlaceSmall<TButton>(this, this, u"btnOK", 350, 13, 120, 40);
  btnOK->SetCaption(u"&OK");
  btnOK->ModalResult = mrOk;
  btnCancel = PlaceSmall<TButton>(this, this, u"btnCancel", 350, 59, 120, 40);
  btnCancel->SetCaption(u"&Cancel");
  btnCancel->ModalResult = mrCancel;
  btnCancel->Cancel = true;
  QWidget::setTabOrder(btnOK, btnCancel);
  // The click is also recorded in OKClicked, because that is what Execute returns instead of the
  // modal result.
  btnOK->OnClick = [this](TObject*) {
    OKClicked = true;
    Close();
  };
  btnCancel->OnClick = [this](TObject*) {
    OKClicked = false;
    Close();
  };
}

// Boxes are laid out 30 pixels apart from 20 down, so the third one is at 20 + 30 * 2 = 80. With a
// window width of 490 a box is 330 wide and ends at 340, clear of the buttons at 350.
void TkvCheckBoxListForm::AddItems(const std::vector<std::u16string>& aStringArray) {
  for (size_t n = 0; n < aStringArray.size(); ++n) {
    TCheckBox* b = PlaceSmall<TCheckBox>(this, this, u"", 10, 20 + 30 * int32_t(n), Width() - 160, 17);
    // GetSelected and SetSelected find a box by this number, not by its place in FBoxes.
    b->Tag = int64_t(n);
    b->SetCaption(aStringArray[n]);
    FBoxes.push_back(b);
  }
  Count += int32_t(aStringArray.size());
  // Count covers all calls since the last Clear: three items give 3 * 30 + 106 = 196 pixels.
  SetClientHeight(Count * 30 + 106);
}

void TkvCheckBoxListForm::AddItems(const TStringList& aList) {
  std::vector<std::u16string> items;
  for (int32_t i = 0; i < aList.Count(); ++i) items.push_back(aList.Strings(i));
  AddItems(items);
}

// Deletes the boxes themselves, so pointers taken earlier from Boxes become invalid. Count goes
// back to 0, and the next AddItems sizes the window for its own items alone.
void TkvCheckBoxListForm::Clear() {
  for (TCheckBox* b : FBoxes) delete b;
  FBoxes.clear();
  Count = 0;
}

bool TkvCheckBoxListForm::Execute() {
  // Reset before showing, so closing the window by other means than its buttons counts as a
  // cancel, even after an earlier OK.
  OKClicked = false;
  ShowModal();
  return OKClicked;
}

// Several AddItems calls can give two boxes the same number; this reports the one added first,
// while SetSelected changes them all.
bool TkvCheckBoxListForm::GetSelected(int32_t Index) const {
  for (TCheckBox* b : FBoxes)
    if (b->Tag == Index) return b->Checked();
  return false;
}

void TkvCheckBoxListForm::SetSelected(int32_t Index, bool Value) {
  for (TCheckBox* b : FBoxes)
    if (b->Tag == Index) b->SetChecked(Value);
}

// ---- TkvHTMLTableDialog -----------------------------------------------------------------------

TkvHTMLTableDialog::TkvHTMLTableDialog(TComponent* aOwner) : TkvBaseInputForm(aOwner) {
  TkvBaseInputForm::CreateGUI();
  imgUlmexLogo->SetVisible(false);
  SetClientWidth(400);
  SetClientHeight(180);
  SetFont(SmallFontOf(11));
  SetCaption(u"HTML Table Settings Form");
  const auto label = [this](const std::u16string& aName, int32_t L, int32_t T, int32_t W, const std::u16string& aText) {
    // Sized to its text (the platform's font may be wider than the design's).
    TLabel* l = PlaceSmall<TLabel>(this, this, aName, L, T, W, 18);
    l->SetCaption(aText);
    return l;
  };
  // The same range of 0 to 100 serves the two counts and the percentage. Zero is allowed, so the
  // caller can receive a table size of 0. The limits are set before the value they apply to.
  const auto spin = [this](const std::u16string& aName, int32_t T, int32_t aValue) {
    TSpinEdit* s = PlaceSmall<TSpinEdit>(this, this, aName, 169, T, 54, 26);
    s->SetMinValue(0);
    s->SetMaxValue(100);
    s->SetValue(aValue);
    return s;
  };
  lblRowCount = label(u"lblRowCount", 14, 22, 75, u"Row Count:");
  spnRowCount = spin(u"spnRowCount", 18, 2);
  lblColCount = label(u"lblColCount", 14, 60, 96, u"Column Count:");
  spnColCount = spin(u"spnColCount", 55, 2);
  lblTableWidthPercent = label(u"lblTableWidthPercent", 14, 95, 137, u"Table Width Percent:");
  spnTableWidth = spin(u"spnTableWidth", 93, 90);
  spnTableWidth->SetFont(TFont{});
  cbIncludeHeader = PlaceSmall<TCheckBox>(this, this, u"cbIncludeHeader", 16, 132, 188, 17);
  cbIncludeHeader->SetCaption(u"Show Table Header Row");
  // The box keeps at least its design width of 188 and grows when the platform's font needs more.
  cbIncludeHeader->SetWidth(std::max(188, cbIncludeHeader->sizeHint().width()));
  btnOK = PlaceSmall<TButton>(this, this, u"btnOK", 262, 16, 120, 40);
  btnOK->SetCaption(u"OK");
  btnCancel = PlaceSmall<TButton>(this, this, u"btnCancel", 262, 64, 120, 40);
  btnCancel->SetCaption(u"Cancel");
  const std::vector<QWidget*> order = {spnRowCount, spnColCount, spnTableWidth, cbIncludeHeader, btnOK, btnCancel};
  for (size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
  btnOK->OnClick = [this](TObject* S) { ButtonClick(S); };
  btnCancel->OnClick = [this](TObject* S) { ButtonClick(S); };
}

void TkvHTMLTableDialog::ButtonClick(TObject* Sender) {
  // The two buttons share this handler and are told apart by caption, so a new caption for
  // btnCancel has to be matched here.
  if (auto* b = dynamic_cast<TButton*>(Sender); b != nullptr && b->Caption() == u"Cancel") UserCancelled = true;
  Close();
}

void TkvHTMLTableDialog::showEvent(QShowEvent* E) {
  TkvBaseInputForm::showEvent(E);
  // Clearing the flag on showing, not on closing, lets the caller still read it after the window
  // has closed and lets the dialog be used again.
  UserCancelled = false;
}

int32_t TkvHTMLTableDialog::TableHeaderCount() const { return cbIncludeHeader->Checked() ? 1 : 0; }
int32_t TkvHTMLTableDialog::TableWidth() const { return spnTableWidth->Value(); }
// With 5 in the row box and 3 in the column box, this returns 3 and TableColCount returns 5. Both
// readers and the code that passes their results on depend on this crossing, so they have to
// change together.
int32_t TkvHTMLTableDialog::TableRowCount() const { return spnColCount->Value(); }
int32_t TkvHTMLTableDialog::TableColCount() const { return spnRowCount->Value(); }
