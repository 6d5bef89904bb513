// The database modeller (see uZQBModelling.h).
#include "framework/modeller/uZQBModelling.h"

#include <QCursor>
#include <QDate>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

#include "framework/business/uEntities.h"
#include "framework/business/uFrameworkFunctions.h"
#include "framework/business/uSQLStatements.h"
#include "framework/data/uBusinessObjectsQ.h"
#include "framework/data/uDBTester.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uSystemDB.h"
#include "framework/forms/uGlobalDialogs.h"
#include "framework/forms/uEngineLogOnForm.h"
#include "framework/forms/uFrameworkDialogs.h"
#include "framework/forms/uTextLists.h"
#include "framework/layouts/uGridForms.h"
#include "framework/modeller/uWorkSurfaces.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbpagecontrol.h"

namespace {

// Settings section in which a table block keeps its place, under its name followed by "Top" and
// "Left", so a table Orders uses OrdersTop and OrdersLeft. Load and Save of the table block must
// build the same keys. The functions and procedures blocks use SettingsSection() instead.
constexpr char16_t kSection[] = u"SystemModeller";

// The switch has no default, so a compiler that checks enum switches can point out a style added
// later. Solid, and a value outside the listed ones, leaves the switch and gets the solid pen
// below it.
TPenStyle PenStyleOf(kvmodel::TLinePenStyle aStyle) {
  switch (aStyle) {
    case kvmodel::TLinePenStyle::Dash: return TPenStyle::psDash;
    case kvmodel::TLinePenStyle::Dot: return TPenStyle::psDot;
    case kvmodel::TLinePenStyle::DashDot: return TPenStyle::psDashDot;
    case kvmodel::TLinePenStyle::Solid: break;
  }
  return TPenStyle::psSolid;
}
TDiagramPen PenOf(const kvmodel::TLinePen& aPen) { return {PenStyleOf(aPen.Style), aPen.Width, aPen.Color}; }

// Counts lines for sizing a text block, taking CR, LF and the pair CR LF as one break each,
// because the texts come from the catalogue and from this code with different endings. An empty
// text is 1 line, "a\r\nb\rc" is 3, and a break at the end counts one more line, so "a\r\n" is 2.
int32_t LineCountOf(const std::u16string& aText) {
  int32_t n = 1;
  for (size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] == u'\r') {
      ++n;
      // Steps over the LF of a CR LF pair. Without it the pair would count twice and each Windows
      // line end would add a blank line to the block's height.
      if (i + 1 < aText.size() && aText[i + 1] == u'\n') ++i;
    } else if (aText[i] == u'\n') {
      ++n;
    }
  }
  return n;
}

// The rows of the query as texts (it is closed and unprepared after).
std::vector<std::vector<std::u16string>> RowsOf(TkvQuery* q) {
  // The rows are copied out as text so that the caller can go on while the query is free again.
  // The loops in Load depend on this: they use one query for step after step and build blocks
  // inside the loop.
  std::vector<std::vector<std::u16string>> rows;
  // A query that did not open gives an empty list, just like one that found nothing, so callers
  // cannot tell the two apart from the result.
  if (q->Active()) {
    q->First();
    while (!q->Eof()) {
      std::vector<std::u16string> row;
      for (int32_t i = 0; i < q->FieldCount(); ++i) row.push_back(q->Fields(i)->AsString());
      rows.push_back(std::move(row));
      q->Next();
    }
  }
  // Done on the inactive path too, so the next statement set on this query meets a closed and
  // unprepared one whatever happened here.
  q->CloseUnprepare();
  return rows;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again and the loop ends. aFrom must not be empty: an empty text is found at each
// position and the loop would not end.
std::u16string ReplaceAll(std::u16string aText, const std::u16string& aFrom, const std::u16string& aTo) {
  for (size_t at = aText.find(aFrom); at != std::u16string::npos; at = aText.find(aFrom, at + aTo.size()))
    aText.replace(at, aFrom.size(), aTo);
  return aText;
}

// Raises a to z only, by the distance of 32 between the two ASCII cases; accented and other
// letters stay as they are. Load compares the result with the engine's UPPER() when it looks for a
// table's views and indexes.
std::u16string UpperCase(std::u16string aText) {
  for (char16_t& c : aText)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return aText;
}

// Falls back to 1280 when there is no primary screen, so the grid windows sized from it as
// fractions still get a usable width.
int32_t ScreenWidth() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s != nullptr ? s->geometry().width() : 1280;
}
// Counterpart of ScreenWidth for the height, with 1024 as the fallback.
int32_t ScreenHeight() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s != nullptr ? s->geometry().height() : 1024;
}

}  // namespace

// ---- TkvBaseDatabaseBlock ----

TkvBaseDatabaseBlock::TkvBaseDatabaseBlock(TComponent* aOwner, const std::u16string& aDatabaseName)
    : TUMLClassBlock(aOwner), FDatabaseName(aDatabaseName) {
  // Link points are added by the load code, which keeps the index AddLinkPoint returns and ties
  // lines to it, so the block starts with an empty list.
  ClearLinkPoints();
  SetShowOperations(false);
  SetTransparency(10);
  SetSelColor(TColor(8036607));
  // The shadow is defined here but hidden. SetModified later switches only its visibility, which
  // makes the shadow the on-screen mark of a block with unsaved changes.
  SetShadow({false, TColor(255), 6, 6, 50});
}

// Made on first use and owned by the block, then used again for each step of a load. A step has to
// finish with the query, by RowsOf or CloseUnprepare, before the next one sets its own SQL.
TkvSensitiveQuery* TkvBaseDatabaseBlock::Query() {
  if (LocalQ == nullptr) LocalQ = new TkvSensitiveQuery(this);
  return LocalQ;
}

// The menu is built at the first request and kept after that, so a large model does not pay for a
// menu per block while loading. Code that touches PopupMenu directly has to allow for null until
// then.
TkvPopupMenu* TkvBaseDatabaseBlock::Menu() {
  if (PopupMenu == nullptr) CreatePopupMenu();
  return PopupMenu;
}

void TkvBaseDatabaseBlock::CreatePopupMenu() {
  PopupMenu = new TkvPopupMenu(this);
  // The state of the items is worked out each time the menu opens, because Modified() changes long
  // after the menu was built.
  PopupMenu->OnPopup = [this](TObject* S) { PopupMenuPopup(S); };
  PopupMenu->AddItem(u"Save Changes", [this](TObject* S) { SaveChangesClick(S); }, u"", 30, false);
  PopupMenu->AddSpacer();
}

void TkvBaseDatabaseBlock::PopupMenuPopup(TObject*) {
  if (PopupMenu == nullptr) return;
  if (TMenuItem* item = PopupMenu->ItemByCaption(u"Save Changes")) item->Enabled = Modified();
}

// Save fills SavingMessage while it works, so the message can be shown only after it. The message
// tells which linked texts went to the script window and what the block itself stored.
void TkvBaseDatabaseBlock::SaveChangesClick(TObject*) {
  ShowTimedMessage(u"Saving");
  if (Modified()) {
    Save();
    SetModified(false);
  }
  if (!SavingMessage.empty()) ShowMessage(SavingMessage);
}

void TkvBaseDatabaseBlock::AfterPost(const std::u16string&, const std::u16string&) { SetModified(true); }

void TkvBaseDatabaseBlock::Load() {}

// The order matters: AddLinkedSQLToScript does nothing on an unmodified block, so the flag may be
// cleared only after it. The blocks derived from this one call this method first and then store
// their own data and message.
void TkvBaseDatabaseBlock::Save() {
  SavingMessage.clear();
  AddLinkedSQLToScript();
  SetModified(false);
}

void TkvBaseDatabaseBlock::Clear() { ClearAttributes(); }

// The one place where the modified state changes, so that the flag, the shadow, the menu item and
// the title stay in step. The menu may not exist yet; in that case its opening handler sets the
// item later.
void TkvBaseDatabaseBlock::SetModified(bool Value) {
  // Shadow() is read, changed and set back as a whole, which keeps the colour and offsets given in
  // the constructor.
  TBlockShadow s = Shadow();
  s.Visible = Value;
  SetShadow(s);
  FModified = Value;
  if (PopupMenu != nullptr)
    if (TMenuItem* item = PopupMenu->ItemByCaption(u"Save Changes")) item->Enabled = Value;
  ShowTitle();
}

// Climbs the chain of owners to the modeller window that the block was made for. The result is
// null when no owner is a modeller, as can happen to a block made through the class registration,
// so the callers test it.
TkvDBModeller* TkvBaseDatabaseBlock::Modeller() const {
  for (TComponent* c = Owner(); c != nullptr; c = c->Owner())
    if (auto* m = dynamic_cast<TkvDBModeller*>(c)) return m;
  return nullptr;
}

// Hands the edited SQL texts that hang on this block to the modeller's script window, where the
// user runs them; nothing is executed here. It looks through the whole diagram, since the text
// blocks are separate controls there, and picks those whose ParentBlock is this one.
void TkvBaseDatabaseBlock::AddLinkedSQLToScript() {
  if (!Modified() || Diagram() == nullptr) return;
  TkvDBModeller* modeller = Modeller();
  for (int32_t i = 0; i < Diagram()->ControlCount(); ++i) {
    auto* b = dynamic_cast<TkvSQLCommentBlock*>(Diagram()->Controls(i));
    // The description block is skipped by its hint, which SetDescription sets to the same word:
    // its text is a creation script with a remark below it, shown for reading.
    if (b == nullptr || !b->Modified() || b->Hint() == u"Description" || b->ParentBlock() != this) continue;
    if (modeller != nullptr) modeller->AddExecSQL(b->Text(), false);
    SavingMessage += u"SQL Added for linked block: " + b->Hint() + u"\r";
  }
}

// ---- TkvSQLCommentBlock ----

TkvSQLCommentBlock::TkvSQLCommentBlock(TComponent* aOwner) : TFlowCommentBlock(aOwner) {
  SetTransparency(5);
  // Hidden like the shadow of the database blocks and used the same way, as the mark of an edited
  // text.
  SetShadow({false, TColor(255), 6, 6, 50});
  // A fixed-width font keeps the indentation of the SQL as it was written.
  TFont f = Font();
  f.Name = u"Courier New";
  SetFont(f);
}

// The "Close" item needs a link point on the parent to collapse, so it is added here only when
// that point is already known. When the menu comes first, SetOriginLinkPoint adds the item later;
// its test by caption keeps it from appearing twice.
TkvPopupMenu* TkvSQLCommentBlock::Menu() {
  if (PopupMenu != nullptr) return PopupMenu;
  PopupMenu = new TkvPopupMenu(this);
  PopupMenu->AddItem(u"Append SQL to editor window", [this](TObject* S) { AppendSQLClick(S); }, u"", 16, true);
  if (FOriginLinkPoint >= 0) PopupMenu->AddItem(u"Close", [this](TObject* S) { CloseClick(S); }, u"", 0, true);
  return PopupMenu;
}

// A changed text also marks its parent, because the parent's Save is what collects the changed
// texts and it skips a parent that is unmodified. Clearing does not go up: the parent may have
// other changes of its own.
void TkvSQLCommentBlock::SetModified(bool Value) {
  TBlockShadow s = Shadow();
  s.Visible = Value;
  SetShadow(s);
  FModified = Value;
  if (Value && FParentBlock != nullptr) FParentBlock->SetModified(true);
}

// Value is the index of a link point on the parent block, not on this one. CloseClick collapses
// that point.
void TkvSQLCommentBlock::SetOriginLinkPoint(int32_t Value) {
  FOriginLinkPoint = Value;
  if (PopupMenu != nullptr && PopupMenu->ItemByCaption(u"Close") == nullptr)
    PopupMenu->AddItem(u"Close", [this](TObject* S) { CloseClick(S); }, u"", 0, true);
}

// Collapses the parent's link point and deletes nothing, so the text can be opened again. The
// index is checked against the parent's present points, because a load clears that list and fills
// it again.
void TkvSQLCommentBlock::CloseClick(TObject*) {
  if (FParentBlock != nullptr && FOriginLinkPoint >= 0 && FOriginLinkPoint < FParentBlock->LinkPointCount())
    FParentBlock->SetLinkPointCollapsed(FOriginLinkPoint, true);
}

// Writes straight into the text cell, so the repaint has to be asked for with update(). The
// modified flag is left alone, which lets the load code fill a block without marking it as edited.
void TkvSQLCommentBlock::SetSQLStr(const std::u16string& Value) {
  TTextCell& cell = TextCell(0);
  cell.Text = Value;
  cell.FrameVisible = true;
  cell.Clip = true;
  update();
}

TkvQuery* TkvSQLCommentBlock::LocalQ() {
  if (FLocalQ == nullptr) FLocalQ = new TkvQuery(this);
  return FLocalQ;
}

// Finds the script editor through the owning modeller, and gives null for a text block that has
// none above it.
TkvSyntaxEdit* TkvSQLCommentBlock::ScriptMemoEditor() const {
  for (TComponent* c = Owner(); c != nullptr; c = c->Owner())
    if (auto* m = dynamic_cast<TkvDBModeller*>(c)) return m->ExecScriptMemo();
  return nullptr;
}

// Adds the text with "!" behind it, the mark that separates statements in the script window, so
// that ExecuteScript later runs it as a statement of its own. The view then moves to the end,
// where the new text stands.
void TkvSQLCommentBlock::AppendSQLClick(TObject*) {
  TkvSyntaxEdit* memo = ScriptMemoEditor();
  if (memo == nullptr) return;
  memo->SetText(memo->Text() + Text() + u"!" + u"\r\n");
  memo->SetVisible(true);
  memo->moveCursor(QTextCursor::End);
  memo->centerCursor();
}

// Puts the text, passed through CreateToAlter, into the nearest owning modeller's script window.
// Nothing is run against the database. An unchanged text adds nothing, and both change flags are
// cleared afterwards, so a second save does not add it again.
void TkvSQLCommentBlock::Save() {
  const std::u16string text = kvmodel::CreateToAlter(Text());
  if (FModified || ChangedInThisSession)
    for (TComponent* c = Owner(); c != nullptr; c = c->Owner())
      if (auto* m = dynamic_cast<TkvDBModeller*>(c)) {
        m->AddExecSQL(text, false);
        break;
      }
  ChangedInThisSession = false;
  SetModified(false);
}

