// The holder, viewer, settings, about, navigator and compare windows (see
// uFrameworkForms.h).
#include "framework/forms/uFrameworkForms.h"

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

#include "framework/forms/uHelpSystem.h"
#include "framework/forms/uTextLists.h"
#include "framework/business/uFrameworkFunctions.h"
#include "framework/controls/uContentViews.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/data/uLiveQuery.h"
#include "framework/data/uSystemDB.h"
#include "framework/forms/uActions.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbstrings.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbqtconvert.h"

// ---- TkvHolderForm ----

void TkvHolderForm::PopOut(TControl* aControl) {
  // The control stays in this window until DoCloseQuery hands it back to the parent it came from.
  SetControl(aControl);
  Show();
}

// Size, parent and alignment are read before the control is moved, because SetParent and alClient
// change them and DoCloseQuery needs the old values. Null leaves the window holding nothing, so
// closing it then moves no control.
void TkvHolderForm::SetControl(TControl* Value) {
  FControl = Value;
  if (Value == nullptr) return;
  OriginalHeight = Value->Height();
  OriginalWidth = Value->Width();
  OriginalParent = Value->Parent();
  OriginalAlign = Value->Align();
  Value->SetParent(this);
  Value->SetAlign(alClient);
}

// Gives the borrowed control back before the base class handles the query, whatever it then
// answers in CanClose. Clearing FControl makes a second query skip the hand-back.
void TkvHolderForm::DoCloseQuery(TObject* Sender, bool& CanClose) {
  if (FControl != nullptr) {
    // The alignment goes back before the size: under alClient the window's layout, not SetWidth
    // and SetHeight, would decide the size.
    FControl->SetAlign(OriginalAlign);
    FControl->SetWidth(OriginalWidth);
    FControl->SetHeight(OriginalHeight);
    FControl->SetParent(OriginalParent);
    FControl = nullptr;
  }
  TkvForm::DoCloseQuery(Sender, CanClose);
}

// ---- TkvTabSheetHolderForm ----

TkvTabSheetHolderForm::TkvTabSheetHolderForm(TComponent* AOwner, const std::u16string& aInputString)
    : TkvForm(AOwner, aInputString), PageControl(new TkvPageControl(this, alClient, pcsNiceColor)) {}

// Takes a sheet over from its page control and notes what DoCloseQuery needs to return it: the
// home control, the index and the place in TabsList. A null sheet is ignored.
void TkvTabSheetHolderForm::Add(TkvTabSheet* aTabSheet, int32_t aPageIndex) {
  if (aTabSheet == nullptr) return;
  // The home must be noted before SetPageControl below, after which PageControl() no longer names
  // it. A home already set is kept, so a sheet passed on from another holder still returns to its
  // first owner.
  if (aTabSheet->OriginalPageControl() == nullptr)
    aTabSheet->SetOriginalPageControl(dynamic_cast<TkvPageControl*>(aTabSheet->PageControl()));
  aTabSheet->SetPageControl(PageControl);
  // Tag carries the index that DoCloseQuery reads back, so nothing else may use the sheet's Tag
  // while it is held here.
  aTabSheet->Tag = aPageIndex;
  PageControl->SetActivePage(aTabSheet);
  TabsList.push_back(aTabSheet);
  std::u16string caption;
  // The window title is rebuilt from the sheets held: with "Orders" and "Items" it reads "Orders
  // Items ", the trailing blank included.
  for (TkvTabSheet* sheet : TabsList) caption += sheet->Caption() + u" ";
  SetCaption(caption);
}

// Left and Top are passed back unchanged, so SetBounds alters the size alone; the placing is left
// to Position.
void TkvTabSheetHolderForm::SetHolderBounds(int32_t aWidth, int32_t aHeight) {
  Position = poScreenCenter;
  SetBounds(Left(), Top(), aWidth, aHeight);
}

// Returns the sheets to their home page controls, then empties the list so that a second close
// query has nothing to move.
void TkvTabSheetHolderForm::DoCloseQuery(TObject* Sender, bool& CanClose) {
  // The last popped out goes back first, so every sheet lands at the index
  // it had when it left.
  for (auto it = TabsList.rbegin(); it != TabsList.rend(); ++it) {
    TkvTabSheet* sheet = *it;
    TkvPageControl* home = sheet->OriginalPageControl();
    // A sheet that came without a page control has nowhere to go and stays where it is.
    if (home == nullptr) continue;
    sheet->SetPageControl(home);
    home->SetActivePage(sheet);
    // The home may have lost pages in the meantime, so the index is held within its range: with 3
    // pages, a Tag of 5 becomes 2 and a Tag of -1 becomes 0. The sheet is moved in first, so it is
    // counted and the upper bound does not drop below 0.
    sheet->SetPageIndex(std::clamp<int32_t>(int32_t(sheet->Tag), 0, home->PageCount() - 1));
  }
  TabsList.clear();
  TkvForm::DoCloseQuery(Sender, CanClose);
}

// ---- TkvDataviewerForm ----

TkvDataviewerForm::TkvDataviewerForm(TComponent* AOwner)
    : TkvForm(AOwner, u"Dataviewer" + FrameworkFunctions()->GetUniqueName()) {
  // MakeDataviewer may give no viewer, or one without a control. The window is built all the same,
  // and the methods below test Dataviewer before they use it.
  Dataviewer = MakeDataviewer(this, IniName);
  if (Dataviewer != nullptr && Dataviewer->Control() != nullptr) {
    Dataviewer->Control()->SetParent(this);
    Dataviewer->Control()->SetAlign(alClient);
  }
  PopupParent = MainForm();
}

TkvDataviewerForm::~TkvDataviewerForm() = default;

// Decides between running a text and showing it. Both words must occur in capitals, in whatever
// place or order: "SELECT a FROM b" counts as a query, while "select a from b" and "SELECT 1" are
// shown as content.
bool TkvDataviewerForm::IsQueryText(const std::u16string& aText) {
  const std::u16string text = u" " + aText;
  return text.find(u"SELECT") != std::u16string::npos && text.find(u"FROM") != std::u16string::npos;
}

