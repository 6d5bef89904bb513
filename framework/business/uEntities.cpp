// Business objects and their list (see uEntities.h).
#include "framework/business/uEntities.h"

#include <algorithm>

#include "framework/business/uFrameworkFunctions.h"
#include "framework/business/uICALConvertor.h"
#include "engine/components/zqbcomperror.h"
#include "framework/business/uResources.h"
#include "framework/data/uDBProperties.h"
#include "framework/data/uLinkTableQueries.h"
#include "framework/data/uRecordRules.h"
#include "framework/data/uSystemDB.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbclassregistry.h"
#include "platform/core/zqbprogram.h"
#include "platform/core/zqbsysutils.h"

namespace {

// ---- Small helpers

// A text inside a single-quoted literal (its quotes doubled).
std::u16string Lit(const std::u16string& S) { return QuoteLiteral(S); }
// The engine's error for a row that a constraint refuses (on a delete: rows of
// another table refer to it).
constexpr int32_t kForeignKeyViolation = 1004;

// Changes a to z only and keeps the length, so a position found in the result is valid in the
// original text too. TextSearchSQL cuts the script at such a position.
std::u16string Upper(const std::u16string& S) {
  std::u16string r = S;
  for (char16_t& c : r)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return r;
}

std::u16string Dec(int64_t V) { return ZQBFromUtf8(std::to_string(V)); }

// A table name as an identifier in a statement: as it is when plain,
// quoted otherwise.
std::u16string Ident(const std::u16string& Name) {
  // A name with a space, such as "Order Lines", or one that starts with a digit is quoted, and so
  // is an empty one; letters, digits and underscores after a first non-digit stay bare.
  bool plain = !Name.empty() && !(Name[0] >= u'0' && Name[0] <= u'9');
  for (char16_t c : Name)
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_')) plain = false;
  return plain ? Name : u"\"" + QuoteIdent(Name) + u"\"";
}

// A column the dataset lacks reads the same as a NULL one. LoadPropertiesFromDataset depends on
// this: a definition row without one of its columns still loads, with "", the default number or
// false in its place.
std::u16string FStr(TDataSet* D, const char16_t* Name) {
  TField* f = D->FindField(Name);
  return f == nullptr || f->IsNull() ? std::u16string() : f->AsString();
}
int32_t FInt(TDataSet* D, const char16_t* Name, int32_t Default = 0) {
  TField* f = D->FindField(Name);
  return f == nullptr || f->IsNull() ? Default : f->AsInteger();
}
bool FBool(TDataSet* D, const char16_t* Name) {
  TField* f = D->FindField(Name);
  return f != nullptr && !f->IsNull() && f->AsBoolean();
}

using TRow = std::vector<std::u16string>;

// The rows the shared query gives once Open has opened it, every column as
// text ("" for NULL); the query is closed and unprepared afterwards, also
// after an error.
std::vector<TRow> ReadRowsOf(const std::function<void(TkvQuery*)>& Open) {
  std::vector<TRow> rows;
  // DBExecQ is one query shared by the whole unit, and closing it drops whatever rows somebody
  // still had open on it. Code that runs further SQL while it walks rows must therefore use the
  // copy returned here or a query of its own, as CreateKind does.
  TkvQuery* q = DBExecQ();
  q->CloseUnprepare();
  try {
    Open(q);
    if (q->Active())
      for (q->First(); !q->Eof(); q->Next()) {
        TRow r;
        for (int32_t i = 0; i < q->FieldCount(); ++i)
          r.push_back(q->Fields(i)->IsNull() ? std::u16string() : q->Fields(i)->AsString());
        rows.push_back(std::move(r));
      }
  } catch (...) {
    q->CloseUnprepare();
    throw;
  }
  q->CloseUnprepare();
  return rows;
}

std::vector<TRow> ReadRows(const std::u16string& SQL) {
  return ReadRowsOf([&SQL](TkvQuery* q) { q->RefreshData(SQL); });
}

// The same with the statement's parameters bound by name.
std::vector<TRow> ReadBoundRows(const std::u16string& SQL,
                                const std::vector<std::pair<std::u16string, Variant>>& Params) {
  return ReadRowsOf([&](TkvQuery* q) {
    // The text is set before the values, since the parameters are looked up by the names that
    // stand in it.
    q->SQL()->SetText(SQL);
    for (const auto& p : Params) q->ParamByName(p.first)->SetValue(p.second);
    q->Open();
  });
}

std::u16string FirstValue(const std::u16string& SQL) {
  // No row, a NULL and an empty text all come back as "". Callers that must tell them apart, such
  // as RecordExists, count the rows instead.
  const std::vector<TRow> rows = ReadRows(SQL);
  return rows.empty() || rows[0].empty() ? std::u16string() : rows[0][0];
}

int32_t ToInt(const std::u16string& S, int32_t Default) {
  if (S.empty()) return Default;
  try {
    // used tells how far the number reached: "12a" stops after 2 of 3 characters and gives
    // Default. Text that is no number or does not fit an int makes stoi throw, which ends in
    // Default as well.
    size_t used = 0;
    const int32_t v = std::stoi(ZQBToUtf8(S), &used);
    return used == ZQBToUtf8(S).size() ? v : Default;
  } catch (...) {
    return Default;
  }
}

std::u16string ResourceSQL(const std::u16string& aResName) {
  if (!DBConnected) return u"";
  // A resource that does not exist raises, and the answer is then "". The script getters read that
  // as having no script, so a missing resource is no error for them.
  try {
    return ResourceByName(aResName)->SQLStr;
  } catch (const std::exception&) {
    return u"";
  }
}

std::function<void(const std::u16string&)>& ExportRunner() {
  static std::function<void(const std::u16string&)> r;
  return r;
}
std::function<void(const std::u16string&, const std::u16string&, int32_t)>& DashboardRunner() {
  static std::function<void(const std::u16string&, const std::u16string&, int32_t)> r;
  return r;
}

// Accepts nullptr, so callers can pass a dataset that has not been made yet.
bool Editing(TDataSet* D) { return D != nullptr && (D->State() == dsEdit || D->State() == dsInsert); }

const char16_t kNotTypeCast[] =
    u"Holder form for \"%s\" is not correctly type-cast, cannot show these detail records sorry. [Err uEntities 1232]";

std::unique_ptr<TkvBusinessObjectList>& TheList() {
  // Empty until BusinessObjects() makes the list, and again from the moment ReleaseBusinessObjects
  // resets it. The reset clears the pointer before the list's destructor runs, so objects freed by
  // that destructor find no list here and skip Unregister.
  static std::unique_ptr<TkvBusinessObjectList> list;
  return list;
}

bool& Initialized() {
  static bool done = false;
  return done;
}

}  // namespace

void SetDataExportRunner(std::function<void(const std::u16string& aTableName)> Runner) {
  ExportRunner() = std::move(Runner);
}
void SetDashboardRunner(
    std::function<void(const std::u16string& aName, const std::u16string& aLinkTable, int32_t aVariableID)> Runner) {
  DashboardRunner() = std::move(Runner);
}

// ---- TkvChildExtensionBOList ----------------------------------------------------------------

void TkvChildExtensionBOList::AddBO(TkvBusinessObject* aBO) { FItems.emplace_back(aBO->TableName, aBO); }

// ---- TkvBusinessObject: construction and the row ---------------------------------------------

TkvBusinessObject::TkvBusinessObject(const std::u16string& aTableName, TDataSet* aDefinitionQuery)
    : TComponent(nullptr) {
  // Remembers that the row was opened here on the shared query, so that it is closed here at the
  // end. A query given by the caller stays open, since CreateKind is still walking its rows.
  bool own = false;
  if (aDefinitionQuery == nullptr) {
    TkvQuery* q = DBExecQ();
    q->CloseUnprepare();
    q->RefreshData(Format(u" SELECT * FROM BusinessObjects WHERE Name = '%s' ", {Lit(aTableName)}));
    aDefinitionQuery = q;
    own = true;
  }
  TableName = aTableName;
  // The list must exist before the properties are loaded, because loading adds actions to it. It
  // is made with this object as its owner.
  ActionsList = new TkvActionList(this);
  RecentList = new TkvRecentList(this, aTableName);
  // Registered before loading, so that BusinessObjectByName already finds this object while its
  // own actions are being made. The list needs TableName for this, which is why the name is set
  // above.
  BusinessObjects()->Register(this);
  FIni = std::make_unique<TkvMemIni>();
  LoadPropertiesFromDataset(aDefinitionQuery);
  if (own) DBExecQ()->CloseUnprepare();
  ShowShortcutLinksBar = true;
  FrameworkTrace(u"End of Create for BusinessObject: " + aTableName);
}

TkvBusinessObject::~TkvBusinessObject() {
  // Tests the list instead of calling BusinessObjects(), which would make a new one while the
  // program is being shut down.
  if (TheList()) TheList()->Unregister(this);
}

void TkvBusinessObject::LoadPropertiesFromDataset(TDataSet* aQ) {
  // Without a row the members keep the values they had, and no standard action is added.
  if (aQ == nullptr || !aQ->Active() || aQ->IsEmpty()) return;
  // The row first: the steps below may run SQL on the query that holds it.
  BOID = FInt(aQ, u"ID");
  const int32_t color = FInt(aQ, u"Color");
  // A missing, NULL, zero or negative colour falls back to the fixed default, as FInt answers 0
  // for the first two.
  Color = color < 1 ? 0xC0DCC0u : uint32_t(color);
  const int32_t rowTop = FInt(aQ, u"Top"), rowLeft = FInt(aQ, u"Left");
  FDisplayScript = FStr(aQ, u"DisplayScript");
  FListScript = FStr(aQ, u"ListScript");
  FViewScript = FStr(aQ, u"ViewScript");
  FDiaryScript = FStr(aQ, u"DiaryScript");
  FSettings = FStr(aQ, u"Settings");
  FSummaryScript = FStr(aQ, u"SummaryScript");
  AcceptsLinks = FBool(aQ, u"AcceptsLinks");
  CreatesLinks = FBool(aQ, u"CreatesLinks");
  ImageIndex = FInt(aQ, u"Icon", -1);
  LinkToImages = FBool(aQ, u"LinkToImages");
  SecurityLevel = FInt(aQ, u"SecurityLevel");
  // Only the letters N, E, C and H are told apart; any other value, NULL or "" included, makes the
  // object a master. The member describes the definition row and does not decide the C++ class,
  // which CreateKind picks by its own argument.
  const std::u16string kind = FStr(aQ, u"BusObjType");
  BusinessObjectType = kind == u"N"   ? botNormal
                       : kind == u"E" ? botExtension
                       : kind == u"C" ? botChild
                       : kind == u"H" ? botHidden
                                      : botMaster;
  LinkToPhones = FBool(aQ, u"LinkToPhones");
  LinkToAddresses = FBool(aQ, u"LinkToAddresses");
  LinkToEmailAddresses = FBool(aQ, u"LinkToEmailAddresses");
  LinkToComments = FBool(aQ, u"LinkToComments");
  const bool addNew = FBool(aQ, u"AddNewButton");

  // The row's position is the default, and a position stored under the table's name in the system
  // settings replaces it. Without a settings file the row's values stand.
  Top = rowTop;
  Left = rowLeft;
  if (TkvIniFile* ini = SystemIniFile()) {
    Top = ini->ReadInteger(TableName, u"Top", rowTop, false);
    Left = ini->ReadInteger(TableName, u"Left", rowLeft, false);
  }
  // The shared detail tables: a new-item action and a details action each.
  // Their texts are plain: the Details page writes every value escaped.
  struct TDetail {
    bool Linked;
    const char16_t* Table;
    int32_t Image;
    const char16_t* SQL;
  };
  // The SQL texts are stored in the action as they stand: the %d for the record's ID is still in
  // them when ExecuteLinkTableItem hands the text to the window. They must not pass through Format
  // on the way.
  const TDetail details[] = {
      {LinkToPhones, u"Phones", 34,
       u" SELECT \r  P.ID, \r  COALESCE(T.Name, '-Unknown Type-') as PhoneType, \r"
       u"   IF(Current = true then '' else 'OLD NUMBER: ') + P.PhoneNumber as Title, \r  CAST(P.Memo AS "
       u"VARCHAR(250)) as Memo \rFROM \r    Phones P \r    LEFT JOIN Types T ON (P.PhonesTypeID = T.ID) \r \rWHERE "
       u"LinkID = %d \rORDER BY DateCreated DESC "},
      {LinkToAddresses, u"Addresses", 35,
       u" SELECT \r  A.ID, \r  IF(Current = true THEN '' ELSE 'zzz/') \r     + COALESCE(T.Name, '-Unknown Type-') "
       u"as AddressType, \r  COALESCE(A.StreetDetails + ', ', '') + \r  COALESCE(A.TownCity + ' ', '') + "
       u"COALESCE(A.PostCode, '') + \r  COALESCE(', ' + C.Name, '') as Address \rFROM Addresses A \r  "
       u"LEFT JOIN Types T ON (A.AddressesTypeID = T.ID) \r  LEFT JOIN Countries C ON (C.ID = A.CountriesID) "
       u"\rWHERE LinkID = %d "},
      {LinkToEmailAddresses, u"EmailAddresses", 35,
       u" SELECT \r  E.ID, \r  IF(Current = true THEN '' ELSE 'Old Email') as OldEmail, "
       u"\r  CAST(E.Email as CLOB) as Title, \r  CAST(E.Memo AS VARCHAR(250)) as Memo \rFROM \r  EmailAddresses E "
       u"\rWHERE LinkID = %d \rORDER BY OldEmail, UPPER(CAST(Email as VARCHAR(20))) "},
  };
  for (const TDetail& d : details) {
    // A flag alone is not enough: both calls add nothing when the detail table has no business
    // object or the user's level is below that object's.
    if (!d.Linked) continue;
    AddNewItemAction(d.Table, d.Image, true, {});
    AddLinkTableDetailsAction(d.Table, d.Image, d.SQL);
  }
  if (LinkToComments) {
    AddNewItemAction(u"Comments", 98, true, {});
    AddNewItemAction(u"FileNotes", 167, true, {});
    AddAction(u"View Comments and FileNotes", [this](TObject* S) { ExecuteCommentsFileNotes(S); }, atLinkTableGrid,
              atRecord, 0, 89);
  }
  if (addNew)
    AddAction(u"Add new " + TableName, [this](TObject* S) { ExecuteInsert(S); }, atNew, atEntity, SecurityLevel, 32);
}

void TkvBusinessObject::SaveSettings() { RecentList->SaveSettings(); }

bool TkvBusinessObject::LevelOK(const char16_t* aWhat) {
  // Compares with this object's own level and tells the user when it refuses, so callers just
  // return. aWhat is the verb put into the message, such as "view" or "delete".
  if (UserSecurityLevel() >= SecurityLevel) return true;
  ShowMessage(std::u16string(u"sorry you do not have adequate security to ") + aWhat + u" this item");
  return false;
}

// ---- Dataset and record ----------------------------------------------------------------------

int32_t TkvBusinessObject::LinkColumnsCount() {
  // A negative count means not asked yet. The answer 2 marks a table that has both LinkTable and
  // LinkID, the only case in which MakeDataset and MakeHolderForm choose the link-table classes; a
  // table with just one of the columns is treated as a plain one.
  if (FLinkColumns < 0)
    FLinkColumns = ToInt(FirstValue(Format(u" SELECT COUNT(*)  FROM Information.TableColumns  WHERE TableName = '%s'  "
                                          u"AND (Name = 'LinkTable' OR Name = 'LinkID') ",
                                          {Lit(TableName)})),
                         0);
  return FLinkColumns;
}

void TkvBusinessObject::MakeDataset() {
  // A class registered for this very table comes first: for the table "Orders" it is looked up as
  // "TOrdersQ". If what the maker returns is no TkvLiveQuery, it is freed and a general query
  // takes its place, so FDataset is set at the end either way.
  if (TComponentMaker maker = FindClassMaker(u"T" + TableName + u"Q")) {
    TComponent* made = maker(this, TableName);
    FDataset = dynamic_cast<TkvLiveQuery*>(made);
    if (FDataset == nullptr) delete made;
  }
  if (FDataset == nullptr) {
    if (LinkColumnsCount() == 2)
      FDataset = new TkvLinkTableQ(this, TableName);
    else
      FDataset = new TkvLiveQuery(this, TableName);
  }
  // A window the dataset already knows is left alone. MakeHolderForm does the same from the other
  // side, so the two find each other whichever is made first.
  if (FHolderForm != nullptr && FDataset->StateForm == nullptr) FDataset->StateForm = FHolderForm;
}

TkvLiveQuery* TkvBusinessObject::Dataset() {
  // Makes the dataset on the first call. Code that only wants to look at a dataset in use goes
  // through FDataset or ExistingDataset, so that asking does not create one.
  if (FDataset == nullptr) MakeDataset();
  return FDataset;
}

void TkvBusinessObject::SetDataset(TkvLiveQuery* Value) {
  FDataset = Value;
  if (Value == nullptr) return;
  Value->StateForm = FHolderForm;
  // From here on the dataset decides which table the object stands for, provided it names one.
  if (!Value->TableName().empty()) TableName = Value->TableName();
}

// Answers -1 while no dataset has been made and does not make one, so loops over the whole list
// can ask it cheaply.
int32_t TkvBusinessObject::GetID() { return FDataset == nullptr ? -1 : FDataset->ID(); }

void TkvBusinessObject::SetID(int32_t Value) {
  if (!LevelOK(u"view")) return;
  // Kept before the dataset moves: after DuplicateRecord has opened the copy,
  // TkvMasterBO::DuplicateRecord reads the original's ID from here.
  PriorID = GetID();
  Dataset()->SetID(Value);
  const bool hasRow = FDataset->Active() && !FDataset->IsEmpty();
  // The ID 1 is used to get the dataset opened, as Insert, Parent and SetParent do. It therefore
  // brings neither the message about a deleted item nor an entry in the recent lists.
  if (!hasRow && Value != 1 && Value != -1) {
    ShowTimedMessage(u"No record to display, this item must have been deleted ... ");
    // The record is gone, so its entry in this object's recent list goes too and cannot be chosen
    // again.
    RecentList->Delete(Value);
  } else if (Value != 1) {
    const std::u16string name = FullName();
    RecentList->Add(name, Value, true);
    BusinessObjects()->AddToRecentList(Value, name, TableName, ImageIndex);
  }
  // Set even when no row was found; otherwise Parent and SetParent would call SetID(1) again each
  // time and move the dataset off its record.
  SetDataSetupComplete(true);
  if (hasRow) Show();
}

int32_t TkvBusinessObject::Status() {
  TField* f = FindField(u"StatusID");
  // A closed dataset, a table without StatusID and a NULL all read as 0, since FindField gives
  // nullptr for the first two.
  return f == nullptr || f->IsNull() ? 0 : f->AsInteger();
}

void TkvBusinessObject::SetStatus(int32_t Value) {
  // StartEditing does nothing on a closed or empty dataset, so the object should stand on a record
  // before its status is set.
  StartEditing();
  if (TField* f = FindField(u"StatusID")) f->SetValue(Variant(Value));
}

