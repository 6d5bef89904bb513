// Table collections: unique names across a schema's tables, temporary
// tables and views; the 4096 limit of tables and views together, checked
// before a member joins; the orderings and duplicate removal of table lists;
// the system tables Tables, TemporaryTables and TablePrivileges.
#include <gtest/gtest.h>

#include "tests/engine/catalog/zqbtableworld.h"

namespace {

using namespace zqbtabletest;

// A bare member of List named Name, added (freed when refused).
template <typename TList>
TZQBConfigObject* AddNamed(TList* List, const std::u16string& Name, bool Maintenance = false) {
  TPending<TZQBConfigObject> object{List->GetNewObject()};
  object.Object->SetName(Name);
  // The flag has to be in place before Add, so that the name check of an added maintenance copy
  // already sees it as one. The row column is created here too, which puts it ahead of whatever
  // columns follow.
  if (auto* table = dynamic_cast<TZQBVirtualTable*>(object.Object)) {
    table->SetMaintenance(Maintenance);
    table->CreateSystemColumns();
  }
  // When Add throws, Release is not reached and the holder still owns the member. After success
  // the list has it and the caller gets a plain pointer that it must not delete.
  List->Add(object.Object);
  return object.Release();
}

// Renders a kind's system table as one line that a test can compare: name, type number, length for
// CHAR, scale for DECIMAL, and "i" for a column that ignores case. A CHAR column Name of length 40
// that ignores case gives "Name:1(40)i ", then "|" and the index names follow.
std::string Layout(TTableWorld& W, TZQBConfigObjects& Kind) {
  TZQBBaseTable table(&W.Config, &W.Catalog);
  table.CreateSystemColumns();
  Kind.BuildTable(&W.Catalog, &table);
  std::string text;
  // Starts at 1 because CreateSystemColumns ran before BuildTable and put the row column at
  // position 0.
  for (int32_t i = 1; i < table.Columns()->Count(); ++i) {
    TZQBColumn* c = table.Columns()->GetColumn(i);
    text += U8(c->Name()) + ":" + std::to_string(c->DataType());
    if (c->DataType() == ZQB_DT_CHAR) text += "(" + std::to_string(c->Length()) + ")";
    if (c->DataType() == ZQB_DT_DECIMAL) text += "," + std::to_string(c->Scale());
    text += c->IgnoreCase() ? "i " : " ";
  }
  text += "|";
  for (int32_t i = 0; i < table.Indexes()->Count(); ++i)
    text += " " + U8(table.Indexes()->GetIndex(i)->Name());
  // Each kind laid out here is also held to the smallest sizes that table validation passes. These
  // are EXPECT checks, so the text is still returned and compared when one of them fails.
  EXPECT_EQ(table.BlobBlockSize(), 128);
  EXPECT_EQ(table.MaxRowBufferSize(), 4096);
  EXPECT_EQ(table.MaxIndexBufferSize(), 8192);
  EXPECT_EQ(table.MaxBlobBufferSize(), 4096);
  return text;
}

}  // namespace

TEST(TableCollectionsTest, NamesAreUniqueAmongTablesTemporaryTablesAndViews) {
  struct TCase {
    const char* Existing;  // "table", "temporary", "view"
    const char* Added;     // "table", "temporary", "maintenance", "view"
    int32_t Code;
  };
  // Code 0 means the second name is accepted. The rule depends on the order: a view may take the
  // name of an existing temporary table, but a temporary table may not take the name of an
  // existing view.
  const TCase cases[] = {
      {"table", "table", 400},     {"temporary", "table", 400},  {"view", "table", 400},
      {"table", "temporary", 400}, {"temporary", "temporary", 400}, {"view", "temporary", 400},
      {"table", "view", 400},      {"temporary", "view", 0},      {"view", "view", 400},
      // A maintenance copy takes the name of the table it stands for.
      {"table", "maintenance", 0},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(std::string(test.Existing) + " then " + test.Added);
    TTableWorld w;
    TZQBSchema* s = w.Default();
    auto add = [&](const std::string& Kind, const std::u16string& Name) {
      if (Kind == "table") return AddNamed(s->Tables(), Name);
      if (Kind == "view") return AddNamed(s->ViewList(), Name);
      return AddNamed(s->TemporaryTables(), Name, Kind == "maintenance");
    };
    // The second name is written "ORDERS  ", so a match has to ignore both case and trailing
    // blanks. The message is searched for "Orders", the spelling of the member that was there
    // first.
    add(test.Existing, u"Orders");
    const int32_t members = s->Tables()->Count() + s->TemporaryTables()->Count() +
                            s->ViewList()->Count();
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { add(test.Added, u"ORDERS  "); }, &message), test.Code)
        << U8(message);
    if (test.Code != 0) {
      EXPECT_NE(U8(message).find("Orders already exists"), std::string::npos) << U8(message);
      EXPECT_EQ(s->Tables()->Count() + s->TemporaryTables()->Count() + s->ViewList()->Count(),
                members);
    }
    // The cross-checks never stay switched off.
    EXPECT_FALSE(s->Tables()->CheckingDuplicates());
    EXPECT_FALSE(s->TemporaryTables()->CheckingDuplicates());
  }
  // After a maintenance copy, a second temporary table of the name is refused.
  TTableWorld w;
  AddNamed(w.Default()->Tables(), u"t");
  AddNamed(w.Default()->TemporaryTables(), u"t", true);
  EXPECT_EQ(ErrorCodeOf([&] { AddNamed(w.Default()->TemporaryTables(), u"t"); }), 400);
}

