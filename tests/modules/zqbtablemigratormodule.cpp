// Test migrator module (Unicode) that migrates by tables in this engine's
// own SQL: "Items" (ID, Name, Qty with DEFAULT 5; index ByName) whose rows
// come as INSERT texts that leave Qty out, "Notes" that claims two rows and
// answers an empty text for the second, and the view "ItemNames". No object
// list, no prepared inserts, no triggers or routines.
//
// Parameters: Rows (IN INTEGER, default 3), the number of Items rows; Mode
// (IN INTEGER, default 0): 1 makes the Items CREATE text a DROP TABLE, 2
// makes it a CREATE TABLE followed by a second statement. Both go back to
// their defaults when the module is closed.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/modules/zqbtestmodule.h"

using namespace zqbtestmodule;

namespace {

int32_t Rows = 3;
int32_t Mode = 0;
// The table whose rows are being delivered and the rows delivered so far.
std::u16string RowTable;
int32_t RowsDelivered = 0;

TParam IntegerParam(const char16_t* Name, int32_t Value) {
  TParam p;
  p.ParamType = ptIn;
  p.Name = Name;
  p.DataType = dtInteger;
  p.Null = false;
  p.Int = Value;
  return p;
}

TZQBModuleBool Text(const std::u16string& Value, char16_t* Buffer, int32_t* Length) {
  return Deliver(Value, Buffer, Length);
}

std::u16string Number(int32_t Value) {
  std::u16string text;
  for (char c : std::to_string(Value)) text.push_back(char16_t(c));
  return text;
}

}  // namespace

