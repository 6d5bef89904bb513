// The new business-object form (see frmCreateBusinessObject.h).
#include "utility/frmCreateBusinessObject.h"

#include <QEvent>

#include <initializer_list>
#include <string>
#include <vector>

#include "framework/controls/uEditControls.h"
#include "framework/data/uDB.h"
#include "framework/data/uDBText.h"
#include "framework/data/uFrameworkServices.h"
#include "platform/core/zqbprogram.h"
#include "platform/gui/zqbpagecontrol.h"
#include "platform/gui/zqbqtconvert.h"
#include "platform/gui/zqbstdctrls.h"

// Builds the form for describing a new table and turns its boxes into an SQL script. The
// constructor makes the controls, fills the two table combos and locks the option groups until a
// name is typed; small handlers then keep dependent boxes enabled, filled or cleared. Options
// copies the boxes into one plain record, GeneratedScript adds what must be asked of the user or
// the database, and BusinessObjectScript writes the text. The script editor is shared state: its
// text and SyntaxMemoModified decide whether a script is generated, overwritten or returned as it
// stands.
TkvGroupBox::TkvGroupBox(TComponent* AOwner) : TWidgetControl<QGroupBox>(AOwner) {}

// The base keeps the caption for Caption readers, while QGroupBox draws its own title, so both
// have to be set.
void TkvGroupBox::SetCaption(const std::u16string& Value) {
  TControl::SetCaption(Value);
  setTitle(ToQString(Value));
}

// Qt's widget event handler discards mouse presses on a disabled widget before mousePressEvent, so
// the press has to be caught here. It is consumed even when OnDisabledClick is not set.
bool TkvGroupBox::event(QEvent* E) {
  if (!isEnabled() && E->type() == QEvent::MouseButtonPress) {
    if (OnDisabledClick) DispatchEvent(this, [&] { OnDisabledClick(this); });
    return true;
  }
  return TWidgetControl<QGroupBox>::event(E);
}

namespace {

// Shown when a locked group is clicked; the groups are locked exactly while the name is empty (see
// edtNameChange).
constexpr char16_t kNoName[] = u"Please enter a \"Name\" for the object before continuing";

// aParent serves as both owner and parent. The bounds are relative to it, so a box at 12, 22 in a
// group keeps its place there when the group is moved.
template <class T>
T* Make(TControl* aParent, const char16_t* aName, int32_t X, int32_t Y, int32_t W, int32_t H) {
  auto* c = new T(aParent);
  c->SetName(aName);
  c->SetParent(aParent);
  c->SetBounds(X, Y, W, H);
  return c;
}

// The default width of 150 suits a box alone in its column; boxes placed side by side pass a
// smaller one so that they do not overlap their neighbour.
TCheckBox* Check(TControl* aParent, const char16_t* aName, const std::u16string& aCaption, int32_t X, int32_t Y,
                 int32_t W = 150) {
  auto* c = Make<TCheckBox>(aParent, aName, X, Y, W, 20);
  c->SetCaption(aCaption);
  return c;
}

TLabel* Label(TControl* aParent, const char16_t* aName, const std::u16string& aCaption, int32_t X, int32_t Y,
              int32_t W = 300) {
  auto* l = Make<TLabel>(aParent, aName, X, Y, W, 16);
  l->SetCaption(aCaption);
  return l;
}

TkvGroupBox* Group(TControl* aParent, const char16_t* aName, const std::u16string& aCaption, int32_t X, int32_t Y,
                   int32_t W, int32_t H) {
  auto* g = Make<TkvGroupBox>(aParent, aName, X, Y, W, H);
  g->SetCaption(aCaption);
  return g;
}

}  // namespace

// The order matters: FillTableCombos and edtNameChange use controls that BuildControls makes. The
// last call locks the groups, as the name is still empty and no change event has come yet.
TCreateBusinessObjectForm::TCreateBusinessObjectForm(TComponent* aOwner) : TForm(aOwner) {
  SetName(u"CreateBusinessObjectForm");
  SetCaption(u"New Table Object");
  SetBounds(0, 0, 840, 640);
  Position = poOwnerFormCenter;
  BuildControls();
  FillTableCombos();
  edtParentField->SetText(u"");
  edtNameChange();
}

TCreateBusinessObjectForm::~TCreateBusinessObjectForm() = default;

