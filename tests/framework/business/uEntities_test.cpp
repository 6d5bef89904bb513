// Business objects, their kinds and the business-object list.
#include <gtest/gtest.h>

#include <algorithm>

#include "framework/data/uLinkTableQueries.h"
#include "tests/framework/business/ukvbusinessworld.h"

namespace {

using namespace kvtest;

// Fixture for these tests of the business objects. TBusinessWorld supplies the test database and
// user, while the overrides here add resource rows, saved searches and windows that record what is
// done to them. Every test starts with BuildObjects, then fetches objects by table name through BO
// and checks them against database rows, the recorded Dialogs and the log. Rows that the objects
// should pick up on being built belong in MoreTables or MoreResources, since a row inserted later
// by Exec is seen only by calls that read the database again.
class Entities : public TBusinessWorld {
 protected:
  // The first four rows carry the name SalesOrders with View, LU or LUList behind it or Scheduler
  // in front; ScriptsFallBackToTheirResources expects them back as the object's scripts. The other
  // four link to Orders, and only Order Board and Order Sheet become actions.
  // TheSelfTestsFindTheObjects counts all eight rows, so a row added here changes that number too.
  std::vector<std::u16string> MoreResources() override {
    return {
        Resource(u"SalesOrdersView", u"System", u"Grid", 0, u"SalesOrders", u"SELECT * FROM SalesOrders %s"),
        Resource(u"SalesOrdersLU", u"System", u"Grid", 0, u"SalesOrders",
                 u"SELECT 'Sale ' + Name FROM SalesOrders WHERE ID = %d"),
        Resource(u"SalesOrdersLUList", u"System", u"Grid", 0, u"SalesOrders",
                 u"SELECT ID, Name FROM SalesOrders /* ORDER BY FullName */ ORDER BY Title"),
        Resource(u"SchedulerSalesOrders", u"System", u"Grid", 0, u"SalesOrders", u"SELECT 'diary'"),
        Resource(u"Order Board", u"Record", u"Kanban Board", 0, u"Orders"),
        Resource(u"Order Sheet", u"Entity", u"Report", 0, u"Orders"),
        Resource(u"Custom", u"Entity", u"Custom Resource", 0, u"Orders"),
        Resource(u"System Grid", u"System", u"Grid", 0, u"Orders"),
    };
  }
  std::vector<std::u16string> MoreTables() override {
    std::vector<std::u16string> s = TBusinessWorld::MoreTables();
    // Open has a description long enough to be cut in its caption, and All has none. Ghost names a
    // table without an object, so Orders must end up with two searches and not three.
    for (const char16_t* t : {
             u"INSERT INTO Searches (Name, Description, SQLStr, LinkTable) VALUES ('Open', "
             u"'orders that are not yet done at all', 'WHERE Complete = FALSE', 'Orders')",
             u"INSERT INTO Searches (Name, SQLStr, LinkTable) VALUES ('All', '', 'Orders')",
             u"INSERT INTO Searches (Name, SQLStr, LinkTable) VALUES ('Ghost', '', 'NoTable')",
         })
      s.push_back(t);
    return s;
  }
  // The windows that HolderForm returns are TRecordingWindow only because of this registration;
  // the casts in the tests below depend on it.
  void SetUp() override {
    TBusinessWorld::SetUp();
    RegisterRecordingWindows();
  }
};

// Walks a table of names against the built list, then checks the order of the list, the error for
// an unknown name and the stored name list.
TEST_F(Entities, TheListKeepsWhatTheUsersLevelAllowsInKindOrder) {
  BuildObjects();
  // Class and type are compared separately because they need not agree: Status is a TkvHiddenBO
  // whose type is botNormal. Where Class is null the loop goes on before Type is read. The
  // lower-case "orders" shows that names are matched by exact case.
  struct TCase {
    const char16_t* Name;
    const char16_t* Class;  // nullptr: no object
    TBusinessObjectType Type;
  } cases[] = {
      {u"Comments", u"TkvHiddenBO", botHidden},    {u"FileNotes", u"TkvHiddenBO", botHidden},
      {u"EditHistory", u"TkvHiddenBO", botHidden}, {u"Links", u"TkvHiddenBO", botHidden},
      {u"Status", u"TkvHiddenBO", botNormal},      {u"Resources", u"TkvHiddenBO", botHidden},
      {u"People", u"TkvMasterBO", botMaster},      {u"PeopleExtra", u"TkvExtensionBO", botExtension},
      {u"Orders", u"TkvBusinessObject", botNormal}, {u"OrderLines", u"TkvChildBO", botChild},
      {u"Secrets", nullptr, botNormal},            {u"HiddenSixty", nullptr, botHidden},
      {u"MasterSixty", nullptr, botMaster},        {u"ExtraSixty", nullptr, botExtension},
      {u"ChildSixty", nullptr, botChild},          {u"Unused", nullptr, botMaster},
      {u"Oddity", nullptr, botMaster},             {u"orders", nullptr, botNormal},
  };
  for (const TCase& c : cases) {
    TkvBusinessObject* bo = BO(c.Name);
    if (c.Class == nullptr) {
      EXPECT_EQ(bo, nullptr) << ZQBToUtf8(c.Name);
      continue;
    }
    // ASSERT and not EXPECT, because the next checks dereference the pointer.
    ASSERT_NE(bo, nullptr) << ZQBToUtf8(c.Name);
    EXPECT_EQ(bo->ClassName(), c.Class) << ZQBToUtf8(c.Name);
    EXPECT_EQ(bo->BusinessObjectType, c.Type) << ZQBToUtf8(c.Name);
  }
  // Masters before extensions, children last.
  auto at = [](const char16_t* Name) {
    for (int32_t i = 0; i < BusinessObjects()->Count(); ++i)
      if (BusinessObjects()->Keys(i) == Name) return i;
    // An absent name gives -1, which lies below every real position.
    return -1;
  };
  EXPECT_LT(at(u"People"), at(u"PeopleExtra"));
  EXPECT_LT(at(u"PeopleMore"), at(u"Orders"));
  EXPECT_EQ(at(u"OrderLines"), BusinessObjects()->Count() - 1);
  EXPECT_EQ(BusinessObjects()->MasterLargerBOCount(), 1);
  // The second argument asks for an exception in place of a null result. FAIL is reached only if
  // nothing was thrown.
  try {
    BusinessObjectByName(u"Secrets", true);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"You have tried to access a Business Object called \"Secrets\", which is not defined.");
  }
  // The name list is worked out once.
  const std::u16string names = BusinessObjects()->BONameList();
  // rfind with start position 0 can match only at the very beginning, so this is a "starts with"
  // test; the rest of the list is left open.
  EXPECT_EQ(names.rfind(u"Comments, FileNotes, EditHistory, Links, ", 0), 0u);
  // CreateNormalBO makes the object even though the built list left it out for this user. The name
  // list read above has to stay as it was, so a later object is found by BO but is missing from
  // BONameList.
  BusinessObjects()->CreateNormalBO(u"Secrets");
  EXPECT_NE(BO(u"Secrets"), nullptr);
  EXPECT_EQ(BusinessObjects()->BONameList(), names);
  EXPECT_TRUE(std::is_sorted(BusinessObjects()->TableNamesList.begin(), BusinessObjects()->TableNamesList.end()));
}

