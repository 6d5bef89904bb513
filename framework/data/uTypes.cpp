// The Types cache (see uTypes.h and README.md, Status and type lookups).
#include "framework/data/uTypes.h"

#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbsysutils.h"

namespace {

// Keeps the current rows of the Types table in one shared query, made on the first call of
// TypesQuery. Moving to a row fires AfterScroll, which copies the row into TypesItem; that is how
// the Locate methods return a filled item. Lookups between name and ID read FullList, loaded
// before any filter is set, while TypesList holds the rows of the active filter for a selection
// list. Filter, item and list are shared by all callers, so a result holds only until the next
// call that moves or filters the query.
TkvTypesQ* gTypesQ = nullptr;

constexpr char16_t kTypesSQL[] =
    u" SELECT ID, Name, LinkField, LinkTable FROM Types WHERE Current = true ORDER BY LinkTable, LinkField, Name ";
// Used when the table has a Color column; naming a missing column would make the query fail to
// open.
constexpr char16_t kTypesColorSQL[] =
    u" SELECT ID, LinkField, LinkTable, Color, Name FROM Types WHERE Current = true ORDER BY LinkTable, LinkField, Name ";

}  // namespace

TkvTypesItem::TkvTypesItem(TComponent* AOwner) : TComponent(AOwner) { Clear(); }

// An ID of -1 with Populated false marks an item that holds no row.
void TkvTypesItem::Clear() {
  ID = -1;
  LinkTable.clear();
  LinkField.clear();
  TypesName.clear();
  Color = 0;
  Populated = false;
}

std::u16string TkvTypesItem::Details() const {
  return Format(u"%d %s (links to \"%s\", \"%s\") (color=\"%d\")", {ID, TypesName, LinkTable, LinkField, Color});
}

std::u16string TkvTypesItem::ReverseEngineerSQL() const {
  return Format(u"INSERT INTO Types\r(ID, \"Name\", LinkTable, LinkField, Color)\r VALUES \r(%d, '%s', '%s', '%s', "
                u"%d)\r!",
                {ID, QuoteLiteral(TypesName), QuoteLiteral(LinkTable), QuoteLiteral(LinkField), Color});
}

TkvTypesQ::TkvTypesQ() : TZQBQuery(nullptr) {
  // While the application exits, the object stays an empty shell without item, lists or SQL, which
  // is why the other methods test for null.
  if (ApplicationExiting) return;
  if (!DBConnected) throw Exception(u"Attempt to access TypesQ prior to database connection");
  SetDatabaseName(DBObject()->DatabaseName());
  SetSessionName(DBObject()->SessionName());
  TypesItem = new TkvTypesItem(this);
  TypesList = std::make_unique<TkvIDStore>(u"");
  FullList = std::make_unique<TkvIDStore>(u"");
  TkvQuery* q = DBExecQ();
  // Asks the database's catalogue whether the column exists, which decides the SELECT below and
  // whether CopyRow reads Color.
  q->RefreshData(u" SELECT Name FROM Information.TableColumns WHERE TableName = 'Types' AND Name = 'Color' ");
  IncludeColor = q->DataPresent();
  q->CloseUnprepare();
  SQL()->SetText(IncludeColor ? kTypesColorSQL : kTypesSQL);
  Open();
  FullList->Clear();
  // Walked before the handler is installed, so loading does not copy each row into TypesItem.
  for (First(); !Eof(); Next()) FullList->AddPair(FieldByName(u"Name")->AsString(), FieldByName(u"ID")->AsInteger());
  InstallHandler(true);
  TraceMessage(Format(u"TkvTypesQ Global Types list class Create completed, %d records in the list", {FullList->Count()}));
}

TkvTypesQ::~TkvTypesQ() {
  // The handler goes first, so that no scroll during the teardown reaches CopyRow.
  InstallHandler(false);
  FullList.reset();
  TypesList.reset();
}

void TkvTypesQ::InstallHandler(bool aOn) {
  if (aOn)
    AfterScroll = [this](TDataSet*) { CopyRow(); };
  else
    AfterScroll = nullptr;
}

void TkvTypesQ::CopyRow() {
  if (TypesItem == nullptr || !Active() || IsEmpty()) return;
  TypesItem->ID = FieldByName(u"ID")->AsInteger();
  TypesItem->TypesName = FieldByName(u"Name")->AsString();
  TypesItem->LinkTable = FieldByName(u"LinkTable")->AsString();
  TypesItem->LinkField = FieldByName(u"LinkField")->AsString();
  // Without the column, Color keeps the 0 set by Clear.
  if (IncludeColor) TypesItem->Color = FieldByName(u"Color")->AsInteger();
  TypesItem->Populated = true;
}