void TkvBusinessObject::SetParams(TParams* aParams) {
  if (aParams == nullptr) return;
  TkvLiveQuery* d = Dataset();
  for (int32_t p = 0; p < aParams->Count(); ++p) {
    TParam* param = aParams->Items(p);
    // This parameter is filled with the user's ID and needs no open record, so it is handled
    // before the test for an active dataset. A column called CurrentUser would not be used for it.
    if (param->Name() == u"CurrentUser") {
      param->SetValue(Variant(DBObject()->AuthorID()));
      continue;
    }
    if (!d->Active()) continue;
    // Names are compared exactly, case included. A parameter without a column of its name keeps
    // its value, and ExecuteProcedure then shows the parameters to the user.
    for (int32_t f = 0; f < d->FieldCount(); ++f)
      if (d->Fields(f)->FieldName() == param->Name()) param->SetValue(d->Fields(f)->Value());
  }
}

TField* TkvBusinessObject::FieldByName(const std::u16string& aName) { return Dataset()->FieldByName(aName); }
TField* TkvBusinessObject::FindField(const std::u16string& aName) {
  TkvLiveQuery* d = Dataset();
  // Makes the dataset if needed but does not open it: nullptr means either that it is closed or
  // that it has no such column.
  return d->Active() ? d->FindField(aName) : nullptr;
}
bool TkvBusinessObject::Active() { return FDataset != nullptr && FDataset->Active(); }
bool TkvBusinessObject::DataPresent() { return FDataset != nullptr && FDataset->DataPresent(); }
void TkvBusinessObject::Refresh() {
  if (Active()) FDataset->Refresh();
}
void TkvBusinessObject::StartEditing() {
  // A closed or empty dataset is passed over silently, so callers may ask for editing without
  // testing first.
  if (Active() && DataPresent()) FDataset->StartEditing();
}
void TkvBusinessObject::StopEditing() {
  if (Active() && DataPresent()) FDataset->StopEditing();
}
TDataSetState TkvBusinessObject::State() { return FDataset == nullptr ? dsInactive : FDataset->State(); }

std::u16string TkvBusinessObject::FieldsList() { return Dataset()->GetFieldsList(); }

// ---- Window ----------------------------------------------------------------------------------

void TkvBusinessObject::MakeHolderForm() {
  TComponent* made = nullptr;
  // A window class registered for the table, "TOrdersFF" for "Orders", wins. The plain windows are
  // looked up before LinkColumnsCount is asked, so a program without any registered window does
  // not run that query.
  if (TComponentMaker maker = FindClassMaker(u"T" + TableName + u"FF")) {
    made = maker(this, TableName);
  } else if (FindClassMaker(u"TkvLinkTableForm") || FindClassMaker(u"TkvFrameworkForm")) {
    if (TComponentMaker plain = FindClassMaker(LinkColumnsCount() == 2 ? u"TkvLinkTableForm" : u"TkvFrameworkForm"))
      made = plain(this, TableName);
  }
  auto* w = dynamic_cast<TkvHolderWindow*>(made);
  // Something that is no TkvHolderWindow is freed and FHolderForm stays nullptr. HolderForm then
  // tries again at its next call, so a window class registered later is still found, and callers
  // must expect nullptr.
  if (w == nullptr) {
    delete made;
    return;
  }
  w->BusinessObject = this;
  FHolderForm = w;
  if (FDataset != nullptr && FDataset->StateForm == nullptr) FDataset->StateForm = w;
}

TkvHolderWindow* TkvBusinessObject::HolderForm() {
  if (FHolderForm == nullptr) MakeHolderForm();
  return FHolderForm;
}

void TkvBusinessObject::SetHolderForm(TkvHolderWindow* Value) {
  FHolderForm = Value;
  if (FDataset != nullptr) FDataset->StateForm = Value;
}

void TkvBusinessObject::Show() {
  // Errors while the window is made, shown or filled end in a message here. SetID calls this as
  // its last step, so the move to the record stands even when its window fails.
  try {
    TkvHolderWindow* w = HolderForm();
    if (w == nullptr) return;
    w->Caption = u"Data for: " + FullName();
    w->Show();
    w->LoadItems();
  } catch (const std::exception& e) {
    ShowMessage(Format(u"Call to \"Show\" BusinessObject \"%s\" failed with Error: \r", {TableName}) +
                ZQBFromUtf8(e.what()));
  }
}

TObject* TkvBusinessObject::Parent() {
  // Before the first SetID there is no open dataset behind the window, so ID 1 is loaded to set it
  // up. SetParent does the same.
  if (!FDataSetupComplete) SetID(1);
  TkvHolderWindow* w = HolderForm();
  return w ? w->ParentControl() : nullptr;
}

void TkvBusinessObject::SetParent(TObject* Value) {
  if (!FDataSetupComplete) SetID(1);
  TkvHolderWindow* w = HolderForm();
  if (w == nullptr || w->ParentControl() == Value) return;
  w->SetParentControl(Value);
  // With a new parent the window is shown at once. Taken out of its parent it is shown only when
  // the dataset is open, so no empty window is left floating.
  if (Value != nullptr || Active()) w->SetVisible(true);
}

bool TkvBusinessObject::Visible() { return FHolderForm != nullptr && FHolderForm->Visible(); }

// ---- Display and scripts ---------------------------------------------------------------------

std::u16string TkvBusinessObject::FullName() {
  const std::u16string script = DisplayScript();
  const int32_t id = GetID();
  if (!script.empty()) {
    try {
      // A script that fails falls through to the plain text, such as "Orders, ID: 12". A script
      // that runs but finds no row gives "" instead.
      return FirstValue(Format(script, {id}));
    } catch (const std::exception&) {
    }
  }
  return Format(u"%s, ID: %d", {TableName, id});
}

std::u16string TkvBusinessObject::FullNameFromID(int32_t aID) {
  const std::u16string script = DisplayScript();
  // Unlike FullName this lets an error of the script pass to the caller; only a missing script or
  // a missing row gives the fixed text.
  if (script.empty()) return u" - no item found - ";
  const std::vector<TRow> rows = ReadRows(Format(script, {aID}));
  return rows.empty() || rows[0].empty() ? u" - no item found - " : rows[0][0];
}

std::u16string TkvBusinessObject::ViewScript() {
  // The definition row's own script comes first, then a resource named after the table,
  // "OrdersView" for "Orders". The other three getters work alike with their own names. An empty
  // result is not remembered as such, so an object without a script asks for the resource again at
  // every call.
  if (FViewScript.empty()) FViewScript = ResourceSQL(TableName + u"View");
  return FViewScript;
}
std::u16string TkvBusinessObject::DisplayScript() {
  if (FDisplayScript.empty()) FDisplayScript = ResourceSQL(TableName + u"LU");
  return FDisplayScript;
}
std::u16string TkvBusinessObject::ListScript() {
  if (FListScript.empty()) FListScript = ResourceSQL(TableName + u"LUList");
  return FListScript;
}
std::u16string TkvBusinessObject::DiaryScript() {
  if (FDiaryScript.empty()) FDiaryScript = ResourceSQL(u"Scheduler" + TableName);
  return FDiaryScript;
}

std::u16string TkvBusinessObject::ListScriptNameField() {
  if (!FListScriptNameField.empty()) return FListScriptNameField;
  // The column is found by its ORDER BY clause, in upper case and with single spaces as written
  // here. When several match, the last test wins, so Title goes before FullName and FullName
  // before Name.
  const std::u16string upper = Upper(ListScript());
  std::u16string found;
  if (upper.find(u"ORDER BY NAME") != std::u16string::npos) found = u"Name";
  if (upper.find(u"ORDER BY FULLNAME") != std::u16string::npos) found = u"FullName";
  if (upper.find(u"ORDER BY TITLE") != std::u16string::npos) found = u"Title";
  if (found.empty())
    throw Exception(Format(u"Business-Object \"%s\" does not include a \"Name\", \"FullName\" or \"Title\" field in its "
                           u"\"ListScript\"\rCannot complete search.\rPlease ask your administrator to update the "
                           u"ListScript to include this field.",
                           {TableName}));
  // Remembered only on success; after the exception the next call reads the list script again.
  FListScriptNameField = found;
  return found;
}

std::u16string TkvBusinessObject::CreateScript() {
  if (FCreateScript.empty())
    FCreateScript = FirstValue(Format(u" SELECT CreateSQL  FROM Information.Tables  WHERE Name = '%s' ", {Lit(TableName)}));
  return FCreateScript;
}

std::u16string TkvBusinessObject::GetTableNamesSQLStr() {
  // Made as a quoted list, ready for an IN ( ) in a statement: 'Orders'. TkvMasterBO appends its
  // extensions to this text.
  if (FTableNamesSQLStr.empty()) FTableNamesSQLStr = u"'" + Lit(TableName) + u"'";
  return FTableNamesSQLStr;
}

std::u16string TkvBusinessObject::TableNamesCommaString() {
  std::u16string s = TableName;
  if (ChildBOList.Count() > 0) {
    s += u", ";
    for (int32_t i = 0; i < ChildBOList.Count(); ++i) s += (i ? u", " : u"") + ChildBOList.Names(i);
  }
  return s;
}

std::u16string TkvBusinessObject::ListContents() {
  std::u16string s;
  if (ActionsList->Count() > 0) s += u"\r\nACTIONS:\r\n" + ActionsList->ActionCaptions() + u"\r\n";
  if (RecentList->Count() > 0) s += u"\r\nRECENT RECORDS:\r\n" + RecentList->Captions() + u"\r\n";
  // Asking for the scripts through their getters may fetch them from the resources, so this
  // listing can run SQL the first time.
  const std::pair<const char16_t*, std::u16string> parts[] = {
      {u"VIEW SCRIPT: ", ViewScript()},         {u"LIST SCRIPT: ", ListScript()},
      {u"DISPLAY SCRIPT: ", DisplayScript()},   {u"DIARY SCRIPT: ", DiaryScript()},
      {u"SUMMARY SCRIPT: ", FSummaryScript},    {u"SETTINGS SCRIPT: ", FSettings},
  };
  for (const auto& [label, text] : parts) s += u"\r\n" + std::u16string(label) + u"\r\n" + text + u"\r\n";
  return s;
}

std::u16string TkvBusinessObject::TableFieldsDescription() {
  TkvQuery* q = DBExecQ();
  q->CloseUnprepare();
  std::u16string s;
  try {
    // Only the columns are wanted, which the open query has even without a row; the condition
    // keeps the result small. An error leaves the query closed, and the test below turns that into
    // the text about a missing field list.
    q->RefreshData(u"SELECT * FROM " + Ident(TableName) + u" WHERE ID = 1");
  } catch (const std::exception&) {
  }
  if (!q->Active()) {
    q->CloseUnprepare();
    return u"<h4> NO FIELD LIST AVAILABLE FOR THIS ENTITY</h4>";
  }
  s = u"<h4> <br> FIELDS IN THIS DATABASE TABLE:</h4><hr>";
  for (int32_t i = 0; i < q->FieldCount(); ++i) {
    const char16_t* type = u"Unknown";
    switch (q->Fields(i)->DataType()) {
      case ftString: case ftFixedChar: case ftWideString: type = u"Character / String"; break;
      case ftSmallint: type = u"Small Integer"; break;
      case ftInteger: type = u"Look-up Reference"; break;
      case ftWord: type = u"Small Number"; break;
      case ftBoolean: type = u"True / False"; break;
      case ftFloat: type = u"Number"; break;
      case ftCurrency: type = u"Money"; break;
      case ftBCD: type = u"Logical"; break;
      case ftDate: type = u"Date"; break;
      case ftTime: case ftTimeStamp: type = u"Time"; break;
      case ftDateTime: type = u"Date + Time"; break;
      case ftAutoInc: type = u"AutoIncrement"; break;
      case ftBlob: type = u"Photo / Image"; break;
      case ftMemo: case ftWideMemo: type = u"Memo / large character field"; break;
      case ftGuid: type = u"Global Unique Identifier"; break;
      default: break;
    }
    s += Format(u"%d. <b>%s:</b> (%s)<br>", {i + 1, q->Fields(i)->FieldName(), std::u16string(type)});
  }
  q->CloseUnprepare();
  return s + u"<hr>";
}

int32_t TkvBusinessObject::TableRecordCount() {
  // Counted once and then kept, so records added later do not change the answer; only an empty
  // table is counted again. ExecuteIntelligentSearch uses the number to choose its kind of search,
  // for which an older count will do.
  if (FTableRecordCount <= 0)
    FTableRecordCount = ToInt(FirstValue(u"SELECT COUNT(*) FROM " + Ident(TableName) + u" "), 0);
  return FTableRecordCount;
}

bool TkvBusinessObject::RecordExists(int32_t aID) {
  return !ReadRows(Format(u"SELECT ID FROM %s WHERE ID = %d ", {Ident(TableName), aID})).empty();
}
bool TkvBusinessObject::RecordExists(const std::u16string& aTableName) {
  // Asks whether another table holds a row with the ID of this object's current record, as an
  // extension table does when it shares the master's ID.
  return !ReadRows(Format(u"SELECT ID FROM %s WHERE ID = %d ", {Ident(aTableName), GetID()})).empty();
}

// ---- Actions ---------------------------------------------------------------------------------

TkvAction* TkvBusinessObject::AddAction(const std::u16string& aCaption, TNotifyEvent aOnClick, TkvActionType aType,
                                        TkvActionTarget aTarget, int32_t aSecurityLevel, int32_t aImageIndex) {
  return ActionsList->AddAction(aCaption, std::move(aOnClick), aType, aTarget, aSecurityLevel, aImageIndex);
}

TkvAction* TkvBusinessObject::ActionOf(TObject* Sender) {
  // The sender is either the action itself or something made from it, such as a menu item, which
  // carries the action's Tag. The Tag is looked up in this object's list only, so handlers must be
  // given senders that belong to this object.
  if (auto* a = dynamic_cast<TkvAction*>(Sender)) return a;
  return ActionsList->ActionByTag(SenderTag(Sender));
}

void TkvBusinessObject::AddNewItemAction(const std::u16string& aTableName, int32_t aImageIndex, bool aIsLinkTable,
                                         TNotifyEvent aOnClick) {
  TkvBusinessObject* bo = BusinessObjectByName(aTableName, false);
  // Missing objects and a user level that is too low end here without a message; the user just
  // does not get the action. AddLinkTableDetailsAction and AddChildGridItem follow the same rule.
  if (bo == nullptr || UserSecurityLevel() < bo->SecurityLevel) return;
  TkvActionType type = atNewChild;
  TNotifyEvent handler = std::move(aOnClick);
  // The standard handlers differ in what the new record knows: ExecuteNewLinkedItem writes this
  // record's table and ID into it, ExecuteNewItem does not. A handler given by the caller keeps
  // the type atNewChild, whatever aIsLinkTable says.
  if (!handler) {
    if (aIsLinkTable) {
      handler = [this](TObject* S) { ExecuteNewLinkedItem(S); };
      type = atNewLinkTableItem;
    } else {
      handler = [this](TObject* S) { ExecuteNewItem(S); };
    }
  }
  TkvAction* a = AddAction(u"Add new " + aTableName, handler, type, atRecord, 0, aImageIndex);
  a->LinkTable = aTableName;
  // The action takes the level of the object it inserts into, not of the one that offers it; the 0
  // passed above is only a filler.
  a->SecurityLevel = bo->SecurityLevel;
}

void TkvBusinessObject::AddLinkTableDetailsAction(const std::u16string& aTableName, int32_t aImageIndex,
                                                  const std::u16string& aSQLStr) {
  TkvBusinessObject* bo = BusinessObjectByName(aTableName, false);
  if (bo == nullptr || UserSecurityLevel() < bo->SecurityLevel) return;
  TkvAction* a = AddAction(u"View " + aTableName, [this](TObject* S) { ExecuteLinkTableItem(S); }, atLinkTableGrid,
                           atRecord, 0, aImageIndex);
  // Without SQL of its own the text comes from the resource named after the table, "PhonesViewer"
  // for "Phones".
  a->SQLStr = aSQLStr.empty() ? ResourceSQL(aTableName + u"Viewer") : aSQLStr;
  // A name with a space leaves LinkTable empty, and ExecuteLinkTableItem then puts the action's
  // caption into the window's title instead.
  a->LinkTable = aTableName.find(u' ') == std::u16string::npos ? aTableName : std::u16string();
  a->SecurityLevel = bo->SecurityLevel;
}

void TkvBusinessObject::AddChildGridItem(const std::u16string& aTableName, const std::u16string& aWhereField) {
  TkvBusinessObject* bo = BusinessObjectByName(aTableName, false);
  if (bo == nullptr || UserSecurityLevel() < bo->SecurityLevel) return;
  // A resource for exactly this pair goes first: the grid of "Orders" under "Customers" is looked
  // up as "CustomersOrdersList". Only without one is the SQL made from the child's view script.
  std::u16string sql = ResourceSQL(TableName + aTableName + u"List");
  if (sql.empty()) {
    const std::u16string view = bo->ViewScript();
    // Without a given column the child is expected to point to its parent by the parent's name,
    // for example "CustomersID" for the parent "Customers".
    const std::u16string column = aWhereField.empty() ? TableName + u"ID" : aWhereField;
    // Positions from 1, 0 when absent.
    auto pos = [](size_t p) { return p == std::u16string::npos ? size_t(0) : p + 1; };
    const size_t w = pos(view.rfind(u"WHERE ")), f = pos(view.find(u"FROM")), e = pos(view.rfind(u'='));
    // Without a FROM the view script, perhaps an empty one, cannot serve as a grid, so the user is
    // told and no action is added.
    if (f == 0) {
      ShowMessage(Format(u"Error: \"ViewScript\" provided for \"%s\" Child Grid \"%s\" is not well formed, please edit "
                         u"the \"BusinessObjects\" record for \"%s\". ERR2426",
                         {TableName, aTableName, aTableName}));
      return;
    }
    const std::u16string condition = (w < f || w < e) ? u" WHERE \"" + column + u"\" = %d "
                                                       : u" AND \"" + column + u"\" = %d ";
    sql = view;
    // The view script marks the place of the condition with %s. The inserted condition holds a %d
    // in turn, which stays in the action's SQL for the ID of the record shown.
    const size_t at = sql.find(u"%s");
    if (at != std::u16string::npos) sql.replace(at, 2, condition);
  }
  TkvAction* a = AddAction(aTableName + u" linked to this record", [this](TObject* S) { ExecuteChildGrid(S); },
                           atChildGrid, atRecord, 0, -1);
  a->ImageIndex = bo->ImageIndex;
  a->LinkTable = aTableName;
  a->SQLStr = sql;
}

void TkvBusinessObject::AddChildBO(TkvBusinessObject* aBO) {
  // A child above the user's level does not join the list, so everything that walks ChildBOList,
  // such as Post, the shortcut links and the counts, passes it by.
  if (aBO != nullptr && UserSecurityLevel() >= aBO->SecurityLevel) ChildBOList.AddBO(aBO);
}

void TkvBusinessObject::AddDuplicateRecordAction() {
  AddAction(u"Duplicate this record", [this](TObject* S) { DuplicateRecord(S); }, atAction, atRecord, 0, 137);
}

