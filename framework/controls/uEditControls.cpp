// The framework's syntax editors (see uEditControls.h).
#include "framework/controls/uEditControls.h"

#include <QAbstractSpinBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QPrinter>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "framework/data/uSystemDB.h"
#include "framework/business/uFrameworkFunctions.h"
#include "framework/business/uSQLStatements.h"
#include "framework/controls/uContentViews.h"
#include "framework/controls/uEditControlsLogic.h"
#include "framework/controls/uGUISubClasses.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uLiveQuery.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbshell.h"
#include "platform/core/zqbstrings.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbqtconvert.h"

namespace {

// All four start empty, and each use tests its own before calling, because calling an empty
// std::function throws.
TkvTextSearchDialogMaker gSearchDialogMaker;
TkvConfirmReplaceAsker gConfirmReplaceAsker;
TkvDockedDataGridMaker gDockedGridMaker;
TkvSQLParserViewMaker gParserViewMaker;

// The screen's available area (without its panels) the windows of the
// editors are sized on.
TRect ScreenArea() {
  // Monitor 0 is used whichever screen the editor itself is on.
  const TMonitor m = Screen()->Monitors(0);
  return {m.WorkLeft, m.WorkTop, m.WorkWidth, m.WorkHeight};
}

// A top-level window's frame (title bar included) put at the area's corner:
// placed by its client area, the title bar would sit above the screen.
void PlaceAtAreaCorner(TForm& aForm, const TRect& aArea, int32_t aWidth, int32_t aHeight) {
  // SetBounds gives the size; move must come after it, since for a top-level window it is the call
  // that positions the frame and not the client area.
  aForm.SetBounds(aArea.Left, aArea.Top, aWidth, aHeight);
  aForm.move(aArea.Left, aArea.Top);
}

std::u16string ReplaceEvery(std::u16string S, const std::u16string& From, const std::u16string& To) {
  // The search goes on behind the inserted text, so a To that contains From cannot loop for ever.
  // From must not be empty, because an empty text is found at each position.
  for (size_t at = S.find(From); at != std::u16string::npos; at = S.find(From, at + To.size()))
    S.replace(at, From.size(), To);
  return S;
}

bool IsWordCharacter(char16_t C) {
  // Everything above 0x7F counts as part of a word, so accented letters stay inside it, as does
  // any punctuation outside ASCII.
  return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') || C == u'_' || C > 0x7F;
}

// The word the caret stands in or at the edge of.
std::u16string WordAt(const std::u16string& Text, int32_t Caret) {
  // The caret is clamped to the text, then both ends grow over word characters. In "SELECT Name" a
  // caret at 6 gives "SELECT", and one at 7 or 8 gives "Name"; between two characters that are not
  // part of a word the result is empty.
  size_t from = size_t(std::clamp<int32_t>(Caret, 0, int32_t(Text.size())));
  size_t to = from;
  while (from > 0 && IsWordCharacter(Text[from - 1])) --from;
  while (to < Text.size() && IsWordCharacter(Text[to])) ++to;
  return Text.substr(from, to - from);
}

bool HasExclamation(const std::u16string& S) { return S.find(u'!') != std::u16string::npos; }

// The pieces of a text cut at every "!" as the framework's list cutter
// does (blank pieces too; a CR after a mark goes with it).
std::vector<std::u16string> BangPieces(const std::u16string& aText) {
  std::vector<std::u16string> pieces;
  std::unique_ptr<TStringList> list = FrameworkFunctions()->StringToStringList(aText, u'!');
  for (int32_t i = 0; i < list->Count(); ++i) pieces.push_back(list->Get(i));
  return pieces;
}

// "Show SQL Plan / Optimization" and "Test SQL" of both SQL editors: every
// "!" piece of the text through the editor's own query, which is closed after.
void ShowPlanOfPieces(TkvQuery* Query, const std::u16string& aText) {
  for (const std::u16string& piece : BangPieces(aText)) Query->ShowPlan(piece);
  Query->CloseUnprepare();
}

void TestSQLOfPieces(TkvQuery* Query, const std::u16string& aText) {
  for (const std::u16string& piece : BangPieces(aText)) Query->TestSQL(piece, false);
  Query->CloseUnprepare();
}

}  // namespace

// The leading comma lets the text be appended directly to another comma list, as both callers do
// after the procedure names.
const char16_t kSyntaxFixedFunctionNames[] =
    u",Information,Configuration,Functions,Tables,TableColumns,Views,Procedures,"
    u"Current_Date,Current_Timestamp,[MinDate],[MaxDate],[CurrentUser],[LU,[STR,[BO,[LUTypes,[LUStatus,"
    u"INT,BOOL,%d,%s,%f,%0:d,%1:d,%2:d,%0:s,%1:s,%2:s,[LUSTR";

// Cuts at each comma, trims blanks, tabs and line ends, and drops empty pieces: "A, ,B" gives A
// and B. Callers can therefore join lists with a comma without checking whether one of them is
// empty.
std::vector<std::u16string> CommaListNames(const std::u16string& aList) {
  std::vector<std::u16string> names;
  size_t from = 0;
  // The comparison is <= so that the piece after the last comma is taken as well; for an empty
  // list that is one pass which adds nothing.
  while (from <= aList.size()) {
    size_t comma = aList.find(u',', from);
    if (comma == std::u16string::npos) comma = aList.size();
    std::u16string item = aList.substr(from, comma - from);
    const size_t b = item.find_first_not_of(u" \t\r\n");
    const size_t e = item.find_last_not_of(u" \t\r\n");
    if (b != std::u16string::npos) names.push_back(item.substr(b, e - b + 1));
    from = comma + 1;
  }
  return names;
}

// ---- Installed makers -----------------------------------------------------------------------

IkvTextSearchDialog::~IkvTextSearchDialog() = default;
IkvDockedDataGrid::~IkvDockedDataGrid() = default;
IkvSQLParserView::~IkvSQLParserView() = default;

void SetTextSearchDialogMaker(TkvTextSearchDialogMaker Maker) { gSearchDialogMaker = std::move(Maker); }
std::unique_ptr<IkvTextSearchDialog> MakeTextSearchDialog(TComponent* aOwner, bool aReplace) {
  return gSearchDialogMaker ? gSearchDialogMaker(aOwner, aReplace) : nullptr;
}
void SetConfirmReplaceAsker(TkvConfirmReplaceAsker Asker) { gConfirmReplaceAsker = std::move(Asker); }
void SetDockedDataGridMaker(TkvDockedDataGridMaker Maker) { gDockedGridMaker = std::move(Maker); }
std::unique_ptr<IkvDockedDataGrid> MakeDockedDataGrid(TComponent* aOwner) {
  return gDockedGridMaker ? gDockedGridMaker(aOwner) : nullptr;
}
void SetSQLParserViewMaker(TkvSQLParserViewMaker Maker) { gParserViewMaker = std::move(Maker); }

// ---- Completion -----------------------------------------------------------------------------

TkvSynAutoComplete::TkvSynAutoComplete(TComponent* aOwner) : TComponent(aOwner) {}

// The editor may live longer than this object, so it must stop holding it for notification.
TkvSynAutoComplete::~TkvSynAutoComplete() {
  if (FEditor != nullptr) FEditor->RemoveFreeNotification(this);
}

// Moves the free notification from the old editor to the new one, so that only the current editor
// can clear FEditor. Setting the same editor again does nothing, not even a refresh of its list.
void TkvSynAutoComplete::SetEditor(TSyntaxEditor* aEditor) {
  if (FEditor == aEditor) return;
  if (FEditor != nullptr) FEditor->RemoveFreeNotification(this);
  FEditor = aEditor;
  if (FEditor != nullptr) {
    FEditor->FreeNotification(this);
    FEditor->CompletionShortCut = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Space);
    FEditor->CompletionEndChars = u"(). ";
  }
  Changed();
}

// When the editor dies first, the pointer is cleared here, so neither Changed nor the destructor
// touches it afterwards.
void TkvSynAutoComplete::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FEditor) FEditor = nullptr;
}

// The editor is given FList anew after a change, so a method that alters FList has to end with
// this call.
void TkvSynAutoComplete::Changed() {
  if (FEditor != nullptr) FEditor->CompletionList = FList;
}

void TkvSynAutoComplete::ClearList() {
  FList.clear();
  Changed();
}
// The leading :: in these fill methods picks the free function of the same name; without it the
// call would find the member, which takes no argument, and not compile.
void TkvSynAutoComplete::FillDmlSQL() {
  ::FillDmlSQL(FList);
  Changed();
}
void TkvSynAutoComplete::FillDdlSQL() {
  ::FillDdlSQL(FList);
  Changed();
}
void TkvSynAutoComplete::FillSchemaSQL() {
  ::FillSchemaSQL(FList);
  Changed();
}
void TkvSynAutoComplete::FillPascal() {
  ::FillPascal(FList);
  Changed();
}

// ---- Templates ------------------------------------------------------------------------------

TkvAddTextTemplatesMenu::TkvAddTextTemplatesMenu(TComponent* aOwner) : TComponent(aOwner) {
  // Owned by nobody until a menu takes it; the free notification says
  // when it goes.
  FTemplateMenuItem = new TMenuItem(nullptr);
  FTemplateMenuItem->SetCaption(u"Add From Template");
  FTemplateMenuItem->ImageIndex = 72;
  FTemplateMenuItem->FreeNotification(this);
}

// Covers both ends the item can come to: a menu that took it and has already deleted it leaves a
// null pointer through Notification, and one that no menu ever owned is deleted here.
TkvAddTextTemplatesMenu::~TkvAddTextTemplatesMenu() {
  if (FTemplateMenuItem != nullptr) {
    FTemplateMenuItem->RemoveFreeNotification(this);
    // Still ours unless a menu took it.
    if (FTemplateMenuItem->Owner() == nullptr) {
      // The member is cleared before the delete, so nothing that runs during it can reach the
      // dying item through this object.
      TMenuItem* item = FTemplateMenuItem;
      FTemplateMenuItem = nullptr;
      delete item;
    }
  }
}

void TkvAddTextTemplatesMenu::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FTemplateMenuItem) FTemplateMenuItem = nullptr;
}

// Add and Clear change only the list; the submenu follows at the next RefreshMenu, which
// SetOnTemplateItemClick also triggers.
void TkvAddTextTemplatesMenu::Add(const std::u16string& aString) { List.push_back(aString); }
void TkvAddTextTemplatesMenu::Clear() { List.clear(); }

