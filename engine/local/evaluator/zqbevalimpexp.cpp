// The IMPORT TABLE and EXPORT TABLE statements of the session's evaluator.
// The statement token (engine/sql/zqbparsedbops.cpp) carries the format in
// TokenID and its clauses at fixed positions: 0 the table, 1 the file, 2 the
// store, 3 the column list, 4 the encoding clause (TokenID -1, 0, 1), 5
// DELIMITER CHAR, 6 QUOTE CHAR, 7 DATE FORMAT, 8 TIME FORMAT (AM and PM
// literals as its arguments), 9 DECIMAL CHAR, 10 BOOLEAN (TRUE and FALSE
// literals), 11 the headers marker, 12 MAX ROWS. Names are taken as
// written; every other clause is evaluated when the statement runs.
#include <string>

#include "engine/foundation/zqberror.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/values/zqbvalue.h"

namespace {

constexpr int32_t kImportTableCode = 126;
constexpr int32_t kExportTableCode = 127;

// Resets the context's current database when the statement ends.
class TCurrentDatabaseReset {
 public:
  explicit TCurrentDatabaseReset(TZQBEvaluatorContext* Context) : FContext(Context) {}
  ~TCurrentDatabaseReset() noexcept(false) {
    if (FContext == nullptr) return;
    if (std::uncaught_exceptions() > FExceptions)
      ZQBQuietly([&] { FContext->ResetCurrentDatabase(); });
    else
      FContext->ResetCurrentDatabase();
  }
  TCurrentDatabaseReset(const TCurrentDatabaseReset&) = delete;
  TCurrentDatabaseReset& operator=(const TCurrentDatabaseReset&) = delete;

 private:
  TZQBEvaluatorContext* FContext;
  int FExceptions = std::uncaught_exceptions();
};

}  // namespace

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteExportTable(TZQBExprToken* Token) {
  ExecuteTransferStatement(Token, false);
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteImportTable(TZQBExprToken* Token) {
  ExecuteTransferStatement(Token, true);
  return nullptr;
}

void TZQBLocalExprEvaluator::ExecuteTransferStatement(TZQBExprToken* Token, bool Import) {
  TZQBEvaluatorContext* context = Context();
  TCurrentDatabaseReset reset(context);
  RunDDLOperation(Import ? kImportTableCode : kExportTableCode, [&] {
    const TZQBExprToken* table = ZQBArg(Token, 0);
    if (table != nullptr && !table->DatabaseName.empty()) {
      TZQBLocalDatabaseManager* current = DDLDatabaseManager();
      context->SetCurrentDatabaseManager(
          current->SessionManager()->OpenDatabase(table->DatabaseName, ltShared));
    }
    TZQBLocalDatabaseManager* database = DDLDatabaseManager();
    // A character clause: its first character, character 0 for an empty text.
    auto character = [&](TZQBExprToken* Clause, char16_t Default) -> char16_t {
      if (Clause == nullptr) return Default;
      const std::u16string text = ClauseString(Clause);
      return text.empty() ? char16_t(0) : text[0];
    };
    auto text = [&](TZQBExprToken* Clause, const char16_t* Default) -> std::u16string {
      return Clause != nullptr ? ClauseString(Clause) : std::u16string(Default);
    };
    TZQBStringsArray columns;
    if (const TZQBExprToken* list = ZQBArg(Token, 3))
      for (int32_t i = 0; i < list->NumArguments(); ++i) columns.push_back(list->Argument(i)->Name);
    const TZQBExprToken* encodingClause = ZQBArg(Token, 4);
    const int32_t encoding = encodingClause != nullptr ? encodingClause->TokenID : -1;
    const char16_t delimiter = character(ZQBArg(Token, 5), u',');
    const char16_t quote = character(ZQBArg(Token, 6), u'"');
    const std::u16string dateFormat = text(ZQBArg(Token, 7), u"yyyy-mm-dd");
    TZQBExprToken* timeClause = ZQBArg(Token, 8);
    const std::u16string timeFormat = text(timeClause, u"hh:mm:ss.zzz");
    const std::u16string am = text(ZQBArg(timeClause, 0), u"AM");
    const std::u16string pm = text(ZQBArg(timeClause, 1), u"PM");
    const char16_t decimal = character(ZQBArg(Token, 9), u'.');
    TZQBExprToken* booleans = ZQBArg(Token, 10);
    const std::u16string trueText = text(ZQBArg(booleans, 0), u"TRUE");
    const std::u16string falseText = text(ZQBArg(booleans, 1), u"FALSE");
    const bool headers = ZQBArg(Token, 11) != nullptr;
    const int32_t maxRows = ZQBArg(Token, 12) != nullptr ? ClauseInteger(ZQBArg(Token, 12)) : -1;
    const std::u16string schema = table != nullptr ? table->SourceName : std::u16string();
    const std::u16string name = table != nullptr ? table->Name : std::u16string();
    const std::u16string file =
        ZQBArg(Token, 1) != nullptr ? ZQBArg(Token, 1)->Name : std::u16string();
    const std::u16string store =
        ZQBArg(Token, 2) != nullptr ? ZQBArg(Token, 2)->Name : std::u16string();
    if (Import)
      database->ImportTable(schema, name, file, store, columns, Token->TokenID, encoding,
                            delimiter, quote, dateFormat, timeFormat, am, pm, decimal, trueText,
                            falseText, headers, maxRows);
    else
      database->ExportTable(schema, name, file, store, columns, Token->TokenID, encoding,
                            delimiter, quote, dateFormat, timeFormat, am, pm, decimal, trueText,
                            falseText, headers, maxRows);
  });
}