void TkvBusinessObject::AddExportDataAction() {
  AddAction(Format(u"Export data from \"%s\"", {TableName}), [this](TObject* S) { ExecuteExportData(S); }, atAction,
            atEntity, 0, 182);
}

void TkvBusinessObject::AddForecasts() {
  TkvBusinessObject* bo = BusinessObjectByName(u"Forecasts", false);
  if (bo == nullptr || UserSecurityLevel() < bo->SecurityLevel) return;
  // Forecasts are bound to a record by their LinkID, so they are offered as a linked item and as a
  // child grid on that column. The two insert actions need level 70 and differ in scope: one hands
  // over the current record's ID, the other 0 for the whole table.
  AddNewItemAction(u"Forecasts", 181, true, {});
  AddChildGridItem(u"Forecasts", u"LinkID");
  AddAction(u"Insert New Forecasts Linked to this Record", [this](TObject* S) { ExecuteNewForecastsForRecord(S); },
            atAction, atRecord, 70, 181);
  AddAction(u"Insert New Forecasts Linked to " + TableName, [this](TObject* S) { ExecuteNewForecastsForTable(S); },
            atAction, atEntity, 70, 181);
}

void TkvBusinessObject::AddReport(const std::u16string& aReportName, TNotifyEvent aPrintReportEvent,
                                  bool aRecordReport) {
  AddAction(aReportName, std::move(aPrintReportEvent), atReport, aRecordReport ? atRecord : atEntity, 0, -1);
}

void TkvBusinessObject::AddRecentList(const std::u16string& aIniStr) {
  FIni->SetAsString(aIniStr);
  // Reads the keys Item0 to Item20; gaps are skipped, so the entries need not be numbered without
  // breaks.
  for (int32_t n = 0; n <= 20; ++n) {
    const std::u16string v = FIni->ReadString(u"RecentList", u"Item" + Dec(n), u"");
    if (v.empty()) continue;
    // An entry reads "Smith Ltd;42": name, semicolon, ID. The first semicolon splits it, so for
    // "A;B;42" the rest "B;42" is no number, ToInt gives -1 and the entry is dropped.
    const size_t semi = v.find(u';');
    if (semi == std::u16string::npos) continue;
    const int32_t id = ToInt(v.substr(semi + 1), -1);
    if (id < 0) continue;
    RecentList->Add(v.substr(0, semi), id, true);
  }
}

void TkvBusinessObject::AddSystemDataViewer() {
  if (!SimpleCheck(u"Add a \"Resources\" data record to create a DataViewer linked to this business-object?\rNOTE: "
                   u"This SQL will only be a rough outline, you will have to correct it to make it work properly"))
    return;
  // The table name goes into the statement as a literal, so its apostrophes are doubled here. The
  // outline is bound as a parameter and needs no such care.
  std::u16string literal;
  for (char16_t c : TableName) {
    literal += c;
    if (c == u'\'') literal += c;
  }
  const std::u16string outline =
      Format(u" SELECT \r  ID, \r '1. ' + <add fields> as Heading, \r  COALESCE(Name, '-no title-') as Content \r "
             u"FROM %0:s \r WHERE <add specific where clause here>\r UNION ALL SELECT \r ID, \r '2. ' + <add fields>  "
             u"as Heading, \r  COALESCE(Name, '-no title-')+ '</a> ' as Content \r FROM %0:s \r WHERE <add specific "
             u"where clause here>\r ORDER BY Heading, Content ",
             {Variant(TableName)});
  TkvQuery* q = DBExecQ();
  q->CloseUnprepare();
  q->SQL()->SetText(u" INSERT INTO Resources  (ID, LinkTable, SQLStr, LocationID, ComponentID)   VALUES  (:ID, '" +
                    literal + u"',   :SQLStr, TypeID('System'), TypeID('Dataviewer') ) ");
  q->Prepare();
  // The ID is not supplied but comes back from the insert, so its parameter must be declared an
  // output before the statement runs.
  q->ParamByName(u"ID")->SetParamType(ptOutput);
  q->ParamByName(u"SQLStr")->SetValue(Variant(outline));
  q->ExecSQL();
  // Read before CloseUnprepare, which gives up the statement together with its parameters. The new
  // record is then opened for the user to complete the outline.
  const int32_t id = q->ParamByName(u"ID")->Value().AsInteger();
  q->CloseUnprepare();
  if (TkvBusinessObject* resources = BusinessObjectByName(u"Resources", false)) resources->SetID(id);
}

int32_t TkvBusinessObject::ActionsCount(TkvActionTarget aTarget, TkvActionType aType) {
  return ActionsList->CountByTargetType(aTarget, aType);
}
bool TkvBusinessObject::ActionsPresent(TkvActionTarget aTarget, TkvActionType aType) {
  return ActionsCount(aTarget, aType) > 0;
}
int32_t TkvBusinessObject::ActionsCountAll() {
  int32_t n = ActionsList->Count();
  // Goes down through the children, and each of them adds its own children in turn.
  for (int32_t i = 0; i < ChildBOList.Count(); ++i) n += ChildBOList.Objects(i)->ActionsCountAll();
  return n;
}
bool TkvBusinessObject::EntityReportsDashboardsPresent() {
  return ActionsPresent(atEntity, atReport) || ActionsPresent(atEntity, atDashboard);
}

std::u16string TkvBusinessObject::DisabledMenuItemCaption(TkvActionType aType, TkvActionTarget aTarget) {
  // The plain object has headings for the entity only; TkvMasterBO and TkvExtensionBO add those of
  // a record and come here for the rest. An empty text means that there is no heading.
  if (aTarget != atEntity) return u"";
  const char16_t* heading = aType == atAction      ? u" ACTIONS"
                            : aType == atSearch    ? u" SEARCHES"
                            : aType == atReport    ? u" REPORTS"
                            : aType == atDashboard ? u" DASHBOARDS"
                                                   : nullptr;
  if (heading == nullptr) return u"";
  return Upper(FrameworkFunctions()->AddSpacesToMultiCapWords(TableName)) + u" " + heading;
}

void TkvBusinessObject::RunActionByName(const std::u16string& aCaption) {
  bool found = false;
  // A cheap first look at the joined captions; since that also hits parts of a caption, the loop
  // below compares whole ones.
  if ((u" " + ActionsList->ActionCaptions()).find(aCaption) != std::u16string::npos) {
    // The matches are collected before the first one runs, because a handler may add or remove
    // actions and so move the indexes. With several actions of the same caption every one is run.
    std::vector<TCustomAction*> matching;
    for (int32_t i = 0; i < ActionsList->Count(); ++i)
      if (ActionsList->ActionAt(i)->Caption() == aCaption) matching.push_back(ActionsList->ActionAt(i));
    for (TCustomAction* a : matching) {
      // Set for an action without a handler too: the history then says triggered, since the
      // caption did exist.
      found = true;
      if (a->OnExecute) a->OnExecute(a);
    }
  }
  if (found) {
    DBObject()->LogEditHistory(TableName, u"Action triggered: " + aCaption, 0, GetID());
  } else {
    DBObject()->LogEditHistory(TableName, u"Action not found: " + aCaption, 0, GetID());
    ShowTimedMessage(Format(u"Action not found: \"%s\"", {aCaption}));
  }
}

// ---- Handlers --------------------------------------------------------------------------------

namespace {
TkvBusinessObject* MasterOrSelf(TkvBusinessObject* bo) {
  // An extension's row shares its ID with a row of the master, so a new record is begun at the
  // master. If the master cannot be found, the extension itself is returned.
  if (auto* ext = dynamic_cast<TkvExtensionBO*>(bo))
    if (TkvBusinessObject* m = BusinessObjectByName(ext->MasterTableName(), false)) return m;
  return bo;
}
int32_t RecordIDForRun(TkvBusinessObject* bo) {
  // During the self tests the newest record of the table serves, so that a report has something to
  // show whichever record is open.
  return DBObject()->TestingUnderway ? DBObject()->MaxID(bo->TableName) : bo->GetID();
}
}  // namespace

void TkvBusinessObject::ExecuteNewItem(TObject* Sender) {
  TkvAction* a = ActionOf(Sender);
  if (a == nullptr) return;
  // The current record is stored first, so that its changes are in the table before the user goes
  // on to the new one.
  Post();
  TkvBusinessObject* target = BusinessObjectByName(a->LinkTable, false);
  if (target == nullptr) return;
  MasterOrSelf(target)->InsertUnparent(nullptr);
  DBObject()->LogActivity(aatInsertRecord, a->Caption(), TableName, 0, 1);
}

void TkvBusinessObject::ExecuteNewLinkedItem(TObject* Sender) {
  TkvAction* a = ActionOf(Sender);
  if (a == nullptr) return;
  Post();
  TkvBusinessObject* target = BusinessObjectByName(a->LinkTable, false);
  if (target == nullptr) return;
  // The owner's table and ID are given to the target's dataset before the insert, so that the new
  // row can take them. GetID is read after Post, since a record that was itself new may only then
  // have its generated ID.
  if (auto* q = dynamic_cast<TkvLinkTableQ*>(target->Dataset())) {
    q->SetLinkTable(TableName);
    q->LinkID = GetID();
  }
  MasterOrSelf(target)->InsertUnparent(nullptr);
}

void TkvBusinessObject::ExecuteLinkTableItem(TObject* Sender) {
  TkvAction* a = ActionOf(Sender);
  if (a == nullptr) return;
  TkvHolderWindow* w = HolderForm();
  const std::u16string title = (a->LinkTable.empty() ? a->Caption() : a->LinkTable) + u" data for " + FullName();
  // The window answers false when its class cannot show such details; that and a missing window
  // end in the same message. ExecuteChildGrid and ExecuteCommentsFileNotes work the same way.
  if (w == nullptr || !w->ShowLinkTableChildRecordsDetails(a->LinkTable, title, a->SQLStr))
    ShowMessage(Format(kNotTypeCast, {TableName}));
}

void TkvBusinessObject::ExecuteChildGrid(TObject* Sender) {
  TkvAction* a = ActionOf(Sender);
  if (a == nullptr) return;
  TkvHolderWindow* w = HolderForm();
  if (w == nullptr || !w->ShowChildGrid(TableName, a->LinkTable, a->SQLStr))
    ShowMessage(Format(u"Holder form for \"%s\" is not correctly type-cast, cannot show child grid sorry. [Err "
                       u"uEntities 2536]",
                       {TableName}));
}

void TkvBusinessObject::ExecuteCommentsFileNotes(TObject* /*Sender*/) {
  TkvHolderWindow* w = HolderForm();
  if (w == nullptr || !w->ShowCommentsFileNotes(u"Comments and FileNotes for: " + FullName()))
    ShowMessage(Format(kNotTypeCast, {TableName}));
}

void TkvBusinessObject::ExecuteEntityDashboard(TObject* Sender) {
  TkvAction* a = ActionOf(Sender);
  // The runner is installed from outside by SetDashboardRunner, and without one nothing happens.
  // The 0 stands for no record; ExecuteRecordDashboard passes the record's ID in its place.
  if (a != nullptr && DashboardRunner()) DashboardRunner()(a->Caption(), TableName, 0);
}

void TkvBusinessObject::ExecuteRecordDashboard(TObject* Sender) {
  TkvAction* a = ActionOf(Sender);
  if (a != nullptr && DashboardRunner()) DashboardRunner()(a->Caption(), TableName, RecordIDForRun(this));
}

void TkvBusinessObject::ExecuteRecordWorkSurface(TObject* Sender) {
  TkvAction* a = ActionOf(Sender);
  if (a == nullptr) return;
  TkvResource* res = ResourceByID(a->ResourceID);
  res->LinkTable = TableName;
  // The order differs from ExecuteReport: the work surface is executed first and then given the
  // record's ID, whereas a report gets the ID before it runs.
  res->Execute();
  res->SetVariableID(RecordIDForRun(this));
}

void TkvBusinessObject::ExecuteReport(TObject* Sender) {
  TkvAction* a = ActionOf(Sender);
  if (a == nullptr) return;
  TkvResource* res = ResourceByID(a->ResourceID);
  res->LinkTable = TableName;
  // A report on the whole table gets 0; only one aimed at a record gets an ID.
  res->SetVariableID(res->ActionTarget != atRecord ? 0 : RecordIDForRun(this));
  res->Execute();
}

void TkvBusinessObject::ExecuteProcedure(TObject* Sender) {
  // The sender has to be the action itself, as no Tag is looked up here: the procedure's name is
  // the action's Name, which PopulateProcedureActions has set.
  auto* a = dynamic_cast<TkvAction*>(Sender);
  if (a == nullptr) return;
  TZQBStoredProc* proc = DBObject()->GetStoredProc();
  // The stored-procedure component is fetched from the database object and not owned here, so
  // every way out must close and unprepare it. A new return added between Prepare and the end
  // needs this call as well.
  auto finish = [proc] {
    proc->Close();
    proc->UnPrepare();
  };
  try {
    // Pending changes are stored first, so that the procedure works on what the user sees.
    Post();
    finish();
    proc->SetStoredProcName(a->Name());
    ShowTimedMessage(Format(u"Preparing the \"%s\" database-procedure", {a->Name()}));
    proc->Prepare();
    if (a->CheckFirst && !SimpleCheck(a->Caption() + u"\rAre you Sure?", false)) {
      ShowTimedMessage(u"cancelled ...");
      finish();
      return;
    }
    // The parameters are looked at only after Prepare. They are filled from the current record as
    // far as their names match a column, and the user then confirms or completes them; without a
    // dialog service a procedure with parameters is not run.
    if (proc->Params()->Count() > 0) {
      SetParams(proc->Params());
      TkvDialogService* d = DialogService();
      if (d == nullptr || !d->ShowProcedureParams(proc, a->Caption(), a->Hint())) {
        ShowTimedMessage(u"Procedure cancelled");
        finish();
        return;
      }
    }
    const double t0 = LocalNow();
    proc->ExecProc();
    const double t1 = LocalNow();
    std::u16string report;
    int32_t newID = 0;
    bool moved = false;
    for (int32_t i = 0; i < proc->Params()->Count(); ++i) {
      TParam* p = proc->Params()->Items(i);
      // Three parameter names have a meaning here: Result and UserMessage are collected for the
      // closing message, and a NewID that is not NULL becomes the record to open.
      if (p->Name() == u"Result" || p->Name() == u"UserMessage")
        report += Upper(p->Name()) + u"\r" + p->Value().AsString() + u"\r";
      else if (p->Name() == u"NewID" && !p->IsNull()) {
        newID = p->Value().AsInteger();
        moved = true;
      }
    }
    // The record is opened before the message appears, so the user reads the report with the new
    // record already behind it.
    if (moved) SetID(newID);
    ShowMessage(Format(u"Procedure \"%s\" Completed: %s.\r%s",
                       {a->Caption(), SQLDurationIntervalMessage(t0, t1, false), report}));
    finish();
  } catch (const std::exception& e) {
    ShowMessage(Format(u"Unable to execute procedure \"%s\"\r", {a->Name()}) + ZQBFromUtf8(e.what()));
    finish();
  }
}

void TkvBusinessObject::ExecuteExportData(TObject* /*Sender*/) {
  if (ExportRunner()) ExportRunner()(TableName);
}
namespace {
TkvForecastsOpener& ForecastsOpener() {
  static TkvForecastsOpener opener;
  return opener;
}
}  // namespace

void SetForecastsOpener(TkvForecastsOpener aOpener) { ForecastsOpener() = std::move(aOpener); }

void TkvBusinessObject::ExecuteNewForecastsForRecord(TObject* /*Sender*/) {
  // Without a stored record there is nothing to link to: GetID gives -1 when no dataset exists,
  // and that must not reach the opener, where 0 means the whole table.
  if (ForecastsOpener() && GetID() > 0) ForecastsOpener()(this, GetID());
}
void TkvBusinessObject::ExecuteNewForecastsForTable(TObject* /*Sender*/) {
  if (ForecastsOpener()) ForecastsOpener()(this, 0);
}

// ---- Record editing --------------------------------------------------------------------------

void TkvBusinessObject::Insert() {
  if (!LevelOK(u"insert")) return;
  try {
    // The dataset must be open before a row can be added, and ID 1 is loaded for that. The second
    // call does the same for a window whose look-up lists are not loaded yet. An error in this
    // preparation is passed over, and Insert below then shows whether the dataset can be used.
    if (!Active() || GetID() == 0) SetID(1);
    if (TkvHolderWindow* w = HolderForm(); w != nullptr && !w->LUsLoaded) SetID(1);
  } catch (const std::exception&) {
  }
  Dataset()->Insert();
  Show();
  if (FHolderForm != nullptr) FHolderForm->SetDataButtons(true);
}

void TkvBusinessObject::InsertUnparent(TObject* /*Sender*/) {
  // Only an existing window is taken out of its parent; SetParent would otherwise make one just
  // for this.
  if (FHolderForm != nullptr) SetParent(nullptr);
  Insert();
}

bool TkvBusinessObject::PostOnce() {
  // Answers false when there was nothing to store. Post tests for that beforehand and handles
  // duplicate keys, so it is the one to call from outside.
  TkvLiveQuery* d = FDataset;
  if (d == nullptr) return false;
  if (d->State() == dsEdit) {
    d->Post();
  } else if (d->State() == dsInsert) {
    TField* idField = d->FindField(u"ID");
    int32_t newID = idField == nullptr || idField->IsNull() ? -1 : idField->AsInteger();
    // A generated ID: the row's after posting when the dataset stands on
    // the new row (newer than every row before), else the table's newest.
    // A dataset of the record shown before comes back on that record.
    const int32_t newestBefore = newID <= 0 && idField != nullptr ? DBObject()->MaxID(TableName) : 0;
    d->Post();
    if (newID <= 0 && idField != nullptr) {
      TField* after = d->FindField(u"ID");
      const int32_t read = after != nullptr && !after->IsNull() ? after->AsInteger() : 0;
      // For example the newest ID was 40 and the dataset comes back on record 12, shown before the
      // insert: 12 is not above 40, so the table's newest, say 41, is taken. Had the dataset come
      // back on 41 itself, that number would have been used directly.
      newID = read > newestBefore ? read : DBObject()->MaxID(TableName);
    }
    // Loads the stored row under its final ID and shows it, so the values the database filled in
    // become visible.
    SetID(newID);
  } else {
    return false;
  }
  const std::u16string name = FullName();
  RecentList->Add(name, GetID(), true);
  BusinessObjects()->AddToRecentList(GetID(), name, TableName, ImageIndex);
  return true;
}

void TkvBusinessObject::Post() {
  // The children's pending rows are stored first, and this happens even when this object itself
  // has nothing to store.
  for (int32_t i = 0; i < ChildBOList.Count(); ++i) ChildBOList.Objects(i)->Post();
  if (!Editing(FDataset)) return;
  TField* idField = FDataset->FindField(u"ID");
  const int32_t id = idField == nullptr || idField->IsNull() ? -1 : idField->AsInteger();
  try {
    PostOnce();
  } catch (const Exception& e) {
    // A new record whose ID is taken: stored again under a fresh one.
    const std::u16string& m = e.Message();
    // The first test looks for this record's own ID in the message. The second takes any duplicate
    // key, but only while inserting and only if a row with this ID really exists; a clash in
    // another unique column therefore goes on to the caller, since a new ID would not cure it.
    const bool collision =
        m.find(Format(u"Duplicate key %d found", {id})) != std::u16string::npos ||
        (m.find(u"Duplicate key") != std::u16string::npos && FDataset->State() == dsInsert && id > 0 &&
         RecordExists(id));
    if (!collision || !Editing(FDataset) || idField == nullptr) throw;
    DBObject()->LogEditHistory(TableName, u"DUP-KEY", -1, id);
    const int32_t fresh = DBObject()->UID();
    idField->SetValue(Variant(fresh));
    // One retry only: an error here leaves the method.
    PostOnce();
  }
}