void TkvAddTextTemplatesMenu::SetOnTemplateItemClick(TTemplateClick Value) {
  FOnTemplateItemClick = std::move(Value);
  RefreshMenu();
}

void TkvAddTextTemplatesMenu::RefreshMenu() {
  if (FTemplateMenuItem == nullptr) return;
  while (FTemplateMenuItem->Count() > 0) delete FTemplateMenuItem->Items(FTemplateMenuItem->Count() - 1);
  for (size_t i = 0; i < List.size(); ++i) {
    auto* item = new TMenuItem(FTemplateMenuItem);
    item->SetCaption(TemplateCaption(List[i]));
    item->Tag = int64_t(i);
    // A copy goes into the handler, so a click still inserts the right text after List has been
    // cleared or refilled.
    const std::u16string text = List[i];
    item->OnClick = [this, text](TObject*) {
      if (FOnTemplateItemClick) FOnTemplateItemClick(text);
    };
    FTemplateMenuItem->Add(item);
  }
}

void TkvAddTextTemplatesMenu::AddDefaultSQLStatements() {
  for (const std::u16string& t : DefaultSQLTemplates()) Add(t);
}
void TkvAddTextTemplatesMenu::AddDefaultHTMLStatements() {
  for (const std::u16string& t : DefaultHTMLTemplates()) Add(t);
}
void TkvAddTextTemplatesMenu::AddDefaultPascalStatements() {
  for (const std::u16string& t : DefaultPascalTemplates()) Add(t);
}

// ---- The base editor ------------------------------------------------------------------------

TkvBaseSyntaxEdit::TkvBaseSyntaxEdit(TComponent* aOwner, TkvSyntaxType aSyntaxType, bool aSetUpSyntax)
    : TSyntaxEditor(aOwner) {
  // An owner that is a control becomes the parent as well; with any other owner the caller has to
  // set the parent.
  if (auto* parent = dynamic_cast<TControl*>(aOwner)) SetParent(parent);
  TSizeConstraints c = Constraints();
  c.MinWidth = 100;
  c.MinHeight = 100;
  SetConstraints(c);
  TFont f = Font();
  f.Name = u"Consolas";
  f.Style = 0;
  SetFont(f);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  SetTabWidth(2);
  SetGutterVisible(true);
  GutterLeftOffset = 0;
  GutterRightOffset = 4;
  SetGutterDigits(4);
  // The menu must exist before MakeSearchActions, which adds its own items to it.
  PopupMenu = new TkvPopupMenu(this);
  PopupMenu->AddItem(u"Print Contents", [this](TObject* s) { PrintContentsClick(s); }, u"", 26, true);
  MakeSearchActions();
  // Hits of a prompted replace come back through this hook, where the user is asked and a derived
  // editor can prepare its record.
  OnReplaceText = [this](const std::u16string& S, const std::u16string& R, int32_t L, int32_t C) {
    return ReplaceTextQuery(S, R, L, C);
  };
  FSyntaxType = aSyntaxType;
  // With aSetUpSyntax false only the type is recorded, and the derived class sets up the
  // highlighter, as TkvDBSyntaxEdit does for SQL, XML and HTML.
  if (aSetUpSyntax) SetSyntaxType(aSyntaxType);
}

// Members are destroyed before the base class destructor runs, so the base editor must let go of
// the highlighter here or it would be left pointing at a freed one.
TkvBaseSyntaxEdit::~TkvBaseSyntaxEdit() {
  SetHighlighter(nullptr);
  if (SynSQL) {
    SynSQL->SetTableNames({});
    SynSQL->SetFunctionNames({});
  }
}

void TkvBaseSyntaxEdit::MakeSearchActions() {
  actList = new TActionList(this);
  // Taken once at construction: an editor made before the image holder is registered gets nullptr
  // here.
  actList->Images = SharedToolbarImages();
  // Builds one search action. A widget short cut fires only for a widget the action was added to,
  // which is why addAction is needed besides the menu entry.
  auto make = [this](const char16_t* aCaption, int32_t aImage, const char16_t* aShortCut, TNotifyEvent aOnExecute) {
    TAction* a = actList->Add(aCaption);
    a->ImageIndex = aImage;
    a->SetShortCut(aShortCut);
    a->OnExecute = std::move(aOnExecute);
    // The short cuts work while the editor has the focus.
    a->Qt()->setShortcutContext(Qt::WidgetShortcut);
    addAction(a->Qt());
    return a;
  };
  actSearch = make(u"&Search / Find", 28, u"Ctrl+F", [this](TObject* s) { FindClick(s); });
  actSearchNext = make(u"Find &Next", 28, u"F3", [this](TObject* s) { SearchNextClick(s); });
  actSearchPrev = make(u"Find &Previous", 28, u"Shift+F3", [this](TObject* s) { SearchPrevClick(s); });
  actSearchReplace = make(u"Find and &Replace", 64, u"Ctrl+R", [this](TObject* s) { ReplaceClick(s); });
  // Repeating a search needs a dialog that has been opened and holds a text. The cast is sound
  // because only the two TAction objects below use this handler.
  auto repeatable = [this](TObject* Sender) {
    static_cast<TAction*>(Sender)->SetEnabled(ActiveDlg != nullptr && !ActiveDlg->SearchText().empty());
  };
  actSearchNext->OnUpdate = repeatable;
  actSearchPrev->OnUpdate = repeatable;
  // Disabled from the start, as no dialog has been opened yet; OnUpdate takes over from there.
  actSearchNext->SetEnabled(false);
  actSearchPrev->SetEnabled(false);
  PopupMenu->AddSpacer();
  for (TAction* a : {actSearch, actSearchNext, actSearchPrev, actSearchReplace}) PopupMenu->AddActionItem(a);
  PopupMenu->AddSpacer();
}

// Can be called again when the syntax changes: the same submenu is refilled, and it joins the
// popup menu only while it has no parent, so it never appears twice. The handler is set last
// because setting it is what rebuilds the items from the new list.
void TkvBaseSyntaxEdit::UseTemplates(void (TkvAddTextTemplatesMenu::*aFill)()) {
  if (TemplatesList == nullptr) TemplatesList = new TkvAddTextTemplatesMenu(this);
  TemplatesList->Clear();
  (TemplatesList->*aFill)();
  if (TemplatesList->TemplateMenuItem() != nullptr && TemplatesList->TemplateMenuItem()->Parent() == nullptr)
    PopupMenu->Items()->Add(TemplatesList->TemplateMenuItem());
  TemplatesList->SetOnTemplateItemClick([this](const std::u16string& t) { InsertTemplate(t); });
}

// Highlighters are made at first use and kept, so switching back to an earlier type reuses the old
// one together with the table and function names it was given.
void TkvBaseSyntaxEdit::SetSyntaxType(TkvSyntaxType Value) {
  FSyntaxType = Value;
  switch (Value) {
    case stSQL:
      if (!SynSQL) SynSQL = std::make_unique<TSyntaxHighlighter>(hkSQL);
      SetHighlighter(SynSQL.get());
      UseTemplates(&TkvAddTextTemplatesMenu::AddDefaultSQLStatements);
      if (AutoComplete == nullptr) AutoComplete = new TkvSynAutoComplete(this);
      AutoComplete->SetEditor(this);
      AutoComplete->ClearList();
      AutoComplete->FillDdlSQL();
      break;
    case stXML:
      if (!SynXML) SynXML = std::make_unique<TSyntaxHighlighter>(hkXML);
      SetHighlighter(SynXML.get());
      SetWordWrap(true);
      break;
    case stHTML:
      // The menu item is added together with the first HTML highlighter, so choosing HTML again
      // does not add a second one.
      if (!SynHTML) {
        SynHTML = std::make_unique<TSyntaxHighlighter>(hkHTML);
        SplitTagsItem = PopupMenu->AddItem(u"Split \"><\" tags", [this](TObject* s) { SplitTagsClick(s); }, u"",
                                           236, true);
      }
      SetHighlighter(SynHTML.get());
      UseTemplates(&TkvAddTextTemplatesMenu::AddDefaultHTMLStatements);
      SetWordWrap(true);
      break;
    case stPascal:
      if (!SynPasSyn) SynPasSyn = std::make_unique<TSyntaxHighlighter>(hkPascal);
      SetHighlighter(SynPasSyn.get());
      UseTemplates(&TkvAddTextTemplatesMenu::AddDefaultPascalStatements);
      if (AutoComplete == nullptr) AutoComplete = new TkvSynAutoComplete(this);
      AutoComplete->SetEditor(this);
      AutoComplete->ClearList();
      AutoComplete->FillPascal();
      break;
  }
}

// Completion is rebuilt from the start: first the statement words, then the names from the schema.
// An editor that never had a completion, such as one used only for XML, just stores the name.
void TkvBaseSyntaxEdit::SetDatabaseName(const std::u16string& Value) {
  FDatabaseName = Value;
  if (AutoComplete != nullptr) {
    AutoComplete->ClearList();
    AutoComplete->FillDdlSQL();
    AutoComplete->FillSchemaSQL();
  }
}

void TkvBaseSyntaxEdit::SetSessionName(const std::u16string& Value) { FSessionName = Value; }

// The captions double as keys: PopupMenuPopup and SaveSQLFromEdit look the items up by them, so a
// caption changed here must be changed there too. "Save As" starts disabled and is enabled by the
// first successful save.
void TkvBaseSyntaxEdit::AddExecuteAndSave() {
  PopupMenu->AddItem(u"Show SQL Parser Form", [this](TObject* s) { ShowParserFormClick(s); }, u"", 30, true);
  PopupMenu->AddSpacer();
  PopupMenu->AddItem(u"Execute SQL Statement(s)", [this](TObject* s) { ExecSQLStatementsClick(s); }, u"", 30, true);
  PopupMenu->AddSpacer();
  PopupMenu->AddItem(u"Load SQL Statement from Disk", [this](TObject* s) { LoadSQLToEdit(s); }, u"", 58, true);
  PopupMenu->AddItem(u"Save SQL Statement to Disk", [this](TObject* s) { SaveSQLFromEdit(s); }, u"", 60, true);
  PopupMenu->AddItem(u"Save As", [this](TObject* s) { SaveSQLFromEdit(s); }, u"", 60, false);
  PopupMenu->AddItem(u"Clear SQL", [this](TObject* s) { ClearSQLClick(s); }, u"", 105, true);
  PopupMenu->OnPopup = [this](TObject* s) { PopupMenuPopup(s); };
}

