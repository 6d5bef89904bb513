// Row builders of the Information schema's 25 tables. One builder fills one
// table for the user who asked (the session's saved user while the rows are
// written as System): an administrator sees every object; any other user the
// tables, views and routines visible to him, with their parts, and the
// privileges granted to him or to his roles; definition texts and CREATE and
// DROP texts of views and routines only for their owner. Columns not set
// stay NULL; ordinal positions count from 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/catalog/zqbcatalogtables.h"

class TZQBColumn;
class TZQBConfigObject;
class TZQBLocalDatabaseManager;
class TZQBPrivilegedSchemaObject;
class TZQBPrivileges;
class TZQBRoutine;
class TZQBRowsetRow;
class TZQBRowsetRowValues;
class TZQBSchema;
class TZQBTableManager;
class TZQBUser;
class TZQBValue;
class TZQBView;

// The row writer of a system table that the session fills: one row buffer
// over the table's columns in the settings' character set; Begin clears it
// (a column not set stays NULL), the setters fill columns by name and Insert
// adds the row to the table manager. Shared by the Information schema's and
// the Configuration database's row builders.
// Empties the table of TableManager and runs its load method in one batch
// update, then marks it loaded; a failure aborts the batch (a failure of the
// abort itself is dropped), leaves the table marked not loaded and travels
// on. Information and Configuration tables are filled this way.
void ZQBRefillSystemTable(TZQBTableManager* TableManager);

class TZQBSystemTableRows {
 public:
  explicit TZQBSystemTableRows(TZQBTableManager& Table);
  virtual ~TZQBSystemTableRows();
  TZQBSystemTableRows(const TZQBSystemTableRows&) = delete;
  TZQBSystemTableRows& operator=(const TZQBSystemTableRows&) = delete;

 protected:
  // The row being built: cleared by Begin, written by Insert.
  void Begin();
  TZQBValue* Column(const char16_t* Name);
  void Insert();
  void SetText(const char16_t* Name, const std::u16string& Value);
  void SetTextIfAny(const char16_t* Name, const std::u16string& Value);
  void SetInteger(const char16_t* Name, int32_t Value);
  void SetBoolean(const char16_t* Name, bool Value);
  // The type-dependent Type, Collation, Length, Precision and Scale columns;
  // ScaleOfIntegers false for a function result.
  void SetSize(int32_t DataType, int32_t SubType, int32_t Length, int32_t Scale,
               int32_t Collation, bool ScaleOfIntegers = true);
  // The session's name of a collation number (SetSize).
  virtual std::u16string CollationName(int32_t Collation) = 0;
  // One row per privilege of Privileges on the object called Name that
  // Reader may see (an administrator every one, a user those granted to it
  // or to a role it holds): Name, Privilege, GrantedTo and GrantedBy (left
  // NULL when empty with GrantedByIfAny).
  void PrivilegeRows(const std::u16string& Name, TZQBPrivileges* Privileges, TZQBUser* Reader,
                     bool Administrator, bool GrantedByIfAny);

  TZQBTableManager& FTable;

 private:
  std::unique_ptr<TZQBRowsetRow> FRow;
  std::unique_ptr<TZQBRowsetRowValues> FValues;
  std::unordered_map<std::u16string, int32_t> FPositions;
  // The names Column was given as they were given (the builders pass
  // literals, so the address finds them), with their positions.
  struct TNamedColumn {
    const char16_t* Address;
    std::u16string Name;
    int32_t Position;
  };
  std::vector<TNamedColumn> FNamed;
  size_t FNextNamed = 0;
};

class TZQBInformationRows : public TZQBSystemTableRows {
 public:
  TZQBInformationRows(TZQBLocalDatabaseManager& Database, TZQBTableManager& Table);

  void SchemaObjects();
  void SchemaDifference();
  void Dependencies();
  void Tables();
  void TemporaryTables();
  void TablePrivileges();
  void TableColumns();
  void Constraints();
  void ConstraintColumns();
  void Indexes();
  void IndexColumns();
  void Triggers();
  void TriggerColumns();
  void Views();
  void TemporaryViews();
  void ViewPrivileges();
  void ViewColumns();
  void ViewIndexes();
  void ViewIndexColumns();
  void Procedures();
  void ProcedurePrivileges();
  void ProcedureParams();
  void Functions();
  void FunctionPrivileges();
  void FunctionParams();

 protected:
  std::u16string CollationName(int32_t Collation) override;

 private:
  bool Visible(TZQBPrivilegedSchemaObject* Object);
  // A privileged object visible to U, or another whose holder is.
  bool Listed(TZQBConfigObject* Object);
  // The object's holder name and type, its name and type, in four columns.
  void SetObject(TZQBConfigObject* Object, const char16_t* ParentName, const char16_t* ParentType,
                 const char16_t* Name, const char16_t* Type);
  void DependencyRows(TZQBConfigObject* Object);
  bool OwnerOrAdministrator(TZQBPrivilegedSchemaObject* Object);
  // The stored tables of the Default schema that U sees, completed.
  std::vector<TZQBBaseTable*> VisibleTables();
  std::vector<TZQBView*> VisibleViews();
  std::vector<TZQBRoutine*> VisibleRoutines(bool Functions);
  void PrivilegeRows(TZQBPrivilegedSchemaObject* Object);
  void TableRow(TZQBBaseTable* Table, bool Temporary);
  void RoutineRows(bool Functions);
  void RoutinePrivilegeRows(bool Functions);
  void RoutineParamRows(bool Functions);
  void IndexColumnRows(TZQBVirtualTable* Table, const char16_t* TableColumn);

  TZQBLocalDatabaseManager& FDatabase;
  TZQBSchema* FSchema;
  TZQBUser* FUser;        // the user who asked
  bool FAdministrator;
};

// One Information table: the collection kind that defines its columns and
// the builder of its rows.
struct TZQBInformationTableKind {
  TZQBConfigObjectsClass Class;
  void (TZQBInformationRows::*Build)();
};

// The 25 tables in the order the schema lists them.
const std::vector<TZQBInformationTableKind>& ZQBInformationTables();