void TkvBusinessObject::Cancel() {
  // Does not make a dataset, and a closed one has nothing to give up.
  if (FDataset != nullptr && FDataset->Active()) FDataset->Cancel();
}

void TkvBusinessObject::Close() {
  if (FDataset != nullptr && DBConnected) {
    if (Editing(FDataset)) {
      try {
        // Posts straight on the dataset and not through PostOnce, which would load and show the
        // record again and enter it in the recent lists while it is being closed.
        FDataset->Post();
      } catch (const std::exception&) {
        // The exception leaves before the dataset and the window are closed, so the user still has
        // the entry in front of him and can correct it.
        throw Exception(u"Unable to close, cannot \"post\" data to the database. Please correct data entry and retry.");
      }
    }
    FDataset->CloseUnprepare();
  }
  if (FHolderForm != nullptr) FHolderForm->Close();
}

bool TkvBusinessObject::Delete() {
  TkvLiveQuery* d = Dataset();
  // The quotes around the name make it match the whole column only, not one called "Completed". A
  // record marked complete is refused before the level is tested or the user is asked.
  if (FieldsList().find(u"\"Complete\"") != std::u16string::npos) {
    TField* f = FindField(u"Complete");
    if (f != nullptr && !f->IsNull() && f->AsBoolean()) {
      ShowMessage(u"Record is marked \"Complete\" cannot delete.");
      return false;
    }
  }
  if (!LevelOK(u"delete")) return false;
  if (!SimpleCheck(Format(u"Delete %s Record, are you sure?", {TableName}), false)) {
    ShowTimedMessage(u"cancelled");
    return false;
  }
  // Noted before the delete, as the dataset stands on another row or on none afterwards, and both
  // recent lists need the ID.
  const int32_t id = GetID();
  try {
    d->Delete();
  } catch (const EZQBError& e) {
    // Rows of other tables refer to the record: it stays, and the message
    // names those tables.
    if (e.ErrorCode() != kForeignKeyViolation) throw;
    std::u16string tables;
    for (const TRow& r : ReadRows(Format(u" SELECT DISTINCT TableName FROM Information.Constraints WHERE \"Type\" = "
                                         u"'Foreign Key' AND TargetTable = '%s' AND NOT TableName = '%s' ",
                                         {Lit(TableName), Lit(TableName)})))
      if (!r.empty()) tables += (tables.empty() ? u"" : u", ") + r[0];
    // A refused delete may leave the dataset in another state than browsing; it is brought back so
    // the record can still be used.
    if (d->State() != dsBrowse) d->Cancel();
    ShowMessage(Format(u"The %s record cannot be deleted: rows of %s refer to it.\rDelete those rows first.",
                       {TableName, tables.empty() ? std::u16string(u"other tables") : tables}));
    return false;
  }
  RecentList->MarkDeleted(id);
  BusinessObjects()->RecentlyOpenedRecordsList()->Delete(id);
  return true;
}

void TkvBusinessObject::DuplicateRecord(TObject* /*Sender*/) {
  TkvQuery* q = DBExecQ();
  const int32_t current = GetID();
  int32_t newID = -1;
  q->CloseUnprepare();
  try {
    q->SQL()->SetText(DBObject()->GenerateInsertSQLFromTableName(TableName, true));
    q->Prepare();
    // The copy's ID: a fresh one from the database's generator, or, for an
    // identity column (no ID parameter), the one the insert made.
    TParam* idParam = q->Params()->FindParam(u"ID");
    if (idParam != nullptr) {
      newID = DBObject()->UID();
      idParam->SetValue(Variant(newID));
    }
    // Every parameter from the record: the ID is set already (or has no
    // parameter), so the first one is a column to copy.
    DBObject()->SetQueryParams(q, Dataset(), true);
    q->ExecSQL();
    q->CloseUnprepare();
    // For an identity column the new ID is known only after the insert and is read as the table's
    // highest.
    if (idParam == nullptr) newID = DBObject()->MaxID(TableName);
  } catch (...) {
    q->CloseUnprepare();
    throw;
  }
  q->CloseUnprepare();
  if (ChildBOList.Count() > 0) {
    ShowTimedMessage(u"Done: Record Duplicated ... checking for \"child\" records");
    // The copy itself is stored by now, so a failure among its children is reported and the method
    // still goes on to open the copy.
    try {
      DuplicateChildRecords(TableName, current, newID);
    } catch (const std::exception& e) {
      ShowMessage(u"Attempt to duplicate child records failed for some reason.\rERROR: \r" + ZQBFromUtf8(e.what()));
    }
  }
  // The pause leaves time for the message before the window changes. SetID notes the original as
  // PriorID, which the master's version needs for its extensions.
  if (newID != current && newID > 0) {
    ShowTimedMessage(u"Opening duplicate record ... ");
    PauseProcessingMessages(DuplicatePauseMs);
    SetID(newID);
  }
}

void TkvBusinessObject::DuplicateChildRecords(const std::u16string& aTableName, int32_t aIDToUse, int32_t aNewID) {
  // The child tables are found by their foreign keys to this table whose description contains
  // "Parent"; the doubled percent signs become single ones in Format. The list is read completely
  // first, since the shared query is needed for the inserts below.
  const std::vector<TRow> children =
      ReadRows(Format(u" SELECT TableName, EnforcingIndex  FROM Information.Constraints  WHERE TargetTable = '%s'  AND "
                      u"Description LIKE '%%Parent%%' ",
                      {Lit(aTableName)}));
  if (children.empty()) return;
  std::u16string summary;
  TkvQuery* q = DBExecQ();
  for (const TRow& child : children) {
    const std::u16string& table = child[0];
    const std::u16string& column = child[1];
    // The child rows stay open while the shared query writes the copies, so they need a query of
    // their own.
    auto rows = std::make_unique<TkvSensitiveQuery>(nullptr);
    try {
      rows->SQL()->SetText(Format(u" SELECT * FROM %s WHERE %s = %d ", {Ident(table), Ident(column), aIDToUse}));
      rows->Open();
      int32_t count = 0;
      // A first pass counts the rows for the question. The user decides for each table separately,
      // and a table without rows brings no question.
      for (rows->First(); !rows->Eof(); rows->Next()) ++count;
      if (count > 0 &&
          SimpleCheck(Format(u"Duplicate %d \"Child\" records in the \"%s\" table for the new record?", {count, table}),
                      false)) {
        for (rows->First(); !rows->Eof(); rows->Next()) {
          q->CloseUnprepare();
          q->SQL()->SetText(DBObject()->GenerateInsertSQLFromTableName(table, false));
          q->Prepare();
          // The column that points to the parent gets the new record's ID before the remaining
          // parameters are filled from the old row; otherwise the copy would belong to the
          // original. Only one level is copied: the children of these rows are not looked up.
          q->ParamByName(column)->SetValue(Variant(aNewID));
          DBObject()->SetQueryParams(q, rows.get(), true);
          q->ExecSQL();
          q->CloseUnprepare();
          q->SQL()->SetText(u"");
        }
        summary += Format(u"%d records added to \"%s\", \r", {count, table});
      }
    } catch (...) {
      rows->CloseUnprepare();
      q->CloseUnprepare();
      throw;
    }
    rows->CloseUnprepare();
  }
  q->CloseUnprepare();
  ShowTimedMessage(u"Completed child-data creation ... \r" + summary);
}

// ---- TkvMasterBO -----------------------------------------------------------------------------

void TkvMasterBO::AddExtensionBO(TkvExtensionBO* aBO) {
  ExtensionBOList.AddBO(aBO);
  // Asking for HolderForm makes the master's window if there is none. The extension is given that
  // same window, so it does not make one of its own.
  aBO->SetHolderForm(HolderForm());
}

TkvExtensionBO* TkvMasterBO::GetExtensionBO(int32_t Index) const {
  // The cast is unchecked; it holds because AddExtensionBO accepts nothing but TkvExtensionBO. Add
  // extensions only through that method.
  return static_cast<TkvExtensionBO*>(ExtensionBOList.Objects(Index));
}

std::u16string TkvMasterBO::TableNames() {
  // Put together once, so the extensions should have joined before the first call. CreateBOsFromDB
  // creates them right after the masters.
  if (FTableNames.empty()) {
    FTableNames = TableName;
    for (int32_t i = 0; i < ExtensionBOList.Count(); ++i) FTableNames += u", " + ExtensionBOList.Names(i);
  }
  return FTableNames;
}

std::u16string TkvMasterBO::GetTableNamesSQLStr() {
  const std::u16string own = u"'" + Lit(TableName) + u"'";
  std::u16string s = TkvBusinessObject::GetTableNamesSQLStr();
  // A text that still equals the master's own quoted name has not been extended yet. The longer
  // one, 'Orders', 'OrderNotes' for example, is stored back in the base class, so the loop runs
  // once as soon as there are extensions.
  if (s == own && ExtensionBOList.Count() > 0) {
    for (int32_t i = 0; i < ExtensionBOList.Count(); ++i) s += u", '" + Lit(ExtensionBOList.Names(i)) + u"'";
    SetTableNamesSQLStr(s);
  }
  return s;
}

std::u16string TkvMasterBO::TableNamesCommaString() {
  std::u16string s = TkvBusinessObject::TableNamesCommaString();
  if (ExtensionBOList.Count() > 0) {
    s += u", ";
    for (int32_t i = 0; i < ExtensionBOList.Count(); ++i) s += (i ? u", " : u"") + ExtensionBOList.Names(i);
  }
  return s;
}

std::u16string TkvMasterBO::ListContents() {
  return u"MASTER BusinessObject\r\n" + TableNames() + u"\r\n" + TkvBusinessObject::ListContents();
}

TField* TkvMasterBO::FieldByName(const std::u16string& aName) {
  auto find = [&aName](TDataSet* d) -> TField* {
    if (d == nullptr || !d->Active()) return nullptr;
    for (int32_t i = 0; i < d->FieldCount(); ++i)
      if (d->Fields(i)->FieldName() == aName) return d->Fields(i);
    return nullptr;
  };
  // The master's columns come first, so a name both tables have, such as ID, gives the master's
  // field. Unlike the base class this answers nullptr instead of handing the search to the
  // dataset, so callers must test the result.
  if (TField* f = find(Dataset())) return f;
  for (int32_t i = 0; i < ExtensionBOList.Count(); ++i)
    if (TField* f = find(ExtensionBOList.Objects(i)->Dataset())) return f;
  return nullptr;
}

void TkvMasterBO::SetID(int32_t Value) {
  for (int32_t i = 0; i < ExtensionBOList.Count(); ++i) {
    try {
      // Moves the extension's dataset directly: the extension's own SetID hands the call back to
      // its master and would go round in circles. The extensions move before the base class shows
      // the window, so their rows are there by then. One that fails does not stop the master.
      ExtensionBOList.Objects(i)->Dataset()->SetID(Value);
    } catch (const std::exception&) {
    }
  }
  TkvBusinessObject::SetID(Value);
}

void TkvMasterBO::SetHolderForm(TkvHolderWindow* Value) {
  TkvBusinessObject::SetHolderForm(Value);
  // The extensions live in the master's window, so a change of window has to reach them too.
  for (int32_t i = 0; i < ExtensionBOList.Count(); ++i) ExtensionBOList.Objects(i)->SetHolderForm(Value);
}

void TkvMasterBO::SetDataSetupComplete(bool Value) {
  TkvBusinessObject::SetDataSetupComplete(Value);
  for (int32_t i = 0; i < ExtensionBOList.Count(); ++i) ExtensionBOList.Objects(i)->SetDataSetupComplete(Value);
}

void TkvMasterBO::StartEditing() {
  // Once the master is being edited the call does nothing more, so repeated calls from input
  // fields cost little.
  if (Editing(ExistingDataset())) return;
  TkvBusinessObject::StartEditing();
  for (int32_t i = 0; i < ExtensionBOList.Count(); ++i) {
    TkvBusinessObject* e = ExtensionBOList.Objects(i);
    // An extension without a row for this record is left out, and one already in editing is not
    // started again. The base class's method is named on purpose, so no override of the extension
    // is called.
    if (e->DataPresent() && !Editing(e->ExistingDataset())) e->TkvBusinessObject::StartEditing();
  }
}

void TkvMasterBO::Post() {
  for (int32_t i = 0; i < ExtensionBOList.Count(); ++i) {
    TkvBusinessObject* e = ExtensionBOList.Objects(i);
    // The extensions go before the master: after an insert the master's PostOnce calls SetID,
    // which moves the extension datasets to the new record, and their pending changes must be
    // stored by then.
    if (e->Active() && e->DataPresent() && Editing(e->ExistingDataset())) e->Post();
  }
  TkvBusinessObject::Post();
}

void TkvMasterBO::Cancel() {
  for (int32_t i = 0; i < ExtensionBOList.Count(); ++i)
    if (ExtensionBOList.Objects(i)->DataPresent()) ExtensionBOList.Objects(i)->Cancel();
  TkvBusinessObject::Cancel();
}

void TkvMasterBO::Refresh() {
  for (int32_t i = 0; i < ExtensionBOList.Count(); ++i)
    if (ExtensionBOList.Objects(i)->DataPresent()) ExtensionBOList.Objects(i)->Refresh();
  TkvBusinessObject::Refresh();
}

void TkvMasterBO::Insert() {
  TkvBusinessObject::Insert();
  // The window's items are loaded once more after the insert, if there is a window; none is made
  // for it.
  if (TkvHolderWindow* w = ExistingHolderForm()) w->LoadItems();
}

bool TkvMasterBO::Delete() {
  // Every question first; nothing is deleted after a refusal, and the
  // confirmed rows go in one transaction.
  std::vector<TkvBusinessObject*> confirmed;
  for (int32_t i = 0; i < ExtensionBOList.Count(); ++i) {
    TkvBusinessObject* e = ExtensionBOList.Objects(i);
    if (!e->DataPresent()) continue;
    if (!SimpleCheck(Format(u"Delete linked-record from table: %s ", {e->TableName}), false)) {
      ShowTimedMessage(u"Cancelled");
      return false;
    }
    confirmed.push_back(e);
  }
  TZQBDatabase* db = DBObject()->Database();
  // A transaction somebody else has begun is left to him: this method then neither commits nor
  // rolls back, and an error goes up for him to handle.
  const bool own = db != nullptr && !db->InTransaction();
  if (own) db->StartTransaction(TZQBStringsArray{}, -1);
  try {
    // The extension rows go first, because their ID refers to the master's row and would keep it
    // from being deleted.
    for (TkvBusinessObject* e : confirmed) e->Dataset()->Delete();
    // The base class asks its own question and may refuse, for instance when rows of other tables
    // refer to the record. The extension rows deleted a moment ago then come back through the
    // rollback.
    const bool done = TkvBusinessObject::Delete();
    if (own) {
      if (done)
        db->Commit(true);
      else
        db->Rollback();
    }
    if (!done) {
      // After the rollback the extension datasets no longer match the tables, so they are read
      // again.
      for (TkvBusinessObject* e : confirmed) e->Refresh();
      ShowTimedMessage(u"Cancelled");
    }
    return done;
  } catch (...) {
    if (own && db->InTransaction()) db->Rollback();
    throw;
  }
}

void TkvMasterBO::DuplicateRecord(TObject* Sender) {
  // When this returns the copy is open: GetID is the new record and PriorID the original. The
  // whole loop below relies on the two.
  TkvBusinessObject::DuplicateRecord(Sender);
  auto source = std::make_unique<TkvSensitiveQuery>(nullptr);
  TkvQuery* q = DBExecQ();
  try {
    for (int32_t i = 0; i < ExtensionBOList.Count(); ++i) {
      const std::u16string& table = ExtensionBOList.Names(i);
      source->CloseUnprepare();
      // The extension's row is read from the table by the original's ID, since the extension's own
      // dataset has already moved to the copy.
      source->SQL()->SetText(Format(u" SELECT * FROM %s WHERE ID = %d ", {Ident(table), PriorID}));
      source->Open();
      q->CloseUnprepare();
      q->SQL()->SetText(DBObject()->GenerateInsertSQLFromTableName(table, true));
      q->Prepare();
      // The extension row must carry the ID of the copied master, as the two tables are joined by
      // ID.
      q->ParamByName(u"ID")->SetValue(Variant(GetID()));
      DBObject()->SetQueryParams(q, source.get(), true);
      q->ExecSQL();
      q->CloseUnprepare();
      Refresh();
      DuplicateChildRecords(table, PriorID, GetID());
    }
  } catch (...) {
    source->CloseUnprepare();
    q->CloseUnprepare();
    // Some extension rows may exist already, so the record is loaded again before the error goes
    // on. The same call at the end shows the finished copy.
    TkvMasterBO::SetID(GetID());
    throw;
  }
  source->CloseUnprepare();
  TkvMasterBO::SetID(GetID());
}

bool TkvMasterBO::InsertDetailRecord(int32_t aDetailPosition, int32_t aID) {
  try {
    TkvBusinessObject* e = ExtensionBOList.Objects(aDetailPosition);
    // The detail row gets the master's ID, which has to be in the table first; a master still
    // being inserted is not there yet.
    if (State() == dsInsert) {
      ShowMessage(Format(u"Please Post master record in %s table before adding record to %s.", {TableName, e->TableName}));
      return false;
    }
    const std::u16string outcome = RunSQLFmt(u"INSERT INTO %s (ID) VALUES (%d) ", {Ident(e->TableName), aID});
    // RunSQLFmt reports by text, so success is recognised by its wording. Anything else is shown
    // to the user, and the method still goes on to load the record.
    if (Upper(outcome).find(u"SQL EXECUTED OK") == std::u16string::npos) ShowMessage(outcome);
    // Moves the master and with it the extensions, so the new row is loaded; afterwards only this
    // extension is put into editing.
    SetID(aID);
    e->TkvBusinessObject::StartEditing();
    return true;
  } catch (const std::exception& ex) {
    ShowMessage(u"Error raised during addition of Detail record.\r\n" + ZQBFromUtf8(ex.what()));
    return false;
  }
}

int32_t TkvMasterBO::ActionsCount(TkvActionTarget aTarget, TkvActionType aType) {
  int32_t n = TkvBusinessObject::ActionsCount(aTarget, aType);
  // Each extension's actions count as the master's, so a menu for the master knows whether it
  // needs a section at all.
  for (int32_t i = 0; i < ExtensionBOList.Count(); ++i) n += ExtensionBOList.Objects(i)->ActionsCount(aTarget, aType);
  return n;
}