// Runs the text as a query or shows it as content, as IsQueryText decides, and opens the window
// without waiting for it to close. Without a viewer the window still opens, after a trace line.
void TkvDataviewerForm::Execute(const std::u16string& aSQLOrContentStr) {
  Screen()->SetCursor(crHourGlass);
  // The destructor puts the cursor back on leaving the method, also when the viewer throws, so the
  // hourglass cannot be left behind.
  struct TCursorBack {
    ~TCursorBack() { Screen()->SetCursor(crDefault); }
  } back;
  if (Dataviewer == nullptr) {
    FrameworkTrace(u"TkvDataviewerForm has no viewer to show its text in.");
  } else if (IsQueryText(aSQLOrContentStr)) {
    Dataviewer->Execute(aSQLOrContentStr);
  } else {
    Dataviewer->SetContent(aSQLOrContentStr);
  }
  Show();
}

// Unlike the one-argument form, this one shows the text as content without testing for a query,
// and returns when the modal window is closed.
void TkvDataviewerForm::Execute(const std::u16string& aTitle, const std::u16string& aContent) {
  SetTitle(aTitle);
  if (Dataviewer != nullptr) Dataviewer->SetContent(aContent);
  ShowModal();
}

// Fills the arguments into the text and passes the result to the one-argument Execute, so the
// query test sees the finished text.
void TkvDataviewerForm::ExecuteFmt(const std::u16string& aSQLOrContentStr, std::initializer_list<Variant> Args) {
  std::u16string text;
  try {
    // The try block covers the formatting alone. An exception from running the query is not
    // reported as an argument mismatch but goes on to the caller.
    text = Format(aSQLOrContentStr, Args);
  } catch (const Exception& E) {
    ShowMessage(u"The text to view does not fit its arguments: " + E.Message());
    return;
  }
  Execute(text);
}

std::u16string TkvDataviewerForm::TableName() const { return Dataviewer != nullptr ? Dataviewer->TableName() : u""; }

// Without a viewer the name is dropped, and TableName() goes on returning an empty string.
void TkvDataviewerForm::SetTableName(const std::u16string& Value) {
  if (Dataviewer != nullptr) Dataviewer->SetTableName(Value);
}

// ---- TkvIniSectionLayout and TkvIniSettingsForm ----

namespace {
// Distance from the top of one key's row to the next, in the rows AddEdit builds itself.
constexpr int32_t kIniRowHeight = 30;
// Left edge of the edit boxes. The labels start at 8 and are 150 - 16 = 134 wide, so they end at
// 142 and leave a gap of 8 before the box.
constexpr int32_t kIniEditLeft = 150;
}  // namespace

namespace {
// Being a local static, the maker is constructed on first use, so it can be set or read during
// start-up regardless of the order in which source files are initialised.
TkvIniSectionContentMaker& IniSectionContentMaker() {
  static TkvIniSectionContentMaker maker;
  return maker;
}
}  // namespace

IkvIniSectionContent::~IkvIniSectionContent() = default;

// The maker is consulted in the layout's constructor, so a change affects layouts built
// afterwards. An empty maker brings back the plain label and edit rows.
void SetIniSectionContentMaker(TkvIniSectionContentMaker Maker) { IniSectionContentMaker() = std::move(Maker); }

TkvIniSectionLayout::TkvIniSectionLayout(TComponent* aOwner, const std::u16string& aIniName)
    : TPanel(aOwner), IniName(aIniName) {
  // The control name is a processed form of the section name. IniName keeps the section as given,
  // and AsIniString writes that one into the heading.
  SetName(FrameworkFunctions()->RemoveSpacesCommasStops(aIniName));
  SetCaption(u"");
  SetBevelOuter(bvNone);
  // Settles for the life of the layout who builds the rows and writes the text: Content if the
  // maker returned one, otherwise the layout itself.
  if (IniSectionContentMaker()) Content = IniSectionContentMaker()(this, aIniName);
}

TkvIniSectionLayout::~TkvIniSectionLayout() = default;

// Adds one key with its value and returns the edit box, so that the caller can attach handlers.
// Both branches record the box in Edits; in the second branch that count also places the next row.
TEdit* TkvIniSectionLayout::AddEdit(const std::u16string& aName, const std::u16string& aValue, int32_t aWidth) {
  if (Content) {
    TEdit* edit = Content->AddEdit(aName, aValue, aWidth);
    Edits.push_back(edit);
    return edit;
  }
  // The number of boxes so far gives the row: the first is placed at 8, the second at 38, the
  // third at 68.
  const int32_t top = 8 + int32_t(Edits.size()) * kIniRowHeight;
  auto* caption = new TLabel(this);
  caption->SetParent(this);
  caption->SetCaption(aName);
  caption->SetBounds(8, top + 4, kIniEditLeft - 16, 20);
  auto* edit = new TEdit(this);
  edit->SetParent(this);
  edit->SetName(FrameworkFunctions()->RemoveSpacesCommasStops(aName));
  edit->SetHint(aName);
  // The width passed in may be small or negative while the page has not been laid out: a page 100
  // wide asks for 100 - 160 = -60 and gets 40. The right anchor stretches the box later.
  edit->SetBounds(kIniEditLeft, top, std::max(aWidth, 40), 24);
  edit->SetAnchors(akLeft | akTop | akRight);
  edit->SetText(aValue);
  Edits.push_back(edit);
  return edit;
}

// Gives the section in INI form with the values as they stand in the boxes. Section "Main" with
// key "Host" set to "a" becomes "[Main]", then "Host=a", each ended by a carriage return and line
// feed.
std::u16string TkvIniSectionLayout::AsIniString() const {
  if (Content) return Content->AsIniString();
  std::u16string text = u"[" + IniName + u"]\r\n";
  // The key as stored (kept in the hint), so a key holding blanks or
  // stops is written back under its own name.
  for (const TEdit* edit : Edits) text += edit->Hint() + u"=" + edit->Text() + u"\r\n";
  return text;
}

TkvIniSettingsForm::TkvIniSettingsForm(TComponent* AOwner, const std::u16string& aInputString)
    : TkvForm(AOwner, aInputString), FIni(std::make_unique<TkvMemIni>()) {
  SetCaption(aInputString);
  MainToolbar->AddButton(u"&Save", 60, [this](TObject* S) { SaveClick(S); }, u"Save the changes and close");
  PageControl = new TkvPageControl(this, alClient, pcsNiceColor);
}