// Walked with the handler on: the item ends up holding the last row.
void TkvTypesQ::FillTypesList() {
  if (TypesList == nullptr) return;
  InstallHandler(true);
  TypesList->Clear();
  // A blank first entry with ID -1 lets a selection list offer "none".
  TypesList->AddPair(u"     ", -1);
  if (Active() && !IsEmpty())
    for (First(); !Eof(); Next()) TypesList->AddPair(FieldByName(u"Name")->AsString(), FieldByName(u"ID")->AsInteger());
}

void TkvTypesQ::ActivateFilter() {
  // A filter needs both parts; with either one empty the rows of all tables show again.
  if (LinkField.empty() || LinkTable.empty()) {
    ClearFilter();
    return;
  }
  // For the table Clients and the field Status this gives LinkTable = 'Clients' AND LinkField =
  // 'Status'.
  SetFilter(u"LinkTable = '" + QuoteLiteral(LinkTable) + u"' AND LinkField = '" + QuoteLiteral(LinkField) + u"'");
  SetFiltered(true);
  FillTypesList();
}

void TkvTypesQ::ClearFilter() {
  SetFilter(u"");
  SetFiltered(false);
}

TkvTypesItem* TkvTypesQ::LocateName(const std::u16string& aTypesName) {
  if (TypesItem == nullptr) return nullptr;
  // Emptied before the search, so a failed one leaves no earlier row in the item.
  TypesItem->Clear();
  // Case is ignored and the beginning of a name is enough: "inv" finds "Invoice". The move to the
  // row fills the item through CopyRow.
  if (Active() && Locate(u"Name", Variant(aTypesName), loCaseInsensitive | loPartialKey)) return TypesItem;
  ShowMessage(Format(u"Unable to find TypesID \"%s\", please ensure this record is added   to the \"Types\" data-table, "
                     u"as it is needed in this system.",
                     {aTypesName}));
  return nullptr;
}

TkvTypesItem* TkvTypesQ::LocateID(int32_t aID) {
  if (TypesItem == nullptr) return nullptr;
  TypesItem->Clear();
  if (Active() && Locate(u"ID", Variant(aID), 0)) return TypesItem;
  ShowMessage(Format(u"Unable to find TypesID \"%d\", please ensure this record is added to the \"Types\" data-table, "
                     u"as it is needed in this system.",
                     {aID}));
  return nullptr;
}

// Searches FullList from the start, without moving the query or touching TypesItem; an unknown ID
// gives an empty text and no message.
std::u16string TkvTypesQ::NameByID(int32_t aID) const {
  if (FullList != nullptr)
    for (int32_t i = 0; i < FullList->Count(); ++i)
      if (FullList->GetID(i) == aID) return FullList->Strings(i);
  return u"";
}

// Unlike LocateName, this needs the exact name, case included. If a name occurs for several
// tables, the first entry in the list wins.
int32_t TkvTypesQ::IDByName(const std::u16string& aName) const {
  if (FullList != nullptr)
    for (int32_t i = 0; i < FullList->Count(); ++i)
      if (FullList->Strings(i) == aName) return FullList->GetID(i);
  return -1;
}

void TkvTypesQ::Refresh() {
  Close();
  Open();
  InstallHandler(true);
  FillTypesList();
}

TkvTypesQ* TypesQuery() {
  // If the constructor throws because the database is not connected, the pointer stays null and
  // the next call tries again.
  if (gTypesQ == nullptr) gTypesQ = new TkvTypesQ();
  return gTypesQ;
}

void ReleaseTypesQuery() {
  TkvTypesQ* q = gTypesQ;
  // Cleared before the delete, so the global does not point to an object that is being destroyed.
  gTypesQ = nullptr;
  delete q;
}

TkvIDStore* TypesListForTable(const std::u16string& aLinkTable, const std::u16string& aLinkField) {
  TkvTypesQ* q = TypesQuery();
  q->LinkTable = aLinkTable;
  q->LinkField = aLinkField;
  q->ActivateFilter();
  // The query keeps ownership. The next call refills this same list, so a caller that needs the
  // entries longer must copy them.
  return q->TypesList.get();
}

std::u16string TypeNameByID(int32_t aID) { return TypesQuery()->NameByID(aID); }
int32_t TypeIDByName(const std::u16string& aName) { return TypesQuery()->IDByName(aName); }