int32_t TkvMasterBO::ActionsCountAll() {
  int32_t n = TkvBusinessObject::ActionsCountAll();
  for (int32_t i = 0; i < ExtensionBOList.Count(); ++i) n += ExtensionBOList.Objects(i)->ActionsCountAll();
  return n;
}

bool TkvMasterBO::ActionsPresent(TkvActionTarget aTarget, TkvActionType aType) {
  if (TkvBusinessObject::ActionsPresent(aTarget, aType)) return true;
  for (int32_t i = 0; i < ExtensionBOList.Count(); ++i)
    if (ExtensionBOList.Objects(i)->ActionsCount(aTarget, aType) >= 1) return true;
  return false;
}

namespace {
// The record headings of masters and extensions.
std::u16string RecordHeading(const std::u16string& aTableName, TkvActionType aType) {
  // In contrast to the base class's headings these include the two for children, which only make
  // sense for a record. A type without a word gives "", which means no heading.
  const char16_t* word = aType == atNewChild    ? u" NEW CHILD"
                         : aType == atChildGrid ? u" CHILDREN"
                         : aType == atAction    ? u" ACTIONS"
                         : aType == atSearch    ? u" SEARCHES"
                         : aType == atReport    ? u" REPORTS"
                         : aType == atDashboard ? u" DASHBOARDS"
                                                : nullptr;
  if (word == nullptr) return u"";
  return Upper(FrameworkFunctions()->AddSpacesToMultiCapWords(aTableName)) + u" " + word;
}
}  // namespace

std::u16string TkvMasterBO::DisabledMenuItemCaption(TkvActionType aType, TkvActionTarget aTarget) {
  if (aTarget == atRecord) return RecordHeading(TableName, aType);
  return TkvBusinessObject::DisabledMenuItemCaption(aType, aTarget);
}

// ---- TkvExtensionBO --------------------------------------------------------------------------

TkvExtensionBO::TkvExtensionBO(const std::u16string& aTableName, TDataSet* aDefinitionQuery)
    : TkvBusinessObject(aTableName, aDefinitionQuery) {
  // The master is read from the database: the foreign key named ID on the extension's table points
  // to it. The master object must exist at this moment, so masters have to be created before
  // extensions.
  SetMasterTableName(FirstValue(Format(u" SELECT TargetTable FROM Information.Constraints  WHERE TableName = '%s' and "
                                       u"Name = 'ID' ",
                                       {Lit(aTableName)})));
}

void TkvExtensionBO::SetMasterTableName(const std::u16string& Value) {
  // Also covers a table without such a key: the value is "" then, equal to the initial one, and
  // neither a link nor a message follows.
  if (Value == FMasterTableName) return;
  FMasterTableName = Value;
  try {
    if (auto* master = dynamic_cast<TkvMasterBO*>(BusinessObjectByName(Value, false)))
      master->AddExtensionBO(this);
    else
      ShowMessage(Format(u"\"%s\" is not set-up as a \"Master\" BusinessObject in the business objects table. \r\nLink "
                         u"\"Extension\" BusinessObject %s to \"Master\" BusinessObject %s will not occur until this is "
                         u"changed. \r\nPlease change \"BusinessObjectType\" of \"%s\" to \"M\" in the BusinessObjects "
                         u"table.",
                         {Value, TableName, Value, Value}));
  } catch (const std::exception&) {
    ShowMessage(Format(u"Attempt to link detail BusinessObject %s to master BusinessObject %s failed. "
                       u"\r\nBusinessObject Objects System table is not correctly updated.",
                       {TableName, Value}));
  }
}

void TkvExtensionBO::SetID(int32_t Value) {
  // An extension has no record of its own to move to. The master moves, and it takes the
  // extension's dataset along.
  if (TkvBusinessObject* master = BusinessObjectByName(FMasterTableName, false)) master->SetID(Value);
}

std::u16string TkvExtensionBO::ListContents() {
  return u"EXTENSION BusinessObject\rMaster: " + FMasterTableName + u"\r" + TkvBusinessObject::ListContents();
}

std::u16string TkvExtensionBO::DisabledMenuItemCaption(TkvActionType aType, TkvActionTarget aTarget) {
  if (aTarget == atRecord) return RecordHeading(TableName, aType);
  return TkvBusinessObject::DisabledMenuItemCaption(aType, aTarget);
}

// ---- TkvChildBO ------------------------------------------------------------------------------

TkvChildBO::TkvChildBO(const std::u16string& aTableName, TDataSet* aDefinitionQuery)
    : TkvBusinessObject(aTableName, aDefinitionQuery) {
  // This text does not pass through Format, so the percent signs stand single here. The parent is
  // the target of a foreign key whose name ends in ID and whose description contains "Parent".
  SetParentTableName(FirstValue(u" SELECT TargetTable  FROM Information.Constraints  WHERE TableName = '" +
                                Lit(aTableName) + u"' AND Name LIKE '%ID' " + u" AND Description LIKE '%Parent%' "));
}

void TkvChildBO::SetParentTableName(const std::u16string& Value) {
  // CreateKind sets the parent a second time after the constructor; the same name ends here, so
  // the child does not join the parent's list twice.
  if (Value == FParentTableName) return;
  TkvBusinessObject* parent = BusinessObjectByName(Value, false);
  // The name is stored only when the link is really made. After a refusal it stays as it was, and
  // a later call with the same name tries again.
  if (parent == nullptr || UserSecurityLevel() < parent->SecurityLevel) return;
  FParentTableName = Value;
  parent->AddChildBO(this);
}

std::u16string TkvChildBO::ListContents() {
  return u"CHILD BusinessObject\r\nParent: " + FParentTableName + u"\r\n" + TkvBusinessObject::ListContents();
}

// ---- TkvBusinessObjectList -------------------------------------------------------------------

namespace {
// Inserted into the NOT Name IN clause of the four kinds created last: these tables already have
// hidden objects, whatever letter their definition row carries.
const char16_t kFrameworkNames[] =
    u"'Status', 'Types', 'Searches', 'Resources',                   'Comments', 'FileNotes', 'EditHistory', 'Links'";
std::u16string TimeText() {
  const double day = LocalNow();
  // The part of the day after the point times 86400 gives seconds, rounded by the 0.5: 0.75
  // becomes 64800, that is 18:00:00. Just before midnight the rounding may reach 86400, which the
  // remainder turns into 00:00:00.
  int64_t secs = int64_t((day - int64_t(day)) * 86400.0 + 0.5) % 86400;
  return Format(u"%.2d:%.2d:%.2d", {int32_t(secs / 3600), int32_t(secs / 60 % 60), int32_t(secs % 60)});
}
}  // namespace

TkvBusinessObjectList::TkvBusinessObjectList()
    : FRecentOwner(std::make_unique<TComponent>(nullptr)), FRecent(std::make_unique<TkvActionList>(nullptr)) {}

TkvBusinessObjectList::~TkvBusinessObjectList() { FreeBOs(); }

TkvBusinessObject* TkvBusinessObjectList::Find(const std::u16string& aTableName) const {
  auto it = FIndex.find(aTableName);
  return it == FIndex.end() ? nullptr : it->second;
}

void TkvBusinessObjectList::Register(TkvBusinessObject* aBO) {
  // A second object of the same name takes the place of the first in both the ordered items and
  // the index, so Find gives the newer one and the position in the list stays.
  auto it = FIndex.find(aBO->TableName);
  if (it != FIndex.end()) {
    for (auto& item : FItems)
      if (item.first == aBO->TableName) item.second = aBO;
  } else {
    FItems.emplace_back(aBO->TableName, aBO);
  }
  FIndex[aBO->TableName] = aBO;
  AddTableName(aBO->TableName);
}

void TkvBusinessObjectList::Unregister(TkvBusinessObject* aBO) {
  FItems.erase(std::remove_if(FItems.begin(), FItems.end(), [aBO](const auto& i) { return i.second == aBO; }),
               FItems.end());
  // Compared by pointer: an object that has been replaced under its name must not remove its
  // successor from the index when it is freed.
  auto it = FIndex.find(aBO->TableName);
  if (it != FIndex.end() && it->second == aBO) FIndex.erase(it);
}

void TkvBusinessObjectList::AddTableName(const std::u16string& aName) {
  // Keeps the names sorted and without repeats, as the binary search requires. Names are only
  // added here; Unregister leaves them.
  auto at = std::lower_bound(TableNamesList.begin(), TableNamesList.end(), aName);
  if (at == TableNamesList.end() || *at != aName) TableNamesList.insert(at, aName);
}

void TkvBusinessObjectList::CreateKind(const std::u16string& aSQL, const char16_t* aTrace, TBusinessObjectType aKind) {
  // A query of its own, because the constructors run SQL on the shared one while these rows are
  // still being walked.
  TkvQuery q(nullptr);
  q.RefreshData(aSQL);
  if (!q.Active()) return;
  for (q.First(); !q.Eof(); q.Next()) {
    const std::u16string name = FStr(&q, u"Name");
    TraceMessageFmt(aTrace, {name, TimeText()});
    // The new objects are not stored here: the constructor registers them with the list, and
    // FreeBOs deletes them in the end.
    switch (aKind) {
      case botHidden: new TkvHiddenBO(name, &q); break;
      case botMaster: new TkvMasterBO(name, &q); break;
      case botExtension: new TkvExtensionBO(name, &q); break;
      case botNormal: new TkvBusinessObject(name, &q); break;
      case botChild: {
        auto* child = new TkvChildBO(name, &q);
        // The constructor has already looked for the parent with a looser condition. This query
        // takes the description "Parent" exactly and also gives the name of the constraint, which
        // AllLinksSQL uses as the child's column.
        const std::vector<TRow> rows = ReadRows(Format(u" SELECT TargetTable, Name  FROM Information.Constraints WHERE "
                                                       u"Description = 'Parent' AND TableName = '%s' ",
                                                       {Lit(name)}));
        if (!rows.empty()) {
          child->SetParentTableName(rows[0][0]);
          child->ConstraintFieldName = rows[0][1];
        }
        break;
      }
    }
  }
  q.CloseUnprepare();
}

void TkvBusinessObjectList::CreateBOsFromDB() {
  PopulateDisplayAndListScripts();
  // The order matters. Comments and the other base tables come first, regardless of the user's
  // level, so that later objects find them for their standard actions. Masters precede extensions,
  // whose constructor looks for its master, and children come last, when their parents exist.
  CreateKind(u" SELECT * FROM BusinessObjects WHERE Name IN ('Comments', 'FileNotes', 'EditHistory', 'Links') ",
             u"Add Base BusinessObject From BO: %s, %s", botHidden);
  CreateKind(Format(u" SELECT * FROM BusinessObjects WHERE (BusObjType = 'H'  OR Name IN ('Status', 'Types', "
                    u"'Searches', 'Resources') )  AND NOT Name IN ('Comments', 'FileNotes', 'EditHistory', 'Links')  "
                    u"AND SecurityLevel <= %d ",
                    {UserSecurityLevel()}),
             u"Add Hidden BusinessObject From BO: %s, %s", botHidden);
  auto kindSQL = [](const char16_t* letter) {
    return Format(u" SELECT * FROM BusinessObjects WHERE BusObjType = '%s'  AND SecurityLevel <= %d  AND NOT Name IN "
                  u"(%s) ",
                  {std::u16string(letter), UserSecurityLevel(), std::u16string(kFrameworkNames)});
  };
  CreateKind(kindSQL(u"M"), u"Add Master BusinessObject From BO: %s, %s", botMaster);
  CreateKind(kindSQL(u"E"), u"Add Extension BusinessObject From BO: %s, %s", botExtension);
  CreateKind(kindSQL(u"N"), u"Add BusinessObject From BO: %s, %s", botNormal);
  CreateKind(kindSQL(u"C"), u"Add Child BusinessObject From BO: %s, %s", botChild);
  // Only now, with every object in place, can resources, searches and child grids be given to the
  // objects they name.
  LoadSettings();
  BOsAdded = true;
}

void TkvBusinessObjectList::CreateNormalBO(const std::u16string& aName) {
  TkvQuery q(nullptr);
  q.RefreshData(Format(u" SELECT * FROM BusinessObjects WHERE Name = '%s' ", {Lit(aName)}));
  TraceMessageFmt(u"Add BusinessObject From BO: %s, %s", {aName, TimeText()});
  // A name without a definition row makes no object, and the caller gets no sign of it.
  if (q.Active() && !q.IsEmpty()) new TkvBusinessObject(aName, &q);
  q.CloseUnprepare();
}

void TkvBusinessObjectList::LoadSettings() {
  // Walks a copy, so that an object added or removed by one of these calls cannot upset the loop.
  const std::vector<std::pair<std::u16string, TkvBusinessObject*>> items = FItems;
  for (const auto& item : items) item.second->LoadSettings();
  TraceMessageFmt(u"BusObj-List Load Resources: %s", {TimeText()});
  // The steps follow the creation of the objects and are traced one by one with the time, so a
  // slow start can be followed in the trace. Within an object's list the actions stand in the
  // order of these calls.
  PopulateResources();
  TraceMessageFmt(u"BusObj-List Load Searches: %s", {TimeText()});
  PopulateSearches();
  TraceMessageFmt(u"BusObj-List Load ChildGrids: %s", {TimeText()});
  PopulateChildGrids();
  TraceMessageFmt(u"BusObj-List Load Procedure Actions: %s", {TimeText()});
  PopulateProcedureActions();
  TraceMessageFmt(u"BusObj-List Load Recent Lists: %s", {TimeText()});
  PopulateRecentLists();
  TraceMessageFmt(u"BusObj-List Table Descriptions: %s", {TimeText()});
  PopulateTableProperties();
  TraceMessageFmt(u"Out of BusObj-List LoadSettings: %s", {TimeText()});
}

void TkvBusinessObjectList::PopulateResources() {
  TkvResourcesQ* rq = ResourcesQuery();
  // From the second run on the resource rows are read anew and the reports, dashboards and work
  // surfaces added earlier are removed, so they do not appear twice. The first run finds nothing
  // to remove.
  if (DashboardsLoaded) {
    rq->RefreshRows();
    rq->ClearList();
    for (const auto& [name, bo] : FItems) {
      bo->ActionsList->ClearByTargetType(atRecord, atReport);
      bo->ActionsList->ClearByTargetType(atEntity, atReport);
      bo->ActionsList->ClearByTargetType(atRecord, atDashboard);
      bo->ActionsList->ClearByTargetType(atEntity, atDashboard);
      bo->ActionsList->ClearByTargetType(atRecord, atWorkSurface);
    }
  }
  DashboardsLoaded = true;
  TraceMessageFmt(u"INTO BusinessObjectList PopulateResources: %s", {TimeText()});
  // The rows first (the message boxes may let other code move the query).
  std::vector<TkvResource*> taken;
  std::u16string last;
  bool any = false;
  if (rq->Active())
    for (rq->First(); !rq->Eof(); rq->Next()) {
      TkvResource* r = rq->Resource();
      // Only resources that belong to a table and are aimed at it or at its records become
      // actions; custom resources are left out.
      if (r->LinkTable.empty() || r->Component == u"Custom Resource") continue;
      if (r->ActionTarget != atEntity && r->ActionTarget != atRecord) continue;
      // Drops a row with the same name as the last one taken. Only that neighbour is compared, so
      // equal names have to follow one another in the query to be recognised. any keeps a first
      // resource with an empty name from being dropped.
      if (any && r->ResName == last) continue;
      any = true;
      last = r->ResName;
      taken.push_back(rq->ResAtCurrentRow());
    }
  for (TkvResource* r : taken) {
    TkvBusinessObject* bo = Find(r->LinkTable);
    if (bo == nullptr) {
      ShowMessage(Format(u"No BusinessObject named \"%s\" in the system.", {r->LinkTable}));
      continue;
    }
    // The result is not needed: nullptr only means that the user's level is too low for this
    // resource.
    bo->ActionsList->AddResource(r);
  }
  TraceMessageFmt(u"EXIT from BusinessObjectsList PopulateResources: %s", {TimeText()});
}

void TkvBusinessObjectList::PopulateSearches() {
  TraceMessageFmt(u"INTO BusinessObjectsList PopulateSearches: %s", {TimeText()});
  const std::vector<TRow> rows = ReadRows(
      u" SELECT \r    ID, \r    LinkTable, \r    \"Name\" \r    + COALESCE(CAST(': ' + Description AS VARCHAR(25)), "
      u"'') as \"Name\", \r    SQLStr, \r    ObjectProperties \r FROM Searches  \r ORDER BY LinkTable, Name ");
  std::u16string previous;
  bool first = true;
  for (const TRow& r : rows) {
    const std::u16string& linkTable = r[1];
    TkvBusinessObject* bo = Find(linkTable);
    // The rows are ordered by table, so a change of LinkTable marks a new group, and that table's
    // old searches are removed just once, before its first new one is added. first is needed for a
    // group whose LinkTable is empty, which would look unchanged.
    if (first || linkTable != previous) {
      if (bo != nullptr) bo->ActionsList->ClearByTargetType(atEntity, atSearch);
      first = false;
      previous = linkTable;
    }
    if (bo == nullptr) {
      TraceMessageFmt(u"Attempt to load Searches: for %s FAILED. %s", {linkTable, TimeText()});
      continue;
    }
    TkvAction* a = bo->AddAction(r[2], [bo](TObject* S) { bo->ExecuteSearches(S); }, atSearch, atEntity, 0, -1);
    a->LinkTable = linkTable;
    a->ResourceID = ToInt(r[0], 0);
    a->SQLStr = r[3];
    a->ObjectProperties = r[4];
  }
  TraceMessageFmt(u"EXIT FROM BusinessObjectsList PopulateSearches: %s", {TimeText()});
}

void TkvBusinessObjectList::PopulateChildGrids() {
  const std::vector<TRow> rows = ReadRows(
      u" SELECT \r   TargetTable, \r   TableName, \r   Name, \r   COALESCE(BO.Icon, -1) as Icon \r FROM "
      u"Information.Constraints I \r LEFT JOIN BusinessObjects BO ON BO.Name = I.TableName \r WHERE \"Type\" = "
      u"'Foreign Key' \r AND NOT Name IN ('ID', 'AuthorID', 'LinkTable') \r AND Description IN ('Default', 'Parent') "
      u"\r AND NOT TableName = TargetTable \r ORDER BY TableName ");
  for (const TRow& r : rows) {
    TkvBusinessObject* target = Find(r[0]);
    if (target == nullptr) continue;
    // Each foreign key gives the target table two actions: an Orders column CustomersID that
    // refers to Customers adds a grid of the orders and a new-order item to Customers. Keys named
    // ID are left out by the query, since those tie an extension to its master.
    target->AddChildGridItem(r[1], r[2]);
    target->AddNewItemAction(r[1], ToInt(r[3], -1), false, {});
  }
}

