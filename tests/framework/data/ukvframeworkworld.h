// The framework's tables for the tests of the live query and the framework
// queries on it: the data world of ukvdataworld.h plus the script below,
// run before the database object connects (it reads the column lists at
// connect). A headless business-object hook answers the current record ID
// of a table and records the recent-list and report calls; a data-buttons
// recorder stands for the business-object window.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "framework/data/uBusinessObjectsQ.h"
#include "framework/data/uDBProperties.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uLinkTableQueries.h"
#include "framework/data/uLiveQuery.h"
#include "framework/data/uRecordRules.h"
#include "framework/data/uStatus.h"
#include "framework/data/uTypes.h"
#include "tests/framework/data/ukvdataworld.h"
#include "tests/support/zqbtemplatefolder.h"

namespace kvtest {

// Runs the statements on the application database "app" of Folder (its
// configuration in CharacterSet); false when one of them failed.
inline bool RunOnApp(const std::string& Folder, const std::vector<std::u16string>& Script,
                     int32_t CharacterSet = csUnicode) {
  bool ran = true;
  TZQBEngineManager engine;
  engine.Settings().SetConfigPath(U16(Folder));
  engine.Settings().SetCharacterSet(CharacterSet);
  engine.Open();
  {
    TZQBLocalSessionManager session(&engine, false, true);
    session.SetManagerFactory(nullptr);
    session.Open(u"host:1", u"setup", u"setup");
    session.Login(u"Administrator", kAdmin);
    TZQBDatabaseManager* app = session.OpenDatabase(u"app", ltShared);
    try {
      for (const std::u16string& sql : Script) Run(app, sql);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "fixture script: " << e.what();
      ran = false;
    }
    session.CloseDatabase(app);
    session.Close();
  }
  engine.Close();
  return ran;
}

// An identity column whose first row gets ID 1.
inline std::u16string FirstIDOne() {
  return u"ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 0, INCREMENT BY 1)";
}

// The framework tables the live-query tests use, with the columns their
// Parts name (the reserved AuthorID, Complete, DateEdited, StatusID, Current
// and ParentID; LinkTable and LinkID), beside those of the data world.
inline std::vector<std::u16string> FrameworkTablesScript() {
  const std::u16string id = FirstIDOne();
  return {
      u"CREATE TABLE Comments (" + id +
          u", LinkTable VARCHAR(60), LinkID INTEGER, Name VARCHAR(60), Memo CLOB, AuthorID INTEGER, PRIMARY KEY "
          u"(ID))",
      u"CREATE TABLE Phones (" + id +
          u", PeopleID INTEGER, PhoneNumber VARCHAR(30), PRIMARY KEY (ID), CONSTRAINT PeopleID FOREIGN KEY (PeopleID) "
          u"REFERENCES People (ID))",
      u"DROP TABLE BusinessObjects",
      u"CREATE TABLE BusinessObjects (" + id +
          u", Name VARCHAR(60), Color INTEGER, BusObjType VARCHAR(20), AddNewButton BOOLEAN, LinkToImages BOOLEAN, "
          u"LinkToComments BOOLEAN, LinkToAddresses BOOLEAN, LinkToPhones BOOLEAN, SecurityLevel INTEGER, Icon "
          u"INTEGER, DisplayScript CLOB, ListScript CLOB, ViewScript CLOB, DiaryScript CLOB, SummaryScript CLOB, "
          u"Settings CLOB, AcceptsLinks BOOLEAN, PRIMARY KEY (ID))",
      u"CREATE TABLE Searches (" + id +
          u", Name VARCHAR(60), SQLStr CLOB, Application VARCHAR(30), LinkTable VARCHAR(60), AuthorID INTEGER, "
          u"ObjectProperties CLOB, Current BOOLEAN DEFAULT TRUE, PRIMARY KEY (ID))",
      u"CREATE TABLE Invoices (" + id + u", PeopleID INTEGER, Amount FLOAT, PRIMARY KEY (ID))",
      // A table with every reserved column and no descriptions.
      u"CREATE TABLE Jobs (" + id +
          u", Name VARCHAR(60), AuthorID INTEGER, Complete BOOLEAN DEFAULT FALSE, DateEdited TIMESTAMP, StatusID "
          u"INTEGER, PRIMARY KEY (ID))",
      u"INSERT INTO Jobs (Name, AuthorID, Complete, StatusID) VALUES ('mine', 2, FALSE, 7)",
      u"INSERT INTO Jobs (Name, AuthorID, Complete, StatusID) VALUES ('done', 2, TRUE, 7)",
      u"INSERT INTO Jobs (Name, AuthorID, Complete, StatusID) VALUES ('theirs', 3, FALSE, 7)",
      u"INSERT INTO Phones (PeopleID, PhoneNumber) VALUES (2, '111')",
      u"INSERT INTO Phones (PeopleID, PhoneNumber) VALUES (2, '222')",
      u"INSERT INTO Phones (PeopleID, PhoneNumber) VALUES (3, '333')",
  };
}

// The world with the framework tables plus Extra, connected and logged on
// as Ada Smith (People row 2, security level 3; Bob O'Neil is row 3).
class TFrameworkWorldTest : public TDataWorldTest {
 protected:
  void SetUp() override {
    TDataWorldTest::SetUp();
    SetBusinessObjectHooks(&Hooks);
    ConnectLocal();
    Dialogs.LogOns.push_back({u"Ada Smith", u"ada pw"});
    ASSERT_TRUE(DBObject()->LogOn());
  }
  void TearDown() override {
    SetBusinessObjectHooks(nullptr);
    TDataWorldTest::TearDown();
  }
  // The tables a test file adds.
  virtual std::vector<std::u16string> Extra() { return {}; }

