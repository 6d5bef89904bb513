// Test migrator module (Unicode) over a small foreign database: tables
// Customers (3 rows, index ByName, trigger Audit) and Orders (no rows), the
// view "Cust,View", function F1 and procedure P1. Its one parameter is
// Source (IN VARCHAR(40), default 'demo'); SetZQBParams keeps the value it is
// given. Rows come as INSERT texts and as prepared inserts with one ID
// parameter counting up from 1.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/modules/zqbtestmodule.h"

using namespace zqbtestmodule;

namespace {

// Belongs to the loaded module, not to a handle. OpenZQBModule leaves it alone, so a value set
// earlier is still there after a close and reopen.
std::u16string Source = u"demo";
// One count for the module, whatever handle or table is asked: parameters for Customers and Orders
// draw from the same sequence.
int32_t NextID = 1;

// Built anew from Source at each call, so two calls agree only while no SetZQBParams comes between
// them. The 40 is only the declared length; the text is not cut to it here.
std::vector<uint8_t> ParamsBlock() {
  TParam p;
  p.ParamType = ptIn;
  p.Name = u"Source";
  p.DataType = dtChar;
  p.Length = 40;
  p.Null = false;
  p.Text = Source;
  TWriter w;
  w.Params({p});
  return w.Bytes;
}

// The name lists and statements below leave through here, and the result of Deliver becomes the
// result of the export.
TZQBModuleBool Text(const std::u16string& Value, char16_t* Buffer, int32_t* Length) {
  return Deliver(Value, Buffer, Length);
}

// Exact, case-sensitive match: "customers" and the view's name give false. Name must be a
// terminated string, not null, because it is copied into a u16string. Keep the two names in step
// with GetZQBTableNames.
bool IsTable(const char16_t* Name) {
  const std::u16string n(Name);
  return n == u"Customers" || n == u"Orders";
}

}  // namespace

ZQB_MODULE_EXPORT TZQBModuleBool ValidateZQBModule(int32_t TypeOfModule) {
  return TypeOfModule == ZQB_MODULE_MIGRATOR;
}
ZQB_MODULE_EXPORT TZQBModuleBool ValidateZQBModuleCharacterSet(int32_t CharacterSet) {
  return CharacterSet == ZQB_MODULE_UNICODE;
}
// Each open hands out the same handle, and the other exports ignore the handle they get, so all
// opens share Source and NextID.
ZQB_MODULE_EXPORT TZQBModuleBool OpenZQBModule(TZQBModuleHandle* ModuleHandle) {
  *ModuleHandle = 7;
  // Restarts the IDs at 1 for the new run; an open made while another run is inserting restarts
  // that run's count too.
  NextID = 1;
  return 1;
}
ZQB_MODULE_EXPORT TZQBModuleBool CloseZQBModule(TZQBModuleHandle) { return 1; }
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBModuleErrorMsg(TZQBModuleHandle, char16_t* ErrorMsg,
                                                      int32_t* ErrorMsgLength) {
  return Deliver(ErrorText(), ErrorMsg, ErrorMsgLength);
}

ZQB_MODULE_EXPORT TZQBModuleBool GetZQBParams(TZQBModuleHandle, void* ParamData,
                                              int32_t* ParamDataSize) {
  return DeliverBlock(ParamsBlock(), ParamData, ParamDataSize);
}
// The block is read completely before Source changes, so a refused one leaves the previous value
// in force.
ZQB_MODULE_EXPORT TZQBModuleBool SetZQBParams(TZQBModuleHandle, void* ParamData,
                                              int32_t ParamDataSize) {
  TReader r(ParamData, ParamDataSize);
  std::vector<TParam> params = r.Params();
  // The order matters: the size test must come before params[0], which does not exist in an empty
  // list. An empty text passes, since only Null is refused.
  if (!r.Ok() || params.size() != 1 || params[0].Null) return Fail(u"Source is required");
  Source = params[0].Text;
  return 1;
}

