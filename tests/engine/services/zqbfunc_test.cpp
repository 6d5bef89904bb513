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

// The stored names, written out once more so that a changed text in the
// engine's table shows here.
const NamedCode kNamedCodes[] = {
    // Sessions
    {0, u"None"},
    {1, u"Open Session"},
    {2, u"Connect Session"},
    {3, u"Login to Session"},
    {4, u"Logout from Session"},
    {5, u"Reconnect Session"},
    {6, u"Disconnect Session"},
    {7, u"Close Session"},
    {8, u"Set Session Row Locking Parameters"},
    {10, u"Set Information Collate"},
    // Modules
    {20, u"Create Module"},
    {21, u"Alter Module"},
    {22, u"Drop Module"},
    {23, u"Rename Module"},
    // Databases and stores
    {30, u"Create Database"},
    {31, u"Alter Database"},
    {32, u"Drop Database"},
    {33, u"Open Database"},
    {34, u"Close Database"},
    {35, u"Rename Database"},
    {36, u"Compare Database"},
    {38, u"Open Store"},
    {39, u"Close Store"},
    // Transactions
    {40, u"Start Transaction"},
    {41, u"Commit Transaction"},
    {42, u"Rollback Transaction"},
    // Backup, restore, migration, publishing and updates
    {50, u"Set Migrator"},
    {51, u"Backup Database"},
    {52, u"Set Backups Store"},
    {53, u"Restore Database"},
    {54, u"Migrate Database"},
    {55, u"Publish Database"},
    {56, u"Unpublish Database"},
    {57, u"Save Database Updates"},
    {58, u"Set Updates Store"},
    {59, u"Load Database Updates"},
    // Users, roles and privileges
    {60, u"Create User"},
    {61, u"Alter User"},
    {62, u"Drop User"},
    {63, u"Rename User"},
    {70, u"Create Role"},
    {71, u"Alter Role"},
    {72, u"Drop Role"},
    {73, u"Rename Role"},
    {80, u"Grant Privilege(s)"},
    {81, u"Revoke Privilege(s)"},
    {82, u"Grant Role(s)"},
    {83, u"Revoke Role(s)"},
    // Jobs
    {90, u"Create Job"},
    {91, u"Alter Job"},
    {92, u"Drop Job"},
    {93, u"Prepare Job"},
    {94, u"Execute Job"},
    {95, u"Rename Job"},
    {96, u"Enable Job"},
    {97, u"Disable Job"},
    {98, u"Reset Job"},
    // Text filters, word generators and migrators
    {100, u"Create Text Filter"},
    {101, u"Alter Text Filter"},
    {102, u"Drop Text Filter"},
    {103, u"Rename Text Filter"},
    {110, u"Create Word Generator"},
    {111, u"Alter Word Generator"},
    {112, u"Drop Word Generator"},
    {113, u"Rename Word Generator"},
    {114, u"Create Migrator"},
    {115, u"Alter Migrator"},
    {116, u"Drop Migrator"},
    {117, u"Rename Migrator"},
    // Tables and views
    {119, u"Verify Table"},
    {120, u"Create Table"},
    {121, u"Alter Table"},
    {122, u"Drop Table"},
    {123, u"Open Table"},
    {124, u"Repair Table"},
    {125, u"Optimize Table"},
    {126, u"Import Table from File"},
    {127, u"Export Table to File"},
    {128, u"Rename Table"},
    {130, u"Create View"},
    {131, u"Alter View"},
    {132, u"Drop View"},
    {133, u"Open View"},
    {134, u"Rename View"},
    // Indexes and triggers
    {140, u"Create Index"},
    {141, u"Alter Index"},
    {142, u"Drop Index"},
    {143, u"Rename Index"},
    {150, u"Create Trigger"},
    {151, u"Alter Trigger"},
    {152, u"Drop Trigger"},
    {153, u"Execute Trigger"},
    {154, u"Rename Trigger"},
    {155, u"Enable Trigger"},
    {156, u"Disable Trigger"},
    // Functions and procedures
    {160, u"Create Function"},
    {161, u"Alter Function"},
    {162, u"Drop Function"},
    {163, u"Rename Function"},
    {170, u"Create Procedure"},
    {171, u"Alter Procedure"},
    {172, u"Drop Procedure"},
    {173, u"Rename Procedure"},
    // Cursors and rows
    {180, u"Refresh Cursor"},
    {181, u"Flush Cursor"},
    {182, u"Copy Cursor"},
    {183, u"Empty Cursor"},
    {184, u"Free Cursor"},
    {190, u"Read BLOB"},
    {191, u"Write BLOB"},
    {200, u"Set Active Index"},
    {210, u"First Row"},
    {211, u"Last Row"},
    {212, u"Next Row"},
    {213, u"Prior Row"},
    {214, u"Set to Sequence #"},
    {215, u"Set to Row #"},
    {216, u"Set to Row Values"},
    {217, u"Set to Row Bookmark"},
    {218, u"Locate Row"},
    {219, u"Find Row by Key"},
    {220, u"Set Range"},
    {221, u"Cancel Range"},
    {222, u"Create Filter"},
    {223, u"Drop Filter"},
    {224, u"Activate Filter"},
    {225, u"Deactivate Filter"},
    {226, u"Set Sequence Range"},
    {227, u"Cancel Sequence Range"},
    {230, u"Lock Row"},
    {231, u"Unlock Row"},
    {232, u"Unlock All Rows"},
    {233, u"Initialize Row"},
    {234, u"Get Current Row"},
    {235, u"Insert Row"},
    {236, u"Update Row"},
    {237, u"Delete Row"},
    {238, u"Cancel Row"},
    {240, u"Load From Stream"},
    {241, u"Save To Stream"},
    {242, u"Start Cached Updates"},
    {243, u"Apply Cached Updates"},
    {244, u"Cancel Cached Updates"},
    {245, u"Import From File"},
    {246, u"Export To File"},
    // Statements and procedures
    {250, u"Prepare Statement"},
    {251, u"Execute Statement"},
    {252, u"Free Statement"},
    {253, u"Free Cached Statements"},
    {260, u"Prepare Procedure"},
    {261, u"Execute Procedure"},
    {262, u"Free Procedure"},
    {263, u"Free Cached Procedures"},
    // Defaults and generated values
    {270, u"Enable Defaults"},
    {271, u"Disable Defaults"},
    {272, u"Enable Generated"},
    {273, u"Disable Generated"},
    // Server
    {300, u"Get Server Name"},
    {301, u"Get Server Description"},
    {303, u"Get Server Date/Time"},
    {304, u"Get Server UTC Date/Time"},
    {305, u"Start Server"},
    {306, u"Stop Server"},
    {307, u"Check for Dead Server Sessions"},
    {308, u"Check for Jobs to Run"},
    // Scripts
    {360, u"Prepare Script"},
    {361, u"Execute Script"},
    {362, u"Free Script"},
    {363, u"Debug Script"},
    {364, u"Get Script Cursor"},
    {365, u"Set Script Breakpoint"},
    {366, u"Script Breakpoint"},
    {367, u"Remove Script Breakpoint"},
    {368, u"Pause Script"},
    {369, u"Step Over Script"},
    {370, u"Step Into Script"},
    {371, u"Resume Script"},
    {372, u"Stop Script"},
    {373, u"Get Script Variable Names"},
    {374, u"Get Script Variable Data"},
    // Store files and stores
    {400, u"Set Files Store"},
    {401, u"List Store Files"},
    {402, u"Begin Reading File from Store"},
    {403, u"Read File from Store"},
    {404, u"Cancel Reading File from Store"},
    {405, u"End Reading File from Store"},
    {406, u"Begin Writing File to Store"},
    {407, u"Write File to Store"},
    {408, u"Cancel Writing File to Store"},
    {409, u"End Writing File to Store"},
    {410, u"Copy File in Store"},
    {411, u"Rename File in Store"},
    {412, u"Delete File in Store"},
    {413, u"Save File in Store to Stream"},
    {414, u"Save Stream to File in Store"},
    {420, u"Create Store"},
    {421, u"Alter Store"},
    {422, u"Drop Store"},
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

TEST(FunctionCodes, EveryNamedCodeHasItsFixedName) {
  EXPECT_EQ(std::size(kNamedCodes), 205u);
  for (const NamedCode& entry : kNamedCodes) {
    EXPECT_EQ(Utf8(GetFunctionCodeName(entry.Code)), Utf8(entry.Name)) << "code " << entry.Code;
  }
}

TEST(FunctionCodes, UnlistedCodesBelowTenThousandAreNone) {
  std::set<int32_t> named;
  for (const NamedCode& entry : kNamedCodes) named.insert(entry.Code);
  for (int32_t code = -5; code < 10000; ++code) {
    if (named.count(code) == 0) {
      ASSERT_EQ(GetFunctionCodeName(code), u"None") << "code " << code;
    }
  }
}

struct NameCase {
  int32_t Code;
  const char16_t* Name;
};

TEST(FunctionCodes, EdgeCases) {
  const NameCase cases[] = {
      {8, u"Set Session Row Locking Parameters"},
      {9, u"None"},
      {37, u"None"},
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