// The first round checks what BuildObjects attached, the second what one reload left. A reload
// that added without removing would give 2, 2 and 4 in the second round instead of 1, 1 and 2.
TEST_F(Entities, ResourcesAndSearchesAreAttachedAndReplacedOnAReload) {
  BuildObjects();
  // The pointer is fetched once and used after both reloads, so a reload has to refill this list
  // and not put another in its place.
  TkvActionList* list = BO(u"Orders")->ActionsList;
  for (int round = 0; round < 2; ++round) {
    // The resource type "Kanban Board" is counted as atDashboard, and the word "Record" in its row
    // gives the target atRecord.
    EXPECT_EQ(list->CountByTargetType(atRecord, atDashboard), 1) << round;
    EXPECT_EQ(list->CountByTargetType(atEntity, atReport), 1) << round;
    EXPECT_EQ(list->CountByTargetType(atEntity, atSearch), 2) << round;
    // The resource type "Custom Resource" and the target "System" both lead to no action, although
    // the two rows name Orders as their table.
    EXPECT_EQ(list->ActionByCaption(u"Custom"), nullptr);
    EXPECT_EQ(list->ActionByCaption(u"System Grid"), nullptr);
    BusinessObjects()->PopulateResources();
    BusinessObjects()->PopulateSearches();
  }
  // The description is cut with the ": " counted.
  EXPECT_EQ(list->CaptionsByTargetType(atEntity, atSearch), u"All, Open: orders that are not yet, ");
  TkvAction* open = list->ActionByCaption(u"Open: orders that are not yet");
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->SQLStr, u"WHERE Complete = FALSE");
  EXPECT_EQ(open->LinkTable, u"Orders");
  EXPECT_GT(open->ResourceID, 0);
}

// Looks up by caption the actions each object was given, with an absent one read as null. A
// changed caption therefore fails here just as a missing action does.
TEST_F(Entities, TableDescriptionsAddTheirActions) {
  BuildObjects();
  TkvBusinessObject* orders = BO(u"Orders");
  EXPECT_NE(orders->ActionsList->ActionByCaption(u"Duplicate this record"), nullptr);
  TkvAction* exportData = orders->ActionsList->ActionByCaption(u"Export data from \"Orders\"");
  ASSERT_NE(exportData, nullptr);
  EXPECT_EQ(exportData->ImageIndex, 182);
  // Two objects with opposite values show that the flag is held per object.
  EXPECT_FALSE(orders->ShowShortcutLinksBar);
  EXPECT_TRUE(BO(u"SalesOrders")->ShowShortcutLinksBar);
  // LinkToComments: the new-item actions only for objects the user
  // reaches (Comments needs 99), the view action always.
  EXPECT_EQ(orders->ActionsList->ActionByCaption(u"Add new Comments"), nullptr);
  EXPECT_NE(orders->ActionsList->ActionByCaption(u"View Comments and FileNotes"), nullptr);
  // The child grid and its new-item action.
  EXPECT_NE(orders->ActionsList->ActionByCaption(u"OrderLines linked to this record"), nullptr);
  EXPECT_NE(orders->ActionsList->ActionByCaption(u"Add new OrderLines"), nullptr);
  EXPECT_NE(BO(u"People")->ActionsList->ActionByCaption(u"Add new People"), nullptr);
}