TEST(TableCollectionsTest, TablesAndViewsTogetherStopAt4096BeforeJoining) {
  TTableWorld w;
  TZQBSchema* s = w.Default();
  AddNamed(s->ViewList(), u"v");
  // Counting from 1 leaves room for the view added above: 1 view and 4095 tables make 4096.
  for (int32_t i = 1; i < ZQBMaxVirtualTableCount; ++i) AddNamed(s->Tables(), u"t" + U16(std::to_string(i)));
  ASSERT_EQ(s->VirtualTables()->Count(), ZQBMaxVirtualTableCount);
  // The schema holding exactly the most validates.
  EXPECT_EQ(ErrorCodeOf([&] { s->Validate(); }), 0);

  // One more table or view is refused before it becomes a member.
  for (TZQBPrivilegedCatalogObjects* list :
       {static_cast<TZQBPrivilegedCatalogObjects*>(s->Tables()), s->ViewList()}) {
    const int32_t count = list->Count();
    // The test keeps ownership because the Add below is expected to refuse the object. If Add ever
    // accepted it, list and pointer would both hold it.
    std::unique_ptr<TZQBConfigObject> extra(list->GetNewObject());
    extra->SetName(u"extra");
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { list->Add(extra.get()); }, &message), 405);
    EXPECT_NE(U8(message).find("4096"), std::string::npos) << U8(message);
    EXPECT_EQ(list->Count(), count);
    EXPECT_EQ(list->TZQBConfigObjects::FindByName(u"extra", false), nullptr);
    EXPECT_EQ(s->VirtualTables()->Count(), ZQBMaxVirtualTableCount);
  }
  // Temporary tables are not counted.
  EXPECT_EQ(ErrorCodeOf([&] { AddNamed(s->TemporaryTables(), u"tmp"); }), 0);
  // Room again after one leaves.
  TZQBConfigObject* last = s->Tables()->Object(s->Tables()->Count() - 1);
  // Delete takes the member out by position without destroying it, so the object has to be freed
  // separately on the next line.
  s->Tables()->Delete(last->Position());
  delete last;
  EXPECT_EQ(s->VirtualTables()->Count(), ZQBMaxVirtualTableCount - 1);
  EXPECT_EQ(ErrorCodeOf([&] { AddNamed(s->Tables(), u"again"); }), 0);
}

