// Stored resources and their cache (see uResources.h).
#include "framework/business/uResources.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "framework/business/uFrameworkFunctions.h"
#include "framework/data/uDBText.h"
#include "framework/data/uFrameworkServices.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbsysutils.h"

namespace {

// One row of kKinds. Name is compared with a resource's Component text, so it must match the
// stored type name exactly, including case and blanks.
struct TKind {
  const char16_t* Name;
  int32_t Image;
  TkvActionType Type;
};

// The component kinds: image and the action type of the menus.
const TKind kKinds[] = {
    {u"Grid", 31, atDashboard},
    {u"Cube", 42, atDashboard},
    {u"Chart", 40, atDashboard},
    {u"Dataviewer", 33, atDashboard},
    {u"Kanban Board", 145, atDashboard},
    {u"Tree", 135, atDashboard},
    {u"Treeview", 48, atDashboard},
    {u"Report", 29, atReport},
    {u"Save PDF", 143, atAction},
    {u"Email PDF", 143, atAction},
    {u"Save Excel", 184, atAction},
    {u"Save CSV", 184, atAction},
    {u"Email CSV", 184, atAction},
    {u"WorkSurface", 180, atWorkSurface},
    {u"Calendar WorkSurface", 180, atWorkSurface},
    {u"Rapid Entry Grid", 186, atAction},
    {u"Pascal Script Action", 159, atAction},
    {u"Custom Resource", 135, atDashboard},
};

// Returns nullptr for an unknown kind; the two public lookups below then supply their own
// defaults. The pointer refers to the static table and stays valid.
const TKind* FindKind(const std::u16string& aComponent) {
  for (const TKind& k : kKinds)
    if (aComponent == k.Name) return &k;
  return nullptr;
}

// Kept inside a function so that the picker exists on first use, whatever the order in which
// static objects are set up. It stays empty until SetResourceRecordPicker is called, and TargetID
// then reports False.
TkvResourceRecordPicker& RecordPicker() {
  static TkvResourceRecordPicker picker;
  return picker;
}

// Holds the program's one query. ResourcesQuery fills it on first need and ReleaseResourcesQuery
// empties it.
std::unique_ptr<TkvResourcesQ>& TheQuery() {
  static std::unique_ptr<TkvResourcesQ> q;
  return q;
}

// ReverseEngineerSQL places the result between single quotes of its own.
std::u16string Doubled(const std::u16string& S) { return QuoteLiteral(S); }

std::u16string IntToStr(int32_t V) { return ZQBFromUtf8(std::to_string(V)); }

bool Contains(const std::u16string& S, const char16_t* Part) { return S.find(Part) != std::u16string::npos; }

// A column that is absent from the result set reads the same as a null one: as an empty text here,
// as Default in ResInt.
std::u16string ResField(TDataSet* D, const char16_t* Name) {
  TField* f = D->FindField(Name);
  return f == nullptr || f->IsNull() ? std::u16string() : f->AsString();
}
int32_t ResInt(TDataSet* D, const char16_t* Name, int32_t Default) {
  TField* f = D->FindField(Name);
  return f == nullptr || f->IsNull() ? Default : f->AsInteger();
}

// The typed value of a prompt ("" when cancelled).
std::u16string AskValue(const std::u16string& aCaption) {
  std::u16string value;
  if (TkvDialogService* d = DialogService()) d->InputQuery(aCaption, aCaption, value);
  return value;
}

// The record ID for the target table, or False when there are no objects.
bool TargetID(const std::u16string& aTable, int32_t& aID) {
  if (!RecordPicker()) return false;
  return RecordPicker()(aTable, aID);
}

}  // namespace

// An unknown kind gets image 135, the one that "Tree" and "Custom Resource" also use.
int32_t ResourceKindImageIndex(const std::u16string& aComponent) {
  const TKind* k = FindKind(aComponent);
  return k ? k->Image : 135;
}

TkvActionType ResourceKindActionType(const std::u16string& aComponent) {
  const TKind* k = FindKind(aComponent);
  return k ? k->Type : atDashboard;
}

// Matches the location's type name exactly; a null location arrives here as an empty text and
// gives atUnknown.
TkvActionTarget ResourceLocationTarget(const std::u16string& aLocation) {
  if (aLocation == u"Record") return atRecord;
  if (aLocation == u"Entity") return atEntity;
  if (aLocation == u"System") return atSystem;
  if (aLocation == u"Scheduler") return atScheduler;
  if (aLocation == u"Treeview") return atTreeview;
  if (aLocation == u"Program Resource") return atProgramResource;
  return atUnknown;
}