TkvIniSettingsForm::~TkvIniSettingsForm() = default;

// Marks the changes as accepted before closing, since the caller looks at ChangesMade once the
// window is gone. Closing by another way leaves the mark as it was.
void TkvIniSettingsForm::SaveClick(TObject*) {
  ChangesMade = true;
  Close();
}

// Loads an INI text and builds one tab per section with one box per key. The text itself is kept
// for IniString, and the tabs of an earlier text are deleted first, so the method can be called
// again on the same window.
void TkvIniSettingsForm::SetIniString(const std::u16string& Value) {
  FIniText = Value;
  FIni->SetAsString(Value);
  ChangesMade = false;
  while (PageControl->PageCount() > 0) delete PageControl->Pages(0);
  TStringList* sections = FIni->GetSections();
  for (int32_t s = 0; s < sections->Count(); ++s) {
    const std::u16string section = sections->Strings(s);
    auto* layout = new TkvIniSectionLayout(PageControl, section);
    PageControl->AddTab(section, layout, -1, clNone, false);
    TStringList keys;
    FIni->ReadSection(section, &keys);
    for (int32_t k = 0; k < keys.Count(); ++k) {
      const std::u16string key = keys.Strings(k);
      // As wide as the page less 160, anchored right: the box follows the
      // page as the window lays it out.
      TEdit* edit = layout->AddEdit(key, FIni->ReadString(section, key, u""), layout->Width() - 160);
      // The handler warns about a single quotation mark and leaves Key as it is; other characters
      // pass without notice.
      edit->OnKeyPress = [](TObject*, char16_t& Key) {
        if (Key != u'\'') return;
        Beep();
        ShowMessage(u"Please do not use single-quotation in DB Properties");
      };
    }
  }
  // A text without sections gives no tabs, and then there is no page to activate.
  if (PageControl->PageCount() > 0) PageControl->SetActivePageIndex(0);
}

// Without a save the loaded text comes back character for character. After a save it is put
// together from the tabs, in tab order, with an extra carriage return after each section, so its
// spacing can differ from the input even when no value changed.
std::u16string TkvIniSettingsForm::IniString() const {
  if (!ChangesMade) return FIniText;
  std::u16string text;
  for (int32_t i = 0; i < PageControl->PageCount(); ++i) {
    TTabSheet* page = PageControl->Pages(i);
    // The layout is one of the page's child controls, so it is found by its type among them.
    for (int32_t c = 0; c < page->ControlCount(); ++c)
      if (auto* layout = dynamic_cast<TkvIniSectionLayout*>(page->Controls(c))) text += layout->AsIniString() + u"\r";
  }
  return text;
}

// Finds a section's layout through its tab caption, which SetIniString sets to the section name.
// Null means that no such tab exists or that it holds no layout.
TkvIniSectionLayout* TkvIniSettingsForm::Layout(const std::u16string& aSection) const {
  TTabSheet* page = PageControl->PageByCaption(aSection);
  if (page == nullptr) return nullptr;
  for (int32_t c = 0; c < page->ControlCount(); ++c)
    if (auto* layout = dynamic_cast<TkvIniSectionLayout*>(page->Controls(c))) return layout;
  return nullptr;
}

// ---- TkvAboutForm ----

namespace {
std::function<std::u16string()>& AboutProductText() {
  static auto* provider = new std::function<std::u16string()>;  // lives to the end of the process
  return *provider;
}

TFont AboutFont(uint32_t Style = 0) {
  TFont font;
  font.Name = u"Calibri";
  font.Size = 11;
  font.Style = Style;
  return font;
}
}  // namespace

// The provider is stored, not run. Fill calls it whenever the about window is filled, so the text
// can change between two showings.
void SetAboutProductText(std::function<std::u16string()> Provider) { AboutProductText() = std::move(Provider); }

TkvAboutForm::TkvAboutForm(TComponent* AOwner) : TkvForm(AOwner, u"AboutForm") {
  MainToolbar->SetVisible(false);
  SetBorderStyle(bsDialog);
  SetCaption(u"About");
  SetClientWidth(300);
  SetClientHeight(250);
  SetColor(clBtnFace);
  SetFont(AboutFont());
  MainPanel = new TPanel(this);
  MainPanel->SetParent(this);
  MainPanel->SetCaption(u"");
  MainPanel->SetBevelOuter(TPanel::bvLowered);
  MainPanel->SetBounds(8, 8, 281, 141);
  ProgramIcon = new TImage(this);
  ProgramIcon->SetParent(MainPanel);
  ProgramIcon->SetBounds(8, 12, 64, 64);
  ProductName = new TLabel(this);
  ProductName->SetParent(MainPanel);
  ProductName->SetAutoSize(false);
  ProductName->SetWordWrap(true);
  // The width follows the panel: 281 - 96 = 185, so the label runs from 80 to 265 and leaves 16
  // free at the right.
  ProductName->SetBounds(80, 16, MainPanel->Width() - 96, 60);
  Copyright = new TLabel(this);
  Copyright->SetParent(MainPanel);
  Copyright->SetFont(AboutFont(fsBold));
  Copyright->SetAutoSize(false);
  Copyright->SetWordWrap(true);
  Copyright->SetCaption(u"Copyright \u00A9 Ulmex Software");
  Copyright->SetBounds(8, 104, MainPanel->Width() - 16, 30);
  Comments = new TLabel(this);
  Comments->SetParent(this);
  Comments->SetAutoSize(false);
  Comments->SetWordWrap(true);
  Comments->SetBounds(16, 160, 274, 60);
  OKButton = new TButton(this);
  OKButton->SetParent(this);
  OKButton->SetCaption(u"OK");
  OKButton->SetBounds(108, 210, 80, 30);
  OKButton->setDefault(true);
  OKButton->ModalResult = mrOk;
  OKButton->OnClick = [this](TObject*) { Close(); };
}

// The colour is set again after the base call, so whatever colour the loaded settings bring does
// not last in this window.
void TkvAboutForm::LoadSettings() {
  TkvForm::LoadSettings();
  SetColor(clBtnFace);
}