// ---- The routine blocks ----

TkvRoutinesBlock::TkvRoutinesBlock(TComponent* aOwner, const std::u16string& aDatabaseName, bool aFunctions)
    : TkvBaseDatabaseBlock(aOwner, aDatabaseName), FFunctions(aFunctions) {
  // This text also ends the block's title: for a database named Sales the functions block reads
  // "SALES" FUNCTIONS, with the name in quotes.
  FDatabaseBlockType = aFunctions ? u"FUNCTIONS" : u"PROCEDURES";
  SetColor(aFunctions ? TColor(13167351) : TColor(16243912));
  SetSelColor(aFunctions ? TColor(7974346) : TColor(13278319));
  SetUMLClassName(u"\"" + UpperCase(aDatabaseName) + u"\" " + FDatabaseBlockType);
  ClearLinkPoints();
  SetShowOperations(false);
  SetWidth(260);
}

// Takes the first link position and the step from the number of routines, so that the ties are
// spread by how many there are. It has to run before the first AddRoutineSQLBlock, which takes its
// positions from DefLinkPosition().
void TkvRoutinesBlock::InitLinkPositions(int32_t aCount) {
  const kvmodel::TLinkPositions p = kvmodel::InitLinkPositions(aCount);
  LinkIncrement = p.Increment;
  FDefLinkPosition = p.First;
}

void TkvRoutinesBlock::AddRoutine(const std::u16string& aName, const std::u16string& aTypeText) {
  AddAttribute(aName, aTypeText);
}

// Makes the text block of one routine beside this block and ties the two with a line. The block's
// own Left, Top and Width must be final by now, since the text's place is worked out from them; a
// later move has to shift the texts as well, as MoveWithTexts does.
void TkvRoutinesBlock::AddRoutineSQLBlock(const std::u16string& aName, const std::u16string& aSQL) {
  auto* b = new TkvSQLCommentBlock(this);
  b->BlockName = (FFunctions ? u"Function: " : u"Procedure: ") + aName;
  b->TextCell(0).Alignment = taLeftJustify;
  const double p1 = DefLinkPosition();
  const double p2 = DefLinkPosition();
  // With Left 10, Width 260 and a link position of 20, the text starts at 10 + 260 + 80 + 30 =
  // 380. The link position staggers the texts, so that opened ones do not all cover each other.
  b->SetLeft(Left() + Width() + p1 * 4 + 30);
  b->SetTop(Top() + p2 * 4);
  b->SetDiagram(Diagram());
  b->SetParentBlock(this);
  b->SetSQLStr(aSQL);
  // 16 units per line and 20 for the margins, so a routine of 10 lines is 180 high. Lines that
  // wrap at the width of 480 are not counted.
  b->SetHeight(LineCountOf(aSQL) * 16 + 20);
  b->SetWidth(480);
  b->SetColor(Color());
  const int32_t there = b->AddLinkPoint(0, 30);
  // This index ties the line to the block, tells the text block which point closes it, and is the
  // point collapsed below. The three uses must get the same value.
  const int32_t here = AddLinkPoint(100, DefLinkPosition());
  b->SetOriginLinkPoint(here);
  auto* tie = new TDiagramLine(this);
  tie->SetPen({TPenStyle::psSolid, 1, clBlack});
  tie->SetSource(this, here);
  tie->SetTarget(b, there);
  tie->SetDiagram(Diagram());
  // The point is first made collapsable and then collapsed, so a freshly loaded routine shows only
  // its row and the text opens on demand.
  SetLinkPointCollapsable(here, true);
  SetLinkPointCollapsed(here, true);
  b->TextCell(0).WordWrap = true;
}

// Reads the routines from the engine's Information catalogue. Both statements return the name, a
// short type text and the source in this order, so the code below reads columns 0, 1 and 2 without
// asking which kind it has. A function of type VARCHAR and length 60 gets the type text
// VARCHAR(60), followed by its module when it has one.
void TkvRoutinesBlock::Load() {
  TkvBaseDatabaseBlock::Load();
  Clear();
  Query()->RefreshData(
      FFunctions
          ? u" SELECT  \"Name\",  Type  + IF(\"Length\" is NULL or \"Length\" = 0 then '' else  "
            u"'('+CAST(\"Length\" as VARCHAR)+')')+  IF(ModuleName is NULL then '' else ' ' + ModuleName) as \"Type\",  "
            u"CreateSQL  FROM Information.Functions  ORDER BY Name "
          : u" SELECT  \"Name\",  Implementation,  Definition  FROM Information.Procedures  ORDER BY Name ");
  const auto rows = RowsOf(Query());
  Top();
  // The place is set before the text blocks are made, because they are positioned from it.
  // LoadModel afterwards moves the block, together with its texts, to a fixed place.
  SetTop(SystemIniFile()->ReadFloat(SettingsSection(), u"Top", FFunctions ? 10 : 200, true));
  SetLeft(SystemIniFile()->ReadFloat(SettingsSection(), u"Left", 10, true));
  if (!rows.empty()) {
    // Reached only with at least one routine, so the link positions are never worked out for a
    // count of 0.
    InitLinkPositions(int32_t(rows.size()));
    // Two passes: all rows are in the block before the first text is hung on it. A row must have a
    // name; a type or source column that is absent counts as empty.
    for (const auto& r : rows) AddRoutine(r.at(0), r.size() > 1 ? r[1] : u"");
    for (const auto& r : rows) AddRoutineSQLBlock(r.at(0), r.size() > 2 ? r[2] : u"");
  }
}

// Stores the place under the section and keys that Load reads. The base method comes first, since
// it needs the modified flag that it then clears.
void TkvRoutinesBlock::Save() {
  TkvBaseDatabaseBlock::Save();
  SystemIniFile()->WriteFloat(SettingsSection(), u"Top", Top(), true);
  SystemIniFile()->WriteFloat(SettingsSection(), u"Left", Left(), true);
  SavingMessage = FFunctions ? u"Functions Save Complete" : u"Procedures Save Complete";
}

// ---- TkvConstraintLine ----

TkvConstraintLine::TkvConstraintLine(TComponent* aOwner) : TDiagramLine(aOwner) {
  // Constraint lines cannot be selected, so commands on the selection, such as aligning, colouring
  // and the hint with the table names, meet blocks only. A press on a line still arrives at
  // DiagramControlMouseDown, which shows its text.
  SetRestrictions(Restrictions() | crNoSelect);
}

// Builds the text from the four fields that AddConstraintLine fills, so they have to be set before
// it is called. It serves as the line's string data and as the message shown when the line is
// pressed.
std::u16string TkvConstraintLine::ToString() const {
  return kvmodel::ConstraintText(TableName, TargetTable, ConstraintName, Description);
}

// ---- TkvTableBlock ----

TkvTableBlock::TkvTableBlock(TComponent* aOwner, const std::u16string& aDatabaseName)
    : TkvBaseDatabaseBlock(aOwner, aDatabaseName) {
  SetWidth(220);
}

TkvTableBlock::~TkvTableBlock() = default;

// Gives the first column of the first row, and an empty text when there is no row, so a caller
// cannot tell a missing row from an empty value. It runs on DBExecQ(), which other methods here
// use too: a caller must not hold an open result on that query across this call.
std::u16string TkvTableBlock::FirstValue(const std::u16string& aSQL) {
  TkvQuery* q = DBExecQ();
  q->CloseUnprepare();
  q->RefreshData(aSQL);
  const auto rows = RowsOf(q);
  return rows.empty() || rows[0].empty() ? std::u16string() : rows[0][0];
}

TkvSQLCommentBlock* TkvTableBlock::AddSQLBlock(const std::u16string& aText, TColor aBlockColor, TColor aLineColor,
                                               double aTop, double aLeft, double aPointX, double aPointY,
                                               bool aTieOnRight, double aLineHeight) {
  // The text block and its line are owned by the table block and also listed in FLoaded, through
  // which the next Load removes them.
  auto* b = new TkvSQLCommentBlock(this);
  b->TextCell(0).Alignment = taLeftJustify;
  b->SetLeft(aLeft);
  b->SetTop(aTop);
  b->SetWidth(500);
  b->TextCell(0).WordWrap = true;
  b->SetColor(aBlockColor);
  b->SetSQLStr(aText);
  // The caller gives the height per line. At 14 units, a text of 5 lines becomes 5 * 14 + 20 = 90
  // high.
  b->SetHeight(LineCountOf(aText) * aLineHeight + 20);
  b->SetDiagram(Diagram());
  b->SetParentBlock(this);
  // The tie meets the text on the side that faces the table: the right edge for texts placed to
  // its left, as triggers are, and the left edge for the others.
  const int32_t there = b->AddLinkPoint(aTieOnRight ? 100 : 0, 10);
  const int32_t here = AddLinkPoint(aPointX, aPointY);
  b->SetOriginLinkPoint(here);
  auto* tie = new TDiagramLine(this);
  tie->SetPen({TPenStyle::psSolid, 2, aLineColor});
  tie->SetSource(this, here);
  tie->SetTarget(b, there);
  tie->SetDiagram(Diagram());
  SetLinkPointCollapsable(here, true);
  // Collapsed from the start, so a loaded table shows its columns and the hanging texts open one
  // by one.
  SetLinkPointCollapsed(here, true);
  FLoaded.push_back(b);
  FLoaded.push_back(tie);
  return b;
}

