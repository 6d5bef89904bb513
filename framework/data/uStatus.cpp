// The Status cache (see uStatus.h and README.md, Status and type lookups).
#include "framework/data/uStatus.h"

#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbsysutils.h"

namespace {

// Reads the Status table once into a query that stays open, and answers lookups from it in two
// ways. Lookups by ID or name move the query's cursor, and the AfterScroll handler then copies the
// row it lands on into the one shared StatusItem. NameByID and IDByName search FullList instead,
// which the constructor fills before a filter exists. SetLinkTable narrows the open query and
// rebuilds StatusList from what is left. The database must be connected before the first call of
// StatusQuery, which creates the shared object.
TkvStatusQ* gStatusQ = nullptr;

constexpr char16_t kStatusSQL[] =
    u" SELECT ID, LogicalOrder, Name, LinkTable, FullName FROM Status WHERE Current = true ORDER BY FullName ";
constexpr char16_t kStatusColorSQL[] =
    u" SELECT ID, LogicalOrder, Name, LinkTable, Color, FullName FROM Status WHERE Current = true ORDER BY FullName ";

}  // namespace

// ---- The item ---------------------------------------------------------------------------------

TkvStatusItem::TkvStatusItem(TComponent* AOwner) : TComponent(AOwner) { Clear(); }

void TkvStatusItem::Clear() {
  ID = -1;
  LinkTable.clear();
  StatusName.clear();
  Color = kStatusClearedColor;
  Populated = false;
}

std::u16string TkvStatusItem::Details() const {
  return Format(u"%d %s (links to \"%s\") (color=\"%d\")", {ID, StatusName, LinkTable, Color});
}

std::u16string TkvStatusItem::ReverseEngineerSQL() const {
  return Format(u"INSERT INTO Status\r(ID, LogicalOrder, \"Name\", LinkTable, Color)\r VALUES \r(%d, %d, '%s', '%s', "
                u"%d)\r!",
                {ID, LogicalOrder, QuoteLiteral(StatusName), QuoteLiteral(LinkTable), Color});
}

// ---- The query --------------------------------------------------------------------------------

TkvStatusQ::TkvStatusQ() : TZQBQuery(nullptr) {
  // Leaves StatusItem and both lists null, which is why the methods below test them before use.
  if (ApplicationExiting) return;
  if (!DBConnected) throw Exception(u"Attempt to access StatusQ prior to database connection");
  SetDatabaseName(DBObject()->DatabaseName());
  SetSessionName(DBObject()->SessionName());
  StatusItem = new TkvStatusItem(this);
  StatusList = std::make_unique<TkvIDStore>(u"");
  FullList = std::make_unique<TkvIDStore>(u"");

  TkvQuery* q = DBExecQ();
  // IDByName returns the first match, so a duplicated full name would hide the later IDs; the
  // warning goes only to users with a security level above 80.
  q->RefreshData(u" SELECT FullName, COUNT(*) AS \"Count\", LIST(CAST(ID AS VARCHAR(20))) AS IDs FROM Status GROUP BY "
                 u"FullName HAVING COUNT(*) > 1 ");
  if (q->DataPresent() && DBObject()->GetSecurityLevel() > 80)
    ShowMessage(u"WARNING: StatusItem-Records found with duplicate Names the in \"Status\" framework table.\rPlease ask "
                u"your administrator to rename these resources to remove duplications:\r\r" +
                q->DataToString(true, u','));
  q->RefreshData(u" SELECT Name FROM Information.TableColumns WHERE TableName = 'Status' AND Name = 'Color' ");
  // Decides which of the two SQL texts is opened, and keeps CopyRow from asking for a Color field
  // the result does not have.
  IncludeColor = q->DataPresent();
  q->CloseUnprepare();

  SQL()->SetText(IncludeColor ? kStatusColorSQL : kStatusSQL);
  Open();
  FullList->Clear();
  for (First(); !Eof(); Next()) FullList->AddPair(FieldByName(u"FullName")->AsString(), FieldByName(u"ID")->AsInteger());
  // Installed only after the loop, so that filling FullList does not copy every row into
  // StatusItem.
  InstallHandler(true);
  TraceMessage(Format(u"TkvStatusQ Global Status list class Create completed, %d records in the list", {FullList->Count()}));
}

TkvStatusQ::~TkvStatusQ() {
  InstallHandler(false);
  FullList.reset();
  StatusList.reset();
}

void TkvStatusQ::InstallHandler(bool aOn) {
  if (aOn)
    AfterScroll = [this](TDataSet*) { CopyRow(); };
  else
    AfterScroll = nullptr;
}