// Sets the items by the text without its comments, each time the menu opens. It applies only while
// the SQL highlighter is the active one; otherwise the items keep their last state.
void TkvBaseSyntaxEdit::PopupMenuPopup(TObject* /*Sender*/) {
  if (SynSQL == nullptr || Highlighter() != SynSQL.get()) return;
  const std::u16string t = RemoveSQLComments(Text());
  // A caption that is not in the menu is ignored, so the base editor can name the query items that
  // only TkvSyntaxEdit adds.
  auto enable = [this](const char16_t* aCaption, bool aValue) {
    if (TMenuItem* item = PopupMenu->ItemByCaption(aCaption)) item->Enabled = aValue;
  };
  const size_t bang = t.find(u'!');
  // The mark must have at least one character before it: "A!B" enables the item, "!B" does not.
  enable(u"Show SQL Parser Form", bang != std::u16string::npos && bang >= 1);
  enable(u"Clear SQL", t.size() > 5);
  // A query as the engine reads it: any letter case, after blanks, line
  // breaks and comments.
  const bool startsWithSelect = IsQueryStatement(t);
  const char16_t* queryItems[] = {u"Show raw data in Grid", u"Show SQL Plan / Optimization", u"Test SQL"};
  // A single query is served by the grid item, so Execute needs a "!" as well: "SELECT 1" leaves
  // it disabled, "SELECT 1 ! SELECT 2" enables it. Other statements need more than 10 characters
  // and switch the query items off.
  if (startsWithSelect) {
    enable(u"Execute SQL Statement(s)", HasExclamation(t));
    for (const char16_t* c : queryItems) enable(c, true);
  } else {
    enable(u"Execute SQL Statement(s)", t.size() > 10);
    for (const char16_t* c : queryItems) enable(c, false);
  }
}

void TkvBaseSyntaxEdit::contextMenuEvent(QContextMenuEvent* E) {
  DispatchEvent(this, [&] { PopupMenu->Popup(E->globalPos().x(), E->globalPos().y()); });
  // Accepted so that the event does not travel on to the parent widget.
  E->accept();
}

// ---- running

std::u16string TkvBaseSyntaxEdit::ExecSQL(const std::u16string& aSQL) {
  // Cleared first, because callers read LastOutcome after the call and must not find an earlier
  // statement's error when nothing was run.
  LastOutcome = TkvRunOutcome();
  // The assignment both records the message and returns it. Only an empty text, one blank or one
  // carriage return is caught here; anything else goes to RunStatement.
  if (aSQL.empty() || aSQL == u" " || aSQL == u"\r") return LastOutcome.Text = u"No SQL Passed in";
  LastOutcome = RunStatement(aSQL);
  return LastOutcome.Text;
}

// Moves the caret, drops the selection, scrolls to the place and returns the words to append to an
// error message. An offset outside the text is clamped to its start or end.
std::u16string TkvBaseSyntaxEdit::PutCaretAt(int32_t aOffset) {
  const std::u16string text = Text();
  aOffset = std::clamp<int32_t>(aOffset, 0, int32_t(text.size()));
  SetSelStart(aOffset);
  SetSelLength(0);
  ensureCursorVisible();
  int32_t line = 0, column = 0;
  LineColumnOfOffset(text, aOffset, line, column);
  return Format(u" (line %d, column %d of the editor)", {line, column});
}

// The explanation concerns a selection longer than kShortSQLPiece; which text is run is decided by
// the free function, and callers use the same limit to find where that text starts.
std::u16string TkvBaseSyntaxEdit::SQLToRun() {
  const std::u16string selection = SelText();
  if (selection.size() > kShortSQLPiece)
    SQLEditorExplanations().Check(u"TkvBaseSyntaxEdit.SQLToRun",
                                  u"Only part of the text in the SQL Window is highlighted, \rOnly this segment "
                                  u"will be run, the rest will be untouched.");
  return ::SQLToRun(Text(), selection);
}

std::vector<std::u16string> TkvBaseSyntaxEdit::Statements() { return SQLRunStatements(SQLToRun()); }

void TkvBaseSyntaxEdit::ExecSQLStatementsClick(TObject* /*Sender*/) {
  // A second run is refused while a statement is still running.
  if (StatementRunning()) {
    ShowTimedMessage(kRunBusyText);
    return;
  }
  // Text and selection are taken before anything runs, because placing the caret on an error later
  // drops the selection that the start offset depends on.
  const std::u16string text = Text();
  const std::u16string selection = SelText();
  // Where the text run starts in the editor.
  const int32_t base = selection.size() > kShortSQLPiece ? SelStart() : 0;
  const std::u16string sql = ::SQLToRun(text, selection);
  // The locator has to work on the same text that is run, as its offsets count from the start of
  // that text.
  TkvRunPieceLocator locator(sql, HasExclamation(sql));
  bool placed = false;
  ExecSQLStatements(
      text, selection,
      [&](const std::u16string& s) {
        std::u16string outcome = ExecSQL(s);
        // Told about each statement in running order, not only the failing ones, and before an
        // error offset is asked for.
        locator.Locate(s);
        if (LastOutcome.Failed && LastOutcome.ErrorLine > 0) {
          // The offset counts within the text run, so the start of the selection is added: a
          // selection starting at 120 with an error at 15 puts the caret at 135. A negative offset
          // means the place was not found, and no position is named.
          const int32_t at = locator.ErrorOffset(LastOutcome.ErrorLine, LastOutcome.ErrorColumn);
          // The first error gets the caret; each names its place.
          if (at >= 0 && !placed) {
            placed = true;
            outcome += PutCaretAt(base + at);
          } else if (at >= 0) {
            // Later errors only get their position in the message; moving the caret again would
            // take it away from the first one.
            int32_t line = 0, column = 0;
            LineColumnOfOffset(text, base + at, line, column);
            outcome += Format(u" (line %d, column %d of the editor)", {line, column});
          }
        }
        return outcome;
      },
      &GoodToContinueExecSQL);
}

// ---- text in and out

void TkvBaseSyntaxEdit::AddTextToEditor(const std::u16string& aSQLStr) {
  if (aSQLStr.empty()) return;
  const std::u16string old = Text();
  // Only a non-empty editor is asked about; answering no keeps the old text and puts the script
  // after it, two line breaks down.
  if (!old.empty() && SimpleCheck(u"There already is some code in the Editor, replace it?"))
    SetText(aSQLStr);
  else
    SetText(old + u"\r\r" + aSQLStr);
  ShowTimedMessage(u"SQL script added to the SQL Editor window, please view it there");
}

void TkvBaseSyntaxEdit::LoadSQLToEdit(TObject* /*Sender*/) {
  std::u16string name;
  if (!OpenFileDialog(u"", u"SQL files (*.sql)|*.sql|All files (*.*)|*.*", name)) name.clear();
  SaveFileName = name;
  if (name.empty()) return;
  // Opened as binary so that line ends and a byte-order mark reach DecodeText unchanged.
  std::ifstream in(ZQBToUtf8(name), std::ios::binary);
  if (!in) return;
  // Every character kept (UTF-8, a byte-order mark honoured, else one
  // character per byte).
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TTextFileEncoding encoding = tfeUtf8;
  // Goes in through AddTextToEditor, so the user can still choose to keep the present text and
  // have the file's added after it.
  AddTextToEditor(DecodeText(bytes, encoding));
}

// Serves both menu items and Ctrl+S. "Save As" is recognised by the sender's caption; Ctrl+S
// passes the editor itself, which is no menu item, and so counts as a plain save.
void TkvBaseSyntaxEdit::SaveSQLFromEdit(TObject* Sender) {
  auto* item = dynamic_cast<TMenuItem*>(Sender);
  const bool saveAs = item != nullptr && item->Caption() == u"Save As";
  std::u16string name;
  try {
    // The last argument is true only for a plain save with a file name already known.
    if (SaveFileName.empty() || saveAs)
      name = FrameworkFunctions()->SaveTextFile(Text(), u"SQL", SaveFileName, false);
    else
      name = FrameworkFunctions()->SaveTextFile(Text(), u"SQL", SaveFileName, true);
  } catch (const Exception& e) {
    // A failed save leaves the file name and the modified mark as they were, so the text still
    // counts as unsaved.
    ShowMessage(e.Message());
    return;
  }
  if (name.empty()) return;  // cancelled: the text stays unsaved
  // Remembered so that the next plain save goes to the same file without being treated as new.
  SaveFileName = name;
  SetModified(false);
  if (TMenuItem* saveAsItem = PopupMenu->ItemByCaption(u"Save As")) saveAsItem->Enabled = !SaveFileName.empty();
  ShowTimedMessage(u"Done ... file saved");
}

void TkvBaseSyntaxEdit::ClearSQLClick(TObject* /*Sender*/) {
  if (Modified() && !Text().empty() && SimpleCheck(u"Save SQL prior to clearing?")) {
    try {
      FrameworkFunctions()->SaveTextFile(Text(), u".SQL", SaveFileName, false);
    } catch (const Exception& e) {
      ShowMessage(e.Message());
      // Leaves before Clear, so a text whose save failed stays in the editor.
      return;
    }
  }
  Clear();
  SetModified(false);
}

void TkvBaseSyntaxEdit::PrintContentsClick(TObject* /*Sender*/) {
  QPrinter printer(QPrinter::HighResolution);
  if (printer.printerName().isEmpty()) {
    // No printer on this machine: the print goes to a PDF file.
    printer.setOutputFormat(QPrinter::PdfFormat);
    // The name is fixed, so each such print replaces the one before it in the temporary directory.
    printer.setOutputFileName(QDir::temp().filePath(QStringLiteral("SyntaxEditPrint.pdf")));
  }
  PrintTo(printer, Format(u"Printing Code for %s", {Application()->Title()}));
}

void TkvBaseSyntaxEdit::SplitTagsClick(TObject* /*Sender*/) {
  if (!SimpleCheck(u"Reformat HTML adding a line-feed between \">\" and \"<\" tags that currently run together?"))
    return;
  // "<b><i>" becomes "<b>", a line break and "<i>"; tags that already have something between them
  // are not touched.
  SetText(ReplaceEvery(Text(), u"><", u">\r<"));
}