void TkvAboutForm::Fill(const std::u16string& aComments) {
  // The provider is tested before it is called because calling an empty std::function throws. With
  // no provider, or with one that returns nothing, the application title takes its place.
  std::u16string product = AboutProductText() ? AboutProductText()() : std::u16string();
  if (product.empty()) product = Application()->Title();
  ProductName->SetCaption(product);
  Comments->SetCaption(aComments);
}

// The window lives on the stack for the length of the modal run, so it is destroyed on return and
// no caller has to free it.
void TkvAboutForm::ShowAbout(const std::u16string& aComments) {
  TkvAboutForm form(MainForm());
  form.Fill(aComments);
  form.ShowModal();
}

// ---- TkvDiagramNavigatorForm ----

namespace {
// Returns a reference to the pointer, so Execute can fill it and the destroyed handler can clear
// it in place.
TkvDiagramNavigatorForm*& NavigatorInstance() {
  static TkvDiagramNavigatorForm* instance = nullptr;
  return instance;
}
}  // namespace

TkvDiagramNavigatorForm::TkvDiagramNavigatorForm(TComponent* AOwner) : TkvForm(AOwner, u"DiagramNavigator") {
  SetCaption(u"Diagram Navigator");
  DiagramNavigator = new TDiagramNavigator(this);
  DiagramNavigator->SetParent(this);
  DiagramNavigator->SetAlign(alClient);
  pMenu = new TkvPopupMenu(this);
  pMenu->AddItem(u"Refresh View", [this](TObject* S) { RefreshClick(S); }, u"", 48, true);
  SetHeight(200);
  SetWidth(300);
}

// Null before the first Execute, and again once the window has been freed.
TkvDiagramNavigatorForm* TkvDiagramNavigatorForm::Instance() { return NavigatorInstance(); }

// Hands the remembered diagram to the navigator again and refits it. The cast yields null for a
// control that is not a TDiagramView, so the navigator is then given no diagram.
void TkvDiagramNavigatorForm::RefreshClick(TObject*) {
  DiagramNavigator->SetDiagram(dynamic_cast<TDiagramView*>(Diagram));
  DiagramNavigator->Refit();
}

// One window serves all diagrams: later calls point the existing one at the new control, refresh
// it and show it again.
void TkvDiagramNavigatorForm::Execute(TControl* aDiagram) {
  TkvDiagramNavigatorForm*& form = NavigatorInstance();
  if (form == nullptr) {
    // The window lives as long as the main window; it forgets itself when freed.
    form = new TkvDiagramNavigatorForm(MainForm());
    // The handler captures nothing and touches just the static pointer, because the form is
    // already being torn down when the signal arrives. The next Execute then builds a new window.
    QObject::connect(form, &QObject::destroyed, [] { NavigatorInstance() = nullptr; });
  }
  form->Diagram = aDiagram;
  form->RefreshClick(form);
  form->Show();
}

// ---- TkvCompareDatabasesForm ----

namespace {
// Places a label whose owner and parent are the same control. Automatic sizing is switched off
// before the caption and the bounds are set, so the given size holds whatever the length of the
// text.
TLabel* PlacedLabel(TControl* aParent, const char16_t* aName, const std::u16string& aCaption, int32_t aLeft,
                    int32_t aTop, int32_t aWidth, int32_t aHeight) {
  auto* label = new TLabel(aParent);
  label->SetParent(aParent);
  label->SetName(aName);
  label->SetAutoSize(false);
  label->SetCaption(aCaption);
  label->SetBounds(aLeft, aTop, aWidth, aHeight);
  return label;
}

// The buttons have a fixed size of 120 by 50 and are anchored to the right, so they keep their
// distance from the right edge as the window widens.
TButton* PlacedButton(TControl* aParent, const char16_t* aName, const std::u16string& aCaption, int32_t aLeft,
                      int32_t aTop) {
  auto* button = new TButton(aParent);
  button->SetParent(aParent);
  button->SetName(aName);
  button->SetCaption(aCaption);
  button->SetBounds(aLeft, aTop, 120, 50);
  button->SetAnchors(akTop | akRight);
  return button;
}

// Both combos share the left edge and the width and stretch with the window. The text is a
// starting entry and need not be in the list, which is still empty here.
TComboBox* PlacedCombo(TControl* aParent, const char16_t* aName, const std::u16string& aText, int32_t aTop) {
  auto* combo = new TComboBox(aParent);
  combo->SetParent(aParent);
  combo->SetName(aName);
  combo->SetBounds(198, aTop, 229, 26);
  combo->SetAnchors(akLeft | akTop | akRight);
  combo->SetText(aText);
  return combo;
}
}  // namespace

TkvCompareDatabasesForm::TkvCompareDatabasesForm(TComponent* AOwner, const std::u16string& aInputString)
    : TkvForm(AOwner, aInputString) {
  MainToolbar->SetVisible(false);
  SetCaption(u"Create \"ALTER SQL\" to transform Target database to match schema of Source");
  SetWidth(636);
  SetHeight(260);
  lblSourceDB = PlacedLabel(this, u"lblSourceDB", u"Name of Source Database", 15, 26, 158, 18);
  lblTargetDB = PlacedLabel(this, u"lblTargetDB", u"Name of Target Database", 17, 60, 154, 18);
  cbSourceDatabase = PlacedCombo(this, u"cbSourceDatabase", u"DevDB", 23);
  cbTargetDatabase = PlacedCombo(this, u"cbTargetDatabase", u"Data", 61);
  btnCancel = PlacedButton(this, u"btnCancel", u"Cancel", 489, 77);
  btnCancel->OnClick = [this](TObject*) { Close(); };
  btnCreateScript = PlacedButton(this, u"btnCreateScript", u"Create Script", 488, 16);
  btnCreateScript->OnClick = [this](TObject* S) { btnCreateScriptClick(S); };
  // Each call places its second control right after its first, so the three calls in this order
  // chain source, target, Cancel and Create Script.
  setTabOrder(cbSourceDatabase, cbTargetDatabase);
  setTabOrder(cbTargetDatabase, btnCancel);
  setTabOrder(btnCancel, btnCreateScript);
  Panel1 = new TPanel(this);
  Panel1->SetParent(this);
  Panel1->SetName(u"Panel1");
  Panel1->SetCaption(u"");
  Panel1->SetBevelOuter(TPanel::bvNone);
  Panel1->SetBorderWidth(8);
  Panel1->SetColor(0xE7E1C7);
  Panel1->SetHeight(90);
  Panel1->SetAlign(alBottom);
  lblHint = PlacedLabel(Panel1, u"lblHint",
                        u"Use this screen to pick databases to use when creating an \"Alter / Upgrade\" SQL Script.\r"
                        u"Note that both databases must exist prior to running this process.\r"
                        u"The script generated, when run, will transform the second database to match the "
                        u"structure of the first.",
                        15, 8, 604, 73);
  lblHint->SetWordWrap(true);
  lblHint->SetAnchors(akLeft | akTop | akRight | akBottom);
  // The caption is read here, so lblHint must already carry its full text when the hint manager is
  // made.
  HintManager = new TkvHintManager(this, lblHint, lblHint->Caption());
  HintManager->AddHintLink({lblSourceDB, cbSourceDatabase},
                           u"This should display the name of the database that has been upgraded and contains the "
                           u"schema changes you want to make in the target.");
  HintManager->AddHintLink({lblTargetDB, cbTargetDatabase},
                           u"This should display the name of the database that you want to change / upgrade.");
  HintManager->AddHintLink(btnCreateScript,
                           u"Click here to create the \"AlterSQL\". Note that because it is computer generated it "
                           u"will require review by a Developer to correct some issues.");
  HintManager->AddHintLink(btnCancel, u"Click here to exit with no action taken.");
}

