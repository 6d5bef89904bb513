// The running-state tables of the Configuration database: each table's
// columns and indexes after the hidden "__RowID", the frame of the character
// set, the Users table's password column, and the engine log's lock space.
#include "engine/catalog/zqbconfigsystables.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/services/zqblogmgr.h"
#include "tests/engine/catalog/zqbconfigtables.h"

namespace {

// Type codes: 1 VARCHAR, 3 CLOB, 4 BOOLEAN, 6 INTEGER, 7 BIGINT, 8 FLOAT,
// 9 DECIMAL (with its scale), 12 TIMESTAMP; "i" ignores case.
const char kStatistics[] =
    "SessionID:6 SessionName:1(40)i DatabaseName:1(40)i TableName:1(40)i BufferMgr:1(40)i "
    "MaxBufferSize:6 CurrentBufferSize:6 Hits:7 Misses:7 HitRatio:9,2 Reads:7 BytesRead:7 "
    "Writes:7 BytesWritten:7 | SessionID SessionName DatabaseName TableName";

}  // namespace

// A layout lists the columns as name and type code, then a bar, then the indexed columns. For
// example, 1(40)i is a VARCHAR of 40 characters that ignores case, and 9,2 a DECIMAL with scale 2.
// LoggedStatements ends in a bare bar, as it has no index.
TEST(ConfigSystemTablesTest, LayoutsOfTheNineStateTables) {
  // Each row owns an empty collection of one kind, with the table name and layout it must report.
  struct TCase {
    std::unique_ptr<TZQBConfigObjects> Kind;
    const char* Name;
    std::string Layout;
  };
  TCase cases[] = {
      {std::make_unique<TZQBLogEvents>(), "LogEvents",
       "Category:1(15)i Function:1(40)i ErrorCode:6 Description:3 LogTimeStamp:12 Version:9,2 "
       "Build:6 ProductType:1(40)i User:1(40)i Process:1(40)i ThreadID:6 SessionID:6 "
       "SessionName:1(40)i SessionDescription:3 IPAddress:1(16)i Encrypted:4 "
       "| Category Version User Process"},
      {std::make_unique<TZQBFileIOStatistics>(), "FileIOStatistics",
       "FileName:1(255)i BlockSize:6 MaxSize:7 Hits:7 Misses:7 HitRatio:9,2 Reads:7 "
       "BytesRead:7 AvgRead:9,2 Writes:7 BytesWritten:7 AvgWrite:9,2 TotalAllocated:7 "
       "TotalDirty:7 TotalFlushes:7 | FileName"},
      {std::make_unique<TZQBSessionStatistics>(), "SessionStatistics", kStatistics},
      {std::make_unique<TZQBBackups>(), "Backups",
       "Name:1(255)i Description:3 DatabaseName:1(40)i DatabasePath:1(255)i CreatedOn:12 "
       "CreatedBy:1(40) CompressionLevel:6 Size:7 IncludesCatalog:4 CatalogVersion:9,2 "
       "NumTables:6 Tables:3 | Name CreatedOn"},
      {std::make_unique<TZQBServerSessions>(), "ServerSessions",
       "ID:6 Name:1(40)i Description:3 Created:12 LastConnected:12 Connected:4 Encrypted:4 "
       "IPAddress:1(16)i User:1(40)i Process:1(40)i | ID Name"},
      {std::make_unique<TZQBServerSessionLocks>(), "ServerSessionLocks",
       "SessionID:6 SessionName:1(40)i DatabaseName:1(40)i ObjectName:1(40)i "
       "ObjectType:1(15)i LockType:1(15)i Number:6 | SessionID SessionName DatabaseName"},
      {std::make_unique<TZQBServerStatistics>(), "ServerSessionStatistics", kStatistics},
      {std::make_unique<TZQBUpdates>(), "Updates",
       "Name:1(255)i Description:3 DatabaseName:1(40)i DatabasePath:1(255)i CreatedOn:12 "
       "CreatedBy:1(40) CompressionLevel:6 Size:7 NumTables:6 Tables:3 | Name CreatedOn"},
      {std::make_unique<TZQBStatementsLogged>(), "LoggedStatements",
       "ExecutedOn:12 User:1(40)i Process:1(40)i SessionID:6 SessionName:1(40)i "
       "SessionDescription:3 DatabaseName:1(40)i SQL:3i ExecutionTime:8 RowsAffected:6 |"},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The table name does not always follow the class name: TZQBServerStatistics, for one, reports
    // ServerSessionStatistics, with the same layout as SessionStatistics.
    EXPECT_EQ(zqbpl::Utf16ToUtf8(c.Kind->GetTableName()), c.Name);
    // The layout has to be available with no rows present, as a new collection is empty.
    EXPECT_EQ(c.Kind->Count(), 0);
    EXPECT_EQ(zqbconfigtabletest::TableLayout(*c.Kind), c.Layout);
  }
}

