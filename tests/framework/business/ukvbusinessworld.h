// The business-object world of the business-layer suites: the shared
// framework fixture grown with the business-object tables (People as a
// master with the extensions PeopleExtra and PeopleMore, Orders with the
// child OrderLines, SalesOrders, Products, Status, Resources rows of every
// kind, Searches), People rows of levels 5, 50, 51 and 90, and the logged-on
// person's level chosen per fixture. Every test frees the business objects
// and the resources query at its end.
#pragma once

#include <string>
#include <vector>

#include "framework/business/uEntities.h"
#include "framework/business/uResources.h"
#include "platform/core/zqbclassregistry.h"
#include "tests/support/ukvframeworkfixture.h"

namespace kvtest {

// A recording record window, registered as the forms layer's windows are.
class TRecordingWindow : public TkvHolderWindow {
  ZQB_CLASS(TRecordingWindow, TkvHolderWindow)
 public:
  TRecordingWindow(TComponent* Owner, std::u16string Kind) : TkvHolderWindow(Owner), Kind(std::move(Kind)) {}
  void Show() override {
    ++Shows;
    TkvHolderWindow::Show();
  }
  void Close() override {
    ++Closes;
    TkvHolderWindow::Close();
  }
  bool ShowLinkTableChildRecordsDetails(const std::u16string& aLinkTable, const std::u16string& aTitle,
                                        const std::u16string& aSQL) override {
    Details.push_back(aLinkTable + u"|" + aTitle + u"|" + aSQL);
    return AcceptsDetails;
  }
  std::u16string Kind;
  int Shows = 0, Closes = 0;
  bool AcceptsDetails = true;
  std::vector<std::u16string> Details;
};

inline void RegisterRecordingWindows() {
  for (const char16_t* kind : {u"uForms.TkvFrameworkForm", u"uForms.TkvLinkTableForm"}) {
    const std::u16string name = kind;
    RegisterClassMaker(name, [name](TComponent* Owner, const std::u16string&) {
      return new TRecordingWindow(Owner, name.substr(name.find(u'.') + 1));
    });
  }
}
inline void UnregisterRecordingWindows() {
  UnregisterClassMaker(u"uForms.TkvFrameworkForm");
  UnregisterClassMaker(u"uForms.TkvLinkTableForm");
}

class TBusinessWorld : public TFrameworkFixture {
 protected:
  // The logged-on person's (Ada Smith's) security level.
  int32_t UserLevel = 50;

  void TearDown() override {
    ReleaseBusinessObjects();
    UnregisterRecordingWindows();
    TFrameworkFixture::TearDown();
  }

  // Business objects built from the rows, behind the hooks.
  void BuildObjects() {
    InstallBusinessObjects();
    BusinessObjects()->CreateBOsFromDB();
  }
  TkvBusinessObject* BO(const std::u16string& Name) { return BusinessObjectByName(Name, false); }