// Covers a window that is freed without a close query. The hints are switched off while the
// labels, boxes and buttons they are linked to still exist.
TkvCompareDatabasesForm::~TkvCompareDatabasesForm() {
  if (HintManager != nullptr) HintManager->SetActive(false);
}

// Gives both combos the same list of names, from a comma-separated text.
void TkvCompareDatabasesForm::SetDatabaseNamesCommaText(const std::u16string& Value) {
  FDatabaseNamesCommaText = Value;
  for (TComboBox* combo : {cbSourceDatabase, cbTargetDatabase}) {
    // The entry is saved and put back around the refill, so a typed or preset name survives a
    // change of the list, even when it does not occur in the new one.
    const std::u16string text = combo->Text();
    combo->Items().SetCommaText(Value);
    combo->SetText(text);
  }
}

// The handler runs while the window is still open, so it can read both combos from the form it is
// given. With no handler, or with one that throws, the window stays open.
void TkvCompareDatabasesForm::btnCreateScriptClick(TObject*) {
  if (!OnCreateScript) {
    ShowMessage(u"No \"On Create Script\" event assigned, cannot continue, sorry. ");
    return;
  }
  OnCreateScript(this);
  Close();
}

// Switches the hints on at each showing, to match DoCloseQuery, which switches them off.
void TkvCompareDatabasesForm::DoShow() {
  TkvForm::DoShow();
  HintManager->SetActive(true);
}

void TkvCompareDatabasesForm::DoCloseQuery(TObject* Sender, bool& CanClose) {
  HintManager->SetActive(false);
  TkvForm::DoCloseQuery(Sender, CanClose);
}

// ---- The window service ----

std::u16string TkvFormsWindowService::PickComments(const std::u16string& Caption, const std::u16string& aLinkTable) {
  return PickCommentsWindow(Caption, aLinkTable);
}

int32_t TkvFormsWindowService::PickTypeID(const std::u16string& Caption, const std::u16string& aLinkTable,
                                          const std::u16string& aLinkField) {
  return PickTypeIDWindow(Caption, aLinkTable, aLinkField);
}

// Holds an empty function until one is assigned through the returned reference.
std::function<void(TDataSet*)>& DatasetFilterer() {
  static std::function<void(TDataSet*)> filterer;
  return filterer;
}

// An assigned filterer comes first, then the service that FPrevious points to. With neither, the
// dataset is left as it is.
void TkvFormsWindowService::FilterDataset(TDataSet* aDataset) {
  if (DatasetFilterer())
    DatasetFilterer()(aDataset);
  else if (FPrevious != nullptr)
    FPrevious->FilterDataset(aDataset);
}

// Shows the settings modally and reports whether they were saved. IniText is written after a save
// alone, so on false the caller's text is untouched. Save counts even when no value was edited:
// the result is then true and the text is the rebuilt one.
bool TkvFormsWindowService::EditIniSettings(const std::u16string& Name, std::u16string& IniText) {
  TkvIniSettingsForm form(nullptr, Name);
  form.SetIniString(IniText);
  form.ShowModal();
  if (!form.ChangesMade) return false;
  IniText = form.IniString();
  return true;
}

// Connects these windows to the framework through its help system, the tab sheet holder maker and
// the window service.
void InstallFrameworkForms() {
  InstallHelpSystem();
  // The holder is owned by the page control that asks for it. Its caption starts empty because Add
  // composes it from the sheets.
  SetTabSheetHolderMaker([](TkvPageControl* aOwner) -> IkvTabSheetHolder* {
    auto* form = new TkvTabSheetHolderForm(aOwner, u"PageControlPopOutForm");
    form->SetCaption(u"");
    form->SetBorderIcons(true);
    return form;
  });
  // Each service made stays to the end of the process, since the data
  // layer may still hold one installed before.
  static auto* services = new std::vector<std::unique_ptr<TkvFormsWindowService>>;
  // A repeated call finds its own service in force and stops, which keeps services from piling up
  // on one another. If another service was installed in between, a new one is made and is handed
  // that one.
  if (!services->empty() && WindowService() == services->back().get()) return;
  services->push_back(std::make_unique<TkvFormsWindowService>(WindowService()));
  SetWindowService(services->back().get());
}

// ---- The modeller, work surfaces and utility windows ----

IkvDBModeller::~IkvDBModeller() = default;
IkvWorkSurfaceForm::~IkvWorkSurfaceForm() = default;
IkvDataExporter::~IkvDataExporter() = default;

// Holds the functions through which the other windows are reached. The functions below return null
// while their entry is unset, so callers must be ready for null.
TkvNeighbourWindows& NeighbourWindows() {
  static auto* windows = new TkvNeighbourWindows;  // lives to the end of the process
  return *windows;
}