// Rebuilds the block from the database: first its BusinessObjects row, then columns, description,
// triggers, views and indexes from the catalogue. The diagram and the class name must be set
// before the call, since the queries use the name and the text blocks go onto the diagram. It also
// serves the menu's reload command.
void TkvTableBlock::Load() {
  TkvBaseDatabaseBlock::Load();
  Clear();
  // A reload makes the text blocks again: those of the last load go first.
  for (TComponent* c : FLoaded) delete c;
  FLoaded.clear();
  // The description block was in the list just deleted. With the pointer left standing,
  // SetDescription would write into a deleted block instead of making a new one.
  DescriptionBlock = nullptr;
  DescriptionLinkStartPoint = -1;
  ClearLinkPoints();
  const std::u16string name = UMLClassName();
  // The name with its quotes made fit for a literal. It is joined into the SQL texts below between
  // single quotes, so the plain name must not take its place there.
  const std::u16string lit = kvmodel::sqlLiteral(name);
  // The business-object row.
  Query()->RefreshData(u" SELECT    ID, BusObjType, \"Color\", Icon,     ListScript, DisplayScript,    ViewScript, "
                      u"SummaryScript,     DiaryScript,     AddNewButton  FROM BusinessObjects WHERE Name = '" +
                      lit + u"' ");
  const bool found = Query()->Active() && !Query()->IsEmpty();
  if (found) {
    // Tells Save that the row exists and must be updated; without a row Save inserts one.
    DataInBO = true;
    FBOID = Query()->Fields(0)->AsInteger();
    // A position never stored reads as 0, and LoadModel takes a top of 0 as the sign that the
    // block still needs a place.
    SetTop(SystemIniFile()->ReadInteger(kSection, name + u"Top", 0, false));
    SetLeft(SystemIniFile()->ReadInteger(kSection, name + u"Left", 0, false));
    // Sets the colour that belongs to the type, so it has to come before the stored colour, which
    // then wins when the column is not null. It also marks the block as modified, which the end of
    // this method takes back.
    SetBusObjType(Query()->Fields(1)->AsString());
    if (!Query()->Fields(2)->IsNull()) SetColor(TColor(Query()->Fields(2)->AsInteger()));
    ListScript = Query()->Fields(4)->AsString();
    DisplayScript = Query()->Fields(5)->AsString();
    ViewScript = Query()->Fields(6)->AsString();
    SummaryScript = Query()->Fields(7)->AsString();
    DiaryScript = Query()->Fields(8)->AsString();
    // A null counts as no button.
    FAddNewButton = !Query()->Fields(9)->IsNull() && Query()->Fields(9)->AsBoolean();
    // Worked out once from the five scripts and the button flag and kept for the title, which is
    // rebuilt each time the modified state changes.
    ScriptCompletionDetails = kvmodel::ScriptCompletionDetails(
        {ViewScript, DisplayScript, ListScript, DiaryScript, SummaryScript, FAddNewButton});
    // From here on ShowTitle builds the business-object title; before that it can only give the
    // plain one.
    PropertiesLoaded = true;
  } else {
    // The block goes on loading without its row: columns and texts come from the catalogue, and a
    // later Save inserts the row.
    DataInBO = false;
    ShowMessage(Format(u"No data found in \"BusinessObjects\" system-table for the table: \"%s\", add data for this "
                       u"item to the \"BusinessObjects table to include it in future.",
                       {Variant(name)}));
  }
  Query()->CloseUnprepare();
  // The columns.
  Query()->RefreshData(u" SELECT TableName, Name, Type, \"Length\", Precision, Scale,  Nullable, GenerateExpr, "
                      u"ComputeExpr, DefaultExpr, Description  FROM Information.TableColumns  WHERE TableName = '" +
                      lit + u"' ");
  struct TGen {
    std::u16string Name, Expr;
    int32_t Row;
    bool Generated;
  };
  // Columns with a generated or computed expression are remembered with their row number and get
  // their text blocks after the query is closed, when all the rows of the table block are in
  // place.
  std::vector<TGen> hanging;
  if (Query()->Active()) {
    int32_t i = 0;
    // The counter moves with the cursor, so i is the row that the column gets in the block. The
    // texts are placed level with that row later.
    for (Query()->First(); !Query()->Eof(); Query()->Next(), ++i) {
      kvmodel::TColumnInfo c;
      c.Name = Query()->Fields(1)->AsString();
      c.Type = Query()->Fields(2)->AsString();
      c.Length = Query()->Fields(3)->IsNull() ? u"" : Query()->Fields(3)->AsString();
      c.Precision = Query()->Fields(4)->IsNull() ? 0 : Query()->Fields(4)->AsInteger();
      c.Scale = Query()->Fields(5)->IsNull() ? 0 : Query()->Fields(5)->AsInteger();
      // An unknown nullability is read as nullable, so a column counts as required only when the
      // catalogue says so.
      c.Nullable = Query()->Fields(6)->IsNull() || Query()->Fields(6)->AsBoolean();
      c.GenerateExpr = Query()->Fields(7)->AsString();
      c.ComputeExpr = Query()->Fields(8)->AsString();
      c.DefaultExpr = Query()->Fields(9)->AsString();
      c.Description = Query()->Fields(10)->AsString();
      if (!c.GenerateExpr.empty()) hanging.push_back({c.Name, c.GenerateExpr, i, true});
      if (!c.ComputeExpr.empty()) hanging.push_back({c.Name, c.ComputeExpr, i, false});
      AddAttribute(c.Name, kvmodel::ColumnTypeText(c));
    }
  }
  Query()->CloseUnprepare();
  for (const TGen& g : hanging) {
    std::u16string text;
    if (g.Generated) {
      const size_t paren = g.Expr.find(u'(');
      // The function's name is what stands before the first bracket: NEXTNO('A') gives NEXTNO. An
      // expression without a bracket, or one that starts with it, has no function name.
      const std::u16string fn = paren == std::u16string::npos || paren == 0 ? u"" : g.Expr.substr(0, paren);
      TkvQuery* q = DBExecQ();
      q->CloseUnprepare();
      q->RefreshData(u" SELECT Description FROM Information.Functions WHERE Name = '" + kvmodel::sqlLiteral(fn) +
                     u"' ");
      const auto rows = RowsOf(q);
      // The column name goes in as an SQL comment line above the expression. When the catalogue
      // knows the function, its description follows as a third line.
      text = rows.empty() ? Format(u"--%s\r\n%s", {Variant(g.Name), Variant(g.Expr)})
                          : Format(u"--%s\r\n%s\r\n%s", {Variant(g.Name), Variant(g.Expr), Variant(rows[0].at(0))});
    } else {
      text = Format(u"--%s\r%s", {Variant(g.Name), Variant(g.Expr)});
    }
    // The line colour tells the kind: pale green for a generated column, pale blue for a computed
    // one. The text starts 20 units lower per row, so the column in row 3 has its text 60 below
    // the block's top.
    AddSQLBlock(text, clWhite, g.Generated ? RGBToColor(0xC0, 0xDC, 0xC0) : RGBToColor(0xA6, 0xCA, 0xF0),
                Top() + g.Row * 20, Left() + Width() + 150, 100, kvmodel::ColumnLinkPosition(g.Row), false, 14);
  }
  // COALESCE is needed because joining a null description would make the whole text null and lose
  // the creation script with it. With a description, the script is followed by a blank line, the
  // heading and the description.
  Query()->RefreshData(u" SELECT    CreateSQL + COALESCE( #13 + #13 + 'DESCRIPTION:' + #13 + Description, '')    FROM "
                      u"Information.Tables   WHERE Name = '" +
                      lit + u"' ");
  const auto desc = RowsOf(Query());
  if (!desc.empty()) SetDescription(desc[0].at(0));
  // Triggers.
  TriggerDiagramPosition = 10;
  Query()->RefreshData(u" SELECT Name, CreateSQL FROM Information.Triggers  WHERE TableName = '" + lit + u"' ");
  for (const auto& r : RowsOf(Query())) {
    AddSQLBlock(r.at(1), clWhite, RGBToColor(0xFA, 0x80, 0x72), Top() + TriggerDiagramPosition * 5 + 20,
                kvmodel::TriggerLeft(Left()), 0, TriggerDiagramPosition, true, 14);
    TriggerDiagramPosition += 5;
  }
  // Views that read the table.
  ViewDiagramPosition = 10;
  // Upper-cased first and then made fit for a literal, to be compared with the catalogue's texts
  // under UPPER(). The views are found by searching their source for the name after FROM or JOIN.
  const std::u16string upper = kvmodel::sqlLiteral(UpperCase(name));
  Query()->RefreshData(u" SELECT Name, CreateSQL FROM Information.Views  WHERE UPPER(CreateSQL) LIKE '%FROM " + upper +
                      u"%' " + u" OR UPPER(CreateSQL) LIKE '%JOIN " + upper + u"%' ");
  for (const auto& r : RowsOf(Query())) {
    AddSQLBlock(r.at(1), RGBToColor(0xC0, 0xDC, 0xC0), RGBToColor(0xC0, 0xDC, 0xC0), Top() + ViewDiagramPosition * 5,
                Left() + Width() + ViewDiagramPosition * 5, ViewDiagramPosition, 0, false, 14);
    ViewDiagramPosition += 5;
  }
  // Indexes.
  ViewDiagramPosition = 10;
  Query()->RefreshData(u" SELECT Name, CreateSQL FROM Information.Indexes  WHERE UPPER(TableName) = '" + upper +
                      u"'  AND NOT CreateSQL = '' ");
  const auto indexes = RowsOf(Query());
  // All indexes go into one text, a line each and without the word CREATE, so a table has at most
  // one index block. Its place uses Height(), which is final only after the columns have been
  // added.
  if (!indexes.empty()) {
    std::u16string all;
    for (const auto& r : indexes) all += r.at(1) + u"\r\n";
    all = ReplaceAll(all, u"CREATE ", u"");
    AddSQLBlock(all, RGBToColor(0xFF, 0xC0, 0xCB), RGBToColor(0x80, 0x00, 0x00), Top() + Height() + 50, Left() + 10,
                ViewDiagramPosition, 100, false, 14);
  }
  // The setters used above mark the block as modified, though nothing differs from the database.
  // The flag therefore has to be cleared last, or each load would leave tables waiting to be
  // saved.
  SetModified(false);
  UpdateTitle();
}

std::u16string TkvTableBlock::Description() const {
  return DescriptionBlock != nullptr ? DescriptionBlock->Text() : std::u16string();
}

// An empty text is ignored and does not clear an earlier description. The block and its tie are
// made at the first call only; later calls change the text and the height.
void TkvTableBlock::SetDescription(const std::u16string& Value) {
  if (Value.empty()) return;
  if (DescriptionBlock == nullptr) {
    DescriptionBlock = new TkvSQLCommentBlock(this);
    DescriptionBlock->SetLeft(Left() + Width() + 30);
    DescriptionBlock->SetTop(Top() + 30);
    // This hint is a key as well as a label: AddLinkedSQLToScript compares it to keep the
    // description out of the script window.
    DescriptionBlock->SetHint(u"Description");
    DescriptionBlock->TextCell(0).Alignment = taLeftJustify;
    DescriptionBlock->SetWidth(500);
    DescriptionBlock->SetColor(Color());
    DescriptionBlock->SetDiagram(Diagram());
    DescriptionBlock->SetParentBlock(this);
    const int32_t there = DescriptionBlock->AddLinkPoint(0, 0);
    DescriptionLinkStartPoint = AddLinkPoint(100, 0);
    DescriptionBlock->SetOriginLinkPoint(DescriptionLinkStartPoint);
    auto* tie = new TDiagramLine(this);
    tie->SetPen({TPenStyle::psSolid, 2, clBlack});
    tie->SetSourceArrow(TLineArrow::laRectangle);
    tie->SetSource(this, DescriptionLinkStartPoint);
    tie->SetTarget(DescriptionBlock, there);
    tie->SetDiagram(Diagram());
    SetLinkPointCollapsable(DescriptionLinkStartPoint, true);
    SetLinkPointCollapsed(DescriptionLinkStartPoint, true);
    // Listed for removal by the next Load, which also resets DescriptionBlock.
    FLoaded.push_back(DescriptionBlock);
    FLoaded.push_back(tie);
  }
  DescriptionBlock->SetSQLStr(Value);
  const int32_t lines = LineCountOf(Value);
  // A single line gets a fixed height of 100. From two lines on the height follows the text: 2
  // lines give 48 and 10 lines give 160.
  DescriptionBlock->SetHeight(lines < 2 ? 100 : lines * 14 + 20);
}

// Puts the description back at 30 right of the block and 30 below its top, then renews the title.
// It is called after the block was placed or its data changed; LoadModel calls it for each table
// at the end of loading.
void TkvTableBlock::UpdateTitle() {
  if (DescriptionBlock != nullptr) {
    DescriptionBlock->SetLeft(Left() + Width() + 30);
    DescriptionBlock->SetTop(Top() + 30);
  }
  if (PropertiesLoaded) SetTitle(kvmodel::TableTitle(FBusObjType, UMLClassName(), ScriptCompletionDetails));
}

// Called by SetModified whenever the state changes. A block whose BusinessObjects row was never
// read has no type or script details to show and keeps its ordinary title.
void TkvTableBlock::ShowTitle() {
  if (PropertiesLoaded)
    SetTitle(kvmodel::TableTitle(FBusObjType, UMLClassName(), ScriptCompletionDetails));
  else
    RebuildTitle();
}

// A known type letter also sets that type's colour, replacing a colour picked by hand; an unknown
// letter leaves the colour. The block becomes modified either way, so code that only loads has to
// clear the flag afterwards.
void TkvTableBlock::SetBusObjType(const std::u16string& aLetter) {
  FBusObjType = aLetter;
  if (const kvmodel::TBusObjType* t = kvmodel::BusObjTypeOf(aLetter)) SetColor(t->Color);
  SetModified(true);
}

// Describes the type together with the table's relations, read afresh from the catalogue. That
// takes three queries, four for type C, and it runs each time the table's menu opens. Types and
// Status are left without relations.
std::u16string TkvTableBlock::GetBusObjTypeText() {
  const std::u16string name = UMLClassName(), lit = kvmodel::sqlLiteral(name);
  kvmodel::TBusObjRelations r;
  if (name != u"Types" && name != u"Status") {
    // The constraint's name separates the relations. One named ID ties the record's own key to
    // another table, which makes a master and its detail; constraints with other names that point
    // here come from child tables.
    r.Children = FirstValue(u" SELECT REPLACE(',' with ', ' in LIST(TableName))  FROM Information.Constraints  WHERE "
                            u"TargetTable = '" + lit + u"'  AND NOT Name = 'ID' ");
    r.DetailTables = FirstValue(u" SELECT REPLACE(',' with ', ' in LIST(TableName))  FROM Information.Constraints  "
                                u"WHERE TargetTable = '" + lit + u"'  AND Name = 'ID'  ");
    r.MasterTable = FirstValue(u" SELECT TargetTable FROM Information.Constraints  WHERE TableName = '" + lit +
                               u"' AND Name = 'ID'  ");
    if (FBusObjType == u"C") {
      TkvQuery* q = DBExecQ();
      q->CloseUnprepare();
      q->RefreshData(u" SELECT TargetTable FROM Information.Constraints  WHERE TableName = '" + lit +
                     u"' and Description LIKE '%Parent%' ");
      const auto rows = RowsOf(q);
      // Kept apart from the name, so that BusObjTypeText can tell a missing parent link from a
      // found one.
      r.ParentFound = !rows.empty();
      if (r.ParentFound) r.Parent = rows[0].at(0);
    }
  }
  return kvmodel::BusObjTypeText(FBusObjType, name, r);
}

// Writes the block's place to the settings and its colour, type and button flag to
// BusinessObjects. The base method runs first, as it sends the edited texts to the script window
// and starts SavingMessage afresh; the line at the end is added to that message.
void TkvTableBlock::Save() {
  TkvBaseDatabaseBlock::Save();
  const std::u16string name = UMLClassName();
  // The fraction is cut off, so 120.7 is stored as 120. A top between -1 and 1 is stored as 0,
  // which LoadModel reads as no position, and the table is then placed anew.
  SystemIniFile()->WriteInteger(kSection, name + u"Top", int32_t(std::trunc(Top())), false);
  SystemIniFile()->WriteInteger(kSection, name + u"Left", int32_t(std::trunc(Left())), false);
  TkvQuery* q = DBExecQ();
  q->CloseUnprepare();
  // Both statements use the same four parameter names, so the values below are bound alike
  // whichever is chosen.
  q->SQL()->SetText(DataInBO ? u" UPDATE BusinessObjects  SET   Color = :Color,  BusObjType = :BusObjType,  "
                               u"AddNewButton = :AddNewButton  WHERE Name = :Name "
                             : u" INSERT INTO BusinessObjects  (Color, BusObjType, AddNewButton, Name) VALUES  "
                               u"(:Color, :BusObjType, :AddNewButton, :Name) ");
  q->Prepare();
  q->ParamByName(u"Name")->SetValue(Variant(name));
  q->ParamByName(u"Color")->SetValue(Variant(int32_t(Color())));
  q->ParamByName(u"BusObjType")->SetValue(Variant(FBusObjType));
  q->ParamByName(u"AddNewButton")->SetValue(Variant(FAddNewButton));
  q->ExecSQL();
  q->CloseUnprepare();
  // After an insert the row exists, so the next save must update it and not insert a second one.
  DataInBO = true;
  SavingMessage += name + u" changed saved.";
}

// The table's creation text as the catalogue gives it, without the "!" that separates statements;
// GenerateCreationScriptClick adds that.
std::u16string TkvTableBlock::CreateScript() {
  return FirstValue(u"SELECT CreateSQL FROM Information.tables WHERE Name = '" + kvmodel::sqlLiteral(UMLClassName()) +
                    u"' ");
}

std::u16string TkvTableBlock::DefaultViews() {
  const std::u16string name = UMLClassName();
  // Only the field names and types of this result are used. The condition keeps the engine from
  // reading the whole table for them.
  Query()->RefreshData(u" SELECT * FROM " + kvmodel::sqlIdent(name) + u" WHERE ID = 1 ");
  std::u16string list;
  int32_t fields = 0;
  if (Query()->Active()) {
    fields = Query()->FieldCount();
    // The first field is passed over, and only fractional number types are summed. The integer
    // fields, among them keys of linked records, stay out of the list.
    for (int32_t i = 1; i < fields; ++i) {
      const TFieldType t = Query()->Fields(i)->DataType();
      if (t == ftFloat || t == ftBCD || t == ftFMTBcd || t == ftCurrency)
        list += Format(u"  SUM(%s),\r\n", {Variant(Query()->Fields(i)->FieldName())});
    }
  }
  Query()->CloseUnprepare();
  std::u16string result = u"--DEFAULT VIEWS FOR: " + name + u"\r\n";
  if (fields > 1) {
    // Each sum was written with a comma after it, and SQL allows none before FROM, so the last one
    // is taken out: SUM(A), and SUM(B), become SUM(A), and SUM(B).
    const size_t comma = list.rfind(u',');
    if (comma != std::u16string::npos) list.erase(comma, 1);
    result += Format(u"CREATE VIEW \"%s\" AS \r\nSELECT \r\n%s\r\nFROM " + name + u"!" + u"\r\n",
                     {Variant(name.substr(0, 2) + u"_Sum"), Variant(list)});
  }
  return result;
}

