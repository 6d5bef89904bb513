// The business-object data exporter on the business-object world: the
// tables and fields of a normal object and of the master People with its
// two extensions (aliases by first letter and position), the SELECT text
// with and without chosen fields and WHERE part, SelectField's letter case
// rules, a new object discarding the old choice, nullptr keeping it, names
// that need quotes; the texts run on the engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/business/uEntities.h"
#include "tests/framework/business/ukvbusinessworld.h"

namespace uDataExporter_test {

namespace {

using namespace kvtest;

// The world with one more table whose own name and one of whose fields contain a space, to bring
// out the quoting.
class DataExporter : public TBusinessWorld {
 protected:
  std::vector<std::u16string> MoreTables() override {
    std::vector<std::u16string> s = TBusinessWorld::MoreTables();
    s.push_back(u"CREATE TABLE \"Stock Items\" (ID INTEGER, \"Unit Price\" INTEGER, Qty INTEGER, PRIMARY KEY (ID))");
    s.push_back(u"INSERT INTO \"Stock Items\" (ID, \"Unit Price\", Qty) VALUES (1, 250, 4)");
    // A table alone is not enough: the business object comes from its row in BusinessObjects, so
    // this has to be in place before SetUp calls BuildObjects.
    s.push_back(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('Stock Items', 'N', 10, 30)");
    return s;
  }
  void SetUp() override {
    TBusinessWorld::SetUp();
    BuildObjects();
  }
  // Reduces a field list to its names in the exporter's order, so that a test can compare the
  // order as well as the content.
  static std::vector<std::u16string> FieldNames(TkvBusObjDataExporter& E, int32_t Index) {
    std::vector<std::u16string> names;
    for (const TBusObjField& f : E.GetFieldList(Index)) names.push_back(f.FieldName);
    return names;
  }
};

TEST_F(DataExporter, ANormalObjectsTableFieldsAndSelect) {
  TkvBusObjDataExporter e(nullptr);
  EXPECT_EQ(e.TableNameCount(), 0);
  e.SetBusinessObject(BO(u"Orders"));
  ASSERT_EQ(e.TableNameCount(), 1);
  EXPECT_EQ(e.TableName(0), u"Orders");
  EXPECT_EQ(FieldNames(e, 0), (std::vector<std::u16string>{u"ID", u"Name", u"Complete"}));
  for (const TBusObjField& f : e.GetFieldList(0)) EXPECT_FALSE(f.Selected);
  // The alias is the table's first letter and its position counted from 1, so Orders becomes O1.
  EXPECT_EQ(e.FROMClause, u"FROM Orders O1\r");
  // Nothing chosen: straight from SELECT to the FROM part.
  EXPECT_EQ(e.SQLStr(), u"SELECT\r\rFROM Orders O1\r\r");
  e.SelectField(u"Orders", u"Name", true);
  e.SelectField(u"Orders", u"Complete", true);
  EXPECT_EQ(e.SQLStr(), u"SELECT\r  O1.Name,\r  O1.Complete\r\rFROM Orders O1\r\r");
  EXPECT_EQ(Rows(e.SQLStr()), (std::vector<std::u16string>{u"first|False", u"closed|True"}));
  // The text has to bring its own WHERE and use the exporter's aliases, since SQLStr appends it
  // unchanged after the FROM part.
  e.WHEREClause = u"WHERE O1.ID IN (2)";
  EXPECT_EQ(e.SQLStr(), u"SELECT\r  O1.Name,\r  O1.Complete\r\rFROM Orders O1\r\rWHERE O1.ID IN (2)");
  EXPECT_EQ(Rows(e.SQLStr()), (std::vector<std::u16string>{u"closed|True"}));
}

// The master comes first and each extension is joined to it on the shared ID. All three names
// begin with P, so only the number keeps the aliases apart.
TEST_F(DataExporter, AMasterJoinsItsExtensionsUnderDistinctAliases) {
  TkvBusObjDataExporter e(nullptr);
  e.SetBusinessObject(BO(u"People"));
  ASSERT_EQ(e.TableNameCount(), 3);
  EXPECT_EQ(e.TableName(1), u"PeopleExtra");
  EXPECT_EQ(e.TableName(2), u"PeopleMore");
  EXPECT_EQ(FieldNames(e, 1), (std::vector<std::u16string>{u"ID", u"Nickname"}));
  // TableAlias counts from 1 while TableName and GetFieldList count from 0: alias P1 belongs to
  // TableName(0), People.
  EXPECT_EQ(e.TableAlias(1), u"P1");
  EXPECT_EQ(e.TableAlias(3), u"P3");
  EXPECT_EQ(e.FROMClause,
            u"FROM People P1\r  LEFT JOIN PeopleExtra P2 ON P1.ID = P2.ID\r  LEFT JOIN PeopleMore P3 ON P1.ID = P3.ID\r");
  // The table found in any letter case, the field only as written.
  e.SelectField(u"PEOPLE", u"FullName", true);
  // Neither this call nor the next raises an error. A field in the wrong case or an unknown table
  // changes nothing, so the SELECT below still has FullName alone.
  e.SelectField(u"PeopleExtra", u"nickname", true);
  e.SelectField(u"NoSuchTable", u"FullName", true);
  EXPECT_EQ(e.SQLStr(), u"SELECT\r  P1.FullName\r\rFROM People P1\r  LEFT JOIN PeopleExtra P2 ON P1.ID = P2.ID\r  "
                        u"LEFT JOIN PeopleMore P3 ON P1.ID = P3.ID\r\r");
  e.SelectField(u"peopleextra", u"Nickname", true);
  e.SelectField(u"PeopleMore", u"Hobby", true);
  e.WHEREClause = u"WHERE P1.ID IN (2)";
  EXPECT_EQ(e.SQLStr(), u"SELECT\r  P1.FullName,\r  P2.Nickname,\r  P3.Hobby\r\rFROM People P1\r  LEFT JOIN PeopleExtra "
                        u"P2 ON P1.ID = P2.ID\r  LEFT JOIN PeopleMore P3 ON P1.ID = P3.ID\r\rWHERE P1.ID IN (2)");
  EXPECT_EQ(Rows(e.SQLStr()), (std::vector<std::u16string>{u"Ada Smith|Ada|chess"}));
  // Passing false takes a field out again, and the remaining ones move up without a stray comma.
  e.SelectField(u"People", u"FullName", false);
  EXPECT_EQ(e.SQLStr().substr(0, 30), u"SELECT\r  P2.Nickname,\r  P3.Hob");
}

TEST_F(DataExporter, ANewObjectDiscardsTheChoiceAndNoneKeepsIt) {
  TkvBusObjDataExporter e(nullptr);
  e.SetBusinessObject(BO(u"People"));
  e.SelectField(u"People", u"FullName", true);
  // The same object set a second time counts as new: its tables are read again and no field is
  // chosen.
  e.SetBusinessObject(BO(u"People"));
  EXPECT_EQ(e.SQLStr().substr(0, 12), u"SELECT\r\rFROM") << "set again: the choice is gone";
  e.SelectField(u"People", u"FullName", true);
  // Clearing the object leaves tables, FROM part and choice in place, so SQLStr still works from
  // them. Setting Orders afterwards replaces them.
  e.SetBusinessObject(nullptr);
  EXPECT_EQ(e.BusinessObject(), nullptr);
  EXPECT_EQ(e.TableNameCount(), 3) << "the tables stay";
  EXPECT_EQ(e.FROMClause.substr(0, 15), u"FROM People P1\r");
  EXPECT_EQ(e.SQLStr().substr(0, 20), u"SELECT\r  P1.FullName");
  e.SetBusinessObject(BO(u"Orders"));
  EXPECT_EQ(e.TableNameCount(), 1);
  EXPECT_EQ(e.FROMClause, u"FROM Orders O1\r");
}

TEST_F(DataExporter, NamesThatAreNotPlainAreQuoted) {
  ASSERT_NE(BO(u"Stock Items"), nullptr);
  TkvBusObjDataExporter e(nullptr);
  e.SetBusinessObject(BO(u"Stock Items"));
  EXPECT_EQ(FieldNames(e, 0), (std::vector<std::u16string>{u"ID", u"Unit Price", u"Qty"}));
  // The table is matched in any letter case here too, and both names are passed without quotes;
  // the exporter adds those itself.
  e.SelectField(u"stock items", u"Unit Price", true);
  e.SelectField(u"Stock Items", u"Qty", true);
  // Quotes go only round names that need them: Unit Price and Stock Items have a space, Qty and
  // the alias S1 do not. Running the text next confirms that the engine accepts this mix.
  EXPECT_EQ(e.SQLStr(), u"SELECT\r  S1.\"Unit Price\",\r  S1.Qty\r\rFROM \"Stock Items\" S1\r\r");
  EXPECT_EQ(Rows(e.SQLStr()), (std::vector<std::u16string>{u"250|4"}));
}

}  // namespace

}  // namespace uDataExporter_test