void TkvBaseSyntaxEdit::ShowParserFormClick(TObject* /*Sender*/) {
  if (!SimpleCheck(u"Show form parsing SQL statement into its constituent parts?")) return;
  // The form and its view are made once and shown again at later clicks.
  if (!ParserForm) {
    if (!gParserViewMaker) {
      ShowMessage(u"Failed to create Parser Form");
      return;
    }
    ParserForm = std::make_unique<TForm>(nullptr);
    const TRect screen = ScreenArea();
    // Two thirds of the area's width and 200 less than its height: 1920 x 1040 gives 1280 x 840.
    PlaceAtAreaCorner(*ParserForm, screen, screen.Width * 2 / 3, screen.Height - 200);
    ParserView = gParserViewMaker(ParserForm.get());
    if (!ParserView) {
      // The empty form is dropped again, so ParserForm is set only together with a view and the
      // next click makes a new attempt.
      ParserForm.reset();
      ShowMessage(u"Failed to create Parser Form");
      return;
    }
    ParserView->Control()->SetParent(ParserForm.get());
    ParserView->Control()->SetAlign(alClient);
  }
  // Given on each click, so a form that is already open follows the present text.
  ParserView->SetSQLScript(Text());
  ParserForm->Show();
}

void TkvBaseSyntaxEdit::InsertTemplate(const std::u16string& aTemplate) {
  // The new text and caret are worked out together by the free function from the present caret.
  // The caret is set after SetText because its offset counts in the new text.
  const TkvTemplateInsertion done = ::InsertTemplate(Text(), SelStart(), aTemplate);
  SetText(done.Text);
  SetSelStart(done.Caret);
  SetSelLength(0);
  SetModified(true);
}

// ---- search and replace

void TkvBaseSyntaxEdit::FindClick(TObject* /*Sender*/) { ShowSearchDialog(FindDlg, false); }

void TkvBaseSyntaxEdit::ReplaceClick(TObject* /*Sender*/) { ShowSearchDialog(ReplaceDlg, true); }

// The find or replace dialog, made at its first use, starting from the
// selection when it is on one line, else from the word at the caret.
void TkvBaseSyntaxEdit::ShowSearchDialog(std::unique_ptr<IkvTextSearchDialog>& Dlg, bool aReplace) {
  // Kept in the caller's member, so each of the two dialogs is made once and reused. Without an
  // installed maker the command does nothing.
  if (!Dlg) Dlg = MakeTextSearchDialog(this, aReplace);
  if (!Dlg) return;
  // Borrowed from the member that owns the dialog. It is set before the dialog runs, so Find Next
  // and Find Previous use the dialog opened last.
  ActiveDlg = Dlg.get();
  const std::u16string sel = SelText();
  if (!sel.empty() && sel.find_first_of(u"\r\n") == std::u16string::npos)
    Dlg->SetSearchText(sel);
  else
    Dlg->SetSearchText(WordAt(Text(), SelStart()));
  if (Dlg->Execute() && !Dlg->SearchText().empty()) DoSearchReplace(Dlg.get(), aReplace, Dlg->SearchBackwards());
}

// Repeats the last dialog's text as a plain search, even when that was the replace dialog. The
// direction comes from the command used, not from the dialog's own setting.
void TkvBaseSyntaxEdit::SearchNextClick(TObject* /*Sender*/) {
  if (ActiveDlg != nullptr && !ActiveDlg->SearchText().empty())
    DoSearchReplace(ActiveDlg, false, false);
}

void TkvBaseSyntaxEdit::SearchPrevClick(TObject* /*Sender*/) {
  if (ActiveDlg != nullptr && !ActiveDlg->SearchText().empty())
    DoSearchReplace(ActiveDlg, false, true);
}

void TkvBaseSyntaxEdit::DoSearchReplace(IkvTextSearchDialog* aDialog, bool aReplace, bool aBackwards) {
  TSearchOptions options = 0;
  // A replace covers all hits but prompts for each, so the answers come from ReplaceTextQuery.
  if (aReplace) options |= ssoReplace | ssoReplaceAll | ssoPrompt;
  if (aBackwards) options |= ssoBackwards;
  if (aDialog->CaseSensitive()) options |= ssoMatchCase;
  if (SearchReplace(aDialog->SearchText(), aReplace ? aDialog->ReplaceText() : u"", options) == 0) {
    // The platform search has beeped and collapsed the selection.
    SetSelLength(0);
  }
}

TReplaceAction TkvBaseSyntaxEdit::ReplaceTextQuery(const std::u16string& aSearch, const std::u16string& aReplace,
                                                   int32_t /*aLine*/, int32_t /*aColumn*/) {
  // Replacing a text by itself would change nothing, so the hit is skipped without a question and
  // without touching a bound record.
  if (aSearch == aReplace) return raSkip;
  TReplaceAction answer = raReplace;
  // With no asker installed the answer stays raReplace and each hit is replaced unasked.
  if (gConfirmReplaceAsker) {
    const QPoint topLeft = mapToGlobal(QPoint(0, 0));
    const TRect caret = CaretRect();
    // The asker works in screen coordinates: the editor's rectangle, then the caret's left edge
    // and the top and bottom of its line.
    const TRect editor{topLeft.x(), topLeft.y(), Width(), Height()};
    answer = gConfirmReplaceAsker(this, editor, topLeft.x() + caret.Left, topLeft.y() + caret.Top,
                                  topLeft.y() + caret.Top + LineHeight(), aSearch);
  }
  // Called before the text changes, so the data-aware editor can put its record into edit mode
  // first.
  if (answer == raReplace || answer == raReplaceAll) BeforeReplace();
  return answer;
}

// ---- keys

void TkvBaseSyntaxEdit::keyPressEvent(QKeyEvent* E) {
  const Qt::KeyboardModifiers m = E->modifiers();
  ShouldSave = (m & Qt::ControlModifier) && !(m & Qt::ShiftModifier);
  // Alt is excluded because Windows reports AltGr as Ctrl+Alt, and a character typed that way must
  // reach the editor. A handled Ctrl+S returns here, so the base editor never sees it.
  if (E->key() == Qt::Key_S && ShouldSave && !(m & Qt::AltModifier)) {
    DispatchEvent(this, [this] { SaveSQLFromEdit(this); });
    E->accept();
    return;
  }
  TSyntaxEditor::keyPressEvent(E);
}

// ---- The database-bound editor -----------------------------------------------------------------

// ---- The editors' help items ----

// The help items of the editor's class (or its nearest ancestor with one)
// at the end of its menu, when connected and the HelpItems table exists;
// choosing one opens the help window at the item.
static void AddEditorHelpItems(TControl* aEditor, TkvPopupMenu* aMenu) {
  if (!DBConnected || aMenu == nullptr) return;
  // Owned by the editor, so it stays alive for the click handlers after this function has
  // returned.
  auto* context = new TkvHelpContext(aEditor);
  TkvHelpMenu help;
  context->AddHelp(aEditor, &help);
  // Leaves before the separator is added, so a class without help items gets no stray line at the
  // end of its menu.
  if (help.Items.empty()) return;
  aMenu->AddSpacer();
  for (const auto& entry : help.Items) {
    if (entry->Separator) {
      aMenu->AddSpacer();
      continue;
    }
    // Copied out of the entry because the help menu is a local and goes when this function
    // returns.
    std::function<void()> click = entry->OnClick;
    aMenu->AddItem(entry->Caption, [click](TObject*) { if (click) click(); }, u"", entry->ImageIndex, entry->Enabled);
  }
}

TkvSyntaxEdit::TkvSyntaxEdit(TComponent* aOwner, TkvSyntaxType aSyntaxType)
    : TkvBaseSyntaxEdit(aOwner, aSyntaxType) {
  LocalQ = new TkvQuery(this);
  AddEditorHelpItems(this, PopupMenu);
}

TkvSyntaxEdit::~TkvSyntaxEdit() {
  // The docked grid shows the rows of LocalQ, so it goes before the query is closed.
  DockedGrid.reset();
  if (LocalQ != nullptr) LocalQ->CloseUnprepare();
}

// Adds the query items to the base's own; the last three captions but for their order are the ones
// PopupMenuPopup switches on and off.
void TkvSyntaxEdit::AddExecuteAndSave() {
  TkvBaseSyntaxEdit::AddExecuteAndSave();
  PopupMenu->AddSpacer();
  PopupMenu->AddItem(u"Add script created using SQL Modeller", [this](TObject* s) { ShowSQLModeller(s); }, u"", 32,
                     true);
  PopupMenu->AddItem(u"Test SQL", [this](TObject* s) { TestSQLClick(s); }, u"", 195, true);
  PopupMenu->AddItem(u"Show SQL Plan / Optimization", [this](TObject* s) { ShowPlanClick(s); }, u"", 169, true);
  PopupMenu->AddItem(u"Show raw data in Grid", [this](TObject* s) { ShowDataGridClick(s); }, u"", 36, true);
}

void TkvSyntaxEdit::SetDatabaseName(const std::u16string& Value) {
  TkvBaseSyntaxEdit::SetDatabaseName(Value);
  // Closed before the switch, so the query is not moved to another database with rows still open.
  LocalQ->CloseUnprepare();
  // An empty name keeps the query on the application database.
  if (!Value.empty()) LocalQ->SetDatabaseName(Value);
  if (!DBConnected || Value.empty()) return;
  // LIST joins all the names into one comma text in a single row, so the first field of the first
  // row is the whole answer; with no row the result is empty.
  auto list = [this](const char16_t* aSQL) {
    LocalQ->CloseUnprepare();
    LocalQ->RefreshData(aSQL);
    std::u16string names;
    if (LocalQ->Active() && !LocalQ->Eof() && LocalQ->FieldCount() > 0) names = LocalQ->Fields(0)->AsString();
    LocalQ->CloseUnprepare();
    return names;
  };
  const std::u16string tables = list(u" SELECT LIST(Name) FROM Information.Tables ");
  const std::u16string views = list(u" SELECT LIST(Name) FROM Information.Views ");
  const std::u16string functions = list(u" SELECT LIST(Name) FROM Information.Functions ");
  const std::u16string procedures = list(u" SELECT LIST(Name) FROM Information.Procedures ");
  // Made even while another syntax is shown, so the names are ready when the editor switches to
  // SQL.
  if (!SynSQL) SynSQL = std::make_unique<TSyntaxHighlighter>(hkSQL);
  // Joining with a comma is fine when one list is empty, since CommaListNames drops blank pieces.
  SynSQL->SetTableNames(CommaListNames(tables + u"," + views));
  SynSQL->SetFunctionNames(CommaListNames(functions + u"," + procedures + kSyntaxFixedFunctionNames));
}