  std::vector<std::u16string> MoreTables() override {
    const std::u16string id = FirstIDOne();
    auto bo = [](const std::u16string& Name, const std::u16string& Kind, int Level, int Icon,
                 const std::u16string& More = u"", const std::u16string& MoreValues = u"") {
      return u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon" + More + u") VALUES ('" + Name +
             u"', '" + Kind + u"', " + U16(std::to_string(Level)) + u", " + U16(std::to_string(Icon)) + MoreValues +
             u")";
    };
    std::vector<std::u16string> s = {
        u"UPDATE People SET SecurityLevelID = " + U16(std::to_string(UserLevel)) + u" WHERE FullName = 'Ada Smith'",
        u"INSERT INTO People (FullName, Password, SecurityLevelID) VALUES ('Level Five', 'p5', 5)",
        u"INSERT INTO People (FullName, Password, SecurityLevelID) VALUES ('Level Fifty', 'p50', 50)",
        u"INSERT INTO People (FullName, Password, SecurityLevelID) VALUES ('Level Fifty-one', 'p51', 51)",
        u"INSERT INTO People (FullName, Password, SecurityLevelID) VALUES ('Level Ninety', 'p90', 90)",
        u"DROP TABLE BusinessObjects",
        u"CREATE TABLE BusinessObjects (" + id +
            u", Name VARCHAR(60), Color INTEGER, \"Top\" INTEGER, \"Left\" INTEGER, BusObjType VARCHAR(20), "
            u"AddNewButton BOOLEAN, LinkToImages BOOLEAN, LinkToComments BOOLEAN, LinkToAddresses BOOLEAN, "
            u"LinkToPhones BOOLEAN, LinkToEmailAddresses BOOLEAN, SecurityLevel INTEGER, Icon INTEGER, DisplayScript "
            u"CLOB, ListScript CLOB, ViewScript CLOB, DiaryScript CLOB, SummaryScript CLOB, Settings CLOB, "
            u"AcceptsLinks BOOLEAN, CreatesLinks BOOLEAN, PRIMARY KEY (ID))",
        u"DROP TABLE Resources",
        u"CREATE TABLE Resources (" + id +
            u", Name VARCHAR(60), LocationID INTEGER, ComponentID INTEGER, SQLStr CLOB, Description VARCHAR(250), "
            u"ObjectProperties CLOB, SecurityLevel INTEGER DEFAULT 0, LinkTable VARCHAR(60), TargetTable VARCHAR(60), "
            u"AuthorID INTEGER, PRIMARY KEY (ID))",
        u"DROP TABLE Searches",
        u"CREATE TABLE Searches (" + id +
            u", Name VARCHAR(60), Description VARCHAR(250), SQLStr CLOB, LinkTable VARCHAR(60), AuthorID INTEGER, "
            u"ObjectProperties CLOB, PRIMARY KEY (ID))",
        u"CREATE TABLE PeopleExtra (ID INTEGER, Nickname VARCHAR(40), PRIMARY KEY (ID), CONSTRAINT ID FOREIGN KEY "
        u"(ID) REFERENCES People (ID))",
        u"CREATE TABLE PeopleMore (ID INTEGER, Hobby VARCHAR(40), PRIMARY KEY (ID), CONSTRAINT ID FOREIGN KEY (ID) "
        u"REFERENCES People (ID))",
        u"CREATE TABLE Orders (" + id + u", Name VARCHAR(60), Complete BOOLEAN DEFAULT FALSE, PRIMARY KEY (ID)) "
        u"DESCRIPTION '[Properties]\rAddDuplicateRecord=1\rAddDataExport=1\rShowShortcutLinksBar=0'",
        u"CREATE TABLE OrderLines (" + id +
            u", OrdersID INTEGER, Item VARCHAR(60), Qty INTEGER, PRIMARY KEY (ID), CONSTRAINT OrdersID FOREIGN KEY "
            u"(OrdersID) REFERENCES Orders (ID) DESCRIPTION 'Parent')",
        u"CREATE TABLE SalesOrders (" + id + u", Name VARCHAR(60), PRIMARY KEY (ID))",
        u"CREATE TABLE Products (" + id + u", Name VARCHAR(60), PRIMARY KEY (ID))",
        u"CREATE TABLE Secrets (" + id + u", Name VARCHAR(60), PRIMARY KEY (ID))",
        u"CREATE TABLE Notes (" + id + u", LinkTable VARCHAR(60), LinkID INTEGER, Memo CLOB, PRIMARY KEY (ID))",
        u"CREATE TABLE FileNotes (" + id + u", LinkTable VARCHAR(60), LinkID INTEGER, PRIMARY KEY (ID))",
        u"CREATE TABLE Links (" + id + u", StartTable VARCHAR(60), PRIMARY KEY (ID))",
        // The kinds and places of resources.
        u"INSERT INTO Types (Name) VALUES ('Record')",
        u"INSERT INTO Types (Name) VALUES ('Entity')",
        u"INSERT INTO Types (Name) VALUES ('System')",
        u"INSERT INTO Types (Name) VALUES ('Report')",
        u"INSERT INTO Types (Name) VALUES ('Grid')",
        u"INSERT INTO Types (Name) VALUES ('Kanban Board')",
        u"INSERT INTO Types (Name) VALUES ('Rapid Entry Grid')",
        u"INSERT INTO Types (Name) VALUES ('Custom Resource')",
        u"INSERT INTO Types (Name) VALUES ('WorkSurface Item')",
        u"INSERT INTO Types (Name) VALUES ('WorkSurface')",
        u"INSERT INTO Types (Name) VALUES ('Program Resource')",
        // The business objects: levels 60 never reach a level-50 user.
        bo(u"Comments", u"H", 99, 98),
        bo(u"FileNotes", u"H", 99, 167),
        bo(u"EditHistory", u"H", 99, 5),
        bo(u"Links", u"H", 99, 6),
        bo(u"Status", u"N", 0, 7),
        bo(u"Resources", u"H", 0, 8),
        bo(u"People", u"M", 10, 11, u", DisplayScript, ListScript, AddNewButton",
           u", 'SELECT FullName FROM People WHERE ID = %d', 'SELECT FullName, ID FROM People ORDER BY FullName', TRUE"),
        bo(u"PeopleExtra", u"E", 10, 12),
        bo(u"PeopleMore", u"E", 10, 13),
        bo(u"Orders", u"N", 10, 14, u", DisplayScript, LinkToComments",
           u", 'SELECT ''Order '' + Name FROM Orders WHERE ID = %d', TRUE"),
        bo(u"OrderLines", u"C", 10, 15, u", ViewScript", u", 'SELECT * FROM OrderLines %s ORDER BY ID'"),
        bo(u"SalesOrders", u"N", 10, 147),
        bo(u"Products", u"N", 10, 17, u", ListScript", u", 'SELECT ID, Code FROM Products ORDER BY Code'"),
        bo(u"Notes", u"N", 10, 18),
        bo(u"Secrets", u"N", 60, 19),
        bo(u"HiddenSixty", u"H", 60, 20),
        bo(u"MasterSixty", u"M", 60, 21),
        bo(u"ExtraSixty", u"E", 60, 22),
        bo(u"ChildSixty", u"C", 60, 23),
        bo(u"Unused", u"U", 0, 24),
        bo(u"Oddity", u"X", 0, 25),
        u"INSERT INTO Orders (Name) VALUES ('first')",
        u"INSERT INTO Orders (Name, Complete) VALUES ('closed', TRUE)",
        u"INSERT INTO OrderLines (OrdersID, Item, Qty) VALUES (1, 'bolt', 3)",
        u"INSERT INTO OrderLines (OrdersID, Item, Qty) VALUES (1, 'nut', 5)",
        u"INSERT INTO PeopleExtra (ID, Nickname) VALUES (2, 'Ada')",
        u"INSERT INTO PeopleMore (ID, Hobby) VALUES (2, 'chess')",
        u"INSERT INTO SalesOrders (Name) VALUES ('big')",
        u"INSERT INTO Products (Name) VALUES ('widget')",
    };
    for (const std::u16string& r : MoreResources()) s.push_back(r);
    return s;
  }

