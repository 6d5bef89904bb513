// The reverse-engineering dialog (see uReverseEngineerForm.h).
#include "utility/uReverseEngineerForm.h"

#include "framework/data/uDB.h"
#include "framework/data/uDBText.h"
#include "framework/data/uFrameworkServices.h"
#include "platform/core/zqbprogram.h"

namespace {

// The catalogue and rows of the connected database, read on the shared
// execution query, which goes back to its own database after each read.
class TDataLayerSource : public IkvReverseEngineerSource {
 public:
  // The name kept here is the one the shared query is set back to after every read, so reading
  // another database such as SystemDB does not leave later users of the query pointing at it.
  explicit TDataLayerSource(const std::u16string& aDatabase) : FDatabase(aDatabase) {}
  std::u16string FirstText(const std::u16string& aDatabase, const std::u16string& aSQL) override {
    TkvQuery* q = DBExecQ();
    q->CloseUnprepare();
    // The query is closed and unprepared before its database changes, here and again before it
    // goes back, so no open result or prepared statement is carried from one database to the
    // other.
    q->SetDatabaseName(aDatabase);
    q->RefreshData(aSQL);
    std::u16string text;
    // The tests run from left to right and guard the field access: the first field is touched only
    // when the statement gave an open result with a row. In the other cases the text stays empty,
    // which the script builder simply appends as nothing.
    if (q->Active() && !q->IsEmpty() && !q->Fields(0)->IsNull()) text = q->Fields(0)->AsString();
    q->CloseUnprepare();
    q->SetDatabaseName(FDatabase);
    return text;
  }
  std::u16string InsertRows(const std::u16string& aTable, bool aSubstituteUID) override {
    return DBObject()->GenerateInsertRowSQLFromTableName(aTable, u"", aSubstituteUID);
  }
  bool TableExists(const std::u16string& aTable) override { return DBObject()->TableExists(aTable, true); }

 private:
  std::u16string FDatabase;
};

}  // namespace

// Builds the whole window in code through three small helpers. Every control is owned by the form,
// which frees it, so the member pointers are only borrowed. Rows sit 32 pixels apart, from 38 down
// to 294; a further row means moving the note at 324 and the buttons at 366 and raising the client
// height of 404.
TfrmReverseEngineer::TfrmReverseEngineer(TComponent* aOwner) : TForm(aOwner) {
  SetName(u"frmReverseEngineer");
  SetCaption(u"Reverse Engineer Database");
  SetBorderStyle(bsDialog);
  Position = poOwnerFormCenter;
  SetClientWidth(410);
  SetClientHeight(404);
  auto check = [this](const char16_t* aName, int32_t X, int32_t Y) {
    auto* c = new TCheckBox(this);
    c->SetName(aName);
    c->SetParent(this);
    c->SetBounds(X, Y, 20, 20);
    return c;
  };
  auto label = [this](const char16_t* aName, const std::u16string& aCaption, int32_t X, int32_t Y, int32_t W) {
    auto* l = new TLabel(this);
    l->SetName(aName);
    l->SetParent(this);
    l->SetCaption(aCaption);
    l->SetBounds(X, Y, W, 18);
    return l;
  };
  auto edit = [this](const char16_t* aName, const std::u16string& aText, int32_t X, int32_t Y) {
    auto* e = new TEdit(this);
    e->SetName(aName);
    e->SetParent(this);
    e->SetText(aText);
    e->SetBounds(X, Y, 70, 24);
    return e;
  };
  lbFTR = label(u"lbFTR", u"Add Data Rows", 290, 14, 110);
  cbIFT = check(u"cbIFT", 20, 38);
  lbIFT = label(u"lbIFT", u"Framework Tables", 48, 39, 220);
  cbFTR = check(u"cbFTR", 320, 38);
  cbMBO = check(u"cbMBO", 20, 70);
  lbMBO = label(u"lbMBO", u"Minimal \"Other Tables\"", 48, 71, 220);
  cbBOT = check(u"cbBOT", 20, 102);
  lbBOT = label(u"lbBOT", u"All Other Tables", 48, 103, 220);
  cbIF = check(u"cbIF", 20, 134);
  lbIF = label(u"lbIF", u"Functions & Procedures", 48, 135, 220);
  cbSJ = check(u"cbSJ", 20, 166);
  lbSJ = label(u"lbSJ", u"Stores & Jobs", 48, 167, 220);
  cbV = check(u"cbV", 20, 198);
  lbV = label(u"lbV", u"Views", 48, 199, 220);
  cbSystemDBCreate = check(u"cbSystemDBCreate", 20, 230);
  lbSystemDBCreate = label(u"lbSystemDBCreate", u"SystemDB  Create Script", 48, 231, 220);
  cbUID = check(u"cbUID", 20, 262);
  lbUID = label(u"lbUID", u"Set a Starting Value for UID Function", 48, 263, 240);
  edtUIDValue = edit(u"edtUIDValue", u"10000", 310, 259);
  chSRS = check(u"chSRS", 20, 294);
  lbSRS = label(u"lbSRS", u"Create Server Replication Stores", 48, 295, 240);
  edtReplicationStores = edit(u"edtReplicationStores", u"1", 310, 291);
  lbNote = label(u"lbNote",
                 u"Tick the boxes to select which parts of the App database you want to use in the resulting "
                 u"reverse-engineered script.",
                 20, 324, 370);
  lbNote->SetWordWrap(true);
  lbNote->SetAutoSize(false);
  lbNote->SetHeight(34);
  btnExecute = new TButton(this);
  btnExecute->SetName(u"btnExecute");
  btnExecute->SetParent(this);
  btnExecute->SetCaption(u"Execute");
  btnExecute->SetBounds(210, 366, 90, 28);
  btnExecute->OnClick = [this](TObject*) { btnExecuteClick(); };
  btnCancel = new TButton(this);
  btnCancel->SetName(u"btnCancel");
  btnCancel->SetParent(this);
  btnCancel->SetCaption(u"Cancel");
  btnCancel->SetBounds(310, 366, 90, 28);
  btnCancel->Cancel = true;
  btnCancel->OnClick = [this](TObject*) { btnCancelClick(); };

  // These ticks agree with the defaults of TkvReverseEngineerOptions. They are set before the
  // click handlers of the two table choices are hooked up further down, and they already leave
  // that pair opposite: cbMBO ticked, cbBOT clear.
  for (TCheckBox* c : {cbIFT, cbFTR, cbMBO, cbIF, cbUID}) c->SetChecked(true);
  const std::u16string bot = u"Create scripts for all \"non framework\" tables. Select this OR \"Minimal Business "
                             u"Objects\" not both";
  const std::u16string mbo =
      u"Create scripts for all \"minimal\" tables to run an App. Select this OR \"All other Tables ...\" not both";
  for (TControl* c : std::initializer_list<TControl*>{cbBOT, lbBOT}) c->SetHint(bot);
  for (TControl* c : std::initializer_list<TControl*>{cbMBO, lbMBO}) c->SetHint(mbo);
  edtUIDValue->SetHint(u"Enter a starting value for the first UID to be used on this computer");
  edtReplicationStores->SetHint(u"Enter the number of user-download-stores to create");
  for (TControl* c : std::initializer_list<TControl*>{cbBOT, lbBOT, cbMBO, lbMBO, edtUIDValue, edtReplicationStores})
    c->SetShowHint(true);
  cbMBO->OnClick = [this](TObject*) { cbMBOClick(); };
  // The key-up hook runs the same handler as the click. That handler works out the other box from
  // this box's present state, so running it twice for one key press changes nothing.
  cbMBO->OnKeyUp = [this](TObject*, uint16_t&, TShiftState) { cbMBOClick(); };
  cbBOT->OnClick = [this](TObject*) { cbBOTClick(); };
  cbBOT->OnKeyUp = [this](TObject*, uint16_t&, TShiftState) { cbBOTClick(); };
}

