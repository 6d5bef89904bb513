// libFuzzer target over the SQL front end's entry points. The first input
// byte picks the entry point (expression, query, statement), the rest is the
// SQL text as UTF-8. The parser may only ever raise the engine's syntax error
// (code 700); anything else, a crash or a leak is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/foundation/zqberror.h"
#include "engine/sql/zqbexpr.h"
#include "engine/sql/zqbparser.h"
#include "platform/zqbpltext.h"

namespace {

class TFuzzExpr : public TZQBCompiledExpr {
 public:
  TFuzzExpr(TZQBExprParser& Parser, uint8_t EntryPoint) : FParser(Parser), FEntryPoint(EntryPoint) {}
  ~TFuzzExpr() override { Clear(); }

  std::u16string GetTypeName() const override { return u"expression"; }
  TZQBTokenPtr Parse() override {
    FParser.Initialize(this);
    switch (FEntryPoint % 3) {
      case 0:
        return FParser.ParseExpr({});
      case 1:
        return FParser.ParseQuery({});
      default:
        return FParser.ParseStatement({});
    }
  }

 private:
  TZQBExprParser& FParser;
  uint8_t FEntryPoint;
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