void TkvStatusQ::CopyRow() {
  // Without a current row there is nothing to copy, so the item keeps what Clear gave it.
  if (StatusItem == nullptr || !Active() || IsEmpty()) return;
  StatusItem->ID = FieldByName(u"ID")->AsInteger();
  StatusItem->LogicalOrder = FieldByName(u"LogicalOrder")->AsInteger();
  StatusItem->StatusName = FieldByName(u"Name")->AsString();
  StatusItem->FullName = FieldByName(u"FullName")->AsString();
  StatusItem->LinkTable = FieldByName(u"LinkTable")->AsString();
  StatusItem->Color = IncludeColor ? FieldByName(u"Color")->AsInteger() : kStatusDefaultColor;
  StatusItem->Populated = true;
}

void TkvStatusQ::FillStatusList() {
  if (StatusList == nullptr) return;
  // The handler is off while the loop walks the rows; otherwise each step would overwrite
  // StatusItem, which a caller may still be reading.
  InstallHandler(false);
  StatusList->Clear();
  StatusList->AddPair(u"     ", -1);
  if (Active() && !IsEmpty())
    for (First(); !Eof(); Next())
      StatusList->AddPair(FieldByName(u"FullName")->AsString(), FieldByName(u"ID")->AsInteger());
  InstallHandler(true);
}

void TkvStatusQ::SetLinkTable(const std::u16string& Value) {
  if (Value.empty()) {
    ClearFilter();
    return;
  }
  FLinkTable = Value;
  // A Value of Job gives the filter LinkTable = 'Job'.
  SetFilter(u"LinkTable = '" + QuoteLiteral(Value) + u"'");
  SetFiltered(true);
  FillStatusList();
}

void TkvStatusQ::ClearFilter() {
  SetFilter(u"");
  SetFiltered(false);
}

TkvStatusItem* TkvStatusQ::LocateName(const std::u16string& aStatusName) {
  if (StatusItem == nullptr) return nullptr;
  // Cleared first because a failed Locate copies no row; the caller then sees ID -1 and Populated
  // false instead of the previous result. The returned item is shared, so the next lookup
  // overwrites it.
  StatusItem->Clear();
  if (!Active()) return StatusItem;
  if (!Locate(u"Name", Variant(aStatusName), loCaseInsensitive | loPartialKey))
    Locate(u"FullName", Variant(aStatusName), loCaseInsensitive | loPartialKey);
  return StatusItem;
}

TkvStatusItem* TkvStatusQ::LocateID(int32_t aID) {
  if (StatusItem == nullptr) return nullptr;
  StatusItem->Clear();
  if (Active()) Locate(u"ID", Variant(aID), 0);
  return StatusItem;
}

std::u16string TkvStatusQ::NameByID(int32_t aID) const {
  if (FullList != nullptr)
    for (int32_t i = 0; i < FullList->Count(); ++i)
      if (FullList->GetID(i) == aID) return FullList->Strings(i);
  return u"";
}

int32_t TkvStatusQ::IDByName(const std::u16string& aFullName) const {
  if (FullList != nullptr)
    for (int32_t i = 0; i < FullList->Count(); ++i)
      if (FullList->Strings(i) == aFullName) return FullList->GetID(i);
  return -1;
}

int32_t TkvStatusQ::ColorByID(int32_t aID) {
  // An ID below 1 means no status and gets the default colour without moving the cursor. An
  // unknown ID such as 999 goes through LocateID and comes back with the cleared item's colour.
  if (aID < 1) return kStatusDefaultColor;
  TkvStatusItem* item = LocateID(aID);
  return item != nullptr ? item->Color : kStatusClearedColor;
}

void TkvStatusQ::Refresh() {
  const std::u16string table = FLinkTable;
  Close();
  Open();
  InstallHandler(true);
  if (!table.empty()) SetLinkTable(table);
  // Needed for the case without a link table, where SetLinkTable is not called and the list would
  // keep the old rows.
  FillStatusList();
}

// ---- The singleton ----------------------------------------------------------------------------

TkvStatusQ* StatusQuery() {
  // If the constructor throws, gStatusQ stays null and the next call tries again.
  if (gStatusQ == nullptr) gStatusQ = new TkvStatusQ();
  return gStatusQ;
}

void ReleaseStatusQuery() {
  TkvStatusQ* q = gStatusQ;
  gStatusQ = nullptr;
  delete q;
}

// The list belongs to the singleton and is refilled by the next call for another table, so a
// caller that needs it longer must copy it.
TkvIDStore* StatusListForTable(const std::u16string& aLinkTable) {
  TkvStatusQ* q = StatusQuery();
  q->SetLinkTable(aLinkTable);
  return q->StatusList.get();
}

int32_t StatusIDByName(const std::u16string& aFullName) { return StatusQuery()->IDByName(aFullName); }