// Passing an empty picker takes the old one away. SQLStrWithIDOrDates can then fill in a record ID
// only from the resource's own variable ID.
void SetResourceRecordPicker(TkvResourceRecordPicker Picker) { RecordPicker() = std::move(Picker); }

// Works in two passes. The first blanks the placeholders in a copy and has SQLTextPlaces work out
// the places in it; the second copies aSQL and hands each value, with its place and its two
// neighbouring characters, to SQLValueAt. Both passes must recognise the same placeholders: "%s",
// "%0:s" and "%1:s", with "%%" for a plain percent sign.
std::u16string FormatSQLTextValues(const std::u16string& aSQL, const std::vector<std::u16string>& Values) {
  // Where each placeholder stands, read with the placeholders as blanks
  // (the "s" of "%s" is no part of the word after it).
  std::u16string masked = aSQL;
  for (size_t i = 0; i + 1 < masked.size(); ++i) {
    if (masked[i] != u'%') continue;
    if (masked[i + 1] == u'%') {
      // Steps over the second percent sign, so that in "%%s" the "%s" part is not taken for a
      // placeholder.
      ++i;
    } else if (masked[i + 1] == u's') {
      masked.replace(i, 2, 2, u' ');
    } else if (masked.compare(i + 1, 3, u"0:s") == 0 || masked.compare(i + 1, 3, u"1:s") == 0) {
      // Four characters give way to four blanks, as two do to two above. The copy keeps its
      // length, which is what lets places[i] be looked up with an index into aSQL.
      masked.replace(i, 4, 4, u' ');
    }
  }
  const std::vector<kvtext::TSQLPlace> places = kvtext::SQLTextPlaces(masked);
  std::u16string out;
  for (size_t i = 0; i < aSQL.size(); ++i) {
    const char16_t c = aSQL[i];
    if (c != u'%') {
      out += c;
      continue;
    }
    // Up to three characters after the percent sign. At the end of the text this is empty, no case
    // below fits, and the conversion error is raised.
    const std::u16string rest = aSQL.substr(i + 1, 3);
    size_t index = 0, length = 0;
    if (rest.compare(0, 1, u"%") == 0) {
      out += u'%';
      i += 1;
      continue;
    }
    if (rest.compare(0, 1, u"s") == 0) {
      length = 1;
    } else if (rest == u"0:s") {
      length = 3;
    } else if (rest == u"1:s") {
      index = 1;
      length = 3;
    } else {
      // A single percent sign raises too, so a pattern such as LIKE 'A%' has to be written as LIKE
      // 'A%%' in a statement that passes through here.
      throw EConvertError(u"Format '" + aSQL + u"' invalid or incompatible with argument");
    }
    // A placeholder without a matching value is filled as an empty text and raises no error.
    const std::u16string v = index < Values.size() ? Values[index] : std::u16string();
    // The neighbour on the left comes from the finished output, so it may be the end of a value
    // just inserted; the one on the right comes from the template. In "a = '%s'" the placeholder
    // is at 5 with length 1, so after is the quote at 7.
    const char16_t before = out.empty() ? char16_t(0) : out.back();
    const char16_t after = i + 1 + length < aSQL.size() ? aSQL[i + 1 + length] : char16_t(0);
    out += kvtext::SQLValueAt(places[i], v, before, after);
    // Skips what follows the percent sign, and the loop's own step covers the sign itself. For
    // "%0:s" at 10, i becomes 13 and the next character read is at 14.
    i += length;
  }
  return out;
}

// ---- TkvResource ----------------------------------------------------------------------------

TkvResource::TkvResource(TComponent* AOwner) : TComponent(AOwner) {}

// Brings the fields back to the state that callers read as "no resource": ID -1 and an empty
// ResName, which ResExists relies on. MinDate and MaxDate keep their values.
void TkvResource::Clear() {
  ID = -1;
  AuthorID = 0;
  Component.clear();
  ComponentID = -1;
  Description.clear();
  LinkTable.clear();
  TargetTable.clear();
  ObjectProperties.clear();
  ResName.clear();
  SecurityLevel = 0;
  SQLStr.clear();
  SetVariableID(-1);
  ActionTarget = atUnknown;
  Location.clear();
  Populated = false;
}