// Makes the controls first, then sets the starting states, then attaches most handlers, and fills
// the script tab last. A new option box also needs a line in Options, or it has no effect on the
// script.
void TCreateBusinessObjectForm::BuildControls() {
  pnlTop = new TPanel(this);
  pnlTop->SetName(u"pnlTop");
  pnlTop->SetParent(this);
  pnlTop->SetAlign(alTop);
  pnlTop->SetHeight(42);
  pnlTop->SetBevelOuter(TPanel::bvNone);
  lbName = Label(pnlTop, u"lbName", u"New Object / Table Name:", 8, 13, 160);
  edtName = Make<TEdit>(pnlTop, u"edtName", 170, 9, 260, 24);
  edtName->SetHint(
      u"Enter the name of the new data-table here. Try to use simple comprehensible names and use plurals where "
      u"sensible i.e. \"Organisations\", \"Contracts\"");
  edtName->SetShowHint(true);
  // Runs while the user types, so the groups unlock at the first character and lock again when the
  // box is emptied.
  edtName->OnChange = [this](TObject*) { edtNameChange(); };
  btnShowScript = Make<TButton>(pnlTop, u"btnShowScript", 450, 8, 130, 26);
  btnShowScript->SetCaption(u"Generate Script");
  btnShowScript->OnClick = [this](TObject*) { btnShowScriptClick(); };
  btnCreateObject = Make<TButton>(pnlTop, u"btnCreateObject", 590, 8, 130, 26);
  btnCreateObject->SetCaption(u"Return to App");
  btnCreateObject->OnClick = [this](TObject*) { btnCreateObjectClick(); };

  PageControl = new TPageControl(this);
  PageControl->SetName(u"PageControl");
  PageControl->SetParent(this);
  PageControl->SetAlign(alClient);
  tsFieldCreation = new TTabSheet(PageControl);
  tsFieldCreation->SetName(u"tsFieldCreation");
  tsFieldCreation->SetPageControl(PageControl);
  tsFieldCreation->SetCaption(u"Field Creation");
  tsScript = new TTabSheet(PageControl);
  tsScript->SetName(u"tsScript");
  tsScript->SetPageControl(PageControl);
  tsScript->SetCaption(u"Script");
  TControl* page = tsFieldCreation;

  // The groups form a grid with gaps of 8: this one ends at 8 + 400 = 408 and its neighbour starts
  // at 416; it ends at 198 in height and the next row starts at 206. A change of size here means
  // moving the groups beside and below it.
  gbParenting = Group(page, u"gbParenting", u"Parenting", 8, 8, 400, 190);
  cbUID = Check(gbParenting, u"cbUID", u"Standard UID - ID", 12, 22, 170);
  cbExtension = Check(gbParenting, u"cbExtension", u"Is Extension", 12, 46);
  lbMasterTable = Label(gbParenting, u"lbMasterTable", u"Master table:", 150, 48, 90);
  cmMasterTable = Make<TComboBox>(gbParenting, u"cmMasterTable", 240, 44, 120, 24);
  cbChild = Check(gbParenting, u"cbChild", u"Is Child", 12, 78);
  lbParentTable = Label(gbParenting, u"lbParentTable", u"Parent table:", 150, 80, 90);
  cmParentTable = Make<TComboBox>(gbParenting, u"cmParentTable", 240, 76, 120, 24);
  lbMasterField = Label(gbParenting, u"lbMasterField", u"Linking field name", 12, 114, 200);
  edtParentField = Make<TEdit>(gbParenting, u"edtParentField", 12, 134, 200, 24);

  gbLinksToPeople = Group(page, u"gbLinksToPeople", u"Links To People / Staff", 416, 8, 416, 190);
  cbAuthorID = Check(gbLinksToPeople, u"cbAuthorID", u"AuthorID", 12, 22);
  cbStaffID = Check(gbLinksToPeople, u"cbStaffID", u"StaffID", 12, 68);
  cbStaffNotifyingID = Check(gbLinksToPeople, u"cbStaffNotifyingID", u"StaffNotifyingID", 12, 96);
  cbStaffResponsibleID = Check(gbLinksToPeople, u"cbStaffResponsibleID", u"StaffResponsibleID", 12, 124);
  // Heads the column of three boxes without captions below it; each of them stands at the same
  // height (68, 96, 124) as the staff box it belongs to.
  lbCurrentUser = Label(gbLinksToPeople, u"lbCurrentUser", u"Automatically set as \"CurrentUser\"", 170, 46, 240);
  cbStaffIDCurrentUser = Check(gbLinksToPeople, u"cbStaffIDCurrentUser", u"", 240, 68, 30);
  cbStaffNotifyingIDCurrentUser = Check(gbLinksToPeople, u"cbStaffNotifyingIDCurrentUser", u"", 240, 96, 30);
  cbStaffResponsibleIDCurrentUser = Check(gbLinksToPeople, u"cbStaffResponsibleIDCurrentUser", u"", 240, 124, 30);
  // One handler serves the three boxes, since StaffClick works out all three states again
  // whichever was clicked.
  for (TCheckBox* c : {cbStaffID, cbStaffNotifyingID, cbStaffResponsibleID}) c->OnClick = [this](TObject*) { StaffClick(); };

  gbTickBox = Group(page, u"gbTickBox", u"Tickbox fields", 8, 206, 400, 100);
  cbCurrent = Check(gbTickBox, u"cbCurrent", u"Current", 12, 22);
  cbComplete = Check(gbTickBox, u"cbComplete", u"Complete", 170, 22);
  lbTickBoxes = Label(gbTickBox, u"lbTickBoxes", u"TickBox fields (separate with comma)", 12, 48);
  edtTickBoxes = Make<TEdit>(gbTickBox, u"edtTickBoxes", 12, 66, 340, 24);

  gbDates = Group(page, u"gbDates", u"Date and Time fields", 416, 206, 416, 100);
  cbDateCreated = Check(gbDates, u"cbDateCreated", u"DateCreated", 12, 22, 100);
  cbDateDone = Check(gbDates, u"cbDateDone", u"DateDone", 112, 22, 80);
  cbDateStart = Check(gbDates, u"cbDateStart", u"DateStart", 196, 22, 80);
  cbDateEnd = Check(gbDates, u"cbDateEnd", u"DateEnd", 280, 22, 80);
  lbDates = Label(gbDates, u"lbDates", u"Date fields (separate with comma)", 12, 48);
  edtDates = Make<TEdit>(gbDates, u"edtDates", 12, 66, 340, 24);

  gbOther = Group(page, u"gbOther", u"Other common fields", 8, 314, 824, 150);
  cbName = Check(gbOther, u"cbName", u"Name", 12, 22, 90);
  cbDescription = Check(gbOther, u"cbDescription", u"Description", 102, 22, 100);
  cbStatus = Check(gbOther, u"cbStatus", u"StatusID", 204, 22, 90);
  cbOID = Check(gbOther, u"cbOID", u"OID", 296, 22, 60);
  cbMemo = Check(gbOther, u"cbMemo", u"Memo", 358, 22, 70);
  cbLinkID = Check(gbOther, u"cbLinkID", u"LinkTable/ID", 430, 22, 110);
  cbComment = Check(gbOther, u"cbComment", u"Comment", 542, 22, 90);
  cbTypes = Check(gbOther, u"cbTypes", u"TypeID", 12, 50, 90);
  lbTypeID = Label(gbOther, u"lbTypeID", u"Linking field name(s) (separate with comma)", 102, 52, 270);
  edtTypeID = Make<TEdit>(gbOther, u"edtTypeID", 380, 48, 420, 24);
  // This text doubles as a marker for "not edited yet": cbTypesClick compares against it, so the
  // two literals must stay equal.
  edtTypeID->SetText(u"TypeID");
  lbIDList = Label(gbOther, u"lbIDList", u"\"ID List\" field(s) (separate with comma)", 12, 82, 262);
  edtIDList = Make<TEdit>(gbOther, u"edtIDList", 12, 100, 250, 24);
  lbDistinct = Label(gbOther, u"lbDistinct", u"\"Distinct\" field(s) (separate with comma)", 280, 82, 262);
  edtDistinct = Make<TEdit>(gbOther, u"edtDistinct", 280, 100, 250, 24);
  lbOtherLinkedTables =
      Label(gbOther, u"lbOtherLinkedTables", u"Tables to link to via \"ID\" Field (use comma)", 548, 82, 270);
  edtOtherLinkedTables = Make<TEdit>(gbOther, u"edtOtherLinkedTables", 548, 100, 256, 24);

  gbNumbers = Group(page, u"gbNumbers", u"Number and Currency fields", 8, 472, 824, 90);
  cbValue = Check(gbNumbers, u"cbValue", u"Value", 12, 22, 90);
  cbQuantity = Check(gbNumbers, u"cbQuantity", u"Quantity", 102, 22, 90);
  lbDecimal = Label(gbNumbers, u"lbDecimal", u"Money \"Decimal\" fields (separate with comma)", 200, 14, 300);
  edtDecimal = Make<TEdit>(gbNumbers, u"edtDecimal", 200, 34, 290, 24);
  lbFloat = Label(gbNumbers, u"lbFloat", u"Number \"Float\" fields (separate with comma)", 510, 14, 300);
  edtFloat = Make<TEdit>(gbNumbers, u"edtFloat", 510, 34, 290, 24);

  // Done before the handlers of cbUID and cbExtension are attached, so the starting state does not
  // depend on them: cbUID ticked, cbExtension not, as cbUIDClick would leave them.
  cbUID->SetChecked(true);
  cbDateCreated->SetChecked(true);
  for (TkvGroupBox* g : {gbParenting, gbLinksToPeople, gbTickBox, gbDates, gbOther, gbNumbers})
    g->OnDisabledClick = [](TObject*) { ShowMessage(kNoName); };
  // Controls that depend on a box that starts unticked. The element type is spelled out because
  // the list mixes combos, labels, edits and check boxes, from which no common type can be
  // deduced.
  for (TControl* c : std::initializer_list<TControl*>{cmMasterTable, cmParentTable, lbParentTable, edtParentField,
                                                      lbMasterField, cbStaffIDCurrentUser, cbStaffNotifyingIDCurrentUser,
                                                      cbStaffResponsibleIDCurrentUser, edtTypeID, lbTypeID})
    c->SetEnabled(false);

  // cbUID, cbExtension and the master combo all lead to cbUIDClick, which sets the whole group
  // from cbUID; entering a control also brings the group up to date.
  cbUID->OnClick = [this](TObject*) { cbUIDClick(); };
  cbExtension->OnClick = [this](TObject*) { cbUIDClick(); };
  cbExtension->OnEnter = [this](TObject*) { cbUIDClick(); };
  cmMasterTable->OnEnter = [this](TObject*) { cbUIDClick(); };
  cbChild->OnClick = [this](TObject*) { cbChildClick(); };
  // Waits until the combo is left, because a change event would come while the table name is still
  // half typed.
  cmParentTable->OnExit = [this](TObject*) { cmParentTableExit(); };
  cbTypes->OnClick = [this](TObject*) { cbTypesClick(); };

  SyntaxMemo = new TkvSyntaxEdit(tsScript, stSQL);
  SyntaxMemo->SetName(u"SyntaxMemo");
  SyntaxMemo->SetAlign(alClient);
  SyntaxMemo->AddExecuteAndSave();
  // The editor may come without a template list. Where there is one, its entries are replaced by
  // column fragments, and the menu is refreshed once, after the last is added.
  if (SyntaxMemo->TemplatesList != nullptr) {
    SyntaxMemo->TemplatesList->Clear();
    for (const char16_t* t : {u" ? VARCHAR(100), ", u"DESCRIPTION 'Reuselast'? ", u"DESCRIPTION 'ReadOny, 50'? ",
                              u"DESCRIPTION 'Custom, ?<table>, <resource>' ", u"GENERATED ALWAYS AS ?<function>()",
                              u"COMPUTED ALWAYS AS ?<fields>",
                              u"CONSTRAINT \"?\" FOREIGN KEY (\"\") REFERENCES \"\" (\"ID\"), \r\n"})
      SyntaxMemo->TemplatesList->Add(t);
    SyntaxMemo->TemplatesList->RefreshMenu();
  }
  // Marks the text as touched by the user. Text set by btnShowScriptClick does not pass through
  // the key events, so a script nobody has typed in is replaced without a question.
  SyntaxMemo->OnKeyDown = [this](TObject*, uint16_t&, TShiftState) { SyntaxMemoModified = true; };
  SyntaxMemo->OnKeyPress = [this](TObject*, char16_t&) { SyntaxMemoModified = true; };
}

