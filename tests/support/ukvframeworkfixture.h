// The shared framework-table fixture of the framework suites: the world of
// tests/framework/data (a real in-process engine; the application database
// with the framework tables, the SystemDB tables ConfigurationSettings,
// ApplicationActivities and UIDGenerator, the UID and TypeID routines; a scripted
// dialog service that records every message and fails the test on an
// unexpected question) with a few rows the framework suites read, and
// their counts of statements run through the data layer's shared query.
#pragma once

#include <string>
#include <vector>

#include "tests/framework/data/ukvframeworkworld.h"

namespace kvtest {

class TFrameworkFixture : public TFrameworkWorldTest {
 protected:
  std::vector<std::u16string> Extra() override {
    std::vector<std::u16string> script = {
        u"INSERT INTO Types (Name) VALUES ('Customer')",
        u"INSERT INTO Types (Name) VALUES ('Supplier')",
        u"INSERT INTO Types (Name) VALUES ('Staff')",
        // TypeID(name): the ID of the Types row of that name.
        u"CREATE FUNCTION TypeID (IN aName VARCHAR(60)) RETURNS INTEGER BEGIN DECLARE Result INTEGER DEFAULT -1; "
        u"DECLARE c CURSOR FOR s; PREPARE s FROM 'SELECT ID FROM Types WHERE Name = ?'; OPEN c USING aName; "
        u"FETCH FIRST FROM c INTO Result; CLOSE c; RETURN Result; END",
    };
    for (const std::u16string& s : MoreTables()) script.push_back(s);
    return script;
  }
  // The statements a suite adds.
  virtual std::vector<std::u16string> MoreTables() { return {}; }
};

}  // namespace kvtest