void TkvSyntaxEdit::SetSessionName(const std::u16string& Value) {
  TkvBaseSyntaxEdit::SetSessionName(Value);
  LocalQ->CloseUnprepare();
  if (!Value.empty()) LocalQ->SetSessionName(Value);
}

std::u16string TkvSyntaxEdit::ExecSQL(const std::u16string& aSQL) {
  // Queries show their rows in the grid; everything else is run by the base class. Both ways leave
  // their result in LastOutcome, which the run loop reads for the error position.
  if (!IsQueryStatement(aSQL)) return TkvBaseSyntaxEdit::ExecSQL(aSQL);
  LastOutcome = ShowRows(aSQL);
  if (LastOutcome.Failed) return LastOutcome.Text;
  return LastOutcome.Text = u"SQL Executed OK, the rows are shown in the grid";
}

void TkvSyntaxEdit::ShowDataGridClick(TObject* /*Sender*/) {
  if (StatementRunning()) {
    ShowTimedMessage(kRunBusyText);
    return;
  }
  const std::u16string selection = SelText();
  // Taken before the run, while the selection is still there, to turn an error offset in the piece
  // into one in the editor.
  const int32_t base = selection.size() > kShortSQLPiece ? SelStart() : 0;
  const std::u16string sql = SQLToRun();
  LastOutcome = ShowRows(sql);
  if (!LastOutcome.Failed) return;
  std::u16string error = LastOutcome.ErrorMessage;
  // A lost connection is recognised by its message text. It is logged and the user may leave the
  // application; no caret is placed, as the fault is not in the statement.
  if (error.find(u"Error #1100") != std::u16string::npos || error.find(u"Error #1101") != std::u16string::npos ||
      error.find(u"EZQBSocketException") != std::u16string::npos) {
    // A lost connection, as the framework query reports one.
    AddSQLErrorToMessageLog(u"CONNECTION EXCEPTION ... ", error, true, true);
    if (SimpleCheck(u"Connection to database seems to have been lost, Exit Now?", false)) Application()->Terminate();
    return;
  }
  if (LastOutcome.ErrorLine > 0) {
    // The text was run whole as one statement, so the locator is told there are no "!" pieces and
    // is given the same text to locate.
    TkvRunPieceLocator locator(sql, false);
    locator.Locate(sql);
    const int32_t at = locator.ErrorOffset(LastOutcome.ErrorLine, LastOutcome.ErrorColumn);
    if (at >= 0) error += PutCaretAt(base + at);
  }
  AddSQLErrorToMessageLog(sql, error, true, true);
}

TkvRunOutcome TkvSyntaxEdit::ShowRows(const std::u16string& aSQL) {
  // Both grids work on LocalQ itself, so the rows shown before have to be let go before the query
  // runs again.
  CloseQueryAndGrid();
  TkvRunOutcome outcome = OpenQuery(LocalQ, aSQL);
  // A statement that succeeds without opening rows also returns here, with nothing to show.
  if (outcome.Failed || !LocalQ->Active()) return outcome;
  TControl* parent = Parent();
  if (ShowGridInParent && parent != nullptr) {
    if (!DockedGrid) {
      // Made at first use and kept. If no maker is installed this stays null, and the rows go to
      // the grid window below instead.
      DockedGrid = MakeDockedDataGrid(this);
      if (DockedGrid) {
        TControl* grid = DockedGrid->Control();
        grid->SetParent(parent);
        grid->SetAlign(alBottom);
        // A third of the parent but at least 100: a parent 900 high gives 300, one 240 high gives
        // 100 and not 80.
        grid->SetHeight(std::max(100, parent->Height() / 3));
        Splitter = new TkvSplitter(parent, alBottom);
        // Placed above the grid so that it is aligned next to it: for a parent of 900 and a grid
        // of 300 the top is 590.
        Splitter->SetTop(parent->Height() - grid->Height() - 10);
      }
    }
    if (DockedGrid) {
      DockedGrid->SetDataSet(LocalQ);
      DockedGrid->Control()->SetVisible(true);
      FGridShowing = true;
      return outcome;
    }
  }
  if (TkvGridWindowService* service = GridWindowService()) {
    // Set before the window is shown, so that a close reported during the call has the last word.
    FGridShowing = true;
    // The window reads from LocalQ, which therefore stays open until the window reports that it
    // has closed.
    service->ShowGridWindow(u"SyntaxRawDataGrid", aSQL, LocalQ, [this] {
      FGridShowing = false;
      LocalQ->CloseUnprepare();
    });
    return outcome;
  }
  // With nowhere to show the rows the query is closed again; the outcome still says that the
  // statement itself succeeded.
  LocalQ->CloseUnprepare();
  ShowMessage(u"No grid window is available to show the data");
  return outcome;
}

// The docked grid loses its data set before the query closes, so it never looks at a closed one.
void TkvSyntaxEdit::CloseQueryAndGrid() {
  if (FGridShowing && DockedGrid) DockedGrid->SetDataSet(nullptr);
  FGridShowing = false;
  LocalQ->CloseUnprepare();
}

void TkvSyntaxEdit::ShowPlanClick(TObject* /*Sender*/) { ShowPlanOfPieces(LocalQ, Text()); }

void TkvSyntaxEdit::TestSQLClick(TObject* /*Sender*/) { TestSQLOfPieces(LocalQ, Text()); }

void TkvSyntaxEdit::ShowSQLModeller(TObject* /*Sender*/) {
  if (!SimpleCheck(u"Create SQL Script Using Modeller?")) return;
  OldSQL = Text() + u" ";
  const std::u16string script = DBObject()->GetSQLScript();
  // An empty script, for instance when none was made, leaves the editor's text as it was.
  if (!script.empty()) SetText(OldSQL + u"\r\n" + script);
}

// ---- The data-aware editor ---------------------------------------------------------------------

class TkvDBSyntaxEditLink : public TDataLink {
 public:
  explicit TkvDBSyntaxEditLink(TkvDBSyntaxEdit* aEditor) : FEditor(aEditor) {}

 protected:
  void ActiveChanged() override { FEditor->LoadFromField(); }
  void RecordChanged(TField* Field) override {
    // A null field means the whole record changed; a change in another field does not reload the
    // editor.
    if (Field == nullptr || Field == FEditor->Field()) FEditor->LoadFromField();
  }
  void UpdateData() override {
    TField* f = FEditor->Field();
    if (f != nullptr && FEditor->Modified()) {
      // Writing to the field reports a record change straight back; FLoading keeps that from
      // reloading the text and clearing the modified mark while the write is going on.
      FEditor->FLoading = true;
      f->SetAsString(FEditor->Text());
      FEditor->FLoading = false;
    }
  }

 private:
  TkvDBSyntaxEdit* FEditor;
};

TkvDBSyntaxEdit::TkvDBSyntaxEdit(TComponent* aOwner, TkvSyntaxType aSyntaxType)
    : TkvBaseSyntaxEdit(aOwner, aSyntaxType, false), FDataLink(std::make_unique<TkvDBSyntaxEditLink>(this)) {
  LocalQ = new TkvQuery(this);
  TFont f = Font();
  f.Name = u"Courier New";
  SetFont(f);
  // Found by the caption the base constructor gave it; if that caption changes, the item keeps the
  // base's print job.
  if (TMenuItem* print = PopupMenu->ItemByCaption(u"Print Contents")) {
    print->SetCaption(u"Print Code Contents of Memo");
    print->OnClick = [this](TObject* s) { PrintCodeClick(s); };
  }
  switch (aSyntaxType) {
    case stSQL:
      UseSQLHighlighting();
      break;
    case stXML:
      UseXMLHighlighting();
      break;
    case stHTML:
      UseHTMLHighlighting();
      break;
    case stPascal:
      break;
  }
  AddEditorHelpItems(this, PopupMenu);
}

TkvDBSyntaxEdit::~TkvDBSyntaxEdit() {
  // Detached first, so a data set event cannot reach an editor that is partly destroyed. The
  // viewer then goes before the form it sits on.
  FDataLink->SetDataSource(nullptr);
  DataViewer.reset();
  DataviewerForm.reset();
  if (LocalQ != nullptr) LocalQ->CloseUnprepare();
}

TDataSource* TkvDBSyntaxEdit::DataSource() const { return FDataLink->DataSource(); }
// Source and field name can be set in either order, as both reload: until the two lead to a field,
// the editor is empty and read-only.
void TkvDBSyntaxEdit::SetDataSource(TDataSource* Value) {
  FDataLink->SetDataSource(Value);
  LoadFromField();
}
void TkvDBSyntaxEdit::SetDataField(const std::u16string& Value) {
  FDataField = Value;
  LoadFromField();
}

// Looked up anew on each call, so no field pointer is kept across a closing of the data set. The
// result is nullptr without a data set, a name or an open data set.
TField* TkvDBSyntaxEdit::Field() const {
  TDataSet* ds = FDataLink->DataSet();
  if (ds == nullptr || FDataField.empty() || !ds->Active()) return nullptr;
  return ds->FindField(FDataField);
}

void TkvDBSyntaxEdit::LoadFromField() {
  if (FLoading) return;
  TField* f = Field();
  // Keeps the method from entering itself if setting the text leads back to a data event.
  FLoading = true;
  SetText(f != nullptr ? f->AsString() : u"");
  // A text just loaded is not the user's change; without this UpdateData would write it back to
  // the field.
  SetModified(false);
  FLoading = false;
  TDataSet* ds = FDataLink->DataSet();
  SetReadOnly(f == nullptr || ds == nullptr || !ds->CanModify());
}

// True when the record is in edit or insert state on return, false when there is no data set or
// field. An exception from Edit goes on to the caller after FLoading has been reset, as the editor
// would otherwise ignore all later records.
bool TkvDBSyntaxEdit::EditRecord() {
  TDataSet* ds = FDataLink->DataSet();
  if (ds == nullptr || Field() == nullptr) return false;
  if (ds->State() != dsEdit && ds->State() != dsInsert) {
    // The state change reports the record again: the editor's text stays.
    FLoading = true;
    try {
      ds->Edit();
    } catch (...) {
      FLoading = false;
      throw;
    }
    FLoading = false;
  }
  return true;
}

void TkvDBSyntaxEdit::BeforeReplace() { EditRecord(); }