// Offers the names in BusinessObjects as master and parent tables. Without a query the combos stay
// as they are; if the query does not open, both end up empty.
void TCreateBusinessObjectForm::FillTableCombos() {
  TkvQuery* q = DBExecQ();
  if (q == nullptr) return;
  // GeneratedScript takes its query from DBExecQ as well; both close it before and after use, so
  // neither relies on what an earlier statement left open.
  q->CloseUnprepare();
  q->RefreshData(u"SELECT Name FROM BusinessObjects ORDER BY Name");
  // The names are copied out first, so the query can be closed before the combos are filled and
  // one read serves both.
  std::vector<std::u16string> names;
  if (q->Active())
    for (q->First(); !q->Eof(); q->Next()) names.push_back(q->Fields(0)->AsString());
  q->CloseUnprepare();
  for (TComboBox* c : {cmMasterTable, cmParentTable}) {
    c->Items().Clear();
    for (const std::u16string& n : names) c->Items().Add(n);
  }
}

// The text as typed; blanks around it are not removed here.
std::u16string TCreateBusinessObjectForm::ObjectName() const { return edtName->Text(); }

// Copies the controls as they stand, without checks, and the comma separated lists stay plain
// text. Disabled controls are read too: ParentTable may hold a name while Child is false, and
// TypeIDs holds text while Types is false, so a reader must look at the flag first.
TkvBusinessObjectOptions TCreateBusinessObjectForm::Options() const {
  TkvBusinessObjectOptions o;
  o.Name = edtName->Text();
  o.UID = cbUID->Checked();
  o.Extension = cbExtension->Checked();
  o.MasterTable = cmMasterTable->Text();
  o.Child = cbChild->Checked();
  o.ParentTable = cmParentTable->Text();
  o.ParentField = edtParentField->Text();
  o.AuthorID = cbAuthorID->Checked();
  o.StaffID = cbStaffID->Checked();
  o.StaffNotifyingID = cbStaffNotifyingID->Checked();
  o.StaffResponsibleID = cbStaffResponsibleID->Checked();
  o.StaffIDCurrentUser = cbStaffIDCurrentUser->Checked();
  o.StaffNotifyingIDCurrentUser = cbStaffNotifyingIDCurrentUser->Checked();
  o.StaffResponsibleIDCurrentUser = cbStaffResponsibleIDCurrentUser->Checked();
  o.Current = cbCurrent->Checked();
  o.Complete = cbComplete->Checked();
  o.TickBoxes = edtTickBoxes->Text();
  o.DateCreated = cbDateCreated->Checked();
  o.DateDone = cbDateDone->Checked();
  o.DateStart = cbDateStart->Checked();
  o.DateEnd = cbDateEnd->Checked();
  o.Dates = edtDates->Text();
  o.HasName = cbName->Checked();
  o.Description = cbDescription->Checked();
  o.Status = cbStatus->Checked();
  o.OID = cbOID->Checked();
  o.Memo = cbMemo->Checked();
  o.LinkID = cbLinkID->Checked();
  o.Comment = cbComment->Checked();
  o.Types = cbTypes->Checked();
  o.TypeIDs = edtTypeID->Text();
  o.IDList = edtIDList->Text();
  o.Distinct = edtDistinct->Text();
  o.OtherLinkedTables = edtOtherLinkedTables->Text();
  o.Value = cbValue->Checked();
  o.Quantity = cbQuantity->Checked();
  o.Decimal = edtDecimal->Text();
  o.Float = edtFloat->Text();
  return o;
}