TEST(TableCollectionsTest, OrderingsAndDuplicates) {
  TTableWorld w;
  TZQBBaseTable* a = w.CreateTable("CREATE TABLE a (id INTEGER, CONSTRAINT pk PRIMARY KEY (id))");
  TZQBBaseTable* b = w.CreateTable(
      "CREATE TABLE b (id INTEGER, aid INTEGER, CONSTRAINT fk FOREIGN KEY (aid) REFERENCES a (id))");
  TZQBBaseTable* c = w.CreateTable("CREATE TABLE c (id INTEGER)");
  // The slots run against the order of creation, so "bca" can only come from sorting by slot and
  // not from the order in which the tables were added.
  a->SetLockSlot(3);
  b->SetLockSlot(1);
  c->SetLockSlot(2);

  TZQBReferencedTables list(&w.Config, &w.Catalog);
  auto names = [&] {
    std::string text;
    for (int32_t i = 0; i < list.Count(); ++i) text += U8(list.Object(i)->Name());
    return text;
  };
  // The same table first and last with another between: nothing is adjacent.
  list.Add(a);
  list.Add(c);
  list.Add(a);
  // Only neighbours are compared, so a, c, a stays as it is. SortByID brings the two entries of a
  // together first, and the second call then drops one of them.
  list.RemoveDuplicates();
  EXPECT_EQ(names(), "aca");
  list.SortByID();
  list.RemoveDuplicates();
  EXPECT_EQ(names(), "ac");
  // The list owns nothing and marks nothing.
  EXPECT_EQ(a->Parent(), w.Default()->Tables());

  list.Clear();
  for (TZQBBaseTable* t : {a, b, c}) list.Add(t);
  list.SortByLockSlot();
  EXPECT_EQ(names(), "bca");

  // One stamp: the table with the foreign key after the table it refers to.
  list.Clear();
  // b goes in first although it refers to a, so the sort has to move it to give "ab".
  for (TZQBBaseTable* t : {b, a}) list.Add(t);
  list.SortByTimeStamp();
  EXPECT_EQ(names(), "ab");
  list.Clear();
  for (TZQBBaseTable* t : {b, a, c}) list.Add(t);
  // A lower stamp outranks everything else: c was added last and has no foreign key, yet it comes
  // first. The two tables left with equal stamps are again ordered by their reference.
  c->SetBatchTimeStamp(-1);
  list.SortByTimeStamp();
  EXPECT_EQ(names(), "cab");
  EXPECT_EQ(a->Parent(), w.Default()->Tables());
  list.Clear();
}

TEST(TableCollectionsTest, TemporaryTablesNeverMarkTheCatalogue) {
  TTableWorld w;
  // Building the world may have marked the catalogue, so the mark is cleared to make the next
  // check speak for the temporary table alone.
  w.Catalog.SetModified(false);
  w.CreateTable("CREATE TEMPORARY TABLE tmp (a INTEGER)");
  EXPECT_FALSE(w.Catalog.GetModified());
  w.CreateTable("CREATE TABLE t (a INTEGER)");
  EXPECT_TRUE(w.Catalog.GetModified());
  EXPECT_EQ(w.Default()->VirtualTables()->Count(), 1);
}

TEST(TableCollectionsTest, SystemTableLayouts) {
  TTableWorld w;
  TZQBBaseTables tables(&w.Config, &w.Catalog);
  TZQBTemporaryTables temporaries(&w.Config, &w.Catalog);
  TZQBTablePrivileges privileges(&w.Config);
  EXPECT_EQ(U8(tables.GetTableName()), "Tables");
  EXPECT_EQ(U8(temporaries.GetTableName()), "TemporaryTables");
  EXPECT_EQ(U8(privileges.GetTableName()), "TablePrivileges");
  // The stored tables carry the publishing, defaults and SQL text columns, while the temporary
  // ones stop after the buffer sizes. A column added to a kind, or moved within it, changes this
  // text.
  EXPECT_EQ(Layout(w, tables),
            "Name:1(40)i Description:3 Attributes:3 Version:9,2 ReadOnly:4 Encrypted:4 RowSize:6 "
            "IndexPageSize:6 BlobBlockSize:6 PublishBlockSize:6 PublishCompression:6 "
            "MaxRowBufferSize:6 MaxIndexBufferSize:6 MaxBlobBufferSize:6 MaxPublishBufferSize:6 "
            "Published:4 PublishedOn:12 PublishID:1(60)i PublishType:1(15)i DefaultsEnabled:4 "
            "GeneratedEnabled:4 CreateSQL:3i DropSQL:3i | Name");
  EXPECT_EQ(Layout(w, temporaries),
            "Name:1(40)i Description:3 Attributes:3 Version:9,2 ReadOnly:4 Encrypted:4 RowSize:6 "
            "IndexPageSize:6 BlobBlockSize:6 MaxRowBufferSize:6 MaxIndexBufferSize:6 "
            "MaxBlobBufferSize:6 | Name");
  EXPECT_EQ(Layout(w, privileges),
            "Name:1(40)i Privilege:1(15)i GrantedTo:1(40)i GrantedBy:1(40)i | Name GrantedTo");
}
