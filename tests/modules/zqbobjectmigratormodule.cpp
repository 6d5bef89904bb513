// Test migrator module (Unicode) that migrates by objects, over the same
// foreign database as the table migrator module (whose entry points it
// takes in): the object list "Items=TABLE,Notes=TABLE,ItemNames=VIEW", the
// CREATE statements of each, a final pass that adds the column "Extra" to
// Items, and rows as prepared inserts (ID and Name or Text parameters).
#include "tests/modules/zqbtablemigratormodule.cpp"

namespace {

// The parameters of one row of Table, numbered from 1 per table.
std::vector<uint8_t> RowParams(const std::u16string& Table, int32_t Row) {
  TParam id = IntegerParam(u"ID", Row);
  TParam text;
  text.ParamType = ptIn;
  text.Name = Table == u"Items" ? u"Name" : u"Text";
  text.DataType = dtChar;
  text.Length = 40;
  text.Null = false;
  text.Text = (Table == u"Items" ? u"item " : u"note ") + Number(Row);
  TWriter w;
  w.Params({id, text});
  return w.Bytes;
}

}  // namespace

ZQB_MODULE_EXPORT TZQBModuleBool GetZQBObjectNames(TZQBModuleHandle, char16_t* Names,
                                                   int32_t* Length) {
  return Text(u"Items=TABLE,Notes=TABLE,ItemNames=VIEW", Names, Length);
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBCreateObjectStatement(TZQBModuleHandle handle,
                                                             const char16_t* ObjectName,
                                                             const char16_t* ObjectType,
                                                             TZQBModuleBool PostCreate,
                                                             char16_t* Statement,
                                                             int32_t* Length) {
  const std::u16string name(ObjectName), type(ObjectType);
  if (PostCreate)
    return Text(name == u"Items" ? u"ALTER TABLE \"Items\" ADD COLUMN \"Extra\" INTEGER" : u"",
                Statement, Length);
  if (type == u"VIEW") return GetZQBCreateViewStatement(handle, ObjectName, Statement, Length);
  return GetZQBCreateTableStatement(handle, ObjectName, Statement, Length);
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBInsertParameterStatement(TZQBModuleHandle,
                                                                const char16_t* TableName,
                                                                char16_t* Statement,
                                                                int32_t* Length) {
  const std::u16string table(TableName);
  // The view's statement is prepared although it takes no rows.
  if (table == u"Items" || table == u"ItemNames")
    return Text(u"INSERT INTO \"" + table + u"\" (\"ID\", \"Name\") VALUES (?, ?)", Statement,
                Length);
  return Text(u"INSERT INTO \"" + table + u"\" (\"ID\", \"Text\") VALUES (?, ?)", Statement,
              Length);
}
ZQB_MODULE_EXPORT TZQBModuleBool GetZQBInsertParameters(TZQBModuleHandle,
                                                        const char16_t* TableName,
                                                        void* InsertParamData,
                                                        int32_t* InsertParamDataSize) {
  const std::u16string table(TableName);
  if (InsertParamData == nullptr) {
    if (table != RowTable) {
      RowTable = table;
      RowsDelivered = 0;
    }
    ++RowsDelivered;
  }
  return DeliverBlock(RowParams(table, RowsDelivered), InsertParamData, InsertParamDataSize);
}