// The callback runs on each call, even when the value is the same. Clear also comes through here,
// so the callback must cope with -1.
void TkvResource::SetVariableID(int32_t Value) {
  FVariableID = Value;
  // The open work surface of the resource shows that record.
  if (SelectWorkSurfaceRecord) SelectWorkSurfaceRecord(Value);
}

std::u16string TkvResource::Details() const {
  return Format(u"%s %s (%s/%s) \"%s\"", {Location, Component, LinkTable, TargetTable, ResName});
}

// Each step starts again from SQLStr and not from the result of the step before, so a statement
// should use one kind of placeholder. A statement with none comes back as it is. The call can open
// prompts or the record picker, so it should run once per use.
std::u16string TkvResource::SQLStrWithIDOrDates() {
  std::u16string result = SQLStr;
  // 1. The record ID.
  if (Contains(SQLStr, u"%d") || Contains(SQLStr, u"%0:d")) {
    // A variable ID above 0 wins, and the picker is asked only without one. If the picker gives no
    // record, the statement is returned with its placeholder still in it.
    if (FVariableID > 0) {
      result = Format(SQLStr, {FVariableID});
    } else if (!TargetTable.empty()) {
      int32_t id = -1;
      if (!TargetID(TargetTable, id)) return SQLStr;
      result = Format(SQLStr, {id});
    }
  }
  // 2. "[BO <table>]".
  if (Contains(SQLStr, u"[BO ") && !TargetTable.empty()) {
    int32_t id = FVariableID;
    if (id < 1 && !TargetID(TargetTable, id)) return result;
    // Only the macro that names this resource's own target table is replaced. With TargetTable
    // "Orders" and ID 57, "[BO Orders]" becomes "57"; the search goes on behind the inserted
    // digits.
    const std::u16string macro = u"[BO " + TargetTable + u"]";
    const std::u16string idText = IntToStr(id);
    std::u16string s = SQLStr;
    for (size_t at = s.find(macro); at != std::u16string::npos; at = s.find(macro, at + idText.size()))
      s.replace(at, macro.size(), idText);
    result = s;
  }
  // 3. One text value; 4. two.
  const bool first = Contains(SQLStr, u"%0:s"), second = Contains(SQLStr, u"%1:s");
  // A MinDate that is already set is used without asking. "%0:s" counts as a single value only
  // when "%1:s" is absent; with both present the next step does the work.
  if (Contains(SQLStr, u"%s") || (first && !second)) {
    const std::u16string v = MinDate.empty() ? AskValue(u"Please enter a value, probably a date.") : MinDate;
    result = FormatSQLTextValues(SQLStr, {v});
  }
  if (first && second) {
    std::u16string a = MinDate, b = MaxDate;
    // If either date is missing both are asked for, so a preset date is never paired with a typed
    // one.
    if (a.empty() || b.empty()) {
      a = AskValue(u"Please enter first value, probably a date.");
      b = AskValue(u"Please enter second value, probably a date.");
    }
    result = FormatSQLTextValues(SQLStr, {a, b});
  }
  return result;
}

// Writes location and component as TypeID('name') calls, so the statement looks the types up by
// name where it is run and does not carry their numbers. The record's own ID is written as a
// number. Lines are parted by CR alone, and the text ends with "!".
std::u16string TkvResource::ReverseEngineerSQL() const {
  return Format(u"INSERT INTO Resources \r( ID, \"Name\", LocationID, ComponentID, \r  SQLStr, \"Description\", "
                u"ObjectProperties, \r SecurityLevel, LinkTable, TargetTable )\r VALUES\r(%d, '%s', TypeID('%s'), "
                u"TypeID('%s'), \r '%s', \r '%s', \r '%s', \r %d, '%s', '%s' )",
                {ID, Doubled(ResName), Doubled(Location), Doubled(Component), Doubled(SQLStr), Doubled(Description),
                 Doubled(ObjectProperties), SecurityLevel, Doubled(LinkTable), Doubled(TargetTable)}) +
         u"!\r";
}