// People is the master, PeopleExtra and PeopleMore extend it, and OrderLines is a child of Orders.
// The test checks how each kind names its relatives and how the master passes a move and a field
// lookup on to its extensions.
TEST_F(Entities, MastersExtensionsAndChildren) {
  BuildObjects();
  auto* people = dynamic_cast<TkvMasterBO*>(BO(u"People"));
  ASSERT_NE(people, nullptr);
  EXPECT_EQ(people->TableNames(), u"People, PeopleExtra, PeopleMore");
  EXPECT_EQ(people->GetTableNamesSQLStr(), u"'People', 'PeopleExtra', 'PeopleMore'");
  // Asked twice on purpose: the second call must return the same text and not one that has grown.
  EXPECT_EQ(people->GetTableNamesSQLStr(), u"'People', 'PeopleExtra', 'PeopleMore'");
  EXPECT_EQ(people->TableNamesCommaString(), u"People, PeopleExtra, PeopleMore");
  auto* extra = dynamic_cast<TkvExtensionBO*>(BO(u"PeopleExtra"));
  EXPECT_EQ(extra->MasterTableName(), u"People");
  EXPECT_EQ(extra->ExistingHolderForm(), people->ExistingHolderForm()) << "one window for master and extensions";
  auto* lines = dynamic_cast<TkvChildBO*>(BO(u"OrderLines"));
  EXPECT_EQ(lines->ParentTableName(), u"Orders");
  EXPECT_EQ(lines->ConstraintFieldName, u"OrdersID");
  // The parent's list takes in its child table, just as the master's takes in its extensions.
  EXPECT_EQ(BO(u"Orders")->TableNamesCommaString(), u"Orders, OrderLines");
  // Only the heading of each text is fixed here. The line ends differ by kind: master and child
  // use CR LF, the extension a bare CR.
  EXPECT_EQ(people->ListContents().rfind(u"MASTER BusinessObject\r\nPeople, PeopleExtra, PeopleMore\r\n", 0), 0u);
  EXPECT_EQ(extra->ListContents().rfind(u"EXTENSION BusinessObject\rMaster: People\r", 0), 0u);
  EXPECT_EQ(lines->ListContents().rfind(u"CHILD BusinessObject\r\nParent: Orders\r\n", 0), 0u);
  // A record moves master and extensions; a field of an extension is found
  // through the master, by its exact name.
  people->SetID(2);
  EXPECT_EQ(extra->GetID(), 2);
  ASSERT_NE(people->FieldByName(u"Hobby"), nullptr);
  EXPECT_EQ(people->FieldByName(u"Hobby")->AsString(), u"chess");
  EXPECT_EQ(people->FieldByName(u"hobby"), nullptr);
}

// The person is inserted by plain SQL, so no extension row exists until InsertDetailRecord adds
// it. The first argument picks the extension, counted from 0, and the second is the ID that the
// new row shares with the master row.
TEST_F(Entities, ANewMasterRecordGetsItsExtensionRows) {
  BuildObjects();
  auto* people = dynamic_cast<TkvMasterBO*>(BO(u"People"));
  Exec(u"INSERT INTO People (FullName, Password, SecurityLevelID) VALUES ('New Person', 'x', 1)");
  // The database gives out the ID, so it is read back as the highest one, which belongs to the row
  // just inserted.
  const int32_t id = std::stoi(ZQBToUtf8(Rows(u"SELECT MAX(ID) FROM People")[0]));
  people->SetID(id);
  ASSERT_TRUE(people->InsertDetailRecord(0, id));
  ASSERT_TRUE(people->InsertDetailRecord(1, id));
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM PeopleExtra WHERE ID = " + U16(std::to_string(id))),
            std::vector<std::u16string>{u"1"});
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM PeopleMore WHERE ID = " + U16(std::to_string(id))),
            std::vector<std::u16string>{u"1"});
}

// After Post the object has to find the ID that the database made and stand on that record, not on
// the one it showed before.
TEST_F(Entities, ANewRecordPostedWithAGeneratedIDPutsTheObjectOnIt) {
  BuildObjects();
  TkvBusinessObject* orders = BO(u"Orders");
  ASSERT_NE(orders, nullptr);
  // Orders starts with two rows, so with these three the posted record is the sixth. That keeps it
  // well away from record 1, where the object stands before the insert; an object that stayed or
  // fell back there would be noticed.
  for (const char16_t* name : {u"one", u"two", u"three"})
    Exec(u"INSERT INTO Orders (Name) VALUES ('" + std::u16string(name) + u"')");
  orders->SetID(1);
  orders->Insert();
  // Checked before the field is written, because the name is meant for a new record and must not
  // land in record 1.
  ASSERT_EQ(orders->State(), dsInsert);
  orders->FieldByName(u"Name")->SetAsString(u"fresh");
  orders->Post();
  const std::u16string newest = Rows(u"SELECT MAX(ID) FROM Orders")[0];
  EXPECT_EQ(Rows(u"SELECT Name FROM Orders WHERE ID = " + newest), std::vector<std::u16string>{u"fresh"});
  EXPECT_EQ(U16(std::to_string(orders->GetID())), newest) << "the object stands on the record just made";
  EXPECT_EQ(orders->FieldByName(u"Name")->AsString(), u"fresh");
}