// Extends the base menu, so the base method has to run first to make PopupMenu and its save item.
// The test at the start keeps a second call from replacing the menu.
void TkvTableBlock::CreatePopupMenu() {
  if (PopupMenu != nullptr) return;
  TkvBaseDatabaseBlock::CreatePopupMenu();
  TkvPopupMenu* m = PopupMenu;
  m->AddItem(u"Edit BusinessObjects data for this table", [this](TObject* S) { Edit(S); }, u"", 16, true);
  m->AddItem(u"View Dependencies for this table", [this](TObject*) { ShowGrid(0); }, u"", 42, true);
  m->AddItem(u"View Resources for this table", [this](TObject*) { ShowGrid(1); }, u"", 26, true);
  m->AddSpacer();
  m->AddItem(u"Add Report/Dashboard/Resource for this BusinessObject", [this](TObject* S) { AddResourceClick(S); },
             u"", 26, true);
  m->AddItem(u"Add \"DataViewer\" for this BusinessObject", [this](TObject* S) { AddDataViewerClick(S); },
             u"Adds SQL to show a list of records in a Viewer Panel in the \"System Entities\" Screen", 70, true);
  m->AddItem(u"Reverse engineer this BusinessObject to SQL",
             [this](TObject* S) { ReverseEngineerBusinessObjectToSQLClick(S); }, u"", 197, true);
  m->AddSpacer();
  m->AddItem(u"Edit \"Types\" Data", [this](TObject*) {
    // The form is made at the first click and kept, owned by the block. Its table name is set only
    // then, as a block keeps its table for life.
    if (fmTypesTableEdit == nullptr) {
      fmTypesTableEdit = new TkvTypesEditForm(this);
      fmTypesTableEdit->SetLinkTableName(UMLClassName());
    }
    fmTypesTableEdit->Show();
  }, u"", -1, true);
  m->AddItem(u"Edit \"Status\" Data", [this](TObject*) {
    if (fmStatusTableEdit == nullptr) {
      fmStatusTableEdit = new TkvStatusEditForm(this);
      fmStatusTableEdit->SetLinkTableName(UMLClassName());
    }
    fmStatusTableEdit->Show();
  }, u"", -1, true);
  m->AddItem(u"Pick Color", [this](TObject* S) { PickColorClick(S); }, u"", 148, true);
  m->AddItem(u"Set \"Add New Button\" State", [this](TObject* S) { AddNewButtonClick(S); }, u"", 105, true);
  TMenuItem* type = m->AddItem(u"Pick BusinessObject Type", [this](TObject* S) { PickBusObjTypeClick(S); }, u"", 20, true);
  // The caption of this item changes with the table's type, so PopupMenuPopup recognises it by the
  // tag and not by its text.
  type->Tag = 1;
  m->AddSpacer();
  m->AddItem(u"Reload Data from BO DB table", [this](TObject*) { Load(); }, u"", 190, true);
  m->AddItem(u"Display raw table data in grid", [this](TObject*) { ShowGrid(2); }, u"", 36, true);
}

void TkvTableBlock::PopupMenuPopup(TObject* Sender) {
  TkvBaseDatabaseBlock::PopupMenuPopup(Sender);
  TMenuItem* items = PopupMenu->Items();
  for (int32_t i = 0; i < items->Count(); ++i) {
    TMenuItem* item = items->Items(i);
    // Captions can contain "&" as the mark of an access key, which would break the comparisons
    // below, so it is taken out first.
    const std::u16string caption = ReplaceAll(item->Caption(), u"&", u"");
    // The caption is rebuilt at each opening, since the relations in it may have changed in the
    // database. The two edit items are enabled by flags that LoadModel and AddConstraintLine set
    // when the table has a constraint to Types or Status.
    if (item->Tag == 1)
      item->SetCaption(Format(u"Pick BusinessObject Type, currently %s", {Variant(GetBusObjTypeText())}));
    else if (caption.find(u"\"Types\"") != std::u16string::npos)
      item->Enabled = HasTypeConstraints;
    else if (caption.find(u"\"Status\"") != std::u16string::npos)
      item->Enabled = HasStatusConstraints;
    else if (caption == u"Save Changes")
      item->Enabled = Modified();
  }
}

void TkvTableBlock::PickBusObjTypeClick(TObject*) {
  std::vector<std::u16string> items;
  for (const kvmodel::TBusObjType& t : kvmodel::BusObjTypes()) items.push_back(t.DialogItem);
  TkvRadioGroupForm form(nullptr, items);
  form.SetCaption(u"Please pick one of the following");
  form.SetSelectedItem(kvmodel::BusObjTypeIndex(FBusObjType));
  form.ShowModal();
  // The highlighted item, also when the dialog was closed without a choice.
  const int32_t picked = form.SelectedItem();
  if (picked < 0 || picked >= int32_t(items.size())) return;
  // The type letter is the first character of the dialog line, so each DialogItem has to start
  // with its own letter.
  const std::u16string letter(1, items[size_t(picked)][0]);
  SetBusObjType(letter);
  // Types C and E stand for a link to another table, so the choice goes on to the parent or the
  // master. Both only add SQL to the script window and change no table themselves.
  if (letter == u"C") SetParentTable();
  if (letter == u"E") SetMasterTable();
  SetModified(true);
  UpdateTitle();
}

// Makes an existing constraint of this table the parent link. The user picks among the tables it
// already points to, Types left out, and the statements for the choice go to the script window to
// be run from there.
void TkvTableBlock::SetParentTable() {
  const std::u16string name = UMLClassName();
  TkvQuery* q = DBExecQ();
  q->CloseUnprepare();
  q->RefreshData(u" SELECT     Name, TargetTable, EnforcingIndex, Description  FROM Information.Constraints  WHERE "
                 u"TableName = '" + kvmodel::sqlLiteral(name) +
                 u"'  AND TargetTable is NOT Null AND NOT TargetTable = 'Types' ");
  const auto rows = RowsOf(q);
  if (rows.empty()) {
    ShowMessage(u"No relationships found");
    return;
  }
  std::u16string offered;
  for (const auto& r : rows) offered += r.at(1) + u",";
  const std::u16string picked = GetGlobalDialogs()->SelectStringFromList(offered, u"Pick Parent Table");
  // The dialog gives back a table name, which is looked up again to get the constraint behind it.
  // With two constraints to the same table the first row counts. A cancelled dialog matches no row
  // and ends the method.
  const std::vector<std::u16string>* row = nullptr;
  for (const auto& r : rows)
    if (r.at(1) == picked) {
      row = &r;
      break;
    }
  if (row == nullptr) return;
  // The word Parent in the constraint's description is what marks a parent link, here as in
  // GetBusObjTypeText and LoadModel.
  if ((u" " + row->at(3)).find(u"Parent") != std::u16string::npos) {
    ShowMessage(u"This relationship has already been created");
    return;
  }
  TkvDBModeller* m = Modeller();
  if (m == nullptr) return;
  for (const std::u16string& s : kvmodel::ParentLinkScripts(name, row->at(0), picked)) m->AddExecSQL(s, false);
}

// A table has one master, tied through a constraint named ID. When one is there already, the user
// has to agree to a reset, and the statement that drops it goes to the script window before those
// that add the new link, so that they run in this order.
void TkvTableBlock::SetMasterTable() {
  const std::u16string name = UMLClassName();
  TkvDBModeller* m = Modeller();
  const std::u16string current = FirstValue(u" SELECT TargetTable FROM Information.Constraints  WHERE TableName = '" +
                                            kvmodel::sqlLiteral(name) + u"' AND Name = 'ID' ");
  if (!current.empty()) {
    if (!SimpleCheck(Format(u"Master \"%s\" already selected, reset?", {Variant(current)}))) {
      ShowMessage(u"Since master is already set, cannot set a second master table, exiting");
      return;
    }
    if (m != nullptr) m->AddExecSQL(kvmodel::DropMasterScript(name), false);
  }
  const std::u16string master = GetGlobalDialogs()->GetStringInput(u"", u"Enter Master Table Name", false);
  if (master.empty()) {
    ShowMessage(u"No master-table given, process aborted");
    return;
  }
  if (m != nullptr)
    for (const std::u16string& s : kvmodel::MasterLinkScripts(name, master)) m->AddExecSQL(s, false);
}

// Writes the colour to the database at once, without waiting for Save, and does not mark the block
// as modified. Only the row with this table's name is changed.
void TkvTableBlock::PickColorClick(TObject*) {
  const TColor c = GetGlobalDialogs()->GetColour(Color());
  SetColor(c);
  const std::u16string outcome =
      DBObject()->ExecData(u"UPDATE BusinessObjects SET Color = " + Format(u"%d", {Variant(int32_t(c))}) +
                           u" WHERE Name = '" + kvmodel::sqlLiteral(UMLClassName()) + u"' ");
  // A failed update is told: the block's colour then differs from the stored one.
  if (!outcome.empty() && outcome.rfind(u"SQL Executed OK", 0) != 0) ShowMessage(outcome);
}

// The yes or no answer becomes the new state directly. It reaches the database with the next Save.
void TkvTableBlock::AddNewButtonClick(TObject*) {
  FAddNewButton = SimpleCheck(u"Entity should show \"Add New Record\" Button");
  SetModified(true);
}

void TkvTableBlock::ReverseEngineerBusinessObjectToSQLClick(TObject*) {
  if (!SimpleCheck(u"Export this data-record to a SQL file which can be used in another database system.\rResult will "
                   u"be shown in the DB Utility, where it can be edited and saved.\rAre You sure?")) {
    ShowMessage(u"Process cancelled");
    return;
  }
  const std::u16string script = DBObject()->ReverseEngineerBusinessObjectToSQL(UMLClassName());
  TkvDBModeller* m = Modeller();
  if (script.empty() || m == nullptr) return;
  TkvSyntaxEdit* memo = m->ExecScriptMemo();
  // An existing script is kept and the new one goes below it; only an empty window takes the text
  // alone.
  memo->SetText(memo->Text().empty() ? script : memo->Text() + u"\r" + script);
  memo->SetVisible(true);
}

// Adds a Resources record linked to this table, asking in turn for its location, name, component
// and starting SQL, and then opens the new record. The insert comes last, so a user who gives no
// name leaves nothing behind.
void TkvTableBlock::AddResourceClick(TObject*) {
  if (!SimpleCheck(u"Add a \"Resources\" record to create a report/dashboard linked to this business-object?\r\n"
                   u"Please pick a report type:"))
    return;
  const std::u16string name = UMLClassName();
  const int32_t location = DBObject()->PickTypesIDLinkedToTable(u"Resources", u"LocationID");
  const std::u16string title =
      GetGlobalDialogs()->GetStringInput(name + u" dashboard", u"Type a provisional name for the report", false);
  // No name: the user backed out, nothing is written.
  if (title.empty()) return;
  const int32_t component = DBObject()->PickTypesIDLinkedToTable(u"Resources", u"ComponentID");
  TkvBusinessObject* bo = BusinessObjectByName(name, false);
  std::u16string sql;
  // The second question is asked only when the first was answered with no. After two refusals, or
  // when the business object is not loaded, the record starts with empty SQL.
  if (SimpleCheck(u"Use the ViewScript of this BusinessObject as the starting point for the SQL in this Resource?")) {
    if (bo != nullptr) sql = bo->ViewScript();
  } else if (SimpleCheck(
                 u"Use the DisplayScript of this BusinessObject as the starting point for the SQL in this Resource?")) {
    if (bo != nullptr) sql = bo->DisplayScript();
  }
  TkvQuery* q = DBExecQ();
  q->CloseUnprepare();
  q->SQL()->SetText(u" INSERT INTO Resources (ID, Name, LocationID, ComponentID, SQLStr, AuthorID, LinkTable)  VALUES "
                    u" (:ID, :2, :3, :4, :5, :6, '" + kvmodel::sqlLiteral(name) + u"')");
  q->Prepare();
  // The insert itself returns the new ID through this parameter. It has to be read before
  // CloseUnprepare, which ends the statement.
  q->ParamByName(u"ID")->SetParamType(ptOutput);
  q->ParamByName(u"2")->SetValue(Variant(title));
  q->ParamByName(u"3")->SetValue(Variant(location));
  q->ParamByName(u"4")->SetValue(Variant(component));
  q->ParamByName(u"5")->SetValue(Variant(sql));
  q->ParamByName(u"6")->SetValue(Variant(DBObject()->AuthorID()));
  q->ExecSQL();
  const int32_t id = q->ParamByName(u"ID")->Value().AsInteger();
  q->CloseUnprepare();
  if (TkvBusinessObject* resources = BusinessObjectByName(u"Resources", false)) resources->SetID(id);
}

void TkvTableBlock::AddDataViewerClick(TObject*) {
  if (TkvBusinessObject* bo = BusinessObjectByName(UMLClassName(), false))
    bo->AddSystemDataViewer();
  else
    ShowMessage(Format(u"No BusinessObject \"%s\" loaded, cannot add a DataViewer", {Variant(UMLClassName())}));
}

// Opens the table's BusinessObjects record by the ID that Load found. The block is marked as
// modified at once, without waiting to see whether the record is changed. A double click on the
// block comes here too.
void TkvTableBlock::Edit(TObject*) {
  if (TkvBusinessObject* bo = BusinessObjectByName(u"BusinessObjects", false)) bo->SetID(FBOID);
  SetModified(true);
}