  // A Resources row: name, location and kind names (Types), level, link
  // table, target table, SQL text, description.
  static std::u16string Resource(const std::u16string& Name, const std::u16string& Location,
                                 const std::u16string& Kind, int Level, const std::u16string& LinkTable,
                                 const std::u16string& SQL = u"SELECT 1", const std::u16string& Description = u"",
                                 const std::u16string& TargetTable = u"") {
    auto lit = [](const std::u16string& S) {
      if (S.empty()) return std::u16string(u"NULL");
      std::u16string r = u"'";
      for (char16_t c : S) r += c == u'\'' ? std::u16string(u"''") : std::u16string(1, c);
      return r + u"'";
    };
    return u"INSERT INTO Resources (Name, LocationID, ComponentID, SecurityLevel, LinkTable, SQLStr, Description, "
           u"TargetTable) VALUES (" +
           lit(Name) + u", TypeID(" + lit(Location) + u"), TypeID(" + lit(Kind) + u"), " +
           U16(std::to_string(Level)) + u", " + lit(LinkTable) + u", " + lit(SQL) + u", " + lit(Description) + u", " +
           lit(TargetTable) + u")";
  }
  // The Resources rows of a suite.
  virtual std::vector<std::u16string> MoreResources() { return {}; }
};

}  // namespace kvtest