std::u16string TCreateBusinessObjectForm::GeneratedScript() {
  // Asks only when there is text that a key press has touched. On a no, the present text is
  // returned, so a caller that puts the result back into the editor changes nothing.
  if (!SyntaxMemo->Text().empty() && SyntaxMemoModified &&
      !SimpleCheck(u"A \"Generated SQL\" script has already been created and edited, overwrite this?"))
    return SyntaxMemo->Text();
  const TkvBusinessObjectOptions o = Options();
  // Tested before the database is read or the diary question asked, so a form without a name leads
  // to one message and nothing more.
  if (o.Name.empty()) {
    ShowMessage(u"User has not added anything ... no script created");
    return u"";
  }
  // Holds what the boxes cannot tell: the date, the database name, the master table's type and the
  // answer on the diary script. BusinessObjectScript receives these as values together with the
  // options.
  TkvBusinessObjectContext c;
  c.DateText = kvtext::ShortDateText(LocalNow());
  if (TkvDBObject* db = DBObject()) c.DatabaseName = db->DatabaseName();
  // The lookup is needed only for an extension with a master table chosen. A type other than "M"
  // sets MasterNeedsUpdate; when no row is found the flag keeps its default.
  if (o.Extension && !o.MasterTable.empty()) {
    TkvQuery* q = DBExecQ();
    q->CloseUnprepare();
    q->RefreshData(MasterTypeLookupSQL(o.MasterTable));
    if (q->Active() && !q->IsEmpty()) c.MasterNeedsUpdate = q->Fields(0)->AsString() != u"M";
    q->CloseUnprepare();
  }
  // The question comes up only for options that DiaryScriptOffered accepts; otherwise
  // AddDiaryScript keeps its default.
  if (DiaryScriptOffered(o)) c.AddDiaryScript = SimpleCheck(u"Add default diary script?");
  return BusinessObjectScript(o, c);
}