// Delete asks one question for each extension and one for the master. The test answers them first
// with a No among them and then with Yes throughout.
TEST_F(Entities, ARefusedExtensionDeleteDeletesNothing) {
  BuildObjects();
  auto* people = dynamic_cast<TkvMasterBO*>(BO(u"People"));
  Exec(u"INSERT INTO People (FullName, Password, SecurityLevelID) VALUES ('Gone Soon', 'x', 1)");
  const std::u16string id = Rows(u"SELECT MAX(ID) FROM People")[0];
  // Extension rows carry the master's own ID as their key, so both are written with the ID just
  // read back.
  Exec(u"INSERT INTO PeopleExtra (ID, Nickname) VALUES (" + id + u", 'g')");
  Exec(u"INSERT INTO PeopleMore (ID, Hobby) VALUES (" + id + u", 'h')");
  people->SetID(std::stoi(ZQBToUtf8(id)));
  // Yes to the first extension, No to the second: nothing goes.
  Dialogs.Questions = {{u"Delete linked-record from table: PeopleExtra ", true},
                       {u"Delete linked-record from table: PeopleMore ", false}};
  // PeopleExtra was confirmed before PeopleMore was refused, yet its row must still be there.
  // Deletion may therefore begin only when every answer is in; deleting after each Yes would leave
  // a person with half of the linked rows.
  EXPECT_FALSE(people->Delete());
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM PeopleExtra WHERE ID = " + id), std::vector<std::u16string>{u"1"});
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM People WHERE ID = " + id), std::vector<std::u16string>{u"1"});
  // Searches all the timed messages, so the notice need not be the last one.
  EXPECT_NE(std::find(Dialogs.TimedMessages.begin(), Dialogs.TimedMessages.end(), u"Cancelled"),
            Dialogs.TimedMessages.end());
  // All confirmed: the extensions and the master go.
  Dialogs.Questions = {{u"PeopleExtra", true}, {u"PeopleMore", true}, {u"Delete People Record, are you sure?", true}};
  // The list just set names the extension questions by a part of their text only. With three times
  // Yes the same call succeeds and the rows counted below are gone.
  EXPECT_TRUE(people->Delete());
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM PeopleExtra WHERE ID = " + id), std::vector<std::u16string>{u"0"});
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM People WHERE ID = " + id), std::vector<std::u16string>{u"0"});
}

// Dataset and HolderForm are made when first asked for. The test covers the three ways their class
// is chosen: by the table's columns, by the plain default and by a registered maker.
TEST_F(Entities, DatasetsAndWindowsComeFromTheRegistry) {
  BuildObjects();
  // LinkTable and LinkID columns: the link-table kinds.
  TkvBusinessObject* notes = BO(u"Notes");
  EXPECT_NE(dynamic_cast<TkvLinkTableQ*>(notes->Dataset()), nullptr);
  auto* w = dynamic_cast<TRecordingWindow*>(notes->HolderForm());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Kind, u"TkvLinkTableForm");
  // Making the window also ties it to the dataset, which then refers to it as its StateForm.
  EXPECT_EQ(notes->Dataset()->StateForm, w);
  // Otherwise the plain kinds.
  TkvBusinessObject* orders = BO(u"Orders");
  EXPECT_EQ(orders->Dataset()->ClassName(), u"TkvLiveQuery");
  EXPECT_EQ(dynamic_cast<TRecordingWindow*>(orders->HolderForm())->Kind, u"TkvFrameworkForm");
  // A class registered under the table's name wins.
  RegisterClassMaker(u"uShop.TSalesOrdersQ", [](TComponent* Owner, const std::u16string& Table) {
    auto* q = new TkvLiveQuery(Owner, Table);
    // The name marks this query as the registered one. Its class is TkvLiveQuery, the same as the
    // plain default, so the class alone could not tell them apart.
    q->SetName(u"Registered");
    return q;
  });
  RegisterClassMaker(u"uShop.TSalesOrdersFF", [](TComponent* Owner, const std::u16string&) {
    return new TRecordingWindow(Owner, u"TSalesOrdersFF");
  });
  // The makers were registered after BuildObjects and are still used, because nothing has asked
  // for this object's dataset or window yet. The key is a unit name, a point, "T" and the table
  // name, with "Q" for the dataset and "FF" for the window.
  TkvBusinessObject* sales = BO(u"SalesOrders");
  EXPECT_EQ(sales->Dataset()->Name(), u"Registered");
  EXPECT_EQ(dynamic_cast<TRecordingWindow*>(sales->HolderForm())->Kind, u"TSalesOrdersFF");
  // A maker stays registered until it is taken out. Left in place, these two would also serve
  // SalesOrders in tests that run later in the same process.
  UnregisterClassMaker(u"uShop.TSalesOrdersQ");
  UnregisterClassMaker(u"uShop.TSalesOrdersFF");
}

