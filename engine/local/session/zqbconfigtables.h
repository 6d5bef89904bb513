// The rows of the Configuration database's 29 tables. Every session has its
// own Configuration database (read-only, in memory); its tables hold no rows
// of their own until they are read: the table manager's change check asks
// the session to fill a table (PopulateConfigTable) when it is not loaded,
// was loaded for another user, or is flagged AlwaysLoadTable and refreshed
// by hand (see README, Configuration tables). One builder fills one table,
// as System, for the user on whose behalf it is read (the saved user):
// administrators see every object, other users what is visible to them.
//
// No row carries a secret: the Users table's Password column is always NULL,
// the remote store passwords show '<Password>' at most (and only with the
// ShowPasswords setting), every CREATE text shows '<Password>' for its
// passwords, and logged statements hold their texts with the PASSWORD
// operands already masked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalogtables.h"
#include "engine/local/database/zqbinfotables.h"

class TZQBLocalSessionManager;
class TZQBPrivilegedConfigObject;
class TZQBTableManager;
class TZQBUser;

class TZQBConfigurationRows : public TZQBSystemTableRows {
 public:
  TZQBConfigurationRows(TZQBLocalSessionManager& Session, TZQBTableManager& Table);

  void DataTypes();
  void Collations();
  void Modules();
  void TextFilters();
  void WordGenerators();
  void Migrators();
  void MigratorParams();
  void MigratorTables();
  void MigratorViews();
  void MigratorFunctions();
  void MigratorProcedures();
  void FileIOStatistics();
  void SessionStatistics();
  void LogEvents();
  void LoggedStatements();
  void Backups();
  void ServerSessions();
  void ServerSessionLocks();
  void ServerSessionStatistics();
  void Updates();
  void Users();
  void Roles();
  void UserRoles();
  void Databases();
  void DatabasePrivileges();
  void Jobs();
  void Stores();
  void Files();
  void StorePrivileges();

 protected:
  std::u16string CollationName(int32_t Collation) override;

 private:
  void SetCurrency(const char16_t* Name, int64_t Value);
  void SetLargeInt(const char16_t* Name, int64_t Value);
  void SetTimeStamp(const char16_t* Name, int64_t Value);
  // CreateSQL and DropSQL of Object (dependent objects included).
  void SetSQL(TZQBConfigObject* Object, bool Restricted);
  // Name, Description and CreateSQL / DropSQL of a text filter, word
  // generator or migrator; ModuleName when given.
  void ModuleObjectRow(TZQBConfigObject* Object, const std::u16string& ModuleName);
  // The users, databases and stores the reader sees, in configuration order.
  std::vector<TZQBUser*> VisibleUsers();
  // Visits every session of the engine that is a local session, the
  // database server's user sessions (ServerSessions) or the others, each
  // locked for its visit only (the reading session itself unlocked).
  void ForEachSession(bool ServerSessions, const std::function<void(TZQBLocalSessionManager&)>& Visit);
  // SessionStatistics' rows, of the sessions ForEachSession visits.
  void StatisticsRows(bool ServerSessions);
  std::vector<TZQBPrivilegedConfigObject*> VisibleDatabases();
  std::vector<TZQBPrivilegedConfigObject*> VisibleStores(bool WithTemporaryStore);
  // One row per privilege with a grantee (non-administrators: granted to
  // them or to a role of theirs).
  void PrivilegeRows(TZQBPrivilegedConfigObject* Object);
  // Names reported by the chosen migrator's module (Kind: 0 tables, 1 views,
  // 2 functions, 3 procedures).
  void MigratorNameRows(int32_t Kind);
  // The files of a default store matching Mask, one row each (Kind: 0
  // backups, 1 updates, 2 plain files).
  void StoreFileRows(const std::u16string& StoreName, const std::u16string& Mask, int32_t Kind);

  TZQBLocalSessionManager& FSession;
  TZQBUser* FUser;  // the reader
  bool FAdministrator;
};

// One Configuration table: the collection kind that names it and defines its
// columns, its flags and the builder of its rows.
struct TZQBConfigurationTableKind {
  TZQBConfigObjectsClass Class;
  bool AlwaysLoadTable;
  bool NonCatalogTableLoad;
  void (TZQBConfigurationRows::*Build)();
};

// The 29 tables in the order they are created.
const std::vector<TZQBConfigurationTableKind>& ZQBConfigurationTables();