IkvDBModeller* MakeDBModeller(TComponent* aOwner) {
  return NeighbourWindows().DBModeller ? NeighbourWindows().DBModeller(aOwner) : nullptr;
}

TControl* MakeUIDDashboard(TComponent* aOwner) {
  return NeighbourWindows().UIDDashboard ? NeighbourWindows().UIDDashboard(aOwner) : nullptr;
}

IkvWorkSurfaceForm* MakeWorkSurface(TComponent* aOwner, bool aCalendar) {
  return NeighbourWindows().WorkSurface ? NeighbourWindows().WorkSurface(aOwner, aCalendar) : nullptr;
}

// The stored function is asked anew on each call; nothing is cached here.
IkvDataExporter* DataExporter() { return NeighbourWindows().DataExporter ? NeighbourWindows().DataExporter() : nullptr; }

TForm* MakeUtilityWindow(TComponent* aOwner, TkvUtilityWindow aKind) {
  return NeighbourWindows().UtilityWindow ? NeighbourWindows().UtilityWindow(aOwner, aKind) : nullptr;
}

// ---- The syntax memo window ---------------------------------------------------------------

TkvSyntaxMemoForm::TkvSyntaxMemoForm(TComponent* AOwner, TkvSyntaxType aSyntaxType)
    : TkvForm(AOwner, u"SyntaxEditingForm"), FSyntaxType(aSyntaxType) {
  SyntaxMemo = new TkvSyntaxEdit(this, aSyntaxType);
  SyntaxMemo->SetParent(this);
  SyntaxMemo->SetAlign(alClient);
  // The editor accepts typing from the start; the read-only colour merely shows that nothing has
  // been changed yet.
  SyntaxMemo->SetColor(TColor(SystemSettings()->ReadOnlyColor));
  SyntaxMemo->SetReadOnly(false);
  // A text set by the caller is unchanged (it leaves nothing to undo); the
  // first edit turns the editor white.
  SyntaxMemo->OnChange = [this](TObject*) {
    // The colour test avoids setting white again at each keystroke. Undoing back to the first
    // state does not restore the old colour, since there is no branch for it.
    if (SyntaxMemo->document()->isUndoAvailable() && SyntaxMemo->Color() != clWhite) SyntaxMemo->SetColor(clWhite);
  };
  const int32_t screenHeight = Screen()->Height();
  // An eighth of the screen stays free above and below: at a height of 1080 the window starts at
  // 135 and is 810 high, so it ends at 945.
  SetBounds(Left(), screenHeight / 8, 900, screenHeight * 3 / 4);
}

// The editor goes with the window; its last changes reach no window.
TkvSyntaxMemoForm::~TkvSyntaxMemoForm() { SyntaxMemo->OnChange = nullptr; }

void TkvSyntaxMemoForm::CreateGUI() {
  TkvForm::CreateGUI();
  // The SQL button opens the editor's own popup menu, so it needs both an SQL editor and a menu
  // that exists.
  if (FSyntaxType == stSQL && SyntaxMemo->PopupMenu != nullptr)
    MainToolbar->AddDropButton(u"SQL", 32, SyntaxMemo->PopupMenu, u"");
  MainToolbar->AddButton(u"", 178, [this](TObject*) {
    TFont f = SyntaxMemo->Font();
    f.Size += 1;
    SyntaxMemo->SetFont(f);
  }, u"");
  MainToolbar->AddButton(u"", 179, [this](TObject*) {
    TFont f = SyntaxMemo->Font();
    // Shrinking stops at size 1, so the size does not reach zero or go below it.
    if (f.Size > 1) f.Size -= 1;
    SyntaxMemo->SetFont(f);
  }, u"");
  SearchMenu = new TkvPopupMenu(this);
  // The action list is owned by the form, not by this method, because the search menu goes on
  // using its actions.
  auto* actions = new TkvSystemActionList(this);
  SearchMenu->AddActionItem(actions->SearchFind);
  SearchMenu->AddActionItem(actions->SearchFindNext);
  SearchMenu->AddActionItem(actions->SearchReplace);
  MainToolbar->AddDropButton(u"Find/Replace", 28, SearchMenu, u"Search, find and replace text ... ");
}

// ---- The data-bound syntax memo window ------------------------------------------------------

TkvDBSyntaxMemoForm::TkvDBSyntaxMemoForm(TComponent* AOwner, TkvSyntaxType aSyntaxType)
    : TkvForm(AOwner, u"SyntaxEditingForm") {
  SyntaxMemo = new TkvDBSyntaxEdit(this, aSyntaxType);
  SyntaxMemo->SetParent(this);
  SyntaxMemo->SetAlign(alClient);
  // A change to the text switches Post and Cancel on. CreateGUI, CancelClick and PostClick switch
  // them off again.
  SyntaxMemo->OnChange = [this](TObject*) { SetDataButtons(true); };
  if (aSyntaxType == stSQL) SyntaxMemo->OnDblClick = [this](TObject* S) { SyntaxMemo->ShowSQLModeller(S); };
  const int32_t screenHeight = Screen()->Height();
  SetBounds(Left(), screenHeight / 8, 900, screenHeight * 3 / 4);
}

TkvDBSyntaxMemoForm::~TkvDBSyntaxMemoForm() {
  // The editor is freed after this body has run, so a late change must not call back into a window
  // that is half gone. The button pointers are cleared for the same reason.
  SyntaxMemo->OnChange = nullptr;
  tbPost = tbCancel = nullptr;
}