// SalesOrders gets its scripts from the resource rows named after it in MoreResources. The second
// half uses those scripts to find a name column and to turn an ID into a readable name.
TEST_F(Entities, ScriptsFallBackToTheirResources) {
  BuildObjects();
  TkvBusinessObject* sales = BO(u"SalesOrders");
  EXPECT_EQ(sales->ViewScript(), u"SELECT * FROM SalesOrders %s");
  EXPECT_EQ(sales->DisplayScript(), u"SELECT 'Sale ' + Name FROM SalesOrders WHERE ID = %d");
  EXPECT_EQ(sales->ListScript(), u"SELECT ID, Name FROM SalesOrders /* ORDER BY FullName */ ORDER BY Title");
  EXPECT_EQ(sales->DiaryScript(), u"SELECT 'diary'");
  // The last name column found wins.
  EXPECT_EQ(sales->ListScriptNameField(), u"Title");
  // The ID takes the place of %d in the display script, and the result of that query is the name:
  // 'Sale ' + 'big' for record 1. An ID without a row gives the fixed text on the next line and no
  // exception.
  EXPECT_EQ(sales->FullNameFromID(1), u"Sale big");
  EXPECT_EQ(sales->FullNameFromID(99), u" - no item found - ");
  EXPECT_EQ(BO(u"People")->ListScriptNameField(), u"FullName");
  try {
    BO(u"Products")->ListScriptNameField();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Business-Object \"Products\" does not include a \"Name\", \"FullName\" or \"Title\" field "
                           u"in its \"ListScript\"\rCannot complete search.\rPlease ask your administrator to update "
                           u"the ListScript to include this field.");
  }
  // Without a display script: the table name and the ID.
  EXPECT_EQ(BO(u"Products")->FullName(), u"Products, ID: -1");
  // The row's colour 0 reads as the default.
  EXPECT_EQ(BO(u"Products")->Color, 0xC0DCC0u);
}

// Follows SetID through its effects: the window's caption, the object's own recent list, the list
// shared by all objects, and the notice for a record that does not exist.
TEST_F(Entities, OpeningARecordShowsItAndRecordsTheVisit) {
  BuildObjects();
  TkvBusinessObject* orders = BO(u"Orders");
  orders->SetID(1);
  EXPECT_EQ(orders->RecentList->Count(), 0) << "record 1 is the set-up move";
  orders->SetID(2);
  auto* w = dynamic_cast<TRecordingWindow*>(orders->HolderForm());
  // "Data for: " stands before the record's display name. The display script of Orders is SELECT
  // 'Order ' + Name, and the Name of record 2 is "closed".
  EXPECT_EQ(w->Caption, u"Data for: Order closed");
  EXPECT_GE(w->Shows, 1);
  EXPECT_EQ(orders->RecentList->Captions(), u"Order closed, ");
  ASSERT_EQ(BusinessObjects()->RecentlyOpenedRecordsList()->Count(), 1);
  // The visit to record 2 is the only entry, so the earlier move to record 1 was not put in the
  // shared list either.
  EXPECT_EQ(BusinessObjects()->RecentlyOpenedRecordsList()->GetID(0), 2);
  // A record that is gone: the notice, and it leaves the recent list.
  orders->RecentList->Add(u"gone", 77, false);
  // 77 was put in the recent list by hand just before; otherwise the check that it has left the
  // list would prove nothing.
  orders->SetID(77);
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"No record to display, this item must have been deleted ... ");
  EXPECT_FALSE(orders->RecentList->Exists(77));
  // The hooks answer for the object.
  EXPECT_EQ(BusinessObjectHooks()->CurrentID(u"Orders"), orders->GetID());
  EXPECT_TRUE(BusinessObjectHooks()->IsExtension(u"PeopleMore"));
  EXPECT_FALSE(BusinessObjectHooks()->Exists(u"Secrets"));
  EXPECT_EQ(BusinessObjectHooks()->ImageIndex(u"Orders"), 14);
}

// With IDs 1 to 31 the 31st entry pushes out ID 1 and leaves 2 to 31. Adding 5 again moves it to
// the end with its new caption, and the count stays 30. Were 5 added as a second entry, ID 2 would
// be pushed out as well and position 0 would hold 3.
TEST_F(Entities, TheRecentlyOpenedRecordsKeepThe30Newest) {
  BuildObjects();
  TkvBusinessObjectList* list = BusinessObjects();
  for (int32_t id = 1; id <= 31; ++id) list->AddToRecentList(id, u"r", u"Orders", 14);
  list->AddToRecentList(5, u"again", u"Orders", 14);
  TkvActionList* recent = list->RecentlyOpenedRecordsList();
  ASSERT_EQ(recent->Count(), 30);
  EXPECT_EQ(recent->GetID(0), 2) << "the oldest went";
  EXPECT_EQ(recent->GetID(29), 5);
  EXPECT_EQ(recent->GetCaption(29), u"again");
}