// Text in the editor wins without a question, even if boxes were changed after it was made. With
// an empty editor GeneratedScript runs, whose overwrite question cannot come up then, and the
// result is returned without being shown in the editor.
std::u16string TCreateBusinessObjectForm::ResultScript() {
  const std::u16string text = SyntaxMemo->Text();
  return text.empty() ? GeneratedScript() : text;
}

// The script is made before the page changes, so the questions and messages appear while the user
// still sees the field page.
void TCreateBusinessObjectForm::btnShowScriptClick() {
  SyntaxMemo->SetText(GeneratedScript());
  PageControl->SetActivePage(tsScript);
}

// Creates nothing itself. A modal form ends with mrOk, which tells the caller to go on; a form
// shown without a modal loop has no result to give and is just closed.
void TCreateBusinessObjectForm::btnCreateObjectClick() {
  if (Modal())
    SetModalResult(mrOk);
  else
    Close();
}

// The one place that locks and unlocks the six groups. Any character counts as a name, a single
// blank included.
void TCreateBusinessObjectForm::edtNameChange() {
  const bool named = !edtName->Text().empty();
  for (TkvGroupBox* g : {gbParenting, gbLinksToPeople, gbTickBox, gbDates, gbOther, gbNumbers}) g->SetEnabled(named);
}