void TkvDBSyntaxMemoForm::CreateGUI() {
  TkvForm::CreateGUI();
  tbCancel = MainToolbar->AddButton(u"Cancel", 8, [this](TObject* S) { CancelClick(S); }, u"Cancel current changes");
  tbPost = MainToolbar->AddButton(u"Post", 6, [this](TObject* S) { PostClick(S); }, u"Save changes to database");
  if (SyntaxMemo->PopupMenu != nullptr) MainToolbar->AddDropButton(u"SQL", 32, SyntaxMemo->PopupMenu, u"");
  MainToolbar->AddButton(u"", 178, [this](TObject*) {
    TFont f = SyntaxMemo->Font();
    f.Size += 1;
    SyntaxMemo->SetFont(f);
  }, u"");
  MainToolbar->AddButton(u"", 179, [this](TObject*) {
    TFont f = SyntaxMemo->Font();
    if (f.Size > 1) f.Size -= 1;
    SyntaxMemo->SetFont(f);
  }, u"");
  SearchMenu = new TkvPopupMenu(this);
  auto* actions = new TkvSystemActionList(this);
  SearchMenu->AddActionItem(actions->SearchFind);
  SearchMenu->AddActionItem(actions->SearchFindNext);
  SearchMenu->AddActionItem(actions->SearchReplace);
  MainToolbar->AddDropButton(u"Find/Replace", 28, SearchMenu, u"Search, find and replace text ... ");
  // Changes reported while the window was being set up do not count, so it opens with the buttons
  // off and the editor unmodified.
  SetDataButtons(false);
}

// Keeps the two buttons and the editor's modified flag in step. The null tests matter because the
// constructor attaches OnChange before CreateGUI has made the buttons.
void TkvDBSyntaxMemoForm::SetDataButtons(bool aEnabled) {
  if (tbPost != nullptr) tbPost->SetEnabled(aEnabled);
  if (tbCancel != nullptr) tbCancel->SetEnabled(aEnabled);
  SyntaxMemo->SetModified(aEnabled);
}

void TkvDBSyntaxMemoForm::CancelClick(TObject*) {
  SyntaxMemo->undo();
  SetDataButtons(false);
}

void TkvDBSyntaxMemoForm::PostClick(TObject*) {
  // The buttons go off first (also when the post fails); the editor's
  // changed flag only after the post, which writes the text while it is set.
  if (tbPost != nullptr) tbPost->SetEnabled(false);
  if (tbCancel != nullptr) tbCancel->SetEnabled(false);
  TDataSource* source = SyntaxMemo->DataSource();
  TDataSet* d = source != nullptr ? source->DataSet() : nullptr;
  // With no dataset there is nothing to write, so the window returns to its unchanged state and
  // OnAfterPost is not called.
  if (d == nullptr) {
    SetDataButtons(false);
    return;
  }
  // A post needs a record in edit or insert state, so a dataset that is merely browsing is put
  // into edit first.
  if (d->State() != dsEdit && d->State() != dsInsert) d->Edit();
  d->Post();
  SetDataButtons(false);
  // Reached once the post has succeeded. If Post throws, the modified flag stays set and the
  // callback does not run.
  if (OnAfterPost) OnAfterPost(SyntaxMemo->DataField(), SyntaxMemo->Text());
}

// An enabled Post button is the sign of changes not yet written. The question is asked just then,
// and a post that throws keeps the base class from closing the window. Without a dialog service,
// or on a refusal, the window closes without posting.
void TkvDBSyntaxMemoForm::tbCloseClick(TObject* Sender) {
  if (tbPost != nullptr && tbPost->Enabled() && DialogService() != nullptr &&
      DialogService()->SimpleCheck(u"Data has been edited, post changes to the database?", false))
    PostClick(Sender);
  TkvForm::tbCloseClick(Sender);
}

// ---- The memo window ------------------------------------------------------------------------

namespace {
// The shared memo window: set by Global, cleared by the window's own destructor.
TkvMemoForm* gMemoForm = nullptr;
}  // namespace

TkvMemoForm::TkvMemoForm(TComponent* AOwner)
    : TkvForm(AOwner, u"MemoFormSingleton"), FPlainText(std::make_unique<TMemDataSet>(nullptr)) {
  FPlainText->FieldDefs()->Add(u"Text", ftMemo);
  FPlainText->CreateDataSet();
  // Called from the constructor, this runs TkvMemoForm's own CreateGUI. A later call finds Memo
  // already set and does nothing, so the controls are not made twice.
  CreateGUI();
  SettingsLoaded = true;
  // The default width comes before LoadSettings, so it cannot overwrite a width that the settings
  // bring.
  SetWidth(500);
  if (DBConnected && DBObject() != nullptr && DBObject()->Connected()) LoadSettings();
}

TkvMemoForm::~TkvMemoForm() {
  // FPlainText is a member and is freed before the base class frees the editor, so the editor's
  // data source must let go of the dataset first.
  if (Memo != nullptr) Memo->OwnDataSource()->SetDataSet(nullptr);
  // Applies however the window is freed, by ReleaseMemoForm or by its owner. Another instance of
  // the class leaves the shared pointer alone.
  if (gMemoForm == this) gMemoForm = nullptr;
}

// Builds the window on first use, and again after it has been freed.
TkvMemoForm* TkvMemoForm::Global() {
  if (gMemoForm == nullptr) gMemoForm = new TkvMemoForm(MainForm());
  return gMemoForm;
}

// Deleting null does nothing, so the call needs no window to exist; the destructor clears the
// pointer.
void TkvMemoForm::ReleaseMemoForm() { delete gMemoForm; }

void TkvMemoForm::CreateGUI() {
  if (Memo != nullptr) return;
  TkvForm::CreateGUI();
  tbCancel = MainToolbar->AddButton(u"C&ancel", 8, [this](TObject* S) { CancelClick(S); }, u"Cancel current changes");
  tbPost = MainToolbar->AddButton(u"&Post", 6, [this](TObject* S) { PostClick(S); }, u"Save Changes to Database");
  PopupMenu->AddSpacer();
  PopupMenu->AddItem(u"Toggle Live Spelling", [](TObject*) { ShowMessage(u"Sorry, spelling not yet supported"); },
                     u"Switch On/Off the red underline for misspelled words", -1, true);
  PopupMenu->AddItem(u"Add Text From Template", [this](TObject* S) { AddTextFromCommentsClick(S); },
                     u"Click to show a list of your saved template text items for this database, from which you can "
                     u"insert text",
                     -1, true);
  Memo = new TkvDBCLOBEditor(this);
  Memo->SetParent(this);
  Memo->SetAlign(alClient);
  TFont f = Memo->Font();
  // A large font size of zero or less counts as not set and keeps the editor's own size.
  if (SystemSettings()->GUILargeFontSize > 0) f.Size = SystemSettings()->GUILargeFontSize;
  Memo->SetFont(f);
  MainToolbar->AddTextControls(Memo);
  // The editor's own link takes the change into the record (its handler
  // runs first); the window only follows with its buttons.
  QObject::connect(Memo, &QPlainTextEdit::textChanged, Memo, [this] {
    TDataSet* d = Memo->DataSource() != nullptr ? Memo->DataSource()->DataSet() : nullptr;
    // Loading a record also changes the text. A dataset that is not in edit or insert state shows
    // that the change did not come from editing, so the buttons stay as they are.
    if (d == nullptr || (d->State() != dsEdit && d->State() != dsInsert)) return;
    // The buttons are switched at the first change alone. DoShow, CancelClick and PostClick reset
    // fMemoChanged, so the next edit switches them on again.
    if (!fMemoChanged) SetButtons(true);
    fMemoChanged = true;
  });
  SetButtons(false);
}