// The view script of a child has a %s where the condition on its parent belongs. Each case sets
// one script, lets Orders build its child grid action from it and reads the SQL that the action
// got.
TEST_F(Entities, ChildGridScriptsGetTheirCondition) {
  BuildObjects();
  TkvBusinessObject* orders = BO(u"Orders");
  TkvBusinessObject* lines = BO(u"OrderLines");
  struct TCase {
    const char16_t* View;
    const char16_t* Expected;  // nullptr: the error and no action
  } cases[] = {
      {u"SELECT * FROM OrderLines %s ORDER BY ID", u"SELECT * FROM OrderLines  WHERE \"OrdersID\" = %d  ORDER BY ID"},
      {u"SELECT * FROM OrderLines WHERE Qty > 0 %s", u"SELECT * FROM OrderLines WHERE Qty > 0  AND \"OrdersID\" = %d "},
      {u"SELECT * FROM OrderLines WHERE Qty = 1 %s", u"SELECT * FROM OrderLines WHERE Qty = 1  WHERE \"OrdersID\" = %d "},
      {u"SELECT * OrderLines %s", nullptr},
  };
  for (const TCase& c : cases) {
    // BuildObjects and the previous case have already left an action with this caption. Without
    // the clearing, the lookup below could find the old one and hide a failure.
    orders->ActionsList->ClearByTargetType(atRecord, atChildGrid);
    lines->SetViewScript(c.View);
    Dialogs.Messages.clear();
    orders->AddChildGridItem(u"OrderLines", u"");
    TkvAction* a = orders->ActionsList->ActionByCaption(u"OrderLines linked to this record");
    if (c.Expected == nullptr) {
      EXPECT_EQ(a, nullptr);
      // Messages was cleared for this case, so the size shows that exactly one error was reported.
      // It also guards the [0] that follows.
      ASSERT_EQ(Dialogs.Messages.size(), 1u);
      EXPECT_EQ(Dialogs.Messages[0], u"Error: \"ViewScript\" provided for \"Orders\" Child Grid \"OrderLines\" is not "
                                     u"well formed, please edit the \"BusinessObjects\" record for \"OrderLines\". "
                                     u"ERR2426");
      continue;
    }
    ASSERT_NE(a, nullptr) << ZQBToUtf8(c.View);
    // The condition goes in with a space on either side, hence the double spaces in the expected
    // text. Its %d stays in the action's SQL and is not filled in here.
    EXPECT_EQ(a->SQLStr, c.Expected);
    EXPECT_EQ(a->ImageIndex, 15) << "the child's image";
    EXPECT_EQ(a->LinkTable, u"OrderLines");
  }
}

// The first part runs actions by name and reads the trace they leave in EditHistory; the second
// fixes the headings shown above groups of menu items.
TEST_F(Entities, ActionsByNameAndTheMenuHeadings) {
  BuildObjects();
  TkvBusinessObject* orders = BO(u"Orders");
  orders->SetID(2);
  int runs = 0;
  // The handler holds a reference to the local runs, so this action must not be run once the test
  // body has ended.
  orders->AddAction(u"Ship it", [&runs](TObject*) { ++runs; }, atAction, atRecord, 0, -1);
  orders->RunActionByName(u"Ship it");
  // "Ship" is only the start of the caption. It must not run the action, so runs stays at 1, but
  // the failed try is still written to EditHistory and shown to the user.
  orders->RunActionByName(u"Ship");
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(Rows(u"SELECT ChangeType FROM EditHistory WHERE LinkTable = 'Orders' ORDER BY ID"),
            (std::vector<std::u16string>{u"Action triggered: Ship it", u"Action not found: Ship"}));
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Action not found: \"Ship\"");
  // A heading is the table name split at its capitals and put in upper case, two spaces, then the
  // group: SalesOrders with atSearch gives "SALES ORDERS  SEARCHES". An empty Heading marks a pair
  // of type and target that has none, such as child grids under atEntity.
  struct TCase {
    const char16_t* Table;
    TkvActionType Type;
    TkvActionTarget Target;
    const char16_t* Heading;
  } cases[] = {
      {u"SalesOrders", atAction, atEntity, u"SALES ORDERS  ACTIONS"},
      {u"SalesOrders", atSearch, atEntity, u"SALES ORDERS  SEARCHES"},
      {u"SalesOrders", atReport, atEntity, u"SALES ORDERS  REPORTS"},
      {u"SalesOrders", atDashboard, atEntity, u"SALES ORDERS  DASHBOARDS"},
      {u"SalesOrders", atAction, atRecord, u""},
      {u"SalesOrders", atChildGrid, atEntity, u""},
      {u"People", atChildGrid, atRecord, u"PEOPLE  CHILDREN"},
      {u"PeopleExtra", atNewChild, atRecord, u"PEOPLE EXTRA  NEW CHILD"},
      {u"People", atLink, atRecord, u""},
  };
  for (const TCase& c : cases) EXPECT_EQ(BO(c.Table)->DisabledMenuItemCaption(c.Type, c.Target), c.Heading);
}