// Does nothing for a negative ID, which is what a cleared resource has. The object takes the new
// value before the row is updated.
void TkvResource::UpdateObjectProperties(const std::u16string& Value) {
  if (ID < 0) return;
  ObjectProperties = Value;
  TkvQuery* q = DBExecQ();
  q->CloseUnprepare();
  q->SQL()->SetText(Format(u" UPDATE Resources  SET ObjectProperties = :OP  WHERE ID = %d ", {ID}));
  q->Prepare();
  // The value travels as a parameter, so quotes and percent signs in it touch neither the SQL text
  // nor Format.
  q->ParamByName(u"OP")->SetValue(Variant(Value));
  q->ExecSQL();
  q->CloseUnprepare();
}

// Follows the same steps as UpdateObjectProperties for the SQLStr column. The statement text is
// bound as a parameter, which matters here because it usually holds quotes and placeholders of its
// own.
void TkvResource::UpdateSQLStr(const std::u16string& Value) {
  if (ID < 0) return;
  SQLStr = Value;
  TkvQuery* q = DBExecQ();
  q->CloseUnprepare();
  q->SQL()->SetText(Format(u" UPDATE Resources  SET SQLStr = :SQ  WHERE ID = %d ", {ID}));
  q->Prepare();
  q->ParamByName(u"SQ")->SetValue(Variant(Value));
  q->ExecSQL();
  q->CloseUnprepare();
}

// ---- Running a resource ---------------------------------------------------------------------

namespace {

// Returns a reference to the pointer so that SetResourceViews can assign through it. Nothing here
// deletes the installed object; it belongs to whoever installed it.
TkvResourceViews*& InstalledViews() {
  static TkvResourceViews* views = nullptr;
  return views;
}

// The installed views, or the defaults that say what is not available.
TkvResourceViews& Views() {
  static TkvResourceViews* defaults = new TkvResourceViews;  // lives to the end of the process
  return InstalledViews() != nullptr ? *InstalledViews() : *defaults;
}

// A chosen file name ("" when none): the save question, else the notice.
std::u16string AskFileName(const std::u16string& aDefaultExt, const std::u16string& aFilter,
                           const std::u16string& aExt) {
  std::u16string name;
  if (!AskSaveFileName(aDefaultExt, aFilter, name)) {
    ShowTimedMessage(u"No file-name returned, cancelling");
    return u"";
  }
  // The dialog asked about the name it gave: it stays as it is when it
  // ends with the extension (in any case). Otherwise the extension is
  // added, and that name, which the dialog never saw, is asked about when
  // a file of that name exists.
  auto lower = [](std::u16string S) {
    // Folds only the letters A to Z, which is enough for the extensions used here.
    for (char16_t& c : S)
      if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
    return S;
  };
  // The length test must come first. Sizes are unsigned, so for the name "a" and ".pdf" the
  // difference 1 - 4 would wrap to a huge number and substr would raise out_of_range. "Out.PDF"
  // passes and is kept as typed.
  if (name.size() >= aExt.size() && lower(name.substr(name.size() - aExt.size())) == lower(aExt)) return name;
  name += aExt;
  std::error_code error;
  // This form of exists reports a failure through error and returns false, so a path that cannot
  // be examined is used without a question.
  if (std::filesystem::exists(std::filesystem::path(ZQBToUtf8(name)), error) &&
      !SimpleCheck(Format(u"\"%s\" already exists. Do you want to replace it?", {name}), true)) {
    ShowTimedMessage(u"No file-name returned, cancelling");
    return u"";
  }
  return name;
}

void OfferToOpen(const std::u16string& aFileName) {
  if (SimpleCheck(Format(u"Open \"%s\" Now?", {aFileName}), false)) FrameworkFunctions()->OpenFile(aFileName);
}

}  // namespace

TkvResourceViews::~TkvResourceViews() = default;

