// libFuzzer target over the SQL front end's entry points, each with the
// options its real caller gives it: a session's statement, a script, a
// catalogue statement, query and expression, a filter, the stored text of a
// procedure, function, job or trigger. The first input byte picks the entry
// point and two variants, the rest is the SQL text as UTF-8:
//   bits 0-5  entry point, modulo 10 (table in kEntries)
//   bit 6     the trigger fires on errors (exception handling and RETRY)
//   bit 7     the routine was stored by an engine before 2.04
//             (poConvertDynamic)
// The parser may only ever raise the engine's syntax error (code 700);
// anything else, a crash or a leak is a finding. parse_fuzz.dict holds the
// keyword tables and corpus/parse_fuzz/ seeds every statement area.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/foundation/zqberror.h"
#include "engine/sql/zqbexpr.h"
#include "engine/sql/zqbparser.h"
#include "platform/zqbpltext.h"

namespace {

enum TEntry { eExpr, eRoutine, eQuery, eStatement };

struct TEntryPoint {
  TEntry Kind;
  TZQBTokenPtr (TZQBExprParser::*Routine)(TZQBParseOptions);
  TZQBParseOptions Options;
};

// The callers' option sets.
const TEntryPoint kEntries[] = {
    // A statement a session prepares.
    {eStatement, nullptr,
     {poAllowParameters, poAllowQueries, poAllowDatabaseQualifier, poAllowSchemaQualifier,
      poAllowTableQualifier, poAllowInto}},
    // A script a session runs.
    {eRoutine, &TZQBExprParser::ParseScriptRoutine,
     {poAllowDatabaseUse, poAllowSchemaQualifier, poAllowTableQualifier, poAllowCursorReturn,
      poCheckEndRoutine}},
    // Stored catalogue SQL: a statement, a query (views), an expression.
    {eStatement, nullptr, {poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier}},
    {eQuery, nullptr, {poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier}},
    {eExpr, nullptr, {poAllowSchemaQualifier, poAllowTableQualifier}},
    // A filter condition; a computed column's expression.
    {eExpr, nullptr, {poAllowContains}},
    {eExpr, nullptr, {poNoUDFs}},
    // Stored routines: procedure, function, job, trigger.
    {eRoutine, &TZQBExprParser::ParseProcedureRoutine, {poAllowCursorReturn, poCheckEndRoutine}},
    {eRoutine, &TZQBExprParser::ParseFunctionRoutine, {poCheckEndRoutine}},
    {eRoutine, &TZQBExprParser::ParseJobRoutine,
     {poNoParameters, poAllowDatabaseUse, poAllowSchemaQualifier, poAllowTableQualifier,
      poCheckEndRoutine}},
    {eRoutine, &TZQBExprParser::ParseTriggerRoutine,
     {poNoParameters, poAllowSchemaQualifier, poAllowTableQualifier, poCheckEndRoutine}},
};
constexpr int kEntryCount = int(sizeof(kEntries) / sizeof(kEntries[0]));

class TFuzzExpr : public TZQBCompiledExpr {
 public:
  TFuzzExpr(TZQBExprParser& Parser, uint8_t Selector) : FParser(Parser), FSelector(Selector) {}
  ~TFuzzExpr() override { Clear(); }

  std::u16string GetTypeName() const override { return u"expression"; }
  TZQBTokenPtr Parse() override {
    FParser.Initialize(this);
    const TEntryPoint& entry = kEntries[(FSelector & 0x3F) % kEntryCount];
    TZQBParseOptions options = entry.Options;
    if (entry.Routine == &TZQBExprParser::ParseTriggerRoutine && (FSelector & 0x40) != 0)
      options = options + poAllowExceptionHandling + poAllowRetry;
    if (entry.Kind == eRoutine && (FSelector & 0x80) != 0) options = options + poConvertDynamic;
    switch (entry.Kind) {
      case eExpr:
        return FParser.ParseExpr(options);
      case eQuery:
        return FParser.ParseQuery(options);
      case eStatement:
        return FParser.ParseStatement(options);
      case eRoutine:
        return (FParser.*entry.Routine)(options);
    }
    return nullptr;
  }

 private:
  TZQBExprParser& FParser;
  uint8_t FSelector;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0 || Size > 4096) return 0;
  static TZQBExprParser* parser = new TZQBExprParser();
  const std::string_view text(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  TFuzzExpr expr(*parser, Data[0]);
  expr.SetExpression(zqbpl::Utf8ToUtf16(text));
  try {
    expr.Compile();
  } catch (const EZQBException& e) {
    if (e.ErrorCode() != 700) std::abort();
  }
  return 0;
}