  // The data world's configuration with the framework tables and Extra: a
  // copy of the one this process built first for the same script.
  void MakeConfiguration() override {
    std::vector<std::u16string> script = FrameworkTablesScript();
    for (const std::u16string& s : Extra()) script.push_back(s);
    std::string key = "framework configuration " + std::to_string(WorldCharacterSet);
    for (const std::u16string& s : script) key += '\n' + U8(s);
    const int32_t characterSet = WorldCharacterSet;
    zqbtest::TTemplateFolders::Instance().CopyInto(key, Path("config"), [&](const std::string& Template) {
      PrepareAppConfiguration(Template, characterSet);
      return RunOnApp(Template, script, characterSet);
    });
  }

  // Runs a statement that gives no rows.
  void Exec(const std::u16string& SQL) {
    TkvQuery* q = DBExecQ();
    q->CloseUnprepare();
    q->SQL()->SetText(SQL);
    q->ExecSQL();
    q->CloseUnprepare();
  }
  // Rows of a query on the database object's own query, each row its
  // values joined by "|".
  std::vector<std::u16string> Rows(const std::u16string& SQL) {
    std::vector<std::u16string> rows;
    TkvQuery* q = DBExecQ();
    q->CloseUnprepare();
    q->SQL()->SetText(SQL);
    q->Open();
    for (q->First(); !q->Eof(); q->Next()) {
      std::u16string r;
      for (int32_t i = 0; i < q->FieldCount(); ++i) r += (i ? u"|" : u"") + (q->Fields(i)->IsNull() ? u"NULL" : q->Fields(i)->AsString());
      rows.push_back(r);
    }
    q->CloseUnprepare();
    return rows;
  }

  struct THooks : TkvBusinessObjectHooks {
    std::map<std::u16string, int32_t> Current;  // table -> its business object's current ID
    std::vector<std::u16string> Recent, Reports;
    bool Exists(const std::u16string& TableName) override { return Current.count(TableName) > 0; }
    int32_t ImageIndex(const std::u16string&) override { return 0; }
    bool IsExtension(const std::u16string&) override { return false; }
    void PostIfCurrent(const std::u16string&, int32_t) override {}
    void CheckPostEverything() override {}
    int32_t CurrentID(const std::u16string& TableName) override {
      auto it = Current.find(TableName);
      return it == Current.end() ? -1 : it->second;
    }
    void AddToRecentList(const std::u16string& TableName, const std::u16string& Name, int32_t ID, bool) override {
      Recent.push_back(TableName + u":" + Name + u"=" + U16(std::to_string(ID)));
    }
    void PreviewReport(const std::u16string& ReportName, const std::u16string& LinkTable, int32_t ID) override {
      Reports.push_back(ReportName + u"|" + LinkTable + u"|" + U16(std::to_string(ID)));
    }
    std::map<std::pair<std::u16string, std::u16string>, std::u16string> Texts;  // (table, which) -> text
    std::vector<std::u16string> Calls;
    std::vector<TkvResourceEntry> Resources;
    std::u16string ObjectText(const std::u16string& TableName, const std::u16string& Which) override {
      auto it = Texts.find({TableName, Which});
      return it == Texts.end() ? u"" : it->second;
    }
    void RefreshSearches(const std::u16string& TableName) override { Calls.push_back(u"RefreshSearches " + TableName); }
    void PopulateSearches() override { Calls.push_back(u"PopulateSearches"); }
    void OpenRecord(const std::u16string& TableName, int32_t ID) override {
      Calls.push_back(u"OpenRecord " + TableName + u" " + U16(std::to_string(ID)));
    }
    void InsertRecord(const std::u16string& TableName) override { Calls.push_back(u"InsertRecord " + TableName); }
    std::vector<TkvResourceEntry> CachedResources(bool) override { return Resources; }
  } Hooks;
};

struct TButtonsRecorder : TkvDataButtonsForm {
  std::vector<bool> Calls;
  void SetDataButtons(bool aEnabled) override { Calls.push_back(aEnabled); }
};

}  // namespace kvtest