// Shared answer of the default Show methods and RunScript. They return nullptr where a window is
// expected, so callers of Execute must accept that no window was made.
void TkvResourceViews::NotAvailable(const TkvResource& aRes) {
  ShowMessage(Format(u"Sorry, \"%s\" resources cannot be shown in this program yet", {aRes.Component}));
}
// The grid, rapid-entry and data-viewer windows are the layouts' and the
// views' (installed with them); charts and cubes wait for their panels,
// kanban boards for theirs, reports for the reports list, work surfaces for
// the modeller's surfaces and scripts for the script engine.
TObject* TkvResourceViews::ShowGrid(TkvResource& aRes, const std::u16string&, TObject*) {
  NotAvailable(aRes);
  return nullptr;
}
TObject* TkvResourceViews::ShowRapidEntryGrid(TkvResource& aRes, TObject*) {
  NotAvailable(aRes);
  return nullptr;
}
TObject* TkvResourceViews::ShowDataviewer(TkvResource& aRes, const std::u16string&, TObject*) {
  NotAvailable(aRes);
  return nullptr;
}
TObject* TkvResourceViews::ShowCube(TkvResource& aRes, const std::u16string&, TObject*) {
  NotAvailable(aRes);
  return nullptr;
}
TObject* TkvResourceViews::ShowChart(TkvResource& aRes, const std::u16string&, TObject*) {
  NotAvailable(aRes);
  return nullptr;
}
TObject* TkvResourceViews::ShowKanbanBoard(TkvResource& aRes, TObject*) {
  NotAvailable(aRes);
  return nullptr;
}
TObject* TkvResourceViews::ShowWorkSurface(TkvResource& aRes, bool, TObject*) {
  NotAvailable(aRes);
  return nullptr;
}
void TkvResourceViews::ShowReport(TkvResource& aRes, const std::u16string&) { NotAvailable(aRes); }
// The contract is that the file name itself comes back on success and any other text is a message.
// These defaults therefore make SaveReportFile show the text and return false.
std::u16string TkvResourceViews::ReportToFile(TkvResource&, const std::u16string&, bool aExcel) {
  return aExcel ? u"-some failure in Excel File generation-" : u"-some failure in PDF generation-";
}
void TkvResourceViews::RunScript(TkvResource& aRes, const std::u16string&) { NotAvailable(aRes); }
// Has no resource to name, so it gives its own notice in place of NotAvailable.
void TkvResourceViews::PreviewReport(const std::u16string&, const std::u16string&, int32_t) {
  ShowMessage(u"Sorry, reports cannot be shown in this program yet");
}

// Takes no ownership: the object must outlive its use or be replaced first. Passing nullptr brings
// the defaults back.
void SetResourceViews(TkvResourceViews* Views_) { InstalledViews() = Views_; }
// May return nullptr, unlike the internal Views, which falls back to the defaults.
TkvResourceViews* ResourceViews() { return InstalledViews(); }

// Chooses the handler by the Component text. The history entry and the hint are made first, so
// they also appear for a run that is then cancelled or refused. Kinds that need data get the
// filled-in SQL, whose prompts come up before the view is called; the others receive just the
// resource. The result is the view's object, or nullptr for kinds that only act.
TObject* TkvResource::Execute(TObject* aParent) {
  DBObject()->LogEditHistory(u"Resources", Component + u" " + ResName, -1, ID);
  Application()->SetHint(Format(u"\"%s\" %s Resource run. ID=%d", {ResName, Component, ID}));
  TkvResourceViews& views = Views();
  const std::u16string& k = Component;
  if (k == u"Grid") return views.ShowGrid(*this, SQLStrWithIDOrDates(), aParent);
  if (k == u"Cube") return views.ShowCube(*this, SQLStrWithIDOrDates(), aParent);
  if (k == u"Chart") return views.ShowChart(*this, SQLStrWithIDOrDates(), aParent);
  if (k == u"Save PDF") {
    SavePDF();
    return nullptr;
  }
  if (k == u"Report") {
    views.ShowReport(*this, SQLStrWithIDOrDates());
    return nullptr;
  }
  if (k == u"Tree") {
    ShowMessage(u"\"Tree\" resources cannot be previewed, sorry");
    return nullptr;
  }
  if (k == u"Kanban Board") return views.ShowKanbanBoard(*this, aParent);
  if (k == u"Dataviewer") return views.ShowDataviewer(*this, SQLStrWithIDOrDates(), aParent);
  if (k == u"WorkSurface") return views.ShowWorkSurface(*this, false, aParent);
  if (k == u"Calendar WorkSurface") return views.ShowWorkSurface(*this, true, aParent);
  if (k == u"Save CSV") {
    SaveCSV();
    return nullptr;
  }
  if (k == u"Save Excel") {
    SaveExcel();
    return nullptr;
  }
  if (k == u"Rapid Entry Grid") return views.ShowRapidEntryGrid(*this, aParent);
  if (k == u"Pascal Script Action") {
    ExecuteScriptAction();
    return nullptr;
  }
  // Reached by any Component text not handled above. An ID above 0 means the resource is a stored
  // row, so the message points at its ComponentID; otherwise it suggests a restart.
  if (ID > 0)
    ShowMessage(Format(u"Sorry, unable to process: \"%s\" resource, stored as ID: %d, it does not have a correctly "
                       u"set \"ComponentID\"",
                       {ResName, ID}));
  else
    ShowMessage(u"Sorry, unable to process resource, it has probably just been added to the system. Please try "
                u"exiting your App and restarting, this should reload the resources.");
  return nullptr;
}