TEST_F(Entities, RecentListTextsOfItems) {
  BuildObjects();
  TkvBusinessObject* orders = BO(u"Orders");
  std::u16string ini = u"[RecentList]\r\n";
  // Writes 23 entries, Item0 to Item22, each as "text;ID" with an ID of 100 plus its number.
  // Reading takes Item1 to Item20 only, so the list holds 20 entries, the first is "order 1" and
  // the last has ID 120.
  for (int i = 0; i <= 22; ++i)
    ini += u"Item" + U16(std::to_string(i)) + u"=order " + U16(std::to_string(i)) + u";" +
           U16(std::to_string(100 + i)) + u"\r\n";
  orders->AddRecentList(ini);
  ASSERT_EQ(orders->RecentList->Count(), 20);
  EXPECT_EQ(orders->RecentList->GetID(19), 120) << "Item20 is the last read";
  EXPECT_EQ(orders->RecentList->GetName(0), u"order 1");
}

// Names reach SQL as quoted literals with inner quotes doubled. One name tries to change the
// condition, the other is a real name with an apostrophe.
TEST_F(Entities, NamesWithQuotesReachTheSQLQuoted) {
  BuildObjects();
  const int32_t before = BusinessObjects()->Count();
  // Quoted, the text finds no row: no object, no error.
  BusinessObjects()->CreateNormalBO(u"x' OR Name <> '");
  // Put between plain quotes, the text would end the literal early and add a condition that is
  // true for every named row. An unchanged count shows that it was looked up as one odd name.
  EXPECT_EQ(BusinessObjects()->Count(), before);
  Exec(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel) VALUES ('O''Hara', 'N', 0)");
  BusinessObjects()->CreateNormalBO(u"O'Hara");
  TkvBusinessObject* bo = BO(u"O'Hara");
  ASSERT_NE(bo, nullptr);
  // The stored name has a single apostrophe. It is doubled again here because this text is made to
  // be placed in another statement.
  EXPECT_EQ(bo->GetTableNamesSQLStr(), u"'O''Hara'");
  EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(Entities, LoggingOffPostsAndClosesTheDatasetsMade) {
  BuildObjects();
  TkvBusinessObject* sales = BO(u"SalesOrders");
  sales->SetID(1);
  sales->StartEditing();
  // The change is left unposted, so the only thing that can write it to the table is the log-off
  // below.
  sales->FieldByName(u"Name")->SetValue(Variant(std::u16string(u"posted at log-off")));
  BusinessObjectHooks()->CheckPostEverything();
  EXPECT_FALSE(sales->Active());
  // ExistingDataset returns null when there is none, while Dataset would make one. Asking through
  // Dataset here would create what the check says is absent.
  EXPECT_EQ(BO(u"Products")->ExistingDataset(), nullptr) << "none made to be closed";
  EXPECT_EQ(Rows(u"SELECT Name FROM SalesOrders"), std::vector<std::u16string>{u"posted at log-off"});
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Full log-off Complete");
}

// The self-tests see the objects through an interface of their own. The test compares that view
// with the real objects and then lets it open a record and run the dashboard action.
TEST_F(Entities, TheSelfTestsFindTheObjects) {
  BuildObjects();
  TkvSelfTestServices* tests = SelfTestServices();
  ASSERT_NE(tests, nullptr);
  TkvTestedBusinessObject* orders = tests->BusinessObjectByName(u"Orders");
  ASSERT_NE(orders, nullptr);
  EXPECT_EQ(orders->BOID(), BO(u"Orders")->BOID);
  EXPECT_EQ(orders->DisplayScript(), u"SELECT 'Order ' + Name FROM Orders WHERE ID = %d");
  EXPECT_EQ(tests->BusinessObjectByName(u"Secrets"), nullptr);
  EXPECT_TRUE(orders->TestOpen());
  EXPECT_EQ(BO(u"Orders")->GetID(), 2) << "the highest ID";
  tests->RefreshResources();
  // The number of rows in MoreResources.
  EXPECT_EQ(tests->ResourceCount(), 8);
  // One dashboard of Orders: its handler runs.
  EXPECT_EQ(orders->TestActions(TkvTestedBusinessObject::atDashboard), 0);
  // The resource's ID is given out by the database, so it is looked up, while the rest of the line
  // is fixed text. The log holds other lines as well, which is why it is searched and not compared
  // whole.
  const std::u16string tested = u"ORDERS \"Order Board \"Record  Dashboard\"  linktable: \"Orders.\" ResourceID: " +
                                U16(std::to_string(ResourceByName(u"Order Board")->ID)) + u"\" Tested OK";
  EXPECT_NE(Log.LogText().find(tested), std::u16string::npos) << ZQBToUtf8(Log.LogText());
  EXPECT_NE(Log.LogText().find(u"Orders Dashboard 1 Dashboards tested 0 errors"), std::u16string::npos);
}

// Adds two stored procedures whose descriptions hold action settings. It extends the Entities rows
// and does not replace them, so the searches are still there.
class ProcedureActions : public Entities {
 protected:
  std::vector<std::u16string> MoreTables() override {
    std::vector<std::u16string> s = Entities::MoreTables();
    // The settings in the description are separated by bare CRs. Type becomes the action's target,
    // LinkTable picks the object, Title is the caption and CheckFirst=0 turns the check off. The
    // body returns ten times the ID and always 1 as NewID, which the test uses to follow both
    // values.
    s.push_back(
        u"CREATE PROCEDURE MarkOrder (IN ID INTEGER, OUT Result INTEGER, OUT NewID INTEGER) BEGIN SET Result = ID * "
        u"10; SET NewID = 1; END DESCRIPTION '[Properties]\rType=Record\rLinkTable=Orders\rTitle=Mark the "
        u"order\rCheckFirst=0\rUserMessage=Marks it'");
    // Names a table without an object; building the objects has to get past it.
    s.push_back(u"CREATE PROCEDURE NoObject () BEGIN END DESCRIPTION '[Properties]\rType=Entity\rLinkTable=Nobody'");
    return s;
  }
};

// Checks the action made from the procedure's description, then runs it on record 2. The ID goes
// in as 2, so Result comes back as 20 and is shown in the message, while NewID moves the object to
// record 1.
TEST_F(ProcedureActions, AStoredProcedureActionRunsAndReports) {
  BuildObjects();
  TkvBusinessObject* orders = BO(u"Orders");
  TkvAction* a = orders->ActionsList->ActionByCaption(u"Mark the order");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Name(), u"MarkOrder");
  EXPECT_EQ(a->ActionType, atAction);
  EXPECT_EQ(a->ActionTarget, atRecord);
  EXPECT_FALSE(a->CheckFirst);
  EXPECT_EQ(a->ImageIndex, -1);
  orders->SetID(2);
  // Emptied after the move to record 2, so that the single message counted below is the one from
  // Execute.
  Dialogs.Messages.clear();
  ASSERT_TRUE(a->Execute());
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  const std::u16string& m = Dialogs.Messages[0];
  EXPECT_EQ(m.rfind(u"Procedure \"Mark the order\" Completed: ", 0), 0u) << ZQBToUtf8(m);
  EXPECT_NE(m.find(u".\rRESULT\r20\r"), std::u16string::npos) << ZQBToUtf8(m);
  EXPECT_EQ(orders->GetID(), 1) << "NewID moves the object";
}