TfrmReverseEngineer::~TfrmReverseEngineer() = default;

// Unticking cbMBO ticks cbBOT as well, so after a click exactly one of the two is ticked. If
// setting the other box fires its own handler, that handler gives this box the state it already
// has, and the pair settles at once.
void TfrmReverseEngineer::cbMBOClick() { cbBOT->SetChecked(!cbMBO->Checked()); }
void TfrmReverseEngineer::cbBOTClick() { cbMBO->SetChecked(!cbBOT->Checked()); }

// Only records the choice and closes the window. The script comes from a separate call to
// CreationScript, which reads the boxes at that moment, so the form must still exist then.
void TfrmReverseEngineer::btnExecuteClick() {
  ExecuteClicked = true;
  // A modal window ends through its result, which ShowModal hands to the caller; a window shown
  // the ordinary way has no such caller and is closed directly.
  if (Modal())
    SetModalResult(mrOk);
  else
    Close();
}

void TfrmReverseEngineer::btnCancelClick() {
  // Clears the mark of an earlier Execute, so a form that is used again does not report the old
  // choice.
  ExecuteClicked = false;
  if (Modal())
    SetModalResult(mrCancel);
  else
    Close();
}

// Takes a snapshot of the boxes. The two edit texts are copied as typed and are checked and
// converted later by the form logic, not here.
TkvReverseEngineerOptions TfrmReverseEngineer::Options() const {
  TkvReverseEngineerOptions o;
  o.IncludeFrameworkTables = IncludeFrameworkTables();
  o.IncludeFTRows = IncludeFTRows();
  o.IncludeMinimalTables = IncludeMinimalTables();
  o.IncludeAllOtherTables = IncludeAllOtherTables();
  o.IncludeFuncProcs = IncludeFuncProcs();
  o.IncludeStoresJobs = IncludeStoresJobs();
  o.IncludeViews = IncludeViews();
  o.IncludeSystemDBCreate = IncludeSystemDBCreate();
  o.IncludeUIDStartValue = IncludeUIDStartValue();
  o.UIDValue = edtUIDValue->Text();
  o.IncludeServerReplicationStores = IncludeServerReplicationStores();
  o.ReplicationStores = edtReplicationStores->Text();
  // The collation stays at its ANSI default unless there is a data object, a connection and a
  // Unicode character set; the first two are tested before the character set is asked for.
  if (TkvDBObject* db = DBObject(); db != nullptr && DBConnected && db->CharacterSet() == csUnicode) o.Collation = u"UNI";
  return o;
}

std::u16string TfrmReverseEngineer::CreationScript() {
  TkvQuery* q = DBExecQ();
  // Read before anything can switch the query. This name serves three purposes: the database the
  // catalogue is read from, the one the script's USE lines name, and the one the query is put back
  // on at the end.
  const std::u16string database = q->DatabaseName();
  q->CloseUnprepare();
  const TkvReverseEngineerOptions o = Options();
  // Refused input says so before anything is read.
  const std::u16string refusal = ReverseEngineerRefusal(o);
  if (!refusal.empty()) {
    ShowMessage(refusal);
    return u"";
  }
  TDataLayerSource source(database);
  ShowTimedMessage(u"Generating CREATE SQL statements ... may take some time");
  // The builder repeats the refusal check on the same options, which have just passed it, so its
  // Refusal is empty here and only the script is of interest.
  const TkvReverseEngineerResult r = ReverseEngineerScript(o, source, database, kvtext::ShortDateText(LocalNow()));
  q->CloseUnprepare();
  q->SetDatabaseName(database);
  return r.Script;
}