bool TkvResource::SaveReportFile(const std::u16string& aDefaultExt, const std::u16string& aFilter,
                                 const std::u16string& aExt, bool aExcel) {
  // The text "xml" in the properties is taken as the sign that a report layout exists. Without it
  // the user gets the notice and the report view, and the file question still follows.
  if (!Contains(ObjectProperties, u"xml")) {
    ShowMessage(u"No Report has been designed to use generate a PDF.\rPlease ask your developer to design a report "
                u"for this Ulmex Resource.");
    Views().ShowReport(*this, SQLStrWithIDOrDates());
  }
  const std::u16string name = AskFileName(aDefaultExt, aFilter, aExt);
  if (name.empty()) return false;
  const std::u16string outcome = Views().ReportToFile(*this, name, aExcel);
  // ReportToFile reports success by returning the same name; any other text is shown as the
  // reason.
  if (outcome != name) {
    ShowTimedMessage(outcome);
    return false;
  }
  OfferToOpen(name);
  return true;
}

bool TkvResource::SavePDF() { return SaveReportFile(u".PDF", u"PDF|*.pdf", u".pdf", false); }
bool TkvResource::SaveExcel() { return SaveReportFile(u".xlsx", u"xlsx|*.xlsx", u".xlsx", true); }

// The file name is asked for before the query runs, so cancelling costs no database work. The
// result is true only when the file was written.
bool TkvResource::SaveCSV() {
  const std::u16string name = AskFileName(u".csv", u"CSV|*.csv", u".csv");
  if (name.empty()) return false;
  TkvQuery* q = DBExecQ();
  q->CloseUnprepare();
  bool written = false;
  try {
    // Filling in the SQL is inside the try block too, so a standard exception raised while
    // building the statement is shown like one from the query.
    q->RefreshData(SQLStrWithIDOrDates());
    written = q->Active() && q->SaveToCSVFile(name, true);
  } catch (const std::exception& e) {
    ShowMessage(u"Unable to save the CSV file:\r" + ZQBFromUtf8(e.what()));
  }
  // Runs after success and after a caught failure alike, and before the file is offered for
  // opening.
  q->CloseUnprepare();
  if (written) OfferToOpen(name);
  return written;
}

void TkvResource::ExecuteScriptAction() {
  // A script runs for users at its resource's level, over the dataset of
  // an object of its target table.
  if (DBObject()->GetSecurityLevel() < SecurityLevel) {
    ShowMessage(Format(u"Sorry, you do not have adequate security to run the \"%s\" script", {ResName}));
    return;
  }
  // A missing target table, missing hooks or an unknown business object ends the run without a
  // message.
  if (TargetTable.empty() || BusinessObjectHooks() == nullptr || !BusinessObjectHooks()->Exists(TargetTable)) return;
  Views().RunScript(*this, TargetTable);
}

// ---- TkvResourcesQ --------------------------------------------------------------------------