ZQB_MODULE_EXPORT TZQBModuleBool GetZQBObjectNames(TZQBModuleHandle, char16_t* Names,
                                                   int32_t* Length) {
  // The third entry is quoted because its name holds a comma, and the quotes enclose the type as
  // well. The type appears as TABLE and as table, so a caller has to ignore case to treat both
  // alike.
  return Text(u"Customers=TABLE,Orders=table,\"Cust,View=VIEW\"", Names, Length);
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBCreateObjectStatement(TZQBModuleHandle,
                                                             const char16_t* ObjectName,
                                                             const char16_t* ObjectType,
                                                             TZQBModuleBool PostCreate,
                                                             char16_t* Statement,
                                                             int32_t* Length) {
  // The u16string in front makes each + a concatenation instead of pointer arithmetic. With
  // Orders, table and PostCreate 0 the result is CREATE table "Orders"; with PostCreate 1 it is
  // ALTER table "Orders".
  return Text(std::u16string(PostCreate ? u"ALTER " : u"CREATE ") + ObjectType + u" \"" +
                  ObjectName + u"\"",
              Statement, Length);
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBTableNames(TZQBModuleHandle, char16_t* Names,
                                                  int32_t* Length) {
  return Text(u"Customers,Orders", Names, Length);
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBCreateTableStatement(TZQBModuleHandle,
                                                            const char16_t* TableName,
                                                            char16_t* Statement, int32_t* Length) {
  if (!IsTable(TableName)) return Fail(u"No such table");
  return Text(u"CREATE TABLE \"" + std::u16string(TableName) + u"\" (\"ID\" INTEGER)", Statement,
              Length);
}
// Any table other than Customers, even an unknown one, yields an empty list rather than a failure.
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBIndexNames(TZQBModuleHandle, const char16_t* TableName,
                                                  char16_t* Names, int32_t* Length) {
  return Text(std::u16string(TableName) == u"Customers" ? u"ByName" : u"", Names, Length);
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBCreateIndexStatement(TZQBModuleHandle,
                                                            const char16_t* TableName,
                                                            const char16_t* IndexName,
                                                            char16_t* Statement, int32_t* Length) {
  // The key is "ID" whatever the index is called, because that is the only column
  // GetZQBCreateTableStatement defines.
  return Text(u"CREATE INDEX \"" + std::u16string(IndexName) + u"\" ON \"" + TableName +
                  u"\" (\"ID\")",
              Statement, Length);
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBTriggerNames(TZQBModuleHandle, const char16_t* TableName,
                                                    char16_t* Names, int32_t* Length) {
  return Text(std::u16string(TableName) == u"Customers" ? u"Audit" : u"", Names, Length);
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBCreateTriggerStatement(TZQBModuleHandle,
                                                              const char16_t* TableName,
                                                              const char16_t* TriggerName,
                                                              char16_t* Statement,
                                                              int32_t* Length) {
  return Text(u"CREATE TRIGGER \"" + std::u16string(TriggerName) + u"\" AFTER INSERT ON \"" +
                  TableName + u"\"",
              Statement, Length);
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBViewNames(TZQBModuleHandle, char16_t* Names,
                                                 int32_t* Length) {
  // Here the quotes enclose the name alone, unlike the object list, where they also take in =VIEW.
  return Text(u"\"Cust,View\"", Names, Length);
}
// Expects the name without its list quotes, since it adds its own: Cust,View becomes CREATE VIEW
// "Cust,View". The query reads Customers, so that table has to exist before the statement is run.
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBCreateViewStatement(TZQBModuleHandle,
                                                           const char16_t* ViewName,
                                                           char16_t* Statement, int32_t* Length) {
  return Text(u"CREATE VIEW \"" + std::u16string(ViewName) + u"\" AS SELECT * FROM \"Customers\"",
              Statement, Length);
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBFunctionNames(TZQBModuleHandle, char16_t* Names,
                                                     int32_t* Length) {
  return Text(u"F1", Names, Length);
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBCreateFunctionStatement(TZQBModuleHandle,
                                                               const char16_t* Name,
                                                               char16_t* Statement,
                                                               int32_t* Length) {
  return Text(u"CREATE FUNCTION \"" + std::u16string(Name) + u"\"", Statement, Length);
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBProcedureNames(TZQBModuleHandle, char16_t* Names,
                                                      int32_t* Length) {
  return Text(u"P1", Names, Length);
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBCreateProcedureStatement(TZQBModuleHandle,
                                                                const char16_t* Name,
                                                                char16_t* Statement,
                                                                int32_t* Length) {
  return Text(u"CREATE PROCEDURE \"" + std::u16string(Name) + u"\"", Statement, Length);
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBRowsToInsert(TZQBModuleHandle, const char16_t* TableName,
                                                    int32_t* RowsToInsert) {
  // Tested first so that an unknown name fails instead of passing for a table with 0 rows;
  // RowsToInsert is then left unwritten.
  if (!IsTable(TableName)) return Fail(u"No such table");
  *RowsToInsert = std::u16string(TableName) == u"Customers" ? 3 : 0;
  return 1;
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBInsertStatement(TZQBModuleHandle,
                                                       const char16_t* TableName,
                                                       char16_t* Statement, int32_t* Length) {
  // The text is the same for each row, so the three Customers rows all carry the value 1, while
  // the prepared form counts 1, 2, 3.
  return Text(u"INSERT INTO \"" + std::u16string(TableName) + u"\" VALUES (1)", Statement, Length);
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBInsertParameterStatement(TZQBModuleHandle,
                                                                const char16_t* TableName,
                                                                char16_t* Statement,
                                                                int32_t* Length) {
  // The marker :ID has to match the parameter name that GetZQBInsertParameters delivers.
  return Text(u"INSERT INTO \"" + std::u16string(TableName) + u"\" VALUES (:ID)", Statement,
              Length);
}
// Never signals the end of the rows; the caller stops by the count from GetZQBRowsToInsert.
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBInsertParameters(TZQBModuleHandle, const char16_t*,
                                                        void* InsertParamData,
                                                        int32_t* InsertParamDataSize) {
  TParam p;
  p.ParamType = ptIn;
  p.Name = u"ID";
  p.DataType = dtInteger;
  p.Null = false;
  // Taken before the count moves, so both calls for a row see the same ID: from 1, the call
  // without a buffer writes 1 and leaves 1, the call with a buffer writes 1 and leaves 2.
  p.Int = NextID;
  TWriter w;
  w.Params({p});
  // The ID moves on with the second call, which delivers the row.
  if (InsertParamData != nullptr) ++NextID;
  // The count has moved by now whatever this returns, so repeating a call with a buffer yields the
  // next ID, not the same row.
  return DeliverBlock(w.Bytes, InsertParamData, InsertParamDataSize);
}
