// IMPORT TABLE and EXPORT TABLE at database level: the database manager
// opens a cursor on the table or view and hands the transfer to the
// cursor's Import or Export, which opens the store, makes the checks, sends
// the status messages and reads or writes the file (the local cursors,
// engine/local/cursors/zqblocalcursorimpexp.cpp). The cursor is freed at the
// end in every case.
#include <memory>

#include "engine/catalog/zqbcursor.h"
#include "engine/foundation/zqberror.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"

namespace {

// A cursor of the database's registry, removed and freed at the end.
class TRegisteredCursor {
 public:
  TRegisteredCursor(TZQBLocalDatabaseManager& Database, TZQBCursor* Cursor)
      : FDatabase(Database), FCursor(Cursor) {}
  ~TRegisteredCursor() {
    if (FCursor == nullptr) return;
    ZQBQuietly([&] { FDatabase.Cursors().RemoveObject(FCursor, false); });
    delete FCursor;
  }
  TRegisteredCursor(const TRegisteredCursor&) = delete;
  TRegisteredCursor& operator=(const TRegisteredCursor&) = delete;
  TZQBCursor* operator->() const { return FCursor; }
  explicit operator bool() const { return FCursor != nullptr; }

 private:
  TZQBLocalDatabaseManager& FDatabase;
  TZQBCursor* FCursor;
};

}  // namespace

void TZQBLocalDatabaseManager::ImportTable(
    const std::u16string& SchemaName, const std::u16string& TableName,
    const std::u16string& ImportFile, const std::u16string& StoreName,
    const TZQBStringsArray& ColumnsToImport, int32_t Format, int32_t Encoding,
    char16_t DelimiterChar, char16_t QuoteChar, const std::u16string& DateFormatStr,
    const std::u16string& TimeFormatStr, const std::u16string& AMStr, const std::u16string& PMStr,
    char16_t DecimalChar, const std::u16string& TrueStr, const std::u16string& FalseStr,
    bool UseHeaders, int32_t MaxRows) {
  TRegisteredCursor cursor(*this, OpenQueryTable(SchemaName, TableName, false));
  if (!cursor) ZQBRaiseNotBuilt("IMPORT TABLE into an object that is neither table nor view");
  cursor->Import(ImportFile, StoreName, ColumnsToImport, Format, Encoding, DelimiterChar,
                 QuoteChar, DateFormatStr, TimeFormatStr, AMStr, PMStr, DecimalChar, TrueStr,
                 FalseStr, UseHeaders, MaxRows);
}

void TZQBLocalDatabaseManager::ExportTable(
    const std::u16string& SchemaName, const std::u16string& TableName,
    const std::u16string& ExportFile, const std::u16string& StoreName,
    const TZQBStringsArray& ColumnsToExport, int32_t Format, int32_t Encoding,
    char16_t DelimiterChar, char16_t QuoteChar, const std::u16string& DateFormatStr,
    const std::u16string& TimeFormatStr, const std::u16string& AMStr, const std::u16string& PMStr,
    char16_t DecimalChar, const std::u16string& TrueStr, const std::u16string& FalseStr,
    bool IncludeHeaders, int32_t MaxRows) {
  TRegisteredCursor cursor(*this, OpenTable(SchemaName, TableName, true, false));
  if (!cursor) ZQBRaiseNotBuilt("EXPORT TABLE of an object that is neither table nor view");
  cursor->Export(ExportFile, StoreName, ColumnsToExport, Format, Encoding, DelimiterChar,
                 QuoteChar, DateFormatStr, TimeFormatStr, AMStr, PMStr, DecimalChar, TrueStr,
                 FalseStr, IncludeHeaders, MaxRows);
}
