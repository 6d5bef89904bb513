// The shared framework-table fixture of the framework suites: the world of
// tests/framework/data (a real in-process engine; the application database
// with the framework tables, the SystemDB tables ConfigurationSettings,
// ApplicationActivities and UIDGenerator, the UID routine; a scripted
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
    };
    for (const std::u16string& s : MoreTables()) script.push_back(s);
    return script;
  }
  // The statements a suite adds.
  virtual std::vector<std::u16string> MoreTables() { return {}; }
};

}  // namespace kvtest