void TkvDBSyntaxEdit::keyPressEvent(QKeyEvent* E) {
  // A key that changes the text first puts the record into edit mode.
  const bool changes = !E->text().isEmpty() || E->key() == Qt::Key_Backspace || E->key() == Qt::Key_Delete ||
                       E->key() == Qt::Key_Return || E->key() == Qt::Key_Enter;
  const bool navigation = E->modifiers() & Qt::ControlModifier;
  // Done before the key is handled, so the record is already in edit mode when the text changes.
  if (changes && !navigation && !ReadOnly()) EditRecord();
  TkvBaseSyntaxEdit::keyPressEvent(E);
  // After the key, because only then is it known whether the text changed. A field that was found
  // implies a source and a data set, so the chain of calls needs no tests.
  if (changes && !navigation && Field() != nullptr && Modified()) FDataLink->DataSource()->DataSet()->Modified();
}

// Qt brings pasted and dropped text in this way and not as key presses, so the record has to be
// put into edit mode here too.
void TkvDBSyntaxEdit::insertFromMimeData(const QMimeData* Source) {
  if (!ReadOnly()) EditRecord();
  TkvBaseSyntaxEdit::insertFromMimeData(Source);
}

void TkvDBSyntaxEdit::UseSQLHighlighting() {
  if (!SynSQL) SynSQL = std::make_unique<TSyntaxHighlighter>(hkSQL);
  SetHighlighter(SynSQL.get());
  if (AutoComplete == nullptr) AutoComplete = new TkvSynAutoComplete(this);
  AutoComplete->SetEditor(this);
  AutoComplete->ClearList();
  AutoComplete->FillDmlSQL();
  UseTemplates(&TkvAddTextTemplatesMenu::AddDefaultSQLStatements);
  PopupMenu->AddItem(u"Test SQL", [this](TObject* s) { TestSQLClick(s); }, u"", 195, true);
  PopupMenu->AddItem(u"Show SQL Plan / Optimization", [this](TObject* s) { ShowPlanClick(s); }, u"", 169, true);
  PopupMenu->AddItem(u"Add script created using SQL Modeller", [this](TObject* s) { ShowSQLModeller(s); }, u"", 32,
                     true);
  PopupMenu->AddSpacer();
  PopupMenu->AddItem(u"Show data in Grid", [this](TObject* s) { ShowDataGridClick(s); }, u"", 36, true);
  PopupMenu->AddItem(u"Show data in Data-viewer", [this](TObject* s) { ShowDataViewerClick(s); }, u"", 154, true);
  // Without a connection the highlighter, completion and menu items above are in place, and only
  // the names are missing.
  if (!DBConnected) return;
  try {
    auto list = [this](const char16_t* aSQL) {
      LocalQ->CloseUnprepare();
      LocalQ->RefreshData(aSQL);
      std::u16string names;
      if (LocalQ->Active() && !LocalQ->Eof() && LocalQ->FieldCount() > 0) names = LocalQ->Fields(0)->AsString();
      LocalQ->CloseUnprepare();
      return names;
    };
    const std::u16string views = list(u" SELECT LIST(Name) FROM Information.Views ");
    SynSQL->SetTableNames(CommaListNames(DBObject()->TableNames() + u"," + views));
    const std::u16string functions = list(u" SELECT LIST(Name) FROM Information.Functions ");
    const std::u16string procedures = list(u" SELECT LIST(Name) FROM Information.Procedures ");
    SynSQL->SetFunctionNames(CommaListNames(functions + u"," + procedures + kSyntaxFixedFunctionNames));
  } catch (const Exception&) {
    // The names only colour the text; the editor works without them.
  }
  // Needed after an exception, which leaves the lambda before its own closing call.
  LocalQ->CloseUnprepare();
}

void TkvDBSyntaxEdit::UseXMLHighlighting() {
  if (!SynXML) SynXML = std::make_unique<TSyntaxHighlighter>(hkXML);
  SetHighlighter(SynXML.get());
  SetWordWrap(true);
}

void TkvDBSyntaxEdit::UseHTMLHighlighting() {
  if (!SynHTML) SynHTML = std::make_unique<TSyntaxHighlighter>(hkHTML);
  SetHighlighter(SynHTML.get());
  SetWordWrap(true);
}

void TkvDBSyntaxEdit::PrintCodeClick(TObject* /*Sender*/) {
  QPrinter printer(QPrinter::HighResolution);
  if (printer.printerName().isEmpty()) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QDir::temp().filePath(QStringLiteral("SyntaxEditPrint.pdf")));
  }
  PrintTo(printer, Format(u"Printing %s for %s", {FDataField, Application()->Title()}));
}

void TkvDBSyntaxEdit::ShowDataGridClick(TObject* /*Sender*/) {
  // The whole text is run; a selection makes no difference here.
  const std::u16string sql = Text();
  LocalQ->CloseUnprepare();
  LocalQ->RefreshData(sql);
  if (!LocalQ->Active()) return;
  if (TkvGridWindowService* service = GridWindowService()) {
    // The window shows LocalQ itself, so the query is closed only when the window reports its end.
    service->ShowGridWindow(u"SyntaxRawDataGrid", sql, LocalQ, [this] { LocalQ->CloseUnprepare(); });
    return;
  }
  LocalQ->CloseUnprepare();
  ShowMessage(u"No grid window is available to show the data");
}

void TkvDBSyntaxEdit::ShowDataViewerClick(TObject* /*Sender*/) {
  if (!DataviewerForm) {
    // Form and viewer stay in locals until both exist; if no viewer can be made the form is freed
    // on return, the members stay empty and a later click tries again.
    auto form = std::make_unique<TForm>(nullptr);
    form->SetName(u"SyntaxDataViewerForm");
    const TRect screen = ScreenArea();
    PlaceAtAreaCorner(*form, screen, screen.Width * 2 / 3, screen.Height * 2 / 3);
    std::unique_ptr<IkvDataviewer> viewer = MakeDataviewer(form.get(), u"SyntaxDataViewerForm");
    if (!viewer) {
      ShowMessage(u"No data viewer is available to show the data");
      return;
    }
    viewer->Control()->SetName(u"SyntaxDataViewer");
    viewer->Control()->SetParent(form.get());
    viewer->Control()->SetAlign(alClient);
    DataviewerForm = std::move(form);
    DataViewer = std::move(viewer);
  }
  // Run on each click, so an open viewer shows the rows of the present text.
  DataViewer->Execute(Text());
  DataviewerForm->Show();
}

void TkvDBSyntaxEdit::ShowPlanClick(TObject* /*Sender*/) { ShowPlanOfPieces(LocalQ, Text()); }

void TkvDBSyntaxEdit::TestSQLClick(TObject* /*Sender*/) { TestSQLOfPieces(LocalQ, Text()); }

void TkvDBSyntaxEdit::ShowSQLModeller(TObject* /*Sender*/) {
  if (!SimpleCheck(u"Create SQL Script Using Modeller?")) return;
  OldSQL = Text() + u" ";
  const std::u16string script = DBObject()->GetSQLScript();
  if (script.empty()) return;
  // Stops when the editor has a data source but no usable field. Without any data source it is a
  // plain editor and takes the script.
  if (!EditRecord() && Field() == nullptr && DataSource() != nullptr) return;
  SetText(OldSQL + u"\r\n" + script);
  // Marks the text as changed so that UpdateData writes the script to the field.
  SetModified(true);
}

std::u16string TkvDBSyntaxEdit::TextAsHTML() const { return ::TextAsHTML(Text()); }

// ---- The record window's data-aware editors -----------------------------------------------

namespace {

TkvEditorDialogs& InstalledEditorDialogs() {
  static TkvEditorDialogs* dialogs = new TkvEditorDialogs;  // lives to the end of the process
  return *dialogs;
}

TkvEditorDialogs& PlatformEditorDialogs() {
  static TkvEditorDialogs* dialogs = [] {
    auto* d = new TkvEditorDialogs;  // lives to the end of the process
    // Offers the date as year, month and day. Cancelling or typing something that is no date
    // returns the date passed in; floor drops a time of day from the answer.
    d->GetDate = [](double aDate) {
      std::u16string text = FromQString(QDateOfDate(aDate).toString(QStringLiteral("yyyy-MM-dd")));
      if (!InputQuery(u"Date", u"Date (yyyy-mm-dd)", text)) return aDate;
      double v = 0;
      return TryEditorDate(text, v) ? std::floor(v) : aDate;
    };
    d->GetFileName = [](const std::u16string& aFilter) {
      std::u16string name;
      return OpenFileDialog(u"Open", aFilter, name) ? name : std::u16string();
    };
    // The platform dialog used here picks one file, so the list holds one name or, when cancelled,
    // none.
    d->GetFileNames = [](const std::u16string& aFilter) {
      std::u16string name;
      std::vector<std::u16string> names;
      if (OpenFileDialog(u"Open", aFilter, name) && !name.empty()) names.push_back(name);
      return names;
    };
    d->GetSaveFileName = [](const std::u16string& aFilter, const std::u16string& aFileName) {
      std::u16string name = aFileName;
      return SaveFileDialog(u"Save", aFilter, u"", name) ? name : std::u16string();
    };
    // Cancelling returns the colour passed in, so a caller can take an equal answer as no change.
    d->GetColour = [](TColor aColour) {
      TColor c = aColour;
      return ColorDialog(c) ? c : aColour;
    };
    d->GetFont = [](const TFont& aFont) {
      TFont f = aFont;
      return FontDialog(f) ? f : aFont;
    };
    return d;
  }();
  return *dialogs;
}

TkvImageEditorOpener& ImageEditorOpener() {
  static TkvImageEditorOpener* opener = new TkvImageEditorOpener;  // lives to the end of the process
  return *opener;
}

void ShowEditorMenu(TPopupMenu* aMenu, QContextMenuEvent* E) {
  // Run before the menu appears, so the states it sets on the items are the ones shown.
  if (aMenu->OnPopup) aMenu->OnPopup(aMenu);
  aMenu->Popup(E->globalPos().x(), E->globalPos().y());
  E->accept();
}

}  // namespace

void SetEditorDialogs(TkvEditorDialogs aDialogs) { InstalledEditorDialogs() = std::move(aDialogs); }

// Merged anew on each call, member by member, so a set installed later takes effect at once and
// may fill in only some of the dialogs. The reference is to one shared object that the next call
// overwrites.
const TkvEditorDialogs& EditorDialogs() {
  static TkvEditorDialogs* merged = new TkvEditorDialogs;  // lives to the end of the process
  const TkvEditorDialogs& i = InstalledEditorDialogs();
  const TkvEditorDialogs& p = PlatformEditorDialogs();
  merged->GetDate = i.GetDate ? i.GetDate : p.GetDate;
  merged->GetFileName = i.GetFileName ? i.GetFileName : p.GetFileName;
  merged->GetFileNames = i.GetFileNames ? i.GetFileNames : p.GetFileNames;
  merged->GetSaveFileName = i.GetSaveFileName ? i.GetSaveFileName : p.GetSaveFileName;
  merged->GetColour = i.GetColour ? i.GetColour : p.GetColour;
  merged->GetFont = i.GetFont ? i.GetFont : p.GetFont;
  return *merged;
}