void TkvBusinessObjectList::PopulateProcedureActions() {
  const std::vector<TRow> rows =
      ReadRows(u" SELECT Name, Description  FROM Information.Procedures  WHERE (Description LIKE '%Type=Record%'  OR "
               u"Description LIKE '%Type=Entity%')  ORDER BY Name ");
  for (const TRow& r : rows) {
    // New for every procedure, so that no property of the one before is carried over.
    TkvDBProperties props;
    props.EncodeProcedure(r[0], r[1], u"");
    auto text = [&props](const char16_t* key) {
      return props.PropertyExists(key) ? props.PropertyByName(key)->AsString() : std::u16string();
    };
    auto integer = [&props](const char16_t* key, int32_t def) {
      return props.PropertyExists(key) && !props.PropertyByName(key)->IsNull() ? props.PropertyByName(key)->AsInteger()
                                                                               : def;
    };
    const std::u16string linkTable = text(u"LinkTable");
    TkvBusinessObject* bo = linkTable.empty() ? nullptr : Find(linkTable);
    if (bo == nullptr) continue;
    const std::u16string type = text(u"Type");
    // The query finds the type by a piece of text, so a description with a longer word after
    // "Type=Record" gets this far too; its action then has no known target.
    const TkvActionTarget target = type == u"Record" ? atRecord : type == u"Entity" ? atEntity : atUnknown;
    std::u16string title = text(u"Title");
    if (title.empty()) title = r[0];
    TkvAction* a = bo->AddAction(title, [bo](TObject* S) { bo->ExecuteProcedure(S); }, atAction, target,
                                 integer(u"SecurityLevel", 0), -1);
    // The name matters beyond display: ExecuteProcedure runs the stored procedure called by the
    // action's Name.
    a->SetName(r[0]);
    a->ImageIndex = integer(u"ImageIndex", -1);
    // A description that says nothing about it gets the question "Are you Sure?"; running without
    // it must be asked for.
    a->CheckFirst = props.PropertyExists(u"CheckFirst") ? props.PropertyByName(u"CheckFirst")->AsBoolean() : true;
    a->SetHint(text(u"UserMessage"));
    a->Description = r[1];
  }
}

void TkvBusinessObjectList::PopulateRecentLists() {
  const std::vector<TRow> rows = ReadRows(Format(
      u" SELECT \r   ID, \r   SectionName as TableName, \r   Value as RecentList\r FROM "
      u"SystemDB.ConfigurationSettings \r WHERE ElementName = 'EntityRecentList' \r AND StaffID = %d \r AND "
      u"SectionName IN (SELECT Name FROM BusinessObjects) \r ORDER BY SectionName ",
      {DBObject()->AuthorID()}));
  TraceMessageFmt(u"Loading list of recently viewed records, total of %d BOs", {int32_t(rows.size())});
  for (const TRow& r : rows) {
    TkvBusinessObject* bo = Find(r[1]);
    if (bo == nullptr) continue;
    try {
      bo->RecentList->SetIniText(r[2]);
      bo->RecentList->LoadSettings();
    } catch (const std::exception&) {
      // A stored list that cannot be loaded is deleted, so the error does not come back at the
      // next start. Only that user's entry for this table is lost.
      RunSQLFmt(u" DELETE FROM SystemDB.ConfigurationSettings WHERE ID = %d ", {ToInt(r[0], -1)});
      TraceMessageFmt(u"Attempt to load RecentList for %s generated an error", {r[1]});
    }
  }
}

void TkvBusinessObjectList::PopulateTableProperties() {
  const std::vector<TRow> rows =
      ReadRows(u"SELECT Name, \"Description\" \r FROM Information.Tables\r WHERE Description <> '' \r ORDER BY Name ");
  TkvMemIni ini;
  for (const TRow& r : rows) {
    // A description's lines may end with a bare CR.
    std::u16string text;
    for (size_t i = 0; i < r[1].size(); ++i) {
      text += r[1][i];
      // The end is tested before the next character is read, so a CR that closes the text also
      // gets its line feed. "A\rB" becomes "A\r\nB", and an existing CR with line feed stays as it
      // is.
      if (r[1][i] == u'\r' && (i + 1 >= r[1].size() || r[1][i + 1] != u'\n')) text += u'\n';
    }
    ini.SetAsString(text);
    TkvBusinessObject* bo = Find(r[0]);
    if (bo == nullptr) continue;
    // A table opts in to these extras by its description, while the shortcut bar is on unless it
    // is switched off there.
    if (ini.ReadBool(u"Properties", u"AddDuplicateRecord", false)) bo->AddDuplicateRecordAction();
    if (ini.ReadBool(u"Properties", u"AddForecasts", false)) bo->AddForecasts();
    bo->ShowShortcutLinksBar = ini.ReadBool(u"Properties", u"ShowShortcutLinksBar", true);
    if (ini.ReadBool(u"Properties", u"AddDataExport", false)) bo->AddExportDataAction();
  }
}

void TkvBusinessObjectList::PopulateDisplayAndListScripts() {
  FScriptsMade = true;
  FDisplayScripts.clear();
  FListScripts.clear();
  TkvQuery* q = DBExecQ();
  q->CloseUnprepare();
  q->RefreshData(u" SELECT \r    Name, DisplayScript, ListScript \r FROM BusinessObjects \r WHERE DisplayScript IS "
                 u"NOT NULL   AND ListScript IS NOT NULL ");
  if (!q->Active()) {
    q->CloseUnprepare();
    ShowMessage(u"Unable to Populate Display and List Scripts");
    return;
  }
  for (q->First(); !q->Eof(); q->Next()) {
    const std::u16string name = FStr(q, u"Name");
    const std::u16string display = FStr(q, u"DisplayScript"), list = FStr(q, u"ListScript");
    // The query only excludes NULL, so empty texts are sorted out here. The walk runs directly on
    // the shared query, which works because nothing in the loop runs other SQL.
    if (!display.empty()) FDisplayScripts.emplace_back(name, display);
    if (!list.empty()) FListScripts.emplace_back(name, list);
  }
  q->CloseUnprepare();
}

std::u16string TkvBusinessObjectList::DisplayScript(const std::u16string& aTableName) {
  // Compares names without regard to case, in contrast to Find, which needs the exact name. A
  // missing script brings a message and "".
  for (const auto& [name, text] : FDisplayScripts)
    if (SameText(name, aTableName)) return text;
  ShowMessage(Format(u"No DisplayScript supplied for BusinessObject \"%s\"", {aTableName}));
  return u"";
}

std::u16string TkvBusinessObjectList::ListScript(const std::u16string& aTableName) {
  if (aTableName.empty()) return u"";
  for (const auto& [name, text] : FListScripts)
    if (SameText(name, aTableName)) return text;
  ShowMessage(Format(u"No ListScript supplied for BusinessObject \"%s\"", {aTableName}));
  return u"";
}

void TkvBusinessObjectList::RefreshBOScripts() {
  const std::vector<std::pair<std::u16string, TkvBusinessObject*>> items = FItems;
  for (const auto& [name, bo] : items) {
    // Uses a query of its own, as loading the properties may run SQL on the shared one while this
    // row is still needed.
    TkvQuery q(nullptr);
    q.RefreshData(Format(u"SELECT   * FROM BusinessObjects  WHERE Name = '%s' ", {Lit(name)}));
    if (q.Active() && !q.IsEmpty()) {
      // Cleared first, because loading the properties adds the standard actions again and they
      // would otherwise stand there twice. An object without a definition row any more keeps its
      // actions.
      bo->ActionsList->Clear();
      bo->LoadPropertiesFromDataset(&q);
      TraceMessageFmt(u"Reloading BizObj \"%s\" properties", {name});
    }
    q.CloseUnprepare();
  }
  PopulateProcedureActions();
  PopulateDisplayAndListScripts();
  PopulateChildGrids();
}

std::u16string TkvBusinessObjectList::BONameList() {
  // A flag, not the text, records that the list was made, so an empty one is remembered as well.
  // Objects registered after the first call do not appear in it.
  if (!FBONameListKnown) {
    FBONameListKnown = true;
    for (size_t i = 0; i < FItems.size(); ++i) FBONameList += (i ? u", " : u"") + FItems[i].first;
  }
  return FBONameList;
}

void TkvBusinessObjectList::AddToRecentList(int32_t aID, const std::u16string& aCaption,
                                            const std::u16string& aLinkTable, int32_t aImageIndex) {
  for (int32_t i = 0; i < FRecent->Count(); ++i)
    if (FRecent->GetID(i) == aID) {
      delete FRecent->ActionAt(i);
      break;
    }
  // New entries go to the end, so index 0 is the oldest and is what the loop below removes once
  // there are more than 30.
  TkvAction* a = FRecent->AddAction(aCaption, [this](TObject* S) { RecentlyOpenedRecordClick(S); }, atAction,
                                    atEntity, 0, aImageIndex);
  a->LinkTable = aLinkTable;
  a->ResourceID = aID;
  while (FRecent->Count() > 30) delete FRecent->ActionAt(0);
}

void TkvBusinessObjectList::RecentlyOpenedRecordClick(TObject* Sender) {
  auto* a = dynamic_cast<TkvAction*>(Sender);
  if (a == nullptr) return;
  // ID and table are copied before the action is freed, and neither the action nor Sender may be
  // touched after that. SetID then adds a new entry, which moves the record to the end of the
  // list.
  const int32_t id = a->ResourceID;
  const std::u16string table = a->LinkTable;
  delete a;
  if (TkvBusinessObject* bo = Find(table)) bo->SetID(id);
}

bool TkvBusinessObjectList::UserSecurityLevelOK(const std::u16string& aTableName) {
  TkvBusinessObject* bo = Find(aTableName);
  return bo != nullptr && UserSecurityLevel() >= bo->SecurityLevel;
}

void TkvBusinessObjectList::CheckPostEverything() {
  if (!DBConnected || DBObject() == nullptr || !DBObject()->Connected()) return;
  ShowTimedMessage(u"Logging off and saving all data ... please do not switch off computer!!");
  // Only the datasets made so far: making one to close it serves nothing.
  for (const auto& [name, bo] : FItems) {
    TkvLiveQuery* d = bo->ExistingDataset();
    if (d == nullptr) continue;
    // Runs at log-off without asking anybody: changes are stored where possible, and an entry the
    // database refuses is given up so that the closing can go on.
    if (Editing(d)) {
      try {
        bo->Post();
      } catch (const std::exception&) {
        d->Cancel();
      }
    }
    d->CloseUnprepare();
  }
  ShowTimedMessage(u"Full log-off Complete");
}

void TkvBusinessObjectList::CloseBusObjs() {
  const std::vector<std::pair<std::u16string, TkvBusinessObject*>> items = FItems;
  for (const auto& [name, bo] : items) {
    // An extension is passed over because its window is the master's. An object that cannot store
    // its changes raises from Close, and the remaining ones stay open.
    if (bo->BusinessObjectType == botExtension) continue;
    FrameworkTrace(u"TkvBusinessObjectList CloseAll " + name);
    bo->Close();
  }
}

void TkvBusinessObjectList::CloseOpenRecords() {
  const std::vector<std::pair<std::u16string, TkvBusinessObject*>> items = FItems;
  for (const auto& [name, bo] : items) {
    // An ID of 1 or below means that no record was opened by the user, since SetID(1) only serves
    // to open the dataset.
    if (bo->BusinessObjectType == botExtension || bo->GetID() <= 1) continue;
    TkvLiveQuery* d = bo->ExistingDataset();
    // Refusing drops the changes; otherwise Close stores them.
    if (Editing(d) &&
        !SimpleCheck(Format(u"Save the changes to \"%s\" before disconnecting?", {bo->FullName()}), false))
      bo->Cancel();
    try {
      bo->Close();
    } catch (const std::exception& e) {
      ShowMessage(ZQBFromUtf8(e.what()));
      // Close failed because the changes could not be stored. Without them the second call has
      // nothing left to post.
      bo->Cancel();
      bo->Close();
    }
  }
}

void TkvBusinessObjectList::SaveSettings() {
  if (!DBConnected) return;
  for (const auto& [name, bo] : FItems)
    if (bo->GetID() > 1) bo->SaveSettings();
}

void TkvBusinessObjectList::FreeBOs() {
  if (!BOsAdded && FItems.empty()) return;
  // Goes from the back, so objects created last are freed before the ones they were linked to.
  // Each is taken out of the items and the index before the delete, so the loop does not depend on
  // the destructor's Unregister, which is skipped when the whole list is going.
  while (!FItems.empty()) {
    TkvBusinessObject* bo = FItems.back().second;
    FrameworkTrace(u"TkvBusinessObjectList Free " + bo->TableName);
    FItems.pop_back();
    FIndex.erase(bo->TableName);
    delete bo;
  }
}

int32_t TkvBusinessObjectList::MasterLargerBOCount() {
  int32_t n = 0;
  for (const auto& [name, bo] : FItems)
    if (bo->BusinessObjectType == botMaster) ++n;
  return n;
}

int32_t TkvBusinessObjectList::NormalSmallerBOCount() {
  int32_t n = 0;
  for (const auto& [name, bo] : FItems)
    if (bo->BusinessObjectType == botNormal && bo->ChildBOList.Count() <= 1) ++n;
  return n;
}

TkvBusinessObjectList* BusinessObjects() {
  // The flag is separate from the list, so the trace line is written once in the process even if
  // the list is released and made again.
  if (!Initialized()) {
    Initialized() = true;
    FrameworkTrace(u"uEntities Initialization");
  }
  if (!TheList()) TheList() = std::make_unique<TkvBusinessObjectList>();
  return TheList().get();
}

TkvBusinessObject* BusinessObjectByName(const std::u16string& aTableName, bool aRaiseIfMissing) {
  TkvBusinessObject* bo = BusinessObjects()->Find(aTableName);
  // Callers that pass false must handle nullptr; this is how the unit asks for tables that a
  // database or a user's level may leave out.
  if (bo == nullptr && aRaiseIfMissing)
    throw Exception(Format(u"You have tried to access a Business Object called \"%s\", which is not defined.",
                           {aTableName}));
  return bo;
}

// ---- Searches, search form and grid, links -----------------------------------------------------

namespace {

TkvBOSearchFormMaker& SearchFormMaker() {
  static TkvBOSearchFormMaker maker;
  return maker;
}
TkvBOSearchGrid*& SearchGrid() {
  // A plain pointer: the grid belongs to whoever installed it, and he must set it back to nullptr
  // before the grid goes.
  static TkvBOSearchGrid* grid = nullptr;
  return grid;
}

bool HasText(const std::u16string& S, const std::u16string& Part) { return S.find(Part) != std::u16string::npos; }

// Whether S is a whole number as the framework reads one (quotes dropped).
bool IsWholeNumber(const std::u16string& S) {
  std::u16string t;
  for (char16_t c : S)
    if (c != u'\'' && c != u'"') t += c;
  if (t.empty()) return false;
  size_t i = t[0] == u'-' || t[0] == u'+' ? 1 : 0;
  // A sign alone is no number. At most nine digits are accepted, so the value, up to 999999999,
  // fits an int32_t.
  if (i == t.size() || t.size() - i > 9) return false;
  for (; i < t.size(); ++i)
    if (t[i] < u'0' || t[i] > u'9') return false;
  return true;
}

}  // namespace

TkvBOSearchForm::~TkvBOSearchForm() = default;
TkvBOSearchGrid::~TkvBOSearchGrid() = default;
void SetSearchFormMaker(TkvBOSearchFormMaker Maker) { SearchFormMaker() = std::move(Maker); }
void SetSearchGrid(TkvBOSearchGrid* Grid) { SearchGrid() = Grid; }

TkvBOSearchForm* TkvBusinessObject::SearchForm() {
  // Without an installed maker the result is nullptr, and every caller has its own way to go on.
  // Once made, the form is kept for the life of the object.
  if (!FSearchForm && SearchFormMaker()) FSearchForm = SearchFormMaker()(this);
  return FSearchForm.get();
}

void TkvBusinessObject::ExecuteIntelligentSearch(const std::u16string& aSearchText) {
  const std::u16string listScript = ListScript();
  if (listScript.empty()) {
    ShowMessage(Format(u"Business Object \"%s\" does not have a \"ListScript\", cannot search.\rIf you want this "
                       u"feature to work, please ask the administrator to add a \"ListScript\"",
                       {TableName}));
    return;
  }
  // A number is first tried as a key in special columns, and a hit opens the record at once. With
  // no hit, or any other text, the search goes on by the list script.
  if (!aSearchText.empty() && IsWholeNumber(aSearchText)) {
    const std::u16string fields = FieldsList();
    if (HasText(fields, u"FMID")) {
      const std::vector<TRow> rows =
          ReadBoundRows(u" SELECT ID FROM " + Ident(TableName) + u" WHERE FMID = :FMID ",
                        {{u"FMID", Variant(int32_t(std::stol(ZQBToUtf8(aSearchText))))}});
      if (!rows.empty()) {
        SetID(ToInt(rows[0][0], -1));
        return;
      }
    }
    if (HasText(fields, u"\"BarCode\",")) {
      const std::vector<std::pair<std::u16string, Variant>> code = {{u"BarCode", Variant(aSearchText)}};
      const std::vector<TRow> rows =
          ReadBoundRows(u" SELECT ID FROM " + Ident(TableName) + u" WHERE BarCode = :BarCode ", code);
      // A single hit is opened. With several the user is warned and gets the one with the highest
      // ID, taken as the latest entered.
      if (rows.size() == 1) {
        SetID(ToInt(rows[0][0], -1));
        return;
      }
      if (rows.size() > 1) {
        ShowMessage(u"Multiple products have this bar-code ... please review products with this barcode in the system "
                    u"and correct it.\rThe System will now return the most recent item entered with this bar-code");
        const std::vector<TRow> last =
            ReadBoundRows(u" SELECT MAX(ID) FROM " + Ident(TableName) + u" WHERE BarCode = :BarCode ", code);
        if (!last.empty()) SetID(ToInt(last[0][0], -1));
        return;
      }
    }
  }
  // The search form would have to load the whole list, so for a large table the database does the
  // filtering by text instead.
  if (TableRecordCount() > 20000) {
    ExecuteTextSearch(aSearchText);
    return;
  }
  TkvBOSearchForm* form = SearchForm();
  if (form == nullptr) {
    ShowMessage(Format(u"No search form is available for \"%s\".", {TableName}));
    return;
  }
  form->Show();
  // The list is given before the text, so that the text filters it. The count afterwards decides:
  // none brings a message, a single one is opened without waiting for a choice.
  form->SetSQLStr(listScript);
  form->SetSearchText(aSearchText);
  if (form->Count() == 0)
    ShowMessage(Format(u"Search of the table \"%s\" with the text: \"%s\" returned no records", {TableName, aSearchText}));
  else if (form->Count() == 1)
    SetID(form->FirstID());
}

std::u16string TkvBusinessObject::TextSearchSQL() {
  const std::u16string listScript = ListScript();
  const std::u16string upper = Upper(listScript);
  // For "SELECT Name, ID FROM Clients ORDER BY Name" the condition WHERE UPPER(Name) LIKE
  // :SearchText is put before ORDER BY. A script with a WHERE of its own gets AND instead. The
  // text itself stays a parameter, which ExecuteTextSearch binds.
  const std::u16string condition = (HasText(upper, u"WHERE") ? u" AND " : u" WHERE ") + std::u16string(u"UPPER(") +
                                   Ident(ListScriptNameField()) + u") LIKE :SearchText ";
  const size_t order = upper.find(u"ORDER BY");
  if (order == std::u16string::npos) return listScript + u" " + condition;
  return listScript.substr(0, order) + condition + u" " + listScript.substr(order);
}