// Shows one of three grids: 0 the dependencies, 1 the linked resources, any other value the raw
// data. The SQL is set at each call, so an open grid shows fresh data.
void TkvTableBlock::ShowGrid(int32_t aKind) {
  const std::u16string name = UMLClassName(), lit = kvmodel::sqlLiteral(name);
  // Points at the member itself, so that the form made below is stored there and found at the next
  // call.
  TkvListGridForm** slot = aKind == 0 ? &DependenciesGrid : aKind == 1 ? &SystemResourcesGrid : &RawDataGrid;
  if (*slot == nullptr) {
    // The table's name is part of the window name, which keeps the grids of different tables
    // apart.
    const std::u16string windowName = name + (aKind == 0   ? u"ModellerDependenciesGrid"
                                              : aKind == 1 ? u"SystemResourcesGrid"
                                                           : u"ModellerRawDataGrid");
    *slot = new TkvListGridForm(this, windowName);
    // The size is given only when the form is made, so a grid that the user has resized keeps its
    // size when shown again.
    if (aKind == 0)
      (*slot)->SetBounds(0, 0, ScreenWidth() / 3 + 100, ScreenHeight() / 2 + 200);
    else if (aKind == 1)
      (*slot)->SetBounds(0, 0, ScreenWidth() / 2 + 100, ScreenHeight() / 2 + 200);
    else
      (*slot)->SetBounds(0, 0, ScreenWidth() * 2 / 3, ScreenHeight() * 2 / 3);
  }
  // The dependencies statement gives one row per dependent object and turns the kinds of
  // dependency into columns: LIST joins the names, and the IF inside it lets only columns, tables
  // or functions through to each.
  std::u16string sql;
  if (aKind == 0)
    sql = u"  SELECT   DependentType,   DependentName,   CAST(REPLACE(',' WITH ', ' IN LIST(IF(\"Type\" = 'Column' "
          u"THEN \"Name\" ELSE NULL))) as VARCHAR(200)) as \"Columns\",   CAST(REPLACE(',' WITH '' IN "
          u"LIST(IF(\"Type\" = 'Table' THEN \"Name\" ELSE ''))) as VARCHAR(200)) as \"Tables\",   CAST(REPLACE(',' "
          u"WITH '' IN LIST(IF(\"Type\" = 'Function' THEN \"Name\" ELSE ''))) as VARCHAR(200)) as \"Functions\"  FROM "
          u"Information.Dependencies  WHERE (ParentName = '" + lit + u"' OR DependentParentName = '" + lit +
          u"')  AND NOT \"Name\" = 'PrimaryKey'  AND NOT \"DependentName\" = 'PrimaryKey'  GROUP BY DependentName  "
          u"ORDER BY DependentType, DependentName, Columns ";
  else if (aKind == 1)
    sql = u" SELECT    R.ID,    CAST(MAX(EH.DateCreated) as DATE) as LastRun,    R.Name,    T.Name as Location,    "
          u"T1.Name as Component,    SecurityLevel,    R.SQLStr,    R.DateCreated  FROM Resources R  LEFT JOIN Types T "
          u"ON T.ID = R.LocationID  LEFT JOIN Types T1 ON T1.ID = R.ComponentID  LEFT JOIN EditHistory EH ON "
          u"EH.LinkID = R.ID  WHERE R.LinkTable = '" + lit + u"'  GROUP BY R.ID  ORDER BY LastRun DESC ";
  else
    sql = u" SELECT * FROM " + kvmodel::sqlIdent(name) + u" ";
  (*slot)->SetSQLStr(sql);
  (*slot)->Show();
}

// ---- TkvDBModeller ----

namespace {
// Moves a block to its place with the text blocks that hang on it, so that
// they keep their places beside it.
void MoveWithTexts(TkvBaseDatabaseBlock* aBlock, double aLeft, double aTop) {
  // The distance has to be taken before the block moves; afterwards it would be zero and the texts
  // would stay behind. A block going from (0, 0) to (300, 10) moves a text at (370, 40) to (670,
  // 50).
  const QPointF shift(aLeft - aBlock->Left(), aTop - aBlock->Top());
  aBlock->SetLeft(aLeft);
  aBlock->SetTop(aTop);
  // Only lines that start at this block and end at one of its own text blocks count. Constraint
  // lines also start at a table but end at another table, which must keep its place.
  for (TDiagramLine* l : aBlock->Lines())
    if (l->SourceBlock() == aBlock)
      if (auto* b = dynamic_cast<TkvSQLCommentBlock*>(l->TargetBlock()); b != nullptr && b->ParentBlock() == aBlock)
        b->setPos(b->pos() + shift);
}
}  // namespace

TkvDBModeller::TkvDBModeller(TComponent* AOwner) : TkvForm(AOwner, u"DBModeller") {
  Diagram = new TDiagramView(this);
  Diagram->SetParent(this);
  Diagram->SetAlign(alClient);
  Diagram->SetZoom(50);
  // Lines are drawn behind the blocks, so a constraint that crosses a table does not cover its
  // columns.
  Scene()->SetLinesBeforeBlocks(true);
  Scene()->SetShowLinkPoints(true);
  Diagram->OnAfterMove = [this](TObject* S) { DiagramAfterMove(S); };
  Diagram->OnControlDblClick = [this](TObject* S, TDiagramControl* C) { DiagramControlDblClick(S, C); };
  Diagram->OnControlMouseDown = [this](TObject* S, TDiagramControl* C, TMouseButton B, TShiftState Sh, int32_t X,
                                       int32_t Y) { DiagramControlMouseDown(S, C, B, Sh, X, Y); };
  Diagram->OnControlMouseUp = [this](TObject* S, TDiagramControl* C, TMouseButton B, TShiftState Sh, int32_t X,
                                     int32_t Y) { DiagramControlMouseUp(S, C, B, Sh, X, Y); };
  Diagram->OnKeyDown = [this](TObject* S, uint16_t& K, TShiftState Sh) { DiagramKeyDown(S, K, Sh); };
  Diagram->OnKeyUp = [this](TObject* S, uint16_t& K, TShiftState Sh) { DiagramKeyUp(S, K, Sh); };
  // Only the view and its handlers are set up here. Queries, menus and toolbar follow with the
  // first SetDatabase.
  SetBounds(0, 0, 1200, 800);
}

TkvDBModeller::~TkvDBModeller() {
  // The blocks go before the view that shows them.
  Scene()->Clear();
}

TMenuItem* TkvDBModeller::Item(TkvPopupMenu* aMenu, const std::u16string& aCaption, int32_t aImage,
                               TNotifyEvent aClick) {
  return aMenu->AddItem(aCaption, std::move(aClick), u"", aImage, true);
}

// Runs once, from the first SetDatabase. It also prepares the view, and it has to come before
// LoadModel, which puts its blocks on the layer "Tables" and adds the jump button to the toolbar
// made here.
void TkvDBModeller::BuildMenus() {
  TSnapGrid& grid = Scene()->SnapGrid();
  grid.Active = true;
  grid.Visible = true;
  grid.SizeX = grid.SizeY = 4;
  Scene()->AddLayer(u"Tables", true);
  Diagram->SetZoom(75);
  Scene()->SetColor(clWhite);
  Diagram->SetWheelZoom(true);

  pAlignMenu = new TkvPopupMenu(this);
  Item(pAlignMenu, u"Pick color", 148, [this](TObject* S) { PickColorClick(S); });
  pAlignMenu->AddSpacer();
  // The image number is also the command: AlignClick reads it from the clicked item to learn which
  // edge is meant. Changing an image here requires the same change there.
  for (auto [caption, image] : {std::pair{u"Align top", 147}, {u"Align bottom", 144}, {u"Align left", 145},
                                {u"Align right", 146}})
    Item(pAlignMenu, caption, image, [this](TObject* S) { AlignClick(S); });
  pAlignMenu->AddSpacer();
  Item(pAlignMenu, u"Set BusinessObject type for selected tables", -1, [this](TObject* S) { SetSelectedTypesClick(S); });
  Item(pAlignMenu, u"Open Testing form for selected tables", -1, [this](TObject* S) { TestingClick(S, true); });

  pMenu = new TkvPopupMenu(this);
  TMenuItem* zoom = Item(pMenu, u"Zoom", 80, nullptr);
  // Makes an entry of the zoom submenu. The pointer to the parent item is captured by value, so
  // the helper works after the menu has been filled further.
  auto sub = [this, zoom](const std::u16string& aCaption, int32_t aImage, TNotifyEvent aClick) {
    auto* mi = new TMenuItem(this);
    mi->SetCaption(aCaption);
    mi->ImageIndex = aImage;
    mi->OnClick = std::move(aClick);
    zoom->Add(mi);
  };
  sub(u"Zoom Out", 179, [this](TObject*) { Diagram->SetZoom(Diagram->Zoom() - 10); });
  sub(u"Zoom to 100%", 179, [this](TObject*) { Diagram->SetZoom(100); });
  sub(u"Zoom In", 178, [this](TObject*) { Diagram->SetZoom(Diagram->Zoom() + 10); });
  sub(u"Zoom To Fit", 156, [this](TObject*) { Diagram->ZoomAndMoveToFit(5); });
  Item(pMenu, u"Show Diagram Navigator", 40, [this](TObject* S) { ShowNavigatorClick(S); });
  pMenu->AddSpacer();
  Item(pMenu, u"Show/Hide constraints", 38, [this](TObject*) { SetConstraintsVisible(!FConstraintsVisible); });
  Item(pMenu, u"Collapse all open SQL windows", 142, [this](TObject* S) { CollapseAllClick(S); });
  pMenu->AddSpacer();
  Item(pMenu, u"Save Layout of Diagram", 30, [this](TObject* S) { SaveDiagramLayout(S); });
  pMenu->AddSpacer();
  Item(pMenu, u"Print", 26, [this](TObject* S) { PrintClick(S); });
  Item(pMenu, u"Save as JPG", 56, [this](TObject* S) { SaveAsJpgClick(S); });
  // The diagram's menu comes with the platform's context-menu request (a
  // right press on X11, a release elsewhere): on the empty drawing only, a
  // block pops up its own.
  Diagram->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(Diagram, &QWidget::customContextMenuRequested, Diagram, [this](const QPoint& aPos) {
    // No menu while the view is panning, zooming or linking, and none over a control.
    if (Diagram->MouseState() != msBrowsing || Diagram->ControlAt(aPos) != nullptr) return;
    const QPoint global = Diagram->viewport()->mapToGlobal(aPos);
    pMenu->Popup(global.x(), global.y());
  });

  pmScripts = new TkvPopupMenu(this);
  Item(pmScripts, u"Log out of main application to enable running Change Scripts", 177,
       [this](TObject* S) { LogOutForChangeScriptsClick(S); });
  pmScripts->AddSpacer();
  Item(pmScripts, u"Show/Hide script editing window", 71, [this](TObject* S) { ShowHideExecScript(S); });
  Item(pmScripts, u"Prepare", 93, [this](TObject* S) { PrepareScriptClick(S); });
  Item(pmScripts, u"UnPrepare", 94, [this](TObject* S) { UnPrepareScriptClick(S); });
  pmScripts->AddSpacer();
  Item(pmScripts, u"Load SQL script", 58, [this](TObject* S) { LoadScriptClick(S); });
  Item(pmScripts, u"Save SQL script", 60, [this](TObject* S) { SaveScriptClick(S); });

  pmExecution = new TkvPopupMenu(this);
  Item(pmExecution, u"Create SQL Script for a new Entity", 105, [this](TObject* S) { NewEntityScriptClick(S); });
  pmExecution->AddSpacer();
  Item(pmExecution, u"Generate default \"Searches\" for selected tables", -1,
       [this](TObject* S) { GenerateDefaultSearchesClick(S); });
  Item(pmExecution, u"Save model", 30, [this](TObject* S) { SaveDiagramLayout(S); });
  Item(pmExecution, u"Generate creation script", 139, [this](TObject* S) { GenerateCreationScriptClick(S); });
  pmExecution->AddSpacer();
  Item(pmExecution, u"Print", 26, [this](TObject* S) { PrintClick(S); });
  Item(pmExecution, u"Save as JPG", 56, [this](TObject* S) { SaveAsJpgClick(S); });

  pmTesting = new TkvPopupMenu(this);
  Item(pmTesting, u"Open Testing Form testing BusinessObject Scripts for ALL tables", 195,
       [this](TObject* S) { TestingClick(S, false); });
  Item(pmTesting, u"Open Testing Form testing BusinessObject Scripts for SELECTED tables", 195,
       [this](TObject* S) { TestingClick(S, true); });

  pmMouseState = new TkvPopupMenu(this);
  // The items get the tags 1 to 4 in the order of this list, and MouseStateClick chooses the mode
  // by tag. Reordering the captions would give them other modes.
  int64_t tag = 1;
  for (const char16_t* caption : {u"&Normal selection", u"&Drag diagram", u"&Zoom diagram", u"&Draw Links between tables"})
    Item(pmMouseState, caption, -1, [this](TObject* S) { MouseStateClick(S); })->Tag = tag++;
  pmMouseState->AddSpacer();
  Item(pmMouseState, u"Show/Hide mini view of diagram", -1, [this](TObject* S) { ShowNavigatorClick(S); });

  MainToolbar = new TkvToolbar(this);
  MainToolbar->SetParent(this);
  MainToolbar->SetAlign(alTop);
  // A toolbar button without a click action of its own: it only drops down the given menu.
  auto drop = [this](const std::u16string& aCaption, int32_t aImage, TPopupMenu* aMenu) {
    TToolButton* b = MainToolbar->AddButton(aCaption, aImage, nullptr, u"");
    b->SetDropDown(true);
    b->SetDropDownMenu(aMenu);
    return b;
  };
  DgrZoomSelector = new TDiagramZoomSelector(this);
  DgrZoomSelector->SetBounds(10, 3, 60, 22);
  DgrZoomSelector->setFocusPolicy(Qt::ClickFocus);  // not a tab stop
  DgrZoomSelector->setFixedWidth(60);
  DgrZoomSelector->SetDiagram(Diagram);
  MainToolbar->AddControl(DgrZoomSelector);
  DgrColorSelector = new TDiagramColorSelector(this);
  DgrColorSelector->SetBounds(80, 3, 60, 22);
  DgrColorSelector->setFixedWidth(60);
  DgrColorSelector->SetHint(u"Set color of selected model tables");
  // The result tells the selector whether a new colour was chosen.
  DgrColorSelector->OnMoreColors = [](TColor& aColor) {
    const TColor before = aColor;
    aColor = GetGlobalDialogs()->GetColour(aColor);
    return aColor != before;  // the dialog cancelled gives the colour back
  };
  DgrColorSelector->OnColorPicked = [this](TObject*, TColor aColor) { ColorSelected(aColor); };
  MainToolbar->AddControl(DgrColorSelector);
  drop(u"Scripts", 16, pmScripts);
  drop(u"Automation", 139, pmExecution);
  drop(u"Testing", 195, pmTesting);
  drop(u"&Navigation", 54, pmMouseState);
  // Set at the end, so the flag stands only for a completed build.
  FMenusBuilt = true;
}