void SetImageEditorOpener(TkvImageEditorOpener aOpener) { ImageEditorOpener() = std::move(aOpener); }

// True only when the shell accepted the file; an empty name, a missing file or a shell error is
// shown to the user and gives false.
bool OpenFieldFile(const std::u16string& aFileName) {
  if (aFileName.empty() || !QFileInfo::exists(ToQString(aFileName))) {
    ShowMessage(MissingFileMessage(aFileName));
    return false;
  }
  std::u16string error;
  if (!ShellOpen(aFileName, error)) {
    ShowMessage(error);
    return false;
  }
  return true;
}

// ---- TkvFieldEmphasis ----

TkvFieldEmphasis::TkvFieldEmphasis(TControl* aEditor, TDBBinding* aBinding, bool aSwallowSaveErrors)
    : FEditor(aEditor),
      FBinding(aBinding),
      FSwallowSaveErrors(aSwallowSaveErrors),
      FMenu(new TkvPopupMenu(aEditor)),
      FIni(std::make_unique<TkvMemIni>()) {
  FMenu->AddItem(u"Set Font Bold", [this](TObject*) { ToggleBold(); }, u"", 180, true);
  FMenu->AddSpacer();
  FMenu->AddItem(u"Set Emphasis Colour Pink", [this](TObject*) { TogglePink(); }, u"", 148, true);
  FMenu->AddItem(u"Set Emphasis Colour Green", [this](TObject*) { ToggleGreen(); }, u"", 148, true);
}

TkvFieldEmphasis::~TkvFieldEmphasis() = default;

// Takes ownership: the store held before is deleted, and the caller must not delete the new one.
// After nullptr nothing is loaded or saved.
void TkvFieldEmphasis::SetIni(TkvMemIni* aValue) { FIni.reset(aValue); }

// Settings are kept per table and field. Without a TkvLiveQuery behind the binding there is no
// table name, and the empty section makes loading and saving do nothing.
std::u16string TkvFieldEmphasis::Section() const {
  auto* live = dynamic_cast<TkvLiveQuery*>(FBinding->DataLink()->DataSet());
  if (live == nullptr) return {};
  return EmphasisSection(live->TableName(), FBinding->DataField());
}

void TkvFieldEmphasis::SetBackground(TColor aColour) { FEditor->SetColor(aColour); }

void TkvFieldEmphasis::ToggleBold() {
  TFont f = FEditor->Font();
  // Exclusive or flips the bold bit alone, so italic or underline stay as they are.
  f.Style ^= fsBold;
  FEditor->SetFont(f);
  NeedToSave = true;
}

void TkvFieldEmphasis::TogglePink() {
  // An editor still in its default colour counts as white, the same value LoadSettings assumes
  // when nothing is stored.
  const TColor now = FEditor->Color() == clDefault ? kEmphasisWhite : FEditor->Color();
  SetBackground(ToggleEmphasisColour(now, kEmphasisPink));
  NeedToSave = true;
}

void TkvFieldEmphasis::ToggleGreen() {
  const TColor now = FEditor->Color() == clDefault ? kEmphasisWhite : FEditor->Color();
  SetBackground(ToggleEmphasisColour(now, kEmphasisGreen));
  NeedToSave = true;
}

void TkvFieldEmphasis::LoadSettings() {
  const std::u16string section = Section();
  if (section.empty() || FIni == nullptr) return;
  SetBackground(FIni->ReadInteger(section, u"Color", kEmphasisWhite));
  // Bold is only ever added: a stored false leaves the font the editor already has.
  if (FIni->ReadBool(section, u"FontBold", false)) {
    TFont f = FEditor->Font();
    f.Style |= fsBold;
    FEditor->SetFont(f);
  }
}

void TkvFieldEmphasis::SaveSettings() {
  // Nothing is written unless one of the toggles was used, so merely showing an editor creates no
  // entries.
  if (!NeedToSave || FIni == nullptr) return;
  const std::u16string section = Section();
  if (section.empty()) return;
  try {
    const TColor colour = FEditor->Color() == clDefault ? kEmphasisWhite : FEditor->Color();
    FIni->WriteInteger(section, u"Color", colour);
    FIni->WriteBool(section, u"FontBold", (FEditor->Font().Style & fsBold) != 0);
  } catch (...) {
    // The text and calculator editors carry on without saved settings, while the date and spin
    // editors pass the error to their caller.
    if (!FSwallowSaveErrors) throw;
  }
}

// ---- The emphasis family ----

TkvDBTextEdit::TkvDBTextEdit(TComponent* aOwner) : TDBEdit(aOwner), Emphasis(this, this, true) {
  PopupMenu = Emphasis.Menu();
}

TkvDBDateEdit::TkvDBDateEdit(TComponent* aOwner, TDataSource* aDatasource, const std::u16string& aFieldName)
    : TDBDateEdit(aOwner), Emphasis(this, this, false) {
  setFrame(true);
  SetDataSource(aDatasource);
  SetDataField(aFieldName);
}

void TkvDBDateEdit::keyPressEvent(QKeyEvent* E) {
  // Only F2 without modifiers asks for a date, starting from today when the field is empty.
  // Return, Enter and Space are kept from the base editor and open the drop-down instead.
  if (E->key() == Qt::Key_F2 && E->modifiers() == Qt::NoModifier) {
    E->accept();
    DispatchEvent(this, [this] {
      const double chosen = EditorDialogs().GetDate(IsNull() ? DateOfQDate(QDate::currentDate()) : Date());
      SetDateAsUser(chosen);
    });
    return;
  }
  if (E->key() == Qt::Key_Return || E->key() == Qt::Key_Enter || E->key() == Qt::Key_Space) {
    E->accept();
    DispatchEvent(this, [this] { DropDown(); });
    return;
  }
  TDBDateEdit::keyPressEvent(E);
}

void TkvDBDateEdit::contextMenuEvent(QContextMenuEvent* E) { ShowEditorMenu(Emphasis.Menu(), E); }

TkvDBSpinEdit::TkvDBSpinEdit(TComponent* aOwner, TDataSource* aDatasource, const std::u16string& aDataField)
    : TDBSpinEdit(aOwner), Emphasis(this, this, false) {
  SetIncrement(1);
  setFrame(true);
  // The user's font is taken only as far as it is set: an empty name or a size of 0 leaves that
  // part of the default. The settings may not exist at all.
  if (TkvSystemSettings* s = SystemSettings()) {
    TFont f = Font();
    if (!s->GUIFontName.empty()) f.Name = s->GUIFontName;
    if (s->GUIFontSize > 0) f.Size = s->GUIFontSize;
    SetFont(f);
  }
  SetWidth(60);
  SetDataSource(aDatasource);
  SetDataField(aDataField);
}

void TkvDBSpinEdit::contextMenuEvent(QContextMenuEvent* E) { ShowEditorMenu(Emphasis.Menu(), E); }

TkvDBCalculatorEdit::TkvDBCalculatorEdit(TComponent* aOwner) : TDBCalcEdit(aOwner), Emphasis(this, this, true) {
  SetUseThousandSeparator(true);
  SetPrecision(15);
  PopupMenu = Emphasis.Menu();
}

void TkvDBCalculatorEdit::keyPressEvent(QKeyEvent* E) {
  // These keys open the calculator and end here, so the base editor does not act on them.
  if (E->key() == Qt::Key_Return || E->key() == Qt::Key_Enter || E->key() == Qt::Key_Space) {
    E->accept();
    DispatchEvent(this, [this] { DropDown(); });
    return;
  }
  TDBCalcEdit::keyPressEvent(E);
}

// ---- The other editors ----

TkvDBCheckBox::TkvDBCheckBox(TComponent* aOwner) : TDBCheckBox(aOwner) { SetHeight(17); }

TkvDBCheckBox::TkvDBCheckBox(TComponent* aOwner, TDataSource* aDatasource, const std::u16string& aFieldName)
    : TDBCheckBox(aOwner) {
  SetDataField(aFieldName);
  SetDataSource(aDatasource);
  SetHeight(15);
}

namespace {
bool ApplicationShowsHints() {
  TkvSystemSettings* s = SystemSettings();
  // Without system settings hints are shown.
  return s == nullptr || s->ApplicationShowHint;
}
}  // namespace

TkvDBURLCombo::TkvDBURLCombo(TControl* aOwner, TDataSource* aDatasource, const std::u16string& aDataField)
    : TDBHyperlinkEdit(aOwner) {
  SetParent(aOwner);
  SetHint(u"Double click to open link to website");
  SetShowHint(ApplicationShowsHints());
  SetColor(0x00BEFBFC);
  setCursor(Qt::PointingHandCursor);
  SetDataSource(aDatasource);
  SetDataField(aDataField);
}

TkvDBFileNameEdit::TkvDBFileNameEdit(TControl* aOwner, TDataSource* aDatasource, const std::u16string& aFieldName)
    : TDBButtonEdit(aOwner) {
  SetParent(aOwner);
  SetImages(SharedToolbarImages());
  // Without the shared images the buttons say what they do.
  const bool images = Images() != nullptr;
  // AddButton returns the index that OnButtonClick later reports, which is how the handler tells
  // the two buttons apart.
  ShowFileButton = AddButton(images ? u"" : u"View", 34, 48);
  LinkFileButton = AddButton(images ? u"" : u"Pick", 105, 48);
  SetButtonHint(ShowFileButton, u"View the file (F2)");
  SetButtonHint(LinkFileButton, u"Pick a filename (F3)");
  OnButtonClick = [this](TObject*, int32_t aIndex) {
    if (aIndex == ShowFileButton) ShowFile();
    if (aIndex == LinkFileButton) LinkFile();
  };
  SetColor(0x00D6EEF5);
  SetShowHint(ApplicationShowsHints());
  SetHint(u"View the file (F2) or Pick a filename (F3) to paste into this field");
  // Follows the font, so a size of 10 gives a height of 24.
  SetHeight(Font().Size * 2 + 4);
  SetDataSource(aDatasource);
  SetDataField(aFieldName);
}

