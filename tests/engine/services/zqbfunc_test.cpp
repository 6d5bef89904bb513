// Function codes: every named code keeps its fixed display name; unlisted
// codes read "None" and codes from 10000 up read "User Function [n]".
#include "engine/services/zqbfunc.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/zqbpltext.h"

namespace {

struct NamedCode {
  int32_t Code;
  const char16_t* Name;
};

// Stored names written out once more, so that a changed text in the engine's
// table shows here: the first and last code of every group and a few inside.
const NamedCode kNamedCodes[] = {
    // Sessions
    {0, u"None"},
    {1, u"Open Session"},
    {3, u"Login to Session"},
    {7, u"Close Session"},
    {8, u"Set Session Row Locking Parameters"},
    {10, u"Set Information Collate"},
    // Modules
    {20, u"Create Module"},
    {23, u"Rename Module"},
    // Databases and stores
    {30, u"Create Database"},
    {36, u"Compare Database"},
    {38, u"Open Store"},
    {39, u"Close Store"},
    // Transactions
    {40, u"Start Transaction"},
    {42, u"Rollback Transaction"},
    // Backup, restore, migration, publishing and updates
    {50, u"Set Migrator"},
    {55, u"Publish Database"},
    {59, u"Load Database Updates"},
    // Users, roles and privileges
    {60, u"Create User"},
    {63, u"Rename User"},
    {70, u"Create Role"},
    {80, u"Grant Privilege(s)"},
    {83, u"Revoke Role(s)"},
    // Jobs
    {90, u"Create Job"},
    {94, u"Execute Job"},
    {98, u"Reset Job"},
    // Text filters, word generators and migrators
    {100, u"Create Text Filter"},
    {110, u"Create Word Generator"},
    {114, u"Create Migrator"},
    {117, u"Rename Migrator"},
    // Tables and views
    {119, u"Verify Table"},
    {126, u"Import Table from File"},
    {128, u"Rename Table"},
    {130, u"Create View"},
    {134, u"Rename View"},
    // Indexes and triggers
    {140, u"Create Index"},
    {143, u"Rename Index"},
    {153, u"Execute Trigger"},
    {156, u"Disable Trigger"},
    // Functions and procedures
    {160, u"Create Function"},
    {170, u"Create Procedure"},
    {173, u"Rename Procedure"},
    // Cursors and rows
    {180, u"Refresh Cursor"},
    {184, u"Free Cursor"},
    {190, u"Read BLOB"},
    {200, u"Set Active Index"},
    {214, u"Set to Sequence #"},
    {219, u"Find Row by Key"},
    {227, u"Cancel Sequence Range"},
    {230, u"Lock Row"},
    {238, u"Cancel Row"},
    {240, u"Load From Stream"},
    {246, u"Export To File"},
    // Statements and procedures
    {250, u"Prepare Statement"},
    {253, u"Free Cached Statements"},
    {260, u"Prepare Procedure"},
    {263, u"Free Cached Procedures"},
    // Defaults and generated values
    {270, u"Enable Defaults"},
    {273, u"Disable Generated"},
    // Server
    {300, u"Get Server Name"},
    {303, u"Get Server Date/Time"},
    {304, u"Get Server UTC Date/Time"},
    {308, u"Check for Jobs to Run"},
    // Scripts
    {360, u"Prepare Script"},
    {366, u"Script Breakpoint"},
    {374, u"Get Script Variable Data"},
    // Store files and stores
    {400, u"Set Files Store"},
    {407, u"Write File to Store"},
    {414, u"Save Stream to File in Store"},
    {420, u"Create Store"},
    {423, u"Rename Store"},
    // Logging
    {500, u"Logged Event"},
    {510, u"Enable Statement Logging"},
    {511, u"Disable Statement Logging"},
    // Connection
    {800, u"Ping Server"},
    // Callback responses
    {9998, u"Login Callback Response"},
    {9999, u"General Callback Response"},
};

std::string Utf8(const std::u16string& text) { return zqbpl::Utf16ToUtf8(text); }

TEST(FunctionCodes, ListedCodesHaveTheirFixedNames) {
  for (const NamedCode& entry : kNamedCodes) {
    EXPECT_EQ(Utf8(GetFunctionCodeName(entry.Code)), Utf8(entry.Name)) << "code " << entry.Code;
  }
}

// Below 10000 exactly 205 codes are named (code 0 reads "None" itself), and no
// two codes share a name.
TEST(FunctionCodes, NamedCodesBelowTenThousandAreUniqueAndComplete) {
  std::set<std::u16string> names;
  size_t named = 0;
  for (int32_t code = -5; code < ZQB_FIRST_USER_FUNCTION_CODE; ++code) {
    const std::u16string name = GetFunctionCodeName(code);
    if (name == u"None") continue;
    ++named;
    EXPECT_TRUE(names.insert(name).second) << "code " << code << " repeats " << Utf8(name);
  }
  EXPECT_EQ(named + 1, 205u);
}

struct NameCase {
  int32_t Code;
  const char16_t* Name;
};

TEST(FunctionCodes, EdgeCases) {
  const NameCase cases[] = {
      {8, u"Set Session Row Locking Parameters"},
      {9, u"None"},
      {11, u"None"},
      {19, u"None"},
      {37, u"None"},
      {84, u"None"},
      {118, u"None"},
      {302, u"None"},
      {309, u"None"},
      {415, u"None"},
      {512, u"None"},
      {801, u"None"},
      {9000, u"None"},
      {9005, u"None"},
      {9500, u"None"},
      {9999, u"General Callback Response"},
      {10000, u"User Function [10000]"},
      {12345, u"User Function [12345]"},
      {INT32_MAX, u"User Function [2147483647]"},
      {-1, u"None"},
      {INT32_MIN, u"None"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(Utf8(GetFunctionCodeName(c.Code)), Utf8(c.Name)) << "code " << c.Code;
  }
}

}  // namespace