ZQB_MODULE_EXPORT TZQBModuleBool ValidateZQBModule(int32_t TypeOfModule) {
  return TypeOfModule == ZQB_MODULE_MIGRATOR;
}
ZQB_MODULE_EXPORT TZQBModuleBool ValidateZQBModuleCharacterSet(int32_t CharacterSet) {
  return CharacterSet == ZQB_MODULE_UNICODE;
}
ZQB_MODULE_EXPORT TZQBModuleBool OpenZQBModule(TZQBModuleHandle* ModuleHandle) {
  *ModuleHandle = 9;
  RowTable.clear();
  RowsDelivered = 0;
  return 1;
}
ZQB_MODULE_EXPORT TZQBModuleBool CloseZQBModule(TZQBModuleHandle) {
  Rows = 3;
  Mode = 0;
  return 1;
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBModuleErrorMsg(TZQBModuleHandle, char16_t* ErrorMsg,
                                                      int32_t* ErrorMsgLength) {
  return Deliver(ErrorText(), ErrorMsg, ErrorMsgLength);
}

ZQB_MODULE_EXPORT TZQBModuleBool GetZQBParams(TZQBModuleHandle, void* ParamData,
                                              int32_t* ParamDataSize) {
  TWriter w;
  w.Params({IntegerParam(u"Rows", Rows), IntegerParam(u"Mode", Mode)});
  return DeliverBlock(w.Bytes, ParamData, ParamDataSize);
}
ZQB_MODULE_EXPORT TZQBModuleBool SetZQBParams(TZQBModuleHandle, void* ParamData,
                                              int32_t ParamDataSize) {
  TReader r(ParamData, ParamDataSize);
  std::vector<TParam> params = r.Params();
  if (!r.Ok() || params.size() != 2 || params[0].Null || params[1].Null)
    return Fail(u"Rows and Mode are required");
  Rows = params[0].Int;
  Mode = params[1].Int;
  return 1;
}

ZQB_MODULE_EXPORT TZQBModuleBool GetZQBTableNames(TZQBModuleHandle, char16_t* Names,
                                                  int32_t* Length) {
  return Text(u"Items,Notes", Names, Length);
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBCreateTableStatement(TZQBModuleHandle,
                                                            const char16_t* TableName,
                                                            char16_t* Statement, int32_t* Length) {
  const std::u16string table(TableName);
  if (table == u"Items") {
    if (Mode == 1) return Text(u"DROP TABLE \"Items\"", Statement, Length);
    std::u16string create =
        u"CREATE TABLE \"Items\" (\"ID\" INTEGER, \"Name\" VARCHAR(20), "
        u"\"Qty\" INTEGER DEFAULT 5, PRIMARY KEY (\"ID\"))";
    if (Mode == 2) create += u"; DROP TABLE \"Notes\"";
    return Text(create, Statement, Length);
  }
  if (table == u"Notes")
    return Text(u"CREATE TABLE \"Notes\" (\"ID\" INTEGER, \"Text\" VARCHAR(40), "
                u"PRIMARY KEY (\"ID\"))",
                Statement, Length);
  return Fail(u"No such table");
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBIndexNames(TZQBModuleHandle, const char16_t* TableName,
                                                  char16_t* Names, int32_t* Length) {
  return Text(std::u16string(TableName) == u"Items" ? u"ByName" : u"", Names, Length);
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBCreateIndexStatement(TZQBModuleHandle,
                                                            const char16_t* TableName,
                                                            const char16_t* IndexName,
                                                            char16_t* Statement, int32_t* Length) {
  return Text(u"CREATE INDEX \"" + std::u16string(IndexName) + u"\" ON \"" + TableName +
                  u"\" (\"Name\")",
              Statement, Length);
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBTriggerNames(TZQBModuleHandle, const char16_t*,
                                                    char16_t* Names, int32_t* Length) {
  return Text(u"", Names, Length);
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBCreateTriggerStatement(TZQBModuleHandle, const char16_t*,
                                                              const char16_t*, char16_t*,
                                                              int32_t*) {
  return Fail(u"No triggers");
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBViewNames(TZQBModuleHandle, char16_t* Names,
                                                 int32_t* Length) {
  return Text(u"ItemNames", Names, Length);
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBCreateViewStatement(TZQBModuleHandle,
                                                           const char16_t* ViewName,
                                                           char16_t* Statement, int32_t* Length) {
  return Text(u"CREATE VIEW \"" + std::u16string(ViewName) +
                  u"\" AS SELECT \"ID\", \"Name\" FROM \"Items\"",
              Statement, Length);
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBFunctionNames(TZQBModuleHandle, char16_t* Names,
                                                     int32_t* Length) {
  return Text(u"", Names, Length);
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBCreateFunctionStatement(TZQBModuleHandle, const char16_t*,
                                                               char16_t*, int32_t*) {
  return Fail(u"No functions");
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBProcedureNames(TZQBModuleHandle, char16_t* Names,
                                                      int32_t* Length) {
  return Text(u"", Names, Length);
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBCreateProcedureStatement(TZQBModuleHandle, const char16_t*,
                                                                char16_t*, int32_t*) {
  return Fail(u"No procedures");
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBRowsToInsert(TZQBModuleHandle, const char16_t* TableName,
                                                    int32_t* RowsToInsert) {
  const std::u16string table(TableName);
  // The view takes no rows of its own (asked when a migration goes by objects).
  if (table == u"ItemNames") {
    *RowsToInsert = 0;
    return 1;
  }
  if (table != u"Items" && table != u"Notes") return Fail(u"No such table");
  *RowsToInsert = table == u"Items" ? Rows : 2;
  return 1;
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBInsertStatement(TZQBModuleHandle,
                                                       const char16_t* TableName,
                                                       char16_t* Statement, int32_t* Length) {
  const std::u16string table(TableName);
  // A size query and the delivery of one text make one row.
  if (Statement == nullptr) {
    if (table != RowTable) {
      RowTable = table;
      RowsDelivered = 0;
    }
    ++RowsDelivered;
  }
  const std::u16string id = Number(RowsDelivered);
  if (table == u"Items")
    return Text(u"INSERT INTO \"Items\" (\"ID\", \"Name\") VALUES (" + id + u", 'item " + id +
                    u"')",
                Statement, Length);
  // Notes ends after its first row.
  if (RowsDelivered > 1) return Text(u"", Statement, Length);
  return Text(u"INSERT INTO \"Notes\" (\"ID\", \"Text\") VALUES (" + id + u", 'note')", Statement,
              Length);
}