// cbUID is the source and cbExtension is set to its opposite, whichever control called. A table
// thus has either its own standard ID or a master table, not both.
void TCreateBusinessObjectForm::cbUIDClick() {
  cbExtension->SetChecked(!cbUID->Checked());
  cmMasterTable->SetEnabled(cbExtension->Checked());
  // Both the selection and the text are cleared, so Options does not report a master table picked
  // earlier for a table that is no longer an extension.
  if (!cbExtension->Checked()) {
    cmMasterTable->SetItemIndex(-1);
    cmMasterTable->SetText(u"");
  }
}

// Unticking disables the parent controls but keeps their text, so ticking again brings the earlier
// choice back.
void TCreateBusinessObjectForm::cbChildClick() {
  const bool child = cbChild->Checked();
  for (TControl* c : std::initializer_list<TControl*>{cmParentTable, lbParentTable, edtParentField, lbMasterField})
    c->SetEnabled(child);
  // Covers a parent table that was chosen before the box was ticked again; the usual case is
  // handled when the combo is left.
  if (child && edtParentField->Text().empty() && !cmParentTable->Text().empty())
    edtParentField->SetText(cmParentTable->Text() + u"ID");
}

// Suggests the linking field from the parent: Contracts gives ContractsID. Only an empty box is
// filled, so a name the user typed stays, and so does an earlier suggestion when another parent is
// chosen.
void TCreateBusinessObjectForm::cmParentTableExit() {
  if (edtParentField->Text().empty() && !cmParentTable->Text().empty())
    edtParentField->SetText(cmParentTable->Text() + u"ID");
}

void TCreateBusinessObjectForm::cbTypesClick() {
  edtTypeID->SetEnabled(cbTypes->Checked());
  lbTypeID->SetEnabled(cbTypes->Checked());
  // Replaces the untouched starting text with one made from the object's name: Contracts gives
  // ContractsTypeID. After that the text no longer equals the marker, so a later change of the
  // object's name does not reach it.
  if (edtTypeID->Text() == u"TypeID") edtTypeID->SetText(edtName->Text() + u"TypeID");
}

// A "CurrentUser" box has a meaning only with its staff field, so it is enabled along with it. Its
// tick is not removed when the staff box is unticked, and Options still reports it.
void TCreateBusinessObjectForm::StaffClick() {
  cbStaffIDCurrentUser->SetEnabled(cbStaffID->Checked());
  cbStaffNotifyingIDCurrentUser->SetEnabled(cbStaffNotifyingID->Checked());
  cbStaffResponsibleIDCurrentUser->SetEnabled(cbStaffResponsibleID->Checked());
}
