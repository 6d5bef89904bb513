// The reverse-engineering script without a window: the options of the
// dialog and the one SQL script that re-creates the connected application
// database from its catalogue (Information.SchemaObjects, the
// Configuration database's Stores and Jobs) and its framework rows. The
// catalogue and the rows come through IkvReverseEngineerSource, so the
// script is built over fake results in tests and over the engine in the
// dialog. Every extracted object ends with "!" as it is read (nothing in
// an object's own SQL is replaced afterwards). Lines end in CR.
//
// Threading: any thread (the source decides where its queries run).
#pragma once

#include <cstdint>
#include <string>

struct TkvReverseEngineerOptions {
  bool IncludeFrameworkTables = true;
  bool IncludeFTRows = true;
  bool IncludeMinimalTables = true;
  bool IncludeAllOtherTables = false;
  bool IncludeFuncProcs = true;
  bool IncludeStoresJobs = false;
  bool IncludeViews = false;
  bool IncludeSystemDBCreate = false;
  bool IncludeUIDStartValue = true;
  std::u16string UIDValue = u"10000";
  bool IncludeServerReplicationStores = false;
  std::u16string ReplicationStores = u"1";
  // The collation of the minimal tables' text columns: the configuration's
  // default ("ANSI", or "UNI" in a Unicode configuration).
  std::u16string Collation = u"ANSI";
};

class IkvReverseEngineerSource {
 public:
  virtual ~IkvReverseEngineerSource();
  // The first column of the first row of aSQL run on database aDatabase,
  // as text ("" for no row or NULL).
  virtual std::u16string FirstText(const std::u16string& aDatabase, const std::u16string& aSQL) = 0;
  // The INSERT statements of every row of a table (IDs as UID() when
  // aSubstituteUID).
  virtual std::u16string InsertRows(const std::u16string& aTable, bool aSubstituteUID) = 0;
  virtual bool TableExists(const std::u16string& aTable) = 0;
};

struct TkvReverseEngineerResult {
  std::u16string Script;
  // The message for input refused (the script is then empty).
  std::u16string Refusal;
};

extern const char16_t kUIDValueNotANumber[];
extern const char16_t kReplicationCountNotANumber[];
// The most replication stores one script creates.
constexpr int32_t kMaxReplicationStores = 999;

// The next whole million above N.
int64_t NextMaxUID(int64_t N);
// The catalogue query of one section: every object's creation SQL ended by
// "!", its post-creation SQL after a "----------" line, objects two CRs
// apart.
std::u16string SchemaObjectsSQL(const std::u16string& aFilter);
// The filter of the 16 framework tables (aNot: every other table).
std::u16string FrameworkTablesFilter(bool aNot);
// The fixed script of the minimal tables Organisations and People (the
// "Developer" person without a password), its text columns in aCollation.
std::u16string MinimalTablesScript(const std::u16string& aCollation = u"ANSI");
// The clean-up of framework rows that name no table.
std::u16string CleanUpStatements();
// The message refusing the options' UID value or store count ("" when
// both are numbers or not asked for).
std::u16string ReverseEngineerRefusal(const TkvReverseEngineerOptions& aOptions);
// The whole script; aDatabase is the application database (D), aDateText
// today in the short date form.
TkvReverseEngineerResult ReverseEngineerScript(const TkvReverseEngineerOptions& aOptions,
                                               IkvReverseEngineerSource& aSource, const std::u16string& aDatabase,
                                               const std::u16string& aDateText);