class LowLevel : public Entities {
 protected:
  // Set in the constructor because GoogleTest runs SetUp only after it, so the level already holds
  // when the base class prepares the test.
  LowLevel() { UserLevel = 5; }
};

TEST_F(LowLevel, ALevelFiveUserMayNotViewALevelTenObject) {
  BuildObjects();
  EXPECT_EQ(BO(u"Orders"), nullptr) << "the list makes no object above the user";
  // Makes the object in spite of the user's level, which is the only way to reach the checks
  // inside SetID, Insert and Delete.
  BusinessObjects()->CreateNormalBO(u"Orders");
  TkvBusinessObject* orders = BO(u"Orders");
  ASSERT_NE(orders, nullptr);
  orders->SetID(2);
  orders->Insert();
  EXPECT_FALSE(orders->Delete());
  // Compares the whole list: one message for each of the three calls, in the order of the calls,
  // and no others.
  EXPECT_EQ(Dialogs.Messages, (std::vector<std::u16string>{u"sorry you do not have adequate security to view this item",
                                                           u"sorry you do not have adequate security to insert this item",
                                                           u"sorry you do not have adequate security to delete this item"}));
  // The messages alone would not show that the calls stopped. The state and the unchanged two rows
  // prove that nothing was begun or deleted.
  EXPECT_NE(orders->State(), dsInsert);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Orders"), std::vector<std::u16string>{u"2"});
}

class FiftyOne : public Entities {
 protected:
  // Above most of the other fixture's limits but still below what Secrets asks for.
  FiftyOne() { UserLevel = 51; }
};

TEST_F(FiftyOne, SecurityMessagesForAnObjectAboveTheUser) {
  BuildObjects();
  BusinessObjects()->CreateNormalBO(u"Secrets");
  TkvBusinessObject* secrets = BO(u"Secrets");
  ASSERT_NE(secrets, nullptr);
  // With a row present, the three refusals come from the user's level and not from an empty table.
  Exec(u"INSERT INTO Secrets (Name) VALUES ('s')");
  secrets->SetID(1);
  secrets->Insert();
  EXPECT_FALSE(secrets->Delete());
  EXPECT_EQ(Dialogs.Messages, (std::vector<std::u16string>{u"sorry you do not have adequate security to view this item",
                                                           u"sorry you do not have adequate security to insert this item",
                                                           u"sorry you do not have adequate security to delete this item"}));
  EXPECT_EQ(secrets->RecentList->Count(), 0);
}

}  // namespace