void TkvBusinessObject::ExecuteTextSearch(const std::u16string& aSearchText) {
  std::u16string text = aSearchText;
  if (text.empty()) {
    if (TkvDialogService* d = DialogService()) d->InputQuery(u"Searching " + TableName, u"Enter Text:", text);
    // An empty text would match every record, so the user must confirm it after seeing how many
    // there are.
    if (text.empty() &&
        !SimpleCheck(Format(u"No Search Text Entered! \r\n%d records in this table ... may be slow.\r\nAre you sure you "
                            u"want to continue?",
                            {TableRecordCount()}),
                     false)) {
      ShowTimedMessage(u"Cancelled");
      return;
    }
  }
  const std::u16string sql = TextSearchSQL();  // raises without a name column
  // Both sides are in upper case, the column by UPPER in the statement and the text here; the
  // percent signs find it anywhere in the column.
  const std::vector<TRow> rows = ReadBoundRows(sql, {{u"SearchText", Variant(u"%" + Upper(text) + u"%")}});
  if (rows.empty()) {
    ShowMessage(u"Search returned no records ...");
    return;
  }
  // A list script gives the text first and the ID second; with a single column that one is taken
  // as the ID.
  auto idOf = [](const TRow& r) { return ToInt(r.size() > 1 ? r[1] : r[0], -1); };
  if (rows.size() == 1) {
    SetID(idOf(rows[0]));
    if (FSearchForm) FSearchForm->Close();
    return;
  }
  TkvBOSearchForm* form = SearchForm();
  if (form == nullptr) {
    // No list to choose from: the first record found.
    SetID(idOf(rows[0]));
    return;
  }
  std::vector<std::pair<int32_t, std::u16string>> lines;
  lines.reserve(rows.size());
  // A list script's rows: the text shown, then the ID.
  for (const TRow& r : rows) lines.emplace_back(idOf(r), r[0]);
  form->Show();
  form->SetCaption(u"RECORD Search: " + TableName + u" ... searching on \"" + text + u"\"");
  form->SetRows(lines);
}

int32_t TkvBusinessObject::PickID() {
  TkvBOSearchForm* form = SearchForm();
  if (form == nullptr) return -1;
  form->SetSQLStr(ListScript());
  // Closes a search that may still be open for browsing before the same form is shown again to
  // pick one record. Without a form the answer is -1.
  form->Close();
  return form->PickModal();
}

void TkvBusinessObject::RefreshSearches() {
  // Removed before the reading, so a search deleted from the table also disappears from the list.
  // The rest matches PopulateSearches, limited to this table.
  ActionsList->ClearByTargetType(atEntity, atSearch);
  const std::vector<TRow> rows = ReadRows(
      Format(u" SELECT  ID,  \"Name\"  + COALESCE(CAST(': ' + Description AS VARCHAR(25)), '') as \"Name\",  SQLStr,  "
             u"ObjectProperties  FROM Searches S  WHERE UPPER(LinkTable) = UPPER('%s')  ORDER BY Name",
             {Lit(TableName)}));
  for (const TRow& r : rows) {
    TkvAction* a = AddAction(r[1], [this](TObject* S) { ExecuteSearches(S); }, atSearch, atEntity, 0, -1);
    a->LinkTable = TableName;
    a->ResourceID = ToInt(r[0], 0);
    a->SQLStr = r[2];
    a->ObjectProperties = r[3];
  }
}

void TkvBusinessObject::ExecuteSearches(TObject* Sender) {
  TkvAction* a = ActionOf(Sender);
  if (a == nullptr) return;
  if (!ShowGrid(a->Caption(), a->SQLStr, a->ObjectProperties, a->ResourceID))
    ShowTimedMessage(Format(u"SQLStr for View \"%s\" badly formated ERR682", {a->Caption()}));
}

bool TkvBusinessObject::ShowGrid(const std::u16string& aViewName) {
  const std::vector<TRow> rows = ReadBoundRows(
      u" SELECT ID, SQLStr, ObjectProperties FROM Searches WHERE UPPER(LinkTable) = UPPER(:LinkTable) AND "
      u"UPPER(\"Name\") = UPPER(:ViewName) ",
      {{u"LinkTable", Variant(TableName)}, {u"ViewName", Variant(aViewName)}});
  if (rows.empty()) {
    ShowTimedMessage(Format(u"No search found for \"%s\" ", {aViewName}));
    return false;
  }
  const TRow& r = rows[0];
  // With a grid installed it gets the stored search directly. The other overload has the fallback
  // to a separate window and the messages for a failure.
  if (SearchGrid() != nullptr) return SearchGrid()->LoadGrid(this, aViewName, r[1], r[2], ToInt(r[0], 0));
  return ShowGrid(aViewName, r[1], r[2], ToInt(r[0], 0));
}

bool TkvBusinessObject::ShowGrid(const std::u16string& aViewName, const std::u16string& aWhereSQLStr,
                                 const std::u16string& aSettingsString, int32_t aSaveID) {
  bool opened = false;
  if (SearchGrid() != nullptr) {
    opened = SearchGrid()->LoadGrid(this, aViewName, aWhereSQLStr, aSettingsString, aSaveID);
  } else if (TkvGridWindowService* windows = GridWindowService()) {
    // No main window with a page for the grid: the search's rows in the
    // data layer's grid window of this table.
    if (FSearchQ == nullptr) FSearchQ = new TkvQuery(this);
    FSearchQ->CloseUnprepare();
    try {
      FSearchQ->RefreshData(aWhereSQLStr);
      opened = FSearchQ->Active();
    } catch (const std::exception& e) {
      FrameworkTrace(u"Search not opened: " + ZQBFromUtf8(e.what()));
      FSearchQ->CloseUnprepare();
    }
    if (opened) windows->ShowGridWindow(TableName + u"SearchGrid", aViewName, FSearchQ, {});
  }
  if (!opened) {
    ShowTimedMessage(Format(u"SQLStr for View \"%s\" badly formated. ERR uEntities 1618", {aViewName}), 1000);
    AddToMessageLog(u"Error", Format(u"SQLStr for View \"%s\" badly formatted. SaveID: %d", {aViewName, aSaveID}),
                    Format(u"Searches,%d", {aSaveID}), u"", true, true);
  }
  return opened;
}

bool TkvBusinessObject::GridVisible() { return SearchGrid() != nullptr && SearchGrid()->GridVisible(this); }

const std::u16string& TkvBusinessObject::AllLinksSQL() {
  // Built once and kept as a template with %0:d in the place of the record's ID, which
  // RefreshShortcutLinks fills in. Children added after the first call are not in it.
  if (FAllLinksMade) return FAllLinksSQL;
  std::u16string s;
  for (int32_t i = 0; i < ChildBOList.Count(); ++i) {
    TkvBusinessObject* child = ChildBOList.Objects(i);
    auto* c = dynamic_cast<TkvChildBO*>(child);
    // The column that points to this record was stored by CreateKind; a child of another class is
    // joined by its ID.
    const std::u16string field = c != nullptr ? c->ConstraintFieldName : std::u16string(u"ID");
    if (i > 0) s += u" UNION ";
    s += Format(u" SELECT \r   * \r FROM ( SELECT \r ID, %d as ImageIndex,  '%s' as TableName, %d as \"Order\" \r FROM "
                u"\"%s\" \r WHERE \"%s\" = $$ \r\r RANGE 0 TO 20 ) AS \"%s\" \r\r",
                {child->ImageIndex, Lit(child->TableName), i, QuoteIdent(child->TableName), QuoteIdent(field),
                 QuoteIdent(child->TableName)});
  }
  // The blocks above pass through Format, which would take %0:d for one of its own arguments, so
  // they carry $$ until now. The search goes on 4 characters further, the length of what was put
  // in.
  for (size_t at = s.find(u"$$"); at != std::u16string::npos; at = s.find(u"$$", at + 4)) s.replace(at, 2, u"%0:d");
  const int32_t count = ChildBOList.Count();
  auto image = [](const char16_t* Name) {
    TkvBusinessObject* bo = BusinessObjectByName(Name, false);
    return bo ? bo->ImageIndex : -1;
  };
  if (LinkToComments) {
    if (!s.empty()) s += u" UNION ";
    // The order numbers follow the children: with three children, 0 to 2, Comments gets 3,
    // FileNotes 4 and Images 5. The ID's placeholder is appended outside Format, so it survives
    // until the template is used.
    s += Format(u"  SELECT \r   * \r FROM ( SELECT \r ID, %d as ImageIndex, 'Comments' as TableName, %d as \"Order\" "
                u"\r FROM Comments \r WHERE LinkID = ",
                {image(u"Comments"), count}) +
         u" %0:d \r\r RANGE 0 TO 20  ) AS \"Comments\" \r\r";
    s += Format(u" UNION  SELECT \r   * \r FROM ( SELECT \r ID, %d as ImageIndex, 'FileNotes' as TableName, %d as "
                u"\"Order\"  \r FROM FileNotes \r WHERE LinkID = ",
                {image(u"FileNotes"), count + 1}) +
         u" %0:d \r\r RANGE 0 TO 20 ) AS \"FileNotes\" \r\r";
  }
  if (LinkToImages) {
    if (!s.empty()) s += u" UNION ";
    s += Format(u"  SELECT \r   * \r FROM ( SELECT \r ID, %d as ImageIndex, 'Images' as TableName, %d as \"Order\" \r "
                u"FROM Images \r WHERE LinkID = ",
                {image(u"Images"), count + 2}) +
         u" %0:d \r\r RANGE 0 TO 20 ) AS \"Images\" \r\r";
  }
  if (!s.empty()) s += u" ORDER BY \"Order\" ";
  FAllLinksSQL = s;
  FAllLinksMade = true;
  return FAllLinksSQL;
}

const std::u16string& TkvBusinessObject::LinksListSQL() {
  if (FLinksListMade) return FLinksListSQL;
  std::u16string s;
  // One block per object B on the other end of the links: B's display
  // columns, the link's columns, B's FROM, the join on the links.
  auto block = [&s](TkvBusinessObject* B, const std::u16string& aJoin, const std::u16string& aIDCondition) {
    const std::u16string script = B->DisplayScript();
    // Searching from position 1 keeps from - 1 a valid length. Both words must be in capitals and
    // in this order; an object whose display script differs contributes no block.
    const size_t from = script.find(u"FROM ", 1);
    const size_t where = script.find(u"WHERE ", 1);
    if (from == std::u16string::npos || where == std::u16string::npos || from == 0 || where <= from) return;
    if (!s.empty()) s += u"\r UNION ALL \r";
    s += script.substr(0, from - 1);
    s += Format(u", \r '%s' as LinkTable, \r Ty1.Name as LinkType, \r Ty2.Name as Strength, \r %d as Icon, \r L.ID as "
                u"LinkID \r",
                {Lit(B->TableName), B->ImageIndex});
    // The script's WHERE, meant for one record of B, is left out, and the condition on the links
    // takes its place. The character before FROM and WHERE is cut as well.
    s += script.substr(from, where - 1 - from);
    s += aJoin + aIDCondition + u"\r";
  };
  TkvBusinessObjectList* list = BusinessObjects();
  // Two passes for the two directions of a link: first this object as the start with every object
  // that accepts links, below as the end with every one that creates them. An object that does
  // both gets a block in each.
  if (CreatesLinks)
    for (int32_t i = 0; i < list->Count(); ++i) {
      TkvBusinessObject* B = list->Objects(i);
      if (!B->AcceptsLinks) continue;
      block(B,
            Format(u"    LEFT JOIN Links L ON L.EndID = \"%s\".ID \r    LEFT JOIN Types Ty1 ON Ty1.ID = L.LinksTypeID "
                   u"\r    LEFT JOIN Types Ty2 ON Ty2.ID = L.StrengthID \r WHERE L.EndTable = '%s' \r AND L.StartTable "
                   u"= '%s' \r",
                   {QuoteIdent(B->TableName), Lit(B->TableName), Lit(TableName)}),
            u" AND L.StartID = %0:d ");
    }
  if (AcceptsLinks)
    for (int32_t i = 0; i < list->Count(); ++i) {
      TkvBusinessObject* B = list->Objects(i);
      if (!B->CreatesLinks) continue;
      block(B,
            Format(u"    LEFT JOIN Links L ON L.StartID = \"%s\".ID \r    LEFT JOIN Types Ty1 ON Ty1.ID = "
                   u"L.LinksTypeID \r    LEFT JOIN Types Ty2 ON Ty2.ID = L.StrengthID \r WHERE L.EndTable = '%s' \r "
                   u"AND L.StartTable = '%s' \r",
                   {QuoteIdent(B->TableName), Lit(TableName), Lit(B->TableName)}),
            u" AND L.EndID = %0:d ");
    }
  FLinksListSQL = s;
  FLinksListMade = true;
  return FLinksListSQL;
}

void TkvBusinessObject::RefreshShortcutLinks() {
  // Without the bar or anything that could fill it the SQL is not even built. The window is asked
  // for by ExistingHolderForm, so refreshing does not make one.
  if (!ShowShortcutLinksBar || (ChildBOList.Count() == 0 && !LinkToImages && !LinkToComments)) return;
  TkvHolderWindow* w = ExistingHolderForm();
  if (w == nullptr) return;
  w->ClearShortcutLinks();
  const std::u16string& templ = AllLinksSQL();
  std::vector<TRow> rows;
  if (!templ.empty()) {
    try {
      // Fills the one placeholder, used several times in the template, with the current ID. A
      // failing statement is traced only, and the bar is hidden just as for a record without
      // links.
      rows = ReadRows(Format(templ, {GetID()}));
    } catch (const std::exception& e) {
      FrameworkTrace(u"Shortcut links not read: " + ZQBFromUtf8(e.what()));
    }
  }
  if (rows.empty()) {
    w->SetShortcutLinksVisible(false);
    return;
  }
  w->SetShortcutLinksVisible(true);
  // The columns are those of AllLinksSQL: ID, image index and table name.
  for (const TRow& r : rows) w->AddShortcutLink(ToInt(r[0], -1), ToInt(r[1], -1), r[2]);
}

// ---- The cascade-delete trigger and the self tests ------------------------------------------------

std::u16string TkvBusinessObject::GenerateCascadeDeletesTrigger() {
  // The trigger has a fixed name per table, so looking it up decides between CREATE and ALTER.
  const std::u16string existing =
      FirstValue(Format(u" SELECT Name FROM Information.Triggers WHERE Name = 'CascadeLinkTableDeletes'  AND "
                        u"TableName = '%s' ",
                        {Lit(TableName)}));
  const std::u16string verb = existing.empty() ? u"CREATE" : u"ALTER";
  // The table's name stands in a literal inside the EXECUTE IMMEDIATE
  // literal: its quotes doubled twice.
  const std::u16string inner = Lit(Lit(TableName));
  struct TPart {
    bool Flag;
    const char16_t* Text;
  };
  const TPart parts[] = {
      {LinkToImages, u"\r\r EXECUTE IMMEDIATE \r ' DELETE FROM Images WHERE LinkID = ' + CAST(OLDROW.ID AS VARCHAR(20)) "
                     u"+ \r ' AND LinkTable = ''%s'' '; "},
      {LinkToComments, u" EXECUTE IMMEDIATE \r ' DELETE FROM Comments WHERE LinkID = ' + CAST(OLDROW.ID AS "
                       u"VARCHAR(20)) + \r ' AND LinkTable = ''%s'' ' + #13; "},
      // The file notes go with the comments (they are offered together).
      {LinkToComments, u" EXECUTE IMMEDIATE \r ' DELETE FROM FileNotes WHERE LinkID = ' + CAST(OLDROW.ID AS "
                       u"VARCHAR(20)) + \r ' AND LinkTable = ''%s'' '; \r"},
      {LinkToAddresses, u" EXECUTE IMMEDIATE \r ' DELETE FROM Addresses WHERE LinkID = ' + CAST(OLDROW.ID AS "
                        u"VARCHAR(20)) + \r ' AND LinkTable = ''%s'' '; \r"},
      {LinkToEmailAddresses, u" EXECUTE IMMEDIATE \r ' DELETE FROM EmailAddresses WHERE LinkID = ' + CAST(OLDROW.ID "
                             u"AS VARCHAR(20)) + \r ' AND LinkTable = ''%s'' '; \r"},
      {LinkToPhones, u" EXECUTE IMMEDIATE \r ' DELETE FROM Phones WHERE LinkID = ' + CAST(OLDROW.ID AS VARCHAR(20)) + "
                     u"\r ' AND LinkTable = ''%s'' '; \r"},
      {AcceptsLinks, u" EXECUTE IMMEDIATE \r ' DELETE FROM Links WHERE EndID = ' + CAST(OLDROW.ID AS VARCHAR(20)) + \r "
                     u"' AND EndTable = ''%s'' '; \r"},
      {CreatesLinks, u" EXECUTE IMMEDIATE \r ' DELETE FROM Links WHERE StartID = ' + CAST(OLDROW.ID AS VARCHAR(20)) + "
                     u"\r ' AND StartTable = ''%s'' '; \r"},
  };
  std::u16string body;
  for (const TPart& p : parts)
    if (p.Flag) body += Format(p.Text, {inner});
  // A table to which nothing is linked needs no trigger, which callers see by the empty text.
  if (body.empty()) return u"";
  return Format(u" %s TRIGGER \"CascadeLinkTableDeletes\" BEFORE DELETE ON \"%s\" \r BEGIN \r %s \r END!\r",
                {verb, QuoteIdent(TableName), body});
}

namespace {
void Pump() { Application()->ProcessMessages(); }
void LogFmt(const std::u16string& aFormat, std::initializer_list<Variant> Args) {
  AddTextToMessageLog(Format(aFormat, Args), true, true);
}
void LogEntry(const std::u16string& aClass, const std::u16string& aText) {
  AddToMessageLog(aClass, aText, u"", u"", true, true);
}
std::u16string ErrorText(const std::exception& e) { return ZQBFromUtf8(e.what()); }
// The table's highest ID for the open and edit tests (below 1: none, which
// is logged).
int32_t HighestTestID(const std::u16string& aTableName) {
  Pump();
  // MAX gives NULL for an empty table, which ToInt turns into 0.
  const int32_t id = ToInt(FirstValue(u" SELECT MAX(ID) FROM " + Ident(aTableName) + u" "), 0);
  if (id <= 0) LogFmt(u"No data yet present for <b>%s</b> BusinessObject.", {aTableName});
  return id;
}
}  // namespace

bool TkvBusinessObject::TestOpen() {
  const int32_t id = HighestTestID(TableName);
  if (id <= 0) return false;
  try {
    SetID(id);
    LogFmt(u"%s BusinessObject Form <b>opened</b> OK.\r", {TableName});
    Pump();
    return true;
  } catch (const std::exception& e) {
    LogEntry(u"Error", Format(u"ERROR %s BusinessObject Form Failed to open.", {TableName}) + ErrorText(e));
    return false;
  }
}