// Colours each selected block, hanging texts included, but marks only the database blocks as
// modified. A table's colour is written by its Save, in contrast to PickColorClick, which updates
// the database at once.
void TkvDBModeller::ColorSelected(TColor aColor) {
  for (int32_t i = 0; i < Scene()->SelectedCount(); ++i) {
    auto* b = dynamic_cast<TDiagramBlock*>(Scene()->Selecteds(i));
    if (b == nullptr) continue;
    b->SetColor(aColor);
    if (auto* d = dynamic_cast<TkvBaseDatabaseBlock*>(b)) d->SetModified(true);
  }
}

// Entry point for showing a model, and repeatable: the queries and menus are made at the first
// call, while the drawing is cleared and loaded each time. The script window is made here as well
// and starts hidden.
void TkvDBModeller::SetDatabase(const std::u16string& aDatabase) {
  if (!FMenusBuilt) {
    qryTables = new TkvQuery(this);
    qryLocal = new TkvQuery(this);
    BuildMenus();
  }
  qryTables->CloseUnprepare();
  qryLocal->CloseUnprepare();
  Scene()->Clear();
  FDatabase = aDatabase;
  LoadModel();
  GetExecScriptMemo()->SetVisible(false);
}

// Gives a separate list of the table blocks, so a caller can bring blocks to the front or add
// lines to the scene while it goes through the list.
std::vector<TkvTableBlock*> TkvDBModeller::TableBlocks() const {
  std::vector<TkvTableBlock*> out;
  for (int32_t i = 0; i < Scene()->ControlCount(); ++i)
    if (auto* t = dynamic_cast<TkvTableBlock*>(Scene()->Controls(i))) out.push_back(t);
  return out;
}

std::vector<TkvBaseDatabaseBlock*> TkvDBModeller::DatabaseBlocks() const {
  std::vector<TkvBaseDatabaseBlock*> out;
  for (int32_t i = 0; i < Scene()->ControlCount(); ++i)
    if (auto* t = dynamic_cast<TkvBaseDatabaseBlock*>(Scene()->Controls(i))) out.push_back(t);
  return out;
}

// Builds the whole drawing in a fixed order: functions and procedures down the left side, then the
// tables, then the constraint lines. The lines come last because AddConstraintLine looks up both
// tables and draws nothing when the target is not there yet.
void TkvDBModeller::LoadModel() {
  Scene()->Clear();
  // Clearing the scene removes the blocks these pointers refer to, so they are reset before
  // anything can use them.
  FunctionsBlock = nullptr;
  ProceduresBlock = nullptr;
  ConstraintOriginBlock = nullptr;
  TraceMessage(u"DBModeller-Load Functions");
  FunctionsBlock = new TkvFunctionsBlock(this, DBObject()->DatabaseName());
  FunctionsBlock->SetDiagram(Scene());
  FunctionsBlock->Load();
  MoveWithTexts(FunctionsBlock, 10, 10);
  TraceMessage(u"DBModeller-Load Procedures");
  ProceduresBlock = new TkvProceduresBlock(this, DBObject()->DatabaseName());
  ProceduresBlock->SetDiagram(Scene());
  ProceduresBlock->Load();
  // The functions block starts at 10, so a top of its height plus 20 leaves a gap of 10. With a
  // height of 300 it ends at 310 and the procedures start at 320.
  MoveWithTexts(ProceduresBlock, 10, FunctionsBlock->Height() + 20);
  TraceMessage(u"DBModeller-Load TableBlocks");
  NewItemTop = 10;
  NewItemLeft = FunctionsBlock->Width() + 20;
  kvmodel::TPlacement place;
  place.NewItemLeft = NewItemLeft;
  place.NewItemTop = NewItemTop;
  place.RowStart = FunctionsBlock->Width() + 20;
  // The width at which a row of tables is full follows the window, with 1200 when the window has
  // no width yet.
  place.Limit = Width() > 0 ? Width() : 1200;
  qryTables->RefreshData(u"SELECT Name FROM BusinessObjects ORDER BY Name ");
  for (const auto& row : RowsOf(qryTables)) {
    const std::u16string& name = row.at(0);
    TraceMessageFmt(u"Loading Table Block: \"%s\"", {Variant(name)});
    auto* block = new TkvTableBlock(this, DBObject()->DatabaseName());
    // Diagram and name are set before Load, which needs both: the name for its queries and the
    // diagram for the texts it hangs on the table.
    block->SetDiagram(Scene());
    block->SetUMLClassName(name);
    AddJumpMenuItem(name);
    block->SetLayer(u"Tables");
    block->Load();
    // A top of 0 means that no position is stored. Such a table takes the next free place, and its
    // texts move along, since Load has already set them out around the old place.
    if (block->Top() == 0) {
      double left = 0, top = 0;
      place.Place(block->Width(), block->Height(), left, top);
      MoveWithTexts(block, left, top);
      block->UpdateTitle();
    }
  }
  NewItemLeft = place.NewItemLeft;
  NewItemTop = place.NewItemTop;
  NextRowStart = place.NextRowStart;
  // Finds the tables with a constraint to Types or Status. The flags decide whether the menu items
  // for editing those records are enabled.
  qryTables->RefreshData(u" SELECT TableName, TargetTable, Name  FROM Information.Constraints  WHERE NOT Type = 'Primary "
                         u"Key'  AND (TargetTable = 'Types' OR  TargetTable = 'Status')  AND TableName IN ( SELECT Name "
                         u"FROM BusinessObjects )  ORDER BY TableName ");
  for (const auto& row : RowsOf(qryTables))
    if (TkvTableBlock* b = FindTableBlock(row.at(0))) {
      if (row.at(1) == u"Types") b->HasTypeConstraints = true;
      if (row.at(1) == u"Status") b->HasStatusConstraints = true;
    }
  // Setting up and moving the blocks is no change by the user, so the model starts with nothing to
  // save. The titles are rebuilt after that.
  for (TkvBaseDatabaseBlock* b : DatabaseBlocks()) b->SetModified(false);
  for (TkvTableBlock* b : TableBlocks()) b->UpdateTitle();

  TraceMessage(u"DBModeller-Load Bring SQL Blocks To Front");
  // An opened SQL text has to lie above the tables around it, or a neighbour would cover it.
  for (int32_t i = 0; i < Scene()->ControlCount(); ++i)
    if (auto* b = dynamic_cast<TkvSQLCommentBlock*>(Scene()->Controls(i))) b->BringToFront();

  TraceMessage(u"DBModeller-Load Constraint Links");
  qryTables->RefreshData(u" SELECT TableName, TargetTable,    Name,    Description,    IF(Description LIKE '%Parent%' "
                         u"THEN 2 else 1) as LineWidth  FROM Information.Constraints  WHERE NOT Type = 'Primary Key'  "
                         u"AND NOT TargetTable is NULL  AND TableName in (SELECT Name FROM BusinessObjects)  ORDER BY "
                         u"TableName ");
  // The rows are texts, so the computed line width is compared with "2". That is the width of a
  // link whose description contains the word Parent; other constraints get 1.
  for (const auto& row : RowsOf(qryTables))
    AddConstraintLine(row.at(2), row.at(0), row.at(1), (row.at(4) == u"2" ? 2 : 1), row.at(3));
  TraceMessage(u"DBModeller Completed Load Model");
}

// The name must match exactly, upper and lower case included. Null means that the table is not in
// the drawing.
TkvTableBlock* TkvDBModeller::FindTableBlock(const std::u16string& aName) const {
  for (TkvTableBlock* b : TableBlocks())
    if (b->UMLClassName() == aName) return b;
  return nullptr;
}

// Draws one constraint from the table that holds it to the table it points to. A missing source is
// told to the user, whereas a target outside the model is passed over in silence, because tables
// may well refer to such ones.
void TkvDBModeller::AddConstraintLine(const std::u16string& aConstraintName, const std::u16string& aTableName,
                                      const std::u16string& aTargetTable, int32_t aLineWidth,
                                      const std::u16string& aDescription) {
  TkvTableBlock* source = FindTableBlock(aTableName);
  TkvTableBlock* target = FindTableBlock(aTargetTable);
  if (source == nullptr) {
    ShowMessage(Format(u"No \"%s\" block for \"%s\" constraint to link to", {Variant(aTableName), Variant(aConstraintName)}));
    return;
  }
  // A constraint to a table that is no business object draws nothing.
  if (target == nullptr) return;
  auto* line = new TkvConstraintLine(this);
  line->TargetTable = aTargetTable;
  line->ConstraintName = aConstraintName;
  line->Description = aDescription;
  line->TableName = aTableName;
  // The line leaves at the source's left edge and arrives at the target's right edge. The indexes
  // returned are those of the new link points and belong to one block each.
  const int32_t from = source->AddLinkPoint(0, source->LinkStartPoint());
  if (aTargetTable == u"Types") source->HasTypeConstraints = true;
  if (aTargetTable == u"Status") source->HasStatusConstraints = true;
  const int32_t to = target->AddLinkPoint(100, target->LinkEndPoint());
  line->SetSource(source, from);
  line->SetTarget(target, to);
  const kvmodel::TConstraintPens pens = kvmodel::ConstraintPens(aTargetTable, aConstraintName, aLineWidth);
  line->SetPen(PenOf(pens.Pen));
  line->SetSelectedPen(PenOf(pens.Selected));
  // The text is built from the four fields set above, so this has to follow them.
  line->SetStringData(line->ToString());
  // A constraint is taken to have the name of its column. The row with that name gets the public
  // mark, which sets linking columns apart from the others.
  for (int32_t i = 0; i < source->AttributeCount(); ++i)
    if (source->Attribute(i).Name == aConstraintName) source->SetAttributeVisibility(i, uvPublic);
  // A line made while the constraints are hidden has to start hidden too, for instance one drawn
  // by hand. It joins the scene last, when it is complete.
  line->SetVisible(FConstraintsVisible);
  line->SetDiagram(Scene());
}

// The menu and its toolbar button are made with the first table, so the button appears only when
// there is something to jump to.
void TkvDBModeller::AddJumpMenuItem(const std::u16string& aName) {
  if (pmJump == nullptr) {
    pmJump = new TkvPopupMenu(this);
    if (MainToolbar != nullptr) {
      JumpButton = MainToolbar->AddButton(u"&Jump to...", -1, nullptr, u"Jump to a particular table in the model");
      JumpButton->SetDropDown(true);
      JumpButton->SetDropDownMenu(pmJump);
    }
  }
  pmJump->AddItem(aName, [this](TObject* S) {
    if (auto* mi = dynamic_cast<TMenuItem*>(S)) {
      std::u16string name = mi->Caption();
      // The menu may have put an access-key mark into the caption. It is taken out, since the
      // table is looked up by its exact name.
      const size_t amp = name.find(u'&');
      if (amp != std::u16string::npos) name.erase(amp, 1);
      JumpTo(name);
    }
  }, u"", -1, true);
}

// Shows the table at full size and makes it the only selected one. With an unknown name just the
// zoom and the selection change.
void TkvDBModeller::JumpTo(const std::u16string& aName) {
  Diagram->SetZoom(100);
  Scene()->UnselectAll();
  if (TkvTableBlock* b = FindTableBlock(aName)) {
    Diagram->MakeVisible(b);
    b->SetSelected(true);
  }
}

// Each name is followed by a comma and a space, the last one too. Selected text and routine blocks
// are left out.
std::u16string TkvDBModeller::SelectedBlocksNames() const {
  std::u16string s;
  for (int32_t i = 0; i < Scene()->SelectedCount(); ++i)
    if (auto* t = dynamic_cast<TkvTableBlock*>(Scene()->Selecteds(i))) s += t->UMLClassName() + u", ";
  return s;
}

// The flag is kept for lines added later. The restacking then goes from back to front, first the
// tables over the lines and then the SQL texts over the tables; the other order would let tables
// cover opened texts.
void TkvDBModeller::SetConstraintsVisible(bool Value) {
  FConstraintsVisible = Value;
  for (int32_t i = 0; i < Scene()->ControlCount(); ++i)
    if (auto* l = dynamic_cast<TkvConstraintLine*>(Scene()->Controls(i))) l->SetVisible(Value);
  for (TkvTableBlock* b : TableBlocks()) b->BringToFront();
  for (int32_t i = 0; i < Scene()->ControlCount(); ++i)
    if (auto* b = dynamic_cast<TkvSQLCommentBlock*>(Scene()->Controls(i))) b->BringToFront();
}

// Saves only blocks marked as modified. For a table that means its place, colour, type and button
// flag, and its edited SQL texts go to the script window without being run.
void TkvDBModeller::SaveDiagramLayout(TObject*) {
  if (!SimpleCheck(u"Save Changes?")) return;
  for (TkvBaseDatabaseBlock* b : DatabaseBlocks())
    if (b->Modified()) b->Save();
  ShowTimedMessage(u"Done");
}

void TkvDBModeller::ShowTableEditor(const std::u16string& aTableName) {
  ShowMessage(u"Open ZQB Table Editor here for " + aTableName);
}

void TkvDBModeller::CollapseAllClick(TObject*) {
  for (int32_t i = 0; i < Scene()->ControlCount(); ++i)
    if (auto* b = dynamic_cast<TUMLClassBlock*>(Scene()->Controls(i))) b->CollapseAll();
}