// The expected block size doubles from 64 to 128 along with the width of a character, which is one
// byte in set 0 and two in set 1.
TEST(ConfigSystemTablesTest, BlobBlockSizeFollowsTheCharacterSet) {
  for (int32_t characterSet : {0, 1}) {
    TZQBConfig config;
    // Set before the catalogue and the table are made, so that all of them work with the same
    // character set.
    config.SetCharacterSet(characterSet);
    TZQBCatalog catalog(&config);
    TZQBBaseTable table(&config, &catalog);
    // The system columns go in first, which keeps the hidden row ID ahead of the columns added by
    // BuildTable.
    table.CreateSystemColumns();
    TZQBBackups backups;
    backups.BuildTable(&catalog, &table);
    EXPECT_EQ(table.BlobBlockSize(), characterSet == 1 ? 128 : 64) << characterSet;
  }
}

TEST(ConfigSystemTablesTest, UsersPasswordColumnStaysForItsLayoutOnly) {
  // The column keeps its place for readers of the layout; the rows never
  // carry a password (only hashes are kept, and the session leaves it NULL).
  TZQBConfig config;
  config.SetCharacterSet(1);
  TZQBCatalog catalog(&config);
  TZQBBaseTable table(&config, &catalog);
  table.CreateSystemColumns();
  // Builds the layout from the configuration's live user list, which here holds the built-in
  // users.
  config.Users()->BuildTable(&catalog, &table);
  TZQBColumn* password = table.Columns()->FindColumn(u"Password", true);
  ASSERT_NE(password, nullptr);
  // Name columns in these tables ignore case, but this one must keep the difference between upper
  // and lower case.
  EXPECT_FALSE(password->IgnoreCase());
}

// The log has a transaction byte at 8193 and one data region shared by read and write. Their
// indexes 2 and 3 follow the configuration's 0 and 1. Lock types the log does not use give offset
// 0, range 0 and index -1.
TEST(ConfigSystemTablesTest, EngineLogLockSpace) {
  TZQBLog log;
  struct TCase {
    TZQBLockType Type;
    int32_t Offset, Range, Index;
  } cases[] = {{ltNone, 0, 0, -1},      {ltShared, 0, 0, -1},         {ltExclusive, 0, 0, -1},
               {ltRead, 8194, 4096, 3}, {ltWrite, 8194, 4096, 3},     {ltTransaction, 8193, 1, 2}};
  for (const TCase& c : cases) {
    EXPECT_EQ(log.GetLockSpaceOffset(c.Type), c.Offset) << c.Type;
    EXPECT_EQ(log.GetLockSpaceRange(c.Type), c.Range) << c.Type;
    EXPECT_EQ(log.GetLockIndex(c.Type), c.Index) << c.Type;
  }
  // Between the configuration's data region and the first user's region.
  TZQBConfig config;
  // 4097 + 4096 = 8193: the log begins right where the configuration ends, with no gap and no
  // shared byte.
  EXPECT_EQ(config.GetLockSpaceOffset(ltWrite) + config.GetLockSpaceRange(ltWrite),
            log.GetLockSpaceOffset(ltTransaction));
  // 8194 + 4096 = 12290, which is also the user base 8194 plus 4096 for System's slot 1. Moving or
  // widening the log's region would run into that user's locks.
  EXPECT_EQ(log.GetLockSpaceOffset(ltRead) + log.GetLockSpaceRange(ltRead),
            config.SystemUser()->GetLockSpaceOffset(ltShared));
}