TkvResourcesQ::TkvResourcesQ(TComponent* AOwner) : TkvQuery(AOwner) {
  // While the program is closing the object is built without opening anything. LoadResource
  // accepts a null FResource for this reason, and ResByName makes one when it needs it.
  if (ApplicationExiting) return;
  if (!DBConnected || DBObject() == nullptr || !DBObject()->Connected())
    throw Exception(u"Attempt to access ResourcesQ prior to database connection");
  FResource = NewResource();
  const int32_t level = DBObject()->GetSecurityLevel();
  TkvQuery* q = DBExecQ();
  // ResByName returns the first row with a name, so a second report of the same name could not be
  // reached by name. The check runs for each user, but only levels above 80 see the warning.
  q->RefreshData(u" SELECT  Name, COUNT(*) as \"Count\",  LIST(CAST(ID AS VARCHAR)) as IDs  FROM Resources  WHERE "
                 u"ComponentID = TypeID('Report')  GROUP BY Name  HAVING \"Count\" > 1");
  if (level > 80 && q->Active() && !q->IsEmpty())
    ShowMessage(u"WARNING: Report-Records found with duplicate Names the in \"Resources\" framework "
                u"table.\rPlease ask your administrator to rename these resources to remove duplications:\r\r" +
                q->DataToString(true, u','));
  q->CloseUnprepare();
  // The one level fills both "%0:d" places: a row must be within the user's level itself, and its
  // link table must be too, unless it has none. Resources above that level are simply not in the
  // rows, so the lookups treat them as not existing.
  SQL()->SetText(Format(u" SELECT \r  ID, \r  Name, \r  SQLStr, \r  ObjectProperties, \r  LinkTable, \r  "
                        u"TargetTable,\r  Description, \r  AuthorID, \r  LocationID, \r  T.Name as Location, \r  "
                        u"T1.Name as Component, \r  ComponentID, \r  SecurityLevel \r FROM Resources R \r LEFT JOIN "
                        u"Types T ON T.ID = R.LocationID \r LEFT JOIN Types T1 ON T1.ID = R.ComponentID \r WHERE "
                        u"SecurityLevel <= %0:d \r AND ((LinkTable IN \r    (SELECT Name FROM BusinessObjects\r     "
                        u"WHERE SecurityLevel <= %0:d))\r     OR (LinkTable IS NULL)) \r ORDER BY Name ",
                        {level}));
  Open();
  // The hook is set after Open, so the first row is loaded by the explicit call that follows.
  AttachHook();
  LoadResource(FResource);
}

// The hook goes first because it captures this and uses FResource, while the base class still has
// its own teardown to do. FResourceList only points at objects in FOwned, so it is emptied before
// they are freed.
TkvResourcesQ::~TkvResourcesQ() {
  DetachHook();
  FResourceList.clear();
  FOwned.clear();
}

// Every resource handed out is owned by FOwned until the query is destroyed. Growth of the vector
// moves only the owning pointers, so addresses given to callers stay valid.
TkvResource* TkvResourcesQ::NewResource() {
  FOwned.push_back(std::make_unique<TkvResource>(nullptr));
  return FOwned.back().get();
}

// Records ID and name of each row in dataset order, so that an index in FRows is also the row's
// distance from the first row. It moves the cursor to the end and works once, until RefreshRows
// resets the flag. A null ID is stored as -1.
void TkvResourcesQ::IndexRows() {
  if (FRowsIndexed) return;
  FRowsIndexed = true;
  FRows.clear();
  if (!Active()) return;
  TField* id = FindField(u"ID");
  TField* name = FindField(u"Name");
  if (id == nullptr || name == nullptr) return;
  for (First(); !Eof(); Next()) FRows.emplace_back(id->IsNull() ? -1 : id->AsInteger(), name->AsString());
}

// Returns the cached object for the row's ID if there is one, without reading the row again;
// otherwise loads and caches a new one. Gives nullptr when there is no row, where ResByID gives a
// cleared resource.
TkvResource* TkvResourcesQ::ResAtCurrentRow() {
  if (!Active() || IsEmpty()) return nullptr;
  const int32_t id = ResInt(this, u"ID", -1);
  const std::u16string key = IntToStr(id);
  for (const auto& [k, res] : FResourceList)
    if (k == key) return res;
  TkvResource* res = NewResource();
  LoadResource(res);
  FResourceList.emplace_back(key, res);
  return res;
}

// Keeps FResource in step with the current row. Code that moves the cursor for its own purposes
// takes the hook off first.
void TkvResourcesQ::AttachHook() {
  AfterScroll = [this](TDataSet*) { LoadResource(FResource); };
}
void TkvResourcesQ::DetachHook() { AfterScroll = nullptr; }