void TkvDBFileNameEdit::ShowFile() { OpenFieldFile(Text()); }

void TkvDBFileNameEdit::LinkFile() {
  // Tested before the dialog opens, so the user is not asked for a file that could not be entered.
  // A cancelled dialog returns an empty name, and the field keeps its value.
  if (!CanModify()) return;
  const std::u16string name = EditorDialogs().GetFileName(u"");
  if (name.empty()) return;
  SetTextAsUser(name);
}

void TkvDBFileNameEdit::keyReleaseEvent(QKeyEvent* E) {
  TDBButtonEdit::keyReleaseEvent(E);
  if (E->key() == Qt::Key_F2) DispatchEvent(this, [this] { ShowFile(); });
  if (E->key() == Qt::Key_F3) DispatchEvent(this, [this] { LinkFile(); });
}

TkvDBImage::TkvDBImage(TComponent* aOwner) : TDBImageEdit(aOwner) {}

TkvDBImageWithSplitter::TkvDBImageWithSplitter(TControl* aOwner, const std::u16string& aDataField, TAlign aPos,
                                               bool aWithSplitter)
    : TImageEdit(aOwner), PhotoQ(std::make_unique<TkvQuery>(nullptr)) {
  // The image fills a panel of its own, and that panel takes the alignment asked for. The panel
  // belongs to aOwner and not to the image.
  HolderPanel = new TPanel(aOwner);
  HolderPanel->SetParent(aOwner);
  HolderPanel->SetBevelOuter(TPanel::bvNone);
  HolderPanel->SetConstraints({3, 3, 0, 0});
  HolderPanel->SetCaption(u"no image");
  TFont f = HolderPanel->Font();
  f.Size = 10;
  f.Color = 0x00808080;
  HolderPanel->SetFont(f);
  HolderPanel->SetAlign(aPos);
  Stretch = true;
  SetParent(HolderPanel);
  SetAlign(alClient);
  if (aWithSplitter) {
    // A splitter needs a side to sit on, so alNone and alClient get alTop here and the default
    // case below hides it.
    Splitter = new TkvSplitter(aOwner, aPos == alNone || aPos == alClient ? alTop : aPos);
    // The splitter follows the panel on its aligned side.
    switch (aPos) {
      // One pixel beyond the panel's edge puts the splitter after it: a panel at top 0 with height
      // 100 gives 101. For bottom and right it goes one pixel before the panel.
      case alTop: Splitter->SetTop(HolderPanel->Top() + HolderPanel->Height() + 1); break;
      case alBottom: Splitter->SetTop(HolderPanel->Top() - 1); break;
      case alLeft: Splitter->SetLeft(HolderPanel->Left() + HolderPanel->Width() + 1); break;
      case alRight: Splitter->SetLeft(HolderPanel->Left() - 1); break;
      default:
        Splitter->SetVisible(false);
        Splitter->SetTop(Height());
        break;
    }
  }
  DataField = aDataField;
  // Field name and ID are read at the click, so the opener gets the record shown at that moment.
  // Without an opener the click does nothing.
  OnClick = [this](TObject*) {
    if (ImageEditorOpener()) ImageEditorOpener()(DataField, ID, u"Images");
  };
  SetHint(u"Click to view and change image");
}

TkvDBImageWithSplitter::~TkvDBImageWithSplitter() {
  FrameworkTrace(std::u16string(ClassName()) + u" Destructor");
  if (PhotoQ) PhotoQ->CloseUnprepare();
}

void TkvDBImageWithSplitter::Execute(int32_t aID) {
  // Asking for the record already shown runs no query.
  if (aID == ID || !DBConnected) return;
  if (DataField.empty()) {
    ::Beep();
    return;
  }
  // Set before the query, so a picture that failed to load is not read again at each call for the
  // same record.
  ID = aID;
  try {
    PhotoQ->CloseUnprepare();
    PhotoQ->SQL()->SetText(Format(u" SELECT \"%s\" FROM \"Images\" WHERE LinkID = %d ", {DataField, aID}));
    ++QueriesRun;
    PhotoQ->Open();
    // No row for this ID gives no field, which ends the same way as an empty one: no picture.
    TField* f = PhotoQ->Eof() ? nullptr : PhotoQ->Fields(0);
    std::string bytes;
    if (f != nullptr && !f->IsNull()) {
      const Variant v = f->Value();
      // A byte string is taken as it is; any other text is turned into UTF-8 bytes.
      bytes = v.VarType() == varString ? v.AsAnsiString() : ZQBToUtf8(v.AsString());
    }
    PhotoQ->CloseUnprepare();
    // Bytes that do not load as an image are treated like an empty field. The query can be closed
    // before this because the bytes are a copy.
    if (!bytes.empty() && LoadFromBytes(bytes)) {
      HolderPanel->SetCaption(u"");
      HolderPanel->SetVisible(true);
    } else {
      ClearImage();
    }
  } catch (...) {
    // A picture that cannot be read shows nothing.
  }
}

// Hides the holder as well; Execute shows it again once a picture has loaded.
void TkvDBImageWithSplitter::ClearImage() {
  TImageEdit::ClearImage();
  HolderPanel->SetCaption(u"no image");
  HolderPanel->SetVisible(false);
}

TkvColourEdit::TkvColourEdit(TComponent* aOwner) : TDBColorEdit(aOwner) {
  ColourMenu = new TkvPopupMenu(this);
  ColourMenu->AddItem(u"Non-standard colours", [this](TObject* s) { NonStandardColoursClick(s); }, u"", 148, true);
  PopupMenu = ColourMenu;
  SetHint(u"Right click for non-standard colours");
  SetShowHint(ApplicationShowsHints());
}

void TkvColourEdit::NonStandardColoursClick(TObject*) {
  if (ReadOnly()) {
    ShowTimedMessage(u"Data is read-only");
    return;
  }
  const TColor chosen = EditorDialogs().GetColour(ColorValue());
  // An unchanged colour, which is also what the platform dialog returns on cancel, is not written,
  // so the record is not edited for nothing.
  if (chosen != ColorValue()) SetColorAsUser(chosen);
}

// ---- TkvcxConditionalFormat ----

TkvcxConditionalFormat::TkvcxConditionalFormat(TControl* aControl, TColor aEmphasisColor, TColor aNormalColor,
                                               double aHighValue, double aLowValue,
                                               TConditionalFormatType aConditionalFormatType)
    : TComponent(aControl),
      PreviousFontStyle(aControl->Font().Style),
      ConditionalFormatType(aConditionalFormatType),
      HighValue(aHighValue),
      LowValue(aLowValue),
      Control(aControl),
      EmphasisColor(aEmphasisColor),
      NormalColor(aNormalColor) {
  // A date edit is compared as a date, any other control as a number. Only the change handler is
  // set here, so the colours first change when the value does.
  Attach(dynamic_cast<TDateEdit*>(aControl) != nullptr);
}

// The short form always compares as a number, with both limits at 0 and fixed colours. As above,
// the font style at construction is kept as the one to return to.
TkvcxConditionalFormat::TkvcxConditionalFormat(TControl* aControl)
    : TComponent(aControl),
      PreviousFontStyle(aControl->Font().Style),
      ConditionalFormatType(cftBelow),
      HighValue(0),
      LowValue(0),
      Control(aControl),
      EmphasisColor(0x000000FF),
      NormalColor(0x00FFFFFF) {
  Attach(false);
}

// The handlers hold a bare pointer to this rule, so they must be cut off before it goes, in case
// the editor lives on.
TkvcxConditionalFormat::~TkvcxConditionalFormat() {
  for (const QMetaObject::Connection& c : FConnections) QObject::disconnect(c);
  // An editor that is going frees its rules with nothing left to detach.
  if (FDate != nullptr && !(Control != nullptr && Control->HasState(csDestroying))) FDate->OnValueChanged = nullptr;
}

void TkvcxConditionalFormat::Attach(bool aAsDate) {
  // The handler is copied into whichever event the control offers: the date edit's own value
  // event, the line edit's text change, or that of the line edit inside a spin box. A control of
  // another kind gets none and is never re-evaluated by itself.
  auto handler = [this, aAsDate] {
    if (aAsDate)
      ExecuteDate(this);
    else
      ExecuteFloat(this);
  };
  if (auto* date = dynamic_cast<TDateEdit*>(Control)) {
    FDate = date;
    date->OnValueChanged = [handler](TObject*) { handler(); };
  } else if (auto* edit = dynamic_cast<QLineEdit*>(Control->Widget())) {
    FConnections.push_back(QObject::connect(edit, &QLineEdit::textChanged, edit, [handler](const QString&) { handler(); }));
  } else if (auto* spin = dynamic_cast<QAbstractSpinBox*>(Control->Widget())) {
    FConnections.push_back(
        QObject::connect(spin->findChild<QLineEdit*>(), &QLineEdit::textChanged, spin, [handler](const QString&) { handler(); }));
  }
}

// Reads the text by the same kinds and in the same order as Attach; any other control gives an
// empty text.
std::u16string TkvcxConditionalFormat::ControlText() const {
  if (FDate != nullptr) return FDate->Text();
  if (auto* edit = dynamic_cast<QLineEdit*>(Control->Widget())) return FromQString(edit->text());
  if (auto* spin = dynamic_cast<QAbstractSpinBox*>(Control->Widget())) return FromQString(spin->text());
  return {};
}

// Sets colour and font on each run, in both cases, so a value that returns to normal loses its
// emphasis again.
void TkvcxConditionalFormat::Evaluate(bool aAsDate) {
  bool emphasised = false;
  try {
    emphasised = ConditionalTextEmphasis(ConditionalFormatType, ControlText(), aAsDate, LowValue, HighValue);
  } catch (...) {
    // A text that cannot be judged, such as a half-typed number that raises an exception, counts
    // as normal.
    emphasised = false;
  }
  TFont f = Control->Font();
  if (emphasised) {
    Control->SetColor(EmphasisColor);
    // Replaces the whole style by bold; the other branch brings back the style from construction,
    // not the one in force just before.
    f.Style = fsBold;
  } else {
    Control->SetColor(NormalColor);
    f.Style = PreviousFontStyle;
  }
  Control->SetFont(f);
}

// Neither method uses its sender, so both can also be called directly to apply the rule without
// waiting for a change.
void TkvcxConditionalFormat::ExecuteFloat(TObject*) { Evaluate(false); }

void TkvcxConditionalFormat::ExecuteDate(TObject*) { Evaluate(true); }