bool TkvBusinessObject::TestEdit() {
  const int32_t id = HighestTestID(TableName);
  if (id <= 0) return false;
  try {
    SetID(id);
    LogFmt(u"%s BusinessObject Form <b>opened</b> OK.", {TableName});
  } catch (const std::exception& e) {
    // A failure to open is logged but does not end the test; the edit below then gives its own
    // result.
    LogEntry(u"Error", Format(u"ERROR %s BusinessObject Form Failed to open. <br>", {TableName}) + ErrorText(e));
  }
  try {
    StartEditing();
    const std::u16string fields = FieldsList();
    std::u16string note;
    for (const char16_t* name : {u"Current", u"Complete", u"DateCreated"}) {
      const std::u16string n = name;
      if (!HasText(fields, u"\"" + n + u"\"")) continue;
      TField* f = FindField(n);
      if (f == nullptr || f->ReadOnly()) continue;
      if (n == u"DateCreated") {
        const double v = f->AsDateTime();
        // The value is changed and put back, so the post that follows has been through an edit
        // while the record keeps its content. The step of 0.0001 day is 8.64 seconds.
        f->SetAsDateTime(v + 0.0001);
        f->SetAsDateTime(v);
      } else {
        const bool v = !f->IsNull() && f->AsBoolean();
        f->SetAsBoolean(!v);
        f->SetAsBoolean(v);
      }
      Pump();
      note += u"Value of the \"" + n + u"\" field changed. ";
    }
    Post();
    if (note.empty()) note = u"Current/Complete/DateCreated fields not available to test edit, please test manually.";
    LogEntry(u"Success",
             Format(u"%s BusinessObject Form Edited: %s<br> And successfully posted ALL OK.</p>", {TableName, note}));
    Pump();
    return true;
  } catch (const std::exception& e) {
    LogEntry(u"Error", Format(u"ERROR %s BusinessObject Form POST RECORD Failed. <br>", {TableName}) + ErrorText(e));
    return false;
  }
}

bool TkvBusinessObject::TestInsert() {
  bool result = false;
  try {
    Pump();
    StartEditing();
    Pump();
    Insert();
    Dataset()->AddTestData();
    LogEntry(u"Success", Format(u"%s BusinessObject Edit-Form INSERT OK.", {TableName}));
    result = true;
    Post();
    LogEntry(u"Success", Format(u"%s BusinessObject Edit-Form INSERT AND POST OK.", {TableName}));
  } catch (const std::exception& e) {
    LogEntry(u"Error", Format(u"ERROR %s BusinessObject INSERT RECORD Failed. <br>", {TableName}) + ErrorText(e));
    // Gives up the half-entered record, so that the dataset is usable for the tests after this
    // one.
    if (ExistingDataset() != nullptr) ExistingDataset()->Cancel();
    return false;
  }
  if (auto* master = dynamic_cast<TkvMasterBO*>(this)) {
    // The test data was posted by the query itself: a generated ID is the
    // table's newest.
    int32_t masterID = GetID();
    if (masterID <= 0) {
      masterID = DBObject()->MaxID(TableName);
      SetID(masterID);
    }
    for (int32_t i = 0; i < master->ExtensionBOList.Count(); ++i) {
      TkvBusinessObject* e = master->ExtensionBOList.Objects(i);
      try {
        // The base class's Insert is called by name; what follows puts the master's ID into the
        // new row, as the extension shares its key, and then fills the other fields.
        e->TkvBusinessObject::Insert();
        e->Dataset()->FieldByName(u"ID")->SetAsInteger(masterID);
        e->Dataset()->AddTestData();
        e->Post();
        LogEntry(u"Success", Format(u"%s Extension BusinessObject INSERT AND POST OK.", {e->TableName}));
        result = true;
      } catch (const std::exception& ex) {
        LogEntry(u"Error", Format(u"ERROR %s Extension-BO INSERT RECORD Failed.", {e->TableName}) + ErrorText(ex));
        e->Cancel();
        result = false;
      }
    }
  }
  return result;
}

int32_t TkvBusinessObject::TestActions(TkvActionType aActionType) {
  Pump();
  int32_t tested = 0, failed = 0;
  // Collected first, since running an action may change the list.
  std::vector<TkvAction*> actions;
  for (int32_t i = 0; i < ActionsList->Count(); ++i)
    if (TkvAction* a = ActionsList->KvAction(i); a != nullptr && a->ActionType == aActionType) actions.push_back(a);
  for (TkvAction* a : actions) {
    ++tested;
    try {
      // An action that reports it did not run counts as failed just like one that raises. The
      // return value is the number of failures, so 0 is the good result.
      if (a->Execute()) {
        LogFmt(u"%s \"%s\" Tested OK", {Upper(TableName), a->Details()});
      } else {
        LogEntry(u"Error", Format(u"%s ERROR: %s did not run.\r", {Upper(TableName), a->Details()}));
        ++failed;
      }
    } catch (const std::exception& e) {
      LogEntry(u"Error", u"ERROR: " + a->Caption() + u" Generated an error:<br> " + ErrorText(e) + u"\r");
      ++failed;
    }
  }
  LogEntry(u"SectionEnd", Format(u"%s Dashboard %d Dashboards tested %d errors\r", {TableName, tested, failed}));
  return failed;
}

// ---- The data layer's hooks and the self tests' services ---------------------------------------

namespace {

// Lets the data layer reach the business objects without knowing their classes. A table without an
// object does not raise here: it gives false, -1 or an empty text, and opening or inserting does
// nothing.
class TBOHooks : public TkvBusinessObjectHooks {
 public:
  void PreviewReport(const std::u16string& ReportName, const std::u16string& LinkTable, int32_t VariableID) override {
    if (TkvResourceViews* views = ResourceViews())
      views->PreviewReport(ReportName, LinkTable, VariableID);
    else
      TkvResourceViews().PreviewReport(ReportName, LinkTable, VariableID);
  }
  bool Exists(const std::u16string& TableName) override { return BusinessObjectByName(TableName, false) != nullptr; }
  int32_t ImageIndex(const std::u16string& TableName) override {
    TkvBusinessObject* bo = BusinessObjectByName(TableName, false);
    return bo ? bo->ImageIndex : -1;
  }
  bool IsExtension(const std::u16string& TableName) override {
    return dynamic_cast<TkvExtensionBO*>(BusinessObjectByName(TableName, false)) != nullptr;
  }
  void PostIfCurrent(const std::u16string& TableName, int32_t ID) override {
    TkvBusinessObject* bo = BusinessObjectByName(TableName, false);
    // Tests for an existing dataset first, so that the question does not touch objects never
    // opened. The record is stored only if it is the one asked about.
    if (bo != nullptr && bo->ExistingDataset() != nullptr && bo->GetID() == ID) bo->Post();
  }
  void CheckPostEverything() override { BusinessObjects()->CheckPostEverything(); }
  int32_t CurrentID(const std::u16string& TableName) override {
    TkvBusinessObject* bo = BusinessObjectByName(TableName, false);
    return bo ? bo->GetID() : -1;
  }
  void AddToRecentList(const std::u16string& TableName, const std::u16string& Name, int32_t ID,
                       bool Changed) override {
    if (TkvBusinessObject* bo = BusinessObjectByName(TableName, false)) bo->RecentList->Add(Name, ID, Changed);
  }
  std::u16string ObjectText(const std::u16string& TableName, const std::u16string& Which) override {
    TkvBusinessObject* bo = BusinessObjectByName(TableName, false);
    if (bo == nullptr) return u"";
    if (Which == u"ViewScript") return bo->ViewScript();
    if (Which == u"ListScript") return bo->ListScript();
    if (Which == u"DisplayScript") return bo->DisplayScript();
    if (Which == u"DiaryScript") return bo->DiaryScript();
    if (Which == u"SummaryScript") return bo->SummaryScript();
    if (Which == u"CreateScript") return bo->CreateScript();
    if (Which == u"CascadeDeletesTrigger") return bo->GenerateCascadeDeletesTrigger();
    if (Which == u"ListContents") return bo->ListContents();
    if (Which == u"FieldsList") return bo->FieldsList();
    return u"";
  }
  void RefreshSearches(const std::u16string& TableName) override {
    if (TkvBusinessObject* bo = BusinessObjectByName(TableName, false))
      bo->RefreshSearches();
    else
      BusinessObjects()->PopulateSearches();
  }
  void PopulateSearches() override { BusinessObjects()->PopulateSearches(); }
  void OpenRecord(const std::u16string& TableName, int32_t ID) override {
    if (TkvBusinessObject* bo = BusinessObjectByName(TableName, false)) bo->SetID(ID);
  }
  void InsertRecord(const std::u16string& TableName) override {
    if (TkvBusinessObject* bo = BusinessObjectByName(TableName, false)) bo->Insert();
  }
  std::vector<TkvResourceEntry> CachedResources(bool Refresh) override {
    std::vector<TkvResourceEntry> out;
    if (!DBConnected) return out;
    TkvResourcesQ* rq = ResourcesQuery();
    if (Refresh) rq->RefreshRows();
    // The IDs are gathered before ResByID is called, as that may move the query being walked.
    // RefreshResources below does the same.
    std::vector<int32_t> ids;
    if (rq->Active())
      for (rq->First(); !rq->Eof(); rq->Next()) ids.push_back(rq->Resource()->ID);
    for (int32_t id : ids) {
      TkvResource* r = rq->ResByID(id);
      out.push_back({r->ResName, r->LinkTable, r->ReverseEngineerSQL()});
    }
    return out;
  }
};

// Adapts a business object to the interface of the self tests. It holds a plain pointer, so it
// must be dropped before the object is freed.
class TTestedBO : public TkvTestedBusinessObject {
 public:
  explicit TTestedBO(TkvBusinessObject* BO) : FBO(BO) {}
  int32_t BOID() override { return FBO->BOID; }
  std::u16string DisplayScript() override { return FBO->DisplayScript(); }
  std::u16string ListScript() override { return FBO->ListScript(); }
  std::u16string ViewScript() override { return FBO->ViewScript(); }
  std::u16string SummaryScript() override { return FBO->SummaryScript(); }
  std::u16string DiaryScript() override { return FBO->DiaryScript(); }
  bool TestOpen() override { return FBO->TestOpen(); }
  bool TestEdit() override { return FBO->TestEdit(); }
  bool TestInsert() override { return FBO->TestInsert(); }
  int32_t TestActions(TActionType aActionType) override {
    // The base class has names of its own for these types, so the global ones are written with ::.
    // Anything but a dashboard is tested as a report.
    return FBO->TestActions(aActionType == atDashboard ? ::atDashboard : ::atReport);
  }
  void ShowGrid(const std::u16string& aViewName, const std::u16string& aWhereSQLStr,
                const std::u16string& aSettingsString, int32_t aSaveID) override {
    FBO->ShowGrid(aViewName, aWhereSQLStr, aSettingsString, aSaveID);
  }

 private:
  TkvBusinessObject* FBO;
};

class TSelfTests : public TkvSelfTestServices {
 public:
  TkvTestedBusinessObject* BusinessObjectByName(const std::u16string& aTableName) override {
    // The :: is needed, since the method has the same name as the function and would call itself.
    TkvBusinessObject* bo = ::BusinessObjectByName(aTableName, false);
    if (bo == nullptr || UserSecurityLevel() < bo->SecurityLevel) return nullptr;
    // One adapter for an object, made on demand and kept. The tests can hold the pointer, because
    // the vector moves only the owning pointers when it grows, not the adapters.
    for (auto& t : FTested)
      if (t.first == bo) return t.second.get();
    FTested.emplace_back(bo, std::make_unique<TTestedBO>(bo));
    return FTested.back().second.get();
  }
  void RefreshResources() override {
    FResources.clear();
    TkvResourcesQ* rq = ResourcesQuery();
    rq->RefreshRows();
    std::vector<int32_t> ids;
    if (rq->Active())
      for (rq->First(); !rq->Eof(); rq->Next()) ids.push_back(rq->Resource()->ID);
    for (int32_t id : ids) {
      TkvResource* r = rq->ResByID(id);
      TkvTestedResource t;
      t.ID = r->ID;
      t.ResName = r->ResName;
      t.Component = r->Component;
      t.TargetTable = r->TargetTable;
      t.SQLStr = r->SQLStr;
      t.ActionTarget = r->ActionTarget == atEntity   ? TkvTestedResource::atEntity
                       : r->ActionTarget == atRecord ? TkvTestedResource::atRecord
                                                     : TkvTestedResource::atOther;
      FResources.push_back(t);
    }
  }
  int32_t ResourceCount() override { return int32_t(FResources.size()); }
  // An index out of range throws. The pointer is valid until RefreshResources fills the list
  // again.
  TkvTestedResource* Resource(int32_t Index) override { return &FResources.at(size_t(Index)); }
  void ExecuteResource(TkvTestedResource& aResource) override {
    TkvResource* r = ResourceByID(aResource.ID);
    // The dates and the record's ID are written into the real resource before it runs, since it
    // reads them from there.
    r->MinDate = aResource.MinDate;
    r->MaxDate = aResource.MaxDate;
    r->SetVariableID(aResource.VariableID);
    r->Execute();
  }
  void Forget() { FTested.clear(); }

 private:
  std::vector<std::pair<TkvBusinessObject*, std::unique_ptr<TTestedBO>>> FTested;
  std::vector<TkvTestedResource> FResources;
};

TBOHooks& Hooks() {
  static TBOHooks* hooks = new TBOHooks;  // lives to the end of the process
  return *hooks;
}
TSelfTests& SelfTests() {
  static TSelfTests* tests = new TSelfTests;  // lives to the end of the process
  return *tests;
}

}  // namespace

bool BusinessObjectTablesPresent() {
  if (!DBConnected || DBObject() == nullptr || !DBObject()->Connected()) return false;
  struct TNeed {
    const char16_t* Table;
    std::vector<const char16_t*> Columns;
  };
  const TNeed needs[] = {
      {u"BusinessObjects", {u"Name", u"BusObjType", u"SecurityLevel", u"DisplayScript", u"ListScript"}},
      {u"Resources", {u"Name", u"LocationID", u"ComponentID", u"SQLStr", u"SecurityLevel", u"LinkTable"}},
      {u"Searches", {u"Name", u"SQLStr", u"LinkTable"}},
  };
  try {
    for (const TNeed& n : needs) {
      const std::vector<TRow> rows = ReadBoundRows(
          u" SELECT UPPER(Name) FROM Information.TableColumns WHERE UPPER(TableName) = UPPER(:T) ",
          {{u"T", Variant(std::u16string(n.Table))}});
      for (const char16_t* c : n.Columns) {
        const std::u16string want = Upper(c);
        // A table that does not exist has no rows, so its first column already fails the test.
        // Names are compared in upper case on both sides.
        if (std::none_of(rows.begin(), rows.end(), [&](const TRow& r) { return !r.empty() && r[0] == want; }))
          return false;
      }
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void InstallBusinessObjects() {
  // Makes the list before the hooks are installed that look things up in it.
  BusinessObjects();
  InstallCalendarReader();
  SetBusinessObjectHooks(&Hooks());
  SetSelfTestServices(&SelfTests());
  SetResourceRecordPicker([](const std::u16string& aTableName, int32_t& aID) {
    // Asks TheList so that no list is made just for the question. The answer false means there is
    // nobody to ask; a table without an object is answered, with the ID -1.
    if (!TheList() || TheList()->Count() == 0) return false;
    TkvBusinessObject* bo = TheList()->Find(aTableName);
    aID = bo ? bo->GetID() : -1;
    return true;
  });
}

void ReleaseBusinessObjects() {
  // Only what is still ours is taken away, so hooks installed by somebody else meanwhile stay in
  // place. This happens before the objects are freed, so the data layer cannot reach them any
  // more.
  if (BusinessObjectHooks() == &Hooks()) SetBusinessObjectHooks(nullptr);
  if (SelfTestServices() == &SelfTests()) SetSelfTestServices(nullptr);
  SetResourceRecordPicker({});
  // The adapters point to the business objects and have to go before them.
  SelfTests().Forget();
  if (TheList()) {
    FrameworkTrace(u"uEntities finalization start");
    TheList().reset();
    FrameworkTrace(u"uEntities finalization end.");
  }
  ReleaseResourcesQuery();
}

// ---- The data exporter ----------------------------------------------------------------------

void TkvBusObjDataExporter::SetBusinessObject(TkvBusinessObject* Value) {
  FBusinessObject = Value;
  BuildTableLists();
}

std::u16string TkvBusObjDataExporter::TableAlias(int32_t Position) const {
  if (Position < 1 || Position > TableNameCount()) return u"";
  // Positions count from 1. The number keeps two tables with the same first letter apart: "Orders"
  // at 1 and "OrderNotes" at 2 become O1 and O2.
  return FrameworkFunctions()->FirstLetter(TableName(Position - 1)) + ZQBFromUtf8(std::to_string(Position));
}

void TkvBusObjDataExporter::AddTable(TkvBusinessObject* aBO) {
  TStringList names;
  // The fields come as one comma-separated text, which the string list takes apart, quotes
  // included. None is selected at first.
  names.SetCommaText(aBO->FieldsList());
  std::vector<TBusObjField> fields;
  for (int32_t i = 0; i < names.Count(); ++i) fields.push_back({names.Strings(i), false});
  TableNameList.emplace_back(aBO->TableName, std::move(fields));
}

void TkvBusObjDataExporter::BuildTableLists() {
  // Without an object the lists of the previous one stay.
  if (FBusinessObject == nullptr) return;
  FROMClause.clear();
  TableNameList.clear();
  // Must come before the FROM clause: TableAlias reads the name from the list and gives "" for a
  // position not yet in it. The same holds for the extensions in the loop.
  AddTable(FBusinessObject);
  FROMClause = u"FROM " + SQLName(FBusinessObject->TableName) + u" " + TableAlias(1) + u"\r";
  if (auto* master = dynamic_cast<TkvMasterBO*>(FBusinessObject)) {
    for (int32_t i = 0; i < master->ExtensionCount(); ++i) {
      TkvExtensionBO* extension = master->GetExtensionBO(i);
      AddTable(extension);
      // The master is table 1, so extension i has the position i + 2. The left join keeps master
      // records that have no row in an extension.
      FROMClause += u"  LEFT JOIN " + SQLName(extension->TableName) + u" " + TableAlias(i + 2) + u" ON " +
                    TableAlias(1) + u".ID = " + TableAlias(i + 2) + u".ID" + u"\r";
    }
  }
}

void TkvBusObjDataExporter::SelectField(const std::u16string& aTableName, const std::u16string& aFieldName,
                                        bool aSelected) {
  for (auto& table : TableNameList)
    if (SameText(table.first, aTableName)) {
      for (TBusObjField& f : table.second)
        if (f.FieldName == aFieldName) f.Selected = aSelected;
      return;
    }
}

std::u16string TkvBusObjDataExporter::SQLStr() const {
  std::u16string list;
  for (int32_t p = 1; p <= TableNameCount(); ++p)
    for (const TBusObjField& f : TableNameList[size_t(p - 1)].second)
      if (f.Selected) list += u"  " + TableAlias(p) + u"." + SQLName(f.FieldName) + u",\r";
  // The comma before the last line end goes.
  if (list.size() >= 2) list.erase(list.size() - 2, 1);
  return u"SELECT\r" + list + u"\r" + FROMClause + u"\r" + WHEREClause;
}