// Copies the current row into aResource, or clears it when there is no row. The variable ID and
// the two dates do not come from the row and are left alone by a load.
void TkvResourcesQ::LoadResource(TkvResource* aResource) {
  if (aResource == nullptr) return;
  if (!Active() || IsEmpty()) {
    aResource->Clear();
    return;
  }
  aResource->ID = ResInt(this, u"ID", -1);
  aResource->ResName = ResField(this, u"Name");
  aResource->ObjectProperties = ResField(this, u"ObjectProperties");
  aResource->TargetTable = ResField(this, u"TargetTable");
  aResource->LinkTable = ResField(this, u"LinkTable");
  aResource->SecurityLevel = ResInt(this, u"SecurityLevel", 0);
  aResource->SQLStr = ResField(this, u"SQLStr");
  aResource->AuthorID = ResInt(this, u"AuthorID", 0);
  aResource->ComponentID = ResInt(this, u"ComponentID", -1);
  aResource->Component = ResField(this, u"Component");
  aResource->Description = ResField(this, u"Description");
  aResource->Location = ResField(this, u"Location");
  // Derived from Location, so it has to follow that assignment.
  aResource->ActionTarget = ResourceLocationTarget(aResource->Location);
  aResource->Populated = true;
}

// Never returns nullptr. A cached resource comes back without moving the cursor. Otherwise the
// hook is off during the search, so FResource keeps its content although the cursor ends on
// another row.
TkvResource* TkvResourcesQ::ResByID(int32_t aID) {
  const std::u16string key = IntToStr(aID);
  for (const auto& [id, res] : FResourceList)
    if (id == key) return res;
  DetachHook();
  TkvResource* res = NewResource();
  IndexRows();
  int32_t row = -1;
  for (size_t i = 0; i < FRows.size(); ++i)
    if (FRows[i].first == aID) {
      row = int32_t(i);
      break;
    }
  if (row >= 0) {
    First();
    // MoveBy counts from the first row: for index 3, First stands on row 0 and three steps reach
    // it. Index 0 needs no move.
    if (row > 0) MoveBy(row);
    LoadResource(res);
    FResourceList.emplace_back(key, res);
  } else {
    // An unknown ID gives a fresh cleared resource that is not cached, so a row that appears after
    // RefreshRows can still be found later.
    res->Clear();
  }
  AttachHook();
  return res;
}

// The name must match exactly, and the first match in row order wins. A miss clears and returns
// the shared FResource, which the next scroll fills again, so callers should not hold on to it.
TkvResource* TkvResourcesQ::ResByName(const std::u16string& aResName) {
  IndexRows();
  for (const auto& [id, name] : FRows)
    if (name == aResName) return ResByID(id);
  if (FResource == nullptr) FResource = NewResource();
  FResource->Clear();
  return FResource;
}

// Works because a miss returns a resource with an empty name. The question has side effects: a hit
// loads the resource into the cache and a miss clears FResource.
bool TkvResourcesQ::ResExists(const std::u16string& Value) { return !ResByName(Value)->ResName.empty(); }

// Forgets the cache but frees nothing, since FOwned still holds the objects. Pointers given out
// earlier stay valid with their old values, and the next lookup loads a new object.
void TkvResourcesQ::ClearList() { FResourceList.clear(); }

// Reopens the same statement, so the security level taken in the constructor still applies. The
// row index is rebuilt on the next lookup, but cached resources keep their old values until
// ClearList is called.
void TkvResourcesQ::RefreshRows() {
  if (!Active()) return;
  DetachHook();
  Close();
  Open();
  FRowsIndexed = false;
  AttachHook();
  LoadResource(FResource);
}

// ---- The program's query --------------------------------------------------------------------

TkvResourcesQ* ResourcesQuery() {
  static bool traced = false;
  if (!traced) {
    traced = true;
    FrameworkTrace(u"uResources Initialization");
  }
  // The constructor raises without a database connection. The holder then stays empty, so a later
  // call tries again.
  if (!TheQuery()) TheQuery() = std::make_unique<TkvResourcesQ>(nullptr);
  return TheQuery().get();
}

// The resource belongs to the query, so the pointer is valid only until ReleaseResourcesQuery.
TkvResource* ResourceByID(int32_t aID) { return ResourcesQuery()->ResByID(aID); }
TkvResource* ResourceByName(const std::u16string& aResName) { return ResourcesQuery()->ResByName(aResName); }

// Looks without creating the query, unlike ResourcesQuery, so it can be asked before there is a
// connection.
bool ResourcesQueryExists() { return TheQuery() != nullptr; }

// Destroys the query together with all resources it handed out. A later ResourcesQuery call would
// build a new one.
void ReleaseResourcesQuery() {
  if (!TheQuery()) return;
  FrameworkTrace(u"uResources Finalization");
  TheQuery().reset();
}