void TkvDBModeller::SaveAsJpgClick(TObject*) {
  // Proposes the database name and today's date, year first, so that pictures of one database sort
  // by day in a folder.
  const std::u16string proposed = DBObject()->DatabaseName() + u"-" +
                                  FromQString(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
  const std::u16string name = GetGlobalDialogs()->GetSaveFileName(u"jpg", proposed, u"JPG Image|*.jpg");
  if (!name.empty() && !Scene()->SaveToJpeg(name)) ShowMessage(u"The picture could not be written to " + name);
}

void TkvDBModeller::PrintClick(TObject*) {
  // Printing writes the drawing to a PDF file the user names.
  const std::u16string name =
      GetGlobalDialogs()->GetSaveFileName(u"pdf", DBObject()->DatabaseName(), u"PDF Document|*.pdf");
  if (!name.empty() && !Scene()->PrintToPdf(name)) ShowMessage(u"The drawing could not be printed to " + name);
}

void TkvDBModeller::ShowNavigatorClick(TObject*) { TkvDiagramNavigatorForm::Execute(Diagram); }

// ---- The script window ----

TkvSyntaxEdit* TkvDBModeller::GetExecScriptMemo() {
  // Made at the first request, after which the same editor is returned. Hidden or shown, it keeps
  // its text, so scripts can be collected while it is out of sight.
  if (FExecScriptMemo != nullptr) return FExecScriptMemo;
  FExecScriptMemo = new TkvSyntaxEdit(this, stSQL);
  FExecScriptMemo->SetParent(this);
  FExecScriptMemo->SetReadOnly(false);
  FExecScriptMemo->SetWidth(600);
  TFont f = FExecScriptMemo->Font();
  f.Size = 9;
  FExecScriptMemo->SetFont(f);
  FExecScriptMemo->SetAlign(alLeft);
  FExecScriptMemo->SetText(u"");
  FExecScriptMemo->OnKeyDown = [this](TObject* S, uint16_t& Key, TShiftState) {
    if (Key == 0x78) ExecuteScript(S);       // F9
    if (Key == 0x76) PrepareScriptClick(S);  // F7
  };
  spltExecScripts = new TkvSplitter(this, alLeft);
  // Put to the right of the 600 wide editor, so that both being aligned left, the splitter lands
  // between the editor and the drawing.
  spltExecScripts->SetLeft(610);
  if (TkvPopupMenu* m = FExecScriptMemo->PopupMenu) {
    m->AddSpacer();
    m->AddItem(u"Clear", [this](TObject* S) { ClearScriptClick(S); }, u"", 105, true);
    m->AddSpacer();
    m->AddItem(u"Prepare [F7]", [this](TObject* S) { PrepareScriptClick(S); }, u"", 190, true);
    m->AddItem(u"UnPrepare", [this](TObject* S) { UnPrepareScriptClick(S); }, u"", 190, true);
    FExecScriptMemo->AddExecuteAndSave();
    m->AddSpacer();
    m->AddItem(u"Close/Hide", [this](TObject* S) { ShowHideExecScript(S); }, u"", 66, true);
  }
  return FExecScriptMemo;
}

// Appends a script and brings the window into view. Only a CR is put before it, and no "!" is
// added, so a text that has to run as its own statement must bring that mark itself.
void TkvDBModeller::AddExecSQL(const std::u16string& aSQLScript, bool aClearExisting) {
  TkvSyntaxEdit* memo = GetExecScriptMemo();
  memo->SetVisible(true);
  if (aClearExisting) memo->SetText(u"");
  memo->SetText(memo->Text() + u"\r" + aSQLScript);
}

void TkvDBModeller::AddExecSQL(const std::u16string& aSQLScript, std::initializer_list<Variant> Args,
                               bool aClearExisting) {
  // The text is a Format pattern in this overload: its placeholders are filled from Args before it
  // is added. A finished script belongs in the other overload, where percent signs have no
  // meaning.
  AddExecSQL(Format(aSQLScript, Args), aClearExisting);
}

void TkvDBModeller::ShowHideExecScript(TObject*) {
  TkvSyntaxEdit* memo = GetExecScriptMemo();
  memo->SetVisible(!memo->Visible());
  if (memo->Visible()) {
    // The splitter is moved past the editor's right edge again, since hiding and showing can
    // change the order of the two. The width then goes up by 5 and down by 5: it ends as it was,
    // but the changes make the layout run again.
    spltExecScripts->SetLeft(memo->Left() + memo->Width() + 10);
    memo->SetWidth(memo->Width() + 5);
    memo->SetWidth(memo->Width() - 5);
  }
}

void TkvDBModeller::ClearScriptClick(TObject*) {
  TkvSyntaxEdit* memo = GetExecScriptMemo();
  if (memo->LineCount() >= 1 && !memo->Text().empty() && SimpleCheck(u"Clear / Discard SQL Script in the SQL Script Memo?"))
    memo->Clear();
}

void TkvDBModeller::LoadScriptClick(TObject* Sender) {
  TkvSyntaxEdit* memo = GetExecScriptMemo();
  memo->SetVisible(true);
  // A script of 10 characters or fewer is replaced without a question. A cancelled file dialog
  // below leaves the present text as it is.
  if (memo->Text().size() > 10 && SimpleCheck(u"Save existing Script?")) SaveScriptClick(Sender);
  const std::u16string name = GetGlobalDialogs()->GetFileName(u"SQL");
  if (name.empty()) return;
  memo->SetText(GetGlobalDialogs()->LoadTextFile(name));
  // Remembered as the name that the next save proposes.
  ExecScriptFileName = name;
}

void TkvDBModeller::SaveScriptClick(TObject*) {
  TkvSyntaxEdit* memo = GetExecScriptMemo();
  if (!memo->Visible()) {
    ShowTimedMessage(u"Please show Script Window and start editing before trying to save");
    return;
  }
  if (memo->Text().empty()) {
    ShowTimedMessage(u"Please add some text to the Script Window before trying to save");
    return;
  }
  // The name returned replaces the remembered one. It is empty when nothing was saved, so after a
  // cancelled save the earlier name is gone as well.
  ExecScriptFileName = FrameworkFunctions()->SaveTextFile(memo->Text(), u"SQL", ExecScriptFileName, false);
  if (!ExecScriptFileName.empty())
    ShowTimedMessage(Format(u"file saved: \r%s", {Variant(ExecScriptFileName)}));
  else
    ShowTimedMessage(u"file not saved, or save-process cancelled");
}

// Checks the script without running it. The whole text is prepared as one statement and is not
// split at "!" as ExecuteScript does, so this suits a window that holds a single statement. An
// error of the engine goes to the message log together with the text.
void TkvDBModeller::PrepareScriptClick(TObject*) {
  TkvSyntaxEdit* memo = GetExecScriptMemo();
  memo->SetVisible(true);
  try {
    qryLocal->CloseUnprepare();
    qryLocal->SQL()->SetText(memo->Text());
    qryLocal->Prepare();
    if (qryLocal->Prepared()) ShowMessage(u"Prepared OK");
  } catch (const std::exception& e) {
    AddSQLErrorToMessageLog(memo->Text(), ZQBFromUtf8(e.what()), true, true);
  }
}

void TkvDBModeller::UnPrepareScriptClick(TObject*) {
  // An open result has to be closed before its statement can be released.
  if (qryLocal->Active()) qryLocal->Close();
  qryLocal->SQL()->SetText(u"");
  qryLocal->UnPrepare();
  GetExecScriptMemo()->SetColor(clWhite);
}

void TkvDBModeller::ExecuteScript(TObject*) {
  // Blank pieces (a line break after the last "!") are no statements: they are neither run nor counted.
  std::vector<std::u16string> statements;
  for (std::u16string& piece : GetExecScriptMemo()->Statements())
    if (piece.find_first_not_of(u" \t\r\n") != std::u16string::npos) statements.push_back(std::move(piece));
  // One yes covers the rest of the run. After a no the next changing statement asks again: with
  // three updates answered no and then yes, the first is skipped and the other two run.
  bool confirmed = false;
  const int32_t n = int32_t(statements.size());
  for (int32_t k = 1; k <= n; ++k) {
    const std::u16string& statement = statements[size_t(k - 1)];
    try {
      qryLocal->CloseUnprepare();
      qryLocal->SQL()->SetText(statement);
      // Preparing comes first because the engine then tells the kind of statement, which decides
      // between the grid and the confirmation. A statement with a syntax error fails here, before
      // any question is asked.
      qryLocal->Prepare();
      const TZQBSQLStatementType kind = qryLocal->StatementType();
      if (kind == TZQBSQLStatementType::stSelect) {
        if (DataGrid == nullptr) {
          DataGrid = new TkvListGridForm(this, u"DBModellerDataGridForm");
          DataGrid->SetBounds(0, 0, ScreenWidth() * 2 / 3, ScreenHeight() * 2 / 3);
        }
        // The grid runs the statement on its own, so this query lets go of it first. The grid is
        // modal, and the script waits until it is closed.
        qryLocal->CloseUnprepare();
        DataGrid->SetSQLStr(statement);
        DataGrid->ShowModal();
      } else if (kind != TZQBSQLStatementType::stUnknown) {
        // The assignment inside the condition keeps the answer for the statements that follow;
        // once it is true, the question is no longer evaluated.
        if (confirmed ||
            (confirmed = SimpleCheck(u"Are you sure you want to execute this SQL? It will change the database.\r" +
                                     statement))) {
          qryLocal->ExecSQL();
          qryLocal->CloseUnprepare();
          ShowTimedMessage(u"Done");
          AddSQLErrorToMessageLog(statement, u"", true, true);
          AddToMessageLog(u"Success", u"EXECUTED OK", u"", u"", true, true);
        } else {
          ShowTimedMessage(u"Execution cancelled");
        }
      }
    } catch (const std::exception& e) {
      // A failure does not end the script: the query is released, the error is shown and logged,
      // and the loop goes on with the next statement. Statements run earlier are not taken back
      // here.
      qryLocal->CloseUnprepare();
      const std::u16string error = ZQBFromUtf8(e.what());
      ShowMessage(u"Script Execution Failed: \r" + error + u"\r" + statement);
      AddSQLErrorToMessageLog(statement, error, true, true);
    }
    // The count is of statements dealt with, so cancelled and failed ones are in it too.
    ShowTimedMessage(Format(u"done %d of %d", {Variant(k), Variant(n)}));
  }
}

void TkvDBModeller::LogOutForChangeScriptsClick(TObject*) {
  // Change scripts run as the engine's Administrator: its password is asked
  // in the engine log-on window (never the application user's password),
  // and the session's configured signature is used.
  TkvDBObject* db = DBObject();
  if (db->Session() == nullptr) return;
  // Everything needed to connect again is copied before the log-off, which ends the session these
  // values are read from. The address is used only for a remote session, and the signature comes
  // from the matching side.
  const bool remote = db->Session()->SessionType() == stRemote;
  const std::u16string address = remote ? db->Session()->RemoteAddress() : u"";
  const int32_t port = db->Session()->RemotePort();
  const std::u16string configPath = db->Session()->LocalConfigPath();
  const std::u16string signature = remote ? db->Session()->RemoteSignature() : db->Session()->LocalSignature();
  const std::u16string database = db->DatabaseName();
  TEngineLogOnForm logOn(nullptr);
  logOn.SetCaption(u"Administrator Log-On for Change Scripts");
  logOn.edtUser->SetText(u"Administrator");
  logOn.edtUser->SetEnabled(false);
  // Cancelling leaves here before anything was closed, so the present session goes on as it was.
  if (logOn.ShowModal() != mrOk) return;
  const std::u16string password = logOn.edtPassword->Text();
  logOn.edtPassword->SetText(u"");
  db->LogOff();
  // The other pages of the host are hidden.
  for (TControl* c = Parent(); c != nullptr; c = c->Parent())
    if (auto* pages = dynamic_cast<TPageControl*>(c)) {
      // Other pages would work on the connection that is about to be replaced, so only the
      // modeller's tab, found by its caption, stays visible.
      for (int32_t i = 0; i < pages->PageCount(); ++i)
        if (pages->Pages(i)->Caption() != u"DB Modeller") pages->Pages(i)->SetTabVisible(false);
      break;
    }
  try {
    // A close that fails is told to the user, but the new log-on is tried all the same.
    if (db->Database() != nullptr) db->Database()->Close();
  } catch (const std::exception& e) {
    ShowMessage(u"Log off failed: " + ZQBFromUtf8(e.what()));
  }
  db->Connect(address, database, database, password, configPath, port, u"Administrator", signature);
  // A refused log-on has said "terminating" and disconnected: the program
  // ends rather than stay open on no connection.
  if (!db->LogOn()) Application()->Terminate();
}

void TkvDBModeller::NewEntityScriptClick(TObject*) {
  std::u16string objectName, script;
  // The window that builds the script is registered by another module. When none is registered, or
  // the user cancels it, nothing happens.
  if (!NeighbourWindows().NewEntityScript || !NeighbourWindows().NewEntityScript(this, objectName, script)) return;
  if (objectName.empty()) return;
  if (!SimpleCheck(Format(u"Add new \"%s\" object SQL to Script window?", {Variant(objectName)}))) return;
  TkvSyntaxEdit* memo = GetExecScriptMemo();
  memo->SetVisible(true);
  // The new script goes above the existing text, in contrast to AddExecSQL, so the entity is
  // created before statements already waiting in the window can refer to it.
  memo->SetText(script + memo->Text() + u"\r\n");
}

void TkvDBModeller::GenerateDefaultSearchesClick(TObject*) {
  TkvSyntaxEdit* memo = GetExecScriptMemo();
  memo->SetVisible(true);
  TBusinessObjectsQ q(nullptr, u"BusinessObjects");
  // Works on the selected tables only. Two CRs set each table's script apart from the text before
  // it.
  for (TkvTableBlock* b : TableBlocks())
    if (b->Selected()) memo->SetText(memo->Text() + u"\r" + u"\r" + q.DefaultSearchesScript(b->UMLClassName()));
}

void TkvDBModeller::GenerateCreationScriptClick(TObject*) {
  // The creation texts go in as the catalogue gives them: they stand in no
  // literal, so their quotes are not doubled.
  std::u16string all;
  // Takes all tables of the model, selected or not. The "!" after each text lets ExecuteScript run
  // them one at a time.
  for (TkvTableBlock* b : TableBlocks()) all += b->CreateScript() + u"!";
  AddExecSQL(all, false);
}

// ---- Interaction ----

void TkvDBModeller::DiagramAfterMove(TObject*) {
  // A moved block has a new place to store, so each selected database block is marked and the next
  // layout save picks it up. Moved text blocks are not marked, since their place is worked out at
  // each load.
  for (int32_t i = 0; i < Scene()->SelectedCount(); ++i)
    if (auto* b = dynamic_cast<TkvBaseDatabaseBlock*>(Scene()->Selecteds(i))) b->SetModified(true);
}

// The base-class tests cover tables, routine blocks and SQL texts, which come to the front. Only a
// table has a record to edit.
void TkvDBModeller::DiagramControlDblClick(TObject*, TDiagramControl* Control) {
  if (dynamic_cast<TkvBaseDatabaseBlock*>(Control) != nullptr || dynamic_cast<TFlowCommentBlock*>(Control) != nullptr)
    Control->BringToFront();
  if (auto* t = dynamic_cast<TkvTableBlock*>(Control)) t->Edit(t);
}

// Handles a press on any control: the text of a constraint line, the menus of the right button,
// and the start of a link between two tables. The link is finished in DiagramControlMouseUp.
void TkvDBModeller::DiagramControlMouseDown(TObject*, TDiagramControl* Control, TMouseButton Button, TShiftState,
                                            int32_t, int32_t) {
  Control->BringToFront();
  if (auto* line = dynamic_cast<TkvConstraintLine*>(Control)) ShowMessage(line->ToString());
  if (Button == mbRight) {
    // The menu opens a little away from the pointer, so that releasing the button does not land on
    // its first item.
    const QPoint at = QCursor::pos() + QPoint(10, 10);
    // With several controls selected, a right press on a database block opens the menu for the
    // whole selection in place of the block's own, and no link is begun.
    if (dynamic_cast<TkvBaseDatabaseBlock*>(Control) != nullptr && Scene()->SelectedCount() > 1) {
      pAlignMenu->Popup(at.x(), at.y());
      return;
    }
    if (auto* b = dynamic_cast<TkvBaseDatabaseBlock*>(Control))
      b->Menu()->Popup(at.x(), at.y());
    else if (auto* s = dynamic_cast<TkvSQLCommentBlock*>(Control))
      s->Menu()->Popup(at.x(), at.y());
  }
  if (DrawingConstraints && dynamic_cast<TkvTableBlock*>(Control) != nullptr) {
    ConstraintOriginBlock = static_cast<TkvTableBlock*>(Control);
    // The origin table is held in place while a link is drawn, or dragging would move the table.
    // The hold has to be lifted again: on release, or here at a press that does not start a new
    // link.
    ConstraintOriginBlock->SetRestrictions(ConstraintOriginBlock->Restrictions() | crNoMove);
  } else if (ConstraintOriginBlock != nullptr) {
    ConstraintOriginBlock->SetRestrictions(ConstraintOriginBlock->Restrictions() & ~uint32_t(crNoMove));
    ConstraintOriginBlock = nullptr;
  }
}

void TkvDBModeller::DiagramControlMouseUp(TObject*, TDiagramControl* Control, TMouseButton, TShiftState, int32_t,
                                          int32_t) {
  auto* target = dynamic_cast<TkvTableBlock*>(Control);
  // A link needs two different tables, so releasing on the origin itself draws nothing.
  if (DrawingConstraints && target != nullptr && ConstraintOriginBlock != nullptr &&
      ConstraintOriginBlock->UMLClassName() != target->UMLClassName())
    DrawConstraint(ConstraintOriginBlock, target);
  // Runs whether or not a link was drawn, so the origin can be moved again in either case.
  if (ConstraintOriginBlock != nullptr) {
    ConstraintOriginBlock->SetRestrictions(ConstraintOriginBlock->Restrictions() & ~uint32_t(crNoMove));
    ConstraintOriginBlock = nullptr;
  }
  ModellerHint = SelectedBlocksNames();
  SetHint(ModellerHint);
}

// Lets the user pick a column of the source table, adds the SQL for the constraint to the script
// window and draws the line at once. The database gets the constraint only when that script is
// run, and until then a reload of the model does not show the line.
void TkvDBModeller::DrawConstraint(TkvTableBlock* aSource, TkvTableBlock* aTarget) {
  TkvQuery* q = DBExecQ();
  q->CloseUnprepare();
  q->RefreshData(kvmodel::CandidateColumnsSQL(aSource->UMLClassName()));
  const auto rows = RowsOf(q);
  if (rows.empty()) {
    ShowMessage(u"No \"ID\" fields in source table, cannot continue");
    return;
  }
  std::u16string offered;
  for (size_t i = 0; i < rows.size(); ++i) offered += (i > 0 ? u"," : u"") + rows[i].at(0);
  std::u16string column = GetGlobalDialogs()->SelectStringFromList(offered, u"Pick Field for Constraint");
  // The list dialog may hand back a comma with the name. It is removed so that the column name
  // fits into the script and matches the attribute.
  if (!column.empty() && column.back() == u',') column.pop_back();
  if (column.empty()) return;
  TkvSyntaxEdit* memo = GetExecScriptMemo();
  memo->SetText(memo->Text() + kvmodel::ConstraintDrawScript(aSource->UMLClassName(), column, aTarget->UMLClassName()) +
                u"\r\n");
  memo->SetVisible(true);
  // The column serves as the constraint's name, which also lets AddConstraintLine mark the
  // matching row. Width 2 sets the new line apart from ordinary ones.
  AddConstraintLine(column, aSource->UMLClassName(), aTarget->UMLClassName(), 2, u"");
}

// Keys while the drawing has the focus. Ctrl+S saves the layout, Z alone starts zooming and Ctrl+Z
// is left free. Plus and minus are each tested with three codes, to cover the main keys and the
// number pad.
void TkvDBModeller::DiagramKeyDown(TObject*, uint16_t& Key, TShiftState Shift) {
  if (Key == u'F') Diagram->ZoomAndMoveToFit(5);
  if (Key == u'S' && (Shift & ssCtrl) != 0) SaveDiagramLayout(this);
  if (Key == u'Z' && (Shift & ssCtrl) == 0) Diagram->StartZooming();
  if (Key == u'D') Diagram->StartPanning();
  if (Key == 45 || Key == 0xBD || Key == 0x6D) Diagram->SetZoom(Diagram->Zoom() - 10);  // "-"
  if (Key == 43 || Key == 0xBB || Key == 0x6B) Diagram->SetZoom(Diagram->Zoom() + 10);  // "+"
}

void TkvDBModeller::DiagramKeyUp(TObject*, uint16_t& Key, TShiftState) {
  if (Key == 0x0D && Scene()->SelectedCount() > 0)
    if (auto* t = dynamic_cast<TkvTableBlock*>(Scene()->Selecteds(0))) {
      // The menu opens just inside the table's corner. Scene coordinates have to go through the
      // view, which applies zoom and scrolling, before they can become screen coordinates.
      const QPoint at = Diagram->viewport()->mapToGlobal(Diagram->mapFromScene(QPointF(t->Left() + 10, t->Top() + 10)));
      t->Menu()->Popup(at.x(), at.y());
    }
  // Escape leaves a running mode. Link drawing is tested apart, since it is this window's own
  // flag, and it has to be cleared together with the view's mode.
  if (Key == 0x1B && (Diagram->MouseState() == msToPan || Diagram->MouseState() == msToZoom || DrawingConstraints)) {
    Diagram->CancelModes();
    DrawingConstraints = false;
  }
}

void TkvDBModeller::MouseStateClick(TObject* Sender) {
  auto* item = dynamic_cast<TMenuItem*>(Sender);
  const int64_t tag = item != nullptr ? item->Tag : 1;
  // Cleared before the choice, so that picking another mode always ends link drawing; only tag 4
  // turns it on again. A sender that is no menu item counts as tag 1, normal selection.
  DrawingConstraints = false;
  switch (tag) {
    case 2: Diagram->StartPanning(); break;
    case 3: Diagram->StartZooming(); break;
    case 4:
      DrawingConstraints = true;
      Diagram->StartLinking(u"");
      break;
    default: Diagram->CancelModes(); break;
  }
}

// Aligns the selected database blocks to the first selected block. That one may be a text block:
// it then serves as the reference, but it is not moved itself.
void TkvDBModeller::AlignClick(TObject* Sender) {
  auto* item = dynamic_cast<TMenuItem*>(Sender);
  if (item == nullptr || Scene()->SelectedCount() == 0) return;
  auto* first = dynamic_cast<TDiagramBlock*>(Scene()->Selecteds(0));
  if (first == nullptr) return;
  std::vector<TDiagramBlock*> moved;
  std::vector<QRectF> before;
  for (int32_t i = 0; i < Scene()->SelectedCount(); ++i) {
    auto* b = dynamic_cast<TkvBaseDatabaseBlock*>(Scene()->Selecteds(i));
    if (b == nullptr) continue;
    moved.push_back(b);
    // The rectangle is taken before the block moves, because PushGeometry needs the old places, in
    // the same order as the blocks, to record the step.
    before.emplace_back(b->Left(), b->Top(), b->Width(), b->Height());
    // The cases are the image numbers that BuildMenus gives the four align items. Top and bottom
    // change only Top, left and right only Left.
    switch (item->ImageIndex) {
      case 147: b->SetTop(kvmodel::AlignedPosition(kvmodel::TAlignEdge::Top, first->Top(), first->Height(), b->Height())); break;
      case 144: b->SetTop(kvmodel::AlignedPosition(kvmodel::TAlignEdge::Bottom, first->Top(), first->Height(), b->Height())); break;
      case 145: b->SetLeft(kvmodel::AlignedPosition(kvmodel::TAlignEdge::Left, first->Left(), first->Width(), b->Width())); break;
      case 146: b->SetLeft(kvmodel::AlignedPosition(kvmodel::TAlignEdge::Right, first->Left(), first->Width(), b->Width())); break;
      default: break;
    }
    b->SetModified(true);
  }
  Scene()->PushGeometry(moved, before, QStringLiteral("Align"));
}

void TkvDBModeller::PickColorClick(TObject*) {
  if (Scene()->SelectedCount() == 0) return;
  auto* first = dynamic_cast<TDiagramBlock*>(Scene()->Selecteds(0));
  // The dialog starts from the colour of the first selected block, or white when that is not a
  // block.
  const TColor c = GetGlobalDialogs()->GetColour(first != nullptr ? first->Color() : clWhite);
  for (int32_t i = 0; i < Scene()->SelectedCount(); ++i) {
    if (auto* b = dynamic_cast<TDiagramBlock*>(Scene()->Selecteds(i))) b->SetColor(c);
    // A table's colour is written to its BusinessObjects row at once. The other blocks have no
    // such row and change on the screen only.
    if (auto* t = dynamic_cast<TkvTableBlock*>(Scene()->Selecteds(i))) {
      const std::u16string outcome =
          DBObject()->ExecData(u"UPDATE BusinessObjects SET Color = " + Format(u"%d", {Variant(int32_t(c))}) +
                               u" WHERE Name = '" + kvmodel::sqlLiteral(t->UMLClassName()) + u"' ");
      if (!outcome.empty() && outcome.rfind(u"SQL Executed OK", 0) != 0) ShowMessage(outcome);
    }
  }
}

void TkvDBModeller::SetSelectedTypesClick(TObject*) {
  // The first letters N, H, M and U are the type letters stored with the table, so a caption may
  // be reworded only if it keeps its first letter. Types that need a parent or a master are not
  // offered, as those links are chosen per table.
  const std::vector<std::u16string> items = {u"Normal", u"Hidden", u"Master", u"Unused"};
  TkvRadioGroupForm form(nullptr, items);
  form.SetCaption(u"Please pick one of the following");
  form.SetSelectedItem(1);
  form.ShowModal();
  const int32_t picked = form.SelectedItem();
  // An index outside the list is replaced by 1, the item the dialog starts on, so the letter is
  // always read from a valid entry.
  const std::u16string letter(1, items[size_t(picked >= 0 && picked < 4 ? picked : 1)][0]);
  for (int32_t i = 0; i < Scene()->SelectedCount(); ++i)
    if (auto* t = dynamic_cast<TkvTableBlock*>(Scene()->Selecteds(i))) t->SetBusObjType(letter);
  ShowTimedMessage(u"Done");
}

void TkvDBModeller::TestingClick(TObject*, bool aSelected) {
  std::u16string names;
  // Joins the names with a comma and a space between them, of all tables or of the selected ones.
  // Without a tester or its form nothing is shown.
  for (TkvTableBlock* b : TableBlocks())
    if (!aSelected || b->Selected()) names += (names.empty() ? u"" : u", ") + b->UMLClassName();
  if (TkvFrameworkTestSelectionForm* form = DBTester() != nullptr ? DBTester()->TestingSelectionForm() : nullptr) {
    form->SetBOList(names);
    form->Show();
  }
}

// ---- Start-up ----

void InstallModeller() {
  // Makes the installation run once however often it is called, so the classes are not registered
  // twice.
  static bool installed = false;
  if (installed) return;
  installed = true;
  TraceMessage(u"uZQBModelling Initialization");
  // The registered functions let the diagram make a control from its class name alone. No database
  // is known at that point, so the database blocks are made with an empty name.
  RegisterDiagramClass(u"TkvSQLCommentBlock", u"Modeller", u"SQL text",
                       [](TComponent* O) -> TDiagramControl* { return new TkvSQLCommentBlock(O); });
  RegisterDiagramClass(u"TkvConstraintLine", u"Modeller", u"Constraint",
                       [](TComponent* O) -> TDiagramControl* { return new TkvConstraintLine(O); });
  RegisterDiagramClass(u"TkvTableBlock", u"Modeller", u"Table",
                       [](TComponent* O) -> TDiagramControl* { return new TkvTableBlock(O, u""); });
  RegisterDiagramClass(u"TkvFunctionsBlock", u"Modeller", u"Functions",
                       [](TComponent* O) -> TDiagramControl* { return new TkvFunctionsBlock(O, u""); });
  RegisterDiagramClass(u"TkvProceduresBlock", u"Modeller", u"Procedures",
                       [](TComponent* O) -> TDiagramControl* { return new TkvProceduresBlock(O, u""); });
  // Other modules open the modeller through this entry and see only its interface, which keeps
  // them free of this unit. The window belongs to the owner they pass in.
  NeighbourWindows().DBModeller = [](TComponent* aOwner) -> IkvDBModeller* { return new TkvDBModeller(aOwner); };
  InstallWorkSurfaces();
}