TField* TkvMemoForm::Field() const { return BoundDataSet() != nullptr ? Memo->Field() : nullptr; }

// Reports the dataset given by the caller. The private FPlainText counts as none, which keeps
// CancelClick and PostClick from treating plain text as a database record.
TDataSet* TkvMemoForm::BoundDataSet() const {
  TDataSet* d = Memo->OwnDataSource()->DataSet();
  return d == FPlainText.get() ? nullptr : d;
}

// The old dataset is released before the field name changes, so the new name is not applied to the
// old dataset. A null dataset simply unbinds the editor.
void TkvMemoForm::Bind(TDataSet* aDataset, const std::u16string& aDataField) {
  TDataSource* source = Memo->OwnDataSource();
  source->SetDataSet(nullptr);
  Memo->SetDataField(aDataField);
  source->SetDataSet(aDataset);
  // The field shown now (also when the dataset was the one shown before).
  Memo->SetDataSource(source);
}

void TkvMemoForm::SetButtons(bool aEnabled) {
  if (tbPost != nullptr) tbPost->SetEnabled(aEnabled);
  if (tbCancel != nullptr) tbCancel->SetEnabled(aEnabled);
}

void TkvMemoForm::DoShow() {
  TkvForm::DoShow();
  fMemoChanged = false;
  Memo->setFocus();
  SetButtons(false);
}

// Shows a field of the caller's dataset without waiting for the window to close. The table name of
// a live query is kept because AddTextFromCommentsClick looks up the linked texts by it.
void TkvMemoForm::ShowMemo(TDataSet* aDataset, const std::u16string& aDataField, bool aReadOnly) {
  if (auto* live = dynamic_cast<TkvLiveQuery*>(aDataset)) TableName = live->TableName();
  Bind(aDataset, aDataField);
  Memo->SetReadOnly(aReadOnly);
  Show();
  tbPost->SetVisible(!aReadOnly);
  tbCancel->SetVisible(!aReadOnly);
  const bool editing = aDataset != nullptr && (aDataset->State() == dsEdit || aDataset->State() == dsInsert);
  // Comes after Show because DoShow switches the buttons off. A record already being edited or
  // inserted thus gets working buttons at once, before the first keystroke.
  SetButtons(editing);
}

// Edits a plain text without a database: shows it modally and then returns what the editor holds.
// Post and Cancel are hidden because there is no record to write.
std::u16string TkvMemoForm::ShowMemo(const std::u16string& aContent, const std::u16string& aCaption) {
  tbPost->SetVisible(false);
  tbCancel->SetVisible(false);
  SetCaption(aCaption);
  AddContent(aContent);
  Memo->SetReadOnly(false);
  ShowModal();
  return Memo->Text();
}

// Puts the text into the one-row memory dataset, so the data-bound editor can show it like a
// field. The editor is unbound while the row is replaced and so does not follow the steps between.
void TkvMemoForm::AddContent(const std::u16string& aContentString) {
  Bind(nullptr, u"");
  FPlainText->EmptyDataSet();
  FPlainText->Append();
  FPlainText->FieldByName(u"Text")->SetAsString(aContentString);
  FPlainText->Post();
  Bind(FPlainText.get(), u"Text");
}

std::u16string TkvMemoForm::MemoContent() const { return Memo->Text(); }

void TkvMemoForm::CancelClick(TObject*) {
  fMemoChanged = false;
  // Cancel is called just for a record in edit or insert state. The reset after it runs in either
  // case.
  if (TDataSet* d = BoundDataSet(); d != nullptr && (d->State() == dsEdit || d->State() == dsInsert)) d->Cancel();
  Memo->DataLink()->Reset();
  SetButtons(false);
}

void TkvMemoForm::PostClick(TObject*) {
  Memo->setFocus();
  // If Post throws, the lines below are skipped: fMemoChanged and the buttons keep their state, so
  // the user can correct the text and post again.
  if (TDataSet* d = BoundDataSet(); d != nullptr && (d->State() == dsEdit || d->State() == dsInsert)) d->Post();
  fMemoChanged = false;
  Application()->SetHint(u"Data Posted to Database");
  SetButtons(false);
}

// Inserts a saved text at the cursor. It needs a table name and at least one text linked to that
// table, and tells the user which of the two is lacking.
void TkvMemoForm::AddTextFromCommentsClick(TObject*) {
  if (TableName.empty()) {
    ShowTimedMessage(u"No Tablename, cannot add from text", 0);
    return;
  }
  if (DBObject()->CommentsCountForTable(TableName) < 1) {
    ShowMessage(u"No text has been linked to this table, please add records to the \"Comments\" data-table linked to "
                u"this data-table first");
    return;
  }
  const std::u16string pick = DBObject()->PickCommentsLinkedToTable(TableName);
  // An empty pick means there is nothing to insert, and a read-only memo must not be changed from
  // code either.
  if (pick.empty() || Memo->isReadOnly()) return;
  // Inserted as typed: the editor puts the record into edit.
  QTextCursor c = Memo->textCursor();
  c.insertText(ToQString(pick));
  // textCursor() returns a copy, so the moved cursor has to be set back for the caret to stand
  // after the inserted text.
  Memo->setTextCursor(c);
}

// The editor is unbound before closing because the shared window can outlive the dataset it was
// showing.
void TkvMemoForm::tbCloseClick(TObject* Sender) {
  Bind(nullptr, u"");
  TkvForm::tbCloseClick(Sender);
}
