// The running-state tables of the Configuration database (see zqbconfigsystables.h).
#include "engine/catalog/zqbconfigsystables.h"

#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/values/zqbdatatype.h"

namespace {

// Lays out the engine's running-state tables: every BuildTable wraps the table it is handed in a
// TZQBSystemTableDefinition and adds columns, then indexes if the table has them, in call order.
// No rows are written here and the catalogue argument is ignored. Two pairs of tables share a
// layout through BuildStatistics and BuildStoreFiles, so a change in either helper alters both
// tables of its pair.
TZQBSystemTableDefinition& BigInt(TZQBSystemTableDefinition& Table, const std::u16string& Name) {
  return Table.Column(Name, ZQB_DT_BIGINT);
}

// SessionStatistics and ServerSessionStatistics.
void BuildStatistics(TZQBBaseTable* TableToUse) {
  TZQBSystemTableDefinition table(TableToUse);
  table.Integer(u"SessionID")
      .VarChar(u"SessionName")
      .VarChar(u"DatabaseName")
      .VarChar(u"TableName")
      .VarChar(u"BufferMgr")
      .Integer(u"MaxBufferSize")
      .Integer(u"CurrentBufferSize");
  // BigInt is a free function that takes a reference, so the chain stops here and the definition
  // needs a named variable. The statements still run in column order.
  BigInt(table, u"Hits");
  BigInt(table, u"Misses");
  table.Decimal(u"HitRatio", 2);
  BigInt(table, u"Reads");
  BigInt(table, u"BytesRead");
  BigInt(table, u"Writes");
  BigInt(table, u"BytesWritten");
  // Four separate one-column indexes, not one index over four columns, so each column can be
  // searched without the others.
  table.Index(u"SessionID").Index(u"SessionName").Index(u"DatabaseName").Index(u"TableName");
}

// Backups (with the catalogue columns) and Updates.
void BuildStoreFiles(TZQBBaseTable* TableToUse, bool WithCatalog) {
  TZQBSystemTableDefinition table(TableToUse);
  table.VarChar(u"Name", 255)
      .Clob(u"Description")
      .VarChar(u"DatabaseName")
      .VarChar(u"DatabasePath", 255)
      .TimeStamp(u"CreatedOn")
      .Column(u"CreatedBy", ZQB_DT_CHAR, 40)  // the one case-sensitive name
      .Integer(u"CompressionLevel");
  BigInt(table, u"Size");
  // The flag shifts what follows. Not counting the hidden row ID, NumTables is column 11 and
  // Tables column 12 with the catalogue columns, but 9 and 10 without them. Code that reads both
  // tables must not rely on fixed positions past Size.
  if (WithCatalog) table.Boolean(u"IncludesCatalog").Decimal(u"CatalogVersion", 2);
  table.Integer(u"NumTables").Clob(u"Tables").Index(u"Name").Index(u"CreatedOn");
}

}  // namespace

void TZQBLogEvents::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  // The definition is a temporary that lives until the end of the statement, so all columns and
  // indexes must stay in this one chain.
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"Category", 15)
      .VarChar(u"Function")
      .Integer(u"ErrorCode")
      .Clob(u"Description")
      .TimeStamp(u"LogTimeStamp")
      .Decimal(u"Version", 2)
      .Integer(u"Build")
      .VarChar(u"ProductType")
      .VarChar(u"User")
      .VarChar(u"Process")
      .Integer(u"ThreadID")
      .Integer(u"SessionID")
      .VarChar(u"SessionName")
      .Clob(u"SessionDescription")
      .VarChar(u"IPAddress", 16)
      .Boolean(u"Encrypted")
      .Index(u"Category")
      .Index(u"Version")
      .Index(u"User")
      .Index(u"Process");
}

void TZQBFileIOStatistics::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  // A named definition, because the BigInt calls between the chained ones need an object that
  // outlives a single statement.
  TZQBSystemTableDefinition table(TableToUse);
  table.VarChar(u"FileName", 255).Integer(u"BlockSize");
  BigInt(table, u"MaxSize");
  BigInt(table, u"Hits");
  BigInt(table, u"Misses");
  table.Decimal(u"HitRatio", 2);
  BigInt(table, u"Reads");
  BigInt(table, u"BytesRead");
  table.Decimal(u"AvgRead", 2);
  BigInt(table, u"Writes");
  BigInt(table, u"BytesWritten");
  table.Decimal(u"AvgWrite", 2);
  BigInt(table, u"TotalAllocated");
  BigInt(table, u"TotalDirty");
  BigInt(table, u"TotalFlushes");
  table.Index(u"FileName");
}

void TZQBSessionStatistics::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  BuildStatistics(TableToUse);
}

// Kept identical to SessionStatistics by calling the same helper; a column for only one of the two
// tables would need a flag, as BuildStoreFiles has.
void TZQBServerStatistics::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  BuildStatistics(TableToUse);
}

void TZQBBackups::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  BuildStoreFiles(TableToUse, true);
}

// False leaves out the two catalogue columns; the rest, including the Name and CreatedOn indexes,
// matches Backups.
void TZQBUpdates::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  BuildStoreFiles(TableToUse, false);
}

void TZQBServerSessions::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  TZQBSystemTableDefinition(TableToUse)
      .Integer(u"ID")
      .VarChar(u"Name")
      .Clob(u"Description")
      .TimeStamp(u"Created")
      .TimeStamp(u"LastConnected")
      .Boolean(u"Connected")
      .Boolean(u"Encrypted")
      .VarChar(u"IPAddress", 16)
      .VarChar(u"User")
      .VarChar(u"Process")
      .Index(u"ID")
      .Index(u"Name");
}

void TZQBServerSessionLocks::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  TZQBSystemTableDefinition(TableToUse)
      .Integer(u"SessionID")
      .VarChar(u"SessionName")
      .VarChar(u"DatabaseName")
      .VarChar(u"ObjectName")
      .VarChar(u"ObjectType", 15)
      .VarChar(u"LockType", 15)
      .Integer(u"Number")
      .Index(u"SessionID")
      .Index(u"SessionName")
      .Index(u"DatabaseName");
}

void TZQBStatementsLogged::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  // This is the one table here without an index, so a search by session or user has no index from
  // this definition to use.
  TZQBSystemTableDefinition(TableToUse)
      .TimeStamp(u"ExecutedOn")
      .VarChar(u"User")
      .VarChar(u"Process")
      .Integer(u"SessionID")
      .VarChar(u"SessionName")
      .Clob(u"SessionDescription")
      .VarChar(u"DatabaseName")
      .Clob(u"SQL", true)
      .Column(u"ExecutionTime", ZQB_DT_FLOAT)
      .Integer(u"RowsAffected");
}
