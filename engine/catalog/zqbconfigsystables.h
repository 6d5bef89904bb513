// The tables of the Configuration database that describe the engine's running
// state and files: LogEvents, FileIOStatistics, SessionStatistics, Backups,
// ServerSessions, ServerSessionLocks, ServerSessionStatistics, Updates and
// LoggedStatements. Each class holds no members; it names its table and
// fills an empty system-table definition with its columns and indexes
// through TZQBSystemTableDefinition (hidden "__RowID" first, BLOB block size
// of the character set, buffers 4096, 8192 and 4096, plain indexes named
// like their one column). The session makes the rows.
//
// The texts the session puts into rows never hold a secret: the operand of
// every PASSWORD clause in LoggedStatements.SQL and LogEvents.Description
// reads '<Password>' (the logged-statement list replaces it before the text
// is kept), and the Users table's Password column is always NULL.
//
// The engine log's place in the configuration lock file is TZQBLog's
// (engine/services/zqblogmgr.h): ltTransaction 8193/1 (index 2), ltRead and
// ltWrite 8194/4096 (index 3).
#pragma once

#include <string>

#include "engine/catalog/zqbcollections.h"

// Defines one table of the running state; members: none.
class TZQBStateTable : public TZQBConfigObjects {
 public:
  explicit TZQBStateTable(TZQBConfig* OwnerConfig = nullptr) : TZQBConfigObjects(OwnerConfig) {}
};

class TZQBLogEvents : public TZQBStateTable {
 public:
  using TZQBStateTable::TZQBStateTable;
  std::u16string GetTableName() const override { return u"LogEvents"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};

class TZQBFileIOStatistics : public TZQBStateTable {
 public:
  using TZQBStateTable::TZQBStateTable;
  std::u16string GetTableName() const override { return u"FileIOStatistics"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};

// The buffers of the open tables of the engine's sessions (not a server).
class TZQBSessionStatistics : public TZQBStateTable {
 public:
  using TZQBStateTable::TZQBStateTable;
  std::u16string GetTableName() const override { return u"SessionStatistics"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};

// The backup files of a store; IncludesCatalog and CatalogVersion come
// between Size and NumTables.
class TZQBBackups : public TZQBStateTable {
 public:
  using TZQBStateTable::TZQBStateTable;
  std::u16string GetTableName() const override { return u"Backups"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};

class TZQBServerSessions : public TZQBStateTable {
 public:
  using TZQBStateTable::TZQBStateTable;
  std::u16string GetTableName() const override { return u"ServerSessions"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};

class TZQBServerSessionLocks : public TZQBStateTable {
 public:
  using TZQBStateTable::TZQBStateTable;
  std::u16string GetTableName() const override { return u"ServerSessionLocks"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};

// The same columns as SessionStatistics, for the user sessions of a server.
class TZQBServerStatistics : public TZQBStateTable {
 public:
  using TZQBStateTable::TZQBStateTable;
  std::u16string GetTableName() const override { return u"ServerSessionStatistics"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};

// The update files of a store: the Backups columns without IncludesCatalog
// and CatalogVersion, so NumTables follows Size.
class TZQBUpdates : public TZQBStateTable {
 public:
  using TZQBStateTable::TZQBStateTable;
  std::u16string GetTableName() const override { return u"Updates"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};

class TZQBStatementsLogged : public TZQBStateTable {
 public:
  using TZQBStateTable::TZQBStateTable;
  std::u16string GetTableName() const override { return u"LoggedStatements"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};
